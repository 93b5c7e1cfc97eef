/*
 * Pits the App's stored camera line-up against the one a fake bridge serves, and checks which copy
 * survives on each side. A test scripts the bridge's answers, may store a copy under the
 * controller's bridge name, calls sync or setCameraHeight, and spins the event loop until the
 * completion callback has run. It then reads the stored copy back and looks through the bridge's
 * request log for what was sent. Answers have to be scripted before the call, since the requests
 * go out during it or the wait that follows.
 */
#include "app/design/camera/camera_calibrations.hpp"

#include <gtest/gtest.h>

#include "app/base/prefs.hpp"
#include "app/laser/bridge/bridge_controller.hpp"
#include "fixtures.hpp"
#include "testing.hpp"
#include "testkit/fake_bridge.hpp"

using app_testing::Folder;
using app_testing::spinUntil;
using testkit::FakeBridge;

namespace {

// A line-up the application's model check takes; "calibratedAt" only when given.
Json model(std::optional<double> calibratedAt, double rms = 0.4) {
  // Varying rms tells two copies with the same time apart: with 0.2 on the bridge and 0.9 in the
  // App, both at 100, the kept value shows whose copy won.
  Json value{{"homography", {1, 0, 0, 0, 1, 0, 0, 0, 1}}, {"k1", 0}, {"k2", 0}, {"rmsMM", rms},
             {"width", 1280}, {"height", 720}, {"dots", 48}};
  // The key is left out altogether, not set to null; made() gives minus infinity for such a model.
  if (calibratedAt) value["calibratedAt"] = *calibratedAt;
  return value;
}

}  // namespace

class CameraCalibrationsTest : public ::testing::Test {
 protected:
  // An ASSERT that fails in here only leaves this helper, so the test body still runs its own
  // checks after a time-out.
  void syncAndWait(Prefs& prefs, BridgeController& bridge) {
    bool finished = false;
    CameraCalibrations::sync(prefs, bridge, [&] { finished = true; });
    ASSERT_TRUE(spinUntil([&] { return finished; }));
  }
  // For tests that use a single settings file. The table tests make a folder inside the loop
  // instead, so that no row reads what an earlier one stored.
  Folder folder;
};

