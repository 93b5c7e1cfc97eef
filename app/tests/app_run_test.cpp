// Whole runs of the program on an X server of its own (Xvfb), driven by
// the developer hooks, each in a fresh data folder with the real engine.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QProcess>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>

#include "app/base/json.hpp"
#include "app/laser/bridge/bridge_client.hpp"
#include "fixtures.hpp"
#include "rig_bridge.hpp"
#include "session_program.hpp"
#include "testing.hpp"
#include "whole_app.hpp"
#include "testkit/fake_bridge.hpp"

namespace {

namespace fs = std::filesystem;
using app_testing::Folder;
using app_testing::holds;
using app_testing::put;

struct ProgramResult {
  int exitCode = -1;
  std::string errors;
};

// The program on an X server of its own with the hooks in `hooks`; the
// screenshot is taken at once unless the hooks say otherwise. A program
// still running after `timeoutMs` is ended as a user would (SIGTERM), then
// anything else left of its session: exit code -2. Not ending on SIGTERM
// fails the test.
ProgramResult runProgram(const fs::path& home, const std::map<QString, QString>& hooks, int timeoutMs = 90000,
                         const QString& screen = "1400x900") {
  const app_testing::XServer server(screen);
  if (!server.ready()) return {-1, server.problem()};
  app_testing::SessionProgram run(MORV_PROGRAM);
  run.process.setProcessEnvironment(server.on(app_testing::wholeAppEnvironment(home, hooks)));
  if (!run.start(MORV_PROGRAM, {})) return {-1, "The program did not start."};
  if (!run.process.waitForFinished(timeoutMs)) {
    const std::string ending = app_testing::endProgram(run.process);
    EXPECT_TRUE(ending.empty()) << ending;
    run.end();
    return {-2, run.process.readAllStandardError().toStdString()};
  }
  return {run.process.exitStatus() == QProcess::NormalExit ? run.process.exitCode() : -1,
          run.process.readAllStandardError().toStdString()};
}

class AppRun : public testing::Test {
 protected:
  Folder folder_;
  fs::path home_ = folder_.path / "Morv";
  QString shot_ = QString::fromStdString((folder_.path / "out.png").string());
};

// The tab switch's selected segment has a grey ground: which one is it?
int selectedTab(const QImage& picture) {
  // The switch is 200 × 32 centred in the 52-pixel bar of a 1280-wide window.
  const QColor design = picture.pixelColor(552, 26);
  const QColor laser = picture.pixelColor(652, 26);
  if (design == QColor(0xE5, 0xE5, 0xEA) && laser == QColor(Qt::white)) return 0;
  if (laser == QColor(0xE5, 0xE5, 0xEA) && design == QColor(Qt::white)) return 1;
  return -1;
}

TEST_F(AppRun, AScreenshotIsWrittenReplacingTheFileAndTheProgramEnds) {
  put(folder_.path / "out.png", "an older file");
  const ProgramResult run = runProgram(home_, {{"MORV_SCREENSHOT", shot_}, {"MORV_SCREENSHOT_AFTER", "0.5"}});
  ASSERT_EQ(run.exitCode, 0) << run.errors;
  QImage picture(shot_);
  ASSERT_FALSE(picture.isNull());
  EXPECT_EQ(picture.size(), QSize(1280, 800));
  EXPECT_EQ(selectedTab(picture), 0);
}

TEST_F(AppRun, TheFirstWindowFitsASmallScreen) {
  struct Row {
    const char* tab;
    const char* shot;
  };
  for (const Row& row : {Row{"design", "small-screen-design"}, Row{"laser", "small-screen-laser"}}) {
    const ProgramResult run = runProgram(
        home_, {{"MORV_SCREENSHOT", shot_}, {"MORV_SCREENSHOT_AFTER", "1"}, {"MORV_TAB", row.tab}}, 90000, "1024x700");
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    QImage picture(shot_);
    ASSERT_FALSE(picture.isNull());
    EXPECT_EQ(picture.size(), QSize(1024, 700)) << row.tab;
    QDir().mkpath(MORV_GALLERY_DIR);
    picture.save(QString(MORV_GALLERY_DIR) + "/" + row.shot + ".png");
  }
}

TEST_F(AppRun, OnlyALowerCaseLaserOpensTheLaserTab) {
  for (const auto& [value, tab] : {std::pair{"Laser", 0}, {"laser", 1}}) {
    const ProgramResult run = runProgram(home_, {{"MORV_SCREENSHOT", shot_}, {"MORV_SCREENSHOT_AFTER", "0.3"}, {"MORV_TAB", value}});
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_EQ(selectedTab(QImage(shot_)), tab) << value;
  }
}

TEST_F(AppRun, AScreenshotThatFailsEndsWithItsCodeAndNoBridgeLeft) {
  // The local bridge for a USB laser runs (the one the build put beside the
  // program) until the end.
  const app_testing::LocalBridgePort port;
  const fs::path config = home_ / "bridge" / "config.json";
  struct Row {
    const char* name;
    QString path;
    QString after;
    int code;
    const char* told;
    bool bridgeStarted;
  };
  const Row rows[] = {
      {"a delay that is no number ends at once", shot_, "soon", 2,
       "MORV_SCREENSHOT_AFTER: soon is not a number of seconds", false},
      {"a negative delay", shot_, "-1", 2, "MORV_SCREENSHOT_AFTER: -1 is not a number of seconds", false},
      {"a picture that can't be written", QString::fromStdString((folder_.path / "no folder" / "out.png").string()),
       "2", 1, "MORV_SCREENSHOT: Couldn't save ", true},
  };
  for (const Row& row : rows) {
    fs::remove_all(home_);
    fs::create_directories(home_);
    put(home_ / "settings.json", Json{{"usb.on", true}, {"usb.port", "/nonexistent/laser"}, {"usb.share", false}}.dump());
    const ProgramResult run =
        runProgram(home_, {{"MORV_SCREENSHOT", row.path}, {"MORV_SCREENSHOT_AFTER", row.after}}, 60000);
    EXPECT_EQ(run.exitCode, row.code) << row.name << "\n" << run.errors;
    EXPECT_NE(run.errors.find(row.told), std::string::npos) << row.name << "\n" << run.errors;
    EXPECT_FALSE(fs::exists(folder_.path / "out.png")) << row.name;
    EXPECT_EQ(fs::exists(home_ / "bridge" / "bridge.log"), row.bridgeStarted) << row.name;
    if (row.bridgeStarted) {
      const std::string log = app_testing::slurp(home_ / "bridge" / "bridge.log");
      EXPECT_NE(log.find("Morv stopped Morv Bridge"), std::string::npos) << row.name << "\n" << log;
    }
    EXPECT_EQ(app_testing::processesNaming(config), 0) << row.name;
  }
}

TEST_F(AppRun, AConnectOfAnyFormSkipsTheReconnectToTheLastBridge) {
  // Without a screenshot the program runs on: it is ended here after a
  // while, in which the last bridge would have been asked for its status.
  testkit::FakeBridge last;
  fs::create_directories(home_);
  put(home_ / "settings.json", Json{{"bridge.last", "127.0.0.1 " + std::to_string(last.Port())}}.dump());
  struct Row {
    QString connect;
    bool reported;
  };
  const Row rows[] = {{QString("127.0.0.1:%1:x").arg(last.Port()), false}, {"127.0.0.1:1", true}};
  for (const Row& row : rows) {
    const ProgramResult run = runProgram(home_, {{"MORV_CONNECT", row.connect}}, 5000);
    EXPECT_EQ(run.exitCode, -2);
    EXPECT_TRUE(last.Requests().empty()) << row.connect.toStdString();
    EXPECT_EQ(run.errors.find("MORV_CONNECT: ") != std::string::npos, row.reported) << run.errors;
  }
  // Without MORV_CONNECT the last bridge is asked.
  (void)runProgram(home_, {}, 5000);
  EXPECT_FALSE(last.Requests("/api/status").empty());
}

TEST_F(AppRun, AJogGoesToTheBridgeAsTyped) {
  testkit::FakeBridge bridge;
  const ProgramResult run = runProgram(home_, {{"MORV_SCREENSHOT", shot_},
                                               {"MORV_SCREENSHOT_AFTER", "0.5"},
                                               {"MORV_CONNECT", QString("127.0.0.1:%1").arg(bridge.Port())},
                                               {"MORV_JOG", "5,-2"}});
  ASSERT_EQ(run.exitCode, 0) << run.errors;
  const auto commands = bridge.Requests("/api/command");
  ASSERT_EQ(commands.size(), 1U) << run.errors;
  EXPECT_NE(commands[0].body.find("$J=G91G21X5Y-2F3000"), std::string::npos) << commands[0].body;
  EXPECT_EQ(run.errors.find("MORV_"), std::string::npos) << run.errors;
}

TEST_F(AppRun, HookFailuresAreWrittenWithTheirNames) {
  const ProgramResult run = runProgram(home_, {{"MORV_SCREENSHOT", shot_},
                                     {"MORV_SCREENSHOT_AFTER", "0"},
                                     {"MORV_CONNECT", "127.0.0.1:eighty"},
                                     {"MORV_IMPORT", QString::fromStdString((folder_.path / "none.svg").string())}});
  ASSERT_EQ(run.exitCode, 0) << run.errors;
  EXPECT_NE(run.errors.find("MORV_CONNECT: "), std::string::npos) << run.errors;
  EXPECT_NE(run.errors.find("MORV_IMPORT: "), std::string::npos) << run.errors;
}

TEST_F(AppRun, ARefusedSendEndsTheStartBeforeTheScreenshot) {
  // An empty design has nothing to burn: the sentence goes to standard
  // error, no picture is taken and the program runs on until ended here.
  const ProgramResult run =
      runProgram(home_, {{"MORV_SCREENSHOT", shot_}, {"MORV_SCREENSHOT_AFTER", "0"}, {"MORV_SEND", "1"}}, 8000);
  EXPECT_EQ(run.exitCode, -2);
  EXPECT_NE(run.errors.find("MORV_SEND: There's nothing to burn yet."), std::string::npos) << run.errors;
  EXPECT_FALSE(fs::exists(folder_.path / "out.png"));
}

// A square and a line on a 400 × 300 mm bed.
const char* twoShapes = R"({"bedWidth": 400, "bedHeight": 300, "maxPower": 1000,
  "layers": [{"id": "L", "name": "Cut", "colorHex": "#E5383B", "mode": "line", "speed": 300, "power": 100,
              "passes": 1, "visible": true, "output": true}],
  "shapes": [
    {"id": "A", "name": "Square", "layerID": "L", "localSize": [100, 100],
     "placement": {"x": 40, "y": 40, "width": 100, "height": 100},
     "content": {"vector": {"_0": [{"points": [[0, 0], [100, 0], [100, 100], [0, 100]], "closed": true}]}}},
    {"id": "B", "name": "Line", "layerID": "L", "localSize": [200, 50],
     "placement": {"x": 180, "y": 200, "width": 200, "height": 50},
     "content": {"vector": {"_0": [{"points": [[0, 0], [200, 50]], "closed": false}]}}}
  ]})";

