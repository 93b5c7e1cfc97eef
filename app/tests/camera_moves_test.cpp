/*
 * Runs the camera's head moves, its wait for an idle laser and its fresh picture against a fake
 * bridge, and checks how coordinates are written. Each step works asynchronously and ends in a
 * callback, so a test spins the event loop until that comes. For the moves and the wait, an empty
 * optional means success and a sentence is what the user would read. The requests the fake has
 * recorded then show which jogs were sent and how often the status was read. Tests that go through
 * a table build a new bridge for each row, so these counts start from zero.
 */
#include "app/design/camera/camera_moves.hpp"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>

#include "app/laser/bridge/bridge_controller.hpp"
#include "fixtures.hpp"
#include "testkit/fake_bridge.hpp"

using namespace std::chrono_literals;
using app_testing::spinUntil;
using testkit::FakeBridge;

namespace {

// Waits this short let the tests that use up all 240 or 80 status reads come to their end quickly.
constexpr CameraMoves::Timing quick{1ms, 1ms, 20ms};

// The status the bridge sends, with the work position as given.
std::string statusWith(const std::string& state, const std::string& wpos) {
  // The state is put in quotes here, but the work position goes in as raw JSON, so a caller can
  // pass an incomplete one such as "[]" or "[399.5]".
  return R"({"bridge":{"version":"1.0.0","name":"Fake laser"},"machine":{"connected":true,"controller":"none",)"
         R"("watchers":0,"status":{"state":")" +
         state + R"(","mpos":[0,0,0],"wpos":)" + wpos + R"(,"feed":0,"power":0}}})";
}

std::string jogLine(const FakeBridge::Request& request) {
  // A body without a "line" gives an empty string, so the comparison fails with a readable message
  // instead of throwing.
  return nlohmann::json::parse(request.body).value("line", "");
}

}  // namespace

class CameraMovesTest : public ::testing::Test {
 protected:
  // Turns a step with a callback into a plain call. Nothing comes back both on success and when
  // the step never finishes; the expectation on the wait tells the two apart.
  std::optional<std::string> await(const std::function<void(CameraMoves::Done)>& step) {
    bool finished = false;
    std::optional<std::string> sentence;
    step([&](std::optional<std::string> said) {
      finished = true;
      sentence = std::move(said);
    });
    EXPECT_TRUE(spinUntil([&] { return finished; }));
    return sentence;
  }
  std::optional<std::string> park(ParkCorner corner, double width, double height) {
    return await([&](CameraMoves::Done done) { CameraMoves::park(controller, corner, width, height, done, quick); });
  }

  // Declared before the controller, whose initialiser asks it for the port.
  FakeBridge fake;
  BridgeController controller{"127.0.0.1", false, fake.Port()};
};

TEST_F(CameraMovesTest, ParkingJogsToTheCornerHalfAMillimetreInside) {
  struct Case {
    const char* name;
    ParkCorner corner;
    double width, height;
    double x, y;  // where the head is found afterwards
    const char* line;
  } cases[] = {
      {"back right of 400 × 400", ParkCorner::backRight, 400, 400, 399.5, 399.5, "$J=G90G21X399.5Y399.5F3000"},
      {"front left", ParkCorner::frontLeft, 400, 400, 0.5, 0.5, "$J=G90G21X0.5Y0.5F3000"},
      {"back left of 300.25 deep", ParkCorner::backLeft, 410, 300.25, 0.5, 299.75, "$J=G90G21X0.5Y299.75F3000"},
      {"within 0.29 mm counts as there", ParkCorner::frontRight, 400, 300, 399.21, 0.79, "$J=G90G21X399.5Y0.5F3000"},
  };
  for (const Case& row : cases) {
    FakeBridge bridge;
    BridgeController near("127.0.0.1", false, bridge.Port());
    // The fake's head doesn't follow the jog, so it is placed beforehand where the row wants it
    // found.
    bridge.SetPosition(row.x, row.y);
    bool finished = false;
    std::optional<std::string> sentence;
    CameraMoves::park(near, row.corner, row.width, row.height,
                      [&](std::optional<std::string> said) {
                        finished = true;
                        sentence = said;
                      },
                      quick);
    ASSERT_TRUE(spinUntil([&] { return finished; })) << row.name;
    EXPECT_EQ(sentence, std::nullopt) << row.name;
    auto commands = bridge.Requests("/api/command");
    // Exactly one jog: reading the position again must not send the move again.
    ASSERT_EQ(commands.size(), 1u) << row.name;
    EXPECT_EQ(jogLine(commands[0]), row.line) << row.name;
  }
}

