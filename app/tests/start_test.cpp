// Whole starts of the program against the real engine, off screen, each in a
// fresh data folder: the files a first start makes, what a second start reads
// back, what happens to files that cannot be read, and a missing engine.
#include <gtest/gtest.h>

#include <QLabel>
#include <QProcess>
#include <QTest>
#include <QSignalSpy>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <string>

#include "app/base/engine.hpp"
#include "app/startup.hpp"
#include "app/state/app_state.hpp"
#include "app/tests/widget_testing.hpp"
#include "app/widgets/overlay.hpp"
#include "fixtures.hpp"
#include "testing.hpp"

namespace {

namespace fs = std::filesystem;
using app_testing::FakePlatform;
using app_testing::Folder;
using app_testing::put;
using app_testing::slurp;

// An exitCode of -1 means there is no usable exit status: start() returns it when the wait fails,
// with errors left empty, and when the program crashes, with whatever it had printed.
struct ProgramRun {
  int exitCode = -1;
  std::string errors;
};

// One start of the program, ended by its screenshot hook at once. The
// engine is found where the program looks for it (its lib folder).
ProgramRun start(const fs::path& program, const fs::path& home) {
  QProcess process;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  // The child inherits the test's environment, so a MORV_FFI set there would reach it too. The
  // missing-engine test relies on its absence.
  environment.remove("MORV_FFI");
  environment.insert("MORV_HOME", QString::fromStdString(home.string()));
  // The picture goes beside the data folder, not into it, so it never turns up in the listings
  // that names(home) returns.
  environment.insert("MORV_SCREENSHOT", QString::fromStdString((home.parent_path() / "shot.png").string()));
  environment.insert("MORV_SCREENSHOT_AFTER", "0");
  environment.insert("QT_QPA_PLATFORM", "offscreen");
  process.setProcessEnvironment(environment);
  process.start(QString::fromStdString(program.string()), {});
  // False after 60 seconds or when the program could not be started. A process still running is
  // killed as QProcess goes out of scope, so a hung start fails its test instead of blocking the
  // suite.
  if (!process.waitForFinished(60000)) return {};
  // QProcess gives a meaningful exit code only after a normal exit, so a crash is mapped to -1 and
  // can't pass for 0 or for the 1 of a missing engine.
  return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
          process.readAllStandardError().toStdString()};
}

// The files of the data folder, but the lock a run holds while it runs.
std::vector<std::string> names(const fs::path& folder) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename() != "morv.lock") found.push_back(entry.path().filename().string());
  }
  // A directory iterator promises no order; the tests compare whole listings and index into them,
  // so the order has to be fixed here.
  std::sort(found.begin(), found.end());
  return found;
}

// Members are built in the order they are declared, and each path comes from the one before:
// folder_, then home_, then platform_. The tests use engine_ inside this process, while start()
// runs the program as a process of its own on the same home_.
class StartTest : public testing::Test {
 protected:
  Folder folder_;
  fs::path home_ = folder_.path / "home" / "Morv";
  FakePlatform platform_{home_};
  Engine engine_ = Engine::open({MORV_ENGINE_LIBRARY});
};