TEST_F(CameraCalibrationsTest, SyncKeepsTheNewerCopyOnBothSides) {
  struct Case {
    const char* name;
    std::optional<Json> theirs;  // none: the bridge has no line-up stored (404)
    std::optional<Json> ours;
    std::optional<Json> kept;  // the App's copy afterwards
    std::optional<Json> sent;  // what the App sent to the bridge, if anything
  } cases[] = {
      {"only the bridge has one", model(100), std::nullopt, model(100), std::nullopt},
      {"equal times: the bridge wins", model(100, 0.2), model(100, 0.9), model(100, 0.2), std::nullopt},
      {"the App's is newer", model(100, 0.2), model(200, 0.9), model(200, 0.9), model(200, 0.9)},
      {"the bridge has none", std::nullopt, model(100), model(100), model(100)},
      {"a dated bridge copy beats an undated one", model(5, 0.2), model(std::nullopt, 0.9), model(5, 0.2),
       std::nullopt},
      // The client's model check refuses a copy without "calibratedAt": it
      // never gets as far as the comparison.
      {"an undated bridge copy changes nothing", model(std::nullopt, 0.2), model(std::nullopt, 0.9),
       model(std::nullopt, 0.9), std::nullopt},
      {"neither has one", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& row : cases) {
    FakeBridge bridge;
    BridgeController controller("127.0.0.1", false, bridge.Port());
    // A 404 means that nothing is stored, and sync answers it by sending the App's copy. Other
    // failures, such as the 500 in a later test, must not lead to that.
    if (row.theirs) bridge.Script("GET", "/api/camera/calibration", FakeBridge::Reply(200, row.theirs->dump()));
    else bridge.Script("GET", "/api/camera/calibration", FakeBridge::Reply(404, R"({"error":"the camera hasn't been lined up on this bridge"})"));
    // Answered in every row, even where no upload is expected; the count of PUTs below tells the
    // rows apart.
    bridge.Script("PUT", "/api/camera/calibration", FakeBridge::Reply(200, "{}"));
    Folder here;
    Prefs prefs(here.path / "settings.json");
    const std::string key = controller.bridgeName();
    // Has to be stored under the bridge's name, the key sync looks up; otherwise the row would
    // behave as if the App had no copy.
    if (row.ours) CameraCalibrations::save(prefs, *row.ours, key);
    syncAndWait(prefs, controller);

    const std::optional<Json> kept = CameraCalibrations::load(prefs, key);
    // Stops the test on a mismatch, because *row.kept below may only be read when both sides hold
    // a value.
    ASSERT_EQ(kept.has_value(), row.kept.has_value()) << row.name;
    if (kept) {
      EXPECT_TRUE(CameraCalibrations::same(*kept, *row.kept)) << row.name << ": " << kept->dump();
    }
    auto puts = bridge.Requests("/api/camera/calibration");
    // The log is fetched by path, and the GET shares it, so only the uploads are left to count.
    std::erase_if(puts, [](const FakeBridge::Request& request) { return request.method != "PUT"; });
    ASSERT_EQ(puts.size(), row.sent ? 1u : 0u) << row.name;
    if (row.sent) {
      EXPECT_TRUE(CameraCalibrations::same(Json::parse(puts[0].body), *row.sent)) << row.name;
    }
  }
}

// The settings text is written by hand and compared byte for byte after the sync. In the second
// row the key order and number forms differ, so comparing the models as text would see a change
// where same() sees none.
TEST_F(CameraCalibrationsTest, AnEqualBridgeCopyLeavesSettingsAlone) {
  struct Case {
    const char* name;
    std::string theirs, ours;  // as written
  } cases[] = {
      {"equal in every key", model(100).dump(), model(100).dump()},
      {"2 and 2.0 are the same", R"({"homography":[1,0,0,0,1,0,0,0,1],"k1":0,"k2":0,"rmsMM":2,"width":1280,)"
                                 R"("height":720,"dots":48,"calibratedAt":100})",
       R"({"calibratedAt":100.0,"dots":48,"height":720,"width":1280,"rmsMM":2.0,"k2":0,"k1":0.0,)"
       R"("homography":[1.0,0,0,0,1.0,0,0,0,1]})"},
  };
  for (const Case& row : cases) {
    FakeBridge bridge;
    BridgeController controller("127.0.0.1", false, bridge.Port());
    bridge.Script("GET", "/api/camera/calibration", FakeBridge::Reply(200, row.theirs));
    Folder here;
    // Written compactly: a rewrite by the store would indent it.
    const std::string settings = R"({"camera.model.127.0.0.1":)" + row.ours + "}";
    // The settings key is "camera.model." plus the bridge's name, here its host. Under a different
    // key sync would find no local copy, store the bridge's, and change the file.
    app_testing::put(here.path / "settings.json", settings);
    Prefs prefs(here.path / "settings.json");
    syncAndWait(prefs, controller);
    EXPECT_EQ(app_testing::slurp(here.path / "settings.json"), settings) << row.name;
    // GET and PUT share this path, so a total of one is the GET alone.
    EXPECT_TRUE(bridge.Requests("/api/camera/calibration").size() == 1) << row.name << ": nothing sent";
  }
}

// The App holds a good copy in each row. If a bad reply were taken for "nothing stored", that copy
// would be uploaded, as in the 404 row of the first test.
TEST_F(CameraCalibrationsTest, AFailedOrUnreadableBridgeCopyChangesNothing) {
  struct Case {
    const char* name;
    FakeBridge::Reply reply;
  } cases[] = {
      {"not a model", FakeBridge::Reply(200, R"({"homography":[1,2,3],"width":0})")},
      {"not JSON", FakeBridge::Reply(200, "garbage")},
      {"an error", FakeBridge::Reply(500, R"({"error":"the disk is full"})")},
  };
  for (const Case& row : cases) {
    FakeBridge bridge;
    BridgeController controller("127.0.0.1", false, bridge.Port());
    bridge.Script("GET", "/api/camera/calibration", row.reply);
    Folder here;
    Prefs prefs(here.path / "settings.json");
    CameraCalibrations::save(prefs, model(1), controller.bridgeName());
    syncAndWait(prefs, controller);
    EXPECT_TRUE(CameraCalibrations::same(*CameraCalibrations::load(prefs, controller.bridgeName()), model(1))) << row.name;
    EXPECT_EQ(bridge.Requests("/api/camera/calibration").size(), 1u) << row.name << ": the App's copy is not sent";
  }
  // A bridge that isn't there: done all the same.
  Prefs prefs(folder.path / "settings.json");
  // No fake bridge listens on this port, so there is no HTTP status at all; the callback still has
  // to come and the stored copy has to stay.
  BridgeController nowhere("127.0.0.1", false, app_testing::freePort());
  CameraCalibrations::save(prefs, model(1), nowhere.bridgeName());
  syncAndWait(prefs, nowhere);
  EXPECT_TRUE(CameraCalibrations::same(*CameraCalibrations::load(prefs, nowhere.bridgeName()), model(1)));
}

TEST_F(CameraCalibrationsTest, CameraHeightIsSetOrRemovedInBothCopies) {
  FakeBridge bridge;
  BridgeController controller("127.0.0.1", false, bridge.Port());
  bridge.Script("PUT", "/api/camera/calibration", FakeBridge::Reply(200, "{}"));
  Prefs prefs(folder.path / "settings.json");
  const std::string key = controller.bridgeName();

  bool finished = false;
  CameraCalibrations::setCameraHeight(prefs, controller, 95, [&] { finished = true; });
  // Checked without spinning: with no model stored, the callback has to run before setCameraHeight
  // returns.
  ASSERT_TRUE(finished) << "nothing to do without a model";
  EXPECT_TRUE(bridge.Requests().empty());

  CameraCalibrations::save(prefs, model(100), key);
  // Now there is a model to send, so the callback may come later, from the event loop.
  auto setAndWait = [&](double height) {
    bool done = false;
    CameraCalibrations::setCameraHeight(prefs, controller, height, [&] { done = true; });
    ASSERT_TRUE(spinUntil([&] { return done; }));
  };
  setAndWait(95);
  EXPECT_EQ(CameraCalibrations::load(prefs, key)->value("cameraHeight", 0.0), 95.0);
  auto puts = bridge.Requests("/api/camera/calibration");
  // One request in all also shows that the height is added to the App's own copy, without fetching
  // the bridge's first.
  ASSERT_EQ(puts.size(), 1u);
  Json withHeight = model(100);
  withHeight["cameraHeight"] = 95;
  EXPECT_TRUE(CameraCalibrations::same(Json::parse(puts[0].body), withHeight)) << puts[0].body;

  // Zero stands for "no height": the key is removed, not stored as 0.
  setAndWait(0);
  EXPECT_FALSE(CameraCalibrations::load(prefs, key)->contains("cameraHeight"));
  puts = bridge.Requests("/api/camera/calibration");
  // The log keeps growing, so the second upload is at index 1.
  ASSERT_EQ(puts.size(), 2u);
  EXPECT_TRUE(CameraCalibrations::same(Json::parse(puts[1].body), model(100))) << "calibratedAt kept, height gone";
}

// Numbers compare by value (1 equals 1.0) and object keys in any order, but array order counts, a
// missing key differs from a null one, and the string "1" differs from the number 1.
TEST(CameraCalibrationsSame, ComparesDeeplyWhateverTheOrder) {
  EXPECT_TRUE(CameraCalibrations::same(Json::parse(R"({"a":[1,{"b":2}],"c":true})"),
                                       Json::parse(R"({"c":true,"a":[1.0,{"b":2.0}]})")));
  EXPECT_FALSE(CameraCalibrations::same(Json::parse(R"({"a":[1,2]})"), Json::parse(R"({"a":[2,1]})")));
  EXPECT_FALSE(CameraCalibrations::same(Json::parse(R"({"a":1})"), Json::parse(R"({"a":1,"b":null})")));
  EXPECT_FALSE(CameraCalibrations::same(Json::parse(R"({"a":"1"})"), Json::parse(R"({"a":1})")));
  // Minus infinity sorts below any real time, which lets a copy dated 5 beat an undated one in the
  // sync test.
  EXPECT_EQ(CameraCalibrations::made(model(std::nullopt)), -std::numeric_limits<double>::infinity());
  EXPECT_EQ(CameraCalibrations::made(model(7.5)), 7.5);
}
