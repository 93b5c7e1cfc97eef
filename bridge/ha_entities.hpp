#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/snapshot.hpp"
#include "bridge/text.hpp"

// What the Home Assistant link publishes: the discovery configurations of
// the bridge's entities and the state JSON its sensors read.
namespace bridge {

// The MQTT settings one Home Assistant session runs with.
struct HASettings {
  std::string broker;  // trimmed; empty: the link is off
  std::string user;
  std::string pass;
  std::string prefix;  // discovery prefix, no "/" or blank at either end
  std::string name;    // the bridge's name
  std::string page;    // the web page's address, "" when unknown
  bool camera = true;
  friend bool operator==(const HASettings&, const HASettings&) = default;
};

struct HAEntity {
  std::string component;  // "sensor", "binary_sensor", "button", "camera"
  std::string object;     // object id
  // Key to its JSON-encoded value; encoded in sorted key order.
  std::map<std::string, std::string> config;
  std::string ConfigJSON() const;
};

// The device's entities in their fixed order: twelve, thirteen with the
// camera. `baseTopic` may be empty where only components and objects matter.
std::vector<HAEntity> HAEntities(std::string_view nodeID, std::string_view baseTopic, const HASettings& settings);

// The laser's state in words ("Not connected", "Paused", "Burning", …).
std::string LaserLabel(const Snapshot& snapshot);

// A job state as the "Job state" sensor shows it ("Held after an error", …).
std::string JobStateWords(JobState state);

// The state topic's JSON at `now`: compact, keys sorted, numbers shortest.
std::string HAState(TimePoint now, const Snapshot& snapshot);

}  // namespace bridge
