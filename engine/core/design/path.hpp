#pragma once

#include <optional>
#include <variant>
#include <vector>

#include "core/design/design.hpp"
#include "core/design/geom.hpp"

// Vector paths as drawing formats describe outlines, and their conversion to
// straight-piece polylines.
namespace path {

using Point = geom::Point;

struct MoveTo {
  Point to;
  friend bool operator==(const MoveTo&, const MoveTo&) = default;
};
struct LineTo {
  Point to;
  friend bool operator==(const LineTo&, const LineTo&) = default;
};
struct QuadTo {
  Point control;
  Point to;
  friend bool operator==(const QuadTo&, const QuadTo&) = default;
};
struct CubicTo {
  Point control1;
  Point control2;
  Point to;
  friend bool operator==(const CubicTo&, const CubicTo&) = default;
};
struct ClosePath {
  friend bool operator==(const ClosePath&, const ClosePath&) = default;
};

using PathSegment = std::variant<MoveTo, LineTo, QuadTo, CubicTo, ClosePath>;

// Built only through its operations, which keep it well formed: every drawing
// segment follows a MoveTo somewhere before it, and no two MoveTos stand
// next to each other. Drawing operations without a pen position are ignored.
class Path {
 public:
  // One closed counter-clockwise subpath (y up) around r.
  static Path rect(const geom::Rect& r);
  // Corner radii are used as given; callers limit them to half the sides.
  static Path rounded_rect(const geom::Rect& r, double rx, double ry);
  // The ellipse inscribed in r, as four cubic quarters starting at the right.
  static Path ellipse(const geom::Rect& r);

  // Replaces a trailing MoveTo rather than adding a second one.
  void move_to(Point p);
  void line_to(Point p);
  void quad_to(Point control, Point p);
  void cubic_to(Point control1, Point control2, Point p);
  // Ignored on an empty path and right after another close.
  void close();
  // Replays `other` through the operations above with every point mapped.
  void add_path(const Path& other, const geom::Affine& map);

  const std::vector<PathSegment>& segments() const { return segments_; }
  // Where the last segment ended; absent in a new path.
  const std::optional<Point>& current() const { return current_; }
  // The first point of the current subpath.
  Point start() const { return start_; }

  friend bool operator==(const Path&, const Path&) = default;

 private:
  std::vector<PathSegment> segments_;
  std::optional<Point> current_;
  Point start_;
};

// Straight-piece polylines (no colour) within `tolerance` mm of the curves.
// Subpaths of fewer than two points are dropped. A tolerance of 0 or below
// turns every curve into one straight piece; curves never exceed 500 pieces.
std::vector<design::Polyline> flatten(const Path& path, double tolerance);

// flatten, fed one segment at a time: segments kept apart (a reader's shapes
// of one colour among others') flatten as one path holding them in order.
class Flattener {
 public:
  explicit Flattener(double tolerance) : tolerance_(tolerance) {}
  void add(const PathSegment& segment);
  std::vector<design::Polyline> finish();

 private:
  void on(const MoveTo& s);
  void on(const LineTo& s);
  void on(const QuadTo& s);
  void on(const CubicTo& s);
  void on(const ClosePath&);
  // A drawing segment after a close (or without a MoveTo) starts at the pen.
  Point begin_piece();
  // The points so far as one polyline, when they make a line. Not "emit":
  // Qt, whose headers may come first, takes that word.
  void end_subpath(bool closed);

  double tolerance_;
  std::vector<Point> pending_;
  Point pen_;
  Point start_;
  std::vector<design::Polyline> out_;
};

// Ramer–Douglas–Peucker: keeps the end points and every point needed to stay
// within `tolerance` of the input. A negative or NaN tolerance counts as 0.
// Runs on an explicit stack, so huge inputs need no deep recursion.
std::vector<Point> simplify(const std::vector<Point>& points, double tolerance);

}  // namespace path
