#include "core/picture/camera/corners.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <tuple>
#include <utility>

namespace camera {
namespace {

// A fifth of a disc hidden stretches it by 1 / √0.8 over a disc of the
// area left; a whole dot seen through blur and pixels stays within a few
// per cent of the ordinary dots' stretch.
constexpr double least_stretch = 1.12;

// The area, over the ordinary dots' middle, of a blob that is two things.
constexpr double two_things = 1.5;

// z of a × b in picture coordinates; negative where a camera looking down
// sees the bed's x then y (the picture's y runs down).
double turn(geom::Point a, geom::Point b) { return a.x * b.y - a.y * b.x; }

// The picture's steps, pixels, for a millimetre along the bed's x and y at
// bed point p; nothing where the model doesn't project there.
std::optional<std::pair<geom::Point, geom::Point>> local_scale(const CameraModel& model, geom::Point p) {
  const auto a = model.project(p.x, p.y);
  const auto ax = model.project(p.x + 1, p.y);
  const auto ay = model.project(p.x, p.y + 1);
  if (!a || !ax || !ay) return std::nullopt;
  return std::pair{geom::Point{ax->x - a->x, ax->y - a->y}, geom::Point{ay->x - a->x, ay->y - a->y}};
}

// The width, mm, of the disc whose spread along its widest axis matches the
// blob's, its second moments taken back to the bed through the local steps
// a and b; 0 when the blob's spread isn't known.
double width_on_bed(const std::array<double, 3>& spread, geom::Point a, geom::Point b) {
  const auto [xx, xy, yy] = spread;
  const double det = turn(a, b);
  if (!(xx > 0 && yy > 0) || !(std::abs(det) > 0)) return 0;
  // The inverse of the steps' matrix [a b], applied on both sides.
  const double i00 = b.y / det, i01 = -b.x / det, i10 = -a.y / det, i11 = a.x / det;
  const double sxx = i00 * (i00 * xx + i01 * xy) + i01 * (i00 * xy + i01 * yy);
  const double sxy = i10 * (i00 * xx + i01 * xy) + i11 * (i00 * xy + i01 * yy);
  const double syy = i10 * (i10 * xx + i11 * xy) + i11 * (i10 * xy + i11 * yy);
  const double largest = (sxx + syy) / 2 + std::sqrt(std::pow((sxx - syy) / 2, 2) + sxy * sxy);
  // A disc of radius r spreads r²/4 along every axis.
  return largest > 0 ? 4 * std::sqrt(largest) : 0;
}

// The middle of the known (positive) values; 0 when none is known.
double middle_of(std::vector<double> values) {
  std::erase_if(values, [](double v) { return !(v > 0); });
  if (values.empty()) return 0;
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

// The rim, mm, that blur and the burn add to a dot's radius, from the
// middle width of the ordinary dots.
double rim_of(const CalibrationGrid& grid, double middle_width) {
  return std::clamp(middle_width / 2 - grid.dot_diameter / 2, -0.6, 1.0);
}

// The bed areas, mm², of the big and the medium dot with the rim that blur
// and the burn add, measured on the ordinary dots: the middle of `areas`.
std::pair<double, double> corner_areas(const CalibrationGrid& grid, const std::vector<double>& areas) {
  const double rim = rim_of(grid, 2 * std::sqrt(middle_of(areas) / std::numbers::pi));
  const auto disc = [&](double diameter) { return std::numbers::pi * std::pow(diameter / 2 + rim, 2); };
  return {disc(grid.big_dot_diameter), disc(grid.medium_dot_diameter)};
}

// Which matched dots are a big dot partly hidden: a blob cut by an edge
// keeps the width of the dot it was (a chord's part of a disc spreads as
// far along the chord as the whole disc) but lacks its area, so it is
// wider than a disc of its own area, and here as wide as a big dot rather
// than a medium one. Widths are taken against the ordinary dots': in
// their measure a whole dot is as wide as a disc of its area, whatever
// blur and the pixels add.
std::vector<bool> big_dots_cut(const CalibrationGrid& grid, const std::vector<double>& areas,
                               const std::vector<double>& widths) {
  std::vector<double> stretch(areas.size(), 0);  // width over a disc's of the same area
  for (std::size_t k = 0; k < areas.size(); ++k) {
    if (areas[k] > 0 && widths[k] > 0) stretch[k] = widths[k] / (2 * std::sqrt(areas[k] / std::numbers::pi));
  }
  std::vector<bool> cut(areas.size(), false);
  const double whole = middle_of(stretch);
  if (!(whole > 0)) return cut;
  std::vector<double> measured(widths.size());
  for (std::size_t k = 0; k < widths.size(); ++k) measured[k] = widths[k] / whole;
  // Halfway between the medium and the big dot with their rim.
  const double wide = (grid.big_dot_diameter + grid.medium_dot_diameter) / 2 + 2 * rim_of(grid, middle_of(measured));
  for (std::size_t k = 0; k < areas.size(); ++k) {
    cut[k] = stretch[k] >= least_stretch * whole && measured[k] >= wide;
  }
  return cut;
}

// Which matched dots are a big dot partly hidden, told by where their centre
// lies: what an edge leaves of a disc has its centre pulled away from the
// edge, so a blob well off its place is a disc cut, and its area with the
// part its centre says is missing makes the disc it was. Where that is
// nearer a big dot than a medium one, it is a big dot under an edge, however
// round blur has made it on small dots. Blur and the burn swell the dots of
// a picture by much the same factor, so areas are taken back to the card's
// by the ordinary dots'.
std::vector<bool> big_dots_off_centre(const CalibrationGrid& grid, const std::vector<double>& areas,
                                      const std::vector<double>& offs) {
  std::vector<bool> cut(areas.size(), false);
  const double middle = middle_of(areas);
  if (!(middle > 0)) return cut;
  const double to_card = std::numbers::pi * std::pow(grid.dot_diameter / 2, 2) / middle;
  // A disc cut by a chord seen at half-angle t from its centre: the part
  // left, and its centre's distance from the disc's, in radii.
  const auto left = [](double t) { return (t - std::sin(t) * std::cos(t)) / std::numbers::pi; };
  const auto pulled = [](double t) { return 4 * std::pow(std::sin(t), 3) / (3 * (2 * t - std::sin(2 * t))); };
  // offset² / area = pulled² / (π left) falls as more of the disc is left.
  const auto measure = [&](double t) { return std::pow(pulled(t), 2) / (std::numbers::pi * left(t)); };
  // Under three tenths hidden, too little is missing to tell from the fit's own error.
  double most = std::numbers::pi;
  for (double low = 0; most - low > 1e-9;) {
    const double mid = (low + most) / 2;
    (left(mid) < 0.7 ? low : most) = mid;
  }
  const double wide = (grid.big_dot_diameter + grid.medium_dot_diameter) / 2;
  // Only well clear of how far the fit leaves its dots: a poor fit leaves
  // whole dots as far off.
  const double clear = 4 * middle_of(offs);
  for (std::size_t k = 0; k < areas.size(); ++k) {
    const double area = areas[k] * to_card, off = offs[k];
    if (!(area > 0 && off > clear) || off * off / area < measure(most)) continue;
    double low = 1e-6, high = most;
    for (int step = 0; step < 50; ++step) {
      const double mid = (low + high) / 2;
      (measure(mid) > off * off / area ? low : high) = mid;
    }
    cut[k] = 2 * off / pulled((low + high) / 2) >= wide;
  }
  return cut;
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
                        const std::vector<BedSize>& sizes, double dot_width_px,
                        const std::vector<bool>& in_picture, std::vector<bool>& foreign) {
  const std::uint64_t n = grid.columns * grid.rows;
  std::vector<double> areas, widths, offs;
  for (const auto& size : sizes) {
    areas.push_back(size.area);
    widths.push_back(size.width);
    offs.push_back(size.off);
  }
  foreign.assign(pairs.size(), false);
  if (!(middle_of(areas) > 0)) return {};
  const auto [big, medium] = corner_areas(grid, areas);
  auto cut = big_dots_cut(grid, areas, widths);
  const auto off_centre = big_dots_off_centre(grid, areas, offs);
  for (std::size_t k = 0; k < cut.size(); ++k) cut[k] = cut[k] || off_centre[k];
  const double ratio = least_corner_ratio(dot_width_px);

  std::vector<double> at(n, -1);  // bed area by place; −1 where no dot is matched
  std::vector<bool> cut_at(n, false);  // a big dot partly hidden by place
  // Where a dot could lie unseen: under a blob too big to be one, or where
  // nothing was seen inside the picture. A place beyond the picture's edge
  // hides nothing a turn could need.
  std::vector<bool> hidden(in_picture);
  hidden.resize(n, false);
  std::vector<bool> foreign_at(n, false);
  const std::uint64_t far_corners[] = {(grid.rows - 1) * grid.columns, n - 1};
  const double ordinary = middle_of(areas);
  for (std::size_t k = 0; k < pairs.size(); ++k) {
    const std::uint64_t place = place_of(grid, pairs[k].grid);
    // Away from the corners every dot is an ordinary one: a blob half as
    // large again is a dot joined by a speck or a mark, whose centre lies
    // between the two, so it doesn't place the card.
    const bool corner = place == 0 || place == grid.columns - 1 || place == far_corners[0] || place == far_corners[1];
    if (!corner && areas[k] > two_things * ordinary) {
      foreign[k] = true;
      continue;
    }
    if (areas[k] > 1.4 * big) {
      foreign[k] = true;
      foreign_at[place] = true;
      hidden[place] = true;
      continue;
    }
    at[place] = areas[k];
    cut_at[place] = cut[k];
    hidden[place] = false;
  }
  Orientation found;
  int holding = 0;
  std::vector<Symmetry> possible;  // turns, not mirrors, that could hold a hidden or faint corner dot
  bool mirrored = false;
  bool corner_unmatched = false;
  for (const Symmetry& s : symmetries(grid)) {
    const std::uint64_t big_place = s(grid, 0), medium_place = s(grid, grid.columns - 1);
    const double a0 = at[big_place], a1 = at[medium_place];
    // A big dot partly hidden can't stand for a medium dot.
    const bool cut0 = cut_at[big_place], cut1 = cut_at[medium_place];
    // A dot may hide under paper, burn faintly or lie under a magnet too
    // large to be one: a turn whose corner places could hold the card's
    // corner dots so is as likely as the one that plainly holds them.
    // A blob too big to be a dot at place columns − 1 makes no turn possible:
    // the medium dot of a plain view far up a tilted card measures near a
    // big dot's area, and would turn it wherever an ordinary corner blob
    // runs into something dark.
    // Place 0 at 0.8 of a big dot rather than the corner test's 0.75: far up
    // a tilted card blur swells a plain view's medium dot to 0.78 of one.
    const bool could_be_big = (a0 < 0 && hidden[big_place]) || a0 >= 0.8 * big || (a0 >= 0.5 * big && cut0);
    if (!s.mirror() && could_be_big && a1 <= 1.6 * medium && !foreign_at[medium_place]) possible.push_back(s);
    if (a0 < 0 || a1 < 0) {
      corner_unmatched = corner_unmatched || s.identity();
      continue;
    }
    // Only the other corners: a speck that joins an ordinary dot inside
    // the card says nothing of its orientation.
    double others = -1;
    for (const std::uint64_t q : far_corners) others = std::max(others, at[s(grid, q)]);
    const bool holds = a0 >= 0.75 * big && a0 >= ratio * a1 && a1 <= 1.6 * medium && !cut1 && a1 > others &&
                       others <= 0.75 * medium;
    if (!holds) continue;
    ++holding;
    mirrored = mirrored || s.mirror();
    found.symmetry = s;
  }
  if (holding == 1 && !mirrored) {
    // Seen only when the turn that holds them is the one possible turn: a
    // big dot under 0.8 of one at its place 0 may as well be a medium dot
    // swollen by blur while the big dot lies faint or hidden elsewhere, and
    // another possible turn may hold the card's corner dots so.
    const auto holder = std::find(possible.begin(), possible.end(), found.symmetry);
    const bool another = holder == possible.end() || possible.size() > 1;
    found.corners = another ? Corners::ambiguous : Corners::seen;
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
  std::vector<double> areas;
  for (const auto& size : bed_sizes(model, pairs, by_place)) areas.push_back(size.area);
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

std::vector<BedSize> bed_sizes(const CameraModel& model, const std::vector<MatchPair>& pairs,
                               const std::vector<Blob>& by_place) {
  std::vector<BedSize> sizes;
  sizes.reserve(pairs.size());
  for (const auto& pair : pairs) {
    // by_place is sorted by centre, so each matched dot is found by its centre.
    const auto found = std::lower_bound(by_place.begin(), by_place.end(), pair.seen, [](const Blob& dot, geom::Point q) {
      return std::tie(dot.x, dot.y) < std::tie(q.x, q.y);
    });
    const bool known = found != by_place.end() && found->x == pair.seen.x && found->y == pair.seen.y;
    const auto jacobian = known ? local_scale(model, pair.grid) : std::nullopt;
    BedSize size;
    if (jacobian) {
      const auto [a, b] = *jacobian;
      const double scale = std::abs(turn(a, b));
      if (scale > 0) {
        size.area = static_cast<double>(found->size) / scale;
        size.width = width_on_bed(found->spread, a, b);
        if (const auto off = offset_mm(model, pair.grid, pair.seen)) size.off = std::hypot(off->x, off->y);
      }
    }
    sizes.push_back(size);
  }
  return sizes;
}

}  // namespace camera
