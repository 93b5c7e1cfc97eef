#include "core/picture/camera/fit.hpp"

#include "core/picture/camera/corners.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <numbers>
#include <tuple>

namespace camera {
namespace {

// The most starts grown over the whole card and refined.
constexpr std::size_t most_refined = 24;

std::optional<geom::Point> project(const Parameters& p, std::uint64_t width, std::uint64_t height,
                                   double x, double y) {
  return project_through(p.data(), p[8], p[9], width, height, x, y);
}

// With a reach, the second lens term follows the first as the least that
// keeps the lens from turning back before that distance from the centre.
Parameters least_squares(const std::vector<MatchPair>& pairs, std::uint64_t width, std::uint64_t height,
                         Parameters p, std::size_t count, double reach = 0);

double distance(geom::Point a, geom::Point b) { return std::hypot(a.x - b.x, a.y - b.y); }
double length(geom::Point a) { return std::hypot(a.x, a.y); }
geom::Point centre(const Blob& blob) { return {blob.x, blob.y}; }

// Residuals x then y per pair; nothing when a grid point doesn't project.
bool residuals(const std::vector<MatchPair>& pairs, std::uint64_t width, std::uint64_t height,
               const Parameters& p, std::vector<double>& out) {
  out.resize(2 * pairs.size());
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    const auto q = project(p, width, height, pairs[i].grid.x, pairs[i].grid.y);
    if (!q) return false;
    out[2 * i] = q->x - pairs[i].seen.x;
    out[2 * i + 1] = q->y - pairs[i].seen.y;
  }
  return true;
}

// Points bucketed into square cells, so that the dots near a prediction and
// the nearest other prediction are found without looking at every point. It
// only narrows where to look: every distance is still the plain one, and a
// cell is skipped only when it lies a whole cell beyond the reach asked for,
// far more than any rounding of the coordinates.
class Cells {
 public:
  // Nothing when the points are too few to gain from cells or aren't all
  // finite numbers; the caller then looks at every point.
  static std::optional<Cells> over(const std::vector<geom::Point>& points) {
    if (points.size() < 32) return std::nullopt;
    double min_x = points[0].x, max_x = points[0].x, min_y = points[0].y, max_y = points[0].y;
    for (const auto& p : points) {
      if (!std::isfinite(p.x) || !std::isfinite(p.y)) return std::nullopt;
      min_x = std::min(min_x, p.x);
      max_x = std::max(max_x, p.x);
      min_y = std::min(min_y, p.y);
      max_y = std::max(max_y, p.y);
    }
    const double span_x = max_x - min_x;
    const double span_y = max_y - min_y;
    const double magnitude = std::max({std::abs(min_x), std::abs(max_x), std::abs(min_y),
                                       std::abs(max_y), span_x, span_y});
    if (!std::isfinite(span_x) || !std::isfinite(span_y) || !(magnitude > 0)) return std::nullopt;
    const auto count = static_cast<double>(points.size());
    // About one point a cell, never so small that rounding could matter.
    double side = std::sqrt(std::max(span_x, span_y / count) * std::max(span_y, span_x / count) / count);
    side = std::max(side, 1e-6 * magnitude);
    Cells cells;
    cells.min_x_ = min_x;
    cells.min_y_ = min_y;
    cells.side_ = side;
    cells.columns_ = static_cast<std::size_t>(span_x / side) + 1;
    cells.rows_ = static_cast<std::size_t>(span_y / side) + 1;
    if (cells.columns_ * cells.rows_ > 4 * points.size() + 16) return std::nullopt;
    cells.first_.assign(cells.columns_ * cells.rows_ + 1, 0);
    std::vector<std::size_t> home(points.size());
    for (std::size_t k = 0; k < points.size(); ++k) {
      home[k] = cells.cell_of(points[k]);
      ++cells.first_[home[k] + 1];
    }
    for (std::size_t c = 1; c < cells.first_.size(); ++c) cells.first_[c] += cells.first_[c - 1];
    cells.members_.resize(points.size());
    auto next = cells.first_;
    for (std::size_t k = 0; k < points.size(); ++k) cells.members_[next[home[k]]++] = k;
    return cells;
  }

  // Calls `visit` with every point within `reach` of q (and perhaps others).
  template <class Visit>
  void within(geom::Point q, double reach, Visit visit) const {
    const auto [x0, x1] = range(q.x - min_x_, reach, columns_);
    const auto [y0, y1] = range(q.y - min_y_, reach, rows_);
    for (std::ptrdiff_t y = y0; y <= y1; ++y) {
      for (std::ptrdiff_t x = x0; x <= x1; ++x) visit_cell(x, y, visit);
    }
  }

  // The distance from point k to the nearest other point; infinite when alone.
  double nearest_other(const std::vector<geom::Point>& points, std::size_t k) const {
    const geom::Point q = points[k];
    const auto home_x = static_cast<std::ptrdiff_t>(index(q.x - min_x_, columns_));
    const auto home_y = static_cast<std::ptrdiff_t>(index(q.y - min_y_, rows_));
    const auto reach_all = static_cast<std::ptrdiff_t>(std::max(columns_, rows_));
    double nearest = std::numeric_limits<double>::infinity();
    const auto consider = [&](std::size_t other) {
      if (other != k) nearest = std::min(nearest, distance(q, points[other]));
    };
    for (std::ptrdiff_t ring = 0; ring <= reach_all; ++ring) {
      for (std::ptrdiff_t x = home_x - ring; x <= home_x + ring; ++x) {
        visit_cell(x, home_y - ring, consider);
        if (ring > 0) visit_cell(x, home_y + ring, consider);
      }
      for (std::ptrdiff_t y = home_y - ring + 1; y <= home_y + ring - 1; ++y) {
        visit_cell(home_x - ring, y, consider);
        visit_cell(home_x + ring, y, consider);
      }
      // Points beyond this ring lie more than `ring` cells away, less a
      // whole cell kept for rounding.
      if (nearest < static_cast<double>(ring - 1) * side_) break;
    }
    return nearest;
  }

