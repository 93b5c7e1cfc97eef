// The camera's frame cache, its capture loop and its four routes, over the
// fake capture backend and a clock the tests move.
#include "bridge/camera.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <latch>
#include <nlohmann/json.hpp>

#include "bridge/api.hpp"
#include "bridge/config.hpp"
#include "bridge/tests/fake_camera.hpp"
#include "bridge/tests/link_rig.hpp"

namespace {

using namespace std::chrono_literals;
using fakecamera::FakeCapture;
using fakecamera::ManualClock;

// Tests set the config and the fake first and call Make afterwards, so the camera starts from the
// state each test needs. Its callbacks reach back into this fixture, which therefore has to
// outlive it.
class CameraTest : public ::testing::Test {
 protected:
  // The fake is ended first, then the camera is destroyed here, while the mutex, config and log
  // that its callbacks capture are still alive.
  ~CameraTest() override {
    fake.End();
    camera.reset();
  }

  // Builds the camera from callbacks into the fixture and registers its routes on the router,
  // which then refer to this very camera; call it once per test. A null clock means the manual
  // one, and without a backend the camera gets an empty CaptureBackend.
  void Make(bool withBackend = true, std::shared_ptr<bridge::CameraClock> useClock = nullptr) {
    bridge::Camera::Parts parts{
        .settings = [this] {
          // The settings are copied out under the lock, so the camera works on its own copy while
          // a save changes the fixture's.
          std::lock_guard lock(mu);
          return config;
        },
        .save = [this](const std::function<void(bridge::Config&)>& change) -> std::string {
          std::lock_guard lock(mu);
          // A refused save returns before the change is applied, so config keeps its old values.
          // An empty string means the save went through.
          if (!saveError.empty()) return saveError;
          change(config);
          return "";
        },
        .backend = withBackend ? fake.Backend(clock) : bridge::CaptureBackend{},
        .log = [this](std::string_view line) {
          std::lock_guard lock(mu);
          log.emplace_back(line);
        },
        .clock = useClock ? useClock : clock};
    camera = std::make_unique<bridge::Camera>(std::move(parts));
    bridge::CameraRoutes(router, *camera);
  }

