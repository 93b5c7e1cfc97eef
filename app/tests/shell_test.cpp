/*
 * Runs the main window over the real engine, with a scratch data folder, a fake platform, a fake
 * bridge and a fake laser board around it. The tests tap tools, open menus and press shortcuts,
 * then read the outcome from the state's view, the window's widgets or the exit guards' signals. A
 * design's way leads from a command to the burn preview, from there to the state as a pending job,
 * and on to the Laser tab. Engine work, saving and connections finish later, so they are waited
 * for with a time limit before the next step relies on them.
 */
#include <gtest/gtest.h>

#include <QCloseEvent>
#include <QLabel>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <filesystem>

#include "app/base/engine.hpp"
#include "app/design/camera/camera_alignment.hpp"
#include "app/design/camera/camera_calibration_sheet.hpp"
#include "app/design/canvas/design_controller.hpp"
#include "app/design/preview/burn_preview.hpp"
#include "app/design/tab/design_screen.hpp"
#include "app/laser/link/laser_controller.hpp"
#include "app/shell.hpp"
#include "app/startup.hpp"
#include "app/state/app_scope.hpp"
#include "app/state/app_state.hpp"
#include "app/widgets/kit.hpp"
#include "fixtures.hpp"
#include "testkit/fake_bridge.hpp"
#include "testkit/fake_grbl.hpp"
#include "testing.hpp"
#include "widget_testing.hpp"

namespace {

using app_testing::alertButton;
using app_testing::alertText;
using app_testing::FakePlatform;
using app_testing::Folder;
using app_testing::settle;

// The window over the real engine in a fresh data folder.
class ShellTest : public testing::Test {
 protected:
  // The state is loaded first, then the scope joins it to the shell, and only then is the shell
  // attached and shown. The tests begin after the events of that first showing have run.
  ShellTest() {
    state_ = startup::loadState(platform_, engine_);
    scope_ = std::make_unique<AppScope>(*state_, shell_);
    shell_.attach();
    shell_.resize(1280, 800);
    shell_.show();
    settle();
  }
  // The menu's entries as "label" or "label (off)", a divider as "—".
  static QStringList entries(QMenu* menu) {
    QStringList texts;
    for (QAction* action : menu->actions()) {
      if (action->isSeparator()) texts << "—";
      else texts << action->text() + (action->isEnabled() ? "" : " (off)");
    }
    return texts;
  }
  // Matches the bare label, without the " (off)" that entries() adds, and gives null when there is
  // no such entry.
  static QAction* entry(QMenu* menu, const QString& label) {
    for (QAction* action : menu->actions())
      if (action->text() == label) return action;
    return nullptr;
  }

