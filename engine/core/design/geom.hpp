#pragma once

#include <cstddef>
#include <string>

// Plain millimetre values on the bed: origin at the bottom-left corner, y up.
namespace geom {

struct Point {
  double x = 0;
  double y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
  double width = 0;
  double height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

// (x, y) is the corner with the smallest coordinates.
struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

// Maps (x, y) to (a·x + c·y + e, b·x + d·y + f).
struct Affine {
  double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;

  static Affine identity() { return {}; }
  static Affine translation(double tx, double ty) { return {1, 0, 0, 1, tx, ty}; }
  static Affine scale(double sx, double sy) { return {sx, 0, 0, sy, 0, 0}; }
  // Counter-clockwise by `degrees`.
  static Affine rotation(double degrees);

  Point apply(Point p) const { return {a * p.x + c * p.y + e, b * p.x + d * p.y + f}; }
  // This map first, then `other`.
  Affine then(const Affine& other) const;

  friend bool operator==(const Affine&, const Affine&) = default;
};

// The short decimal text of G-code words, labels and generated names: three
// decimals of the exact binary value rounded half to even, trailing zeros and
// point removed, never "-0", never an exponent. NaN and infinities give
// "NaN", "inf" and "-inf".
std::string format(double value);

// Room enough for any text of `format`.
inline constexpr std::size_t format_capacity = 330;
// The text of `format` written to `out` (format_capacity chars at least),
// without allocating; returns the end of the text.
char* format_into(char* out, double value);

}  // namespace geom
