/*
 * Tests three layers of the bridge client from the bottom up: address and name encoding, the
 * readers that turn JSON into typed values, and whole HTTP calls against a FakeBridge on loopback.
 * The HTTP tests queue or script a reply on the fake, start one call through await, which spins
 * the Qt event loop until the callback runs, then compare the typed value or the error sentence.
 * Some also read back the fake's request log to see what was really sent. A reply queued with Once
 * serves a single request, so the order of calls in a test has to match the order of its replies.
 */
#include "app/laser/bridge/bridge_client.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>

#include "testkit/fake_bridge.hpp"

using namespace std::chrono_literals;
using nlohmann::json;
using testkit::FakeBridge;

namespace {

// Starts one client call and spins the event loop until its callback runs.
template <class T, class Call>
BridgeResult<T> await(Call call) {
  // Stays empty until the callback runs, which keeps a call that never answered apart from one
  // that answered with a failure.
  std::optional<BridgeResult<T>> outcome;
  call([&](BridgeResult<T> result) { outcome = std::move(result); });
  // Bounds the wait, so a lost callback fails one test and does not hang the whole run.
  QDeadlineTimer deadline(20s);
  while (!outcome && !deadline.hasExpired())
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
  // An EXPECT is used because ASSERT returns without a value, which this function cannot do. The
  // failure returned below gives the caller an ordinary result to go on with.
  EXPECT_TRUE(outcome) << "no answer";
  return outcome ? *outcome : BridgeResult<T>::failure(BridgeError("no answer"));
}

// A success reads as "(ok)", which equals none of the expected sentences, so a call that wrongly
// succeeds shows up plainly in the comparison. The error is dereferenced only when the result is
// not ok.
std::string sentence(const auto& result) { return result.ok() ? "(ok)" : result.error->sentence(); }

// Builds a machine that reads without error and changes one key. A discarded value means "leave
// the key out", while nullptr stores a JSON null; the reader treats these two cases differently,
// so both must be expressible.
json machineWith(const std::string& key, const json& value) {
  json machine = json::parse(R"({"connected":true,"controller":"none","watchers":0,"baud":115200})");
  if (value.is_discarded()) machine.erase(key);
  else machine[key] = value;
  return machine;
}

}  // namespace

// The colons of an IPv6 address would run into the port without brackets, and the zone's percent
// sign must itself be escaped, so "%en0" becomes "%25en0". IPv4 addresses and host names pass
// unchanged, and port 80 is still written out.
TEST(BridgeClientTest, BaseAddressBracketsIpv6AndEscapesZones) {
  EXPECT_EQ(BridgeClient("fe80::1%en0", 8023).baseAddress(), "http://[fe80::1%25en0]:8023");
  EXPECT_EQ(BridgeClient("192.168.1.20", 8023).baseAddress(), "http://192.168.1.20:8023");
  EXPECT_EQ(BridgeClient("shop.local", 80).baseAddress(), "http://shop.local:80");
}

// The encoding works on UTF-8 bytes: é is the two bytes C3 A9 and becomes "%C3%A9". The slash is
// escaped too, so a name cannot split the path, and "&", "=", "?" and "#" cannot end or add a
// query value.
TEST(BridgeClientTest, NamesAreEncodedAsUriComponents) {
  EXPECT_EQ(BridgeClient::encodeComponent("Sign é/1 (a)!~*'_-."), "Sign%20%C3%A9%2F1%20(a)!~*'_-.");
  EXPECT_EQ(BridgeClient::encodeComponent("a&b=c?d#"), "a%26b%3Dc%3Fd%23");
}

