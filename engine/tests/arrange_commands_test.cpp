// The placement and arrangement commands through the built engine library:
// live drags, copies, combining, fitting, and every refusal in reading order.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/design/design_json.hpp"
#include "core/session/store.hpp"
#include "design_testing.hpp"
#include "ffi_library.hpp"
#include "outline_testing.hpp"

namespace {

namespace fs = std::filesystem;
using json::Value;
using outline_testing::square;

// Three 10 mm squares on the Cut layer: A at (0, 0), B at (20, 0) and C at
// (5, 5), which overlaps A only.
design::Design three_squares() {
  design::Design design = design_testing::bed_design();
  const std::string layer = design.layers[0].id;
  const std::vector<std::pair<std::string, design::Point>> corners{{"A", {0, 0}}, {"B", {20, 0}}, {"C", {5, 5}}};
  for (const auto& [id, corner] : corners) {
    // The name matters as well as the id: an offset copy builds its own name from it.
    design::DesignShape shape = design_testing::drawing({square(corner.x, corner.y, 10)}, layer, "Square " + id);
    shape.id = id;
    design.shapes.push_back(std::move(shape));
  }
  return design;
}

// A 100 mm square piece centred on (200, 150) and not turned, so the expected placements follow
// from the centre, the size and the margin alone.
Value material_json() {
  return Value::parse(R"({"shape":"rectangle","outline":[[150,100],[250,100],[250,200],[150,200]],
      "center":[200,150],"size":[100,100],"angle":0})");
}

