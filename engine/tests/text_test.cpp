// Text in fonts: the font database and its matching, faces, outlines of
// straight text and text along a guide. The installed faces the tests read
// come from scripts/packages.txt (DejaVu, Liberation, Noto, Noto CJK).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <variant>
#include <vector>

#include "core/design/geom.hpp"
#include "core/import/text.hpp"

namespace {

using design::Point;
using design::Polyline;

// For values that should agree but for rounding. Checks on drawn outlines use wider margins of
// their own.
constexpr double tolerance = 1e-9;

// Positive counter-clockwise, y up.
double signed_area(const std::vector<Point>& points) {
  // Shoelace sum: each edge adds the cross product of its ends. The unit square (0,0), (1,0),
  // (1,1), (0,1) adds 0 + 1 + 1 + 0 = 2, so its area is 1; walked the other way it is -1.
  double sum = 0;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const Point& a = points[i];
    // The index wraps, so the last point joins the first and the outline need not repeat its
    // start.
    const Point& b = points[(i + 1) % points.size()];
    sum += a.x * b.y - b.x * a.y;
  }
  return sum / 2;
}

// Starts inside out, minimum at +infinity and maximum at -infinity, so the first point sets both.
// The maxima are derived from min_x, which must stay declared before them. An empty box has a NaN
// centre, which fails a nearness check.
struct Box {
  double min_x = std::numeric_limits<double>::infinity(), min_y = min_x;
  double max_x = -min_x, max_y = -min_x;
  bool empty() const { return min_x > max_x; }
  double centre_x() const { return (min_x + max_x) / 2; }
};

Box box_of(const std::vector<Polyline>& lines) {
  Box box;
  for (const Polyline& line : lines) {
    for (const Point& p : line.points) {
      box.min_x = std::min(box.min_x, p.x), box.max_x = std::max(box.max_x, p.x);
      box.min_y = std::min(box.min_y, p.y), box.max_y = std::max(box.max_y, p.y);
    }
  }
  return box;
}

// Finds a face by its PostScript name. Because resolve() falls back to a default family for an
// unknown name, a result alone proves nothing and the name is compared as well. On failure the
// test is marked failed and goes on with face 0.
text::FaceId installed(const std::string& postscript_name) {
  const text::Database& fonts = text::database();
  const auto id = text::resolve(fonts, postscript_name);
  EXPECT_TRUE(id && fonts.faces()[*id].postscript_name == postscript_name) << postscript_name << " is not installed";
  return id.value_or(0);
}

design::TextSettings text_settings(std::string string, double size = 10, std::string font = "DejaVuSans") {
  design::TextSettings out;
  out.string = std::move(string);
  out.font_name = std::move(font);
  out.size = size;
  return out;
}

// ---- The database --------------------------------------------------------------

text::FaceRecord face(std::vector<std::string> families, std::string postscript, double weight = 400,
                      double width = 100, text::Slant slant = text::Slant::upright) {
  // Builds a record without a font behind it: weight and width are ranges with equal ends, as for
  // a static face, and the file does not exist. It serves for matching by name and style, and for
  // faces that cannot load.
  text::FaceRecord record;
  record.family_names = std::move(families);
  record.postscript_name = std::move(postscript);
  record.weight = {weight, weight};
  record.width = {width, width};
  record.slant = slant;
  record.file = "/nonexistent/" + record.postscript_name + ".ttf";
  return record;
}

