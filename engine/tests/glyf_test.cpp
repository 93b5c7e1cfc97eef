// Our TrueType outline reader: the small fonts made by make_test_fonts.py,
// and every glyph of two installed faces against HarfBuzz's own drawing.
#include <gtest/gtest.h>
#include <hb-ot.h>
#include <hb.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "core/import/glyf.hpp"
#include "core/import/text.hpp"
#include "core/import/text/cmap.hpp"

namespace {

using path::Point;

// One font file's faces and tables, held open for a test.
class FontFile {
 public:
  explicit FontFile(const std::string& file)
      : blob_(hb_blob_create_from_file(file.c_str())), face_(hb_face_create(blob_, 0)),
        font_(hb_font_create(face_)), glyf_(hb_face_reference_table(face_, HB_TAG('g', 'l', 'y', 'f'))),
        loca_(hb_face_reference_table(face_, HB_TAG('l', 'o', 'c', 'a'))),
        head_(hb_face_reference_table(face_, HB_TAG('h', 'e', 'a', 'd'))),
        hhea_(hb_face_reference_table(face_, HB_TAG('h', 'h', 'e', 'a'))),
        hmtx_(hb_face_reference_table(face_, HB_TAG('h', 'm', 't', 'x'))) {
    tables_.glyf = bytes(glyf_);
    tables_.loca = bytes(loca_);
    const auto head = bytes(head_);
    tables_.long_offsets = head.size() >= 52 && head[51] == 1;
  }
  ~FontFile() {
    for (hb_blob_t* blob : {glyf_, loca_, head_, hhea_, hmtx_, blob_}) hb_blob_destroy(blob);
    hb_font_destroy(font_);
    hb_face_destroy(face_);
  }
  FontFile(const FontFile&) = delete;
  FontFile& operator=(const FontFile&) = delete;

  const glyf::Tables& tables() const { return tables_; }
  unsigned glyph_count() const { return hb_face_get_glyph_count(face_); }
  hb_font_t* font() const { return font_; }

  // The left side bearing of hmtx less the glyph's own xMin. HarfBuzz moves
  // the outline by it; our reader, like the format's outline data, does not.
  double bearing_shift(std::uint16_t glyph) const;

  // Our drawing of a glyph in font units.
  path::Path ours(std::uint16_t glyph) const {
    glyf::Outliner outliner(1.0);
    EXPECT_TRUE(glyf::outline(tables_, glyph, outliner));
    return outliner.take();
  }

 private:
  static std::span<const std::uint8_t> bytes(hb_blob_t* blob) {
    unsigned length = 0;
    const char* data = hb_blob_get_data(blob, &length);
    return {reinterpret_cast<const std::uint8_t*>(data), length};
  }

