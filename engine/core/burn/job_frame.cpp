#include "core/burn/job.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/burn/gcode_writer.hpp"
#include "core/burn/job_internal.hpp"

// Frames: the jobs that trace a box or an outline with the laser at frame
// power, written by the burn's emitter.
namespace job {

namespace {

using geom::Point;
using geom::Rect;
using internal::CleanLine;
using internal::clean_line;
using internal::refusal;

// Clamps a value into [low, high]; a side that is not a number is no limit,
// and an axis whose sides are crossed is not clamped at all.
struct Range {
  double low = -std::numeric_limits<double>::infinity();
  double high = std::numeric_limits<double>::infinity();

  static Range of(double start, double size) {
    Range range;
    const double end = start + size;
    if (!std::isnan(start)) range.low = start;
    if (!std::isnan(end)) range.high = end;
    if (range.high < range.low) return {};
    return range;
  }
  double clamp(double value) const { return value < low ? low : value > high ? high : value; }
};

}  // namespace

Point clamp_point(Point p, const Rect& clip) {
  return {Range::of(clip.x, clip.width).clamp(p.x), Range::of(clip.y, clip.height).clamp(p.y)};
}

Rect clamp_box(const Rect& box, const Rect& clip) {
  const Point low{box.x, box.y};
  const Point high{box.x + box.width, box.y + box.height};
  const Point clamped_low = clamp_point(low, clip);
  const Point clamped_high = clamp_point(high, clip);
  if (clamped_low == low && clamped_high == high) return box;
  return {clamped_low.x, clamped_low.y, clamped_high.x - clamped_low.x,
          clamped_high.y - clamped_low.y};
}

namespace {

// Frames never burn at more than a tenth of full power.
double frame_power(double power) { return std::isnan(power) ? 0 : std::clamp(power, 0.0, 0.1); }

// Feeds below 1, and NaN, are written F1.
double frame_speed(double speed) { return std::isnan(speed) ? 1 : std::max(speed, 1.0); }

// One burning move of a frame and the coordinate words its line writes.
struct FrameStep {
  Point to;
  gcode::Axes axes = gcode::Axes::both;
};

// A frame before it is written: the comment naming it, the point the head
// travels to, then the burning moves.
struct FramePath {
  std::string comment;
  Point start;
  std::vector<FrameStep> steps;
};

std::string frame_comment(std::string_view title, double width, double height) {
  return "; Morv " + std::string(title) + " " + geom::format(width) + " x " + geom::format(height) + " mm";
}

// The box's sides, each line naming only the axis it moves along.
FramePath box_path(const Rect& box, const FrameSettings& settings) {
  const Rect frame = settings.clip ? clamp_box(box, *settings.clip) : box;
  const double right = frame.x + frame.width;
  const double top = frame.y + frame.height;
  using gcode::Axes;
  return {frame_comment("frame", frame.width, frame.height),
          {frame.x, frame.y},
          {{{right, frame.y}, Axes::x}, {{right, top}, Axes::y}, {{frame.x, top}, Axes::x},
           {{frame.x, frame.y}, Axes::y}}};
}

// The outline's points in order and back to the first, both words on every line.
FramePath outline_path(std::vector<Point> outline, const FrameSettings& settings) {
  if (settings.clip) {
    for (auto& point : outline) point = clamp_point(point, *settings.clip);
  }
  Point low = outline.empty() ? Point{} : outline.front();
  Point high = low;
  for (const auto& point : outline) {
    low = {std::min(low.x, point.x), std::min(low.y, point.y)};
    high = {std::max(high.x, point.x), std::max(high.y, point.y)};
  }
  if (outline.size() < 3) return box_path({low.x, low.y, high.x - low.x, high.y - low.y}, settings);
  FramePath path{frame_comment("frame outline", high.x - low.x, high.y - low.y), outline[0], {}};
  path.steps.reserve(outline.size());
  for (std::size_t k = 1; k < outline.size(); ++k) path.steps.push_back({outline[k]});
  path.steps.push_back({outline[0]});
  return path;
}

// Every line of the frame but its comment, written by the burn's emitter.
std::vector<std::string> frame_lines(const FramePath& path, const FrameSettings& settings) {
  const double power = frame_power(settings.power);
  const double speed = frame_speed(settings.speed);
  gcode::EmitterSetup setup;
  setup.full_power_s = settings.full_power_s;
  gcode::Emitter emitter(setup);
  std::vector<std::string> lines{"G21", "G90", "M4S0"};
  lines.reserve(lines.size() + path.steps.size() + 3);
  lines.emplace_back(emitter.line({path.start.x, path.start.y, 0, 0, 0}, gcode::Axes::both));
  for (const FrameStep& step : path.steps) {
    lines.emplace_back(emitter.line({step.to.x, step.to.y, power, speed, 0}, step.axes));
  }
  lines.emplace_back("M5S0");
  if (settings.return_to) {
    lines.emplace_back(emitter.line({settings.return_to->x, settings.return_to->y, 0, 0, 0}, gcode::Axes::both));
  }
  return lines;
}

// A coordinate as the laser reads it back from its word.
double as_read(double value) {
  char text[geom::format_capacity];
  double read = 0;
  std::from_chars(text, geom::format_into(text, value), read);
  return read;
}

// The box of the frame's burning moves, as their words place them; none
// when the frame's S is 0.
std::optional<Rect> frame_bounds(const FramePath& path, const FrameSettings& settings) {
  if (gcode::s_value(frame_power(settings.power), settings.full_power_s) == 0) return std::nullopt;
  Point at{as_read(path.start.x), as_read(path.start.y)};
  Point low = at;
  Point high = at;
  for (const FrameStep& step : path.steps) {
    if (step.axes != gcode::Axes::y) at.x = as_read(step.to.x);
    if (step.axes != gcode::Axes::x) at.y = as_read(step.to.y);
    low = {std::min(low.x, at.x), std::min(low.y, at.y)};
    high = {std::max(high.x, at.x), std::max(high.y, at.y)};
  }
  return Rect{low.x, low.y, high.x - low.x, high.y - low.y};
}

// Frame lines hold at most four short numbers; a refusal is a fault here.
GCodeJob frame_of(const FramePath& path, const FrameSettings& settings) {
  GCodeJob job;
  job.name = "Frame";
  job.lines = frame_lines(path, settings);
  std::string buffer;
  for (std::size_t k = 0; k < job.lines.size(); ++k) {
    CleanLine cleaned;
    // Line 1 is the comment.
    const auto refused =
        clean_line(job.lines[k], buffer, cleaned) ? refusal(cleaned, k + 2, grbl_line_limit) : std::nullopt;
    if (refused) throw std::logic_error("frame job refused: " + error_text(*refused));
  }
  job.bounds = frame_bounds(path, settings);
  return job;
}

std::string frame_text_of(const FramePath& path, const FrameSettings& settings) {
  std::string text = path.comment;
  for (const std::string& line : frame_lines(path, settings)) text.append("\n").append(line);
  return text;
}

}  // namespace

GCodeJob frame_job(const geom::Rect& box, const FrameSettings& settings) {
  return frame_of(box_path(box, settings), settings);
}

GCodeJob frame_outline_job(std::vector<geom::Point> outline, const FrameSettings& settings) {
  return frame_of(outline_path(std::move(outline), settings), settings);
}

std::string frame_text(const geom::Rect& box, const FrameSettings& settings) {
  return frame_text_of(box_path(box, settings), settings);
}

std::string frame_outline_text(std::vector<geom::Point> outline, const FrameSettings& settings) {
  return frame_text_of(outline_path(std::move(outline), settings), settings);
}

}  // namespace job
