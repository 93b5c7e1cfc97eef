#include "core/burn/gcode_writer.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "core/burn/limits.hpp"

namespace gcode {

namespace {

// Slowest feed written: a zero or negative speed must not stall a burning
// move. The fastest is the layer speed bound, so no F word grows absurd.
constexpr double slowest_feed = 1;

double written_feed(double speed) {
  return speed >= slowest_feed ? std::min(speed, limits::layer_speed) : slowest_feed;
}

}  // namespace

std::int64_t s_value(double power, double full_power_s) {
  // The last guard: whatever a setting held, no line carries more than full power.
  const double s = std::min(power, 1.0) * full_power_s;
  if (!(s > 0)) return 0;  // NaN and negative powers burn nothing
  // 2^63 is the first double beyond the integer range.
  if (s >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  const std::int64_t rounded = std::llround(s);
  // Rounding a fractional full power up would pass it.
  return static_cast<double>(rounded) > full_power_s ? rounded - 1 : rounded;
}

Emitter::Emitter(const EmitterSetup& setup)
    : setup_(setup), axis_(setup.drive == RotaryDrive::aAxis ? 'A' : 'Y') {}

void Emitter::Word::assign(std::string_view other) {
  std::copy(other.begin(), other.end(), text);
  size = other.size();
}

void Emitter::emit(std::span<const toolpath::Move> pass, Lines& lines) {
  for (const toolpath::Move& move : pass) {
    const std::string_view written = line(move, Axes::changed);
    if (!written.empty()) lines.start().append(written);
  }
}

double written_y(const EmitterSetup& setup, double y) {
  y -= setup.origin.y;
  if (setup.drive == RotaryDrive::aAxis) return (y - setup.rotary_base) * setup.rotary_scale;
  if (setup.drive == RotaryDrive::yMotor) return (y - setup.rotary_base) * setup.rotary_scale + setup.rotary_base;
  return y;
}

std::string_view Emitter::line(const toolpath::Move& move, Axes axes) {
  const double y = written_y(setup_, move.y);
  char* end = line_;
  const auto put = [&end](std::string_view text) { end = std::copy(text.begin(), text.end(), end); };

  // A move that burns is never written as a rapid one, whatever its speed.
  const bool rapid = move.speed == 0 && !(move.power > 0);
  put(rapid ? "G0X" : "G1X");
  char* const x_start = end;
  end = geom::format_into(end, move.x - setup_.origin.x);
  const std::string_view x(x_start, static_cast<std::size_t>(end - x_start));
  *end++ = axis_;
  char* const y_start = end;
  end = geom::format_into(end, y);
  const std::string_view y_words(y_start, static_cast<std::size_t>(end - y_start));

  if (rapid && axes == Axes::changed) axes = Axes::both;
  bool new_x = axes != Axes::y;
  bool new_y = axes != Axes::x;
  if (axes == Axes::changed) {
    new_x = !last_x_.same(x);
    new_y = !last_y_.same(y_words);
    if (!new_x && !new_y) return {};
  }
  if (new_x) last_x_.assign(x);
  if (new_y) last_y_.assign(y_words);
  if (!new_x || !new_y) {
    // Rebuild the words in place: "G1", then X or the axis word alone.
    end = line_ + 2;
    if (new_x) {
      *end++ = 'X';
      put(std::string_view(last_x_.text, last_x_.size));
    }
    if (new_y) {
      *end++ = axis_;
      put(std::string_view(last_y_.text, last_y_.size));
    }
  }
  if (rapid) return std::string_view(line_, static_cast<std::size_t>(end - line_));

  const std::int64_t s = s_value(move.power, setup_.full_power_s);
  if (last_s_ != s) {
    *end++ = 'S';
    end = std::to_chars(end, end + 24, s).ptr;
    last_s_ = s;
  }
  const double feed = written_feed(move.speed);
  if (last_f_ != feed) {
    *end++ = 'F';
    end = geom::format_into(end, feed);
    last_f_ = feed;
  }
  return std::string_view(line_, static_cast<std::size_t>(end - line_));
}

}  // namespace gcode
