// The HTTP API of a whole bridge against a fake GRBL on a pseudo-terminal.
#include <gtest/gtest.h>
#include <poll.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <thread>

#include "bridge/tests/bridge_rig.hpp"
#include "bridge/tests/fake_camera.hpp"
#include "bridge/tests/test_server.hpp"

namespace {

using bridge::JobState;
using bridgerig::BridgeRig;
using bridgerig::errorBody;
using bridgerig::JobLines;
using linkrig::WaitFor;
using Json = nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* busyRaw =
    "the laser is busy: another program (LightBurn or Morv in direct mode) is connected on the raw port";

// Requests go through a real HTTP client to the rig's bridge, and the tests check both the answer
// and what the fake laser received. Ready comes first where a test needs the laser connected.
class Api : public BridgeRig {};

TEST_F(Api, JobUploadAnswersTheJobAndStreamsIt) {
  ASSERT_TRUE(Ready());
  // The query decodes to " Box " and the name comes back trimmed. Of the four lines sent, the
  // blank one isn't counted, which leaves a total of 3.
  const auto result = client->Post("/api/job?name=%20Box%20", "G21\ng0 x1 ; move\n\nG1X2F600S100\n", "text/plain");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 201);
  EXPECT_EQ(result->get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(result->get_header_value("Cache-Control"), "no-store");
  ASSERT_FALSE(result->body.empty());
  EXPECT_EQ(result->body.back(), '\n');
  const Json job = Json::parse(result->body);
  EXPECT_EQ(job["name"], "Box");
  EXPECT_EQ(job["total"], 3);
  EXPECT_EQ(job["state"], "running");
  ASSERT_TRUE(JobIs(JobState::Completed));
  // The second line shows the cleaning: "g0 x1 ; move" loses its comment and spaces and is put in
  // capitals, giving "G0X1".
  EXPECT_EQ(JobLines(*fake), (std::vector<std::string>{"G21", "G0X1", "G1X2F600S100"}));
}

TEST_F(Api, AJobWithoutANameIsCalledJob) {
  ASSERT_TRUE(Ready());
  // The first path has no name at all; the second has two spaces, which trimming leaves empty.
  for (const char* path : {"/api/job", "/api/job?name=%20%20"}) {
    const auto result = client->Post(path, "G0X1\n", "text/plain");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 201);
    EXPECT_EQ(Json::parse(result->body)["name"], "Job") << path;
    // The next upload would get 409 while this job is still running.
    ASSERT_TRUE(JobIs(JobState::Completed));
  }
}

TEST_F(Api, RefusedJobs) {
  ASSERT_TRUE(Ready());
  struct Case {
    const char* name;
    std::string body;
    int status;
    std::string error;
  };
  const Case cases[] = {
      {"only comments", "; nothing\n(to do)\n", 400, "that G-code can't be run: there's no G-code in it"},
      {"a line past GRBL's buffer", "G0X1\nG1X" + std::string(90, '1') + "\n", 400,
       "that G-code can't be run: line 2 is longer than GRBL accepts (79 characters)"},
      // GRBL acts on these wherever they stand: a reset mid-job, a hold the job never knew of.
      {"a soft reset in a line", "G0X1\nG1X2\x18\n", 400,
       "that G-code can't be run: line 2 holds the control character U+0018"},
      {"a feed hold in a line", "G0X1\n\nG1X2!\n", 400,
       "that G-code can't be run: line 3 holds \"!\", which GRBL takes as a real-time command"},
      {"U+009A, sent as the override byte 0x9A", "G1X2S100\xc2\x9a\n", 400,
       "that G-code can't be run: line 1 holds the control character U+009A"},
  };
  const std::size_t linesBefore = fake->LineCount();
  for (const Case& c : cases) {
    const auto result = client->Post("/api/job", c.body, "text/plain");
    ASSERT_TRUE(result) << c.name;
    EXPECT_EQ(result->status, c.status) << c.name;
    EXPECT_EQ(result->body, errorBody(c.error)) << c.name;
  }
  // The cases that begin with a good G0X1 matter here: the whole upload is checked before a job
  // exists, so not even that line is sent.
  EXPECT_FALSE(Snapshot().job);
  EXPECT_EQ(fake->LineCount(), linesBefore);
  EXPECT_EQ(fake->RealtimeCount('\x18'), 0u);
  EXPECT_EQ(fake->RealtimeCount('!'), 0u);
}

