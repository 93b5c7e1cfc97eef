#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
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

// Expanding blocks and bulges can multiply a small file into a huge drawing:
// past this many points made beyond the file's own coordinates (by INSERTs,
// bulges, arcs, circles, ellipses and splines), or this many entities visited
// inside INSERTs, the read stops, so that one import stays within about 2 s
// and 500 MB. A plain file of lines and polylines is bounded by its size.
inline constexpr std::size_t point_budget = 2'000'000;
inline constexpr std::size_t visit_budget = 1'000'000;
// INSERTs nested deeper than this draw nothing.
inline constexpr unsigned largest_insert_depth = 7;
// Splines of a higher degree are treated as knots that don't fit.
inline constexpr std::int64_t largest_spline_degree = 64;
// De Boor steps (points times (degree + 1) squared) spent on splines before
// the read stops: about a second at most. Each spline is evaluated once, however
// often its block is inserted.
inline constexpr double spline_work_budget = 400'000'000;

// A spline drawn from its knots: its control data and the segments it is cut into.
struct SplinePlan {
  std::size_t degree = 0;
  std::vector<double> knots;
  std::vector<geom::Point> control;
  std::vector<double> weights;
  std::size_t segments = 0;
};

// The budget a read went past.
enum class Budget { points, visits };

// The first pair of each code the drawing reads, found in one pass over an
// entity's pairs: the first pair of a code decides, even one that doesn't read.
class FirstPairs {
 public:
  explicit FirstPairs(const Entity& entity);
  std::optional<std::string_view> value(std::int64_t code) const;
  std::optional<double> number(std::int64_t code) const;
  std::optional<std::int64_t> integer(std::int64_t code) const;

 private:
  static constexpr std::int64_t codes[] = {2, 8, 10, 11, 20, 21, 40, 41, 42, 50, 51, 62, 70, 71, 420};
  static int slot(std::int64_t code);
  std::optional<std::string_view> values_[std::size(codes)];
};

class Builder {
 public:
  Builder(const Document& document, double tolerance);

  // Draws one entity with `transform`; `depth` counts block expansions and
  // `parent_color` is the colour of the enclosing INSERT.
  void add(const Entity& entity, const geom::Affine& transform, unsigned depth,
           const std::optional<std::string>& parent_color);

  // True once the drawing went past the point or visit budget; nothing more is drawn.
  bool over_budget() const { return stopped_.has_value(); }
  // Which budget stopped it; the spline work counts as points.
  std::optional<Budget> stopped_by() const { return stopped_; }
  const std::vector<design::Polyline>& closed_polylines() const { return closed_; }
  std::vector<design::Polyline> take_closed_polylines() { return std::move(closed_); }
  // The open pieces joined into chains: colour groups in byte order, each
  // group's chains in the order of their first pieces.
  std::vector<design::Polyline> joined() const;

  double tolerance() const { return tolerance_; }

 private:
  std::string color_of(const FirstPairs& first, const std::optional<std::string>& parent_color) const;
  struct Work {
    std::size_t points = 0;
    std::size_t visits = 0;
  };
  // Adds to the work done; false (and over budget) once it passes a budget.
  bool spend(Work work);
  // Points still to be had before the budget is passed.
  std::size_t room() const { return point_budget - std::min(points_, point_budget) + 1; }
  // `given` of the points are the file's own coordinates and cost nothing.
  void emit(std::vector<geom::Point> points, bool closed, const std::string& color,
            const geom::Affine& transform, std::size_t given = 0);
  void insert(const FirstPairs& first, const geom::Affine& transform, unsigned depth,
              const std::string& color);
  // The spline's points, evaluated once per entity that is `lasting` (a
  // block's, kept to the end of the read; a drawn record of ENTITIES is
  // drawn once and its place reused); null past the spline budget.
  const std::vector<geom::Point>* evaluated(const Entity& entity, const SplinePlan& plan,
                                            bool lasting);
  // The points and visits the block costs with its entities at `depth`:
  // they don't depend on the placement, so each block is counted once a depth.
  Work block_work(const Block& block, unsigned depth);

  const Document& document_;
  double tolerance_;
  // An open piece: its points in open_points_ and its colour in colors_.
  struct Piece {
    std::size_t first = 0;
    std::size_t count = 0;
    std::uint32_t color = 0;
  };
  std::uint32_t color_index(const std::string& color);

  std::vector<design::Polyline> closed_;
  std::vector<Piece> open_;
  std::vector<geom::Point> open_points_;
  std::vector<std::string> colors_;  // each colour text once, in the order first met
  TextMap<std::uint32_t> color_indices_;
  std::size_t points_ = 0;
  std::size_t visits_ = 0;
  std::optional<Budget> stopped_;
  // While counting, entities add to points_ and visits_ and draw nothing.
  bool counting_ = false;
  std::map<std::pair<const Block*, unsigned>, Work> block_work_;
  std::unordered_map<const Entity*, std::vector<geom::Point>> splines_;
  std::vector<geom::Point> passing_spline_;
  double spline_work_ = 0;
};

// Segments for an arc of radius r and signed sweep (radians): 4 to 720.
std::size_t segment_count(double radius, double sweep, double tolerance);
// The points of a vertex list with bulged segments as arcs; it stops once
// there are more than `limit`.
std::vector<geom::Point> bulged(const std::vector<Vertex>& vertices, bool closed, double tolerance,
                                std::size_t limit = std::numeric_limits<std::size_t>::max());
// The spline's plan when its degree, control points and knots fit; nothing
// when they don't (its fit points are drawn instead).
std::optional<SplinePlan> spline_plan(const Entity& entity, double tolerance);
// The plan's segments + 1 points, from the first knot of its range to the last.
std::vector<geom::Point> spline_points(const SplinePlan& plan);
// Rational de Boor evaluation; the caller keeps the indices inside the lists.
geom::Point de_boor(std::size_t degree, const std::vector<double>& knots,
                    const std::vector<geom::Point>& control, const std::vector<double>& weights,
                    double t);

}  // namespace dxf
