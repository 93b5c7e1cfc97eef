#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/design/design.hpp"
#include "core/design/geom.hpp"
#include "core/import/text.hpp"

// How a shape's content reaches the bed, which of its polylines burn on
// which layer, and the constructors of new shapes. All pure functions.
namespace design {

// The map from the shape's own coordinates to the bed: the content box
// [0, lw] × [0, lh] lands on the placement box, turned by its rotation about
// the box's centre. An axis with no positive local size keeps a scale of 1.
// Its numbers are always finite: a scale or shift that overflows is held at
// the largest finite value.
geom::Affine transform(const DesignShape& shape);

// Where a point of the shape's own coordinates lands on the bed through
// `map` (its transform), each coordinate held within limits::bed_coordinate
// of the origin. Every bed point of a shape below is made so.
geom::Point bed_point(const geom::Affine& map, geom::Point local);

// The polyline's points mapped by `map`, closed flag and colour kept.
Polyline applying(const Polyline& polyline, const geom::Affine& map);
std::vector<Polyline> applying(const std::vector<Polyline>& polylines, const geom::Affine& map);

// A drawing's polylines or a text's outline on the bed, in content order;
// nothing for a picture.
std::vector<Polyline> bed_polylines(const DesignShape& shape);

// The layer a polyline of this shape burns on: its colour's entry in
// color_layers (exact bytes) when there is one, else the shape's layer_id.
const std::string& layer_id_for(const DesignShape& shape, const Polyline& polyline);

// The shape's bed polylines that burn on `layer_id`. A text burns whole on its
// layer_id; a picture has none.
std::vector<Polyline> bed_polylines_on(const DesignShape& shape, std::string_view layer_id);

// Every layer the shape burns on, in ascending byte order; never empty.
std::set<std::string> layer_ids(const DesignShape& shape);

// A drawing's distinct polyline colours in order of first appearance; empty
// for texts and pictures.
std::vector<std::string> colors(const DesignShape& shape);
// The distinct colours of the polylines, in the order first met.
std::vector<std::string> colors(const std::vector<Polyline>& polylines);

// The axis-aligned box around the turned placement box, held within
// limits::bed_coordinate; (0, 0, 0, 0) when the corners are not numbers.
geom::Rect bed_bounds(const DesignShape& shape);
// The same box for a caller that already holds transform(shape) as `map`.
geom::Rect bed_bounds(const DesignShape& shape, const geom::Affine& map);

struct Normalised {
  std::vector<Polyline> polylines;  // moved so their box starts at (0, 0)
  geom::Rect box;                   // where they lay before the move
};

// Drops polylines of fewer than two points and moves the rest to start at
// (0, 0); nothing when no finite box is left.
std::optional<Normalised> normalise(std::vector<Polyline> polylines);

// A drawing that stays exactly where its points are; nothing when the
// polylines draw nothing.
std::optional<DesignShape> vector_shape(std::string name, std::string layer_id,
                                        std::vector<Polyline> polylines);

// A text shape whose box's bottom-left corner is (x, y); `shown` is the text
// with its fields filled in, drawn in place of the settings' own string. Nothing when
// the text draws nothing.
std::optional<DesignShape> text_shape(TextSettings text_spec, std::string layer_id,
                                      std::optional<std::string_view> shown, double x, double y,
                                      const text::Outliner& outline = text::outline);

// A picture `width` mm wide, as tall as its pixels' aspect gives, with its
// bottom-left corner at (x, y).
DesignShape image_shape(std::string name, std::string layer_id, ImageSpec picture, double width,
                        double x, double y);

// The first non-empty line of `text`, or "Text" when there is none.
std::string first_line(std::string_view text);

struct GuideLine {
  std::vector<Point> points;
  bool closed = false;
};

// The guide as a line of points for the text outliner. An arc runs through
// the origin at its middle point, clockwise along the top of its circle or
// counter-clockwise along the bottom.
GuideLine guide_line(const TextPath& guide);

// Most points an arc guide is drawn with, however large its radius.
inline constexpr std::size_t max_arc_points = 100'000;

}  // namespace design
