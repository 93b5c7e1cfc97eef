// Burns through the built engine library: preparing a burn, drawing its
// preview, text variables and CSV merges moving on after each send.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/session/actions.hpp"
#include "core/session/burn_actions.hpp"
#include "core/design/design_json.hpp"
#include "core/design/framing.hpp"
#include "core/burn/gcode.hpp"
#include "core/burn/job.hpp"
#include "core/burn/profile_json.hpp"
#include "core/design/shape_content.hpp"
#include "core/import/text.hpp"
#include "core/session/store.hpp"
#include "core/session/variables.hpp"
#include "design_testing.hpp"
#include "ffi_library.hpp"
#include "interface/burn.hpp"
#include "interface/commands.hpp"

namespace {

namespace fs = std::filesystem;
using json::Value;

// A square to cut, a patch to fill and a label "No. {serial}" to score.
design::Design fixture() {
  design::Design design = design_testing::bed_design();
  const std::string cut = design.layers[0].id, score = design.layers[1].id, fill = design.layers[2].id;
  design.shapes.push_back(
      design_testing::drawing({{{{10, 10}, {50, 10}, {50, 40}, {10, 40}}, true, std::nullopt}}, cut, "Square"));
  design.shapes.push_back(design_testing::drawing(
      {{{{100, 100}, {140, 100}, {140, 130}, {100, 130}}, true, std::nullopt}}, fill, "Patch"));
  design.shapes.push_back(design_testing::text(
      "No. {serial}", {{{{200, 50}, {230, 50}, {230, 60}, {200, 60}}, true, std::nullopt}}, 200, 50, score));
  return design;
}

// The design as the engine holds it once it has read its file.
design::Design as_read(const design::Design& design) { return *design::from_json(design::to_json(design)); }

// The design as a burn takes it: its label drawn again with the fields filled.
design::Design burned(design::Design design) {
  design::refresh_variable_text(design, text::outline, variables::resolve);
  return design;
}

std::string base64(std::string_view text) {
  return json::base64_encode({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

std::vector<double> flattened(const std::vector<toolpath::Move>& moves) {
  std::vector<double> numbers;
  for (const toolpath::Move& move : moves) numbers.insert(numbers.end(), {move.x, move.y, move.power, move.speed});
  return numbers;
}

// The object with one member set.
Value with(Value object, const char* key, const Value& value) {
  object[key] = value;
  return object;
}

template <class T>
std::string reader_message(const Value& value) {
  return json::read_value<T>(value).error();
}

class BurnCommandsTest : public testing::Test {
 protected:
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  std::string ask(const Value& request) const { return library().ask(request.dump()); }

  // The "ok" value of an answer that must succeed.
  Value ok(const Value& request) const {
    const Value answer = Value::parse(ask(request));
    EXPECT_TRUE(answer.contains("ok")) << request.dump() << " → " << answer.dump().substr(0, 400);
    return answer.contains("ok") ? answer["ok"] : Value();
  }

  // The error text of an answer that must fail.
  std::string error(const Value& request) const {
    const Value answer = Value::parse(ask(request));
    EXPECT_TRUE(answer.contains("error")) << request.dump();
    return answer.contains("error") ? answer["error"].get<std::string>() : "";
  }

  // Opens `design` from a design file of its own.
  void open(const design::Design& design) {
    fs::create_directories(folder_);
    const fs::path path = folder_ / "design.morv";
    ASSERT_EQ(store::write_atomic(path, design::to_json(design)), std::nullopt);
    ok({{"cmd", "open"}, {"path", path.string()}});
  }

  Value variables() const { return ok({{"cmd", "design"}})["variables"]; }

  virtual const ffi_testing::Library& library() const { return ffi_testing::shipped(); }

  fs::path folder_ = fs::temp_directory_path() /
                     ("morv-burns-" + std::to_string(::getpid()) + "-" +
                      testing::UnitTest::GetInstance()->current_test_info()->name());
};

// First in this file: no burn has been prepared in this process yet.
TEST_F(BurnCommandsTest, RenderBurnBeforeAnyBurnAnswersNothingPrepared) {
  // A copy of its own, in which no earlier test prepared a burn.
  const ffi_testing::Library fresh = ffi_testing::fresh_copy(MORV_FFI_LIBRARY);
  ASSERT_NE(fresh.handle, nullptr) << ::dlerror();
  EXPECT_EQ(fresh.ask(Value{{"cmd", "renderBurn"}}.dump()), R"({"error":"nothing prepared"})");
  EXPECT_EQ(fresh.ask(Value{{"cmd", "renderBurn"}, {"pixelsPerMM", 2}}.dump()), R"({"error":"nothing prepared"})");
}

TEST_F(BurnCommandsTest, SessionCommandsNeedAnOpenDesign) {
  // A copy of its own, in which no earlier test opened a design.
  const ffi_testing::Library fresh = ffi_testing::fresh_copy(MORV_FFI_LIBRARY);
  for (const char* name : {"prepareBurn", "frameOutline", "variables", "merge", "sentToLaser"}) {
    EXPECT_EQ(fresh.ask(Value{{"cmd", name}}.dump()), R"({"error":"no design open"})") << name;
  }
}

TEST_F(BurnCommandsTest, PrepareBurnAnswersTheBurnOfTheDesign) {
  open(fixture());
  const Value result = ok({{"cmd", "prepareBurn"}});
  const gcode::Output expected = gcode::generate(burned(as_read(fixture())), {});

  std::vector<std::string> keys;
  for (const auto& [key, value] : result.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"bed", "burnBounds", "estimatedSeconds", "layers", "moves", "name",
                                            "outsideBed", "pathCount", "rotary", "skipped",
                                            "startsAtLaserPosition", "text"}));
  EXPECT_EQ(result["name"], "Design");
  const std::string text = result["text"].get<std::string>();
  EXPECT_EQ(text.rfind("; Morv", 0), 0u) << text.substr(0, 80);
  EXPECT_EQ(text, expected.text);
  ASSERT_EQ(result["layers"].size(), expected.layers.size());
  ASSERT_EQ(expected.layers.size(), 3u);
  for (std::size_t i = 0; i < expected.layers.size(); ++i) {
    EXPECT_EQ(result["layers"][i], Value({{"detail", expected.layers[i].detail}, {"name", expected.layers[i].name}}));
  }
  EXPECT_EQ(result["pathCount"], expected.path_count);
  EXPECT_TRUE(result["pathCount"].is_number_unsigned());
  EXPECT_EQ(result["skipped"], Value::array());
  EXPECT_EQ(result["estimatedSeconds"].get<double>(), expected.estimated_seconds);
  EXPECT_GT(expected.estimated_seconds, 0);
  EXPECT_EQ(result["outsideBed"], false);
  EXPECT_EQ(result["startsAtLaserPosition"], false);
  EXPECT_EQ(result["rotary"], false);
  EXPECT_EQ(result["moves"].get<std::vector<double>>(), flattened(expected.moves));
  EXPECT_EQ(result["moves"].size() % 4, 0u);
  const auto bounds = toolpath::burn_bounds(expected.moves);
  ASSERT_TRUE(bounds);
  EXPECT_EQ(result["burnBounds"].get<std::vector<double>>(),
            (std::vector<double>{bounds->x, bounds->y, bounds->width, bounds->height}));

  // Reals keep their fraction, as in every answer.
  const std::string answer = ask({{"cmd", "prepareBurn"}});
  EXPECT_NE(answer.find(R"("bed":[400.0,300.0])"), std::string::npos);
  EXPECT_NE(answer.find(R"("burnBounds":[10.0,10.0,)"), std::string::npos);
  // Written in pieces, on two threads, byte for byte as the tree is written.
  EXPECT_EQ(json::to_text(Value::parse(answer), json::Form::answer), answer);
  // Preparing changes nothing: no undo step, and the same serial both times.
  EXPECT_EQ(Value::parse(answer)["ok"], result);
  EXPECT_EQ(ok({{"cmd", "view"}})["canUndo"], false);
}

TEST_F(BurnCommandsTest, RenderBurnDrawsTheLastBurnWithContent) {
  open(fixture());
  ok({{"cmd", "prepareBurn"}});
  const Value picture = ok({{"cmd", "renderBurn"}, {"pixelsPerMM", 2}});
  EXPECT_EQ(picture["width"], 800);
  EXPECT_EQ(picture["height"], 600);
  const auto rgba = json::base64_decode(picture["rgba"].get<std::string>());
  ASSERT_TRUE(rgba);
  EXPECT_EQ(rgba->size(), 800u * 600u * 4u);
  EXPECT_NE(std::count(rgba->begin(), rgba->end(), 0), std::ptrdiff_t(rgba->size())) << "nothing drawn";

  struct Row {
    const char* name;
    Value request;
    const char* answer;
  };
  const Row refusals[] = {
      {"NoScale", {{"cmd", "renderBurn"}}, R"({"error":"missing pixelsPerMM"})"},
      {"ScaleAsText", {{"cmd", "renderBurn"}, {"pixelsPerMM", "2"}}, R"({"error":"missing pixelsPerMM"})"},
      {"NoSize", {{"cmd", "renderBurn"}, {"pixelsPerMM", 0}}, R"({"error":"nothing to draw"})"},
  };
  for (const Row& row : refusals) EXPECT_EQ(ask(row.request), row.answer) << row.name;

  // An empty burn and a refused option keep the last burn that had moves.
  const std::string before = ask({{"cmd", "renderBurn"}, {"pixelsPerMM", 1}, {"travel", true}});
  ok({{"cmd", "clear"}});
  EXPECT_EQ(error({{"cmd", "prepareBurn"}}),
            "There's nothing to burn yet. Add shapes to a layer that has \"Burn this layer\" on.");
  ok({{"cmd", "undo"}});
  EXPECT_NE(error({{"cmd", "prepareBurn"}, {"scanOffsets", Value::object()}}), "");
  ok({{"cmd", "open"}});  // another design keeps it too
  EXPECT_EQ(ask({{"cmd", "renderBurn"}, {"pixelsPerMM", 1}, {"travel", true}}), before);
}

TEST_F(BurnCommandsTest, BurnOptionsComeFromTheRequest) {
  open(fixture());
  const design::Design design = burned(as_read(fixture()));
  const auto estimate = [&](const gcode::Options& options) {
    return Value(gcode::generate(design, options).estimated_seconds);
  };
  gcode::Options faster;
  faster.rapid_rate = 12000;
  faster.max_rate = 12000;
  faster.acceleration = 3000;
  gcode::Options limits;
  limits.rapid_rate = 1'000'000;
  limits.max_rate = 1'000'000;
  limits.acceleration = 1;
  const Value rotary = {{"enabled", true},      {"kind", "roller"},       {"axis", "y"},
                        {"mmPerRotation", 40.0}, {"rollerDiameter", 20.0}, {"objectDiameter", 60.0}};

  struct Row {
    const char* name;
    Value options;
    Value estimate;
    bool rotary;
  };
  const Row rows[] = {
      {"OnlyCmd", Value::object(), estimate({}), false},
      {"RateAsTextOrNull", {{"rapidRate", "8000"}, {"acceleration", nullptr}}, estimate({}), false},
      {"NullTables", {{"scanOffsets", nullptr}, {"rotary", nullptr}}, estimate({}), false},
      {"Numbers", {{"rapidRate", 12000}, {"acceleration", 3000.0}}, estimate(faster), false},
      // A laser reports 0 for a rate it does not know.
      {"ZeroIsNotGiven", {{"rapidRate", 0}, {"acceleration", -0.0}}, estimate({}), false},
      {"AtTheLimits", {{"rapidRate", 1'000'000}, {"acceleration", 1}}, estimate(limits), false},
      {"EmptyOffsetTable", {{"scanOffsets", {{"rows", Value::array()}}}}, estimate({}), false},
      {"Rotary", {{"rotary", rotary}}, Value(), true},
      // Settings that are off are not used, whatever they hold.
      {"RotaryOff", {{"rotary", with(with(rotary, "enabled", false), "mmPerRotation", 1e308)}}, estimate({}), false},
  };
  for (const Row& row : rows) {
    Value request = row.options;
    request["cmd"] = "prepareBurn";
    const Value result = ok(request);
    if (!row.estimate.is_null()) {
      EXPECT_EQ(result["estimatedSeconds"], row.estimate) << row.name;
    }
    EXPECT_EQ(result["rotary"], row.rotary) << row.name;
  }

  const std::string bad_offsets = reader_message<profile::ScanOffsetTable>(Value::object());
  const std::string bad_rotary = reader_message<profile::RotarySettings>(Value::object());
  EXPECT_NE(bad_offsets.find("rows"), std::string::npos) << bad_offsets;
  struct Refusal {
    const char* name;
    Value options;
    std::string answer;
  };
  const Refusal refusals[] = {
      {"BadOffsets", {{"scanOffsets", Value::object()}}, bad_offsets},
      {"OffsetsBeforeRotary", {{"scanOffsets", Value::object()}, {"rotary", Value::object()}}, bad_offsets},
      {"BadRotary", {{"rotary", Value::object()}}, bad_rotary},
      {"RotaryNotAnObject", {{"rotary", true}}, reader_message<profile::RotarySettings>(Value(true))},
      // Each was taken silently: an estimate of 6.7e303 s, or lines GRBL cannot read.
      {"RateTooFast", {{"rapidRate", 1e308}}, "rapidRate must be from 1 to 1000000 mm/min"},
      {"RateNegative", {{"rapidRate", -6000}}, "rapidRate must be from 1 to 1000000 mm/min"},
      {"RateDenormal", {{"rapidRate", 5e-324}}, "rapidRate must be from 1 to 1000000 mm/min"},
      {"AccelerationBelowOne", {{"acceleration", 0.5}}, "acceleration must be from 1 to 1000000 mm/s²"},
      {"AccelerationTooLarge", {{"acceleration", 1e7}}, "acceleration must be from 1 to 1000000 mm/s²"},
      {"OffsetFarOut", {{"scanOffsets", {{"rows", {{{"speed", 1000}, {"offset", 1e308}}}}}}},
       "scanOffsets offsets must lie within ±1000 mm"},
      {"OffsetSpeedFarOut", {{"scanOffsets", {{"rows", {{{"speed", -1e308}, {"offset", 0.1}}}}}}},
       "scanOffsets speeds must lie within ±1000000 mm/min"},
      {"RotaryTurnTooLong", {{"rotary", with(rotary, "mmPerRotation", 1e300)}},
       "rotary mmPerRotation must lie within ±1000000 mm"},
      {"RollerTooWide", {{"rotary", with(rotary, "rollerDiameter", -1e7)}},
       "rotary rollerDiameter must lie within ±1000000 mm"},
      {"ObjectTooWide", {{"rotary", with(rotary, "objectDiameter", 1e7)}},
       "rotary objectDiameter must lie within ±1000000 mm"},
  };
  for (const Refusal& row : refusals) {
    Value request = row.options;
    request["cmd"] = "prepareBurn";
    EXPECT_EQ(error(request), row.answer) << row.name;
  }
}

// A layer faster than the laser runs at the laser's rate: its turns were
// costed at the layer's speed, so 999,999 mm/min estimated longer than 6000.
TEST_F(BurnCommandsTest, TheLasersRateHoldsEverySpeedOfTheEstimate) {
  const auto estimate = [&](double speed, const Value& rate) {
    design::Design design = fixture();
    for (design::DesignLayer& layer : design.layers) layer.speed = speed;
    open(design);
    Value request = {{"cmd", "prepareBurn"}};
    if (!rate.is_null()) request["rapidRate"] = rate;
    return ok(request)["estimatedSeconds"].get<double>();
  };
  EXPECT_EQ(estimate(999'999, 6000), estimate(6000, 6000));
  EXPECT_GT(estimate(3000, 6000), estimate(6000, 6000)) << "slower layers still take longer";

  // Without the laser's rate every speed counts as the layer asks, as before.
  design::Design vast = fixture();
  for (design::DesignLayer& layer : vast.layers) layer.speed = 999'999;
  const double unheld = gcode::generate(burned(as_read(vast)), {}).estimated_seconds;
  EXPECT_EQ(estimate(999'999, nullptr), unheld);
  EXPECT_GT(unheld, estimate(6000, nullptr));
}

// An enabled rotary whose lengths in use were 0 burned the whole design onto
// one line, a negative one mirrored it, and a vast turn sent the head
// hundreds of kilometres: each is refused, naming the setting. Lengths the
// mapping does not use, and settings that are off, play no part.
TEST_F(BurnCommandsTest, RotaryLengthsInUseAreAboveZeroAndKeepTheBurnInReach) {
  open(fixture());
  const Value roller = {{"enabled", true},      {"kind", "roller"},       {"axis", "y"},
                        {"mmPerRotation", 40.0}, {"rollerDiameter", 20.0}, {"objectDiameter", 60.0}};
  const Value chuck = with(roller, "kind", "chuck");
  const Value a_axis = with(roller, "axis", "a");
  const auto text = [&](const Value& rotary) {
    Value request = {{"cmd", "prepareBurn"}};
    if (!rotary.is_null()) request["rotary"] = rotary;
    return ok(request)["text"].get<std::string>();
  };
  struct Row {
    const char* name;
    Value rotary;
    std::string refusal;
  };
  const Row rows[] = {
      {"turn of 0", with(roller, "mmPerRotation", 0), "rotary mmPerRotation must be above 0 mm"},
      {"turn backwards", with(roller, "mmPerRotation", -40), "rotary mmPerRotation must be above 0 mm"},
      {"roller of 0", with(roller, "rollerDiameter", 0), "rotary rollerDiameter must be above 0 mm"},
      {"chuck's object of 0", with(chuck, "objectDiameter", -0.0), "rotary objectDiameter must be above 0 mm"},
      {"A axis object below 0", with(a_axis, "objectDiameter", -60), "rotary objectDiameter must be above 0 mm"},
      {"a turn of a kilometre on a thin roller", with(with(roller, "mmPerRotation", 1e6), "rollerDiameter", 0.1),
       "rotary mmPerRotation and rollerDiameter take the burn past Y ±1000000 mm"},
      {"a chuck's unused roller", with(chuck, "rollerDiameter", 0), ""},
      {"the A axis's unused turn and roller", with(with(a_axis, "mmPerRotation", -1), "rollerDiameter", 0), ""},
      {"off, whatever it holds", with(with(roller, "enabled", false), "mmPerRotation", 0), ""},
  };
  for (const Row& row : rows) {
    Value request = {{"cmd", "prepareBurn"}, {"rotary", row.rotary}};
    if (row.refusal.empty()) {
      ok(request);
    } else {
      EXPECT_EQ(error(request), row.refusal) << row.name;
    }
  }

  // A rotary that is off burns as if none were given; a diameter below the
  // smallest counts as the smallest; an ordinary one writes its comment and
  // scales the Y words as it always has.
  EXPECT_EQ(text(with(roller, "enabled", false)), text(nullptr));
  EXPECT_EQ(text(with(roller, "rollerDiameter", 0.05)), text(with(roller, "rollerDiameter", 0.1)));
  const std::string ordinary = text(roller);
  EXPECT_NE(ordinary.find("\n; Rotary: roller, Y motor\n"), std::string::npos) << ordinary.substr(0, 200);
  // The square's corner at y 40, 30 mm above the burn's bottom edge at 10:
  // 30 × 40 / (20π) + 10.
  EXPECT_NE(ordinary.find("Y29.099"), std::string::npos) << ordinary;
}

// On the A axis the words are degrees: a design far up the bed turns the
// object past what GRBL can write.
TEST_F(BurnCommandsTest, ARotaryOnTheAAxisKeepsItsTurnInReach) {
  design::Design design = fixture();
  design.shapes.push_back(
      design_testing::drawing({{{{10, 1000}, {20, 1000}}, false, std::nullopt}}, design.layers[0].id, "Far"));
  open(design);
  const Value a_axis = {{"enabled", true},     {"kind", "chuck"},       {"axis", "a"},
                        {"mmPerRotation", 0.0}, {"rollerDiameter", 0.0}, {"objectDiameter", 0.05}};
  EXPECT_EQ(error({{"cmd", "prepareBurn"}, {"rotary", a_axis}}), "rotary objectDiameter takes the burn past A ±1000000°");
  ok({{"cmd", "prepareBurn"}, {"rotary", with(a_axis, "objectDiameter", 1.0)}});
}

TEST_F(BurnCommandsTest, NothingToBurnNamesWhatWasLeftOut) {
  design::Design design = design_testing::bed_design();
  design.shapes.push_back(design_testing::drawing({{{{10, 10}, {50, 10}}, false, std::nullopt}},
                                                  design.layers[2].id, "Line"));
  open(design);
  EXPECT_EQ(error({{"cmd", "prepareBurn"}}), "Nothing can be burned: Fill: 1 open path can't be filled");

  struct Row {
    std::vector<std::string> skipped;
    const char* text;
  };
  const Row rows[] = {
      {{}, "There's nothing to burn yet. Add shapes to a layer that has \"Burn this layer\" on."},
      {{"Fill: 1 open path can't be filled"}, "Nothing can be burned: Fill: 1 open path can't be filled"},
      {{"A: one", "B: two"}, "Nothing can be burned: A: one; B: two"},
  };
  for (const Row& row : rows) EXPECT_EQ(actions::nothing_to_burn(row.skipped), row.text);
}

// A text shape burns the outlines of its glyphs in an installed face.
TEST_F(BurnCommandsTest, TextShapesBurnInInstalledFaces) {
  design::Design design = design_testing::bed_design();
  const std::string score = design.layers[1].id;
  auto shape = design::text_shape({"Morv 42", "DejaVuSans", 8, std::nullopt}, score, std::nullopt, 20, 30);
  ASSERT_TRUE(shape);
  const design::Placement placed = shape->placement;
  EXPECT_GT(placed.width, 20);
  design.shapes.push_back(std::move(*shape));
  open(design);

  const Value result = ok({{"cmd", "prepareBurn"}});
  ASSERT_EQ(result["layers"].size(), 1u);
  EXPECT_EQ(result["layers"][0]["name"], "Score");
  const auto moves = result["moves"].get<std::vector<double>>();
  std::size_t burning = 0;
  for (std::size_t i = 0; i + 3 < moves.size(); i += 4) {
    if (moves[i + 2] <= 0) continue;
    ++burning;
    EXPECT_GE(moves[i], placed.x - 1e-6);
    EXPECT_LE(moves[i], placed.x + placed.width + 1e-6);
    EXPECT_GE(moves[i + 1], placed.y - 1e-6);
    EXPECT_LE(moves[i + 1], placed.y + placed.height + 1e-6);
  }
  EXPECT_GT(burning, 100u) << "the glyphs' curves, flattened";
}

// The G-code of a burn reaches the laser whole: as a job it keeps every
// command line and frames what the burn burns.
TEST_F(BurnCommandsTest, BurnResultBecomesAJobUnchanged) {
  open(fixture());
  const Value result = ok({{"cmd", "prepareBurn"}});
  const std::string text = result["text"].get<std::string>();
  const Value made = ok({{"cmd", "job"}, {"name", "Design"}, {"text", text}});

  std::vector<std::string> commands;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    if (auto cleaned = job::clean(std::string_view(text).substr(start, end - start))) commands.push_back(*cleaned);
    start = end + 1;
  }
  EXPECT_EQ(made["lines"].get<std::vector<std::string>>(), commands);
  // The same box, up to the rounding of the coordinates written (three
  // decimals; the label's glyph outlines are not on a round grid).
  const auto job_bounds = made["bounds"].get<std::vector<double>>();
  const auto burn_bounds = result["burnBounds"].get<std::vector<double>>();
  ASSERT_EQ(job_bounds.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(job_bounds[i], burn_bounds[i], 1e-3) << i;
}

TEST_F(BurnCommandsTest, SentToLaserMovesTheSerialOnAsOneUndoStep) {
  open(fixture());
  EXPECT_EQ(ok({{"cmd", "view"}})["hasVariableText"], true);
  const Value sent = ok({{"cmd", "sentToLaser"}});
  EXPECT_EQ(sent["canUndo"], true);
  EXPECT_EQ(variables()["serial"], 2);
  ok({{"cmd", "undo"}});
  EXPECT_EQ(variables()["serial"], 1);
  EXPECT_EQ(ok({{"cmd", "view"}})["canUndo"], false);

  Value record = {{"serial", 7}, {"serialStep", 5}, {"serialDigits", 4}};
  ok({{"cmd", "variables"}, {"variables", record}});
  ok({{"cmd", "sentToLaser"}});
  EXPECT_EQ(variables()["serial"], 12);
  EXPECT_EQ(variables()["serialDigits"], 4);

  // A design without variable text has nothing to move on.
  ok({{"cmd", "open"}});
  EXPECT_EQ(ok({{"cmd", "sentToLaser"}})["canUndo"], false);
  EXPECT_EQ(variables()["serial"], 1);
}

TEST_F(BurnCommandsTest, MergeWalksTheRowsUntilEveryRowIsBurned) {
  open(fixture());
  ok({{"cmd", "merge"}, {"data", base64("Name;City\r\nAnn;Oslo\r\n\r\nBob;Rome\r\nCid;Lima\r\n")}, {"name", "list.csv"}});
  Value held = variables();
  EXPECT_EQ(held["mergeName"], "list.csv");
  EXPECT_EQ(held["mergeHeaders"], Value::parse(R"(["Name","City"])"));
  EXPECT_EQ(held["mergeRows"], Value::parse(R"([["Ann","Oslo"],["Bob","Rome"],["Cid","Lima"]])"));
  EXPECT_EQ(held["row"], 0);

  for (int sent = 1; sent <= 3; ++sent) {
    ok({{"cmd", "prepareBurn"}});
    ok({{"cmd", "sentToLaser"}});
    EXPECT_EQ(variables()["row"], sent);
    EXPECT_EQ(variables()["serial"], 1 + sent);
  }
  const std::string exhausted(actions::merge_exhausted_text);
  EXPECT_EQ(error({{"cmd", "prepareBurn"}}), exhausted);
  // The spreadsheet is refused before any option is read.
  EXPECT_EQ(error({{"cmd", "prepareBurn"}, {"scanOffsets", Value::object()}}), exhausted);
  ok({{"cmd", "sentToLaser"}});
  EXPECT_EQ(variables()["row"], 3);

  // Setting the row back burns again; without the text the rows never run out.
  held = variables();
  held["row"] = 2;
  ok({{"cmd", "variables"}, {"variables", held}});
  ok({{"cmd", "prepareBurn"}});
  held["row"] = 3;
  ok({{"cmd", "variables"}, {"variables", held}});
  ok({{"cmd", "select"}, {"id", ok({{"cmd", "design"}})["shapes"][2]["id"]}});
  ok({{"cmd", "delete"}});
  ok({{"cmd", "prepareBurn"}});
}

TEST_F(BurnCommandsTest, VariableAndMergeArgumentsAreCheckedInOrder) {
  open(fixture());
  struct Row {
    const char* name;
    Value request;
    std::string answer;
  };
  const Row rows[] = {
      {"NoVariables", {{"cmd", "variables"}}, reader_message<variables::TextVariables>(Value())},
      {"VariablesWithoutSerial",
       {{"cmd", "variables"}, {"variables", {{"serialStep", 1}, {"serialDigits", 3}}}},
       reader_message<variables::TextVariables>(Value({{"serialStep", 1}, {"serialDigits", 3}}))},
      {"NoData", {{"cmd", "merge"}}, "missing data"},
      {"NoDataBeforeNoName", {{"cmd", "merge"}, {"data", 5}}, "missing data"},
      {"BadBase64", {{"cmd", "merge"}, {"data", "QQ"}, {"name", "a.csv"}},
       json::base64_decode("QQ").error()},
      {"NoName", {{"cmd", "merge"}, {"data", base64("A\n1\n")}}, "missing name"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(error(row.request), row.answer) << row.name;
  }
  EXPECT_EQ(ok({{"cmd", "view"}})["canUndo"], false) << "a refusal changed the design";

  // Bytes that are not UTF-8 still load, each bad sequence as U+FFFD.
  ok({{"cmd", "merge"}, {"data", base64("Name\nA\xff" "B\n\xc3\n")}, {"name", "odd.csv"}});
  EXPECT_EQ(variables()["mergeRows"], Value({{"A\xEF\xBF\xBD" "B"}, {"\xEF\xBF\xBD"}}));
}

TEST_F(BurnCommandsTest, MergeRefusesFilesAboveSixteenMegabytesAndRowsAboveOneHundredThousand) {
  open(fixture());
  ok({{"cmd", "merge"}, {"data", base64("Name\nAnn\n")}, {"name", "kept.csv"}});
  const Value kept = variables();
  const auto rows_of = [](std::size_t count) {
    std::string csv = "Name\n";
    for (std::size_t k = 0; k < count; ++k) csv += "a\n";
    return csv;
  };
  // Sparse: refused from its size, never read.
  const fs::path above_cap = folder_ / "above-cap.csv";
  { std::ofstream(above_cap, std::ios::binary); }
  fs::resize_file(above_cap, (std::uint64_t{16} << 20) + 1);

  struct Row {
    const char* name;
    Value data;
    const char* answer;
  };
  const Row rows[] = {
      {"FileAboveTheCap", "file:" + above_cap.string(), "That CSV file is larger than 16 MB, the most a merge takes."},
      {"TooManyRows", base64(rows_of(100'001)), "That CSV file has more than 100,000 rows, the most a merge takes."},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(error({{"cmd", "merge"}, {"data", row.data}, {"name", "big.csv"}}), row.answer) << row.name;
    EXPECT_EQ(variables(), kept) << row.name;
  }
}

// A typed text holds at most 10,000 characters; so does one filled in from
// any merge row, whichever way the fields come in.
TEST_F(BurnCommandsTest, AMergedRowMayNotFillATextPastTenThousandCharacters) {
  open(fixture());
  const auto settings = [](const std::string& text) {
    return Value{{"string", text}, {"fontName", "DejaVuSans"}, {"size", 10}};
  };
  ok({{"cmd", "addText"}, {morv_ffi::text_settings_member, settings("{Name}")}});
  const auto csv = [](std::size_t longest) { return "Name\nAnn\n" + std::string(longest, 'x') + "\nBo\n"; };
  const std::string refused(actions::merged_text_too_long);

  ok({{"cmd", "merge"}, {"data", base64(csv(100))}, {"name", "short.csv"}});
  const Value kept = variables();
  EXPECT_EQ(error({{"cmd", "merge"}, {"data", base64(csv(10'001))}, {"name", "long.csv"}}), refused);
  EXPECT_EQ(variables(), kept);
  Value given = kept;
  given["mergeRows"][1][0] = std::string(10'001, 'x');
  EXPECT_EQ(error({{"cmd", "variables"}, {"variables", given}}), refused);
  EXPECT_EQ(variables(), kept);
  // Exactly at the bound it is taken, and burns.
  ok({{"cmd", "merge"}, {"data", base64(csv(10'000))}, {"name", "edge.csv"}});
  EXPECT_EQ(variables()["mergeName"], "edge.csv");

  // With that merge in, a text that names the column twice is too long.
  const std::string filled(actions::filled_text_too_long);
  EXPECT_EQ(error({{"cmd", "addText"}, {morv_ffi::text_settings_member, settings("{name} {name}")}}), filled);
  EXPECT_EQ(error({{"cmd", "setText"}, {morv_ffi::text_settings_member, settings("{name} {name}")}}), filled);
  EXPECT_EQ(ok({{"cmd", "design"}})["shapes"].size(), 4u);
  ok({{"cmd", "setText"}, {morv_ffi::text_settings_member, settings("{ NAME }")}});
  EXPECT_EQ(error({{"cmd", "setText"}, {morv_ffi::text_settings_member, settings("Dear {name}")}}), filled) << "10,005 characters";
}

TEST_F(BurnCommandsTest, FrameOutlineTracesWhatBurns) {
  ok({{"cmd", "open"}});
  EXPECT_EQ(ask({{"cmd", "frameOutline"}}), R"({"ok":{"box":null,"outline":null}})");

  open(fixture());
  const design::Design design = as_read(fixture());
  const Value framed = ok({{"cmd", "frameOutline"}, {"laserPosition", {5, 6}}});
  EXPECT_EQ(framed["box"].get<std::vector<double>>(), (std::vector<double>{10, 10, 220, 120}));
  const auto outline = design::frame_outline(design, geom::Point{5, 6});
  ASSERT_TRUE(outline);
  EXPECT_EQ(framed["outline"], json::write(*outline));
}

// No number of these answers is null: on the way to the bed a design's
// geometry is held within 1e9 mm of the origin, its transform finite and the
// estimate below the largest double.
TEST_F(BurnCommandsTest, DesignsBeyondTheirNumbersStillAnswerNumbers) {
  constexpr double most = std::numeric_limits<double>::max();
  const auto finite_numbers = [](const Value& list) {
    return std::all_of(list.begin(), list.end(), [](const Value& number) { return number.is_number_float(); });
  };
  struct Row {
    const char* name;
    std::vector<geom::Point> points;
    design::Size local;
    design::Placement placement;
    std::vector<double> view_bounds;  // was [x, y, null, null] or worse
    std::vector<double> burn_bounds;
  };
  const Row rows[] = {
      {"PointsFarApart", {{-1e308, -1e308}, {1e308, 1e308}}, {1, 1}, {0, 0, 1, 1, 0}, {0, 0, 1, 1},
       {-1e9, -1e9, 2e9, 2e9}},
      {"TurnedBoxTooWide", {{0, 0}, {1, 1}}, {1, 1}, {0, 0, 1.5e308, 1.5e308, 45}, {-1e9, -1e9, 2e9, 2e9},
       {1e9, -1e9, 0, 2e9}},
      // Its scale, 1e310, is held at the largest double.
      {"ScaleTooLarge", {{0, 0}, {1e-300, 1e-300}}, {1e-300, 1e-300}, {0, 0, 1e10, 1e10, 0},
       {0, 0, most * 1e-300, most * 1e-300}, {0, 0, most * 1e-300, most * 1e-300}},
      // 6.6e307 degrees, a whole number of turns, overflowed on the way to radians.
      {"TurnTooLargeForRadians", {{0, 0}, {1, 0}}, {1, 1}, {0, 0, 1, 1, 6.6e307}, {0, 0, 1, 1}, {0, 0, 1, 0}},
  };
  for (const Row& row : rows) {
    design::Design design = design_testing::bed_design();
    design::DesignShape& shape = design.shapes.emplace_back();
    shape.id = shape.name = "S";
    shape.layer_id = design.layers[0].id;
    shape.content = design::VectorContent{{{row.points, false, std::nullopt}}};
    shape.local_size = row.local;
    shape.placement = row.placement;
    open(design);

    const Value view = ok({{"cmd", "view"}});
    EXPECT_EQ(view["burnBounds"].get<std::vector<double>>(), row.view_bounds) << row.name;
    EXPECT_TRUE(finite_numbers(view["shapes"][0]["bounds"])) << row.name;
    EXPECT_TRUE(finite_numbers(view["shapes"][0]["transform"])) << row.name;
    const Value burn = ok({{"cmd", "prepareBurn"}});
    EXPECT_EQ(burn["burnBounds"].get<std::vector<double>>(), row.burn_bounds) << row.name;
    EXPECT_TRUE(burn["estimatedSeconds"].is_number_float()) << row.name;
    EXPECT_TRUE(finite_numbers(burn["moves"])) << row.name;
  }
}

// A design file written before layer settings were bounded still opens, its
// settings held: power 150 % burned S1500 on a laser whose full power is
// 1000, and a speed of 1e308 wrote an F word of 309 digits.
TEST_F(BurnCommandsTest, LayerSettingsFromAFileAreHeldSoNoLineCarriesMoreThanFullPower) {
  design::Design design = fixture();
  design.layers[0].power = 150;
  design.layers[0].speed = 1e308;
  design.layers[2].power = 1e308;
  design.layers[2].min_power = -5;
  design.layers[2].speed = -20;
  open(design);
  const Value layers = ok({{"cmd", "design"}})["layers"];
  EXPECT_EQ(layers[0]["power"], 100.0);
  EXPECT_EQ(layers[0]["speed"], 1e6);
  EXPECT_EQ(layers[2]["power"], 100.0);
  EXPECT_EQ(layers[2]["minPower"], 0.0);
  EXPECT_EQ(layers[2]["speed"], 1.0);

  const std::string text = ok({{"cmd", "prepareBurn"}})["text"].get<std::string>();
  // The largest S and F words of the motion lines (comments hold neither).
  std::map<char, double> most{{'S', 0}, {'F', 0}};
  std::size_t at = 0;
  while ((at = text.find("\nG1", at)) != std::string::npos) {
    const std::size_t end = std::min(text.find('\n', at + 1), text.size());
    for (std::size_t k = at + 1; k < end; ++k) {
      if (!most.contains(text[k])) continue;
      std::size_t stop = k + 1;
      while (stop < end && (std::isdigit(static_cast<unsigned char>(text[stop])) || text[stop] == '.')) ++stop;
      double value = 0;
      std::from_chars(text.data() + k + 1, text.data() + stop, value);
      most[text[k]] = std::max(most[text[k]], value);
    }
    at = end;
  }
  EXPECT_EQ(most['S'], 1000) << text.substr(0, 600);
  EXPECT_EQ(most['F'], 1e6);
  EXPECT_NE(text.find("\n; Cut (Line): 1000000 mm/min, 100%\n"), std::string::npos);
  EXPECT_NE(text.find("\n; Fill (Fill): 1 mm/min, 100%\n"), std::string::npos);
}

// The moves' numbers are written through a cache of their texts; they must
// come out as the answer writer writes each one, repeats and clashes included.
TEST(MovesTextTest, WritesEveryNumberAsTheAnswerWriterDoes) {
  EXPECT_EQ(morv_ffi::moves_text({}), "[]");
  EXPECT_EQ(morv_ffi::moves_text({{400, -0.0, 0.3, 6000, 1}}), "[400.0,-0.0,0.3,6000.0]");
  std::vector<toolpath::Move> moves;
  std::uint64_t state = 7;
  for (int i = 0; i < 30000; ++i) {
    state = state * 6364136223846793005u + 1442695040888963407u;
    const double any = std::ldexp(double(state >> 11), -int(state % 90));
    moves.push_back({10 + (i % 300) * 0.1, any, (i % 256) / 255.0, i % 3 ? 6000.0 : std::nan(""), 0});
  }
  std::string expected;
  json::Writer writer(expected, json::Form::answer);
  writer.begin_array();
  for (const toolpath::Move& move : moves) writer.value(move.x).value(move.y).value(move.power).value(move.speed);
  writer.end_array();
  EXPECT_EQ(morv_ffi::moves_text(moves), expected);
}

class BurnLockTest : public BurnCommandsTest {
 protected:
  const ffi_testing::Library& library() const override { return ffi_testing::testing_build(); }
};

// The preview is drawn while a session command holds the session.
TEST_F(BurnLockTest, RenderBurnIsServedWhileTheSessionIsBusy) {
  ASSERT_NE(library().handle, nullptr) << ::dlerror();
  open(fixture());
  ok({{"cmd", "prepareBurn"}});
  ffi_testing::SessionHold hold(library());
  ASSERT_TRUE(hold.held());
  EXPECT_EQ(ask({{"cmd", "renderBurn"}, {"pixelsPerMM", 0.5}}).rfind(R"({"ok":{"height":150,)", 0), 0u);
  EXPECT_FALSE(hold.done());
  EXPECT_EQ(hold.release().rfind(R"({"ok":{"bed":)", 0), 0u);
}

// A fault under the last burn's lock leaves the preview busy for good; the
// other commands are served as before.
TEST_F(BurnLockTest, AFaultWhileDrawingLeavesRenderBurnBusy) {
  ASSERT_NE(library().handle, nullptr) << ::dlerror();
  EXPECT_EQ(ask({{"cmd", "renderBurn"}, {"testFault", "lastBurn"}}), ffi_testing::fault);
  EXPECT_EQ(ask({{"cmd", "renderBurn"}, {"pixelsPerMM", 2}}), R"({"error":"busy"})");
  EXPECT_EQ(ask({{"cmd", "job"}, {"name", "a"}, {"text", "G0X1"}}).rfind(R"({"ok":)", 0), 0u);
  // A burn is still answered; it is only not kept.
  open(fixture());
  EXPECT_EQ(ok({{"cmd", "prepareBurn"}})["name"], "Design");
  EXPECT_EQ(ask({{"cmd", "renderBurn"}, {"pixelsPerMM", 2}}), R"({"error":"busy"})");
}

}  // namespace
