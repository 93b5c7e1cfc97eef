/*
 * Stores outlines as lists of segments and turns them into straight-piece polylines. The shape
 * builders and add_path work through the drawing operations, which share the pen position and the
 * start of the current subpath, so segment order matters. Flattening reads the segments in the
 * same order, gathers points for one subpath at a time and hands them over when a move, a close or
 * the end of input is met. Simplifying is separate: it works on a plain point list and picks which
 * of the points to keep.
 */
#include "core/design/path.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

namespace path {

namespace {

// The cubic handle factor for a quarter ellipse, as drawing formats use it.
constexpr double kappa = 0.5522847498;

// Bounds the points a single curve can add, however small the tolerance or large the curve.
constexpr int max_curve_pieces = 500;

double length(double x, double y) { return std::sqrt(x * x + y * y); }

// ceil(sqrt(spread · d / tolerance)) within 1..500; 1 when the root is not finite.
int curve_pieces(double spread, double d, double tolerance) {
  const double root = std::sqrt(spread * d / tolerance);
  // A tolerance of 0 divides by zero and a negative one puts a negative number under the root;
  // both end here as one straight piece. As a normal case, a cubic with d = 10 and tolerance 0.05
  // gives sqrt(150) = 12.2, so 13 pieces.
  if (!std::isfinite(root)) return 1;
  return static_cast<int>(std::clamp(std::ceil(root), 1.0, double{max_curve_pieces}));
}

// At t = 1 the other weights are 0, so a finite end point comes out exactly. The close handler
// depends on that when it compares the first and last points.
Point quad_point(Point p0, Point c, Point p, double t) {
  const double u = 1 - t;
  return {u * u * p0.x + 2 * u * t * c.x + t * t * p.x,
          u * u * p0.y + 2 * u * t * c.y + t * t * p.y};
}

Point cubic_point(Point p0, Point c1, Point c2, Point p, double t) {
  const double u = 1 - t;
  const double w0 = u * u * u, w1 = 3 * u * u * t, w2 = 3 * u * t * t, w3 = t * t * t;
  return {w0 * p0.x + w1 * c1.x + w2 * c2.x + w3 * p.x,
          w0 * p0.y + w1 * c1.y + w2 * c2.y + w3 * p.y};
}

// Distance from p to the segment a–b; to a itself when the segment has no length.
double segment_distance(Point p, Point a, Point b) {
  const double dx = b.x - a.x, dy = b.y - a.y;
  const double squared = dx * dx + dy * dy;
  if (squared == 0) return length(p.x - a.x, p.y - a.y);
  // Held to 0–1 so that a point lying beyond an end is measured to that end, not to the endless
  // line through a and b.
  const double t = std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / squared, 0.0, 1.0);
  return length(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

}  // namespace

// Only three sides are drawn as lines; the close supplies the left one.
Path Path::rect(const geom::Rect& r) {
  const double right = r.x + r.width, top = r.y + r.height;
  Path p;
  p.move_to({r.x, r.y});
  p.line_to({right, r.y});
  p.line_to({right, top});
  p.line_to({r.x, top});
  p.close();
  return p;
}

// Starts halfway up the right side, and the close draws the rest of that side. Each handle lies
// kappa times the radius from its arc's end: for rx = 10 that is 5.52 along the side, 4.48 short
// of the corner. With both radii 0 the cubics shrink to the corner points.
Path Path::rounded_rect(const geom::Rect& r, double rx, double ry) {
  const double x = r.x, y = r.y, right = r.x + r.width, top = r.y + r.height;
  const double kx = kappa * rx, ky = kappa * ry;
  Path p;
  p.move_to({right, y + r.height / 2});
  p.line_to({right, top - ry});
  p.cubic_to({right, top - ry + ky}, {right - rx + kx, top}, {right - rx, top});
  p.line_to({x + rx, top});
  p.cubic_to({x + rx - kx, top}, {x, top - ry + ky}, {x, top - ry});
  p.line_to({x, y + ry});
  p.cubic_to({x, y + ry - ky}, {x + rx - kx, y}, {x + rx, y});
  p.line_to({right - rx, y});
  p.cubic_to({right - rx + kx, y}, {right, y + ry - ky}, {right, y + ry});
  p.close();
  return p;
}

// The last quarter ends on the very point the path started from, which flattening then drops as a
// repeat.
Path Path::ellipse(const geom::Rect& r) {
  const double x = r.x, y = r.y, right = r.x + r.width, top = r.y + r.height;
  const double cx = x + r.width / 2, cy = y + r.height / 2;
  const double kx = kappa * (r.width / 2), ky = kappa * (r.height / 2);
  Path p;
  p.move_to({right, cy});
  p.cubic_to({right, cy + ky}, {cx + kx, top}, {cx, top});
  p.cubic_to({cx - kx, top}, {x, cy + ky}, {x, cy});
  p.cubic_to({x, cy - ky}, {cx - kx, y}, {cx, y});
  p.cubic_to({cx + kx, y}, {right, cy - ky}, {right, cy});
  p.close();
  return p;
}

void Path::move_to(Point p) {
  if (!segments_.empty() && std::holds_alternative<MoveTo>(segments_.back())) {
    segments_.back() = MoveTo{p};
  } else {
    segments_.emplace_back(MoveTo{p});
  }
  current_ = p;
  start_ = p;
}

void Path::line_to(Point p) {
  if (!current_) return;
  segments_.emplace_back(LineTo{p});
  current_ = p;
}

void Path::quad_to(Point control, Point p) {
  if (!current_) return;
  segments_.emplace_back(QuadTo{control, p});
  current_ = p;
}

void Path::cubic_to(Point control1, Point control2, Point p) {
  if (!current_) return;
  segments_.emplace_back(CubicTo{control1, control2, p});
  current_ = p;
}

void Path::close() {
  // A close directly after a MoveTo is still recorded; flattening drops that subpath because it
  // has a single point.
  if (segments_.empty() || std::holds_alternative<ClosePath>(segments_.back())) return;
  segments_.emplace_back(ClosePath{});
  // The pen returns to the subpath's start, so a line added after a close continues from there.
  current_ = start_;
}

// Mapping the control points is enough for curves, because an affine map of a Bézier curve is the
// curve of its mapped points. A non-empty `other` begins with a MoveTo, so its outline never joins
// on to the pen position here.
void Path::add_path(const Path& other, const geom::Affine& map) {
  struct Replay {
    Path& self;
    const geom::Affine& map;
    void operator()(const MoveTo& s) const { self.move_to(map.apply(s.to)); }
    void operator()(const LineTo& s) const { self.line_to(map.apply(s.to)); }
    void operator()(const QuadTo& s) const {
      self.quad_to(map.apply(s.control), map.apply(s.to));
    }
    void operator()(const CubicTo& s) const {
      self.cubic_to(map.apply(s.control1), map.apply(s.control2), map.apply(s.to));
    }
    void operator()(const ClosePath&) const { self.close(); }
  };
  if (&other == this) {
    // Replay a copy, so the segments being read do not grow while read.
    const Path copy = other;
    // The copy has another address, so this goes one level deep.
    add_path(copy, map);
    return;
  }
  for (const PathSegment& segment : other.segments_) std::visit(Replay{*this, map}, segment);
}

void Flattener::add(const PathSegment& segment) {
  std::visit([this](const auto& s) { on(s); }, segment);
}

void Flattener::on(const MoveTo& s) {
  // What came before without a close is handed over as an open polyline.
  end_subpath(false);
  pending_.assign(1, s.to);
  pen_ = start_ = s.to;
}

void Flattener::on(const LineTo& s) {
  begin_piece();
  pending_.push_back(s.to);
  pen_ = s.to;
}

void Flattener::on(const QuadTo& s) {
  const Point p0 = begin_piece();
  // The second difference says how far the curve bends away from a straight line. Cut into n equal
  // steps, a quadratic strays at most 0.25 · d / n² from its chords, which curve_pieces solves for
  // n.
  const double d = length(p0.x - 2 * s.control.x + s.to.x, p0.y - 2 * s.control.y + s.to.y);
  const int n = curve_pieces(0.25, d, tolerance_);
  for (int i = 1; i <= n; ++i) pending_.push_back(quad_point(p0, s.control, s.to, double(i) / n));
  pen_ = s.to;
}

void Flattener::on(const CubicTo& s) {
  const Point p0 = begin_piece();
  // A cubic's bend changes along its length, so the larger of its two second differences is taken;
  // the matching bound is 0.75 · d / n².
  const double d = std::max(
      length(p0.x - 2 * s.control1.x + s.control2.x, p0.y - 2 * s.control1.y + s.control2.y),
      length(s.control1.x - 2 * s.control2.x + s.to.x, s.control1.y - 2 * s.control2.y + s.to.y));
  const int n = curve_pieces(0.75, d, tolerance_);
  for (int i = 1; i <= n; ++i) {
    pending_.push_back(cubic_point(p0, s.control1, s.control2, s.to, double(i) / n));
  }
  pen_ = s.to;
}

void Flattener::on(const ClosePath&) {
  // A subpath drawn back to its start would otherwise repeat that point.
  if (pending_.size() >= 3 && pending_.front() == pending_.back()) pending_.pop_back();
  end_subpath(true);
  pending_.clear();
  // The points stay empty here; begin_piece puts the start back in only if more drawing follows
  // the close.
  pen_ = start_;
}

std::vector<design::Polyline> Flattener::finish() {
  end_subpath(false);
  // Moves the collected polylines out, so this is the last call on a flattener.
  return std::move(out_);
}

Point Flattener::begin_piece() {
  if (pending_.empty()) pending_.push_back(pen_);
  return pen_;
}

void Flattener::end_subpath(bool closed) {
  if (pending_.size() >= 2) out_.push_back({std::move(pending_), closed, std::nullopt});
  // Also brings the vector back to a known empty state after it was moved from.
  pending_.clear();
}

std::vector<design::Polyline> flatten(const Path& path, double tolerance) {
  Flattener flattener(tolerance);
  for (const PathSegment& segment : path.segments()) flattener.add(segment);
  return flattener.finish();
}

std::vector<Point> simplify(const std::vector<Point>& points, double tolerance) {
  if (points.size() <= 2) return points;
  // Written as a negation so that NaN is caught as well.
  if (!(tolerance > 0)) tolerance = 0;

  std::vector<bool> kept(points.size(), false);
  kept.front() = kept.back() = true;
  std::vector<std::pair<std::size_t, std::size_t>> ranges{{0, points.size() - 1}};
  while (!ranges.empty()) {
    const auto [s, e] = ranges.back();
    ranges.pop_back();
    if (e <= s + 1) continue;
    std::size_t farthest = s + 1;
    // Below any distance, so a point exactly on the chord can still be the farthest; it is then
    // dropped, since 0 is not above a tolerance of 0.
    double largest = -1;
    for (std::size_t j = s + 1; j < e; ++j) {
      const double d = segment_distance(points[j], points[s], points[e]);
      if (d > largest) {  // strict: the lowest index wins a tie
        largest = d;
        farthest = j;
      }
    }
    // For (0,0), (1,0.1), (2,0), (2,5) at tolerance 0.5 the third point is 1.86 off the chord and
    // is kept; the second is then only 0.1 off its new chord and goes.
    if (largest > tolerance) {
      kept[farthest] = true;
      ranges.emplace_back(s, farthest);
      ranges.emplace_back(farthest, e);
    }
  }

  std::vector<Point> out;
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (kept[i]) out.push_back(points[i]);
  }
  return out;
}

}  // namespace path
