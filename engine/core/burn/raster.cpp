/*
 * Turns a picture shape into laser moves, or into a small bitmap showing the burn. `sample`
 * decodes the picture, reduces it to grey and reads one tone per cell of the grid that `grid_over`
 * lays on the bed; `dither` makes burn levels of the tones; `toolpath` joins neighbours of equal
 * power into runs and hands them to a scan writer row by row. `burn_preview` runs the first two
 * steps, often at a coarser pitch, and paints the outcome. The steps share one layout, row after
 * row from the top, and the negative `outside` level, which marks cells that must neither burn nor
 * be painted.
 */
#include "core/burn/raster.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <span>

#include "core/burn/hatch.hpp"
#include "core/picture/picture.hpp"
#include "core/design/shapes.hpp"

namespace raster {

namespace {

using design::DitherMode;

// Stands for a count too large to hold; it lies above `max_cells`, so a saturated count is refused
// by the same test as a merely large one.
constexpr std::uint64_t most_cells = std::numeric_limits<std::uint64_t>::max();

// A cell count from a real number: rounded up, at least 1, saturating.
std::uint64_t cell_count(double cells) {
  const double up = std::ceil(cells);
  // The negated test also catches NaN, so an empty or undefined box still gets one cell.
  if (!(up >= 1)) return 1;
  // As a double the limit rounds up to 2^64; comparing with >= keeps out values whose cast to 64
  // bits would be undefined.
  if (up >= static_cast<double>(most_cells)) return most_cells;
  return static_cast<std::uint64_t>(up);
}

std::uint64_t saturating_product(std::uint64_t a, std::uint64_t b) {
  std::uint64_t product = 0;
  return __builtin_mul_overflow(a, b, &product) ? most_cells : product;
}

// Colour channels multiplied by alpha, rounded, for every pixel not opaque.
void premultiply(picture::PixelImage& image) {
  for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
    const unsigned alpha = image.rgba[i + 3];
    if (alpha == 255) continue;
    for (std::size_t c = i; c < i + 3; ++c) {
      // Adding 127 before the division rounds to the nearest: 200 at alpha 128 gives 25727 / 255 =
      // 100, and alpha 0 gives 0.
      image.rgba[c] = static_cast<std::uint8_t>((image.rgba[c] * alpha + 127) / 255);
    }
  }
}

// The inverse of an affine map; nothing when it has none.
std::optional<geom::Affine> inverse(const geom::Affine& m) {
  const double det = m.a * m.d - m.b * m.c;
  // NaN passes the first test, since NaN != 0 is true, and is caught by the second.
  if (!(det != 0) || !std::isfinite(det)) return std::nullopt;
  // Holds for maps of the form x' = a·x + c·y + e, y' = b·x + d·y + f. Doubling with a shift of e
  // = 10 has det 4 and inverts to a = 0.5, e = -20 / 4 = -5.
  return geom::Affine{m.d / det,  -m.b / det, -m.c / det, m.a / det, (m.c * m.f - m.d * m.e) / det,
                      (m.b * m.e - m.a * m.f) / det};
}

// The grey over white of every pixel, worked out once: each cell reads four.
class GreyPlane {
 public:
  // Copies what it needs, so the picture can be freed once the plane is built. The size is widened
  // before multiplying, as two 32-bit sides can overflow 32 bits.
  explicit GreyPlane(const picture::PixelImage& image)
      : width_(image.width), height_(image.height), grey_(std::size_t{image.width} * image.height) {
    for (std::uint32_t y = 0; y < height_; ++y) {
      for (std::uint32_t x = 0; x < width_; ++x) grey_[std::size_t{y} * width_ + x] = picture::gray_at(image, x, y).gray;
    }
  }

