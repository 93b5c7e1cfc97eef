#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace bridge {

// What a bridge without a capture backend says to every camera request.
inline constexpr std::string_view noCameraSentence =
    "this build of the bridge can't use a camera — it needs 64-bit Linux";

struct CameraEntry {
  std::string name;
  std::string device;
  friend bool operator==(const CameraEntry&, const CameraEntry&) = default;
};

struct CameraListing {
  std::vector<CameraEntry> cameras;
  std::string error;  // "" or why the devices couldn't be listed
};

// The set-up routes' view of the capture backend. Both empty: the bridge has
// none, so no device can be chosen and nothing restarts.
struct CaptureBackend {
  std::function<CameraListing()> list;
  // Starts over with the device now configured, forgetting an earlier failure.
  std::function<void()> restart;
};

}  // namespace bridge
