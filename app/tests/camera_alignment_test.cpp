/*
 * Runs the camera underlay against a scripted bridge and engine. With a bridge in use, a stored
 * line-up model and the picture switched on, its loop asks the bridge for a frame, has the engine
 * flatten it with the model and the material's thickness, and keeps the result as the image. The
 * fixture tests take away one of these at a time, or make a step fail, and check what the loop
 * asks for and what picture is left. Two later tests put the real engine behind the same loop,
 * with the frames still coming from the fake bridge. Models are stored under the bridge's name, so
 * a test must use that name for the loop to find one.
 */
#include "app/design/camera/camera_alignment.hpp"

#include <gtest/gtest.h>

#include <QPainter>
#include <QSignalSpy>
#include <iostream>

#include "app/base/engine.hpp"
#include "app/design/canvas/canvas.hpp"
#include "app/design/canvas/design_controller.hpp"

#include "app/laser/bridge/bridge_controller.hpp"
#include "camera_fixtures.hpp"
#include "widget_testing.hpp"
#include "app/startup.hpp"

using namespace std::chrono_literals;
using app_testing::base64Of;
using app_testing::bedPicture;
using app_testing::cameraModel;
using app_testing::enginePicture;
using app_testing::frameReply;
using app_testing::jpegOf;
using app_testing::spinUntil;
using testkit::FakeBridge;

namespace {

// The condition never holds, so this spins for the whole span. It gives something unwanted the
// time to happen before a test checks that it didn't.
void spinFor(std::chrono::milliseconds span) { spinUntil([] { return false; }, span); }

// Two different pixels side by side, so a picture that came out mirrored would be noticed.
const Json redBlue = enginePicture({{255, 0, 0, 255}, {0, 0, 255, 255}});
// The same size as redBlue, so the colour of pixel (0, 0) alone tells which of the two answers is
// being shown.
const Json green = enginePicture({{0, 255, 0, 255}, {0, 255, 0, 255}});

}  // namespace

class CameraUnderlayTest : public app_testing::CameraRig {};

// Frame, model and switch are all in place first, which leaves the bridge as the one thing the
// loop still waits for.
TEST_F(CameraUnderlayTest, NoLoopRunsUntilABridgeIsInUse) {
  start({{"flattenBed", {{"ok", redBlue}}}});
  const std::string frame = jpegOf(Qt::gray);
  bridge.PushFrame(frame);
  storeModel(cameraModel(100));
  underlay().setEnabled(true);
  // The underlay's bridge is the one its loop runs on. It is null without a connection, and also
  // while a bridge is connected but the picture is off.
  EXPECT_EQ(underlay().bridge(), nullptr);
  spinFor(200ms);
  EXPECT_TRUE(bridge.Requests().empty());

  useBridge();
  EXPECT_EQ(underlay().bridge(), state->laser().bridge());
  ASSERT_TRUE(spinUntil([&] { return !underlay().image().isNull(); }));
  EXPECT_EQ(underlay().image().size(), QSize(2, 1));
  EXPECT_EQ(underlay().image().pixelColor(0, 0), QColor(255, 0, 0));
  EXPECT_EQ(underlay().image().pixelColor(1, 0), QColor(0, 0, 255));
  // The engine gets the stored model, the bed's size in mm, the surface height (0 until a
  // thickness is set) and the frame's own bytes in base64. The frame request says after=0 because
  // no frame has been taken yet.
  const Json asked = seen("flattenBed").at(0);
  EXPECT_TRUE(CameraCalibrations::same(asked["model"], cameraModel(100)));
  EXPECT_EQ(asked["width"], 400.0);
  EXPECT_EQ(asked["height"], 300.0);
  EXPECT_EQ(asked["surface"], 0.0);
  EXPECT_EQ(asked["jpeg"], base64Of(frame));
  EXPECT_EQ(bridge.Requests("/api/camera/frame").at(0).target, "/api/camera/frame?after=0");

  // The bridge going out of use stops the loop and leaves the picture.
  const auto generation = underlay().generation();
  // Nothing spins between the disconnect and the checks, so the loop's bridge and generation must
  // change within this call.
  state->laser().disconnectBridge();
  EXPECT_EQ(underlay().bridge(), nullptr);
  EXPECT_GT(underlay().generation(), generation);
  EXPECT_FALSE(underlay().image().isNull());
}

