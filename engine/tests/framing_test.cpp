/*
 * Checks how a design is reduced to the box and the outline that a frame follows. burn_bounds
 * joins the boxes of the shapes that have a layer set to output; frame_rect and frame_outline
 * shift the result to the laser position when the design's origin asks for it, and keep it on the
 * bed. Small designs go in, and the expected outlines start at the lower left and run
 * counter-clockwise.
 */
#include "core/design/framing.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "core/burn/job.hpp"
#include "design_testing.hpp"
#include "outline_testing.hpp"

namespace {

using design::Design;
using design::DesignLayer;
using design::Polyline;
using geom::Point;
using geom::Rect;
using origin::Anchor;
using origin::OriginMode;
using outline_testing::rectangle;
using outline_testing::square;
using testing::ElementsAre;
using testing::UnorderedElementsAre;

// Slack for rounding in the turned corners; the other tests compare exactly.
constexpr double tolerance = 1e-9;

DesignLayer layer(std::string id, bool output, bool visible = true) {
  DesignLayer made;
  made.id = std::move(id);
  made.output = output;
  made.visible = visible;
  return made;
}

// A 400 × 300 mm bed with an output layer "on" (hidden), and a layer "off"
// that does not burn.
Design framing_design() {
  Design design = design_testing::bed_design();
  // The layer that burns is the hidden one, so these tests also show that visibility has no say in
  // what is framed.
  design.layers = {layer("on", true, false), layer("off", false)};
  return design;
}

void expect_near(const std::vector<Point>& actual, const std::vector<Point>& expected) {
  // Leaves the helper on a size mismatch, before the loop could index past the shorter list.
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t k = 0; k < actual.size(); ++k) {
    EXPECT_NEAR(actual[k].x, expected[k].x, tolerance) << k;
    EXPECT_NEAR(actual[k].y, expected[k].y, tolerance) << k;
  }
}

TEST(DesignBurnBoundsTest, OnlyShapesOnOutputLayersCount) {
  Design design = framing_design();
  EXPECT_EQ(design::burn_bounds(design), std::nullopt);
  design.shapes.push_back(design_testing::drawing({square(10, 10, 5)}, "off"));
  EXPECT_EQ(design::burn_bounds(design), std::nullopt);
  EXPECT_EQ(design::frame_rect(design, Point{1, 1}), std::nullopt);
  EXPECT_EQ(design::frame_outline(design, Point{1, 1}), std::nullopt);

  // A layer id that names no layer is passed over; the shape counts through another.
  auto spread = design_testing::drawing({square(100, 100, 10, "#ff0000"), square(150, 100, 10)}, "on");
  spread.color_layers = {{"#ff0000", "gone"}};
  design.shapes.push_back(spread);
  // Both squares count, x 100 to 110 and 150 to 160, although the red one's layer does not exist:
  // the box takes in the whole shape once one of its layers burns.
  EXPECT_EQ(design::burn_bounds(design), (Rect{100, 100, 60, 10}));
  design.layers.clear();
  EXPECT_EQ(design::burn_bounds(design), std::nullopt);
}

TEST(FrameOutlineTest, OnlyBurningPolylinesOfASpreadDrawingShapeTheOutline) {
  Design design = framing_design();
  auto spread = design_testing::drawing({square(10, 10, 10), square(100, 50, 10, "#00ff00")}, "on");
  spread.color_layers = {{"#00ff00", "off"}};
  design.shapes.push_back(spread);
  // The box covers the whole drawing, (10, 10) to (110, 60), while the outline leaves out the
  // green square, whose layer does not burn.
  EXPECT_EQ(design::burn_bounds(design), (Rect{10, 10, 100, 50}));
  EXPECT_EQ(design::frame_rect(design, std::nullopt), (Rect{10, 10, 100, 50}));
  EXPECT_THAT(*design::frame_outline(design, std::nullopt),
              ElementsAre(Point{10, 10}, Point{20, 10}, Point{20, 20}, Point{10, 20}));
}

TEST(FrameOutlineTest, AStraightLineFramesTheBoundsCorners) {
  Design design = framing_design();
  // A single segment encloses no area, so the outline falls back to the four corners of its box.
  design.shapes.push_back(design_testing::drawing({{{{10, 20}, {50, 50}}, false, std::nullopt}}, "on"));
  EXPECT_THAT(*design::frame_outline(design, std::nullopt),
              ElementsAre(Point{10, 20}, Point{50, 20}, Point{50, 50}, Point{10, 50}));
}

TEST(FrameOutlineTest, ARotatedPictureGivesItsTurnedCorners) {
  Design design = framing_design();
  // Turning the 40 × 20 picture by 90° about its centre (120, 110) makes it 20 wide and 40 high: x
  // 110 to 130, y 90 to 130.
  design.shapes.push_back(design_testing::picture({100, 100, 40, 20, 90}, {4, 2}, "on"));
  // A picture on a layer that does not burn adds nothing.
  design.shapes.push_back(design_testing::picture({0, 0, 10, 10, 0}, {10, 10}, "off"));
  expect_near(*design::frame_outline(design, std::nullopt),
              {{110, 90}, {130, 90}, {130, 130}, {110, 130}});
}

