#include "core/session/store.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "temp_folder.hpp"

namespace {

namespace fs = std::filesystem;

using StoreTest = TempFolderTest;

TEST_F(StoreTest, ReadsRegularFilesOnly) {
  const auto read = store::read_file(file("a.svg", "<svg/>"));
  ASSERT_TRUE(read.bytes);
  EXPECT_EQ(std::string(read.bytes->begin(), read.bytes->end()), "<svg/>");

  const fs::path fifo = folder_ / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Row {
    const char* name;
    fs::path path;
    store::IoError error;
  };
  const Row rows[] = {
      {"Missing", folder_ / "nope", {"No such file or directory (os error 2)", 2}},
      {"EmptyPath", "", {"No such file or directory (os error 2)", 2}},
      {"Folder", folder_, {"Is a directory (os error 21)", 21}},
      // Neither may block the engine: a FIFO without writer, an endless device.
      {"Fifo", fifo, {"not a regular file", 0}},
      {"EndlessDevice", "/dev/zero", {"not a regular file", 0}},
  };
  for (const Row& row : rows) {
    const auto failed = store::read_file(row.path);
    EXPECT_FALSE(failed.bytes) << row.name;
    EXPECT_EQ(failed.error, row.error) << row.name;
  }
}

TEST_F(StoreTest, ReadRefusesFilesAboveTheCap) {
  const fs::path path = file("big", std::string(11, 'x'));
  EXPECT_TRUE(store::read_file(path, 11).bytes);
  const auto read = store::read_file(path, 10);
  EXPECT_FALSE(read.bytes);
  EXPECT_EQ(read.error.message, "the file is larger than 10 bytes");
}

TEST(StorePathTest, TemporaryPathAddsTmpToTheExtension) {
  struct Row {
    const char* path;
    const char* temporary;
  };
  const Row rows[] = {
      {"/data/current.morv", "/data/current.morv.tmp"},
      {"/data/design.v2.morv", "/data/design.v2.morv.tmp"},
      {"/data/design", "/data/design..tmp"},
      {"/data/.morv", "/data/.morv..tmp"},
      {"current.morv", "current.morv.tmp"},
  };
  for (const Row& row : rows) EXPECT_EQ(store::temporary_path(row.path), row.temporary) << row.path;
}

TEST(StorePathTest, AsidePathCarriesLocalDateAndTime) {
  std::tm local{};
  local.tm_year = 2024 - 1900;
  local.tm_mon = 0;
  local.tm_mday = 31;
  local.tm_hour = 23;
  local.tm_min = 5;
  local.tm_sec = 9;
  local.tm_isdst = -1;
  EXPECT_EQ(store::aside_path("/d/current.morv", std::mktime(&local)),
            "/d/current.morv.unreadable-20240131-230509");
}

TEST_F(StoreTest, WriteAtomicReplacesTheFileAndLeavesNoTemporary) {
  const fs::path path = file("current.morv", "old");
  EXPECT_FALSE(store::write_atomic(path, "new design"));
  EXPECT_EQ(text(path), "new design");
  EXPECT_EQ(names(), std::vector<std::string>{"current.morv"});
}

TEST_F(StoreTest, WriteAtomicIntoAMissingFolderFailsAndWritesNothing) {
  const auto error = store::write_atomic(folder_ / "gone" / "current.morv", "x");
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, ENOENT);
  EXPECT_TRUE(names().empty());
}

