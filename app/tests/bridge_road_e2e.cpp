// The bridge road with real parts: the real engine makes the job from a small
// SVG, the application runs the real morv-bridge for a laser on "USB" (the
// fake GRBL's pseudo-terminal), connects to it from "This computer", and the
// bridge screen's job card starts the burn and follows it to its end. It
// holds port 8023, the local bridge's.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QTest>
#include <csignal>

#include "app/app_state.hpp"
#include "app/engine.hpp"
#include "app/laser/bridge_view.hpp"
#include "app/laser/laser_controller.hpp"
#include "app/laser/this_computer.hpp"
#include "testkit/fake_grbl.hpp"
#include "fixtures.hpp"
#include "testing.hpp"
#include "widget_testing.hpp"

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

// The application's state with the real morv-bridge run for a fake GRBL on
// "USB"; the bridge is stopped before the state goes, whatever happens.
struct LocalBridge {
  LocalBridge() {
    std::filesystem::create_directories(data);
    app_testing::put(data / "settings.json",
                     Json{{"usb.on", true}, {"usb.port", grbl->PortName()}, {"usb.share", false}, {"usb.name", "Shop"}}
                         .dump());
    qputenv("MORV_BRIDGE", MORV_BRIDGE_PROGRAM);
    state = AppState::load(platform, engine);
  }
  ~LocalBridge() {
    bool stopped = false;
    state->laser().host().stop([&] { stopped = true; });
    spinUntil([&] { return stopped; });
    qunsetenv("MORV_BRIDGE");
  }
  bool launch() {
    bool launched = false;
    state->laser().launch([&] { launched = true; });
    return spinUntil([&] { return launched; });
  }

  std::unique_ptr<testkit::FakeGrbl> grbl = testkit::FakeGrbl::OnPty();
  app_testing::Folder folder;
  std::filesystem::path data = folder.path / "data";
  app_testing::FakePlatform platform{data};
  Engine engine = Engine::open({MORV_ENGINE_LIBRARY});
  std::unique_ptr<AppState> state;
};

TEST(BridgeRoad, AnSvgBurnsThroughTheLocalBridgeToTheLaser) {
  LocalBridge local;
  auto& grbl = local.grbl;
  auto& folder = local.folder;
  Engine& engine = local.engine;
  auto& state = local.state;
  LaserController& laser = state->laser();
  app_testing::put(folder.path / "square.svg",
                   R"(<svg xmlns="http://www.w3.org/2000/svg" width="20mm" height="20mm" viewBox="0 0 20 20">)"
                   R"(<rect x="2" y="2" width="16" height="16" fill="none" stroke="#000000"/></svg>)");
  ASSERT_TRUE(local.launch());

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
  EXPECT_EQ(info->row("Address"), "This computer (127.0.0.1:8023)");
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

// Killed from outside, the bridge's end reads as the signal it took, in the
// log on the "This computer" card.
TEST(BridgeRoad, AKilledLocalBridgeIsLoggedWithItsSignal) {
  LocalBridge local;
  ASSERT_TRUE(local.launch());
  BridgeHost& host = local.state->laser().host();
  app_testing::TestWindow window(640, 800);
  auto* section = new ThisComputer(host, false, [] {}, &window.window);
  section->setGeometry(16, 16, 600, 760);
  section->show();
  ASSERT_TRUE(spinUntil([&] { return section->statusText().startsWith("Grbl 1.1h on "); }))
      << section->statusText().toStdString();
  const std::string pid = app_testing::slurp(local.data / "bridge" / "bridge.pid");
  ASSERT_FALSE(pid.empty());
  ASSERT_EQ(::kill(std::stoi(pid), SIGKILL), 0);
  auto logged = [&](const std::string& line) {
    return std::any_of(host.log().begin(), host.log().end(),
                       [&](const std::string& seen) { return seen.find(line) != std::string::npos; });
  };
  ASSERT_TRUE(spinUntil([&] { return logged("Morv Bridge stopped ("); }));
  EXPECT_TRUE(logged("Morv Bridge stopped (killed by signal 9)"));
  EXPECT_FALSE(logged("exit code"));
  QTest::mouseClick(section->findChild<QWidget*>("logToggle"), Qt::LeftButton);
  ASSERT_TRUE(spinUntil([&] { return section->logOpen(); }));
  ASSERT_TRUE(spinUntil([&] { return labelText(*section, "logText").contains("killed by signal 9"); }));
  save(window.window, "bridge_road_killed");
  delete section;
}

}  // namespace
