#pragma once

#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

class ProcessRunner;

// Keeps the computer from sleeping for exactly as long as it is on, through
// systemd-inhibit on a command that ends with this process (so a crash
// leaves nothing held). Every failure is ignored: a burn must not stop
// because the computer may sleep.
class KeepAwake {
 public:
  // `runner` starts the inhibitor; by default a QProcessRunner of our own.
  explicit KeepAwake(ProcessRunner* runner = nullptr);
  ~KeepAwake();
  KeepAwake(const KeepAwake&) = delete;
  KeepAwake& operator=(const KeepAwake&) = delete;

  void set(bool on);
  bool on() const { return on_; }
  // The running inhibitor's handle, if one is kept.
  std::optional<int> process() const { return process_; }

  static constexpr const char* program = "systemd-inhibit";
  // The inhibitor's arguments for our process id.
  static QStringList arguments(qint64 processId);

 private:
  std::unique_ptr<ProcessRunner> ownRunner_;
  ProcessRunner* runner_;
  bool on_ = false;
  bool starting_ = false;
  std::optional<int> process_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