TEST_F(Api, CommentsMayHoldWhatALineMayNot) {
  ASSERT_TRUE(Ready());
  // Cleaning drops comments, so nothing in them reaches the laser.
  const auto result = client->Post("/api/job", "\xef\xbb\xbfG1 X1 (hold! \x18) Y2 ; stop! ~\nG1X3\n", "text/plain");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 201) << result->body;
  ASSERT_TRUE(JobIs(JobState::Completed));
  // The first line also loses the UTF-8 byte order mark it began with.
  EXPECT_EQ(JobLines(*fake), (std::vector<std::string>{"G1X1Y2", "G1X3"}));
  EXPECT_EQ(fake->RealtimeCount('\x18'), 0u);
  EXPECT_EQ(fake->RealtimeCount('!'), 0u);
  EXPECT_EQ(fake->RealtimeCount('~'), 0u);
}

TEST_F(Api, AJobOverTheLimitIsRefusedBeforeItArrives) {
  ASSERT_TRUE(Ready());
  // A raw socket can announce a length without sending it. 209715201 is one byte over 200 MiB, and
  // just five bytes follow, so the 413 has to come from the header; a server waiting for the body
  // would never answer.
  bridge::testing::RawClient raw(service->HTTPPort());
  raw.Send("POST /api/job HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 209715201\r\n\r\nG0X1\n");
  const auto reply = bridge::testing::Parse(raw.ReadReply());
  EXPECT_EQ(reply.status, 413);
  EXPECT_EQ(reply.body, errorBody("that job is too large to upload"));
  EXPECT_FALSE(Snapshot().job);
}

TEST_F(Api, ASecondJobWhileOneRunsIsRefused) {
  ASSERT_TRUE(Ready());
  // Without an answer to its line the first job can't finish, so it is still running when the
  // second one arrives.
  fake->SetAnswering(false);
  ASSERT_EQ(client->Post("/api/job", "G0X1\n", "text/plain")->status, 201);
  const auto second = client->Post("/api/job", "G0X2\n", "text/plain");
  EXPECT_EQ(second->status, 409);
  EXPECT_EQ(second->body, errorBody("the laser is busy: a job is running"));
  fake->SetAnswering(true);
}

TEST_F(Api, AShutdownDuringAJobSaysSoInsteadOfAStopPress) {
  ASSERT_TRUE(Ready());
  fake->SetAnswering(false);
  ASSERT_EQ(client->Post("/api/job?name=Design", "G0X1\nG0X2\n", "text/plain")->status, 201);
  service->Shutdown();
  // The web page still answers until the process ends.
  const auto status = client->Get("/api/status");
  ASSERT_TRUE(status);
  const Json job = Json::parse(status->body)["machine"]["job"];
  EXPECT_EQ(job["state"], "stopped");
  EXPECT_EQ(job["message"], "the bridge shut down at line 0");
  const auto log = Log();
  EXPECT_NE(std::find(log.begin(), log.end(), "job \"Design\" stopped: the bridge shut down at line 0"), log.end());
  // 0x18 is GRBL's soft reset, and exactly one is expected. The fake gets it over the
  // pseudo-terminal at its own pace, so the test waits for it.
  EXPECT_TRUE(WaitFor([&] { return fake->RealtimeCount('\x18') == 1; }));
  fake->SetAnswering(true);
}

