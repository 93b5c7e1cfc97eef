// The Laser tab used as a person uses it: the whole program on an X server of
// its own, driven by real pointer, wheel and key input (xdotool), against the
// fake GRBL on TCP for the direct link and the real morv-bridge over the fake
// GRBL on a pseudo-terminal, and the bridge rig for the camera line-up. Each
// step's picture is saved in the gallery.
#include <gtest/gtest.h>

#include <QImage>
#include <QProcess>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/base/json.hpp"
#include "fixtures.hpp"
#include "grbl/words.hpp"
#include "rig_bridge.hpp"
#include "testing.hpp"
#include "whole_app.hpp"
#include "testkit/fake_grbl.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using app_testing::colourBox;
using app_testing::Folder;
using app_testing::put;

using app_testing::accent;
using app_testing::barHeight;
using app_testing::cardColumn;
using app_testing::sheetGround;
using app_testing::startGreen;
using app_testing::stopRed;
using app_testing::warning;
constexpr int windowWidth = 1280;


// An X server on a free display, the program on it, and input as a person
// gives it. Everything it starts ends with it.
class Desktop {
 public:
  ~Desktop() {
    // No run here quits the program: one that ended before the test ended
    // it crashed or gave up, where the looks after it saw only that its
    // window was gone.
    const bool crashed = program_.exitStatus() == QProcess::CrashExit || program_.exitCode() != 0;
    EXPECT_FALSE(program_.state() == QProcess::NotRunning && crashed)
        << "The program ended by itself during the run (exit code " << program_.exitCode() << ").";
    const std::string ending = app_testing::endProgram(program_);
    EXPECT_TRUE(ending.empty()) << ending;
  }
  bool ready() const { return server_.ready(); }
  const std::string& problem() const { return server_.problem(); }

  // Starts the program over the data folder with the given hooks and waits
  // for its window.
  bool launch(const fs::path& home, const std::map<QString, QString>& hooks) {
    program_.setProcessEnvironment(server_.on(app_testing::wholeAppEnvironment(home, hooks)));
    program_.setProcessChannelMode(QProcess::ForwardedOutputChannel);
    program_.start(MORV_PROGRAM, {});
    if (!program_.waitForStarted(10000)) {
      ADD_FAILURE() << "The program did not start.";
      return false;
    }
    window_ = app_testing::waitForWindow(withDisplay(), "^Morv$", 30s, &program_);
    if (window_.isEmpty()) {
      ADD_FAILURE() << (program_.state() == QProcess::NotRunning ? "The program ended before its window showed: "
                                                                 : "Its window \"Morv\" did not show within 30 s: ")
                    << program_.readAllStandardError().toStdString();
    }
    return !window_.isEmpty();
  }

  void click(QPoint at) {
    xdotool({"mousemove", "--window", window_, QString::number(at.x()), QString::number(at.y()), "click", "1"});
  }
  // Wheel notches over `at`: positive scrolls down.
  void wheel(QPoint at, int notches) {
    xdotool({"mousemove", "--window", window_, QString::number(at.x()), QString::number(at.y())});
    for (int i = 0; i < std::abs(notches); ++i) xdotool({"click", notches > 0 ? "5" : "4"});
  }
  void key(const QString& name) { xdotool({"key", name}); }
  void type(const QString& text) { xdotool({"type", "--delay", "20", text}); }

  // The window as it is on screen now; with `screen`, the whole screen, so
  // that the tooltips over the window are drawn too.
  QImage look(bool screen = false) {
    const QString file = QString::fromStdString((folder_.path / "look.png").string());
    return app_testing::windowPicture(withDisplay(), screen ? QString("root") : window_, file);
  }
  // Looks until `seen` holds, for up to `limit`; the last look.
  QImage lookUntil(const std::function<bool(const QImage&)>& seen, std::chrono::milliseconds limit = 20s) {
    return app_testing::lookUntil([this] { return look(); }, seen, limit);
  }
  // Saves the picture in the gallery as NAME.png.
  static void keep(const QImage& picture, const char* name) { app_testing::keepPicture(picture, name); }
  // Waits for the open panel to show drawn and gives it the keys: a busy
  // machine maps it black seconds before it paints, and keys typed before
  // then are lost.
  bool awaitOpenPanel() {
    const QString panel = app_testing::waitForWindow(withDisplay(), "^Open G-code$", 30s, &program_);
    if (panel.isEmpty()) return false;
    const QString file = QString::fromStdString((folder_.path / "panel.png").string());
    const auto drawn = [](const QImage& p) {
      if (p.isNull()) return false;
      int black = 0, samples = 0;
      for (int y = 0; y < p.height(); y += 16) {
        for (int x = 0; x < p.width(); x += 16, ++samples) black += p.pixel(x, y) == qRgb(0, 0, 0);
      }
      return black < samples / 2;
    };
    const QImage seen =
        app_testing::lookUntil([&] { return app_testing::windowPicture(withDisplay(), panel, file); }, drawn, 30s);
    if (!drawn(seen)) return false;
    xdotool({"windowfocus", panel});
    QTest::qWait(300);
    return true;
  }

 private:
  QProcessEnvironment withDisplay() const { return server_.on(QProcessEnvironment::systemEnvironment()); }
  QString xdotool(const QStringList& arguments, int timeoutMs = 10000) {
    return app_testing::xdotool(withDisplay(), arguments, timeoutMs);
  }

  Folder folder_;
  app_testing::XServer server_;
  QProcess program_;
  QString window_;
};

// One square of 100 mm on a 400 × 300 bed, burned as a line.
const char* squareDesign = R"({"bedWidth": 400, "bedHeight": 300, "maxPower": 1000,
  "layers": [{"id": "L", "name": "Cut", "colorHex": "#E5383B", "mode": "line", "speed": 300, "power": 100,
              "passes": 1, "visible": true, "output": true}],
  "shapes": [
    {"id": "A", "name": "Square", "layerID": "L", "localSize": [100, 100],
     "placement": {"x": 40, "y": 40, "width": 100, "height": 100},
     "content": {"vector": {"_0": [{"points": [[0, 0], [100, 0], [100, 100], [0, 100]], "closed": true}]}}}
  ]})";

