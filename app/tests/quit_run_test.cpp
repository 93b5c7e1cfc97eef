// Leaving the built program, on an X server of its own. Quitting as a person
// does, keys only: a burn on this computer's bridge (the real morv-bridge
// over the fake GRBL on a pseudo-terminal) and a save that keeps failing.
// Each question comes once; Cancel at either keeps the window, the burn and
// the bridge; the last quit ends the program and the bridge with it. And a
// kill during Save As, then the next run.
#include <gtest/gtest.h>
#include <signal.h>

#include <QImage>
#include <QProcess>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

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
using app_testing::waitFor;

using app_testing::cardColumn;
using app_testing::startGreen;
using app_testing::stopRed;
constexpr QRgb alertGround = app_testing::sheetGround;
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

// "Start burn", green in the card column.
QRect startIn(const QImage& picture) { return app_testing::filledBand(picture, cardColumn, startGreen); }

// A question dims the page, STOP with it; its panel keeps the alert's own ground.
bool asking(const QImage& picture) { return colourBox(picture, cardColumn, stopRed).isEmpty(); }
QRect questionIn(const QImage& picture) { return asking(picture) ? colourBox(picture, wholeWindow, alertGround) : QRect(); }

// The program on an X server of its own over the data folder, driven by
// keys and clicks as a person gives them.
class ProgramRun : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.ready()) << server_.problem();
    fs::create_directories(home_);
  }
  void TearDown() override {
    const std::string ending = app_testing::endProgram(program_);
    EXPECT_TRUE(ending.empty()) << ending;
  }

  void launch(const std::map<QString, QString>& hooks) {
    QProcessEnvironment environment = server_.on(app_testing::wholeAppEnvironment(home_, hooks));
    environment.remove("MORV_BRIDGE");
    program_.setProcessEnvironment(environment);
    program_.setProcessChannelMode(QProcess::MergedChannels);
    program_.start(MORV_PROGRAM, {});
    window_ = app_testing::waitForWindow(display(), "^Morv$", 90s, &program_);
    ASSERT_FALSE(window_.isEmpty()) << program_.readAll().toStdString();
    app_testing::xdotool(display(), {"windowmove", window_, "0", "0"});
  }
  QProcessEnvironment display() const { return server_.on(QProcessEnvironment::systemEnvironment()); }
  void click(QPoint at) {
    app_testing::xdotool(display(), {"mousemove", "--window", window_, QString::number(at.x()),
                                     QString::number(at.y()), "click", "1"});
  }
  void key(const QString& name) { app_testing::xdotool(display(), {"key", name}); }
  void type(const QString& text) { app_testing::xdotool(display(), {"type", "--delay", "20", text}, 60000); }
  QImage look(const QString& window = {}) {
    const QString file = QString::fromStdString((folder_.path / "look.png").string());
    return app_testing::windowPicture(display(), window.isEmpty() ? window_ : window, file);
  }
  QImage lookUntil(const std::function<bool(const QImage&)>& seen, std::chrono::milliseconds limit) {
    return app_testing::lookUntil([this] { return look(); }, seen, limit);
  }
  static void keep(const QImage& picture, const char* name) { app_testing::keepPicture(picture, name); }

  Folder folder_;
  fs::path home_ = folder_.path / "Morv";
  app_testing::XServer server_;
  QProcess program_;
  QString window_;
};

