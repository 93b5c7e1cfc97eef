#include "core/burn/preview.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <utility>

namespace preview {

using geom::Point;

namespace {

// ---- Edges ----------------------------------------------------------------

// One straight piece of an outline, top end first.
struct Edge {
  float x_top;
  float y_top;
  float y_bottom;
  float dx_dy;
  float direction;  // +1 running down, -1 running up

  float x_at(float y) const { return x_top + (y - y_top) * dx_dy; }
};

// Collects an outline as straight edges: every cubic as 8 lines, every
// contour closed back to its start, edges without height left out.
class EdgeList {
 public:
  void move_to(Point p) {
    close();
    start_ = current_ = p;
  }

  void line_to(Point p) {
    add(current_, p);
    current_ = p;
  }

  void cubic_to(Point c1, Point c2, Point p) {
    const Point p0 = current_;
    for (int i = 1; i <= 8; ++i) {
      const double t = i / 8.0, u = 1 - t;
      const double w0 = u * u * u, w1 = 3 * u * u * t, w2 = 3 * u * t * t, w3 = t * t * t;
      line_to({w0 * p0.x + w1 * c1.x + w2 * c2.x + w3 * p.x,
               w0 * p0.y + w1 * c1.y + w2 * c2.y + w3 * p.y});
    }
  }

  void close() {
    if (current_ != start_) line_to(start_);
  }

  std::vector<Edge>& edges() { return edges_; }

 private:
  void add(Point from, Point to) {
    const float x0 = float(from.x), y0 = float(from.y), x1 = float(to.x), y1 = float(to.y);
    if (y0 == y1) return;
    if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1)) {
      return;
    }
    const float dx_dy = (x1 - x0) / (y1 - y0);
    if (y0 < y1) {
      edges_.push_back({x0, y0, y1, dx_dy, 1.0f});
    } else {
      edges_.push_back({x1, y1, y0, dx_dy, -1.0f});
    }
  }

  Point start_;
  Point current_;
  std::vector<Edge> edges_;
};

// ---- Stroker ----------------------------------------------------------------

// Points farther out than this are dropped, so every outline coordinate
// stays well inside the range of the rasteriser's floats.
constexpr double coordinate_limit = 1e9;

bool usable(Point p) {
  return std::abs(p.x) <= coordinate_limit && std::abs(p.y) <= coordinate_limit;
}

double squared_distance(Point a, Point b) {
  const double dx = b.x - a.x, dy = b.y - a.y;
  return dx * dx + dy * dy;
}

Point plus(Point a, Point b, double k) { return {a.x + k * b.x, a.y + k * b.y}; }
Point turned_left(Point v) { return {-v.y, v.x}; }  // a quarter turn, x towards y

// A round join's arc is drawn straight when it bulges less than this (pixels).
constexpr double flat_arc = 0.02;

// The arc around `centre` from centre + radius·from, turning by `sweep`
// radians, to `to`; cubic quarters at most.
void arc(EdgeList& out, Point centre, double radius, Point from, double sweep, Point to) {
  const int pieces = std::clamp(int(std::ceil(std::abs(sweep) / (std::numbers::pi / 2))), 1, 4);
  const double step = sweep / pieces;
  const double handle = 4.0 / 3.0 * std::tan(step / 4) * radius;
  Point v0 = from;
  for (int i = 1; i <= pieces; ++i) {
    const double angle = step * i;
    const Point v1{from.x * std::cos(angle) - from.y * std::sin(angle),
                   from.x * std::sin(angle) + from.y * std::cos(angle)};
    const Point end = i == pieces ? to : plus(centre, v1, radius);
    out.cubic_to(plus(plus(centre, v0, radius), turned_left(v0), handle),
                 plus(end, turned_left(v1), -handle), end);
    v0 = v1;
  }
}

