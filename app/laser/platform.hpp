#pragma once

#include <QString>
#include <QStringList>
#include <filesystem>
#include <memory>
#include <string>

class QProcess;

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
