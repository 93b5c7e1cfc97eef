// The whole bridge's HTTP under floods and broken bodies, over a fake GRBL.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>
#include <random>
#include <set>

#include "bridge/tests/bridge_rig.hpp"
#include "bridge/tests/client_swarm.hpp"
#include "bridge/tests/fake_camera.hpp"
#include "bridge/tests/test_server.hpp"

namespace {

using bridge::testing::Parse;
using bridge::testing::Parsed;
using bridge::testing::RawClient;
using bridge::testing::RawRequest;
using bridge::testing::Replies;
using bridgerig::BridgeRig;
using bridgerig::errorBody;
using bridgerig::JobLines;
using linkrig::WaitFor;
using Json = nlohmann::json;
using namespace std::chrono_literals;


struct BrokenBodyCase {
  const char* name;
  const char* path;
  std::string body;  // chunked, as sent
  int status;
  std::string error;
};

class StrictBodies : public BridgeRig {};

TEST_F(StrictBodies, ABodyThatFailsToReadGetsItsRoutesAnswerOnceAndNothingRuns) {
  ASSERT_TRUE(Ready());
  const int port = service->HTTPPort();
  const std::string tooLarge = "that job is too large to upload";
  const std::string hint = "send {\"line\": \"…\"}";
  // Forty bytes of G-code; any part of it run would move the head.
  const std::string gcode = "G21\nG90\nG0X10Y10\nG1X50Y50\nG1X60Y60F6000\n";
  ASSERT_EQ(gcode.size(), 40u);
  const BrokenBodyCase cases[] = {
      {"a chunk followed by X", "/api/job?name=halfjob", "4\r\nG21\nX\r\n0\r\n\r\n", 413, tooLarge},
      {"a chunk declared shorter than its data", "/api/job?name=halfjob", "10\r\n" + gcode + "\r\n0\r\n\r\n", 413,
       tooLarge},
      {"a size written 0x2", "/api/job", "0x2\r\nG0\r\n0\r\n\r\n", 413, tooLarge},
      {"a size written +2", "/api/job", "+2\r\nG0\r\n0\r\n\r\n", 413, tooLarge},
      {"a size after a blank", "/api/job", " 2\r\nG0\r\n0\r\n\r\n", 413, tooLarge},
      {"a last chunk written 0x0", "/api/job", "4\r\nG21\n\r\n0x0\r\n\r\n", 413, tooLarge},
      {"a negative size", "/api/job", "-2\r\nG0\r\n0\r\n\r\n", 413, tooLarge},
      {"a size of 17 hex digits", "/api/job", "10000000000000004\r\nG21\n\r\n0\r\n\r\n", 413, tooLarge},
      {"a chunk with no line end after it", "/api/job", "4\r\nG21\n0\r\n\r\n", 413, tooLarge},
      {"a command chunk declared shorter than its data", "/api/command",
       "8\r\n{\"line\":\"G0X5\"}\r\n0\r\n\r\n", 400, hint},
      {"a command chunk size written 0x10", "/api/command", "0x10\r\n{\"line\":\"G0X5\"}\r\n0\r\n\r\n", 400, hint},
  };
  // A request packed behind the body: it must not be read as one.
  const std::string packed = RawRequest("GET", "/api/config", port);
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    const std::size_t linesBefore = fake->LineCount();
    RawClient raw(port);
    raw.Send(RawRequest("POST", row.path, port, "Transfer-Encoding: chunked\r\n") + row.body + packed);
    bool closed = false;
    const std::string text = raw.ReadAll(&closed, 10s);
    EXPECT_EQ(Replies(text), 1u) << text;
    const Parsed reply = Parse(text);
    EXPECT_EQ(reply.status, row.status) << text;
    EXPECT_EQ(reply.body, errorBody(row.error));
    EXPECT_TRUE(closed);
    EXPECT_FALSE(Snapshot().job) << "no job is started";
    EXPECT_EQ(fake->LineCount(), linesBefore) << "the laser got no line";
  }
  EXPECT_TRUE(JobLines(*fake).empty());
}

