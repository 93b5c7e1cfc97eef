// The raw GRBL-over-TCP port of a whole bridge against a fake GRBL.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "bridge/listen.hpp"
#include "bridge/tests/bridge_rig.hpp"
#include "bridge/tests/test_server.hpp"

namespace {

using bridge::JobState;
using bridge::testing::RawClient;
using bridgerig::BridgeRig;
using linkrig::WaitFor;
using namespace std::chrono_literals;

constexpr std::string_view rawBusy = "another program (LightBurn or Morv in direct mode) is connected on the raw port";

std::string watching(std::string_view reason) {
  return "[MSG:Morv Bridge: watching only, " + std::string(reason) + "]\r\n";
}

// A raw-port client that collects what the bridge sends it.
class Peer {
 public:
  explicit Peer(int port) : client_(port) {}
  bool Send(std::string_view bytes) { return client_.Send(bytes); }
  // Reads on until `text` has come (true), the bridge closes, or 5 s pass.
  bool Receives(std::string_view text) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (received_.find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd entry{.fd = client_.fd(), .events = POLLIN, .revents = 0};
      if (::poll(&entry, 1, 100) <= 0) continue;
      char chunk[4096];
      const ssize_t got = ::recv(client_.fd(), chunk, sizeof chunk, 0);
      if (got <= 0) break;
      received_.append(chunk, static_cast<std::size_t>(got));
    }
    return received_.find(text) != std::string::npos;
  }
  // Everything until the bridge closes the connection.
  std::string UntilClosed() {
    bool closed = false;
    received_ += client_.ReadAll(&closed, 5s);
    return closed ? received_ : "(still open) " + received_;
  }
  const std::string& Received() const { return received_; }

 private:
  RawClient client_;
  std::string received_;
};

class RawPort : public BridgeRig {
 protected:
  std::size_t count(const std::string& line) {
    const auto lines = fake->Lines();
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
  }
  int port() { return service->RawPortNumber(); }
  bool connectedLogged(bool control) {
    return Logged([control](const std::string& line) {
      return line.rfind("raw client 127.0.0.1:", 0) == 0 &&
             line.ends_with(control ? " connected (control: true)" : " connected (control: false)");
    });
  }
};

TEST_F(RawPort, TheFirstClientControlsAndTheOthersWatch) {
  ASSERT_TRUE(Ready());
  Peer controller(port());
  ASSERT_TRUE(connectedLogged(true));
  ASSERT_TRUE(WaitFor([&] { return Snapshot().controller == bridge::Controller::Passthrough; }));
  controller.Send("G0X5\n");
  EXPECT_TRUE(controller.Receives("ok\r\n"));
  EXPECT_EQ(count("G0X5"), 1u);

  // Jobs and commands wait until the controller leaves.
  const auto job = client->Post("/api/job", "G0X1\n", "text/plain");
  EXPECT_EQ(job->status, 409);
  EXPECT_EQ(nlohmann::json::parse(job->body)["error"], "the laser is busy: " + std::string(rawBusy));
  const auto command = client->Post("/api/command", R"({"line": "G0X1"})", "application/json");
  EXPECT_EQ(command->status, 409);

  Peer watcher(port());
  EXPECT_TRUE(watcher.Receives(watching(rawBusy)));
  EXPECT_TRUE(connectedLogged(false));
  // Watchers see what the laser sends, the answers to the bridge's status polls included.
  EXPECT_TRUE(watcher.Receives("<Idle|"));
  EXPECT_EQ(Snapshot().watchers, 2);

  // Of a watcher's bytes only the three harmless real-time bytes get through.
  // The laser takes bytes in order, so once the hold has come the line would have too.
  const std::size_t holds = fake->RealtimeCount('!');
  watcher.Send("G0X9\n!");
  EXPECT_TRUE(WaitFor([&] { return fake->RealtimeCount('!') == holds + 1; }));
  EXPECT_EQ(count("G0X9"), 0u);
}

TEST_F(RawPort, WhenTheControllerLeavesJobsRunAgainAndWatchersStayWatchers) {
  ASSERT_TRUE(Ready());
  auto controller = std::make_unique<Peer>(port());
  ASSERT_TRUE(WaitFor([&] { return Snapshot().controller == bridge::Controller::Passthrough; }));
  Peer watcher(port());
  ASSERT_TRUE(watcher.Receives(watching(rawBusy)));
  controller.reset();
  ASSERT_TRUE(Logged([](const std::string& line) { return line.ends_with(" disconnected"); }));
  ASSERT_TRUE(WaitFor([&] { return Snapshot().controller == bridge::Controller::None; }));

  ASSERT_EQ(client->Post("/api/job", "G0X1\n", "text/plain")->status, 201);
  ASSERT_TRUE(JobIs(JobState::Completed));
  const std::size_t holds = fake->RealtimeCount('!');
  watcher.Send("G0X3\n!");
  EXPECT_TRUE(WaitFor([&] { return fake->RealtimeCount('!') == holds + 1; }));
  EXPECT_EQ(count("G0X3"), 0u);
  EXPECT_EQ(Snapshot().controller, bridge::Controller::None);
}

TEST_F(RawPort, AClientDuringAJobWatches) {
  ASSERT_TRUE(Ready());
  fake->SetAnswering(false);
  ASSERT_EQ(client->Post("/api/job", "G0X1\n", "text/plain")->status, 201);
  Peer watcher(port());
  EXPECT_TRUE(watcher.Receives(watching("a job is running")));
  fake->SetAnswering(true);
  EXPECT_TRUE(JobIs(JobState::Completed));
}