  // Declared in the order of need: the platform takes its path from the folder, and the state is
  // loaded from the platform and the engine. Members go in reverse, so the scope is destroyed
  // before the shell and the state it was given, and the folder last.
  Folder folder_;
  FakePlatform platform_{folder_.path / "Morv"};
  Engine engine_ = Engine::open({MORV_ENGINE_LIBRARY});
  std::unique_ptr<AppState> state_;
  Shell shell_;
  std::unique_ptr<AppScope> scope_;
};

TEST(ShellSize, TheFirstWindowFitsTheAvailableAreaButNeverBelowTheSmallest) {
  struct Row {
    QRect available;
    QSize size;
  };
  // Each side is the smaller of 1280 × 800 and what is available, then raised to at least 1000 ×
  // 650. On 1366 × 741 that gives 1280 wide and 741 high, while 800 × 600 is raised on both sides.
  const Row rows[] = {
      {{0, 0, 1920, 1080}, {1280, 800}},
      {{0, 0, 1024, 700}, {1024, 700}},
      {{0, 27, 1366, 741}, {1280, 741}},  // a panel takes the top
      {{0, 0, 800, 600}, {1000, 650}},    // smaller than the smallest: what it can show
  };
  for (const Row& row : rows)
    EXPECT_EQ(Shell::firstSize(row.available), row.size) << row.available.width() << "x" << row.available.height();
}

TEST_F(ShellTest, TheBarFollowsTheToolAndTheTab) {
  for (const char* tool : {"select", "draw", "selectMany", "add", "undo", "redo", "more"}) {
    EXPECT_NE(shell_.tool(tool), nullptr) << tool;
  }
  shell_.tool("draw")->tap();
  settle();
  EXPECT_EQ(shell_.controller().tool(), DesignTool::draw);
  // Select Many belongs to the select tool and leaves the bar while drawing. tool() gives null for
  // a button that isn't there.
  EXPECT_EQ(shell_.tool("selectMany"), nullptr);
  shell_.tool("select")->tap();
  settle();
  EXPECT_NE(shell_.tool("selectMany"), nullptr);

  QSignalSpy notified(state_.get(), &AppState::changed);
  shell_.tabSwitch()->tap(0);  // already selected: still set and notified
  EXPECT_EQ(notified.count(), 1);
  shell_.tabSwitch()->tap(1);
  settle();
  EXPECT_EQ(state_->tab(), AppTab::laser);
  EXPECT_EQ(shell_.tabSwitch()->selected(), 1);
  for (const char* tool : {"select", "draw", "selectMany", "add", "undo", "redo", "more"}) {
    EXPECT_EQ(shell_.tool(tool), nullptr) << tool;
  }
  EXPECT_TRUE(shell_.findChild<QWidget*>("laserToolbarAction")->isVisible());
  EXPECT_TRUE(shell_.tabSwitch()->isVisible());
  EXPECT_TRUE(shell_.laserTab()->isVisible());
  // Both tabs are kept.
  DesignScreen* screen = shell_.designScreen();
  shell_.tabSwitch()->tap(0);
  settle();
  // The same object, not one built anew, so what the screen holds outlasts a visit to the Laser
  // tab.
  EXPECT_EQ(shell_.designScreen(), screen);
  EXPECT_TRUE(screen->isVisible());
}

TEST_F(ShellTest, TheMenusListTheirEntriesEnabledAsTheDesignAllows) {
  QMenu* add = shell_.openAddMenu();
  EXPECT_EQ(entries(add), (QStringList{"Text…", "SVG File…", "DXF File…", "PDF File…", "Image File…"}));
  add->close();
  QMenu* more = shell_.openMoreMenu();
  // Nothing is selected and no bridge is in use, so Delete and Duplicate are off, and so are both
  // camera entries.
  EXPECT_EQ(entries(more),
            (QStringList{"Delete (off)", "Select All", "Duplicate (off)", "—", "Material Test…",
                         "Show Camera on Bed (off)", "Line Up the Camera… (off)", "—", "Open…", "Save As…", "—",
                         "Set-up Guide", "Fit Bed", "Inspector"}));
  entry(more, "Set-up Guide")->trigger();
  EXPECT_EQ(platform_.opened, setupGuideAddress);
  const bool shown = shell_.controller().inspectorShown();
  entry(more, "Inspector")->trigger();
  EXPECT_EQ(shell_.controller().inspectorShown(), !shown);
  more->close();

  // With the underlay on, the entry turns into Hide and stays enabled even with no bridge, so it
  // can be switched off again.
  state_->underlay().setEnabled(true);
  more = shell_.openMoreMenu();
  EXPECT_TRUE(entry(more, "Hide Camera on Bed")->isEnabled());
  more->close();
}

// "Delete" reads red, its label as well as its icon; the others don't.
TEST_F(ShellTest, TheDeleteEntryReadsRed) {
  // One stroke, then selected, so that Delete is enabled and drawn in its own colour.
  ASSERT_EQ(state_->run("stroke", Json{{"points", Json::array({Json::array({10.0, 10.0}), Json::array({60.0, 40.0})})}, {"scale", 1.0}}),
            "");
  ASSERT_EQ(state_->run("selectAll"), "");
  settle();
  QMenu* more = shell_.openMoreMenu();
  // A menu grabbed before it is on screen might not be laid out or painted yet.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(more));
  const QImage image = more->grab().toImage();
  std::filesystem::create_directories(MORV_GALLERY_DIR);
  EXPECT_TRUE(image.save(MORV_GALLERY_DIR "/more-menu.png"));
  // Counts the clearly red pixels in the right three quarters of an entry's row. The first quarter
  // is left out because the icon is red as well: with a row 200 wide, counting starts 50 from its
  // left. White fails on green and blue, black on red.
  auto redInLabel = [&](const char* label) {
    const QRect row = more->actionGeometry(entry(more, label));
    int red = 0;
    for (int y = row.top(); y <= row.bottom(); ++y) {
      for (int x = row.left() + row.width() / 4; x <= row.right(); ++x) {
        const QColor pixel = image.pixelColor(x, y);
        if (pixel.red() > 180 && pixel.green() < 120 && pixel.blue() < 120) ++red;
      }
    }
    return red;
  };
  ASSERT_TRUE(entry(more, "Delete")->isEnabled());
  EXPECT_GT(redInLabel("Delete"), 5);
  EXPECT_EQ(redInLabel("Select All"), 0);
  more->close();
}

TEST_F(ShellTest, TheCameraEntriesNeedABridgeInUse) {
  testkit::FakeBridge bridge;
  bridge.SetName("Workshop");
  bool used = false;
  state_->laser().useBridge("127.0.0.1", bridge.Port(), [&](std::optional<BridgeError> failure) {
    EXPECT_FALSE(failure.has_value());
    used = true;
  });
  ASSERT_TRUE(QTest::qWaitFor([&] { return used; }, 10000));
  QMenu* more = shell_.openMoreMenu();
  EXPECT_TRUE(entry(more, "Line Up the Camera…")->isEnabled());
  EXPECT_FALSE(entry(more, "Show Camera on Bed")->isEnabled());  // no camera model for it yet
  more->close();
  (void)state_->prefs().set("camera.model.Workshop", Json{{"homography", Json::array()}});
  // The model is kept under the bridge's own name, hence SetName before connecting. That one is
  // stored is enough to enable the entry: its homography is empty here.
  more = shell_.openMoreMenu();
  EXPECT_TRUE(entry(more, "Show Camera on Bed")->isEnabled());
  more->close();
  // The bridge is a local and goes before the fixture does, so the link to it is closed while it
  // still exists.
  state_->laser().disconnectBridge();
}

TEST_F(ShellTest, DisconnectTakesItsPlaceInTheBarAsSoonAsALaserIsConnected) {
  shell_.tabSwitch()->tap(1);
  settle();
  // Looked up at every call, as the button comes and goes with the connection.
  auto button = [&] { return app_testing::barDisconnect(shell_); };
  EXPECT_EQ(button(), nullptr);

  auto grbl = testkit::FakeGrbl::OnTcp(app_testing::quietBoard());
  testkit::FakeBridge bridge;
  struct Way {
    const char* name;
    std::function<void()> connect;
    std::function<void()> disconnect;
  };
  // Both ways to a laser must give the same button. The lambdas hold the fakes by reference, so
  // these are declared before the table and outlive it.
  const Way ways[] = {
      {"direct link", [&] { state_->laser().machine().connect("127.0.0.1", grbl->TcpPort()); },
       [&] { state_->laser().machine().disconnect(); }},
      {"bridge by address", [&] { state_->laser().useBridge("127.0.0.1", bridge.Port()); },
       [&] { state_->laser().disconnectBridge(); }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    way.connect();
    ASSERT_TRUE(QTest::qWaitFor([&] { return button() != nullptr; }, 10000));
    settle();
    // Placed at once, nothing else laying the bar out.
    app_testing::expectDisconnectPlaced(shell_);
    way.disconnect();
    ASSERT_TRUE(QTest::qWaitFor([&] { return button() == nullptr; }, 10000));
  }
}

// A line-up another computer stored on the bridge is there as soon as the
// bridge is in use: the menu entry and the material card, no sheet opened.
TEST_F(ShellTest, ALineUpStoredOnTheBridgeIsUsableOnConnecting) {
  testkit::FakeBridge bridge;
  bridge.SetName("Workshop");
  const Json model{{"homography", {0.16, 0, 0, 0, -0.16, 48, 0, 0, 1}}, {"k1", 0}, {"k2", 0}, {"rmsMM", 0.1},
                   {"width", 64}, {"height", 48}, {"dots", 48}, {"calibratedAt", 1.8e9}};
  // Scripted before connecting, because the stored line-up is asked for as soon as the bridge is
  // in use.
  bridge.Script("GET", "/api/camera/calibration", testkit::FakeBridge::Reply(200, model.dump()));
  bool used = false;
  state_->laser().useBridge("127.0.0.1", bridge.Port(), [&](std::optional<BridgeError>) { used = true; });
  ASSERT_TRUE(QTest::qWaitFor([&] { return used; }, 10000));
  // A wait of its own: the bridge may count as in use before its model has arrived.
  ASSERT_TRUE(QTest::qWaitFor([&] { return app_testing::shown(shell_, "materialSection"); }, 10000));
  QMenu* more = shell_.openMoreMenu();
  EXPECT_TRUE(entry(more, "Show Camera on Bed")->isEnabled());
  more->close();
  EXPECT_EQ(shell_.findChild<CameraCalibrationSheet*>(), nullptr);
  std::filesystem::create_directories(MORV_GALLERY_DIR);
  EXPECT_TRUE(shell_.grab().save(MORV_GALLERY_DIR "/lineup-taken-on-connect.png"));
  state_->laser().disconnectBridge();
}

TEST_F(ShellTest, LineUpTheCameraOpensTheSheetForTheBridgeInUse) {
  testkit::FakeBridge bridge;
  bridge.SetName("Workshop");
  bool used = false;
  state_->laser().useBridge("127.0.0.1", bridge.Port(), [&](std::optional<BridgeError>) { used = true; });
  ASSERT_TRUE(QTest::qWaitFor([&] { return used; }, 10000));
  QMenu* more = shell_.openMoreMenu();
  entry(more, "Line Up the Camera…")->trigger();
  more->close();
  settle();
  auto* sheet = shell_.findChild<CameraCalibrationSheet*>();
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->titleLabel()->text(), "Line Up the Camera");
  // The real engine's grid for the fake bridge's 400 × 300 bed.
  EXPECT_GT(sheet->dotCount(), 0);
  sheet->leftButton()->tap();
  ASSERT_TRUE(QTest::qWaitFor([&] {
    // A widget given to deleteLater is destroyed only when its DeferredDelete event is delivered.
    // These are sent by hand here, so that findChild stops finding a closed sheet.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return shell_.findChild<CameraCalibrationSheet*>() == nullptr;
  }, 5000));
  state_->laser().disconnectBridge();
}

TEST_F(ShellTest, TheToggleAndUndoRedoSendTheirCommands) {
  EXPECT_FALSE(shell_.tool("undo")->hasAction());
  EXPECT_FALSE(shell_.tool("redo")->hasAction());
  shell_.tool("selectMany")->tap();
  // The default is the opposite of what is expected, here and below, so a view without the member
  // fails instead of passing by chance.
  EXPECT_EQ(state_->view().value("selectMany", false), true);
  shell_.tool("selectMany")->tap();
  settle();
  EXPECT_EQ(state_->view().value("selectMany", true), false);

  // A new layer gives undo something to take back that is easy to count: undo must lower the
  // number by one and redo bring it back.
  ASSERT_EQ(state_->run("addLayer"), "");
  settle();
  ASSERT_TRUE(shell_.tool("undo")->hasAction());
  const std::size_t layers = state_->view()["layers"].size();
  shell_.tool("undo")->tap();
  settle();
  EXPECT_EQ(state_->view()["layers"].size(), layers - 1);
  EXPECT_TRUE(shell_.tool("redo")->hasAction());
  shell_.tool("redo")->tap();
  settle();
  EXPECT_EQ(state_->view()["layers"].size(), layers);
}

TEST_F(ShellTest, ClosingAndCtrlQAskTheGuardsFirst) {
  int asked = 0;
  bool allow = false;
  // Answers with whatever allow holds when asked, so the test can change the guard's mind later
  // without adding another.
  shell_.exitGuards().add([&](ExitGuards::Answer answer) {
    ++asked;
    answer(allow);
  });
  QSignalSpy cancelled(&shell_.exitGuards(), &ExitGuards::exitCancelled);
  QSignalSpy allowed(&shell_.exitGuards(), &ExitGuards::exitAllowed);
  shell_.close();
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(cancelled.count(), 1);
  EXPECT_TRUE(shell_.isVisible());  // the guard said no
  // A window shortcut is matched only in the active window.
  shell_.activateWindow();
  QApplication::setActiveWindow(&shell_);
  QTest::keyClick(&shell_, Qt::Key_Q, Qt::ControlModifier);
  EXPECT_EQ(asked, 2);
  allow = true;
  shell_.exitGuards().requestExit();
  EXPECT_EQ(allowed.count(), 1);
}

// Quitting while the design can't be saved: the save is tried once more,
// then the user is asked. Cancel keeps the window and the work; "Quit
// Without Saving" quits; once the save can be made the quit asks nothing.
TEST_F(ShellTest, QuittingWithAFailedSaveAsksFirst) {
  QSignalSpy cancelled(&shell_.exitGuards(), &ExitGuards::exitCancelled);
  QSignalSpy allowed(&shell_.exitGuards(), &ExitGuards::exitAllowed);
  const std::filesystem::path data = folder_.path / "Morv";
  // Without its folder the design can't be saved. The new layer gives it something to save, and
  // the wait lasts until the view reports the problem.
  std::filesystem::remove_all(data);
  ASSERT_EQ(state_->run("addLayer"), "");
  const std::size_t layers = state_->view()["layers"].size();
  ASSERT_TRUE(QTest::qWaitFor([&] { return state_->view()["saveProblem"].is_string(); }, 10000));
  const auto asked = [&] { return QTest::qWaitFor([&] { return alertButton(shell_, "confirm") != nullptr; }, 10000); };

  shell_.close();
  ASSERT_TRUE(asked());
  EXPECT_EQ(alertText(shell_, "alertTitle"), "Quit without saving?");
  EXPECT_EQ(alertText(shell_, "alertMessage").toStdString(), state_->view()["saveProblem"].get<std::string>());
  app_testing::saveShot(shell_, "shell-quit-failed-save");
  QTest::mouseClick(alertButton(shell_, "cancel"), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return cancelled.count() == 1; }, 10000));
  EXPECT_TRUE(shell_.isVisible());
  EXPECT_EQ(state_->view()["layers"].size(), layers);
  EXPECT_EQ(allowed.count(), 0);

  // Nothing was changed since Cancel, yet the quit must ask again, as the work is still unsaved.
  QTest::keyClick(&shell_, Qt::Key_Q, Qt::ControlModifier);
  ASSERT_TRUE(asked());
  QTest::mouseClick(alertButton(shell_, "confirm"), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return allowed.count() == 1; }, 10000));

  // The folder back, a later quit's own try goes through and nothing is asked.
  settle();
  std::filesystem::create_directories(data);
  shell_.exitGuards().requestExit();
  // Two, as the signal from "Quit Without Saving" is counted too.
  ASSERT_TRUE(QTest::qWaitFor([&] { return allowed.count() == 2; }, 10000));
  EXPECT_EQ(alertButton(shell_, "confirm"), nullptr);
  EXPECT_TRUE(std::filesystem::exists(data / "current.morv"));
  EXPECT_TRUE(state_->view()["saveProblem"].is_null());
}

