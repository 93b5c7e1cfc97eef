#include "core/picture/scaling.hpp"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace picture {

namespace {

// Catmull-Rom, the cubic of B = 0, C = 1/2, on [-2, 2].
double catmull_rom(double x) {
  x = std::fabs(x);
  if (x < 1) return (1.5 * x - 2.5) * x * x + 1;
  if (x < 2) return ((-0.5 * x + 2.5) * x - 4) * x + 2;
  return 0;
}

// For each output sample along one axis: the first source sample it reads and
// the normalised weights of the samples from there on.
struct Taps {
  std::vector<std::size_t> first;
  std::vector<std::size_t> count;
  std::vector<float> weights;  // `span` entries per output sample
  std::size_t span = 0;
};

Taps taps_for(std::size_t from, std::size_t to) {
  Taps taps;
  const double scale = static_cast<double>(from) / static_cast<double>(to);
  const double support = 2 * std::max(scale, 1.0);  // stretched when reducing
  const double step = std::max(scale, 1.0);
  taps.span = static_cast<std::size_t>(std::ceil(support)) * 2 + 1;
  taps.first.resize(to);
  taps.count.resize(to);
  taps.weights.assign(to * taps.span, 0.0F);
  for (std::size_t i = 0; i < to; ++i) {
    const double centre = (static_cast<double>(i) + 0.5) * scale - 0.5;
    const auto low = static_cast<std::ptrdiff_t>(std::ceil(centre - support));
    const auto high = static_cast<std::ptrdiff_t>(std::floor(centre + support));
    const auto begin = static_cast<std::size_t>(std::max<std::ptrdiff_t>(low, 0));
    const auto end = static_cast<std::size_t>(
        std::min<std::ptrdiff_t>(high, static_cast<std::ptrdiff_t>(from) - 1));
    const std::size_t n = end >= begin ? std::min(end - begin + 1, taps.span) : 0;
    double total = 0;
    float* w = taps.weights.data() + i * taps.span;
    for (std::size_t k = 0; k < n; ++k) {
      w[k] = static_cast<float>(catmull_rom((static_cast<double>(begin + k) - centre) / step));
      total += w[k];
    }
    if (total != 0) {
      for (std::size_t k = 0; k < n; ++k) w[k] = static_cast<float>(w[k] / total);
    }
    taps.first[i] = begin;
    taps.count[i] = n;
  }
  return taps;
}

std::uint8_t to_byte(float value) {
  if (!(value > 0)) return 0;
  if (value >= 255) return 255;
  return static_cast<std::uint8_t>(value + 0.5F);
}

// Premultiplied floats of one RGBA pixel.
struct Sample {
  float r = 0, g = 0, b = 0, a = 0;
};

// Source row `y` premultiplied and resampled along the row to the output width.
void row_pass(const PixelImage& image, std::size_t y, const Taps& taps, std::vector<Sample>& out) {
  const std::uint8_t* row = image.rgba.data() + y * image.width * 4;
  out.assign(taps.first.size(), Sample{});
  for (std::size_t x = 0; x < out.size(); ++x) {
    const float* w = taps.weights.data() + x * taps.span;
    Sample sum;
    for (std::size_t k = 0; k < taps.count[x]; ++k) {
      const std::uint8_t* p = row + (taps.first[x] + k) * 4;
      const float wa = w[k] * (static_cast<float>(p[3]) / 255.0F);
      sum.r += wa * p[0];
      sum.g += wa * p[1];
      sum.b += wa * p[2];
      sum.a += wa;
    }
    out[x] = sum;
  }
}

}  // namespace

