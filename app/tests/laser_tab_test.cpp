// The Laser tab's shell, the connect view and the quit guard.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <memory>

#include "app/base/engine.hpp"
#include "app/design/tab/save_guard.hpp"
#include "app/laser/link/bridge_host_guard.hpp"
#include "app/laser/link/laser_controller.hpp"
#include "app/laser/screens/connect_view.hpp"
#include "app/laser/screens/console_view.hpp"
#include "app/laser/screens/laser_tab.hpp"
#include "app/laser/screens/machine_view.hpp"
#include "app/state/app_state.hpp"
#include "app/state/exit_guards.hpp"
#include "app/widgets/kit.hpp"
#include "fixtures.hpp"
#include "mdns_responder.hpp"
#include "testing.hpp"
#include "testkit/fake_grbl.hpp"
#include "widget_testing.hpp"
#include "app/startup.hpp"
#include "app/shell.hpp"
#include "app/state/app_scope.hpp"

namespace {

using namespace std::chrono_literals;
using app_testing::alertButton;
using app_testing::alertText;
using app_testing::Env;
using app_testing::FakeEngineControl;
using app_testing::FakePlatform;
using app_testing::Folder;
using app_testing::freePort;
using app_testing::quietBoard;
using app_testing::saveShot;
using app_testing::deleting::spinUntil;
using testkit::FakeGrbl;

// Pins the text-to-port rules: blanks round the number are dropped, a leading plus is accepted,
// and whatever can't be read whole as a number from 1 to 65535 gives no port at all. The result is
// never a clamped or partly read one.
TEST(PortNumberTest, OnlyWholeNumbersFromOneTo65535) {
  struct Row {
    const char* text;
    std::optional<int> port;
  };
  // The rows worth knowing: "010" is read as decimal 10, not as octal 8, while "0x1F" is read as
  // hexadecimal, 1 × 16 + 15 = 31. A bare "0x" has no digits, and "80.5" and "8o23" stop being
  // numbers part-way. The twenty nines exceed even a 64-bit integer, so overflow has to end as no
  // port, not as a wrapped value.
  const Row rows[] = {{"0", {}},         {"65536", {}},  {"abc", {}},   {"", {}},     {"  ", {}},
                      {"65535", 65535},  {" 8023 ", 8023}, {"1", 1},    {"+80", 80},  {"-1", {}},
                      {"010", 10},       {"0x1F", 31},   {"0x", {}},    {"80.5", {}}, {"8o23", {}},
                      {"99999999999999999999", {}}};
  // The quotes in the failure message keep the empty and the blank row visible.
  for (const Row& row : rows) EXPECT_EQ(portNumber(row.text), row.port) << '"' << row.text << '"';
}

// Puts a real tab and its toolbar action into a test window, over a state whose engine is a
// scripted fake. Each test drives the widgets as a user would and reads the outcome from the
// widgets, the machine or the fake laser.
class LaserTabTest : public testing::Test {
 protected:
  // The engine's script is set before the state is loaded, so it is in place for what loading
  // asks. The tab gets guards_ here, before it is ever shown, which the quit test on a hidden tab
  // relies on.
  void SetUp() override {
    control_.script("{}");
    state_ = startup::loadState(platform_, engine_);
    window_ = std::make_unique<app_testing::TestWindow>(1100, 1000);
    tab_ = new LaserTab(*state_, &guards_, &window_->window);
    tab_->resize(1100, 1000);
    tab_->show();
    action_ = new LaserToolbarAction(*state_, &window_->window);
    app_testing::settle();
  }
  // The window goes first, while the state and the guards handed to the tab still exist. Only then
  // is the fake laser asked what went wrong, and only in tests that made one. Comparing with an
  // empty list prints the failures themselves.
  void TearDown() override {
    window_.reset();
    if (fake_) {
      EXPECT_EQ(fake_->Failures(), std::vector<std::string>{});
    }
  }
  // Null while another kind of screen is up, because of the qobject_cast. The tab may swap its
  // screen on a connect or a disconnect, so fetch the view again after either instead of keeping
  // the pointer.
  ConnectView* connectView() const { return qobject_cast<ConnectView*>(tab_->screen()); }
  MachineView* machineView() const { return qobject_cast<MachineView*>(tab_->screen()); }
  LaserMachine& machine() { return state_->laser().machine(); }
  // Replaces the text by keystrokes, which make the field emit textEdited; setText() would not. An
  // empty text just leaves the field cleared.
  void type(QLineEdit& field, const QString& text) {
    field.selectAll();
    field.del();
    QTest::keyClicks(&field, text);
  }
  // Brings the tab to the direct machine view through the widgets alone. The assertions here
  // return only from this helper, so a caller carries on after a failure and has to check what it
  // needs.
  void connectDirect() {
    fake_ = FakeGrbl::OnTcp(quietBoard());
    ConnectView* view = connectView();
    ASSERT_NE(view, nullptr);
    // The mode comes before the port: each mode has its own stored port, and switching puts that
    // one into the field, so a port typed earlier would be replaced.
    view->setMode(false);
    type(view->address(), "127.0.0.1");
    type(view->port(), QString::number(fake_->TcpPort()));
    view->tapConnect();
    ASSERT_TRUE(spinUntil([&] { return tab_->showing() == LaserTab::Showing::direct; }));
  }