// A line-up another computer stored on the bridge is taken as the bridge
// comes into use, under the name in its status, with the picture off.
TEST_F(CameraUnderlayTest, ABridgeComingIntoUseHasItsLineUpTakenOnce) {
  start();
  bridge.Script("GET", "/api/camera/calibration", FakeBridge::Reply(200, cameraModel(300).dump()));
  QSignalSpy spy(&underlay(), &CameraUnderlay::changed);
  useBridge();
  // The name comes with the bridge's status, so the model can't be filed before that has been
  // read. Nothing may be left under the address, which is all that is known until then.
  ASSERT_TRUE(spinUntil([&] { return CameraCalibrations::load(state->prefs(), "Fake laser").has_value(); }));
  EXPECT_TRUE(CameraCalibrations::same(*CameraCalibrations::load(state->prefs(), "Fake laser"), cameraModel(300)));
  EXPECT_FALSE(CameraCalibrations::load(state->prefs(), "127.0.0.1"));
  ASSERT_TRUE(spinUntil([&] { return spy.count() >= 1; }));
  // Later statuses of the same bridge sync nothing more; no picture is asked for.
  const std::size_t reads = bridge.Requests("/api/status").size();
  state->laser().bridge()->refresh([] {});
  // Waits for the new status to be asked for before the pause starts. Otherwise the 200 ms could
  // pass with nothing there to set off a second sync.
  ASSERT_TRUE(spinUntil([&] { return bridge.Requests("/api/status").size() > reads; }));
  spinFor(200ms);
  EXPECT_EQ(bridge.Requests("/api/camera/calibration").size(), 1u);
  EXPECT_TRUE(bridge.Requests("/api/camera/frame").empty());
  EXPECT_EQ(underlay().bridge(), nullptr);

  // Each connect is a bridge coming into use again, and so is the reconnect
  // to the last bridge at start.
  state->laser().disconnectBridge();
  useBridge();
  ASSERT_TRUE(spinUntil([&] { return bridge.Requests("/api/camera/calibration").size() == 2; }));
  state->laser().disconnectBridge();
  // The preference holds host and port with a space between them, the form reconnectLast() is
  // given here.
  state->prefs().set("bridge.last", "127.0.0.1 " + std::to_string(bridge.Port()));
  state->laser().reconnectLast();
  ASSERT_TRUE(spinUntil([&] { return bridge.Requests("/api/camera/calibration").size() == 3; }));
}

TEST_F(CameraUnderlayTest, ABridgeWithoutAModelSyncsOnceAndEndsUntilUseThis) {
  start({{"flattenBed", {{"ok", redBlue}}}});
  bridge.PushFrame(jpegOf(Qt::gray));
  // A frame is ready at the bridge, so the missing model is the only reason for the loop to end
  // without asking for one.
  useBridge();
  underlay().setEnabled(true);
  // One read as the bridge came into use, one as the loop starts.
  ASSERT_TRUE(spinUntil([&] { return bridge.Requests("/api/camera/calibration").size() == 2; }));
  spinFor(300ms);
  EXPECT_EQ(bridge.Requests("/api/camera/calibration").size(), 2u);
  EXPECT_TRUE(bridge.Requests("/api/camera/frame").empty());
  EXPECT_TRUE(underlay().image().isNull());

  // What the line-up sheet's Use This does, with the picture already on.
  storeModel(cameraModel(100));
  // The switch is already on, but the loop has ended for want of a model. Setting it again must
  // therefore start a new loop and not be skipped as no change.
  underlay().setEnabled(true);
  ASSERT_TRUE(spinUntil([&] { return !underlay().image().isNull(); }));
}