TEST_F(StoreTest, MoveAsideKeepsAnEarlierFileOfTheSameName) {
  const fs::path path = file("current.morv", "first");
  const auto first = store::move_aside(path);
  ASSERT_TRUE(first.to);
  file("current.morv", "second");
  const auto second = store::move_aside(path);
  ASSERT_TRUE(second.to);
  EXPECT_NE(*first.to, *second.to);
  EXPECT_EQ(text(*first.to), "first");
  EXPECT_EQ(text(*second.to), "second");
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(StoreTest, SaverWritesOffTheCallersThreadAndTheNewestWins) {
  std::mutex mutex;
  std::vector<std::string> written;
  std::atomic<bool> on_caller{false};
  const auto caller = std::this_thread::get_id();
  std::atomic<bool> release{false};
  {
    store::Saver saver([&](const fs::path& path, std::string_view bytes) {
      if (std::this_thread::get_id() == caller) on_caller = true;
      release.wait(false);
      const auto error = store::write_atomic(path, bytes);
      std::lock_guard lock(mutex);
      written.emplace_back(bytes);
      return error;
    });
    const fs::path path = folder_ / "current.morv";
    // The first write is held; the next 49 queue up behind it in one slot.
    for (int i = 0; i < 50; ++i) saver.save(path, "design " + std::to_string(i));
    release = true;
    release.notify_all();
    saver.wait_idle();
    EXPECT_EQ(text(path), "design 49");
  }
  EXPECT_FALSE(on_caller);
  // Perhaps the first, held while the others came; then only the last.
  ASSERT_FALSE(written.empty());
  EXPECT_LE(written.size(), 2u);
  EXPECT_EQ(written.back(), "design 49");
  EXPECT_EQ(names(), std::vector<std::string>{"current.morv"});
}

TEST_F(StoreTest, SaverKeepsOneSlotPerPathAndFinishesOnDestruction) {
  const fs::path a = folder_ / "a.morv";
  const fs::path b = folder_ / "b.morv";
  {
    store::Saver saver;
    saver.save(a, "A");
    saver.save(b, "B");
  }
  EXPECT_EQ(text(a), "A");
  EXPECT_EQ(text(b), "B");
}

TEST_F(StoreTest, FailedSaveSaysSoOnStandardError) {
  testing::internal::CaptureStderr();
  {
    store::Saver saver;
    saver.save(folder_ / "gone" / "current.morv", "x");
  }
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(said, "Morv couldn't save the design to " + (folder_ / "gone" / "current.morv").string() +
                      ": No such file or directory (os error 2). Changes since then aren't saved.\n");
}

}  // namespace

namespace {

namespace fs = std::filesystem;

using StoreTemporaryTest = TempFolderTest;

TEST(StorePathTest, TemporaryStemFitsTheLongestName) {
  struct Row {
    const char* name;
    std::string file;
    std::size_t longest;
    std::string stem;
  };
  const std::string long_name = std::string(250, 'd') + ".morv";  // 255 bytes
  // "é" is two bytes: a cut inside it backs off to its start.
  const std::string accented = std::string(241, 'd') + "\xC3\xA9" + "\xC3\xA9" + ".morv";
  const Row rows[] = {
      {"ShortNameAsItIs", "current.morv", 255, "current.morv.tmp"},
      {"NoExtension", "design", 255, "design..tmp"},
      {"LongestNameCutToFit", long_name, 255, std::string(242, 'd') + ".tmp"},
      {"CutBacksOffAUtf8Sequence", accented, 255, std::string(241, 'd') + ".tmp"},
      {"NameJustFitting", std::string(237, 'd') + ".morv", 255, std::string(237, 'd') + ".morv.tmp"},
      {"NameOneByteOver", std::string(238, 'd') + ".morv", 255, std::string(238, 'd') + ".mor.tmp"},
  };
  for (const Row& row : rows) {
    const std::string stem = store::temporary_stem(fs::path("/data") / row.file, row.longest);
    EXPECT_EQ(stem, row.stem) << row.name;
    EXPECT_LE(stem.size() + 9, row.longest) << row.name;
  }
}

TEST_F(StoreTemporaryTest, AName255BytesLongSaves) {
  const fs::path path = folder_ / (std::string(250, 'n') + ".morv");
  ASSERT_EQ(path.filename().string().size(), 255u);
  EXPECT_FALSE(store::write_atomic(path, "design"));
  EXPECT_EQ(text(path), "design");
  EXPECT_EQ(names(), std::vector<std::string>{path.filename().string()});
}

// What a save killed part way leaves: temporaries of the design's own name.
// Only those whose lock can be taken go; a writer at work holds its lock.
TEST_F(StoreTemporaryTest, LeftoverTemporariesGoAndEverythingElseStays) {
  const fs::path design = file("current.morv", "design");
  const fs::path long_design = file(std::string(250, 'n') + ".morv", "design");
  const std::vector<std::string> leftovers = {"current.morv.tmp-abcd1234", "current.morv.tmp-00000000"};
  for (const std::string& name : leftovers) file(name, "half a design");
  const std::string long_leftover = std::string(242, 'n') + ".tmp-zz99zz99";
  file(long_leftover, "half");
  const std::vector<std::string> kept = {
      "current.morv.tmp-held0000",  // a writer at work
      "current.morv.tmp-ABCD1234",  // not the pattern: capitals
      "current.morv.tmp-abc1234",   // seven
      "current.morv.tmp-abcd12345", // nine
      "current.morv.tmp",
      "current.morv.tmp-abcd1234.png",
      "other.morv.tmp-abcd1234",    // another design's
      "current.morv.unreadable-20240131-230509",
      "xcurrent.morv.tmp-abcd1234",
  };
  for (const std::string& name : kept) file(name, "keep");
  fs::create_directory(folder_ / "current.morv.tmp-dir00000");
  fs::create_symlink("current.morv", folder_ / "current.morv.tmp-link0000");

  const int held = ::open((folder_ / "current.morv.tmp-held0000").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);

  std::vector<std::string> removed;
  for (const fs::path& gone : store::remove_leftover_temporaries(design)) removed.push_back(gone.filename());
  for (const fs::path& gone : store::remove_leftover_temporaries(long_design)) removed.push_back(gone.filename());
  ::close(held);
  std::sort(removed.begin(), removed.end());
  std::vector<std::string> expected_removed = leftovers;
  expected_removed.push_back(long_leftover);
  std::sort(expected_removed.begin(), expected_removed.end());
  EXPECT_EQ(removed, expected_removed);

  std::vector<std::string> expected = kept;
  expected.insert(expected.end(), {"current.morv", long_design.filename().string(), "current.morv.tmp-dir00000",
                                   "current.morv.tmp-link0000"});
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names(), expected);
  EXPECT_EQ(text(design), "design");
}