  // The order of these members matters. platform_ is initialised from folder_.path, and
  // destruction runs in reverse, so window_ goes before the fake laser, the guards and the state
  // that its widgets were built on.
  Folder folder_;
  FakePlatform platform_{folder_.path / "data"};
  Engine engine_ = Engine::open({MORV_FAKE_ENGINE});
  FakeEngineControl control_;
  std::unique_ptr<AppState> state_;
  ExitGuards guards_;
  std::unique_ptr<FakeGrbl> fake_;
  std::unique_ptr<app_testing::TestWindow> window_;
  LaserTab* tab_ = nullptr;
  LaserToolbarAction* action_ = nullptr;
};

TEST_F(LaserTabTest, TheConnectViewShowsItsSectionsInCapitals) {
  ConnectView* view = connectView();
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(tab_->showing(), LaserTab::Showing::connect);
  EXPECT_FALSE(action_->shown());
  EXPECT_EQ(view->sectionTitles(), (QStringList{"MORV BRIDGES ON THIS NETWORK", "CONNECT BY ADDRESS"}));
  // With no bridge found yet, the list holds this one line in place of a bridge's name.
  EXPECT_EQ(view->bridgeRows(), QStringList{"Looking for Morv Bridges…"});
  EXPECT_FALSE(view->showsReconnecting());
  EXPECT_TRUE(view->bridgeMode());
  EXPECT_EQ(view->port().text(), "8023");
  EXPECT_EQ(view->addressFootnote(), "Morv Bridge listens on port 8023.");
  EXPECT_EQ(view->connectLabel(), "Connect");
  // The port is already filled in, but no address has been typed, and a port alone isn't enough to
  // connect.
  EXPECT_FALSE(view->canConnect());
  saveShot(*tab_, "laser-connect");
}

// The address is good throughout the loop, so the port alone has to block the connect. Return is
// pressed in both fields because either could start an attempt without going through the button.
TEST_F(LaserTabTest, ABadPortLeavesConnectUnavailableAndReturnDoesNothing) {
  ConnectView* view = connectView();
  view->setMode(false);
  type(view->address(), "127.0.0.1");
  for (const char* port : {"0", "65536", "letters", ""}) {
    type(view->port(), port);
    EXPECT_FALSE(view->canConnect()) << port;
    QTest::keyClick(&view->port(), Qt::Key_Return);
    QTest::keyClick(&view->address(), Qt::Key_Return);
    // Still disconnected, not connecting or failed: Return didn't even begin an attempt.
    EXPECT_EQ(machine().connection().kind, LaserConnectionKind::disconnected) << port;
  }
  // The highest valid port frees the button, which shows the address wasn't what held it back.
  // Blanks for an address then close it again.
  type(view->port(), "65535");
  EXPECT_TRUE(view->canConnect());
  type(view->address(), "   ");
  EXPECT_FALSE(view->canConnect());
}

// Each mode keeps its port under its own key, "laser.port" for direct and "bridge.port" for a
// bridge, so an edit in one mode must not reach the other.
TEST_F(LaserTabTest, SwitchingModesShowsAndStoresEachModesPort) {
  ConnectView* view = connectView();
  Prefs& prefs = state_->prefs();
  view->setMode(false);
  EXPECT_EQ(prefs.text("connect.mode"), "direct");
  EXPECT_EQ(view->port().text(), "23");
  // Switching alone stores the mode's default port; nothing has been typed yet.
  EXPECT_EQ(prefs.text("laser.port"), "23");
  EXPECT_TRUE(view->addressFootnote().startsWith("Any GRBL laser on a network socket"));
  type(view->port(), "2323");
  EXPECT_EQ(prefs.text("laser.port"), "2323");
  view->setMode(true);
  EXPECT_EQ(view->port().text(), "8023");
  EXPECT_EQ(prefs.text("bridge.port"), "8023");
  type(view->port(), "9000");
  // There and back once more: 2323 returns for direct and 9000 for the bridge, so neither edit has
  // overwritten the other.
  view->setMode(false);
  EXPECT_EQ(view->port().text(), "2323");
  view->setMode(true);
  EXPECT_EQ(view->port().text(), "9000");
  // The address has a single key for both modes: it is typed here in bridge mode and lands in
  // "laser.host", blanks included.
  type(view->address(), " 10.0.0.5 ");
  EXPECT_EQ(prefs.text("laser.host"), " 10.0.0.5 ");
}

TEST_F(LaserTabTest, SwitchingTheConnectionKindLeavesThePortFieldInPlace) {
  ConnectView* view = connectView();
  ASSERT_NE(view, nullptr);
  // Scrolled to the end of a short window, where a shorter page would pull
  // every row down.
  for (const int height : {1000, 520}) {
    tab_->resize(1100, height);
    view->setMode(false);
    // The scroll range comes from the layout, so the layout has to settle before maximum() is
    // read, and the scrolling has to settle before the field is measured.
    app_testing::settle();
    auto* scroll = view->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    app_testing::settle();
    // Measured in the window's coordinates, so a shift shows whether it comes from the layout or
    // from the scroll position.
    const QPoint place = view->port().mapTo(&window_->window, QPoint(0, 0));
    // The place was taken in direct mode. These three steps compare it with the bridge page and
    // cross the switch in both directions.
    for (const bool bridge : {true, false, true}) {
      view->setMode(bridge);
      app_testing::settle();
      EXPECT_EQ(view->port().mapTo(&window_->window, QPoint(0, 0)), place) << height << (bridge ? " bridge" : " direct");
    }
  }
}

TEST_F(LaserTabTest, ADirectLinkToAPortWhereNoGrblAnswersSaysSoAndOffersNoBurn) {
  // A web server: it answers whatever comes with an HTTP error, never as GRBL.
  QTcpServer web;
  // Port 0 lets the system pick a free one; serverPort() gives it to the connect form below.
  ASSERT_TRUE(web.listen(QHostAddress::LocalHost, 0));
  QObject::connect(&web, &QTcpServer::newConnection, [&] {
    QTcpSocket* client = web.nextPendingConnection();
    QObject::connect(client, &QTcpSocket::readyRead, client, [client] {
      client->readAll();
      client->write("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
    });
  });
  ConnectView* view = connectView();
  view->setMode(false);
  type(view->address(), "127.0.0.1");
  type(view->port(), QString::number(web.serverPort()));
  view->tapConnect();
  // The TCP connection itself succeeds here, so the failure can come only once the machine gives
  // up on hearing from GRBL. That is why the wait is as long as 15 s.
  ASSERT_TRUE(spinUntil([&] { return machine().connection().kind == LaserConnectionKind::failed; }, 15s));
  EXPECT_EQ(machine().connection().error, std::string(LaserMachine::notGrbl));
  ASSERT_TRUE(spinUntil([&] { return tab_->showing() == LaserTab::Showing::connect; }));
  app_testing::settle();
  // Fetched again, not reused: the attempt may have replaced the screen that view pointed to.
  ConnectView* back = connectView();
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->problemText(), "Connected, but no GRBL laser answered on that port.");
  EXPECT_FALSE(machine().isConnected());
  saveShot(window_->window, "laser-direct-not-grbl");
}

TEST_F(LaserTabTest, ConnectingDirectlyLeadsToTheMachineViewAndADroppedLinkBack) {
  // Follows one direct link through its whole life: connecting, idle, running a job, and cut off
  // by the laser. The later checks depend on the state left by the earlier ones.
  fake_ = FakeGrbl::OnTcp(quietBoard());
  ConnectView* view = connectView();
  view->setMode(false);
  // Blanks round the address and the port are dropped; the stored text keeps them.
  type(view->address(), " 127.0.0.1 ");
  type(view->port(), " " + QString::number(fake_->TcpPort()) + " ");
  view->tapConnect();
  EXPECT_EQ(state_->prefs().text("laser.host"), " 127.0.0.1 ");
  // On loopback the link may be up before this line runs, so the busy look is checked only while
  // the connect view is still there.
  if (tab_->showing() == LaserTab::Showing::connect) {
    EXPECT_TRUE(view->busy());
    EXPECT_EQ(view->connectLabel(), "Connecting…");
    EXPECT_FALSE(view->canConnect());
  }
  ASSERT_TRUE(spinUntil([&] { return tab_->showing() == LaserTab::Showing::direct; }));
  MachineView* shown = machineView();
  ASSERT_NE(shown, nullptr);
  // The same kind of race: the first status may already have arrived, and then the waiting text
  // has rightly gone.
  if (!machine().status()) {
    EXPECT_EQ(shown->status().stateText(), "Waiting for status…");
  }
  ASSERT_TRUE(spinUntil([&] { return shown->status().stateText() == "Idle"; }));
  EXPECT_EQ(shown->status().xText(), "0.00");
  EXPECT_EQ(shown->status().yText(), "0.00");
  const QStringList console = shown->console().shownLines();
  ASSERT_GE(console.size(), 2);
  EXPECT_EQ(console[0], "Connecting to 127.0.0.1:" + QString::number(fake_->TcpPort()) + "…");
  EXPECT_EQ(console[1], "Connected");

  // The red "Disconnect", inert while a job holds the laser.
  app_testing::settle();
  EXPECT_TRUE(action_->shown());
  EXPECT_TRUE(action_->button().hasAction());
  saveShot(window_->window, "laser-direct-connected");
  fake_->SetAnswering(false);
  // A name long enough that the Last job row wraps.
  const std::string jobName = "The sign for the workshop's front door";
  machine().startJob(jobName, {"G1X1", "G1X2", "G1X3"});
  app_testing::settle();
  EXPECT_TRUE(action_->shown());
  EXPECT_FALSE(action_->button().hasAction());

  // The laser hangs up: the connect view with the reason and the cut-off job.
  fake_->HangUp();
  ASSERT_TRUE(spinUntil([&] { return tab_->showing() == LaserTab::Showing::connect; }));
  app_testing::settle();
  EXPECT_FALSE(action_->shown());
  ConnectView* back = connectView();
  ASSERT_NE(back, nullptr);
  // Reading the error without a check relies on a hang-up leaving a reason in the connection,
  // unlike a disconnect the user asked for.
  const std::string reason = *machine().connection().error;
  EXPECT_EQ(back->problemText().toStdString(), reason);
  // The laser answered none of the job's lines: it ran none, so no stop is named.
  EXPECT_EQ(back->lastJobText().toStdString(), jobName + " stopped at line 1 of 3 — " + machine().job()->state.reason + ".");
  // The first section under the wordmark, seen without scrolling in a short window too.
  ASSERT_FALSE(back->sectionTitles().isEmpty());
  EXPECT_EQ(back->sectionTitles().first(), "LAST JOB");
  tab_->resize(1100, 500);
  app_testing::settle();
  {
    auto* note = back->findChild<widgets::IconLabel*>("lastJobNote");
    ASSERT_NE(note, nullptr);
    // The note's rectangle in the view's own coordinates. It must lie wholly inside the view when
    // the tab is only 500 high, with no scrolling done first.
    const QRect seen(note->mapTo(back, QPoint(0, 0)), note->size());
    EXPECT_TRUE(back->rect().contains(seen)) << seen.y() << " + " << seen.height() << " in " << back->height();
  }
  tab_->resize(1100, 1000);
  app_testing::settle();
  saveShot(*tab_, "laser-connect-last-job");
  // Each note shows whole, however many lines it wraps to, from the row's left.
  auto* lastJob = back->findChild<widgets::IconLabel*>("lastJobNote");
  ASSERT_NE(lastJob, nullptr);
  // Without this the height checks in the loop would prove little: a name that fits on one line
  // would pass them even if wrapping were broken.
  EXPECT_GT(lastJob->heightForWidth(lastJob->width()), lastJob->sizeHint().height());  // it wraps here
  for (const char* name : {"lastJobNote", "connectProblem"}) {
    auto* label = back->findChild<widgets::IconLabel*>(name);
    ASSERT_NE(label, nullptr) << name;
    EXPECT_GE(label->height(), label->heightForWidth(label->width())) << name;
    // The card is two parents up from the label, with the row between them. A change to that
    // nesting has to be followed here and in the long-name test.
    QWidget* card = label->parentWidget()->parentWidget();
    EXPECT_TRUE(card->rect().contains(QRect(label->mapTo(card, QPoint(0, 0)), label->size()))) << name;
    EXPECT_EQ(label->x(), 16) << name;
  }
}

// The reason ends the sentence with its own mark or a full stop; the laser
// stopped only if it ran some of the job and answered the stop; a long name is
// cut in the middle.
TEST(ConnectViewWords, TheLastJobRowSaysWhatHappened) {
  const auto cut = [](std::string name, int done, std::string reason) {
    JobProgress job;
    job.name = std::move(name);
    job.total = 185;
    job.done = done;
    job.state = JobState::interrupted(done + 1, std::move(reason));
    return connect_view::lastJobLine(job).toStdString();
  };
  // Three endings in turn. A reason without a mark gets a full stop; with 0 lines done there is no
  // sentence about the laser stopping; a reason ending in a question mark keeps it and gains no
  // full stop.
  EXPECT_EQ(cut("Sign", 90, "The laser closed the connection"),
            "Sign stopped at line 91 of 185 — The laser closed the connection. The laser stopped there.");
  EXPECT_EQ(cut("Sign", 0, "Connected, but no GRBL laser answered on that port."),
            "Sign stopped at line 1 of 185 — Connected, but no GRBL laser answered on that port.");
  EXPECT_EQ(cut("Sign", 3, "Is it on?"), "Sign stopped at line 4 of 185 — Is it on? The laser stopped there.");
  // A stop the laser never answered: its reason says the laser may still run.
  EXPECT_EQ(cut("Sign", 51, LaserMachine::stopUnanswered),
            std::string("Sign stopped at line 52 of 185 — ") + LaserMachine::stopUnanswered);
  // A reason that brings its own full stop must not end up with two.
  EXPECT_EQ(cut("Sign", 63, "The connection to the laser was lost."),
            "Sign stopped at line 64 of 185 — The connection to the laser was lost. The laser stopped there.");
  // 100 letters and an 11-character ending make 111 characters. The shortened name keeps its
  // ending, since that is where the file type and often the version stand.
  const std::string longName = std::string(100, 'a') + "-the-end.nc";
  const std::string line = cut(longName, 5, "Disconnected");
  EXPECT_EQ(line.find(longName), std::string::npos);
  EXPECT_NE(line.find("\u2026"), std::string::npos) << line;
  EXPECT_NE(line.find("-the-end.nc stopped at line 6 of 185 — Disconnected."), std::string::npos) << line;
  // The limit is 44 UTF-16 units with the ellipsis counted in. For plain letters that is 21 from
  // the front, the ellipsis and 22 from the end.
  EXPECT_EQ(connect_view::cutName(QString::fromStdString(longName)).size(), 44);
  // Emoji on both cuts stay whole or go whole.
  const QString emoji = QString::fromUtf8("\U0001F525");
  // 85 units, laid out so that both cuts fall inside an emoji, which takes two units. The first 21
  // units end after the front emoji's first half, and the last 22 begin with the rear emoji's
  // second half.
  const QString pairs = QString("a").repeated(20) + emoji + QString("b").repeated(40) + emoji + QString("c").repeated(21);
  const QString shortened = connect_view::cutName(pairs);
  // Walks the units and demands that each half of a surrogate pair has its partner beside it; a
  // lone half would show as a broken character.
  for (qsizetype at = 0; at < shortened.size(); ++at) {
    const QChar here = shortened.at(at);
    if (here.isHighSurrogate()) {
      EXPECT_TRUE(at + 1 < shortened.size() && shortened.at(at + 1).isLowSurrogate()) << at;
    }
    if (here.isLowSurrogate()) {
      EXPECT_TRUE(at > 0 && shortened.at(at - 1).isHighSurrogate()) << at;
    }
  }
  // At the front the split emoji goes whole, leaving the 20 letters directly before the ellipsis.
  EXPECT_TRUE(shortened.startsWith(QString("a").repeated(20) + QChar(0x2026))) << shortened.toStdString();
}

// A burn with a 150-character name cut off part-way: the Last job row cuts
// the name in the middle, keeps to its card and names the stop.
TEST_F(LaserTabTest, TheLastJobRowOfALongNameKeepsToItsCard) {
  connectDirect();
  ASSERT_TRUE(spinUntil([&] { return machine().isConnected(); }));
  app_testing::settle();
  // 132 letters, of which the first 33 are replaced by a 33-character prefix, plus an 18-character
  // ending give 150. The long run of x has no blank or underscore at which a line could break.
  const std::string name = std::string(4 * 33, 'x').replace(0, 33, "Workshop_sign_for_the_front_door_") +
                           "final_v2_7_1234.nc";
  ASSERT_EQ(name.size(), 150u);
  JobLines lines;
  // Thousands of lines, so that the job is still under way when the laser hangs up.
  for (int i = 0; i < 4000; ++i) lines.append("G1X" + std::to_string(i % 50) + "Y1");
  machine().startJob(name, lines);
  // Some lines have to be acknowledged first: with none done, the row would leave out the sentence
  // about the laser stopping, which is checked below.
  ASSERT_TRUE(spinUntil([&] { return machine().job() && machine().job()->done >= 20; }));
  fake_->HangUp();
  ASSERT_TRUE(spinUntil([&] { return tab_->showing() == LaserTab::Showing::connect; }));
  app_testing::settle();
  ConnectView* back = connectView();
  ASSERT_NE(back, nullptr);
  const QString said = back->lastJobText();
  EXPECT_TRUE(said.startsWith("Workshop_sign_for_the\u2026")) << said.toStdString();
  EXPECT_TRUE(said.contains("xfinal_v2_7_1234.nc stopped at line ")) << said.toStdString();
  EXPECT_TRUE(said.endsWith(". The laser stopped there.")) << said.toStdString();
  // The ellipsis is a single character, so two dots in a row could only come from a full stop
  // added to a reason that already had one.
  EXPECT_FALSE(said.contains("..")) << said.toStdString();
  auto* note = back->findChild<widgets::IconLabel*>("lastJobNote");
  ASSERT_NE(note, nullptr);
  // The row shows a cut name, so the tooltip is where the whole one can still be read.
  EXPECT_EQ(note->toolTip().toStdString(), name);
  // A narrower and shorter tab makes the note wrap anew; it must still fit its card and be tall
  // enough for all its lines.
  tab_->resize(1000, 650);
  app_testing::settle();
  QWidget* card = note->parentWidget()->parentWidget();
  EXPECT_TRUE(card->rect().contains(QRect(note->mapTo(card, QPoint(0, 0)), note->size())));
  EXPECT_GE(note->height(), note->heightForWidth(note->width()));
  saveShot(*tab_, "laser-connect-last-job-long-name");
}

// A disconnect the user asked for ends as disconnected, not as failed, so the connect view comes
// back without a problem text. A laser that hangs up does leave one.
TEST_F(LaserTabTest, DisconnectEndsTheDirectLink) {
  connectDirect();
  app_testing::settle();
  action_->button().tap();
  ASSERT_TRUE(spinUntil([&] { return tab_->showing() == LaserTab::Showing::connect; }));
  EXPECT_EQ(machine().connection().kind, LaserConnectionKind::disconnected);
  EXPECT_EQ(connectView()->problemText(), "");
}

TEST_F(LaserTabTest, APendingJobIsRemindedAndABridgeThatDoesNotAnswerSaysSo) {
  PendingJob job;
  job.name = "Sign";
  job.lines.assign(12345, "G1X1");
  state_->setPendingJob(job);
  app_testing::settle();
  // A connect attempt may replace the screen: the view is watched, not held.
  const QPointer<ConnectView> view = connectView();
  EXPECT_EQ(view->readyText(), "Sign — 12,345 lines. Connect to run it.");
  EXPECT_TRUE(view->sectionTitles().contains("READY TO BURN"));

  type(view->address(), "127.0.0.1");
  // The form is still in bridge mode, and a free port has nobody listening on it, so the attempt
  // has to fail.
  type(view->port(), QString::number(freePort()));
  view->tapConnect();
  EXPECT_TRUE(view->busy());
  EXPECT_EQ(view->connectLabel(), "Connecting…");
  // The wait also ends if the view is destroyed, which turns the QPointer null. The next line
  // tells that case from a finished attempt.
  ASSERT_TRUE(spinUntil([&] { return !view || !view->busy(); }, 20s));
  ASSERT_TRUE(view) << "the connect view was replaced";
  EXPECT_FALSE(view->problemText().isEmpty());
  EXPECT_EQ(tab_->showing(), LaserTab::Showing::connect);
  EXPECT_EQ(view->connectLabel(), "Connect");
}

TEST_F(LaserTabTest, TheThisComputerSectionIsGivenBusyAndConnectsToTheLocalBridge) {
  std::function<void()> connectLocal;
  std::vector<bool> busy;
  // The first callback builds the section, the second is told of later changes to a section that
  // exists. Both record the same two values, so `busy` and `connectLocal` hold the latest news
  // whichever one was called.
  tab_->setLocalSection(
      [&](bool isBusy, std::function<void()> connect) {
        busy.push_back(isBusy);
        connectLocal = std::move(connect);
        auto* section = new QLabel("This computer");
        section->setObjectName("thisComputer");
        return section;
      },
      [&](QWidget*, bool isBusy, std::function<void()> connect) {
        busy.push_back(isBusy);
        connectLocal = std::move(connect);
      });
  app_testing::settle();
  // A connect attempt may replace the screen: the view is watched, not held.
  const QPointer<ConnectView> view = connectView();
  ASSERT_NE(view->findChild<QLabel*>("thisComputer"), nullptr);
  ASSERT_TRUE(connectLocal);
  // The section is first told that nothing is going on; reading back() relies on the callback
  // having run, which the check above has shown.
  EXPECT_FALSE(busy.back());
  // With USB off there is no local bridge to reach: the attempt fails inline.
  connectLocal();
  EXPECT_TRUE(view->busy());
  EXPECT_EQ(view->connectLabel(), "Connecting…");
  ASSERT_TRUE(spinUntil([&] { return !view || !view->busy(); }, 20s));
  ASSERT_TRUE(view) << "the connect view was replaced";
  app_testing::settle();
  // The section has to hear that the attempt is over, or whatever it disables while busy would
  // stay that way.
  EXPECT_FALSE(busy.back());
  EXPECT_FALSE(view->problemText().isEmpty());
  EXPECT_EQ(tab_->showing(), LaserTab::Showing::connect);
}

TEST_F(LaserTabTest, AFoundBridgeThatDoesNotAnswerItsLookupSaysSoInline) {
  // A connect attempt may replace the screen: the view is watched, not held.
  const QPointer<ConnectView> view = connectView();
  BridgeBrowser& browser = state_->laser().browser();
  // Shortens the lookup's time limit, so the missing answer shows well within the 10 s wait below.
  browser.resolveWithin = 300ms;
  // Nobody on this network answers for it.
  view->connectFound({"Garage", "Garage._morv._tcp.local"});
  // Busy at once, before any answer could arrive, which blocks a second attempt during the lookup.
  EXPECT_TRUE(view->busy());
  EXPECT_EQ(view->connectLabel(), "Connecting…");
  EXPECT_FALSE(view->canConnect());
  ASSERT_TRUE(spinUntil([&] { return !view || !view->busy(); }, 10s));
  ASSERT_TRUE(view) << "the connect view was replaced";
  app_testing::settle();
  EXPECT_EQ(view->problemText(), "That bridge didn't answer.");
  EXPECT_EQ(view->connectLabel(), "Connect");
}

TEST_F(LaserTabTest, TheGuardOfANeverShownTabStopsADirectJobBeforeTheQuit) {
  tab_->hide();  // as on the Design tab: the guard is there from the start
  fake_ = FakeGrbl::OnTcp(quietBoard());
  // Connects through the machine and not the form, since the tab is hidden and its widgets are not
  // meant to play a part.
  machine().connect("127.0.0.1", fake_->TcpPort());
  ASSERT_TRUE(spinUntil([&] { return machine().isConnected() && machine().status(); }));
  // Without acknowledgements the three lines can't finish, so the job is still active at both
  // quits.
  fake_->SetAnswering(false);
  machine().startJob("Design", {"G1X1", "G1X2", "G1X3"});
  int allowed = 0, cancelled = 0;
  QObject::connect(&guards_, &ExitGuards::exitAllowed, [&] { ++allowed; });
  QObject::connect(&guards_, &ExitGuards::exitCancelled, [&] { ++cancelled; });

  guards_.requestExit();
  ASSERT_TRUE(spinUntil([&] { return alertButton(window_->window, "confirm") != nullptr; }));
  EXPECT_EQ(alertText(window_->window, "alertTitle"), "Stop the burn and quit?");
  EXPECT_EQ(alertText(window_->window, "alertMessage"),
            "This computer is sending a job to the laser. Quitting Morv stops it where it is.");
  QTest::mouseClick(alertButton(window_->window, "cancel"), Qt::LeftButton);
  ASSERT_TRUE(spinUntil([&] { return cancelled == 1; }));
  EXPECT_TRUE(machine().isJobActive());
  // 0x18 is GRBL's soft reset byte. After a cancel none may have been sent, since a reset would
  // end the burn the user chose to keep.
  EXPECT_EQ(fake_->RealtimeCount('\x18'), 0u);

  guards_.requestExit();
  ASSERT_TRUE(spinUntil([&] { return alertButton(window_->window, "confirm") != nullptr; }));
  QTest::mouseClick(alertButton(window_->window, "confirm"), Qt::LeftButton);
  ASSERT_TRUE(spinUntil([&] { return allowed == 1; }));
  // Held, then reset, before the application may end; the fake reads the
  // bytes on its own thread, so wait for them to arrive.
  ASSERT_TRUE(spinUntil([&] { return fake_->RealtimeCount('\x18') >= 1; }));
  // '!' is GRBL's feed hold. It may be sent more than once, but exactly one reset may follow.
  EXPECT_GE(fake_->RealtimeCount('!'), 1u);
  EXPECT_EQ(fake_->RealtimeCount('\x18'), 1u);
  // Stopped, not interrupted: the job was ended on purpose and not cut off by a lost link.
  EXPECT_EQ(machine().job()->state, JobState::stopped());
}

// A laser controller whose local bridge is the fake program on a free port;
// the bridge is stopped after each test.
class LocalBridgeTest : public testing::Test {
 protected:
  void SetUp() override {
    control_.script("{}");
    state_ = startup::loadState(platform_, engine_);
    LaserController::Options options;
    // The host starts its bridge on this port and the controller looks for the local bridge on the
    // same one, so the two must agree. A free port keeps the test clear of a bridge already
    // running on the computer.
    options.localPort = freePort();
    options.host.port = options.localPort;
    laser_ = std::make_unique<LaserController>(*state_, options);
  }
  // stop() reports back through a callback that writes to a local variable, so the wait is needed
  // before this function returns. It also keeps one test's bridge from running on into the next.
  void TearDown() override {
    bool stopped = false;
    laser_->host().stop([&] { stopped = true; });
    EXPECT_TRUE(spinUntil([&] { return stopped; }));
  }