  // Hands out a copy, so a test can search the lines while another thread adds more.
  std::vector<std::string> Log() {
    std::lock_guard lock(mu);
    return log;
  }
  // The whole line has to match; part of one isn't enough.
  bool Logged(const std::string& line) {
    const auto lines = Log();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

  // One frame asked for on its own thread.
  std::future<bridge::CameraFrame> Ask(std::uint64_t after, std::chrono::nanoseconds limit = 4s) {
    // The limit runs on the camera's clock: with the manual clock, 4 s pass only when a test
    // advances it.
    return std::async(std::launch::async, [this, after, limit] { return camera->Frame(after, limit); });
  }

  // Runs the route on the calling thread and returns its reply, so a call that waits for a frame
  // or for the clock needs a thread of its own. The body is handed over through a reader that
  // respects the route's limit: a longer one comes back as TooLarge with just its first `limit`
  // bytes.
  bridge::Reply Call(std::string method, std::string path, std::string body = "", bridge::Fields query = {}) {
    bridge::Request request(std::move(method), std::move(path), std::move(query), {},
                            [body](std::size_t limit) {
                              return bridge::Body{body.size() > limit ? bridge::Body::Outcome::TooLarge
                                                                      : bridge::Body::Outcome::Whole,
                                                  body.substr(0, limit)};
                            });
    return router.Dispatch(request);
  }

  // `saved` is the focus in the settings before the lock, and `writes` the focus values the device
  // must be given, in that order.
  void Lock(int saved, const std::vector<int>& writes);

  // Taken by the settings, save and log callbacks and by Log(), which can run on different
  // threads.
  std::mutex mu;
  bridge::Config config;
  std::string saveError;
  std::vector<std::string> log;
  FakeCapture fake;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  bridge::Router router;
  // Empty until Make is called.
  std::unique_ptr<bridge::Camera> camera;
};

TEST_F(CameraTest, FramesAreNumberedAndTheNumbersContinueAfterAnIdleClose) {
  Make();
  // The request is what opens the device; before it nothing is being read.
  auto first = Ask(0);
  ASSERT_TRUE(fake.WaitReading());
  fake.Push("one");
  const auto got = first.get();
  ASSERT_TRUE(got.jpeg);
  EXPECT_EQ(*got.jpeg, "one");
  EXPECT_EQ(got.number, 1u);
  EXPECT_TRUE(Logged("camera: Fake Camera on /dev/video-fake at 640 × 480"));

  // Nobody asks for more than 15 s: the next frame read closes the device.
  ASSERT_TRUE(fake.WaitReading());
  // The clock moves while the loop is inside a read, so by the time "two" arrives the last request
  // is already 15.001 s old.
  clock->Advance(15s + 1ms);
  fake.Push("two");
  // The device closes before the camera says it no longer runs.
  ASSERT_TRUE(linkrig::WaitFor([&] { return !camera->Info().running; }));
  EXPECT_EQ(fake.Closes(), 1);
  EXPECT_TRUE(Logged("camera: closed, nobody watching"));

  auto again = Ask(0);
  ASSERT_TRUE(fake.WaitReading());
  fake.Push("three");
  const auto reopened = again.get();
  ASSERT_TRUE(reopened.jpeg);
  EXPECT_EQ(*reopened.jpeg, "three");
  // "two" took number 2 although nobody asked for it, so the first frame after the reopening is 3,
  // not 1 or 2.
  EXPECT_EQ(reopened.number, 3u);
  EXPECT_EQ(fake.Opens(), 2);
}

TEST_F(CameraTest, AfterWaitsForANewerFrameAndNothingStaleIsServed) {
  Make();
  auto first = Ask(0);
  ASSERT_TRUE(fake.WaitReading());
  fake.Push("one");
  ASSERT_EQ(first.get().number, 1u);

  // Absent "after": the cached frame, while it is under 2 s old.
  clock->Advance(1999ms);
  // A limit of 0 leaves no time to wait, so number 1 has to come from the cache, 1 ms before it
  // goes stale.
  EXPECT_EQ(camera->Frame(0, 0s).number, 1u);

  // "after" equal to the newest waits for the next one.
  auto next = Ask(1);
  // Frame 2 may be pushed only once the request is asleep; otherwise the test wouldn't show that a
  // waiting request is woken by it.
  ASSERT_TRUE(clock->WaitForSleepers(1));
  fake.Push("two");
  const auto second = next.get();
  EXPECT_EQ(second.number, 2u);
  EXPECT_EQ(*second.jpeg, "two");

  // The device stalls: at 2 s the frame is stale and the request waits out its limit.
  ASSERT_TRUE(fake.WaitReading());
  clock->Advance(2s);
  auto stale = Ask(0);
  ASSERT_TRUE(clock->WaitForSleepers(1));
  // The request's whole 4 s limit passes in one step. No frame was pushed, so it ends with the
  // time-out sentence rather than the stale frame 2.
  clock->Advance(4s);
  const auto late = stale.get();
  EXPECT_FALSE(late.jpeg);
  EXPECT_EQ(late.error, "the camera didn't send a picture in time");
}

TEST_F(CameraTest, AFailureIsRememberedForThreeSeconds) {
  fake.SetOpenError("open /dev/video-fake: device or resource busy");
  Make();
  EXPECT_EQ(camera->Frame(0, 4s).error, "open /dev/video-fake: device or resource busy");
  // The fake counts failed opens too, which is how this test tells a new attempt from a remembered
  // failure: the error text is the same for both.
  EXPECT_EQ(fake.Opens(), 1);
  EXPECT_TRUE(Logged("camera: open /dev/video-fake: device or resource busy"));

  clock->Advance(2900ms);
  EXPECT_EQ(camera->Frame(0, 4s).error, "open /dev/video-fake: device or resource busy");
  EXPECT_EQ(fake.Opens(), 1) << "opened again within 3 s of the failure";
  EXPECT_EQ(camera->Info().error, "open /dev/video-fake: device or resource busy");

  // 2900 ms + 100 ms is exactly 3 s, where the remembered failure stops counting, so this request
  // tries the device again and Opens goes to 2.
  clock->Advance(100ms);
  EXPECT_EQ(camera->Frame(0, 4s).error, "open /dev/video-fake: device or resource busy");
  EXPECT_EQ(fake.Opens(), 2);
}

TEST_F(CameraTest, AFailedReadClosesTheDeviceAndIsAnsweredToTheWaiter) {
  Make();
  auto waiting = Ask(0);
  ASSERT_TRUE(fake.WaitReading());
  fake.PushFailure("read /dev/video-fake: no such device");
  EXPECT_EQ(waiting.get().error, "read /dev/video-fake: no such device");
  // Checked right after the answer, without waiting: the device has to be closed before the waiter
  // hears of the error.
  EXPECT_EQ(fake.Closes(), 1);
  EXPECT_TRUE(Logged("camera: read /dev/video-fake: no such device"));
}

TEST_F(CameraTest, RestartClosesAtTheNextFrameAndForgetsAFailure) {
  Make();
  auto first = Ask(0);
  ASSERT_TRUE(fake.WaitReading());
  fake.Push("one");
  ASSERT_TRUE(first.get().jpeg);
  // The loop has to be inside its next read before Restart is called. Restart doesn't break off
  // that read; the push of "two" ends it, and the device closes then.
  ASSERT_TRUE(fake.WaitReading());
  camera->Restart();
  fake.Push("two");
  // The device closes before the camera says it no longer runs; until then
  // the frame just read is still served.
  ASSERT_TRUE(linkrig::WaitFor([&] { return !camera->Info().running; }));
  EXPECT_EQ(fake.Closes(), 1);
  EXPECT_TRUE(Logged("camera: closed, switching to the camera in the settings"));

  // A failure is forgotten at once: the next request opens again.
  fake.SetOpenError("open /dev/video-fake: busy");
  EXPECT_EQ(camera->Frame(0, 4s).error, "open /dev/video-fake: busy");
  // The clock hasn't moved since the failure, so without this Restart the next request would get
  // the remembered error instead of a new open.
  camera->Restart();
  fake.SetOpenError("");
  auto reopened = Ask(0);
  ASSERT_TRUE(fake.WaitReading());
  fake.Push("three");
  // "two" was number 2 and the failed open used up no number, so this is 3. The three opens are
  // the first one, the failed one and this one.
  EXPECT_EQ(reopened.get().number, 3u);
  EXPECT_EQ(fake.Opens(), 3);
}

TEST_F(CameraTest, ACameraTurnedOffIsAnsweredWithoutALogLine) {
  config.cameraDevice = "off";
  // A saved focus is set to show that the reply below leaves it out while the camera is off.
  config.cameraFocus = 30;
  Make();
  EXPECT_EQ(camera->Frame(0, 4s).error, "the camera is turned off in the bridge's settings");
  EXPECT_EQ(fake.Opens(), 0);
  EXPECT_TRUE(Log().empty());
  const auto reply = Call("GET", "/api/camera");
  EXPECT_EQ(reply.body,
            "{\"available\":false,\"running\":false,"
            "\"error\":\"the camera is turned off in the bridge's settings\"}\n");
}

TEST_F(CameraTest, InfoNamesTheChosenCameraWithoutOpeningIt) {
  config.cameraFocus = 12;
  Make();
  // With the device closed the reply has no width or height; they appear in the second GET below,
  // once a frame has been read.
  EXPECT_EQ(Call("GET", "/api/camera").body,
            "{\"available\":true,\"name\":\"Fake Camera\",\"device\":\"/dev/video-fake\","
            "\"running\":false,\"focus\":12}\n");
  EXPECT_EQ(fake.Opens(), 0);

  auto first = Ask(0);
  ASSERT_TRUE(fake.WaitReading());
  fake.Push("one");
  ASSERT_TRUE(first.get().jpeg);
  EXPECT_EQ(fake.OpenedFocus(), 12) << "the saved focus is the backend's to apply at open";
  EXPECT_EQ(Call("GET", "/api/camera").body,
            "{\"available\":true,\"name\":\"Fake Camera\",\"device\":\"/dev/video-fake\","
            "\"width\":640,\"height\":480,\"running\":true,\"focus\":12}\n");

  // The listing changes while the camera runs. Once idleness closes the device, 16 s being past
  // the 15 s allowed, the reply follows the new listing and drops the name, device and focus.
  fake.SetListing({{}, "no camera is plugged in"});
  ASSERT_TRUE(fake.WaitReading());
  clock->Advance(16s);
  fake.Push("two");
  ASSERT_TRUE(linkrig::WaitFor([&] { return !camera->Info().running; }));
  EXPECT_EQ(fake.Closes(), 1);
  EXPECT_EQ(Call("GET", "/api/camera").body,
            "{\"available\":false,\"running\":false,\"error\":\"no camera is plugged in\"}\n");
}

// Locking keeps what autofocus found: the device's value after the settling
// wait, which starts at the open when automatic focus is already in force.
void CameraTest::Lock(int saved, const std::vector<int>& writes) {
  config.cameraFocus = saved;
  // 37 stands for what autofocus found; the lock has to read it back from the device, as no
  // request mentions it.
  fake.SetDeviceFocus(37);
  fake.AutoFrames(2ms, "frame");
  Make();
  // The manual clock stands still until the test advances it, so this is also the time of the
  // open, however late the other thread gets there.
  const bridge::SteadyTime opened = clock->Now();
  // The request blocks in the settling wait, so it runs on its own thread while this one moves the
  // clock.
  auto locked = std::async(std::launch::async, [this] { return Call("POST", "/api/camera/focus", R"({"lock": true})"); });
  // The settling wait is the only one 2.5 s long.
  ASSERT_TRUE(clock->WaitForSleeper(opened + 2500ms));
  clock->Advance(2500ms);
  const auto reply = locked.get();
  EXPECT_EQ(reply.status, 200) << reply.body;
  EXPECT_NE(reply.body.find("\"focus\":37"), std::string::npos) << reply.body;
  EXPECT_EQ(fake.FocusSets(), writes);
  // One read of the focus, and not before 2.5 s: an earlier value could be one that autofocus was
  // still moving away from.
  ASSERT_EQ(fake.FocusReadsAt().size(), 1u);
  EXPECT_GE(fake.FocusReadsAt()[0] - opened, 2500ms);
  EXPECT_EQ(config.cameraFocus, 37);
  EXPECT_TRUE(Logged("camera: focus 37"));
}

// Automatic focus is already on, so the one write is the found value, which fixes it.
TEST_F(CameraTest, LockingWithAutomaticFocusInForce) { Lock(-1, {37}); }

// A saved 20 holds the focus in place, so -1 has to be written first; otherwise there would be
// nothing new for autofocus to find.
TEST_F(CameraTest, LockingWithAManualFocusInForceGoesBackToAutomaticFirst) { Lock(20, {-1, 37}); }

TEST_F(CameraTest, SettingAFocusValue) {
  config.cameraFocus = 40;
  fake.AutoFrames(2ms, "frame");
  Make();
  const auto automatic = Call("POST", "/api/camera/focus", R"({"focus": -1})");
  EXPECT_EQ(automatic.status, 200);
  // Automatic focus is reported by leaving the key out, not as -1.
  EXPECT_EQ(automatic.body.find("focus"), std::string::npos) << automatic.body;
  EXPECT_EQ(config.cameraFocus, -1);
  EXPECT_TRUE(Logged("camera: focus automatic"));

  saveError = "open config.json: read-only file system";
  const auto unsaved = Call("POST", "/api/camera/focus", R"({"focus": 55})");
  EXPECT_EQ(unsaved.status, 409);
  EXPECT_EQ(unsaved.body,
            "{\"error\":\"the focus is set but couldn't be saved: open config.json: read-only file system\"}\n");
  // 55 reached the device although its save was refused: the device is set first and the settings
  // follow, which is why that reply says the focus is set.
  EXPECT_EQ(fake.FocusSets(), (std::vector<int>{-1, 55}));

  // saveError is still set, yet the reply below names just the device's error, so a refused focus
  // value is reported before any trouble with saving.
  fake.SetFocusError("set the focus of /dev/video-fake: invalid argument");
  EXPECT_EQ(Call("POST", "/api/camera/focus", R"({"focus": 3})").body,
            "{\"error\":\"set the focus of /dev/video-fake: invalid argument\"}\n");
}

TEST_F(CameraTest, FocusBodiesThatSayNeither) {
  Make();
  // A lock that is no truth value or a focus that is no whole number does not
  // decode, whatever else the body says.
  for (const char* body : {"{}", R"({"lock": false})", "not json", R"({"focus": "near"})", "[1]",
                           R"({"lock": "yes", "focus": 3})", R"({"lock": 1})", R"({"focus": 3.5})",
                           R"({"lock": false, "focus": 2.0})", R"({"lock": true, "focus": "near"})"}) {
    SCOPED_TRACE(body);
    const auto reply = Call("POST", "/api/camera/focus", body);
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.body, "{\"error\":\"send {\\\"lock\\\": true} or {\\\"focus\\\": N}\"}\n");
  }
  EXPECT_EQ(Call("POST", "/api/camera/focus", std::string(1100, ' ') + "{}").status, 400);
  // Each of these bodies is turned down before the device is opened.
  EXPECT_EQ(fake.Opens(), 0);
}

TEST_F(CameraTest, TheFrameRoute) {
  Make();
  // "x" is no number and is treated like an absent "after", so the first frame answers it.
  auto reply = std::async(std::launch::async, [this] { return Call("GET", "/api/camera/frame", "", {{"after", "x"}}); });
  ASSERT_TRUE(fake.WaitReading());
  fake.Push("\xff\xd8jpeg");
  const auto got = reply.get();
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.contentType, "image/jpeg");
  EXPECT_EQ(got.body, "\xff\xd8jpeg");
  // X-Frame carries the frame's number, the value a client sends back as "after" to get the next
  // one.
  EXPECT_EQ(got.headers, (bridge::Fields{{"Cache-Control", "no-store"}, {"X-Frame", "1"}}));