TEST(FontDatabaseTest, RegularMatchFollowsTheCssRules) {
  using text::Slant;
  // The expected face is not the first of its family in any family with several faces, so taking
  // the first one listed would fail. Sans-Regular, for example, comes fourth.
  const text::Database fonts({
      face({"Sans", "Sans Condensed"}, "Sans-Condensed", 400, 87.5),
      face({"Sans"}, "Sans-Bold", 700),
      face({"Sans"}, "Sans-Light", 300),
      face({"Sans"}, "Sans-Regular"),
      face({"Sans"}, "Sans-Oblique", 400, 100, Slant::oblique),
      face({"Heavy"}, "Heavy-Black", 900),
      face({"Heavy"}, "Heavy-Bold", 700),
      face({"Medium"}, "Medium-Light", 300),
      face({"Medium"}, "Medium-Medium", 500),
      face({"Italic"}, "Italic-Italic", 400, 100, Slant::italic),
      face({"Italic"}, "Italic-BoldOblique", 700, 100, Slant::oblique),
      face({"Narrow"}, "Narrow-Expanded", 400, 125),
      face({"Narrow"}, "Narrow-Condensed", 400, 75),
  });
  struct Row {
    const char* family;
    const char* face;  // empty: no match
    const char* catches;
  };
  // The Italic row also shows the order of the criteria: the oblique face wins at weight 700
  // although the italic one has exactly 400, so slant is compared before weight.
  const Row rows[] = {
      {"Sans", "Sans-Regular", "normal width beats condensed, upright beats oblique, 400 beats 300 and 700"},
      {"Sans Condensed", "Sans-Condensed", "a second family name matches too"},
      {"Heavy", "Heavy-Bold", "only heavier faces: the lightest of them"},
      {"Medium", "Medium-Medium", "up to 500 comes before lighter"},
      {"Italic", "Italic-BoldOblique", "oblique before italic for an upright request"},
      {"Narrow", "Narrow-Condensed", "narrower before wider for a normal width"},
      {"sans", "", "names match exactly, case included"},
      {"Helvetica", "", "no aliases"},
      {"sans-serif", "", "no generic families"},
  };
  for (const Row& row : rows) {
    const auto name = text::font_name(fonts, row.family);
    // No match becomes the empty string, which is what the rows without a face hold.
    EXPECT_EQ(name.value_or(""), row.face) << row.catches;
  }
}

TEST(FontDatabaseTest, NamesSortByteWiseAndTheFirstFaceWins) {
  // Ids follow this order: B1 is 0, the two faces named Same are 1 and 3, so resolving that name
  // must give 1. The list is unsorted on purpose of the checks below.
  const text::Database fonts({
      face({"b"}, "B1"), face({"Zeta"}, "Same"), face({"Alpha", "Other"}, "A1"), face({"Zeta"}, "Same"),
      face({}, "Nameless"), face({"B"}, "B2"), face({"Alpha"}, "A2"), face({"Éclair"}, "E"),
  });
  // Only a face's first family name is listed: "Other" is missing. Capitals come before small
  // letters, and the accented name comes last because its first UTF-8 byte is above all ASCII.
  EXPECT_EQ(text::families(fonts), (std::vector<std::string>{"Alpha", "B", "Zeta", "b", "Éclair"}));
  EXPECT_EQ(text::family(fonts, "A1"), "Alpha");
  // A face without family names gets the same default answer as a name no face has.
  EXPECT_EQ(text::family(fonts, "Nameless"), "Helvetica");
  EXPECT_EQ(text::family(fonts, "nothing"), "Helvetica");
  EXPECT_EQ(text::resolve(fonts, "Same"), std::optional<text::FaceId>(1));
  // A family name is no font name; with no default family installed nothing resolves.
  EXPECT_EQ(text::resolve(fonts, "Alpha"), std::nullopt);
  EXPECT_EQ(text::resolve(text::Database({}), "anything"), std::nullopt);
}

