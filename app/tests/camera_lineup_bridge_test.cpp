// The line-up sheet against the real morv-bridge, on a port of its own, for
// a laser on "USB" (the fake GRBL's pseudo-terminal) and a bridge whose
// camera is switched off: the bridge's own sentence ends the line-up before
// the head moves, and the check burn streams to the laser and is waited for.
// Then against the bridge rig, whose fake camera sends pictures and whose
// laser goes where it is jogged: STOP during the dot burn, and the check's
// verdict in view.
#include <gtest/gtest.h>

#include <QLabel>
#include <QProcess>
#include <QScrollArea>
#include <QScrollBar>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <cctype>
#include <csignal>

#include "app/design/camera/camera_calibration_sheet.hpp"
#include "app/laser/bridge/bridge_controller.hpp"
#include "app/laser/screens/bridge_view.hpp"
#include "app/state/pending_job.hpp"
#include "camera_fixtures.hpp"
#include "grbl/words.hpp"
#include "rig_bridge.hpp"
#include "testkit/fake_grbl.hpp"
#include "widget_testing.hpp"

using namespace std::chrono_literals;
using app_testing::deleting::spinUntil;

namespace {

// Connects until the bridge reports its laser idle.
bool connectUntilIdle(AppState& state, int port) {
  // Every pass makes a whole new connection and waits for its answer, so a bridge that isn't
  // listening yet, or hasn't read its laser's settings, is simply tried again until the 20 s are
  // up.
  return spinUntil([&] {
    bool done = false;
    bool ok = false;
    state.laser().useBridge("127.0.0.1", port, [&](std::optional<BridgeError> failure) {
      ok = !failure;
      done = true;
    });
    spinUntil([&] { return done; });
    // An answered connection isn't enough: the status must also show an idle machine with a bed
    // size, or the first command could still be refused.
    const BridgeController* inUse = state.laser().bridge();
    return ok && inUse && app_testing::takesCommands(inUse->status());
  }, 20s);
}

// Needs a bridge in use, since it dereferences the laser's bridge: connect first. The sheet is
// looked up as a child of the window, so null means none was put up. The shorter waits are set
// before any step starts; a caller that wants others sets them after this returns.
CameraCalibrationSheet* openSheet(app_testing::TestWindow& screen, AppState& state) {
  camera_alignment::showCameraCalibration(&screen.window, state, *state.laser().bridge());
  auto* sheet = screen.window.findChild<CameraCalibrationSheet*>();
  if (sheet) {
    sheet->timing.jobPoll = 20ms;
    sheet->timing.moves = {1ms, 20ms, 20ms};
  }
  return sheet;
}

// Runs the bridge program as a process of its own, wired to a fake GRBL on a pseudo-terminal.
// SetUp starts only that process; the application state is still null until start() gives the
// engine its script, so a test calls start(), connect() and open() in that order.
class LineUpOnTheRealBridge : public app_testing::CameraRig {
 protected:
  void SetUp() override {
    grbl = testkit::FakeGrbl::OnPty();
    port = app_testing::freePort();
    // The port written here is the one connect() goes to, and the serial port is the fake laser's
    // own terminal. With the camera device "off" the bridge has no picture to give, which the
    // first test depends on.
    const Json config{{"serialPort", grbl->PortName()}, {"baud", 115200},
                      {"httpAddr", "127.0.0.1:" + std::to_string(port)}, {"rawAddr", ""}, {"name", "Bench"},
                      {"setupDone", true}, {"cameraDevice", "off"}};
    // The file has to be there before the process starts, as its path is handed over on the
    // command line.
    app_testing::put(folder.path / "config.json", config.dump());
    process.setWorkingDirectory(QString::fromStdString(folder.path.string()));
    // The bridge's error output goes into the test's own, so its reasons can be read beside a
    // failure.
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(MORV_BRIDGE_PROGRAM, {"-config", QString::fromStdString((folder.path / "config.json").string())});
    ASSERT_TRUE(process.waitForStarted(5000));
  }
  void TearDown() override {
    // A test that failed before start() has no state to disconnect. Otherwise the application lets
    // go first, while the bridge is still there.
    if (state) state->laser().disconnectBridge();
    process.terminate();
    // The bridge gets 8 s to end by itself and is killed if it hasn't. The second wait collects
    // the killed process, so the QProcess isn't destroyed while its program still runs; after a
    // normal end it returns at once.
    if (!process.waitForFinished(8000)) process.kill();
    process.waitForFinished(2000);
  }
  void connect() { ASSERT_TRUE(connectUntilIdle(*state, port)) << "the bridge never reported an idle laser with its settings read"; }
  CameraCalibrationSheet* open() { return openSheet(screen, *state); }

