/*
 * Turns the attributes of a shape element into a path in the element's own units. shape_path picks
 * the builder by element name; the simple shapes read their lengths and call the matching Path
 * function, while path data goes through PathDataParser. The parser takes one command at a time
 * and carries the pen position, the subpath's start and the last control point from one to the
 * next. Elliptical arcs are turned into cubic curves by arc, which works without the parser's
 * state.
 */
#include "core/import/svg/path_data.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/import/svg/values.hpp"

namespace svg {

namespace {

using path::Path;
using path::Point;

// Nothing for a missing attribute as well as for one that isn't a number; callers choose between a
// default and dropping the shape.
std::optional<double> length(const Attributes& attributes, std::string_view name) {
  const std::string* value = attributes.find(name);
  return value ? user_units(*value) : std::nullopt;
}

std::optional<Path> rect_path(const Attributes& a) {
  const std::optional<double> width = length(a, "width");
  const std::optional<double> height = length(a, "height");
  if (!width || !height || !(*width > 0) || !(*height > 0)) return std::nullopt;
  const geom::Rect box{length(a, "x").value_or(0), length(a, "y").value_or(0), *width, *height};
  const std::optional<double> rx = length(a, "rx");
  const std::optional<double> ry = length(a, "ry");
  // A radius given for one axis also serves the other. Each is then held to half its side: width
  // 10, height 4 and only rx = 3 give radii 3 and 2.
  const double rx1 = rx ? *rx : ry ? *ry : 0;
  const double ry1 = ry ? *ry : rx1;
  const double ry2 = std::min(ry1, *height / 2);
  const double rx2 = std::min(rx1, *width / 2);
  // A zero or negative radius on either axis means square corners on both.
  if (!(ry2 > 0) || !(rx2 > 0)) return Path::rect(box);
  return Path::rounded_rect(box, rx2, ry2);
}

// A circle passes its radius twice. The path is built from the bounding box, hence the corner at
// centre minus radius and the doubled sides.
std::optional<Path> ellipse_path(double cx, double cy, std::optional<double> rx,
                                 std::optional<double> ry) {
  if (!rx || !ry || !(*rx > 0) || !(*ry > 0)) return std::nullopt;
  return Path::ellipse({cx - *rx, cy - *ry, 2 * *rx, 2 * *ry});
}

std::optional<Path> points_path(const Attributes& a, bool closed) {
  const std::string* points = a.find("points");
  if (!points) return std::nullopt;
  Scanner scanner{*points};
  std::vector<double> numbers;
  while (const std::optional<double> value = scanner.number()) numbers.push_back(*value);
  // Two points are the least that make a line.
  if (numbers.size() < 4) return std::nullopt;
  Path path;
  path.move_to({numbers[0], numbers[1]});
  // An odd number left at the end is dropped: "0,0 10,0 5" draws one line, to (10, 0).
  for (std::size_t i = 2; i + 1 < numbers.size(); i += 2) path.line_to({numbers[i], numbers[i + 1]});
  if (closed) path.close();
  return path;
}

// One flag of an arc: the next character that is not a separator, "0" or "1".
std::optional<bool> flag(Scanner& scanner) {
  // at_end also skips separators, so `at` is on the flag itself afterwards. Taking just one
  // character lets flags run into the next number: "0110 5" is 0, 1, then 10 and 5.
  if (scanner.at_end()) return std::nullopt;
  const char c = scanner.text[scanner.at];
  if (c != '0' && c != '1') return std::nullopt;
  ++scanner.at;
  return c == '1';
}

// Reads path data from front to back, once. What was drawn before an unreadable part is kept.
class PathDataParser {
 public:
  explicit PathDataParser(std::string_view data) : scanner_{data} {}

  Path run() {
    while (!scanner_.at_end()) {
      const char c = scanner_.text[scanner_.at];
      // A letter replaces the current command. Without one the last command runs again on the next
      // numbers, so "L 1 1 2 2" draws two lines.
      if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
        command_ = c;
        ++scanner_.at;
        if (scanner_.at_end()) {
          // A letter at the very end: "Z" still closes; others have no numbers.
          if (command_ == 'Z' || command_ == 'z') close();
          break;
        }
      } else if (command_ == 0) {
        break;
      }
      if (!step()) break;
    }
    // The path is moved out, so run can be called once per parser.
    return std::move(path_);
  }

 private:
  // May fill part of `out` before it fails. step reads all of a command's numbers before it draws,
  // so an incomplete command adds nothing to the path.
  bool read(std::size_t count, double* out) {
    for (std::size_t i = 0; i < count; ++i) {
      const std::optional<double> value = scanner_.number();
      if (!value) return false;
      out[i] = *value;
    }
    return true;
  }

  // Relative coordinates count from current_, so a curve's control points must be worked out
  // before current_ moves to its end.
  Point point(double x, double y, bool relative) const {
    return relative ? Point{current_.x + x, current_.y + y} : Point{x, y};
  }

  // Opens a subpath at the pen position when none is open: after a close, or when the data doesn't
  // begin with a move.
  void begin_drawing() {
    if (needs_move_) path_.move_to(current_);
    needs_move_ = false;
  }

