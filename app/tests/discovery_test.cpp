/*
 * Checks the mDNS message codec, then a BridgeBrowser that queries a responder over loopback UDP,
 * and last a browser on a real network when the environment asks for it. In the loopback tests the
 * responder answers from its records, which a test changes to make bridges appear, fall silent or
 * resolve. Results come through the event loop, so spinUntil waits for the expected state, up to a
 * time limit.
 */
#include "app/laser/bridge/discovery.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QNetworkDatagram>
#include <QSignalSpy>
#include <QUdpSocket>
#include <algorithm>

#include "fixtures.hpp"
#include "mdns_responder.hpp"

using namespace std::chrono_literals;
using app_testing::spinUntil;

namespace {

using app_testing::bridgePointer;
using Responder = app_testing::MdnsResponder;

// A browser wired to a local responder, with shortened periods and a clock that stands still until
// a test moves now. The clock captures this, so a Browsing must not be copied or moved.
struct Browsing {
  Responder responder;
  BridgeBrowser browser;
  std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
  Browsing() {
    browser.queryAddress = QHostAddress::LocalHost;
    browser.queryPort = responder.socket.localPort();
    // Port 0 lets the system pick a free port, so the tests don't compete for the fixed mDNS one.
    browser.listenPort = 0;
    browser.browseEvery = 300ms;
    browser.collectFor = 150ms;
    browser.resolveWithin = 500ms;
    browser.clock = [this] { return now; };
  }
};

std::vector<std::string> names(const BridgeBrowser& browser) {
  std::vector<std::string> list;
  for (const FoundBridge& bridge : browser.bridges()) list.push_back(bridge.name);
  return list;
}

}  // namespace

TEST(MdnsCodecTest, RoundTripsWithCompressedNames) {
  mdns::Message message;
  message.id = 7;
  message.response = true;
  message.questions.push_back({"_morv._tcp.local", 12});
  message.answers.push_back(bridgePointer("Shop laser._morv._tcp.local"));
  // 33 is DNS's SRV type, which carries a host and port; type 1 below is A, which carries the four
  // address bytes. Fields a type doesn't use stay empty, so the decoded message compares equal.
  message.answers.push_back({"Shop laser._morv._tcp.local", 33, 120, "shop.local", 8023, {}});
  message.answers.push_back({"shop.local", 1, 120, "", 0, {192, 168, 1, 20}});
  std::vector<std::uint8_t> bytes = mdns::encode(message);
  EXPECT_EQ(mdns::decode(bytes), message);
  // "_morv._tcp.local" once in full: later names point back at it.
  std::string text(bytes.begin(), bytes.end());
  EXPECT_EQ(text.find("_morv"), text.rfind("_morv"));

  // The header takes 12 bytes and the length and text of _morv 6 more, so a cut at 20 ends inside
  // the _tcp label.
  std::vector<std::uint8_t> cut(bytes.begin(), bytes.begin() + 20);
  EXPECT_EQ(mdns::decode(cut), std::nullopt);
  std::vector<std::uint8_t> loop = {0, 0, 0x84, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0xC0, 12, 0, 12, 0, 1};
  EXPECT_EQ(mdns::decode(loop), std::nullopt);
}

TEST(BridgeBrowserTest, ListsBridgesSortedAndForgetsSilentOnes) {
  Browsing rig;
  // Given out of order, with two names differing only in case, which stay separate entries. The
  // service suffix is dropped from the shown name; odd.example lacks it and is shown whole.
  rig.responder.records = {bridgePointer("b-laser._morv._tcp.local"), bridgePointer("A-laser._morv._tcp.local"),
                           bridgePointer("a-laser._morv._tcp.local"), bridgePointer("odd.example")};
  QSignalSpy spy(&rig.browser, &BridgeBrowser::changed);
  rig.browser.start();
  ASSERT_TRUE(spinUntil([&] { return rig.browser.bridges().size() == 4; }));
  EXPECT_EQ(names(rig.browser), (std::vector<std::string>{"A-laser", "a-laser", "b-laser", "odd.example"}));
  EXPECT_EQ(rig.browser.bridges()[0].domainName, "A-laser._morv._tcp.local");
  int notified = spy.count();
  std::size_t asked = rig.responder.questions.size();
  ASSERT_TRUE(spinUntil([&] { return rig.responder.questions.size() >= asked + 2; }));
  EXPECT_EQ(spy.count(), notified);  // the same bridges again: no notification

  rig.responder.records = {bridgePointer("b-laser._morv._tcp.local")};
  // Nothing ages until now is moved. The three bridges no longer answered for were last heard 16 s
  // ago and drop out, while b-laser is heard again.
  rig.now += 16s;
  ASSERT_TRUE(spinUntil([&] { return rig.browser.bridges().size() == 1; }));
  EXPECT_EQ(names(rig.browser), (std::vector<std::string>{"b-laser"}));
  rig.browser.stop();
  EXPECT_EQ(rig.browser.bridges().size(), 1u);  // kept after a stop
}

