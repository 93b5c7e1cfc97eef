#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/design/design.hpp"
#include "core/burn/gcode_writer.hpp"
#include "core/burn/plan.hpp"
#include "core/burn/profile.hpp"
#include "core/burn/toolpath.hpp"

// From a design to one burn: the G-code for a GRBL laser, the planned head
// moves, layer summaries and the sentences naming what was left out.
namespace gcode {

// First bytes of the comment that marks a job written relative to the laser
// head's position; job readers look for it in the first three lines.
inline constexpr std::string_view laser_position_marker = "; Morv origin: laser position";

struct Options {
  profile::ScanOffsetTable scan_offsets;
  std::optional<profile::RotarySettings> rotary;  // absent: no rotary
  double rapid_rate = 6000;     // mm/min, travel speed for the time estimate
  double acceleration = 1000;  // mm/s², for the time estimate
  // mm/min, the laser's maximum rate when known: the time estimate holds
  // every speed to it.
  std::optional<double> max_rate;
  // Reorder and re-enter each line layer's outlines for cutting.
  bool cut_order = true;
};

struct LayerSummary {
  std::string name;
  std::string detail;  // what is burned, e.g. "2 outlines, 4 tabs each ×3, air"
  friend bool operator==(const LayerSummary&, const LayerSummary&) = default;
};

struct Output {
  std::string text;  // G-code lines joined by "\n", none after the last
  // Every pass of every kept layer in burn order, bed coordinates, then the
  // closing move back to the origin point.
  std::vector<toolpath::Move> moves;
  std::vector<LayerSummary> layers;  // one per kept layer, in burn order
  std::vector<std::string> skipped;  // sentences, each starting with the layer's name
  std::uint64_t path_count = 0;       // passes × outlines over the planned line layers
  double estimated_seconds = 0;
  bool outside_bed = false;  // a burning move leaves the bed (bed-origin burns only)
  bool starts_at_laser_position = false;
  bool rotary = false;  // enabled rotary settings were given
};

// Where a burn's text puts its coordinates.
struct Placement {
  std::optional<geom::Rect> bounds;  // of the burning moves; none when nothing burns
  bool at_laser = false;             // relative to the laser head's position
  design::Point origin;              // subtracted from every written coordinate
  bool rotary = false;               // rotary mapping applies
};

// A burn planned and placed, all of its Output but the text, which
// write_text writes afterwards. Refers to the design it was planned from,
// which must outlive it.
struct PlannedBurn {
  Output output;  // text empty
  const design::Design* design = nullptr;
  Options options;
  Placement placement;
  std::vector<plan::LayerBurn> layers;
};

// True when no move burns: there is nothing to send to the laser.
bool is_empty(const Output& output);

// Plans and writes the burn of the design's output layers. Never fails:
// problems with single layers or shapes become sentences in `skipped`.
Output generate(const design::Design& design, const Options& options);

// generate in two steps, for a text too large to hold whole: plan_burn,
// then write_text hands the text to `sink` in pieces of whole lines.
PlannedBurn plan_burn(const design::Design& design, const Options& options);
void write_text(const PlannedBurn& burn, const TextSink& sink);

// How far from 0 the Y (or A) words of the burn's moves reach when the
// rotary mapping applies; 0 when it does not.
double rotary_reach(const PlannedBurn& burn);

// About how many bytes the burn's text takes, to make room ahead of it.
std::size_t text_size_estimate(const PlannedBurn& burn);

}  // namespace gcode