  // The pen returns to the subpath's start, and a drawing command that follows opens a new subpath
  // there. A second close in a row adds nothing to the path.
  void close() {
    if (!needs_move_) path_.close();
    current_ = start_;
    needs_move_ = true;
    // A close takes no numbers, so it must not repeat; only a new letter can follow.
    command_ = 0;
    last_cubic_.reset();
    last_quad_.reset();
  }

  // Carries out one command with its numbers; false stops the parser.
  bool step() {
    const char command = command_;
    const bool relative = command >= 'a';
    const char upper = relative ? static_cast<char>(command - 'a' + 'A') : command;
    // Filled in by the curve commands alone. They overwrite the remembered points at the end, so
    // any other command clears them.
    std::optional<Point> cubic_control, quad_control;
    double n[7];
    switch (upper) {
      case 'M': {
        if (!read(2, n)) return false;
        const Point p = point(n[0], n[1], relative);
        path_.move_to(p);
        current_ = start_ = p;
        needs_move_ = false;
        // Further pairs after a move are lines: from (0, 0), "m 1 1 2 0" moves to (1, 1) and draws
        // to (3, 1).
        command_ = relative ? 'l' : 'L';
        break;
      }
      case 'L': {
        if (!read(2, n)) return false;
        begin_drawing();
        current_ = point(n[0], n[1], relative);
        path_.line_to(current_);
        break;
      }
      case 'H': {
        if (!read(1, n)) return false;
        begin_drawing();
        current_.x = relative ? current_.x + n[0] : n[0];
        path_.line_to(current_);
        break;
      }
      case 'V': {
        if (!read(1, n)) return false;
        begin_drawing();
        current_.y = relative ? current_.y + n[0] : n[0];
        path_.line_to(current_);
        break;
      }
      case 'C': {
        if (!read(6, n)) return false;
        begin_drawing();
        const Point c1 = point(n[0], n[1], relative), c2 = point(n[2], n[3], relative);
        current_ = point(n[4], n[5], relative);
        path_.cubic_to(c1, c2, current_);
        cubic_control = c2;
        break;
      }
      case 'S': {
        if (!read(4, n)) return false;
        begin_drawing();
        // The first control point mirrors the previous cubic's second one about the pen: pen (10,
        // 0) and control (8, 3) give (12, -3). After anything but a cubic it is the pen itself.
        const Point c1 = last_cubic_ ? Point{2 * current_.x - last_cubic_->x,
                                             2 * current_.y - last_cubic_->y}
                                     : current_;
        const Point c2 = point(n[0], n[1], relative);
        current_ = point(n[2], n[3], relative);
        path_.cubic_to(c1, c2, current_);
        cubic_control = c2;
        break;
      }
      case 'Q': {
        if (!read(4, n)) return false;
        begin_drawing();
        const Point c = point(n[0], n[1], relative);
        current_ = point(n[2], n[3], relative);
        path_.quad_to(c, current_);
        quad_control = c;
        break;
      }
      case 'T': {
        if (!read(2, n)) return false;
        begin_drawing();
        const Point c = last_quad_ ? Point{2 * current_.x - last_quad_->x,
                                           2 * current_.y - last_quad_->y}
                                   : current_;
        current_ = point(n[0], n[1], relative);
        path_.quad_to(c, current_);
        // The mirrored point is remembered too, so a chain of T commands keeps mirroring its own
        // result.
        quad_control = c;
        break;
      }
      case 'A': {
        if (!read(3, n)) return false;
        // Flags have their own reader, because number() would take "01" as a single value.
        const std::optional<bool> large = flag(scanner_);
        if (!large) return false;
        const std::optional<bool> sweep = flag(scanner_);
        if (!sweep || !read(2, n + 3)) return false;
        begin_drawing();
        const Point to = point(n[3], n[4], relative);
        for (const CubicPiece& piece : arc(current_, n[0], n[1], n[2], *large, *sweep, to)) {
          path_.cubic_to(piece.control1, piece.control2, piece.to);
        }
        // Set exactly, even when the arc has no pieces.
        current_ = to;
        break;
      }
      case 'Z':
        close();
        return true;
      default:
        return false;
    }
    last_cubic_ = cubic_control;
    last_quad_ = quad_control;
    return true;
  }

  Scanner scanner_;
  Path path_;
  Point current_;
  // Where the open subpath began, and where a close puts the pen.
  Point start_;
  // The command that bare numbers repeat; 0 when there is none.
  char command_ = 0;
  // True while no subpath is open in path_.
  bool needs_move_ = true;
  // In absolute coordinates, and set only if the command just carried out was a cubic; last_quad_
  // is the same for quadratics.
  std::optional<Point> last_cubic_;
  std::optional<Point> last_quad_;
};

}  // namespace

Path parse_path_data(std::string_view data) { return PathDataParser(data).run(); }

