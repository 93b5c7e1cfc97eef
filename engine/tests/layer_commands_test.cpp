// The bed, layer and text commands through the built engine library.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/burn/materials.hpp"
#include "core/design/design_json.hpp"
#include "core/session/store.hpp"
#include "design_testing.hpp"
#include "interface/commands.hpp"
#include "ffi_library.hpp"

namespace {

namespace fs = std::filesystem;
using json::Value;

// Returns the text the JSON reader itself gives when value cannot be read as T, so expected
// answers follow the reader's wording instead of repeating it here. The result is taken as an
// error without a check, so pass a value the reader refuses.
template <class T>
std::string reader_message(const Value& value) {
  return json::read_value<T>(value).error();
}

// Compared whole with the engine's answer, so a change of wording there has to be made here too.
const char* const bed_sentence = "The bed must be between 1 and 5,000 mm on each side.";

// A two-colour square on Cut, a label on Score and an open line to lay text along.
design::Design fixture() {
  // Tests address this design by position. Shape 0 is the square, 1 the label and 2 the guide;
  // layer 0 is Cut, 1 Score, 2 Fill and 3 an image layer. Reordering the pushes below would point
  // shape_id() at the wrong shape.
  design::Design design = design_testing::bed_design();
  const std::string cut = design.layers[0].id, score = design.layers[1].id;
  // The red stroke ends at (50, 40), where the green one starts, and the green one ends back at
  // (10, 10). Two colours in one shape let a test send one of them to another layer while the
  // other stays with the shape.
  design.shapes.push_back(design_testing::drawing(
      {{{{10, 10}, {50, 10}, {50, 40}}, false, "#ff0000"}, {{{50, 40}, {10, 40}, {10, 10}}, false, "#00ff00"}},
      cut, "Square"));
  design.shapes.push_back(
      design_testing::text("Label", {{{{0, 0}, {30, 0}, {30, 10}, {0, 10}}, true, std::nullopt}}, 200, 50, score));
  design.shapes.push_back(design_testing::drawing({{{{20, 150}, {220, 150}}, false, std::nullopt}}, cut, "Guide"));
  return design;
}

// Drives the engine by JSON requests and checks its replies. A test calls open() first, which
// writes a design file and loads it; the ids and selections the other helpers deal in belong to
// that design. The helpers that send requests hold no state of their own, so what one command
// leaves behind, such as the selection, the current layer and the undo history, is there for the
// next.
class LayerCommandsTest : public testing::Test {
 protected:
  void TearDown() override {
    ask(R"({"cmd":"open"})");  // no later change saves into the folder
    // A save of the test's design still under way can rename its file into
    // the folder after the removal has listed it, which leaves the folder.
    std::error_code ignored;
    // At most 250 tries 20 ms apart, so about 5 s before giving up. A test that made no folder
    // skips the loop, and the error_code overloads keep a file system error from throwing out of
    // the teardown.
    for (int tries = 0; tries < 250 && fs::exists(folder_, ignored); ++tries) {
      fs::remove_all(folder_, ignored);
      // Looks again before sleeping, so a removal that worked at the first try costs no wait.
      if (fs::exists(folder_, ignored)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  static std::string ask(const Value& request) { return ffi_testing::shipped().ask(request.dump()); }

  // Sends a request that should succeed and unwraps the "ok" member. The check is an EXPECT
  // because ASSERT needs a function returning void; after a failure the test goes on with a null
  // Value, so later failures in the same test may only follow from this one.
  static Value ok(const Value& request) {
    const Value answer = Value::parse(ask(request));
    // Replies can carry the whole view with its outlines, so the failure message is cut to 400
    // bytes.
    EXPECT_TRUE(answer.contains("ok")) << request.dump() << " → " << answer.dump().substr(0, 400);
    return answer.contains("ok") ? answer["ok"] : Value();
  }

  // The counterpart of ok() for requests that should be refused. A reply without an "error" member
  // fails here and gives an empty string, which then differs from the sentence the caller expects.
  static std::string error(const Value& request) {
    const Value answer = Value::parse(ask(request));
    EXPECT_TRUE(answer.contains("error")) << request.dump() << " → " << answer.dump().substr(0, 400);
    return answer.contains("error") ? answer["error"].get<std::string>() : "";
  }

  // Opens the fixture from a design file of its own; gives its view.
  Value open(const design::Design& design = fixture()) {
    fs::create_directories(folder_);
    const fs::path path = folder_ / "design.morv";
    // write_atomic gives nullopt when it succeeds and an error otherwise, so a failed write shows
    // up here and not just as a puzzling answer to the open command.
    EXPECT_EQ(store::write_atomic(path, design::to_json(design)), std::nullopt);
    return ok({{"cmd", "open"}, {"path", path.string()}});
  }

  // The design as it is stored, with members such as "content" and "colorLayers". view() gives
  // what is shown instead, with derived members such as "shapeCounts", "canUndo" and "bounds". The
  // reply is a copy, so one kept in a variable serves as a snapshot to compare with later.
  static Value design() { return ok({{"cmd", "design"}}); }
  static Value view() { return ok({{"cmd", "view"}}); }
  // Looks the id up afresh in the current design. After shapes or layers are added or removed the
  // same index can mean another one, so keep the string when a test has to follow one item.
  static std::string shape_id(std::size_t index) { return design()["shapes"][index]["id"].get<std::string>(); }
  static std::string layer_id(std::size_t index) { return design()["layers"][index]["id"].get<std::string>(); }
  static Value select(const std::vector<std::string>& ids) { return ok({{"cmd", "selectIds"}, {"ids", ids}}); }

  // The process id and the test's name keep tests that run side by side out of each other's
  // folder. The initializer runs while gtest constructs the object for a test, so
  // current_test_info() is set by then. The folder itself is not made until open().
  fs::path folder_ = fs::temp_directory_path() /
                     ("morv-layers-" + std::to_string(::getpid()) + "-" +
                      testing::UnitTest::GetInstance()->current_test_info()->name());
};

TEST_F(LayerCommandsTest, SetBedSetsTheSizeAndFullPowerOnlyWhenANumber) {
  open();
  const Value shapes = design()["shapes"];
  Value answer = ok({{"cmd", "setBed"}, {"width", 600}, {"height", 450.5}, {"maxPower", "1000"}});
  EXPECT_EQ(answer["bed"], Value::parse(R"({"height":450.5,"maxPower":1000.0,"width":600.0})"));
  EXPECT_EQ(answer["canUndo"], true);
  // This time maxPower is a JSON number and is taken. The sides, 1 and 5000, are the two ends of
  // the allowed range.
  answer = ok({{"cmd", "setBed"}, {"width", 1}, {"height", 5000}, {"maxPower", 255}});
  EXPECT_EQ(answer["bed"], Value::parse(R"({"height":5000.0,"maxPower":255.0,"width":1.0})"));
  // Shapes stay where they were, outside the bed or not.
  EXPECT_EQ(design()["shapes"], shapes);
  // Takes back the second setBed alone, so the width goes from 1 to 600 and not to that of the
  // opened design: each command is a step of its own.
  ok({{"cmd", "undo"}});
  EXPECT_EQ(view()["bed"]["width"], 600.0);
}

// Any size outside 1 to 5,000 mm is refused before anything changes: not
// even the redo history is touched.
TEST_F(LayerCommandsTest, SetBedOutsideTheBoundIsRefusedAndChangesNothing) {
  open();
  // Setting the bed and undoing it leaves something to redo and nothing to undo. Beginning a new
  // change would drop the redo step, so canRedo below tells a refusal before the change from one
  // that came after it had begun.
  ok({{"cmd", "setBed"}, {"width", 300}, {"height", 300}});
  ok({{"cmd", "undo"}});
  const Value before = design();
  struct Row {
    const char* name;
    Value width, height;
  };
  // 0.999 and 5000.001 lie just beyond the two ends. The last two rows are far outside in both
  // number forms JSON values take here, a floating-point 1e300 and the largest 64-bit integer.
  const Row rows[] = {
      {"ZeroWidth", 0, 300},
      {"JustBelowOne", 0.999, 300},
      {"NegativeHeight", 300, -300},
      {"JustAboveTheBound", 5000.001, 300},
      {"HugeHeight", 300, 1e300},
      {"HugeInteger", 300, 9223372036854775807LL},
  };
  for (const Row& row : rows) {
    // A usable maxPower goes along with the bad size, so comparing the designs afterwards would
    // also show a request that was carried out in part.
    EXPECT_EQ(error({{"cmd", "setBed"}, {"width", row.width}, {"height", row.height}, {"maxPower", 1}}),
              bed_sentence)
        << row.name;
  }
  EXPECT_EQ(design(), before);
  EXPECT_EQ(view()["canRedo"], true) << "a refusal began a change";
  EXPECT_EQ(view()["canUndo"], false);
}

// Every argument is read before any check of its value, in the listed order.
TEST_F(LayerCommandsTest, MissingOrMistypedArgumentsAnswerInReadingOrder) {
  open();
  // With one shape selected, shapeLayer, colourLayer and rename have something to act on, so their
  // refusals below come from the arguments and not from an empty selection.
  select({shape_id(0)});
  ok({{"cmd", "setBed"}, {"width", 300}, {"height", 300}});
  ok({{"cmd", "undo"}});
  const Value before = design();
  const std::string cut = layer_id(0);
  // A complete preset, so the row that sends it without a layer can fail on the layer alone.
  const Value preset = Value::parse(R"({"id":"P","material":"Oak","purpose":"cut","notes":"",
      "settings":{"id":"X","name":"Oak","colorHex":"#123456","mode":"line","speed":300,"power":80,
      "passes":2,"visible":true,"output":true}})");
  const Value cut_layer = before["layers"][0];
  // Works out the expected sentence by laying the patch over the same layer with
  // design::patch_layer, outside the library. The layer must be readable, since the result is
  // dereferenced unchecked, and the patch must be one that is refused.
  const auto patched_message = [&](const Value& patch) {
    return design::patch_layer(*json::read_value<design::DesignLayer>(cut_layer), patch).error();
  };
  struct Row {
    const char* name;
    Value request;
    std::string answer;
  };
  // Several rows are wrong in two ways to fix the order. BedWidthAsText has two bad sides and
  // names the width. BedHeightReadBeforeTheBound has a width of 0, out of bounds, yet hears about
  // the height, because both are read before the bound is looked at. UpdateUnknownLayer has no
  // patch either but is told of the layer, so updateLayer looks the id up before it reads the
  // patch.
  const Row rows[] = {
      {"BedWithoutWidth", {{"cmd", "setBed"}, {"height", 300}}, "missing width"},
      {"BedWidthAsText", {{"cmd", "setBed"}, {"width", "300"}, {"height", "x"}}, "missing width"},
      {"BedWithoutHeight", {{"cmd", "setBed"}, {"width", 300}}, "missing height"},
      {"BedHeightReadBeforeTheBound", {{"cmd", "setBed"}, {"width", 0}, {"height", true}}, "missing height"},
      {"OriginAbsent", {{"cmd", "setOrigin"}}, reader_message<origin::JobOrigin>(Value())},
      {"OriginWithoutAnchor", {{"cmd", "setOrigin"}, {"origin", {{"mode", "bed"}}}},
       reader_message<origin::JobOrigin>(Value({{"mode", "bed"}}))},
      {"OriginUnknownMode", {{"cmd", "setOrigin"}, {"origin", {{"mode", "corner"}, {"anchor", "center"}}}},
       reader_message<origin::JobOrigin>(Value({{"mode", "corner"}, {"anchor", "center"}}))},
      {"RemoveWithoutId", {{"cmd", "removeLayer"}}, "missing id"},
      {"RemoveIdAsNumber", {{"cmd", "removeLayer"}, {"id", 3}}, "missing id"},
      {"CurrentWithoutId", {{"cmd", "currentLayer"}, {"id", Value()}}, "missing id"},
      {"UpdateWithoutId", {{"cmd", "updateLayer"}, {"patch", {{"power", 5}}}}, "missing id"},
      {"UpdateUnknownLayer", {{"cmd", "updateLayer"}, {"id", "nope"}}, "no such layer"},
      {"UpdateWithoutPatch", {{"cmd", "updateLayer"}, {"id", cut}}, "missing patch"},
      {"UpdatePatchAList", {{"cmd", "updateLayer"}, {"id", cut}, {"patch", {1, 2}}}, "missing patch"},
      {"UpdatePowerAsText", {{"cmd", "updateLayer"}, {"id", cut}, {"patch", {{"power", "high"}}}},
       patched_message({{"power", "high"}})},
      {"UpdateUnknownMode", {{"cmd", "updateLayer"}, {"id", cut}, {"patch", {{"mode", "laser"}}}, {"live", true}},
       patched_message({{"mode", "laser"}})},
      {"PresetAbsent", {{"cmd", "applyPreset"}, {"layer", cut}}, reader_message<materials::MaterialPreset>(Value())},
      {"PresetWithoutLayer", {{"cmd", "applyPreset"}, {"preset", preset}}, "missing layer"},
      {"ShapeLayerAbsent", {{"cmd", "shapeLayer"}}, "missing layer"},
      {"ColourBeforeLayer", {{"cmd", "colourLayer"}, {"layer", cut}}, "missing colour"},
      {"ColourWithoutLayer", {{"cmd", "colourLayer"}, {"colour", "#ff0000"}}, "missing layer"},
      {"RenameWithoutName", {{"cmd", "rename"}, {"name", 7}}, "missing name"},
      {"AddTextAbsent", {{"cmd", "addText"}}, reader_message<design::TextSettings>(Value())},
      {"AddTextWithoutSize", {{"cmd", "addText"}, {morv_ffi::text_settings_member, {{"string", "A"}, {"fontName", "DejaVuSans"}}}},
       reader_message<design::TextSettings>(Value({{"string", "A"}, {"fontName", "DejaVuSans"}}))},
      {"AddTextOfBlanks",
       {{"cmd", "addText"}, {morv_ffi::text_settings_member, {{"string", "   "}, {"fontName", "DejaVuSans"}, {"size", 10}}}},
       "That text has nothing to draw."},
      {"AddTextOfSizeZero",
       {{"cmd", "addText"}, {morv_ffi::text_settings_member, {{"string", "Morv"}, {"fontName", "DejaVuSans"}, {"size", 0}}}},
       "That text has nothing to draw."},
      {"SetTextAbsent", {{"cmd", "setText"}, {morv_ffi::text_settings_member, "Morv"}}, reader_message<design::TextSettings>(Value("Morv"))},
  };
  for (const Row& row : rows) {
    // Some answers are worked out by the reader. An empty one would match the empty string error()
    // gives for a reply without an error, so it is ruled out first.
    EXPECT_FALSE(row.answer.empty()) << row.name;
    EXPECT_EQ(error(row.request), row.answer) << row.name;
  }
  EXPECT_EQ(design(), before);
  const Value after = view();
  EXPECT_EQ(after["canRedo"], true) << "a refusal began a change";
  // Neither the selection nor the current layer is part of the design compared above, so they are
  // checked on their own.
  EXPECT_EQ(after["selection"], Value({shape_id(0)}));
  EXPECT_EQ(after["currentLayer"], cut);
}

// Power is a percentage of full power: 150 % on a full power of 1000 burned
// S1500. Every way a layer's settings are set holds them alike.
TEST_F(LayerCommandsTest, BurnSettingsOutsideTheirRangesAreRefusedNamingTheSetting) {
  open();
  const std::string cut = layer_id(0);
  const Value before = design();
  // Lays the row's settings over a full layer whose other values are within range, so a refusal
  // can come from nothing but the settings under test.
  const auto preset = [](const Value& settings) {
    Value layer = Value::parse(R"({"id":"X","name":"Oak","colorHex":"#123456","mode":"line","speed":300,
        "power":80,"passes":2,"visible":true,"output":true})");
    for (const auto& [key, value] : settings.items()) layer[key] = value;
    return Value({{"id", "P"}, {"material", "Oak"}, {"purpose", "cut"}, {"notes", ""}, {"settings", layer}});
  };
  const std::string power = "power must be from 0 to 100 %";
  const std::string min_power = "minPower must be from 0 to 100 %";
  const std::string speed = "speed must be from 1 to 1000000 mm/min";
  // The last row breaks two rules at once, speed 0 and power 101, and expects the sentence about
  // power: power is checked before speed. 1e308 is still a finite double, so those rows test the
  // range and not a failure to read the number.
  struct Row {
    const char* name;
    Value settings;
    std::string answer;
  } const rows[] = {
      {"PowerAboveFull", {{"power", 150}}, power},
      {"PowerVast", {{"power", 1e308}}, power},
      {"PowerNegative", {{"power", -1}}, power},
      {"MinPowerAboveFull", {{"minPower", 100.5}}, min_power},
      {"SpeedVast", {{"speed", 1e308}}, speed},
      {"SpeedBelowOne", {{"speed", 0.5}}, speed},
      {"SpeedZero", {{"speed", 0}}, speed},
      {"PowerNamedFirst", {{"speed", 0}, {"power", 101}}, power},
  };
  for (const Row& row : rows) {
    // Live steps skip the saving, not the checks, so both forms must give the same sentence.
    for (const bool live : {false, true}) {
      EXPECT_EQ(error({{"cmd", "updateLayer"}, {"id", cut}, {"patch", row.settings}, {"live", live}}), row.answer)
          << row.name << (live ? " live" : "");
    }
    EXPECT_EQ(error({{"cmd", "applyPreset"}, {"preset", preset(row.settings)}, {"layer", cut}}), row.answer)
        << row.name;
  }
  EXPECT_EQ(design(), before);
  // The live refusals count here too: had one begun a change, there would be a step to undo.
  EXPECT_EQ(view()["canUndo"], false);

  // The ends of each range are settings like any other.
  const Value ends = {{"power", 100}, {"minPower", 0}, {"speed", 1e6}};
  EXPECT_EQ(ok({{"cmd", "updateLayer"}, {"id", cut}, {"patch", ends}})["layers"][0]["speed"], 1e6);
  const Value applied = ok({{"cmd", "applyPreset"}, {"preset", preset({{"power", 0}, {"speed", 1}})}, {"layer", cut}});
  EXPECT_EQ(applied["layers"][0]["power"], 0.0);
  EXPECT_EQ(applied["layers"][0]["speed"], 1.0);
}

TEST_F(LayerCommandsTest, SetOriginIsOneUndoStep) {
  open();
  const Value answer = ok({{"cmd", "setOrigin"}, {"origin", {{"mode", "laserPosition"}, {"anchor", "topRight"}}}});
  EXPECT_EQ(answer["origin"], Value::parse(R"({"anchor":"topRight","mode":"laserPosition"})"));
  // The reply is the view itself, with no separate result beside it.
  EXPECT_FALSE(answer.contains("result"));
  ok({{"cmd", "undo"}});
  EXPECT_EQ(view()["origin"], Value::parse(R"({"anchor":"bottomLeft","mode":"bed"})"));
}

TEST_F(LayerCommandsTest, AddedLayersFollowTheCurrentOneAndBecomeCurrent) {
  open();
  const std::string fill = layer_id(2);
  // Fill is the third of four layers, yet the new layer lands at the end, at index 4. The current
  // layer decides which settings are copied, not where the new one goes.
  ok({{"cmd", "currentLayer"}, {"id", fill}});
  Value answer = ok({{"cmd", "addLayer"}});
  ASSERT_EQ(answer["layers"].size(), 5u);
  const Value made = answer["layers"][4];
  // The number in the name follows the count of layers: the fifth is "Layer 5", and the one added
  // next is "Layer 6".
  EXPECT_EQ(made["name"], "Layer 5");
  EXPECT_EQ(made["colorHex"], "#8E24AA");
  EXPECT_EQ(made["mode"], "fill") << "the current layer lends its settings";
  EXPECT_EQ(answer["currentLayer"], made["id"]);
  EXPECT_EQ(answer["shapeCounts"][made["id"].get<std::string>()], 0);

  // An image layer lends a line mode.
  ok({{"cmd", "currentLayer"}, {"id", layer_id(3)}});
  answer = ok({{"cmd", "addLayer"}});
  EXPECT_EQ(answer["layers"][5]["mode"], "line");
  EXPECT_EQ(answer["layers"][5]["name"], "Layer 6");

  // The current id is only the session's: no layer need have it, and no undo step.
  ok({{"cmd", "undo"}});
  ok({{"cmd", "undo"}});
  answer = ok({{"cmd", "currentLayer"}, {"id", "nope"}});
  EXPECT_EQ(answer["currentLayer"], "nope");
  EXPECT_EQ(answer["canUndo"], false);
  EXPECT_EQ(answer["canRedo"], true);
}

TEST_F(LayerCommandsTest, RemovingALayerMovesItsShapesAndCurrentToTheFirstLayer) {
  open();
  const std::string cut = layer_id(0), score = layer_id(1);
  select({shape_id(0)});
  // Puts the square's green stroke on the layer about to go, so the removal has to move a colour's
  // own layer as well as a shape's.
  ok({{"cmd", "colourLayer"}, {"colour", "#00ff00"}, {"layer", score}});
  ok({{"cmd", "currentLayer"}, {"id", score}});
  Value answer = ok({{"cmd", "removeLayer"}, {"id", score}});
  ASSERT_EQ(answer["layers"].size(), 3u);
  EXPECT_EQ(answer["currentLayer"], cut);
  EXPECT_EQ(answer["shapes"][1]["layer"], cut);
  // The square and the guide were on Cut already, and the label came over from Score, which makes
  // 3.
  EXPECT_EQ(answer["shapeCounts"][cut], 3);
  EXPECT_EQ(design()["shapes"][0]["colorLayers"]["#00ff00"], cut);

  // An unknown id, or the only layer left, removes nothing.
  answer = ok({{"cmd", "removeLayer"}, {"id", "nope"}});
  EXPECT_EQ(answer["layers"].size(), 3u);
  // Layers close up after a removal. With Score gone the list is Cut, Fill, image, so index 2 is
  // the image layer; after that index 1 is Fill, and Cut is left alone.
  ok({{"cmd", "removeLayer"}, {"id", layer_id(2)}});
  ok({{"cmd", "removeLayer"}, {"id", layer_id(1)}});
  // Removing the last layer is answered with "ok" and an unchanged view, not with an error.
  answer = ok({{"cmd", "removeLayer"}, {"id", cut}});
  ASSERT_EQ(answer["layers"].size(), 1u);
  EXPECT_EQ(answer["layers"][0]["id"], cut);
}

TEST_F(LayerCommandsTest, UpdateLayerLaysThePatchOverTheLayerInItsPlace) {
  open();
  const std::string fill = layer_id(2);
  // "odd" is no setting of a layer; such a member does not make the patch fail.
  Value answer = ok({{"cmd", "updateLayer"}, {"id", fill}, {"patch", {{"power", 72}, {"passes", 3}, {"odd", 1}}}});
  EXPECT_EQ(answer["layers"][2]["power"], 72.0);
  EXPECT_EQ(answer["layers"][2]["passes"], 3);
  EXPECT_EQ(answer["layers"][2]["name"], "Fill");
  EXPECT_EQ(answer["canUndo"], true);

  // An empty patch changes nothing and leaves no undo step.
  ok({{"cmd", "undo"}});
  const Value before = design();
  answer = ok({{"cmd", "updateLayer"}, {"id", fill}, {"patch", Value::object()}});
  EXPECT_EQ(answer["canUndo"], false);
  EXPECT_EQ(design(), before);

  // Even the id may change; the layer keeps its place.
  answer = ok({{"cmd", "updateLayer"}, {"id", fill}, {"patch", {{"id", "NEW"}}}});
  EXPECT_EQ(answer["layers"][2]["id"], "NEW");
  EXPECT_EQ(answer["layers"][2]["name"], "Fill");
  ok({{"cmd", "undo"}});
}

// A slider's run: live steps change the layer at once and save nothing;
// endChange keeps the run as one undo step.
TEST_F(LayerCommandsTest, LiveUpdatesBetweenBeginAndEndChangeAreOneUndoStep) {
  open();
  const std::string cut = layer_id(0);
  const Value before = design();
  // Opens the run. The five live updates that follow, from 10 to 50, gather in it until endChange
  // closes it.
  ok({{"cmd", "beginChange"}});
  for (int power = 10; power <= 50; power += 10) {
    const Value answer = ok({{"cmd", "updateLayer"}, {"id", cut}, {"patch", {{"power", power}}}, {"live", true}});
    EXPECT_EQ(answer["layers"][0]["power"], static_cast<double>(power));
  }
  // Only JSON's true counts as live: this one is a change of its own.
  ok({{"cmd", "endChange"}});
  // "live" is the text "true" here, so this update makes an undo step although it looks like a
  // live one.
  ok({{"cmd", "updateLayer"}, {"id", cut}, {"patch", {{"speed", 123}}}, {"live", "true"}});
  // Takes back the speed alone, so the power is still 50, the last live value. The next undo takes
  // back the whole run at once and passes over 40, 30, 20 and 10.
  ok({{"cmd", "undo"}});
  EXPECT_EQ(design()["layers"][0]["power"], 50);
  const Value answer = ok({{"cmd", "undo"}});
  EXPECT_EQ(answer["canUndo"], false);
  EXPECT_EQ(design(), before);
}

// These act on exactly one selected shape; any other selection changes nothing.
TEST_F(LayerCommandsTest, ShapeLayerColourLayerAndRenameActOnTheOneSelectedShape) {
  open();
  const std::string score = layer_id(1), fill = layer_id(2);
  select({shape_id(0)});
  Value answer = ok({{"cmd", "colourLayer"}, {"colour", "#ff0000"}, {"layer", fill}});
  Value square = answer["shapes"][0];
  EXPECT_EQ(square["colours"][0]["layer"], fill);
  // Red is now on Fill while green still follows the shape on Cut, hence two layers for one shape.
  EXPECT_EQ(square["layers"].size(), 2u);
  answer = ok({{"cmd", "colourLayer"}, {"colour", "#ff0000"}, {"layer", score}});
  // The second choice for red replaces the first: the map holds one entry for a colour, and green,
  // which follows the shape, has none.
  EXPECT_EQ(design()["shapes"][0]["colorLayers"], Value({{"#ff0000", score}}));

  answer = ok({{"cmd", "rename"}, {"name", "Lid"}});
  EXPECT_EQ(answer["shapes"][0]["name"], "Lid");

  // The layer need not exist; the colours all follow the shape.
  answer = ok({{"cmd", "shapeLayer"}, {"layer", "GONE"}});
  square = answer["shapes"][0];
  EXPECT_EQ(square["layer"], "GONE");
  EXPECT_EQ(square["layers"], Value({"GONE"}));
  EXPECT_EQ(design()["shapes"][0]["colorLayers"], Value::object());

  const Value kept = design();
  // Nothing selected, two shapes selected, and an id that no shape has. Each of the three commands
  // is answered with "ok" in these cases and leaves the design alone.
  for (const std::vector<std::string>& selection :
       {std::vector<std::string>{}, {shape_id(0), shape_id(1)}, {"no such shape"}}) {
    select(selection);
    ok({{"cmd", "rename"}, {"name", "Other"}});
    ok({{"cmd", "shapeLayer"}, {"layer", fill}});
    ok({{"cmd", "colourLayer"}, {"colour", "#ff0000"}, {"layer", fill}});
    EXPECT_EQ(design(), kept) << selection.size();
  }
  // Two colourLayer commands, one rename and one shapeLayer make four steps. Nothing is left to
  // undo after them, so the nine commands in the loop above added none.
  for (int step = 0; step < 4; ++step) ok({{"cmd", "undo"}});
  EXPECT_EQ(view()["canUndo"], false);
}

TEST_F(LayerCommandsTest, AddTextCentresTheTextOnTheBedOnTheDrawingLayer) {
  design::Design start = fixture();
  // A bed that is not square, set in the design file, so the centring must use this design's own
  // width and height and cannot mix them up.
  start.bed_width = 300;
  start.bed_height = 200;
  open(start);
  // The current layer is an image layer: the text goes to the first line layer.
  ok({{"cmd", "currentLayer"}, {"id", layer_id(3)}});
  Value answer =
      ok({{"cmd", "addText"}, {morv_ffi::text_settings_member, {{"string", "Morv\nsecond"}, {"fontName", "DejaVuSans"}, {"size", 12}}}});
  ASSERT_EQ(answer["shapes"].size(), 4u);
  const Value made = answer["shapes"][3];
  EXPECT_EQ(made["kind"], "text");
  // The shape is named after the first line of its text, so "second" is left out.
  EXPECT_EQ(made["name"], "Morv");
  EXPECT_EQ(made["layer"], layer_id(0));
  EXPECT_EQ(made["text"], Value::parse(R"({"fontName":"DejaVuSans","size":12.0,"string":"Morv\nsecond"})"));
  const Value& placed = made["placement"];
  // Guards the two checks that follow: a box without width would lie at x 150 and still count as
  // centred. With a width of 40, x would be (300 - 40) * 0.5 = 130.
  EXPECT_GT(placed["width"].get<double>(), 10);
  EXPECT_DOUBLE_EQ(placed["x"].get<double>(), (300 - placed["width"].get<double>()) * 0.5);
  EXPECT_DOUBLE_EQ(placed["y"].get<double>(), (200 - placed["height"].get<double>()) * 0.5);
  EXPECT_EQ(answer["selection"], Value({made["id"]}));
  EXPECT_FALSE(made["lines"].empty());

  // Fields are drawn filled in; the text keeps them.
  ok({{"cmd", "currentLayer"}, {"id", layer_id(1)}});
  answer = ok({{"cmd", "addText"}, {morv_ffi::text_settings_member, {{"string", "{serial}"}, {"fontName", "DejaVuSans"}, {"size", 12}}}});
  const Value serial = answer["shapes"][4];
  EXPECT_EQ(serial["layer"], layer_id(1));
  EXPECT_EQ(serial["text"]["string"], "{serial}");
  EXPECT_EQ(answer["hasVariableText"], true);
  // "001" is three digits wide, the raw field eight characters.
  EXPECT_LT(serial["placement"]["width"].get<double>(), placed["width"].get<double>());

  ok({{"cmd", "undo"}});
  answer = ok({{"cmd", "undo"}});
  EXPECT_EQ(answer["shapes"].size(), 3u);
  // The second text was selected when it was added; undoing both texts must not leave the id of a
  // vanished shape in the selection.
  EXPECT_EQ(answer["selection"], Value::array());
}

TEST_F(LayerCommandsTest, SetTextGivesTheSelectedTextNewSettings) {
  open();
  const Value settings = {{"string", "Longer label"}, {"fontName", "DejaVuSans"}, {"size", 10}};
  // A drawing is no text: nothing changes, and no undo step is left.
  select({shape_id(0)});
  Value answer = ok({{"cmd", "setText"}, {morv_ffi::text_settings_member, settings}});
  EXPECT_EQ(answer["canUndo"], false);

  select({shape_id(1)});
  const Value before = view()["shapes"][1];
  answer = ok({{"cmd", "setText"}, {morv_ffi::text_settings_member, settings}});
  const Value label = answer["shapes"][1];
  EXPECT_EQ(label["text"]["string"], "Longer label");
  EXPECT_EQ(label["name"], "Longer label");
  // rev has to differ once the shape looks different, so that a comparison of revs reveals the
  // change.
  EXPECT_NE(label["rev"], before["rev"]);
  EXPECT_EQ(label["placement"]["x"], before["placement"]["x"]) << "the box keeps its corner";
  EXPECT_EQ(answer["canUndo"], true);

  // A text with nothing to draw leaves the shape as it was.
  answer = ok({{"cmd", "setText"}, {morv_ffi::text_settings_member, {{"string", ""}, {"fontName", "DejaVuSans"}, {"size", 10}}}});
  EXPECT_EQ(answer["shapes"][1]["text"]["string"], "Longer label");
}

// Callers follow the command table, which names the member "spec"; a
// rename to "settings" once broke every one of them.
TEST_F(LayerCommandsTest, TheTextCommandsTakeTheirSettingsUnderSpec) {
  open();
  const Value settings = {{"string", "Spec"}, {"fontName", "DejaVuSans"}, {"size", 10}};
  // The member is spelled out here, while other tests use morv_ffi::text_settings_member. That
  // constant would follow a rename and hide it; this literal would not.
  Value answer = ok(Value::parse(R"({"cmd":"addText","spec":{"string":"Spec","fontName":"DejaVuSans","size":10}})"));
  ASSERT_EQ(answer["shapes"].size(), 4u);
  EXPECT_EQ(answer["shapes"][3]["text"]["string"], "Spec");
  // No select is needed, since addText leaves the new text selected.
  answer = ok(Value::parse(R"({"cmd":"setText","spec":{"string":"Spec again","fontName":"DejaVuSans","size":10}})"));
  EXPECT_EQ(answer["shapes"][3]["text"]["string"], "Spec again");

  const std::string mistyped = reader_message<design::TextSettings>(Value("Morv"));
  // The message speaks of "TextSpec", although the C++ type is called TextSettings, so renaming
  // the type must not change what callers read.
  EXPECT_NE(mistyped.find("TextSpec"), std::string::npos) << mistyped;
  const Value without_size = {{"string", "A"}, {"fontName", "DejaVuSans"}};
  for (const char* command : {"addText", "setText"}) {
    EXPECT_EQ(error({{"cmd", command}, {"spec", "Morv"}}), mistyped) << command;
    EXPECT_EQ(error({{"cmd", command}, {"spec", without_size}}), reader_message<design::TextSettings>(without_size))
        << command;
  }
  // Under any other name the settings are not there at all.
  EXPECT_EQ(error({{"cmd", "addText"}, {"settings", settings}}), reader_message<design::TextSettings>(Value()));
}

// 400,000 characters took 9 s and 2.2 GB and rode along in every later
// view; a size of 1e200 made a text 2.4e200 mm wide and one of 1e-300 an
// invisible one, both taken as success.
TEST_F(LayerCommandsTest, TextsBeyondTheirBoundsAreRefusedWithASentence) {
  open();
  // Selects the label, so setText has a text it could change and the unchanged design below means
  // something.
  select({shape_id(1)});
  const Value before = design();
  const auto text = [](std::string string, double size) {
    return Value({{"string", std::move(string)}, {"fontName", "DejaVuSans"}, {"size", size}});
  };
  const std::string too_long = "A text can hold at most 10,000 characters.";
  const std::string too_small = "A text's size must be at least 0.01 mm.";
  const std::string too_large = "That text is too large: it would reach beyond 1,000,000,000 mm.";
  struct Row {
    const char* name;
    Value settings;
    std::string answer;
  } const rows[] = {
      {"OneCharacterTooMany", text(std::string(10'001, 'A'), 10), too_long},
      {"LongerThanTheSizeRefusal", text(std::string(10'001, 'A'), 1e-300), too_long},
      {"BelowTheSmallestSize", text("Morv", 0.0099), too_small},
      {"Vanishing", text("Morv", 1e-300), too_small},
      {"WiderThanTheReach", text("Morv", 1e200), too_large},
      {"OutlineOverflows", text("Morv", 1e308), too_large},
      {"TallerThanTheReach", text("M\nM\nM", 1e9), too_large},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(error({{"cmd", "addText"}, {morv_ffi::text_settings_member, row.settings}}), row.answer) << row.name;
    EXPECT_EQ(error({{"cmd", "setText"}, {morv_ffi::text_settings_member, row.settings}}), row.answer) << row.name;
  }
  EXPECT_EQ(design(), before);
  EXPECT_EQ(view()["canUndo"], false);

  // A size of 0 or less still draws nothing: addText says so, setText leaves the text.
  EXPECT_EQ(error({{"cmd", "addText"}, {morv_ffi::text_settings_member, text("Morv", -1)}}), "That text has nothing to draw.");
  ok({{"cmd", "setText"}, {morv_ffi::text_settings_member, text("Morv", 0)}});
  EXPECT_EQ(design(), before);

  // The bounds themselves are taken; characters count, not UTF-8 bytes.
  const Value small = ok({{"cmd", "addText"}, {morv_ffi::text_settings_member, text("Morv", 0.01)}});
  EXPECT_EQ(small["shapes"].size(), 4u);
  // 9,999 spaces and one é are 10,000 characters, exactly the bound. é takes two bytes in UTF-8,
  // so the string is 10,001 bytes long, which is what size() counts below.
  const Value longest = ok({{"cmd", "setText"}, {morv_ffi::text_settings_member, text(std::string(9'999, ' ') + "\u00e9", 10)}});
  EXPECT_EQ(longest["shapes"][3]["text"]["string"].get<std::string>().size(), 10'001u);
}

// Texts held in a design file beyond what the commands take still open.
TEST_F(LayerCommandsTest, DesignFilesWithLongerOrLargerTextsStillOpen) {
  design::Design file = fixture();
  file.shapes.push_back(design_testing::text(std::string(10'001, 'A'), {{{{0, 0}, {5, 0}, {5, 5}}, true, {}}}));
  design::DesignShape& large = file.shapes.emplace_back(
      design_testing::text("Large", {{{{0, 0}, {5, 0}, {5, 5}}, true, {}}}));
  // Sets the size in the content directly, leaving the small outline as it is. The reference stays
  // good because no shape is added to the vector after it.
  std::get<design::TextContent>(large.content).text.size = 1e200;
  const Value opened = open(file);
  ASSERT_EQ(opened["shapes"].size(), 5u);
  EXPECT_EQ(design()["shapes"][3]["content"]["text"]["_0"]["string"].get<std::string>().size(), 10'001u);
  EXPECT_EQ(design()["shapes"][4]["content"]["text"]["_0"]["size"], 1e200);
}

TEST_F(LayerCommandsTest, PutTextOnPathLaysTheSelectedTextAlongTheGuide) {
  open();
  const std::string label = shape_id(1), guide = shape_id(2);
  // Without a text and a guide selected, nothing happens.
  select({label});
  Value answer = ok({{"cmd", "putTextOnPath"}});
  EXPECT_EQ(answer["textAndGuide"], false);
  EXPECT_EQ(answer["canUndo"], false);

  // The guide comes first in the selection on purpose: which of the two is the text is decided by
  // kind, not by order.
  select({guide, label});
  EXPECT_EQ(view()["textAndGuide"], true);
  answer = ok({{"cmd", "putTextOnPath"}});
  EXPECT_EQ(answer["selection"], Value({label}));
  EXPECT_EQ(answer["shapes"].size(), 3u) << "the guide stays";
  const Value laid = answer["shapes"][1];
  // An ASSERT, because the next checks read inside the path.
  ASSERT_TRUE(laid["text"].contains("path"));
  EXPECT_EQ(laid["text"]["path"]["kind"], "outline");
  EXPECT_EQ(laid["placement"]["rotation"], 0.0);
  // Along the guide at y 150, from x 20 to 220.
  const Value& box = laid["bounds"];
  // The box is x, y, width, height, so box[0] + box[2] is its right edge. Both edges lie strictly
  // within the guide's 20 to 220, so the text does not run past its ends.
  EXPECT_GT(box[0].get<double>(), 20);
  EXPECT_LT(box[0].get<double>() + box[2].get<double>(), 220);
  EXPECT_NEAR(box[1].get<double>(), 150, 5);
  ok({{"cmd", "undo"}});
  // One undo takes the path off again, so laying the text was a single step.
  EXPECT_FALSE(design()["shapes"][1]["content"]["text"]["text"].contains("path"));
}

}  // namespace