  // Declared before the process and so destroyed after it: the terminal outlives the bridge that
  // holds it open.
  std::unique_ptr<testkit::FakeGrbl> grbl;
  int port = 0;
  QProcess process;
  // Members of this class go before those of CameraRig, so the window and any sheet in it are
  // destroyed while the application state they refer to still exists.
  app_testing::TestWindow screen{1000, 800};
};

}  // namespace

TEST_F(LineUpOnTheRealBridge, TheBridgesCameraSentenceEndsTheLineUpBeforeTheHeadMoves) {
  // The engine's answer for the grid is scripted, so the line-up gets as far as asking the
  // bridge's camera.
  start({{"cameraGrid", {{"ok", {{"columns", 2}, {"rows", 2}, {"points", Json::array()}}}}}});
  connect();
  CameraCalibrationSheet* sheet = open();
  ASSERT_TRUE(sheet);
  // A laser that takes commands isn't yet one the sheet counts as free; calibrating waits for the
  // sheet's own view of it.
  ASSERT_TRUE(spinUntil([&] { return sheet->laserFree(); }, 5s));
  sheet->calibrate(false);
  ASSERT_TRUE(spinUntil([&] { return sheet->stage() == CameraCalibrationSheet::Stage::failed; }, 20s));
  EXPECT_FALSE(sheet->problem().isEmpty());
  EXPECT_NE(sheet->problem().indexOf("camera"), -1) << sheet->problem().toStdString();
  // rfind with position 0 gives 0 only for a line that begins with "$J=", so this fails on any jog
  // the laser received and lets the settings queries pass.
  for (const std::string& line : grbl->Lines()) EXPECT_NE(line.rfind("$J=", 0), 0u) << line;
  sheet->close();
}

TEST_F(LineUpOnTheRealBridge, ACheckBurnStreamsToTheLaserAndIsWaitedFor) {
  // The marks' G-code as the fake engine's "job" hands it on; the bridge
  // sends it without blanks.
  const Json job = {{"name", "Camera check"}, {"lines", {"G21", "G90", "G0 X10 Y10", "M4 S250", "G1 X10.2 F1500", "M5"}},
                    {"bounds", nullptr}, {"outline", nullptr}, {"usesConstantPower", false},
                    {"startsAtLaserPosition", false}};
  // The lines that reach the laser come from the "job" answer, not from the text handed to burn()
  // below: "G1 X10.2 F1500" stands only here.
  start({{"cameraCheckJob", {{"ok", {{"text", "G21\nG90\n"}, {"estimatedSeconds", 2}, {"points", Json::array()}}}}},
         {"job", {{"ok", job}}}});
  connect();
  CameraCalibrationSheet* sheet = open();
  ASSERT_TRUE(sheet);
  // Past the focus and pictures, which this camera can't give: the burn and
  // its wait on their own.
  bool finished = false;
  // Both callbacks set finished; only the failing one fills this, so an empty value after the wait
  // means the burn went through.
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
  // The blanks are gone by the time the line arrives, so "G1 X10.2 F1500" is looked for as
  // "G1X10.2F1500". On a failure the joined lines show what the laser did get.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "G1X10.2F1500"), lines.end()) << seenLines;
  sheet->close();
}

namespace {

// A dot job long enough to be stopped half way: each line takes the rig's
// laser 20 ms.
Json dotJob(int lines) {
  // The count sets how long the job runs: 3 lines take about 60 ms, 600 about 12 s and 3000 about
  // a minute.
  Json job = {{"name", "Camera calibration"}, {"lines", Json::array()}, {"bounds", nullptr}, {"outline", nullptr},
              {"usesConstantPower", false}, {"startsAtLaserPosition", false}};
  for (int i = 0; i < lines; ++i) job["lines"].push_back("G1 X" + std::to_string(10 + i % 50) + " Y10 S250 F1500");
  return job;
}

// The connection is made in begin() and not in SetUp, because each test has its own engine script
// and that must be in place before the state is loaded.
class LineUpOnTheRig : public app_testing::CameraRig {
 protected:
  void begin(const Json& script) {
    ASSERT_TRUE(rig.started());
    start(script);
    ASSERT_TRUE(connectUntilIdle(*state, rig.port())) << "the rig never reported an idle laser";
  }