std::vector<CubicPiece> arc(Point from, double rx, double ry, double angle_degrees,
                            bool large_arc, bool sweep, Point to) {
  // With equal ends the centre can't be determined.
  if (from == to) return {};
  rx = std::abs(rx);
  ry = std::abs(ry);
  if (rx == 0 || ry == 0) return {{from, to, to}};
  const double phi = angle_degrees * std::numbers::pi / 180;
  const double cos_phi = std::cos(phi), sin_phi = std::sin(phi);
  // Half the chord, turned into the ellipse's own axes, where the centre is easier to solve for.
  const double dx = (from.x - to.x) / 2, dy = (from.y - to.y) / 2;
  const double x1 = cos_phi * dx + sin_phi * dy;
  const double y1 = -sin_phi * dx + cos_phi * dy;
  // Above 1 the ellipse is too small to reach both ends. From (0, 0) to (10, 0) with radii 1 it is
  // 25, so both radii grow by 5 and the arc becomes a half circle.
  const double lambda = x1 * x1 / (rx * rx) + y1 * y1 / (ry * ry);
  if (lambda > 1) {
    rx *= std::sqrt(lambda);
    ry *= std::sqrt(lambda);
  }
  const double q = rx * rx * y1 * y1 + ry * ry * x1 * x1;
  // Rounding can push the numerator just below zero when the radii barely fit, hence the max. Two
  // centres are possible, and the flags pick one through the sign.
  double k0 = q == 0 ? 0
                     : std::sqrt(std::max(0.0, (rx * rx * ry * ry - rx * rx * y1 * y1 -
                                                ry * ry * x1 * x1) / q));
  if (large_arc == sweep) k0 = -k0;
  const double cx1 = k0 * rx * y1 / ry;
  const double cy1 = -k0 * ry * x1 / rx;
  const double cx = cos_phi * cx1 - sin_phi * cy1 + (from.x + to.x) / 2;
  const double cy = sin_phi * cx1 + cos_phi * cy1 + (from.y + to.y) / 2;
  const double ux = (x1 - cx1) / rx, uy = (y1 - cy1) / ry;
  const double vx = (-x1 - cx1) / rx, vy = (-y1 - cy1) / ry;
  const double theta1 = std::atan2(uy, ux);
  // The signed angle between the two ends, at most half a turn. The sweep flag then fixes its
  // direction: -100 degrees with sweep set becomes 260, drawn in three pieces.
  double delta = std::atan2(ux * vy - uy * vx, ux * vx + uy * vy);
  if (sweep && delta < 0) delta += 2 * std::numbers::pi;
  if (!sweep && delta > 0) delta -= 2 * std::numbers::pi;
  const double turns = std::ceil(std::abs(delta) / (std::numbers::pi / 2));
  // Never more than four pieces; NaN (from unusable numbers) counts as one.
  const int n = std::isnan(turns) ? 1 : static_cast<int>(std::clamp(turns, 1.0, 4.0));
  const double step = delta / n;
  // The handle length for a unit circle, about 0.552 for a quarter turn. It takes the sign of
  // step, so the same formulas serve both directions.
  const double k = 4.0 / 3.0 * std::tan(step / 4);
  // From the ellipse's axes back to the drawing: rotate, then shift to the centre.
  const auto frame = [&](double ex, double ey) {
    return Point{cx + ex * cos_phi - ey * sin_phi, cy + ex * sin_phi + ey * cos_phi};
  };
  std::vector<CubicPiece> pieces;
  pieces.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    const double a = theta1 + i * step, b = a + step;
    const double ca = std::cos(a), sa = std::sin(a), cb = std::cos(b), sb = std::sin(b);
    const Point c1 = frame(rx * (ca - k * sa), ry * (sa + k * ca));
    const Point c2 = frame(rx * (cb + k * sb), ry * (sb - k * cb));
    // The last piece ends on the given point itself, so rounding leaves no gap before the next
    // segment.
    const Point end = i == n - 1 ? to : frame(rx * cb, ry * sb);
    pieces.push_back({c1, c2, end});
  }
  return pieces;
}

std::optional<Path> shape_path(std::string_view name, const Attributes& a) {
  // Comes before the empty check because every coordinate of a line defaults to 0, while the other
  // shapes need at least one attribute.
  if (name == "line") {
    Path path;
    path.move_to({length(a, "x1").value_or(0), length(a, "y1").value_or(0)});
    path.line_to({length(a, "x2").value_or(0), length(a, "y2").value_or(0)});
    return path;
  }
  if (a.empty()) return std::nullopt;
  if (name == "rect") return rect_path(a);
  if (name == "circle") {
    const std::optional<double> r = length(a, "r");
    return ellipse_path(length(a, "cx").value_or(0), length(a, "cy").value_or(0), r, r);
  }
  if (name == "ellipse") {
    return ellipse_path(length(a, "cx").value_or(0), length(a, "cy").value_or(0),
                        length(a, "rx"), length(a, "ry"));
  }
  if (name == "polyline") return points_path(a, false);
  if (name == "polygon") return points_path(a, true);
  if (name == "path") {
    const std::string* data = a.find("d");
    if (!data) return std::nullopt;
    // Data with nothing readable gives an empty path here, not nullopt.
    return parse_path_data(*data);
  }
  return std::nullopt;
}

}  // namespace svg
