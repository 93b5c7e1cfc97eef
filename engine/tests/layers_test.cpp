/*
 * Checks the operations that add, remove, find and restyle a design's layers, and the naming of
 * colours that come in from SVG. Most tests start from a fresh copy of the default layers, call
 * one free function on the design and then compare fields or the whole design. Layers are known by
 * id, and shapes refer to them in two ways: through their own layer id and through a map from line
 * colour to layer id. So adding or removing a layer is checked both in the layer list and in the
 * shapes that point to it.
 */
#include "core/design/layers.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "core/import/svg.hpp"

namespace {

using design::Design;
using design::DesignLayer;
using design::DesignShape;
using design::LayerMode;

// The tests lean on the order of the defaults: index 0 is a line layer at speed 300 and power 100
// in #E5383B, 1 is named Score, 2 is a fill layer and 3 is the image layer.
Design default_design() {
  Design design;
  design.layers = DesignLayer::defaults();
  return design;
}

// The fresh id lets lookups by id tell two shapes on the same layer apart. The content stays as a
// new shape has it unless a test fills it in.
DesignShape shape_on(std::string layer_id, std::map<std::string, std::string> color_layers = {}) {
  DesignShape shape;
  shape.id = design::new_id();
  shape.layer_id = std::move(layer_id);
  shape.color_layers = std::move(color_layers);
  return shape;
}

// Name and colour both follow from the number of layers already there: after four defaults the new
// one is "Layer 5" and takes the fifth palette colour.
TEST(AddLayerTest, NextNameAndPaletteColour) {
  Design design = default_design();
  const std::string id = design::add_layer(design);
  // This refers into the layer list itself, so it is read only before the next append, which may
  // move the layers.
  const DesignLayer& added = design.layers.back();
  EXPECT_EQ(added.id, id);
  EXPECT_EQ(added.name, "Layer 5");
  EXPECT_EQ(added.color_hex, "#8E24AA");
  EXPECT_EQ(added.mode, LayerMode::line);
  EXPECT_EQ(added.speed, 1000);
  EXPECT_EQ(added.power, 50);

  while (design.layers.size() < 10) design::add_layer(design);
  // The palette has ten colours and then starts again: with ten layers present the eleventh takes
  // entry 10 % 10 = 0, and the twelfth entry 1.
  design::add_layer(design);
  EXPECT_EQ(design.layers.back().color_hex, "#E5383B");
  design::add_layer(design);
  EXPECT_EQ(design.layers.back().color_hex, "#1E88E5");
  EXPECT_EQ(design.layers.back().name, "Layer 12");

  design::add_layer(design, "Named", "#ABCDEF");
  EXPECT_EQ(design.layers.back().name, "Named");
  EXPECT_EQ(design.layers.back().color_hex, "#ABCDEF");
}

TEST(AddLayerTest, TemplateLendsItsCutSettingsOnly) {
  Design design = default_design();
  // The image layer's speed of 3000 differs from the plain 1000, so the checks can tell a lent
  // speed from a default one.
  DesignLayer model = design.layers[3];  // Image
  model.dither = design::DitherMode::stucki;
  model.invert = true;
  model.min_power = 20;
  model.output = false;
  model.visible = false;
  model.air_assist = true;
  model.passes = 3;
  model.tab_count = 2;
  model.z_step = 0.5;
  design::add_layer(design, std::nullopt, std::nullopt, model);
  const DesignLayer& added = design.layers.back();
  // Image mode is not lent and turns into line, whereas the last check of this test shows that
  // fill mode is.
  EXPECT_EQ(added.mode, LayerMode::line);
  EXPECT_EQ(added.speed, 3000);
  EXPECT_EQ(added.power, 50);
  EXPECT_EQ(added.dither, design::DitherMode::jarvis);
  EXPECT_FALSE(added.invert || added.air_assist);
  EXPECT_EQ(added.min_power, 0);
  EXPECT_TRUE(added.output && added.visible);
  EXPECT_EQ(added.passes, 3);
  EXPECT_EQ(added.tab_count, 2);
  EXPECT_EQ(added.z_step, 0.5);
  EXPECT_NE(added.id, model.id);

  // A template that is one of the design's own layers survives the append.
  design::add_layer(design, std::nullopt, std::nullopt, design.layers[2]);
  EXPECT_EQ(design.layers.back().mode, LayerMode::fill);
}

// Power is a percentage of full power and speeds stay writable, wherever a
// layer's settings come from; not a number takes the low end.
TEST(HoldBurnSettingsTest, TemplatesAndFileLayersBurnWithinTheirRanges) {
  struct Row {
    const char* name;
    double power, speed;
    double held_power, held_speed;
  } const rows[] = {
      {"above full power, absurd speed", 150, 1e308, 100, 1e6},
      {"negative", -5, -20, 0, 1},
      {"not numbers", std::nan(""), std::nan(""), 0, 1},
      {"the ends stay", 100, 1, 100, 1},
  };
  // A new design for each row keeps the layer under test at the back and free of earlier rows.
  for (const Row& row : rows) {
    Design design = default_design();
    DesignLayer model = DesignLayer::make("M", "#000000", LayerMode::line, row.speed, row.power);
    design::add_layer(design, std::nullopt, std::nullopt, model);
    EXPECT_EQ(design.layers.back().power, row.held_power) << row.name;
    EXPECT_EQ(design.layers.back().speed, row.held_speed) << row.name;

    // The minimum power is checked only through hold_burn_settings, because add_layer resets it to
    // 0 instead of lending it.
    model.min_power = row.power;
    design::hold_burn_settings(model);
    EXPECT_EQ(model.power, row.held_power) << row.name;
    EXPECT_EQ(model.min_power, row.held_power) << row.name;
    EXPECT_EQ(model.speed, row.held_speed) << row.name;
  }
}

TEST(RemoveLayerTest, ShapesMoveToTheFirstRemainingLayer) {
  Design design = default_design();
  const std::string cut = design.layers[0].id;
  const std::string score = design.layers[1].id;
  // The first shape points to the doomed layer twice, as its own layer and for red, while its
  // green already points to the layer that stays. Both stale references must move and the green
  // one must not change.
  design.shapes = {shape_on(cut, {{"#ff0000", cut}, {"#00ff00", score}}), shape_on(score)};
  design::remove_layer(design, cut);
  ASSERT_EQ(design.layers.size(), 3u);
  EXPECT_EQ(design.layers[0].id, score);
  EXPECT_EQ(design.shapes[0].layer_id, score);
  EXPECT_EQ(design.shapes[0].color_layers,
            (std::map<std::string, std::string>{{"#ff0000", score}, {"#00ff00", score}}));

  const Design before = design;
  design::remove_layer(design, "no such layer");
  EXPECT_EQ(design, before);

  // Removing by a view of the layer's own id.
  design::remove_layer(design, design.layers[2].id);
  // The id passed in belongs to the layer being erased, so remove_layer must not need it once that
  // layer is gone.
  EXPECT_EQ(design.layers.size(), 2u);
}

// A design keeps at least one layer, since removal needs a remaining layer to move the shapes to.
TEST(RemoveLayerTest, NeverTheLastLayer) {
  Design design;
  design.layers = {DesignLayer::make("Only", "#000000", LayerMode::line, 100, 10)};
  const Design before = design;
  design::remove_layer(design, design.layers[0].id);
  EXPECT_EQ(design, before);
}

TEST(ImageLayerTest, FindsOrAddsTheEngraveLayer) {
  Design design = default_design();
  EXPECT_EQ(design::image_layer_id(design), design.layers[3].id);
  EXPECT_EQ(design.layers.size(), 4u);

  // Without the default image layer the call has to add one, and the second call below must find
  // that one by its mode instead of adding another.
  design.layers.pop_back();
  const std::string id = design::image_layer_id(design);
  const DesignLayer& added = design.layers.back();
  EXPECT_EQ(added.id, id);
  EXPECT_EQ(added.name, "Engrave");
  EXPECT_EQ(added.color_hex, "#2E7D32");
  EXPECT_EQ(added.mode, LayerMode::image);
  EXPECT_EQ(added.speed, 3000);
  EXPECT_EQ(added.power, 50);
  EXPECT_EQ(design::image_layer_id(design), id);
  EXPECT_EQ(design.layers.size(), 4u);
}

TEST(LayersForColorsTest, MatchesAnyCaseAndAddsOnlyForSeveralColours) {
  Design design = default_design();
  const std::string cut = design.layers[0].id;
  const std::string fill = design.layers[2].id;

  // The key in the answer keeps the spelling that was asked for, even though the match ignores
  // case.
  EXPECT_EQ(design::layers_for_colors(design, {"#e5383b"}, fill),
            (std::map<std::string, std::string>{{"#e5383b", cut}}));
  // A single unknown colour goes to the fallback layer and adds nothing.
  EXPECT_EQ(design::layers_for_colors(design, {"#123456"}, fill),
            (std::map<std::string, std::string>{{"#123456", fill}}));
  EXPECT_EQ(design.layers.size(), 4u);

  // A fill fallback is no model: new layers get the plain line settings.
  const auto chosen = design::layers_for_colors(design, {"#ff0000", "#123456", "#ff0000"}, fill);
  // Three colours were given but red came twice, so only two layers join the four defaults.
  ASSERT_EQ(design.layers.size(), 6u);
  // New layers follow the order in which the colours first appear, red at index 4 and #123456 at
  // index 5, although the map sorts its keys the other way round.
  EXPECT_EQ(chosen, (std::map<std::string, std::string>{{"#123456", design.layers[5].id},
                                                        {"#ff0000", design.layers[4].id}}));
  EXPECT_EQ(design.layers[4].name, "Red");
  EXPECT_EQ(design.layers[4].color_hex, "#FF0000");
  EXPECT_EQ(design.layers[5].name, "#123456");
  EXPECT_EQ(design.layers[4].speed, 1000);
  EXPECT_EQ(design.layers[4].power, 50);

  // A line fallback lends its settings; a later colour finds a layer added for an earlier one.
  Design other = default_design();
  // Two spellings of one colour are enough to leave the single colour rule, yet they share the one
  // layer that is added, and both spellings are keys in the answer.
  const auto by_cut = design::layers_for_colors(other, {"#abcdef", "#ABCDEF"}, other.layers[0].id);
  ASSERT_EQ(other.layers.size(), 5u);
  EXPECT_EQ(other.layers[4].speed, 300);
  EXPECT_EQ(other.layers[4].power, 100);
  EXPECT_EQ(by_cut.at("#abcdef"), by_cut.at("#ABCDEF"));
}

TEST(LayerLookupTest, CountsIndexesAndFinds) {
  Design design = default_design();
  const std::string cut = design.layers[0].id;
  const std::string score = design.layers[1].id;
  // The shape sits on the first layer but sends its red line to the second, so it counts once for
  // each of them, and the second layer's count reaches 2 with the other shape.
  DesignShape spread = shape_on(cut, {{"#ff0000", score}});
  spread.content = design::VectorContent{{{{{0, 0}, {1, 1}}, false, "#ff0000"},
                                          {{{0, 0}, {1, 1}}, false, std::nullopt}}};
  design.shapes = {spread, shape_on(score)};
  EXPECT_EQ(design::shape_count(design, cut), 1u);
  EXPECT_EQ(design::shape_count(design, score), 2u);
  EXPECT_EQ(design::shape_count(design, design.layers[2].id), 0u);

  EXPECT_EQ(design::shape_index(design, design.shapes[1].id), 1u);
  EXPECT_EQ(design::shape_index(design, "nothing"), std::nullopt);
  ASSERT_NE(design::layer(design, score), nullptr);
  EXPECT_EQ(design::layer(design, score)->name, "Score");
  EXPECT_EQ(design::layer(std::as_const(design), "nothing"), nullptr);
}

TEST(ApplySettingsTest, KeepsIdentityAndVisibility) {
  DesignLayer layer = DesignLayer::make("Mine", "#111111", LayerMode::line, 100, 10);
  layer.visible = false;
  DesignLayer preset = DesignLayer::make("Preset", "#222222", LayerMode::fill, 2000, 80);
  preset.output = false;
  preset.passes = 4;
  preset.hatch_angle = 45;
  preset.air_assist = true;
  preset.z_step = 1;
  const DesignLayer before = layer;
  design::apply_settings(layer, preset);

  // Starting from the preset and putting back only the kept fields means a field added to the
  // layer later is expected to be copied, unless it is put back here too.
  DesignLayer expected = preset;
  expected.id = before.id;
  expected.name = "Mine";
  expected.color_hex = "#111111";
  expected.visible = false;
  expected.output = true;
  EXPECT_EQ(layer, expected);
}

TEST(ColorNameTest, BasicColoursByNameOthersInUpperCase) {
  struct Case {
    const char* color;
    const char* name;
  };
  // Names are matched in lower case only: "#ff0000" becomes Red, while "#FF0000" falls through to
  // the upper case form of itself. A word such as "red" is no known code and is just put in
  // capitals.
  const Case cases[] = {
      {"#ff0000", "Red"},     {"#000000", "Black"},   {"#00ffff", "Cyan"},
      {"#ff00ff", "Magenta"}, {"#808080", "Gray"},    {"#ffc0cb", "Pink"},
      {"#FF0000", "#FF0000"}, {"#123abc", "#123ABC"}, {"", ""},
      {"red", "RED"},
  };
  for (const Case& c : cases) EXPECT_EQ(svg::color_name(c.color), c.name) << c.color;
}

}  // namespace