TEST_F(AppRun, ThePreviewHookOpensTheBurnPreviewAfterTheFirstFrame) {
  fs::create_directories(home_);
  put(home_ / "current.morv", twoShapes);
  const ProgramResult run =
      runProgram(home_, {{"MORV_SCREENSHOT", shot_}, {"MORV_SCREENSHOT_AFTER", "2"}, {"MORV_PREVIEW", "1"}});
  ASSERT_EQ(run.exitCode, 0) << run.errors;
  const QImage picture(shot_);
  ASSERT_FALSE(picture.isNull());
  // The preview's wood-coloured box fills the middle of the picture area.
  EXPECT_EQ(picture.pixelColor(300, 400).rgb() & 0xFFFFFF, 0xE8CFA6U);
  std::filesystem::create_directories(MORV_GALLERY_DIR);
  fs::copy_file(shot_.toStdString(), MORV_GALLERY_DIR "/app-preview.png", fs::copy_options::overwrite_existing);
}

// A grey ground with a lighter box, as a camera over an empty bed might see it.
std::string cameraFrame() {
  QImage frame(640, 480, QImage::Format_RGB32);
  frame.fill(QColor(0x6B, 0x5B, 0x4B));
  for (int y = 120; y < 360; ++y)
    for (int x = 160; x < 480; ++x) frame.setPixelColor(x, y, QColor(0xC8, 0xA0, 0x70));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  frame.save(&buffer, "JPG");
  return bytes.toStdString();
}

