/*
 * Checks the small helpers that drawing import rests on: splitting text at a separator, listing a
 * result's colours, and writing a colour as hex text. Splitting drops empty pieces, and its limit
 * counts the cuts made. The colour list skips lines without a colour and keeps the order of first
 * use.
 */
#include "core/import/import.hpp"

#include <gtest/gtest.h>

namespace {

using Pieces = std::vector<std::string_view>;

TEST(SplitSwiftTest, PiecesAreNeverEmptyAndTheLimitKeepsTheRestWhole) {
  struct Case {
    const char* name;
    std::string_view text;
    char separator;
    std::size_t limit;
    Pieces expected;
  };
  // With a limit of 1, "::a:b:c" gives "a" and "b:c": the leading separators make no piece and so
  // use up none of the limit, and after the one cut the rest stays whole.
  const std::vector<Case> cases = {
      {"blanks around and doubled", "  a  b ", ' ', import::no_limit, {"a", "b"}},
      {"separators only", "   ", ' ', import::no_limit, {}},
      {"empty", "", ';', import::no_limit, {}},
      {"no separator", "word", ';', import::no_limit, {"word"}},
      {"limit keeps the leading blank", "fill: red", ':', 1, {"fill", " red"}},
      {"name and colon only", "fill:", ':', 1, {"fill"}},
      {"two colons keep the second", "a::b", ':', 1, {"a", ":b"}},
      {"url with colons after the limit", "fill:url(data:x)", ':', 1, {"fill", "url(data:x)"}},
      {"leading separators skipped before the limit", "::a:b:c", ':', 1, {"a", "b:c"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(import::split_swift(c.text, c.separator, c.limit), c.expected) << c.name;
  }
}

TEST(ImportResultTest, ColorsAreDistinctInFirstOrder) {
  import::ImportResult result;
  for (const auto& color : std::vector<std::optional<std::string>>{
           "#ff0000", std::nullopt, "#00ff00", "#ff0000", "#FF0000"}) {
    result.polylines.push_back({{{0, 0}, {1, 1}}, false, color});
  }
  // Upper-case digits are a colour of their own: texts compare byte for byte.
  EXPECT_EQ(result.colors(), (std::vector<std::string>{"#ff0000", "#00ff00", "#FF0000"}));
  EXPECT_TRUE(import::ImportResult{}.colors().empty());
}

TEST(ImportResultTest, Hex3WritesLowerCaseWithLeadingZeros) {
  // Each channel takes two digits, so 10 is written "0a".
  EXPECT_EQ(import::hex3(255, 0, 10), "#ff000a");
  EXPECT_EQ(import::hex3(1, 171, 205), "#01abcd");
}

}  // namespace
