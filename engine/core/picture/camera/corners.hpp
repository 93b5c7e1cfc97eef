#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/design/geom.hpp"
#include "core/picture/camera/fit.hpp"
#include "core/picture/camera/grid.hpp"
#include "core/picture/camera/model.hpp"

// The card's orientation in a fitted line-up, told by the sizes of its two
// corner dots against what the card burns there.
namespace camera {

// A map of the grid onto itself: places are taken (column, row), swapped
// (square grids only) then flipped. An odd number of the three turns the
// card over, which no camera looking down can see.
struct Symmetry {
  bool swap = false;
  bool flip_columns = false;
  bool flip_rows = false;
  bool mirror() const { return swap != (flip_columns != flip_rows); }
  bool identity() const { return !swap && !flip_columns && !flip_rows; }
  std::uint64_t operator()(const CalibrationGrid& grid, std::uint64_t place) const;
  friend bool operator==(const Symmetry&, const Symmetry&) = default;
};

// What the dots' sizes say of the card's orientation in a fitted model.
enum class Corners : std::uint8_t {
  seen,       // one orientation, no mirror, holds the card's corner dots
  unmatched,  // no orientation does, and a corner place of the fit has no dot
  refused,    // none does, or more than one could (a turned or mirrored card)
  ambiguous,  // one does, but a hidden or faint corner dot could make another turn hold them
};

struct Orientation {
  Corners corners = Corners::refused;
  Symmetry symmetry;  // for `seen`: the fit's places that are the card's
};

// Whether the model sees the bed unmirrored at the grid's centre, as a
// camera looking down does.
bool looks_down(const CalibrationGrid& grid, const CameraModel& model);

// The place of a grid point on the grid.
std::uint64_t place_of(const CalibrationGrid& grid, geom::Point p);

// The model that sees at place q what `model` sees at place s(q): the
// homography after the bed map that takes each grid point to its image.
// Nothing when that map sends the bed to the horizon.
std::optional<CameraModel> turned(const CalibrationGrid& grid, const CameraModel& model, const Symmetry& s);

// A matched dot's size on the bed: its area, mm², its width across its
// widest axis, mm, as a disc of its spread would be, and how far its centre
// lies from its place, mm. Each is 0 where not known.
struct BedSize {
  double area = 0;
  double width = 0;
  double off = 0;
};

// Each matched dot's size on the bed; 0 where the model gives no scale.
// `by_place`: the dots seen, sorted by centre.
std::vector<BedSize> bed_sizes(const CameraModel& model, const std::vector<MatchPair>& pairs,
                               const std::vector<Blob>& by_place);

// The least ratio of the big dot's area to the medium dot's that a card
// shows, for ordinary dots `dot_width_px` pixels across.
double least_corner_ratio(double dot_width_px);

// Which of the orientations of the fit's dots is the card's. The card
// burns a big dot at place 0 and a medium one at place columns − 1, so in
// bed area an orientation must see at its place 0 a dot of about the big
// dot's area (a part of it may be hidden, but not so much that it could be
// a medium dot: at least 0.75 of it and `least_corner_ratio` times its
// place columns − 1), at its place columns − 1 a dot larger than the other
// two corners' but not much larger than a medium dot (else the big dot
// lies there and the card is turned) and not as wide as a big dot (a big
// dot partly hidden keeps its width) nor one cut by an edge, as its centre
// lying off its place and its area tell (blur rounds small dots, so their
// width can't show it), and at those two corners nothing
// near a medium dot's size. The areas and widths expected are the card's
// sizes with the rim that blur and the burn add, measured on the ordinary
// dots. A blob larger than any dot of the card is not one and leaves the
// fit (`foreign`, one flag per pair), as does one away from the four corner
// places half as large again as the ordinary dots: a dot joined by a speck,
// its centre pulled between the two. The answer is an orientation only
// when exactly one holds, it isn't a mirror image, and no other turn could
// hold the card's corner dots partly hidden or faint: one whose place 0
// holds at least 0.8 of a big dot, or half of one as wide as a big dot,
// lies under a blob too big to be one, or is unmatched though the model
// sees it in the picture (`in_picture`, one flag per place), and whose
// place columns − 1 holds no blob too big to be a dot and at most a little
// over a medium dot.
Orientation orientation(const CalibrationGrid& grid, const std::vector<MatchPair>& pairs,
                        const std::vector<BedSize>& sizes, double dot_width_px,
                        const std::vector<bool>& in_picture, std::vector<bool>& foreign);

// Whether another finder's dots, matched under `model`, leave place 0 the
// largest corner dot: no at least when another corner holds a dot of most
// of a medium dot's area and place 0 none as large. A magnet lying on the
// card in both pictures is a dot to one finder only, so a line-up turned
// onto it shows here. Yes when too few of the dots match to tell.
bool corners_agree(const CalibrationGrid& grid, const CameraModel& model, const std::vector<Blob>& dots);

// Whether `b` sees the card as `a` does after a turn or mirror of the grid
// other than the identity: each corner place where `a` sees another corner.
bool turned_apart(const CalibrationGrid& grid, const CameraModel& a, const CameraModel& b);

}  // namespace camera
