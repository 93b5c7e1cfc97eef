#include "bridge/startup.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "bridge/api.hpp"
#include "bridge/calibration.hpp"
#include "bridge/camera.hpp"
#include "bridge/config.hpp"
#include "bridge/files.hpp"
#include "bridge/http_server.hpp"
#include "bridge/mdns.hpp"
#include "bridge/passthrough.hpp"
#include "bridge/sync.hpp"
#include "grbl/text.hpp"

namespace bridge {

namespace {

std::string defaultSettingsPath() {
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && *config != '\0') {
    return std::string(config) + "/morv-bridge/config.json";
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    return std::string(home) + "/.config/morv-bridge/config.json";
  }
  return "morv-bridge.json";
}

void printError(std::string_view text) {
  while (!text.empty()) {
    const ssize_t wrote = ::write(STDERR_FILENO, text.data(), text.size());
    if (wrote <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(wrote));
  }
}

std::string usage() {
  return "Usage of morv-bridge:\n"
         "  -config string\n"
         "    \tsettings file (default " + Quote(defaultSettingsPath()) + ")\n"
         "  -snapshot string\n"
         "    \tsave one camera picture to this file and exit (doesn't touch the laser)\n";
}

struct Flags {
  std::string config = defaultSettingsPath();
  std::string snapshot;
};

// The flags, or the exit code when the program ends here: 0 after the help
// flag, 2 for a bad command line (both print the flag list).
std::optional<Flags> readFlags(const std::vector<std::string>& arguments, int& exitCode) {
  Flags flags;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    std::string_view argument = arguments[i];
    if (argument == "--") break;
    // The first argument that isn't a flag ends the flags.
    if (argument.size() < 2 || argument.front() != '-') break;
    argument.remove_prefix(argument.starts_with("--") ? 2 : 1);
    const auto equals = argument.find('=');
    const std::string_view name = argument.substr(0, equals);
    if (name == "h" || name == "help") {
      printError(usage());
      exitCode = 0;
      return std::nullopt;
    }
    std::string* target = name == "config" ? &flags.config : name == "snapshot" ? &flags.snapshot : nullptr;
    if (target == nullptr) {
      printError("flag provided but not defined: -" + std::string(name) + "\n" + usage());
      exitCode = 2;
      return std::nullopt;
    }
    if (equals != std::string_view::npos) {
      *target = std::string(argument.substr(equals + 1));
    } else if (i + 1 < arguments.size()) {
      *target = arguments[++i];
    } else {
      printError("flag needs an argument: -" + std::string(name) + "\n" + usage());
      exitCode = 2;
      return std::nullopt;
    }
  }
  return flags;
}

// Creates or replaces the file with mode 0644 whatever the umask; "" or why not.
std::string writePicture(const std::string& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0644);
  if (fd < 0) return SystemError("open", path, errno);
  std::string failed;
  if (::fchmod(fd, 0644) != 0) failed = SystemError("chmod", path, errno);
  while (failed.empty() && !bytes.empty()) {
    const ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) failed = SystemError("write", path, wrote < 0 ? errno : EIO);
    if (wrote > 0) bytes.remove_prefix(static_cast<std::size_t>(wrote));
  }
  if (::close(fd) != 0 && failed.empty()) failed = SystemError("close", path, errno);
  return failed;
}

}  // namespace

struct Bridge::Parts {
  LogFunction log;
  std::unique_ptr<ConfigStore> store;
  std::unique_ptr<PortSearch> search;
  std::unique_ptr<bridge::Machine> machine;
  std::unique_ptr<CalibrationStore> calibration;
  std::unique_ptr<Camera> camera;
  Signal quit;
  Signal linkEnded;
  std::thread link;
  std::unique_ptr<RawPort> raw;
  std::thread rawThread;
  std::unique_ptr<Server> http;
  std::thread httpThread;
  std::once_flag shutdown;
  std::unique_ptr<HomeAssistant> homeAssistant;
  // Guards the announcer, which a rename replaces.
  std::mutex announceMu;
  std::unique_ptr<Announcer> announcer;
  AnnouncerParts announcerParts;
  int httpPort = 0;

  void announce(const Config& config) { announcer = Announcer::Start(httpPort, config, announcerParts); }
  bool announcing = true;  // false once shutdown withdrew the announcement
  void stopAnnouncing() {
    std::lock_guard lock(announceMu);
    announcing = false;
    if (announcer) announcer->Stop();
  }