 private:
  std::size_t index(double offset, std::size_t count) const {
    const double at = std::floor(offset / side_);
    if (!(at > 0)) return 0;
    if (at >= static_cast<double>(count - 1)) return count - 1;
    return static_cast<std::size_t>(at);
  }
  std::size_t cell_of(geom::Point p) const {
    return index(p.y - min_y_, rows_) * columns_ + index(p.x - min_x_, columns_);
  }
  // The cells from offset − reach to offset + reach, one more on each side.
  std::pair<std::ptrdiff_t, std::ptrdiff_t> range(double offset, double reach,
                                                  std::size_t count) const {
    const double last = static_cast<double>(count - 1);
    const double low = std::floor((offset - reach) / side_) - 1;
    const double high = std::floor((offset + reach) / side_) + 1;
    if (!(high >= 0) || !(low <= last)) return {0, -1};
    return {low > 0 ? static_cast<std::ptrdiff_t>(low) : 0,
            high < last ? static_cast<std::ptrdiff_t>(high) : static_cast<std::ptrdiff_t>(count - 1)};
  }
  template <class Visit>
  void visit_cell(std::ptrdiff_t x, std::ptrdiff_t y, Visit& visit) const {
    if (x < 0 || y < 0 || x >= static_cast<std::ptrdiff_t>(columns_) ||
        y >= static_cast<std::ptrdiff_t>(rows_)) {
      return;
    }
    const std::size_t c = static_cast<std::size_t>(y) * columns_ + static_cast<std::size_t>(x);
    for (std::size_t m = first_[c]; m < first_[c + 1]; ++m) visit(members_[m]);
  }

