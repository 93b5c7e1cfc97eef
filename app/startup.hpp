#pragma once

// The start of the application past building its state and window: the
// local bridge, the developer hooks of the environment, the screenshot.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class AppState;
class Engine;
class Platform;
class QWidget;

namespace startup {

// The application's state (AppState::load, whose failures are thrown on)
// with the laser controller and the camera underlay it holds; over the
// shared engine unless one is given.
std::unique_ptr<AppState> loadState(Platform& platform);
std::unique_ptr<AppState> loadState(Platform& platform, const Engine& engine);

// One line on standard error.
void tell(const std::string& line);

// The laser side's local bridge: ends one left from an earlier run and
// starts ours when USB is on; `done` runs once that is over.
void launchLocalBridge(AppState& state, std::function<void()> done);
// The bridge used last, when nothing is connected; never fails.
void reconnectLast(AppState& state);

// MORV_CONNECT, MORV_JOG, MORV_IMPORT and MORV_SEND, in that order. Failures
// go to standard error under the variable's name; `done` gets false when an
// engine refusal of MORV_SEND ends the start there.
void devSetUp(AppState& state, std::function<void(bool goOn)> done);

// Why the start opened a new design in place of current.morv, if it did, as
// an alert over the window once the event loop runs.
void showStartProblem(QWidget& window, const AppState& state);

// MORV_SCREENSHOT_AFTER as a wait (3 s when unset); none, with the line to
// tell in `problem`, when it is no number of seconds from 0 to a day.
std::optional<std::chrono::milliseconds> screenshotDelay(std::string& problem);

// MORV_SCREENSHOT: after `after` the window as a PNG at `path`, replacing the
// file, then the local bridge stopped and the end of the process: code 0, or
// 1 when the picture couldn't be written (the reason on standard error).
void screenshot(QWidget& window, AppState& state, const std::string& path, std::chrono::milliseconds after);

}  // namespace startup
