/*
 * Covers the geometry and construction of shapes: mapping local coordinates onto the bed, finding
 * the layers a shape burns on, and building drawings, texts and pictures. Raw polylines are first
 * moved to the origin with their box reported, and that box becomes the local size and placement
 * of the new shape. The transform then carries the local points back to where they were. The last
 * tests deal with the guide lines that texts follow and with the length of a path.
 */
#include "core/design/shapes.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using design::DesignShape;
using design::Point;
using design::Polyline;

// Turned coordinates pass through sine and cosine, so they are compared with a small allowance and
// not exactly.
constexpr double tolerance = 1e-9;

void expect_near(Point actual, Point expected) {
  EXPECT_NEAR(actual.x, expected.x, tolerance);
  EXPECT_NEAR(actual.y, expected.y, tolerance);
}

void expect_near(const geom::Rect& actual, const geom::Rect& expected) {
  EXPECT_NEAR(actual.x, expected.x, tolerance);
  EXPECT_NEAR(actual.y, expected.y, tolerance);
  EXPECT_NEAR(actual.width, expected.width, tolerance);
  EXPECT_NEAR(actual.height, expected.height, tolerance);
}

// Size and placement are given apart, so a test can choose the scale between them. The shape's own
// layer is "A".
DesignShape drawing(std::vector<Polyline> polylines, design::Size size, design::Placement placement) {
  DesignShape shape;
  shape.layer_id = "A";
  shape.content = design::VectorContent{std::move(polylines)};
  shape.local_size = size;
  shape.placement = placement;
  return shape;
}

// Runs from corner to corner of a 10 × 5 box, the local size that most tests pass along with it.
Polyline line(std::optional<std::string> color = std::nullopt) {
  return {{{0, 0}, {10, 5}}, false, std::move(color)};
}

TEST(ShapeTransformTest, CarriesTheLocalBoxOntoThePlacement) {
  DesignShape shape = drawing({}, {10, 5}, {20, 30, 40, 10, 0});
  expect_near(design::transform(shape).apply({0, 0}), {20, 30});
  // The scale is 40 / 10 = 4 across and 10 / 5 = 2 up, so (10, 5) lands at (20 + 40, 30 + 10).
  expect_near(design::transform(shape).apply({10, 5}), {60, 40});
  expect_near(design::bed_bounds(shape), {20, 30, 40, 10});

  // The turn is about the centre of the box, (40, 35). The corner at (-20, -5) from it goes to (5,
  // -20), which is (45, 15) on the bed, and the bounds swap width and height.
  shape.placement.rotation = 90;
  expect_near(design::transform(shape).apply({0, 0}), {45, 15});
  expect_near(design::bed_bounds(shape), {35, 15, 10, 40});
}

TEST(ShapeTransformTest, AxisWithoutLocalSizeKeepsScaleOne) {
  // A straight upright line has no width, and 40 / 0 would give no usable scale. That axis takes
  // 1, while the other is 10 / 5 = 2.
  const DesignShape shape = drawing({}, {0, 5}, {20, 30, 40, 10, 0});
  const geom::Affine map = design::transform(shape);
  EXPECT_DOUBLE_EQ(map.a, 1);
  EXPECT_DOUBLE_EQ(map.d, 2);
  // The box has no width whatever the placement width.
  expect_near(design::bed_bounds(shape), {20, 30, 0, 10});
}

TEST(ShapeTransformTest, BoundsOfNonFiniteCornersAreEmpty) {
  // One coordinate that is not a number must not spread into the bounds; the result is an empty
  // box at the origin.
  const DesignShape shape = drawing({}, {10, 5}, {std::nan(""), 0, 40, 10, 0});
  EXPECT_EQ(design::bed_bounds(shape), (geom::Rect{0, 0, 0, 0}));
}

