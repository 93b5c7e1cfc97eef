// The material commands through the built engine library: the built-in
// library, applying a preset to a layer, and burning the material test.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "core/burn/gcode.hpp"
#include "core/burn/materials.hpp"
#include "core/design/design_json.hpp"
#include "core/session/store.hpp"
#include "design_testing.hpp"
#include "ffi_library.hpp"

namespace {

namespace fs = std::filesystem;
using json::Value;

// Five powers by five speeds give 25 squares, each with its own layer, and the labels add one more
// layer.
Value test_json() {
  return Value::parse(R"({"mode":"fill","powerMin":20,"powerMax":100,"powerSteps":5,"speedMin":1000,
      "speedMax":5000,"speedSteps":5,"cellSize":8,"gap":2,"interval":0.1,"passes":1,"labels":true,
      "labelPower":20,"labelSpeed":1500})");
}

// Every field that a layer must keep when a preset is applied is set here, with visible and output
// both off, so a field copied by mistake shows up.
Value preset_json() {
  return Value::parse(R"({"id":"P-1","material":"Birch plywood","purpose":"engrave","notes":"",
      "settings":{"id":"PRESET-LAYER","name":"Birch","colorHex":"#123456","mode":"fill","speed":2400,
      "power":35,"passes":2,"visible":false,"output":false,"interval":0.08,"airAssist":true}})");
}

// Each test talks to the engine library in JSON text, one request and one answer at a time. The
// library remembers the open design and its undo history between calls, so the order of the
// commands within a test matters.
class MaterialCommandsTest : public testing::Test {
 protected:
  // Tests that open no design never create the folder. The error code overload does not throw, so
  // a missing folder or a failed removal cannot upset the test.
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  static const ffi_testing::Library& library() { return ffi_testing::shipped(); }
  // Returns the raw text, so that refusals can be compared character for character.
  static std::string ask(const Value& request) { return library().ask(request.dump()); }

  // For commands that must succeed. A refusal is reported as a failure with the request and answer
  // cut short, and a null value is returned so the test runs on.
  static Value ok(const Value& request) {
    const Value answer = Value::parse(ask(request));
    EXPECT_TRUE(answer.contains("ok")) << request.dump().substr(0, 200) << " → " << answer.dump().substr(0, 400);
    return answer.contains("ok") ? answer["ok"] : Value();
  }

  // The design goes through a real file because the open command takes a path. A failed assertion
  // here leaves only this function, not the calling test.
  void open(const design::Design& design) {
    fs::create_directories(folder_);
    const fs::path path = folder_ / "design.morv";
    ASSERT_EQ(store::write_atomic(path, design::to_json(design)), std::nullopt);
    ok({{"cmd", "open"}, {"path", path.string()}});
  }

  // The process id and the test's name keep tests that run at the same time out of each other's
  // folder.
  fs::path folder_ = fs::temp_directory_path() /
                     ("morv-materials-" + std::to_string(::getpid()) + "-" +
                      testing::UnitTest::GetInstance()->current_test_info()->name());
};

TEST_F(MaterialCommandsTest, MakerLibraryAnswersTheWholeLibraryWithoutADesign) {
  ASSERT_NE(library().handle, nullptr) << ::dlerror();
  const std::string answer = ask({{"cmd", "makerLibrary"}});
  // The expected answer is made from the same shipped text by the module's own reader and writer.
  // The literal fragments below then pin the written form, which that comparison alone would not.
  const auto shipped = materials::read_library(materials::shipped_text());
  ASSERT_TRUE(shipped) << shipped.error();
  EXPECT_EQ(answer, R"({"ok":)" + json::to_text(materials::write(*shipped), json::Form::answer) + "}");
  EXPECT_EQ(answer.rfind(R"({"ok":{"charts":[)", 0), 0u);
  EXPECT_NE(answer.find(R"("machines":[{"bed":[200.0,150.0],"brand":"BlazeX","model":"M3","modules":[5.0,10.0]},)"),
            std::string::npos);
  // A module power that is not whole is written as it is.
  EXPECT_NE(answer.find(R"({"bed":[300.0,300.0],"brand":"Twotrees","model":"TTS-55","modules":[5.5]}]})"),
            std::string::npos);
  EXPECT_NE(answer.find(R"("brand":"Twotrees","model":"TTS-55","module":5.5,)"), std::string::npos);
  EXPECT_NE(answer.find(R"("passes":6,"power":100.0,)"), std::string::npos);
  // A key the command does not know is ignored.
  EXPECT_EQ(ask({{"cmd", "makerLibrary"}, {"anything", 1}}), answer);
}

