#include "interface/view.hpp"

#include <cstdint>
#include <map>
#include <set>
#include <variant>

#include "core/actions.hpp"
#include "core/design_json.hpp"
#include "core/framing.hpp"
#include "core/shape_content.hpp"
#include "core/layers.hpp"
#include "core/shapes.hpp"
#include "core/svg.hpp"
#include "interface/args.hpp"
#include "interface/revision.hpp"

namespace morv_ffi {

namespace {

using json::Value;

Value texts(const auto& list) {
  Value array = Value::array();
  auto& elements = array.get_ref<Value::array_t&>();
  elements.reserve(list.size());
  for (const std::string& text : list) elements.emplace_back(text);
  return array;
}

Value transform_of(const geom::Affine& map) {
  Value array = Value::array();
  auto& elements = array.get_ref<Value::array_t&>();
  elements.reserve(6);
  for (const double part : {map.a, map.b, map.c, map.d, map.e, map.f}) elements.emplace_back(part);
  return array;
}

// [x0, y0, x1, y1, …] in the content's own coordinates.
Value flat_points(const std::vector<geom::Point>& points) {
  Value array = Value::array();
  auto& elements = array.get_ref<Value::array_t&>();
  elements.reserve(2 * points.size());
  for (const geom::Point& point : points) {
    elements.emplace_back(point.x);
    elements.emplace_back(point.y);
  }
  return array;
}

Value line_entries(const design::DesignShape& shape, const std::vector<design::Polyline>& polylines) {
  Value lines = Value::array();
  auto& elements = lines.get_ref<Value::array_t&>();
  elements.reserve(polylines.size());
  for (const design::Polyline& polyline : polylines) {
    Value entry = Value::object();
    entry.emplace("closed", polyline.closed);
    entry.emplace("layer", design::layer_id_for(shape, polyline));
    entry.emplace("points", flat_points(polyline.points));
    elements.push_back(std::move(entry));
  }
  return lines;
}

// One entry per distinct colour of a drawing that has two or more.
Value colour_entries(const design::DesignShape& shape, const std::vector<design::Polyline>& polylines,
                     const std::vector<std::string>& colours) {
  Value entries = Value::array();
  for (const std::string& colour : colours) {
    std::int64_t paths = 0;
    for (const design::Polyline& polyline : polylines) {
      if (polyline.color == colour) ++paths;
    }
    const auto mapped = shape.colorLayers.find(colour);
    Value entry = Value::object();
    entry.emplace("hex", colour);
    entry.emplace("layer", mapped != shape.colorLayers.end() ? mapped->second : shape.layerID);
    entry.emplace("name", svg::color_name(colour));
    entry.emplace("paths", paths);
    entries.push_back(std::move(entry));
  }
  return entries;
}

bool holds_lines(const Value& known, const std::string& id, const std::string& rev) {
  if (!known.is_object()) return false;
  const auto& members = known.get_ref<const Value::object_t&>();
  const auto found = members.find(id);
  return found != members.end() && found->second.is_string() &&
         found->second.get_ref<const std::string&>() == rev;
}

Value shape_entry(const design::DesignShape& shape, const std::set<std::string>& layer_ids,
                  const Value& known) {
  std::string rev = revision_text(shape);
  Value entry = Value::object();
  entry.emplace("id", shape.id);
  entry.emplace("name", shape.name);
  entry.emplace("layer", shape.layerID);
  entry.emplace("layers", texts(layer_ids));
  entry.emplace("group", to(shape.groupID));
  entry.emplace("placement", design::write(shape.placement));
  entry.emplace("localSize", json::write(shape.localSize));
  entry.emplace("transform", transform_of(design::transform(shape)));
  entry.emplace("bounds", rect(design::bed_bounds(shape)));

  const std::vector<design::Polyline>* outline = nullptr;
  if (const auto* vector = std::get_if<design::VectorContent>(&shape.content)) {
    entry.emplace("kind", "vector");
    const auto colours = design::colors(shape);
    if (colours.size() >= 2) entry.emplace("colours", colour_entries(shape, vector->polylines, colours));
    outline = &vector->polylines;
  } else if (const auto* text = std::get_if<design::TextContent>(&shape.content)) {
    entry.emplace("kind", "text");
    entry.emplace("text", design::write(text->text));
    outline = &text->outline;
  } else {
    const auto& image = std::get<design::ImageContent>(shape.content).image;
    entry.emplace("kind", "image");
    entry.emplace("tone", design::write(image.tone));
    entry.emplace("pixels", Value::array({image.pixelWidth, image.pixelHeight}));
  }
  if (!holds_lines(known, shape.id, rev)) {
    entry.emplace("lines", outline ? line_entries(shape, *outline) : Value::array());
  }
  entry.emplace("rev", std::move(rev));
  return entry;
}

Value bed_of(const design::Design& design) {
  Value bed = Value::object();
  bed.emplace("height", design.bedHeight);
  bed.emplace("maxPower", design.maxPower);
  bed.emplace("width", design.bedWidth);
  return bed;
}

}  // namespace

json::Value view(const session::Session& session, const json::Value& known) {
  const design::Design& design = session.design;
  // How many shapes burn on each layer id, counted once per shape.
  std::map<std::string, std::uint64_t, std::less<>> burning;
  Value shapes = Value::array();
  auto& entries = shapes.get_ref<Value::array_t&>();
  entries.reserve(design.shapes.size());
  for (const design::DesignShape& shape : design.shapes) {
    const std::set<std::string> layer_ids = design::layer_ids(shape);
    for (const std::string& id : layer_ids) ++burning[id];
    entries.push_back(shape_entry(shape, layer_ids, known));
  }

  Value counts = Value::object();
  Value layers = Value::array();
  for (const design::DesignLayer& layer : design.layers) {
    const auto found = burning.find(layer.id);
    counts[layer.id] = found == burning.end() ? std::uint64_t{0} : found->second;
    layers.push_back(design::write(layer));
  }
  const auto burn = design::burn_bounds(design);

  Value answer = Value::object();
  answer.emplace("bed", bed_of(design));
  answer.emplace("burnBounds", burn ? rect(*burn) : Value(nullptr));
  answer.emplace("canRedo", !session.redo.empty());
  answer.emplace("canUndo", !session.undo.empty());
  answer.emplace("currentLayer", session.current_layer_id);
  answer.emplace("hasVariableText", design::has_variable_text(design));
  answer.emplace("layers", std::move(layers));
  answer.emplace("origin", origin::write(design.origin));
  answer.emplace("selectMany", session.select_many);
  answer.emplace("selection", texts(session.selection));
  answer.emplace("selectionIsOneGroup", session::selection_is_one_group(session));
  answer.emplace("shapeCounts", std::move(counts));
  answer.emplace("shapes", std::move(shapes));
  answer.emplace("textAndGuide", actions::text_and_guide(session).has_value());
  answer.emplace("variables", variables::write(design.variables));
  return answer;
}

}  // namespace morv_ffi