  double min_x_ = 0;
  double min_y_ = 0;
  double side_ = 1;
  std::size_t columns_ = 1;
  std::size_t rows_ = 1;
  std::vector<std::size_t> first_;    // cell c holds members_[first_[c] .. first_[c + 1])
  std::vector<std::size_t> members_;  // point indices, ascending within a cell
};

double cost(const std::vector<double>& r) {
  double sum = 0;
  for (const double value : r) sum += value * value;
  return sum;
}

double rms_mm_of(const CameraModel& model, const std::vector<MatchPair>& pairs) {
  double sum = 0;
  for (const auto& [g, c] : pairs) {
    const auto a = model.project(g.x, g.y);
    const auto ax = model.project(g.x + 1, g.y);
    const auto ay = model.project(g.x, g.y + 1);
    if (!a || !ax || !ay) continue;
    const double scale = std::max(1e-9, (distance(*ax, *a) + distance(*ay, *a)) / 2);
    const double e = distance(*a, c) / scale;
    sum += e * e;
  }
  return std::sqrt(sum / static_cast<double>(pairs.size()));
}

// The affine map through three correspondences.
std::optional<Parameters> affine_through(const std::array<Correspondence, 3>& pairs) {
  std::vector<std::vector<double>> a;
  std::vector<double> rhs;
  for (const auto& [g, q] : pairs) {
    a.push_back({g.x, g.y, 1, 0, 0, 0});
    rhs.push_back(q.x);
    a.push_back({0, 0, 0, g.x, g.y, 1});
    rhs.push_back(q.y);
  }
  const auto x = solve(std::move(a), std::move(rhs));
  if (!x) return std::nullopt;
  return Parameters{(*x)[0], (*x)[1], (*x)[2], (*x)[3], (*x)[4], (*x)[5], 0, 0, 0, 0};
}

// The kept dot nearest to q, the first on a tie. Squared distances: this
// runs over every kept dot for every start, and hypot is slow.
const Blob& nearest_dot(const std::vector<Blob>& kept, geom::Point q) {
  const auto squared = [q](const Blob& dot) {
    const double dx = dot.x - q.x, dy = dot.y - q.y;
    return dx * dx + dy * dy;
  };
  const Blob* nearest = &kept.front();
  double least = squared(*nearest);
  for (const auto& dot : kept) {
    const double d = squared(dot);
    if (d < least) {
      least = d;
      nearest = &dot;
    }
  }
  return *nearest;
}

// The indices of the `count` kept dots nearest to dot `k`, nearest first.
std::vector<std::size_t> nearest_dots(const std::vector<geom::Point>& centres,
                                      const std::optional<Cells>& cells, double reach, std::size_t k,
                                      std::size_t count) {
  std::vector<std::pair<double, std::size_t>> near;
  const geom::Point q = centres[k];
  const auto consider_within = [&](double limit) {
    near.clear();
    const auto consider = [&](std::size_t j) {
      const double d = distance(q, centres[j]);
      if (j != k && d <= limit) near.emplace_back(d, j);
    };
    if (cells) {
      cells->within(q, limit, consider);
    } else {
      for (std::size_t j = 0; j < centres.size(); ++j) consider(j);
    }
  };
  // Every dot within the reach is seen, so once enough lie inside it the
  // nearest are among them.
  for (int widen = 0; widen < 6 && cells; ++widen, reach *= 2) {
    consider_within(reach);
    if (near.size() >= count) break;
  }
  if (!cells || near.size() < count) consider_within(std::numeric_limits<double>::infinity());
  const std::size_t kept = std::min(count, near.size());
  std::partial_sort(near.begin(), near.begin() + static_cast<std::ptrdiff_t>(kept), near.end());
  std::vector<std::size_t> list;
  for (std::size_t i = 0; i < kept; ++i) list.push_back(near[i].second);
  return list;
}

// Each kept dot's area over the area its eight nearest kept dots suggest
// for its place: perspective and the lens scale areas across the picture,
// smoothly, so the logarithm of the neighbours' areas is taken as a plane
// over the picture (the one or two most out of line, such as the other
// corner dot on a small card, left out). The big dot stands out by about
// (6 / 2.5)² and the medium one by (4.5 / 2.5)² however far from the
// camera they lie, even at a corner, where every neighbour lies inward.
std::vector<double> sizes_against_neighbours(const std::vector<Blob>& kept,
                                             const std::vector<geom::Point>& centres,
                                             const std::optional<Cells>& cells, double reach) {
  std::vector<double> relative(kept.size(), 0);
  struct Near {
    double dx, dy, log_area;
  };
  std::vector<Near> around;
  for (std::size_t k = 0; k < kept.size(); ++k) {
    if (kept[k].size == 0) continue;
    around.clear();
    double spread = 0;
    for (const std::size_t j : nearest_dots(centres, cells, reach, k, 8)) {
      if (kept[j].size == 0) continue;
      around.push_back({centres[j].x - centres[k].x, centres[j].y - centres[k].y,
                        std::log(static_cast<double>(kept[j].size))});
      spread = std::max(spread, length({around.back().dx, around.back().dy}));
    }
    if (around.empty()) continue;
    double expected = 0;
    for (const auto& n : around) expected += n.log_area;
    expected /= static_cast<double>(around.size());
    for (int round = 0; round < 3 && around.size() >= 5; ++round) {
      // log area = c + a·dx + b·dy, distances in units of the spread.
      std::vector<std::vector<double>> normal(3, std::vector<double>(3, 0.0));
      std::vector<double> rhs(3, 0.0);
      for (const auto& n : around) {
        const double row[3] = {1, n.dx / spread, n.dy / spread};
        for (int i = 0; i < 3; ++i) {
          for (int j = 0; j < 3; ++j) normal[i][j] += row[i] * row[j];
          rhs[i] += row[i] * n.log_area;
        }
      }
      const auto plane = solve(std::move(normal), std::move(rhs));
      if (!plane) break;
      expected = (*plane)[0];
      // Leave out the neighbour most out of line, while one is far out.
      std::size_t worst = 0;
      double worst_off = 0;
      for (std::size_t i = 0; i < around.size(); ++i) {
        const auto& n = around[i];
        const double off = std::abs(n.log_area - ((*plane)[0] + (*plane)[1] * n.dx / spread + (*plane)[2] * n.dy / spread));
        if (off > worst_off) {
          worst_off = off;
          worst = i;
        }
      }
      if (!(worst_off > 0.4) || round == 2) break;
      around.erase(around.begin() + static_cast<std::ptrdiff_t>(worst));
    }
    relative[k] = static_cast<double>(kept[k].size) / std::exp(expected);
  }
  return relative;
}

// z of a × b in picture coordinates; negative where a camera looking down
// sees the bed's x then y (the picture's y runs down).
double turn(geom::Point a, geom::Point b) { return a.x * b.y - a.y * b.x; }

// The grid places of the block of the first `k` + 1 columns and rows from place 0.
std::vector<geom::Point> block(const std::vector<geom::Point>& grid_points, std::uint64_t columns,
                               std::uint64_t rows, std::uint64_t k) {
  std::vector<geom::Point> list;
  for (std::uint64_t r = 0; r <= std::min(k, rows - 1); ++r) {
    for (std::uint64_t c = 0; c <= std::min(k, columns - 1); ++c) list.push_back(grid_points[r * columns + c]);
  }
  return list;
}

// A start from the big dot B, its neighbours along the row and up the card
// and the dot that closes their square: a homography good near B.
struct Start {
  Parameters parameters;
  std::uint64_t block = 1;  // the block it has been fitted over
  std::size_t score = 0;    // dots matched in that block
};

// Fits the start over ever larger blocks from place 0: each fit reaches a
// little beyond the dots it was made on, however the rows close up with
// distance or the lens bends them, so the next block's dots are matched to
// their own places. Nothing when the dots run out.
std::optional<Start> grow(Start start, std::uint64_t to, const std::vector<geom::Point>& grid_points,
                          std::uint64_t columns, std::uint64_t rows, const std::vector<Blob>& kept,
                          std::uint64_t width, std::uint64_t height) {
  while (start.block < to) {
    const std::uint64_t k = std::min(to, start.block + std::max<std::uint64_t>(1, start.block / 2));
    const auto points = block(grid_points, columns, rows, k);
    // The lens terms only once the block spans enough of the picture to show them.
    const bool lens = std::min(k, columns - 1) >= 3 && std::min(k, rows - 1) >= 3;
    // Dots at the block's far edge that the last fit missed are matched
    // once this block's fit has seen the rest.
    std::size_t matched = 0;
    for (int round = 0; round < 3; ++round) {
      const auto pairs = match_dots(points, kept, start.parameters, width, height);
      if (pairs.size() < 4) return std::nullopt;
      if (round > 0 && pairs.size() <= matched) break;
      matched = pairs.size();
      start.parameters = least_squares(pairs, width, height, start.parameters, lens ? 10 : 8);
      if (matched == points.size()) break;
    }
    start.block = k;
    start.score = matched;
  }
  return start;
}

// Whether the model sees each place inside the picture, clear of its edge
// by half a spacing, where the detector would have found a dot and its
// light surround.
std::vector<bool> in_picture(const CameraModel& model, const std::vector<geom::Point>& grid_points,
                             std::uint64_t columns) {
  std::vector<bool> inside;
  inside.reserve(grid_points.size());
  const double w = static_cast<double>(model.width), h = static_cast<double>(model.height);
  for (std::size_t k = 0; k < grid_points.size(); ++k) {
    const auto& g = grid_points[k];
    const auto& next = grid_points[k % columns == 0 ? k + 1 : k - 1];
    const auto q = model.project(g.x, g.y), r = model.project(next.x, next.y);
    const double margin = q && r ? 0.5 * distance(*q, *r) : 0;
    inside.push_back(q && r && q->x > margin && q->y > margin && q->x < w - margin && q->y < h - margin);
  }
  return inside;
}

// Whether two starts put the corners of the block at place 0 within a
// quarter of a spacing of each other.
bool same_block(const std::vector<geom::Point>& grid_points, std::uint64_t columns, std::uint64_t rows,
                const Parameters& a, const Parameters& b, std::uint64_t width, std::uint64_t height) {
  const std::uint64_t k = std::min<std::uint64_t>(3, std::min(columns, rows) - 1);
  const auto at = [&](const Parameters& p, std::uint64_t place) {
    return project(p, width, height, grid_points[place].x, grid_points[place].y);
  };
  const auto a0 = at(a, 0), a1 = at(a, 1);
  if (!a0 || !a1) return false;
  const double spacing = distance(*a0, *a1);
  for (const std::uint64_t place : {std::uint64_t{0}, k, k * columns, k * columns + k}) {
    const auto p = at(a, place), q = at(b, place);
    if (!p || !q || !(distance(*p, *q) < 0.25 * spacing)) return false;
  }
  return true;
}

// Starting models: for each pair of corner dots B, M taken as place 0 and
// place columns − 1, each dot C next to B square to the row on the side a
// camera looking down sees the card's second row, fitted near B.
std::vector<Start> hypotheses(const std::vector<geom::Point>& grid_points, std::uint64_t columns,
                              const std::vector<Blob>& kept, const std::vector<geom::Point>& centres,
                              const std::optional<Cells>& cells, double reach,
                              const std::vector<std::pair<std::size_t, std::size_t>>& corner_pairs) {
  std::vector<Start> list;
  const geom::Point g0 = grid_points[0];
  const geom::Point g1 = grid_points[1];
  const geom::Point g_row = grid_points[columns - 1];
  // A row's step over a column's, on the bed.
  const double rows_over_columns = (grid_points[columns].y - g0.y) / (g1.x - g0.x);
  for (const auto& [big, medium] : corner_pairs) {
    const geom::Point b = centres[big];
    const geom::Point m = centres[medium];
    const geom::Point row{m.x - b.x, m.y - b.y};
    const double s = length(row);
    if (!(s > 0)) continue;
    const auto around = nearest_dots(centres, cells, reach, big, 8);
    // B's neighbour along the row, the nearest within 30° of it, about one
    // spacing away: with that dot missed, the next one out would start a
    // model of twice the spacing. Perspective and the lens make the spacing
    // at B differ from the row's mean, but not by half.
    const double spacing = s / static_cast<double>(columns - 1);
    const double row_step = spacing * rows_over_columns;
    std::optional<geom::Point> next;
    for (const std::size_t j : around) {
      const geom::Point t{centres[j].x - b.x, centres[j].y - b.y};
      const double lt = length(t);
      if (j != medium && lt < 0.6 * s && lt > 0.5 * spacing && lt < 1.6 * spacing &&
          (t.x * row.x + t.y * row.y) / (s * lt) > 0.866) {
        next = centres[j];
        break;
      }
    }
    for (const std::size_t j : around) {
      if (j == medium) continue;
      const geom::Point c = centres[j];
      const geom::Point t{c.x - b.x, c.y - b.y};
      const double lt = length(t);
      // B's neighbours only: on a wide card the next row lies under 1/50 of the row away.
      if (!(0 < lt && lt < 0.6 * s)) continue;
      if (!(std::abs(t.x * row.x + t.y * row.y) / (s * lt) < 0.5)) continue;
      // The mirror image of the card never starts a model.
      if (!(turn(row, t) < 0)) continue;
      // C is the dot above B, or, when it lies about two rows' steps away,
      // perhaps the one above that with the dot between missed.
      for (const std::uint64_t up : {std::uint64_t{1}, std::uint64_t{2}}) {
        if (up == 2 && !(lt > 1.5 * row_step)) continue;
        const geom::Point g_up = grid_points[up * columns];
        const geom::Point g_beyond = grid_points[up * columns + 1];
        std::optional<Parameters> start;
        if (next) {
          const geom::Point a = *next;
          const geom::Point p{a.x + t.x, a.y + t.y};
          const geom::Point d = centre(nearest_dot(kept, p));
          if (d != a && d != c && d != b && distance(d, p) < 0.3 * std::min(lt, distance(a, b))) {
            start = homography_through({{{g0, b}, {g1, a}, {g_up, c}, {g_beyond, d}}});
          }
          if (!start) start = affine_through({{{g0, b}, {g1, a}, {g_up, c}}});
        }
        if (!start) start = affine_through({{{g0, b}, {g_row, m}, {g_up, c}}});
        if (start) list.push_back({*start, 1, 0});
      }
    }
  }
  return list;
}

// Whether each dot's area on the bed outgrows the ordinary dots' (the
// middle of them all) by more than 30 % and four times their own scatter:
// a dot merged with a speck or a disc has its centre pulled toward it. A
// smaller one may be burned faint, its centre where it belongs.
std::vector<bool> odd_sized(const std::vector<BedSize>& sizes) {
  std::vector<double> logs;
  for (const auto& size : sizes) {
    if (size.area > 0) logs.push_back(std::log(size.area));
  }
  std::vector<bool> odd(sizes.size(), false);
  if (logs.size() < 8) return odd;
  const auto middle = [](std::vector<double> values) {
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2), values.end());
    return values[values.size() / 2];
  };
  const double ordinary = middle(logs);
  std::vector<double> apart;
  for (const double v : logs) apart.push_back(std::abs(v - ordinary));
  const double bound = std::max(std::log(1.3), 4 * 1.4826 * middle(apart));
  for (std::size_t k = 0; k < sizes.size(); ++k) {
    odd[k] = sizes[k].area > 0 && std::log(sizes[k].area) - ordinary > bound;
  }
  return odd;
}