TEST_F(CameraUnderlayTest, SwitchingOffDropsThePictureAndALateAnswerIsNotShown) {
  start({{"flattenBed", {{"ok", redBlue}}}});
  // A request for a frame newer than the last one is held at the bridge for up to 10 s. That
  // leaves a request open at the moment the picture is switched off.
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
  // The pushed frame answers the held request, the second after the one that gave the first
  // picture. Its answer must be dropped before the engine is asked, so flattenBed stays at one
  // call and no further change is signalled.
  ASSERT_TRUE(spinUntil([&] { return bridge.Requests("/api/camera/frame").size() == 2; }));
  spinFor(200ms);
  EXPECT_TRUE(underlay().image().isNull());
  EXPECT_EQ(seen("flattenBed").size(), 1u);
  EXPECT_EQ(spy.count(), 1);
}

TEST_F(CameraUnderlayTest, ThicknessReachesTheNextPicture) {
  start({{"flattenBed", {{"ok", redBlue}}}});
  // A scripted reply answers each frame request, so the loop keeps flattening without new frames
  // being pushed.
  bridge.Script("GET", "/api/camera/frame", frameReply(jpegOf(Qt::gray), 1));
  storeModel(cameraModel(100));
  useBridge();
  underlay().setEnabled(true);
  ASSERT_TRUE(spinUntil([&] { return !seen("flattenBed").empty(); }));
  underlay().setThickness(3);
  const std::size_t before = seen("flattenBed").size();
  // A flattening begun with the old thickness may still be added after the count is taken. Waiting
  // for two more makes sure that the last one began after the change: with 1 before, it waits for
  // 3.
  ASSERT_TRUE(spinUntil([&] { return seen("flattenBed").size() > before + 1; }));
  EXPECT_EQ(seen("flattenBed").front()["surface"], 0.0);
  EXPECT_EQ(seen("flattenBed").back()["surface"], 3.0);
  EXPECT_EQ(state->prefs().number("material.thickness"), 3.0);
}

TEST_F(CameraUnderlayTest, TheModelIsSyncedAgainAfterItsIntervalAndTheNewerOneUsed) {
  start({{"flattenBed", {{"ok", redBlue}}}});
  bridge.Script("GET", "/api/camera/frame", frameReply(jpegOf(Qt::gray), 1));
  // Not lined up for the sync as the bridge comes into use and the loop's first.
  bridge.Once("GET", "/api/camera/calibration", FakeBridge::Reply(404, R"({"error":"not lined up"})"));
  // Answers given with Once are used up in order before the scripted one. The first two reads find
  // no model, and the third gets the one calibrated at 300, newer than the App's 100.
  bridge.Once("GET", "/api/camera/calibration", FakeBridge::Reply(404, R"({"error":"not lined up"})"));
  bridge.Script("GET", "/api/camera/calibration", FakeBridge::Reply(200, cameraModel(300, 0.01).dump()));
  storeModel(cameraModel(100));
  // Has to be set before the loop starts, so that the wait after its first sync is already the
  // short one.
  underlay().syncEvery = 300ms;
  useBridge();
  underlay().setEnabled(true);
  ASSERT_TRUE(spinUntil([&] { return !seen("flattenBed").empty(); }));
  EXPECT_EQ(seen("flattenBed").front()["model"]["calibratedAt"], 100.0);
  ASSERT_TRUE(spinUntil([&] { return seen("flattenBed").back()["model"]["calibratedAt"] == 300.0; }));
  EXPECT_GE(seen("flattenBed").size(), 3u) << "a few pictures between the syncs";
  // Reads and writes share this path and are counted together: 2 for the bridge coming into use, 2
  // for the loop's start and 1 for the read that brought the newer model, 5 in all.
  EXPECT_EQ(bridge.Requests("/api/camera/calibration").size(), 5u)
      << "read and App's copy sent as the bridge came into use and as the loop started, read again";
  EXPECT_TRUE(CameraCalibrations::same(*CameraCalibrations::load(state->prefs(), "Fake laser"), cameraModel(300, 0.01)));
}

