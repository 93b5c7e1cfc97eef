/*
 * Exercises the bridge screen and its cards against a fake bridge that answers over a local port.
 * A test scripts the JSON of the next status, or moves the fake's own job along; the controller
 * reads it, the widgets redraw from the controller, and the test then compares label texts,
 * colours, usable controls and the requests the fake logged. Tests of a single card usually need
 * the order serve, read, refresh, since a card shows what the controller last read. Tests of the
 * whole view let its own polling do the reading and wait for the result. The fixture shares one
 * application state, fake bridge and controller with its tests; those that need another local flag
 * or a controller with no past make their own.
 */
#include "app/laser/screens/bridge_view.hpp"
#include "app/widgets/hover_tip.hpp"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QPainter>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <nlohmann/json.hpp>

#include "app/base/engine.hpp"
#include "app/laser/bridge/bridge_controller.hpp"
#include "app/laser/bridge/camera_feed.hpp"
#include "app/laser/screens/camera_view.hpp"
#include "app/laser/screens/job_card.hpp"
#include "app/laser/screens/job_placement_note.hpp"
#include "app/laser/screens/jog_card.hpp"
#include "app/laser/screens/machine_view.hpp"
#include "app/state/app_state.hpp"
#include "app/widgets/elided_label.hpp"
#include "app/widgets/kit.hpp"
#include "fixtures.hpp"
#include "testing.hpp"
#include "testkit/fake_bridge.hpp"
#include "widget_testing.hpp"
#include "app/startup.hpp"

using namespace std::chrono_literals;
using app_testing::FakePlatform;
using app_testing::Folder;
using app_testing::shown;
using app_testing::deleting::spinUntil;
using testkit::FakeBridge;

// Has to stay in the global namespace, where QString lives: GoogleTest finds printers by
// argument-dependent lookup, which does not look into the unnamed namespace below. Without it a
// failed comparison would not print the text as one readable string.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace {

// A status in the bridge's own form: an idle laser on a 400 × 400 bed, with
// `patch` merged over its machine part (null removes a key).
std::string status(const nlohmann::json& patch = nlohmann::json::object(), const std::string& name = "Shop") {
  // Tests rely on these base values when their patch leaves a key alone: work position 12.5 and 30
  // become "12.50" and "30.00" on the axes, and zero watchers means no "Watching" row. A change
  // here moves the expected texts of many tests.
  nlohmann::json machine = {
      {"machine", {{"bedWidth", 400}, {"bedHeight", 400}, {"maxPower", 1000}, {"laserMode", true}}},
      {"connected", true},
      {"port", "/dev/ttyUSB0"},
      {"baud", 115200},
      {"banner", "Grbl 1.1h ['$' for help]"},
      {"status", {{"state", "Idle"}, {"mpos", {1, 2, 0}}, {"wpos", {12.5, 30, 0}}, {"feed", 0}, {"power", 0}}},
      {"controller", "none"},
      {"watchers", 0},
  };
  // A merge patch goes into nested objects, so {"status": {"state": "Hold:0"}} changes the state
  // and keeps the positions, while an array such as "wpos" is replaced whole. The null check
  // matters because an empty {} in a case table builds a null JSON value, and merging null would
  // turn the whole machine part into null instead of leaving it as it is.
  if (!patch.is_null()) machine.merge_patch(patch);
  return nlohmann::json{{"bridge", {{"version", "1.2.0"}, {"name", name}}}, {"machine", machine}}.dump();
}

// Gives a marker with the name when the label does not exist, so a comparison fails with a
// readable text instead of a crash. Visibility is not looked at: a hidden label still returns its
// text, which is why tests ask shown() separately.
QString labelText(QWidget& root, const char* name) {
  auto* label = root.findChild<QLabel*>(name);
  return label ? label->text() : QString("<missing %1>").arg(name);
}

// The same marker for an absent axis. A readout that exists but has no number returns its dash, so
// the two cases stay apart in a failure.
QString axisText(QWidget& root, const char* name) {
  auto* readout = root.findChild<AxisReadout*>(name);
  return readout ? readout->valueText() : QString("<missing %1>").arg(name);
}

// Members are built from top to bottom and destroyed in reverse, and the order carries
// dependencies: the platform takes its path from the folder, and the controller takes its port
// from the running fake bridge. A window made inside a test body is gone before any of these, so
// widgets it owns can refer to the state and the controller.
class BridgeScreen : public testing::Test {
 protected:
  // Runs once the members exist, as loading the state needs both the platform and the engine.
  void SetUp() override { state_ = startup::loadState(platform_, engine_); }

  // Sets the answer and fetches nothing: widgets keep what they show until the controller's next
  // read. It also hides the fake's own job and bed from the status, so a test that drives those
  // with StartJob or SetBed removes the script first if it has set one.
  void serve(const std::string& body) { bridge_.Script("GET", "/api/status", FakeBridge::Reply(200, body)); }
  // Reads the status once and lets the screens refresh.
  void read() {
    // The callback comes for a failed read too; tests rely on that when they call this with a 503
    // scripted. An ASSERT inside a helper leaves the helper alone, so after a timeout the calling
    // test records the failure and still goes on to its next line.
    bool done = false;
    controller_.refresh([&] { done = true; });
    ASSERT_TRUE(spinUntil([&] { return done; }));
    app_testing::settle();
  }

  // The data directory sits inside the temporary folder, so preferences set by one test do not
  // reach the next.
  Folder folder_;
  FakePlatform platform_{folder_.path / "data" / "Morv"};
  Engine engine_ = Engine::open({MORV_FAKE_ENGINE});
  std::unique_ptr<AppState> state_;
  FakeBridge bridge_;
  BridgeController controller_{"127.0.0.1", false, bridge_.Port()};
};

// Feeds one card a row of statuses in turn, without rebuilding it, so each row also proves that
// nothing of the row before stays on the card.
TEST_F(BridgeScreen, StatusCardFollowsTheLaserState) {
  struct Case {
    const char* name;
    nlohmann::json patch;
    QString state;
    QColor dot;
    QString x, y;
  };
  // The patches change as little as possible. "one number" replaces the two or three coordinates
  // with a single 7.25, so X reads "7.25" and Y falls back to a dash. "no laser" and "no report
  // yet" both remove the status, and differ by the connected flag: the first says the laser can't
  // be seen, the second just "Connected".
  const Case cases[] = {
      {"idle", {}, "Idle", widgets::success, "12.50", "30.00"},
      {"held", {{"status", {{"state", "Hold:0"}}}}, "Paused", bridge_view::yellow, "12.50", "30.00"},
      {"door", {{"status", {{"state", "Door:1"}}}}, "Door open", widgets::problem, "12.50", "30.00"},
      {"alarm", {{"status", {{"state", "Alarm"}}}}, "Alarm", widgets::problem, "12.50", "30.00"},
      // The direct link shows these grey; the bridge screen blue.
      {"check", {{"status", {{"state", "Check"}}}}, "Check mode", bridge_view::blue, "12.50", "30.00"},
      {"sleep", {{"status", {{"state", "Sleep"}}}}, "Sleep", bridge_view::blue, "12.50", "30.00"},
      {"one number", {{"status", {{"wpos", {7.25}}}}}, "Idle", widgets::success, "7.25", QString::fromUtf8("—")},
      {"no laser", {{"connected", false}, {"status", nullptr}}, "The bridge can't see the laser", bridge_view::grey,
       QString::fromUtf8("—"), QString::fromUtf8("—")},
      {"no report yet", {{"status", nullptr}}, "Connected", bridge_view::grey, QString::fromUtf8("—"),
       QString::fromUtf8("—")},
  };
  BridgeStatusCard card(controller_);
  // Checked before any read, when the controller has no status at all; after the first row this
  // text can no longer be seen.
  EXPECT_EQ(labelText(card, "bridgeState"), "Connecting to the bridge…");
  EXPECT_EQ(card.dot(), bridge_view::grey);
  for (const Case& row : cases) {
    serve(status(row.patch));
    read();
    card.refresh();
    EXPECT_EQ(labelText(card, "bridgeState"), row.state) << row.name;
    EXPECT_EQ(card.dot(), row.dot) << row.name;
    EXPECT_EQ(axisText(card, "axisX"), row.x) << row.name;
    EXPECT_EQ(axisText(card, "axisY"), row.y) << row.name;
  }
}

// Covers the lines of the status card that come and go. Most rows differ from the idle one by a
// single fact, so a failure points at the condition that decides the line.
TEST_F(BridgeScreen, StatusCardNotesTheBedLaserModeAndPassthrough) {
  struct Case {
    const char* name;
    nlohmann::json patch;
    std::optional<QString> bed;
    bool laserModeWarning, passthrough;
  };
  // The laser mode warning needs an explicit false. In "settings not read" the null removes the
  // key, and an unknown mode gives no warning, just as an unknown power drops the "power scale"
  // part but keeps the bed. A bed needs both sides: 400 wide with height 0 shows no bed line.
  const Case cases[] = {
      {"idle", {}, QString::fromUtf8("Bed 400 × 400 mm · power scale 0–1000"), false, false},
      {"$32=0", {{"machine", {{"laserMode", false}}}}, QString::fromUtf8("Bed 400 × 400 mm · power scale 0–1000"),
       true, false},
      {"settings not read", {{"machine", {{"laserMode", nullptr}, {"maxPower", nullptr}}}},
       QString::fromUtf8("Bed 400 × 400 mm"), false, false},
      {"no bed", {{"machine", nullptr}}, std::nullopt, false, false},
      {"half a bed", {{"machine", {{"bedHeight", 0}}}}, std::nullopt, false, false},
      {"passthrough", {{"controller", "passthrough"}}, QString::fromUtf8("Bed 400 × 400 mm · power scale 0–1000"),
       false, true},
  };
  // The card gets a real window and is shown, because this test is about which of its parts are
  // visible.
  app_testing::TestWindow window;
  auto* card = new BridgeStatusCard(controller_, &window.window);
  card->show();
  for (const Case& row : cases) {
    serve(status(row.patch));
    read();
    card->refresh();
    EXPECT_EQ(shown(*card, "bedLine"), bool(row.bed)) << row.name;
    // With no bed expected the label's text is left out of the comparison, since a hidden label
    // may still hold the words of an earlier row.
    if (row.bed) {
      EXPECT_EQ(labelText(*card, "bedLine"), *row.bed) << row.name;
    }
    EXPECT_EQ(shown(*card, "laserModeOff"), row.laserModeWarning) << row.name;
    EXPECT_EQ(shown(*card, "passthroughNote"), row.passthrough) << row.name;
    if (row.passthrough) {
      // The height is asked for at the width used, so the wrapped note is drawn whole in the
      // picture and not cut off.
      card->resize(420, card->heightForWidth(420));
      app_testing::settle();
      QDir().mkpath(MORV_GALLERY_DIR);
      EXPECT_TRUE(card->grab().save(QString(MORV_GALLERY_DIR) + "/bridge_passthrough.png"));
    }
  }
}

