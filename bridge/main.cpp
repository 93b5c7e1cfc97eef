// Until the HTTP API lands, the bridge holds the laser link and its settings.
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

#include "bridge/config.hpp"
#include "bridge/machine.hpp"
#include "bridge/serial.hpp"
#include "bridge/sync.hpp"
#include "bridge/text.hpp"

namespace {

constexpr std::string_view version = "0.6.0";

std::string defaultSettingsPath() {
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && *config != '\0') {
    return std::string(config) + "/morv-bridge/config.json";
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    return std::string(home) + "/.config/morv-bridge/config.json";
  }
  return "morv-bridge.json";
}

void usage() {
  const std::string text =
      "Usage of morv-bridge:\n"
      "  -config string\n"
      "    \tsettings file (default \"" + defaultSettingsPath() + "\")\n";
  [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
}

}  // namespace

int main(int argc, char** argv) {
  std::string settingsPath = defaultSettingsPath();
  for (int i = 1; i < argc; ++i) {
    std::string_view argument = argv[i];
    if (argument == "-h" || argument == "-help" || argument == "--help") {
      usage();
      return 0;
    }
    if (argument.starts_with("--")) argument.remove_prefix(1);
    if (argument.starts_with("-config=")) {
      settingsPath = std::string(argument.substr(8));
    } else if (argument == "-config" && i + 1 < argc) {
      settingsPath = argv[++i];
    } else {
      usage();
      return 2;
    }
  }

  const bridge::LogFunction log = bridge::StandardErrorLog();
  bridge::LoadedConfig loaded = bridge::LoadConfig(settingsPath);
  if (!loaded.store || !loaded.error.empty()) {
    log("reading " + settingsPath + ": " + loaded.error);
    return 1;
  }
  log("Morv Bridge " + std::string(version) + ", settings in " + settingsPath);

  // Signals are taken by sigwait below, so no thread may receive them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  bridge::Machine machine(log);
  bridge::PortSearch search;
  bridge::Signal quit;
  bridge::ConfigStore& store = *loaded.store;
  std::thread link([&] { machine.RunSerial(search, [&] { return store.Get(); }, quit); });

  int received = 0;
  sigwait(&stopSignals, &received);
  log("stopping");
  if (const auto job = machine.Snapshot().job; job && bridge::IsActive(job->state)) {
    log("stopping the running job first");
    machine.Stop();
  }
  quit.Give();
  // Nothing waits for the link loop: it may be attached to a laser.
  link.detach();
  std::_Exit(0);
}
