/*
 * Turns a design into one flat list of laser moves, with a record for each burned layer of the
 * index ranges its passes take up in that list. Layers are put in burn order, and each one set to
 * output is planned by its mode into the moves of a single pass, which is then repeated for the
 * layer's pass count. The planners share the Burn result: they add messages to its skipped list,
 * and the line planner also adds to its path count. Order matters, because a line layer's cut
 * order starts from where the moves collected so far end.
 */
#include "core/burn/plan.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <span>
#include <string_view>
#include <utility>

#include "core/burn/cut.hpp"
#include "core/burn/hatch.hpp"
#include "core/burn/offset.hpp"
#include "core/burn/raster.hpp"
#include "core/design/shapes.hpp"

namespace plan {

namespace {

using design::Design;
using design::DesignLayer;
using design::DesignShape;
using design::LayerMode;
using design::Point;
using design::Polyline;
using toolpath::Move;
using toolpath::Toolpath;

// Edges this short are walked over when tabs are cut.
constexpr double shortest_edge = 1e-12;
// A piece ending this close before a gap's start still counts as in the gap.
constexpr double gap_slack = 1e-9;

// "1 outline", "3 outlines".
std::string count_of(std::uint64_t count, std::string_view noun) {
  std::string text = std::to_string(count);
  text.append(" ").append(noun);
  if (count != 1) text.push_back('s');
  return text;
}

// Speeds below 1 (and NaN) count as 1: nothing may stall the head.
double at_least_one(double value) { return value >= 1 ? value : 1; }

// Pictures first, then fills, then outlines from the weakest power up;
// ties keep design order.
std::vector<const DesignLayer*> burn_order(const Design& design) {
  const auto rank = [](LayerMode mode) { return mode == LayerMode::image ? 0 : mode == LayerMode::fill ? 1 : 2; };
  // A power that is not a number sorts last instead of breaking the sort.
  const auto power_key = [](const DesignLayer& layer) {
    // Powers rank line layers alone; a shared key for the other modes leaves their order to the
    // stable sort, so two fill layers stay as the design lists them.
    if (layer.mode != LayerMode::line) return 0.0;
    return std::isnan(layer.power) ? HUGE_VAL : layer.power;
  };
  std::vector<const DesignLayer*> order;
  for (const DesignLayer& layer : design.layers) order.push_back(&layer);
  std::stable_sort(order.begin(), order.end(), [&](const DesignLayer* a, const DesignLayer* b) {
    if (rank(a->mode) != rank(b->mode)) return rank(a->mode) < rank(b->mode);
    return power_key(*a) < power_key(*b);
  });
  return order;
}

double length(Point a, Point b) { return std::hypot(b.x - a.x, b.y - a.y); }

// Both ends are distances along the outline from its first point, not coordinates.
struct Gap {
  double start;
  double end;
};

// Uncut stretches spread evenly along a closed outline's perimeter.
std::vector<Gap> tab_gaps(const std::vector<Point>& points, double perimeter, std::int64_t tabs,
                          double tab_width) {
  std::vector<Gap> gaps;
  if (points.size() <= 2) return gaps;
  const double n = static_cast<double>(tabs);
  // A gap takes at most half of its tab's share of the perimeter, so neighbours stay apart and
  // none reaches across the outline's first point. A perimeter of 100 with 4 tabs of width 3 has a
  // cap of 12.5 and centres at 12.5, 37.5, 62.5 and 87.5, so the first gap runs from 11 to 14.
  const double widest = perimeter / n / 2;
  const double width = std::isnan(widest) ? tab_width : std::min(tab_width, widest);
  // Written as a negation so that a width that is not a number also gives no gaps, as does a
  // perimeter of zero.
  if (!(width > 0)) return gaps;
  gaps.reserve(static_cast<std::size_t>(tabs));
  for (std::int64_t i = 0; i < tabs; ++i) {
    const double centre = (static_cast<double>(i) + 0.5) * perimeter / n;
    gaps.push_back({centre - width / 2, centre + width / 2});
  }
  return gaps;
}

bool in_gap(const std::vector<Gap>& gaps, double along) {
  // Gaps are ordered and apart, so only the last one starting before `along` can hold it.
  const auto after = std::upper_bound(gaps.begin(), gaps.end(), along,
                                      [](double value, const Gap& gap) { return value < gap.start; });
  return after != gaps.begin() && along <= std::prev(after)->end;
}

// A closed outline walked edge by edge from its first point, cut into pieces
// at the ends of its tab gaps; the pieces inside gaps are run with the laser off.
void trace(const std::vector<Point>& points, std::int64_t tabs, double tab_width, double power,
           double speed, Toolpath& pass) {
  const std::size_t n = points.size();
  // The index wraps round, so the last edge leads back to the first point and the caller adds no
  // closing move of its own.
  const auto edge_end = [&](std::size_t i) { return points[(i + 1) % n]; };
  double perimeter = 0;
  for (std::size_t i = 0; i < n; ++i) perimeter += length(points[i], edge_end(i));
  const std::vector<Gap> gaps = tab_gaps(points, perimeter, tabs, tab_width);
  std::vector<double> gap_ends;
  gap_ends.reserve(2 * gaps.size());
  for (const Gap& gap : gaps) gap_ends.insert(gap_ends.end(), {gap.start, gap.end});
  std::sort(gap_ends.begin(), gap_ends.end());

  std::vector<double> splits;
  double travelled = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const Point a = points[i];
    const Point b = edge_end(i);
    const double d = length(a, b);
    // Skipping these keeps the division by d below away from zero.
    if (d <= shortest_edge) continue;
    splits.clear();
    // Gap ends strictly inside this edge become split points. One that falls exactly on a corner
    // is left out, because the edge finishing there already ends a piece at it, and a second split
    // would make an empty move.
    for (auto end = std::upper_bound(gap_ends.begin(), gap_ends.end(), travelled);
         end != gap_ends.end() && *end < travelled + d; ++end) {
      // As a fraction of the edge: with 25 travelled, an edge of 25 and a gap from 36 to 39, the
      // splits are 0.44 and 0.56, then 1 for the corner.
      splits.push_back((*end - travelled) / d);
    }
    splits.push_back(1);
    for (const double t : splits) {
      const Point p{a.x + t * (b.x - a.x), a.y + t * (b.y - a.y)};
      // A piece is judged by a spot just before its end, as its end may itself be a gap boundary.
      // The piece ending at 36, where the gap starts, is tested just below 36 and burns; the one
      // ending at 39 is tested just below 39 and stays dark.
      if (in_gap(gaps, travelled + d * t - gap_slack)) {
        // The gap is crossed at cutting speed with no power, so the head keeps its pace over the
        // tab.
        pass.push_back({p.x, p.y, 0, speed, 0});
      } else {
        pass.push_back({p.x, p.y, power, speed, 1});
      }
    }
    travelled += d;
  }
}

// A planned layer; it is kept when some move of its pass burns.
struct LayerPlan {
  std::int64_t passes = 1;
  Toolpath pass;  // every pass runs these moves
  std::string detail;
};

std::int64_t capped(std::int64_t value, std::int64_t most, const DesignLayer& layer,
                    std::string_view what, std::vector<std::string>& skipped) {
  // Only the upper side is limited here: zero and negative values pass through, and callers deal
  // with them.
  if (value <= most) return value;
  skipped.push_back(layer.name + ": " + std::string(what) + " are limited to " + std::to_string(most));
  return most;
}

std::int64_t passes_of(const DesignLayer& layer, Burn& out) {
  // A count of zero or below becomes one pass without a message; only a count that is too high is
  // reported.
  return std::max<std::int64_t>(capped(layer.passes, max_passes, layer, "passes", out.skipped), 1);
}

bool is_picture(const DesignShape& shape) { return std::holds_alternative<design::ImageContent>(shape.content); }

// The bed polylines of the layer's shapes, shapes in order.
std::vector<Polyline> outlines_of(const DesignLayer& layer, const std::vector<const DesignShape*>& shapes) {
  std::vector<Polyline> outlines;
  for (const DesignShape* shape : shapes) {
    std::vector<Polyline> on_layer = design::bed_polylines_on(*shape, layer.id);
    outlines.insert(outlines.end(), std::make_move_iterator(on_layer.begin()),
                    std::make_move_iterator(on_layer.end()));
  }
  return outlines;
}

void name_pictures(const DesignLayer& layer, const std::vector<const DesignShape*>& shapes, Burn& out) {
  // One message covers the layer, however many pictures are on it.
  if (std::any_of(shapes.begin(), shapes.end(), [](const DesignShape* shape) { return is_picture(*shape); })) {
    out.skipped.push_back(layer.name + ": images need an Image layer");
  }
}

// Compensates, orders and then traces the layer's outlines into one pass. Each outline starts with
// a dark move to its first point, so outlines are never joined by a burned line.
LayerPlan plan_line(const DesignLayer& layer, const std::vector<const DesignShape*>& shapes,
                    Point head, const Setup& setup, Burn& out) {
  LayerPlan plan;
  plan.passes = passes_of(layer, out);
  std::vector<Polyline> outlines = outlines_of(layer, shapes);
  name_pictures(layer, shapes, out);
  if (!outlines.empty() && layer.morv_offset != 0) {
    // Has to come before the cut order is chosen: a shrinking outline can split into several, and
    // start points may change, so an order found earlier would no longer fit.
    outlines = offset::morv_compensated(outlines, layer.morv_offset);
  }
  if (!outlines.empty() && setup.cut_order) outlines = cut::optimise(std::move(outlines), head);

  const std::int64_t tabs = capped(layer.tab_count, max_tabs, layer, "tabs an outline", out.skipped);
  // Tabs need a width too; without one, closed outlines take the plain path below and are cut all
  // the way round.
  const bool tabbed = tabs >= 1 && layer.tab_width > 0;
  const double power = toolpath::power_fraction(layer.power);
  const double speed = at_least_one(layer.speed);
  for (const Polyline& outline : outlines) {
    if (outline.points.empty()) continue;
    const Point first = outline.points.front();
    plan.pass.push_back({first.x, first.y, 0, 0, 0});
    if (outline.closed && tabbed) {
      trace(outline.points, tabs, layer.tab_width, power, speed, plan.pass);
      continue;
    }
    for (std::size_t i = 1; i < outline.points.size(); ++i) {
      plan.pass.push_back({outline.points[i].x, outline.points[i].y, power, speed, 1});
    }
    // The point list doesn't repeat its first point, so a closed outline needs this last move to
    // join up.
    if (outline.closed) plan.pass.push_back({first.x, first.y, power, speed, 1});
  }

  plan.detail = count_of(outlines.size(), "outline");
  if (tabs > 0) plan.detail += ", " + count_of(static_cast<std::uint64_t>(tabs), "tab") + " each";
  if (layer.morv_offset != 0) plan.detail += ", kerf " + geom::format(layer.morv_offset) + " mm";
  // Counts the outlines left after compensation, once per pass: 4 outlines in 3 passes add 12.
  out.path_count += static_cast<std::uint64_t>(plan.passes) * outlines.size();
  return plan;
}

geom::Rect bed_of(const Design& design) { return {0, 0, design.bed_width, design.bed_height}; }

// Rows across the closed outlines at each hatch angle, one scan writer per angle.
LayerPlan plan_fill(const Design& design, const DesignLayer& layer, const std::vector<const DesignShape*>& shapes,
                    const Setup& setup, Burn& out) {
  LayerPlan plan;
  plan.passes = passes_of(layer, out);
  const std::vector<Polyline> outlines = outlines_of(layer, shapes);
  hatch::Polygons polygons;
  std::uint64_t open = 0;
  for (const Polyline& outline : outlines) {
    if (outline.closed) {
      polygons.push_back(outline.points);
    } else {
      ++open;
    }
  }
  if (open > 0) out.skipped.push_back(layer.name + ": " + count_of(open, "open path") + " can't be filled");
  name_pictures(layer, shapes, out);

  std::vector<double> angles{layer.hatch_angle};
  if (layer.cross_hatch) angles.push_back(layer.hatch_angle + 90);
  // An interval far finer than any laser burns would take hours to plan.
  std::uint64_t lines = 0;
  for (const double angle : angles) {
    const std::uint64_t count = hatch::line_count(polygons, layer.interval, angle);
    // The limit covers both hatch directions together, so two directions that would each fit alone
    // can still be refused as a pair. Counting first means no rows are built for a fill that is
    // turned down.
    lines = count > hatch::max_lines - lines ? hatch::max_lines + 1 : lines + count;
  }
  if (lines > hatch::max_lines) {
    out.skipped.push_back(layer.name +
                          ": the line interval is too fine \u2014 the fill would need more than 2,000,000 "
                          "scan lines");
    // The pass is still empty here, so burn() drops the layer while the message stays in the
    // skipped list.
    return plan;
  }

  // The scan offset applies only when rows are burned both ways; one-way scanning gets 0.
  const hatch::ScanSetup scan{layer.speed, layer.overscan, bed_of(design),
                              layer.bidirectional ? profile::offset_at(setup.scan_offsets, layer.speed) : 0,
                              layer.bidirectional};
  std::size_t most_rows = 0;
  std::vector<hatch::ScanSegment> segments;
  for (const double angle : angles) {
    const std::vector<hatch::Row> rows = hatch::lines(polygons, layer.interval, angle);
    // The summary gives the larger direction, not the sum: 200 rows one way and 300 the other read
    // as 300 scan lines.
    most_rows = std::max(most_rows, rows.size());
    const double radians = angle * std::numbers::pi / 180;
    // Unit vector along the rows: an angle of 0 gives (1, 0), and the crossing angle of 90 gives
    // (0, 1).
    const Point direction{std::cos(radians), std::sin(radians)};
    hatch::ScanWriter writer(scan);
    for (const hatch::Row& row : rows) {
      segments.clear();
      for (const hatch::Segment& segment : row) {
        segments.push_back({segment.start, segment.end, toolpath::power_fraction(layer.power)});
      }
      writer.scan_line(segments, direction);
    }
    const Toolpath moves = writer.take();
    plan.pass.insert(plan.pass.end(), moves.begin(), moves.end());
  }
  if (most_rows == 0) return plan;
  plan.detail = std::to_string(most_rows) + " scan lines at " + geom::format(layer.interval) + " mm";
  if (layer.cross_hatch) plan.detail += ", cross-hatched";
  return plan;
}

// HEIC photos are recognised by their file type box, to say why they don't burn.
bool is_heic(const std::vector<std::uint8_t>& data) {
  // The brand ends at byte 11, counting from 0, so both four-byte views below need at least 12
  // bytes.
  if (data.size() <= 11) return false;
  const std::string_view box(reinterpret_cast<const char*>(data.data()) + 4, 4);
  const std::string_view brand(reinterpret_cast<const char*>(data.data()) + 8, 4);
  constexpr std::array<std::string_view, 8> brands{"heic", "heim", "heis", "heix", "hevc", "hevx", "mif1", "msf1"};
  return box == "ftyp" && std::find(brands.begin(), brands.end(), brand) != brands.end();
}

// Dots per inch of a line interval in mm, to the nearest whole number.
std::string dots_per_inch(double interval) {
  // Saturating: a picture of no width burns at any interval.
  const double dpi = std::round(25.4 / interval);
  // Just under the largest 64-bit integer, so the cast stays in range; an interval of zero gives
  // infinity, which lands here, and a negative one gives 0.
  constexpr double most = 9e18;
  return std::to_string(static_cast<std::int64_t>(dpi < most ? (dpi > 0 ? dpi : 0) : most));
}

// Every picture of the layer sampled, dithered and scanned, one after another.
LayerPlan plan_image(const Design& design, const DesignLayer& layer, const std::vector<const DesignShape*>& shapes,
                     const Setup& setup, Burn& out) {
  LayerPlan plan;
  plan.passes = passes_of(layer, out);
  const double scan_offset = profile::offset_at(setup.scan_offsets, layer.speed);
  std::size_t rows = 0;
  for (const DesignShape* shape : shapes) {
    if (!is_picture(*shape)) {
      out.skipped.push_back(layer.name + ": " + shape->name + " isn't an image");
      continue;
    }
    // Sampling ends in a grid, a too-large result or neither. The last two are reported and passed
    // over, so one bad picture doesn't stop the others on the layer.
    const raster::Sampled sampled = raster::sample(*shape, layer.invert, layer.interval);
    if (const auto* large = std::get_if<raster::TooLarge>(&sampled)) {
      out.skipped.push_back(shape->name + " is too large at " + geom::format(layer.interval) + " mm (" +
                            std::to_string(large->cells / 1'000'000) +
                            " M pixels) \u2014 use a bigger line interval");
      continue;
    }
    const auto* grid = std::get_if<raster::SampleGrid>(&sampled);
    if (!grid) {
      const bool heic = is_heic(std::get<design::ImageContent>(shape->content).image.data.bytes());
      out.skipped.push_back(shape->name + (heic ? ": the image is an HEIC photo, which Morv on this computer "
                                                  "can't read yet"
                                                : ": the image couldn't be read"));
      continue;
    }
    raster::Engraving engraving = raster::toolpath(grid->grid, raster::dither(*grid, layer.dither), layer,
                                                         bed_of(design), scan_offset);
    // The first picture's moves are taken over whole, which spares copying what can be a very long
    // list; later ones are appended.
    if (plan.pass.empty()) {
      plan.pass = std::move(engraving.moves);
    } else {
      plan.pass.insert(plan.pass.end(), engraving.moves.begin(), engraving.moves.end());
    }
    rows += engraving.rows;
  }
  plan.detail = std::to_string(rows) + " rows, " + std::string(raster::display_name(layer.dither)) + ", " +
                dots_per_inch(layer.interval) + " DPI";
  return plan;
}

// The summary's detail with what the layer adds: passes, air, Z steps.
// (× is U+00D7, − U+2212.)
std::string summary_detail(const DesignLayer& layer, std::string detail, std::int64_t passes) {
  // Four outlines in three passes with air read "4 outlines ×3, air". The Z step is named only
  // when there is a second pass to step down for.
  if (passes > 1) detail += " \u00D7" + std::to_string(passes);
  if (layer.air_assist) detail += ", air";
  if (passes > 1 && layer.z_step > 0) detail += ", Z \u2212" + geom::format(layer.z_step) + " mm a pass";
  return detail;
}

std::vector<const DesignShape*> shapes_on(const Design& design, const std::string& layer_id) {
  std::vector<const DesignShape*> shapes;
  for (const DesignShape& shape : design.shapes) {
    // A shape that belongs to several layers is returned for each of them. The pointers refer into
    // the design and keep its order.
    if (design::layer_ids(shape).contains(layer_id)) shapes.push_back(&shape);
  }
  return shapes;
}

}  // namespace

