/*
 * Describes the bridge to Home Assistant over MQTT and builds the state text its entities show.
 * One table lists the entities; HAEntities turns each row into a set of config values that are
 * already encoded as JSON, and ConfigJSON joins them into an object. HAState writes a single
 * object for all sensors, and each sensor's template picks its own key from it. The table's `read`
 * names and the keys in HAState must therefore stay the same, or a sensor finds no value.
 */
#include "bridge/ha_entities.hpp"

#include <chrono>
#include <cmath>

#include "bridge/api.hpp"
#include "bridge/json_writer.hpp"

namespace bridge {

namespace {

std::string jsonString(std::string_view text) {
  std::string out;
  AppendJSONString(out, text);
  return out;
}

// Goes into every entity's config unchanged; the shared identifier is what makes Home Assistant
// group them as one device.
std::string deviceJSON(std::string_view nodeID, const HASettings& settings) {
  JSONWriter out;
  out.BeginObject();
  if (!settings.page.empty()) {
    out.Key("configuration_url");
    out.String(settings.page);
  }
  out.Key("identifiers");
  out.BeginArray();
  out.String(nodeID);
  out.EndArray();
  out.Key("manufacturer");
  out.String("Morv");
  out.Key("model");
  out.String("Morv Bridge");
  out.Key("name");
  out.String(settings.name);
  out.Key("sw_version");
  out.String(bridgeVersion);
  out.EndObject();
  return out.Text();
}

enum class Kind { Sensor, Binary, Button, Camera };

struct Row {
  Kind kind;
  std::string_view object;
  std::string_view name;
  std::string_view icon;  // "" for none
  std::string_view read;  // state key, or a button's payload
  // Inserted as they are, so a text carries its own quotes ("\"mm\"") and a number has none ("1").
  std::vector<std::pair<std::string_view, std::string_view>> further;  // encoded values
};

// Built on the first call and kept for the life of the program, so references to its rows stay
// valid. Changing an `object` changes the entity's unique id, and Home Assistant then sees a new
// entity.
const std::vector<Row>& rows() {
  static const std::vector<Row> table = {
      {Kind::Sensor, "laser", "Laser", "mdi:laser-pointer", "state", {}},
      {Kind::Sensor, "job", "Job", "mdi:file-document-outline", "job", {}},
      {Kind::Sensor, "job_state", "Job state", "mdi:progress-check", "job_state", {}},
      {Kind::Sensor, "progress", "Job progress", "mdi:progress-clock", "progress",
       {{"unit_of_measurement", "\"%\""}, {"state_class", "\"measurement\""}, {"suggested_display_precision", "1"}}},
      {Kind::Sensor, "time_left", "Time left", "mdi:timer-sand", "time_left",
       {{"unit_of_measurement", "\"min\""}, {"device_class", "\"duration\""}}},
      {Kind::Sensor, "x", "Head X", "mdi:axis-x-arrow", "x",
       {{"unit_of_measurement", "\"mm\""}, {"suggested_display_precision", "1"}, {"entity_category", "\"diagnostic\""}}},
      {Kind::Sensor, "y", "Head Y", "mdi:axis-y-arrow", "y",
       {{"unit_of_measurement", "\"mm\""}, {"suggested_display_precision", "1"}, {"entity_category", "\"diagnostic\""}}},
      {Kind::Binary, "connected", "Laser connected", "", "connected",
       {{"device_class", "\"connectivity\""}, {"entity_category", "\"diagnostic\""}}},
      {Kind::Binary, "burning", "Burning", "", "busy", {{"device_class", "\"running\""}}},
      {Kind::Button, "stop", "Stop", "mdi:stop-circle", "stop", {}},
      {Kind::Button, "pause", "Pause", "mdi:pause-circle", "pause", {}},
      {Kind::Button, "resume", "Resume", "mdi:play-circle", "resume", {}},
      {Kind::Camera, "camera", "Bed camera", "mdi:camera", "", {}},
  };
  return table;
}

std::string_view componentOf(Kind kind) {
  switch (kind) {
    case Kind::Sensor: return "sensor";
    case Kind::Binary: return "binary_sensor";
    case Kind::Button: return "button";
    case Kind::Camera: return "camera";
  }
  return "sensor";
}

// The scale is 10 for one decimal: 12.34 becomes 123.4, then 123, then 12.3.
double roundedTo(double value, double scale) { return std::round(value * scale) / scale; }

// Written shortest, with a negative zero as 0.
void number(JSONWriter& out, double value) { out.Number(value == 0 ? 0.0 : value); }

}  // namespace

std::string HAEntity::ConfigJSON() const {
  std::string out = "{";
  for (const auto& [key, value] : config) {
    // A size above 1 means a pair already follows the opening brace.
    if (out.size() > 1) out += ',';
    AppendJSONString(out, key);
    out += ':';
    // Not escaped again: quoting here would turn numbers and the device object into strings.
    out += value;
  }
  return out + "}";
}

std::vector<HAEntity> HAEntities(std::string_view nodeID, std::string_view baseTopic, const HASettings& settings) {
  const std::string device = deviceJSON(nodeID, settings);
  const std::string base(baseTopic);
  std::vector<HAEntity> entities;
  for (const Row& row : rows()) {
    // Left out altogether rather than announced without pictures.
    if (row.kind == Kind::Camera && !settings.camera) continue;
    HAEntity entity{std::string(componentOf(row.kind)), std::string(row.object), {}};
    auto& config = entity.config;
    const std::string id = std::string(nodeID) + "_" + std::string(row.object);
    config["name"] = jsonString(row.name);
    config["unique_id"] = jsonString(id);
    config["object_id"] = jsonString(id);
    config["device"] = device;
    config["availability_topic"] = jsonString(base + "/status");
    if (!row.icon.empty()) config["icon"] = jsonString(row.icon);
    switch (row.kind) {
      case Kind::Sensor:
      case Kind::Binary:
        config["state_topic"] = jsonString(base + "/state");
        // Gives "{{ value_json.time_left }}" for the time left; all sensors listen to the same
        // topic.
        config["value_template"] = jsonString("{{ value_json." + std::string(row.read) + " }}");
        break;
      case Kind::Button:
        config["command_topic"] = jsonString(base + "/command");
        // The text sent on the command topic when the button is pressed, such as "stop".
        config["payload_press"] = jsonString(row.read);
        break;
      case Kind::Camera:
        config["topic"] = jsonString(base + "/camera");
        break;
    }
    // Comes last, so a row's own value would replace a common one with the same key.
    for (const auto& [key, value] : row.further) config[std::string(key)] = std::string(value);
    entities.push_back(std::move(entity));
  }
  return entities;
}

// The order decides: a lost connection hides whatever the last report said, and a paused job reads
// "Paused" even while the laser reports "Hold:0". Hold, Door and Alarm are matched by their
// beginning because a number may follow. A connected laser without a report is "Connected", and a
// state not listed here is shown as sent.
std::string LaserLabel(const Snapshot& snapshot) {
  if (!snapshot.connected) return "Not connected";
  const Job* job = snapshot.job ? &*snapshot.job : nullptr;
  if (job != nullptr && (job->state == JobState::Paused || job->state == JobState::PausedOnError)) return "Paused";
  const std::string state = snapshot.status ? snapshot.status->state : "";
  if (state == "Idle") return "Idle";
  // Motion without a running job, from typed commands for instance, isn't called burning.
  if (state == "Run") return job != nullptr && job->state == JobState::Running ? "Burning" : "Running";
  if (StartsWith(state, "Hold")) return "Held";
  if (StartsWith(state, "Door")) return "Lid open";
  if (StartsWith(state, "Alarm")) return "Alarm";
  if (state == "Jog") return "Moving";
  if (state == "Home") return "Homing";
  if (state.empty()) return "Connected";
  return state;
}

std::string JobStateWords(JobState state) {
  switch (state) {
    case JobState::Running: return "Running";
    case JobState::Paused: return "Paused";
    case JobState::PausedOnError: return "Held after an error";
    case JobState::Completed: return "Finished";
    case JobState::Stopped: return "Stopped";
    case JobState::Alarmed: return "Ended by an alarm";
    case JobState::Interrupted: return "Interrupted";
  }
  // Reached only by a state the switch doesn't list, which then shows its ordinary text.
  return std::string(JobStateText(state));
}

std::string HAState(TimePoint now, const Snapshot& snapshot) {
  const Job* job = snapshot.job ? &*snapshot.job : nullptr;
  const bool running = job != nullptr && job->state == JobState::Running;
  JSONWriter out;
  out.BeginObject();
  out.Key("busy");
  // Follows the job alone, not the laser's report, so a paused job gives "OFF". "ON" and "OFF" are
  // what Home Assistant's binary sensors expect by default.
  out.String(running ? "ON" : "OFF");
  out.Key("connected");
  out.String(snapshot.connected ? "ON" : "OFF");
  out.Key("job");
  out.String(job != nullptr ? job->name : "None");
  out.Key("job_state");
  out.String(job != nullptr ? JobStateWords(job->state) : "None");
  out.Key("progress");
  // Guards the divisions below: without a job, or with a job of no lines, progress is 0.
  const bool counted = job != nullptr && job->total > 0;
  const double done = counted ? static_cast<double>(job->done) / static_cast<double>(job->total) : 0;
  // Rounds in tenths of a percent: 1 line of 3 gives 333 and then 33.3.
  number(out, counted ? std::round(1000.0 * static_cast<double>(job->done) / static_cast<double>(job->total)) / 10 : 0);
  out.Key("state");
  out.String(LaserLabel(snapshot));
  out.Key("time_left");
  // Early on, dividing by a tiny share would make the estimate swing widely, so up to 2% there is
  // none; nor is there one while paused or once every line is done.
  if (counted && running && done > 0.02 && done < 1) {
    const double elapsed = std::chrono::duration<double, std::ratio<60>>(now - job->startedAt).count();
    // Assumes the rest goes at the pace so far: 10 minutes for a quarter of the lines gives 10 *
    // 0.75 / 0.25 = 30 minutes left.
    number(out, std::round(elapsed * (1 - done) / done));
  } else {
    out.Null();
  }
  // Without a connection an old report may still be there, so the position becomes null instead of
  // showing a place the head may have left.
  const bool located = snapshot.connected && snapshot.status.has_value();
  for (int axis = 0; axis < 2; ++axis) {
    out.Key(axis == 0 ? "x" : "y");
    if (located) {
      number(out, roundedTo(snapshot.status->wpos[static_cast<std::size_t>(axis)], 10));
    } else {
      out.Null();
    }
  }
  out.EndObject();
  return out.Text();
}

}  // namespace bridge
