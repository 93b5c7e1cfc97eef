#pragma once

// What whole-app runs on an X server of their own share: the server, the
// program's environment, its window, its end, and a look at the screenshot
// it leaves. Every wait is bounded and says what it waited for.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QRect>
#include <QString>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ios>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>

#include "testing.hpp"

namespace app_testing {

// The program's environment: the data folder `home`, the X server's
// platform at scale 1, the real engine beside the program, and `hooks`.
inline QProcessEnvironment wholeAppEnvironment(const std::filesystem::path& home,
                                               const std::map<QString, QString>& hooks) {
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.remove("MORV_FFI");
  environment.remove("QT_QPA_PLATFORM");
  environment.insert("QT_QPA_PLATFORM", "xcb");
  environment.insert("QT_SCALE_FACTOR", "1");
  environment.insert("MORV_HOME", QString::fromStdString(home.string()));
  // The X libraries keep a little memory for the life of the process.
  environment.insert("LSAN_OPTIONS", "suppressions=" MORV_LSAN_SUPPRESSIONS);
  // A session bus that isn't there, rather than none named: with none, the
  // first label asks Qt's accessibility bridge for the bus and libdbus forks
  // dbus-launch from its thread. Under the sanitizers that child can hang on
  // the allocator's lock, taken by another thread at the fork, before it
  // runs anything; the program then waits on it forever, before its window
  // shows and before it reads SIGTERM.
  environment.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/morv-tests/no-session-bus");
  for (const auto& [name, value] : hooks) environment.insert(name, value);
  return environment;
}

// Xvfb on a display of its own. The number is ours, from the test's process
// id, so that servers started side by side or one after another rarely
// meet on one number, and a server on an explicit number locks it before it
// listens; one that can't have it ends and the next number is tried. Ready
// means a client got in: a server that said its number and then let no
// client in is started again. It never resets: a server resets when its
// last client leaves and drops whoever connects meanwhile, so the program
// starting just as the readiness probe (or any xdotool call) ends could not
// open the display. xvfb-run is not used: it waits without a
// bound for the server's ready signal, and when the signal comes before its
// wait begins (a busy machine), it waits forever and says nothing.
class XServer {
 public:
  explicit XServer(const QString& screen = "1400x900") {
    constexpr int tries = 6;
    for (int attempt = 0; attempt < tries && !ready(); ++attempt) {
      const int number = 100 + static_cast<int>((QCoreApplication::applicationPid() * 7 + attempt * 977) % 9000);
      start(number, screen);
    }
  }
  ~XServer() { stop(); }
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  bool ready() const { return server_ && problem_.empty(); }
  // Why it is not ready; "" once it is.
  const std::string& problem() const { return problem_; }
  // `environment` on this server.
  QProcessEnvironment on(QProcessEnvironment environment) const {
    environment.insert("DISPLAY", display_);
    environment.remove("XAUTHORITY");
    return environment;
  }

 private:
  void start(int number, const QString& screen) {
    stop();
    const std::filesystem::path log = log_.path / ("xvfb-" + std::to_string(number) + ".log");
    server_ = std::make_unique<QProcess>();
    server_->setStandardErrorFile(QString::fromStdString(log.string()));
    server_->start("Xvfb", {":" + QString::number(number), "-displayfd", "1", "-screen", "0", screen + "x24",
                            "-nolisten", "tcp", "-noreset"});
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!server_->canReadLine() && server_->state() != QProcess::NotRunning &&
           std::chrono::steady_clock::now() < until) {
      server_->waitForReadyRead(200);
    }
    if (!server_->canReadLine()) {
      problem_ = server_->state() == QProcess::NotRunning ? "The X server (Xvfb) ended before it was ready: "
                                                          : "The X server (Xvfb) was not ready within 30 s: ";
      problem_ += slurp(log);
      return;
    }
    display_ = ":" + QString::fromUtf8(server_->readLine()).trimmed();
    problem_.clear();
    if (!answers()) {
      problem_ = "The X server (Xvfb) said " + display_.toStdString() + " but let no client in: " + slurp(log);
    }
  }
  // Whether a client gets in within a few seconds.
  bool answers() const {
    const QProcessEnvironment environment = on(QProcessEnvironment::systemEnvironment());
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
      QProcess probe;
      probe.setProcessEnvironment(environment);
      probe.start("xdotool", {"getdisplaygeometry"});
      if (probe.waitForFinished(5000) && probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0) {
        return true;
      }
      probe.kill();
      probe.waitForFinished(2000);
      if (std::chrono::steady_clock::now() > until || server_->state() == QProcess::NotRunning) return false;
      QTest::qWait(200);
    }
  }
  void stop() {
    if (!server_) return;
    server_->terminate();
    if (!server_->waitForFinished(10000)) {
      server_->kill();
      server_->waitForFinished(5000);
    }
    server_.reset();
  }

  Folder log_;
  std::unique_ptr<QProcess> server_;
  QString display_;
  std::string problem_;
};