TEST(BridgeReadingsTest, DatesReadAsTheBridgeWritesThem) {
  using namespace std::chrono;
  // The base is 10:20:30 UTC. A zone offset is subtracted to reach UTC: 10:20:30.123+01:00 is
  // 09:20:30.123, and 10:20:30-02:30 is 12:50:30.
  BridgeTime base = sys_days(2025y / March / 1) + 10h + 20min + 30s;
  struct Case {
    const char* text;
    std::optional<BridgeTime> expected;
  } cases[] = {
      {"2025-03-01T10:20:30.123456789+01:00", base + 123ms - 1h},  // nanoseconds cut, offset applied
      {"2025-03-01T10:20:30Z", base},
      {"2025-03-01T10:20:30.5Z", base + 500ms},
      {"2025-03-01T10:20:30.Z", base},          // an empty fraction becomes .000
      {"2025-03-01T10:20:30-02:30", base + 2h + 30min},
      {"2025-03-01 10:20:30Z", std::nullopt},  // a space for the T
      {"2025-03-01T10:20:30", std::nullopt},   // no zone
      {"2025-03-01T10:20:30.5", std::nullopt},
      {"2025-02-30T10:20:30Z", std::nullopt},
      {"", std::nullopt},
  };
  // An unreadable date gives nullopt, not an exception and not a nearby date: 30 February is
  // refused rather than rolled into March.
  for (const Case& row : cases) EXPECT_EQ(parseBridgeDate(row.text), row.expected) << row.text;
}

// Separates keys that must be present, such as watchers, from keys that may be null, such as baud,
// and from keys whose JSON type counts. A baud of 115200.0 is refused although its value is whole,
// because it was written as a fraction; -5 reads, since the range is not checked here.
TEST(BridgeReadingsTest, MachineKeysAreRequiredOptionalOrChecked) {
  struct Case {
    const char* name;
    json machine;
    bool reads;
  } cases[] = {
      {"plain", machineWith("port", "/dev/ttyUSB0"), true},
      {"unknown key ignored", machineWith("sparkles", 3), true},
      {"negative integer", machineWith("baud", -5), true},
      {"null optional", machineWith("baud", nullptr), true},
      {"no watchers", machineWith("watchers", json(json::value_t::discarded)), false},
      {"baud with a fraction", machineWith("baud", 115200.0), false},
      {"baud with an exponent", machineWith("baud", json::parse("1e3")), false},
      {"port not text", machineWith("port", 5), false},
      {"null controller", machineWith("controller", nullptr), false},
      {"status without feed",
       machineWith("status", json::parse(R"({"state":"Idle","mpos":[0,0,0],"wpos":[1,2,0],"power":0})")), false},
      {"job with a spaced date",
       machineWith("job", json::parse(R"({"name":"a","total":3,"sent":1,"done":1,"state":"running",
                                          "startedAt":"2025-03-01 10:20:30Z"})")),
       false},
  };
  for (const Case& row : cases) {
    // Reset for each row. Only ReadingError counts as a refusal; another exception type would
    // escape the catch and fail the test.
    bool reads = true;
    try {
      BridgeMachine::fromJson(row.machine);
    } catch (const ReadingError&) {
      reads = false;
    }
    EXPECT_EQ(reads, row.reads) << row.name;
  }
}

TEST(BridgeReadingsTest, JobStatesLabelsAndBedSize) {
  // "queued" is no state the reader knows. It becomes unknown and the rest of the job still reads,
  // so a new state in the bridge does not make the whole status unreadable. An unknown job does
  // not count as active.
  json job = json::parse(R"({"name":"a","total":3,"sent":1,"done":1,"state":"queued",
                              "startedAt":"2025-03-01T10:20:30Z","endedAt":"2025-03-01T10:21:30Z"})");
  BridgeJob read = BridgeJob::fromJson(job);
  EXPECT_EQ(read.state, BridgeJobState::unknown);
  EXPECT_FALSE(read.isActive());
  EXPECT_EQ(parseBridgeJobState("paused-on-error"), BridgeJobState::pausedOnError);
  // State names are matched by exact case, so the capital R makes this one unknown.
  EXPECT_EQ(parseBridgeJobState("Running"), BridgeJobState::unknown);

  // The part after the colon is a sub-state. It is ignored for Door, but Hold:1 has its own label
  // because the laser is still slowing down. A state without a label, such as Tool, is shown as it
  // came.
  std::pair<const char*, const char*> labels[] = {
      {"Idle", "Idle"},        {"Run", "Running"},   {"Jog", "Jogging"},  {"Alarm", "Alarm"},
      {"Check", "Check mode"}, {"Home", "Homing"},   {"Sleep", "Sleep"},  {"Hold", "Paused"},
      {"Hold:0", "Paused"},    {"Hold:1", "Pausing…"}, {"Door:1", "Door open"}, {"Door", "Door open"},
      {"Tool", "Tool"}};
  // The extra parentheses keep the comma inside the braces from being taken as a separator between
  // macro arguments.
  for (auto [state, label] : labels) EXPECT_EQ((BridgeLaserStatus{state, {}}.label()), label) << state;
  EXPECT_TRUE((BridgeLaserStatus{"Alarm:1", {}}.isAlarm()));

  EXPECT_EQ(MachineInfo::fromJson(json::parse(R"({"bedWidth":400,"bedHeight":300.5})")).bedSize(),
            std::pair(400.0, 300.5));
  // A bed with a side of 0 gives no size at all, so callers need not check for an empty area.
  EXPECT_EQ(MachineInfo::fromJson(json::parse(R"({"bedWidth":400,"bedHeight":0})")).bedSize(), std::nullopt);
}

