// Faces through HarfBuzz: loading, character coverage, metrics, shaping and
// the outlines of faces without TrueType outlines (CFF, CFF2).
#include <hb-ot.h>
#include <hb.h>

#include <algorithm>
#include <memory>

#include "core/base/unicode.hpp"
#include "core/import/glyf.hpp"
#include "core/import/text.hpp"
#include "core/import/text/cache.hpp"
#include "core/import/text/cmap.hpp"

namespace text {

namespace {

// HarfBuzz objects are reference counted: each of these deleters gives back one reference, and the
// object lives on while something else holds another.
struct BlobDrop {
  void operator()(hb_blob_t* blob) const { hb_blob_destroy(blob); }
};
struct FaceDrop {
  void operator()(hb_face_t* face) const { hb_face_destroy(face); }
};
struct FontDrop {
  void operator()(hb_font_t* font) const { hb_font_destroy(font); }
};
struct BufferDrop {
  void operator()(hb_buffer_t* buffer) const { hb_buffer_destroy(buffer); }
};
using Blob = std::unique_ptr<hb_blob_t, BlobDrop>;

// One face parsed for the length of one call; the file is mapped anew each
// time, so nothing parsed is shared between threads.
struct LoadedFace {
  // The face holds its own reference to the file's blob, so the blob need not be stored here.
  std::unique_ptr<hb_face_t, FaceDrop> face;
  std::unique_ptr<hb_font_t, FontDrop> font;
};

// Nothing comes back for an id outside the database, a file that cannot be opened, an index the
// file does not have, or a face without glyphs.
std::optional<LoadedFace> load(const Database& fonts, FaceId id) {
  if (id >= fonts.faces().size()) return std::nullopt;
  const FaceRecord& record = fonts.faces()[id];
  Blob blob(hb_blob_create_from_file_or_fail(record.file.c_str()));
  if (!blob) return std::nullopt;
  // hb_face_create does not report a bad index, so it is checked against the file's face count
  // first.
  if (record.index >= hb_face_count(blob.get())) return std::nullopt;
  LoadedFace loaded;
  loaded.face.reset(hb_face_create(blob.get(), record.index));
  // HarfBuzz answers an empty face for data it cannot parse.
  if (hb_face_get_glyph_count(loaded.face.get()) == 0) return std::nullopt;
  // A new font is scaled to its units per em, so positions, extents and outlines come out in font
  // units and callers multiply by size / upem.
  loaded.font.reset(hb_font_create(loaded.face.get()));
  return loaded;
}

// Runs `operation` on a freshly loaded face and wraps its result, or gives nothing when loading
// fails. The operation must return a value, as an optional cannot hold void; callers with nothing
// to report return true. The face is gone afterwards, so no result may point into it.
template <class Operation>
auto with_face(const Database& fonts, FaceId id, Operation operation)
    -> std::optional<decltype(operation(std::declval<const LoadedFace&>()))> {
  const auto loaded = load(fonts, id);
  if (!loaded) return std::nullopt;
  return operation(*loaded);
}

// The span views the blob's memory and is valid only while the blob is held.
std::span<const std::uint8_t> bytes_of(hb_blob_t* blob) {
  unsigned length = 0;
  const char* data = hb_blob_get_data(blob, &length);
  return {reinterpret_cast<const std::uint8_t*>(data), length};
}

// Indexes the cache unchecked, so the caller must have tested the id, as has_char does.
const Coverage& coverage(const Database& fonts, FaceId id) {
  Coverage& entry = fonts.cache().coverage[id];
  // Threads that ask for the same face together wait for one read. A face that fails to load also
  // counts as done: `loads` stays false and the file is not tried again.
  std::call_once(entry.once, [&] {
    with_face(fonts, id, [&](const LoadedFace& loaded) {
      // A face without a cmap yields an empty blob and so no ranges, yet it still counts as
      // loaded.
      const Blob cmap(hb_face_reference_table(loaded.face.get(), HB_TAG('c', 'm', 'a', 'p')));
      entry.ranges = unicode_coverage(bytes_of(cmap.get()));
      entry.loads = true;
      return true;
    });
  });
  return entry;
}

// Draws a glyph through HarfBuzz's own outline reader into an Outliner.
glyf::Outliner& outliner_of(void* data) { return *static_cast<glyf::Outliner*>(data); }

// The callbacks are plain function pointers and can capture nothing; the target Outliner arrives
// through the data pointer given to hb_font_get_glyph_shape.
hb_draw_funcs_t* make_draw_funcs() {
  hb_draw_funcs_t* funcs = hb_draw_funcs_create();
  hb_draw_funcs_set_move_to_func(
      funcs, [](hb_draw_funcs_t*, void* data, hb_draw_state_t*, float x, float y, void*) {
        outliner_of(data).move_to(x, y);
      }, nullptr, nullptr);
  hb_draw_funcs_set_line_to_func(
      funcs, [](hb_draw_funcs_t*, void* data, hb_draw_state_t*, float x, float y, void*) {
        outliner_of(data).line_to(x, y);
      }, nullptr, nullptr);
  hb_draw_funcs_set_quadratic_to_func(
      funcs, [](hb_draw_funcs_t*, void* data, hb_draw_state_t*, float cx, float cy, float x, float y,
                void*) { outliner_of(data).quad_to(cx, cy, x, y); },
      nullptr, nullptr);
  hb_draw_funcs_set_cubic_to_func(
      funcs, [](hb_draw_funcs_t*, void* data, hb_draw_state_t*, float c1x, float c1y, float c2x,
                float c2y, float x, float y, void*) { outliner_of(data).curve_to(c1x, c1y, c2x, c2y, x, y); },
      nullptr, nullptr);
  hb_draw_funcs_set_close_path_func(
      funcs, [](hb_draw_funcs_t*, void* data, hb_draw_state_t*, void*) { outliner_of(data).close(); },
      nullptr, nullptr);
  hb_draw_funcs_make_immutable(funcs);
  return funcs;
}

// Immutable once made, so one set serves every thread.
hb_draw_funcs_t* draw_funcs() {
  // Initialised once even when first calls coincide, and kept until the process ends.
  static hb_draw_funcs_t* const funcs = make_draw_funcs();
  return funcs;
}

// The raw glyf and loca tables, kept alive for one run.
struct TrueTypeTables {
  // `tables` views the memory of these two blobs, so the three must stay together. Moving the
  // struct is fine, because the blobs' memory stays where it is.
  Blob glyf_blob, loca_blob;
  glyf::Tables tables;
};

TrueTypeTables truetype_tables(hb_face_t* face) {
  TrueTypeTables out;
  out.glyf_blob.reset(hb_face_reference_table(face, HB_TAG('g', 'l', 'y', 'f')));
  out.loca_blob.reset(hb_face_reference_table(face, HB_TAG('l', 'o', 'c', 'a')));
  const Blob head(hb_face_reference_table(face, HB_TAG('h', 'e', 'a', 'd')));
  // head serves only for the offset size and is released on return; one shorter than 52 bytes is
  // taken to mean short offsets.
  const auto head_bytes = bytes_of(head.get());
  // indexToLocFormat is the int16 at byte 50 of head.
  out.tables.long_offsets = head_bytes.size() >= 52 && ((head_bytes[50] << 8) | head_bytes[51]) == 1;
  out.tables.glyf = bytes_of(out.glyf_blob.get());
  out.tables.loca = bytes_of(out.loca_blob.get());
  return out;
}

struct Run {
  FaceId face;
  std::string text;  // UTF-8
};

// Splits the text into stretches drawn with one face. The chosen face is asked first for each
// character, so text returns to it after a fallback: a letter it lacks between two it has gives
// three runs.
std::vector<Run> runs_of(const Database& fonts, std::string_view text, FaceId chosen) {
  std::vector<Run> runs;
  for (std::size_t at = 0; at < text.size();) {
    const char32_t c = unicode::decode_utf8(text, at);
    FaceId face = chosen;
    if (!has_char(fonts, chosen, c)) {
      // Asked for only when a character is missing, so text the chosen face covers never causes
      // the fallback list to be built.
      const auto& fallbacks = fonts.fallbacks();
      const auto found = std::find_if(fallbacks.begin(), fallbacks.end(),
                                      [&](FaceId other) { return has_char(fonts, other, c); });
      // When no fallback has the character either, it stays with the chosen face.
      if (found != fallbacks.end()) face = *found;
    }
    if (runs.empty() || runs.back().face != face) runs.push_back({face, {}});
    unicode::append_utf8(runs.back().text, c);
  }
  return runs;
}

// Appends the run's glyphs to `out` and moves `pen`, in mm, to where the next run begins.
void shape_run(const LoadedFace& loaded, const Run& run, double size, double& pen, std::vector<Glyph>& out) {
  std::unique_ptr<hb_buffer_t, BufferDrop> buffer(hb_buffer_create());
  // The buffer holds this run alone, so shaping does not join or kern across a change of face.
  hb_buffer_add_utf8(buffer.get(), run.text.data(), static_cast<int>(run.text.size()), 0,
                     static_cast<int>(run.text.size()));
  // Takes direction, script and language from the buffer's content, so it must follow the text and
  // come before hb_shape, which needs a direction.
  hb_buffer_guess_segment_properties(buffer.get());
  hb_shape(loaded.font.get(), buffer.get(), nullptr, 0);

  // With 1000 units per em and size 10 the scale is 0.01, so an advance of 600 units becomes 6 mm.
  const double scale = size / hb_face_get_upem(loaded.face.get());
  // Fetched once for the run and held through the loop, since the outline reader works on views
  // into them.
  const TrueTypeTables truetype = truetype_tables(loaded.face.get());
  unsigned count = 0;
  const hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer.get(), &count);
  const hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(buffer.get(), &count);
  for (unsigned i = 0; i < count; ++i) {
    // A new outliner for each glyph keeps its path relative to its own origin; the position goes
    // into x instead.
    glyf::Outliner outliner(scale);
    const auto glyph = static_cast<std::uint16_t>(std::min<hb_codepoint_t>(infos[i].codepoint, 0xFFFF));
    if (!glyf::outline(truetype.tables, glyph, outliner)) {
      // When the table reader returns false, HarfBuzz draws the glyph into the same outliner.
      hb_font_get_glyph_shape(loaded.font.get(), infos[i].codepoint, draw_funcs(), &outliner);
    }
    Glyph shaped;
    shaped.path = outliner.take();
    // The offset shifts this glyph alone and leaves the pen as it is: pen 12, offset -100 and
    // scale 0.01 give x 11, while the next glyph still follows from the advance.
    shaped.x = pen + positions[i].x_offset * scale;
    shaped.advance = positions[i].x_advance * scale;
    pen += shaped.advance;
    out.push_back(std::move(shaped));
  }
}

}  // namespace

