/*
 * Reads single members of a layer's JSON without throwing on a missing key or a wrong type; both
 * give the caller's fallback or an empty value.
 */
#include "app/design/controls/layer_values.hpp"

#include <algorithm>
#include <cmath>

namespace layer_values {

namespace {

// The pointer leads into `layer` and is valid only while that stays unchanged.
const Json* member(const Json& layer, std::string_view key) {
  if (!layer.is_object()) return nullptr;
  const auto found = layer.find(key);
  return found == layer.end() ? nullptr : &*found;
}

// Fraction dropped, clamped to what a long long holds, NaN as `fallback`.
long long truncated(double value, long long fallback) {
  // NaN must leave first, since clamp lets it through and converting it is undefined. The limit of
  // 9.0e18 lies just inside the range of long long.
  if (std::isnan(value)) return fallback;
  return static_cast<long long>(std::clamp(std::trunc(value), -9.0e18, 9.0e18));
}

}  // namespace

double real(const Json& layer, std::string_view key, double fallback) {
  const Json* value = member(layer, key);
  return value && value->is_number() ? value->get<double>() : fallback;
}

long long whole(const Json& layer, std::string_view key, long long fallback) {
  const Json* value = member(layer, key);
  return value ? wholeValue(*value, fallback) : fallback;
}

long long wholeValue(const Json& value, long long fallback) {
  if (!value.is_number()) return fallback;
  // Unsigned values pass through double so that those beyond long long saturate: 2^64 - 1 gives
  // 9.0e18 instead of wrapping to -1. Signed ones are returned exactly.
  if (value.is_number_integer()) return value.is_number_unsigned() ? truncated(value.get<double>(), fallback) : value.get<long long>();
  return truncated(value.get<double>(), fallback);
}

bool on(const Json& layer, std::string_view key) {
  const Json* value = member(layer, key);
  return value && value->is_boolean() && value->get<bool>();
}

QString text(const Json& layer, std::string_view key) {
  const Json* value = member(layer, key);
  return value && value->is_string() ? QString::fromStdString(value->get<std::string>()) : QString();
}

QString modeLabel(const QString& mode) {
  if (mode == "line") return "Line";
  if (mode == "fill") return "Fill";
  if (mode == "image") return "Image";
  return {};
}

QString ditherLabel(const QString& dither) {
  for (const auto& [key, label] : dithers)
    if (dither == key) return label;
  return {};
}

QString wholeText(double value) { return QString::number(truncated(value, 0)); }

}  // namespace layer_values