// Clients that keep the server's threads busy: long polls for a frame that
// never comes, each sent again once answered, and picture streams never
// read. A connection the server closes is opened again at once.
class PictureFlood {
 public:
  PictureFlood(int port, std::size_t polls, std::size_t streams) : port_(port), polls_(polls) {
    for (std::size_t i = 0; i < polls + streams; ++i) clients_.push_back(open(i));
    thread_ = std::thread([this] { run(); });
  }
  ~PictureFlood() {
    done_ = true;
    thread_.join();
  }
  PictureFlood(const PictureFlood&) = delete;
  PictureFlood& operator=(const PictureFlood&) = delete;

 private:
  std::unique_ptr<RawClient> open(std::size_t index) {
    auto client = std::make_unique<RawClient>(port_);
    client->Send(index < polls_ ? RawRequest("GET", "/api/camera/frame?after=18446744073709551615", port_)
                                : RawRequest("GET", "/api/camera/stream", port_));
    return client;
  }

  void run() {
    while (!done_) {
      std::vector<pollfd> sockets;
      for (std::size_t i = 0; i < polls_; ++i) {
        sockets.push_back(pollfd{.fd = clients_[i]->fd(), .events = POLLIN, .revents = 0});
      }
      ::poll(sockets.data(), sockets.size(), 100);
      for (std::size_t i = 0; i < sockets.size(); ++i) {
        if (sockets[i].revents == 0) continue;
        char sink[4096];
        const ssize_t got = ::recv(sockets[i].fd, sink, sizeof sink, MSG_DONTWAIT);
        if (got <= 0) {
          clients_[i] = open(i);
        } else if (std::string_view(sink, static_cast<std::size_t>(got)).find("HTTP/1.1 ") != std::string_view::npos) {
          clients_[i]->Send(RawRequest("GET", "/api/camera/frame?after=18446744073709551615", port_));
        }
      }
    }
  }

  const int port_;
  const std::size_t polls_;
  std::vector<std::unique_ptr<RawClient>> clients_;
  std::atomic<bool> done_ = false;
  std::thread thread_;
};

// One keep-alive client's exchange: the reply, or none when the connection
// ended without one. With `resend`, as the app's HTTP client does, a request
// on a kept connection that the server closed while it was idle (nothing of
// a reply came) is sent once more on a new connection.
class KeptConnection {
 public:
  explicit KeptConnection(int port, bool resend = false) : port_(port), resend_(resend) {}

  std::optional<Parsed> Exchange(const std::string& request) {
    const bool reused = client_ != nullptr;
    bool replied = false;
    std::optional<Parsed> reply = once(request, replied);
    if (!reply && resend_ && reused && !replied) reply = once(request, replied);
    return reply;
  }

 private:
  std::optional<Parsed> once(const std::string& request, bool& replied) {
    if (!client_) client_ = std::make_unique<RawClient>(port_);
    if (!client_->Send(request)) return drop();
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    std::size_t headEnd = std::string::npos;
    std::size_t length = 0;
    for (;;) {
      if (headEnd == std::string::npos && (headEnd = text.find("\r\n\r\n")) != std::string::npos) {
        const Parsed head = Parse(text.substr(0, headEnd + 4));
        const std::string declared = head.Header("Content-Length");
        std::from_chars(declared.data(), declared.data() + declared.size(), length);
      }
      if (headEnd != std::string::npos && text.size() >= headEnd + 4 + length) break;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd entry{.fd = client_->fd(), .events = POLLIN, .revents = 0};
      if (left.count() <= 0 || ::poll(&entry, 1, static_cast<int>(left.count())) <= 0) return drop();
      char chunk[4096];
      const ssize_t got = ::recv(client_->fd(), chunk, sizeof chunk, 0);
      if (got <= 0) return drop();
      replied = true;
      text.append(chunk, static_cast<std::size_t>(got));
    }
    Parsed reply = Parse(text);
    if (reply.Header("Connection") == "close") client_.reset();
    return reply;
  }
  std::optional<Parsed> drop() {
    client_.reset();
    return std::nullopt;
  }

  const int port_;
  const bool resend_;
  std::unique_ptr<RawClient> client_;
};

// A bridge streaming a long job, its camera sending frames, for the floods.
class Flooded : public BridgeRig {
 protected:
  testkit::FakeGrblOptions FakeOptions() override {
    auto options = linkrig::Laser();
    options.lineTime = 5ms;  // the job runs through the whole test
    return options;
  }
  bridge::CaptureBackend CameraBackend() override {
    capture.AutoFrames(20ms, "\xff\xd8picture");
    return capture.Backend();
  }
  void TearDown() override {
    capture.End();
    BridgeRig::TearDown();
  }

