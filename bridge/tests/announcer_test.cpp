/*
 * Checks how an announcer turns the computer's address list into DNS-SD registrations. The
 * Announce fixture hands it a fake responder, a log and an address function, and the announcer is
 * told to check that function every 5 ms. Tests change the list with Set, then wait for events, or
 * let a few checks pass to show that nothing more happens. A mutex guards the list and the log,
 * which the announcer's callbacks and the test both use.
 */
#include "bridge/announcer.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "bridge/tests/fake_responder.hpp"
#include "bridge/tests/link_rig.hpp"

namespace {

using namespace std::chrono_literals;
using fakeresponder::FakeResponder;
using Events = std::vector<std::string>;

TEST(AnnouncedTXT, RawPortOnlyWhenOn) {
  bridge::Config config;
  config.rawAddr = ":23";
  EXPECT_EQ(bridge::AnnouncedTXT(config), (std::vector<std::string>{"version=0.6.0", "raw=23"}));
  config.rawAddr = "127.0.0.1:2323";
  EXPECT_EQ(bridge::AnnouncedTXT(config), (std::vector<std::string>{"version=0.6.0", "raw=2323"}));
  config.rawAddr = "";
  EXPECT_EQ(bridge::AnnouncedTXT(config), (std::vector<std::string>{"version=0.6.0"}));
}

TEST(InstanceName, CutAtACharacterBoundary) {
  EXPECT_EQ(bridge::InstanceName("Morv Bridge on studio"), "Morv Bridge on studio");
  const std::string exact(63, 'a');
  EXPECT_EQ(bridge::InstanceName(exact), exact);
  // A DNS label holds at most 63 bytes, so the 64th is cut off.
  EXPECT_EQ(bridge::InstanceName(exact + "b"), exact);
  // "é" is two bytes; one starting at byte 62 would be split by the cut.
  const std::string split = std::string(62, 'a') + "é";
  EXPECT_EQ(bridge::InstanceName(split), std::string(62, 'a'));
}

// An announcer on a fake responder whose address list the test sets.
class Announce : public ::testing::Test {
 protected:
  void TearDown() override {
    // Released before Stop, so a test that ended early with withdrawals hanging doesn't slow its
    // own teardown.
    responder->HangWithdrawals(false);
    if (announcer) announcer->Stop();
  }

  void Start(std::vector<std::string> addresses, const std::string& rawAddr = ":23") {
    Set(std::move(addresses));
    bridge::Config config;
    config.name = "Workshop";
    config.rawAddr = rawAddr;
    bridge::AnnouncerParts parts;
    parts.responder = responder;
    parts.log = [this](std::string_view line) {
      std::lock_guard lock(mu_);
      log_.emplace_back(line);
    };
    parts.addresses = [this] {
      // Counts how often the list is asked for; Settle uses the count as its clock.
      ++checks;
      std::lock_guard lock(mu_);
      return lan_;
    };
    parts.host = "studio-morv";
    parts.check = 5ms;
    parts.withdrawWait = 300ms;
    announcer = bridge::Announcer::Start(8023, config, std::move(parts));
  }

  void Set(std::vector<std::string> addresses) {
    std::lock_guard lock(mu_);
    // The interface name goes with the addresses: an empty list has none.
    lan_ = {addresses.empty() ? std::vector<std::string>{} : std::vector<std::string>{"eth0"}, std::move(addresses)};
  }
  // Waits for a few checks after the present one.
  void Settle() {
    // The first read counted after this sees any list set earlier, and the two after it give the
    // announcer time to act on it.
    const int from = checks.load();
    ASSERT_TRUE(linkrig::WaitFor([&] { return checks.load() >= from + 3; }));
  }
  std::vector<std::string> Log() {
    std::lock_guard lock(mu_);
    return log_;
  }

  std::shared_ptr<FakeResponder> responder = std::make_shared<FakeResponder>();
  std::unique_ptr<bridge::Announcer> announcer;
  std::atomic<int> checks{0};

