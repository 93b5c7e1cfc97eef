/*
 * Turns a picture file into an engraving-ready grey picture, kept both as bare bytes and as a PNG.
 * process reduces the upright picture to a plane of linear-light floats, shrinks it if needed and
 * hands it to one of three style functions. eight_bits then clamps the floats, applies the tone
 * curve and flips the rows back, and encode wraps the bytes with the grey profile. The large blurs
 * scale with the longer side, so they cover a similar share of the picture at different
 * resolutions.
 */
#include "core/picture/photoprep.hpp"

#include <png.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <csetjmp>
#include <cstring>

#include "core/picture/photoprep_filters.hpp"
#include "core/picture/picture.hpp"

namespace photoprep {

namespace {

// The sRGB decoding curve for v in 0 to 1; eight_bits applies its inverse at the end.
float linear(float v) { return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f); }

// Linear-light grey, the picture's bottom row first. Transparency darkens
// towards black: a fully transparent pixel is 0.
Plane gray_plane(const picture::PixelImage& image) {
  std::array<float, 256> table{};
  for (int c = 0; c < 256; ++c) table[static_cast<std::size_t>(c)] = linear(static_cast<float>(c) / 255.0f);
  Plane plane = blank(image.width, image.height);
  const std::uint64_t w = image.width, h = image.height;
  for (std::uint64_t y = 0; y < h; ++y) {
    float* row = plane.values.data() + (h - 1 - y) * w;
    const std::uint8_t* p = image.rgba.data() + y * w * 4;
    for (std::uint64_t x = 0; x < w; ++x, p += 4) {
      const float a = static_cast<float>(p[3]) / 255.0f;
      // The plane starts out as zeros, and skipping here keeps the division by alpha below from
      // dividing by zero.
      if (a == 0) continue;
      float r, g, b;
      if (p[3] == 255) {
        r = table[p[0]];
        g = table[p[1]];
        b = table[p[2]];
      } else {
        // Undoes the multiplication by alpha up to its rounding.
        const auto straight = [a](std::uint8_t c) { return linear(std::min(1.0f, (static_cast<float>(c) / 255.0f) / a)); };
        r = straight(p[0]);
        g = straight(p[1]);
        b = straight(p[2]);
      }
      // Weights the channels by luminance, then fades by alpha. With alpha 128 and all channels at
      // 64, the straight value is 0.5 before the curve and about 0.214 after it, so the result is
      // about 0.502 × 0.214 = 0.107.
      row[x] = a * ((r * 0.2125f + g * 0.7154f) + b * 0.0721f);
    }
  }
  return plane;
}

// Sharpens first broadly for local contrast, then finely for edges, with detail raising both
// amounts. At s = 2, a longer side of 2000 pixels, the blurs have sigma 40 and 3.
Plane photo(const Plane& plane, double s, double d) {
  const Plane a = levels(plane, 0.01);
  const Plane b = unsharp(a, 20 * s, 0.3 + 0.6 * d);
  return unsharp(b, 1.5 * s, 0.2 + 0.6 * d);
}

// Divides each pixel by the blurred brightness around it. In flat areas the blurred inverse is
// about 1 - v, so dodge gives about 1, white; a pixel darker than its surroundings falls below 1
// and draws a line. More detail narrows the blur from 12 · s to 3 · s and raises the exponent from
// 1.6 to 2.8, which darkens the lines.
Plane sketch(const Plane& plane, double s, double d) {
  const Plane inverse = plane.map([](float v) { return 1 - v; });
  const Plane blur = gaussian(inverse, ((1 - d) * 9 + 3) * s);
  const Plane blend = blur.map(half);
  const Plane drawing = dodge(blend.values, plane);
  const auto p = static_cast<float>(1.2 * d + 1.6);
  const Plane curve = drawing.map([p](float v) {
    if (std::isnan(v)) return v;
    return (std::signbit(v) ? -1.0f : 1.0f) * std::pow(std::fabs(v), p);
  });
  return levels(curve, 0.005);
}

// Ordered by the IEEE total order: -0 before +0, NaNs at the ends.
std::int32_t total_order_key(float v) {
  // As signed integers, negative floats would sort backwards, so their magnitude bits are flipped:
  // -2 lands below -1, and -0 becomes the key -1, just below the 0 of +0.
  const auto bits = std::bit_cast<std::int32_t>(v);
  return bits < 0 ? bits ^ 0x7FFFFFFF : bits;
}
float from_key(std::int32_t key) { return std::bit_cast<float>(key < 0 ? key ^ 0x7FFFFFFF : key); }

// The fifth smallest of nine, by a fixed network of exchanges.
std::int32_t middle_of_nine(std::array<std::int32_t, 9>& p) {
  const auto order = [&p](int a, int b) {
    const std::int32_t low = std::min(p[a], p[b]), high = std::max(p[a], p[b]);
    p[a] = low;
    p[b] = high;
  };
  // The first nine exchanges sort each group of three. The next seven bring the smallest maximum
  // to p[2], the middle of the middles to p[4] and the largest minimum to p[6]; the last three
  // take the middle of those. The first argument gets the lesser value, so order(4, 2) isn't
  // order(2, 4).
  order(1, 2), order(4, 5), order(7, 8), order(0, 1), order(3, 4), order(6, 7), order(1, 2), order(4, 5);
  order(7, 8), order(0, 3), order(5, 8), order(4, 7), order(3, 6), order(1, 4), order(2, 5), order(4, 7);
  order(4, 2), order(6, 4), order(4, 2);
  return p[4];
}

// The middle of each 3 × 3 neighbourhood, the outside counted as 0. The
// plane is read through a copy with a ring of zeros around it.
Plane median(const Plane& plane) {
  const std::uint64_t w = plane.width, h = plane.height, rw = w + 2;
  // The ring lets border pixels use the same nine reads as inner ones. At a corner at least five
  // of the nine are zeros, so in a plane without negative values the corner comes out 0.
  std::vector<std::int32_t> ringed(rw * (h + 2), total_order_key(0.0f));
  for (std::uint64_t r = 0; r < h; ++r) {
    for (std::uint64_t c = 0; c < w; ++c) ringed[(r + 1) * rw + c + 1] = total_order_key(plane.values[r * w + c]);
  }
  Plane out = plane;
  std::array<std::int32_t, 9> keys{};
  for (std::uint64_t r = 0; r < h; ++r) {
    const std::int32_t* above = ringed.data() + r * rw;
    const std::int32_t* row = above + rw;
    const std::int32_t* below = row + rw;
    for (std::uint64_t c = 0; c < w; ++c) {
      keys = {above[c], above[c + 1], above[c + 2], row[c], row[c + 1], row[c + 2], below[c], below[c + 1], below[c + 2]};
      out.values[r * w + c] = from_key(middle_of_nine(keys));
    }
  }
  return out;
}

Plane line_art(const Plane& plane, double s, double d) {
  const Plane a = levels(plane, 0.01);
  const Plane m = median(a);
  constexpr std::array<float, 5> kernel{0.09922939f, 0.23947158f, 0.3225981f, 0.23947158f, 0.09922939f};
  const Plane smooth = convolve(m, kernel);
  Plane edges = m;
  for (std::size_t i = 0; i < edges.values.size(); ++i) {
    const float mv = m.values[i], b = smooth.values[i];
    const float diff = mv - b;
    // The weight rises from 0 at a difference of 0.04 to 1 at 0.06: small differences take the
    // smoothed value, large ones the median value pushed a fifth further from it. With mv = 0.5
    // and b = 0.45 the weight is 0.5 and the result lies halfway between 0.45 and 0.51, at 0.48.
    const float w = std::clamp(1 + (std::fabs(diff) - 0.06f) / 0.02f, 0.0f, 1.0f);
    edges.values[i] = b + w * ((mv + 0.2f * diff) - b);
  }
  const Plane inverse = edges.map([](float v) { return 1 - v; });
  const Plane blur = gaussian(inverse, 2.5 * std::max(s, 0.5));
  const Plane blend = blur.map(half);
  const Plane drawing = dodge(blend.values, edges);
  // A pixel goes black when its quotient is below t, so more detail, which moves t from 0.8 to
  // 0.95, gives more black. A value of 0.3 amid an average of 0.4 gives 0.75 and turns black at
  // either end.
  const auto t = static_cast<float>(0.8 + 0.15 * d);
  return drawing.map([t](float v) { return t <= v ? 1.0f : 0.0f; });
}

// Plane rows back to picture rows from the top, in the sRGB tone curve.
std::vector<std::uint8_t> eight_bits(const Plane& plane) {
  std::vector<std::uint8_t> out(plane.width * plane.height);
  for (std::uint64_t k = 0; k < plane.height; ++k) {
    const float* row = plane.values.data() + k * plane.width;
    std::uint8_t* target = out.data() + (plane.height - 1 - k) * plane.width;
    for (std::uint64_t x = 0; x < plane.width; ++x) {
      const float value = row[x];
      const float v = value > 0 ? (value < 1 ? value : 1.0f) : 0.0f;  // NaN as 0
      if (v == 0 || v == 1) {  // what the curve gives them, without the power
        target[x] = v == 0 ? 0 : 255;
        continue;
      }
      const float encoded = v <= 0.0031308f ? 12.92f * v : 1.055f * std::pow(v, 0.41666666f) - 0.055f;
      const float level = std::round(encoded * 255.0f);
      target[x] = static_cast<std::uint8_t>(level > 0 ? (level < 255 ? level : 255.0f) : 0.0f);
    }
  }
  return out;
}

// Big-endian, as ICC profiles store numbers; the buffer must already hold the four bytes from `at`
// on.
void put32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}
void put_text(std::vector<std::uint8_t>& out, std::size_t at, const char* text) {
  std::memcpy(out.data() + at, text, std::strlen(text));
}