  // The grey at (u, v), 0..1 across and down, blended from the four nearest
  // pixels; pixels past the edges read as the edge's.
  float bilinear(double u, double v) const {
    // Pixel centres lie at half positions, hence the shift. With 4 pixels across, u = 0.5 gives
    // 1.5, an even blend of pixels 1 and 2; u = 0 gives -0.5, where pixels -1 and 0 both read as
    // column 0.
    const double px = u * width_ - 0.5;
    const double py = v * height_ - 0.5;
    const std::int64_t ix = floor_of(px);
    const std::int64_t iy = floor_of(py);
    const auto fx = static_cast<float>(px - static_cast<double>(ix));
    const auto fy = static_cast<float>(py - static_cast<double>(iy));
    float g00, g10, g01, g11;
    // Reads directly when the four pixels all exist; the border, and a picture one pixel wide or
    // high, goes through the clamping `at`.
    if (ix >= 0 && iy >= 0 && ix + 1 < std::int64_t{width_} && iy + 1 < std::int64_t{height_}) {
      const float* p = grey_.data() + static_cast<std::size_t>(iy) * width_ + static_cast<std::size_t>(ix);
      g00 = p[0];
      g10 = p[1];
      g01 = p[width_];
      g11 = p[width_ + 1];
    } else {
      g00 = at(ix, iy);
      g10 = at(ix + 1, iy);
      g01 = at(ix, iy + 1);
      g11 = at(ix + 1, iy + 1);
    }
    // Blends along the two rows first, then between them; the four weights add up to 1.
    return (1 - fy) * ((1 - fx) * g00 + fx * g10) + fy * ((1 - fx) * g01 + fx * g11);
  }

 private:
  // Exact floor for the picture's coordinates, which lie within ±2^53;
  // cheaper than std::floor without SSE4.1.
  static std::int64_t floor_of(double value) {
    // The cast drops the fraction towards zero, which is one too high for negative fractions: -0.5
    // becomes 0, is found above the value and is corrected to -1.
    const auto whole = static_cast<std::int64_t>(value);
    return static_cast<double>(whole) > value ? whole - 1 : whole;
  }

  float at(std::int64_t x, std::int64_t y) const {
    // Needs a picture of at least one pixel each way, as std::clamp requires its lower bound not
    // to exceed the upper.
    const std::int64_t column = std::clamp<std::int64_t>(x, 0, std::int64_t{width_} - 1);
    const std::int64_t row = std::clamp<std::int64_t>(y, 0, std::int64_t{height_} - 1);
    return grey_[static_cast<std::size_t>(row) * width_ + static_cast<std::size_t>(column)];
  }

  std::uint32_t width_;
  std::uint32_t height_;
  std::vector<float> grey_;
};

// Brightness, contrast and gamma; a value that is not a number reads as 0.
class Tone {
 public:
  // Works the settings out once for use on each cell. Contrast -0.5 gives a factor of 0.5 and
  // contrast 0.5 gives 2; the floor of 0.01 caps the factor at 100 as contrast nears 1. Gamma 2
  // gives exponent 0.5, which lightens the middle tones.
  explicit Tone(const design::ToneAdjust& tone)
      : neutral_(tone.brightness == 0 && tone.contrast == 0 && tone.gamma == 1),
        brightness_(tone.brightness),
        factor_(tone.contrast < 0 ? 1 + tone.contrast : 1 / at_least(1 - tone.contrast, 0.01)),
        exponent_(1 / at_least(tone.gamma, 0.01)) {}

  double operator()(float gray) const {
    // Returns the grey exactly as it came, sparing a std::pow for each cell.
    if (neutral_) return gray;
    // Contrast stretches about middle grey and brightness shifts afterwards: grey 0.6 at factor 2
    // and brightness 0.1 gives 0.2 + 0.5 + 0.1 = 0.8.
    const double t = (gray - 0.5) * factor_ + 0.5 + brightness_;
    // NaN fails the first comparison and becomes 0; the clamp also keeps a negative base out of
    // std::pow.
    const double clamped = t > 0 ? (t < 1 ? t : 1) : 0;
    return std::pow(clamped, exponent_);
  }

 private:
  // Written so that NaN yields `least`; std::max with the arguments in the other order could pass
  // it on.
  static double at_least(double value, double least) { return value >= least ? value : least; }

