/*
 * Turns a few operating-system services into calls the application can use: the data folder and
 * links through Qt, a sleep inhibitor run as a child process, helper programs known by integer
 * handles, and SIGINT and SIGTERM delivered as a Qt signal. LinuxPlatform keeps its inhibitor in
 * one QProcess, whose presence is the on state. QProcessRunner answers from QProcess signals, and
 * its map holds the processes that have started and not yet finished. TerminationSignals blocks
 * the two signals and reads them from a descriptor. The runner's answers and the signals both need
 * a running event loop.
 */
#include "app/system/platform.hpp"

#include "app/system/keep_awake.hpp"
#include "app/widgets/dialogs.hpp"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QDesktopServices>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

LinuxPlatform::LinuxPlatform(QString inhibitProgram) : inhibitProgram_(std::move(inhibitProgram)) {}

LinuxPlatform::~LinuxPlatform() { keepAwake(false); }

std::filesystem::path LinuxPlatform::dataFolder() const {
  // An empty MORV_HOME counts as unset, so it can't turn the data folder into an empty path.
  const QByteArray home = qgetenv("MORV_HOME");
  if (!home.isEmpty()) return std::filesystem::path(home.toStdString());
  QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
  if (folder.isEmpty()) folder = QStandardPaths::writableLocation(QStandardPaths::HomeLocation) + "/.local/share/Morv";
  return std::filesystem::path(folder.toStdString());
}

std::string LinuxPlatform::openLink(const std::string& address) {
  const QUrl url(QString::fromStdString(address), QUrl::StrictMode);
  if (!url.isValid()) return "The address " + address + " isn't a web address.";
  if (!QDesktopServices::openUrl(url)) return "Couldn't open " + address + " in a browser.";
  return {};
}

QStringList LinuxPlatform::inhibitArguments(qint64 processId) { return KeepAwake::arguments(processId); }

void LinuxPlatform::keepAwake(bool on) {
  // The pointer records the request, not whether the program came up: after a failed start another
  // on returns here, and only an off followed by an on tries again.
  if (on == bool(inhibitor_)) return;
  if (!on) {
    inhibitor_->kill();
    inhibitor_->waitForFinished(1000);
    inhibitor_.reset();
    return;
  }
  inhibitor_ = std::make_unique<QProcess>();
  inhibitor_->setStandardErrorFile(QProcess::nullDevice());
  inhibitor_->setStandardOutputFile(QProcess::nullDevice());
  inhibitor_->start(inhibitProgram_, inhibitArguments(QCoreApplication::applicationPid()));
}

namespace platform {

void openLink(Platform& platform, QWidget* context, const std::string& address) {
  const std::string sentence = platform.openLink(address);
  if (!sentence.empty()) widgets::showProblem(context, QString::fromStdString(sentence));
}

void openUrl(const std::string& address) { QDesktopServices::openUrl(QUrl(QString::fromStdString(address))); }

}  // namespace platform

QProcessRunner::~QProcessRunner() {
  // The inhibitor ends with our process anyway; don't wait for it here.
  for (auto& [handle, process] : running_) {
    // Waiting can emit finished, whose handler would erase from running_ while this loop walks it.
    process->disconnect(this);
    process->kill();
    process->waitForFinished(100);
    delete process;
  }
}

void QProcessRunner::start(const QString& program, const QStringList& arguments,
                           std::function<void(std::optional<int>)> started) {
  // The number is used up even when the start fails, so handles may have gaps but none is given
  // out twice.
  const int handle = next_++;
  auto* process = new QProcess(this);
  process->setStandardOutputFile(QProcess::nullDevice());
  process->setStandardErrorFile(QProcess::nullDevice());
  auto answered = std::make_shared<bool>(false);
  connect(process, &QProcess::started, this, [this, handle, process, started, answered] {
    *answered = true;
    running_[handle] = process;
    started(handle);
  });
  connect(process, &QProcess::errorOccurred, this, [process, started, answered](QProcess::ProcessError error) {
    // A crash or a kill is reported here too, but after started has answered; the finished handler
    // cleans up then, and the caller isn't answered a second time.
    if (error != QProcess::FailedToStart || *answered) return;
    *answered = true;
    process->deleteLater();
    started(std::nullopt);
  });
  connect(process, &QProcess::finished, this, [this, handle, process] {
    // From here on the handle is unknown, so a late end with it does nothing.
    running_.erase(handle);
    process->deleteLater();
  });
  process->start(program, arguments);
}

void QProcessRunner::end(int handle) {
  const auto found = running_.find(handle);
  if (found == running_.end()) return;
  found->second->closeWriteChannel();
  found->second->terminate();
}

void TerminationSignals::blockTerminationSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  // A signal not blocked in every thread would still end the process by
  // its default action, or reach a thread that never reads the descriptor.
  if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return;
  descriptor_ = ::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
  if (descriptor_ < 0) return;
  notifier_ = new QSocketNotifier(descriptor_, QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, &TerminationSignals::read);
}

TerminationSignals::~TerminationSignals() {
  if (descriptor_ >= 0) ::close(descriptor_);
}

void TerminationSignals::read() {
  signalfd_siginfo info{};
  // The descriptor is non-blocking: with no signal left pending the read fails and the loop ends,
  // instead of holding up the event loop.
  while (::read(descriptor_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    emit arrived(static_cast<int>(info.ssi_signo));
  }
}
