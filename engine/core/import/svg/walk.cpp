/*
 * Turns the starts and ends of SVG elements into shapes of one flat colour each, embedded pictures
 * and a page size, all in root millimetres. start() derives an element's Context from the one on
 * top of the stack and end() takes it off again, so the two calls must come in pairs. The colour
 * comes out of cascade(), and add_shape() maps the outline into a segment store that all colours
 * share. A style element's text becomes rules when the element ends, so a rule reaches only
 * elements started after that.
 */
#include "core/import/svg/walk.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <type_traits>
#include <variant>

#include "core/base/json.hpp"
#include "core/base/unicode.hpp"
#include "core/import/svg/image_header.hpp"
#include "core/import/svg/path_data.hpp"

namespace svg {

namespace {

// 25.4 mm to the inch over 96 CSS pixels to the inch.
constexpr double px_mm = 0.26458333333333334;

// Segments a block of the walk's store holds, about 3.5 MB.
constexpr std::size_t segment_block = std::size_t{1} << 16;

// Never drawn, and nothing beneath them is either.
constexpr std::array<std::string_view, 16> never_drawn{
    "defs",   "mask",   "desc",    "text",   "use",      "style",    "title",          "image",
    "symbol", "marker", "filter",  "pattern", "clipPath", "metadata", "linearGradient",
    "radialGradient"};

// Only these names are handed to shape_path. Any other name that is not in never_drawn, such as g,
// draws nothing itself but still passes its colours and transform down.
constexpr std::array<std::string_view, 7> shapes{"path",    "rect",     "line",   "circle",
                                                 "ellipse", "polyline", "polygon"};

template <std::size_t N>
bool is_one_of(std::string_view name, const std::array<std::string_view, N>& names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The attribute must be exactly "none". The style text is searched with its blanks removed, so
// "display: none" and "display : none" both match.
bool hidden_by_display(const Attributes& attributes) {
  if (const std::string* display = attributes.find("display"); display && *display == "none") {
    return true;
  }
  const std::string* style = attributes.find("style");
  if (!style) return false;
  std::string packed;
  packed.reserve(style->size());
  for (const char c : *style) {
    if (c != ' ') packed += c;
  }
  return packed.find("display:none") != std::string::npos;
}

// Stroke goes before fill. A stroke that parse_color reads as no paint falls through to the fill,
// and a missing or unpainted fill gives black, so every shape gets a colour: stroke "none" with
// fill "#ff0000" gives "#ff0000".
std::string color_of(const Context& context) {
  if (context.stroke) {
    if (std::optional<std::string> stroke = parse_color(*context.stroke)) return *stroke;
  }
  if (!context.fill) return "#000000";
  return parse_color(*context.fill).value_or("#000000");
}

std::optional<double> units(const Attributes& attributes, std::string_view name) {
  const std::string* value = attributes.find(name);
  return value ? user_units(*value) : std::nullopt;
}

// Base64 text with every white-space character taken out.
std::string without_white_space(std::string_view text) {
  // Wrapped base64 arrives with blanks where its line ends were, since normalise_attribute has
  // already replaced them. Bytes below 0x80 are tested directly; longer sequences are decoded
  // whole, so a character is either dropped or copied with all its bytes.
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[at]);
    if (c < 0x80) {
      ++at;
      if (!unicode::is_white_space(c)) out += static_cast<char>(c);
      continue;
    }
    const std::size_t begin = at;
    if (!unicode::is_white_space(unicode::decode_utf8(text, at))) {
      out.append(text.substr(begin, at - begin));
    }
  }
  return out;
}

}  // namespace

// Fits the viewBox into the page at one scale and centres it. A page of 100 by 100 mm with viewBox
// "0 0 200 100" has sx 0.5 and sy 1, so s is 0.5, the content is 50 mm high and ty is 25. A
// missing width or height is taken from the viewBox at one px per unit.
Viewport root_viewport(const Attributes& attributes) {
  const geom::Affine css_px = geom::Affine::scale(px_mm, px_mm);
  if (attributes.empty()) return {css_px, std::nullopt};
  const auto length = [&](std::string_view name) -> std::optional<double> {
    const std::string* value = attributes.find(name);
    return value ? length_mm(*value) : std::nullopt;
  };
  const std::optional<double> width = length("width");
  const std::optional<double> height = length("height");
  std::array<double, 4> box{};
  std::size_t count = 0;
  if (const std::string* view_box = attributes.find("viewBox")) {
    Scanner scanner{*view_box};
    while (const std::optional<double> value = scanner.number()) {
      // Numbers past the fourth are counted but not stored, so a list of five fails the count == 4
      // test instead of passing as its first four.
      if (count < box.size()) box[count] = *value;
      ++count;
    }
  }
  const auto [vx, vy, vw, vh] = box;
  if (count == 4 && vw > 0 && vh > 0) {
    const double w = width ? *width : vw * px_mm;
    const double h = height ? *height : vh * px_mm;
    const double sx = w / vw, sy = h / vh;
    // Lengths can be NaN, because parse_double accepts the word. A NaN sy leaves the scale to the
    // width alone.
    const double s = std::isnan(sy) ? sx : std::min(sx, sy);
    const double tx = (w - s * vw) / 2, ty = (h - s * vh) / 2;
    // The offset sends the viewBox corner (vx, vy) to (tx, ty), so a viewBox that doesn't start at
    // 0 still lands on the page.
    return {{s, 0, 0, s, tx - s * vx, ty - s * vy}, geom::Size{w, h}};
  }
  // Without a usable viewBox, units are plain CSS pixels, and the page has a size only if both
  // lengths were read.
  if (width && height) return {css_px, geom::Size{*width, *height}};
  return {css_px, std::nullopt};
}