TEST_F(Api, PauseResumeAndStopActOnTheLaser) {
  ASSERT_TRUE(Ready());
  // Unanswered lines keep the job alive through pause, resume and stop, each of which would
  // otherwise race with its end.
  fake->SetAnswering(false);
  ASSERT_EQ(client->Post("/api/job", "G0X1\nG0X2\n", "text/plain")->status, 201);

  const auto paused = client->Post("/api/job/pause");
  EXPECT_EQ(paused->status, 200);
  EXPECT_EQ(Json::parse(paused->body)["job"]["state"], "paused");
  // "!" is GRBL's feed hold and "~" its resume. The HTTP answer already shows the new state, while
  // the byte may still be on its way to the fake.
  EXPECT_TRUE(WaitFor([&] { return fake->RealtimeCount('!') == 1; }));

  const auto resumed = client->Post("/api/job/resume");
  EXPECT_EQ(resumed->status, 200);
  EXPECT_EQ(Json::parse(resumed->body)["job"]["state"], "running");
  EXPECT_TRUE(WaitFor([&] { return fake->RealtimeCount('~') == 1; }));

  const auto stopped = client->Post("/api/stop");
  EXPECT_EQ(stopped->status, 200);
  const Json snapshot = Json::parse(stopped->body);
  EXPECT_EQ(snapshot["job"]["state"], "stopped");
  EXPECT_EQ(snapshot["job"]["message"], "stop pressed at line 0");
  EXPECT_TRUE(WaitFor([&] { return fake->RealtimeCount('\x18') == 1; }));
  fake->SetAnswering(true);

  // The stop has ended the job for good: resume doesn't take it up again.
  const auto again = client->Post("/api/job/resume");
  EXPECT_EQ(again->status, 409);
  EXPECT_EQ(again->body, errorBody("nothing is paused"));
  // Pause with nothing running changes nothing.
  const auto idle = client->Post("/api/job/pause");
  EXPECT_EQ(idle->status, 200);
  EXPECT_EQ(Json::parse(idle->body)["job"]["state"], "stopped");
}

TEST_F(Api, Commands) {
  ASSERT_TRUE(Ready());
  fake->When("G5", testkit::Action::Reject, 20);
  struct Case {
    const char* name;
    const char* body;
    int status;
    std::string reply;
  };
  // Status 400 is for a body that can't be read as an object with a text line, 409 for a command
  // that is read but refused; an object without the key counts as an empty command. GRBL's own
  // error still makes a 200. With the key given twice, "G5" would bring error 20, so "ok" shows
  // that "G0X3" was the one sent.
  const Case cases[] = {
      {"a line", R"({"line": "g0 x1"})", 200, "{\"replies\":[\"ok\"]}\n"},
      {"GRBL's error is a reply", R"({"line": "G5"})", 200,
       "{\"replies\":[\"error:20 (unsupported G-code command)\"]}\n"},
      {"text after the value is ignored", R"({"line": "G0X2"} trailing)", 200, "{\"replies\":[\"ok\"]}\n"},
      // The body's value is built once, as the JSON library's own parse builds it.
      {"a key given twice keeps its last value", R"({"line": "G5", "line": "G0X3"})", 200,
       "{\"replies\":[\"ok\"]}\n"},
      {"nested members are read past", R"({"more": {"a": [1, -2, 2.5, null, true, {}]}, "line": "G0X4"})", 200,
       "{\"replies\":[\"ok\"]}\n"},
      {"a value cut short", R"({"line": "G0X4")", 400, errorBody("send {\"line\": \"…\"}")},
      {"no line", "{}", 409, errorBody("empty command")},
      {"a control character", R"({"line": "G0X1\u0018"})", 409, errorBody("a command can't hold control characters")},
      {"U+009A, sent as the override byte 0x9A", R"({"line": "G0X1\u009a"})", 409,
       errorBody("a command can't hold characters outside ASCII")},
      {"not JSON", "G0X1", 400, errorBody("send {\"line\": \"…\"}")},
      {"a line that isn't text", R"({"line": 5})", 400, errorBody("send {\"line\": \"…\"}")},
      {"a list", "[]", 400, errorBody("send {\"line\": \"…\"}")},
  };
  for (const Case& c : cases) {
    const auto result = client->Post("/api/command", c.body, "application/json");
    ASSERT_TRUE(result) << c.name;
    EXPECT_EQ(result->status, c.status) << c.name;
    EXPECT_EQ(result->body, c.reply) << c.name;
  }
  const auto lines = fake->Lines();
  // Just the first case may send G0X1. Two refused cases hold it with a control character added,
  // and dropping that character instead of refusing would raise the count.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "G0X1"), 1);
}

