/*
 * Generates G-code from a small design, makes a job of that text, and checks that nothing is lost
 * on the way. The expected lines come from running the same cleaning over the text by hand, and
 * the job's bounds must equal those computed from the design.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/design/framing.hpp"
#include "core/burn/gcode.hpp"
#include "core/burn/job.hpp"
#include "design_testing.hpp"

namespace {

// The pieces are views into the text, which has to outlive them. A final newline leaves an empty
// last piece.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return lines;
    start = end + 1;
  }
}

// A burn of the design itself must reach the laser whole: the job keeps every
// command line the burn wrote, and frames exactly what the design burns.
TEST(JobRoundTripTest, GeneratedBurnBecomesAJobUnchanged) {
  design::Design design = design_testing::bed_design();
  const std::string cut = design.layers[0].id;
  const std::string score = design.layers[1].id;
  design.layers[0].passes = 2;
  design.layers[0].air_assist = true;
  design.shapes.push_back(design_testing::drawing(
      {{{{10, 10}, {50, 10}, {50, 40}, {10, 40}}, true, std::nullopt}}, cut, "Square"));
  // The fractions are multiples of 1/8, which doubles hold exactly.
  design.shapes.push_back(design_testing::drawing(
      {{{{20.25, 15.5}, {30.125, 35.75}, {40, 15.5}}, true, std::nullopt}}, score, "Triangle"));
  design.shapes.push_back(design_testing::drawing(
      {{{{60, 5}, {120.5, 80.25}}, false, std::nullopt}}, score, "Line"));

  const gcode::Output burn = gcode::generate(design, {});
  // A skipped shape would be missing from the job but not necessarily from the design's bounds.
  ASSERT_TRUE(burn.skipped.empty());

  auto made = job::GCodeJob::make("Design", burn.text);
  // The message is evaluated only on failure; with a job in the variant, this std::get would
  // throw.
  ASSERT_TRUE(std::holds_alternative<job::GCodeJob>(made)) << job::error_text(std::get<job::JobError>(made));
  const job::GCodeJob& made_job = std::get<job::GCodeJob>(made);

  std::vector<std::string> commands;
  for (std::string_view line : split_lines(burn.text)) {
    EXPECT_LE(line.size(), job::grbl_line_limit) << line;
    if (auto cleaned = job::clean(line)) commands.push_back(*cleaned);
  }
  EXPECT_EQ(made_job.lines, commands);

  const auto design_bounds = design::burn_bounds(design);
  ASSERT_TRUE(design_bounds.has_value());
  ASSERT_TRUE(made_job.bounds.has_value());
  EXPECT_EQ(*made_job.bounds, *design_bounds);
}

}  // namespace
