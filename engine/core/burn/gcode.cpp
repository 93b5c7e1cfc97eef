/*
 * Turns a design into one planned burn and writes that plan as G-code. plan_burn comes first and
 * settles the moves, the placement, the layer summaries and the time estimate; write_lines then
 * turns the plan into text, either into one string for generate or piece by piece into a sink for
 * write_text. The layers carry index ranges into one shared move list, so that list must keep its
 * order once planned. The placement, derived from the bounds of the burning moves, decides the
 * origin, the rotary mapping and the header lines.
 */
#include "core/burn/gcode.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "core/burn/estimate.hpp"
#include "core/burn/gcode_writer.hpp"
#include "core/burn/origin.hpp"
#include "core/burn/plan.hpp"

namespace gcode {

namespace {

using design::Design;
using design::DesignLayer;
using design::LayerMode;
using design::Point;
using toolpath::Move;

// Burns this close past the bed's edge still count as on the bed, mm.
constexpr double bed_tolerance = 0.001;

std::string_view operation_name(LayerMode mode) {
  switch (mode) {
    case LayerMode::line: return "Line";
    case LayerMode::fill: return "Fill";
    case LayerMode::image: return "Image";
  }
  // Reached only by a value outside the three cases, which is labelled like a line layer.
  return "Line";
}

// The anchor's label in lower case, as the laser-position comment names it.
std::string_view anchor_name(origin::Anchor anchor) {
  constexpr std::array<std::string_view, 9> names{"top left",    "top",    "top right",
                                                  "left",        "centre", "right",
                                                  "bottom left", "bottom", "bottom right"};
  // The enum's value is the index, so the table must keep the order of Anchor: value 4 gives
  // "centre". at() throws for a value past 8.
  return names.at(static_cast<std::size_t>(anchor));
}

// Requires options.rotary and placed.bounds to be set whenever placed.rotary is true, which
// plan_burn ensures.
EmitterSetup emitter_setup(const Design& design, const Options& options, const Placement& placed) {
  EmitterSetup setup;
  setup.full_power_s = design.full_power_s;
  setup.origin = placed.origin;
  if (placed.rotary) {
    setup.drive = options.rotary->axis == profile::RotaryAxis::a ? RotaryDrive::aAxis : RotaryDrive::yMotor;
    setup.rotary_scale = profile::rotary_scale(*options.rotary);
    // written_y takes the origin off before it scales, so a laser-relative burn scales about 0 and
    // a bed burn about its lowest burning y. With base 10 and scale 2, y 15 becomes 20 on the Y
    // motor and 10 on the A axis.
    setup.rotary_base = placed.at_laser ? 0 : placed.bounds->y;
  }
  return setup;
}

void write_layer(const plan::LayerBurn& burn, const std::vector<Move>& moves, Emitter& emitter, Lines& lines) {
  const DesignLayer& layer = *burn.layer;
  // This refers to the text itself, so the whole comment must be appended before another line is
  // started.
  std::string& comment = lines.start();
  comment.append("; ").append(layer.name).append(" (").append(operation_name(layer.mode)).append("): ");
  comment.append(geom::format(layer.speed)).append(" mm/min, ").append(geom::format(layer.power)).append("%");
  if (layer.air_assist) lines.add("M8");
  const bool steps_down = layer.z_step > 0;
  for (std::size_t pass = 0; pass < burn.passes.size(); ++pass) {
    // The step down is relative (G91), and G90 must follow at once because the emitter writes
    // absolute coordinates.
    if (pass > 0 && steps_down) {
      lines.add("G91");
      lines.add("G0Z-" + geom::format(layer.z_step));
      lines.add("G90");
    }
    // Half-open range of indices into the shared move list.
    const auto [begin, end] = burn.passes[pass];
    emitter.emit(std::span(moves).subspan(begin, end - begin), lines);
  }
  if (steps_down && burn.passes.size() > 1) {
    // Back up by everything the passes went down.
    lines.add("G91");
    // Three passes at a z_step of 0.5 went down twice, so this raises the head by 1 mm.
    lines.add("G0Z" + geom::format(static_cast<double>(burn.passes.size() - 1) * layer.z_step));
    lines.add("G90");
  }
  if (layer.air_assist) lines.add("M9");
}

void write_lines(const Design& design, const Options& options, const Placement& placed,
                 const std::vector<plan::LayerBurn>& burns, const std::vector<Move>& moves, Lines& lines) {
  lines.add("; Morv");
  // Must stay right after the first line, since job readers look for the marker only in the first
  // three.
  if (placed.at_laser) {
    lines.add(std::string(laser_position_marker) + " (" + std::string(anchor_name(design.origin.anchor)) + ")");
  }
  lines.add("G21");
  lines.add("G90");
  // Laser mode on at zero power; the emitter remembers no S yet, so its first G1 line states one.
  lines.add("M4S0");
  if (placed.rotary) {
    const profile::RotarySettings& rotary = *options.rotary;
    lines.add("; Rotary: " + std::string(profile::text(rotary.kind)) + ", " +
              (rotary.axis == profile::RotaryAxis::y ? "Y motor" : "A axis"));
  }
  Emitter emitter(emitter_setup(design, options, placed));
  for (const plan::LayerBurn& burn : burns) write_layer(burn, moves, emitter, lines);
  lines.add("M5");
  lines.add("G0X0Y0");
}

bool outside_bed(const Design& design, const Placement& placed) {
  // Laser-relative burns have no known place on the bed, and without bounds nothing burns.
  if (placed.at_laser || !placed.bounds) return false;
  const geom::Rect& b = *placed.bounds;
  return b.x < -bed_tolerance || b.y < -bed_tolerance ||
         b.x + b.width > (design.bed_width + 2 * bed_tolerance) - bed_tolerance ||
         b.y + b.height > (design.bed_height + 2 * bed_tolerance) - bed_tolerance;
}

}  // namespace

// The move list is not empty even for an empty plan, as it holds the closing move, so the test is
// for burning moves.
bool is_empty(const Output& output) { return !plan::burns(output.moves); }

PlannedBurn plan_burn(const Design& design, const Options& options) {
  plan::Burn burn = plan::burn(design, {options.scan_offsets, options.cut_order});
  PlannedBurn planned;
  planned.design = &design;
  planned.options = options;
  Output& out = planned.output;
  out.moves = std::move(burn.moves);
  out.skipped = std::move(burn.skipped);
  out.path_count = burn.path_count;
  out.layers.reserve(burn.layers.size());
  // The detail text is moved out, leaving the plan's layers with only what writing needs: the
  // layer pointer and the pass ranges.
  for (plan::LayerBurn& layer : burn.layers) out.layers.push_back({layer.layer->name, std::move(layer.detail)});
  planned.layers = std::move(burn.layers);

  Placement& placed = planned.placement;
  placed.bounds = toolpath::burn_bounds(out.moves);
  // With nothing burning there is no box to take an anchor point from, so the burn is not treated
  // as laser-relative.
  placed.at_laser = design.origin.mode == origin::OriginMode::laserPosition && placed.bounds;
  if (placed.at_laser) placed.origin = origin::point(design.origin.anchor, *placed.bounds);
  placed.rotary = options.rotary && options.rotary->enabled && placed.bounds;

  // The text is written from the planned moves only: the closing move is not
  // one of its lines.
  out.moves.push_back({placed.origin.x, placed.origin.y, 0, 0, 0});
  out.outside_bed = outside_bed(design, placed);
  // Runs after the closing move is added, so the trip back counts too, at the rapid rate because
  // its speed is 0.
  out.estimated_seconds =
      estimate::seconds(out.moves, {.rapid = options.rapid_rate, .acceleration = options.acceleration,
                                    .most = options.max_rate});
  out.starts_at_laser_position = placed.at_laser;
  out.rotary = options.rotary && options.rotary->enabled;
  return planned;
}

double rotary_reach(const PlannedBurn& burn) {
  const Placement& placed = burn.placement;
  const std::vector<Move>& moves = burn.output.moves;
  // A single move is the closing one alone.
  if (!placed.rotary || moves.size() < 2) return 0;
  // The mapping is a straight line in y: the lowest and highest move reach
  // farthest. The closing move is written as it stands, not mapped.
  const auto [lowest, highest] = std::minmax_element(
      moves.begin(), moves.end() - 1, [](const Move& a, const Move& b) { return a.y < b.y; });
  // The same setup as the text uses, so the reach matches the written words.
  const EmitterSetup setup = emitter_setup(*burn.design, burn.options, placed);
  // Either end may be farther from 0. With origin y 30, base 0 and scale 2, moves from y 10 to 45
  // are written as -40 to 30, a reach of 40.
  return std::max(std::abs(written_y(setup, lowest->y)), std::abs(written_y(setup, highest->y)));
}

// About two dozen bytes a motion line.
std::size_t text_size_estimate(const PlannedBurn& burn) { return 64 + burn.output.moves.size() * 24; }

void write_text(const PlannedBurn& burn, const TextSink& sink) {
  Lines lines(sink);
  // A piece is handed over only when the next line starts, so the buffer runs past piece_size by
  // up to a line; the extra 256 bytes leave room for that.
  lines.reserve(Lines::piece_size + 256);
  write_lines(*burn.design, burn.options, burn.placement, burn.layers, burn.output.moves, lines);
  // Without this the last lines, still in the buffer, would not reach the sink.
  lines.finish();
}

Output generate(const Design& design, const Options& options) {
  PlannedBurn planned = plan_burn(design, options);
  Lines lines;
  lines.reserve(text_size_estimate(planned));
  write_lines(design, options, planned.placement, planned.layers, planned.output.moves, lines);
  planned.output.text = lines.take();
  // A member is not moved implicitly on return; without std::move the text and moves would be
  // copied.
  return std::move(planned.output);
}

}  // namespace gcode