// Where things are in the window, found by their colours.
QRect stopIn(const QImage& picture) { return colourBox(picture, cardColumn, stopRed); }
// "Start burn", green in the card column.
QRect startIn(const QImage& picture) { return app_testing::filledBand(picture, cardColumn, startGreen); }
// The bar's red "Disconnect" label, right of the tab switch.
QRect disconnectIn(const QImage& picture) { return colourBox(picture, QRect(800, 0, windowWidth - 800, barHeight), stopRed); }

// STOP is a red block 80 high held just under the bar, at the column's insets.
void expectStopHeld(const QImage& picture) {
  const QRect stop = stopIn(picture);
  EXPECT_FALSE(stop.isEmpty());
  // Its rounded ends blur the edges by a pixel.
  EXPECT_NEAR(stop.top(), barHeight + 16, 2);
  EXPECT_GE(stop.height(), 78);
  EXPECT_NEAR(stop.left(), 16, 2);
}

class LaserTabRun : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(desktop_.ready()) << desktop_.problem();
    fs::create_directories(home_);
    put(home_ / "current.morv", squareDesign);
  }
  // Starts the burn offered on the card: Start burn, then the alert's default, its confirm.
  void startBurn(const QImage& shown) {
    // Clicked where two looks in a row agree it is: a card still settling
    // in `shown` (a job that just ended, a panel that just closed) moves it,
    // and a click where it was hits the row below.
    QRect start = startIn(shown);
    for (const auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;) {
      const QRect now = startIn(desktop_.look());
      if (now == start) break;
      start = now;
    }
    ASSERT_FALSE(start.isEmpty()) << "no Start burn";
    desktop_.click(start.center());
    // A direct burn asks first, and its question dims the page, STOP too:
    // Return goes once it is there, however slowly a busy machine draws it.
    // A bridge's burn asks nothing: Start burn gives way to its sending.
    const QImage asked =
        desktop_.lookUntil([](const QImage& p) { return stopIn(p).isEmpty() || startIn(p).isEmpty(); });
    Desktop::keep(asked, "run-confirm-start");
    if (!stopIn(asked).isEmpty()) return;
    desktop_.key("Return");
    desktop_.lookUntil([](const QImage& p) { return !stopIn(p).isEmpty(); });
  }

  // While a burn runs: the column wheeled to its end (the picture kept as
  // `name`) still shows STOP where it was, and clicking it there resets the laser.
  void stopWithTheColumnAtItsEnd(testkit::FakeGrbl& grbl, const char* name) {
    desktop_.wheel(QPoint(200, 500), 15);
    const QImage picture = desktop_.lookUntil([](const QImage& p) { return startIn(p).isEmpty(); }, 3s);
    Desktop::keep(picture, name);
    expectStopHeld(picture);
    desktop_.click(stopIn(picture).center());
    EXPECT_TRUE(grbl.WaitUntil([&] { return grbl.RealtimeCount('\x18') >= 1; }, 10s));
  }
  // Starts the program on the connect view set to the fake's address and
  // clicks "Connect", the lowest text in the accent colour there.
  void connectDirect(testkit::FakeGrbl& grbl, std::map<QString, QString> hooks) {
    put(home_ / "settings.json", Json{{"connect.mode", "direct"},
                                      {"laser.host", "127.0.0.1"},
                                      {"laser.port", std::to_string(grbl.TcpPort())}}
                                     .dump());
    hooks["MORV_TAB"] = "laser";
    ASSERT_TRUE(desktop_.launch(home_, hooks));
    const QRect area(283, 560, 700, 240);
    // The page's cards come in one by one, each moving Connect down: it is
    // clicked once two looks running find it in the same place.
    QRect connect;
    desktop_.lookUntil([&](const QImage& p) {
      const QRect box = colourBox(p, area, accent);
      const bool settled = !box.isEmpty() && box == connect;
      connect = box;
      return settled;
    });
    ASSERT_FALSE(connect.isEmpty()) << "no Connect";
    desktop_.click(QPoint(connect.left() + 10, connect.bottom() - 6));
  }

  // With no job yet, "Open G-code…" (the first text in the accent colour
  // under STOP) clicked and the file's path typed into the open panel.
  void openFromThePanel(const fs::path& file) {
    const QRect card(16, barHeight + 120, 440, 200);
    const QImage picture = desktop_.lookUntil(
        [&](const QImage& p) { return !stopIn(p).isEmpty() && !colourBox(p, card, accent).isEmpty(); }, 30s);
    const QRect open = colourBox(picture, card, accent);
    ASSERT_FALSE(open.isEmpty()) << "no Open G-code";
    desktop_.click(QPoint(open.left() + 30, open.top() + 6));
    ASSERT_TRUE(desktop_.awaitOpenPanel()) << "no open panel drawn";
    desktop_.type(QString::fromStdString(file.string()));
    desktop_.key("Return");
  }
  // After an input the program refuses: its alert dims the window behind it
  // (the picture kept as `name`), then Return closes it.
  void expectAlertThenClose(const QColor& ground, const std::string& name) {
    const QImage picture = desktop_.lookUntil([&](const QImage& p) { return p.pixelColor(1270, 790) != ground; }, 15s);
    Desktop::keep(picture, name.c_str());
    EXPECT_NE(picture.pixelColor(1270, 790), ground) << "no alert";
    desktop_.key("Return");
    desktop_.lookUntil([&](const QImage& p) { return p.pixelColor(1270, 790) == ground; }, 5s);
  }

  Folder folder_;
  fs::path home_ = folder_.path / "Morv";
  Desktop desktop_;
};