// "!", "~" and "?" act on GRBL the moment they arrive: inside a line they
// are refused, alone they go as that one byte and nothing is awaited.
TEST_F(Api, RealtimeCharactersOnTheCommandRoute) {
  ASSERT_TRUE(Ready());
  const auto post = [&](const std::string& line) {
    return client->Post("/api/command", Json{{"line", line}}.dump(), "application/json");
  };
  const auto state = [&] {
    const auto status = Snapshot().status;
    return status ? status->state : std::string();
  };
  // The expected states below start from Idle, so the first report has to be in.
  ASSERT_TRUE(WaitFor([&] { return state() == "Idle"; }));
  struct Refused {
    const char* line;
    const char* sentence;
  };
  const Refused refused[] = {
      {"G0X5!", "that command holds \"!\", which GRBL takes as a real-time command"},
      {"$$?", "that command holds \"?\", which GRBL takes as a real-time command"},
      {"G0X5~", "that command holds \"~\", which GRBL takes as a real-time command"},
  };
  for (const Refused& c : refused) {
    const std::size_t lines = fake->LineCount();
    const auto result = post(c.line);
    ASSERT_TRUE(result) << c.line;
    EXPECT_EQ(result->status, 409) << c.line;
    EXPECT_EQ(result->body, errorBody(c.sentence)) << c.line;
    // There is nothing to wait for when nothing should be written, so a stray byte gets 50 ms to
    // turn up.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(fake->LineCount(), lines) << c.line;
    for (const char byte : {'!', '~'}) EXPECT_EQ(fake->RealtimeCount(byte), 0u) << c.line;
  }

  struct Alone {
    const char* line;
    const char* stateAfter;  // as the fake reports it next
  };
  // The order counts: "!" puts the fake on hold, "~" releases it, and "?" then finds it idle.
  const Alone alone[] = {{"!", "Hold:0"}, {"~", "Idle"}, {"?", "Idle"}};
  for (const Alone& c : alone) {
    const std::size_t before = fake->RealtimeCount(c.line[0]);
    const std::size_t lines = fake->LineCount();
    const auto asked = std::chrono::steady_clock::now();
    const auto result = post(c.line);
    ASSERT_TRUE(result) << c.line;
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 300ms) << c.line << ": nothing is awaited";
    EXPECT_EQ(result->status, 200) << c.line;
    EXPECT_EQ(result->body, "{\"replies\":[]}\n") << c.line;
    EXPECT_TRUE(fake->WaitUntil([&] { return fake->RealtimeCount(c.line[0]) == before + 1; })) << c.line;
    EXPECT_EQ(fake->LineCount(), lines) << c.line << ": no line, no line feed";
    EXPECT_TRUE(WaitFor([&] { return state() == c.stateAfter; })) << c.line << " " << state();
  }
  const auto next = post("$G");
  ASSERT_TRUE(next);
  EXPECT_EQ(next->status, 200);
  EXPECT_EQ(next->body, "{\"replies\":[\"[GC:G0 G54 G17 G21 G90 G94 M5 M9 T0 F0 S0]\",\"ok\"]}\n");
}

// A lone real-time character gets the refusals any command gets.
TEST_F(Api, ALoneRealtimeCharacterIsRefusedWhileTheLaserIsBusy) {
  ASSERT_TRUE(Ready());
  const auto post = [&](const std::string& line) {
    return client->Post("/api/command", Json{{"line", line}}.dump(), "application/json");
  };
  struct Case {
    const char* name;
    // Puts the bridge into the busy state under test. A failed ASSERT inside it leaves just this
    // function, and the loop goes on.
    std::function<void()> make;
    std::string refusal;
  };
  const Case cases[] = {
      {"a job held after an error",
       [&] {
         fake->When("G0X2", testkit::Action::Reject, 20);
         const auto started = client->Post("/api/job?name=Sign", "G0X1\nG0X2\nG0X3\n", "text/plain");
         ASSERT_TRUE(started);
         ASSERT_EQ(started->status, 201);
         ASSERT_TRUE(JobIs(JobState::PausedOnError));
       },
       "the laser is busy: a job is running"},
      {"a stop's wait",
       [&] {
         // Held with no report after the hold: the stop waits a second.
         fake->SetFrozen(true);
         // Called on the machine itself, and FinishStop follows only after the request below is
         // answered, so that request falls within the wait.
         service->Machine().Stop();
       },
       "the laser is busy: it is restarting after a stop, try again in a moment"},
  };
  for (const Case& c : cases) {
    c.make();
    // Taken after the state is made, so any "~" written on the way there doesn't count.
    const std::size_t resumes = fake->RealtimeCount('~');
    const auto result = post("~");
    ASSERT_TRUE(result) << c.name;
    EXPECT_EQ(result->status, 409) << c.name;
    EXPECT_EQ(result->body, errorBody(c.refusal)) << c.name;
    fake->SetFrozen(false);
    // Ends the stop's wait before the count is compared, so a "~" kept back for afterwards would
    // be caught too.
    service->Machine().FinishStop();
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(fake->RealtimeCount('~'), resumes) << c.name << ": nothing written";
    service->Machine().Stop();
    service->Machine().FinishStop();
    ASSERT_TRUE(WaitFor([&] { return !Snapshot().stopping; })) << c.name;
  }
}

