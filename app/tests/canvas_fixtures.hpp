#pragma once

// Views and shape entries for the canvas tests, in the engine's form.
#include <string>
#include <vector>

#include "app/base/json.hpp"

namespace app_testing {

// An upright shape entry of w × h mm at (x, y), on layer L1 unless told. Its
// revision names its lines, as the engine's does: squares of one size share it.
inline Json square(const std::string& id, double x, double y, double w, double h, const std::string& layer = "L1") {
  return Json{{"id", id},
              {"kind", "vector"},
              {"layer", layer},
              {"layers", {layer}},
              {"rev", std::to_string(w) + "x" + std::to_string(h)},
              {"placement", {{"height", h}, {"rotation", 0.0}, {"width", w}, {"x", x}, {"y", y}}},
              {"localSize", {w, h}},
              {"transform", {1.0, 0.0, 0.0, 1.0, x, y}},
              {"bounds", {x, y, w, h}},
              {"lines", Json::array({Json{{"closed", true},
                                          {"layer", layer},
                                          {"points", {0.0, 0.0, w, 0.0, w, h, 0.0, h}}}})}};
}

inline Json view(const std::vector<Json>& shapes, const std::vector<std::string>& selection = {}, bool selectMany = false,
          bool l1Visible = true) {
  return Json{{"ok",
               {{"bed", {{"height", 300.0}, {"maxPower", 1000.0}, {"width", 400.0}}},
                {"layers",
                 {Json{{"id", "L1"}, {"colorHex", "#1E90FF"}, {"mode", "line"}, {"visible", l1Visible}},
                  Json{{"id", "L2"}, {"colorHex", "#FF0000"}, {"mode", "fill"}, {"visible", true}}}},
                {"selection", Json(selection)},
                {"selectMany", selectMany},
                {"shapes", Json(shapes)}}}};
}

}  // namespace app_testing