TEST_F(LaserTabRun, DirectLinkStopInReachDisconnectAtOnceAndADroppedBurnInView) {
  auto grbl = testkit::FakeGrbl::OnTcp();
  connectDirect(*grbl, {{"MORV_SEND", "1"}});

  // Connected: STOP in the column, and at once the red "Disconnect" in the bar, at its right end.
  QImage picture = desktop_.lookUntil([](const QImage& p) { return !stopIn(p).isEmpty() && !startIn(p).isEmpty(); });
  Desktop::keep(picture, "run-direct-connected");
  const QRect disconnect = disconnectIn(picture);
  ASSERT_FALSE(disconnect.isEmpty()) << "no Disconnect in the bar";
  EXPECT_GT(disconnect.width(), 40);
  EXPECT_GT(disconnect.right(), windowWidth - 120);
  EXPECT_LT(disconnect.bottom(), barHeight);

  // A burn that stays running (the laser holds its answers), the column wheeled to its end.
  grbl->SetAnswering(false);
  startBurn(picture);
  ASSERT_TRUE(grbl->WaitUntil([&] { return grbl->Lines().size() > 3; }, 10s));
  stopWithTheColumnAtItsEnd(*grbl, "run-direct-running-scrolled");
  EXPECT_GE(grbl->RealtimeCount('!'), 1u);
  grbl->SetAnswering(true);
  desktop_.wheel(QPoint(200, 400), -15);
  picture = desktop_.lookUntil([](const QImage& p) { return !startIn(p).isEmpty(); });
  Desktop::keep(picture, "run-direct-stopped");

  // Burning again, the laser hangs up: the connect view tells it first thing, without scrolling.
  grbl->SetAnswering(false);
  const std::size_t before = grbl->Lines().size();
  startBurn(picture);
  ASSERT_TRUE(grbl->WaitUntil([&] { return grbl->Lines().size() > before + 2; }, 10s));
  grbl->HangUp();
  picture = desktop_.lookUntil([](const QImage& p) { return stopIn(p).isEmpty() && !colourBox(p, QRect(283, 100, 700, 200), warning).isEmpty(); });
  Desktop::keep(picture, "run-direct-dropped");
  const QRect lastJob = colourBox(picture, QRect(0, barHeight, windowWidth, 800 - barHeight), warning);
  ASSERT_FALSE(lastJob.isEmpty()) << "no last job in view";
  EXPECT_LT(lastJob.bottom(), 300);
}

TEST_F(LaserTabRun, GCodeFilesGrblCantTakeAreRefusedInWords) {
  put(folder_.path / "reset.gcode", "G21\nG0 X0\nG1 X1\x18Y1\n");
  put(folder_.path / "huge.gcode", "G21\nG1 X1E999\n");
  auto grbl = testkit::FakeGrbl::OnTcp();
  connectDirect(*grbl, {});
  // No job yet: "Open G-code…" is the first text in the accent colour under STOP.
  const QRect card(16, barHeight + 120, 440, 200);
  QImage picture = desktop_.lookUntil([&](const QImage& p) { return !stopIn(p).isEmpty() && !colourBox(p, card, accent).isEmpty(); });
  Desktop::keep(picture, "run-gcode-empty-card");
  const QRect open = colourBox(picture, card, accent);
  ASSERT_FALSE(open.isEmpty()) << "no Open G-code";
  const QColor ground = picture.pixelColor(1270, 790);
  for (const char* file : {"reset.gcode", "huge.gcode"}) {
    SCOPED_TRACE(file);
    desktop_.click(QPoint(open.left() + 30, open.top() + 6));
    ASSERT_TRUE(desktop_.awaitOpenPanel()) << "no open panel drawn";
    desktop_.type(QString::fromStdString((folder_.path / file).string()));
    desktop_.key("Return");
    expectAlertThenClose(ground, std::string(file) == "reset.gcode" ? "run-gcode-control-byte" : "run-gcode-not-finite");
  }
}

// A command typed into the console during a job, each key pressed once the
// window shows the last one's answer: the refusal holds the keyboard, Return
// or Escape closes it, nothing is sent or sent again, and the job ending
// under an open refusal sends nothing either.
TEST_F(LaserTabRun, AConsoleRefusalHoldsTheKeysAndNothingIsSentBehindIt) {
  auto grbl = testkit::FakeGrbl::OnTcp();
  connectDirect(*grbl, {{"MORV_SEND", "1"}});
  QImage picture = desktop_.lookUntil([](const QImage& p) { return !stopIn(p).isEmpty() && !startIn(p).isEmpty(); });
  const QPoint corner(1270, 790);
  const QColor ground = picture.pixelColor(corner);
  grbl->SetAnswering(false);  // the job runs until the laser answers again
  startBurn(picture);
  ASSERT_TRUE(grbl->WaitUntil([&] { return grbl->Lines().size() > 3; }, 10s));

  // One alert dims the window by one step; a second on top would darken it more.
  QColor dimmed;
  const auto refusalOpens = [&](const char* name) {
    const QImage seen = desktop_.lookUntil([&](const QImage& p) { return p.pixelColor(corner) != ground; }, 15s);
    Desktop::keep(seen, name);
    ASSERT_NE(seen.pixelColor(corner), ground) << name << ": no refusal";
    if (!dimmed.isValid()) dimmed = seen.pixelColor(corner);
    EXPECT_EQ(seen.pixelColor(corner), dimmed) << name << ": one alert, no more";
  };
  const auto refusalCloses = [&](const char* key, const char* name) {
    desktop_.key(key);
    const QImage seen = desktop_.lookUntil([&](const QImage& p) { return p.pixelColor(corner) == ground; }, 10s);
    Desktop::keep(seen, name);
    ASSERT_EQ(seen.pixelColor(corner), ground) << name << ": " << key << " left the refusal open";
  };

  desktop_.click(QPoint(900, 762));  // the console's field, at the foot of the right pane
  desktop_.type("G0X100");
  picture = desktop_.look();
  Desktop::keep(picture, "run-console-typed");
  desktop_.key("Return");
  ASSERT_NO_FATAL_FAILURE(refusalOpens("run-console-refused"));
  ASSERT_NO_FATAL_FAILURE(refusalCloses("Return", "run-console-refusal-closed"));
  desktop_.key("Return");  // the text stayed: the same refusal again
  ASSERT_NO_FATAL_FAILURE(refusalOpens("run-console-refused-again"));
  ASSERT_NO_FATAL_FAILURE(refusalCloses("Escape", "run-console-refusal-escaped"));
  desktop_.key("Return");
  ASSERT_NO_FATAL_FAILURE(refusalOpens("run-console-refused-third"));

  // The job ends with the refusal open; Return closes it and sends nothing.
  grbl->SetAnswering(true);
  QTest::qWait(3000);  // the job's end shown under the refusal
  picture = desktop_.look();
  Desktop::keep(picture, "run-console-refusal-after-the-job");
  EXPECT_EQ(picture.pixelColor(corner), dimmed) << "the refusal stays, alone";
  ASSERT_NO_FATAL_FAILURE(refusalCloses("Return", "run-console-refusal-closed-after-the-job"));
  QTest::qWait(1500);
  for (const std::string& line : grbl->Lines()) EXPECT_EQ(line.find("X100"), std::string::npos) << line;
  Desktop::keep(desktop_.look(), "run-console-after");
}

