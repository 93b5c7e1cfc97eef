/*
 * Turns an encoded picture into closed outlines in millimetres. The path runs from decoded RGBA
 * through premultiplied alpha, one grey byte a pixel over white and an optional two-pass reduction
 * to a tone curve and threshold that yield an ink mask. Marching squares then walks the mask's
 * borders, and each contour is simplified, filtered by area and scaled with y turned upwards. The
 * grey stage expects alpha to be multiplied in already, so that step has to come first. The two
 * sRGB tables are built on first use and shared by later calls.
 */
#include "core/picture/trace.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "core/design/path.hpp"

namespace trace {

namespace {

double round_away(double v) { return std::round(v); }

// Converts to an integer without the undefined cast of an out-of-range double. Zero, negatives and
// NaN fail the first test and give 0; values from 1.8e19, just under 2^64, saturate.
std::uint64_t whole(double value) {
  if (!(value > 0)) return 0;
  if (value >= 1.8e19) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(value);
}

double linear(double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); }

// Linear light of every channel byte, by the same formula as on the fly.
const std::array<double, 256>& linear_table() {
  static const std::array<double, 256> table = [] {
    std::array<double, 256> t{};
    for (int c = 0; c < 256; ++c) t[static_cast<std::size_t>(c)] = linear(c / 255.0);
    return t;
  }();
  return table;
}

double encoded_level(double y) {
  const double encoded = y <= 0.0031308 ? 12.92 * y : 1.055 * std::pow(y, 1 / 2.4) - 0.055;
  return round_away(encoded * 255);
}

// The sRGB level that a luminance rounds to, found among the luminances at
// which the level steps up: each boundary is the smallest double that the
// formula itself takes to the next level, so the search gives exactly what
// the formula would.
class EncodedLevels {
 public:
  // Bisects for each boundary, keeping the invariant noted below until no double lies between the
  // two ends. What remains in `at` is then the first double that reaches the level.
  EncodedLevels() {
    for (int level = 1; level <= 255; ++level) {
      double below = 0, at = 1.0;  // encoded_level(below) < level <= encoded_level(at)
      while (std::nextafter(below, at) < at) {
        const double middle = below + (at - below) / 2;
        if (middle <= below || middle >= at) break;
        (encoded_level(middle) >= level ? at : below) = middle;
      }
      steps_[static_cast<std::size_t>(level - 1)] = at;
    }
  }
  // The number of boundaries at or below y is the level itself: below the first it is 0, and at y
  // = 1 all 255 are passed. NaN and values outside 0..1 go to the formula, as the boundaries were
  // searched for only within that range.
  double of(double y) const {
    if (!(y >= 0) || y > 1) return encoded_level(y);
    return static_cast<double>(std::upper_bound(steps_.begin(), steps_.end(), y) - steps_.begin());
  }

 private:
  std::array<double, 255> steps_{};
};

const EncodedLevels& encoded_levels() {
  static const EncodedLevels levels;
  return levels;
}

// The cubic kernel has negative lobes, so a resampled value can overshoot 0..255 beside a sharp
// edge. Clamping after each pass keeps the next pass and the final byte cast in range.
std::vector<float> round_and_clamp(std::vector<float> samples) {
  for (float& v : samples) v = std::clamp(std::round(v), 0.0f, 255.0f);
  return samples;
}

// Square pixels under a closed polygon, by the shoelace.
double area(const std::vector<geom::Point>& points) {
  // The sign tells the direction of travel, positive for clockwise as seen with y down, so a
  // caller wanting a size takes the absolute value. The modulo joins the last point to the first;
  // an empty list gives 0.
  double twice = 0;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const geom::Point& p = points[i];
    const geom::Point& q = points[(i + 1) % points.size()];
    twice += p.x * q.y - q.x * p.y;
  }
  return twice / 2;
}

}  // namespace

std::uint8_t device_gray(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
  if (a == 0) return 255;
  // A neutral pixel needs no luminance: its premultiplied level plus the white showing through is
  // the answer. With r = g = b = 100 and a = 200 that is 100 + 55 = 155. The cap covers a colour
  // byte larger than its alpha.
  if (r == g && g == b) return static_cast<std::uint8_t>(std::min(unsigned{r} + 255u - a, 255u));
  const auto& table = linear_table();
  if (a == 255) {
    // c / 1 needs no rounding, and nothing of white shows through.
    const double y = 0.2224884 * table[r] + 0.71690369 * table[g] + 0.06060791 * table[b];
    return static_cast<std::uint8_t>(std::clamp(encoded_levels().of(y), 0.0, 255.0));
  }
  // Luminance is taken from the straight colour, so alpha is divided out first: a byte of 40 at a
  // = 100 becomes 102. The minimum keeps the table index within 255 when a colour byte exceeds its
  // alpha.
  const double alpha = a / 255.0;
  const auto straight = [&](std::uint8_t c) {
    const double un = std::min(round_away(c / alpha), 255.0);
    return table[static_cast<std::size_t>(un)];
  };
  const double y = 0.2224884 * straight(r) + 0.71690369 * straight(g) + 0.06060791 * straight(b);
  // The mix with white happens on encoded sRGB levels, not in linear light, which agrees with the
  // neutral shortcut above.
  const double over_white = (1 - alpha) * 255 + encoded_levels().of(y) * alpha;
  return static_cast<std::uint8_t>(std::clamp(round_away(over_white), 0.0, 255.0));
}

