#pragma once

// Asks before a quit would lose the design's latest changes: when the design
// file can't be written, the save is tried once more at once, and only if it
// still fails does the user choose between staying and quitting without it.
// Registered before the Laser tab's guard, so that staying leaves a burn and
// the local bridge as they are.
#include <QObject>
#include <QPointer>
#include <memory>

#include "app/state/exit_guards.hpp"

class AppState;
class QWidget;

class SaveGuard : public QObject {
  Q_OBJECT

 public:
  // Registers with `guards` now; `dialogs` is where the question shows.
  SaveGuard(ExitGuards& guards, AppState& state, QWidget* dialogs, QObject* parent = nullptr);
  ~SaveGuard() override;

  // One exit request, answered through `answer`.
  void ask(ExitGuards::Answer answer);

 private:
  void retried(ExitGuards::Answer answer);

  ExitGuards& guards_;
  AppState& state_;
  QPointer<QWidget> dialogs_;
  int id_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
