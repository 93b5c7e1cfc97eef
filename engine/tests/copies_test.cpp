/*
 * Checks the three ways of making new shapes from one: a grid, a ring of copies round a centre,
 * and an outline offset by a distance. Most tests start from source_design, where index 0 is a
 * bystander and index 1 the source, so new shapes are expected from index 2 on. The grid and ring
 * functions return the new ids, which appended matches against the design before placements are
 * compared; the offset returns one optional id. Refused calls must return nothing and leave the
 * design equal to a copy taken before.
 */
#include "core/design/copies.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "core/design/combine.hpp"
#include "design_testing.hpp"
#include "outline_testing.hpp"

namespace {

using design::CopyTurn;
using design::Design;
using design::DesignShape;
using design::Placement;
using design_testing::expect_near;
using design::Polyline;
using outline_testing::net_area;
using outline_testing::square;

constexpr double tolerance = 1e-9;

// A grouped 10 × 5 drawing at (20, 30) above one other shape.
Design source_design() {
  // The source's box runs from (20, 30) to (30, 35), with its centre at (25, 32.5); the expected
  // placements below are worked out from these numbers.
  Design design = design_testing::bed_design();
  design.shapes.push_back(design_testing::drawing({square(300, 200, 5)}));
  design.shapes.push_back(design_testing::drawing({outline_testing::rectangle(20, 30, 10, 5)}, "L", "Heart"));
  design.shapes.edit(1).group_id = "G";
  return design;
}

// Index 1 relies on the order in which source_design adds its shapes. The result refers into the
// design and is not a copy.
const std::string& source_id(const Design& design) { return design.shapes[1].id; }

// The copies the result names, checked to be the shapes appended in order.
std::vector<const DesignShape*> appended(const Design& design, const std::vector<std::string>& ids) {
  // These pointers refer to shapes inside the design, so a caller must not add or remove shapes
  // while using them.
  std::vector<const DesignShape*> copies;
  EXPECT_EQ(design.shapes.size(), 2 + ids.size());
  // Bounded by both sizes, because the EXPECT above doesn't stop the test: with too few shapes the
  // loop ends early instead of reading past the list.
  for (std::size_t k = 0; k < ids.size() && 2 + k < design.shapes.size(); ++k) {
    const DesignShape& copy = design.shapes[2 + k];
    EXPECT_EQ(copy.id, ids[k]);
    copies.push_back(&copy);
  }
  return copies;
}

TEST(ArrayTest, GridRunsRightThenUpAndCopiesJoinTheGroup) {
  Design design = source_design();
  const DesignShape source = design.shapes[1];
  // Three columns by two rows make six cells, and the source fills the first, which leaves five
  // copies. A step is the box plus the gap: 10 + 1 = 11 across and 5 + 2 = 7 up.
  const auto ids = design::array(design, source_id(design), 3, 2, 1, 2);
  ASSERT_EQ(ids.size(), 5u);
  const auto copies = appended(design, ids);
  const double expected[5][2] = {{31, 30}, {42, 30}, {20, 37}, {31, 37}, {42, 37}};
  for (std::size_t k = 0; k < copies.size(); ++k) {
    DesignShape like_source = *copies[k];
    EXPECT_EQ(like_source.placement.x, expected[k][0]) << k;
    EXPECT_EQ(like_source.placement.y, expected[k][1]) << k;
    EXPECT_NE(like_source.id, source.id);
    // With id and placement set back to the source's, one comparison covers every other field, so
    // a copy that lost its name, layer or group fails here.
    like_source.id = source.id;
    like_source.placement = source.placement;
    EXPECT_EQ(like_source, source) << k;
  }
  // The source and its five copies share G, so selecting one yields six.
  EXPECT_EQ(design::with_groups(design, {source.id}).size(), 6u);
}

TEST(ArrayTest, TurnedShapesAreSpacedByTheirTurnedBox) {
  Design design = source_design();
  design.shapes.edit(1).placement = {0, 0, 10, 10, 45};
  const auto ids = design::array(design, source_id(design), 2, 1, 0, 0);
  ASSERT_EQ(ids.size(), 1u);
  // A 10 × 10 square turned by 45° has a box 10√2, about 14.14, wide; with no gap, that is the
  // step from x = 0.
  EXPECT_NEAR(design.shapes[2].placement.x, 10 * std::sqrt(2.0), tolerance);
}

TEST(ArrayTest, EmptyOrOversizedGridsAddNothing) {
  constexpr std::int64_t huge = std::numeric_limits<std::int64_t>::max();
  struct Case {
    const char* name;
    std::int64_t columns;
    std::int64_t rows;
  };
  // The source takes one cell, so max_copies + 2 columns ask for one copy too many. In the last
  // row the product doesn't fit 64 bits, so the size has to be bounded without relying on that
  // multiplication.
  const Case cases[] = {
      {"one by one", 1, 1},
      {"no columns", 0, 3},
      {"negative rows", 3, -1},
      {"past the cap", design::max_copies + 2, 1},
      {"product past the cap", 101, 100},
      {"product past the integer range", huge, huge},
  };
  for (const Case& c : cases) {
    Design design = source_design();
    const Design before = design;
    EXPECT_TRUE(design::array(design, source_id(design), c.columns, c.rows, 0, 0).empty()) << c.name;
    EXPECT_EQ(design, before) << c.name;
  }
  Design design = source_design();
  EXPECT_TRUE(design::array(design, "missing", 2, 2, 0, 0).empty());
  // The accepted side of the cap: 100 × 100 cells make 9,999 copies, while 101 × 100 above would
  // make 10,099 and is refused.
  EXPECT_EQ(design::array(design, source_id(design), 100, 100, 0, 0).size(), 9'999u);
}

TEST(CircularArrayTest, CopiesGoRoundTheCentre) {
  Design design = source_design();
  // The source's box centre (25, 32.5) lies 10 mm right of the centre.
  const auto ids = design::circular_array(design, source_id(design), 4, CopyTurn::with_ring, {15, 32.5});
  const auto copies = appended(design, ids);
  ASSERT_EQ(copies.size(), 3u);
  // Four places mean steps of 90° counter-clockwise. The first copy's centre goes to (15, 42.5);
  // the placement holds the corner of the unturned box, so it is (15 - 5, 42.5 - 2.5) = (10, 40),
  // with the turn kept apart as 90.
  expect_near(copies[0]->placement, {10, 40, 10, 5, 90});
  expect_near(copies[1]->placement, {0, 30, 10, 5, 180});
  expect_near(copies[2]->placement, {10, 20, 10, 5, 270});
  for (const DesignShape* copy : copies) EXPECT_EQ(copy->group_id, "G");
}

TEST(CircularArrayTest, KeptTurnAndOwnCentre) {
  Design design = source_design();
  design.shapes.edit(1).placement.rotation = 300;
  // Round its own centre a shape stays where it is, so with the turn kept the copies lie exactly
  // on the source.
  const auto ids = design::circular_array(design, source_id(design), 3, CopyTurn::kept, {25, 32.5});
  for (const DesignShape* copy : appended(design, ids)) expect_near(copy->placement, {20, 30, 10, 5, 300});

  Design turned = source_design();
  turned.shapes.edit(1).placement.rotation = 300;
  const auto turned_ids = design::circular_array(turned, source_id(turned), 3, CopyTurn::with_ring, {25, 32.5});
  const auto copies = appended(turned, turned_ids);
  ASSERT_EQ(copies.size(), 2u);
  // Turns wrap at 360: 300 + 120 = 420 becomes 60, and 300 + 240 = 540 becomes 180.
  EXPECT_NEAR(copies[0]->placement.rotation, 60, tolerance);
  EXPECT_NEAR(copies[1]->placement.rotation, 180, tolerance);
}

TEST(CircularArrayTest, CountsBelowTwoOrPastTheCapAddNothing) {
  // The count includes the source, so 1 asks for no copy, and max_copies + 2 for one more than the
  // cap.
  for (const std::int64_t count : {std::int64_t{1}, std::int64_t{0}, std::int64_t{-5}, design::max_copies + 2,
                                   std::numeric_limits<std::int64_t>::max()}) {
    Design design = source_design();
    const Design before = design;
    EXPECT_TRUE(design::circular_array(design, source_id(design), count, CopyTurn::kept, {0, 0}).empty()) << count;
    EXPECT_EQ(design, before) << count;
  }
}

TEST(OffsetCopyTest, NamedAfterTheSourceAndPlacedAboveIt) {
  struct Case {
    double distance;
    const char* name;
    double area;  // of the 10 × 5 rectangle offset; round corners lose a little
  };
  // Going in by 2 takes 4 off each side, leaving 6 × 1. Going out by 1.25 adds a strip along the
  // perimeter of 30, 37.5, and four quarter circles, about 4.91, to the 50. The name shows the
  // distance without trailing zeros.
  const Case cases[] = {
      {0, "Heart offset 0 mm", 50},
      {-2, "Heart offset -2 mm", 6 * 1},
      {1.25, "Heart offset 1.25 mm", 50 + 2 * 1.25 * 15 + 1.25 * 1.25 * std::numbers::pi},
  };
  for (const Case& c : cases) {
    Design design = source_design();
    const auto id = design::offset_copy(design, source_id(design), c.distance);
    ASSERT_TRUE(id.has_value()) << c.name;
    ASSERT_EQ(design.shapes.size(), 3u);
    const DesignShape& copy = design.shapes[2];
    EXPECT_EQ(copy.id, *id);
    EXPECT_EQ(copy.name, c.name);
    EXPECT_EQ(copy.layer_id, "L");
    // The source is in G, but unlike the grid and ring copies an offset takes over just the layer,
    // not the group.
    EXPECT_EQ(copy.group_id, std::nullopt);
    EXPECT_NEAR(net_area(design::bed_polylines(copy)), c.area, 0.05) << c.name;
  }
}

TEST(OffsetCopyTest, OnlyClosedOutlinesAreOffset) {
  Design design = design_testing::bed_design();
  const Polyline open{{{0, 0}, {50, 50}}, false, std::nullopt};
  design.shapes.push_back(design_testing::drawing({open}, "L", "Stroke"));
  design.shapes.push_back(design_testing::drawing({square(0, 0, 10, "#ff0000"), open}, "L", "Mixed"));
  design.shapes.push_back(design_testing::picture({0, 0, 10, 10, 0}, {10, 10}));
  design.shapes.push_back(design_testing::text("O", {square(0, 0, 4)}, 100, 100));
  EXPECT_EQ(design::offset_copy(design, design.shapes[0].id, 1), std::nullopt);
  EXPECT_EQ(design::offset_copy(design, design.shapes[2].id, 1), std::nullopt);
  // The 10 mm square shrunk by 6 from each side vanishes, so a shape with a closed outline can
  // yield nothing too.
  EXPECT_EQ(design::offset_copy(design, design.shapes[1].id, -6), std::nullopt);
  EXPECT_EQ(design::offset_copy(design, "missing", 1), std::nullopt);
  ASSERT_EQ(design.shapes.size(), 4u);

  ASSERT_TRUE(design::offset_copy(design, design.shapes[1].id, 0).has_value());
  // The copy goes directly above its source at index 1, not to the end of the list, which moves
  // the picture to 3 and the text to 4. A distance of 0 keeps the points but drops the colour and
  // the open line.
  const std::vector<Polyline> reproduced = design::bed_polylines(design.shapes[2]);
  ASSERT_EQ(reproduced.size(), 1u);
  EXPECT_EQ(reproduced[0], square(0, 0, 10));

  ASSERT_TRUE(design::offset_copy(design, design.shapes[4].id, -1).has_value());
  const DesignShape& glyph = design.shapes[5];
  // The text's 4 mm square at (100, 100) loses 1 on each side, giving a 2 mm square at (101, 101).
  EXPECT_EQ(glyph.placement, (Placement{101, 101, 2, 2, 0}));
}

}  // namespace