// Compares the whole list of row names first, so a row that is missing, extra or out of place
// fails even if its value would be right. The values follow by name.
TEST_F(BridgeScreen, InfoCardListsItsRowsInOrder) {
  app_testing::TestWindow window;
  auto* card = new BridgeInfoCard(*state_, controller_, &window.window);
  card->show();
  EXPECT_EQ(card->rows(), QStringList({"Bridge", "Address"}));
  EXPECT_EQ(card->row("Bridge"), "127.0.0.1");  // the host until a status names it

  // The inner "machine" object is merged, not replaced: rate, acceleration and homing join the bed
  // and power of the base status. Two watchers bring the "Watching" row, which a count of zero
  // leaves out.
  serve(status({{"machine", {{"maxRate", 6000}, {"acceleration", 1200.5}, {"homing", true}}}, {"watchers", 2}}));
  read();
  card->refresh();
  EXPECT_EQ(card->rows(), QStringList({"Bridge", "Address", "Version", "Laser", "Port", "Max speed", "Acceleration",
                                       "Homing", "In control", "Watching"}));
  const std::pair<const char*, QString> values[] = {
      {"Bridge", "Shop"},
      {"Address", QString("127.0.0.1:%1").arg(bridge_.Port())},
      {"Version", "1.2.0"},
      {"Laser", "Grbl 1.1h ['$' for help]"},
      {"Port", "/dev/ttyUSB0 at 115200"},
      {"Max speed", "6000 mm/min"},
      {"Acceleration", QString::fromUtf8("1200.5 mm/s²")},
      {"Homing", "On"},
      {"In control", "Nobody"},
      {"Watching", "2"},
  };
  for (const auto& [label, value] : values) EXPECT_EQ(card->row(label), value) << label;
  EXPECT_EQ(labelText(*card, "bridgeFootnote"),
            "In job mode the bridge streams the job itself. Morv only sends it and watches, so a sleeping computer "
            "or a Wi-Fi drop doesn't stop the burn.");

  // An empty optional stands for a row that must be absent, which is not the same as a row with an
  // empty value.
  struct Case {
    const char* name;
    nlohmann::json patch;
    std::optional<QString> laser, port, control;
  };
  // Shows how the values fall back. Without a banner a connected laser reads "Connected"; without
  // a baud rate the port stands alone, with no "at". With no laser the port row goes, yet "In
  // control" stays and says "Nobody".
  const Case cases[] = {
      {"no laser", {{"connected", false}, {"banner", nullptr}, {"port", nullptr}}, "Not connected", std::nullopt,
       "Nobody"},
      {"no banner", {{"banner", nullptr}, {"baud", nullptr}}, "Connected", "/dev/ttyUSB0", "Nobody"},
      {"job", {{"controller", "job"}}, "Grbl 1.1h ['$' for help]", "/dev/ttyUSB0 at 115200", "A job on the bridge"},
      {"passthrough", {{"controller", "passthrough"}}, "Grbl 1.1h ['$' for help]", "/dev/ttyUSB0 at 115200",
       "LightBurn or a direct connection"},
  };
  for (const Case& row : cases) {
    serve(status(row.patch));
    read();
    card->refresh();
    EXPECT_EQ(card->row("Laser"), row.laser) << row.name;
    EXPECT_EQ(card->row("Port"), row.port) << row.name;
    EXPECT_EQ(card->row("In control"), row.control) << row.name;
    // The base status has zero watchers, so the "Watching" row seen earlier with a count of 2 has
    // to disappear again.
    EXPECT_EQ(card->row("Watching"), std::nullopt) << row.name;
  }

  // Both links go through the platform object, and the fake one records the address instead of
  // opening a browser. The web page is built from the controller's host and port, so it follows
  // the port the fake bridge was given.
  QTest::mouseClick(card->findChild<QWidget*>("openWebPage"), Qt::LeftButton);
  EXPECT_EQ(platform_.opened, "http://127.0.0.1:" + std::to_string(bridge_.Port()));
  QTest::mouseClick(card->findChild<QWidget*>("setupGuide"), Qt::LeftButton);
  EXPECT_EQ(platform_.opened, "https://morv.app/setup/");
}

// Covers the rows that depend on the local flag, the controller's second argument. No status is
// read here: the address comes from the controller and the sharing row from the preference.
TEST_F(BridgeScreen, InfoCardOfTheLocalBridge) {
  BridgeController local("127.0.0.1", true, bridge_.Port());
  // Set before the card is built, since the test never calls refresh() on it afterwards.
  state_->prefs().set("usb.share", false);
  BridgeInfoCard card(*state_, local);
  EXPECT_EQ(card.row("Address"), QString("This computer (127.0.0.1:%1)").arg(bridge_.Port()));
  EXPECT_EQ(card.row("Shared with iPads"), "Off");
  EXPECT_EQ(labelText(card, "bridgeFootnote"),
            "Morv runs this bridge for the laser plugged into this computer. Disconnect to change its port, baud "
            "rate, name or sharing.");
}

// Follows one view from answering to silent and back, with the view's own polling doing the reads.
// For that reason each change is waited for instead of being read once by hand.
TEST_F(BridgeScreen, ABridgeThatStopsAnsweringShowsItsStateNotKnownUntilItAnswersAgain) {
  app_testing::TestWindow window;
  auto* view = new BridgeView(*state_, controller_, &window.window);
  view->resize(1000, 700);
  serve(status({{"status", {{"state", "Run"}}}}));
  view->show();  // polls
  ASSERT_TRUE(spinUntil([&] { return labelText(*view, "bridgeState") == "Running"; }));
  // This local hides the status() helper for the rest of the test, so the helper is called as
  // ::status() further down.
  auto* status = view->findChild<BridgeStatusCard*>();
  auto* info = view->findChild<BridgeInfoCard*>();
  EXPECT_EQ(status->dot(), bridge_view::blue);
  EXPECT_FALSE(shown(*view, "notAnswering"));
  EXPECT_FALSE(shown(*view, "bridgeError"));

  // An HTTP error counts as not answering even though a reply arrived: the connection works, but
  // there is no status in it to show.
  bridge_.Script("GET", "/api/status", FakeBridge::Reply(503, R"({"error":"the bridge is restarting"})"));
  ASSERT_TRUE(spinUntil([&] { return shown(*view, "notAnswering"); }));
  // It may have stopped since, or run on: the last state is not claimed.
  EXPECT_EQ(labelText(*view, "bridgeState"), "State not known");
  // The last known position and version stay on the screen while the state and its colour are
  // withdrawn. Old figures can still help, but an old "Running" or "Idle" could be wrong by now.
  EXPECT_EQ(axisText(*view, "axisX"), "12.50");
  EXPECT_EQ(status->dot(), bridge_view::grey);
  EXPECT_TRUE(shown(*view, "bridgeError"));
  EXPECT_EQ(info->row("Version"), "1.2.0");
  QDir().mkpath(MORV_GALLERY_DIR);
  EXPECT_TRUE(view->grab().save(QString(MORV_GALLERY_DIR) + "/bridge_not_answering.png"));

  // One good answer has to undo everything at once: the notice, the error text, the unknown state
  // and the grey dot.
  serve(::status());
  ASSERT_TRUE(spinUntil([&] { return !shown(*view, "notAnswering"); }));
  EXPECT_FALSE(shown(*view, "bridgeError"));
  EXPECT_EQ(labelText(*view, "bridgeState"), "Idle");
  EXPECT_EQ(status->dot(), widgets::success);
}

// Ties the polling to the life of the view: none before it is shown, repeated reads while it is,
// and none once it is deleted. A timer that outlived the view would keep calling into a destroyed
// object.
TEST_F(BridgeScreen, PollsWhileShownAndStopsWhenGone) {
  serve(status());
  app_testing::TestWindow window;
  auto* view = new BridgeView(*state_, controller_, &window.window);
  EXPECT_TRUE(bridge_.Requests("/api/status").empty());  // nothing until shown
  view->show();
  ASSERT_TRUE(spinUntil([&] { return bridge_.Requests("/api/status").size() >= 2; }));
  // Deleted by hand, not left to the window, because what happens after its end is what gets
  // measured.
  delete view;
  app_testing::settle();
  // The fake logs a request when it has answered it, so a read sent just before the delete may be
  // counted late. With 3 seen, a count of 4 after the first wait is accepted; from then on the
  // number must stand still, which the second wait checks exactly.
  const std::size_t seen = bridge_.Requests("/api/status").size();
  QTest::qWait(1200);  // two poll periods: no more reads
  EXPECT_LE(bridge_.Requests("/api/status").size(), seen + 1);  // at most the read in flight
  const std::size_t after = bridge_.Requests("/api/status").size();
  QTest::qWait(700);
  EXPECT_EQ(bridge_.Requests("/api/status").size(), after);
}

