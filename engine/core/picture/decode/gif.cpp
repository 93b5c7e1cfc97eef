/*
 * Decodes the first picture of a GIF with giflib and places it on a canvas of the file's screen
 * size as 8-bit RGBA. The records are walked in file order, because an extension before the
 * picture may set its transparent colour, which is carried along until the picture is drawn.
 * Reading stops after that picture, so later frames are never decoded. An error on the way gives
 * no result at all, not a partly filled canvas.
 */
#include "core/picture/decode/decode.hpp"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace decode {

namespace {

struct Source {
  std::span<const std::uint8_t> bytes;
  std::size_t at = 0;
};

// Gives fewer bytes than wanted at the end of the data, which giflib takes as a failed read. The
// position never passes the size, so the subtraction can't wrap.
int read_from(GifFileType* gif, GifByteType* out, int wanted) {
  auto* source = static_cast<Source*>(gif->UserData);
  const std::size_t length = std::min<std::size_t>(static_cast<std::size_t>(std::max(wanted, 0)),
                                                   source->bytes.size() - source->at);
  std::memcpy(out, source->bytes.data() + source->at, length);
  source->at += length;
  return static_cast<int>(length);
}

struct Close {
  void operator()(GifFileType* gif) const {
    int error = 0;
    DGifCloseFile(gif, &error);
  }
};

// Skips an extension's blocks; the graphics control block tells the first
// picture's transparent colour.
bool read_extension(GifFileType* gif, int& transparent) {
  int code = 0;
  GifByteType* block = nullptr;
  if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) return false;
  // A block starts with its own length; then come the flags, two bytes of delay and the
  // transparent index. Bit 0 of the flags says whether that index counts. The -1 matches no pixel,
  // so a later control block can also cancel an earlier one.
  if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4) {
    transparent = (block[1] & 1) ? block[4] : -1;
  }
  // The blocks have to be read up to the terminator, or the next record type would be taken from
  // the middle of this extension.
  while (block) {
    if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return false;
  }
  return true;
}

// The first picture on a screen-sized canvas; what it doesn't cover is
// transparent.
bool read_first_image(GifFileType* gif, int transparent, Native& out) {
  if (DGifGetImageDesc(gif) == GIF_ERROR) return false;
  const GifImageDesc& desc = gif->Image;
  const ColorMapObject* colours = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
  if (!colours || desc.Width <= 0 || desc.Height <= 0) return false;
  std::uint32_t width = gif->SWidth > 0 ? static_cast<std::uint32_t>(gif->SWidth) : 0;
  std::uint32_t height = gif->SHeight > 0 ? static_cast<std::uint32_t>(gif->SHeight) : 0;
  // Without a usable screen size the canvas reaches to the picture's far corner: left 10 and width
  // 20 give 30.
  if (width == 0 || height == 0) {
    width = static_cast<std::uint32_t>(desc.Left) + static_cast<std::uint32_t>(desc.Width);
    height = static_cast<std::uint32_t>(desc.Top) + static_cast<std::uint32_t>(desc.Height);
  }
  // The picture may be wider than the screen, so its line buffer needs a check of its own.
  if (!fits(width, height, 4) || !fits(static_cast<std::uint64_t>(desc.Width), 1, 4)) return false;
  out.width = width;
  out.height = height;
  out.channels = 4;
  out.sample = Sample::u8;
  out.data.assign(std::size_t{width} * height * 4, 0);
  std::vector<GifPixelType> line(static_cast<std::size_t>(desc.Width));

  // Interlaced rows arrive in four passes. With 10 rows the order is 0, 8, then 4, then 2, 6, then
  // 1, 3, 5, 7, 9.
  const int interlaced_start[] = {0, 4, 2, 1};
  const int interlaced_step[] = {8, 8, 4, 2};
  const int passes = desc.Interlace ? 4 : 1;
  for (int pass = 0; pass < passes; ++pass) {
    const int start = desc.Interlace ? interlaced_start[pass] : 0;
    const int step = desc.Interlace ? interlaced_step[pass] : 1;
    for (int row = start; row < desc.Height; row += step) {
      // Lines come strictly in sequence, so one that falls outside the canvas still has to be read
      // before it is dropped.
      if (DGifGetLine(gif, line.data(), desc.Width) == GIF_ERROR) return false;
      const std::int64_t y = std::int64_t{desc.Top} + row;
      if (y < 0 || y >= height) continue;
      for (int column = 0; column < desc.Width; ++column) {
        const std::int64_t x = std::int64_t{desc.Left} + column;
        if (x < 0 || x >= width) continue;
        const int index = line[static_cast<std::size_t>(column)];
        if (index == transparent) continue;
        std::uint8_t* p = out.data.data() + (static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)) * 4;
        // An index beyond the colour table keeps the canvas's zeros and becomes opaque black.
        if (index < colours->ColorCount) {
          const GifColorType& c = colours->Colors[index];
          p[0] = c.Red;
          p[1] = c.Green;
          p[2] = c.Blue;
        }
        p[3] = 255;
      }
    }
  }
  return true;
}

}  // namespace

std::optional<Native> gif(std::span<const std::uint8_t> bytes) {
  // Declared before the file handle, so it outlives the handle that points to it.
  Source source{bytes};
  int error = 0;
  std::unique_ptr<GifFileType, Close> file(DGifOpen(&source, read_from, &error));
  if (!file) return std::nullopt;
  int transparent = -1;
  for (;;) {
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(file.get(), &type) == GIF_ERROR) return std::nullopt;
    if (type == EXTENSION_RECORD_TYPE) {
      if (!read_extension(file.get(), transparent)) return std::nullopt;
    } else if (type == IMAGE_DESC_RECORD_TYPE) {
      Native out;
      if (!read_first_image(file.get(), transparent, out)) return std::nullopt;
      return out;
    } else {
      return std::nullopt;  // the end, or a record GIF doesn't have, before any picture
    }
  }
}

}  // namespace decode