TEST(FontDatabaseTest, InstalledFacesAnswerThePickerCommands) {
  const std::vector<std::string> names = text::families();
  ASSERT_FALSE(names.empty());
  // The next two checks need this order: adjacent_find sees duplicates only when they are
  // neighbours, and binary_search works only on a sorted list.
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end()) << "names are unique";
  EXPECT_TRUE(std::binary_search(names.begin(), names.end(), "DejaVu Sans"));
  // The regular face, not Condensed, ExtraLight or Bold, which carry the family name too.
  EXPECT_EQ(text::font_name("DejaVu Sans"), "DejaVuSans");
  EXPECT_EQ(text::font_name("Liberation Sans"), "LiberationSans");
  // fontconfig would answer Liberation Sans for Helvetica and Arial, and DejaVu for "sans-serif".
  for (const char* aliased : {"Helvetica", "Arial", "sans-serif", "dejavu sans"}) {
    // The family lookup answers nothing for these names, while resolve() below does find a face
    // for "Helvetica". The substitute belongs to drawing, not to the picker's lookup.
    EXPECT_EQ(text::font_name(aliased), std::nullopt) << aliased;
  }
  EXPECT_EQ(text::family("DejaVuSans-Bold"), "DejaVu Sans");
  EXPECT_EQ(text::family("NoSuchFace-Regular"), "Helvetica");
  // An unknown font name draws in the first installed default family.
  const auto fallback = text::resolve("Helvetica");
  ASSERT_TRUE(fallback);
  EXPECT_EQ(text::database().faces()[*fallback].postscript_name, "LiberationSans");
  // Named instances of variable faces are not listed.
  for (const text::FaceRecord& record : text::database().faces()) EXPECT_LT(record.index, 0x10000u);
}

TEST(FontDatabaseTest, FallbacksListNamedFacesThenEveryFace) {
  const text::Database& fonts = text::database();
  const auto& fallbacks = fonts.fallbacks();
  // Asserted because the loop subtracts these sizes: with fewer fallbacks than faces the unsigned
  // index would wrap round.
  ASSERT_GE(fallbacks.size(), fonts.faces().size());
  // The last stretch is every face in database order, repeats included.
  for (std::size_t i = 0; i < fonts.faces().size(); ++i) {
    // With 5 fallbacks and 3 faces, entries 2, 3 and 4 must be the ids 0, 1 and 2. Thus every face
    // is tried at some point, even one that is not preferred by name.
    EXPECT_EQ(fallbacks[fallbacks.size() - fonts.faces().size() + i], i);
  }
  EXPECT_EQ(fonts.faces()[fallbacks.front()].postscript_name, "DejaVuSans");
}

// ---- Faces ----------------------------------------------------------------------

TEST(FaceTest, HasCharCountsWhiteSpaceOnlyInFacesThatLoad) {
  const text::Database& fonts = text::database();
  const text::FaceId dejavu = installed("DejaVuSans");
  EXPECT_TRUE(text::has_char(fonts, dejavu, U'A'));
  EXPECT_FALSE(text::has_char(fonts, dejavu, U'\u4E2D'));
  // U+3000 and U+1680 are not in DejaVu Sans, but white space always counts.
  for (const char32_t space : {U' ', U'\t', U'\u3000', U'\u1680', U'\u2028'}) {
    EXPECT_TRUE(text::has_char(fonts, dejavu, space)) << std::uint32_t(space);
  }
  // The record's file does not exist, so the face cannot load and even a space is refused.
  const text::Database unreadable({face({"Gone"}, "Gone")});
  EXPECT_FALSE(text::has_char(unreadable, 0, U' '));
  // An id past the only record is answered with false too.
  EXPECT_FALSE(text::has_char(unreadable, 5, U'A'));
  EXPECT_EQ(text::metrics(unreadable, 0, 10), std::nullopt);
}

TEST(FaceTest, MetricsScaleWithTheSize) {
  const text::FaceId dejavu = installed("DejaVuSans");
  const auto at_10 = text::metrics(text::database(), dejavu, 10);
  const auto at_20 = text::metrics(text::database(), dejavu, 20);
  ASSERT_TRUE(at_10 && at_20);
  EXPECT_GT(at_10->ascender, 5);
  EXPECT_GT(at_10->descent, 0) << "below the baseline is positive";
  // Both sizes come from the same face, so doubling the size must double each distance exactly,
  // without rounding to whole units.
  EXPECT_NEAR(at_20->ascender, 2 * at_10->ascender, tolerance);
  EXPECT_NEAR(at_20->descent, 2 * at_10->descent, tolerance);
}