TEST_F(ShellTest, ThePreviewHookPreparesTheBurnAfterTheFirstFrame) {
  bool cameraHooksRan = false;
  bool busyWhenCameraHooksRan = true;
  // Records whether the screen is busy at the time of the call, since after runFirstFrameHooks()
  // both hooks have run and their order can't be seen.
  shell_.setCameraDevHooks([&](QWidget& window, AppState& state) {
    cameraHooksRan = true;
    busyWhenCameraHooksRan = shell_.designScreen()->busy();
    EXPECT_EQ(&window, shell_.window());
    EXPECT_EQ(&state, state_.get());
  });
  // Set only round the call, as the environment is shared with the other tests in this process.
  qputenv("MORV_PREVIEW", "1");
  shell_.runFirstFrameHooks();
  qunsetenv("MORV_PREVIEW");
  EXPECT_TRUE(cameraHooksRan);
  EXPECT_FALSE(busyWhenCameraHooksRan);  // the camera hooks come first
  EXPECT_TRUE(shell_.designScreen()->busy());
  // The burn is still being prepared when the hooks return; it is let finish before the fixture is
  // torn down.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !shell_.designScreen()->busy(); }, 10000));
  settle();
}

// From the design to the Laser tab over the real engine: a text with a
// serial field, Ctrl+B, the preview, "Send to Laser".
TEST_F(ShellTest, ADesignGoesThroughThePreviewToTheLaserTab) {
  const Json text = {{"string", "No. {serial}"}, {"fontName", "DejaVuSans"}, {"size", 12.0}};
  ASSERT_EQ(state_->run("addText", Json{{textSettingsMember, text}}), "");
  // Copies, so they keep the values from before the send. The last check adds them: a serial of 7
  // with a step of 2 must end at 9.
  const Json serialBefore = state_->view()["variables"]["serial"];
  const Json step = state_->view()["variables"]["serialStep"];
  DesignScreen* screen = shell_.designScreen();
  screen->setFocus();
  QTest::keyClick(screen, Qt::Key_B, Qt::ControlModifier);
  ASSERT_TRUE(QTest::qWaitFor([&] { return screen->preview() != nullptr; }, 20000));
  BurnPreview* preview = screen->preview();
  // The preview may open before its moves are worked out, so there is a second wait for these.
  ASSERT_TRUE(QTest::qWaitFor([&] { return preview->movesReady(); }, 20000));
  settle();
  EXPECT_EQ(preview->geometry(), shell_.rect());
  std::filesystem::create_directories(MORV_GALLERY_DIR);
  EXPECT_TRUE(shell_.grab().save(MORV_GALLERY_DIR "/shell-preview.png"));

  auto* send = preview->findChild<widgets::PillButton*>("sendToLaser");
  ASSERT_NE(send, nullptr);
  send->tap();
  ASSERT_TRUE(QTest::qWaitFor([&] { return screen->preview() == nullptr; }, 5000));
  ASSERT_TRUE(state_->pendingJob().has_value());
  EXPECT_EQ(state_->pendingJob()->name, "Design");
  EXPECT_FALSE(state_->pendingJob()->lines.empty());
  EXPECT_EQ(state_->tab(), AppTab::laser);
  settle();
  EXPECT_TRUE(shell_.laserTab()->isVisible());
  EXPECT_EQ(state_->view()["variables"]["serial"], serialBefore.get<long long>() + step.get<long long>());
}