TEST_F(StartTest, AFirstStartMakesTheLaserAndASecondReadsEverythingBack) {
  const ProgramRun first = start(MORV_PROGRAM, home_);
  ASSERT_EQ(first.exitCode, 0) << first.errors;
  EXPECT_TRUE(fs::exists(folder_.path / "home" / "shot.png"));
  ASSERT_TRUE(fs::exists(home_ / "lasers.json"));
  EXPECT_FALSE(fs::exists(home_ / "settings.json"));
  // Kept as raw bytes, not only parsed, so that the second start can be shown to leave the file
  // exactly as it was.
  const std::string lasers = slurp(home_ / "lasers.json");
  const Json file = Json::parse(lasers);
  ASSERT_EQ(file["profiles"].size(), 1u);
  const Json& laser = file["profiles"][0];
  EXPECT_EQ(laser["name"], "My laser");
  EXPECT_EQ(laser["id"], file["currentID"]);

  // The first preference change writes settings.json; the bed is the design's.
  {
    // The block ends this state before the second program run opens the same data folder.
    auto state = startup::loadState(platform_, engine_);
    EXPECT_EQ(laser["bedWidth"], state->view()["bed"]["width"]);
    EXPECT_EQ(laser["bedHeight"], state->view()["bed"]["height"]);
    EXPECT_EQ(laser["maxPower"], state->view()["bed"]["maxPower"]);
    // Json compares 400 and 400.0 as equal, so the comparisons above would accept an integer; this
    // one pins the stored type.
    EXPECT_TRUE(laser["bedWidth"].is_number_float());
    // The value passed as nullopt gets no key: the file below holds power and speed but no
    // outline.
    state->setFrame(std::nullopt, 2.0, 1500.0);
    EXPECT_EQ(slurp(home_ / "settings.json"), "{\n  \"frame.power\": 2.0,\n  \"frame.speed\": 1500.0\n}");
  }
  const std::string settings = slurp(home_ / "settings.json");

  const ProgramRun second = start(MORV_PROGRAM, home_);
  ASSERT_EQ(second.exitCode, 0) << second.errors;
  EXPECT_EQ(slurp(home_ / "lasers.json"), lasers);
  EXPECT_EQ(slurp(home_ / "settings.json"), settings);

  auto again = startup::loadState(platform_, engine_);
  EXPECT_EQ(again->currentID(), file["currentID"]);
  EXPECT_EQ(again->profiles(), std::vector<Json>{laser});
  EXPECT_EQ(again->framePower(), 2.0);
  // Only the power is passed, yet the file must still hold the speed of 1500 read back from it.
  again->setFrame(std::nullopt, 2.0, std::nullopt);  // the same values write the same bytes
  EXPECT_EQ(slurp(home_ / "settings.json"), settings);
}

TEST_F(StartTest, FilesThatCannotBeReadAreKeptAsideAndReplaced) {
  fs::create_directories(home_);
  // Two ways to be unreadable: this file is cut off in the middle of its JSON, while settings.json
  // below is valid JSON but an array where an object of keys belongs.
  put(home_ / "lasers.json", "{\"profiles\": [");
  put(home_ / "settings.json", "[\"frame.speed\"]");
  const ProgramRun run = start(MORV_PROGRAM, home_);
  ASSERT_EQ(run.exitCode, 0) << run.errors;
  EXPECT_EQ(Json::parse(slurp(home_ / "lasers.json"))["profiles"][0]["name"], "My laser");
  // settings.json is replaced only by the first change.
  EXPECT_EQ(slurp(home_ / "settings.json"), "[\"frame.speed\"]");
  {
    auto state = startup::loadState(platform_, engine_);
    // Nothing is taken from the array, although it contains the text of this very key: the speed
    // is the default.
    EXPECT_EQ(state->frameSpeed(), 3000);
    state->setFrame(true, std::nullopt, std::nullopt);
  }
  EXPECT_EQ(slurp(home_ / "settings.json"), "{\n  \"frame.outline\": true\n}");

  const auto listing = names(home_);
  // Sorted, a name comes before the longer names that begin with it: lasers.json, its kept copy,
  // settings.json, its kept copy. Hence the indexes 1 and 3 below.
  ASSERT_EQ(listing.size(), 4u) << testing::PrintToString(listing);
  const std::regex asideLasers(R"(lasers\.json\.unreadable-\d{8}-\d{6})");
  const std::regex asideSettings(R"(settings\.json\.unreadable-\d{8}-\d{6})");
  // The loop checks contents only where a name matches and would pass if none did; the two
  // expectations after it make sure that both copies exist.
  for (const auto& name : listing) {
    if (std::regex_match(name, asideLasers)) {
      EXPECT_EQ(slurp(home_ / name), "{\"profiles\": [");
    }
    if (std::regex_match(name, asideSettings)) {
      EXPECT_EQ(slurp(home_ / name), "[\"frame.speed\"]");
    }
  }
  EXPECT_TRUE(std::regex_match(listing[1], asideLasers)) << listing[1];
  EXPECT_TRUE(std::regex_match(listing[3], asideSettings)) << listing[3];
}

