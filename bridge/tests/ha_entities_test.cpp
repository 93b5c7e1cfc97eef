/*
 * Checks the text the bridge prepares for Home Assistant: the discovery configuration of each
 * entity, the words for laser and job states, and the state JSON. The configurations and the state
 * belong together, since a template such as "value_json.progress" reads a key that HAState has to
 * write. Small helpers build snapshots and jobs with fixed values, and the tables vary one
 * condition at a time around them. JSON is compared as exact text, so key order and number format
 * count too.
 */
#include "bridge/ha_entities.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace {

using namespace std::chrono_literals;

// HAState is given the current time as an argument, so a fixed start makes each time left
// repeatable.
const bridge::TimePoint started = std::chrono::sys_days{std::chrono::year{2024} / 5 / 1} + 12h;

// An empty user and password aside, these values reappear in the expected JSON; `camera` decides
// whether there is a thirteenth entity.
bridge::HASettings workshop(bool camera) {
  return bridge::HASettings{"tcp://broker:1883", "", "", "homeassistant", "Workshop", "http://studio-morv.local:8023",
                            camera};
}

TEST(HAEntities, TwelveOrThirteenInTheirOrder) {
  std::string order;
  for (const auto& entity : bridge::HAEntities("morv_workshop", "morv/morv_workshop", workshop(true))) {
    order += entity.component + "/" + entity.object + " ";
  }
  // The order matters here as well as to the bridge's users: the next test picks entities by
  // index, such as 3 for progress and 9 for stop. The loop adds a space after each name, hence the
  // one at the end.
  EXPECT_EQ(order,
            "sensor/laser sensor/job sensor/job_state sensor/progress sensor/time_left sensor/x sensor/y "
            "binary_sensor/connected binary_sensor/burning button/stop button/pause button/resume camera/camera ");
  const auto withoutCamera = bridge::HAEntities("morv_workshop", "morv/morv_workshop", workshop(false));
  // The camera comes last, so leaving it out moves no other entity.
  ASSERT_EQ(withoutCamera.size(), 12u);
  EXPECT_EQ(withoutCamera.back().object, "resume");
}

TEST(HAEntities, ConfigurationsByteForByte) {
  const auto entities = bridge::HAEntities("morv_workshop", "morv/morv_workshop", workshop(true));
  // Each configuration repeats this same device object, whose identifier ties the entities to one
  // device. Keys stand in alphabetical order, so a new key has to be put in its sorted place in
  // the expected text.
  const std::string device =
      R"("device":{"configuration_url":"http://studio-morv.local:8023","identifiers":["morv_workshop"],)"
      R"("manufacturer":"Morv","model":"Morv Bridge","name":"Workshop","sw_version":"0.6.0"})";
  EXPECT_EQ(entities[0].ConfigJSON(),
            R"({"availability_topic":"morv/morv_workshop/status",)" + device +
                R"(,"icon":"mdi:laser-pointer","name":"Laser","object_id":"morv_workshop_laser",)"
                R"("state_topic":"morv/morv_workshop/state","unique_id":"morv_workshop_laser",)"
                R"("value_template":"{{ value_json.state }}"})");
  // Progress is a measured number, so it carries a state class, a unit and a display precision
  // that the laser's text sensor lacks.
  EXPECT_EQ(entities[3].ConfigJSON(),
            R"({"availability_topic":"morv/morv_workshop/status",)" + device +
                R"(,"icon":"mdi:progress-clock","name":"Job progress","object_id":"morv_workshop_progress",)"
                R"("state_class":"measurement","state_topic":"morv/morv_workshop/state",)"
                R"("suggested_display_precision":1,"unique_id":"morv_workshop_progress",)"
                R"("unit_of_measurement":"%","value_template":"{{ value_json.progress }}"})");
  // The burning sensor reads "busy": no icon, a device class.
  EXPECT_EQ(entities[8].ConfigJSON(),
            R"({"availability_topic":"morv/morv_workshop/status",)" + device +
                R"(,"device_class":"running","name":"Burning","object_id":"morv_workshop_burning",)"
                R"("state_topic":"morv/morv_workshop/state","unique_id":"morv_workshop_burning",)"
                R"("value_template":"{{ value_json.busy }}"})");
  // A button has a command topic and the payload to send there when pressed, but no state topic or
  // template.
  EXPECT_EQ(entities[9].ConfigJSON(),
            R"({"availability_topic":"morv/morv_workshop/status","command_topic":"morv/morv_workshop/command",)" +
                device +
                R"(,"icon":"mdi:stop-circle","name":"Stop","object_id":"morv_workshop_stop","payload_press":"stop",)"
                R"("unique_id":"morv_workshop_stop"})");
  // The camera has its own topic for pictures, given as "topic" rather than "state_topic".
  EXPECT_EQ(entities[12].ConfigJSON(),
            R"({"availability_topic":"morv/morv_workshop/status",)" + device +
                R"(,"icon":"mdi:camera","name":"Bed camera","object_id":"morv_workshop_camera",)"
                R"("topic":"morv/morv_workshop/camera","unique_id":"morv_workshop_camera"})");
}

