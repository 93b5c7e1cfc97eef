#include "app/startup.hpp"

#include <QApplication>
#include <QBuffer>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <cctype>
#include <chrono>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

#include "app/base/engine.hpp"
#include "app/base/json_file.hpp"
#include "app/design/camera/camera_alignment.hpp"
#include "app/design/preview/burn_result.hpp"
#include "app/laser/bridge/bridge_controller.hpp"
#include "app/laser/bridge/bridge_host.hpp"
#include "app/laser/link/laser_controller.hpp"
#include "app/state/app_state.hpp"
#include "app/widgets/dialogs.hpp"

namespace startup {

std::unique_ptr<AppState> loadState(Platform& platform) { return loadState(platform, Engine::shared()); }

std::unique_ptr<AppState> loadState(Platform& platform, const Engine& engine) {
  return AppState::load(platform, engine,
                        {[](AppState& state) { return std::make_shared<LaserController>(state); },
                         [](AppState& state) { return std::make_shared<CameraUnderlay>(state); }});
}

void tell(const std::string& line) {
  const std::string text = line + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

namespace {

std::string environment(const char* name) { return qEnvironmentVariable(name).toStdString(); }

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t at; (at = text.find(separator, start)) != std::string::npos; start = at + 1) {
    parts.push_back(text.substr(start, at - start));
  }
  parts.push_back(text.substr(start));
  return parts;
}

// The laser side's part of the start.
void stopLocalBridge(AppState& state, std::function<void()> done) { state.laser().host().stop(std::move(done)); }
void useBridge(AppState& state, const std::string& host, int port, std::function<void(std::optional<std::string>)> done) {
  state.laser().useBridge(host, port, [done](std::optional<BridgeError> failure) {
    done(failure ? std::optional<std::string>(failure->what()) : std::nullopt);
  });
}
bool bridgeInUse(AppState& state) { return state.laser().bridge() != nullptr; }
// Its last status has the laser connected and nothing else driving it.
bool bridgeReady(AppState& state) {
  const BridgeController* bridge = state.laser().bridge();
  if (!bridge || !bridge->status()) return false;
  const BridgeMachine& machine = bridge->status()->machine;
  return machine.connected && machine.controller == "none";
}
void refreshLaser(AppState& state, std::function<void()> done) { state.laser().refresh(std::move(done)); }
void bridgeCommand(AppState& state, const std::string& line, std::function<void(std::optional<std::string>)> done) {
  BridgeController* bridge = state.laser().bridge();
  if (!bridge) return done(std::nullopt);
  bridge->command(line, std::move(done));
}

// MORV_CONNECT: "host:port"; anything but two parts is ignored.
void connectHook(AppState& state, std::function<void()> done) {
  if (!qEnvironmentVariableIsSet("MORV_CONNECT")) return done();
  const std::vector<std::string> parts = split(environment("MORV_CONNECT"), ':');
  if (parts.size() != 2) return done();
  int port = 0;
  const std::string& text = parts[1];
  const auto read = std::from_chars(text.data(), text.data() + text.size(), port);
  if (read.ec != std::errc() || read.ptr != text.data() + text.size() || text.empty()) {
    tell("MORV_CONNECT: " + text + " is not a port number");
    return done();
  }
  useBridge(state, parts[0], port, [done](std::optional<std::string> failure) {
    if (failure) tell("MORV_CONNECT: " + *failure);
    done();
  });
}

// MORV_JOG: "dx,dy", sent as typed once the bridge's laser is ready (up to
// 20 rounds of half a second).
void jogHook(AppState& state, std::function<void()> done) {
  if (!qEnvironmentVariableIsSet("MORV_JOG")) return done();
  const std::vector<std::string> parts = split(environment("MORV_JOG"), ',');
  if (parts.size() != 2) return done();
  const std::string line = "$J=G91G21X" + parts[0] + "Y" + parts[1] + "F3000";
  QPointer<AppState> alive(&state);
  auto send = [alive, line, done] {
    if (!alive || !bridgeInUse(*alive)) return done();
    bridgeCommand(*alive, line, [done](std::optional<std::string> message) {
      if (message) tell("MORV_JOG: " + *message);
      done();
    });
  };
  auto round = std::make_shared<std::function<void(int)>>();
  *round = [alive, send, round](int left) {
    if (!alive) return;
    if (left == 0 || (bridgeInUse(*alive) && bridgeReady(*alive))) {
      send();
      *round = nullptr;  // the cycle through the lambda ends here
      return;
    }
    QTimer::singleShot(500, alive, [alive, round, left] {
      if (!alive || !*round) return;
      refreshLaser(*alive, [round, left] {
        if (*round) (*round)(left - 1);
      });
    });
  };
  (*round)(20);
}

// MORV_IMPORT: a drawing file, its kind from its extension, imported off the
// UI thread as the Add menu does; then `done`.
void importHook(AppState& state, std::function<void()> done) {
  if (!qEnvironmentVariableIsSet("MORV_IMPORT")) return done();
  const std::string path = environment("MORV_IMPORT");
  const std::size_t dot = path.rfind('.');
  std::string kind = dot == std::string::npos ? "" : path.substr(dot + 1);
  for (char& c : kind) c = char(std::tolower(static_cast<unsigned char>(c)));
  const std::size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  try {
    state.runInBackground(&state, "importDrawing", Json{{"kind", kind}, {"data", "file:" + path}, {"name", name}},
                          [done](const std::string& sentence) {
                            if (!sentence.empty()) tell("MORV_IMPORT: " + sentence);
                            done();
                          });
  } catch (const std::exception& failure) {
    tell("MORV_IMPORT: " + std::string(failure.what()));
    done();
  }
}

// MORV_SEND=1: the design's burn becomes the pending job. False when the
// engine refused: the start ends there.
bool sendHook(AppState& state) {
  if (environment("MORV_SEND") != "1") return true;
  try {
    // Only "name" and "text" are needed: the moves are never read.
    const BurnResult burn = BurnResult::fromAnswer(state.engine().exchange(R"({"cmd":"prepareBurn"})"));
    const Json& info = burn.info();
    state.setPendingJob(PendingJob::fromText(state.engine(), info.value("name", std::string()),
                                             info.value("text", std::string())));
  } catch (const std::exception& failure) {
    tell("MORV_SEND: " + std::string(failure.what()));
    return false;
  }
  return true;
}

}  // namespace

