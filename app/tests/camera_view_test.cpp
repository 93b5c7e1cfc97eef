/*
 * Drives the bridge's camera card, its picture and the full-screen page as real widgets against a
 * fake bridge on a local port. The fixture loads the app state and joins a controller to the fake;
 * a test scripts the bridge, shows a widget and spins the event loop until a label, badge or count
 * has changed. The checks follow what the widgets show together with the feed's count of viewers,
 * since the requests for frames end once that count reaches zero.
 */
#include "app/laser/screens/camera_view.hpp"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QTest>

#include "app/base/engine.hpp"
#include "app/laser/bridge/bridge_controller.hpp"
#include "app/laser/bridge/camera_feed.hpp"
#include "app/state/app_state.hpp"
#include "camera_fixtures.hpp"
#include "fixtures.hpp"
#include "testing.hpp"
#include "testkit/fake_bridge.hpp"
#include "widget_testing.hpp"
#include "app/startup.hpp"

using namespace std::chrono_literals;
using app_testing::FakePlatform;
using app_testing::Folder;
using app_testing::shown;
using app_testing::deleting::spinUntil;
using testkit::FakeBridge;

// gtest finds this through the argument's namespace, and QString lives in the global one, so it
// must stay outside the unnamed namespace below. With it a failed comparison prints readable text.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace {

// A missing label and a hidden one both give an empty string, which the waits take as no message
// yet. isVisibleTo asks about the label within the card, so the answer doesn't depend on the
// window being on screen.
QString messageOf(QWidget& card) {
  auto* label = card.findChild<QLabel*>("cameraMessage");
  return label && label->isVisibleTo(&card) ? label->text() : QString();
}

TEST(CameraSentence, RaisesTheFirstLetterAndEndsWithAFullStop) {
  // Empty text stays empty instead of becoming a lone full stop, a text that already ends in one
  // gets no second, and the é row shows that more than ASCII letters are raised.
  const std::pair<QString, QString> cases[] = {
      {"", ""},
      {"the camera is turned off in the bridge's settings", "The camera is turned off in the bridge's settings."},
      {"Already a sentence.", "Already a sentence."},
      {QString::fromUtf8("élan"), QString::fromUtf8("Élan.")},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(camera_view::sentence(in), out) << in.toStdString();
}

class CameraCard : public testing::Test {
 protected:
  void SetUp() override { state_ = startup::loadState(platform_, engine_); }

  // The parent owns the card. Tests pass a window declared in their own body, so the card is
  // destroyed before the fixture's state_ and controller_, on which it was built.
  BridgeCameraCard* card(QWidget& parent) {
    auto* made = new BridgeCameraCard(*state_, controller_.camera(), [this] { ++lineUps_; }, &parent);
    made->resize(440, 420);
    made->show();
    return made;
  }
  std::size_t frameRequests() const { return bridge_.Requests("/api/camera/frame").size(); }

  // Order matters here: platform_ takes its path from folder_ and controller_ its port from
  // bridge_. Destruction runs backwards, so the controller goes before the bridge it talks to, and
  // the state before the engine it was loaded with.
  Folder folder_;
  FakePlatform platform_{folder_.path / "data" / "Morv"};
  Engine engine_ = Engine::open({MORV_FAKE_ENGINE});
  std::unique_ptr<AppState> state_;
  FakeBridge bridge_;
  BridgeController controller_{"127.0.0.1", false, bridge_.Port()};
  int lineUps_ = 0;
};

TEST_F(CameraCard, TellsWhyThereIsNoPicture) {
  struct Case {
    const char* name;
    std::optional<FakeBridge::Reply> camera;  // none: the fake has no camera routes at all
    QString message;
    bool toggle, howTo;
  };
  // An error inside a 200 reply comes out as a sentence, with a capital and a full stop, while the
  // text of the 500 reply is expected word for word.
  const Case cases[] = {
      {"too old", std::nullopt,
       "This bridge is too old to show a camera. Update Morv Bridge to 0.2 or later.", false, false},
      {"no camera build",
       FakeBridge::Reply(200, R"({"available":false,"running":false,"error":"this build of the bridge can't use a )"
                              R"(camera — it needs 64-bit Linux"})"),
       QString::fromUtf8("This build of the bridge can't use a camera — it needs 64-bit Linux."), false, true},
      {"nothing plugged in", FakeBridge::Reply(200, R"({"available":false,"running":false})"),
       "No camera is plugged into the bridge.", false, true},
      {"first read fails", FakeBridge::Reply(500, R"({"error":"the bridge is busy"})"), "the bridge is busy", false,
       false},
  };
  for (const Case& row : cases) {
    FakeBridge bridge;
    BridgeController controller("127.0.0.1", false, bridge.Port());
    if (row.camera) bridge.Script("GET", "/api/camera", *row.camera);
    else bridge.SetCamera(false);
    app_testing::TestWindow window;
    auto* made = new BridgeCameraCard(*state_, controller.camera(), {}, &window.window);
    made->show();
    ASSERT_TRUE(spinUntil([&] { return !messageOf(*made).isEmpty(); })) << row.name;
    EXPECT_EQ(messageOf(*made), row.message) << row.name;
    EXPECT_EQ(shown(*made, "cameraToggle"), row.toggle) << row.name;
    EXPECT_EQ(shown(*made, "howToAddCamera"), row.howTo) << row.name;
    EXPECT_TRUE(bridge.Requests("/api/camera/frame").empty()) << row.name;
    if (row.howTo) {
      QTest::mouseClick(made->findChild<QWidget*>("howToAddCamera"), Qt::LeftButton);
      EXPECT_EQ(platform_.opened, "https://morv.app/setup/#camera") << row.name;
    }
  }
}

