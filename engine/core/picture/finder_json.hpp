#pragma once

#include "core/base/json.hpp"
#include "core/picture/finder.hpp"

// The JSON form of a found material piece: {"angle", "center", "outline",
// "shape", "size"}, all five required on reading (or an array of the five in
// the order shape, outline, center, size, angle); other keys are ignored.
namespace finder {

json::Value write(const DetectedMaterial& material);
json::Value write(MaterialShape shape);

void read(json::Input& input, DetectedMaterial& target);
void read(json::Input& input, MaterialShape& target);

}  // namespace finder
