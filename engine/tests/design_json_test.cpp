/*
 * Pins the JSON form of a design: the bytes written, the values read back and the wording of
 * reader errors. Writing takes two paths, design::to_json straight to text and design::write
 * through a tree; reading also takes two, json::read_value from a parsed Value and
 * design::from_json from raw text. rectangle and rich_design build designs in memory for the
 * writing tests, while file_with and shape_with splice JSON snippets for the text reader. The
 * message tables fold success and failure into one string per row. The corpus test needs the
 * directories behind MORV_DESIGN_CORPUS and MORV_SVG_CORPUS.
 */
#include "core/design/design_json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "interface/lib.hpp"

namespace {

using design::Design;
using design::DesignLayer;
using design::DesignShape;
using design::LayerMode;
using json::Value;

// Fixed ids let the expected file be spelled out to the byte; DesignLayer::make and new_id hand
// out fresh ones.
constexpr const char* layer_id = "6F1B9A2E-3C4D-4E5F-8A7B-1C2D3E4F5A6B";
constexpr const char* shape_id = "0A1B2C3D-4E5F-4A6B-9C7D-8E9FA0B1C2D3";
constexpr const char* group_id = "11111111-2222-4333-8444-555555555555";

// The corners span 20 by 10, which local_size and the placement's width and height repeat, so
// local and placed size agree. The five placement values are x, y, width, height and rotation, in
// that order.
DesignShape rectangle(std::string layer) {
  DesignShape shape;
  shape.id = shape_id;
  shape.name = "Rectangle";
  shape.layer_id = std::move(layer);
  shape.content = design::VectorContent{{{{{0, 0}, {20, 0}, {20, 10}, {0, 10}}, true, std::nullopt}}};
  shape.local_size = {20, 10};
  shape.placement = {50, 30, 20, 10, 0};
  return shape;
}

// Comparing the whole text fixes the format itself: keys in alphabetical order at each level, no
// blanks, whole doubles without a fraction (400, not 400.0) and unset optionals left out. The
// rectangle has no groupID and its polyline no color, yet the empty colorLayers map is still
// written.
TEST(DesignFileTest, WritesTheExampleByteForByte) {
  Design d;
  d.bed_width = 400;
  d.bed_height = 400;
  d.full_power_s = 1000;
  d.layers = {DesignLayer::make("Cut", "#E5383B", LayerMode::line, 300, 100)};
  // Replaces the id that make assigned, so that the text is predictable and the rectangle's
  // layerID refers to this layer.
  d.layers[0].id = layer_id;
  d.shapes = {rectangle(layer_id)};
  // The first literal is wrapped in std::string because + cannot join two character pointers; from
  // there on each + appends to a string. Literals that merely stand next to each other are joined
  // before that.
  const std::string expected =
      std::string(R"({"bedHeight":400,"bedWidth":400,"layers":[{"airAssist":false,"bidirectional":true,)") +
      R"("colorHex":"#E5383B","crossHatch":false,"dither":"jarvis","hatchAngle":0,"id":")" + layer_id +
      R"(","interval":0.1,"invert":false,"minPower":0,"mode":"line","morvOffset":0,"name":"Cut",)"
      R"("output":true,"overscan":2.5,"passes":1,"power":100,"speed":300,"tabCount":0,"tabWidth":1,)"
      R"("visible":true,"zStep":0}],"maxPower":1000,"origin":{"anchor":"bottomLeft","mode":"bed"},)"
      R"("shapes":[{"colorLayers":{},"content":{"vector":{"_0":[{"closed":true,)"
      R"("points":[[0,0],[20,0],[20,10],[0,10]]}]}},"id":")" + shape_id + R"(","layerID":")" + layer_id +
      R"(","localSize":[20,10],"name":"Rectangle","placement":{"height":10,"rotation":0,"width":20,"x":50,"y":30}}],)"
      R"("variables":{"mergeHeaders":[],"mergeRows":[],"row":0,"serial":1,"serialDigits":3,"serialStep":1}})";
  EXPECT_EQ(design::to_json(d), expected);
}

// Shows how the two output forms differ for the same design. The file form writes a whole double
// as 400, the answer form as 400.0, so a client can tell floating fields from integer ones. The
// default layers carry fresh ids, so fragments are compared instead of the whole text.
TEST(DesignFileTest, NewDesignFileAndAnswer) {
  Design d;
  d.bed_width = 400;
  d.bed_height = 400;
  d.full_power_s = 1000;
  d.layers = DesignLayer::defaults();
  const std::string file = design::to_json(d);
  // rfind with position 0 can match at the start alone, which makes this a prefix test; a mismatch
  // prints the text.
  EXPECT_EQ(file.rfind(R"({"bedHeight":400,"bedWidth":400,"layers":[{)", 0), 0u) << file;
  EXPECT_NE(file.find(R"("maxPower":1000,)"), std::string::npos);
  EXPECT_EQ(file.find('\n'), std::string::npos);

  const std::string answer = json::to_text(design::write(d), json::Form::answer);
  EXPECT_EQ(answer.rfind(R"({"bedHeight":400.0,"bedWidth":400.0,"layers":[{)", 0), 0u) << answer;
  EXPECT_NE(answer.find(R"("maxPower":1000.0,)"), std::string::npos);
  EXPECT_NE(answer.find(R"("passes":1,)"), std::string::npos);  // integer fields stay integers
}

