#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bridge/config.hpp"
#include "bridge/mdns.hpp"
#include "bridge/sync.hpp"
#include "bridge/text.hpp"

// The bridge's DNS-SD announcement of "_morv._tcp", kept in step with the
// computer's LAN addresses.
namespace bridge {

struct ServiceRecord {
  std::string instance;  // at most 63 bytes
  std::string type = "_morv._tcp";
  std::string domain = "local.";
  int port = 0;
  std::string host;  // without ".local"
  std::vector<std::string> addresses;  // IPv4, dotted
  std::vector<std::string> txt;
  std::vector<std::string> interfaces;
  friend bool operator==(const ServiceRecord&, const ServiceRecord&) = default;
};

// One registration; destroying it withdraws it (and may block, which is why
// the announcer does that on a thread of its own).
class Registration {
 public:
  virtual ~Registration() = default;
};

// What announces services on the network.
class DnsSdResponder {
 public:
  virtual ~DnsSdResponder() = default;
  // The registration, or the reason it failed.
  struct Registered {
    std::unique_ptr<Registration> registration;
    std::string error;
  };
  virtual Registered Register(const ServiceRecord& record) = 0;
};

// The system's responder: avahi-daemon over D-Bus.
std::shared_ptr<DnsSdResponder> AvahiResponder();

// The TXT entries: "version=…", and "raw=PORT" when `rawAddr` has a port.
std::vector<std::string> AnnouncedTXT(const Config& config);
// `name` cut to 63 bytes at a UTF-8 boundary, the longest label DNS allows.
std::string InstanceName(std::string_view name);

struct AnnouncerParts {
  std::shared_ptr<DnsSdResponder> responder;
  LogFunction log;
  std::function<LanAddresses()> addresses = LanAddressesNow;
  std::string host;  // the announced host name, AnnounceHost() when empty
  std::chrono::milliseconds check{30000};
  std::chrono::milliseconds withdrawWait{2000};
};

class Announcer {
 public:
  // Registers `config`'s name for the HTTP port and checks the addresses
  // again every `check`, on a thread of its own.
  static std::unique_ptr<Announcer> Start(int port, const Config& config, AnnouncerParts parts);
  // Ends the checks, waits for the thread and withdraws the registration.
  void Stop();
  ~Announcer();
  Announcer(const Announcer&) = delete;
  Announcer& operator=(const Announcer&) = delete;

 private:
  Announcer() = default;
  void run();
  void check();
  // Withdraws the current registration, waiting at most `withdrawWait`.
  void shutdown();

  AnnouncerParts parts_;
  ServiceRecord record_;
  std::mutex mu_;
  std::unique_ptr<Registration> server_;
  std::string ips_;
  Signal stop_;
  std::thread thread_;
  std::once_flag stopped_;
};

}  // namespace bridge
