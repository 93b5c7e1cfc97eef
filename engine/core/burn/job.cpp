#include "core/burn/job.hpp"

#include "core/burn/job_internal.hpp"

#include "core/burn/gcode.hpp"
#include "core/base/unicode.hpp"
#include "grbl/lines.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <utility>

namespace job {

namespace {

using internal::CleanLine;
using internal::clean_line;
using internal::refusal;

using geom::Point;
using geom::Rect;

// Past this many points the burned outline is compacted to its hull, so a
// long job needs little memory.
constexpr std::size_t max_outline_points = 8192;
constexpr double outline_spacing = 0.5;  // mm
constexpr int arc_steps_per_turn = 72;
constexpr double inches = 25.4;

constexpr auto number_chars = [] {
  std::array<bool, 256> table{};
  for (char c : std::string_view("0123456789+-.")) table[static_cast<unsigned char>(c)] = true;
  return table;
}();

bool is_number_char(char c) { return number_chars[static_cast<unsigned char>(c)]; }

// Calls `visit` with each word of the line, in order.
template <class Visit>
void for_each_word(std::string_view line, Visit&& visit) {
  std::size_t at = 0;
  while (at < line.size()) {
    const char candidate = line[at++];
    if (at >= line.size()) break;
    const std::size_t start = at;
    while (at < line.size() && is_number_char(line[at])) ++at;
    if (candidate >= 'A' && candidate <= 'Z' && at > start) {
      visit(Word{candidate, line.substr(start, at - start)});
    }
  }
}

// Digits beyond the fast path's reach; kept apart so the common path inlines.
[[gnu::noinline]] std::optional<double> long_number(const char* first, const char* last, bool negative) {
  double value = 0;
  const auto [ptr, error] = std::from_chars(first, last, value, std::chars_format::fixed);
  if (error != std::errc{} || ptr != last) return std::nullopt;
  return negative ? -value : value;
}

// A run of number characters taken apart: its sign and its digits as one
// integer, with how many of them follow the point. Its value is a decimal with
// an optional sign, as G-code readers take it; none for runs that are not one
// (no digit, a sign inside, a second point) and for values beyond a double's
// range.
//
// Nearly every G-code number has at most 15 digits: read as one integer they
// stay below 2^53, as does every power of ten up to 1e15, so one division
// rounds correctly and gives exactly what from_chars gives, several times
// faster. Longer numbers go to from_chars.
struct Decimal {
  const char* digits_start = nullptr;
  const char* end = nullptr;
  std::uint64_t digits = 0;
  int digit_count = 0;
  int fraction_digits = 0;
  bool negative = false;
  bool valid = false;  // at least one digit, at most one point, a sign only first