  // One request on a new connection, as a client that comes during the
  // flood sends it; the reply and how long it took.
  std::pair<Parsed, std::chrono::milliseconds> timed(std::string_view method, std::string_view path) {
    const auto start = std::chrono::steady_clock::now();
    RawClient fresh(service->HTTPPort());
    fresh.Send(RawRequest(method, path, service->HTTPPort(), "Connection: close\r\n"));
    Parsed reply = Parse(fresh.ReadAll(nullptr, 10s));
    return {std::move(reply), std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)};
  }

  // A job of 4,000 lines, long enough to run through the whole test.
  void startLongJob() {
    std::string gcode;
    for (int i = 0; i < 4000; ++i) gcode += "G1X" + std::to_string(i % 100) + "\n";
    ASSERT_EQ(client->Post("/api/job?name=Long", gcode, "text/plain")->status, 201);
  }

  // Status, pause, resume and STOP are each answered on new connections,
  // and STOP ends the job, while the flood goes on. The bound is liveness,
  // not speed (their times are the flood benchmark's): an urgent request
  // shut out waits for some connection's head time-out or for the flood's
  // end, so each must come back within a head time-out.
  void urgentRoutesAnswerInTime() {
    urgentRoutesAnswerInTime([this](std::string_view method, std::string_view path) { return timed(method, path); });
  }

  using Timed = std::function<std::pair<Parsed, std::chrono::milliseconds>(std::string_view, std::string_view)>;

  // The same over `ask`: a new connection each, or the app's kept one.
  void urgentRoutesAnswerInTime(const Timed& ask) {
    const auto bound = bridge::ServerOptions{}.headerTimeout;
    const std::size_t stopsBefore = fake->RealtimeCount('\x18');
    for (int round = 0; round < 3; ++round) {
      const auto [status, took] = ask("GET", "/api/status");
      EXPECT_EQ(status.status, 200);
      EXPECT_EQ(machineOf(status)["job"]["state"], "running");
      EXPECT_LT(took, bound) << "status, round " << round;
    }
    const auto [paused, pauseTook] = ask("POST", "/api/job/pause");
    EXPECT_EQ(machineOf(paused)["job"]["state"], "paused") << paused.body;
    EXPECT_LT(pauseTook, bound);
    const auto [resumed, resumeTook] = ask("POST", "/api/job/resume");
    EXPECT_EQ(resumed.status, 200) << resumed.body;
    EXPECT_EQ(machineOf(resumed)["job"]["state"], "running");
    EXPECT_LT(resumeTook, bound);
    const auto [stopped, stopTook] = ask("POST", "/api/stop");
    EXPECT_EQ(machineOf(stopped)["job"]["state"], "stopped") << stopped.body;
    EXPECT_LT(stopTook, bound);
    EXPECT_TRUE(WaitFor([&] { return fake->RealtimeCount('\x18') == stopsBefore + 1; }));
  }

  static Json machineOf(const Parsed& reply) {
    const Json json = Json::parse(reply.body, nullptr, false);
    return json.is_object() && json.contains("bridge") ? json["machine"] : json;
  }

  fakecamera::FakeCapture capture;
};

TEST_F(Flooded, StatusPauseResumeAndStopAreAnsweredInTime) {
  ASSERT_TRUE(Ready());
  ASSERT_NO_FATAL_FAILURE(startLongJob());

  // More long polls than the server has threads, and more connections than it
  // lets wait.
  PictureFlood flood(service->HTTPPort(), 400, 30);
  std::this_thread::sleep_for(1500ms);

  urgentRoutesAnswerInTime();
}

// Whether the hard file limit lets this process hold both ends of `clients`
// connections; the reason it doesn't otherwise.
std::optional<std::string> filesShortFor(std::size_t clients) {
  rlimit files{};
  ::getrlimit(RLIMIT_NOFILE, &files);
  const std::size_t needed = 2 * clients + 1024;
  if (files.rlim_max == RLIM_INFINITY || files.rlim_max >= needed) return std::nullopt;
  return "the hard file limit (" + std::to_string(files.rlim_max) + ") is below the " + std::to_string(needed) +
         " files this flood needs";
}

