/*
 * Writes toolpath moves as G0 and G1 lines, leaving out of a G1 line the words that repeat what
 * was written before. The emitter carries the last written X, Y, S and F from move to move and
 * from pass to pass, so passes have to be emitted in the order they run. A rotary drive rescales Y
 * first and, on an A axis, changes its letter.
 */
#include "core/gcode_writer.hpp"

#include <charconv>
#include <cmath>
#include <limits>

namespace gcode {

namespace {

// Slowest feed written: a zero or negative speed must not stall a burning move.
constexpr double slowest_feed = 1;

double written_feed(double speed) { return speed >= slowest_feed ? speed : slowest_feed; }

void append_number(std::string& text, double value) {
  char buffer[geom::format_capacity];
  text.append(buffer, geom::format_into(buffer, value));
}

}  // namespace

// Rounds to the nearest whole S, halves upwards: power 0.5 of a maximum of 255 is 127.5 and gives
// 128.
std::int64_t s_value(double power, double max_power) {
  const double s = power * max_power;
  if (!(s > 0)) return 0;  // NaN and negative powers burn nothing
  // 2^63 is the first double beyond the integer range.
  if (s >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  return std::llround(s);
}

Emitter::Emitter(const EmitterSetup& setup)
    : setup_(setup), axis_(setup.drive == RotaryDrive::aAxis ? 'A' : 'Y') {}

void Emitter::emit(std::span<const toolpath::Move> pass, Lines& lines) {
  char x_text[geom::format_capacity];
  char y_text[geom::format_capacity];
  for (const toolpath::Move& move : pass) {
    double y = move.y - setup_.origin.y;
    if (setup_.drive == RotaryDrive::aAxis) {
      y = (y - setup_.rotaryBase) * setup_.rotaryScale;
    } else if (setup_.drive == RotaryDrive::yMotor) {
      // Scaled about rotaryBase and put back there, while the A axis counts from the base: y 15
      // with base 10 and scale 2 gives 20 here and 10 on the A axis.
      y = (y - setup_.rotaryBase) * setup_.rotaryScale + setup_.rotaryBase;
    }
    const std::string_view x(x_text, geom::format_into(x_text, move.x - setup_.origin.x));
    const std::string_view y_words(y_text, geom::format_into(y_text, y));

    // A move that burns is never written as a rapid one, whatever its speed.
    if (move.speed == 0 && !(move.power > 0)) {
      std::string& line = lines.start();
      line.append("G0X").append(x).push_back(axis_);
      line.append(y_words);
      last_x_.assign(x);
      last_y_.assign(y_words);
      continue;
    }

    // Compared as written text, so a step that vanishes in three decimals adds no line; its power
    // and speed then go unrecorded too.
    const bool new_x = x != last_x_;
    const bool new_y = y_words != last_y_;
    if (!new_x && !new_y) continue;
    std::string& line = lines.start();
    line.append("G1");
    if (new_x) line.append("X").append(x);
    if (new_y) line.append(1, axis_).append(y_words);

    const std::int64_t s = s_value(move.power, setup_.maxPower);
    if (last_s_ != s) {
      char s_text[24];
      line.append("S").append(s_text, std::to_chars(s_text, s_text + sizeof s_text, s).ptr);
      last_s_ = s;
    }
    const double feed = written_feed(move.speed);
    if (last_f_ != feed) {
      line.append("F");
      append_number(line, feed);
      last_f_ = feed;
    }
    if (new_x) last_x_.assign(x);
    if (new_y) last_y_.assign(y_words);
  }
}

}  // namespace gcode