  Folder folder_;
  FakePlatform platform_{folder_.path / "data"};
  Engine engine_ = Engine::open({MORV_FAKE_ENGINE});
  FakeEngineControl control_;
  // Names the fake bridge program in the environment. As a member it is set before SetUp makes the
  // controller.
  Env program_{"MORV_BRIDGE", MORV_FAKE_BRIDGE_PROGRAM};
  std::unique_ptr<AppState> state_;
  std::unique_ptr<LaserController> laser_;
};

// The connect view over that controller, whose browser asks a responder on
// loopback.
class OwnBridgeTest : public LocalBridgeTest {
 protected:
  // The browser is pointed at the responder before the view is made, so the view meets these
  // settings from its start.
  void SetUp() override {
    LocalBridgeTest::SetUp();
    BridgeBrowser& browser = laser_->browser();
    browser.queryAddress = QHostAddress::LocalHost;
    browser.queryPort = responder_.socket.localPort();
    browser.listenPort = 0;
    // Short rounds, so that a change in the list shows up many times over within the 5 s that
    // listed() waits.
    browser.browseEvery = 300ms;
    browser.collectFor = 150ms;
    responder_.records = {app_testing::bridgePointer("Shop laser._morv._tcp.local"),
                          app_testing::bridgePointer("Garage._morv._tcp.local")};
    view_ = new ConnectView(*state_, *laser_, &window_.window);
    view_->resize(900, 1000);
    view_->show();
  }
  void runLocal(const std::string& name) {
    // Two optionals, one inside the other: the outer says whether the callback has come, the inner
    // holds the problem, if there was one. An outer value with nothing inside is therefore
    // success.
    std::optional<std::optional<std::string>> result;
    laser_->host().update({true, "", 0, name, false}, [&](auto got) { result = got; });
    ASSERT_TRUE(spinUntil([&] { return result.has_value(); }));
    ASSERT_EQ(*result, std::nullopt);
    ASSERT_TRUE(spinUntil([&] { return laser_->host().running(); }));
  }
  void stopLocal() {
    bool stopped = false;
    laser_->host().stop([&] { stopped = true; });
    ASSERT_TRUE(spinUntil([&] { return stopped; }));
  }
  // The rows change with a later browsing round, so this waits for an exact match, order included.
  // The responder announces "Shop laser" first, yet the tests expect "Garage" first.
  bool listed(const QStringList& rows) { return spinUntil([&] { return view_->bridgeRows() == rows; }, 5s); }

