/*
 * Runs whole SVG documents through svg::read and checks what comes out: polylines in millimetres
 * with y pointing up, their colours, embedded pictures, notes on skipped content, and errors. Most
 * tests wrap a fragment with mm_page, so that one user unit is one millimetre and expected numbers
 * can be worked out by hand. The result is then unpacked by imported or error_of, depending on
 * whether the read should succeed. The root viewport is also tested directly, and large inputs
 * check that time and point counts stay bounded.
 */
#include "core/import/svg.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "core/base/json.hpp"
#include "core/import/svg/walk.hpp"
#include "testsupport/png_fixture.hpp"

namespace {

using design::Polyline;
using geom::Point;
using import::ImportError;
using import::ImportResult;

// Millimetres per CSS pixel, at 96 pixels to the inch: about 0.2646. It applies wherever a
// document has no viewBox.
constexpr double px = 25.4 / 96;
constexpr double tolerance = 0.05;

std::variant<ImportResult, ImportError> read(std::string_view text) {
  // The bytes are viewed in place with an explicit length, so text needs no terminator but has to
  // outlive the call.
  return svg::read({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, tolerance);
}

// A failed read is recorded as a test failure and turned into an empty result, and the calling
// test carries on. A size ASSERT or at() in the caller then keeps it from reading a polyline that
// isn't there.
ImportResult imported(std::string_view text) {
  auto read_back = read(text);
  if (const ImportError* error = std::get_if<ImportError>(&read_back)) {
    ADD_FAILURE() << "import failed with " << int(*error) << ": " << text;
    return {};
  }
  return std::get<ImportResult>(std::move(read_back));
}

// Empty when the import succeeds, so comparing the result with an error also fails for a document
// that was read without trouble.
std::optional<ImportError> error_of(std::string_view text) {
  auto read_back = read(text);
  if (const ImportError* error = std::get_if<ImportError>(&read_back)) return *error;
  return std::nullopt;
}

// A page whose user units are millimetres.
std::string mm_page(std::string_view body, double width = 100, double height = 50) {
  // std::to_string writes six decimals, such as 100.000000. The same text serves as size and
  // viewBox, which makes the scale exactly 1 and leaves only the flip: y becomes height - y.
  const std::string w = std::to_string(width), h = std::to_string(height);
  return "<svg xmlns='http://www.w3.org/2000/svg' width='" + w + "mm' height='" + h +
         "mm' viewBox='0 0 " + w + " " + h + "'>" + std::string(body) + "</svg>";
}

void expect_points(const Polyline& line, const std::vector<Point>& points, const char* name = "") {
  // An ASSERT in a helper leaves only the helper. It stops the loop below from indexing past the
  // shorter list, but the calling test goes on.
  ASSERT_EQ(line.points.size(), points.size()) << name;
  for (std::size_t i = 0; i < points.size(); ++i) {
    EXPECT_NEAR(line.points[i].x, points[i].x, 1e-9) << name << " point " << i;
    EXPECT_NEAR(line.points[i].y, points[i].y, 1e-9) << name << " point " << i;
  }
}

std::vector<std::string> colors(const ImportResult& result) {
  std::vector<std::string> all;
  // Polylines without a colour show up as "none", which keeps the list as long as the polylines
  // and in the same order.
  for (const Polyline& line : result.polylines) all.push_back(line.color.value_or("none"));
  return all;
}

TEST(SvgReadTest, FlipsAboutThePageOrTheLowestPoint) {
  const ImportResult sized = imported(mm_page("<line x1='0' y1='0' x2='10' y2='10'/>"));
  ASSERT_EQ(sized.polylines.size(), 1u);
  // On a page 50 high, y = 0 goes to 50 and y = 10 to 40.
  expect_points(sized.polylines[0], {{0, 50}, {10, 40}});
  EXPECT_FALSE(sized.polylines[0].closed);
  EXPECT_EQ(sized.size, (geom::Size{100, 50}));

  const ImportResult unsized = imported("<svg><line x1='0' y1='10' x2='10' y2='30'/></svg>");
  ASSERT_EQ(unsized.polylines.size(), 1u);
  // With no page size the flip is about the lowest point, y = 30: it lands on 0, and y = 10 lands
  // 20 pixels above it.
  expect_points(unsized.polylines[0], {{0, 20 * px}, {10 * px, 0}});
  EXPECT_FALSE(unsized.size);

  // Wholly above the top edge: flipped about 0, so it lands at positive y.
  const ImportResult above = imported("<svg><line x1='0' y1='-10' x2='0' y2='-30'/></svg>");
  ASSERT_EQ(above.polylines.size(), 1u);
  expect_points(above.polylines[0], {{0, 10 * px}, {0, 30 * px}});
}

TEST(SvgReadTest, GroupsByColourInFirstOrder) {
  const ImportResult result = imported(mm_page(
      "<rect width='1' height='1' fill='red'/><circle r='1' stroke='blue'/>"
      "<rect x='5' width='1' height='1' fill='#f00'/>"));
  // The blue circle is second in the document but comes last here, because all polylines of a
  // colour are gathered where that colour first appeared. The words red and #f00 fall into one
  // group since colours are compared after conversion to six digits.
  EXPECT_EQ(colors(result), (std::vector<std::string>{"#ff0000", "#ff0000", "#0000ff"}));
  EXPECT_TRUE(result.polylines[0].closed);
  EXPECT_NEAR(result.polylines[1].points[0].x, 5, 1e-9);  // the second red one
  EXPECT_EQ(result.colors(), (std::vector<std::string>{"#ff0000", "#0000ff"}));
}

TEST(SvgReadTest, ColourOfEveryDrawnShape) {
  struct Case {
    const char* name;
    const char* body;
    const char* color;
  };
  // A stroke other than none decides the colour, even when inherited or unreadable, and the fill
  // counts only without one. If neither gives a colour the shape is black. For each property,
  // inline style beats class rules, class rules beat element rules whatever their order in the
  // sheet, and any rule beats a presentation attribute. Selectors with a descendant part are
  // ignored, and a sheet affects only the elements after it.
  const std::vector<Case> cases = {
      {"fill when the stroke is none", "<rect width='1' height='1' stroke='none' fill='red'/>", "#ff0000"},
      {"stroke over fill", "<rect width='1' height='1' stroke='blue' fill='red'/>", "#0000ff"},
      {"fill none without stroke", "<rect width='1' height='1' fill='none'/>", "#000000"},
      {"no paint at all", "<rect width='1' height='1'/>", "#000000"},
      {"inherited stroke beats own fill", "<g stroke='red'><rect width='1' height='1' fill='green'/></g>",
       "#ff0000"},
      {"unknown stroke word falls to black", "<rect width='1' height='1' stroke='currentColor' fill='red'/>",
       "#000000"},
      {"inline style beats attribute", "<rect width='1' height='1' fill='red' style='fill: lime'/>",
       "#00ff00"},
      {"class rule after element rule",
       "<style>.a { stroke: blue } rect { stroke: red }</style><rect class='a' width='1' height='1'/>",
       "#0000ff"},
      {"inline style beats class",
       "<style>.a { stroke: blue } rect { stroke: red }</style>"
       "<rect class='a' style='stroke:green' width='1' height='1'/>",
       "#008000"},
      {"later class wins",
       "<style>.b { fill: blue } .a { fill: red }</style><rect class=' b  a ' width='1' height='1'/>",
       "#ff0000"},
      {"rule beats presentation attribute",
       "<style>rect{fill:blue}</style><rect fill='red' width='1' height='1'/>", "#0000ff"},
      {"descendant selector has no effect",
       "<style>g rect { fill: blue }</style><g><rect fill='red' width='1' height='1'/></g>", "#ff0000"},
      {"selector list makes two rules",
       "<style>circle, .x { fill: blue }</style><rect class='x' width='1' height='1'/>", "#0000ff"},
      {"comments in the sheet",
       "<style>/* rect { fill: red } */ rect { fill: /**/blue }</style><rect width='1' height='1'/>",
       "#0000ff"},
      {"CDATA sheet", "<style><![CDATA[ rect { fill: blue } ]]></style><rect width='1' height='1'/>",
       "#0000ff"},
      {"rules apply only after their sheet",
       "<rect width='1' height='1' fill='red'/><style>rect{fill:blue}</style>", "#ff0000"},
      {"prefixed element", "<svg:rect width='1' height='1' fill='red'/>", "#ff0000"},
  };
  for (const Case& c : cases) {
    const ImportResult result = imported(mm_page(c.body));
    ASSERT_FALSE(result.polylines.empty()) << c.name;
    // The comparison is by text, and a polyline with no colour at all fails it.
    EXPECT_EQ(result.polylines[0].color, c.color) << c.name;
  }
}

TEST(SvgReadTest, NeverDrawnAndHidden) {
  struct Case {
    const char* name;
    const char* body;
    std::vector<std::string> skipped;
  };
  // Added after each body so that the import succeeds; a drawing with nothing to draw is an error.
  // Its being the only polyline shows that the body drew nothing, and also that the hidden state
  // ended with its element.
  const char* red = "<rect width='1' height='1' fill='red'/>";
  // Each kind of skipped content gives one note with its count, in a fixed order whatever the
  // document's. A tspan belongs to its text and isn't counted again, and content inside defs or a
  // hidden group isn't counted. An image with no href counts as linked, while data that isn't
  // marked base64 or doesn't decode counts as unreadable.
  const std::vector<Case> cases = {
      {"defs", "<defs><rect width='1' height='1'/><use href='#a'/></defs>", {}},
      {"symbol", "<symbol><rect width='1' height='1'/></symbol>", {}},
      {"clipPath", "<clipPath><rect width='1' height='1'/></clipPath>", {}},
      {"mask", "<mask><rect width='1' height='1'/></mask>", {}},
      {"marker", "<marker><rect width='1' height='1'/></marker>", {}},
      {"pattern", "<pattern><rect width='1' height='1'/></pattern>", {}},
      {"gradient", "<linearGradient><rect width='1' height='1'/></linearGradient>", {}},
      {"display none", "<g display='none'><rect width='1' height='1'/><text>a</text></g>", {}},
      {"display none in style", "<g style='display : none'><rect width='1' height='1'/><use/></g>", {}},
      {"Rect is not rect", "<Rect width='1' height='1'/>", {}},
      {"use counted, not followed", "<rect id='a' width='0' height='1'/><use href='#a'/>",
       {"1 cloned shape (unlink clones in the drawing app)"}},
      {"texts before clones",
       "<use/><text>a</text><text>b</text><text>c<tspan>d</tspan></text>",
       {"3 text elements (convert text to paths in the drawing app)",
        "1 cloned shape (unlink clones in the drawing app)"}},
      {"linked and unreadable pictures",
       "<image href='photo.png'/><image/><image href='data:image/png,abc'/><image href='data:;base64,%%'/>",
       {"2 linked pictures (embed pictures in the file)", "2 pictures (it couldn't be read)"}},
  };
  for (const Case& c : cases) {
    const ImportResult result = imported(mm_page(std::string(c.body) + red));
    EXPECT_EQ(result.polylines.size(), 1u) << c.name;
    EXPECT_EQ(result.skipped, c.skipped) << c.name;
  }
}

TEST(SvgReadTest, ReadFailures) {
  struct Case {
    const char* name;
    std::string text;
    // Empty means the read must give a result, and only then are the two fields below compared.
    std::optional<ImportError> error;
    std::size_t polylines;  // when it imports
    bool cut_short = false;  // what was read came before a break
  };
  const std::string red = "<rect width='1' height='1' fill='red'/>";
  // What matters is whether a shape was read before the break. If so, the shapes so far are kept
  // and cut_short is set; if not, the file is unreadable. A shape after the break is lost, which
  // is why documents with two red squares expect one polyline. Text that holds no markup gives
  // noShapes, not unreadable. Entities declared in the document type are expanded and break
  // nothing.
  const std::vector<Case> cases = {
      {"not XML", "%PDF-1.4 binary", ImportError::noShapes, 0},
      {"empty", "", ImportError::noShapes, 0},
      {"broken before any shape", "<svg><g></svg>", ImportError::unreadable, 0},
      {"only text and clones", mm_page("<text>a</text><use/>"), ImportError::noShapes, 0},
      {"mismatched end tag after a shape", "<svg>" + red + "<g></svg>" + red, std::nullopt, 1, true},
      {"undeclared entity in text", "<svg>" + red + "<title>&nbsp;</title>" + red + "</svg>",
       std::nullopt, 1, true},
      {"undeclared entity before any shape", "<svg><title>&nbsp;</title>" + red + "</svg>",
       ImportError::unreadable, 0},
      {"bad attribute after a shape", "<svg>" + red + "<rect x=1/>" + red + "</svg>", std::nullopt, 1, true},
      {"ampersand without semicolon", "<svg><desc>a & b</desc>" + red + "</svg>", ImportError::unreadable, 0},
      {"truncated after a shape", "<svg>" + red + "<rect width='1'", std::nullopt, 1, true},
      {"cut between elements after a shape", "<svg>" + red, std::nullopt, 1, true},
      {"entity from the document type in a sheet",
       "<!DOCTYPE svg [<!ENTITY paint 'fill: blue'>]><svg><style>rect { &paint; }</style>" + red + "</svg>",
       std::nullopt, 1},
      {"entity in an attribute",
       "<!DOCTYPE svg [<!ENTITY w \"1\">]><svg><rect width='&w;' height='1'/></svg>", std::nullopt, 1},
  };
  for (const Case& c : cases) {
    auto read_back = read(c.text);
    if (c.error) {
      // The kind of result is asserted first, because std::get throws on the wrong alternative and
      // would end the test without naming the case.
      ASSERT_TRUE(std::holds_alternative<ImportError>(read_back)) << c.name;
      EXPECT_EQ(std::get<ImportError>(read_back), *c.error) << c.name;
    } else {
      ASSERT_TRUE(std::holds_alternative<ImportResult>(read_back)) << c.name;
      EXPECT_EQ(std::get<ImportResult>(read_back).polylines.size(), c.polylines) << c.name;
      EXPECT_EQ(std::get<ImportResult>(read_back).cut_short, c.cut_short) << c.name;
    }
  }
  const ImportResult sheet = imported(
      "<!DOCTYPE svg [<!ENTITY paint 'fill: blue'>]><svg><style>rect { &paint; }</style>"
      "<rect width='1' height='1' fill='red'/></svg>");
  // The table above only counts shapes. Blue shows that the entity was expanded inside the sheet,
  // as the rule has to be read to beat the red attribute.
  EXPECT_EQ(sheet.polylines[0].color, "#0000ff");
}

TEST(SvgReadTest, HostileFilesEndInTime) {
  // A million nested groups: a read error, no recursion, no shape.
  std::string deep = "<svg>";
  for (int i = 0; i < 1'000'000; ++i) deep += "<g>";
  EXPECT_EQ(error_of(deep), ImportError::unreadable);
  // The same after a shape keeps the shape.
  deep.insert(5, "<rect width='1' height='1' fill='red'/>");
  // Position 5 is just after the opening svg tag, so the shape is complete before the nesting
  // begins.
  EXPECT_EQ(imported(deep).polylines.size(), 1u);

  // A 1 MB file whose entity would expand to 10 GB.
  std::string bomb = "<!DOCTYPE svg [<!ENTITY e '" + std::string(10'000, 'x') + "'>]><svg><desc>";
  while (bomb.size() < 1'000'000) bomb += "&e;";
  // The rectangle comes after the oversized text, so no shape has been read when expansion is
  // refused and the whole file is unreadable.
  bomb += "</desc><rect width='1' height='1'/></svg>";
  EXPECT_EQ(error_of(bomb), ImportError::unreadable);

  // Inputs that would cost the square of their size if handled naively.
  std::string attributes = "<svg><rect width='1' height='1'";
  // All 200,000 names differ, so comparing each new name with every earlier one would take some 20
  // billion comparisons.
  for (int i = 0; i < 200'000; ++i) {
    attributes += " a";
    attributes += std::to_string(i);
    attributes += "=''";
  }
  attributes += " fill='red' fill='blue'/></svg>";
  // A repeated attribute is accepted and the last value wins, although strict XML forbids it.
  EXPECT_EQ(imported(attributes).polylines.at(0).color, "#0000ff");
  std::string classes = "<svg><style>.a{";
  for (int i = 0; i < 20'000; ++i) {
    classes += 'p';
    classes += std::to_string(i);
    classes += ":1;";
  }
  classes += "fill:red}</style><rect width='1' height='1' class='";
  // The class list names the same class 100,000 times, and its rule holds 20,000 declarations.
  // Merging the rule again for every mention would take two billion steps.
  for (int i = 0; i < 100'000; ++i) classes += "a ";
  classes += "'/></svg>";
  EXPECT_EQ(imported(classes).polylines.at(0).color, "#ff0000");
  std::string important = "<svg><rect width='1' height='1' style='fill:red";
  for (int i = 0; i < 100'000; ++i) important += "!important";
  important += "'/></svg>";
  // However many times !important is repeated, all of it is removed from the value; anything left
  // over would make the colour unreadable and the shape black.
  EXPECT_EQ(imported(important).polylines.at(0).color, "#ff0000");
  std::string comments = "<svg><style>";
  for (int i = 0; i < 100'000; ++i) comments += "/**/";
  comments += "rect{fill:red}</style><rect width='1' height='1'/></svg>";
  // Each comment removed by shifting the rest of the sheet would move the remaining text 100,000
  // times.
  EXPECT_EQ(imported(comments).polylines.at(0).color, "#ff0000");
  std::string ampersands = "<svg><rect width='1' height='1'/><desc>";
  ampersands += std::string(1'000'000, '&');
  // No ampersand has a semicolon, so searching the rest of the text from each one would be
  // quadratic. The shape stands before the bad text and is therefore kept.
  EXPECT_EQ(imported(ampersands + "</desc></svg>").polylines.size(), 1u);

  // Invalid UTF-8 reads as U+FFFD and never fails the import.
  EXPECT_EQ(imported("<svg><desc>\xff\xfe</desc><rect width='1' height='1'/></svg>").polylines.size(), 1u);
  // Numbers past the double range draw nothing rather than infinite points.
  EXPECT_EQ(error_of("<svg><rect width='1e400' height='1'/></svg>"), ImportError::noShapes);
  // Finite points whose flip overflows are left out too, and so is a page size
  // past the double range.
  EXPECT_EQ(error_of("<svg><path transform='scale(4)' d='M 0 1e308 L 0 -1e308'/></svg>"), ImportError::noShapes);
  // The width overflows to infinity, so the document counts as having no size, but its shape is
  // still imported.
  const ImportResult huge_page = imported("<svg width='1e400mm' height='1mm'><rect width='1' height='1'/></svg>");
  EXPECT_FALSE(huge_page.size);
  EXPECT_EQ(huge_page.polylines.size(), 1u);
}

// Curves that would flatten past the point budget come in coarser; a path
// that coarsening can't bring under it is unreadable.
TEST(SvgReadTest, HugeDrawingsStayWithinThePointBudget) {
  const auto points = [](const ImportResult& result) {
    std::size_t count = 0;
    for (const Polyline& line : result.polylines) count += line.points.size();
    return count;
  };
  // Each curve 500 points at the tolerance asked for: 2.5 million in all.
  std::string curves = "<svg><path d='M0 0";
  // Each curve leaves the origin, rises towards y = 1e6 and returns, so its ends coincide and only
  // its bulge calls for points.
  for (int i = 0; i < 5'000; ++i) curves += " C0 1e6 0 1e6 0 0";
  const std::size_t coarse = points(imported(curves + "'/></svg>"));
  // The lower bound shows that the curves were made coarser rather than dropped: it comes to one
  // point for each of the 5,000. The upper bound is the budget.
  EXPECT_GE(coarse, 5'000u);
  EXPECT_LE(coarse, 2'000'000u);

  std::string corners = "<svg><path d='M0 0";
  // Each round adds two line ends to the starting point, 2,000,001 in all and one over the budget.
  // Straight lines have no curve to coarsen, so the import has to fail.
  for (int i = 0; i < 1'000'000; ++i) corners += " 1 1 0 0";
  EXPECT_EQ(error_of(corners + "'/></svg>"), ImportError::unreadable) << "2,000,001 points";
}

TEST(SvgReadTest, RootViewport) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string_view, std::string>> attributes;
    geom::Affine transform;
    std::optional<geom::Size> size;
  };
  // Without a usable viewBox one user unit is a CSS pixel, whatever width and height say; those
  // then set only the page size.
  const geom::Affine css = geom::Affine::scale(px, px);
  // The viewBox is scaled evenly by the smaller ratio and centred. For 200 by 50 units on 100 by
  // 50 mm the ratios are 0.5 and 1, so the drawing is 25 mm high and the spare 25 mm is split into
  // 12.5 above and below. A viewBox alone gives the size in pixels, so 96 is 25.4 mm. One with
  // three numbers or no width is ignored, and a page size needs both width and height.
  const std::vector<Case> cases = {
      {"no attributes", {}, css, std::nullopt},
      {"viewBox centred vertically", {{"width", "100mm"}, {"height", "50mm"}, {"viewBox", "0 0 200 50"}},
       {0.5, 0, 0, 0.5, 0, 12.5}, geom::Size{100, 50}},
      {"viewBox alone", {{"viewBox", "0,0,96,96"}}, {px, 0, 0, px, 0, 0}, geom::Size{25.4, 25.4}},
      {"viewBox offset", {{"width", "10mm"}, {"height", "10mm"}, {"viewBox", "5 5 10 10"}},
       {1, 0, 0, 1, -5, -5}, geom::Size{10, 10}},
      {"width alone", {{"width", "10mm"}}, css, std::nullopt},
      {"width and height", {{"width", "1in"}, {"height", "2in"}}, css, geom::Size{25.4, 50.8}},
      {"three numbers", {{"width", "1in"}, {"height", "1in"}, {"viewBox", "0 0 10"}}, css,
       geom::Size{25.4, 25.4}},
      {"zero width box", {{"viewBox", "0 0 0 10"}}, css, std::nullopt},
      {"aspect ratio ignored on the root",
       {{"width", "100mm"}, {"height", "50mm"}, {"viewBox", "0 0 200 50"}, {"preserveAspectRatio", "none"}},
       {0.5, 0, 0, 0.5, 0, 12.5}, geom::Size{100, 50}},
  };
  for (const Case& c : cases) {
    svg::Attributes attributes;
    for (const auto& [name, value] : c.attributes) attributes.set(name, value);
    const svg::Viewport viewport = svg::root_viewport(attributes);
    EXPECT_EQ(viewport.size, c.size) << c.name;
    // The scale and offset terms are compared within a rounding margin, while the page size above
    // has to match exactly.
    for (const auto& [got, want] : {std::pair{viewport.transform.a, c.transform.a},
                                    {viewport.transform.d, c.transform.d},
                                    {viewport.transform.e, c.transform.e},
                                    {viewport.transform.f, c.transform.f}}) {
      EXPECT_NEAR(got, want, 1e-12) << c.name;
    }
  }
  // Later svg elements are plain groups; transforms compose, own map first.
  const ImportResult nested = imported(mm_page(
      "<svg x='50' width='1' viewBox='0 0 1 1'><g transform='translate(10 0)'>"
      "<line transform='scale(2)' x2='1'/></g></svg>"));
  // The line's end goes from 1 to 2 by its own scale, then to 12 by the group's translation. The
  // inner svg's x and viewBox add nothing.
  expect_points(nested.polylines[0], {{10, 50}, {12, 50}});
}

// Gives an opaque white PNG of the given size as a data URI. The decoder has to skip the blanks
// put into the base64 text, or every test that uses this would count an unreadable picture.
// Widening width to size_t first keeps the byte count from wrapping at 32 bits.
std::string png_data(std::uint32_t width, std::uint32_t height) {
  const std::vector<std::uint8_t> png =
      fixture::png_file(width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4, 255));
  std::string text = json::base64_encode(png);
  // Line breaks and blanks inside the data, as editors wrap it.
  text.insert(8, "\n   ");
  return "data:image/png;base64," + text;
}

TEST(SvgReadTest, EmbeddedPictures) {
  struct Case {
    const char* name;
    std::string body;
    geom::Rect expected;  // mm, y up, on a 100 × 50 page
  };
  const std::string picture = png_data(200, 100);
  // The expected y is the picture's lower edge after the flip. Fitting 200 by 100 into 50 by 50
  // gives 50 by 25 with 12.5 spare above and below, so it spans 22.5 to 47.5 down the page and its
  // lower edge is at 2.5. Rotating by 90 degrees takes (x, y) to (-y, x), so 20 by 10 covers x
  // from -10 to 0 and y from 0 to 20. A width of -20 from x = 10 reaches left to -10.
  const std::vector<Case> cases = {
      {"fitted and centred", "<image x='10' y='10' width='50' height='50' href='" + picture + "'/>",
       {10, 50 - 10 - 12.5 - 25, 50, 25}},
      {"stretched", "<image x='10' y='10' width='50' height='50' preserveAspectRatio=' none ' xlink:href='" +
                        picture + "'/>",
       {10, 50 - 10 - 50, 50, 50}},
      {"pixel size when none given", "<image href='" + picture + "'/>", {0, 50 - 100, 200, 100}},
      {"rotated by 90 degrees", "<image transform='rotate(90)' width='20' height='10' href='" + picture + "'/>",
       {-10, 50 - 20, 10, 20}},
      {"negative width", "<image x='10' width='-20' height='10' preserveAspectRatio='none' href='" +
                             picture + "'/>",
       {-10, 40, 20, 10}},
  };
  for (const Case& c : cases) {
    const ImportResult result = imported(mm_page(c.body));
    // Stops before the reference below is taken if the picture was skipped.
    ASSERT_EQ(result.images.size(), 1u) << c.name;
    const import::EmbeddedImage& image = result.images[0];
    EXPECT_NEAR(image.x, c.expected.x, 1e-9) << c.name;
    EXPECT_NEAR(image.y, c.expected.y, 1e-9) << c.name;
    EXPECT_NEAR(image.width, c.expected.width, 1e-9) << c.name;
    EXPECT_NEAR(image.height, c.expected.height, 1e-9) << c.name;
    // A drawing that holds only a picture still counts as a successful import, with no outline
    // drawn in its place.
    EXPECT_TRUE(result.polylines.empty()) << c.name;
    EXPECT_TRUE(result.skipped.empty()) << c.name;
  }
  // The bytes come through as they were embedded.
  const ImportResult alone = imported(mm_page("<image href='" + png_data(3, 2) + "'/>"));
  EXPECT_EQ(alone.images[0].bytes, fixture::png_file(3, 2, std::vector<std::uint8_t>(24, 255)));
  // Without a page size the flip takes the picture's lower edge.
  const ImportResult unsized = imported("<svg><image width='96' height='48' href='" + picture + "'/></svg>");
  EXPECT_NEAR(unsized.images[0].y, 0, 1e-9);
}

}  // namespace