// One unreadable value refuses the whole element. The budget belongs to the walk, so each
// element's entity text uses up what is left for later ones.
std::optional<Attributes> Walk::attributes(std::span<const RawAttribute> raw) {
  std::vector<Attributes::Entry> entries;
  entries.reserve(raw.size());
  for (const RawAttribute& attribute : raw) {
    std::optional<std::string> value = normalise_attribute(attribute.value, entities, budget);
    if (!value) return std::nullopt;
    entries.emplace_back(attribute.name, std::move(*value));
  }
  return Attributes(std::move(entries));
}

// Applies the sources from weakest to strongest, each overwriting the last: the stroke and fill
// attributes, the rule for the element name, the class rules in the order the class attribute
// lists them, then the style attribute. With fill="red", a rule ".a{fill:blue}" and
// style="fill:green" on an element of class a, the fill ends up green.
Declarations Walk::cascade(std::string_view name, const Attributes& attributes) const {
  Declarations properties;
  if (const std::string* stroke = attributes.find("stroke")) properties["stroke"] = *stroke;
  if (const std::string* fill = attributes.find("fill")) properties["fill"] = *fill;
  const auto apply = [&](std::string_view selector) {
    const auto rule = rules.find(selector);
    if (rule == rules.end()) return;
    for (const auto& [property, value] : rule->second) properties.insert_or_assign(property, value);
  };
  // Rules hold stroke and fill alone (read_style_sheet), so a long class
  // list costs little per class.
  if (!rules.empty()) {
    apply(name);
    if (const std::string* classes = attributes.find("class")) {
      std::string selector;
      for (const std::string_view token : import::split_swift(*classes, ' ')) {
        selector.assign(1, '.');
        selector += token;
        apply(selector);
      }
    }
  }
  if (const std::string* style = attributes.find("style")) {
    for (auto& [property, value] : declarations(*style)) {
      properties.insert_or_assign(property, std::move(value));
    }
  }
  return properties;
}

void Walk::start(std::string_view qualified_name, const Attributes& attributes) {
  const std::string name = local_name(qualified_name);
  // Copied rather than referenced, because the push_back calls below may move the stack's
  // elements.
  const Context parent = stack.empty() ? Context{} : stack.back();
  // Comes before the hidden test, so a style element inside defs or a hidden group still has its
  // sheet read.
  if (name == "style") style_text.emplace();
  if (parent.hidden || hidden_by_display(attributes)) {
    // The colours can be left empty because nothing below a hidden element is drawn. The context
    // is still pushed, since end() pops one for each element.
    stack.push_back({std::nullopt, std::nullopt, parent.transform, true});
    return;
  }
  // Pictures are taken here because "image" is also in never_drawn and returns just below. Under a
  // hidden parent this point isn't reached, so such pictures are neither kept nor counted as
  // skipped.
  if (name == "image") add_image(attributes, parent.transform);
  if (name == "use" || name == "text") ++skipped[name];
  if (is_one_of(name, never_drawn)) {
    stack.push_back({std::nullopt, std::nullopt, parent.transform, true});
    return;
  }
  geom::Affine base = parent.transform;
  // Only the first svg element sets the viewport and page size; a nested one is treated like a
  // group and keeps its parent's map.
  if (name == "svg" && !seen_svg) {
    seen_svg = true;
    Viewport viewport = root_viewport(attributes);
    base = viewport.transform;
    size = viewport.size;
  }
  geom::Affine transform = base;
  if (const std::string* own = attributes.find("transform")) {
    // The element's own transform acts on its coordinates first, then the inherited map takes the
    // result to root mm. Swapping the two would scale its translations wrongly.
    transform = parse_transform(*own).then(base);
  }
  Declarations properties = cascade(name, attributes);
  // Starts from the parent's paint, so a property the cascade doesn't give is inherited.
  Context context{parent.stroke, parent.fill, transform, false};
  if (auto stroke = properties.find("stroke"); stroke != properties.end()) {
    context.stroke = std::move(stroke->second);
  }
  if (auto fill = properties.find("fill"); fill != properties.end()) {
    context.fill = std::move(fill->second);
  }
  const bool shape = is_one_of(name, shapes);
  // Has to be worked out before the context is moved onto the stack.
  const std::string color = shape ? color_of(context) : std::string();
  // Pushed before the outline is tried, so an element whose outline can't be built still has a
  // context for end() to pop.
  stack.push_back(std::move(context));
  if (!shape) return;
  if (const std::optional<path::Path> outline = shape_path(name, attributes)) {
    add_shape(color, *outline, transform);
  }
}

