/*
 * Sends frames and questions about the laser to the bridge in use or, without one, to the direct
 * link, so callers needn't know which is active. useBridge builds a new bridge beside the current
 * one, and install swaps it in only once it has connected; retire takes down replaced bridges and
 * failed candidates alike. reconnectLast starts from the address that useBridge stores on success
 * and disconnectBridge clears. Replies may come after this object is gone, so the callbacks
 * waiting for them hold a copy of alive_ and check it before they touch a member.
 */
#include "app/laser/link/laser_controller.hpp"

#include <charconv>

#include "app/base/prefs.hpp"
#include "app/state/app_state.hpp"

namespace {
constexpr const char* lastKey = "bridge.last";
constexpr const char* connectFirst = "Connect to the laser on the Laser tab first.";
}  // namespace

// The host gets localPort over whatever port its own options hold, so it and isLocal agree.
// options_ is declared before keepAwake_, which lets the runner be read from the stored options
// after the parameter was moved from.
LaserController::LaserController(AppState& state, Options options)
    : state_(state), options_(std::move(options)), keepAwake_(options_.keepAwakeRunner) {
  machine_ = std::make_unique<LaserMachine>(options_.transports);
  browser_ = std::make_unique<BridgeBrowser>();
  BridgeHost::Options hostOptions = options_.host;
  hostOptions.port = options_.localPort;
  host_ = std::make_unique<BridgeHost>(state_.dir(), state_.prefs(), std::move(hostOptions));
  connect(machine_.get(), &LaserMachine::changed, this, [this] {
    // Follows the direct link only, and before listeners hear of the change; a bridge's job
    // doesn't come through here.
    keepAwake_.set(machine_->isJobActive());
    emit changed();
  });
}

// The flag is cleared first, so a reply set off by dispose, or a later one, finds it false and
// leaves the members alone.
LaserController::~LaserController() {
  *alive_ = false;
  if (bridge_) bridge_->dispose();
}

// "workshop 8080" gives workshop and 8080. A missing or second blank, an empty number and one too
// large for int give none. from_chars stops at the first character it can't use, so "80x" is
// caught by checking that it reached the end.
std::optional<std::pair<std::string, int>> LaserController::parseLast(const std::string& text) {
  const auto blank = text.find(' ');
  if (blank == std::string::npos || text.find(' ', blank + 1) != std::string::npos) return std::nullopt;
  const std::string host = text.substr(0, blank);
  const std::string number = text.substr(blank + 1);
  int port = 0;
  const auto parsed = std::from_chars(number.data(), number.data() + number.size(), port);
  if (number.empty() || parsed.ec != std::errc() || parsed.ptr != number.data() + number.size()) return std::nullopt;
  return std::pair{host, port};
}

// The address alone doesn't decide: with USB off in the host's settings this computer's own port
// is treated like any other bridge, and useBridge doesn't wait for the host.
bool LaserController::isLocal(const std::string& host, int port) const {
  return (host == "127.0.0.1" || host == "localhost") && port == options_.localPort && host_->settings().usb;
}

void LaserController::useLocalBridge(std::function<void(std::optional<BridgeError>)> done) {
  useBridge("127.0.0.1", options_.localPort, std::move(done));
}