// "$RST=$" turns laser mode off and the bed to 200 × 200 without a word from
// GRBL: the settings read after it say so in the log.
TEST_F(Api, ARestoreOfTheSettingsIsToldInTheLogAfterTheReread) {
  ASSERT_TRUE(Ready());
  const auto result = client->Post("/api/command", R"({"line":"$RST=$"})", "application/json");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 200);
  EXPECT_TRUE(Logged("bed 200 × 200 mm, full power S1000, laser mode OFF — the laser stays on during travel moves"));
  // Setting 32 is GRBL's laser mode, "0" for off.
  EXPECT_EQ(Snapshot().settings.at(32), "0");
}

TEST_F(Api, StatusRoutingAndHead) {
  ASSERT_TRUE(Ready());
  const auto status = client->Get("/api/status");
  ASSERT_EQ(status->status, 200);
  const Json body = Json::parse(status->body);
  EXPECT_EQ(body["bridge"]["version"], "0.6.0");
  EXPECT_EQ(body["bridge"]["setupDone"], false);
  EXPECT_EQ(body["machine"]["connected"], true);
  EXPECT_EQ(body["machine"]["port"], fake->PortName());
  // No broker set: the link is off.
  EXPECT_EQ(body["homeAssistant"], Json::parse(R"({"enabled":false,"connected":false})"));
  // Compares the raw text because parsing loses the order of the keys: the bridge's block comes
  // first, with its name at the front.
  EXPECT_EQ(status->body.rfind("{\"bridge\":{\"name\":", 0), 0u);

  const auto head = client->Head("/api/status");
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->body, "");
  EXPECT_EQ(head->get_header_value("Content-Type"), "application/json");

  struct Case {
    const char* method;
    const char* path;
    int status;
    const char* body;
  };
  // A GET of an unknown path is 404, but a POST there gets 405, because the page files' GET route
  // covers the path. A slash at the end makes "/api/status/" a different path. The requests are
  // sent as raw text, so method and path reach the server as written.
  const Case cases[] = {
      {"GET", "/api/nothing", 404, "404 page not found\n"},
      {"GET", "/api/status/", 404, "404 page not found\n"},
      {"POST", "/api/nothing", 405, "Method Not Allowed\n"},
      {"DELETE", "/api/status", 405, "Method Not Allowed\n"},
      // The page files answer every GET that no route takes.
      {"GET", "/api/job", 404, "404 page not found\n"},
  };
  for (const Case& c : cases) {
    const auto reply = bridge::testing::Exchange(
        service->HTTPPort(), std::string(c.method) + " " + c.path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_EQ(reply.status, c.status) << c.method << " " << c.path;
    EXPECT_EQ(reply.body, c.body) << c.method << " " << c.path;
  }
  const auto allow = bridge::testing::Exchange(service->HTTPPort(),
                                               "DELETE /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_EQ(allow.Header("Allow"), "GET, HEAD");
}

TEST_F(Api, ACrossOriginJobNeverReachesTheLaser) {
  ASSERT_TRUE(Ready());
  const std::size_t before = fake->LineCount();
  // Browsers set Origin themselves; this one names another site, so the answer is 403 and no job
  // is made.
  const auto refused =
      client->Post("/api/job", httplib::Headers{{"Origin", "http://evil.example"}}, "G0X7\n", "text/plain");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 403);
  EXPECT_EQ(Json::parse(refused->body).count("error"), 1u);
  EXPECT_FALSE(Snapshot().job);

  // The laser takes lines in order: once the accepted job's line is answered,
  // a refused one would have come before it.
  const auto accepted = client->Post("/api/job", "G0X7\n", "text/plain");
  EXPECT_EQ(accepted->status, 201);
  EXPECT_TRUE(JobIs(JobState::Completed));
  const auto lines = fake->Lines();
  // Both uploads hold the same line, so a count of 2 would mean the refused one got through.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "G0X7"), 1);
  EXPECT_EQ(fake->LineCount(), before + 1);
}