// The import hook with a small drawing, then the burn through the preview.
TEST_F(ShellTest, AnImportedDrawingGoesThroughThePreviewToTheLaserTab) {
  const std::filesystem::path drawing = folder_.path / "square.v1.svg";
  // 50 × 40 units on 50 × 40 mm make one unit 1 mm, and the single rectangle must come in as a
  // single shape.
  app_testing::put(drawing, R"(<svg xmlns="http://www.w3.org/2000/svg" width="50mm" height="40mm" viewBox="0 0 50 40">)"
                            R"(<rect x="5" y="5" width="40" height="30" fill="none" stroke="#ff0000"/></svg>)");
  qputenv("MORV_IMPORT", drawing.string().c_str());
  // Empty until the callback has answered, which keeps "not yet" apart from a false.
  std::optional<bool> goOn;
  startup::devSetUp(*state_, [&](bool result) { goOn = result; });
  qunsetenv("MORV_IMPORT");
  ASSERT_TRUE(QTest::qWaitFor([&] { return goOn.has_value(); }, 5000));
  EXPECT_TRUE(*goOn);
  ASSERT_EQ(state_->view()["shapes"].size(), 1U);
  EXPECT_EQ(state_->view()["shapes"][0]["name"], "square.v1.svg");  // the hook keeps the extension

  DesignScreen* screen = shell_.designScreen();
  screen->setFocus();
  QTest::keyClick(screen, Qt::Key_B, Qt::ControlModifier);
  ASSERT_TRUE(QTest::qWaitFor([&] { return screen->preview() != nullptr; }, 20000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return screen->preview()->movesReady(); }, 20000));
  settle();
  std::filesystem::create_directories(MORV_GALLERY_DIR);
  EXPECT_TRUE(shell_.grab().save(MORV_GALLERY_DIR "/shell-import-preview.png"));
  auto* send = shell_.findChild<widgets::PillButton*>("sendToLaser", Qt::FindChildrenRecursively);
  // More than one button may bear this name in the shell, so the one inside the current preview is
  // picked; the check after the loop holds it to that.
  for (auto* button : shell_.findChildren<widgets::PillButton*>("sendToLaser")) {
    if (button->window() == &shell_ && screen->preview()->isAncestorOf(button)) send = button;
  }
  ASSERT_TRUE(screen->preview()->isAncestorOf(send));
  send->tap();
  ASSERT_TRUE(QTest::qWaitFor([&] { return screen->preview() == nullptr; }, 5000));
  ASSERT_TRUE(state_->pendingJob().has_value());
  EXPECT_EQ(state_->pendingJob()->name, "Design");
  EXPECT_GT(state_->pendingJob()->lines.size(), 4U);
  settle();
  EXPECT_EQ(state_->tab(), AppTab::laser);
  EXPECT_TRUE(shell_.laserTab()->isVisible());
}

TEST_F(ShellTest, WithoutVariableTextSendingChangesNothingInTheDesign) {
  const Json text = {{"string", "Plain"}, {"fontName", "DejaVuSans"}, {"size", 12.0}};
  ASSERT_EQ(state_->run("addText", Json{{textSettingsMember, text}}), "");
  // A copy from before the send. With no {serial} in the text there is nothing to count on, so the
  // variables and the redo flag must both be the same afterwards.
  const Json before = state_->view()["variables"];
  const bool couldRedo = state_->view().value("canRedo", false);
  DesignScreen* screen = shell_.designScreen();
  screen->prepareBurn();
  ASSERT_TRUE(QTest::qWaitFor([&] { return screen->preview() != nullptr; }, 20000));
  screen->preview()->findChild<widgets::PillButton*>("sendToLaser")->tap();
  ASSERT_TRUE(QTest::qWaitFor([&] { return screen->preview() == nullptr; }, 5000));
  EXPECT_EQ(state_->pendingJob()->name, "Design");
  EXPECT_EQ(state_->view()["variables"], before);
  EXPECT_EQ(state_->view().value("canRedo", false), couldRedo);
}

}  // namespace
