/*
 * Recognises a picture file by its leading bytes, has the matching decoder read it, and turns the
 * samples into 8-bit sRGB RGBA. In srgb_rgba the signature picks the decoder, the decoded buffer
 * is checked against its stated sizes, and only then do the colour profile and the widening to
 * four channels run over it. The result has straight alpha and lies as stored. Turning it and
 * multiplying in the alpha are separate steps for the caller, and the grey sampler gives the
 * colour over white only after the multiplication. The size limit for decoders is kept here too.
 */
#include "core/picture/picture.hpp"

#include <lcms2.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>

#include "core/picture/decode/decode.hpp"

namespace decode {

// Both the RGBA result, four bytes a pixel, and the file's own layout must stay within the limit.
// Dividing the limit rather than multiplying the pixel count keeps the test free of overflow. At 8
// bytes a pixel the limit is 67,108,864 pixels, so 8192 × 8192 just passes and one more row fails.
// A pixel size of 0 counts as 1, which avoids a division by zero.
bool fits(std::uint64_t width, std::uint64_t height, std::uint64_t bytes_per_pixel) {
  if (width == 0 || height == 0 || width > UINT32_MAX || height > UINT32_MAX) return false;
  const std::uint64_t pixels = width * height;  // below 2^64: both sides are 32-bit
  const std::uint64_t most = picture::max_decode_bytes;
  return pixels <= most / 4 && pixels <= most / std::max<std::uint64_t>(bytes_per_pixel, 1);
}

}  // namespace decode

namespace picture {

namespace {

// The length comes from strlen, so a signature containing a zero byte can't be passed whole;
// format_of tests such bytes separately. The size test comes first and keeps memcmp inside the
// input.
bool starts_with(std::span<const std::uint8_t> bytes, std::size_t at, const char* text) {
  const std::size_t length = std::strlen(text);
  return bytes.size() >= at + length && std::memcmp(bytes.data() + at, text, length) == 0;
}

constexpr const char* heic_brands[] = {"heic", "heix", "heim", "heis", "hevc", "hevx", "mif1", "msf1"};

// Samples of any kind to 8-bit RGBA: 16-bit scaled, floats clamped to 0..1,
// grey copied to R, G and B, a missing alpha opaque.
class Eight {
 public:
  // Keeps a reference only, so the decoded picture must outlive this object and keep its data
  // meanwhile.
  explicit Eight(const decode::Native& n) : n_(n) {}
  // The index counts samples, not bytes: channel c of pixel i is i · channels + c.
  std::uint8_t at(std::size_t sample) const {
    switch (n_.sample) {
      case decode::Sample::u8:
        return n_.data[sample];
      case decode::Sample::u16: {
        std::uint16_t v;
        // Copied out because the byte buffer promises no alignment for wider types; the samples
        // are read in the machine's own byte order.
        std::memcpy(&v, n_.data.data() + sample * 2, 2);
        // Rounded to nearest: 32768 gives 8388607 / 65535 = 128, and 65535 gives exactly 255. The
        // largest sum, 16744192, fits in 32 bits.
        return static_cast<std::uint8_t>((std::uint32_t{v} * 255 + 32767) / 65535);
      }
      case decode::Sample::f32: {
        float v;
        std::memcpy(&v, n_.data.data() + sample * 4, 4);
        if (!(v > 0)) return 0;  // NaN as well
        if (v >= 1) return 255;
        return static_cast<std::uint8_t>(std::lround(v * 255.0f));
      }
    }
    return 0;
  }

