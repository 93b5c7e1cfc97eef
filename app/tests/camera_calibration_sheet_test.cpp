/*
 * Takes the camera line-up sheet through its steps in a test window: fix the focus, park the head,
 * photograph the bare card, burn the dots, photograph again and have the engine fit a model. The
 * bridge and the engine answer from scripts, and a job ends when a test sets its state. begin()
 * writes the scripts and connects, open() shows the sheet with its waits cut to milliseconds and a
 * clock the test moves, and burnAnd() carries one burn to the stage it should end in. begin() must
 * come first, because the sheet is opened on the bridge in use, and a model the sheet should know
 * of is stored between the two.
 */
#include "app/design/camera/camera_calibration_sheet.hpp"

#include <gtest/gtest.h>

#include <QDir>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include "app/laser/bridge/bridge_controller.hpp"
#include "app/laser/screens/camera_view.hpp"
#include "app/widgets/fields.hpp"
#include "app/widgets/kit.hpp"
#include "camera_fixtures.hpp"
#include "head_follower.hpp"
#include "widget_testing.hpp"

using namespace std::chrono_literals;
using app_testing::base64Of;
using app_testing::cameraModel;
using app_testing::jpegOf;
using app_testing::deleting::spinUntil;
using Stage = CameraCalibrationSheet::Stage;

