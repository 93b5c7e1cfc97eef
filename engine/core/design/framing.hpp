#pragma once

#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "core/design/design.hpp"
#include "core/design/geom.hpp"

// Which part of the bed a burn of the design covers, and the outline a
// framing run traces. None of these changes the design.
namespace design {

// The smallest box holding every box; none for no boxes. A coordinate that is
// not a number never replaces one that is.
std::optional<geom::Rect> united(std::span<const geom::Rect> boxes);

// The box around every shape that burns on at least one output layer (its
// whole bed bounds); none when nothing burns. Hidden layers still burn.
std::optional<geom::Rect> burn_bounds(const Design& design);

// The box a framing run traces: the burn bounds, or for a job started at the
// laser position those bounds moved so that the origin's anchor lands on
// `laser`. Clamped to the bed, so the head never leaves it. None when nothing
// burns, or when the job starts at the laser position and none is given.
std::optional<geom::Rect> frame_rect(const Design& design, std::optional<geom::Point> laser);

// The tighter outline a framing run can trace instead: the convex hull, with
// corners at least 0.5 mm apart, of every point that burns on an output layer
// (a picture by its turned box), moved like the frame box and clamped to the
// bed. The burn bounds' corners when the hull has fewer than three points.
std::optional<std::vector<geom::Point>> frame_outline(const Design& design,
                                                      std::optional<geom::Point> laser);

// Every outline point of the named shapes on the bed, whatever their layers:
// a picture's four turned corners, a drawing's or text's polyline points.
std::vector<geom::Point> outline_points(const Design& design, const std::set<std::string>& ids);

}  // namespace design
