#pragma once

// The material test: a grid of small squares, power rising from the bottom
// row to the top and speed from the left column to the right, burned on a
// scrap of the material; afterwards the square that looked right becomes a
// saved material.
#include <QFuture>
#include <functional>
#include <vector>

#include "app/base/json.hpp"

class QWidget;

namespace material_test {

// Prepares the burn of the test settings (a map of the engine's material
// test keys) and shows its preview.
using BurnAction = std::function<void(Json test)>;

// The values of one axis, as the engine burns them: the count clamped to
// 1..10; one value gives `from`, otherwise from + i × (to − from) /
// (count − 1) for i = 0 … count − 1, rounded half away from zero. `from`
// above `to` gives descending values.
std::vector<double> steps(long long count, double from, double to);

// The settings the sheet opens with: the defaults, with every entry stored
// under the preference "materialTest" laid over them (entries the sheet
// does not know are kept).
Json startingSettings(const Json& stored);

// Opens "Material test" over `context`'s window, under the window's
// AppScope. Every edit is stored under "materialTest" at once. "Preview and
// send the test" closes the sheet, then calls `burn` with the settings;
// "Save as a material…" opens the save material sheet over it with the
// chosen square's settings. The future finishes when the sheet closes.
QFuture<void> showMaterialTestSheet(QWidget* context, BurnAction burn);

}  // namespace material_test
