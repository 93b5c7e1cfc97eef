// The direct-link screen against the fake GRBL on TCP: status, STOP, jog,
// console and the job card.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QEnterEvent>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>
#include <QApplication>
#include <QTest>
#include <QToolTip>
#include <algorithm>
#include <chrono>
#include <memory>

#include "app/base/engine.hpp"
#include "app/base/theme.hpp"
#include "app/laser/bridge/bridge_controller.hpp"
#include "app/laser/link/job_file.hpp"
#include "app/laser/link/laser_controller.hpp"
#include "app/laser/link/machine.hpp"
#include "app/laser/screens/console_view.hpp"
#include "app/laser/screens/frame_buttons.hpp"
#include "app/laser/screens/job_card.hpp"
#include "app/laser/screens/job_placement_note.hpp"
#include "app/laser/screens/jog_card.hpp"
#include "app/laser/screens/machine_view.hpp"
#include "app/state/app_state.hpp"
#include "app/widgets/dialogs.hpp"
#include "app/widgets/elided_label.hpp"
#include "app/widgets/hover_tip.hpp"
#include "app/widgets/kit.hpp"
#include "grbl/codes.hpp"
#include "fixtures.hpp"
#include "testing.hpp"
#include "testkit/fake_bridge.hpp"
#include "testkit/fake_grbl.hpp"
#include "widget_testing.hpp"
#include "app/startup.hpp"

namespace {

using namespace std::chrono_literals;
using app_testing::alertButton;
using app_testing::FakeEngineControl;
using app_testing::FakePlatform;
using app_testing::Folder;
using app_testing::quietBoard;
using app_testing::saveShot;
using app_testing::deleting::spinUntil;
using testkit::FakeGrbl;

// Empty text means both "no dialog is open" and "its message is empty", so the tests spin on
// isEmpty() to see a dialog come and go. Take the dialog down before the next step that waits for
// one, or the old message satisfies that wait at once.
QString alertMessage(QWidget& window) {
  auto* label = window.findChild<QLabel*>("alertMessage");
  return label ? label->text() : QString();
}

// X wraps at 300 while Y counts on, so no two lines of one job are alike and a reply can be tied
// to a single line. For i = 1234 the remainder is 34, which gives "G1X34Y1234S100". The count is
// not held to the bed: a long job runs far past it in Y, and the tests set the job's bounds by
// hand.
std::vector<std::string> jobLines(int count) {
  std::vector<std::string> lines;
  for (int i = 1; i <= count; ++i) lines.push_back("G1X" + std::to_string(i % 300) + "Y" + std::to_string(i) + "S100");
  return lines;
}

TEST(StatusLookTest, EachStateHasItsWordAndColour) {
  struct Row {
    // The raw GRBL report to parse, or null for a laser that hasn't reported yet; null becomes an
    // empty optional below and is not parsed.
    const char* report;  // none: no report yet
    const char* text;
    QColor dot;
  };
  // These three shades are written out, so a changed shade in the code under test fails here.
  // Success and problem come from the widgets' own constants and follow a change there.
  const QColor grey{0x8E, 0x8E, 0x93}, blue{0x00, 0x7A, 0xFF}, yellow{0xFF, 0xCC, 0x00};
  const Row rows[] = {
      {nullptr, "Waiting for status…", grey}, {"<Idle>", "Idle", widgets::success},
      {"<Run>", "Running", blue},             {"<Jog>", "Jogging", blue},
      {"<Home>", "Homing", blue},             {"<Hold:0>", "Paused", yellow},
      {"<Hold:1>", "Pausing…", yellow},       {"<Alarm>", "Alarm", widgets::problem},
      {"<Door:1>", "Door open", widgets::problem}, {"<Check>", "Check mode", grey},
      {"<Sleep>", "Sleep", grey},             {"<Tool>", "Tool", grey},  // a word GRBL 1.1 doesn't have
  };
  for (const Row& row : rows) {
    const auto status = row.report ? grbl::GrblStatus::Parse(row.report) : std::nullopt;
    const StatusLook look = statusLook(status);
    EXPECT_EQ(look.text.toStdString(), row.text) << (row.report ? row.report : "none");
    EXPECT_EQ(look.dot, row.dot) << (row.report ? row.report : "none");
  }
}

// Checks placementLines() as a pure function: no window and no laser. Each row gives the job, the
// known head position, the known bed and the exact lines in order, with the warning about the bed
// last.
TEST(PlacementNoteTest, WhereTheJobBurnsAndWhetherItLeavesTheBed) {
  // Bounds are x, y, width and height, not two corners: {1.25, 2, 12.34, 5} reads as 12.3 × 5 mm
  // from X1.3 Y2. For a job that starts at the laser, x and y are offsets from the head.
  auto job = [](Json bounds, bool atLaser) {
    PendingJob pending;
    pending.bounds = std::move(bounds);
    pending.startsAtLaserPosition = atLaser;
    return pending;
  };
  const PlacementBed bed{400, 300};
  const std::string outside = "That's outside this laser's 400 × 300 mm bed.";
  struct Row {
    const char* name;
    PendingJob job;
    std::optional<PlacementPoint> laser;
    std::optional<PlacementBed> bed;
    std::vector<std::string> lines;
  };
  // The tolerance lies between 0.01 and 0.02 mm past an edge. The text rounds to tenths, so 400.02
  // still reads 400 and only the second line tells the rows apart. At a head of X100 Y50 the
  // offsets -10 and -5 give X90 Y45; at X5 they give X-5, which is off the bed.
  const Row rows[] = {
      {"the whole bed", job({0, 0, 400, 300}, false), {}, bed, {"Burns 400 × 300 mm, from X0 Y0"}},
      {"0.01 past is rounding", job({-0.01, 0, 400, 300}, false), {}, bed, {"Burns 400 × 300 mm, from X0 Y0"}},
      {"0.02 past the left", job({-0.02, 0, 400, 300}, false), {}, bed, {"Burns 400 × 300 mm, from X0 Y0", outside}},
      {"0.02 past the right", job({0, 0, 400.02, 300}, false), {}, bed, {"Burns 400 × 300 mm, from X0 Y0", outside}},
      {"no bed, no check", job({-50, 0, 400, 300}, false), {}, {}, {"Burns 400 × 300 mm, from X-50 Y0"}},
      {"tenths", job({1.25, 2, 12.34, 5}, false), {}, bed, {"Burns 12.3 × 5 mm, from X1.3 Y2"}},
      {"no bounds", job(Json(), false), {}, bed, {}},
      {"head unknown", job({-10, -5, 20, 10}, true), {}, bed, {"Starts at the laser's position, which isn't known yet."}},
      {"at the head", job({-10, -5, 20, 10}, true), PlacementPoint{100, 50}, bed,
       {"Starts at the laser (X100 Y50): burns 20 × 10 mm from X90 Y45. Move the laser to move the job."}},
      {"at the head, off the bed", job({-10, -5, 20, 10}, true), PlacementPoint{5, 50}, bed,
       {"Starts at the laser (X5 Y50): burns 20 × 10 mm from X-5 Y45. Move the laser to move the job.", outside}},
  };
  // The whole list is compared, so a missing line, an extra one and a wrong order all fail. A job
  // without bounds must give no lines.
  for (const Row& row : rows) {
    std::vector<std::string> got;
    for (const auto& line : placementLines(row.job, row.laser, row.bed)) got.push_back(line.text.toStdString());
    EXPECT_EQ(got, row.lines) << row.name;
  }
}

// Joins the real screen and the real link to a scripted engine and a fake laser on a local port.
// SetUp builds the screen with nothing connected; a test then calls connect(), and pending() for a
// job to burn. The link and the widgets run on the test's thread and move only while events are
// processed, whereas the fake runs on its own, so nearly every step is followed by a wait.
class MachineViewTest : public testing::Test {
 protected:
  void SetUp() override {
    // The engine's reply to a frame request is fixed: a 50 by 40 rectangle from the origin and
    // back. It doesn't follow the bounds a test sets, so the framing tests look at the request,
    // the job and the note, not at these lines.
    control_.script(R"({"frame":{"ok":{"lines":["G0X0Y0","G1X50","G1Y40","G1X0","G1Y0"]}}})");
    state_ = startup::loadState(platform_, engine_);
    window_ = std::make_unique<app_testing::TestWindow>(1200, 900);
    // The window owns the view as its parent; view_ is only a way to reach it and must not be
    // deleted or used once the window is gone.
    view_ = new MachineView(*state_, machine(), &window_->window);
    view_->resize(1200, 900);
    view_->show();
  }
  void TearDown() override {
    // The window goes first: the view in it holds references to state_ and to the machine inside
    // it. The fake is still alive after that, so the failures it gathered on its own thread can be
    // read.
    window_.reset();
    if (fake_) {
      EXPECT_EQ(fake_->Failures(), std::vector<std::string>{});
    }
  }
  LaserMachine& machine() { return state_->laser().machine(); }
  // Returns with the link up and a first status report in, which most tests take as their start.
  // Tests about the time before that report connect by hand instead. A failed ASSERT in here
  // leaves only this helper, not the test that called it.
  void connect(testkit::FakeGrblOptions options = quietBoard()) {
    fake_ = FakeGrbl::OnTcp(std::move(options));
    machine().connect("127.0.0.1", fake_->TcpPort());
    ASSERT_TRUE(spinUntil([&] { return machine().isConnected() && machine().status(); }));
    app_testing::settle();
  }
  // Looks for the whole line anywhere in what the fake has received, so an equal line sent earlier
  // satisfies it too. The wait blocks this thread, which also reads the laser's answers: use it
  // for a line that goes out at once, and spinUntil for one that depends on an answer first.
  bool fakeGot(const std::string& line) {
    return fake_->WaitUntil([&] {
      const auto lines = fake_->Lines();
      return std::find(lines.begin(), lines.end(), line) != lines.end();
    }, 5s);
  }
  // Keeps the order of arrival and drops the link's own questions, so a test can compare the
  // complete run of jogs.
  std::vector<std::string> jogsSent() {
    std::vector<std::string> jogs;
    for (const auto& line : fake_->Lines())
      if (line.rfind("$J=", 0) == 0) jogs.push_back(line);
    return jogs;
  }
  // The bounds are always 50 by 40 mm from the origin, whatever lines the job holds, so the job
  // fits the bed and can be framed even with 2000 lines in it.
  void pending(int lines, bool constantPower = false) {
    PendingJob job;
    job.name = "Sign";
    job.lines = jobLines(lines);
    job.bounds = {0, 0, 50, 40};
    job.outline = Json::array();
    job.usesConstantPower = constantPower;
    state_->setPendingJob(job);
    app_testing::settle();
  }
  // Counts the console's start messages, which frames write as well as burns. The console drops
  // its oldest lines past its limit, so compare two counts taken close together rather than rely
  // on a total.
  int jobsStarted() {
    int started = 0;
    for (const auto& line : machine().console())
      if (line.text.rfind("Starting ", 0) == 0) ++started;
    return started;
  }
  // A short job may be over before the next look, so its start is what's awaited.
  void confirmStart() {
    // Taken before the tap, so that a job which starts and ends inside the wait still shows as one
    // more start.
    const int before = jobsStarted();
    view_->job().startButton().button().tap();
    ASSERT_TRUE(spinUntil([&] { return alertButton(window_->window, "confirm") != nullptr; }));
    EXPECT_EQ(window_->window.findChild<QLabel*>("alertTitle")->text(), "Run this job directly from this computer?");
    QTest::mouseClick(alertButton(window_->window, "confirm"), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return jobsStarted() > before; }));
    app_testing::settle();
  }

  // The order of these members matters: platform_ takes its data path from folder_, and on
  // destruction the members go in reverse, so the folder outlives whatever works in it and state_
  // outlives the fake laser and the window.
  Folder folder_;
  FakePlatform platform_{folder_.path / "data"};
  Engine engine_ = Engine::open({MORV_FAKE_ENGINE});
  FakeEngineControl control_;
  std::unique_ptr<AppState> state_;
  std::unique_ptr<FakeGrbl> fake_;
  std::unique_ptr<app_testing::TestWindow> window_;
  MachineView* view_ = nullptr;
};

