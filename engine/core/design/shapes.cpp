/*
 * Maps shapes from their own millimetres to the bed, tells which layers and colours they use, and
 * builds new shapes. One affine map, made from local size and placement, serves both the polylines
 * and the bounds, and coordinates taken to the bed are held within the bed limit. New vector and
 * text shapes are first normalised so that their box starts at 0,0, which is the frame that map
 * expects. A polyline's layer is decided in one place, so listing the layers of a drawing and
 * picking its lines for one layer agree.
 */
#include "core/design/shapes.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <string_view>
#include <unordered_set>

#include "core/burn/limits.hpp"

namespace design {

namespace {

// Smallest and largest coordinates of a set of points, passing over values
// that are not numbers.
struct Extent {
  // Starts inside out, so the first number sets both ends. An axis that never got a number stays
  // infinite, which is how callers recognise an empty extent.
  double min_x = std::numeric_limits<double>::infinity();
  double min_y = std::numeric_limits<double>::infinity();
  double max_x = -std::numeric_limits<double>::infinity();
  double max_y = -std::numeric_limits<double>::infinity();

  void add(Point p) {
    // Each axis is checked by itself: a point with NaN for x still counts for y.
    if (!std::isnan(p.x)) {
      min_x = std::min(min_x, p.x);
      max_x = std::max(max_x, p.x);
    }
    if (!std::isnan(p.y)) {
      min_y = std::min(min_y, p.y);
      max_y = std::max(max_y, p.y);
    }
  }
  geom::Rect rect() const { return {min_x, min_y, max_x - min_x, max_y - min_y}; }
};

// A flat shape, such as a horizontal line of height 0, gets scale 1 on that axis instead of a
// division by zero.
double scale_for(double placed, double local) { return local > 0 ? placed / local : 1; }

// A step of a placement held to the largest finite amount when its numbers
// overflow.
double finite(double value) {
  constexpr double most = std::numeric_limits<double>::max();
  return std::clamp(value, -most, most);
}

// A turn this large is taken modulo a full turn, which is exact, before it
// becomes radians, where it could overflow.
double turn(double degrees) { return std::abs(degrees) <= 1e300 ? degrees : std::fmod(degrees, 360.0); }

// A bed coordinate held within reach; not a number stays so.
double within_reach(double value) { return std::clamp(value, -limits::bed_coordinate, limits::bed_coordinate); }

// Differs from applying in that bed_point holds each coordinate within the bed limit. The colour
// is carried along because it decides the layer.
Polyline on_bed(const Polyline& polyline, const geom::Affine& map) {
  Polyline placed;
  placed.points.reserve(polyline.points.size());
  for (const Point& point : polyline.points) placed.points.push_back(bed_point(map, point));
  placed.closed = polyline.closed;
  placed.color = polyline.color;
  return placed;
}

std::vector<Polyline> on_bed(const std::vector<Polyline>& polylines, const geom::Affine& map) {
  std::vector<Polyline> placed;
  placed.reserve(polylines.size());
  for (const Polyline& polyline : polylines) placed.push_back(on_bed(polyline, map));
  return placed;
}

}  // namespace

// Scales, moves the box centre to 0,0, turns, then moves the centre to its place; in another order
// the shape would not turn about its own centre. For local 10 × 5 placed 20 × 10 at (100, 50) and
// turned 180°, the local corner (0, 0) goes to (−10, −5), then (10, 5), then (120, 60).
geom::Affine transform(const DesignShape& shape) {
  const Placement& p = shape.placement;
  const double sx = finite(scale_for(p.width, shape.local_size.width));
  const double sy = finite(scale_for(p.height, shape.local_size.height));
  geom::Affine map = geom::Affine::scale(sx, sy)
                         .then(geom::Affine::translation(-p.width / 2, -p.height / 2))
                         .then(geom::Affine::rotation(turn(p.rotation)))
                         .then(geom::Affine::translation(finite(p.x + p.width / 2), finite(p.y + p.height / 2)));
  // Each step is finite, but combining them can still overflow, so the resulting offsets are held
  // once more.
  map.e = finite(map.e);
  map.f = finite(map.f);
  return map;
}

geom::Point bed_point(const geom::Affine& map, geom::Point local) {
  // A sum that overflowed both ways has no side: it lands at 0.
  const auto held = [](double value) { return std::isnan(value) ? 0 : within_reach(value); };
  const geom::Point placed = map.apply(local);
  return {held(placed.x), held(placed.y)};
}

// The plain mapping, with no bed limit applied to the results.
Polyline applying(const Polyline& polyline, const geom::Affine& map) {
  Polyline mapped;
  mapped.points.reserve(polyline.points.size());
  for (const Point& point : polyline.points) mapped.points.push_back(map.apply(point));
  mapped.closed = polyline.closed;
  mapped.color = polyline.color;
  return mapped;
}

std::vector<Polyline> applying(const std::vector<Polyline>& polylines, const geom::Affine& map) {
  std::vector<Polyline> mapped;
  mapped.reserve(polylines.size());
  for (const Polyline& polyline : polylines) mapped.push_back(applying(polyline, map));
  return mapped;
}

std::vector<Polyline> bed_polylines(const DesignShape& shape) {
  if (const auto* drawing = std::get_if<VectorContent>(&shape.content)) {
    return on_bed(drawing->polylines, transform(shape));
  }
  if (const auto* text = std::get_if<TextContent>(&shape.content)) {
    return on_bed(text->outline, transform(shape));
  }
  // A picture has no polylines.
  return {};
}

// The answer refers into the shape, so it is valid only while the shape lives and its layers are
// unchanged. A colour without an entry falls back to the shape's own layer, as does a line without
// colour.
const std::string& layer_id_for(const DesignShape& shape, const Polyline& polyline) {
  if (polyline.color) {
    const auto entry = shape.color_layers.find(*polyline.color);
    if (entry != shape.color_layers.end()) return entry->second;
  }
  return shape.layer_id;
}

std::vector<Polyline> bed_polylines_on(const DesignShape& shape, std::string_view layer_id) {
  if (const auto* drawing = std::get_if<VectorContent>(&shape.content)) {
    const geom::Affine map = transform(shape);
    std::vector<Polyline> on_layer;
    for (const Polyline& polyline : drawing->polylines) {
      if (layer_id_for(shape, polyline) == layer_id) on_layer.push_back(on_bed(polyline, map));
    }
    return on_layer;
  }
  if (const auto* text = std::get_if<TextContent>(&shape.content)) {
    // A text is on one layer as a whole; colours of its outline are not looked at.
    if (shape.layer_id == layer_id) return on_bed(text->outline, transform(shape));
  }
  return {};
}

std::set<std::string> layer_ids(const DesignShape& shape) {
  std::set<std::string> ids;
  if (const auto* drawing = std::get_if<VectorContent>(&shape.content)) {
    // layer_id_for answers references into the shape, so a layer met before
    // is known by its address; large drawings have few layers and many polylines.
    constexpr std::size_t remembered = 32;
    std::vector<const std::string*> met;
    // A line of the same colour as the one before is on the same layer.
    const std::string* last_color = nullptr;
    for (const Polyline& polyline : drawing->polylines) {
      if (last_color && polyline.color && *polyline.color == *last_color) continue;
      last_color = polyline.color ? &*polyline.color : nullptr;
      const std::string& id = layer_id_for(shape, polyline);
      if (std::find(met.begin(), met.end(), &id) != met.end()) continue;
      // Past 32 layers the address is no longer remembered, which costs speed only: the set drops
      // repeated ids.
      if (met.size() < remembered) met.push_back(&id);
      ids.insert(id);
    }
  }
  // Reached by texts, pictures and drawings without polylines.
  if (ids.empty()) ids.insert(shape.layer_id);
  return ids;
}

std::vector<std::string> colors(const DesignShape& shape) {
  const auto* drawing = std::get_if<VectorContent>(&shape.content);
  return drawing ? colors(drawing->polylines) : std::vector<std::string>();
}

// Colours come in the order they are first met: red, red, blue, red gives red, blue. Lines without
// a colour are passed over.
std::vector<std::string> colors(const std::vector<Polyline>& polylines) {
  std::vector<std::string> found;
  // Neighbouring lines mostly share a colour: the last one met is tried
  // first; the rest are looked up, so thousands of colours stay cheap.
  std::unordered_set<std::string_view> seen;
  const std::string* last = nullptr;
  for (const Polyline& polyline : polylines) {
    if (!polyline.color || (last && *last == *polyline.color)) continue;
    last = &*polyline.color;
    if (seen.insert(*polyline.color).second) found.push_back(*polyline.color);
  }
  return found;
}

geom::Rect bed_bounds(const DesignShape& shape) { return bed_bounds(shape, transform(shape)); }

// Maps the four corners of the local box, not the points, so the cost does not grow with the
// drawing; for a turned shape the result can be larger than what is drawn. A caller that already
// has the transform can pass it in.
geom::Rect bed_bounds(const DesignShape& shape, const geom::Affine& map) {
  const double lw = shape.local_size.width;
  const double lh = shape.local_size.height;
  Extent extent;
  for (const Point corner : {Point{0, 0}, Point{lw, 0}, Point{lw, lh}, Point{0, lh}}) {
    const geom::Point placed = map.apply(corner);
    // Unlike bed_point this leaves NaN in place, so that the extent passes over it instead of
    // counting a false 0.
    extent.add({within_reach(placed.x), within_reach(placed.y)});
  }
  if (!std::isfinite(extent.min_x) || !std::isfinite(extent.min_y)) return {};
  return extent.rect();
}

std::optional<Normalised> normalise(std::vector<Polyline> polylines) {
  // Done before measuring, so that stray single points do not stretch the box.
  std::erase_if(polylines, [](const Polyline& polyline) { return polyline.points.size() < 2; });
  if (polylines.empty()) return std::nullopt;
  Extent extent;
  for (const Polyline& polyline : polylines) {
    for (const Point& point : polyline.points) extent.add(point);
  }
  if (!std::isfinite(extent.min_x)) return std::nullopt;
  // Moved in place: a large drawing's polylines are not copied once more.
  const geom::Affine move = geom::Affine::translation(-extent.min_x, -extent.min_y);
  for (Polyline& polyline : polylines) {
    for (Point& point : polyline.points) point = move.apply(point);
  }
  return Normalised{std::move(polylines), extent.rect()};
}

namespace {

DesignShape new_shape(std::string name, std::string layer_id, ShapeContent content, Size size,
                      double x, double y) {
  DesignShape shape;
  shape.id = new_id();
  shape.name = std::move(name);
  shape.layer_id = std::move(layer_id);
  shape.content = std::move(content);
  shape.local_size = size;
  // Placed size equals local size, so a new shape has scale 1 and no rotation.
  shape.placement = {x, y, size.width, size.height, 0};
  return shape;
}

}  // namespace

std::optional<DesignShape> vector_shape(std::string name, std::string layer_id,
                                        std::vector<Polyline> polylines) {
  auto normalised = normalise(std::move(polylines));
  if (!normalised) return std::nullopt;
  // Placing the shape at the former corner undoes the shift made by normalise, so the drawing
  // appears at the coordinates it came with.
  const geom::Rect box = normalised->box;
  return new_shape(std::move(name), std::move(layer_id),
                   VectorContent{std::move(normalised->polylines)}, {box.width, box.height}, box.x,
                   box.y);
}

std::optional<DesignShape> text_shape(TextSettings text_spec, std::string layer_id,
                                      std::optional<std::string_view> shown, double x, double y,
                                      const text::Outliner& outline) {
  auto normalised = normalise(outline(text_spec, shown));
  if (!normalised) return std::nullopt;
  const geom::Rect box = normalised->box;
  // Taken before text_spec is moved away, and from the stored string rather than from `shown`.
  std::string name = first_line(text_spec.string);
  return new_shape(std::move(name), std::move(layer_id),
                   TextContent{std::move(text_spec), std::move(normalised->polylines)},
                   {box.width, box.height}, x, y);
}

DesignShape image_shape(std::string name, std::string layer_id, ImageSpec picture, double width,
                        double x, double y) {
  // Keeps the pixels square: 800 × 600 pixels at width 100 give height 75. A pixel width of 0
  // counts as 1 to avoid dividing by zero.
  const double height = width * static_cast<double>(picture.pixel_height) /
                        static_cast<double>(std::max<std::int64_t>(picture.pixel_width, 1));
  return new_shape(std::move(name), std::move(layer_id), ImageContent{std::move(picture)},
                   {width, height}, x, y);
}

namespace {

// Byte length of the line break starting at text[at], or 0: LF, VT, FF, CR,
// and in UTF-8 NEL (U+0085), LINE SEPARATOR (U+2028), PARAGRAPH SEPARATOR (U+2029).
std::size_t line_break_at(std::string_view text, std::size_t at) {
  const std::string_view rest = text.substr(at);
  // Needs at least one byte left, which the loop in first_line ensures.
  const char c = rest.front();
  if (c == '\n' || c == '\v' || c == '\f' || c == '\r') return 1;
  if (rest.starts_with("\xC2\x85")) return 2;
  if (rest.starts_with("\xE2\x80\xA8") || rest.starts_with("\xE2\x80\xA9")) return 3;
  return 0;
}

}  // namespace

// The first line that is not empty: leading breaks are skipped, and CR LF counts as two breaks
// with an empty line between them. A line of spaces does count.
std::string first_line(std::string_view text) {
  std::size_t start = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t length = line_break_at(text, at);
    if (length == 0) {
      // Stepping by single bytes is fine in valid UTF-8, as the bytes inside a character never
      // look like the start of a break.
      ++at;
      continue;
    }
    if (at > start) return std::string(text.substr(start, at - start));
    at += length;
    start = at;
  }
  if (at > start) return std::string(text.substr(start));
  // Reached when the text is empty or holds nothing but line breaks.
  return "Text";
}

