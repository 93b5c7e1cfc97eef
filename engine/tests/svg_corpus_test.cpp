/*
 * Imports a whole folder of SVG files and measures how closely the result matches reference
 * pictures. Each file goes through svg::read; one that imports, has a reference PNG beside it and
 * uses only plain shapes is then drawn by a small painter at the reference's size. Reference and
 * painting are both reduced to one bit a pixel, and their overlap gives a score from 0 to 1. The
 * test prints the lowest scores and fails when too few files are compared or too few of them
 * agree.
 */
#include "core/import/svg.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>

#include "core/picture/picture.hpp"

// Debian's librsvg2-tests fixtures: every file must import without a crash,
// and the plain drawings among those with reference renderings must ink
// about the same pixels as the reference.
namespace {

namespace fs = std::filesystem;
using import::ImportResult;

// Reads the raw bytes, white space included. A file that can't be opened gives an empty vector,
// not an error.
std::vector<std::uint8_t> file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Files that hold anything the reader leaves out or cannot paint as lines.
bool plain_drawing(std::string_view text) {
  // A bare search of the text: "Gradient" finds both linearGradient and radialGradient, and the
  // forms with "=" and ":" find attributes and style rules. A match inside a comment counts too,
  // which merely leaves that file out of the comparison.
  for (const std::string_view word : {"<use", "<text", "<filter", "filter=", "filter:", "Gradient",
                                      "<mask", "mask=", "mask:", "<image", "<pattern", "<tspan"}) {
    if (text.find(word) != std::string_view::npos) return false;
  }
  return true;
}

// One bit a pixel of a picture of the reference's size.
struct Ink {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<bool> on;
  // Pixels outside the picture are dropped, so the painter may step over an edge. Bits are stored
  // row by row: (x 3, y 2) at width 10 is bit 23.
  void set(std::int64_t x, std::int64_t y) {
    if (x < 0 || y < 0 || x >= width || y >= height) return;
    on[static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)] = true;
  }
};

// Pixels at least half as opaque as the most opaque one (icons drawn at a
// uniform opacity count whole; edge pixels count when half covered), white
// ones left out.
Ink reference_ink(const picture::PixelImage& image) {
  // Widened before multiplying, so that a large picture's pixel count doesn't wrap at 32 bits.
  Ink ink{image.width, image.height, std::vector<bool>(std::size_t{image.width} * image.height)};
  std::uint8_t most = 0;
  for (std::size_t i = 0; i < ink.on.size(); ++i) most = std::max(most, image.rgba[i * 4 + 3]);
  for (std::size_t i = 0; i < ink.on.size(); ++i) {
    const std::uint8_t* p = &image.rgba[i * 4];
    const bool white = p[0] >= 240 && p[1] >= 240 && p[2] >= 240;
    // With a greatest alpha of 255 a pixel needs 128; with 100 it needs 50. Without the check on
    // `most`, a fully transparent picture would count as ink everywhere, as 0 >= 0 holds.
    ink.on[i] = most > 0 && p[3] * 2 >= most && !white;
  }
  return ink;
}

using Pixels = std::vector<geom::Point>;

// The outlines of one colour filled even-odd, open ones closed as a renderer
// fills them; open ones also drawn a pixel and a half wide.
Ink painted(const ImportResult& result, std::uint32_t width, std::uint32_t height) {
  Ink ink{width, height, std::vector<bool>(std::size_t{width} * height)};
  // The caller must have checked that the result has a size and that both sides are above zero,
  // since they divide here.
  const double sx = width / result.size->width, sy = height / result.size->height;
  const auto to_pixels = [&](const design::Polyline& line) {
    Pixels points;
    // Imported points count y upwards and pixel rows count down, hence the flip: in a drawing 100
    // high, y = 100 lands on row 0.
    for (const geom::Point& p : line.points) points.push_back({p.x * sx, (result.size->height - p.y) * sy});
    return points;
  };
  // Outlines of one colour are filled together, so an inner one leaves a hole in an outer one.
  // Different colours only add ink to each other.
  for (const std::string& color : result.colors()) {
    if (color == "#ffffff") continue;  // white paint is no ink
    std::vector<Pixels> closed;
    for (const design::Polyline& line : result.polylines) {
      if (line.color == color) closed.push_back(to_pixels(line));
    }
    for (std::uint32_t row = 0; row < height; ++row) {
      const double y = row + 0.5;
      std::vector<double> crossings;
      for (const Pixels& ring : closed) {
        for (std::size_t i = 0; i < ring.size(); ++i) {
          // The remainder joins the last point to the first, which closes open outlines as well.
          const geom::Point a = ring[i], b = ring[(i + 1) % ring.size()];
          // An edge counts when exactly one of its ends lies below the scan line. A corner right
          // on the line is thus counted once where the outline passes through, and a level edge is
          // skipped, which keeps the division below from dividing by zero.
          if ((a.y <= y) == (b.y <= y)) continue;
          crossings.push_back(a.x + (y - a.y) / (b.y - a.y) * (b.x - a.x));
        }
      }
      std::sort(crossings.begin(), crossings.end());
      for (std::size_t i = 0; i + 1 < crossings.size(); i += 2) {
        // A pixel is inked when its centre lies between the two crossings. For crossings at 2.2
        // and 5.7 the loop runs from 2 to 5.2 and inks pixels 2 to 5, whose centres are 2.5 to
        // 5.5.
        const double from = std::max(0.0, std::ceil(crossings[i] - 0.5));
        const double to = std::min(double(width), crossings[i + 1] - 0.5);
        for (double x = from; x <= to; ++x) ink.set(static_cast<std::int64_t>(x), row);
      }
    }
    for (const design::Polyline& line : result.polylines) {
      if (line.color != color || line.closed) continue;
      const Pixels points = to_pixels(line);
      const std::size_t segments = points.size() - (line.closed ? 0 : 1);
      for (std::size_t i = 0; i < segments; ++i) {
        const geom::Point a = points[i], b = points[(i + 1) % points.size()];
        const double r = 0.75;
        // Only pixels in the segment's box, widened by the radius and clipped to the picture, are
        // tested.
        const double left = std::max(0.0, std::floor(std::min(a.x, b.x) - r));
        const double right = std::min(double(width), std::ceil(std::max(a.x, b.x) + r));
        const double top = std::max(0.0, std::floor(std::min(a.y, b.y) - r));
        const double bottom = std::min(double(height), std::ceil(std::max(a.y, b.y) + r));
        const double dx = b.x - a.x, dy = b.y - a.y, length2 = dx * dx + dy * dy;
        for (double py = top; py < bottom; ++py) {
          for (double px = left; px < right; ++px) {
            const double cx = px + 0.5, cy = py + 0.5;
            // `t` is the place on the segment nearest to the pixel's centre, held between its
            // ends, which makes the ends round. From (0,0) to (10,0), centre (4.5,0.5) gives t =
            // 0.45 and a distance of 0.5, so it is inked. A segment of no length becomes a dot.
            const double t = length2 > 0 ? std::clamp(((cx - a.x) * dx + (cy - a.y) * dy) / length2, 0.0, 1.0) : 0;
            if (std::hypot(cx - a.x - t * dx, cy - a.y - t * dy) <= r) {
              ink.set(static_cast<std::int64_t>(px), static_cast<std::int64_t>(py));
            }
          }
        }
      }
    }
  }
  return ink;
}

