/*
 * Turns small designs into G-code and checks the text, the planned moves, the layer summaries and
 * the messages about what was left out or limited. `GenerateTest` holds one design that its
 * helpers fill and `burn` passes to `gcode::generate`; many expectations compare whole texts, so
 * the order of header, layers and ending is pinned too. A layer has to be added before its shapes,
 * which carry its id. The tests at the end drive `Emitter`, `Lines` and `s_value` directly,
 * without a design.
 */
#include "core/burn/gcode.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>

#include "core/burn/gcode_writer.hpp"
#include "core/design/shapes.hpp"
#include "testsupport/png_fixture.hpp"

namespace {

using design::Design;
using design::DesignLayer;
using design::LayerMode;
using design::Point;
using design::Polyline;
using toolpath::Move;

// Puts newlines between lines and none after the last, as the generated text has it.
std::string joined(std::initializer_list<std::string_view> lines) {
  std::string text;
  for (std::string_view line : lines) {
    if (!text.empty()) text.push_back('\n');
    text.append(line);
  }
  return text;
}

// Corners run counter-clockwise from the bottom left. The polyline is marked closed and the first
// corner isn't repeated, so the fourth edge, back to the start, comes from the flag.
Polyline square(double x, double y, double side) {
  return {{{x, y}, {x + side, y}, {x + side, y + side}, {x, y + side}}, true, std::nullopt};
}

// A bed of 400 × 300 mm at full power 1000, with no layers yet.
class GenerateTest : public testing::Test {
 protected:
  // Shared by the helpers and read afresh by each `burn`, so a test can change it and burn again.
  Design design;

  void SetUp() override {
    design.bed_width = 400;
    design.bed_height = 300;
    // Layer power is a percentage of this: 50 % is written as S500, 30 % as S300.
    design.full_power_s = 1000;
    // Tests hold references to the layers they add.
    design.layers.reserve(16);
  }

  // Speed is in mm/min and power in percent. The returned reference holds only while the vector
  // neither grows past its reserved 16 layers nor is cleared.
  DesignLayer& add_layer(std::string name, LayerMode mode, double speed, double power) {
    return design.layers.emplace_back(DesignLayer::make(std::move(name), "#000000", mode, speed, power));
  }

  // Dereferences the result of `vector_shape` unchecked, so callers must pass outlines that make a
  // shape. Shapes are appended, and their order matters where cut order is off.
  void add_drawing(const DesignLayer& layer, std::vector<Polyline> polylines) {
    design.shapes.push_back(*design::vector_shape("Drawing", layer.id, std::move(polylines)));
  }

  // An opaque grey picture, `mm_wide` wide, its bottom-left corner at (x, y).
  void add_picture(const DesignLayer& layer, std::string name, std::uint32_t width, std::uint32_t height,
                   const std::vector<std::uint8_t>& greys, double mm_wide, double x, double y) {
    // `width` and `height` count pixels, and the greys run row by row from the top. The height in
    // millimetres follows from the pixel ratio: 2 × 5 pixels at 10 mm wide stand 25 mm high.
    design.shapes.push_back(design::image_shape(
        std::move(name), layer.id, fixture::image_spec(fixture::gray_png(width, height, greys), width, height),
        mm_wide, x, y));
  }

  gcode::Output burn(const gcode::Options& options = {}) const { return gcode::generate(design, options); }
};

TEST_F(GenerateTest, OneSquareGivesTheTwelveLines) {
  add_drawing(add_layer("Cut", LayerMode::line, 1000, 50), {square(10, 10, 10)});
  const gcode::Output out = burn();
  // A word is written only when it changes: the first edge sets S and F, and the later ones carry
  // a single coordinate. The fourth edge, Y10, closes the square.
  EXPECT_EQ(out.text, joined({"; Morv", "G21", "G90", "M4S0", "; Cut (Line): 1000 mm/min, 50%",
                              "G0X10Y10", "G1X20S500F1000", "G1Y20", "G1X10", "G1Y10", "M5",
                              "G0X0Y0"}));
  EXPECT_EQ(out.layers, (std::vector<gcode::LayerSummary>{{"Cut", "1 outline"}}));
  EXPECT_TRUE(out.skipped.empty());
  EXPECT_EQ(out.path_count, 1u);
  EXPECT_FALSE(out.outside_bed || out.starts_at_laser_position || out.rotary);
  EXPECT_FALSE(gcode::is_empty(out));
  // One rapid move, four edges and the way home. A move holds x, y, power as a fraction, speed and
  // a last value that is 1 where it burns; speed 0 marks a rapid move.
  ASSERT_EQ(out.moves.size(), 6u);
  EXPECT_EQ(out.moves[0], (Move{10, 10, 0, 0, 0}));
  EXPECT_EQ(out.moves[1], (Move{20, 10, 0.5, 1000, 1}));
  EXPECT_EQ(out.moves.back(), (Move{0, 0, 0, 0, 0}));
}

// The door writes a large burn's text in pieces straight into its answer:
// joined, they must be generate's text, each piece ending at a line's end.
TEST_F(GenerateTest, TextInPiecesIsTheWholeText) {
  // The name has letters that take two bytes each in UTF-8, so the size estimate below is tested
  // against bytes, not characters.
  DesignLayer& fill = add_layer("Fill \u00E9t\u00E9", LayerMode::fill, 3000, 30);
  fill.air_assist = true;
  fill.interval = 0.05;
  add_drawing(fill, {square(10, 10, 200)});  // 4,000 rows: several pieces
  const gcode::Output whole = burn();
  // The plan carries the moves, times and summaries but leaves the text empty; `write_text`
  // produces that from the plan afterwards.
  const gcode::PlannedBurn planned = gcode::plan_burn(design, {});
  EXPECT_TRUE(planned.output.text.empty());
  EXPECT_EQ(planned.output.moves, whole.moves);
  EXPECT_EQ(planned.output.estimated_seconds, whole.estimated_seconds);
  EXPECT_EQ(planned.output.layers, whole.layers);

  std::vector<std::string> pieces;
  gcode::write_text(planned, [&](std::string_view piece) { pieces.emplace_back(piece); });
  // With a single piece the comparison below would say nothing about how pieces meet.
  ASSERT_GT(pieces.size(), 1u);
  std::string joined_pieces;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) {
      // The newline belongs to the start of the following piece, so pieces can be appended with
      // nothing between them and the text still ends without one.
      EXPECT_EQ(pieces[i].front(), '\n') << "piece " << i;
    }
    joined_pieces += pieces[i];
  }
  EXPECT_EQ(joined_pieces, whole.text);
  // The estimate may be larger than the text but not smaller.
  EXPECT_GE(gcode::text_size_estimate(planned), whole.text.size());
}