PixelImage resized(const PixelImage& image, std::uint32_t width, std::uint32_t height) {
  width = std::max<std::uint32_t>(width, 1);
  height = std::max<std::uint32_t>(height, 1);
  const std::size_t w = image.width, h = image.height;
  PixelImage out;
  out.width = width;
  out.height = height;
  out.orientation = image.orientation;
  out.rgba.assign(static_cast<std::size_t>(width) * height * 4, 0);
  if (w == 0 || h == 0 || image.rgba.size() < w * h * 4) return out;

  const Taps across = taps_for(w, width);
  const Taps down = taps_for(h, height);
  // The rows each output row reads only move down the picture, so a few
  // resampled rows are held at a time rather than a whole second picture.
  std::vector<std::vector<Sample>> held(down.span);
  std::vector<std::ptrdiff_t> held_row(down.span, -1);
  for (std::size_t y = 0; y < height; ++y) {
    const float* wy = down.weights.data() + y * down.span;
    std::uint8_t* line = out.rgba.data() + y * width * 4;
    std::vector<Sample> sum(width);
    for (std::size_t k = 0; k < down.count[y]; ++k) {
      const std::size_t source = down.first[y] + k;
      const std::size_t slot = source % down.span;
      if (held_row[slot] != static_cast<std::ptrdiff_t>(source)) {
        row_pass(image, source, across, held[slot]);
        held_row[slot] = static_cast<std::ptrdiff_t>(source);
      }
      const std::vector<Sample>& row = held[slot];
      for (std::size_t x = 0; x < width; ++x) {
        sum[x].r += wy[k] * row[x].r;
        sum[x].g += wy[k] * row[x].g;
        sum[x].b += wy[k] * row[x].b;
        sum[x].a += wy[k] * row[x].a;
      }
    }
    for (std::size_t x = 0; x < width; ++x) {
      // Colour over the filter's own alpha, so flat colour stays flat where
      // the alpha rings past 1 at an edge.
      const float a = sum[x].a;
      if (!(a * 255.0F >= 0.5F)) continue;  // transparent: colour stays 0
      std::uint8_t* p = line + x * 4;
      p[0] = to_byte(sum[x].r / a);
      p[1] = to_byte(sum[x].g / a);
      p[2] = to_byte(sum[x].b / a);
      p[3] = to_byte(a * 255.0F);
    }
  }
  return out;
}

namespace {

struct PngWriting {
  png_structp png = nullptr;
  png_infop info = nullptr;
  std::vector<std::uint8_t> out;
  ~PngWriting() { png_destroy_write_struct(&png, &info); }
};

void append_png(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}
void no_flush(png_structp) {}
[[noreturn]] void png_failed(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void ignore_warning(png_structp, png_const_charp) {}

bool opaque(const PixelImage& image) {
  const std::size_t count = static_cast<std::size_t>(image.width) * image.height;
  for (std::size_t i = 0; i < count; ++i) {
    if (image.rgba[i * 4 + 3] != 255) return false;
  }
  return true;
}

// libpng reports errors by a long jump; what owns memory lives in `w` and
// `row`, made before the jump point.
bool write_png(PngWriting& w, const PixelImage& image, bool rgb, std::vector<std::uint8_t>& row) {
  if (setjmp(png_jmpbuf(w.png))) return false;
  png_set_write_fn(w.png, &w.out, append_png, no_flush);
  // Level 1 and one filter: a photo is written in a fraction of the
  // default's time, for a file a little larger.
  png_set_compression_level(w.png, 1);
  png_set_filter(w.png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
  png_set_IHDR(w.png, w.info, image.width, image.height, 8, rgb ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGBA,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
  png_set_sRGB(w.png, w.info, PNG_sRGB_INTENT_PERCEPTUAL);
  png_write_info(w.png, w.info);
  const std::size_t stride = static_cast<std::size_t>(image.width) * 4;
  for (std::uint32_t y = 0; y < image.height; ++y) {
    const std::uint8_t* source = image.rgba.data() + y * stride;
    if (rgb) {
      for (std::uint32_t x = 0; x < image.width; ++x) {
        row[x * 3] = source[x * 4];
        row[x * 3 + 1] = source[x * 4 + 1];
        row[x * 3 + 2] = source[x * 4 + 2];
      }
      png_write_row(w.png, row.data());
    } else {
      png_write_row(w.png, const_cast<png_bytep>(source));
    }
  }
  png_write_end(w.png, nullptr);
  return true;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> png_file(const PixelImage& image) {
  if (image.width == 0 || image.height == 0 ||
      image.rgba.size() < static_cast<std::size_t>(image.width) * image.height * 4 || image.width > 0x7fffffff ||
      image.height > 0x7fffffff) {
    return std::nullopt;
  }
  // Written once, straight into the file's buffer; an opaque picture as RGB.
  const bool rgb = opaque(image);
  std::vector<std::uint8_t> row(rgb ? static_cast<std::size_t>(image.width) * 3 : 0);
  PngWriting w;
  w.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, png_failed, ignore_warning);
  if (!w.png) return std::nullopt;
  w.info = png_create_info_struct(w.png);
  if (!w.info) return std::nullopt;
  w.out.reserve(static_cast<std::size_t>(image.width) * image.height * (rgb ? 3 : 4) / 2);
  if (!write_png(w, image, rgb, row)) return std::nullopt;
  return std::move(w.out);
}

}  // namespace picture