TEST_F(AppRun, TheLaserTabShowsTheConnectedBridge) {
  testkit::FakeBridge bridge;
  bridge.SetBed(400, 400);
  bridge.SetFrameHold(std::chrono::seconds(20));
  bridge.PushFrame(cameraFrame());
  // With the camera shown its picture fills the pane; hidden, the bridge's
  // information card comes up under it.
  struct Row {
    bool camera;
    const char* picture;
  };
  for (const Row& row : {Row{true, "app-bridge-camera.png"}, Row{false, "app-bridge.png"}}) {
    fs::remove_all(home_);
    fs::create_directories(home_);
    put(home_ / "settings.json", Json{{"camera.show", row.camera}}.dump());
    const std::size_t framesBefore = bridge.Requests("/api/camera/frame").size();
    const ProgramResult run = runProgram(home_, {{"MORV_SCREENSHOT", shot_},
                                                 {"MORV_SCREENSHOT_AFTER", "2"},
                                                 {"MORV_TAB", "laser"},
                                                 {"MORV_CONNECT", QString("127.0.0.1:%1").arg(bridge.Port())}});
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_EQ(run.errors.find("MORV_"), std::string::npos) << run.errors;
    // Polled while shown; frames fetched only while the picture is on screen.
    EXPECT_GE(bridge.Requests("/api/status").size(), 2U);
    EXPECT_EQ(bridge.Requests("/api/camera/frame").size() > framesBefore, row.camera) << row.picture;
    const QImage picture(shot_);
    ASSERT_FALSE(picture.isNull());
    EXPECT_EQ(selectedTab(picture), 1);
    // The idle laser's green dot in the card column at the left.
    EXPECT_TRUE(holds(picture, QRect(0, 52, 600, 748), 0x34C759)) << row.picture;
    std::filesystem::create_directories(MORV_GALLERY_DIR);
    fs::copy_file(shot_.toStdString(), std::string(MORV_GALLERY_DIR "/") + row.picture,
                  fs::copy_options::overwrite_existing);
  }
}