TEST_F(Api, SettingsNeverShowThePassword) {
  ASSERT_TRUE(Ready());
  const auto put = [&](const std::string& body) { return client->Put("/api/config", body, "application/json"); };
  const auto shown = [&] { return Json::parse(client->Get("/api/config")->body); };

  // The broker address carries a user and password of its own, "ha:pw@". The answer leaves them
  // out, trims the spaces, and shows the other password just as a flag that it is set.
  auto saved = put(R"({"mqttPassword": "s3cret", "mqttBroker": " mqtt://ha:pw@home:1883 ", "mqttUsername": " ha "})");
  ASSERT_EQ(saved->status, 200);
  Json settings = Json::parse(saved->body);
  EXPECT_EQ(settings["mqttPassword"], "");
  EXPECT_EQ(settings["mqttPasswordSet"], true);
  EXPECT_EQ(settings["mqttBroker"], "mqtt://home:1883");
  EXPECT_EQ(settings["mqttUsername"], "ha");
  EXPECT_EQ(saved->body.find("s3cret"), std::string::npos);
  EXPECT_EQ(saved->body.find("pw@"), std::string::npos);

  // Sending back what GET showed keeps the stored password and broker.
  ASSERT_EQ(put(client->Get("/api/config")->body)->status, 200);
  // An empty password means no change, which is what lets a client send back what it was shown;
  // the separate clear flag is needed to remove one.
  ASSERT_EQ(put(R"({"mqttPassword": ""})")->status, 200);
  EXPECT_EQ(shown()["mqttPasswordSet"], true);
  // The file is read directly because the answers leave out the secrets: the password and the
  // address with "ha:pw@" have to survive both requests.
  std::ifstream file(folder / "config.json");
  const std::string text{std::istreambuf_iterator<char>(file), {}};
  EXPECT_NE(text.find("\"mqttPassword\": \"s3cret\""), std::string::npos);
  EXPECT_NE(text.find("mqtt://ha:pw@home:1883"), std::string::npos);

  // When a request holds both, the new password wins over the clear flag.
  ASSERT_EQ(put(R"({"mqttPassword": "new", "mqttPasswordClear": true})")->status, 200);
  EXPECT_EQ(shown()["mqttPasswordSet"], true);
  ASSERT_EQ(put(R"({"mqttPasswordClear": true})")->status, 200);
  EXPECT_EQ(shown()["mqttPasswordSet"], false);
}

TEST_F(Api, SettingsChanges) {
  ASSERT_TRUE(Ready());
  const std::string prefixRefused =
      "a discovery prefix can't hold \"+\", \"#\" or an empty level, nor start with \"$\"";
  const std::string portNow = fake->PortName();
  struct Case {
    const char* name;
    std::string body;
    int status;
    std::string error;  // "" on success
  };
  // The cases run in order on one bridge, so the settings read afterwards are the sum of the ones
  // answered with 200. httpAddr and setupDone are accepted but ignored. Two refused bodies also
  // carry the name "Not saved": one bad key must keep the whole request from being stored.
  const Case cases[] = {
      {"only some keys", R"({"baud": 115200, "httpAddr": ":9999", "setupDone": true, "name": " Shop "})", 200, ""},
      {"not JSON", "nope", 400, "that isn't a valid config"},
      {"a key of the wrong type", R"({"baud": "fast"})", 400, "that isn't a valid config"},
      {"a port the bridge can't see", R"({"serialPort": "/dev/ttyNOPE"})", 400,
       "that isn't one of the serial ports the bridge can see"},
      {"a name too long", R"({"name": ")" + std::string(61, 'x') + R"("})", 400,
       "give the bridge a name of up to 60 characters"},
      {"a name with a line feed", R"({"name": "Shop\nLaser"})", 400, "a bridge name can't hold control characters"},
      {"a negative baud", R"({"baud": -5})", 400, "that baud rate isn't one the bridge uses"},
      {"the largest whole number as baud", R"({"baud": 2147483647})", 400, "that baud rate isn't one the bridge uses"},
      {"a rate the bridge doesn't use", R"({"baud": 38400, "name": "Not saved"})", 400,
       "that baud rate isn't one the bridge uses"},
      {"a prefix the link trims", R"({"mqttPrefix": " homeassistant/ "})", 200, ""},
      {"a prefix that is a wildcard", R"({"mqttPrefix": "#"})", 400, prefixRefused},
      {"a prefix with a one-level wildcard", R"({"mqttPrefix": "a/+/b"})", 400, prefixRefused},
      {"a prefix with an empty level", R"({"mqttPrefix": "a//b"})", 400, prefixRefused},
      {"a prefix of the broker's own topics", R"({"mqttPrefix": "$SYS"})", 400, prefixRefused},
      {"a prefix holding NUL", R"({"mqttPrefix": "a\u0000b", "name": "Not saved"})", 400, prefixRefused},
  };
  for (const Case& c : cases) {
    const auto result = client->Put("/api/config", c.body, "application/json");
    ASSERT_TRUE(result) << c.name;
    EXPECT_EQ(result->status, c.status) << c.name;
    if (!c.error.empty()) {
      EXPECT_EQ(result->body, errorBody(c.error)) << c.name;
    }
  }
  const Json settings = Json::parse(client->Get("/api/config")->body);
  EXPECT_EQ(settings["baud"], 115200);
  EXPECT_EQ(settings["name"], "Shop");
  EXPECT_EQ(settings["httpAddr"], "127.0.0.1:0");
  EXPECT_EQ(settings["setupDone"], false);
  EXPECT_EQ(settings["serialPort"], portNow);
  EXPECT_EQ(settings["mqttPrefix"], "homeassistant/");
  EXPECT_TRUE(Snapshot().connected);
}

TEST_F(Api, ValuesSetByHandInTheFileMayBeSentBack) {
  // SettingsChanges gets 400 for the prefix "#"; here it is in the file from the start, so the
  // same value comes back unchanged and is accepted. Otherwise one such value would block saving
  // the other settings.
  Start(R"({"serialPort": ")" + fake->PortName() +
        R"(", "mqttPrefix": "#", "httpAddr": "127.0.0.1:0", "rawAddr": ""})");
  const auto saved = client->Put("/api/config", client->Get("/api/config")->body, "application/json");
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->status, 200) << saved->body;
  EXPECT_EQ(Json::parse(saved->body)["mqttPrefix"], "#");
}

}  // namespace