TEST_F(GenerateTest, PassesStepDownAndBackUp) {
  DesignLayer& cut = add_layer("Cut", LayerMode::line, 1000, 50);
  cut.passes = 2;
  cut.z_step = 0.5;
  add_drawing(cut, {square(10, 10, 10)});
  const gcode::Output out = burn();
  // Z moves are relative, so each is wrapped in G91 and G90 to return to absolute coordinates. Two
  // passes step down once, by 0.5, and the layer ends by going up the same 0.5. The second pass
  // repeats its rapid move but not S500 or F1000, which are still in force.
  EXPECT_EQ(out.text, joined({"; Morv", "G21", "G90", "M4S0", "; Cut (Line): 1000 mm/min, 50%",
                              "G0X10Y10", "G1X20S500F1000", "G1Y20", "G1X10", "G1Y10", "G91",
                              "G0Z-0.5", "G90", "G0X10Y10", "G1X20", "G1Y20", "G1X10", "G1Y10", "G91",
                              "G0Z0.5", "G90", "M5", "G0X0Y0"}));
  EXPECT_EQ(out.layers[0].detail, "1 outline \u00D72, Z \u22120.5 mm a pass");
  EXPECT_EQ(out.path_count, 2u);
  // Two passes of five moves and the way home; the Z steps appear only in the text.
  EXPECT_EQ(out.moves.size(), 11u);
}

TEST_F(GenerateTest, NothingToBurnGivesSixLines) {
  const std::string six = joined({"; Morv", "G21", "G90", "M4S0", "M5", "G0X0Y0"});
  struct Case {
    const char* name;
    bool output;
    double power;
  };
  for (const Case c : {Case{"no output layer", false, 50}, Case{"zero power", true, 0}}) {
    SCOPED_TRACE(c.name);
    // The design outlives a round of the loop, so the previous case's layer and shape have to go
    // first.
    design.layers.clear();
    design.shapes.clear();
    DesignLayer& cut = add_layer("Cut", LayerMode::line, 1000, c.power);
    cut.output = c.output;
    add_drawing(cut, {square(10, 10, 10)});
    gcode::Options options;
    // Rotary is switched on to show that an empty job gets no rotary comment in its text, although
    // the output's `rotary` flag is still set.
    options.rotary = profile::RotarySettings{true, profile::RotaryKind::roller, profile::RotaryAxis::y, 40, 10, 10};
    const gcode::Output out = burn(options);
    EXPECT_EQ(out.text, six);
    EXPECT_TRUE(out.layers.empty());
    EXPECT_EQ(out.moves, (std::vector<Move>{{0, 0, 0, 0, 0}}));
    EXPECT_FALSE(out.outside_bed);
    EXPECT_TRUE(gcode::is_empty(out));
    EXPECT_TRUE(out.rotary);
    // A planned line layer counts its paths even when it burns nothing.
    EXPECT_EQ(out.path_count, c.output ? 1u : 0u);
  }
}

// The fill goes first although it was added second and has more power than the weak lines. Among
// lines, 20 % comes before 80 %, and the two equal layers keep the order in which they were added.
TEST_F(GenerateTest, FillsThenLinesByPowerThenDesignOrder) {
  const DesignLayer& strong = add_layer("Strong", LayerMode::line, 100, 80);
  const DesignLayer& fill = add_layer("Fill", LayerMode::fill, 3000, 30);
  const DesignLayer& weak = add_layer("Weak", LayerMode::line, 100, 20);
  const DesignLayer& weak_too = add_layer("Weak too", LayerMode::line, 100, 20);
  add_drawing(strong, {square(0, 0, 10)});
  add_drawing(fill, {square(0, 0, 10)});
  add_drawing(weak, {square(20, 0, 10)});
  add_drawing(weak_too, {square(40, 0, 10)});
  const gcode::Output out = burn();
  ASSERT_EQ(out.layers.size(), 4u);
  EXPECT_EQ(out.layers[0].name, "Fill");
  EXPECT_EQ(out.layers[1].name, "Weak");
  EXPECT_EQ(out.layers[2].name, "Weak too");
  EXPECT_EQ(out.layers[3].name, "Strong");
  EXPECT_TRUE(out.skipped.empty());
  // The Y value is left open, because the corner where the square is entered depends on where the
  // layer before it ended.
  EXPECT_LT(out.text.find("; Fill (Fill)"), out.text.find("; Weak (Line): 100 mm/min, 20%\nG0X20Y"));
}

TEST_F(GenerateTest, OutputFlagDecidesNotVisibility) {
  DesignLayer& hidden = add_layer("Hidden", LayerMode::line, 100, 20);
  hidden.visible = false;
  DesignLayer& off = add_layer("Off", LayerMode::line, 100, 20);
  off.output = false;
  add_drawing(hidden, {square(0, 0, 10)});
  add_drawing(off, {square(0, 0, 10)});
  const gcode::Output out = burn();
  ASSERT_EQ(out.layers.size(), 1u);
  EXPECT_EQ(out.layers[0].name, "Hidden");
}