// A G-code file with a 150-character name, opened from the panel, burned,
// stopped and burned to its end: the card keeps to its column throughout,
// Start burn whole on it.
TEST_F(LaserTabRun, ALongFileNameKeepsTheCardsInTheirColumnThroughTheJob) {
  const std::string name = std::string("Workshop_sign_for_the_front_door_").append("Workshop_sign_for_the_front_door_")
                               .append("Workshop_sign_for_the_front_door_").append("Workshop_sign_for_the_front_door_")
                               .append("final_v2_7_1234.nc");
  ASSERT_EQ(name.size(), 150u);
  std::string text = "G21\nG90\n";
  for (int i = 0; i < 200; ++i) text += "G1 X" + std::to_string(i % 50) + " Y1 F3000 S0\n";
  put(folder_.path / name, text);
  auto grbl = testkit::FakeGrbl::OnTcp();
  connectDirect(*grbl, {});
  ASSERT_NO_FATAL_FAILURE(openFromThePanel(folder_.path / name));
  QImage picture = desktop_.lookUntil([](const QImage& p) { return !startIn(p).isEmpty(); });
  Desktop::keep(picture, "run-long-name-ready");
  // Start burn spans the card: nothing widened it past the column.
  const QRect ready = startIn(picture);
  ASSERT_FALSE(ready.isEmpty());
  EXPECT_LE(ready.right(), 460);
  EXPECT_GE(ready.width(), 380);

  grbl->SetAnswering(false);
  startBurn(picture);
  picture = desktop_.lookUntil([](const QImage& p) { return startIn(p).isEmpty(); });
  Desktop::keep(picture, "run-long-name-running");
  desktop_.click(stopIn(picture).center());
  ASSERT_TRUE(grbl->WaitUntil([&] { return grbl->RealtimeCount('\x18') >= 1; }, 10s));
  grbl->SetAnswering(true);
  picture = desktop_.lookUntil([](const QImage& p) { return !startIn(p).isEmpty(); });
  Desktop::keep(picture, "run-long-name-stopped");
  EXPECT_GE(startIn(picture).width(), 380) << "after the stop";
  EXPECT_LE(startIn(picture).right(), 460) << "after the stop";

  // Once the laser has restarted, the whole burn.
  QTest::qWait(1500);
  startBurn(picture);
  ASSERT_TRUE(grbl->WaitUntil([&] {
    const auto lines = grbl->Lines();
    return std::count_if(lines.begin(), lines.end(), [](const std::string& line) { return line.rfind("G1X49", 0) == 0; }) >= 4;
  }, 30s));
  picture = desktop_.lookUntil([](const QImage& p) { return !startIn(p).isEmpty(); }, 30s);
  QTest::qWait(500);
  picture = desktop_.look();
  Desktop::keep(picture, "run-long-name-finished");
  EXPECT_GE(startIn(picture).width(), 380) << "after the end";
  EXPECT_LE(startIn(picture).right(), 460) << "after the end";
}

// The real morv-bridge for a laser on a pseudo-terminal, on a port of its
// own; it can be killed and started again on the same port.
class BridgeProgram {
 public:
  BridgeProgram(const fs::path& folder, const std::string& serialPort) : config_(folder / "bridge.json") {
    port_ = app_testing::freePort();
    put(config_, Json{{"serialPort", serialPort},
                      {"httpAddr", "127.0.0.1:" + std::to_string(port_)},
                      {"rawAddr", ""}}
                     .dump());
  }
  ~BridgeProgram() { kill(); }
  int port() const { return port_; }
  // Starts it and waits until its web page is up.
  bool start() {
    process_.setProcessChannelMode(QProcess::SeparateChannels);
    process_.start(MORV_BRIDGE_PROGRAM, {"-config", QString::fromStdString(config_.string())});
    if (!process_.waitForStarted(10000)) return false;
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < until) {
      process_.waitForReadyRead(200);
      log_ += process_.readAllStandardError().toStdString();
      if (log_.find("web page and job API on") != std::string::npos) return true;
    }
    return false;
  }
  // As `kill -STOP` and `kill -CONT` do: it keeps its sockets and answers nothing.
  void freeze(bool frozen) {
    if (process_.state() != QProcess::NotRunning) ::kill(pid_t(process_.processId()), frozen ? SIGSTOP : SIGCONT);
  }
  void kill() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.kill();
    process_.waitForFinished(10000);
  }
  const std::string& log() {
    log_ += process_.readAllStandardError().toStdString();
    return log_;
  }
  // Waits a while for a log line holding `text`.
  bool logged(const std::string& text) {
    for (int round = 0; round < 25; ++round) {
      if (log().find(text) != std::string::npos) return true;
      process_.waitForReadyRead(200);
    }
    return false;
  }

 private:
  fs::path config_;
  int port_ = 0;
  QProcess process_;
  std::string log_;
};

// The bridge started, then the program on its address with the design's
// burn as the pending job.
void launchOn(Desktop& desktop, const fs::path& home, BridgeProgram& bridge) {
  ASSERT_TRUE(bridge.start()) << bridge.log();
  ASSERT_TRUE(desktop.launch(home, {{"MORV_TAB", "laser"},
                                    {"MORV_SEND", "1"},
                                    {"MORV_CONNECT", QString("127.0.0.1:%1").arg(bridge.port())}}));
}