GuideLine guide_line(const TextPath& guide) {
  if (guide.kind == TextPathKind::outline) {
    GuideLine line{guide.points, guide.closed};
    // Turns round the copy; the guide's own points keep their order.
    if (guide.reversed && line.points.size() >= 2) std::reverse(line.points.begin(), line.points.end());
    return line;
  }
  // A radius that is NaN or below 0.5 counts as 0.5. From here on the guide is a circle, for which
  // `reversed` is not consulted.
  const double r = std::isnan(guide.radius) ? 0.5 : std::max(guide.radius, 0.5);
  // Whole points from 2r, capped before the conversion so huge radii stay bounded.
  constexpr double most_steps = static_cast<double>(max_arc_points - 1);
  const double whole = std::floor(std::min(2 * r, most_steps));
  // At least 72 steps: r = 10 asks for 20 and gets 72, which makes 73 points.
  const std::size_t n = whole >= 73 ? static_cast<std::size_t>(whole) : 72;
  constexpr double pi = std::numbers::pi;
  // Puts the circle so that it touches 0,0: its lowest point when `bottom` is set, otherwise its
  // highest.
  const double centre_y = guide.bottom ? r : -r;
  GuideLine line;
  line.points.reserve(n + 1);
  // Runs through n as well, so the last point comes back to the first and the circle is complete.
  for (std::size_t i = 0; i <= n; ++i) {
    const double s = static_cast<double>(i) / static_cast<double>(n);
    // Starts opposite 0,0 and reaches it halfway round. With r = 10 and `bottom` unset it begins
    // at (0, −20), goes clockwise with y up and is at (0, 0) for s = 0.5; with `bottom` set it
    // begins at (0, 20) and goes the other way.
    const double angle = guide.bottom ? pi / 2 + 2 * pi * s : -pi / 2 - 2 * pi * s;
    line.points.push_back({r * std::cos(angle), centre_y + r * std::sin(angle)});
  }
  return line;
}

}  // namespace design
