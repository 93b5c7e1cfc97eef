/*
 * Reads a DXF drawing in one streaming pass that draws entities as they arrive, and falls back to
 * reading the whole document when that pass reports it was not enough. Both ways feed a Builder
 * working in drawing units; its closed polylines and joined chains are then scaled to mm. The
 * binary check and the text conversion have to come before either pass.
 */
#include "core/import/dxf.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/unicode.hpp"
#include "core/design/shapes.hpp"
#include "core/import/dxf/builder.hpp"
#include "core/import/dxf/document.hpp"

namespace dxf {

namespace {

// Bytes that aren't UTF-8 are Latin-1, one character per byte.
std::string latin1_as_utf8(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size() * 2);
  for (char byte : bytes) unicode::append_utf8(text, char32_t(static_cast<unsigned char>(byte)));
  return text;
}

import::ImportError too_large(Budget budget) {
  return budget == Budget::visits ? import::ImportError::tooManyEntities
                                  : import::ImportError::tooManyPoints;
}

}  // namespace

std::variant<import::ImportResult, import::ImportError> read(std::span<const std::uint8_t> bytes,
                                                             double tolerance) {
  const std::string_view raw(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // Tested on the raw bytes, before the Latin-1 step would turn a binary file into text.
  if (raw.size() >= 18 && raw.substr(0, 18) == "AutoCAD Binary DXF") {
    return import::ImportError::binaryDxf;
  }
  std::string converted;
  std::string_view text = raw;
  if (!unicode::is_utf8(raw)) {
    converted = latin1_as_utf8(raw);
    text = converted;
  }
  auto in_units = [tolerance](const Document& document) {
    // Curves are flattened before scaling, so the tolerance is turned into drawing units: 0.1 mm
    // at a factor of 25.4 is about 0.0039 units. The floor keeps a zero factor from dividing by
    // zero.
    return tolerance / std::max(unit_factor(document.units), 0.000000001);
  };
  // The entities are drawn as they are read; a section they depend on that
  // comes after them makes the read start over with every record kept.
  Document document;
  std::optional<Builder> builder;
  const std::function<void(const Entity&)> draw = [&](const Entity& entity) {
    // Made at the first entity rather than up front, since the tolerance needs the units read by
    // then.
    if (!builder) builder.emplace(document, in_units(document));
    if (!builder->over_budget()) builder->add(entity, geom::Affine::identity(), 0, std::nullopt);
  };
  const Streamed streamed = stream_document(text, document, draw);
  if (!streamed.whole) {
    // Dropped before the document is replaced: its cached splines and block counts are keyed by
    // addresses inside the old one.
    builder.reset();
    document = read_document(text);
    if (document.entities.empty()) return import::ImportError::noShapes;
    builder.emplace(document, in_units(document));
    for (const Entity& entity : document.entities) {
      builder->add(entity, geom::Affine::identity(), 0, std::nullopt);
      if (builder->over_budget()) break;
    }
  } else if (streamed.entities == 0) {
    return import::ImportError::noShapes;
  }
  if (builder->over_budget()) return too_large(*builder->stopped_by());

  const double factor = unit_factor(document.units);
  import::ImportResult result;
  // Closed polylines go first in the result and chains after them; joining works on the open
  // pieces alone.
  std::vector<design::Polyline> chains = builder->joined();
  result.polylines = builder->take_closed_polylines();
  result.polylines.insert(result.polylines.end(), std::make_move_iterator(chains.begin()),
                          std::make_move_iterator(chains.end()));
  const geom::Affine scale = geom::Affine::scale(factor, factor);
  for (design::Polyline& polyline : result.polylines) {
    for (geom::Point& point : polyline.points) point = scale.apply(point);
  }
  // Scaled to mm a huge coordinate can still overflow: that polyline is left out too.
  std::erase_if(result.polylines, [](const design::Polyline& p) {
    return p.points.size() < 2 || !std::all_of(p.points.begin(), p.points.end(), [](const geom::Point& point) {
      return std::isfinite(point.x) && std::isfinite(point.y);
    });
  });
  if (result.polylines.empty()) return import::ImportError::noShapes;
  return result;
}

}  // namespace dxf
