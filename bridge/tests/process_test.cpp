// The morv-bridge program itself: its exit codes, log lines and shutdown.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "bridge/tests/broker_rig.hpp"
#include "bridge/tests/fake_camera.hpp"
#include "bridge/tests/link_rig.hpp"
#include "bridge/tests/temp_folder.hpp"
#include "bridge/tests/test_server.hpp"
#include "testkit/fake_grbl.hpp"

// Each test starts the bridge as a child process and judges it from outside: by its exit code, its
// standard error, its HTTP and MQTT traffic and the bytes a fake laser receives. The usual path is
// to write a settings file, spawn the program, wait for a log line that shows how far it has come,
// then send a signal or a request and collect the exit code. The fixture keeps one child's process
// id at a time, so a run has to be collected before the next one starts. The log file is read
// afresh at each look, because the child is still writing to it.
extern char** environ;

namespace {

using linkrig::WaitFor;
using namespace std::chrono_literals;

// A socket listening on 127.0.0.1 at a free port.
class Listener {
 public:
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port is left at 0, so the kernel picks a free one at bind; getsockname then reads back
    // which one it was.
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&where), sizeof where), 0);
    EXPECT_EQ(::listen(fd_, 4), 0);
    socklen_t length = sizeof where;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&where), &length);
    port_ = ntohs(where.sin_port);
  }
  ~Listener() { Close(); }
  // Setting the descriptor to -1 makes a second call do nothing, so the destructor can follow an
  // early Close without closing a descriptor number that has been reused since.
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int Port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Owns the child process and the folder its settings and log lie in. A test that needs another
// executable or more environment variables changes the fields before it calls Run.
class Program : public TempFolder {
 protected:
  // Starts the program with its standard error going to a file, or to
  // `standardError` when one is given.
  void Run(const std::vector<std::string>& arguments, int standardError = -1) {
    std::vector<std::string> all = {binary};
    all.insert(all.end(), arguments.begin(), arguments.end());
    // These pointers lead into the strings of `all`, so `all` must not grow or change between here
    // and the spawn. The list ends with a null pointer, as exec requires.
    std::vector<char*> argv;
    for (std::string& argument : all) argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (standardError >= 0) {
      posix_spawn_file_actions_adddup2(&actions, standardError, STDERR_FILENO);
    } else {
      // O_TRUNC empties the log for each run, so in a test that runs the program several times
      // Messages().back() comes from the latest run.
      posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (folder / "stderr").c_str(),
                                       O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    // The test's own entries go in front of the inherited ones: getenv takes the first match, so
    // they win over a variable of the same name in the caller's environment.
    std::vector<std::string> environment = extraEnvironment;
    for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    // A failed assertion here returns from Run alone, not from the test that called it.
    ASSERT_EQ(posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
  }

  // The exit code, or -1 when the program is still running after `limit`.
  int Exit(std::chrono::milliseconds limit = 20s) {
    int status = 0;
    // WNOHANG makes each look return at once, so the time limit holds even when the program hangs.
    // Past the limit the child is killed and then waited for, so that no zombie is left.
    if (!WaitFor([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, limit)) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      return -1;
    }
    pid_ = -1;
    // Death by a signal is reported the way a shell does it: SIGTERM, number 15, gives 143, which
    // can't be mistaken for an orderly exit with 0.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  void TearDown() override {
    // With a limit of 0 ms, a program that the test left running is killed rather than waited for.
    if (pid_ > 0) Exit(0ms);
    TempFolder::TearDown();
  }

  std::string Output() const {
    std::ifstream file(folder / "stderr");
    return std::string(std::istreambuf_iterator<char>(file), {});
  }
  // The messages of the log lines, without their date and time.
  std::vector<std::string> Messages() const {
    std::vector<std::string> messages;
    std::istringstream lines(Output());
    // The date and time with the space after them take the first 20 characters. A line no longer
    // than that is kept whole.
    for (std::string line; std::getline(lines, line);) messages.push_back(line.size() > 20 ? line.substr(20) : line);
    return messages;
  }
  // The message must match a whole line, not a part of one. The log is read again at each try
  // until the line appears or the wait runs out.
  bool Logged(const std::string& message) {
    return WaitFor([&] {
      const auto messages = Messages();
      return std::find(messages.begin(), messages.end(), message) != messages.end();
    });
  }

  std::string WriteSettings(const std::string& text) {
    const auto path = folder / "settings" / "config.json";
    std::filesystem::create_directories(path.parent_path());
    // The stream is a temporary, so the text is written out and the file closed by the end of this
    // statement, before a program can be started on it. Each call replaces the settings of the one
    // before.
    std::ofstream(path) << text;
    return path.string();
  }

  // Runs the bridge over `laser` on a free local port and waits until it has
  // read the laser's settings; the port it listens on goes to `port`.
  void RunOver(const std::string& laser, int& port) {
    // The listener only finds a free port number. It must be closed before the bridge starts, or
    // the bridge would find the address in use.
    Listener free;
    port = free.Port();
    free.Close();
    const std::string settings = WriteSettings(R"({"serialPort": ")" + laser +
                                               R"(", "rawAddr": "", "httpAddr": "127.0.0.1:)" + std::to_string(port) +
                                               R"("})");
    Run({"-config", settings});
    ASSERT_TRUE(Logged("web page and job API on 127.0.0.1:" + std::to_string(port))) << Output();
    // The web page can be up before the laser has answered, so a second wait looks for the line
    // that begins with "bed ".
    ASSERT_TRUE(WaitFor([&] {
      const auto messages = Messages();
      return std::any_of(messages.begin(), messages.end(), [](const std::string& m) { return m.rfind("bed ", 0) == 0; });
    })) << Output();
  }

