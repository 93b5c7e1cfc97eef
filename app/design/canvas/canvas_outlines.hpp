#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/base/json.hpp"

namespace canvas {

// A shape's lines as plain numbers, in its local units.
struct OutlineLine {
  std::string layer;
  bool closed = false;
  std::size_t first = 0;  // index of its first point in ShapeOutline::points
  std::size_t count = 0;  // points, at least 2
  std::size_t layerIndex = 0;  // of `layer` in ShapeOutline::layers
};

struct ShapeOutline {
  std::vector<OutlineLine> lines;
  std::vector<double> points;  // x0, y0, x1, y1, … of every line in turn
  // The layers the lines name, in the order they first name them, and the
  // lines' indices grouped by layer in that order (layer i's are
  // byLayer[layerStarts[i]] up to byLayer[layerStarts[i + 1]]): grouped once
  // when read, so a frame's work per layer grows with the lines alone.
  std::vector<std::string> layers;
  std::vector<std::size_t> byLayer;
  std::vector<std::size_t> layerStarts;
  // Names this reading of the lines among all the cache has made: lines
  // under the same number are the same lines. 0 for a shape read anew every
  // frame.
  std::uint64_t reading = 0;
};

// The indices of layer `index`'s lines.
inline std::span<const std::size_t> linesOfLayer(const ShapeOutline& outline, std::size_t index) {
  return std::span(outline.byLayer).subspan(outline.layerStarts[index],
                                            outline.layerStarts[index + 1] - outline.layerStarts[index]);
}

// The lines of the view's shapes read out of their JSON once per shape and
// revision, so a frame reads numbers rather than JSON values: a revision
// names the content, and moving a shape keeps it. Shapes of one revision and
// layer share one reading: a copy of a large drawing costs no second read.
// Shapes without an id or a revision are read anew every frame.
class OutlineCache {
 public:
  // The shape's lines; the reference holds until the next endFrame.
  const ShapeOutline& of(const Json& shape);
  // Forgets the shapes not asked for since the last call.
  void endFrame();

 private:
  // The shared reading of these lines, read now when none is held.
  std::shared_ptr<const ShapeOutline> reading(std::string_view revision, const Json* layer, const Json& lines);

  struct Entry {
    std::string id;
    std::string rev;
    std::size_t jsonLines = 0;  // a cheap check that the lines are those read
    std::shared_ptr<const ShapeOutline> outline;
    unsigned frame = 0;
  };
  std::unordered_map<std::string, Entry> entries_;
  // Readings by revision, the shape's layer and the count of its lines,
  // which together name its lines: a line's layer is its colour's, else the
  // shape's. Held while some entry holds them.
  std::unordered_map<std::string, std::weak_ptr<const ShapeOutline>> readings_;
  std::uint64_t lastReading_ = 0;
  std::deque<ShapeOutline> unnamed_;  // this frame's shapes without an id or revision
  unsigned frame_ = 1;
  std::size_t asked_ = 0;  // entries asked for this frame
  std::size_t places_ = 0;  // named shapes asked for this frame, in turn
  std::vector<Entry*> byPlace_;  // the entry each of them had last frame
};

}  // namespace canvas