TEST(HAEntities, DeviceWithoutPageHasNoConfigurationURL) {
  bridge::HASettings settings = workshop(false);
  // An empty page leaves the key out altogether instead of writing an empty address.
  settings.page.clear();
  // `config` holds its values as JSON text already, so the device object can be compared as a
  // string.
  EXPECT_EQ(bridge::HAEntities("morv_x", "morv/morv_x", settings)[0].config.at("device"),
            R"({"identifiers":["morv_x"],"manufacturer":"Morv","model":"Morv Bridge","name":"Workshop",)"
            R"("sw_version":"0.6.0"})");
}

bridge::Snapshot connected(std::string state) {
  bridge::Snapshot snapshot;
  snapshot.connected = true;
  if (!state.empty()) snapshot.status = grbl::Status{state, {}, {12.345, -0.05, 0}, 0, 0};
  return snapshot;
}

bridge::Job job(bridge::JobState state, std::int64_t done, std::int64_t total) {
  bridge::Job j;
  j.name = "Sign";
  j.total = total;
  j.done = done;
  j.state = state;
  // The same instant HAState's `now` is counted from, so a row's `elapsed` is the age of its job.
  j.startedAt = started;
  return j;
}

TEST(LaserLabel, Table) {
  using bridge::JobState;
  struct Case {
    const char* note;
    bridge::Snapshot snapshot;
    // Kept apart from the snapshot so that a row needs to name just a job state; the loop builds
    // the job from it.
    std::optional<JobState> job;
    const char* label;
  };
  // The rows also fix which rule wins. No connection beats a paused job, and a paused job beats
  // the reported state, so "Idle" with a held job reads "Paused". "Run" reads "Burning" with a
  // running job but "Running" with a finished one. A suffix is ignored, as in "Door:2", and a
  // state without words of its own is passed on as it is.
  const Case cases[] = {
      {"not connected wins", bridge::Snapshot{}, JobState::Paused, "Not connected"},
      {"paused job", connected("Hold:0"), JobState::Paused, "Paused"},
      {"held after an error", connected("Idle"), JobState::PausedOnError, "Paused"},
      {"idle", connected("Idle"), std::nullopt, "Idle"},
      {"run with a job", connected("Run"), JobState::Running, "Burning"},
      {"run without one", connected("Run"), JobState::Completed, "Running"},
      {"hold", connected("Hold:1"), std::nullopt, "Held"},
      {"door with a suffix", connected("Door:2"), std::nullopt, "Lid open"},
      {"alarm", connected("Alarm"), std::nullopt, "Alarm"},
      {"jog", connected("Jog"), std::nullopt, "Moving"},
      {"home", connected("Home"), std::nullopt, "Homing"},
      {"no report yet", connected(""), std::nullopt, "Connected"},
      {"other text unchanged", connected("Check"), std::nullopt, "Check"},
  };
  // Copied, not referenced, because the job is filled into the row's snapshot and the table is
  // const.
  for (Case c : cases) {
    if (c.job) c.snapshot.job = job(*c.job, 1, 2);
    EXPECT_EQ(bridge::LaserLabel(c.snapshot), c.label) << c.note;
  }
}

TEST(JobStateWords, EveryState) {
  using bridge::JobState;
  EXPECT_EQ(bridge::JobStateWords(JobState::Running), "Running");
  EXPECT_EQ(bridge::JobStateWords(JobState::Paused), "Paused");
  // More exact than LaserLabel, which says "Paused" for this state too.
  EXPECT_EQ(bridge::JobStateWords(JobState::PausedOnError), "Held after an error");
  EXPECT_EQ(bridge::JobStateWords(JobState::Completed), "Finished");
  EXPECT_EQ(bridge::JobStateWords(JobState::Stopped), "Stopped");
  EXPECT_EQ(bridge::JobStateWords(JobState::Alarmed), "Ended by an alarm");
  EXPECT_EQ(bridge::JobStateWords(JobState::Interrupted), "Interrupted");
}

