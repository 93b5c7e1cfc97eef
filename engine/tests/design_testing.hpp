#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/design/design.hpp"
#include "core/design/shapes.hpp"

// Small designs for tests of the design operations.
namespace design_testing {

// A 400 × 300 mm bed with the four default layers.
inline design::Design bed_design() {
  design::Design design;
  design.bed_width = 400;
  design.bed_height = 300;
  design.full_power_s = 1000;
  design.layers = design::DesignLayer::defaults();
  return design;
}

// A drawing that lies exactly where its points are.
inline design::DesignShape drawing(std::vector<design::Polyline> polylines,
                                   std::string layer_id = "L", std::string name = "Drawing") {
  auto shape = design::vector_shape(std::move(name), std::move(layer_id), std::move(polylines));
  return std::move(shape.value());
}

// A text shape whose outline is the given polylines, with its box's corner at (x, y).
inline design::DesignShape text(std::string string, std::vector<design::Polyline> outline,
                                double x = 0, double y = 0, std::string layer_id = "L") {
  design::TextSettings text_spec{std::move(string), "Helvetica", 10, std::nullopt};
  const text::Outliner outliner = [&](const design::TextSettings&, std::optional<std::string_view>) {
    return outline;
  };
  auto shape = design::text_shape(std::move(text_spec), std::move(layer_id), std::nullopt, x, y, outliner);
  return std::move(shape.value());
}

// A picture of the given placement whose local box is `local`.
inline design::DesignShape picture(design::Placement placement, design::Size local,
                                   std::string layer_id = "L") {
  design::DesignShape shape =
      design::image_shape("Photo", std::move(layer_id), design::ImageSpec{}, local.width, 0, 0);
  shape.local_size = local;
  shape.placement = placement;
  return shape;
}

// The shapes' ids in design order.
inline std::vector<std::string> ids_of(const design::Design& design) {
  std::vector<std::string> ids;
  for (const design::DesignShape& shape : design.shapes) ids.push_back(shape.id);
  return ids;
}

// Each field of the placement within `within` of the expected one.
inline void expect_near(const design::Placement& actual, const design::Placement& expected,
                        double within = 1e-9) {
  EXPECT_NEAR(actual.x, expected.x, within);
  EXPECT_NEAR(actual.y, expected.y, within);
  EXPECT_NEAR(actual.width, expected.width, within);
  EXPECT_NEAR(actual.height, expected.height, within);
  EXPECT_NEAR(actual.rotation, expected.rotation, within);
}

}  // namespace design_testing