  std::string binary = MORV_BRIDGE_BINARY;
  std::vector<std::string> extraEnvironment;
  // Above 0 once Run has started a child, and -1 again after Exit has collected its code; TearDown
  // goes by this to see whether something is left to end.
  pid_t pid_ = -1;
};

TEST_F(Program, ABadCommandLineExitsTwo) {
  // One option that doesn't exist, and one that lacks its value; both must print the usage text.
  // Asking for help with -h is no error and exits 0.
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"-bogus"}, std::vector<std::string>{"-config"}}) {
    Run(arguments);
    EXPECT_EQ(Exit(), 2) << arguments[0];
    EXPECT_NE(Output().find("-config string\n    \tsettings file"), std::string::npos) << Output();
  }
  Run({"-h"});
  EXPECT_EQ(Exit(), 0);
}

TEST_F(Program, AWebPortInUseExitsOne) {
  // Stays open to the end of the test, so the address is still taken when the bridge tries to bind
  // it.
  Listener taken;
  const std::string address = "127.0.0.1:" + std::to_string(taken.Port());
  const std::string settings =
      WriteSettings(R"({"serialPort": "/nonexistent/laser", "rawAddr": "", "httpAddr": ")" + address + R"("})");
  Run({"-config", settings});
  EXPECT_EQ(Exit(), 1);
  const auto messages = Messages();
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.back(), "web page on " + address + ": listen tcp " + address + ": bind: address already in use");
}

TEST_F(Program, AnUnreadableSettingsFileExitsOne) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"baud": "fast"})", "\"baud\" must be a whole number"},
      {R"({"baud": -5})", "\"baud\" must be 0 or one of 115200, 250000, 230400, 57600, 9600"},
  };
  for (const auto& [text, problem] : cases) {
    const std::string settings = WriteSettings(text);
    // Here the path is joined to the option with "="; the other tests pass it as a separate
    // argument, so both spellings are covered.
    Run({"-config=" + settings});
    EXPECT_EQ(Exit(), 1) << text;
    EXPECT_EQ(Messages().back(), "reading " + settings + ": " + problem);
  }
}

TEST_F(Program, ASettingsFileThatIsNoRegularFileOrTooLargeExitsOne) {
  // A FIFO: opening it for reading would wait for a writer for ever.
  const std::string fifo = (folder / "fifo.json").string();
  // Nothing ever opens the FIFO for writing, so a bridge that simply opened it would hang and Exit
  // would give -1 instead of 1.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  Run({"-config", fifo});
  EXPECT_EQ(Exit(), 1);
  ASSERT_FALSE(Messages().empty());
  EXPECT_EQ(Messages().back(), "reading " + fifo + ": open " + fifo + ": not a regular file");

  // Valid settings, padded past the cap: the cap, not the content, refuses them.
  const std::string large =
      WriteSettings(R"({"serialPort": "/nonexistent/laser", "rawAddr": "", "httpAddr": "127.0.0.1:0"})" +
                    std::string(1024 * 1024, ' '));
  Run({"-config", large});
  EXPECT_EQ(Exit(), 1);
  ASSERT_FALSE(Messages().empty());
  EXPECT_EQ(Messages().back(), "reading " + large + ": read " + large + ": larger than 1 MiB");
}

