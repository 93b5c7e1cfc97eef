/*
 * Finds dark dots in grayscale pictures, either as places that darkened between two pictures of
 * equal size or as spots darker than their light surroundings in one picture. Both ways smooth
 * with a 3 × 3 average, then build a plane of byte weights that is zero wherever a pixel can't
 * belong to a dot. One flood fill turns that plane into regions, measures each and keeps those
 * that pass the caller's test of size and shape. The single-picture way also needs a sliding
 * maximum as its estimate of the local background, and a test of the ring around each region.
 */
#include "core/picture/camera/detect.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace camera {
namespace {

// What the flood fill adds up over one region, so that box, centre and shape come out at the end
// without a second walk over its pixels.
struct Gathered {
  std::uint64_t size = 0;
  double sum_w = 0;
  double sum_wx = 0;
  double sum_wy = 0;
  std::uint64_t min_x = 0;
  std::uint64_t max_x = 0;
  std::uint64_t min_y = 0;
  std::uint64_t max_y = 0;
  // Unweighted sums for the shape, from the first pixel so they stay small.
  double sum_x = 0;
  double sum_y = 0;
  double sum_xx = 0;
  double sum_xy = 0;
  double sum_yy = 0;

  // Both ends of the box are inclusive, hence the + 1; a region of one pixel is 1 wide, so the
  // divisions in `compact` never meet a zero.
  std::uint64_t box_width() const { return max_x - min_x + 1; }
  std::uint64_t box_height() const { return max_y - min_y + 1; }
  // Aspect ≤ 1.8, at least 6 pixels, at most `largest`, filling half its box.
  bool compact(std::uint64_t largest) const {
    // A box of 9 × 5 has an aspect of 1.8 and just passes, 10 × 5 fails. A full disc fills about
    // 0.79 of its box, so the 0.5 leaves room for ragged edges while thin slanted streaks and open
    // rings drop out.
    const double bw = static_cast<double>(box_width());
    const double bh = static_cast<double>(box_height());
    const double aspect = std::max(bw, bh) / std::min(bw, bh);
    const double fill = static_cast<double>(size) / (bw * bh);
    return aspect <= 1.8 && size >= 6 && size <= largest && fill >= 0.5;
  }
  // The centre is weighted, so faint rim pixels pull less; the + 0.5 moves it from pixel indices
  // to pixel middles. The shape is the plain covariance, in which the offset to the first pixel
  // cancels: three pixels in a row give x offsets 0, 1, 2, so 5/3 − 1² = 2/3.
  Blob blob() const {
    const double count = static_cast<double>(size);
    const double mx = sum_x / count, my = sum_y / count;
    return {sum_wx / sum_w + 0.5, sum_wy / sum_w + 0.5, size,
            {sum_xx / count - mx * mx, sum_xy / count - mx * my, sum_yy / count - my * my}};
  }
};

// Connected 4-neighbour regions of positive weight, in raster order of their
// first pixels; an explicit stack so a large region can't overflow the call stack.
template <class Weight, class Accept>
std::vector<Blob> gather(const std::vector<Weight>& weight, std::uint64_t width,
                         std::uint64_t height, Accept accept) {
  std::vector<Blob> blobs;
  std::vector<bool> visited(weight.size(), false);
  std::vector<std::uint64_t> stack;
  for (std::uint64_t start = 0; start < weight.size(); ++start) {
    if (!(weight[start] > 0) || visited[start]) continue;
    // Pixels are marked when pushed, not when popped; otherwise one reached from two neighbours
    // would be stacked and summed twice.
    visited[start] = true;
    stack.push_back(start);
    Gathered g;
    // The box has to start at the first pixel: left at 0, the minima would stay 0 and every box
    // would reach the picture's corner.
    g.min_x = g.max_x = start % width;
    g.min_y = g.max_y = start / width;
    while (!stack.empty()) {
      const std::uint64_t at = stack.back();
      stack.pop_back();
      const std::uint64_t x = at % width;
      const std::uint64_t y = at / width;
      const double w = static_cast<double>(weight[at]);
      ++g.size;
      g.sum_w += w;
      g.sum_wx += w * static_cast<double>(x);
      g.sum_wy += w * static_cast<double>(y);
      g.min_x = std::min(g.min_x, x);
      g.max_x = std::max(g.max_x, x);
      g.min_y = std::min(g.min_y, y);
      g.max_y = std::max(g.max_y, y);
      const double dx = static_cast<double>(x) - static_cast<double>(start % width);
      const double dy = static_cast<double>(y) - static_cast<double>(start / width);
      g.sum_x += dx;
      g.sum_y += dy;
      g.sum_xx += dx * dx;
      g.sum_xy += dx * dy;
      g.sum_yy += dy * dy;
      const auto visit = [&](std::uint64_t next) {
        if (weight[next] > 0 && !visited[next]) {
          visited[next] = true;
          stack.push_back(next);
        }
      };
      // These guards also stop a region from wrapping round: at x = 0, `at - 1` is the last pixel
      // of the row above.
      if (x > 0) visit(at - 1);
      if (x + 1 < width) visit(at + 1);
      if (y > 0) visit(at - width);
      if (y + 1 < height) visit(at + width);
    }
    // The test runs once the region is complete, since size and box are partial until then.
    if (accept(g)) blobs.push_back(g.blob());
  }
  return blobs;
}

// 3 × 3 sums with the edge pixels standing in for those outside, handed to
// `take` (raster index, sum) row by row; one row of column sums at a time
// rather than whole planes, which at 4K cost more than the sums themselves.
template <class T, class Take>
void box_sums(const std::vector<T>& plane, std::uint64_t width, std::uint64_t height, Take take) {
  std::vector<std::int32_t> columns(width);
  for (std::uint64_t y = 0; y < height; ++y) {
    // Clamping the rows here and the columns below keeps nine terms in every sum, so callers can
    // divide by 9 at the edges too. A corner pixel counts four times, its two side neighbours
    // twice each and the diagonal one once.
    const T* up = plane.data() + (y == 0 ? 0 : y - 1) * width;
    const T* at = plane.data() + y * width;
    const T* down = plane.data() + (y + 1 < height ? y + 1 : y) * width;
    for (std::uint64_t x = 0; x < width; ++x) {
      columns[x] = std::int32_t{up[x]} + std::int32_t{at[x]} + std::int32_t{down[x]};
    }
    const std::uint64_t row = y * width;
    for (std::uint64_t x = 0; x < width; ++x) {
      const std::uint64_t left = x == 0 ? 0 : x - 1;
      const std::uint64_t right = x + 1 < width ? x + 1 : x;
      take(row + x, columns[left] + columns[x] + columns[right]);
    }
  }
}

// The running maximum along one contiguous line. The queue holds
// positions in the order they entered; each enters once, so a plain array
// of the line's length serves as the double-ended queue.
void line_max(const std::uint8_t* in, std::uint8_t* out, std::uint64_t length,
              std::uint64_t radius, std::vector<std::uint64_t>& queue) {
  // The storage is shared between lines to save allocations; its old contents don't matter, as
  // head and tail restart at 0.
  queue.resize(length);
  std::uint64_t head = 0;
  std::uint64_t tail = 0;  // the queue is queue[head .. tail)
  std::uint64_t entered = 0;  // positions below this have entered
  for (std::uint64_t j = 0; j < length; ++j) {
    // The window's right end, min(j + radius, length − 1), compared this way round so that a huge
    // radius can't overflow the sum.
    const std::uint64_t last = radius >= length - 1 - j ? length - 1 : j + radius;
    for (; entered <= last; ++entered) {
      // A waiting position whose value is no larger can never be the maximum again, as the new one
      // stays in the window longer. Values in the queue therefore fall strictly from head to tail.
      // For 5 3 4 with radius 1, the 4 drives out the 3, and the output is 5 5 4.
      const std::uint8_t value = in[entered];
      while (tail > head && in[queue[tail - 1]] <= value) --tail;
      queue[tail++] = entered;
    }
    while (j > radius && queue[head] < j - radius) ++head;
    out[j] = in[queue[head]];
  }
}

}  // namespace

