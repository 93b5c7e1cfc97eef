// The design file as the engine saves it by itself: a save that fails is told
// in the view until one succeeds, and two engines saving one file never mix
// or lose their writes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "core/base/json.hpp"
#include "core/design/design_json.hpp"
#include "core/session/session.hpp"
#include "core/session/store.hpp"
#include "design_testing.hpp"
#include "interface/lib.hpp"
#include "temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using json::Value;

Value ask(morv_ffi::Engine& engine, const Value& request) {
  return Value::parse(morv_ffi::answer(engine, request.dump()));
}

Value set_bed(double width) { return {{"cmd", "setBed"}, {"width", width}, {"height", 400}}; }

// One way the design file can't be written, and how it is mended. `spoil`
// and `mend` run in the engine's own process.
struct Failure {
  const char* name;
  const char* reason;
  bool refused_to_root;  // root writes anyway
  std::function<fs::path(const fs::path& folder)> place;  // the design file, in the test's process
  std::function<void(const fs::path& folder)> spoil;
  std::function<void(const fs::path& folder)> mend;
};

void nothing(const fs::path&) {}

rlim_t file_size_limit = RLIM_INFINITY;

const Failure failures[] = {
    {"MissingFolder", "No such file or directory (os error 2)", false,
     [](const fs::path& folder) { return folder / "gone" / "current.morv"; }, nothing,
     [](const fs::path& folder) { fs::create_directory(folder / "gone"); }},
    {"ReadOnlyFolder", "Permission denied (os error 13)", true,
     [](const fs::path& folder) {
       fs::create_directory(folder / "locked");
       ::chmod((folder / "locked").c_str(), 0555);
       return folder / "locked" / "current.morv";
     },
     nothing, [](const fs::path& folder) { ::chmod((folder / "locked").c_str(), 0755); }},
    // A full disk as the system tells it to a writer: the write is refused part way.
    {"FullDisk", "File too large (os error 27)", false,
     [](const fs::path& folder) { return folder / "current.morv"; },
     [](const fs::path&) {
       ::signal(SIGXFSZ, SIG_IGN);
       rlimit limit{};
       ::getrlimit(RLIMIT_FSIZE, &limit);
       file_size_limit = limit.rlim_cur;
       limit.rlim_cur = 100;
       ::setrlimit(RLIMIT_FSIZE, &limit);
     },
     [](const fs::path&) {
       rlimit limit{};
       ::getrlimit(RLIMIT_FSIZE, &limit);
       limit.rlim_cur = file_size_limit;
       ::setrlimit(RLIMIT_FSIZE, &limit);
     }},
};

class SaveProblemTest : public TempFolderTest, public testing::WithParamInterface<Failure> {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    if (GetParam().refused_to_root && ::geteuid() == 0) {
      GTEST_SKIP() << "run as root, which writes into a read-only folder anyway";
    }
  }
  void TearDown() override {
    // A folder left read-only must not keep the test's folder from going.
    for (const auto& entry : fs::recursive_directory_iterator(folder_)) {
      if (entry.is_directory()) ::chmod(entry.path().c_str(), 0755);
    }
    TempFolderTest::TearDown();
  }
};