  bool neutral_;
  double brightness_;
  double factor_;
  double exponent_;
};

// Error diffusion weights as (dx ahead, dy down, weight).
struct Weight {
  // At most 2 either way, the width of the padding in `diffuse`.
  int dx;
  // From 0 to 2, as `diffuse` holds three rows. With dy 0, dx must be above 0, or error would go
  // to a cell already decided.
  int dy;
  float weight;
};

// The weights add up to 1, so the whole error is passed on and the average darkness is kept, apart
// from what leaves the picture.
constexpr std::array<Weight, 4> floyd_steinberg{
    {{1, 0, 7.0f / 16}, {-1, 1, 3.0f / 16}, {0, 1, 5.0f / 16}, {1, 1, 1.0f / 16}}};
// The weights add up to 6/8, so a quarter of the error is dropped; very light areas stay clearer
// and very dark ones fill up more.
constexpr std::array<Weight, 6> atkinson{
    {{1, 0, 1.0f / 8}, {2, 0, 1.0f / 8}, {-1, 1, 1.0f / 8}, {0, 1, 1.0f / 8}, {1, 1, 1.0f / 8}, {0, 2, 1.0f / 8}}};
// Spreads the whole error, 48/48, over twelve cells in three rows.
constexpr std::array<Weight, 12> jarvis{{{1, 0, 7.0f / 48},
                                         {2, 0, 5.0f / 48},
                                         {-2, 1, 3.0f / 48},
                                         {-1, 1, 5.0f / 48},
                                         {0, 1, 7.0f / 48},
                                         {1, 1, 5.0f / 48},
                                         {2, 1, 3.0f / 48},
                                         {-2, 2, 1.0f / 48},
                                         {-1, 2, 3.0f / 48},
                                         {0, 2, 5.0f / 48},
                                         {1, 2, 3.0f / 48},
                                         {2, 2, 1.0f / 48}}};
// The same twelve cells as `jarvis` with other weights, again adding up to 1.
constexpr std::array<Weight, 12> stucki{{{1, 0, 8.0f / 42},
                                         {2, 0, 4.0f / 42},
                                         {-2, 1, 2.0f / 42},
                                         {-1, 1, 4.0f / 42},
                                         {0, 1, 8.0f / 42},
                                         {1, 1, 4.0f / 42},
                                         {2, 1, 2.0f / 42},
                                         {-2, 2, 1.0f / 42},
                                         {-1, 2, 2.0f / 42},
                                         {0, 2, 4.0f / 42},
                                         {1, 2, 2.0f / 42},
                                         {2, 2, 1.0f / 42}}};

// The standard 8 × 8 Bayer index matrix.
constexpr std::array<std::array<std::uint8_t, 8>, 8> bayer{{{0, 32, 8, 40, 2, 34, 10, 42},
                                                            {48, 16, 56, 24, 50, 18, 58, 26},
                                                            {12, 44, 4, 36, 14, 46, 6, 38},
                                                            {60, 28, 52, 20, 62, 30, 54, 22},
                                                            {3, 35, 11, 43, 1, 33, 9, 41},
                                                            {51, 19, 59, 27, 49, 17, 57, 25},
                                                            {15, 47, 7, 39, 13, 45, 5, 37},
                                                            {63, 31, 55, 23, 61, 29, 53, 21}}};

// Serpentine error diffusion. The rows that can still receive error (this
// one and the next two) are working copies of their darkness, padded by two
// cells on each side, so the kernel never needs a bounds test: error sent
// off the grid lands in the padding or in the rows past the last, and error
// sent to a cell outside the picture is never read, as no such cell passes
// any on. Each copy is made before any error reaches it, so every cell adds
// its errors to its darkness in the order they arrive.
template <const auto& kernel>
void diffuse(const SampleGrid& grid, std::vector<float>& burn) {
  constexpr std::size_t N = kernel.size();
  constexpr std::size_t pad = 2;
  const std::size_t columns = grid.grid.columns;
  const std::size_t rows = grid.grid.rows;
  const std::size_t stride = columns + 2 * pad;
  std::vector<float> window(stride * 3, 0.0f);
  // Loads a row into slot row % 3, wiping the errors left there by the row three above. Rows past
  // the last are left as zeros, so that errors sent below the grid have somewhere to land.
  const auto copy_in = [&](std::size_t row) {
    float* cells = window.data() + (row % 3) * stride;
    std::fill(cells, cells + stride, 0.0f);
    if (row >= rows) return;
    const float* level = grid.levels.data() + row * columns;
    // An `outside` cell becomes 2 here, a meaningless darkness that is not read, because the main
    // loop tests the original level first.
    for (std::size_t column = 0; column < columns; ++column) cells[pad + column] = 1 - level[column];
  };
  copy_in(0);
  copy_in(1);
  for (std::size_t row = 0; row < rows; ++row) {
    // Takes over the slot of row - 1, which is finished. It must come before this row spreads its
    // error, or errors already sent two rows down would be wiped.
    copy_in(row + 2);
    const bool leftwards = row % 2 == 1;
    // Where each weight's neighbour of column 0 lies, the kernel mirrored on
    // leftward rows; the neighbour of any column is that plus the column.
    std::array<float*, N> targets{};
    for (std::size_t k = 0; k < N; ++k) {
      float* line = window.data() + ((row + static_cast<std::size_t>(kernel[k].dy)) % 3) * stride + pad;
      // A weight one cell ahead points at line + 1 on even rows and line - 1 on odd ones, so
      // indexing by the column lands on the next cell in the direction of travel.
      targets[k] = line + (leftwards ? -kernel[k].dx : kernel[k].dx);
    }
    // Points into the same memory as the targets with dy 0, so error from one cell is seen when
    // the next cell of the row is read.
    const float* here = window.data() + (row % 3) * stride + pad;
    const float* level = grid.levels.data() + row * columns;
    float* out = burn.data() + row * columns;
    for (std::size_t step = 0; step < columns; ++step) {
      const std::size_t column = leftwards ? columns - 1 - step : step;
      // Cells outside the picture neither burn nor pass on the error they received.
      if (level[column] < 0) continue;
      const float value = here[column];
      const float burned = value >= 0.5f ? 1.0f : 0.0f;
      out[column] = burned;
      // Darkness 0.3 stays unburned and sends +0.3 on, making neighbours darker; 0.8 burns and
      // sends -0.2, making them lighter.
      const float error = value - burned;
      if (error == 0) continue;
      for (std::size_t k = 0; k < N; ++k) targets[k][column] += error * kernel[k].weight;
    }
  }
}

}  // namespace