// The program's main thread is blocked writing to standard error.
bool blockedInLogWrite(pid_t pid) {
  // While a process is blocked in a system call, this file starts with the call's number in
  // decimal and then its arguments in hexadecimal. The first argument of write is the descriptor,
  // so 0x2 is standard error. An unreadable file leaves both strings empty and gives false.
  std::ifstream file("/proc/" + std::to_string(pid) + "/syscall");
  std::string number;
  std::string descriptor;
  file >> number >> descriptor;
  return number == std::to_string(SYS_write) && descriptor == "0x2";
}

TEST_F(Program, ASignalDuringStartUpEndsIt) {
  const std::string settings =
      WriteSettings(R"({"serialPort": "/nonexistent/laser", "rawAddr": "", "httpAddr": "127.0.0.1:0"})");
  for (const int signal : {SIGTERM, SIGINT}) {
    // A log that nobody reads holds start-up at its first line.
    int log[2];
    // Non-blocking at first, so that the loop which fills the pipe ends when it is full instead of
    // hanging the test.
    ASSERT_EQ(::pipe2(log, O_CLOEXEC | O_NONBLOCK), 0);
    while (::write(log[1], "x", 1) == 1) {
    }
    // Blocking mode is restored before the spawn. The flag belongs to the open pipe, which the
    // child's standard error shares, so the child's first write now waits instead of failing.
    ASSERT_EQ(::fcntl(log[1], F_SETFL, 0), 0);
    Run({"-config", settings}, log[1]);
    ASSERT_TRUE(WaitFor([&] { return blockedInLogWrite(pid_); })) << strsignal(signal);
    ::kill(pid_, signal);
    // SIGTERM must give 143 and SIGINT 130: at this stage the signal itself ends the program,
    // unlike the orderly exit with 0 once it is running.
    EXPECT_EQ(Exit(), 128 + signal) << strsignal(signal);
    ::close(log[0]);
    ::close(log[1]);
  }
}

// A Debian user outside the dialout group: the port opens for root only. As
// root the bridge runs as nobody; as anyone else the port is closed to its
// owner too.
TEST_F(Program, APortThisUserMayNotOpenIsToldInWords) {
  auto fake = testkit::FakeGrbl::OnPty(linkrig::Laser());
  const std::string port = fake->PortName();
  const bool root = ::geteuid() == 0;
  // Mode 0 shuts out even the owner, but not root, who passes permission checks. That is why a
  // root run keeps 0600 and changes the user instead.
  ASSERT_EQ(::chmod(port.c_str(), root ? 0600 : 0), 0) << std::strerror(errno);
  Listener free;
  const int web = free.Port();
  free.Close();
  const std::string settings = WriteSettings(R"({"serialPort": ")" + port +
                                             R"(", "rawAddr": "", "httpAddr": "127.0.0.1:)" + std::to_string(web) +
                                             R"("})");
  std::vector<std::string> command = {"-config", settings};
  if (root) {
    // The unprivileged user reads the settings through folders it may enter.
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                             std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                             std::filesystem::perms::others_exec);
    // The bridge's path has to be copied into the arguments before the next line overwrites
    // `binary`. setpriv then replaces itself with the bridge, so the process id stays the same and
    // the SIGTERM below reaches the bridge.
    command = {"--reuid=nobody", "--regid=nogroup", "--clear-groups", "--", binary, "-config", settings};
    binary = "/usr/bin/setpriv";
  }
  Run(command);
  EXPECT_TRUE(Logged("waiting for the laser: no permission to open " + port +
                     ": add your user to the dialout group (sudo usermod -aG dialout $USER), then log out and in again"))
      << Output();
  ::kill(pid_, SIGTERM);
  EXPECT_EQ(Exit(), 0) << Output();
}

TEST_F(Program, SigtermDuringAJobStopsItFirst) {
  testkit::FakeGrblOptions options = linkrig::Laser();
  // 500 lines at 20 ms each make a job of about 10 s, so the signal arrives while it is still
  // running.
  options.lineTime = 20ms;
  auto fake = testkit::FakeGrbl::OnPty(options);
  int port = 0;
  RunOver(fake->PortName(), port);
  // A failed assertion inside RunOver ends only that helper, so the test has to stop itself here.
  if (HasFatalFailure()) return;

  std::string job;
  for (int i = 0; i < 500; ++i) job += "G1X" + std::to_string(i % 100) + "F600S100\n";
  httplib::Client client("127.0.0.1", port);
  const auto started = client.Post("/api/job?name=long", job, "text/plain");
  ASSERT_TRUE(started);
  ASSERT_EQ(started->status, 201);

  ::kill(pid_, SIGTERM);
  EXPECT_EQ(Exit(), 0);
  const auto messages = Messages();
  const auto stopping = std::find(messages.begin(), messages.end(), "stopping");
  ASSERT_NE(stopping, messages.end()) << Output();
  // The search starts at "stopping", so this line must come after it and not merely somewhere in
  // the log.
  EXPECT_NE(std::find(stopping, messages.end(), "stopping the running job first"), messages.end())
      << Output();
  EXPECT_TRUE(std::any_of(messages.begin(), messages.end(), [](const std::string& m) {
    return m.rfind("job \"long\" stopped: the bridge shut down at line ", 0) == 0;
  })) << Output();
  // The laser must get exactly one feed hold and one soft reset (0x18), so the stop is neither
  // left out nor sent twice.
  EXPECT_EQ(fake->RealtimeCount('!'), 1u);
  EXPECT_EQ(fake->RealtimeCount('\x18'), 1u);
}