TEST_F(LaserTabRun, BridgeStopInReachAndAJobTheBridgeLostIsToldAsCutOff) {
  testkit::FakeGrblOptions slow;
  slow.lineTime = 700ms;  // a job of ten lines runs for several seconds
  auto grbl = testkit::FakeGrbl::OnPty(slow);
  BridgeProgram bridge(folder_.path, grbl->PortName());
  ASSERT_NO_FATAL_FAILURE(launchOn(desktop_, home_, bridge));

  // The bridge's laser is ready: Start burn is green, "Disconnect" in the bar at once.
  QImage picture = desktop_.lookUntil([](const QImage& p) { return !startIn(p).isEmpty(); }, 30s);
  Desktop::keep(picture, "run-bridge-ready");
  const QRect disconnect = colourBox(picture, QRect(800, 0, windowWidth - 800, barHeight), 0x000000);
  ASSERT_FALSE(disconnect.isEmpty()) << "no Disconnect in the bar";
  EXPECT_GT(disconnect.right(), windowWidth - 120);

  // The burn runs on the bridge; the column wheeled to its end keeps STOP, which stops it.
  startBurn(picture);
  ASSERT_TRUE(grbl->WaitUntil([&] { return grbl->Lines().size() > 2; }, 15s));
  stopWithTheColumnAtItsEnd(*grbl, "run-bridge-running-scrolled");
  desktop_.wheel(QPoint(200, 400), -15);
  picture = desktop_.lookUntil([](const QImage& p) { return !startIn(p).isEmpty(); }, 15s);
  Desktop::keep(picture, "run-bridge-stopped");
  EXPECT_TRUE(bridge.logged("job \"Design\" stopped: stop pressed at line ")) << bridge.log();

  // Burning again, the bridge is killed: the job's figures stop, its state not known, STOP still there.
  const std::size_t before = grbl->Lines().size();
  startBurn(picture);
  ASSERT_TRUE(grbl->WaitUntil([&] { return grbl->Lines().size() > before + 2; }, 15s));
  QTest::qWait(1500);
  bridge.kill();
  picture = desktop_.lookUntil([](const QImage& p) { return !colourBox(p, cardColumn, warning).isEmpty(); }, 15s);
  QTest::qWait(2500);  // the card's clock would have moved on by now
  picture = desktop_.look();
  Desktop::keep(picture, "run-bridge-not-answering");
  expectStopHeld(picture);

  // Started again, without the job: the card tells it was cut off, in the warning colour.
  ASSERT_TRUE(bridge.start()) << bridge.log();
  picture = desktop_.lookUntil([](const QImage& p) { return !startIn(p).isEmpty(); }, 30s);
  Desktop::keep(picture, "run-bridge-cut-off");
  const QRect cutOff = colourBox(picture, cardColumn, warning);
  EXPECT_FALSE(cutOff.isEmpty()) << "no cut-off line";
  EXPECT_LT(cutOff.bottom(), startIn(picture).top());
}

// The bridge frozen under a ready job: Start burn, the frames and the jog
// card rest with the sentence, a press starts nothing, and once it thaws
// everything is offered again and the laser got nothing meanwhile.
TEST_F(LaserTabRun, AFrozenBridgeIsOfferedNoBurnFrameOrMoveUntilItAnswers) {
  auto grbl = testkit::FakeGrbl::OnPty();
  BridgeProgram bridge(folder_.path, grbl->PortName());
  ASSERT_NO_FATAL_FAILURE(launchOn(desktop_, home_, bridge));
  QImage picture = desktop_.lookUntil([](const QImage& p) { return !startIn(p).isEmpty(); }, 30s);
  Desktop::keep(picture, "run-bridge-answering");
  const QRect start = startIn(picture);
  ASSERT_FALSE(start.isEmpty()) << "no Start burn";
  QTest::qWait(1000);
  const std::size_t sent = grbl->Lines().size();

  bridge.freeze(true);
  // Its status read times out first: then the controls rest, the reason in the warning colour.
  picture = desktop_.lookUntil([](const QImage& p) { return startIn(p).isEmpty(); }, 20s);
  ASSERT_TRUE(startIn(picture).isEmpty()) << "Start burn still offered to a frozen bridge";
  QTest::qWait(500);
  picture = desktop_.look();
  Desktop::keep(picture, "run-bridge-frozen-rests");
  EXPECT_FALSE(colourBox(picture, QRect(16, barHeight + 100, 440, start.top() - barHeight - 100), warning).isEmpty())
      << "no reason above Start burn";
  desktop_.click(start.center());
  QTest::qWait(1500);
  picture = desktop_.look();
  Desktop::keep(picture, "run-bridge-frozen-pressed");
  EXPECT_FALSE(stopIn(picture).isEmpty()) << "a question dimmed the page: the press was taken";
  desktop_.wheel(QPoint(200, 500), 15);  // down to the jog card
  QTest::qWait(800);
  Desktop::keep(desktop_.look(), "run-bridge-frozen-jog");
  desktop_.wheel(QPoint(200, 400), -15);

  bridge.freeze(false);
  // The woken bridge first answers what waited in its sockets; under a loaded
  // machine that and the app's next poll can take a while.
  picture = desktop_.lookUntil([](const QImage& p) { return !startIn(p).isEmpty(); }, 45s);
  Desktop::keep(picture, "run-bridge-thawed");
  EXPECT_FALSE(startIn(picture).isEmpty()) << "Start burn not offered again";
  desktop_.wheel(QPoint(200, 500), 15);
  QTest::qWait(800);
  Desktop::keep(desktop_.look(), "run-bridge-thawed-jog");
  QTest::qWait(1000);
  EXPECT_EQ(grbl->Lines().size(), sent) << "the laser got lines while the bridge was frozen";
}

