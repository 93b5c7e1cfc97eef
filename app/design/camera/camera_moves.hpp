#pragma once

// The head and camera steps every camera picture of the design side needs,
// over the bridge in use: wait until the laser rests, park the head in a
// corner so it hides nothing, and take a picture certainly taken after the
// head stopped. The laser's own states come back as one sentence for the
// user, never as a failure.
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "app/laser/bridge/bridge_client.hpp"
#include "app/state/pending_job.hpp"

namespace camera_moves {
// The sentence a step ends with when its caller no longer wants it.
inline constexpr const char* abandoned = "cancelled";
}  // namespace camera_moves

class BridgeController;

// The waits between status reads and before the second picture; tests
// shrink them.
struct CameraMoveTiming {
  std::chrono::milliseconds idlePoll{250};     // between reads while the laser moves
  std::chrono::milliseconds arrivalPoll{250};  // between reads while the head parks
  std::chrono::milliseconds settle{800};       // between the two picture requests
};

class CameraMoves {
 public:
  // Nothing on success, else the sentence to show.
  using Done = std::function<void(std::optional<std::string>)>;
  using Timing = CameraMoveTiming;
  // Whether the caller still wants the move; false ends the step without a
  // word, before the jog goes or between reads.
  using Wanted = std::function<bool()>;

  static constexpr int idleAttempts = 240;
  static constexpr int arrivalAttempts = 80;

  // Reads the status until the laser says "Idle". Alarm, door and hold
  // states end it at once with their sentence.
  static void waitUntilIdle(BridgeController& bridge, Done done, Timing timing = {});
  // Jogs the head to the corner of a bed of that size (mm), kept 0.5 mm
  // inside, and waits until the work position is within 0.3 mm of it.
  static void park(BridgeController& bridge, ParkCorner corner, double bedWidth, double bedHeight, Done done,
                   Timing timing = {}, Wanted wanted = {});
  // The JPEG bytes of a picture at least the sixth frame after the one that
  // was current when the step began; the camera request's failure is the
  // bridge client's.
  static void freshFrame(BridgeController& bridge, BridgeCallback<std::string> done, Timing timing = {});
};

namespace camera_alignment {

// A coordinate for a G-code word: three decimals, trailing zeros and a bare
// point dropped, "-0" as "0" (399.5, 400, 0.5).
std::string g(double number);

}  // namespace camera_alignment