TEST_F(GenerateTest, DetailsNameWhatIsBurned) {
  // The number of tabs, the offset, the passes and air assist each add their own part to the
  // detail; the offset appears there as the kerf.
  DesignLayer& cut = add_layer("Cut", LayerMode::line, 300, 100);
  cut.tab_count = 4;
  cut.morv_offset = -0.1;
  cut.passes = 3;
  cut.air_assist = true;
  add_drawing(cut, {square(0, 0, 10), square(20, 0, 10)});
  const gcode::Output out = burn();
  EXPECT_EQ(out.layers[0].detail, "2 outlines, 4 tabs each, kerf -0.1 mm \u00D73, air");
  // Two outlines times three passes.
  EXPECT_EQ(out.path_count, 6u);
  // Air assist wraps the layer.
  EXPECT_NE(out.text.find("; Cut (Line): 300 mm/min, 100%\nM8\nG0X"), std::string::npos);
  EXPECT_NE(out.text.find("\nM9\nM5\nG0X0Y0"), std::string::npos);

  // An open outline never gets tabs, but the detail still names them.
  Design open = design;
  // The copy keeps the layer ids, so `cut.id` still finds its layer in `open`.
  open.shapes = {*design::vector_shape("Line", cut.id, {{{{0, 0}, {30, 0}}, false, {}}})};
  open.layers[0].tab_count = 1;
  open.layers[0].morv_offset = 0;
  open.layers[0].passes = 1;
  open.layers[0].air_assist = false;
  const gcode::Output line = gcode::generate(open, {});
  EXPECT_EQ(line.layers[0].detail, "1 outline, 1 tab each");
  // The search starts at the layer's comment, since the header's M4S0 would match otherwise. No S0
  // after it means that the line has no gap.
  EXPECT_EQ(line.text.find("S0", line.text.find("; Cut")), std::string::npos);
}

// Tabs are spaced at perimeter / count, 160 / 4 = 40 mm, the first half a spacing from the start.
// Its 2 mm gap therefore runs from X19 to X21, and a gap splits an edge into three moves.
TEST_F(GenerateTest, TabsLeaveGapsMidEdge) {
  add_layer("Cut", LayerMode::line, 1000, 50).tab_count = 4;
  design.layers[0].tab_width = 2;
  add_drawing(design.layers[0], {square(0, 0, 40)});
  const gcode::Output out = burn();
  // Perimeter 160: gaps of 2 mm centred at 20, 60, 100 and 140 mm.
  EXPECT_EQ(out.text, joined({"; Morv", "G21", "G90", "M4S0", "; Cut (Line): 1000 mm/min, 50%",
                              "G0X0Y0", "G1X19S500F1000", "G1X21S0", "G1X40S500", "G1Y19", "G1Y21S0",
                              "G1Y40S500", "G1X21", "G1X19S0", "G1X0S500", "G1Y21", "G1Y19S0",
                              "G1Y0S500", "M5", "G0X0Y0"}));
  // A gap has power 0 but keeps the cutting speed, so the head crosses it as a feed move, not a
  // rapid one.
  EXPECT_EQ(out.moves[2], (Move{21, 0, 0, 1000, 0}));
}

TEST_F(GenerateTest, WideTabsAreNarrowedAndCapsSayWhenTheyBite) {
  DesignLayer& cut = add_layer("Cut", LayerMode::line, 1000, 50);
  cut.tab_count = 4;
  cut.tab_width = 10;
  add_drawing(cut, {square(0, 0, 10)});
  const gcode::Output out = burn();
  // Perimeter 40: tabs at most 40 / 4 / 2 = 5 mm wide, centred at 5, 15, 25, 35.
  ASSERT_GE(out.moves.size(), 4u);
  // The first tab is centred at 5 and 5 mm wide: burning stops at 2.5 and resumes at 7.5, not at
  // the 0 and 10 that the requested width would give.
  EXPECT_EQ(out.moves[1], (Move{2.5, 0, 0.5, 1000, 1}));
  EXPECT_EQ(out.moves[2], (Move{7.5, 0, 0, 1000, 0}));
  EXPECT_EQ(out.moves[3], (Move{10, 0, 0.5, 1000, 1}));

  design.layers[0].tab_count = 5000;
  const gcode::Output few_tabs = burn();
  // `skipped` also carries notes about limits: the layer still burns, and its detail gives the
  // limited number.
  EXPECT_EQ(few_tabs.skipped, (std::vector<std::string>{"Cut: tabs an outline are limited to 1000"}));
  EXPECT_EQ(few_tabs.layers[0].detail, "1 outline, 1000 tabs each");

  design.layers[0].tab_count = 0;
  design.layers[0].passes = 2000;
  const gcode::Output few_passes = burn();
  EXPECT_EQ(few_passes.skipped, (std::vector<std::string>{"Cut: passes are limited to 1000"}));
  EXPECT_EQ(few_passes.layers[0].detail, "1 outline \u00D71000");
  EXPECT_EQ(few_passes.path_count, 1000u);
}

TEST_F(GenerateTest, PicturesOnLineLayersAreNamedAndTheRestBurns) {
  const DesignLayer& cut = add_layer("Cut", LayerMode::line, 1000, 50);
  const DesignLayer& image = add_layer("Image", LayerMode::image, 3000, 50);
  design.shapes.push_back(design::image_shape("Photo", cut.id, {}, 10, 0, 0));
  add_drawing(cut, {square(0, 0, 10)});
  design.shapes.push_back(design::image_shape("Photo", image.id, {}, 10, 0, 0));
  const gcode::Output out = burn();
  // Image layers are handled before line layers, so the unreadable picture is reported first
  // although the line layer was added first. The square on the line layer still burns, which
  // leaves one summary.
  EXPECT_EQ(out.skipped, (std::vector<std::string>{"Photo: the image couldn't be read",
                                                   "Cut: images need an Image layer"}));
  EXPECT_EQ(out.layers.size(), 1u);
}

