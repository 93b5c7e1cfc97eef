// The text variable and burn commands: filling fields, merging a spreadsheet,
// moving on after a send, the framing outline and burn preparation.
#include <span>

#include "core/session/burn_actions.hpp"
#include "core/design/design_json.hpp"
#include "core/design/framing.hpp"
#include "core/base/unicode.hpp"
#include "interface/args.hpp"
#include "interface/burn.hpp"
#include "interface/commands.hpp"

namespace morv_ffi {

namespace {

// The bytes as UTF-8 text, every invalid sequence replaced by U+FFFD.
std::string utf8_text(std::span<const std::uint8_t> bytes) {
  // A view of the same bytes, not a copy, so it holds only while the caller's buffer lives.
  const std::string_view raw(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  std::string text;
  // A starting size, not a bound: one invalid byte becomes the three bytes of U+FFFD.
  text.reserve(raw.size());
  // The loop has no step of its own; decode_utf8 moves `at` past what it read.
  for (std::size_t at = 0; at < raw.size();) unicode::append_utf8(text, unicode::decode_utf8(raw, at));
  return text;
}

}  // namespace

std::optional<json::Value> variables_command(SessionCall& call) {
  auto given = from<variables::TextVariables>(member(call.request, "variables"));
  // Checked against the design before the update, since the step below moves `given` away and can
  // run only once.
  if (!actions::fills_fit(call.session.design, given)) refuse(std::string(actions::merged_text_too_long));
  actions::update_variables(call.session, [&](variables::TextVariables& held) { held = std::move(given); });
  return std::nullopt;
}

// The data passes through size limit, UTF-8 repair, row limit and text length in that order, and
// the session is updated only after the last of them.
std::optional<json::Value> merge_command(SessionCall& call) {
  const std::string csv = utf8_text(bytes_of(call.request, "data", variables::max_merge_bytes,
                                             "That CSV file is larger than 16 MB, the most a merge takes."));
  std::string name(str_of(call.request, "name"));
  // Merged into a copy first, so that a refusal leaves the design untouched.
  variables::TextVariables merged = call.session.design.variables;
  if (variables::merge(merged, csv, std::move(name)) == variables::MergeOutcome::too_many_rows) {
    refuse("That CSV file has more than 100,000 rows, the most a merge takes.");
  }
  // Few rows can still hold long fields, so the row limit doesn't replace this check.
  if (!actions::fills_fit(call.session.design, merged)) refuse(std::string(actions::merged_text_too_long));
  actions::update_variables(call.session, [&](variables::TextVariables& held) { held = std::move(merged); });
  return std::nullopt;
}

std::optional<json::Value> sent_to_laser_command(SessionCall& call) {
  actions::sent_to_laser(call.session);
  return std::nullopt;
}

// The laser position is optional here and is passed on as none. Box and outline are answered
// separately, each null when there is none, and the View is not sent.
std::optional<json::Value> frame_outline_command(SessionCall& call) {
  const auto laser = point_of(member(call.request, "laserPosition"));
  const auto outline = design::frame_outline(call.session.design, laser);
  const auto box = design::frame_rect(call.session.design, laser);
  json::Value answer = json::Value::object();
  answer["box"] = box ? rect(*box) : json::Value(nullptr);
  answer["outline"] = outline ? json::write(*outline) : json::Value(nullptr);
  return answer;
}

std::optional<json::Value> prepare_burn_command(SessionCall& call) {
  prepare_burn(call.session, call.request, call.last_burn, call.out);
  // Set only once prepare_burn has returned; a refusal thrown there leaves it false. With it set,
  // the empty return value no longer asks for the View.
  call.written = true;
  return std::nullopt;
}

}  // namespace morv_ffi
