#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// A GRBL 1.1 controller simulated for tests, on a pseudo-terminal or a TCP port.
namespace testkit {

using SteadyTime = std::chrono::steady_clock::time_point;

// The settings "$$" lists: a 400 × 300 mm laser in laser mode, S1000.
std::vector<std::pair<int, std::string>> DefaultSettings();
// What "$RST=$" and "$RST=*" bring back: GRBL 1.1h's own defaults, a
// 200 × 200 mm machine with laser mode off.
std::vector<std::pair<int, std::string>> FirmwareDefaults();

struct FakeGrblOptions {
  // Pseudo-terminal only: bytes get through only while the port is set to
  // this rate (0: any); at another rate the banner comes out as noise.
  int baud = 115200;
  // Print the banner when the port is opened, like a board that resets on
  // DTR, or when a TCP client connects. Otherwise only after a soft reset.
  bool bannerOnOpen = true;
  // From a reset to the banner; bytes that come meanwhile are lost.
  std::chrono::microseconds bootTime{2000};
  // From the port's opening to the banner, when it prints one there. A board
  // that resets on DTR boots long after the host has set the port's rate; a
  // banner out sooner races that setting on a busy machine and comes out as
  // noise, so the host resets the board to get another.
  std::chrono::microseconds openTime{100'000};
  // From a feed hold during a move to the head at rest; reports say
  // "Hold:1" meanwhile. With a time here a soft reset before the head is at
  // rest (still running or slowing down) loses the position: GRBL prints
  // "ALARM:3" and comes back from the reset in alarm. 0: at rest at once.
  std::chrono::microseconds holdTime{0};
  // With no holdTime: the head takes as long to come to rest as the
  // controller's own settings say, the fastest rate ($110, $111) at the
  // weakest acceleration ($120, $121), as they stand when the hold comes
  // ("$N=" and "$RST=" change them), and a reset before that loses the
  // position as above.
  bool brakesFromSettings = false;
  // From a status request to its report; requests that come meanwhile share
  // that one report, as GRBL merges them. 0: one report for each at once.
  std::chrono::microseconds reportTime{0};
  // Answers nothing at all, like a port where something else listens.
  bool silent = false;
  // From a whole line in the buffer to its answer.
  std::chrono::microseconds lineTime{0};
  // Speed of the line into the controller; 0: bytes arrive at once.
  double bytesPerSecond = 0;
  std::string banner = "Grbl 1.1h ['$' for help]";
  std::vector<std::pair<int, std::string>> settings = DefaultSettings();
  // Status report fields after the state.
  std::string statusFields = "MPos:0.000,0.000,0.000|FS:0,0";
  // Move the reported position to the X/Y of each jog ($J=) and G0/G1 it
  // accepts, at once (G90/G91, G20/G21), in place of the first field of
  // `statusFields`. Off: the position stays whatever the fields say.
  bool followMoves = false;
  // Called on the simulator's thread for every fault of the sender (an
  // overflowed receive buffer); the faults are also kept for Failures().
  std::function<void(const std::string&)> onFailure;
};

// What the controller does with a given line instead of answering "ok".
enum class Action {
  Reject,  // answers "error:<code>"
  Alarm,   // prints "ALARM:<code>", drops the lines it holds and locks out G-code;
           // after ALARM:1 or ALARM:2 it answers no "?" until a reset, and
           // takes none before ResetToContinue
  Runs,    // keeps the line and every one after it unanswered, the head
           // moving, as a planner busy with a long move
  Reset,   // behaves as if a soft reset had come
  HangUp,  // stops answering and closes the link shortly after
  Silence, // never answers
};

struct Event {
  enum class Kind { Line, Realtime, Opened, Banner, Alarm };
  Kind kind;
  // The line without its line end, the one real-time byte, the banner, or
  // the alarm's code.
  std::string text;
  SteadyTime at;
  // Bytes of older lines still unanswered when a line was complete.
  std::size_t olderPending = 0;
};

struct WireStats {
  std::uint64_t bytes = 0;  // delivered since the last ResetStats
  double busySeconds = 0;   // time the line spent carrying them
  double spanSeconds = 0;   // from the first byte's start to the last byte's end
};

class FakeGrbl {
 public:
  static constexpr std::size_t receiveBuffer = 127;

  static std::unique_ptr<FakeGrbl> OnPty(FakeGrblOptions options = {});
  static std::unique_ptr<FakeGrbl> OnTcp(FakeGrblOptions options = {});
  ~FakeGrbl();
  FakeGrbl(const FakeGrbl&) = delete;
  FakeGrbl& operator=(const FakeGrbl&) = delete;

  // The pseudo-terminal's device path; the TCP port on 127.0.0.1.
  std::string PortName() const;
  int TcpPort() const;

  // Injections.
  void When(std::string line, Action action, int code = 0);
  void SendAlarm(int code);
  // After ALARM:1 or ALARM:2 GRBL prints "[MSG:Reset to continue]" and only
  // then waits for a reset: every soft reset that came before is thrown
  // away. The fake prints it when the test says so.
  void ResetToContinue();
  void Reset();
  void HangUp();
  void Send(std::string bytes);
  void SetState(std::string state);  // "" gives back the simulated state
  void SetStatusFields(std::string fields);
  // While false, complete lines wait unanswered (a full planner).
  void SetAnswering(bool answering);
  // While true the controller reads and writes nothing, as if its process
  // were stopped: bytes wait in the link and are taken when it thaws.
  void SetFrozen(bool frozen);
  // The controller's own setting, as if changed behind the host's back.
  void SetSetting(int number, std::string value);

  // Observations.
  std::vector<Event> Events() const;
  std::vector<std::string> Lines() const;
  std::size_t LineCount() const;
  std::size_t RealtimeCount(char byte) const;
  std::size_t MaxPending() const;
  std::vector<std::string> Failures() const;
  WireStats Wire() const;
  // From writing an answer while waiting for the sender to the sender's next byte.
  std::vector<std::chrono::nanoseconds> AnswerToNextByte() const;
  void ResetStats();

  // Waits until `condition` holds, checking it now and again each time the
  // controller records an event or a failure; false when `limit` passes
  // first. The condition runs without the fake's lock, so it may call the
  // observations above.
  bool WaitUntil(const std::function<bool()>& condition,
                 std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

 private:
  struct State;
  explicit FakeGrbl(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace testkit