TEST_F(MachineViewTest, TheStatusCardWaitsThenShowsStatePositionFeedAndPower) {
  // Connected by hand: connect() waits for the first report, and this test has to see the card
  // before it.
  fake_ = FakeGrbl::OnTcp(quietBoard());
  machine().connect("127.0.0.1", fake_->TcpPort());
  app_testing::settle([] { return false; }, 1);
  EXPECT_EQ(view_->status().stateText(), "Waiting for status…");
  EXPECT_FALSE(view_->status().showsNoResponse());
  EXPECT_EQ(view_->status().feedText(), "");
  ASSERT_TRUE(spinUntil([&] { return view_->status().stateText() == "Idle"; }));
  EXPECT_EQ(view_->status().dotColour(), widgets::success);
  EXPECT_EQ(view_->status().xText(), "0.00");

  // Without a work offset the machine position is shown as it stands, cut to two decimals' width:
  // 12.500 reads 12.50. The feed 1234.9 must read 1,234, so it is cut down and not rounded up.
  fake_->SetStatusFields("MPos:12.500,7.250,0.000|FS:1234.9,1000");
  ASSERT_TRUE(spinUntil([&] { return view_->status().xText() == "12.50"; }));
  EXPECT_EQ(view_->status().yText(), "7.25");
  // Only the two ends of the text are compared, which leaves whatever stands between feed and
  // power free to change.
  EXPECT_TRUE(view_->status().feedText().startsWith("Feed 1,234 mm/min"));
  EXPECT_TRUE(view_->status().feedText().endsWith("Power 1,000"));

  // "Bogus" stands for a state GRBL doesn't have: the card shows the word as it came. It has to be
  // the last entry, since the grey checked after the loop belongs to it.
  for (const auto& [state, text] : {std::pair{"Hold:1", "Pausing…"}, {"Hold:0", "Paused"}, {"Bogus", "Bogus"}}) {
    fake_->SetState(state);
    EXPECT_TRUE(spinUntil([&] { return view_->status().stateText() == text; })) << state;
  }
  EXPECT_EQ(view_->status().dotColour(), QColor(0x8E, 0x8E, 0x93));
}

TEST_F(MachineViewTest, NoResponseShowsAfterThreeSecondsWithoutReportsAndGoesWithTheNext) {
  connect();
  StatusCard& card = view_->status();
  // The card re-reads the clock every second, so the label is at most a second late.
  auto* ticker = card.findChild<widgets::EverySecond*>();
  ASSERT_NE(ticker, nullptr);
  EXPECT_TRUE(ticker->ticking());
  // A copy, because the next report replaces the time. No events are processed between here and
  // the two refreshes, so no report can slip in and shift the three-second limit being tested.
  const QDateTime last = *machine().lastStatusAt();
  // The clock is handed in instead of waited for: 2900 ms after the last report is still fine,
  // 3100 ms is past the limit.
  card.refresh(last.addMSecs(2900));
  EXPECT_FALSE(card.showsNoResponse());
  card.refresh(last.addMSecs(3100));
  EXPECT_TRUE(card.showsNoResponse());
  // Needs a report newer than the copied one; merely having a report would hold already and prove
  // nothing about the label going away.
  ASSERT_TRUE(spinUntil([&] { return *machine().lastStatusAt() > last; }));
  card.refresh(machine().lastStatusAt()->addMSecs(100));
  EXPECT_FALSE(card.showsNoResponse());
}

TEST_F(MachineViewTest, StopReadsStoppingTakesNoSecondPressAndHoldsThenResets) {
  connect();
  StopButton& stop = view_->stop();
  EXPECT_TRUE(stop.button().hasAction());
  fake_->SetState("Run");  // never at rest: the stop waits its full second
  ASSERT_TRUE(spinUntil([&] { return machine().status()->state.kind == grbl::MachineStateKind::run; }));
  // The button shows that it is stopping and loses its action within the tap itself, before any
  // event runs, so there is no moment in which a second press could send another hold.
  stop.button().tap();
  EXPECT_TRUE(stop.stopping());
  EXPECT_FALSE(stop.button().hasAction());
  ASSERT_TRUE(spinUntil([&] { return !stop.stopping(); }));
  EXPECT_TRUE(stop.button().hasAction());
  // The fake reads the bytes on its own thread.
  ASSERT_TRUE(spinUntil([&] { return fake_->RealtimeCount('\x18') >= 1; }));
  // Exactly one of each byte: the stop sends "!" once and the reset once, and neither is repeated
  // while the fake goes on reporting Run.
  EXPECT_EQ(fake_->RealtimeCount('!'), 1u);
  EXPECT_EQ(fake_->RealtimeCount('\x18'), 1u);
}

TEST_F(MachineViewTest, StopStaysInViewWithTheColumnScrolledToItsEndAndStopsTheJob) {
  connect();
  view_->resize(1200, 420);  // shorter than the cards
  fake_->SetAnswering(false);  // the job stays running
  machine().startJob("Design", jobLines(50));
  app_testing::settle();
  // The bar must have somewhere to go, or the test would pass without scrolling anything.
  QScrollBar* bar = view_->screen().cardScroll()->verticalScrollBar();
  ASSERT_GT(bar->maximum(), 0);
  // A person scrolls down with the wheel over the jog card, to the end.
  QWidget* jog = view_->findChild<MachineJogCard*>();
  // The jog card moves up as the column scrolls, so the point under the wheel is worked out afresh
  // for each notch. The bound of 40 notches ends the loop if the wheel has no effect, and the
  // check after it then fails.
  for (int i = 0; i < 40 && bar->value() < bar->maximum(); ++i) {
    const QPoint at = jog->mapTo(view_->screen().cardScroll()->viewport(), QPoint(10, 10));
    QWheelEvent wheel(at, view_->screen().cardScroll()->viewport()->mapToGlobal(at), {}, {0, -120}, Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view_->screen().cardScroll()->viewport(), &wheel);
  }
  ASSERT_EQ(bar->value(), bar->maximum());
  StopButton& stop = view_->stop();
  // Measured in the view's coordinates after scrolling. A button inside the scrolled column would
  // have moved with it; the fixed corner at 16, 16 shows that it stands outside.
  const QRect place(stop.button().mapTo(view_, QPoint(0, 0)), stop.button().size());
  EXPECT_TRUE(stop.button().isVisible());
  EXPECT_TRUE(view_->rect().contains(place)) << place.y() << " + " << place.height();
  EXPECT_EQ(place.topLeft(), QPoint(16, 16));
  // Clicked where it stands: the job ends as stopped, held then reset.
  QTest::mouseClick(&stop.button(), Qt::LeftButton);
  // The job may be gone from the link at first, so it is tested before its state is read. The end
  // must be "stopped", not completed or interrupted.
  ASSERT_TRUE(spinUntil([&] { return machine().job() && machine().job()->state.kind == JobStateKind::stopped; }));
  ASSERT_TRUE(spinUntil([&] { return fake_->RealtimeCount('\x18') >= 1; }));
  EXPECT_EQ(fake_->RealtimeCount('!'), 1u);
}

TEST_F(MachineViewTest, StopsTooltipShowsOnlyAfterAFullSecondOfHovering) {
  widgets::BigButton& stop = view_->stop().button();
  EXPECT_EQ(stop.toolTip(), "Holds the head, then resets the laser");
  EXPECT_EQ(view_->stop().tip().delay(), 1000ms);
  const QPoint inside(10, 10);
  // The platform's own request comes sooner; it is not the one that shows the tip.
  QHelpEvent early(QEvent::ToolTip, inside, stop.mapToGlobal(inside));
  QCoreApplication::sendEvent(&stop, &early);
  EXPECT_FALSE(QToolTip::isVisible());

  // Started before the enter event, so the time measured can only be longer than the tip's own
  // wait and a tip that comes too early is caught.
  QElapsedTimer hovered;
  hovered.start();
  const QPointF at(inside);
  QEnterEvent enter(at, at, QPointF(stop.mapToGlobal(inside)));
  QCoreApplication::sendEvent(&stop, &enter);
  EXPECT_TRUE(view_->stop().tip().waiting());
  // The five seconds are only a ceiling for a slow machine; the lower bound of a full second is
  // what the next line checks.
  ASSERT_TRUE(spinUntil([] { return QToolTip::isVisible(); }, 5s));
  EXPECT_GE(hovered.elapsed(), 1000);
  EXPECT_EQ(QToolTip::text(), "Holds the head, then resets the laser");

  QEvent leave(QEvent::Leave);
  QCoreApplication::sendEvent(&stop, &leave);
  EXPECT_FALSE(view_->stop().tip().waiting());
  ASSERT_TRUE(spinUntil([] { return !QToolTip::isVisible(); }, 5s));
  // Leaving before the second is up cancels the tip.
  QCoreApplication::sendEvent(&stop, &enter);
  QCoreApplication::sendEvent(&stop, &leave);
  EXPECT_FALSE(view_->stop().tip().waiting());
}

// Follows the step and feed from the stored preferences into the line sent. With nothing stored
// the card uses 10 mm and 3000 mm/min; each arrow sets one axis and its sign, in relative
// millimetres (G91, G21).
TEST_F(MachineViewTest, JogArrowsSendTheStoredStepAndFeed) {
  connect();
  JogCard& card = view_->jog().card();
  EXPECT_EQ(card.shownStep(), "10");
  EXPECT_EQ(card.shownFeed(), "3000");
  card.right().tap();
  ASSERT_TRUE(fakeGot("$J=G91G21X10F3000"));

  // Choices go by index: the first step is 0.1 mm and the first feed 500 mm/min. Both are stored
  // at once, which is what the next jog reads.
  card.stepChoice().choose(0);
  card.feedChoice().choose(0);
  EXPECT_EQ(state_->prefs().number("jog.step"), 0.1);
  EXPECT_EQ(state_->prefs().number("jog.feed"), 500);
  card.down().tap();
  ASSERT_TRUE(fakeGot("$J=G91G21Y-0.1F500"));

  // A step the card doesn't offer shows the default selected but still moves.
  state_->prefs().set("jog.step", 5);
  state_->prefs().set("jog.feed", 3000);
  // The preferences were written directly, past the card, so the card has to be told to read them
  // again.
  view_->refresh();
  // What is shown and what is sent part here: the selected chip falls back to 10, while the stored
  // 5 still goes out, as "Y5" and "X-5" below.
  EXPECT_EQ(card.shownStep(), "10");
  card.up().tap();
  card.left().tap();
  ASSERT_TRUE(fakeGot("$J=G91G21X-5F3000"));
  // Compares the complete list, so an arrow that sent twice or out of turn fails even though each
  // line was found on its own. The last line was awaited above, so the others have arrived by now.
  EXPECT_EQ(jogsSent(), (std::vector<std::string>{"$J=G91G21X10F3000", "$J=G91G21Y-0.1F500", "$J=G91G21Y5F3000",
                                                  "$J=G91G21X-5F3000"}));

  // Jog cancel is the single real-time byte 0x85, not a line, so it is counted among the real-time
  // bytes and would not turn up in the fake's lines.
  view_->jog().cancel().tap();
  EXPECT_TRUE(fake_->WaitUntil([&] { return fake_->RealtimeCount('\x85') == 1; }, 5s));
  card.homeButton().tap();
  card.unlockButton().tap();
  EXPECT_TRUE(fakeGot("$H"));
  EXPECT_TRUE(fakeGot("$X"));
}