void LaserController::useBridge(const std::string& host, int port,
                                std::function<void(std::optional<BridgeError>)> done) {
  if (!done) done = [](std::optional<BridgeError>) {};
  // Settled once, before any wait, so the choice to wait and the controller made later agree even
  // if the settings change meanwhile.
  const bool local = isLocal(host, port);
  auto connectNew = [this, alive = alive_, host, port, local, done] {
    if (!*alive) return done(BridgeError(bridge_sentence::unreachable));
    auto* controller = new BridgeController(host, local, port, this);
    controller->connectToBridge([this, alive, controller, host, port, done](std::optional<BridgeError> failure) {
      if (!*alive) return;
      if (failure) {
        // The candidate was never installed, so retire leaves bridge_ as it is.
        retire(controller);
        return done(failure);
      }
      install(controller);
      const std::string name = controller->bridgeName();
      if (const Json* profile = state_.profileForBridge(name)) {
        // Copied before useProfile runs, since profile points at data the state owns. An empty id,
        // or that of the current profile, changes nothing.
        const std::string id = profile->value("id", "");
        if (!id.empty() && id != state_.currentID()) state_.useProfile(id);
      }
      // One blank between host and port, the form parseLast takes back.
      state_.prefs().set(lastKey, host + " " + std::to_string(port));
      emit changed();
      done(std::nullopt);
    });
  };
  // The local bridge may still be starting; whether it came up or not, the
  // status read below says what there is.
  if (local) host_->whenReady([connectNew](bool) { connectNew(); });
  else connectNew();
}

void LaserController::install(BridgeController* controller) {
  if (bridge_) retire(bridge_);
  bridge_ = controller;
  connect(controller, &BridgeController::changed, this, [this, controller] {
    if (controller == bridge_) emit changed();
  });
}

void LaserController::retire(BridgeController* controller) {
  // Cut off first, so nothing signalled during dispose reaches this object.
  controller->disconnect(this);
  controller->dispose();
  if (controller == bridge_) bridge_ = nullptr;
  // Its client may be delivering the reply that brought us here.
  controller->deleteLater();
}

// Clearing the stored address keeps reconnectLast from bringing the bridge back. The direct link
// isn't touched.
void LaserController::disconnectBridge() {
  if (bridge_) retire(bridge_);
  state_.prefs().set(lastKey, nullptr);
  emit changed();
}

// On success useBridge emits changed while reconnecting_ is still true; the signal in the callback
// follows once it is false. A failure is dropped there, so done says only that the attempt is
// over.
void LaserController::reconnectLast(std::function<void()> done) {
  if (!done) done = [] {};
  const std::optional<std::string> last = state_.prefs().text(lastKey);
  if (bridge_ || machine_->isConnected() || !last) return done();
  const auto parsed = parseLast(*last);
  if (!parsed) return done();
  reconnecting_ = true;
  emit changed();
  useBridge(parsed->first, parsed->second, [this, alive = alive_, done](std::optional<BridgeError>) {
    if (!*alive) return;
    reconnecting_ = false;
    emit changed();
    done();
  });
}

void LaserController::refresh(std::function<void()> done) {
  if (bridge_) return bridge_->refresh(std::move(done));
  if (done) done();
}

// On the direct link, an empty answer means the machine took the lines, not that the frame has
// finished: startJob queues them and returns. Its refusals are exceptions, turned into sentences
// here.
void LaserController::runFrame(const std::vector<std::string>& lines, Done done) {
  if (bridge_) return bridge_->run("Frame", lines, std::move(done));
  if (!machine_->isConnected()) return done(connectFirst);
  try {
    machine_->startJob("Frame", lines);
  } catch (const CommandError& refusal) {
    return done(refusal.isBusy() ? std::string("The laser isn't ready to frame.") : std::string(refusal.what()));
  }
  done(std::nullopt);
}

void LaserController::readSettings(Done done) {
  if (!bridge_) {
    if (machine_->isConnected()) return machine_->readSettings(std::move(done));
    return done(connectFirst);
  }
  // Kept only for comparison: the bridge may be retired during the refresh, so this pointer must
  // not be dereferenced afterwards. If another bridge, or none, is in use by then, the answer is
  // the sentence below.
  BridgeController* asked = bridge_;
  bridge_->refresh([this, alive = alive_, asked, done = std::move(done)] {
    if (!*alive) return;
    const MachineInfo* info = asked == bridge_ ? bridgeInfo() : nullptr;
    if (info && info->bedSize()) return done(std::nullopt);
    done("The bridge hasn't read the laser's travel ($130/$131) yet. Is the laser connected to it?");
  });
}

