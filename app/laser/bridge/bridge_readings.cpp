/*
 * Turns the bridge's JSON replies into plain structs, checking their form on the way. The small
 * helpers at the top fetch one key, check its kind and throw ReadingError on a mismatch; the
 * fromJson readers are built from them and nest, so one bad field deep inside a status fails the
 * whole status. Some fields are checked but not kept, and keys no reader asks for are ignored.
 * Dates, camera models and error bodies are judged by functions that answer bad input with an
 * empty value or false instead of throwing. No state is shared, so calls may come in any order.
 */
#include "app/laser/bridge/bridge_readings.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>

#include "grbl/protocol.hpp"

using nlohmann::json;

namespace {

// The JSON kinds a field may be asked for. They overlap: a value that passes as integer passes as
// real too.
enum class Kind { text, integer, real, boolean, object, list };

bool isKind(const json& value, Kind kind) {
  switch (kind) {
    case Kind::text: return value.is_string();
    // Only digits alone: 115200.0 and 1e3 are parsed as reals.
    case Kind::integer: return value.is_number_integer();
    // Accepts whole numbers as well, so a feed written as 0 passes just like 0.0.
    case Kind::real: return value.is_number();
    case Kind::boolean: return value.is_boolean();
    case Kind::object: return value.is_object();
    case Kind::list: return value.is_array();
  }
  return false;
}

[[noreturn]] void fail(const std::string& why) { throw ReadingError(why); }

// Null counts as a wrong kind here, so a required key fails whether it is absent, null or
// mistyped. The result refers into `map` and is valid only as long as that value lives.
const json& required(const json& map, const char* key, Kind kind) {
  if (!map.is_object()) fail("not an object");
  auto found = map.find(key);
  if (found == map.end() || !isKind(*found, kind)) fail(std::string("bad ") + key);
  return *found;
}

// Absent and null both give nullptr, but a value of the wrong kind still throws: optional means
// the key may be missing, not that it may be malformed. The pointer leads into `map`, which must
// outlive it.
const json* optional(const json& map, const char* key, Kind kind) {
  if (!map.is_object()) fail("not an object");
  auto found = map.find(key);
  if (found == map.end() || found->is_null()) return nullptr;
  if (!isKind(*found, kind)) fail(std::string("bad ") + key);
  return &*found;
}

std::string text(const json& map, const char* key) { return required(map, key, Kind::text).get<std::string>(); }
std::optional<std::string> optionalText(const json& map, const char* key) {
  const json* value = optional(map, key, Kind::text);
  return value ? std::optional(value->get<std::string>()) : std::nullopt;
}
std::int64_t integer(const json& map, const char* key) {
  return required(map, key, Kind::integer).get<std::int64_t>();
}
std::optional<std::int64_t> optionalInteger(const json& map, const char* key) {
  const json* value = optional(map, key, Kind::integer);
  return value ? std::optional(value->get<std::int64_t>()) : std::nullopt;
}
std::optional<double> optionalReal(const json& map, const char* key) {
  const json* value = optional(map, key, Kind::real);
  return value ? std::optional(value->get<double>()) : std::nullopt;
}
std::optional<bool> optionalBool(const json& map, const char* key) {
  const json* value = optional(map, key, Kind::boolean);
  return value ? std::optional(value->get<bool>()) : std::nullopt;
}

std::vector<double> doubles(const json& value) {
  if (!value.is_array()) fail("not a list");
  std::vector<double> numbers;
  for (const json& item : value) {
    if (!item.is_number()) fail("not a number");
    numbers.push_back(item.get<double>());
  }
  return numbers;
}

// Changes the empty result of parseBridgeDate into a ReadingError, so a bad date fails the reply
// it stands in.
BridgeTime date(const std::string& text) {
  std::optional<BridgeTime> time = parseBridgeDate(text);
  if (!time) fail("bad date " + text);
  return *time;
}

// The length is tested first, so the loop never reads past the end and callers can ask about any
// position in a short text.
bool digitsAt(const std::string& text, std::size_t at, std::size_t count) {
  if (at + count > text.size()) return false;
  for (std::size_t i = at; i < at + count; ++i)
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
  return true;
}

// Does no checks of its own: the caller must have confirmed with digitsAt that these characters
// exist and are digits. "09" gives 0, then 0 * 10 + 9 = 9.
int number(const std::string& text, std::size_t at, std::size_t count) {
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) value = value * 10 + (text[i] - '0');
  return value;
}

