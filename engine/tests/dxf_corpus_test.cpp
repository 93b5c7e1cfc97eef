/*
 * Collects the .dxf files below the library folder, reads each one from memory and takes the box
 * around the points it yields. The test is skipped where the folder does not exist, and a drawing
 * that can't be read fails nothing by itself as long as more than half can.
 */
#include "core/import/dxf.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>

// Debian's librecad-data library: about 1,300 drawings written by another CAD
// program. Each must read without a crash. With MORV_DXF_EXTENTS set, the
// extents of each drawing are written there for dxf_extents_compare.py.
namespace {

namespace fs = std::filesystem;

constexpr const char* library = "/usr/share/librecad";

// Gives the shortest decimal text that reads back as the same double, whatever the locale.
std::string number_text(double value) {
  char buffer[64];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return error == std::errc() ? std::string(buffer, end) : std::string("nan");
}

TEST(DxfCorpus, LibrecadLibraryReadsWithoutCrash) {
  if (!fs::is_directory(library)) GTEST_SKIP() << "librecad-data is not installed";
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(library)) {
    if (entry.is_regular_file() && entry.path().extension() == ".dxf") files.push_back(entry.path());
  }
  // Directory order is unspecified, so sorting keeps the extents file comparable from run to run.
  std::sort(files.begin(), files.end());
  ASSERT_GT(files.size(), 100u);

  std::ofstream extents;
  if (const char* out = std::getenv("MORV_DXF_EXTENTS")) extents.open(out);
  std::size_t drawn = 0;
  for (const fs::path& path : files) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                          std::istreambuf_iterator<char>()};
    auto result = dxf::read(bytes, 0.05);
    const auto* read = std::get_if<import::ImportResult>(&result);
    // No import result: the drawing gets a "none" line and is left out of the count.
    if (!read) {
      if (extents.is_open()) extents << path.string() << " none\n";
      continue;
    }
    ++drawn;
    // The box starts inside out, so the first point sets all four sides. A result without points
    // is written as inf inf -inf -inf.
    double low_x = std::numeric_limits<double>::infinity(), low_y = low_x;
    double high_x = -low_x, high_y = -low_x;
    for (const design::Polyline& polyline : read->polylines) {
      for (const geom::Point& p : polyline.points) {
        low_x = std::min(low_x, p.x), low_y = std::min(low_y, p.y);
        high_x = std::max(high_x, p.x), high_y = std::max(high_y, p.y);
      }
    }
    if (extents.is_open()) {
      extents << path.string() << ' ' << number_text(low_x) << ' ' << number_text(low_y) << ' '
              << number_text(high_x) << ' ' << number_text(high_y) << '\n';
    }
  }
  EXPECT_GT(drawn, files.size() / 2);
}

}  // namespace
