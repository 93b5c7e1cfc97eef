#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Burn options that belong to a laser profile and come with each burn
// request: the scan offset calibration and the rotary attachment.
namespace profile {

// One calibration point of bidirectional scanning.
struct ScanOffsetRow {
  std::string id;     // the application's row identity; unused by the engine
  double speed = 0;   // mm/min
  double offset = 0;  // mm between the rows of the two directions; may be negative
  friend bool operator==(const ScanOffsetRow&, const ScanOffsetRow&) = default;
};

// Rows in the order given: unsorted, speeds may repeat.
struct ScanOffsetTable {
  std::vector<ScanOffsetRow> rows;
  friend bool operator==(const ScanOffsetTable&, const ScanOffsetTable&) = default;
};

// The offset at `speed`: interpolated between calibrated speeds, held at the
// nearest end's value outside them, 0 for an empty table.
double offset_at(const ScanOffsetTable& table, double speed);

enum class RotaryKind : std::uint8_t { roller, chuck };
enum class RotaryAxis : std::uint8_t { y, a };

struct RotarySettings {
  bool enabled = false;  // off burns as if no rotary were given
  RotaryKind kind = RotaryKind::roller;
  RotaryAxis axis = RotaryAxis::y;
  double mm_per_rotation = 0;   // mm of Y travel per turn of the drive; axis y
  double roller_diameter = 0;  // mm; kind roller on axis y
  double object_diameter = 0;  // mm; kind chuck on axis y, and axis a
  friend bool operator==(const RotarySettings&, const RotarySettings&) = default;
};

// Drive units per millimetre of the object's surface: mm of Y on axis y,
// degrees of A on axis a. Diameters below 0.1 mm count as 0.1 mm.
double rotary_scale(const RotarySettings& rotary);

// A length the rotary's mapping uses, by its JSON key.
struct RotaryLength {
  std::string_view key;
  double value = 0;
};

// The lengths the mapping uses: on axis y mmPerRotation and the roller's
// diameter (kind roller) or the object's (kind chuck); on axis a the
// object's diameter alone.
std::vector<RotaryLength> lengths_in_use(const RotarySettings& rotary);

// "roller", "chuck"; "y", "a".
std::string_view text(RotaryKind kind);
std::string_view text(RotaryAxis axis);

}  // namespace profile