// The maximum within `radius` on either side along one direction, cut off at the picture's edges.
// Running it along rows and then columns gives the maximum over a square.
std::vector<std::uint8_t> sliding_max(std::span<const std::uint8_t> pixels, std::uint64_t width,
                                      std::uint64_t height, std::uint64_t radius, Along along) {
  std::vector<std::uint8_t> out(pixels.size());
  std::vector<std::uint64_t> queue;
  if (along == Along::rows) {
    for (std::uint64_t line = 0; line < height; ++line) {
      line_max(pixels.data() + line * width, out.data() + line * width, width, radius, queue);
    }
    return out;
  }
  // Columns a strip at a time, each copied into a line of its own: walking
  // down a column one byte per picture row would miss the cache every step.
  constexpr std::uint64_t strip = 64;
  std::vector<std::uint8_t> lines(strip * height);
  std::vector<std::uint8_t> maxima(strip * height);
  for (std::uint64_t x0 = 0; x0 < width; x0 += strip) {
    // The last strip may be narrower: a width of 100 gives strips of 64 and 36.
    const std::uint64_t count = std::min(strip, width - x0);
    for (std::uint64_t k = 0; k < height; ++k) {
      const std::uint8_t* row = pixels.data() + k * width + x0;
      for (std::uint64_t c = 0; c < count; ++c) lines[c * height + k] = row[c];
    }
    for (std::uint64_t c = 0; c < count; ++c) {
      line_max(lines.data() + c * height, maxima.data() + c * height, height, radius, queue);
    }
    for (std::uint64_t k = 0; k < height; ++k) {
      std::uint8_t* row = out.data() + k * width + x0;
      for (std::uint64_t c = 0; c < count; ++c) row[c] = maxima[c * height + k];
    }
  }
  return out;
}

