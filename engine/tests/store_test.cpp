/*
 * Runs the store's file functions and its background saver against real files, mostly in a
 * temporary folder, and checks both the returned error and what is left on disk. The early tests
 * cover reading, replacing and moving aside a single file. The later ones cover the names of
 * temporaries, the clean-up of leftovers by lock, and the saver's retries. Saver tests pass in a
 * writer that blocks or fails on demand, so the test decides when a write goes through. State
 * shared with that writer is declared before the saver, because the saver's destructor may still
 * call it.
 */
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

// Each failure is compared as a whole, message and code. Code 0 marks a refusal that came from no
// system call, as for the FIFO and the device, while 2 and 21 are the system's own numbers.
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

// The cap is inclusive: 11 bytes pass a cap of 11 and are refused at 10, with no partial bytes
// handed back.
TEST_F(StoreTest, ReadRefusesFilesAboveTheCap) {
  const fs::path path = file("big", std::string(11, 'x'));
  EXPECT_TRUE(store::read_file(path, 11).bytes);
  const auto read = store::read_file(path, 10);
  EXPECT_FALSE(read.bytes);
  EXPECT_EQ(read.error.message, "the file is larger than 10 bytes");
}

// The expected name holds in any time zone, since mktime reads the fields as local time and
// aside_path writes local time back. Month 0 becomes "01", and tm_isdst of -1 leaves it to the
// library whether daylight saving applies.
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
  // The result is an optional error, so false means that the write succeeded.
  EXPECT_FALSE(store::write_atomic(path, "new design"));
  EXPECT_EQ(text(path), "new design");
  EXPECT_EQ(names(), std::vector<std::string>{"current.morv"});
}

// A missing parent folder is reported and not created; the empty listing proves that neither the
// folder nor a temporary appeared.
TEST_F(StoreTest, WriteAtomicIntoAMissingFolderFailsAndWritesNothing) {
  const auto error = store::write_atomic(folder_ / "gone" / "current.morv", "x");
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, ENOENT);
  EXPECT_TRUE(names().empty());
}

// Both moves can fall within the same second, where the time stamp alone would give one name
// twice. The second move must then pick another name and not replace the first file.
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
    // The writer runs on the saver's own thread, so what it shares with the test is atomic or
    // behind the mutex.
    store::Saver saver([&](const fs::path& path, std::string_view bytes) {
      if (std::this_thread::get_id() == caller) on_caller = true;
      // Blocks while `release` is still false; once it is true, later writes pass straight
      // through.
      release.wait(false);
      const auto error = store::write_atomic(path, bytes);
      std::lock_guard lock(mutex);
      written.emplace_back(bytes);
      return error;
    });
    const fs::path path = folder_ / "current.morv";
    // The first write is held; the next 49 queue up behind it in one slot.
    for (int i = 0; i < 50; ++i) saver.save(path, "design " + std::to_string(i));
    // The store has to come before the notify: a waiter woken while the value is still false goes
    // back to waiting.
    release = true;
    release.notify_all();
    saver.wait_idle();
    EXPECT_EQ(text(path), "design 49");
  }
  EXPECT_FALSE(on_caller);
  // Perhaps the first, held while the others came; then only the last.
  ASSERT_FALSE(written.empty());
  // If the saver took "design 0" before the loop went on, the list is "design 0", "design 49". If
  // it started only after the loop, the list is "design 49" alone. The list is read without the
  // mutex because the saver is gone by now.
  EXPECT_LE(written.size(), 2u);
  EXPECT_EQ(written.back(), "design 49");
  EXPECT_EQ(names(), std::vector<std::string>{"current.morv"});
}