// A writer that fails while `failing` holds, recording what it was given.
struct FlakyWriter {
  std::mutex mutex;
  std::vector<std::string> tried;
  std::atomic<bool> failing{true};
  store::Saver::Writer writer() {
    return [this](const fs::path& path, std::string_view bytes) -> std::optional<store::IoError> {
      {
        std::lock_guard lock(mutex);
        tried.emplace_back(bytes);
      }
      if (failing) return store::IoError{store::os_error_text(ENOSPC), ENOSPC};
      return store::write_atomic(path, bytes);
    };
  }
  std::size_t tries() {
    std::lock_guard lock(mutex);
    return tried.size();
  }
};

// Waits for `condition` up to a generous deadline; false when it never held.
bool eventually(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

TEST_F(StoreTemporaryTest, AFailedSaveIsTriedAgainUntilItGoesThrough) {
  testing::internal::CaptureStderr();
  FlakyWriter flaky;
  const fs::path path = folder_ / "current.morv";
  store::Saver saver(flaky.writer(), std::chrono::milliseconds(20));
  std::atomic<int> made{0};
  saver.save(path, store::Saver::Bytes([&made] {
    ++made;
    return std::string("design");
  }));
  ASSERT_TRUE(eventually([&] { return flaky.tries() >= 3; }));
  EXPECT_EQ(made.load(), 1) << "the retries write the text the first try made";
  EXPECT_TRUE(saver.problem(path));
  EXPECT_TRUE(saver.saving(path));
  EXPECT_FALSE(fs::exists(path));

  flaky.failing = false;
  ASSERT_TRUE(eventually([&] { return !saver.saving(path); }));
  EXPECT_FALSE(saver.problem(path));
  EXPECT_EQ(text(path), "design");
  EXPECT_EQ(made.load(), 1);
  // Nothing more is tried once it went through.
  const std::size_t tries = flaky.tries();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(flaky.tries(), tries);
  (void)testing::internal::GetCapturedStderr();
}

TEST_F(StoreTemporaryTest, RetryNowTriesAtOnceAndANewerSaveReplacesTheFailedOne) {
  testing::internal::CaptureStderr();
  FlakyWriter flaky;
  const fs::path path = folder_ / "current.morv";
  store::Saver saver(flaky.writer(), std::chrono::hours(1));
  saver.save(path, "first");
  saver.wait_idle();
  ASSERT_TRUE(saver.problem(path));
  EXPECT_TRUE(saver.saving(path));  // waiting to be tried again

  // Still failing: one more try, and the problem stands.
  saver.retry_now(path);
  EXPECT_EQ(flaky.tries(), 2u);
  EXPECT_TRUE(saver.problem(path));

  flaky.failing = false;
  saver.retry_now(path);
  EXPECT_FALSE(saver.problem(path));
  EXPECT_FALSE(saver.saving(path));
  EXPECT_EQ(text(path), "first");
  saver.retry_now(path);  // nothing failed: nothing is written
  EXPECT_EQ(flaky.tries(), 3u);

  // A newer design queued while the older one waits for its retry wins.
  flaky.failing = true;
  saver.save(path, "second");
  saver.wait_idle();
  saver.save(path, "third");
  saver.wait_idle();
  flaky.failing = false;
  saver.retry_now(path);
  EXPECT_EQ(text(path), "third");
  EXPECT_EQ(flaky.tried.back(), "third");
  EXPECT_EQ(std::count(flaky.tried.begin(), flaky.tried.end(), "second"), 1);
  (void)testing::internal::GetCapturedStderr();
}

}  // namespace
