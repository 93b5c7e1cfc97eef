/*
 * Reads and stores the on/off preference of the camera underlay, announcing each change.
 */
#include "app/design/camera_alignment.hpp"

#include "app/app_state.hpp"

bool CameraUnderlay::enabled() const { return state_.prefs().truth("camera.underlay").value_or(false); }

void CameraUnderlay::setEnabled(bool on) {
  state_.reportSave(state_.prefs().set("camera.underlay", on));
  emit changed();
}