TEST(BridgeReadingsTest, CameraModelCheck) {
  // The width is written 1280.0 on purpose: here a whole value passes even in fraction form, while
  // 1280.5 in the table below does not. The baud of a machine is read more strictly.
  json model = json::parse(R"({"homography":[1,0,0,0,1,0,0,0,1],"k1":0,"k2":0,"rmsMM":0.2,
                               "width":1280.0,"height":720,"dots":40,"calibratedAt":1700000000})");
  EXPECT_TRUE(isCameraModel(model));
  // Optional keys may be absent or null but must have the right type when present. The two
  // homography rows show that the entries must be numbers and that their count is not checked: {1,
  // 2} passes.
  struct Case {
    const char* key;
    json value;
    bool passes;
  } cases[] = {{"width", 1280.5, false},        {"calibratedAt", json(json::value_t::discarded), false},
               {"focus", 12, true},             {"focus", 12.5, false},
               {"worstMM", nullptr, true},      {"cameraHeight", "high", false},
               {"homography", {1, "x"}, false}, {"homography", {1, 2}, true}};
  for (const Case& row : cases) {
    // Each row changes a fresh copy, so one row's damage does not carry over into the next.
    json changed = model;
    if (row.value.is_discarded()) changed.erase(row.key);
    else changed[row.key] = row.value;
    EXPECT_EQ(isCameraModel(changed), row.passes) << row.key << " " << row.value.dump();
  }
}

// The fake must be declared before the client: members are initialised in order, and the client
// takes the fake's port as it is built.
class BridgeClientFakeTest : public ::testing::Test {
 protected:
  FakeBridge fake;
  BridgeClient client{"127.0.0.1", fake.Port()};
};

TEST_F(BridgeClientFakeTest, ReadsTheStatusInTheBridgesForm) {
  fake.SetName("Shop laser");
  fake.SetPosition(12.5, 3);
  // The start time has microseconds and an offset, so the status only reads if the date parser
  // copes with that form inside a whole answer.
  fake.StartJob("Sign", 10000, "2025-03-01T10:20:30.123456+01:00");
  fake.AdvanceJob(1000);
  auto status = await<BridgeStatus>([&](auto done) { client.status(done); });
  ASSERT_TRUE(status.ok()) << sentence(status);
  EXPECT_EQ(status.value->bridge.name, "Shop laser");
  EXPECT_EQ(status.value->machine.status->wpos, (std::vector<double>{12.5, 3, 0}));
  EXPECT_EQ(status.value->machine.job->done, 1000);
  EXPECT_EQ(status.value->machine.job->state, BridgeJobState::running);
  EXPECT_EQ(status.value->machine.machine->bedSize(), std::pair(400.0, 300.0));
  auto log = fake.Requests("/api/status");
  ASSERT_EQ(log.size(), 1u);
  // Without this header a cache on the way could answer with an old status, and polling would show
  // a laser that no longer moves.
  EXPECT_EQ(log[0].headers["cache-control"], "no-cache");
}

