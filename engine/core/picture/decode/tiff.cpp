/*
 * Decodes a TIFF held in memory through libtiff, whose file access is replaced by callbacks over
 * the byte span. Common layouts are copied row by row at their full depth, and the rest goes
 * through libtiff's converter to 8-bit RGBA. The tags are read first, since they decide the path
 * and the size that is checked against the budget before pixel memory is taken. Orientation is
 * only reported; neither path turns the pixels.
 */
#include "core/picture/decode/decode.hpp"

#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace decode {

namespace {

struct Source {
  std::span<const std::uint8_t> bytes;
  // May lie beyond the end after a seek; a read from there gives no bytes.
  std::uint64_t at = 0;
};

tmsize_t read_from(thandle_t handle, void* out, tmsize_t wanted) {
  auto* source = static_cast<Source*>(handle);
  if (wanted <= 0 || source->at >= source->bytes.size()) return 0;
  const std::uint64_t length = std::min<std::uint64_t>(static_cast<std::uint64_t>(wanted),
                                                       source->bytes.size() - source->at);
  std::memcpy(out, source->bytes.data() + source->at, length);
  source->at += length;
  return static_cast<tmsize_t>(length);
}

tmsize_t no_write(thandle_t, void*, tmsize_t) { return 0; }

// A whence other than current or end counts from the start. A sum that doesn't fit 64 bits is
// refused and leaves the position where it was.
toff_t seek_to(thandle_t handle, toff_t offset, int whence) {
  auto* source = static_cast<Source*>(handle);
  std::uint64_t base = 0;
  if (whence == SEEK_CUR) base = source->at;
  if (whence == SEEK_END) base = source->bytes.size();
  if (offset > UINT64_MAX - base) return static_cast<toff_t>(-1);
  source->at = base + offset;
  return source->at;
}

// The span belongs to the caller, so there is nothing to close.
int no_close(thandle_t) { return 0; }
toff_t size_of(thandle_t handle) { return static_cast<Source*>(handle)->bytes.size(); }
// Zero declines memory mapping, so libtiff fetches its data through the read and seek callbacks.
int no_map(thandle_t, void**, toff_t*) { return 0; }
void no_unmap(thandle_t, void*, toff_t) {}

// Quiet: the failure has no text, the caller words it.
int quiet(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct Close {
  void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
struct FreeOptions {
  void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};

struct Layout {
  std::uint32_t width = 0, height = 0;
  std::uint16_t bits = 0, samples = 0, format = SAMPLEFORMAT_UINT, photometric = 0, planar = 0;
  bool associated_alpha = false;
};

// The layouts read sample for sample: grey or RGB, with an unassociated alpha
// or none, 8 or 16-bit integers or 32-bit floats, in contiguous strips.
bool native_layout(TIFF* tiff, const Layout& l, Sample& sample) {
  // Tiles and separate planes don't come as whole interleaved rows, and multiplied alpha has to be
  // undone, so these go to the RGBA reader.
  if (TIFFIsTiled(tiff) || l.planar != PLANARCONFIG_CONTIG || l.associated_alpha) return false;
  const bool grey = l.photometric == PHOTOMETRIC_MINISBLACK && (l.samples == 1 || l.samples == 2);
  const bool colour = l.photometric == PHOTOMETRIC_RGB && (l.samples == 3 || l.samples == 4);
  if (!grey && !colour) return false;
  if (l.bits == 8 && l.format == SAMPLEFORMAT_UINT) {
    sample = Sample::u8;
  } else if (l.bits == 16 && l.format == SAMPLEFORMAT_UINT) {
    sample = Sample::u16;
  } else if (l.bits == 32 && l.format == SAMPLEFORMAT_IEEEFP) {
    sample = Sample::f32;
  } else {
    return false;
  }
  return true;
}

bool read_native(TIFF* tiff, const Layout& l, Native& out) {
  const std::uint64_t row_bytes = std::uint64_t{l.width} * out.channels * sample_bytes(out.sample);
  // libtiff writes a full scanline by its own reckoning. Only when that equals the row size here
  // does each row stay within its part of the buffer.
  if (static_cast<std::uint64_t>(TIFFScanlineSize64(tiff)) != row_bytes) return false;
  out.data.resize(row_bytes * l.height);
  for (std::uint32_t y = 0; y < l.height; ++y) {
    if (TIFFReadScanline(tiff, out.data.data() + row_bytes * y, y, 0) != 1) return false;
  }
  return true;
}

// Everything else through libtiff's RGBA reader, rows as stored (the file's
// orientation asked for, so nothing is flipped). Its colour comes multiplied
// by alpha and is made straight again.
bool read_rgba(TIFF* tiff, const Layout& l, std::uint16_t orientation, Native& out) {
  char message[1024] = {};
  if (!TIFFRGBAImageOK(tiff, message)) return false;
  TIFFRGBAImage image{};
  if (!TIFFRGBAImageBegin(&image, tiff, 1, message)) return false;
  // The begin call fills the record with a bottom-left default, so the wanted orientation goes in
  // after it and before the pixels are fetched.
  image.req_orientation = orientation;
  std::vector<std::uint32_t> raster(std::size_t{l.width} * l.height);
  const int read = TIFFRGBAImageGet(&image, raster.data(), l.width, l.height);
  TIFFRGBAImageEnd(&image);
  if (!read) return false;
  out.channels = 4;
  out.sample = Sample::u8;
  out.data.resize(raster.size() * 4);
  for (std::size_t i = 0; i < raster.size(); ++i) {
    // The raster packs a pixel into one 32-bit word; the accessors take it apart the same way on
    // any byte order.
    const std::uint32_t v = raster[i];
    std::uint8_t* p = out.data.data() + i * 4;
    const unsigned a = TIFFGetA(v);
    const unsigned channel[3] = {TIFFGetR(v), TIFFGetG(v), TIFFGetB(v)};
    for (int c = 0; c < 3; ++c) {
      // Division by alpha, rounded to nearest: a value of 64 at alpha 128 gives (64 * 255 + 64) /
      // 128 = 128. Alpha 0 holds no colour to recover, and the cap handles a value larger than its
      // alpha.
      const unsigned straight = a == 255 ? channel[c] : a == 0 ? 0 : std::min(255u, (channel[c] * 255 + a / 2) / a);
      p[c] = static_cast<std::uint8_t>(straight);
    }
    p[3] = static_cast<std::uint8_t>(a);
  }
  return true;
}

}  // namespace

std::optional<Native> tiff(std::span<const std::uint8_t> bytes) {
  std::unique_ptr<TIFFOpenOptions, FreeOptions> options(TIFFOpenOptionsAlloc());
  if (!options) return std::nullopt;
  // Limits, and the handlers that silence messages, go in before opening, because libtiff already
  // parses the first directory while it opens.
  TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), static_cast<tmsize_t>(picture::max_decode_bytes));
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), quiet, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), quiet, nullptr);
  Source source{bytes};
  // In the mode, r opens for reading and m turns memory mapping off. The source is declared
  // earlier and so outlives the handle that reads from it.
  std::unique_ptr<TIFF, Close> tiff(TIFFClientOpenExt("picture", "rm", &source, read_from, no_write, seek_to,
                                                      no_close, size_of, no_map, no_unmap, options.get()));
  if (!tiff) return std::nullopt;
  TIFF* t = tiff.get();

  Layout l;
  if (!TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &l.width) || !TIFFGetField(t, TIFFTAG_IMAGELENGTH, &l.height)) {
    return std::nullopt;
  }
  // The defaulted getters fill in the standard's value where a tag is absent; size and photometric
  // have none, so a file without them is refused.
  TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &l.bits);
  TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &l.samples);
  TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLEFORMAT, &l.format);
  TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &l.planar);
  if (!TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &l.photometric)) return std::nullopt;
  std::uint16_t extra_count = 0;
  std::uint16_t* extra = nullptr;
  if (TIFFGetField(t, TIFFTAG_EXTRASAMPLES, &extra_count, &extra) && extra_count > 0 && extra) {
    // The first extra sample decides; a file that doesn't declare one as multiplied alpha may
    // still be read sample for sample.
    l.associated_alpha = extra[0] == EXTRASAMPLE_ASSOCALPHA;
  }

  Native out;
  out.width = l.width;
  out.height = l.height;
  std::uint16_t orientation = ORIENTATION_TOPLEFT;
  TIFFGetFieldDefaulted(t, TIFFTAG_ORIENTATION, &orientation);
  out.orientation = orientation >= 1 && orientation <= 8 ? static_cast<picture::Orientation>(orientation)
                                                         : picture::Orientation::unknown;
  std::uint32_t profile_length = 0;
  void* profile = nullptr;
  if (TIFFGetField(t, TIFFTAG_ICCPROFILE, &profile_length, &profile) && profile) {
    const auto* begin = static_cast<const std::uint8_t*>(profile);
    // Copied, because libtiff owns the profile and frees it with the handle.
    out.icc.assign(begin, begin + profile_length);
  }

  Sample sample = Sample::u8;
  if (native_layout(t, l, sample)) {
    // The native reader works out its row size from these two fields, so they are set before it
    // runs.
    out.channels = l.samples;
    out.sample = sample;
    if (!fits(l.width, l.height, std::uint64_t{l.samples} * sample_bytes(sample))) return std::nullopt;
    if (!read_native(t, l, out)) return std::nullopt;
  } else {
    // The converter gives 8-bit RGBA whatever the file's depth, hence four bytes a pixel.
    if (!fits(l.width, l.height, 4)) return std::nullopt;
    if (!read_rgba(t, l, orientation, out)) return std::nullopt;
  }
  return out;
}

}  // namespace decode
