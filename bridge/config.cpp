#include "bridge/config.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <nlohmann/json.hpp>
#include <optional>
#include <variant>

#include "bridge/files.hpp"
#include "bridge/json_writer.hpp"
#include "bridge/serial.hpp"
#include "bridge/text.hpp"
#include "grbl/text.hpp"

namespace bridge {

namespace {

// The settings take a few hundred bytes; a wrong path must not be read whole.
constexpr std::size_t settingsFileLimit = 1024 * 1024;

using Field = std::variant<std::string Config::*, int Config::*, bool Config::*>;

struct Key {
  std::string_view name;
  Field field;
};

// The file's keys in the order they are written.
const Key configKeys[] = {
    {"serialPort", &Config::serialPort},     {"baud", &Config::baud},
    {"httpAddr", &Config::httpAddr},         {"rawAddr", &Config::rawAddr},
    {"name", &Config::name},                 {"cameraDevice", &Config::cameraDevice},
    {"cameraWidth", &Config::cameraWidth},   {"cameraHeight", &Config::cameraHeight},
    {"cameraFocus", &Config::cameraFocus},   {"mqttBroker", &Config::mqttBroker},
    {"mqttUsername", &Config::mqttUsername}, {"mqttPassword", &Config::mqttPassword},
    {"mqttPrefix", &Config::mqttPrefix},     {"mqttCamera", &Config::mqttCamera},
    {"setupDone", &Config::setupDone},
};

const Key* findKey(std::string_view name) {
  for (const Key& key : configKeys) {
    if (key.name == name) return &key;
  }
  const std::string lower = grbl::ToLower(name);
  for (const Key& key : configKeys) {
    if (grbl::ToLower(key.name) == lower) return &key;
  }
  return nullptr;
}

std::string hostName() {
  char buffer[HOST_NAME_MAX + 1] = {};
  if (gethostname(buffer, sizeof buffer - 1) != 0) return "";
  return buffer;
}

// The parser's message without its "[json.exception.…] " prefix.
std::string parserMessage(const std::exception& error) {
  std::string_view text = error.what();
  if (StartsWith(text, "[json.exception.")) {
    const auto end = text.find("] ");
    if (end != std::string_view::npos) text.remove_prefix(end + 2);
  }
  return std::string(text);
}

std::string setField(Config& config, const Key& key, const nlohmann::ordered_json& value) {
  if (value.is_null()) return "";
  const std::string quoted = std::string("\"").append(key.name).append("\"");
  if (auto* text = std::get_if<std::string Config::*>(&key.field)) {
    if (!value.is_string()) return quoted + " must be a text";
    config.*(*text) = value.get<std::string>();
  } else if (auto* number = std::get_if<int Config::*>(&key.field)) {
    std::optional<long long> whole;
    if (value.is_number_integer() && !value.is_number_unsigned()) whole = value.get<long long>();
    if (value.is_number_unsigned() && value.get<unsigned long long>() <= INT_MAX) {
      whole = static_cast<long long>(value.get<unsigned long long>());
    }
    if (!whole || *whole < INT_MIN || *whole > INT_MAX) return quoted + " must be a whole number";
    config.*(*number) = static_cast<int>(*whole);
  } else if (auto* flag = std::get_if<bool Config::*>(&key.field)) {
    if (!value.is_boolean()) return quoted + " must be true or false";
    config.*(*flag) = value.get<bool>();
  }
  return "";
}

// The settings file's text read over `config`, as DecodeConfig reads a value.
std::string decodeConfigText(std::string_view text, Config& config) {
  nlohmann::ordered_json document;
  try {
    document = nlohmann::ordered_json::parse(text);
  } catch (const nlohmann::json::exception& error) {
    return parserMessage(error);
  }
  return DecodeConfig(document, config);
}

}  // namespace

Config DefaultConfig() {
  Config config;
  config.name = "Morv Bridge on " + hostName();
  return config;
}

void WriteConfigMembers(JSONWriter& out, const Config& config) {
  for (const Key& key : configKeys) {
    out.Key(key.name);
    if (auto* text = std::get_if<std::string Config::*>(&key.field)) out.String(config.*(*text));
    if (auto* number = std::get_if<int Config::*>(&key.field)) out.Int(config.*(*number));
    if (auto* flag = std::get_if<bool Config::*>(&key.field)) out.Bool(config.*(*flag));
  }
}

std::string ConfigFileText(const Config& config) {
  JSONWriter out(2);
  out.BeginObject();
  WriteConfigMembers(out, config);
  out.EndObject();
  return out.Text() + "\n";
}

std::string WithoutUserInfo(std::string_view broker) {
  const auto scheme = broker.find("://");
  const std::size_t hostStart = scheme == std::string_view::npos ? 0 : scheme + 3;
  const std::size_t hostEnd = std::min(broker.find_first_of("/?#", hostStart), broker.size());
  const auto at = broker.substr(hostStart, hostEnd - hostStart).rfind('@');
  if (at == std::string_view::npos) return std::string(broker);
  return std::string(broker.substr(0, hostStart)) + std::string(broker.substr(hostStart + at + 1));
}

std::string DecodeConfig(const nlohmann::ordered_json& document, Config& config) {
  if (document.is_null()) return "";
  if (!document.is_object()) return "the settings must be a JSON object";
  for (const auto& [name, value] : document.items()) {
    const Key* key = findKey(name);
    if (key == nullptr) continue;
    std::string problem = setField(config, *key, value);
    if (!problem.empty()) return problem;
  }
  return "";
}

ConfigStore::ConfigStore(std::string path, Config config)
    : path_(std::move(path)), config_(std::move(config)) {}

Config ConfigStore::Get() const {
  std::lock_guard lock(mu_);
  return config_;
}

void ConfigStore::OnChange(Listener listener) {
  std::lock_guard lock(mu_);
  listeners_.push_back(std::move(listener));
}

std::string ConfigStore::Update(const std::function<void(Config&)>& change) {
  Config before;
  Config after;
  std::vector<Listener> listeners;
  {
    std::lock_guard lock(mu_);
    before = config_;
    change(config_);
    after = config_;
    listeners = listeners_;
  }
  std::string problem = Save();
  if (!problem.empty()) return problem;
  for (const Listener& listener : listeners) listener(before, after);
  return "";
}

std::string ConfigStore::Save() {
  std::lock_guard saving(saveMu_);
  std::string text;
  {
    std::lock_guard lock(mu_);
    text = ConfigFileText(config_);
  }
  if (auto failed = ReplaceFile(path_, text, ".config-", ".json", 0600)) return failed->text;
  return "";
}

LoadedConfig LoadConfig(const std::string& path) {
  auto store = std::make_unique<ConfigStore>(path, DefaultConfig());
  ReadFileResult read = ReadRegularFile(path, settingsFileLimit);
  if (read.error) {
    if (read.error->code != ENOENT) return {nullptr, read.error->text};
    std::string saved = store->Save();
    return {std::move(store), saved};
  }
  Config config = store->Get();
  if (std::string problem = decodeConfigText(read.bytes, config); !problem.empty()) return {nullptr, problem};
  // The rule the set-up route keeps: a rate no search tries would end as a
  // laser that never answers.
  if (config.baud != 0 && std::find(std::begin(searchBauds), std::end(searchBauds), config.baud) == std::end(searchBauds)) {
    std::string rates;
    for (int baud : searchBauds) rates += ", " + grbl::FormatInt(baud);
    return {nullptr, "\"baud\" must be 0 or one of" + rates.substr(1)};
  }
  store = std::make_unique<ConfigStore>(path, std::move(config));
  return {std::move(store), ""};
}

}  // namespace bridge
