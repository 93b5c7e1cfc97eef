#pragma once

// Developer hooks for the camera features, read once after the window's
// first frame: MORV_LINEUP opens the line-up sheet and runs a line-up from
// the dots already burned ("use" then keeps it, "check" checks it);
// MORV_MATERIAL remembers the empty bed ("empty"), finds the material
// ("find"), or finds it and fits the whole design onto it ("fit").
#include <QWidget>
#include <chrono>
#include <functional>

class AppState;

namespace camera_alignment {

// How long the hooks wait for a bridge in use that has read its status.
struct DevHookWait {
  int attempts = 100;
  std::chrono::milliseconds every{100};
};

// `done` runs once the hooks' own work is over; the line-up sheet is not
// waited for.
void cameraDevHooks(QWidget& window, AppState& state, std::function<void()> done = {}, DevHookWait wait = {});

}  // namespace camera_alignment