double intersection_over_union(const Ink& a, const Ink& b) {
  std::size_t both = 0, either = 0;
  // Both masks must have the same size, since `b` is read by the indices of `a`.
  for (std::size_t i = 0; i < a.on.size(); ++i) {
    both += a.on[i] && b.on[i];
    either += a.on[i] || b.on[i];
  }
  // 90 shared pixels out of 100 inked in either give 0.9. Two pictures without ink agree fully,
  // which also avoids dividing by zero.
  return either == 0 ? 1.0 : double(both) / double(either);
}

struct Compared {
  std::string name;
  double iou;
};

TEST(SvgCorpusTest, RealFilesImportAndMostPlainOnesMatchTheirReferences) {
  const fs::path corpus = MORV_SVG_CORPUS;
  ASSERT_TRUE(fs::is_directory(corpus)) << corpus << " is missing: scripts/install-deps installs librsvg2-tests";
  std::vector<fs::path> files;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(corpus)) {
    if (entry.is_regular_file() && entry.path().extension() == ".svg") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  // Catches a folder that exists but holds only part of the corpus.
  ASSERT_GT(files.size(), 500u);

  std::size_t imported = 0;
  double slowest = 0;
  std::string slowest_name;
  std::vector<Compared> compared;
  for (const fs::path& file : files) {
    const std::vector<std::uint8_t> bytes = file_bytes(file);
    // The clock covers the import alone, not reading the file. The slowest time is printed but not
    // checked.
    const auto started = std::chrono::steady_clock::now();
    auto read_back = svg::read(bytes, 0.05);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (seconds > slowest) {
      slowest = seconds;
      slowest_name = file.filename();
    }
    const ImportResult* result = std::get_if<ImportResult>(&read_back);
    // A file the reader turns down with an error isn't a failure here; it just isn't counted as
    // imported.
    if (!result) continue;
    ++imported;
    const fs::path reference = file.parent_path() / (file.stem().string() + "-ref.png");
    // Written as "not above zero" so that a size that is no number is skipped as well, before
    // `painted` divides by it.
    if (!fs::exists(reference) || !result->size || !(result->size->width > 0) || !(result->size->height > 0)) {
      continue;
    }
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (!plain_drawing(text)) continue;
    const std::optional<picture::PixelImage> image = picture::srgb_rgba(file_bytes(reference));
    if (!image) continue;
    const Ink want = reference_ink(*image);
    const Ink got = painted(*result, image->width, image->height);
    compared.push_back({fs::relative(file, corpus).string(), intersection_over_union(want, got)});
  }
  // Lowest score first, so the 25 lines printed below are the worst matches.
  std::sort(compared.begin(), compared.end(), [](const Compared& a, const Compared& b) { return a.iou < b.iou; });
  const std::size_t agreeing = static_cast<std::size_t>(std::count_if(
      compared.begin(), compared.end(), [](const Compared& c) { return c.iou >= 0.9; }));
  std::cout << files.size() << " files, " << imported << " imported, slowest " << slowest_name << " in "
            << slowest << " s\n"
            << agreeing << " of " << compared.size() << " plain drawings agree with their reference (IoU >= 0.9)\n";
  for (std::size_t i = 0; i < std::min<std::size_t>(compared.size(), 25); ++i) {
    std::cout << "  " << compared[i].iou << "  " << compared[i].name << "\n";
  }
  // When the reader was first measured 328 of 411 agreed; the rest differ by
  // what a line painter can't show (wide strokes, markers, dashes, opacity,
  // the non-zero fill rule, tiny icons' edges). A sharp drop fails.
  EXPECT_GE(compared.size(), 390u);
  // The bound above watches how many files get compared, this one how many agree. Files that drop
  // out of the comparison are noticed even while enough of the others still match.
  EXPECT_GE(agreeing, 300u);
}

}  // namespace
