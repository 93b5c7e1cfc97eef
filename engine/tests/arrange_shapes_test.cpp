/*
 * Checks how align, distribute, scale_shapes, rotate_shapes and fit change the placements of
 * shapes on a 400 × 300 bed whose y grows upward. Each test builds a design from plain boxes,
 * passes shape ids to one of these functions, which edits the design in place, and reads the
 * placements back. A placement holds the unturned box plus a rotation about that box's centre, so
 * the expected x and y of a turned shape are not the corner of what it covers on the bed. Other
 * cases pin what must leave the design untouched: unknown ids, an empty selection and numbers that
 * are not finite or not positive.
 */
#include "core/design/arrange_shapes.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "core/design/framing.hpp"
#include "design_testing.hpp"
#include "outline_testing.hpp"

namespace {

using design::AlignTo;
using design::Axis;
using design::Design;
using design_testing::ids_of;
using design::DesignShape;
using design::Edge;
using design::Placement;
using design_testing::expect_near;
using finder::DetectedMaterial;
using finder::MaterialShape;
using geom::Point;
using outline_testing::rectangle;

constexpr double tolerance = 1e-9;

// A design of drawings with the given boxes on the 400 × 300 bed.
Design with_boxes(std::initializer_list<geom::Rect> boxes) {
  Design design = design_testing::bed_design();
  for (const geom::Rect& b : boxes) {
    // Shapes are appended in the order of the boxes, so index k in a test's expectations refers to
    // the k-th box given.
    design.shapes.push_back(design_testing::drawing({rectangle(b.x, b.y, b.width, b.height)}));
  }
  return design;
}

// Rotation can be ignored here because a shape turns about its box centre, which therefore stays
// put at any angle.
Point centre_of(const Placement& p) { return {p.x + p.width / 2, p.y + p.height / 2}; }

TEST(AlignTest, OneShapeAlignsToTheBed) {
  Design design = with_boxes({{50, 60, 10, 20}});
  // A selection of one has no other shape to align to, so AlignTo::selection falls back to the
  // bed: left gives x = 0, and top gives y = 300 - 20 = 280.
  design::align(design, ids_of(design), Edge::left, AlignTo::selection);
  EXPECT_EQ(design.shapes[0].placement, (Placement{0, 60, 10, 20, 0}));
  design::align(design, ids_of(design), Edge::top, AlignTo::selection);
  EXPECT_EQ(design.shapes[0].placement, (Placement{0, 280, 10, 20, 0}));
}

TEST(AlignTest, EdgesOfTheSelectionOrTheBed) {
  struct Case {
    const char* name;
    Edge edge;
    AlignTo target;
    double expected[3];  // x or y of each placement after aligning
  };
  // The boxes reach from x 0 to 130 and y 10 to 60. Aligning tops puts each at y = 60 - height, so
  // 40, 50 and 30; centreY uses the middle, 35, less half of each height. Against the bed, centreX
  // gives 200 less half of each width.
  const Case cases[] = {
      {"top to the highest", Edge::top, AlignTo::selection, {40, 50, 30}},
      {"bottom to the lowest", Edge::bottom, AlignTo::selection, {10, 10, 10}},
      {"centreY", Edge::centreY, AlignTo::selection, {25, 30, 20}},
      {"left", Edge::left, AlignTo::selection, {0, 0, 0}},
      {"right", Edge::right, AlignTo::selection, {120, 110, 100}},
      {"centreX to the bed", Edge::centreX, AlignTo::bed, {195, 190, 185}},
      {"top to the bed", Edge::top, AlignTo::bed, {280, 290, 270}},
  };
  for (const Case& c : cases) {
    Design design = with_boxes({{0, 10, 10, 20}, {40, 20, 20, 10}, {100, 30, 30, 30}});
    design::align(design, ids_of(design), c.edge, c.target);
    for (std::size_t k = 0; k < 3; ++k) {
      const Placement& p = design.shapes[k].placement;
      // An edge moves shapes along one axis only, so the three x edges are checked on x and the
      // others on y.
      const bool horizontal = c.edge == Edge::left || c.edge == Edge::centreX || c.edge == Edge::right;
      EXPECT_DOUBLE_EQ(horizontal ? p.x : p.y, c.expected[k]) << c.name << ", shape " << k;
    }
  }
}

TEST(AlignTest, ARotatedShapeAlignsByItsTurnedBounds) {
  Design design = with_boxes({{100, 100, 40, 10}});
  design.shapes.edit(0).placement.rotation = 90;  // its bed box runs from x 115 to 125
  design::align(design, ids_of(design), Edge::left, AlignTo::bed);
  // The box centre is (120, 105), so the turned shape covers x 115 to 125. Moving it by -115
  // brings its visible left side to 0, while the unturned box lands at 100 - 115 = -15.
  EXPECT_NEAR(design.shapes[0].placement.x, -15, tolerance);
  EXPECT_NEAR(design::bed_bounds(design.shapes[0]).x, 0, tolerance);
}

TEST(DistributeTest, EvenGapsBetweenTheOutermostShapes) {
  struct Case {
    const char* name;
    std::vector<geom::Rect> boxes;
    double expected_x[3];
  };
  // The outermost shapes stay and the free space is shared out. In the first case the span is 120
  // and the widths total 40, so each of two gaps is 40 and the middle shape goes to 10 + 40 = 50.
  // Order comes from position, not from the list.
  const Case cases[] = {
      {"gap of 40", {{0, 0, 10, 5}, {10, 50, 10, 5}, {100, 0, 20, 5}}, {0, 50, 100}},
      {"listed out of order", {{100, 0, 20, 5}, {0, 0, 10, 5}, {10, 50, 10, 5}}, {100, 0, 50}},
      // Widths of 60 over a span of 50: each neighbour overlaps by 5.
      {"negative gap", {{0, 0, 20, 5}, {0, 0, 20, 5}, {30, 0, 20, 5}}, {0, 15, 30}},
  };
  for (const Case& c : cases) {
    Design design = design_testing::bed_design();
    for (const geom::Rect& b : c.boxes) {
      design.shapes.push_back(design_testing::drawing({rectangle(b.x, b.y, b.width, b.height)}));
    }
    design::distribute(design, ids_of(design), Axis::horizontal);
    for (std::size_t k = 0; k < 3; ++k) {
      EXPECT_DOUBLE_EQ(design.shapes[k].placement.x, c.expected_x[k]) << c.name << ", shape " << k;
    }
  }
}

TEST(DistributeTest, EqualKeysKeepListOrderAndTwoShapesStay) {
  Design design = with_boxes({{0, 0, 10, 10}, {0, 0, 10, 10}, {0, 0, 10, 10}, {0, 90, 10, 10}});
  const Design two = design;
  std::vector<std::string> id = ids_of(design);
  // With two shapes both are outermost, so there is none between them to move and the design must
  // compare equal to its copy.
  design::distribute(design, {id[0], id[3]}, Axis::vertical);
  EXPECT_EQ(design, two);
  // Sorted by y: 2, 1, 0 (equal, list order), then 3; the gap is (100 - 40) / 3 = 20.
  design::distribute(design, {id[2], id[1], id[0], id[3]}, Axis::vertical);
  EXPECT_DOUBLE_EQ(design.shapes[2].placement.y, 0);
  EXPECT_DOUBLE_EQ(design.shapes[1].placement.y, 30);
  EXPECT_DOUBLE_EQ(design.shapes[0].placement.y, 60);
  EXPECT_DOUBLE_EQ(design.shapes[3].placement.y, 90);
}

TEST(ScaleShapesTest, FactorsThatAreNotPositiveChangeNothing) {
  Design design = with_boxes({{10, 20, 30, 40}});
  const Design before = design;
  // NaN needs its own case because every ordered comparison with it is false, so a check for
  // factor <= 0 alone would let it through. HUGE_VAL stands for infinity.
  for (const double factor : {0.0, -2.0, std::nan(""), HUGE_VAL}) {
    design::scale_shapes(design, ids_of(design), factor, {0, 0});
    EXPECT_EQ(design, before) << factor;
  }
  // Each corner moves away from the fixed point (25, 40): x = 25 + (10 - 25) * 2 = -5 and y = 40 +
  // (20 - 40) * 2 = 0, while the sides double.
  design::scale_shapes(design, ids_of(design), 2, {25, 40});
  EXPECT_EQ(design.shapes[0].placement, (Placement{-5, 0, 60, 80, 0}));
  design::scale_shapes(design, ids_of(design), 0.5, {0, 0});
  EXPECT_EQ(design.shapes[0].placement, (Placement{-2.5, 0, 30, 40, 0}));
}

TEST(RotateShapesTest, TurnsBoxCentresAndRotationsOfWholeGroups) {
  Design design = with_boxes({{0, 0, 20, 10}, {100, 0, 10, 10}, {200, 0, 10, 10}});
  design.shapes.edit(0).group_id = design.shapes.edit(1).group_id = "G";
  design.shapes.edit(1).placement.rotation = 300;
  std::vector<std::string> id = ids_of(design);

  // Only the first shape is named, yet its whole group turns. The point (10, 5) is that shape's
  // own centre, so it turns in place, and the other member's rotation wraps from 300 + 90 to 30.
  design::rotate_shapes(design, {id[0]}, 90, {10, 5});
  expect_near(design.shapes[0].placement, {0, 0, 20, 10, 90});
  // The group's other member turns about the same centre: (105, 5) to (10, 100).
  expect_near(design.shapes[1].placement, {5, 95, 10, 10, 30});
  EXPECT_EQ(design.shapes[2].placement, (Placement{200, 0, 10, 10, 0}));

  // A rotation of -30 is kept as it is, not rewritten as 330; the next turn makes 370, which folds
  // to 10.
  design::rotate_shapes(design, {id[2]}, -30, {205, 5});
  EXPECT_EQ(design.shapes[2].placement.rotation, -30);
  design::rotate_shapes(design, {id[2]}, 400, {205, 5});
  EXPECT_DOUBLE_EQ(design.shapes[2].placement.rotation, 10);

  const Design before = design;
  design::rotate_shapes(design, id, NAN, {0, 0});
  EXPECT_EQ(design, before);
}

// The second member stays empty, as these cases differ only in shape, centre, size and angle.
DetectedMaterial piece(MaterialShape shape, Point center, geom::Size size, double angle) {
  return {shape, {}, center, size, angle};
}

TEST(FitTest, RectanglePieceTurnsScalesAndCentres) {
  struct Case {
    const char* name;
    geom::Rect box;
    double angle;
    Placement expected;
  };
  // The margin of 5 comes off every side of the 100 × 50 piece, leaving 90 × 40 for the selection.
  // The smaller ratio wins so that both sides fit, and the result is centred on (200, 150): x =
  // 200 - 80 / 2 = 160. A rectangle looks the same after a half turn, so 210 acts as 30.
  const Case cases[] = {
      // k = min(90 / 20, 40 / 10) = 4.
      {"level", {0, 0, 20, 10}, 0, {160, 130, 80, 40, 0}},
      {"turned piece", {0, 0, 20, 10}, 30, {160, 130, 80, 40, 30}},
      // Taller than wide: a quarter turn less, so the long side follows the piece.
      {"tall selection", {0, 0, 10, 20}, 0, {180, 110, 40, 80, -90}},
      {"angle past a half turn", {0, 0, 20, 10}, 210, {160, 130, 80, 40, 30}},
  };
  for (const Case& c : cases) {
    Design design = with_boxes({c.box});
    design::fit(design, ids_of(design), piece(MaterialShape::rectangle, {200, 150}, {100, 50}, c.angle),
                {.scale = true, .rotate = true, .margin = 5});
    expect_near(design.shapes[0].placement, c.expected, 1e-6);
  }
}

TEST(FitTest, RoundPieceNeverTurnsAndReachesItsRadiusLessTheMargin) {
  Design design = with_boxes({{0, 0, 10, 10}, {30, 0, 10, 10}});
  design.shapes.edit(0).group_id = design.shapes.edit(1).group_id = "G";
  // Naming one member fits the whole group, whose bounds are 40 × 10. The piece's radius is 25, so
  // with the margin the farthest outline point may lie 20 from the centre; the corners start at
  // hypot(20, 5), about 20.6, and shrink slightly. The piece's angle of 40 must be ignored.
  design::fit(design, {design.shapes[0].id}, piece(MaterialShape::round, {100, 100}, {50, 50}, 40),
              {.scale = true, .rotate = true, .margin = 5});
  double farthest = 0;
  for (const Point p : design::outline_points(design, {design.shapes[0].id, design.shapes[1].id})) {
    farthest = std::max(farthest, std::hypot(p.x - 100, p.y - 100));
  }
  EXPECT_NEAR(farthest, 20, 1e-9);
  EXPECT_EQ(design.shapes[0].placement.rotation, 0);
  const Point left = centre_of(design.shapes[0].placement);
  const Point right = centre_of(design.shapes[1].placement);
  // The group is centred as one, so the midpoint between its members, not either member, lands on
  // the piece's centre.
  EXPECT_NEAR((left.x + right.x) / 2, 100, 1e-9);
  EXPECT_NEAR(left.y, 100, 1e-9);
}

TEST(FitTest, CentreOnlyOrAnOversizedMarginOnlyMoves) {
  const DetectedMaterial tilted = piece(MaterialShape::rectangle, {200, 150}, {100, 50}, 30);
  Design centred = with_boxes({{0, 0, 20, 10}});
  design::fit(centred, ids_of(centred), tilted, {.scale = false, .rotate = false, .margin = 5});
  expect_near(centred.shapes[0].placement, {190, 145, 20, 10, 0});

  // A margin past half the piece gives a factor of 0 or less: turned and centred only.
  Design oversized = with_boxes({{0, 0, 20, 10}});
  // The ratios are (100 - 120) / 20 = -1 and (50 - 120) / 10 = -7. Scaling by these would flip the
  // shape, so its size is kept.
  design::fit(oversized, ids_of(oversized), tilted, {.scale = true, .rotate = true, .margin = 60});
  expect_near(oversized.shapes[0].placement, {190, 145, 20, 10, 30}, 1e-9);
}

TEST(FitTest, NothingToFitOrABadPieceChangesNothing) {
  Design design = with_boxes({{0, 0, 20, 10}});
  const Design before = design;
  const DetectedMaterial rectangle_piece = piece(MaterialShape::rectangle, {200, 150}, {100, 50}, 10);
  design::fit(design, {}, rectangle_piece, {});
  design::fit(design, {"missing"}, rectangle_piece, {});
  design::fit(design, ids_of(design), piece(MaterialShape::other, {NAN, 150}, {100, 50}, 10), {});
  design::fit(design, ids_of(design), piece(MaterialShape::other, {200, 150}, {100, 50}, INFINITY), {});
  EXPECT_EQ(design, before);

  // A huge angle is folded at once, not stepped half a turn at a time.
  design::fit(design, ids_of(design), piece(MaterialShape::other, {200, 150}, {100, 50}, 1e300), {});
  // Only finiteness is checked, since the angle left after folding 1e300 depends on floating-point
  // rounding.
  EXPECT_TRUE(std::isfinite(design.shapes[0].placement.rotation));
  EXPECT_TRUE(std::isfinite(design.shapes[0].placement.x));
}

}  // namespace
