#include "core/picture/camera/pictures.hpp"

#include <cstdio>  // jpeglib.h needs FILE declared first
#include <jpeglib.h>
#include <jerror.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstring>

#include "core/picture/decode/decode.hpp"
#include "core/picture/picture.hpp"

namespace camera {
namespace {

constexpr std::uint64_t largest_side = 16384;

struct Failure {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

[[noreturn]] void fail(j_common_ptr info) {
  std::longjmp(reinterpret_cast<Failure*>(info->err)->jump, 1);
}

// Warnings don't stop a camera frame (UVC frames often carry stray bytes
// before a marker), but data that ends early is filled grey by the decoder:
// a cut-off picture is refused, as the general decoder refuses it.
void on_message(j_common_ptr info, int level) {
  if (level < 0 && info->err->msg_code == JWRN_JPEG_EOF) fail(info);
}

constexpr std::uint8_t icc_lead[12] = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0};

// Everything that owns memory lives here, outside the frame that jumps.
struct Reading {
  jpeg_decompress_struct info{};
  Failure failure{};
  std::vector<std::uint8_t> ycc;   // Y Cb Cr a pixel, as the decoder widened them
  std::vector<std::uint8_t> rgba;  // the picture, when converted row by row
  std::vector<std::vector<std::uint8_t>> planes;
  std::vector<std::vector<JSAMPROW>> rows;
  std::vector<std::uint8_t> widened;
  std::vector<std::uint8_t> widened_red;
  ~Reading() { jpeg_destroy_decompress(&info); }
};

// The decoder's widening of a halved chroma row, as this path defines it
// (libjpeg's own rounds alternately by 1 and 2); `out` may be odd in length.
void widen(const std::uint8_t* c, std::size_t n, std::span<std::uint8_t> out) {
  const std::size_t width = out.size();
  const auto put = [&](std::size_t at, int value) {
    if (at < width) out[at] = static_cast<std::uint8_t>(value);
  };
  put(0, c[0]);
  for (std::size_t i = 1; i < n; ++i) {
    put(2 * i - 1, (3 * c[i - 1] + c[i] + 2) >> 2);
    put(2 * i, (3 * c[i] + c[i - 1] + 2) >> 2);
  }
  put(2 * n - 1, c[n - 1]);
}

bool has_icc(const jpeg_decompress_struct& info) {
  for (jpeg_saved_marker_ptr m = info.marker_list; m; m = m->next) {
    if (m->marker == JPEG_APP0 + 2 && m->data_length >= sizeof icc_lead &&
        std::memcmp(m->data, icc_lead, sizeof icc_lead) == 0) {
      return true;
    }
  }
  return false;
}

// Rounded down, then clamped; the values met here are a few hundred at most.
std::uint8_t clamp_floor(double value) {
  int whole = static_cast<int>(value);
  if (whole > value) --whole;
  return static_cast<std::uint8_t>(std::clamp(whole, 0, 255));
}

// The colour formula's parts worked out once for every sample value. R and B
// each hang on two samples only, so whole answers fit in a table; G keeps
// its two products and is finished per pixel, in the formula's own order.
struct ColourParts {
  std::array<std::uint8_t, 256 * 256> red{};   // [y][cr]
  std::array<std::uint8_t, 256 * 256> blue{};  // [y][cb]
  std::array<double, 256> green_of_blue{};     // 0.344136 × (cb − 128)
  std::array<double, 256> green_of_red{};      // 0.714136 × (cr − 128)

  ColourParts() {
    for (int c = 0; c < 256; ++c) {
      green_of_blue[c] = 0.344136 * (c - 128.0);
      green_of_red[c] = 0.714136 * (c - 128.0);
    }
    for (int y = 0; y < 256; ++y) {
      for (int c = 0; c < 256; ++c) {
        red[y * 256 + c] = clamp_floor(y + 1.402 * (c - 128.0));
        blue[y * 256 + c] = clamp_floor(y + 1.772 * (c - 128.0));
      }
    }
  }

