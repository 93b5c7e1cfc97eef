// The DNS-SD announcement and the Home Assistant link as the whole bridge
// runs them.
#include <gtest/gtest.h>

#include "bridge/tests/bridge_rig.hpp"
#include "bridge/tests/broker_rig.hpp"

namespace {

using Events = std::vector<std::string>;

// The fixture is used as it stands, so each test starts with a bridge already running and a fresh
// fake responder.
class BridgeLinks : public bridgerig::BridgeRig {};

TEST_F(BridgeLinks, RenameReRegistersABaudChangeDoesNot) {
  const std::string name = bridge::DefaultConfig().name;
  // Registration isn't awaited by the fixture, so the test polls. Comparing the whole list also
  // rules out a second registration at start.
  ASSERT_TRUE(linkrig::WaitFor([&] { return responder->Events() == Events{"register " + name}; }));
  const auto first = responder->Records().at(0);
  EXPECT_EQ(first.port, service->HTTPPort());
  EXPECT_EQ(first.host, bridge::AnnounceHost());
  EXPECT_EQ(first.addresses, std::vector<std::string>{"192.0.2.7"});

  // The baud change goes first on purpose: if it re-registered, its events would come before the
  // rename's and break the exact comparison of the list below.
  ASSERT_EQ(client->Put("/api/config", R"({"baud": 9600})", "application/json")->status, 200);
  ASSERT_EQ(client->Put("/api/config", R"({"name": "Studio"})", "application/json")->status, 200);
  ASSERT_TRUE(linkrig::WaitFor([&] { return responder->Events().size() == 3; }));
  EXPECT_EQ(responder->Events(), (Events{"register " + name, "withdraw " + name, "register Studio"}));
  const auto renamed = responder->Records().back();
  EXPECT_EQ(renamed.port, first.port);
  EXPECT_EQ(renamed.host, first.host);

  service->Shutdown();
  // Read without waiting, so the withdrawal must be done by the time Shutdown returns.
  EXPECT_EQ(responder->Events().back(), "withdraw Studio");
  // A rename after shutdown announces nothing again.
  ASSERT_EQ(client->Put("/api/config", R"({"name": "Late"})", "application/json")->status, 200);
  // Four events are register, withdraw, register Studio and withdraw Studio; the name "Late" adds
  // none, although the PUT itself is still answered.
  EXPECT_EQ(responder->Events().size(), 4u);
}

TEST_F(BridgeLinks, ANewBrokerThroughTheAPIConnectsAndShowsInTheStatus) {
  brokerrig::Broker broker(folder / "broker", brokerrig::Listener::Plain);
  // Subscribed before the broker's address is configured, so the first status message is seen as
  // it is published.
  brokerrig::Watcher watcher(broker.Address("tcp"), {"morv/+/status"});
  const std::string body = R"({"mqttBroker": ")" + broker.Address("tcp") + R"(", "name": "Workshop"})";
  ASSERT_EQ(client->Put("/api/config", body, "application/json")->status, 200);
  ASSERT_TRUE(watcher.WaitFor([](const std::vector<brokerrig::Message>& seen) {
    return std::any_of(seen.begin(), seen.end(), [](const brokerrig::Message& m) {
      return m.topic == "morv/morv_workshop/status" && m.payload == "online";
    });
  }));
  // The broker passing on "online" and the bridge reporting itself connected are separate
  // observations, so this one gets its own wait before the status is read.
  ASSERT_TRUE(linkrig::WaitFor([&] { return service->HomeAssistantStatus().connected; }));
  const auto status = nlohmann::json::parse(client->Get("/api/status")->body);
  EXPECT_EQ(status["homeAssistant"],
            nlohmann::json::parse(R"({"enabled":true,"connected":true,"broker":")" + broker.Address("tcp") + R"("})"));
  // Shutdown says "offline" before the link ends.
  service->Shutdown();
  service.reset();
  EXPECT_TRUE(watcher.WaitFor([](const std::vector<brokerrig::Message>& seen) {
    return !seen.empty() && seen.back().payload == "offline";
  }));
}

}  // namespace