  // The value into `out`, false when there is none. (Not an optional: its
  // flag and double, stored apart and read back as one, stall the reader.)
  bool read(double& out) const {
    static constexpr double powers_of_ten[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                               1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    if (!valid) return false;
    if (digit_count > 15) {
      const auto value = long_number(digits_start, end, negative);
      if (value) out = *value;
      return value.has_value();
    }
    const double whole = static_cast<double>(digits);
    const double value = fraction_digits == 0 ? whole : whole / powers_of_ten[fraction_digits];
    out = negative ? -value : value;
    return true;
  }

  std::optional<double> value() const {
    double out = 0;
    return read(out) ? std::optional<double>(out) : std::nullopt;
  }

  // Whether the value is above 0, without the division `value` needs.
  std::optional<bool> positive() const {
    if (!valid) return std::nullopt;
    if (digit_count > 15) {
      const auto read = value();
      return read ? std::optional<bool>(*read > 0) : std::nullopt;
    }
    return !negative && digits != 0;
  }
};

// Reads the run of number characters at `from`, one at least, and moves past it.
[[gnu::always_inline]] inline Decimal scan_decimal(const char*& from, const char* end) {
  // A local cursor: writing through `from` at every byte would cost a store.
  const char* at = from;
  Decimal decimal;
  decimal.negative = *at == '-';
  if (*at == '-' || *at == '+') ++at;
  decimal.digits_start = at;
  std::uint64_t digits = 0;
  const auto read_digits = [&] {
    const char* const start = at;
    for (unsigned digit; at < end && (digit = static_cast<unsigned char>(*at) - unsigned{'0'}) <= 9; ++at) {
      digits = digits * 10 + digit;
    }
    return static_cast<int>(at - start);
  };
  int digit_count = read_digits();
  int fraction_digits = 0;
  if (at < end && *at == '.') {
    ++at;
    fraction_digits = read_digits();
    digit_count += fraction_digits;
  }
  // A second point or a sign inside: the run is no number.
  bool valid = digit_count > 0;
  if (at < end && is_number_char(*at)) {
    valid = false;
    while (at < end && is_number_char(*at)) ++at;
  }
  from = at;
  decimal.end = at;
  decimal.digits = digits;
  decimal.digit_count = digit_count;
  decimal.fraction_digits = fraction_digits;
  decimal.valid = valid;
  return decimal;
}

std::optional<double> scan_number(const char*& from, const char* end) {
  return scan_decimal(from, end).value();
}

// A whole word's number, as `scan_number` reads it.
std::optional<double> read_number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  const char* at = text.data();
  const char* const end = at + text.size();
  auto value = scan_number(at, end);
  return at == end ? value : std::nullopt;
}

// Float to integer, clamped, NaN to 0.
std::int64_t saturating_round(double value) {
  if (std::isnan(value)) return 0;
  const double rounded = std::round(value);
  if (rounded >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (rounded <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(rounded);
}

template <class Integer>
std::string integer_text(Integer value) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

// ---- Text ----

// Unicode scalar values of valid UTF-8: every byte that is no continuation.
std::size_t character_count(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(
      text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Bytes GRBL takes out of the stream wherever they stand and acts on at once
// (0x18 reset, "!" hold, "~" start, "?" status, 0x80-0xFF overrides such as
// laser power +10 %), and the other control bytes, which end or break a line.
constexpr unsigned char control_flag = 1;
// The letters of an exponent, "INF" and "NAN": only with them can a number
// of a short line be other than finite.
constexpr unsigned char not_finite_flag = 2;
// "M": only then can the line hold the word M3.
constexpr unsigned char m_flag = 4;

constexpr auto byte_flags = [] {
  std::array<unsigned char, 256> table{};
  for (std::size_t byte = 0; byte < table.size(); ++byte) {
    const bool control = byte < 0x20 || byte == 0x7F;
    if (control || grbl::IsRealtime(static_cast<char32_t>(byte))) table[byte] = control_flag;
  }
  for (char c : std::string_view("EIN")) table[static_cast<unsigned char>(c)] = not_finite_flag;
  table['M'] = m_flag;
  return table;
}();

// The flags of every byte of the line, or-ed together: one pass without
// branches, as every line of a job goes through it. Kept scalar: the vector
// form's last step, on a line this short, stalls more than it saves.
[[gnu::optimize("no-tree-vectorize")]] unsigned char flags_of(std::string_view line) {
  unsigned char flags = 0;
  for (char c : line) flags |= byte_flags[static_cast<unsigned char>(c)];
  return flags;
}

unsigned first_control_byte(std::string_view line) {
  const auto found = std::find_if(line.begin(), line.end(), [](char c) {
    return (byte_flags[static_cast<unsigned char>(c)] & control_flag) != 0;
  });
  return static_cast<unsigned char>(*found);
}

}  // namespace

std::optional<JobError> internal::refusal(const CleanLine& line, std::size_t raw_line, std::size_t limit) {
  const std::string_view cleaned = line.text;
  const std::size_t length = line.ascii ? cleaned.size() : character_count(cleaned);
  if (length > limit) return JobError{JobError::Kind::line_too_long, raw_line, length};
  const unsigned char flags = line.flags;
  if (flags & control_flag) {
    return JobError{.kind = JobError::Kind::control_byte, .line_number = raw_line,
                    .byte = first_control_byte(cleaned)};
  }
  // A double holds every run of 308 digits.
  if (((flags & not_finite_flag) || cleaned.size() > 308) && !grbl::NumbersFinite(cleaned)) {
    return JobError{.kind = JobError::Kind::not_finite, .line_number = raw_line};
  }
  return std::nullopt;
}

namespace {

// ---- Burned area ----

// -1, 0 or 1; numbers in their usual order (-0 equal to 0), NaN by the
// floating-point total order.
int compare(double a, double b) {
  if (a == b) return 0;
  if (a < b) return -1;
  if (a > b) return 1;
  const auto bits = [](double v) {
    auto raw = std::bit_cast<std::int64_t>(v);
    return raw < 0 ? raw ^ std::numeric_limits<std::int64_t>::max() : raw;
  };
  return bits(a) == bits(b) ? 0 : bits(a) < bits(b) ? -1 : 1;
}

constexpr auto x_then_y = [](const Point& p, const Point& q) {
  const int by_x = compare(p.x, q.x);
  return by_x != 0 ? by_x < 0 : compare(p.y, q.y) < 0;
};

// Positive when o -> a -> b turns counter-clockwise.
double cross(const Point& o, const Point& a, const Point& b) {
  return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
}

// The chain of [first, last) into `chain`, whose room is reused.
template <class Iterator>
void monotone_chain(Iterator first, Iterator last, std::vector<Point>& chain) {
  chain.clear();
  chain.reserve(static_cast<std::size_t>(std::distance(first, last)));
  for (; first != last; ++first) {
    while (chain.size() >= 2 && cross(chain[chain.size() - 2], chain.back(), *first) <= 0) {
      chain.pop_back();
    }
    chain.push_back(*first);
  }
}

double distance(const Point& a, const Point& b) { return std::hypot(a.x - b.x, a.y - b.y); }

// x, then y; the same order as x_then_y for points without NaN, faster.
constexpr auto plain_x_then_y = [](const Point& p, const Point& q) {
  return p.x < q.x || (p.x == q.x && p.y < q.y);
};

// std::merge of two sorted runs by plain_x_then_y, taking from the second
// only what sorts strictly before the first's next point. Without branches
// on the points: runs of a hull and of new points interleave unpredictably.
template <class First, class Second>
void merge_runs(First a, First a_end, Second b, Second b_end, Point* out) {
  while (a != a_end && b != b_end) {
    const bool second = plain_x_then_y(*b, *a);
    *out++ = second ? *b : *a;
    a += second ? 0 : 1;
    b += second ? 1 : 0;
  }
  out = std::copy(a, a_end, out);
  std::copy(b, b_end, out);
}

// The two chains of the hull of more than two sorted points, each without
// its last point, which starts the other. The lower one runs up the order,
// the upper one down it.
struct Chains {
  std::vector<Point> lower;
  std::vector<Point> upper;

  void make(std::span<const Point> sorted) {
    monotone_chain(sorted.begin(), sorted.end(), lower);
    monotone_chain(sorted.rbegin(), sorted.rend(), upper);
    lower.pop_back();
    upper.pop_back();
  }
  // The hull, counter-clockwise from the lowest-left point.
  void hull_into(std::vector<Point>& hull) const {
    hull.assign(lower.begin(), lower.end());
    hull.insert(hull.end(), upper.begin(), upper.end());
  }
  std::vector<Point> hull() const {
    std::vector<Point> points;
    points.reserve(lower.size() + upper.size());
    hull_into(points);
    return points;
  }
};

// The hull's points kept at least `min_spacing` apart, read off its chains.
std::vector<Point> thinned(const Chains& chains, bool finite, double min_spacing) {
  // Finite points lie a finite or infinite distance apart, never NaN, so no
  // spacing of 0 drops one.
  if (finite && min_spacing == 0) return chains.hull();
  std::vector<Point> kept;
  const auto keep = [&](const Point& p) {
    if (kept.empty() || distance(p, kept.back()) >= min_spacing) kept.push_back(p);
  };
  for (const Point& p : chains.lower) keep(p);
  for (const Point& p : chains.upper) keep(p);
  if (kept.size() > 3 && distance(kept.back(), kept.front()) < min_spacing) kept.pop_back();
  return kept;
}

// The points a job burns through, compacted to their hull as they grow, so
// that its outline is `convex_hull` of them all. A compaction sorts only the
// points added since the last one and merges them with the last hull's,
// kept sorted. That gives the order a full sort gives as long as no two
// different points compare equal, which only NaN and -0 can; once a point
// with either, or a non-finite one, comes, every compaction is a full one.
class HullPoints {
 public:
  void add(const Point& p) {
    const std::size_t count = points_.size();
    // A move starts where the last one ended; the hull needs that point once.
    if (count >= 1 && points_.back() == p) return;
    merging_ = merging_ && std::isfinite(p.x) && std::isfinite(p.y) && !(p.x == 0 && std::signbit(p.x)) &&
               !(p.y == 0 && std::signbit(p.y));
    // A straight run (a scan row) needs only its ends: a point between two
    // others on their line is never a hull corner.
    if (count >= 2 && continues_straight(points_[count - 2], points_[count - 1], p)) {
      if (count - 1 < fresh_) sorted_valid_ = false;  // a point of the last hull goes
      points_.back() = p;
      return;
    }
    points_.push_back(p);
    if (points_.size() > compact_above_) {
      compact();
      // A hull of thousands of corners (a fine curve) would otherwise be
      // compacted again at every point. The hull of hulls is the same hull,
      // so when it compacts does not change the outline.
      compact_above_ = std::max(max_outline_points, 2 * points_.size());
    }
  }

  std::vector<Point> finish(double min_spacing) && {
    if (!merging_) return convex_hull(std::move(points_), min_spacing);
    sort_all();
    if (merged_.size() <= 2) return std::move(merged_);
    chains_.make(merged_);
    return thinned(chains_, true, min_spacing);
  }

 private:
  static bool continues_straight(const Point& a, const Point& b, const Point& c) {
    const double along = (b.x - a.x) * (c.x - b.x) + (b.y - a.y) * (c.y - b.y);
    return cross(a, b, c) == 0 && along > 0;
  }

  // Every point into `merged_`, sorted.
  void sort_all() {
    const auto added = points_.begin() + static_cast<std::ptrdiff_t>(fresh_);
    if (!sorted_valid_) {
      merged_.assign(points_.begin(), points_.end());
      std::sort(merged_.begin(), merged_.end(), plain_x_then_y);
      return;
    }
    std::sort(added, points_.end(), plain_x_then_y);
    merged_.resize(points_.size());
    merge_runs(sorted_.cbegin(), sorted_.cend(), added, points_.end(), merged_.data());
  }

  void compact() {
    if (!merging_) {
      points_ = convex_hull(std::move(points_), 0);
      return;
    }
    sort_all();
    chains_.make(merged_);
    chains_.hull_into(points_);
    sorted_.resize(points_.size());
    merge_runs(chains_.lower.cbegin(), chains_.lower.cend(), chains_.upper.crbegin(), chains_.upper.crend(),
               sorted_.data());
    fresh_ = points_.size();
    sorted_valid_ = true;
  }

  std::vector<Point> points_;  // the last hull, counter-clockwise, then the points added since
  std::size_t fresh_ = 0;      // where the added points start
  std::vector<Point> sorted_;  // the last hull's points, sorted, while sorted_valid_
  bool sorted_valid_ = true;
  bool merging_ = true;        // no point so far is NaN, infinite or has a -0
  // Room reused from one compaction to the next.
  std::vector<Point> merged_;
  Chains chains_;
  std::size_t compact_above_ = max_outline_points;
};

std::vector<Point> corners(const Rect& r) {
  return {{r.x, r.y}, {r.x + r.width, r.y}, {r.x + r.width, r.y + r.height}, {r.x, r.y + r.height}};
}

enum class Outline { wanted, not_wanted };

bool reads_letter(char letter) {
  switch (letter) {
    case 'G': case 'X': case 'Y': case 'I': case 'J': case 'M': case 'S': return true;
    default: return false;
  }
}

// A small G-code reader that follows the head and gathers what burns.
class BurnReader {
 public:
  explicit BurnReader(Outline outline) : outline_(outline) {}

  void read(std::string_view line) {
    // Jogs and system commands run apart from the program and leave its
    // modes as they were.
    if (line.starts_with('$')) return;
    double x = 0, y = 0;
    bool has_x = false, has_y = false;
    double i = 0, j = 0;
    // The words as `for_each_word` finds them, each number read as it is
    // passed: this runs twice for every line of a job.
    const char* at = line.data();
    const char* const end = at + line.size();
    while (at < end) {
      const char letter = *at++;
      if (at == end || !is_number_char(*at)) continue;
      if (!reads_letter(letter)) {
        while (at < end && is_number_char(*at)) ++at;
        continue;
      }
      const Decimal number = scan_decimal(at, end);
      // S only switches the laser on or off here.
      if (letter == 'S') {
        if (const auto positive = number.positive()) power_ = *positive;
        continue;
      }
      double value = 0;
      if (!number.read(value)) continue;
      switch (letter) {
        case 'G': read_g(value); break;
        case 'X': x = value * unit_, has_x = true; break;
        case 'Y': y = value * unit_, has_y = true; break;
        case 'I': i = value * unit_; break;
        case 'J': j = value * unit_; break;
        case 'M':
          if (value == 3 || value == 4) laser_on_ = true;
          if (value == 5) laser_on_ = false;
          break;
        default: break;
      }
    }
    if (!has_x && !has_y) return;
    Point target = position_;
    if (has_x) target.x = relative_ ? position_.x + x : x;
    if (has_y) target.y = relative_ ? position_.y + y : y;
    if (motion_ != 0 && laser_on_ && power_) burn(target, i, j);
    position_ = target;
  }

  BurnShape finish() && {
    if (!burned_) return {};
    BurnShape shape;
    const Rect box{min_.x, min_.y, max_.x - min_.x, max_.y - min_.y};
    shape.bounds = box;
    if (outline_ == Outline::wanted) {
      auto hull = std::move(hull_).finish(outline_spacing);
      shape.outline = hull.size() >= 3 ? std::move(hull) : corners(box);
    }
    return shape;
  }

 private:
  void read_g(double code) {
    if (code == 0 || code == 1 || code == 2 || code == 3) motion_ = static_cast<int>(code);
    if (code == 90) relative_ = false;
    if (code == 91) relative_ = true;
    if (code == 20) unit_ = inches;
    if (code == 21) unit_ = 1.0;
  }

  void burn(Point target, double i, double j) {
    burned_ = true;
    add(position_);
    add(target);
    if (motion_ == 2 || motion_ == 3) add_arc(target, i, j);
  }

  void add_arc(Point target, double i, double j) {
    const Point centre{position_.x + i, position_.y + j};
    const double radius = std::hypot(i, j);
    const double a0 = std::atan2(position_.y - centre.y, position_.x - centre.x);
    const double a1 = std::atan2(target.y - centre.y, target.x - centre.x);
    double sweep = a1 - a0;
    // Equal start and end make a full circle.
    if (motion_ == 3 && sweep <= 0) sweep += 2 * std::numbers::pi;
    if (motion_ == 2 && sweep >= 0) sweep -= 2 * std::numbers::pi;
    widen({centre.x - radius, centre.y - radius});
    widen({centre.x + radius, centre.y + radius});
    const double turns = std::abs(sweep) / (2 * std::numbers::pi);
    const auto steps = std::clamp<std::int64_t>(
        saturating_round(std::ceil(turns * arc_steps_per_turn)), 2, arc_steps_per_turn);
    for (std::int64_t k = 1; k < steps; ++k) {
      const double angle = a0 + sweep * static_cast<double>(k) / static_cast<double>(steps);
      add({centre.x + radius * std::cos(angle), centre.y + radius * std::sin(angle)});
    }
  }

  void add(const Point& p) {
    widen(p);
    if (outline_ == Outline::wanted) hull_.add(p);
  }

  void widen(const Point& p) {
    min_.x = std::min(min_.x, p.x), min_.y = std::min(min_.y, p.y);
    max_.x = std::max(max_.x, p.x), max_.y = std::max(max_.y, p.y);
  }

  Outline outline_;
  Point position_;
  bool relative_ = false;
  int motion_ = 0;
  bool laser_on_ = false;
  bool power_ = false;  // the last S was above 0
  double unit_ = 1.0;
  bool burned_ = false;
  Point min_{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()};
  Point max_{-std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
  HullPoints hull_;
};

BurnShape read_burn(std::span<const std::string> lines, Outline outline) {
  BurnReader reader(outline);
  for (const auto& line : lines) reader.read(line);
  return std::move(reader).finish();
}

// ---- Shifting ----

// G codes that set or use another frame of reference: machine coordinates
// (G53), offsets (G92, G10) and the stored positions (G28, G30). Moving
// their words would move the whole job.
bool uses_other_frame(double code) {
  const double whole = std::trunc(code);
  return whole == 53 || whole == 92 || whole == 10 || whole == 28 || whole == 30;
}

std::string shifted_line(const std::string& line, double x, double y) {
  std::string rebuilt;
  rebuilt.reserve(line.size() + 8);
  bool moved = false;
  for_each_word(line, [&](const Word& word) {
    rebuilt.push_back(word.letter);
    const auto value = (word.letter == 'X' || word.letter == 'Y') ? read_number(word.number)
                                                                   : std::nullopt;
    if (value) {
      rebuilt += geom::format(*value + (word.letter == 'X' ? x : y));
      moved = true;
    } else {
      rebuilt += word.number;
    }
  });
  return moved ? rebuilt : line;
}

}  // namespace

// ---- Words and burned area ----

std::vector<Word> words(std::string_view line) {
  std::vector<Word> found;
  for_each_word(line, [&](const Word& word) { found.push_back(word); });
  return found;
}

BurnShape burn_shape(std::span<const std::string> lines) { return read_burn(lines, Outline::wanted); }

std::optional<std::vector<geom::Point>> burn_outline(std::span<const std::string> lines) {
  return burn_shape(lines).outline;
}

std::vector<geom::Point> convex_hull(std::vector<geom::Point> points, double min_spacing) {
  if (points.empty()) return {};
  bool numbers_only = true;
  bool finite = true;
  for (const auto& p : points) {
    numbers_only = numbers_only && !std::isnan(p.x) && !std::isnan(p.y);
    finite = finite && std::isfinite(p.x) && std::isfinite(p.y);
  }
  if (numbers_only) {
    std::sort(points.begin(), points.end(), plain_x_then_y);
  } else {
    std::sort(points.begin(), points.end(), x_then_y);
  }
  if (points.size() <= 2) return points;
  Chains chains;
  chains.make(points);
  return thinned(chains, finite, min_spacing);
}

// ---- Jobs ----

std::string error_text(const JobError& error) {
  const std::string line = "line_number: " + integer_text(error.line_number);
  switch (error.kind) {
    case JobError::Kind::empty: return "Empty";
    case JobError::Kind::line_too_long:
      return "LineTooLong { " + line + ", length: " + integer_text(error.length) + " }";
    case JobError::Kind::control_byte:
      return "ControlByte { " + line + ", byte: " + integer_text(error.byte) + " }";
    case JobError::Kind::not_finite: return "NotFinite { " + line + " }";
  }
  throw std::logic_error("job error of no known kind");
}

namespace {

struct Reading {
  GCodeJob job;
  BurnShape burned;
};

// Cleans, checks and follows every line of the text in one pass.
std::variant<Reading, JobError> read_job(std::string_view name, std::string_view text, std::size_t limit,
                                         Outline outline) {
  Reading reading;
  GCodeJob& job = reading.job;
  job.name = name;
  job.lines.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
  BurnReader burned(outline);
  std::string buffer;  // each cleaned line, before it is stored
  CleanLine cleaned;
  std::size_t raw_line = 0;
  for (std::size_t start = 0; start <= text.size();) {
    const std::size_t feed = std::min(text.find('\n', start), text.size());
    std::string_view piece = text.substr(start, feed - start);
    start = feed + 1;
    if (piece.ends_with('\r')) piece.remove_suffix(1);
    ++raw_line;

    if (raw_line <= 3 && piece.starts_with(gcode::laser_position_marker)) {
      job.starts_at_laser_position = true;
    }
    if (!clean_line(piece, buffer, cleaned)) continue;
    if (auto refused = refusal(cleaned, raw_line, limit)) return *refused;
    if (!job.uses_constant_power && (cleaned.flags & m_flag) && has_word(cleaned.text, "M3")) {
      job.uses_constant_power = true;
    }
    burned.read(cleaned.text);
    job.lines.emplace_back(cleaned.text);
    // The marker may stand on any of the first three lines.
    if (raw_line <= 3 || job.starts_at_laser_position) job.line_numbers.push_back(raw_line);
  }
  if (!job.starts_at_laser_position) job.line_numbers.clear();
  if (job.lines.empty()) return JobError{};
  reading.burned = std::move(burned).finish();
  job.bounds = reading.burned.bounds;
  return reading;
}

}  // namespace

std::variant<GCodeJob, JobError> GCodeJob::make(std::string_view name, std::string_view text) {
  return with_limit(name, text, grbl_line_limit);
}

std::variant<GCodeJob, JobError> GCodeJob::with_limit(std::string_view name,
                                                      std::string_view text,
                                                      std::size_t limit) {
  auto read = read_job(name, text, limit, Outline::not_wanted);
  if (auto* error = std::get_if<JobError>(&read)) return *error;
  return std::move(std::get<Reading>(read).job);
}

std::variant<OutlinedJob, JobError> outlined_job(std::string_view name, std::string_view text) {
  auto read = read_job(name, text, grbl_line_limit, Outline::wanted);
  if (auto* error = std::get_if<JobError>(&read)) return *error;
  Reading& reading = std::get<Reading>(read);
  return OutlinedJob{std::move(reading.job), std::move(reading.burned.outline)};
}

std::variant<GCodeJob, JobError> GCodeJob::placed_at(double x, double y) const {
  if (!starts_at_laser_position) return *this;
  GCodeJob placed;
  placed.name = name;
  placed.lines = shift(lines, x, y);
  // A moved number can grow a line past what GRBL takes.
  std::string buffer;
  CleanLine cleaned;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (placed.lines[i] == lines[i] || !clean_line(placed.lines[i], buffer, cleaned)) continue;
    if (auto refused = refusal(cleaned, line_numbers.at(i), grbl_line_limit)) return *refused;
  }
  placed.bounds = read_burn(placed.lines, Outline::not_wanted).bounds;
  placed.uses_constant_power = uses_constant_power;
  placed.starts_at_laser_position = false;
  return placed;
}

// The cleaning rule lives with GRBL's other line rules; the engine brings its
// full Unicode upper-casing.
bool internal::clean_line(std::string_view line, std::string& buffer, CleanLine& cleaned) {
  bool ascii = true;
  const std::string_view kept = grbl::CleanJobLineText(line, buffer, ascii, unicode::upper_case);
  if (kept.data() == nullptr) return false;
  cleaned.text = kept;
  cleaned.flags = flags_of(kept);
  cleaned.ascii = ascii;
  return true;
}

std::optional<std::string> clean(std::string_view line) {
  std::string buffer;
  CleanLine kept;
  if (!clean_line(line, buffer, kept)) return std::nullopt;
  return std::string(kept.text);
}

bool has_word(std::string_view line, std::string_view word) {
  if (word.empty()) return false;
  for (auto at = line.find(word); at != std::string_view::npos; at = line.find(word, at + word.size())) {
    const std::size_t end = at + word.size();
    if (end == line.size()) return true;
    const char next = line[end];
    if (!(next >= '0' && next <= '9') && next != '.') return true;
  }
  return false;
}

std::vector<std::string> shift(std::span<const std::string> lines, double x, double y) {
  std::vector<std::string> shifted;
  shifted.reserve(lines.size());
  bool relative = false;
  for (const auto& line : lines) {
    if (line.starts_with('$')) {
      shifted.push_back(line);
      continue;
    }
    bool other_frame = false;
    for_each_word(line, [&](const Word& word) {
      if (word.letter != 'G') return;
      const auto code = read_number(word.number);
      if (!code) return;
      if (*code == 90) relative = false;
      if (*code == 91) relative = true;
      if (uses_other_frame(*code)) other_frame = true;
    });
    shifted.push_back(relative || other_frame ? line : shifted_line(line, x, y));
  }
  return shifted;
}

}  // namespace job
