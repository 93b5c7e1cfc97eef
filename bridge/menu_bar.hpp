#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/snapshot.hpp"
#include "bridge/sync.hpp"
#include "bridge/text.hpp"

// The menu-bar mode's logic. Its face is a system menu-bar item, which only
// macOS has; on Linux the bridge always runs headless and only this logic
// (tested through a fake menu bar) is built.
namespace bridge {

// True when the program was started from inside an application bundle:
// `startPath` as the system reported it (links and ".." left as they are),
// made absolute with `workingFolder` at start when relative. An empty start
// path, or a relative one without a working folder, is false.
bool InAppBundle(std::string_view startPath, std::string_view workingFolder);

// The log file "Library/Logs/Morv Bridge.log" under `home` (folders made
// 0755, the file 0644, appended to), or none when `home` is empty or the file
// can't be opened: the log then stays on standard error.
std::optional<LogFunction> AppLog(std::string_view home);

// The menu's status line for a snapshot ("Laser: Run — Sign 25 %").
std::string StatusLine(const Snapshot& snapshot);

// Holds at most one quit request; a second one while one waits is dropped.
class QuitQueue {
 public:
  // Never waits. False when a request was already waiting.
  bool Post();
  // Waits for a request and takes it; false once the queue is closed.
  bool Take();
  // Ends every wait; no request is taken from now on.
  void Close();

 private:
  std::mutex mu_;
  std::condition_variable posted_;
  bool waiting_ = false;
  bool closed_ = false;
};

// The system side of the menu-bar mode.
class MenuBar {
 public:
  virtual ~MenuBar() = default;
  // Builds the item and its menu and runs the event loop; returns only when
  // that loop ends (a real menu bar never does).
  virtual void Run(const std::string& pageAddress, std::string_view version) = 0;
  virtual void SetStatusLine(const std::string& text) = 0;
  virtual void OpenPage(const std::string& pageAddress) = 0;
  // The start-at-login registration: whether it is on, and turning it on or
  // off ("" or why that failed).
  virtual bool LoginEnabled() = 0;
  virtual std::string RegisterLogin() = 0;
  virtual std::string UnregisterLogin() = 0;
  virtual void SystemLog(const std::string& line) = 0;
};

// The "Start at Login" item chosen: turns the registration over, writes a
// failure to the system log, answers the check mark (the real status).
bool ToggleLogin(MenuBar& menuBar);

struct MenuBarParts {
  MenuBar& menuBar;
  std::function<Snapshot()> snapshot;
  bool setupDone = false;
  int httpPort = 0;
  QuitQueue& quit;
  std::function<void()> shutdown;  // the shutdown steps
  std::function<void(int)> exit;   // ends the process
  std::chrono::milliseconds statusEvery{1000};
  std::chrono::milliseconds pageAfter{1000};
};

// The page address: "http://localhost:PORT/".
std::string PageAddress(int httpPort);

// Starts the status line, the first-use page and the quit waiter, then runs
// the menu bar. When the menu bar returns (a fake does), the quit queue is
// closed and the threads are joined before this returns.
void RunApp(MenuBarParts parts);

}  // namespace bridge
