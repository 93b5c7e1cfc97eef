#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/burn/profile.hpp"
#include "core/burn/toolpath.hpp"
#include "core/design/design.hpp"

// What a burn does before a word of G-code is written: the output layers in
// burn order, each planned into the moves of one pass and run for its passes.
namespace plan {

// Most passes a layer is burned with and most tabs an outline gets; larger
// settings are cut down with a sentence.
inline constexpr std::int64_t max_passes = 1000;
inline constexpr std::int64_t max_tabs = 1000;

struct Setup {
  profile::ScanOffsetTable scan_offsets;
  // Reorder and re-enter each line layer's outlines for cutting.
  bool cut_order = true;
};

// A layer kept for the burn: some move of its pass burns.
struct LayerBurn {
  const design::DesignLayer* layer = nullptr;  // points into the planned design
  std::string detail;  // what is burned, e.g. "2 outlines, 4 tabs each ×3, air"
  // Each pass as a range [begin, end) of the burn's moves.
  std::vector<std::pair<std::size_t, std::size_t>> passes;
};

struct Burn {
  // Every pass of every kept layer in burn order, bed coordinates.
  std::vector<toolpath::Move> moves;
  std::vector<LayerBurn> layers;     // in burn order
  std::vector<std::string> skipped;  // sentences, each starting with the layer's name
  std::uint64_t path_count = 0;       // passes × outlines over the planned line layers
};

// Plans the design's output layers: pictures first, then fills, then line
// layers from the weakest power up, ties in design order. Never fails:
// problems with single layers or shapes become sentences in `skipped`.
Burn burn(const design::Design& design, const Setup& setup);

// True when some move has power above 0.
bool burns(std::span<const toolpath::Move> moves);

}  // namespace plan
