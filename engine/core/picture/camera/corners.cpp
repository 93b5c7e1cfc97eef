#include "core/picture/camera/corners.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <tuple>
#include <utility>

namespace camera {
namespace {

// z of a × b in picture coordinates; negative where a camera looking down
// sees the bed's x then y (the picture's y runs down).
double turn(geom::Point a, geom::Point b) { return a.x * b.y - a.y * b.x; }

// Bed pixels per mm² of the model at bed point p; 0 where it doesn't project.
double pixels_per_mm2(const CameraModel& model, geom::Point p) {
  const auto a = model.project(p.x, p.y);
  const auto ax = model.project(p.x + 1, p.y);
  const auto ay = model.project(p.x, p.y + 1);
  if (!a || !ax || !ay) return 0;
  return std::abs(turn({ax->x - a->x, ax->y - a->y}, {ay->x - a->x, ay->y - a->y}));
}

// The bed areas, mm², of the big and the medium dot with the rim that blur
// and the burn add, measured on the ordinary dots: the middle of `areas`.
std::pair<double, double> corner_areas(const CalibrationGrid& grid, std::vector<double> areas) {
  const auto middle = areas.begin() + static_cast<std::ptrdiff_t>(areas.size() / 2);
  std::nth_element(areas.begin(), middle, areas.end());
  const double rim = std::clamp(std::sqrt(*middle / std::numbers::pi) - grid.dot_diameter / 2, -0.6, 1.0);
  const auto disc = [&](double diameter) { return std::numbers::pi * std::pow(diameter / 2 + rim, 2); };
  return {disc(grid.big_dot_diameter), disc(grid.medium_dot_diameter)};
}

// Every symmetry of the grid, the identity first.
std::vector<Symmetry> symmetries(const CalibrationGrid& grid) {
  std::vector<Symmetry> list;
  for (const bool swap : {false, true}) {
    if (swap && grid.columns != grid.rows) break;
    for (const bool flip_columns : {false, true}) {
      for (const bool flip_rows : {false, true}) list.push_back({swap, flip_columns, flip_rows});
    }
  }
  return list;
}

}  // namespace

std::uint64_t Symmetry::operator()(const CalibrationGrid& grid, std::uint64_t place) const {
  std::uint64_t column = place % grid.columns, row = place / grid.columns;
  if (swap) std::swap(column, row);
  if (flip_columns) column = grid.columns - 1 - column;
  if (flip_rows) row = grid.rows - 1 - row;
  return row * grid.columns + column;
}

bool looks_down(const CalibrationGrid& grid, const CameraModel& model) {
  const geom::Point middle{grid.width / 2, grid.height / 2};
  const auto a = model.project(middle.x, middle.y);
  const auto ax = model.project(middle.x + 1, middle.y);
  const auto ay = model.project(middle.x, middle.y + 1);
  return a && ax && ay && turn({ax->x - a->x, ax->y - a->y}, {ay->x - a->x, ay->y - a->y}) < 0;
}

std::uint64_t place_of(const CalibrationGrid& grid, geom::Point p) {
  const auto index = [](double offset, double spacing, std::uint64_t count) {
    const double at = std::round(offset / spacing);
    if (!(at > 0)) return std::uint64_t{0};
    return std::min(count - 1, static_cast<std::uint64_t>(at));
  };
  return index(p.y - grid.margin, grid.row_spacing(), grid.rows) * grid.columns +
         index(p.x - grid.margin, grid.column_spacing(), grid.columns);
}

std::optional<CameraModel> turned(const CalibrationGrid& grid, const CameraModel& model, const Symmetry& s) {
  using Matrix = std::array<double, 9>;
  const auto times = [](const Matrix& a, const Matrix& b) {
    Matrix c{};
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) {
        for (int k = 0; k < 3; ++k) c[3 * i + j] += a[3 * i + k] * b[3 * k + j];
      }
    }
    return c;
  };
  const double dx = grid.column_spacing(), dy = grid.row_spacing(), m = grid.margin;
  const auto last_column = static_cast<double>(grid.columns - 1), last_row = static_cast<double>(grid.rows - 1);
  // Bed to (column, row), the symmetry, and back.
  Matrix a{1 / dx, 0, -m / dx, 0, 1 / dy, -m / dy, 0, 0, 1};
  if (s.swap) a = times({0, 1, 0, 1, 0, 0, 0, 0, 1}, a);
  if (s.flip_columns) a = times({-1, 0, last_column, 0, 1, 0, 0, 0, 1}, a);
  if (s.flip_rows) a = times({1, 0, 0, 0, -1, last_row, 0, 0, 1}, a);
  a = times({dx, 0, m, 0, dy, m, 0, 0, 1}, a);
  Matrix h{};
  std::copy_n(model.homography.begin(), 9, h.begin());
  Matrix result = times(h, a);
  if (!(std::abs(result[8]) > 1e-12)) return std::nullopt;
  for (double& value : result) value /= result[8];
  CameraModel out = model;
  out.homography.assign(result.begin(), result.end());
  return out;
}

