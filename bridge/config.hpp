#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace bridge {

// The bridge's settings, one record, written to the settings file in this order.
struct Config {
  std::string serialPort;  // empty: search the USB ports
  int baud = 0;            // 0: try the usual rates
  std::string httpAddr = ":8023";
  std::string rawAddr = ":23";  // empty: raw GRBL port off
  std::string name;             // "Morv Bridge on <host>" by default
  std::string cameraDevice;     // "off": no camera
  int cameraWidth = 0;
  int cameraHeight = 0;
  int cameraFocus = -1;  // -1: automatic focus
  std::string mqttBroker;  // empty: Home Assistant link off
  std::string mqttUsername;
  std::string mqttPassword;
  std::string mqttPrefix;
  bool mqttCamera = true;
  bool setupDone = false;

  friend bool operator==(const Config&, const Config&) = default;
};

// The defaults, with the computer's host name in the name.
Config DefaultConfig();

class JSONWriter;

// The settings' keys and values in file order, written into an object that
// the caller opened.
void WriteConfigMembers(JSONWriter& out, const Config& config);

// The settings file's text: two-space indentation, one key per line, a final
// line feed.
std::string ConfigFileText(const Config& config);

// A broker address as replies and logs show it: without the user name and
// password that an address such as "mqtt://user:secret@host:1883" carries.
std::string WithoutUserInfo(std::string_view broker);

// Reads a JSON object over `config`, its members in their order: present keys
// replace fields, absent keys keep them, unknown keys are ignored; key names
// match exactly first, then without regard to letter case; null leaves a
// field alone. Returns "" or why the value is not a settings object (then
// `config` may be partly changed).
std::string DecodeConfig(const nlohmann::ordered_json& document, Config& config);

// Holds the settings in memory and in the settings file. Every method may be
// called from any thread; callers get copies.
class ConfigStore {
 public:
  using Listener = std::function<void(const Config& before, const Config& after)>;

  ConfigStore(std::string path, Config config);

  Config Get() const;
  // Runs `change` on the settings under the lock, saves the file and, when
  // that worked, tells every listener in registration order on this thread.
  // Returns "" or the save failure (the change then stays in memory only).
  std::string Update(const std::function<void(Config&)>& change);
  // Listeners run outside the lock, so they may call Get or Update.
  void OnChange(Listener listener);
  const std::string& Path() const { return path_; }

  // Writes the current settings through a temporary file and a rename.
  // Saves run one at a time and each encodes the settings as they are when
  // it starts, so the file is never left older than memory.
  std::string Save();

 private:
  const std::string path_;
  mutable std::mutex mu_;
  Config config_;
  std::vector<Listener> listeners_;
  std::mutex saveMu_;
};

struct LoadedConfig {
  std::unique_ptr<ConfigStore> store;  // none when the file could not be read
  std::string error;                   // "" or why; may come with a store
};

// Loads the settings file; a missing file is written with the defaults, and
// the store comes back together with that save's failure, if any.
LoadedConfig LoadConfig(const std::string& path);

}  // namespace bridge