  // The folder belongs to the base class and so exists before this is built. The name "Bench" is
  // also the one a calibration must be saved under to belong to this laser.
  app_testing::RigBridge rig{folder.path / "rig", "Bench", {{"MORV_RIG_LINE_MS", "20"}}};
  app_testing::TestWindow screen{1000, 800};
};

}  // namespace

TEST_F(LineUpOnTheRig, StopDuringTheDotBurnStopsTheJobAndTheSheetSaysSo) {
  // The three answers follow the line-up's path: the grid, the dots' G-code, then the job made
  // from it. At 600 lines there are some 12 s in which to press STOP.
  begin({{"cameraGrid", {{"ok", {{"columns", 2}, {"rows", 2}, {"points", Json::array()}}}}},
         {"cameraDotsJob", {{"ok", {{"text", "G1 X10 Y10\n"}, {"estimatedSeconds", 20}}}}},
         {"job", {{"ok", dotJob(600)}}}});
  CameraCalibrationSheet* sheet = openSheet(screen, *state);
  ASSERT_TRUE(sheet);
  ASSERT_TRUE(spinUntil([&] { return sheet->laserFree(); }, 5s));
  sheet->confirmBurn();
  widgets::TapControl* burn = nullptr;
  // The condition also fetches the button: the alert comes up some turns of the event loop after
  // confirmBurn(), so it is looked for again until it is there.
  ASSERT_TRUE(spinUntil([&] { return (burn = app_testing::alertButton(screen.window, "confirm")) != nullptr; }));
  QTest::mouseClick(burn, Qt::LeftButton);
  // The head parks at both back corners of the rig's 400 × 300 laser first.
  ASSERT_TRUE(spinUntil([&] {
    // Waits for at least one finished line, so that the stop falls inside the job. "0 / 600 lines"
    // is turned down, while "10 / 600 lines" passes because its first characters are "10".
    auto* lines = sheet->findChild<QLabel*>("lineUpLinesDone");
    return lines && lines->isVisible() && !lines->text().startsWith("0 /") &&
           lines->text().endsWith(" / 600 lines");
  }, 30s)) << sheet->message().toStdString() << " " << sheet->problem().toStdString();
  // STOP has to be wholly visible without the user scrolling, so this is checked before the click,
  // which would reach the widget either way.
  ASSERT_TRUE(spinUntil([&] { return app_testing::inSheetView(sheet, "bridgeStop"); }));
  app_testing::saveShot(screen.window, "rig-lineup-burning");
  QTest::mouseClick(sheet->findChild<QWidget*>("bridgeStop"), Qt::LeftButton);
  ASSERT_TRUE(spinUntil([&] { return sheet->stage() == CameraCalibrationSheet::Stage::failed; }, 20s));
  // The bridge says where it stopped.
  EXPECT_TRUE(sheet->problem().startsWith("The dots didn't finish burning: stopped — stop pressed at line "))
      << sheet->problem().toStdString();
  // A stop is not a cancel: the sheet stays open to say what happened, where Cancel would close
  // it.
  EXPECT_FALSE(sheet->cancelled());
  EXPECT_TRUE(sheet->shown());
  const BridgeController* inUse = state->laser().bridge();
  ASSERT_TRUE(inUse && inUse->status() && inUse->status()->machine.job);
  EXPECT_EQ(inUse->status()->machine.job->state, BridgeJobState::stopped);
  EXPECT_LT(inUse->status()->machine.job->done, 600);
  const auto lines = rig.laserLines();
  // Both corners lie half a millimetre inside the 400 × 300 bed: X is 0.5 or 400 - 0.5 = 399.5,
  // and Y is 300 - 0.5 = 299.5.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "$J=G90G21X0.5Y299.5F3000"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "$J=G90G21X399.5Y299.5F3000"), lines.end());
  app_testing::settle();
  ASSERT_TRUE(spinUntil([&] { return app_testing::inSheetView(sheet, "lineUpProblem"); }));
  app_testing::saveShot(screen.window, "rig-lineup-stopped");
  sheet->close();
}