void Walk::add_shape(const std::string& color, const path::Path& shape, const geom::Affine& map) {
  // A shape's segments begin with a MoveTo and need no replay to stay well
  // formed, with one exception kept from a path of the colour's shapes laid
  // end to end: a MoveTo replaces the colour's trailing one.
  const auto [found, added] = color_states_.try_emplace(color, ColorState{colors.size(), std::nullopt});
  if (added) colors.push_back(color);
  // The colour is listed by now, so a shape without segments can leave a colour that has no entry
  // in `drawn`.
  if (shape.segments().empty()) return;
  ColorState& state = found->second;
  if (state.last_drawn) {
    DrawnShape& last = drawn[*state.last_drawn];
    if (last.end > last.begin && std::holds_alternative<path::MoveTo>(segments[last.block][last.end - 1])) {
      // Only the range shrinks; the MoveTo stays in its block, outside any shape. After "M0 0 L5 0
      // M9 9", the next shape of that colour cuts the range from three segments to two.
      --last.end;
    }
  }
  state.last_drawn = drawn.size();
  const std::size_t count = shape.segments().size();
  // Opens a new block rather than let push_back outgrow the reserved capacity. With 65,000 of
  // 65,536 places used, a shape of 1,000 segments starts a new block and the rest of the old one
  // stays unused. A shape larger than segment_block gets a block of its own length.
  if (segments.empty() || segments.back().size() + count > segments.back().capacity()) {
    segments.emplace_back().reserve(std::max(segment_block, count));
  }
  std::vector<path::PathSegment>& block = segments.back();
  const std::size_t begin = block.size();
  for (const path::PathSegment& segment : shape.segments()) {
    block.push_back(std::visit(
        [&](const auto& s) -> path::PathSegment {
          using S = std::decay_t<decltype(s)>;
          // An affine map of a Bézier curve is the curve of its mapped control points, so mapping
          // the points is exact. The last branch handles segments that hold just `to`; a new kind
          // with more points needs a branch of its own.
          if constexpr (std::is_same_v<S, path::QuadTo>) {
            return path::QuadTo{map.apply(s.control), map.apply(s.to)};
          } else if constexpr (std::is_same_v<S, path::CubicTo>) {
            return path::CubicTo{map.apply(s.control1), map.apply(s.control2), map.apply(s.to)};
          } else if constexpr (std::is_same_v<S, path::ClosePath>) {
            return s;
          } else {
            return S{map.apply(s.to)};
          }
        },
        segment));
  }
  drawn.push_back({state.index, segments.size() - 1, begin, block.size()});
}