// One side of a polyline's stroke, walked from its first point to its last
// at `half` to the left (the quarter turn from the direction of travel).
// Walking the other side is walking the reversed polyline, so a turn that is
// inner here is outer there; `forward` breaks the tie of a full reversal
// the same way on both walks.
//
// The outline is the sum of the pieces' rectangles and the outer corners'
// round wedges, all of one orientation, so overlaps add up and never cancel:
// an inner corner passes through the vertex itself. When the corner's small
// triangle (the two offset points and the vertex) lies inside both pieces'
// rectangles, the vertex is left out: the triangle, of the other
// orientation, only takes back part of the doubled coverage there.
void offset_side(EdgeList& out, const std::vector<Point>& points,
                 const std::vector<Point>& directions, double half, bool forward) {
  const std::size_t segments = directions.size();
  Point normal = turned_left(directions[0]);
  out.line_to(plus(points[0], normal, half));
  for (std::size_t i = 1; i < segments; ++i) {
    const Point u0 = directions[i - 1], u1 = directions[i];
    const Point next_normal = turned_left(u1);
    const Point vertex = points[i];
    const Point a = plus(vertex, normal, half), b = plus(vertex, next_normal, half);
    normal = next_normal;
    out.line_to(a);
    const double cross = u0.x * u1.y - u0.y * u1.x;
    const double dot = u0.x * u1.x + u0.y * u1.y;
    if (cross == 0 && dot > 0) continue;  // straight on
    const bool outer = cross != 0 ? cross < 0 : forward;
    if (outer) {
      // cos of half the turn, from the cos of the turn
      const double half_turn_cos = std::sqrt(std::clamp((1 + dot) / 2, 0.0, 1.0));
      if (half * (1 - half_turn_cos) <= flat_arc) {
        out.line_to(b);
      } else {
        const double sweep = cross != 0 ? std::atan2(cross, dot) : -std::numbers::pi;
        arc(out, vertex, half, turned_left(u0), sweep, b);
      }
      continue;
    }
    // The triangle reaches half · sin(turn) along each piece.
    const double reach = half * cross;
    const bool inside_both = dot >= 0 && squared_distance(points[i - 1], vertex) >= reach * reach &&
                             squared_distance(vertex, points[i + 1]) >= reach * reach;
    if (!inside_both) out.line_to(vertex);
    out.line_to(b);
  }
  out.line_to(plus(points[segments], normal, half));
}

// A run of at least two points, each piece of some length.
void stroke_run(EdgeList& out, std::vector<Point>& run, double half) {
  std::vector<Point> directions;
  directions.reserve(run.size() - 1);
  for (std::size_t i = 0; i + 1 < run.size(); ++i) {
    const double dx = run[i + 1].x - run[i].x, dy = run[i + 1].y - run[i].y;
    const double length = std::sqrt(dx * dx + dy * dy);
    directions.push_back({dx / length, dy / length});
  }
  out.move_to(plus(run[0], turned_left(directions[0]), half));
  offset_side(out, run, directions, half, true);
  std::reverse(run.begin(), run.end());
  std::reverse(directions.begin(), directions.end());
  for (Point& u : directions) u = {-u.x, -u.y};
  offset_side(out, run, directions, half, false);
  out.close();
}

// Butt caps and round joins. Pieces without length are skipped (a polyline
// of one place draws nothing) and an unusable point splits its polyline.
void stroke_outline(EdgeList& out, const LinePath& path, double half) {
  const std::vector<Point>& points = path.points();
  const std::vector<std::size_t>& starts = path.starts();
  std::vector<Point> run;
  const auto finish_run = [&] {
    if (run.size() >= 2) stroke_run(out, run, half);
    run.clear();
  };
  for (std::size_t s = 0; s < starts.size(); ++s) {
    const std::size_t end = s + 1 < starts.size() ? starts[s + 1] : points.size();
    for (std::size_t i = starts[s]; i < end; ++i) {
      const Point p = points[i];
      if (!usable(p)) {
        finish_run();
      } else if (run.empty() || squared_distance(run.back(), p) > 0) {  // has a direction
        run.push_back(p);
      }
    }
    finish_run();
  }
}

// ---- Rasteriser -------------------------------------------------------------

constexpr int band_rows = 32;

// Orders floats by the IEEE total order, as unsigned integers.
std::uint32_t total_order_key(float value) {
  const auto bits = std::bit_cast<std::uint32_t>(value);
  return bits & 0x80000000u ? ~bits : bits | 0x80000000u;
}

