/*
 * Reads and writes a found material piece as JSON, with one record description serving both
 * directions so that the keys can't drift apart.
 */
#include "core/picture/finder_json.hpp"

#include <array>
#include <string>
#include <string_view>

namespace finder {

namespace {

// Indexed by the enumerator's value when writing and reading, so the order must follow
// MaterialShape: round is 1 and gives "round".
constexpr std::array<std::string_view, 3> shape_texts{"rectangle", "round", "other"};

constexpr auto material_record = json::record<DetectedMaterial>(
    {"DetectedMaterial"}, json::required<&DetectedMaterial::shape>("shape"),
    json::required<&DetectedMaterial::outline>("outline"), json::required<&DetectedMaterial::center>("center"),
    json::required<&DetectedMaterial::size>("size"), json::required<&DetectedMaterial::angle>("angle"));

}  // namespace

json::Value write(const DetectedMaterial& material) { return json::write_record(material_record, material); }

json::Value write(MaterialShape shape) { return std::string(shape_texts.at(static_cast<std::size_t>(shape))); }

void read(json::Input& input, DetectedMaterial& target) { target = json::read_record(input, material_record, {}); }

void read(json::Input& input, MaterialShape& target) {
  target = static_cast<MaterialShape>(input.unit_variant(shape_texts));
}

}  // namespace finder