// Looser than Kind::integer: 1920 and 1920.0 both pass, 1920.5 does not. Infinity equals its own
// truncation, so it has to be ruled out by isfinite.
bool isWhole(const json& value) {
  if (value.is_number_integer()) return true;
  if (!value.is_number_float()) return false;
  double real = value.get<double>();
  return std::isfinite(real) && real == std::trunc(real);
}

}  // namespace

BridgeInfo BridgeInfo::fromJson(const json& value) { return {text(value, "version"), text(value, "name")}; }

BridgeLaserStatus BridgeLaserStatus::fromJson(const json& value) {
  BridgeLaserStatus status;
  status.state = text(value, "state");
  // Read only for its check: a status without a proper list of numbers here is refused, though the
  // values are dropped.
  doubles(required(value, "mpos", Kind::list));
  status.wpos = doubles(required(value, "wpos", Kind::list));
  required(value, "feed", Kind::real);
  required(value, "power", Kind::real);
  return status;
}

// Matches by prefix, so an alarm with a code, such as "Alarm:1", counts too. Starting rfind at 0
// tests the beginning alone.
bool BridgeLaserStatus::isAlarm() const { return state.rfind("Alarm", 0) == 0; }

std::string BridgeLaserStatus::label() const {
  using grbl::MachineStateKind;
  grbl::MachineState parsed = grbl::MachineState::Parse(state);
  switch (parsed.kind) {
    case MachineStateKind::idle: return "Idle";
    case MachineStateKind::run: return "Running";
    case MachineStateKind::jog: return "Jogging";
    case MachineStateKind::alarm: return "Alarm";
    case MachineStateKind::check: return "Check mode";
    case MachineStateKind::home: return "Homing";
    case MachineStateKind::sleep: return "Sleep";
    // GRBL reports Hold:0 once the machine has come to rest and Hold:1 while it is still slowing
    // down, hence the two labels.
    case MachineStateKind::hold: return parsed.code == 0 ? "Paused" : "Pausing…";
    case MachineStateKind::door: return "Door open";
    case MachineStateKind::unknown: break;
  }
  // A state the parser doesn't know is shown as the laser sent it, rather than hidden behind a
  // general word.
  return state;
}

// Doesn't throw on a new word: a job in a state not listed here still reads, as unknown, and
// BridgeJob::isActive is then false.
BridgeJobState parseBridgeJobState(const std::string& text) {
  static const std::pair<const char*, BridgeJobState> names[] = {
      {"running", BridgeJobState::running},     {"paused", BridgeJobState::paused},
      {"paused-on-error", BridgeJobState::pausedOnError}, {"completed", BridgeJobState::completed},
      {"stopped", BridgeJobState::stopped},     {"alarmed", BridgeJobState::alarmed},
      {"interrupted", BridgeJobState::interrupted}};
  for (const auto& [name, state] : names)
    if (text == name) return state;
  return BridgeJobState::unknown;
}

BridgeJob BridgeJob::fromJson(const json& value) {
  BridgeJob job;
  job.name = text(value, "name");
  job.total = integer(value, "total");
  // Must be present and whole, but the count isn't kept; progress is taken from `done`.
  integer(value, "sent");
  job.done = integer(value, "done");
  job.state = parseBridgeJobState(text(value, "state"));
  job.message = optionalText(value, "message");
  job.startedAt = date(text(value, "startedAt"));
  // A job without an end date leaves endedAt empty, while an end date that can't be read fails the
  // whole job.
  if (std::optional<std::string> ended = optionalText(value, "endedAt")) job.endedAt = date(*ended);
  return job;
}

// Every field may be missing, so an empty object gives a MachineInfo with nothing set. Only a
// wrong kind throws.
MachineInfo MachineInfo::fromJson(const json& value) {
  MachineInfo info;
  info.bedWidth = optionalReal(value, "bedWidth");
  info.bedHeight = optionalReal(value, "bedHeight");
  info.maxPower = optionalReal(value, "maxPower");
  info.maxRate = optionalReal(value, "maxRate");
  info.acceleration = optionalReal(value, "acceleration");
  info.laserMode = optionalBool(value, "laserMode");
  info.homing = optionalBool(value, "homing");
  return info;
}

