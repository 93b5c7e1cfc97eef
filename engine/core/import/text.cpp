/*
 * Turns a text shape into polylines: the face is resolved, the text is split at break characters,
 * its glyphs are gathered into one path, and that path is flattened. Without a guide each line
 * gets its own baseline below the one before; with a guide the lines are joined by blanks and each
 * glyph is turned to follow it. PathWalker answers where a distance along the guide lies, from
 * cumulative lengths its constructor builds once. A missing face or a size that is not positive
 * ends in an empty result.
 */
#include "core/import/text.hpp"

#include <algorithm>
#include <cmath>

#include "core/base/unicode.hpp"
#include "core/design/shapes.hpp"

namespace text {

namespace {

bool is_line_break(char32_t c) {
  return c == 0x0A || c == 0x0D || c == 0x0B || c == 0x0C || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// Every break character ends a line by itself, so CR LF leaves an empty line.
std::vector<std::string> lines_of(std::string_view text) {
  // Starting with one empty line keeps back() valid from the first character; empty text gives one
  // empty line, and a trailing break leaves an empty last line.
  std::vector<std::string> lines(1);
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t begin = at;
    const char32_t c = unicode::decode_utf8(text, at);
    if (is_line_break(c)) {
      lines.emplace_back();
    } else {
      // decode_utf8 has moved `at` past the character, so this slice copies its original bytes
      // instead of encoding it again.
      lines.back().append(text.substr(begin, at - begin));
    }
  }
  return lines;
}

path::Path straight(const Database& fonts, FaceId face, std::string_view text, double size) {
  path::Path out;
  const auto measured = metrics(fonts, face, size);
  if (!measured) return out;
  // Descent is positive below the baseline, so it is added; a negative gap counts as 0. Ascender
  // 8, descent 2 and gap -1 give 10.
  const double line_height = measured->ascender + measured->descent + std::max(measured->line_gap, 0.0);
  const std::vector<std::string> lines = lines_of(text);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // An empty line draws nothing but still uses up its index, so the lines after it keep their
    // distance.
    if (lines[i].empty()) continue;
    // With y up, later lines go negative: at a line height of 10 the third line sits at -20.
    const double y = -static_cast<double>(i) * line_height;
    for (const Glyph& glyph : glyphs(fonts, lines[i], face, size)) {
      out.add_path(glyph.path, geom::Affine::translation(glyph.x, y));
    }
  }
  return out;
}

path::Path along(const Database& fonts, FaceId face, std::string_view text, double size,
                 const design::TextPath& guide) {
  path::Path out;
  std::string joined;
  const std::vector<std::string> lines = lines_of(text);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) joined += ' ';
    joined += lines[i];
  }
  const design::GuideLine line = design::guide_line(guide);
  const PathWalker walker(line.points, line.closed);
  const double length = walker.total_length();
  // Put this way round, the test also turns away a NaN length.
  if (!(length > 0)) return out;
  const std::vector<Glyph> laid = glyphs(fonts, joined, face, size);
  const double half = laid.empty() ? 0 : (laid.back().x + laid.back().advance) / 2;
  // clamp would pass a NaN through, so it is replaced first.
  const double position = std::isnan(guide.position) ? 0 : std::clamp(guide.position, 0.0, 1.0);
  // Centres the text on the chosen position: length 100, position 0.5 and half width 20 start it
  // at 30. Position 0 gives -20, which an open guide meets by running on straight before its
  // start.
  const double start = position * length - half;
  for (const Glyph& glyph : laid) {
    const double middle = glyph.advance / 2;
    const PathWalker::Place place = walker.point_at(start + glyph.x + middle);
    const double cos = std::cos(place.angle), sin = std::sin(place.angle);
    // Rotates the glyph to the guide's direction, then steps back half its advance so that its
    // middle, not its origin, meets the guide. At angle 0, an advance of 10 and a point at x 50
    // put the origin at 45.
    out.add_path(glyph.path, {cos, sin, -sin, cos, place.point.x - middle * cos, place.point.y - middle * sin});
  }
  return out;
}

}  // namespace

