// morv-bridge over the fake capture backend, for the tests that run the
// program itself and drive its web page. MORV_RIG_CAMERA chooses the camera:
// "fake" (the default; a 640 × 480 picture ten times a second), "none" (no
// capture backend) or "unplugged" (a backend that finds no camera).
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/startup.hpp"
#include "bridge/tests/fake_camera.hpp"

namespace {

bridge::CaptureBackend rigCamera() {
  const char* chosen = std::getenv("MORV_RIG_CAMERA");
  const std::string_view mode = chosen == nullptr ? "fake" : chosen;
  if (mode == "none") return {};
  // Never freed: the capture loop may still be reading when the process ends.
  auto* fake = new fakecamera::FakeCapture();
  if (mode == "unplugged") {
    fake->SetListing({{}, "no camera is plugged in"});
    fake->SetOpenError("no camera is plugged in");
  } else {
    fake->AutoFrames(std::chrono::milliseconds(100), fakecamera::TestJPEG(640, 480, 1));
  }
  return fake->Backend();
}

}  // namespace

int main(int argc, char** argv) {
  return bridge::RunBridge(std::vector<std::string>(argv + 1, argv + argc), rigCamera());
}
