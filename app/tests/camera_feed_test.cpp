/*
 * Tests the camera feed's polling loop: when it asks the bridge for a frame, how it spaces and
 * repeats requests, and when it stops. While someone watches, the feed first finds out whether the
 * bridge has a camera, then asks for frame after frame, passing on the number of the last one. The
 * tests script the fake bridge's answers and judge the feed by its public state and by the times
 * in the bridge's request log.
 */
#include "app/laser/bridge/camera_feed.hpp"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QSignalSpy>

#include "fixtures.hpp"
#include "testkit/fake_bridge.hpp"

using namespace std::chrono_literals;
using app_testing::spinUntil;
using testkit::FakeBridge;

namespace {

// A real picture, as the feed decodes it for real. It is wider than it is high, so swapped sides
// would show in the size check.
std::string jpeg() {
  QImage picture(8, 6, QImage::Format_RGB32);
  picture.fill(Qt::red);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  picture.save(&buffer, "JPEG");
  return bytes.toStdString();
}

// The feed sends the X-Frame number back as "after" in its next request; delay holds the answer
// back to imitate a slow camera.
FakeBridge::Reply frameReply(int number, std::string body, std::chrono::milliseconds delay = 0ms) {
  return {200, std::move(body), "image/jpeg", {{"X-Frame", std::to_string(number)}}, delay};
}

}  // namespace

class CameraFeedTest : public ::testing::Test {
 protected:
  // The order matters: the client needs the fake's port and the feed needs the client, and they
  // are destroyed in reverse.
  FakeBridge fake;
  BridgeClient client{"127.0.0.1", fake.Port()};
  CameraFeed feed{client};
  ~CameraFeedTest() override {
    // The feed goes first, so that it has stopped asking by the time the client closes.
    feed.dispose();
    client.close();
    // Lets the aborted replies and the HTTP thread wind down before the process ends.
    spinUntil([] { return false; }, 100ms);
  }
};

TEST_F(CameraFeedTest, DecodesFramesAndFollowsTheirNumbers) {
  fake.PushFrame(jpeg());
  feed.watch();
  ASSERT_TRUE(spinUntil([&] { return feed.image().has_value(); }));
  EXPECT_EQ(feed.image()->size(), QSize(8, 6));
  EXPECT_TRUE(feed.live());
  EXPECT_EQ(feed.supported(), true);
  ASSERT_TRUE(spinUntil([&] { return fake.Requests("/api/camera/frame").size() >= 2; }));
  EXPECT_EQ(fake.Requests("/api/camera/frame")[1].target, "/api/camera/frame?after=1");
  feed.unwatch();
}

TEST_F(CameraFeedTest, ViewersAreCounted) {
  fake.Script("GET", "/api/camera/frame", frameReply(1, "x", 20ms));
  feed.watch();
  feed.watch();
  feed.unwatch();
  // Two watches less one unwatch leave one viewer, so requests have to keep coming.
  ASSERT_TRUE(spinUntil([&] { return fake.Requests("/api/camera/frame").size() >= 3; }));
  feed.unwatch();
  // One unwatch more than there were watches: the count has to stop at 0 and not go to -1.
  feed.unwatch();
  EXPECT_EQ(feed.viewers(), 0);
  std::size_t seen = fake.Requests("/api/camera/frame").size();
  spinUntil([] { return false; }, 500ms);
  // One request may already have been on its way at the last unwatch. At 125 ms apart, a feed
  // still running would add about four in this half second.
  EXPECT_LE(fake.Requests("/api/camera/frame").size(), seen + 1);
}

TEST_F(CameraFeedTest, ABridgeWithoutCameraRoutesGetsNoFrameRequest) {
  fake.SetCamera(false);
  feed.watch();
  ASSERT_TRUE(spinUntil([&] { return feed.supported().has_value(); }));
  EXPECT_EQ(feed.supported(), false);
  spinUntil([] { return false; }, 300ms);
  EXPECT_EQ(fake.Requests("/api/camera/frame").size(), 0u);
  // The camera question is asked once; a "no" isn't asked again during the wait.
  EXPECT_EQ(fake.Requests("/api/camera").size(), 1u);
}