TEST_F(MaterialCommandsTest, RacingFirstCallsAllGetTheSameLibrary) {
  constexpr int threads = 8;
  // No thread goes past the latch until all eight have arrived, so the first calls fall as close
  // together as possible.
  std::latch start(threads);
  std::vector<std::string> answers(threads);
  std::vector<std::thread> running;
  for (int i = 0; i < threads; ++i) {
    running.emplace_back([&, i] {
      start.arrive_and_wait();
      // Each thread writes only its own slot of a vector that already has its full size, so no
      // lock is needed, and the slots are read after the joins.
      answers[static_cast<std::size_t>(i)] = ask({{"cmd", "makerLibrary"}});
    });
  }
  for (std::thread& thread : running) thread.join();
  for (const std::string& answer : answers) EXPECT_EQ(answer, answers.front());
  EXPECT_EQ(Value::parse(answers.front())["ok"]["charts"].size(), 17u);
}

TEST_F(MaterialCommandsTest, ApplyPresetKeepsTheLayersIdentity) {
  open(design_testing::bed_design());
  const Value before = ok({{"cmd", "design"}})["layers"][2];

  ok({{"cmd", "applyPreset"}, {"preset", preset_json()}, {"layer", before["id"]}});
  const Value after = ok({{"cmd", "design"}})["layers"][2];
  Value expected = preset_json()["settings"];
  // The expected layer is the preset's settings with these five fields put back from the layer as
  // it was.
  for (const char* kept : {"id", "name", "colorHex", "visible", "output"}) expected[kept] = before[kept];
  // Passing through the layer type fills in the defaults of keys the preset leaves out, since the
  // engine answers with complete layers.
  const auto layer = json::read_value<design::DesignLayer>(expected);
  ASSERT_TRUE(layer) << layer.error();
  EXPECT_EQ(after, design::write(*layer));
  EXPECT_EQ(ok({{"cmd", "view"}})["canUndo"], true);
  // One undo takes back the whole preset, however many fields it changed.
  ok({{"cmd", "undo"}});
  EXPECT_EQ(ok({{"cmd", "design"}})["layers"][2], before);

  // A layer id that names no layer changes nothing and leaves no undo step.
  const Value design = ok({{"cmd", "design"}});
  ok({{"cmd", "applyPreset"}, {"preset", preset_json()}, {"layer", "NO-SUCH-LAYER"}});
  EXPECT_EQ(ok({{"cmd", "design"}}), design);
  // The undo above emptied the history, so a step recorded by the request that changed nothing
  // would show here.
  EXPECT_EQ(ok({{"cmd", "view"}})["canUndo"], false);

  struct Row {
    const char* name;
    Value request;
    const char* answer;
  };
  Value no_notes = preset_json();
  no_notes.erase("notes");
  Value settings_without_name = preset_json();
  settings_without_name["settings"].erase("name");
  // The layer "x" names nothing, but the error in the preset is the one reported. The whole answer
  // is compared, so the wording counts.
  const Row refusals[] = {
      {"NoPreset", {{"cmd", "applyPreset"}, {"layer", "x"}},
       R"({"error":"invalid type: null, expected struct MaterialPreset"})"},
      {"NoNotes", {{"cmd", "applyPreset"}, {"preset", no_notes}, {"layer", "x"}},
       R"({"error":"missing field `notes`"})"},
      {"SettingsWithoutName", {{"cmd", "applyPreset"}, {"preset", settings_without_name}, {"layer", "x"}},
       R"({"error":"missing field `name`"})"},
      // The preset is read before the layer.
      {"NoLayer", {{"cmd", "applyPreset"}, {"preset", preset_json()}}, R"({"error":"missing layer"})"},
      {"LayerAsNumber", {{"cmd", "applyPreset"}, {"preset", preset_json()}, {"layer", 3}},
       R"({"error":"missing layer"})"},
  };
  for (const Row& row : refusals) EXPECT_EQ(ask(row.request), row.answer) << row.name;
  EXPECT_EQ(ok({{"cmd", "design"}}), design);
}