// The app's kept connection: opened before the flood, asking for the status
// every quarter second as the app does, renewed after its 100th request as
// the server ends it; the checks' requests go over it between those.
class AppConnection {
 public:
  explicit AppConnection(int port) : port_(port), connection_(port, true) {
    poller_ = std::thread([this] {
      while (!done_) {
        {
          std::lock_guard lock(mu_);
          connection_.Exchange(RawRequest("GET", "/api/status", port_));
        }
        std::this_thread::sleep_for(250ms);
      }
    });
  }
  ~AppConnection() {
    done_ = true;
    poller_.join();
  }
  AppConnection(const AppConnection&) = delete;
  AppConnection& operator=(const AppConnection&) = delete;

  std::pair<Parsed, std::chrono::milliseconds> Timed(std::string_view method, std::string_view path) {
    std::lock_guard lock(mu_);
    const auto start = std::chrono::steady_clock::now();
    auto reply = connection_.Exchange(RawRequest(method, path, port_));
    return {reply.value_or(Parsed{}),
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)};
  }

 private:
  const int port_;
  std::mutex mu_;
  KeptConnection connection_;
  std::atomic<bool> done_ = false;
  std::thread poller_;
};

struct FloodCase {
  const char* name;
  std::vector<swarm::Group> groups;
  std::size_t maxConnections = bridge::ServerOptions{}.maxConnections;
};

void PrintTo(const FloodCase& flood, std::ostream* out) { *out << flood.name; }

class HttpFloods : public Flooded, public ::testing::WithParamInterface<FloodCase> {
 protected:
  bridge::ServerOptions HTTPOptions() override {
    bridge::ServerOptions options;
    options.maxConnections = GetParam().maxConnections;
    return options;
  }
};

TEST_P(HttpFloods, StatusPauseResumeAndStopAreAnsweredInTime) {
  std::size_t clients = 0;
  for (const swarm::Group& group : GetParam().groups) clients += group.count;
  // Each flood client is a file of this process on both ends.
  if (const auto short_ = filesShortFor(clients)) GTEST_SKIP() << *short_;
  ASSERT_TRUE(Ready());
  AppConnection app(service->HTTPPort());
  ASSERT_NO_FATAL_FAILURE(startLongJob());

  swarm::Swarm flood(service->HTTPPort(), GetParam().groups);
  ASSERT_TRUE(WaitFor([&] { return flood.Opened() >= static_cast<long>(clients); }));
  std::this_thread::sleep_for(1500ms);

  {
    SCOPED_TRACE("on new connections");
    urgentRoutesAnswerInTime();
  }
  std::vector<std::string> lines;
  for (int i = 0; i < 4000; ++i) lines.push_back("G1X" + std::to_string(i % 100));
  // Once the laser has restarted after the stop, so that its restart can't
  // end the new job.
  ASSERT_TRUE(WaitFor([&] {
    const auto now = Snapshot();
    return now.connected && !now.stopping && service->Machine().StartJob("Long", lines).job.has_value();
  }));
  {
    SCOPED_TRACE("on the app's kept connection");
    urgentRoutesAnswerInTime([&](std::string_view method, std::string_view path) { return app.Timed(method, path); });
  }
}

using swarm::Group;
using swarm::Kind;

INSTANTIATE_TEST_SUITE_P(
    Floods, HttpFloods,
    ::testing::Values(FloodCase{"UrgentHeadsWithUnreadBodies", {{Kind::UnreadBodyHead, 600}}},
                      FloodCase{"CameraLongPolls", {{Kind::LongPoll, 500}}},
                      FloodCase{"SlowlorisHeads", {{Kind::Slowloris, 1000}}},
                      FloodCase{"ParallelStatusRequests", {{Kind::Status, 3000}}},
                      FloodCase{"UnfinishedBigHeads", {{Kind::BigHead, 8100}}},
                      FloodCase{"LongPollsPastTheCapOfAThousandFiles", {{Kind::LongPoll, 1000}}, 896},
                      FloodCase{"OneByteHeadsReconnecting", {{Kind::OneByte, 1000}}, 500},
                      FloodCase{"AllAtOnce",
                                {{Kind::UnreadBodyHead, 600},
                                 {Kind::LongPoll, 500},
                                 {Kind::Slowloris, 1000},
                                 {Kind::Status, 3000}}}),
    [](const ::testing::TestParamInfo<FloodCase>& flood) -> std::string { return flood.param.name; });

