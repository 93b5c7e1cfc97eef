/*
 * Runs the menu-bar mode around a MenuBar that does the system's part. RunApp keeps the event loop
 * on the calling thread and uses side threads for the status line, the first-use page and
 * quitting. A quit request travels through QuitQueue to a waiting thread, which runs the shutdown
 * steps and then ends the process, so whoever posts it isn't held up by them. The other functions
 * prepare for this: telling a bundle start from a plain one, and opening the log file.
 */
#include "bridge/menu_bar.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <thread>

#include "bridge/api.hpp"

namespace bridge {

namespace {

// Makes each parent in turn, then the whole path once no slash is left: "/a/b" makes "/a", then
// "/a/b". The search starts at 1 to step over the leading slash.
bool makeFolders(const std::string& path) {
  for (std::size_t slash = path.find('/', 1); ; slash = path.find('/', slash + 1)) {
    const std::string part = path.substr(0, slash);
    if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
    if (slash == std::string::npos) return true;
  }
}

}  // namespace

bool InAppBundle(std::string_view startPath, std::string_view workingFolder) {
  if (startPath.empty()) return false;
  std::string path(startPath);
  if (!path.starts_with('/')) {
    if (workingFolder.empty()) return false;
    // Without this, "./Contents/MacOS/x" started in "/Applications/Y.app" would become
    // "Y.app/./Contents/MacOS/x" and miss the match below.
    if (path.starts_with("./")) path.erase(0, 2);
    path = std::string(workingFolder) + "/" + path;
  }
  return path.find(".app/Contents/MacOS/") != std::string::npos;
}

std::optional<LogFunction> AppLog(std::string_view home) {
  if (home.empty()) return std::nullopt;
  const std::string folder = std::string(home) + "/Library/Logs";
  if (!makeFolders(folder)) return std::nullopt;
  const std::string file = folder + "/Morv Bridge.log";
  const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return std::nullopt;
  // A LogFunction can be copied, so its copies share the descriptor, and the last one to go closes
  // it.
  auto owned = std::shared_ptr<int>(new int(fd), [](int* f) {
    ::close(*f);
    delete f;
  });
  return LogFunction([owned](std::string_view message) {
    std::string line = FormatLogLine(std::chrono::system_clock::now(), message) + "\n";
    std::string_view rest = line;
    while (!rest.empty()) {
      const ssize_t wrote = ::write(*owned, rest.data(), rest.size());
      // A failed write gives up the rest of the line; logging has nowhere to report it.
      if (wrote <= 0) return;
      rest.remove_prefix(static_cast<std::size_t>(wrote));
    }
  });
}

std::string StatusLine(const Snapshot& snapshot) {
  if (!snapshot.connected) return "Looking for the laser…";
  std::string line = snapshot.status && !snapshot.status->state.empty() ? "Laser: " + snapshot.status->state
                                                                         : "Laser connected";
  // The total is checked before it divides. Multiplying first keeps the fraction: 5 of 20 gives
  // 500 / 20 = 25, where 5 / 20 would already be 0.
  if (const auto& job = snapshot.job; job && IsActive(job->state) && job->total > 0) {
    line += " — " + job->name + " " + std::to_string(job->done * 100 / job->total) + " %";
  }
  return line;
}

bool QuitQueue::Post() {
  {
    std::lock_guard lock(mu_);
    if (waiting_) return false;
    waiting_ = true;
  }
  posted_.notify_one();
  return true;
}

bool QuitQueue::Take() {
  std::unique_lock lock(mu_);
  posted_.wait(lock, [this] { return waiting_ || closed_; });
  // Closing wins over a request that is still waiting, which is then not taken.
  if (closed_) return false;
  waiting_ = false;
  return true;
}

void QuitQueue::Close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  posted_.notify_all();
}

bool ToggleLogin(MenuBar& menuBar) {
  const std::string failure = menuBar.LoginEnabled() ? menuBar.UnregisterLogin() : menuBar.RegisterLogin();
  if (!failure.empty()) menuBar.SystemLog("Morv Bridge: start at login: " + failure);
  return menuBar.LoginEnabled();
}

std::string PageAddress(int httpPort) { return "http://localhost:" + std::to_string(httpPort) + "/"; }

void RunApp(MenuBarParts parts) {
  const std::string page = PageAddress(parts.httpPort);
  Signal ended;
  // SetStatusLine and OpenPage are called from these threads, possibly before Run has built the
  // menu, so a MenuBar must cope with both.
  std::thread status([&] {
    std::string last;
    do {
      const std::string line = StatusLine(parts.snapshot());
      if (line != last) {
        parts.menuBar.SetStatusLine(line);
        last = line;
      }
    } while (!ended.WaitFor(parts.statusEvery));
  });
  std::thread opener;
  if (!parts.setupDone) {
    opener = std::thread([&] {
      if (!ended.WaitFor(parts.pageAfter)) parts.menuBar.OpenPage(page);
    });
  }
  std::thread quitWaiter([&] {
    if (!parts.quit.Take()) return;
    parts.shutdown();
    parts.exit(0);
  });
  parts.menuBar.Run(page, bridgeVersion);
  // The threads use this function's locals by reference, so they must end before it returns: the
  // signal wakes the status and page threads, and closing the queue wakes the quit waiter.
  ended.Give();
  parts.quit.Close();
  quitWaiter.join();
  status.join();
  if (opener.joinable()) opener.join();
}

}  // namespace bridge
