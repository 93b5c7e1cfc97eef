// The camera steps against the real morv-bridge, on a port of its own, for a
// laser on "USB" (the fake GRBL's pseudo-terminal): the parking jog reaches
// the laser as the bridge passes it on, and a line-up goes to the bridge's
// store and comes back from it.
#include <gtest/gtest.h>

#include <QProcess>

#include "app/base/prefs.hpp"
#include "app/design/camera/camera_calibrations.hpp"
#include "app/design/camera/camera_moves.hpp"
#include "app/laser/bridge/bridge_controller.hpp"
#include "camera_fixtures.hpp"
#include "testkit/fake_grbl.hpp"

using namespace std::chrono_literals;
using app_testing::spinUntil;

namespace {

class RealBridge {
 public:
  RealBridge(const std::filesystem::path& folder, const std::string& serialPort) : port(app_testing::freePort()) {
    const Json config{{"serialPort", serialPort}, {"baud", 115200}, {"httpAddr", "127.0.0.1:" + std::to_string(port)},
                      {"rawAddr", ""}, {"name", "Bench Laser #2"}, {"setupDone", true}, {"cameraDevice", "off"}};
    app_testing::put(folder / "config.json", config.dump());
    process.setWorkingDirectory(QString::fromStdString(folder.string()));
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(MORV_BRIDGE_PROGRAM, {"-config", QString::fromStdString((folder / "config.json").string())});
  }
  ~RealBridge() {
    process.terminate();
    if (!process.waitForFinished(8000)) process.kill();
    process.waitForFinished(2000);
  }
  int port;
  QProcess process;
};

}  // namespace

TEST(CameraRealBridge, ParkingAndTheLineUpStoreGoThroughTheBridge) {
  auto grbl = testkit::FakeGrbl::OnPty();
  app_testing::Folder folder;
  RealBridge bridge(folder.path, grbl->PortName());
  ASSERT_TRUE(bridge.process.waitForStarted(5000));
  BridgeController controller("127.0.0.1", false, bridge.port);
  ASSERT_TRUE(spinUntil([&] {
    bool read = false;
    controller.refresh([&] { read = true; });
    spinUntil([&] { return read; });
    return app_testing::takesCommands(controller.status());
  })) << "the bridge never reported an idle laser with its settings read";
  EXPECT_EQ(controller.bridgeName(), "Bench Laser #2");

  // The fake board reports the head where the jog sends it.
  grbl->SetStatusFields("MPos:399.500,299.500,0.000|FS:0,0");
  std::optional<std::optional<std::string>> parked;
  CameraMoves::park(controller, ParkCorner::backRight, 400, 300, [&](auto said) { parked = said; },
                    {1ms, 20ms, 20ms});
  ASSERT_TRUE(spinUntil([&] { return parked.has_value(); }));
  EXPECT_EQ(*parked, std::nullopt);
  const auto lines = grbl->Lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "$J=G90G21X399.5Y299.5F3000"), lines.end());

  // The App's line-up goes to the bridge, which had none; a second App
  // (settings of its own) takes it from there.
  Prefs ours(folder.path / "ours.json");
  const Json model = app_testing::cameraModel(1.7e9, 0.02);
  CameraCalibrations::save(ours, model, controller.bridgeName());
  bool synced = false;
  CameraCalibrations::sync(ours, controller, [&] { synced = true; });
  ASSERT_TRUE(spinUntil([&] { return synced; }));
  EXPECT_TRUE(std::filesystem::exists(folder.path / "camera-calibration.json"));
  Prefs theirs(folder.path / "theirs.json");
  synced = false;
  CameraCalibrations::sync(theirs, controller, [&] { synced = true; });
  ASSERT_TRUE(spinUntil([&] { return synced; }));
  const std::optional<Json> fetched = CameraCalibrations::load(theirs, "Bench Laser #2");
  ASSERT_TRUE(fetched);
  EXPECT_TRUE(CameraCalibrations::same(*fetched, model)) << fetched->dump();
}
