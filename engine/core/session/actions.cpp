/*
 * Carries out the user's edits on a session: removing, copying and grouping shapes, editing layers
 * and bed, and adding or changing text. Most edits hand a callback to session::change, which
 * applies it to the design; the live layer edit writes to the design directly. The selection and
 * the current layer id belong to the session, not the design, so they are updated separately,
 * after the design has changed. Text is checked for length and size before it is outlined and for
 * its placed box afterwards, and a refusal comes back as a sentence to show.
 */
#include "core/session/actions.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <variant>
#include <unordered_set>

#include "core/base/unicode.hpp"
#include "core/burn/limits.hpp"
#include "core/design/combine.hpp"
#include "core/design/layers.hpp"
#include "core/design/shape_content.hpp"
#include "core/design/shapes.hpp"
#include "core/import/text.hpp"
#include "core/session/variables.hpp"

namespace actions {

namespace {

// Where a copy lands from the shape it copies; the bed's y axis points up.
constexpr double copy_offset_x = 5;
constexpr double copy_offset_y = -5;

// A set of its own, so that testing each shape of the design doesn't scan the selection again.
std::unordered_set<std::string> selected_ids(const session::Session& session) {
  return {session.selection.begin(), session.selection.end()};
}

bool is_text(const design::DesignShape& shape) {
  return std::holds_alternative<design::TextContent>(shape.content);
}

bool has_bed_outline(const design::DesignShape& shape) { return !design::bed_polylines(shape).empty(); }

// The refusal a text's settings get before they are outlined. A size of 0
// or less is left to the caller: it draws nothing.
std::optional<std::string_view> text_refusal(const design::TextSettings& text_spec) {
  // Counts Unicode characters rather than bytes, so the limit is the same for every script.
  if (unicode::characters(text_spec.string) > max_text_characters) return text_too_long;
  if (text_spec.size > 0 && text_spec.size < min_text_size) return text_too_small;
  // An em beyond the reach is no text for any bed, and its outline may overflow.
  if (text_spec.size > limits::bed_coordinate) return text_too_large;
  return std::nullopt;
}

// Both ends are tested on each axis, since a box may start within reach and end beyond it. A NaN
// coordinate fails the comparison and counts as out of reach.
bool within_reach(const design::Placement& box) {
  const double ends[] = {box.x, box.x + box.width, box.y, box.y + box.height};
  return std::all_of(std::begin(ends), std::end(ends),
                     [](double end) { return std::abs(end) <= limits::bed_coordinate; });
}

// Filled from the design's variables, a text must keep within the bound a
// typed one has.
std::optional<std::string_view> filled_refusal(const session::Session& session, const design::TextSettings& text_spec) {
  // Without fields the typed string is what gets drawn, and text_refusal has already counted that.
  if (!text_spec.has_fields()) return std::nullopt;
  if (variables::most_filled_characters(session.design.variables, text_spec.string) > max_text_characters) {
    return filled_text_too_long;
  }
  return std::nullopt;
}

}  // namespace

void clear_all(session::Session& session) {
  session::change(session, [](design::Design& design) { design.shapes.clear(); });
  session.selection.clear();
}

void delete_selected(session::Session& session) {
  // Leaving before session::change keeps an empty selection from becoming an undo step.
  if (session.selection.empty()) return;
  const auto ids = selected_ids(session);
  session::change(session, [&](design::Design& design) {
    erase_if(design.shapes, [&](const design::DesignShape& shape) { return ids.contains(shape.id); });
  });
  session.selection.clear();
}

void duplicate_selected(session::Session& session) {
  std::vector<design::DesignShape> copies;
  std::map<std::string, std::string> new_groups;  // old group id → the copies' group id
  // The copies are completed before the change begins, so the shapes are not read from a list that
  // is being appended to.
  for (const design::DesignShape* shape : session::selected_shapes(session)) {
    design::DesignShape& copy = copies.emplace_back(*shape);
    copy.id = design::new_id();
    copy.placement.x += copy_offset_x;
    copy.placement.y += copy_offset_y;
    if (copy.group_id) {
      // The first copied member of a group makes the new id and later members find it. With A and
      // B in one group and C in another, the copies of A and B share one new id and the copy of C
      // gets a second, so no copy joins an original's group.
      auto [entry, made] = new_groups.try_emplace(*copy.group_id);
      if (made) entry->second = design::new_id();
      copy.group_id = entry->second;
    }
  }
  if (copies.empty()) return;
  std::vector<std::string> ids;
  // The ids are collected now because the copies are moved into the design below.
  for (const design::DesignShape& copy : copies) ids.push_back(copy.id);
  session::change(session, [&](design::Design& design) {
    for (design::DesignShape& copy : copies) design.shapes.push_back(std::move(copy));
  });
  session.selection = std::move(ids);
}

void group_selected(session::Session& session) {
  if (session.selection.size() < 2) return;
  session::change(session, [&](design::Design& design) { design::group(design, session.selection); });
}

void ungroup_selected(session::Session& session) {
  const auto ids = selected_ids(session);
  session::change(session, [&](design::Design& design) {
    // Only selected shapes lose their group id; members of the same group that aren't selected
    // keep theirs.
    design.shapes.edit_if([&](const design::DesignShape& shape) { return ids.contains(shape.id); },
                          [](design::DesignShape& shape) { shape.group_id.reset(); });
  });
}

std::optional<std::pair<std::string, std::string>> text_and_guide(const session::Session& session) {
  const auto shapes = session::selected_shapes(session);
  if (shapes.size() != 2) return std::nullopt;
  const design::DesignShape& first = *shapes[0];
  const design::DesignShape& second = *shapes[1];
  // The order of these tests decides when both shapes are texts with an outline: the first is then
  // the text to lay and the second its guide.
  if (is_text(first) && has_bed_outline(second)) return std::pair{first.id, second.id};
  if (is_text(second) && has_bed_outline(first)) return std::pair{second.id, first.id};
  return std::nullopt;
}

void apply_preset(session::Session& session, const materials::MaterialPreset& preset,
                  std::string_view layer_id) {
  session::change(session, [&](design::Design& design) {
    // When no layer has the id the callback does nothing, though session::change has still been
    // called.
    if (design::DesignLayer* layer = design::layer(design, layer_id)) design::apply_settings(*layer, preset.settings);
  });
}

void add(session::Session& session, design::DesignShape shape, Selecting selecting) {
  // Taken before the shape is moved into the design, as the selection needs it afterwards.
  std::string id = shape.id;
  session::change(session, [&](design::Design& design) { design.shapes.push_back(std::move(shape)); });
  if (selecting == Selecting::only_new) session.selection = {std::move(id)};
}

void set_bed(session::Session& session, double width, double height, std::optional<double> full_power_s) {
  session::change(session, [&](design::Design& design) {
    design.bed_width = width;
    design.bed_height = height;
    // Without a value the design keeps the full power it had.
    if (full_power_s) design.full_power_s = *full_power_s;
  });
}

void set_origin(session::Session& session, const origin::JobOrigin& origin) {
  session::change(session, [&](design::Design& design) { design.origin = origin; });
}

void add_layer(session::Session& session) {
  std::optional<design::DesignLayer> model;
  // Copied by value, because the pointer leads to a layer of the session that the change is about
  // to edit.
  if (const design::DesignLayer* current = session::current_layer(session)) model = *current;
  std::string id;
  session::change(session, [&](design::Design& design) {
    id = design::add_layer(design, std::nullopt, std::nullopt, std::move(model));
  });
  // The id is filled in by the callback, so the new layer can become current only after the
  // change.
  session.current_layer_id = std::move(id);
}

void remove_layer(session::Session& session, std::string_view layer_id) {
  session::change(session, [&](design::Design& design) { design::remove_layer(design, layer_id); });
  // Must follow the change, so that the selection is checked against the design without the layer.
  session::fix_selection(session);
}

void update_layer(session::Session& session, std::string_view layer_id, const design::DesignLayer& layer,
                  Edit edit) {
  const auto step = [&](design::Design& design) {
    // The whole layer is overwritten, its id included, so a `layer` with another id would no
    // longer be found under layer_id.
    if (design::DesignLayer* held = design::layer(design, layer_id)) *held = layer;
  };
  if (edit == Edit::live) {
    // A live step skips session::change; otherwise every small movement of a control would become
    // an undo step of its own.
    step(session.design);
  } else {
    session::change(session, step);
  }
}

std::optional<std::string_view> add_text(session::Session& session, design::TextSettings text_spec) {
  if (auto refused = text_refusal(text_spec)) return refused;
  if (auto refused = filled_refusal(session, text_spec)) return refused;
  // Catches the sizes that text_refusal lets through, 0 and below, and NaN as well.
  if (!(text_spec.size > 0)) return text_draws_nothing;
  std::optional<std::string> shown;
  // Stays empty for a text without fields, which is then drawn from its own string.
  if (text_spec.has_fields()) shown = variables::resolve(session.design.variables, text_spec.string);
  auto shape = design::text_shape(std::move(text_spec), session::drawing_layer_id(session), shown, 0, 0);
  if (!shape) return text_draws_nothing;
  // The shape is made at 0, 0 because its width and height are known only once it is outlined. On
  // a bed 400 wide a text 100 wide lands at x = 150.
  shape->placement.x = (session.design.bed_width - shape->placement.width) * 0.5;
  shape->placement.y = (session.design.bed_height - shape->placement.height) * 0.5;
  // Tested after centring, since the final position counts, and before `add`, so a refusal leaves
  // the session untouched.
  if (!within_reach(shape->placement)) return text_too_large;
  add(session, std::move(*shape), Selecting::only_new);
  return std::nullopt;
}

std::optional<std::string_view> set_text(session::Session& session, design::TextSettings text_spec) {
  if (auto refused = text_refusal(text_spec)) return refused;
  if (auto refused = filled_refusal(session, text_spec)) return refused;
  std::optional<std::string> shown;
  if (text_spec.has_fields()) shown = variables::resolve(session.design.variables, text_spec.string);
  // Carries a refusal out of the callback, which has no result of its own.
  std::optional<std::string_view> refused;
  session::update_selected(session, [&](design::DesignShape& shape) {
    if (!std::holds_alternative<design::TextContent>(shape.content)) return;
    const auto outline = text::outline(text_spec, shown);
    // Set on a copy: a box beyond reach leaves the shape as it was.
    design::DesignShape changed = shape;
    // The settings are moved away here, so this relies on the callback running for one shape only.
    // A false result leaves the shape as it was.
    if (!design::set_text(changed, std::move(text_spec), outline)) return;
    if (!within_reach(changed.placement)) {
      refused = text_too_large;
      return;
    }
    shape = std::move(changed);
  });
  return refused;
}

void put_text_on_path(session::Session& session) {
  const auto pair = text_and_guide(session);
  if (!pair) return;
  bool laid = false;
  session::change(session, [&](design::Design& design) {
    laid = design::put_text(design, pair->first, pair->second, text::outline, variables::resolve);
  });
  // The selection narrows to the text only if it was really laid; otherwise text and guide both
  // stay selected for another try.
  if (laid) session.selection = {pair->first};
  session::fix_selection(session);
}

}  // namespace actions
