#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <exception>
#include <string>

#include "app/app_scope.hpp"
#include "app/app_state.hpp"
#include "app/laser/bridge_host.hpp"
#include "app/laser/laser_controller.hpp"
#include "app/laser/platform.hpp"
#include "app/shell.hpp"
#include "app/theme.hpp"

namespace {

void tell(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

// A start that cannot go on says why; a window only where one can be seen.
int cannotStart(const std::string& sentence) {
  tell(sentence);
  const QString platform = QGuiApplication::platformName();
  if (platform != "offscreen" && platform != "minimal" && qEnvironmentVariableIsEmpty("MORV_SCREENSHOT")) {
    QMessageBox::critical(nullptr, "Morv can't start", QString::fromStdString(sentence));
  }
  return 1;
}

// MORV_SCREENSHOT: after MORV_SCREENSHOT_AFTER seconds (3 when unset), the
// window as a PNG, then the end of the process.
void scheduleScreenshot(QWidget& window, const QString& path, BridgeHost& host) {
  const std::string after = qEnvironmentVariableIsSet("MORV_SCREENSHOT_AFTER")
                                ? qEnvironmentVariable("MORV_SCREENSHOT_AFTER").toStdString()
                                : "3";
  double seconds = 0;
  const auto parsed = std::from_chars(after.data(), after.data() + after.size(), seconds);
  if (parsed.ec != std::errc() || parsed.ptr != after.data() + after.size() || !std::isfinite(seconds) ||
      seconds < 0 || seconds > 86400) {
    tell("MORV_SCREENSHOT_AFTER: " + after + " is not a number of seconds");
    return;
  }
  QTimer::singleShot(static_cast<int>(std::lround(seconds * 1000)), &window, [&window, path, &host] {
    if (!window.grab().save(path, "PNG")) tell("MORV_SCREENSHOT: couldn't write " + path.toStdString());
    host.stop([] { QCoreApplication::exit(0); });
  });
}

}  // namespace

int main(int argc, char** argv) {
  // Before any thread starts, so that SIGINT and SIGTERM reach only the
  // descriptor the local bridge host reads.
  TerminationSignals::blockTerminationSignals();
  QApplication application(argc, argv);
  QApplication::setApplicationName("Morv");
  QApplication::setApplicationDisplayName("Morv");
  QApplication::setPalette(theme::palette());

  LinuxPlatform platform;
  std::unique_ptr<AppState> state;
  try {
    state = AppState::load(platform);
  } catch (const std::exception& failure) {
    return cannotStart(failure.what());
  }
  QObject::connect(state.get(), &AppState::saveFailed, [](const QString& sentence) { tell(sentence.toStdString()); });
  if (qEnvironmentVariable("MORV_TAB") == "laser") state->setTab(AppTab::laser);

  Shell window;
  AppScope scope(*state, window);
  window.attach();
  window.resize(1280, 800);
  window.show();

  LaserController& laser = state->laser();
  const QString screenshot = qEnvironmentVariable("MORV_SCREENSHOT");
  laser.launch([&laser, &window, screenshot] {
    if (!screenshot.isEmpty()) scheduleScreenshot(window, screenshot, laser.host());
    else if (qEnvironmentVariableIsEmpty("MORV_CONNECT")) laser.reconnectLast();
  });
  return QApplication::exec();
}