double least_corner_ratio(double dot_width_px) {
  // Blur spreads a small dot's edge over a pixel or two, which narrows the
  // two corner dots' ratio (real cards show 1.19–1.27 at 3 px); but a
  // mirrored card with its big dot half hidden shows 1.185 there, read the
  // card's way round.
  return std::clamp(1.3 - 0.06 * (4.5 - dot_width_px), 1.21, 1.3);
}

Orientation orientation(const CalibrationGrid& grid, const std::vector<MatchPair>& pairs,
                        const std::vector<double>& areas, double dot_width_px,
                        const std::vector<bool>& in_picture, std::vector<bool>& foreign) {
  const std::uint64_t n = grid.columns * grid.rows;
  std::vector<double> sorted;
  for (const double area : areas) {
    if (area > 0) sorted.push_back(area);
  }
  foreign.assign(pairs.size(), false);
  if (sorted.empty()) return {};
  const auto [big, medium] = corner_areas(grid, std::move(sorted));
  const double ratio = least_corner_ratio(dot_width_px);

  std::vector<double> at(n, -1);  // bed area by place; −1 where no dot is matched
  // Where a dot could lie unseen: under a blob too big to be one, or where
  // nothing was seen inside the picture. A place beyond the picture's edge
  // hides nothing a turn could need.
  std::vector<bool> hidden(in_picture);
  hidden.resize(n, false);
  std::vector<bool> foreign_at(n, false);
  for (std::size_t k = 0; k < pairs.size(); ++k) {
    const std::uint64_t place = place_of(grid, pairs[k].grid);
    if (areas[k] > 1.4 * big) {
      foreign[k] = true;
      foreign_at[place] = true;
      hidden[place] = true;
      continue;
    }
    at[place] = areas[k];
    hidden[place] = false;
  }
  const std::uint64_t far_corners[] = {(grid.rows - 1) * grid.columns, n - 1};
  Orientation found;
  int holding = 0;
  int possible = 0;  // turns, not mirrors, that could hold a hidden or faint corner dot
  bool mirrored = false;
  bool corner_unmatched = false;
  for (const Symmetry& s : symmetries(grid)) {
    const std::uint64_t big_place = s(grid, 0), medium_place = s(grid, grid.columns - 1);
    const double a0 = at[big_place], a1 = at[medium_place];
    // A dot may hide under paper, burn faintly or lie under a magnet too
    // large to be one: a turn whose corner places could hold the card's
    // corner dots so is as likely as the one that plainly holds them.
    // A blob too big to be a dot at place columns − 1 makes no turn possible:
    // the medium dot of a plain view far up a tilted card measures near a
    // big dot's area, and would turn it wherever an ordinary corner blob
    // runs into something dark.
    // Place 0 at 0.8 of a big dot rather than the corner test's 0.75: far up
    // a tilted card blur swells a plain view's medium dot to 0.78 of one.
    if (!s.mirror() && ((a0 < 0 && hidden[big_place]) || a0 >= 0.8 * big) && a1 <= 1.6 * medium &&
        !foreign_at[medium_place]) {
      ++possible;
    }
    if (a0 < 0 || a1 < 0) {
      corner_unmatched = corner_unmatched || s.identity();
      continue;
    }
    // Only the other corners: a speck that joins an ordinary dot inside
    // the card says nothing of its orientation.
    double others = -1;
    for (const std::uint64_t q : far_corners) others = std::max(others, at[s(grid, q)]);
    const bool holds = a0 >= 0.75 * big && a0 >= ratio * a1 && a1 <= 1.6 * medium && a1 > others &&
                       others <= 0.75 * medium;
    if (!holds) continue;
    ++holding;
    mirrored = mirrored || s.mirror();
    found.symmetry = s;
  }
  if (holding == 1 && !mirrored) {
    found.corners = possible == 1 ? Corners::seen : Corners::ambiguous;
  } else if (holding == 0 && corner_unmatched) {
    found.corners = Corners::unmatched;
  }
  return found;
}