// Walks through the sources of an error sentence: an unreadable body, the bridge's own "error"
// text, the bare HTTP code when there is no such text, a rejected line inside a 200 answer, and a
// line-up that fails its check.
TEST_F(BridgeClientFakeTest, EveryFailureBecomesItsSentence) {
  FakeBridge::Reply plainHtml{200, "<html>", "text/html"};
  // The byte FF occurs nowhere in valid UTF-8, so this body has the outline of JSON but cannot be
  // parsed.
  FakeBridge::Reply badUtf8{200, "{\"bridge\":\"\xff\"}", "application/json"};
  FakeBridge::Reply withSentence{409, R"({"error":"nothing is paused"})"};
  FakeBridge::Reply plain500{500, "oops", "text/plain"};
  // The HTTP code says success, so the client has to look through the replies. The first is a
  // status report and the second the rejection, which shows that looking at the first reply alone
  // is not enough.
  FakeBridge::Reply rejected{200, R"({"replies":["<Idle|MPos:0,0,0>","error:20"]})"};
  FakeBridge::Reply badLineUp{200, R"({"homography":[1]})"};
  fake.Once("GET", "/api/status", plainHtml);
  fake.Once("GET", "/api/status", badUtf8);
  fake.Once("POST", "/api/job/resume", withSentence);
  fake.Once("POST", "/api/job/pause", plain500);
  fake.Once("POST", "/api/command", rejected);
  fake.Once("GET", "/api/camera/calibration", badLineUp);

  EXPECT_EQ(sentence(await<BridgeStatus>([&](auto done) { client.status(done); })), bridge_sentence::notUnderstood);
  EXPECT_EQ(sentence(await<BridgeStatus>([&](auto done) { client.status(done); })), bridge_sentence::notUnderstood);
  EXPECT_EQ(sentence(await<BridgeDone>([&](auto done) { client.resume(done); })), "nothing is paused");
  EXPECT_EQ(sentence(await<BridgeDone>([&](auto done) { client.pause(done); })), "The bridge answered with HTTP 500.");
  EXPECT_EQ(sentence(await<std::vector<std::string>>([&](auto done) { client.command("G0 X1", done); })),
            "The laser rejected it: error:20");
  EXPECT_EQ(sentence(await<std::optional<json>>([&](auto done) { client.cameraCalibration(done); })),
            bridge_sentence::badLineUp);

  // The one-time rejection is used up, so the same line now gets the fake's normal answer.
  auto ok = await<std::vector<std::string>>([&](auto done) { client.command("G0 X1", done); });
  EXPECT_EQ(ok.value, (std::vector<std::string>{"ok"}));
}

TEST_F(BridgeClientFakeTest, ASilentBridgeTimesOutAndAClosedPortIsUnreachable) {
  client.limits.status = 150ms;
  // The reply is held for 2 s against a limit of 150 ms, a gap wide enough for a slow test
  // machine.
  fake.Script("GET", "/api/status", {200, "{}", "application/json", {}, 2s});
  EXPECT_EQ(sentence(await<BridgeStatus>([&](auto done) { client.status(done); })), bridge_sentence::timedOut);

  // Takes a port from a fake that is then destroyed, so nothing listens there and the connection
  // is refused at once rather than timing out.
  int closedPort = 0;
  {
    FakeBridge gone;
    closedPort = gone.Port();
  }
  BridgeClient nowhere("127.0.0.1", closedPort);
  EXPECT_EQ(sentence(await<BridgeStatus>([&](auto done) { nowhere.status(done); })), bridge_sentence::unreachable);
}

// Both lines get the same answer after 400 ms. That lies between the 150 ms for ordinary lines and
// the 5 s for homing, so $H succeeds and $X times out only if the client picks the limit by the
// line's text.
TEST_F(BridgeClientFakeTest, HomingWaitsLongerThanOtherLines) {
  client.limits.standard = 150ms;
  client.limits.homing = 5s;
  fake.Script("POST", "/api/command", {200, R"({"replies":["ok"]})", "application/json", {}, 400ms});
  EXPECT_TRUE(await<std::vector<std::string>>([&](auto done) { client.command("$H", done); }).ok());
  EXPECT_EQ(sentence(await<std::vector<std::string>>([&](auto done) { client.command("$X", done); })),
            bridge_sentence::timedOut);
}

