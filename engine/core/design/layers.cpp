/*
 * Adds, finds, changes and removes a design's layers. Shapes refer to layers by id, in layer_id
 * and in the values of color_layers, so removing a layer must redirect both. image_layer_id and
 * layers_for_colors reuse a fitting layer where they can and otherwise go through add_layer.
 * Adding or removing can move the stored layers, so a pointer from layer() must not be kept across
 * either.
 */
#include "core/design/layers.hpp"

#include <algorithm>
#include <unordered_map>

#include "core/burn/limits.hpp"
#include "core/design/shapes.hpp"
#include "core/import/svg.hpp"

namespace design {

std::string add_layer(Design& design, std::optional<std::string> name,
                      std::optional<std::string> color, std::optional<DesignLayer> model) {
  const std::size_t count = design.layers.size();
  std::string colour = color ? std::move(*color) : std::string(layer_palette[count % layer_palette.size()]);
  // The count is taken before the new layer is stored: with two layers present, the next is "Layer
  // 3" and takes palette entry 2, wrapping at the palette's end.
  std::string label = name ? std::move(*name) : "Layer " + std::to_string(count + 1);
  DesignLayer layer;
  if (model) {
    // A picture layer used as model gives a line layer; image mode is never passed on here.
    const LayerMode mode = model->mode == LayerMode::image ? LayerMode::line : model->mode;
    layer = DesignLayer::make(std::move(label), std::move(colour), mode, model->speed, model->power);
    layer.passes = model->passes;
    layer.interval = model->interval;
    layer.overscan = model->overscan;
    layer.bidirectional = model->bidirectional;
    layer.hatch_angle = model->hatch_angle;
    layer.cross_hatch = model->cross_hatch;
    layer.morv_offset = model->morv_offset;
    layer.tab_count = model->tab_count;
    layer.tab_width = model->tab_width;
    layer.z_step = model->z_step;
    // Brings the values taken from the model into range before the layer is stored.
    hold_burn_settings(layer);
  } else {
    layer = DesignLayer::make(std::move(label), std::move(colour), LayerMode::line, 1000, 50);
  }
  design.layers.push_back(std::move(layer));
  // Read from the stored layer, since the local one has been moved from.
  return design.layers.back().id;
}

namespace {

// Within [low, high]; not a number gives `low`.
double held(double value, double low, double high) { return value >= low ? std::min(value, high) : low; }

}  // namespace

// Each value is held on its own. Power -5 becomes 0, while speed 0 or a speed that is not a number
// becomes 1, so speed never reaches zero.
void hold_burn_settings(DesignLayer& layer) {
  layer.power = held(layer.power, 0, limits::layer_power);
  layer.min_power = held(layer.min_power, 0, limits::layer_power);
  layer.speed = held(layer.speed, 1, limits::layer_speed);
}

void remove_layer(Design& design, std::string_view id) {
  const DesignLayer* found = layer(design, id);
  // The last layer is kept, so front() below has a layer to name.
  if (!found || design.layers.size() == 1) return;
  // Keep the removed id: `id` may view the layer being erased.
  const std::string removed = found->id;
  design.layers.erase(design.layers.begin() + (found - design.layers.data()));
  // Taken after the erase, so it is a remaining layer even when the first one was removed.
  const std::string& target = design.layers.front().id;
  const auto uses = [&](const DesignShape& shape) {
    return shape.layer_id == removed ||
           std::any_of(shape.color_layers.begin(), shape.color_layers.end(),
                       [&](const auto& entry) { return entry.second == removed; });
  };
  // Only shapes that use the removed layer are edited. Both kinds of reference are checked, as a
  // shape may hold the id in either or in both.
  design.shapes.edit_if(uses, [&](DesignShape& shape) {
    if (shape.layer_id == removed) shape.layer_id = target;
    for (auto& entry : shape.color_layers) {
      if (entry.second == removed) entry.second = target;
    }
  });
}

// Gives the first image layer in design order. One is added only when there is none, so a second
// call returns the same id.
std::string image_layer_id(Design& design) {
  for (const DesignLayer& layer : design.layers) {
    if (layer.mode == LayerMode::image) return layer.id;
  }
  const std::string id = add_layer(design, "Engrave", "#2E7D32");
  DesignLayer& added = design.layers.back();
  // Set afterwards because add_layer without a model makes a line layer with its own speed and
  // power.
  added.mode = LayerMode::image;
  added.speed = 3000;
  added.power = 50;
  return id;
}

namespace {

// Changes ASCII letters only, so the result does not depend on the locale.
std::string lower(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return result;
}

std::string upper(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return result;
}

}  // namespace

// Gives each colour a layer id, keyed by the colour as spelled by the caller. A layer of the same
// colour wins; otherwise a lone colour goes to the fallback, and one of several gets a new layer.
// With a layer "#ff0000", the colours "#FF0000" and "#00ff00" give that layer and a new one.
std::map<std::string, std::string> layers_for_colors(Design& design,
                                                     const std::vector<std::string>& colors,
                                                     std::string_view fallback) {
  // Layers are added below, so keep neither a view nor a reference into them.
  const std::string fallback_id(fallback);
  std::optional<DesignLayer> model;
  // Only a line layer serves as model; with another fallback, new layers get add_layer's defaults.
  if (const DesignLayer* given = layer(design, fallback_id);
      given && given->mode == LayerMode::line) {
    model = *given;
  }
  // The first layer of each colour, lower-cased, so that thousands of
  // colours are matched without comparing each with every layer.
  std::unordered_map<std::string, std::string> by_colour;
  by_colour.reserve(design.layers.size() + colors.size());
  // try_emplace keeps the entry already there, so the earlier layer wins when two share a colour.
  for (const DesignLayer& layer : design.layers) by_colour.try_emplace(lower(layer.color_hex), layer.id);
  std::map<std::string, std::string> chosen;
  for (const std::string& color : colors) {
    const std::string wanted = lower(color);
    std::string id;
    if (const auto found = by_colour.find(wanted); found != by_colour.end()) {
      id = found->second;
    } else if (colors.size() == 1) {
      id = fallback_id;
    } else {
      id = add_layer(design, svg::color_name(color), upper(color), model);
      // Recorded at once, so a later spelling of the same colour in another case finds this layer
      // instead of adding a second.
      by_colour.try_emplace(lower(design.layers.back().color_hex), id);
    }
    chosen.emplace(color, std::move(id));
  }
  return chosen;
}

// A shape on several layers counts once for each of them, so the counts of all layers can add up
// to more than the number of shapes.
std::size_t shape_count(const Design& design, std::string_view layer_id) {
  return static_cast<std::size_t>(
      std::count_if(design.shapes.begin(), design.shapes.end(), [&](const DesignShape& shape) {
        return layer_ids(shape).contains(std::string(layer_id));
      }));
}

std::optional<std::size_t> shape_index(const Design& design, std::string_view shape_id) {
  for (std::size_t i = 0; i < design.shapes.size(); ++i) {
    if (design.shapes[i].id == shape_id) return i;
  }
  return std::nullopt;
}

namespace {

// A template so that the const and the changeable lookup share one search; the pointer is const
// when the layers are. Null when no layer has the id.
template <typename Layers>
auto* find_layer(Layers& layers, std::string_view layer_id) {
  const auto found = std::find_if(layers.begin(), layers.end(),
                                  [&](const DesignLayer& layer) { return layer.id == layer_id; });
  return found == layers.end() ? nullptr : &*found;
}

}  // namespace

DesignLayer* layer(Design& design, std::string_view layer_id) {
  return find_layer(design.layers, layer_id);
}

const DesignLayer* layer(const Design& design, std::string_view layer_id) {
  return find_layer(design.layers, layer_id);
}

// Starts from a copy of the whole preset and puts back what makes the layer itself: id, name,
// colour, visible and output. Shapes therefore keep finding it by id. A field added to DesignLayer
// comes from the preset unless it is restored here too.
void apply_settings(DesignLayer& layer, const DesignLayer& preset) {
  DesignLayer settings = preset;
  settings.id = std::move(layer.id);
  settings.name = std::move(layer.name);
  settings.color_hex = std::move(layer.color_hex);
  settings.visible = layer.visible;
  settings.output = layer.output;
  layer = std::move(settings);
}

}  // namespace design