  // Frame 1 is the newest, so "after=1" waits; with no further push, the 4 s below run out and the
  // route answers 503.
  auto waiting = std::async(std::launch::async, [this] { return Call("GET", "/api/camera/frame", "", {{"after", "1"}}); });
  ASSERT_TRUE(clock->WaitForSleepers(1));
  clock->Advance(4s);
  const auto late = waiting.get();
  EXPECT_EQ(late.status, 503);
  EXPECT_EQ(late.body, "{\"error\":\"the camera didn't send a picture in time\"}\n");
}

TEST_F(CameraTest, ManyViewersShareOneReadPerFrame) {
  Make();
  constexpr int viewers = 8;
  // Round r asks for a frame after number r and must get r + 1: round 0 gets frame 1, round 2 gets
  // frame 3.
  for (std::uint64_t round = 0; round < 3; ++round) {
    std::vector<std::future<bridge::CameraFrame>> asks;
    for (int i = 0; i < viewers; ++i) asks.push_back(Ask(round));
    // All eight requests are asleep before the single push, so one read has to answer them all.
    ASSERT_TRUE(clock->WaitForSleepers(viewers));
    ASSERT_TRUE(fake.WaitReading());
    fake.Push("frame " + std::to_string(round + 1));
    const bridge::JPEG shared = asks.front().get().jpeg;
    ASSERT_TRUE(shared);
    for (int i = 1; i < viewers; ++i) {
      const auto got = asks[static_cast<std::size_t>(i)].get();
      // Compares the pointers, not the bytes: the viewers must share one picture in memory, not
      // hold equal copies.
      EXPECT_EQ(got.jpeg.get(), shared.get()) << "each viewer got its own read";
      EXPECT_EQ(got.number, round + 1);
    }
  }
  // 24 requests were answered from three reads.
  EXPECT_EQ(fake.Reads(), 3);
}