namespace {

// The whole bridge over the fake camera: its routes come through the server
// and the page files answer beside them.
class ApiCamera : public bridgerig::BridgeRig {
 protected:
  // Hands the rig the fake in place of the system's capture devices. Each frame is the two bytes
  // that open a JPEG followed by plain text, enough to recognise on the way out.
  bridge::CaptureBackend CameraBackend() override {
    capture.AutoFrames(std::chrono::milliseconds(20), "\xff\xd8picture");
    return capture.Backend();
  }
  void TearDown() override {
    // GoogleTest calls just this override, so the base teardown is called by hand; the capture
    // ends before it.
    capture.End();
    BridgeRig::TearDown();
  }
  fakecamera::FakeCapture capture;
};

TEST_F(ApiCamera, ThePictureRoutesAndThePageThroughTheServer) {
  // No Ready here: the camera works without waiting for the laser.
  const auto frame = client->Get("/api/camera/frame");
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->status, 200);
  EXPECT_EQ(frame->body, "\xff\xd8picture");
  EXPECT_EQ(frame->get_header_value("Content-Type"), "image/jpeg");
  // The first request gets frame 1, although the fake makes a new picture every 20 ms.
  EXPECT_EQ(frame->get_header_value("X-Frame"), "1");
  const auto info = client->Get("/api/camera");
  ASSERT_TRUE(info);
  EXPECT_EQ(nlohmann::json::parse(info->body)["running"], true);
  EXPECT_TRUE(Logged("camera: Fake Camera on /dev/video-fake at 640 × 480"));

