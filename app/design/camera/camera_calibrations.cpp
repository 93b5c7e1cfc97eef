/*
 * Keeps a bridge's camera model in two places, the preferences and the bridge itself, and brings
 * them back in step. A local change is written to the preferences first and then sent, so a bridge
 * that fails to answer well still leaves the model stored here. A sync fetches the bridge's copy
 * and compares calibratedAt to decide which side is overwritten. Early exits and failed answers
 * run the caller's callback too.
 */
#include "app/design/camera/camera_calibrations.hpp"

#include <QPointer>
#include <limits>
#include <utility>

#include "app/base/prefs.hpp"
#include "app/laser/bridge/bridge_controller.hpp"

namespace {

void finish(const CameraCalibrations::Done& done) {
  if (done) done();
}

// The bridge client speaks plain (sorted) JSON; the preferences keep order.
nlohmann::json forBridge(const Json& model) { return nlohmann::json(model); }

void send(BridgeController& bridge, const Json& model, CameraCalibrations::Done done) {
  if (bridge.disposed()) return finish(done);
  bridge.client().saveCameraCalibration(forBridge(model), [done = std::move(done)](BridgeResult<bool>) { finish(done); });
}

}  // namespace

std::string CameraCalibrations::key(const std::string& bridgeKey) { return "camera.model." + bridgeKey; }

std::optional<Json> CameraCalibrations::load(const Prefs& prefs, const std::string& bridgeKey) {
  Json stored = prefs.get(key(bridgeKey));
  // Anything but an object counts as no model, so callers can look up keys in the result without
  // checking its type.
  if (!stored.is_object()) return std::nullopt;
  return stored;
}

std::string CameraCalibrations::save(Prefs& prefs, const Json& model, const std::string& bridgeKey) {
  return prefs.set(key(bridgeKey), model);
}

void CameraCalibrations::saveShared(Prefs& prefs, const Json& model, BridgeController& bridge, Done done) {
  save(prefs, model, bridge.bridgeName());
  send(bridge, model, std::move(done));
}

void CameraCalibrations::sync(Prefs& prefs, BridgeController& bridge, Done done) {
  if (bridge.disposed()) return finish(done);
  const std::string bridgeKey = bridge.bridgeName();
  // The answer comes later, so the controller is held by a guarded pointer. The preferences are
  // captured by reference and must outlive the request.
  QPointer<BridgeController> alive(&bridge);
  bridge.client().cameraCalibration(
      [&prefs, alive, bridgeKey, done = std::move(done)](BridgeResult<std::optional<nlohmann::json>> theirs) {
        if (!theirs.ok()) return finish(done);
        // Read after the answer rather than before the request, so a model saved in the meantime
        // takes part in the comparison.
        const std::optional<Json> ours = load(prefs, bridgeKey);
        if (*theirs.value) {
          Json copy(**theirs.value);
          // A tie goes to the bridge: with 100 on both sides its copy is taken. Two models without
          // calibratedAt tie as well. Since setCameraHeight() leaves calibratedAt alone, a height
          // changed elsewhere arrives through a tie.
          if (!ours || made(copy) >= made(*ours)) {
            // Equal copies skip the save, which would rewrite the settings for nothing.
            if (!ours || !same(copy, *ours)) save(prefs, copy, bridgeKey);
            return finish(done);
          }
        }
        // Reached when the bridge has no model or an older one.
        if (ours && alive) return send(*alive, *ours, done);
        finish(done);
      });
}

void CameraCalibrations::setCameraHeight(Prefs& prefs, BridgeController& bridge, double height, Done done) {
  std::optional<Json> model = load(prefs, bridge.bridgeName());
  if (!model) return finish(done);
  // NaN fails this test too, so it removes the entry.
  if (height > 0) (*model)["cameraHeight"] = height;
  else model->erase("cameraHeight");
  saveShared(prefs, *model, bridge, std::move(done));
}

double CameraCalibrations::made(const Json& model) {
  if (model.is_object()) {
    auto found = model.find("calibratedAt");
    if (found != model.end() && found->is_number()) return found->get<double>();
  }
  return -std::numeric_limits<double>::infinity();
}

bool CameraCalibrations::same(const Json& a, const Json& b) {
  if (a.is_object() && b.is_object()) {
    // With equal sizes, finding each key of a in b also proves that b has no extra ones.
    if (a.size() != b.size()) return false;
    for (auto item = a.begin(); item != a.end(); ++item) {
      auto other = b.find(item.key());
      if (other == b.end() || !same(item.value(), *other)) return false;
    }
    return true;
  }
  if (a.is_array() && b.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (!same(a[i], b[i])) return false;
    return true;
  }
  // nlohmann compares integers and reals by value.
  return a == b;
}