// A FIFO would hang the start before any window, and a link to /dev/zero
// would be read until memory runs out: both are left alone and the defaults
// serve.
TEST_F(StartTest, SettingsFilesThatAreNoRegularFilesAreLeftAlone) {
  fs::create_directories(home_);
  ASSERT_EQ(::mkfifo((home_ / "settings.json").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((home_ / "materials.json").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", home_ / "lasers.json");
  const ProgramRun run = start(MORV_PROGRAM, home_);
  // A start that hung on a FIFO would be given up after the wait in start() and show here as -1.
  ASSERT_EQ(run.exitCode, 0) << run.errors;
  EXPECT_TRUE(fs::is_fifo(home_ / "settings.json"));
  EXPECT_TRUE(fs::is_fifo(home_ / "materials.json"));
  EXPECT_TRUE(fs::is_symlink(home_ / "lasers.json"));
  // The exact list also shows that no set-aside copy was made and no other file was added.
  EXPECT_EQ(names(home_), (std::vector<std::string>{"lasers.json", "materials.json", "settings.json"}));
}

// A design the engine refuses used to end every start until the file was
// edited by hand.
TEST_F(StartTest, ARefusedDesignStartsANewOne) {
  // 1e308 still fits a double, so the file parses as JSON and it is the limit on the bed's size
  // that turns it down.
  const std::string hugeBed = R"({"bedWidth": 1e308, "bedHeight": 300, "maxPower": 1000, "layers": [], "shapes": []})";
  const std::string negativeBed = R"({"bedWidth": -1, "bedHeight": 300, "maxPower": 1000, "layers": [], "shapes": []})";
  struct Row {
    const char* name;
    std::function<void(const fs::path&)> make;
    std::string content;  // of a regular file, kept aside; "" when left where it is
    std::string told;     // on standard error
  };
  // The first two rows are regular files with a bed out of range. The others can't be read as a
  // file at all: a folder that isn't empty, and a link naming itself, which never resolves.
  const Row rows[] = {
      {"HugeBed", [&](const fs::path& at) { put(at, hugeBed); }, hugeBed, "The bed must be between 1 and 5,000 mm"},
      {"NegativeBed", [&](const fs::path& at) { put(at, negativeBed); }, negativeBed, "Morv started with a new design."},
      {"Folder", [](const fs::path& at) { fs::create_directories(at / "inside"); }, "",
       "can't be saved until current.morv is moved away"},
      {"LinkLoop", [](const fs::path& at) { fs::create_symlink("current.morv", at); }, "",
       "can't be saved until current.morv is moved away"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row starts from an empty data folder, so the listing holds nothing from the row before.
    // For the link, remove_all deletes the link itself and doesn't follow it.
    fs::remove_all(home_);
    fs::create_directories(home_);
    const fs::path design = home_ / "current.morv";
    row.make(design);
    const ProgramRun run = start(MORV_PROGRAM, home_);
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_NE(run.errors.find(row.told), std::string::npos) << run.errors;
    const auto listing = names(home_);
    if (row.content.empty()) {
      EXPECT_EQ(listing, (std::vector<std::string>{"current.morv", "lasers.json"}));
      continue;
    }
    // The kept design and one more file. A new current.morv would sort ahead of the kept copy and
    // fail the match on listing[0], so this start has not written one.
    ASSERT_EQ(listing.size(), 2u) << testing::PrintToString(listing);
    EXPECT_TRUE(std::regex_match(listing[0], std::regex(R"(current\.morv\.unreadable-\d{8}-\d{6})"))) << listing[0];
    EXPECT_EQ(slurp(home_ / listing[0]), row.content);
    // The next start opens the new design without a word.
    const ProgramRun again = start(MORV_PROGRAM, home_);
    ASSERT_EQ(again.exitCode, 0) << again.errors;
    EXPECT_EQ(again.errors.find("refused"), std::string::npos) << again.errors;
  }
}

TEST_F(StartTest, TheReasonShowsInAnAlertOnceTheWindowIsUpAndOKClosesIt) {
  fs::create_directories(home_);
  put(home_ / "current.morv", R"({"bedWidth": -1, "bedHeight": 300, "maxPower": 1000, "layers": [], "shapes": []})");
  // Loaded in this process, not through start(), because the alert's labels and button have to be
  // reached as widgets.
  auto state = startup::loadState(platform_, engine_);
  app_testing::TestWindow host;
  startup::showStartProblem(host.window, *state);
  // The alert need not be there when showStartProblem returns, so the test waits for its title
  // before reading it.
  ASSERT_TRUE(app_testing::settle([&] { return host.window.findChild<QLabel*>("alertTitle") != nullptr; }));
  EXPECT_EQ(host.window.findChild<QLabel*>("alertTitle")->text(), "Morv started with a new design");
  EXPECT_TRUE(host.window.findChild<QLabel*>("alertMessage")->text().contains("The bed must be between 1 and 5,000 mm"));
  QTest::mouseClick(app_testing::alertButton(host.window, "ok"), Qt::LeftButton);
  EXPECT_TRUE(app_testing::settle([&] { return host.window.findChild<widgets::Overlay*>() == nullptr; }));
}

TEST_F(StartTest, AMissingEngineIsASentenceNotACrash) {
  // The program alone in a folder: nothing beside it, nothing in MORV_FFI.
  fs::create_directories(folder_.path / "bin");
  fs::copy_file(MORV_PROGRAM, folder_.path / "bin" / "morv");
  const ProgramRun run = start(folder_.path / "bin" / "morv", home_);
  // Exactly 1 tells an orderly exit from a crash or a timeout, which start() reports as -1.
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.errors.find("Morv couldn't load its engine library libmorv_ffi.so: libmorv_ffi.so: cannot open "
                            "shared object file: No such file or directory."),
            std::string::npos)
      << run.errors;
  // The start gave up before it made the laser file that a first start otherwise writes.
  EXPECT_FALSE(fs::exists(home_ / "lasers.json"));
}

// Two shapes on a 400 × 300 mm bed, as a design file.
const char* twoShapes = R"({"bedWidth": 400, "bedHeight": 300, "maxPower": 1000,
  "layers": [{"id": "L", "name": "Cut", "colorHex": "#E5383B", "mode": "line", "speed": 300, "power": 100,
              "passes": 1, "visible": true, "output": true}],
  "shapes": [
    {"id": "A", "name": "Square", "layerID": "L", "localSize": [10, 10],
     "placement": {"x": 10, "y": 10, "width": 10, "height": 10},
     "content": {"vector": {"_0": [{"points": [[0, 0], [10, 0], [10, 10], [0, 10]], "closed": true}]}}},
    {"id": "B", "name": "Line", "layerID": "L", "localSize": [20, 5],
     "placement": {"x": 50, "y": 50, "width": 20, "height": 5},
     "content": {"vector": {"_0": [{"points": [[0, 0], [20, 5]], "closed": false}]}}}
  ]})";

TEST_F(StartTest, RunWithTheRealEngineKeepsTheOutlinesOfTheViewItReplaces) {
  fs::create_directories(home_);
  put(home_ / "current.morv", twoShapes);
  auto state = startup::loadState(platform_, engine_);
  ASSERT_EQ(state->view()["shapes"].size(), 2u);
  // Copies, not references: the commands below replace the view these come from.
  const Json linesA = state->view()["shapes"][0]["lines"];
  const Json linesB = state->view()["shapes"][1]["lines"];
  // Without this, two empty outlines would compare equal and the checks below would prove nothing.
  ASSERT_FALSE(linesA.empty());
  EXPECT_EQ(state->view()["bed"]["height"], 300.0);
  EXPECT_EQ(state->profile()["bedHeight"], 300.0);

  QSignalSpy changed(state.get(), &AppState::changed);
  ASSERT_EQ(state->run("selectAll"), "");
  EXPECT_EQ(state->view()["shapes"][0]["lines"], linesA);
  EXPECT_EQ(state->view()["shapes"][1]["lines"], linesB);
  EXPECT_EQ(state->view()["selection"].size(), 2u);

  ASSERT_EQ(state->run("selectIds", Json{{"ids", {"A"}}}), "");
  ASSERT_EQ(state->run("delete"), "");
  ASSERT_EQ(state->view()["shapes"].size(), 1u);
  // With A deleted, B has moved from index 1 to 0 and must have kept its own outline.
  EXPECT_EQ(state->view()["shapes"][0]["lines"], linesB);
  EXPECT_FALSE(state->outline("A"));
  EXPECT_EQ(state->outlineCount(), 1u);
  // One signal for each command that succeeded: selectAll, selectIds and delete. The unknown
  // command below must leave the count at 3.
  EXPECT_EQ(changed.count(), 3);

  const Json before = state->view();
  EXPECT_EQ(state->run("noSuchCommand"), "unknown command noSuchCommand");
  EXPECT_EQ(state->view(), before);
  EXPECT_EQ(changed.count(), 3);

  // The engine saves the deletion on a thread of its own; the folder goes
  // only once the file has arrived.
  const auto saved = [&] {
    // With exceptions off, a missing or half-written file parses to a discarded value, which is no
    // object, so the wait goes on instead of throwing.
    const Json file = Json::parse(slurp(home_ / "current.morv"), nullptr, false);
    return file.is_object() && file["shapes"].size() == 1;
  };
  app_testing::waitInFolder(home_, saved);
  EXPECT_EQ(Json::parse(slurp(home_ / "current.morv"))["shapes"].size(), 1u);
}

}  // namespace