// A job uploaded while the bridge is frozen, by a client that gives up and
// closes before it wakes, must not burn when it does; one whose client
// waits runs.
TEST_F(Program, AJobWhoseSenderLeftWhileTheBridgeWasFrozenNeverStarts) {
  auto fake = testkit::FakeGrbl::OnPty(linkrig::Laser());
  int port = 0;
  RunOver(fake->PortName(), port);
  if (HasFatalFailure()) return;

  const struct {
    const char* name;
    bool stays;
    std::string line;
  } rows[] = {{"Gone", false, "G1X11Y11"}, {"Kept", true, "G1X22Y22"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // While the process is stopped the kernel still completes connections and stores what they
    // send, so the whole upload waits there for the bridge to wake.
    ASSERT_EQ(::kill(pid_, SIGSTOP), 0);
    const std::string body = row.line + "\n";
    auto sender = std::make_unique<bridge::testing::RawClient>(port);
    sender->Send(bridge::testing::RawRequest("POST", std::string("/api/job?name=") + row.name, port,
                                             "Content-Length: " + std::to_string(body.size()) + "\r\n") +
                 body);
    // The connection is closed before SIGCONT, so the bridge finds the request and its sender's
    // departure together when it wakes.
    if (!row.stays) sender.reset();
    std::this_thread::sleep_for(300ms);
    ASSERT_EQ(::kill(pid_, SIGCONT), 0);
    const auto ran = [&] {
      const auto lines = fake->Lines();
      return std::find(lines.begin(), lines.end(), row.line) != lines.end();
    };
    if (row.stays) {
      EXPECT_EQ(bridge::testing::Parse(sender->ReadReply()).status, 201);
      EXPECT_TRUE(WaitFor(ran)) << "the job of a client that waited runs";
      continue;
    }
    EXPECT_TRUE(Logged("job \"Gone\" not started: its sender had gone")) << Output();
    // Something that must not happen can't be waited for, so half a second is left in which a
    // wrongly started job would show up at the laser.
    std::this_thread::sleep_for(500ms);
    EXPECT_FALSE(ran()) << "no line of a job whose sender had gone reaches the laser";
    EXPECT_EQ(Output().find("job \"Gone\" started"), std::string::npos) << Output();
  }
}

TEST_F(Program, SigintWhileIdleEndsAtOnce) {
  Listener free;
  const std::string address = "127.0.0.1:" + std::to_string(free.Port());
  free.Close();
  const std::string settings =
      WriteSettings(R"({"serialPort": "/nonexistent/laser", "rawAddr": "", "httpAddr": ")" + address + R"("})");
  Run({"-config", settings});
  // The signal is sent only after this line; during start-up it would end the program with 130
  // instead of 0.
  ASSERT_TRUE(Logged("web page and job API on " + address)) << Output();
  ::kill(pid_, SIGINT);
  EXPECT_EQ(Exit(5s), 0);
  const auto messages = Messages();
  EXPECT_EQ(messages.front(), "Morv Bridge 0.6.0, settings in " + settings);
  // The link loop is told to end, not waited for, so its own last line may
  // still follow "stopping".
  EXPECT_EQ(std::count(messages.begin(), messages.end(), "stopping"), 1) << Output();
  EXPECT_EQ(std::count(messages.begin(), messages.end(), "stopping the running job first"), 0);
}

}  // namespace

