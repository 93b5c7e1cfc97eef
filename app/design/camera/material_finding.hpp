#pragma once

// Finding the material piece on the bed: the picture of the empty bed kept
// per bridge, compared by the engine with one of the bed with the material
// on it. The operations are CameraUnderlay's (camera_alignment.hpp), whose
// material, label, working and problem hold their state.
#include <QString>

namespace material_finding {

// "empty-bed-" + the bridge's key + ".jpg", with every UTF-16 unit that
// isn't a letter or a number in any script turned into "-".
QString emptyBedName(const QString& bridgeKey);

}  // namespace material_finding
