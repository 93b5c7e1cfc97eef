#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/design/geom.hpp"
#include "core/burn/origin.hpp"
#include "core/session/variables.hpp"

// The design document: the bed, its layers (one burn operation each) and its
// shapes. Every record is a plain value; copying a design copies everything
// but its shapes and picture bytes, which copies share until one is changed.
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

// The shapes of a design, in drawing order, each held once and shared by
// every copy of the list: undo steps, saves and burns copy pointers, not
// outlines. Reading gives the shapes as they are; changing one goes through
// edit(), which copies that shape first when another list still holds it, so
// no copy ever sees another's change.
class ShapeList {
  // Shared between copies, changed in place only while this list alone holds it.
  using Slots = std::vector<std::shared_ptr<DesignShape>>;

 public:
  class const_iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using iterator_concept = std::random_access_iterator_tag;
    using value_type = DesignShape;
    using difference_type = std::ptrdiff_t;
    using pointer = const DesignShape*;
    using reference = const DesignShape&;

    const_iterator() = default;
    reference operator*() const { return **at_; }
    pointer operator->() const { return at_->get(); }
    reference operator[](difference_type n) const { return *at_[n]; }
    const_iterator& operator++() { ++at_; return *this; }
    const_iterator operator++(int) { return const_iterator(at_++); }
    const_iterator& operator--() { --at_; return *this; }
    const_iterator operator--(int) { return const_iterator(at_--); }
    const_iterator& operator+=(difference_type n) { at_ += n; return *this; }
    const_iterator& operator-=(difference_type n) { at_ -= n; return *this; }
    friend const_iterator operator+(const_iterator i, difference_type n) { return i += n; }
    friend const_iterator operator+(difference_type n, const_iterator i) { return i += n; }
    friend const_iterator operator-(const_iterator i, difference_type n) { return i -= n; }
    friend difference_type operator-(const const_iterator& a, const const_iterator& b) { return a.at_ - b.at_; }
    friend bool operator==(const const_iterator&, const const_iterator&) = default;
    friend auto operator<=>(const const_iterator&, const const_iterator&) = default;

   private:
    friend class ShapeList;
    explicit const_iterator(Slots::const_iterator at) : at_(at) {}
    Slots::const_iterator at_;
  };
  using iterator = const_iterator;
  using value_type = DesignShape;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using reference = const DesignShape&;
  using const_reference = const DesignShape&;

  ShapeList() = default;
  ShapeList(std::initializer_list<DesignShape> shapes) : ShapeList(shapes.begin(), shapes.end()) {}
  ShapeList(std::vector<DesignShape> shapes) {  // NOLINT: a list of new shapes converts as it is
    slots_.reserve(shapes.size());
    for (DesignShape& shape : shapes) push_back(std::move(shape));
  }
  template <typename Iterator>
  ShapeList(Iterator first, Iterator last) {
    for (; first != last; ++first) push_back(*first);
  }

  std::size_t size() const { return slots_.size(); }
  bool empty() const { return slots_.empty(); }
  std::size_t capacity() const { return slots_.capacity(); }
  void reserve(std::size_t count) { slots_.reserve(count); }
  const_iterator begin() const { return const_iterator(slots_.begin()); }
  const_iterator end() const { return const_iterator(slots_.end()); }
  const DesignShape& operator[](std::size_t index) const { return *slots_[index]; }
  const DesignShape& front() const { return *slots_.front(); }
  const DesignShape& back() const { return *slots_.back(); }

  // The shape at `index` to change, this list's own.
  DesignShape& edit(std::size_t index) {
    std::shared_ptr<DesignShape>& slot = slots_[index];
    if (slot.use_count() > 1) {
      slot = std::make_shared<DesignShape>(*slot);
    } else {
      // The count is read relaxed; another thread's last reads of the shape
      // (the saver's, say) come before it let go, and so before this change.
      std::atomic_thread_fence(std::memory_order_acquire);
    }
    return *slot;
  }
  DesignShape& edit(const_iterator at) { return edit(static_cast<std::size_t>(at - begin())); }
  DesignShape& edit_back() { return edit(size() - 1); }

  // Changes, with `change`, each shape `pick` chooses; the others stay shared.
  template <typename Pick, typename Change>
  void edit_if(Pick pick, Change change) {
    for (std::size_t i = 0; i < slots_.size(); ++i) {
      if (pick(std::as_const(*slots_[i]))) change(edit(i));
    }
  }

  void push_back(DesignShape shape) { slots_.push_back(std::make_shared<DesignShape>(std::move(shape))); }
  template <typename... Arguments>
  DesignShape& emplace_back(Arguments&&... arguments) {
    slots_.push_back(std::make_shared<DesignShape>(std::forward<Arguments>(arguments)...));
    return *slots_.back();
  }
  const_iterator insert(const_iterator at, DesignShape shape) {
    return const_iterator(slots_.insert(at.at_, std::make_shared<DesignShape>(std::move(shape))));
  }
  // The shapes of another list, shared with it.
  const_iterator insert(const_iterator at, const_iterator first, const_iterator last) {
    return const_iterator(slots_.insert(at.at_, first.at_, last.at_));
  }
  const_iterator erase(const_iterator at) { return const_iterator(slots_.erase(at.at_)); }
  const_iterator erase(const_iterator first, const_iterator last) {
    return const_iterator(slots_.erase(first.at_, last.at_));
  }
  void pop_back() { slots_.pop_back(); }
  void clear() { slots_.clear(); }
  void swap(ShapeList& other) noexcept { slots_.swap(other.slots_); }
  // Trades the places of two shapes.
  void swap(std::size_t a, std::size_t b) { slots_[a].swap(slots_[b]); }

  template <typename Predicate>
  friend std::size_t erase_if(ShapeList& list, Predicate keep_out) {
    return std::erase_if(list.slots_, [&](const std::shared_ptr<DesignShape>& slot) { return keep_out(*slot); });
  }
  // Reorders the shapes as std::stable_sort would by `less`.
  template <typename Less>
  void stable_sort(Less less) {
    std::stable_sort(slots_.begin(), slots_.end(),
                     [&](const std::shared_ptr<DesignShape>& a, const std::shared_ptr<DesignShape>& b) {
                       return less(std::as_const(*a), std::as_const(*b));
                     });
  }

  friend bool operator==(const ShapeList& a, const ShapeList& b) {
    return std::equal(a.slots_.begin(), a.slots_.end(), b.slots_.begin(), b.slots_.end(),
                      [](const auto& x, const auto& y) { return x == y || *x == *y; });
  }

 private:
  Slots slots_;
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
  ShapeList shapes;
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