// One usable side is not enough: a width of 400 with a height of 0, or with none, gives nothing,
// so callers never get half a size.
std::optional<std::pair<double, double>> MachineInfo::bedSize() const {
  if (bedWidth && bedHeight && *bedWidth > 0 && *bedHeight > 0) return std::pair(*bedWidth, *bedHeight);
  return std::nullopt;
}

BridgeMachine BridgeMachine::fromJson(const json& value) {
  BridgeMachine machine;
  machine.connected = required(value, "connected", Kind::boolean).get<bool>();
  machine.port = optionalText(value, "port");
  machine.baud = optionalInteger(value, "baud");
  machine.banner = optionalText(value, "banner");
  if (const json* status = optional(value, "status", Kind::object)) machine.status = BridgeLaserStatus::fromJson(*status);
  machine.controller = text(value, "controller");
  // A reply without this key means the laser is not being stopped.
  machine.stopping = optionalBool(value, "stopping").value_or(false);
  if (const json* job = optional(value, "job", Kind::object)) machine.job = BridgeJob::fromJson(*job);
  machine.watchers = integer(value, "watchers");
  if (const json* info = optional(value, "machine", Kind::object)) machine.machine = MachineInfo::fromJson(*info);
  return machine;
}

BridgeStatus BridgeStatus::fromJson(const json& value) {
  return {BridgeInfo::fromJson(required(value, "bridge", Kind::object)),
          BridgeMachine::fromJson(required(value, "machine", Kind::object))};
}

BridgePort BridgePort::fromJson(const json& value) {
  BridgePort port;
  port.name = text(value, "name");
  port.chip = optionalText(value, "chip");
  port.product = optionalText(value, "product");
  // The result is dropped on purpose; the call is there to throw when the key holds something
  // other than a boolean or null.
  optional(value, "connected", Kind::boolean);
  return port;
}

BridgeSetup BridgeSetup::fromJson(const json& value) {
  BridgeSetup setup;
  // A missing or null list leaves `ports` empty and is no error, but a single malformed entry
  // fails the whole setup.
  if (const json* ports = optional(value, "ports", Kind::list))
    for (const json& port : *ports) {
      if (!port.is_object()) fail("bad port");
      setup.ports.push_back(BridgePort::fromJson(port));
    }
  optional(value, "serialPort", Kind::text);
  optional(value, "baud", Kind::integer);
  optional(value, "name", Kind::text);
  if (const json* addresses = optional(value, "addresses", Kind::list))
    for (const json& address : *addresses) {
      if (!address.is_string()) fail("bad address");
      setup.addresses.push_back(address.get<std::string>());
    }
  optional(value, "host", Kind::text);
  return setup;
}

BridgeCamera BridgeCamera::fromJson(const json& value) {
  BridgeCamera camera;
  camera.available = required(value, "available", Kind::boolean).get<bool>();
  camera.name = optionalText(value, "name");
  optional(value, "width", Kind::integer);
  optional(value, "height", Kind::integer);
  camera.running = required(value, "running", Kind::boolean).get<bool>();
  camera.error = optionalText(value, "error");
  camera.focus = optionalInteger(value, "focus");
  return camera;
}