TEST_F(MaterialCommandsTest, MaterialTestBurnsItsOwnGrid) {
  design::Design open_design = design_testing::bed_design();
  open_design.full_power_s = 255;
  open(open_design);
  const Value design_before = ok({{"cmd", "design"}});

  const Value result = ok({{"cmd", "materialTest"}, {"test", test_json()}});
  EXPECT_EQ(result["name"], "Material test");
  EXPECT_EQ(result["bed"], Value::array({400.0, 300.0}));
  EXPECT_EQ(result["startsAtLaserPosition"], true);

  // The grid the engine laid out, burned as a burn of that design would be.
  const auto test = json::read_value<materials::MaterialTest>(test_json());
  // Full power and bed size come from the open design, 255 and 400 by 300. Origin and font are
  // left to their defaults.
  const design::Design grid = materials::test_design(*test, std::nullopt, std::nullopt, 255, 400, 300);
  // 25 squares, 5 speed labels and 5 power labels. A label that draws nothing is left out, so a
  // missing font would lower the count before the G-code is compared.
  ASSERT_EQ(grid.shapes.size(), 35u) << "every label drew";
  const gcode::Output expected = gcode::generate(grid, {});
  EXPECT_EQ(result["text"], expected.text);
  std::vector<std::string> names;
  for (const Value& layer : result["layers"]) names.push_back(layer["name"]);
  ASSERT_EQ(names.size(), 26u);
  EXPECT_EQ(names.front(), "20 % at 1000");
  // Speeds run fastest: index 7 is row 7 / 5 = 1 and column 7 % 5 = 2, hence the second power and
  // the third speed.
  EXPECT_EQ(names[7], "40 % at 3000");
  EXPECT_EQ(names[24], "100 % at 5000");
  EXPECT_EQ(names.back(), "Labels");
  EXPECT_EQ(result["pathCount"], expected.path_count);

  // Neither the open design nor its undo history changed; the preview draws the test.
  EXPECT_EQ(ok({{"cmd", "design"}}), design_before);
  EXPECT_EQ(ok({{"cmd", "view"}})["canUndo"], false);
  EXPECT_TRUE(ok({{"cmd", "renderBurn"}, {"pixelsPerMM", 1}}).contains("rgba"));

  // One row of an unrounded power.
  Value single = test_json();
  // With one step the lowest power is used as given, without rounding, and the highest plays no
  // part.
  single["powerMin"] = 37.5;
  single["powerSteps"] = 1;
  single["labels"] = false;
  const Value one_row = ok({{"cmd", "materialTest"}, {"test", single}});
  ASSERT_EQ(one_row["layers"].size(), 5u);
  EXPECT_EQ(one_row["layers"][0]["name"], "37.5 % at 1000");
  EXPECT_EQ(one_row["layers"][4]["name"], "37.5 % at 5000");

  // The largest grid: ten by ten, labelled.
  Value largest = test_json();
  // The 25 steps are cut to ten, which makes 10 × 10 squares and one layer for the labels, 101
  // layers in all.
  largest["powerSteps"] = 25;
  largest["speedSteps"] = 10;
  EXPECT_EQ(ok({{"cmd", "materialTest"}, {"test", largest}})["layers"].size(), 101u);

  // A step count must be written as an integer, so 5.0 is refused even though its value is whole.
  Value fraction = test_json();
  fraction["powerSteps"] = 5.0;
  Value no_gap = test_json();
  no_gap.erase("gap");
  EXPECT_EQ(ask({{"cmd", "materialTest"}}), R"({"error":"invalid type: null, expected struct MaterialTest"})");
  EXPECT_EQ(ask({{"cmd", "materialTest"}, {"test", fraction}}),
            R"({"error":"invalid type: floating point `5.0`, expected i64"})");
  EXPECT_EQ(ask({{"cmd", "materialTest"}, {"test", no_gap}}), R"({"error":"missing field `gap`"})");
  // The burn options are read as for any burn.
  EXPECT_EQ(ask({{"cmd", "materialTest"}, {"test", test_json()}, {"rotary", 3}}),
            ask({{"cmd", "prepareBurn"}, {"rotary", 3}}));
}

// Its powers are percentages of full power and its speeds stay writable, as
// a layer's are; the labels' settings count only when there are labels.
TEST_F(MaterialCommandsTest, MaterialTestPowersAndSpeedsAreHeldToTheirRanges) {
  open(design_testing::bed_design());
  struct Row {
    const char* key;
    Value value;
    std::string answer;
  } const rows[] = {
      {"powerMin", -1, "powerMin must be from 0 to 100 %"},
      {"powerMax", 150, "powerMax must be from 0 to 100 %"},
      {"powerMax", 1e308, "powerMax must be from 0 to 100 %"},
      {"speedMin", 0, "speedMin must be from 1 to 1000000 mm/min"},
      {"speedMax", 1e308, "speedMax must be from 1 to 1000000 mm/min"},
      {"labelPower", 101, "labelPower must be from 0 to 100 %"},
      {"labelSpeed", 0.5, "labelSpeed must be from 1 to 1000000 mm/min"},
  };
  for (const Row& row : rows) {
    Value test = test_json();
    // Only one key differs from a good test, so the refusal must name that key with its range and
    // unit.
    test[row.key] = row.value;
    EXPECT_EQ(ask({{"cmd", "materialTest"}, {"test", test}}), Value({{"error", row.answer}}).dump()) << row.key;
  }
  // With labels off, a label speed of 0 passes that would otherwise be refused. Power 0 and speed
  // 1000000 are the ends of their ranges and are accepted.
  Value unlabelled = test_json();
  unlabelled["labels"] = false;
  unlabelled["labelSpeed"] = 0;
  unlabelled["powerMin"] = 0;
  unlabelled["speedMax"] = 1e6;
  // The top speed must appear in the G-code as plain digits, not in exponent form.
  EXPECT_NE(ok({{"cmd", "materialTest"}, {"test", unlabelled}})["text"].get<std::string>().find("F1000000"),
            std::string::npos);
}

}  // namespace