struct AnchorCase {
  const char* name;
  Anchor anchor;
  std::optional<Point> laser;
  std::optional<Rect> frame;
};

class FrameRectTest : public testing::TestWithParam<AnchorCase> {};

// Burn bounds (10, 20, 40, 30) with the job started at the laser position.
TEST_P(FrameRectTest, AnchorLandsOnTheLaserPosition) {
  const AnchorCase& c = GetParam();
  Design design = framing_design();
  design.origin = {OriginMode::laserPosition, c.anchor};
  design.shapes.push_back(design_testing::drawing({rectangle(10, 20, 40, 30)}, "on"));
  ASSERT_EQ(design::burn_bounds(design), (Rect{10, 20, 40, 30}));
  // The anchor point of the bounds is moved onto the laser. The centre (30, 35) goes to (100, 50),
  // a shift of (70, 15), so the corner (10, 20) lands at (80, 35). For topLeft the anchor is (10,
  // 50), since y runs up, and the shift is (90, 0).
  EXPECT_EQ(design::frame_rect(design, c.laser), c.frame);

  const auto outline = design::frame_outline(design, c.laser);
  ASSERT_EQ(outline.has_value(), c.frame.has_value());
  // Without a laser position there is no frame, and the lines below would read an empty optional.
  if (!c.frame) return;
  const double dx = c.frame->x - 10;
  const double dy = c.frame->y - 20;
  EXPECT_THAT(*outline, ElementsAre(Point{10 + dx, 20 + dy}, Point{50 + dx, 20 + dy}, Point{50 + dx, 50 + dy},
                                    Point{10 + dx, 50 + dy}));
}

INSTANTIATE_TEST_SUITE_P(
    Anchors, FrameRectTest,
    testing::Values(AnchorCase{"center", Anchor::center, Point{100, 50}, Rect{80, 35, 40, 30}},
                    AnchorCase{"topLeft", Anchor::topLeft, Point{100, 50}, Rect{100, 20, 40, 30}},
                    AnchorCase{"noPosition", Anchor::center, std::nullopt, std::nullopt}),
    [](const testing::TestParamInfo<AnchorCase>& row) { return std::string(row.param.name); });

TEST(FrameClampTest, FrameStaysOnTheBed) {
  Design design = framing_design();
  design.origin = {OriginMode::laserPosition, Anchor::bottomLeft};
  design.shapes.push_back(design_testing::drawing({rectangle(10, 20, 40, 30)}, "on"));
  // Half past the bed's right edge: cut to the bed.
  EXPECT_EQ(design::frame_rect(design, Point{380, 10}), (Rect{380, 10, 20, 30}));
  EXPECT_THAT(*design::frame_outline(design, Point{380, 10}),
              ElementsAre(Point{380, 10}, Point{400, 10}, Point{400, 40}, Point{380, 40}));
  // Wholly below the bed: the frame runs along its edge.
  EXPECT_EQ(design::frame_rect(design, Point{100, -100}), (Rect{100, 0, 40, 0}));
  // Shapes off the bed in bed mode frame only the part on the bed.
  design.origin = {};
  design.shapes.push_back(design_testing::drawing({rectangle(-20, 280, 10, 40)}, "on"));
  // The joined box is x -20 to 50 and y 20 to 320; the 400 × 300 bed cuts it to x 0 to 50 and y 20
  // to 300.
  EXPECT_EQ(design::frame_rect(design, std::nullopt), (Rect{0, 20, 50, 280}));
}

TEST(OutlinePointsTest, EveryPointOfTheNamedShapesWhateverTheirLayers) {
  Design design = framing_design();
  design.shapes.push_back(design_testing::picture({100, 100, 40, 20, 0}, {4, 2}, "off"));
  design.shapes.push_back(design_testing::text("Hi", {square(0, 0, 2), {{{5, 5}, {6, 6}}, false, std::nullopt}},
                                               10, 10, "off"));
  design.shapes.push_back(design_testing::drawing({square(200, 200, 5)}, "on"));
  EXPECT_TRUE(design::outline_points(design, {}).empty());
  EXPECT_TRUE(design::outline_points(design, {"missing"}).empty());
  // A picture gives its corners row by row, not around its edge. Text points are shifted by the
  // text's place, so (5, 5) becomes (15, 15). The third shape is not named and adds nothing.
  EXPECT_THAT(design::outline_points(design, {design.shapes[0].id, design.shapes[1].id}),
              ElementsAre(Point{100, 100}, Point{140, 100}, Point{100, 120}, Point{140, 120},
                          Point{10, 10}, Point{12, 10}, Point{12, 12}, Point{10, 12}, Point{15, 15},
                          Point{16, 16}));
}

TEST(UnitedTest, PassesOverCoordinatesThatAreNotNumbers) {
  EXPECT_EQ(design::united({}), std::nullopt);
  const Rect boxes[] = {{0, NAN, 10, 10}, {5, 5, 10, NAN}, {-1, 2, 1, 1}};
  // Each edge is judged alone, so a box with one bad number still gives its good ones. x runs from
  // -1 to 5 + 10 = 15, a width of 16. For y the usable lower edges are 5 and 2 and the only usable
  // upper edge is 3, a height of 1.
  EXPECT_EQ(design::united(boxes), (Rect{-1, 2, 16, 1}));
}

}  // namespace