GridSize grid_over(const geom::Rect& box, double pitch) {
  GridSize out;
  // The negated test catches NaN as well. The count then exceeds `max_cells`, so `sample` answers
  // TooLarge.
  if (!(pitch > 0) || !std::isfinite(pitch)) {
    out.cells = most_cells;
    return out;
  }
  GridGeometry& g = out.grid;
  g.pitch = pitch;
  // Snapping to whole pitches makes shapes with the same pitch share cell lines. At pitch 0.5, a
  // box from x = 1.2, 2 wide, starts at 1.0 and needs ceil(2.2 / 0.5) = 5 columns, since the width
  // counts from the snapped edge.
  g.left = std::floor(box.x / pitch) * pitch;
  g.top = std::ceil((box.y + box.height) / pitch) * pitch;
  const std::uint64_t columns = cell_count((box.x + box.width - g.left) / pitch);
  const std::uint64_t rows = cell_count((g.top - box.y) / pitch);
  out.cells = saturating_product(columns, rows);
  // Above the limit the columns and rows stay 0, so callers must look at `cells` before using the
  // grid.
  if (out.cells <= max_cells) {
    g.columns = static_cast<std::size_t>(columns);
    g.rows = static_cast<std::size_t>(rows);
  }
  return out;
}

Sampled sample(const design::DesignShape& shape, bool invert, double interval) {
  const auto* content = std::get_if<design::ImageContent>(&shape.content);
  if (!content) return Unreadable{};
  std::optional<picture::PixelImage> image = picture::srgb_rgba(content->image.data.bytes());
  if (!image) return Unreadable{};
  // Must come before the grey plane is built, as the plane takes its greys once and isn't
  // refreshed.
  premultiply(*image);
  const GreyPlane grey(*image);
  // Frees the decoded pixels before the levels are allocated, so that the two don't add up in
  // memory.
  image.reset();

  const GridSize size = grid_over(design::bed_bounds(shape), interval);
  // Tested before the levels are allocated; this is what bounds their memory.
  if (size.cells > max_cells) return TooLarge{size.cells};
  SampleGrid out;
  out.grid = size.grid;
  const GridGeometry& g = out.grid;
  // Cells start as outside, and the loop below overwrites those whose centre falls in the picture.
  out.levels.assign(g.columns * g.rows, outside);

  const std::optional<geom::Affine> to_local = inverse(design::transform(shape));
  // A shape flattened to a line or a point covers no cell centre; it gives a valid grid that burns
  // nothing rather than an error.
  if (!to_local) return out;
  // Keeps the divisions below from dividing by zero; NaN also becomes the tiny side.
  const auto at_least_tiny = [](double side) { return side >= 1e-9 ? side : 1e-9; };
  const double local_width = at_least_tiny(shape.local_size.width);
  const double local_height = at_least_tiny(shape.local_size.height);
  const Tone tone(content->image.tone);
  for (std::size_t j = 0; j < g.rows; ++j) {
    // The centre of the row, counted down from the top because bed y grows upwards: top 1.5 and
    // pitch 0.5 put row 0 at 1.25.
    const double y = g.top - (static_cast<double>(j) + 0.5) * g.pitch;
    for (std::size_t i = 0; i < g.columns; ++i) {
      const double x = g.left + (static_cast<double>(i) + 0.5) * g.pitch;
      const geom::Point local = to_local->apply({x, y});
      const double u = local.x / local_width;
      // Local y grows upwards while picture rows run downwards, hence the flip.
      const double v = 1 - local.y / local_height;
      // Written as a negation so that a NaN position also leaves the cell outside.
      if (!(u >= 0 && u <= 1 && v >= 0 && v <= 1)) continue;
      const double toned = tone(grey.bilinear(u, v));
      // Inverting comes after toning: grey 0.2 with brightness 0.1 becomes 0.3, then 0.7, not 0.9.
      out.levels[j * g.columns + i] = static_cast<float>(invert ? 1 - toned : toned);
    }
  }
  return out;
}

