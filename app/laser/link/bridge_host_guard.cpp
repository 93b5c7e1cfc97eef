#include "app/laser/link/bridge_host_guard.hpp"

#include <QWidget>

#include "app/laser/link/laser_controller.hpp"
#include "app/widgets/dialogs.hpp"

namespace {

// Runs `then` with the answer once the question closes; false without a window to ask in.
void askThen(QObject* owner, QWidget* dialogs, const QString& message, std::function<void(bool)> then) {
  if (!dialogs) return then(false);
  widgets::whenAnswered(owner, widgets::confirm(dialogs, "Stop the burn and quit?", message, "Stop and Quit"),
                        std::move(then));
}

}  // namespace

BridgeHostGuard::BridgeHostGuard(ExitGuards& guards, LaserController& laser, QWidget* dialogs, QObject* parent)
    : QObject(parent), guards_(guards), laser_(laser), dialogs_(dialogs) {
  id_ = guards_.add([this, alive = alive_](ExitGuards::Answer answer) {
    if (!*alive) return answer(true);
    ask(std::move(answer));
  });
}

BridgeHostGuard::~BridgeHostGuard() {
  *alive_ = false;
  guards_.remove(id_);
}

void BridgeHostGuard::ask(ExitGuards::Answer answer) {
  LaserMachine& machine = laser_.machine();
  if (!machine.isJobActive()) return askLocal(std::move(answer));
  askThen(this, dialogs_, "This computer is sending a job to the laser. Quitting Morv stops it where it is.",
          [this, alive = alive_, answer = std::move(answer)](bool stop) {
            if (!*alive) return answer(true);
            if (!stop) return answer(false);
            // Hold, then reset, so the head doesn't burn on after we're gone.
            laser_.machine().stop([this, alive, answer] {
              if (!*alive) return answer(true);
              askLocal(answer);
            });
          });
}

// The local bridge's status is read afresh: a job that ended since the
// last poll doesn't ask.
void BridgeHostGuard::askLocal(ExitGuards::Answer answer) {
  laser_.host().poll([this, alive = alive_, answer = std::move(answer)] {
    if (!*alive) return answer(true);
    if (!laser_.host().jobActive()) return stopLocal(answer);
    askThen(this, dialogs_, "A job is running on the laser plugged into this computer. Quitting Morv stops it where it is.",
            [this, alive, answer](bool stop) {
              if (!*alive) return answer(true);
              if (!stop) return answer(false);
              stopLocal(answer);
            });
  });
}

void BridgeHostGuard::stopLocal(ExitGuards::Answer answer) {
  laser_.host().stop([alive = alive_, answer = std::move(answer)] { answer(true); });
}
