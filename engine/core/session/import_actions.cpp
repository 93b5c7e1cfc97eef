/*
 * Turns picture files, drawing files and freehand strokes into shapes of the session's design. A
 * drawing's bytes go to the reader of their kind and the result to import_read_drawing, which
 * builds a vector shape and the picture shapes, places them together and adds them in one
 * session::change. They are built and checked before that change, so a refused import leaves the
 * design, its history and the saved file alone. Pictures, embedded or added singly, pass through
 * prepare_image, which bounds their sides.
 */
#include "core/session/import_actions.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/design/layers.hpp"
#include "core/design/path.hpp"
#include "core/design/shapes.hpp"
#include "core/import/dxf.hpp"
#include "core/import/pdf.hpp"
#include "core/import/svg.hpp"
#include "core/picture/picture.hpp"
#include "core/picture/scaling.hpp"
#include "core/session/actions.hpp"

namespace actions {

namespace {

// Curves of imported drawings are flattened this close, in mm.
constexpr double import_tolerance = 0.05;

// The length is compared first, so a file shorter than the text looked for gives false and memcmp
// stays inside the bytes.
bool has(std::span<const std::uint8_t> bytes, std::size_t at, std::string_view text) {
  return bytes.size() >= at + text.size() && std::memcmp(bytes.data() + at, text.data(), text.size()) == 0;
}

// Rounded to the nearest whole number, halves away from zero, at least 1.
std::uint32_t scaled_side(double side, double factor) {
  const double value = std::round(side * factor);
  // Written as a negation so that NaN, which fails every comparison, ends up as 1 too.
  if (!(value >= 1)) return 1;
  // Capped before the cast: converting a double beyond the range of the integer type is undefined
  // behaviour.
  return static_cast<std::uint32_t>(std::min(value, static_cast<double>(std::numeric_limits<std::uint32_t>::max())));
}

std::string plural(std::size_t n) { return n == 1 ? "" : "s"; }

// The smallest box holding both. It works on edges, not sizes: x 0 to 10 and x 30 to 35 give x 0
// and width 35, the gap included.
geom::Rect united(const geom::Rect& a, const geom::Rect& b) {
  const double left = std::min(a.x, b.x), bottom = std::min(a.y, b.y);
  const double right = std::max(a.x + a.width, b.x + b.width), top = std::max(a.y + a.height, b.y + b.height);
  return {left, bottom, right - left, top - bottom};
}

// A prepared picture as the picture shape stores it.
design::ImageSpec stored_picture(PreparedPicture&& prepared) {
  design::ImageSpec picture;
  picture.pixel_width = prepared.width;
  picture.pixel_height = prepared.height;
  picture.data = design::PictureBytes(std::move(prepared.bytes));
  return picture;
}

}  // namespace

bool is_heic(std::span<const std::uint8_t> bytes) {
  // An ISO media file has its box type in bytes 4 to 7 and its major brand in bytes 8 to 11, so
  // twelve bytes are the least that can be judged. The compatible brands that follow aren't looked
  // at.
  if (bytes.size() <= 11 || !has(bytes, 4, "ftyp")) return false;
  for (std::string_view brand : {"mif1", "msf1", "heic", "heix", "heim", "heis", "hevc", "hevx"}) {
    if (has(bytes, 8, brand)) return true;
  }
  return false;
}

std::optional<PreparedPicture> prepare_image(std::span<const std::uint8_t> bytes, std::uint32_t longest) {
  auto decoded = picture::srgb_rgba(bytes);
  if (!decoded) return std::nullopt;
  // A picture that states no orientation counts as upright, so it can keep its own bytes.
  const bool upright = decoded->orientation == picture::Orientation::unknown ||
                       decoded->orientation == picture::Orientation::top_left;
  if (upright && std::max(decoded->width, decoded->height) <= longest) {
    return PreparedPicture{{bytes.begin(), bytes.end()}, decoded->width, decoded->height};
  }
  // Turning comes before measuring, since a quarter turn swaps width and height and the scaled
  // sides have to be those of the upright picture.
  picture::PixelImage pixels = picture::upright(std::move(*decoded));
  const std::uint32_t longer = std::max(pixels.width, pixels.height);
  if (longer > longest) {
    // One factor for both sides keeps the proportions: 8000 by 6000 with a longest side of 4096
    // gives 0.512, so 4096 by 3072. Smaller pictures are never enlarged.
    const double factor = static_cast<double>(longest) / static_cast<double>(longer);
    pixels = picture::resized(pixels, scaled_side(pixels.width, factor), scaled_side(pixels.height, factor));
  }
  auto png = picture::png_file(pixels);
  if (!png) return std::nullopt;
  return PreparedPicture{std::move(*png), pixels.width, pixels.height};
}

void replace_design(session::Session& session, design::Design design) {
  // The old design becomes the newest undo step, so an undo brings it back, though not the
  // selection that went with it.
  session::change(session, [&](design::Design& current) { current = std::move(design); });
  session.selection.clear();
  session::fix_selection(session);
}

std::variant<std::string, std::string_view> add_image(session::Session& session,
                                                      std::span<const std::uint8_t> bytes, std::string name) {
  // Asked before decoding, so the user hears what to do about an HEIC photo instead of the general
  // sentence for unreadable pictures.
  if (is_heic(bytes)) return heic_refused;
  auto prepared = prepare_image(bytes, stored_picture_side);
  if (!prepared) return picture_unreadable;

  // The first image layer takes the picture, whichever layer is current; the current layer is the
  // fallback when the design has none.
  std::string layer_id = session.current_layer_id;
  for (const design::DesignLayer& layer : session.design.layers) {
    if (layer.mode == design::LayerMode::image) {
      layer_id = layer.id;
      break;
    }
  }
  const design::Design& design = session.design;
  const double ratio = static_cast<double>(prepared->height) / std::max<double>(prepared->width, 1);
  // The width is 100 mm unless that would pass 80% of the bed either way. On a 400 by 400 bed a
  // picture four times as high as wide has ratio 4, so the least of 100, 320 and 80 makes it 80
  // wide and 320 high. The floor of 0.01 keeps the divisor above zero.
  const double width =
      std::min({100.0, 0.8 * design.bed_width, 0.8 * design.bed_height / std::max(ratio, 0.01)});
  const double height = width * ratio;
  design::DesignShape shape =
      design::image_shape(std::move(name), std::move(layer_id), stored_picture(std::move(*prepared)), width,
                          (design.bed_width - width) / 2, (design.bed_height - height) / 2);
  // Copied out now, because the shape is moved into the design on the next line.
  std::string id = shape.id;
  add(session, std::move(shape), Selecting::only_new);
  return id;
}

void add_stroke(session::Session& session, const std::vector<geom::Point>& points, double scale) {
  // Dividing pixels by the scale gives mm: at 2 pixels a mm, half a pixel is 0.25 mm and the ten
  // pixels for closing are 5 mm. The scale has to be above zero.
  std::vector<geom::Point> kept = path::simplify(points, 0.5 / scale);
  if (kept.size() < 2) return;
  design::Polyline line;
  // At least four points are needed, so that a closed line still has three after its last one is
  // dropped. That last point nearly repeats the first, and the closed flag joins the ends in its
  // place.
  if (kept.size() > 3 && std::hypot(kept.front().x - kept.back().x, kept.front().y - kept.back().y) < 10 / scale) {
    kept.pop_back();
    line.closed = true;
  }
  line.points = std::move(kept);
  auto shape = design::vector_shape("Drawing", session::drawing_layer_id(session), {std::move(line)});
  if (!shape) return;
  add(session, std::move(*shape), Selecting::keep);
}

DrawingKind drawing_kind(std::string_view text) {
  // The match is exact, so "DXF" or ".dxf" would count as an SVG; a caller passes the bare ending
  // in lower case.
  if (text == "dxf") return DrawingKind::dxf;
  if (text == "pdf") return DrawingKind::pdf;
  return DrawingKind::svg;
}

std::variant<import::ImportResult, import::ImportError> read_drawing(DrawingKind kind,
                                                                    std::span<const std::uint8_t> bytes) {
  switch (kind) {
    case DrawingKind::dxf: return dxf::read(bytes, import_tolerance);
    case DrawingKind::pdf: return pdf::read(bytes, import_tolerance, 1);
    // Leaves the switch instead of returning, so the SVG reader also ends the function for a value
    // outside the enum.
    case DrawingKind::svg: break;
  }
  return svg::read(bytes, import_tolerance);
}

// Errors without a sentence of their own get the general one of their kind. The views returned
// point at string literals, so they stay valid for as long as the program runs.
std::string_view read_problem(DrawingKind kind, import::ImportError error) {
  using import::ImportError;
  switch (kind) {
    case DrawingKind::svg:
      if (error == ImportError::noShapes) {
        return "That SVG has no shapes Morv can use. Text has to be converted to paths in the drawing app first.";
      }
      return "That file isn't a readable SVG.";
    case DrawingKind::dxf:
      if (error == ImportError::noShapes) return "That DXF has no lines, arcs, circles, polylines or splines Morv can use.";
      if (error == ImportError::binaryDxf) return "That's a binary DXF. Save it as an ASCII DXF from the CAD program.";
      if (error == ImportError::tooManyPoints) {
        return "That drawing is too large to import: it would make more than 2,000,000 points.";
      }
      if (error == ImportError::tooManyEntities) {
        return "That drawing is too large to import: it would make more than 1,000,000 entities.";
      }
      return "That file isn't a readable DXF.";
    case DrawingKind::pdf:
      if (error == ImportError::noShapes) {
        return "That PDF has no vector shapes on its first page. Text has to be converted to outlines first; "
               "photos in a PDF aren't read.";
      }
      return "That file isn't a readable PDF.";
  }
  return "That file isn't a readable SVG.";
}

namespace {

// True for no bytes at all as well as for nothing but whitespace, since all_of holds for an empty
// range.
bool blank(std::span<const std::uint8_t> bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t byte) {
    return byte == ' ' || byte == '\t' || byte == '\n' || byte == '\r' || byte == '\f' || byte == '\v';
  });
}

}  // namespace