void launchLocalBridge(AppState& state, std::function<void()> done) { state.laser().launch(std::move(done)); }
void reconnectLast(AppState& state) { state.laser().reconnectLast(); }

// The developer hooks in their order; `done` gets false when start-up must
// end here.
void devSetUp(AppState& state, std::function<void(bool)> done) {
  QPointer<AppState> alive(&state);
  connectHook(state, [alive, done] {
    if (!alive) return;
    jogHook(*alive, [alive, done] {
      if (!alive) return;
      importHook(*alive, [alive, done] {
        if (alive) done(sendHook(*alive));
      });
    });
  });
}

void showStartProblem(QWidget& window, const AppState& state) {
  const auto& problem = state.startProblem();
  if (!problem) return;
  tell(problem->message);
  // A kept file's name is wider than the alert: it may break after its stamp's
  // start there, and only there.
  QString message = QString::fromStdString(problem->message);
  message.replace(".unreadable-", QString(".unreadable-") + QChar(0x200B));
  QTimer::singleShot(0, &window, [&window, title = QString::fromStdString(problem->title), message] {
    widgets::showProblem(&window, message, title);
  });
}

std::optional<std::chrono::milliseconds> screenshotDelay(std::string& problem) {
  const std::string after =
      qEnvironmentVariableIsSet("MORV_SCREENSHOT_AFTER") ? environment("MORV_SCREENSHOT_AFTER") : "3";
  double seconds = 0;
  const auto parsed = std::from_chars(after.data(), after.data() + after.size(), seconds);
  if (parsed.ec != std::errc() || parsed.ptr != after.data() + after.size() || !std::isfinite(seconds) ||
      seconds < 0 || seconds > 86400) {
    problem = "MORV_SCREENSHOT_AFTER: " + after + " is not a number of seconds";
    return std::nullopt;
  }
  return std::chrono::milliseconds(std::lround(seconds * 1000));
}

// MORV_SCREENSHOT: after the delay, the window as a PNG at its device pixel
// ratio, the local bridge stopped, then the end of the process: 0 when the
// picture was written, else 1 with the reason.
void screenshot(QWidget& window, AppState& state, const std::string& path, std::chrono::milliseconds after) {
  QTimer::singleShot(static_cast<int>(after.count()), &window, [&window, &state, path] {
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    int code = 0;
    if (!window.grab().save(&buffer, "PNG")) {
      tell("MORV_SCREENSHOT: couldn't encode the picture");
      code = 1;
    } else if (std::string problem = json_file::writeAtomically(path, png.toStdString()); !problem.empty()) {
      tell("MORV_SCREENSHOT: " + problem);
      code = 1;
    }
    stopLocalBridge(state, [code] { QCoreApplication::exit(code); });
  });
}

}  // namespace startup