// A G-code file with a 150-character name on the real bridge: ready,
// running, stopped and cut off when the bridge restarts without it, the
// cards keep to their column and Start burn stays whole.
TEST_F(LaserTabRun, ALongFileNameOnTheBridgeKeepsTheCardsInTheirColumn) {
  std::string name;
  for (int i = 0; i < 4; ++i) name += "Workshop_sign_for_the_front_door_";
  name += "final_v2_7_1234.nc";
  ASSERT_EQ(name.size(), 150u);
  std::string text = "G21\nG90\n";
  for (int i = 0; i < 30; ++i) text += "G1 X" + std::to_string(i) + " Y1 F3000 S0\n";
  put(folder_.path / name, text);
  testkit::FakeGrblOptions slow;
  slow.lineTime = 500ms;
  auto grbl = testkit::FakeGrbl::OnPty(slow);
  BridgeProgram bridge(folder_.path, grbl->PortName());
  ASSERT_TRUE(bridge.start()) << bridge.log();
  ASSERT_TRUE(desktop_.launch(home_, {{"MORV_TAB", "laser"},
                                      {"MORV_CONNECT", QString("127.0.0.1:%1").arg(bridge.port())}}));
  ASSERT_NO_FATAL_FAILURE(openFromThePanel(folder_.path / name));
  const auto whole = [&](const QImage& p, const char* when) {
    const QRect start = startIn(p);
    EXPECT_FALSE(start.isEmpty()) << when;
    EXPECT_GE(start.width(), 380) << when;
    EXPECT_LE(start.right(), 460) << when;
  };
  QImage picture = desktop_.lookUntil([](const QImage& p) { return !startIn(p).isEmpty(); }, 30s);
  Desktop::keep(picture, "run-bridge-long-name-ready");
  whole(picture, "ready");

  startBurn(picture);
  ASSERT_TRUE(grbl->WaitUntil([&] { return grbl->Lines().size() > 3; }, 15s));
  picture = desktop_.lookUntil([](const QImage& p) { return startIn(p).isEmpty(); }, 10s);
  Desktop::keep(picture, "run-bridge-long-name-running");
  desktop_.click(stopIn(picture).center());
  picture = desktop_.lookUntil([](const QImage& p) { return !startIn(p).isEmpty(); }, 15s);
  Desktop::keep(picture, "run-bridge-long-name-stopped");
  whole(picture, "stopped");
  EXPECT_TRUE(bridge.logged("stopped: stop pressed at line ")) << bridge.log();

  // Burning again, shown running, the bridge is killed.
  startBurn(picture);
  picture = desktop_.lookUntil([](const QImage& p) { return startIn(p).isEmpty(); }, 15s);
  ASSERT_TRUE(startIn(picture).isEmpty()) << "the second burn isn't shown running";
  bridge.kill();
  picture = desktop_.lookUntil([](const QImage& p) { return !colourBox(p, cardColumn, warning).isEmpty(); }, 15s);
  Desktop::keep(picture, "run-bridge-long-name-not-answering");
  ASSERT_TRUE(bridge.start()) << bridge.log();
  // The cut-off line: the warning colour in the job card, above Start burn.
  const auto cutOffLine = [](const QImage& p) {
    const QRect start = startIn(p);
    return start.isEmpty() ? QRect() : colourBox(p, QRect(0, barHeight + 100, 600, start.top() - barHeight - 100), warning);
  };
  picture = desktop_.lookUntil([&](const QImage& p) { return !cutOffLine(p).isEmpty(); }, 30s);
  Desktop::keep(picture, "run-bridge-long-name-cut-off");
  whole(picture, "cut off");
  const QRect cutOff = cutOffLine(picture);
  EXPECT_FALSE(cutOff.isEmpty()) << "no cut-off line";
  EXPECT_LE(cutOff.right(), 440);
}

// During a direct burn on the fake GRBL, the Design tab's frame buttons and
// those of the burn preview are shown disabled, not in the accent colour,
// with the reason in their tooltip; after it they read in the accent colour.
TEST_F(LaserTabRun, TheDesignTabsFrameButtonsRestDuringABurn) {
  auto grbl = testkit::FakeGrbl::OnTcp();
  connectDirect(*grbl, {{"MORV_SEND", "1"}});
  QImage picture = desktop_.lookUntil([](const QImage& p) { return !startIn(p).isEmpty(); });
  const QPoint designTab(589, 26);
  const QRect frameButtons(255, 75, 330, 35);
  grbl->SetAnswering(false);  // the burn stays running
  startBurn(picture);
  ASSERT_TRUE(grbl->WaitUntil([&] { return grbl->Lines().size() > 3; }, 10s));
  desktop_.click(designTab);
  picture = desktop_.lookUntil([&](const QImage& p) { return colourBox(p, frameButtons, accent).isEmpty(); }, 5s);
  EXPECT_TRUE(colourBox(picture, frameButtons, accent).isEmpty()) << "the frame buttons look ready";
  desktop_.wheel(QPoint(509, 92), 0);  // the pointer over "Frame box", for its tooltip
  QTest::qWait(2500);
  Desktop::keep(desktop_.look(), "run-frame-buttons-during-a-burn");

  // So do those of the burn preview, over the picture.
  const QRect previewFrame(150, 62, 660, 70);
  desktop_.click(QPoint(700, 500));  // the canvas takes the keys
  desktop_.key("ctrl+b");
  picture = desktop_.lookUntil([&](const QImage& p) { return p.pixel(10, 790) != picture.pixel(10, 790); }, 15s);
  QTest::qWait(1000);
  picture = desktop_.look();
  EXPECT_TRUE(colourBox(picture, previewFrame, accent).isEmpty()) << "the preview's frame control looks ready";
  desktop_.wheel(QPoint(540, 96), 0);  // the pointer over "Frame box", for its tooltip
  QTest::qWait(2500);
  Desktop::keep(desktop_.look(true), "run-preview-frame-during-a-burn");

  // The burn over, they are ready again.
  grbl->SetAnswering(true);
  picture = desktop_.lookUntil([&](const QImage& p) { return !colourBox(p, previewFrame, accent).isEmpty(); }, 20s);
  EXPECT_FALSE(colourBox(picture, previewFrame, accent).isEmpty()) << "the preview's frame control stays disabled";
  QTest::qWait(1000);  // the reason's tooltip goes with the job
  Desktop::keep(desktop_.look(true), "run-preview-frame-after-the-burn");

  // Cancelled, the preview gives the Design tab back ("Send to Laser" in its bar).
  desktop_.click(QPoint(60, 28));
  const QRect designSend(700, 75, 170, 35);
  picture = desktop_.lookUntil([&](const QImage& p) { return !colourBox(p, designSend, accent).isEmpty(); }, 10s);
  ASSERT_FALSE(colourBox(picture, designSend, accent).isEmpty()) << "the preview stays open";
  EXPECT_FALSE(colourBox(picture, frameButtons, accent).isEmpty()) << "the frame buttons stay disabled";
  Desktop::keep(picture, "run-frame-buttons-after-the-burn");
}

}  // namespace