// How far from the picture's centre its farthest corner lies, in the
// lens terms' unit (half the picture's width).
double reach_of(std::uint64_t width, std::uint64_t height) {
  return std::hypot(static_cast<double>(width), static_cast<double>(height)) / static_cast<double>(width);
}

// Whether the lens turns back before `reach`: the distance from the
// picture's centre, r (1 + k1 r² + k2 r⁴), stops growing where
// 1 + 3 k1 r² + 5 k2 r⁴ comes to 0. A camera sees the bed at every pixel, so
// a lens that folds inside its picture is a second term following the noise
// of the dots' centres beyond the dots, not the camera's.
bool turns_back(double k1, double k2, double reach) {
  double x = std::numeric_limits<double>::infinity();  // r², the first turn
  if (k2 == 0) {
    if (k1 < 0) x = -1 / (3 * k1);
  } else if (const double d = 9 * k1 * k1 - 20 * k2; d > 0) {
    for (const double root : {(-3 * k1 - std::sqrt(d)) / (10 * k2), (-3 * k1 + std::sqrt(d)) / (10 * k2)}) {
      if (root > 0) x = std::min(x, root);
    }
  }
  if (!std::isfinite(x)) return false;
  return std::sqrt(x) * (1 + k1 * x + k2 * x * x) < reach;
}

// The least second term with which the lens doesn't turn back before
// `reach`. Where it turns just there, at r, both r (1 + k1 r² + k2 r⁴) =
// reach and 1 + 3 k1 r² + 5 k2 r⁴ = 0, so r (4 + 2 k1 r²) / 5 = reach. That
// grows with r up to the turn's last place, r² = 2 / (3 |k1|), where
// k2 = 9 k1² / 20 and a barrel lens stops turning back anywhere.
double least_unturning_k2(double k1, double reach) {
  const auto out = [&](double r) { return r * (4 + 2 * k1 * r * r) / 5; };
  double high = reach * 5 / 4;  // out(r) ≥ reach from here on when k1 ≥ 0
  if (k1 < 0) {
    high = std::sqrt(2 / (3 * -k1));
    // A hair over, so that the turn is gone, not a touch rounding may tip.
    if (out(high) <= reach) return 9 * k1 * k1 / 20 * (1 + 1e-9);
  }
  double low = 0;
  for (int n = 0; n < 60; ++n) {
    const double middle = (low + high) / 2;
    (out(middle) < reach ? low : high) = middle;
  }
  const double x = high * high;
  return -(1 + 3 * k1 * x) / (5 * x * x);
}

// The fit, with a lens that turns back inside the picture replaced by the
// best that doesn't: one whose second term is the least that keeps it
// growing to the picture's corners. A greater term only moves the turn
// outward, and the fit's cost grows the farther the term moves from its
// free value, so the best lies on that bound.
Parameters within_the_picture(const std::vector<MatchPair>& pairs, std::uint64_t width, std::uint64_t height,
                              const Parameters& free) {
  const double reach = reach_of(width, height);
  if (!turns_back(free[8], free[9], reach)) return free;
  // Turning just at the corner, the lens would stretch the corner pixels
  // without end: it must still grow a little beyond.
  const double bound = reach * 1.01;
  const Parameters p = least_squares(pairs, width, height, free, 9, bound);
  return turns_back(p[8], p[9], reach) ? free : p;
}

