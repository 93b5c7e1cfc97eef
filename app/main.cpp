#include <QApplication>
#include <QMessageBox>
#include <exception>
#include <memory>
#include <string>

#include "app/base/theme.hpp"
#include "app/design/camera/camera_dev_hooks.hpp"
#include "app/shell.hpp"
#include "app/startup.hpp"
#include "app/state/app_scope.hpp"
#include "app/state/app_state.hpp"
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
  std::unique_ptr<AppState> state;
  try {
    state = startup::loadState(platform);
  } catch (const std::exception& failure) {
    return cannotStart(failure.what());
  }
  QObject::connect(state.get(), &AppState::saveFailed, [](const QString& sentence) { tell(sentence.toStdString()); });
  if (qEnvironmentVariable("MORV_TAB") == "laser") state->setTab(AppTab::laser);
  const std::string shot = qEnvironmentVariable("MORV_SCREENSHOT").toStdString();

  Shell window;
  AppScope scope(*state, window);
  window.setCameraDevHooks([](QWidget& shown, AppState& app) { camera_alignment::cameraDevHooks(shown, app); });
  window.attach();
  window.fitFirstWindow();
  window.show();
  startup::showStartProblem(window, *state);

  AppState& app = *state;
  startup::launchLocalBridge(app, [&app, &window, shot] {
    startup::devSetUp(app, [&app, &window, shot](bool goOn) {
      if (!goOn) return;
      if (!shot.empty()) return startup::screenshot(window, app, shot);
      if (!qEnvironmentVariableIsSet("MORV_CONNECT")) startup::reconnectLast(app);
    });
  });
  return QApplication::exec();
}
