/*
 * Compares whole G-code texts and finished jobs for a frame traced around a box or an outline. The
 * text functions give the lines with a leading comment; the job functions give them without it,
 * along with bounds and flags. Both take one settings value that holds the power, the full-scale
 * S, the speed, the clip box and the return point.
 */
#include "core/burn/job.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using geom::Point;
using geom::Rect;
using testing::ElementsAre;

constexpr Rect bed{0, 0, 100, 100};

// The default power of 0.5 is above the ten percent cap, so with a full scale of 1000 the frames
// carry S100, not S500.
job::FrameSettings settings(double power = 0.5, double max_s = 1000, double speed = 3000) {
  return {.clip = std::nullopt, .return_to = std::nullopt, .power = power, .full_power_s = max_s, .speed = speed};
}

TEST(FrameJobTest, TracesTheBox) {
  // The box is x, y, width, height, so its far corner is at 10 + 30 = 40 and 20 + 40 = 60. S and F
  // stand only on the first G1 and hold for the moves after it.
  EXPECT_EQ(job::frame_text({10, 20, 30, 40}, settings()),
            "; Morv frame 30 x 40 mm\nG21\nG90\nM4S0\nG0X10Y20\nG1X40S100F3000\nG1Y60\nG1X10\nG1Y20\nM5S0");
  const auto frame = job::frame_job({10, 20, 30, 40}, settings());
  EXPECT_EQ(frame.name, "Frame");
  EXPECT_THAT(frame.lines, ElementsAre("G21", "G90", "M4S0", "G0X10Y20", "G1X40S100F3000", "G1Y60", "G1X10",
                                       "G1Y20", "M5S0"));
  EXPECT_FALSE(frame.starts_at_laser_position);
  EXPECT_FALSE(frame.uses_constant_power);
  ASSERT_TRUE(frame.bounds);
  EXPECT_EQ(*frame.bounds, (Rect{10, 20, 30, 40}));
}

TEST(FrameJobTest, PowerZeroBurnsNothing) {
  const auto frame = job::frame_job({10, 20, 30, 40}, settings(0));
  EXPECT_EQ(frame.lines[4], "G1X40S0F3000");
  // The moves are still there, but at S0 they burn nothing, so no bounds are reported.
  EXPECT_FALSE(frame.bounds);
}

struct PowerCase {
  const char* name;
  double power, max_s, speed;
  const char* first_burn;
};

class FramePowerTest : public testing::TestWithParam<PowerCase> {};

