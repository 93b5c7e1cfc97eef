#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

// Photos prepared for engraving: a grey picture in one of three styles, as
// an 8-bit grey PNG with a small grey colour profile.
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

enum class Style : std::uint8_t {
  photo = 0,     // tones stretched, sharpened twice
  sketch = 1,    // a pencil drawing
  line_art = 2,  // black lines on white, nothing between
};

// "photo", "sketch" or "lineArt", compared exactly; nothing for anything else.
std::optional<Style> style_from_raw(std::string_view text);

// The picture file (any format picture::srgb_rgba reads) turned upright,
// scaled down so its longer side is at most `longest_side` pixels and made
// in the style; detail 0 (least) to 1 (most), clamped. Nothing when the
// picture can't be decoded or the PNG can't be made.
std::optional<PrepResult> process(std::span<const std::uint8_t> picture, Style style, double detail,
                                  double longest_side);

// The grey ICC profile the PNG carries: 312 bytes, a single gamma of
// 2.19921875, described as "Gray Gamma 2.2".
std::vector<std::uint8_t> gray_profile();

}  // namespace photoprep
