#pragma once

// Reading a layer entry of the view (or the settings of a material preset)
// the way the panels show it, and the labels of its choices.
#include <QString>
#include <array>
#include <string_view>
#include <utility>

#include "app/base/json.hpp"

namespace layer_values {

// The member as a real number, `fallback` when it is missing or no number.
double real(const Json& layer, std::string_view key, double fallback = 0);
// The member as a whole number, its fraction dropped (saturating; NaN and a
// missing member give `fallback`).
long long whole(const Json& layer, std::string_view key, long long fallback = 0);
// The same reading of one value; `fallback` when it is no number.
long long wholeValue(const Json& value, long long fallback = 0);
// True only when the member holds true.
bool on(const Json& layer, std::string_view key);
// The member's text, empty when it is no text.
QString text(const Json& layer, std::string_view key);

// "Line", "Fill", "Image" for "line", "fill", "image"; empty for anything else.
QString modeLabel(const QString& mode);

// The dither keys with their labels, in the order they are offered.
inline constexpr std::array<std::pair<const char*, const char*>, 7> dithers{{
    {"threshold", "Threshold"},
    {"ordered", "Ordered"},
    {"floydSteinberg", "Floyd–Steinberg"},
    {"atkinson", "Atkinson"},
    {"jarvis", "Jarvis"},
    {"stucki", "Stucki"},
    {"grayscale", "Grayscale"},
}};
// The label of a dither key, empty when it is none of them.
QString ditherLabel(const QString& dither);

// A whole percent for display: the fraction dropped ("37" for 37.9).
QString wholeText(double value);

}  // namespace layer_values