TEST_P(FramePowerTest, CapsPowerAndSpeed) {
  const auto& row = GetParam();
  EXPECT_EQ(job::frame_job({0, 0, 10, 10}, settings(row.power, row.max_s, row.speed)).lines[4], row.first_burn);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, FramePowerTest,
    testing::Values(PowerCase{"Small", 0.004, 1000, 3000, "G1X10S4F3000"},
                    PowerCase{"HalfRoundsUp", 0.0045, 1000, 3000, "G1X10S5F3000"},
                    PowerCase{"CappedAtTenPercent", 1, 255, 3000, "G1X10S26F3000"},
                    PowerCase{"Negative", -0.5, 1000, 3000, "G1X10S0F3000"},
                    PowerCase{"NotANumber", std::nan(""), 1000, 3000, "G1X10S0F3000"},
                    // S is never written below 0.
                    PowerCase{"NegativeFullPower", 0.05, -1000, 3000, "G1X10S0F3000"},
                    PowerCase{"SpeedZero", 0.05, 1000, 0, "G1X10S50F1"},
                    PowerCase{"SpeedNotANumber", 0.05, 1000, std::nan(""), "G1X10S50F1"},
                    PowerCase{"SpeedFraction", 0.05, 1000, 1234.5678, "G1X10S50F1234.568"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(FrameJobTest, ReturnPointAddsARapidMove) {
  auto with_return = settings();
  with_return.return_to = Point{12.5, -0.25};
  const auto frame = job::frame_job({10, 20, 30, 40}, with_return);
  EXPECT_EQ(frame.lines.back(), "G0X12.5Y-0.25");
  // M5S0 comes before the return move, so the laser is off during that travel.
  EXPECT_EQ(frame.lines[frame.lines.size() - 2], "M5S0");
}

struct ClipCase {
  const char* name;
  Rect box;
  Rect clip;
  const char* text;
};

class FrameClipTest : public testing::TestWithParam<ClipCase> {};

TEST_P(FrameClipTest, StaysInTheClipBox) {
  auto clipped = settings(0);
  clipped.clip = GetParam().clip;
  EXPECT_EQ(job::frame_text(GetParam().box, clipped), GetParam().text);
}

// Each edge is clamped by itself. HalfOutside spans x 80 to 120 and y -10 to 20, which the bed
// cuts to 80 to 100 and 0 to 20. In WhollyOutside x 150 and 180 both become 100, and the frame of
// zero width is still traced with four moves.
INSTANTIATE_TEST_SUITE_P(
    Boxes, FrameClipTest,
    testing::Values(
        ClipCase{"Inside", {10, 20, 30, 40}, bed,
                 "; Morv frame 30 x 40 mm\nG21\nG90\nM4S0\nG0X10Y20\nG1X40S0F3000\nG1Y60\nG1X10\nG1Y20\nM5S0"},
        ClipCase{"HalfOutside", {80, -10, 40, 30}, bed,
                 "; Morv frame 20 x 20 mm\nG21\nG90\nM4S0\nG0X80Y0\nG1X100S0F3000\nG1Y20\nG1X80\nG1Y0\nM5S0"},
        // Wholly outside: clamped to the nearest bed edge, never traced off the bed.
        ClipCase{"WhollyOutside", {150, 20, 30, 40}, bed,
                 "; Morv frame 0 x 40 mm\nG21\nG90\nM4S0\nG0X100Y20\nG1X100S0F3000\nG1Y60\nG1X100\nG1Y20\nM5S0"},
        ClipCase{"OutsideCorner", {-50, -50, 10, 10}, bed,
                 "; Morv frame 0 x 0 mm\nG21\nG90\nM4S0\nG0X0Y0\nG1X0S0F3000\nG1Y0\nG1X0\nG1Y0\nM5S0"},
        // A side that is not a number sets no limit.
        ClipCase{"NotANumberSide", {-10, 20, 30, 40}, {std::nan(""), 0, 100, 50},
                 "; Morv frame 30 x 30 mm\nG21\nG90\nM4S0\nG0X-10Y20\nG1X20S0F3000\nG1Y50\nG1X-10\nG1Y20\nM5S0"},
        // A clip box with a negative size limits nothing on that axis.
        ClipCase{"NegativeClipWidth", {10, 20, 30, 40}, {50, 0, -100, 50},
                 "; Morv frame 30 x 30 mm\nG21\nG90\nM4S0\nG0X10Y20\nG1X40S0F3000\nG1Y50\nG1X10\nG1Y20\nM5S0"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(FrameOutlineJobTest, TracesThePointsAndCloses) {
  const std::vector<Point> outline{{10, 10}, {40, 10}, {25, 30.5}};
  // Outline moves write both axes, and a last move returns to the first point. The header gives
  // the size of the points' box, 40 - 10 = 30 by 30.5 - 10 = 20.5.
  EXPECT_EQ(job::frame_outline_text(outline, settings()),
            "; Morv frame outline 30 x 20.5 mm\nG21\nG90\nM4S0\nG0X10Y10\nG1X40Y10S100F3000\nG1X25Y30.5\n"
            "G1X10Y10\nM5S0");
  const auto frame = job::frame_outline_job(outline, settings());
  EXPECT_EQ(frame.name, "Frame");
  EXPECT_THAT(frame.lines, ElementsAre("G21", "G90", "M4S0", "G0X10Y10", "G1X40Y10S100F3000", "G1X25Y30.5",
                                       "G1X10Y10", "M5S0"));
  ASSERT_TRUE(frame.bounds);
  EXPECT_EQ(*frame.bounds, (Rect{10, 10, 30, 20.5}));
}

TEST(FrameOutlineJobTest, ClampsPointsIntoTheClipBox) {
  auto clipped = settings(0);
  clipped.clip = bed;
  clipped.return_to = Point{0, 0};
  // Points are clamped one by one, so the outline can change its shape: (-5, 10) becomes (0, 10)
  // and (50, 150) becomes (50, 100).
  EXPECT_EQ(job::frame_outline_text({{-5, 10}, {120, 10}, {50, 150}, {50, 50}}, clipped),
            "; Morv frame outline 100 x 90 mm\nG21\nG90\nM4S0\nG0X0Y10\nG1X100Y10S0F3000\nG1X50Y100\n"
            "G1X50Y50\nG1X0Y10\nM5S0\nG0X0Y0");
}

struct FewPointsCase {
  const char* name;
  std::vector<Point> outline;
  const char* text;
};

class FewPointsTest : public testing::TestWithParam<FewPointsCase> {};

// Fewer than three points frame their box, with the box header.
TEST_P(FewPointsTest, FramesTheirBox) {
  EXPECT_EQ(job::frame_outline_text(GetParam().outline, settings(0)), GetParam().text);
}

// No points give an empty box at the origin. The box of two points can have a corner that is
// neither of them: (30, 5) and (10, 25) start at (10, 5).
INSTANTIATE_TEST_SUITE_P(
    Outlines, FewPointsTest,
    testing::Values(
        FewPointsCase{"None", {},
                      "; Morv frame 0 x 0 mm\nG21\nG90\nM4S0\nG0X0Y0\nG1X0S0F3000\nG1Y0\nG1X0\nG1Y0\nM5S0"},
        FewPointsCase{"One", {{5, 6}},
                      "; Morv frame 0 x 0 mm\nG21\nG90\nM4S0\nG0X5Y6\nG1X5S0F3000\nG1Y6\nG1X5\nG1Y6\nM5S0"},
        FewPointsCase{"Two", {{30, 5}, {10, 25}},
                      "; Morv frame 20 x 20 mm\nG21\nG90\nM4S0\nG0X10Y5\nG1X30S0F3000\nG1Y25\nG1X10\nG1Y5\nM5S0"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(FrameOutlineJobTest, FramesAJobsOutline) {
  // The arc starts and ends at (10, 0) with its centre 10 mm to the left, so it is a full circle
  // of radius 10 around the origin.
  const auto burned = job::burn_outline(std::vector<std::string>{"G0X10Y0", "M3S100", "G2X10Y0I-10"});
  ASSERT_TRUE(burned);
  const auto frame = job::frame_outline_job(*burned, settings());
  ASSERT_TRUE(frame.bounds);
  EXPECT_NEAR(frame.bounds->x, -10, 1e-3);
  EXPECT_NEAR(frame.bounds->width, 20, 1e-3);
  // Four lines run up to the rapid move to the first point; then come n - 1 moves, the closing
  // move and M5S0.
  EXPECT_EQ(frame.lines.size(), 4 + burned->size() + 1);
}

}  // namespace
