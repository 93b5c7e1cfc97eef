// Commands that need no session: G-code texts as jobs, and frame jobs.
#include <cmath>
#include <span>
#include <variant>

#include "core/burn/job.hpp"
#include "core/burn/limits.hpp"
#include "interface/args.hpp"
#include "interface/commands.hpp"

namespace morv_ffi {

namespace {

json::Value lines_of(const job::GCodeJob& made) { return json::write(made.lines); }

json::Value points_of(const std::vector<geom::Point>& points) { return json::write(points); }

// Points the head is sent to stay where GRBL can write and read them.
void check_reach(std::string_view key, std::span<const geom::Point> points) {
  for (const geom::Point& point : points) {
    if (!(std::abs(point.x) <= limits::machine_coordinate && std::abs(point.y) <= limits::machine_coordinate)) {
      refuse(std::string(key) + " must lie within ±" + geom::format(limits::machine_coordinate) + " mm");
    }
  }
}

void check_reach(std::string_view key, const geom::Point& point) { check_reach(key, std::span(&point, 1)); }

void check_reach(std::string_view key, const geom::Rect& box) {
  const geom::Point corners[] = {{box.x, box.y}, {box.x + box.width, box.y + box.height}};
  check_reach(key, corners);
}

json::Value answer_of(const job::GCodeJob& frame) {
  json::Value answer = json::Value::object();
  answer["lines"] = lines_of(frame);
  answer["name"] = frame.name;
  return answer;
}

void check_at_most(std::string_view key, double value, double limit, std::string_view unit) {
  if (!(value <= limit)) refuse(std::string(key) + " must be at most " + geom::format(limit) + std::string(unit));
}

}  // namespace

json::Value job_command(const json::Value& request) {
  const std::string_view name = str_of(request, "name");
  const std::string_view text = str_of(request, "text");
  auto made = job::outlined_job(name, text);
  if (const auto* error = std::get_if<job::JobError>(&made)) refuse(job::error_text(*error));
  auto& [gcode, outline] = std::get<job::OutlinedJob>(made);
  if (const auto at = point_of(member(request, "placeAt")); at && gcode.starts_at_laser_position) {
    check_reach("placeAt", *at);
    gcode = gcode.placed_at(at->x, at->y);
    outline = job::burn_outline(gcode.lines);
  }

  json::Value answer = json::Value::object();
  answer["bounds"] = gcode.bounds ? rect(*gcode.bounds) : json::Value(nullptr);
  answer["outline"] = outline ? points_of(*outline) : json::Value(nullptr);
  answer["name"] = gcode.name;
  answer["startsAtLaserPosition"] = gcode.starts_at_laser_position;
  answer["usesConstantPower"] = gcode.uses_constant_power;
  answer["lines"] = lines_of(gcode);
  return answer;
}

// Every number is checked before any line is written: a power is held
// between 0 and a tenth of full power and a feed below 1 is written F1 by the
// frame itself; the rest is refused beyond what GRBL can take.
json::Value frame_command(const json::Value& request) {
  job::FrameSettings settings;
  settings.power = f64_of(request, "power");
  settings.full_power_s = f64_of(request, "maxS");
  settings.speed = f64_of(request, "feed");
  check_at_most("maxS", settings.full_power_s, limits::full_power_s, "");
  check_at_most("feed", settings.speed, limits::frame_feed, " mm/min");
  if (const json::Value& bed = member(request, "bed"); !bed.is_null()) {
    settings.clip = from<geom::Rect>(bed);
    check_reach("bed", *settings.clip);
  }
  settings.return_to = point_of(member(request, "returnTo"));
  if (settings.return_to) check_reach("returnTo", *settings.return_to);

  auto outline = json::read_value<std::vector<geom::Point>>(member(request, "outline"));
  if (outline) {
    check_reach("outline", *outline);
    return answer_of(job::frame_outline_job(std::move(*outline), settings));
  }
  const auto box = from<geom::Rect>(member(request, "box"));
  check_reach("box", box);
  return answer_of(job::frame_job(box, settings));
}

}  // namespace morv_ffi