// The edges that can touch rows first..end - 1, in a stable sort by their
// top in the IEEE total order. A busy level has millions of edges: each is
// packed as its key over its index and sorted by three 11-bit radix passes.
std::vector<std::uint64_t> sort_by_top(const std::vector<Edge>& edges, int first, int end) {
  if (edges.size() > std::numeric_limits<std::uint32_t>::max()) {
    throw std::length_error("too many edges in one stroke");
  }
  std::vector<std::uint64_t> order;
  for (std::size_t i = 0; i < edges.size(); ++i) {
    const Edge& e = edges[i];
    if (e.y_top < float(end) && e.y_bottom > float(first)) {
      order.push_back(std::uint64_t(total_order_key(e.y_top)) << 32 | i);
    }
  }
  std::vector<std::uint64_t> sorted(order.size());
  std::array<std::size_t, 1 << 11> count;
  for (int shift : {32, 43, 54}) {
    count.fill(0);
    for (std::uint64_t k : order) ++count[(k >> shift) & 0x7ff];
    // Every key has the same digit: this pass would change nothing.
    if (std::find(count.begin(), count.end(), order.size()) != count.end()) continue;
    std::size_t at = 0;
    for (std::size_t& c : count) at += std::exchange(c, at);
    for (std::uint64_t k : order) sorted[count[(k >> shift) & 0x7ff]++] = k;
    order.swap(sorted);
  }
  return order;
}

// x limited to [0, width], NaN giving 0.
float within_width(float x, float width) { return x > 0 ? (x < width ? x : width) : 0; }

// A row number from a float, limited to [low, high] (NaN gives low).
int row_within(float value, int low, int high) {
  if (!(value > float(low))) return low;
  if (!(value < float(high))) return high;
  return int(value);
}

// Coverage · alpha below this changes no byte: it moves a value by less than
// a quarter, which rounding to nearest takes back.
constexpr float invisible = 1.0f / 1024;

void blend_pixel(std::uint8_t* pixel, float t, const std::array<float, 4>& channel) {
  const float keep = 1 - t, give = t * 255.0f;
  for (int c = 0; c < 4; ++c) {
    const float value = keep * float(pixel[c]) + give * channel[c] + 0.49999997f;
    pixel[c] = std::uint8_t(std::min(std::max(value, 0.0f), 255.0f));
  }
}

// The signed-area accumulation of one band: every cell gets the share of the
// edge's height that lies left of the cell's right side, so that a running
// sum along the row gives the covered fraction of each pixel. Blocks of
// cells that no edge touched hold 0 and leave the running sum as it is; the
// blend skips them where that sum is invisible.
class Band {
 public:
  Band(std::vector<float>& cells, std::uint32_t width)
      : cells_(cells),
        width_(width),
        blocks_((int(width) + 2 + block - 1) / block),
        touched_(std::size_t(band_rows) * blocks_, 0) {}

  void start(int first_row, int end_row) {
    first_row_ = first_row;
    end_row_ = end_row;
    low_.fill(blocks_);
    high_.fill(-1);
  }

  void accumulate(const Edge& e) {
    const int from = row_within(std::floor(e.y_top), first_row_, end_row_);
    const int to = row_within(std::ceil(e.y_bottom), first_row_, end_row_);
    const float width = float(width_);
    for (int row = from; row < to; ++row) {
      const float enter = std::max(e.y_top, float(row));
      const float leave = std::min(e.y_bottom, float(row + 1));
      const float dy = leave - enter;
      if (!(dy > 0)) continue;
      const float xa = within_width(e.x_at(enter), width);
      const float xb = within_width(e.x_at(leave), width);
      add_piece(row - first_row_, xa, xb, e.direction * dy);
    }
  }

