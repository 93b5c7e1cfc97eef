#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/design/geom.hpp"
#include "core/design/path.hpp"
#include "core/import/import.hpp"
#include "core/import/svg/values.hpp"
#include "core/import/svg/xml.hpp"

// The SVG element walk: the inherited state of every open element, which
// elements are drawn and in what colour, the root's viewport, embedded
// pictures and the count of what was left out. Everything it keeps is in
// root millimetres with y pointing down.
namespace svg {

// The inherited state of one open element.
struct Context {
  std::optional<std::string> stroke;  // as written
  std::optional<std::string> fill;    // as written
  geom::Affine transform;             // user units to root mm, y down
  bool hidden = false;                // this element and all below are not drawn
};

// One drawn shape: its colour's index in Walk::colors, and where its
// segments lie in Walk::segments.
struct DrawnShape {
  std::size_t color;
  std::size_t block;
  std::size_t begin;
  std::size_t end;
};

struct Walk {
  std::optional<geom::Size> size;  // set once, by the first svg element
  std::vector<std::string> colors;  // in the order each first got a shape
  // Every shape's segments in document order, mapped to root mm: one store,
  // so that thousands of colours cost no more than a few, in blocks that a
  // shape never straddles and that never move to grow.
  std::vector<std::vector<path::PathSegment>> segments;
  std::vector<DrawnShape> drawn;  // in document order
  std::vector<import::EmbeddedImage> images;  // root mm, y down
  std::vector<Context> stack;
  std::optional<std::string> style_text;  // while a style element is open
  std::map<std::string, Declarations, std::less<>> rules;  // by selector
  Entities entities;
  std::map<std::string, std::size_t> skipped;  // by key, in byte order
  bool seen_svg = false;
  ExpansionBudget budget;

  // The element's attributes normalised, or nothing when one holds an
  // undeclared entity or a bad reference.
  std::optional<Attributes> attributes(std::span<const RawAttribute> raw);
  // Pushes exactly one context.
  void start(std::string_view qualified_name, const Attributes& attributes);
  // Ends a style sheet; pops one context.
  void end(std::string_view qualified_name);

 private:
  void add_image(const Attributes& attributes, const geom::Affine& parent);
  void add_shape(const std::string& color, const path::Path& shape, const geom::Affine& map);

  struct ColorState {
    std::size_t index;
    std::optional<std::size_t> last_drawn;  // in `drawn`, none before the colour's first segment
  };
  std::unordered_map<std::string, ColorState> color_states_;
  void read_style_sheet(std::string text);
  Declarations cascade(std::string_view name, const Attributes& attributes) const;
};

// The root viewport's map from user units to mm, and the page size it gives.
struct Viewport {
  geom::Affine transform;
  std::optional<geom::Size> size;
};
Viewport root_viewport(const Attributes& attributes);

}  // namespace svg
