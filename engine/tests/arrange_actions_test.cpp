/*
 * Exercises the arrangement actions directly on a session, without the command layer, and then the
 * JSON form of a detected material. The session tests start from the same three squares and check
 * the design together with undo, redo and selection. combine, align and fit_to_material take the
 * session and record an undo step when they succeed, whereas set_placements and move_selected take
 * only the design and so leave history to their caller. The JSON tests write a material, read it
 * back in both accepted forms, and pin the refusal texts.
 */
#include "core/session/arrange_actions.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/picture/finder.hpp"
#include "design_testing.hpp"
#include "outline_testing.hpp"

namespace {

using design::CombineOutcome;
using outline_testing::square;

// A at (0, 0), B at (20, 0), C at (5, 5): 10 mm squares, C overlapping A.
session::Session three_squares() {
  session::Session s = session::open(std::nullopt, nullptr);
  const std::string layer = s.design.layers[0].id;
  const std::vector<std::pair<std::string, design::Point>> corners{{"A", {0, 0}}, {"B", {20, 0}}, {"C", {5, 5}}};
  for (const auto& [id, corner] : corners) {
    design::DesignShape shape = design_testing::drawing({square(corner.x, corner.y, 10)}, layer);
    // Fixed ids let the tests select by name; the order A, B, C also gives the indexes 0, 1, 2
    // used below.
    shape.id = id;
    s.design.shapes.push_back(std::move(shape));
  }
  return s;
}

TEST(ArrangeActionsTest, CombineThatLeavesNothingKeepsDesignHistoryAndSelection) {
  session::Session s = three_squares();
  // Moving C and undoing it leaves one redo entry, which a refused combine must not clear.
  session::change(s, [](design::Design& design) { design.shapes.edit(2).placement.x = 6; });
  session::undo(s);
  const design::Design before = s.design;
  s.selection = {"A", "B"};
  // A covers x from 0 to 10 and B from 20 to 30, so their intersection is empty.
  EXPECT_EQ(actions::combine(s, offset::Op::intersect), CombineOutcome::nothing_left);
  EXPECT_EQ(s.design, before);
  EXPECT_TRUE(s.undo.empty());
  EXPECT_EQ(s.redo.size(), 1u);
  EXPECT_EQ(s.selection, (std::vector<std::string>{"A", "B"}));

  s.selection = {"A"};
  EXPECT_EQ(actions::combine(s, offset::Op::unite), CombineOutcome::not_combinable);
  EXPECT_EQ(s.redo.size(), 1u);
}

TEST(ArrangeActionsTest, CombineIsOneChangeThatSelectsTheNewDrawing) {
  session::Session s = three_squares();
  s.selection = {"C", "A"};
  EXPECT_EQ(actions::combine(s, offset::Op::unite), CombineOutcome::combined);
  // The drawing replaces A and C and stands at index 0, with B after it.
  ASSERT_EQ(s.design.shapes.size(), 2u);
  EXPECT_EQ(s.selection, std::vector<std::string>{s.design.shapes[0].id});
  EXPECT_EQ(s.undo.size(), 1u);
  // The undo entry holds the design from before the change, with its three shapes.
  EXPECT_EQ(s.undo.back().shapes.size(), 3u);
}

TEST(ArrangeActionsTest, PlacementStepsTouchOnlyTheNamedShapes) {
  session::Session s = three_squares();
  const design::Placement placement{1, 2, 3, 4, 5};
  // An id that no shape has is skipped without an error.
  actions::set_placements(s.design, {{"B", placement}, {"gone", placement}});
  EXPECT_EQ(s.design.shapes[1].placement, placement);
  EXPECT_EQ(s.design.shapes[0].placement, (design::Placement{0, 0, 10, 10, 0}));

  actions::move_selected(s.design, {"A", "C", "gone"}, 2, -3);
  EXPECT_EQ(s.design.shapes[0].placement, (design::Placement{2, -3, 10, 10, 0}));
  EXPECT_EQ(s.design.shapes[1].placement, placement);
  // C started at (5, 5): 5 + 2 = 7 and 5 - 3 = 2.
  EXPECT_EQ(s.design.shapes[2].placement, (design::Placement{7, 2, 10, 10, 0}));
  EXPECT_TRUE(s.undo.empty()) << "steps make no undo step of their own";
}

TEST(ArrangeActionsTest, AlignAndFitAreOneChangeEach) {
  session::Session s = three_squares();
  s.selection = {"A", "C", "gone"};
  actions::align(s, design::Edge::top, design::AlignTo::selection);
  // The top edge is the one with the larger y. C reaches 5 + 10 = 15, so A, 10 high, moves up to y
  // = 5. The unknown id also drops out of the selection.
  EXPECT_EQ(s.design.shapes[0].placement.y, 5);
  EXPECT_EQ(s.selection, (std::vector<std::string>{"A", "C"}));
  EXPECT_EQ(s.undo.size(), 1u);

  finder::DetectedMaterial piece{finder::MaterialShape::rectangle, {}, {100, 100}, {40, 20}, 90};
  s.selection = {"B"};
  actions::fit_to_material(s, piece, actions::FitMode::centre_only, 3);
  // B keeps its size and is centred on (100, 100): 100 - 10 / 2 = 95.
  design_testing::expect_near(s.design.shapes[1].placement, {95, 95, 10, 10, 0});
  actions::fit_to_material(s, piece, actions::FitMode::turn_and_scale, 3);
  // The margin of 3 on both sides leaves 34 by 14 of the 40 by 20 piece. The smaller ratio, 14 /
  // 10, scales B to 14 by 14, so its corner is 100 - 7 = 93, and it takes the piece's angle.
  design_testing::expect_near(s.design.shapes[1].placement, {93, 93, 14, 14, 90});
  EXPECT_EQ(s.undo.size(), 3u);
}

TEST(FinderJsonTest, MaterialReadsAsObjectOrArrayAndWritesSorted) {
  const finder::DetectedMaterial piece{finder::MaterialShape::round, {{0, 0}, {2, 0}, {1, 2}}, {1, 1}, {2, 2}, 0};
  const json::Value written = finder::write(piece);
  // Keys come out in alphabetical order, unlike the array form below, which goes by position:
  // shape, outline, center, size, angle.
  EXPECT_EQ(json::to_text(written, json::Form::answer),
            R"({"angle":0.0,"center":[1.0,1.0],"outline":[[0.0,0.0],[2.0,0.0],[1.0,2.0]],"shape":"round","size":[2.0,2.0]})");
  const auto read = json::read_value<finder::DetectedMaterial>(written);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, piece);
  const auto as_array = json::read_value<finder::DetectedMaterial>(
      json::Value::parse(R"(["round",[[0,0],[2,0],[1,2]],[1,1],[2,2],0])"));
  ASSERT_TRUE(as_array) << as_array.error();
  EXPECT_EQ(*as_array, piece);
}

TEST(FinderJsonTest, MaterialRefusalsNameTheFirstFault) {
  // Absent fields are reported in that positional order, not in the order of the text: with only
  // size given, shape is named first although outline, center and angle are absent too.
  const struct {
    const char* name;
    const char* json;
    const char* error;
  } cases[] = {
      {"missing keys in key order", R"({"size":[1,1]})", "missing field `shape`"},
      {"missing outline", R"({"shape":"other","angle":1})", "missing field `outline`"},
      {"a point of three numbers", R"({"shape":"other","outline":[],"center":[1,2,3],"size":[1,1],"angle":0})",
       "invalid length 3, expected fewer elements in array"},
      {"short array form", R"(["round",[],[1,1]])", "invalid length 3, expected struct DetectedMaterial with 5 elements"},
      {"a number", "7", "invalid type: integer `7`, expected struct DetectedMaterial"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto read = json::read_value<finder::DetectedMaterial>(json::Value::parse(c.json));
    // Reading returns the error instead of throwing, so the test must stop here if a value came
    // back, as error() would then have nothing to give.
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), c.error);
  }
}

}  // namespace
