#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/design/design.hpp"

// New shapes made from one existing shape. A copy keeps everything of its
// source (group included) but its id and place, and is appended above every
// other shape. A source id that names no shape changes nothing.
namespace design {

// Most copies one request makes; far above real use, so no request can
// exhaust memory. A request for more makes none.
inline constexpr std::int64_t max_copies = 10'000;

enum class CopyTurn : std::uint8_t { kept, with_ring };

// A grid of columns × rows with the source at its bottom-left, spaced by the
// source's turned bed box plus the gaps (mm): rows stack upwards. Returns the
// new ids row by row, left to right; empty for fewer than one column or row.
std::vector<std::string> array(Design& design, const std::string& source_id,
                               std::int64_t columns, std::int64_t rows, double gap_x,
                               double gap_y);

// `count` shapes (the source included) evenly round `centre` (bed mm), each
// copy's box centre a further 360 / count degrees counter-clockwise; with
// CopyTurn::with_ring each copy is also turned by its angle. Returns the new
// ids in order; empty for a count below 2.
std::vector<std::string> circular_array(Design& design, const std::string& source_id,
                                        std::int64_t count, CopyTurn turn, geom::Point centre);

// A new drawing of the source's closed outlines grown (positive) or shrunk by
// `distance` mm, named "<source> offset <distance> mm" and placed just above
// the source. None when nothing is left, such as for a picture or an open line.
std::optional<std::string> offset_copy(Design& design, const std::string& source_id,
                                       double distance);

}  // namespace design
