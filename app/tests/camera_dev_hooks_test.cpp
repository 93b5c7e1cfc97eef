/*
 * Runs the hooks behind MORV_LINEUP and MORV_MATERIAL against scripted answers and a fake bridge,
 * and checks whether the line-up sheet opens and which calls follow. A test calls begin(), adds
 * what the material search works from with readyToFind(), sets the variables through Environment,
 * and waits in run(). The Environment has to live until run() returns, because its destructor
 * clears both variables. The last test reaches the same sheet through the bridge screen's button.
 */
#include "app/design/camera/camera_dev_hooks.hpp"

#include <gtest/gtest.h>

#include "app/design/camera/camera_calibration_sheet.hpp"
#include "app/laser/bridge/bridge_controller.hpp"
#include "app/laser/screens/bridge_view.hpp"
#include "app/shell.hpp"
#include "app/widgets/kit.hpp"
#include "camera_fixtures.hpp"
#include "head_follower.hpp"
#include "widget_testing.hpp"

using namespace std::chrono_literals;
using app_testing::cameraModel;
using app_testing::jpegOf;
using app_testing::deleting::spinUntil;

namespace {

const Json& piece = app_testing::foundPiece;

// Sets the variables for one test, as a developer's shell would.
class Environment {
 public:
  Environment(std::optional<const char*> lineup, std::optional<const char*> material) {
    set("MORV_LINEUP", lineup);
    set("MORV_MATERIAL", material);
  }
  // Removes both names, even one the test left unset, so that no later test in this process
  // inherits them.
  ~Environment() {
    qunsetenv("MORV_LINEUP");
    qunsetenv("MORV_MATERIAL");
  }

