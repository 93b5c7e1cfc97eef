#include "app/design/camera_alignment.hpp"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include "app/laser/bridge_controller.hpp"
#include "camera_fixtures.hpp"

using namespace std::chrono_literals;
using app_testing::base64Of;
using app_testing::cameraModel;
using app_testing::enginePicture;
using app_testing::frameReply;
using app_testing::jpegOf;
using app_testing::spinUntil;
using testkit::FakeBridge;

namespace {

void spinFor(std::chrono::milliseconds span) { spinUntil([] { return false; }, span); }

const Json redBlue = enginePicture({{255, 0, 0, 255}, {0, 0, 255, 255}});
const Json green = enginePicture({{0, 255, 0, 255}, {0, 255, 0, 255}});

}  // namespace

class CameraUnderlayTest : public app_testing::CameraRig {};

TEST_F(CameraUnderlayTest, NoLoopRunsUntilABridgeIsInUse) {
  start({{"flattenBed", {{"ok", redBlue}}}});
  const std::string frame = jpegOf(Qt::gray);
  bridge.PushFrame(frame);
  storeModel(cameraModel(100));
  underlay().setEnabled(true);
  EXPECT_EQ(underlay().bridge(), nullptr);
  spinFor(200ms);
  EXPECT_TRUE(bridge.Requests().empty());

  useBridge();
  EXPECT_EQ(underlay().bridge(), state->laser().bridge());
  ASSERT_TRUE(spinUntil([&] { return !underlay().image().isNull(); }));
  EXPECT_EQ(underlay().image().size(), QSize(2, 1));
  EXPECT_EQ(underlay().image().pixelColor(0, 0), QColor(255, 0, 0));
  EXPECT_EQ(underlay().image().pixelColor(1, 0), QColor(0, 0, 255));
  const Json asked = seen("flattenBed").at(0);
  EXPECT_TRUE(CameraCalibrations::same(asked["model"], cameraModel(100)));
  EXPECT_EQ(asked["width"], 400.0);
  EXPECT_EQ(asked["height"], 300.0);
  EXPECT_EQ(asked["surface"], 0.0);
  EXPECT_EQ(asked["jpeg"], base64Of(frame));
  EXPECT_EQ(bridge.Requests("/api/camera/frame").at(0).target, "/api/camera/frame?after=0");

  // The bridge going out of use stops the loop and leaves the picture.
  const auto generation = underlay().generation();
  state->laser().disconnectBridge();
  EXPECT_EQ(underlay().bridge(), nullptr);
  EXPECT_GT(underlay().generation(), generation);
  EXPECT_FALSE(underlay().image().isNull());
}

TEST_F(CameraUnderlayTest, ABridgeWithoutAModelSyncsOnceAndEndsUntilUseThis) {
  start({{"flattenBed", {{"ok", redBlue}}}});
  bridge.PushFrame(jpegOf(Qt::gray));
  useBridge();
  underlay().setEnabled(true);
  ASSERT_TRUE(spinUntil([&] { return bridge.Requests("/api/camera/calibration").size() == 1; }));
  spinFor(300ms);
  EXPECT_EQ(bridge.Requests("/api/camera/calibration").size(), 1u);
  EXPECT_TRUE(bridge.Requests("/api/camera/frame").empty());
  EXPECT_TRUE(underlay().image().isNull());

  // What the line-up sheet's Use This does, with the picture already on.
  storeModel(cameraModel(100));
  underlay().setEnabled(true);
  ASSERT_TRUE(spinUntil([&] { return !underlay().image().isNull(); }));
}

TEST_F(CameraUnderlayTest, SwitchingOffDropsThePictureAndALateAnswerIsNotShown) {
  start({{"flattenBed", {{"ok", redBlue}}}});
  bridge.SetFrameHold(10s);
  bridge.PushFrame(jpegOf(Qt::gray));
  storeModel(cameraModel(100));
  useBridge();
  underlay().setEnabled(true);
  ASSERT_TRUE(spinUntil([&] { return !underlay().image().isNull(); }));
  spinFor(100ms);  // the next frame request now waits at the bridge
  QSignalSpy spy(&underlay(), &CameraUnderlay::changed);
  underlay().setEnabled(false);
  EXPECT_TRUE(underlay().image().isNull());
  EXPECT_EQ(underlay().bridge(), nullptr);
  EXPECT_EQ(spy.count(), 1);
  bridge.PushFrame(jpegOf(Qt::white));
  ASSERT_TRUE(spinUntil([&] { return bridge.Requests("/api/camera/frame").size() == 2; }));
  spinFor(200ms);
  EXPECT_TRUE(underlay().image().isNull());
  EXPECT_EQ(seen("flattenBed").size(), 1u);
  EXPECT_EQ(spy.count(), 1);
}