Outcome import_drawing(session::Session& session, DrawingKind kind, std::span<const std::uint8_t> bytes,
                       const std::string& name) {
  // Every reader would call an empty file unreadable or shapeless, which
  // sends the user looking for the wrong fault.
  if (blank(bytes)) return {std::nullopt, std::string(empty_file)};
  auto read = read_drawing(kind, bytes);
  if (auto* error = std::get_if<import::ImportError>(&read)) {
    return {std::nullopt, std::string(read_problem(kind, *error))};
  }
  // The kind goes along because a drawing that was read can still turn out to hold nothing usable,
  // and that sentence depends on the kind.
  return import_read_drawing(session, kind, std::move(std::get<import::ImportResult>(read)), name);
}

namespace {

// The picture shapes of a drawing's embedded pictures, in order; those that
// can't be prepared are left out, their numbers used up all the same.
std::vector<design::DesignShape> picture_shapes(std::vector<import::EmbeddedImage>& images,
                                                const std::string& name) {
  std::vector<design::DesignShape> shapes;
  for (std::size_t i = 0; i < images.size(); ++i) {
    import::EmbeddedImage& image = images[i];
    auto prepared = prepare_image(image.bytes, stored_picture_side);
    image.bytes = {};  // done with; a large drawing may hold many
    if (!prepared) continue;
    // A lone picture gets no number. Of three where the second can't be prepared, "plan picture 1"
    // and "plan picture 3" remain.
    std::string title = images.size() == 1 ? name + " picture" : name + " picture " + std::to_string(i + 1);
    // The layer id stays empty here; import_read_drawing fills it in during its change, once the
    // image layer is known.
    design::DesignShape shape =
        design::image_shape(std::move(title), std::string(), stored_picture(std::move(*prepared)), image.width,
                            image.x, image.y);
    // The rectangle's proportions win over the picture's own.
    shape.placement.height = image.height;
    shapes.push_back(std::move(shape));
  }
  return shapes;
}

// Moves every shape so the union of their bed boxes is centred on the bed,
// when any part of it lies off the bed. The union comes back as it ends up.
geom::Rect centre_when_off_bed(std::vector<design::DesignShape>& shapes, const design::Design& design) {
  // There has to be at least one shape; import_read_drawing returns before this call when there is
  // none.
  geom::Rect bounds = design::bed_bounds(shapes.front());
  for (std::size_t i = 1; i < shapes.size(); ++i) bounds = united(bounds, design::bed_bounds(shapes[i]));
  // Comparisons with NaN are false, so such a box can come back unmoved; the finite checks after
  // this call refuse it.
  const bool off_bed = bounds.x < 0 || bounds.y < 0 || bounds.x + bounds.width > design.bed_width ||
                       bounds.y + bounds.height > design.bed_height;
  if (!off_bed) return bounds;
  // One shift for all shapes keeps them in place relative to each other. On a 400 mm bed, a union
  // from x 390 to 440 has its centre at 415, so dx is -215 and it ends up from 175 to 225.
  const double dx = design.bed_width / 2 - (bounds.x + bounds.width / 2);
  const double dy = design.bed_height / 2 - (bounds.y + bounds.height / 2);
  for (design::DesignShape& shape : shapes) {
    shape.placement.x += dx;
    shape.placement.y += dy;
  }
  bounds.x += dx;
  bounds.y += dy;
  return bounds;
}

// The far edges are checked as sums because two finite numbers can overflow when added: 1e308 plus
// 1e308 is infinite.
bool finite(const geom::Rect& box) {
  return std::isfinite(box.x) && std::isfinite(box.y) && std::isfinite(box.x + box.width) &&
         std::isfinite(box.y + box.height);
}

// A vector shape's points are checked besides its box, since they are stored in the design as
// well; other content passes on its size and placement.
bool finite(const design::DesignShape& shape) {
  const design::Placement& at = shape.placement;
  if (!std::isfinite(shape.local_size.width) || !std::isfinite(shape.local_size.height) ||
      !finite(geom::Rect{at.x, at.y, at.width, at.height})) {
    return false;
  }
  const auto* vector = std::get_if<design::VectorContent>(&shape.content);
  if (!vector) return true;
  return std::all_of(vector->polylines.begin(), vector->polylines.end(), [](const design::Polyline& line) {
    return std::all_of(line.points.begin(), line.points.end(),
                       [](const geom::Point& p) { return std::isfinite(p.x) && std::isfinite(p.y); });
  });
}

// The paragraphs keep a fixed order, with the cut-short warning first. One colour that needed no
// new layer isn't worth a paragraph, and with nothing to tell there is no notice at all.
std::optional<std::string> notice_of(std::size_t colours, std::size_t layers_added, std::size_t pictures,
                                     const std::vector<std::string>& skipped, bool cut_short) {
  std::vector<std::string> paragraphs;
  if (cut_short) paragraphs.emplace_back(cut_short_notice);
  if (colours >= 2 || layers_added > 0) {
    std::string added;
    // Three colours and two added layers read "3 colours in this drawing — 2 new layers added."
    if (layers_added > 0) added = " \u2014 " + std::to_string(layers_added) + " new layer" + plural(layers_added) + " added";
    paragraphs.push_back(std::to_string(colours) + " colour" + plural(colours) + " in this drawing" + added +
                         ". Set each layer's speed and power in the inspector.");
  }
  if (pictures > 0) {
    paragraphs.push_back(std::to_string(pictures) + " picture" + plural(pictures) +
                         " brought in on the Image layer, to engrave.");
  }
  if (!skipped.empty()) {
    std::string left_out = "Left out: ";
    for (std::size_t i = 0; i < skipped.size(); ++i) left_out += (i ? "; " : "") + skipped[i];
    // The closing full stop is added here, so the entries in `skipped` are expected without one.
    paragraphs.push_back(left_out + ".");
  }
  if (paragraphs.empty()) return std::nullopt;
  std::string notice = paragraphs.front();
  for (std::size_t i = 1; i < paragraphs.size(); ++i) notice += "\n\n" + paragraphs[i];
  return notice;
}

}  // namespace

