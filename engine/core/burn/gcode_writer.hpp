#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <cstddef>

#include "core/design/geom.hpp"
#include "core/burn/toolpath.hpp"

// Writing G-code lines: the text they are joined into and the emitter that
// turns planned moves into motion lines.
namespace gcode {

// Takes a text in pieces, in order, each of whole lines.
using TextSink = std::function<void(std::string_view piece)>;

// G-code lines joined by "\n", with none after the last line.
class Lines {
 public:
  // The text is kept whole, for text() and take().
  Lines() = default;
  // The text goes to `sink` in pieces of about piece_size bytes as it is
  // written, so a large burn's text never exists whole; finish() hands over
  // the rest.
  explicit Lines(TextSink sink) : sink_(std::move(sink)) {}

  static constexpr std::size_t piece_size = std::size_t{1} << 16;

  void add(std::string_view line) {
    start();
    text_.append(line);
  }
  // Starts a new line and returns the text to append its words to.
  std::string& start() {
    if (!text_.empty() || handed_ > 0) {
      if (sink_ && text_.size() >= piece_size) hand_over();
      text_.push_back('\n');
    }
    return text_;
  }
  void reserve(std::size_t bytes) { text_.reserve(bytes); }
  const std::string& text() const { return text_; }
  std::string take() { return std::move(text_); }
  // Hands what is left of the text to the sink.
  void finish() {
    if (sink_ && !text_.empty()) hand_over();
  }

 private:
  void hand_over() {
    sink_(text_);
    handed_ += text_.size();
    text_.clear();
  }

  TextSink sink_;
  std::size_t handed_ = 0;  // bytes given to the sink so far
  std::string text_;
};

// Which drive a rotary attachment's y words go to.
enum class RotaryDrive : std::uint8_t { none, yMotor, aAxis };

struct EmitterSetup {
  double full_power_s = 0;  // the laser's S value for full power
  geom::Point origin;     // subtracted from every written coordinate
  RotaryDrive drive = RotaryDrive::none;
  double rotary_base = 0;  // y about which rotary scaling happens, mm
  double rotary_scale = 1;  // drive units per mm of y
};

// The number a move's Y (or A) word holds for bed y `y`: the origin taken
// off, then the rotary mapping.
double written_y(const EmitterSetup& setup, double y);

// Which coordinate words the line of a move holds.
enum class Axes : std::uint8_t {
  // Those that changed; a rapid move writes both, and another move whose
  // position did not change in the written text writes no line.
  changed,
  x,
  y,
  both,
};

// Writes the motion lines of a burn. One emitter serves the whole text, so
// the words it remembers (X, Y, S, F) carry over between passes and layers,
// and S and F are written only when they change.
class Emitter {
 public:
  explicit Emitter(const EmitterSetup& setup);

  // Appends the lines of the moves of one pass, each with the words that changed.
  void emit(std::span<const toolpath::Move> pass, Lines& lines);

  // The line of one move, with the coordinate words `axes` names, then S and
  // F where they changed (a rapid move writes neither). Empty when the move
  // writes no line. The text lasts until the next call.
  std::string_view line(const toolpath::Move& move, Axes axes);

 private:
  // The text of a coordinate word as last written; empty at the start.
  struct Word {
    char text[geom::format_capacity];
    std::size_t size = 0;
    bool same(std::string_view other) const { return other == std::string_view(text, size); }
    void assign(std::string_view other);
  };

  EmitterSetup setup_;
  char axis_;  // 'Y', or 'A' for an A-axis rotary
  std::optional<std::int64_t> last_s_;
  std::optional<double> last_f_;
  Word last_x_;
  Word last_y_;
  // Room for "G1", two coordinate words, an S word and an F word.
  char line_[4 * geom::format_capacity];
};

// The S value of a power fraction: rounded half away from zero, saturating,
// never below 0 (NaN gives 0) and never above full_power_s (a fraction above
// 1 counts as 1).
std::int64_t s_value(double power, double full_power_s);

}  // namespace gcode
