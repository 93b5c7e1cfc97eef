// The application state over the fake engine: the outline cache and "known",
// refusals, notifications, profiles, presets and frame settings.
#include <gtest/gtest.h>

#include <QObject>
#include <QSignalSpy>
#include <QTest>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <set>
#include <string>

#include "app/base/engine.hpp"
#include "app/state/app_state.hpp"
#include "fixtures.hpp"
#include "testing.hpp"
#include "app/startup.hpp"

namespace {

namespace fs = std::filesystem;
using app_testing::FakeEngineControl;
using app_testing::FakePlatform;
using app_testing::Folder;
using app_testing::requestsSeen;
using app_testing::slurp;

// Builds one shape entry of an engine answer. When no lines are passed, the "lines" member is left
// out altogether rather than set to null, and AppState is then expected to fill it in from its
// outline cache.
Json shape(const std::string& id, const std::string& rev, const Json& lines = Json()) {
  Json entry = Json{{"id", id}, {"rev", rev}};
  if (!lines.is_null()) entry["lines"] = lines;
  return entry;
}

// Wraps shapes in a successful answer with a fixed bed of 400 by 300 and a power of 1000, the
// numbers later tests expect in the profile made from it. The explicit Json(shapes) makes view({})
// carry an empty array. A null result is left out, so state->result() is null afterwards.
Json view(const std::vector<Json>& shapes, const Json& result = Json()) {
  Json value = Json{{"bed", {{"height", 300.0}, {"maxPower", 1000.0}, {"width", 400.0}}}, {"shapes", Json(shapes)}};
  if (!result.is_null()) value["result"] = result;
  return Json{{"ok", value}};
}

// Member order aside, as the engine reads "known".
nlohmann::json sorted(const Json& value) { return nlohmann::json::parse(value.dump()); }

// Member order matters: platform_ takes its path from folder_, so folder_ has to be built first
// and is destroyed after it. The state that load returns is a local of each test, so it ends
// before the engine and platform it was loaded with.
class AppStateTest : public testing::Test {
 protected:
  // The script has to be in place before loadState, because loading already sends "open" to the
  // engine.
  std::unique_ptr<AppState> load(const Json& script) {
    control_.script(script.dump().c_str());
    return startup::loadState(platform_, engine_);
  }
  Folder folder_;
  FakePlatform platform_{folder_.path / "data" / "Morv"};
  Engine engine_ = Engine::open({MORV_FAKE_ENGINE});
  FakeEngineControl control_;
};

// The three outlines differ in their points, and linesA2 also differs from linesA in "closed", so
// a test can tell whether a cached outline was kept, replaced or given to the wrong shape.
const Json linesA = Json::array({Json{{"closed", true}, {"points", {{0.0, 0.0}, {1.0, 0.0}, {1.0, 1.0}}}}});
const Json linesA2 = Json::array({Json{{"closed", false}, {"points", {{5.0, 5.0}, {6.0, 6.0}}}}});
const Json linesB = Json::array({Json{{"closed", false}, {"points", {{2.0, 2.0}, {3.0, 3.0}}}}});

// Follows the cache through three runs: selectAll repeats both revisions without lines,
// setPlacements gives A revision 3 with new lines, and delete no longer lists A. The view should
// hold full lines after each of them.
TEST_F(AppStateTest, RunSendsKnownRevisionsAndPutsCachedLinesBack) {
  const Json script = {
      {"open", view({shape("A", "1", linesA), shape("B", "2", linesB)})},
      {"selectAll", view({shape("A", "1"), shape("B", "2")}, Json{{"count", 2}})},
      {"setPlacements", view({shape("A", "3", linesA2), shape("B", "2")})},
      {"delete", view({shape("B", "2")})},
  };
  auto state = load(script);
  ASSERT_EQ(state->outlineCount(), 2u);
  QSignalSpy changed(state.get(), &AppState::changed);

  // "known" stands between two other members on purpose: the request must drop the caller's value
  // and put the cache's own at the end, not overwrite it in place.
  const Json caller = {{"placements", Json::object()}, {"known", {{"stale", "9"}}}, {"live", true}};
  ASSERT_EQ(state->run("selectAll"), "");
  EXPECT_EQ(state->view()["shapes"][0]["lines"], linesA);
  EXPECT_EQ(state->view()["shapes"][1]["lines"], linesB);
  EXPECT_EQ(state->result(), Json({{"count", 2}}));

  ASSERT_EQ(state->run("setPlacements", caller), "");
  EXPECT_EQ(state->view()["shapes"][0]["lines"], linesA2);
  EXPECT_EQ(state->outline("A")->rev, Json("3"));
  EXPECT_EQ(*state->outline("B")->lines, linesB);
  // The setPlacements answer had no result, so the count of 2 from selectAll must not linger.
  EXPECT_EQ(state->result(), Json());

  ASSERT_EQ(state->run("delete"), "");
  // A shape missing from the newest view leaves the cache too; otherwise its revision would still
  // be sent as known.
  EXPECT_FALSE(state->outline("A"));
  EXPECT_EQ(state->outlineCount(), 1u);
  EXPECT_EQ(state->view()["shapes"][0]["lines"], linesB);
  // The spy was made after load, so it counts one signal for each of the three runs and none for
  // "open".
  EXPECT_EQ(changed.count(), 3);

  const auto seen = requestsSeen(control_);
  ASSERT_EQ(seen.size(), 4u);
  // "open" sends nothing known; every run sends what the cache holds, last.
  EXPECT_EQ(seen[0].dump(), R"({"cmd":"open","path":")" + (platform_.dataFolder() / "current.morv").string() + R"("})");
  EXPECT_EQ(sorted(seen[1]["known"]), sorted({{"A", "1"}, {"B", "2"}}));
  // The first 46 characters end exactly after "live":, which proves that "live" directly follows
  // "placements" and that "known" was moved behind both.
  EXPECT_EQ(seen[2].dump().substr(0, 46), R"({"cmd":"setPlacements","placements":{},"live":)");
  EXPECT_EQ(sorted(seen[2]["known"]), sorted({{"A", "1"}, {"B", "2"}}));  // the caller's own "known" is replaced
  // "known" is gathered before the answer arrives, so this request still names A, at revision 3
  // from the run before, although its answer removes A.
  EXPECT_EQ(sorted(seen[3]["known"]), sorted({{"A", "3"}, {"B", "2"}}));
}

// Covers two failures of run: an error from the engine comes back as the returned sentence, while
// an "ok" that has a bed but no shapes throws. Neither may touch the view or emit changed.
TEST_F(AppStateTest, ARefusalLeavesTheViewAloneAndNotifiesNobody) {
  auto state = load({{"open", view({shape("A", "1", linesA)})},
                     {"combine", {{"error", "Those shapes don't overlap."}}},
                     {"broken", {{"ok", {{"bed", Json::object()}}}}}});
  const Json before = state->view();
  QSignalSpy changed(state.get(), &AppState::changed);
  EXPECT_EQ(state->run("combine"), "Those shapes don't overlap.");
  EXPECT_EQ(state->view(), before);
  EXPECT_EQ(state->outlineCount(), 1u);
  // An answer that is no view is not the engine's sentence: it is thrown on.
  EXPECT_THROW(state->run("broken"), std::runtime_error);
  EXPECT_EQ(state->view(), before);
  EXPECT_EQ(changed.count(), 0);
}

// Nothing is scripted, so the profile comes from the bed in the fake's own answer to "open".
TEST_F(AppStateTest, LoadMakesTheFolderAndAFirstProfileFromTheBed) {
  auto state = load({});
  EXPECT_TRUE(fs::is_directory(platform_.dataFolder()));
  EXPECT_FALSE(state->startProblem());
  ASSERT_EQ(state->profiles().size(), 1u);
  const Json& first = state->profile();
  EXPECT_EQ(first["id"], state->currentID());
  // Compared as exact text, so it pins the member order, the two-space indent and the number
  // types: the bed values are written as doubles (400.0), the rotary defaults as integers (100).
  const std::string expected = R"({
  "profiles": [
    {
      "id": ")" + state->currentID() + R"(",
      "name": "My laser",
      "bedWidth": 400.0,
      "bedHeight": 300.0,
      "maxPower": 1000.0,
      "scanOffsets": {
        "rows": []
      },
      "rotary": {
        "enabled": false,
        "kind": "roller",
        "axis": "y",
        "mmPerRotation": 100,
        "rollerDiameter": 20,
        "objectDiameter": 80
      }
    }
  ],
  "currentID": ")" + state->currentID() + R"("
})";
  EXPECT_EQ(slurp(platform_.dataFolder() / "lasers.json"), expected);
  // Settings and materials are written when something is first saved, not at start; a new profile
  // is saved at once so that its id stays the same on the next start.
  EXPECT_FALSE(fs::exists(platform_.dataFolder() / "settings.json"));
  EXPECT_FALSE(fs::exists(platform_.dataFolder() / "materials.json"));
  EXPECT_EQ(state->tab(), AppTab::design);
}

