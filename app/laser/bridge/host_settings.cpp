/*
 * Moves the local bridge's settings between the preferences, a HostSettings value and the bridge's
 * own config.json. read() and save() use the same five preference keys; config() lays the values
 * over an existing JSON object, and writeConfig() wraps that in reading the old file and replacing
 * it through a temporary one. Failures come back as sentences to show, with an empty string for
 * success.
 */
#include "app/laser/bridge/host_settings.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <QHostInfo>
#include <cerrno>
#include <system_error>

#include "app/base/json_file.hpp"
#include "app/base/prefs.hpp"

HostSettings HostSettings::read(const Prefs& prefs) {
  HostSettings settings;
  settings.usb = prefs.truth("usb.on").value_or(false);
  settings.port = prefs.text("usb.port").value_or("");
  const std::optional<double> baud = prefs.number("usb.baud");
  // The range is checked before the cast, as converting a double that doesn't fit an int is
  // undefined. 115200.7 becomes 115200; -1, 20000000 and NaN become 0.
  settings.baud = baud && *baud >= 0 && *baud <= 10'000'000 ? static_cast<int>(*baud) : 0;
  settings.name = prefs.text("usb.name").value_or(defaultName());
  settings.share = prefs.truth("usb.share").value_or(true);
  return settings;
}

std::string HostSettings::save(Prefs& prefs) const {
  std::string problem;
  for (auto [key, value] : {std::pair<const char*, Json>{"usb.on", usb}, {"usb.port", port}, {"usb.baud", baud},
                            {"usb.name", name}, {"usb.share", share}}) {
    // A failed key doesn't stop the others from being written; the first failure is the one
    // reported.
    std::string failed = prefs.set(key, std::move(value));
    if (problem.empty()) problem = std::move(failed);
  }
  return problem;
}

std::string HostSettings::defaultName() { return defaultNameFor(QHostInfo::localHostName().toStdString()); }

std::string HostSettings::defaultNameFor(const std::string& hostName) {
  // "shop.local" gives "Morv on shop". A name without a dot is used whole, since find() then
  // returns npos; ".local" or only spaces before the dot gives plain "Morv".
  std::string first = hostName.substr(0, hostName.find('.'));
  const auto begin = first.find_first_not_of(' ');
  if (begin == std::string::npos) return "Morv";
  first = first.substr(begin, first.find_last_not_of(' ') - begin + 1);
  return "Morv on " + first;
}

Json HostSettings::config(const Json& existing, int httpPort) const {
  Json object = existing.is_object() ? existing : Json::object();
  const std::string portText = ":" + std::to_string(httpPort);
  object["serialPort"] = port;
  object["baud"] = baud;
  object["httpAddr"] = share ? portText : "127.0.0.1" + portText;
  object["rawAddr"] = "";
  object["name"] = name;
  object["setupDone"] = true;
  return object;
}

namespace host_settings {
namespace {

std::string reason(int error) { return std::generic_category().message(error); }

}  // namespace

std::string writeConfig(const std::filesystem::path& folder, const HostSettings& settings, int httpPort) {
  const std::filesystem::path file = folder / "config.json";
  const std::filesystem::path temporary = folder / "config.json.morv";
  const json_file::Reading reading = json_file::read(file);
  Json existing;
  // Only an object is merged. A missing file leaves `existing` null, which config() turns into an
  // empty object; valid JSON of another kind is moved aside like an unreadable file.
  if (reading.found == json_file::Found::read && reading.value.is_object()) {
    existing = reading.value;
  } else if (reading.found == json_file::Found::notRegular) {
    return "Couldn't write " + file.string() + ": it is not a regular file.";
  } else if (reading.found != json_file::Found::missing) {
    // Kept, not lost: it may hold settings the user made by hand.
    const std::filesystem::path aside = json_file::asideName(file);
    // ENOENT means the file went away after it was read: there is nothing left to keep, so writing
    // goes on.
    if (::rename(file.c_str(), aside.c_str()) != 0 && errno != ENOENT) {
      return "Couldn't keep the unreadable " + file.string() + " aside: " + reason(errno) + ".";
    }
    ::chmod(aside.c_str(), 0600);
  }

  std::string text;
  // Encoding comes before the temporary file is opened, so a failure here doesn't leave a
  // half-written one.
  try {
    text = json_file::encode(settings.config(existing, httpPort)) + "\n";
  } catch (const Json::exception& failure) {
    return "Couldn't write " + file.string() + ": " + failure.what();
  }
  // The error number is passed in, as building the sentence could change errno.
  const auto failed = [&](int error) { return "Couldn't write " + file.string() + ": " + reason(error) + "."; };
  // The temporary file lies in the target's folder because a rename can't cross file systems.
  const int descriptor = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (descriptor < 0) return failed(errno);
  // O_TRUNC keeps an older temporary file's mode: the 0600 is set again.
  const std::filesystem::perms ownerOnly = std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;
  if (const int error = json_file::replaceWithTemporary(descriptor, temporary, file, text, ownerOnly); error != 0) {
    return failed(error);
  }
  return {};
}

}  // namespace host_settings