TEST(FaceTest, MissingCharactersComeFromAFallbackFaceInACollection) {
  const text::Database& fonts = text::database();
  const text::FaceId dejavu = installed("DejaVuSans");
  const auto& fallbacks = fonts.fallbacks();
  // Walks the fallbacks in their order, so the first face that has the character is the one
  // expected to draw it.
  const auto found = std::find_if(fallbacks.begin(), fallbacks.end(),
                                  [&](text::FaceId id) { return text::has_char(fonts, id, U'\u4E2D'); });
  ASSERT_NE(found, fallbacks.end());
  const text::FaceRecord& cjk = fonts.faces()[*found];
  EXPECT_EQ(cjk.family_names.front(), "Noto Sans CJK SC");
  // A collection file holds several faces, so the record's file alone does not identify this one;
  // the face within it has to be picked as well.
  EXPECT_TRUE(cjk.file.ends_with(".ttc")) << cjk.file;

  // "中A": the first run is the CJK face (a full em wide); "A" goes back to
  // DejaVu and carries on where that run ended.
  const auto laid = text::glyphs(fonts, "\u4E2DA", dejavu, 10);
  ASSERT_EQ(laid.size(), 2u);
  EXPECT_FALSE(laid[0].path.segments().empty());
  EXPECT_NEAR(laid[0].advance, 10, tolerance);
  // The pen carries across the change of face: "A" starts at the 10 mm the first glyph advanced,
  // not at 0.
  EXPECT_NEAR(laid[1].x, 10, tolerance);
  const auto alone = text::glyphs(fonts, "A", dejavu, 10);
  ASSERT_EQ(alone.size(), 1u);
  // The paths are equal although one glyph stands at x = 10: a path is relative to its glyph's own
  // origin, and the position is kept apart in x.
  EXPECT_EQ(laid[1].path, alone[0].path);
  EXPECT_NEAR(laid[1].advance, alone[0].advance, tolerance);
}

TEST(FaceTest, CharactersNoFaceHasDrawTheChosenFacesMissingGlyph) {
  const text::FaceId dejavu = installed("DejaVuSans");
  const auto laid = text::glyphs(text::database(), "\U0010FFFD", dejavu, 10);
  // The character still yields a glyph; it is not dropped from the layout.
  ASSERT_EQ(laid.size(), 1u);
  EXPECT_FALSE(laid[0].path.segments().empty()) << "DejaVu's missing-glyph box";
  EXPECT_GT(laid[0].advance, 0);
}

// The synthetic fonts: TrueType, CFF and CFF2 outlines of the same shapes.
class TestFontsTest : public testing::Test {
 protected:
  static const text::Database& fonts() {
    // Scanned on first use and kept for the whole run, so the cases share one database and the ids
    // from id() stay valid for it.
    static const text::Database folder = text::Database::scan_folder(std::string(MORV_TEST_FONTS) + "/glyf");
    return folder;
  }
  static text::FaceId id(const std::string& name) {
    const auto found = text::resolve(fonts(), name);
    // Same check as in installed(): a resolved id may be a fallback, so its name has to match.
    EXPECT_TRUE(found && fonts().faces()[*found].postscript_name == name) << name;
    return found.value_or(0);
  }
};

template <class Segment>
std::size_t count(const path::Path& p) {
  // Path segments are a variant, and the template argument names the alternative to count.
  return std::count_if(p.segments().begin(), p.segments().end(),
                       [](const path::PathSegment& s) { return std::holds_alternative<Segment>(s); });
}