TEST_F(CameraUnderlayTest, FailuresAreRetriedAndKeepTheLastPicture) {
  // The engine's answers are taken in order: a red and blue picture, an error, a picture whose
  // pixels can't be read, then a green one. A failed call and an unusable answer must both leave
  // the red one showing.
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
  // Measured between the bridge's own times, from the failed answer going out to the next request
  // coming in, so the time the test spends spinning doesn't count.
  EXPECT_GE(frames[1].arrived - frames[0].answered, 300ms) << "the retry wait after a failed picture";
  // Three calls are the red picture and both failures. The retry wait holds the fourth back, which
  // leaves time to see that red is still shown.
  ASSERT_TRUE(spinUntil([&] { return seen("flattenBed").size() == 3; }));
  EXPECT_EQ(underlay().image().pixelColor(0, 0), QColor(255, 0, 0)) << "kept through two failures";
  ASSERT_TRUE(spinUntil([&] { return underlay().image().pixelColor(0, 0) == QColor(0, 255, 0); }));
}

TEST(EngineImage, ReadsRawPixelsAndRefusesWhatDoesNotMatch) {
  // The pixels must be exactly width x height x 4 bytes. redBlue has 2 x 1 x 4 = 8, which is right
  // for two pixels but half of the 16 that 2 x 2 needs. The huge case would come to 2^42 bytes,
  // more than a 32-bit size can hold, so it has to be refused from its numbers alone.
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
    // A refusal is an empty optional. An exception, even for an array where an object belongs,
    // would fail the test.
    std::optional<QImage> image = camera_alignment::engineImage(row.picture);
    EXPECT_EQ(image.has_value(), row.reads) << row.name;
  }
  // Four different values show up a swapped channel, and the half alpha shows up premultiplied
  // colour: red 10 would be stored as about 5.
  std::optional<QImage> seen = camera_alignment::engineImage(enginePicture({{10, 20, 30, 128}}));
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->pixelColor(0, 0), QColor(10, 20, 30, 128)) << "straight alpha, rows of red, green, blue, alpha";
}

// The loop's request as the real engine reads it: a camera picture red on
// its left half and blue on its right comes back flattened the same way
// round, 3 pixels per mm of the bed.
TEST(CameraUnderlayEngine, TheRealEngineFlattensTheFrames) {
  app_testing::Folder folder;
  app_testing::FakePlatform platform(folder.path / "data");
  Engine engine = Engine::open({MORV_ENGINE_LIBRARY});
  auto state = startup::loadState(platform, engine);
  FakeBridge bridge;
  QImage halves(64, 48, QImage::Format_RGB32);
  halves.fill(Qt::red);
  for (int y = 0; y < 48; ++y)
    for (int x = 32; x < 64; ++x) halves.setPixelColor(x, y, Qt::blue);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  // JPEG changes the colours a little even at quality 95, which is why the checks at the end use
  // limits of 200 and 60 and not exact values.
  halves.save(&buffer, "JPG", 95);
  bridge.Script("GET", "/api/camera/frame", frameReply(bytes.toStdString(), 1));
  const double width = state->view()["bed"]["width"].get<double>();
  const double height = state->view()["bed"]["height"].get<double>();
  // Saved before the bridge comes into use and for the bed's real size, so the loop finds a model
  // that fits the bed it flattens.
  CameraCalibrations::save(state->prefs(), app_testing::overheadModel(width, height), "Fake laser");
  CameraUnderlay& underlay = state->underlay();
  bool connected = false;
  state->laser().useBridge("127.0.0.1", bridge.Port(), [&](auto) { connected = true; });
  ASSERT_TRUE(spinUntil([&] { return connected; }));
  underlay.setEnabled(true);
  ASSERT_TRUE(spinUntil([&] { return !underlay.image().isNull(); }));
  const QImage& flat = underlay.image();
  EXPECT_EQ(flat.size(), QSize(int(width * 3), int(height * 3)));
  // Sampled at a quarter and three quarters of the width, halfway down, well away from the seam
  // between the colours and from the picture's edges.
  const QColor left = flat.pixelColor(flat.width() / 4, flat.height() / 2);
  const QColor right = flat.pixelColor(flat.width() * 3 / 4, flat.height() / 2);
  EXPECT_GT(left.red(), 200);
  EXPECT_LT(left.blue(), 60);
  EXPECT_GT(right.blue(), 200);
  EXPECT_LT(right.red(), 60);
}