TEST_F(CameraFeedTest, RequestsStartAtLeast125MsApart) {
  struct Case {
    const char* name;
    std::chrono::milliseconds answer;
  } cases[] = {{"quick frames wait out the rest", 40ms}, {"slow frames are followed at once", 300ms}};
  for (const Case& row : cases) {
    FakeBridge bridge;
    BridgeClient near("127.0.0.1", bridge.Port());
    CameraFeed watched(near);
    watched.decode = [](const std::string&) { return QImage(1, 1, QImage::Format_RGB32); };
    bridge.Script("GET", "/api/camera/frame", frameReply(3, "x", row.answer));
    watched.watch();
    ASSERT_TRUE(spinUntil([&] { return bridge.Requests("/api/camera/frame").size() >= 5; })) << row.name;
    watched.dispose();
    // Read after dispose(), when the feed has stopped. Five requests have four gaps between them,
    // hence the division by size minus one: 500 ms over four gaps is 125 ms each.
    auto log = bridge.Requests("/api/camera/frame");
    // Stamped at the fake's side, where a loaded machine delays an arrival
    // and so shortens the gap after it: the pace is held over the whole
    // run, with a little room for a late first arrival; each gap only tells
    // "at once" from a wait of its own, such as the retry wait of 2 s.
    EXPECT_GE((log.back().arrived - log.front().arrived) / (log.size() - 1), 115ms) << row.name;  // at most 8 a second
    for (std::size_t i = 1; i < log.size(); ++i) {
      // A 300 ms answer has used up the 125 ms spacing, so the next request is timed from that
      // answer. A 40 ms one leaves 85 ms to wait and is timed from request to request.
      if (row.answer > 125ms) EXPECT_LT(log[i].arrived - log[i - 1].answered, 1s) << row.name;
      else EXPECT_LT(log[i].arrived - log[i - 1].arrived, 1s) << row.name;
    }
  }
}

TEST_F(CameraFeedTest, FailuresRetryEveryTwoSecondsUntilAGoodFrame) {
  for (int i = 0; i < 3; ++i)
    fake.Once("GET", "/api/camera/frame", {503, R"({"error":"the camera didn't send a picture in time )" + std::to_string(i) + "\"}"});
  feed.watch();
  ASSERT_TRUE(spinUntil([&] { return fake.Requests("/api/camera/frame").size() >= 3; }));
  // The failures are numbered from 0, so this text shows that the third one has been taken in
  // before a good frame is offered.
  ASSERT_TRUE(spinUntil([&] { return feed.error() == "the camera didn't send a picture in time 2"; }));
  fake.PushFrame(jpeg());
  ASSERT_TRUE(spinUntil([&] { return feed.image().has_value(); }));
  EXPECT_EQ(feed.error(), std::nullopt);
  auto log = fake.Requests("/api/camera/frame");
  // Four requests give three waits, each counted from the failed answer to the next request.
  for (std::size_t i = 1; i < 4; ++i) EXPECT_GE(log[i].arrived - log[i - 1].answered, 2s);
  feed.unwatch();
}

TEST_F(CameraFeedTest, AFrameThatIsNotAPictureIsSkipped) {
  fake.Once("GET", "/api/camera/frame", frameReply(7, "not a jpeg"));
  fake.Once("GET", "/api/camera/frame", frameReply(8, "nor this"));
  fake.SetFrameHold(10s);
  feed.watch();
  ASSERT_TRUE(spinUntil([&] { return fake.Requests("/api/camera/frame").size() >= 2; }));
  // A frame that can't be decoded still moves the number on; otherwise the feed would ask for the
  // same bad frame again. It isn't reported as an error either.
  EXPECT_EQ(fake.Requests("/api/camera/frame")[1].target, "/api/camera/frame?after=7");
  EXPECT_FALSE(feed.image());
  EXPECT_EQ(feed.error(), std::nullopt);
  feed.unwatch();
}

TEST_F(CameraFeedTest, DisposeDuringARequestDropsTheReply) {
  fake.Script("GET", "/api/camera/frame", frameReply(1, jpeg(), 400ms));
  feed.watch();
  ASSERT_TRUE(spinUntil([&] { return feed.supported() == true; }));
  // Attached once support is known, so that the signal for that change isn't counted.
  QSignalSpy spy(&feed, &CameraFeed::changed);
  feed.dispose();
  ASSERT_TRUE(spinUntil([&] { return fake.Requests("/api/camera/frame").size() >= 1; }));
  spinUntil([] { return false; }, 200ms);
  EXPECT_EQ(spy.count(), 0);
  EXPECT_FALSE(feed.image());
}
