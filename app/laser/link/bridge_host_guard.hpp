#pragma once

// Asks before a quit would cut a burn short: a job this computer streams
// over the direct link, or one the local bridge (our child process) runs.
// Every quit that passes stops the local bridge first; a remote bridge is
// left alone and its job goes on.
#include <QObject>
#include <QPointer>
#include <memory>

#include "app/state/exit_guards.hpp"

class LaserController;
class QWidget;

class BridgeHostGuard : public QObject {
  Q_OBJECT

 public:
  // Registers with `guards` now, for the whole run: a local bridge's job is
  // guarded whether or not the Laser tab was ever shown. `dialogs` is where
  // the question shows.
  BridgeHostGuard(ExitGuards& guards, LaserController& laser, QWidget* dialogs, QObject* parent = nullptr);
  ~BridgeHostGuard() override;

  // One exit request, answered through `answer`.
  void ask(ExitGuards::Answer answer);

 private:
  void askLocal(ExitGuards::Answer answer);
  void stopLocal(ExitGuards::Answer answer);

  ExitGuards& guards_;
  LaserController& laser_;
  QPointer<QWidget> dialogs_;
  int id_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
