// morv-bridge over the fake capture backend, for the tests that run the
// program itself and drive its web page. MORV_RIG_CAMERA chooses the camera:
// "fake" (the default; a 640 × 480 picture ten times a second), "none" (no
// capture backend) or "unplugged" (a backend that finds no camera).
// MORV_RIG_FRAME_MS sets the milliseconds between the fake camera's pictures.
//
// With MORV_RIG_GRBL_LOG set, the rig also runs a fake GRBL on a
// pseudo-terminal, writes its name as "serialPort" into the settings file
// before the bridge reads it, and appends every line the laser receives to
// that log file. MORV_RIG_BANNER replaces its banner, MORV_RIG_LASER_MODE=0
// reports $32=0 and MORV_RIG_LINE_MS slows each line's answer. Its reported
// position follows the jogs and moves it is sent, so steps that wait for the
// head to arrive finish.
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/startup.hpp"
#include "bridge/tests/fake_camera.hpp"
#include "testkit/fake_grbl.hpp"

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
    int every = 100;
    if (const char* pace = std::getenv("MORV_RIG_FRAME_MS")) {
      const std::string_view text(pace);
      int asked = 0;
      const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), asked);
      if (failure == std::errc() && end == text.data() + text.size() && asked > 0) every = asked;
    }
    fake->AutoFrames(std::chrono::milliseconds(every), fakecamera::TestJPEG(640, 480, 1));
  }
  return fake->Backend();
}

std::string settingsPath(const std::vector<std::string>& arguments) {
  for (std::size_t i = 0; i + 1 < arguments.size(); ++i) {
    if (arguments[i] == "-config") return arguments[i + 1];
  }
  return "";
}

// Starts the fake laser and points the settings at it; it lives as long as the process.
void startLaser(const std::string& logPath, const std::string& settings) {
  testkit::FakeGrblOptions options;
  options.followMoves = true;
  if (const char* banner = std::getenv("MORV_RIG_BANNER")) options.banner = banner;
  if (const char* mode = std::getenv("MORV_RIG_LASER_MODE"); mode != nullptr && std::string_view(mode) == "0") {
    for (auto& [number, value] : options.settings) {
      if (number == 32) value = "0";
    }
  }
  if (const char* ms = std::getenv("MORV_RIG_LINE_MS")) options.lineTime = std::chrono::milliseconds(std::atoi(ms));
  auto* laser = testkit::FakeGrbl::OnPty(options).release();
  nlohmann::ordered_json document = nlohmann::ordered_json::object();
  {
    std::ifstream in(settings);
    if (in) document = nlohmann::ordered_json::parse(in, nullptr, false);
  }
  document["serialPort"] = laser->PortName();
  std::ofstream(settings) << document.dump(2) << "\n";
  std::thread([laser, logPath] {
    std::size_t written = 0;
    for (;;) {
      const auto lines = laser->Lines();
      if (lines.size() > written) {
        std::ofstream log(logPath, std::ios::app);
        for (; written < lines.size(); ++written) log << lines[written] << "\n";
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }).detach();
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  if (const char* log = std::getenv("MORV_RIG_GRBL_LOG")) startLaser(log, settingsPath(arguments));
  return bridge::RunBridge(arguments, rigCamera());
}