TEST(LayerMembershipTest, ColourEntriesChooseTheLayer) {
  DesignShape shape = drawing({line("#ff0000")}, {10, 5}, {0, 0, 10, 5, 0});
  shape.color_layers = {{"#ff0000", "B"}};
  EXPECT_EQ(design::layer_ids(shape), (std::set<std::string>{"B"}));
  EXPECT_EQ(design::bed_polylines_on(shape, "B").size(), 1u);
  // The only line is mapped to "B", so nothing is left on the shape's own layer.
  EXPECT_TRUE(design::bed_polylines_on(shape, "A").empty());

  // A line without a colour falls back to the shape's own layer, so both layers now count.
  std::get<design::VectorContent>(shape.content).polylines.push_back(line());
  EXPECT_EQ(design::layer_ids(shape), (std::set<std::string>{"A", "B"}));

  // Colours match byte for byte only.
  shape.color_layers = {{"#FF0000", "B"}};
  EXPECT_EQ(design::layer_ids(shape), (std::set<std::string>{"A"}));
}

TEST(LayerMembershipTest, TextsBurnWholeOnTheirLayerAndPicturesNowhere) {
  DesignShape text;
  text.layer_id = "T";
  text.content = design::TextContent{{}, {line("#ff0000")}};
  text.local_size = {10, 5};
  text.placement = {1, 2, 10, 5, 0};
  // The same colour entry that moves a drawing's lines has no effect on a text.
  text.color_layers = {{"#ff0000", "B"}};
  ASSERT_EQ(design::bed_polylines_on(text, "T").size(), 1u);
  // The line's end (10, 5) is shifted by the placement's (1, 2), at scale 1.
  expect_near(design::bed_polylines_on(text, "T")[0].points[1], {11, 7});
  EXPECT_TRUE(design::bed_polylines_on(text, "B").empty());
  EXPECT_EQ(design::layer_ids(text), (std::set<std::string>{"T"}));
  EXPECT_TRUE(design::colors(text).empty());

  // A picture has no lines to follow, yet it still reports its layer, so asking for layers and
  // asking for polylines give different answers.
  const DesignShape picture = design::image_shape("P", "I", {}, 10, 0, 0);
  EXPECT_TRUE(design::bed_polylines(picture).empty());
  EXPECT_TRUE(design::bed_polylines_on(picture, "I").empty());
  EXPECT_EQ(design::layer_ids(picture), (std::set<std::string>{"I"}));

  // A drawing without polylines still sits on its own layer.
  EXPECT_EQ(design::layer_ids(drawing({}, {}, {})), (std::set<std::string>{"A"}));
}

TEST(LayerMembershipTest, ColoursInOrderOfFirstAppearance) {
  const DesignShape shape =
      drawing({line("#ff0000"), line(), line("#00ff00"), line("#ff0000")}, {10, 5}, {});
  EXPECT_EQ(design::colors(shape), (std::vector<std::string>{"#ff0000", "#00ff00"}));

  // Runs of one colour, broken by uncoloured lines and a colour met before.
  DesignShape runs = drawing({line("#ff0000"), line("#ff0000"), line(), line("#ff0000"), line("#00ff00"),
                              line("#00ff00"), line("#ff0000"), line("#0000ff"), line("#0000ff")},
                             {10, 5}, {});
  // Red has no entry, so it burns on "A" together with the uncoloured lines.
  runs.color_layers = {{"#00ff00", "G"}, {"#0000ff", "U"}};
  EXPECT_EQ(design::colors(runs), (std::vector<std::string>{"#ff0000", "#00ff00", "#0000ff"}));
  EXPECT_EQ(design::layer_ids(runs), (std::set<std::string>{"A", "G", "U"}));
}

TEST(NormaliseTest, MovesPolylinesToTheOriginAndReportsTheirBox) {
  // A polyline needs two points to count. Being closed does not help a single one, and when
  // nothing is left there is no result.
  EXPECT_EQ(design::normalise({{{{1, 1}}, false, {}}, {{{2, 2}}, true, {}}}), std::nullopt);
  EXPECT_EQ(design::normalise({}), std::nullopt);

  const auto result = design::normalise({{{{5, 5}, {7, 9}}, true, "#123456"}, {{{6, 6}}, false, {}}});
  ASSERT_TRUE(result);
  // The box starts at (5, 5), which is taken off each point, so (7, 9) becomes (2, 4). The single
  // point is dropped.
  EXPECT_EQ(result->polylines, (std::vector<Polyline>{{{{0, 0}, {2, 4}}, true, "#123456"}}));
  EXPECT_EQ(result->box, (geom::Rect{5, 5, 2, 4}));

  // Coordinates that are not numbers are passed over; none finite means nothing.
  const double nan = std::nan("");
  EXPECT_EQ(design::normalise({{{{nan, 1}, {nan, 2}}, false, {}}}), std::nullopt);
  const auto partly = design::normalise({{{{nan, 1}, {3, 2}}, false, {}}});
  ASSERT_TRUE(partly);
  // Coordinates are judged one by one: the first point has no usable x, but its y of 1 still
  // counts. The box runs from y 1 to 2 at x 3 and has no width.
  EXPECT_EQ(partly->box, (geom::Rect{3, 1, 0, 1}));
}

