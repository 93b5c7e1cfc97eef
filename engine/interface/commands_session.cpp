// The session, selection and undo commands: each runs one session operation
// and answers the View.
#include "core/design/copies.hpp"
#include "core/session/actions.hpp"
#include "core/session/store.hpp"
#include "interface/args.hpp"
#include "interface/commands.hpp"

namespace morv_ffi {

// A handler that returns nullopt leaves call_session to write the view, with call.result as its
// "result"; a returned value is answered instead of the view. Nothing has to be done first here,
// so the current view is the whole answer.
std::optional<json::Value> view_command(SessionCall&) { return std::nullopt; }

std::optional<json::Value> retry_save_command(SessionCall& call) {
  // Without both a saver and a path there is no file to write again, and the command just answers
  // the view.
  if (call.session.saver && call.session.path) call.session.saver->retry_now(*call.session.path);
  return std::nullopt;
}

std::optional<json::Value> save_state_command(SessionCall& call) {
  session::Session& session = call.session;
  json::Value state = json::Value::object();
  // These starting values are the answer for a session without a saver or a path: "saveProblem"
  // null and "saving" false.
  std::optional<std::string> problem;
  bool saving = false;
  if (session.saver && session.path) {
    problem = session.saver->problem(*session.path);
    saving = session.saver->saving(*session.path);
  }
  state["saveProblem"] = problem ? json::Value(*problem) : json::Value(nullptr);
  state["saving"] = saving;
  return state;
}

// Returning a value makes call_session answer the whole design in place of the view.
std::optional<json::Value> design_command(SessionCall& call) { return to(call.session.design); }

std::optional<json::Value> undo_command(SessionCall& call) {
  session::undo(call.session);
  return std::nullopt;
}

std::optional<json::Value> redo_command(SessionCall& call) {
  session::redo(call.session);
  return std::nullopt;
}

std::optional<json::Value> begin_change_command(SessionCall& call) {
  session::begin_change(call.session);
  return std::nullopt;
}

std::optional<json::Value> end_change_command(SessionCall& call) {
  session::end_change(call.session);
  return std::nullopt;
}

std::optional<json::Value> select_command(SessionCall& call) {
  const json::Value& id = member(call.request, "id");
  // An id of any kind but a string is passed on as nullopt, not refused.
  session::select(call.session, id.is_string() ? std::optional<std::string_view>(id.get_ref<const std::string&>())
                                               : std::nullopt);
  return std::nullopt;
}

std::optional<json::Value> toggle_command(SessionCall& call) {
  session::toggle_selection(call.session, str_of(call.request, "id"));
  return std::nullopt;
}

std::optional<json::Value> select_ids_command(SessionCall& call) {
  // The list replaces the earlier selection; it is not added to it.
  call.session.selection = from<std::vector<std::string>>(member(call.request, "ids"));
  return std::nullopt;
}

std::optional<json::Value> select_all_command(SessionCall& call) {
  session::select_all(call.session);
  return std::nullopt;
}

std::optional<json::Value> select_many_command(SessionCall& call) {
  const json::Value& on = member(call.request, "on");
  // Null, 1 or the text "true" all turn the mode off. The type test has to come first: get<bool>
  // throws on another kind, and an exception other than a Refusal leaves the session broken for
  // later commands.
  call.session.select_many = on.is_boolean() && on.get<bool>();
  return std::nullopt;
}

std::optional<json::Value> delete_command(SessionCall& call) {
  actions::delete_selected(call.session);
  return std::nullopt;
}

std::optional<json::Value> duplicate_command(SessionCall& call) {
  // As an array's copies: each doubling of a whole design would double its memory.
  if (session::selected_shapes(call.session).size() > static_cast<std::size_t>(design::max_copies)) {
    // Refused before duplicate_selected runs, so the design is unchanged and the session stays
    // usable. Exactly max_copies shapes still pass. The message spells the limit out, so it has to
    // be kept in step with max_copies.
    refuse("Duplicate makes at most 10,000 shapes at once. Select fewer shapes.");
  }
  actions::duplicate_selected(call.session);
  return std::nullopt;
}

std::optional<json::Value> group_command(SessionCall& call) {
  actions::group_selected(call.session);
  return std::nullopt;
}

std::optional<json::Value> ungroup_command(SessionCall& call) {
  actions::ungroup_selected(call.session);
  return std::nullopt;
}

std::optional<json::Value> clear_command(SessionCall& call) {
  actions::clear_all(call.session);
  return std::nullopt;
}

}  // namespace morv_ffi