// The fit once the dots have told the orientation: the pairs moved to the
// card's places, and the model refined without the two corner dots, whose
// centres a partly hidden dot or a running burn pulls aside, nor the dots
// `odd` marks. Nothing when the turned model can't be made.
std::optional<Parameters> settled(const CalibrationGrid& grid, const std::vector<geom::Point>& grid_points,
                                  const CameraModel& fitted, const Symmetry& s, std::vector<MatchPair>& pairs,
                                  const std::vector<bool>& odd, std::uint64_t width, std::uint64_t height) {
  Parameters p = parameters_of(fitted);
  if (!s.identity()) {
    const auto model = turned(grid, fitted, s);
    if (!model) return std::nullopt;
    p = parameters_of(*model);
    std::vector<std::uint64_t> back(grid_points.size());
    for (std::uint64_t q = 0; q < back.size(); ++q) back[s(grid, q)] = q;
    for (auto& pair : pairs) pair.grid = grid_points[back[place_of(grid, pair.grid)]];
  }
  std::vector<MatchPair> inner, even;
  for (std::size_t k = 0; k < pairs.size(); ++k) {
    if (pairs[k].grid == grid_points[0] || pairs[k].grid == grid_points[grid.columns - 1]) continue;
    inner.push_back(pairs[k]);
    if (!odd[k]) even.push_back(pairs[k]);
  }
  // A small card needs its corners to hold the lens terms.
  const auto& used = even.size() >= 16 ? even : inner.size() >= 16 ? inner : pairs;
  return within_the_picture(used, width, height, levenberg_marquardt(used, width, height, p));
}

// The corner dots' offsets taken again from a fit without them: a big dot
// cut by an edge draws a fit that holds it toward its centre, the more so
// at a corner, where the lens terms bend to it, and would then look whole.
void corners_aside(const CalibrationGrid& grid, const std::vector<geom::Point>& grid_points, const Parameters& p,
                   const std::vector<MatchPair>& pairs, std::uint64_t width, std::uint64_t height,
                   std::vector<BedSize>& sizes) {
  const std::uint64_t c = grid.columns, n = grid_points.size();
  const auto corner = [&](geom::Point q) {
    return q == grid_points[0] || q == grid_points[c - 1] || q == grid_points[n - c] || q == grid_points[n - 1];
  };
  std::vector<MatchPair> inner;
  for (const auto& pair : pairs) {
    if (!corner(pair.grid)) inner.push_back(pair);
  }
  if (inner.size() < 16 || inner.size() == pairs.size()) return;
  const CameraModel aside = model_of(levenberg_marquardt(inner, width, height, p), width, height);
  for (std::size_t k = 0; k < pairs.size(); ++k) {
    if (!corner(pairs[k].grid) || !(sizes[k].area > 0)) continue;
    if (const auto off = offset_mm(aside, pairs[k].grid, pairs[k].seen)) sizes[k].off = std::hypot(off->x, off->y);
  }
}

}  // namespace

double reference_seconds_now() {
  const auto since_1970 = std::chrono::duration<double>(
      std::chrono::system_clock::now().time_since_epoch()).count();
  if (since_1970 < 0) return -978307200.0;
  return since_1970 - 978307200.0;
}

std::optional<Parameters> homography_through(const std::array<Correspondence, 4>& pairs) {
  std::vector<std::vector<double>> a;
  std::vector<double> rhs;
  for (const auto& [g, q] : pairs) {
    a.push_back({g.x, g.y, 1, 0, 0, 0, -q.x * g.x, -q.x * g.y});
    rhs.push_back(q.x);
    a.push_back({0, 0, 0, g.x, g.y, 1, -q.y * g.x, -q.y * g.y});
    rhs.push_back(q.y);
  }
  const auto h = solve(std::move(a), std::move(rhs));
  if (!h) return std::nullopt;
  Parameters p{};
  std::copy(h->begin(), h->end(), p.begin());
  return p;
}

Parameters parameters_of(const CameraModel& model) {
  const auto& h = model.homography;
  return {h[0], h[1], h[2], h[3], h[4], h[5], h[6], h[7], model.k1, model.k2};
}

CameraModel model_of(const Parameters& p, std::uint64_t width, std::uint64_t height) {
  CameraModel model;
  model.homography = {p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], 1};
  model.k1 = p[8];
  model.k2 = p[9];
  model.width = width;
  model.height = height;
  return model;
}