  // Ends the servers and the link and waits for their threads.
  void end() {
    quit.Give();
    stopAnnouncing();
    // The status route reads the Home Assistant link: it goes once the
    // server has answered its last request.
    if (httpThread.joinable()) {
      http->Stop();
      httpThread.join();
    }
    homeAssistant.reset();
    if (rawThread.joinable()) {
      raw->Stop();
      rawThread.join();
    }
    // An attached laser keeps the link reading until its port is let go.
    while (link.joinable() && !linkEnded.WaitFor(std::chrono::milliseconds(20))) machine->Disconnect();
    if (link.joinable()) link.join();
  }
};

Bridge::Bridge(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}

Bridge::Started Bridge::Start(const std::string& settingsPath, BridgeOptions options) {
  auto parts = std::make_unique<Parts>();
  parts->log = options.log ? std::move(options.log) : StandardErrorLog();
  const LogFunction& log = parts->log;

  LoadedConfig loaded = LoadConfig(settingsPath);
  if (!loaded.store || !loaded.error.empty()) {
    log("reading " + settingsPath + ": " + loaded.error);
    return {nullptr, 1};
  }
  parts->store = std::move(loaded.store);
  const Config config = parts->store->Get();
  log("Morv Bridge " + std::string(bridgeVersion) + ", settings in " + settingsPath);
  if (options.settingsRead) options.settingsRead();

  parts->search = std::make_unique<PortSearch>(options.ports, options.search);
  parts->machine = std::make_unique<bridge::Machine>(log, options.link);
  // The HTTP port is opened before anything starts, so that when it can't
  // be, the reason is the last line logged.
  ConfigStore& store = *parts->store;
  parts->camera = std::make_unique<Camera>(Camera::Parts{
      .settings = [&store] { return store.Get(); },
      .save = [&store](const std::function<void(Config&)>& change) { return store.Update(change); },
      .backend = options.camera ? std::move(*options.camera) : SystemCaptureBackend(),
      .log = log,
      .clock = nullptr});
  parts->calibration = std::make_unique<CalibrationStore>(settingsPath);
  const std::string host = AnnounceHost();
  Router router = NewAPI(APIParts{*parts->machine, *parts->store, *parts->search, *parts->calibration, *parts->camera,
                                  [p = parts.get()] { return p->homeAssistant->Status(); }, log});
  ServerOptions http = options.http;
  http.ownName = [host] { return host; };
  parts->http = std::make_unique<Server>(std::move(router), std::move(http));
  if (const auto failure = parts->http->Listen(config.httpAddr)) {
    log("web page on " + config.httpAddr + ": " + *failure);
    return {nullptr, 1};
  }
  // The API reads the link's status only once it serves, which is below.
  // Bed pictures for Home Assistant come from the camera unless a rig gives its own.
  PictureSource picture = options.picture;
  if (!picture) {
    picture = [camera = parts->camera.get()](std::chrono::milliseconds wait) -> std::optional<std::string> {
      const CameraFrame frame = camera->Frame(0, wait);
      if (!frame.jpeg) return std::nullopt;
      return *frame.jpeg;
    };
  }
  parts->homeAssistant = HomeAssistant::Start(HAParts{*parts->machine, std::move(picture), [p = parts.get()] { return p->store->Get(); },
                                                      parts->quit, log, host, options.homeAssistant,
                                                      [] { return std::chrono::system_clock::now(); },
                                                      options.trustStore});

  parts->link = std::thread([p = parts.get()] {
    p->machine->RunSerial(*p->search, [p] { return p->store->Get(); }, p->quit);
    p->linkEnded.Give();
  });

  if (!config.rawAddr.empty()) {
    auto raw = std::make_unique<RawPort>(*parts->machine, log);
    if (const auto failure = raw->Listen(config.rawAddr)) {
      log("raw TCP on " + config.rawAddr + " is off: " + *failure);
    } else {
      log("raw GRBL (LightBurn, Morv direct mode) on " + config.rawAddr);
      parts->raw = std::move(raw);
      parts->rawThread = std::thread([p = parts.get()] { p->raw->Serve(); });
    }
  }

  log("web page and job API on " + config.httpAddr);
  parts->httpThread = std::thread([p = parts.get()] { p->http->Serve(); });

  parts->httpPort = parts->http->Port();
  parts->announcerParts = AnnouncerParts{options.responder ? options.responder : AvahiResponder(), log,
                                         options.addresses ? options.addresses : LanAddressesNow, host};
  parts->announce(config);
  parts->store->OnChange([p = parts.get()](const Config& before, const Config& after) {
    if (before.name == after.name) return;
    std::lock_guard lock(p->announceMu);
    if (!p->announcing) return;
    if (p->announcer) p->announcer->Stop();
    p->announce(after);
  });
  return {std::unique_ptr<Bridge>(new Bridge(std::move(parts))), 0};
}