 private:
  std::mutex mu_;
  bridge::LanAddresses lan_;
  std::vector<std::string> log_;
};

TEST_F(Announce, RegistersOnceAndIgnoresUnchangedAddresses) {
  Start({"10.0.0.2", "192.168.1.9"});
  Settle();
  EXPECT_EQ(responder->Events(), Events{"register Workshop"});
  const auto record = responder->Records().at(0);
  EXPECT_EQ(record, (bridge::ServiceRecord{"Workshop", "_morv._tcp", "local.", 8023, "studio-morv",
                                           {"10.0.0.2", "192.168.1.9"}, {"version=0.6.0", "raw=23"}, {"eth0"}}));
  EXPECT_EQ(Log(), Events{R"(announced as "Workshop" on studio-morv.local (10.0.0.2,192.168.1.9), port 8023)"});
  announcer->Stop();
  EXPECT_EQ(responder->Events(), (Events{"register Workshop", "withdraw Workshop"}));
}

TEST_F(Announce, ChangedAddressesWithdrawThenRegister) {
  Start({"10.0.0.2"});
  Settle();
  Set({"10.0.0.3"});
  ASSERT_TRUE(linkrig::WaitFor([&] { return responder->Events().size() >= 3; }));
  EXPECT_EQ(responder->Events(), (Events{"register Workshop", "withdraw Workshop", "register Workshop"}));
  EXPECT_EQ(responder->Records().back().addresses, std::vector<std::string>{"10.0.0.3"});
}

TEST_F(Announce, AllAddressesGoneWithdrawsAndSaysSo) {
  Start({"10.0.0.2"});
  Settle();
  Set({});
  // The announcement is the first log line, the loss the second.
  ASSERT_TRUE(linkrig::WaitFor([&] { return Log().size() >= 2; }));
  EXPECT_EQ(Log().back(), "Bonjour: no network address yet");
  EXPECT_EQ(responder->Events(), (Events{"register Workshop", "withdraw Workshop"}));
}

TEST_F(Announce, NothingWithoutAnAddressAtStart) {
  Start({});
  Settle();
  // Unlike a loss later on, having no address at the start isn't logged.
  EXPECT_TRUE(Log().empty());
  EXPECT_TRUE(responder->Events().empty());
  Set({"10.0.0.2"});
  EXPECT_TRUE(linkrig::WaitFor([&] { return responder->Events().size() == 1; }));
}

TEST_F(Announce, FailureIsLoggedAndNotRetriedUntilAChange) {
  responder->Fail("Daemon not running");
  Start({"10.0.0.2"}, "");
  Settle();
  EXPECT_EQ(Log(), Events{"Bonjour announcement failed: Daemon not running"});
  // The responder would now succeed, yet the list is the same, so no new attempt is made.
  responder->Fail("");
  Settle();
  EXPECT_TRUE(responder->Events().empty());
  Set({"10.0.0.4"});
  ASSERT_TRUE(linkrig::WaitFor([&] { return responder->Events().size() == 1; }));
  // The empty raw address given to Start leaves only the version.
  EXPECT_EQ(responder->Records().at(0).txt, std::vector<std::string>{"version=0.6.0"});
}

TEST_F(Announce, AHungWithdrawalDoesNotHoldTheCaller) {
  Start({"10.0.0.2"});
  Settle();
  responder->HangWithdrawals(true);
  const auto before = std::chrono::steady_clock::now();
  announcer->Stop();
  const auto took = std::chrono::steady_clock::now() - before;
  // Stop gives up on the withdrawal after withdrawWait, 300 ms here; two seconds leave room for a
  // slow computer.
  EXPECT_LT(took, 2s);
  EXPECT_EQ(responder->Events(), Events{"register Workshop"});
  responder->HangWithdrawals(false);
  // The abandoned withdrawal still finishes once the responder lets go.
  EXPECT_TRUE(linkrig::WaitFor([&] { return responder->Events().size() == 2; }));
}

}  // namespace
