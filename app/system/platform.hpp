#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QProcess;
class QSocketNotifier;

// What the application takes from the operating system beyond the toolkit:
// where its data lives, opening web links, keeping the computer awake while a
// job runs. Tests put a fake in its place.
class Platform {
 public:
  virtual ~Platform() = default;

  // MORV_HOME when set, else the per-user application-data folder. Not
  // created here.
  virtual std::filesystem::path dataFolder() const = 0;
  // Opens the address in the user's browser; a sentence when it can't.
  virtual std::string openLink(const std::string& address) = 0;
  // Holds off sleep from on until off (or the end of the process). A failure
  // is ignored: a job must not stop because of it.
  virtual void keepAwake(bool on) = 0;
};

// Linux: the XDG data folder (~/.local/share/Morv), the desktop's URL
// handler, and systemd-inhibit tied to this process.
class LinuxPlatform : public Platform {
 public:
  // `inhibitProgram` is the program keepAwake runs with systemd-inhibit's
  // arguments; tests give their own.
  explicit LinuxPlatform(QString inhibitProgram = "systemd-inhibit");
  ~LinuxPlatform() override;

  std::filesystem::path dataFolder() const override;
  std::string openLink(const std::string& address) override;
  void keepAwake(bool on) override;

  // The arguments of the inhibitor: it blocks sleep and idle for as long as
  // a waiter on this process's id runs, so it ends with us even after a crash.
  static QStringList inhibitArguments(qint64 processId);

 private:
  QString inhibitProgram_;
  std::unique_ptr<QProcess> inhibitor_;
};

class QWidget;

namespace platform {

// Opens the address through `platform`; when it can't, its sentence shows
// in "Can't do that" over `context`.
void openLink(Platform& platform, QWidget* context, const std::string& address);

// Opens the address with the desktop's default handler; failures are
// ignored.
void openUrl(const std::string& address);

}  // namespace platform

// Starts helper programs without waiting for them (the keep-awake
// inhibitor); tests put a fake in its place.
class ProcessRunner {
 public:
  virtual ~ProcessRunner() = default;
  // `started` gets a handle once the program runs, or none when it could
  // not start; always later, from the event loop.
  virtual void start(const QString& program, const QStringList& arguments,
                     std::function<void(std::optional<int> handle)> started) = 0;
  // Closes its input and sends SIGTERM; an unknown handle is ignored.
  virtual void end(int handle) = 0;
};

// The runner over QProcess. An ended process is kept until it exits, so
// nothing waits on the UI thread.
class QProcessRunner : public QObject, public ProcessRunner {
 public:
  explicit QProcessRunner(QObject* parent = nullptr) : QObject(parent) {}
  ~QProcessRunner() override;
  void start(const QString& program, const QStringList& arguments,
             std::function<void(std::optional<int> handle)> started) override;
  void end(int handle) override;

 private:
  std::map<int, QProcess*> running_;
  int next_ = 1;
};

// Turns SIGINT and SIGTERM into a Qt signal on the UI thread: the signals
// are blocked for the whole process and read from a signalfd, so no handler
// runs in signal context. Make it before any thread starts, or block the
// signals first with blockTerminationSignals, so no thread takes them.
class TerminationSignals : public QObject {
  Q_OBJECT

 public:
  explicit TerminationSignals(QObject* parent = nullptr);
  ~TerminationSignals() override;
  // False when the signals could not be watched; nothing is caught then.
  bool watching() const { return descriptor_ >= 0; }

  // Blocks SIGINT and SIGTERM in the calling thread and the threads it
  // starts afterwards.
  static void blockTerminationSignals();

 signals:
  void arrived(int signal);

 private:
  void read();

  int descriptor_ = -1;
  QSocketNotifier* notifier_ = nullptr;
};
