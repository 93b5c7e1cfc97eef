#pragma once

#include <cstdint>
#include <vector>

// Photos prepared for engraving.
namespace photoprep {

// A prepared picture. The region is the part of the source picture it shows,
// as fractions of the source's width and height, measured from its upper-left
// corner.
struct PrepResult {
  std::vector<std::uint8_t> png;   // 8-bit grey PNG file
  std::vector<std::uint8_t> gray;  // the prepared grey pixels, row by row from the top
  double width = 0;                // pixels, a whole number
  double height = 0;               // pixels, a whole number
  double region_left = 0;
  double region_top = 0;
  double region_width = 1;
  double region_height = 1;

  friend bool operator==(const PrepResult&, const PrepResult&) = default;
};

}  // namespace photoprep