// Runs `program` against the X server `environment` names, for at most
// `timeoutMs`; what it printed. One that takes longer fails the test.
inline QString runTool(const QProcessEnvironment& environment, const QString& program, const QStringList& arguments,
                       int timeoutMs) {
  QProcess tool;
  tool.setProcessEnvironment(environment);
  tool.start(program, arguments);
  if (!tool.waitForFinished(timeoutMs)) {
    ADD_FAILURE() << (program + " " + arguments.join(' ')).toStdString() << " did not end within " << timeoutMs / 1000
                  << " s.";
    tool.kill();
    tool.waitForFinished();
  }
  return QString::fromUtf8(tool.readAllStandardOutput());
}

inline QString xdotool(const QProcessEnvironment& environment, const QStringList& arguments, int timeoutMs = 10000) {
  return runTool(environment, "xdotool", arguments, timeoutMs);
}

// The picture of `window` ("root": the whole screen) as it is on screen
// now, by way of `file`.
inline QImage windowPicture(const QProcessEnvironment& environment, const QString& window, const QString& file) {
  runTool(environment, "import", {"-window", window, file}, 15000);
  return QImage(file).convertToFormat(QImage::Format_RGB32);
}

// The first visible window whose name matches `pattern`, looked for until
// `limit` passes or `program` (when given) ends; "" when none showed.
inline QString waitForWindow(const QProcessEnvironment& environment, const QString& pattern,
                             std::chrono::milliseconds limit, const QProcess* program = nullptr) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const QString found =
        xdotool(environment, {"search", "--onlyvisible", "--name", pattern}).split('\n', Qt::SkipEmptyParts).value(0);
    if (!found.isEmpty()) return found;
    if (std::chrono::steady_clock::now() > until) return {};
    if (program && program->state() == QProcess::NotRunning) return {};
    QTest::qWait(200);
  }
}

// The stacks of every thread of a process that does not end, so a run that
// hangs says where.
inline std::string stacksOf(qint64 processId) {
  QProcess debugger;
  debugger.setProcessChannelMode(QProcess::MergedChannels);
  debugger.start("gdb", {"-p", QString::number(processId), "-batch", "-ex", "thread apply all bt"});
  if (!debugger.waitForStarted(10000)) return "(no stacks: gdb did not start)";
  if (!debugger.waitForFinished(60000)) {
    debugger.kill();
    debugger.waitForFinished(5000);
  }
  // The threads and their frames, without the debugger's own chatter.
  std::string stacks;
  for (const QByteArray& line : debugger.readAll().split('\n')) {
    if (line.startsWith("Thread ") || line.startsWith('#')) stacks += line.toStdString() + "\n";
  }
  return stacks.empty() ? "(no stacks: gdb could not attach)" : stacks;
}

// Ends a program as the desktop does (SIGTERM) and waits up to 30 s for it.
// "" when it ended; else why not, with its threads' stacks, and it is killed.
inline std::string endProgram(QProcess& process) {
  if (process.state() == QProcess::NotRunning) return {};
  process.terminate();
  if (process.waitForFinished(30000)) return {};
  std::string problem = "The program did not end within 30 s of SIGTERM. Its threads:\n" + stacksOf(process.processId());
  process.kill();
  process.waitForFinished(10000);
  return problem;
}

