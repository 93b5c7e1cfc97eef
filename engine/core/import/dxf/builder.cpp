/*
 * Turns DXF entities into coloured polylines, flattening curves and expanding INSERTs recursively.
 * Builder::add picks the geometry by entity kind and hands points to emit, which charges the point
 * budget, applies the transform and files the result as closed or open. Before a block is entered,
 * block_work runs the same add path in counting mode to learn its cost, so the counters, the stop
 * reason and the counting flag are shared state it has to save and restore. Once a budget is
 * passed, add does nothing more. joined comes after the last add and chains open pieces of one
 * colour.
 */
#include "core/import/dxf/builder.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <numbers>
#include <unordered_map>

#include "core/import/import.hpp"

namespace dxf {

using geom::Affine;
using geom::Point;

namespace {

constexpr double pi = std::numbers::pi;

// The colour is packed as red, green, blue from the high byte down: 16711680 is 255 * 65536 and
// gives full red.
std::string true_color(std::int64_t n) {
  return import::hex3(std::uint8_t((n >> 16) & 255), std::uint8_t((n >> 8) & 255),
                      std::uint8_t(n & 255));
}

// Splits the sweep into n equal steps. With the end included that makes n + 1 points; without it
// n, for a ring whose closing edge already leads back to the first point.
std::vector<Point> arc_points(Point centre, double r, double a0, double a1, std::size_t n,
                              bool include_end) {
  std::vector<Point> points;
  const std::size_t last = include_end ? n : n - 1;
  points.reserve(last + 1);
  for (std::size_t k = 0; k <= last; ++k) {
    const double a = a0 + double(k) * (a1 - a0) / double(n);
    points.push_back({centre.x + r * std::cos(a), centre.y + r * std::sin(a)});
  }
  return points;
}

std::vector<Point> paired(const std::vector<double>& xs, const std::vector<double>& ys) {
  std::vector<Point> points;
  const std::size_t n = std::min(xs.size(), ys.size());
  points.reserve(n);
  for (std::size_t i = 0; i < n; ++i) points.push_back({xs[i], ys[i]});
  return points;
}

}  // namespace

// Nothing unless the knot count is exactly degree + control points + 1, which de_boor relies on
// for its indexing: a cubic with 4 control points needs 8 knots. A weight list of the wrong length
// is replaced by equal weights rather than refused.
std::optional<SplinePlan> spline_plan(const Entity& entity, double tolerance) {
  const std::int64_t degree = entity.integer(71).value_or(3);
  SplinePlan plan;
  plan.knots = entity.numbers(40);
  plan.control = paired(entity.numbers(10), entity.numbers(20));
  const std::size_t n = plan.control.size();
  plan.weights = entity.numbers(41);
  if (plan.weights.size() != n) plan.weights.assign(n, 1.0);
  if (!(degree >= 0 && degree <= largest_spline_degree && std::size_t(degree) < n &&
        plan.knots.size() == std::size_t(degree) + n + 1)) {
    return std::nullopt;
  }
  plan.degree = std::size_t(degree);
  double length = 0;
  for (std::size_t i = 1; i < n; ++i) {
    length += std::hypot(plan.control[i].x - plan.control[i - 1].x, plan.control[i].y - plan.control[i - 1].y);
  }
  // One sample per four tolerances of control polygon length: length 100 at tolerance 0.05 gives
  // 500 segments. Short curves still get 16.
  const double samples = length / std::max(4 * tolerance, 0.001);
  // NaN and huge lengths alike end at the top of the range.
  plan.segments = !(samples < 4000) ? 4000 : std::max<std::size_t>(16, std::size_t(std::trunc(samples)));
  return plan;
}

// The curve is defined from knot p to knot n, n being the number of control points; the knots
// outside that span only shape its ends. Needs a plan that spline_plan accepted.
std::vector<Point> spline_points(const SplinePlan& plan) {
  const std::size_t p = plan.degree;
  const double t0 = plan.knots[p];
  const double t1 = plan.knots[plan.control.size()];
  std::vector<Point> points;
  points.reserve(plan.segments + 1);
  for (std::size_t k = 0; k <= plan.segments; ++k) {
    const double t = t0 + double(k) * (t1 - t0) / double(plan.segments);
    points.push_back(de_boor(p, plan.knots, plan.control, plan.weights, t));
  }
  return points;
}

// A chord spanning `step` strays from its circle by r * (1 - cos(step / 2)), so the step is solved
// from that being the tolerance. Radius 10 at tolerance 0.1 gives acos(0.99) * 2, about 0.283, and
// a full circle takes 23 segments. The result stays within 4 to 720, so a very large circle may
// stray further than the tolerance.
std::size_t segment_count(double radius, double sweep, double tolerance) {
  double m = std::max(radius, tolerance);
  if (std::isnan(radius)) m = tolerance;
  if (std::isnan(tolerance)) m = radius;
  const double c = std::clamp(1 - tolerance / m, -1.0, 1.0);
  double step = 2 * std::acos(c);
  // Also catches NaN and a zero step, either of which would spoil the division below.
  if (!(step >= 0.001)) step = 0.001;
  const double n = std::ceil(std::abs(sweep) / step);
  if (std::isnan(n)) return 4;
  if (n >= 720) return 720;
  return std::max<std::size_t>(4, std::size_t(n));
}

// Expands vertices whose bulge is the tangent of a quarter of the arc's angle, positive for
// counter-clockwise. For a closed outline the last segment runs back to the first vertex, which is
// not repeated. Building stops once `limit` is passed; the check comes once per segment, so the
// result can exceed it by one arc's points.
std::vector<Point> bulged(const std::vector<Vertex>& vertices, bool closed, double tolerance,
                          std::size_t limit) {
  std::vector<Point> points;
  const std::size_t m = vertices.size();
  if (m == 0) return points;
  points.push_back({vertices[0].x, vertices[0].y});
  const std::size_t segments = closed ? m : m - 1;
  for (std::size_t i = 0; i < segments && points.size() <= limit; ++i) {
    const Vertex& from = vertices[i];
    const Vertex& to = vertices[(i + 1) % m];
    const Point p{from.x, from.y};
    const Point q{to.x, to.y};
    const double b = from.bulge;
    const double dx = q.x - p.x;
    const double dy = q.y - p.y;
    const double h = std::hypot(dx, dy);
    // A bulge on a zero-length chord has no centre: drawn straight.
    if (std::abs(b) > 0.000000001 && h > 0) {
      // From (0, 0) to (2, 0) with bulge 1: theta is pi, r is 1 and the offset 0, so the centre is
      // (1, 0). The start angle is pi and the arc passes through (1, -1), below the chord.
      const double theta = 4 * std::atan(b);
      const double r = h / (2 * std::sin(std::abs(theta) / 2));
      const double sign = b > 0 ? 1.0 : -1.0;
      const double offset = sign * r * std::cos(theta / 2) / h;
      const Point c{(p.x + q.x) / 2 - offset * dy, (p.y + q.y) / 2 + offset * dx};
      const double a0 = std::atan2(p.y - c.y, p.x - c.x);
      const std::size_t n = segment_count(r, theta, tolerance);
      // Inner points only: the vertex `q` is added as given, so rounding in the arc can't move it.
      for (std::size_t k = 1; k < n; ++k) {
        const double a = a0 + double(k) * theta / double(n);
        points.push_back({c.x + r * std::cos(a), c.y + r * std::sin(a)});
      }
    }
    if (!(closed && i + 1 == segments)) points.push_back(q);
  }
  return points;
}

// Evaluates a rational B-spline at t by repeated blending of the p + 1 control points that act on
// its knot span. Needs p < control.size(), one weight per control point and the knot count checked
// by spline_plan. The span search stops at the last control point, so the curve's very end uses
// the last span instead of running past the knots.
Point de_boor(std::size_t p, const std::vector<double>& knots, const std::vector<Point>& control,
              const std::vector<double>& weights, double t) {
  const std::size_t n = control.size();
  std::size_t k = p;
  while (k < n - 1 && t >= knots[k + 1]) ++k;
  struct Homogeneous {
    double x, y, w;
  };
  // Points are blended multiplied by their weights, with the weight carried along, and divided out
  // at the end; blending plain coordinates would ignore the weights.
  std::vector<Homogeneous> d(p + 1);
  for (std::size_t j = 0; j <= p; ++j) {
    const std::size_t i = k - p + j;
    d[j] = {weights[i] * control[i].x, weights[i] * control[i].y, weights[i]};
  }
  for (std::size_t r = 1; r <= p; ++r) {
    // Downwards, because d[j - 1] must still hold the previous round's value when d[j] is made
    // from it.
    for (std::size_t j = p; j >= r; --j) {
      const std::size_t i = k - p + j;
      const double denominator = knots[i + p + 1 - r] - knots[i];
      // Repeated knots make an empty interval; an alpha of 0 then takes d[j - 1] as it is instead
      // of dividing by zero.
      const double alpha = denominator == 0 ? 0.0 : (t - knots[i]) / denominator;
      d[j] = {alpha * d[j].x + (1 - alpha) * d[j - 1].x, alpha * d[j].y + (1 - alpha) * d[j - 1].y,
              alpha * d[j].w + (1 - alpha) * d[j - 1].w};
    }
  }
  const double w = d[p].w == 0 ? 1.0 : d[p].w;
  return {d[p].x / w, d[p].y / w};
}

int FirstPairs::slot(std::int64_t code) {
  for (std::size_t i = 0; i < std::size(codes); ++i) {
    if (codes[i] == code) return int(i);
  }
  return -1;
}

// Gathers the known codes in one walk over the pairs, the first of each code winning. A code
// outside `codes` reads as absent, so one that add or insert asks for has to be listed there.
FirstPairs::FirstPairs(const Entity& entity) {
  for (const Pair& pair : entity.pairs) {
    const int at = slot(pair.code);
    if (at >= 0 && !values_[at]) values_[at] = pair.value;
  }
}

std::optional<std::string_view> FirstPairs::value(std::int64_t code) const {
  const int at = slot(code);
  return at < 0 ? std::nullopt : values_[at];
}

std::optional<double> FirstPairs::number(std::int64_t code) const {
  const std::optional<std::string_view> text = value(code);
  return text ? parse_double(trim(*text)) : std::nullopt;
}

std::optional<std::int64_t> FirstPairs::integer(std::int64_t code) const {
  const std::optional<std::string_view> text = value(code);
  return text ? parse_int(trim(*text)) : std::nullopt;
}

Builder::Builder(const Document& document, double tolerance)
    : document_(document), tolerance_(tolerance) {}

// An exact colour in 420 wins over an indexed one in 62, then the layer's colour, then the
// parent's, then black. A 62 of 0 takes the inserting entity's colour when there is one; other
// values outside 1 to 255, such as 256, fall through to the layer.
std::string Builder::color_of(const FirstPairs& first,
                              const std::optional<std::string>& parent_color) const {
  if (std::optional<std::int64_t> n = first.integer(420)) return true_color(*n);
  if (std::optional<std::int64_t> n = first.integer(62)) {
    if (*n == 0 && parent_color) return *parent_color;
    if (*n >= 1 && *n <= 255) return aci_color(std::uint64_t(*n));
  }
  if (const std::optional<std::string_view> layer = first.value(8)) {
    auto found = document_.layer_colors.find(*layer);
    if (found != document_.layer_colors.end()) return found->second;
  }
  return parent_color.value_or("#000000");
}

// Adds the work first and tests after, so the counters may end past a budget. The first budget
// passed stays the recorded reason. False tells the caller to drop what it was about to add.
bool Builder::spend(Work work) {
  points_ += work.points;
  visits_ += work.visits;
  if (!stopped_ && points_ > point_budget) stopped_ = Budget::points;
  if (!stopped_ && visits_ > visit_budget) stopped_ = Budget::visits;
  return !stopped_;
}

void Builder::emit(std::vector<Point> points, bool closed, const std::string& color,
                   const Affine& transform, std::size_t given) {
  if (points.size() < 2) return;
  // Points the file itself supplied are free: an outline of 4 given vertices that bulges expanded
  // to 11 points is charged 7. Charging comes before the coordinates are checked, so counting and
  // drawing charge an entity alike.
  if (!spend({points.size() - std::min(given, points.size()), 0}) || counting_) return;
  // A number that doesn't stay finite is no coordinate: the entity is left out.
  for (Point& point : points) {
    point = transform.apply(point);
    if (!std::isfinite(point.x) || !std::isfinite(point.y)) return;
  }
  if (closed) {
    closed_.push_back(design::Polyline{std::move(points), true, color});
    return;
  }
  // All open pieces share one point array, so a piece is just an offset and a count. The offset
  // has to be taken before the points are appended.
  open_.push_back({open_points_.size(), points.size(), color_index(color)});
  open_points_.insert(open_points_.end(), points.begin(), points.end());
}

// Numbers colours in the order first used by an open piece. Pieces store the number, so an index
// must keep its meaning for the builder's life.
std::uint32_t Builder::color_index(const std::string& color) {
  // Drawings run in long stretches of one colour.
  if (!colors_.empty() && colors_[open_.empty() ? 0 : open_.back().color] == color) {
    return open_.empty() ? 0 : open_.back().color;
  }
  const auto [known, added] = color_indices_.try_emplace(color, std::uint32_t(colors_.size()));
  if (added) colors_.push_back(color);
  return known->second;
}

// Draws one entity, or only counts it while counting_ is set. `transform` leads from the entity's
// own coordinates to the drawing's, and `parent_color` is the colour of the INSERT it came
// through. Kinds not handled below add nothing.
void Builder::add(const Entity& entity, const Affine& transform, unsigned depth,
                  const std::optional<std::string>& parent_color) {
  // The file's own entities are bounded by its size: only copies count.
  if (stopped_ || (depth > 0 && !spend({0, 1}))) return;
  // Outside INSERTs the file's own coordinates cost nothing.
  auto own = [depth](std::size_t count) { return depth == 0 ? count : 0; };
  const FirstPairs first(entity);
  const std::string color = color_of(first, parent_color);
  const std::string_view kind = entity.kind;
  if (kind == "LINE") {
    emit({{first.number(10).value_or(0), first.number(20).value_or(0)},
          {first.number(11).value_or(0), first.number(21).value_or(0)}},
         false, color, transform, own(2));
  } else if (kind == "ARC") {
    const Point centre{first.number(10).value_or(0), first.number(20).value_or(0)};
    const double r = first.number(40).value_or(0);
    double start = first.number(50).value_or(0) * pi / 180;
    double end = first.number(51).value_or(360) * pi / 180;
    // An arc runs counter-clockwise, so an end not past the start lies one turn on: 350 to 10
    // degrees becomes 350 to 370, a sweep of 20.
    if (!(end > start)) end += 2 * pi;
    // A sweep of more than a turn is cut to one turn that keeps its end angle.
    if (end - start > 2 * pi) start = end - 2 * pi;
    const std::size_t n = segment_count(r, end - start, tolerance_);
    emit(arc_points(centre, r, start, end, n, true), false, color, transform);
  } else if (kind == "CIRCLE") {
    const std::optional<double> r = first.number(40);
    if (!r || !(*r > 0)) return;
    const Point centre{first.number(10).value_or(0), first.number(20).value_or(0)};
    const std::size_t n = segment_count(*r, 2 * pi, tolerance_);
    emit(arc_points(centre, *r, 0, 2 * pi, n, false), true, color, transform);
  } else if (kind == "ELLIPSE") {
    const Point c{first.number(10).value_or(0), first.number(20).value_or(0)};
    const Point major{first.number(11).value_or(1.0), first.number(21).value_or(0)};
    const double ratio = first.number(40).value_or(1.0);
    const double start = first.number(41).value_or(0);
    double end = first.number(42).value_or(2 * pi);
    if (!(end > start)) end += 2 * pi;
    const double sweep = end - start;
    // Compared with some slack, as a file writes 2 pi in rounded decimals. A full ellipse becomes
    // a closed ring without a repeated last point.
    const bool full = std::abs(sweep - 2 * pi) < 0.000001;
    // The major axis turned a quarter turn counter-clockwise and scaled by the ratio: (10, 0) with
    // ratio 0.5 gives (0, 5).
    const Point minor{-ratio * major.y, ratio * major.x};
    const std::size_t n = segment_count(std::hypot(major.x, major.y), sweep, tolerance_);
    std::vector<Point> points;
    const std::size_t last = full ? n - 1 : n;
    points.reserve(last + 1);
    for (std::size_t k = 0; k <= last; ++k) {
      const double t = start + double(k) * sweep / double(n);
      points.push_back({c.x + major.x * std::cos(t) + minor.x * std::sin(t),
                        c.y + major.y * std::cos(t) + minor.y * std::sin(t)});
    }
    emit(std::move(points), full, color, transform);
  } else if (kind == "LWPOLYLINE") {
    std::vector<Vertex> vertices;
    // The pairs are walked in file order because their codes repeat for each vertex: 10 holds an
    // x, 20 completes the vertex, and 42 sets the bulge of the vertex completed last. A 20 without
    // an x before it is dropped.
    std::optional<double> pending_x;
    for (const Pair& pair : entity.pairs) {
      if (pair.code != 10 && pair.code != 20 && pair.code != 42) continue;
      const double value = parse_double(trim(pair.value)).value_or(0);
      if (pair.code == 10) {
        pending_x = value;
      } else if (pair.code == 20) {
        if (pending_x) vertices.push_back({*pending_x, value, 0});
        pending_x.reset();
      } else if (!vertices.empty()) {
        vertices.back().bulge = value;
      }
    }
    const bool closed = (first.integer(70).value_or(0) & 1) != 0;
    const std::size_t given = own(vertices.size());
    // The limit allows the free vertices plus the room left, so an outline with endless bulges
    // stops growing early instead of being built whole and then refused.
    emit(bulged(vertices, closed, tolerance_, room() + given), closed, color, transform, given);
  } else if (kind == "POLYLINE") {
    std::vector<Vertex> vertices;
    vertices.reserve(entity.vertices.size());
    for (const Entity& vertex : entity.vertices) {
      vertices.push_back({vertex.number(10).value_or(0), vertex.number(20).value_or(0),
                          vertex.number(42).value_or(0)});
    }
    const bool closed = (first.integer(70).value_or(0) & 1) != 0;
    const std::size_t given = own(vertices.size());
    emit(bulged(vertices, closed, tolerance_, room() + given), closed, color, transform, given);
  } else if (kind == "SPLINE") {
    const bool closed = (first.integer(70).value_or(0) & 1) != 0;
    const std::optional<SplinePlan> plan = spline_plan(entity, tolerance_);
    if (!plan) {
      // Without a usable plan the fit points are joined by straight lines.
      std::vector<Point> fit = paired(entity.numbers(11), entity.numbers(21));
      const std::size_t given = own(fit.size());
      emit(std::move(fit), closed, color, transform, given);
    } else if (counting_) {
      // The number of points spline_points would return, charged without evaluating the curve.
      spend({plan->segments + 1, 0});
    } else if (const std::vector<Point>* points = evaluated(entity, *plan, depth > 0)) {
      // emit takes its points by value and transforms that copy, so a cached spline stays in block
      // coordinates for the next INSERT.
      emit(*points, closed, color, transform);
    }
  } else if (kind == "INSERT") {
    insert(first, transform, depth, color);
  }
}

void Builder::insert(const FirstPairs& first, const Affine& transform, unsigned depth,
                     const std::string& color) {
  // This also ends the recursion of a block that inserts itself, directly or through others.
  if (depth > largest_insert_depth) return;
  const std::optional<std::string_view> name = first.value(2);
  if (!name) return;
  auto found = document_.blocks.find(*name);
  if (found == document_.blocks.end()) return;
  const Block& block = found->second;
  // Work is counted before the block is entered: a block that draws nothing
  // at this depth is not entered (nested copies of it would only be visited),
  // and one that would go past a budget is refused before it is drawn.
  const Work needed = block_work(block, depth + 1);
  const bool over = needed.points > point_budget || needed.visits > visit_budget;
  if (needed.points == 0 && !over) return;
  // While counting, the block's remembered total stands in for walking it again, so nested copies
  // don't multiply the counting work. A block over a budget by itself is charged too, which
  // records the stop.
  if (counting_ || over) {
    spend(needed);
    return;
  }
  if (needed.points >= room()) {
    stopped_ = Budget::points;
    return;
  }
  // visits_ can already be past its budget; the min keeps the subtraction from going below zero.
  if (needed.visits > visit_budget - std::min(visits_, visit_budget)) {
    stopped_ = Budget::visits;
    return;
  }
  const double sx = first.number(41).value_or(1.0);
  const double sy = first.number(42).value_or(sx);
  const double rotation = first.number(50).value_or(0);
  // The base point goes to the origin first so that scaling and turning pivot on it. With base (1,
  // 0), scale 2, rotation 90 and insertion at (10, 10), the point (2, 0) goes to (1, 0), (2, 0),
  // (0, 2) and lands on (10, 12).
  const Affine block_map = Affine::translation(-block.base_x, -block.base_y)
                               .then(Affine::scale(sx, sy))
                               .then(Affine::rotation(rotation))
                               .then(Affine::translation(first.number(10).value_or(0),
                                                         first.number(20).value_or(0)));
  const Affine child = block_map.then(transform);
  const std::optional<std::string> inserted_color = color;
  for (const Entity& inner : block.entities) {
    add(inner, child, depth + 1, inserted_color);
    if (stopped_) return;
  }
}

// The spline's points in its own coordinates, or null once the evaluation budget is spent, which
// is reported as too many points. Splines inside blocks are kept by entity address, so further
// copies cost no evaluation; a top-level one is drawn once and goes into a buffer that the next
// top-level spline overwrites.
const std::vector<Point>* Builder::evaluated(const Entity& entity, const SplinePlan& plan,
                                            bool lasting) {
  if (lasting) {
    if (const auto known = splines_.find(&entity); known != splines_.end()) return &known->second;
  }
  // Each point costs about (degree + 1) squared steps in de_boor: a cubic with 4000 segments
  // counts 4001 * 16 = 64016.
  const double work = double(plan.segments + 1) * double(plan.degree + 1) * double(plan.degree + 1);
  spline_work_ += work;
  if (spline_work_ > spline_work_budget) {
    stopped_ = Budget::points;
    return nullptr;
  }
  if (!lasting) {
    passing_spline_ = spline_points(plan);
    return &passing_spline_;
  }
  return &splines_.emplace(&entity, spline_points(plan)).first->second;
}

// What drawing the block at this depth would cost, remembered per block and depth: near the depth
// limit inner INSERTs are dropped, so the same block can cost less there. The counters start from
// zero to measure the block alone, and the caller's state is put back afterwards. Calls nest
// through add and insert, each with its own saved state.
Builder::Work Builder::block_work(const Block& block, unsigned depth) {
  const auto key = std::make_pair(&block, depth);
  if (const auto known = block_work_.find(key); known != block_work_.end()) return known->second;
  const Work outer{points_, visits_};
  const bool outer_counting = counting_;
  const std::optional<Budget> outer_stopped = stopped_;
  points_ = 0;
  visits_ = 0;
  stopped_.reset();
  counting_ = true;
  // Counting stops at the first budget passed: the count is then over either way.
  for (const Entity& inner : block.entities) {
    add(inner, Affine::identity(), depth, std::nullopt);
    if (stopped_) break;
  }
  const Work count{points_, visits_};
  points_ = outer.points;
  visits_ = outer.visits;
  counting_ = outer_counting;
  stopped_ = outer_stopped;
  block_work_.emplace(key, count);
  return count;
}

namespace {

struct GridKey {
  std::int64_t x = 0;
  std::int64_t y = 0;
  friend bool operator==(const GridKey&, const GridKey&) = default;
};

// Mixes both coordinates so that neighbouring cells spread out. Collisions are harmless to the
// result, as slot_of compares the keys themselves.
struct GridKeyHash {
  std::size_t operator()(const GridKey& key) const {
    const auto x = std::uint64_t(key.x);
    const auto y = std::uint64_t(key.y);
    std::uint64_t h = x * 0x9E3779B97F4A7C15ull ^ (y + 0x632BE59BD9B4E019ull + (x << 6) + (x >> 2));
    h ^= h >> 29;
    return std::size_t(h * 0xBF58476D1CE4E5B9ull);
  }
};

// The grid cell a coordinate rounds to: with q 0.1, 0.26 falls in cell 3 and 0.24 in cell 2, so
// two ends closer than q can still be in different cells. Values beyond the integer range are held
// at its ends because converting them would be undefined.
std::int64_t grid_index(double value, double q) {
  const double scaled = std::round(value / q);  // halves away from zero
  if (std::isnan(scaled)) return 0;
  if (scaled >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (scaled <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return std::int64_t(scaled);
}

}  // namespace

// Chains open pieces of one colour whose ends fall in the same grid cell, turning pieces round
// where needed. Chains come out by colour in byte order, then by their earliest drawn piece. Where
// several pieces meet, the earliest drawn one left is taken.
std::vector<design::Polyline> Builder::joined() const {
  const double q = std::max(tolerance_, 0.000001);
  auto key_of = [q](Point p) { return GridKey{grid_index(p.x, q), grid_index(p.y, q)}; };
  auto front = [this](const Piece& piece) { return open_points_[piece.first]; };
  auto back = [this](const Piece& piece) { return open_points_[piece.first + piece.count - 1]; };

  // Each colour's pieces in the order drawn; the colours in byte order.
  std::vector<std::size_t> starts(colors_.size() + 1, 0);
  for (const Piece& piece : open_) ++starts[piece.color + 1];
  // Running sums turn the counts into offsets: pieces coloured 0, 1, 0 give starts 0, 2, 3 and the
  // piece order 0, 2, 1.
  for (std::size_t c = 0; c < colors_.size(); ++c) starts[c + 1] += starts[c];
  std::vector<std::size_t> by_color(open_.size());
  {
    std::vector<std::size_t> filled(starts.begin(), starts.end() - 1);
    for (std::size_t i = 0; i < open_.size(); ++i) by_color[filled[open_[i].color]++] = i;
  }
  std::vector<std::uint32_t> order(colors_.size());
  for (std::uint32_t c = 0; c < order.size(); ++c) order[c] = c;
  std::sort(order.begin(), order.end(),
            [this](std::uint32_t a, std::uint32_t b) { return colors_[a] < colors_[b]; });

  // The end cells of one colour's pieces, open-addressed: each cell lists its
  // ends in the order listed through a link per end (end 2p is piece p's
  // front, 2p + 1 its back), and each end knows its cell, so that a chain
  // walks from cell to cell without looking its ends up again. Pieces are
  // only ever taken, so each cell keeps a cursor past its taken ones: many
  // copies of one line on one spot don't make joining quadratic.
  constexpr std::uint32_t none = std::numeric_limits<std::uint32_t>::max();
  struct Cell {
    GridKey key;
    std::uint32_t cursor = none;  // the first end not known to be taken
    std::uint32_t last = none;
  };
  std::vector<Cell> cells;
  std::vector<std::uint32_t> slots;
  std::vector<std::uint32_t> next_end;
  std::vector<std::uint32_t> end_cell;
  const GridKeyHash hash;
  unsigned shift = 0;
  // The hash's top bits pick the slot: its low bits follow the cells' low bits.
  auto slot_of = [&slots, &cells, &hash, &shift](const GridKey& key) -> std::uint32_t& {
    const std::size_t mask = slots.size() - 1;
    const std::size_t first = std::size_t((std::uint64_t(hash(key)) * 0x9E3779B97F4A7C15ull) >> shift);
    for (std::size_t at = first;; at = (at + 1) & mask) {
      if (slots[at] == none || cells[slots[at]].key == key) return slots[at];
    }
  };

  std::vector<design::Polyline> chains;
  std::vector<bool> taken;
  for (const std::uint32_t color : order) {
    const std::size_t* members = by_color.data() + starts[color];
    const std::size_t count = starts[color + 1] - starts[color];
    // The capacity is a power of two and shift is 64 less its exponent, so both change together.
    // There are at most two cells per piece, so at least half the slots stay empty and probing
    // ends.
    std::size_t capacity = 16;
    shift = 60;
    while (capacity < 4 * count) capacity *= 2, --shift;
    slots.assign(capacity, none);
    cells.clear();
    next_end.assign(2 * count, none);
    end_cell.assign(2 * count, none);
    for (std::size_t piece = 0; piece < count; ++piece) {
      const Piece& listed = open_[members[piece]];
      for (std::uint32_t end : {std::uint32_t(2 * piece), std::uint32_t(2 * piece + 1)}) {
        const GridKey key = key_of(end % 2 == 0 ? front(listed) : back(listed));
        std::uint32_t& slot = slot_of(key);
        if (slot == none) {
          slot = std::uint32_t(cells.size());
          cells.push_back({key, end, end});
        } else {
          next_end[cells[slot].last] = end;
          cells[slot].last = end;
        }
        end_cell[end] = slot;
      }
    }
    taken.assign(count, false);
    for (std::size_t first = 0; first < count; ++first) {
      if (taken[first]) continue;
      taken[first] = true;
      const Piece& start = open_[members[first]];
      std::vector<Point> chain(open_points_.begin() + std::ptrdiff_t(start.first),
                               open_points_.begin() + std::ptrdiff_t(start.first + start.count));
      // The chain grows at its back from the first piece's back, then,
      // reversed, from its front.
      std::uint32_t at = end_cell[2 * first + 1];
      // Pieces 0-1, 2-1 and 3-0: the chain 0, 1 gains 2 from the turned second piece and is
      // reversed to 2, 1, 0. It then gains 3, and the second reversal gives 3, 0, 1, 2, in the
      // first piece's direction.
      for (int side = 0; side < 2; ++side) {
        for (;;) {
          // A reference, so ends skipped as taken stay skipped for later chains passing through
          // this cell.
          std::uint32_t& cursor = cells[at].cursor;
          while (cursor != none && taken[cursor / 2]) cursor = next_end[cursor];
          if (cursor == none) break;
          const std::size_t pick = cursor / 2;
          taken[pick] = true;
          const Piece& piece = open_[members[pick]];
          const auto begin = open_points_.begin() + std::ptrdiff_t(piece.first);
          const auto end = begin + std::ptrdiff_t(piece.count);
          if (end_cell[2 * pick] == at) {
            // The joining point is left out, since the chain already has its own end in that cell.
            chain.insert(chain.end(), begin + 1, end);
            at = end_cell[2 * pick + 1];
          } else {
            chain.insert(chain.end(), std::make_reverse_iterator(end) + 1,
                         std::make_reverse_iterator(begin));
            at = end_cell[2 * pick];
          }
        }
        std::reverse(chain.begin(), chain.end());
        at = end_cell[2 * first];
      }
      design::Polyline polyline;
      // A ring's last point repeats its first up to the grid, so it is dropped and the closed flag
      // draws that edge. Two points in one cell stay an open line.
      if (chain.size() >= 3 && key_of(chain.front()) == key_of(chain.back())) {
        chain.pop_back();
        polyline.closed = true;
      }
      polyline.points = std::move(chain);
      if (!colors_[color].empty()) polyline.color = colors_[color];
      chains.push_back(std::move(polyline));
    }
  }
  return chains;
}

}  // namespace dxf