TEST_F(MachineViewTest, TheJogCardIsDisabledWhileAJobHoldsTheLaser) {
  connect();
  // With no answers coming back the three lines stay outstanding, so the job can't finish while
  // the card is being checked.
  fake_->SetAnswering(false);
  machine().startJob("Design", jobLines(3));
  app_testing::settle();
  JogCard& card = view_->jog().card();
  for (widgets::TapControl* control : std::initializer_list<widgets::TapControl*>{
           &card.up(), &card.down(), &card.left(), &card.right(), &card.homeButton(), &card.unlockButton(),
           &view_->jog().cancel()})
    EXPECT_FALSE(control->hasAction());
  // A disabled card must store nothing either. The stored number is optional and empty here, so
  // this checks that no value was written, not that it is zero.
  card.stepChoice().choose(0);
  EXPECT_FALSE(state_->prefs().number("jog.step"));
  // A paused job still holds the laser: a jog in the middle of it would move the head away from
  // where the job resumes.
  machine().pause();
  app_testing::settle();
  EXPECT_FALSE(card.right().hasAction());
}

TEST_F(MachineViewTest, TheConsoleSendsInCapitalsAndRefusesDuringAJob) {
  connect();
  ConsoleView& console = view_->console();
  // A copy of the lines as they stand after connecting. The link asks its own questions then, so
  // only the first two lines are pinned and more may follow.
  const QStringList shown = console.shownLines();
  ASSERT_GE(shown.size(), 2);
  EXPECT_EQ(shown[0].toStdString(), "Connecting to 127.0.0.1:" + std::to_string(fake_->TcpPort()) + "…");
  EXPECT_EQ(shown[1], "Connected");

  // Blanks count as nothing typed: the button stays inert, and Return clears the field without
  // sending.
  QTest::keyClicks(&console.input(), "   ");
  EXPECT_FALSE(console.sendButton().hasAction());
  QTest::keyClick(&console.input(), Qt::Key_Return);
  EXPECT_EQ(console.input().text(), "");

  // Letters turn to capitals while they are typed, so the field already shows what will be sent.
  QTest::keyClicks(&console.input(), "$i");
  EXPECT_EQ(console.input().text(), "$I");
  EXPECT_TRUE(console.sendButton().hasAction());
  console.sendButton().tap();
  EXPECT_EQ(console.input().text(), "");
  EXPECT_TRUE(console.input().hasFocus());
  // The link sends an "$I" of its own on connecting, so the last line alone proves nothing. Asking
  // for two lines or more tells the typed one from that first question.
  ASSERT_TRUE(fake_->WaitUntil([&] { return fake_->Lines().size() >= 2 && fake_->Lines().back() == "$I"; }, 5s));

  fake_->SetAnswering(false);
  machine().startJob("Design", jobLines(3));
  app_testing::settle();
  // During a job the button is inert, but Return still gives an answer: a dialog with the reason,
  // and the text kept in the field for later.
  QTest::keyClicks(&console.input(), "$$");
  EXPECT_FALSE(console.sendButton().hasAction());
  QTest::keyClick(&console.input(), Qt::Key_Return);
  ASSERT_TRUE(spinUntil([&] { return !alertMessage(window_->window).isEmpty(); }));
  EXPECT_EQ(alertMessage(window_->window), "Commands can't be sent while a job is running.");
  EXPECT_EQ(console.input().text(), "$$");
}

// Right after STOP the laser restarts: the console says so, not that a job runs.
TEST_F(MachineViewTest, TheConsoleSaysTheLaserIsRestartingRightAfterStop) {
  connect();
  ConsoleView& console = view_->console();
  // The stop is under way as soon as the call returns. The command is typed straight after, with
  // no spinning in between, so the refusal is decided while the laser has yet to restart.
  machine().stop([] {});
  ASSERT_TRUE(machine().isStopping());
  QTest::keyClicks(&console.input(), "$G");
  QTest::keyClick(&console.input(), Qt::Key_Return);
  ASSERT_TRUE(spinUntil([&] { return !alertMessage(window_->window).isEmpty(); }));
  EXPECT_EQ(alertMessage(window_->window), "The laser is restarting after a stop. Try again in a moment.");
  EXPECT_EQ(console.input().text(), "$G");
}

TEST_F(MachineViewTest, TheConsoleSendsATypedLineCleanedAsAFilesLineAndRefusesOneGrblCantTake) {
  connect();
  // Both waits let the link finish its own questions. One that arrived later would be counted
  // among the lines the rows below compare.
  ASSERT_TRUE(fakeGot("$$"));  // the link's own read of the settings, first
  ASSERT_TRUE(spinUntil([&] { return machine().bedSize().has_value(); }));
  ConsoleView& console = view_->console();
  // Exactly one of sent and refusal is set in each row: null in sent picks the branch that expects
  // a dialog.
  struct Row {
    QString typed;
    const char* sent;     // what the laser receives; none when refused
    const char* refusal;  // the problem dialog's sentence
  };
  // Six characters and nineteen times four make 6 + 76 = 82, three over the limit of 79, with
  // nothing in it that cleaning could drop.
  const QString longLine = "G1X1Y1" + QString("F600").repeated(19);  // 82 characters
  const Row rows[] = {
      // The comment and its 140 letters dropped: one short line, no overflow.
      {"G1 X1 Y1 F600 ; " + QString(140, 'A'), "G1X1Y1F600", nullptr},
      {"G0 X10 (to the side)", "G0X10", nullptr},
      {"$$", "$$", nullptr},
      {"$I", "$I", nullptr},
      {"$X", "$X", nullptr},
      {longLine, nullptr, "That command is longer than GRBL accepts (79 characters)."},
      {"G1 X1E999", nullptr, "That command holds a number GRBL can't read."},
      {"G1 XINF", nullptr, "That command holds a number GRBL can't read."},
      {QString::fromUtf8("G1 X1 \u00C9"), nullptr,
       "That command holds a character GRBL can't take: only letters, digits and the signs on a keyboard without "
       "accents."},

      // A real-time character would act at once and the rest go as a line.
      {"G0X5!", nullptr, "That command holds \"!\", which GRBL takes as a real-time command."},
      {"G0 X5 ~", nullptr, "That command holds \"~\", which GRBL takes as a real-time command."},
      {"$$?", nullptr, "That command holds \"?\", which GRBL takes as a real-time command."},
  };
  // Gives each probe a number of its own (G4P1, G4P2 and so on), so an earlier probe can't be
  // taken for the present one.
  int probes = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.typed.toStdString());
    const std::size_t before = fake_->Lines().size();
    console.input().setText(row.typed);
    QTest::keyClick(&console.input(), Qt::Key_Return);
    if (row.sent) {
      ASSERT_TRUE(fake_->WaitUntil([&] { return fake_->Lines().size() > before; }, 5s));
      EXPECT_EQ(fake_->Lines().back(), row.sent);
      EXPECT_EQ(console.input().text(), "");
      continue;
    }
    ASSERT_TRUE(spinUntil([&] { return !alertMessage(window_->window).isEmpty(); }));
    EXPECT_EQ(alertMessage(window_->window), row.refusal);
    // The field holds the refused text in capitals, as setText goes through the same change as
    // typing.
    EXPECT_EQ(console.input().text(), row.typed.toUpper()) << "the text stays to be mended";
    // The dialog must be closed and seen gone before the next row, whose wait would otherwise be
    // met by this message.
    QTest::mouseClick(alertButton(window_->window, "ok"), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return alertMessage(window_->window).isEmpty(); }));
    // Nothing went: the next line the laser gets is a probe sent after.
    const std::string probe = "G4P" + std::to_string(++probes);
    machine().send(probe);
    ASSERT_TRUE(fake_->WaitUntil([&] { return !fake_->Lines().empty() && fake_->Lines().back() == probe; }, 5s));
    // One line more than before, and that one is the probe. A refused command that had leaked out,
    // whole or in part, would make it two or more.
    EXPECT_EQ(fake_->Lines().size(), before + 1);
  }
  // The console's whole record is searched at the end, since an overflow would come as an answer
  // from the laser and not as a dialog.
  for (const auto& line : machine().console())
    EXPECT_EQ(line.text.find("overflow"), std::string::npos) << line.text;
}

// A lone "!" typed holds the laser; while it is held with no job of ours,
// nothing burns or frames until "~" resumes it.
TEST_F(MachineViewTest, AHeldLaserIsOfferedNoBurnUntilItIsResumed) {
  connect();
  // The bed is known only once the settings have been read, so the link's own lines are in before
  // the line count below is taken.
  ASSERT_TRUE(spinUntil([&] { return machine().bedSize().has_value(); }));
  pending(10);
  JobCard& card = view_->job();
  ASSERT_TRUE(card.startButton().button().hasAction());
  ConsoleView& console = view_->console();
  // Reads the latest report each time it is called. An unknown status counts as not held, so the
  // wait for resuming also asks for a status.
  const auto held = [&] { return machine().status() && machine().status()->state.kind == grbl::MachineStateKind::hold; };
  // One byte each, as the bridge writes them: GRBL answers neither.
  const std::size_t lines = fake_->LineCount();
  const std::size_t holds = fake_->RealtimeCount('!');
  const std::size_t resumes = fake_->RealtimeCount('~');
  console.input().setText("!");
  QTest::keyClick(&console.input(), Qt::Key_Return);
  ASSERT_TRUE(spinUntil(held, 5s));
  app_testing::settle();
  EXPECT_EQ(console.input().text(), "");
  EXPECT_EQ(card.laserHeldNote(), job_file::laserHeldDirect);
  EXPECT_FALSE(card.title().ready());
  EXPECT_FALSE(card.startButton().button().hasAction());
  // The argument picks the frame: true is the outline, false the box. Each has to rest by itself.
  EXPECT_FALSE(card.frameButton().capsule(true)->hasAction());
  EXPECT_FALSE(card.frameButton().capsule(false)->hasAction());
  saveShot(*view_, "laser-direct-held-no-job");
  // A start asked for before the hold is refused with the same words.
  const int before = jobsStarted();
  // Calls the start directly, past the button that is inert by now, as a start already on its way
  // would. It must end in the refusal and not in the question to confirm.
  card.start();
  ASSERT_TRUE(spinUntil([&] { return !alertMessage(window_->window).isEmpty(); }));
  EXPECT_EQ(alertMessage(window_->window), job_file::laserHeldDirect);
  QTest::mouseClick(alertButton(window_->window, "ok"), Qt::LeftButton);
  EXPECT_EQ(jobsStarted(), before);

  console.input().setText("~");
  QTest::keyClick(&console.input(), Qt::Key_Return);
  // Waits for a report that is no longer a hold; sending "~" is not enough, as the card follows
  // the laser's reports.
  ASSERT_TRUE(spinUntil([&] { return machine().status() && !held(); }, 5s));
  app_testing::settle();
  EXPECT_EQ(fake_->RealtimeCount('!'), holds + 1);
  EXPECT_EQ(fake_->RealtimeCount('~'), resumes + 1);
  EXPECT_EQ(fake_->LineCount(), lines) << "no line and no line feed";
  EXPECT_EQ(card.laserHeldNote(), "");
  EXPECT_TRUE(card.title().ready());
  EXPECT_TRUE(card.startButton().button().hasAction());
  EXPECT_TRUE(card.frameButton().capsule(true)->hasAction());
}

