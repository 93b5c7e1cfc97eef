/*
 * Follows a frame request from the press of a control to the lines handed to the laser, with a
 * scripted engine and a laser facade at the two ends. A test scripts the engine's answers, loads
 * an AppState over them, runs framing and compares the requests the engine saw, the lines the
 * laser got and the sentence that came back; no sentence means success. Later tests put the
 * buttons, the preview and the job card in a window and check how they block, recover and explain
 * themselves. Widgets refer to the state, so it is made before their window.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QMenu>
#include <QTest>

#include "app/base/engine.hpp"
#include "app/design/preview/burn_preview.hpp"
#include "app/design/preview/burn_result.hpp"
#include "app/laser/bridge/bridge_readings.hpp"
#include "app/laser/link/laser_controller.hpp"
#include "app/laser/screens/bridge_view.hpp"
#include "app/laser/screens/frame_buttons.hpp"
#include "app/state/app_state.hpp"
#include "app/state/pending_job.hpp"
#include "app/widgets/kit.hpp"
#include "fixtures.hpp"
#include "testing.hpp"
#include "widget_testing.hpp"
#include "app/startup.hpp"
#include "testkit/fake_bridge.hpp"

namespace {

using app_testing::FakeEngineControl;
using app_testing::FakePlatform;
using app_testing::Folder;
using app_testing::settle;

// The engine's answer to "open", with the parts framing depends on left to the test. Null
// burnBounds stands for a design with nothing to burn; originMode decides whether the frame
// returns to the head afterwards.
Json viewWith(const Json& burnBounds, const char* originMode) {
  return Json{{"ok",
               {{"bed", {{"width", 400.0}, {"height", 300.0}, {"maxPower", 1000.0}}},
                {"burnBounds", burnBounds},
                {"canRedo", false},
                {"canUndo", false},
                {"layers", Json::array()},
                {"origin", {{"anchor", "bottomLeft"}, {"mode", originMode}}},
                {"selection", Json::array()},
                {"shapes", Json::array()}}}};
}

// A laser facade whose answers the test sets, counting what framing asked.
struct FakeLaser {
  bool connected = true;
  // An empty optional here or in the next two means the laser hasn't told. Framing then has to
  // refuse, send null or fall back, which is what the rows below vary.
  std::optional<QPointF> position;
  std::optional<double> maxPower;
  std::optional<QSizeF> bed;
  // Empty when the laser takes the frame, otherwise its refusal.
  std::optional<std::string> frameAnswer;
  int refreshes = 0;
  std::vector<std::string> framed;

  // The lambdas hold this object's address, so it has to stay in place as long as the facade is in
  // use. A field changed afterwards is seen by the next call.
  framing::Laser facade() {
    framing::Laser laser;
    laser.isConnected = [this] { return connected; };
    laser.refresh = [this](std::function<void()> done) {
      ++refreshes;
      // Answering inside the call lets framing run through before it returns, so these tests need
      // no event loop.
      done();
    };
    laser.laserPosition = [this] { return position; };
    laser.maxPower = [this] { return maxPower; };
    laser.bedSize = [this] { return bed; };
    laser.runFrame = [this](const std::vector<std::string>& lines, framing::Done done) {
      // Replaced, not appended to: it holds the lines of the latest frame and stays empty if
      // framing stopped earlier.
      framed = lines;
      done(frameAnswer);
    };
    return laser;
  }
};

class Framing : public testing::Test {
 protected:
  // The script goes in before the state is loaded, since loading already takes its design from the
  // scripted "open" answer. A test may call this once a row; the request counts checked after it
  // are that row's own, not a running total.
  std::unique_ptr<AppState> load(Json script) {
    control_.script(script.dump().c_str());
    return startup::loadState(platform_, engine_);
  }
  std::vector<Json> requests(const char* command) { return app_testing::requestsSeen(control_, command); }
  // Runs framing to its end (the fakes answer at once).
  std::optional<std::string> frame(AppState& state, FakeLaser& laser, bool outline) {
    // Starts with a text that isn't an expected answer, so a callback that never came can't pass
    // for success, which is an empty optional.
    std::optional<std::string> answer = "no answer";
    // The callback writes to a local, which works only because the fakes answer before frameDesign
    // returns. A fake that answers later would need the answer kept elsewhere.
    framing::frameDesign(state, laser.facade(), outline, [&](std::optional<std::string> sentence) { answer = sentence; });
    return answer;
  }

  // Order counts: platform_ is built from this folder's path, so the folder has to come first, and
  // it is destroyed after the platform.
  Folder folder_;
  FakePlatform platform_{folder_.path / "Morv"};
  Engine engine_ = Engine::open({MORV_FAKE_ENGINE});
  FakeEngineControl control_;
};

// x, y, width and height, not two corners: the outline below reaches x 40 and y 60, which is 10 +
// 30 and 20 + 40.
const Json box = Json::array({10.0, 20.0, 30.0, 40.0});
const Json outlinePoints = Json::array({Json::array({10.0, 20.0}), Json::array({40.0, 20.0}), Json::array({10.0, 60.0})});

// The rows go through the reasons to stop: no connection, nothing that burns, then an engine
// answer without a box or with an error. The counts show how far framing got.
TEST_F(Framing, SentencesBeforeAnyFrameIsMade) {
  struct Row {
    const char* name;
    bool connected;
    Json burnBounds;
    Json frameOutline;
    std::string sentence;
    std::size_t outlineRequests;
  };
  const Row rows[] = {
      {"not connected: no engine call", false, box, {{"ok", {{"box", box}, {"outline", nullptr}}}},
       "Connect to the laser on the Laser tab first.", 0},
      {"nothing on a burning layer", true, nullptr, {{"ok", {{"box", box}, {"outline", nullptr}}}},
       "There's nothing to frame yet. Add shapes to a layer that has \"Burn this layer\" on.", 0},
      {"no box: the laser's position is needed", true, box, {{"ok", {{"box", nullptr}, {"outline", nullptr}}}},
       "Morv doesn't know where the laser is yet.", 1},
      {"an engine refusal is shown as it came", true, box, {{"error", "no design open"}}, "no design open", 1},
  };
  for (const Row& row : rows) {
    auto state = load({{"open", viewWith(row.burnBounds, "bed")}, {"frameOutline", row.frameOutline}});
    FakeLaser laser;
    laser.connected = row.connected;
    EXPECT_EQ(frame(*state, laser, false), row.sentence) << row.name;
    EXPECT_EQ(requests("frameOutline").size(), row.outlineRequests) << row.name;
    // A connected laser is refreshed even when there turns out to be nothing to burn; an
    // unconnected one isn't asked at all.
    EXPECT_EQ(laser.refreshes, row.connected ? 1 : 0) << row.name;
    EXPECT_TRUE(requests("frame").empty()) << row.name;
    EXPECT_TRUE(laser.framed.empty()) << row.name;
  }
}

// Outline and box are alternatives: the request carries the outline if one was asked for and the
// engine gave one, otherwise the box. Travel comes from the laser or is null; the design's 400 x
// 300 bed isn't put in its place, while an unknown maximum power gives maxS 1000. The return point
// is set when the origin is at the laser and the head's position is known.
TEST_F(Framing, TheFrameJobCarriesTheSettingsAndTheLaser) {
  struct Row {
    const char* name;
    bool outline;
    Json answeredOutline;
    const char* originMode;
    std::optional<QPointF> position;
    std::optional<double> maxPower;
    std::optional<QSizeF> bed;
    double power;
    Json expected;  // the frame request without "cmd"
  };
  const Row rows[] = {
      {"box, laser off, travel unknown", false, outlinePoints, "bed", QPointF(5, 6), std::nullopt, std::nullopt, 0,
       {{"power", 0.0}, {"maxS", 1000.0}, {"feed", 3000.0}, {"bed", nullptr}, {"returnTo", nullptr}, {"box", box}}},
      {"outline at 2 %, the laser's power and travel", true, outlinePoints, "bed", QPointF(5, 6), 255.0,
       QSizeF(410, 310), 2,
       {{"power", 0.02}, {"maxS", 255.0}, {"feed", 3000.0}, {"bed", {0, 0, 410.0, 310.0}}, {"returnTo", nullptr},
        {"outline", outlinePoints}}},
      {"no outline from the engine frames the box", true, nullptr, "bed", std::nullopt, std::nullopt, std::nullopt, 0,
       {{"power", 0.0}, {"maxS", 1000.0}, {"feed", 3000.0}, {"bed", nullptr}, {"returnTo", nullptr}, {"box", box}}},
      {"origin at the laser: back to the head", false, nullptr, "laserPosition", QPointF(5, 6), std::nullopt,
       std::nullopt, 0,
       {{"power", 0.0}, {"maxS", 1000.0}, {"feed", 3000.0}, {"bed", nullptr}, {"returnTo", {5.0, 6.0}}, {"box", box}}},
      {"origin at the laser, position unknown", false, nullptr, "laserPosition", std::nullopt, std::nullopt,
       std::nullopt, 0,
       {{"power", 0.0}, {"maxS", 1000.0}, {"feed", 3000.0}, {"bed", nullptr}, {"returnTo", nullptr}, {"box", box}}},
  };
  for (const Row& row : rows) {
    auto state = load({{"open", viewWith(box, row.originMode)},
                       {"frameOutline", {{"ok", {{"box", box}, {"outline", row.answeredOutline}}}}},
                       {"frame", {{"ok", {{"lines", {"G0 X10 Y20", "G1 X40"}}, {"name", "Frame"}}}}}});
    // Power is a percentage here and a fraction in the request: 2 becomes 0.02. Setting it in all
    // rows, 0 included, keeps a row independent of the one before. The speed isn't touched, so the
    // feed stays at its default of 3000.
    state->setFrame(std::nullopt, row.power, std::nullopt);
    FakeLaser laser;
    laser.position = row.position;
    laser.maxPower = row.maxPower;
    laser.bed = row.bed;
    EXPECT_EQ(frame(*state, laser, row.outline), std::nullopt) << row.name;
    const auto asked = requests("frameOutline");
    ASSERT_EQ(asked.size(), 1U) << row.name;
    // The position goes along whatever the origin mode: the first row sends [5, 6] with the origin
    // on the bed, yet its frame has no returnTo. An unknown position is sent as null, not left
    // out, since at() throws on a missing key.
    EXPECT_EQ(asked[0].at("laserPosition"),
              row.position ? Json::array({row.position->x(), row.position->y()}) : Json()) << row.name;
    const auto frames = requests("frame");
    ASSERT_EQ(frames.size(), 1U) << row.name;
    // With the command name removed the whole object is compared, so a field too many fails as
    // well as a wrong one, such as a box sent beside the outline.
    Json sent = frames[0];
    sent.erase("cmd");
    EXPECT_EQ(sent, row.expected) << row.name << "\n" << sent.dump();
    EXPECT_EQ(laser.framed, (std::vector<std::string>{"G0 X10 Y20", "G1 X40"})) << row.name;
  }
}

// A burn answer (the material test's) frames its own box, at the head when
// it burns at the laser's position, whatever the design holds.
TEST_F(Framing, ABurnAnswerFramesItsBoxAtTheHead) {
  struct Row {
    const char* name;
    Json burn;
    std::optional<QPointF> position;
    std::optional<std::string> sentence;
    Json expected;  // the frame request without "cmd", none when no frame is asked for
  };
  // Lies at 0, 0 because its place comes from the head. With the head at (120, 80) the frame
  // becomes [120, 80, 62, 62] and returnTo is (120, 80); the size stays.
  const Json testBox = Json::array({0.0, 0.0, 62.0, 62.0});
  const Row rows[] = {
      {"at the laser: moved to the head, back to it after", {{"burnBounds", testBox}, {"startsAtLaserPosition", true}},
       QPointF(120, 80), std::nullopt,
       {{"power", 0.0}, {"maxS", 1000.0}, {"feed", 3000.0}, {"bed", {0, 0, 400.0, 300.0}}, {"returnTo", {120.0, 80.0}},
        {"box", {120.0, 80.0, 62.0, 62.0}}}},
      {"at the laser, head unknown: framing's sentence", {{"burnBounds", testBox}, {"startsAtLaserPosition", true}},
       std::nullopt, "Morv doesn't know where the laser is yet.", nullptr},
      {"placed on the bed: the box as it is", {{"burnBounds", box}, {"startsAtLaserPosition", false}}, QPointF(5, 6),
       std::nullopt,
       {{"power", 0.0}, {"maxS", 1000.0}, {"feed", 3000.0}, {"bed", {0, 0, 400.0, 300.0}}, {"returnTo", nullptr},
        {"box", box}}},
      {"no box", {{"burnBounds", nullptr}, {"startsAtLaserPosition", true}}, QPointF(5, 6),
       "There's nothing to frame yet. Add shapes to a layer that has \"Burn this layer\" on.", nullptr},
  };
  for (const Row& row : rows) {
    // The design itself has nothing to frame: only the answer counts.
    auto state = load({{"open", viewWith(nullptr, "bed")},
                       {"frame", {{"ok", {{"lines", {"G0 X120 Y80", "G1 X182"}}, {"name", "Frame"}}}}}});
    FakeLaser laser;
    laser.position = row.position;
    laser.bed = QSizeF(400, 300);
    std::optional<std::string> answer = "no answer";
    framing::frameBurn(*state, laser.facade(), row.burn, [&](std::optional<std::string> sentence) { answer = sentence; });
    EXPECT_EQ(answer, row.sentence) << row.name;
    EXPECT_EQ(laser.refreshes, 1) << row.name;
    // The burn answer brings its own box, so the engine isn't asked for one, and no "frameOutline"
    // answer is scripted above.
    EXPECT_TRUE(requests("frameOutline").empty()) << row.name;
    const auto frames = requests("frame");
    // Null marks the rows that must end with a sentence: neither the engine nor the laser may then
    // be given a frame.
    if (row.expected.is_null()) {
      EXPECT_TRUE(frames.empty()) << row.name;
      EXPECT_TRUE(laser.framed.empty()) << row.name;
      continue;
    }
    ASSERT_EQ(frames.size(), 1U) << row.name;
    Json sent = frames[0];
    sent.erase("cmd");
    EXPECT_EQ(sent, row.expected) << row.name << "\n" << sent.dump();
    // The scripted lines are the same for all rows, so this checks that they are passed on as they
    // came. The geometry is checked in the request.
    EXPECT_EQ(laser.framed, (std::vector<std::string>{"G0 X120 Y80", "G1 X182"})) << row.name;
  }
}

TEST_F(Framing, TheLasersRefusalAndAnEngineErrorOfTheFrameReachTheCaller) {
  // The list under "frame" is used up one answer per request: the first frame() gets lines, the
  // second the error.
  auto state = load({{"open", viewWith(box, "bed")},
                     {"frameOutline", {{"ok", {{"box", box}, {"outline", nullptr}}}}},
                     {"frame", Json::array({Json{{"ok", {{"lines", {"G0 X0"}}}}}, Json{{"error", "missing feed"}}})}});
  FakeLaser laser;
  laser.frameAnswer = "The laser isn't ready to frame.";
  EXPECT_EQ(frame(*state, laser, false), "The laser isn't ready to frame.");
  // frameAnswer still holds the laser's refusal, so getting the engine's sentence shows that an
  // engine error ends framing before the laser can answer.
  EXPECT_EQ(frame(*state, laser, false), "missing feed");
}

TEST_F(Framing, TheSettingsMenusStoreSpeedsAndPowers) {
  auto state = load({});
  // The order of the two passes matters. The first, without headers, meets the defaults and then
  // picks 6000 mm/min and 5 %. The second meets those choices, which is why the default entries
  // are expected to be checked by !headers.
  for (const bool headers : {false, true}) {
    QWidget host;
    QMenu* menu = framing::settingsMenu(*state, headers, &host);
    QStringList texts;
    for (QAction* action : menu->actions()) texts << (action->isSeparator() ? "—" : action->text());
    const QStringList expected =
        headers ? QStringList{"Frame with", "Frame power", "Laser off", "1 %", "2 %", "5 %", "—", "Frame speed",
                              "1500 mm/min", "3000 mm/min", "6000 mm/min"}
                : QStringList{"Frame with", "Laser off", "1 %", "2 %", "5 %", "—", "1500 mm/min", "3000 mm/min",
                              "6000 mm/min"};
    EXPECT_EQ(texts, expected);
    auto find = [&](const QString& text) {
      for (QAction* action : menu->actions())
        if (action->text() == text) return action;
      return static_cast<QAction*>(nullptr);
    };
    // The heading is an action like the others, disabled so that it can't be chosen.
    EXPECT_FALSE(find("Frame with")->isEnabled());
    EXPECT_EQ(find("Laser off")->isChecked(), !headers);  // the defaults, until the first choice
    EXPECT_EQ(find("3000 mm/min")->isChecked(), !headers);
    find("6000 mm/min")->trigger();
    find("5 %")->trigger();
    // The next pass builds a new menu, so its check marks have to come from the stored choice and
    // not from the actions triggered here.
    delete menu;
  }
  EXPECT_EQ(state->prefs().number("frame.speed"), 6000);
  EXPECT_EQ(state->prefs().number("frame.power"), 5);
  QWidget host;
  QMenu* menu = framing::settingsMenu(*state, true, &host);
  for (QAction* action : menu->actions()) {
    // Headings and separators aren't checkable and are passed over. Of the rest, one power and one
    // speed must be checked and the others not.
    if (action->isCheckable()) {
      EXPECT_EQ(action->isChecked(), action->text() == "5 %" || action->text() == "6000 mm/min");
    }
  }
}

TEST_F(Framing, FrameButtonRunsOneCapsuleAtATime) {
  auto state = load({});
  // Holds the callback back, so the button stays in its running state until the test ends the
  // framing itself.
  std::function<void(std::optional<QString>)> finish;
  int framings = 0;
  FrameButton button(*state, [&](std::function<void(std::optional<QString>)> done) {
    ++framings;
    finish = std::move(done);
  }, true);
  EXPECT_EQ(button.powerText(), "Laser off");
  button.capsule(true)->tap();
  EXPECT_EQ(framings, 1);
  EXPECT_EQ(button.running(), FrameButton::Running::outline);
  // Starting a capsule also stores which kind was chosen; the box capsule sets it back to false
  // below.
  EXPECT_EQ(state->frameOutline(), true);
  EXPECT_EQ(button.label(true), "Framing…");
  EXPECT_EQ(button.label(false), "Frame box");
  EXPECT_FALSE(button.capsule(false)->hasAction());  // the other is inert
  EXPECT_EQ(button.capsule(false)->drawnOpacity(), 0.4);
  // If a second start got through, framings would go to 2 and finish would be overwritten, losing
  // the first run's callback.
  button.capsule(true)->tap();  // the running one does nothing
  button.capsule(false)->tap();
  EXPECT_EQ(framings, 1);
  // A refusal has to end the run too: the label returns and the other capsule gets its action
  // back.
  finish(QString("The laser isn't ready to frame."));
  EXPECT_EQ(button.running(), FrameButton::Running::none);
  EXPECT_EQ(button.label(true), "Frame outline");
  EXPECT_TRUE(button.capsule(false)->hasAction());
  button.capsule(false)->tap();
  EXPECT_EQ(state->frameOutline(), false);
  EXPECT_EQ(button.running(), FrameButton::Running::box);

  // Short of width the parts wrap onto further lines.
  const int oneLine = button.sizeHint().height();
  EXPECT_EQ(button.heightForWidth(button.sizeHint().width()), oneLine);
  EXPECT_GT(button.heightForWidth(120), 2 * oneLine);

  // Disabled, the button has no action on either capsule, and its settings don't open a menu.
  FrameButton disabled(*state, {}, false);
  EXPECT_FALSE(disabled.capsule(true)->hasAction());
  EXPECT_FALSE(disabled.capsule(false)->hasAction());
  EXPECT_EQ(disabled.settings()->open(), nullptr);
}

TEST_F(Framing, FrameButtonsBlockBothWhileFramingAndShowTheSentence) {
  auto state = load({{"open", viewWith(box, "bed")}, {"frameOutline", {{"error", "busy"}}}});
  app_testing::TestWindow window;
  // The function given to the buttons takes the place of the real framing and stores its callback
  // here, so the blocked state lasts long enough to be looked at.
  framing::Done finish;
  auto* buttons = new FrameButtons(*state, [&](bool, framing::Done done) { finish = std::move(done); }, &window.window);
  buttons->show();
  buttons->button(false)->tap();
  // Both capsules are blocked, the tapped one included, so neither can start a second framing.
  EXPECT_TRUE(buttons->framing());
  EXPECT_FALSE(buttons->button(true)->hasAction());
  EXPECT_FALSE(buttons->button(false)->hasAction());
  finish(std::string("Connect to the laser on the Laser tab first."));
  // The buttons are free as soon as the callback has run. The alert may take some turns of the
  // event loop, hence the wait below.
  EXPECT_FALSE(buttons->framing());
  EXPECT_TRUE(buttons->button(true)->hasAction());
  ASSERT_TRUE(settle([&] { return window.window.findChild<QLabel*>("alertTitle") != nullptr; }));
  EXPECT_EQ(window.window.findChild<QLabel*>("alertTitle")->text(), "Can't frame");
  EXPECT_EQ(window.window.findChild<QLabel*>("alertMessage")->text(), "Connect to the laser on the Laser tab first.");

  EXPECT_EQ(buttons->powerText(), "Laser off");
  // The text follows the stored power, but the event loop has to turn before it is read.
  state->setFrame(std::nullopt, 2.5, std::nullopt);
  settle();
  EXPECT_EQ(buttons->powerText(), "2.5 %");
  FrameButton button(*state, {}, true);
  EXPECT_EQ(button.powerText(), "2 %");  // whole percent on the preview's chip
}

// During a burn the frame controls looked ready and answered a press with
// "The laser isn't ready to frame.": wherever they show, they rest while the
// laser is busy, saying why, and come back when it is free.
TEST_F(Framing, FrameControlsRestWhileTheLaserIsBusyAndSayWhy) {
  const QString runningJob = "The laser is running a job. Frame when it's finished.";
  const QString rawPort = "Another program is using the laser through the bridge.";
  const QString outlineTip = "Trace the outline of the work on the laser";
  const auto preview = [](AppState& state, QWidget* parent) -> QWidget* {
    auto* page = new BurnPreview(
        state, BurnResult::fromAnswer(R"({"ok":{"bed":[400,300],"estimatedSeconds":1,"layers":[],"moves":[]}})"),
        {}, {}, parent);
    // No layout sizes the page here, so it is given the parent's size by hand.
    page->resize(parent->size());
    return page;
  };
  struct Case {
    const char* name;
    std::function<QWidget*(AppState&, QWidget*)> place;
    bool viaRawPort;  // busy with a program on the bridge's raw port, else with a job
    QString freeTip;  // the outline control's tooltip while the laser is free
  };
  const Case cases[] = {
      {"design canvas, a job", [](AppState& state, QWidget* parent) { return new FrameButtons(state, {}, parent); },
       false, ""},
      {"burn preview, a job", preview, false, outlineTip},
      {"burn preview, the raw port", preview, true, outlineTip},
      {"bridge job card, the raw port",
       [](AppState& state, QWidget* parent) {
         PendingJob job;
         job.name = "Sign";
         job.lines = {"G21", "G0 X10 Y10", "G1 X20 S500 F1000"};
         // x, y, width and height of the cut above: from (10, 10) to x 20 is 10 wide and, with no
         // move in y, 0 high.
         job.bounds = Json::array({10, 10, 10, 0});
         // Set before the card is made, so there is work to frame when it appears.
         state.setPendingJob(job);
         return new BridgeJobCard(state, *state.laser().bridge(), parent);
       },
       true, outlineTip},
  };
  for (const Case& row : cases) {
    // Made before the state: shut down first, the bridge would wait out the
    // controller's open connections.
    testkit::FakeBridge bridge;
    auto state = load({{"open", viewWith(box, "bed")}});
    // Two levels: the outer one tells that the callback ran, the inner one holds the error and is
    // empty on success. A single optional couldn't tell success from still waiting.
    std::optional<std::optional<BridgeError>> used;
    state->laser().useBridge("127.0.0.1", bridge.Port(), [&](std::optional<BridgeError> error) { used = error; });
    ASSERT_TRUE(app_testing::spinUntil([&] { return used.has_value(); })) << row.name;
    ASSERT_FALSE(*used) << row.name;
    // Made after the state, so the window and the controls in it are destroyed first when the
    // round ends.
    app_testing::TestWindow window(1000, 700);
    // Comes after the connection has succeeded because the job card's case dereferences the bridge
    // the state then has.
    row.place(*state, &window.window)->show();
    // Looked up by name in the window, so the same checks serve whichever widget the row placed.
    const auto capsule = [&](bool outline) {
      return window.window.findChild<widgets::TapControl*>(outline ? "frameOutline" : "frameBox");
    };
    const auto readStatus = [&] {
      bool refreshed = false;
      state->laser().refresh([&] { refreshed = true; });
      ASSERT_TRUE(app_testing::spinUntil([&] { return refreshed; }));
    };
    // Starting from a control that can be tapped ties the later loss of its action to the laser
    // becoming busy.
    ASSERT_TRUE(settle([&] { return capsule(true) && capsule(true)->hasAction(); })) << row.name;

    if (row.viaRawPort) {
      // Built from the bridge's own snapshot with the controller field changed, so the rest of the
      // machine's state stays as the bridge describes it.
      auto status = Json::object({{"bridge", {{"version", "1.0.0"}, {"name", "Shop"}}},
                                  {"machine", Json::parse(bridge.Snapshot())}});
      status["machine"]["controller"] = "passthrough";
      // Replaces the bridge's answer at this path until Unscript below brings its own back, and
      // with it the free laser.
      bridge.Script("GET", "/api/status", testkit::FakeBridge::Reply(200, status.dump()));
    } else {
      bridge.StartJob("Design", 2000, "2025-03-01T10:20:30.123456+01:00");
    }
    // The busy state reaches the app through a status read, so one is asked for here. The controls
    // may follow some turns later, which settle waits for.
    readStatus();
    ASSERT_TRUE(settle([&] { return !capsule(true)->hasAction(); })) << row.name;
    for (bool outline : {true, false}) {
      EXPECT_FALSE(capsule(outline)->hasAction()) << row.name << outline;
      EXPECT_EQ(capsule(outline)->toolTip(), row.viaRawPort ? rawPort : runningJob) << row.name << outline;
    }

    if (row.viaRawPort) {
      bridge.Unscript("GET", "/api/status");
    } else {
      bridge.SetJobState("completed");
    }
    readStatus();
    ASSERT_TRUE(settle([&] { return capsule(true)->hasAction(); })) << row.name;
    EXPECT_TRUE(capsule(false)->hasAction()) << row.name;
    // The busy reason has to go along with the block, giving way to the row's own text.
    EXPECT_EQ(capsule(true)->toolTip(), row.freeTip) << row.name;
  }
}

TEST_F(Framing, AnEngineErrorEndsTheDesignCanvasFramingState) {
  // The real frameDesign behind the controls: not connected answers at
  // once; the facade here never connects, so the state must end at once.
  auto state = load({{"open", viewWith(box, "bed")}});
  app_testing::TestWindow window;
  auto* buttons = new FrameButtons(*state, {}, &window.window);
  buttons->show();
  buttons->button(true)->tap();
  // Checked without turning the event loop: the refusal comes inside tap(), so a framing state set
  // only after the answer would still be true here.
  EXPECT_FALSE(buttons->framing());
  ASSERT_TRUE(settle([&] { return window.window.findChild<QLabel*>("alertMessage") != nullptr; }));
  EXPECT_EQ(window.window.findChild<QLabel*>("alertMessage")->text(), "Connect to the laser on the Laser tab first.");
}

TEST_F(Framing, ThePreviewHoldsTheFrameControlAtTheTopOfThePicture) {
  auto state = load({});
  app_testing::TestWindow window(1000, 700);
  std::optional<QString> frameAnswer = QString("The laser isn't ready to frame.");
  int framings = 0;
  auto* page = new BurnPreview(
      *state, BurnResult::fromAnswer(R"({"ok":{"bed":[400,300],"estimatedSeconds":1,"layers":[],"moves":[]}})"), {},
      [&](std::function<void(std::optional<QString>)> done) {
        ++framings;
        // Answers inside the call, so the button hears the end of the run while its start is still
        // under way. It must come out at none and not be left running.
        done(frameAnswer);
      },
      &window.window);
  page->resize(window.window.size());
  page->show();
  // Lets the layout run, so that the positions read below are the final ones.
  settle();
  auto* card = page->findChild<QWidget*>("previewFrameCard");
  auto* area = page->findChild<QWidget*>("burnPicture");
  ASSERT_NE(card, nullptr);
  EXPECT_EQ(card->parentWidget(), area);
  EXPECT_EQ(card->y(), 12);
  // One pixel is allowed since positions are whole numbers: a card 300 wide in an area of 701 sits
  // at 200, centred on 350 against 350.5.
  EXPECT_NEAR(card->x() + card->width() / 2.0, area->width() / 2.0, 1);
  page->frameButton()->capsule(false)->tap();
  EXPECT_EQ(framings, 1);
  EXPECT_EQ(page->frameButton()->running(), FrameButton::Running::none);
  ASSERT_TRUE(settle([&] { return window.window.findChild<QLabel*>("alertTitle") != nullptr; }));
  EXPECT_EQ(window.window.findChild<QLabel*>("alertTitle")->text(), "Can't frame");
}

}  // namespace