// A refused design must not stop every start: a regular file is kept aside
// and opened anew (now missing); anything else is left, and the new design
// has no file.
TEST_F(AppStateTest, ARefusedDesignStartsANewOneAndSaysWhy) {
  const fs::path dir = platform_.dataFolder();
  const fs::path design = dir / "current.morv";
  // One way the design path can be occupied: make puts it there, title is the expected heading of
  // the start problem, and keptAside says whether the file is renamed or left where it is.
  struct Row {
    const char* name;
    std::function<void()> make;
    const char* title;
    bool keptAside;
  };
  // The link in the last row points at its own name, so resolving it fails. It stands for a path
  // that exists but is neither a regular file nor a folder.
  const Row rows[] = {
      {"RegularFile", [&] { app_testing::put(design, R"({"bedWidth": -1})"); }, "Morv started with a new design", true},
      {"Folder", [&] { fs::create_directories(design); }, "The design can't be saved", false},
      {"LinkLoop", [&] { fs::create_symlink("current.morv", design); }, "The design can't be saved", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row starts from an empty data folder; a kept file or lasers.json from the row before
    // would upset the count of names below.
    fs::remove_all(dir);
    fs::create_directories(dir);
    row.make();
    // An array scripts successive answers to the same command: the first "open" is refused, the
    // second succeeds with an empty design.
    control_.script(Json{{"open", Json::array({{{"error", "The bed must be between 1 and 5,000 mm on each side."}},
                                               view({})})}}
                        .dump()
                        .c_str());
    auto state = startup::loadState(platform_, engine_);
    ASSERT_TRUE(state->startProblem());
    EXPECT_EQ(state->startProblem()->title, row.title);
    const std::string& message = state->startProblem()->message;
    EXPECT_TRUE(message.starts_with("The design in " + design.string() +
                                    " was refused: The bed must be between 1 and 5,000 mm on each side. "))
        << message;
    const std::vector<Json> opens = requestsSeen(control_, "open");
    ASSERT_EQ(opens.size(), 2u);
    std::set<std::string> names;
    // Listing the folder gives the names of its entries without following them, so the looping
    // link is counted like the others.
    for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
    if (row.keptAside) {
      ASSERT_EQ(names.size(), 2u);  // lasers.json and the kept file
      // The set is sorted and "current.morv..." comes before "lasers.json", so the first name is
      // the kept file.
      const std::string kept = *names.begin();
      EXPECT_TRUE(kept.starts_with("current.morv.unreadable-")) << kept;
      EXPECT_EQ(slurp(dir / kept), R"({"bedWidth": -1})");
      EXPECT_NE(message.find("The file was kept as " + kept + " beside it"), std::string::npos) << message;
      // The second "open" names the same path again. The refused file has been moved away by then,
      // so the new design can be saved there.
      EXPECT_EQ(opens[1]["path"], design.string());
    } else {
      // The two names are the untouched current.morv and lasers.json, which is still written
      // although the design has no file.
      EXPECT_TRUE(names.contains("current.morv") && names.size() == 2u);
      EXPECT_NE(message.find("can't be saved until current.morv is moved away"), std::string::npos) << message;
      EXPECT_FALSE(opens[1].contains("path")) << "a new design with no file, so nothing is saved over it";
    }
    // The refused answer carried no bed, so the first profile must come from the second one.
    EXPECT_EQ(state->profile()["bedWidth"], 400.0);
  }
}

// A single object instead of an array lets the refusal stand for a new design as well. With
// nothing left to fall back on, loading throws EngineError with the engine's sentence unchanged.
TEST_F(AppStateTest, NotEvenANewDesignEndsTheLoad) {
  try {
    load({{"open", {{"error", "Couldn't open the design"}}}});
    FAIL();
  } catch (const EngineError& refused) {
    EXPECT_EQ(refused.error, "Couldn't open the design");
  }
}

// A long command off the UI thread: meanwhile edits are refused rather than
// queued behind it in the engine, a profile chosen sends its bed once the
// design is free, and the answer lands as run's does (cached lines put back).
TEST_F(AppStateTest, ABackgroundRunHoldsEditsBackAndLandsItsView) {
  // A comes back without lines at its cached revision and B is new with lines, so landing this
  // answer needs both the cache and the fresh data.
  Json imported = view({shape("A", "1"), shape("B", "5", linesB)}, Json{{"notice", "Imported."}});
  // "hold" makes the fake keep the answer back until control_.release(), which gives the test a
  // stretch in which the work is certainly under way.
  imported["hold"] = true;
  auto state = load({{"open", view({shape("A", "1", linesA)})},
                     {"importDrawing", imported},
                     {"importBroken", {{"ok", {{"bed", Json::object()}}}}},
                     {"delete", view({shape("A", "1")})},
                     {"setBed", view({shape("A", "1"), shape("B", "5")})}});
  Json other = AppState::newProfile(600, 400, 255);
  const std::string otherId = other["id"];
  state->addProfile(other);
  // Optional, because success is an empty sentence: no value means the callback has not run, ""
  // means it ran and the command succeeded.
  std::optional<std::string> sentence;
  Json result;  // as the answer left it, before the waiting bed is sent
  QObject context;
  state->runInBackground(&context, "importDrawing", Json{{"kind", "svg"}}, [&](std::string said) {
    sentence = said;
    result = state->result();
    // The callback runs before the waiting bed is sent. The setBed answer replaces the result, so
    // a later callback would find the notice gone.
    EXPECT_TRUE(requestsSeen(control_, "setBed").empty());
  });
  EXPECT_TRUE(state->working());
  // Waits until the request has reached the fake; the checks on what was not sent would prove
  // little before that.
  ASSERT_TRUE(QTest::qWaitFor([&] { return requestsSeen(control_, "importDrawing").size() == 1; }, 5000));
  EXPECT_EQ(sorted(requestsSeen(control_, "importDrawing")[0]["known"]), sorted({{"A", "1"}}));

  EXPECT_EQ(state->run("delete"), AppState::workingRefusal);
  // Choosing a profile is not refused as delete is: the id changes at once and just the setBed
  // request waits for the design to be free.
  EXPECT_EQ(state->useProfile(otherId), "");
  EXPECT_EQ(state->currentID(), otherId);
  EXPECT_TRUE(requestsSeen(control_, "delete").empty());
  EXPECT_TRUE(requestsSeen(control_, "setBed").empty());
  std::optional<std::string> second;
  // A second background command is refused through its callback, not by a return value, so the
  // test has to let the event loop run before reading the sentence.
  state->runInBackground(&context, "importDrawing", Json::object(), [&](std::string said) { second = said; });
  ASSERT_TRUE(QTest::qWaitFor([&] { return second.has_value(); }, 5000));
  EXPECT_EQ(*second, AppState::workingRefusal);
  EXPECT_FALSE(sentence);

  control_.release();
  ASSERT_TRUE(QTest::qWaitFor([&] { return sentence.has_value(); }, 5000));
  EXPECT_EQ(*sentence, "");
  EXPECT_FALSE(state->working());
  EXPECT_EQ(state->view()["shapes"][0]["lines"], linesA);
  EXPECT_EQ(state->view()["shapes"][1]["lines"], linesB);
  EXPECT_EQ(result, Json({{"notice", "Imported."}}));
  const auto beds = requestsSeen(control_, "setBed");
  // The one setBed carries the width of 600 from the profile chosen during the import, sent
  // without another call from the test.
  ASSERT_EQ(beds.size(), 1U);
  EXPECT_EQ(beds[0]["width"], 600.0);
  // Still one import: the refused second call did not reach the engine.
  EXPECT_EQ(requestsSeen(control_, "importDrawing").size(), 1U);

  // An answer that is no view gives its failure as the sentence.
  sentence.reset();
  // run throws for the same kind of answer; here the caller has already returned, so the failure
  // can just be handed to the callback.
  state->runInBackground(&context, "importBroken", Json::object(), [&](std::string said) { sentence = said; });
  ASSERT_TRUE(QTest::qWaitFor([&] { return sentence.has_value(); }, 5000));
  EXPECT_EQ(*sentence, "The engine answered a command with no view of the design.");
  EXPECT_FALSE(state->working());
  // Edits are accepted again, so the failed command also ended its working state. Without that,
  // each later edit would be refused.
  EXPECT_EQ(state->run("delete"), "");
}

// Direct engine calls wait for the work under way: they run when it ends, in
// order, not at all once their owner is gone, and behind work a step starts.
TEST_F(AppStateTest, StepsWaitForTheWorkUnderWay) {
  auto state = load({{"open", view({})}});
  std::vector<std::string> ran;
  QObject context;
  // With no work under way the step runs inside the whenIdle call itself, before it returns.
  state->whenIdle(&context, [&] { ran.push_back("at once"); });
  EXPECT_EQ(ran, std::vector<std::string>{"at once"});

  ran.clear();
  state->beginWork();
  auto gone = std::make_unique<QObject>();
  // This step starts new work while the waiting steps are being run, which must stop the run there
  // and leave "last" in the queue.
  state->whenIdle(&context, [&] {
    ran.push_back("first");
    state->beginWork();
  });
  state->whenIdle(gone.get(), [&] { ran.push_back("gone"); });
  state->whenIdle(&context, [&] { ran.push_back("last"); });
  // The owner is destroyed while its step is still waiting, so the step must be dropped when the
  // work ends.
  gone.reset();
  EXPECT_TRUE(ran.empty());
  // Ends the outer work: "first" runs and begins work of its own, so "last" needs the second
  // endWork. Each beginWork has to be matched by one endWork.
  state->endWork();
  EXPECT_EQ(ran, std::vector<std::string>{"first"});
  state->endWork();
  EXPECT_EQ(ran, (std::vector<std::string>{"first", "last"}));
}

TEST_F(AppStateTest, ProfilesAreUsedAddedUpdatedAndRemoved) {
  auto state = load({{"setBed", view({})}});
  const std::string first = state->currentID();
  QSignalSpy changed(state.get(), &AppState::changed);

  Json second = AppState::newProfile(600, 400, 255);
  second["name"] = "Big laser";
  second["bridgeName"] = "Workshop";
  // A member that AppState has no setter for, used below to show that saving keeps what it does
  // not know.
  second["custom"] = {{"kept", true}};
  const std::string secondId = second["id"];
  state->addProfile(second);
  EXPECT_EQ(changed.count(), 1);
  // The returned pointer refers to the entry inside profiles(), not to a copy. An unmatched bridge
  // name gives nullptr.
  EXPECT_EQ(state->profileForBridge("Workshop"), &state->profiles()[1]);
  EXPECT_EQ(state->profileForBridge("Garage"), nullptr);

  // An unknown id changes nothing, sends nothing, saves nothing.
  const std::string saved = slurp(platform_.dataFolder() / "lasers.json");
  EXPECT_EQ(state->useProfile("NO-SUCH-ID"), "");
  EXPECT_EQ(slurp(platform_.dataFolder() / "lasers.json"), saved);
  EXPECT_EQ(state->currentID(), first);

  EXPECT_EQ(state->useProfile(secondId), "");
  EXPECT_EQ(state->profile()["name"], "Big laser");
  // The bed of the chosen profile goes out as doubles, in this member order, with "known" last; it
  // is empty because the design holds no shapes.
  EXPECT_EQ(requestsSeen(control_).back().dump(),
            R"({"cmd":"setBed","width":600.0,"height":400.0,"maxPower":255.0,"known":{}})");
  EXPECT_EQ(changed.count(), 2);  // the view taken notifies, nothing else

  // The edit is applied to the current profile, by now the second one, and is written to
  // lasers.json before the call returns.
  state->updateProfile([](Json& profile) { profile["moduleWatts"] = 10; });
  const Json file = Json::parse(slurp(platform_.dataFolder() / "lasers.json"));
  EXPECT_EQ(file["currentID"], secondId);
  EXPECT_EQ(file["profiles"][1]["moduleWatts"], 10);
  EXPECT_EQ(file["profiles"][1]["custom"], Json({{"kept", true}}));  // members of others survive

  // Removing the current profile makes the first remaining one current and sends its bed.
  state->removeProfile(secondId);
  EXPECT_EQ(state->currentID(), first);
  EXPECT_EQ(requestsSeen(control_).back()["width"], 400.0);
  // The last profile stays.
  state->removeProfile(first);
  EXPECT_EQ(state->profiles().size(), 1u);
  EXPECT_EQ(Json::parse(slurp(platform_.dataFolder() / "lasers.json"))["profiles"].size(), 1u);
}

TEST_F(AppStateTest, ProfilesFileReadings) {
  const fs::path dir = platform_.dataFolder();
  fs::create_directories(dir);
  struct Row {
    const char* name;
    const char* file;
    std::size_t profiles;  // read from the file; 0 makes a first one
    const char* current;   // the current id after load; "" for the made one
    bool keptAside;
  };
  // Files that can't be read as an object with a list of profile objects are kept aside and
  // replaced. An empty list is readable, so it gets a first profile without a kept copy. A
  // "currentID" that matches nothing stays as read, and profile() falls back to the first entry.
  const Row rows[] = {
      {"CurrentNamesNoProfile", R"({"profiles": [{"id": "P1"}, {"id": "P2"}], "currentID": "GONE"})", 2, "GONE", false},
      {"CurrentMissing", R"({"profiles": [{"id": "P1"}]})", 1, "", false},
      {"NotJson", "{\"profiles\": [", 0, "", true},
      {"NotAnObject", R"([1, 2])", 0, "", true},
      {"ProfileNotAnObject", R"({"profiles": [3], "currentID": "P1"})", 0, "", true},
      {"EmptyList", R"({"profiles": [], "currentID": ""})", 0, "", false},
  };
  for (const Row& row : rows) {
    // Clears files kept aside by earlier rows as well, since the check below relies on the number
    // of names.
    for (const auto& entry : fs::directory_iterator(dir)) fs::remove_all(entry.path());
    app_testing::put(dir / "lasers.json", row.file);
    auto state = load({});
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
    // "lasers.json" is a prefix of the kept name and so sorts before it, which makes the last name
    // in the set the kept file.
    const bool aside = names.size() == 2 && names.rbegin()->starts_with("lasers.json.unreadable-");
    EXPECT_EQ(aside, row.keptAside) << row.name;
    if (aside) {
      EXPECT_EQ(slurp(dir / *names.rbegin()), row.file) << row.name;
    }
    if (row.profiles > 0) {
      EXPECT_EQ(state->profiles().size(), row.profiles) << row.name;
      EXPECT_EQ(state->currentID(), row.current) << row.name;
      EXPECT_EQ(state->profile()["id"], "P1") << row.name;  // the first when the id names none
      EXPECT_EQ(slurp(dir / "lasers.json"), row.file) << row.name;  // not rewritten at start
    } else {
      EXPECT_EQ(state->profiles().size(), 1u) << row.name;
      EXPECT_EQ(state->profile()["name"], "My laser") << row.name;
      EXPECT_EQ(Json::parse(slurp(dir / "lasers.json"))["currentID"], state->currentID()) << row.name;
    }
  }
}

TEST_F(AppStateTest, PresetsAreAppendedAndSaved) {
  const fs::path dir = platform_.dataFolder();
  fs::create_directories(dir);
  // Unreadable presets must not stop the start: the list is empty, and the old text has to survive
  // in a file beside it once a new preset is saved.
  app_testing::put(dir / "materials.json", "garbage");
  auto state = load({});
  EXPECT_TRUE(state->presets().empty());
  QSignalSpy changed(state.get(), &AppState::changed);
  const Json preset = {{"id", AppState::newId()}, {"material", "Birch 3 mm"}, {"settings", {{"speed", 1500.0}}}};
  EXPECT_EQ(state->saveMaterial(preset), "");
  EXPECT_EQ(changed.count(), 1);
  EXPECT_EQ(slurp(dir / "materials.json"), (Json{{"presets", {preset}}}.dump(2)));
  bool keptAside = false;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().filename().string().starts_with("materials.json.unreadable-")) {
      keptAside = slurp(entry.path()) == "garbage";
    }
  }
  EXPECT_TRUE(keptAside);

  // A write that fails keeps the preset in memory, says why, and notifies nobody.
  fs::remove(dir / "materials.json");
  // A folder at the file's path makes the write fail whatever permissions the test runs with.
  fs::create_directory(dir / "materials.json");
  const std::string problem = state->saveMaterial(preset);
  EXPECT_TRUE(problem.starts_with("Couldn't save " + (dir / "materials.json").string() + ": ")) << problem;
  // The same preset, with the same id, was saved twice and counts twice: presets are appended
  // without looking for duplicates.
  EXPECT_EQ(state->presets().size(), 2u);
  EXPECT_EQ(changed.count(), 1);
}

