#include "core/picture/decode/decode.hpp"

#include <cstdio>  // jpeglib.h needs FILE declared first
#include <jpeglib.h>
#include <jerror.h>

#include <csetjmp>
#include <cstdlib>
#include <cstring>

namespace decode {

namespace {

struct Failure {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

// Quiet: the failure has no text, the caller words it.
[[noreturn]] void fail(j_common_ptr info) {
  std::longjmp(reinterpret_cast<Failure*>(info->err)->jump, 1);
}

// libjpeg only warns about a file that ends early and fills the rest grey;
// a cut-off picture is refused instead.
void on_message(j_common_ptr info, int level) {
  if (level < 0 && info->err->msg_code == JWRN_JPEG_EOF) fail(info);
}

// A progressive file may hold any number of scans, each a pass over the
// whole picture; real ones have a dozen or so.
constexpr int most_scans = 1000;

void watch_scans(j_common_ptr info) {
  const auto* d = reinterpret_cast<j_decompress_ptr>(info);
  if (d->input_scan_number > most_scans) fail(info);
}

constexpr std::uint8_t exif_lead[6] = {'E', 'x', 'i', 'f', 0, 0};

// Everything that owns memory lives here, outside the frame that jumps.
struct Reading {
  jpeg_decompress_struct info{};
  Failure failure{};
  jpeg_progress_mgr progress{};
  Native out;
  std::vector<std::uint8_t> cmyk;
  ~Reading() { jpeg_destroy_decompress(&info); }
};

void read_metadata(Reading& r) {
  JOCTET* profile = nullptr;
  unsigned int length = 0;
  if (jpeg_read_icc_profile(&r.info, &profile, &length) && profile) {
    r.out.icc.assign(profile, profile + length);
  }
  std::free(profile);
  for (jpeg_saved_marker_ptr m = r.info.marker_list; m; m = m->next) {
    if (m->marker != JPEG_APP0 + 1 || m->data_length < sizeof exif_lead) continue;
    if (std::memcmp(m->data, exif_lead, sizeof exif_lead) != 0) continue;
    r.out.orientation = exif_orientation({m->data, m->data_length});
    break;
  }
}

// Ink values to RGB. Adobe's files store the inks inverted (255 is no ink).
void cmyk_to_rgb(const std::uint8_t* cmyk, std::uint8_t* rgb, std::size_t pixels, bool inverted) {
  for (std::size_t i = 0; i < pixels; ++i, cmyk += 4, rgb += 3) {
    const unsigned k = inverted ? cmyk[3] : 255u - cmyk[3];
    for (int c = 0; c < 3; ++c) {
      const unsigned v = inverted ? cmyk[c] : 255u - cmyk[c];
      rgb[c] = static_cast<std::uint8_t>((v * k + 127) / 255);
    }
  }
}

bool read(Reading& r, std::span<const std::uint8_t> bytes) {
  if (setjmp(r.failure.jump)) return false;
  jpeg_create_decompress(&r.info);
  r.info.mem->max_memory_to_use = static_cast<long>(picture::max_decode_bytes);
  r.progress.progress_monitor = watch_scans;
  r.info.progress = &r.progress;
  jpeg_mem_src(&r.info, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_save_markers(&r.info, JPEG_APP0 + 1, 0xFFFF);
  jpeg_save_markers(&r.info, JPEG_APP0 + 2, 0xFFFF);
  if (jpeg_read_header(&r.info, TRUE) != JPEG_HEADER_OK) return false;
  read_metadata(r);

  const J_COLOR_SPACE space = r.info.jpeg_color_space;
  const bool ink = space == JCS_CMYK || space == JCS_YCCK;
  unsigned channels = 3;
  if (space == JCS_GRAYSCALE) {
    r.info.out_color_space = JCS_GRAYSCALE;
    channels = 1;
  } else if (ink) {
    r.info.out_color_space = JCS_CMYK;
  } else {
    // Straight into RGBA (alpha 255): no second pass over the pixels.
    r.info.out_color_space = JCS_EXT_RGBA;
    channels = 4;
  }
  jpeg_calc_output_dimensions(&r.info);
  const std::uint32_t width = r.info.output_width;
  const std::uint32_t height = r.info.output_height;
  if (!fits(width, height, ink ? 4 : channels)) return false;
  jpeg_start_decompress(&r.info);
  if (r.info.output_components != static_cast<int>(ink ? 4 : channels)) return false;

  r.out.width = width;
  r.out.height = height;
  r.out.channels = channels;
  r.out.sample = Sample::u8;
  r.out.data.resize(std::size_t{width} * height * channels);
  if (ink) r.cmyk.resize(std::size_t{width} * 4);
  while (r.info.output_scanline < height) {
    const std::size_t y = r.info.output_scanline;
    std::uint8_t* row = r.out.data.data() + y * width * channels;
    JSAMPROW target = ink ? r.cmyk.data() : row;
    if (jpeg_read_scanlines(&r.info, &target, 1) != 1) return false;
    if (ink) cmyk_to_rgb(r.cmyk.data(), row, width, r.info.saw_Adobe_marker);
  }
  jpeg_finish_decompress(&r.info);
  return true;
}

}  // namespace

std::optional<Native> jpeg(std::span<const std::uint8_t> bytes) {
  Reading r;
  r.info.err = jpeg_std_error(&r.failure.manager);
  r.failure.manager.error_exit = fail;
  r.failure.manager.emit_message = on_message;
  if (!read(r, bytes)) return std::nullopt;
  return std::move(r.out);
}

}  // namespace decode
