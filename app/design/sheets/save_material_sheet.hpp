#pragma once

// Saving a layer's burn settings as a material of the user's own, which
// every layer's materials menu then offers.
#include <QFuture>
#include <QString>

#include "app/base/json.hpp"

class AppState;
class QWidget;

namespace sheets {

// The preset as it is saved: a new id, the material and the use trimmed,
// the settings unchanged, the notes as typed.
Json materialPreset(const QString& material, const QString& use, const Json& settings, const QString& notes);

// Opens "Save material" over `context` with the settings (a layer in the
// design's form) and a suggested use. Save with a material name adds the
// preset to materials.json; with a blank one it closes and saves nothing.
QFuture<void> showSaveMaterialSheet(QWidget* context, AppState& state, Json settings, QString use);

}  // namespace sheets