TEST_F(StoreTest, SaverKeepsOneSlotPerPathAndFinishesOnDestruction) {
  const fs::path a = folder_ / "a.morv";
  const fs::path b = folder_ / "b.morv";
  {
    // There is no wait_idle here, so only the destructor can ensure that both files are written
    // before they are read. With one slot for all paths, "B" could replace "A" before it was
    // written.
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
    // Lets the first try fail before the saver starts to end, so that the two sentences come from
    // two separate moments.
    saver.wait_idle();
  }
  // Fetched after the block, since the second sentence is printed by the destructor.
  const std::string said = testing::internal::GetCapturedStderr();
  const std::string line = "Morv couldn't save the design to " + (folder_ / "gone" / "current.morv").string() +
                           ": No such file or directory (os error 2). Changes since then aren't saved.\n";
  // Once when it failed, once more as the saver ended.
  EXPECT_EQ(said, line + line);
}

}  // namespace

namespace {

namespace fs = std::filesystem;

using StoreTemporaryTest = TempFolderTest;

// The stem of a name too long to keep whole: its start, "~", a hash and the mark.
testing::AssertionResult cut_stem(const std::string& stem, const std::string& start) {
  const std::string head = "." + start + "~", tail = ".morv-save";
  // The size is compared first, so the substr behind it is reached only when eight characters do
  // stand between head and tail.
  if (stem.size() != head.size() + 8 + tail.size() || !stem.starts_with(head) || !stem.ends_with(tail) ||
      stem.substr(head.size(), 8).find_first_not_of("0123456789abcdef") != std::string::npos) {
    return testing::AssertionFailure() << stem;
  }
  return testing::AssertionSuccess();
}

// A temporary is the stem plus nine more bytes, "-" and eight characters. The stem adds "." and
// ".morv-save", 11 bytes, so a name of up to 255 - 9 - 11 = 235 bytes stays whole: 230 letters and
// ".morv" just fit, 231 don't. A cut stem also spends 9 bytes on "~" and the hash, which leaves
// 226 bytes of the name.
TEST(StorePathTest, TemporaryStemIsMarkedAndFitsTheLongestName) {
  struct Row {
    const char* name;
    std::string file;
    std::size_t longest;
    std::string stem;  // empty: cut, starting with `start`
    std::string start;
  };
  const std::string long_name = std::string(250, 'd') + ".morv";  // 255 bytes
  // "é" is two bytes: a cut inside it backs off to its start.
  const std::string accented = std::string(225, 'd') + "\xC3\xA9" + std::string(20, 'e') + ".morv";
  // In the accented name the two bytes of "é" are the 226th and 227th. A cut after 226 would split
  // them, so the start ends at 225 and the stem is a byte shorter than it might be.
  const Row rows[] = {
      {"ShortNameMarked", "current.morv", 255, ".current.morv.morv-save", ""},
      {"NoExtension", "design", 255, ".design.morv-save", ""},
      {"HiddenName", ".morv", 255, "..morv.morv-save", ""},
      {"NameJustFitting", std::string(230, 'd') + ".morv", 255, "." + std::string(230, 'd') + ".morv.morv-save", ""},
      {"NameOneByteOver", std::string(231, 'd') + ".morv", 255, "", std::string(226, 'd')},
      {"LongestNameCut", long_name, 255, "", std::string(226, 'd')},
      {"CutBacksOffAUtf8Sequence", accented, 255, "", std::string(225, 'd')},
  };
  for (const Row& row : rows) {
    // Only the file name goes into the stem; the folder "/data" must not show up in it.
    const std::string stem = store::temporary_stem(fs::path("/data") / row.file, row.longest);
    if (row.stem.empty()) {
      EXPECT_TRUE(cut_stem(stem, row.start)) << row.name;
    } else {
      EXPECT_EQ(stem, row.stem) << row.name;
    }
    // Room for the "-" and eight characters that complete a temporary's name.
    EXPECT_LE(stem.size() + 9, row.longest) << row.name;
  }
  // Two long names alike at their start keep temporaries of their own.
  EXPECT_NE(store::temporary_stem(long_name, 255), store::temporary_stem(std::string(250, 'd') + ".morx", 255));
}

TEST_F(StoreTemporaryTest, AName255BytesLongSaves) {
  const fs::path path = folder_ / (std::string(250, 'n') + ".morv");
  // Makes sure the test stands right at the limit of 255 bytes a name has on common Linux file
  // systems. A temporary that simply lengthened this name could not be created.
  ASSERT_EQ(path.filename().string().size(), 255u);
  EXPECT_FALSE(store::write_atomic(path, "design"));
  EXPECT_EQ(text(path), "design");
  EXPECT_EQ(names(), std::vector<std::string>{path.filename().string()});
}

// What a save killed part way leaves: temporaries of the design's own name.
// Only those whose lock can be taken go; a writer at work holds its lock.
// Files of the user's named like the temporaries of before, and another
// design's, stay.
TEST_F(StoreTemporaryTest, LeftoverTemporariesGoAndEverythingElseStays) {
  const fs::path design = file("current.morv", "design");
  // The two long names differ only in their last byte, far behind the cut. Their stems differ by
  // the hash alone, which is all that keeps one design's clean-up away from the other's temporary.
  const fs::path long_design = file(std::string(250, 'n') + ".morv", "design");
  const fs::path long_sibling = file(std::string(250, 'n') + ".mor2", "design");
  const std::vector<std::string> leftovers = {".current.morv.morv-save-abcd1234", ".current.morv.morv-save-00000000"};
  for (const std::string& name : leftovers) file(name, "half a design");
  // The ending has letters beyond "f": the eight characters may be lower-case letters or digits,
  // unlike the hash in the stem, which is hexadecimal.
  const std::string long_leftover = store::temporary_stem(long_design, 255) + "-zz99zz99";
  file(long_leftover, "half");
  const std::vector<std::string> kept = {
      ".current.morv.morv-save-held0000",  // a writer at work
      ".current.morv.morv-save-ABCD1234",  // not the pattern: capitals
      ".current.morv.morv-save-abc1234",   // seven
      ".current.morv.morv-save-abcd12345", // nine
      ".current.morv.morv-save",
      ".current.morv.morv-save-abcd1234.png",
      ".other.morv.morv-save-abcd1234",    // another design's
      "current.morv.tmp-20241231",         // the user's, named like an old temporary
      "current.morv.tmp-abcd1234",
      "current.morv.unreadable-20240131-230509",
      "x.current.morv.morv-save-abcd1234",
      store::temporary_stem(long_sibling, 255) + "-zz99zz99",  // a long name alike at its start
  };
  for (const std::string& name : kept) file(name, "keep");
  // This name and the link's fit the pattern, so they stay for what they are: a folder and a
  // symbolic link, not regular files.
  fs::create_directory(folder_ / ".current.morv.morv-save-dir00000");
  fs::create_symlink("current.morv", folder_ / ".current.morv.morv-save-link0000");

  // A flock belongs to the opened file, not to the process. The clean-up opens the file anew and
  // so meets this lock as it would another process's. The descriptor stays open until both
  // clean-ups are done, since closing it gives up the lock.
  const int held = ::open((folder_ / ".current.morv.morv-save-held0000").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);

  std::vector<std::string> removed;
  for (const fs::path& gone : store::remove_leftover_temporaries(design)) removed.push_back(gone.filename());
  for (const fs::path& gone : store::remove_leftover_temporaries(long_design)) removed.push_back(gone.filename());
  ::close(held);
  // Sorted on both sides, so the order in which the folder is walked doesn't matter.
  std::sort(removed.begin(), removed.end());
  std::vector<std::string> expected_removed = leftovers;
  expected_removed.push_back(long_leftover);
  std::sort(expected_removed.begin(), expected_removed.end());
  EXPECT_EQ(removed, expected_removed);

  std::vector<std::string> expected = kept;
  expected.insert(expected.end(), {"current.morv", long_design.filename().string(), long_sibling.filename().string(),
                                   ".current.morv.morv-save-dir00000", ".current.morv.morv-save-link0000"});
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names(), expected);
  EXPECT_EQ(text(design), "design");
}