std::variant<std::vector<Blob>, CameraCalibrationError> dots(const GrayImage& before,
                                                             const GrayImage& after,
                                                             std::int32_t threshold) {
  // Everything below uses one index for both pictures, so unequal sizes must end here.
  if (before.width != after.width || before.height != after.height) {
    return CameraCalibrationError{CameraCalibrationError::Kind::different_sizes, 0};
  }
  const std::uint64_t width = before.width;
  const std::uint64_t height = before.height;
  const std::uint64_t n = width * height;
  // Positive where the second picture is darker.
  const auto difference = [&](std::uint64_t i) {
    return int{before.pixels[i]} - int{after.pixels[i]};
  };
  std::vector<int> samples;
  // Every 64th pixel is enough for a median and spares sorting the whole picture.
  for (std::uint64_t i = 0; i < n; i += 64) samples.push_back(difference(i));
  int median = 0;
  double working = threshold < 0 ? 0 : threshold;
  if (!samples.empty()) {
    std::sort(samples.begin(), samples.end());
    // The median is the change in overall light between the pictures; dots cover too little to
    // shift it much.
    median = samples[samples.size() / 2];
    std::vector<int> deviations;
    deviations.reserve(samples.size());
    for (const int d : samples) deviations.push_back(std::abs(d - median));
    std::sort(deviations.begin(), deviations.end());
    // The median deviation times 1.4826 estimates the standard deviation of normal noise, and five
    // of those are asked for. A median deviation of 2 gives 14.8, which replaces a caller's
    // threshold of 10 but not one of 20.
    const double noise = deviations[deviations.size() / 2] * 1.4826 * 5;
    working = std::max(static_cast<double>(threshold), noise);
  }
  // Difference and median each lie within ±255, so the result lies within ±510: too wide for a
  // byte, but fine for 16 bits.
  std::vector<std::int16_t> change(n);
  for (std::uint64_t i = 0; i < n; ++i) {
    change[i] = static_cast<std::int16_t>(difference(i) - median);
  }
  std::vector<std::uint8_t> strength(n, 0);
  box_sums(change, width, height, [&](std::uint64_t i, std::int32_t sum) {
    const double average = static_cast<double>(sum) / 9.0;
    // The average can pass 255 once the median is taken off, so it is clamped before the cast.
    // `working` is never negative, so places that grew lighter stay 0.
    if (average > working) strength[i] = static_cast<std::uint8_t>(std::clamp(average, 0.0, 255.0));
  });
  return gather(strength, width, height, [&](const Gathered& g) { return g.compact(n / 40); });
}