bool corners_agree(const CalibrationGrid& grid, const CameraModel& model, const std::vector<Blob>& dots) {
  if (model.homography.size() < 9) return true;
  const auto points = grid.points();
  const auto pairs = match_dots(points, dots, parameters_of(model), model.width, model.height);
  if (pairs.size() < needed_dots(grid)) return true;
  std::vector<Blob> by_place = dots;
  std::sort(by_place.begin(), by_place.end(),
            [](const Blob& a, const Blob& b) { return std::tie(a.x, a.y) < std::tie(b.x, b.y); });
  const auto areas = bed_areas(model, pairs, by_place);
  const auto [big, medium] = corner_areas(grid, areas);
  const std::uint64_t n = points.size(), c = grid.columns;
  double at_zero = -1, elsewhere = -1;
  for (std::size_t k = 0; k < pairs.size(); ++k) {
    if (areas[k] > 1.4 * big) continue;  // larger than any dot of the card: not one
    const std::uint64_t place = place_of(grid, pairs[k].grid);
    if (place == 0) at_zero = areas[k];
    if (place == c - 1 || place == n - c || place == n - 1) elsewhere = std::max(elsewhere, areas[k]);
  }
  return !(elsewhere >= 0.75 * medium && elsewhere >= at_zero);
}

bool turned_apart(const CalibrationGrid& grid, const CameraModel& a, const CameraModel& b) {
  const auto points = grid.points();
  const std::uint64_t c = grid.columns, n = points.size();
  const std::uint64_t corners[] = {0, c - 1, n - c, n - 1};
  const auto seen = [&](const CameraModel& model, std::uint64_t place) { return model.project(points[place].x, points[place].y); };
  for (const Symmetry& s : symmetries(grid)) {
    if (s.identity()) continue;
    bool all = true;
    for (const std::uint64_t q : corners) {
      // Within half the gap to that corner's neighbour along its row.
      const std::uint64_t p = s(grid, q);
      const auto here = seen(b, q), there = seen(a, p), near = seen(a, p % c == 0 ? p + 1 : p - 1);
      if (!here || !there || !near) return false;
      const double gap = std::hypot(near->x - there->x, near->y - there->y);
      all = all && std::hypot(here->x - there->x, here->y - there->y) < 0.5 * gap;
    }
    if (all) return true;
  }
  return false;
}

std::vector<double> bed_areas(const CameraModel& model, const std::vector<MatchPair>& pairs,
                              const std::vector<Blob>& by_place) {
  std::vector<double> areas;
  areas.reserve(pairs.size());
  for (const auto& pair : pairs) {
    // by_place is sorted by centre, so each matched dot is found by its centre.
    const auto found = std::lower_bound(by_place.begin(), by_place.end(), pair.seen, [](const Blob& dot, geom::Point q) {
      return std::tie(dot.x, dot.y) < std::tie(q.x, q.y);
    });
    const double scale = pixels_per_mm2(model, pair.grid);
    const bool known = found != by_place.end() && found->x == pair.seen.x && found->y == pair.seen.y;
    areas.push_back(known && scale > 0 ? static_cast<double>(found->size) / scale : 0);
  }
  return areas;
}



}  // namespace camera
