#include "core/picture/decode/decode.hpp"

#include <png.h>

#include <csetjmp>
#include <cstring>

namespace decode {

namespace {

struct Source {
  std::span<const std::uint8_t> bytes;
  std::size_t at = 0;
};

void read_from(png_structp png, png_bytep out, png_size_t length) {
  auto* source = static_cast<Source*>(png_get_io_ptr(png));
  if (length > source->bytes.size() - source->at) png_error(png, "truncated");
  std::memcpy(out, source->bytes.data() + source->at, length);
  source->at += length;
}

void ignore_warning(png_structp, png_const_charp) {}

// Quiet: the failure has no text, the caller words it.
[[noreturn]] void fail(png_structp png, png_const_charp) { png_longjmp(png, 1); }

// libpng reports errors by a long jump; everything that owns memory lives in
// this record, outside the frame that jumps, so no destructor is skipped.
struct Reading {
  png_structp png = nullptr;
  png_infop info = nullptr;
  Source source;
  Native out;
  std::vector<png_bytep> rows;
  ~Reading() { png_destroy_read_struct(&png, &info, nullptr); }
};

bool read(Reading& r) {
  if (setjmp(png_jmpbuf(r.png))) return false;
  png_set_read_fn(r.png, &r.source, read_from);
  // No limit on the sides themselves: the pixel budget below decides.
  png_set_user_limits(r.png, 0x7fffffff, 0x7fffffff);
  png_set_chunk_malloc_max(r.png, 16u << 20);
  png_read_info(r.png, r.info);
  const png_uint_32 width = png_get_image_width(r.png, r.info);
  const png_uint_32 height = png_get_image_height(r.png, r.info);
  const int depth = png_get_bit_depth(r.png, r.info);
  const int type = png_get_color_type(r.png, r.info);

  png_charp name = nullptr;
  int compression = 0;
  png_bytep profile = nullptr;
  png_uint_32 profile_length = 0;
  if (png_get_iCCP(r.png, r.info, &name, &compression, &profile, &profile_length) && profile) {
    r.out.icc.assign(profile, profile + profile_length);
  }
  png_bytep exif = nullptr;
  png_uint_32 exif_length = 0;
  if (png_get_eXIf_1(r.png, r.info, &exif_length, &exif) && exif) {
    r.out.orientation = exif_orientation({exif, exif_length});
  }

  // libpng takes its row buffers when the transforms are set up, so the
  // budget is checked first, with the layout they will give.
  const bool clear_colour = png_get_valid(r.png, r.info, PNG_INFO_tRNS) != 0;
  const unsigned colour_channels = (type & PNG_COLOR_MASK_COLOR) ? 3 : 1;
  const unsigned expected_channels = colour_channels + (((type & PNG_COLOR_MASK_ALPHA) || clear_colour) ? 1 : 0);
  if (!fits(width, height, expected_channels * (depth == 16 ? 2u : 1u))) return false;

  if (type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(r.png);
  if (type == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(r.png);
  if (clear_colour) png_set_tRNS_to_alpha(r.png);
  if (depth == 16) png_set_swap(r.png);  // to the machine's order (little-endian here)
  png_set_interlace_handling(r.png);
  png_read_update_info(r.png, r.info);

  const unsigned channels = png_get_channels(r.png, r.info);
  const bool wide = png_get_bit_depth(r.png, r.info) == 16;
  const std::size_t row_bytes = png_get_rowbytes(r.png, r.info);
  if (channels < 1 || channels > 4) return false;
  r.out.width = width;
  r.out.height = height;
  r.out.channels = channels;
  r.out.sample = wide ? Sample::u16 : Sample::u8;
  if (!fits(width, height, channels * sample_bytes(r.out.sample))) return false;
  if (row_bytes != std::size_t{width} * channels * sample_bytes(r.out.sample)) return false;
  r.out.data.resize(row_bytes * height);
  r.rows.resize(height);
  for (png_uint_32 y = 0; y < height; ++y) r.rows[y] = r.out.data.data() + row_bytes * y;
  png_read_image(r.png, r.rows.data());
  png_read_end(r.png, nullptr);
  return true;
}

}  // namespace

std::optional<Native> png(std::span<const std::uint8_t> bytes) {
  Reading r;
  r.source.bytes = bytes;
  r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, fail, ignore_warning);
  if (!r.png) return std::nullopt;
  r.info = png_create_info_struct(r.png);
  if (!r.info) return std::nullopt;
  if (!read(r)) return std::nullopt;
  return std::move(r.out);
}

}  // namespace decode
