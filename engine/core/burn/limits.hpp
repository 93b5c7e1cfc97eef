#pragma once

// How far the numbers of requests and designs may reach. Each limit lies far
// above any real laser; together they keep what the engine makes from them
// finite, and every G-code line short enough for GRBL: coordinates within
// ±1000000 mm take at most 11 characters with their three decimals, so the
// longest frame line, G1X-999999.999Y-999999.999S100000F1000000, uses 41 of
// its 79.
namespace limits {

// A point that a frame or a placed job moves the head to, mm on either axis;
// a rotary's mapping keeps every word of a burn within it too.
inline constexpr double machine_coordinate = 1'000'000;

// A frame's feed, mm/min; feeds below 1 mm/min are written F1.
inline constexpr double frame_feed = 1'000'000;

// The laser's S value for full power (full_power_s) that a frame is given.
inline constexpr double full_power_s = 1'000'000;

// Burn options: the rapid rate (mm/min) and the acceleration (mm/s²) run
// from 1 to these, the rotary lengths (mm) and the scan offset rows' speeds
// (mm/min) and offsets (mm) lie within ± these.
inline constexpr double rapid_rate = 1'000'000;
inline constexpr double acceleration = 1'000'000;
inline constexpr double rotary_length = 1'000'000;
inline constexpr double scan_speed = 1'000'000;
inline constexpr double scan_offset = 1'000;

// A layer's power settings (power, minPower) are percentages of full power,
// 0 to this.
inline constexpr double layer_power = 100;

// A layer's speed, mm/min, runs from 1 to this; the G-code writer writes no
// faster feed, so no F word grows absurd.
inline constexpr double layer_speed = 1'000'000;
static_assert(frame_feed <= layer_speed);

// A design's geometry on the bed is held within ±this, mm: a placement too
// large for its numbers lands at the edge, so widths, distances and time
// estimates made from it stay finite.
inline constexpr double bed_coordinate = 1e9;

}  // namespace limits