TEST_F(RawPort, AWatchersFeedHoldPausesTheJobAndItsCycleStartResumesIt) {
  ASSERT_TRUE(Ready());
  fake->SetAnswering(false);  // the job keeps running
  ASSERT_EQ(client->Post("/api/job", "G0X1\nG0X2\n", "text/plain")->status, 201);
  Peer watcher(port());
  ASSERT_TRUE(watcher.Receives(watching("a job is running")));
  const auto laserIs = [&](std::string_view state) {
    return WaitFor([&] {
      const auto status = Snapshot().status;
      return status && status->state == state;
    });
  };

  watcher.Send("!");
  ASSERT_TRUE(laserIs("Hold:0"));
  EXPECT_TRUE(JobIs(JobState::Paused)) << "the job follows the laser into the hold";
  const auto resumed = client->Post("/api/job/resume");
  ASSERT_TRUE(resumed);
  EXPECT_EQ(resumed->status, 200) << resumed->body;
  EXPECT_TRUE(laserIs("Run"));
  EXPECT_EQ(Snapshot().job->state, JobState::Running);

  watcher.Send("!");
  ASSERT_TRUE(JobIs(JobState::Paused));
  watcher.Send("~");
  EXPECT_TRUE(laserIs("Run"));
  EXPECT_TRUE(JobIs(JobState::Running)) << "and out of it";
  EXPECT_EQ(fake->RealtimeCount('~'), 2u);

  // A pause given here isn't the watcher's to undo.
  ASSERT_EQ(client->Post("/api/job/pause")->status, 200);
  // The pause's own hold must have reached the laser before the watcher's is counted.
  ASSERT_TRUE(laserIs("Hold:0"));
  const std::size_t holds = fake->RealtimeCount('!');
  watcher.Send("~!");
  ASSERT_TRUE(WaitFor([&] { return fake->RealtimeCount('!') == holds + 1; }));
  EXPECT_EQ(fake->RealtimeCount('~'), 2u);
  EXPECT_EQ(Snapshot().job->state, JobState::Paused);
  EXPECT_EQ(client->Post("/api/job/resume")->status, 200);
  fake->SetAnswering(true);
  EXPECT_TRUE(JobIs(JobState::Completed));
}

TEST_F(RawPort, AJobHeldAfterAnErrorStaysHeldWhateverAWatcherSends) {
  ASSERT_TRUE(Ready());
  fake->When("G0X2", testkit::Action::Reject, 20);
  ASSERT_EQ(client->Post("/api/job", "G0X1\nG0X2\nG0X3\n", "text/plain")->status, 201);
  ASSERT_TRUE(JobIs(JobState::PausedOnError));
  Peer watcher(port());
  ASSERT_TRUE(watcher.Receives(watching("a job is running")));
  // The error's own hold must have reached the laser before the watcher's is counted.
  ASSERT_TRUE(WaitFor([&] {
    const auto status = Snapshot().status;
    return status && status->state == "Hold:0";
  }));
  const std::size_t holds = fake->RealtimeCount('!');
  watcher.Send("~!");
  ASSERT_TRUE(WaitFor([&] { return fake->RealtimeCount('!') == holds + 1; }));
  EXPECT_EQ(fake->RealtimeCount('~'), 0u) << "the held head must not move on";
  std::this_thread::sleep_for(100ms);  // status reports of the hold come meanwhile
  EXPECT_EQ(Snapshot().job->state, JobState::PausedOnError);
  const auto resumed = client->Post("/api/job/resume");
  ASSERT_TRUE(resumed);
  EXPECT_EQ(resumed->status, 409);
  EXPECT_EQ(resumed->body, bridgerig::errorBody("nothing is paused"));
}

TEST_F(RawPort, ANinthClientIsToldThePortIsFullUntilAPlaceIsFree) {
  ASSERT_TRUE(Ready());
  std::vector<std::unique_ptr<Peer>> peers;
  for (int i = 0; i < 8; ++i) peers.push_back(std::make_unique<Peer>(port()));
  ASSERT_TRUE(WaitFor([&] { return Snapshot().watchers == 8; }));
  Peer ninth(port());
  const std::string full = "[MSG:Morv Bridge: the raw port already has 8 clients]\r\n";
  ASSERT_TRUE(ninth.Receives(full)) << ninth.Received();
  EXPECT_EQ(ninth.UntilClosed(), full);
  EXPECT_EQ(Snapshot().watchers, 8);

  // A watcher leaves. The first client the bridge accepted holds the port,
  // and under load that need not be the first one the test opened.
  const auto watcher = std::find_if(peers.rbegin(), peers.rend(),
                                    [](const std::unique_ptr<Peer>& peer) { return peer->Receives(watching(rawBusy)); });
  ASSERT_NE(watcher, peers.rend());
  peers.erase(std::next(watcher).base());
  ASSERT_TRUE(Logged([](const std::string& line) { return line.ends_with(" disconnected"); }));
  Peer next(port());
  EXPECT_TRUE(next.Receives(watching(rawBusy))) << next.Received();
}

TEST_F(RawPort, WithoutALaserAClientIsToldSoAndLetGo) {
  Start(R"({"serialPort": "/nonexistent/laser", "httpAddr": "127.0.0.1:0", "rawAddr": "127.0.0.1:0"})");
  Peer peer(port());
  EXPECT_EQ(peer.UntilClosed(), "[MSG:Morv Bridge: no laser connected]\r\n");
}

}  // namespace

namespace {

TEST(Sockets, NoDelayIsSetAndReadBack) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  EXPECT_TRUE(bridge::SetNoDelay(fd));
  ::close(fd);
}

}  // namespace