CalibrationResult calibrate(const CalibrationGrid& grid, const std::vector<Blob>& seen,
                            std::uint64_t width, std::uint64_t height,
                            std::optional<std::int64_t> focus, const Clock& clock,
                            std::vector<CameraModel>* refused_models) {
  using Kind = CameraCalibrationError::Kind;
  const std::uint64_t n = grid.columns * grid.rows;
  const std::uint64_t least = std::max<std::uint64_t>(8, n / 2);
  if (seen.size() < least) return CameraCalibrationError{Kind::too_few_dots, static_cast<double>(seen.size())};

  std::vector<Blob> by_size = seen;
  std::stable_sort(by_size.begin(), by_size.end(),
                   [](const Blob& a, const Blob& b) { return a.size > b.size; });
  const double reference =
      static_cast<double>(by_size[std::min<std::uint64_t>(by_size.size() - 1, n / 2)].size);
  std::vector<Blob> kept;
  for (const auto& blob : by_size) {
    if (static_cast<double>(blob.size) >= 0.3 * reference) kept.push_back(blob);
  }
  if (kept.size() < least) return CameraCalibrationError{Kind::too_few_dots, static_cast<double>(kept.size())};

  std::vector<geom::Point> centres;
  centres.reserve(kept.size());
  for (const auto& dot : kept) centres.push_back(centre(dot));
  const auto cells = Cells::over(centres);
  // About two spacings of dots spread over the picture.
  const double reach = 2 * std::sqrt(static_cast<double>(width) * static_cast<double>(height) /
                                     static_cast<double>(kept.size()));
  const auto relative = sizes_against_neighbours(kept, centres, cells, reach);
  std::vector<std::size_t> candidates;
  for (std::size_t k = 0; k < kept.size(); ++k) {
    if (relative[k] > 1.3) candidates.push_back(k);
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [&](std::size_t a, std::size_t b) { return relative[a] > relative[b]; });
  if (candidates.size() > 10) candidates.resize(10);
  // Both ways round: which of the two is the big dot, the card's orientation
  // tells, not their sizes alone (half the big dot may be hidden).
  std::vector<std::pair<std::size_t, std::size_t>> corner_pairs;
  for (const std::size_t big : candidates) {
    for (const std::size_t medium : candidates) {
      if (big == medium || centres[big] == centres[medium]) continue;
      if (!(std::max(relative[big], relative[medium]) > 1.8)) continue;
      corner_pairs.emplace_back(big, medium);
    }
  }
  if (corner_pairs.empty()) return CameraCalibrationError{Kind::no_corner_dots, 0};

  const auto grid_points = grid.points();
  auto starts = hypotheses(grid_points, grid.columns, kept, centres, cells, reach, corner_pairs);
  // Each start is judged by the dots it matches near its corner first; the
  // best are grown over the whole card.
  std::vector<Start> scored;
  for (auto& start : starts) {
    if (auto grown = grow(start, 3, grid_points, grid.columns, grid.rows, kept, width, height)) {
      scored.push_back(*grown);
    }
  }
  std::stable_sort(scored.begin(), scored.end(), [](const Start& a, const Start& b) { return a.score > b.score; });
  const std::uint64_t whole = std::max(grid.columns, grid.rows) - 1;

  // The ordinary dot's width across, pixels, from the middle of the kept sizes.
  const double dot_width_px = 2 * std::sqrt(static_cast<double>(kept[kept.size() / 2].size) / std::numbers::pi);
  std::vector<Blob> by_place = kept;
  std::sort(by_place.begin(), by_place.end(),
            [](const Blob& a, const Blob& b) { return std::tie(a.x, a.y) < std::tie(b.x, b.y); });
  // The best model whose corner dots are the card's, and the best of the
  // others: the latter only says what went wrong.
  std::pair<std::optional<CameraModel>, std::vector<MatchPair>> best, other;
  std::vector<CameraModel> passing;  // models that hold the card's corners and pass
  std::vector<CameraModel> refused;  // models that would pass but were refused for their corner dots
  bool other_refused = false;  // the best of the others was refused for its corner dots
  bool unmatched_passes = false;  // a model would pass but for a corner dot it didn't match
  // The six best, and every start within a dot of the best block score: a
  // dot missed in the block lets starts of twice the spacing, or sheared
  // ones, match the whole block while the true one misses that dot. A start
  // that puts the block where an earlier one did would grow the same model.
  std::vector<const Start*> growing;
  for (const auto& start : scored) {
    if (growing.size() >= most_refined || (growing.size() >= 6 && start.score + 1 < scored[0].score)) break;
    const bool again = std::any_of(growing.begin(), growing.end(), [&](const Start* earlier) {
      return same_block(grid_points, grid.columns, grid.rows, start.parameters, earlier->parameters, width, height);
    });
    if (!again) growing.push_back(&start);
  }
  for (const Start* start : growing) {
    const auto grown = grow(*start, whole, grid_points, grid.columns, grid.rows, kept, width, height);
    if (!grown) continue;
    Parameters p = grown->parameters;
    std::vector<MatchPair> pairs;
    bool dropped = false;
    for (int cycle = 0; cycle < 5; ++cycle) {
      pairs = match_dots(grid_points, kept, p, width, height);
      if (pairs.size() < 8) {
        dropped = true;
        break;
      }
      p = levenberg_marquardt(pairs, width, height, p);
    }
    if (dropped) continue;
    Corners corners = Corners::refused;
    if (const CameraModel fitted = model_of(p, width, height); looks_down(grid, fitted)) {
      std::vector<bool> foreign;
      auto sizes = bed_sizes(fitted, pairs, by_place);
      corners_aside(grid, grid_points, p, pairs, width, height, sizes);
      const Orientation oriented = orientation(grid, pairs, sizes, dot_width_px,
                                               in_picture(fitted, grid_points, grid.columns), foreign);
      corners = oriented.corners;
      std::vector<MatchPair> card;
      std::vector<BedSize> card_sizes;
      for (std::size_t k = 0; k < pairs.size(); ++k) {
        if (foreign[k]) continue;
        card.push_back(pairs[k]);
        card_sizes.push_back(sizes[k]);
      }
      const bool lost = card.size() < pairs.size();
      pairs = std::move(card);
      if (pairs.size() < 8) continue;
      if (corners == Corners::seen || corners == Corners::ambiguous) {
        const auto odd = odd_sized(card_sizes);
        if (const auto fixed = settled(grid, grid_points, fitted, oriented.symmetry, pairs, odd, width, height)) {
          p = *fixed;
        } else {
          corners = Corners::refused;
        }
      } else if (lost) {
        p = levenberg_marquardt(pairs, width, height, p);
      }
    }
    CameraModel model = model_of(p, width, height);
    model.dots = pairs.size();
    model.focus = focus;
    model.calibrated_at = clock();
    model.rms_mm = rms_mm_of(model, pairs);
    const bool passes = std::holds_alternative<CameraModel>(judge(grid, model, pairs));
    // One that could as well be turned never lines up, but its failure is
    // news as a model of the card's own orientation.
    if ((corners == Corners::refused || corners == Corners::ambiguous) && passes) {
      refused.push_back(std::move(model));
      continue;
    }
    if (corners == Corners::ambiguous) corners = Corners::seen;
    if (corners == Corners::seen && passes) passing.push_back(model);
    if (corners == Corners::unmatched && passes) unmatched_passes = true;
    auto& [chosen, chosen_pairs] = corners == Corners::seen ? best : other;
    // A NaN rmsMM never beats a number.
    if (!chosen || model.dots > chosen->dots ||
        (model.dots == chosen->dots && model.rms_mm < chosen->rms_mm)) {
      if (corners != Corners::seen) other_refused = corners == Corners::refused;
      chosen = std::move(model);
      chosen_pairs = std::move(pairs);
    }
  }

  // Two models that line the dots up turn the card differently.
  for (const auto& model : passing) {
    if (!same_orientation(grid, model, passing.front())) return CameraCalibrationError{Kind::no_corner_dots, 0};
  }
  // A model that lined up the dots but was the card's mirror image, put
  // ordinary dots at its corners or could as well be turned: the answer
  // stands only when that model is the answer's image under no symmetry of
  // the grid and matched fewer dots (a start shifted along the card).
  const auto refuse = [&] {
    if (refused_models) *refused_models = refused;
    return CameraCalibrationError{Kind::no_corner_dots, 0};
  };
  if (best.first) {
    auto result = judge(grid, std::move(*best.first), best.second);
    if (const auto* model = std::get_if<CameraModel>(&result)) {
      for (const auto& other_model : refused) {
        if (other_model.dots >= model->dots || turned_apart(grid, *model, other_model)) return refuse();
      }
      return result;
    }
    if (!refused.empty()) return refuse();
    // What lines up the dots lacks a corner dot: that, not this one's fault, is the news.
    if (unmatched_passes) return CameraCalibrationError{Kind::no_corner_dots, 0};
    return result;
  }
  if (!refused.empty()) return refuse();
  // Enough dots to line up, but no start held: the corners didn't lead anywhere.
  if (!other.first) {
    if (kept.size() >= needed_dots(grid)) return CameraCalibrationError{Kind::no_corner_dots, 0};
    return CameraCalibrationError{Kind::too_few_dots, 0};
  }
  // What went wrong with the best of the rest. One that matched the card's
  // count but was refused for its corner dots failed at the corners,
  // whatever else it missed; one that passes without the corner dots is a
  // line-up of the wrong places.
  if (other_refused && other.first->dots >= needed_dots(grid)) return CameraCalibrationError{Kind::no_corner_dots, 0};
  auto result = judge(grid, std::move(*other.first), other.second);
  if (std::holds_alternative<CameraModel>(result)) return CameraCalibrationError{Kind::no_corner_dots, 0};
  return result;
}