TEST_F(TestFontsTest, CffAndCff2FacesDrawThroughTheParser) {
  // One table of expectations serves both formats, since the outlines have the same shapes.
  for (const char* name : {"MorvTestCFF-Regular", "MorvTestCFF2-Regular"}) {
    // "A" is the square, "C" a shape of two cubic curves; units per em 1000, size 1000 mm.
    const auto laid = text::glyphs(fonts(), "AC", id(name), 1000);
    ASSERT_EQ(laid.size(), 2u) << name;
    EXPECT_EQ(count<path::MoveTo>(laid[0].path), 1u) << name;
    EXPECT_EQ(count<path::ClosePath>(laid[0].path), 1u) << name;
    EXPECT_EQ(count<path::CubicTo>(laid[1].path), 2u) << name;
    // At size 1000 with 1000 units per em, one font unit is 1 mm, so this is the advance of "A" in
    // font units.
    EXPECT_NEAR(laid[1].x, 500, tolerance) << name;
    const auto outlines = path::flatten(laid[0].path, 0.01);
    ASSERT_EQ(outlines.size(), 1u) << name;
    // Only the size of the area is compared, as the sign depends on which way the contour is
    // turned. A square of side 100 gives 10000.
    EXPECT_NEAR(std::abs(signed_area(outlines[0].points)), 100 * 100, 1e-6) << name;
  }
}

TEST(FontFolderTest, AVariableFaceIsListedOnceAsItsDefaultInstance) {
  const text::Database fonts = text::Database::scan_folder(std::string(MORV_TEST_FONTS) + "/variable");
  // One record stands for the whole variable font; its named instances would otherwise add to this
  // count.
  ASSERT_EQ(fonts.faces().size(), 1u);
  EXPECT_EQ(fonts.faces()[0].postscript_name, "MorvTestVariable-Regular");
  EXPECT_EQ(fonts.faces()[0].index, 0u);
  EXPECT_EQ(text::font_name(fonts, "MorvTestVariable"), "MorvTestVariable-Regular");
}

TEST_F(TestFontsTest, OnlyUnicodeSubtablesCount) {
  EXPECT_TRUE(text::has_char(fonts(), id("MorvTestGlyf-Regular"), U'A'));
  const text::FaceId symbol = id("MorvTestSymbol-Regular");
  // Symbol fonts commonly put their characters at 0xF000 plus the code, so "A" (0x41) may sit at
  // U+F041. Neither code counts here, as the face's mapping is not a Unicode one.
  for (const char32_t c : {U'A', U'\uF041'}) EXPECT_FALSE(text::has_char(fonts(), symbol, c)) << std::uint32_t(c);
  EXPECT_TRUE(text::has_char(fonts(), symbol, U' ')) << "white space, in a face that loads";
}

TEST_F(TestFontsTest, TrueTypeFacesDrawThroughOurReader) {
  // "B" is the ring: its hole comes out turned against the outer contour.
  const auto laid = text::glyphs(fonts(), "B", id("MorvTestGlyf-Regular"), 1000);
  ASSERT_EQ(laid.size(), 1u);
  const auto outlines = path::flatten(laid[0].path, 0.01);
  // Two contours, the ring's outer edge and its hole. Flattening keeps them in path order, so the
  // first one is the outer.
  ASSERT_EQ(outlines.size(), 2u);
  EXPECT_GT(signed_area(outlines[0].points), 0);
  EXPECT_LT(signed_area(outlines[1].points), 0);
}

// ---- Straight text --------------------------------------------------------------

TEST(TextOutlineTest, NothingToDrawGivesNoOutlines) {
  struct Row {
    const char* name;
    design::TextSettings text;
    // Unset draws the string itself; a set but empty value replaces it with nothing.
    std::optional<std::string_view> shown;
  };
  // The size rows cover zero, negative and NaN, which fails every ordered comparison, and a finite
  // size far too large to draw. Each must end in an empty result rather than in broken points.
  const Row rows[] = {
      {"EmptyText", text_settings(""), std::nullopt},
      {"OnlyLineBreaks", text_settings("\n\r\n\u2028\v\f"), std::nullopt},
      {"OnlySpaces", text_settings("   \u3000 "), std::nullopt},
      {"EmptyReplacement", text_settings("ABC"), std::string_view()},
      {"SizeZero", text_settings("ABC", 0), std::nullopt},
      {"NegativeSize", text_settings("ABC", -5), std::nullopt},
      {"NaNSize", text_settings("ABC", std::nan("")), std::nullopt},
      {"SizeBeyondAnyBed", text_settings("ABC", 1e308), std::nullopt},
  };
  for (const Row& row : rows) EXPECT_TRUE(text::outline(row.text, row.shown).empty()) << row.name;
}