TEST_F(CameraMovesTest, TheLasersOwnStatesComeBackAsSentences) {
  // The number after the colon is a detail of the state and must not keep it from being
  // recognised. Hold and Door share one sentence.
  struct Case {
    const char* state;
    const char* sentence;
  } cases[] = {
      {"Hold:0", "The laser is held — check the lid and its safety switch, then try again."},
      {"Door:1", "The laser is held — check the lid and its safety switch, then try again."},
      {"Alarm", "The laser is in alarm. Unlock or home it, then try again."},
  };
  for (const Case& row : cases) {
    FakeBridge bridge;
    BridgeController near("127.0.0.1", false, bridge.Port());
    bridge.SetState(row.state);
    bool finished = false;
    std::optional<std::string> sentence;
    CameraMoves::park(near, ParkCorner::backLeft, 400, 300,
                      [&](std::optional<std::string> said) {
                        finished = true;
                        sentence = said;
                      },
                      quick);
    ASSERT_TRUE(spinUntil([&] { return finished; })) << row.state;
    EXPECT_EQ(sentence, row.sentence) << row.state;
    // These states don't pass by waiting, so a single read has to settle it.
    EXPECT_EQ(bridge.Requests("/api/status").size(), 1u) << row.state << ": at once";
    EXPECT_TRUE(bridge.Requests("/api/command").empty()) << row.state << ": nothing moves";
  }
}

TEST_F(CameraMovesTest, AMovingLaserIsWaitedForUntilIdle) {
  for (const char* moving : {"Jog", "Run"}) {
    FakeBridge bridge;
    BridgeController near("127.0.0.1", false, bridge.Port());
    bridge.SetState(moving);
    bool finished = false;
    std::optional<std::string> sentence;
    CameraMoves::waitUntilIdle(near,
                               [&](std::optional<std::string> said) {
                                 finished = true;
                                 sentence = said;
                               },
                               {50ms, 1ms, 1ms});
    // Three reads without an answer show that the wait really repeats; a single read could simply
    // be one still being handled.
    ASSERT_TRUE(spinUntil([&] { return bridge.Requests("/api/status").size() >= 3; })) << moving;
    EXPECT_FALSE(finished) << moving;
    bridge.SetState("Idle");
    ASSERT_TRUE(spinUntil([&] { return finished; })) << moving;
    EXPECT_EQ(sentence, std::nullopt) << moving;
  }
}

TEST_F(CameraMovesTest, ALaserThatNeverRestsGivesUpAfter240Reads) {
  fake.SetState("Run");
  // The laser stays in Run throughout, so only the limit on the reads can end this wait.
  auto sentence = await([&](CameraMoves::Done done) { CameraMoves::waitUntilIdle(controller, done, quick); });
  EXPECT_EQ(sentence, "The laser didn't come to a stop. Try again when it's idle.");
  EXPECT_EQ(fake.Requests("/api/status").size(), 240u);
}

TEST_F(CameraMovesTest, AHeadThatDoesNotArriveGivesUpAfter80Reads) {
  struct Case {
    const char* name;
    std::optional<std::string> status;  // none: the fake's own, with the head at (x, y)
    double x, y;
  } cases[] = {
      {"0.3 mm off on one axis", std::nullopt, 399.2, 299.5},
      {"no work position", statusWith("Idle", "[]"), 0, 0},
      {"only one number", statusWith("Idle", "[399.5]"), 0, 0},
  };
  for (const Case& row : cases) {
    FakeBridge bridge;
    BridgeController near("127.0.0.1", false, bridge.Port());
    bridge.SetPosition(row.x, row.y);
    // Replaces each status answer. The state stays Idle so that the jog is sent, and the
    // incomplete position matters only when arrival is judged.
    if (row.status) bridge.Script("GET", "/api/status", FakeBridge::Reply(200, *row.status));
    bool finished = false;
    std::optional<std::string> sentence;
    CameraMoves::park(near, ParkCorner::backRight, 400, 300,
                      [&](std::optional<std::string> said) {
                        finished = true;
                        sentence = said;
                      },
                      quick);
    ASSERT_TRUE(spinUntil([&] { return finished; })) << row.name;
    EXPECT_EQ(sentence, "The head didn't reach the back right corner. Home the laser, then try again.") << row.name;
    // One read to see it idle, one after the jog's own, then 80 while it parks.
    EXPECT_EQ(bridge.Requests("/api/status").size(), 82u) << row.name;
  }
}

