#pragma once

// What a bridge's HTTP API answers, read into plain values. The readers take
// a parsed JSON value and throw ReadingError when a reply is not in the form
// the bridge writes; the client turns that into one sentence for the user.
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

using BridgeTime = std::chrono::sys_time<std::chrono::milliseconds>;

// The one failure of everything that talks to a bridge: a finished sentence
// that screens show unchanged.
class BridgeError : public std::exception {
 public:
  explicit BridgeError(std::string sentence) : sentence_(std::move(sentence)) {}
  const std::string& sentence() const { return sentence_; }
  const char* what() const noexcept override { return sentence_.c_str(); }
  friend bool operator==(const BridgeError& a, const BridgeError& b) { return a.sentence_ == b.sentence_; }

 private:
  std::string sentence_;
};

// A reply that isn't in the bridge's form; stays inside the client.
class ReadingError : public std::runtime_error {
  using std::runtime_error::runtime_error;
};

namespace bridge_sentence {
inline constexpr const char* timedOut = "The bridge didn't answer in time.";
// An upload that timed out may still be in the bridge's socket.
inline constexpr const char* uploadTimedOut =
    "The bridge didn't answer in time. If it comes back it may still start this job \u2014 STOP stays in reach.";
inline constexpr const char* unreachable =
    "Can't reach the bridge. Check it's on and that this computer is on the same network.";
inline constexpr const char* notUnderstood = "The bridge sent something Morv doesn't understand. Is it up to date?";
inline constexpr const char* badLineUp =
    "The camera line-up on the bridge couldn't be read. Line the camera up again.";
}  // namespace bridge_sentence

struct BridgeInfo {
  std::string version;
  std::string name;
  static BridgeInfo fromJson(const nlohmann::json& value);
};

struct BridgeLaserStatus {
  std::string state;         // as the laser reported it: "Idle", "Hold:0", ...
  std::vector<double> wpos;  // work position, x first
  static BridgeLaserStatus fromJson(const nlohmann::json& value);
  bool isAlarm() const;
  std::string label() const;
};

enum class BridgeJobState { running, paused, pausedOnError, completed, stopped, alarmed, interrupted, unknown };
// The member for a wire text, matched exactly; unknown for any other.
BridgeJobState parseBridgeJobState(const std::string& text);

struct BridgeJob {
  std::string name;
  std::int64_t total = 0;
  std::int64_t done = 0;  // lines the laser has acknowledged
  BridgeJobState state = BridgeJobState::unknown;
  std::optional<std::string> message;
  BridgeTime startedAt;
  std::optional<BridgeTime> endedAt;
  static BridgeJob fromJson(const nlohmann::json& value);
  bool isActive() const {
    return state == BridgeJobState::running || state == BridgeJobState::paused ||
           state == BridgeJobState::pausedOnError;
  }
};

struct MachineInfo {
  std::optional<double> bedWidth, bedHeight, maxPower, maxRate, acceleration;
  std::optional<bool> laserMode, homing;
  static MachineInfo fromJson(const nlohmann::json& value);
  // (width, height) in mm when both are known and above 0.
  std::optional<std::pair<double, double>> bedSize() const;
};

struct BridgeMachine {
  bool connected = false;
  std::optional<std::string> port;
  std::optional<std::int64_t> baud;
  std::optional<std::string> banner;
  std::optional<BridgeLaserStatus> status;
  std::string controller;  // "none", "job" or "passthrough"
  bool stopping = false;   // from STOP until the laser has restarted
  std::optional<BridgeJob> job;
  std::int64_t watchers = 0;
  std::optional<MachineInfo> machine;
  static BridgeMachine fromJson(const nlohmann::json& value);
  bool isPassthroughBusy() const { return controller == "passthrough"; }
};

struct BridgeStatus {
  BridgeInfo bridge;
  BridgeMachine machine;
  static BridgeStatus fromJson(const nlohmann::json& value);
};

struct BridgePort {
  std::string name;
  std::optional<std::string> chip, product;
  static BridgePort fromJson(const nlohmann::json& value);
};

struct BridgeSetup {
  std::vector<BridgePort> ports;
  std::vector<std::string> addresses;
  static BridgeSetup fromJson(const nlohmann::json& value);
};

struct BridgeCamera {
  bool available = false;
  std::optional<std::string> name;
  bool running = false;
  std::optional<std::string> error;
  std::optional<std::int64_t> focus;  // none: automatic
  static BridgeCamera fromJson(const nlohmann::json& value);
};

struct BridgeFrame {
  std::int64_t frame = 0;
  std::string jpeg;
};

// The bridge's RFC 3339 times (0 to 9 fraction digits, a zone), to the
// millisecond; none for any other form.
std::optional<BridgeTime> parseBridgeDate(const std::string& text);
// A stored camera line-up that the application can use.
bool isCameraModel(const nlohmann::json& value);
// The reply lines of a command; the first "error:" line fails it.
std::vector<std::string> readCommandReplies(const nlohmann::json& value);
// The bridge's "error" sentence in a reply body, when it holds one.
std::optional<std::string> bridgeProblem(const std::string& body);
