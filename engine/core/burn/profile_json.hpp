#pragma once

#include "core/base/json.hpp"
#include "core/burn/profile.hpp"

// The JSON form of the burn options "scanOffsets" and "rotary", read by the
// rules of every design record: an object (unknown keys skipped, a repeated
// key failing) or an array of the values in field order.
namespace profile {

// {"rows": [...]} or [[...]]; each row {"id", "speed", "offset"} or
// [id, speed, offset]. A row without "id" gets a new one.
void read(json::Input& input, ScanOffsetTable& target);
void read(json::Input& input, ScanOffsetRow& target);

// All six keys required; "kind" is "roller" or "chuck", "axis" "y" or "a".
void read(json::Input& input, RotarySettings& target);
void read(json::Input& input, RotaryKind& target);
void read(json::Input& input, RotaryAxis& target);

json::Value write(const ScanOffsetTable& table);
json::Value write(const ScanOffsetRow& row);
json::Value write(const RotarySettings& rotary);
json::Value write(RotaryKind kind);
json::Value write(RotaryAxis axis);

}  // namespace profile