// Runs each test against a design file of its own, opened in the engine library. Requests name no
// session, so the opened design, its selection and its history carry over from one request to the
// next. ask returns the raw answer for tests that expect an error, while ok unwraps a successful
// one.
class ArrangeCommandsTest : public testing::Test {
 protected:
  void SetUp() override {
    // Without the library no request can be sent, so setup stops here and shows the loader's
    // message.
    ASSERT_NE(ffi_testing::shipped().handle, nullptr) << ::dlerror();
    fs::create_directories(folder_);
    path_ = folder_ / "design.morv";
    // Kept so that a test can prove the file is byte for byte what was written here.
    file_text_ = design::to_json(three_squares());
    // An empty optional means the write succeeded; otherwise it holds a value and setup stops.
    ASSERT_EQ(store::write_atomic(path_, file_text_), std::nullopt);
    ok({{"cmd", "open"}, {"path", path_.string()}});
  }
  void TearDown() override {
    ok({{"cmd", "open"}});  // no later save lands in the folder
    // The overload with an error code does not throw, so a failed clean-up cannot break the
    // teardown.
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  static Value ask(const Value& request) { return Value::parse(ffi_testing::shipped().ask(request.dump())); }

  static Value ok(const Value& request) {
    const Value answer = ask(request);
    // A refusal is recorded as a failure but does not end the test; the caller goes on with a null
    // value. The answer is cut to 400 characters to keep the message readable.
    EXPECT_TRUE(answer.contains("ok")) << request.dump() << " → " << answer.dump().substr(0, 400);
    return answer.contains("ok") ? answer["ok"] : Value();
  }

  static Value select(std::vector<std::string> ids) { return ok({{"cmd", "selectIds"}, {"ids", ids}}); }

  // Looks shapes up by id, because combining and copying shift their positions in the list.
  static Value shape(const Value& view, const std::string& id) {
    for (const Value& entry : view["shapes"]) {
      if (entry["id"] == id) return entry;
    }
    ADD_FAILURE() << "no shape " << id;
    return Value();
  }

  // The process id and the test name keep test processes running at the same time out of one
  // another's folders.
  fs::path folder_ = fs::temp_directory_path() /
                     ("morv-arrange-" + std::to_string(::getpid()) + "-" +
                      testing::UnitTest::GetInstance()->current_test_info()->name());
  fs::path path_;
  std::string file_text_;  // the design file as the test wrote it
};

TEST_F(ArrangeCommandsTest, LiveDragIsOneUndoStepAndSavesOnlyAtItsEnd) {
  select({"A"});
  // Opens the change that endChange closes below; the live requests in between become one undo
  // step.
  ok({{"cmd", "beginChange"}});
  Value view;
  for (int step = 1; step <= 30; ++step) {
    Value placements = Value::object();
    // Positions are absolute, not added to the last ones, so after step 30 the shape stands at
    // (30, 60).
    placements["A"] = {{"x", step}, {"y", 2 * step}, {"width", 10}, {"height", 10}, {"rotation", 0}};
    view = ok({{"cmd", "setPlacements"}, {"placements", placements}, {"live", true}});
  }
  EXPECT_EQ(shape(view, "A")["placement"]["x"], 30.0);
  EXPECT_EQ(shape(view, "A")["placement"]["y"], 60.0);
  // Nothing is written while the drag runs.
  const auto during = store::read_file(path_);
  // The file must exist and be readable before its bytes are compared with the text written in
  // setup.
  ASSERT_TRUE(during.bytes);
  EXPECT_EQ(std::string(during.bytes->begin(), during.bytes->end()), file_text_);

  view = ok({{"cmd", "endChange"}});
  EXPECT_EQ(view["canUndo"], true);
  view = ok({{"cmd", "undo"}});
  // One undo goes back to the start of the drag, not to step 29.
  EXPECT_EQ(shape(view, "A")["placement"]["x"], 0.0);
  EXPECT_EQ(shape(view, "A")["placement"]["y"], 0.0);
  EXPECT_EQ(view["canUndo"], false) << "the whole drag was one step";
  view = ok({{"cmd", "redo"}});
  EXPECT_EQ(shape(view, "A")["placement"]["x"], 30.0);

  // The same with the one selected shape's placement.
  ok({{"cmd", "beginChange"}});
  for (int step = 1; step <= 3; ++step) {
    // The placement has no rotation, which is accepted, and names no id, since it applies to the
    // selected shape.
    ok({{"cmd", "placement"}, {"live", true}, {"placement", {{"x", 100 + step}, {"y", 0}, {"width", 10}, {"height", 10}}}});
  }
  EXPECT_EQ(shape(ok({{"cmd", "endChange"}}), "A")["placement"]["x"], 103.0);
  view = ok({{"cmd", "undo"}});
  // Undo skips 102 and 101 and lands on the 30 that the first drag left.
  EXPECT_EQ(shape(view, "A")["placement"]["x"], 30.0);
  view = ok({{"cmd", "undo"}});  // and the drag before it
  EXPECT_EQ(shape(view, "A")["placement"]["x"], 0.0);
  EXPECT_EQ(view["canUndo"], false);
}

// A move or a live scale changes the design but adds no undo step by itself; a placement sent
// without "live" is a change of its own.
TEST_F(ArrangeCommandsTest, LivePlacementsAndMovesMakeNoUndoStepWhileOthersAreOneChange) {
  select({"A", "B"});
  Value view = ok({{"cmd", "move"}, {"dx", 3}, {"dy", -1.5}});
  EXPECT_EQ(shape(view, "A")["placement"]["x"], 3.0);
  EXPECT_EQ(shape(view, "B")["placement"]["y"], -1.5);
  // C is not selected, so it stays at 5.
  EXPECT_EQ(shape(view, "C")["placement"]["x"], 5.0);
  // Only the first two numbers of the anchor are read; the 99 is ignored. The factor takes A's
  // width from 10 to 20.
  view = ok({{"cmd", "scaleLive"}, {"factor", 2}, {"anchor", {3, -1.5, 99}}});
  EXPECT_EQ(shape(view, "A")["placement"]["width"], 20.0);
  EXPECT_EQ(view["canUndo"], false);

  select({"C"});
  const Value placement = {{"x", 50}, {"y", 60}, {"width", 5}, {"height", 5}};
  view = ok({{"cmd", "placement"}, {"placement", placement}});
  // The missing rotation is filled in as 0, and the whole numbers sent come back as reals.
  EXPECT_EQ(shape(view, "C")["placement"],
            Value::parse(R"({"x":50.0,"y":60.0,"width":5.0,"height":5.0,"rotation":0.0})"));
  EXPECT_EQ(view["canUndo"], true);
  // Empties the undo history again, so that the next check can tell whether the empty request
  // added a step.
  ok({{"cmd", "undo"}});

  // A change that changes nothing leaves no step.
  view = ok({{"cmd", "setPlacements"}, {"placements", Value::object()}});
  EXPECT_EQ(view["canUndo"], false);
  // The unknown id is passed over, and B's placement still goes through as one change.
  view = ok({{"cmd", "setPlacements"}, {"placements", {{"B", placement}, {"nobody", placement}}}});
  EXPECT_EQ(shape(view, "B")["placement"]["x"], 50.0);
  EXPECT_EQ(view["canUndo"], true);
}

TEST_F(ArrangeCommandsTest, CornerScaleAnswersItsValueAndTouchesNothing) {
  // Corner 2 of the box is (10, 10) and its opposite (0, 0) is the anchor. Dragging to (20, 20)
  // doubles the distance from the anchor, so the factor is 2. The answer is compared as raw text
  // to pin the key order and the ".0" of the reals.
  const std::string answer = ffi_testing::shipped().ask(R"({"cmd":"cornerScale","box":[0,0,10,10],"corner":2,"to":[20,20]})");
  EXPECT_EQ(answer, R"({"ok":{"anchor":[0.0,0.0],"factor":2.0}})");
  // A corner that is not a whole number counts as 0, whose opposite is (x + width, y + height).
  const Value real_corner = ok(Value::parse(R"({"cmd":"cornerScale","box":[0,0,10,10],"corner":2.0,"to":[-10,-10]})"));
  EXPECT_EQ(real_corner["anchor"], Value::parse("[10.0,10.0]"));
  // The command only calculates, so no undo step may appear.
  EXPECT_EQ(ok({{"cmd", "view"}})["canUndo"], false);
}

TEST_F(ArrangeCommandsTest, CombineOfDisjointShapesLeavesTheDesignAndItsHistoryAsTheyWere) {
  // A step undone, so that a redo is waiting: a refusal must keep it.
  select({"C"});
  ok({{"cmd", "placement"}, {"placement", {{"x", 5}, {"y", 6}, {"width", 10}, {"height", 10}}}});
  ok({{"cmd", "undo"}});
  // Taken after the undo, so it is the state that the refused combine has to leave behind.
  const Value before = ok({{"cmd", "design"}});
  select({"A", "B"});
  // A ends at x = 10 and B starts at x = 20, so they share no area.
  EXPECT_EQ(ask({{"cmd", "combine"}, {"op", "intersect"}})["error"],
            "Combining those shapes would leave nothing, so they were left as they are.");
  EXPECT_EQ(ok({{"cmd", "design"}}), before);
  const Value view = ok({{"cmd", "view"}});
  EXPECT_EQ(view["canRedo"], true);
  EXPECT_EQ(view["selection"], Value::parse(R"(["A","B"])"));
  // The question carries no operation, so two selected shapes have no problem here even though
  // intersecting them was just refused.
  EXPECT_EQ(ask({{"cmd", "combineProblem"}}), Value::parse(R"({"ok":null})"));
}

TEST_F(ArrangeCommandsTest, CombineReplacesTheSelectionByOneDrawing) {
  select({"A", "C"});
  const Value view = ok({{"cmd", "combine"}, {"op", "union"}});
  ASSERT_EQ(view["shapes"].size(), 2u);
  // The name counts the shapes that went in. The new drawing comes first in the list, and B, which
  // was not selected, follows it.
  EXPECT_EQ(view["shapes"][0]["name"], "Union of 2");
  EXPECT_EQ(view["selection"], Value::array({view["shapes"][0]["id"]}));
  // A covers 0 to 10 and C covers 5 to 15 on both axes, so the union spans 15 by 15 from the
  // origin.
  EXPECT_EQ(view["shapes"][0]["bounds"], Value::parse("[0.0,0.0,15.0,15.0]"));
  EXPECT_EQ(ok({{"cmd", "undo"}})["shapes"].size(), 3u);
}

TEST_F(ArrangeCommandsTest, ArraysSelectTheSourceAndItsCopies) {
  select({"A"});
  // Without "rows" there is one row, so three columns make two copies: three shapes become five.
  Value view = ok({{"cmd", "array"}, {"columns", 3}, {"gapX", 2}, {"gapY", 0}});
  ASSERT_EQ(view["shapes"].size(), 5u);
  EXPECT_EQ(view["selection"].size(), 3u);
  EXPECT_EQ(view["selection"][0], "A");
  // Columns are a width plus a gap apart, 10 + 2 = 12, so the second copy is at 24.
  EXPECT_EQ(shape(view, view["selection"][2])["placement"]["x"], 24.0);
  ok({{"cmd", "undo"}});

  select({"A"});
  // A real is not a whole number: one column, so no copies; none for 0 columns either.
  EXPECT_EQ(ok(Value::parse(R"({"cmd":"array","columns":2.0,"gapX":1,"gapY":1})"))["shapes"].size(), 3u);
  // No columns means no copies, whatever the number of rows.
  EXPECT_EQ(ok({{"cmd", "array"}, {"columns", 0}, {"rows", 4}, {"gapX", 1}, {"gapY", 1}})["shapes"].size(), 3u);

  // Counts at the ends of the integer range make none, and the source stays selected.
  view = ok(Value::parse(R"({"cmd":"circularArray","centre":[0,0],"count":-9223372036854775808})"));
  EXPECT_EQ(view["shapes"].size(), 3u);
  // Multiplying these two counts would overflow a 64-bit integer; the request must still answer
  // normally and make no copies.
  view = ok(Value::parse(R"({"cmd":"array","columns":-9223372036854775808,"rows":9223372036854775807,"gapX":1,"gapY":1})"));
  EXPECT_EQ(view["selection"], Value::parse(R"(["A"])"));

  // Two shapes in all without a count, the copy turned half round the centre.
  view = ok({{"cmd", "circularArray"}, {"centre", {50, 50}}});
  ASSERT_EQ(view["selection"].size(), 2u);
  const Value copy = shape(view, view["selection"][1]);
  // Two shapes share the full turn, so the copy is 360 / 2 = 180 degrees round.
  EXPECT_EQ(copy["placement"]["rotation"], 180.0);
  // The centre of A, (5, 5), goes to (95, 95), so the corner is at 95 - 5 = 90. The tolerance
  // allows for rounding in the rotation.
  EXPECT_NEAR(copy["placement"]["x"].get<double>(), 90.0, 1e-9);
  EXPECT_NEAR(copy["placement"]["y"].get<double>(), 90.0, 1e-9);
  ok({{"cmd", "undo"}});

  select({"B"});
  view = ok({{"cmd", "offsetCopy"}, {"distance", 2}});
  ASSERT_EQ(view["shapes"].size(), 4u);
  // The copy sits directly after its source, at index 2 between B and C, and takes its name from
  // the source and the distance.
  EXPECT_EQ(view["shapes"][2]["name"], "Square B offset 2 mm");
  // Unlike the arrays, an offset copy is selected alone, without its source.
  EXPECT_EQ(view["selection"], Value::array({view["shapes"][2]["id"]}));
  // The outline grows by 2 on every side: 20 - 2 = 18, 0 - 2 = -2 and 10 + 2 * 2 = 14.
  EXPECT_EQ(view["shapes"][2]["bounds"], Value::parse("[18.0,-2.0,14.0,14.0]"));
}

TEST_F(ArrangeCommandsTest, AlignDistributeAndFitMoveTheSelection) {
  select({"A", "B", "C"});
  // Any edge name it does not know aligns bottom edges.
  Value view = ok({{"cmd", "align"}, {"edge", "middle"}});
  // The lowest edge of the three is y = 0, so C comes down from 5.
  EXPECT_EQ(shape(view, "C")["placement"]["y"], 0.0);
  view = ok({{"cmd", "align"}, {"edge", "right"}, {"toBed", true}});
  // The right edge of the bed is at 400, so a shape 10 wide starts at 390.
  EXPECT_EQ(shape(view, "B")["placement"]["x"], 390.0);
  // Takes back only the alignment to the bed; the shapes have their different x positions again,
  // which distributing needs.
  ok({{"cmd", "undo"}});
  view = ok({{"cmd", "distribute"}});  // horizontally: A 0–10, C moves to the middle, B 20–30
  // From 0 to 30 the three widths of 10 leave no room between them, so the equal gaps are 0 and C
  // starts at 10.
  EXPECT_EQ(shape(view, "C")["placement"]["x"], 10.0);

  select({"A"});
  view = ok({{"cmd", "fitToMaterial"}, {"material", material_json()}, {"centreOnly", true}});
  // The piece is centred on x = 200, and half of A's width is 5.
  EXPECT_EQ(shape(view, "A")["placement"]["x"], 195.0);
  EXPECT_EQ(shape(view, "A")["placement"]["width"], 10.0);
  view = ok({{"cmd", "fitToMaterial"}, {"material", material_json()}});  // 3 mm margin
  // The margin comes off both sides, 100 - 2 * 3 = 94, and A grows to fill that.
  EXPECT_NEAR(shape(view, "A")["placement"]["width"].get<double>(), 94.0, 1e-9);
  view = ok({{"cmd", "fitToMaterial"}, {"material", material_json()}, {"margin", 10}});
  // Fitting again gives 100 - 2 * 10 = 80 however large A was before, and its corner is at 200 -
  // 40 = 160.
  EXPECT_NEAR(shape(view, "A")["placement"]["width"].get<double>(), 80.0, 1e-9);
  EXPECT_NEAR(shape(view, "A")["placement"]["x"].get<double>(), 160.0, 1e-9);
}

// Every refusal, in the order the arguments are read; none changes anything.
TEST_F(ArrangeCommandsTest, RefusalsAnswerInReadingOrderAndChangeNothing) {
  // The selection is part of a case because some refusals depend on how many shapes are selected.
  struct Case {
    const char* name;
    std::vector<std::string> selection;
    const char* request;
    const char* error;
  };
  const std::vector<std::string> one{"A"};
  const std::vector<std::string> two{"A", "B"};
  const std::vector<std::string> three{"A", "B", "C"};
  // Where a request has two faults, the answer shows which is checked first. An empty placement
  // with two shapes selected is refused for its type, so it is read before the selection is
  // counted; an array of two shapes without gaps is refused for the selection. Likewise combine
  // with one shape asks for its op first. For the size limit, 200 columns by 200 rows make 40,000
  // places, far above 10,000 copies.
  const Case cases[] = {
      {"move without dx", one, R"({"cmd":"move","dy":1})", "missing dx"},
      {"move with dx as text", one, R"({"cmd":"move","dx":"3","dy":1})", "missing dx"},
      {"move without dy", one, R"({"cmd":"move","dx":1})", "missing dy"},
      {"scaleLive without factor", one, R"({"cmd":"scaleLive","anchor":[1,2]})", "missing factor"},
      {"scaleLive with one number", one, R"({"cmd":"scaleLive","factor":2,"anchor":[1]})", "missing anchor"},
      {"scaleLive with a text number", one, R"({"cmd":"scaleLive","factor":2,"anchor":[1,"2"]})", "missing anchor"},
      {"placement read before the selection", two, R"({"cmd":"placement"})",
       "invalid type: null, expected struct Placement"},
      {"placement without y", one, R"({"cmd":"placement","placement":{"x":1}})", "missing field `y`"},
      {"placement of two shapes", two, R"({"cmd":"placement","live":true,"placement":{"x":1,"y":2,"width":3,"height":4}})",
       "select one shape"},
      {"setPlacements without placements", one, R"({"cmd":"setPlacements","live":true})",
       "invalid type: null, expected a map"},
      {"setPlacements with a bad entry", one, R"({"cmd":"setPlacements","placements":{"A":{"x":1,"y":2}}})",
       "missing field `width`"},
      {"cornerScale without box", one, R"({"cmd":"cornerScale","to":[1,2]})",
       "invalid type: null, expected an array of length 4"},
      {"cornerScale with three numbers", one, R"({"cmd":"cornerScale","box":[0,0,1],"to":[1,2]})",
       "invalid length 3, expected an array of length 4"},
      {"cornerScale without to", one, R"({"cmd":"cornerScale","box":[0,0,1,1]})", "missing to"},
      {"align without edge", three, R"({"cmd":"align","toBed":true})", "missing edge"},
      {"array of two shapes", two, R"({"cmd":"array"})", "select one shape"},
      {"array without gapX", one, R"({"cmd":"array","gapY":1})", "missing gapX"},
      {"array without gapY", one, R"({"cmd":"array","gapX":1})", "missing gapY"},
      {"array too large", one, R"({"cmd":"array","columns":200,"rows":200,"gapX":1,"gapY":1})",
       "An array makes at most 10,000 copies. Use fewer columns or rows."},
      {"array beyond 64 bits", one, R"({"cmd":"array","columns":18446744073709551615,"gapX":1,"gapY":1})",
       "An array makes at most 10,000 copies. Use fewer columns or rows."},
      {"circularArray of two shapes", two, R"({"cmd":"circularArray"})", "select one shape"},
      {"circularArray without centre", one, R"({"cmd":"circularArray","count":4})", "missing centre"},
      {"circularArray too large", one, R"({"cmd":"circularArray","centre":[0,0],"count":1000000})",
       "A circular array makes at most 10,000 copies. Use a smaller count."},
      {"offsetCopy of two shapes", two, R"({"cmd":"offsetCopy"})", "select one shape"},
      {"offsetCopy without distance", one, R"({"cmd":"offsetCopy"})", "missing distance"},
      {"combine without op", one, R"({"cmd":"combine"})", "missing op"},
      {"combine of one shape", one, R"({"cmd":"combine","op":"union"})", "Select two or more shapes."},
      {"fitToMaterial without material", one, R"({"cmd":"fitToMaterial","margin":2})",
       "invalid type: null, expected struct DetectedMaterial"},
      {"fitToMaterial without angle", one,
       R"({"cmd":"fitToMaterial","material":{"shape":"round","outline":[],"center":[1,2],"size":[3,3]}})",
       "missing field `angle`"},
      {"fitToMaterial with an unknown shape", one,
       R"({"cmd":"fitToMaterial","material":{"shape":"oval","outline":[],"center":[1,2],"size":[3,3],"angle":0}})",
       "unknown variant `oval`, expected one of `rectangle`, `round`, `other`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    select(c.selection);
    // Taken after selecting, so the comparison below covers the selection and the undo state as
    // well as the shapes.
    const Value before = ok({{"cmd", "view"}});
    // Compares the whole answer, so a refusal may hold nothing besides its error text.
    EXPECT_EQ(ask(Value::parse(c.request)), Value({{"error", c.error}}));
    EXPECT_EQ(ok({{"cmd", "view"}}), before);
  }
}

}  // namespace