class QuitRun : public ProgramRun {
 protected:
  void SetUp() override {
    ProgramRun::SetUp();
    put(home_ / "current.morv", zigzagDesign());
    put(home_ / "settings.json", Json{{"usb.on", true}, {"usb.port", grbl_->PortName()}, {"usb.share", false}}.dump());
  }
  void launch() {
    ProgramRun::launch({{"MORV_TAB", "laser"},
                        {"MORV_SEND", "1"},
                        {"MORV_CONNECT", QString("127.0.0.1:%1").arg(bridgePort_.port)}});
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
  app_testing::LocalBridgePort bridgePort_;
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


// A drawing of `paths` ten-segment zigzags in one shape: a design file of
// megabytes, whose Save As writes long enough to be killed part way.
std::string largeDesign(int paths) {
  std::string lines;
  for (int i = 0; i < paths; ++i) {
    lines += i ? ",{\"points\":[" : "{\"points\":[";
    for (int j = 0; j < 11; ++j) {
      lines += (j ? ",[" : "[") + std::to_string(i % 1000 * 0.31 + j * 0.025) + "," +
               std::to_string(i / 1000 * 0.47 + j % 2 * 0.15) + "]";
    }
    lines += "],\"closed\":false}";
  }
  return R"({"bedWidth": 400, "bedHeight": 400, "maxPower": 1000,
  "layers": [{"id": "L", "name": "Cut", "colorHex": "#E5383B", "mode": "line", "speed": 300, "power": 100,
              "passes": 1, "visible": true, "output": true}],
  "shapes": [{"id": "A", "name": "Drawing", "layerID": "L", "localSize": [310, 235],
              "placement": {"x": 10, "y": 10, "width": 310, "height": 235},
              "content": {"vector": {"_0": [)" +
         lines + "]}}}]}";
}

class KilledSaveRun : public ProgramRun {
 protected:
  // ⋯, then its entry `entry` (window coordinates), then the file's path
  // typed into the file panel.
  void chooseFile(QPoint entry, const fs::path& file) {
    click(moreMenu);
    QTest::qWait(1000);
    click(entry);
    QTest::qWait(2500);  // the file panel, its name field taking the keys
    key("ctrl+a");
    type(QString::fromStdString(file.string()));
    key("Return");
  }
  const QPoint moreMenu{1250, 26};
  const QPoint openEntry{1260, 188};
  const QPoint saveAsEntry{1260, 211};
};

// The program killed (SIGKILL) while Save As writes over an earlier file: the
// earlier file stays whole, the write's temporary is left; the next run
// opening that design removes the temporary and nothing else.
TEST_F(KilledSaveRun, AKillDuringSaveAsKeepsTheEarlierFileAndTheNextOpenTakesOnlyItsLeftover) {
  const fs::path designs = folder_.path / "designs";
  fs::create_directories(designs);
  const fs::path file = designs / "big.morv";
  const std::string earlier = zigzagDesign();
  put(file, earlier);
  const std::vector<std::string> others = {"big.morv.tmp-20241231", ".other.morv.morv-save-abcd1234", "notes.txt"};
  for (const std::string& other : others) put(designs / other, "keep");
  put(home_ / "current.morv", largeDesign(60'000));
  const auto leftovers = [&] {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(designs))
      if (entry.path().filename().string().starts_with(".big.morv.morv-save-")) found.push_back(entry.path());
    return found;
  };

  ASSERT_NO_FATAL_FAILURE(launch({}));
  QTest::qWait(3000);
  keep(look(), "killed-save-opened");
  chooseFile(saveAsEntry, file);
  QTest::qWait(1500);
  keep(look("root"), "killed-save-replace-question");
  // The panel asks before it replaces the file: Yes.
  key("alt+y");
  // Killed as soon as the write's temporary shows.
  bool killed = false;
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (!killed && std::chrono::steady_clock::now() < until && program_.state() == QProcess::Running) {
    if (!leftovers().empty()) {
      ::kill(pid_t(program_.processId()), SIGKILL);
      killed = true;
    }
  }
  ASSERT_TRUE(killed) << "no temporary showed:\n" << program_.readAll().toStdString();
  ASSERT_TRUE(program_.waitForFinished(10000));
  ASSERT_EQ(leftovers().size(), 1u) << "the write ended before the kill";
  EXPECT_EQ(app_testing::slurp(file), earlier) << "the earlier file is not whole";

  // The next run opens the design: its leftover goes, nothing else does.
  ASSERT_NO_FATAL_FAILURE(launch({}));
  QTest::qWait(3000);
  chooseFile(openEntry, file);
  EXPECT_TRUE(waitFor([&] { return leftovers().empty(); }, 60s)) << "the leftover stayed";
  QTest::qWait(5000);
  keep(look(), "killed-save-opened-again");
  EXPECT_EQ(app_testing::slurp(file), earlier);
  for (const std::string& other : others) EXPECT_TRUE(fs::exists(designs / other)) << other;
}

}  // namespace