  void convert(std::uint8_t y, std::uint8_t cb, std::uint8_t cr, std::uint8_t* rgb) const {
    rgb[0] = red[y * 256 + cr];
    rgb[1] = clamp_floor(static_cast<double>(y) - green_of_blue[cb] - green_of_red[cr]);
    rgb[2] = blue[y * 256 + cb];
  }
};

const ColourParts& colour_parts() {
  static const ColourParts parts;
  return parts;
}

// Full-size samples straight from the decoder (its own widening).
bool read_delivered(Reading& r) {
  r.info.out_color_space = JCS_YCbCr;
  jpeg_start_decompress(&r.info);
  if (r.info.output_components != 3) return false;
  const std::size_t width = r.info.output_width;
  while (r.info.output_scanline < r.info.output_height) {
    JSAMPROW row = r.ycc.data() + std::size_t{r.info.output_scanline} * width * 3;
    if (jpeg_read_scanlines(&r.info, &row, 1) != 1) return false;
  }
  jpeg_finish_decompress(&r.info);
  return true;
}

// Raw samples of a file with halved chroma rows, widened by this path's rule
// and, for an even width, rebuilt back into the samples themselves.
bool read_halved(Reading& r) {
  r.info.out_color_space = JCS_YCbCr;
  r.info.raw_data_out = TRUE;
  jpeg_start_decompress(&r.info);
  const std::size_t width = r.info.output_width;
  const std::size_t height = r.info.output_height;
  const std::size_t band = static_cast<std::size_t>(r.info.max_v_samp_factor) * DCTSIZE;
  r.planes.resize(3);
  r.rows.resize(3);
  std::array<JSAMPARRAY, 3> arrays{};
  for (int c = 0; c < 3; ++c) {
    const auto& comp = r.info.comp_info[c];
    const std::size_t stride = static_cast<std::size_t>(comp.width_in_blocks) * DCTSIZE;
    r.planes[c].assign(stride * band, 0);
    r.rows[c].resize(band);
    for (std::size_t k = 0; k < band; ++k) r.rows[c][k] = r.planes[c].data() + k * stride;
    arrays[c] = r.rows[c].data();
  }
  const std::size_t chroma_width = r.info.comp_info[1].downsampled_width;
  r.widened.resize(width);
  r.widened_red.resize(width);
  r.rgba.resize(width * height * 4);
  const bool rebuild = width % 2 == 0;
  const ColourParts& parts = colour_parts();
  for (std::size_t top = 0; top < height; top += band) {
    if (jpeg_read_raw_data(&r.info, arrays.data(), static_cast<JDIMENSION>(band)) !=
        static_cast<JDIMENSION>(band)) {
      return false;
    }
    for (std::size_t k = 0; k < band && top + k < height; ++k) {
      widen(r.rows[1][k], chroma_width, r.widened);
      widen(r.rows[2][k], chroma_width, r.widened_red);
      if (rebuild) {
        rebuild_chroma_row(r.widened);
        rebuild_chroma_row(r.widened_red);
      }
      // Straight to colour while the row is at hand.
      const std::uint8_t* luma = r.rows[0][k];
      std::uint8_t* out = r.rgba.data() + (top + k) * width * 4;
      for (std::size_t x = 0; x < width; ++x, out += 4) {
        parts.convert(luma[x], r.widened[x], r.widened_red[x], out);
        out[3] = 255;
      }
    }
  }
  jpeg_finish_decompress(&r.info);
  return true;
}

bool read(Reading& r, std::span<const std::uint8_t> bytes, bool halved) {
  if (setjmp(r.failure.jump)) return false;
  jpeg_create_decompress(&r.info);
  r.info.mem->max_memory_to_use = static_cast<long>(picture::max_decode_bytes);
  jpeg_mem_src(&r.info, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_save_markers(&r.info, JPEG_APP0 + 2, 0xFFFF);
  if (jpeg_read_header(&r.info, TRUE) != JPEG_HEADER_OK) return false;
  if (r.info.image_width > largest_side || r.info.image_height > largest_side) return false;
  if (r.info.jpeg_color_space != JCS_YCbCr || r.info.num_components != 3) return false;
  if (has_icc(r.info)) return false;
  if (!decode::fits(r.info.image_width, r.info.image_height, 3)) return false;
  if (halved) return read_halved(r);
  r.ycc.resize(std::size_t{r.info.image_width} * r.info.image_height * 3);
  return read_delivered(r);
}

// Rounded towards minus infinity, for the negative values candidates may take.
int floor_div(int a, int b) {
  const int q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

}  // namespace

void rebuild_chroma_row(std::span<std::uint8_t> o) {
  const std::size_t width = o.size();
  const std::size_t n = width / 2;
  if (n == 0) return;
  if (width < 4) {
    o[1] = o[0];
    return;
  }
  // A position's candidates k satisfy 4·odd − 2 ≤ 3p + k ≤ 4·odd + 1 and
  // 4·even − 2 ≤ 3k + p ≤ 4·even + 1 for some p; eliminating p leaves
  // 12·even − 4·odd − 7 ≤ 8k ≤ 12·even − 4·odd + 5, so there are never more
  // than two. `from` is the predecessor's slot at the position before.
  struct Position {
    std::array<int, 2> value;
    std::array<std::uint8_t, 2> from;
    std::uint8_t count;
  };
  std::vector<Position> positions(n);
  positions[0] = {{o[0], 0}, {0, 0}, 1};
  for (std::size_t i = 1; i < n; ++i) {
    const Position& before = positions[i - 1];
    Position& here = positions[i];
    here.count = 0;
    const int odd = o[2 * i - 1];
    const int even = o[2 * i];
    // The k of 4·odd − 2 − 3p … 4·odd + 1 − 3p that also give
    // (3k + p + 2) >> 2 = even, ascending: at most two.
    const auto low_of = [&](int p) { return std::max(4 * odd - 2 - 3 * p, -floor_div(p + 2 - 4 * even, 3)); };
    const auto high_of = [&](int p) { return std::min(4 * odd + 1 - 3 * p, floor_div(4 * even + 1 - p, 3)); };
    if (before.count == 1) {
      // The usual case, without the branches of the general one.
      const int low = low_of(before.value[0]);
      const int found = std::clamp(high_of(before.value[0]) - low + 1, 0, 2);
      here = {{found > 0 ? low : even, low + 1}, {0, 0}, static_cast<std::uint8_t>(found > 0 ? found : 1)};
      continue;
    }
    for (std::uint8_t c = 0; c < before.count; ++c) {
      const int p = before.value[c];
      const int low = low_of(p);
      const int high = high_of(p);
      for (int k = low; k <= high; ++k) {
        const bool known = (here.count > 0 && here.value[0] == k) || (here.count > 1 && here.value[1] == k);
        if (known || here.count == 2) continue;
        here.value[here.count] = k;
        here.from[here.count] = c;
        ++here.count;
      }
    }
    if (here.count == 0) here = {{even, 0}, {0, 0}, 1};
  }
  std::uint8_t pick = 0;
  const Position& end = positions[n - 1];
  if (end.count > 1 && end.value[0] != o[width - 1] && end.value[1] == o[width - 1]) pick = 1;
  for (std::size_t i = n; i-- > 0;) {
    const auto value = static_cast<std::uint8_t>(std::clamp(positions[i].value[pick], 0, 255));
    o[2 * i] = value;
    o[2 * i + 1] = value;
    pick = positions[i].from[pick];
  }
}

std::optional<std::array<std::uint8_t, 6>> jpeg_sampling(std::span<const std::uint8_t> bytes) {
  const std::size_t size = bytes.size();
  if (size <= 5) return std::nullopt;
  std::size_t b = 2;
  while (b + 3 < size) {
    if (bytes[b] != 0xFF) return std::nullopt;
    const std::uint8_t marker = bytes[b + 1];
    const std::size_t length = (std::size_t{bytes[b + 2]} << 8) | bytes[b + 3];
    const std::size_t next = b + 2 + length;
    if (marker == 0xC0 || marker == 0xC1 || marker == 0xC2) {
      if (next > size || next < b + 4 || length < 2 + 15 || bytes[b + 9] != 3) return std::nullopt;
      std::array<std::uint8_t, 6> factors{};
      for (int c = 0; c < 3; ++c) {
        const std::uint8_t byte = bytes[b + 11 + 3 * static_cast<std::size_t>(c)];
        factors[2 * c] = byte >> 4;
        factors[2 * c + 1] = byte & 0x0F;
      }
      return factors;
    }
    if (marker == 0xDA || b + length + 6 > size) return std::nullopt;
    b = next;
  }
  return std::nullopt;
}

std::optional<finder::RGBAImage> decode_jpeg(std::span<const std::uint8_t> bytes) {
  const auto sampling = jpeg_sampling(bytes);
  const bool halved = sampling && *sampling == std::array<std::uint8_t, 6>{2, 1, 1, 1, 1, 1};
  Reading r;
  r.info.err = jpeg_std_error(&r.failure.manager);
  r.failure.manager.error_exit = fail;
  r.failure.manager.emit_message = on_message;
  if (!read(r, bytes, halved)) return std::nullopt;
  finder::RGBAImage image;
  image.width = r.info.image_width;
  image.height = r.info.image_height;
  const std::size_t pixels = image.width * image.height;
  if (halved) {
    if (r.rgba.size() != pixels * 4) return std::nullopt;
    image.pixels = std::move(r.rgba);
    return image;
  }
  if (r.ycc.size() != pixels * 3) return std::nullopt;
  image.pixels.resize(pixels * 4);
  const ColourParts& parts = colour_parts();
  const std::uint8_t* in = r.ycc.data();
  std::uint8_t* out = image.pixels.data();
  for (std::size_t i = 0; i < pixels; ++i, in += 3, out += 4) {
    parts.convert(in[0], in[1], in[2], out);
    out[3] = 255;
  }
  return image;
}

std::array<std::uint8_t, 3> ycc_to_rgb(std::uint8_t y, std::uint8_t cb, std::uint8_t cr) {
  std::array<std::uint8_t, 3> rgb{};
  colour_parts().convert(y, cb, cr, rgb.data());
  return rgb;
}

GrayImage GrayImage::from_rgba(const finder::RGBAImage& image) {
  std::array<double, 256> lin{};
  for (int v = 0; v < 256; ++v) {
    const double s = v / 255.0;
    lin[v] = s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
  }
  GrayImage gray;
  gray.width = image.width;
  gray.height = image.height;
  const std::size_t count = image.pixels.size() / 4;
  gray.pixels.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t r = image.pixels[4 * i];
    const std::uint8_t g = image.pixels[4 * i + 1];
    const std::uint8_t b = image.pixels[4 * i + 2];
    if (r == g && g == b) {
      gray.pixels[i] = r;
      continue;
    }
    double y = 0.2224884 * lin[r];
    y += 0.71690369 * lin[g];
    y += 0.06060791 * lin[b];
    y = std::min(y, 1.0);
    const double e = y > 0.0031308 ? 1.055 * std::pow(y, 1 / 2.4) - 0.055 : 12.92 * y;
    gray.pixels[i] = static_cast<std::uint8_t>(std::clamp(255 * e + 0.5, 0.0, 255.0));
  }
  return gray;
}

std::optional<GrayImage> GrayImage::from_jpeg(std::span<const std::uint8_t> bytes) {
  auto rgba = finder::RGBAImage::decode(bytes);
  if (!rgba) return std::nullopt;
  return from_rgba(*rgba);
}

std::optional<GrayImage> GrayImage::lighter(const GrayImage& first, const GrayImage& second) {
  if (first.width != second.width || first.height != second.height ||
      first.pixels.size() != second.pixels.size()) {
    return std::nullopt;
  }
  GrayImage out = first;
  for (std::size_t i = 0; i < out.pixels.size(); ++i) {
    out.pixels[i] = std::max(first.pixels[i], second.pixels[i]);
  }
  return out;
}

}  // namespace camera

namespace finder {

std::optional<RGBAImage> RGBAImage::decode(std::span<const std::uint8_t> bytes) {
  if (auto image = camera::decode_jpeg(bytes)) return image;
  auto decoded = picture::srgb_rgba(bytes);
  if (!decoded) return std::nullopt;
  RGBAImage image;
  image.width = decoded->width;
  image.height = decoded->height;
  image.pixels = std::move(decoded->rgba);
  for (std::size_t i = 0; i + 3 < image.pixels.size(); i += 4) {
    const unsigned alpha = image.pixels[i + 3];
    if (alpha == 255) continue;
    for (int c = 0; c < 3; ++c) {
      // c × alpha / 255 to the nearest, halves up.
      image.pixels[i + c] = static_cast<std::uint8_t>((image.pixels[i + c] * alpha * 2 + 255) / 510);
    }
  }
  return image;
}

RGBAImage RGBAImage::from_gray(const camera::GrayImage& image) {
  RGBAImage out;
  out.width = image.width;
  out.height = image.height;
  out.pixels.resize(image.pixels.size() * 4);
  for (std::size_t i = 0; i < image.pixels.size(); ++i) {
    out.pixels[4 * i] = out.pixels[4 * i + 1] = out.pixels[4 * i + 2] = image.pixels[i];
    out.pixels[4 * i + 3] = 255;
  }
  return out;
}

}  // namespace finder