TEST(ShapeConstructorTest, DrawingStaysWhereItsPointsWere) {
  EXPECT_EQ(design::vector_shape("D", "L", {{{{1, 1}}, false, {}}}), std::nullopt);
  const auto shape = design::vector_shape("D", "L", {{{{5, 5}, {7, 9}}, false, {}}});
  ASSERT_TRUE(shape);
  // 36 characters is the length of a UUID written with hyphens.
  EXPECT_EQ(shape->id.size(), 36u);
  EXPECT_EQ(shape->name, "D");
  EXPECT_EQ(shape->layer_id, "L");
  EXPECT_EQ(shape->local_size, (design::Size{2, 4}));
  EXPECT_EQ(shape->placement, (design::Placement{5, 5, 2, 4, 0}));
  EXPECT_FALSE(shape->group_id);
  // Stored as (2, 4) from the corner, the point returns to (7, 9) through the placement.
  expect_near(design::bed_polylines(*shape)[0].points[1], {7, 9});
}

TEST(ShapeConstructorTest, TextIsOutlinedByTheGivenOutliner) {
  design::TextSettings text_spec{"\r\nHello {serial}\nworld", "Font", 5, {}};
  std::optional<std::string> outlined;
  const text::Outliner outliner = [&](const design::TextSettings& s, std::optional<std::string_view> shown) {
    // Records what would be drawn; without a filled-in text the stored one is used.
    outlined = shown ? std::string(*shown) : s.string;
    return std::vector<Polyline>{{{{3, 4}, {13, 9}}, true, {}}};
  };
  const auto shape = design::text_shape(text_spec, "L", "Hello 001", 50, 60, outliner);
  ASSERT_TRUE(shape);
  EXPECT_EQ(outlined, "Hello 001");
  // The drawn text has the serial filled in, but the name is taken from the stored text, so it
  // keeps the field and does not change with each serial.
  EXPECT_EQ(shape->name, "Hello {serial}");
  EXPECT_EQ(shape->local_size, (design::Size{10, 5}));
  // The outline's own offset is not kept.
  EXPECT_EQ(shape->placement, (design::Placement{50, 60, 10, 5, 0}));
  const auto& content = std::get<design::TextContent>(shape->content);
  EXPECT_EQ(content.text, text_spec);
  EXPECT_EQ(content.outline[0].points[0], (Point{0, 0}));

  // The built-in outliner draws in the installed faces ("Font" is none of
  // them, so a default family); a text it cannot draw makes no shape.
  const auto drawn = design::text_shape(text_spec, "L", std::nullopt, 0, 0);
  ASSERT_TRUE(drawn);
  EXPECT_FALSE(std::get<design::TextContent>(drawn->content).outline.empty());
  // A size of zero leaves nothing to draw, so no shape is returned.
  text_spec.size = 0;
  EXPECT_EQ(design::text_shape(text_spec, "L", std::nullopt, 0, 0), std::nullopt);
}

TEST(ShapeConstructorTest, PictureHeightFollowsItsPixels) {
  design::ImageSpec picture;
  picture.pixel_width = 200;
  picture.pixel_height = 100;
  const DesignShape shape = design::image_shape("P", "I", picture, 50, 1, 2);
  // The height keeps the pixels' proportions: 50 × 100 / 200 = 25.
  EXPECT_EQ(shape.local_size, (design::Size{50, 25}));
  EXPECT_EQ(shape.placement, (design::Placement{1, 2, 50, 25, 0}));

  // A width of zero pixels counts as one, which avoids a division by zero: 100 × 50 / 1 = 5000.
  picture.pixel_width = 0;
  picture.pixel_height = 50;
  EXPECT_EQ(design::image_shape("P", "I", picture, 100, 0, 0).local_size.height, 5000);
}