bool burns(std::span<const toolpath::Move> moves) {
  return std::any_of(moves.begin(), moves.end(), [](const Move& move) { return move.power > 0; });
}

// Plans the layers one by one and joins their moves. The layer records point into `design`, so it
// must outlive the result.
Burn burn(const Design& design, const Setup& setup) {
  Burn out;
  for (const DesignLayer* layer : burn_order(design)) {
    if (!layer->output) continue;
    const std::vector<const DesignShape*> shapes = shapes_on(design, layer->id);
    if (shapes.empty()) continue;
    LayerPlan plan;
    switch (layer->mode) {
      case LayerMode::line: {
        // The cut order starts where the last kept layer ended, or at the bed's origin when
        // nothing has burned yet.
        const Point head = out.moves.empty() ? Point{0, 0} : Point{out.moves.back().x, out.moves.back().y};
        plan = plan_line(*layer, shapes, head, setup, out);
        break;
      }
      case LayerMode::fill: plan = plan_fill(design, *layer, shapes, setup, out); break;
      case LayerMode::image: plan = plan_image(design, *layer, shapes, setup, out); break;
    }
    // A layer with dark moves alone gets no record and adds no moves, so it doesn't shift the head
    // for the next layer either.
    if (!burns(plan.pass)) continue;

    LayerBurn& burn = out.layers.emplace_back(
        LayerBurn{layer, summary_detail(*layer, std::move(plan.detail), plan.passes), {}});
    if (out.moves.empty() && plan.passes == 1) {
      // A single pass of a large picture is handed over rather than copied.
      out.moves = std::move(plan.pass);
      burn.passes.emplace_back(0, out.moves.size());
      continue;
    }
    out.moves.reserve(out.moves.size() + plan.pass.size() * static_cast<std::size_t>(plan.passes));
    for (std::int64_t pass = 0; pass < plan.passes; ++pass) {
      // Each range runs from its first index up to, but not including, its end: a pass of 10 moves
      // run twice after 5 earlier moves gives 5 to 15 and 15 to 25.
      const std::size_t begin = out.moves.size();
      out.moves.insert(out.moves.end(), plan.pass.begin(), plan.pass.end());
      burn.passes.emplace_back(begin, out.moves.size());
    }
  }
  return out;
}

}  // namespace plan
