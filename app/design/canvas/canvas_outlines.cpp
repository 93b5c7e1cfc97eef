/*
 * Turns the JSON lines of shapes into flat arrays of numbers and keeps them from frame to frame.
 * `of` finds a shape's entry and returns its outline while the revision and line count still
 * match; otherwise `reading` looks for the same content already held for another shape before
 * `read` parses it. Entries own the outlines and `readings_` only watches them, so a reading dies
 * with its last owner. `endFrame` must close each frame, since it resets the place counter that
 * the next frame's lookups start from.
 */
#include "app/design/canvas/canvas_outlines.hpp"

#include <algorithm>
#include <string>
#include <string_view>

namespace canvas {

namespace {

// Anything but a number counts as 0, which keeps the x, y pairing of the values after it.
double numberOf(const Json& value) {
  if (const double* exact = value.get_ptr<const double*>()) return *exact;
  return value.is_number() ? value.get<double>() : 0.0;
}

// Lines of fewer than two points draw nothing and are left out.
void read(const Json& lines, ShapeOutline& outline) {
  outline.lines.clear();
  outline.points.clear();
  outline.layers.clear();
  std::unordered_map<std::string, std::size_t> layerIndex;
  for (const Json& line : lines) {
    if (!line.is_object()) continue;
    const auto points = line.find("points");
    if (points == line.end() || !points->is_array() || points->size() < 4) continue;
    OutlineLine read;
    const auto layer = line.find("layer");
    if (layer != line.end() && layer->is_string()) read.layer = layer->get<std::string>();
    const auto closed = line.find("closed");
    read.closed = closed != line.end() && closed->is_boolean() && closed->get<bool>();
    read.first = outline.points.size() / 2;
    // An odd trailing number is dropped: 7 values make 3 points.
    read.count = points->size() / 2;
    for (std::size_t i = 0; i < 2 * read.count; ++i) outline.points.push_back(numberOf((*points)[i]));
    const auto [known, added] = layerIndex.try_emplace(read.layer, outline.layers.size());
    if (added) outline.layers.push_back(read.layer);
    read.layerIndex = known->second;
    outline.lines.push_back(std::move(read));
  }
  // A counting sort: each layer's lines in their own order.
  outline.layerStarts.assign(outline.layers.size() + 1, 0);
  // Counts go one slot late so that the running sum yields starts: lines on layers A, B, A count
  // as 0, 2, 1, sum to 0, 2, 3 and give `byLayer` 0, 2, 1.
  for (const OutlineLine& line : outline.lines) ++outline.layerStarts[line.layerIndex + 1];
  for (std::size_t i = 1; i < outline.layerStarts.size(); ++i) outline.layerStarts[i] += outline.layerStarts[i - 1];
  outline.byLayer.resize(outline.lines.size());
  std::vector<std::size_t> next(outline.layerStarts.begin(), outline.layerStarts.end() - 1);
  for (std::size_t i = 0; i < outline.lines.size(); ++i) outline.byLayer[next[outline.lines[i].layerIndex]++] = i;
}

}  // namespace

const ShapeOutline& OutlineCache::of(const Json& shape) {
  static const Json none = Json::array();
  const Json* id = nullptr;
  const Json* rev = nullptr;
  const Json* layer = nullptr;
  const Json* lines = &none;
  // One pass over the entry's members rather than a search for each.
  if (shape.is_object()) {
    for (const auto& [key, value] : shape.get_ref<const Json::object_t&>()) {
      if (std::string_view(key) == "id") id = &value;
      else if (std::string_view(key) == "rev") rev = &value;
      else if (std::string_view(key) == "layer") layer = &value;
      else if (std::string_view(key) == "lines" && value.is_array()) lines = &value;
    }
  }
  if (!id || !id->is_string() || !rev || rev->is_null()) {
    // A deque, because growing it at the end leaves the references already handed out this frame
    // valid.
    read(*lines, unnamed_.emplace_back());
    return unnamed_.back();
  }
  const std::string& name = id->get_ref<const std::string&>();
  // The view lists its shapes in the same order frame after frame: the
  // entry asked for at the same place last frame is tried before the table.
  const std::size_t place = places_++;
  // The id is compared because shapes may have been added, removed or reordered since.
  Entry* entry = place < byPlace_.size() && byPlace_[place]->id == name ? byPlace_[place] : nullptr;
  if (!entry) {
    entry = &entries_[name];
    entry->id = name;
  }
  if (place < byPlace_.size()) byPlace_[place] = entry;
  else byPlace_.push_back(entry);
  // An id listed twice counts once, or `asked_` could reach the table's size and hide a stale
  // entry from `endFrame`.
  if (entry->frame != frame_) {
    entry->frame = frame_;
    ++asked_;
  }
  const std::string revText = rev->is_string() ? std::string() : rev->dump();
  const std::string_view revision = rev->is_string() ? std::string_view(rev->get_ref<const std::string&>()) : revText;
  if (!entry->outline || entry->rev != revision || entry->jsonLines != lines->size()) {
    entry->rev = revision;
    entry->jsonLines = lines->size();
    entry->outline = reading(revision, layer, *lines);
  }
  return *entry->outline;
}

std::shared_ptr<const ShapeOutline> OutlineCache::reading(std::string_view revision, const Json* layer,
                                                          const Json& lines) {
  std::string key(revision);
  key += '\n';
  if (layer && layer->is_string()) key += layer->get_ref<const std::string&>();
  key += '\n';
  key += std::to_string(lines.size());
  // A new key and an expired reading both fail the lock, so either is read into this slot.
  std::weak_ptr<const ShapeOutline>& held = readings_[key];
  if (auto shared = held.lock()) return shared;
  auto outline = std::make_shared<ShapeOutline>();
  read(lines, *outline);
  outline->reading = ++lastReading_;
  held = outline;
  return outline;
}

void OutlineCache::endFrame() {
  if (asked_ < entries_.size()) {
    for (auto entry = entries_.begin(); entry != entries_.end();) {
      entry = entry->second.frame == frame_ ? std::next(entry) : entries_.erase(entry);
    }
    // These pointers may lead to erased entries; the next frame finds its entries by id instead.
    byPlace_.clear();
  }
  // A reading whose shapes are gone or read anew is let go of now and then.
  if (readings_.size() > 2 * entries_.size() + 16) {
    std::erase_if(readings_, [](const auto& held) { return held.second.expired(); });
  }
  // Taking the smaller size only ever shortens the list, so no null entry appears for `of` to
  // follow.
  byPlace_.resize(std::min(byPlace_.size(), places_));
  places_ = 0;
  unnamed_.clear();
  ++frame_;
  asked_ = 0;
}

}  // namespace canvas