// The stream over the real clock, so its ticker runs by itself.
TEST_F(CameraTest, TheStreamSendsRisingFramesAtMostTenASecond) {
  // A frame every 5 ms is far faster than ten a second, so the pace measured below is the stream's
  // own.
  fake.AutoFrames(5ms, "\xff\xd8picture");
  Make(true, bridge::SteadyCameraClock());
  const auto reply = Call("GET", "/api/camera/stream");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.contentType, "multipart/x-mixed-replace; boundary=morvframe");
  EXPECT_EQ(reply.headers, (bridge::Fields{{"Cache-Control", "no-store"}}));
  ASSERT_TRUE(reply.stream);

  std::vector<std::string> parts;
  std::vector<std::chrono::steady_clock::time_point> sentAt;
  const auto start = std::chrono::steady_clock::now();
  // The stream runs on this thread until the callback returns false, which it does at the sixth
  // part.
  reply.stream([&](std::string_view part) {
    parts.emplace_back(part);
    sentAt.push_back(std::chrono::steady_clock::now());
    return parts.size() < 6;
  });
  ASSERT_EQ(parts.size(), 6u);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // The length 9 is the two bytes \xff\xd8 plus the seven letters of "picture".
    EXPECT_EQ(parts[i], "--morvframe\r\nContent-Type: image/jpeg\r\nContent-Length: 9\r\n\r\n\xff\xd8picture\r\n");
    // Part i may not come before i × 100 ms, so the sixth (i = 5) not before 500 ms. There is no
    // upper bound, so a slow machine doesn't fail the test.
    EXPECT_GE(sentAt[i] - start, i * 100ms) << "part " << i << " came before its tick";
  }
}

