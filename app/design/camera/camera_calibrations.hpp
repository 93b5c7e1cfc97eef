#pragma once

// Each bridge's camera line-up (the engine's camera model, a JSON object),
// kept in the preferences under "camera.model." + the bridge's key and in
// step with the copy the bridge stores itself: the newer of the two wins.
// Holds nothing of its own; only "calibratedAt" and "cameraHeight" are read.
#include <functional>
#include <optional>
#include <string>

#include "app/base/json.hpp"

class BridgeController;
class Prefs;

class CameraCalibrations {
 public:
  using Done = std::function<void()>;

  // "camera.model." + the bridge's key (BridgeController::bridgeName).
  static std::string key(const std::string& bridgeKey);
  // The stored model object, or none.
  static std::optional<Json> load(const Prefs& prefs, const std::string& bridgeKey);
  // Stores the model (settings.json is rewritten at once); the answer is the
  // write's failure as a sentence, empty when saved.
  static std::string save(Prefs& prefs, const Json& model, const std::string& bridgeKey);
  // Stores the model under the bridge's key, then sends it to the bridge;
  // `done` runs once the bridge has answered. The sending's failures and the
  // answer are ignored.
  static void saveShared(Prefs& prefs, const Json& model, BridgeController& bridge, Done done = {});
  // Brings the two copies in step; never fails. A bridge that can't be
  // reached, or whose copy doesn't read as a model, changes nothing.
  static void sync(Prefs& prefs, BridgeController& bridge, Done done = {});
  // Sets "cameraHeight" (mm, above 0) in the stored model, or removes it
  // (0 or less), and shares the model; nothing without a stored model.
  static void setCameraHeight(Prefs& prefs, BridgeController& bridge, double height, Done done = {});

  // "calibratedAt" as a number; minus infinity when absent, so a model
  // without it is older than any with it.
  static double made(const Json& model);
  // Deep equality: maps by their keys whatever the order, lists item by
  // item, numbers by value (2 equals 2.0).
  static bool same(const Json& a, const Json& b);
};