TEST_F(GenerateTest, PicturesThenFillsThenLinesWithTheirDetails) {
  const DesignLayer& cut = add_layer("Cut", LayerMode::line, 1000, 50);
  DesignLayer& fill = add_layer("Fill", LayerMode::fill, 3000, 30);
  fill.cross_hatch = true;
  DesignLayer& image = add_layer("Image", LayerMode::image, 3000, 40);
  image.passes = 2;
  add_drawing(cut, {square(100, 100, 10)});
  // 1.2 mm at 0.1 mm: 12 rows each way.
  add_drawing(fill, {square(50, 50, 1.2)});
  // Black, 10 × 25 mm: 250 rows at 0.1 mm.
  add_picture(image, "Photo", 2, 5, std::vector<std::uint8_t>(10, 0), 10, 10, 0);
  const gcode::Output out = burn();
  // An interval of 0.1 mm is 25.4 / 0.1 = 254 DPI. The cross-hatched fill has 12 rows in each
  // direction, but its detail counts just one direction.
  EXPECT_EQ(out.layers, (std::vector<gcode::LayerSummary>{{"Image", "250 rows, Jarvis, 254 DPI \u00D72"},
                                                          {"Fill", "12 scan lines at 0.1 mm, cross-hatched"},
                                                          {"Cut", "1 outline"}}));
  EXPECT_TRUE(out.skipped.empty());
  const std::size_t image_at = out.text.find("; Image (Image): 3000 mm/min, 40%");
  const std::size_t fill_at = out.text.find("; Fill (Fill): 3000 mm/min, 30%");
  const std::size_t cut_at = out.text.find("; Cut (Line): 1000 mm/min, 50%");
  EXPECT_LT(image_at, fill_at);
  EXPECT_LT(fill_at, cut_at);
  // A missing image or fill comment would give `npos` and fail a comparison above; a missing cut
  // comment would pass them, so it needs its own check.
  EXPECT_NE(cut_at, std::string::npos);
  // The picture's rows burn at 40 % of S1000, and both passes run the same moves.
  EXPECT_NE(out.text.find("S400"), std::string::npos);
  const auto bounds = toolpath::burn_bounds(out.moves);
  ASSERT_TRUE(bounds);
  EXPECT_NEAR(bounds->x, 10, 1e-9);
  // Rows run through the middle of their interval, so the lowest lies 0.1 / 2 = 0.05 mm above the
  // picture's edge. The lead-ins don't burn and so don't widen the bounds.
  EXPECT_NEAR(bounds->y, 0.05, 1e-9);
}

// A picture that runs past the bed's top edge: its rows beyond it stay
// where they are, each reached and left on its own row. Clamped to the edge,
// every such row began with a diagonal move from the edge onto it.
TEST_F(GenerateTest, PictureRowsPastTheBedAreReachedOnTheirOwnRow) {
  DesignLayer& image = add_layer("Image", LayerMode::image, 3000, 50);
  image.interval = 1;
  image.overscan = 3;
  // Rows in one direction only: each then begins with a rapid move, which the loop below relies on
  // to tell rows apart.
  image.bidirectional = false;
  image.dither = design::DitherMode::threshold;
  // Black, 8 × 8 mm from y = 296: rows at 296.5 … 303.5.
  add_picture(image, "Photo", 4, 4, std::vector<std::uint8_t>(16, 0), 8, 10, 296);
  const gcode::Output out = burn();
  EXPECT_TRUE(out.outside_bed);
  ASSERT_EQ(out.layers.size(), 1u);
  int rows_past = 0;
  // Each row starts with a rapid move to its lead-in; every feed move after
  // it, burning or not, keeps to that row.
  for (std::size_t i = 0; i + 1 < out.moves.size(); ++i) {
    const Move& move = out.moves[i];
    if (move.speed == 0) {
      // Of the eight rows, those at 300.5, 301.5, 302.5 and 303.5 lie past the bed's 300 mm, hence
      // the four expected below. The loop stops before the final move, which goes home.
      rows_past += move.y > 300;
      continue;
    }
    // Guards the look back at the previous move: a feed move can't come first.
    ASSERT_GT(i, 0u);
    EXPECT_EQ(move.y, out.moves[i - 1].y) << "move " << i << " leaves its row";
  }
  EXPECT_EQ(rows_past, 4);
  EXPECT_EQ(out.text.find("Y300\n"), std::string::npos) << out.text;
}

// A picture on the bed, its lead-ins cut at the bed's left edge, as every
// earlier version wrote it.
TEST_F(GenerateTest, PictureRowsOnTheBedAsGCode) {
  DesignLayer& image = add_layer("Image", LayerMode::image, 3000, 50);
  image.interval = 1;
  image.overscan = 2;
  image.bidirectional = true;
  image.dither = design::DitherMode::threshold;
  add_picture(image, "Photo", 3, 2, {0, 255, 0, 0, 0, 255}, 3, 0, 10);
  // The upper row is black, white, black: it would start 2 mm early at X-2 but is cut to X0, then
  // runs out to X5. The lower row comes back from the right. Its last pixel is white, so its
  // lead-in starts at X4, 2 mm before the burn at X2, and at X0 the bed's edge leaves no room to
  // run out.
  EXPECT_EQ(burn().text, joined({"; Morv", "G21", "G90", "M4S0", "; Image (Image): 3000 mm/min, 50%", "G0X0Y11.5",
                                 "G1X1S500F3000", "G1X2S0", "G1X3S500", "G1X5S0", "G1X4Y10.5", "G1X2", "G1X0S500",
                                 "M5", "G0X0Y0"}));
}