TEST_F(LineUpOnTheRig, TheChecksConfirmationAndVerdictShowWhole) {
  // The worst figure agrees with the offsets: 1.2 and -0.5 give √(1.44 + 0.25) = 1.3 mm. The
  // verdict's sentence is checked against it at the end.
  begin({{"cameraCheckJob", {{"ok", {{"text", "G1 X10 Y10\n"}, {"estimatedSeconds", 2}, {"points", Json::array()}}}}},
         {"job", {{"ok", dotJob(3)}}},
         {"checkCamera", {{"ok", {{"offsets", {{1.2, -0.5}, {0.1, 0.1}}}, {"worstMM", 1.3}}}}}});
  // Saved under the rig's name and before the sheet opens, so the sheet finds a line-up to check
  // and offers the check burn.
  CameraCalibrations::save(state->prefs(), app_testing::cameraModel(100), "Bench");
  // The low window leaves no room for the verdict below the rest of the sheet, so the sheet must
  // scroll to show it; the scroll bar's value above 0 proves it did.
  screen.window.resize(1000, 420);
  CameraCalibrationSheet* sheet = openSheet(screen, *state);
  ASSERT_TRUE(sheet);
  ASSERT_TRUE(spinUntil([&] { return sheet->laserFree() && sheet->findChild<QWidget*>("checkBurn"); }, 5s));
  sheet->confirmCheck();
  widgets::TapControl* burn = nullptr;
  ASSERT_TRUE(spinUntil([&] { return (burn = app_testing::alertButton(screen.window, "confirm")) != nullptr; }));
  // The button must be at least as wide as its label in the kit's font, or the words would be cut
  // short.
  EXPECT_GE(burn->width(), QFontMetricsF(widgets::kitFont(17)).horizontalAdvance("Burn the check marks"));
  app_testing::saveShot(screen.window, "rig-check-confirm");
  QTest::mouseClick(burn, Qt::LeftButton);
  ASSERT_TRUE(spinUntil([&] { return sheet->checkResult().has_value(); }, 40s)) << sheet->message().toStdString();
  ASSERT_TRUE(spinUntil([&] { return app_testing::inSheetView(sheet, "checkVerdict"); }));
  // The verdict is looked for again once the layout has settled, since a late layout pass could
  // push it out of view after the first sighting.
  app_testing::settle();
  EXPECT_TRUE(app_testing::inSheetView(sheet, "checkVerdict"));
  EXPECT_GT(sheet->findChild<QScrollArea*>("sheetScroller")->verticalScrollBar()->value(), 0);
  EXPECT_EQ(sheet->checkResult()->verdict().sentence.rfind("Out by 1.3 mm.", 0), 0u);
  app_testing::saveShot(screen.window, "rig-check-verdict");
  sheet->close();
}

namespace {

// Whether a line the laser received would burn: an S word above 0.
bool burns(const std::string& line) {
  // Only an S word with a value above 0 counts, so "S0" and a bare "S" don't. The parking jogs,
  // such as "$J=G90G21X0.5Y299.5F3000", have no S word and pass.
  for (const grbl::Word& word : grbl::WordsOf(line))
    if (word.letter == 'S' && word.value && *word.value > 0) return true;
  return false;
}

struct CancelCase {
  const char* step;  // how the working message begins when the user leaves
  bool escape;       // Esc, else the header's Cancel
};

// The rig's fixture already derives from testing::Test, so only the parameter interface is added,
// not TestWithParam, which would bring in a second Test base.
class CancelBeforeTheBurn : public LineUpOnTheRig, public testing::WithParamInterface<CancelCase> {};

}  // namespace