TEST_P(SaveProblemTest, IsToldInTheViewUntilASaveSucceeds) {
  const Failure& failure = GetParam();
  const fs::path path = failure.place(folder_);
  child_testing::Child child([&] {
    failure.spoil(folder_);
    morv_ffi::Engine engine;
    Value told = Value::object();
    told["open"] = ask(engine, {{"cmd", "open"}, {"path", path.string()}})["ok"]["saveProblem"];
    told["addLayer"] = ask(engine, {{"cmd", "addLayer"}}).contains("ok");
    told["setBed"] = ask(engine, set_bed(500)).contains("ok");
    engine.saver.wait_idle();
    told["failed"] = ask(engine, {{"cmd", "view"}})["ok"]["saveProblem"];
    // The engine tries again with the next change, which now goes through.
    failure.mend(folder_);
    told["again"] = ask(engine, set_bed(600)).contains("ok");
    engine.saver.wait_idle();
    told["mended"] = ask(engine, {{"cmd", "view"}})["ok"]["saveProblem"];
    return told.dump();
  });
  ASSERT_TRUE(child.started());
  const Value told = Value::parse(child.finish());

  EXPECT_TRUE(told["open"].is_null()) << told.dump();
  EXPECT_EQ(told["addLayer"], true);
  EXPECT_EQ(told["setBed"], true);
  EXPECT_EQ(told["failed"], "Morv couldn't save the design to " + path.string() + ": " + failure.reason +
                                ". Changes since then aren't saved.");
  EXPECT_EQ(told["again"], true);
  EXPECT_TRUE(told["mended"].is_null()) << told.dump();

  // The mended save is the whole design, and no temporary file stays behind.
  const auto saved = design::from_json(text(path));
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->bed_width, 600);
  EXPECT_EQ(saved->layers.size(), 5u);
  std::vector<std::string> beside;
  for (const auto& entry : fs::directory_iterator(path.parent_path())) beside.push_back(entry.path().filename());
  EXPECT_EQ(beside, std::vector<std::string>{"current.morv"});
}

// Waits, asking only for the view, until `told` holds of it; the last view.
Value view_until(morv_ffi::Engine& engine, const std::function<bool(const Value& view)>& told) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  Value view = ask(engine, {{"cmd", "view"}})["ok"];
  while (!told(view) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    view = ask(engine, {{"cmd", "view"}})["ok"];
  }
  return view;
}

TEST_P(SaveProblemTest, IsTriedAgainAndGoesThroughWithNoFurtherCommand) {
  const Failure& failure = GetParam();
  const fs::path path = failure.place(folder_);
  child_testing::Child child([&] {
    failure.spoil(folder_);
    morv_ffi::Engine engine(store::write_atomic, std::chrono::milliseconds(50));
    Value told = Value::object();
    ask(engine, {{"cmd", "open"}, {"path", path.string()}});
    told["setBed"] = ask(engine, set_bed(500)).contains("ok");
    const Value failed = view_until(engine, [](const Value& view) { return view["saveProblem"].is_string(); });
    told["failed"] = failed["saveProblem"];
    told["savingWhileFailed"] = failed["saving"];
    // Nothing but views from here on: the retry writes the design.
    failure.mend(folder_);
    const Value mended = view_until(engine, [](const Value& view) { return view["saveProblem"].is_null(); });
    told["mended"] = mended["saveProblem"];
    told["savingWhenMended"] = mended["saving"];
    return told.dump();
  });
  ASSERT_TRUE(child.started());
  const Value told = Value::parse(child.finish());
  EXPECT_EQ(told["setBed"], true);
  EXPECT_EQ(told["failed"], "Morv couldn't save the design to " + path.string() + ": " + failure.reason +
                                ". Changes since then aren't saved.");
  EXPECT_EQ(told["savingWhileFailed"], true);
  EXPECT_TRUE(told["mended"].is_null()) << told.dump();
  EXPECT_EQ(told["savingWhenMended"], false);
  const auto saved = design::from_json(text(path));
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->bed_width, 500);
  std::vector<std::string> beside;
  for (const auto& entry : fs::directory_iterator(path.parent_path())) beside.push_back(entry.path().filename());
  EXPECT_EQ(beside, std::vector<std::string>{"current.morv"});
}

INSTANTIATE_TEST_SUITE_P(Failures, SaveProblemTest, testing::ValuesIn(failures),
                         [](const testing::TestParamInfo<Failure>& row) { return row.param.name; });

using AutosaveTest = TempFolderTest;

