/*
 * Gives the application its data folder, opens web links and keeps the computer awake through a
 * child process. keepAwake() holds that process in inhibitor_, and the destructor switches it off.
 */
#include "app/laser/platform.hpp"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

LinuxPlatform::LinuxPlatform(QString inhibitProgram) : inhibitProgram_(std::move(inhibitProgram)) {}

LinuxPlatform::~LinuxPlatform() { keepAwake(false); }

std::filesystem::path LinuxPlatform::dataFolder() const {
  const QByteArray home = qgetenv("MORV_HOME");
  if (!home.isEmpty()) return std::filesystem::path(home.toStdString());
  QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
  if (folder.isEmpty()) folder = QStandardPaths::writableLocation(QStandardPaths::HomeLocation) + "/.local/share/Morv";
  return std::filesystem::path(folder.toStdString());
}

std::string LinuxPlatform::openLink(const std::string& address) {
  const QUrl url(QString::fromStdString(address), QUrl::StrictMode);
  // Strict parsing rejects a malformed address here, before the desktop is asked. An empty result
  // means success.
  if (!url.isValid()) return "The address " + address + " isn't a web address.";
  if (!QDesktopServices::openUrl(url)) return "Couldn't open " + address + " in a browser.";
  return {};
}

QStringList LinuxPlatform::inhibitArguments(qint64 processId) {
  return {"--what=sleep:idle", "--mode=block", "--who=Morv", "--why=A laser job is running",
          "tail", QString("--pid=%1").arg(processId), "-f", "/dev/null"};
}

void LinuxPlatform::keepAwake(bool on) {
  // inhibitor_ doubles as the on/off state, so asking twice for the same state does nothing and no
  // second process is started.
  if (on == bool(inhibitor_)) return;
  if (!on) {
    inhibitor_->kill();
    // Gives the killed process up to a second to finish before its QProcess is destroyed.
    inhibitor_->waitForFinished(1000);
    inhibitor_.reset();
    return;
  }
  inhibitor_ = std::make_unique<QProcess>();
  inhibitor_->setStandardErrorFile(QProcess::nullDevice());
  inhibitor_->setStandardOutputFile(QProcess::nullDevice());
  inhibitor_->start(inhibitProgram_, inhibitArguments(QCoreApplication::applicationPid()));
}
