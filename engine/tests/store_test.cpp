#include "core/session/store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <filesystem>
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