// Each reason Start burn and the frames rest for on the direct card; the
// held note shows only for a hold that is no stop of Morv's.
TEST_F(MachineViewTest, StartBurnAndTheFramesRestForEachReason) {
  using Kind = grbl::MachineStateKind;
  // Gives "unknown" when no report has come, so a comparison with a definite state is false
  // instead of reading an empty status.
  const auto state = [this] { return machine().status() ? machine().status()->state.kind : Kind::unknown; };
  const auto startMoving = [&] {
    fake_->SetAnswering(false);  // the lines stay in the planner: it runs
    machine().startJob("Sign", jobLines(20));
    ASSERT_TRUE(spinUntil([&] { return state() == Kind::run; }));
  };
  // Each row first shapes the fake through set, before connecting, then brings about one reason
  // and undoes it. The held flag is true just for the hold that came from the laser's side; in the
  // other rows the buttons rest but the note must stay empty.
  struct Row {
    const char* name;
    std::function<void(testkit::FakeGrblOptions&)> set;
    std::function<void()> bring;  // brings the card to the state looked at
    std::function<void()> end;    // and back to a laser ready to burn
    bool held;
  };
  // Outlives the rows and is shared by the two helpers below: stop() clears it and its callback
  // sets it, so restarted() waits for the stop just asked for and not for an earlier one.
  bool stopped = false;
  const auto stop = [&] {
    stopped = false;
    machine().stop([&] { stopped = true; });
  };
  const auto restarted = [&] {
    // Three things have to be true: the stop reported back, the link no longer counts as stopping,
    // and GRBL's banner has come. The callback alone is too early, since a row below sees it while
    // the link is still stopping.
    ASSERT_TRUE(spinUntil([&] { return stopped && !machine().isStopping() && machine().banner().has_value(); }, 20s));
    fake_->SetAnswering(true);
  };
  const Row rows[] = {
      {"Morv's own stop under way, braking with no job left",
       [](testkit::FakeGrblOptions& options) { options.holdTime = 3s; },
       [&] {
         fake_->SetAnswering(false);  // a move by hand, in the planner: it runs
         // A line sent by hand makes no job, so the laser goes from Run to Hold with nothing
         // active. The long hold time keeps it braking while the card is checked, and the report
         // looks just like a hold made at the laser.
         machine().send("G1X50F100");
         ASSERT_TRUE(spinUntil([&] { return state() == Kind::run; }));
         stop();
         ASSERT_TRUE(spinUntil([&] { return state() == Kind::hold; }));
         ASSERT_FALSE(machine().isJobActive());
       },
       restarted, false},
      {"restarting after the stop's reset",
       [](testkit::FakeGrblOptions& options) { options.bootTime = 2s; },
       [&] {
         stop();
         // The callback comes once the reset is out, while the laser is still starting for two
         // seconds; the link has to count as stopping through that gap.
         ASSERT_TRUE(spinUntil([&] { return stopped; }));
         ASSERT_TRUE(machine().isStopping());
       },
       restarted, false},
      {"a stop unanswered",
       [](testkit::FakeGrblOptions&) {},
       [&] {
         startMoving();
         // A frozen fake takes in neither the hold nor the reset. The stop must still call back
         // after its own limit and mark itself as unanswered.
         fake_->SetFrozen(true);
         stop();
         ASSERT_TRUE(spinUntil([&] { return stopped; }, 20s));
         ASSERT_TRUE(machine().isStopUnanswered());
       },
       [&] {
         fake_->SetFrozen(false);  // it takes the hold and the reset now
         restarted();
       },
       false},
      {"held by the laser",
       [](testkit::FakeGrblOptions&) {},
       [&] {
         // The one hold here that is not a stop of ours: it goes through the console, so the link
         // sees a held laser with no stop under way.
         view_->console().input().setText("!");
         QTest::keyClick(&view_->console().input(), Qt::Key_Return);
         ASSERT_TRUE(spinUntil([&] { return state() == Kind::hold; }, 5s));
       },
       [&] {
         view_->console().input().setText("~");
         QTest::keyClick(&view_->console().input(), Qt::Key_Return);
         ASSERT_TRUE(spinUntil([&] { return state() == Kind::idle; }, 5s));
       },
       true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    testkit::FakeGrblOptions options = quietBoard();
    row.set(options);
    // The old fake is closed before a new one is made, so the rows share no link, no settings and
    // no leftover bytes.
    fake_.reset();
    connect(options);
    // Setting 132 closes GRBL's own list, so once it is there the settings before it have been
    // read too.
    ASSERT_TRUE(spinUntil([&] { return machine().settings().count(132) > 0; }));
    pending(5);
    JobCard& card = view_->job();
    ASSERT_TRUE(card.startButton().button().hasAction());
    row.bring();
    app_testing::settle();
    EXPECT_FALSE(card.startButton().button().hasAction());
    EXPECT_FALSE(card.frameButton().capsule(true)->hasAction());
    EXPECT_FALSE(card.frameButton().capsule(false)->hasAction());
    EXPECT_EQ(card.laserHeldNote(), row.held ? QString::fromUtf8(job_file::laserHeldDirect) : QString());
    row.end();
    // Settles inside the wait, since the card follows the link a moment later. Only when the
    // button has its action back is the laser ready for the next row.
    ASSERT_TRUE(spinUntil([&] {
      app_testing::settle();
      return card.startButton().button().hasAction();
    }, 10s));
    EXPECT_TRUE(card.frameButton().capsule(true)->hasAction());
    EXPECT_EQ(card.laserHeldNote(), "");
  }
}

TEST_F(MachineViewTest, TheBedIsKnownOnConnectingAndAJobBeyondItIsToldOnTheFirstBurn) {
  connect();
  // No "Read from laser": the link asks for the settings once GRBL answers.
  ASSERT_TRUE(spinUntil([&] { return machine().bedSize().has_value(); }, 5s));
  EXPECT_EQ(*machine().bedSize(), (BedSize{400, 300}));
  const auto lines = fake_->Lines();
  // Exactly one "$$": the bed was learned from the link's own question, asked once, with no press
  // of a button.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "$$"), 1);
  PendingJob job;
  job.name = "Wide sign";
  job.lines = jobLines(3);
  // 357 mm fits a width of 400, but 381 mm is more than the 300 mm of depth, so the job is outside
  // on one axis alone.
  job.bounds = {0, 0, 357, 381};
  job.outline = Json::array();
  state_->setPendingJob(job);
  app_testing::settle();
  auto* note = view_->findChild<JobPlacementNote*>("placementNote");
  ASSERT_NE(note, nullptr);
  std::vector<std::string> said;
  for (const auto& line : note->lines()) said.push_back(line.text.toStdString());
  EXPECT_NE(std::find(said.begin(), said.end(), "That's outside this laser's 400 × 300 mm bed."), said.end())
      << testing::PrintToString(said);
}

TEST_F(MachineViewTest, ALaserThatNeverAnswersTheSettingsLeavesTheBedUnknown) {
  testkit::FakeGrblOptions options = quietBoard();
  // The fake still takes the "$$" but has no setting to list, so the question goes out and brings
  // no bed size. The link must stay up all the same.
  options.settings.clear();
  connect(std::move(options));
  ASSERT_TRUE(fakeGot("$$"));
  app_testing::settle();
  EXPECT_FALSE(machine().bedSize().has_value());
  EXPECT_TRUE(machine().isConnected());
}

TEST_F(MachineViewTest, ALongJobNameIsCutInTheMiddleAndNoCardGrowsPastItsColumn) {
  connect();
  const QString name = QString("Workshop_sign_for_the_front_door_").repeated(4) + "final_v2.nc";  // 143 characters
  // Whether the widget lies whole inside the view, and so inside its column.
  auto whole = [&](const char* objectName) {
    auto* widget = view_->findChild<QWidget*>(objectName);
    if (!widget || !widget->isVisible()) return false;
    const QRect box(widget->mapTo(view_, QPoint(0, 0)), widget->size());
    return view_->rect().contains(box) && widget->width() >= widget->minimumSizeHint().width();
  };
  for (const int width : {1200, 1000}) {
    view_->resize(width, 900);
    PendingJob job;
    job.name = name.toStdString();
    job.lines = jobLines(400);
    job.bounds = {0, 0, 50, 40};
    job.outline = Json::array();
    state_->setPendingJob(job);
    app_testing::settle();
    auto* shown = view_->findChild<widgets::MiddleElidedLabel*>("pendingName");
    ASSERT_NE(shown, nullptr);
    EXPECT_TRUE(shown->elided()) << width;
    EXPECT_TRUE(shown->shownText().endsWith("final_v2.nc")) << shown->shownText().toStdString();
    // The tool tip is read after a paint, as the label is drawn on screen before anyone can hover
    // over it.
    shown->grab();  // painted once, as on screen
    EXPECT_EQ(shown->toolTip(), name);
    // One pixel is allowed for rounding in the layout. A long name that widened its card would go
    // well past that.
    EXPECT_LE(view_->job().width(), view_->jog().width() + 1) << "the job card is no wider than the Move card";
    EXPECT_TRUE(whole("jogStep")) << width;
    EXPECT_TRUE(whole("jogFeed")) << width;
    saveShot(*view_, QString("laser-direct-long-name-%1").arg(width));
  }
  // Every card whole in its column, the Move card's four arrows and chips
  // with it, and Start burn's whole label.
  // The column scrolls: the arrows may sit below the fold, never past its sides.
  auto across = [&](const char* objectName) {
    // Checks the sides only: the left edge inside the view and the right edge no further than the
    // jog card's. The vertical place is left open because the column scrolls.
    auto* widget = view_->findChild<QWidget*>(objectName);
    if (!widget || !widget->isVisible()) return false;
    const QRect box(widget->mapTo(view_, QPoint(0, 0)), widget->size());
    return box.left() >= 0 && box.right() <= view_->jog().mapTo(view_, QPoint(view_->jog().width(), 0)).x() &&
           widget->width() >= widget->minimumSizeHint().width();
  };
  auto allWhole = [&](const char* when) {
    for (const char* part : {"jogStep", "jogFeed", "jogUp", "jogDown", "jogLeft", "jogRight"})
      EXPECT_TRUE(across(part)) << part << ", " << when;
    EXPECT_LE(view_->job().width(), view_->jog().width() + 1) << when;
  };
  fake_->SetAnswering(false);
  machine().startJob(name.toStdString(), jobLines(400));
  app_testing::settle();
  auto* running = view_->findChild<widgets::MiddleElidedLabel*>("activeName");
  ASSERT_NE(running, nullptr);
  EXPECT_TRUE(running->elided());
  allWhole("running");
  saveShot(*view_, "laser-direct-long-name-running");

  // Its end, on the finished line: the name gives way, the rest stays whole.
  struct End {
    const char* what;
    std::function<void()> end;
    QString rest;
  };
  const End ends[] = {
      {"finished", [&] { fake_->SetAnswering(true); }, " finished in 0m "},
      {"stopped", [&] { view_->stop().button().tap(); }, " stopped at line "},
      {"interrupted", [&] { fake_->HangUp(); }, " interrupted at line 1: "},
  };
  for (const End& end : ends) {
    SCOPED_TRACE(end.what);
    // The first row ends the job already running from above. The later ones need a job of their
    // own, with the answers held back so that it is still active when its end comes.
    if (std::string_view(end.what) != "finished") {
      // After STOP the laser takes no job until it has restarted.
      ASSERT_TRUE(spinUntil([&] { return !machine().isStopping(); }, 20s));
      fake_->SetAnswering(false);
      machine().startJob(name.toStdString(), jobLines(400));
    }
    end.end();
    // A job ends before STOP has finished with the laser, so both are waited for; otherwise the
    // line and the button would be looked at halfway.
    ASSERT_TRUE(spinUntil([&] { return !machine().isJobActive() && !view_->stop().stopping(); }, 20s));
    app_testing::settle();
    auto* line = view_->findChild<widgets::NamedLine*>("finishedLine");
    ASSERT_NE(line, nullptr);
    ASSERT_TRUE(line->isVisible());
    EXPECT_TRUE(line->text().startsWith(name + end.rest)) << line->text().toStdString();
    EXPECT_TRUE(line->nameElided());
    const QString shown = line->shownText();
    // The part after the name must appear uncut in what is drawn, while the name may lose its
    // middle but keeps its ending, "final_v2.nc".
    EXPECT_TRUE(shown.contains(line->text().mid(name.size()).trimmed())) << shown.toStdString();
    EXPECT_TRUE(shown.contains("final_v2.nc")) << shown.toStdString();
    line->grab();  // painted once, as on screen
    EXPECT_EQ(line->toolTip(), name);
    // The line wraps, so its height has to match the width it was given; a smaller one would cut
    // off the lower row of text.
    EXPECT_GE(line->height(), line->heightForWidth(line->width()));
    EXPECT_TRUE(whole("finishedLine"));
    allWhole(end.what);
    EXPECT_GE(view_->job().startButton().width(), view_->job().startButton().button().sizeHint().width());
    saveShot(*view_, QString("laser-direct-long-name-%1").arg(end.what));
  }
}

TEST_F(MachineViewTest, TheConsoleKeepsTheNewest500LinesAndFollowsTheEnd) {
  connect();
  ConsoleView& console = view_->console();
  // Being full is not enough: the oldest line must have reached sequence 20, which shows that
  // earlier lines have been dropped and the list in view had to follow.
  while (machine().console().size() < LaserMachine::consoleLimit || machine().console().front().seq < 20) {
    machine().send("G4P0");
    ASSERT_TRUE(spinUntil([&] { return machine().console().back().text == "ok"; }));
  }
  app_testing::settle();
  QStringList shown = console.shownLines();
  ASSERT_EQ(shown.size(), LaserMachine::consoleLimit);
  EXPECT_EQ(shown.back(), "ok");
  EXPECT_TRUE(console.atEnd());

  // Reading older lines: the next reply brings the list back to the end.
  console.list().verticalScrollBar()->setValue(0);
  const auto before = machine().console().back().seq;
  machine().send("$I");
  // The answer to "$I" is more than one line, so the wait asks for at least three new ones before
  // the ends are compared.
  ASSERT_TRUE(spinUntil([&] { return machine().console().back().seq > before + 2; }));
  app_testing::settle();
  EXPECT_TRUE(console.atEnd());
  shown = console.shownLines();
  ASSERT_EQ(shown.size(), LaserMachine::consoleLimit);
  EXPECT_EQ(shown.back().toStdString(), machine().console().back().text);
  // The oldest line shown must match too: the view has to drop lines at the top along with the
  // link, not just add them at the bottom.
  EXPECT_EQ(shown.front().toStdString(), machine().console().front().text);
}

TEST_F(MachineViewTest, AFileFromTheChooserBecomesAJobThatStreams) {
  control_.script(R"({"job":{"ok":{"name":"part.nc","lines":["G0 X1","G1 X2 S100","G1 X3"],)"
                  R"("bounds":[0,0,50,40],"outline":[[0,0],[50,0],[50,40]],)"
                  R"("usesConstantPower":true,"startsAtLaserPosition":false}}})");
  connect();
  JobCard& card = view_->job();
  EXPECT_EQ(card.title().ready(), false);
  EXPECT_TRUE(card.showsOpenButton());
  saveShot(*view_, "laser-direct-empty");
  const auto file = folder_.path / "part.nc";
  // The job's content comes from the scripted engine reply, not from this text. The file is there
  // so that the chosen path leads to something real.
  app_testing::put(file, "G0 X1\nG1 X2 S100\nG1 X3\n");
  // Stands in for the file dialog and answers at once with a path and no error, so no native
  // window opens during the test.
  card.setChooser([file](auto answer) { answer({file.string(), {}}); });
  card.openButton().tap();
  ASSERT_TRUE(spinUntil([&] { return state_->pendingJob().has_value(); }));
  app_testing::settle();
  EXPECT_TRUE(card.title().ready());
  EXPECT_EQ(card.pendingName(), "part.nc");
  EXPECT_EQ(card.pendingLines(), "3 lines");
  ASSERT_EQ(card.placement().lines().size(), 1u);
  EXPECT_EQ(card.placement().lines()[0].text, "Burns 50 × 40 mm, from X0 Y0");
  EXPECT_TRUE(card.showsConstantPowerNote());
  saveShot(*view_, "laser-direct-ready");

  confirmStart();
  ASSERT_TRUE(spinUntil([&] { return machine().job() && machine().job()->state.kind == JobStateKind::completed; }));
  app_testing::settle();
  // The lines of a file go out as the engine gave them, space included, unlike a line typed in the
  // console, which loses its spaces.
  EXPECT_EQ(fake_->Lines().back(), "G1 X3");
  EXPECT_EQ(card.finishedText(), "part.nc finished in 0m 0s");
  EXPECT_EQ(card.finishedColour(), widgets::success);
  // A finished job stays pending, so the same piece can be burned again without opening the file
  // once more.
  EXPECT_EQ(card.pendingName(), "part.nc");  // offered again
}

TEST_F(MachineViewTest, TheActiveJobPausesResumesAndIsHeldAfterAnError) {
  connect();
  pending(2000);
  JobCard& card = view_->job();
  const auto lines = jobLines(2000);
  fake_->When(lines[1233], testkit::Action::Reject, 20);
  // Held back so that the job stands still while Pause and Resume are checked; letting the answers
  // go later runs it into the rejected line.
  fake_->SetAnswering(false);
  confirmStart();
  EXPECT_EQ(card.activeName(), "Sign");
  EXPECT_EQ(card.activeButtonLabel(), "Pause");
  EXPECT_FALSE(card.title().ready());
  saveShot(*view_, "laser-direct-running");

  card.activeButton().tap();
  app_testing::settle();
  EXPECT_EQ(machine().job()->state, JobState::paused());
  EXPECT_EQ(card.activeButtonLabel(), "Resume");
  saveShot(*view_, "laser-direct-paused");
  card.activeButton().tap();
  app_testing::settle();
  EXPECT_EQ(card.activeButtonLabel(), "Pause");

  fake_->SetAnswering(true);
  ASSERT_TRUE(spinUntil([&] { return machine().job()->state.kind == JobStateKind::pausedOnError; }));
  app_testing::settle();
  // After an error there is neither Pause nor Resume: the head is held and STOP is the only way
  // on, so the button has no label.
  EXPECT_EQ(card.activeButtonLabel(), "");
  EXPECT_EQ(card.heldNote().toStdString(),
            "Line 1,234 was rejected: " + grbl::Describe(grbl::errorTexts, 20) + ". The head is held — press STOP.");
  // Lines already in the controller's buffer are still answered after the error.
  EXPECT_GE(machine().job()->done, 1234);
  // The count is read from the link and not written out, since lines already buffered when the
  // error came may have raised it past 1,234.
  EXPECT_TRUE(card.progressText().startsWith(theme::grouped(machine().job()->done) + " / 2,000 lines"));
  saveShot(*view_, "laser-direct-held");

  view_->stop().button().tap();
  ASSERT_TRUE(spinUntil([&] { return !machine().isJobActive() && !view_->stop().stopping(); }));
  app_testing::settle();
  // This line writes its numbers without grouping, "2000", where the progress text above has
  // "2,000".
  EXPECT_EQ(card.finishedText().toStdString(),
            "Sign stopped at line " + std::to_string(machine().job()->done) + " of 2000");
  saveShot(*view_, "laser-direct-stopped");
}

TEST_F(MachineViewTest, FinishedLinesOfAnAlarmAndOfADroppedLink) {
  connect();
  pending(50);
  JobCard& card = view_->job();
  fake_->SetAnswering(false);
  confirmStart();
  fake_->SendAlarm(1);
  ASSERT_TRUE(spinUntil([&] { return machine().job()->state.kind == JobStateKind::alarmed; }));
  app_testing::settle();
  EXPECT_EQ(card.finishedText().toStdString(), "Sign ended by an alarm: " + grbl::Describe(grbl::alarmTexts, 1));
  EXPECT_EQ(card.finishedColour(), widgets::problem);
  saveShot(*view_, "laser-direct-alarmed");

  // The pending job outlives the alarm and the change of link, so it can be started again here
  // without being set once more.
  fake_.reset();
  connect();
  fake_->SetAnswering(false);
  confirmStart();
  fake_->HangUp();
  ASSERT_TRUE(spinUntil([&] { return machine().job()->state.kind == JobStateKind::interrupted; }));
  app_testing::settle();
  EXPECT_EQ(card.finishedText().toStdString(), "Sign interrupted at line 1: " + machine().job()->state.reason);
  EXPECT_EQ(card.finishedColour(), widgets::warning);
  saveShot(*view_, "laser-direct-interrupted");
}

TEST(FinishedLineTest, ACompletedJobTellsItsMinutesAndSeconds) {
  JobProgress job;
  job.name = "Design";
  job.state = JobState::completed();
  // From 1000 to 1125 is 125 seconds, or 2 minutes and 5 seconds; to 1003 it is 3 seconds, and the
  // minutes are still written as 0m. A job that is still running gives an empty text.
  job.startedAt = QDateTime::fromSecsSinceEpoch(1000);
  job.endedAt = QDateTime::fromSecsSinceEpoch(1125);
  EXPECT_EQ(finishedLine(job, QDateTime()).text, "Design finished in 2m 5s");
  job.name = "Frame";
  job.endedAt = QDateTime::fromSecsSinceEpoch(1003);
  EXPECT_EQ(finishedLine(job, QDateTime()).text, "Frame finished in 0m 3s");
  job.state = JobState::running();
  EXPECT_EQ(finishedLine(job, QDateTime()).text, "");
}

TEST_F(MachineViewTest, FramingUsesTheProfilesFullPowerWhenTheLaserNeverReportedIt) {
  testkit::FakeGrblOptions options = quietBoard();
  // Takes setting 30, GRBL's full power value, out of the fake's list, so the link can't learn it
  // and the profile's own figure has to be used.
  options.settings.erase(std::remove_if(options.settings.begin(), options.settings.end(),
                                        [](const auto& setting) { return setting.first == 30; }),
                         options.settings.end());
  connect(options);
  machine().send("$$");
  ASSERT_TRUE(spinUntil([&] { return machine().bedSize().has_value(); }));
  state_->updateProfile([](Json& profile) { profile["maxPower"] = 750; });
  // The 5 is a percentage: the request further down carries it as the fraction 0.05, next to the
  // profile's 750 as maxS.
  state_->setFrame(std::nullopt, 5, std::nullopt);
  pending(10);
  JobCard& card = view_->job();
  card.frameButton().capsule(false)->tap();
  ASSERT_TRUE(spinUntil([&] { return machine().job() && machine().job()->name == "Frame"; }));
  const std::string requests = control_.requests();
  // Searches from the end, so the latest frame request is read if there were several.
  const auto at = requests.rfind("\"cmd\":\"frame\"");
  ASSERT_NE(at, std::string::npos);
  // Cuts out the one line of the log that holds the request. If it is the first line, the search
  // for a line break before it gives npos; adding one wraps to 0, so the cut starts at the
  // beginning and its length still comes out right.
  const Json frame = Json::parse(requests.substr(requests.rfind('\n', at) + 1,
                                                 requests.find('\n', at) - requests.rfind('\n', at) - 1));
  EXPECT_EQ(frame["maxS"], 750);
  EXPECT_EQ(frame["power"], 0.05);
  EXPECT_TRUE(frame.contains("box"));
  ASSERT_TRUE(spinUntil([&] { return !machine().isJobActive(); }));
  app_testing::settle();
  EXPECT_EQ(card.finishedText(), "Frame finished in 0m 0s");

  // Without bounds neither frame button works; Start burn still does.
  PendingJob unbounded = *state_->pendingJob();
  unbounded.bounds = Json();
  state_->setPendingJob(unbounded);
  app_testing::settle();
  EXPECT_FALSE(card.frameButton().capsule(true)->hasAction());
  EXPECT_FALSE(card.frameButton().capsule(false)->hasAction());
  EXPECT_TRUE(card.startButton().button().hasAction());
}

TEST_F(MachineViewTest, AFrameCutToTheBedSaysSoOnTheFrameControl) {
  connect();
  ASSERT_TRUE(spinUntil([&] { return machine().bedSize().has_value(); }));
  struct Row {
    const char* what;
    Json bounds;
    bool atLaser;
    QString note;
  };
  // The second row is 500 mm wide on a 400 mm bed, so it is cut wherever the head stands; the
  // third is 381 mm deep on 300. The last fits again and must not inherit the note of the one
  // before.
  const Row rows[] = {
      {"inside the bed", {0, 0, 50, 40}, false, ""},
      {"at the head, past the bed's far side", {-10, -5, 500, 20}, true, job_file::frameClipped},
      {"at the bed's origin, taller than the bed", {0, 0, 357, 381}, false, job_file::frameClipped},
      // The last note goes with its job.
      {"inside the bed again", {10, 10, 50, 40}, false, ""},
  };
  JobCard& card = view_->job();
  for (const Row& row : rows) {
    PendingJob job;
    job.name = "Sign";
    job.lines = jobLines(3);
    job.bounds = row.bounds;
    job.outline = Json::array();
    job.startsAtLaserPosition = row.atLaser;
    state_->setPendingJob(job);
    app_testing::settle();
    // Checked before framing: setting a new job has to clear the note already, or it would speak
    // of bounds that are no longer pending.
    EXPECT_EQ(card.frameNote(), "") << "another job's note, " << row.what;
    const int before = jobsStarted();
    card.frameButton().capsule(false)->tap();
    // The start is awaited first and the end after it. Waiting only for "no active job" would hold
    // at once, before the frame had begun.
    ASSERT_TRUE(spinUntil([&] { return jobsStarted() > before; })) << row.what;
    ASSERT_TRUE(spinUntil([&] { return !machine().isJobActive(); }));
    app_testing::settle();
    EXPECT_EQ(card.frameNote(), row.note) << row.what;
    if (&row == &rows[2]) saveShot(*view_, "laser-direct-frame-clipped");
  }
  saveShot(*view_, "laser-direct-frame-inside");
}

TEST_F(MachineViewTest, AFrameTheLaserRefusesShowsWhyAndTheCapsulesComeBack) {
  // Nothing is connected, so nothing is offered; then a laser in alarm
  // refuses the frame job.
  pending(10);
  FrameButton& frame = view_->job().frameButton();
  EXPECT_FALSE(frame.capsule(true)->hasAction());
  connect();
  fake_->SendAlarm(9);
  ASSERT_TRUE(spinUntil([&] { return machine().status()->state.kind == grbl::MachineStateKind::alarm; }));
  app_testing::settle();
  // In alarm the frames are still offered; it is the link that refuses when the job is started, so
  // the reason reaches the user as a dialog.
  ASSERT_TRUE(frame.capsule(true)->hasAction());
  frame.capsule(true)->tap();
  ASSERT_TRUE(spinUntil([&] { return !alertMessage(window_->window).isEmpty(); }));
  EXPECT_EQ(alertMessage(window_->window), "The laser is in alarm: Unlock or home it first.");
  // The choice of outline is kept although the frame was refused. The running mark, in contrast,
  // must be back to none, or the capsules would stay inert.
  EXPECT_TRUE(state_->frameOutline());
  EXPECT_EQ(frame.running(), FrameButton::Running::none);
  EXPECT_EQ(frame.label(true), "Frame outline");
  EXPECT_TRUE(frame.capsule(true)->hasAction());
  EXPECT_TRUE(frame.capsule(false)->hasAction());
  EXPECT_FALSE(machine().job());
}

TEST_F(MachineViewTest, AJobAtTheLaserWhoseHeadIsUnknownSendsNothing) {
  // No link has reported where the head is.
  PendingJob job;
  job.name = "Here";
  job.lines = jobLines(3);
  job.startsAtLaserPosition = true;
  state_->setPendingJob(job);
  app_testing::settle();
  // Called directly, with no laser connected at all. The unknown position is the reason given, and
  // it comes before any question to confirm.
  view_->job().start();
  ASSERT_TRUE(spinUntil([&] { return !alertMessage(window_->window).isEmpty(); }));
  EXPECT_EQ(alertMessage(window_->window), "Morv doesn't know where the laser is yet, so it can't place the job there.");
  EXPECT_FALSE(machine().job());
}

}  // namespace

