/*
 * Turns a copy of the laser link's state into JSON text for clients. SnapshotJSON creates one
 * writer and passes it down; each WriteJSON overload adds one complete object to it, so a caller
 * that nests one must write the key first. Values that are unknown or don't apply are left out
 * rather than written as null.
 */
#include "bridge/snapshot.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "bridge/json_writer.hpp"
#include "grbl/status.hpp"
#include "grbl/text.hpp"

namespace bridge {

namespace {

// Zero stands for "unknown" in MachineInfo, so the key is dropped instead of telling clients that,
// say, the bed is 0 mm wide.
void numberUnlessZero(JSONWriter& out, std::string_view key, double value) {
  if (value == 0) return;
  out.Key(key);
  out.Number(value);
}

void axes(JSONWriter& out, std::string_view key, const grbl::Axes& values) {
  out.Key(key);
  out.BeginArray();
  for (double value : values) out.Number(value);
  out.EndArray();
}

}  // namespace

std::string_view ControllerText(Controller controller) {
  switch (controller) {
    case Controller::None: return "none";
    case Controller::Job: return "job";
    case Controller::Passthrough: return "passthrough";
  }
  // Reached only by a value outside the enumerators. The switch has no default, so compilers can
  // warn when a new enumerator lacks a case.
  return "none";
}

std::string_view JobStateText(JobState state) {
  switch (state) {
    case JobState::Running: return "running";
    case JobState::Paused: return "paused";
    case JobState::PausedOnError: return "paused-on-error";
    case JobState::Completed: return "completed";
    case JobState::Stopped: return "stopped";
    case JobState::Alarmed: return "alarmed";
    case JobState::Interrupted: return "interrupted";
  }
  return "running";
}

// Bridge::Shutdown stops the job first only when this holds, so a new state in which a job still
// has the laser belongs here.
bool IsActive(JobState state) {
  return state == JobState::Running || state == JobState::Paused ||
         state == JobState::PausedOnError;
}

void WriteJSON(JSONWriter& out, const MachineInfo& info) {
  out.BeginObject();
  numberUnlessZero(out, "bedWidth", info.bedWidth);
  numberUnlessZero(out, "bedHeight", info.bedHeight);
  numberUnlessZero(out, "maxPower", info.maxPower);
  // Tests whether the setting is known, not whether it is on: a known false is written, an unknown
  // one left out.
  if (info.laserMode) {
    out.Key("laserMode");
    out.Bool(*info.laserMode);
  }
  if (info.homing) {
    out.Key("homing");
    out.Bool(*info.homing);
  }
  numberUnlessZero(out, "maxRate", info.maxRate);
  numberUnlessZero(out, "acceleration", info.acceleration);
  out.EndObject();
}

// Zeros are written here, unlike in MachineInfo, because a feed or power of 0 is a real reading.
void WriteJSON(JSONWriter& out, const grbl::Status& status) {
  out.BeginObject();
  out.Key("state");
  out.String(status.state);
  axes(out, "mpos", status.mpos);
  axes(out, "wpos", status.wpos);
  out.Key("feed");
  out.Number(status.feed);
  out.Key("power");
  out.Number(status.power);
  out.EndObject();
}

void WriteJSON(JSONWriter& out, const Job& job) {
  out.BeginObject();
  out.Key("name");
  out.String(job.name);
  out.Key("total");
  out.Int(job.total);
  out.Key("sent");
  out.Int(job.sent);
  out.Key("done");
  out.Int(job.done);
  out.Key("state");
  out.String(JobStateText(job.state));
  if (!job.message.empty()) {
    out.Key("message");
    out.String(job.message);
  }
  out.Key("startedAt");
  out.String(FormatRFC3339(job.startedAt));
  if (job.endedAt) {
    out.Key("endedAt");
    out.String(FormatRFC3339(*job.endedAt));
  }
  out.EndObject();
}

void WriteJSON(JSONWriter& out, const Snapshot& snapshot) {
  out.BeginObject();
  out.Key("machine");
  WriteJSON(out, snapshot.machine);
  if (!snapshot.settings.empty()) {
    // Sorted as JSON object keys are: by their text.
    std::vector<std::pair<std::string, const std::string*>> settings;
    // The map runs in numeric order, 30, 110, 130, while the text order is "110", "130", "30",
    // hence the sort. The pointers borrow the values from the snapshot, which outlives this list.
    // Keys are unique, so the sort never has to compare the pointers.
    for (const auto& [number, value] : snapshot.settings) settings.emplace_back(grbl::FormatInt(number), &value);
    std::sort(settings.begin(), settings.end());
    out.Key("settings");
    out.BeginObject();
    for (const auto& [key, value] : settings) {
      out.Key(key);
      out.String(*value);
    }
    out.EndObject();
  }
  // Always written, because port and baud describe the last attachment and their presence doesn't
  // mean that the laser is connected.
  out.Key("connected");
  out.Bool(snapshot.connected);
  if (!snapshot.port.empty()) {
    out.Key("port");
    out.String(snapshot.port);
  }
  if (snapshot.baud != 0) {
    out.Key("baud");
    out.Int(snapshot.baud);
  }
  if (!snapshot.banner.empty()) {
    out.Key("banner");
    out.String(snapshot.banner);
  }
  if (snapshot.status) {
    out.Key("status");
    WriteJSON(out, *snapshot.status);
  }
  out.Key("controller");
  out.String(ControllerText(snapshot.controller));
  // Written only while true; clients take its absence as false.
  if (snapshot.stopping) {
    out.Key("stopping");
    out.Bool(true);
  }
  if (snapshot.job) {
    out.Key("job");
    WriteJSON(out, *snapshot.job);
  }
  out.Key("watchers");
  out.Int(snapshot.watchers);
  out.EndObject();
}

std::string SnapshotJSON(const Snapshot& snapshot) {
  JSONWriter out;
  WriteJSON(out, snapshot);
  return out.Text();
}

}  // namespace bridge
