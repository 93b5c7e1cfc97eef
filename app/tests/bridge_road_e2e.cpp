// The bridge road with real parts: the real engine makes the job from a small
// SVG, the application runs the real morv-bridge for a laser on "USB" (the
// fake GRBL's pseudo-terminal), connects to it from "This computer", and the
// bridge screen's job card starts the burn and follows it to its end, on a
// local bridge port of its own.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QTest>

#include "app/base/engine.hpp"
#include "app/laser/link/laser_controller.hpp"
#include "app/laser/screens/bridge_view.hpp"
#include "app/laser/screens/this_computer.hpp"
#include "app/shell.hpp"
#include "app/state/app_scope.hpp"
#include "app/state/app_state.hpp"
#include "testkit/fake_grbl.hpp"
#include "fixtures.hpp"
#include "testing.hpp"
#include "widget_testing.hpp"
#include "app/startup.hpp"

using namespace std::chrono_literals;
using app_testing::deleting::spinUntil;

inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace {

QString labelText(QWidget& root, const char* name) {
  auto* label = root.findChild<QLabel*>(name);
  return label && label->isVisibleTo(&root) ? label->text() : QString();
}

void save(QWidget& widget, const char* name) {
  app_testing::settle();
  QDir().mkpath(MORV_GALLERY_DIR);
  EXPECT_TRUE(widget.grab().save(QString(MORV_GALLERY_DIR) + "/" + name + ".png")) << name;
}

// The application's state over the real engine, with "This computer" set to
// a laser on the fake GRBL's pseudo-terminal and the real morv-bridge
// launched for it; the bridge is stopped before the state goes.
class BridgeRoad : public testing::Test {
 protected:
  // First, so the state and the bridge it launches take it.
  const app_testing::LocalBridgePort local;

  void SetUp() override {
    std::filesystem::create_directories(data_);
    app_testing::put(data_ / "settings.json", Json{{"usb.on", true},
                                                   {"usb.port", grbl->PortName()},
                                                   {"usb.share", false},
                                                   {"usb.name", "Shop"}}
                                                  .dump());
    qputenv("MORV_BRIDGE", MORV_BRIDGE_PROGRAM);
    state = startup::loadState(platform_, engine);
    bool launched = false;
    state->laser().launch([&] { launched = true; });
    ASSERT_TRUE(spinUntil([&] { return launched; }));
  }
  void TearDown() override {
    if (state) {
      bool stopped = false;
      state->laser().host().stop([&] { stopped = true; });
      spinUntil([&] { return stopped; });
    }
    qunsetenv("MORV_BRIDGE");
  }

  std::unique_ptr<testkit::FakeGrbl> grbl = testkit::FakeGrbl::OnPty();
  app_testing::Folder folder;
  std::filesystem::path data_ = folder.path / "data";
  app_testing::FakePlatform platform_{data_};
  Engine engine = Engine::open({MORV_ENGINE_LIBRARY});
  std::unique_ptr<AppState> state;
};

TEST_F(BridgeRoad, AnSvgBurnsThroughTheLocalBridgeToTheLaser) {
  app_testing::put(folder.path / "square.svg",
                   R"(<svg xmlns="http://www.w3.org/2000/svg" width="20mm" height="20mm" viewBox="0 0 20 20">)"
                   R"(<rect x="2" y="2" width="16" height="16" fill="none" stroke="#000000"/></svg>)");
  LaserController& laser = state->laser();

  app_testing::TestWindow window(1280, 800);
  std::optional<std::optional<BridgeError>> connected;
  auto* section = new ThisComputer(laser.host(), false, [&] {
    laser.useLocalBridge([&](std::optional<BridgeError> error) { connected = std::move(error); });
  }, &window.window);
  section->setGeometry(16, 16, 560, 760);
  section->show();
  auto* connect = section->findChild<widgets::TapControl*>("connectUsb");
  ASSERT_TRUE(spinUntil([&] { return connect->hasAction(); }))
      << section->statusText().toStdString() << " / " << section->reasonText().toStdString();
  ASSERT_TRUE(spinUntil([&] { return section->statusText().startsWith("Grbl 1.1h on "); }))
      << section->statusText().toStdString();
  save(window.window, "bridge_road_this_computer");
  connect->tap();
  ASSERT_TRUE(spinUntil([&] { return connected.has_value(); }));
  ASSERT_FALSE(*connected) << (*connected)->sentence();
  ASSERT_NE(laser.bridge(), nullptr);
  delete section;

  auto* view = new BridgeView(*state, *laser.bridge(), &window.window);
  view->resize(window.window.size());
  view->show();
  auto* info = view->findChild<BridgeInfoCard*>();
  EXPECT_EQ(info->row("Address"), QString("This computer (127.0.0.1:%1)").arg(local.port));
  ASSERT_TRUE(spinUntil([&] { return labelText(*view, "bridgeState") == "Idle"; }))
      << labelText(*view, "bridgeState").toStdString();

  // The job, as the design side makes it: the drawing imported, the burn prepared.
  ASSERT_EQ(state->run("importDrawing", Json{{"kind", "svg"},
                                              {"data", "file:" + (folder.path / "square.svg").string()},
                                              {"name", "square.svg"}}),
            "");
  const Json burn = engine.call("prepareBurn");
  ASSERT_TRUE(burn.contains("text"));
  PendingJob job = PendingJob::fromText(engine, "Design", burn["text"].get<std::string>());
  ASSERT_GT(job.lines.size(), 3U);
  state->setPendingJob(job);
  widgets::TapControl* start = nullptr;
  ASSERT_TRUE(spinUntil([&] {
    start = view->findChild<widgets::TapControl*>("startBurn");
    return start && start->hasAction();
  }));
  save(window.window, "bridge_road_ready");
  start->tap();
  ASSERT_TRUE(spinUntil([&] { return window.window.findChild<QLabel*>("alertMessage") != nullptr; }));
  EXPECT_EQ(window.window.findChild<QLabel*>("alertMessage")->text(),
            "The whole job goes to Morv Bridge on this computer, which runs it. Morv keeps the computer awake; leave "
            "Morv open until the burn finishes.");
  for (auto* button : window.window.findChildren<widgets::TapControl*>("alertButton"))
    if (button->property("role") == "confirm") button->tap();

  const QRegularExpression finished("^Design finished in [0-9]+:[0-9]{2}$");
  ASSERT_TRUE(spinUntil([&] { return finished.match(labelText(*view, "jobFinished")).hasMatch(); }, 60s))
      << labelText(*view, "jobFinished").toStdString() << " / " << labelText(*view, "jobState").toStdString();
  save(window.window, "bridge_road_finished");

  // Every line of the job reached the laser, in order, never more than its
  // receive buffer in flight.
  const std::vector<std::string> received = grbl->Lines();
  auto at = received.begin();
  for (const std::string_view line : job.lines) {
    at = std::find(at, received.end(), line);
    ASSERT_NE(at, received.end()) << "not received: " << line;
    ++at;
  }
  EXPECT_LE(grbl->MaxPending(), testkit::FakeGrbl::receiveBuffer);
  EXPECT_TRUE(grbl->Failures().empty());

  delete view;
}

// The local bridge reached from "This computer" in the whole window: the
// top bar shows "Disconnect" at once, sized and placed inside the bar.
TEST_F(BridgeRoad, TheLocalBridgeShowsDisconnectInTheBarAtOnce) {
  Shell shell;
  AppScope scope(*state, shell);
  shell.attach();
  shell.resize(1280, 800);
  shell.show();
  state->setTab(AppTab::laser);
  app_testing::settle();
  EXPECT_EQ(app_testing::barDisconnect(shell), nullptr);
  widgets::TapControl* connect = nullptr;
  ASSERT_TRUE(spinUntil([&] {
    connect = shell.findChild<widgets::TapControl*>("connectUsb");
    return connect && connect->hasAction();
  }));
  connect->tap();
  ASSERT_TRUE(spinUntil([&] { return app_testing::barDisconnect(shell) != nullptr; }));
  app_testing::settle();
  app_testing::expectDisconnectPlaced(shell);
  save(shell, "bridge_road_local_disconnect");
  state->laser().disconnectBridge();
}

}  // namespace