// Swaps the controller under a living view. The old bridge must lose its reads, otherwise two
// bridges would be polled and the cards could mix what they report.
TEST_F(BridgeScreen, AnotherControllerTakesThePollingOver) {
  serve(status());
  // Nothing is scripted for this second bridge, so it answers with its own default status, and
  // "Idle" at the end comes from there.
  FakeBridge other;
  BridgeController second("127.0.0.1", false, other.Port());
  app_testing::TestWindow window;
  auto* view = new BridgeView(*state_, controller_, &window.window);
  view->show();
  ASSERT_TRUE(spinUntil([&] { return bridge_.Requests("/api/status").size() >= 1; }));
  view->setController(second);
  EXPECT_EQ(view->controller(), &second);
  ASSERT_TRUE(spinUntil([&] { return other.Requests("/api/status").size() >= 2; }));
  // Counted after the new bridge has been read twice, so the handover is over by now and at most
  // one late entry can still come from the old one.
  const std::size_t first = bridge_.Requests("/api/status").size();
  QTest::qWait(1200);
  EXPECT_LE(bridge_.Requests("/api/status").size(), first + 1);  // at most the read that was in flight
  EXPECT_EQ(labelText(*view, "bridgeState"), "Idle");
  delete view;
}

// Runs the button through a stop that works and one that is refused. The second half also shows
// that an earlier success does not keep the button from being used again.
TEST_F(BridgeScreen, StopReachesTheBridgeAndShowsAFailure) {
  serve(status());
  app_testing::TestWindow window;
  auto* stop = new BridgeStopButton(controller_, &window.window);
  stop->show();
  EXPECT_EQ(stop->toolTip(), "Holds the head, then resets the laser — whoever is controlling it");
  EXPECT_EQ(stop->tip().delay(), std::chrono::milliseconds(1000));
  // The button rests from the press itself, before any answer, so a second press cannot send
  // another stop while the first is under way.
  stop->tap();
  EXPECT_TRUE(stop->stopping());
  EXPECT_FALSE(stop->hasAction());
  ASSERT_TRUE(spinUntil([&] { return !stop->stopping(); }));
  EXPECT_EQ(bridge_.Requests("/api/stop").size(), 1U);
  EXPECT_EQ(window.window.findChild<QWidget*>("alert"), nullptr);

  // The alert shows the "error" text of the reply word for word, so the bridge's own reason
  // reaches the user and not just the number 409.
  bridge_.Script("POST", "/api/stop", FakeBridge::Reply(409, R"({"error":"the laser didn't answer"})"));
  stop->tap();
  ASSERT_TRUE(spinUntil([&] { return !stop->stopping(); }));
  // A second wait, because the end of stopping and the appearance of the alert need not fall in
  // the same turn of the event loop.
  ASSERT_TRUE(spinUntil([&] { return window.window.findChild<QLabel*>("alertMessage") != nullptr; }));
  EXPECT_EQ(window.window.findChild<QLabel*>("alertMessage")->text(), "the laser didn't answer");
  // A failed stop must leave the button usable, or there would be no way to try again.
  EXPECT_TRUE(stop->hasAction());
}

// Plain functions from a job to its text, so this needs no fixture, window or bridge.
TEST(BridgeJobText, FinishedLinesAndPercentages) {
  // Sets a start but no end time, so a job made here has no duration until the caller adds one.
  auto job = [](BridgeJobState state, std::int64_t done, std::int64_t total, std::optional<std::string> message = {}) {
    BridgeJob value;
    value.name = "Design";
    value.state = state;
    value.done = done;
    value.total = total;
    value.message = std::move(message);
    value.startedAt = BridgeTime(std::chrono::seconds(1700000000));
    return value;
  };
  BridgeJob completed = job(BridgeJobState::completed, 2000, 2000);
  // 125 seconds are 2 minutes and 5 seconds, and the seconds are padded to two digits: "2:05", not
  // "2:5".
  completed.endedAt = completed.startedAt + 125s;
  struct Case {
    const char* name;
    BridgeJob job;
    QString text;
    QColor colour;
  };
  // Without an end time the "in m:ss" part is dropped instead of showing a zero. A job that ended
  // badly shows its message after a dash when it has one, as in the "interrupted" row; "alarmed"
  // has none here and uses the general words for its state. A stop is grey and not a warning, and
  // its counts are grouped by thousands.
  const Case cases[] = {
      {"completed", completed, "Design finished in 2:05", widgets::success},
      {"completed, no end", job(BridgeJobState::completed, 5, 5), "Design finished", widgets::success},
      {"stopped", job(BridgeJobState::stopped, 1500, 12000), "Design stopped at line 1,500 of 12,000",
       bridge_view::grey},
      {"alarmed", job(BridgeJobState::alarmed, 3, 9), "Design: ended by an alarm", widgets::warning},
      {"interrupted", job(BridgeJobState::interrupted, 3, 9, "the laser went away"),
       QString::fromUtf8("Design: interrupted — the laser went away"), widgets::warning},
      {"unknown", job(BridgeJobState::unknown, 3, 9), "Design: unknown", widgets::warning},
  };
  for (const Case& row : cases) {
    const auto line = bridge_view::finishedLine(row.job);
    EXPECT_EQ(line.text, row.text) << row.name;
    EXPECT_EQ(line.colour, row.colour) << row.name;
  }
  // 500 of 2,000 gives 25 and 1 of 3 gives 33. A job with no lines gives 0, so a total of zero
  // must be caught before dividing.
  EXPECT_EQ(bridge_view::percent(job(BridgeJobState::running, 500, 2000)), 25);
  EXPECT_EQ(bridge_view::percent(job(BridgeJobState::running, 1, 3)), 33);
  EXPECT_EQ(bridge_view::percent(job(BridgeJobState::running, 0, 0)), 0);
  EXPECT_EQ(bridge_view::jobStateLabel(BridgeJobState::pausedOnError), "Held after an error");
}

// RFC 3339 for a time `ago` before now, as the bridge writes it.
std::string startedAgo(std::chrono::seconds ago) {
  // Cut to whole seconds, which moves the start back by up to one second. An elapsed time measured
  // from it can therefore read one second more than asked for, and tests have to accept both.
  const auto when = std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now() - ago);
  return QDateTime::fromSecsSinceEpoch(when.time_since_epoch().count(), Qt::UTC).toString(Qt::ISODate).toStdString();
}

// The bounds are x, y, width and height: the laser goes to X10 Y10 and burns along to X20, so the
// box starts at 10, 10 and is 10 wide and 0 high. Lines and bounds have to be changed together.
PendingJob threeLineJob(std::string name = "Design") {
  PendingJob job;
  job.name = std::move(name);
  job.lines = {"G21", "G0 X10 Y10", "G1 X20 S500 F1000"};
  job.bounds = Json::array({10, 10, 10, 0});
  return job;
}

// Returns null when there is no such control. While a card is still being built or rebuilt,
// callers test the pointer inside the wait before asking for its action.
widgets::TapControl* control(QWidget& root, const char* name) { return root.findChild<widgets::TapControl*>(name); }

// Takes a running job through its progress, its time estimate, a pause and a resume. The fake
// bridge runs the job itself here, so pausing changes its real state and the card learns of it
// from the status.
TEST_F(BridgeScreen, JobCardFollowsTheBridgesRunningJob) {
  bridge_.StartJob("Design", 2000, startedAgo(10s));
  bridge_.AdvanceJob(500);
  // The pace is measured on a clock held in a shared pointer: the test moves it by writing to it,
  // and the lambda given to JobPace keeps it alive. With the real clock the speed would depend on
  // how fast the test runs.
  auto now = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
  // Replaced before the first read, so both measurements of the progress are taken on the same
  // clock.
  controller_.pace() = JobPace([now] { return *now; });
  app_testing::TestWindow window;
  auto* card = new BridgeJobCard(*state_, controller_, &window.window);
  card->show();
  read();
  card->refresh();
  EXPECT_EQ(labelText(*card, "jobName"), "Design");
  EXPECT_EQ(labelText(*card, "jobPercent"), "25 %");
  EXPECT_EQ(labelText(*card, "jobLines"), "500 / 2,000 lines");
  const QString early = labelText(*card, "jobTimes");
  // No time left is shown yet, since a single measurement gives no speed. Two texts are accepted
  // because the start was cut to a whole second.
  EXPECT_TRUE(early == "0:10 elapsed" || early == "0:11 elapsed") << early.toStdString();
  EXPECT_EQ(labelText(*card, "jobState"), "Running");
  EXPECT_FALSE(shown(*card, "jobMessage"));
  EXPECT_EQ(card->findChild<widgets::Note*>("jobNote")->text(), "Running on the bridge — this computer can sleep.");
  EXPECT_FALSE(shown(*card, "jobFinished"));

  // Six seconds and 300 lines later: 1,200 lines at 50 a second.
  *now += 6s;
  bridge_.AdvanceJob(300);
  read();
  card->refresh();
  // 500 + 300 makes 800 of 2,000 lines, so 40 %. The 1,200 lines left at 50 a second take 24
  // seconds, "0:24". The elapsed part still runs on real time, so just the end of the text is
  // compared.
  EXPECT_EQ(labelText(*card, "jobPercent"), "40 %");
  EXPECT_TRUE(labelText(*card, "jobTimes").endsWith(QString::fromUtf8(" elapsed  · about 0:24 left")))
      << labelText(*card, "jobTimes").toStdString();

  // Looked up for each tap: the card's body is rebuilt when the job's state key changes.
  const auto pauseResume = [&] { return card->findChild<widgets::PillButton*>("jobPauseResume"); };
  ASSERT_NE(pauseResume(), nullptr);
  pauseResume()->tap();
  // Waits for the controller to be free as well as for the new state; the next tap needs a control
  // that is usable again.
  ASSERT_TRUE(spinUntil([&] { return !controller_.busy() && labelText(*card, "jobState") == "Paused"; }));
  app_testing::settle();
  EXPECT_EQ(bridge_.Requests("/api/job/pause").size(), 1U);
  ASSERT_NE(pauseResume(), nullptr);
  // The same object name now belongs to the other action, and the request count on the resume path
  // proves which of the two was sent.
  pauseResume()->tap();  // now Resume
  ASSERT_TRUE(spinUntil([&] { return !controller_.busy() && labelText(*card, "jobState") == "Running"; }));
  EXPECT_EQ(bridge_.Requests("/api/job/resume").size(), 1U);
}

// Covers the states in which the bridge has a job that is not simply running, using scripted
// statuses with fixed times so that durations come out exact.
TEST_F(BridgeScreen, JobCardHeldAfterAnErrorAndEndedJobs) {
  const std::string started = "2025-03-01T10:20:30.5Z";
  auto job = [&](const char* state, nlohmann::json extra = nlohmann::json::object()) {
    nlohmann::json value = {{"name", "Design"}, {"total", 2000}, {"sent", 900}, {"done", 800},
                            {"state", state},   {"startedAt", started}};
    // Values in extra replace those above, so the "completed" case raises done from 800 to 2000.
    // This is a plain update: a nested object would be replaced whole, not merged.
    value.update(extra);
    return nlohmann::json{{"job", value}};
  };
  app_testing::TestWindow window;
  auto* card = new BridgeJobCard(*state_, controller_, &window.window);
  card->show();

  serve(status(job("paused-on-error", {{"message", "error:9 at line 801"}})));
  read();
  card->refresh();
  EXPECT_EQ(labelText(*card, "jobState"), "Held after an error");
  EXPECT_TRUE(shown(*card, "jobMessage"));
  EXPECT_EQ(labelText(*card, "jobMessage"), "error:9 at line 801");
  // A job held after an error offers no pause or resume. The message takes the room instead and
  // tells which line was refused.
  EXPECT_FALSE(shown(*card, "jobPauseResume"));

  // From 10:20:30.5 to 10:22:35.5 is 125 seconds, hence "2:05". The half seconds also show that
  // fractions in the bridge's times are read.
  serve(status(job("completed", {{"done", 2000}, {"endedAt", "2025-03-01T10:22:35.5Z"}})));
  read();
  card->refresh();
  EXPECT_TRUE(shown(*card, "jobFinished"));
  EXPECT_EQ(labelText(*card, "jobFinished"), "Design finished in 2:05");
  EXPECT_TRUE(shown(*card, "openGCode"));  // no pending job
  EXPECT_FALSE(shown(*card, "readyTitle"));

  serve(status(job("alarmed")));
  read();
  // Set after the read, so the card has to combine a finished job from the bridge with a waiting
  // one from the application's state.
  state_->setPendingJob(threeLineJob());
  card->refresh();
  EXPECT_EQ(labelText(*card, "jobFinished"), "Design: ended by an alarm");
  EXPECT_TRUE(shown(*card, "readyTitle"));  // offered again under the finished line
  EXPECT_EQ(labelText(*card, "pendingName"), "Design");
  EXPECT_EQ(labelText(*card, "pendingLines"), "3 lines");
}

// A job can be ready while the laser is not free. The card then still shows it, so the user sees
// it isn't lost, but none of its three controls can be used.
TEST_F(BridgeScreen, APendingJobCannotStartWhileTheBridgeIsTaken) {
  state_->setPendingJob(threeLineJob());
  app_testing::TestWindow window;
  auto* card = new BridgeJobCard(*state_, controller_, &window.window);
  card->show();
  const std::pair<const char*, nlohmann::json> cases[] = {
      {"passthrough", {{"controller", "passthrough"}}},
      {"no laser", {{"connected", false}, {"status", nullptr}}},
  };
  for (const auto& [name, patch] : cases) {
    serve(status(patch));
    read();
    card->refresh();
    EXPECT_TRUE(shown(*card, "readyTitle")) << name;
    EXPECT_FALSE(control(*card, "startBurn")->hasAction()) << name;
    EXPECT_FALSE(control(*card, "frameOutline")->hasAction()) << name;
    EXPECT_FALSE(control(*card, "frameBox")->hasAction()) << name;
  }
  // The same card becomes usable again with a free laser. Without this last step a card whose
  // controls never worked would pass as well.
  serve(status());
  read();
  card->refresh();
  EXPECT_TRUE(control(*card, "startBurn")->hasAction());
  EXPECT_TRUE(control(*card, "frameBox")->hasAction());
}

// Follows a start from the press, through the question, to the upload, once for a bridge elsewhere
// and once for the one on this computer. The question differs because a local bridge needs this
// computer to stay awake.
TEST_F(BridgeScreen, StartAsksThenUploadsTheJob) {
  struct Case {
    const char* name;
    bool local;
    const char* message;
  };
  const Case cases[] = {
      {"remote", false,
       "The whole job goes to the bridge, and the bridge runs it. You can lock this computer, close Morv or walk "
       "away — come back any time to check progress or stop it."},
      {"local", true,
       "The whole job goes to Morv Bridge on this computer, which runs it. Morv keeps the computer awake; leave Morv "
       "open until the burn finishes."},
  };
  for (const Case& row : cases) {
    // Made anew for each row, since the local flag is given when the controller is built. A fresh
    // fake also makes the count of exactly one upload valid in both rows.
    FakeBridge bridge;
    BridgeController controller("127.0.0.1", row.local, bridge.Port());
    state_->setPendingJob(threeLineJob());
    app_testing::TestWindow window;
    auto* card = new BridgeJobCard(*state_, controller, &window.window);
    card->resize(440, 500);
    card->show();
    bool done = false;
    controller.refresh([&] { done = true; });
    ASSERT_TRUE(spinUntil([&] { return done; }));
    card->refresh();
    // The reply is held back for 400 ms so that the sending state lasts long enough to be seen. An
    // immediate answer could begin and end it between two checks of the wait below.
    bridge.Script("POST", "/api/job",
                  FakeBridge::Reply(201,
                                    R"({"name":"Design","total":3,"sent":0,"done":0,"state":"running",)"
                                    R"("startedAt":"2025-03-01T10:20:30Z"})",
                                    "application/json", {}, 400ms));
    control(*card, "startBurn")->tap();
    ASSERT_TRUE(spinUntil([&] { return window.window.findChild<QLabel*>("alertMessage") != nullptr; })) << row.name;
    EXPECT_EQ(window.window.findChild<QLabel*>("alertTitle")->text(), "Run this job on the bridge?");
    EXPECT_EQ(window.window.findChild<QLabel*>("alertMessage")->text(), QString::fromUtf8(row.message)) << row.name;
    // Found by its role and not by its place or caption, so the order of the alert's buttons may
    // change. The search ends before the tap, which may take the alert and its buttons away.
    widgets::TapControl* confirm = nullptr;
    for (auto* button : window.window.findChildren<widgets::TapControl*>("alertButton"))
      if (button->property("role") == "confirm") confirm = button;
    ASSERT_NE(confirm, nullptr);
    confirm->tap();
    ASSERT_TRUE(spinUntil([&] { return shown(*card, "sendingSpinner"); })) << row.name;
    EXPECT_EQ(card->findChild<widgets::LabelledSpinner*>("sendingSpinner")->findChild<QLabel*>()->text(),
              "Sending Design to the bridge…");
    ASSERT_TRUE(spinUntil([&] { return !controller.sendingJob() && !controller.busy(); })) << row.name;
    // Read after sending has ended, because the fake logs a request once it has answered it.
    const auto posts = bridge.Requests("/api/job");
    ASSERT_EQ(posts.size(), 1U) << row.name;
    EXPECT_EQ(posts[0].target, "/api/job?name=Design");
    // Each line ends with a newline, the last one too. The name travels in the query of the
    // address, so it must not show up in the body.
    EXPECT_EQ(posts[0].body, "G21\nG0 X10 Y10\nG1 X20 S500 F1000\n");
    EXPECT_EQ(window.window.findChild<QLabel*>("alertMessage"), nullptr) << row.name;  // no problem to show
  }
}

// A frame needs the full power value of the machine. What the laser reports goes first, and the
// profile's own number stands in when the bridge has not reported one.
TEST_F(BridgeScreen, FramingUsesTheBridgesFullPowerElseTheProfiles) {
  app_testing::FakeEngineControl engine;
  engine.script(R"({"frame":{"ok":{"lines":["G0 X10 Y10","G1 X20 F3000 S0"]}}})");
  // Differs from the reported 1000 on purpose: with equal numbers the test could not tell which
  // source was used.
  state_->updateProfile([](Json& profile) { profile["maxPower"] = 255; });
  state_->setPendingJob(threeLineJob());
  app_testing::TestWindow window;
  auto* card = new BridgeJobCard(*state_, controller_, &window.window);
  card->show();
  struct Case {
    const char* name;
    nlohmann::json patch;
    double maxS;
  };
  // In the second row the null removes the key from the status, so the 255 of the profile is what
  // must reach the engine.
  const Case cases[] = {
      {"reported", {{"machine", {{"maxPower", 1000}}}}, 1000},
      {"not reported", {{"machine", {{"maxPower", nullptr}}}}, 255},
  };
  for (const Case& row : cases) {
    serve(status(row.patch));
    read();
    card->refresh();
    // Scripted again in each round because the check below takes the first logged request. The log
    // has to start afresh here, or the second round would look at the 1000 of the first.
    engine.script(R"({"frame":{"ok":{"lines":["G0 X10 Y10","G1 X20 F3000 S0"]}}})");
    // The upload path is shared by both rounds, so the wait is for more requests than before and
    // not for a fixed number.
    const std::size_t before = bridge_.Requests("/api/job").size();
    control(*card, "frameBox")->tap();
    ASSERT_TRUE(spinUntil([&] { return bridge_.Requests("/api/job").size() > before && !controller_.busy(); }))
        << row.name;
    EXPECT_EQ(bridge_.Requests("/api/job").back().target, "/api/job?name=Frame");
    // The log has one request to a line. Cutting at the first newline leaves one JSON value, and
    // if there is no newline the whole text is taken.
    Json request = Json::parse(std::string(engine.requests()).substr(0, std::string(engine.requests()).find('\n')));
    EXPECT_EQ(request.value("cmd", ""), "frame");
    EXPECT_EQ(request["maxS"], row.maxS) << row.name;
    EXPECT_FALSE(state_->frameOutline());
    // Ends the frame's job in the fake, so the next round does not begin with one still running
    // there.
    bridge_.SetJobState("completed");
    read();
  }
}

// Checks what a press sends, how a refusal is shown, and that the controls rest while something
// else has the laser. The view polls by itself, so the test changes the scripted status and waits
// for the controls to follow.
TEST_F(BridgeScreen, TheJogCardSendsItsLineAndWaitsWhileTheLaserIsTaken) {
  // Step and feed are set before the view is built, so the card starts with them and the line it
  // sends can be compared exactly.
  state_->prefs().set("jog.step", 0.1);
  state_->prefs().set("jog.feed", 500);
  serve(status());
  app_testing::TestWindow window(1280, 800);
  auto* view = new BridgeView(*state_, controller_, &window.window);
  view->resize(window.window.size());
  view->show();
  auto* jog = view->findChild<BridgeJogCard*>();
  ASSERT_NE(jog, nullptr);
  widgets::IconPad& down = jog->card().down();
  ASSERT_TRUE(spinUntil([&] { return down.hasAction(); }));
  app_testing::settle();
  // The fourth card, under the status card.
  auto* statusCard = view->findChild<BridgeStatusCard*>();
  EXPECT_GT(jog->mapTo(view, QPoint()).y(), statusCard->mapTo(view, QPoint()).y());

  down.tap();
  ASSERT_TRUE(spinUntil([&] { return !bridge_.Requests("/api/command").empty() && !controller_.busy(); }));
  // Step and feed go straight into GRBL's jog line: G91 makes the move relative, G21 sets
  // millimetres, down is a negative Y of 0.1, and 500 is the feed. The value must be written as
  // 0.1, without rounding noise.
  EXPECT_EQ(bridge_.Requests("/api/command")[0].body, R"({"line":"$J=G91G21Y-0.1F500"})");
  EXPECT_EQ(window.window.findChild<QLabel*>("alertMessage"), nullptr);

  // GRBL's refusal comes back as the controller's sentence.
  bridge_.Script("POST", "/api/command", FakeBridge::Reply(200, R"({"replies":["error:15"]})"));
  // Homing waits for a usable card, since a press on a resting control would send nothing and the
  // alert would not come.
  ASSERT_TRUE(spinUntil([&] { return down.hasAction(); }));
  jog->card().homeButton().tap();
  ASSERT_TRUE(spinUntil([&] { return window.window.findChild<QLabel*>("alertMessage") != nullptr; }));
  EXPECT_EQ(window.window.findChild<QLabel*>("alertMessage")->text(), "The laser rejected it: error:15");
  EXPECT_EQ(bridge_.Requests("/api/command").back().body, R"({"line":"$H"})");

  struct Case {
    const char* name;
    nlohmann::json patch;
  };
  // The "job" row carries both the controller value and the job itself, as a bridge at work
  // reports them. The other two rest for different reasons: someone else is in control, or there
  // is no laser to move.
  const Case taken[] = {
      {"passthrough", {{"controller", "passthrough"}}},
      {"job", {{"controller", "job"},
               {"job", {{"name", "Sign"}, {"total", 100}, {"sent", 20}, {"done", 10}, {"state", "running"},
                        {"startedAt", "2025-03-01T10:20:30Z"}}}}},
      {"no laser", {{"connected", false}, {"status", nullptr}}},
  };
  for (const Case& row : taken) {
    serve(status(row.patch));
    // Just the down arrow is waited for. The others are checked right after it, so they have to
    // rest in the same refresh.
    ASSERT_TRUE(spinUntil([&] { return !down.hasAction(); })) << row.name;
    EXPECT_FALSE(jog->card().right().hasAction()) << row.name;
    EXPECT_FALSE(jog->card().homeButton().hasAction()) << row.name;
    EXPECT_FALSE(jog->card().unlockButton().hasAction()) << row.name;
    // Back to a free laser after each row, so the next one must cause the rest itself and cannot
    // pass on what the row before left behind.
    serve(status());
    ASSERT_TRUE(spinUntil([&] { return down.hasAction(); })) << row.name;
  }
  // A bridge that isn't answering gets no move: it would wait in its socket.
  bridge_.Script("GET", "/api/status", FakeBridge::Reply(503, R"({"error":"the bridge is restarting"})"));
  ASSERT_TRUE(spinUntil([&] { return !down.hasAction(); })) << "not answering";
  EXPECT_FALSE(jog->card().homeButton().hasAction());
  EXPECT_FALSE(jog->card().unlockButton().hasAction());
  serve(status());
  ASSERT_TRUE(spinUntil([&] { return down.hasAction(); })) << "answering again";
}

// The whole screen drawn for people to look at (build/…/gallery).
TEST_F(BridgeScreen, GalleryPicture) {
  bridge_.SetCamera(true);
  bridge_.SetFrameHold(20s);
  QImage frame(640, 480, QImage::Format_RGB32);
  frame.fill(QColor(0x6B, 0x5B, 0x4B));
  {
    // The painter lives in its own block, so it has finished with the image before the image is
    // encoded below.
    QPainter painter(&frame);
    painter.fillRect(QRect(160, 120, 320, 240), QColor(0xC8, 0xA0, 0x70));
  }
  // The buffer writes into this array and does not own it, so the array is declared first and
  // outlives it.
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  frame.save(&buffer, "JPG");
  bridge_.PushFrame(bytes.toStdString());
  bridge_.StartJob("Design", 2000, startedAgo(75s));
  bridge_.AdvanceJob(500);
  serve(status({{"machine", {{"maxRate", 6000}, {"acceleration", 1200}, {"homing", true}}}}));
  bridge_.Unscript("GET", "/api/status");
  app_testing::TestWindow window(1280, 800);
  auto* view = new BridgeView(*state_, controller_, &window.window);
  view->resize(window.window.size());
  view->show();
  // The camera picture and the job arrive by separate requests, in no fixed order. Waiting for
  // both keeps a half-filled screen out of the picture; 500 of 2,000 lines are the 25 %.
  ASSERT_TRUE(spinUntil([&] {
    auto* picture = view->findChild<CameraPicture*>();
    return picture && picture->badgeText() == "Live" && labelText(*view, "jobPercent") == "25 %";
  }));
  app_testing::settle();
  QDir().mkpath(MORV_GALLERY_DIR);
  ASSERT_TRUE(window.window.grab().save(QString(MORV_GALLERY_DIR) + "/bridge_view.png"));
}

// The job card with a job waiting, for people to look at.
TEST_F(BridgeScreen, GalleryPictureOfAPendingJob) {
  PendingJob job = threeLineJob();
  // Starts at X20 and is 390 wide, so it ends at 410 and passes the 400 mm bed by 10. In height it
  // fits, 30 + 250 = 280, so one side too long is enough for the warning.
  job.bounds = Json::array({20, 30, 390, 250});
  job.usesConstantPower = true;
  state_->setPendingJob(job);
  state_->prefs().set("camera.show", false);
  bridge_.SetBed(400, 400);
  app_testing::TestWindow window(1280, 800);
  auto* view = new BridgeView(*state_, controller_, &window.window);
  view->resize(window.window.size());
  view->show();
  // The control does not exist until the card has drawn the waiting job, so the pointer is tested
  // before its action.
  ASSERT_TRUE(spinUntil([&] { return control(*view, "startBurn") && control(*view, "startBurn")->hasAction(); }));
  app_testing::settle();
  // The size stays as plain information in its own line, and the second line alone carries the
  // warning flag.
  EXPECT_EQ(view->findChild<JobPlacementNote*>()->lines(),
            (std::vector<PlacementLine>{{QString::fromUtf8("Burns 390 × 250 mm, from X20 Y30"), false, false},
                                        {QString::fromUtf8("That's outside this laser's 400 × 400 mm bed."), true,
                                         false}}));
  QDir().mkpath(MORV_GALLERY_DIR);
  ASSERT_TRUE(window.window.grab().save(QString(MORV_GALLERY_DIR) + "/bridge_view_pending.png"));
}

}  // namespace