  const auto page = client->Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
  const auto wrongMethod = client->Delete("/api/camera");
  ASSERT_TRUE(wrongMethod);
  EXPECT_EQ(wrongMethod->status, 405);
}

}  // namespace

namespace {

using bridge::testing::Parse;
using bridge::testing::Parsed;
using bridge::testing::RawClient;
using bridge::testing::RawRequest;

// Uploads judged over a short window, at the usual least rate.
class SlowUploads : public BridgeRig {
 protected:
  bridge::ServerOptions HTTPOptions() override {
    bridge::ServerOptions options;
    // The window is cut to 3 s so that the test soon sees a slow upload ended.
    options.rateWindow = 3s;
    return options;
  }
  int port() { return service->HTTPPort(); }
  // Builds just the head of the request with the length announced; the test sends the body itself,
  // at its own pace.
  std::string upload(std::string_view name, std::size_t length) {
    return RawRequest("POST", "/api/job?name=" + std::string(name), port(),
                      "Content-Length: " + std::to_string(length) + "\r\n");
  }
  // An empty upload: 409 while another holds the upload slot, else 400.
  int probe() {
    const auto result = client->Post("/api/job", "", "text/plain");
    return result ? result->status : 0;
  }
};

TEST_F(SlowUploads, ATrickleIsEndedAndASteadyUploadGoesThrough) {
  ASSERT_TRUE(Ready());
  {
    // A probe holds the slot for a moment; a trickle that comes in that
    // moment is turned away at once and sent again.
    std::unique_ptr<RawClient> trickle;
    std::atomic<bool> done = false;
    std::thread sender;
    // Has to run before trickle is replaced or destroyed, because the thread sends through a plain
    // pointer to it. Joining also keeps the std::thread from being overwritten while joinable,
    // which would end the program. The flag is then cleared for the next attempt.
    const auto stopSending = [&] {
      done = true;
      if (sender.joinable()) sender.join();
      done = false;
    };
    // Looks without waiting and without reading: the socket is readable once a reply has come or
    // the connection has closed, and ReadAll can still collect it.
    const auto answered = [&] {
      pollfd entry{.fd = trickle->fd(), .events = POLLIN, .revents = 0};
      return ::poll(&entry, 1, 0) > 0;
    };
    bool holds = false;
    for (int attempt = 0; attempt < 5 && !holds; ++attempt) {
      stopSending();
      trickle = std::make_unique<RawClient>(port());
      // At fifty bytes a second the announced 1 MiB would take almost six hours, so the upload
      // can't finish before the server ends it.
      trickle->Send(upload("Trickle", 1 << 20));
      // Fifty bytes a second, a line at a time: well within the stall
      // time-out, far below the least rate.
      sender = std::thread([&done, client = trickle.get()] {
        while (!done && client->Send("G1X1\n")) std::this_thread::sleep_for(100ms);
      });
      // Waits until the trickle is answered, meaning it was turned away, or a probe gets 409,
      // meaning the slot is held. The second look at the socket drops the case where the answer
      // came in.
      holds = WaitFor([&] { return answered() || probe() == 409; }) && !answered();
    }
    EXPECT_TRUE(holds) << "the trickle holds the upload slot";
    bool closed = false;
    // Ten seconds are well over the 3 s window, so running out of time means the upload wasn't
    // ended.
    const std::string reply = trickle->ReadAll(&closed, 10s);
    stopSending();
    EXPECT_TRUE(closed) << reply;
  }
  EXPECT_EQ(probe(), 400) << "the slot is free again";
  EXPECT_FALSE(Snapshot().job) << "nothing of the trickle is kept";

  // Twenty KiB a second for three seconds: slow, but steady.
  std::string body;
  while (body.size() < 60 * 1024) body += "G1X1Y1\n";
  RawClient steady(port());
  steady.Send(upload("Steady", body.size()));
  for (std::size_t at = 0; at < body.size(); at += 2048) {
    ASSERT_TRUE(steady.Send(std::string_view(body).substr(at, 2048)));
    std::this_thread::sleep_for(100ms);
  }
  const Parsed reply = Parse(steady.ReadReply());
  EXPECT_EQ(reply.status, 201) << reply.body;
  EXPECT_EQ(Json::parse(reply.body)["name"], "Steady");
}

}  // namespace