TEST_F(CameraCard, ShowsLiveFramesThenWaitingWhenTheyStop) {
  bridge_.SetCamera(true);
  bridge_.SetFrameHold(20s);
  // The lambda stays in controller_ after the test body ends, so it shares ownership of the offset
  // instead of referring to a local.
  auto offset = std::make_shared<std::chrono::milliseconds>(0ms);
  controller_.camera().clock = [offset] { return std::chrono::steady_clock::now() + *offset; };
  app_testing::TestWindow window(700, 600);
  auto* made = card(window.window);
  ASSERT_TRUE(spinUntil([&] { return made->findChild<CameraPicture*>() != nullptr; }));
  // Looked up each time: a refresh of the card may rebuild its picture.
  const auto picture = [&] { return made->findChild<CameraPicture*>(); };
  ASSERT_TRUE(spinUntil([&] { return controller_.camera().viewers() == 1; }));
  EXPECT_TRUE(shown(*picture(), "cameraStarting"));
  EXPECT_EQ(picture()->badgeText(), "");
  EXPECT_EQ(made->findChild<QLabel*>("cameraName")->toolTip(), "Fake camera");

  bridge_.PushFrame(app_testing::jpegOf(Qt::red));
  ASSERT_TRUE(spinUntil([&] { return picture() && picture()->badgeText() == "Live"; }));
  EXPECT_FALSE(shown(*picture(), "cameraStarting"));
  const QImage drawn = picture()->grab().toImage();
  const QPoint middle = picture()->box().center().toPoint();
  EXPECT_GT(drawn.pixelColor(middle).red(), 200);

  // No frame for over 3 s: the badge turns within a second, the picture stays.
  *offset = 3500ms;
  // This deadline runs on real time, while the feed's clock has jumped 3.5 s: the badge must turn
  // without a new frame arriving.
  QDeadlineTimer within(1500ms);
  ASSERT_TRUE(spinUntil([&] { return picture() && picture()->badgeText() == "Waiting…"; }, 1500ms));
  EXPECT_FALSE(within.hasExpired());
  EXPECT_GT(picture()->grab().toImage().pixelColor(middle).red(), 200);
}

