// Jobs from G-code files and re-placed jobs: the real engine for what it
// refuses, the fake engine where the request itself is the point.
#include "app/state/pending_job.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include "app/base/engine.hpp"
#include "app/base/prefs.hpp"
#include "app/laser/link/job_file.hpp"
#include "app/laser/link/machine.hpp"
#include "app/state/app_state.hpp"
#include "fixtures.hpp"
#include "testing.hpp"
#include "app/startup.hpp"

namespace {

using namespace std::chrono_literals;
using app_testing::FakeEngineControl;
using app_testing::FakePlatform;
using app_testing::Folder;
using app_testing::put;
using app_testing::spinUntil;

// Each thread that calls this opens its own engine on the first call and keeps it until the thread
// ends, so the returned reference must not outlive that thread.
const Engine& realEngine() {
  thread_local Engine engine = Engine::open({MORV_ENGINE_LIBRARY});
  return engine;
}

// Turns the callback into a return value by running events until the outcome arrives. If it never
// does, the test is marked as failed and an empty outcome comes back, so callers should assert on
// value or problem before using it.
Outcome<PendingJob> load(const std::string& path, job_file::EngineSource engine = realEngine) {
  QObject context;
  std::optional<Outcome<PendingJob>> got;
  job_file::loadGCodeFile(&context, path, [&](Outcome<PendingJob> outcome) { got = std::move(outcome); }, engine);
  EXPECT_TRUE(spinUntil([&] { return got.has_value(); }));
  return got.value_or(Outcome<PendingJob>{});
}

std::vector<Json> requests(const FakeEngineControl& control, const std::string& command) {
  return app_testing::requestsSeen(control, command);
}

// A complete answer that the tests copy and change one key at a time. Its bounds are whole numbers
// on purpose, to show that a job turns them into floating-point ones.
const Json jobAnswer = {{"name", "part.nc"},         {"lines", {"G0 X1", "G1 X2 S100"}},
                        {"bounds", {0, 0, 50, 40}},  {"outline", {{0, 0}, {50, 0}, {50, 40}}},
                        {"usesConstantPower", true}, {"startsAtLaserPosition", false}};

}  // namespace

// The job's lines live in one text: each line must come back whole, without
// its line feed, and the text must be exactly the upload body.
TEST(PendingJobTest, JobLinesKeepEachLineAndTheTextIsTheBody) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    const char* text;
  };
  // Each line ends with a line feed, the last one too. So no lines give an empty body, while an
  // empty last line adds a second feed: "G21" and "" become "G21\n\n".
  const Case cases[] = {
      {"no lines: an empty body", {}, ""},
      {"one line", {"G0 X1"}, "G0 X1\n"},
      {"an empty line between two keeps its place", {"G21", "", "M5"}, "G21\n\nM5\n"},
      {"an empty last line", {"G21", ""}, "G21\n\n"},
  };
  for (const Case& c : cases) {
    const JobLines lines(c.lines);
    EXPECT_EQ(lines.text(), QByteArray(c.text)) << c.name;
    ASSERT_EQ(lines.size(), c.lines.size()) << c.name;
    for (std::size_t i = 0; i < c.lines.size(); ++i) EXPECT_EQ(lines[i], c.lines[i]) << c.name << " line " << i;
    EXPECT_EQ(lines.toVector(), c.lines) << c.name;
    EXPECT_TRUE(lines == c.lines) << c.name;
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.end()), c.lines) << c.name;
  }
  // Equality goes by the division into lines: an empty line at the end counts, and "G0 X", "1" is
  // not "G0 X1" although the characters are the same.
  EXPECT_FALSE(JobLines({"G0 X1"}) == std::vector<std::string>({"G0 X1", ""}));
  EXPECT_FALSE(JobLines({"G0 X1"}) == JobLines({"G0 X", "1"}));

  JobLines repeated;
  repeated.assign(3, "G1X1");
  EXPECT_EQ(repeated.text(), QByteArray("G1X1\nG1X1\nG1X1\n"));
  repeated.clear();
  EXPECT_TRUE(repeated.empty());
}

