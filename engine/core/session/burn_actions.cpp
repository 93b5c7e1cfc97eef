/*
 * Fills a design's text fields for a burn and moves their variables on once it was sent. The burn
 * gets a filled copy, so the session's own design changes later, when sent_to_laser steps the
 * variables through update_variables. That runs inside session::change, which makes it one undo
 * step and saves.
 */
#include "core/session/burn_actions.hpp"

#include <algorithm>
#include <variant>

#include "core/design/shape_content.hpp"
#include "core/import/text.hpp"
#include "core/session/actions.hpp"

namespace actions {

namespace {

// Texts are filled with today's date and drawn through the font machinery.
void redraw_variable_text(design::Design& design) {
  design::refresh_variable_text(design, text::outline, variables::resolve);
}

}  // namespace

std::optional<design::Design> design_to_burn(const session::Session& session) {
  design::Design copy = session.design;
  if (design::has_variable_text(copy)) {
    if (variables::all_rows_burned(copy.variables)) return std::nullopt;
    redraw_variable_text(copy);
  }
  return copy;
}

void sent_to_laser(session::Session& session) {
  // session::change clears the redo steps and saves even when its step alters nothing, so a design
  // without variable text has to leave here.
  if (!design::has_variable_text(session.design)) return;
  update_variables(session, variables::advance);
}

bool fills_fit(const design::Design& design, const variables::TextVariables& variables) {
  // Shapes that aren't text, and texts without fields, pass unmeasured; so does an empty design.
  return std::all_of(design.shapes.begin(), design.shapes.end(), [&](const design::DesignShape& shape) {
    const auto* content = std::get_if<design::TextContent>(&shape.content);
    return !content || !content->text.has_fields() ||
           variables::most_filled_characters(variables, content->text.string) <= max_text_characters;
  });
}

void update_variables(session::Session& session,
                      const std::function<void(variables::TextVariables&)>& step) {
  session::change(session, [&](design::Design& design) {
    // The step comes first, because the redraw fills the texts from the variables it leaves
    // behind.
    step(design.variables);
    redraw_variable_text(design);
  });
}

std::string nothing_to_burn(const std::vector<std::string>& skipped) {
  if (skipped.empty()) {
    return "There's nothing to burn yet. Add shapes to a layer that has \"Burn this layer\" on.";
  }
  std::string text = "Nothing can be burned: ";
  for (std::size_t i = 0; i < skipped.size(); ++i) {
    if (i > 0) text += "; ";
    text += skipped[i];
  }
  return text;
}

}  // namespace actions
