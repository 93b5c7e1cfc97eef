// The set-up routes, the port test and the bridge's network names.
#include "bridge/setup.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <net/if.h>
#include <pty.h>
#include <sys/file.h>

#include <nlohmann/json.hpp>

#include "bridge/mdns.hpp"
#include "bridge/tests/bridge_rig.hpp"

namespace {

using bridge::JobState;
using bridgerig::BridgeRig;
using bridgerig::errorBody;
using Json = nlohmann::json;
using namespace std::chrono_literals;

// Drives the set-up routes over HTTP against a running bridge with a fake laser, and reads the
// outcome back through the same API.
class Setup : public BridgeRig {
 protected:
  httplib::Result post(const std::string& path, const std::string& body) {
    return client->Post(path, body, "application/json");
  }
  // Goes through GET /api/config and the bridge's own decoder, so a test compares what the bridge
  // now reports as its settings. A decoding error shows up as a failed expectation with its text.
  bridge::Config settings() {
    bridge::Config config;
    EXPECT_EQ(bridge::DecodeConfig(nlohmann::ordered_json::parse(client->Get("/api/config")->body), config), "");
    return config;
  }
};

TEST_F(Setup, ChecksInOrderAndSavesNothingWhenOneFails) {
  ASSERT_TRUE(Ready());
  // The link's target doesn't exist, so the port can be listed and chosen but not opened.
  const std::string listed = ListedPort("ttyUSB0", "/nonexistent/usb0");
  std::string greek;
  // Each λ takes two bytes in UTF-8, so this name has 60 characters in 120 bytes. It is accepted
  // only if the limit counts characters; the row with one more λ is refused.
  for (int i = 0; i < 60; ++i) greek += "λ";
  struct Case {
    const char* name;
    std::string body;
    int status;
    std::string reply;
  };
  const std::string ok = "{\"ok\":true}\n";
  // Rows with two bad fields fix the order of the checks: port, baud, camera, then name, with the
  // first failure giving the reply. The four accepted rows come last and set one field each.
  const Case cases[] = {
      {"not JSON", "{", 400, errorBody("that isn't a valid set-up")},
      {"a baud that isn't a number", R"({"baud": "fast"})", 400, errorBody("that isn't a valid set-up")},
      {"port before baud", R"({"serialPort": "/dev/ttyNOPE", "baud": 38400})", 400,
       errorBody("that isn't one of the serial ports the bridge can see")},
      {"baud before camera", R"({"baud": 38400, "cameraDevice": "/dev/video0"})", 400,
       errorBody("that baud rate isn't one the bridge uses")},
      {"camera before name", R"({"cameraDevice": "/dev/video0", "name": ""})", 400,
       errorBody("that isn't one of the cameras the bridge can see")},
      {"a good name with a bad baud", R"({"name": "Kept", "baud": 38400})", 400,
       errorBody("that baud rate isn't one the bridge uses")},
      {"61 characters", R"({"name": ")" + greek + R"(λ"})", 400,
       errorBody("give the bridge a name of up to 60 characters")},
      {"only blanks", R"({"name": "   "})", 400, errorBody("give the bridge a name of up to 60 characters")},
      {"a name with a control character", R"({"name": "Shop\u001b[2J"})", 400,
       errorBody("a bridge name can't hold control characters")},
      {"a negative baud", R"({"baud": -5})", 400, errorBody("that baud rate isn't one the bridge uses")},
      {"60 letters outside ASCII", R"({"name": ")" + greek + R"("})", 200, ok},
      {"baud 0", R"({"baud": 0})", 200, ok},
      {"camera off", R"({"cameraDevice": "off"})", 200, ok},
      {"a listed port while the link is free", R"({"serialPort": ")" + listed + R"("})", 200, ok},
  };
  for (const Case& c : cases) {
    const auto result = post("/api/setup", c.body);
    ASSERT_TRUE(result) << c.name;
    EXPECT_EQ(result->status, c.status) << c.name;
    EXPECT_EQ(result->body, c.reply) << c.name;
  }
  // The four accepted posts add up: a field that a post doesn't name keeps the value an earlier
  // post gave it.
  const bridge::Config config = settings();
  EXPECT_EQ(config.name, greek);
  EXPECT_EQ(config.baud, 0);
  EXPECT_EQ(config.cameraDevice, "off");
  EXPECT_EQ(config.serialPort, listed);
  // The link let go of its port for the new one.
  EXPECT_TRUE(Logged("letting go of the laser on " + fake->PortName() + " for new settings"));
}

TEST_F(Setup, NamesAreTrimmedAndDoneShowsInTheStatus) {
  ASSERT_TRUE(Ready());
  // The blanks inside the name stay and those around it go. The same post also marks the set-up as
  // done, which the status then shows.
  EXPECT_EQ(post("/api/setup", R"({"name": "  Shop laser  ", "done": true})")->status, 200);
  EXPECT_EQ(settings().name, "Shop laser");
  const Json status = Json::parse(client->Get("/api/status")->body);
  EXPECT_EQ(status["bridge"]["setupDone"], true);
  EXPECT_EQ(status["bridge"]["name"], "Shop laser");
}

TEST_F(Setup, SearchModeNeverDisconnects) {
  ASSERT_TRUE(Ready());
  // An empty port means search mode. The laser already connected fits that setting, so there is no
  // reason to let go of it.
  EXPECT_EQ(post("/api/setup", R"({"serialPort": ""})")->body, "{\"ok\":true}\n");
  // The route lets go of a port before it answers, and says so in the log.
  const auto log = Log();
  // rfind with position 0 matches only at the start of the line, so this counts log lines that
  // begin with the phrase.
  EXPECT_EQ(std::count_if(log.begin(), log.end(),
                          [](const std::string& line) { return line.rfind("letting go of the laser", 0) == 0; }),
            0);
  // The link still reads the laser's answers.
  const auto answered = client->Post("/api/command", R"({"line": "$G"})", "application/json");
  ASSERT_TRUE(answered);
  EXPECT_EQ(answered->status, 200);
  EXPECT_TRUE(Snapshot().connected);
  EXPECT_EQ(settings().serialPort, "");
}

// A port switch must not cut off a running job: the setting is saved at once, the reply carries a
// note, and the link stays on the old port.
TEST_F(Setup, APortSwitchDuringAJobWaitsWithANote) {
  ASSERT_TRUE(Ready());
  const std::string listed = ListedPort("ttyUSB0", "/nonexistent/usb0");
  // The job's single line gets no answer, so the job is still running when the settings arrive.
  fake->SetAnswering(false);
  ASSERT_EQ(client->Post("/api/job", "G0X1\n", "text/plain")->status, 201);
  const auto result = post("/api/setup", R"({"serialPort": ")" + listed + R"("})");
  EXPECT_EQ(result->status, 200);
  EXPECT_EQ(result->body, "{\"note\":\"Saved. The bridge switches to " + listed +
                              " when the laser is free: a job or another program is using it now\",\"ok\":true}\n");
  EXPECT_EQ(settings().serialPort, listed);
  EXPECT_TRUE(Snapshot().connected);
  // With answers back the job runs to its end on the old port, which shows that the link was kept.
  fake->SetAnswering(true);
  EXPECT_TRUE(JobIs(JobState::Completed));
}

// The connected laser's port isn't in the device folder, yet the report must offer it, or the page
// couldn't show the current choice. It follows the listed ports.
TEST_F(Setup, TheReportListsTheConfiguredPortWhenItIsNotListed) {
  ASSERT_TRUE(Ready());
  const std::string listed = ListedPort("ttyUSB0", "/nonexistent/usb0");
  const Json report = Json::parse(client->Get("/api/setup")->body);
  // In nlohmann's brace syntax a list of pairs that each begin with a string becomes an object.
  // The outer list holds such objects, so it becomes an array.
  const Json ports = {{{"name", listed}, {"connected", false}}, {{"name", fake->PortName()}, {"connected", true}}};
  EXPECT_EQ(report["ports"], ports);
  EXPECT_EQ(report["serialPort"], fake->PortName());
  EXPECT_EQ(report["laser"]["connected"], true);
  EXPECT_EQ(report["laser"]["banner"], "Grbl 1.1h ['$' for help]");
  EXPECT_EQ(report["cameras"], Json::array());
  EXPECT_EQ(report["cameraError"], std::string(bridge::noCameraSentence));
  EXPECT_EQ(report["host"], bridge::AnnounceHost() + ".local");
}

TEST_F(Setup, PortTests) {
  ASSERT_TRUE(Ready());
  auto other = testkit::FakeGrbl::OnPty(linkrig::Laser());
  const std::string answering = ListedPort("ttyUSB0", other->PortName());
  const std::string missing = ListedPort("ttyUSB1", "/nonexistent/usb1");
  int master = -1;
  int slave = -1;
  // A terminal pair with nobody at the master end gives a port that opens and never replies. Both
  // ends stay open until the rows have run.
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  const std::string silent = ListedPort("ttyUSB2", ::ttyname(slave));
  // Another program holds a laser's port as the bridge does.
  auto held = testkit::FakeGrbl::OnPty(linkrig::Laser());
  const std::string heldPort = ListedPort("ttyUSB3", held->PortName());
  const int holder = ::open(held->PortName().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  // The lock belongs to this open of the port, so the bridge's own attempt conflicts with it even
  // though both run in one process.
  ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);

  struct Case {
    const char* name;
    std::string body;
    int status;
    std::string reply;
  };
  // A request that is malformed or names an unlisted port gets a 400. A port that was tested and
  // failed is a normal result: status 200 with ok false and a sentence for the user. The link's
  // own port is recognised and reported as in use by the bridge.
  const Case cases[] = {
      {"no port", "{}", 400, errorBody("that isn't one of the serial ports the bridge can see")},
      {"not JSON", "port", 400, errorBody("send {\"port\": \"…\"}")},
      {"a port typed by hand", R"({"port": "/dev/ttyTYPED"})", 400,
       errorBody("that isn't one of the serial ports the bridge can see")},
      {"the link's own port", R"({"port": ")" + fake->PortName() + R"("})", 200,
       R"({"ok":true,"banner":"Grbl 1.1h ['$' for help]","baud":115200,"inUse":true,)"
       R"("message":"This is the laser the bridge is connected to."})" "\n"},
      {"another laser", R"({"port": ")" + answering + R"("})", 200,
       R"({"ok":true,"banner":"Grbl 1.1h ['$' for help]","baud":115200,"message":"A GRBL laser answered."})" "\n"},
      {"a port that can't be opened", R"({"port": ")" + missing + R"(", "baud": 115200})", 200,
       R"({"ok":false,"message":"The port couldn't be opened: open )" + missing +
           R"(: no such file or directory"})" "\n"},
      {"nothing answering at one rate", R"({"port": ")" + silent + R"(", "baud": 250000})", 200,
       R"({"ok":false,"message":"Nothing answered as a GRBL laser. Check the laser is switched on, or try another port."})"
       "\n"},
      {"a port another program holds", R"({"port": ")" + heldPort + R"("})", 200,
       R"({"ok":false,"message":"The port couldn't be opened: )" + heldPort +
           R"( is in use by another program"})" "\n"},
  };
  for (const Case& c : cases) {
    const auto result = post("/api/setup/test-port", c.body);
    ASSERT_TRUE(result) << c.name;
    EXPECT_EQ(result->status, c.status) << c.name;
    EXPECT_EQ(result->body, c.reply) << c.name;
  }
  // The test of the held port ended at the lock, before a soft reset could reach the other
  // program's laser.
  EXPECT_EQ(held->RealtimeCount('\x18'), 0u);
  ::close(holder);
  ::close(slave);
  ::close(master);
}

