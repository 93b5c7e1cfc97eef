#pragma once

#include <filesystem>
#include <string>

#include "app/base/json.hpp"

class Prefs;

// The "This computer" settings of the bridge the application runs for a
// laser on USB, kept under the "usb." preference keys.
struct HostSettings {
  bool usb = false;     // run the local bridge
  std::string port;     // serial port path; empty: the bridge searches
  int baud = 0;         // 0: the bridge tries its rates
  std::string name;     // announced on the network, 1 to 60 characters
  bool share = true;    // listen on every address, not only this computer

  // Each member from its key, its default when the key is missing.
  static HostSettings read(const Prefs& prefs);
  // Writes all five keys; the answer is a failed write as a sentence.
  std::string save(Prefs& prefs) const;

  // "Morv on " + this computer's host name up to its first ".", else "Morv".
  static std::string defaultName();
  static std::string defaultNameFor(const std::string& hostName);

  // The bridge's settings object: `existing` (an object, else ignored) with
  // our keys set in place or added at the end, every other key kept.
  // `httpPort` is the local bridge's HTTP port.
  Json config(const Json& existing, int httpPort) const;

  bool operator==(const HostSettings&) const = default;
};

namespace host_settings {

// Writes `config.json` in `folder` for the settings: read what is there
// (an unreadable file or one that holds no object is kept aside under
// "config.json.unreadable-YYYYMMDD-HHMMSS"), merge our keys, write two-space
// JSON and a line feed to "config.json.morv", flush it to the disk, rename it
// over. The file's mode is 0600: it can hold the bridge's MQTT password. The
// answer is a failure as a sentence, empty when the file is in place.
std::string writeConfig(const std::filesystem::path& folder, const HostSettings& settings, int httpPort);

}  // namespace host_settings