std::vector<float> resample_axis(std::span<const float> samples, std::uint64_t width, std::uint64_t height,
                                 std::uint64_t size, Axis axis) {
  const bool across = axis == Axis::horizontal;
  const std::uint64_t from = across ? width : height;
  const std::uint64_t lines = across ? height : width;
  const double f = static_cast<double>(from), c = static_cast<double>(size);
  const double scale = f / c;
  // Spaces the centres so that the first and last outputs sit on the centres of the first and last
  // inputs. Going from 5 to 3 samples, step is 2 and the centres are 0.5, 2.5 and 4.5. A single
  // output has no spacing and is centred on the whole line instead.
  const double step = size >= 2 ? (f - 1) / (c - 1) : scale;
  // When reducing, the kernel widens by the scale so that skipped samples still contribute; when
  // enlarging it keeps its natural reach of 2 samples to each side.
  const double stretch = std::max(scale, 1.0);
  const double support = 2 * stretch;

  struct Window {
    std::uint64_t first = 0;
    std::vector<float> weights;
  };
  std::vector<Window> windows(size);
  for (std::uint64_t i = 0; i < size; ++i) {
    const double centre = size < 2 ? f * 0.5 : static_cast<double>(i) * step + 0.5;
    // The window is cut at the ends of the line. For 5 to 3 samples the support is 3.33, so the
    // middle output would reach from -1 to 6 and is limited to samples 0 to 4.
    const std::uint64_t first = whole(std::max(std::floor(centre - support), 0.0));
    const std::uint64_t end = std::min(whole(std::ceil(centre + support)), from);
    std::vector<double> weights;
    double sum = 0;
    for (std::uint64_t s = first; s < end; ++s) {
      const double x = std::fabs((static_cast<double>(s) + 0.5 - centre) / stretch);
      const double w = x < 1 ? (9 * x * x * x - 15 * x * x + 6) / 6
                             : x < 2 ? (-3 * x * x * x + 15 * x * x - 24 * x + 12) / 6 : 0;
      weights.push_back(w);
      sum += w;
    }
    windows[i].first = first;
    // Dividing by the sum makes the weights add up to 1 even where the window was cut, so a flat
    // area keeps its level right up to the border.
    for (const double w : weights) windows[i].weights.push_back(static_cast<float>(w / sum));
  }

  std::vector<float> out(size * lines);
  if (across) {
    for (std::uint64_t row = 0; row < lines; ++row) {
      const float* line = samples.data() + row * width;
      for (std::uint64_t i = 0; i < size; ++i) {
        const Window& w = windows[i];
        float sum = 0;
        for (std::size_t k = 0; k < w.weights.size(); ++k) sum += w.weights[k] * line[w.first + k];
        out[row * size + i] = sum;
      }
    }
  } else {
    // Whole rows at a time; each sample still sums its window in order.
    for (std::uint64_t i = 0; i < size; ++i) {
      const Window& w = windows[i];
      float* target = out.data() + i * width;
      for (std::size_t k = 0; k < w.weights.size(); ++k) {
        const float* source = samples.data() + (w.first + k) * width;
        const float weight = w.weights[k];
        // Adds into the target row, which relies on `out` starting as zeros.
        for (std::uint64_t x = 0; x < width; ++x) target[x] += weight * source[x];
      }
    }
  }
  return out;
}

