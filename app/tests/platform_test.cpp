/*
 * Checks the Linux platform layer through its public calls: where data is kept, which command line
 * holds the machine awake, and what a malformed link is answered with.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QStringList>

#include "app/system/platform.hpp"

namespace {

TEST(PlatformTest, TheDataFolderIsMorvHomeElseTheUsersDataFolder) {
  LinuxPlatform platform;
  const QByteArray saved = qgetenv("MORV_HOME");
  qputenv("MORV_HOME", "/srv/morv data");
  EXPECT_EQ(platform.dataFolder(), std::filesystem::path("/srv/morv data"));
  qunsetenv("MORV_HOME");
  EXPECT_EQ(platform.dataFolder().filename(), "Morv");
  // The environment is shared by the whole process, so a value found at the start goes back; an
  // unset or empty one ends up unset.
  if (!saved.isEmpty()) qputenv("MORV_HOME", saved);
}

TEST(PlatformTest, KeepingAwakeHoldsAnInhibitorThatEndsWithThisProcess) {
  EXPECT_EQ(LinuxPlatform::inhibitArguments(4242),
            (QStringList{"--what=sleep:idle", "--mode=block", "--who=Morv", "--why=A laser job is running", "tail",
                         "--pid=4242", "-f", "/dev/null"}));
  // A program that cannot start is no failure of the job.
  LinuxPlatform platform("/nonexistent/systemd-inhibit");
  // With a helper path that does not exist, the repeated true and the closing false must also pass
  // quietly.
  platform.keepAwake(true);
  platform.keepAwake(true);
  platform.keepAwake(false);
}

TEST(PlatformTest, AnAddressThatIsNoWebAddressIsASentence) {
  LinuxPlatform platform;
  EXPECT_EQ(platform.openLink("http://[bad"), "The address http://[bad isn't a web address.");
}

}  // namespace