TEST(FirstLineTest, TakesTheFirstNonEmptyLine) {
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  };
  // When no line has any text the result is "Text". In the row with the Unicode separators the
  // literal is split before "Caf", because C, a and f are hex digits and would be read as part of
  // the escape before them.
  const Case cases[] = {
      {"crlf before", "\r\nHello", "Hello"},
      {"only line feeds", "\n\n\n", "Text"},
      {"empty", "", "Text"},
      {"spaces kept", " \tA b\nc", " \tA b"},
      {"unicode separators", "\xE2\x80\xA8\xC2\x85" "Caf\xC3\xA9\xE2\x80\xA9x", "Caf\xC3\xA9"},
      {"vertical tab and form feed", "\v\fx\fy", "x"},
  };
  for (const Case& c : cases) EXPECT_EQ(design::first_line(c.text), c.expected) << c.name;
}

TEST(GuideLineTest, ArcRunsThroughTheOrigin) {
  design::TextPath arc;
  arc.radius = 10;
  design::GuideLine top = design::guide_line(arc);
  // 73 points are 72 steps around the circle with the start repeated at the end, so point 36 lies
  // exactly half way, at the origin.
  ASSERT_EQ(top.points.size(), 73u);
  EXPECT_FALSE(top.closed);
  expect_near(top.points.front(), {0, -20});
  expect_near(top.points.back(), {0, -20});
  expect_near(top.points[36], {0, 0});
  // Along the top the line runs clockwise: right of the origin before it.
  EXPECT_LT(top.points[35].x, 0);

  // The circle now lies on the other side of the origin, so it starts at (0, 20). The line still
  // comes to the origin from negative x.
  arc.bottom = true;
  const design::GuideLine bottom = design::guide_line(arc);
  expect_near(bottom.points.front(), {0, 20});
  expect_near(bottom.points[36], {0, 0});
  EXPECT_LT(bottom.points[35].x, 0);

  arc.radius = 40;
  // A larger circle gets more steps, 80 here, where a radius of 10 gets 72.
  EXPECT_EQ(design::guide_line(arc).points.size(), 81u);
  // Radii that make no circle are replaced by 0.5, which puts the start at (0, -1), twice the
  // radius from the origin.
  for (double radius : {0.0, -3.0, std::nan("")}) {
    arc.radius = radius;
    arc.bottom = false;
    const auto small = design::guide_line(arc);
    ASSERT_EQ(small.points.size(), 73u);
    expect_near(small.points.front(), {0, -1});
  }
  // The number of points grows with the radius, so a huge one has to stop at the fixed maximum.
  arc.radius = 1e300;
  EXPECT_EQ(design::guide_line(arc).points.size(), design::max_arc_points);
}

TEST(GuideLineTest, OutlineGuideKeepsOrReversesItsPoints) {
  design::TextPath guide;
  guide.kind = design::TextPathKind::outline;
  guide.points = {{0, 0}, {1, 0}, {1, 1}};
  guide.closed = true;
  // Set to show that an outline guide ignores the radius and uses its own points.
  guide.radius = 99;
  EXPECT_EQ(design::guide_line(guide).points, guide.points);
  EXPECT_TRUE(design::guide_line(guide).closed);
  guide.reversed = true;
  // Reversing turns the order of the points around and leaves their positions alone.
  EXPECT_EQ(design::guide_line(guide).points, (std::vector<Point>{{1, 1}, {1, 0}, {0, 0}}));
}

TEST(PathWalkerTest, TotalLengthIncludesTheClosingSegment) {
  // The points form a triangle with sides 3, 4 and 5. Open, the path is 3 + 4 = 7 long; closing it
  // adds the 5.
  const std::vector<Point> square{{0, 0}, {3, 0}, {3, 4}};
  EXPECT_DOUBLE_EQ(text::PathWalker(square, false).total_length(), 7);
  EXPECT_DOUBLE_EQ(text::PathWalker(square, true).total_length(), 12);
  // A single point closes onto itself, so its length is zero, as it is for a path without points.
  EXPECT_EQ(text::PathWalker({{5, 5}}, true).total_length(), 0);
  EXPECT_EQ(text::PathWalker({}, false).total_length(), 0);
}

}  // namespace
