#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "core/design/design.hpp"
#include "core/design/geom.hpp"
#include "core/burn/toolpath.hpp"

// Picture engraving: a picture shape sampled onto a bed-fixed grid of tone
// levels, dithered into burn levels and scanned as rows of dots.
namespace raster {

// Most cells one picture is sampled into; it bounds the memory of a burn.
inline constexpr std::uint64_t max_cells = 40'000'000;

// Where a grid of square cells lies on the bed.
struct GridGeometry {
  double left = 0;   // bed x of the grid's left edge, mm
  double top = 0;    // bed y of the grid's top edge, mm
  double pitch = 0;  // side of a cell, mm
  std::size_t columns = 0;
  std::size_t rows = 0;
  friend bool operator==(const GridGeometry&, const GridGeometry&) = default;
};

struct GridSize {
  GridGeometry grid;        // columns and rows 0 when the grid is too large
  std::uint64_t cells = 0;  // columns × rows, saturating
};

// The grid of `pitch` mm cells over a bed box, fixed to the bed origin: its
// left and top edges on whole multiples of the pitch, at least one cell each
// way. A pitch that is not above 0 or not finite gives the most cells.
GridSize grid_over(const geom::Rect& box, double pitch);

// One tone level per cell, row after row from the top, each row from the
// left: 0..1 inside the picture (1 light, after inverting), `outside` for
// cells the picture doesn't cover.
struct SampleGrid {
  GridGeometry grid;  // at least one column and one row
  std::vector<float> levels;
  friend bool operator==(const SampleGrid&, const SampleGrid&) = default;
};

inline constexpr float outside = -1;

struct TooLarge {
  std::uint64_t cells;  // how many the grid would have had (saturating)
  friend bool operator==(const TooLarge&, const TooLarge&) = default;
};
// Not a picture, or data that can't be decoded.
struct Unreadable {
  friend bool operator==(const Unreadable&, const Unreadable&) = default;
};

using Sampled = std::variant<SampleGrid, TooLarge, Unreadable>;

// The shape's bed box on a grid of `interval` mm cells fixed to the bed
// origin, each cell the picture's tone at its centre (bilinear, over white),
// tone-adjusted and inverted when asked. An interval that is not above 0 is
// too large.
Sampled sample(const design::DesignShape& shape, bool invert, double interval);

// Burn levels in the grid's layout: 0 none .. 1 full, between only for
// grayscale; cells outside the picture are 0.
std::vector<float> dither(const SampleGrid& grid, design::DitherMode mode);

struct Engraving {
  ::toolpath::Toolpath moves;
  std::size_t rows = 0;  // rows scanned: those holding a burning cell
};

// The burn levels as scan rows at the layer's speed, power, overscan and
// direction setting; `clamp` keeps lead-ins on the bed, `scan_offset` (mm)
// applies when the layer is bidirectional.
Engraving toolpath(const GridGeometry& grid, const std::vector<float>& burn,
                   const design::DesignLayer& layer, const geom::Rect& clamp, double scan_offset);

// RGBA, four bytes a pixel, rows from the top.
struct PreviewPicture {
  std::size_t width = 0;
  std::size_t height = 0;
  std::vector<std::uint8_t> rgba;
  friend bool operator==(const PreviewPicture&, const PreviewPicture&) = default;
};

// The dithered picture in material colours, one pixel a cell, its largest
// side about `largest_side` pixels (never finer than the layer's interval);
// cells outside the picture are transparent. Nothing when the picture can't
// be sampled or `largest_side` is below 1.
std::optional<PreviewPicture> burn_preview(const design::DesignShape& shape, const design::DesignLayer& layer,
                                           std::int64_t largest_side);

// The dither mode as the layer summary names it: "Floyd–Steinberg", "Jarvis".
std::string_view display_name(design::DitherMode mode);

}  // namespace raster