// In each row either the name or the error is filled, never both. A name of blanks is empty once
// trimmed and gets the sentence about length.
TEST(BridgeName, TrimmedThenOneToSixtyCharactersWithoutControlCharacters) {
  const std::string tooLong(bridge::badNameSentence);
  const std::string control(bridge::controlNameSentence);
  struct Case {
    const char* name;
    std::string sent;
    bridge::CheckedName checked;
  };
  // The controls have to be found by character and not by byte. "\xc2\x85" is the UTF-8 form of
  // the control U+0085 and is refused, while the snowman is the bytes e2 98 83, whose last two
  // would look like C1 controls on their own, and is accepted.
  const Case cases[] = {
      {"blanks around go", "  Laser  ", {"Laser", ""}},
      {"60 characters", std::string(60, 'a'), {std::string(60, 'a'), ""}},
      {"61 characters", std::string(61, 'a'), {"", tooLong}},
      {"only blanks", " \t ", {"", tooLong}},
      {"letters outside ASCII", "Läser ☃", {"Läser ☃", ""}},
      // A name reaches the DNS-SD label, the log and the web page.
      {"a line feed", "Laser\nRoom", {"", control}},
      {"a tab inside", "Laser\tRoom", {"", control}},
      {"an escape", "Laser\x1b[31m", {"", control}},
      {"DEL", "Laser\x7f", {"", control}},
      {"a C1 control", "Laser\xc2\x85", {"", control}},
  };
  for (const Case& c : cases) EXPECT_EQ(bridge::BridgeName(c.sent), c.checked) << c.name;
}

