#include "core/session/session.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <variant>

#include "core/design/design_json.hpp"
#include "core/design/combine.hpp"
#include "core/design/layers.hpp"
#include "core/session/store.hpp"

namespace session {

namespace {

bool contains(const std::vector<std::string>& ids, std::string_view id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

void report(const std::string& line) { std::fputs((line + "\n").c_str(), stderr); }

// The design in the file at `path`, or nothing when there is none to be had.
// A file that was read but holds no design is moved aside first; when that
// fails the path is dropped so that no save can overwrite the file.
std::optional<design::Design> read_design(std::optional<std::filesystem::path>& path) {
  auto read = store::read_file(*path);
  if (!read.bytes) {
    if (read.error.code == ENOENT) return std::nullopt;  // a new design file; the first change writes it
    // A folder, a device or a FIFO given by mistake is no design file to
    // keep safe from a save: renaming it would only move the user's things.
    throw OpenRefused("Couldn't open the design " + path->string() + ": " + read.error.message);
  }
  const std::string_view text(reinterpret_cast<const char*>(read.bytes->data()), read.bytes->size());
  if (auto parsed = design::from_json(text)) {
    // A design file from elsewhere may give any bed; what is made to the
    // bed's size later (grids, fills, pictures) must stay bounded.
    if (!design::bed_allowed(*parsed)) throw OpenRefused(std::string(design::bed_size_text));
    return std::move(*parsed);
  }
  const auto moved = store::move_aside(*path);
  if (moved.to) {
    report("Morv couldn't read the design in " + path->string() + "; it was kept as " + moved.to->string());
  } else {
    report("Morv couldn't read the design in " + path->string() + " nor move it aside (" +
           moved.error.message + "); changes will not be saved to it");
    path.reset();
  }
  return std::nullopt;
}

std::size_t text_bytes(const std::string& text) { return text.capacity() > 15 ? text.capacity() + 1 : 0; }

std::size_t polylines_bytes(const std::vector<design::Polyline>& polylines) {
  std::size_t bytes = polylines.capacity() * sizeof(design::Polyline);
  for (const design::Polyline& polyline : polylines) {
    bytes += polyline.points.capacity() * sizeof(design::Point);
    if (polyline.color) bytes += text_bytes(*polyline.color);
  }
  return bytes;
}

std::size_t shape_bytes(const design::DesignShape& shape) {
  // A map entry: the node with its two texts.
  constexpr std::size_t map_node = 48 + 2 * sizeof(std::string);
  std::size_t bytes = text_bytes(shape.id) + text_bytes(shape.name) + text_bytes(shape.layer_id);
  if (shape.group_id) bytes += text_bytes(*shape.group_id);
  for (const auto& [colour, layer] : shape.color_layers) bytes += map_node + text_bytes(colour) + text_bytes(layer);
  if (const auto* vector = std::get_if<design::VectorContent>(&shape.content)) {
    bytes += polylines_bytes(vector->polylines);
  } else if (const auto* text = std::get_if<design::TextContent>(&shape.content)) {
    bytes += polylines_bytes(text->outline) + text_bytes(text->text.string) + text_bytes(text->text.font_name);
    if (text->text.path) bytes += text->text.path->points.capacity() * sizeof(design::Point);
  }
  return bytes;
}

// A step's list, layers and texts: what every copy of a design holds of its own.
std::size_t frame_bytes(const design::Design& design) {
  std::size_t bytes = sizeof(design::Design) + design.layers.capacity() * sizeof(design::DesignLayer) +
                      design.shapes.capacity() * sizeof(std::shared_ptr<design::DesignShape>);
  for (const design::DesignLayer& layer : design.layers) {
    bytes += text_bytes(layer.id) + text_bytes(layer.name) + text_bytes(layer.color_hex);
  }
  return bytes;
}

// A shape held alone: the shape, its shared pointer's count and what it holds.
std::size_t held_shape_bytes(const design::DesignShape& shape) {
  constexpr std::size_t control_block = 16;
  return sizeof(design::DesignShape) + control_block + shape_bytes(shape);
}

// What `step` holds beside `neighbour`, the design next to it in the history
// (or the design itself): its frame and the shapes the two don't share.
// Copies share shapes, so a shape both hold is counted only once, with the
// one nearer the design.
std::size_t own_bytes(const design::Design& step, const design::Design& neighbour) {
  std::unordered_set<const design::DesignShape*> shared;
  shared.reserve(neighbour.shapes.size());
  for (const design::DesignShape& shape : neighbour.shapes) shared.insert(&shape);
  std::size_t bytes = frame_bytes(step);
  for (const design::DesignShape& shape : step.shapes) {
    if (!shared.contains(&shape)) bytes += held_shape_bytes(shape);
  }
  return bytes;
}

// The sizes kept beside the history, made anew should they not match it.
void match_sizes(Session& session) {
  const auto measure = [&](const auto& steps, auto& sizes) {
    if (sizes.size() == steps.size()) return;
    sizes.clear();
    for (std::size_t i = 0; i < steps.size(); ++i) {
      sizes.push_back(own_bytes(steps[i], i + 1 < steps.size() ? steps[i + 1] : session.design));
    }
  };
  measure(session.undo, session.undo_bytes);
  measure(session.redo, session.redo_bytes);
}

// The newest step of undo and of redo lie next to the design, which changes
// under them.
void measure_newest(Session& session) {
  if (!session.undo.empty()) session.undo_bytes.back() = own_bytes(session.undo.back(), session.design);
  if (!session.redo.empty()) session.redo_bytes.back() = own_bytes(session.redo.back(), session.design);
}

// Drops the oldest undo steps while the history holds more than its budget,
// down to the newest step.
void keep_to_budget(Session& session) {
  match_sizes(session);
  measure_newest(session);
  std::size_t held = 0;
  for (const std::size_t bytes : session.undo_bytes) held += bytes;
  for (const std::size_t bytes : session.redo_bytes) held += bytes;
  while (held > session.history_budget && session.undo.size() > 1) {
    held -= session.undo_bytes.front();
    session.undo.pop_front();
    session.undo_bytes.pop_front();
  }
}

// The newest design of `from` becomes the design, which goes onto `to`.
void step_through_history(Session& session, auto& from, auto& from_bytes, auto& to, auto& to_bytes) {
  if (from.empty()) return;
  match_sizes(session);
  // The newest step of `to` now lies next to the design going onto it.
  if (!to.empty()) to_bytes.back() = own_bytes(to.back(), session.design);
  to.push_back(std::move(session.design));
  to_bytes.push_back(0);
  session.design = std::move(from.back());
  from.pop_back();
  from_bytes.pop_back();
  measure_newest(session);
  fix_selection(session);
  save(session);
}

}  // namespace

design::Design default_design() {
  design::Design design;
  design.bed_width = 400;
  design.bed_height = 400;
  design.full_power_s = 1000;
  design.layers = design::DesignLayer::defaults();
  return design;
}

void remove_leftovers(const std::filesystem::path& path) {
  // Temporaries of saves that a killed process left would fill a small disk.
  for (const auto& removed : store::remove_leftover_temporaries(path)) {
    report("Morv removed " + removed.string() + ", left by a save that never ended");
  }
}

Session open(std::optional<std::filesystem::path> path, store::Saver* saver) {
  Session session;
  // A save of the session being replaced may still be on its way to this file.
  if (saver) saver->wait_idle();
  if (path) remove_leftovers(*path);
  std::optional<design::Design> read;
  if (path) read = read_design(path);
  session.design = read ? std::move(*read) : default_design();
  session.current_layer_id =
      session.design.layers.empty() ? design::new_id() : session.design.layers.front().id;
  // What failed to be saved before is gone with the session it belonged to.
  if (saver && path) saver->forget_problem(*path);
  session.path = std::move(path);
  session.saver = saver;
  return session;
}

std::size_t history_bytes(const design::Design& design) {
  std::size_t bytes = frame_bytes(design);
  for (const design::DesignShape& shape : design.shapes) bytes += held_shape_bytes(shape);
  return bytes;
}

void begin_change(Session& session) {
  match_sizes(session);
  if (session.undo.size() >= max_undo_steps) {
    session.undo.pop_front();
    session.undo_bytes.pop_front();
  }
  // The step that was newest now lies next to the copy, which is the design.
  measure_newest(session);
  session.undo.push_back(session.design);
  session.undo_bytes.push_back(0);
  session.redo.clear();
  session.redo_bytes.clear();
  keep_to_budget(session);
}

void end_change(Session& session) {
  if (!session.undo.empty() && session.undo.back() == session.design) {
    match_sizes(session);
    session.undo.pop_back();
    session.undo_bytes.pop_back();
  }
  // The step just kept holds what the change replaced.
  keep_to_budget(session);
  save(session);
}

void change(Session& session, const Step& step) {
  begin_change(session);
  step(session.design);
  end_change(session);
}

void update_selected(Session& session, const std::function<void(design::DesignShape&)>& step) {
  if (session.selection.size() != 1) return;
  begin_change(session);
  if (const auto index = design::shape_index(session.design, session.selection.front())) {
    step(session.design.shapes.edit(*index));
  }
  end_change(session);
}

void arrange(Session& session,
             const std::function<std::optional<std::vector<std::string>>(design::Design&)>& step) {
  begin_change(session);
  auto selected = step(session.design);
  end_change(session);
  if (selected && !selected->empty()) session.selection = std::move(*selected);
  fix_selection(session);
}

void undo(Session& session) {
  step_through_history(session, session.undo, session.undo_bytes, session.redo, session.redo_bytes);
}

// No bound check on the undo side: undo and redo together never hold more
// than the bounds, since each step only moves a design across.
void redo(Session& session) {
  step_through_history(session, session.redo, session.redo_bytes, session.undo, session.undo_bytes);
}

void save(Session& session) {
  if (!session.path || !session.saver) return;
  // The text is made on the saver's thread from a copy of the design as it
  // stands: a large design's JSON takes far longer than the copy.
  auto snapshot = std::make_shared<const design::Design>(session.design);
  session.saver->save(*session.path, [snapshot] { return design::to_json(*snapshot); });
}

void select(Session& session, std::optional<std::string_view> id) {
  if (!id) {
    session.selection.clear();
    return;
  }
  session.selection = design::with_groups(session.design, {std::string(*id)});
}

void toggle_selection(Session& session, std::string_view id) {
  const std::vector<std::string> members = design::with_groups(session.design, {std::string(id)});
  auto& selection = session.selection;
  if (contains(selection, id)) {
    std::erase_if(selection, [&](const std::string& selected) { return contains(members, selected); });
    return;
  }
  for (const std::string& member : members) {
    if (!contains(selection, member)) selection.push_back(member);
  }
}

void select_all(Session& session) {
  session.selection.clear();
  for (const design::DesignShape& shape : session.design.shapes) session.selection.push_back(shape.id);
}

void fix_selection(Session& session) {
  std::unordered_set<std::string_view> ids;
  for (const design::DesignShape& shape : session.design.shapes) ids.insert(shape.id);
  std::erase_if(session.selection, [&](const std::string& id) { return !ids.contains(id); });
  if (!current_layer(session) && !session.design.layers.empty()) {
    session.current_layer_id = session.design.layers.front().id;
  }
}

std::vector<const design::DesignShape*> selected_shapes(const Session& session) {
  std::vector<const design::DesignShape*> shapes;
  if (session.selection.empty()) return shapes;
  // The first shape of each id, found in one pass however large the selection.
  std::unordered_map<std::string_view, const design::DesignShape*> by_id;
  for (const design::DesignShape& shape : session.design.shapes) by_id.try_emplace(shape.id, &shape);
  for (const std::string& id : session.selection) {
    if (const auto found = by_id.find(id); found != by_id.end()) shapes.push_back(found->second);
  }
  return shapes;
}

bool selection_is_one_group(const Session& session) {
  if (session.selection.size() < 2) return false;
  const auto shapes = selected_shapes(session);
  if (shapes.empty() || !shapes.front()->group_id) return false;
  const std::string& group = *shapes.front()->group_id;
  return std::all_of(shapes.begin(), shapes.end(),
                     [&](const design::DesignShape* shape) { return shape->group_id == group; });
}

const design::DesignLayer* current_layer(const Session& session) {
  for (const design::DesignLayer& layer : session.design.layers) {
    if (layer.id == session.current_layer_id) return &layer;
  }
  return nullptr;
}

std::string drawing_layer_id(const Session& session) {
  const design::DesignLayer* current = current_layer(session);
  if (current && current->mode != design::LayerMode::image) return current->id;
  for (const design::DesignLayer& layer : session.design.layers) {
    if (layer.mode == design::LayerMode::line) return layer.id;
  }
  return session.current_layer_id;
}

}  // namespace session
