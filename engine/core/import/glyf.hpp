#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/design/path.hpp"

// Our own reader of TrueType glyph outlines (the glyf and loca tables), so
// composites and contour directions come out the same whichever parser the
// face would otherwise go through.
namespace glyf {

// Receives one glyph's outline in font units (y up) and builds it as a path
// in mm. Drawing before the first move is ignored; a move right after a move
// replaces it; a close right after a close is dropped.
class Outliner {
 public:
  // `scale`: mm per font unit.
  explicit Outliner(double scale) : scale_(scale) {}

  void move_to(float x, float y);
  void line_to(float x, float y);
  void quad_to(float control_x, float control_y, float x, float y);
  void curve_to(float control1_x, float control1_y, float control2_x, float control2_y, float x,
                float y);
  void close();

  const path::Path& path() const { return path_; }
  path::Path take() { return std::move(path_); }

 private:
  path::Point at(float x, float y) const;

  path::Path path_;
  double scale_;
};

struct Point {
  double x = 0;  // font units, already transformed
  double y = 0;
  bool on_curve = false;
  friend bool operator==(const Point&, const Point&) = default;
};
using Contour = std::vector<Point>;

// (x, y) -> (a·x + c·y + e, b·x + d·y + f)
struct Transform {
  double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
};

// Bounds on what one glyph may expand to: a composite may refer to itself
// many times over, and nine levels of that would never end otherwise.
inline constexpr int max_depth = 8;
inline constexpr std::size_t max_points = 200'000;
inline constexpr std::size_t max_components = 20'000;

// The raw tables of one face; views into data the caller keeps alive.
struct Tables {
  std::span<const std::uint8_t> glyf;
  std::span<const std::uint8_t> loca;
  bool long_offsets = false;  // head's index-to-location format is 1

  // Appends the contours of `glyph`; short or malformed data leaves out what
  // it cannot read and never fails.
  void contours(std::uint16_t glyph, const Transform& transform, int depth,
                std::vector<Contour>& out) const;

 private:
  struct Budget;
  void read(std::uint16_t glyph, const Transform& transform, int depth, std::vector<Contour>& out,
            Budget& budget) const;
  void read_composite(std::span<const std::uint8_t> data, const Transform& transform, int depth,
                      std::vector<Contour>& out, Budget& budget) const;
};

// Draws `glyph` into `outliner` and answers true when the face has both
// tables (even when the glyph is empty or unreadable); false draws nothing.
bool outline(const Tables& tables, std::uint16_t glyph, Outliner& outliner);

// Reverses the contours that wind the wrong way: those at an even nesting
// depth wind like the largest contour, the others the opposite way.
void orient(std::vector<Contour>& contours);

// Draws contours (quadratic TrueType form) into `outliner`.
void draw(const std::vector<Contour>& contours, Outliner& outliner);

}  // namespace glyf