TEST_F(GenerateTest, FillRowsAsGCode) {
  DesignLayer& fill = add_layer("Fill", LayerMode::fill, 3000, 30);
  fill.interval = 1;
  fill.overscan = 1;
  fill.bidirectional = false;
  add_drawing(fill, {square(10, 10, 2)});
  // The square from 10 to 12 has rows at 10.5 and 11.5. Overscan of 1 mm starts them at X9 and
  // ends them at X13 with the laser at S0. The second row's first G1 writes neither S0 nor the
  // feed, since both are unchanged.
  EXPECT_EQ(burn().text, joined({"; Morv", "G21", "G90", "M4S0", "; Fill (Fill): 3000 mm/min, 30%",
                                 "G0X9Y10.5", "G1X10S0F3000", "G1X12S300", "G1X13S0", "G0X9Y11.5",
                                 "G1X10", "G1X12S300", "G1X13S0", "M5", "G0X0Y0"}));

  // Bidirectional rows come back the other way, half the scan offset apart each.
  fill.bidirectional = true;
  gcode::Options options;
  // The row matches the layer's speed of 3000. Its 0.2 mm is split between the directions: rows to
  // the right shift by -0.1, from X9 to X8.9, and rows to the left by +0.1, from X13 to X13.1.
  options.scan_offsets.rows = {{"A", 3000, 0.2}};
  EXPECT_EQ(burn(options).text, joined({"; Morv", "G21", "G90", "M4S0", "; Fill (Fill): 3000 mm/min, 30%",
                                        "G0X8.9Y10.5", "G1X9.9S0F3000", "G1X11.9S300", "G1X12.9S0",
                                        "G1X13.1Y11.5", "G1X12.1", "G1X10.1S300", "G1X9.1S0", "M5", "G0X0Y0"}));
}