// A design the engine refuses no longer ends the start: the window comes up
// with a new design and an alert saying why.
TEST_F(AppRun, ARefusedDesignIsToldInAnAlertOverTheWindow) {
  struct Row {
    const char* picture;
    bool folder;
  };
  for (const Row& row : {Row{"app-start-design-kept-aside.png", false}, Row{"app-start-design-folder.png", true}}) {
    fs::remove_all(home_);
    fs::create_directories(home_);
    if (row.folder) {
      fs::create_directories(home_ / "current.morv");
    } else {
      put(home_ / "current.morv", R"({"bedWidth": -1, "bedHeight": 300, "maxPower": 1000, "layers": [], "shapes": []})");
    }
    const ProgramResult run = runProgram(home_, {{"MORV_SCREENSHOT", shot_}, {"MORV_SCREENSHOT_AFTER", "1"}});
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    const QImage picture(shot_);
    ASSERT_FALSE(picture.isNull());
    // The alert's light grey panel in the middle of the window.
    EXPECT_TRUE(holds(picture, QRect(540, 300, 200, 200), 0xF2F2F7)) << row.picture;
    std::filesystem::create_directories(MORV_GALLERY_DIR);
    fs::copy_file(shot_.toStdString(), std::string(MORV_GALLERY_DIR "/") + row.picture,
                  fs::copy_options::overwrite_existing);
  }
}

// A camera over the rig's 640 × 480 pictures, looking straight down on a
// 400 × 300 bed.
Json rigCameraModel(double calibratedAt) {
  return Json{{"homography", {640 / 400.0, 0, 0, 0, -480 / 300.0, 480, 0, 0, 1}},
              {"k1", 0}, {"k2", 0}, {"rmsMM", 0.1}, {"width", 640}, {"height", 480}, {"dots", 48},
              {"calibratedAt", calibratedAt}};
}