// The canvas with the camera picture under a text and the card's outline
// found by the real engine: saved to the gallery to be looked at.
TEST(CameraUnderlayGallery, TheBedUnderTheDesignWithTheCardFound) {
  app_testing::Folder folder;
  app_testing::FakePlatform platform(folder.path / "data");
  Engine engine = Engine::open({MORV_ENGINE_LIBRARY});
  auto state = startup::loadState(platform, engine);
  ASSERT_EQ(state->run("setBed", Json{{"width", 400.0}, {"height", 300.0}}), "");
  ASSERT_EQ(state->run("addText", Json{{textSettingsMember, {{"string", "Morv"}, {"fontName", "DejaVuSans"}, {"size", 40.0}}}}), "");
  FakeBridge bridge;
  // The head already stands where parking at the back left would send it, half a millimetre inside
  // the 400 by 300 bed.
  bridge.SetPosition(0.5, 299.5);
  bridge.Script("GET", "/api/camera/frame", frameReply(bedPicture(true), 1));
  CameraCalibrations::save(state->prefs(), app_testing::overheadModel(400, 300, 640, 480), "Fake laser");
  CameraUnderlay& underlay = state->underlay();
  underlay.moves = {1ms, 1ms, 20ms};
  // The picture of the empty bed has to be on disk before findMaterial() runs, so that the card
  // can be told from the bed.
  app_testing::put(underlay.emptyBedFile("Fake laser"), bedPicture(false));
  bool connected = false;
  state->laser().useBridge("127.0.0.1", bridge.Port(), [&](auto) { connected = true; });
  ASSERT_TRUE(spinUntil([&] { return connected; }));

  DesignController controller;
  app_testing::TestWindow window(1000, 760);
  DesignCanvas canvas(*state, controller, &window.window);
  canvas.setGeometry(0, 0, 1000, 760);
  canvas.show();
  controller.viewport.fit({400, 300}, QSizeF(canvas.size()));
  EXPECT_TRUE(canvas.scene().underlay.isNull());

  bool done = false;
  underlay.findMaterial(*state->laser().bridge(), [&] { done = true; });
  ASSERT_TRUE(spinUntil([&] { return done; }));
  ASSERT_EQ(underlay.problem(), std::nullopt);
  // Fewer than three points can't enclose an area, so this is the least that counts as an outline.
  EXPECT_GE(canvas.scene().materialOutline.size(), 3u) << "the outline shows with the picture off too";
  underlay.setEnabled(true);
  ASSERT_TRUE(spinUntil([&] { return !underlay.image().isNull(); }));
  EXPECT_EQ(canvas.scene().underlay.size(), QSize(1200, 900));
  // The text has to be selected before it can be fitted to the material that was found.
  ASSERT_EQ(state->run("selectAll"), "");
  ASSERT_EQ(state->run("fitToMaterial", Json{{"material", underlay.material()}, {"margin", 20.0}}), "");
  app_testing::saveShot(canvas, "camera-underlay");
  std::cout << "label: " << underlay.label().value_or("none") << "\n";
}