TEST_F(CameraCard, HideStopsTheFrameRequestsAndShowStartsThemAgain) {
  bridge_.SetCamera(true);
  bridge_.SetFrameHold(150ms);  // each request comes back soon, failed
  // A failed round now takes about 150 + 50 = 200 ms, so the second request, which proves that a
  // failure is retried, comes quickly.
  controller_.camera().retryWait = 50ms;
  app_testing::TestWindow window(700, 600);
  auto* made = card(window.window);
  ASSERT_TRUE(spinUntil([&] { return frameRequests() >= 2; }));
  EXPECT_EQ(controller_.camera().viewers(), 1);
  ASSERT_TRUE(spinUntil([&] { return shown(*made, "cameraError"); }));
  EXPECT_EQ(made->findChild<QLabel*>("cameraError")->text(), "The camera didn't send a picture in time.");
  QDir().mkpath(MORV_GALLERY_DIR);
  EXPECT_TRUE(made->grab().save(QString(MORV_GALLERY_DIR) + "/camera_error.png"));

  auto* toggle = made->findChild<widgets::PillButton*>("cameraToggle");
  toggle->tap();
  app_testing::settle();
  EXPECT_EQ(state_->prefs().truth("camera.show"), false);
  EXPECT_EQ(controller_.camera().viewers(), 0);
  EXPECT_EQ(messageOf(*made), "The camera is off until you show it.");
  EXPECT_EQ(made->findChild<CameraPicture*>(), nullptr);
  // The loop ends after the request in flight.
  const std::size_t stopped = frameRequests();
  QTest::qWait(600);
  // One more request is allowed, as it may have been on its way when the count was read. By now
  // 600 ms, about three rounds, have passed, so the next reading must hold still for the 400 ms
  // that follow.
  EXPECT_LE(frameRequests(), stopped + 1);
  const std::size_t settled = frameRequests();
  QTest::qWait(400);
  EXPECT_EQ(frameRequests(), settled);

  toggle->tap();
  app_testing::settle();
  EXPECT_EQ(controller_.camera().viewers(), 1);
  ASSERT_TRUE(spinUntil([&] { return frameRequests() > settled; }));
}

TEST_F(CameraCard, FullScreenKeepsAViewerUntilEscape) {
  bridge_.SetCamera(true);
  bridge_.SetFrameHold(20s);
  bridge_.PushFrame(app_testing::jpegOf(Qt::blue));
  app_testing::TestWindow window(800, 600);
  auto* made = card(window.window);
  ASSERT_TRUE(spinUntil([&] { return made->findChild<CameraPicture*>() != nullptr; }));
  auto* picture = made->findChild<CameraPicture*>();
  ASSERT_TRUE(spinUntil([&] { return picture->badgeText() == "Live"; }));
  EXPECT_EQ(picture->toolTip(), "Shows the camera full screen");
  QTest::mouseClick(picture, Qt::LeftButton, {}, picture->rect().center());
  auto* page = window.window.findChild<CameraFullScreen*>();
  ASSERT_NE(page, nullptr);
  // Keys go to the widget with focus, so the page must take it for a real Escape to reach it.
  app_testing::settle([&] { return page->hasFocus(); });
  EXPECT_TRUE(page->hasFocus());
  EXPECT_EQ(page->geometry(), window.window.rect());
  EXPECT_EQ(controller_.camera().viewers(), 2);

  // The card rebuilt beneath (hidden, then shown) keeps the page's viewer.
  made->findChild<widgets::PillButton*>("cameraToggle")->tap();
  app_testing::settle();
  // The card's picture and the page counted as one viewer each. A single tap hides the picture, so
  // the count falls from 2 to 1, and the one left is the page's.
  EXPECT_EQ(controller_.camera().viewers(), 1);

  QTest::keyClick(page, Qt::Key_Escape);
  // Looked up again in the window rather than through page, which dangles once the page is
  // deleted.
  ASSERT_TRUE(spinUntil([&] { return window.window.findChild<CameraFullScreen*>() == nullptr; }));
  EXPECT_EQ(controller_.camera().viewers(), 0);
}

TEST_F(CameraCard, DoneClosesTheFullScreenPage) {
  bridge_.SetCamera(true);
  app_testing::TestWindow window(800, 600);
  // Opened without a card, so the page is the only viewer and closing it must bring the count to
  // 0.
  auto* page = CameraFullScreen::open(&window.window, controller_.camera());
  app_testing::settle();
  EXPECT_EQ(controller_.camera().viewers(), 1);
  page->findChild<widgets::PillButton*>("cameraDone")->tap();
  ASSERT_TRUE(spinUntil([&] { return window.window.findChild<CameraFullScreen*>() == nullptr; }));
  EXPECT_EQ(controller_.camera().viewers(), 0);
}

TEST_F(CameraCard, LineUpButtonRunsTheCardsAction) {
  bridge_.SetCamera(true);
  app_testing::TestWindow window(700, 600);
  auto* made = card(window.window);
  ASSERT_TRUE(spinUntil([&] { return made->findChild<widgets::PillButton*>("cameraLineUp") != nullptr; }));
  made->findChild<widgets::PillButton*>("cameraLineUp")->tap();
  EXPECT_EQ(lineUps_, 1);
}

}  // namespace
