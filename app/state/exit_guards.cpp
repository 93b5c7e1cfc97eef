#include "app/state/exit_guards.hpp"

#include <QPointer>
#include <algorithm>

int ExitGuards::add(Guard guard) {
  guards_.push_back({nextId_, std::move(guard)});
  return nextId_++;
}

void ExitGuards::remove(int id) {
  std::erase_if(guards_, [id](const Entry& entry) { return entry.id == id; });
}

void ExitGuards::requestExit() {
  if (asking_) return;
  asking_ = true;
  ask(0, ++round_);
}

void ExitGuards::ask(std::size_t index, int round) {
  if (index >= guards_.size()) {
    asking_ = false;
    emit exitAllowed();
    return;
  }
  // The answer may come after this object is gone, or twice: only the first
  // answer of the current round counts.
  QPointer<ExitGuards> self(this);
  auto answered = std::make_shared<bool>(false);
  const Guard guard = guards_[index].guard;
  guard([self, answered, index, round](bool mayExit) {
    if (!self || *answered || round != self->round_) return;
    *answered = true;
    if (mayExit) {
      self->ask(index + 1, round);
    } else {
      self->asking_ = false;
      emit self->exitCancelled();
    }
  });
}