TEST(TextOutlineTest, LinesStartAtTheLeftOneLineHeightApart) {
  const text::FaceId dejavu = installed("DejaVuSans");
  const auto measured = text::metrics(text::database(), dejavu, 10);
  ASSERT_TRUE(measured);
  // A negative line gap counts as 0, so it cannot pull lines closer than ascender plus descent.
  const double line_height = measured->ascender + measured->descent + std::max(measured->line_gap, 0.0);
  const Box a = box_of(text::outline(text_settings("A"), std::nullopt));
  const Box b = box_of(text::outline(text_settings("B"), std::nullopt));
  // CR LF is two breaks: "B" lies two line heights down.
  const Box both = box_of(text::outline(text_settings("A\r\nB"), std::nullopt));
  // An empty box holds infinities, which would make the comparisons below meaningless.
  ASSERT_FALSE(a.empty() || b.empty());
  EXPECT_NEAR(a.min_y, 0, 1e-6) << "the first baseline is y = 0";
  // With y up, lower lines have smaller y: the box's bottom comes from "B", moved down, and its
  // top from "A".
  EXPECT_NEAR(both.min_y, b.min_y - 2 * line_height, 1e-6);
  EXPECT_NEAR(both.max_y, a.max_y, 1e-6);
  // Each line keeps its first letter's own side bearing, so the left edge is the smaller of the
  // two letters' left edges.
  EXPECT_NEAR(both.min_x, std::min(a.min_x, b.min_x), 1e-6) << "both lines start at x = 0";
  // The replacement text is drawn instead of the string.
  EXPECT_EQ(text::outline(text_settings("{serial}"), "A"), text::outline(text_settings("A"), std::nullopt));
}

TEST(TextOutlineTest, OutlinesAreClosedAndFlattenedFinely) {
  const auto lines = text::outline(text_settings("O", 100), std::nullopt);
  // The outer edge and the hole of the letter.
  ASSERT_EQ(lines.size(), 2u);
  for (const Polyline& line : lines) {
    EXPECT_TRUE(line.closed);
    EXPECT_GT(line.points.size(), 20u) << "a 100 mm O is flattened within 0.1 mm";
  }
  // Outer and inner rings wind opposite ways.
  EXPECT_LT(signed_area(lines[0].points) * signed_area(lines[1].points), 0);
}

// ---- Text on a guide -------------------------------------------------------------

TEST(PathWalkerTest, PointsAndAnglesAlongTheLine) {
  const double pi = std::acos(-1.0);
  struct Row {
    const char* name;
    std::vector<Point> points;
    bool closed;
    double distance;
    Point point;
    double angle;
  };
  // The closed square is 40 long: 45 wraps to 5, on the first side, and -5 wraps to 35, which is
  // (0, 5) on the last side heading down. The open line is 20 long, so 25 runs 5 past its end.
  // Equal points at the start are skipped to find a direction, but a last segment of zero length
  // gives none, so 12 stays at (10, 0).
  const Row rows[] = {
      {"NoPoints", {}, false, 3, {0, 0}, 0},
      {"OnePoint", {{4, 5}}, false, 3, {4, 5}, 0},
      {"OnlyEqualPoints", {{4, 5}, {4, 5}}, true, 3, {4, 5}, 0},
      {"Middle", {{0, 0}, {10, 0}, {10, 10}}, false, 15, {10, 5}, pi / 2},
      {"BeforeTheStartRunsOnStraight", {{0, 0}, {10, 0}, {10, 10}}, false, -5, {-5, 0}, 0},
      {"PastTheEndRunsOnStraight", {{0, 0}, {10, 0}, {10, 10}}, false, 25, {10, 15}, pi / 2},
      {"RepeatedStartPointsPassedOver", {{0, 0}, {0, 0}, {0, 0}, {0, 10}}, false, -2, {0, -2}, pi / 2},
      {"ZeroLastSegmentPastTheEnd", {{0, 0}, {10, 0}, {10, 0}}, false, 12, {10, 0}, 0},
      {"ClosedWrapsForward", {{0, 0}, {10, 0}, {10, 10}, {0, 10}}, true, 45, {5, 0}, 0},
      {"ClosedWrapsBackward", {{0, 0}, {10, 0}, {10, 10}, {0, 10}}, true, -5, {0, 5}, -pi / 2},
  };
  for (const Row& row : rows) {
    // Angles are in radians, counter-clockwise from the x axis.
    const auto place = text::PathWalker(row.points, row.closed).point_at(row.distance);
    EXPECT_NEAR(place.point.x, row.point.x, 1e-9) << row.name;
    EXPECT_NEAR(place.point.y, row.point.y, 1e-9) << row.name;
    EXPECT_NEAR(place.angle, row.angle, 1e-9) << row.name;
  }
}