namespace {

// A job in the bridge's own form.
nlohmann::json bridgeJob(const char* name, const char* state, int done, int total, const std::string& started,
                         nlohmann::json extra = nlohmann::json::object()) {
  // Sent equals done, so no line counts as under way unless extra says otherwise. Being applied
  // last, extra can replace any of the values above.
  nlohmann::json value = {{"name", name}, {"total", total}, {"sent", done}, {"done", done},
                          {"state", state}, {"startedAt", started}};
  value.update(extra);
  return value;
}

// A 150-character name through a job's whole life on the bridge, and seen
// again on coming back to a bridge whose last job had it: the name gives
// way, the rest of each line stays whole, and no card grows past its column.
TEST_F(BridgeScreen, ALongJobNameGivesWayThroughTheJobsWholeLife) {
  // The repeated part has 33 characters, so four of them with the 13 of the ending make 145. The
  // ending is unlike the rest, which lets the test see that shortening in the middle keeps both
  // ends of the name.
  const QString name = QString("Workshop_sign_for_the_front_door_").repeated(4) + "final_v2_7.nc";  // 145
  const std::string stdName = (name + "12345").toStdString();  // 150
  const QString whole = QString::fromStdString(stdName);
  PendingJob job = threeLineJob();
  job.name = stdName;
  state_->setPendingJob(job);
  state_->prefs().set("camera.show", false);
  // The fake then answers with its own job, so StartJob, AdvanceJob and SetJobState below show up
  // in the view.
  bridge_.Unscript("GET", "/api/status");
  app_testing::TestWindow window(1000, 650);
  auto* view = new BridgeView(*state_, controller_, &window.window);
  view->resize(window.window.size());
  view->show();
  // The jog card sets the measure for the column: if a long name pushed the job card wider, the
  // column would grow and carry the arrows out of sight. An ASSERT in this lambda leaves the
  // lambda and not the test.
  const auto inColumn = [&](const char* when) {
    app_testing::settle();
    auto* jog = view->findChild<BridgeJogCard*>();
    auto* card = view->findChild<BridgeJobCard*>();
    ASSERT_TRUE(jog && card);
    EXPECT_LE(card->width(), jog->width() + 1) << when;
    // The column scrolls: the arrows may sit below the fold, never past its sides.
    const int columnRight = jog->mapTo(view, QPoint(jog->width(), 0)).x();
    for (const char* part : {"jogStep", "jogFeed", "jogUp", "jogDown", "jogLeft", "jogRight"}) {
      auto* widget = view->findChild<QWidget*>(part);
      ASSERT_NE(widget, nullptr) << part;
      EXPECT_TRUE(widget->isVisible()) << part << ", " << when;
      // Brought into the view's coordinates, because the widgets sit at different depths and their
      // own positions could not be compared.
      const QRect box(widget->mapTo(view, QPoint(0, 0)), widget->size());
      EXPECT_TRUE(box.left() >= 0 && box.right() <= columnRight) << part << ", " << when;
      // Being inside the column is not enough: a control squeezed below its smallest sensible
      // width would pass the check above and still be unreadable.
      EXPECT_GE(widget->width(), widget->minimumSizeHint().width()) << part << ", " << when;
    }
  };
  // Compares two texts: text() keeps the full name and the rest, while shownText() is what fits.
  // The rest must survive uncut in the shown one, along with the end of the name.
  const auto finishedLine = [&](const QString& rest, const char* when) {
    auto* line = view->findChild<widgets::NamedLine*>("jobFinished");
    ASSERT_NE(line, nullptr);
    ASSERT_TRUE(line->isVisible()) << when;
    EXPECT_EQ(line->text(), whole + rest) << when;
    EXPECT_TRUE(line->nameElided()) << when;
    EXPECT_TRUE(line->shownText().contains(rest.trimmed())) << line->shownText().toStdString();
    EXPECT_TRUE(line->shownText().contains("_v2_7.nc12345")) << line->shownText().toStdString();
    line->grab();
    // The tip gives the whole name by itself, without the words that follow it in the line.
    EXPECT_EQ(line->toolTip(), whole);
  };
  ASSERT_TRUE(spinUntil([&] { return control(*view, "startBurn") && control(*view, "startBurn")->hasAction(); }));
  EXPECT_TRUE(view->findChild<widgets::MiddleElidedLabel*>("pendingName")->elided());
  inColumn("pending");
  ASSERT_TRUE(window.window.grab().save(QString(MORV_GALLERY_DIR) + "/bridge_long_name_pending.png"));

  // A count of 90 of 185 comes back later in the finished line, which shows that the line takes
  // its numbers from the last progress.
  bridge_.StartJob(stdName, 185, startedAgo(30s));
  bridge_.AdvanceJob(90);
  ASSERT_TRUE(spinUntil([&] { return labelText(*view, "jobState") == "Running"; }));
  EXPECT_TRUE(view->findChild<widgets::MiddleElidedLabel*>("jobName")->elided());
  inColumn("running");
  ASSERT_TRUE(window.window.grab().save(QString(MORV_GALLERY_DIR) + "/bridge_long_name_running.png"));

  // Expects the caller to have caused a new ending first. As the wait is just for a visible
  // finished line, the job is seen running, or the text itself is waited for, before this is
  // called again.
  const auto seen = [&](const char* state, const QString& rest) {
    SCOPED_TRACE(state);
    ASSERT_TRUE(spinUntil([&] { return shown(*view, "jobFinished"); }));
    finishedLine(rest, state);
    inColumn(state);
    ASSERT_TRUE(window.window.grab().save(QString(MORV_GALLERY_DIR) + "/bridge_long_name_" + state + ".png"));
  };
  bridge_.SetJobState("stopped");
  seen("stopped", " stopped at line 90 of 185");

  // Cut off: the bridge came back without it.
  bridge_.StartJob(stdName, 185, startedAgo(30s));
  bridge_.AdvanceJob(91);
  ASSERT_TRUE(spinUntil([&] { return labelText(*view, "jobState") == "Running"; }));
  bridge_.Script("GET", "/api/status", FakeBridge::Reply(503, R"({"error":"the bridge is restarting"})"));
  ASSERT_TRUE(spinUntil([&] { return shown(*view, "notAnswering"); }));
  inColumn("not answering");
  serve(status({{"job", nullptr}}));
  seen("cut-off", QString::fromUtf8(" was cut off at line 91 of 185 — the bridge restarted."));
  bridge_.Unscript("GET", "/api/status");

  bridge_.StartJob(stdName, 185, startedAgo(30s));
  bridge_.AdvanceJob(185);
  bridge_.SetJobState("completed");
  // The text of the cut-off job may still be on the card, so the wait is for the new wording and
  // not just for a visible line.
  ASSERT_TRUE(spinUntil([&] { return labelText(*view, "jobFinished").startsWith(whole + " finished"); }));
  // The duration depends on how long the test took, so the rest is taken from the label. What gets
  // checked is that it stays whole when the name is shortened.
  seen("finished", labelText(*view, "jobFinished").mid(whole.size()));
  delete view;

  // Connecting again to a bridge whose last job had that name.
  BridgeController again("127.0.0.1", false, bridge_.Port());
  view = new BridgeView(*state_, again, &window.window);
  view->resize(window.window.size());
  view->show();
  ASSERT_TRUE(spinUntil([&] { return labelText(*view, "jobFinished").startsWith(whole + " finished"); }));
  seen("seen-again", labelText(*view, "jobFinished").mid(whole.size()));
}

// The frame runs as a bridge job and the card is built again around it: the
// note that it was cut to the bed stays with the job it framed.
TEST_F(BridgeScreen, TheClippedFrameNoteOutlivesTheFrameJobAndGoesWithAnotherJob) {
  // Replaces the engine's answer for a frame, so the test decides the lines that are sent,
  // whatever the job's bounds are.
  app_testing::FakeEngineControl engine;
  bridge_.SetBed(400, 400);
  bridge_.Unscript("GET", "/api/status");
  app_testing::TestWindow window;
  auto* card = new BridgeJobCard(*state_, controller_, &window.window);
  card->show();
  read();
  struct Row {
    const char* what;
    Json bounds;
    bool note;
  };
  // On a 400 × 400 bed, 20 + 200 and 30 + 100 stay inside, while 20 + 390 = 410 passes it. The
  // third row comes after the clipped one on purpose: it proves the note leaves with the job it
  // belonged to.
  const Row rows[] = {
      {"inside the bed", Json::array({20, 30, 200, 100}), false},
      {"beyond the bed", Json::array({20, 30, 390, 250}), true},
      {"inside again", Json::array({10, 10, 50, 40}), false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    PendingJob job = threeLineJob();
    job.bounds = row.bounds;
    state_->setPendingJob(job);
    app_testing::settle();
    // Checked before framing, when the job is new and a note could have been left just by the job
    // before it.
    EXPECT_FALSE(shown(*card, "frameNote")) << "another job's note";
    engine.script(R"({"frame":{"ok":{"lines":["G0 X10 Y10","G1 X20 F3000 S0"]}}})");
    const std::size_t before = bridge_.Requests("/api/job").size();
    ASSERT_TRUE(spinUntil([&] { return control(*card, "frameBox") && control(*card, "frameBox")->hasAction(); }));
    control(*card, "frameBox")->tap();
    ASSERT_TRUE(spinUntil([&] { return bridge_.Requests("/api/job").size() > before && !controller_.busy(); }));
    // Read once while the frame runs and once after it ends, so the card really changes to the
    // running job and back. With a single read at the end it might never be rebuilt, and the
    // note's survival would not be tested.
    read();
    bridge_.SetJobState("completed");
    read();
    ASSERT_TRUE(spinUntil([&] { return shown(*card, "pendingName"); }));
    // The waiting job is on the card again by now, so a note seen here has outlived the frame's
    // own job.
    EXPECT_EQ(shown(*card, "frameNote"), row.note);
    if (row.note) {
      EXPECT_EQ(card->findChild<widgets::Note*>("frameNote")->text(), job_file::frameClipped);
      QDir().mkpath(MORV_GALLERY_DIR);
      card->resize(420, card->heightForWidth(420));
      EXPECT_TRUE(card->grab().save(QString(MORV_GALLERY_DIR) + "/bridge_frame_clipped.png"));
    }
  }
}

// STOP on a bridge already known not to answer says so at once, and still
// sends the stop.
TEST_F(BridgeScreen, StopOnABridgeKnownSilentSaysTheLaserMayStillRunAtOnce) {
  // A good answer first, so the controller goes from known to silent and the test does not cover a
  // bridge that was never reached.
  serve(status());
  read();
  app_testing::TestWindow window;
  auto* stop = new BridgeStopButton(controller_, &window.window);
  stop->show();
  bridge_.Script("GET", "/api/status", FakeBridge::Reply(503, R"({"error":"the bridge is restarting"})"));
  // Frozen: the stop gets no answer within its time.
  controller_.client().limits.stop = 300ms;
  // The answer takes 3 seconds against a limit of 300 ms, so the stop runs out of time while the
  // fake still receives it.
  bridge_.Script("POST", "/api/stop", FakeBridge::Reply(200, "{}", "application/json", {}, 3s));
  read();
  // The premise of the test: if the bridge still counted as online, the press would simply wait
  // for an answer.
  ASSERT_FALSE(controller_.online());
  const std::size_t before = bridge_.Requests("/api/stop").size();
  stop->tap();
  // In the same turn as the press: no answer is awaited.
  auto* message = window.window.findChild<QLabel*>("alertMessage");
  // No event loop runs between the press and this check, so the alert must be opened by the press
  // itself, before anything has been sent or timed out.
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(message->text(), bridge_view::stopUnanswered);
  EXPECT_EQ(window.window.findChild<QLabel*>("alertTitle")->text(), "The laser may still be running");
  // Lasts until the button gives up. The stop going unanswered must not add a second alert, and
  // that is counted after both waits.
  ASSERT_TRUE(spinUntil([&] { return !stop->stopping(); }, 30s));
  // The fake logs a request once it has answered it.
  EXPECT_TRUE(spinUntil([&] { return bridge_.Requests("/api/stop").size() == before + 1; }, 20s))
      << "the stop went all the same";
  EXPECT_EQ(window.window.findChildren<QWidget*>("alert").size(), 1) << "told once";
}

// The laser held with no job of the bridge's: nothing is offered to burn or
// frame, and the card says why.
TEST_F(BridgeScreen, AHeldLaserWithNoJobIsOfferedNoBurn) {
  // The job is set before the card is made, so there is something to burn throughout and the hold
  // is the one reason for the controls to rest.
  state_->setPendingJob(threeLineJob());
  app_testing::TestWindow window;
  auto* card = new BridgeJobCard(*state_, controller_, &window.window);
  card->show();
  serve(status());
  read();
  card->refresh();
  EXPECT_TRUE(control(*card, "startBurn")->hasAction());
  EXPECT_FALSE(shown(*card, "laserHeldNote"));
  // GRBL reports a hold with a number after the colon, and both forms must be treated the same.
  for (const char* state : {"Hold:0", "Hold:1"}) {
    serve(status({{"status", {{"state", state}}}}));
    read();
    card->refresh();
    EXPECT_TRUE(shown(*card, "laserHeldNote")) << state;
    EXPECT_EQ(card->findChild<widgets::Note*>("laserHeldNote")->text(), job_file::laserHeld);
    EXPECT_FALSE(control(*card, "startBurn")->hasAction()) << state;
    EXPECT_FALSE(control(*card, "frameBox")->hasAction()) << state;
    EXPECT_FALSE(control(*card, "frameOutline")->hasAction()) << state;
    EXPECT_FALSE(card->findChild<JobCardTitle*>()->ready()) << state;
  }
  QDir().mkpath(MORV_GALLERY_DIR);
  card->resize(420, card->heightForWidth(420));
  ASSERT_TRUE(card->grab().save(QString(MORV_GALLERY_DIR) + "/bridge_held_no_job.png"));
  // Once the laser is free the note goes and the controls return, with the same job still waiting.
  serve(status());
  read();
  card->refresh();
  EXPECT_FALSE(shown(*card, "laserHeldNote"));
  EXPECT_TRUE(control(*card, "startBurn")->hasAction());
  EXPECT_TRUE(card->findChild<JobCardTitle*>()->ready());
}

// Each reason Start burn and the frames rest for, with the card's words for
// it; the title stays "Ready to burn" but for the laser's own hold, and the
// held note shows only for a hold that is no stop of Morv's.
TEST_F(BridgeScreen, StartBurnAndTheFramesRestForEachReasonWithItsWords) {
  // These words come in the job's message. They are what separates a stop that went unanswered
  // from one that is still being carried out.
  const std::string unansweredStop =
      "stop pressed at line 2; the laser didn't answer, so it may still be running: use the laser's own stop or "
      "switch it off";
  struct Row {
    const char* name;
    std::optional<std::string> status;  // none: the bridge doesn't answer
    std::optional<QString> rest;        // the rest note's words
    bool held;                          // the held note shows
    bool titleReady;
  };
  // The rows also settle which reason wins. Stopping together with Hold:1 shows the words for the
  // stop and not the held note, and the title stays ready. Stopping with the unanswered message on
  // the job changes the rest note from notRestarted to stopNotAnswered. A hold alone has no rest
  // note, as the held note says it.
  const Row rows[] = {
      {"the bridge not answering", std::nullopt, QString::fromUtf8(bridge_view::notAnswering), false, true},
      {"stopping", status({{"stopping", true}}), QString::fromUtf8(bridge_view::notRestarted), false, true},
      {"a stop unanswered",
       status({{"stopping", true},
               {"job", bridgeJob("Design", "stopped", 2, 3, "2025-03-01T10:20:30Z", {{"message", unansweredStop}})}}),
       QString::fromUtf8(bridge_view::stopNotAnswered), false, true},
      {"held by the laser", status({{"status", {{"state", "Hold:0"}}}}), std::nullopt, true, false},
      {"Morv's own stop under way", status({{"stopping", true}, {"status", {{"state", "Hold:1"}}}}),
       QString::fromUtf8(bridge_view::notRestarted), false, true},
  };
  state_->setPendingJob(threeLineJob());
  app_testing::TestWindow window;
  auto* card = new BridgeJobCard(*state_, controller_, &window.window);
  card->resize(420, 600);
  card->show();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row starts from a free laser with usable controls, so the rest seen afterwards is
    // caused by that row. The card is not refreshed by hand in this test: it has to follow the
    // controller's read itself.
    serve(status());
    read();
    ASSERT_TRUE(control(*card, "startBurn")->hasAction());
    ASSERT_TRUE(control(*card, "frameBox")->hasAction());
    // A row without a status stands for the silent bridge, which is scripted as an error reply
    // since there is no body to serve.
    if (row.status) serve(*row.status);
    else bridge_.Script("GET", "/api/status", FakeBridge::Reply(503, R"({"error":"the bridge is restarting"})"));
    read();
    EXPECT_FALSE(control(*card, "startBurn")->hasAction());
    EXPECT_FALSE(control(*card, "frameBox")->hasAction());
    EXPECT_FALSE(control(*card, "frameOutline")->hasAction());
    EXPECT_EQ(shown(*card, "restNote"), bool(row.rest));
    if (row.rest) {
      EXPECT_EQ(card->findChild<widgets::Note*>("restNote")->text(), *row.rest);
    }
    EXPECT_EQ(shown(*card, "laserHeldNote"), row.held);
    EXPECT_EQ(card->findChild<JobCardTitle*>()->ready(), row.titleReady);
    // Pressed although it rests, to show that the press is ignored and not merely drawn as
    // unavailable: no question may open.
    control(*card, "startBurn")->tap();
    app_testing::settle();
    EXPECT_EQ(window.window.findChild<QLabel*>("alertMessage"), nullptr) << "Start burn asks nothing";
    const std::string picture = std::string(MORV_GALLERY_DIR) + "/bridge_rests_" + row.name + ".png";
    QDir().mkpath(MORV_GALLERY_DIR);
    card->resize(420, card->heightForWidth(420));
    EXPECT_TRUE(card->grab().save(QString::fromStdString(picture)));
  }
  serve(status());
  read();
  EXPECT_TRUE(control(*card, "startBurn")->hasAction());
  EXPECT_TRUE(control(*card, "frameOutline")->hasAction());
  EXPECT_FALSE(shown(*card, "restNote"));
  // Counted at the end, so it covers the presses of all rows: no job was uploaded by any of them.
  EXPECT_TRUE(bridge_.Requests("/api/job").empty());
}

// The status check before a start or a frame fails: nothing goes to the
// bridge, and the check's own sentence is shown.
TEST_F(BridgeScreen, AStartOrFrameWhoseStatusCheckFailsSendsNothing) {
  // The controls are usable when pressed, because the last read was good. The bridge goes silent
  // afterwards, and the fresh check made before sending has to catch it.
  state_->setPendingJob(threeLineJob());
  app_testing::TestWindow window;
  auto* card = new BridgeJobCard(*state_, controller_, &window.window);
  card->resize(420, 600);
  card->show();
  // Returns an empty text when no alert is open, so the same call serves to wait for one and to
  // wait for its end.
  const auto alert = [&] {
    auto* label = window.window.findChild<QLabel*>("alertMessage");
    return label ? label->text() : QString();
  };
  // Closes the alert and waits until it is gone, so the second round cannot mistake the first
  // round's sentence for its own.
  const auto closeAlert = [&] {
    for (auto* button : window.window.findChildren<widgets::TapControl*>("alertButton"))
      if (button->property("role") == "ok") button->tap();
    ASSERT_TRUE(spinUntil([&] { return alert().isEmpty(); }));
  };
  const std::string refusal = R"({"error":"the bridge is restarting"})";
  for (const char* what : {"start", "frame"}) {
    SCOPED_TRACE(what);
    serve(status());
    read();
    ASSERT_TRUE(control(*card, "startBurn")->hasAction());
    if (std::string(what) == "start") {
      control(*card, "startBurn")->tap();
      ASSERT_TRUE(spinUntil([&] { return !alert().isEmpty(); }));
      // The silence begins while the question is open. Scripted earlier, a read could have made
      // the start control rest, and the failing check after the confirmation would not be reached.
      bridge_.Script("GET", "/api/status", FakeBridge::Reply(503, refusal));
      for (auto* button : window.window.findChildren<widgets::TapControl*>("alertButton"))
        if (button->property("role") == "confirm") button->tap();
    } else {
      // Framing asks no question, so the silence is set up just before the press.
      bridge_.Script("GET", "/api/status", FakeBridge::Reply(503, refusal));
      control(*card, "frameOutline")->tap();
    }
    // Both halves are needed in the start round: the question is an alert too and might still be
    // open, so the controller being offline is what shows that the check has failed.
    ASSERT_TRUE(spinUntil([&] { return !controller_.online() && !alert().isEmpty(); }));
    ASSERT_TRUE(controller_.error());
    EXPECT_EQ(alert(), QString::fromStdString(*controller_.error()));
    closeAlert();
  }
  EXPECT_TRUE(bridge_.Requests("/api/job").empty());
}

// A silent bridge leaves the card with old figures. They may stay, but nothing on the card may
// suggest that the job is known to be going on.
TEST_F(BridgeScreen, WhileTheBridgeIsSilentTheJobsFiguresStopAndItsStateIsNotKnown) {
  serve(status({{"job", bridgeJob("Design", "running", 55, 58, startedAgo(480s))}, {"controller", "job"}}));
  app_testing::TestWindow window;
  auto* card = new BridgeJobCard(*state_, controller_, &window.window);
  card->show();
  read();
  card->refresh();
  EXPECT_EQ(labelText(*card, "jobState"), "Running");
  EXPECT_TRUE(control(*card, "jobPauseResume")->hasAction());

  bridge_.Script("GET", "/api/status", FakeBridge::Reply(503, R"({"error":"the bridge is restarting"})"));
  read();
  // Makes sure the read really failed before the card is judged for it.
  ASSERT_FALSE(controller_.online());
  card->refresh();
  EXPECT_EQ(labelText(*card, "jobState"), QString::fromUtf8("State not known — the bridge isn't answering"));
  EXPECT_EQ(card->findChild<QLabel*>("jobState")->palette().color(QPalette::WindowText), bridge_view::grey);
  EXPECT_FALSE(shown(*card, "jobNote")) << "nothing is said of where it runs";
  // The last progress it was told stays; its clock no longer runs.
  EXPECT_EQ(labelText(*card, "jobLines"), "55 / 58 lines");
  // 55 of 58 is 94.8, shown as 94: the percentage is cut and not rounded up, so a job does not
  // look further along than it is.
  EXPECT_EQ(labelText(*card, "jobPercent"), "94 %");
  // The times are compared with themselves and not with a fixed text, as the elapsed value at this
  // moment depends on the test's speed.
  const QString frozen = labelText(*card, "jobTimes");
  QTest::qWait(2100);  // two ticks of the card's clock
  EXPECT_EQ(labelText(*card, "jobTimes"), frozen);
  EXPECT_FALSE(control(*card, "jobPauseResume")->hasAction());

  // The start is computed afresh at 482 seconds ago, about the same moment as before, so it stands
  // for the same job two seconds on. One line more shows that the figures move again.
  serve(status({{"job", bridgeJob("Design", "running", 56, 58, startedAgo(482s))}, {"controller", "job"}}));
  read();
  card->refresh();
  EXPECT_EQ(labelText(*card, "jobState"), "Running");
  EXPECT_TRUE(shown(*card, "jobNote"));
  EXPECT_EQ(labelText(*card, "jobLines"), "56 / 58 lines");
  EXPECT_TRUE(control(*card, "jobPauseResume")->hasAction());
}

TEST_F(BridgeScreen, ARunningJobTheBridgeCameBackWithoutIsToldInTheFinishedLine) {
  // Kept in one variable so that the job in the "seen to stop" row has exactly the same start as
  // the running one. Computed twice, it could differ by a second and look like another job.
  const std::string started = startedAgo(60s);
  const nlohmann::json running = {{"job", bridgeJob("Design", "running", 55, 58, started)}, {"controller", "job"}};
  struct Case {
    const char* name;
    nlohmann::json after;  // the machine part the bridge answers with next
    QString line;
    QColor colour;
  };
  // What the bridge holds after the silence decides the words. With no job, the last seen count of
  // 55 is used; with another job in its place no count is given, as the end was missed; with the
  // same job stopped, its own final count of 56 is shown in grey.
  const Case cases[] = {
      // A bridge that restarted holds no job at all.
      {"restarted", {{"job", nullptr}}, QString::fromUtf8("Design was cut off at line 55 of 58 — the bridge restarted."),
       widgets::warning},
      // Another job in its place: how the first one ended can't be known.
      {"another job since", {{"job", bridgeJob("Sign", "completed", 9, 9, startedAgo(5s))}},
       QString::fromUtf8("Design: its end wasn't seen — the bridge has run another job since."), widgets::warning},
      // Its own end, seen: nothing was lost.
      {"seen to stop", {{"job", bridgeJob("Design", "stopped", 56, 58, started)}}, "Design stopped at line 56 of 58",
       bridge_view::grey},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    // Each row gets a controller with no memory, because the lines under test depend on the job it
    // saw before the silence.
    BridgeController controller("127.0.0.1", false, bridge_.Port());
    app_testing::TestWindow window;
    auto* card = new BridgeJobCard(*state_, controller, &window.window);
    card->show();
    // The fixture's read() works on the shared controller, so this test needs its own version for
    // the local one.
    auto readOnce = [&] {
      bool done = false;
      controller.refresh([&] { done = true; });
      ASSERT_TRUE(spinUntil([&] { return done; }));
      card->refresh();
    };
    serve(status(running));
    readOnce();
    EXPECT_FALSE(shown(*card, "jobFinished"));
    // Not answering in between, as while it restarts.
    bridge_.Script("GET", "/api/status", FakeBridge::Reply(503, R"({"error":"the bridge is restarting"})"));
    // This failed read must not make the controller forget the running job, or the next answer
    // would have nothing to be compared with.
    readOnce();
    serve(status(row.after));
    readOnce();
    EXPECT_TRUE(shown(*card, "jobFinished"));
    EXPECT_EQ(labelText(*card, "jobFinished"), row.line);
    EXPECT_EQ(card->findChild<QLabel*>("jobFinished")->palette().color(QPalette::WindowText), row.colour);
    // It stays while the bridge keeps what it has, and goes with the next job.
    readOnce();
    EXPECT_EQ(labelText(*card, "jobFinished"), row.line);
    // A finished job with another name takes the place of the remembered one. It has no end time,
    // so its line has no duration.
    serve(status({{"job", bridgeJob("Next", "completed", 3, 3, startedAgo(1s))}}));
    readOnce();
    EXPECT_EQ(labelText(*card, "jobFinished"), "Next finished");
    delete card;
  }
}

// The stop button has to be reachable whatever the column shows, so it is checked with the column
// scrolled down, during silence, and after it.
TEST_F(BridgeScreen, StopStaysInViewWithTheColumnScrolledToItsEndAlsoWhileTheBridgeIsSilent) {
  serve(status({{"job", bridgeJob("Design", "running", 5, 58, startedAgo(10s))}, {"controller", "job"}}));
  app_testing::TestWindow window;
  auto* view = new BridgeView(*state_, controller_, &window.window);
  view->resize(1000, 420);  // shorter than the cards
  view->show();
  ASSERT_TRUE(spinUntil([&] { return labelText(*view, "jobState") == "Running"; }));
  auto* column = view->findChild<QScrollArea*>("cardScroll");
  ASSERT_NE(column, nullptr);
  QScrollBar* bar = column->verticalScrollBar();
  // If everything fitted there would be nothing to scroll, and the checks below would prove
  // nothing.
  ASSERT_GT(bar->maximum(), 0);
  bar->setValue(bar->maximum());
  app_testing::settle();
  // Looked up again on each call and allowed to be absent, so a rebuilt or missing button gives
  // false instead of a crash. The whole button must lie in the view; a part of it is not enough.
  auto stopInView = [&] {
    auto* stop = view->findChild<BridgeStopButton*>("bridgeStop");
    if (!stop || !stop->isVisible()) return false;
    return view->rect().contains(QRect(stop->mapTo(view, QPoint(0, 0)), stop->size()));
  };
  EXPECT_TRUE(stopInView());
  // The corner is the same with the column at its very end, so the button does not scroll along
  // with the cards.
  EXPECT_EQ(view->findChild<BridgeStopButton*>("bridgeStop")->mapTo(view, QPoint(0, 0)), QPoint(16, 16));
  // The cards keep their order under it: job, status, jog.
  auto top = [&](QWidget* card) { return card->mapTo(view, QPoint(0, 0)).y(); };
  EXPECT_LT(top(view->findChild<BridgeJobCard*>()), top(view->findChild<BridgeStatusCard*>()));
  EXPECT_LT(top(view->findChild<BridgeStatusCard*>()), top(view->findChild<BridgeJogCard*>()));

  bridge_.Script("GET", "/api/status", FakeBridge::Reply(503, R"({"error":"the bridge is restarting"})"));
  ASSERT_TRUE(spinUntil([&] { return shown(*view, "notAnswering"); }));
  EXPECT_TRUE(stopInView());
  serve(status({{"job", bridgeJob("Design", "running", 6, 58, startedAgo(11s))}, {"controller", "job"}}));
  ASSERT_TRUE(spinUntil([&] { return !shown(*view, "notAnswering"); }));
  auto* stop = view->findChild<BridgeStopButton*>("bridgeStop");
  // Sent as a mouse event to the button itself and not by tap(), with the column still scrolled
  // down, and then confirmed by the request that reaches the bridge.
  QTest::mouseClick(stop, Qt::LeftButton);
  ASSERT_TRUE(spinUntil([&] { return bridge_.Requests("/api/stop").size() == 1; }));
  delete view;
}

}  // namespace