TEST(HAState, Table) {
  using bridge::JobState;
  struct Case {
    const char* note;
    bridge::Snapshot snapshot;
    std::optional<bridge::Job> job;
    std::chrono::system_clock::duration elapsed;
    const char* json;
  };
  bridge::Snapshot origin = connected("Idle");
  // Both values round to zero at one decimal. The negative one must come out as 0, not as "-0".
  origin.status->wpos = {0.04, -0.04, 0};
  // Time left is in minutes, from the pace so far: elapsed * (total - done) / done. After 10
  // minutes, 3 of 8 gives 10 * 5 / 3 = 16.7, written as 17, and 1 of 4 gives 10 * 3 / 1 = 30. It
  // is null for a held or finished job, and at 1 of 100, where the pace says too little. Progress
  // keeps one decimal, so 1 of 3 is 33.3, and an empty job reports 0 instead of dividing by zero.
  const Case cases[] = {
      {"disconnected", bridge::Snapshot{}, std::nullopt, 0s,
       R"({"busy":"OFF","connected":"OFF","job":"None","job_state":"None","progress":0,"state":"Not connected",)"
       R"("time_left":null,"x":null,"y":null})"},
      {"no report yet", connected(""), std::nullopt, 0s,
       R"({"busy":"OFF","connected":"ON","job":"None","job_state":"None","progress":0,"state":"Connected",)"
       R"("time_left":null,"x":null,"y":null})"},
      {"positions round halves away", connected("Idle"), std::nullopt, 0s,
       R"({"busy":"OFF","connected":"ON","job":"None","job_state":"None","progress":0,"state":"Idle",)"
       R"("time_left":null,"x":12.3,"y":-0.1})"},
      {"tiny negatives are 0", origin, std::nullopt, 0s,
       R"({"busy":"OFF","connected":"ON","job":"None","job_state":"None","progress":0,"state":"Idle",)"
       R"("time_left":null,"x":0,"y":0})"},
      {"3 of 8 running, 25% rule not met", connected("Run"), job(JobState::Running, 3, 8), 10min,
       R"({"busy":"ON","connected":"ON","job":"Sign","job_state":"Running","progress":37.5,"state":"Burning",)"
       R"("time_left":17,"x":12.3,"y":-0.1})"},
      {"a quarter after ten minutes", connected("Run"), job(JobState::Running, 1, 4), 10min,
       R"({"busy":"ON","connected":"ON","job":"Sign","job_state":"Running","progress":25,"state":"Burning",)"
       R"("time_left":30,"x":12.3,"y":-0.1})"},
      {"1 of 3 paused", connected("Hold:0"), job(JobState::Paused, 1, 3), 10min,
       R"({"busy":"OFF","connected":"ON","job":"Sign","job_state":"Paused","progress":33.3,"state":"Paused",)"
       R"("time_left":null,"x":12.3,"y":-0.1})"},
      {"held after an error", connected("Idle"), job(JobState::PausedOnError, 1, 3), 10min,
       R"({"busy":"OFF","connected":"ON","job":"Sign","job_state":"Held after an error","progress":33.3,)"
       R"("state":"Paused","time_left":null,"x":12.3,"y":-0.1})"},
      {"1 % done has no time left", connected("Run"), job(JobState::Running, 1, 100), 10min,
       R"({"busy":"ON","connected":"ON","job":"Sign","job_state":"Running","progress":1,"state":"Burning",)"
       R"("time_left":null,"x":12.3,"y":-0.1})"},
      {"all done", connected("Idle"), job(JobState::Completed, 8, 8), 10min,
       R"({"busy":"OFF","connected":"ON","job":"Sign","job_state":"Finished","progress":100,"state":"Idle",)"
       R"("time_left":null,"x":12.3,"y":-0.1})"},
      {"empty job", connected("Idle"), job(JobState::Completed, 0, 0), 10min,
       R"({"busy":"OFF","connected":"ON","job":"Sign","job_state":"Finished","progress":0,"state":"Idle",)"
       R"("time_left":null,"x":12.3,"y":-0.1})"},
  };
  for (Case c : cases) {
    // Assigned even when empty: a row without a job must give "None" for its name and state.
    c.snapshot.job = c.job;
    EXPECT_EQ(bridge::HAState(started + c.elapsed, c.snapshot), c.json) << c.note;
  }
}

}  // namespace