CalibrationResult judge(const CalibrationGrid& grid, CameraModel model, const std::vector<MatchPair>& pairs) {
  using Kind = CameraCalibrationError::Kind;
  const auto dots = static_cast<double>(model.dots);
  // However many were seen, the count is what the model matched: how far
  // the rest lie from a model that matched only part of the card says how
  // badly it guessed, not how far the card moved.
  if (model.dots < needed_dots(grid)) return CameraCalibrationError{Kind::too_few_dots, dots};
  std::vector<geom::Point> matched;
  matched.reserve(pairs.size());
  for (const auto& pair : pairs) matched.push_back(pair.grid);
  if (!reaches_corners(grid, matched)) return CameraCalibrationError{Kind::corner_uncovered, dots};
  // Not-a-number fails: a model with nulls in its document never reads back.
  if (!(model.rms_mm <= 1.5)) return CameraCalibrationError{Kind::poor_fit, model.rms_mm};
  const double worst = worst_mm(model, pairs);
  model.worst_mm = worst;
  if (!(worst <= 1.5)) return CameraCalibrationError{Kind::dot_off, worst};
  return model;
}

std::uint64_t needed_dots(const CalibrationGrid& grid) {
  const std::uint64_t n = grid.columns * grid.rows;
  return std::max<std::uint64_t>(8, static_cast<std::uint64_t>(std::ceil(0.75 * static_cast<double>(n))));
}

bool same_orientation(const CalibrationGrid& grid, const CameraModel& a, const CameraModel& b) {
  const auto points = grid.points();
  const auto a0 = a.project(points[0].x, points[0].y);
  const auto a1 = a.project(points[1].x, points[1].y);
  const auto b0 = b.project(points[0].x, points[0].y);
  const auto a_row = a.project(points[grid.columns - 1].x, points[grid.columns - 1].y);
  const auto b_row = b.project(points[grid.columns - 1].x, points[grid.columns - 1].y);
  if (!a0 || !a1 || !b0 || !a_row || !b_row) return false;
  // Turned or swapped, the corner dots lie whole rows apart; one line-up
  // twice puts them within a fraction of a spacing.
  const double spacing = distance(*a0, *a1);
  return distance(*a0, *b0) < 0.5 * spacing && distance(*a_row, *b_row) < 0.5 * spacing;
}

std::vector<MatchPair> match_dots(const std::vector<geom::Point>& grid_points,
                                  const std::vector<Blob>& seen, const Parameters& parameters,
                                  std::uint64_t width, std::uint64_t height) {
  std::vector<std::optional<geom::Point>> predicted;
  predicted.reserve(grid_points.size());
  for (const auto& g : grid_points) predicted.push_back(project(parameters, width, height, g.x, g.y));

  std::vector<geom::Point> known;  // the predictions that exist
  std::vector<std::size_t> known_grid;
  for (std::size_t i = 0; i < predicted.size(); ++i) {
    if (!predicted[i]) continue;
    known.push_back(*predicted[i]);
    known_grid.push_back(i);
  }
  std::vector<geom::Point> centres;
  centres.reserve(seen.size());
  for (const auto& dot : seen) centres.push_back(centre(dot));
  // A prediction that isn't a finite number compares oddly with everything:
  // only the plain search is sure to treat it alike.
  const bool finite = std::all_of(known.begin(), known.end(), [](const geom::Point& p) {
    return std::isfinite(p.x) && std::isfinite(p.y);
  });
  const auto by_prediction = finite ? Cells::over(known) : std::nullopt;
  const auto by_centre = finite ? Cells::over(centres) : std::nullopt;

  struct Candidate {
    double distance;
    std::size_t grid;
    std::size_t dot;
  };
  std::vector<Candidate> candidates;
  std::vector<std::pair<std::size_t, double>> near;  // dot, distance
  for (std::size_t k = 0; k < known.size(); ++k) {
    const geom::Point q = known[k];
    double nearest = std::numeric_limits<double>::infinity();
    if (by_prediction) {
      nearest = by_prediction->nearest_other(known, k);
    } else {
      for (std::size_t other = 0; other < known.size(); ++other) {
        if (other != k) nearest = std::min(nearest, distance(q, known[other]));
      }
    }
    const double radius = 0.4 * nearest;
    near.clear();
    const auto consider = [&](std::size_t j) {
      const double d = distance(q, centres[j]);
      if (d < radius) near.emplace_back(j, d);
    };
    if (by_centre) {
      by_centre->within(q, radius, consider);
      // Cells hand dots over out of order; the ties below keep dot order.
      std::sort(near.begin(), near.end());
    } else {
      for (std::size_t j = 0; j < centres.size(); ++j) consider(j);
    }
    for (const auto& [j, d] : near) candidates.push_back({d, known_grid[k], j});
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.distance < b.distance; });
  std::vector<bool> grid_taken(grid_points.size(), false);
  std::vector<bool> dot_taken(seen.size(), false);
  std::vector<MatchPair> pairs;
  for (const auto& c : candidates) {
    if (grid_taken[c.grid] || dot_taken[c.dot]) continue;
    grid_taken[c.grid] = true;
    dot_taken[c.dot] = true;
    pairs.push_back({grid_points[c.grid], centres[c.dot]});
  }
  return pairs;
}

Parameters levenberg_marquardt(const std::vector<MatchPair>& pairs, std::uint64_t width,
                               std::uint64_t height, Parameters p) {
  return least_squares(pairs, width, height, p, 10);
}

