#include "core/session/actions.hpp"

#include <map>
#include <variant>
#include <unordered_set>

#include "core/design/combine.hpp"
#include "core/design/layers.hpp"
#include "core/design/shapes.hpp"

namespace actions {

namespace {

// Where a copy lands from the shape it copies; the bed's y axis points up.
constexpr double copy_offset_x = 5;
constexpr double copy_offset_y = -5;

std::unordered_set<std::string> selected_ids(const session::Session& session) {
  return {session.selection.begin(), session.selection.end()};
}

bool is_text(const design::DesignShape& shape) {
  return std::holds_alternative<design::TextContent>(shape.content);
}

bool has_bed_outline(const design::DesignShape& shape) { return !design::bed_polylines(shape).empty(); }

}  // namespace

void clear_all(session::Session& session) {
  session::change(session, [](design::Design& design) { design.shapes.clear(); });
  session.selection.clear();
}

void delete_selected(session::Session& session) {
  if (session.selection.empty()) return;
  const auto ids = selected_ids(session);
  session::change(session, [&](design::Design& design) {
    std::erase_if(design.shapes, [&](const design::DesignShape& shape) { return ids.contains(shape.id); });
  });
  session.selection.clear();
}

void duplicate_selected(session::Session& session) {
  std::vector<design::DesignShape> copies;
  std::map<std::string, std::string> new_groups;  // old group id → the copies' group id
  for (const design::DesignShape* shape : session::selected_shapes(session)) {
    design::DesignShape& copy = copies.emplace_back(*shape);
    copy.id = design::new_id();
    copy.placement.x += copy_offset_x;
    copy.placement.y += copy_offset_y;
    if (copy.group_id) {
      auto [entry, made] = new_groups.try_emplace(*copy.group_id);
      if (made) entry->second = design::new_id();
      copy.group_id = entry->second;
    }
  }
  if (copies.empty()) return;
  std::vector<std::string> ids;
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
    for (design::DesignShape& shape : design.shapes) {
      if (ids.contains(shape.id)) shape.group_id.reset();
    }
  });
}

std::optional<std::pair<std::string, std::string>> text_and_guide(const session::Session& session) {
  const auto shapes = session::selected_shapes(session);
  if (shapes.size() != 2) return std::nullopt;
  const design::DesignShape& first = *shapes[0];
  const design::DesignShape& second = *shapes[1];
  if (is_text(first) && has_bed_outline(second)) return std::pair{first.id, second.id};
  if (is_text(second) && has_bed_outline(first)) return std::pair{second.id, first.id};
  return std::nullopt;
}

void apply_preset(session::Session& session, const materials::MaterialPreset& preset,
                  std::string_view layer_id) {
  session::change(session, [&](design::Design& design) {
    if (design::DesignLayer* layer = design::layer(design, layer_id)) design::apply_settings(*layer, preset.settings);
  });
}

}  // namespace actions
