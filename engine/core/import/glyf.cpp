/*
 * Reads a glyph's contours out of the raw table bytes, fixes their directions and draws them as a
 * path in mm. outline() runs the three stages in that order: Tables::contours gathers transformed
 * points, orient() reverses where needed, and draw() turns point runs into lines and quadratics on
 * the Outliner, which applies the scale. Composites make read() and read_composite() call each
 * other, and all the levels append to one contour vector and draw on one Budget. A read that falls
 * short ends the glyph it happens in and keeps the contours already appended.
 */
#include "core/import/glyf.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>

namespace glyf {

void Outliner::move_to(float x, float y) { path_.move_to(at(x, y)); }
void Outliner::line_to(float x, float y) { path_.line_to(at(x, y)); }
void Outliner::quad_to(float control_x, float control_y, float x, float y) {
  path_.quad_to(at(control_x, control_y), at(x, y));
}
void Outliner::curve_to(float control1_x, float control1_y, float control2_x, float control2_y,
                        float x, float y) {
  path_.cubic_to(at(control1_x, control1_y), at(control2_x, control2_y), at(x, y));
}
void Outliner::close() { path_.close(); }

path::Point Outliner::at(float x, float y) const {
  return {static_cast<double>(x) * scale_, static_cast<double>(y) * scale_};
}

namespace {

// Big-endian reads that answer nothing past the end.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> data, std::size_t at = 0) : data_(data), at_(at) {}

  // skip() moves without a check, so the position may lie past the end. Testing that first keeps
  // the unsigned subtraction from wrapping to a huge count.
  bool has(std::size_t bytes) const { return at_ <= data_.size() && data_.size() - at_ >= bytes; }
  std::size_t position() const { return at_; }
  void skip(std::size_t bytes) { at_ += bytes; }

  std::optional<std::uint8_t> u8() {
    if (!has(1)) return std::nullopt;
    return data_[at_++];
  }
  std::optional<std::uint16_t> u16() {
    if (!has(2)) return std::nullopt;
    const auto value = static_cast<std::uint16_t>((data_[at_] << 8) | data_[at_ + 1]);
    at_ += 2;
    return value;
  }
  std::optional<std::int16_t> i16() {
    const auto value = u16();
    if (!value) return std::nullopt;
    return static_cast<std::int16_t>(*value);
  }
  std::optional<std::uint32_t> u32() {
    if (!has(4)) return std::nullopt;
    // Each byte is widened before its shift, as a byte of 0x80 or more moved up 24 bits would not
    // fit a signed int.
    const std::uint32_t value = (std::uint32_t{data_[at_]} << 24) | (std::uint32_t{data_[at_ + 1]} << 16) |
                                (std::uint32_t{data_[at_ + 2]} << 8) | std::uint32_t{data_[at_ + 3]};
    at_ += 4;
    return value;
  }

