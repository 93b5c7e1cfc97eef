// Commands that need no session: G-code texts as jobs, and frame jobs.
#include <variant>

#include "core/burn/job.hpp"
#include "interface/args.hpp"
#include "interface/commands.hpp"

namespace morv_ffi {

namespace {

json::Value lines_of(const job::GCodeJob& made) { return json::write(made.lines); }

json::Value points_of(const std::vector<geom::Point>& points) { return json::write(points); }

}  // namespace

json::Value job_command(const json::Value& request) {
  const std::string_view name = str_of(request, "name");
  const std::string_view text = str_of(request, "text");
  auto made = job::GCodeJob::make(name, text);
  if (const auto* error = std::get_if<job::JobError>(&made)) refuse(job::error_text(*error));
  job::GCodeJob gcode = std::move(std::get<job::GCodeJob>(made));
  if (const auto at = point_of(member(request, "placeAt")); at && gcode.starts_at_laser_position) {
    gcode = gcode.placed_at(at->x, at->y);
  }
  const auto outline = job::burn_outline(gcode.lines);

  json::Value answer = json::Value::object();
  answer["bounds"] = gcode.bounds ? rect(*gcode.bounds) : json::Value(nullptr);
  answer["outline"] = outline ? points_of(*outline) : json::Value(nullptr);
  answer["name"] = gcode.name;
  answer["startsAtLaserPosition"] = gcode.starts_at_laser_position;
  answer["usesConstantPower"] = gcode.uses_constant_power;
  answer["lines"] = lines_of(gcode);
  return answer;
}

json::Value frame_command(const json::Value& request) {
  job::FrameSettings settings;
  settings.power = f64_of(request, "power");
  settings.max_s = f64_of(request, "maxS");
  settings.speed = f64_of(request, "feed");
  if (const json::Value& bed = member(request, "bed"); !bed.is_null()) {
    settings.clip = from<geom::Rect>(bed);
  }
  settings.return_to = point_of(member(request, "returnTo"));

  auto outline = json::read_value<std::vector<geom::Point>>(member(request, "outline"));
  const job::GCodeJob frame = outline ? job::frame_outline_job(std::move(*outline), settings)
                                      : job::frame_job(from<geom::Rect>(member(request, "box")), settings);
  json::Value answer = json::Value::object();
  answer["lines"] = lines_of(frame);
  answer["name"] = frame.name;
  return answer;
}

}  // namespace morv_ffi
