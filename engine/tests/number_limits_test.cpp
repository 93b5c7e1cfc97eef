// Numbers too large for what they feed, through the built library: requests
// that cannot be read, and frames and placed jobs whose lines GRBL could not
// take.
#include <gtest/gtest.h>

#include <string>

#include "ffi_library.hpp"

namespace {

using ffi_testing::shipped;

struct Row {
  const char* name;
  std::string request;
  std::string answer;
};

void expect_answers(const Row* first, const Row* last) {
  ASSERT_NE(shipped().handle, nullptr) << ::dlerror();
  for (const Row* row = first; row != last; ++row) EXPECT_EQ(shipped().ask(row->request), row->answer) << row->name;
}

template <std::size_t N>
void expect_answers(const Row (&rows)[N]) {
  expect_answers(rows, rows + N);
}

TEST(NumberLimitsTest, NumbersBeyondADoubleAreBadRequests) {
  const std::string digits(400, '9');
  const Row rows[] = {
      // Once thrown past the door, ending the process.
      {"Exponent", R"({"cmd":"view","known":1e400})",
       R"({"error":"bad request: parse error at line 1, column 27: number overflow parsing '1e400'"})"},
      {"OnALaterLine", "{\"cmd\":\"frame\",\n\"feed\":-1e400}",
       R"({"error":"bad request: parse error at line 2, column 13: number overflow parsing '-1e400'"})"},
      {"LongInteger", "[" + digits + "]",
       R"({"error":"bad request: parse error at line 1, column 401: number overflow parsing ')" + digits + R"('"})"},
      // The largest double still reads: the request itself is answered.
      {"LargestDouble", "[1.7976931348623157e308]", R"({"error":"missing cmd"})"},
  };
  expect_answers(rows);
}

TEST(NumberLimitsTest, FramesAndPlacedJobsStayWithinWhatGrblReads) {
  const std::string frame = R"({"cmd":"frame","power":0.5,"maxS":1000,"feed":3000,)";
  const std::string laser_job = R"({"cmd":"job","name":"a","text":"; Morv origin: laser position (centre)\nG1X1S1",)";
  const Row rows[] = {
      // Each was answered as an internal fault, or with lines GRBL cannot read.
      {"FeedTooFast", frame + R"("box":[0,0,10,10],"feed":1e308})", R"({"error":"feed must be at most 1000000 mm/min"})"},
      {"FullPowerTooLarge", frame + R"("box":[0,0,10,10],"maxS":1e300})", R"({"error":"maxS must be at most 1000000"})"},
      {"BoxFarOut", frame + R"("box":[1e20,0,10,10]})", R"({"error":"box must lie within ±1000000 mm"})"},
      {"BoxTooWide", frame + R"("box":[0,0,1000001,10]})", R"({"error":"box must lie within ±1000000 mm"})"},
      {"ReturnFarOut", frame + R"("box":[0,0,10,10],"returnTo":[1e300,0]})",
       R"({"error":"returnTo must lie within ±1000000 mm"})"},
      // A clip box far out would move the frame to its edge.
      {"BedFarOut", frame + R"("box":[0,0,10,10],"bed":[1e20,0,10,10]})", R"({"error":"bed must lie within ±1000000 mm"})"},
      {"OutlineFarOut", frame + R"("outline":[[0,0],[1e308,0],[0,1e308]]})",
       R"({"error":"outline must lie within ±1000000 mm"})"},
      {"PlaceAtFarOut", laser_job + R"("placeAt":[0,-1e7]})", R"({"error":"placeAt must lie within ±1000000 mm"})"},
      // A job that is not placed keeps ignoring where it would go.
      {"PlaceAtOfABedJob", R"({"cmd":"job","name":"a","text":"G0X1","placeAt":[1e308,0]})",
       R"({"ok":{"bounds":null,"lines":["G0X1"],"name":"a","outline":null,"startsAtLaserPosition":false,)"
       R"("usesConstantPower":false}})"},
      // The limits themselves: the longest line still fits GRBL's 79 characters.
      {"OutlineAtTheLimits",
       R"({"cmd":"frame","power":1,"maxS":1000000,"feed":1000000,)"
       R"("outline":[[-999999.999,-999999.999],[999999.999,-999999.999],[0,1000000]],"returnTo":[-1000000,1000000]})",
       R"({"ok":{"lines":["G21","G90","M4S0","G0X-999999.999Y-999999.999","G1X999999.999Y-999999.999S100000F1000000",)"
       R"("G1X0Y1000000","G1X-999999.999Y-999999.999","M5S0","G0X-1000000Y1000000"],"name":"Frame"}})"},
      // Below the range a feed is still written F1 and a power held at 0.
      {"SlowAndNegative", R"({"cmd":"frame","power":-1,"maxS":-1e300,"feed":-1e300,"box":[0,0,1,1]})",
       R"({"ok":{"lines":["G21","G90","M4S0","G0X0Y0","G1X1S0F1","G1Y1","G1X0","G1Y0","M5S0"],"name":"Frame"}})"},
  };
  expect_answers(rows);
}

}  // namespace
