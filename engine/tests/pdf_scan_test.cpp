/*
 * Feeds PDF content streams to pdf::Scan as plain strings and compares the polylines that come
 * out: their points, whether they close, and their colour. The scan helpers run a stream against a
 * page with resource list {0}, fail the test if the scanner went over its budget, and take the
 * polylines. Where a stream draws forms, FakeForms hands them out by name and logs the lookups, so
 * tests can check nesting as well as geometry. The later tests push on the limits: self-drawing
 * forms, fan-out and saved states.
 */
#include "core/import/pdf/scan.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

namespace {

using design::Polyline;
using geom::Point;

// Forms by name, each with its own resource number; every list finds them.
class FakeForms final : public pdf::Forms {
 public:
  std::map<std::string, pdf::Form, std::less<>> forms;
  // One entry per lookup, misses included, holding the resource list that was searched. The outer
  // size counts lookups; an inner size shows how deeply the asking content was nested.
  std::vector<std::vector<pdf::ResourceId>> asked;

  std::optional<pdf::Form> find(std::span<const pdf::ResourceId> resources,
                                std::string_view name) override {
    asked.emplace_back(resources.begin(), resources.end());
    const auto found = forms.find(name);
    if (found == forms.end()) return std::nullopt;
    return found->second;
  }
  // Reports no end of its own, so a scan that stops early was stopped by the scanner itself.
  bool exhausted() const override { return false; }
};

std::vector<Polyline> scan(std::string_view content, FakeForms& forms) {
  pdf::Scan scanner(forms, 0.05);
  const pdf::ResourceId page[] = {0};
  scanner.run(content, page);
  EXPECT_FALSE(scanner.over_budget());
  return scanner.take_polylines();
}

std::vector<Polyline> scan(std::string_view content) {
  FakeForms none;
  return scan(content, none);
}

Polyline line(std::vector<Point> points, bool closed, std::string color) {
  return {std::move(points), closed, std::move(color)};
}

TEST(PdfColour, ModelsChosenByCount) {
  struct Case {
    std::vector<double> numbers;
    std::optional<std::string> colour;
  };
  // 0.5 scales to 127.5 and rounds up to 80 hex. Values outside 0 to 1 are clamped, so 1.2, -0.1,
  // 0.5 gives ff, 00, 80, and NaN counts as 0. Two numbers or none fit no model and give no
  // colour.
  const std::vector<Case> cases = {
      {{0.5}, "#808080"},
      {{0, 0, 0, 1}, "#000000"},
      {{0, 1, 1, 0}, "#ff0000"},
      {{1.2, -0.1, 0.5}, "#ff0080"},
      {{0.3, 0.3}, std::nullopt},
      {{}, std::nullopt},
      {{std::nan(""), 1, 1}, "#00ffff"},
  };
  for (const Case& c : cases) EXPECT_EQ(pdf::colour(c.numbers), c.colour) << c.numbers.size();
}

TEST(PdfScan, PathAndColourOperators) {
  struct Case {
    std::string content;
    std::vector<Polyline> expected;
  };
  // A rectangle is x, y, width, height, so 10 10 100 50 reaches from (10, 10) to (110, 60). A
  // colour operator with a count it can't use, such as five numbers before K, keeps the colour set
  // earlier.
  const std::vector<Case> cases = {
      {"0 0 1 rg 10 10 100 50 re f",
       {line({{10, 10}, {110, 10}, {110, 60}, {10, 60}}, true, "#0000ff")}},
      {"1 0 0 RG 0 0 m 100 0 l S", {line({{0, 0}, {100, 0}}, false, "#ff0000")}},
      // Fill and stroke take the stroke colour and close.
      {"1 0 0 RG 0 1 0 rg 0 0 m 100 0 l B", {line({{0, 0}, {100, 0}}, true, "#ff0000")}},
      {"0 1 0 rg 0 0 m 100 0 l f", {line({{0, 0}, {100, 0}}, true, "#00ff00")}},
      // The matrix applies to points given after it.
      {"0 0 m 2 0 0 2 0 0 cm 10 0 l S", {line({{0, 0}, {20, 0}}, false, "#000000")}},
      {"0 0 m 10 0 l 10 10 l s", {line({{0, 0}, {10, 0}, {10, 10}}, true, "#000000")}},
      {"0 0 m 10 0 l 10 10 l h S", {line({{0, 0}, {10, 0}, {10, 10}}, true, "#000000")}},
      {"0 0 m 10 0 l 10 10 l b", {line({{0, 0}, {10, 0}, {10, 10}}, true, "#000000")}},
      // A move after a move replaces it; a line on an empty path starts it.
      {"5 5 m 0 0 m 10 0 l S", {line({{0, 0}, {10, 0}}, false, "#000000")}},
      {"3 3 l 10 3 l S", {line({{3, 3}, {10, 3}}, false, "#000000")}},
      {"q 1 0 0 RG Q 0 0 m 100 0 l S", {line({{0, 0}, {100, 0}}, false, "#000000")}},
      {"Q Q 0 0 m 1 0 l S", {line({{0, 0}, {1, 0}}, false, "#000000")}},
      {"0 0 1 rg /P1 scn 0 0 m 1 0 l f", {line({{0, 0}, {1, 0}}, true, "#0000ff")}},
      {"0 0 1 rg 0.3 0.3 sc 0 0 m 1 0 l f", {line({{0, 0}, {1, 0}}, true, "#0000ff")}},
      {"0 0 1 RG 0 0 1 1 0.5 K 0 0 m 1 0 l S", {line({{0, 0}, {1, 0}}, false, "#0000ff")}},
      {"/CS0 CS 0.5 SCN 0 0 m 1 0 l S", {line({{0, 0}, {1, 0}}, false, "#808080")}},
      // Clipping paths and text draw nothing.
      {"0 0 10 10 re W n BT /F1 12 Tf (hi) Tj ET 0 0 m 1 0 l S",
       {line({{0, 0}, {1, 0}}, false, "#000000")}},
      {"0 0 m S", {}},
      {"0 0 m 10 0 l", {}},
      {"S f s b 10 0 c 1 2 3 4 v", {}},
      // Operands of the wrong kind or too few do nothing.
      {"0 0 m (x) 10 l 1 0 m 2 0 l S", {line({{1, 0}, {2, 0}}, false, "#000000")}},
      // 5-3 reads as 5; +2 and .5 are numbers.
      {"0 0 m 5-3 +2 l .5 -.5 l S", {line({{0, 0}, {5, 2}, {0.5, -0.5}}, false, "#000000")}},
      // Comments, strings with brackets and dictionaries are passed over.
      {"% 9 9 m\n0 0 m (a (b) \\) c) << /A 1 >> [1 2] <00ff> 10 0 l S",
       {line({{0, 0}, {10, 0}}, false, "#000000")}},
      // An inline picture whose data holds "EI" inside is skipped whole.
      {"0 0 m BI /W 1 /H 1 ID \x01xEIx\x02 EI 10 0 l S", {line({{0, 0}, {10, 0}}, false, "#000000")}},
      {"0 0 m 10 0 l S BI /W 1 ID garbage", {line({{0, 0}, {10, 0}}, false, "#000000")}},
  };
  for (const Case& c : cases) EXPECT_EQ(scan(c.content), c.expected) << c.content;
}

TEST(PdfScan, CurvesFlattenInPageUnitsAndEndOnTheirPoints) {
  // The three curves end at (100, 0), (50, 50) and (0, 0). The v curve takes the current point as
  // its first control point; the y curve takes its end point as its second.
  const std::vector<Polyline> lines = scan("0 0 m 0 100 100 100 100 0 c 100 50 50 50 v 10 10 0 0 y S");
  ASSERT_EQ(lines.size(), 1u);
  const std::vector<Point>& points = lines[0].points;
  EXPECT_GT(points.size(), 10u);
  EXPECT_EQ(points.front(), (Point{0, 0}));
  EXPECT_EQ(points.back(), (Point{0, 0}));
  const auto passes = [&](Point target) {
    return std::any_of(points.begin(), points.end(), [&](Point p) {
      return std::hypot(p.x - target.x, p.y - target.y) < 1e-9;
    });
  };
  EXPECT_TRUE(passes({100, 0}));
  EXPECT_TRUE(passes({50, 50}));
}

TEST(PdfScan, FormsDrawWithTheirMatrixInsideTheirOwnState) {
  FakeForms forms;
  // The form's matrix applies first and the page's doubling second: x = 0 becomes (0 + 100) × 2 =
  // 200, and 10 becomes 220. Afterwards the page is back to black and to its own matrix.
  forms.forms["Fm0"] = {"1 0 0 RG 0 0 m 10 0 l S", geom::Affine{1, 0, 0, 1, 100, 0}, 7};
  forms.forms["Img"] = {"", std::nullopt, 8};
  const std::vector<Polyline> lines =
      scan("2 0 0 2 0 0 cm /Fm0 Do 0 0 m 1 0 l S /Missing Do (notaname) Do", forms);
  EXPECT_EQ(lines, (std::vector<Polyline>{line({{200, 0}, {220, 0}}, false, "#ff0000"),
                                          line({{0, 0}, {2, 0}}, false, "#000000")}));
  // The form's own resources come first.
  ASSERT_EQ(forms.asked.size(), 2u);
  // Two lookups: Fm0 and Missing. The string operand before the last Do is no name, so it is never
  // looked up.
  EXPECT_EQ(forms.asked[0], (std::vector<pdf::ResourceId>{0}));
}

TEST(PdfScan, AFormThatDrawsItselfStopsEightLevelsDown) {
  FakeForms forms;
  // Each level moves up by another 10, which puts the eighth line at y = 80.
  forms.forms["Me"] = {"0 0 m 1 0 l S /Me Do", geom::Affine{1, 0, 0, 1, 0, 10}, 1};
  const std::vector<Polyline> lines = scan("/Me Do", forms);
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines.back().points.front(), (Point{0, 80}));
  // Forms run eight deep; the eighth's Do is not looked up.
  EXPECT_EQ(forms.asked.size(), 8u);
  // The last lookup comes from the seventh form: seven form resources and the page's make eight,
  // with the repeated id 1 kept each time.
  EXPECT_EQ(forms.asked.back().size(), 8u);
}