namespace {

TEST(BridgeJogCardTest, SendsTheSameLineAndIsDisabledWhileTheBridgeIsBusyOrRunsAJob) {
  Folder folder;
  Prefs prefs(folder.path / "settings.json");
  testkit::FakeBridge bridge;
  BridgeController controller("127.0.0.1", false, bridge.Port());
  // Two layers: the outer one tells whether the callback came, the inner one whether it brought an
  // error. An empty inner value inside a filled outer one is success.
  std::optional<std::optional<BridgeError>> connected;
  controller.connectToBridge([&](std::optional<BridgeError> error) { connected = error; });
  ASSERT_TRUE(spinUntil([&] { return connected.has_value(); }));
  ASSERT_EQ(*connected, std::nullopt);

  // Declared after the preferences and the controller, so it goes before them and takes the card
  // along, which holds references to both.
  app_testing::TestWindow window;
  auto* card = new BridgeJogCard(prefs, controller, &window.window);
  card->show();
  app_testing::settle();
  ASSERT_TRUE(card->card().right().hasAction());
  card->card().right().tap();
  // Looked at before any event runs: the card has to be inert from the tap on, or a quick second
  // tap would send a second jog.
  EXPECT_FALSE(card->card().right().hasAction());  // the request is in flight
  ASSERT_TRUE(spinUntil([&] { return !controller.busy(); }));
  app_testing::settle();
  const auto sent = bridge.Requests("/api/command");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].body.find("$J=G91G21X10F3000"), std::string::npos) << sent[0].body;
  EXPECT_TRUE(card->card().right().hasAction());

  bridge.StartJob("Sign", 100, "2026-01-01T10:00:00Z");
  bool refreshed = false;
  // The job began on the bridge's side, so the card can't know of it until the controller has
  // asked again.
  controller.refresh([&] { refreshed = true; });
  ASSERT_TRUE(spinUntil([&] { return refreshed; }));
  app_testing::settle();
  EXPECT_FALSE(card->card().right().hasAction());
  EXPECT_FALSE(card->card().homeButton().hasAction());
}

}  // namespace

