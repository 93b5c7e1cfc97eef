/*
 * Checks the small parsers that the SVG importer builds on: colours, lengths, plain numbers,
 * number lists, style declarations and transforms. Each is called directly with short strings,
 * many of them malformed. The tables pin down what bad input gives, which differs by parser: a
 * black colour, an empty optional, or a transform that changes nothing.
 */
#include "core/import/svg/values.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "core/import/svg.hpp"

namespace {

using Number = std::optional<double>;

void expect_number(Number actual, Number expected, const char* name) {
  ASSERT_EQ(actual.has_value(), expected.has_value()) << name;
  if (!expected) return;
  // NaN never equals itself, and the difference of two equal infinities is NaN, so neither would
  // pass the EXPECT_NEAR used for ordinary numbers.
  if (std::isnan(*expected)) {
    EXPECT_TRUE(std::isnan(*actual)) << name;
  } else if (std::isinf(*expected)) {
    EXPECT_EQ(*actual, *expected) << name;
  } else {
    EXPECT_NEAR(*actual, *expected, 1e-9) << name;
  }
}

TEST(SvgValuesTest, Colors) {
  struct Case {
    const char* text;
    std::optional<std::string> expected;
  };
  // An empty result means no paint, while black stands for a colour that couldn't be read.
  // Channels are clamped to 0 to 255 after scaling. With one percent sign present, 10 becomes 25.5
  // and rounds to 26, or 1a, and 128 becomes 326.4 and is held at ff.
  const std::vector<Case> cases = {
      {"#ABC", "#aabbcc"},
      {"#AABBCC", "#aabbcc"},
      {"#abcd", "#000000"},
      {"#12345g", "#000000"},
      {"#+12345", "#000000"},
      {"#xyz", "#000000"},
      {"#", "#000000"},
      {"rgb(100%, 0%, 50%)", "#ff007f"},  // 50 × 2.55 is just below 127.5
      {"rgb(255, 0, 0, 0.5)", "#ff0000"},
      {"rgba(255,0,0,0.5)", "#ff0000"},
      {"rgb(300, -5, 0)", "#ff0000"},
      {"rgb(1, 2)", "#000000"},
      {"rgb(10%, 128, 0)", "#1aff00"},  // one percent scales every channel
      {"rgb(127.5, 0.5, 0)", "#800100"},  // halves away from zero
      {"rgb", "#000000"},
      {"  Red ", "#ff0000"},
      {"\tgrey", "#808080"},
      {"Transparent", std::nullopt},
      {"none", std::nullopt},
      {"", std::nullopt},
      {"red\n", "#000000"},  // only blanks and tabs are trimmed
      {"darkred", "#000000"},
      {"currentColor", "#000000"},
  };
  for (const Case& c : cases) EXPECT_EQ(svg::parse_color(c.text), c.expected) << c.text;
}

TEST(SvgValuesTest, ColorNames) {
  struct Case {
    const char* color;
    const char* name;
  };
  // Names are found only for lowercase hex; everything else comes back as uppercase hex.
  const std::vector<Case> cases = {
      {"#00ffff", "Cyan"}, {"#808080", "Gray"}, {"#ff00ff", "Magenta"},
      {"#ff0000", "Red"},  {"#FF0000", "#FF0000"}, {"#1a2b3c", "#1A2B3C"},
  };
  for (const Case& c : cases) EXPECT_EQ(svg::color_name(c.color), c.name) << c.color;
}

TEST(SvgValuesTest, LengthsAndUnits) {
  struct Case {
    const char* text;
    Number mm;
  };
  // Units are matched in lowercase only, and a bare number counts as pixels: 96 / 96 × 25.4 =
  // 25.4.
  const std::vector<Case> cases = {
      {"1in", 25.4},  {"72pt", 25.4},    {"96", 25.4},     {"96px", 25.4}, {"6pc", 25.4},
      {"2.54cm", 25.4}, {"10 mm", 10},   {" 10mm\t", 10},  {"10MM", std::nullopt},
      {"5%", std::nullopt}, {"", std::nullopt}, {"m", std::nullopt}, {"mm", std::nullopt},
      {"1e1mm", 10},  {"abc", std::nullopt}, {"-1in", -25.4},
  };
  for (const Case& c : cases) expect_number(svg::length_mm(c.text), c.mm, c.text);
}

TEST(SvgValuesTest, UserUnitsAndDoubles) {
  struct Case {
    const char* text;
    Number value;
  };
  // A unit directly after the number is dropped without conversion, so 12em is simply 12. Letters
  // outside ASCII count as a unit too, but a percent sign, a no-break space or a stray byte makes
  // the value unreadable.
  const std::vector<Case> user = {
      {"12px", 12}, {"12em", 12}, {" 12 ", 12}, {"12 px", std::nullopt}, {"50%", std::nullopt},
      {"-.5", -0.5}, {"+3", 3}, {"", std::nullopt},
      {"12\u00b5m", 12}, {"3\u5398\u7c73", 3}, {"4\u00a0", std::nullopt}, {"5\xff", std::nullopt},
  };
  for (const Case& c : user) expect_number(svg::user_units(c.text), c.value, c.text);
  // The whole text has to be a number, with no blanks around it. Values out of range don't fail:
  // they become infinity or zero.
  const std::vector<Case> doubles = {
      {"5.", 5},    {".5", 0.5},   {".", std::nullopt}, {"1e3", 1000}, {"1e", std::nullopt},
      {"+-1", std::nullopt}, {" 1", std::nullopt}, {"1 ", std::nullopt}, {"1\u00a0", std::nullopt},
      {"INF", HUGE_VAL}, {"-Infinity", -HUGE_VAL}, {"nan", std::nan("")}, {"nan(1)", std::nullopt},
      {"1e400", HUGE_VAL}, {"1e-400", 0}, {"0x10", std::nullopt},
  };
  for (const Case& c : doubles) expect_number(svg::parse_double(c.text), c.value, c.text);
}

TEST(SvgValuesTest, ScannerReadsListsOfNumbers) {
  struct Case {
    const char* text;
    std::vector<double> numbers;
    std::size_t stops_at;  // where the cursor is left after the failed read
  };
  // A failed read leaves the cursor where the next item would start. In the first row four
  // separators and the six characters of -.5e-1 put it at 10, on the x. In 3e the e has no digits,
  // so it isn't taken as an exponent and the cursor stays at 1.
  const std::vector<Case> cases = {
      {",,  -.5e-1x", {-0.05}, 10},
      {"1-2", {1, -2}, 3},
      {"1.5.5", {1.5, 0.5}, 5},
      {"3e", {3}, 1},
      {"10,20 30", {10, 20, 30}, 8},
      {"+", {}, 0},
  };
  for (const Case& c : cases) {
    svg::Scanner scanner{c.text};
    std::vector<double> read;
    while (const Number n = scanner.number()) read.push_back(*n);
    EXPECT_EQ(read, c.numbers) << c.text;
    EXPECT_EQ(scanner.at, c.stops_at) << c.text;
  }
}

TEST(SvgValuesTest, LocalNamesAndDeclarations) {
  EXPECT_EQ(svg::local_name("svg:rect"), "rect");
  EXPECT_EQ(svg::local_name("rect"), "rect");
  EXPECT_EQ(svg::local_name("rect:"), "rect");
  // With nothing but colons there is no local part to return, so the name stays as it was.
  EXPECT_EQ(svg::local_name("::"), "::");
  EXPECT_EQ(svg::local_name(""), "");

  const svg::Declarations style =
      svg::declarations("fill: Red !important; STROKE:blue;;fill:none; broken; empty:");
  // Property names become lowercase and values keep their case. The later fill wins although the
  // first was marked important, since that mark is removed and gives no priority.
  EXPECT_EQ(style, (svg::Declarations{{"fill", "none"}, {"stroke", "blue"}}));
  // Declarations are split at every semicolon, even inside url().
  EXPECT_EQ(svg::declarations("fill:url(data:image/png;base64)"),
            (svg::Declarations{{"fill", "url(data:image/png"}}));
  EXPECT_EQ(svg::declarations(" Stroke : Red !important "), (svg::Declarations{{"stroke", "Red"}}));
}

TEST(SvgValuesTest, Transforms) {
  struct Case {
    const char* text;
    geom::Point from;
    geom::Point to;
  };
  // In a list the rightmost transform acts first: (1,1) is scaled to (2,2) and then moved to
  // (12,2). Unknown names, and calls with too few numbers or no closing parenthesis, are passed
  // over.
  const std::vector<Case> cases = {
      {"translate(10) scale(2)", {1, 1}, {12, 2}},
      {"rotate(90 10 10)", {20, 10}, {10, 20}},
      {"rotate(90, 5)", {1, 0}, {0, 1}},  // a second number alone is ignored
      {"matrix(1 0 0 1 5)", {1, 1}, {1, 1}},
      {"matrix(2,0,0,2,1,1)", {1, 1}, {3, 3}},
      {"skew(30) translate(0,5)", {0, 0}, {0, 5}},
      {"no parentheses", {3, 4}, {3, 4}},
      {"scale(2,3)", {1, 1}, {2, 3}},
      {"skewX(45)", {0, 1}, {1, 1}},
      {"skewY(45)", {1, 0}, {1, 1}},
      {"Translate(5)", {0, 0}, {0, 0}},  // names are case-sensitive
      {"translate(1,1", {0, 0}, {0, 0}},
      {"scale()", {1, 1}, {1, 1}},
  };
  for (const Case& c : cases) {
    const geom::Point p = svg::parse_transform(c.text).apply(c.from);
    EXPECT_NEAR(p.x, c.to.x, 1e-9) << c.text;
    EXPECT_NEAR(p.y, c.to.y, 1e-9) << c.text;
  }
}

}  // namespace
