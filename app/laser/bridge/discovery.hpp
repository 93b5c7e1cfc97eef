#pragma once

// Finds bridges on the local network: asks for the bridges' DNS-SD service
// over multicast DNS every few seconds and keeps those seen lately.
#include <QHostAddress>
#include <QObject>
#include <QTimer>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/laser/bridge/bridge_readings.hpp"
#include "app/laser/bridge/mdns.hpp"

class QUdpSocket;

struct FoundBridge {
  std::string name;        // for people: the full name less "._morv._tcp.local"
  std::string domainName;  // "Shop laser._morv._tcp.local"
  friend bool operator==(const FoundBridge& a, const FoundBridge& b) { return a.domainName == b.domainName; }
};

struct BridgeAddress {
  std::string host;  // dotted IPv4
  int port = 0;
};

class BridgeBrowser : public QObject {
  Q_OBJECT
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  explicit BridgeBrowser(QObject* parent = nullptr);
  ~BridgeBrowser() override;

  // Sorted by name in character-code order.
  const std::vector<FoundBridge>& bridges() const { return bridges_; }
  bool started() const { return socket_ != nullptr; }
  void start();
  void stop();
  void resolve(const FoundBridge& bridge, std::function<void(std::optional<BridgeAddress>, std::optional<BridgeError>)> done);

  // Where queries go and which port the browser listens on; tests point them at loopback.
  QHostAddress queryAddress{QStringLiteral("224.0.0.251")};
  quint16 queryPort = 5353;
  quint16 listenPort = 5353;
  Clock clock;
  std::chrono::milliseconds browseEvery{4000}, collectFor{3000}, forgetAfter{15000}, resolveWithin{6000};

  static constexpr const char* service = "_morv._tcp.local";

 signals:
  void changed();

 private:
  struct Resolving {
    std::string domainName;
    std::optional<std::string> target;
    int port = 0;
    std::function<void(std::optional<BridgeAddress>, std::optional<BridgeError>)> done;
    QTimer* timer = nullptr;
  };
  void browse();
  void ask(const std::string& name, mdns::RecordType type);
  void receive();
  void answer(const mdns::Record& record);
  void finishResolve(std::size_t id, std::optional<BridgeAddress> address, std::optional<BridgeError> error);

  QUdpSocket* socket_ = nullptr;
  QTimer browseTimer_;
  int collecting_ = 0;
  std::uint64_t generation_ = 0;
  std::vector<FoundBridge> bridges_;
  std::map<std::string, std::chrono::steady_clock::time_point> lastSeen_;
  std::map<std::string, FoundBridge> known_;
  std::map<std::size_t, Resolving> resolving_;
  std::size_t nextResolve_ = 0;
};