// Two engines open on one design file (two windows opened by mistake): every
// save of each succeeds, and the file holds one of their designs whole.
TEST_F(AutosaveTest, TwoProcessesSavingOneFileLeaveOneOfTheirDesigns) {
  const fs::path path = folder_ / "current.morv";
  const auto saving = [&](double base) {
    return [&path, base] {
      morv_ffi::Engine engine;
      ask(engine, {{"cmd", "open"}, {"path", path.string()}});
      int failed = 0;
      for (int i = 0; i < 200; ++i) {
        ask(engine, set_bed(base + i));
        engine.saver.wait_idle();
        if (!ask(engine, {{"cmd", "view"}})["ok"]["saveProblem"].is_null()) ++failed;
      }
      Value told = Value::object();
      told["failed"] = failed;
      told["design"] = design::to_json(engine.session->design);
      return told.dump();
    };
  };
  child_testing::Child first(saving(100));
  child_testing::Child second(saving(1000));
  ASSERT_TRUE(first.started() && second.started());
  const Value one = Value::parse(first.finish());
  const Value other = Value::parse(second.finish());
  EXPECT_EQ(one["failed"], 0);
  EXPECT_EQ(other["failed"], 0);

  const std::string saved = text(path);
  ASSERT_TRUE(design::from_json(saved));
  EXPECT_TRUE(saved == one["design"].get<std::string>() || saved == other["design"].get<std::string>());
  EXPECT_EQ(names(), std::vector<std::string>{"current.morv"});
}

// The save's text is made on the saver's thread from a copy of the design
// taken at the change: the file holds exactly what the design writes, and a
// later edit of the session does not reach it.
TEST_F(AutosaveTest, TheSavedCopyIsTheDesignAtItsChangeByteForByte) {
  store::Saver saver;
  session::Session s = session::open(folder_ / "current.morv", &saver);
  design::Design design = design_testing::bed_design();
  const std::string layer = design.layers[0].id;
  design.shapes.push_back(design_testing::drawing(
      {{{{0, 0}, {10.25, 3}}, false, "#ff0000"}, {{{1, 1}, {2, 5}, {3, 1}}, true, std::nullopt}}, layer));
  design.shapes.push_back(design_testing::text("{serial} Ünïcode \"quoted\"", {{{{0, 0}, {4, 4}}, true, {}}}, 5, 6, layer));
  design.shapes.push_back(design_testing::picture({20, 30, 40, 20, 15}, {40, 20}, design.layers[3].id));
  design.shapes.edit(0).group_id = "G";
  design.shapes.edit(1).group_id = "G";
  session::change(s, [&](design::Design& d) { d = design; });
  const std::string expected = design::to_json(s.design);
  // An edit made without a save must not show in the one already handed over.
  s.design.bed_width = 123;
  saver.wait_idle();
  EXPECT_EQ(text(folder_ / "current.morv"), expected);
}

// kill -9 right after an edit leaves the design before or after it, whole;
// once the saver is idle, the edit.
TEST_F(AutosaveTest, AKillRightAfterAnEditLeavesAWholeDesign) {
  const fs::path path = folder_ / "current.morv";
  design::Design before = session::default_design();
  before.bed_width = 300;
  ASSERT_FALSE(store::write_atomic(path, design::to_json(before)));
  for (const bool idle : {false, true}) {
    child_testing::Child child([&] {
      morv_ffi::Engine engine;
      ask(engine, {{"cmd", "open"}, {"path", path.string()}});
      ask(engine, set_bed(idle ? 700 : 500));
      if (idle) engine.saver.wait_idle();
      return std::string("edited");
    }, true);
    ASSERT_TRUE(child.started());
    // The child's text comes once the edit was answered; it is killed at once.
    (void)child.read(1);
    child.kill_now();
    const auto saved = design::from_json(text(path));
    ASSERT_TRUE(saved) << "idle " << idle;
    if (idle) {
      EXPECT_EQ(saved->bed_width, 700);
    } else {
      EXPECT_TRUE(saved->bed_width == 300 || saved->bed_width == 500) << saved->bed_width;
    }
  }
}

}  // namespace