  hb_blob_t* blob_;
  hb_face_t* face_;
  hb_font_t* font_;
  hb_blob_t* glyf_;
  hb_blob_t* loca_;
  hb_blob_t* head_;
  hb_blob_t* hhea_;
  hb_blob_t* hmtx_;
  glyf::Tables tables_;
};

std::uint16_t u16_at(std::span<const std::uint8_t> data, std::size_t at) {
  return at + 2 <= data.size() ? static_cast<std::uint16_t>((data[at] << 8) | data[at + 1]) : 0;
}

std::size_t glyph_offset(const glyf::Tables& tables, std::uint16_t g) {
  return tables.long_offsets ? (std::size_t{u16_at(tables.loca, 4 * g)} << 16 | u16_at(tables.loca, 4 * g + 2))
                             : std::size_t{u16_at(tables.loca, 2 * g)} * 2;
}

double FontFile::bearing_shift(std::uint16_t glyph) const {
  const std::size_t start = glyph_offset(tables_, glyph), end = glyph_offset(tables_, glyph + 1);
  if (end <= start + 10 || end > tables_.glyf.size()) return 0;
  const auto x_min = static_cast<std::int16_t>(u16_at(tables_.glyf, start + 2));
  const std::size_t metrics = u16_at(bytes(hhea_), 34);
  const std::size_t at = glyph < metrics ? 4 * std::size_t{glyph} + 2 : 4 * metrics + 2 * (glyph - metrics);
  return static_cast<std::int16_t>(u16_at(bytes(hmtx_), at)) - x_min;
}

std::string test_font(const std::string& name) { return std::string(MORV_TEST_FONTS) + "/" + name; }

// The synthetic font's glyph numbers, as make_test_fonts.py orders them.
enum Glyph : std::uint16_t {
  notdef, space, square, ring, offonly, firstoff, twopoint, composite, anchored, selfref, repeat, deep
};

// The path written as a short text: M x y, L x y, Q cx cy x y, C ..., Z.
std::string text_of(const path::Path& p) {
  std::string out;
  const auto add = [&](const Point& point) {
    out += " " + geom::format(point.x) + " " + geom::format(point.y);
  };
  for (const path::PathSegment& segment : p.segments()) {
    if (!out.empty()) out += " ";
    if (const auto* s = std::get_if<path::MoveTo>(&segment)) out += "M", add(s->to);
    if (const auto* s = std::get_if<path::LineTo>(&segment)) out += "L", add(s->to);
    if (const auto* s = std::get_if<path::QuadTo>(&segment)) out += "Q", add(s->control), add(s->to);
    if (const auto* s = std::get_if<path::CubicTo>(&segment)) {
      out += "C", add(s->control1), add(s->control2), add(s->to);
    }
    if (std::holds_alternative<path::ClosePath>(segment)) out += "Z";
  }
  return out;
}

std::string repeated(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += (i ? " " : "") + text;
  return out;
}

TEST(GlyfReaderTest, SyntheticGlyphsDrawAsTheFormatSays) {
  const FontFile font(test_font("glyf/MorvTestGlyf.ttf"));
  ASSERT_FALSE(font.tables().long_offsets) << "the font is meant to use the short loca form";
  const std::string unit_square = "M 0 0 L 100 0 L 100 100 L 0 100 Z";
  const std::string at_ten = "M 10 0 L 110 0 L 110 100 L 10 100 Z";
  const std::string at_ten_turned = "M 10 0 L 10 100 L 110 100 L 110 0 Z";
  struct Row {
    const char* name;
    std::uint16_t glyph;
    std::string drawn;
  };
  const Row rows[] = {
      {"EmptyGlyph", space, ""},
      {"Square", square, unit_square},
      // Both contours ran counter-clockwise; the hole is turned round and still starts at (50, 50).
      {"RingHoleReversed", ring, "M 0 0 L 200 0 L 200 200 L 0 200 Z M 50 50 L 50 150 L 150 150 L 150 50 Z"},
      // Starts midway between the last and first points; quadratic curves only.
      {"OffCurveOnly", offonly,
       "M 50 50 Q 100 0 150 50 Q 200 100 150 150 Q 100 200 50 150 Q 0 100 50 50 Z"},
      // Starts at the last point; the first point is the first curve's control.
      {"FirstPointOff", firstoff, "M 0 0 Q 0 100 100 0 Z"},
      {"TwoPointContourUnchanged", twopoint, "M 0 0 L 100 50 Z"},
      // Scale 0.5 then offset (300, 20): the offset is not scaled.
      {"CompositeWithScale", composite, "M 300 20 L 350 20 L 350 70 L 300 70 Z " + unit_square},
      {"PointNumberComponentAtOrigin", anchored, unit_square},
      // The glyph refers to itself: it is read at nine levels (depths 0 to 8)
      // and its square, one level deeper, at the first eight. Eight equal
      // squares each lie inside the seven others, an odd depth, so all turn.
      {"SelfReferenceNineLevels", selfref, repeated(at_ten_turned, 8)},
      {"SelfReferenceOneLevelDown", deep, repeated(at_ten, 7)},
      // A repeat count past the four points: the extra coordinates are read but dropped.
      {"RepeatOvershoot", repeat, unit_square},
  };
  for (const Row& row : rows) EXPECT_EQ(text_of(font.ours(row.glyph)), row.drawn) << row.name;
}

TEST(GlyfReaderTest, TruncatedTablesLeaveOutTheGlyphsTheyCut) {
  for (const char* file : {"broken/short-loca.ttf", "broken/short-glyf.ttf"}) {
    const FontFile font(test_font(file));
    EXPECT_EQ(text_of(font.ours(deep)), "") << file;
    EXPECT_EQ(text_of(font.ours(square)), "M 0 0 L 100 0 L 100 100 L 0 100 Z") << file;
    // Glyph numbers past the table read nothing.
    EXPECT_EQ(text_of(font.ours(60000)), "") << file;
  }
}

TEST(GlyfReaderTest, FacesWithoutTrueTypeOutlinesAreLeftToTheParser) {
  for (const char* file : {"glyf/MorvTestCFF.otf", "glyf/MorvTestCFF2.otf"}) {
    const FontFile font(test_font(file));
    glyf::Outliner outliner(1.0);
    EXPECT_FALSE(glyf::outline(font.tables(), square, outliner)) << file;
    EXPECT_TRUE(outliner.path().segments().empty()) << file;
  }
}

TEST(GlyfReaderTest, ComposedCyclesStayBounded) {
  // Two self references per level would double nine times over; a glyph of
  // many self references must still end, within the point budget.
  std::vector<std::uint8_t> glyf_bytes = {0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0};
  for (int i = 0; i < 200; ++i) {
    const std::uint8_t more = i + 1 < 200 ? 0x20 : 0x00;
    glyf_bytes.insert(glyf_bytes.end(), {0x00, static_cast<std::uint8_t>(0x02 | more), 0x00, 0x00, 0x00, 0x00});
  }
  const auto length = static_cast<std::uint16_t>(glyf_bytes.size() / 2);
  const std::vector<std::uint8_t> loca = {0, 0, static_cast<std::uint8_t>(length >> 8),
                                          static_cast<std::uint8_t>(length & 0xFF)};
  const glyf::Tables tables{glyf_bytes, loca, false};
  std::vector<glyf::Contour> contours;
  tables.contours(0, {}, 0, contours);
  EXPECT_TRUE(contours.empty());
}

// ---- Against HarfBuzz --------------------------------------------------------

struct Drawn {
  std::vector<std::vector<Point>> contours;  // every point of each contour, controls included
};

void add_point(Drawn& drawn, float x, float y) {
  if (drawn.contours.empty()) drawn.contours.emplace_back();
  drawn.contours.back().push_back({x, y});
}

Drawn harfbuzz_drawing(hb_font_t* font, unsigned glyph, double shift) {
  static hb_draw_funcs_t* const funcs = [] {
    hb_draw_funcs_t* f = hb_draw_funcs_create();
    hb_draw_funcs_set_move_to_func(
        f, [](hb_draw_funcs_t*, void* data, hb_draw_state_t*, float x, float y, void*) {
          static_cast<Drawn*>(data)->contours.emplace_back();
          add_point(*static_cast<Drawn*>(data), x, y);
        }, nullptr, nullptr);
    hb_draw_funcs_set_line_to_func(
        f, [](hb_draw_funcs_t*, void* data, hb_draw_state_t*, float x, float y, void*) {
          add_point(*static_cast<Drawn*>(data), x, y);
        }, nullptr, nullptr);
    hb_draw_funcs_set_quadratic_to_func(
        f, [](hb_draw_funcs_t*, void* data, hb_draw_state_t*, float cx, float cy, float x, float y, void*) {
          add_point(*static_cast<Drawn*>(data), cx, cy);
          add_point(*static_cast<Drawn*>(data), x, y);
        }, nullptr, nullptr);
    hb_draw_funcs_make_immutable(f);
    return f;
  }();
  Drawn drawn;
  hb_font_get_glyph_shape(font, glyph, funcs, &drawn);
  for (auto& contour : drawn.contours) {
    for (Point& point : contour) point.x -= shift;
  }
  return drawn;
}

Drawn our_drawing(const path::Path& p) {
  Drawn drawn;
  for (const path::PathSegment& segment : p.segments()) {
    if (const auto* s = std::get_if<path::MoveTo>(&segment)) drawn.contours.push_back({s->to});
    if (const auto* s = std::get_if<path::LineTo>(&segment)) drawn.contours.back().push_back(s->to);
    if (const auto* s = std::get_if<path::QuadTo>(&segment)) {
      drawn.contours.back().insert(drawn.contours.back().end(), {s->control, s->to});
    }
  }
  return drawn;
}

// Up to orientation and start point: the sorted points of the whole glyph,
// and the sorted magnitudes of the contours' control-polygon areas.
struct Summary {
  std::vector<std::pair<double, double>> points;
  std::vector<double> areas;
};

Summary summary_of(const Drawn& drawn) {
  Summary out;
  for (std::vector<Point> contour : drawn.contours) {
    // HarfBuzz ends a contour with a line back to its start; that adds no point.
    if (contour.size() > 1 && contour.back() == contour.front()) contour.pop_back();
    if (contour.size() < 2) continue;
    double area = 0;
    for (std::size_t i = 0; i < contour.size(); ++i) {
      const Point& a = contour[i];
      const Point& b = contour[(i + 1) % contour.size()];
      area += a.x * b.y - b.x * a.y;
      out.points.emplace_back(std::round(a.x * 64) / 64, std::round(a.y * 64) / 64);
    }
    out.areas.push_back(std::round(std::abs(area) / 2 * 4) / 4);
  }
  std::sort(out.points.begin(), out.points.end());
  out.points.erase(std::unique(out.points.begin(), out.points.end()), out.points.end());
  std::sort(out.areas.begin(), out.areas.end());
  return out;
}

// True when the glyph or a component of it uses what our reader does not
// follow: placement by point numbers, or offsets scaled with the component.
bool deliberately_differs(const glyf::Tables& tables, std::uint16_t glyph, int depth = 0) {
  if (depth > glyf::max_depth) return false;
  const std::size_t start = glyph_offset(tables, glyph), end = glyph_offset(tables, glyph + 1);
  if (end <= start + 10 || end > tables.glyf.size()) return false;
  const auto data = tables.glyf.subspan(start, end - start);
  if (static_cast<std::int16_t>(u16_at(data, 0)) >= 0) return false;
  for (std::size_t at = 10; at + 4 <= data.size();) {
    const std::uint16_t flags = u16_at(data, at), component = u16_at(data, at + 2);
    const bool scaled = flags & (0x0008 | 0x0040 | 0x0080);
    if (!(flags & 0x0002) || ((flags & 0x0800) && scaled)) return true;
    if (deliberately_differs(tables, component, depth + 1)) return true;
    at += 4 + ((flags & 0x0001) ? 4 : 2) + ((flags & 0x0008) ? 2 : (flags & 0x0040) ? 4 : (flags & 0x0080) ? 8 : 0);
    if (!(flags & 0x0020)) break;
  }
  return false;
}

TEST(GlyfReaderTest, MatchesHarfBuzzOnEveryGlyphOfInstalledFaces) {
  // Every installed face of each name is compared: a machine can hold two
  // versions of a family (Liberation 1 beside Liberation 2, say).
  for (const char* postscript_name : {"DejaVuSans", "LiberationSans"}) {
    const text::Database& fonts = text::database();
    unsigned most_compared = 0;
    for (const text::FaceRecord& record : fonts.faces()) {
      if (record.postscript_name != postscript_name) continue;
      const FontFile font(record.file);
      unsigned compared = 0, left_out = 0, shifted = 0;
      for (unsigned glyph = 0; glyph < font.glyph_count(); ++glyph) {
        const auto g = static_cast<std::uint16_t>(glyph);
        if (deliberately_differs(font.tables(), g)) {
          ++left_out;
          continue;
        }
        const Summary ours = summary_of(our_drawing(font.ours(g)));
        const double shift = font.bearing_shift(g);
        if (shift != 0) ++shifted;
        const Summary theirs = summary_of(harfbuzz_drawing(font.font(), glyph, shift));
        EXPECT_EQ(ours.points, theirs.points) << record.file << " glyph " << glyph;
        EXPECT_EQ(ours.areas, theirs.areas) << record.file << " glyph " << glyph;
        ++compared;
      }
      most_compared = std::max(most_compared, compared);
      // Kept in the test report, so a change in the installed faces is noticed.
      RecordProperty(record.file + "_compared", static_cast<int>(compared));
      RecordProperty(record.file + "_left_out", static_cast<int>(left_out));
      RecordProperty(record.file + "_bearing_shifted", static_cast<int>(shifted));
    }
    EXPECT_GT(most_compared, 2000u) << postscript_name << " is not installed in a full version";
  }
}

}  // namespace