TEST(PendingJobTest, AnAnswerBecomesAJobAndABrokenAnswerIsOurFault) {
  const PendingJob job = PendingJob::fromAnswer(jobAnswer);
  EXPECT_EQ(job.name, "part.nc");
  EXPECT_EQ(job.lines, (std::vector<std::string>{"G0 X1", "G1 X2 S100"}));
  EXPECT_EQ(job.bounds, Json::array({0.0, 0.0, 50.0, 40.0}));
  // Needs its own check because JSON numbers compare by value: 0 equals 0.0, so the comparison
  // above would pass with integers as well.
  EXPECT_TRUE(job.bounds[0].is_number_float());
  EXPECT_EQ(job.outline.size(), 3u);
  EXPECT_TRUE(job.usesConstantPower);
  EXPECT_FALSE(job.startsAtLaserPosition);

  // A job in which nothing burns has neither bounds nor outline. Null is a valid answer for both
  // and must not be taken for a broken one.
  Json nothingBurns = jobAnswer;
  nothingBurns["bounds"] = nullptr;
  nothingBurns["outline"] = nullptr;
  EXPECT_TRUE(PendingJob::fromAnswer(nothingBurns).bounds.is_null());

  struct Case {
    const char* what;
    const char* key;
    Json value;  // null with erase: the key is missing
    bool erase;
  } cases[] = {
      {"no lines", "lines", nullptr, true},
      {"a line that is no text", "lines", Json::array({1}), false},
      {"three bounds", "bounds", Json::array({1, 2, 3}), false},
      {"a flag that is text", "usesConstantPower", "yes", false},
      {"no laser-position flag", "startsAtLaserPosition", nullptr, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Json broken = jobAnswer;
    // A missing key and a key holding null are different cases, so the value can't stand for both.
    if (c.erase) broken.erase(c.key);
    else broken[c.key] = c.value;
    // A logic_error marks a fault in the program, unlike a refused file, which comes back as a
    // sentence for the user.
    EXPECT_THROW(PendingJob::fromAnswer(broken), std::logic_error);
  }
}

TEST(PendingJobTest, FilesTheEngineRefusesGiveTheirSentences) {
  Folder folder;
  std::string seventh = "G1X1";  // no blank the cleaning could drop
  seventh += std::string(100 - seventh.size(), '0');
  struct Case {
    const char* file;
    std::string content;
    std::string sentence;
  } cases[] = {
      {"comments.gcode", "; a comment\n(another)\n\n", "That file has no G-code in it."},
      {"long.nc", "G21\nG90\nG0 X0\nG0 Y0\nG1 X1\nG1 Y1\n" + seventh + "\n",
       "Line 7 is 100 characters long; GRBL accepts at most 79."},
      // A soft reset inside a line would reset the laser mid-job.
      {"reset.gcode", "G21\nG0 X0\nG1 X1\x18Y1\n",
       "Line 3 holds a character GRBL can't take inside a line (byte 24), so it can't be sent."},
      {"huge.gcode", "G21\nG1 X1E999\n", "Line 2 holds a number that GRBL can't read."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    put(folder.path / c.file, c.content);
    const Outcome<PendingJob> outcome = load((folder.path / c.file).string());
    // The sentence is read from problem, which has a meaning only when there is no value.
    ASSERT_FALSE(outcome.value);
    EXPECT_EQ(job_file::gcodeFileMessage(outcome.problem), c.sentence);
  }

  const Outcome<PendingJob> missing = load((folder.path / "none.nc").string());
  ASSERT_FALSE(missing.value);
  EXPECT_EQ(job_file::gcodeFileMessage(missing.problem),
            "Couldn't read " + (folder.path / "none.nc").string() + ": No such file or directory.");
  // A text that is no known problem code passes through unchanged, so the engine's full sentences
  // reach the user as they are.
  EXPECT_EQ(job_file::gcodeFileMessage("the engine's own sentence"), "the engine's own sentence");
}

TEST(PendingJobTest, AFileIsNamedWithItsExtensionAndReadEvenWhenNotUtf8) {
  Folder folder;
  put(folder.path / "part.nc", "G21\nG0 X10 Y10\nG1 X20 F600 S100\n");
  const Outcome<PendingJob> part = load((folder.path / "part.nc").string());
  ASSERT_TRUE(part.value) << part.problem;
  EXPECT_EQ(part.value->name, "part.nc");
  EXPECT_FALSE(part.value->lines.empty());

  // The bytes e9, ff and fe don't form valid UTF-8 here. They stand in a comment, so the G-code
  // itself is unharmed and the real engine must accept the file.
  put(folder.path / "latin1.gcode", "; caf\xe9 \xff\xfe\nG21\nG0 X1 Y1\n");
  const Outcome<PendingJob> latin = load((folder.path / "latin1.gcode").string());
  ASSERT_TRUE(latin.value) << latin.problem;
  EXPECT_EQ(latin.value->name, "latin1.gcode");

  // What the engine is handed: each malformed byte as U+FFFD.
  FakeEngineControl control;
  control.script(Json{{"job", {{"ok", jobAnswer}}}}.dump().c_str());
  ASSERT_TRUE(load((folder.path / "latin1.gcode").string(), job_file::sharedEngine).value);
  const auto sent = requests(control, "job");
  ASSERT_EQ(sent.size(), 1u);
  // The two neighbouring bytes ff and fe give two replacement characters, not one for the pair.
  EXPECT_EQ(sent[0]["text"], "; caf\xEF\xBF\xBD \xEF\xBF\xBD\xEF\xBF\xBD\nG21\nG0 X1 Y1\n");
  EXPECT_EQ(sent[0]["name"], "latin1.gcode");
}

class OpenGCodeTest : public testing::Test {
 protected:
  void SetUp() override {
    // The answers are used in order: the first job request succeeds, the second is refused as
    // "Empty". The test relies on this, so a job request sent for a cancelled or failed panel
    // would use up the good answer too early.
    control_.script(Json{{"job", Json::array({Json{{"ok", jobAnswer}}, Json{{"error", "Empty"}}})}}.dump().c_str());
    state_ = startup::loadState(platform_, engine_);
    put(folder_.path / "part.nc", "G0 X1\n");
  }
  // Takes the place of the file panel and answers at once, within the call.
  job_placement::FileChooser choosing(job_placement::Chosen chosen) {
    return [chosen](auto answer) { answer(chosen); };
  }
  // The sentence, or nothing.
  std::optional<std::string> open(const job_placement::Chosen& chosen) {
    // The outer optional tells whether an answer came at all, the inner one whether it holds a
    // sentence. With a single optional, silence would look like success.
    std::optional<std::optional<std::string>> result;
    job_placement::openGCode(
        *state_, choosing(chosen), [this](bool on) { busy_.push_back(on); },
        [&](std::optional<std::string> sentence) { result = std::move(sentence); });
    EXPECT_TRUE(spinUntil([&] { return result.has_value(); }));
    return result.value_or("no answer");
  }

  // The order of these members matters: platform_ is built from folder_.path, and state_ comes
  // after the platform and engine it was loaded with, so it is destroyed before them.
  Folder folder_;
  FakePlatform platform_{folder_.path / "data"};
  Engine engine_ = Engine::open({MORV_FAKE_ENGINE});
  FakeEngineControl control_;
  std::unique_ptr<AppState> state_;
  std::vector<bool> busy_;
};

TEST_F(OpenGCodeTest, ACancelledPanelDoesNothingAndAFileBecomesThePendingJob) {
  // An empty choice is a cancelled panel, which gives no sentence. Neither this nor a failed panel
  // may touch the busy sign, as there is no file to work on yet.
  EXPECT_EQ(open({}), std::nullopt);
  EXPECT_TRUE(busy_.empty());
  EXPECT_FALSE(state_->pendingJob());

  EXPECT_EQ(open({std::nullopt, "The panel failed."}), "The panel failed.");
  EXPECT_TRUE(busy_.empty());

  EXPECT_EQ(open({(folder_.path / "part.nc").string(), {}}), std::nullopt);
  EXPECT_EQ(busy_, (std::vector<bool>{true, false}));
  ASSERT_TRUE(state_->pendingJob());
  EXPECT_EQ(state_->pendingJob()->name, "part.nc");

  // A refused file leaves the job there as it was.
  busy_.clear();
  // The same file again, but now the second scripted answer refuses it. The busy sign must go off
  // after a failure too.
  EXPECT_EQ(open({(folder_.path / "part.nc").string(), {}}),
            "That file has no G-code in it.");
  EXPECT_EQ(busy_, (std::vector<bool>{true, false}));
  EXPECT_EQ(state_->pendingJob()->name, "part.nc");
}

TEST(ReadyAtTest, OnlyALaserPositionJobIsMovedAndOnlyWhereTheHeadIsKnown) {
  FakeEngineControl control;
  Json placed = jobAnswer;
  placed["name"] = "Sign";
  control.script(Json{{"job", {{"ok", placed}}}}.dump().c_str());
  QObject context;
  // The result has two levels: the outcome has a value when nothing went wrong, and that value is
  // itself empty when the job can't be placed because the head's position is unknown.
  const auto ready = [&](const PendingJob& job, std::optional<job_file::Position> at) {
    std::optional<Outcome<std::optional<PendingJob>>> got;
    job_file::readyAt(&context, job, at, [&](auto outcome) { got = std::move(outcome); });
    EXPECT_TRUE(spinUntil([&] { return got.has_value(); }));
    return got.value_or(Outcome<std::optional<PendingJob>>{});
  };

  PendingJob onBed = PendingJob::fromAnswer(jobAnswer);
  // A job placed on the bed comes back unchanged even though a position is given.
  EXPECT_EQ(ready(onBed, job_file::Position{5, 5}).value, std::optional<PendingJob>(onBed));
  PendingJob relative = onBed;
  relative.name = "Sign";
  relative.startsAtLaserPosition = true;
  const auto unknown = ready(relative, std::nullopt);
  ASSERT_TRUE(unknown.value);
  EXPECT_EQ(*unknown.value, std::nullopt);
  // Neither call so far needed the engine, so the single request counted further down can only
  // come from the move.
  EXPECT_TRUE(requests(control, "job").empty());

  const auto moved = ready(relative, job_file::Position{20, 30});
  ASSERT_TRUE(moved.value && *moved.value) << moved.problem;
  EXPECT_FALSE((*moved.value)->startsAtLaserPosition);
  const auto sent = requests(control, "job");
  ASSERT_EQ(sent.size(), 1u);
  // The text is put together again from the job's lines, after a first line that marks the
  // laser-position origin and without a line feed at the end. The position goes along as placeAt,
  // and the engine does the moving.
  EXPECT_EQ(sent[0].dump(), Json({{"cmd", "job"},
                                  {"name", "Sign"},
                                  {"text", "; Morv origin: laser position\nG0 X1\nG1 X2 S100"},
                                  {"placeAt", {20.0, 30.0}}})
                                .dump());
}

TEST(FrameLinesTest, ALaserPositionJobIsFramedWhereTheHeadIsAndReturnsThere) {
  FakeEngineControl control;
  control.script(Json{{"frame", {{"ok", {{"name", "Frame"}, {"lines", {"G0 X20 Y30", "G1 X70"}}}}}}}.dump().c_str());
  const Engine engine = Engine::open({MORV_FAKE_ENGINE});
  PendingJob job = PendingJob::fromAnswer(jobAnswer);
  job.startsAtLaserPosition = true;

  // Without a head position there is no place to frame. This must end before the engine is asked,
  // or the count of one request below would be wrong.
  EXPECT_EQ(job_file::frameLines(engine, job, BedSize{400, 300}, false, std::nullopt, 3000, 1000, 0), std::nullopt);
  const auto lines = job_file::frameLines(engine, job, BedSize{400, 300}, false, job_file::Position{20, 30}, 3000,
                                          1000, 0.05);
  EXPECT_EQ(lines, (std::vector<std::string>{"G0 X20 Y30", "G1 X70"}));
  auto sent = requests(control, "frame");
  ASSERT_EQ(sent.size(), 1u);
  // The job's bounds start at 0, 0 and measure 50 by 40. With the head at 20, 30 only the corner
  // moves: the box is 20, 30, 50, 40.
  EXPECT_EQ(sent[0]["box"], Json::array({20.0, 30.0, 50.0, 40.0}));
  EXPECT_EQ(sent[0]["returnTo"], Json::array({20.0, 30.0}));
  EXPECT_EQ(sent[0]["bed"], Json::array({0.0, 0.0, 400.0, 300.0}));
  EXPECT_EQ(sent[0]["power"], 0.05);
  EXPECT_EQ(sent[0]["maxS"], 1000.0);
  EXPECT_FALSE(sent[0].contains("outline"));

  // A bed-placed job's outline as it is, with no return and no bed known.
  job.startsAtLaserPosition = false;
  // The head's position is given here too, but a bed-placed job must not use it, so returnTo is
  // null. The list of requests keeps growing, so this one is the second.
  ASSERT_TRUE(job_file::frameLines(engine, job, std::nullopt, true, job_file::Position{20, 30}, 3000, 1000, 0));
  sent = requests(control, "frame");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1]["outline"], Json::array({Json::array({0.0, 0.0}), Json::array({50.0, 0.0}),
                                             Json::array({50.0, 40.0})}));
  EXPECT_TRUE(sent[1]["returnTo"].is_null());
  EXPECT_TRUE(sent[1]["bed"].is_null());

  // A job without bounds has nothing to frame: no lines come back and the request count stays at
  // two.
  job.bounds = nullptr;
  EXPECT_EQ(job_file::frameLines(engine, job, BedSize{400, 300}, false, std::nullopt, 3000, 1000, 0), std::nullopt);
  EXPECT_EQ(requests(control, "frame").size(), 2u);
}

TEST(ParkCornerTest, ThePreferenceNamesACornerElseBackLeft) {
  Folder folder;
  Prefs prefs(folder.path / "settings.json");
  EXPECT_EQ(park_corner::current(prefs), ParkCorner::backLeft);
  // The names must match exactly, upper and lower case included: "FrontRight" falls back to back
  // left just as the unknown "middle" does.
  for (const auto& [text, corner] : std::vector<std::pair<std::string, ParkCorner>>{
           {"frontRight", ParkCorner::frontRight}, {"FrontRight", ParkCorner::backLeft}, {"middle", ParkCorner::backLeft}}) {
    prefs.set("camera.park", text);
    EXPECT_EQ(park_corner::current(prefs), corner) << text;
  }
  // The origin is at the front left, so on a 400 by 300 bed the right side is x = 400, the back is
  // y = 300 and the front is y = 0.
  EXPECT_EQ(park_corner::point(ParkCorner::backRight, 400, 300), (std::pair<double, double>{400, 300}));
  EXPECT_EQ(park_corner::point(ParkCorner::frontRight, 400, 300), (std::pair<double, double>{400, 0}));
  EXPECT_STREQ(park_corner::label(ParkCorner::frontLeft), "Front left");
}
