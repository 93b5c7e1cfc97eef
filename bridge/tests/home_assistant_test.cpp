#include "bridge/home_assistant.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "bridge/json_writer.hpp"
#include "bridge/tests/broker_rig.hpp"
#include "bridge/tests/link_rig.hpp"
#include "bridge/tests/temp_folder.hpp"

namespace {

using namespace std::chrono_literals;
using brokerrig::Broker;
using brokerrig::Listener;
using brokerrig::Message;
using brokerrig::Watcher;

TEST(NodeID, Table) {
  struct Case {
    const char* name;
    const char* id;
  };
  const Case cases[] = {
      {"Workshop laser", "morv_workshop_laser"},
      {"Morv Bridge on studio", "morv_bridge_on_studio"},
      {"", "morv"},
      {"  --Laser!!  ", "morv_laser"},
      {"Café 2", "morv_caf_2"},
      {"morvish", "morvish"},
      {"!!!", "morv"},
  };
  for (const Case& c : cases) EXPECT_EQ(bridge::NodeID(c.name), c.id) << c.name;
}

TEST(BrokerURL, Table) {
  struct Case {
    const char* broker;
    const char* url;
    const char* client;  // what the MQTT client is given
  };
  const Case cases[] = {
      {"192.168.1.5", "tcp://192.168.1.5:1883", "tcp://192.168.1.5:1883"},
      {"broker.lan", "tcp://broker.lan:1883", "tcp://broker.lan:1883"},
      {"broker.lan:1884", "tcp://broker.lan:1884", "tcp://broker.lan:1884"},
      {"tcp://broker.lan:1884", "tcp://broker.lan:1884", "tcp://broker.lan:1884"},
      {"ssl://broker.lan", "ssl://broker.lan:8883", "ssl://broker.lan:8883"},
      {"tls://broker.lan", "tls://broker.lan:8883", "ssl://broker.lan:8883"},
      {"mqtts://broker.lan", "mqtts://broker.lan:8883", "ssl://broker.lan:8883"},
      {"mqtt://broker.lan", "mqtt://broker.lan:1883", "tcp://broker.lan:1883"},
      {"ws://broker.lan:9001", "ws://broker.lan:9001", "ws://broker.lan:9001"},
      {"[fd00::5]", "tcp://[fd00::5]:1883", "tcp://[fd00::5]:1883"},
      {"fd00::5", "tcp://[fd00::5]:1883", "tcp://[fd00::5]:1883"},
      {"[fd00::5]:1999", "tcp://[fd00::5]:1999", "tcp://[fd00::5]:1999"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bridge::BrokerURL(c.broker), c.url) << c.broker;
    EXPECT_EQ(bridge::ClientURL(c.broker), c.client) << c.broker;
  }
}

TEST(HASettingsOf, PrefixBrokerAndPage) {
  struct Case {
    const char* prefix;
    const char* used;
  };
  const Case cases[] = {
      {"", "homeassistant"}, {"/homeassistant/", "homeassistant"}, {"/", "homeassistant"},
      {" ha/lab ", "ha/lab"}, {"custom", "custom"},
      // What the broker drops a client for: the default instead.
      {"#", "homeassistant"}, {"a/+/b", "homeassistant"}, {"ha//lab", "homeassistant"}, {"$SYS", "homeassistant"},
      {"/$SYS/", "homeassistant"},
  };
  bridge::Config config;
  config.mqttBroker = "  broker.lan \n";
  config.name = "Workshop";
  config.httpAddr = ":8023";
  for (const Case& c : cases) {
    config.mqttPrefix = c.prefix;
    EXPECT_EQ(bridge::HASettingsOf(config, "studio-morv").prefix, c.used) << c.prefix;
  }
  const bridge::HASettings settings = bridge::HASettingsOf(config, "studio-morv");
  EXPECT_EQ(settings.broker, "broker.lan");
  EXPECT_EQ(settings.page, "http://studio-morv.local:8023");
  config.httpAddr = "0.0.0.0:9000";
  EXPECT_EQ(bridge::HASettingsOf(config, "studio-morv").page, "http://studio-morv.local:9000");
  config.httpAddr = "nonsense";
  EXPECT_EQ(bridge::HASettingsOf(config, "studio-morv").page, "http://studio-morv.local:8023");
}

TEST(DescribeMQTT, Table) {
  using bridge::MQTTFailureKind;
  struct Case {
    bridge::MQTTFailure failure;
    const char* sentence;
  };
  const Case cases[] = {
      {{MQTTFailureKind::RefusedLogin, "MQTT error [5]: CONNACK return code"}, "the broker refused the username or password"},
      {{MQTTFailureKind::Other, "not Authorized"}, "the broker refused the username or password"},
      {{MQTTFailureKind::Other, "bad user name or password"}, "the broker refused the username or password"},
      {{MQTTFailureKind::ConnectionRefused, "MQTT error [-1]: TCP/TLS connect failure"},
       "nothing answered at that address — check the broker's address and port"},
      {{MQTTFailureKind::Other, "dial: connection refused"},
       "nothing answered at that address — check the broker's address and port"},
      {{MQTTFailureKind::UnknownHost, "MQTT error [-1]: TCP/TLS connect failure"}, "that broker address can't be found"},
      {{MQTTFailureKind::Other, "lookup x: no such host"}, "that broker address can't be found"},
      {{MQTTFailureKind::Other, "MQTT error [-1]: TCP/TLS connect failure"}, "MQTT error [-1]: TCP/TLS connect failure"},
  };
  for (const Case& c : cases) EXPECT_EQ(bridge::DescribeMQTT(c.failure), c.sentence) << c.failure.text;
}

TEST(HAStatus, JSONKeysInOrderEmptyOnesLeftOut) {
  bridge::JSONWriter off;
  bridge::WriteJSON(off, bridge::HAStatus{});
  EXPECT_EQ(off.Text(), R"({"enabled":false,"connected":false})");
  bridge::JSONWriter failing;
  bridge::WriteJSON(failing, bridge::HAStatus{true, false, "tcp://b:1883", "the broker didn't answer"});
  EXPECT_EQ(failing.Text(), R"({"enabled":true,"connected":false,"broker":"tcp://b:1883","error":"the broker didn't answer"})");
}

bridge::HATiming fastLink() {
  bridge::HATiming timing;
  timing.idle = 50ms;
  timing.connectWait = 3s;
  timing.retry = 200ms;
  timing.tick = 20ms;
  timing.resend = 60s;
  timing.picture = 300ms;
  timing.pictureWait = 100ms;
  return timing;
}

// A laser on a fake GRBL, its link, and the Home Assistant link on settings
// the test changes.
class HALink : public TempFolder {
 protected:
  void TearDown() override {
    quit->Give();
    link.reset();
    TempFolder::TearDown();
  }

  void Start(bridge::Config config, bridge::HATiming timing = fastLink(), std::string trustStore = "") {
    {
      std::lock_guard lock(mu_);
      config_ = std::move(config);
    }
    bridge::HAParts parts{rig.machine, picture(), [this] {
                            std::lock_guard lock(mu_);
                            return config_;
                          },
                          *quit, [this](std::string_view line) {
                            std::lock_guard lock(mu_);
                            log_.emplace_back(line);
                          },
                          "studio-morv", timing, &std::chrono::system_clock::now, std::move(trustStore)};
    link = bridge::HomeAssistant::Start(std::move(parts));
  }

  virtual bridge::PictureSource picture() {
    return [this](std::chrono::milliseconds) -> std::optional<std::string> {
      const auto job = rig.machine.Snapshot().job;
      if (!job || !bridge::IsActive(job->state)) ++afterTheJob;
      return "JPEG-" + std::to_string(++pictures);
    };
  }

  void Change(const std::function<void(bridge::Config&)>& edit) {
    std::lock_guard lock(mu_);
    edit(config_);
  }

  bool Connected() {
    return linkrig::WaitFor([&] { return link->Status().connected; });
  }
  bool Logged(const std::string& line) {
    return linkrig::WaitFor([&] {
      std::lock_guard lock(mu_);
      return std::find(log_.begin(), log_.end(), line) != log_.end();
    });
  }
  std::vector<std::string> Log() {
    std::lock_guard lock(mu_);
    return log_;
  }
  // "connected" comes when the bridge has asked for its command topic, not
  // when the broker has it: a command sent at once can still be missed.
  bool Hearing(Watcher& commander) {
    return linkrig::WaitFor([&] {
      commander.Publish("morv/morv_workshop/command", "anyone there?");
      return linkrig::WaitFor(
          [&] {
            const auto log = Log();
            return std::find(log.begin(), log.end(), "home assistant: unknown command \"anyone there?\"") != log.end();
          },
          std::chrono::milliseconds(200));
    });
  }

  static bridge::Config workshop(const std::string& broker) {
    bridge::Config config;
    config.name = "Workshop";
    config.mqttBroker = broker;
    return config;
  }

  std::vector<bridge::HAEntity> entities(bool camera = true) {
    bridge::HASettings settings;
    settings.name = "Workshop";
    settings.page = "http://studio-morv.local:8023";
    settings.camera = camera;
    return bridge::HAEntities("morv_workshop", "morv/morv_workshop", settings);
  }

  static std::string configTopic(const bridge::HAEntity& entity, const std::string& node = "morv_workshop",
                                 const std::string& prefix = "homeassistant") {
    return prefix + "/" + entity.component + "/" + node + "/" + entity.object + "/config";
  }

  linkrig::Rig rig;
  std::unique_ptr<bridge::Signal> quit = std::make_unique<bridge::Signal>();
  std::unique_ptr<bridge::HomeAssistant> link;
  std::atomic<int> pictures{0};
  std::atomic<int> afterTheJob{0};  // pictures taken with no job active

 private:
  std::mutex mu_;
  bridge::Config config_;
  std::vector<std::string> log_;
};

TEST_F(HALink, RetainedDiscoveryAndOnlineByteForByte) {
  Broker broker(folder / "broker", Listener::Plain);
  const std::string address = broker.Address("tcp");
  const std::vector<std::string> topics = {"homeassistant/#", "morv/morv_workshop/status"};
  Watcher early(address, topics);
  Start(workshop(address));
  ASSERT_TRUE(Connected());
  EXPECT_TRUE(Logged("home assistant: connected to " + address + " as morv_workshop"));
  EXPECT_EQ(link->Status(), (bridge::HAStatus{true, true, address, ""}));

  // A client that comes later gets every configuration and the availability
  // as retained messages. Later than the broker's having them all, which the
  // first watcher's seeing them tells: "connected" may come before them.
  const auto all = entities();
  ASSERT_TRUE(early.WaitFor([&](const std::vector<Message>& seen) { return seen.size() >= all.size() + 1; }));
  Watcher late(address, topics);
  ASSERT_TRUE(late.WaitFor([&](const std::vector<Message>& seen) { return seen.size() >= all.size() + 1; }));
  const auto seen = late.Seen();
  for (const auto& entity : all) {
    const auto found = std::find_if(seen.begin(), seen.end(), [&](const Message& m) { return m.topic == configTopic(entity); });
    ASSERT_NE(found, seen.end()) << entity.object;
    EXPECT_EQ(found->payload, entity.ConfigJSON()) << entity.object;
    EXPECT_TRUE(found->retained) << entity.object;
  }
  EXPECT_EQ(late.Count("morv/morv_workshop/status", "online"), 1u);
}

TEST_F(HALink, StateOnChangeAndAgainWhenUnchanged) {
  Broker broker(folder / "broker", Listener::Plain);
  Watcher watcher(broker.Address("tcp"), {"morv/morv_workshop/state"});
  bridge::HATiming timing = fastLink();
  timing.resend = 400ms;
  Start(workshop(broker.Address("tcp")), timing);
  ASSERT_TRUE(rig.Ready());
  ASSERT_TRUE(Connected());
  // The idle laser's state comes at once and again after the resend time.
  ASSERT_TRUE(watcher.WaitFor([](const std::vector<Message>& seen) {
    return seen.size() >= 2 && seen[seen.size() - 1].payload == seen[seen.size() - 2].payload &&
           seen.back().payload.find(R"("state":"Idle")") != std::string::npos;
  }));
  const auto seen = watcher.Seen();
  // Arrival times jitter a little around the sending times.
  EXPECT_GE(seen[seen.size() - 1].arrived - seen[seen.size() - 2].arrived, 350ms);
}

TEST_F(HALink, ChangedStateIsSentAtTheNextTick) {
  Broker broker(folder / "broker", Listener::Plain);
  Watcher watcher(broker.Address("tcp"), {"morv/morv_workshop/state"});
  Start(workshop(broker.Address("tcp")));  // an unchanged state waits a minute
  ASSERT_TRUE(rig.Ready());
  ASSERT_TRUE(Connected());
  rig.fake->When("G1X9", testkit::Action::Silence);
  ASSERT_EQ(rig.machine.StartJob("Sign", {"G1X1", "G1X9"}).error, "");
  EXPECT_TRUE(watcher.WaitFor([](const std::vector<Message>& seen) {
    return std::any_of(seen.begin(), seen.end(), [](const Message& m) {
      return m.payload.find(R"("busy":"ON")") != std::string::npos &&
             m.payload.find(R"("job":"Sign")") != std::string::npos;
    });
  }));
  rig.machine.Stop();
}

TEST_F(HALink, PicturesWhileAJobRunsAndCommandsControlIt) {
  Broker broker(folder / "broker", Listener::Plain);
  Watcher watcher(broker.Address("tcp"), {"morv/morv_workshop/camera"});
  Start(workshop(broker.Address("tcp")));
  ASSERT_TRUE(rig.Ready());
  ASSERT_TRUE(Connected());
  EXPECT_EQ(pictures.load(), 0) << "no picture without a job";
  rig.fake->When("G1X9", testkit::Action::Silence);
  ASSERT_EQ(rig.machine.StartJob("Sign", {"G1X1", "G1X9"}).error, "");
  ASSERT_TRUE(watcher.WaitFor([](const std::vector<Message>& seen) { return seen.size() >= 1; }));
  EXPECT_EQ(watcher.Seen().front().payload, "JPEG-1");
  // Another about every picture interval while it runs.
  ASSERT_TRUE(watcher.WaitFor([](const std::vector<Message>& seen) { return seen.size() >= 3; }));

  Watcher commander(broker.Address("tcp"), {});
  commander.Publish("morv/morv_workshop/command", "  Pause\n");
  EXPECT_TRUE(Logged("home assistant: pause"));
  EXPECT_TRUE(linkrig::WaitFor([&] {
    const auto job = rig.machine.Snapshot().job;
    return job && job->state == bridge::JobState::Paused;
  }));
  commander.Publish("morv/morv_workshop/command", "dance");
  EXPECT_TRUE(Logged("home assistant: unknown command \"dance\""));
  commander.Publish("morv/morv_workshop/command", "stop");
  EXPECT_TRUE(Logged("home assistant: stop"));
  ASSERT_TRUE(linkrig::WaitFor([&] {
    const auto job = rig.machine.Snapshot().job;
    return job && job->state == bridge::JobState::Stopped;
  }));
  // One more picture, of the finished work, and then no more.
  ASSERT_TRUE(linkrig::WaitFor([&] { return afterTheJob.load() >= 1; }));
  std::this_thread::sleep_for(700ms);  // more than two picture intervals
  // A picture started on the last running tick may find the job stopped
  // already; beyond that one and the finished work's, none come.
  EXPECT_LE(afterTheJob.load(), 2);
  commander.Publish("morv/morv_workshop/command", "resume");
  EXPECT_TRUE(Logged("home assistant: resume"));
  EXPECT_TRUE(linkrig::WaitFor([&] {
    const auto log = Log();
    return std::any_of(log.begin(), log.end(), [](const std::string& line) { return line.starts_with("home assistant: resume: "); });
  }));
}

TEST_F(HALink, APrefixTheBrokerWouldRefuseIsReplacedByTheDefaultAndLogged) {
  Broker broker(folder / "broker", Listener::Plain);
  const std::string address = broker.Address("tcp");
  Watcher watcher(address, {"homeassistant/#"});
  bridge::Config config = workshop(address);
  config.mqttPrefix = "a/+/b";
  Start(config);
  ASSERT_TRUE(Connected());
  EXPECT_TRUE(Logged("home assistant: using \"homeassistant\" in place of the discovery prefix \"a/+/b\": a discovery "
                     "prefix can't hold \"+\", \"#\" or an empty level, nor start with \"$\""));
  const auto all = entities();
  ASSERT_TRUE(watcher.WaitFor([&](const std::vector<Message>& seen) { return seen.size() >= all.size(); }));
  EXPECT_EQ(watcher.Seen().front().topic, configTopic(all.front()));
  const auto log = Log();
  EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const std::string& line) { return line.find("a/+/b") != line.npos; }),
            1);
}