TEST(BridgeBrowserTest, ResolvesToAnAddressOrSaysWhyNot) {
  Browsing rig;
  // The outer optional says whether the callback has run; the pair holds the address or the error.
  // It is reset before a new resolve, or the wait would end at once on the previous outcome.
  std::optional<std::pair<std::optional<BridgeAddress>, std::optional<BridgeError>>> outcome;
  auto remember = [&](std::optional<BridgeAddress> address, std::optional<BridgeError> error) {
    outcome.emplace(std::move(address), std::move(error));
  };
  FoundBridge shop{"Shop laser", "Shop laser._morv._tcp.local"};

  // The error has to come within 200 ms, sooner than the 500 ms of resolveWithin, so an unstarted
  // browser refuses without waiting for an answer.
  rig.browser.resolve(shop, remember);  // before start
  ASSERT_TRUE(spinUntil([&] { return outcome.has_value(); }, 200ms));
  EXPECT_EQ(outcome->second->sentence(), "That bridge didn't answer.");

  rig.browser.start();
  outcome.reset();
  rig.browser.resolve(shop, remember);  // nobody answers
  ASSERT_TRUE(spinUntil([&] { return outcome.has_value(); }, 2s));
  EXPECT_EQ(outcome->second->sentence(), "That bridge didn't answer.");

  rig.responder.records = {{shop.domainName, 33, 120, "shop.local", 8023, {}}};
  outcome.reset();
  rig.browser.resolve(shop, remember);  // SRV without A
  ASSERT_TRUE(spinUntil([&] { return outcome.has_value(); }, 2s));
  EXPECT_EQ(outcome->second->sentence(), "Couldn't find that bridge's address.");

  rig.responder.records.push_back({"shop.local", 1, 120, "", 0, {10, 0, 0, 7}});
  outcome.reset();
  rig.browser.resolve(shop, remember);
  ASSERT_TRUE(spinUntil([&] { return outcome.has_value(); }, 2s));
  ASSERT_TRUE(outcome->first) << outcome->second->sentence();
  EXPECT_EQ(outcome->first->host, "10.0.0.7");
  EXPECT_EQ(outcome->first->port, 8023);
}

// A real bridge announced by avahi-daemon on a real multicast network:
// app/tests/discovery_netns.sh sets it up in a network namespace and runs
// this test there with the bridge it expects.
TEST(DiscoveryOverNetworkTest, FindsAndResolvesABridgeAnnouncedByAvahi) {
  const QByteArray expected = qgetenv("MORV_NETNS_BRIDGE");
  if (expected.isEmpty()) GTEST_SKIP() << "runs inside discovery_netns.sh, which makes the network it needs";
  BridgeBrowser browser;
  browser.start();
  ASSERT_TRUE(browser.started());
  // The first query goes out at once; avahi answers within a second.
  ASSERT_TRUE(spinUntil(
      [&] {
        for (const FoundBridge& bridge : browser.bridges())
          if (bridge.name == expected.toStdString()) return true;
        return false;
      },
      20s))
      << "listed: " << testing::PrintToString(names(browser));
  // The wait has just seen this name, so the search can't come back empty.
  const FoundBridge found = *std::find_if(browser.bridges().begin(), browser.bridges().end(),
                                          [&](const FoundBridge& b) { return b.name == expected.toStdString(); });
  EXPECT_EQ(found.domainName, expected.toStdString() + "._morv._tcp.local");

  // The outer optional is set once the callback has run, the inner once an address was found.
  std::optional<std::optional<BridgeAddress>> address;
  std::optional<BridgeError> error;
  browser.resolve(found, [&](std::optional<BridgeAddress> got, std::optional<BridgeError> why) {
    address = got;
    error = why;
  });
  ASSERT_TRUE(spinUntil([&] { return address.has_value(); }, 10s));
  // Checked before the address, so a failure prints the error's sentence.
  ASSERT_FALSE(error.has_value()) << error->sentence();
  ASSERT_TRUE(address->has_value());
  EXPECT_EQ((*address)->host, qgetenv("MORV_NETNS_ADDRESS").toStdString());
  EXPECT_EQ((*address)->port, qgetenv("MORV_NETNS_PORT").toInt());
  browser.stop();
}
