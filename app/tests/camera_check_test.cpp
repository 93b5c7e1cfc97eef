/*
 * Checks how measured mark offsets turn into a pass or fail and the sentence shown with it.
 * fromEngine() reads the offsets out of the engine's JSON, verdict() judges them by the worst
 * mark, and direction() words an offset in millimetres.
 */
#include "app/design/camera/camera_check.hpp"

#include <gtest/gtest.h>

namespace {

using Offsets = std::vector<std::optional<CameraCheckOffset>>;

}  // namespace

// The worst mark is judged by straight-line distance, not per axis: (0.54, 0.54) is 0.76 mm out
// and fails, while (0.75, 0) still passes, though both print as 0.8. Positive x reads as right,
// positive y as back. An empty list passes, but a single missing mark fails the check.
TEST(CameraCheck, VerdictNamesTheWorstMark) {
  const std::string advice =
      " Home the laser and line up again; if it's still out, check the laser head is tight on its mount and the belts "
      "aren't slipping.";
  struct Case {
    const char* name;
    Offsets offsets;
    bool good;
    std::string sentence;
  } cases[] = {
      {"within", {CameraCheckOffset{0.2, -0.1}, CameraCheckOffset{0.4, 0.3}}, true,
       "Lined up: the marks landed within 0.5 mm of where the camera shows them."},
      {"out right and front", {CameraCheckOffset{1.2, -0.5}, CameraCheckOffset{0.1, 0.1}}, false,
       "Out by 1.3 mm. Work placed on the camera picture lands 1.2 mm to the right and 0.5 mm towards the front." +
           advice},
      {"just over on both axes", {CameraCheckOffset{0.54, 0.54}}, false,
       "Out by 0.8 mm. Work placed on the camera picture lands 0.5 mm to the right and 0.5 mm towards the back." +
           advice},
      {"exactly the limit", {CameraCheckOffset{0.75, 0}}, true,
       "Lined up: the marks landed within 0.8 mm of where the camera shows them."},
      {"no marks at all", {}, true, "Lined up: the marks landed within 0.0 mm of where the camera shows them."},
      {"a mark missing", {CameraCheckOffset{0.1, 0.1}, std::nullopt}, false,
       "A check mark didn't show up in the camera. Light the card evenly and try again."},
  };
  for (const Case& c : cases) {
    const CameraCheckVerdict verdict = CameraCheckResult{c.offsets, std::nullopt}.verdict();
    EXPECT_EQ(verdict.good, c.good) << c.name;
    EXPECT_EQ(verdict.sentence, c.sentence) << c.name;
  }
  const CameraCheckVerdict failed = CameraCheckResult::failed("The check was cancelled.").verdict();
  EXPECT_FALSE(failed.good);
  EXPECT_EQ(failed.sentence, "The check was cancelled.");
}

// An axis is named from 0.3 mm up; with both below that, only "a little off" is left. Ties round
// away from zero: 2.25 prints as 2.3, where rounding half to even would give 2.2.
TEST(CameraCheck, DirectionNamesOnlyTheAxesThatAreOut) {
  const std::pair<CameraCheckOffset, const char*> cases[] = {
      {{0.2, 0.8}, "0.8 mm towards the back"},
      {{-1.0, 0.0}, "1.0 mm to the left"},
      {{0.29, -0.29}, "a little off"},
      {{0.3, -0.3}, "0.3 mm to the right and 0.3 mm towards the front"},
      {{0.0, -2.25}, "2.3 mm towards the front"},
  };
  for (const auto& [offset, words] : cases) EXPECT_EQ(CameraCheckResult::direction(offset), words);
}

TEST(CameraCheck, ReadsTheEngineAnswer) {
  const CameraCheckResult result =
      CameraCheckResult::fromEngine(Json::parse(R"({"offsets": [[0.5, -0.25], null, [1], "x"], "worstMM": 0.56})"));
  // An entry that isn't a pair of numbers becomes an empty offset but keeps its place, so four
  // entries in give four out.
  EXPECT_EQ(result.offsets, (Offsets{CameraCheckOffset{0.5, -0.25}, std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_EQ(result.text, std::nullopt);
  EXPECT_TRUE(CameraCheckResult::fromEngine(Json(nullptr)).offsets.empty());
}
