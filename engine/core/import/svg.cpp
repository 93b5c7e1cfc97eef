#include "core/import/svg.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <optional>

#include "core/base/unicode.hpp"
#include "core/design/path.hpp"
#include "core/import/svg/walk.hpp"
#include "core/import/svg/xml.hpp"

namespace svg {

namespace {

struct SkippedKind {
  std::string_view key;
  std::string_view noun;
  std::string_view advice;
};

constexpr std::array<SkippedKind, 4> skipped_kinds{{
    {"text", "text element", "convert text to paths in the drawing app"},
    {"use", "cloned shape", "unlink clones in the drawing app"},
    {"linked image", "linked picture", "embed pictures in the file"},
    {"unreadable image", "picture", "it couldn't be read"},
}};

// The bytes as UTF-8, every invalid sequence read as U+FFFD; valid text is
// viewed, not copied.
std::string_view as_utf8(std::span<const std::uint8_t> bytes, std::string& storage) {
  const std::string_view raw(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (unicode::is_utf8(raw)) return raw;
  storage.reserve(raw.size());
  std::size_t at = 0;
  while (at < raw.size()) {
    const std::size_t begin = at;
    const char32_t code = unicode::decode_utf8(raw, at);
    if (code == unicode::replacement_character) {
      unicode::append_utf8(storage, code);
    } else {
      storage.append(raw.substr(begin, at - begin));
    }
  }
  return storage;
}

// Drives the walk through the document; false when reading broke off.
bool read_events(std::string_view text, Walk& walk) {
  XmlReader xml(text);
  while (true) {
    const XmlEvent event = xml.next();
    switch (event.kind) {
      case XmlEventKind::start:
      case XmlEventKind::empty: {
        const std::optional<Attributes> attributes = walk.attributes(xml.attributes());
        if (!attributes) return false;
        walk.start(event.name, *attributes);
        if (event.kind == XmlEventKind::empty) walk.end(event.name);
        break;
      }
      case XmlEventKind::end:
        walk.end(event.name);
        break;
      case XmlEventKind::text: {
        std::string* sheet = walk.style_text ? &*walk.style_text : nullptr;
        if (!expand_text(event.text, walk.entities, walk.budget, sheet)) return false;
        break;
      }
      case XmlEventKind::cdata:
        if (walk.style_text) append_line_feeds(event.text, *walk.style_text);
        break;
      case XmlEventKind::doctype:
        read_entity_declarations(event.text, walk.entities);
        break;
      case XmlEventKind::finished:
        return true;
      case XmlEventKind::error:
        return false;
    }
  }
}

bool finite(const design::Polyline& line) {
  return std::all_of(line.points.begin(), line.points.end(), [](const geom::Point& p) {
    return std::isfinite(p.x) && std::isfinite(p.y);
  });
}

bool finite(const import::EmbeddedImage& image) {
  return std::isfinite(image.x) && std::isfinite(image.y) && std::isfinite(image.width) &&
         std::isfinite(image.height);
}

std::vector<std::string> skipped_lines(const std::map<std::string, std::size_t>& counts) {
  std::vector<std::string> lines;
  for (const auto& entry : counts) {
    const std::size_t count = entry.second;
    const auto kind = std::find_if(skipped_kinds.begin(), skipped_kinds.end(),
                                   [&](const SkippedKind& k) { return k.key == entry.first; });
    if (kind == skipped_kinds.end()) continue;
    std::array<char, 24> digits{};
    std::string line(digits.data(), std::to_chars(digits.data(), digits.data() + digits.size(), count).ptr);
    line += ' ';
    line += kind->noun;
    if (count != 1) line += 's';
    line += " (";
    line += kind->advice;
    line += ')';
    lines.push_back(std::move(line));
  }
  return lines;
}

// The height the y axis flips about: the page's, else the lowest point drawn.
double flip_height(const Walk& walk, const std::vector<design::Polyline>& lines,
                   const std::vector<import::EmbeddedImage>& images) {
  if (walk.size) return walk.size->height;
  const bool both = !lines.empty() && !images.empty();
  double lowest = both ? -HUGE_VAL : 0.0;
  for (const design::Polyline& line : lines) {
    for (const geom::Point& p : line.points) lowest = std::max(lowest, p.y);
  }
  for (const import::EmbeddedImage& image : images) lowest = std::max(lowest, image.y + image.height);
  return lowest;
}

// Most points an import flattens to, so that one import stays within about
// 2 s and 500 MB: a file of huge curves could otherwise ask for 500 points a
// curve.
constexpr double max_points = 2'000'000;

std::span<const path::PathSegment> segments_of(const Walk& walk, const DrawnShape& shape) {
  return std::span<const path::PathSegment>(walk.segments[shape.block]).subspan(shape.begin, shape.end - shape.begin);
}

// About how many points path::flatten makes of the shapes.
double flattened_points(const Walk& walk, double tolerance) {
  double points = 0;
  for (const DrawnShape& shape : walk.drawn) points += import::flattened_points(segments_of(walk, shape), tolerance);
  return points;
}

// The polylines of every shape, a colour at a time in the order the colours
// came, each colour's shapes in document order and flattened as one path.
std::vector<design::Polyline> flatten(const Walk& walk, double tolerance) {
  // The shapes grouped by colour, a counting sort that keeps their order.
  std::vector<std::size_t> starts(walk.colors.size() + 1, 0);
  for (const DrawnShape& shape : walk.drawn) ++starts[shape.color + 1];
  for (std::size_t c = 0; c < walk.colors.size(); ++c) starts[c + 1] += starts[c];
  std::vector<std::size_t> order(walk.drawn.size());
  std::vector<std::size_t> next(starts.begin(), starts.end() - 1);
  for (std::size_t i = 0; i < walk.drawn.size(); ++i) order[next[walk.drawn[i].color]++] = i;

  std::vector<design::Polyline> lines;
  for (std::size_t c = 0; c < walk.colors.size(); ++c) {
    path::Flattener flattener(tolerance);
    for (std::size_t k = starts[c]; k < starts[c + 1]; ++k) {
      for (const path::PathSegment& segment : segments_of(walk, walk.drawn[order[k]])) flattener.add(segment);
    }
    for (design::Polyline& line : flattener.finish()) {
      line.color = walk.colors[c];
      lines.push_back(std::move(line));
    }
  }
  return lines;
}

// The tolerance itself, or a coarser one when curves would flatten to more
// than max_points: a drawing that big keeps its shapes, a little less finely.
// Nothing when even the coarsest tolerance leaves too many points.
std::optional<double> bounded_tolerance(const Walk& walk, double tolerance) {
  if (!(tolerance > 0)) return tolerance;
  // Every segment makes a point however coarse the curves get.
  std::size_t segments = 0;
  for (const DrawnShape& shape : walk.drawn) segments += shape.end - shape.begin;
  if (double(segments) > max_points) return std::nullopt;
  for (int step = 0; step < 40; ++step) {
    if (flattened_points(walk, tolerance) <= max_points) return tolerance;
    tolerance *= 4;
  }
  if (flattened_points(walk, tolerance) <= max_points) return tolerance;
  return std::nullopt;
}

}  // namespace

std::variant<import::ImportResult, import::ImportError> read(std::span<const std::uint8_t> bytes,
                                                             double tolerance) {
  std::string storage;
  const std::string_view text = as_utf8(bytes, storage);
  Walk walk;
  walk.budget = ExpansionBudget::for_input(bytes.size());
  const bool whole = read_events(text, walk);
  if (!whole && walk.colors.empty()) return import::ImportError::unreadable;

  const std::optional<double> flatness = bounded_tolerance(walk, tolerance);
  if (!flatness) return import::ImportError::unreadable;
  std::vector<design::Polyline> lines = flatten(walk, *flatness);
  std::vector<import::EmbeddedImage> images = std::move(walk.images);
  // Numbers past the double range (or sums of huge ones) would poison every
  // later step and the design file: such outlines, pictures and page sizes
  // are left out, before the flip and after it.
  if (walk.size && !(std::isfinite(walk.size->width) && std::isfinite(walk.size->height))) {
    walk.size.reset();
  }
  const auto drop_infinite = [&] {
    std::erase_if(lines, [](const design::Polyline& line) { return !finite(line); });
    std::erase_if(images, [](const import::EmbeddedImage& image) { return !finite(image); });
  };
  drop_infinite();
  const double h = flip_height(walk, lines, images);
  const geom::Affine flip{1, 0, 0, -1, 0, h};
  for (design::Polyline& line : lines) {
    for (geom::Point& p : line.points) p = flip.apply(p);
  }
  for (import::EmbeddedImage& image : images) {
    // The box's lower edge in y-down becomes its lower-left corner in y-up.
    image.y = h - image.y - image.height;
  }
  drop_infinite();
  if (lines.empty() && images.empty()) return import::ImportError::noShapes;

  import::ImportResult result;
  result.size = walk.size;
  result.polylines = std::move(lines);
  result.images = std::move(images);
  result.skipped = skipped_lines(walk.skipped);
  result.cut_short = !whole;
  return result;
}

}  // namespace svg