TEST_F(BridgeClientFakeTest, JobUploadSendsTheNameAndTheLinesAsLogged) {
  auto job = await<BridgeJob>([&](auto done) { client.startJob("Sign é/1", {"G0 X1", "G1 X2 S500"}, done); });
  ASSERT_TRUE(job.ok()) << sentence(job);  // the bridge answers 201
  EXPECT_EQ(job.value->name, "Sign é/1");
  auto log = fake.Requests("/api/job");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].target, "/api/job?name=Sign%20%C3%A9%2F1");
  // Each line ends in a newline, the last one included.
  EXPECT_EQ(log[0].body, "G0 X1\nG1 X2 S500\n");
  EXPECT_EQ(log[0].headers["content-type"], "text/plain");

  ASSERT_TRUE(await<BridgeDone>([&](auto done) { client.stop(done); }).ok());
  auto stop = fake.Requests("/api/stop");
  ASSERT_EQ(stop.size(), 1u);
  // A POST without a body still states its length, so the server need not wait for content.
  EXPECT_EQ(stop[0].headers["content-length"], "0");
  EXPECT_EQ(stop[0].body, "");

  auto saved = await<std::optional<std::string>>([&](auto done) { client.saveSetup(9600, std::nullopt, "/dev/ttyACM0", done); });
  // The body is compared as text, so the order of the keys counts. The absent name is left out
  // entirely, not sent as null, which would read as a change to the name.
  EXPECT_EQ(fake.Requests("/api/setup").at(0).body, R"({"serialPort":"/dev/ttyACM0","baud":9600})");
  EXPECT_EQ(sentence(saved), "The bridge answered with HTTP 404.");  // the fake has no set-up route
}

TEST_F(BridgeClientFakeTest, CameraRoutesOfOlderAndNewerBridges) {
  auto info = await<std::optional<BridgeCamera>>([&](auto done) { client.camera(done); });
  ASSERT_TRUE(info.ok());
  // There are two layers to open: the result's value, then the optional inside it, which is empty
  // when the bridge has no camera routes.
  EXPECT_TRUE((*info.value)->available);

  fake.SetCamera(false);  // plain 404: no camera routes
  info = await<std::optional<BridgeCamera>>([&](auto done) { client.camera(done); });
  ASSERT_TRUE(info.ok()) << sentence(info);
  EXPECT_EQ(*info.value, std::nullopt);

  // A 404 with an "error" text comes from a bridge that knows the route, so it is a failure with
  // that sentence; the plain 404 above was a success without a camera. The two replies are served
  // in the order they were queued.
  fake.Once("GET", "/api/camera", {404, R"({"error":"the camera is turned off in the bridge's settings"})"});
  fake.Once("GET", "/api/camera", {503, R"({"error":"the camera is busy"})"});
  EXPECT_EQ(sentence(await<std::optional<BridgeCamera>>([&](auto done) { client.camera(done); })),
            "the camera is turned off in the bridge's settings");
  EXPECT_EQ(sentence(await<std::optional<BridgeCamera>>([&](auto done) { client.camera(done); })), "the camera is busy");

  fake.Once("GET", "/api/camera/frame", {200, "JPEGBYTES", "image/jpeg"});
  auto frame = await<BridgeFrame>([&](auto done) { client.cameraFrame(41, done); });
  ASSERT_TRUE(frame.ok());
  // The request asks for a frame after 41, and the frame read back is numbered 42.
  EXPECT_EQ(frame.value->frame, 42);
  EXPECT_EQ(frame.value->jpeg, "JPEGBYTES");
  EXPECT_EQ(fake.Requests("/api/camera/frame").at(0).target, "/api/camera/frame?after=41");

  // A 405 means the bridge cannot store line-ups, which is a successful call with the answer
  // false. A 413 with a sentence is a real failure.
  fake.Once("PUT", "/api/camera/calibration", {405, "", "text/plain"});
  fake.Once("PUT", "/api/camera/calibration", {413, R"({"error":"that line-up is too large"})"});
  auto stored = await<bool>([&](auto done) { client.saveCameraCalibration(json{{"k1", 0}}, done); });
  // An empty value would not equal false, so this also proves that the call did not fail.
  EXPECT_EQ(stored.value, false);
  EXPECT_EQ(sentence(await<bool>([&](auto done) { client.saveCameraCalibration(json{{"k1", 0}}, done); })),
            "that line-up is too large");
  auto none = await<std::optional<json>>([&](auto done) { client.cameraCalibration(done); });
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(*none.value, std::nullopt);
}