TEST_F(HALink, AnUnknownCommandIsLoggedShortAndWithoutBidirectionalControls) {
  Broker broker(folder / "broker", Listener::Plain);
  Start(workshop(broker.Address("tcp")));
  ASSERT_TRUE(Connected());
  Watcher commander(broker.Address("tcp"), {});
  ASSERT_TRUE(Hearing(commander));
  // U+202E would show the rest of the line reversed.
  commander.Publish("morv/morv_workshop/command", "\u202e" + std::string(100000, 'x'));
  EXPECT_TRUE(Logged("home assistant: unknown command \"\\u202e" + std::string(199, 'x') + "\""));
}

TEST_F(HALink, RenameClearsEveryOldConfiguration) {
  Broker broker(folder / "broker", Listener::Plain);
  Start(workshop(broker.Address("tcp")));
  ASSERT_TRUE(Connected());
  Watcher watcher(broker.Address("tcp"), {"homeassistant/#"});
  const auto old = entities();
  ASSERT_TRUE(watcher.WaitFor([&](const std::vector<Message>& seen) { return seen.size() >= old.size(); }));
  Change([](bridge::Config& config) { config.name = "Studio"; });
  ASSERT_TRUE(watcher.WaitFor([&](const std::vector<Message>& seen) {
    return std::all_of(old.begin(), old.end(), [&](const bridge::HAEntity& entity) {
      return std::any_of(seen.begin(), seen.end(), [&](const Message& m) {
        return m.topic == configTopic(entity) && m.payload.empty();
      });
    });
  }));
  // Then the new node's, all thirteen.
  EXPECT_TRUE(watcher.WaitFor([&](const std::vector<Message>& seen) {
    return std::count_if(seen.begin(), seen.end(), [](const Message& m) {
             return m.topic.find("/morv_studio/") != std::string::npos && !m.payload.empty();
           }) >= 13;
  }));
}

