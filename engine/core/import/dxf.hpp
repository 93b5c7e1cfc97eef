#pragma once

#include <cstdint>
#include <span>
#include <variant>

#include "core/import/import.hpp"

// The ASCII DXF reader: a drawing's bytes to coloured polylines in mm, y up.
// Its parts live in the dxf folder beside this header.
namespace dxf {

// The read drawing, or `binaryDxf`, `noShapes`, or `tooManyPoints` or
// `tooManyEntities` when the drawing would expand past the point or visit
// budget (a block bomb, a polyline of endless bulges). Curves are flattened within `tolerance` mm;
// open polylines of one colour whose ends meet are joined into chains. Entities
// with a coordinate that is not finite are left out.
std::variant<import::ImportResult, import::ImportError> read(std::span<const std::uint8_t> bytes,
                                                             double tolerance);

}  // namespace dxf
