#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <variant>

#include "core/import/import.hpp"

// One line that stands for a DXF read's whole answer: the polyline count and
// a 64-bit FNV-1a hash over every polyline's closed flag, colour and points as
// hexadecimal floats, in order; or the error's number. Two reads with the same
// line gave the same shapes bit for bit.
namespace dxf_digest {

inline std::string of(const std::variant<import::ImportResult, import::ImportError>& read) {
  if (const auto* error = std::get_if<import::ImportError>(&read)) {
    return "error " + std::to_string(int(*error));
  }
  const auto& polylines = std::get<import::ImportResult>(read).polylines;
  std::uint64_t hash = 0xcbf29ce484222325ull;
  auto add = [&hash](const char* text, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
      hash ^= static_cast<unsigned char>(text[i]);
      hash *= 0x100000001b3ull;
    }
  };
  char buffer[96];
  for (const auto& polyline : polylines) {
    const std::string head = std::string(polyline.closed ? "closed " : "open ") +
                             polyline.color.value_or("-") + " " +
                             std::to_string(polyline.points.size()) + "\n";
    add(head.data(), head.size());
    for (const auto& point : polyline.points) {
      const int size = std::snprintf(buffer, sizeof buffer, "%a %a\n", point.x, point.y);
      add(buffer, std::size_t(size));
    }
  }
  std::snprintf(buffer, sizeof buffer, "%016llx", static_cast<unsigned long long>(hash));
  return "shapes " + std::to_string(polylines.size()) + " " + buffer;
}

}  // namespace dxf_digest