// A folder that keeps no locks (NFS without its lock manager answers ENOLCK)
// still saves: the lock only keeps a clean-up away.
TEST_F(StoreTemporaryTest, ASaveGoesOnWhereTheFolderKeepsNoLocks) {
  // `saves` tells the two kinds of lock failure apart: errors that say locks aren't to be had here
  // are passed over, while any other, such as ENOMEM, ends the save.
  struct Row {
    const char* name;
    int error;
    bool saves;
  };
  const Row rows[] = {
      {"NoLocks", ENOLCK, true},
      {"NotSupported", EOPNOTSUPP, true},
      {"NotForThisFile", EINVAL, true},
      {"OutOfMemory", ENOMEM, false},
  };
  for (const Row& row : rows) {
    const fs::path path = folder_ / (std::string(row.name) + ".morv");
    int locks = 0;
    // Stands in for the lock call and fails as flock does, with -1 and the reason in errno.
    const auto error = store::write_atomic_with(path, "{\"design\":1}", [&](int) {
      ++locks;
      errno = row.error;
      return -1;
    });
    // A refused lock isn't asked for a second time, whether the save goes on or not.
    EXPECT_EQ(locks, 1) << row.name;
    if (row.saves) {
      EXPECT_EQ(error, std::nullopt) << row.name;
      EXPECT_EQ(text(path), "{\"design\":1}") << row.name;
    } else {
      ASSERT_TRUE(error) << row.name;
      EXPECT_EQ(error->code, ENOMEM) << row.name;
      // The design must not appear under its name when the save reports an error.
      EXPECT_FALSE(fs::exists(path)) << row.name;
    }
  }
  // Nothing is left beside the designs.
  EXPECT_EQ(names(), (std::vector<std::string>{"NoLocks.morv", "NotForThisFile.morv", "NotSupported.morv"}));
}

