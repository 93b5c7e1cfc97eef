#include "app/design/tab/save_guard.hpp"

#include <QFuture>
#include <memory>
#include <QWidget>
#include <string>

#include "app/state/app_state.hpp"
#include "app/widgets/dialogs.hpp"

namespace {

// The view's sentence for a save that failed; empty when none did.
std::string saveProblemOf(const Json& view) {
  if (!view.is_object()) return {};
  const auto found = view.find("saveProblem");
  return found != view.end() && found->is_string() ? found->get<std::string>() : std::string();
}

bool saving(const Json& view) {
  if (!view.is_object()) return false;
  const auto found = view.find("saving");
  return found != view.end() && found->is_boolean() && found->get<bool>();
}

}  // namespace

SaveGuard::SaveGuard(ExitGuards& guards, AppState& state, QWidget* dialogs, QObject* parent)
    : QObject(parent), guards_(guards), state_(state), dialogs_(dialogs) {
  id_ = guards_.add([this, alive = alive_](ExitGuards::Answer answer) {
    if (!*alive) return answer(true);
    ask(std::move(answer));
  });
}

SaveGuard::~SaveGuard() {
  *alive_ = false;
  guards_.remove(id_);
}

void SaveGuard::ask(ExitGuards::Answer answer) {
  const Json& view = state_.view();
  if (saveProblemOf(view).empty() && !saving(view)) return answer(true);
  // The engine tries the save at once and answers when it is done, which for
  // a large design is off the window's thread; work under way goes first.
  state_.whenIdle(this, [this, alive = alive_, answer] {
    if (!*alive) return answer(true);
    state_.runInBackground(this, "retrySave", Json::object(), [this, alive, answer](const std::string&) {
      if (!*alive) return answer(true);
      retried(answer);
    });
  });
}

void SaveGuard::retried(ExitGuards::Answer answer) {
  const std::string problem = saveProblemOf(state_.view());
  if (problem.empty()) return answer(true);
  if (!dialogs_) return answer(false);
  QFuture<bool> question = widgets::confirm(dialogs_, "Quit without saving?", QString::fromStdString(problem),
                                            "Quit Without Saving", widgets::ConfirmLook::cautious);
  // The engine keeps trying the save while the question is open: once it
  // goes through there is nothing to ask, and the quit goes on.
  auto settled = std::make_shared<bool>(false);
  auto* watch = new QObject(this);
  connect(&state_, &AppState::changed, watch, [this, question, answer, settled, watch]() mutable {
    if (*settled || !saveProblemOf(state_.view()).empty() || saving(state_.view())) return;
    *settled = true;
    watch->deleteLater();
    question.cancel();
    answer(true);
  });
  widgets::whenAnswered(this, question, [this, answer, settled, watch](bool quit) {
    if (*settled) return;
    *settled = true;
    watch->deleteLater();
    if (!quit) return answer(false);
    answer(true);
  });
}
