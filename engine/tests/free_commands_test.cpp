/*
 * Sends JSON requests as text to `morv_ffi::answer` and compares the complete answer strings,
 * which pins key order and number formatting along with the values. The tests fill tables of
 * requests and expected answers and run them through the fixture's `ask`. A success comes back
 * under `ok`, a refusal under `error`. The font test also depends on which faces the machine has
 * installed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/burn/gcode.hpp"
#include "interface/lib.hpp"

namespace {

using json::Value;

// GoogleTest builds a new fixture for each test, so no engine is carried from one test to the
// next. The rows of one table do share an engine, and run in order.
class FreeCommandsTest : public testing::Test {
 protected:
  std::string ask(const Value& request) { return morv_ffi::answer(engine_, request.dump()); }
  morv_ffi::Engine engine_;
};

TEST_F(FreeCommandsTest, JobAnswersItsLinesBoundsOutlineAndFlags) {
  const std::string laser_job = std::string(gcode::laser_position_marker) + "\nG0 X2 Y1\nM4 S100\nG1 X10 Y5 F600\nM5";
  struct Row {
    const char* name;
    Value request;
    const char* answer;
  };
  // Error line numbers count blank lines: the long line is the third, and its length is 3 + 80 =
  // 83. A `text` that is a number counts as missing. In the bed job the first burning move has no
  // move before it, so its bounds start at (0, 0).
  const Row rows[] = {
      {"MissingName", {{"cmd", "job"}, {"text", "G0X1"}}, R"({"error":"missing name"})"},
      {"MissingText", {{"cmd", "job"}, {"name", "a"}, {"text", 5}}, R"({"error":"missing text"})"},
      {"Empty", {{"cmd", "job"}, {"name", "a"}, {"text", "; only a comment\n"}}, R"({"error":"Empty"})"},
      {"LineTooLong",
       {{"cmd", "job"}, {"name", "a"}, {"text", "G0X1\n\nG1X" + std::string(80, '1')}},
       R"({"error":"LineTooLong { line_number: 3, length: 83 }"})"},
      {"NothingBurns",
       {{"cmd", "job"}, {"name", "Travel"}, {"text", "G0 X5"}},
       R"({"ok":{"bounds":null,"lines":["G0X5"],"name":"Travel","outline":null,)"
       R"("startsAtLaserPosition":false,"usesConstantPower":false}})"},
      {"PlacedAtTheGivenPoint",
       {{"cmd", "job"}, {"name", "Here"}, {"text", laser_job}, {"placeAt", {100, 200}}},
       R"({"ok":{"bounds":[102.0,201.0,8.0,4.0],"lines":["G0X102Y201","M4S100","G1X110Y205F600","M5"],)"
       R"("name":"Here","outline":[[102.0,201.0],[110.0,201.0],[110.0,205.0],[102.0,205.0]],)"
       R"("startsAtLaserPosition":false,"usesConstantPower":false}})"},
      {"PlaceAtOfOneNumberIsIgnored",
       {{"cmd", "job"}, {"name", "Here"}, {"text", laser_job}, {"placeAt", {100}}},
       R"({"ok":{"bounds":[2.0,1.0,8.0,4.0],"lines":["G0X2Y1","M4S100","G1X10Y5F600","M5"],"name":"Here",)"
       R"("outline":[[2.0,1.0],[10.0,1.0],[10.0,5.0],[2.0,5.0]],)"
       R"("startsAtLaserPosition":true,"usesConstantPower":false}})"},
      // Placing grows the 79-character line to 83: refused as a read line is.
      {"PlacingMakesALineTooLong",
       {{"cmd", "job"},
        {"name", "Here"},
        {"text", laser_job + "\nG1X0Y0F1000F1000F1000F1000F1000F1000F1000F1000F1000F1000F1000F1000F1000F1000S10"},
        {"placeAt", {100, 100}}},
       R"({"error":"LineTooLong { line_number: 6, length: 83 }"})"},
      {"BedJobIsNotPlaced",
       {{"cmd", "job"}, {"name", "Bed"}, {"text", "M4 S100\nG1 X10 Y5 F600"}, {"placeAt", {100, 200}}},
       R"({"ok":{"bounds":[0.0,0.0,10.0,5.0],"lines":["M4S100","G1X10Y5F600"],"name":"Bed",)"
       R"("outline":[[0.0,0.0],[10.0,0.0],[10.0,5.0],[0.0,5.0]],)"
       R"("startsAtLaserPosition":false,"usesConstantPower":false}})"},
  };
  for (const Row& row : rows) EXPECT_EQ(ask(row.request), row.answer) << row.name;
}

TEST_F(FreeCommandsTest, FrameAnswersTheFrameJobsLines) {
  const Value base = {{"cmd", "frame"}, {"power", 0.5}, {"maxS", 1000}, {"feed", 3000}};
  // Copies `base` before setting members, so a row can add to or replace parts of a complete
  // request without changing the next row's.
  const auto with = [&](std::initializer_list<std::pair<const char*, Value>> members) {
    Value request = base;
    for (const auto& [key, value] : members) request[key] = value;
    return request;
  };
  // Left, bottom, width and height: the frame therefore runs to X40 (10 + 30) and Y60 (20 + 40).
  const Value box = Value::array({10, 20, 30, 40});
  struct Row {
    const char* name;
    Value request;
    const char* answer;
  };
  // A power of 0.5 with `maxS` 1000 writes S100 here, not S500. An outline wins over a box when
  // both are given, and is closed back to its first point. With `maxS` in quotes and no feed, the
  // answer names `maxS`, because a string is no number and `maxS` is checked before the feed.
  const Row rows[] = {
      {"Box", with({{"box", box}}),
       R"({"ok":{"lines":["G21","G90","M4S0","G0X10Y20","G1X40S100F3000","G1Y60","G1X10","G1Y20","M5S0"],)"
       R"("name":"Frame"}})"},
      {"NullBedAndReturnFrameUnclippedWithoutAReturn", with({{"box", box}, {"bed", nullptr}, {"returnTo", nullptr}}),
       R"({"ok":{"lines":["G21","G90","M4S0","G0X10Y20","G1X40S100F3000","G1Y60","G1X10","G1Y20","M5S0"],)"
       R"("name":"Frame"}})"},
      {"ReturnPoint", with({{"box", box}, {"returnTo", {12.5, -0.25}}}),
       R"({"ok":{"lines":["G21","G90","M4S0","G0X10Y20","G1X40S100F3000","G1Y60","G1X10","G1Y20","M5S0",)"
       R"("G0X12.5Y-0.25"],"name":"Frame"}})"},
      {"OutlineBeforeBox", with({{"box", box}, {"outline", {{0, 0}, {10, 0}, {0, 10}}}}),
       R"({"ok":{"lines":["G21","G90","M4S0","G0X0Y0","G1X10Y0S100F3000","G1X0Y10","G1X0Y0","M5S0"],)"
       R"("name":"Frame"}})"},
      {"MissingPower", {{"cmd", "frame"}, {"maxS", 1000}, {"feed", 3000}}, R"({"error":"missing power"})"},
      {"MissingMaxS", {{"cmd", "frame"}, {"power", 0.5}, {"feed", 3000}}, R"({"error":"missing maxS"})"},
      {"MissingFeed", {{"cmd", "frame"}, {"power", 0.5}, {"maxS", "1000"}}, R"({"error":"missing maxS"})"},
      {"BadBed", with({{"box", box}, {"bed", {0, 0, 100}}}),
       R"({"error":"invalid length 3, expected an array of length 4"})"},
      {"NeitherOutlineNorBox", base, R"({"error":"invalid type: null, expected an array of length 4"})"},
      {"BadOutlineFallsBackToTheBox", with({{"outline", "x"}, {"box", {1, 2}}}),
       R"({"error":"invalid length 2, expected an array of length 4"})"},
  };
  for (const Row& row : rows) EXPECT_EQ(ask(row.request), row.answer) << row.name;
}

}  // namespace

namespace {

// Needs DejaVu Sans and Liberation Sans installed, and Helvetica absent. An unknown font still
// answers the family Helvetica, though looking up that family gives null.
TEST_F(FreeCommandsTest, FontCommandsAnswerFromTheInstalledFaces) {
  struct Row {
    const char* name;
    Value request;
    const char* answer;
  };
  const Row rows[] = {
      {"RegularFace", {{"cmd", "fontName"}, {"family", "DejaVu Sans"}}, R"({"ok":"DejaVuSans"})"},
      {"NoSuchFamily", {{"cmd", "fontName"}, {"family", "Helvetica"}}, R"({"ok":null})"},
      {"MissingFamily", {{"cmd", "fontName"}, {"family", 3}}, R"({"error":"missing family"})"},
      {"FamilyOfAFace", {{"cmd", "fontFamily"}, {"font", "DejaVuSans-Bold"}}, R"({"ok":"DejaVu Sans"})"},
      {"FamilyOfNoFace", {{"cmd", "fontFamily"}, {"font", "Nothing"}}, R"({"ok":"Helvetica"})"},
      {"MissingFont", {{"cmd", "fontFamily"}}, R"({"error":"missing font"})"},
  };
  for (const Row& row : rows) EXPECT_EQ(ask(row.request), row.answer) << row.name;

  const Value families = Value::parse(ask({{"cmd", "families"}}))["ok"];
  // Stops here on an error answer, since converting anything but an array below would throw.
  ASSERT_TRUE(families.is_array());
  const auto names = families.get<std::vector<std::string>>();
  // `binary_search` is only meaningful on a sorted list, so the order is checked first.
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  EXPECT_TRUE(std::binary_search(names.begin(), names.end(), "Liberation Sans"));
}

}  // namespace
