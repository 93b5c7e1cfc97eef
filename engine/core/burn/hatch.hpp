#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/design/geom.hpp"
#include "core/burn/toolpath.hpp"

// Fill hatching and scan rows: cutting closed polygons into parallel rows of
// segments, and writing rows of segments as head moves with overscan and
// bidirectional scanning. Fills and picture engraving both scan this way.
namespace hatch {

struct Segment {
  geom::Point start;
  geom::Point end;
  friend bool operator==(const Segment&, const Segment&) = default;
};

// One scan line's segments, ordered along the scan direction.
using Row = std::vector<Segment>;

// Polygons as point lists, each closed from its last point back to its first.
using Polygons = std::vector<std::vector<geom::Point>>;

// Most scan lines one hatching is cut into; a finer interval is refused
// rather than left to run for hours.
inline constexpr std::uint64_t max_lines = 2'000'000;

// The number of grid lines `lines` walks for these polygons: those between the
// lowest and the highest edge end across the scan direction, and one beyond
// either end (saturating). 0 when there is nothing to hatch.
std::uint64_t line_count(const Polygons& polygons, double interval, double angle_degrees);

// The even-odd rows of the polygons at `interval` mm apart, scanning along
// `angle_degrees` counter-clockwise from +x, in order of increasing distance
// across the scan direction. Lines lie at (i + 0.5) × interval from the
// rotated bed origin, so neighbouring shapes share one grid. No rows for an
// interval of 0 or less, or when more than `max_lines` lines would be walked.
std::vector<Row> lines(const Polygons& polygons, double interval, double angle_degrees);

struct ScanSegment {
  geom::Point start;
  geom::Point end;
  double power = 0;  // fraction 0..1 of full power
  friend bool operator==(const ScanSegment&, const ScanSegment&) = default;
};

struct ScanSetup {
  double speed = 0;     // mm/min of every non-travel move; below 1 counts as 1
  double overscan = 0;  // mm run before and after each row; not finite counts as 0
  // Lead-ins and lead-outs stay inside it (the bed), shortened along their
  // row; a row that lies outside it keeps them where they fall.
  geom::Rect clamp;
  // Total mm between the two directions of bidirectional rows, half applied
  // to each; 0 for one-way scanning.
  double scan_offset = 0;
  bool bidirectional = false;
};

// Writes rows of segments as scan moves. One writer per hatch angle of a pass
// or per picture: the first row is reached by a rapid move and, when
// bidirectional, the rows alternate direction from there.
class ScanWriter {
 public:
  explicit ScanWriter(const ScanSetup& setup);

  // Appends one row, written along `direction` (a unit vector) or against it
  // on the backward rows of bidirectional scanning. An empty row writes nothing.
  void scan_line(std::span<const ScanSegment> row, geom::Point direction);

  // Room for `count` moves in all, made ahead of a long run of rows.
  void reserve(std::size_t count) { moves_.reserve(count); }

  const toolpath::Toolpath& moves() const { return moves_; }
  toolpath::Toolpath take() { return std::move(moves_); }

 private:
  // A power-0 feed move to `point` unless the head is already there.
  void feed_to(geom::Point point);

  ScanSetup setup_;
  toolpath::Toolpath moves_;
  bool started_ = false;
  bool forward_ = true;
};

}  // namespace hatch
