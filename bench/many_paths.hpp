#pragma once

#include <array>
#include <charconv>
#include <cstddef>
#include <string>

// The large drawing of the SVG benchmarks, shared by the reader's benchmark
// and the import through the engine's door.
namespace bench_svg {

inline void append_fixed(std::string& out, double value) {
  std::array<char, 64> buffer{};
  const auto end = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                 std::chars_format::fixed, 4).ptr;
  out.append(buffer.data(), end);
}

// The stroke colour of path `i` among `colours`: the eight of the usual
// palette, or as many distinct ones spread evenly over the 24-bit range.
inline std::string stroke_colour(int i, int colours) {
  constexpr std::array<const char*, 8> palette{"#e53935", "#1e88e5", "#43a047", "#fdd835",
                                               "#8e24aa", "#00acc1", "#6d4c41", "#000000"};
  if (colours == int(palette.size())) return palette[std::size_t(i) % palette.size()];
  constexpr char digits[] = "0123456789abcdef";
  const unsigned value = unsigned(i % colours) * (0xffffffu / unsigned(colours));
  std::string text = "#";
  for (int shift = 20; shift >= 0; shift -= 4) text += digits[(value >> shift) & 0xf];
  return text;
}

// 100,000 path elements of ten line segments each, in eight stroke colours
// unless told otherwise, about 27 MB. bench/svg_compare.py writes the same
// file (of eight colours) for the comparison.
inline std::string many_paths(int colours = 8) {
  std::string text = "<svg xmlns='http://www.w3.org/2000/svg' width='3100mm' height='470mm' "
                     "viewBox='0 0 3100 470'>\n";
  for (int i = 0; i < 100'000; ++i) {
    const double x = (i % 1000) * 3.1, y = (i / 1000) * 4.7;
    text += "<path id='p";
    text += std::to_string(i);
    text += "' fill='none' stroke='";
    text += stroke_colour(i, colours);
    text += "' d='M ";
    append_fixed(text, x);
    text += ' ';
    append_fixed(text, y);
    for (int j = 1; j <= 10; ++j) {
      text += " L ";
      append_fixed(text, x + j * 0.25);
      text += ' ';
      append_fixed(text, y + (j % 2) * 1.5);
    }
    text += "'/>\n";
  }
  text += "</svg>\n";
  return text;
}

// 50,000 short open paths in four stroke colours on a 380 × 280 mm drawing,
// each `segments` zigzag steps `step` mm wide (written as SVG number text)
// and 1 mm high.
inline std::string fifty_thousand_paths(int segments, const std::string& step) {
  constexpr std::array<const char*, 4> palette{"#e53935", "#1e88e5", "#43a047", "#000000"};
  std::string zigzag = "l";
  for (int j = 0; j < segments; ++j) {
    if (j > 0) zigzag += ' ';
    zigzag += step;
    zigzag += j % 2 == 0 ? " 1" : "-1";
  }
  std::string text = "<svg xmlns='http://www.w3.org/2000/svg' width='380mm' height='280mm' viewBox='0 0 380 280'>\n";
  for (int i = 0; i < 50'000; ++i) {
    const int x = (i % 250) * 3 / 2, y = (i / 250) * 7 / 5;
    text += "<path stroke='";
    text += palette[std::size_t(i) % palette.size()];
    text += "' fill='none' d='M" + std::to_string(x) + " " + std::to_string(y) + zigzag + "'/>\n";
  }
  text += "</svg>\n";
  return text;
}

}  // namespace bench_svg