std::vector<float> dither(const SampleGrid& grid, DitherMode mode) {
  std::vector<float> burn(grid.levels.size(), 0.0f);
  const std::size_t columns = grid.grid.columns;
  // For modes that decide a cell without its neighbours: passes darkness, row and column, and
  // leaves cells outside the picture at 0.
  const auto each_cell = [&](auto burn_of) {
    for (std::size_t at = 0; at < grid.levels.size(); ++at) {
      const float level = grid.levels[at];
      if (level < 0) continue;
      burn[at] = burn_of(1 - level, at / columns, at % columns);
    }
  };
  switch (mode) {
    case DitherMode::threshold:
      each_cell([](float darkness, std::size_t, std::size_t) { return darkness >= 0.5f ? 1.0f : 0.0f; });
      break;
    case DitherMode::ordered:
      each_cell([](float darkness, std::size_t row, std::size_t column) {
        // The half step keeps thresholds between 1/128 and 127/128, so darkness 0 burns nowhere
        // and 1 burns everywhere. Darkness 0.5 burns indices 0 to 31, half of each 8 × 8 tile.
        const float threshold = (static_cast<float>(bayer[row % 8][column % 8]) + 0.5f) / 64;
        return threshold < darkness ? 1.0f : 0.0f;
      });
      break;
    case DitherMode::grayscale:
      // Rounds to steps of 1/255, so that near-equal neighbours become equal and can share a run
      // in `toolpath`; darkness 0.5 becomes 128/255, and 0.001 becomes 0.
      each_cell([](float darkness, std::size_t, std::size_t) { return std::round(darkness * 255) / 255; });
      break;
    case DitherMode::floydSteinberg: diffuse<floyd_steinberg>(grid, burn); break;
    case DitherMode::atkinson: diffuse<atkinson>(grid, burn); break;
    case DitherMode::jarvis: diffuse<jarvis>(grid, burn); break;
    case DitherMode::stucki: diffuse<stucki>(grid, burn); break;
  }
  return burn;
}