// Builds a design that strays from the defaults widely, because a field dropped by the writer or
// the reader would come back as its default and break the equality. It covers the three kinds of
// shape content, both kinds of text path, a group, colour layers and merge data. Shape 3 must stay
// the picture, since the round trip test looks it up by index.
Design rich_design() {
  Design d;
  d.bed_width = 400;
  d.bed_height = 300.5;
  d.full_power_s = 1000;
  d.layers = DesignLayer::defaults();
  // The space after \x1b ends the hex escape. The name mixes a control character, which JSON must
  // escape, with the two UTF-8 bytes of é.
  DesignLayer custom = DesignLayer::make("Esc\x1b layer \xC3\xA9", "#123ABC", LayerMode::image, 1234.5, 12.5);
  custom.passes = 3;
  custom.visible = false;
  custom.interval = 0.05;
  custom.overscan = 0;
  custom.bidirectional = false;
  custom.hatch_angle = 45;
  custom.dither = design::DitherMode::floydSteinberg;
  custom.invert = true;
  custom.min_power = 7.5;
  custom.cross_hatch = true;
  custom.morv_offset = -0.125;
  custom.tab_count = 4;
  custom.tab_width = 0.6;
  custom.air_assist = true;
  custom.z_step = 0.25;
  d.layers.push_back(custom);

  DesignShape drawing = rectangle(d.layers[0].id);
  // A reference into the variant held by drawing, so the edits below change the shape itself;
  // giving content another alternative would leave it dangling.
  auto& lines = std::get<design::VectorContent>(drawing.content).polylines;
  lines[0].color = "#FF0000";
  // 3.0000001 needs eight significant digits and 1e-7 an exponent, so a writer with a fixed number
  // of decimals would fail on them.
  lines.push_back({{{1.25, 2.5}, {3.0000001, 1e-7}}, false, "#00FF00"});
  drawing.color_layers = {{"#00FF00", d.layers[1].id}, {"#FF0000", d.layers[0].id}};
  drawing.group_id = group_id;
  // 9.5e15 and the 8.5e15 used further down lie on either side of the size at which the file form
  // changes how it writes whole doubles. -0.0 compares equal to 0, so the comparison of designs
  // cannot notice a lost sign; comparing the two written texts can, if the first one kept it.
  drawing.placement = {9.5e15, -0.0, 20, 10, 12.5};

  DesignShape arc_text;
  arc_text.id = design::new_id();
  arc_text.name = "Serial text";
  arc_text.layer_id = d.layers[1].id;
  design::TextPath arc;
  arc.kind = design::TextPathKind::arc;
  arc.radius = 40;
  arc.bottom = true;
  arc.position = 0.25;
  arc_text.content = design::TextContent{{"No. {serial}\n\"quoted\"", "Helvetica-Bold", 8.5, arc},
                                         {{{{0, 0}, {4, 0}, {4, 6}}, true, std::nullopt}}};
  arc_text.local_size = {4, 6};
  arc_text.placement = {8.5e15, 20, 4, 6, -90};
  arc_text.group_id = group_id;

  // The copy brings along id, group and arc. The id has to be renewed to keep shapes distinct, and
  // the group is cleared so that the design holds text both with and without one.
  DesignShape guided = arc_text;
  guided.id = design::new_id();
  guided.group_id.reset();
  design::TextPath outline;
  outline.kind = design::TextPathKind::outline;
  outline.points = {{0, 0}, {10, 0}, {10, 10}};
  outline.closed = true;
  outline.reversed = true;
  outline.position = 0.75;
  outline.origin = geom::Point{-1.5, 2};
  // Replaces the whole path, so the radius of 40 and the bottom flag of the arc do not linger in
  // the outline.
  std::get<design::TextContent>(guided.content).text.path = outline;

  DesignShape picture;
  picture.id = design::new_id();
  picture.name = "Photo";
  picture.layer_id = d.layers[3].id;
  std::vector<std::uint8_t> bytes;
  // 131 is odd, so the products modulo 256 run through all 256 byte values before repeating: 0,
  // 131, 6 and so on. 1000 bytes are 333 groups of three and one byte over, which also makes the
  // base64 text end in two padding signs.
  for (int i = 0; i < 1000; ++i) bytes.push_back(static_cast<std::uint8_t>(i * 131));
  picture.content = design::ImageContent{{design::PictureBytes(bytes), 16, 9, {0.1, -0.2, 1.8}}};
  picture.local_size = {16, 9};
  picture.placement = {100, 100, 32, 18, 0};

  d.shapes = {drawing, arc_text, guided, picture};
  d.origin = {origin::OriginMode::laserPosition, origin::Anchor::center};
  d.variables.serial = 42;
  d.variables.serial_step = -2;
  d.variables.serial_digits = 5;
  d.variables.merge_name = "list.csv";
  d.variables.merge_headers = {"Name", "City"};
  d.variables.merge_rows = {{"Ann", "Oslo"}, {"Bo", "Rome"}};
  d.variables.row = 1;
  return d;
}

