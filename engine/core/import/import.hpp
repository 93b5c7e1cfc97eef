#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/design/design.hpp"
#include "core/design/geom.hpp"
#include "core/design/path.hpp"

// What every drawing reader hands back, and the small helpers they share.
namespace import {

// A picture found inside a drawing, kept exactly as it was embedded.
struct EmbeddedImage {
  std::vector<std::uint8_t> bytes;  // the encoded file (PNG, JPEG, ...), never decoded here
  double x = 0;                     // mm, lower-left corner, y up like the polylines
  double y = 0;
  double width = 0;                 // mm, never negative
  double height = 0;

  friend bool operator==(const EmbeddedImage&, const EmbeddedImage&) = default;
};

// A read drawing; the caller owns it whole.
struct ImportResult {
  // The drawing's own page size in mm, when the file gives one.
  std::optional<geom::Size> size;
  // mm, y up; every colour "#rrggbb" in lower case, or none.
  std::vector<design::Polyline> polylines;
  std::vector<EmbeddedImage> images;
  // One user sentence per kind of element left out, "2 text elements (...)".
  std::vector<std::string> skipped;
  // The file broke off (cut short, or broken XML) after some shapes: what is
  // here is only what came before the break.
  bool cut_short = false;

  // The distinct polyline colours in the order they first occur; polylines
  // without a colour are passed over. Texts compare byte for byte.
  std::vector<std::string> colors() const;

  friend bool operator==(const ImportResult&, const ImportResult&) = default;
};

enum class ImportError : std::uint8_t {
  unreadable = 0,  // not a readable file of the format
  binaryDxf = 1,   // a binary DXF (DXF reader only)
  noShapes = 2,    // read, but nothing in it can be drawn
  tooManyPoints = 3,    // past the DXF reader's point budget
  tooManyEntities = 4,  // past the DXF reader's budget of entities INSERTs repeat
};

// "#rrggbb" in lower-case hexadecimal.
std::string hex3(std::uint8_t red, std::uint8_t green, std::uint8_t blue);

// At most how many points path::flatten makes of `path` at `tolerance`,
// counted without flattening: a reader's point budget is checked before the
// points are made.
double flattened_points(const path::Path& path, double tolerance);
// The same for a run of segments, read as one path.
double flattened_points(std::span<const path::PathSegment> segments, double tolerance);

inline constexpr std::size_t no_limit = std::numeric_limits<std::size_t>::max();

// The pieces of `text` between runs of `separator`, never empty, viewing
// `text`. After `limit` splits the rest (leading separators kept) is one last
// piece, so there are at most limit + 1 pieces.
std::vector<std::string_view> split_swift(std::string_view text, char separator,
                                          std::size_t limit = no_limit);

}  // namespace import
