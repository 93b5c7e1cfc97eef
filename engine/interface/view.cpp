/*
 * Writes the view: one JSON object with the bed, layers, selection, save and undo state, and an
 * entry for each shape. write_view first gathers facts about the shapes, then reserves room for
 * the text, then writes the members straight into the buffer in ascending key order. `known` maps
 * shape ids to the revisions whose outlines the application holds; a shape that matches goes out
 * without its lines, so an unchanged outline is not sent again. The session is only read.
 */
#include "interface/view.hpp"

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "core/session/actions.hpp"
#include "core/session/store.hpp"
#include "core/design/design_json.hpp"
#include "core/design/framing.hpp"
#include "core/design/shape_content.hpp"
#include "core/design/layers.hpp"
#include "core/design/shapes.hpp"
#include "core/import/svg.hpp"
#include "interface/args.hpp"
#include "interface/revision.hpp"

namespace morv_ffi {

namespace {

using json::Value;
using Writer = json::BufferWriter;

// Serves both the sets of layer ids and the selection; the texts keep the container's own order.
void write_texts(Writer& out, const auto& texts) {
  out.begin_array();
  for (const std::string& text : texts) out.value(std::string_view(text));
  out.end_array();
}

void write_reals(Writer& out, std::initializer_list<double> reals) {
  out.begin_array();
  for (const double real : reals) out.value(real);
  out.end_array();
}

// The four numbers are told apart by position only: x, y, width, height.
void write_rect(Writer& out, const geom::Rect& box) { write_reals(out, {box.x, box.y, box.width, box.height}); }

// The keys of the design file's placement record.
void write_placement(Writer& out, const design::Placement& placement) {
  out.begin_object();
  out.key("height").value(placement.height);
  out.key("rotation").value(placement.rotation);
  out.key("width").value(placement.width);
  out.key("x").value(placement.x);
  out.key("y").value(placement.y);
  out.end_object();
}

// One entry per polyline: [x0, y0, x1, y1, …] in the content's own coordinates.
void write_lines(Writer& out, const design::DesignShape& shape, const std::vector<design::Polyline>& polylines) {
  out.begin_array();
  // A line of the same colour as the one before is on the same layer.
  const std::string* last_color = nullptr;
  // Points at the string that layer_id_for returns by reference, so that string has to outlive the
  // loop.
  const std::string* last_layer = nullptr;
  for (const design::Polyline& polyline : polylines) {
    // Lines coloured red, red, blue need two look-ups. A line without a colour is looked up each
    // time, and it clears last_color, so the line after it is looked up too.
    if (!last_layer || !last_color || !polyline.color || *polyline.color != *last_color) {
      last_layer = &design::layer_id_for(shape, polyline);
      last_color = polyline.color ? &*polyline.color : nullptr;
    }
    out.begin_object();
    out.key("closed").value(polyline.closed);
    out.key("layer").value(std::string_view(*last_layer));
    out.key("points").flat_points(polyline.points);
    out.end_object();
  }
  out.end_array();
}

// One entry per distinct colour of a drawing that has two or more.
void write_colours(Writer& out, const design::DesignShape& shape, const std::vector<design::Polyline>& polylines,
                   const std::vector<std::string>& colours) {
  // Paths per colour in one pass over the polylines.
  std::vector<std::uint64_t> counts(colours.size(), 0);
  // The keys are views into `colours`, which must not change while the index is in use.
  std::unordered_map<std::string_view, std::size_t> index;
  index.reserve(colours.size());
  for (std::size_t i = 0; i < colours.size(); ++i) index.try_emplace(colours[i], i);
  // An index equal to the size stands for "no listed colour"; every use of `last` as an index is
  // guarded against it.
  std::size_t last = colours.size();  // the colour of the line before, tried first
  for (const design::Polyline& polyline : polylines) {
    if (!polyline.color) continue;
    // Runs of one colour skip the hash look-up: for red, red, red only the first line searches the
    // index.
    if (last < colours.size() && colours[last] == *polyline.color) {
      ++counts[last];
      continue;
    }
    const auto found = index.find(*polyline.color);
    // A colour missing from the list is not counted, and the next coloured line searches again.
    last = found == index.end() ? colours.size() : found->second;
    if (last < colours.size()) ++counts[last];
  }
  out.begin_array();
  for (std::size_t i = 0; i < colours.size(); ++i) {
    const std::string& colour = colours[i];
    const std::uint64_t paths = counts[i];
    const auto mapped = shape.color_layers.find(colour);
    out.begin_object();
    out.key("hex").value(std::string_view(colour));
    // A colour without a layer of its own burns on the shape's layer.
    out.key("layer").value(std::string_view(mapped != shape.color_layers.end() ? mapped->second : shape.layer_id));
    out.key("name").value(std::string_view(svg::color_name(colour)));
    out.key("paths").value(paths);
    out.end_object();
  }
  out.end_array();
}

// True only when `known` has this id with exactly this revision as a string. Anything else, such
// as a null `known` or a revision given as a number, counts as not held, and the lines are sent.
bool holds_lines(const Value& known, const std::string& id, const std::string& rev) {
  if (!known.is_object()) return false;
  const auto& members = known.get_ref<const Value::object_t&>();
  const auto found = members.find(id);
  return found != members.end() && found->second.is_string() &&
         found->second.get_ref<const std::string&>() == rev;
}

// Rough sizes of a shape entry without its lines and of one written point.
constexpr std::size_t bytes_per_shape = 640;
constexpr std::size_t bytes_per_point = 40;

// Counts the points of a drawing or a text; an image has no outline and gives 0.
std::size_t point_count(const design::DesignShape& shape) {
  const std::vector<design::Polyline>* outline = nullptr;
  if (const auto* vector = std::get_if<design::VectorContent>(&shape.content)) outline = &vector->polylines;
  if (const auto* text = std::get_if<design::TextContent>(&shape.content)) outline = &text->outline;
  std::size_t count = 0;
  if (outline) {
    for (const design::Polyline& polyline : *outline) count += polyline.points.size();
  }
  return count;
}

// The entry's members in ascending key order, written straight as text: the
// view of a large design is mostly these. `rev` is the shape's revision text;
// `with_lines` says whether the application lacks its outline.
void write_shape(Writer& out, const design::DesignShape& shape, const std::set<std::string>& layer_ids,
                 const std::string& rev, bool with_lines) {
  const auto* vector = std::get_if<design::VectorContent>(&shape.content);
  const auto* text = std::get_if<design::TextContent>(&shape.content);
  const auto* image = std::get_if<design::ImageContent>(&shape.content);
  // Null for an image; write_shape then answers an empty list of lines.
  const std::vector<design::Polyline>* outline = vector ? &vector->polylines : text ? &text->outline : nullptr;

  // Made once and used for both "bounds" and "transform", so the two agree.
  const geom::Affine map = design::transform(shape);
  out.begin_object();
  out.key("bounds");
  write_rect(out, design::bed_bounds(shape, map));
  if (vector) {
    const auto colours = design::colors(shape);
    // With fewer than two colours the member is left out altogether, not written as an empty
    // array.
    if (colours.size() >= 2) write_colours(out.key("colours"), shape, vector->polylines, colours);
  }
  out.key("group");
  if (shape.group_id) {
    out.value(std::string_view(*shape.group_id));
  } else {
    out.null();
  }
  out.key("id").value(std::string_view(shape.id));
  out.key("kind").value(vector ? "vector" : text ? "text" : "image");
  out.key("layer").value(std::string_view(shape.layer_id));
  write_texts(out.key("layers"), layer_ids);
  // A missing "lines" means that the outline the application holds is still right. An image it
  // does not hold yet gets an empty array instead, so the two cases stay distinct.
  if (with_lines) {
    out.key("lines");
    if (outline) {
      write_lines(out, shape, *outline);
    } else {
      out.begin_array().end_array();
    }
  }
  write_reals(out.key("localSize"), {shape.local_size.width, shape.local_size.height});
  out.key("name").value(std::string_view(shape.name));
  if (image) {
    out.key("pixels").begin_array().value(image->image.pixel_width).value(image->image.pixel_height).end_array();
  }
  write_placement(out.key("placement"), shape.placement);
  // The application can send this text back in `known` to be spared the lines next time.
  out.key("rev").value(std::string_view(rev));
  if (text) out.key("text").value(design::write(text->text));
  if (image) out.key("tone").value(design::write(image->image.tone));
  write_reals(out.key("transform"), {map.a, map.b, map.c, map.d, map.e, map.f});
  out.end_object();
}

Value bed_of(const design::Design& design) {
  Value bed = Value::object();
  bed.emplace("height", design.bed_height);
  bed.emplace("maxPower", design.full_power_s);
  bed.emplace("width", design.bed_width);
  return bed;
}

// What the view needs of each shape before it writes any: each revision and
// layer set once, whether its lines go out, how many shapes burn on each
// layer id (counted once per shape), and how many points will be written.
struct ShapeFacts {
  // The three vectors run parallel to design.shapes: entry i of each belongs to shape i, so the
  // shapes must not be added to, removed or reordered before the view is written.
  std::vector<std::string> revs;
  std::vector<bool> with_lines;
  std::vector<std::set<std::string>> layer_ids;
  std::map<std::string, std::uint64_t, std::less<>> burning;
  // Counts only the shapes whose lines go out, as it serves to size the buffer.
  std::size_t points = 0;
};

ShapeFacts shape_facts(const design::Design& design, const json::Value& known) {
  ShapeFacts facts;
  facts.revs.reserve(design.shapes.size());
  facts.with_lines.reserve(design.shapes.size());
  facts.layer_ids.reserve(design.shapes.size());
  for (const design::DesignShape& shape : design.shapes) {
    facts.revs.push_back(revision_text(shape));
    // Compares the revision just pushed, so the push above has to come first.
    facts.with_lines.push_back(!holds_lines(known, shape.id, facts.revs.back()));
    if (facts.with_lines.back()) facts.points += point_count(shape);
    facts.layer_ids.push_back(design::layer_ids(shape));
    // A set holds each id once, so a drawing with 50 lines on one layer adds 1 to that layer, not
    // 50.
    for (const std::string& id : facts.layer_ids.back()) ++facts.burning[id];
  }
  return facts;
}

// The last save's failure, read when the view is made: a write that ended
// after the command's answer shows in the next view asked for.
std::optional<std::string> save_problem(const session::Session& session) {
  // A session without a saver or a path has no write that could have failed.
  if (!session.saver || !session.path) return std::nullopt;
  return session.saver->problem(*session.path);
}

}  // namespace

void write_view(json::BufferWriter& out, const session::Session& session, const json::Value& known,
                const json::Value& result) {
  const design::Design& design = session.design;
  const ShapeFacts facts = shape_facts(design, known);
  Value counts = Value::object();
  Value layers = Value::array();
  for (const design::DesignLayer& layer : design.layers) {
    const auto found = facts.burning.find(layer.id);
    // Each layer of the design gets a count, 0 when no shape burns on it. An id that shapes use
    // but the design does not list is left out.
    counts[layer.id] = found == facts.burning.end() ? std::uint64_t{0} : found->second;
    layers.push_back(design::write(layer));
  }
  const auto burn = design::burn_bounds(design);

  // Room for the whole text at once: only the outlines the application lacks are written.
  auto& text = out.output();
  // An estimate, added to what the buffer already holds. For 10 shapes and 1,000 points to write
  // it asks for 4,096 + 6,400 + 40,000 = 50,496 bytes more.
  text.reserve(text.size() + 4096 + design.shapes.size() * bytes_per_shape + facts.points * bytes_per_point);
  out.begin_object();
  out.key("bed").value(bed_of(design));
  out.key("burnBounds");
  if (burn) {
    write_rect(out, *burn);
  } else {
    out.null();
  }
  out.key("canRedo").value(!session.redo.empty());
  out.key("canUndo").value(!session.undo.empty());
  out.key("currentLayer").value(std::string_view(session.current_layer_id));
  out.key("hasVariableText").value(design::has_variable_text(design));
  out.key("layers").value(layers);
  out.key("origin").value(origin::write(design.origin));
  // Left out when null, so a command whose result is null looks the same as one without a result.
  if (!result.is_null()) out.key("result").value(result);
  out.key("saveProblem");
  if (const auto problem = save_problem(session)) {
    out.value(std::string_view(*problem));
  } else {
    out.null();
  }
  out.key("saving").value(session.saver && session.path && session.saver->saving(*session.path));
  out.key("selectMany").value(session.select_many);
  write_texts(out.key("selection"), session.selection);
  out.key("selectionIsOneGroup").value(session::selection_is_one_group(session));
  out.key("shapeCounts").value(counts);
  out.key("shapes").begin_array();
  // The facts are read by the shape's own index, which relies on shape_facts having pushed one
  // entry per shape in this same order.
  for (std::size_t i = 0; i < design.shapes.size(); ++i) {
    write_shape(out, design.shapes[i], facts.layer_ids[i], facts.revs[i], facts.with_lines[i]);
  }
  out.end_array();
  out.key("textAndGuide").value(actions::text_and_guide(session).has_value());
  out.key("variables").value(variables::write(design.variables));
  out.end_object();
}

std::string view_text(const session::Session& session, const json::Value& known) {
  json::Buffer text;
  json::BufferWriter out(text, json::Form::answer);
  write_view(out, session, known, json::Value());
  // The text is copied out because the view points into the local buffer, which ends with this
  // function.
  return std::string(text.view());
}

}  // namespace morv_ffi
