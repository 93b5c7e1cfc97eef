#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "core/design/geom.hpp"
#include "core/burn/toolpath.hpp"

// The burn preview picture: burning moves as dark brown strokes whose opacity
// grows with power, travel moves as thin blue lines, on a transparent
// background.
namespace preview {

struct Options {
  double pixels_per_mm = 10;
  double min_width_mm = 0.12;          // thinnest line drawn
  double min_outline_width_px = 3.0;   // thinnest line of moves with the burn flag
  double largest_side = 4096;          // pixels; at most max_side
  bool draw_travel = false;
};

// Far above the 4096 pixels the preview screen asks for, so that no request
// can make a picture that exhausts memory.
inline constexpr double max_side = 8192;

// Strokes are blended over transparent black, so the colour bytes come out
// multiplied by their alpha already.
struct Picture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;  // 4 bytes a pixel, rows from the top
  friend bool operator==(const Picture&, const Picture&) = default;
};

// Straight colour channels and opacity, each 0..1.
struct Colour {
  float red = 0;
  float green = 0;
  float blue = 0;
  float alpha = 1;
};

// Open polylines in pixel coordinates (x to the right, y down).
class LinePath {
 public:
  // Starts a new polyline; a polyline of one point is replaced.
  void move_to(geom::Point p);
  // Ignored before the first move_to.
  void line_to(geom::Point p);

  bool empty() const { return points_.empty(); }
  const std::vector<geom::Point>& points() const { return points_; }
  // Index in points() where each polyline begins, ascending.
  const std::vector<std::size_t>& starts() const { return starts_; }

 private:
  std::vector<geom::Point> points_;
  std::vector<std::size_t> starts_;
};

// A transparent picture that strokes are blended into, with one reusable
// 32-row coverage band. The caller bounds the size.
class Canvas {
 public:
  Canvas(std::uint32_t width, std::uint32_t height);

  // Strokes `path` `width` pixels wide with butt caps and round joins and
  // blends it in. Coverage saturates, so overlapping parts of one stroke do
  // not darken each other. A width not above 0 draws nothing.
  void stroke(const LinePath& path, const Colour& colour, double width);

  const Picture& picture() const { return picture_; }
  Picture take() && { return std::move(picture_); }

 private:
  Picture picture_;
  std::vector<float> band_;  // 32 rows of width + 2 cells
};

// Draws `moves` over a bed area of width × height mm. Nothing when the area
// or the scale has no size (a largest side or resolution not above 0).
std::optional<Picture> render(const std::vector<toolpath::Move>& moves, double width_mm,
                              double height_mm, const Options& options);

}  // namespace preview