  app_testing::MdnsResponder responder_;
  app_testing::TestWindow window_{900, 1000};
  ConnectView* view_ = nullptr;
};

TEST_F(OwnBridgeTest, ThisComputersOwnBridgeIsLeftOutOfTheNetworkListWhileItRuns) {
  // No local bridge runs: every announced bridge is listed.
  ASSERT_TRUE(listed({"Garage", "Shop laser"})) << view_->bridgeRows().join(", ").toStdString();

  // Ours runs as "Shop laser" and has said so in its status.
  runLocal("Shop laser");
  // The point here is the name the bridge itself reports, so the status must be in before the list
  // is judged. The next test covers the time before it.
  ASSERT_TRUE(spinUntil([&] { return laser_->host().status().has_value(); }));
  EXPECT_EQ(laser_->host().status()->bridge.name, "Shop laser");
  EXPECT_TRUE(listed({"Garage"})) << view_->bridgeRows().join(", ").toStdString();
  EXPECT_TRUE(view_->bridgeRowActs("Garage"));
  // A row that isn't listed can't be acted on either.
  EXPECT_FALSE(view_->bridgeRowActs("Shop laser"));

  // Its process gone, the same announcement is someone else's again.
  stopLocal();
  EXPECT_TRUE(listed({"Garage", "Shop laser"})) << view_->bridgeRows().join(", ").toStdString();
}

TEST_F(OwnBridgeTest, BeforeItsFirstStatusOurBridgeGoesByTheNameInTheSettings) {
  // Set before the bridge starts, so that its process runs without answering over HTTP and no
  // status ever comes.
  Env silent("MORV_FAKE_BRIDGE_NO_HTTP", "1");
  runLocal("Garage");
  EXPECT_FALSE(laser_->host().status().has_value());
  // With no status to go by, the name given to update() decides, so this time "Garage" is the one
  // left out.
  EXPECT_TRUE(listed({"Shop laser"})) << view_->bridgeRows().join(", ").toStdString();
  stopLocal();
  EXPECT_TRUE(listed({"Garage", "Shop laser"})) << view_->bridgeRows().join(", ").toStdString();
}

// Adds the quit guard for the local bridge and counts how each request ends. Tests wait for a
// count of exactly 1, so one that quits again has to set the counters back or expect the other
// outcome.
class QuitGuardTest : public LocalBridgeTest {
 protected:
  void SetUp() override {
    LocalBridgeTest::SetUp();
    guard_ = std::make_unique<BridgeHostGuard>(guards_, *laser_, &window_.window);
    QObject::connect(&guards_, &ExitGuards::exitAllowed, [this] { ++allowed_; });
    QObject::connect(&guards_, &ExitGuards::exitCancelled, [this] { ++cancelled_; });
  }
  // Leaves a bridge that is running and has reported its status, so that the guard meets a known
  // state. The environment that shapes the fake bridge's job has to be set before this call.
  void startLocal() {
    // Off first, so that switching it on is a change even after a quit stopped it.
    std::optional<std::optional<std::string>> off;
    laser_->host().update({false, "", 0, "Shop", false}, [&](auto got) { off = got; });
    ASSERT_TRUE(spinUntil([&] { return off.has_value(); }));
    std::optional<std::optional<std::string>> result;
    laser_->host().update({true, "", 0, "Shop", false}, [&](auto got) { result = got; });
    ASSERT_TRUE(spinUntil([&] { return result.has_value(); }));
    ASSERT_EQ(*result, std::nullopt);
    ASSERT_TRUE(spinUntil([&] { return laser_->host().running() && laser_->host().status(); }));
  }
  bool asked() { return spinUntil([&] { return alertButton(window_.window, "confirm") != nullptr; }, 5s); }

