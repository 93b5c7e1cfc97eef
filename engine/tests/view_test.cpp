/*
 * Checks the JSON view of a session that the application draws from: the layers, the shapes with
 * their outlines, the selection, counts and burn bounds. Most tests build a session with one
 * layer, put shapes on it, and read single members of the parsed view; a few compare the raw text,
 * where number format and key order count. The caller can pass the shape revisions it already
 * holds, and the view then leaves out the outlines of unchanged shapes.
 */
#include "interface/view.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "interface/revision.hpp"

namespace {

using design::DesignShape;
using design::Polyline;
using json::Value;

constexpr const char* cut = "L-CUT";

// The design of a newly opened session has layers of its own, which are replaced here. The layer's
// id is overwritten with a fixed text so that expected output can name it, and the current layer
// must follow, or it would still refer to a layer that is gone.
session::Session one_layer_session() {
  session::Session s = session::open(std::nullopt, nullptr);
  s.design.layers = {design::DesignLayer::make("Cut", "#E5383B", design::LayerMode::line, 300, 100)};
  s.design.layers[0].id = cut;
  s.current_layer_id = cut;
  return s;
}

// The placed size equals the local size and there is no rotation, so the transform is a plain
// shift by (20, 30) and the bounds are the placement itself.
DesignShape line_shape() {
  DesignShape shape;
  shape.id = "S1";
  shape.name = "Line";
  shape.layer_id = cut;
  shape.content = design::VectorContent{{Polyline{{{0, 0}, {10, 5}}, false, std::nullopt}}};
  shape.local_size = {10, 5};
  shape.placement = {20, 30, 10, 5, 0};
  return shape;
}

std::string view_text(const session::Session& s, const Value& known = Value()) {
  return morv_ffi::view_text(s, known);
}

// The view as the application reads it.
Value view_of(const session::Session& s, const Value& known = Value()) { return Value::parse(view_text(s, known)); }

TEST(ViewTest, WholeViewByteForByte) {
  session::Session s = one_layer_session();
  s.design.shapes = {line_shape()};
  s.selection = {"S1"};
  // The revision is asked for rather than written out, so this test fixes its place in the text
  // but not its value.
  const std::string rev = morv_ffi::revision_text(s.design.shapes[0]);
  // Comparing text and not parsed JSON also fixes what a parser would hide: the keys are in
  // alphabetical order, whole measurements are written as 400.0 while counts are written as 1, and
  // a merge name that isn't set is left out.
  const std::string expected =
      std::string(R"({"bed":{"height":400.0,"maxPower":1000.0,"width":400.0},"burnBounds":[20.0,30.0,10.0,5.0],)") +
      R"("canRedo":false,"canUndo":false,"currentLayer":"L-CUT","hasVariableText":false,)"
      R"("layers":[{"airAssist":false,"bidirectional":true,"colorHex":"#E5383B","crossHatch":false,)"
      R"("dither":"jarvis","hatchAngle":0.0,"id":"L-CUT","interval":0.1,"invert":false,"minPower":0.0,)"
      R"("mode":"line","morvOffset":0.0,"name":"Cut","output":true,"overscan":2.5,"passes":1,"power":100.0,)"
      R"("speed":300.0,"tabCount":0,"tabWidth":1.0,"visible":true,"zStep":0.0}],)"
      R"("origin":{"anchor":"bottomLeft","mode":"bed"},"saveProblem":null,"saving":false,"selectMany":false,"selection":["S1"],)"
      R"("selectionIsOneGroup":false,"shapeCounts":{"L-CUT":1},)"
      R"("shapes":[{"bounds":[20.0,30.0,10.0,5.0],"group":null,"id":"S1","kind":"vector","layer":"L-CUT",)"
      R"("layers":["L-CUT"],"lines":[{"closed":false,"layer":"L-CUT","points":[0.0,0.0,10.0,5.0]}],)"
      R"("localSize":[10.0,5.0],"name":"Line","placement":{"height":5.0,"rotation":0.0,"width":10.0,"x":20.0,"y":30.0},)"
      R"("rev":")" + rev + R"(","transform":[1.0,0.0,0.0,1.0,20.0,30.0]}],"textAndGuide":false,)"
      R"("variables":{"mergeHeaders":[],"mergeRows":[],"row":0,"serial":1,"serialDigits":3,"serialStep":1}})";
  EXPECT_EQ(view_text(s), expected);
}

TEST(ViewTest, EmptyDesign) {
  session::Session s = session::open(std::nullopt, nullptr);
  const Value view = view_of(s, Value());
  EXPECT_EQ(view["shapes"], Value::array());
  EXPECT_TRUE(view["burnBounds"].is_null());
  // A new design has four layers, and each is listed with a count of 0 rather than left out.
  ASSERT_EQ(view["shapeCounts"].size(), 4u);
  for (const auto& layer : s.design.layers) EXPECT_EQ(view["shapeCounts"][layer.id], 0);
  EXPECT_FALSE(view.contains("result"));
}

TEST(ViewTest, KnownRevisionsLeaveLinesOut) {
  session::Session s = one_layer_session();
  s.design.shapes = {line_shape()};
  DesignShape photo = line_shape();
  photo.id = "P1";
  photo.content = design::ImageContent{{design::PictureBytes({1, 2, 3}), 30, 20, {}}};
  s.design.shapes.push_back(photo);
  const std::string line_rev = morv_ffi::revision_text(s.design.shapes[0]);
  const std::string photo_rev = morv_ffi::revision_text(s.design.shapes[1]);

  struct Row {
    const char* name;
    Value known;
    bool line_has_lines;
    bool photo_has_lines;
  };
  // Known revisions are an object from shape id to revision text. Anything else, such as an array,
  // counts as knowing nothing, so the worst outcome is that outlines are sent again.
  const Row rows[] = {
      {"NoKnown", Value(), true, true},
      {"KnownNotAnObject", Value::array({line_rev}), true, true},
      {"BothKnown", {{"S1", line_rev}, {"P1", photo_rev}}, false, false},
      {"OtherRevision", {{"S1", "1"}, {"P1", "1"}}, true, true},
      // The revision is a text; the same number as a JSON number is not it.
      {"RevisionAsNumber", {{"S1", std::stoull(line_rev)}}, true, true},
  };
  for (const Row& row : rows) {
    const Value view = view_of(s, row.known);
    EXPECT_EQ(view["shapes"][0].contains("lines"), row.line_has_lines) << row.name;
    EXPECT_EQ(view["shapes"][1].contains("lines"), row.photo_has_lines) << row.name;
    if (row.photo_has_lines) {
      // A picture has no outlines but still sends an empty list when its revision isn't known. A
      // missing member therefore means "unchanged", never "none".
      EXPECT_EQ(view["shapes"][1]["lines"], Value::array()) << row.name;
    }
  }

  // A move keeps the revision: the next view still leaves the lines out.
  s.design.shapes.edit(0).placement.x += 7;
  const Value moved = view_of(s, {{"S1", line_rev}});
  EXPECT_EQ(moved["shapes"][0]["rev"], line_rev);
  EXPECT_EQ(moved["shapes"][0]["placement"]["x"], 27.0);
  EXPECT_FALSE(moved["shapes"][0].contains("lines"));
}

TEST(ViewTest, KindsColoursAndCounts) {
  session::Session s = one_layer_session();
  s.design.layers.push_back(design::DesignLayer::make("Score", "#1E88E5", design::LayerMode::line, 1500, 40));
  s.design.layers.back().id = "L-SCORE";
  s.design.layers.push_back(design::DesignLayer::make("Fill", "#F59E0B", design::LayerMode::fill, 3000, 30));
  s.design.layers.back().id = "L-FILL";

  DesignShape drawing = line_shape();
  auto& polylines = std::get<design::VectorContent>(drawing.content).polylines;
  // Red occurs twice, with green between, to show that paths of one colour are counted together
  // even when they aren't neighbours.
  polylines = {Polyline{{{0, 0}, {1, 1}}, false, "#ff0000"}, Polyline{{{0, 0}, {2, 2}}, true, "#00ff00"},
               Polyline{{{0, 0}, {3, 3}}, false, "#ff0000"}, Polyline{{{0, 0}, {4, 4}}, false, "#ABCDEF"}};
  // Only green has a layer of its own. The other colours stay on the shape's layer, L-CUT.
  drawing.color_layers["#00ff00"] = "L-SCORE";

  DesignShape text = line_shape();
  text.id = "T1";
  text.layer_id = "L-FILL";
  // The field in this text is what makes hasVariableText true at the end of the test.
  text.content = design::TextContent{{"Serial {serial}", "Sans", 10, {}},
                                     {Polyline{{{0, 0}, {5, 0}}, true, std::nullopt}}};
  DesignShape photo = line_shape();
  photo.id = "P1";
  photo.content = design::ImageContent{{design::PictureBytes({9}), 30, 20, {0.5, 0, 1}}};
  s.design.shapes = {drawing, text, photo};

  const Value view = view_of(s, Value());
  const Value& shapes = view["shapes"];
  EXPECT_EQ(shapes[0]["kind"], "vector");
  EXPECT_EQ(shapes[0]["layers"], Value({"L-CUT", "L-SCORE"}));
  // The colours come in the order of their first appearance. One without a known name is given its
  // hex text as the name, in the case in which it was written.
  const Value colours = Value::parse(
      R"([{"hex":"#ff0000","layer":"L-CUT","name":"Red","paths":2},)"
      R"({"hex":"#00ff00","layer":"L-SCORE","name":"Lime","paths":1},)"
      R"({"hex":"#ABCDEF","layer":"L-CUT","name":"#ABCDEF","paths":1}])");
  EXPECT_EQ(shapes[0]["colours"], colours);
  EXPECT_EQ(shapes[0]["lines"][1], Value::parse(R"({"closed":true,"layer":"L-SCORE","points":[0.0,0.0,2.0,2.0]})"));

  EXPECT_EQ(shapes[1]["kind"], "text");
  EXPECT_EQ(shapes[1]["text"], Value::parse(R"({"fontName":"Sans","size":10.0,"string":"Serial {serial}"})"));
  EXPECT_FALSE(shapes[1].contains("colours"));
  EXPECT_EQ(shapes[1]["lines"].size(), 1u);

  EXPECT_EQ(shapes[2]["kind"], "image");
  EXPECT_EQ(shapes[2]["pixels"], Value({30, 20}));
  EXPECT_EQ(shapes[2]["tone"], Value::parse(R"({"brightness":0.5,"contrast":0.0,"gamma":1.0})"));

  // A shape counts once on each layer it uses, so the numbers add up to 4 for three shapes: the
  // drawing is counted on both L-CUT and L-SCORE.
  EXPECT_EQ(view["shapeCounts"], Value::parse(R"({"L-CUT":2,"L-FILL":1,"L-SCORE":1})"));
  EXPECT_EQ(view["hasVariableText"], true);
}

TEST(ViewTest, RunsOfOneColourKeepEachLinesLayer) {
  session::Session s = one_layer_session();
  DesignShape drawing = line_shape();
  // Runs of one colour are broken by other colours and by lines without any, and red returns after
  // green. A layer remembered from the previous line and not renewed would show up at these
  // changes.
  const char* const colours[] = {"#ff0000", "#ff0000", nullptr, "#00ff00", "#00ff00", "#ff0000", nullptr, nullptr};
  auto& polylines = std::get<design::VectorContent>(drawing.content).polylines;
  polylines.clear();
  for (const char* colour : colours) {
    polylines.push_back({{{0, 0}, {1, 1}}, false, colour ? std::optional<std::string>(colour) : std::nullopt});
  }
  // This session has no layer with that id, yet the view still reports it for the green lines.
  drawing.color_layers["#00ff00"] = "L-SCORE";
  s.design.shapes = {drawing};
  const Value view = view_of(s);
  const Value& lines = view["shapes"][0]["lines"];
  ASSERT_EQ(lines.size(), std::size(colours));
  // Lines without a colour are on the shape's own layer, just like red, which has no entry in
  // color_layers.
  const char* const layers[] = {cut, cut, cut, "L-SCORE", "L-SCORE", cut, cut, cut};
  for (std::size_t i = 0; i < std::size(layers); ++i) EXPECT_EQ(lines[i]["layer"], layers[i]) << i;
  // Red is at indexes 0, 1 and 5. The three lines without a colour are not added to either count.
  EXPECT_EQ(view["shapes"][0]["colours"][0]["paths"], 3);
  EXPECT_EQ(view["shapes"][0]["colours"][1]["paths"], 2);
}

TEST(ViewTest, OneColourHasNoColoursAndNonFiniteNumbersAreNull) {
  session::Session s = one_layer_session();
  DesignShape drawing = line_shape();
  // JSON has no way to write NaN, so the coordinate must become null and keep its place; leaving
  // it out would shift the pairs of x and y that follow.
  std::get<design::VectorContent>(drawing.content).polylines = {
      Polyline{{{0, 0}, {NAN, 1}}, false, "#ff0000"}, Polyline{{{0, 0}, {2, 2}}, false, "#ff0000"}};
  s.design.shapes = {drawing};
  const std::string text = view_text(s);
  // One colour shared by all lines offers nothing to choose between, so the member is missing
  // altogether.
  EXPECT_EQ(text.find("\"colours\""), std::string::npos);
  EXPECT_NE(text.find(R"("points":[0.0,0.0,null,1.0])"), std::string::npos) << text;
}

TEST(ViewTest, TextAndGuideAndBurnBoundsFollowTheLayers) {
  session::Session s = one_layer_session();
  DesignShape text = line_shape();
  text.id = "T1";
  text.content = design::TextContent{{"A", "Sans", 10, {}}, {Polyline{{{0, 0}, {5, 0}}, true, std::nullopt}}};
  DesignShape photo = line_shape();
  photo.id = "P1";
  photo.content = design::ImageContent{{design::PictureBytes({9}), 30, 20, {}}};
  s.design.shapes = {line_shape(), text, photo};

  struct Row {
    const char* name;
    std::vector<std::string> selection;
    bool text_and_guide;
  };
  // Text with a drawing counts in either order of selection. A picture can't be the guide, and
  // text alone has none.
  const Row rows[] = {
      {"TextThenDrawing", {"T1", "S1"}, true},
      {"DrawingThenText", {"S1", "T1"}, true},
      {"TextAndPicture", {"T1", "P1"}, false},
      {"TextAlone", {"T1"}, false},
  };
  for (const Row& row : rows) {
    s.selection = row.selection;
    EXPECT_EQ(view_of(s, Value())["textAndGuide"], row.text_and_guide) << row.name;
  }

  // Shapes on a layer that is off, or on no layer, do not burn.
  s.design.shapes.edit(1).layer_id = "gone";
  // The picture moves to reach from 100 to 150 both ways. Together with the line, which starts at
  // (20, 30), the box is 150 - 20 = 130 wide and 150 - 30 = 120 high.
  s.design.shapes.edit(2).placement = {100, 100, 50, 50, 0};
  EXPECT_EQ(view_of(s, Value())["burnBounds"], Value::parse("[20.0,30.0,130.0,120.0]"));
  // The line and the picture are both on this layer and the text is on none, so nothing is left to
  // burn and the bounds are null, not an empty box.
  s.design.layers[0].output = false;
  EXPECT_TRUE(view_of(s, Value())["burnBounds"].is_null());
}

}  // namespace
