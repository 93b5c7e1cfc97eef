// One run of the application per data folder.
#include <gtest/gtest.h>

#include <QProcess>
#include <filesystem>
#include <string>

#include "app/system/one_run.hpp"
#include "testing.hpp"

namespace {

namespace fs = std::filesystem;
using app_testing::Folder;
using app_testing::put;

TEST(OneRun, TheFirstTakerHoldsTheFolderAndOthersSeeItHeld) {
  Folder folder;
  const fs::path home = folder.path / "new" / "Morv";
  put(folder.path / "file", "a file where a folder should be");
  // The lock is per open file: a second take in this process stands for a
  // second run.
  EXPECT_EQ(one_run::take(home), one_run::Hold::held);
  EXPECT_EQ(one_run::take(home), one_run::Hold::elsewhere);
  // Another data folder is another lock: two suites run side by side.
  EXPECT_EQ(one_run::take(folder.path / "other"), one_run::Hold::held);
  EXPECT_EQ(one_run::take(folder.path / "file" / "Morv"), one_run::Hold::notPossible);
  // Only the lock file was made.
  EXPECT_EQ(std::distance(fs::directory_iterator(home), fs::directory_iterator()), 1);
}

TEST(OneRun, ProgramsStartedLaterDontHoldTheLock) {
  Folder folder;
  ASSERT_EQ(one_run::take(folder.path), one_run::Hold::held);
  // A local bridge that outlived the application must not keep the next run out.
  QProcess child;
  child.start("sleep", {"30"});
  ASSERT_TRUE(child.waitForStarted(10000));
  const fs::path lock = fs::canonical(folder.path / "morv.lock");
  int open = 0;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(child.processId()) + "/fd")) {
    std::error_code error;
    if (fs::read_symlink(entry.path(), error) == lock) ++open;
  }
  child.kill();
  child.waitForFinished(10000);
  EXPECT_EQ(open, 0);
}

}  // namespace
