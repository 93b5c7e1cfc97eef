#include "core/burn/hatch.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace hatch {

namespace {

using geom::Point;
using toolpath::Move;

// Crossing pairs closer than this give no segment, mm.
constexpr double shortest_segment = 1e-9;
// Points closer than this are one point to the scan writer, mm.
constexpr double same_point = 1e-6;

// `from` moved `length` mm along `step` (a unit vector), the length cut so
// that the point stays inside `clamp`. It slides along its row and never
// across it, so lead-ins and lead-outs lie on their row: a point clamped
// axis by axis left the rows past the bed's edge a diagonal move onto it. An
// axis the row does not run along sets no limit, and a row whose line misses
// the clamp wholly keeps its full length: it lies outside the bed, where it
// was placed.
Point along_row(Point from, Point step, double length, const geom::Rect& clamp) {
  const Point full{from.x + step.x * length, from.y + step.y * length};
  const auto inside = [&](double value, double low, double high) { return value >= low && value <= high; };
  if (inside(full.x, clamp.x, clamp.x + clamp.width) && inside(full.y, clamp.y, clamp.y + clamp.height)) return full;

  // The lengths that keep each axis inside, and the edge each end meets.
  struct Reach {
    double shortest = -std::numeric_limits<double>::infinity();
    double longest = std::numeric_limits<double>::infinity();
    double shortest_edge = 0, longest_edge = 0;
  };
  const auto reach = [](double at, double direction, double low, double high) {
    Reach r;
    if (direction == 0) return r;
    r.shortest = ((direction > 0 ? low : high) - at) / direction;
    r.longest = ((direction > 0 ? high : low) - at) / direction;
    r.shortest_edge = direction > 0 ? low : high;
    r.longest_edge = direction > 0 ? high : low;
    return r;
  };
  const Reach x = reach(from.x, step.x, clamp.x, clamp.x + clamp.width);
  const Reach y = reach(from.y, step.y, clamp.y, clamp.y + clamp.height);
  const double shortest = std::max(x.shortest, y.shortest);
  const double longest = std::min(x.longest, y.longest);
  if (!(shortest <= longest)) return full;
  const double t = std::clamp(length, shortest, longest);
  // The axis that set the limit lands on the edge exactly.
  const auto coordinate = [t](double at, double direction, const Reach& r) {
    if (direction != 0 && t == r.shortest) return r.shortest_edge;
    if (direction != 0 && t == r.longest) return r.longest_edge;
    return at + direction * t;
  };
  return {coordinate(from.x, step.x, x), coordinate(from.y, step.y, y)};
}

// An edge in scan coordinates: u along the scan lines, v across them.
struct Edge {
  double ua, va, ub, vb;
  double low() const { return std::min(va, vb); }
  double high() const { return std::max(va, vb); }
};

struct Frame {
  double cos;
  double sin;
};

Frame frame_of(double angle_degrees) {
  const double a = angle_degrees * std::numbers::pi / 180;
  return {std::cos(a), std::sin(a)};
}

// Edges of every polygon of three points or more, those along the scan
// direction dropped.
std::vector<Edge> scan_edges(const Polygons& polygons, Frame frame) {
  std::vector<Edge> edges;
  for (const std::vector<Point>& polygon : polygons) {
    if (polygon.size() < 3) continue;
    const auto u = [&](Point p) { return p.x * frame.cos + p.y * frame.sin; };
    const auto v = [&](Point p) { return -p.x * frame.sin + p.y * frame.cos; };
    for (std::size_t i = 0; i < polygon.size(); ++i) {
      const Point a = polygon[i];
      const Point b = polygon[(i + 1) % polygon.size()];
      const Edge edge{u(a), v(a), u(b), v(b)};
      if (edge.va != edge.vb) edges.push_back(edge);
    }
  }
  return edges;
}

// The grid lines from the lowest to the highest edge end: the first line's
// index and how many lines there are to walk.
struct LineSpan {
  double first = 0;  // index i of the line at (i + 0.5) × interval
  std::uint64_t count = 0;
  double v_min = 0;
  double v_max = 0;
};

LineSpan line_span(const std::vector<Edge>& edges, double interval) {
  if (edges.empty() || !(interval > 0)) return {};
  double v_min = std::numeric_limits<double>::infinity();
  double v_max = -v_min;
  for (const Edge& edge : edges) {
    v_min = std::min(v_min, edge.low());
    v_max = std::max(v_max, edge.high());
  }
  const double first = std::floor(v_min / interval - 0.5);
  const double last = std::floor(v_max / interval - 0.5) + 1;
  const double count = last - first + 1;
  if (!(count >= 0)) return {};
  constexpr double most = static_cast<double>(std::numeric_limits<std::uint64_t>::max());
  return {first, count >= most ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(count),
          v_min, v_max};
}

}  // namespace

