// The Laser tab used as a person uses it: the whole program on an X server of
// its own, driven by real pointer, wheel and key input (xdotool), against the
// fake GRBL on TCP for the direct link and the real morv-bridge over the fake
// GRBL on a pseudo-terminal. Each step's picture is saved in the gallery.
#include <gtest/gtest.h>

#include <QImage>
#include <QProcess>
#include <QTest>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "app/json.hpp"
#include "fixtures.hpp"
#include "testing.hpp"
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
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("MORV_FFI");
    environment.insert("QT_QPA_PLATFORM", "xcb");
    environment.insert("QT_SCALE_FACTOR", "1");
    environment.insert("DISPLAY", display_);
    environment.insert("MORV_HOME", QString::fromStdString(home.string()));
    environment.insert("LSAN_OPTIONS", "suppressions=" MORV_LSAN_SUPPRESSIONS);
    for (const auto& [name, value] : hooks) environment.insert(name, value);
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

  // The window as it is on screen now.
  QImage look() {
    const QString file = QString::fromStdString((folder_.path / "look.png").string());
    QProcess grab;
    grab.setProcessEnvironment(withDisplay());
    grab.start("import", {"-window", window_, file});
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
QRect startIn(const QImage& picture) { return colourBox(picture, cardColumn, startGreen); }
// The bar's red "Disconnect" label, right of the tab switch.
QRect disconnectIn(const QImage& picture) { return colourBox(picture, QRect(800, 0, windowWidth - 800, barHeight), stopRed); }

// STOP is a red block 80 high held just under the bar, at the column's insets.
void expectStopHeld(const QImage& picture) {
  const QRect stop = stopIn(picture);
  EXPECT_FALSE(stop.isEmpty());
  EXPECT_EQ(stop.top(), barHeight + 16);
  EXPECT_GE(stop.height(), 78);
  EXPECT_EQ(stop.left(), 16);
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

  Folder folder_;
  fs::path home_ = folder_.path / "Morv";
  Desktop desktop_;
};

TEST_F(LaserTabRun, DirectLinkStopInReachDisconnectAtOnceAndADroppedBurnInView) {
  auto grbl = testkit::FakeGrbl::OnTcp();
  put(home_ / "settings.json", Json{{"connect.mode", "direct"},
                                    {"laser.host", "127.0.0.1"},
                                    {"laser.port", std::to_string(grbl->TcpPort())}}
                                   .dump());
  ASSERT_TRUE(desktop_.launch(home_, {{"MORV_TAB", "laser"}, {"MORV_SEND", "1"}}));

  // The connect view with the typed address: "Connect" is the lowest text in the accent colour.
  QImage picture = desktop_.lookUntil([](const QImage& p) { return !colourBox(p, cardColumn.adjusted(0, 0, 700, 0), accent).isEmpty(); });
  const QRect accentText = colourBox(picture, QRect(283, 560, 700, 240), accent);
  ASSERT_FALSE(accentText.isEmpty());
  desktop_.click(QPoint(accentText.left() + 10, accentText.bottom() - 6));

  // Connected: STOP in the column, and at once the red "Disconnect" in the bar, at its right end.
  picture = desktop_.lookUntil([](const QImage& p) { return !stopIn(p).isEmpty() && !startIn(p).isEmpty(); });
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
  desktop_.wheel(QPoint(200, 500), 15);
  picture = desktop_.lookUntil([](const QImage& p) { return startIn(p).isEmpty(); }, 3s);
  Desktop::keep(picture, "run-direct-running-scrolled");
  expectStopHeld(picture);

  // STOP where it stands: held, then reset.
  desktop_.click(stopIn(picture).center());
  EXPECT_TRUE(grbl->WaitUntil([&] { return grbl->RealtimeCount('\x18') >= 1; }, 10s));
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

}  // namespace
