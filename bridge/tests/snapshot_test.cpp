/*
 * Pins down the exact JSON text that a machine snapshot turns into, from no laser at all to a job
 * cut short. Most tests start from one attached, idle laser, change the fields their situation
 * needs and compare the whole string, so key order, number format and left-out fields count too.
 * What isn't known is left out, while a known zero or false is written.
 */
#include "bridge/snapshot.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "bridge/machine.hpp"
#include "grbl/status.hpp"

namespace {

using namespace std::chrono_literals;

class SnapshotJSON : public ::testing::Test {
 protected:
  void SetUp() override {
    // The expected times end in Z. Fixing the zone keeps the process's local time from having a
    // say, and tzset makes the C library take up the change.
    setenv("TZ", "UTC0", 1);
    tzset();
  }
  void TearDown() override {
    unsetenv("TZ");
    tzset();
  }

  static bridge::Snapshot attached() {
    bridge::Snapshot snapshot;
    snapshot.machine = {400, 300, 1000, true, false, 6000, 1000};
    // The raw texts match the machine values above: 130 and 131 are the bed, 30 the power, 32
    // laser mode, 22 homing, 110 the rate and 120 the acceleration.
    snapshot.settings = {{130, "400.000"}, {131, "300.000"}, {30, "1000"}, {32, "1"},
                         {22, "0"},        {110, "6000.000"}, {120, "1000.000"}, {2, "0"}};
    snapshot.connected = true;
    snapshot.port = "/dev/ttyUSB0";
    snapshot.baud = 115200;
    snapshot.banner = "Grbl 1.1h ['$' for help]";
    snapshot.status = grbl::Status{"Idle", {10, 20.5, 0}, {5, 10.5, 0}, 0, 0};
    return snapshot;
  }

  // Noon UTC on 1 May 2024, built from calendar parts so that the expected text can be read off
  // directly.
  const bridge::TimePoint started = std::chrono::sys_days{std::chrono::year{2024} / 5 / 1} + 12h;
};

TEST_F(SnapshotJSON, NoLaserYet) {
  // With no link there is no port, baud, banner, status or job to write. The machine object stays,
  // though empty.
  bridge::Machine machine(nullptr);
  EXPECT_EQ(bridge::SnapshotJSON(machine.Snapshot()),
            R"({"machine":{},"connected":false,"controller":"none","watchers":0})");
}

TEST_F(SnapshotJSON, Idle) {
  // The settings are keyed by text in the output and sorted that way, so "110" comes before "2"
  // and "2" before "22".
  EXPECT_EQ(bridge::SnapshotJSON(attached()),
            R"({"machine":{"bedWidth":400,"bedHeight":300,"maxPower":1000,"laserMode":true,)"
            R"("homing":false,"maxRate":6000,"acceleration":1000},)"
            R"("settings":{"110":"6000.000","120":"1000.000","130":"400.000","131":"300.000",)"
            R"("2":"0","22":"0","30":"1000","32":"1"},)"
            R"("connected":true,"port":"/dev/ttyUSB0","baud":115200,)"
            R"("banner":"Grbl 1.1h ['$' for help]",)"
            R"("status":{"state":"Idle","mpos":[10,20.5,0],"wpos":[5,10.5,0],"feed":0,"power":0},)"
            R"("controller":"none","watchers":0})");
}

TEST_F(SnapshotJSON, Running) {
  bridge::Snapshot snapshot = attached();
  snapshot.settings.clear();
  snapshot.machine = {};
  snapshot.status = grbl::Status{"Run", {1.25, 2, 0}, {1.25, 2, 0}, 1200, 250};
  snapshot.controller = bridge::Controller::Job;
  snapshot.job = bridge::Job{"Coasters & <tags>", 10000, 42, 37, bridge::JobState::Running, "",
                             started + 250ms, std::nullopt};
  snapshot.watchers = 1;
  EXPECT_EQ(bridge::SnapshotJSON(snapshot),
            R"({"machine":{},"connected":true,"port":"/dev/ttyUSB0","baud":115200,)"
            R"("banner":"Grbl 1.1h ['$' for help]",)"
            R"("status":{"state":"Run","mpos":[1.25,2,0],"wpos":[1.25,2,0],"feed":1200,"power":250},)"
            R"("controller":"job",)"
            R"("job":{"name":"Coasters \u0026 \u003ctags\u003e","total":10000,"sent":42,"done":37,)"
            R"("state":"running","startedAt":"2024-05-01T12:00:00.25Z"},"watchers":1})");
}

TEST_F(SnapshotJSON, PausedOnError) {
  bridge::Snapshot snapshot = attached();
  snapshot.settings = {{32, "0"}};
  // A zero size, power or rate means unknown and is left out. Laser mode is optional instead, so
  // false is a known value and is written, while homing without a value is not.
  snapshot.machine = {0, 0, 0, false, std::nullopt, 0, 0};
  snapshot.status = grbl::Status{"Hold:0", {}, {}, 0, 0};
  snapshot.controller = bridge::Controller::Job;
  snapshot.job = bridge::Job{"Job", 100, 53, 50, bridge::JobState::PausedOnError,
                             "line 50 rejected: unsupported G-code command. The head is held — stop the job.",
                             started, std::nullopt};
  EXPECT_EQ(bridge::SnapshotJSON(snapshot),
            R"({"machine":{"laserMode":false},"settings":{"32":"0"},)"
            R"("connected":true,"port":"/dev/ttyUSB0","baud":115200,)"
            R"("banner":"Grbl 1.1h ['$' for help]",)"
            R"("status":{"state":"Hold:0","mpos":[0,0,0],"wpos":[0,0,0],"feed":0,"power":0},)"
            R"("controller":"job",)"
            R"("job":{"name":"Job","total":100,"sent":53,"done":50,"state":"paused-on-error",)"
            R"("message":"line 50 rejected: unsupported G-code command. The head is held — stop the job.",)"
            R"("startedAt":"2024-05-01T12:00:00Z"},"watchers":0})");
}

TEST_F(SnapshotJSON, LostLaserKeepsTheLastOne) {
  bridge::Snapshot snapshot = attached();
  snapshot.connected = false;
  // Losing the laser removes the status but keeps port, baud, banner and settings, so a page can
  // still say which laser it was.
  snapshot.status.reset();
  snapshot.settings = {{130, "400.000"}};
  snapshot.machine = {400, 0, 0, std::nullopt, std::nullopt, 0, 0};
  // The end lies 90 s and 5 ns after the start and becomes 12:01:30.000000005, so fractions reach
  // down to nanoseconds.
  snapshot.job = bridge::Job{"Job", 3, 3, 1, bridge::JobState::Interrupted,
                             "the laser's serial port went away at line 2", started,
                             started + 90s + 5ns};
  EXPECT_EQ(bridge::SnapshotJSON(snapshot),
            R"({"machine":{"bedWidth":400},"settings":{"130":"400.000"},"connected":false,)"
            R"("port":"/dev/ttyUSB0","baud":115200,"banner":"Grbl 1.1h ['$' for help]",)"
            R"("controller":"none","job":{"name":"Job","total":3,"sent":3,"done":1,)"
            R"("state":"interrupted","message":"the laser's serial port went away at line 2",)"
            R"("startedAt":"2024-05-01T12:00:00Z","endedAt":"2024-05-01T12:01:30.000000005Z"},)"
            R"("watchers":0})");
}

}  // namespace
