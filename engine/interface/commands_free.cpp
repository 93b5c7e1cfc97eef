// Commands that need no session: G-code texts as jobs, and frame jobs.
#include <cmath>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/burn/job.hpp"
#include "core/burn/limits.hpp"
#include "interface/args.hpp"
#include "interface/commands.hpp"

namespace morv_ffi {

namespace {

// A job's lines are most of its answer: written straight from the job.
void write_lines(json::BufferWriter& out, const std::vector<std::string>& lines) {
  // An estimate that saves regrowing the text: each line counts its length plus two quotes and a
  // comma, and the 2 added below is for the brackets. "G21" and "M5" give 6 + 5 + 2 = 13 for the
  // 12 characters of ["G21","M5"]. Escaped characters can take more, and the text then grows as
  // usual.
  std::size_t size = 0;
  for (const std::string& line : lines) size += line.size() + 3;
  auto& text = out.output();
  text.reserve(text.size() + size + 2);
  out.begin_array();
  for (const std::string& line : lines) out.value(std::string_view(line));
  out.end_array();
}

// Each point becomes a pair of its own, so (1, 2) and (3, 4) are written [[1,2],[3,4]]; an empty
// list gives [].
void write_points(json::BufferWriter& out, const std::vector<geom::Point>& points) {
  out.begin_array();
  for (const geom::Point& point : points) out.begin_array().value(point.x).value(point.y).end_array();
  out.end_array();
}

// Points the head is sent to stay where GRBL can write and read them.
void check_reach(std::string_view key, std::span<const geom::Point> points) {
  for (const geom::Point& point : points) {
    // Asked as "not within" so that NaN, which fails every comparison, is refused along with the
    // numbers that are too large.
    if (!(std::abs(point.x) <= limits::machine_coordinate && std::abs(point.y) <= limits::machine_coordinate)) {
      refuse(std::string(key) + " must lie within ±" + geom::format(limits::machine_coordinate) + " mm");
    }
  }
}

void check_reach(std::string_view key, const geom::Point& point) { check_reach(key, std::span(&point, 1)); }

// Two opposite corners are enough, since the x and y of the other two are the same numbers. A sum
// that overflows to infinity is refused too.
void check_reach(std::string_view key, const geom::Rect& box) {
  const geom::Point corners[] = {{box.x, box.y}, {box.x + box.width, box.y + box.height}};
  check_reach(key, corners);
}

void write_frame(json::BufferWriter& out, const job::GCodeJob& frame) {
  out.begin_object();
  write_lines(out.key("lines"), frame.lines);
  out.key("name").value(std::string_view(frame.name));
  out.end_object();
}

// Only the upper end is held here, and NaN is refused because the comparison is negated. Negative
// values pass.
void check_at_most(std::string_view key, double value, double limit, std::string_view unit) {
  if (!(value <= limit)) refuse(std::string(key) + " must be at most " + geom::format(limit) + std::string(unit));
}

}  // namespace

void job_command(const json::Value& request, json::BufferWriter& out) {
  const std::string_view name = str_of(request, "name");
  const std::string_view text = str_of(request, "text");
  auto made = job::outlined_job(name, text);
  if (const auto* error = std::get_if<job::JobError>(&made)) refuse(job::error_text(*error));
  // These are references into `made`, so the assignments below replace the job and outline held
  // there, and the answer is written from them.
  auto& [gcode, outline] = std::get<job::OutlinedJob>(made);
  // Only a job that starts at the laser position is moved; for any other job "placeAt" has no
  // effect and isn't checked for reach.
  if (const auto at = point_of(member(request, "placeAt")); at && gcode.starts_at_laser_position) {
    check_reach("placeAt", *at);
    auto placed = gcode.placed_at(at->x, at->y);
    if (const auto* error = std::get_if<job::JobError>(&placed)) refuse(job::error_text(*error));
    gcode = std::move(std::get<job::GCodeJob>(placed));
    // The first outline belongs to the job before it was placed, so it is worked out again, after
    // `gcode` has taken the placed lines.
    outline = job::burn_outline(gcode.lines);
  }

  out.begin_object();
  out.key("bounds").value(gcode.bounds ? rect(*gcode.bounds) : json::Value(nullptr));
  write_lines(out.key("lines"), gcode.lines);
  out.key("name").value(std::string_view(gcode.name));
  out.key("outline");
  if (outline) {
    write_points(out, *outline);
  } else {
    out.null();
  }
  out.key("startsAtLaserPosition").value(gcode.starts_at_laser_position);
  out.key("usesConstantPower").value(gcode.uses_constant_power);
  out.end_object();
}

// Every number is checked before any line is written: a power is held
// between 0 and a tenth of full power and a feed below 1 is written F1 by the
// frame itself; the rest is refused beyond what GRBL can take.
void frame_command(const json::Value& request, json::BufferWriter& out) {
  job::FrameSettings settings;
  settings.power = f64_of(request, "power");
  settings.full_power_s = f64_of(request, "maxS");
  settings.speed = f64_of(request, "feed");
  check_at_most("maxS", settings.full_power_s, limits::full_power_s, "");
  check_at_most("feed", settings.speed, limits::frame_feed, " mm/min");
  // Without a bed `clip` stays unset, and the frame is made with no clip given.
  if (const json::Value& bed = member(request, "bed"); !bed.is_null()) {
    settings.clip = from<geom::Rect>(bed);
    check_reach("bed", *settings.clip);
  }
  settings.return_to = point_of(member(request, "returnTo"));
  if (settings.return_to) check_reach("returnTo", *settings.return_to);

  // An outline that can be read as points wins, and "box" is then not looked at. Otherwise "box"
  // is what the frame is made from.
  auto outline = json::read_value<std::vector<geom::Point>>(member(request, "outline"));
  if (outline) {
    // Checked before the points are moved into the frame job, as the list can't be relied on
    // afterwards.
    check_reach("outline", *outline);
    write_frame(out, job::frame_outline_job(std::move(*outline), settings));
    return;
  }
  const auto box = from<geom::Rect>(member(request, "box"));
  check_reach("box", box);
  write_frame(out, job::frame_job(box, settings));
}

}  // namespace morv_ffi