TEST_F(LaserTabRun, TheConsoleSendsATypedLineCleanedAndRefusesOneGrblCantTake) {
  auto grbl = testkit::FakeGrbl::OnTcp();
  connectDirect(*grbl, {{"MORV_SEND", "1"}});
  QImage picture = desktop_.lookUntil([](const QImage& p) { return !stopIn(p).isEmpty() && !startIn(p).isEmpty(); });
  Desktop::keep(picture, "run-console-connected");
  // The link's read of the settings, once GRBL's welcome came.
  ASSERT_TRUE(grbl->WaitUntil([&] { return !grbl->Lines().empty() && grbl->Lines().back() == "$$"; }, 10s))
      << testing::PrintToString(grbl->Lines());
  const QColor ground = picture.pixelColor(1270, 790);
  // The console's field, at the foot of its card.
  desktop_.click(QPoint(800, 758));
  desktop_.type("G1 X1 Y1 F600 ; " + QString(140, 'A'));
  desktop_.key("Return");
  EXPECT_TRUE(grbl->WaitUntil([&] { return grbl->Lines().back() == "G1X1Y1F600"; }, 10s));
  Desktop::keep(desktop_.look(), "run-console-cleaned");
  const std::size_t sent = grbl->Lines().size();
  desktop_.type("G1 X1E999");
  desktop_.key("Return");
  expectAlertThenClose(ground, "run-console-refused");
  EXPECT_EQ(grbl->Lines().size(), sent);

  // A real-time character inside a line is refused: nothing of it is written.
  for (const char* typed : {"G0X5!", "G0X5~"}) {
    SCOPED_TRACE(typed);
    // The refused text before stays in the field, to be mended.
    desktop_.key("ctrl+a");
    desktop_.key("BackSpace");
    desktop_.type(typed);
    desktop_.key("Return");
    expectAlertThenClose(ground, std::string(typed) == "G0X5!" ? "run-console-realtime-hold" : "run-console-realtime-resume");
  }
  desktop_.key("ctrl+a");
  desktop_.key("BackSpace");
  EXPECT_EQ(grbl->Lines().size(), sent);
  EXPECT_EQ(grbl->RealtimeCount('!'), 0u);
  EXPECT_EQ(grbl->RealtimeCount('~'), 0u);

  // A lone "!" still holds the laser; held with no job, no burn is offered.
  desktop_.type("!");
  desktop_.key("Return");
  EXPECT_TRUE(grbl->WaitUntil([&] { return grbl->RealtimeCount('!') == 1u; }, 10s));
  picture = desktop_.lookUntil([](const QImage& p) { return startIn(p).isEmpty(); }, 10s);
  Desktop::keep(picture, "run-console-held-no-burn");
  EXPECT_TRUE(startIn(picture).isEmpty()) << "Start burn offered while the laser is held";
  desktop_.type("~");
  desktop_.key("Return");
  EXPECT_TRUE(grbl->WaitUntil([&] { return grbl->RealtimeCount('~') == 1u; }, 10s));
  picture = desktop_.lookUntil([](const QImage& p) { return !startIn(p).isEmpty(); }, 10s);
  Desktop::keep(picture, "run-console-resumed");
  EXPECT_FALSE(startIn(picture).isEmpty()) << "no Start burn after resuming";
  // A lone real-time character goes as typed, so GRBL sees only the empty
  // line left after it.
  const auto lines = grbl->Lines();
  EXPECT_TRUE(std::all_of(lines.begin() + std::ptrdiff_t(sent), lines.end(), [](const auto& line) { return line.empty(); }))
      << testing::PrintToString(lines);
  EXPECT_EQ(grbl->Failures(), std::vector<std::string>{});
}

namespace {

// The line-up sheet, 560 wide in the middle of the window.
const QRect sheetColumn(360, 0, 560, 800);
// Where the sheet's Cancel stands, left of its title.
const QRect sheetCancelArea(340, 0, 180, 150);

// Whether a line the laser received would burn: an S word above 0.
bool burns(const std::string& line) {
  for (const grbl::Word& word : grbl::WordsOf(line))
    if (word.letter == 'S' && word.value && *word.value > 0) return true;
  return false;
}

// Where the text of the working message ends: its dark pixels in the
// working view's one white card (the camera picture above it holds no white
// rows); -1 for a view with more cards than that one.
int messageEnd(const QImage& picture) {
  int end = -1;
  int bands = 0;
  bool inBand = false;
  for (int y = 0; y < picture.height(); ++y) {
    int white = 0;
    for (int x = sheetColumn.left(); x <= sheetColumn.right(); ++x) white += (picture.pixel(x, y) & 0xFFFFFF) == 0xFFFFFF;
    const bool wasInBand = std::exchange(inBand, white >= 150);
    if (!inBand) continue;
    if (!wasInBand) ++bands;
    for (int x = sheetColumn.left(); x <= sheetColumn.right(); ++x) {
      const QRgb p = picture.pixel(x, y);
      if (qRed(p) < 140 && qGreen(p) < 140 && qBlue(p) < 140) end = std::max(end, x);
    }
  }
  return bands == 1 ? end : -1;
}
// "Moving the head to the back … corner…" reaches far past the middle of
// the sheet; "Taking a picture before…" and "Fixing the camera's focus…" don't.
bool showsAMove(const QImage& picture) { return messageEnd(picture) > 660; }

std::size_t find(const std::vector<std::string>& lines, std::size_t from, const std::string& line) {
  const auto at = std::find(lines.begin() + std::ptrdiff_t(std::min(from, lines.size())), lines.end(), line);
  return at == lines.end() ? std::string::npos : std::size_t(at - lines.begin());
}

}  // namespace