 private:
  const decode::Native& n_;
};

// Takes the pixels over when they already are 8-bit RGBA.
std::vector<std::uint8_t> to_rgba(decode::Native& n) {
  const std::size_t pixels = std::size_t{n.width} * n.height;
  // The move leaves the decoded data empty, so nothing may read the samples from `n` after this
  // call.
  if (n.channels == 4 && n.sample == decode::Sample::u8) return std::move(n.data);
  if (n.sample == decode::Sample::u8 && (n.channels == 3 || n.channels == 1)) {
    std::vector<std::uint8_t> rgba(pixels * 4);
    const std::uint8_t* from = n.data.data();
    std::uint8_t* to = rgba.data();
    for (std::size_t i = 0; i < pixels; ++i, to += 4) {
      if (n.channels == 3) {
        to[0] = from[0];
        to[1] = from[1];
        to[2] = from[2];
        from += 3;
      } else {
        to[0] = to[1] = to[2] = *from++;
      }
      to[3] = 255;
    }
    return rgba;
  }
  // What remains is 16-bit or float samples, and 8-bit grey with alpha, converted one sample at a
  // time.
  const Eight eight(n);
  std::vector<std::uint8_t> rgba(pixels * 4);
  const unsigned c = n.channels;
  for (std::size_t i = 0; i < pixels; ++i) {
    std::uint8_t* p = rgba.data() + i * 4;
    const std::size_t s = i * c;
    if (c <= 2) {
      p[0] = p[1] = p[2] = eight.at(s);
      p[3] = c == 2 ? eight.at(s + 1) : 255;
    } else {
      p[0] = eight.at(s);
      p[1] = eight.at(s + 1);
      p[2] = eight.at(s + 2);
      p[3] = c == 4 ? eight.at(s + 3) : 255;
    }
  }
  return rgba;
}

// Meant for one or two channels, which to_srgb ensures; any other count would get an opaque alpha.
std::vector<std::uint8_t> to_gray_alpha(const decode::Native& n) {
  const std::size_t pixels = std::size_t{n.width} * n.height;
  const Eight eight(n);
  std::vector<std::uint8_t> out(pixels * 2);
  for (std::size_t i = 0; i < pixels; ++i) {
    out[i * 2] = eight.at(i * n.channels);
    out[i * 2 + 1] = n.channels == 2 ? eight.at(i * 2 + 1) : 255;
  }
  return out;
}

struct DeleteContext {
  void operator()(cmsContext context) const { cmsDeleteContext(context); }
};
struct CloseProfile {
  void operator()(void* profile) const { cmsCloseProfile(profile); }
};
struct DeleteTransform {
  void operator()(void* transform) const { cmsDeleteTransform(transform); }
};
using Profile = std::unique_ptr<void, CloseProfile>;
using Transform = std::unique_ptr<void, DeleteTransform>;

void quiet(cmsContext, cmsUInt32Number, const char*) {}

// The picture's pixels through its profile to sRGB. A profile that doesn't
// parse counts as none; one no transform can be built for leaves the pixels
// as they are (a grey picture then only widened).
std::vector<std::uint8_t> to_srgb(decode::Native& n) {
  // Float greys are left out and take the RGBA path below, their grey copied to three channels
  // first.
  const bool grey = n.channels <= 2 && n.sample != decode::Sample::f32;
  if (n.icc.empty()) return to_rgba(n);
  // Declared before the profiles and the transform so that it is destroyed after them; they were
  // made in this context and must be released while it still exists.
  std::unique_ptr<_cmsContext_struct, DeleteContext> context(cmsCreateContext(nullptr, nullptr));
  if (!context) return to_rgba(n);
  cmsSetLogErrorHandlerTHR(context.get(), quiet);
  Profile source(cmsOpenProfileFromMemTHR(context.get(), n.icc.data(), static_cast<cmsUInt32Number>(n.icc.size())));
  if (!source) return to_rgba(n);
  Profile srgb(cmsCreate_sRGBProfileTHR(context.get()));
  if (!srgb) return to_rgba(n);
  const std::size_t pixels = std::size_t{n.width} * n.height;
  if (grey) {
    std::vector<std::uint8_t> gray_alpha = to_gray_alpha(n);
    std::vector<std::uint8_t> rgba(pixels * 4);
    // The flag makes the transform carry alpha across. Without it the alpha bytes of `rgba` would
    // stay at their initial 0 and the picture would come out transparent.
    Transform t(cmsCreateTransformTHR(context.get(), source.get(), TYPE_GRAYA_8, srgb.get(), TYPE_RGBA_8,
                                      INTENT_PERCEPTUAL, cmsFLAGS_COPY_ALPHA));
    if (t) {
      cmsDoTransform(t.get(), gray_alpha.data(), rgba.data(), static_cast<cmsUInt32Number>(pixels));
    } else {
      gray_to_rgba(gray_alpha, rgba);
    }
    return rgba;
  }
  std::vector<std::uint8_t> rgba = to_rgba(n);
  Transform t(cmsCreateTransformTHR(context.get(), source.get(), TYPE_RGBA_8, srgb.get(), TYPE_RGBA_8,
                                    INTENT_PERCEPTUAL, cmsFLAGS_COPY_ALPHA));
  // Source and destination have the same four-byte layout, so the conversion can run in place.
  if (t) cmsDoTransform(t.get(), rgba.data(), rgba.data(), static_cast<cmsUInt32Number>(pixels));
  return rgba;
}

std::optional<decode::Native> read_native(std::span<const std::uint8_t> bytes) {
  switch (format_of(bytes)) {
    case Format::png:
      return decode::png(bytes);
    case Format::jpeg:
      return decode::jpeg(bytes);
    case Format::gif:
      return decode::gif(bytes);
    case Format::bmp:
      return decode::bmp(bytes);
    case Format::tiff:
      return decode::tiff(bytes);
    case Format::webp:
      return decode::webp(bytes);
    // HEIC and other HEIF files are recognised but not decoded here; the caller gets the same
    // empty result as for unknown bytes.
    case Format::heic:
    case Format::heif_other:
    case Format::unknown:
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

Format format_of(std::span<const std::uint8_t> bytes) {
  if (starts_with(bytes, 0, "\x89PNG\r\n\x1a\n")) return Format::png;
  if (starts_with(bytes, 0, "\xFF\xD8\xFF")) return Format::jpeg;
  if (starts_with(bytes, 0, "GIF87a") || starts_with(bytes, 0, "GIF89a")) return Format::gif;
  if (starts_with(bytes, 0, "BM")) return Format::bmp;
  // The fourth byte is compared by hand because it is zero, where a text signature would end.
  if (starts_with(bytes, 0, "II*") && bytes.size() >= 4 && bytes[3] == 0) return Format::tiff;
  if (starts_with(bytes, 0, "MM") && bytes.size() >= 4 && bytes[2] == 0 && bytes[3] == '*') return Format::tiff;
  if (starts_with(bytes, 0, "II+") && bytes.size() >= 4 && bytes[3] == 0) return Format::tiff;  // BigTIFF
  if (starts_with(bytes, 0, "MM") && bytes.size() >= 4 && bytes[2] == 0 && bytes[3] == '+') return Format::tiff;
  if (starts_with(bytes, 0, "RIFF") && starts_with(bytes, 8, "WEBP")) return Format::webp;
  // Bytes 0 to 3 hold the box size and are skipped. Twelve bytes are needed so that the brand at 8
  // to 11 is complete; only that major brand is looked at, not the compatible ones after it.
  if (bytes.size() > 11 && starts_with(bytes, 4, "ftyp")) {
    for (const char* brand : heic_brands) {
      if (starts_with(bytes, 8, brand)) return Format::heic;
    }
    return Format::heif_other;
  }
  return Format::unknown;
}

std::optional<PixelImage> srgb_rgba(std::span<const std::uint8_t> bytes) {
  std::optional<decode::Native> native = read_native(bytes);
  if (!native || native->width == 0 || native->height == 0) return std::nullopt;
  const std::uint64_t expected = std::uint64_t{native->width} * native->height * native->channels *
                                 decode::sample_bytes(native->sample);
  // The conversions index the data without checks of their own, so a short buffer or an odd
  // channel count has to be turned away here.
  if (native->channels < 1 || native->channels > 4 || native->data.size() < expected) return std::nullopt;
  PixelImage out;
  out.width = native->width;
  out.height = native->height;
  out.orientation = native->orientation;
  out.rgba = to_srgb(*native);
  return out;
}

void gray_to_rgba(std::span<const std::uint8_t> gray_alpha, std::span<std::uint8_t> rgba) {
  const std::size_t pixels = std::min(rgba.size() / 4, gray_alpha.size() / 2);
  for (std::size_t i = 0; i < pixels; ++i) {
    const std::uint8_t g = gray_alpha[i * 2];
    rgba[i * 4] = rgba[i * 4 + 1] = rgba[i * 4 + 2] = g;
    rgba[i * 4 + 3] = gray_alpha[i * 2 + 1];
  }
}

// Not repeatable: a second call would darken translucent pixels again.
void multiply_alpha(PixelImage& image) {
  for (std::size_t i = 0; i + 3 < image.rgba.size(); i += 4) {
    const unsigned alpha = image.rgba[i + 3];
    if (alpha == 255) continue;
    for (std::size_t c = i; c < i + 3; ++c) {
      // With colour 200 and alpha 128 this is 25727 / 255 = 100; with alpha 0 it is 0 for any
      // colour up to 255, since 127 / 255 cuts to 0.
      image.rgba[c] = static_cast<std::uint8_t>((image.rgba[c] * alpha + 127) / 255);
    }
  }
}

PixelImage upright(PixelImage image) {
  const Orientation o = image.orientation;
  if (o == Orientation::unknown || o == Orientation::top_left) return image;
  const std::uint64_t w = image.width, h = image.height;
  // Relies on the enum's order: the four values from left_top on are those that swap the sides.
  const bool turned = o >= Orientation::left_top;
  PixelImage out;
  out.width = static_cast<std::uint32_t>(turned ? h : w);
  out.height = static_cast<std::uint32_t>(turned ? w : h);
  out.orientation = Orientation::top_left;
  out.rgba.resize(image.rgba.size());
  for (std::uint64_t v = 0; v < out.height; ++v) {
    for (std::uint64_t u = 0; u < out.width; ++u) {
      // Works backwards: for each output pixel (u, v) it finds the stored pixel (x, y), so every
      // output pixel is written exactly once. For right_top with a stored 3 × 2 picture the output
      // is 2 × 3, and its top left pixel reads x = 0, y = 1, the stored bottom left corner.
      std::uint64_t x = u, y = v;
      switch (o) {
        case Orientation::top_right: x = w - 1 - u; break;
        case Orientation::bottom_right: x = w - 1 - u; y = h - 1 - v; break;
        case Orientation::bottom_left: y = h - 1 - v; break;
        case Orientation::left_top: x = v; y = u; break;
        case Orientation::right_top: x = v; y = h - 1 - u; break;
        case Orientation::right_bottom: x = w - 1 - v; y = h - 1 - u; break;
        case Orientation::left_bottom: x = w - 1 - v; y = u; break;
        default: break;
      }
      std::memcpy(out.rgba.data() + (v * out.width + u) * 4, image.rgba.data() + (y * w + x) * 4, 4);
    }
  }
  return out;
}

namespace {

// c / 255 for every channel value, as the division gives it.
constexpr std::array<float, 256> unit_table = [] {
  std::array<float, 256> table{};
  for (int c = 0; c < 256; ++c) table[static_cast<std::size_t>(c)] = static_cast<float>(c) / 255.0f;
  return table;
}();

}  // namespace

// Needs multiply_alpha to have run first. A fully transparent pixel is then all zeros, each
// channel term becomes 0 + 1 − 0, and the grey is white.
GrayPixel gray_at(const PixelImage& image, std::int64_t x, std::int64_t y) {
  // Widened to signed 64 bits before subtracting, so that negative coordinates compare correctly
  // and clamp to the first column.
  const std::int64_t column = std::clamp<std::int64_t>(x, 0, std::int64_t{image.width} - 1);
  const std::int64_t row = std::clamp<std::int64_t>(y, 0, std::int64_t{image.height} - 1);
  const std::size_t at = static_cast<std::size_t>(row) * image.width + static_cast<std::size_t>(column);
  const std::uint8_t* p = image.rgba.data() + at * 4;
  const float r = unit_table[p[0]];
  const float g = unit_table[p[1]];
  const float b = unit_table[p[2]];
  const float a = unit_table[p[3]];
  // Evaluated as written, (c + 1) − a, in 32-bit floats: a level lying on a
  // dither threshold depends on its last bit.
  return {0.587f * (g + 1.0f - a) + 0.299f * (r + 1.0f - a) + 0.114f * (b + 1.0f - a), a};
}

}  // namespace picture