TEST_F(AppStateTest, FrameSettingsDefaultStoreInOrderAndNotifyOnce) {
  auto state = load({});
  EXPECT_EQ(state->frameSpeed(), 3000);
  EXPECT_EQ(state->framePower(), 0);
  EXPECT_FALSE(state->frameOutline());
  QSignalSpy changed(state.get(), &AppState::changed);
  // The arguments are outline, power and speed, and nullopt leaves a setting alone. Just the speed
  // is given here, so the defaults of the other two are not written to the file.
  state->setFrame(std::nullopt, std::nullopt, 1500.0);
  EXPECT_EQ(changed.count(), 1);
  EXPECT_EQ(slurp(platform_.dataFolder() / "settings.json"), "{\n  \"frame.speed\": 1500.0\n}");
  // The file lists speed, power, outline, the reverse of the argument order. Three values changed
  // in one call still give one signal.
  state->setFrame(true, 2.0, 6000.0);
  EXPECT_EQ(changed.count(), 2);
  EXPECT_EQ(slurp(platform_.dataFolder() / "settings.json"),
            "{\n  \"frame.speed\": 6000.0,\n  \"frame.power\": 2.0,\n  \"frame.outline\": true\n}");
  // A call that changes nothing still notifies, and the stored values stay.
  state->setFrame(std::nullopt, std::nullopt, std::nullopt);
  EXPECT_EQ(changed.count(), 3);
  EXPECT_EQ(state->frameSpeed(), 6000);
  EXPECT_TRUE(state->frameOutline());
}

