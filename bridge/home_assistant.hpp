#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/config.hpp"
#include "bridge/ha_entities.hpp"
#include "bridge/sync.hpp"
#include "bridge/text.hpp"

// The bridge as a Home Assistant device over MQTT: discovery, availability,
// state, bed pictures while a job runs, and stop, pause and resume commands.
namespace bridge {

class Machine;
class JSONWriter;

// The link's state as GET /api/status shows it.
struct HAStatus {
  bool enabled = false;
  bool connected = false;
  std::string broker;  // with scheme and port, never with a user or password
  std::string error;   // a sentence for the user, "" when none
  friend bool operator==(const HAStatus&, const HAStatus&) = default;
};
void WriteJSON(JSONWriter& out, const HAStatus& status);

// The MQTT settings of `config`; `host` is the bridge's multicast DNS name.
// A prefix PrefixRefusal refuses is replaced by the default.
HASettings HASettingsOf(const Config& config, std::string_view host);

// The sentence refusing `mqttPrefix` when, with "/" and blanks trimmed from
// both ends, it is no topic prefix a broker takes: a "+", "#" or NUL, an
// empty level, or a leading "$" (the broker drops a client that publishes
// there). Empty when it can be used; an empty prefix is the default.
std::string PrefixRefusal(std::string_view mqttPrefix);
// A broker address with its scheme and port: "tcp://" when it has no scheme,
// 1883 (8883 for ssl, tls and mqtts) when it has no port, IPv6 in brackets.
std::string BrokerURL(std::string_view broker);
// The address handed to the MQTT client: as BrokerURL, with "tls://" and
// "mqtts://" as the client's "ssl://" and "mqtt://" as "tcp://".
std::string ClientURL(std::string_view broker);
// The device's MQTT node id: "morv_" and the name's letters and digits, each
// other run one "_" ("Workshop laser" gives "morv_workshop_laser").
std::string NodeID(std::string_view name);

// Why a connection attempt failed, as far as the client or our own probe of
// the address can tell.
enum class MQTTFailureKind { Other, RefusedLogin, ConnectionRefused, UnknownHost };
struct MQTTFailure {
  MQTTFailureKind kind = MQTTFailureKind::Other;
  std::string text;  // the client's own description
};
// The sentence the user sees for a failed connection.
std::string DescribeMQTT(const MQTTFailure& failure);

// One JPEG picture of the bed within `wait`, or none.
using PictureSource = std::function<std::optional<std::string>(std::chrono::milliseconds wait)>;

// The link's waits; tests shorten them.
struct HATiming {
  std::chrono::milliseconds idle{2000};        // between settings reads while off
  std::chrono::milliseconds connectWait{15000};  // for one connection attempt's result
  std::chrono::milliseconds retry{15000};      // after a failed attempt
  std::chrono::milliseconds tick{1000};        // of the state loop
  std::chrono::milliseconds resend{15000};     // an unchanged state is sent again
  std::chrono::milliseconds picture{5000};     // between pictures of a running job
  std::chrono::milliseconds offline{2000};     // for the final "offline"
  std::chrono::milliseconds removal{1000};     // for each removed configuration
  std::chrono::milliseconds pictureWait{4000};  // for the camera's frame
};

struct HAParts {
  Machine& machine;
  PictureSource picture;  // none: no camera
  std::function<Config()> settings;
  const Signal& quit;
  LogFunction log;
  std::string host;  // multicast DNS host name of the page address
  HATiming timing{};
  std::function<TimePoint()> now = [] { return std::chrono::system_clock::now(); };
  std::string trustStore;  // CA file for TLS brokers; "" for the system's
};

class HomeAssistant {
 public:
  // Starts the link's loop on a thread of its own; it ends when `quit` is
  // given. The parts must outlive the link.
  static std::unique_ptr<HomeAssistant> Start(HAParts parts);
  // Waits for the loop (and any picture or stop thread) to end; give the
  // quit signal first.
  ~HomeAssistant();
  HomeAssistant(const HomeAssistant&) = delete;
  HomeAssistant& operator=(const HomeAssistant&) = delete;

  HAStatus Status() const;
  // One command payload as it arrived ("stop", "pause", "resume").
  void Command(std::string_view payload);

  struct Inner;

 private:
  explicit HomeAssistant(std::unique_ptr<Inner> inner);
  std::unique_ptr<Inner> inner_;
};

}  // namespace bridge
