#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/design/design.hpp"
#include "core/picture/finder.hpp"

// Moving, turning and resizing shapes by their placement only; content and
// local_size stay, so the content follows its box. Ids that name no shape are
// passed over.
namespace design {

// The line of a box that aligning matches; top is the greater y.
enum class Edge : std::uint8_t { left, centreX, right, top, centreY, bottom };

enum class AlignTo : std::uint8_t { selection, bed };

enum class Axis : std::uint8_t { horizontal, vertical };

// Moves each shape along one axis so that the edge of its turned bed box
// matches that edge of the bed, or of the box around all of them. A single
// shape always aligns to the bed.
void align(Design& design, const std::vector<std::string>& ids, Edge edge, AlignTo target);

// Spreads three or more shapes evenly between the two outermost along the
// axis, by their turned bed boxes; those two stay.
void distribute(Design& design, const std::vector<std::string>& ids, Axis axis);

// Scales each named shape's box by `factor` about the anchor (bed mm). A
// factor that is not a finite number above 0 changes nothing.
void scale_shapes(Design& design, const std::vector<std::string>& ids, double factor,
                  geom::Point anchor);

// Turns the named shapes and the rest of their groups by `degrees`
// counter-clockwise about `centre` (bed mm). An angle that is not a finite
// number changes nothing.
void rotate_shapes(Design& design, const std::vector<std::string>& ids, double degrees,
                   geom::Point centre);

struct FitOptions {
  bool scale = true;   // as large as fits inside the margin
  bool rotate = true;  // turned to the piece (never for a round piece)
  double margin = 0;   // mm kept free at the piece's edge
};

// Places the named shapes and the rest of their groups inside the material
// piece: optionally turned to its angle and scaled to fit within the margin,
// then centred on it. A piece whose centre or angle is not finite changes
// nothing.
void fit(Design& design, const std::vector<std::string>& ids,
         const finder::DetectedMaterial& piece, const FitOptions& options);

}  // namespace design