TEST_F(CameraMovesTest, ARefusedJogIsTheControllersSentence) {
  // The request itself succeeds with 200; the refusal stands only in the laser's reply inside the
  // body.
  fake.Script("POST", "/api/command", FakeBridge::Reply(200, R"({"replies":["error:15"]})"));
  EXPECT_EQ(park(ParkCorner::backLeft, 400, 300), "The laser rejected it: error:15");
}

TEST_F(CameraMovesTest, AFailedStatusReadKeepsWaiting) {
  fake.SetState("Run");
  // Only the first read fails. The second one shows that the wait went on past the error, and just
  // then is the laser set to Idle.
  fake.Once("GET", "/api/status", FakeBridge::Reply(500, R"({"error":"the bridge is busy"})"));
  bool finished = false;
  std::optional<std::string> sentence;
  CameraMoves::waitUntilIdle(controller,
                             [&](std::optional<std::string> said) {
                               finished = true;
                               sentence = said;
                             },
                             {30ms, 1ms, 1ms});
  ASSERT_TRUE(spinUntil([&] { return fake.Requests("/api/status").size() >= 2; }));
  fake.SetState("Idle");
  ASSERT_TRUE(spinUntil([&] { return finished; }));
  EXPECT_EQ(sentence, std::nullopt);
}

TEST_F(CameraMovesTest, AFreshFrameIsTheSixthAfterTheCurrentOne) {
  // A request for a picture that isn't there yet is held open, so the test decides by its pushes
  // when it is answered.
  fake.SetFrameHold(10s);
  fake.PushFrame("frame 1");
  fake.PushFrame("frame 2");
  std::optional<BridgeResult<std::string>> got;
  CameraMoves::freshFrame(controller, [&](BridgeResult<std::string> result) { got = std::move(result); }, quick);
  ASSERT_TRUE(spinUntil([&] { return fake.Requests("/api/camera/frame").size() == 1; }));
  EXPECT_EQ(fake.Requests("/api/camera/frame")[0].target, "/api/camera/frame?after=0");
  for (int n = 3; n <= 7; ++n) fake.PushFrame("frame " + std::to_string(n));
  // Gives a picture delivered too early the time to arrive, so that the check below could catch
  // it.
  spinUntil([] { return false; }, 100ms);
  EXPECT_FALSE(got) << "frame 7 is only the fifth after frame 2";
  fake.PushFrame("frame 8");
  ASSERT_TRUE(spinUntil([&] { return got.has_value(); }));
  ASSERT_TRUE(got->ok());
  EXPECT_EQ(*got->value, "frame 8");
  // The first request got frame 2, the current one. Asking for what comes after 2 + 5 = 7 makes
  // frame 8 the next answer, so two requests are enough and the frames between aren't fetched.
  EXPECT_EQ(fake.Requests("/api/camera/frame")[1].target, "/api/camera/frame?after=7");
}

TEST_F(CameraMovesTest, AFailedPictureIsTheBridgesError) {
  // The bridge's own words in the body become the sentence, unchanged and without the status code.
  fake.Script("GET", "/api/camera/frame", FakeBridge::Reply(503, R"({"error":"the camera didn't send a picture in time"})"));
  std::optional<BridgeResult<std::string>> got;
  CameraMoves::freshFrame(controller, [&](BridgeResult<std::string> result) { got = std::move(result); }, quick);
  ASSERT_TRUE(spinUntil([&] { return got.has_value(); }));
  ASSERT_FALSE(got->ok());
  EXPECT_EQ(got->error->sentence(), "the camera didn't send a picture in time");
}

TEST(CameraCoordinate, ThreeDecimalsWithoutTrailingZeros) {
  // Rounded, not cut: 12.3456 gives 12.346. Zeros are dropped only after the decimal point, so 400
  // and 10 keep theirs, and -0.0001 rounds to a plain "0" without a minus sign.
  const std::pair<double, const char*> cases[] = {
      {0.5, "0.5"}, {400, "400"}, {399.5, "399.5"}, {-0.0001, "0"}, {0, "0"}, {10, "10"},
      {12.3456, "12.346"}, {-3.25, "-3.25"}, {1000.1, "1000.1"},
  };
  for (const auto& [number, text] : cases) EXPECT_EQ(camera_alignment::g(number), text) << number;
}
