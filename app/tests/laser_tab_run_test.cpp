// The Laser tab used as a person uses it: the whole program on an X server of
// its own, driven by real pointer, wheel and key input (xdotool), against the
// fake GRBL on TCP for the direct link and the real morv-bridge over the fake
// GRBL on a pseudo-terminal. Each step's picture is saved in the gallery.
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

#include "app/base/json.hpp"
#include "fixtures.hpp"
#include "testing.hpp"
#include "whole_app.hpp"
#include "testkit/fake_grbl.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using app_testing::Folder;
using app_testing::put;

constexpr QRgb stopRed = 0xFF3B30;
constexpr QRgb startGreen = 0x34C759;
constexpr QRgb accent = 0xFF5A1F;
constexpr QRgb warning = 0xFF9500;
constexpr int barHeight = 52;
constexpr int windowWidth = 1280;

// The box of every pixel of exactly this colour inside `area`; empty when none.
QRect colourBox(const QImage& picture, const QRect& area, QRgb colour) {
  QRect found;
  const QRect inside = area.intersected(picture.rect());
  for (int y = inside.top(); y <= inside.bottom(); ++y)
    for (int x = inside.left(); x <= inside.right(); ++x)
      if ((picture.pixel(x, y) & 0xFFFFFF) == colour) found |= QRect(x, y, 1, 1);
  return found;
}

// An X server on a free display, the program on it, and input as a person
// gives it. Everything it starts ends with it.
class Desktop {
 public:
  Desktop() {
    // -displayfd 1: the server picks a free display and writes its number.
    xvfb_.start("Xvfb", {"-displayfd", "1", "-screen", "0", "1400x900x24", "-nolisten", "tcp"});
    if (xvfb_.waitForReadyRead(15000)) display_ = ":" + QString::fromUtf8(xvfb_.readLine()).trimmed();
  }
  ~Desktop() {
    end(program_);
    end(xvfb_);
  }
  bool ready() const { return display_.size() > 1; }

  // Starts the program over the data folder with the given hooks and waits
  // for its window.
  bool launch(const fs::path& home, const std::map<QString, QString>& hooks) {
    QProcessEnvironment environment = app_testing::wholeAppEnvironment(home, hooks);
    environment.insert("DISPLAY", display_);
    program_.setProcessEnvironment(environment);
    program_.setProcessChannelMode(QProcess::ForwardedOutputChannel);
    program_.start(MORV_PROGRAM, {});
    if (!program_.waitForStarted(10000)) return false;
    const QString found = xdotool({"search", "--sync", "--onlyvisible", "--name", "^Morv$"}, 30000);
    window_ = found.split('\n', Qt::SkipEmptyParts).value(0);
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
    QProcess grab;
    grab.setProcessEnvironment(withDisplay());
    grab.start("import", {"-window", screen ? QString("root") : window_, file});
    grab.waitForFinished(15000);
    return QImage(file).convertToFormat(QImage::Format_RGB32);
  }
  // Looks until `seen` holds, for up to `limit`; the last look.
  QImage lookUntil(const std::function<bool(const QImage&)>& seen, std::chrono::milliseconds limit = 20s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    QImage picture = look();
    while (!seen(picture) && std::chrono::steady_clock::now() < until) {
      QTest::qWait(300);
      picture = look();
    }
    return picture;
  }
  // Saves the picture in the gallery as NAME.png.
  static void keep(const QImage& picture, const char* name) {
    fs::create_directories(MORV_GALLERY_DIR);
    EXPECT_TRUE(picture.save(QString(MORV_GALLERY_DIR "/") + name + ".png")) << name;
  }

 private:
  QProcessEnvironment withDisplay() const {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DISPLAY", display_);
    return environment;
  }
  QString xdotool(const QStringList& arguments, int timeoutMs = 10000) {
    QProcess tool;
    tool.setProcessEnvironment(withDisplay());
    tool.start("xdotool", arguments);
    if (!tool.waitForFinished(timeoutMs)) {
      tool.kill();
      tool.waitForFinished();
    }
    return QString::fromUtf8(tool.readAllStandardOutput());
  }
  static void end(QProcess& process) {
    if (process.state() == QProcess::NotRunning) return;
    process.terminate();
    if (!process.waitForFinished(10000)) {
      process.kill();
      process.waitForFinished();
    }
  }

