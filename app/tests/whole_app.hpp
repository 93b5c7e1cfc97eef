#pragma once

// What whole-app runs under xvfb-run share: the program's environment and a
// look at the screenshot it leaves.
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QRect>
#include <QString>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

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
  for (const auto& [name, value] : hooks) environment.insert(name, value);
  return environment;
}

// Runs xdotool against the X server `environment` names, for at most
// `timeoutMs`; what it printed.
inline QString xdotool(const QProcessEnvironment& environment, const QStringList& arguments, int timeoutMs = 10000) {
  QProcess tool;
  tool.setProcessEnvironment(environment);
  tool.start("xdotool", arguments);
  if (!tool.waitForFinished(timeoutMs)) {
    tool.kill();
    tool.waitForFinished();
  }
  return QString::fromUtf8(tool.readAllStandardOutput());
}

// Ends a program as the desktop does, killing it when it takes longer than 10 s.
inline void endProgram(QProcess& process) {
  if (process.state() == QProcess::NotRunning) return;
  process.terminate();
  if (!process.waitForFinished(10000)) {
    process.kill();
    process.waitForFinished();
  }
}

// The processes whose command line names this file: a local bridge runs
// with its settings file's path.
inline int processesNaming(const std::filesystem::path& file) {
  int found = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "cmdline", std::ios::binary);
    std::string line(std::istreambuf_iterator<char>(in), {});
    for (char& c : line) c = c == '\0' ? ' ' : c;
    if (line.find(file.string()) != std::string::npos) ++found;
  }
  return found;
}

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

}  // namespace app_testing