// The processes whose command line names this file: a local bridge runs
// with its settings file's path.
inline int processesNaming(const std::filesystem::path& file) {
  int found = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "cmdline", std::ios::binary);
    std::string line;
    try {
      line.assign(std::istreambuf_iterator<char>(in), {});
    } catch (const std::ios_base::failure&) {
      continue;  // it ended between the listing and the read (ESRCH): not running
    }
    for (char& c : line) c = c == '\0' ? ' ' : c;
    if (line.find(file.string()) != std::string::npos) ++found;
  }
  return found;
}

// Looks until `seen` holds, for up to `limit`; the last look.
inline QImage lookUntil(const std::function<QImage()>& look, const std::function<bool(const QImage&)>& seen,
                        std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  QImage picture = look();
  while (!seen(picture) && std::chrono::steady_clock::now() < until) {
    QTest::qWait(300);
    picture = look();
  }
  return picture;
}

// Saves a picture of the screen in the gallery as NAME.png.
inline void keepPicture(const QImage& picture, const char* name) {
  std::filesystem::create_directories(MORV_GALLERY_DIR);
  EXPECT_TRUE(picture.save(QString(MORV_GALLERY_DIR "/") + name + ".png")) << name;
}

// The kit's colours and the window's bar as the screen shows them, in the
// 1280 x 800 window the runs use.
inline constexpr QRgb stopRed = 0xFF3B30;
inline constexpr QRgb startGreen = 0x34C759;
inline constexpr QRgb accent = 0xFF5A1F;
inline constexpr QRgb warning = 0xFF9500;
inline constexpr QRgb sheetGround = 0xF2F2F7;
inline constexpr int barHeight = 52;
// The laser tab's column of cards, below the bar.
inline const QRect cardColumn(0, barHeight, 600, 800 - barHeight);

// Whether any pixel in the box has exactly this colour.
inline bool holds(const QImage& picture, const QRect& box, QRgb colour) {
  for (int y = box.top(); y <= box.bottom(); ++y)
    for (int x = box.left(); x <= box.right(); ++x)
      if ((picture.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF)) return true;
  return false;
}

// Whether any pixel in the box lies within `reach` of this colour in every channel.
inline bool holdsNear(const QImage& picture, const QRect& box, QRgb colour, int reach) {
  for (int y = box.top(); y <= box.bottom(); ++y)
    for (int x = box.left(); x <= box.right(); ++x) {
      const QRgb p = picture.pixel(x, y);
      if (std::abs(qRed(p) - qRed(colour)) <= reach && std::abs(qGreen(p) - qGreen(colour)) <= reach &&
          std::abs(qBlue(p) - qBlue(colour)) <= reach)
        return true;
    }
  return false;
}

// The box of every pixel of exactly this colour inside `area`; empty when none.
inline QRect colourBox(const QImage& picture, const QRect& area, QRgb colour) {
  QRect found;
  const QRect inside = area.intersected(picture.rect());
  for (int y = inside.top(); y <= inside.bottom(); ++y)
    for (int x = inside.left(); x <= inside.right(); ++x)
      if ((picture.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF)) found |= QRect(x, y, 1, 1);
  return found;
}

// Polls `done` until it holds or `limit` passes, turning the event loop
// meanwhile; whether it held.
inline bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    QTest::qWait(200);
  }
  return true;
}

// A filled pill of `colour` in `area`: the tallest band of rows that are
// mostly that colour (a card's border of it makes only thin bands).
inline QRect filledBand(const QImage& picture, const QRect& area, QRgb colour) {
  QRect best, band;
  for (int y = area.top(); y <= std::min(area.bottom(), picture.height() - 1); ++y) {
    const QRect row = colourBox(picture, QRect(area.left(), y, area.width(), 1), colour);
    int filled = 0;
    for (int x = row.left(); !row.isEmpty() && x <= row.right(); ++x) filled += (picture.pixel(x, y) & 0xFFFFFF) == colour;
    if (filled > 300) {
      band |= row;
      if (band.height() > best.height()) best = band;
    } else {
      band = QRect();
    }
  }
  return best.height() >= 20 ? best : QRect();
}

}  // namespace app_testing
