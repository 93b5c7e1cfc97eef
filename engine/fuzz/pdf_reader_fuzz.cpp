// Fuzzes the PDF reader. Whatever it accepts must be a drawing the design can
// take: finite points, colours in the one text form, no pictures, and
// something to draw.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/import/pdf.hpp"

namespace {

[[noreturn]] void fail(std::string_view what) {
  const std::string line = "pdf_reader_fuzz: " + std::string(what) + "\n";
  std::fputs(line.c_str(), stderr);
  std::abort();
}

bool colour_text(std::string_view color) {
  if (color.size() != 7 || color[0] != '#') return false;
  for (const char c : color.substr(1)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto read = pdf::read({data, size}, 0.05);
  const auto* result = std::get_if<import::ImportResult>(&read);
  if (!result) return 0;
  if (result->polylines.empty()) fail("a result with nothing to draw");
  for (const design::Polyline& line : result->polylines) {
    if (line.points.size() < 2) fail("a polyline of fewer than two points");
    if (!line.color || !colour_text(*line.color)) fail("a polyline without a colour text");
    for (const geom::Point& p : line.points) {
      if (!std::isfinite(p.x) || !std::isfinite(p.y)) fail("a point that is not finite");
    }
  }
  if (!result->images.empty()) fail("a picture from a PDF");
  if (!result->size || !(result->size->width >= 0) || !(result->size->height >= 0)) fail("no page size");
  return 0;
}