TEST(NetworkNames, AnnounceHost) {
  struct Case {
    const char* host;
    const char* announced;
  };
  // The host loses its ".local" and becomes lower case, a run of other characters turns into one
  // hyphen, and hyphens at the ends go. "Bob's  Laser PC" has two blanks in a row that give one
  // hyphen. If nothing is left, "bridge" takes its place before the suffix.
  const Case cases[] = {
      {"Studio-Mac.local", "studio-mac-morv"},
      {"Bob's  Laser PC", "bob-s-laser-pc-morv"},
      {"--x--", "x-morv"},
      {"!!!", "bridge-morv"},
      {"", "bridge-morv"},
  };
  for (const Case& c : cases) EXPECT_EQ(bridge::AnnounceHostFor(c.host), c.announced) << c.host;
}

TEST(NetworkNames, LanAddressesLeaveOutVirtualInterfacesAndLinkLocal) {
  // An interface must be both up and capable of multicast, which mDNS runs on. eth1 is up without
  // multicast and drops out.
  const unsigned lan = IFF_UP | IFF_MULTICAST;
  // docker0 and Utun3 carry the same flags as eth0, so it is their names that rule them out,
  // whatever the case. eth0 loses just its link-local address, while eth2 has no other and
  // disappears as a whole.
  const std::vector<bridge::LanInterface> interfaces = {
      {"lo", lan | IFF_LOOPBACK, {"127.0.0.1"}},
      {"eth0", lan, {"192.168.1.9", "169.254.3.4"}},
      {"docker0", lan, {"172.17.0.1"}},
      {"wlan0", lan, {"192.168.1.10", "10.0.0.5"}},
      {"eth1", IFF_UP, {"192.168.5.1"}},
      {"eth2", lan, {"169.254.9.9"}},
      {"Utun3", lan, {"10.9.9.9"}},
  };
  const bridge::LanAddresses found = bridge::LanAddressesOf(interfaces);
  EXPECT_EQ(found.interfaces, (std::vector<std::string>{"eth0", "wlan0"}));
  EXPECT_EQ(found.addresses, (std::vector<std::string>{"10.0.0.5", "192.168.1.10", "192.168.1.9"}));
}

}  // namespace