// The line-up sheet's Cancel, where it stood before the burn was chosen, and
// Esc end the line-up at each step before the dot burn: the sheet closes at
// once, no later step begins and the laser never burns.
TEST_F(LaserTabRun, TheLineUpsCancelStaysPutAndEndsEveryStepBeforeTheBurn) {
  // Each move lasts 1.5 s and each picture about 4 s, so a person can act
  // during either.
  app_testing::RigBridge rig(folder_.path / "rig", "Bench", {{"MORV_RIG_LINE_MS", "1500"}, {"MORV_RIG_FRAME_MS", "500"}});
  ASSERT_TRUE(rig.started());
  ASSERT_TRUE(desktop_.launch(home_, {{"MORV_TAB", "laser"}, {"MORV_CONNECT", rig.address()}}));
  // "Line Up the Camera…" at the foot of the camera card.
  const QRect cardFoot(800, 700, 480, 100);
  QImage picture = desktop_.lookUntil([&](const QImage& p) { return !colourBox(p, cardFoot, accent).isEmpty(); }, 40s);
  Desktop::keep(picture, "run-lineup-camera-card");
  const QRect lineUp = colourBox(picture, cardFoot, accent);
  ASSERT_FALSE(lineUp.isEmpty()) << "no Line Up the Camera…";
  const QPoint groundAt(1270, 790);
  const QRgb ground = picture.pixel(groundAt);
  const std::string backLeft = "$J=G90G21X0.5Y299.5F3000";
  const std::string backRight = "$J=G90G21X399.5Y299.5F3000";

  struct Leave {
    const char* name;
    std::string jog;  // the step comes once the laser got this jog; empty: at once
    bool move;        // during the move to that corner, else the picture taken there
    bool escape;      // Esc, else Cancel
  };
  const Leave rounds[] = {
      {"run-lineup-cancel-first-step", "", false, false},
      {"run-lineup-cancel-picture-back-left", backLeft, false, false},
      {"run-lineup-cancel-moving-back-right", backRight, true, false},
      {"run-lineup-esc-picture-back-right", backRight, false, true},
  };
  for (const Leave& leave : rounds) {
    SCOPED_TRACE(leave.name);
    desktop_.click(lineUp.center());
    picture = desktop_.lookUntil([](const QImage& p) { return !colourBox(p, sheetCancelArea, accent).isEmpty(); });
    const QRect cancel = colourBox(picture, sheetCancelArea, accent);
    ASSERT_FALSE(cancel.isEmpty()) << "no line-up sheet";
    // "Burn the dots and line up", below the fold, filled once the laser is free.
    desktop_.wheel(QPoint(640, 500), 10);
    picture = desktop_.lookUntil([](const QImage& p) { return !app_testing::filledBand(p, sheetColumn, accent).isEmpty(); });
    const QRect burn = app_testing::filledBand(picture, sheetColumn, accent);
    ASSERT_FALSE(burn.isEmpty()) << "no Burn the dots and line up";
    desktop_.click(burn.center());
    // The alert is the only undimmed sheet ground; "Burn the dots" is its right-hand button.
    auto alertIn = [](const QImage& p) {
      const QRect alert = colourBox(p, p.rect(), sheetGround);
      return alert.width() < 400 ? alert : QRect();
    };
    picture = desktop_.lookUntil([&](const QImage& p) { return !alertIn(p).isEmpty(); }, 5s);
    const QRect alert = alertIn(picture);
    ASSERT_FALSE(alert.isEmpty()) << "no confirmation";
    const std::size_t before = rig.laserLines().size();
    desktop_.click(QPoint(alert.left() + alert.width() * 3 / 4, alert.bottom() - 20));

    // The step, as the sheet shows it.
    if (!leave.jog.empty()) {
      ASSERT_TRUE(app_testing::spinUntil([&] { return find(rig.laserLines(), before, leave.jog) != std::string::npos; }, 30s));
    }
    picture = desktop_.lookUntil([&](const QImage& p) {
      if (!alertIn(p).isEmpty() || messageEnd(p) < 0) return false;
      return leave.jog.empty() || showsAMove(p) == leave.move;
    });
    Desktop::keep(picture, leave.name);
    ASSERT_GE(messageEnd(picture), 0) << "the line-up never showed a step";
    if (!leave.jog.empty()) {
      ASSERT_EQ(showsAMove(picture), leave.move) << "the step went by unseen";
    }
    const std::size_t atLeaving = rig.laserLines().size();
    // Cancel is drawn where it stood.
    EXPECT_EQ(colourBox(picture, sheetCancelArea, accent), cancel);
    if (leave.escape) desktop_.key("Escape");
    else desktop_.click(cancel.center());
    picture = desktop_.lookUntil([&](const QImage& p) { return p.pixel(groundAt) == ground; }, 3s);
    EXPECT_EQ(picture.pixel(groundAt), ground) << "the sheet stayed open";
    if (picture.pixel(groundAt) != ground) desktop_.key("Escape");
    // Longer than the move and the picture the line-up would have gone on with.
    QTest::qWait(6000);
    const auto lines = rig.laserLines();
    for (std::size_t i = before; i < lines.size(); ++i) EXPECT_FALSE(burns(lines[i])) << "line " << i << ": " << lines[i];
    // No later step began: the first round may have left while the first jog went.
    if (!leave.jog.empty()) {
      for (std::size_t i = atLeaving; i < lines.size(); ++i) EXPECT_NE(lines[i].rfind("$J=", 0), 0u) << lines[i];
    }
  }
}