TEST_F(CameraTest, StreamsPastTheCapEndAtOnce) {
  fake.AutoFrames(1ms, "frame");
  Make(true, bridge::SteadyCameraClock());
  // Opens once each viewer has had its first part, and so holds one of the slots.
  std::latch started(bridge::maxPictureStreams);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::vector<std::thread> viewers;
  for (int i = 0; i < bridge::maxPictureStreams; ++i) {
    viewers.emplace_back([&] {
      const auto reply = Call("GET", "/api/camera/stream");
      bool first = true;
      reply.stream([&](std::string_view) {
        // Each viewer counts down once: taking a std::latch below zero is undefined behaviour.
        if (first) started.count_down();
        first = false;
        // Blocking inside the callback keeps the stream open and its slot taken until the test
        // lets go.
        released.wait();
        return false;
      });
    });
  }
  started.wait();
  int parts = 0;
  Call("GET", "/api/camera/stream").stream([&](std::string_view) { return ++parts < 100; });
  // This has to be an EXPECT: an ASSERT would leave the test with unjoined threads, and destroying
  // those ends the whole program.
  EXPECT_EQ(parts, 0);
  release.set_value();
  for (auto& viewer : viewers) viewer.join();
  // The slots are given back.
  Call("GET", "/api/camera/stream").stream([&](std::string_view) { return ++parts < 1; });
  // parts was still 0, so one part shows that a new stream is let in again.
  EXPECT_EQ(parts, 1);
}