  // guard_ comes after the window and the guards it was built with, so it is destroyed before
  // them.
  app_testing::TestWindow window_;
  ExitGuards guards_;
  std::unique_ptr<BridgeHostGuard> guard_;
  int allowed_ = 0, cancelled_ = 0;
};

TEST_F(QuitGuardTest, WithoutALocalBridgeTheQuitIsAllowedAtOnce) {
  guards_.requestExit();
  ASSERT_TRUE(spinUntil([&] { return allowed_ == 1; }));
  // Checked after the quit was allowed, so a question put up along the way and left standing would
  // be found here.
  EXPECT_EQ(alertButton(window_.window, "confirm"), nullptr);
}

TEST_F(QuitGuardTest, AnIdleLocalBridgeIsStoppedWithoutAsking) {
  startLocal();
  guards_.requestExit();
  ASSERT_TRUE(spinUntil([&] { return allowed_ == 1; }));
  EXPECT_EQ(alertButton(window_.window, "confirm"), nullptr);
  EXPECT_FALSE(laser_->host().running());
  // A stop has to clear away the pid file as well, not just end the process.
  EXPECT_FALSE(std::filesystem::exists(laser_->host().folder() / "bridge.pid"));
}

TEST_F(QuitGuardTest, ALocalJobAsksAndOnlyStopAndQuitEndsTheBridge) {
  for (const char* job : {"running", "paused"}) {
    // Lives for one pass of the loop, so each pass starts its bridge with its own job state. A
    // paused job counts as active just like a running one.
    Env running("MORV_FAKE_BRIDGE_JOB", job);
    startLocal();
    guards_.requestExit();
    ASSERT_TRUE(asked()) << job;
    EXPECT_EQ(alertText(window_.window, "alertTitle"), "Stop the burn and quit?");
    EXPECT_EQ(alertText(window_.window, "alertMessage"),
              "A job is running on the laser plugged into this computer. Quitting Morv stops it where it is.");
    QTest::mouseClick(alertButton(window_.window, "cancel"), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return cancelled_ == 1; }));
    // Cancel must leave both the process and its job alone, and the guard must be ready to ask
    // again for the second request.
    EXPECT_TRUE(laser_->host().running());
    EXPECT_TRUE(laser_->host().jobActive());