namespace {

// The time 2e9 makes this newer than the stored models, which use 100. The other values come back
// as text on the result view: 46 dots as "46 of 48", 0.234 as "± 0.23 mm", 0.61 as "0.61 mm off".
const Json lineUpModel = [] {
  Json model = cameraModel(2e9);
  model["dots"] = 46;
  model["rmsMM"] = 0.234;
  model["worstMM"] = 0.61;
  model["focus"] = 42;
  return model;
}();

// The engine's answer to "job", which turns G-code text into a job to send. Its two lines are the
// total in the sheet's "1 / 2 lines".
Json jobAnswer(const char* name) {
  return {{"name", name}, {"lines", {"G0 X1 Y1", "M5"}}, {"bounds", nullptr}, {"outline", nullptr},
          {"usesConstantPower", false}, {"startsAtLaserPosition", false}};
}

// Engine answers for a line-up and a check that both succeed. The dots' estimate of 60 s is what
// the time limit of a burn is worked out from.
Json script(Json extra = Json::object()) {
  Json grid = {{"columns", 8}, {"rows", 6}, {"points", Json::array()}};
  // Six rows of eight make the 48 dots the sheet counts. They run from 20 to 370 mm across and
  // from 20 to 270 mm up, inside the 400 by 300 bed.
  for (int row = 0; row < 6; ++row)
    for (int column = 0; column < 8; ++column) grid["points"].push_back({20 + column * 50, 20 + row * 50});
  Json base = {
      {"cameraGrid", {{"ok", grid}}},
      {"cameraDotsJob", {{"ok", {{"text", "G0 X1 Y1\nM5\n"}, {"estimatedSeconds", 60}}}}},
      {"cameraCheckJob", {{"ok", {{"text", "G0 X2 Y2\nM5\n"}, {"estimatedSeconds", 10}, {"points", {{1, 2}, {3, 4}}}}}}},
      {"job", {{"ok", jobAnswer("Camera calibration")}}},
      {"calibrateCamera", {{"ok", {{"model", lineUpModel}, {"preview", app_testing::enginePicture({{0, 0, 0, 255}})}}}}},
      {"checkCamera", {{"ok", {{"offsets", {{0.2, -0.1}, {0.4, 0.3}}}, {"worstMM", 0.5}}}}},
  };
  // An extra entry replaces the whole answer under its key, and nothing is merged. A test that
  // changes one answer has to give it in full.
  for (auto& [key, value] : extra.items()) base[key] = value;
  return base;
}

// Adds the sheet, its window and its clock to the camera rig. The tests share the helpers below,
// so what those reset or wait for holds for each of them.
class CameraCalibrationSheetTest : public app_testing::CameraRig {
 protected:
  // The scripts are in place before useBridge(), because the bridge is asked for its line-up as it
  // comes into use. The 404 says it has none, so no stored model appears that a test didn't put
  // there.
  void begin(const Json& extra = Json::object()) {
    start(script(extra));
    bridge.SetState("Idle");
    bridge.Script("GET", "/api/camera/frame", app_testing::frameReply(picture, 9));
    bridge.Script("POST", "/api/camera/focus", {200, R"({"available":true,"name":"Fake camera","running":true,"focus":42})"});
    bridge.Script("GET", "/api/camera/calibration", {404, R"({"error":"the camera hasn't been lined up on this bridge"})"});
    bridge.Script("PUT", "/api/camera/calibration", {200, lineUpModel.dump()});
    useBridge();
  }
  // Needs a bridge in use, so call it after begin() and before disconnectBridge().
  BridgeController& inUse() { return *state->laser().bridge(); }

  // Returns null when no sheet came up, which callers assert on before using it. The lineup
  // argument names a mode that runs steps by itself; without it the sheet waits on its setup view.
  CameraCalibrationSheet* open(std::optional<QString> lineup = std::nullopt) {
    closed = false;
    auto future = camera_alignment::showCameraCalibration(&screen.window, *state, inUse(), lineup);
    watcher = std::make_unique<QFutureWatcher<void>>();
    // Connected before the future is set, so a sheet that closes at once is noticed too.
    QObject::connect(watcher.get(), &QFutureWatcherBase::finished, [this] { closed = true; });
    watcher->setFuture(future);
    auto* sheet = screen.window.findChild<CameraCalibrationSheet*>();
    if (!sheet) return nullptr;
    sheet->timing.jobPoll = 2ms;
    sheet->timing.drawn = 1ms;
    sheet->timing.moves = {1ms, 1ms, 5ms};
    // The sheet reads its time from the test's clock, which stands still until a test adds to it.
    // A slow machine therefore can't run a burn into its time limit.
    sheet->timing.now = [this] { return clock; };
    // Lets the opening sync and the first build happen.
    app_testing::settle([&] { return !bridge.Requests("/api/camera/calibration").empty(); });
    app_testing::settle();
    return sheet;
  }
  // A null parent gives null, so calls can be nested, as when the "value" label is looked up
  // inside a row.
  template <class T = QWidget>
  T* find(QWidget* under, const char* name) {
    return under ? under->findChild<T*>(name) : nullptr;
  }
  // Starts a line-up with a burn, lets its job end in jobState and waits for the stage. It returns
  // false as soon as one of the waits runs out.
  bool burnAnd(CameraCalibrationSheet* sheet, Stage end, const char* jobState = "completed") {
    // Counted beforehand so that a second burn in the same test waits for its own upload. Setting
    // the state any earlier would end the job before it.
    const std::size_t jobs = bridge.Requests("/api/job").size();
    sheet->calibrate(true);
    if (!spinUntil([&] { return bridge.Requests("/api/job").size() > jobs; })) return false;
    bridge.SetJobState(jobState);
    return spinUntil([&] { return sheet->stage() == end; });
  }

  // The one frame the camera sends, kept so that a test can compare the base64 the engine received
  // with it.
  const std::string picture = jpegOf(Qt::gray);
  app_testing::TestWindow screen{1000, 800};
  app_testing::HeadFollower follower{bridge};
  // Starts at zero and is moved by hand, as in the test of the burn's time limit.
  std::chrono::steady_clock::time_point clock{};
  std::unique_ptr<QFutureWatcher<void>> watcher;
  // Set when the future the sheet was opened with finishes. Tests wait for this after a tap that
  // should close the sheet.
  bool closed = false;
};

}  // namespace

TEST_F(CameraCalibrationSheetTest, BurnsPhotographsAndFitsTheDots) {
  begin();
  CameraCalibrationSheet* sheet = open();
  ASSERT_TRUE(sheet);
  EXPECT_EQ(sheet->stage(), Stage::setup);
  EXPECT_EQ(sheet->titleLabel()->text(), "Line Up the Camera");
  EXPECT_EQ(sheet->dotCount(), 48);
  EXPECT_TRUE(find<widgets::PillButton>(sheet, "lineUpBurn")->hasAction());
  EXPECT_TRUE(find(sheet, "lineUpCamera"));
  EXPECT_EQ(find(sheet, "checkSection"), nullptr);  // nothing stored to check

  std::vector<QString> messages;
  // The stage can be signalled more than once with the same message, so a repeat right after
  // itself is dropped. "Taking a picture before…" still appears twice in the list, because a move
  // lies between the two.
  QObject::connect(sheet, &CameraCalibrationSheet::stageChanged, [&] {
    if (sheet->stage() == Stage::working && (messages.empty() || messages.back() != sheet->message()))
      messages.push_back(sheet->message());
  });
  ASSERT_TRUE(burnAnd(sheet, Stage::done));
  EXPECT_EQ(messages, (std::vector<QString>{
                          "Fixing the camera's focus…", "Moving the head to the back left corner…",
                          "Taking a picture before…", "Moving the head to the back right corner…",
                          "Taking a picture before…", "Burning the dots…", "Moving the head to the back left corner…",
                          "Taking a picture after…", "Moving the head to the back right corner…",
                          "Taking a picture after…", "Finding the dots…"}));

  // The head parks half a millimetre inside each back corner, so on a 400 by 300 bed the jogs go
  // to X0.5 and X399.5, both at Y299.5.
  auto jogs = bridge.Requests("/api/command");
  ASSERT_GE(jogs.size(), 2u);
  EXPECT_EQ(nlohmann::json::parse(jogs[0].body)["line"], "$J=G90G21X0.5Y299.5F3000");
  EXPECT_EQ(nlohmann::json::parse(jogs[1].body)["line"], "$J=G90G21X399.5Y299.5F3000");
  EXPECT_EQ(bridge.Requests("/api/job").at(0).target.find("name=Camera%20calibration") != std::string::npos, true)
      << bridge.Requests("/api/job").at(0).target;

  const Json dots = seen("cameraDotsJob").at(0);
  // Power 25 and speed 1500 are what the sheet uses while no preference is set.
  const Json wanted{{"width", 400.0}, {"height", 300.0}, {"power", 25.0}, {"speed", 1500.0}, {"maxPower", 1000.0}};
  for (const auto& [key, value] : wanted.items())
    EXPECT_EQ(dots[key], value) << key;
  const Json fit = seen("calibrateCamera").at(0);
  // One picture for each of the two corners the head is parked in, before the burn and again after
  // it.
  const Json two = {base64Of(picture), base64Of(picture)};
  EXPECT_EQ(fit["after"], two);
  EXPECT_EQ(fit["before"], two);
  // The focus the bridge answered with when it was fixed at the start is handed on to the fit.
  EXPECT_EQ(fit["focus"], 42);
  EXPECT_TRUE(CameraCalibrations::same(sheet->model(), lineUpModel));
  EXPECT_FALSE(sheet->preview().isNull());

  // The body is rebuilt for the new stage after the stage has changed, so its rows can be looked
  // up only once things have settled.
  app_testing::settle();
  EXPECT_EQ(find<widgets::GroupRow>(sheet, "lineUpDots")->label(), "Dots found");
  EXPECT_TRUE(find(sheet, "lineUpPreview"));
  EXPECT_TRUE(find(sheet, "lineUpWorst"));
  EXPECT_TRUE(find(sheet, "lineUpFocus"));
  EXPECT_EQ(find(sheet, "lineUpCamera"), nullptr);
  ASSERT_TRUE(sheet->useButton());
  EXPECT_EQ(find<QLabel>(find(sheet, "lineUpDots"), "value")->text(), "46 of 48");
  EXPECT_EQ(find<QLabel>(find(sheet, "lineUpAccuracy"), "value")->text(), "± 0.23 mm");
  EXPECT_EQ(find<QLabel>(find(sheet, "lineUpWorst"), "value")->text(), "0.61 mm off");
  EXPECT_EQ(find<QLabel>(find(sheet, "lineUpFocus"), "value")->text(), "42");
  app_testing::saveShot(screen.window, "camera-lineup-result");
  app_testing::saveShot(*sheet->content(), "camera-lineup-result-body");

  // Lining up again from the same dots sends the bare card's pictures too.
  sheet->calibrate(false);
  ASSERT_TRUE(spinUntil([&] { return seen("calibrateCamera").size() == 2 && sheet->stage() == Stage::done; }));
  EXPECT_EQ(seen("calibrateCamera").at(1)["before"], two);
  // Still one dots job, which shows that calibrate(false) photographs the dots already on the card
  // and burns nothing.
  EXPECT_EQ(seen("cameraDotsJob").size(), 1u);
  // Nothing is stored until Use This.
  EXPECT_EQ(CameraCalibrations::load(state->prefs(), "Fake laser"), std::nullopt);
}

TEST_F(CameraCalibrationSheetTest, UseThisKeepsTheMeasuredCameraHeight) {
  // A model without "worstMM" and "focus".
  begin({{"calibrateCamera", {{"ok", {{"model", cameraModel(2e9)}}}}}});
  // The height is put on the stored model by hand. Use This must carry it over to the new model,
  // while the rest, such as calibratedAt at 2e9, comes from the new fit.
  Json stored = cameraModel(100);
  stored["cameraHeight"] = 120;
  storeModel(stored);
  CameraCalibrationSheet* sheet = open();
  ASSERT_TRUE(sheet);
  sheet->calibrate(false);
  ASSERT_TRUE(spinUntil([&] { return sheet->stage() == Stage::done; }));
  // Without a burn in this sheet there are no pictures of the bare card, so "before" is left out
  // of the request and not sent empty.
  EXPECT_EQ(seen("calibrateCamera").at(0).contains("before"), false);
  app_testing::settle();
  EXPECT_TRUE(find(sheet, "lineUpAccuracy"));
  // A row is shown for a value the model has. Here the worst distance, the focus and the preview
  // are missing, so their rows must be too.
  EXPECT_EQ(find(sheet, "lineUpWorst"), nullptr);
  EXPECT_EQ(find(sheet, "lineUpFocus"), nullptr);
  EXPECT_EQ(find(sheet, "lineUpPreview"), nullptr);
  ASSERT_TRUE(sheet->useButton());
  sheet->useButton()->tap();
  ASSERT_TRUE(spinUntil([&] { return closed; }));
  const auto kept = CameraCalibrations::load(state->prefs(), "Fake laser");
  ASSERT_TRUE(kept);
  EXPECT_EQ((*kept)["cameraHeight"], 120);
  EXPECT_EQ((*kept)["calibratedAt"], 2e9);
  EXPECT_TRUE(underlay().enabled());
  // The model goes to the bridge in the background, so the sheet can close first. Reads use the
  // same path and are skipped; the wait goes on until a PUT is there with the height in it.
  ASSERT_TRUE(spinUntil([&] {
    for (const auto& request : bridge.Requests("/api/camera/calibration"))
      if (request.method == "PUT") return nlohmann::json::parse(request.body)["cameraHeight"] == 120;
    return false;
  }));
}

TEST_F(CameraCalibrationSheetTest, ABusyLaserDimsEveryBurn) {
  begin();
  storeModel(cameraModel(100));
  bridge.StartJob("Someone else's", 100, "2025-03-01T10:20:30Z");
  // The sheet goes by the bridge's last status, so that has to be read again before the other job
  // can count as making the laser busy.
  inUse().refresh();
  CameraCalibrationSheet* sheet = open();
  ASSERT_TRUE(sheet);
  ASSERT_TRUE(spinUntil([&] { return !sheet->laserFree(); }));
  app_testing::settle();
  EXPECT_FALSE(find<widgets::PillButton>(sheet, "lineUpBurn")->hasAction());
  // Lining up from dots already burnt uses no beam, but it still moves the head out of the
  // picture, so it needs a free laser as well.
  EXPECT_FALSE(find<widgets::PillButton>(sheet, "lineUpReuse")->hasAction());
  EXPECT_FALSE(find<widgets::PillButton>(sheet, "checkBurn")->hasAction());
  EXPECT_EQ(find<QLabel>(sheet, "lineUpNote")->text(), "The laser is busy. Wait until it's free.");

  // The body follows the bridge: the job ends and the buttons come back.
  bridge.SetJobState("completed");
  inUse().refresh();
  // The button is looked up on each pass, since the body may be rebuilt in between and an earlier
  // pointer would then be dangling.
  ASSERT_TRUE(spinUntil([&] {
    auto* button = find<widgets::PillButton>(sheet, "lineUpBurn");
    return button && button->hasAction();
  }));
  EXPECT_TRUE(find<widgets::PillButton>(sheet, "checkBurn")->hasAction());
  // The pictures with the camera's picture in, not its start.
  auto* live = sheet->findChild<CameraPicture*>();
  ASSERT_TRUE(live);
  ASSERT_TRUE(spinUntil([&] { return live->badgeText() == "Live"; }));
  app_testing::saveShot(screen.window, "camera-lineup-setup");
  app_testing::saveShot(*sheet->content(), "camera-lineup-setup-body");
}

TEST_F(CameraCalibrationSheetTest, ABurnThatEndsBadlyFailsWithItsState) {
  begin();
  CameraCalibrationSheet* sheet = open();
  ASSERT_TRUE(sheet);
  // The last state is one the sheet doesn't know. It must still end the wait, with the word
  // "unknown", and not leave the sheet working.
  const std::pair<const char*, const char*> cases[] = {
      {"stopped", "The dots didn't finish burning: stopped."},
      {"alarmed", "The dots didn't finish burning: ended by an alarm."},
      {"interrupted", "The dots didn't finish burning: interrupted."},
      {"exploded", "The dots didn't finish burning: unknown."},
  };
  // All cases use the same sheet, so this also shows that a line-up can be started again from the
  // failed stage.
  for (const auto& [jobState, sentence] : cases) {
    ASSERT_TRUE(burnAnd(sheet, Stage::failed, jobState)) << jobState;
    EXPECT_EQ(sheet->problem(), sentence);
  }
  app_testing::settle();
  ASSERT_TRUE(find<widgets::Note>(sheet, "lineUpProblem"));
  EXPECT_EQ(find<widgets::Note>(sheet, "lineUpProblem")->text(), "The dots didn't finish burning: unknown.");
  app_testing::saveShot(*sheet->content(), "camera-lineup-failed-body");
}

TEST_F(CameraCalibrationSheetTest, HeldAfterAnErrorGivesTheBridgesMessage) {
  begin();
  CameraCalibrationSheet* sheet = open();
  ASSERT_TRUE(sheet);
  sheet->calibrate(true);
  ASSERT_TRUE(spinUntil([&] { return !bridge.Requests("/api/job").empty(); }));
  // Paused keeps it waiting.
  bridge.SetJobState("paused");
  const std::size_t reads = bridge.Requests("/api/status").size();
  // More than five further status reads give the sheet several chances to see "paused", so a wait
  // that ended on it would have ended by now.
  ASSERT_TRUE(spinUntil([&] { return bridge.Requests("/api/status").size() > reads + 5; }));
  EXPECT_EQ(sheet->stage(), Stage::working);
  EXPECT_EQ(sheet->message(), "Burning the dots…");
  app_testing::settle();
  EXPECT_EQ(find<QLabel>(sheet, "lineUpMessage")->text(), "Burning the dots…");
  app_testing::saveShot(*sheet->content(), "camera-lineup-working-body");
  bridge.Script("GET", "/api/status",
                {200, Json{{"bridge", {{"version", "1"}, {"name", "Fake laser"}}},
                           {"machine", {{"connected", true}, {"controller", "none"}, {"watchers", 0},
                                        {"machine", Json::object()},
                                        {"status", {{"state", "Idle"}, {"mpos", {0, 0, 0}}, {"wpos", {0, 0, 0}}, {"feed", 0}, {"power", 0}}},
                                        {"job", {{"name", "Camera calibration"}, {"total", 2}, {"sent", 1}, {"done", 1},
                                                 {"state", "paused-on-error"}, {"message", "error:22 at line 1"},
                                                 {"startedAt", "2025-03-01T10:20:30Z"}}}}}}
                          .dump()});
  // The scripted status replaces the fake's own. A job paused on an error ends the wait, unlike a
  // plain pause, and its message becomes the end of the sentence.
  ASSERT_TRUE(spinUntil([&] { return sheet->stage() == Stage::failed; }));
  EXPECT_EQ(sheet->problem(), "The dots didn't finish burning: held after an error — error:22 at line 1.");
}

TEST_F(CameraCalibrationSheetTest, ABurnIsGivenThreeTimesItsEstimateAndTwoMinutes) {
  begin();
  CameraCalibrationSheet* sheet = open();
  ASSERT_TRUE(sheet);
  sheet->calibrate(true);
  ASSERT_TRUE(spinUntil([&] { return !bridge.Requests("/api/job").empty(); }));
  // The estimate is 60 s: five minutes from the upload, once the sheet waits.
  std::size_t reads = bridge.Requests("/api/status").size();
  // The sheet must have taken its start time before the clock moves, or the 299 s would be part of
  // that start and not count as waiting.
  ASSERT_TRUE(spinUntil([&] { return bridge.Requests("/api/status").size() > reads + 2; }));
  // The limit is 3 x 60 + 120 = 300 s. At 299 s the sheet must still be waiting, and one second
  // more, exactly at the limit, must end it.
  clock += 299s;
  reads = bridge.Requests("/api/status").size();
  // Further reads show that the sheet went on polling after the clock moved, so "working" isn't
  // just the state from before the jump.
  ASSERT_TRUE(spinUntil([&] { return bridge.Requests("/api/status").size() > reads + 3; }));
  EXPECT_EQ(sheet->stage(), Stage::working);
  clock += 1s;
  ASSERT_TRUE(spinUntil([&] { return sheet->stage() == Stage::failed; }));
  EXPECT_EQ(sheet->problem(), "The dots took far longer to burn than expected.");
}

TEST_F(CameraCalibrationSheetTest, ProblemsOnTheWayEndInOneSentence) {
  // Each case builds the state, connection and sheet anew. The first fails in the engine after the
  // pictures are taken, the second because of the state the laser is in.
  struct Case {
    const char* name;
    Json engine;
    const char* laserState;
    const char* problem;
  } cases[] = {
      {"engine", {{"calibrateCamera", {{"error", "Too few dots showed up. Burn them darker and try again."}}}}, "Idle",
       "Too few dots showed up. Burn them darker and try again."},
      {"alarm", Json::object(), "Alarm", "The laser is in alarm. Unlock or home it, then try again."},
  };
  for (const Case& c : cases) {
    begin(c.engine);
    // Comes after begin(), which sets the laser to Idle.
    bridge.SetState(c.laserState);
    CameraCalibrationSheet* sheet = open();
    ASSERT_TRUE(sheet) << c.name;
    sheet->calibrate(false);
    ASSERT_TRUE(spinUntil([&] { return sheet->stage() == Stage::failed; })) << c.name;
    EXPECT_EQ(sheet->problem(), c.problem) << c.name;
    // The sheet was given a reference to the state, so it has to be closed and its future finished
    // before the state is destroyed.
    sheet->close();
    ASSERT_TRUE(spinUntil([&] { return closed; }));
    state->laser().disconnectBridge();
    state.reset();
  }
}

TEST_F(CameraCalibrationSheetTest, CancelStopsTheBurnAndCloses) {
  begin();
  CameraCalibrationSheet* sheet = open();
  ASSERT_TRUE(sheet);
  sheet->calibrate(true);
  ASSERT_TRUE(spinUntil([&] { return !bridge.Requests("/api/job").empty(); }));
  app_testing::settle();
  sheet->leftButton()->tap();
  // Closing and stopping the laser are both required. A sheet that closed without the stop request
  // would leave the burn running.
  ASSERT_TRUE(spinUntil([&] { return closed && !bridge.Requests("/api/stop").empty(); }));
  // The job ends after the cancel. A line-up still waiting for it would go on to the pictures and
  // the fit, which the empty list below rules out.
  bridge.SetJobState("completed");
  app_testing::settle();
  EXPECT_TRUE(seen("calibrateCamera").empty());
}

// The setup view is taller than a step's: the sheet keeps its top, so the
// header's Cancel stays under a pointer aimed at it before the burn was chosen.
TEST_F(CameraCalibrationSheetTest, CancelKeepsItsPlaceOnceTheLineUpStarts) {
  begin();
  CameraCalibrationSheet* sheet = open();
  ASSERT_TRUE(sheet);
  // The fake's head never reaches the corner: the move is a step that lasts.
  sheet->timing.moves.arrivalPoll = 50ms;
  // Gives the button's place in window coordinates, as a place within the sheet would hide a move
  // of the sheet itself. A missing button gives an empty rectangle, which the assertion on the
  // setup view catches.
  auto cancelAt = [&] {
    auto* cancel = sheet->findChild<QWidget*>("sheetCancel");
    return cancel ? QRect(cancel->mapTo(&screen.window, QPoint(0, 0)), cancel->size()) : QRect();
  };
  const QRect setup = cancelAt();
  const int setupHeight = sheet->height();
  ASSERT_FALSE(setup.isEmpty());
  sheet->calibrate(true);
  ASSERT_TRUE(spinUntil([&] { return sheet->message().startsWith("Moving the head to the back left"); }));
  app_testing::settle();
  ASSERT_EQ(sheet->stage(), Stage::working);
  // The sheet must really have become shorter, or the unmoved button would prove nothing.
  EXPECT_LT(sheet->height(), setupHeight);
  EXPECT_EQ(cancelAt(), setup);
  sheet->leftButton()->tap();
  EXPECT_TRUE(spinUntil([&] { return closed; }));
}

TEST_F(CameraCalibrationSheetTest, PowerIsKeptWithinItsRange) {
  begin();
  CameraCalibrationSheet* sheet = open();
  ASSERT_TRUE(sheet);
  // Power is kept between 1 and 100: 150 becomes 100, 0.5 becomes 1, and 40 is left as typed.
  const std::pair<const char*, double> cases[] = {{"150", 100}, {"0.5", 1}, {"40", 40}};
  for (const auto& [typed, kept] : cases) {
    // Looked up again for each value, because committing one can rebuild the body around the
    // field.
    auto* field = find<widgets::NumberField>(sheet, "lineUpPower");
    ASSERT_TRUE(field);
    field->field()->setText(typed);
    // Setting the text alone stores nothing. The commit brings the value into range and writes the
    // preference.
    field->commit();
    EXPECT_EQ(state->prefs().number("camera.cal.power"), kept) << typed;
    app_testing::settle();
  }
  auto* speed = find<widgets::NumberField>(sheet, "lineUpSpeed");
  speed->field()->setText("50");
  speed->commit();
  // Speed has a lower limit of 100, so 50 is raised to it.
  EXPECT_EQ(state->prefs().number("camera.cal.speed"), 100);
}

TEST_F(CameraCalibrationSheetTest, TheCheckReturnsToTheStageItStartedFrom) {
  begin({{"job", {{"ok", jobAnswer("Camera check")}}}});
  // A model stored before the sheet opens is what makes the check section appear on the setup
  // view.
  storeModel(cameraModel(100));
  CameraCalibrationSheet* sheet = open();
  ASSERT_TRUE(sheet);
  ASSERT_TRUE(find(sheet, "checkSection"));
  EXPECT_EQ(find<widgets::PillButton>(sheet, "checkBurn")->hasAction(), true);

  bool checked = false;
  sheet->startCheck([&] { checked = true; });
  ASSERT_TRUE(spinUntil([&] { return !bridge.Requests("/api/job").empty(); }));
  EXPECT_EQ(sheet->message(), "Burning the check marks…");
  bridge.SetJobState("completed");
  ASSERT_TRUE(spinUntil([&] { return checked; }));
  EXPECT_EQ(sheet->stage(), Stage::setup);
  ASSERT_TRUE(sheet->checkResult());
  // The 0.5 is the worst distance in the engine's answer, not a mean of the two offsets.
  EXPECT_EQ(sheet->checkResult()->verdict().sentence,
            "Lined up: the marks landed within 0.5 mm of where the camera shows them.");
  const Json asked = seen("checkCamera").at(0);
  EXPECT_TRUE(CameraCalibrations::same(asked["model"], cameraModel(100)));
  EXPECT_EQ(asked["before"].size(), 2u);
  EXPECT_EQ(asked["after"].size(), 2u);
  app_testing::settle();
  EXPECT_EQ(find<widgets::Note>(sheet, "checkVerdict")->text(),
            "Lined up: the marks landed within 0.5 mm of where the camera shows them.");

  // From the result view, with the model just made, it comes back there.
  sheet->calibrate(false);
  ASSERT_TRUE(spinUntil([&] { return sheet->stage() == Stage::done; }));
  // A new line-up drops the earlier verdict, since that was about the model before it.
  EXPECT_FALSE(sheet->checkResult());
  checked = false;
  bridge.Script("GET", "/api/camera/frame", {503, R"({"error":"the camera didn't send a picture in time"})"});
  sheet->startCheck([&] { checked = true; });
  // The frames fail from here on, so the check ends at its first picture without a job to
  // complete. The bridge's own words become the verdict, and the sheet still goes back to the
  // result view.
  ASSERT_TRUE(spinUntil([&] { return checked; }));
  EXPECT_EQ(sheet->stage(), Stage::done);
  EXPECT_EQ(sheet->checkResult()->verdict().sentence, "the camera didn't send a picture in time");
}

TEST_F(CameraCalibrationSheetTest, TheHooksModesRunTheirSteps) {
  // "yes" lines up and stays on the result. "check" goes straight to the check when a model is
  // stored and lines up first when none is. "use" also accepts the result, which closes the sheet.
  // The line-ups here burn nothing, so only a check has a job to complete.
  struct Case {
    const char* mode;
    bool stored;
    std::size_t lineUps, checks;
    Stage end;
    bool closes;
  } cases[] = {
      {"yes", false, 1, 0, Stage::done, false},
      {"check", true, 0, 1, Stage::setup, false},
      {"check", false, 1, 1, Stage::done, false},
      {"use", false, 1, 0, Stage::done, true},
  };
  for (const Case& c : cases) {
    // Starts the record of engine calls anew, so the counts in the table are for one case each.
    begin({{"job", {{"ok", jobAnswer("Camera check")}}}});
    // The preferences outlive each case's state.
    if (c.stored) storeModel(cameraModel(100));
    else state->prefs().set(CameraCalibrations::key("Fake laser"), nullptr);
    auto future = camera_alignment::showCameraCalibration(&screen.window, *state, inUse(), QString(c.mode));
    auto* sheet = screen.window.findChild<CameraCalibrationSheet*>();
    ASSERT_TRUE(sheet);
    sheet->timing.jobPoll = 2ms;
    sheet->timing.moves = {1ms, 1ms, 5ms};
    // The "use" mode closes the sheet by itself and it is then deleted. The guarded pointer turns
    // null at that point, so the later looks at it stay valid.
    QPointer<CameraCalibrationSheet> alive(sheet);
    bool finished = false;
    const std::size_t wanted = c.checks;
    ASSERT_TRUE(spinUntil([&] {
      // Repeated on each pass because the upload comes at a moment the test doesn't know.
      if (wanted && !bridge.Requests("/api/job").empty()) bridge.SetJobState("completed");
      // A case is over when the sheet has closed by itself or when it has reached its counts and
      // end stage. A check must have its result too, as the engine's call is recorded before the
      // answer has been taken in.
      finished = future.isFinished() ||
                 (alive && seen("calibrateCamera").size() == c.lineUps && seen("checkCamera").size() == c.checks &&
                  alive->stage() == c.end && (c.checks == 0 || alive->checkResult()));
      return finished;
    })) << c.mode;
    EXPECT_EQ(future.isFinished(), c.closes) << c.mode;
    if (c.closes) {
      EXPECT_TRUE(CameraCalibrations::load(state->prefs(), "Fake laser")) << c.mode;
    }
    if (alive) alive->close();
    // Waits for the sheet to be deleted as well as closed, since the state it refers to is
    // destroyed just below.
    ASSERT_TRUE(spinUntil([&] { return future.isFinished() && !alive; }));
    EXPECT_EQ(seen("calibrateCamera").size(), c.lineUps) << c.mode;
    EXPECT_EQ(seen("checkCamera").size(), c.checks) << c.mode;
    state->laser().disconnectBridge();
    state.reset();
  }
}

TEST_F(CameraCalibrationSheetTest, BurnsAreConfirmedFirstAndReturnCancels) {
  begin();
  // A fraction on purpose: the question shows it cut to 30 %, while the engine must get the full
  // 30.7.
  state->prefs().set("camera.cal.power", 30.7);
  storeModel(cameraModel(100));
  CameraCalibrationSheet* sheet = open();
  ASSERT_TRUE(sheet);
  struct Case {
    const char* button;
    const char* title;
    QString message;
  } cases[] = {
      {"lineUpBurn", "Burn the calibration dots?",
       "The laser burns 48 small dots across the whole bed at 30 % power. Make sure the bed is covered with card or "
       "thin plywood and the lid is closed."},
      {"checkBurn", "Burn two check marks?",
       "The laser burns two small dots between the calibration dots at 30 % power, and Morv looks where they landed. "
       "Leave the card where it is and the lid closed."},
  };
  for (const Case& c : cases) {
    find<widgets::PillButton>(sheet, c.button)->tap();
    auto* title = screen.window.findChild<QLabel*>("alertTitle");
    ASSERT_TRUE(title) << c.button;
    EXPECT_EQ(title->text(), c.title);
    EXPECT_EQ(screen.window.findChild<QLabel*>("alertMessage")->text(), c.message);
    // Return takes the default, Cancel: nothing burns.
    QTest::keyClick(title->parentWidget()->parentWidget(), Qt::Key_Return);
    // The alert may take a moment to go. The next case looks its title up by the same name and
    // would otherwise find this one.
    app_testing::settle([&] { return screen.window.findChild<QLabel*>("alertTitle") == nullptr; });
    EXPECT_EQ(screen.window.findChild<QLabel*>("alertTitle"), nullptr) << c.button;
    EXPECT_EQ(sheet->stage(), Stage::setup) << c.button;
  }
  // Fixing the focus is the first step of a line-up, so no focus request means that neither
  // question started one.
  EXPECT_TRUE(bridge.Requests("/api/camera/focus").empty());

  find<widgets::PillButton>(sheet, "lineUpBurn")->tap();
  app_testing::alertButton(screen.window, "confirm")->tap();
  ASSERT_TRUE(spinUntil([&] { return !bridge.Requests("/api/job").empty(); }));
  EXPECT_EQ(seen("cameraDotsJob").at(0)["power"], 30.7);
  // Ends the burn that was just started, so the test doesn't finish with the sheet still waiting
  // for its job.
  sheet->cancel();
}

// STOP during the dot burn: the bridge screen's own button, on the sheet,
// with the job's lines counted; the sheet stays open and says how it ended.
TEST_F(CameraCalibrationSheetTest, StopDuringTheBurnLeavesTheSheetOpenWithTheStoppedSentence) {
  begin();
  CameraCalibrationSheet* sheet = open();
  ASSERT_TRUE(sheet);
  EXPECT_FALSE(find(sheet, "bridgeStop")) << "no STOP before a burn";
  sheet->calibrate(true);
  ASSERT_TRUE(spinUntil([&] { return !bridge.Requests("/api/job").empty(); }));
  // One of the job's two lines is done, which makes the label read "1 / 2 lines".
  bridge.AdvanceJob(1);
  ASSERT_TRUE(spinUntil([&] {
    auto* lines = find<QLabel>(sheet, "lineUpLinesDone");
    return lines && lines->isVisible() && lines->text() == "1 / 2 lines";
  }));
  // The mouse click below needs the button on screen, so wait until it lies within the visible
  // part of the sheet.
  ASSERT_TRUE(spinUntil([&] { return app_testing::inSheetView(sheet, "bridgeStop"); }));
  QWidget* stop = find(sheet, "bridgeStop");
  app_testing::saveShot(*sheet, "camera-lineup-burning");
  QTest::mouseClick(stop, Qt::LeftButton);
  ASSERT_TRUE(spinUntil([&] { return sheet->stage() == Stage::failed; }));
  // One request and no more. STOP ends the job and leaves the sheet to report it, where Cancel
  // would also have closed the sheet.
  EXPECT_EQ(bridge.Requests("/api/stop").size(), 1u);
  EXPECT_EQ(sheet->problem(), "The dots didn't finish burning: stopped.");
  EXPECT_FALSE(sheet->cancelled());
  EXPECT_TRUE(sheet->shown());
  EXPECT_FALSE(closed);
  app_testing::settle();
  EXPECT_FALSE(find(sheet, "bridgeStop")) << "STOP goes with the burn";
  EXPECT_TRUE(seen("calibrateCamera").empty());
}

// In a short window the check's verdict sits below the fold: it is scrolled
// into view when the check ends, and so is the line-up's result.
TEST_F(CameraCalibrationSheetTest, AStepsResultIsScrolledIntoView) {
  begin({{"job", {{"ok", jobAnswer("Camera check")}}}});
  storeModel(cameraModel(100));
  // Made short before the sheet opens, so that its body is taller than the room it gets and has to
  // scroll.
  screen.window.resize(1000, 400);
  CameraCalibrationSheet* sheet = open();
  ASSERT_TRUE(sheet);
  auto* scroller = find<QScrollArea>(sheet, "sheetScroller");
  ASSERT_TRUE(scroller);
  bool checked = false;
  sheet->startCheck([&] { checked = true; });
  ASSERT_TRUE(spinUntil([&] { return !bridge.Requests("/api/job").empty(); }));
  bridge.SetJobState("completed");
  ASSERT_TRUE(spinUntil([&] { return checked; }));
  ASSERT_TRUE(spinUntil([&] { return app_testing::inSheetView(sheet, "checkVerdict"); }));
  // A later rebuild of the body could throw the scroll position back, so the verdict is looked for
  // again once all has settled.
  app_testing::settle();
  EXPECT_TRUE(app_testing::inSheetView(sheet, "checkVerdict")) << "and stays there";
  // A value above 0 shows that the sheet did scroll. Without this the test would also pass if
  // everything fitted in the window.
  EXPECT_GT(scroller->verticalScrollBar()->value(), 0)
      << sheet->content()->height() << " in " << scroller->viewport()->height() << " max "
      << scroller->verticalScrollBar()->maximum();
  app_testing::saveShot(*sheet, "camera-check-verdict-in-view");

  // A failed line-up shows its problem, at the top.
  bridge.Script("POST", "/api/camera/focus", {503, R"({"error":"the camera isn't answering"})"});
  // Fixing the focus comes first, so its 503 fails the line-up before the head moves. The sheet
  // was scrolled down to the verdict and has to come back up to show the problem.
  sheet->calibrate(false);
  ASSERT_TRUE(spinUntil([&] { return sheet->stage() == Stage::failed; }));
  ASSERT_TRUE(spinUntil([&] { return app_testing::inSheetView(sheet, "lineUpProblem"); }));
}
