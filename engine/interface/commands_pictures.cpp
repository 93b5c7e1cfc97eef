// The picture and stroke commands: adding, toning, handing out, previewing,
// preparing and tracing pictures, and freehand strokes.
#include <algorithm>
#include <variant>

#include "core/burn/raster.hpp"
#include "core/design/layers.hpp"
#include "core/design/shape_content.hpp"
#include "core/design/shapes.hpp"
#include "core/design/design_json.hpp"
#include "core/picture/photoprep.hpp"
#include "core/picture/trace.hpp"
#include "core/session/actions.hpp"
#include "core/session/import_actions.hpp"
#include "interface/args.hpp"
#include "interface/commands.hpp"

namespace morv_ffi {

namespace {

// Answers true for JSON's true alone; a 1 or the text "true" counts as false rather than being
// refused.
bool truth(const json::Value& request, std::string_view key) {
  const json::Value& value = member(request, key);
  return value.is_boolean() && value.get<bool>();
}

// The shape named by "id", which must be a picture.
const design::DesignShape& picture_of(const session::Session& session, const json::Value& request) {
  // The answer is a reference into the session's design, so callers must be done with it, or have
  // copied what they need, before they change the shapes.
  const std::string_view id = str_of(request, "id");
  const auto index = design::shape_index(session.design, id);
  if (!index) refuse("no such shape");
  const design::DesignShape& shape = session.design.shapes[*index];
  if (!std::holds_alternative<design::ImageContent>(shape.content)) refuse("not a picture");
  return shape;
}

// Only for a shape that is known to be a picture, as picture_of makes sure; std::get throws for
// any other content.
const design::ImageSpec& image_of(const design::DesignShape& shape) {
  return std::get<design::ImageContent>(shape.content).image;
}

json::Value base64(std::span<const std::uint8_t> bytes) { return json::Value(json::base64_encode(bytes)); }

// Largest preview side a request may ask for, so no request can make a
// picture of unbounded size.
constexpr std::int64_t max_preview_side = 8192;
// Stands in when "maxSide" is missing, negative or not a whole number.
constexpr std::int64_t default_preview_side = 600;

// The traced polyline's layer: the current line layer, else the first line
// layer, else the current layer id as it is.
std::string trace_layer_id(const session::Session& session) {
  // A current layer that isn't a line layer is passed over here, though its id can still come back
  // at the end when the design has no line layer at all.
  if (const design::DesignLayer* current = session::current_layer(session);
      current && current->mode == design::LayerMode::line) {
    return current->id;
  }
  for (const design::DesignLayer& layer : session.design.layers) {
    if (layer.mode == design::LayerMode::line) return layer.id;
  }
  return session.current_layer_id;
}

}  // namespace

std::optional<json::Value> add_image_command(SessionCall& call) {
  const std::vector<std::uint8_t> bytes = bytes_of(call.request, "data");
  std::string name(str_of(call.request, "name"));
  auto added = actions::add_image(call.session, bytes, std::move(name));
  // Only a refusal is looked at; its text is copied into a string for the answer.
  if (auto* refused = std::get_if<std::string_view>(&added)) refuse(std::string(*refused));
  return std::nullopt;
}

std::optional<json::Value> stroke_command(SessionCall& call) {
  const auto points = from<std::vector<geom::Point>>(member(call.request, "points"));
  const double scale = f64_of(call.request, "scale");
  actions::add_stroke(call.session, points, scale);
  return std::nullopt;
}

std::optional<json::Value> tone_command(SessionCall& call) {
  const auto tone = from<design::ToneAdjust>(member(call.request, "tone"));
  const bool live = truth(call.request, "live");
  if (call.session.selection.size() != 1) refuse("select one picture");
  // A copy of the id, not an index: the step below finds the shape again in whichever design it is
  // handed.
  const std::string id = call.session.selection.front();
  // Does nothing, and refuses nothing, when the id is gone or the one selected shape isn't a
  // picture. The content is tested before `edit` is called, so other shapes are never opened for
  // editing.
  auto step = [&](design::Design& design) {
    const auto index = design::shape_index(design, id);
    if (!index) return;
    if (!std::holds_alternative<design::ImageContent>(design.shapes[*index].content)) return;
    std::get<design::ImageContent>(design.shapes.edit(*index).content).image.tone = tone;
  };
  // A live tone is written straight into the open design; any other goes through session::change,
  // which runs the same step.
  if (live) {
    step(call.session.design);
  } else {
    session::change(call.session, step);
  }
  return std::nullopt;
}

// Hands out the picture's stored bytes; the tone is kept beside them and isn't applied here.
std::optional<json::Value> image_data_command(SessionCall& call) {
  return base64(image_of(picture_of(call.session, call.request)).data.bytes());
}

// Unlike the other look-ups by id, this one doesn't insist on a picture: a shape that burn_preview
// can't show is refused as "no preview".
std::optional<json::Value> burn_preview_image_command(SessionCall& call) {
  const std::string_view id = str_of(call.request, "id");
  const auto index = design::shape_index(call.session.design, id);
  if (!index) refuse("no such shape");
  const design::DesignShape& shape = call.session.design.shapes[*index];
  // Only the shape's own layer is asked for; its colour layers play no part in the preview.
  const design::DesignLayer* layer = design::layer(call.session.design, shape.layer_id);
  if (!layer) refuse("no layer");
  const json::Value& side = member(call.request, "maxSide");
  std::int64_t max_side = default_preview_side;
  // The limit is applied while the number is still unsigned. Cast first, 18446744073709551615
  // would turn into -1 and slip under the limit; this way it becomes 8192.
  if (side.is_number_unsigned()) {
    max_side = static_cast<std::int64_t>(std::min<std::uint64_t>(side.get<std::uint64_t>(), max_preview_side));
  } else if (side.is_number_integer() && side.get<std::int64_t>() >= 0) {
    max_side = std::min(side.get<std::int64_t>(), max_preview_side);
  }
  const auto preview = raster::burn_preview(shape, *layer, max_side);
  if (!preview) refuse("no preview");
  json::Value answer = json::Value::object();
  answer["width"] = preview->width;
  answer["height"] = preview->height;
  answer["rgba"] = base64(preview->rgba);
  return answer;
}

std::optional<json::Value> photo_prep_command(SessionCall& call) {
  const design::DesignShape& shape = picture_of(call.session, call.request);
  const auto style = photoprep::style_from_raw(str_of(call.request, "style"));
  if (!style) refuse("unknown style");
  const double detail = f64_of(call.request, "detail");
  const bool preview = truth(call.request, "preview");
  // A preview is made with 900 as its size limit and the lasting version with 4096, so the two can
  // differ in fineness.
  const auto prepared = photoprep::process(image_of(shape).data.bytes(), *style, detail, preview ? 900 : 4096);
  if (!prepared) refuse("This picture couldn't be prepared.");
  // The preview answers here, before anything in the session has changed.
  if (preview) {
    json::Value answer = json::Value::object();
    answer["png"] = base64(prepared->png);
    return answer;
  }
  // `shape` refers into the design that is about to change, so its id is copied and the shape is
  // looked up again inside the step.
  const std::string id = shape.id;
  session::change(call.session, [&](design::Design& design) {
    if (const auto index = design::shape_index(design, id)) design::replace_photo(design.shapes.edit(*index), *prepared);
  });
  return std::nullopt;
}

std::optional<json::Value> trace_command(SessionCall& call) {
  const design::DesignShape& shape = picture_of(call.session, call.request);
  trace::Options options;
  options.threshold = f64_of(call.request, "threshold");
  options.invert = truth(call.request, "invert");
  options.smoothing = f64_of(call.request, "smoothing");
  options.minimum_area = f64_of(call.request, "minimumArea");
  options.largest_side = 1500;
  const design::ImageSpec& image = image_of(shape);
  // The trace takes the tone into account as well as the stored bytes. It is given the shape's
  // local size, so the lines come back in the shape's own coordinates, before its transform.
  auto traced = trace::trace(image.data.bytes(), image.tone, options, shape.local_size.width, shape.local_size.height);
  if (const auto* failure = std::get_if<trace::Failure>(&traced)) {
    refuse(*failure == trace::Failure::cannot_decode ? "This picture couldn't be read."
                                                     : "Nothing to trace at this threshold.");
  }
  auto& polylines = std::get<std::vector<design::Polyline>>(traced);
  // Without "add" the lines are only handed back and the design stays as it is. They are still in
  // the shape's own coordinates.
  if (!truth(call.request, "add")) {
    json::Value lines = json::Value::array();
    for (const design::Polyline& line : polylines) {
      // A line's points are run together as x, y, x, y: (1, 2) and (3, 4) become [1,2,3,4], with
      // no inner pairs.
      json::Value flat = json::Value::array();
      for (const geom::Point& point : line.points) {
        flat.push_back(point.x);
        flat.push_back(point.y);
      }
      lines.push_back(std::move(flat));
    }
    json::Value answer = json::Value::object();
    answer["lines"] = std::move(lines);
    return answer;
  }
  // The picture's transform is applied to the lines here, so that the new shape lies over the
  // picture where it stands in the design.
  auto made = design::vector_shape("Trace of " + shape.name, trace_layer_id(call.session),
                                   design::applying(polylines, design::transform(shape)));
  // Lines may have been found and still make no shape; that gets the same answer as finding none.
  if (!made) refuse("Nothing to trace at this threshold.");
  actions::add(call.session, std::move(*made), actions::Selecting::only_new);
  return std::nullopt;
}

}  // namespace morv_ffi
