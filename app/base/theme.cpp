/*
 * Turns numbers and messages into display text and builds the widget palette from the header's
 * colours. The functions share no mutable state, so they can be called in any order. Digits come
 * from to_chars and to_string on an integer, so the locale's separators don't enter.
 */
#include "app/base/theme.hpp"

#include <charconv>
#include <string>

namespace theme {

QString fmt(double number) {
  // Fixed notation of any double fits: 309 integer digits, sign, point, 3 decimals.
  char buffer[400];
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, number, std::chars_format::fixed, 3);
  std::string text(buffer, written.ptr);
  // Zeros are stripped only behind a point: 3 goes from "3.000" to "3", while "inf" passes through
  // unchanged.
  if (text.find('.') != std::string::npos) {
    while (!text.empty() && text.back() == '0') text.pop_back();
    if (!text.empty() && text.back() == '.') text.pop_back();
  }
  // Small negatives get here: -0.0004 is written "-0.000" and stripped to "-0".
  if (text == "-0") text = "0";
  return QString::fromStdString(text);
}

QString sentence(QString text) {
  // The empty test comes first because back() needs a character.
  if (!text.isEmpty() && !QStringLiteral(".!?\u2026").contains(text.back())) text += '.';
  return text;
}

QString grouped(std::int64_t number) {
  // The magnitude as unsigned, so the most negative number has one too.
  const std::uint64_t magnitude = number < 0 ? 0 - static_cast<std::uint64_t>(number) : static_cast<std::uint64_t>(number);
  const std::string digits = std::to_string(magnitude);
  std::string text = number < 0 ? "-" : "";
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes where the digits left are a multiple of three: 1234567 gets one at i = 1 (6
    // left) and at i = 4 (3 left). The i > 0 test keeps 123456 from starting with one.
    if (i > 0 && (digits.size() - i) % 3 == 0) text += ',';
    text += digits[i];
  }
  return QString::fromStdString(text);
}

QPalette palette() {
  QPalette palette;
  // Inactive matches Active, so a window that loses focus keeps these colours.
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
    palette.setColor(group, QPalette::Window, windowBackground);
    palette.setColor(group, QPalette::WindowText, bodyText);
    palette.setColor(group, QPalette::Base, surface);
    palette.setColor(group, QPalette::AlternateBase, windowBackground);
    palette.setColor(group, QPalette::Text, bodyText);
    palette.setColor(group, QPalette::PlaceholderText, secondaryText);
    palette.setColor(group, QPalette::Button, surface);
    palette.setColor(group, QPalette::ButtonText, bodyText);
    palette.setColor(group, QPalette::Highlight, seed);
    palette.setColor(group, QPalette::HighlightedText, surface);
    palette.setColor(group, QPalette::Link, seed);
    palette.setColor(group, QPalette::ToolTipBase, surface);
    palette.setColor(group, QPalette::ToolTipText, bodyText);
  }
  palette.setColor(QPalette::Disabled, QPalette::Window, windowBackground);
  palette.setColor(QPalette::Disabled, QPalette::Base, surface);
  palette.setColor(QPalette::Disabled, QPalette::WindowText, secondaryText);
  palette.setColor(QPalette::Disabled, QPalette::Text, secondaryText);
  palette.setColor(QPalette::Disabled, QPalette::ButtonText, secondaryText);
  return palette;
}

}  // namespace theme
