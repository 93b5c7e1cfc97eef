#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/design/design.hpp"
#include "core/design/geom.hpp"
#include "core/import/dxf/document.hpp"

// Draws a parsed DXF drawing as coloured polylines in drawing units.
namespace dxf {

struct Vertex {
  double x = 0;
  double y = 0;
  double bulge = 0;
};

// Expanding blocks can multiply a small file into a huge drawing; past this
// many points the read stops.
inline constexpr std::size_t point_budget = 16'000'000;
// Splines of a higher degree are treated as knots that don't fit.
inline constexpr std::int64_t largest_spline_degree = 64;

class Builder {
 public:
  Builder(const Document& document, double tolerance);

  // Draws one entity with `transform`; `depth` counts block expansions and
  // `parent_color` is the colour of the enclosing INSERT.
  void add(const Entity& entity, const geom::Affine& transform, unsigned depth,
           const std::optional<std::string>& parent_color);

  // True once the drawing went past the point budget; nothing more is drawn.
  bool over_budget() const { return over_budget_; }
  const std::vector<design::Polyline>& closed_polylines() const { return closed_; }
  const std::vector<design::Polyline>& open_polylines() const { return open_; }
  // The open pieces joined into chains: colour groups in byte order, each
  // group's chains in the order of their first pieces.
  std::vector<design::Polyline> joined() const;

  double tolerance() const { return tolerance_; }

 private:
  std::string color_of(const Entity& entity, const std::optional<std::string>& parent_color) const;
  void emit(std::vector<geom::Point> points, bool closed, const std::string& color,
            const geom::Affine& transform);
  // How many points the block draws with its entities at `depth`: point
  // counts don't depend on the placement, so each block is counted once.
  std::size_t block_points(const Block& block, unsigned depth);

  const Document& document_;
  double tolerance_;
  std::vector<design::Polyline> closed_;
  std::vector<design::Polyline> open_;
  std::size_t points_ = 0;
  bool over_budget_ = false;
  // While counting, entities add to points_ (held at budget + 1) and draw nothing.
  bool counting_ = false;
  std::map<std::pair<const Block*, unsigned>, std::size_t> block_points_;
};

// Segments for an arc of radius r and signed sweep (radians): 4 to 720.
std::size_t segment_count(double radius, double sweep, double tolerance);
// The points of a vertex list with bulged segments as arcs.
std::vector<geom::Point> bulged(const std::vector<Vertex>& vertices, bool closed, double tolerance);
// Rational de Boor evaluation; the caller keeps the indices inside the lists.
geom::Point de_boor(std::size_t degree, const std::vector<double>& knots,
                    const std::vector<geom::Point>& control, const std::vector<double>& weights,
                    double t);

}  // namespace dxf
