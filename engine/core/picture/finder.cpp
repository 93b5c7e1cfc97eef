/*
 * Finds material lying on a bed by comparing a picture of the empty bed with a current one. The
 * changed pixels become a 0/1 mask, which is smoothed and reduced to its largest connected region.
 * That region's convex outline, smallest enclosing rectangle and pixel area then decide between
 * round, rectangle and other. Pixel positions turn into bed millimetres when the outline is
 * collected, and all later geometry is in those units. The rest words a result for display and
 * converts it to and from JSON.
 */
#include "core/picture/finder.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <string_view>

#include "core/picture/camera/fit.hpp"

namespace finder {

namespace {

// The order has to follow the values of MaterialShape: writing uses the value as an index here,
// and reading casts back to it.
constexpr std::array<std::string_view, 3> shape_texts{"rectangle", "round", "other"};

constexpr auto material_record = json::record<DetectedMaterial>(
    {"DetectedMaterial"}, json::required<&DetectedMaterial::shape>("shape"),
    json::required<&DetectedMaterial::outline>("outline"),
    json::required<&DetectedMaterial::center>("center"), json::required<&DetectedMaterial::size>("size"),
    json::required<&DetectedMaterial::angle>("angle"));

// The entry at index ⌊count / 2⌋ of the sorted list (the upper median), or 0.
int upper_median(std::vector<int>& values) {
  if (values.empty()) return 0;
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  // Reorders the caller's list and puts just the middle entry in its sorted place. For 1, 2, 3, 4
  // the index is 2 and the result 3.
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

// One 3-pixel pass along rows or columns: `keep` picks the kept value of a
// pixel and its in-picture neighbours (max to dilate, min to erode). The 3 × 3
// box is the row pass followed by the column pass.
template <class Keep>
void box_pass(std::vector<std::uint8_t>& mask, std::vector<std::uint8_t>& scratch, std::uint64_t width,
              std::uint64_t height, Keep keep) {
  // The row pass writes to scratch, not in place, so a pixel never sees a neighbour that this pass
  // has already changed.
  for (std::uint64_t y = 0; y < height; ++y) {
    const std::uint8_t* row = mask.data() + y * width;
    std::uint8_t* out = scratch.data() + y * width;
    for (std::uint64_t x = 0; x < width; ++x) {
      std::uint8_t v = row[x];
      // Neighbours outside the picture are left out, not counted as 0, so eroding doesn't eat into
      // a region from the picture's border.
      if (x > 0) v = keep(v, row[x - 1]);
      if (x + 1 < width) v = keep(v, row[x + 1]);
      out[x] = v;
    }
  }
  // The column pass reads scratch and writes back to the mask, which leaves the result where the
  // next pass expects it.
  for (std::uint64_t y = 0; y < height; ++y) {
    const std::uint8_t* above = y > 0 ? scratch.data() + (y - 1) * width : nullptr;
    const std::uint8_t* row = scratch.data() + y * width;
    const std::uint8_t* below = y + 1 < height ? scratch.data() + (y + 1) * width : nullptr;
    std::uint8_t* out = mask.data() + y * width;
    for (std::uint64_t x = 0; x < width; ++x) {
      std::uint8_t v = row[x];
      if (above) v = keep(v, above[x]);
      if (below) v = keep(v, below[x]);
      out[x] = v;
    }
  }
}

// Repeated passes widen the box by a pixel on each side: three act like one box of 7 × 7. A mask
// smaller than the stated size comes back unchanged, since the passes index by width and height.
template <class Keep>
std::vector<std::uint8_t> box_passes(std::vector<std::uint8_t> mask, std::uint64_t width,
                                     std::uint64_t height, std::uint32_t passes, Keep keep) {
  if (width == 0 || height == 0 || mask.size() < width * height) return mask;
  std::vector<std::uint8_t> scratch(mask.size());
  for (std::uint32_t pass = 0; pass < passes; ++pass) box_pass(mask, scratch, width, height, keep);
  return mask;
}

// A pixel counts only where both pictures have a non-zero alpha.
bool valid(const RGBAImage& empty, const RGBAImage& now, std::uint64_t index) {
  return empty.pixels[index * 4 + 3] != 0 && now.pixels[index * 4 + 3] != 0;
}

// Signed, from -255 to 255, so that brighter and darker shifts can cancel in the median.
int difference(const RGBAImage& empty, const RGBAImage& now, std::uint64_t index, int channel) {
  return int{now.pixels[index * 4 + channel]} - int{empty.pixels[index * 4 + channel]};
}

// Steps 2 to 5: the pixels that changed by more than the bed's own variation,
// after the light's overall shift is taken off. Nothing without a valid pixel.
std::optional<std::vector<std::uint8_t>> changed_mask(const RGBAImage& empty, const RGBAImage& now) {
  const std::uint64_t n = empty.width * empty.height;
  std::array<int, 3> offset{};
  for (int c = 0; c < 3; ++c) {
    std::vector<int> shifts;
    // Every seventh pixel is enough for the estimate. The median follows the light and not the
    // material as long as the material covers less than half of the samples.
    for (std::uint64_t i = 0; i < n; i += 7) {
      if (valid(empty, now, i)) shifts.push_back(difference(empty, now, i, c));
    }
    offset[static_cast<std::size_t>(c)] = upper_median(shifts);
  }
  // The -1 marks pixels without data; the threshold is at least 28, so they never enter the mask.
  std::vector<int> change(n, -1);
  std::vector<int> samples;
  for (std::uint64_t i = 0; i < n; ++i) {
    if (!valid(empty, now, i)) continue;
    int d = 0;
    // The channel that moved most decides. With a light shift of 10, a channel going from 100 to
    // 150 counts as 40.
    for (int c = 0; c < 3; ++c) d = std::max(d, std::abs(difference(empty, now, i, c) - offset[static_cast<std::size_t>(c)]));
    change[i] = d;
    if (i % 7 == 0) samples.push_back(d);
  }
  if (samples.empty()) return std::nullopt;
  const int median = upper_median(samples);
  // The samples turn into distances from their median, in place; their order was already lost and
  // doesn't matter.
  for (int& sample : samples) sample = std::abs(sample - median);
  const int spread = upper_median(samples);
  // Median 5 and spread 6 give 41. Median 3 and spread 2 give 15, which is raised to 28, so on a
  // quiet bed a pixel has to differ by 29 or more.
  int threshold = 6 * spread + median;
  if (threshold < 29) threshold = 28;
  std::vector<std::uint8_t> mask(n);
  for (std::uint64_t i = 0; i < n; ++i) mask[i] = change[i] > threshold ? 1 : 0;
  return mask;
}

// Step 7: the pixels of the largest edge-connected region, in the order
// grown; on equal counts the region found first in raster order stays.
std::vector<std::uint64_t> largest_region(const std::vector<std::uint8_t>& mask, std::uint64_t width,
                                          std::uint64_t height) {
  std::vector<std::uint8_t> visited(mask.size());
  std::vector<std::uint64_t> best;
  std::vector<std::uint64_t> region;
  std::vector<std::uint64_t> stack;
  for (std::uint64_t start = 0; start < mask.size(); ++start) {
    if (!mask[start] || visited[start]) continue;
    region.clear();
    // Marked when pushed, not when popped, so a pixel enters the stack once even if several
    // neighbours reach it.
    visited[start] = 1;
    stack.push_back(start);
    while (!stack.empty()) {
      const std::uint64_t at = stack.back();
      stack.pop_back();
      region.push_back(at);
      const std::uint64_t x = at % width, y = at / width;
      const auto visit = [&](std::uint64_t next) {
        if (mask[next] && !visited[next]) {
          visited[next] = 1;
          stack.push_back(next);
        }
      };
      // The checks on x keep the end of one row from joining the start of the next, which is
      // adjacent in memory.
      if (x > 0) visit(at - 1);
      if (x + 1 < width) visit(at + 1);
      if (y > 0) visit(at - width);
      if (y + 1 < height) visit(at + width);
    }
    // Strictly larger, so a tie keeps the earlier region. The swap hands the old list's memory to
    // the next round, which clears it first.
    if (region.size() > best.size()) best.swap(region);
  }
  return best;
}

struct Box {
  geom::Size size;     // longer side first
  double angle = 0;    // degrees in (−90, 90]
  geom::Point center;  // bed mm
};

// Step 12: of the rectangles with a side along an outline edge, the smallest.
std::optional<Box> enclosing_box(const std::vector<geom::Point>& outline) {
  // The smallest rectangle around a convex outline has a side along one of its edges, so trying
  // the edges in turn finds it. This relies on the outline being a convex hull.
  std::optional<Box> best;
  double best_area = 0;
  for (std::size_t k = 0; k < outline.size(); ++k) {
    const geom::Point a = outline[k], b = outline[(k + 1) % outline.size()];
    const double length = std::hypot(b.x - a.x, b.y - a.y);
    // An edge this short has no dependable direction. Written as a negation so that a NaN length
    // is skipped too.
    if (!(length > 1e-9)) continue;
    const double dx = (b.x - a.x) / length, dy = (b.y - a.y) / length;
    double along_min = INFINITY, along_max = -INFINITY, across_min = INFINITY, across_max = -INFINITY;
    for (const geom::Point& p : outline) {
      // Projects the corner on the edge's direction and on the perpendicular; the extremes of both
      // give the rectangle's sides.
      const double along = p.x * dx + p.y * dy;
      const double across = -p.x * dy + p.y * dx;
      along_min = std::min(along_min, along);
      along_max = std::max(along_max, along);
      across_min = std::min(across_min, across);
      across_max = std::max(across_max, across);
    }
    const double along = along_max - along_min, across = across_max - across_min;
    const double area = along * across;
    if (best && !(area < best_area)) continue;
    best_area = area;
    Box box;
    box.size = along >= across ? geom::Size{along, across} : geom::Size{across, along};
    double angle = std::atan2(dy, dx) * 180 / std::numbers::pi;
    // The angle belongs to the longer side. An edge at 100° with 20 along and 50 across gives
    // 190°, which the loops bring to 10°.
    if (along < across) angle += 90;
    while (angle <= -90) angle += 180;
    while (angle > 90) angle -= 180;
    box.angle = angle;
    const double mid_along = (along_min + along_max) / 2, mid_across = (across_min + across_max) / 2;
    // The middle is known in the edge's turned axes and is rotated back to the bed's.
    box.center = {mid_along * dx - mid_across * dy, mid_along * dy + mid_across * dx};
    best = box;
  }
  return best;
}

std::string whole_mm(double value) { return geom::format(std::round(value)); }

}  // namespace

std::string label(const DetectedMaterial& material) {
  std::string turn;
  // A turn below one degree is left out of the text.
  if (std::abs(material.angle) >= 1) turn = ", turned " + whole_mm(material.angle) + "\u00B0";
  const std::string sides = whole_mm(material.size.width) + " \u00D7 " + whole_mm(material.size.height) + " mm";
  switch (material.shape) {
    case MaterialShape::rectangle: return sides + turn;
    // Width and height are equal for a round piece, so one of them serves as the diameter.
    case MaterialShape::round: return "Round, " + whole_mm(material.size.width) + " mm across";
    case MaterialShape::other: return "A shape about " + sides + turn;
  }
  return sides;
}

void read(json::Input& input, MaterialShape& target) {
  target = static_cast<MaterialShape>(input.unit_variant(shape_texts));
}

void read(json::Input& input, DetectedMaterial& target) {
  target = json::read_record(input, material_record, {});
}

json::Value write(MaterialShape shape) { return std::string(shape_texts.at(static_cast<std::size_t>(shape))); }

json::Value write(const DetectedMaterial& material) { return json::write_record(material_record, material); }

std::vector<std::uint8_t> dilate(std::vector<std::uint8_t> mask, std::uint64_t width, std::uint64_t height,
                                 std::uint32_t passes) {
  return box_passes(std::move(mask), width, height, passes,
                    [](std::uint8_t a, std::uint8_t b) { return std::max(a, b); });
}

std::vector<std::uint8_t> erode(std::vector<std::uint8_t> mask, std::uint64_t width, std::uint64_t height,
                                std::uint32_t passes) {
  return box_passes(std::move(mask), width, height, passes,
                    [](std::uint8_t a, std::uint8_t b) { return std::min(a, b); });
}

// The scale is pixels per millimetre; the area limit is in square millimetres. Gives nothing when
// the pictures differ in size, hold too few bytes, or show no region that is large enough.
std::optional<DetectedMaterial> find(const RGBAImage& empty, const RGBAImage& now, double scale, double,
                                     double bed_height, double smallest_area) {
  if (empty.width != now.width || empty.height != now.height) return std::nullopt;
  const std::uint64_t width = empty.width, height = empty.height;
  const std::uint64_t n = width * height;
  if (n == 0 || empty.pixels.size() < n * 4 || now.pixels.size() < n * 4) return std::nullopt;

  auto mask = changed_mask(empty, now);
  if (!mask) return std::nullopt;
  // Close small gaps, then remove specks.
  *mask = dilate(std::move(*mask), width, height, 3);
  *mask = erode(std::move(*mask), width, height, 3);
  *mask = erode(std::move(*mask), width, height, 2);
  *mask = dilate(std::move(*mask), width, height, 2);

  const auto region = largest_region(*mask, width, height);
  if (region.empty()) return std::nullopt;
  const double count = static_cast<double>(region.size());
  // Counts the region's own pixels, so dents and holes don't add to it: 4000 pixels at scale 2 are
  // 1000 mm².
  const double area = count / (scale * scale);
  if (!(area >= smallest_area)) return std::nullopt;

  // Rows run down while the bed's y runs up, and the half moves to the pixel's centre. At scale 2
  // and a bed height of 300, pixel (0, 0) lies at (0.25, 299.75).
  const auto bed_point = [&](double x, double y) {
    return geom::Point{(x + 0.5) / scale, bed_height - (y + 0.5) / scale};
  };
  double sum_x = 0, sum_y = 0;
  std::vector<geom::Point> edge;
  for (const std::uint64_t at : region) {
    const std::uint64_t x = at % width, y = at / width;
    sum_x += static_cast<double>(x);
    sum_y += static_cast<double>(y);
    const bool on_border = x == 0 || y == 0 || x + 1 == width || y + 1 == height;
    // The border test comes first because the neighbour lookups would leave the mask there.
    // Looking in the whole mask is enough: a set neighbour belongs to the same region by
    // construction.
    if (on_border || !(*mask)[at - 1] || !(*mask)[at + 1] || !(*mask)[at - width] || !(*mask)[at + width]) {
      edge.push_back(bed_point(static_cast<double>(x), static_cast<double>(y)));
    }
  }
  const geom::Point centroid = bed_point(sum_x / count, sum_y / count);

  auto outline = camera::convex_hull(std::move(edge));
  // Fewer than three corners enclose no area, as with a region one pixel wide.
  if (outline.size() < 3) return std::nullopt;
  // The hull runs through pixel centres: out by half a pixel to their edges.
  const double half_pixel = 0.5 / scale;
  for (geom::Point& p : outline) {
    const double dx = p.x - centroid.x, dy = p.y - centroid.y;
    const double distance = std::hypot(dx, dy);
    // Moves the corner straight away from the centroid. A corner exactly on it has no direction
    // and stays, which also avoids a division by zero.
    if (distance > 0) p = {p.x + dx / distance * half_pixel, p.y + dy / distance * half_pixel};
  }

  const auto box = enclosing_box(outline);
  if (!box) return std::nullopt;
  // Mean and standard deviation of the corners' distances from the centroid, taken after the
  // half-pixel move.
  double mean = 0;
  for (const geom::Point& p : outline) mean += std::hypot(p.x - centroid.x, p.y - centroid.y);
  mean /= static_cast<double>(outline.size());
  double variance = 0;
  for (const geom::Point& p : outline) {
    const double d = std::hypot(p.x - centroid.x, p.y - centroid.y) - mean;
    variance += d * d;
  }
  const double deviation = std::sqrt(variance / static_cast<double>(outline.size()));
  const double longer = box->size.width, shorter = box->size.height;

  DetectedMaterial material;
  material.outline = std::move(outline);
  if (deviation / mean < 0.04 && std::abs(longer / shorter - 1) < 0.08) {
    material.shape = MaterialShape::round;
    material.center = centroid;
    // The two sides may differ a little, so their mean serves as the diameter: 102 and 98 give
    // 100. A turn has no meaning here and is set to 0.
    const double diameter = (longer + shorter) / 2;
    material.size = {diameter, diameter};
    material.angle = 0;
  } else if (area / (longer * shorter) > 0.92) {
    // The pixel area fills more than 92% of the enclosing rectangle. A region of 4800 mm² in a box
    // of 100 × 50 reaches 0.96; an L shape of 3750 mm² reaches 0.75 and ends up as other.
    material.shape = MaterialShape::rectangle;
    material.center = box->center;
    material.size = box->size;
    material.angle = box->angle;
  } else {
    material.shape = MaterialShape::other;
    // An uneven shape is placed by its centre of mass, which can lie away from the middle of its
    // box.
    material.center = centroid;
    material.size = box->size;
    material.angle = box->angle;
  }
  return material;
}

}  // namespace finder
