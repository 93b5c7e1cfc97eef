/*
 * Holds the floating-point filters that the picture styles are built from; they return new values
 * and leave their input alone. Blurs and resampling repeat the edge value for reads beyond an
 * edge. levels measures the tones on a copy shrunk to 256 pixels, and gaussian picks between a
 * sampled kernel run by convolve and three box_blur passes, whose cost hardly grows with the
 * radius. The exact sizes carry the fraction that rounding up to whole pixels would lose.
 */
#include "core/picture/photoprep_filters.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>

namespace photoprep {

namespace {

// Repeats the end element for indexes outside; size must be at least 1, as size - 1 would wrap
// round at 0.
std::uint64_t clamp_index(std::int64_t i, std::uint64_t size) {
  if (i < 0) return 0;
  const auto u = static_cast<std::uint64_t>(i);
  return u >= size ? size - 1 : u;
}

// Saturating: a NaN or negative size is 0.
std::uint64_t whole(double value) {
  if (!(value > 0)) return 0;
  if (value >= 1.8e19) return UINT64_MAX;
  return static_cast<std::uint64_t>(value);
}

std::int64_t floor_index(double value) {
  const double down = std::floor(value);
  // Half the limit leaves room for the down + 1 in shrink. The negated test also sends NaN this
  // way.
  if (!(down > -9.0e18)) return INT64_MIN / 2;
  if (down > 9.0e18) return INT64_MAX / 2;
  return static_cast<std::int64_t>(down);
}

// Abramowitz and Stegun 7.1.26.
double erf_approx(double z) {
  const double x = std::fabs(z);
  const double t = 1 / (1 + 0.3275911 * x);
  const double y =
      1 - t * (0.254829592 + t * (-0.284496736 + t * (1.421413741 + t * (-1.453152027 + t * 1.061405429)))) *
              std::exp(-x * x);
  return z < 0 ? -y : y;
}

// Along the rows, then the columns; the columns run side by side so the
// passes read memory in order. Each output sums its taps in kernel order.
Plane convolve_rows(const Plane& plane, std::span<const float> k) {
  Plane out = plane;
  const std::uint64_t w = plane.width, n = k.size();
  const std::int64_t half_width = static_cast<std::int64_t>(n / 2);
  std::vector<float> acc(w);
  for (std::uint64_t r = 0; r < plane.height; ++r) {
    const float* row = plane.values.data() + r * w;
    std::fill(acc.begin(), acc.end(), 0.0f);
    for (std::uint64_t i = 0; i < n; ++i) {
      const std::int64_t shift = static_cast<std::int64_t>(i) - half_width;
      const float tap = k[i];
      // Columns whose tap falls past an end read the end value.
      const auto iw = static_cast<std::int64_t>(w);
      // Columns from first up to last read c + shift inside the row. With w = 5 and five taps, tap
      // 0 has shift -2: columns 0 and 1 take row[0], columns 2 to 4 take row[0] to row[2]. A
      // kernel much wider than the row can leave this range empty.
      const auto first = static_cast<std::uint64_t>(std::clamp<std::int64_t>(-shift, 0, iw));
      const auto last = static_cast<std::uint64_t>(std::clamp<std::int64_t>(iw - shift, 0, iw));
      for (std::uint64_t c = 0; c < first; ++c) acc[c] += row[0] * tap;
      if (first < last) {
        const float* from = row + static_cast<std::int64_t>(first) + shift;
        for (std::uint64_t c = first; c < last; ++c) acc[c] += from[c - first] * tap;
      }
      for (std::uint64_t c = std::max(last, first); c < w; ++c) acc[c] += row[w - 1] * tap;
    }
    std::copy(acc.begin(), acc.end(), out.values.begin() + static_cast<std::ptrdiff_t>(r * w));
  }
  return out;
}

Plane convolve_columns(const Plane& plane, std::span<const float> k) {
  Plane out = plane;
  const std::uint64_t w = plane.width, h = plane.height, n = k.size();
  const std::int64_t half_width = static_cast<std::int64_t>(n / 2);
  for (std::uint64_t r = 0; r < h; ++r) {
    float* acc = out.values.data() + r * w;
    std::fill(acc, acc + w, 0.0f);
    for (std::uint64_t i = 0; i < n; ++i) {
      const float* source = plane.values.data() +
                            clamp_index(static_cast<std::int64_t>(r) - half_width + static_cast<std::int64_t>(i), h) * w;
      const float tap = k[i];
      for (std::uint64_t c = 0; c < w; ++c) acc[c] += source[c] * tap;
    }
  }
  return out;
}

// Keeps a running sum instead of adding up each window. Radius 1 over 1, 2, 3, 4 starts with 1 + 1
// + 2 = 4, then adds 3 and drops the repeated 1 to get 6, so the first outputs are 4/3 and 2. `in`
// and `out` must not overlap, since values leave the sum after their own place was written.
void box_rows(const float* in, float* out, std::uint64_t w, std::uint64_t h, std::uint64_t radius) {
  const double scale = 1.0 / static_cast<double>(2 * radius + 1);
  const auto r = static_cast<std::int64_t>(radius);
  for (std::uint64_t y = 0; y < h; ++y) {
    const float* v = in + y * w;
    float* o = out + y * w;
    double sum = 0;
    for (std::int64_t j = -r; j <= r; ++j) sum += double{v[clamp_index(j, w)]};
    for (std::uint64_t k = 0; k < w; ++k) {
      o[k] = static_cast<float>(sum * scale);
      const auto at = static_cast<std::int64_t>(k);
      sum += double{v[clamp_index(at + r + 1, w)]} - double{v[clamp_index(at - r, w)]};
    }
  }
}

// Every column's running sum kept side by side.
void box_columns(const float* in, float* out, std::uint64_t w, std::uint64_t h, std::uint64_t radius) {
  const double scale = 1.0 / static_cast<double>(2 * radius + 1);
  const auto r = static_cast<std::int64_t>(radius);
  std::vector<double> sum(w, 0.0);
  for (std::int64_t j = -r; j <= r; ++j) {
    const float* row = in + clamp_index(j, h) * w;
    for (std::uint64_t c = 0; c < w; ++c) sum[c] += double{row[c]};
  }
  for (std::uint64_t k = 0; k < h; ++k) {
    float* o = out + k * w;
    const auto at = static_cast<std::int64_t>(k);
    const float* enter = in + clamp_index(at + r + 1, h) * w;
    const float* leave = in + clamp_index(at - r, h) * w;
    for (std::uint64_t c = 0; c < w; ++c) {
      o[c] = static_cast<float>(sum[c] * scale);
      sum[c] += double{enter[c]} - double{leave[c]};
    }
  }
}

}  // namespace

Plane blank(std::uint64_t width, std::uint64_t height) {
  Plane out;
  out.width = width;
  out.height = height;
  out.exact_width = static_cast<double>(width);
  out.exact_height = static_cast<double>(height);
  out.values.assign(width * height, 0.0f);
  return out;
}

// Clears the low 13 of the 23 fraction bits, which leaves the 10 of a half float and cuts towards
// zero: 0.1 becomes about 0.099976. The exponent keeps its float range.
float half(float value) { return std::bit_cast<float>(std::bit_cast<std::uint32_t>(value) & 0xFFFFE000u); }

// Stretches the tones so that roughly `fraction` of the pixels clip at either end. End points of
// 0.2 and 0.8 give the scale 1.667 and the offset -0.333, so 0.5 stays where it is.
Plane levels(const Plane& plane, double fraction) {
  const double f = std::min(256.0 / std::max(plane.exact_width, plane.exact_height), 1.0);
  const Plane sample = f == 1.0 ? plane : shrink(plane, f);
  // Leaves out a last column or row that is only partly filled. A 10000 × 10 plane shrinks to
  // 0.256 rows, so nothing is counted and the range stays 0 to 1.
  const std::uint64_t columns = std::min(whole(plane.exact_width * f), sample.width);
  const std::uint64_t rows = std::min(whole(plane.exact_height * f), sample.height);
  double low = 0, high = 1;
  if (columns > 0 && rows > 0) {
    std::array<std::uint64_t, 256> counts{};
    for (std::uint64_t r = 0; r < rows; ++r) {
      for (std::uint64_t c = 0; c < columns; ++c) {
        const float value = sample.values[r * sample.width + c];
        const float v = value > 0 ? (value < 1 ? value : 1.0f) : 0.0f;  // NaN as 0
        ++counts[static_cast<std::size_t>(std::round(v * 255.0f))];
      }
    }
    // With 256 × 192 samples and a fraction of 0.01, q is 491, and the black point is the first
    // level with more than 491 samples at or below it.
    const std::uint64_t q = whole(fraction * static_cast<double>(columns * rows));
    std::uint64_t lo = 255, hi = 0, total = 0;
    for (std::uint64_t j = 0; j <= 254; ++j) {
      total += counts[j];
      if (total > q) {
        lo = j;
        break;
      }
    }
    total = 0;
    for (std::uint64_t k = 255; k >= 1; --k) {
      total += counts[k];
      if (total > q) {
        hi = k;
        break;
      }
    }
    high = static_cast<double>(std::max(hi, lo)) / 255;
    low = static_cast<double>(lo) / 255;
  }
  // Five levels or fewer, 5 / 255 being about 0.0196, aren't stretched; a range of 0 would divide
  // by zero.
  if (high - low <= 0.02) return plane;
  const double scale64 = 1 / (high - low);
  const auto scale = static_cast<float>(scale64);
  const auto offset = static_cast<float>(-low * scale64);
  return plane.map([&](float v) { return std::clamp(v * scale + offset, 0.0f, 1.0f); });
}

// Halves by averaging until the factor left is at least 0.5, then interpolates. The last step
// reads at most four source pixels for each result, so on its own it would skip many at small
// factors. A factor of 0.2 halves twice, leaving 0.8.
Plane shrink(const Plane& plane, double factor) {
  const double exact_width = plane.exact_width * factor;
  const double exact_height = plane.exact_height * factor;
  const std::uint64_t width = std::max<std::uint64_t>(whole(std::ceil(exact_width - 0.000001)), 1);
  const std::uint64_t height = std::max<std::uint64_t>(whole(std::ceil(exact_height - 0.000001)), 1);

  // The plane itself until the first halving; the latest halving after.
  const float* values = plane.values.data();
  std::vector<float> halved_values;
  std::uint64_t w = plane.width, h = plane.height;
  double x = factor;
  // Below this a factor would only keep halving a single pixel.
  if (!(x > 1e-300)) x = 1e-300;
  while (x < 0.5) {
    // An odd side rounds up and its last pixel is averaged with itself: 5 columns become 3, the
    // last from column 4 twice.
    const std::uint64_t nw = w - w / 2, nh = h - h / 2;
    std::vector<float> halved(nw * nh);
    for (std::uint64_t r = 0; r < nh; ++r) {
      const float* s0 = values + std::min(2 * r, h - 1) * w;
      const float* s1 = values + std::min(2 * r + 1, h - 1) * w;
      float* target = halved.data() + r * nw;
      for (std::uint64_t c = 0; c < nw; ++c) {
        const std::uint64_t c0 = std::min(2 * c, w - 1), c1 = std::min(2 * c + 1, w - 1);
        target[c] = (((s0[c0] + s0[c1]) + s1[c0]) + s1[c1]) * 0.25f;
      }
    }
    // Replaced only now, since `values` may point into the old buffer during the loop.
    halved_values = std::move(halved);
    values = halved_values.data();
    w = nw;
    h = nh;
    x *= 2;
  }

  Plane out;
  out.width = width;
  out.height = height;
  out.exact_width = exact_width;
  out.exact_height = exact_height;
  out.values.resize(width * height);
  struct Tap {
    std::uint64_t i0, i1;
    float f;
  };
  const auto taps = [x](std::uint64_t count, std::uint64_t size) {
    std::vector<Tap> out_taps(count);
    for (std::uint64_t i = 0; i < count; ++i) {
      // Maps pixel centres to pixel centres: with x = 0.75, i = 1 gives 1.5 / 0.75 - 0.5 = 1.5,
      // halfway between source pixels 1 and 2.
      const double at = (static_cast<double>(i) + 0.5) / x - 0.5;
      const std::int64_t down = floor_index(at);
      out_taps[i] = {clamp_index(down, size), clamp_index(down + 1, size),
                     static_cast<float>(at - static_cast<double>(down))};
    }
    return out_taps;
  };
  const std::vector<Tap> rows = taps(height, h), columns = taps(width, w);
  for (std::uint64_t u = 0; u < height; ++u) {
    const Tap& ty = rows[u];
    const float* s0 = values + ty.i0 * w;
    const float* s1 = values + ty.i1 * w;
    const float fy = ty.f;
    for (std::uint64_t i = 0; i < width; ++i) {
      const Tap& tx = columns[i];
      const float fx = tx.f;
      out.values[u * width + i] =
          (fx * s1[tx.i1] + (1 - fx) * s1[tx.i0]) * fy + (s0[tx.i1] * fx + s0[tx.i0] * (1 - fx)) * (1 - fy);
    }
  }
  return out;
}

// The kernel serves both directions, so two passes of n taps stand in for n × n. It needs an odd
// length to be centred, and it isn't mirrored.
Plane convolve(const Plane& plane, std::span<const float> kernel) {
  return convolve_columns(convolve_rows(plane, kernel), kernel);
}

Plane gaussian(const Plane& plane, double sigma) {
  if (!(sigma > 0)) return plane;
  if (sigma <= 24) {
    const auto radius = static_cast<std::int64_t>(std::ceil(3 * sigma));
    const double spread = sigma * std::sqrt(2.0);
    const auto phi = [spread](double x) { return (1 + erf_approx(x / spread)) / 2; };
    std::vector<double> weights;
    double sum = 0;
    // Each weight is the area under the bell curve over one pixel. The tails past about 3 sigma
    // are cut off, so dividing by the sum is what keeps the brightness.
    for (std::int64_t i = -radius; i <= radius; ++i) {
      const auto at = static_cast<double>(i);
      weights.push_back(phi(at + 0.5) - phi(at - 0.5));
      sum += weights.back();
    }
    std::vector<float> kernel;
    for (const double weight : weights) kernel.push_back(static_cast<float>(weight / sum));
    return convolve(plane, kernel);
  }
  const double square = sigma * sigma;
  // Three box blurs approximate the curve; the ideal box width is sqrt(4 · sigma² + 1), and the
  // passes use the odd widths around it. Sigma 40 gives d = 80, lower = 79 and 1.5 rounded to m =
  // 2: two passes of width 79 (radius 39) and one of 81 (radius 40).
  const double d = std::floor(std::sqrt(4 * square + 1));
  const double lower = std::fmod(d, 2) == 1 ? d : d - 1;
  const double m = std::round((12 * square - 3 * lower * lower - 12 * lower - 9) / (-4 * lower - 4));
  const double passes_lower = m < 0 ? 0 : m;
  Plane out = plane;
  for (int i = 0; i < 3; ++i) {
    const double radius = i < passes_lower ? (lower - 1) / 2 : (lower + 1) / 2;
    out.values = box_blur(out.values, out.width, out.height, whole(radius));
  }
  return out;
}

std::vector<float> box_blur(std::span<const float> values, std::uint64_t width, std::uint64_t height,
                            std::uint64_t radius) {
  std::vector<float> across(values.size()), out(values.size());
  box_rows(values.data(), across.data(), width, height, radius);
  box_columns(across.data(), out.data(), width, height, radius);
  return out;
}

Plane unsharp(const Plane& plane, double sigma, double amount) {
  const Plane blurred = gaussian(plane, sigma);
  const auto a = static_cast<float>(amount);
  Plane out = plane;
  for (std::size_t i = 0; i < out.values.size(); ++i) {
    const float v = plane.values[i];
    out.values[i] = (v - blurred.values[i]) * a + v;
  }
  return out;
}

// Divides base by 1 - blend, capped at 1: 0.3 with a blend of 0.6 gives 0.75. The base is tested
// first, so black stays 0 even where the blend reaches 1. Pixels past the end of a shorter blend
// stay 0.
Plane dodge(std::span<const float> blend, const Plane& base) {
  Plane out = base;
  std::fill(out.values.begin(), out.values.end(), 0.0f);
  const std::size_t count = std::min(blend.size(), base.values.size());
  for (std::size_t i = 0; i < count; ++i) {
    const float c = base.values[i], g = blend[i];
    float v = 0;
    if (!(c <= 0)) {
      if (g >= 1) {
        v = 1;
      } else {
        const float q = c / (1 - g);
        v = std::isnan(q) ? 1.0f : std::min(q, 1.0f);
      }
    }
    out.values[i] = v;
  }
  return out;
}

}  // namespace photoprep
