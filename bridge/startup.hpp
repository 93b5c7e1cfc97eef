#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge/announcer.hpp"
#include "bridge/home_assistant.hpp"
#include "bridge/http_server.hpp"
#include "bridge/camera.hpp"
#include "bridge/machine.hpp"
#include "bridge/serial.hpp"
#include "bridge/text.hpp"

namespace bridge {

// How a bridge is run; tests shorten the waits and capture the log.
struct BridgeOptions {
  LogFunction log;  // none: standard error
  LinkTiming link{};
  PortSystem ports{};
  SearchTiming search{};
  // Runs once the settings are read and logged, before any thread starts.
  std::function<void()> settingsRead{};
  // The DNS-SD responder (none: avahi-daemon) and the address list it is
  // given (none: the computer's).
  std::shared_ptr<DnsSdResponder> responder{};
  std::function<LanAddresses()> addresses{};
  HATiming homeAssistant{};
  std::string trustStore{};  // CA file for TLS brokers; "": the system's
  PictureSource picture{};   // bed pictures for Home Assistant; none: no camera
  // None: the system's capture devices.
  std::optional<CaptureBackend> camera{};
  // The HTTP server's limits; its own name is always the announced one.
  ServerOptions http{};
};

// One running bridge: settings, laser link, raw port and HTTP API.
class Bridge {
 public:
  struct Started {
    std::unique_ptr<Bridge> bridge;  // none when start-up failed
    int exitCode = 0;                // 1 then; the reason is the last log line
  };

  // Loads the settings (writing the defaults when the file is missing),
  // starts the link loop, the raw port when the settings name one (a failure
  // there is only logged) and the HTTP API (a failure there stops start-up).
  static Started Start(const std::string& settingsPath, BridgeOptions options);

  // Stops a running, paused or held job first, tells the link loop and the
  // Home Assistant link to end and withdraws the DNS-SD announcement. Runs
  // once; later calls do nothing.
  void Shutdown();

  // Shuts down if that hasn't happened, then ends the servers and the link
  // and waits for their threads. A process ending after Shutdown needn't wait.
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  int HTTPPort() const;
  int RawPortNumber() const;  // 0 when the raw port is off
  HAStatus HomeAssistantStatus() const;
  bridge::Machine& Machine();

 private:
  struct Parts;
  explicit Bridge(std::unique_ptr<Parts> parts);
  std::unique_ptr<Parts> parts_;
};

// The whole program: reads the flags ("-config", "-snapshot"), starts the
// bridge, waits for SIGINT or SIGTERM and shuts down. Answers the exit code:
// 2 for a bad command line, 1 when start-up failed, 0 after a shutdown (the
// bridge's threads are then left running for the process's end to stop).
// `camera` stands in for the system's capture devices (test rigs).
int RunBridge(const std::vector<std::string>& arguments, std::optional<CaptureBackend> camera = std::nullopt);

// "-snapshot": one picture from the camera of the settings at `settingsPath`
// (the defaults when the file is missing or unreadable), saved to `path`.
// Answers the exit code; the laser is never touched.
int TakeSnapshot(const std::string& settingsPath, const std::string& path, CaptureBackend backend,
                 const LogFunction& log);

}  // namespace bridge
