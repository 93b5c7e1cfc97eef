/*
 * Checks number formatting and the shared colors against fixed expected values. The two formatting
 * tests walk a table of inputs and print the failing number; the palette test reads single roles.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "app/base/theme.hpp"

namespace {

TEST(ThemeTest, FmtShowsAtMostThreeDecimals) {
  struct Row {
    double number;
    const char* text;
  };
  // A value that rounds to zero loses its sign: -0.0001 becomes "0", not "-0".
  const Row rows[] = {
      {1500, "1500"},       {3000.0, "3000"},   {0.25, "0.25"},      {0.1, "0.1"},
      {12.3456, "12.346"},  {-0.0001, "0"},     {-0.0, "0"},         {0, "0"},
      {-2.5, "-2.5"},       {1.0005, "1"},      {2.0015, "2.002"},   {0.9999, "1"},  // rounded as the binary value is
      {-12.3004, "-12.3"},  {100, "100"},       {1e21, "1000000000000000000000"},
  };
  for (const Row& row : rows) EXPECT_EQ(theme::fmt(row.number).toStdString(), row.text) << row.number;
}

TEST(ThemeTest, GroupedPutsACommaEveryThreeDigits) {
  struct Row {
    std::int64_t number;
    const char* text;
  };
  // The smallest 64-bit integer has no positive counterpart in its type, so negating it before
  // grouping would overflow; its row guards that edge.
  const Row rows[] = {
      {0, "0"},
      {999, "999"},
      {1000, "1,000"},
      {-1000, "-1,000"},
      {100000, "100,000"},
      {1234567, "1,234,567"},
      {-12, "-12"},
      {std::numeric_limits<std::int64_t>::min(), "-9,223,372,036,854,775,808"},
  };
  for (const Row& row : rows) EXPECT_EQ(theme::grouped(row.number).toStdString(), row.text) << row.number;
}

TEST(ThemeTest, ThePaletteCarriesTheSeedAndTheSurfaces) {
  const QPalette palette = theme::palette();
  EXPECT_EQ(palette.color(QPalette::Highlight), QColor(0xFF, 0x5A, 0x1F));
  EXPECT_EQ(palette.color(QPalette::Window), QColor(0xF2, 0xF2, 0xF7));
  EXPECT_EQ(palette.color(QPalette::Base), QColor(Qt::white));
  EXPECT_EQ(palette.color(QPalette::Text), QColor(Qt::black));
  // 0x99 is 153 of 255, so secondary text is 60 % opaque.
  EXPECT_EQ(theme::secondaryText.alpha(), 0x99);
}

}  // namespace
