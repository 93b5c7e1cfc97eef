#pragma once

#include <array>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/design/design.hpp"

// Keeping a design's layer list. None of these reports an error: an unknown
// id changes nothing or finds nothing.
namespace design {

// Colours new layers take in turn; the first four are the default layers'.
inline constexpr std::array<std::string_view, 10> layer_palette{
    "#E5383B", "#1E88E5", "#F59E0B", "#2E7D32", "#8E24AA",
    "#00ACC1", "#6D4C41", "#D81B60", "#7CB342", "#5E35B1"};

// Appends a layer and returns its id. Without a name it is "Layer N" (N the
// new count), without a colour the next palette entry. A template lends its
// cut settings (an image template gives a line layer), held as
// hold_burn_settings holds them; without one the layer is a line layer at
// 1000 mm/min and 50 %.
std::string add_layer(Design& design, std::optional<std::string> name = std::nullopt,
                      std::optional<std::string> color = std::nullopt,
                      std::optional<DesignLayer> model = std::nullopt);

// Removes the layer unless it is the only one; its shapes and colour entries
// move to the first remaining layer.
void remove_layer(Design& design, std::string_view id);

// The first image layer's id, adding an "Engrave" image layer when there is none.
std::string image_layer_id(Design& design);

// The layer for each colour of an imported drawing: a layer of the same
// colour (any letter case), else the fallback for a single colour, else a
// new layer named after the colour and modelled on the fallback line layer.
std::map<std::string, std::string> layers_for_colors(Design& design,
                                                     const std::vector<std::string>& colors,
                                                     std::string_view fallback_id);

// How many shapes burn on the layer; a drawing spread over several layers
// counts once on each.
std::size_t shape_count(const Design& design, std::string_view layer_id);

// Position in `shapes` of the first shape with the id.
std::optional<std::size_t> shape_index(const Design& design, std::string_view shape_id);

// The first layer with the id, or null.
DesignLayer* layer(Design& design, std::string_view layer_id);
const DesignLayer* layer(const Design& design, std::string_view layer_id);

// The layer's power and minimum power held to 0–100 % and its speed to
// 1–limits::layer_speed mm/min (not a number takes the low end), so a layer
// from a file written before these bounds burns within them.
void hold_burn_settings(DesignLayer& layer);

// Takes every burn setting of `preset`, keeping the layer's own id, name,
// colour, visible and output flags.
void apply_settings(DesignLayer& layer, const DesignLayer& preset);

}  // namespace design