TEST_F(CameraUnderlayTest, ThicknessReachesTheNextPicture) {
  start({{"flattenBed", {{"ok", redBlue}}}});
  bridge.Script("GET", "/api/camera/frame", frameReply(jpegOf(Qt::gray), 1));
  storeModel(cameraModel(100));
  useBridge();
  underlay().setEnabled(true);
  ASSERT_TRUE(spinUntil([&] { return !seen("flattenBed").empty(); }));
  underlay().setThickness(3);
  const std::size_t before = seen("flattenBed").size();
  ASSERT_TRUE(spinUntil([&] { return seen("flattenBed").size() > before + 1; }));
  EXPECT_EQ(seen("flattenBed").front()["surface"], 0.0);
  EXPECT_EQ(seen("flattenBed").back()["surface"], 3.0);
  EXPECT_EQ(state->prefs().number("material.thickness"), 3.0);
}

TEST_F(CameraUnderlayTest, TheModelIsSyncedAgainAfterItsIntervalAndTheNewerOneUsed) {
  start({{"flattenBed", {{"ok", redBlue}}}});
  bridge.Script("GET", "/api/camera/frame", frameReply(jpegOf(Qt::gray), 1));
  bridge.Once("GET", "/api/camera/calibration", FakeBridge::Reply(404, R"({"error":"not lined up"})"));
  bridge.Script("GET", "/api/camera/calibration", FakeBridge::Reply(200, cameraModel(300, 0.01).dump()));
  storeModel(cameraModel(100));
  underlay().syncEvery = 300ms;
  useBridge();
  underlay().setEnabled(true);
  ASSERT_TRUE(spinUntil([&] { return !seen("flattenBed").empty(); }));
  EXPECT_EQ(seen("flattenBed").front()["model"]["calibratedAt"], 100.0);
  ASSERT_TRUE(spinUntil([&] { return seen("flattenBed").back()["model"]["calibratedAt"] == 300.0; }));
  EXPECT_GE(seen("flattenBed").size(), 3u) << "a few pictures between the syncs";
  EXPECT_EQ(bridge.Requests("/api/camera/calibration").size(), 3u) << "read, App's copy sent, read again";
  EXPECT_TRUE(CameraCalibrations::same(*CameraCalibrations::load(state->prefs(), "Fake laser"), cameraModel(300, 0.01)));
}

TEST_F(CameraUnderlayTest, FailuresAreRetriedAndKeepTheLastPicture) {
  start({{"flattenBed",
          Json::array({Json{{"ok", redBlue}}, Json{{"error", "The camera's picture couldn't be read."}},
                       Json{{"ok", {{"width", 2}, {"height", 1}, {"rgba", "short"}}}}, Json{{"ok", green}}})}});
  bridge.Once("GET", "/api/camera/frame", FakeBridge::Reply(503, R"({"error":"the camera didn't send a picture in time"})"));
  bridge.Script("GET", "/api/camera/frame", frameReply(jpegOf(Qt::gray), 4));
  storeModel(cameraModel(100));
  useBridge();
  underlay().retryWait = 300ms;
  underlay().setEnabled(true);
  ASSERT_TRUE(spinUntil([&] { return !underlay().image().isNull(); }));
  auto frames = bridge.Requests("/api/camera/frame");
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_GE(frames[1].arrived - frames[0].answered, 300ms) << "the retry wait after a failed picture";
  ASSERT_TRUE(spinUntil([&] { return seen("flattenBed").size() == 3; }));
  EXPECT_EQ(underlay().image().pixelColor(0, 0), QColor(255, 0, 0)) << "kept through two failures";
  ASSERT_TRUE(spinUntil([&] { return underlay().image().pixelColor(0, 0) == QColor(0, 255, 0); }));
}

TEST(EngineImage, ReadsRawPixelsAndRefusesWhatDoesNotMatch) {
  struct Case {
    const char* name;
    Json picture;
    bool reads;
  } cases[] = {
      {"two pixels", redBlue, true},
      {"a row short", {{"width", 2}, {"height", 2}, {"rgba", redBlue["rgba"]}}, false},
      {"not base64", {{"width", 1}, {"height", 1}, {"rgba", "!!!!"}}, false},
      {"no size", {{"width", 0}, {"height", 1}, {"rgba", ""}}, false},
      {"a fractional size", {{"width", 2.5}, {"height", 1}, {"rgba", redBlue["rgba"]}}, false},
      {"huge", {{"width", 1 << 20}, {"height", 1 << 20}, {"rgba", ""}}, false},
      {"no pixels", {{"width", 2}, {"height", 1}}, false},
      {"not a picture", Json::array(), false},
  };
  for (const Case& row : cases) {
    std::optional<QImage> image = camera_alignment::engineImage(row.picture);
    EXPECT_EQ(image.has_value(), row.reads) << row.name;
  }
  std::optional<QImage> seen = camera_alignment::engineImage(enginePicture({{10, 20, 30, 128}}));
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->pixelColor(0, 0), QColor(10, 20, 30, 128)) << "straight alpha, rows of red, green, blue, alpha";
}
