#pragma once

// A program a test starts in a session of its own, so it and everything it
// starts (the application's bridge, say) are one process group that ends
// with the test, however the test ends.
#include <unistd.h>

#include <QProcess>
#include <chrono>
#include <string>

#include "testkit/process_group.hpp"

namespace app_testing {

class SessionProgram {
 public:
  // `mainProgram` is the program to end first, as a user would (SIGTERM,
  // so its own shutdown runs).
  explicit SessionProgram(std::string mainProgram = "") : main_(std::move(mainProgram)) {
    process.setChildProcessModifier([] { ::setsid(); });
  }
  ~SessionProgram() { end(); }
  SessionProgram(const SessionProgram&) = delete;
  SessionProgram& operator=(const SessionProgram&) = delete;

  bool start(const QString& program, const QStringList& arguments) {
    process.start(program, arguments);
    if (!process.waitForStarted()) return false;
    group_ = pid_t(process.processId());
    return true;
  }
  // Ends the main program, then whatever of the group is left.
  void end(std::chrono::milliseconds grace = std::chrono::seconds(5)) {
    testkit::EndGroup(group_, main_, grace);
    process.waitForFinished(int(grace.count()));
  }

  QProcess process;

 private:
  std::string main_;
  pid_t group_ = 0;
};

}  // namespace app_testing
