/*
 * Reads two environment variables and, if either is set, polls until a bridge has a status before
 * acting on them. The line-up sheet is opened first without waiting for it to close, then the
 * material step runs and takes the callback with it. When the wait runs out with no usable bridge,
 * nothing is opened and the callback still runs.
 */
#include "app/design/camera/camera_dev_hooks.hpp"

#include <QPointer>
#include <QTimer>
#include <memory>
#include <optional>

#include "app/design/camera/camera_alignment.hpp"
#include "app/design/camera/camera_calibration_sheet.hpp"
#include "app/laser/bridge/bridge_controller.hpp"
#include "app/laser/link/laser_controller.hpp"
#include "app/state/app_state.hpp"

namespace camera_alignment {

namespace {

struct Hooks {
  std::optional<QString> lineup;
  std::optional<QString> material;
};

// A variable that is set but empty still counts as set.
std::optional<QString> variable(const char* name) {
  if (!qEnvironmentVariableIsSet(name)) return std::nullopt;
  return qEnvironmentVariable(name);
}

void material(AppState& state, BridgeController& bridge, const QString& mode, std::function<void()> done) {
  CameraUnderlay& underlay = state.underlay();
  if (mode == "empty") return underlay.rememberEmptyBed(bridge, std::move(done));
  if (mode == "find") return underlay.findMaterial(bridge, std::move(done));
  if (mode == "fit") {
    // The fit has to wait for the search, because the material is read from the underlay once that
    // has ended. Anything but an object skips both commands. The selection comes first so that the
    // fit covers the whole design.
    return underlay.findMaterial(bridge, [&state, done = std::move(done)] {
      const Json found = state.underlay().material();
      if (found.is_object()) {
        // The answers aren't looked at: a developer sees the canvas.
        (void)state.run("selectAll");
        (void)state.run("fitToMaterial", {{"material", found}, {"margin", 3.0}});
      }
      if (done) done();
    });
  }
  // An unknown mode does nothing but still reports back.
  if (done) done();
}

void begin(QPointer<QWidget> window, AppState& state, Hooks hooks, std::function<void()> done) {
  BridgeController* bridge = state.laser().bridge();
  // Tested again because waitForBridge() also comes here when its attempts are used up, and the
  // window may have closed during the wait.
  if (!bridge || bridge->disposed() || !bridge->status() || !window) {
    if (done) done();
    return;
  }
  if (hooks.lineup) showCameraCalibration(window, state, *bridge, hooks.lineup);
  if (hooks.material) return material(state, *bridge, *hooks.material, std::move(done));
  if (done) done();
}

void waitForBridge(QPointer<QWidget> window, AppState& state, Hooks hooks, std::function<void()> done,
                   DevHookWait wait, int attempt) {
  const BridgeController* bridge = state.laser().bridge();
  // The first look happens at once, as attempt 0. With the defaults, 100 waits of 100 ms give up
  // after about ten seconds.
  if ((bridge && bridge->status()) || attempt >= wait.attempts)
    return begin(window, state, std::move(hooks), std::move(done));
  // With the state as the timer's context, a pending attempt is dropped when the state is
  // destroyed, so the captured reference isn't used after that. The callback doesn't run in that
  // case.
  QTimer::singleShot(wait.every, &state, [window, &state, hooks = std::move(hooks), done = std::move(done), wait,
                                          attempt]() mutable {
    waitForBridge(window, state, std::move(hooks), std::move(done), wait, attempt + 1);
  });
}

}  // namespace

void cameraDevHooks(QWidget& window, AppState& state, std::function<void()> done, DevHookWait wait) {
  Hooks hooks{variable("MORV_LINEUP"), variable("MORV_MATERIAL")};
  if (!hooks.lineup && !hooks.material) {
    if (done) done();
    return;
  }
  waitForBridge(QPointer<QWidget>(&window), state, std::move(hooks), std::move(done), wait, 0);
}

}  // namespace camera_alignment