TEST(PdfScan, FanOutOfFormsEndsAtTheTokenBudget) {
  FakeForms forms;
  std::string tenfold;
  for (int i = 0; i < 10; ++i) tenfold += "/F Do ";
  forms.forms["F"] = {tenfold, std::nullopt, 1};
  // Ten draws a level, eight levels deep, would come to over eleven million lookups, so the depth
  // limit alone doesn't end this soon.
  pdf::Scan scanner(forms, 0.05, 100'000);
  const pdf::ResourceId page[] = {0};
  scanner.run("/F Do", page);
  EXPECT_TRUE(scanner.over_budget());
  // Each lookup costs at least two tokens, the name and Do, so 100,000 tokens allow at most
  // 50,000.
  EXPECT_LE(forms.asked.size(), 50'000u);
}

TEST(PdfScan, StatesPastTheCapAreBalancedWithoutLosingTheOuterOne) {
  // Red is saved by the first q and green set inside it. The padding then adds as many q as Q, so
  // the final Q has to bring red back.
  std::string content = "1 0 0 RG q 0 1 0 RG ";
  for (std::size_t i = 0; i < pdf::saved_state_cap + 10; ++i) content += "q ";
  for (std::size_t i = 0; i < pdf::saved_state_cap + 10; ++i) content += "Q ";
  content += "Q 0 0 m 1 0 l S";
  EXPECT_EQ(scan(content), (std::vector<Polyline>{line({{0, 0}, {1, 0}}, false, "#ff0000")}));
}

}  // namespace
