// The built program's own bridge for a USB laser, as a new user meets it:
// MORV_BRIDGE unset, so the program finds the bridge the build put beside
// it, over the fake GRBL on a pseudo-terminal; a port the user may not open;
// a second program on the same data folder. Each on an X server of its own.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QImage>
#include <QProcess>
#include <QTest>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "app/base/json.hpp"
#include "fixtures.hpp"
#include "testing.hpp"
#include "whole_app.hpp"
#include "testkit/fake_grbl.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using app_testing::Folder;
using app_testing::put;
using app_testing::waitFor;

// An X server on a free display without access control, so a program run
// as another user reaches it too; programs on it, ended with it.
class Screen {
 public:
  ~Screen() {
    for (auto& program : programs_) {
      const std::string ending = app_testing::endProgram(*program);
      EXPECT_TRUE(ending.empty()) << ending;
    }
  }
  bool ready() const { return server_.ready(); }
  const std::string& problem() const { return server_.problem(); }

  // Starts `command` (the program, perhaps behind setpriv) over `home`.
  QProcess& start(const QStringList& command, const fs::path& home, const std::map<QString, QString>& hooks) {
    QProcessEnvironment environment = server_.on(app_testing::wholeAppEnvironment(home, hooks));
    environment.remove("MORV_BRIDGE");
    auto& program = *programs_.emplace_back(std::make_unique<QProcess>());
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(command.front(), command.mid(1));
    return program;
  }
  // The visible windows whose title matches `pattern`.
  QStringList windows(const QString& pattern) {
    return xdotool({"search", "--onlyvisible", "--name", pattern}).split('\n', Qt::SkipEmptyParts);
  }
  QString waitForWindow(const QString& pattern) { return app_testing::waitForWindow(withDisplay(), pattern, 30s); }
  QImage look(const QString& window, const char* keepAs) {
    const QString file = QString(MORV_GALLERY_DIR "/") + keepAs + ".png";
    fs::create_directories(MORV_GALLERY_DIR);
    return app_testing::windowPicture(withDisplay(), window, file);
  }
  void key(const QString& window, const QString& name) { xdotool({"key", "--window", window, name}); }

 private:
  QProcessEnvironment withDisplay() const { return server_.on(QProcessEnvironment::systemEnvironment()); }
  QString xdotool(const QStringList& arguments) { return app_testing::xdotool(withDisplay(), arguments); }

  app_testing::XServer server_;
  std::vector<std::unique_ptr<QProcess>> programs_;
};

class LocalBridgeRun : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(screen_.ready()) << screen_.problem();
    fs::create_directories(home_);
  }
  // The data folder set for the USB laser on `port`, on this computer only.
  void plugIn(const std::string& port) {
    put(home_ / "settings.json", Json{{"usb.on", true}, {"usb.port", port}, {"usb.share", false}}.dump());
  }
  fs::path log() const { return home_ / "bridge" / "bridge.log"; }
  bool logged(const std::string& text, std::chrono::milliseconds limit = 40s) {
    return waitFor([&] { return app_testing::slurp(log()).find(text) != std::string::npos; }, limit);
  }

  Folder folder_;
  fs::path home_ = folder_.path / "Morv";
  app_testing::LocalBridgePort bridgePort_;
  Screen screen_;
};

TEST_F(LocalBridgeRun, TheBuiltProgramRunsTheBridgeBesideItAndOnlyOnceAFolder) {
  auto grbl = testkit::FakeGrbl::OnPty();
  plugIn(grbl->PortName());
  QProcess& first = screen_.start({MORV_PROGRAM}, home_, {{"MORV_TAB", "laser"}});
  const QString window = screen_.waitForWindow("^Morv$");
  ASSERT_FALSE(window.isEmpty()) << first.readAll().toStdString();
  ASSERT_TRUE(logged("laser on " + grbl->PortName() + " at 115200 baud")) << app_testing::slurp(log());
  // The status row's green dot, left of the card's middle (the USB switch,
  // green too, sits at its right end).
  const QRect statusDots(0, 52, 640, 400);
  QImage card;
  waitFor([&] {
    card = screen_.look(window, "local-bridge-connected");
    return app_testing::holds(card, statusDots, 0x34C759);
  }, 20s);
  EXPECT_TRUE(app_testing::holds(card, statusDots, 0x34C759));
  const std::string pid = app_testing::slurp(home_ / "bridge" / "bridge.pid");
  const fs::path bridge = fs::read_symlink("/proc/" + pid + "/exe");
  EXPECT_EQ(bridge, fs::path(MORV_PROGRAM).parent_path() / "lib" / "morv-bridge");

  // A second program on the folder says so and ends, touching nothing.
  const std::string before = app_testing::slurp(log());
  QProcess& second = screen_.start({MORV_PROGRAM}, home_, {{"MORV_TAB", "laser"}});
  const QString told = screen_.waitForWindow("can't start");
  ASSERT_FALSE(told.isEmpty()) << second.readAll().toStdString();
  screen_.look(told, "local-bridge-already-open");
  screen_.key(told, "Return");
  ASSERT_TRUE(second.waitForFinished(20000));
  EXPECT_EQ(second.exitCode(), 1);
  EXPECT_NE(second.readAll().toStdString().find("Morv is already open on this computer."), std::string::npos);
  EXPECT_EQ(screen_.windows("^Morv$").size(), 1);
  EXPECT_EQ(app_testing::processesNaming(home_ / "bridge" / "config.json"), 1);
  EXPECT_EQ(app_testing::slurp(home_ / "bridge" / "bridge.pid"), pid);
  const std::string after = app_testing::slurp(log());
  EXPECT_EQ(after.substr(0, before.size()), before);
  EXPECT_EQ(after.find('\0'), std::string::npos);
  EXPECT_EQ(first.state(), QProcess::Running);
}