// Needs both comparisons. Equal designs show that the reader restored the values, while equal
// bytes catch differences that == overlooks, such as the sign of zero. The fragments after that
// pin spellings which a consistent but changed writer would get past the round trip.
TEST(DesignFileTest, RichDesignSurvivesWriteReadWrite) {
  const Design d = rich_design();
  const std::string file = design::to_json(d);
  const auto read = design::from_json(file);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, d);
  EXPECT_EQ(design::to_json(*read), file);

  EXPECT_NE(file.find(R"("Esc\u001b layer )"), std::string::npos);
  // The file form adds .0 to 9.5e15 but not to 8.5e15. The comma in the second pattern matters:
  // without it the text would also match a number that goes on with .0.
  EXPECT_NE(file.find(R"("x":9500000000000000.0)"), std::string::npos);
  EXPECT_NE(file.find(R"("x":8500000000000000,)"), std::string::npos);
  EXPECT_NE(file.find(R"("points":[[1.25,2.5],[3.0000001,1e-7]])"), std::string::npos);
  EXPECT_NE(file.find(R"("origin":[-1.5,2])"), std::string::npos);
  EXPECT_NE(file.find(R"("data":")" + json::base64_encode(std::get<design::ImageContent>(d.shapes[3].content).image.data.bytes()) + "\""),
            std::string::npos);

  // Even the rich design differs between the forms in whole doubles: the tree in answer form gives
  // 400.0 where the file has 400.
  const std::string answer = json::to_text(design::write(d), json::Form::answer);
  EXPECT_NE(answer.find(R"("bedWidth":400.0)"), std::string::npos);
  EXPECT_NE(file.find(R"("bedWidth":400,)"), std::string::npos);
}

// The design file is written straight as text; the tree of write(Design) is
// what answers carry. Both give the same bytes for every design at hand: the
// readable designs of the fuzzing corpus, the rich design, and each drawing
// of the SVG corpus imported.
TEST(DesignFileTest, TheStraightWriterMatchesTheTreeOverTheCorpus) {
  // Compares the two writers in file form, the one form they share. The name goes into the failure
  // message, since hundreds of designs pass through here.
  const auto both_agree = [](const Design& d, const std::string& name) {
    EXPECT_EQ(design::to_json(d), json::to_text(design::write(d), json::Form::file)) << name;
  };
  both_agree(rich_design(), "rich design");
  std::size_t compared = 0;
  // Looks at the top level of the directory alone, and throws if the directory does not exist.
  for (const auto& entry : std::filesystem::directory_iterator(MORV_DESIGN_CORPUS)) {
    std::ifstream in(entry.path(), std::ios::binary);
    // The empty braces stand for a default-made iterator, which marks the end of the stream; the
    // file is read whole and in binary, so no line ending is changed.
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    // A fuzzing corpus also holds broken input, so files that do not read are skipped without a
    // failure.
    if (const auto read = design::from_json(bytes)) {
      both_agree(*read, entry.path().filename());
      ++compared;
    }
  }
  // Guards against an empty pass: if the reader began to refuse the corpus, the loop would compare
  // nothing and still succeed.
  EXPECT_GE(compared, 3u);

  // Paths are collected first, because the loop below needs to know which drawing is the last.
  // Directory order is unspecified, so which drawings share a design may differ between machines.
  std::vector<std::filesystem::path> drawings;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(MORV_SVG_CORPUS)) {
    if (entry.is_regular_file() && entry.path().extension() == ".svg") drawings.push_back(entry.path());
  }
  // An assertion that ends the test, as a wrong or thinned-out corpus directory would make the
  // rest meaningless.
  ASSERT_GT(drawings.size(), 500u);
  morv_ffi::Engine engine;
  std::size_t imported = 0;
  for (std::size_t i = 0; i < drawings.size(); ++i) {
    // A few drawings to a design, a new design now and then.
    if (i % 8 == 0) (void)morv_ffi::answer(engine, R"({"cmd":"open"})");
    const json::Value request = {{"cmd", "importDrawing"}, {"kind", "svg"},
                                 {"data", "file:" + drawings[i].string()}, {"name", drawings[i].filename().string()}};
    // Success is told by the answer beginning with the "ok" key. A refused drawing is not a
    // failure here; it just goes uncounted, and the total is checked at the end.
    if (morv_ffi::answer(engine, request.dump()).starts_with(R"({"ok")")) ++imported;
    // Compares once per design, after its eighth drawing, and also after the last one so that an
    // unfinished group is not missed. With 501 drawings the last group is 496 to 500, and i = 500
    // meets the second condition alone.
    if (i % 8 == 7 || i + 1 == drawings.size()) both_agree(engine.session->design, drawings[i].filename());
  }
  EXPECT_GT(imported, 400u);
}