GrayPicture gray_pixels(const picture::PixelImage& image, std::uint64_t largest_side) {
  const std::uint64_t w = image.width, h = image.height;
  // Capping the scale at 1 is what prevents enlarging. A 3000 × 2000 picture with a largest side
  // of 1500 gets 0.5 and becomes 1500 × 1000; a very thin one keeps at least one pixel on its
  // short side.
  const double scale = std::min(static_cast<double>(largest_side) / static_cast<double>(std::max(w, h)), 1.0);
  const std::uint64_t nw = std::max<std::uint64_t>(whole(round_away(static_cast<double>(w) * scale)), 1);
  const std::uint64_t nh = std::max<std::uint64_t>(whole(round_away(static_cast<double>(h) * scale)), 1);
  GrayPicture out{w, h, std::vector<std::uint8_t>(w * h)};
  const std::uint8_t* p = image.rgba.data();
  for (std::uint64_t i = 0; i < w * h; ++i, p += 4) out.levels[i] = device_gray(p[0], p[1], p[2], p[3]);
  if (nw == w && nh == h) return out;

  std::vector<float> samples(out.levels.begin(), out.levels.end());
  samples = round_and_clamp(resample_axis(samples, w, h, nw, Axis::horizontal));
  // The first pass has already changed the row length, so this one must be given nw, not w, as the
  // width.
  samples = round_and_clamp(resample_axis(samples, nw, h, nh, Axis::vertical));
  out.width = nw;
  out.height = nh;
  out.levels.assign(samples.size(), 0);
  for (std::size_t i = 0; i < samples.size(); ++i) out.levels[i] = static_cast<std::uint8_t>(samples[i]);
  return out;
}

std::vector<std::vector<geom::Point>> contours(const std::vector<bool>& ink, std::uint64_t width,
                                               std::uint64_t height) {
  const auto w = static_cast<std::int64_t>(width), h = static_cast<std::int64_t>(height);
  // Anything outside the mask reads as blank. This closes the contours of ink that touches the
  // picture's edge, and lets the cell loop run one step past the last row and column.
  const auto at = [&](std::int64_t r, std::int64_t c) {
    return r >= 0 && r < h && c >= 0 && c < w && ink[static_cast<std::size_t>(r * w + c)];
  };
  // Side midpoints by number: those between two pixels of one row at
  // (c, r + 0.5) for r in -1..h-1, c in 0..w; those between two rows at
  // (c + 0.5, r) for c in -1..w-1, r in 0..h.
  const std::int64_t row_points = (h + 1) * (w + 1);
  const auto between_columns = [&](std::int64_t r, std::int64_t c) { return (r + 1) * (w + 1) + c; };
  const auto between_rows = [&](std::int64_t r, std::int64_t c) { return row_points + r * (w + 1) + (c + 1); };
  // Inverts the two numberings above. In a 1 × 1 mask row_points is 4, so id 2 is (0, 0.5) and id
  // 5 is (0.5, 0), two corners of the diamond drawn around a single pixel.
  const auto point_of = [&](std::int64_t id) -> geom::Point {
    if (id < row_points) {
      const std::int64_t r = id / (w + 1) - 1, c = id % (w + 1);
      return {static_cast<double>(c), static_cast<double>(r) + 0.5};
    }
    const std::int64_t rest = id - row_points;
    const std::int64_t r = rest / (w + 1), c = rest % (w + 1) - 1;
    return {static_cast<double>(c) + 0.5, static_cast<double>(r)};
  };

  struct Edge {
    std::int64_t a, b;
  };
  std::vector<Edge> edges;
  // At most two edges meet at a midpoint, one from each cell beside it.
  constexpr std::uint32_t none = std::numeric_limits<std::uint32_t>::max();
  std::vector<std::array<std::uint32_t, 2>> touching(static_cast<std::size_t>(2 * row_points), {none, none});
  const auto add = [&](std::int64_t a, std::int64_t b) {
    const auto index = static_cast<std::uint32_t>(edges.size());
    edges.push_back({a, b});
    for (const std::int64_t p : {a, b}) {
      auto& slots = touching[static_cast<std::size_t>(p)];
      (slots[0] == none ? slots[0] : slots[1]) = index;
    }
  };
  for (std::int64_t i = 0; i <= h; ++i) {
    for (std::int64_t j = 0; j <= w; ++j) {
      // Each cell is centred on a pixel corner and looks at the four pixels around it: 8 top left,
      // 4 top right, 2 bottom right, 1 bottom left. All blank or all ink means no border passes
      // through.
      const int cell = (at(i - 1, j - 1) ? 8 : 0) | (at(i - 1, j) ? 4 : 0) | (at(i, j) ? 2 : 0) | (at(i, j - 1) ? 1 : 0);
      if (cell == 0 || cell == 15) continue;
      // In the last row `bottom`, and in the last column `right`, number points outside their own
      // range. They go unused there, because the pixels beyond the mask are blank and the cases
      // that remain don't touch those sides.
      const std::int64_t top = between_columns(i - 1, j), bottom = between_columns(i, j);
      const std::int64_t left = between_rows(i, j - 1), right = between_rows(i, j);
      switch (cell) {
        case 1: case 14: add(left, bottom); break;
        case 2: case 13: add(bottom, right); break;
        case 3: case 12: add(left, right); break;
        case 4: case 11: add(top, right); break;
        case 6: case 9: add(top, bottom); break;
        case 7: case 8: add(top, left); break;
        // Ink on one diagonal only: each ink corner is cut off by itself, so pixels meeting at a
        // corner stay separate regions. Case 10 does the same for the other diagonal.
        case 5: add(top, right); add(left, bottom); break;
        case 10: add(top, left); add(bottom, right); break;
        default: break;
      }
    }
  }

  std::vector<bool> used(edges.size(), false);
  std::vector<std::vector<geom::Point>> out;
  for (std::size_t e = 0; e < edges.size(); ++e) {
    if (used[e]) continue;
    used[e] = true;
    // The scan meets a contour first in a cell where it touches neither the top nor the left side,
    // so its first edge is one added as (bottom, right). That order is what makes the contours run
    // clockwise as seen; swapping those arguments would reverse them.
    const std::int64_t first = edges[e].a;
    std::vector<geom::Point> contour{point_of(first), point_of(edges[e].b)};
    std::int64_t current = edges[e].b;
    for (;;) {
      const auto& slots = touching[static_cast<std::size_t>(current)];
      std::uint32_t next = none;
      for (const std::uint32_t s : slots) {
        if (s != none && !used[s]) {
          next = s;
          break;
        }
      }
      if (next == none) break;
      used[next] = true;
      const std::int64_t other = edges[next].a == current ? edges[next].b : edges[next].a;
      // Back at the start: the first point isn't repeated, so the closing side is implied.
      if (other == first) break;
      contour.push_back(point_of(other));
      current = other;
    }
    if (contour.size() >= 3) out.push_back(std::move(contour));
  }
  return out;
}