TEST_F(HALink, CameraOffClearsOnlyTheCamera) {
  Broker broker(folder / "broker", Listener::Plain);
  Start(workshop(broker.Address("tcp")));
  ASSERT_TRUE(Connected());
  Watcher watcher(broker.Address("tcp"), {"homeassistant/#"});
  ASSERT_TRUE(watcher.WaitFor([&](const std::vector<Message>& seen) { return seen.size() >= 13; }));
  Change([](bridge::Config& config) { config.mqttCamera = false; });
  ASSERT_TRUE(watcher.WaitFor([](const std::vector<Message>& seen) {
    return std::any_of(seen.begin(), seen.end(), [](const Message& m) { return m.payload.empty(); });
  }));
  // The new session announces the twelve again.
  ASSERT_TRUE(watcher.WaitFor([](const std::vector<Message>& seen) { return seen.size() >= 13 + 1 + 12; }));
  for (const Message& m : watcher.Seen()) {
    if (m.payload.empty()) {
      EXPECT_EQ(m.topic, "homeassistant/camera/morv_workshop/camera/config");
    }
  }
}

TEST_F(HALink, PasswordBrokerRefusesAWrongOneAndTakesTheRightOne) {
  Broker broker(folder / "broker", Listener::Password);
  bridge::Config config = workshop(broker.Address("tcp"));
  config.mqttUsername = "maker";
  config.mqttPassword = "wrong-pass-77";
  Start(config);
  const std::string address = broker.Address("tcp");
  EXPECT_TRUE(Logged("home assistant: can't connect to " + address + ": the broker refused the username or password"));
  EXPECT_EQ(link->Status(), (bridge::HAStatus{true, false, address, "the broker refused the username or password"}));
  Change([](bridge::Config& c) { c.mqttPassword = "s3cret-pass"; });
  ASSERT_TRUE(Connected());
  for (const std::string& line : Log()) {
    EXPECT_EQ(line.find("wrong-pass-77"), std::string::npos) << line;
    EXPECT_EQ(line.find("s3cret-pass"), std::string::npos) << line;
  }
}