TEST_F(CameraTest, WithoutABackendEveryRouteSaysSo) {
  Make(false, bridge::SteadyCameraClock());
  const std::string sentence = "this build of the bridge can't use a camera — it needs 64-bit Linux";
  EXPECT_EQ(Call("GET", "/api/camera").body,
            "{\"available\":false,\"running\":false,\"error\":\"" + sentence + "\"}\n");
  const auto frame = Call("GET", "/api/camera/frame");
  EXPECT_EQ(frame.status, 503);
  EXPECT_EQ(frame.body, "{\"error\":\"" + sentence + "\"}\n");
  const auto stream = Call("GET", "/api/camera/stream");
  // The stream answers 200 even here and then ends without a part, unlike the frame route with its
  // 503.
  EXPECT_EQ(stream.status, 200);
  EXPECT_EQ(stream.contentType, "multipart/x-mixed-replace; boundary=morvframe");
  int parts = 0;
  stream.stream([&](std::string_view) { return ++parts < 10; });
  EXPECT_EQ(parts, 0);
  const auto focus = Call("POST", "/api/camera/focus", R"({"lock": true})");
  EXPECT_EQ(focus.status, 409);
  EXPECT_EQ(focus.body, "{\"error\":\"" + sentence + "\"}\n");
  EXPECT_EQ(camera->List().error, sentence);
}

}  // namespace