// Keeps a picture as its bytes and an upright box in root mm. The parent's map is passed in
// because start() calls this before it applies the element's own transform. Each way out without a
// picture adds to `skipped`.
void Walk::add_image(const Attributes& attributes, const geom::Affine& parent) {
  geom::Affine transform = parent;
  if (const std::string* own = attributes.find("transform")) {
    transform = parse_transform(*own).then(parent);
  }
  const std::string* href = attributes.find("xlink:href");
  if (!href) href = attributes.find("href");
  if (!href || !href->starts_with("data:")) {
    ++skipped["linked image"];
    return;
  }
  const std::size_t comma = href->find(',');
  // ";base64" has to stand before the first comma, as in "data:image/png;base64,"; data in another
  // encoding counts as unreadable.
  if (comma == std::string::npos ||
      std::string_view(*href).substr(0, comma).find(";base64") == std::string_view::npos) {
    ++skipped["unreadable image"];
    return;
  }
  json::Result<std::vector<std::uint8_t>> decoded =
      json::base64_decode(without_white_space(std::string_view(*href).substr(comma + 1)));
  const std::optional<PixelSize> pixels =
      decoded ? image_pixel_size(*decoded) : std::optional<PixelSize>();
  if (!pixels) {
    ++skipped["unreadable image"];
    return;
  }
  const double pw = pixels->width, ph = pixels->height;
  // A missing or percentage width or height falls back to the pixel count, taking one pixel as one
  // user unit.
  double x = units(attributes, "x").value_or(0);
  double y = units(attributes, "y").value_or(0);
  double w = units(attributes, "width").value_or(pw);
  double h = units(attributes, "height").value_or(ph);
  const std::string* aspect = attributes.find("preserveAspectRatio");
  // Any value but "none", or no value, fits the picture inside the box and centres it. For 200 by
  // 100 pixels in a 100 by 100 box, s is 0.5, the height becomes 50 and y moves down by 25.
  if (!aspect || trim_blanks(*aspect) != "none") {
    const double sx = w / pw, sy = h / ph;
    const double s = std::isnan(sy) ? sx : std::min(sy, sx);
    const double fitted_w = s * pw, fitted_h = s * ph;
    x += (w - fitted_w) / 2;
    y += (h - fitted_h) / 2;
    w = fitted_w;
    h = fitted_h;
  }
  // A negative width or height puts the far corner first: x 5 with w -10 gives left -5 and right
  // 5.
  const double left = std::min(x, x + w), top = std::min(y, y + h);
  const double right = left + std::abs(w), bottom = top + std::abs(h);
  const std::array<geom::Point, 4> corners{transform.apply({left, top}), transform.apply({right, top}),
                                           transform.apply({right, bottom}),
                                           transform.apply({left, bottom})};
  // A turned or skewed picture is stored as the upright box around its four mapped corners, so a
  // quarter turn of 40 by 20 gives 20 by 40.
  double min_x = corners[0].x, max_x = corners[0].x, min_y = corners[0].y, max_y = corners[0].y;
  for (const geom::Point& p : corners) {
    min_x = std::min(min_x, p.x);
    max_x = std::max(max_x, p.x);
    min_y = std::min(min_y, p.y);
    max_y = std::max(max_y, p.y);
  }
  images.push_back({std::move(*decoded), min_x, min_y, max_x - min_x, max_y - min_y});
}

void Walk::end(std::string_view qualified_name) {
  // The name is checked as well, so the end of an element nested in the style element doesn't
  // close the sheet early.
  if (style_text && local_name(qualified_name) == "style") {
    std::string text = std::move(*style_text);
    style_text.reset();
    read_style_sheet(std::move(text));
  }
  if (!stack.empty()) stack.pop_back();
}

namespace {

// Comments out, as if each were cut in turn from the front: a cut can join a
// "/" and a "*" into a new opening. One pass, so a sheet of many comments
// costs no more than its length.
std::string without_comments(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    if (!out.empty() && out.back() == '/' && text[at] == '*') {
      const std::size_t close = text.find("*/", at + 1);
      if (close == std::string_view::npos) break;
      out.pop_back();
      at = close + 2;
      continue;
    }
    const std::size_t open = text.find("/*", at);
    const std::size_t close = open == std::string_view::npos ? open : text.find("*/", open + 2);
    // An opening that is never closed is no comment: the rest of the text is kept as it stands.
    if (close == std::string_view::npos) break;
    out.append(text.substr(at, open - at));
    at = close + 2;
  }
  if (at < text.size()) out.append(text.substr(at));
  return out;
}

}  // namespace

// Reads the sheet as pairs of selector list and braced body, and stops at the first body without a
// closing brace. Rules add to those of earlier sheets.
void Walk::read_style_sheet(std::string sheet) {
  const std::string text = without_comments(sheet);
  std::size_t at = 0;
  while (true) {
    const std::size_t open = text.find('{', at);
    if (open == std::string::npos) break;
    const std::size_t close = text.find('}', open);
    if (close == std::string::npos) break;
    // Only stroke and fill are ever read from a rule; keeping just those
    // bounds the cost of long selector lists over long bodies.
    Declarations body = declarations(std::string_view(text).substr(open + 1, close - open - 1));
    std::erase_if(body, [](const auto& entry) { return entry.first != "stroke" && entry.first != "fill"; });
    for (const std::string_view piece :
         import::split_swift(std::string_view(text).substr(at, open - at), ',')) {
      const std::string_view selector = trim_ws(piece);
      // A selector with a blank inside, such as "g path", is left out, because cascade() looks up
      // only an element name or a "." and a class.
      if (selector.empty() || selector.find(' ') != std::string_view::npos) continue;
      auto rule = rules.find(selector);
      if (rule == rules.end()) rule = rules.emplace(std::string(selector), Declarations{}).first;
      // Merged property by property: "rect{fill:red}" followed by "rect{stroke:blue}" leaves rect
      // with both, and a repeated property takes the later value.
      for (const auto& [property, value] : body) rule->second.insert_or_assign(property, value);
    }
    at = close + 1;
  }
}

}  // namespace svg
