// The fake GRBL itself: what the other tests rely on it to catch.
#include "testkit/fake_grbl.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "testkit/process_group.hpp"

namespace {

using namespace std::chrono_literals;

// A blocking TCP connection to the fake on the loopback address. Received bytes pile up for the
// life of the object and are not consumed by a read, so a test can search everything since the
// connection opened, the banner included.
class Client {
 public:
  explicit Client(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~Client() { ::close(fd_); }
  bool Connected() const { return connected_; }
  // A short send counts as a failure. ASSERT_EQ leaves Send alone, so the test itself goes on
  // after a failed send.
  void Send(std::string_view bytes) { ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size())); }
  // Everything received until `until` shows up (or a time limit).
  std::string ReadUntil(std::string_view until, std::chrono::milliseconds limit = 5s) {
    // The search covers all text received so far: a piece that came earlier makes the call return
    // at once, without reading. To wait for a second answer, ask for text that the first one did
    // not contain. On a timeout the partial text comes back, so callers check the content
    // themselves.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (received_.find(until) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd ready{fd_, POLLIN, 0};
      // Polling in slices of 50 ms brings the loop back to its deadline check even when nothing
      // arrives.
      if (::poll(&ready, 1, 50) <= 0) continue;
      char buffer[4096];
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      // Zero means the fake closed the connection, a negative value an error; either way, what
      // came before is still returned.
      if (n <= 0) break;
      received_.append(buffer, static_cast<std::size_t>(n));
    }
    return received_;
  }

 private:
  int fd_;
  bool connected_ = false;
  std::string received_;
};

TEST(FakeGrbl, AnswersOverTCP) {
  auto fake = testkit::FakeGrbl::OnTcp();
  Client client(fake->TcpPort());
  ASSERT_TRUE(client.Connected());
  EXPECT_NE(client.ReadUntil("for help]\r\n").find("\r\nGrbl 1.1h ['$' for help]\r\n"), std::string::npos);
  client.Send("?$I\n");
  const std::string answer = client.ReadUntil("[OPT:V,15,128]\r\nok\r\n");
  EXPECT_NE(answer.find("<Idle|MPos:0.000,0.000,0.000|FS:0,0>\r\n"), std::string::npos);
  EXPECT_NE(answer.find("[VER:1.1h.20190825:]\r\n[OPT:V,15,128]\r\nok\r\n"), std::string::npos);
  // The '?' sent just ahead of "$I" must not end up in the line: it is taken out of the stream and
  // counted as a realtime byte.
  EXPECT_EQ(fake->Lines(), (std::vector<std::string>{"$I"}));
  EXPECT_EQ(fake->RealtimeCount('?'), 1u);
}

TEST(FakeGrbl, CatchesAnOverfilledReceiveBuffer) {
  testkit::FakeGrblOptions options;
  options.lineTime = 1s;  // nothing is answered during the test
  auto fake = testkit::FakeGrbl::OnTcp(options);
  Client client(fake->TcpPort());
  client.ReadUntil("for help]\r\n");
  // Each half is 63 + 1 = 64 bytes. With no line answered yet, 127 bytes may be pending, and the
  // 128th, the last newline, is the one that must be reported.
  client.Send(std::string(63, 'G') + "\n" + std::string(63, 'G') + "\n");  // 128 bytes
  ASSERT_TRUE(fake->WaitUntil([&] { return !fake->Failures().empty(); }));
  EXPECT_EQ(fake->Failures().front(), "receive buffer overflow: a byte came with 127 bytes unanswered");
  EXPECT_EQ(fake->MaxPending(), 127u);
}

TEST(FakeGrbl, ModelsTheLineSpeed) {
  testkit::FakeGrblOptions options;
  options.bytesPerSecond = 10000;
  auto fake = testkit::FakeGrbl::OnTcp(options);
  Client client(fake->TcpPort());
  client.ReadUntil("for help]\r\n");
  // Drops what was counted so far, so that the figures below cover the next 100 bytes alone.
  fake->ResetStats();
  client.Send(std::string(49, 'G') + "\n" + std::string(49, 'G') + "\n");
  client.ReadUntil("ok\r\nok\r\n");
  const testkit::WireStats wire = fake->Wire();
  EXPECT_EQ(wire.bytes, 100u);
  // Two lines of 49 + 1 bytes make 100 bytes; at 10000 bytes per second they keep the line busy
  // for 100 / 10000 = 0.01 s.
  EXPECT_DOUBLE_EQ(wire.busySeconds, 0.01);
  // The bytes cannot arrive faster than the modelled line carries them; the factor 0.999 leaves
  // room for rounding in the measured span.
  EXPECT_GE(wire.spanSeconds, wire.busySeconds * 0.999);
}