bool has_char(const Database& fonts, FaceId face, char32_t c) {
  if (face >= fonts.faces().size()) return false;
  const Coverage& covered = coverage(fonts, face);
  if (!covered.loads) return false;
  // Answered before the ranges are searched, so a blank the face does not map causes no switch to
  // a fallback.
  if (unicode::is_white_space(c)) return true;
  // Finds the first range starting after c; only the one before it can hold c. With 65 to 90 and
  // 97 to 122, 95 is compared with 90 and fails, while 100 is compared with 122 and passes.
  const auto after = std::upper_bound(covered.ranges.begin(), covered.ranges.end(), c,
                                      [](char32_t value, const auto& range) { return value < range.first; });
  return after != covered.ranges.begin() && c <= std::prev(after)->second;
}

std::optional<Metrics> metrics(const Database& fonts, FaceId face, double size) {
  return with_face(fonts, face, [&](const LoadedFace& loaded) {
    hb_font_extents_t extents{};
    hb_font_get_h_extents(loaded.font.get(), &extents);
    const double scale = size / hb_face_get_upem(loaded.face.get());
    // HarfBuzz gives a descender below the baseline as negative, hence the sign change: -200 units
    // at scale 0.01 become a descent of 2.
    return Metrics{extents.ascender * scale, -extents.descender * scale, extents.line_gap * scale};
  });
}

std::vector<Glyph> glyphs(const Database& fonts, std::string_view text, FaceId face, double size) {
  std::vector<Glyph> out;
  // Shared by all runs, so each starts where the last one ended. A run whose face cannot be loaded
  // adds no glyphs and leaves the pen alone.
  double pen = 0;
  for (const Run& run : runs_of(fonts, text, face)) {
    with_face(fonts, run.face, [&](const LoadedFace& loaded) {
      shape_run(loaded, run, size, pen, out);
      return true;
    });
  }
  return out;
}

// These overloads use the process-wide database. A FaceId is a position in one database, so an id
// passed here must come from that one.
bool has_char(FaceId face, char32_t c) { return has_char(database(), face, c); }
std::optional<Metrics> metrics(FaceId face, double size) { return metrics(database(), face, size); }
std::vector<Glyph> glyphs(std::string_view text, FaceId face, double size) {
  return glyphs(database(), text, face, size);
}

}  // namespace text