// Runs through 2 modes times 9 anchors, 18 pairs. The casts rely on the enumerators being numbered
// from 0 without gaps, so a new mode or anchor needs a higher bound here to be covered.
TEST(DesignFileTest, JobOriginRoundTripsEveryCombination) {
  for (int mode = 0; mode < 2; ++mode) {
    for (int anchor = 0; anchor < 9; ++anchor) {
      const origin::JobOrigin o{static_cast<origin::OriginMode>(mode), static_cast<origin::Anchor>(anchor)};
      // Writes through the tree but reads with the text reader, so the two must agree on the
      // spelling of both enums.
      const auto read = json::read_text<origin::JobOrigin>(json::to_text(origin::write(o), json::Form::file));
      ASSERT_TRUE(read) << read.error();
      EXPECT_EQ(*read, o);
    }
  }
  EXPECT_EQ(json::to_text(origin::write(origin::JobOrigin{}), json::Form::file), R"({"anchor":"bottomLeft","mode":"bed"})");
}

// Non-finite numbers would make the file unreadable: they are written finite.
TEST(DesignFileTest, NonFiniteNumbersWriteAReadableFile) {
  Design d;
  d.bed_width = std::numeric_limits<double>::infinity();
  d.bed_height = -std::numeric_limits<double>::infinity();
  d.full_power_s = std::nan("");
  const auto read = design::from_json(design::to_json(d));
  ASSERT_TRUE(read) << read.error();
  // Infinity is written as the largest finite double with its sign kept, and the text has to carry
  // enough digits to give back exactly that value. NaN has no nearest number and becomes 0.
  EXPECT_EQ(read->bed_width, std::numeric_limits<double>::max());
  EXPECT_EQ(read->bed_height, -std::numeric_limits<double>::max());
  EXPECT_EQ(read->full_power_s, 0);
}

// ------------------------------------------------------------ value reader

template <class T>
std::string read_as(const Value& value) {
  // Returns "read" on success and the reader's message otherwise, so that one table column can
  // hold either outcome. The value itself is dropped here; ValuesReadAndDefaults checks values.
  const auto read = json::read_value<T>(value);
  return read ? "read" : read.error();
}

// Applies the patch to a sound layer, so an error can come from the patch alone. It has the
// signature of read_as, which lets patch rows stand in the same table.
std::string patched(const Value& patch) {
  const auto read = design::patch_layer(DesignLayer::make("Cut", "#E5383B", LayerMode::line, 300, 100), patch);
  return read ? "read" : read.error();
}

