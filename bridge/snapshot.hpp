#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/text.hpp"
#include "grbl/status.hpp"

namespace bridge {

// Who drives the laser.
enum class Controller { None, Job, Passthrough };
std::string_view ControllerText(Controller controller);  // "none", "job", "passthrough"

enum class JobState { Running, Paused, PausedOnError, Completed, Stopped, Alarmed, Interrupted };
std::string_view JobStateText(JobState state);  // "running", …, "paused-on-error", …
// Running, paused or paused on an error.
bool IsActive(JobState state);

// A streamed job as clients see it (its lines are never part of it).
struct Job {
  std::string name;
  std::int64_t total = 0;  // lines
  std::int64_t sent = 0;   // lines written
  std::int64_t done = 0;   // lines acknowledged
  JobState state = JobState::Running;
  std::string message;  // why it ended or is held; empty otherwise
  TimePoint startedAt;
  std::optional<TimePoint> endedAt;
  friend bool operator==(const Job&, const Job&) = default;
};

// Laser facts from its $ settings; 0 and absent mean unknown.
struct MachineInfo {
  double bedWidth = 0;   // $130, mm
  double bedHeight = 0;  // $131, mm
  double maxPower = 0;   // $30, spindle value of full power
  std::optional<bool> laserMode;  // $32 is "1"
  std::optional<bool> homing;     // $22 is "1"
  double maxRate = 0;       // $110, mm/min
  double acceleration = 0;  // $120, mm/s²
  friend bool operator==(const MachineInfo&, const MachineInfo&) = default;
};

// One consistent copy of the laser link's state.
struct Snapshot {
  MachineInfo machine;
  std::map<int, std::string> settings;  // $ setting number to its text as sent
  bool connected = false;
  std::string port;  // last attached
  int baud = 0;      // last attached
  std::string banner;
  std::optional<grbl::Status> status;  // only while attached and once a report came
  Controller controller = Controller::None;
  bool stopping = false;   // from STOP until the laser has restarted
  std::optional<Job> job;  // the current or last job
  int watchers = 0;        // raw-port clients, the one in control included
  friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

class JSONWriter;

// The JSON forms, compact, keys in declared order, empty or zero optional
// keys left out, "settings" keys in sorted order.
void WriteJSON(JSONWriter& out, const Snapshot& snapshot);
void WriteJSON(JSONWriter& out, const Job& job);
void WriteJSON(JSONWriter& out, const MachineInfo& info);
void WriteJSON(JSONWriter& out, const grbl::Status& status);
std::string SnapshotJSON(const Snapshot& snapshot);

}  // namespace bridge
