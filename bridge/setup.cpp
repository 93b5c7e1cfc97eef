/*
 * Reports the bridge's set-up as JSON, saves changes to it, and tries a serial port for a laser. A
 * POST body is decoded into optionals, so a key that is absent or null leaves its setting alone.
 * When saving, the given values are checked against one copy of the configuration before a single
 * store update applies them together. Only after that update succeeds is the link dropped from its
 * old port and the camera restarted. Testing a port saves nothing, and opens the port only when
 * the link isn't connected on it.
 */
#include "bridge/setup.hpp"

#include <algorithm>
#include <mutex>
#include <nlohmann/json.hpp>

#include "bridge/config.hpp"
#include "bridge/json_writer.hpp"
#include "bridge/machine.hpp"
#include "bridge/mdns.hpp"
#include "bridge/serial.hpp"
#include "grbl/text.hpp"

namespace bridge {

namespace {

using Json = nlohmann::json;

constexpr std::size_t setupBodyLimit = 4096;
// Counted in code points, not bytes. badNameSentence spells the same number out for the user, so
// the two must change together.
constexpr std::size_t maxNameLength = 60;

// A POST /api/setup body; absent keys are none.
struct SetupChange {
  std::optional<std::string> serialPort;
  std::optional<int> baud;
  std::optional<std::string> cameraDevice;
  std::optional<std::string> name;
  std::optional<bool> done;
};

// A JSON object from the body; none when it isn't one. `null` counts as an
// empty object, as a decoder into a record takes it.
std::optional<Json> bodyObject(const Body& body) {
  // A body that didn't arrive whole is refused like a malformed one: both callers answer 400 when
  // this gives none.
  if (body.outcome != Body::Outcome::Whole) return std::nullopt;
  auto value = FirstJSONValue(body.bytes);
  if (!value) return std::nullopt;
  if (value->is_null()) return Json::object();
  if (!value->is_object()) return std::nullopt;
  return value;
}

// False means only that the value has the wrong type. An absent or null key returns true and
// leaves `out` unset, which keeps "not given" apart from "", a real value that clears the setting.
bool readText(const Json& object, const char* key, std::optional<std::string>& out) {
  const auto found = object.find(key);
  if (found == object.end() || found->is_null()) return true;
  if (!found->is_string()) return false;
  out = found->get<std::string>();
  return true;
}

// Same contract as readText, for integers that fit an int. A JSON number with a fraction part,
// such as 9600.0, is parsed as floating point and refused. Negative values pass here; when saving,
// UsableBaud turns them down.
bool readWhole(const Json& object, const char* key, std::optional<int>& out) {
  const auto found = object.find(key);
  if (found == object.end() || found->is_null()) return true;
  // Tested as unsigned first, because a value above INT64_MAX would wrap if read as int64. Without
  // the range check the final get<int> would narrow silently: 4294967297 would come out as 1.
  if (found->is_number_unsigned()) {
    if (found->get<std::uint64_t>() > INT32_MAX) return false;
  } else if (!found->is_number_integer() || found->get<std::int64_t>() < INT32_MIN ||
             found->get<std::int64_t>() > INT32_MAX) {
    return false;
  }
  out = found->get<int>();
  return true;
}

std::optional<SetupChange> decodeChange(const Body& body) {
  const auto object = bodyObject(body);
  if (!object) return std::nullopt;
  SetupChange change;
  // One bad member refuses the whole body, so a half-understood change is never saved.
  bool fine = readText(*object, "serialPort", change.serialPort) && readWhole(*object, "baud", change.baud) &&
              readText(*object, "cameraDevice", change.cameraDevice) && readText(*object, "name", change.name);
  if (const auto done = object->find("done"); done != object->end() && !done->is_null()) {
    fine = fine && done->is_boolean();
    if (done->is_boolean()) change.done = done->get<bool>();
  }
  if (!fine) return std::nullopt;
  return change;
}

// Gives "" when the device may be saved, otherwise the sentence for the user. The empty value,
// "off" and the device already configured pass without a look at the camera list, so saving the
// current choice again works while that camera is unplugged.
std::string cameraRefusal(const std::string& device, const Config& config, const Camera& camera) {
  if (device.empty() || device == "off" || device == config.cameraDevice) return "";
  for (const CameraEntry& entry : camera.List().cameras) {
    if (entry.device == device) return "";
  }
  return "that isn't one of the cameras the bridge can see";
}

// Configuration and link state are each copied once at the start, so the values taken from either
// agree with each other throughout the reply. The top-level keys are written in alphabetical
// order.
std::string setupReport(Machine& machine, ConfigStore& store, PortSearch& search, const Camera& camera) {
  const Config config = store.Get();
  const Snapshot snapshot = machine.Snapshot();
  const LanAddresses lan = LanAddressesNow();
  const std::vector<PortInfo> ports = search.ListPorts();
  // The snapshot's port is the last one attached and can outlive the connection, so the name alone
  // doesn't show that the laser is there.
  const auto connectedOn = [&](const std::string& name) { return snapshot.connected && snapshot.port == name; };

  JSONWriter out;
  out.BeginObject();
  out.Key("addresses");
  if (lan.addresses.empty()) {
    out.Null();
  } else {
    out.BeginArray();
    for (const std::string& address : lan.addresses) out.String(address);
    out.EndArray();
  }
  out.Key("baud");
  out.Int(config.baud);
  out.Key("cameraDevice");
  out.String(config.cameraDevice);
  CameraListing cameras = camera.List();
  // When listing fails, the reply carries cameraError and an empty "cameras" array; the array
  // itself is present either way.
  if (!cameras.error.empty()) {
    cameras.cameras.clear();
    out.Key("cameraError");
    out.String(cameras.error);
  }
  out.Key("cameras");
  out.BeginArray();
  for (const CameraEntry& entry : cameras.cameras) {
    out.BeginObject();
    out.Key("name");
    out.String(entry.name);
    out.Key("device");
    out.String(entry.device);
    out.EndObject();
  }
  out.EndArray();
  out.Key("host");
  out.String(AnnounceHost() + ".local");
  out.Key("httpAddr");
  out.String(config.httpAddr);
  out.Key("laser");
  out.BeginObject();
  out.Key("banner");
  out.String(snapshot.banner);
  out.Key("baud");
  out.Int(snapshot.baud);
  out.Key("connected");
  out.Bool(snapshot.connected);
  out.Key("port");
  out.String(snapshot.port);
  out.EndObject();
  out.Key("name");
  out.String(config.name);
  out.Key("ports");
  out.BeginArray();
  const auto portEntry = [&](const PortInfo& port) {
    out.BeginObject();
    WritePortMembers(out, port);
    out.Key("connected");
    out.Bool(connectedOn(port.name));
    out.EndObject();
  };
  for (const PortInfo& port : ports) portEntry(port);
  // A configured port that the search doesn't list, for example an unplugged adapter, still gets
  // an entry, so the saved choice remains visible. PortListed accepts that port too.
  const bool listed = std::any_of(ports.begin(), ports.end(),
                                  [&](const PortInfo& port) { return port.name == config.serialPort; });
  if (!config.serialPort.empty() && !listed) portEntry(PortInfo{config.serialPort, "", ""});
  out.EndArray();
  out.Key("rawAddr");
  out.String(config.rawAddr);
  out.Key("serialPort");
  out.String(config.serialPort);
  out.Key("setupDone");
  out.Bool(config.setupDone);
  out.EndObject();
  return out.Text();
}

// Everything that can be refused is refused before store.Update, so a 400 leaves the settings
// untouched. The order of the checks decides which sentence the user sees when several values are
// bad.
Reply saveSetup(Request& request, Machine& machine, ConfigStore& store, PortSearch& search,
                Camera& camera) {
  auto change = decodeChange(request.ReadBody());
  if (!change) return ErrorReply(400, "that isn't a valid set-up");
  const Config config = store.Get();
  // PortListed turns down the empty name, so it is let through here: sending "" clears the
  // configured port.
  if (change->serialPort && !change->serialPort->empty() && !PortListed(search, *change->serialPort, config)) {
    return ErrorReply(400, unknownPortSentence);
  }
  if (change->baud && !UsableBaud(*change->baud)) return ErrorReply(400, badBaudSentence);
  if (change->cameraDevice) {
    if (std::string refusal = cameraRefusal(*change->cameraDevice, config, camera); !refusal.empty()) {
      return ErrorReply(400, refusal);
    }
  }
  if (change->name) {
    CheckedName name = BridgeName(*change->name);
    if (!name.refusal.empty()) return ErrorReply(400, name.refusal);
    // The trimmed form replaces what was sent, so the update below stores the checked name.
    change->name = std::move(name.name);
  }
  const std::string failure = store.Update([&](Config& settings) {
    if (change->serialPort) settings.serialPort = *change->serialPort;
    if (change->baud) settings.baud = *change->baud;
    if (change->cameraDevice) settings.cameraDevice = *change->cameraDevice;
    if (change->name) settings.name = *change->name;
    if (change->done) settings.setupDone = *change->done;
  });
  if (!failure.empty()) return ErrorReply(500, failure);

  JSONWriter out;
  out.BeginObject();
  // Only a move to a different port drops a live connection; saving the same port again or
  // changing just the baud rate doesn't. If the link refuses to let go, the reply is still 200,
  // since the settings are already saved, and the note passes on the reason.
  if (change->serialPort && !change->serialPort->empty()) {
    const Snapshot snapshot = machine.Snapshot();
    if (snapshot.connected && snapshot.port != *change->serialPort) {
      if (const std::string refusal = machine.Disconnect(); !refusal.empty()) {
        out.Key("note");
        out.String("Saved. The bridge switches to " + *change->serialPort + " when the laser is free: " + refusal);
      }
    }
  }
  out.Key("ok");
  out.Bool(true);
  out.EndObject();
  // Runs whenever the key was sent, even with the device already configured, and only after the
  // new value is stored.
  if (change->cameraDevice) camera.Restart();
  return JSONReply(200, out.Text());
}

Reply testPortRoute(Request& request, Machine& machine, ConfigStore& store, PortSearch& search) {
  const auto object = bodyObject(request.ReadBody());
  std::optional<std::string> port;
  std::optional<int> baud;
  if (!object || !readText(*object, "port", port) || !readWhole(*object, "baud", baud)) {
    return ErrorReply(400, "send {\"port\": \"…\"}");
  }
  // A missing port becomes "", which TestPort refuses as unknown. A missing baud becomes 0, which
  // tries each of the search rates.
  const TestedPort tested = TestPort(machine, search, port.value_or(""), baud.value_or(0), store.Get());
  // Only a port the bridge won't try gives 400. A test that ran and found no laser is a 200 with
  // "ok" false.
  if (!tested.test) return ErrorReply(400, tested.error);
  return JSONReply(200, PortTestJSON(*tested.test));
}

}  // namespace

// "ok" and "message" are always written. A test that found nothing comes out as just those two,
// since its banner is empty, its baud 0 and its inUse false.
std::string PortTestJSON(const PortTest& test) {
  JSONWriter out;
  out.BeginObject();
  out.Key("ok");
  out.Bool(test.ok);
  if (!test.banner.empty()) {
    out.Key("banner");
    out.String(test.banner);
  }
  if (test.baud != 0) {
    out.Key("baud");
    out.Int(test.baud);
  }
  if (test.inUse) {
    out.Key("inUse");
    out.Bool(true);
  }
  out.Key("message");
  out.String(test.message);
  out.EndObject();
  return out.Text();
}

bool PortListed(const PortSearch& search, const std::string& name, const Config& config) {
  if (name.empty()) return false;
  // Checked before the search, so the configured port counts even while it isn't listed.
  if (name == config.serialPort) return true;
  const std::vector<PortInfo> ports = search.ListPorts();
  return std::any_of(ports.begin(), ports.end(), [&](const PortInfo& port) { return port.name == name; });
}

bool UsableBaud(int baud) {
  return baud == 0 || std::find(std::begin(searchBauds), std::end(searchBauds), baud) != std::end(searchBauds);
}

CheckedName BridgeName(std::string_view name) {
  const std::string_view trimmed = TrimSpace(name);
  std::size_t characters = 0;
  bool control = false;
  // Each decoded character counts once whatever its length in bytes: sixty "é" take 120 bytes and
  // still pass. An invalid sequence adds to the count but is not taken for a control character.
  for (std::size_t at = 0; at < trimmed.size(); ++characters) {
    const grbl::Utf8Char c = grbl::DecodeUtf8(trimmed, at);
    // C0, DEL and C1.
    control = control || (c.valid && (c.code < 0x20 || (c.code >= 0x7F && c.code <= 0x9F)));
    at += c.length;
  }
  // Length is judged first, so a name of 61 characters that also holds a tab gets the sentence
  // about length.
  if (characters == 0 || characters > maxNameLength) return {"", std::string(badNameSentence)};
  if (control) return {"", std::string(controlNameSentence)};
  return {std::string(trimmed), ""};
}

TestedPort TestPort(const Machine& machine, PortSearch& search, const std::string& port, int baud,
                    const Config& config) {
  if (!PortListed(search, port, config)) return {std::nullopt, std::string(unknownPortSentence)};
  const Snapshot snapshot = machine.Snapshot();
  // The link is already talking to this laser, so its snapshot supplies the banner and rate and
  // the port isn't opened a second time.
  if (snapshot.connected && snapshot.port == port) {
    return {PortTest{true, snapshot.banner, snapshot.baud, true, "This is the laser the bridge is connected to."}, ""};
  }
  std::vector<int> bauds(std::begin(searchBauds), std::end(searchBauds));
  if (baud != 0) bauds = {baud};
  // Held over the whole run of rates, not for each try, so nothing else that takes this lock can
  // open a port in between.
  std::lock_guard lock(search.PortOpenLock());
  bool silentBefore = false;
  for (const int rate : bauds) {
    OpenedGRBL opened = search.openGRBL(port, rate);
    if (opened.port) {
      opened.port->Close();
      return {PortTest{true, opened.banner, rate, false, "A GRBL laser answered."}, ""};
    }
    // Silence at one rate proves that the port opens, so the search goes on, and a later failure
    // to open doesn't end it. If the first rate is silent and the second fails, the remaining
    // rates are still tried; a failure at the first rate is reported at once. The text compared
    // here must match what openGRBL returns.
    if (opened.error == "no GRBL banner") {
      silentBefore = true;
    } else if (!silentBefore) {
      return {PortTest{false, "", 0, false, "The port couldn't be opened: " + opened.error}, ""};
    }
  }
  return {PortTest{false, "", 0, false,
                   "Nothing answered as a GRBL laser. Check the laser is switched on, or try another port."},
          ""};
}

void SetupRoutes(Router& router, Machine& machine, ConfigStore& store, PortSearch& search,
                 Camera& camera) {
  router.Get("/api/setup", [&machine, &store, &search, &camera](Request&) {
    return JSONReply(200, setupReport(machine, store, search, camera));
  });
  router.Post(
      "/api/setup",
      [&machine, &store, &search, &camera](Request& request) {
        return saveSetup(request, machine, store, search, camera);
      },
      setupBodyLimit);
  router.Post(
      "/api/setup/test-port",
      [&machine, &store, &search](Request& request) { return testPortRoute(request, machine, store, search); },
      setupBodyLimit);
}

}  // namespace bridge
