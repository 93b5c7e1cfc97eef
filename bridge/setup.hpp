#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "bridge/api.hpp"
#include "bridge/camera.hpp"

namespace bridge {

struct Config;
class ConfigStore;
class Machine;
class PortSearch;

// Whether a GRBL laser answered on a port, and what to tell the user.
struct PortTest {
  bool ok = false;
  std::string banner;  // left out of the JSON when empty
  int baud = 0;        // left out when 0
  bool inUse = false;  // the link holds this port; left out when false
  std::string message;
  friend bool operator==(const PortTest&, const PortTest&) = default;
};
std::string PortTestJSON(const PortTest& test);

inline constexpr std::string_view unknownPortSentence =
    "that isn't one of the serial ports the bridge can see";
inline constexpr std::string_view badBaudSentence = "that baud rate isn't one the bridge uses";
inline constexpr std::string_view badNameSentence = "give the bridge a name of up to 60 characters";
inline constexpr std::string_view controlNameSentence = "a bridge name can't hold control characters";

// A port the bridge may be pointed at: the configured one, or one the port
// search lists. Never the empty name.
bool PortListed(const PortSearch& search, const std::string& name, const Config& config);

// A rate the bridge may be set to: 0 (try the search rates) or one of them.
bool UsableBaud(int baud);

// A name as the bridge stores it: trimmed, then 1 to 60 characters, none of
// them a control character (the name goes into the DNS-SD label, the log and
// the web page).
struct CheckedName {
  std::string name;     // trimmed; empty when refused
  std::string refusal;  // "" or the sentence for the user
  friend bool operator==(const CheckedName&, const CheckedName&) = default;
};
CheckedName BridgeName(std::string_view name);

struct TestedPort {
  std::optional<PortTest> test;  // none when refused
  std::string error;
};

// Tries a port for a GRBL laser without disturbing the link: the port the
// link holds answers from its snapshot; another is opened under the port-open
// lock at `baud`, or at every search rate when it is 0.
TestedPort TestPort(const Machine& machine, PortSearch& search, const std::string& port, int baud,
                    const Config& config);

// GET and POST "/api/setup" and POST "/api/setup/test-port". Everything
// passed must outlive the router.
void SetupRoutes(Router& router, Machine& machine, ConfigStore& store, PortSearch& search,
                 Camera& camera);

}  // namespace bridge
