/*
 * Checks the DXF importer by composing small drawings as text and comparing what comes out. The
 * string helpers nest: group pairs form entities, these fill blocks or sections, and `entities`
 * ends the text with EOF. Most tests send that text through a whole read, by way of `imported`
 * when it should succeed and `read` when the error is the point. Others call the parsing, document
 * and curve functions directly. All full reads share one tolerance, so expected point counts and
 * joins depend on it.
 */
#include "core/import/dxf.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/import/dxf/builder.hpp"
#include "core/import/dxf/document.hpp"

namespace {

using design::Polyline;
using geom::Point;
using import::ImportError;
using import::ImportResult;

// Both the chord error allowed on curves and the grid size for joining endpoints, in millimetres.
// Changing it invalidates the literal segment counts and the near-miss join cases below.
constexpr double tolerance = 0.05;

// The view's length goes along with its pointer, so raw bytes such as 0x1a, 0x85 or 0xE9 reach the
// importer unchanged. Tests that expect a failure call std::get<ImportError> on the result, which
// throws and so fails the test if the import succeeded.
std::variant<ImportResult, ImportError> read(std::string_view text) {
  return dxf::read({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, tolerance);
}

ImportResult imported(std::string_view text) {
  auto result = read(text);
  // ADD_FAILURE records the failure without ending the test. The empty result then goes back to
  // the caller, where a size assertion or at() stops the test before a missing polyline is
  // indexed.
  if (const ImportError* error = std::get_if<ImportError>(&result)) {
    ADD_FAILURE() << "import failed with " << int(*error) << ":\n" << text;
    return {};
  }
  return std::get<ImportResult>(result);
}

// Group pairs written as "code\nvalue\n" lines.
std::string groups(std::initializer_list<std::pair<int, std::string>> pairs) {
  std::string out;
  for (const auto& [code, value] : pairs) out += std::to_string(code) + "\n" + value + "\n";
  return out;
}

// `before` holds complete sections placed ahead of ENTITIES, while `body` must be whole group
// pairs. An odd number of lines would shift every later code and value.
std::string entities(const std::string& body, const std::string& before = {}) {
  return before + groups({{0, "SECTION"}, {2, "ENTITIES"}}) + body +
         groups({{0, "ENDSEC"}, {0, "EOF"}});
}

// std::to_string writes six decimals, so 1.0005 becomes 1.000500 and anything finer than a
// millionth is lost. The default colour 1 is the "#ff0000" that the join tests expect.
std::string line(double x1, double y1, double x2, double y2, const std::string& color = "1") {
  return groups({{0, "LINE"}, {62, color}, {10, std::to_string(x1)}, {20, std::to_string(y1)},
                 {11, std::to_string(x2)}, {21, std::to_string(y2)}});
}

// Units are passed as text so that a value that is no number, such as "x", can be tested too.
std::string header_units(const std::string& units) {
  return groups({{0, "SECTION"}, {2, "HEADER"}, {9, "$INSUNITS"}, {70, units}, {0, "ENDSEC"}});
}

std::string layer_table(const std::string& records) {
  return groups({{0, "SECTION"}, {2, "TABLES"}, {0, "TABLE"}, {2, "LAYER"}}) + records +
         groups({{0, "ENDTAB"}, {0, "ENDSEC"}});
}

// The base point (bx, by) is the spot in the block that lands on the insertion point: with base
// (5, 5), a line starting at (5, 5) is drawn from (0, 0).
std::string block(const std::string& name, const std::string& body, double bx = 0, double by = 0) {
  return groups({{0, "BLOCK"}, {2, name}, {10, std::to_string(bx)}, {20, std::to_string(by)}}) +
         body + groups({{0, "ENDBLK"}});
}

std::string blocks(const std::string& body) {
  return groups({{0, "SECTION"}, {2, "BLOCKS"}}) + body + groups({{0, "ENDSEC"}});
}

void expect_near(Point actual, Point expected, double within = 1e-9) {
  EXPECT_NEAR(actual.x, expected.x, within);
  EXPECT_NEAR(actual.y, expected.y, within);
}

TEST(DxfNumbers, ReadOnlyTheirOwnForms) {
  // An empty optional means the text must be refused. Integers and doubles differ at the limits:
  // one past the largest 64-bit integer is refused as an integer but still reads as a double,
  // 1e999 becomes infinity and 1e-999 becomes zero.
  struct Case {
    std::string_view text;
    std::optional<std::int64_t> integer;
    std::optional<double> number;
  };
  const Case cases[] = {
      {"10", 10, 10.0},       {"+10", 10, 10.0},      {"010", 10, 10.0},    {"-0", 0, -0.0},
      {"10.0", {}, 10.0},     {"5.", {}, 5.0},        {".5", {}, 0.5},      {"1e3", {}, 1000.0},
      {"1E-2", {}, 0.01},     {"-", {}, {}},          {"", {}, {}},         {".", {}, {}},
      {"1e", {}, {}},         {"1 2", {}, {}},        {" 5", {}, {}},       {"12.5\u3000", {}, {}},
      {"9223372036854775807", 9223372036854775807, 9223372036854775807.0},
      {"9223372036854775808", {}, 9223372036854775808.0},
      {"1e999", {}, INFINITY}, {"-1e999", {}, -INFINITY}, {"1e-999", {}, 0.0},
      {"INF", {}, INFINITY},  {"-Infinity", {}, -INFINITY},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dxf::parse_int(c.text), c.integer) << c.text;
    EXPECT_EQ(dxf::parse_double(c.text), c.number) << c.text;
  }
  // NaN is unequal to itself, so it can't be a row in the table above and needs its own check.
  std::optional<double> nan = dxf::parse_double("nan");
  ASSERT_TRUE(nan);
  EXPECT_TRUE(std::isnan(*nan));
}

TEST(DxfNumbers, TrimTakesOnlyBlanksTabsAndNoBreakSpaces) {
  EXPECT_EQ(dxf::trim(" \t12.5\t "), "12.5");
  EXPECT_EQ(dxf::trim("\u00a012.5\u00a0"), "12.5");
  EXPECT_EQ(dxf::trim("12.5\u3000"), "12.5\u3000");
  EXPECT_EQ(dxf::trim("\v1"), "\v1");
}

// Colour 7 comes out black, and so do 0, 256 and the out-of-range 1000. The importer therefore has
// a defined colour even for numbers that name none.
TEST(DxfColors, FollowTheColourNumberTable) {
  const std::pair<unsigned, std::string_view> cases[] = {
      {1, "#ff0000"},   {5, "#0000ff"},   {7, "#000000"},   {8, "#808080"},   {9, "#c0c0c0"},
      {10, "#ff0000"},  {11, "#ff7f7f"},  {12, "#cc0000"},  {16, "#7f0000"},  {18, "#4c0000"},
      {20, "#ff3f00"},  {30, "#ff7f00"},  {50, "#ffff00"},  {90, "#00ff00"},  {130, "#00ffff"},
      {170, "#0000ff"}, {210, "#ff00ff"}, {249, "#4c262f"}, {250, "#000000"}, {251, "#333333"},
      {255, "#ffffff"}, {0, "#000000"},   {256, "#000000"}, {1000, "#000000"},
  };
  for (const auto& [number, color] : cases) EXPECT_EQ(dxf::aci_color(number), color) << number;
}

// The line ends at x = 1, so the x read back is the factor itself: 25.4 for inches, 1000 for
// metres. Codes 0, 15 and 20 and the unreadable "x" leave coordinates as they are.
TEST(DxfUnits, FactorFollowsInsunits) {
  const std::pair<std::string, double> cases[] = {
      {"1", 25.4}, {"4", 1.0}, {"0", 1.0}, {"15", 1.0}, {"20", 1.0}, {"x", 1.0}, {"6", 1000.0},
  };
  for (const auto& [units, factor] : cases) {
    ImportResult result = imported(entities(line(0, 0, 1, 0), header_units(units)));
    ASSERT_EQ(result.polylines.size(), 1u);
    EXPECT_DOUBLE_EQ(result.polylines[0].points[1].x, factor) << units;
  }
  // A second $INSUNITS replaces the first.
  const std::string twice = groups({{0, "SECTION"}, {2, "HEADER"}, {9, "$INSUNITS"}, {70, "1"},
                                    {9, "$INSUNITS"}, {70, "5"}, {0, "ENDSEC"}});
  EXPECT_DOUBLE_EQ(imported(entities(line(0, 0, 1, 0), twice)).polylines[0].points[1].x, 10.0);
}

// The signature must be there in full: with its last characters missing, the text is read as an
// ordinary drawing, which has no shapes. A drawing holding just a TEXT gives the same error, since
// nothing in it can be drawn.
TEST(DxfRead, BinaryFilesAreRecognisedByTheirFirstBytes) {
  EXPECT_EQ(std::get<ImportError>(read("AutoCAD Binary DXF\r\n\x1a")), ImportError::binaryDxf);
  EXPECT_EQ(std::get<ImportError>(read("AutoCAD Binary DX")), ImportError::noShapes);
  EXPECT_EQ(std::get<ImportError>(read("")), ImportError::noShapes);
  EXPECT_EQ(std::get<ImportError>(read(entities(groups({{0, "TEXT"}, {10, "1"}})))),
            ImportError::noShapes);
}

TEST(DxfRead, EveryLineEndReadsTheSame) {
  const std::string lf = entities(line(0, 0, 3, 4));
  const ImportResult expected = imported(lf);
  ASSERT_EQ(expected.polylines.size(), 1u);
  // The last three ends take several bytes in UTF-8, so the splitter must match whole sequences.
  // The failure message prints the first byte as a number because the characters themselves are
  // invisible.
  for (std::string_view end : {"\r\n", "\r", "\v", "\f", "\u0085", "\u2028", "\u2029"}) {
    std::string text;
    for (char c : lf) {
      if (c == '\n') {
        text += end;
      } else {
        text += c;
      }
    }
    EXPECT_EQ(imported(text), expected) << int(end[0]);
  }
  // Only "\r\n" counts as a single end. In "\n\r" the two characters end a line each, which leaves
  // an empty line between a and b, and a final line end leaves an empty last line.
  EXPECT_EQ(dxf::split_lines("a\n\rb\n"), (std::vector<std::string_view>{"a", "", "b", ""}));
}

TEST(DxfRead, Latin1FilesReadAsTheirCharacters) {
  // 0xE9 is é; 0xA0 a no-break space that trimming removes; 0x85 ends a line.
  const std::string records = groups({{0, "LAYER"}, {2, "caf\xe9\xa0"}, {62, "3"}});
  // The literal is split after \x85 because a hex escape takes in every hex digit that follows, so
  // "\x852" would be one escape. Read correctly, this gives code 11 with value 2, the line's end
  // x.
  const std::string body = groups({{0, "LINE"}, {8, "caf\xe9"}, {10, "0"}, {20, "0"}}) +
                           "11\x85" "2\n21\n0\n";
  const ImportResult result = imported(entities(body, layer_table(records)));
  ASSERT_EQ(result.polylines.size(), 1u);
  EXPECT_EQ(result.polylines[0].color, "#00ff00");
  expect_near(result.polylines[0].points[1], {2, 0});

  // Text that is valid UTF-8 must keep its own bytes: é stays the two-byte sequence and is not
  // read as two Latin-1 characters.
  const dxf::Document utf8 = dxf::read_document(dxf::read_pairs(
      layer_table(groups({{0, "LAYER"}, {2, "caf\u00e9"}, {62, "3"}}))));
  EXPECT_EQ(utf8.layer_colors.count("caf\u00e9"), 1u);
}

TEST(DxfRead, BrokenCodeLinesResynchronise) {
  // A code line of 10.0 is dropped; its value line 5 then pairs with "20".
  const std::vector<dxf::Pair> pairs = dxf::read_pairs(" 10\n1\n+10\n2\n010\n3\n10.0\n5\n20\n7");
  // The 7 at the end is missing from the list because no value line follows it.
  const std::vector<dxf::Pair> expected = {{10, "1"}, {10, "2"}, {10, "3"}, {5, "20"}};
  EXPECT_EQ(pairs, expected);
  EXPECT_EQ(dxf::read_pairs("10\n \t12.5\t\n")[0].value, "12.5");
  // Two empty lines never form a pair; an empty value is a value.
  EXPECT_EQ(dxf::read_pairs("\n\n8\n\n"), (std::vector<dxf::Pair>{{8, ""}}));
}

TEST(DxfDocument, SectionWalk) {
  const std::string text =
      groups({{0, "LINE"}, {10, "1"}}) +  // before any section: dropped
      layer_table(groups({{0, "LAYER"}, {62, "1"}, {2, "A"}, {62, "-5"}, {0, "LAYER"}, {2, "B"},
                          {62, "5"}, {420, "16711680"}})) +
      blocks(block("X", line(0, 0, 1, 1)) + block("X", line(0, 0, 2, 2)) +
             groups({{0, "BLOCK"}, {10, "3"}, {0, "LINE"}, {0, "ENDBLK"}})) +
      entities(groups({{0, "POLYLINE"}, {70, "1"}, {0, "VERTEX"}, {10, "1"}, {0, "VERTEX"},
                       {10, "2"}, {0, "SEQEND"}, {0, "VERTEX"}, {10, "9"}}));
  const dxf::Document doc = dxf::read_document(dxf::read_pairs(text));
  // A's colour arrives before its name and is given twice. The later -5 wins, and its sign is
  // dropped, so the colour is that of number 5.
  EXPECT_EQ(doc.layer_colors.at("A"), "#0000ff");
  // Group 420 holds a 24-bit colour and beats the colour number: 16711680 is 0xFF0000, so B is red
  // although its 62 says 5.
  EXPECT_EQ(doc.layer_colors.at("B"), "#ff0000");
  EXPECT_EQ(doc.layer_colors.size(), 2u);
  ASSERT_EQ(doc.blocks.count("X"), 1u);
  // X is defined twice, and the later definition replaces the earlier one whole: its first line
  // ends at 2, not 1.
  EXPECT_EQ(doc.blocks.at("X").entities.at(0).number(11), 2.0);
  // A block without a name is kept under the empty name rather than dropped.
  ASSERT_EQ(doc.blocks.count(""), 1u);
  EXPECT_EQ(doc.blocks.at("").base_x, 3.0);
  ASSERT_EQ(doc.entities.size(), 2u);
  EXPECT_EQ(doc.entities[0].kind, "POLYLINE");
  // The vertices go into the POLYLINE's own list, so their groups don't mix with its pairs. SEQEND
  // closes that list, which is why the VERTEX after it becomes an entity of its own.
  EXPECT_EQ(doc.entities[0].pairs, (std::vector<dxf::Pair>{{70, "1"}}));
  ASSERT_EQ(doc.entities[0].vertices.size(), 2u);
  EXPECT_EQ(doc.entities[0].vertices[1].number(10), 2.0);
  EXPECT_EQ(doc.entities[1].kind, "VERTEX");
}

// Neither ENDSEC nor the start of a new section ends an open block. Without ENDBLK the block is
// never stored, and the ENTITIES section that follows is lost with it.
TEST(DxfDocument, UnclosedBlockSwallowsTheRest) {
  const std::string text = groups({{0, "SECTION"}, {2, "BLOCKS"}, {0, "BLOCK"}, {2, "Y"}}) +
                           line(0, 0, 1, 1) + entities(line(0, 0, 1, 1));
  const dxf::Document doc = dxf::read_document(dxf::read_pairs(text));
  EXPECT_TRUE(doc.entities.empty());
  EXPECT_TRUE(doc.blocks.empty());
}

TEST(DxfDocument, SectionsAfterTheEntitiesStillApplyToThem) {
  // Units, a layer's colour and a block that come after the entities, then a
  // block defined again: the same drawing as with them first.
  const std::string body = groups({{0, "LINE"}, {8, "L"}, {10, "0"}, {20, "0"}, {11, "1"}, {21, "0"},
                                   {0, "INSERT"}, {2, "B"}, {10, "5"}, {20, "5"}});
  const std::string units = header_units("1");
  const std::string layers = layer_table(groups({{0, "LAYER"}, {2, "L"}, {62, "4"}}));
  const std::string first = blocks(block("B", groups({{0, "CIRCLE"}, {8, "L"}, {40, "1"}})));
  const std::string again = blocks(block("B", line(0, 0, 0, 2, "2")));
  // The reference drawing leaves `first` out altogether. Equality below therefore also proves that
  // nothing of the replaced circle survives once `again` defines B anew.
  const ImportResult expected = imported(entities(body, units + layers + again));
  ASSERT_EQ(expected.polylines.size(), 2u);
  EXPECT_EQ(expected.polylines[0].color, "#00ffff");
  expect_near(expected.polylines[0].points[1], {25.4, 0});
  const std::string drawn = groups({{0, "SECTION"}, {2, "ENTITIES"}}) + body + groups({{0, "ENDSEC"}});
  // The first order puts everything after the entities, the second splits the definitions around
  // them. Both need colours, units and blocks to be resolved only when the whole file has been
  // read.
  for (const std::string& text : {drawn + first + units + layers + again, units + first + drawn + layers + again}) {
    EXPECT_EQ(imported(text + groups({{0, "EOF"}})), expected);
  }
}

TEST(DxfGeometry, CircleSegmentsFollowTheTolerance) {
  // A chord over one of n segments strays r(1 - cos(π/n)) from the circle. For radius 1, nine
  // segments stray 0.060 and ten 0.049, so ten is the first count within 0.05. Radius 10000 would
  // need 994 by that rule but stops at a cap of 720.
  const std::pair<std::string, std::size_t> cases[] = {
      {"1", 10}, {"10", 32}, {"100", 100}, {"0.1", 4}, {"10000", 720},
  };
  for (const auto& [radius, count] : cases) {
    const ImportResult result = imported(entities(groups({{0, "CIRCLE"}, {40, radius}})));
    ASSERT_EQ(result.polylines.size(), 1u);
    EXPECT_TRUE(result.polylines[0].closed);
    EXPECT_EQ(result.polylines[0].points.size(), count) << radius;
  }
  for (std::string bad : {"0", "-1", "x"}) {
    EXPECT_EQ(std::get<ImportError>(read(entities(groups({{0, "CIRCLE"}, {40, bad}})))),
              ImportError::noShapes);
  }
  const ImportResult inches =
      imported(entities(groups({{0, "CIRCLE"}, {40, "1"}}), header_units("1")));
  // The curve is divided in file units, so the tolerance is divided by 25.4 first. After scaling
  // to millimetres the chord error is again 0.05. Applying 0.05 to the unscaled radius would give
  // the coarser ten segments.
  EXPECT_EQ(inches.polylines[0].points.size(),
            dxf::segment_count(1, 2 * M_PI, tolerance / 25.4));
  expect_near(inches.polylines[0].points[0], {25.4, 0});
}

TEST(DxfGeometry, ArcsAndEllipses) {
  // A full ARC is open with both ends on one point; joining then closes it.
  const ImportResult full = imported(entities(groups({{0, "ARC"}, {40, "10"}, {51, "360"}})));
  ASSERT_EQ(full.polylines.size(), 1u);
  EXPECT_TRUE(full.polylines[0].closed);
  // The open arc has 33 points for its 32 segments. Joining drops the last one because it repeats
  // the first.
  EXPECT_EQ(full.polylines[0].points.size(), 32u);

  // The end angle is smaller than the start, so the sweep passes through 0: from 350 to 370
  // degrees, 20 in all. The expected ends lie at -10 and +10 degrees, π/18 each way.
  const ImportResult wrap =
      imported(entities(groups({{0, "ARC"}, {40, "10"}, {50, "350"}, {51, "10"}})));
  const std::vector<Point>& points = wrap.polylines.at(0).points;
  expect_near(points.front(), {10 * std::cos(-M_PI / 18), 10 * std::sin(-M_PI / 18)});
  expect_near(points.back(), {10 * std::cos(M_PI / 18), 10 * std::sin(M_PI / 18)});
  EXPECT_LT(points[1].y, 0);  // counter-clockwise through 0 degrees

  // A missing end angle reads as 0, so the arc that starts at 90 degrees ends at (1, 0).
  const ImportResult no_end = imported(entities(groups({{0, "ARC"}, {40, "1"}, {50, "90"}})));
  expect_near(no_end.polylines.at(0).points.back(), {1, 0});

  const ImportResult ellipse =
      imported(entities(groups({{0, "ELLIPSE"}, {11, "10"}, {21, "0"}, {40, "0.5"}})));
  ASSERT_EQ(ellipse.polylines.size(), 1u);
  EXPECT_TRUE(ellipse.polylines[0].closed);
  // Segments are counted from the longer half-axis, 10, not the shorter one of 5. Without groups
  // 41 and 42 the ellipse is whole and closed; with them it stays open and has one point more than
  // segments.
  const std::size_t n = dxf::segment_count(10, 2 * M_PI, tolerance);
  EXPECT_EQ(ellipse.polylines[0].points.size(), n);
  const ImportResult half = imported(entities(
      groups({{0, "ELLIPSE"}, {11, "10"}, {21, "0"}, {40, "0.5"}, {41, "0"}, {42, "3.14159"}})));
  EXPECT_FALSE(half.polylines.at(0).closed);
  EXPECT_EQ(half.polylines[0].points.size(), dxf::segment_count(10, 3.14159, tolerance) + 1);
  expect_near(half.polylines[0].points.front(), {10, 0});
}

TEST(DxfGeometry, BulgesDrawHalfCircles) {
  // A bulge is the tangent of a quarter of the arc's angle, so 1 means tan 45° and a half circle.
  // Positive turns counter-clockwise, which from (0, 0) to (2, 0) passes below the chord, hence
  // side -1.
  for (const auto& [bulge, side] : {std::pair{"1", -1.0}, std::pair{"-1", 1.0}}) {
    const ImportResult result = imported(entities(groups(
        {{0, "LWPOLYLINE"}, {10, "0"}, {20, "0"}, {42, bulge}, {10, "2"}, {20, "0"}})));
    const std::vector<Point>& points = result.polylines.at(0).points;
    expect_near(points.front(), {0, 0});
    expect_near(points.back(), {2, 0});
    double deepest = 0;
    for (Point p : points) {
      // Both half circles have radius 1 around (1, 0). A straight chord's two end points would
      // pass this check as well, so the depth test after the loop is what proves that a curve was
      // drawn.
      EXPECT_NEAR(std::hypot(p.x - 1, p.y), 1, 1e-9);
      EXPECT_GE(p.y * side, -1e-9) << bulge;
      deepest = std::max(deepest, p.y * side);
    }
    EXPECT_GT(deepest, 0.9) << bulge;
  }
  // A 20 before the first 10 and a 42 before the first vertex are ignored.
  const ImportResult odd = imported(entities(groups({{0, "LWPOLYLINE"}, {20, "9"}, {42, "1"},
                                                     {10, "0"}, {20, "0"}, {10, "1"}, {20, "0"}})));
  EXPECT_EQ(odd.polylines.at(0).points, (std::vector<Point>{{0, 0}, {1, 0}}));
  // Closed: the closing segment takes the last vertex's bulge, V[0] is not repeated.
  const std::vector<Point> closed =
      dxf::bulged({{0, 0, 0}, {2, 0, 1}}, true, tolerance);
  expect_near(closed.front(), {0, 0});
  EXPECT_GT(closed.size(), 3u);
  EXPECT_NE(closed.back(), closed.front());
  // A bulge on coincident vertices must not fail.
  EXPECT_EQ(dxf::bulged({{1, 1, 1}, {1, 1, 0}}, false, tolerance).size(), 2u);
}

TEST(DxfGeometry, SplineFromKnotsOrFitPoints) {
  const std::string control = groups({{10, "0"}, {20, "0"}, {10, "0"}, {20, "1"}, {10, "1"},
                                      {20, "1"}, {10, "1"}, {20, "0"}});
  const std::string fit = groups({{11, "5"}, {21, "5"}, {11, "6"}, {21, "5"}});
  // Four control points of degree 3 need 4 + 3 + 1 = 8 knots. With exactly that many the control
  // points are used, even though fit points are present as well.
  const std::string knots8 = groups(
      {{40, "0"}, {40, "0"}, {40, "0"}, {40, "0"}, {40, "1"}, {40, "1"}, {40, "1"}, {40, "1"}});
  const ImportResult cubic =
      imported(entities(groups({{0, "SPLINE"}, {71, "3"}}) + knots8 + control + fit));
  const std::vector<Point>& points = cubic.polylines.at(0).points;
  // The single knot span is cut into 16 equal steps of the parameter, which makes 17 points with
  // both ends.
  ASSERT_EQ(points.size(), 17u);
  for (std::size_t k = 0; k <= 16; ++k) {
    const double t = double(k) / 16, u = 1 - t;
    // The Bezier curve of the four control points.
    expect_near(points[k], {3 * u * t * t + t * t * t, 3 * u * u * t + 3 * u * t * t});
  }
  // One knot too few for degree 3, so the curve can't be evaluated and the fit points are joined
  // by straight lines instead.
  const std::string knots7 =
      groups({{40, "0"}, {40, "0"}, {40, "0"}, {40, "1"}, {40, "1"}, {40, "1"}, {40, "1"}});
  const ImportResult fallback =
      imported(entities(groups({{0, "SPLINE"}, {71, "3"}}) + knots7 + control + fit));
  EXPECT_EQ(fallback.polylines.at(0).points, (std::vector<Point>{{5, 5}, {6, 5}}));
  // A huge degree is not evaluated: it falls back to the fit points as well.
  const ImportResult absurd =
      imported(entities(groups({{0, "SPLINE"}, {71, "100000"}}) + control + fit));
  EXPECT_EQ(absurd.polylines.at(0).points, (std::vector<Point>{{5, 5}, {6, 5}}));
  EXPECT_EQ(std::get<ImportError>(read(entities(groups({{0, "SPLINE"}}) + knots7 + control))),
            ImportError::noShapes);
}

TEST(DxfInsert, PlacesScalesAndRotatesBlocks) {
  // With the block's base at (5, 5), its line becomes (0, 0) to (1, 0) before the INSERT acts.
  // Scaling comes before rotation: x scale 2 with 90 degrees gives (2, 0) and then (0, 2), whereas
  // rotating first would give (0, 1).
  const std::string defs = blocks(block("B", line(5, 5, 6, 5), 5, 5));
  const struct {
    std::string insert;
    Point start, end;
  } cases[] = {
      {groups({{0, "INSERT"}, {2, "B"}}), {0, 0}, {1, 0}},
      {groups({{0, "INSERT"}, {2, "B"}, {41, "2"}}), {0, 0}, {2, 0}},
      {groups({{0, "INSERT"}, {2, "B"}, {41, "2"}, {42, "1"}, {50, "90"}}), {0, 0}, {0, 2}},
      {groups({{0, "INSERT"}, {2, "B"}, {10, "3"}, {20, "4"}}), {3, 4}, {4, 4}},
  };
  for (const auto& c : cases) {
    const ImportResult result = imported(entities(c.insert, defs));
    ASSERT_EQ(result.polylines.size(), 1u) << c.insert;
    expect_near(result.polylines[0].points[0], c.start);
    expect_near(result.polylines[0].points[1], c.end);
  }
  EXPECT_EQ(std::get<ImportError>(read(entities(groups({{0, "INSERT"}, {2, "none"}}), defs))),
            ImportError::noShapes);
}

TEST(DxfInsert, ColoursPassThroughBlocks) {
  const std::string layers = layer_table(groups({{0, "LAYER"}, {2, "G"}, {62, "3"}}));
  // Colour 0 takes the INSERT's colour, even on layer G, and at the top falls back to the layer.
  // Colour 256 takes the layer's colour; with no layer named, the line inside a block gets the
  // INSERT's colour, as it does with no colour group at all. Group 420 beats 62 here too: 65280 is
  // 0x00FF00.
  const struct {
    std::string entity_groups;  // colour groups of the line inside the block
    std::string inside, top;    // its colour inside an INSERT of colour 1, and at the top
  } cases[] = {
      {"62\n0\n", "#ff0000", "#000000"},
      {"62\n0\n8\nG\n", "#ff0000", "#00ff00"},
      {"62\n256\n8\nG\n", "#00ff00", "#00ff00"},
      {"62\n256\n", "#ff0000", "#000000"},
      {"", "#ff0000", "#000000"},
      {"62\n5\n420\n65280\n", "#00ff00", "#00ff00"},
      {"62\n4\n", "#00ffff", "#00ffff"},
  };
  for (const auto& c : cases) {
    // The line gives just its end x. The missing coordinates read as 0, so it runs from (0, 0) to
    // (1, 0).
    const std::string entity = "0\nLINE\n" + c.entity_groups + "11\n1\n";
    const ImportResult inside = imported(
        entities(groups({{0, "INSERT"}, {2, "B"}, {62, "1"}}), layers + blocks(block("B", entity))));
    EXPECT_EQ(inside.polylines.at(0).color, c.inside) << c.entity_groups;
    const ImportResult top = imported(entities(entity, layers));
    EXPECT_EQ(top.polylines.at(0).color, c.top) << c.entity_groups;
  }
}

TEST(DxfInsert, NestingStopsAfterEightLevels) {
  // B1 inserts B2 ... B8 inserts B9; each block also draws a line at its level.
  std::string defs;
  // Each level draws a vertical line at its own x. None of them touch, so joining leaves one
  // polyline per level reached, and the count of 8 shows that B9 was not entered.
  for (int level = 1; level <= 9; ++level) {
    defs += block("B" + std::to_string(level),
                  line(level, 0, level, 1) + groups({{0, "INSERT"}, {2, "B" + std::to_string(level + 1)}}));
  }
  const ImportResult result = imported(entities(groups({{0, "INSERT"}, {2, "B1"}}), blocks(defs)));
  std::vector<double> drawn;
  for (const Polyline& p : result.polylines) drawn.push_back(p.points[0].x);
  EXPECT_EQ(drawn.size(), 8u);
  for (double x : drawn) EXPECT_LE(x, 8);
  // A block that inserts itself ends too.
  const ImportResult self = imported(entities(
      groups({{0, "INSERT"}, {2, "S"}}),
      blocks(block("S", line(0, 0, 1, 0) + groups({{0, "INSERT"}, {2, "S"}, {10, "1"}})))));
  // The copies are each shifted by 1 and meet end to end, so they may join into a chain. Their
  // number says nothing about the depth, hence the check for any output at all.
  EXPECT_FALSE(self.polylines.empty());
}

// Ten copies at each of four levels make 10,000 circles of ten points, 100,000 points in total.
// Many coincide, but closed shapes are never merged, so each copy is counted.
TEST(DxfInsert, FanOutUnderThePointBudgetDrawsEveryCopy) {
  std::string defs = block("L0", groups({{0, "CIRCLE"}, {40, "1"}}));
  for (int level = 1; level <= 4; ++level) {
    std::string body;
    for (int copy = 0; copy < 10; ++copy) {
      body += groups({{0, "INSERT"}, {2, "L" + std::to_string(level - 1)}, {10, std::to_string(copy * 3)}});
    }
    defs += block("L" + std::to_string(level), body);
  }
  const ImportResult result = imported(entities(groups({{0, "INSERT"}, {2, "L4"}}), blocks(defs)));
  EXPECT_EQ(result.polylines.size(), 10'000u);
}

// This would be a million circles and 720 million points. The chain from L6 to L0 is seven levels
// deep, under the nesting limit, so the refusal comes from the point budget and not from the
// depth.
TEST(DxfInsert, FanOutPastThePointBudgetIsRefused) {
  // Ten copies at each of six levels of a 720-point circle, far past the budget.
  std::string defs = block("L0", groups({{0, "CIRCLE"}, {40, "10000"}}));
  for (int level = 1; level <= 6; ++level) {
    std::string body;
    for (int copy = 0; copy < 10; ++copy) {
      body += groups({{0, "INSERT"}, {2, "L" + std::to_string(level - 1)}, {10, std::to_string(copy)}});
    }
    defs += block("L" + std::to_string(level), body);
  }
  EXPECT_EQ(std::get<ImportError>(read(entities(groups({{0, "INSERT"}, {2, "L6"}}), blocks(defs)))),
            ImportError::tooManyPoints);
}

TEST(DxfInsert, VisitsPastTheBudgetAreRefused) {
  // A line among 1,000 texts, inserted 1,001 times: few points, a million visits.
  std::string body = groups({{0, "LINE"}, {11, "1"}});
  // TEXT draws nothing but still counts as a visit. Each copy of L0 costs 1,001 visits, so 1,001
  // copies come to 1,002,001.
  for (int text = 0; text < 1'000; ++text) body += groups({{0, "TEXT"}});
  std::string copies;
  for (int copy = 0; copy < 1'001; ++copy) copies += groups({{0, "INSERT"}, {2, "L0"}});
  const std::string defs = block("L0", body) + block("L1", copies);
  EXPECT_EQ(std::get<ImportError>(read(entities(groups({{0, "INSERT"}, {2, "L1"}}), blocks(defs)))),
            ImportError::tooManyEntities);
  // 900 copies are within it.
  copies.resize(copies.size() / 1'001 * 900);
  const std::string fewer = block("L0", body) + block("L1", copies);
  // The 900 lines lie on top of one another and share both ends, so joining turns them into a
  // single polyline.
  EXPECT_EQ(imported(entities(groups({{0, "INSERT"}, {2, "L1"}}), blocks(fewer))).polylines.size(), 1u);
}

TEST(DxfJoin, OpenPiecesOfOneColourBecomeChains) {
  const struct {
    const char* name;
    std::string body;
    // Listed in output order, which is not drawing order: blue precedes the red line drawn before
    // it, and closed pieces precede open ones. A closed chain doesn't repeat its first point.
    std::vector<Polyline> expected;
  } cases[] = {
      {"square in mixed order and direction",
       line(0, 0, 1, 0) + line(1, 1, 0, 1) + line(1, 1, 1, 0) + line(0, 1, 0, 0),
       {{{{0, 0}, {1, 0}, {1, 1}, {0, 1}}, true, "#ff0000"}}},
      {"different colours stay apart", line(0, 0, 1, 0, "1") + line(1, 0, 2, 0, "5"),
       {{{{1, 0}, {2, 0}}, false, "#0000ff"}, {{{0, 0}, {1, 0}}, false, "#ff0000"}}},
      {"same grid cell joins", line(-1, 0, 0.01, 0) + line(0.02, 0, 1, 0),
       {{{{-1, 0}, {0.01, 0}, {1, 0}}, false, "#ff0000"}}},
      {"neighbouring cells stay apart", line(-1, 0, 0.024, 0) + line(0.026, 0, 1, 0),
       {{{{-1, 0}, {0.024, 0}}, false, "#ff0000"}, {{{0.026, 0}, {1, 0}}, false, "#ff0000"}}},
      {"there and back", line(0, 0, 1, 0) + line(1, 0, 0, 0),
       {{{{0, 0}, {1, 0}}, true, "#ff0000"}}},
      {"grows at its end", line(0, 0, 1, 0) + line(2, 0, 3, 0) + line(1, 0, 2, 0),
       {{{{0, 0}, {1, 0}, {2, 0}, {3, 0}}, false, "#ff0000"}}},
      {"grows at its start too", line(1, 0, 2, 0) + line(0, 0, 1, 0),
       {{{{0, 0}, {1, 0}, {2, 0}}, false, "#ff0000"}}},
      {"closed pieces first and never merged",
       line(0, 0, 1, 0) + groups({{0, "LWPOLYLINE"}, {62, "1"}, {70, "1"}, {10, "0"}, {20, "0"},
                                  {10, "1"}, {20, "0"}, {10, "1"}, {20, "1"}}),
       {{{{0, 0}, {1, 0}, {1, 1}}, true, "#ff0000"}, {{{0, 0}, {1, 0}}, false, "#ff0000"}}},
  };
  for (const auto& c : cases) {
    const ImportResult result = imported(entities(c.body));
    ASSERT_EQ(result.polylines.size(), c.expected.size()) << c.name;
    for (std::size_t i = 0; i < c.expected.size(); ++i) {
      EXPECT_EQ(result.polylines[i].closed, c.expected[i].closed) << c.name;
      EXPECT_EQ(result.polylines[i].color, c.expected[i].color) << c.name;
      ASSERT_EQ(result.polylines[i].points.size(), c.expected[i].points.size()) << c.name;
      for (std::size_t k = 0; k < c.expected[i].points.size(); ++k) {
        expect_near(result.polylines[i].points[k], c.expected[i].points[k]);
      }
    }
  }
  // Two squares touching at a corner become one chain.
  const ImportResult touching = imported(entities(
      line(1, 1, 0, 1) + line(0, 1, 0, 0) + line(0, 0, 1, 0) + line(1, 0, 1, 1) +
      line(1, 1, 2, 1) + line(2, 1, 2, 2) + line(2, 2, 1, 2) + line(1, 2, 1, 1)));
  ASSERT_EQ(touching.polylines.size(), 1u);
  EXPECT_TRUE(touching.polylines[0].closed);
  EXPECT_EQ(touching.polylines[0].points.size(), 8u);
  // In inches the grid is the tolerance in inches and the result is in mm.
  const ImportResult inches = imported(entities(line(0, 0, 1, 0) + line(1.0005, 0, 2, 0), header_units("1")));
  ASSERT_EQ(inches.polylines.size(), 1u);
  expect_near(inches.polylines[0].points.back(), {50.8, 0});
}

TEST(DxfBudget, TheFileOwnEntitiesAndCoordinatesCostNothing) {
  // 2,700 copies of a 720-point circle make 1,944,000 points; the 40,000 lines
  // after them give 80,000 coordinates of the file's own, which don't count.
  std::string lines;
  // Each line is 1 long with a gap of 2 to the next, so none join and all 40,000 count separately
  // beside the 2,700 circles.
  for (int i = 0; i < 40'000; ++i) lines += line(i * 3, 0, i * 3 + 1, 0);
  std::string copies;
  for (int copy = 0; copy < 2'700; ++copy) copies += groups({{0, "INSERT"}, {2, "C"}});
  const std::string defs = block("C", groups({{0, "CIRCLE"}, {40, "10000"}})) + block("M", copies);
  EXPECT_EQ(imported(entities(groups({{0, "INSERT"}, {2, "M"}}) + lines, blocks(defs))).polylines.size(),
            42'700u);
  // 901,800 entities visited inside INSERTs, and 200,000 of the file's own.
  std::string body = groups({{0, "LINE"}, {11, "1"}});
  for (int text = 0; text < 1'000; ++text) body += groups({{0, "TEXT"}});
  std::string inserts;
  for (int copy = 0; copy < 900; ++copy) inserts += groups({{0, "INSERT"}, {2, "L0"}});
  std::string texts;
  for (int text = 0; text < 200'000; ++text) texts += groups({{0, "TEXT"}});
  // Counted together these would be 1,101,800 entities, more than the total refused in the visit
  // test above. The import passes because the file's own 200,000 are left out.
  EXPECT_EQ(imported(entities(groups({{0, "INSERT"}, {2, "L1"}}) + texts,
                              blocks(block("L0", body) + block("L1", inserts))))
                .polylines.size(),
            1u);
}

TEST(DxfBudget, CurvesOfTheFileItselfStillCount) {
  // 3,000 circles of radius 5 m: 720 points each, 2,160,000 in all.
  std::string circles;
  // These circles stand directly in ENTITIES, with no INSERT. Points computed for a curve count
  // against the budget there too, unlike coordinates the file spells out.
  for (int i = 0; i < 3'000; ++i) circles += groups({{0, "CIRCLE"}, {10, std::to_string(i)}, {40, "5000"}});
  EXPECT_EQ(std::get<ImportError>(read(entities(circles))), ImportError::tooManyPoints);
  // Half circles of radius 5 m between 6,000 vertices: about 2,100,000 points.
  std::string bulged = groups({{0, "LWPOLYLINE"}});
  // Vertices 10,000 apart with bulge 1 give half circles of radius 5,000. The polyline is open, so
  // 6,000 vertices make 5,999 arcs, and it is the points along them that exceed the budget.
  for (int i = 0; i < 6'000; ++i) bulged += groups({{10, std::to_string(i * 10'000)}, {20, "0"}, {42, "1"}});
  EXPECT_EQ(std::get<ImportError>(read(entities(bulged))), ImportError::tooManyPoints);
}

}  // namespace