// The bridge screen of this computer's bridge, the bridge killed from
// outside: its error row tells why it ended, in the warning colour, until
// the host has it running again.
TEST_F(LocalBridgeRun, AKilledBridgeIsToldOnItsScreenAsTheCardTellsIt) {
  auto grbl = testkit::FakeGrbl::OnPty();
  plugIn(grbl->PortName());
  QProcess& program = screen_.start({MORV_PROGRAM}, home_,
                                    {{"MORV_TAB", "laser"},
                                     {"MORV_CONNECT", QString("127.0.0.1:%1").arg(bridgePort_.port)}});
  const QString window = screen_.waitForWindow("^Morv$");
  ASSERT_FALSE(window.isEmpty()) << program.readAll().toStdString();
  ASSERT_TRUE(logged("laser on " + grbl->PortName() + " at 115200 baud")) << app_testing::slurp(log());
  // The bridge screen: STOP's red under the bar.
  const QRect stopArea(0, 60, 460, 100);
  QImage picture;
  ASSERT_TRUE(waitFor([&] {
    picture = screen_.look(window, "local-bridge-screen");
    return app_testing::holds(picture, stopArea, 0xFF3B30);
  }, 30s));
  const std::string pid = app_testing::slurp(home_ / "bridge" / "bridge.pid");
  ASSERT_EQ(::kill(std::stoi(pid), SIGKILL), 0);
  // The info card's error row, in the warning colour, right of the cards.
  const QRect infoColumn(470, 60, 800, 700);
  EXPECT_TRUE(waitFor([&] {
    picture = screen_.look(window, "local-bridge-killed-screen");
    return app_testing::holds(picture, infoColumn, 0xFF9500);
  }, 20s));
}

// The program, its lib folder (engine and bridge) and the files its run
// reads copied into `folder`, so a user who can't enter the build tree (a
// clone in root's home, mode 0700) runs it all the same.
struct ProgramCopy {
  fs::path program;
  std::map<QString, QString> hooks;  // the environment that points at the copies
};
ProgramCopy copyProgram(const fs::path& folder) {
  const fs::path built = MORV_PROGRAM;
  const fs::path into = folder / "program";
  fs::create_directories(into);
  fs::copy(built, into / built.filename());
  fs::copy(built.parent_path() / "lib", into / "lib", fs::copy_options::recursive);
  fs::copy(MORV_LSAN_SUPPRESSIONS, into / "lsan.supp");
  fs::copy(MORV_TEST_FONTS, into / "fonts.conf");
  return {into / built.filename(),
          {{"LSAN_OPTIONS", QString::fromStdString("suppressions=" + (into / "lsan.supp").string())},
           {"FONTCONFIG_FILE", QString::fromStdString((into / "fonts.conf").string())}}};
}

// Whether `user` can run `program` and read its engine: every folder above
// must let it through.
bool reaches(const char* user, const fs::path& program) {
  const std::string check = "setpriv --reuid=" + std::string(user) + " --regid=nogroup --clear-groups -- test -x '" +
                            program.string() + "' -a -r '" + (program.parent_path() / "lib" / "libmorv_ffi.so").string() +
                            "'";
  return std::system(check.c_str()) == 0;
}

// As root the program runs as nobody, whose groups don't hold the port; as
// anyone else the port is closed to its owner too.
TEST_F(LocalBridgeRun, APortTheUserMayNotOpenIsToldOnTheCard) {
  auto grbl = testkit::FakeGrbl::OnPty();
  const std::string port = grbl->PortName();
  const bool root = ::geteuid() == 0;
  ASSERT_EQ(::chmod(port.c_str(), root ? 0600 : 0), 0);
  plugIn(port);
  QStringList command = {MORV_PROGRAM};
  std::map<QString, QString> hooks = {{"MORV_TAB", "laser"}};
  if (root) {
    // nobody may not enter the build tree: it runs a copy in the test's folder.
    const ProgramCopy copy = copyProgram(folder_.path);
    ASSERT_EQ(std::system(("chown -R nobody:nogroup '" + folder_.path.string() + "'").c_str()), 0);
    if (!reaches("nobody", copy.program))
      GTEST_SKIP() << "nobody can't reach the temporary folder " << folder_.path << ": a folder above it is closed";
    command = QStringList{"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--",
                          QString::fromStdString(copy.program.string())};
    hooks.insert(copy.hooks.begin(), copy.hooks.end());
    hooks["HOME"] = QString::fromStdString(folder_.path.string());
  }
  QProcess& program = screen_.start(command, home_, hooks);
  const QString window = screen_.waitForWindow("^Morv$");
  ASSERT_FALSE(window.isEmpty()) << program.readAll().toStdString();
  EXPECT_TRUE(logged("waiting for the laser: no permission to open " + port +
                     ": add your user to the dialout group (sudo usermod -aG dialout $USER), then log out and in again"))
      << app_testing::slurp(log());
  // The card reads the log every time the bridge host tells it.
  QTest::qWait(1500);
  screen_.look(window, "local-bridge-no-permission");
}

}  // namespace