TEST(NewIdTest, IdsAreVersionFourUuidsInUpperCase) {
  const std::regex form("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
  std::set<std::string> seen;
  std::set<char> variants;
  // The sample is large enough that missing one of the four variant digits by chance is
  // practically impossible, so the check on variants below does not fail at random.
  for (int i = 0; i < 2000; ++i) {
    const std::string id = AppState::newId();
    ASSERT_TRUE(std::regex_match(id, form)) << id;
    seen.insert(id);
    // In the 8-4-4-4-12 layout, index 19 is the first character of the fourth group, where a UUID
    // carries its variant: 8, 9, A or B.
    variants.insert(id[19]);
  }
  EXPECT_EQ(seen.size(), 2000u);
  EXPECT_EQ(variants, (std::set<char>{'8', '9', 'A', 'B'}));
}

TEST_F(AppStateTest, TabAndPendingJobNotify) {
  auto state = load({});
  QSignalSpy changed(state.get(), &AppState::changed);
  state->setTab(AppTab::laser);
  state->setPendingJob(PendingJob{"Design", {"G0 X0"}, Json(), Json::array(), false, false});
  EXPECT_EQ(state->tab(), AppTab::laser);
  EXPECT_EQ(state->pendingJob()->lines, (std::vector<std::string>{"G0 X0"}));
  // One signal for the tab and one for the job.
  EXPECT_EQ(changed.count(), 2);
}

}  // namespace