void Bridge::Shutdown() {
  std::call_once(parts_->shutdown, [this] {
    parts_->log("stopping");
    if (const auto job = parts_->machine->Snapshot().job; job && IsActive(job->state)) {
      parts_->log("stopping the running job first");
      parts_->machine->Stop(bridge::Machine::StopCause::Shutdown);
    }
    // Ours or one the API started: the laser gets its reset before the end.
    parts_->machine->FinishStop();
    parts_->quit.Give();
    parts_->stopAnnouncing();
  });
}

Bridge::~Bridge() {
  Shutdown();
  parts_->end();
}

int Bridge::HTTPPort() const { return parts_->http->Port(); }

int Bridge::RawPortNumber() const { return parts_->raw ? parts_->raw->Port() : 0; }

bridge::Machine& Bridge::Machine() { return *parts_->machine; }

HAStatus Bridge::HomeAssistantStatus() const { return parts_->homeAssistant->Status(); }

int TakeSnapshot(const std::string& settingsPath, const std::string& path, CaptureBackend backend,
                 const LogFunction& log) {
  Config config = DefaultConfig();
  // Read over the defaults when it can be; nothing is created or saved.
  if (const ReadFileResult file = ReadRegularFile(settingsPath, 1024 * 1024); !file.error) {
    Config read = config;
    try {
      if (DecodeConfig(nlohmann::ordered_json::parse(file.bytes), read).empty()) config = read;
    } catch (const nlohmann::json::exception&) {
    }
  }
  Camera camera(Camera::Parts{.settings = [config] { return config; },
                              .save = nullptr,
                              .backend = std::move(backend),
                              .log = log,
                              .clock = nullptr});
  const CameraFrame frame = camera.Frame(0, std::chrono::seconds(8));
  if (!frame.jpeg) {
    log("no picture: " + frame.error);
    return 1;
  }
  if (const std::string failed = writePicture(path, *frame.jpeg); !failed.empty()) {
    log("saving " + path + ": " + failed);
    return 1;
  }
  const CameraInfo info = camera.Info();
  log("saved " + path + ": " + info.name + ", " + grbl::FormatInt(info.width) + " × " +
      grbl::FormatInt(info.height) + ", " + grbl::FormatInt(static_cast<std::int64_t>(frame.jpeg->size())) +
      " bytes");
  return 0;
}

int RunBridge(const std::vector<std::string>& arguments, std::optional<CaptureBackend> camera) {
  int exitCode = 0;
  const auto flags = readFlags(arguments, exitCode);
  if (!flags) return exitCode;
  const LogFunction log = StandardErrorLog();
  if (!flags->snapshot.empty()) {
    return TakeSnapshot(flags->config, flags->snapshot, camera ? std::move(*camera) : SystemCaptureBackend(), log);
  }

  // The signals are taken by sigwait below, so no thread may receive them:
  // every thread inherits the mask from this one. Until the settings are
  // read they end the program as usual, as nothing of it runs yet.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  BridgeOptions options{.log = log};
  options.camera = std::move(camera);
  options.settingsRead = [&stopSignals] { pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr); };

  Bridge::Started started = Bridge::Start(flags->config, std::move(options));
  if (!started.bridge) return started.exitCode;
  int received = 0;
  sigwait(&stopSignals, &received);
  started.bridge->Shutdown();
  // Nothing waits for the link loop or the clients: the process ends now,
  // the bridge still held, so that the leak check doesn't count it as lost.
  static Bridge* const ending = started.bridge.release();
  static_cast<void>(ending);
  return 0;
}

}  // namespace bridge