design::TextSettings along_line(std::string string, double position = 0.5, bool reversed = false) {
  design::TextSettings out = text_settings(std::move(string));
  design::TextPath guide;
  guide.kind = design::TextPathKind::outline;
  // A guide 100 mm long on the x axis, so a position is easy to read as x: 0.5 is x = 50. Text
  // above or below the guide shows in the sign of y.
  guide.points = {{0, 0}, {100, 0}};
  guide.reversed = reversed;
  guide.position = position;
  out.path = guide;
  return out;
}

design::TextSettings along_arc(std::string string, bool bottom) {
  design::TextSettings out = text_settings(std::move(string));
  design::TextPath guide;
  // An arc is given by its radius and side alone, without points. Either way the guide's middle
  // lies at the origin: the top arc's circle has its centre at (0, -40), the bottom one's at (0,
  // 40).
  guide.kind = design::TextPathKind::arc;
  guide.radius = 40;
  guide.bottom = bottom;
  guide.position = 0.5;
  out.path = guide;
  return out;
}

// Nearest and farthest distance of the outline's points from a centre.
std::pair<double, double> reach(const std::vector<Polyline>& lines, Point centre) {
  // Only the points are measured, not the edges between them. Without points the result is
  // infinity and 0.
  double nearest = std::numeric_limits<double>::infinity(), farthest = 0;
  for (const Polyline& line : lines) {
    for (const Point& p : line.points) {
      const double d = std::hypot(p.x - centre.x, p.y - centre.y);
      nearest = std::min(nearest, d), farthest = std::max(farthest, d);
    }
  }
  return {nearest, farthest};
}

TEST(TextOnPathTest, ArcTextIsCentredOnTopOrInsideTheBottom) {
  // "HIH" is symmetric, so centred text has its box centred on x = 0.
  const auto top = text::outline(along_arc("HIH", false), std::nullopt);
  ASSERT_FALSE(top.empty());
  EXPECT_NEAR(box_of(top).centre_x(), 0, 0.05);
  EXPECT_GT(box_of(top).max_y, 5);
  // Outside the circle of radius 40 around (0, -40): each glyph stands on
  // its guide, a polygon of 80 chords that dips 0.031 mm inside the circle.
  EXPECT_GT(reach(top, {0, -40}).first, 40 - 0.04);

  const auto bottom = text::outline(along_arc("HIH", true), std::nullopt);
  ASSERT_FALSE(bottom.empty());
  EXPECT_NEAR(box_of(bottom).centre_x(), 0, 0.05);
  EXPECT_GT(box_of(bottom).max_y, 5) << "upright, above the lowest point";
  // Inside the circle around (0, 40), but for the tangent's corners.
  const auto [nearest, farthest] = reach(bottom, {0, 40});
  // A letter's foot is straight and touches the circle near its middle, so its corners stick out:
  // 4 mm to the side gives sqrt(40² + 4²) ≈ 40.2.
  EXPECT_LT(farthest, 40.3);
  // The letters grow towards the centre, so their tops come more than 5 mm nearer to it than the
  // guide.
  EXPECT_LT(nearest, 35);
}

