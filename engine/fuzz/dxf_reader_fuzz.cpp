// Fuzzes the DXF reader. Whatever it accepts must be a drawing the design can
// take: finite points, colours in the one text form, no pictures, no page
// size, and something to draw.
#include <cstdint>
#include <string_view>
#include <variant>

#include "core/import/dxf.hpp"
#include "drawing_checks.hpp"

namespace {

using drawing_checks::fail;

constexpr std::string_view target = "dxf_reader_fuzz";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto read = dxf::read({data, size}, 0.05);
  const auto* result = std::get_if<import::ImportResult>(&read);
  if (!result) return 0;
  if (result->polylines.empty()) fail(target, "a result with nothing to draw");
  drawing_checks::check_polylines(target, *result);
  if (!result->images.empty()) fail(target, "a picture from a DXF");
  if (result->size) fail(target, "a page size from a DXF");
  return 0;
}
