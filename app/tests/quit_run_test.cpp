// Quitting the built program as a person does, keys only, on an X server of
// its own: a burn on this computer's bridge (the real morv-bridge over the
// fake GRBL on a pseudo-terminal) and a save that keeps failing. Each
// question comes once; Cancel at either keeps the window, the burn and the
// bridge; the last quit ends the program and the bridge with it.
#include <gtest/gtest.h>

#include <QImage>
#include <QProcess>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "app/base/json.hpp"
#include "fixtures.hpp"
#include "testing.hpp"
#include "whole_app.hpp"
#include "testkit/fake_grbl.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using app_testing::colourBox;
using app_testing::Folder;
using app_testing::put;

constexpr QRgb stopRed = 0xFF3B30;
constexpr QRgb startGreen = 0x34C759;
constexpr QRgb alertGround = 0xF2F2F7;
const QRect cardColumn(0, 52, 600, 748);
const QRect wholeWindow(0, 0, 1280, 800);
const QRect saveCard(150, 690, 600, 110);
// The bar's tab switch, in the pinned faces.
const QPoint designTab(589, 25);
const QPoint laserTab(690, 25);
const QPoint emptyCanvas(700, 250);

// A zigzag of 120 points, burned as a line: about as many lines.
std::string zigzagDesign() {
  std::string points;
  for (int i = 0; i < 120; ++i) points += (i ? "," : "") + QString("[%1, %2]").arg(i).arg(i % 2 * 10).toStdString();
  return R"({"bedWidth": 400, "bedHeight": 300, "maxPower": 1000,
  "layers": [{"id": "L", "name": "Cut", "colorHex": "#E5383B", "mode": "line", "speed": 300, "power": 100,
              "passes": 1, "visible": true, "output": true}],
  "shapes": [{"id": "A", "name": "Zigzag", "layerID": "L", "localSize": [119, 10],
              "placement": {"x": 40, "y": 40, "width": 119, "height": 10},
              "content": {"vector": {"_0": [{"points": [)" +
         points + "], \"closed\": false}]}}}]}";
}

// "Start burn": the tallest band of rows mostly green (the ready card's
// green border makes only thin ones).
QRect startIn(const QImage& picture) {
  QRect best, band;
  for (int y = cardColumn.top(); y <= std::min(cardColumn.bottom(), picture.height() - 1); ++y) {
    int filled = 0;
    for (int x = cardColumn.left(); x <= cardColumn.right(); ++x) filled += (picture.pixel(x, y) & 0xFFFFFF) == startGreen;
    if (filled > 300) {
      band |= colourBox(picture, QRect(cardColumn.left(), y, cardColumn.width(), 1), startGreen);
      if (band.height() > best.height()) best = band;
    } else {
      band = QRect();
    }
  }
  return best.height() >= 20 ? best : QRect();
}

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    QTest::qWait(200);
  }
  return true;
}

// A question dims the page, STOP with it; its panel keeps the alert's own ground.
bool asking(const QImage& picture) { return colourBox(picture, cardColumn, stopRed).isEmpty(); }
QRect questionIn(const QImage& picture) { return asking(picture) ? colourBox(picture, wholeWindow, alertGround) : QRect(); }

class QuitRun : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.ready()) << server_.problem();
    fs::create_directories(home_);
    put(home_ / "current.morv", zigzagDesign());
    put(home_ / "settings.json", Json{{"usb.on", true}, {"usb.port", grbl_->PortName()}, {"usb.share", false}}.dump());
  }
  void TearDown() override {
    const std::string ending = app_testing::endProgram(program_);
    EXPECT_TRUE(ending.empty()) << ending;
  }

  void launch() {
    QProcessEnvironment environment = server_.on(app_testing::wholeAppEnvironment(
        home_, {{"MORV_TAB", "laser"},
                {"MORV_SEND", "1"},
                {"MORV_CONNECT", QString("127.0.0.1:%1").arg(bridgePort_.port)}}));
    environment.remove("MORV_BRIDGE");
    program_.setProcessEnvironment(environment);
    program_.setProcessChannelMode(QProcess::MergedChannels);
    program_.start(MORV_PROGRAM, {});
    window_ = app_testing::waitForWindow(display(), "^Morv$", 60s, &program_);
    ASSERT_FALSE(window_.isEmpty()) << program_.readAll().toStdString();
    app_testing::xdotool(display(), {"windowmove", window_, "0", "0"});
  }
  QProcessEnvironment display() const { return server_.on(QProcessEnvironment::systemEnvironment()); }
  void click(QPoint at) {
    app_testing::xdotool(display(), {"mousemove", "--window", window_, QString::number(at.x()),
                                     QString::number(at.y()), "click", "1"});
  }
  void key(const QString& name) { app_testing::xdotool(display(), {"key", name}); }
  QImage look() {
    const QString file = QString::fromStdString((folder_.path / "look.png").string());
    return app_testing::windowPicture(display(), window_, file);
  }
  QImage lookUntil(const std::function<bool(const QImage&)>& seen, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    QImage picture = look();
    while (!seen(picture) && std::chrono::steady_clock::now() < until) {
      QTest::qWait(300);
      picture = look();
    }
    return picture;
  }
  static void keep(const QImage& picture, const char* name) {
    fs::create_directories(MORV_GALLERY_DIR);
    EXPECT_TRUE(picture.save(QString(MORV_GALLERY_DIR "/") + name + ".png")) << name;
  }
  std::string bridgeLog() const { return app_testing::slurp(home_ / "bridge" / "bridge.log"); }
  int bridges() const { return app_testing::processesNaming(home_ / "bridge" / "config.json"); }

  // Ctrl+Q: the question that comes, its panel, kept as `name`.
  QRect quitAsks(const char* name) {
    key("ctrl+q");
    const QImage picture = lookUntil([](const QImage& p) { return !questionIn(p).isEmpty(); }, 20s);
    keep(picture, name);
    return questionIn(picture);
  }
  // The question `asked` answered with `keys`; the next one that comes
  // within a while, kept as `name`, or none.
  QRect answerThenNext(const QRect& asked, const QStringList& keys, const char* name) {
    for (const QString& k : keys) key(k);
    QImage picture = lookUntil([&](const QImage& p) { return questionIn(p) != asked; }, 10s);
    if (questionIn(picture).isEmpty())
      picture = lookUntil([](const QImage& p) { return !questionIn(p).isEmpty(); }, 6s);
    keep(picture, name);
    return questionIn(picture);
  }
  // Everything as it was: the window, the burn going on, one bridge.
  void expectAllKept(const char* when) {
    const std::size_t sent = grbl_->Lines().size();
    EXPECT_TRUE(grbl_->WaitUntil([&] { return grbl_->Lines().size() > sent; }, 10s)) << when << ": the burn stopped";
    EXPECT_EQ(program_.state(), QProcess::Running) << when;
    EXPECT_EQ(bridges(), 1) << when;
    EXPECT_EQ(bridgeLog().find("stopped:"), std::string::npos) << when;
  }

  std::unique_ptr<testkit::FakeGrbl> grbl_ = [] {
    testkit::FakeGrblOptions slow;
    slow.lineTime = 1s;  // the burn outlasts every question
    return testkit::FakeGrbl::OnPty(slow);
  }();
  Folder folder_;
  fs::path home_ = folder_.path / "Morv";
  app_testing::LocalBridgePort bridgePort_;
  app_testing::XServer server_;
  QProcess program_;
  QString window_;
};

TEST_F(QuitRun, EachQuestionComesOnceCancelKeepsTheBurnAndTheLastQuitEnds) {
  ASSERT_NO_FATAL_FAILURE(launch());
  QImage picture = lookUntil([](const QImage& p) { return !startIn(p).isEmpty(); }, 60s);
  keep(picture, "quit-run-ready");
  ASSERT_FALSE(startIn(picture).isEmpty()) << "no Start burn\n" << bridgeLog() << program_.readAll().toStdString();
  click(startIn(picture).center());
  // "Run this job on the bridge?": Return, its default, starts it.
  keep(lookUntil([](const QImage& p) { return !questionIn(p).isEmpty(); }, 10s), "quit-run-start-question");
  key("Return");
  const bool burning = grbl_->WaitUntil([&] { return grbl_->Lines().size() > 2; }, 20s);
  keep(look(), "quit-run-burning");
  ASSERT_TRUE(burning) << bridgeLog();

  // The design file made a folder: the next save fails and says so on the Design tab.
  fs::remove(home_ / "current.morv");
  fs::create_directory(home_ / "current.morv");
  click(designTab);
  QTest::qWait(1000);
  click(emptyCanvas);
  key("ctrl+a");
  key("ctrl+d");
  picture = lookUntil([](const QImage& p) { return app_testing::holds(p, saveCard, stopRed); }, 20s);
  keep(picture, "quit-run-save-failed");
  ASSERT_TRUE(app_testing::holds(picture, saveCard, stopRed)) << "no failed save told";
  click(laserTab);
  QTest::qWait(1000);

  // Cancel (Esc) at the save's question: no other question, everything kept.
  const QRect saveQuestion = quitAsks("quit-run-save-question");
  ASSERT_FALSE(saveQuestion.isEmpty()) << "Ctrl+Q asked nothing";
  EXPECT_TRUE(answerThenNext(saveQuestion, {"Escape"}, "quit-run-cancelled-at-save").isEmpty()) << "asked again after Cancel";
  expectAllKept("cancelled at the save");

  // Past it with Tab to "Quit Without Saving" and Return; Cancel (Esc) at the burn's.
  ASSERT_EQ(quitAsks("quit-run-save-question-again"), saveQuestion);
  const QRect burnQuestion = answerThenNext(saveQuestion, {"Tab", "Tab", "Return"}, "quit-run-burn-question");
  ASSERT_FALSE(burnQuestion.isEmpty()) << "no question about the burn";
  EXPECT_NE(burnQuestion, saveQuestion);
  EXPECT_TRUE(answerThenNext(burnQuestion, {"Escape"}, "quit-run-cancelled-at-burn").isEmpty()) << "asked again after Cancel";
  expectAllKept("cancelled at the burn");

  // Both allowed: nothing more is asked and the program ends, its bridge with it.
  ASSERT_EQ(quitAsks("quit-run-save-question-last"), saveQuestion);
  ASSERT_EQ(answerThenNext(saveQuestion, {"Tab", "Tab", "Return"}, "quit-run-burn-question-last"), burnQuestion);
  key("Return");
  ASSERT_TRUE(program_.waitForFinished(30000)) << "the program stayed after both questions were allowed";
  EXPECT_EQ(program_.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(program_.exitCode(), 0);
  const std::string told = program_.readAll().toStdString();
  EXPECT_NE(told.find("Is a directory"), std::string::npos) << told;
  EXPECT_TRUE(waitFor([&] { return bridges() == 0; }, 20s)) << "the bridge outlived the program";
  EXPECT_NE(bridgeLog().find("stopped: the bridge shut down"), std::string::npos) << bridgeLog();
}

}  // namespace