TEST(TextOnPathTest, GuideCasesLayTheTextAsTheyShould) {
  const Box centred = box_of(text::outline(along_line("HIH"), std::nullopt));
  EXPECT_NEAR(centred.centre_x(), 50, 0.05);
  EXPECT_NEAR(centred.min_y, 0, 1e-6) << "on the left of the direction of travel: above";
  // Positions outside 0 to 1 act as their nearest end.
  EXPECT_EQ(text::outline(along_line("HIH", -3), std::nullopt), text::outline(along_line("HIH", 0), std::nullopt));
  EXPECT_EQ(text::outline(along_line("HIH", 7), std::nullopt), text::outline(along_line("HIH", 1), std::nullopt));
  // The position places the text's middle, not its start: at 0 half of the text lies before the
  // guide and runs on straight to negative x.
  EXPECT_NEAR(box_of(text::outline(along_line("HIH", 0), std::nullopt)).centre_x(), 0, 0.05);
  // A line break is one space, CR LF two.
  EXPECT_EQ(text::outline(along_line("A\nB"), std::nullopt), text::outline(along_line("A B"), std::nullopt));
  EXPECT_EQ(text::outline(along_line("A\r\nB"), std::nullopt), text::outline(along_line("A  B"), std::nullopt));
  // Walked from its other end, the guide puts the text on its other side.
  const Box reversed = box_of(text::outline(along_line("HIH", 0.5, true), std::nullopt));
  // The text now hangs under the guide with its feet on it, so the top of the box is at 0. Its
  // centre stays at 50, as half way is the same point from either end.
  EXPECT_NEAR(reversed.max_y, 0, 1e-6);
  EXPECT_NEAR(reversed.centre_x(), 50, 0.05);
}

TEST(TextOnPathTest, GuidesWithoutLengthDrawNothing) {
  // No point, one point, and several equal points: each has length 0, so there is no direction to
  // set letters along.
  for (const std::vector<Point>& points : {std::vector<Point>{}, {{3, 3}}, {{3, 3}, {3, 3}, {3, 3}}}) {
    design::TextSettings text = along_line("ABC");
    // The path is optional, but along_line() has just set it.
    text.path->points = points;
    EXPECT_TRUE(text::outline(text, std::nullopt).empty()) << points.size();
  }
}

TEST(TextOnPathTest, ClosedGuidesWrapAndArcsRunOnStraight) {
  // With position 0 on a closed square, the text's middle sits at the first
  // point and its first half at the guide's end: left of x = 0 nothing lies,
  // but the start of the text wraps onto the last side (x = 0, y > 0).
  design::TextSettings text = along_line("HIHIH", 0);
  // The first point is not repeated at the end: closing the guide adds the side from (0, 100) back
  // to (0, 0).
  text.path->points = {{0, 0}, {100, 0}, {100, 100}, {0, 100}};
  text.path->closed = true;
  const Box wrapped = box_of(text::outline(text, std::nullopt));
  // Run on straight, the first half would stretch to the left by about half the text's width,
  // beyond this bound.
  EXPECT_GT(wrapped.min_x, -12) << "no straight run-on past the start";
  EXPECT_GT(wrapped.max_y, 5) << "the first half went up the last side";
  // An arc text longer than its circle runs off the ends along the tangent.
  design::TextSettings long_arc = along_arc(std::string(60, 'H'), false);
  long_arc.path->radius = 5;
  const Box beyond = box_of(text::outline(long_arc, std::nullopt));
  // The bound is twice the circumference, 2 × 31.4 ≈ 62.8 mm. Wrapped text would stay within the
  // circle's 10 mm width plus a letter's height on either side.
  EXPECT_GT(beyond.max_x - beyond.min_x, 2 * 2 * 3.14159 * 5) << "wider than the circle: not wrapped";
}

}  // namespace