// STOP and alarms on the direct link against a laser that behaves as GRBL
// does: settings changed from the console, requests merged into one report,
// a hold still in progress at the deadline, limit alarms that answer no "?",
// a port that never answers, a controller that stops answering. Each row is
// one run against a fake of its own.
TEST_F(MachineViewTest, StopAndAlarmsOnALaserThatBehavesAsGrblDoes) {
  using Kind = grbl::MachineStateKind;
  // What one run's record says about a stop: the first hold, the first reset after that hold, and
  // whether the laser raised alarm 3, which means its position was lost by a reset in motion.
  struct Seen {
    std::optional<testkit::Event> hold, reset;
    bool positionLost = false;
  };
  const auto seen = [this] {
    Seen out;
    for (const testkit::Event& event : fake_->Events()) {
      const bool realtime = event.kind == testkit::Event::Kind::Realtime;
      if (realtime && event.text == "!" && !out.hold) out.hold = event;
      // A reset counts only once a hold has been seen, so one sent before the stop is not taken
      // for the stop's own.
      if (realtime && event.text == "\x18" && out.hold && !out.reset) out.reset = event;
      if (event.kind == testkit::Event::Kind::Alarm && event.text == "3") out.positionLost = true;
    }
    return out;
  };
  const auto resetCame = [&] { return fake_->WaitUntil([&] { return seen().reset.has_value(); }); };
  // Reads both events without checking them, so resetCame() has to be asserted first. The times
  // are those noted by the fake, free of delays on the test's side.
  const auto sinceHold = [&] { return seen().reset->at - seen().hold->at; };
  const auto state = [this] { return machine().status() ? machine().status()->state.kind : Kind::unknown; };
  const auto settingsRead = [this] {
    // Setting 132 ends GRBL's list, so its presence means the whole list has been read, including
    // the accelerations and the laser mode that a stop goes by.
    ASSERT_TRUE(spinUntil([&] { return machine().settings().count(132) > 0; }));
    app_testing::settle();
  };
  const auto startMoving = [&] {
    fake_->SetAnswering(false);  // the lines stay in the planner: it runs
    machine().startJob("Sign", jobLines(20));
    ASSERT_TRUE(spinUntil([&] { return state() == Kind::run; }));
  };
  // Returns when the stop reports back. The reset may still be on its way to the fake and the
  // laser may still be starting, so the cases wait for resetCame() and rebooted() on their own.
  const auto stopAndWait = [this] {
    bool done = false;
    machine().stop([&] { done = true; });
    ASSERT_TRUE(spinUntil([&] { return done; }));
    app_testing::settle();
  };
  // Gives the words of the refusal, or an empty string when the attempt went through, so a
  // comparison with the expected sentence fails in that case too.
  const auto refusal = [this](const std::function<void()>& attempt) {
    try {
      attempt();
    } catch (const CommandError& refused) {
      return std::string(refused.what());
    }
    return std::string();
  };
  const auto bannersSinceHold = [&] {
    const auto hold = seen().hold;
    const auto events = fake_->Events();
    return static_cast<std::size_t>(std::count_if(events.begin(), events.end(), [&](const testkit::Event& event) {
      return hold && event.kind == testkit::Event::Kind::Banner && event.at > hold->at;
    }));
  };
  const auto consoleHas = [this](const std::string& text) {
    return std::any_of(machine().console().begin(), machine().console().end(),
                       [&](const ConsoleLine& line) { return line.text == text; });
  };
  const auto rebooted = [&] {
    return spinUntil([&] { return !machine().isStopping() && machine().banner().has_value(); });
  };
  // After a limit alarm: one banner, back in alarm as GRBL comes back from
  // one, `resets` soft resets in all once the second a thrown-away reset
  // waits is past, and Unlock goes.
  const auto restartedOnceAfter = [&](std::size_t resets) {
    ASSERT_TRUE(rebooted());
    EXPECT_EQ(bannersSinceHold(), 1u);
    EXPECT_TRUE(spinUntil([&] { return state() == Kind::alarm; }));
    QTest::qWait(1300);
    EXPECT_EQ(fake_->RealtimeCount('\x18'), resets);
    machine().send("$X");
    EXPECT_TRUE(fakeGot("$X"));
  };
  const std::string alarmed = "The laser stopped on an alarm: press STOP to reset it, then Unlock.";
  JobCard& card = view_->job();
  // The settings in force say 2.5 s to slow down: the reset waits for rest.
  const auto stopInAMoveNeeding2500ms = [&] {
    startMoving();
    stopAndWait();
    ASSERT_TRUE(resetCame());
    EXPECT_GE(sinceHold(), 2500ms);
    ASSERT_TRUE(rebooted());
    EXPECT_FALSE(seen().positionLost);
  };
  // A job whose first lines may set something, then a move of 300 mm at
  // 6000 mm/min that the laser slows from as its acceleration says: STOP in it.
  const std::string longMove = "G1X300F6000S0";
  // The lines passed in go first, then units, absolute mode and the long move, with two lines
  // waiting behind it. STOP is pressed only after the fake has the move and the link has seen Run.
  const auto stopInTheJobsLongMove = [&](std::vector<std::string> lines) {
    fake_->When(longMove, testkit::Action::Runs);
    for (const char* line : {"G21", "G90", longMove.c_str(), "G4P0.1", "G0X0"}) lines.emplace_back(line);
    machine().startJob("Setup", JobLines(lines));
    // The link reads GRBL's answers on this thread: spin, don't block.
    ASSERT_TRUE(spinUntil([&] {
      const auto sent = fake_->Lines();
      return std::find(sent.begin(), sent.end(), longMove) != sent.end();
    }));
    ASSERT_TRUE(spinUntil([&] { return state() == Kind::run; }));
    stopAndWait();
    ASSERT_TRUE(resetCame());
  };
  const auto restedWithoutLoss = [&] {
    // At least the full braking time, and at most a second beyond it: a reset too early would lose
    // the position, one too late would leave the user waiting.
    EXPECT_GE(sinceHold(), 2500ms);
    EXPECT_LT(sinceHold(), 3500ms);
    ASSERT_TRUE(rebooted());
    EXPECT_FALSE(seen().positionLost);
  };
  const auto withinASecond = [&] {
    // The range around one second: here the reset goes without waiting for the 2.5 s the head
    // needs.
    EXPECT_GE(sinceHold(), 900ms);
    EXPECT_LT(sinceHold(), 1500ms);
  };

  // One run each: set shapes the fake before the link is made, run plays the case on a connected
  // laser with a job of five lines pending.
  struct Case {
    const char* name;
    std::function<void(testkit::FakeGrblOptions&)> set;
    std::function<void()> run;
  };
  const Case cases[] = {
      {"settings changed from the console, then STOP in a move needing 2.5 s",
       [](testkit::FakeGrblOptions& options) { options.brakesFromSettings = true; },
       [&] {
         settingsRead();
         // Settings 120 and 121 are the accelerations in X and Y. Both are changed, since the
         // slower axis decides how long braking takes, and the link has to go by the new values
         // and not by those read on connecting.
         machine().send("$120=40");
         machine().send("$121=40");
         ASSERT_TRUE(spinUntil([&] { return machine().settings().at(121) == "40"; }));
         app_testing::settle();
         EXPECT_EQ(machine().settings().at(120), "40");
         stopInAMoveNeeding2500ms();
       }},
      {"settings changed by a job's lines, then STOP in a move needing 2.5 s",
       [](testkit::FakeGrblOptions& options) { options.brakesFromSettings = true; },
       [&] {
         settingsRead();
         machine().startJob("Setup", JobLines(std::vector<std::string>{"$120=40", "$121=40", "G0X1"}));
         ASSERT_TRUE(spinUntil([&] { return machine().job()->state == JobState::completed(); }));
         // Waited for apart from the job's end, because the link may take over the changed values
         // a moment after the last line is answered.
         ASSERT_TRUE(spinUntil([&] { return machine().settings().at(121) == "40"; }));
         app_testing::settle();
         stopInAMoveNeeding2500ms();
       }},
      {"a job's own setting lines answered, then STOP in its move needing 2.5 s",
       [](testkit::FakeGrblOptions& options) { options.brakesFromSettings = true; },
       [&] {
         settingsRead();
         // The settings and the move sit in the same job, so the new accelerations have to count
         // while that job is still running.
         stopInTheJobsLongMove({"$120=40", "$121=40"});
         restedWithoutLoss();
       }},
      {"the console's settings followed at once by a job, then STOP in its move needing 2.5 s",
       [](testkit::FakeGrblOptions& options) { options.brakesFromSettings = true; },
       [&] {
         settingsRead();
         machine().send("$120=40");
         machine().send("$121=40");
         // No setup lines, and no wait after the two commands above: the job follows on their
         // heels, and the stop must still use the values they set.
         stopInTheJobsLongMove({});
         restedWithoutLoss();
       }},
      {"a job's own $32=0 answered, then STOP: a second at most",
       [](testkit::FakeGrblOptions& options) { options.holdTime = 2500ms; },
       [&] {
         settingsRead();
         stopInTheJobsLongMove({"$32=0"});
         withinASecond();
       }},
      {"a job's own $RST=$ answered, then STOP: a second at most",
       [](testkit::FakeGrblOptions& options) { options.holdTime = 2500ms; },
       [&] {
         settingsRead();
         stopInTheJobsLongMove({"$RST=$"});
         withinASecond();
       }},
      {"requests merged into one report, then STOP at rest",
       [](testkit::FakeGrblOptions& options) { options.reportTime = 5ms; },
       [&] {
         settingsRead();
         // A stalled link: the polls arrive together and get one report.
         fake_->SetFrozen(true);
         // Long enough for several status polls to pile up unread. On thawing they are answered by
         // a single report, so a link that expected one answer for each would still be counting.
         QTest::qWait(1500);
         const auto before = machine().lastStatusAt();
         fake_->SetFrozen(false);
         ASSERT_TRUE(spinUntil([&] { return machine().lastStatusAt() != before; }));
         QTest::qWait(50);
         stopAndWait();
         ASSERT_TRUE(resetCame());
         // The laser is at rest and the report says so, which means there is nothing to wait for
         // between the hold and the reset.
         EXPECT_LT(sinceHold(), 200ms);
       }},
      {"Hold:1 still reported at the settings' deadline, laser mode on",
       [](testkit::FakeGrblOptions& options) { options.holdTime = 2500ms; },
       [&] {
         settingsRead();
         startMoving();
         stopAndWait();
         EXPECT_EQ(machine().job()->state, JobState::stopped());
         ASSERT_TRUE(resetCame());
         // The laser still reports that it is braking when the time worked out from the settings
         // is up. The reset must hold off until it has come to rest.
         EXPECT_GE(sinceHold(), 2500ms);
         EXPECT_LT(sinceHold(), 3500ms);
         ASSERT_TRUE(rebooted());
         EXPECT_FALSE(seen().positionLost);
       }},
      {"a reset answered by ALARM:3 is told on the card",
       [](testkit::FakeGrblOptions& options) {
         options.holdTime = 2500ms;
         // Turns laser mode off in the fake's own settings. Together with a hold of 2.5 s this has
         // the reset arrive in motion, which GRBL answers with alarm 3.
         for (auto& [number, value] : options.settings)
           if (number == 32) value = "0";
       },
       [&] {
         settingsRead();
         startMoving();
         stopAndWait();
         // The job is already stopped when the alarm comes, so the code is added to a finished job
         // afterwards and the card's text has to follow it.
         ASSERT_TRUE(spinUntil([&] { return machine().job()->state.code == 3; }));
         app_testing::settle();
         EXPECT_EQ(card.finishedText(),
                   QString::fromUtf8("Sign stopped at line 0 of 20 — the laser lost its position: home it, or Unlock"));
         saveShot(*view_, "laser-direct-stop-lost-position");
       }},
      {"STOP after a limit alarm and its message: one reset, one banner",
       [](testkit::FakeGrblOptions&) {},
       [&] {
         settingsRead();
         fake_->SendAlarm(1);
         fake_->ResetToContinue();
         ASSERT_TRUE(spinUntil([&] { return state() == Kind::alarm; }));
         // After a limit alarm GRBL takes nothing but a reset, so even the unlock is turned away
         // here instead of being left unanswered on the line.
         EXPECT_EQ(refusal([&] { machine().send("$X"); }), alarmed);
         ASSERT_TRUE(spinUntil([&] { return consoleHas("[MSG:Reset to continue]"); }));
         stopAndWait();
         ASSERT_TRUE(resetCame());
         EXPECT_LT(sinceHold(), 500ms);
         restartedOnceAfter(1);
       }},
      {"STOP after a limit alarm, then its message: GRBL threw the reset away, so a second",
       [](testkit::FakeGrblOptions&) {},
       [&] {
         settingsRead();
         fake_->SendAlarm(2);
         ASSERT_TRUE(spinUntil([&] { return state() == Kind::alarm; }));
         // The stop comes before GRBL's message this time. GRBL throws away a reset that arrives
         // then, so the first one must bring no banner and the link must go on counting as
         // stopping.
         stopAndWait();
         ASSERT_TRUE(resetCame());
         QTest::qWait(100);
         EXPECT_EQ(bannersSinceHold(), 0u) << "the reset came before the message";
         EXPECT_TRUE(machine().isStopping());
         fake_->ResetToContinue();
         const auto told = std::chrono::steady_clock::now();
         ASSERT_TRUE(spinUntil([&] { return fake_->RealtimeCount('\x18') == 2; }));
         // The second reset follows the message by about a second, not at once, so that it falls
         // after the point where GRBL would discard it.
         EXPECT_GE(std::chrono::steady_clock::now() - told, 900ms);
         restartedOnceAfter(2);
       }},
      {"a console line after an alarm mid-job",
       [](testkit::FakeGrblOptions&) {},
       [&] {
         settingsRead();
         startMoving();
         fake_->SendAlarm(2);
         ASSERT_TRUE(spinUntil([&] { return machine().job()->state == JobState::alarmed(2); }));
         // The number of lines before the refused commands. It must be the same at the end, which
         // shows that neither the direct call nor the console wrote anything to the alarmed laser.
         const std::size_t written = fake_->LineCount();
         EXPECT_EQ(refusal([&] { machine().send("$G"); }), alarmed);
         ConsoleView& console = view_->console();
         QTest::keyClicks(&console.input(), "$G");
         QTest::keyClick(&console.input(), Qt::Key_Return);
         ASSERT_TRUE(spinUntil([&] { return !alertMessage(window_->window).isEmpty(); }));
         EXPECT_EQ(alertMessage(window_->window).toStdString(), alarmed);
         QTest::mouseClick(alertButton(window_->window, "ok"), Qt::LeftButton);
         ASSERT_TRUE(spinUntil([&] { return alertMessage(window_->window).isEmpty(); }));
         console.input().clear();
         app_testing::settle();
         EXPECT_EQ(view_->status().stateText(), "Alarm");
         QTest::qWait(300);  // polls go on, unanswered
         // Unanswered polls must not turn the state into anything else: the alarm stays on the
         // card until a reset.
         EXPECT_EQ(view_->status().stateText(), "Alarm");
         EXPECT_EQ(fake_->LineCount(), written);
         saveShot(*view_, "laser-direct-alarm-mid-job");
       }},
      {"after an alarm that leaves nothing unanswered, Unlock goes",
       [](testkit::FakeGrblOptions&) {},
       [&] {
         settingsRead();
         fake_->SendAlarm(9);
         ASSERT_TRUE(spinUntil([&] { return state() == Kind::alarm; }));
         // Alarm 9 is a failed homing, after which GRBL still listens. The unlock goes straight
         // out, with no STOP before it.
         machine().send("$X");
         EXPECT_TRUE(fakeGot("$X"));
       }},
      {"a job started in alarm, and one that unlocks first",
       [](testkit::FakeGrblOptions&) {},
       [&] {
         settingsRead();
         fake_->SendAlarm(9);  // homing failed: GRBL still answers "?"
         ASSERT_TRUE(spinUntil([&] { return state() == Kind::alarm; }));
         EXPECT_EQ(refusal([&] { machine().startJob("Sign", jobLines(3)); }),
                   "The laser is in alarm: Unlock or home it first.");
         std::vector<std::string> unlocking = jobLines(3);
         // With the unlock as its first line the same job is let through in alarm, because it
         // clears the alarm itself before the moves.
         unlocking.insert(unlocking.begin(), "$X");
         machine().startJob("Sign", unlocking);
         EXPECT_TRUE(spinUntil([&] { return machine().job()->state == JobState::completed(); }));
       }},
      {"a job refused line by line names its first refused line",
       [](testkit::FakeGrblOptions&) {},
       [&] {
         settingsRead();
         // The fake rejects all five lines. They are in its buffer together, so the later errors
         // arrive after the job has already been held on the first.
         for (const std::string& line : jobLines(5)) fake_->When(line, testkit::Action::Reject, 9);
         machine().startJob("Sign", jobLines(5));
         ASSERT_TRUE(spinUntil([&] {
           return std::count_if(machine().console().begin(), machine().console().end(), [](const ConsoleLine& line) {
                    return line.text.rfind("Line 5: error:9", 0) == 0;
                  }) == 1;
         }));
         EXPECT_EQ(machine().job()->state, JobState::pausedOnError(1, 9));
         EXPECT_EQ(machine().job()->done, 1);
         stopAndWait();
         EXPECT_EQ(card.finishedText(), "Sign stopped at line 1 of 5");
       }},
      {"a controller frozen mid-job",
       [](testkit::FakeGrblOptions&) {},
       [&] {
         settingsRead();
         startMoving();
         fake_->SetFrozen(true);
         stopAndWait();
         // A stop nobody answered is not recorded as stopped: whether the head really halted is
         // unknown, so the job counts as interrupted and nothing new may start.
         EXPECT_EQ(machine().job()->state, JobState::interrupted(1, LaserMachine::stopUnanswered));
         EXPECT_EQ(card.finishedText(), QString("Sign interrupted at line 1: ") + LaserMachine::stopUnanswered);
         EXPECT_FALSE(card.title().ready()) << "no burn is offered";
         EXPECT_EQ(machine().console().back().text, LaserMachine::stopUnanswered);
         EXPECT_EQ(refusal([&] { machine().startJob("Again", jobLines(2)); }), LaserMachine::stopUnanswered);
         saveShot(*view_, "laser-direct-stop-unanswered");
         // On thawing the fake works through the bytes that waited. Only the banner that follows
         // clears the unanswered stop, and after it a new job runs through.
         fake_->SetFrozen(false);  // it takes the hold and the reset now
         ASSERT_TRUE(rebooted());
         fake_->SetAnswering(true);
         machine().startJob("Again", jobLines(2));
         EXPECT_TRUE(spinUntil([&] { return machine().job()->state == JobState::completed(); }));
       }},
      {"a controller frozen mid-job that takes the late reset while moving",
       [](testkit::FakeGrblOptions& options) { options.holdTime = 2500ms; },
       [&] {
         settingsRead();
         startMoving();
         fake_->SetFrozen(true);
         stopAndWait();
         ASSERT_EQ(machine().job()->state.kind, JobStateKind::interrupted);
         // The hold and the reset are read back to back, so there is no time to brake for 2.5 s
         // and the position is lost. The alarm's code is then added to the job that had already
         // ended.
         fake_->SetFrozen(false);  // the hold and at once the reset: ALARM:3
         ASSERT_TRUE(spinUntil([&] { return machine().job()->state.code == 3; }));
         app_testing::settle();
         EXPECT_EQ(card.finishedText(), QString("Sign interrupted at line 1: ") + LaserMachine::stopUnanswered +
                                            QString::fromUtf8(" — the laser lost its position: home it, or Unlock"));
         EXPECT_TRUE(seen().positionLost);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::FakeGrblOptions options = quietBoard();
    c.set(options);
    // Closes the old link before the next fake opens, so each case starts from fresh settings,
    // events and counts.
    fake_.reset();
    connect(options);
    pending(5);
    c.run();
  }
}

// A port that accepts and never answers: nothing goes there but the link's
// own questions, and no burn or frame is offered.
// Another laser may be on the new link: the last one's position is not its own.
TEST_F(MachineViewTest, ANewLinkShowsNoPositionUntilItsFirstReport) {
  connect();
  fake_->SetStatusFields("MPos:15.000,18.000,0.000|WCO:5.000,5.000,0.000");
  // The work position is the machine position less the offset: 18 - 5 = 13 in Y and 15 - 5 = 10 in
  // X.
  ASSERT_TRUE(spinUntil([&] { return view_->status().yText() == "13.00"; }));
  EXPECT_EQ(view_->status().xText(), "10.00");

  testkit::FakeGrblOptions options = quietBoard();
  options.silent = true;
  auto silent = FakeGrbl::OnTcp(options);
  machine().connect("127.0.0.1", silent->TcpPort());
  ASSERT_TRUE(spinUntil([&] { return machine().isConnected(); }));
  app_testing::settle();
  EXPECT_EQ(view_->status().stateText(), "Waiting for status…");
  // A dash and not a zero, since zero would be a position. The state behind the card must be empty
  // as well, or a job could still be placed by the last laser's head.
  EXPECT_EQ(view_->status().xText(), QString::fromUtf8("—"));
  EXPECT_EQ(view_->status().yText(), QString::fromUtf8("—"));
  EXPECT_FALSE(machine().workPosition().has_value());
  EXPECT_FALSE(state_->laser().laserPosition().has_value());
  saveShot(*view_, "laser-direct-new-link-no-position");

  // The next laser's own report is shown, without the last one's offset.
  auto next = FakeGrbl::OnTcp(quietBoard());
  next->SetStatusFields("MPos:3.000,4.000,0.000|FS:0,0");
  machine().connect("127.0.0.1", next->TcpPort());
  // This report carries no offset. Had the last laser's offset of 5 been kept, X would read -2.00
  // in place of 3.00.
  ASSERT_TRUE(spinUntil([&] { return view_->status().xText() == "3.00"; }));
  EXPECT_EQ(view_->status().yText(), "4.00");
}

TEST_F(MachineViewTest, APortWhereNoGrblAnswersGetsNoBurn) {
  testkit::FakeGrblOptions options = quietBoard();
  options.silent = true;
  // Made and connected by hand, because connect() waits for a status report and this port sends
  // none.
  fake_ = FakeGrbl::OnTcp(options);
  pending(5);
  machine().connect("127.0.0.1", fake_->TcpPort());
  ASSERT_TRUE(spinUntil([&] { return machine().isConnected(); }));
  app_testing::settle();
  JobCard& card = view_->job();
  EXPECT_FALSE(card.title().ready());
  EXPECT_FALSE(card.frameButton().capsule(true)->hasAction());
  EXPECT_FALSE(card.frameButton().capsule(false)->hasAction());
  // A tap on the inert button must do nothing at all, so it is the absence of the question to
  // confirm that is checked.
  card.startButton().button().tap();
  app_testing::settle();
  EXPECT_EQ(alertButton(window_->window, "confirm"), nullptr) << "Start burn is inert";
  saveShot(*view_, "laser-direct-silent-port");
  try {
    // Goes to the link itself, past the screen, to show that the refusal doesn't hang on the
    // button alone. The kind of the error is compared, not its wording.
    machine().startJob("Sign", jobLines(5));
    ADD_FAILURE() << "a job went to a port where no GRBL answered";
  } catch (const CommandError& refused) {
    EXPECT_EQ(refused.kind(), CommandError::notAnswered);
  }
  // The link gives up by itself after asking in vain. The line and byte checks follow once it has
  // closed, when no more can be sent.
  ASSERT_TRUE(spinUntil([&] { return !machine().isConnected(); }));
  EXPECT_EQ(machine().connection().error, LaserMachine::notGrbl);
  // The complete list: the link's own "$I" and nothing else, so neither the refused job nor a
  // request for the settings reached the port.
  EXPECT_EQ(fake_->Lines(), std::vector<std::string>{"$I"});
  for (const testkit::Event& event : fake_->Events()) {
    if (event.kind == testkit::Event::Kind::Realtime) {
      EXPECT_EQ(event.text, "?");
    }
  }
  EXPECT_FALSE(machine().job().has_value());
}
