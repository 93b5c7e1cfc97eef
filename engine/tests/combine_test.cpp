/*
 * Checks how ids picked by a user become shapes of a design, how groups widen or change such a
 * pick, and how several closed outlines are merged into one shape. Each test builds a small
 * design, takes the ids with ids_of and hands those ids, not indices, to the design functions,
 * because a combine removes its sources and shifts the places of what follows. The tests then read
 * the same design back, since the functions change it in place, and compare places, areas and
 * boxes worked out by hand.
 */
#include "core/design/combine.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "design_testing.hpp"
#include "outline_testing.hpp"

namespace {

using design::CombineOutcome;
using design::Design;
using design_testing::ids_of;
using design::DesignShape;
using design::Polyline;
using offset::Op;
using outline_testing::covered;
using outline_testing::net_area;
using outline_testing::rectangle;
using outline_testing::ring_area;
using outline_testing::square;
using testing::ElementsAre;

// The ring is a 64-gon inscribed in the circle, with the closing point left out because closed is
// true. Its area is a little below that of the true circle: for r = 10 it is about 313.65, not
// 314.16, so expected areas must use ring_area of this ring rather than pi r².
Polyline circle(double cx, double cy, double r) {
  Polyline ring{{}, true, std::nullopt};
  for (int k = 0; k < 64; ++k) {
    const double a = k * 2 * std::numbers::pi / 64;
    ring.points.push_back({cx + r * std::cos(a), cy + r * std::sin(a)});
  }
  return ring;
}

Polyline open_line(double x, double y) { return {{{x, y}, {x + 10, y + 10}}, false, std::nullopt}; }

// Shapes a to g, each a 10 mm square spaced 20 mm apart; c and f share a group.
class GroupTest : public testing::Test {
 protected:
  // After this, id[k] belongs to shapes[k]. Indices 1, 3 and 5 share G1, index 6 is alone in G2,
  // and 0, 2 and 4 have no group; the expected lists below depend on this layout.
  void SetUp() override {
    for (int k = 0; k < 7; ++k) design.shapes.push_back(design_testing::drawing({square(20 * k, 0, 10)}));
    id = ids_of(design);
    for (const int k : {1, 3, 5}) design.shapes.edit(k).group_id = "G1";
    design.shapes.edit(6).group_id = "G2";
  }
  Design design = design_testing::bed_design();
  std::vector<std::string> id;
};

TEST_F(GroupTest, IndicesKeepListOrderAndRepeats) {
  // The result follows the order of the ids passed in, not the design's order; an unknown id is
  // dropped without leaving a gap.
  EXPECT_THAT(design::indices(design, {id[4], "missing", id[0], id[4]}), ElementsAre(4, 0, 4));
  EXPECT_TRUE(design::indices(design, {}).empty());
}

TEST_F(GroupTest, WithGroupsAddsTheOtherMembersInDesignOrder) {
  // The given ids stay first and in their given order, and the members still lacking follow in
  // design order: 3 brings in 1 and then 5. Repeats of ungrouped ids survive, and a group of one,
  // like G2, adds nothing.
  EXPECT_EQ(design::with_groups(design, {id[3]}), (std::vector{id[3], id[1], id[5]}));
  EXPECT_EQ(design::with_groups(design, {id[5], id[1]}), (std::vector{id[5], id[1], id[3]}));
  EXPECT_EQ(design::with_groups(design, {id[2], id[0], id[2]}), (std::vector{id[2], id[0], id[2]}));
  EXPECT_EQ(design::with_groups(design, {id[6], id[0]}), (std::vector{id[6], id[0]}));
}

TEST_F(GroupTest, GroupJoinsShapesOfDifferentGroups) {
  // Grouping moves just the listed shapes: 1 leaves G1 for a fresh group with 6, while 3 and 5
  // stay behind in G1. The unknown id is ignored.
  design::group(design, {id[1], id[6], "missing"});
  const auto& joined = design.shapes[1].group_id;
  ASSERT_TRUE(joined.has_value());
  EXPECT_NE(*joined, "G1");
  EXPECT_EQ(design.shapes[6].group_id, joined);
  EXPECT_EQ(design.shapes[3].group_id, "G1");
  EXPECT_EQ(design.shapes[5].group_id, "G1");

  // A single shape gets a group too, and its id must differ from the one made above, or shape 0
  // would silently join 1 and 6.
  design::group(design, {id[0]});
  EXPECT_TRUE(design.shapes[0].group_id.has_value());
  EXPECT_NE(design.shapes[0].group_id, joined);
}

// The order of the checks shows where a selection breaks two rules at once: the count comes first,
// then photos, then open outlines.
TEST(CombineProblemTest, ChecksInOrder) {
  Design design = design_testing::bed_design();
  design.shapes = {
      design_testing::drawing({square(0, 0, 10)}),
      design_testing::picture({50, 50, 20, 20, 0}, {20, 20}),
      design_testing::drawing({open_line(0, 0)}),
      design_testing::drawing({open_line(30, 0)}),
      design_testing::drawing({open_line(60, 0), square(60, 0, 5)}),
      design_testing::text("A", {square(0, 0, 3)}),
  };
  const std::vector<std::string> id = ids_of(design);
  struct Case {
    const char* name;
    std::vector<std::string> ids;
    std::optional<std::string> problem;
  };
  // Unknown ids don't count, so a picture plus "missing" is one shape and gets the count message.
  // One closed outline is enough for a drawing that also holds an open line, and a shape listed
  // twice counts as two.
  const Case cases[] = {
      {"one shape, even a picture", {id[1], "missing"}, "Select two or more shapes."},
      {"nothing", {}, "Select two or more shapes."},
      {"a picture before open outlines", {id[2], id[1]}, "Photos can't be combined."},
      {"two open lines", {id[2], id[3]}, "Only closed outlines can be combined."},
      {"a drawing with one closed outline and a text", {id[4], id[5]}, std::nullopt},
      {"the same shape twice", {id[0], id[0]}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(design::combine_problem(design, c.ids), c.problem) << c.name;
}

// One row of the area test. The area alone can't tell which part was removed, so holes adds points
// that must lie outside the result.
struct AreaCase {
  const char* name;
  Op op;
  std::vector<Polyline> shapes;  // one closed outline a shape
  double area;
  std::vector<geom::Point> holes;  // points the result must not cover
  std::string shape_name;
};

class CombineAreaTest : public testing::TestWithParam<AreaCase> {};

TEST_P(CombineAreaTest, ResultCoversTheCombinedArea) {
  const AreaCase& c = GetParam();
  Design design = design_testing::bed_design();
  // Each outline becomes a shape of its own, so the row's order is also the design's order;
  // subtract depends on it, as the first one is cut by the others.
  for (const Polyline& outline : c.shapes) design.shapes.push_back(design_testing::drawing({outline}));
  const auto combined = design::combine(design, ids_of(design), c.op);
  ASSERT_EQ(combined.outcome, CombineOutcome::combined);
  ASSERT_EQ(design.shapes.size(), 1u);
  const DesignShape& shape = design.shapes[0];
  EXPECT_EQ(shape.id, combined.id);
  EXPECT_EQ(shape.name, c.shape_name);
  const std::vector<Polyline> outlines = design::bed_polylines(shape);
  EXPECT_NEAR(net_area(outlines), c.area, 1e-4);
  for (const Polyline& outline : outlines) {
    EXPECT_TRUE(outline.closed);
    EXPECT_EQ(outline.color, std::nullopt);
  }
  for (const geom::Point hole : c.holes) EXPECT_FALSE(covered(hole, outlines)) << hole.x << ", " << hole.y;
}

// The areas by hand: the two squares overlap in a 5 × 10 strip, so union gives 200 - 50 = 150 and
// exclude 200 - 2 × 50 = 100. The three squares share x 5 to 10 and y 5 to 10, which is 25; (2, 2)
// lies in the first square alone and (12, 2) in the second alone.
INSTANTIATE_TEST_SUITE_P(
    Operations, CombineAreaTest,
    testing::Values(
        AreaCase{"union", Op::unite, {square(0, 0, 10), square(5, 0, 10)}, 150, {}, "Union of 2"},
        // Both holes are cut at once from the first shape.
        AreaCase{"subtract",
                 Op::subtract,
                 {rectangle(0, 0, 100, 50), circle(25, 25, 10), square(60, 20, 10)},
                 5000 - ring_area(circle(25, 25, 10)) - 100,
                 {{25, 25}, {65, 25}},
                 "Subtract of 3"},
        AreaCase{"intersect of three",
                 Op::intersect,
                 {square(0, 0, 10), square(5, 0, 10), square(0, 5, 10)},
                 25,
                 {{2, 2}, {12, 2}},
                 "Intersect of 3"},
        AreaCase{"exclude", Op::exclude, {square(0, 0, 10), square(5, 0, 10)}, 100, {{7, 5}}, "Exclude of 2"}),
    [](const testing::TestParamInfo<AreaCase>& row) {
      // GoogleTest accepts only letters, digits and underscores in these names, so the spaces must
      // go.
      std::string name = row.param.name;
      std::replace(name.begin(), name.end(), ' ', '_');
      return name;
    });

TEST(CombineTest, NewShapeTakesTheLowestPlaceAndTheFirstListedLayer) {
  Design design = design_testing::bed_design();
  for (int k = 0; k < 7; ++k) {
    design.shapes.push_back(design_testing::drawing({square(20 * k, 0, 10)}, "layer " + std::to_string(k)));
  }
  std::vector<std::string> before = ids_of(design);
  // The ids are listed out of design order on purpose: the place comes from the lowest index, 2,
  // but the layer from the first listed shape, 5. The unknown id is left out of the "2" in the
  // name.
  const auto combined = design::combine(design, {before[5], "missing", before[2]}, Op::unite);
  ASSERT_EQ(combined.outcome, CombineOutcome::combined);
  ASSERT_EQ(design.shapes.size(), 6u);
  EXPECT_EQ(design.shapes[2].id, combined.id);
  EXPECT_EQ(design.shapes[2].name, "Union of 2");
  EXPECT_EQ(design.shapes[2].layer_id, "layer 5");
  EXPECT_EQ(design.shapes[2].group_id, std::nullopt);
  // The squares span x 40 to 50 and 100 to 110, so the box around both starts at 40 and is 70
  // wide.
  EXPECT_EQ(design.shapes[2].placement, (design::Placement{40, 0, 70, 10, 0}));
  EXPECT_EQ(ids_of(design), (std::vector{before[0], before[1], combined.id, before[3], before[4], before[6]}));
}

TEST(CombineTest, TextCombinesThroughItsOutlineAndOpenLinesAreLeftOut) {
  Design design = design_testing::bed_design();
  design.shapes = {
      design_testing::text("T", {square(0, 0, 10)}, 0, 0, "text layer"),
      design_testing::drawing({square(5, 0, 10), open_line(100, 100)}, "drawing layer"),
  };
  const auto combined = design::combine(design, ids_of(design), Op::unite);
  ASSERT_EQ(combined.outcome, CombineOutcome::combined);
  ASSERT_EQ(design.shapes.size(), 1u);
  EXPECT_EQ(design.shapes[0].layer_id, "text layer");
  EXPECT_NEAR(net_area(design::bed_polylines(design.shapes[0])), 150, 1e-4);
  // The box ends at x = 15, where the second square ends; had the open line been kept, it would
  // reach 110.
  EXPECT_EQ(design.shapes[0].placement, (design::Placement{0, 0, 15, 10, 0}));
}

TEST(CombineTest, RefusedOrEmptyResultsLeaveTheDesignAsItWas) {
  Design design = design_testing::bed_design();
  design.shapes = {
      design_testing::drawing({square(0, 0, 10)}),
      design_testing::drawing({square(50, 0, 10)}),
      design_testing::drawing({open_line(0, 0)}),
  };
  const std::vector<std::string> id = ids_of(design);
  // A full copy, so that the comparison at the end covers the whole design after four calls in a
  // row, not just the number of shapes.
  const Design before = design;

  // Squares 40 mm apart share no area, and a shape subtracted from itself leaves none; both pass
  // the checks on the selection and fail only on the empty result.
  EXPECT_EQ(design::combine(design, {id[0], id[1]}, Op::intersect).outcome, CombineOutcome::nothing_left);
  EXPECT_EQ(design::combine(design, {id[0], id[0]}, Op::subtract).outcome, CombineOutcome::nothing_left);
  EXPECT_EQ(design::combine(design, {id[0], id[2]}, Op::unite).outcome, CombineOutcome::not_combinable);
  EXPECT_EQ(design::combine(design, {id[0]}, Op::unite).outcome, CombineOutcome::not_combinable);
  EXPECT_EQ(design, before);
}

}  // namespace
