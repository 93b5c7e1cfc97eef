// The line-up sheet against the real morv-bridge, on a port of its own, for
// a laser on "USB" (the fake GRBL's pseudo-terminal) and a bridge whose
// camera is switched off: the bridge's own sentence ends the line-up before
// the head moves, and the check burn streams to the laser and is waited for.
#include <gtest/gtest.h>

#include <QProcess>

#include "app/design/camera_calibration_sheet.hpp"
#include "app/laser/bridge_controller.hpp"
#include "camera_fixtures.hpp"
#include "testkit/fake_grbl.hpp"
#include "widget_testing.hpp"

using namespace std::chrono_literals;
using app_testing::deleting::spinUntil;

namespace {

class LineUpOnTheRealBridge : public app_testing::CameraRig {
 protected:
  void SetUp() override {
    grbl = testkit::FakeGrbl::OnPty();
    port = app_testing::freePort();
    const Json config{{"serialPort", grbl->PortName()}, {"baud", 115200},
                      {"httpAddr", "127.0.0.1:" + std::to_string(port)}, {"rawAddr", ""}, {"name", "Bench"},
                      {"setupDone", true}, {"cameraDevice", "off"}};
    app_testing::put(folder.path / "config.json", config.dump());
    process.setWorkingDirectory(QString::fromStdString(folder.path.string()));
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(MORV_BRIDGE_PROGRAM, {"-config", QString::fromStdString((folder.path / "config.json").string())});
    ASSERT_TRUE(process.waitForStarted(5000));
  }
  void TearDown() override {
    if (state) state->laser().disconnectBridge();
    process.terminate();
    if (!process.waitForFinished(8000)) process.kill();
    process.waitForFinished(2000);
  }
  void connect() {
    ASSERT_TRUE(spinUntil([&] {
      bool done = false;
      bool ok = false;
      state->laser().useBridge("127.0.0.1", port, [&](std::optional<BridgeError> failure) {
        ok = !failure;
        done = true;
      });
      spinUntil([&] { return done; });
      const BridgeController* inUse = state->laser().bridge();
      return ok && inUse && app_testing::takesCommands(inUse->status());
    }, 20s)) << "the bridge never reported an idle laser with its settings read";
  }
  CameraCalibrationSheet* open() {
    camera_alignment::showCameraCalibration(&screen.window, *state, *state->laser().bridge());
    auto* sheet = screen.window.findChild<CameraCalibrationSheet*>();
    if (sheet) {
      sheet->timing.jobPoll = 20ms;
      sheet->timing.moves = {1ms, 20ms, 20ms};
    }
    return sheet;
  }

  std::unique_ptr<testkit::FakeGrbl> grbl;
  int port = 0;
  QProcess process;
  app_testing::TestWindow screen{1000, 800};
};

}  // namespace

TEST_F(LineUpOnTheRealBridge, TheBridgesCameraSentenceEndsTheLineUpBeforeTheHeadMoves) {
  start({{"cameraGrid", {{"ok", {{"columns", 2}, {"rows", 2}, {"points", Json::array()}}}}}});
  connect();
  CameraCalibrationSheet* sheet = open();
  ASSERT_TRUE(sheet);
  ASSERT_TRUE(spinUntil([&] { return sheet->laserFree(); }, 5s));
  sheet->calibrate(false);
  ASSERT_TRUE(spinUntil([&] { return sheet->stage() == CameraCalibrationSheet::Stage::failed; }, 20s));
  EXPECT_FALSE(sheet->problem().isEmpty());
  EXPECT_NE(sheet->problem().indexOf("camera"), -1) << sheet->problem().toStdString();
  for (const std::string& line : grbl->Lines()) EXPECT_NE(line.rfind("$J=", 0), 0u) << line;
  sheet->close();
}

TEST_F(LineUpOnTheRealBridge, ACheckBurnStreamsToTheLaserAndIsWaitedFor) {
  // The marks' G-code as the fake engine's "job" hands it on; the bridge
  // sends it without blanks.
  const Json job = {{"name", "Camera check"}, {"lines", {"G21", "G90", "G0 X10 Y10", "M4 S250", "G1 X10.2 F1500", "M5"}},
                    {"bounds", nullptr}, {"outline", nullptr}, {"usesConstantPower", false},
                    {"startsAtLaserPosition", false}};
  start({{"cameraCheckJob", {{"ok", {{"text", "G21\nG90\n"}, {"estimatedSeconds", 2}, {"points", Json::array()}}}}},
         {"job", {{"ok", job}}}});
  connect();
  CameraCalibrationSheet* sheet = open();
  ASSERT_TRUE(sheet);
  // Past the focus and pictures, which this camera can't give: the burn and
  // its wait on their own.
  bool finished = false;
  std::optional<std::string> problem;
  sheet->burn("Camera check", Json{{"text", "G21\n"}, {"estimatedSeconds", 2}}, [&] { finished = true; },
                     [&](std::string sentence) {
                       problem = sentence;
                       finished = true;
                     });
  ASSERT_TRUE(spinUntil([&] { return finished; }, 30s));
  EXPECT_EQ(problem, std::nullopt);
  const auto lines = grbl->Lines();
  std::string seenLines;
  for (const auto& line : lines) seenLines += line + "|";
  EXPECT_NE(std::find(lines.begin(), lines.end(), "G1X10.2F1500"), lines.end()) << seenLines;
  sheet->close();
}