// Command arguments: every record that arrives as one, with the reader's message.
TEST(DesignValueReaderTest, Messages) {
  struct Row {
    const char* name;
    // Holds either an instance of read_as or patched, which share one signature though they read
    // different types.
    std::function<std::string(const Value&)> read;
    const char* argument;
    const char* message;
  };
  // An object may omit rotation. The array form takes the fields by position, so four values
  // suffice and five is the limit; with three, the message still counts the full 5 elements.
  const auto placement = read_as<design::Placement>;
  const auto tone = read_as<design::ToneAdjust>;
  // A map from a name to a placement, whose members may mix the object and the array form.
  const auto placements = read_as<design::Placements>;
  // The first nine of the 22 fields are required. Eight values therefore fail, and an object
  // lacking both id and output is reported for id, the earlier field.
  const auto layer = read_as<DesignLayer>;
  // The messages call this type TextSpec, not TextSettings. A null path counts as no path, while a
  // path that is given must name its kind.
  const auto text = read_as<design::TextSettings>;
  const auto guide = read_as<design::TextPath>;
  const auto job_origin = read_as<origin::JobOrigin>;
  // An enum reads from its exact, case-sensitive name or from an object with that name as its
  // single key and null as the value.
  const auto mode = read_as<LayerMode>;
  // Reads from an array of exactly two numbers; the object form with x and y is refused.
  const auto point = read_as<geom::Point>;
  const auto points = read_as<std::vector<geom::Point>>;
  const auto maybe_point = read_as<std::optional<geom::Point>>;
  // The passes rows show where integers end. 9223372036854775808 is 2^63, one above the largest
  // i64, and is still taken as an integer, so it is an invalid value. 18446744073709551616 is
  // 2^64, too large for the unsigned type as well, so it arrives as floating point and is an
  // invalid type. 2.0 is refused too: a whole value does not make it an integer. A lone unknown
  // key, as in OriginExtraKey, is ignored.
  const Row rows[] = {
      {"PlacementWithoutRotation", placement, R"({"x": 1, "y": 2, "width": 3, "height": 4})", "read"},
      {"PlacementWithoutHeight", placement, R"({"x": 1, "y": 2, "width": 3})", "missing field `height`"},
      {"PlacementMissingArgument", placement, "null", "invalid type: null, expected struct Placement"},
      {"PlacementTextNumber", placement, R"({"x": "1", "y": 2, "width": 3, "height": 4})",
       "invalid type: string \"1\", expected f64"},
      {"PlacementArrayForm", placement, "[1, 2, 3, 4]", "read"},
      {"PlacementArrayTooShort", placement, "[1, 2, 3]", "invalid length 3, expected struct Placement with 5 elements"},
      {"PlacementArrayTooLong", placement, "[1, 2, 3, 4, 5, 6]", "invalid length 6, expected fewer elements in array"},
      {"ToneOnlyGamma", tone, R"({"gamma": 1})", "missing field `brightness`"},
      {"ToneBoolean", tone, R"({"brightness": 0, "contrast": 0, "gamma": true})",
       "invalid type: boolean `true`, expected f64"},
      {"PlacementsMap", placements, R"({"A": {"x": 1, "y": 2, "width": 3, "height": 4}, "B": [0, 0, 1, 1, 90]})", "read"},
      {"PlacementsNotAMap", placements, "[]", "invalid type: sequence, expected a map"},
      {"PlacementsBadMember", placements, R"({"A": {"x": 1, "y": 2, "width": 3, "height": 4}, "B": {"x": 1}})",
       "missing field `y`"},
      {"PatchPasses", patched, R"({"passes": 2, "speed": 250.5})", "read"},
      {"PatchPassesFloat", patched, R"({"passes": 2.0})", "invalid type: floating point `2.0`, expected i64"},
      {"PatchPassesAboveSigned", patched, R"({"passes": 9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {"PatchPassesAboveUnsigned", patched, R"({"passes": 18446744073709551616})",
       "invalid type: floating point `18446744073709552000.0`, expected i64"},
      {"PatchSpeedText", patched, R"({"speed": "fast"})", "invalid type: string \"fast\", expected f64"},
      {"PatchVisibleInteger", patched, R"({"visible": 1})", "invalid type: integer `1`, expected a boolean"},
      {"PatchDitherCase", patched, R"({"dither": "Jarvis"})",
       "unknown variant `Jarvis`, expected one of `threshold`, `ordered`, `floydSteinberg`, `atkinson`, `jarvis`, "
       "`stucki`, `grayscale`"},
      {"PatchModeObject", patched, R"({"mode": {"image": null}})", "read"},
      {"PatchModeObjectWithValue", patched, R"({"mode": {"image": 1}})", "invalid type: integer `1`, expected unit"},
      {"PatchModeEmptyObject", patched, R"({"mode": {}})", "invalid value: map, expected map with a single key"},
      {"PatchModeTwoKeys", patched, R"({"mode": {"fill": null, "line": null}})",
       "invalid value: map, expected map with a single key"},
      {"PatchModeNumber", patched, R"({"mode": 3})", "invalid type: integer `3`, expected string or map"},
      {"PatchNullForDefaulted", patched, R"({"tabWidth": null})", "invalid type: null, expected f64"},
      {"PatchNotAnObject", patched, "[]", "missing patch"},
      {"LayerNineValues", layer, R"(["ID", "Cut", "#E5383B", "line", 300, 100, 1, true, true])", "read"},
      {"LayerEightValues", layer, R"(["ID", "Cut", "#E5383B", "line", 300, 100, 1, true])",
       "invalid length 8, expected struct DesignLayer with 22 elements"},
      {"LayerWithoutIdAndOutput", layer,
       R"({"name": "A", "colorHex": "#000000", "mode": "line", "speed": 1, "power": 1, "passes": 1, "visible": true})",
       "missing field `id`"},
      {"LayerWithoutOutput", layer,
       R"({"id": "I", "name": "A", "colorHex": "#000000", "mode": "line", "speed": 1, "power": 1, "passes": 1, "visible": true})",
       "missing field `output`"},
      {"TextNull", text, "null", "invalid type: null, expected struct TextSpec"},
      {"TextNullPath", text, R"({"string": "a", "fontName": "F", "size": 5, "path": null})", "read"},
      {"TextGuideWithoutKind", text, R"({"string": "a", "fontName": "F", "size": 5, "path": {"radius": 3}})",
       "missing field `kind`"},
      {"GuideKindLine", guide, R"({"kind": "line"})", "unknown variant `line`, expected `arc` or `outline`"},
      {"GuideArrayTooLong", guide, R"(["arc", 1, false, [], false, false, 0.5, null, 9])",
       "invalid length 9, expected fewer elements in array"},
      {"OriginCenter", job_origin, R"({"mode": "laserPosition", "anchor": "center"})", "read"},
      {"OriginLabelIsNoText", job_origin, R"({"mode": "laserPosition", "anchor": "Centre"})",
       "unknown variant `Centre`, expected one of `topLeft`, `top`, `topRight`, `left`, `center`, `right`, "
       "`bottomLeft`, `bottom`, `bottomRight`"},
      {"OriginModeCase", job_origin, R"({"mode": "Bed", "anchor": "center"})",
       "unknown variant `Bed`, expected `bed` or `laserPosition`"},
      {"OriginOnlyMode", job_origin, R"({"mode": "bed"})", "missing field `anchor`"},
      {"OriginEmpty", job_origin, "{}", "missing field `mode`"},
      {"OriginExtraKey", job_origin, R"({"mode": "bed", "anchor": "top", "x": 5})", "read"},
      {"OriginArrayForm", job_origin, R"(["bed", "center"])", "read"},
      {"OriginArrayTooShort", job_origin, R"(["bed"])", "invalid length 1, expected struct JobOrigin with 2 elements"},
      {"OriginEnumObjects", job_origin, R"({"mode": {"bed": null}, "anchor": {"top": null}})", "read"},
      {"OriginNumber", job_origin, "5", "invalid type: integer `5`, expected struct JobOrigin"},
      {"ModeText", mode, R"("fill")", "read"},
      {"ModeCase", mode, R"("Fill")", "unknown variant `Fill`, expected one of `line`, `fill`, `image`"},
      {"PointShort", point, "[1]", "invalid length 1, expected an array of length 2"},
      {"PointLong", point, "[1, 2, 3]", "invalid length 3, expected fewer elements in array"},
      {"PointObject", point, R"({"x": 1, "y": 2})", "invalid type: map, expected an array of length 2"},
      {"Points", points, "[[1, 2], [3.5, -4]]", "read"},
      {"PointsBadElement", points, "[[1, 2], [true, 0]]", "invalid type: boolean `true`, expected f64"},
      {"OptionalPointNull", maybe_point, "null", "read"},
  };
  // EXPECT instead of ASSERT lets the remaining rows run after a mismatch, and the row name tells
  // which one failed.
  for (const Row& row : rows) EXPECT_EQ(row.read(Value::parse(row.argument)), row.message) << row.name;
}

TEST(DesignValueReaderTest, ValuesReadAndDefaults) {
  const auto placement = json::read_value<design::Placement>(Value::parse("[1, 2, 3, 4]"));
  ASSERT_TRUE(placement);
  // The extra parentheses keep the preprocessor from splitting the braced list at its commas into
  // several macro arguments.
  EXPECT_EQ(*placement, (design::Placement{1, 2, 3, 4, 0}));

  const auto guide = json::read_value<design::TextPath>(Value::parse(R"({"kind": "arc"})"));
  ASSERT_TRUE(guide);
  // kind is left unset on purpose of the comparison: equality with the guide read from "arc" shows
  // that arc is also the default kind, next to a radius of 30 and a position of 0.5.
  design::TextPath arc;
  arc.radius = 30;
  arc.position = 0.5;
  EXPECT_EQ(*guide, arc);
  EXPECT_EQ(json::to_text(design::write(*guide), json::Form::file),
            R"({"bottom":false,"closed":false,"kind":"arc","points":[],"position":0.5,"radius":30,"reversed":false})");

  // Nine values fill the required fields; the other 13 must come out as make sets them, which the
  // comparison with a made layer shows.
  const auto layer = json::read_value<DesignLayer>(
      Value::parse(R"(["ID", "Cut", "#E5383B", "line", 300, 100, 1, true, true])"));
  ASSERT_TRUE(layer);
  DesignLayer expected = DesignLayer::make("Cut", "#E5383B", LayerMode::line, 300, 100);
  expected.id = "ID";
  EXPECT_EQ(*layer, expected);

  // A patch overlays the layer's own keys and reads back as the layer.
  DesignLayer custom = rich_design().layers.back();
  // An empty patch must change nothing, so the result equals the custom layer including its id and
  // its many settings away from the defaults.
  const auto same = design::patch_layer(custom, Value::object());
  ASSERT_TRUE(same);
  EXPECT_EQ(*same, custom);
  // Mixes an integer for a floating field with the object form of an enum. Comparing whole layers
  // proves that the keys not named in the patch kept their values.
  const auto faster = design::patch_layer(custom, Value::parse(R"({"speed": 99, "dither": {"stucki": null}})"));
  ASSERT_TRUE(faster);
  custom.speed = 99;
  custom.dither = design::DitherMode::stucki;
  EXPECT_EQ(*faster, custom);

  const auto map = json::read_value<design::Placements>(Value::parse(R"({"A": [1, 2, 3, 4, 90]})"));
  ASSERT_TRUE(map);
  EXPECT_EQ(map->at("A").rotation, 90);
}

// ------------------------------------------------------------ text reader

// A design file holding `layers` and `shapes` (JSON texts) and `more` keys.
std::string file_with(const std::string& layers, const std::string& shapes, const std::string& more = "") {
  // more is spliced in right before the closing brace, so it has to bring its own leading comma,
  // as in `, "origin": null`.
  return R"({"bedWidth": 400, "bedHeight": 300, "maxPower": 1000, "layers": )" + layers + R"(, "shapes": )" +
         shapes + more + "}";
}

// Holds just the nine required keys, so reading it also exercises the defaults of the other 13.
// Its id "L" is the layerID that shape_with writes.
const std::string cut_layer =
    R"({"id": "L", "name": "Cut", "colorHex": "#E5383B", "mode": "line", "speed": 300, "power": 100, "passes": 1, "visible": true, "output": true})";

// content goes in as raw JSON and may be malformed on purpose. As in file_with, more must start
// with a comma.
std::string shape_with(const std::string& content, const std::string& more = "") {
  return R"({"id": "S", "name": "N", "layerID": "L", "content": )" + content +
         R"(, "localSize": [1, 1], "placement": {"x": 0, "y": 0, "width": 1, "height": 1})" + more + "}";
}

// The payload of a content kind sits under the key "_0", inside an object named after the kind.
const std::string drawing = R"({"vector": {"_0": [{"points": [[0, 0], [1, 1]], "closed": false}]}})";
const std::string text_spec = R"({"string": "a", "fontName": "F", "size": 5})";

std::string file_error(const std::string& text) {
  const auto read = design::from_json(text);
  if (read) return "read";
  // Positions are the text reader's own; tested with it.
  const std::string& message = read.error();
  // Searches from the end, so that a message quoting the same words from its input is cut at the
  // real position. Without a position the check fails, and substr with npos then returns the whole
  // message.
  const std::size_t at = message.rfind(" at line ");
  EXPECT_NE(at, std::string::npos) << message;
  return message.substr(0, at);
}

// The text reader words some errors differently from the value reader. An empty mode object is
// "expected value" here but "invalid value: map, expected map with a single key" there, and a
// point of three numbers gives "trailing characters" instead of an invalid length. A change to one
// reader should not be copied blindly to the other.
TEST(DesignTextReaderTest, Messages) {
  struct Row {
    const char* name;
    // A std::string rather than a pointer, because the rows are put together at run time by
    // file_with and shape_with.
    std::string text;
    const char* message;
  };
  // Reading stops at the first error in the text. DuplicateSpeed is reported although that layer
  // also lacks its required keys, since missing fields can be known only once the object ends.
  // NoLayersAndAStrayLayerId reads: a layerID need not name a layer in the file. In
  // PictureBadBase64, "TQ" has two characters where base64 with padding needs four, "TQ==".
  const Row rows[] = {
      {"Minimal", file_with("[" + cut_layer + "]", "[" + shape_with(drawing) + "]"), "read"},
      {"NoLayersAndAStrayLayerId", file_with("[]", "[" + shape_with(drawing) + "]"), "read"},
      {"WithoutShapes", R"({"bedWidth": 1, "bedHeight": 1, "maxPower": 1, "layers": []})", "missing field `shapes`"},
      {"WithoutBedWidthAndLayers", R"({"bedHeight": 1, "maxPower": 1, "shapes": []})", "missing field `bedWidth`"},
      {"Empty", "", "EOF while parsing a value"},
      {"TrailingBytes", file_with("[]", "[]") + " x", "trailing characters"},
      {"DuplicateSpeed", file_with(R"([{"speed": 1, "speed": 2}])", "[]"), "duplicate field `speed`"},
      {"ModeEmptyObject", file_with(R"([{"mode": {}}])", "[]"), "expected value"},
      {"ModeNumber", file_with(R"([{"mode": 3}])", "[]"), "expected value"},
      {"ModeTwoKeys", file_with(R"([{"mode": {"line": null, "fill": null}}])", "[]"), "expected value"},
      {"ModeObjectWithValue", file_with(R"([{"mode": {"line": 1}}])", "[]"), "invalid type: integer `1`, expected unit"},
      {"ModeUnknown", file_with(R"([{"mode": "lines"}])", "[]"),
       "unknown variant `lines`, expected one of `line`, `fill`, `image`"},
      {"ContentAsText", file_with("[]", "[" + shape_with(R"("vector")") + "]"),
       "invalid type: unit variant, expected struct variant"},
      {"ContentUnknownText", file_with("[]", "[" + shape_with(R"("drawing")") + "]"),
       "unknown variant `drawing`, expected one of `vector`, `text`, `image`"},
      {"ContentUnknownKind", file_with("[]", "[" + shape_with(R"({"vectors": {"_0": []}})") + "]"),
       "unknown variant `vectors`, expected one of `vector`, `text`, `image`"},
      {"ContentSecondKey", file_with("[]", "[" + shape_with(R"({"vector": {"_0": []}, "x": 1})") + "]"),
       "expected value"},
      {"ContentEmpty", file_with("[]", "[" + shape_with("{}") + "]"), "expected value"},
      {"ContentNumber", file_with("[]", "[" + shape_with("5") + "]"), "expected value"},
      {"ContentKeyNotText", file_with("[]", "[" + shape_with("{5: 1}") + "]"), "key must be a string"},
      {"ContentUnfinished", R"({"shapes": [{"content": {"vector": {"_0": []})", "EOF while parsing an object"},
      {"TextWithoutOutline", file_with("[]", "[" + shape_with(R"({"text": {"_0": )" + text_spec + "}}") + "]"),
       "missing field `outline`"},
      {"TextPayloadArrayShort", file_with("[]", "[" + shape_with(R"({"text": [)" + text_spec + "]}") + "]"),
       "invalid length 1, expected struct variant ShapeContent::Text with 2 elements"},
      {"ImagePayloadArrayEmpty", file_with("[]", "[" + shape_with(R"({"image": []})") + "]"),
       "invalid length 0, expected struct variant ShapeContent::Image with 1 element"},
      {"VectorPayloadNumber", file_with("[]", "[" + shape_with(R"({"vector": 1})") + "]"),
       "invalid type: integer `1`, expected struct variant ShapeContent::Vector"},
      {"PictureBadBase64", file_with("[]", "[" + shape_with(R"({"image": {"_0": {"data": "TQ", "pixelWidth": 1, "pixelHeight": 1}}})") + "]"),
       "Invalid padding"},
      {"PicturePixelsFloat", file_with("[]", "[" + shape_with(R"({"image": {"_0": {"data": "", "pixelWidth": 640.0, "pixelHeight": 1}}})") + "]"),
       "invalid type: floating point `640.0`, expected i64"},
      {"ToneGivenMustBeWhole", file_with("[]", "[" + shape_with(R"({"image": {"_0": {"data": "", "pixelWidth": 1, "pixelHeight": 1, "tone": {"gamma": 1}}}})") + "]"),
       "missing field `brightness`"},
      {"PolylineWithoutClosed", file_with("[]", "[" + shape_with(R"({"vector": {"_0": [{"points": []}]}})") + "]"),
       "missing field `closed`"},
      {"PointTooLong", file_with("[]", "[" + shape_with(R"({"vector": {"_0": [{"points": [[1, 2, 3]], "closed": true}]}})") + "]"),
       "trailing characters"},
      {"ColorLayersNull", file_with("[]", "[" + shape_with(drawing, R"(, "colorLayers": null)") + "]"),
       "invalid type: null, expected a map"},
      {"OriginNull", file_with("[]", "[]", R"(, "origin": null)"), "invalid type: null, expected struct JobOrigin"},
      {"OriginMissingAnchor", file_with("[]", "[]", R"(, "origin": {"mode": "bed"})"), "missing field `anchor`"},
      {"VariablesShortArray", file_with("[]", "[]", R"(, "variables": [1, 1])"),
       "invalid length 2, expected struct TextVariables with 7 elements"},
      {"VariablesNegativeRow", file_with("[]", "[]", R"(, "variables": {"serial": 1, "serialStep": 1, "serialDigits": 3, "row": -1})"),
       "invalid value: integer `-1`, expected u64"},
      {"VariablesWithoutSerialStep", file_with("[]", "[]", R"(, "variables": {"serial": 1, "serialDigits": 3})"),
       "missing field `serialStep`"},
  };
  for (const Row& row : rows) EXPECT_EQ(file_error(row.text), row.message) << row.name;
}

TEST(DesignTextReaderTest, AbsentKeysAndNullsReadAsTheirDefaults) {
  // Null stands for an absent value in groupID, color, path and mergeName, whereas colorLayers and
  // origin refuse null in the table above. Both shapes have the id "S", and the reader accepts the
  // repetition.
  const std::string text = file_with(
      "[" + cut_layer + "]",
      "[" + shape_with(R"({"vector": {"_0": [{"points": [[0, 0]], "closed": true, "color": null}]}})",
                       R"(, "groupID": null, "unknown": [1, {"a": "b"}])") +
          ", " + shape_with(R"({"text": {"_0": {"string": "a", "fontName": "F", "size": 5, "path": null}, "outline": []}})",
                            R"(, "colorLayers": {"#FF0000": "A", "#00FF00": "B", "#FF0000": "C"})") + "]",
      R"(, "variables": {"serial": 1, "serialStep": 1, "serialDigits": 3, "mergeName": null})");
  const auto read = design::from_json(text);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->origin, (origin::JobOrigin{origin::OriginMode::bed, origin::Anchor::bottomLeft}));
  // The serial values given in the text are the same as the defaults, so the whole record can be
  // compared with a fresh one.
  EXPECT_EQ(read->variables, variables::TextVariables{});
  EXPECT_FALSE(read->shapes[0].group_id);
  EXPECT_TRUE(read->shapes[0].color_layers.empty());
  EXPECT_FALSE(std::get<design::VectorContent>(read->shapes[0].content).polylines[0].color);
  EXPECT_FALSE(std::get<design::TextContent>(read->shapes[1].content).text.path);
  // Of a colour given twice the later entry wins.
  EXPECT_EQ(read->shapes[1].color_layers, (std::map<std::string, std::string>{{"#00FF00", "B"}, {"#FF0000", "C"}}));
  DesignLayer cut = DesignLayer::make("Cut", "#E5383B", LayerMode::line, 300, 100);
  cut.id = "L";
  EXPECT_EQ(read->layers[0], cut);

  // Writing again puts in the keys the input left out, with their default values, and drops the
  // nulls and the unknown key.
  const std::string again = design::to_json(*read);
  EXPECT_NE(again.find(R"("origin":{"anchor":"bottomLeft","mode":"bed"})"), std::string::npos);
  EXPECT_NE(again.find(R"("variables":{"mergeHeaders":[],"mergeRows":[],"row":0,"serial":1,"serialDigits":3,"serialStep":1})"),
            std::string::npos);
  EXPECT_NE(again.find(R"("colorLayers":{},)"), std::string::npos);
  // "color" is searched with its quotes, as the bare word also occurs in colorHex and colorLayers,
  // which must be present.
  for (const char* gone : {"groupID", "\"color\"", "\"path\"", "unknown", "null"}) {
    EXPECT_EQ(again.find(gone), std::string::npos) << gone;
  }
  // All 22 layer keys are written back.
  EXPECT_NE(again.find(R"("tabWidth":1,"visible":true,"zStep":0})"), std::string::npos);
}

}  // namespace
