#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/design/geom.hpp"
#include "core/burn/origin.hpp"
#include "core/session/variables.hpp"

// The design document: the bed, its layers (one burn operation each) and its
// shapes. Every record is a plain value; copying a design copies everything
// but picture bytes, which are immutable and shared.
namespace design {

using Point = geom::Point;
using Size = geom::Size;

enum class LayerMode : std::uint8_t { line, fill, image };

enum class DitherMode : std::uint8_t {
  threshold, ordered, floydSteinberg, atkinson, jarvis, stucki, grayscale
};

struct DesignLayer {
  std::string id;
  std::string name;
  std::string color_hex;  // "#" and six hexadecimal digits
  LayerMode mode = LayerMode::line;
  double speed = 0;      // mm/min
  double power = 0;      // percent of full power
  std::int64_t passes = 1;
  bool visible = true;   // canvas only; no effect on the burn
  bool output = true;    // burned at all
  double interval = 0.1;  // mm between scan lines
  double overscan = 2.5;  // mm run past each scan line's ends
  bool bidirectional = true;
  double hatch_angle = 0;  // degrees
  DitherMode dither = DitherMode::jarvis;
  bool invert = false;
  double min_power = 0;    // percent, grayscale dither only
  bool cross_hatch = false;
  double morv_offset = 0;  // cut-width offset, mm
  std::int64_t tab_count = 0;
  double tab_width = 1.0;  // mm
  bool air_assist = false;
  double z_step = 0;       // mm lowered after each pass

  // A layer with a new id, these five settings and every other field at its default.
  static DesignLayer make(std::string name, std::string color_hex, LayerMode mode, double speed,
                          double power);
  // The four layers of a new design: Cut, Score, Fill, Image.
  static std::vector<DesignLayer> defaults();

  friend bool operator==(const DesignLayer&, const DesignLayer&) = default;
};

struct Polyline {
  std::vector<Point> points;  // mm
  bool closed = false;
  // The drawing colour of an imported path; absent for text outlines and the like.
  std::optional<std::string> color;

  friend bool operator==(const Polyline&, const Polyline&) = default;
};

enum class TextPathKind : std::uint8_t { arc, outline };

struct TextPath {
  TextPathKind kind = TextPathKind::arc;
  double radius = 0;         // arc: mm; below 0.5 counts as 0.5
  bool bottom = false;       // arc: along the circle's bottom
  std::vector<Point> points;  // outline: the guide
  bool closed = false;       // outline
  bool reversed = false;     // outline: walked from the last point
  double position = 0;       // middle of the text along the guide, fraction of its length
  // Guide-coordinate position of the laid-out outline's bottom-left corner.
  std::optional<Point> origin;

  friend bool operator==(const TextPath&, const TextPath&) = default;
};

struct TextSettings {
  std::string string;  // may hold fields in braces
  std::string font_name;
  double size = 0;     // mm; 0 or less draws nothing
  std::optional<TextPath> path;

  // True when the text holds at least one field in braces.
  bool has_fields() const;

  friend bool operator==(const TextSettings&, const TextSettings&) = default;
};

struct ToneAdjust {
  double brightness = 0;
  double contrast = 0;
  double gamma = 1;
  friend bool operator==(const ToneAdjust&, const ToneAdjust&) = default;
};

// Immutable picture bytes shared between copies, so undo steps and burns copy none.
class PictureBytes {
 public:
  PictureBytes();
  explicit PictureBytes(std::vector<std::uint8_t> bytes);

  const std::vector<std::uint8_t>& bytes() const { return *buffer_; }
  std::size_t size() const { return buffer_->size(); }

  friend bool operator==(const PictureBytes& a, const PictureBytes& b) {
    return a.buffer_ == b.buffer_ || *a.buffer_ == *b.buffer_;
  }

 private:
  std::shared_ptr<const std::vector<std::uint8_t>> buffer_;
};

struct ImageSpec {
  PictureBytes data;  // a PNG file
  std::int64_t pixel_width = 0;
  std::int64_t pixel_height = 0;
  ToneAdjust tone;
  friend bool operator==(const ImageSpec&, const ImageSpec&) = default;
};

struct VectorContent {
  std::vector<Polyline> polylines;  // the shape's own mm
  friend bool operator==(const VectorContent&, const VectorContent&) = default;
};

struct TextContent {
  TextSettings text;
  std::vector<Polyline> outline;  // the text as outlines, the shape's own mm
  friend bool operator==(const TextContent&, const TextContent&) = default;
};

struct ImageContent {
  ImageSpec image;
  friend bool operator==(const ImageContent&, const ImageContent&) = default;
};

using ShapeContent = std::variant<VectorContent, TextContent, ImageContent>;

// The content box's place on the bed: (x, y) is the unrotated box's
// bottom-left corner; rotation is counter-clockwise about its centre.
struct Placement {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  double rotation = 0;  // degrees
  friend bool operator==(const Placement&, const Placement&) = default;
};

struct DesignShape {
  std::string id;
  std::string name;
  std::string layer_id;
  ShapeContent content;
  Size local_size;  // the content's box runs from (0, 0) to this size
  Placement placement;
  // Drawings: polyline colour → id of the layer that colour burns on.
  std::map<std::string, std::string> color_layers;
  std::optional<std::string> group_id;

  friend bool operator==(const DesignShape&, const DesignShape&) = default;
};

// The bed sizes a design may be given, mm on each side: far beyond any
// laser's work area, yet small enough that grids, fills and pictures made to
// the bed's size stay bounded.
inline constexpr double min_bed_size = 1;
inline constexpr double max_bed_size = 5000;
inline constexpr std::string_view bed_size_text = "The bed must be between 1 and 5,000 mm on each side.";

// True for a size within [min_bed_size, max_bed_size]; false for NaN.
constexpr bool bed_size_allowed(double size) { return size >= min_bed_size && size <= max_bed_size; }

struct Design {
  double bed_width = 0;   // mm
  double bed_height = 0;  // mm
  double full_power_s = 0;  // the laser's S value for full power
  std::vector<DesignLayer> layers;
  std::vector<DesignShape> shapes;
  origin::JobOrigin origin;
  variables::TextVariables variables;

  friend bool operator==(const Design&, const Design&) = default;
};

// True when both sides of the design's bed are allowed sizes.
inline bool bed_allowed(const Design& design) {
  return bed_size_allowed(design.bed_width) && bed_size_allowed(design.bed_height);
}

// A new random version-4 UUID in upper case, from the operating system's
// random source; throws std::system_error when that source fails.
std::string new_id();

}  // namespace design