// Works by fixed positions: date and time fill characters 0 to 18, then come an optional fraction
// and a zone that must end the text. The result is in UTC.
std::optional<BridgeTime> parseBridgeDate(const std::string& original) {
  std::string text = original;
  // Bring the fraction to exactly three digits, cut rather than rounded.
  if (std::size_t dot = text.find('.'); dot != std::string::npos) {
    // The fraction ends where the zone begins. Without a zone the text is left as it is and
    // refused further down.
    std::size_t zone = text.find_first_of("Z+-", dot + 1);
    if (zone != std::string::npos) {
      std::string fraction = text.substr(dot + 1, zone - dot - 1);
      // Pads or cuts: ".5Z" becomes ".500Z" and ".123456Z" becomes ".123Z".
      fraction.resize(3, '0');
      text = text.substr(0, dot) + "." + fraction + text.substr(zone);
    }
  }
  // YYYY-MM-DDTHH:MM:SS[.d+](Z|±HH:MM)
  if (!digitsAt(text, 0, 4) || text.size() < 20 || text[4] != '-' || !digitsAt(text, 5, 2) || text[7] != '-' ||
      !digitsAt(text, 8, 2) || text[10] != 'T' || !digitsAt(text, 11, 2) || text[13] != ':' ||
      !digitsAt(text, 14, 2) || text[16] != ':' || !digitsAt(text, 17, 2))
    return std::nullopt;
  // The first character after the seconds. It exists because texts shorter than 20 characters were
  // turned away above.
  std::size_t at = 19;
  int millis = 0;
  if (text[at] == '.') {
    std::size_t start = ++at;
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) ++at;
    if (at == start) return std::nullopt;
    millis = number(text, start, std::min<std::size_t>(3, at - start));
    for (std::size_t i = at - start; i < 3; ++i) millis *= 10;
  }
  // Minutes the written time is ahead of UTC, taken off at the end: 12:00 at +02:00 gives 120 and
  // so 10:00 UTC. "Z" leaves it at 0.
  int offsetMinutes = 0;
  if (at < text.size() && text[at] == 'Z' && at + 1 == text.size()) {
  } else if (at < text.size() && (text[at] == '+' || text[at] == '-') && at + 6 == text.size() &&
             digitsAt(text, at + 1, 2) && text[at + 3] == ':' && digitsAt(text, at + 4, 2)) {
    offsetMinutes = number(text, at + 1, 2) * 60 + number(text, at + 4, 2);
    if (text[at] == '-') offsetMinutes = -offsetMinutes;
  } else {
    return std::nullopt;
  }
  using namespace std::chrono;
  year_month_day day{year(number(text, 0, 4)), month(number(text, 5, 2)), std::chrono::day(number(text, 8, 2))};
  // Refuses days the calendar lacks, such as month 13 or 29 February 2023, which pass the digit
  // checks.
  if (!day.ok()) return std::nullopt;
  int hours = number(text, 11, 2), minutesPart = number(text, 14, 2), seconds = number(text, 17, 2);
  // Second 60 is let through for leap seconds; the sum below carries it over, so 23:59:60 becomes
  // 00:00:00 of the next day.
  if (hours > 23 || minutesPart > 59 || seconds > 60) return std::nullopt;
  return BridgeTime(sys_days(day)) + hours * 1h + minutesPart * 1min + seconds * 1s + milliseconds(millis) -
         minutes(offsetMinutes);
}

// Answers false instead of throwing, whatever the JSON holds. The eight keys tested with `has`
// must be there; the three tested with `absentOr` may be missing or null.
bool isCameraModel(const json& value) {
  if (!value.is_object()) return false;
  auto has = [&](const char* key, auto check) {
    auto found = value.find(key);
    return found != value.end() && check(*found);
  };
  auto absentOr = [&](const char* key, auto check) {
    auto found = value.find(key);
    return found == value.end() || found->is_null() || check(*found);
  };
  auto isNumber = [](const json& item) { return item.is_number(); };
  // Expects one flat list: rows nested as lists fail, since a list is not a number.
  auto homography = [](const json& item) {
    if (!item.is_array()) return false;
    for (const json& number : item)
      if (!number.is_number()) return false;
    return true;
  };
  return has("homography", homography) && has("k1", isNumber) && has("k2", isNumber) && has("rmsMM", isNumber) &&
         has("width", isWhole) && has("height", isWhole) && has("dots", isWhole) && has("calibratedAt", isNumber) &&
         absentOr("worstMM", isNumber) && absentOr("focus", isWhole) && absentOr("cameraHeight", isNumber);
}

// Two failures with different meanings: a malformed reply throws ReadingError, a refusal by the
// laser throws BridgeError with a sentence for the user.
std::vector<std::string> readCommandReplies(const json& value) {
  const json& replies = required(value, "replies", Kind::list);
  std::vector<std::string> lines;
  for (const json& line : replies) {
    if (!line.is_string()) fail("bad reply line");
    lines.push_back(line.get<std::string>());
  }
  // Runs only after all lines have been read, so a malformed line anywhere is reported ahead of an
  // "error:" line before it.
  for (const std::string& line : lines)
    if (line.rfind("error:", 0) == 0) throw BridgeError("The laser rejected it: " + line);
  return lines;
}

std::optional<std::string> bridgeProblem(const std::string& body) {
  // The last argument turns exceptions off, so a body that isn't JSON, such as an HTML error page,
  // comes back as discarded and ends in an empty result.
  json parsed = json::parse(body, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  auto found = parsed.find("error");
  if (found == parsed.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}