TEST(FakeGrbl, WaitsOnItsOwnEvents) {
  auto fake = testkit::FakeGrbl::OnTcp();
  Client client(fake->TcpPort());
  client.ReadUntil("for help]\r\n");
  client.Send("G1X1\n!");
  // The '!' follows the newline on the wire, so once it has been counted, the line before it must
  // already be recorded and can be checked without another wait.
  EXPECT_TRUE(fake->WaitUntil([&] { return fake->RealtimeCount('!') == 1; }));
  EXPECT_EQ(fake->Lines(), (std::vector<std::string>{"G1X1"})) << "bytes are recorded in order";
  EXPECT_FALSE(fake->WaitUntil([&] { return fake->LineCount() == 2; }, 50ms)) << "no second line came";
}

// The fake GRBL program in a session of its own, its output read through pipes.
class Program {
 public:
  explicit Program(std::vector<std::string> arguments) {
    // The program's path goes in before any pointer is taken, because inserting can move the
    // strings that argv points to. posix_spawn takes argv[0] as a path and does not search PATH.
    arguments.insert(arguments.begin(), MORV_FAKE_GRBL_PROGRAM);
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    int out[2], err[2];
    // Close-on-exec keeps the original pipe ends out of the child, while the copies made by dup2
    // stay open there. Since the parent closes its write ends too, a read meets the end of the
    // stream once the child's side has closed.
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // As leader of a new session the child also leads a process group with its own pid as the id,
    // which is what lets the destructor hand pid_ to EndGroup.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    EXPECT_EQ(::posix_spawn(&pid_, argv[0], &actions, &attributes, argv.data(), environ), 0);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    out_ = out[0];
    err_ = err[0];
  }
  ~Program() {
    testkit::EndGroup(pid_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    ::close(out_);
    ::close(err_);
  }
  // Standard output up to its first line end (5 s at the most).
  std::string FirstLine() {
    // Reading one byte at a time leaves whatever follows the newline in the pipe. The newline
    // itself is dropped, and a timeout or end of stream returns the part read so far.
    std::string line;
    char c = 0;
    pollfd ready{out_, POLLIN, 0};
    while (::poll(&ready, 1, 5000) > 0 && ::read(out_, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }
  // Ends it with `signal` (0: waits for it to end by itself); its exit code.
  int End(int signal) {
    if (signal != 0) ::kill(pid_, signal);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    // The child has been reaped and its pid may be reused, so the destructor must not wait for it
    // again.
    pid_ = -1;
    // Death by a signal gives -1, so a test that expects 0 after SIGTERM or SIGINT also proves
    // that the program caught the signal and exited normally.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // Reads to the end of the stream and so blocks while the program holds its standard error open;
  // call it after End.
  std::string Errors() {
    std::string text;
    char buffer[512];
    ssize_t n = 0;
    while ((n = ::read(err_, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
    return text;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
};

TEST(FakeGrblProgram, OnTcpItSaysWhereItListensAnswersThereAndEndsOnTerm) {
  Program program({"tcp", "5"});
  const std::string line = program.FirstLine();
  const std::string prefix = "fake GRBL on 127.0.0.1:";
  // rfind with position 0 can match at the start only, which makes this a prefix test. It has to
  // stop the test on failure, as the port is cut from the text behind the prefix.
  ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
  Client client(std::stoi(line.substr(prefix.size())));
  ASSERT_TRUE(client.Connected());
  EXPECT_NE(client.ReadUntil("for help]\r\n").find("Grbl 1.1h"), std::string::npos);
  client.Send("G1X1\n");
  EXPECT_NE(client.ReadUntil("ok\r\n").find("ok\r\n"), std::string::npos);
  EXPECT_EQ(program.End(SIGTERM), 0);
}

TEST(FakeGrblProgram, OnAPseudoTerminalItNamesItsDevice) {
  Program program({"pty"});
  const std::string line = program.FirstLine();
  const std::string prefix = "fake GRBL on ";
  ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
  struct stat device {};
  ASSERT_EQ(::stat(line.substr(prefix.size()).c_str(), &device), 0) << line;
  EXPECT_TRUE(S_ISCHR(device.st_mode)) << line;
  EXPECT_EQ(program.End(SIGINT), 0);
}

TEST(FakeGrblProgram, WrongArgumentsAreRefusedWithTheUsage) {
  struct Row {
    std::vector<std::string> arguments;
    const char* said;
  };
  const Row rows[] = {
      {{}, "usage: fake-grbl tcp|pty [ms per line]"},
      {{"serial"}, "usage: fake-grbl tcp|pty [ms per line]"},
      {{"tcp", "1", "2"}, "usage: fake-grbl tcp|pty [ms per line]"},
      {{"tcp", "fast"}, "fake-grbl: fast is not a number of milliseconds from 0 to 60000"},
      {{"pty", "-1"}, "fake-grbl: -1 is not a number of milliseconds from 0 to 60000"},
  };
  for (const Row& row : rows) {
    Program program(row.arguments);
    // No signal is sent: the program has to give up by itself with exit code 2, after which its
    // error text can be read to the end.
    EXPECT_EQ(program.End(0), 2) << row.said;
    EXPECT_NE(program.Errors().find(row.said), std::string::npos) << row.said;
  }
}

}  // namespace

// The camera steps wait for the head to reach the place they jogged it to.
TEST(FakeGrbl, FollowsMovesWhenAsked) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    const char* position;
  };
  // Positions start at zero and are in millimetres. The relative jog goes from 10,10 by -2.5,+1 to
  // 7.5,11; the inch jog gives 1 and 2 times 25.4. In the fourth case the jog's G90 does not
  // replace the earlier G91, so G0X1 adds 1 to X5 and ends at 6.
  const Case cases[] = {
      {"an absolute jog", {"$J=G90G21X0.5Y299.5F3000"}, "MPos:0.500,299.500,0.000"},
      {"a relative jog from there", {"$J=G90G21X10Y10F3000", "$J=G91G21X-2.5Y1F3000"}, "MPos:7.500,11.000,0.000"},
      {"a jog in inches", {"$J=G90G20X1Y2F100"}, "MPos:25.400,50.800,0.000"},
      {"a jog's modes hold for the jog alone", {"G91", "$J=G90G21X5Y5F3000", "G0X1"}, "MPos:6.000,5.000,0.000"},
      {"G0 and G1 with the motion mode kept", {"G90 G0 X20 Y30", "G1 X40 F1000 S10", "Y35"}, "MPos:40.000,35.000,0.000"},
      {"G92 and arcs move nothing", {"G0X5Y5", "G92X0Y0", "G2X9Y9I1J1"}, "MPos:5.000,5.000,0.000"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    testkit::FakeGrblOptions options;
    options.followMoves = true;
    auto fake = testkit::FakeGrbl::OnTcp(options);
    Client client(fake->TcpPort());
    client.ReadUntil("for help]\r\n");
    std::string sent;
    for (const std::string& line : test.lines) sent += line + "\n";
    client.Send(sent);
    std::string oks;
    for (std::size_t i = 0; i < test.lines.size(); ++i) oks += "ok\r\n";
    // The status request waits for one ok per line: as a realtime byte it could otherwise be
    // answered before the last move is taken in.
    client.ReadUntil(oks);
    client.Send("?");
    const std::string answer = client.ReadUntil("|FS:0,0>\r\n");
    EXPECT_NE(answer.find(std::string("<Idle|") + test.position + "|FS:0,0>"), std::string::npos) << answer;
  }
}

TEST(FakeGrbl, KeepsItsPositionWithoutFollowing) {
  auto fake = testkit::FakeGrbl::OnTcp();
  Client client(fake->TcpPort());
  client.ReadUntil("for help]\r\n");
  client.Send("$J=G90G21X5Y5F3000\n");
  client.ReadUntil("ok\r\n");
  client.Send("?");
  // The jog is still accepted with an ok, but without followMoves the reported position stays at
  // zero.
  EXPECT_NE(client.ReadUntil("FS:0,0>\r\n").find("<Idle|MPos:0.000,0.000,0.000|FS:0,0>"), std::string::npos);
}

namespace {

// Counts the places where `piece` starts; the search resumes one character further on, so
// overlapping matches count as well.
std::size_t count(const std::string& text, std::string_view piece) {
  std::size_t found = 0;
  for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++found;
  return found;
}

// What the stop tests lean on: merged reports, limit alarms that answer no
// "?", braking from its own settings, silence and a frozen controller.
TEST(FakeGrbl, BehavesAsGrblDoesWhereAStopCares) {
  {
    testkit::FakeGrblOptions options;
    options.reportTime = 20ms;
    auto fake = testkit::FakeGrbl::OnTcp(options);
    Client client(fake->TcpPort());
    client.ReadUntil("for help]\r\n");
    client.Send("?????");
    std::this_thread::sleep_for(100ms);  // past the report's time
    // The ok to this line marks where to stop reading, so the count covers all that was sent
    // before it.
    client.Send("$I\n");
    const std::string answer = client.ReadUntil("ok\r\n");
    EXPECT_EQ(count(answer, "<Idle|"), 1u) << "five requests, one report";
  }
  {
    auto fake = testkit::FakeGrbl::OnTcp();
    Client client(fake->TcpPort());
    client.ReadUntil("for help]\r\n");
    fake->SendAlarm(2);
    client.Send("?$I\n");
    std::string answer = client.ReadUntil("[OPT:V,15,128]\r\nok\r\n");
    EXPECT_EQ(count(answer, "<"), 0u) << "no report after a limit alarm";
    client.Send("\x18");
    // The reset must have reached the fake before the message goes out, or it could be taken for
    // the reset that the message asks for.
    ASSERT_TRUE(fake->WaitUntil([&] { return fake->RealtimeCount('\x18') == 1; }));
    fake->ResetToContinue();
    client.ReadUntil("[MSG:Reset to continue]\r\n");
    std::this_thread::sleep_for(100ms);  // past a boot
    // The text waited for is not expected yet, so this call simply collects for 50 ms. The one
    // banner counted is the one from opening the connection; a second would mean that the early
    // reset had booted the fake.
    EXPECT_EQ(count(client.ReadUntil("unlock]", 50ms), "Grbl 1.1h"), 1u) << "the reset before the message is thrown away";
    client.Send("\x18");
    answer = client.ReadUntil("[MSG:'$H'|'$X' to unlock]\r\n");
    client.Send("?");
    EXPECT_NE(client.ReadUntil("<Alarm|").find("<Alarm|"), std::string::npos) << "reset into alarm";
  }
  {
    testkit::FakeGrblOptions options;
    options.brakesFromSettings = true;
    auto fake = testkit::FakeGrbl::OnTcp(options);
    Client client(fake->TcpPort());
    client.ReadUntil("for help]\r\n");
    client.Send("$120=40\n$121=40\n");
    client.ReadUntil("ok\r\nok\r\n");
    fake->SetAnswering(false);
    client.Send("G1X10F6000\n");
    // With answers turned off there is no ok to wait for, so the line count tells that the move
    // arrived: two settings and one G1 make three.
    ASSERT_TRUE(fake->WaitUntil([&] { return fake->LineCount() == 3; }));
    client.Send("!");
    // F6000 is 6000 / 60 = 100 mm/s, and at 40 mm/s² stopping takes 100 / 40 = 2.5 s, so 0.1 s
    // after the hold the machine must still be slowing down.
    std::this_thread::sleep_for(100ms);
    client.Send("?");
    EXPECT_NE(client.ReadUntil("<Hold:1|").find("<Hold:1|"), std::string::npos) << "2.5 s to slow down";
  }
  {
    testkit::FakeGrblOptions options;
    options.settings = {{120, "40.000"}};
    auto fake = testkit::FakeGrbl::OnTcp(options);
    Client client(fake->TcpPort());
    client.ReadUntil("for help]\r\n");
    client.Send("$RST=$\n$$\n");
    // $132 is the last setting listed, so waiting for it together with its ok ensures the whole
    // list is in before the checks.
    const std::string listed = client.ReadUntil("$132=200.000\r\nok\r\n");
    EXPECT_NE(listed.find("$120=10.000\r\n"), std::string::npos) << "the firmware's defaults back";
    EXPECT_NE(listed.find("$32=0\r\n"), std::string::npos) << "laser mode off";
  }
  {
    testkit::FakeGrblOptions options;
    options.silent = true;
    options.bannerOnOpen = false;  // a boot would lose the bytes
    auto fake = testkit::FakeGrbl::OnTcp(options);
    Client client(fake->TcpPort());
    client.Send("?$I\n");
    // A silent fake still reads and records lines, so this wait proves the request arrived and the
    // empty answer below is not just a matter of timing.
    ASSERT_TRUE(fake->WaitUntil([&] { return fake->LineCount() == 1; }));
    EXPECT_EQ(client.ReadUntil("\n", 200ms).size(), 0u);
  }
  {
    auto fake = testkit::FakeGrbl::OnTcp();
    Client client(fake->TcpPort());
    client.ReadUntil("for help]\r\n");
    fake->SetFrozen(true);
    client.Send("$I\n");
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(fake->LineCount(), 0u) << "nothing read while frozen";
    fake->SetFrozen(false);
    // The line sent during the freeze was held back, not lost: it is answered after the thaw
    // without being sent again.
    EXPECT_NE(client.ReadUntil("ok\r\n").find("[VER:"), std::string::npos);
  }
}

}  // namespace