void LaserController::launch(std::function<void()> done) {
  // A cut stream under M3 would leave the laser burning one spot: hold and
  // reset the direct job before the application ends.
  host_->beforeSignalExit = [this, alive = alive_](std::function<void()> proceed) {
    // proceed has to be called on both paths. With a direct job active, stop calls it once its
    // round of hold and reset has ended.
    if (!*alive || !machine_->isJobActive()) return proceed();
    machine_->stop(std::move(proceed));
  };
  host_->launch(std::move(done));
}

bool LaserController::isConnected() const { return bridge_ != nullptr || machine_->isConnected(); }

std::optional<std::string> LaserController::busyReason() const {
  static const std::string runningJob = "The laser is running a job. Frame when it's finished.";
  if (!bridge_) return machine_->isJobActive() ? std::optional(runningJob) : std::nullopt;
  if (!bridge_->status()) return std::nullopt;
  const BridgeMachine& machine = bridge_->status()->machine;
  // Checked before the job, so a program on the raw port is named even if a job is reported too. A
  // bridge without a status gives no reason.
  if (machine.isPassthroughBusy()) return "Another program is using the laser through the bridge.";
  if (machine.controller == "job" || (machine.job && machine.job->isActive())) return runningJob;
  return std::nullopt;
}

// The result points into the bridge's current status: use it at once, and don't keep it across a
// refresh or a change of bridge.
const MachineInfo* LaserController::bridgeInfo() const {
  if (!bridge_ || !bridge_->status() || !bridge_->status()->machine.machine) return nullptr;
  return &*bridge_->status()->machine.machine;
}

std::optional<BedSize> LaserController::bedSize() const {
  if (bridge_) {
    const MachineInfo* info = bridgeInfo();
    if (!info) return std::nullopt;
    const auto size = info->bedSize();
    if (!size) return std::nullopt;
    return BedSize{size->first, size->second};
  }
  return machine_->bedSize();
}

// May be none or zero; fullPowerS handles both.
std::optional<double> LaserController::maxPower() const {
  if (bridge_) {
    const MachineInfo* info = bridgeInfo();
    return info ? info->maxPower : std::nullopt;
  }
  return machine_->maxSpindle();
}

std::optional<double> LaserController::acceleration() const {
  if (bridge_) {
    const MachineInfo* info = bridgeInfo();
    return info ? info->acceleration : std::nullopt;
  }
  return machine_->acceleration();
}

std::optional<double> LaserController::rapidRate() const {
  if (bridge_) {
    const MachineInfo* info = bridgeInfo();
    return info ? info->maxRate : std::nullopt;
  }
  return machine_->maxRate();
}

std::optional<job_file::Position> LaserController::laserPosition() const {
  if (bridge_) {
    const auto& status = bridge_->status();
    // Both x and y must be there before they are indexed; further coordinates are ignored.
    if (!status || !status->machine.status || status->machine.status->wpos.size() < 2) return std::nullopt;
    return job_file::Position{status->machine.status->wpos[0], status->machine.status->wpos[1]};
  }
  const auto& position = machine_->workPosition();
  if (!position) return std::nullopt;
  return job_file::Position{position->x, position->y};
}

// The first usable source wins, and a zero from the laser or the profile is passed over: a laser
// that reports 0 with a profile maxPower of 255 gives 255.
double LaserController::fullPowerS() const {
  if (const auto power = maxPower(); power && *power > 0) return *power;
  const Json& profile = state_.profile();
  if (const auto found = profile.find("maxPower"); found != profile.end() && found->is_number()) {
    const double value = found->get<double>();
    if (value > 0) return value;
  }
  // A profile always holds its power; a hand-edited one may not.
  const Json& bed = state_.view().is_object() ? state_.view().value("bed", Json::object()) : Json::object();
  // The key is tested through value first, because operator[] on a const Json needs it to exist.
  // With no number there either, 1000 is the last resort.
  return bed.is_object() && bed.value("maxPower", Json()).is_number() ? bed["maxPower"].get<double>() : 1000.0;
}
