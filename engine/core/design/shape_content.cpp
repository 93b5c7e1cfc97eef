/*
 * Replaces what text and picture shapes hold and works out the local size and placement that go
 * with it. New text outlines pass through normalise, which shifts them to start at 0,0; the corner
 * they had before is remembered as the origin of a text on a guide, so a later redraw can tell how
 * far the outline moved. Refreshing variable text goes through set_text, while laying a text on a
 * guide sets a fresh placement. The checks that can refuse a change come before the first write to
 * the shape.
 */
#include "core/design/shape_content.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <variant>

#include "core/design/combine.hpp"
#include "core/design/shapes.hpp"

namespace design {

namespace {

// Placed size over local size for each axis, 1 where the local size is 0, as for a perfectly flat
// outline. A box of local width 15 placed 30 wide gives 2.
geom::Size scale_of(const DesignShape& shape) {
  const auto axis = [](double placed, double local) { return local > 0 ? placed / local : 1; };
  return {axis(shape.placement.width, shape.local_size.width),
          axis(shape.placement.height, shape.local_size.height)};
}

// The guide line the text goes along: the longest polyline, the earlier on a
// tie, one of two points or more before any shorter one.
const Polyline* longest_line(const std::vector<Polyline>& polylines) {
  const Polyline* best = nullptr;
  double best_length = 0;
  for (const Polyline& polyline : polylines) {
    const double length = text::PathWalker(polyline.points, polyline.closed).total_length();
    const bool drawable = polyline.points.size() >= 2;
    const bool best_drawable = best && best->points.size() >= 2;
    // Having two points outranks length, and only a strictly greater length replaces the best so
    // far, which keeps the earlier line on a tie. An empty list gives null.
    if (!best || (drawable && !best_drawable) ||
        (drawable == best_drawable && length > best_length)) {
      best = &polyline;
      best_length = length;
    }
  }
  return best;
}

// Pixel counts read as whole numbers, saturating, with NaN as 0.
std::int64_t whole_pixels(double value) {
  if (std::isnan(value)) return 0;
  // Just under 2^63, about 9.22e18, so the cast stays within range. The fraction is cut off: 640.9
  // becomes 640.
  constexpr double most = 9.2e18;
  return static_cast<std::int64_t>(std::clamp(std::trunc(value), -most, most));
}

}  // namespace

bool set_text(DesignShape& shape, TextSettings text_spec, const std::vector<Polyline>& outline) {
  auto* content = std::get_if<TextContent>(&shape.content);
  if (!content) return false;
  auto normalised = normalise(outline);
  if (!normalised) return false;
  // Taken before the sizes below are overwritten, as it is the old scale that has to carry over.
  const geom::Size scale = scale_of(shape);
  const geom::Point former{normalised->box.x, normalised->box.y};

  if (text_spec.path) {
    const auto& old_path = content->text.path;
    // The outline's coordinates are those of the guide, so a moved corner must move the box too.
    // If the origin goes from x = 4 to x = 6 at scale 2, the placement moves by 4. Without an
    // earlier origin the box stays put and the origin is merely recorded.
    if (old_path && old_path->origin) {
      shape.placement.x += (former.x - old_path->origin->x) * scale.width;
      shape.placement.y += (former.y - old_path->origin->y) * scale.height;
    }
    text_spec.path->origin = former;
  }
  // Must come before text_spec is moved into the content below. The name is made from the stored
  // string, so it shows fields rather than their values.
  shape.name = first_line(text_spec.string);
  shape.local_size = {normalised->box.width, normalised->box.height};
  // A text 20 mm wide locally and placed at 40 becomes 60 wide when its new outline measures 30.
  shape.placement.width = normalised->box.width * scale.width;
  shape.placement.height = normalised->box.height * scale.height;
  shape.content = TextContent{std::move(text_spec), std::move(normalised->polylines)};
  return true;
}

bool put_text(Design& design, const std::string& text_id, const std::string& guide_id,
              const text::Outliner& outline, const Resolver& resolve) {
  const std::vector<std::size_t> found = indices(design, {text_id, guide_id});
  // The first index is used as the text and the second as the guide.
  if (found.size() != 2 || found[0] == found[1]) return false;
  const auto* content = std::get_if<TextContent>(&design.shapes[found[0]].content);
  if (!content) return false;

  // Kept in a variable because the chosen guide is a pointer into this list.
  const std::vector<Polyline> guides = bed_polylines(design.shapes[found[1]]);
  const Polyline* guide = longest_line(guides);
  if (!guide || guide->points.size() < 2) return false;

  TextSettings text_spec = content->text;
  // The points are bed coordinates copied from the guide, so moving the guide shape later does not
  // move the text. For this kind guide_line reads neither the radius nor the bottom flag.
  text_spec.path = TextPath{.kind = TextPathKind::outline,
                       .radius = 30,
                       .bottom = false,
                       .points = guide->points,
                       .closed = guide->closed,
                       .reversed = false,
                       .position = 0.5,
                       .origin = std::nullopt};
  std::optional<std::string> drawn;
  if (text_spec.has_fields()) drawn = resolve(design.variables, text_spec.string);
  auto normalised = normalise(outline(text_spec, drawn));
  if (!normalised) return false;

  const geom::Rect box = normalised->box;
  text_spec.path->origin = geom::Point{box.x, box.y};
  // Asked for only now, when nothing can refuse the change any more.
  DesignShape& shape = design.shapes.edit(found[0]);
  shape.content = TextContent{std::move(text_spec), std::move(normalised->polylines)};
  shape.local_size = {box.width, box.height};
  // The outline was drawn along bed points, so its box is already the place on the bed, and equal
  // local and placed sizes give scale 1.
  shape.placement = {box.x, box.y, box.width, box.height, 0};
  return true;
}

bool has_variable_text(const Design& design) {
  return std::any_of(design.shapes.begin(), design.shapes.end(), [](const DesignShape& shape) {
    const auto* content = std::get_if<TextContent>(&shape.content);
    return content && content->text.has_fields();
  });
}

void refresh_variable_text(Design& design, const text::Outliner& outline, const Resolver& resolve) {
  const auto with_fields = [](const DesignShape& shape) {
    const auto* content = std::get_if<TextContent>(&shape.content);
    return content && content->text.has_fields();
  };
  design.shapes.edit_if(with_fields, [&](DesignShape& shape) {
    // A copy, since set_text replaces the content this comes from. std::get relies on with_fields
    // having accepted the shape; it would throw for other content.
    TextSettings text_spec = std::get<TextContent>(shape.content).text;
    const std::string drawn = resolve(design.variables, text_spec.string);
    const std::vector<Polyline> polylines = outline(text_spec, drawn);
    set_text(shape, std::move(text_spec), polylines);
  });
}

void replace_photo(DesignShape& shape, const photoprep::PrepResult& photo) {
  if (!std::holds_alternative<ImageContent>(shape.content)) return;
  shape.content = ImageContent{ImageSpec{PictureBytes(photo.png), whole_pixels(photo.width),
                                         whole_pixels(photo.height), ToneAdjust{}}};
  // The region is given as fractions of the picture, so 0, 0, 1, 1 is all of it.
  const bool whole_picture = photo.region_left == 0 && photo.region_top == 0 &&
                             photo.region_width == 1 && photo.region_height == 1;
  if (whole_picture) {
    // Kept exactly: recomputing the box would round it.
    shape.local_size = {shape.placement.width, shape.placement.height};
    return;
  }
  // The local size is still that of the former picture here, as the fractions refer to it. Keeping
  // the right half of a picture 100 wide and placed 200 wide: the kept centre is at local 75,
  // which is 2 · 75 − 100 = 50 right of the box centre, and the new width is 100.
  const geom::Size scale = scale_of(shape);
  const Size local = shape.local_size;
  const double kept_width = photo.region_width * local.width;
  const double kept_height = photo.region_height * local.height;
  // Local y points up, the region's top is measured down from the upper edge.
  const geom::Point kept_centre{photo.region_left * local.width + kept_width / 2,
                                (1 - photo.region_top - photo.region_height) * local.height +
                                    kept_height / 2};

  Placement& placement = shape.placement;
  const Size size{scale.width * kept_width, scale.height * kept_height};
  const double off_x = scale.width * kept_centre.x - placement.width / 2;
  const double off_y = scale.height * kept_centre.y - placement.height / 2;
  // A placement turns about its box centre, so the offset from that centre has to be turned as
  // well before it is added.
  const geom::Point turned = geom::Affine::rotation(placement.rotation).apply({off_x, off_y});
  const geom::Point centre{placement.x + placement.width / 2 + turned.x,
                           placement.y + placement.height / 2 + turned.y};

  shape.local_size = size;
  placement.width = size.width;
  placement.height = size.height;
  // The placement holds the corner of the unturned box, hence half the new size back from the
  // centre; the rotation itself is unchanged.
  placement.x = centre.x - size.width / 2;
  placement.y = centre.y - size.height / 2;
}

}  // namespace design