    guards_.requestExit();
    ASSERT_TRUE(asked());
    QTest::mouseClick(alertButton(window_.window, "confirm"), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return allowed_ == 1; }));
    EXPECT_FALSE(laser_->host().running());
    // The next pass waits for counts of exactly 1 again, so both start from zero.
    allowed_ = cancelled_ = 0;
    app_testing::settle();
  }
}

// The save question and the Laser tab's, as the window registers them: the
// save first, so that staying leaves a burn on the local bridge running.
class SaveAndBridgeQuitTest : public QuitGuardTest {
 protected:
  void SetUp() override {
    // Calls the base of QuitGuardTest and not QuitGuardTest itself, whose SetUp would register the
    // bridge guard ahead of the save guard and so turn the two questions round.
    LocalBridgeTest::SetUp();
    saveGuard_ = std::make_unique<SaveGuard>(guards_, *state_, &window_.window);
    guard_ = std::make_unique<BridgeHostGuard>(guards_, *laser_, &window_.window);
    QObject::connect(&guards_, &ExitGuards::exitAllowed, [this] { ++allowed_; });
    QObject::connect(&guards_, &ExitGuards::exitCancelled, [this] { ++cancelled_; });
    // The engine keeps failing to write the design, tried again or not.
    failing_ = Json{{"ok",
                    {{"bed", {{"height", 300.0}, {"maxPower", 1000.0}, {"width", 400.0}}},
                     {"burnBounds", nullptr},
                     {"canRedo", false},
                     {"canUndo", false},
                     {"currentLayer", ""},
                     {"layers", Json::array()},
                     {"origin", {{"anchor", "bottomLeft"}, {"mode", "bed"}}},
                     {"saveProblem", problem},
                     {"saving", true},
                     {"selection", Json::array()},
                     {"shapes", Json::array()}}}};
    // Both the plain view and the repeated save answer with the same failure, so trying again
    // doesn't make the save question go away.
    control_.script(Json{{"view", failing_}, {"retrySave", failing_}}.dump().c_str());
    // Brings the failed save into the state before any quit is requested.
    ASSERT_EQ(state_->run("view"), "");
  }
  std::string title() { return alertText(window_.window, "alertTitle").toStdString(); }