TEST_P(CancelBeforeTheBurn, ClosesTheSheetAtOnceAndNothingBurns) {
  const CancelCase& when = GetParam();
  begin({{"cameraGrid", {{"ok", {{"columns", 2}, {"rows", 2}, {"points", Json::array()}}}}},
         {"cameraDotsJob", {{"ok", {{"text", "G1 X10 Y10\n"}, {"estimatedSeconds", 20}}}}},
         {"job", {{"ok", dotJob(60)}}}});
  CameraCalibrationSheet* opened = openSheet(screen, *state);
  ASSERT_TRUE(opened);
  // Closing may delete the sheet, and the pointer then turns null instead of dangling. The
  // deferred click and the wait for the sheet to go both test it first.
  QPointer<CameraCalibrationSheet> sheet(opened);
  // Long enough waits that each step is still under way when the user leaves.
  sheet->timing.moves.settle = 3000ms;
  ASSERT_TRUE(spinUntil([&] { return sheet->laserFree(); }, 5s));
  // The user leaves as soon as the step shows, as a person would.
  bool left = false;
  // Connected before confirmBurn(), so that not even the first step is missed. With the sheet as
  // context object the connection ends when the sheet does.
  QObject::connect(sheet, &CameraCalibrationSheet::stageChanged, sheet, [&] {
    // The stage can change more than once under the same message; left makes sure the user leaves
    // only once.
    if (left || !sheet->message().startsWith(when.step)) return;
    left = true;
    // Put off to the next turn of the event loop, so the sheet isn't closed from inside its own
    // signal.
    QTimer::singleShot(0, [&] {
      if (!sheet) return;
      if (when.escape) {
        QTest::keyClick(sheet->parentWidget(), Qt::Key_Escape);
      } else {
        QTest::mouseClick(sheet->findChild<QWidget*>("sheetCancel"), Qt::LeftButton);
      }
    });
  });
  sheet->confirmBurn();
  widgets::TapControl* burn = nullptr;
  ASSERT_TRUE(spinUntil([&] { return (burn = app_testing::alertButton(screen.window, "confirm")) != nullptr; }));
  QTest::mouseClick(burn, Qt::LeftButton);
  ASSERT_TRUE(spinUntil([&] { return left; }, 30s)) << "the line-up never reached that step";
  const std::size_t seenBefore = rig.laserLines().size();
  // At once: the sheet is gone on the turn after the key or click.
  ASSERT_TRUE(spinUntil([&] { return !sheet || !sheet->shown(); }, 1s));
  // Long enough for the pictures and the burn the line-up would have gone on to.
  spinUntil([] { return false; }, 5s);
  const auto lines = rig.laserLines();
  for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_FALSE(burns(lines[i])) << "line " << i << ": " << lines[i];
  // Cancelling mustn't lose the record: the list read above for burns holds at least what was
  // there before the sheet closed.
  EXPECT_GE(lines.size(), seenBefore);
  const BridgeController* inUse = state->laser().bridge();
  ASSERT_TRUE(inUse && inUse->status());
  // Having no job at all is fine too; only one with the line-up's name would show that the burn
  // was sent.
  EXPECT_FALSE(inUse->status()->machine.job && inUse->status()->machine.job->name == "Camera calibration");
}

INSTANTIATE_TEST_SUITE_P(EachStep, CancelBeforeTheBurn,
                         testing::Values(CancelCase{"Fixing the camera's focus", false},
                                         CancelCase{"Moving the head to the back left", false},
                                         CancelCase{"Moving the head to the back right", true},
                                         CancelCase{"Taking a picture before", false},
                                         CancelCase{"Taking a picture before", true}),
                         [](const testing::TestParamInfo<CancelCase>& row) {
                           // GoogleTest takes only letters, digits and underscores in these names,
                           // so "Moving the head to the back left" becomes
                           // "Movingtheheadtothebackleft". The ending keeps the two picture cases
                           // apart, as names must be unique. The cast is needed because isalnum is
                           // undefined for negative values.
                           std::string name;
                           for (char c : std::string(row.param.step))
                             if (std::isalnum(static_cast<unsigned char>(c))) name += c;
                           return name + (row.param.escape ? "Esc" : "Cancel");
                         });

namespace {

// A bridge frozen mid-job (SIGSTOP) and woken again however the test ends.
class FrozenBridge {
 public:
  // SIGSTOP can't be caught or ignored. The process keeps its sockets, so to the application the
  // bridge is silent rather than gone, which is different from a refused connection.
  explicit FrozenBridge(qint64 pid) : pid_(pid) { frozen_ = ::kill(pid_t(pid_), SIGSTOP) == 0; }
  // A stopped process doesn't act on a request to end until it continues. This object is local to
  // the test, so the bridge wakes before the fixture's rig is torn down.
  ~FrozenBridge() {
    if (frozen_) ::kill(pid_t(pid_), SIGCONT);
  }
  bool frozen() const { return frozen_; }