std::variant<std::vector<design::Polyline>, Failure> trace_gray(const GrayPicture& gray,
                                                                const design::ToneAdjust& tone, double width_mm,
                                                                double height_mm, const Options& options) {
  const auto threshold = static_cast<float>(options.threshold);
  // Every grey byte meets the same tone, so its ink is worked out once.
  std::array<bool, 256> ink_of{};
  for (int v = 0; v < 256; ++v) {
    const float s = static_cast<float>(v) / 255.0f;
    // Contrast pivots on mid grey: 0.5 doubles the distance from 0.5, -1 flattens everything to
    // it, and the floor of 0.01 limits the gain to 100. Level 102 is 0.4; with contrast 0.5 it
    // goes to 0.3, and brightness 0.1 brings it back to 0.4, which is ink under a threshold of 0.5
    // at gamma 1.
    const double k = tone.contrast >= 0 ? 1 / std::max(1 - tone.contrast, 0.01) : tone.contrast + 1;
    const double t = std::clamp((double{s} - 0.5) * k + 0.5 + tone.brightness, 0.0, 1.0);
    const auto toned = static_cast<float>(std::pow(t, 1 / std::max(tone.gamma, 0.01)));
    // The comparison is strict, so a tone equal to the threshold is not ink until inverted.
    const bool ink = threshold > toned;
    ink_of[static_cast<std::size_t>(v)] = ink != options.invert;
  }
  std::vector<bool> mask(gray.levels.size());
  for (std::size_t i = 0; i < mask.size(); ++i) mask[i] = ink_of[gray.levels[i]];

  const double sx = width_mm / static_cast<double>(gray.width);
  const double sy = height_mm / static_cast<double>(gray.height);
  std::vector<design::Polyline> out;
  for (const std::vector<geom::Point>& contour : contours(mask, gray.width, gray.height)) {
    std::vector<geom::Point> simple = path::simplify(contour, options.smoothing);
    // The area is measured after simplification and before scaling, hence in traced pixels.
    // Writing the test as a negated >= also drops an area that is NaN.
    if (simple.size() <= 2 || !(std::fabs(area(simple)) >= options.minimum_area)) continue;
    design::Polyline line;
    line.closed = true;
    // Subtracting from the height turns y upwards. The shape isn't mirrored, so a contour that ran
    // clockwise still does.
    for (const geom::Point& p : simple) line.points.push_back({p.x * sx, height_mm - p.y * sy});
    out.push_back(std::move(line));
  }
  if (out.empty()) return Failure::nothing_to_trace;
  return out;
}

std::variant<std::vector<design::Polyline>, Failure> trace(std::span<const std::uint8_t> picture,
                                                           const design::ToneAdjust& tone, const Options& options,
                                                           double width_mm, double height_mm) {
  std::optional<picture::PixelImage> image = picture::srgb_rgba(picture);
  if (!image) return Failure::cannot_decode;
  picture::multiply_alpha(*image);
  const GrayPicture gray = gray_pixels(*image, options.largest_side);
  // Only the grey copy is needed from here on, so the RGBA pixels aren't held while tracing.
  image.reset();
  return trace_gray(gray, tone, width_mm, height_mm, options);
}

}  // namespace trace