  // Adds each row's running coverage into `pixels` and clears the band.
  void blend(Picture& pixels, const Colour& colour) {
    const float alpha = colour.alpha;
    const std::array<float, 4> channel{colour.red, colour.green, colour.blue, 1.0f};
    const int width = int(width_);
    for (int r = 0; r < end_row_ - first_row_; ++r) {
      if (high_[r] < low_[r]) continue;
      float* acc = cells_.data() + std::size_t(r) * (width_ + 2);
      std::uint8_t* touched = touched_.data() + std::size_t(r) * blocks_;
      std::uint8_t* row = pixels.rgba.data() + std::size_t(first_row_ + r) * width_ * 4;
      float sum = 0;  // 0 before the first touched block
      for (int b = low_[r]; b < blocks_; ++b) {
        const int first = b * block, end = std::min(first + block, width + 2);
        if (touched[b]) {
          touched[b] = 0;
          for (int i = first; i < end; ++i) {
            sum += acc[i];
            acc[i] = 0;
            const float t = std::min(std::abs(sum), 1.0f) * alpha;
            if (i < width && t >= invisible) blend_pixel(row + std::size_t(i) * 4, t, channel);
          }
          continue;
        }
        const float t = std::min(std::abs(sum), 1.0f) * alpha;
        if (t >= invisible) {
          for (int i = first; i < std::min(end, width); ++i) {
            blend_pixel(row + std::size_t(i) * 4, t, channel);
          }
        } else if (b > high_[r]) {
          break;  // nothing but untouched blocks and an invisible sum ahead
        }
      }
    }
  }

 private:
  static constexpr int block = 64;

  // One row's part of an edge: from x `xa` to `xb` (within [0, width]),
  // `d` its signed height.
  void add_piece(int r, float xa, float xb, float d) {
    float* acc = cells_.data() + std::size_t(r) * (width_ + 2);
    const float xmin = std::min(xa, xb), xmax = std::max(xa, xb);
    const float floor_min = std::floor(xmin), ceil_max = std::ceil(xmax);
    const int i0 = int(floor_min), i1 = int(ceil_max);
    if (i1 <= i0 + 1) {
      const float a = ((xa + xb) / 2 - floor_min) * d;
      acc[i0] += d - a;
      acc[i0 + 1] += a;
      mark(r, i0, i0 + 1);
      return;
    }
    const float s = 1 / (xmax - xmin);
    const float f0 = xmin - floor_min;
    const float a0 = 0.5f * s * (1 - f0) * (1 - f0);
    const float f1 = xmax - ceil_max + 1;
    const float am = 0.5f * s * f1 * f1;
    acc[i0] += d * a0;
    if (i1 == i0 + 2) {
      acc[i0 + 1] += d * (1 - a0 - am);
    } else {
      const float a1 = s * (1.5f - f0);
      acc[i0 + 1] += d * (a1 - a0);
      for (int i = i0 + 2; i <= i1 - 2; ++i) acc[i] += d * s;
      const float a2 = a1 + float(i1 - i0 - 3) * s;
      acc[i1 - 1] += d * (1 - a2 - am);
    }
    acc[i1] += d * am;
    mark(r, i0, i1);
  }

  void mark(int r, int first_cell, int last_cell) {
    const int first = first_cell / block, last = last_cell / block;
    std::uint8_t* touched = touched_.data() + std::size_t(r) * blocks_;
    for (int b = first; b <= last; ++b) touched[b] = 1;
    low_[r] = std::min(low_[r], first);
    high_[r] = std::max(high_[r], last);
  }

  std::vector<float>& cells_;
  std::uint32_t width_;
  int blocks_;
  std::vector<std::uint8_t> touched_;  // per row and block of cells
  int first_row_ = 0;
  int end_row_ = 0;
  std::array<int, band_rows> low_{};   // first touched block of each row
  std::array<int, band_rows> high_{};  // last touched block of each row
};

void fill(Picture& picture, std::vector<float>& cells, const std::vector<Edge>& edges,
          const Colour& colour) {
  if (edges.empty()) return;
  float top = edges[0].y_top, bottom = edges[0].y_bottom;
  for (const Edge& e : edges) {
    top = std::min(top, e.y_top);
    bottom = std::max(bottom, e.y_bottom);
  }
  const int height = int(picture.height);
  const int first = row_within(std::floor(top), 0, height);
  const int end = row_within(std::ceil(bottom), 0, height);
  if (first >= end) return;
  // Edges wholly above or below those rows would add nothing.
  const std::vector<std::uint64_t> order = sort_by_top(edges, first, end);
  const auto edge = [&](std::size_t i) -> const Edge& { return edges[order[i] & 0xffffffffu]; };

  Band band(cells, picture.width);
  std::vector<Edge> active;
  std::size_t next = 0;
  for (int band_start = first; band_start < end; band_start += band_rows) {
    const int band_end = std::min(band_start + band_rows, end);
    std::erase_if(active, [&](const Edge& e) { return e.y_bottom <= float(band_start); });
    while (next < order.size() && edge(next).y_top < float(band_end)) {
      active.push_back(edge(next++));
    }
    band.start(band_start, band_end);
    for (const Edge& e : active) band.accumulate(e);
    band.blend(picture, colour);
  }
}