namespace {

// Damped least squares over the first `count` parameters, the rest held
// (the second lens term tied to the first when a reach is given).
Parameters least_squares(const std::vector<MatchPair>& pairs, std::uint64_t width, std::uint64_t height,
                         Parameters p, std::size_t count, double reach) {
  const auto tied = [&](Parameters& q) {
    if (reach > 0) q[9] = least_unturning_k2(q[8], reach);
  };
  constexpr std::array<double, 10> base{1e-6, 1e-6, 1e-4, 1e-6, 1e-6, 1e-4, 1e-10, 1e-10, 1e-6, 1e-6};
  std::vector<double> r;
  tied(p);
  if (!residuals(pairs, width, height, p, r)) return p;
  double current = cost(r);
  double lambda = 0.001;
  const std::size_t m = r.size();
  std::vector<std::vector<double>> jacobian(count, std::vector<double>(m));
  std::vector<double> plus;
  std::vector<double> minus;
  std::vector<double> trial;
  for (int iteration = 1; iteration <= 60; ++iteration) {
    for (std::size_t i = 0; i < count; ++i) {
      const double h = std::max(base[i], 1e-6 * std::abs(p[i]));
      Parameters up = p;
      Parameters down = p;
      up[i] += h;
      down[i] -= h;
      tied(up);
      tied(down);
      if (!residuals(pairs, width, height, up, plus) || !residuals(pairs, width, height, down, minus)) {
        return p;
      }
      for (std::size_t k = 0; k < m; ++k) jacobian[i][k] = (plus[k] - minus[k]) / (2 * h);
    }
    std::vector<std::vector<double>> a(count, std::vector<double>(count, 0.0));
    std::vector<double> g(count, 0.0);
    for (std::size_t i = 0; i < count; ++i) {
      for (std::size_t j = 0; j < count; ++j) {
        double sum = 0;
        for (std::size_t k = 0; k < m; ++k) sum += jacobian[i][k] * jacobian[j][k];
        a[i][j] = sum;
      }
      double sum = 0;
      for (std::size_t k = 0; k < m; ++k) sum += jacobian[i][k] * r[k];
      g[i] = sum;
    }
    bool stepped = false;
    for (int attempt = 0; attempt < 10; ++attempt) {
      auto damped = a;
      for (std::size_t i = 0; i < count; ++i) damped[i][i] = a[i][i] + lambda * std::max(1e-12, a[i][i]);
      std::vector<double> minus_g(count);
      for (std::size_t i = 0; i < count; ++i) minus_g[i] = -g[i];
      const auto delta = solve(std::move(damped), std::move(minus_g));
      Parameters next = p;
      if (delta) {
        for (std::size_t i = 0; i < count; ++i) next[i] = p[i] + (*delta)[i];
        tied(next);
      }
      if (!delta || !residuals(pairs, width, height, next, trial) || !(cost(trial) < current)) {
        lambda *= 10;
        continue;
      }
      const double next_cost = cost(trial);
      const double gain = current - next_cost;
      p = next;
      r = trial;
      current = next_cost;
      lambda /= 10;
      if (gain < 1e-10 * std::max(1.0, next_cost)) return p;
      lambda = std::max(lambda, 1e-12);
      stepped = true;
      break;
    }
    if (!stepped) return p;
  }
  return p;
}

}  // namespace

std::optional<std::vector<double>> solve(std::vector<std::vector<double>> a, std::vector<double> b) {
  const std::size_t n = b.size();
  if (a.size() != n) return std::nullopt;
  for (const auto& row : a) {
    if (row.size() != n) return std::nullopt;
  }
  for (std::size_t k = 0; k < n; ++k) {
    std::size_t pivot = k;
    double largest = std::abs(a[k][k]);
    for (std::size_t i = k + 1; i < n; ++i) {
      if (std::abs(a[i][k]) > largest) {
        largest = std::abs(a[i][k]);
        pivot = i;
      }
    }
    if (!(largest > 1e-15)) return std::nullopt;
    std::swap(a[k], a[pivot]);
    std::swap(b[k], b[pivot]);
    for (std::size_t i = k + 1; i < n; ++i) {
      const double factor = a[i][k] / a[k][k];
      if (factor == 0) continue;
      for (std::size_t j = k; j < n; ++j) a[i][j] -= factor * a[k][j];
      b[i] -= factor * b[k];
    }
  }
  std::vector<double> x(n, 0.0);
  for (std::size_t k = n; k-- > 0;) {
    double sum = b[k];
    for (std::size_t j = k + 1; j < n; ++j) sum -= a[k][j] * x[j];
    x[k] = sum / a[k][k];
  }
  return x;
}

bool reaches_corners(const CalibrationGrid& grid, const std::vector<geom::Point>& points) {
  const double dx = grid.column_spacing();
  const double dy = grid.row_spacing();
  const auto all = grid.points();
  const std::uint64_t c = grid.columns;
  const std::uint64_t r = grid.rows;
  for (const std::uint64_t place : {std::uint64_t{0}, c - 1, (r - 1) * c, r * c - 1}) {
    const geom::Point corner = all[place];
    const bool near = std::any_of(points.begin(), points.end(), [&](const geom::Point& p) {
      return std::abs(p.x - corner.x) <= 1.01 * dx && std::abs(p.y - corner.y) <= 1.01 * dy;
    });
    if (!near) return false;
  }
  return true;
}

double worst_mm(const CameraModel& model, const std::vector<MatchPair>& pairs) {
  double worst = 0;
  for (const auto& [g, c] : pairs) {
    const auto a = model.project(g.x, g.y);
    if (!a) continue;
    const auto offset = offset_mm(model, g, c);
    const double e = offset ? length(*offset) : distance(*a, c);
    // Not-a-number sticks: it must fail the check, not hide behind a larger error.
    if (!(e <= worst) && !std::isnan(worst)) worst = e;
  }
  return worst;
}

std::vector<std::optional<geom::Point>> check_offsets(const CameraModel& model,
                                                      const std::vector<geom::Point>& checks,
                                                      const std::vector<Blob>& seen) {
  std::vector<std::optional<geom::Point>> result;
  result.reserve(checks.size());
  for (const auto& check : checks) {
    std::optional<geom::Point> best;
    for (const auto& dot : seen) {
      const auto o = offset_mm(model, check, centre(dot));
      if (!o || !(length(*o) <= 10)) continue;
      if (!best || length(*best) > length(*o)) best = o;
    }
    result.push_back(best);
  }
  return result;
}

std::vector<geom::Point> convex_hull(std::vector<geom::Point> points) {
  std::sort(points.begin(), points.end(), [](const geom::Point& a, const geom::Point& b) {
    return std::tie(a.x, a.y) < std::tie(b.x, b.y);
  });
  if (points.size() < 3) return points;
  const auto cross = [](geom::Point o, geom::Point a, geom::Point b) {
    return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
  };
  const auto chain = [&](auto begin, auto end) {
    std::vector<geom::Point> list;
    for (auto it = begin; it != end; ++it) {
      while (list.size() >= 2 && cross(list[list.size() - 2], list.back(), *it) <= 0) list.pop_back();
      list.push_back(*it);
    }
    list.pop_back();
    return list;
  };
  auto hull = chain(points.begin(), points.end());
  const auto upper = chain(points.rbegin(), points.rend());
  hull.insert(hull.end(), upper.begin(), upper.end());
  return hull;
}

}  // namespace camera