 private:
  std::span<const std::uint8_t> data_;
  std::size_t at_;
};

// The component's own placement applies first and `p` second, so one transform takes its points
// straight to the outermost glyph's space. The offset goes through `p` but not through the
// component's own scale: a parent that doubles turns dx = 10 into e = 20.
Transform compose(const Transform& p, double xscale, double scale01, double scale10, double yscale,
                  double dx, double dy) {
  return {p.a * xscale + p.c * scale01, p.b * xscale + p.d * scale01,
          p.a * scale10 + p.c * yscale, p.b * scale10 + p.d * yscale,
          p.a * dx + p.c * dy + p.e,    p.b * dx + p.d * dy + p.f};
}

// Signed fixed point with 14 fraction bits: 16384 gives 1.0, -8192 gives -0.5, and the range is -2
// to just under 2.
double f2dot14(std::int16_t value) { return value / 16384.0; }

// The x or y values of a simple glyph, one per flag; false when short.
bool read_coordinates(Reader& reader, const std::vector<std::uint8_t>& flags, std::uint8_t short_bit,
                      std::uint8_t same_bit, std::vector<std::int32_t>& out) {
  out.reserve(flags.size());
  // 32-bit sums that wrap: a glyph of 65,000 points can overflow them.
  std::uint32_t value = 0;
  // Values are stored as steps from the previous point. With the short bit, one unsigned byte
  // follows and the same bit is its sign; without it, the same bit means no step and no bytes.
  // After x = 100, flag 0x12 with byte 5 gives 105, flag 0x02 with byte 5 gives 95, and flag 0x10
  // gives 100 again.
  for (const std::uint8_t flag : flags) {
    if (flag & short_bit) {
      const auto step = reader.u8();
      if (!step) return false;
      value = (flag & same_bit) ? value + *step : value - *step;
    } else if (!(flag & same_bit)) {
      const auto step = reader.i16();
      if (!step) return false;
      // The step is sign-extended before it turns unsigned, so -3 wraps round to a subtraction of
      // 3.
      value += static_cast<std::uint32_t>(static_cast<std::int32_t>(*step));
    }
    out.push_back(static_cast<std::int32_t>(value));
  }
  return true;
}

// Nothing is appended until the flags and both coordinate arrays have been read, so a glyph cut
// short adds no contours. Reading starts at byte 10, after the contour count and the bounding box.
void read_simple(std::span<const std::uint8_t> data, std::size_t contour_count,
                 const Transform& t, std::vector<Contour>& out, std::size_t& points_left) {
  Reader reader(data, 10);
  std::vector<std::uint16_t> ends;
  ends.reserve(contour_count);
  for (std::size_t k = 0; k < contour_count; ++k) {
    const auto end = reader.u16();
    if (!end) return;
    ends.push_back(*end);
  }
  // Each entry is the index of a contour's last point, so ends of 3 and 7 mean 8 points.
  const std::size_t point_count = ends.empty() ? 0 : std::size_t{ends.back()} + 1;
  const auto instructions = reader.u16();
  if (!instructions || !reader.has(*instructions)) return;
  reader.skip(*instructions);
  // Zeroing the budget, rather than only leaving this glyph out, also stops the component loops of
  // the composites above it.
  if (point_count > points_left) {
    points_left = 0;
    return;
  }

  std::vector<std::uint8_t> flags;
  flags.reserve(point_count);
  while (flags.size() < point_count) {
    const auto flag = reader.u8();
    if (!flag) return;
    flags.push_back(*flag);
    // The next byte says how many more points share this flag: 0x09 followed by 3 stands for four
    // points.
    if (*flag & 0x08) {
      const auto repeat = reader.u8();
      if (!repeat) return;
      flags.insert(flags.end(), *repeat, *flag);
    }
  }
  std::vector<std::int32_t> xs, ys;
  // All x steps come before the first y step, so the two calls must keep this order on the one
  // reader.
  if (!read_coordinates(reader, flags, 0x02, 0x10, xs)) return;
  if (!read_coordinates(reader, flags, 0x04, 0x20, ys)) return;

  points_left -= point_count;
  std::size_t first = 0;
  for (const std::uint16_t end : ends) {
    Contour contour;
    // The ends are not checked to rise. With ends 9 and 7 there are 8 points: the first contour is
    // cut to points 0 to 7, and the second starts at 10 and stays empty.
    const std::size_t last = std::min<std::size_t>(end, point_count - 1);
    for (std::size_t i = first; i <= last; ++i) {
      const double x = xs[i], y = ys[i];
      contour.push_back({t.a * x + t.c * y + t.e, t.b * x + t.d * y + t.f, (flags[i] & 0x01) != 0});
    }
    out.push_back(std::move(contour));
    first = std::size_t{end} + 1;
  }
}

// Shoelace sum, positive when the contour runs counter-clockwise with y up. Off-curve points count
// as plain corners, so this is the area of the control polygon and not of the curve.
double signed_area(const Contour& contour) {
  double sum = 0;
  for (std::size_t i = 0; i < contour.size(); ++i) {
    const Point& p = contour[i];
    const Point& q = contour[(i + 1) % contour.size()];
    sum += p.x * q.y - q.x * p.y;
  }
  return sum / 2;
}

// Counts the edges crossed by a ray to the right; an odd count is inside. Comparing with > on both
// ends counts a shared corner once and passes over level edges, so the division never meets a zero
// height.
bool contains(const Contour& contour, const Point& point) {
  bool inside = false;
  for (std::size_t i = 0, j = contour.size() - 1; i < contour.size(); j = i++) {
    const Point& a = contour[i];
    const Point& b = contour[j];
    if ((a.y > point.y) != (b.y > point.y)) {
      const double cross_x = (b.x - a.x) * (point.y - a.y) / (b.y - a.y) + a.x;
      if (point.x < cross_x) inside = !inside;
    }
  }
  return inside;
}

Point midpoint(const Point& a, const Point& b) { return {(a.x + b.x) / 2, (a.y + b.y) / 2, true}; }

}  // namespace

