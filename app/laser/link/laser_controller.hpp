#pragma once

#include <QObject>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/laser/bridge/bridge_controller.hpp"
#include "app/laser/bridge/bridge_host.hpp"
#include "app/laser/bridge/discovery.hpp"
#include "app/laser/link/job_file.hpp"
#include "app/laser/link/machine.hpp"
#include "app/system/keep_awake.hpp"

class AppState;

// The one way to a laser: the direct link, the bridge in use (which answers
// every question about the laser while there is one), the bridge browser,
// the local bridge host, and the keep-awake of direct jobs. Made while the
// application state is built and kept for the run.
class LaserController : public QObject {
  Q_OBJECT

 public:
  struct Options {
    int localPort = BridgeHost::localPort();  // the local bridge's port
    LaserMachine::TransportFactory transports;
    BridgeHost::Options host;  // its port is localPort
    ProcessRunner* keepAwakeRunner = nullptr;
  };
  using Done = std::function<void(std::optional<std::string>)>;

  explicit LaserController(AppState& state) : LaserController(state, Options()) {}
  LaserController(AppState& state, Options options);
  ~LaserController() override;

  LaserMachine& machine() { return *machine_; }
  const LaserMachine& machine() const { return *machine_; }
  BridgeBrowser& browser() { return *browser_; }
  BridgeHost& host() { return *host_; }
  // The bridge in use, or null.
  BridgeController* bridge() const { return bridge_; }
  bool reconnecting() const { return reconnecting_; }
  const KeepAwake& keepAwake() const { return keepAwake_; }
  int localPort() const { return options_.localPort; }

  // Puts the bridge in use once its first status arrives, after waiting
  // for the local bridge when it is ours. A bridge that doesn't answer
  // leaves the one in use, and "bridge.last", as they were; `done` gets its
  // failure.
  void useBridge(const std::string& host, int port, std::function<void(std::optional<BridgeError>)> done = {});
  void useLocalBridge(std::function<void(std::optional<BridgeError>)> done = {});
  // 127.0.0.1 or localhost at the local port, with USB switched on.
  bool isLocal(const std::string& host, int port) const;
  void disconnectBridge();
  // The bridge of "bridge.last", unless something is connected already;
  // never fails.
  void reconnectLast(std::function<void()> done = {});
  void refresh(std::function<void()> done = {});
  void runFrame(const std::vector<std::string>& lines, Done done);
  // Nothing when the laser's travel is known, else a sentence.
  void readSettings(Done done);
  // Once at start: the local bridge host's launch, with a direct job held
  // and reset before SIGINT or SIGTERM ends the application.
  void launch(std::function<void()> done = {});

  bool isConnected() const;
  // Why the laser can't take a frame now: a job runs on it, or a program
  // drives it through the bridge's raw port. None when it can.
  std::optional<std::string> busyReason() const;
  // While a bridge is in use these come from its machine information only:
  // the direct link may hold the settings of another laser.
  std::optional<BedSize> bedSize() const;
  std::optional<double> maxPower() const;     // S of full power
  std::optional<double> acceleration() const; // mm/s²
  std::optional<double> rapidRate() const;    // mm/min
  std::optional<job_file::Position> laserPosition() const;
  // The S value of full power for output: the laser's, else the current
  // laser profile's "maxPower".
  double fullPowerS() const;

  // "host port" as stored in "bridge.last": none unless two pieces and a
  // whole number.
  static std::optional<std::pair<std::string, int>> parseLast(const std::string& text);

 signals:
  void changed();

 private:
  const MachineInfo* bridgeInfo() const;
  void install(BridgeController* controller);
  void retire(BridgeController* controller);

  AppState& state_;
  Options options_;
  KeepAwake keepAwake_;
  std::unique_ptr<LaserMachine> machine_;
  std::unique_ptr<BridgeBrowser> browser_;
  std::unique_ptr<BridgeHost> host_;
  BridgeController* bridge_ = nullptr;
  bool reconnecting_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