TEST_F(HALink, AddressWithUserInfoIsShownWithoutIt) {
  Broker broker(folder / "broker", Listener::Password);
  bridge::Config config = workshop("tcp://maker:s3cret-pass@127.0.0.1:" + std::to_string(broker.Port()));
  config.mqttUsername = "maker";
  config.mqttPassword = "s3cret-pass";
  Start(config);
  ASSERT_TRUE(linkrig::WaitFor([&] { return !Log().empty(); }));
  EXPECT_EQ(link->Status().broker, broker.Address("tcp"));
  for (const std::string& line : Log()) EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
}

TEST_F(HALink, TLSCheckedAgainstTheGivenCA) {
  Broker broker(folder / "broker", Listener::TLS);
  Start(workshop("tls://127.0.0.1:" + std::to_string(broker.Port())), fastLink(), broker.CAFile());
  ASSERT_TRUE(Connected());
  // The address is shown as it was given.
  EXPECT_EQ(link->Status().broker, "tls://127.0.0.1:" + std::to_string(broker.Port()));
}

TEST_F(HALink, TLSWithAnUnknownCAIsRefused) {
  Broker broker(folder / "broker", Listener::TLS);
  Start(workshop(broker.Address("ssl")));  // the system's trust store
  ASSERT_TRUE(linkrig::WaitFor([&] { return !link->Status().error.empty(); }));
  EXPECT_FALSE(link->Status().connected);
}

TEST_F(HALink, WebSockets) {
  Broker broker(folder / "broker", Listener::WebSockets);
  Start(workshop(broker.Address("ws")));
  EXPECT_TRUE(Connected());
}

TEST_F(HALink, FailuresInTheUsersWords) {
  struct Case {
    std::string broker;
    const char* sentence;
  };
  const Case cases[] = {
      {"tcp://127.0.0.1:" + std::to_string(testkit::FreePort()),
       "nothing answered at that address — check the broker's address and port"},
      {"no-such-broker.invalid", "that broker address can't be found"},
  };
  for (const Case& c : cases) {
    quit->Give();
    link.reset();
    quit = std::make_unique<bridge::Signal>();
    Start(workshop(c.broker));
    EXPECT_TRUE(linkrig::WaitFor([&] { return link->Status().error == c.sentence; })) << link->Status().error;
  }
}

TEST_F(HALink, OffWithoutABrokerAndOnWhenOneIsEntered) {
  Broker broker(folder / "broker", Listener::Plain);
  Start(workshop("   "));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(link->Status(), bridge::HAStatus{});
  Change([&](bridge::Config& c) { c.mqttBroker = broker.Address("tcp"); });
  EXPECT_TRUE(Connected());
}

}  // namespace