std::uint64_t line_count(const Polygons& polygons, double interval, double angle_degrees) {
  return line_span(scan_edges(polygons, frame_of(angle_degrees)), interval).count;
}

std::vector<Row> lines(const Polygons& polygons, double interval, double angle_degrees) {
  const Frame frame = frame_of(angle_degrees);
  std::vector<Edge> edges = scan_edges(polygons, frame);
  const LineSpan span = line_span(edges, interval);
  if (span.count == 0 || span.count > max_lines) return {};

  // Edges sorted once by their lower end join the active set as the lines
  // reach them and leave it past their upper end, so each line only looks at
  // the edges it can cross.
  std::sort(edges.begin(), edges.end(), [](const Edge& a, const Edge& b) { return a.low() < b.low(); });
  std::vector<const Edge*> active;
  std::size_t next = 0;
  std::vector<double> crossings;
  std::vector<Row> rows;
  for (std::uint64_t k = 0; k < span.count; ++k) {
    const double t = (span.first + static_cast<double>(k) + 0.5) * interval;
    if (t > span.v_max) break;
    if (t < span.v_min) continue;
    while (next < edges.size() && edges[next].low() <= t) active.push_back(&edges[next++]);
    // Each edge holds its lower end and not its upper one.
    std::erase_if(active, [t](const Edge* edge) { return edge->high() <= t; });
    if (active.size() < 2) continue;
    crossings.clear();
    for (const Edge* e : active) crossings.push_back((e->ub - e->ua) * (t - e->va) / (e->vb - e->va) + e->ua);
    std::sort(crossings.begin(), crossings.end());
    Row row;
    for (std::size_t i = 0; i + 1 < crossings.size(); i += 2) {
      const double from = crossings[i];
      const double to = crossings[i + 1];
      if (!(to - from > shortest_segment)) continue;
      row.push_back({{from * frame.cos - t * frame.sin, from * frame.sin + t * frame.cos},
                     {to * frame.cos - t * frame.sin, to * frame.sin + t * frame.cos}});
    }
    if (!row.empty()) rows.push_back(std::move(row));
  }
  return rows;
}

ScanWriter::ScanWriter(const ScanSetup& setup) : setup_(setup) {
  // A feed below 1 would turn the writer's moves into rapid ones.
  if (!(setup_.speed >= 1)) setup_.speed = 1;
  if (!std::isfinite(setup_.overscan)) setup_.overscan = 0;
  if (!std::isfinite(setup_.scan_offset)) setup_.scan_offset = 0;
}

void ScanWriter::feed_to(Point point) {
  const Point last = moves_.empty() ? Point{0, 0} : Point{moves_.back().x, moves_.back().y};
  const double dx = point.x - last.x;
  const double dy = point.y - last.y;
  // Either leg alone past the limit settles it without the square root.
  if (std::abs(dx) > same_point || std::abs(dy) > same_point || std::hypot(dx, dy) > same_point) {
    moves_.push_back({point.x, point.y, 0, setup_.speed, 0});
  }
}

void ScanWriter::scan_line(std::span<const ScanSegment> row, Point direction) {
  if (row.empty()) return;
  const Point d = forward_ ? direction : Point{-direction.x, -direction.y};
  const Point shift{-d.x * setup_.scan_offset / 2, -d.y * setup_.scan_offset / 2};
  const auto shifted = [&](Point p) { return Point{p.x + shift.x, p.y + shift.y}; };
  // Segment i of the row as written along d.
  const auto segment = [&](std::size_t i) {
    if (forward_) return ScanSegment{shifted(row[i].start), shifted(row[i].end), row[i].power};
    const ScanSegment& s = row[row.size() - 1 - i];
    return ScanSegment{shifted(s.end), shifted(s.start), s.power};
  };

  const Point first = segment(0).start;
  const Point last = segment(row.size() - 1).end;
  const double overscan = setup_.overscan;
  const Point lead_in = along_row(first, {-d.x, -d.y}, overscan, setup_.clamp);
  const Point lead_out = along_row(last, d, overscan, setup_.clamp);

  // Bidirectional rows step over to the next row at scan speed, laser at 0;
  // one-way rows return by a rapid move.
  const bool feed_over = started_ && setup_.bidirectional;
  moves_.push_back({lead_in.x, lead_in.y, 0, feed_over ? setup_.speed : 0, 0});
  started_ = true;
  for (std::size_t i = 0; i < row.size(); ++i) {
    const ScanSegment s = segment(i);
    feed_to(s.start);
    moves_.push_back({s.end.x, s.end.y, s.power, setup_.speed, 0});
  }
  feed_to(lead_out);
  if (setup_.bidirectional) forward_ = !forward_;
}

}  // namespace hatch
