/*
 * Converts the burn options to and from JSON through one constexpr record per struct, used for
 * both reading and writing so that keys and field order agree. Enums travel as words: reading
 * casts a word's position in a list to the enum, while writing takes the word from text().
 */
#include "core/burn/profile_json.hpp"

#include <array>

#include "core/design/design.hpp"

namespace profile {

namespace {

// The order must match the enumerators, since the index is cast: "chuck" at 1 becomes
// RotaryKind::chuck. The spelling must match text(), or written values would not read back.
constexpr std::array<std::string_view, 2> kind_texts{"roller", "chuck"};
constexpr std::array<std::string_view, 2> axis_texts{"y", "a"};

constexpr auto row_record = json::record<ScanOffsetRow>(
    {"ScanOffsetRow"}, json::defaulted<&ScanOffsetRow::id>("id"),
    json::required<&ScanOffsetRow::speed>("speed"), json::required<&ScanOffsetRow::offset>("offset"));

constexpr auto table_record =
    json::record<ScanOffsetTable>({"ScanOffsetTable"}, json::required<&ScanOffsetTable::rows>("rows"));

// The lengths are required even where kind and axis leave them unused, such as rollerDiameter on
// axis a.
constexpr auto rotary_record = json::record<RotarySettings>(
    {"RotarySettings"}, json::required<&RotarySettings::enabled>("enabled"),
    json::required<&RotarySettings::kind>("kind"), json::required<&RotarySettings::axis>("axis"),
    json::required<&RotarySettings::mm_per_rotation>("mmPerRotation"),
    json::required<&RotarySettings::roller_diameter>("rollerDiameter"),
    json::required<&RotarySettings::object_diameter>("objectDiameter"));

}  // namespace

void read(json::Input& input, ScanOffsetTable& target) {
  target = json::read_record(input, table_record, ScanOffsetTable{});
}

// new_id() runs for each row read, even one that brings its own id.
void read(json::Input& input, ScanOffsetRow& target) {
  // The fresh id stands unless the row names its own.
  target = json::read_record(input, row_record, ScanOffsetRow{design::new_id(), 0, 0});
}

void read(json::Input& input, RotarySettings& target) {
  target = json::read_record(input, rotary_record, RotarySettings{});
}

void read(json::Input& input, RotaryKind& target) {
  target = static_cast<RotaryKind>(input.unit_variant(kind_texts));
}

void read(json::Input& input, RotaryAxis& target) {
  target = static_cast<RotaryAxis>(input.unit_variant(axis_texts));
}

json::Value write(const ScanOffsetTable& table) { return json::write_record(table_record, table); }
json::Value write(const ScanOffsetRow& row) { return json::write_record(row_record, row); }
json::Value write(const RotarySettings& rotary) { return json::write_record(rotary_record, rotary); }
json::Value write(RotaryKind kind) { return std::string(text(kind)); }
json::Value write(RotaryAxis axis) { return std::string(text(axis)); }

}  // namespace profile