struct Tables::Budget {
  std::size_t points_left = max_points;
  std::size_t components_left = max_components;
};

// Each call starts a fresh budget, so the limits hold for one top-level glyph with all its
// components.
void Tables::contours(std::uint16_t glyph, const Transform& transform, int depth,
                      std::vector<Contour>& out) const {
  Budget budget;
  read(glyph, transform, depth, out, budget);
}

void Tables::read(std::uint16_t glyph, const Transform& transform, int depth, std::vector<Contour>& out,
                  Budget& budget) const {
  if (depth > max_depth) return;
  std::size_t start = 0, end = 0;
  Reader offsets(loca);
  if (long_offsets) {
    // A glyph's extent runs from its own offset to the next one's, so both entries must be there:
    // glyph 3 needs bytes 12 to 19. The unchecked dereferences below rely on this test.
    if (loca.size() < 4 * std::size_t{glyph} + 8) return;
    offsets.skip(4 * std::size_t{glyph});
    start = *offsets.u32();
    end = *offsets.u32();
  } else {
    if (loca.size() <= 2 * std::size_t{glyph} + 3) return;
    offsets.skip(2 * std::size_t{glyph});
    // The short format stores half the byte offset: 50 means byte 100.
    start = std::size_t{*offsets.u16()} * 2;
    end = std::size_t{*offsets.u16()} * 2;
  }
  // Equal offsets are the normal form of a glyph without an outline, such as a space. The two-byte
  // minimum lets the contour count be read without a check.
  if (end <= start || end > glyf.size() || end - start < 2) return;
  const std::span<const std::uint8_t> data = glyf.subspan(start, end - start);
  const std::int16_t contour_count = *Reader(data).i16();
  // A negative count marks a composite; zero goes to read_simple, which then adds nothing.
  if (contour_count < 0) {
    read_composite(data, transform, depth, out, budget);
  } else {
    read_simple(data, static_cast<std::size_t>(contour_count), transform, out, budget.points_left);
  }
}

void Tables::read_composite(std::span<const std::uint8_t> data, const Transform& transform, int depth,
                            std::vector<Contour>& out, Budget& budget) const {
  if (data.size() <= 10) return;
  Reader reader(data, 10);
  while (true) {
    const auto flags = reader.u16();
    const auto component = reader.u16();
    if (!flags || !component) return;
    double arg1 = 0, arg2 = 0;
    if (*flags & 0x0001) {
      const auto a = reader.i16(), b = reader.i16();
      if (!a || !b) return;
      arg1 = *a, arg2 = *b;
    } else {
      const auto a = reader.u8(), b = reader.u8();
      if (!a || !b) return;
      // Byte arguments are signed too: 0xFE is -2.
      arg1 = static_cast<std::int8_t>(*a), arg2 = static_cast<std::int8_t>(*b);
    }
    double xscale = 1, scale01 = 0, scale10 = 0, yscale = 1;
    if (*flags & 0x0008) {
      const auto s = reader.i16();
      if (!s) return;
      xscale = yscale = f2dot14(*s);
    } else if (*flags & 0x0040) {
      const auto x = reader.i16(), y = reader.i16();
      if (!x || !y) return;
      xscale = f2dot14(*x), yscale = f2dot14(*y);
    } else if (*flags & 0x0080) {
      // Each declarator is a full expression, so the four reads happen from left to right.
      const auto a = reader.i16(), b = reader.i16(), c = reader.i16(), d = reader.i16();
      if (!a || !b || !c || !d) return;
      xscale = f2dot14(*a), scale01 = f2dot14(*b), scale10 = f2dot14(*c), yscale = f2dot14(*d);
    }
    // Anchoring by point numbers is not followed: such a component sits at (0, 0).
    const bool xy_values = (*flags & 0x0002) != 0;
    const Transform placed = compose(transform, xscale, scale01, scale10, yscale, xy_values ? arg1 : 0,
                                     xy_values ? arg2 : 0);
    // Returning ends just this loop, but the spent budget is shared, so the loops of the enclosing
    // composites stop at the same test.
    if (budget.components_left == 0 || budget.points_left == 0) return;
    --budget.components_left;
    read(*component, placed, depth + 1, out, budget);
    // Bit 0x0020 says that another component record follows.
    if (!(*flags & 0x0020) || !reader.has(1)) return;
  }
}

