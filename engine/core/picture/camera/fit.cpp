#include "core/picture/camera/fit.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <tuple>

namespace camera {
namespace {

std::optional<geom::Point> project(const Parameters& p, std::uint64_t width, std::uint64_t height,
                                   double x, double y) {
  return project_through(p.data(), p[8], p[9], width, height, x, y);
}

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

// Starting models from the corner dots B, M and a dot C above B. An affine
// map from three dots misplaces the far rows of a tilted view by more than
// the capture radius, so where the dot D above M completes the
// parallelogram closely enough, the start is the homography through all four.
std::vector<Parameters> hypotheses(const std::vector<geom::Point>& grid_points,
                                   std::uint64_t columns, const std::vector<Blob>& kept,
                                   const std::vector<std::pair<Blob, Blob>>& corner_pairs) {
  std::vector<Parameters> list;
  const geom::Point g0 = grid_points[0];
  const geom::Point g1 = grid_points[columns - 1];
  const geom::Point g2 = grid_points[columns];
  const geom::Point g3 = grid_points[2 * columns - 1];
  for (const auto& [big, medium] : corner_pairs) {
    const geom::Point b = centre(big);
    const geom::Point m = centre(medium);
    const geom::Point row{m.x - b.x, m.y - b.y};
    const double s = length(row);
    if (!(s > 0)) continue;
    for (const auto& dot : kept) {
      const geom::Point c = centre(dot);
      if (c == b || c == m) continue;
      const geom::Point t{c.x - b.x, c.y - b.y};
      const double lt = length(t);
      if (!(0.02 * s < lt && lt < 0.6 * s)) continue;
      if (!(std::abs(t.x * row.x + t.y * row.y) / (s * lt) < 0.5)) continue;
      const geom::Point p{m.x + t.x, m.y + t.y};
      const geom::Point d = centre(nearest_dot(kept, p));
      std::optional<Parameters> start;
      if (d != m && distance(d, p) < 0.4 * lt) {
        start = homography_through({{{g0, b}, {g1, m}, {g2, c}, {g3, d}}});
      }
      if (!start) start = affine_through({{{g0, b}, {g1, m}, {g2, c}}});
      if (start) list.push_back(*start);
    }
  }
  return list;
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
                            std::optional<std::int64_t> focus, const Clock& clock) {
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

  const double median = static_cast<double>(kept[kept.size() / 2].size);
  std::vector<Blob> candidates;
  for (std::size_t i = 0; i < std::min<std::size_t>(5, kept.size()); ++i) {
    if (static_cast<double>(kept[i].size) > 1.3 * median) candidates.push_back(kept[i]);
  }
  std::vector<std::pair<Blob, Blob>> corner_pairs;
  for (const auto& big : candidates) {
    if (!(static_cast<double>(big.size) > 1.8 * median)) continue;
    for (const auto& medium : candidates) {
      if ((medium.x == big.x && medium.y == big.y) || medium.size > big.size) continue;
      corner_pairs.emplace_back(big, medium);
    }
  }
  if (corner_pairs.empty()) return CameraCalibrationError{Kind::no_corner_dots, 0};

  const auto grid_points = grid.points();
  const auto starts = hypotheses(grid_points, grid.columns, kept, corner_pairs);
  std::vector<std::pair<std::size_t, Parameters>> scored;
  scored.reserve(starts.size());
  for (const auto& start : starts) {
    scored.emplace_back(match_dots(grid_points, kept, start, width, height).size(), start);
  }
  std::stable_sort(scored.begin(), scored.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });

  std::optional<CameraModel> best;
  std::vector<MatchPair> best_pairs;
  for (std::size_t h = 0; h < std::min<std::size_t>(6, scored.size()); ++h) {
    Parameters p = scored[h].second;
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
    CameraModel model = model_of(p, width, height);
    model.dots = pairs.size();
    model.focus = focus;
    model.calibrated_at = clock();
    model.rms_mm = rms_mm_of(model, pairs);
    // A NaN rmsMM never beats a number.
    if (!best || model.dots > best->dots ||
        (model.dots == best->dots && model.rms_mm < best->rms_mm)) {
      best = std::move(model);
      best_pairs = std::move(pairs);
    }
  }

  if (!best) return CameraCalibrationError{Kind::too_few_dots, 0};
  return judge(grid, std::move(*best), best_pairs, kept.size());
}

CalibrationResult judge(const CalibrationGrid& grid, CameraModel model,
                        const std::vector<MatchPair>& pairs, std::uint64_t kept) {
  using Kind = CameraCalibrationError::Kind;
  const std::uint64_t n = grid.columns * grid.rows;
  const auto needed = std::max<std::uint64_t>(
      8, static_cast<std::uint64_t>(std::ceil(0.75 * static_cast<double>(n))));
  const auto dots = static_cast<double>(model.dots);
  if (model.dots < needed) {
    // Enough dots were seen, so the fit, not the light, let the rest go.
    if (kept >= needed) return CameraCalibrationError{Kind::poor_fit, model.rms_mm};
    return CameraCalibrationError{Kind::too_few_dots, dots};
  }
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
  constexpr std::array<double, 10> base{1e-6, 1e-6, 1e-4, 1e-6, 1e-6, 1e-4, 1e-10, 1e-10, 1e-6, 1e-6};
  std::vector<double> r;
  if (!residuals(pairs, width, height, p, r)) return p;
  double current = cost(r);
  double lambda = 0.001;
  const std::size_t m = r.size();
  std::vector<std::vector<double>> jacobian(10, std::vector<double>(m));
  std::vector<double> plus;
  std::vector<double> minus;
  std::vector<double> trial;
  for (int iteration = 1; iteration <= 60; ++iteration) {
    for (std::size_t i = 0; i < 10; ++i) {
      const double h = std::max(base[i], 1e-6 * std::abs(p[i]));
      Parameters up = p;
      Parameters down = p;
      up[i] += h;
      down[i] -= h;
      if (!residuals(pairs, width, height, up, plus) || !residuals(pairs, width, height, down, minus)) {
        return p;
      }
      for (std::size_t k = 0; k < m; ++k) jacobian[i][k] = (plus[k] - minus[k]) / (2 * h);
    }
    std::vector<std::vector<double>> a(10, std::vector<double>(10, 0.0));
    std::vector<double> g(10, 0.0);
    for (std::size_t i = 0; i < 10; ++i) {
      for (std::size_t j = 0; j < 10; ++j) {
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
      for (std::size_t i = 0; i < 10; ++i) damped[i][i] = a[i][i] + lambda * std::max(1e-12, a[i][i]);
      std::vector<double> minus_g(10);
      for (std::size_t i = 0; i < 10; ++i) minus_g[i] = -g[i];
      const auto delta = solve(std::move(damped), std::move(minus_g));
      Parameters next = p;
      if (delta) {
        for (std::size_t i = 0; i < 10; ++i) next[i] = p[i] + (*delta)[i];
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
