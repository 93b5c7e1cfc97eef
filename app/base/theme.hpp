#pragma once

#include <QColor>
#include <QPalette>
#include <QString>
#include <cstdint>

namespace theme {

// A number for display: three decimals, correctly rounded, then trailing
// zeros and a trailing point dropped; "-0" reads "0" (12.3456 → "12.346").
QString fmt(double number);

// A whole number with a comma every three digits from the right (-1000 →
// "-1,000").
QString grouped(std::int64_t number);

// A sentence as the end of a line: a full stop added unless it ends in a
// mark of its own (". ! ? …"); empty stays empty.
QString sentence(QString text);

// The colours that carry a meaning.
inline const QColor seed{0xFF, 0x5A, 0x1F};                 // accent: selected tabs, framing, filled buttons
inline const QColor windowBackground{0xF2, 0xF2, 0xF7};
inline const QColor surface{0xFF, 0xFF, 0xFF};
inline const QColor divider = QColor::fromRgba(0x4A3C3C43);  // 0.5 px lines
inline const QColor secondaryText = QColor::fromRgba(0x993C3C43);
inline const QColor bodyText{0, 0, 0};
inline const QColor switchOn{0x34, 0xC7, 0x59};
inline const QColor switchOff{0xE9, 0xE9, 0xEA};
inline const QColor sliderInactive{0xE9, 0xE9, 0xEA};
inline const QColor warning{0xFF, 0x95, 0x00};      // work outside the bed
inline const QColor destructive{0xFF, 0x3B, 0x30};  // "Delete" and errors
inline constexpr double dividerWidth = 0.5;

// The application's palette, generated from the seed: accent for
// highlights, links and buttons that are on, white surfaces on a light grey
// window, black body text, grey secondary text.
QPalette palette();

}  // namespace theme