  static constexpr const char* problem =
      "Morv couldn't save the design to /data/current.morv: No space left on device (os error 28). "
      "Changes since then aren't saved.";
  std::unique_ptr<SaveGuard> saveGuard_;
  Json failing_;
};

TEST_F(SaveAndBridgeQuitTest, TheSaveIsAskedFirstAndCancelKeepsTheBurnAndTheBridge) {
  Env running("MORV_FAKE_BRIDGE_JOB", "running");
  startLocal();
  guards_.requestExit();
  ASSERT_TRUE(asked());
  EXPECT_EQ(title(), "Quit without saving?");
  EXPECT_EQ(alertText(window_.window, "alertMessage").toStdString(), problem);
  EXPECT_EQ(alertButton(window_.window, "confirm")->accessibleName(), "Quit Without Saving");
  // The save is tried once more before asking.
  EXPECT_EQ(app_testing::requestsSeen(control_, "retrySave").size(), 1u);
  saveShot(window_.window, "quit-save-question");
  QTest::mouseClick(alertButton(window_.window, "cancel"), Qt::LeftButton);
  ASSERT_TRUE(spinUntil([&] { return cancelled_ == 1; }));
  EXPECT_TRUE(laser_->host().running());
  EXPECT_TRUE(laser_->host().jobActive());
  // Cancelling the first question ends the whole request: the burn's question never comes up and
  // nothing is stopped.
  EXPECT_EQ(allowed_, 0);

  // Quitting without saving goes on to the burn's own question.
  guards_.requestExit();
  ASSERT_TRUE(asked());
  // A new request starts again from the first question; the earlier cancel isn't remembered as an
  // answer.
  EXPECT_EQ(title(), "Quit without saving?");
  QTest::mouseClick(alertButton(window_.window, "confirm"), Qt::LeftButton);
  // Waits for the title and not for a confirm button, because the save question's own button may
  // still be there just after the click.
  ASSERT_TRUE(spinUntil([&] { return title() == "Stop the burn and quit?"; }));
  EXPECT_TRUE(laser_->host().running());
  QTest::mouseClick(alertButton(window_.window, "confirm"), Qt::LeftButton);
  ASSERT_TRUE(spinUntil([&] { return allowed_ == 1; }));
  EXPECT_FALSE(laser_->host().running());
}

// The engine tries the save again while the question is open: once it goes
// through, the question closes by itself and the quit goes on.
TEST_F(SaveAndBridgeQuitTest, TheQuestionClosesAndTheQuitGoesOnOnceTheSaveGoesThrough) {
  Json script = Json{{"view", failing_}, {"retrySave", failing_}};
  // Two answers in turn: the save still fails, then it has gone through with no problem left.
  script["saveState"] = Json::array({Json{{"ok", {{"saveProblem", problem}, {"saving", true}}}},
                                     Json{{"ok", {{"saveProblem", nullptr}, {"saving", false}}}}});
  control_.script(script.dump().c_str());
  guards_.requestExit();
  ASSERT_TRUE(asked());
  EXPECT_EQ(title(), "Quit without saving?");
  // No button is clicked here, so the quit can be allowed only because the save succeeded.
  ASSERT_TRUE(spinUntil([&] { return allowed_ == 1; }, 10s));
  ASSERT_TRUE(spinUntil([&] { return alertButton(window_.window, "confirm") == nullptr; }));
  EXPECT_EQ(cancelled_, 0);
  EXPECT_TRUE(state_->view()["saveProblem"].is_null());
}

// Neither key may throw the design away. Return is included because in many dialogs it presses the
// confirming button.
TEST_F(SaveAndBridgeQuitTest, EscapeAndReturnKeepTheWindow) {
  for (const Qt::Key key : {Qt::Key_Escape, Qt::Key_Return}) {
    guards_.requestExit();
    ASSERT_TRUE(asked());
    // The key goes to the widget that has the focus, as a real one would, and to the window if
    // none has it.
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &window_.window, key);
    ASSERT_TRUE(spinUntil([&] { return cancelled_ == 1; })) << key;
    EXPECT_EQ(allowed_, 0);
    cancelled_ = 0;
    app_testing::settle();
  }
}