 private:
  static void set(const char* name, std::optional<const char*> value) {
    // Without a value the variable is removed, so one exported in the real shell can't switch a
    // hook on during a test.
    if (value) qputenv(name, *value);
    else qunsetenv(name);
  }
};

class CameraDevHooksTest : public app_testing::CameraRig {
 protected:
  // The bridge gets its answers before useBridge() points the App at it, so that the first
  // requests already find them. The 404 for the line-up means the bridge has none, so it can't
  // replace what storeModel() puts in the App.
  void begin(const Json& script, bool bridgeInUse = true) {
    start(script);
    bridge.SetState("Idle");
    bridge.Script("GET", "/api/camera/frame", app_testing::frameReply(jpegOf(Qt::gray), 9));
    bridge.Script("POST", "/api/camera/focus", {200, R"({"available":true,"running":true})"});
    bridge.Script("GET", "/api/camera/calibration", {404, R"({"error":"the camera hasn't been lined up on this bridge"})"});
    if (bridgeInUse) useBridge();
  }
  // Returns false if the hooks haven't called back within 20 s. Their callback doesn't mean that a
  // line-up has finished; a test that needs its result waits for the sheet's stage as well.
  bool run(camera_alignment::DevHookWait wait = {}) {
    bool done = false;
    camera_alignment::cameraDevHooks(screen.window, *state, [&] { done = true; }, wait);
    return spinUntil([&] { return done; }, 20s);
  }
  CameraCalibrationSheet* sheet() { return screen.window.findChild<CameraCalibrationSheet*>(); }
  void readyToFind() {
    storeModel(cameraModel(100));
    // Dark grey, where the camera frame from begin() is a lighter grey, so the two pictures
    // differ.
    app_testing::put(underlay().emptyBedFile("Fake laser"), jpegOf(Qt::darkGray));
  }

  app_testing::TestWindow screen{1000, 800};
  app_testing::HeadFollower follower{bridge};
};

}  // namespace

TEST_F(CameraDevHooksTest, WithoutTheVariablesNothingHappens) {
  begin(Json::object());
  Environment none(std::nullopt, std::nullopt);
  ASSERT_TRUE(run());
  EXPECT_EQ(sheet(), nullptr);
  EXPECT_TRUE(bridge.Requests("/api/command").empty());
}

TEST_F(CameraDevHooksTest, WithoutABridgeTheHooksGiveUpQuietly) {
  begin(Json::object(), false);
  Environment both("use", "find");
  // A much shorter wait: no bridge will turn up, and the hooks still have to call back.
  ASSERT_TRUE(run({3, 1ms}));
  EXPECT_EQ(sheet(), nullptr);
  EXPECT_EQ(underlay().problem(), std::nullopt);
}

TEST_F(CameraDevHooksTest, FitMovesTheDesignOntoTheMaterialOnlyWhenOneIsFound) {
  struct Case {
    const char* name;
    Json found;
    bool fits;
  } cases[] = {
      {"nothing found", nullptr, false},
      {"found", {{"material", piece}, {"label", "100 × 50 mm"}}, true},
  };
  for (const Case& c : cases) {
    begin({{"findMaterial", {{"ok", c.found}}}});
    readyToFind();
    Environment fit(std::nullopt, "fit");
    // Cuts the move timings to a few milliseconds. It is repeated in each row because the state is
    // thrown away at the end of the loop.
    underlay().moves = {1ms, 1ms, 5ms};
    ASSERT_TRUE(run()) << c.name;
    EXPECT_EQ(seen("findMaterial").size(), 1u) << c.name;
    EXPECT_EQ(seen("selectAll").size(), c.fits ? 1u : 0u) << c.name;
    const auto fits = seen("fitToMaterial");
    ASSERT_EQ(fits.size(), c.fits ? 1u : 0u) << c.name;
    if (c.fits) {
      EXPECT_TRUE(CameraCalibrations::same(fits[0]["material"], piece));
      EXPECT_EQ(fits[0]["margin"], 3.0);
    }
    EXPECT_EQ(sheet(), nullptr) << c.name;
    // The bridge is disconnected while the state that holds the laser still exists; the next
    // begin() then starts afresh.
    state->laser().disconnectBridge();
    state.reset();
  }
}

TEST_F(CameraDevHooksTest, BothVariablesOpenTheSheetAndRunTheMaterialStep) {
  // Dated far later than the 100 that readyToFind() stores, so the new line-up counts as the newer
  // copy.
  Json model = cameraModel(2e9);
  begin({{"findMaterial", {{"ok", nullptr}}},
         {"cameraGrid", {{"ok", {{"columns", 2}, {"rows", 2}, {"points", Json::array()}}}}},
         {"calibrateCamera", {{"ok", {{"model", model}}}}}});
  readyToFind();
  underlay().moves = {1ms, 1ms, 5ms};
  Environment both("whatever", "find");
  ASSERT_TRUE(run());
  EXPECT_EQ(seen("findMaterial").size(), 1u);
  ASSERT_TRUE(sheet());
  // Another word lines up from the dots already burned and stays on the result.
  ASSERT_TRUE(spinUntil([&] { return sheet() && sheet()->stage() == CameraCalibrationSheet::Stage::done; }, 20s));
  EXPECT_TRUE(seen("cameraDotsJob").empty());
  EXPECT_TRUE(bridge.Requests("/api/job").empty());
  // Lets queued events run first; a close queued on reaching the result would otherwise go
  // unnoticed.
  app_testing::settle();
  EXPECT_TRUE(sheet());
  sheet()->close();
  // The sheet may be deleted later from the event loop, so its disappearance is waited for, not
  // checked at once.
  ASSERT_TRUE(spinUntil([&] { return sheet() == nullptr; }));
}

TEST_F(CameraDevHooksTest, TheBridgeScreensLineUpButtonOpensTheSheet) {
  begin(Json::object());
  // Made as the Laser tab makes it, with the line-up handed in.
  auto* view = makeBridgeScreen(*state, *state->laser().bridge(), &screen.window);
  view->resize(900, 700);
  view->show();
  // The button may only appear once the bridge has answered, so it is waited for before the tap.
  ASSERT_TRUE(spinUntil([&] { return view->findChild<widgets::PillButton*>("cameraLineUp") != nullptr; }));
  view->findChild<widgets::PillButton*>("cameraLineUp")->tap();
  ASSERT_TRUE(sheet());
  EXPECT_EQ(sheet()->stage(), CameraCalibrationSheet::Stage::setup);
  sheet()->leftButton()->tap();
  ASSERT_TRUE(spinUntil([&] { return sheet() == nullptr; }));
  EXPECT_TRUE(bridge.Requests("/api/stop").empty());  // nothing ran, so nothing is stopped
  delete view;
}