Engraving toolpath(const GridGeometry& grid, const std::vector<float>& burn, const design::DesignLayer& layer,
                   const geom::Rect& clamp, double scan_offset) {
  const double full = toolpath::power_fraction(layer.power);
  double low = 0;
  if (layer.dither == DitherMode::grayscale) {
    // Capped at the layer's power, so that darker cells don't get less power than lighter ones
    // when the minimum is set above it.
    low = toolpath::power_fraction(std::isnan(layer.power) ? layer.min_power : std::min(layer.min_power, layer.power));
  }
  // With power 80 and minimum 20, level 0.5 gives 0.2 + 0.5 × 0.6 = 0.5. Level 0 gives 0 rather
  // than the minimum, so blank cells stay unburned.
  const auto power_of = [&](float level) { return level > 0 ? low + level * (full - low) : 0.0; };

  hatch::ScanWriter writer({layer.speed, layer.overscan, clamp, layer.bidirectional ? scan_offset : 0,
                            layer.bidirectional});
  Engraving out;
  // Each row's runs of one power, from its first burning cell to its last:
  // `run(first cell, cell after, power)` for each; false for a row that
  // does not burn.
  const auto each_run = [&](std::size_t row, auto run) {
    const std::span<const float> cells(burn.data() + row * grid.columns, grid.columns);
    const auto first = std::find_if(cells.begin(), cells.end(), [](float level) { return level > 0; });
    if (first == cells.end()) return false;
    const auto last = std::find_if(cells.rbegin(), cells.rend(), [](float level) { return level > 0; });
    const auto begin = static_cast<std::size_t>(first - cells.begin());
    // The distance from the back counts the blank cells at the end: for 0, 1, 1, 0 the first
    // burning cell is 1 and the end is 4 - 1 = 3.
    const std::size_t end = cells.size() - static_cast<std::size_t>(last - cells.rbegin());
    for (std::size_t at = begin; at < end;) {
      // Exact comparison works because equal levels go through the same arithmetic. Blank cells
      // between burning ones form runs of power 0: 1, 1, 0, 1 makes three runs.
      const double power = power_of(cells[at]);
      std::size_t after = at + 1;
      while (after < end && power_of(cells[after]) == power) ++after;
      run(at, after, power);
      at = after;
    }
    return true;
  };
  // A photo is millions of moves: counted first, so that they are written
  // into room made once rather than copied as it grows. A row takes a move
  // for each run, a lead-in, a lead-out and a step onto its first run.
  std::size_t room = 0;
  for (std::size_t row = 0; row < grid.rows; ++row) {
    if (each_run(row, [&](std::size_t, std::size_t, double) { ++room; })) room += 3;
  }
  writer.reserve(room);
  std::vector<hatch::ScanSegment> segments;
  for (std::size_t row = 0; row < grid.rows; ++row) {
    const double y = grid.top - (static_cast<double>(row) + 0.5) * grid.pitch;
    // The left edge of a cell; for `after` it is the right edge of the run's last cell, so
    // neighbouring runs meet exactly.
    const auto x_at = [&](std::size_t cell) { return grid.left + static_cast<double>(cell) * grid.pitch; };
    segments.clear();
    if (!each_run(row, [&](std::size_t at, std::size_t after, double power) {
          segments.push_back({{x_at(at), y}, {x_at(after), y}, power});
        })) {
      continue;
    }
    // Segments are listed left to right on each row, matching the direction given here.
    writer.scan_line(segments, {1, 0});
    ++out.rows;
  }
  out.moves = writer.take();
  return out;
}

std::optional<PreviewPicture> burn_preview(const design::DesignShape& shape, const design::DesignLayer& layer,
                                           std::int64_t largest_side) {
  // Also keeps the division below from dividing by zero.
  if (largest_side < 1) return std::nullopt;
  const geom::Rect box = design::bed_bounds(shape);
  // A box of 100 × 50 mm with interval 0.1 and a largest side of 500 gives pitch 0.2, about 500 ×
  // 250 pixels; snapping to the bed can add one.
  const double pitch = std::max(layer.interval, std::max(box.width, box.height) / static_cast<double>(largest_side));
  Sampled sampled = sample(shape, layer.invert, pitch);
  // Too large and unreadable both end here. The pointer leads into `sampled`, which must outlive
  // it.
  const auto* grid = std::get_if<SampleGrid>(&sampled);
  if (!grid) return std::nullopt;
  const std::vector<float> burn = dither(*grid, layer.dither);
  PreviewPicture out;
  out.width = grid->grid.columns;
  out.height = grid->grid.rows;
  out.rgba.assign(burn.size() * 4, 0);
  // Clamps before the cast, as converting a double outside the byte's range is undefined.
  const auto channel = [](double value) {
    return static_cast<std::uint8_t>(value > 0 ? (value < 255 ? value : 255) : 0);
  };
  for (std::size_t at = 0; at < burn.size(); ++at) {
    if (grid->levels[at] < 0) continue;
    const double level = burn[at];
    std::uint8_t* pixel = out.rgba.data() + at * 4;
    // Runs from 233, 207, 166 where nothing burns to 46, 23, 8 at a full burn; grayscale falls
    // between.
    pixel[0] = channel(233 - 187 * level);
    pixel[1] = channel(207 - 184 * level);
    pixel[2] = channel(166 - 158 * level);
    pixel[3] = 255;
  }
  return out;
}

std::string_view display_name(DitherMode mode) {
  switch (mode) {
    case DitherMode::threshold: return "Threshold";
    case DitherMode::ordered: return "Ordered";
    case DitherMode::floydSteinberg: return "Floyd\u2013Steinberg";
    case DitherMode::atkinson: return "Atkinson";
    case DitherMode::jarvis: return "Jarvis";
    case DitherMode::stucki: return "Stucki";
    case DitherMode::grayscale: return "Grayscale";
  }
  // Reached by a value that matches none of the enumerators above.
  return "Jarvis";
}

}  // namespace raster