INSTANTIATE_TEST_SUITE_P(
    FloodsPastTheCap, HttpFloods, ::testing::Values(FloodCase{"LongPollsPastTheCap", {{Kind::LongPoll, 8300}}}),
    [](const ::testing::TestParamInfo<FloodCase>& flood) -> std::string { return flood.param.name; });

TEST(HeadFloods, UnfinishedHeadsHoldAtMostTheirBoundAndTheOneComingLongestGivesWay) {
  constexpr std::size_t heads = 8100;
  if (const auto short_ = filesShortFor(heads)) GTEST_SKIP() << *short_;
  bridge::Router router;
  router.Get("/api/status", [](bridge::Request&) { return bridge::JSONReply(200, R"({"ok":true})"); });
  bridge::testing::TestServer server(std::move(router));
  const int port = server.Port();
  RawClient first(port);
  first.Send("GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Big: " + std::string(63'900, 'b'));
  ASSERT_TRUE(WaitFor([&] { return server.Served().HeadBytesMost() >= 63'900; }));

  swarm::Swarm flood(port, {{swarm::Kind::BigHead, heads}});
  const Parsed refused = Parse(first.ReadReply());
  EXPECT_EQ(refused.status, 431);
  EXPECT_EQ(refused.body, errorBody("that request's headers are too large"));
  EXPECT_EQ(refused.Header("Connection"), "close");
  ASSERT_TRUE(WaitFor([&] { return flood.Opened() >= static_cast<long>(heads); }));
  std::this_thread::sleep_for(1s);
  EXPECT_LE(server.Served().HeadBytesMost(), std::size_t{16} << 20);
  // A whole request still gets in beside them.
  EXPECT_EQ(bridge::testing::Exchange(port, RawRequest("GET", "/api/status", port)).status, 200);
}

class Commands : public BridgeRig {};

TEST_F(Commands, EveryLineThatRanWasAnsweredToItsClient) {
  ASSERT_TRUE(Ready());
  constexpr int clients = 120;
  const int port = service->HTTPPort();
  std::mutex mu;
  // Lines answered "ok", and every reply that said the laser didn't answer
  // (the fake answers at once, so none may); a line the laser was too busy
  // for never went out.
  std::multiset<std::string> answered;
  long unanswered = 0;
  long lost = 0;
  std::atomic<bool> done = false;
  std::vector<std::thread> threads;
  for (int i = 0; i < clients; ++i) {
    threads.emplace_back([&, i] {
      std::mt19937 random(static_cast<unsigned>(i));
      std::uniform_int_distribution<int> pause(25, 75);
      KeptConnection connection(port);
      std::multiset<std::string> mine;
      long myUnanswered = 0;
      long myLost = 0;
      while (!done) {
        const int ms = pause(random);
        const std::string line = "G4P0.0" + std::to_string(ms);
        const std::string body = R"({"line":")" + line + "\"}";
        const auto reply = connection.Exchange(RawRequest("POST", "/api/command", port,
                                                          "Content-Length: " + std::to_string(body.size()) + "\r\n") +
                                               body);
        if (!reply) {
          ++myLost;
        } else if (reply->status == 200) {
          mine.insert(line);
        } else if (reply->body == errorBody("the laser didn't answer")) {
          ++myUnanswered;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      }
      std::lock_guard lock(mu);
      answered.insert(mine.begin(), mine.end());
      unanswered += myUnanswered;
      lost += myLost;
    });
  }
  std::this_thread::sleep_for(20s);
  done = true;
  for (auto& thread : threads) thread.join();

  std::multiset<std::string> received;
  for (const std::string& line : fake->Lines()) {
    if (line.rfind("G4P", 0) == 0) received.insert(line);
  }
  EXPECT_EQ(lost, 0) << "replies lost";
  EXPECT_EQ(unanswered, 0) << "told the laser didn't answer";
  EXPECT_GT(answered.size(), 500u);
  // Every line the laser got was answered "ok" to its client, and no other.
  EXPECT_TRUE(received == answered) << received.size() << " lines ran, " << answered.size() << " answered ok";
}

}  // namespace
