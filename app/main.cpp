#include <QApplication>
#include <QMessageBox>
#include <chrono>
#include <exception>
#include <memory>
#include <string>

#include "app/base/theme.hpp"
#include "app/design/camera/camera_dev_hooks.hpp"
#include "app/shell.hpp"
#include "app/startup.hpp"
#include "app/state/app_scope.hpp"
#include "app/state/app_state.hpp"
#include "app/system/one_run.hpp"
#include "app/system/platform.hpp"

namespace {

using startup::tell;

// A start that cannot go on says why; a window only where one can be seen.
int cannotStart(const std::string& sentence) {
  tell(sentence);
  const QString platform = QGuiApplication::platformName();
  if (platform != "offscreen" && platform != "minimal" && qEnvironmentVariableIsEmpty("MORV_SCREENSHOT")) {
    QMessageBox::critical(nullptr, "Morv can't start", QString::fromStdString(sentence));
  }
  return 1;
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
  // Before anything in the data folder is read or written: a second window
  // on it would truncate the local bridge's log and save over the design.
  if (one_run::take(platform.dataFolder()) == one_run::Hold::elsewhere) return cannotStart(one_run::alreadyOpen);
  std::unique_ptr<AppState> state;
  try {
    state = startup::loadState(platform);
  } catch (const std::exception& failure) {
    return cannotStart(failure.what());
  }
  QObject::connect(state.get(), &AppState::saveFailed, [](const QString& sentence) { tell(sentence.toStdString()); });
  if (qEnvironmentVariable("MORV_TAB") == "laser") state->setTab(AppTab::laser);
  const std::string shot = qEnvironmentVariable("MORV_SCREENSHOT").toStdString();
  // A script asking for a picture learns of a delay that isn't one at once,
  // before any bridge starts.
  std::chrono::milliseconds shotAfter{0};
  if (!shot.empty()) {
    std::string problem;
    const auto delay = startup::screenshotDelay(problem);
    if (!delay) {
      tell(problem);
      return 2;
    }
    shotAfter = *delay;
  }

  Shell window;
  AppScope scope(*state, window);
  window.setCameraDevHooks([](QWidget& shown, AppState& app) { camera_alignment::cameraDevHooks(shown, app); });
  window.attach();
  window.fitFirstWindow();
  window.show();
  startup::showStartProblem(window, *state);

  AppState& app = *state;
  startup::launchLocalBridge(app, [&app, &window, shot, shotAfter] {
    startup::devSetUp(app, [&app, &window, shot, shotAfter](bool goOn) {
      if (!goOn) return;
      if (!shot.empty()) return startup::screenshot(window, app, shot, shotAfter);
      if (!qEnvironmentVariableIsSet("MORV_CONNECT")) startup::reconnectLast(app);
    });
  });
  return QApplication::exec();
}