void keepShot(const QString& shot, const std::string& name) {
  std::filesystem::create_directories(MORV_GALLERY_DIR);
  fs::copy_file(shot.toStdString(), std::string(MORV_GALLERY_DIR "/") + name, fs::copy_options::overwrite_existing);
}

// A design bed deeper than the laser: both material steps park the head on
// the rig laser's own 400 × 300 bed.
TEST_F(AppRun, MaterialFindingParksInsideTheLaser) {
  app_testing::RigBridge rig(folder_.path / "rig");
  ASSERT_TRUE(rig.started());
  // A laser that has reported its bed, as one does soon after it is plugged in.
  BridgeClient probe("127.0.0.1", rig.port());
  ASSERT_TRUE(app_testing::spinUntil([&] {
    std::optional<bool> known;
    probe.status([&](BridgeResult<BridgeStatus> status) {
      known = status.ok() && status.value->machine.machine && status.value->machine.machine->bedSize().has_value();
    });
    app_testing::spinUntil([&] { return known.has_value(); });
    return known == true;
  }, std::chrono::seconds(20)));
  fs::create_directories(home_);
  put(home_ / "current.morv", R"({"bedWidth": 400, "bedHeight": 400, "maxPower": 1000, "layers": [], "shapes": []})");
  put(home_ / "settings.json", Json{{"camera.model.Bench", rigCameraModel(1.7e9)}}.dump());
  for (const char* step : {"empty", "find"}) {
    const ProgramResult run = runProgram(home_, {{"MORV_SCREENSHOT", shot_},
                                                 {"MORV_SCREENSHOT_AFTER", "8"},
                                                 {"MORV_CONNECT", rig.address()},
                                                 {"MORV_MATERIAL", step}});
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    keepShot(shot_, std::string("app-material-") + step + ".png");
  }
  EXPECT_TRUE(fs::exists(home_ / "Camera" / "empty-bed-Bench.jpg"));
  int parks = 0;
  for (const std::string& line : rig.laserLines()) {
    if (line.rfind("$J=G90", 0) != 0) continue;
    ++parks;
    EXPECT_EQ(line, "$J=G90G21X0.5Y299.5F3000");
  }
  EXPECT_EQ(parks, 2);
}

// A line-up stored on the bridge from another computer is taken as the app
// connects: the side panel's material card needs no visit to the line-up
// sheet.
TEST_F(AppRun, ALineUpFromAnotherComputerIsTakenOnConnecting) {
  app_testing::RigBridge rig(folder_.path / "rig");
  ASSERT_TRUE(rig.started());
  BridgeClient other("127.0.0.1", rig.port());
  std::optional<bool> stored;
  ASSERT_TRUE(app_testing::spinUntil([&] {
    stored.reset();
    other.saveCameraCalibration(rigCameraModel(1.8e9), [&](BridgeResult<bool> answer) {
      stored = answer.ok() && *answer.value;
    });
    app_testing::spinUntil([&] { return stored.has_value(); });
    return stored == true;
  }, std::chrono::seconds(10)));
  // The reconnect at start is taken in the underlay's own tests: a run
  // without a screenshot would have to be ended from outside.
  fs::create_directories(home_);
  const ProgramResult run = runProgram(home_, {{"MORV_SCREENSHOT", shot_},
                                               {"MORV_SCREENSHOT_AFTER", "4"},
                                               {"MORV_CONNECT", rig.address()}});
  ASSERT_EQ(run.exitCode, 0) << run.errors;
  const Json settings = Json::parse(app_testing::slurp(home_ / "settings.json"), nullptr, false);
  ASSERT_TRUE(settings.is_object()) << app_testing::slurp(home_ / "settings.json");
  ASSERT_TRUE(settings.contains("camera.model.Bench")) << settings.dump();
  EXPECT_EQ(settings["camera.model.Bench"]["calibratedAt"], 1.8e9);
  EXPECT_FALSE(settings.contains("camera.model.127.0.0.1")) << "filed under the bridge's name, not its address";
  keepShot(shot_, "app-lineup-taken.png");
}

}  // namespace