TEST_F(GenerateTest, FillSentences) {
  // Rebuilds the design for one case and returns the messages first, then a "name = detail" line
  // for each summary. `set_up` changes the layer before anything is drawn on it.
  const auto sentences = [&](const std::function<void(DesignLayer&)>& set_up,
                             std::vector<Polyline> outlines, bool with_picture) {
    design.layers.clear();
    design.shapes.clear();
    DesignLayer& fill = add_layer("Fill", LayerMode::fill, 3000, 30);
    set_up(fill);
    add_drawing(fill, std::move(outlines));
    if (with_picture) add_picture(fill, "Photo", 1, 1, {0}, 5, 0, 0);
    const gcode::Output out = burn();
    std::vector<std::string> lines = out.skipped;
    for (const gcode::LayerSummary& layer : out.layers) lines.push_back(layer.name + " = " + layer.detail);
    return lines;
  };
  // Two points and not marked closed: there is no inside to fill.
  const Polyline open{{{0, 0}, {5, 5}}, false, {}};
  struct Case {
    const char* name;
    std::function<void(DesignLayer&)> set_up;
    std::vector<Polyline> outlines;
    bool withPicture;
    std::vector<std::string> lines;
  };
  const auto as_is = [](DesignLayer&) {};
  // A 10 mm square at 1e-6 mm would need 10,000,000 rows, well over the limit of 2,000,000.
  // Interval 0 gives neither a message nor a summary. With nothing but open paths and a picture,
  // the layer has messages but no summary, because none of it burns.
  const std::vector<Case> cases{
      {"one open, one closed", as_is, {open, square(0, 0, 1)}, false,
       {"Fill: 1 open path can't be filled", "Fill = 10 scan lines at 0.1 mm"}},
      {"two open and a picture", as_is, {open, open}, true,
       {"Fill: 2 open paths can't be filled", "Fill: images need an Image layer"}},
      {"interval 0 gives no rows", [](DesignLayer& l) { l.interval = 0; }, {square(0, 0, 1)}, false, {}},
      {"an interval no laser burns is refused", [](DesignLayer& l) { l.interval = 1e-6; }, {square(0, 0, 10)},
       false,
       {"Fill: the line interval is too fine \u2014 the fill would need more than 2,000,000 scan lines"}},
      {"one row is written as is", [](DesignLayer& l) { l.interval = 2; }, {square(0, 0, 1.5)}, false,
       {"Fill = 1 scan lines at 2 mm"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sentences(c.set_up, c.outlines, c.withPicture), c.lines) << c.name;
  }
}

TEST_F(GenerateTest, ImageSentences) {
  DesignLayer& image = add_layer("Image", LayerMode::image, 3000, 40);
  struct Case {
    const char* name;
    std::vector<std::uint8_t> data;
    double width;
    double interval;
    std::string sentence;
  };
  // The brand after "ftyp" decides the sentence: "mif1" is named as an HEIC photo, while "avif" in
  // the next case gets the general message.
  std::vector<std::uint8_t> heic{0, 0, 0, 24, 'f', 't', 'y', 'p', 'm', 'i', 'f', '1', 0, 0, 0, 0};
  std::vector<std::uint8_t> damaged = fixture::gray_png(2, 2, {0, 0, 0, 0});
  // PNG's closing chunk takes 12 bytes, so cutting 20 damages the chunk before it as well.
  damaged.resize(damaged.size() - 20);
  // Size is judged by the pixels needed at the layer's interval, not by those in the file. A 4 × 3
  // picture 8000 mm wide is 6000 mm high: 80,000 × 60,000 = 4800 M pixels at 0.1 mm, and still 48
  // M at 1 mm.
  const std::vector<Case> cases{
      {"HEIC", heic, 10, 0.1, "Photo: the image is an HEIC photo, which Morv on this computer can't read yet"},
      {"HEIC brand unknown", {0, 0, 0, 24, 'f', 't', 'y', 'p', 'a', 'v', 'i', 'f'}, 10, 0.1,
       "Photo: the image couldn't be read"},
      {"damaged PNG", damaged, 10, 0.1, "Photo: the image couldn't be read"},
      {"too large", fixture::gray_png(4, 3, std::vector<std::uint8_t>(12, 0)), 8000, 0.1,
       "Photo is too large at 0.1 mm (4800 M pixels) \u2014 use a bigger line interval"},
      {"still too large at 1 mm", fixture::gray_png(4, 3, std::vector<std::uint8_t>(12, 0)), 8000, 1,
       "Photo is too large at 1 mm (48 M pixels) \u2014 use a bigger line interval"},
  };
  for (const Case& c : cases) {
    design.layers[0].interval = c.interval;
    design.shapes = {design::image_shape("Photo", image.id, fixture::image_spec(c.data, 4, 3), c.width, 0, 0)};
    const gcode::Output out = burn();
    EXPECT_EQ(out.skipped, (std::vector<std::string>{c.sentence})) << c.name;
    EXPECT_TRUE(out.layers.empty()) << c.name;
  }

  // A drawing on an image layer is named; an all-white picture burns nothing.
  design.layers[0].interval = 0.1;
  design.shapes.clear();
  add_drawing(image, {square(0, 0, 10)});
  add_picture(image, "White", 1, 1, {255}, 10, 0, 0);
  const gcode::Output out = burn();
  // The drawing gets a message but the white picture doesn't: it is a proper image that just has
  // nothing to burn.
  EXPECT_EQ(out.skipped, (std::vector<std::string>{"Image: Drawing isn't an image"}));
  EXPECT_TRUE(out.layers.empty());
  EXPECT_TRUE(gcode::is_empty(out));
}

TEST_F(GenerateTest, CutOrderStartsWhereThePreviousLayerEnded) {
  const DesignLayer& first = add_layer("First", LayerMode::line, 1000, 10);
  const DesignLayer& second = add_layer("Second", LayerMode::line, 1000, 20);
  add_drawing(first, {{{{50, 50}, {100, 50}}, false, {}}});
  // Listed far square first; the near one is nearer to where the line ended.
  add_drawing(second, {square(200, 0, 10), square(100, 60, 10)});
  // The first line is entered at (50, 50) and ends at (100, 50). From there the corner at (100,
  // 60) is 10 mm away and the one at (200, 0) about 112 mm, so the square listed second goes
  // first.
  const gcode::Output out = burn();
  EXPECT_NE(out.text.find("; Second (Line): 1000 mm/min, 20%\nG0X100Y60"), std::string::npos);

  // Without ordering, shapes burn as listed, and the far square comes first.
  gcode::Options unordered;
  unordered.cut_order = false;
  EXPECT_NE(burn(unordered).text.find("; Second (Line): 1000 mm/min, 20%\nG0X200Y0"), std::string::npos);
}

TEST_F(GenerateTest, OffsetIsAppliedToLineLayers) {
  DesignLayer& cut = add_layer("Cut", LayerMode::line, 1000, 50);
  // A positive offset grows a closed outline: 1 mm on both sides moves the left edge from 10 to 9
  // and widens 10 mm to 12.
  cut.morv_offset = 1;
  add_drawing(cut, {square(10, 10, 10)});
  const gcode::Output out = burn();
  const auto bounds = toolpath::burn_bounds(out.moves);
  ASSERT_TRUE(bounds);
  EXPECT_NEAR(bounds->x, 9, 1e-6);
  EXPECT_NEAR(bounds->width, 12, 1e-6);
  EXPECT_EQ(out.layers[0].detail, "1 outline, kerf 1 mm");
}

TEST_F(GenerateTest, LaserPositionOriginWritesRelativeToTheAnchor) {
  add_drawing(add_layer("Cut", LayerMode::line, 1000, 50), {square(10, 10, 10)});
  design.origin = {origin::OriginMode::laserPosition, origin::Anchor::bottomLeft};
  const gcode::Output out = burn();
  // The anchor is the drawing's bottom left corner, (10, 10), and is subtracted from the written
  // coordinates. The first corner becomes X0Y0, and the final G0X0Y0 returns to the anchor, not to
  // the bed's origin.
  EXPECT_EQ(out.text, joined({"; Morv", "; Morv origin: laser position (bottom left)", "G21", "G90",
                              "M4S0", "; Cut (Line): 1000 mm/min, 50%", "G0X0Y0", "G1X10S500F1000",
                              "G1Y10", "G1X0", "G1Y0", "M5", "G0X0Y0"}));
  EXPECT_TRUE(out.starts_at_laser_position);
  // Only the text is relative. The moves stay in bed coordinates, so the way home ends at the
  // anchor itself.
  EXPECT_EQ(out.moves.back(), (Move{10, 10, 0, 0, 0}));

  // Far off the bed, anchored at the centre: never outside the bed.
  design.shapes = {*design::vector_shape("Far", design.layers[0].id, {square(-100, -100, 20)})};
  design.origin.anchor = origin::Anchor::center;
  const gcode::Output centred = burn();
  // The square spans -100 to -80, so its centre is at -90. It is entered at (-80, -80), which is
  // 10 from the centre on both axes.
  EXPECT_EQ(centred.moves.back(), (Move{-90, -90, 0, 0, 0}));
  EXPECT_FALSE(centred.outside_bed);
  EXPECT_NE(centred.text.find("; Morv origin: laser position (centre)\n"), std::string::npos);
  // Entered at the corner nearest the bed's origin, written relative to the centre.
  EXPECT_NE(centred.text.find("G0X10Y10\nG1X-10S500F1000"), std::string::npos);

  // Without anything burned the origin mode plays no part.
  design.layers[0].power = 0;
  EXPECT_EQ(burn().text, joined({"; Morv", "G21", "G90", "M4S0", "M5", "G0X0Y0"}));
}

TEST_F(GenerateTest, LaserPositionCommentNamesEveryAnchor) {
  add_drawing(add_layer("Cut", LayerMode::line, 1000, 50), {square(10, 10, 10)});
  // Indexed by the numeric value of `origin::Anchor`, which runs row by row from the top left. A
  // change to the enum's order has to be made here too.
  const char* names[] = {"top left",    "top",    "top right",    "left", "centre",
                         "right",       "bottom left", "bottom", "bottom right"};
  for (int anchor = 0; anchor < 9; ++anchor) {
    design.origin = {origin::OriginMode::laserPosition, static_cast<origin::Anchor>(anchor)};
    const std::string text = burn().text;
    EXPECT_EQ(text.substr(0, text.find("\nG21")),
              std::string("; Morv\n; Morv origin: laser position (") + names[anchor] + ")");
  }
}

TEST_F(GenerateTest, OutsideTheBedWithinAThousandth) {
  const DesignLayer& cut = add_layer("Cut", LayerMode::line, 1000, 50);
  struct Case {
    const char* name;
    Point from, to;
    bool outside;
  };
  // The tolerance is tried from both sides: 0.0009 mm over still counts as inside, 0.0011 as
  // outside. Both ends of the bed are covered, on X and on Y.
  const Case cases[] = {
      {"touching left edge", {-0.0005, 10}, {10, 10}, false},
      {"past left edge", {-0.002, 10}, {10, 10}, true},
      {"touching top right", {10, 10}, {400.0005, 300.0009}, false},
      {"past right edge", {10, 10}, {400.0015, 10}, true},
      {"below the bed", {10, -0.0011}, {10, 10}, true},
  };
  for (const Case& c : cases) {
    design.shapes = {*design::vector_shape("L", cut.id, {{{c.from, c.to}, false, {}}})};
    EXPECT_EQ(burn().outside_bed, c.outside) << c.name;
  }
}

TEST_F(GenerateTest, TimeEstimateCountsDistanceAndTurns) {
  add_drawing(add_layer("Cut", LayerMode::line, 600, 50), {{{{0, 0}, {60, 0}}, false, {}}});
  // 60 mm at 600 mm/min takes 6 s. The other 0.71 s are the way back and the speeding up, at the
  // default rapid rate and acceleration.
  EXPECT_NEAR(burn().estimated_seconds, 6.71, 1e-9);

  gcode::Options slow;
  slow.rapid_rate = 600;
  slow.acceleration = 0;  // counts as 1 mm/s²
  // Line 6 s + 10 s of speeding up; back 6 s + 10 s.
  EXPECT_NEAR(burn(slow).estimated_seconds, 32, 1e-9);
}

// Turns at a vast layer speed overflowed the estimate's sum; such a speed
// reaches the generator only from a design made in code.
TEST_F(GenerateTest, TurnsAtAVastSpeedSaturateTheTimeEstimate) {
  std::vector<Point> zigzag;
  // Y flips between 10 and 20 at each point, so the path turns sharply almost 200 times. Reaching
  // 1e308 mm/min at 1 mm/s² takes about 1.7e306 s, and that many turns add up to more than the
  // largest double, about 1.8e308.
  for (int i = 0; i < 200; ++i) zigzag.push_back({10.0 + i, i % 2 == 0 ? 10.0 : 20.0});
  add_drawing(add_layer("Cut", LayerMode::line, 1e308, 50), {{zigzag, false, {}}});
  gcode::Options options;
  options.acceleration = 1;
  EXPECT_EQ(burn(options).estimated_seconds, std::numeric_limits<double>::max());
}

TEST_F(GenerateTest, RotaryScalesYAroundTheBurnsBottomEdge) {
  // A quarter of the circumference of a 50 mm cylinder, which the A axis should write as 90
  // degrees.
  const double quarter = 50 * std::numbers::pi / 4;
  add_drawing(add_layer("Cut", LayerMode::line, 1000, 50), {{{{10, 20}, {10, 20 + quarter}}, false, {}}});
  gcode::Options options;
  options.rotary = profile::RotarySettings{true, profile::RotaryKind::roller, profile::RotaryAxis::a, 0, 0, 50};
  const gcode::Output a_axis = burn(options);
  // Height is measured from the burn's lowest point, so Y20 is written as A0, and A takes the
  // place of Y in the moves.
  EXPECT_EQ(a_axis.text, joined({"; Morv", "G21", "G90", "M4S0", "; Rotary: roller, A axis",
                                 "; Cut (Line): 1000 mm/min, 50%", "G0X10A0", "G1A90S500F1000", "M5",
                                 "G0X0Y0"}));
  EXPECT_TRUE(a_axis.rotary);
  // The moves keep bed coordinates.
  EXPECT_DOUBLE_EQ(a_axis.moves[1].y, 20 + quarter);

  design.shapes = {*design::vector_shape("L", design.layers[0].id, {{{{10, 20}, {10, 21}}, false, {}}})};
  options.rotary = profile::RotarySettings{true, profile::RotaryKind::roller, profile::RotaryAxis::y, 40, 0, 80};
  // With the Y motor the lowest point keeps its coordinate, Y20, and just the distance from it is
  // scaled: 1 mm becomes 127.324, giving Y147.324.
  EXPECT_EQ(burn(options).text, joined({"; Morv", "G21", "G90", "M4S0", "; Rotary: roller, Y motor",
                                        "; Cut (Line): 1000 mm/min, 50%", "G0X10Y20",
                                        "G1Y147.324S500F1000", "M5", "G0X0Y0"}));

  // Settings that are present but switched off count as no rotary: neither the flag nor the
  // comment appears.
  options.rotary->enabled = false;
  const gcode::Output off = burn(options);
  EXPECT_FALSE(off.rotary);
  EXPECT_EQ(off.text.find("Rotary"), std::string::npos);
}

// Moves given to a new `Emitter`, and the exact lines they should become.
struct EmitCase {
  const char* name;
  std::vector<Move> moves;
  std::string lines;
};

TEST(EmitterTest, WritesOnlyWhatChanges) {
  // Coordinates are compared as written, to three decimals: 1.0004 is still 1, so that move gives
  // no line, while 1.0006 becomes 1.001 and does. A rapid move writes no S and leaves the
  // remembered one alone, so S500 isn't repeated after it. Feeds are held between 1 and 1,000,000,
  // with NaN counting as 1.
  const EmitCase cases[] = {
      {"first G1 writes everything, even at the origin", {{0, 0, 0.5, 300, 1}}, "G1X0Y0S500F300"},
      {"moves closer than the written precision merge",
       {{1, 1, 0.5, 300, 1}, {1.0004, 1.0004, 0.5, 300, 1}, {1.0004, 1.0006, 0.9, 100, 1}},
       "G1X1Y1S500F300\nG1Y1.001S900F100"},
      {"tab gap writes S0 and no feed",
       {{1, 0, 0.5, 300, 1}, {2, 0, 0, 300, 0}, {3, 0, 0.5, 300, 1}},
       "G1X1Y0S500F300\nG1X2S0\nG1X3S500"},
      {"S after a rapid only when the power changed",
       {{1, 0, 0.5, 300, 1}, {5, 5, 0, 0, 0}, {6, 5, 0.5, 300, 1}, {7, 5, 0.25, 300, 1}},
       "G1X1Y0S500F300\nG0X5Y5\nG1X6\nG1X7S250"},
      {"a burning move is never a rapid one, and feeds are at least 1",
       {{1, 0, 0.5, 0, 1}, {2, 0, 0.5, -5, 1}, {3, 0, 0.5, std::nan(""), 1}},
       "G1X1Y0S500F1\nG1X2\nG1X3"},
      {"negative and unknown powers write S0",
       {{1, 0, -0.5, 300, 1}, {2, 0, std::nan(""), 300, 1}}, "G1X1Y0S0F300\nG1X2"},
      {"no line carries more than full power, nor an absurd feed",
       {{1, 0, 1.5, 1e308, 1}, {2, 0, 1e308, 2e6, 1}, {3, 0, 1, 1e6, 1}}, "G1X1Y0S1000F1000000\nG1X2\nG1X3"},
  };
  for (const EmitCase& c : cases) {
    // A new emitter for each case, since words remembered from the last one would be missing from
    // the first line.
    gcode::Emitter emitter({1000, {0, 0}});
    gcode::Lines lines;
    emitter.emit(c.moves, lines);
    EXPECT_EQ(lines.text(), c.lines) << c.name;
  }
}

TEST(LinesTest, ASinkGetsTheSameTextInPieces) {
  std::string pieces;
  std::size_t count = 0;
  gcode::Lines kept;
  // The sink holds references to `pieces` and `count`, which must outlive `handed`.
  gcode::Lines handed([&](std::string_view piece) {
    pieces += piece;
    ++count;
  });
  // An empty first line is no line: the next one starts the text.
  for (gcode::Lines* lines : {&kept, &handed}) {
    lines->add("");
    for (int i = 0; i < 20'000; ++i) lines->add("G1X" + std::to_string(i));
  }
  // Needed before comparing: the end of the text may reach the sink only now.
  handed.finish();
  EXPECT_EQ(pieces, kept.text());
  // Shows that the text really was handed over in parts, not once at the end.
  EXPECT_GT(count, 1u);
  EXPECT_EQ(kept.text().substr(0, 7), "G1X0\nG1");
}

// The product is rounded with halves going up, so 0.0005 × 1000 = 0.5 gives 1. The limit is full
// power rounded down: at 1000.6 it is 1000, and at 0.5 it is 0. A product too large for the
// integer gives its maximum, while negative power and NaN give 0.
TEST(EmitterTest, SValuesRoundHalfAwayAndSaturate) {
  EXPECT_EQ(gcode::s_value(0.5, 1), 1);
  EXPECT_EQ(gcode::s_value(0.25, 1000), 250);
  EXPECT_EQ(gcode::s_value(0.0005, 1000), 1);
  EXPECT_EQ(gcode::s_value(1e300, 1e300), std::numeric_limits<std::int64_t>::max());
  // Full power is the most, even where rounding would pass a fractional one.
  EXPECT_EQ(gcode::s_value(1.5, 1000), 1000);
  EXPECT_EQ(gcode::s_value(1, 1000.6), 1000);
  EXPECT_EQ(gcode::s_value(0.9996, 1000.6), 1000);
  EXPECT_EQ(gcode::s_value(1, 0.5), 0);
  EXPECT_EQ(gcode::s_value(-1, 1000), 0);
  EXPECT_EQ(gcode::s_value(std::nan(""), 1000), 0);
}

TEST(EmitterTest, RememberedWordsCarryAcrossPasses) {
  gcode::Emitter emitter({1000, {0, 0}});
  gcode::Lines lines;
  emitter.emit(std::vector<Move>{{1, 1, 0.5, 300, 1}}, lines);
  // A second call on the same emitter continues from the words of the first: the return to (1, 1)
  // writes X and Y, because the rapid move changed them, but neither S500 nor F300. Calls must
  // therefore be made in the order in which the lines will run.
  emitter.emit(std::vector<Move>{{0, 0, 0, 0, 0}, {1, 1, 0.5, 300, 1}}, lines);
  EXPECT_EQ(lines.text(), "G1X1Y1S500F300\nG0X0Y0\nG1X1Y1");
}

}  // namespace