  Folder folder_;
  QProcess xvfb_;
  QProcess program_;
  QString display_;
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
const QRect cardColumn(0, barHeight, 600, 800 - barHeight);
QRect stopIn(const QImage& picture) { return colourBox(picture, cardColumn, stopRed); }
// "Start burn": the tallest band of rows that are mostly green (the ready
// card's green border makes only thin bands).
QRect startIn(const QImage& picture) {
  QRect best, band;
  for (int y = cardColumn.top(); y <= std::min(cardColumn.bottom(), picture.height() - 1); ++y) {
    const QRect row = colourBox(picture, QRect(cardColumn.left(), y, cardColumn.width(), 1), startGreen);
    int green = 0;
    for (int x = row.left(); !row.isEmpty() && x <= row.right(); ++x) green += (picture.pixel(x, y) & 0xFFFFFF) == startGreen;
    if (green > 300) {
      band |= row;
      if (band.height() > best.height()) best = band;
    } else {
      band = QRect();
    }
  }
  return best.height() >= 20 ? best : QRect();
}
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
    if (!desktop_.ready()) GTEST_SKIP() << "Xvfb didn't start";
    fs::create_directories(home_);
    put(home_ / "current.morv", squareDesign);
  }
  // Starts the burn offered on the card: Start burn, then the alert's default, its confirm.
  void startBurn(const QImage& picture) {
    const QRect start = startIn(picture);
    ASSERT_FALSE(start.isEmpty()) << "no Start burn";
    desktop_.click(start.center());
    QTest::qWait(800);
    Desktop::keep(desktop_.look(), "run-confirm-start");
    desktop_.key("Return");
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
    const QImage picture = desktop_.lookUntil([&](const QImage& p) { return !colourBox(p, area, accent).isEmpty(); });
    const QRect connect = colourBox(picture, area, accent);
    ASSERT_FALSE(connect.isEmpty()) << "no Connect";
    desktop_.click(QPoint(connect.left() + 10, connect.bottom() - 6));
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
    QTest::qWait(1500);  // the open panel, its file name field taking the keys
    desktop_.type(QString::fromStdString((folder_.path / file).string()));
    desktop_.key("Return");
    // The problem alert dims the window behind it.
    picture = desktop_.lookUntil([&](const QImage& p) { return p.pixelColor(1270, 790) != ground; }, 15s);
    Desktop::keep(picture, std::string(file) == "reset.gcode" ? "run-gcode-control-byte" : "run-gcode-not-finite");
    EXPECT_NE(picture.pixelColor(1270, 790), ground) << "no alert";
    desktop_.key("Return");
    desktop_.lookUntil([&](const QImage& p) { return p.pixelColor(1270, 790) == ground; }, 5s);
  }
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

TEST_F(LaserTabRun, BridgeStopInReachAndAJobTheBridgeLostIsToldAsCutOff) {
  testkit::FakeGrblOptions slow;
  slow.lineTime = 700ms;  // a job of ten lines runs for several seconds
  auto grbl = testkit::FakeGrbl::OnPty(slow);
  BridgeProgram bridge(folder_.path, grbl->PortName());
  ASSERT_TRUE(bridge.start()) << bridge.log();
  ASSERT_TRUE(desktop_.launch(home_, {{"MORV_TAB", "laser"},
                                      {"MORV_SEND", "1"},
                                      {"MORV_CONNECT", QString("127.0.0.1:%1").arg(bridge.port())}}));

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
  connectDirect(*grbl, {});
  QImage picture = desktop_.lookUntil([](const QImage& p) { return !stopIn(p).isEmpty(); });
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
  picture = desktop_.lookUntil([&](const QImage& p) { return p.pixelColor(1270, 790) != ground; }, 15s);
  Desktop::keep(picture, "run-console-refused");
  EXPECT_NE(picture.pixelColor(1270, 790), ground) << "no alert";
  desktop_.key("Return");
  desktop_.lookUntil([&](const QImage& p) { return p.pixelColor(1270, 790) == ground; }, 5s);
  EXPECT_EQ(grbl->Lines().size(), sent);
  EXPECT_EQ(grbl->Failures(), std::vector<std::string>{});
}