namespace {

TEST_F(Program, AKilledBridgeLeavesTheOfflineWill) {
  brokerrig::Broker broker(folder / "broker", brokerrig::Listener::Plain);
  // The watcher subscribes before the bridge starts, so it sees "online" first and then the change
  // to "offline".
  brokerrig::Watcher watcher(broker.Address("tcp"), {"morv/morv_workshop/status"});
  const std::string settings = WriteSettings(R"({"serialPort": "/nonexistent/laser", "rawAddr": "", )"
                                             R"("httpAddr": "127.0.0.1:0", "name": "Workshop", "mqttBroker": ")" +
                                             broker.Address("tcp") + R"("})");
  Run({"-config", settings});
  ASSERT_TRUE(watcher.WaitFor([](const std::vector<brokerrig::Message>& seen) {
    return !seen.empty() && seen.back().payload == "online";
  }));
  // SIGKILL leaves the bridge no chance to send anything, so "offline" can only be the will that
  // the broker publishes when the connection breaks.
  ASSERT_EQ(::kill(pid_, SIGKILL), 0);
  Exit();
  EXPECT_TRUE(watcher.WaitFor([](const std::vector<brokerrig::Message>& seen) {
    return !seen.empty() && seen.back().payload == "offline";
  }));
}

// "-snapshot" through the program over the fake camera.
class Snapshot : public Program {
 protected:
  void SetUp() override {
    Program::SetUp();
    // The rig is the same bridge over a fake camera, which MORV_RIG_CAMERA selects; the fake laser
    // must exist before the settings can name its port.
    binary = MORV_BRIDGE_RIG;
    laser = testkit::FakeGrbl::OnPty();
    settings = WriteSettings(R"({"serialPort": ")" + laser->PortName() + R"(", "httpAddr": "127.0.0.1:0", "rawAddr": ""})");
  }
  void TearDown() override {
    // Runs after each test of this fixture, failures included: taking a picture must not send the
    // laser a single line.
    EXPECT_TRUE(laser->Lines().empty()) << "the snapshot touched the laser";
    laser.reset();
    Program::TearDown();
  }

  std::unique_ptr<testkit::FakeGrbl> laser;
  std::string settings;
};

TEST_F(Snapshot, SavesTheCamerasPicture) {
  const std::string picture = (folder / "bed.jpg").string();
  ::umask(0077);
  // The child inherits the strict umask, under which a newly created file would lose all rights
  // for group and others. The 0644 expected below therefore shows that the program sets the mode
  // itself.
  Run({"-config", settings, "-snapshot", picture});
  ::umask(0022);
  EXPECT_EQ(Exit(), 0) << Output();
  // Made with the same arguments as the rig's own camera picture, so the saved file can be
  // compared byte for byte.
  const std::string expected = fakecamera::TestJPEG(640, 480, 1);
  std::ifstream file(picture, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), expected);
  struct stat info {};
  ASSERT_EQ(::stat(picture.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
  EXPECT_EQ(Messages().back(), "saved " + picture + ": Fake Camera, 640 × 480, " + std::to_string(expected.size()) + " bytes");
}

TEST_F(Snapshot, Failures) {
  struct Case {
    const char* name;
    const char* camera;
    std::string picture;
    std::string line;
  };
  const std::string unwritable = (folder / "missing" / "bed.jpg").string();
  const Case cases[] = {
      {"no camera plugged in", "unplugged", (folder / "a.jpg").string(), "no picture: no camera is plugged in"},
      {"no capture backend", "none", (folder / "b.jpg").string(),
       "no picture: this build of the bridge can't use a camera — it needs 64-bit Linux"},
      {"a path that can't be written", "fake", unwritable,
       "saving " + unwritable + ": open " + unwritable + ": no such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Replaces the previous case's variable. The unwritable path uses the working camera, so that
    // the failure comes from saving and not from taking the picture.
    extraEnvironment = {std::string("MORV_RIG_CAMERA=") + c.camera};
    Run({"-config", settings, "-snapshot", c.picture});
    EXPECT_EQ(Exit(), 1);
    ASSERT_FALSE(Messages().empty());
    EXPECT_EQ(Messages().back(), c.line);
    // A failed snapshot must not leave an empty or partial file behind.
    EXPECT_FALSE(std::filesystem::exists(c.picture));
  }
}

TEST_F(Snapshot, SettingsThatCantBeReadAreTheDefaultsAndNoFileIsMade) {
  const std::string missing = (folder / "nowhere" / "config.json").string();
  const std::string broken = WriteSettings("{not json");
  // A missing and a malformed settings file both still give a picture, whereas a normal start
  // exits 1 on settings it can't accept.
  for (const std::string& path : {missing, broken}) {
    SCOPED_TRACE(path);
    Run({"-config", path, "-snapshot", (folder / "bed.jpg").string()});
    EXPECT_EQ(Exit(), 0) << Output();
  }
  EXPECT_FALSE(std::filesystem::exists(missing));
  std::ifstream file(broken);
  // The malformed file must keep its text, so the user's settings aren't overwritten with
  // defaults.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), "{not json");
}

}  // namespace