// A writer that fails while `failing` holds, recording what it was given.
struct FlakyWriter {
  // Guards `tried`, which the saver's thread appends to while the test counts.
  std::mutex mutex;
  std::vector<std::string> tried;
  std::atomic<bool> failing{true};
  // The returned function keeps a pointer to this object, so a FlakyWriter has to outlive the
  // saver that uses it. The tests declare it first for that reason.
  store::Saver::Writer writer() {
    return [this](const fs::path& path, std::string_view bytes) -> std::optional<store::IoError> {
      {
        // Every try is recorded before its outcome is known, so failed ones count too. The lock
        // ends with the inner block and isn't held during the file write.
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
  // The condition is checked before the clock, so one that already holds returns at once. The
  // steady clock keeps a change of the system time from moving the deadline.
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
  // A short delay between tries, so that three of them take a fraction of a second.
  store::Saver saver(flaky.writer(), std::chrono::milliseconds(20));
  std::atomic<int> made{0};
  // The text is handed over as a function that makes it, and `made` counts the calls: three or
  // more tries must still make it only once.
  saver.save(path, store::Saver::Bytes([&made] {
    ++made;
    return std::string("design");
  }));
  ASSERT_TRUE(eventually([&] { return flaky.tries() >= 3; }));
  EXPECT_EQ(made.load(), 1) << "the retries write the text the first try made";
  EXPECT_TRUE(saver.problem(path));
  // A failed write that waits for its next try still counts as being saved, so `saving` and
  // `problem` are both true here.
  EXPECT_TRUE(saver.saving(path));
  EXPECT_FALSE(fs::exists(path));

  flaky.failing = false;
  ASSERT_TRUE(eventually([&] { return !saver.saving(path); }));
  EXPECT_FALSE(saver.problem(path));
  EXPECT_EQ(text(path), "design");
  EXPECT_EQ(made.load(), 1);
  // Nothing more is tried once it went through.
  const std::size_t tries = flaky.tries();
  // Five times the retry delay, long enough for a stray try to show.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(flaky.tries(), tries);
  (void)testing::internal::GetCapturedStderr();
}

TEST_F(StoreTemporaryTest, RetryNowTriesAtOnceAndANewerSaveReplacesTheFailedOne) {
  testing::internal::CaptureStderr();
  FlakyWriter flaky;
  const fs::path path = folder_ / "current.morv";
  // With an hour between tries no timed retry falls into the test; each counted try comes from
  // `save` or `retry_now`.
  store::Saver saver(flaky.writer(), std::chrono::hours(1));
  saver.save(path, "first");
  // Returns even though the failed write still waits for its retry; otherwise this would last the
  // hour.
  saver.wait_idle();
  ASSERT_TRUE(saver.problem(path));
  EXPECT_TRUE(saver.saving(path));  // waiting to be tried again

  // Still failing: one more try, and the problem stands.
  saver.retry_now(path);
  // Checked right after the call, so `retry_now` must return only once its try is over. The count
  // runs 1 for the save, 2 for this try and 3 for the one that goes through.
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
  // Takes the place of "second", whose only try was the one at its own save; the count at the end
  // proves that it never comes back.
  saver.save(path, "third");
  saver.wait_idle();
  flaky.failing = false;
  saver.retry_now(path);
  EXPECT_EQ(text(path), "third");
  EXPECT_EQ(flaky.tried.back(), "third");
  EXPECT_EQ(std::count(flaky.tried.begin(), flaky.tried.end(), "second"), 1);
  (void)testing::internal::GetCapturedStderr();
}

// The process ends (the window's quit, SIGTERM) while a failed write waits
// for its retry: it is tried once more, and standard error says how it went.
TEST_F(StoreTemporaryTest, AnEndingSaverTriesAWaitingFailedWriteOnceMore) {
  struct Row {
    const char* name;
    bool fails_again;
    bool retried_by_the_quit_question;
    std::size_t tries_at_the_end;
    // Three cases in one pointer: null expects silence, an empty text the failure's sentence, and
    // any other text that line, with PATH replaced by the real path.
    const char* said_at_the_end;  // empty: the failure's sentence
  };
  const Row rows[] = {
      {"GoesThrough", false, false, 1, "Morv saved the design to PATH as it ended.\n"},
      {"FailsAgain", true, false, 1, ""},
      {"JustTriedByTheQuitQuestion", true, true, 0, nullptr},
  };
  for (const Row& row : rows) {
    FlakyWriter flaky;
    const fs::path path = folder_ / (std::string(row.name) + ".morv");
    std::size_t tries_before = 0;
    testing::internal::CaptureStderr();
    {
      store::Saver saver(flaky.writer(), std::chrono::hours(1));
      saver.save(path, "design");
      saver.wait_idle();
      // The write has then just been tried again, and the ending saver neither tries nor reports
      // it once more: two tries before the end, none during it.
      if (row.retried_by_the_quit_question) saver.retry_now(path);
      ASSERT_TRUE(saver.saving(path)) << row.name << ": waiting for its retry";
      tries_before = flaky.tries();
      (void)testing::internal::GetCapturedStderr();
      // Begins a new capture, so the first failure's sentence is left out and `said` holds only
      // what the destructor prints.
      testing::internal::CaptureStderr();
      // Set as the last step of the block, so that it decides how the destructor's try ends.
      flaky.failing = row.fails_again;
    }
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(flaky.tries() - tries_before, row.tries_at_the_end) << row.name;
    if (!row.said_at_the_end) {
      EXPECT_EQ(said, "") << row.name;
    } else if (*row.said_at_the_end == 0) {
      EXPECT_EQ(said, store::save_problem_text(path, store::os_error_text(ENOSPC)) + "\n") << row.name;
      EXPECT_FALSE(fs::exists(path)) << row.name;
    } else {
      std::string line = row.said_at_the_end;
      line.replace(line.find("PATH"), 4, path.string());
      EXPECT_EQ(said, line) << row.name;
      EXPECT_EQ(text(path), "design") << row.name;
    }
  }
}

}  // namespace