// ---- Collecting the moves -----------------------------------------------------

constexpr int levels = 32;

struct Level {
  std::optional<Point> last;
  LinePath path;
};

// round(power · 32), halves away from zero, within 1..32.
int level_of(double power) {
  const double k = std::round(power * levels);
  if (!(k > 1)) return 1;
  if (!(k < levels)) return levels;
  return int(k);
}

// The larger of the two, a NaN counting as 0.
double at_least(double value, double floor) { return value > floor ? value : floor; }

}  // namespace

void LinePath::move_to(Point p) {
  if (!starts_.empty() && starts_.back() + 1 == points_.size()) {
    points_.back() = p;
    return;
  }
  starts_.push_back(points_.size());
  points_.push_back(p);
}

void LinePath::line_to(Point p) {
  if (points_.empty()) return;
  points_.push_back(p);
}

Canvas::Canvas(std::uint32_t width, std::uint32_t height)
    : picture_{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 4, 0)},
      band_(std::size_t(band_rows) * (std::size_t(width) + 2), 0.0f) {}

void Canvas::stroke(const LinePath& path, const Colour& colour, double width) {
  if (path.empty() || !(width > 0)) return;
  EdgeList outline;
  stroke_outline(outline, path, std::min(width, coordinate_limit) / 2);
  fill(picture_, band_, outline.edges(), colour);
}

std::optional<Picture> render(const std::vector<toolpath::Move>& moves, double width_mm,
                              double height_mm, const Options& options) {
  if (!(width_mm > 0) || !(height_mm > 0) || !(options.largest_side > 0)) return std::nullopt;
  const double largest = std::min(options.largest_side, max_side);
  const double fit = largest / std::max(width_mm, height_mm);
  const double asked = options.pixels_per_mm;
  const double scale = std::isnan(fit) ? asked : std::min(asked, fit);
  if (!(scale > 0) || !std::isfinite(scale)) return std::nullopt;
  // Rounding may lift a side a hair above the largest one.
  const double side_limit = std::ceil(largest);
  const auto side = [&](double mm) {
    return std::uint32_t(std::min(std::ceil(mm * scale), side_limit));
  };
  const std::uint32_t width = side(width_mm), height = side(height_mm);
  if (width == 0 || height == 0) return std::nullopt;

  const auto to_pixels = [&](double x, double y) {
    return Point{x * scale, double(height) - y * scale};
  };
  std::array<std::array<Level, levels + 1>, 2> by_flag;
  LinePath travel;
  Point pen = to_pixels(0, 0);
  for (const toolpath::Move& move : moves) {
    const Point to = to_pixels(move.x, move.y);
    if (move.power > 0) {
      Level& level = by_flag[move.burn != 0 ? 1 : 0][level_of(move.power)];
      if (!level.last || *level.last != pen) level.path.move_to(pen);
      level.path.line_to(to);
      level.last = to;
    } else if (options.draw_travel) {
      travel.move_to(pen);
      travel.line_to(to);
    }
    pen = to;
  }

  const double min_mm = at_least(options.min_width_mm, 0);
  const std::array<double, 2> line_width{
      std::max(min_mm, 1 / scale) * scale,
      std::max(min_mm, at_least(options.min_outline_width_px, 0) / scale) * scale};
  Canvas canvas(width, height);
  for (int flag = 0; flag < 2; ++flag) {
    for (int k = 1; k <= levels; ++k) {
      const float alpha = 0.25f + 0.75f * float(k) / float(levels);
      canvas.stroke(by_flag[flag][k].path, {0.18f, 0.09f, 0.03f, alpha}, line_width[flag]);
    }
  }
  canvas.stroke(travel, {0.10f, 0.45f, 0.95f, 0.45f}, 1.0);
  return std::move(canvas).take();
}

}  // namespace preview
