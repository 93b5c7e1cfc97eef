#include "app/system/keep_awake.hpp"

#include <QCoreApplication>

#include "app/system/platform.hpp"

KeepAwake::KeepAwake(ProcessRunner* runner) {
  if (!runner) ownRunner_ = std::make_unique<QProcessRunner>();
  runner_ = runner ? runner : ownRunner_.get();
}

KeepAwake::~KeepAwake() {
  *alive_ = false;
  if (process_) runner_->end(*process_);
}

QStringList KeepAwake::arguments(qint64 processId) {
  return {"--what=sleep:idle", "--mode=block", "--who=Morv", "--why=A laser job is running",
          "tail", QString("--pid=%1").arg(processId), "-f", "/dev/null"};
}

void KeepAwake::set(bool on) {
  if (on == on_) return;
  on_ = on;
  if (!on) {
    if (process_) runner_->end(*process_);
    process_.reset();
    return;
  }
  // One start at a time: an on that comes while one is starting shares it.
  if (process_ || starting_) return;
  starting_ = true;
  runner_->start(program, arguments(QCoreApplication::applicationPid()),
                 [this, alive = alive_](std::optional<int> handle) {
                   if (!*alive) return;
                   starting_ = false;
                   if (!handle) return;
                   // Switched off while it was starting: it must not stay.
                   if (!on_) runner_->end(*handle);
                   else process_ = handle;
                 });
}
