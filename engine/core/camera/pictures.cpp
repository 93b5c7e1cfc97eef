/*
 * Decodes camera pictures to RGBA and grey, with its own fixed arithmetic for colour conversion
 * and for widening halved chroma. `RGBAImage::decode` tries `decode_jpeg` and falls back on the
 * general picture decoder. `decode_jpeg` looks up the sampling factors, lets libjpeg deliver
 * either full-size samples or raw planes to be widened here, then converts pixel by pixel. A
 * libjpeg error jumps back into `read`, so the memory in use belongs to a `Reading` held by the
 * caller. `GrayImage` builds its greys from the RGBA result.
 */
#include "core/camera/pictures.hpp"

#include <cstdio>  // jpeglib.h needs FILE declared first
#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstring>

#include "core/picture/decode/decode.hpp"
#include "core/picture/picture.hpp"

namespace camera {
namespace {

constexpr std::uint64_t largest_side = 16384;

// `manager` must stay the first member: `fail` gets a pointer to it and casts that back to the
// whole struct.
struct Failure {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

// libjpeg requires its error exit not to return; the jump lands at the setjmp in `read`, which
// then gives false.
[[noreturn]] void fail(j_common_ptr info) {
  std::longjmp(reinterpret_cast<Failure*>(info->err)->jump, 1);
}

// Drops warnings and trace messages instead of printing them.
void quiet(j_common_ptr, int) {}

constexpr std::uint8_t icc_lead[12] = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0};

// Everything that owns memory lives here, outside the frame that jumps.
struct Reading {
  // Its `err` pointer leads into `failure`, so a Reading must stay where it is once set up.
  // Starting zeroed lets the destructor run even if creation failed.
  jpeg_decompress_struct info{};
  Failure failure{};
  std::vector<std::uint8_t> ycc;  // Y Cb Cr a pixel
  std::vector<std::vector<std::uint8_t>> planes;
  // Pointers into `planes`, which must not be resized while these are in use.
  std::vector<std::vector<JSAMPROW>> rows;
  std::vector<std::uint8_t> widened;
  ~Reading() { jpeg_destroy_decompress(&info); }
};

// The decoder's widening of a halved chroma row, as this path defines it
// (libjpeg's own rounds alternately by 1 and 2); `out` may be odd in length.
void widen(const std::uint8_t* c, std::size_t n, std::span<std::uint8_t> out) {
  const std::size_t width = out.size();
  const auto put = [&](std::size_t at, int value) {
    // Drops the last value when the width is odd: two samples widen to four values, but a width of
    // 3 takes three.
    if (at < width) out[at] = static_cast<std::uint8_t>(value);
  };
  put(0, c[0]);
  for (std::size_t i = 1; i < n; ++i) {
    // Each new value weighs the nearer sample three to one: 10 and 20 widen to 10, 13, 18, 20.
    put(2 * i - 1, (3 * c[i - 1] + c[i] + 2) >> 2);
    put(2 * i, (3 * c[i] + c[i - 1] + 2) >> 2);
  }
  put(2 * n - 1, c[n - 1]);
}

bool has_icc(const jpeg_decompress_struct& info) {
  // The list holds APP2 segments only because `read` asked for them to be saved before reading the
  // header.
  for (jpeg_saved_marker_ptr m = info.marker_list; m; m = m->next) {
    if (m->marker == JPEG_APP0 + 2 && m->data_length >= sizeof icc_lead &&
        std::memcmp(m->data, icc_lead, sizeof icc_lead) == 0) {
      return true;
    }
  }
  return false;
}

// Full-size samples straight from the decoder (its own widening).
bool read_delivered(Reading& r) {
  r.info.out_color_space = JCS_YCbCr;
  jpeg_start_decompress(&r.info);
  if (r.info.output_components != 3) return false;
  const std::size_t width = r.info.output_width;
  while (r.info.output_scanline < r.info.output_height) {
    // libjpeg advances output_scanline itself, so the target row is worked out afresh each time.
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
  // Raw output comes in whole groups of block rows, and libjpeg needs room for at least one group
  // a call.
  const std::size_t band = static_cast<std::size_t>(r.info.max_v_samp_factor) * DCTSIZE;
  r.planes.resize(3);
  r.rows.resize(3);
  std::array<JSAMPARRAY, 3> arrays{};
  for (int c = 0; c < 3; ++c) {
    const auto& comp = r.info.comp_info[c];
    // Raw rows are whole blocks wide, so a plane can be wider than the picture: 10 chroma samples
    // take 16.
    const std::size_t stride = static_cast<std::size_t>(comp.width_in_blocks) * DCTSIZE;
    r.planes[c].assign(stride * band, 0);
    r.rows[c].resize(band);
    for (std::size_t k = 0; k < band; ++k) r.rows[c][k] = r.planes[c].data() + k * stride;
    arrays[c] = r.rows[c].data();
  }
  // The chroma samples without the block padding, so that `widen` doesn't blend padding into the
  // right edge.
  const std::size_t chroma_width = r.info.comp_info[1].downsampled_width;
  r.widened.resize(width);
  const bool rebuild = width % 2 == 0;
  for (std::size_t top = 0; top < height; top += band) {
    if (jpeg_read_raw_data(&r.info, arrays.data(), static_cast<JDIMENSION>(band)) !=
        static_cast<JDIMENSION>(band)) {
      return false;
    }
    // The last group can reach below the picture; its spare rows are dropped.
    for (std::size_t k = 0; k < band && top + k < height; ++k) {
      std::uint8_t* out = r.ycc.data() + (top + k) * width * 3;
      for (std::size_t x = 0; x < width; ++x) out[3 * x] = r.rows[0][k][x];
      for (int c = 1; c < 3; ++c) {
        widen(r.rows[c][k], chroma_width, r.widened);
        if (rebuild) rebuild_chroma_row(r.widened);
        for (std::size_t x = 0; x < width; ++x) out[3 * x + c] = r.widened[x];
      }
    }
  }
  jpeg_finish_decompress(&r.info);
  return true;
}

bool read(Reading& r, std::span<const std::uint8_t> bytes, bool halved) {
  // Returns a second time, with 1, after `fail`. The vectors live in `r`, outside this frame, so
  // the jump skips no destructor of theirs.
  if (setjmp(r.failure.jump)) return false;
  jpeg_create_decompress(&r.info);
  r.info.mem->max_memory_to_use = static_cast<long>(picture::max_decode_bytes);
  jpeg_mem_src(&r.info, bytes.data(), static_cast<unsigned long>(bytes.size()));
  // Must come before the header is read, as markers are kept or skipped while it is parsed.
  jpeg_save_markers(&r.info, JPEG_APP0 + 2, 0xFFFF);
  if (jpeg_read_header(&r.info, TRUE) != JPEG_HEADER_OK) return false;
  if (r.info.image_width > largest_side || r.info.image_height > largest_side) return false;
  if (r.info.jpeg_color_space != JCS_YCbCr || r.info.num_components != 3) return false;
  // Profiles are not applied here; refusing the file hands it to the general decoder when called
  // through `RGBAImage::decode`.
  if (has_icc(r.info)) return false;
  // Checked before the sample buffer is allocated from the sizes in the header.
  if (!decode::fits(r.info.image_width, r.info.image_height, 3)) return false;
  r.ycc.resize(std::size_t{r.info.image_width} * r.info.image_height * 3);
  return halved ? read_halved(r) : read_delivered(r);
}

std::uint8_t clamp_floor(double value) {
  return static_cast<std::uint8_t>(std::clamp(std::floor(value), 0.0, 255.0));
}

}  // namespace

// Undoes `widen`: searches for the samples that would produce this row, then writes each of them
// twice. Going forward it lists the possible values of each sample, given those of the one before;
// going back from the last it follows one consistent chain. The row 10, 13, 18, 20 leaves 20 and
// 21 possible for the second sample; the final 20 decides, and the result is 10, 10, 20, 20.
void rebuild_chroma_row(std::span<std::uint8_t> o) {
  const std::size_t width = o.size();
  const std::size_t n = width / 2;
  if (n == 0) return;
  struct Candidate {
    int value;
    int predecessor;
  };
  // Every position's candidates side by side: position i holds
  // candidates[first[i] .. first[i + 1]).
  std::vector<Candidate> candidates;
  std::vector<std::size_t> first(n + 1, 0);
  candidates.reserve(2 * n + 4);
  candidates.push_back({o[0], 0});
  first[1] = 1;
  for (std::size_t i = 1; i < n; ++i) {
    const std::size_t here = candidates.size();
    if (width >= 4) {
      const int odd = o[2 * i - 1];
      const int even = o[2 * i];
      for (std::size_t c = first[i - 1]; c < first[i]; ++c) {
        const int p = candidates[c].value;
        // The four values of k for which (3p + k + 2) >> 2 equals `odd`; the test below keeps
        // those that also give `even`.
        for (int k = 4 * odd - 2 - 3 * p; k <= 4 * odd + 1 - 3 * p; ++k) {
          if (((3 * k + p + 2) >> 2) != even) continue;
          bool known = false;
          // Keeps one entry per value, with the first predecessor found, so the lists don't fill
          // with repeats.
          for (std::size_t d = here; d < candidates.size(); ++d) known = known || candidates[d].value == k;
          if (!known) candidates.push_back({k, p});
        }
      }
      // When no value fits, the widened sample itself stands in, so that no position is left
      // without a candidate for the next step or the walk back.
      if (candidates.size() == here) candidates.push_back({even, candidates[first[i - 1]].value});
    }
    first[i + 1] = candidates.size();
  }
  // With one sample there is nothing to solve; it is simply repeated.
  if (width < 4) {
    o[0] = o[1] = static_cast<std::uint8_t>(candidates[0].value);
    return;
  }
  std::vector<int> chosen(n);
  // The first candidate serves if none equals the row's last value, which `widen` copies unchanged
  // from the last sample.
  std::size_t pick = first[n - 1];
  for (std::size_t c = first[n - 1]; c < first[n]; ++c) {
    if (candidates[c].value == o[width - 1]) {
      pick = c;
      break;
    }
  }
  chosen[n - 1] = candidates[pick].value;
  int predecessor = candidates[pick].predecessor;
  for (std::size_t i = n - 1; i >= 1; --i) {
    chosen[i - 1] = predecessor;
    for (std::size_t c = first[i - 1]; c < first[i]; ++c) {
      // Values are unique within a position, so the first match is the entry the chain came from.
      if (candidates[c].value == predecessor) {
        predecessor = candidates[c].predecessor;
        break;
      }
    }
  }
  for (std::size_t i = 0; i < n; ++i) {
    // Candidates may lie outside a byte's range during the search; they are clamped only now, so
    // the chain's arithmetic stays exact.
    const auto value = static_cast<std::uint8_t>(std::clamp(chosen[i], 0, 255));
    o[2 * i] = value;
    o[2 * i + 1] = value;
  }
}

// Walks the marker segments up to the first frame header and returns the horizontal and vertical
// factors of its three components.
std::optional<std::array<std::uint8_t, 6>> jpeg_sampling(std::span<const std::uint8_t> bytes) {
  const std::size_t size = bytes.size();
  if (size <= 5) return std::nullopt;
  std::size_t b = 2;
  while (b + 3 < size) {
    if (bytes[b] != 0xFF) return std::nullopt;
    const std::uint8_t marker = bytes[b + 1];
    const std::size_t length = (std::size_t{bytes[b + 2]} << 8) | bytes[b + 3];
    // The length, high byte first, includes its own two bytes but not the marker's two.
    const std::size_t next = b + 2 + length;
    if (marker == 0xC0 || marker == 0xC1 || marker == 0xC2) {
      // A header for three components is 8 + 3 × 3 = 17 bytes long, with the component count at
      // offset 9.
      if (next > size || next < b + 4 || length < 2 + 15 || bytes[b + 9] != 3) return std::nullopt;
      std::array<std::uint8_t, 6> factors{};
      for (int c = 0; c < 3; ++c) {
        const std::uint8_t byte = bytes[b + 11 + 3 * static_cast<std::size_t>(c)];
        // One byte holds both factors: 0x21 means 2 across and 1 down.
        factors[2 * c] = byte >> 4;
        factors[2 * c + 1] = byte & 0x0F;
      }
      return factors;
    }
    // Gives up where the scan data starts, or when the next segment's four-byte head would not
    // fit.
    if (marker == 0xDA || b + length + 6 > size) return std::nullopt;
    b = next;
  }
  return std::nullopt;
}

std::optional<finder::RGBAImage> decode_jpeg(std::span<const std::uint8_t> bytes) {
  const auto sampling = jpeg_sampling(bytes);
  // Luma twice as wide as chroma and equally high; other layouts, and files whose factors weren't
  // found, use libjpeg's own widening.
  const bool halved = sampling && *sampling == std::array<std::uint8_t, 6>{2, 1, 1, 1, 1, 1};
  Reading r;
  // Set before `read` creates the decoder, which reports errors through it. The two overrides
  // follow, as jpeg_std_error fills in the whole table.
  r.info.err = jpeg_std_error(&r.failure.manager);
  r.failure.manager.error_exit = fail;
  r.failure.manager.emit_message = quiet;
  if (!read(r, bytes, halved)) return std::nullopt;
  finder::RGBAImage image;
  image.width = r.info.image_width;
  image.height = r.info.image_height;
  const std::size_t pixels = image.width * image.height;
  if (r.ycc.size() != pixels * 3) return std::nullopt;
  image.pixels.resize(pixels * 4);
  for (std::size_t i = 0; i < pixels; ++i) {
    const auto rgb = ycc_to_rgb(r.ycc[3 * i], r.ycc[3 * i + 1], r.ycc[3 * i + 2]);
    std::copy(rgb.begin(), rgb.end(), image.pixels.begin() + static_cast<std::ptrdiff_t>(4 * i));
    image.pixels[4 * i + 3] = 255;
  }
  return image;
}

std::array<std::uint8_t, 3> ycc_to_rgb(std::uint8_t y, std::uint8_t cb, std::uint8_t cr) {
  const double luma = y;
  const double blue = cb - 128.0;
  // With y = 100, cb = 128 and cr = 138, red is 114.02 and green 92.86, cut to 114 and 92.
  const double red = cr - 128.0;
  return {clamp_floor(luma + 1.402 * red), clamp_floor(luma - 0.344136 * blue - 0.714136 * red),
          clamp_floor(luma + 1.772 * blue)};
}

GrayImage GrayImage::from_rgba(const finder::RGBAImage& image) {
  // The sRGB curve to linear light, worked out once per byte value instead of three times a pixel.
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
    // The weights below add up to 1, so equal channels would come back as the same grey; this
    // spares the power function.
    if (r == g && g == b) {
      gray.pixels[i] = r;
      continue;
    }
    double y = 0.2224884 * lin[r];
    y += 0.71690369 * lin[g];
    y += 0.06060791 * lin[b];
    // Rounding in the sum can carry it slightly past 1.
    y = std::min(y, 1.0);
    const double e = y > 0.0031308 ? 1.055 * std::pow(y, 1 / 2.4) - 0.055 : 12.92 * y;
    gray.pixels[i] = static_cast<std::uint8_t>(std::clamp(255 * e + 0.5, 0.0, 255.0));
  }
  return gray;
}

// Goes through `RGBAImage::decode`, so formats other than JPEG that the general decoder reads are
// accepted too.
std::optional<GrayImage> GrayImage::from_jpeg(std::span<const std::uint8_t> bytes) {
  auto rgba = finder::RGBAImage::decode(bytes);
  if (!rgba) return std::nullopt;
  return from_rgba(*rgba);
}

// Takes the brighter of the two pixels at each place; pictures of different sizes give nothing.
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
  // Scales colours by alpha, as if laid over black, so that later steps can ignore alpha; the
  // alpha byte itself is kept.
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