Outcome import_read_drawing(session::Session& session, DrawingKind kind, import::ImportResult drawing,
                            const std::string& name) {
  // Asked for before the polylines are moved out of the drawing below.
  const std::vector<std::string> colours = drawing.colors();
  std::vector<design::DesignShape> shapes;
  const bool has_drawing = [&] {
    // No shape comes back when the polylines make none; the import then goes on with the pictures
    // alone.
    auto shape = design::vector_shape(name, session::drawing_layer_id(session), std::move(drawing.polylines));
    if (!shape) return false;
    shapes.push_back(std::move(*shape));
    return true;
  }();
  std::vector<design::DesignShape> pictures = picture_shapes(drawing.images, name);
  const std::size_t picture_count = pictures.size();
  for (design::DesignShape& picture : pictures) shapes.push_back(std::move(picture));
  // Reached when there is neither an outline nor a picture that could be prepared.
  if (shapes.empty()) return {std::nullopt, std::string(read_problem(kind, import::ImportError::noShapes))};

  // The shapes are still local here, so moving them, even to places that prove not finite, doesn't
  // touch the session.
  const geom::Rect bounds = centre_when_off_bed(shapes, session.design);
  // A drawing whose extent overflows can't be placed or saved: it is bigger
  // than any bed, and nothing is added.
  if (!finite(bounds) || !std::all_of(shapes.begin(), shapes.end(), [](const auto& shape) { return finite(shape); })) {
    return {std::nullopt, std::string(drawing_too_big)};
  }
  if (shapes.size() > 1) {
    // One fresh id shared by all makes the drawing and its pictures select as a unit; a single
    // shape stays ungrouped.
    const std::string group = design::new_id();
    for (design::DesignShape& shape : shapes) shape.group_id = group;
  }

  const std::size_t layers_before = session.design.layers.size();
  std::vector<std::string> ids;
  // The ids are gathered before the change, which moves the shapes into the design and leaves this
  // list with emptied ones.
  for (const design::DesignShape& shape : shapes) ids.push_back(shape.id);
  session::change(session, [&](design::Design& design) {
    // The drawing, when there is one, is the first shape and the pictures start at 1; without it
    // they start at 0 and none may be passed over.
    std::size_t first_picture = 0;
    if (has_drawing) {
      design::DesignShape& shape = shapes.front();
      // Done inside the change, as it can add layers to the design: one undo then takes back the
      // shapes and their layers together.
      shape.color_layers = design::layers_for_colors(design, colours, shape.layer_id);
      first_picture = 1;
    }
    if (picture_count > 0) {
      const std::string image_layer = design::image_layer_id(design);
      for (std::size_t i = first_picture; i < shapes.size(); ++i) shapes[i].layer_id = image_layer;
    }
    for (design::DesignShape& shape : shapes) design.shapes.push_back(std::move(shape));
  });
  session.selection = std::move(ids);
  // The design held `layers_before` layers ahead of the change, so the difference is what the
  // colours and pictures added.
  const std::size_t layers_added = session.design.layers.size() - layers_before;

  Outcome outcome;
  outcome.notice = notice_of(colours.size(), layers_added, picture_count, drawing.skipped, drawing.cut_short);
  // Unlike a drawing without a finite extent, one that is merely larger than the bed has been
  // added and selected by now. The problem goes out beside the notice, and the user can scale the
  // shapes down: 500 mm on a 400 mm bed, centred, runs from -50 to 450.
  if (bounds.width > session.design.bed_width || bounds.height > session.design.bed_height) {
    outcome.problem = std::string(drawing_too_big);
  }
  return outcome;
}

}  // namespace actions
