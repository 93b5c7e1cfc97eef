#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// The application's reading of what a GRBL controller sends back over its
// direct link: bytes into lines, lines into typed responses, all values with
// value equality.
//
// It sits beside the bridge's readers (ParseStatus in status.hpp, the
// bridge's own line splitter) rather than replacing them, because the two
// read differently on purpose: the application keeps every status field
// GRBL sends and marks what a report left out as absent, where the bridge
// fills both positions for its snapshot; and the application drops telnet
// negotiation (0xFF and the two bytes after it), since its link may be a
// serial-to-network server, where the bridge reads a serial port. What both
// read alike (the banner, "ok"/"error:", numbers) is shared.
namespace grbl {

// Splits received chunks into lines: printable ASCII only, carriage returns
// and telnet commands dropped, a line cut to its first 1024 characters.
class GrblLineSplitter {
 public:
  static constexpr std::size_t maxLine = 1024;

  // The complete, trimmed, non-empty lines this chunk ends, in order; a
  // partial line waits for the next chunk.
  std::vector<std::string> Feed(std::string_view bytes);
  // Forgets the partial line and any telnet bytes still to skip.
  void Reset();

 private:
  std::string buffer_;
  int skip_ = 0;
};

enum class MachineStateKind { idle, run, jog, alarm, check, home, sleep, hold, door, unknown };

struct MachineState {
  MachineStateKind kind = MachineStateKind::unknown;
  int code = 0;     // hold and door only
  std::string raw;  // unknown only: the text as received

  // "Hold:1" is hold code 1, "Hold" hold code 0, an unknown name unknown
  // with the whole text. Never fails.
  static MachineState Parse(std::string_view text);
  // "idle", "hold(1)", "unknown(Foo)".
  std::string Text() const;

  friend bool operator==(const MachineState&, const MachineState&) = default;
};

// X, Y and Z in millimetres.
struct Position {
  double x = 0;
  double y = 0;
  double z = 0;

  // The first two or three numbers of "1,2,3"; none with fewer than two.
  static std::optional<Position> Parse(std::string_view text);
  // "Position(1, 2, 0)".
  std::string Text() const;

  friend Position operator+(const Position& a, const Position& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
  friend Position operator-(const Position& a, const Position& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
  friend bool operator==(const Position&, const Position&) = default;
};

// Percentages in GRBL's order.
struct Overrides {
  int feed = 0;
  int rapid = 0;
  int spindle = 0;
  friend bool operator==(const Overrides&, const Overrides&) = default;
};

// One status report; every field but the state may be absent.
struct GrblStatus {
  MachineState state;
  std::optional<Position> machinePosition;  // MPos
  std::optional<Position> workPosition;     // WPos
  std::optional<Position> workOffset;       // WCO
  std::optional<double> feed;               // mm/min: F, or FS's first
  std::optional<double> spindle;            // laser power: FS's second
  std::optional<int> freeBlocks;            // Bf's first
  std::optional<int> freeBytes;             // Bf's second
  std::optional<Overrides> overrides;       // Ov
  std::optional<std::string> pins;          // Pn, as sent

  // None when the line is no "<…>" report with at least a state.
  static std::optional<GrblStatus> Parse(std::string_view line);

  friend bool operator==(const GrblStatus&, const GrblStatus&) = default;
};

struct GrblOk {
  friend bool operator==(const GrblOk&, const GrblOk&) = default;
};
struct GrblErrorResponse {
  int code = 0;
  friend bool operator==(const GrblErrorResponse&, const GrblErrorResponse&) = default;
};
struct GrblAlarm {
  int code = 0;
  friend bool operator==(const GrblAlarm&, const GrblAlarm&) = default;
};
struct GrblStatusReport {
  GrblStatus status;
  friend bool operator==(const GrblStatusReport&, const GrblStatusReport&) = default;
};
struct GrblWelcome {
  std::string text;  // the whole banner line
  friend bool operator==(const GrblWelcome&, const GrblWelcome&) = default;
};
struct GrblMessage {
  std::string text;  // between "[MSG:" and "]"
  friend bool operator==(const GrblMessage&, const GrblMessage&) = default;
};
struct GrblFeedback {
  std::string text;  // inside the brackets
  friend bool operator==(const GrblFeedback&, const GrblFeedback&) = default;
};
struct GrblSetting {
  int number = 0;
  std::string value;  // as sent, may be empty
  friend bool operator==(const GrblSetting&, const GrblSetting&) = default;
};
struct GrblOther {
  std::string text;  // the whole line
  friend bool operator==(const GrblOther&, const GrblOther&) = default;
};

using GrblResponse = std::variant<GrblOk, GrblErrorResponse, GrblAlarm, GrblStatusReport, GrblWelcome,
                                  GrblMessage, GrblFeedback, GrblSetting, GrblOther>;

// Reads one trimmed, non-empty line; never fails (GrblOther when nothing
// else fits).
GrblResponse ParseResponse(std::string_view line);

// GRBL's error and alarm codes as the application shows them: the shared
// table's texts (codes.hpp) as whole sentences.
struct GrblCodes {
  // "Unknown error" for a code GRBL 1.1 doesn't define.
  static std::string ErrorText(int code);
  // "Unknown alarm" likewise.
  static std::string AlarmText(int code);
};

}  // namespace grbl