 private:
  qint64 pid_;
  bool frozen_ = false;
};

}  // namespace

TEST_F(LineUpOnTheRig, StopOnAFrozenBridgeSaysTheLaserMayStillRunAndNoStateIsClaimed) {
  // About a minute of burning, so the job is still under way when the bridge is frozen.
  begin({{"job", {{"ok", dotJob(3000)}}}});
  BridgeController* inUse = state->laser().bridge();
  ASSERT_TRUE(inUse);
  auto* view = new BridgeView(*state, *inUse, &screen.window);
  view->setGeometry(screen.window.rect());
  view->show();
  const PendingJob job = PendingJob::fromText(state->engine(), "Design", "G1 X10 Y10\n");
  // Two questions in one value: the outer optional says whether the bridge has answered, the inner
  // one holds its refusal. Answered with nothing inside means the job was taken.
  std::optional<std::optional<std::string>> started;
  inUse->run("Design", job.lines, [&](std::optional<std::string> refused) { started = refused; });
  ASSERT_TRUE(spinUntil([&] { return started.has_value(); }, 20s));
  ASSERT_EQ(*started, std::nullopt);
  // The view must have shown "Running" before the freeze; otherwise the later check that it
  // withdraws that claim would prove nothing.
  ASSERT_TRUE(spinUntil([&] {
    auto* shown = view->findChild<QLabel*>("jobState");
    return shown && shown->isVisible() && shown->text() == "Running";
  }, 20s));
  FrozenBridge frozen(rig.pid());
  ASSERT_TRUE(frozen.frozen());
  QTest::mouseClick(view->findChild<QWidget*>("bridgeStop"), Qt::LeftButton);
  ASSERT_TRUE(spinUntil([&] { return screen.window.findChild<QLabel*>("alertMessage") != nullptr; }, 40s));
  EXPECT_EQ(screen.window.findChild<QLabel*>("alertMessage")->text(),
            "The bridge didn't answer, so the laser may still be running. Use the laser's own stop or switch it off.");
  ASSERT_TRUE(spinUntil([&] { return !inUse->online(); }, 20s));
  app_testing::settle();
  EXPECT_EQ(view->findChild<QLabel*>("bridgeState")->text(), "State not known");
  EXPECT_EQ(view->findChild<QLabel*>("jobState")->text(),
            QString::fromUtf8("State not known — the bridge isn't answering"));
  EXPECT_FALSE(app_testing::shown(*view, "jobNote"));
  app_testing::saveShot(screen.window, "rig-frozen-bridge-stop");

  // Known silent now: STOP says so at once, with no answer awaited.
  ASSERT_TRUE(spinUntil([&] { return !view->findChild<BridgeStopButton*>("bridgeStop")->stopping(); }, 40s));
  QTest::mouseClick(screen.window.findChild<QWidget*>("alertButton"), Qt::LeftButton);
  ASSERT_TRUE(spinUntil([&] { return screen.window.findChild<QLabel*>("alertMessage") == nullptr; }));
  QTest::mouseClick(view->findChild<QWidget*>("bridgeStop"), Qt::LeftButton);
  app_testing::settle();
  // Looked up once after settling, not waited for: the message must come with the press and not
  // with the stop's timeout, as the button still stopping confirms.
  auto* said = screen.window.findChild<QLabel*>("alertMessage");
  ASSERT_NE(said, nullptr) << "nothing said at the press";
  EXPECT_EQ(said->text(), bridge_view::stopUnanswered);
  EXPECT_EQ(screen.window.findChild<QLabel*>("alertTitle")->text(), "The laser may still be running");
  EXPECT_TRUE(view->findChild<BridgeStopButton*>("bridgeStop")->stopping()) << "the stop is still sent";
  app_testing::saveShot(screen.window, "rig-frozen-bridge-stop-known-silent");
  // Its answer, when the stop times out, adds no second alert.
  ASSERT_TRUE(spinUntil([&] { return !view->findChild<BridgeStopButton*>("bridgeStop")->stopping(); }, 40s));
  app_testing::settle();
  // Counted, because findChild would return the first alert and hide a second one.
  EXPECT_EQ(screen.window.findChildren<QLabel*>("alertMessage").size(), 1);
}