bool outline(const Tables& tables, std::uint16_t glyph, Outliner& outliner) {
  if (tables.glyf.empty() || tables.loca.empty()) return false;
  std::vector<Contour> contours;
  tables.contours(glyph, {}, 0, contours);
  orient(contours);
  draw(contours, outliner);
  return true;
}

void orient(std::vector<Contour>& contours) {
  std::vector<double> areas(contours.size());
  std::optional<std::size_t> reference;
  for (std::size_t i = 0; i < contours.size(); ++i) {
    if (contours[i].size() <= 2) continue;
    areas[i] = signed_area(contours[i]);
    // On equal areas the later contour becomes the reference.
    if (!reference || std::abs(areas[i]) >= std::abs(areas[*reference])) reference = i;
  }
  if (!reference) return;
  const bool reference_negative = areas[*reference] < 0;
  std::vector<bool> reverse(contours.size(), false);
  for (std::size_t i = 0; i < contours.size(); ++i) {
    if (contours[i].size() < 3) continue;
    std::size_t depth = 0;
    for (std::size_t j = 0; j < contours.size(); ++j) {
      // Only the first point is tested, so where contours cross, its position alone decides the
      // nesting.
      if (j != i && contours[j].size() > 2 && contains(contours[j], contours[i].front())) ++depth;
    }
    // The right side is true when the contour ought to have a negative area. For an "O" whose
    // outer contour is negative, the outer one at depth 0 should be negative and the inner one at
    // depth 1 positive; a contour that differs is reversed.
    reverse[i] = (areas[i] < 0) != ((depth % 2 == 1) != reference_negative);
  }
  // Decided on the contours as read, then applied, so no reversal sways another.
  for (std::size_t i = 0; i < contours.size(); ++i) {
    // The first point stays in place, so A B C D becomes A D C B and drawing still begins at A.
    if (reverse[i]) std::reverse(contours[i].begin() + 1, contours[i].end());
  }
}

void draw(const std::vector<Contour>& contours, Outliner& outliner) {
  const auto f = [](double v) { return static_cast<float>(v); };
  for (const Contour& contour : contours) {
    if (contour.size() < 2) continue;
    Point start;
    std::size_t first = 0, last = contour.size();  // the remaining points [first, last)
    // A path has to start on the curve. If the last point serves as the start it leaves the
    // remaining range, or it would be drawn twice.
    if (contour.front().on_curve) {
      start = contour.front();
      first = 1;
    } else if (contour.back().on_curve) {
      start = contour.back();
      last = contour.size() - 1;
    } else {
      start = midpoint(contour.front(), contour.back());
    }
    outliner.move_to(f(start.x), f(start.y));
    std::size_t i = first;
    while (i < last) {
      const Point& point = contour[i];
      if (point.on_curve) {
        outliner.line_to(f(point.x), f(point.y));
        ++i;
        continue;
      }
      Point control = point;
      ++i;
      // Two off-curve points in a row imply an on-curve point halfway between them. Off-curve B
      // and C followed by on-curve D give one quadratic with control B to the middle of BC, then
      // one with control C to D.
      while (true) {
        if (i == last) {
          outliner.quad_to(f(control.x), f(control.y), f(start.x), f(start.y));
          break;
        }
        const Point& next = contour[i];
        if (next.on_curve) {
          outliner.quad_to(f(control.x), f(control.y), f(next.x), f(next.y));
          ++i;
          break;
        }
        const Point mid = midpoint(control, next);
        outliner.quad_to(f(control.x), f(control.y), f(mid.x), f(mid.y));
        control = next;
        ++i;
      }
    }
    outliner.close();
  }
}

}  // namespace glyf
