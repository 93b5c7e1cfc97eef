// Fuzzes the SVG reader. Whatever it accepts must be a drawing the design can
// take: finite points, colours in the one text form, pictures of no negative
// size, and something to draw.
#include <cstdint>
#include <string_view>
#include <variant>

#include "core/import/svg.hpp"
#include "drawing_checks.hpp"

namespace {

using drawing_checks::fail;

constexpr std::string_view target = "svg_reader_fuzz";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto read = svg::read({data, size}, 0.05);
  const auto* result = std::get_if<import::ImportResult>(&read);
  if (!result) return 0;
  if (result->polylines.empty() && result->images.empty()) fail(target, "a result with nothing to draw");
  drawing_checks::check_polylines(target, *result);
  for (const import::EmbeddedImage& image : result->images) {
    if (!(image.width >= 0) || !(image.height >= 0)) fail(target, "a picture of negative size");
    if (image.bytes.empty()) fail(target, "a picture without bytes");
  }
  return 0;
}