// Finds dots in one picture by comparing each smoothed pixel with the brightest one in the square
// around it. A dark area wider than that square loses its middle, where no light pixel is in
// reach.
std::vector<Blob> dots_on_card(const GrayImage& image) {
  const std::uint64_t width = image.width;
  const std::uint64_t height = image.height;
  const std::uint64_t n = width * height;
  // A width of 1920 gives 30, one of 640 the floor of 12.
  const std::uint64_t radius = width / 64 >= 13 ? width / 64 : 12;
  std::vector<std::uint8_t> smooth(n);
  box_sums(image.pixels, width, height, [&](std::uint64_t i, std::int32_t sum) {
    smooth[i] = static_cast<std::uint8_t>(sum / 9);
  });
  const auto background = sliding_max(sliding_max(smooth, width, height, radius, Along::rows),
                                      width, height, radius, Along::columns);
  // b − v of two bytes is a whole number up to 255: a byte holds it exactly.
  std::vector<std::uint8_t> darkness(n, 0);
  for (std::uint64_t i = 0; i < n; ++i) {
    const double v = smooth[i];
    const double b = background[i];
    // Both limits must hold: at a background of 200 the ratio decides (below 156), at 80 the step
    // of 20 does (below 60, not 62.4).
    if (v < 0.78 * b && b - v > 20) darkness[i] = static_cast<std::uint8_t>(background[i] - smooth[i]);
  }
  // Whether a dot lies on something light, judged on a ring two pixels thick around its box. For a
  // box 12 wide `grow` is 4, so pixels 1 and 2 outside the box are skipped as blurred edge and 3
  // and 4 are looked at.
  const auto light_surround = [&](const Gathered& g) {
    std::uint64_t g_size = std::max(g.box_width(), g.box_height()) / 3;
    if (g_size < 4) g_size = 3;
    const auto grow = static_cast<std::int64_t>(g_size);
    // Signed, because a box near the left or top edge would take an unsigned value below zero.
    // Ring pixels outside the picture are left out of `total` too.
    const auto outer_x0 = std::max<std::int64_t>(0, static_cast<std::int64_t>(g.min_x) - grow);
    const auto outer_y0 = std::max<std::int64_t>(0, static_cast<std::int64_t>(g.min_y) - grow);
    const auto outer_x1 = std::min<std::int64_t>(static_cast<std::int64_t>(width) - 1,
                                                 static_cast<std::int64_t>(g.max_x) + grow);
    const auto outer_y1 = std::min<std::int64_t>(static_cast<std::int64_t>(height) - 1,
                                                 static_cast<std::int64_t>(g.max_y) + grow);
    const std::int64_t inner_x0 = static_cast<std::int64_t>(g.min_x) - (grow - 2);
    const std::int64_t inner_y0 = static_cast<std::int64_t>(g.min_y) - (grow - 2);
    const std::int64_t inner_x1 = static_cast<std::int64_t>(g.max_x) + (grow - 2);
    const std::int64_t inner_y1 = static_cast<std::int64_t>(g.max_y) + (grow - 2);
    std::uint64_t total = 0;
    std::uint64_t light = 0;
    for (std::int64_t y = outer_y0; y <= outer_y1; ++y) {
      for (std::int64_t x = outer_x0; x <= outer_x1; ++x) {
        if (x >= inner_x0 && x <= inner_x1 && y >= inner_y0 && y <= inner_y1) continue;
        const auto i = static_cast<std::uint64_t>(y) * width + static_cast<std::uint64_t>(x);
        ++total;
        const double b = background[i];
        if (b >= 61 && smooth[i] >= 0.85 * b) ++light;
      }
    }
    // A ring wholly outside the picture has nothing to judge and counts as not light.
    return total > 0 && static_cast<double>(light) >= 0.6 * static_cast<double>(total);
  };
  return gather(darkness, width, height,
                [&](const Gathered& g) { return g.compact(n / 200) && light_surround(g); });
}

}  // namespace camera
