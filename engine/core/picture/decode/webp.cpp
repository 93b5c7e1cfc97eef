/*
 * Decodes a WebP, still or animated, into 8-bit RGBA at the size of its canvas. The container is
 * parsed first for size, flags, colour profile and orientation, and the size is checked against
 * the budget before any pixels are decoded. The animation flag then picks the decoder; both
 * readers rely on the width and height already set in the result.
 */
#include "core/picture/decode/decode.hpp"

#include <webp/decode.h>
#include <webp/demux.h>

#include <cstring>
#include <memory>

namespace decode {

namespace {

struct DeleteDemuxer {
  void operator()(WebPDemuxer* demuxer) const { WebPDemuxDelete(demuxer); }
};
struct DeleteAnimation {
  void operator()(WebPAnimDecoder* decoder) const { WebPAnimDecoderDelete(decoder); }
};

// Copies the first chunk of that name (numbering starts at 1), or gives an empty list when there
// is none. The iterator starts zeroed, so it can be released even after a failed search.
std::vector<std::uint8_t> chunk(const WebPDemuxer* demuxer, const char* name) {
  WebPChunkIterator it{};
  std::vector<std::uint8_t> out;
  if (WebPDemuxGetChunk(demuxer, name, 1, &it)) out.assign(it.chunk.bytes, it.chunk.bytes + it.chunk.size);
  WebPDemuxReleaseChunkIterator(&it);
  return out;
}

// The first frame, drawn on the animation's canvas.
bool read_animation(const WebPData& data, Native& out) {
  WebPAnimDecoderOptions options{};
  if (!WebPAnimDecoderOptionsInit(&options)) return false;
  options.color_mode = MODE_RGBA;
  options.use_threads = 0;
  std::unique_ptr<WebPAnimDecoder, DeleteAnimation> decoder(WebPAnimDecoderNew(&data, &options));
  if (!decoder) return false;
  WebPAnimInfo info{};
  // The copy below is sized by the demuxer's canvas, so the animation decoder has to agree on both
  // sides.
  if (!WebPAnimDecoderGetInfo(decoder.get(), &info) || info.canvas_width != out.width ||
      info.canvas_height != out.height) {
    return false;
  }
  std::uint8_t* frame = nullptr;
  int timestamp = 0;
  if (!WebPAnimDecoderGetNext(decoder.get(), &frame, &timestamp) || !frame) return false;
  // The frame buffer belongs to the decoder and goes with it, so the pixels are copied out while
  // it lives.
  out.data.assign(frame, frame + std::size_t{out.width} * out.height * 4);
  return true;
}

bool read_still(std::span<const std::uint8_t> bytes, Native& out) {
  out.data.resize(std::size_t{out.width} * out.height * 4);
  const std::size_t stride = std::size_t{out.width} * 4;
  // The decoder gets the buffer's size as well and returns null if its picture doesn't fit.
  return WebPDecodeRGBAInto(bytes.data(), bytes.size(), out.data.data(), out.data.size(),
                            static_cast<int>(stride)) != nullptr;
}

}  // namespace

std::optional<Native> webp(std::span<const std::uint8_t> bytes) {
  // Only a view: the demuxer and the animation decoder read the caller's bytes in place.
  const WebPData data{bytes.data(), bytes.size()};
  std::unique_ptr<WebPDemuxer, DeleteDemuxer> demuxer(WebPDemux(&data));
  if (!demuxer) return std::nullopt;
  const std::uint32_t width = WebPDemuxGetI(demuxer.get(), WEBP_FF_CANVAS_WIDTH);
  const std::uint32_t height = WebPDemuxGetI(demuxer.get(), WEBP_FF_CANVAS_HEIGHT);
  const std::uint32_t flags = WebPDemuxGetI(demuxer.get(), WEBP_FF_FORMAT_FLAGS);
  if (!fits(width, height, 4)) return std::nullopt;

  Native out;
  out.width = width;
  out.height = height;
  out.channels = 4;
  out.sample = Sample::u8;
  if (flags & ICCP_FLAG) out.icc = chunk(demuxer.get(), "ICCP");
  // The temporary chunk lives until the end of this statement, long enough for the parser, which
  // returns a plain value.
  if (flags & EXIF_FLAG) out.orientation = exif_orientation(chunk(demuxer.get(), "EXIF"));
  const bool ok = (flags & ANIMATION_FLAG) ? read_animation(data, out) : read_still(bytes, out);
  if (!ok) return std::nullopt;
  return out;
}

}  // namespace decode
