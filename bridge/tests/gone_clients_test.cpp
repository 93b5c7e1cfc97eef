// Requests whose clients have gone before a thread took them: nothing of
// them reaches the laser, and long polls end when their clients close.
#include <gtest/gtest.h>

#include <algorithm>

#include "bridge/tests/bridge_rig.hpp"
#include "bridge/tests/fake_camera.hpp"
#include "bridge/tests/test_server.hpp"

namespace {

using bridge::testing::Parse;
using bridge::testing::RawClient;
using bridge::testing::RawRequest;
using bridgerig::BridgeRig;
using linkrig::WaitFor;
using namespace std::chrono_literals;

constexpr std::size_t generalThreads = 6;

// A bridge whose camera never sends a picture, so that long polls hold the
// few threads it has for requests.
class GoneClients : public BridgeRig {
 protected:
  bridge::CaptureBackend CameraBackend() override { return capture.Backend(); }
  bridge::ServerOptions HTTPOptions() override {
    bridge::ServerOptions options;
    options.requestThreads = generalThreads;
    return options;
  }
  void TearDown() override {
    capture.End();
    BridgeRig::TearDown();
  }

  std::string post(const std::string& target, const std::string& body) {
    return RawRequest("POST", target, service->HTTPPort(), "Content-Length: " + std::to_string(body.size()) + "\r\n") +
           body;
  }

  bool ran(const std::string& line) {
    const auto lines = fake->Lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

  fakecamera::FakeCapture capture;
};

TEST_F(GoneClients, NothingQueuedRunsForAClientThatHasGoneAndLongPollsEndWithTheirClients) {
  ASSERT_TRUE(Ready());
  const int port = service->HTTPPort();
  const struct {
    const char* name;
    std::string gone;  // the request of a client that closes while it waits
    std::string goneLine;
    std::string logged;
    std::string kept;  // the same request of a client that stays
    std::string keptLine;
    int keptStatus;
  } rows[] = {
      {"a command", post("/api/command", R"({"line":"G0X7Y7"})"), "G0X7Y7",
       "command \"G0X7Y7\" not sent: its sender had gone", post("/api/command", R"({"line":"G0X3Y3"})"), "G0X3Y3",
       200},
      {"a job", post("/api/job?name=Gone", "G1X7Y7\n"), "G1X7Y7", "job \"Gone\" not started: its sender had gone",
       post("/api/job?name=Kept", "G1X3Y3\n"), "G1X3Y3", 201},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto pollsStart = std::chrono::steady_clock::now();
    std::vector<std::unique_ptr<RawClient>> polls;
    for (std::size_t i = 0; i < generalThreads; ++i) {
      polls.push_back(std::make_unique<RawClient>(port));
      polls.back()->Send(RawRequest("GET", "/api/camera/frame?after=18446744073709551615", port));
    }
    ASSERT_TRUE(capture.WaitReading());
    std::this_thread::sleep_for(300ms);
    {
      RawClient gone(port);
      gone.Send(row.gone);
      std::this_thread::sleep_for(100ms);
    }
    RawClient kept(port);
    kept.Send(row.kept);
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(ran(row.keptLine)) << "the threads were all held";

    // The long polls end as their clients close, not when their wait runs
    // out: one thread first, for the request that came first, then the rest.
    polls.front().reset();
    EXPECT_TRUE(Logged(row.logged)) << [&] {
      std::string all;
      for (const std::string& line : Log()) all += line + "\n";
      return all;
    }();
    polls.clear();
    EXPECT_EQ(Parse(kept.ReadReply()).status, row.keptStatus);
    EXPECT_LT(std::chrono::steady_clock::now() - pollsStart, 3500ms) << "a long poll ran on after its client closed";
    EXPECT_TRUE(WaitFor([&] { return ran(row.keptLine); }));
    std::this_thread::sleep_for(500ms);
    EXPECT_FALSE(ran(row.goneLine)) << "a line of a client that had gone reached the laser";
    EXPECT_TRUE(WaitFor([&] { return !Snapshot().job || Snapshot().job->state != bridge::JobState::Running; }));
  }
  const auto log = Log();
  EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const std::string& line) { return line.rfind("job \"Gone\"", 0) == 0; }),
            1)
      << "the job of a client that had gone never started";
}

}  // namespace
