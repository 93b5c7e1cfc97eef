#pragma once

#include "core/design/geom.hpp"
#include "grbl/lines.hpp"

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// G-code texts made ready for a laser: cleaned lines, GRBL's line length,
// the area a job burns, moving a laser-position job onto the bed, and frames.
namespace job {

// GRBL's line buffer holds 80 bytes with the line end; the engine counts
// characters.
inline constexpr std::size_t grbl_line_limit = grbl::jobLineCharacters;

// An upper-case letter and the text of its number ("0"-"9", "+", "-", ".").
// `number` views into the line that was read.
struct Word {
  char letter = 0;
  std::string_view number;
  friend bool operator==(const Word&, const Word&) = default;
};

// The words of a cleaned line, in line order; bytes that start no word are
// skipped ("$H" and "*57" give none, "G1XY10" gives G1 and Y10).
std::vector<Word> words(std::string_view line);

// The area a job burns: the box of every point a burning move touches and the
// convex outline around them, counter-clockwise, its corners at least 0.5 mm
// apart (the box's four corners when that leaves fewer than three). Both none
// when nothing burns.
struct BurnShape {
  std::optional<geom::Rect> bounds;
  std::optional<std::vector<geom::Point>> outline;
  friend bool operator==(const BurnShape&, const BurnShape&) = default;
};

// Follows cleaned lines as GRBL would (G0-G3 with I/J arcs, G90/G91,
// G20/G21, M3/M4/M5, S). Lines starting with "$" (system commands, jogs)
// neither move nor change the modes.
BurnShape burn_shape(std::span<const std::string> lines);
std::optional<std::vector<geom::Point>> burn_outline(std::span<const std::string> lines);

// The convex hull, counter-clockwise from the lowest-left point, without
// collinear or repeated points; then thinned so that kept points lie at least
// `min_spacing` mm apart. One or two points come back sorted.
std::vector<geom::Point> convex_hull(std::vector<geom::Point> points, double min_spacing);

// Why a text is not a job.
struct JobError {
  // control_byte: the cleaned line holds a byte GRBL acts on wherever it
  // stands (0x18 reset, "!" hold, "~" start, "?" status, 0x80-0xFF
  // overrides) or another control byte. not_finite: a letter is followed by a
  // number that is not finite ("NAN", "INF", "1E309").
  enum class Kind { empty, line_too_long, control_byte, not_finite };
  Kind kind = Kind::empty;
  std::size_t line_number = 0;  // 1-based raw line, blank and comment lines counted
  std::size_t length = 0;       // characters of the cleaned line (line_too_long)
  unsigned byte = 0;            // the first such byte (control_byte)
  friend bool operator==(const JobError&, const JobError&) = default;
};

// "Empty", "LineTooLong { line_number: N, length: M }",
// "ControlByte { line_number: N, byte: B }" (B in decimal) or
// "NotFinite { line_number: N }"; the application reads these back.
std::string error_text(const JobError& error);

// A G-code text made ready for a laser.
struct GCodeJob {
  std::optional<geom::Rect> bounds;  // of what burns; none when nothing does
  std::string name;
  std::vector<std::string> lines;    // cleaned, in file order, never empty
  bool uses_constant_power = false;  // some line holds the word M3
  bool starts_at_laser_position = false;
  // The raw 1-based line number of each of `lines`, for laser-position jobs
  // only: placing one names the line that placing made unsendable.
  std::vector<std::size_t> line_numbers;

  // Cleans every line and checks it against GRBL's 79 characters; a line
  // within them that holds a control byte or a number that is not finite is
  // refused as well.
  static std::variant<GCodeJob, JobError> make(std::string_view name, std::string_view text);
  // As `make`, with a line limit in characters (Unicode scalar values).
  static std::variant<GCodeJob, JobError> with_limit(std::string_view name,
                                                     std::string_view text,
                                                     std::size_t limit);

  // A laser-position job moved so that its origin lands at (x, y) on the
  // bed; it no longer starts at the laser position, so it is never placed
  // twice. Any other job comes back unchanged. Every moved line keeps to the
  // rules a read line keeps to: one that placing made too long for GRBL
  // refuses the job with the reader's error for it, its length as placed.
  std::variant<GCodeJob, JobError> placed_at(double x, double y) const;

  friend bool operator==(const GCodeJob&, const GCodeJob&) = default;
};

// A job with the outline of what it burns, read in one pass.
struct OutlinedJob {
  GCodeJob job;
  std::optional<std::vector<geom::Point>> outline;  // as burn_outline(job.lines) gives it
};

// As `GCodeJob::make`, with the burned outline.
std::variant<OutlinedJob, JobError> outlined_job(std::string_view name, std::string_view text);

// A raw line reduced to what GRBL executes: comments, spaces and tabs
// dropped, upper-cased (full Unicode mappings). None when nothing, or only
// "%", is left. Invalid UTF-8 becomes U+FFFD, so the result is valid UTF-8.
std::optional<std::string> clean(std::string_view line);

// True when `word` occurs in `line` not followed by a digit or ".": M3 is in
// "M3S1000" and "G1X5M3", not in "M30", "M3.5" or "M03".
bool has_word(std::string_view line, std::string_view word);

// The X and Y words of absolute-mode lines moved by (x, y). Left unchanged:
// relative-mode lines, "$" lines, and lines that set or use other frames of
// reference (G53, G92, G10, G28, G30).
std::vector<std::string> shift(std::span<const std::string> lines, double x, double y);

// The point moved into the clip box, per axis; a clip side that is not a
// number is no limit, and an axis whose sides are crossed is not clamped.
geom::Point clamp_point(geom::Point point, const geom::Rect& clip);
// The box cut to the clip box; a box lying wholly outside becomes the nearest
// edge or corner, so a frame of it never leaves the clip box.
geom::Rect clamp_box(const geom::Rect& box, const geom::Rect& clip);

// How a frame is run. Callers keep the points, the feed and full power within
// core/burn/limits.hpp: beyond them a line could outgrow GRBL's, which the
// frame jobs treat as an internal fault.
struct FrameSettings {
  // Usually the bed (0, 0, width, height): no move of the frame leaves it.
  std::optional<geom::Rect> clip;
  // Where the head goes after the frame, typically where it stood before.
  std::optional<geom::Point> return_to;
  double power = 0;  // fraction of full power, capped at 0.1
  double full_power_s = 0;  // the laser's S value for full power
  double speed = 0;  // mm/min, at least 1
};

// A job named "Frame" tracing `box` with the laser at frame power.
GCodeJob frame_job(const geom::Rect& box, const FrameSettings& settings);

// A job named "Frame" tracing `outline` (a convex outline, as from
// `convex_hull`) in the order given and back to its first point. Fewer than
// three points frame their box instead.
GCodeJob frame_outline_job(std::vector<geom::Point> outline, const FrameSettings& settings);

// The G-code texts of those jobs, header comment included.
std::string frame_text(const geom::Rect& box, const FrameSettings& settings);
std::string frame_outline_text(std::vector<geom::Point> outline, const FrameSettings& settings);

}  // namespace job