std::vector<design::Polyline> outline_in(const Database& fonts, const design::TextSettings& text_spec,
                                         std::optional<std::string_view> shown) {
  if (!(text_spec.size > 0)) return {};
  const auto face = resolve(fonts, text_spec.font_name);
  if (!face) return {};
  // An empty `shown` still replaces the shape's own string.
  const std::string_view text = shown ? *shown : std::string_view(text_spec.string);
  // Size 10 gives a tolerance of 0.01; size 2 would give 0.002 and is raised to 0.005.
  const double tolerance = std::max(text_spec.size / 1000, 0.005);
  const path::Path drawn = text_spec.path ? along(fonts, *face, text, text_spec.size, *text_spec.path)
                                          : straight(fonts, *face, text, text_spec.size);
  std::vector<design::Polyline> lines = path::flatten(drawn, tolerance);
  // A size near the largest double scales glyphs past it; such a text has
  // nothing that could be burned, and infinities must not reach a file.
  for (const design::Polyline& line : lines) {
    for (const design::Point& point : line.points) {
      if (!std::isfinite(point.x) || !std::isfinite(point.y)) return {};
    }
  }
  return lines;
}

std::vector<design::Polyline> outline(const design::TextSettings& text_spec, std::optional<std::string_view> shown) {
  return outline_in(database(), text_spec, shown);
}

PathWalker::PathWalker(std::vector<design::Point> points, bool closed)
    : points_(std::move(points)), closed_(closed) {
  // Repeating the first point makes the closing stretch an ordinary segment from i to i + 1.
  if (closed && !points_.empty()) points_.push_back(points_.front());
  lengths_.reserve(points_.size());
  double total = 0;
  // Keeps one length per point: a closed square of side 10 gives 0, 10, 20, 30, 40.
  for (std::size_t i = 0; i < points_.size(); ++i) {
    if (i > 0) total += std::hypot(points_[i].x - points_[i - 1].x, points_[i].y - points_[i - 1].y);
    lengths_.push_back(total);
  }
}

double PathWalker::segment_length(std::size_t i) const {
  return std::hypot(points_[i + 1].x - points_[i].x, points_[i + 1].y - points_[i].y);
}

PathWalker::Place PathWalker::point_at(double distance) const {
  if (points_.size() < 2) return {points_.empty() ? design::Point{0, 0} : points_.front(), 0};
  const double total = total_length();
  // Without this, coinciding points would make the fmod below divide by zero.
  if (!(total > 0)) return {points_.front(), 0};
  double s = distance;
  if (closed_) {
    // fmod keeps the sign of its input, hence the correction: on a total of 40, -5 becomes 35.
    s = std::fmod(s, total);
    if (s < 0) s += total;
  }
  constexpr double shortest = 1e-12;
  // The check for two points above keeps this unsigned subtraction from wrapping.
  const std::size_t last_segment = points_.size() - 2;
  std::size_t i = 0;
  if (s >= total) {
    i = last_segment;
  } else {
    if (s > 0) {
      // The largest i with lengths_[i] <= s.
      i = static_cast<std::size_t>(std::upper_bound(lengths_.begin(), lengths_.end(), s) - lengths_.begin()) - 1;
      i = std::min(i, last_segment);
    }
    while (i < last_segment && segment_length(i) < shortest) ++i;
  }
  const design::Point& a = points_[i];
  const design::Point& b = points_[i + 1];
  // t is deliberately not held to 0..1: distance -5 on a first segment of 10 gives -0.5, a point 5
  // before the start. The floor avoids a division by zero.
  const double t = (s - lengths_[i]) / std::max(segment_length(i), shortest);
  const double dx = b.x - a.x, dy = b.y - a.y;
  return {{a.x + t * dx, a.y + t * dy}, std::atan2(dy, dx)};
}

}  // namespace text