struct Writing {
  png_structp png = nullptr;
  png_infop info = nullptr;
  std::vector<std::uint8_t> out;
  std::vector<png_bytep> rows;
  ~Writing() { png_destroy_write_struct(&png, &info); }
};

void append(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}
void no_flush(png_structp) {}
// libpng requires that an error handler doesn't return. The 1 becomes the value of setjmp in
// write_png, which then returns false.
[[noreturn]] void fail(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void ignore_warning(png_structp, png_const_charp) {}

// libpng reports errors by a long jump; what owns memory lives in `w`.
bool write_png(Writing& w, const std::vector<std::uint8_t>& gray, std::uint64_t width, std::uint64_t height,
               const std::vector<std::uint8_t>& profile) {
  // Has to come before the libpng calls below, as their errors land here.
  if (setjmp(png_jmpbuf(w.png))) return false;
  png_set_write_fn(w.png, &w.out, append, no_flush);
  png_set_benign_errors(w.png, 1);
  png_set_compression_level(w.png, 1);
  png_set_filter(w.png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
  png_set_IHDR(w.png, w.info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
  png_set_iCCP(w.png, w.info, "Gray Gamma 2.2", PNG_COMPRESSION_TYPE_BASE, profile.data(),
               static_cast<png_uint_32>(profile.size()));
  w.rows.resize(height);
  for (std::uint64_t y = 0; y < height; ++y) w.rows[y] = const_cast<png_bytep>(gray.data() + y * width);
  png_set_rows(w.png, w.info, w.rows.data());
  png_write_png(w.png, w.info, PNG_TRANSFORM_IDENTITY, nullptr);
  return true;
}

std::optional<std::vector<std::uint8_t>> encode(const std::vector<std::uint8_t>& gray, std::uint64_t width,
                                                std::uint64_t height) {
  // PNG's largest side; the check also keeps the casts to 32 bits in write_png from cutting
  // anything off.
  if (width > 0x7fffffff || height > 0x7fffffff) return std::nullopt;
  const std::vector<std::uint8_t> profile = gray_profile();
  Writing w;
  w.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, fail, ignore_warning);
  if (!w.png) return std::nullopt;
  w.info = png_create_info_struct(w.png);
  if (!w.info) return std::nullopt;
  if (!write_png(w, gray, width, height, profile)) return std::nullopt;
  return std::move(w.out);
}

}  // namespace

std::optional<Style> style_from_raw(std::string_view text) {
  if (text == "photo") return Style::photo;
  if (text == "sketch") return Style::sketch;
  if (text == "lineArt") return Style::line_art;
  return std::nullopt;
}

std::vector<std::uint8_t> gray_profile() {
  // The header takes 128 bytes, the tag count 4 and the three table entries 12 each, so the data
  // starts at 168. desc ends at 273 and wtpt starts at 276, a multiple of four; kTRC ends at 310
  // and two zero bytes fill up to 312.
  std::vector<std::uint8_t> p(312, 0);
  const std::uint32_t illuminant[3] = {0x0000F6D6, 0x00010000, 0x0000D32D};
  put32(p, 0, 312);
  put32(p, 8, 0x02100000);
  put_text(p, 12, "mntr");
  put_text(p, 16, "GRAY");
  put_text(p, 20, "XYZ ");
  put_text(p, 36, "acsp");
  for (int i = 0; i < 3; ++i) put32(p, 68 + 4 * static_cast<std::size_t>(i), illuminant[i]);
  put32(p, 128, 3);
  const struct {
    const char* tag;
    std::uint32_t at, size;
  } tags[] = {{"desc", 168, 105}, {"wtpt", 276, 20}, {"kTRC", 296, 14}};
  for (std::size_t i = 0; i < 3; ++i) {
    put_text(p, 132 + 12 * i, tags[i].tag);
    put32(p, 136 + 12 * i, tags[i].at);
    put32(p, 140 + 12 * i, tags[i].size);
  }
  put_text(p, 168, "desc");
  put32(p, 176, 15);
  put_text(p, 180, "Gray Gamma 2.2");  // its closing zero and the empty Unicode and ScriptCode parts follow
  put_text(p, 276, "XYZ ");
  for (int i = 0; i < 3; ++i) put32(p, 284 + 4 * static_cast<std::size_t>(i), illuminant[i]);
  put_text(p, 296, "curv");
  put32(p, 304, 1);
  // The gamma in 8.8 fixed point: 0x0233 is 563, and 563 / 256 = 2.19921875.
  p[308] = 0x02;
  p[309] = 0x33;
  return p;
}

std::optional<PrepResult> process(std::span<const std::uint8_t> picture, Style style, double detail,
                                  double longest_side) {
  std::optional<picture::PixelImage> decoded = picture::srgb_rgba(picture);
  if (!decoded) return std::nullopt;
  picture::multiply_alpha(*decoded);
  Plane plane = gray_plane(picture::upright(std::move(*decoded)));
  decoded.reset();

  const double longest = std::max(plane.exact_width, plane.exact_height);
  const double side = longest_side >= 1 ? longest_side : 1;  // NaN as 1 as well
  // Shrinks but doesn't enlarge: 4000 × 3000 with a limit of 1500 gives the factor 0.375 and 1500
  // × 1125.
  if (side < longest) plane = shrink(plane, side / longest);
  const double s = std::max(plane.exact_width, plane.exact_height) / 1000;
  const double d = detail > 0 ? (detail < 1 ? detail : 1) : 0;

  switch (style) {
    case Style::photo: plane = photo(plane, s, d); break;
    case Style::sketch: plane = sketch(plane, s, d); break;
    case Style::line_art: plane = line_art(plane, s, d); break;
  }

  PrepResult out;
  out.gray = eight_bits(plane);
  std::optional<std::vector<std::uint8_t>> png = encode(out.gray, plane.width, plane.height);
  if (!png) return std::nullopt;
  out.png = std::move(*png);
  out.width = static_cast<double>(plane.width);
  out.height = static_cast<double>(plane.height);
  return out;
}

}  // namespace photoprep