// The whole window's quit inside the application's own event loop: a save
// that keeps failing and a burn on this computer's bridge. Quitting closes the
// window, which once asked every question again after the burn was gone.
class ShellQuitTest : public testing::Test {
 protected:
  // The failing save is loaded into the state before the window exists, and the bridge is up with
  // an active job before a test begins, so both questions are due at the first quit.
  void SetUp() override {
    control_.script("{}");
    state_ = startup::loadState(platform_, engine_);
    Json failing = Json::parse(R"({"ok":{"bed":{"height":300.0,"maxPower":1000.0,"width":400.0},"burnBounds":null,
        "canRedo":false,"canUndo":false,"currentLayer":"","layers":[],"origin":{"anchor":"bottomLeft","mode":"bed"},
        "saving":true,"selection":[],"shapes":[]}})");
    failing["ok"]["saveProblem"] = problem;
    control_.script(Json{{"view", failing}, {"retrySave", failing}}.dump().c_str());
    ASSERT_EQ(state_->run("view"), "");
    shell_ = std::make_unique<Shell>();
    scope_ = std::make_unique<AppScope>(*state_, *shell_);
    shell_->attach();
    shell_->resize(1280, 800);
    shell_->show();
    BridgeHost& host = state_->laser().host();
    std::optional<std::optional<std::string>> started;
    host.update({true, "", 0, "Shop", false}, [&](auto got) { started = got; });
    ASSERT_TRUE(spinUntil([&] { return started.has_value(); }));
    ASSERT_EQ(*started, std::nullopt);
    ASSERT_TRUE(spinUntil([&] { return host.running() && host.status() && host.jobActive(); }, 10s));
  }
  // The bridge is stopped while the state that owns its host is still there. The scope goes before
  // the shell because it was built on it.
  void TearDown() override {
    bool stopped = false;
    state_->laser().host().stop([&] { stopped = true; });
    EXPECT_TRUE(spinUntil([&] { return stopped; }));
    scope_.reset();
    shell_.reset();
  }

  struct Run {
    std::vector<std::string> asked;  // each question's title, in turn
    // True only when exec() returns 0. The two timers below end the loop with 1 and 2, so a forced
    // end can't pass for a quit.
    bool ended = false;              // the loop ended by the quit itself
    bool bridgeUpAfter = false, burningAfter = false, windowShownAfter = false;
  };
  // Ctrl+Q inside QApplication::exec(), each question answered with the next
  // of `roles`; a question beyond them is cancelled and counted. Once the
  // answers are given the loop has 1.5 s to end by itself, else it is ended
  // here.
  Run quitAnswering(const std::vector<const char*>& roles) {
    Run run;
    std::size_t next = 0;
    // Remembers the button of the question already answered, since that one may stay up for some
    // more polls. A QPointer turns null when the button is deleted, so a new button at the same
    // address isn't taken for the old one.
    QPointer<widgets::TapControl> answered;
    // Once the answers are given: what stands after a while, and the loop ended.
    QTimer after;
    after.setSingleShot(true);
    // Runs only if the loop outlived the answers. It reads the state while the loop still runs,
    // before ending it by force.
    QObject::connect(&after, &QTimer::timeout, [&] {
      BridgeHost& host = state_->laser().host();
      run.bridgeUpAfter = host.running();
      run.burningAfter = host.jobActive();
      run.windowShownAfter = shell_->isVisible();
      QCoreApplication::exit(1);
    });
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      widgets::TapControl* confirm = alertButton(*shell_, "confirm");
      // Nothing is asked at the moment, or the question still showing has had its answer.
      if (!confirm || confirm == answered.data()) return;
      run.asked.push_back(alertText(*shell_, "alertTitle").toStdString());
      const char* role = next < roles.size() ? roles[next++] : "cancel";
      // Noted before the click, because the click may run handlers that close the question.
      answered = confirm;
      QTest::mouseClick(alertButton(*shell_, role), Qt::LeftButton);
      // With two roles this first holds after the second answer. A further question is cancelled
      // and starts the 1.5 s again, and its title in `asked` then makes the comparison fail.
      if (next == roles.size()) after.start(1500);
    });
    poll.start(20);
    // Queued, so that the key is pressed once exec() is running; a quit requested before that
    // would have no loop to end.
    QTimer::singleShot(0, shell_.get(), [&] {
      QTest::keyClick(shell_.get(), Qt::Key_Q, Qt::ControlModifier);
    });
    // A loop that never ends by itself is ended after a bound.
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, [] { QCoreApplication::exit(2); });
    limit.start(30s);
    run.ended = QApplication::exec() == 0;
    // The loop ended before the `after` timer could take its readings, so they are taken here.
    if (run.ended) {
      BridgeHost& host = state_->laser().host();
      run.bridgeUpAfter = host.running();
      run.burningAfter = host.jobActive();
      run.windowShownAfter = shell_->isVisible();
    }
    return run;
  }

  static constexpr const char* problem =
      "Morv couldn't save the design to /data/current.morv: No space left on device (os error 28). "
      "Changes since then aren't saved.";
  // The port and the environment come before the state, so they are set before the host starts its
  // bridge, and they outlast it on the way down.
  app_testing::LocalBridgePort port_;
  Env program_{"MORV_BRIDGE", MORV_FAKE_BRIDGE_PROGRAM};
  Env job_{"MORV_FAKE_BRIDGE_JOB", "running"};
  Folder folder_;
  FakePlatform platform_{folder_.path / "data"};
  Engine engine_ = Engine::open({MORV_FAKE_ENGINE});
  FakeEngineControl control_;
  std::unique_ptr<AppState> state_;
  std::unique_ptr<Shell> shell_;
  std::unique_ptr<AppScope> scope_;
};

TEST_F(ShellQuitTest, OneQuitAsksEachQuestionOnceAndThenEnds) {
  // Exactly these two titles in this order: a question asked again while the window closes would
  // add a third entry and fail the comparison.
  const Run run = quitAnswering({"confirm", "confirm"});
  EXPECT_EQ(run.asked, (std::vector<std::string>{"Quit without saving?", "Stop the burn and quit?"}));
  EXPECT_TRUE(run.ended);
  EXPECT_FALSE(run.bridgeUpAfter);
  EXPECT_FALSE(run.windowShownAfter);
}

TEST_F(ShellQuitTest, CancelAtEitherQuestionKeepsTheBurnTheBridgeAndTheLoop) {
  struct Row {
    const char* name;
    std::vector<const char*> roles;
    std::vector<std::string> asked;
  };
  const Row rows[] = {
      {"AtTheSave", {"cancel"}, {"Quit without saving?"}},
      {"AtTheBurn", {"confirm", "cancel"}, {"Quit without saving?", "Stop the burn and quit?"}},
  };
  // The rows share one window and one bridge, so the second also shows that a cancelled quit
  // leaves everything fit for another, with the save question asked afresh.
  for (const Row& row : rows) {
    const Run run = quitAnswering(row.roles);
    EXPECT_EQ(run.asked, row.asked) << row.name;
    // The loop had to be ended by the timer, which means the cancelled quit didn't end the
    // application.
    EXPECT_FALSE(run.ended) << row.name;
    EXPECT_TRUE(run.bridgeUpAfter) << row.name;
    EXPECT_TRUE(run.burningAfter) << row.name;
    EXPECT_TRUE(run.windowShownAfter) << row.name;
    app_testing::settle();
  }
}

}  // namespace