namespace {

// Our cmap reader against HarfBuzz's on Unicode faces, where both should
// find the same characters (HarfBuzz reads one subtable, we all Unicode ones).
TEST(CmapReaderTest, AgreesWithHarfBuzzOnInstalledFaces) {
  for (const char* postscript_name : {"DejaVuSans", "LiberationSans", "NotoSansCJKsc-Regular", "NotoSans-Regular"}) {
    const text::Database& fonts = text::database();
    const auto id = text::resolve(fonts, postscript_name);
    ASSERT_TRUE(id && fonts.faces()[*id].postscript_name == postscript_name) << postscript_name;
    const text::FaceRecord& record = fonts.faces()[*id];
    hb_blob_t* blob = hb_blob_create_from_file(record.file.c_str());
    hb_face_t* face = hb_face_create(blob, record.index);
    hb_blob_t* cmap = hb_face_reference_table(face, HB_TAG('c', 'm', 'a', 'p'));
    unsigned length = 0;
    const char* data = hb_blob_get_data(cmap, &length);
    const text::CharRanges ours =
        text::unicode_coverage({reinterpret_cast<const std::uint8_t*>(data), length});
    hb_set_t* set = hb_set_create();
    hb_face_collect_unicodes(face, set);
    text::CharRanges theirs;
    hb_codepoint_t first = HB_SET_VALUE_INVALID, last = HB_SET_VALUE_INVALID;
    while (hb_set_next_range(set, &first, &last)) theirs.emplace_back(first, last);
    EXPECT_EQ(ours, theirs) << postscript_name;
    EXPECT_FALSE(ours.empty()) << postscript_name;
    hb_set_destroy(set);
    hb_blob_destroy(cmap);
    hb_face_destroy(face);
    hb_blob_destroy(blob);
  }
}

TEST(CmapReaderTest, MalformedTablesReadAsFarAsTheyGo) {
  // Header claiming 50 subtables, then one Unicode format 12 record whose
  // group count runs past the data.
  std::vector<std::uint8_t> table = {0, 0, 0, 50, 0, 0, 0, 3, 0, 0, 0, 12,
                                     0, 12, 0, 0, 0, 0, 0, 40, 0, 0, 0, 0, 0x7F, 0xFF, 0xFF, 0xFF,
                                     0, 0, 0, 0x41, 0, 0, 0, 0x43, 0, 0, 0, 5};
  EXPECT_EQ(text::unicode_coverage(table), (text::CharRanges{{0x41, 0x43}}));
  EXPECT_TRUE(text::unicode_coverage({}).empty());
  table.resize(7);
  EXPECT_TRUE(text::unicode_coverage(table).empty());
}

}  // namespace