namespace {

// A save that takes long and then fails: the view says a save is under way
// until the failure, which then shows with no edit after it.
TEST_F(AutosaveTest, ASlowFailingSaveIsToldWithNoFurtherCommand) {
  std::atomic<bool> release{false};
  std::atomic<int> tries{0};
  morv_ffi::Engine engine(
      [&](const fs::path&, std::string_view) -> std::optional<store::IoError> {
        ++tries;
        release.wait(false);
        return store::IoError{store::os_error_text(ENOSPC), ENOSPC};
      },
      std::chrono::hours(1));
  const fs::path path = folder_ / "current.morv";
  ask(engine, {{"cmd", "open"}, {"path", path.string()}});
  const Value edited = ask(engine, set_bed(500))["ok"];
  EXPECT_EQ(edited["saving"], true);
  EXPECT_TRUE(edited["saveProblem"].is_null());
  // The save's state alone answers the same two fields, and nothing else.
  EXPECT_EQ(ask(engine, {{"cmd", "saveState"}}), (Value{{"ok", {{"saveProblem", nullptr}, {"saving", true}}}}));
  release = true;
  release.notify_all();
  const Value told = view_until(engine, [](const Value& view) { return view["saveProblem"].is_string(); });
  EXPECT_EQ(told["saveProblem"], "Morv couldn't save the design to " + path.string() +
                                     ": No space left on device (os error 28). Changes since then aren't saved.");
  EXPECT_EQ(told["saving"], true);  // to be tried again
  EXPECT_EQ(ask(engine, {{"cmd", "saveState"}}),
            (Value{{"ok", {{"saveProblem", told["saveProblem"]}, {"saving", true}}}}));
  EXPECT_EQ(tries, 1);
  // Asked to try at once (the application quitting), the engine does and answers its outcome.
  const Value retried = ask(engine, {{"cmd", "retrySave"}})["ok"];
  EXPECT_EQ(tries, 2);
  EXPECT_EQ(retried["saveProblem"], told["saveProblem"]);
}

// Opening a design removes what killed saves left beside it, and nothing else:
// not a file of the user's named like the temporaries of before, not another
// design's.
TEST_F(AutosaveTest, OpenRemovesLeftoverTemporariesButAHeldOneAndOtherFiles) {
  const fs::path path = file("current.morv", design::to_json(session::default_design()));
  file(".current.morv.morv-save-k1ll3d00", "half");
  file(".current.morv.morv-save-held0000", "being written");
  file(".current.morv.morv-save-NOTOURS0", "keep");
  file("current.morv.tmp-20241231", "keep");
  file(".other.morv.morv-save-abcd1234", "keep");
  file("notes.txt", "keep");
  const int held = ::open((folder_ / ".current.morv.morv-save-held0000").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  morv_ffi::Engine engine;
  testing::internal::CaptureStderr();
  EXPECT_TRUE(ask(engine, {{"cmd", "open"}, {"path", path.string()}}).contains("ok"));
  const std::string said = testing::internal::GetCapturedStderr();
  ::close(held);
  const std::vector<std::string> others = {".current.morv.morv-save-NOTOURS0", ".other.morv.morv-save-abcd1234",
                                           "current.morv", "current.morv.tmp-20241231", "notes.txt"};
  std::vector<std::string> expected = others;
  expected.insert(expected.begin() + 1, ".current.morv.morv-save-held0000");
  EXPECT_EQ(names(), expected);
  EXPECT_EQ(said, "Morv removed " + (folder_ / ".current.morv.morv-save-k1ll3d00").string() +
                      ", left by a save that never ended\n");
  // Opened again, now that its writer is gone, the other one goes too.
  EXPECT_TRUE(ask(engine, {{"cmd", "open"}, {"path", path.string()}}).contains("ok"));
  EXPECT_EQ(names(), others);
}

// A design saved under a name of its own and killed part way is cleaned up
// when that design is opened.
TEST_F(AutosaveTest, OpeningADesignFileRemovesItsOwnLeftoversOnly) {
  const fs::path saved = file("Sign.morv", design::to_json(session::default_design()));
  file(".Sign.morv.morv-save-k1ll3d00", "half");
  file(".current.morv.morv-save-abcd1234", "keep");
  file("Sign.morv.tmp-20241231", "keep");
  morv_ffi::Engine engine;
  ask(engine, {{"cmd", "open"}});
  testing::internal::CaptureStderr();
  EXPECT_TRUE(ask(engine, {{"cmd", "replaceDesign"}, {"data", "file:" + saved.string()}}).contains("ok"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Morv removed " + (folder_ / ".Sign.morv.morv-save-k1ll3d00").string() + ", left by a save that never ended\n");
  EXPECT_EQ(names(), (std::vector<std::string>{".current.morv.morv-save-abcd1234", "Sign.morv", "Sign.morv.tmp-20241231"}));
}

}  // namespace
