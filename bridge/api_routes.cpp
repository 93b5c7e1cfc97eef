// The laser, job and settings routes, and the handler that gathers every route.
#include <atomic>
#include <memory>
#include <nlohmann/json.hpp>

#include "bridge/api.hpp"
#include "bridge/calibration.hpp"
#include "bridge/camera.hpp"
#include "bridge/config.hpp"
#include "bridge/home_assistant.hpp"
#include "bridge/json_writer.hpp"
#include "bridge/machine.hpp"
#include "bridge/page.hpp"
#include "bridge/serial.hpp"
#include "bridge/setup.hpp"
#include "bridge/text.hpp"
#include "grbl/lines.hpp"

namespace bridge {

namespace {

using Json = nlohmann::json;

// 200 MiB (200 × 1024 × 1024). The router passes the limit on to ReadBody, so a longer upload
// comes back as TooLarge and uploadJob answers 413.
constexpr std::size_t jobBodyLimit = 209'715'200;
constexpr std::size_t commandBodyLimit = 4096;
// 16 KiB (16 × 1024); a longer body comes back as TooLarge, which changeConfig answers like
// invalid JSON, with 400.
constexpr std::size_t configBodyLimit = 16'384;

// The answer to a request whose client had gone before it could run: the
// server sees the same and closes the connection without sending it.
Reply senderGone(const LogFunction& log, const std::string& what) {
  // The log may be unset, and calling an empty std::function throws.
  if (log) log(what + ": its sender had gone");
  return Reply{.status = 503};
}

Reply snapshotReply(const Machine& machine) { return JSONReply(200, SnapshotJSON(machine.Snapshot())); }

std::string statusJSON(const Machine& machine, const ConfigStore& store,
                       const std::function<HAStatus()>& homeAssistant) {
  // One copy serves both bridge members, so the name and setupDone belong to the same state of the
  // store.
  const Config config = store.Get();
  JSONWriter out;
  out.BeginObject();
  out.Key("bridge");
  out.BeginObject();
  out.Key("name");
  out.String(config.name);
  out.Key("setupDone");
  out.Bool(config.setupDone);
  out.Key("version");
  out.String(bridgeVersion);
  out.EndObject();
  out.Key("machine");
  WriteJSON(out, machine.Snapshot());
  // Without a link the key is left out altogether, rather than sent as null.
  if (homeAssistant) {
    out.Key("homeAssistant");
    WriteJSON(out, homeAssistant());
  }
  out.EndObject();
  return out.Text();
}

// The settings as clients see them: the password never, only whether one is
// stored; the broker without a user name or password in it.
std::string settingsJSON(Config config) {
  // Taken before the password is cleared; the other way round it would read false for every
  // config. The config came by value, so clearing it here leaves the stored one alone.
  const bool passwordSet = !config.mqttPassword.empty();
  config.mqttPassword.clear();
  config.mqttBroker = WithoutUserInfo(config.mqttBroker);
  JSONWriter out;
  out.BeginObject();
  WriteConfigMembers(out, config);
  out.Key("mqttPasswordSet");
  out.Bool(passwordSet);
  out.EndObject();
  return out.Text();
}

// One upload at a time: the G-code of a second would wait in memory for a
// laser that can only take one job.
class UploadSlot {
 public:
  explicit UploadSlot(std::atomic<bool>& busy) : busy_(busy) {
    bool expected = false;
    // Changes false to true in one atomic step and tells whether this slot did it. Of two uploads
    // arriving together, one gets true and the other finds the flag set and gets false.
    held_ = busy_.compare_exchange_strong(expected, true);
  }
  ~UploadSlot() {
    // Only the holder resets the flag. If a refused second upload did so too, it would open the
    // slot while the first was still running.
    if (held_) busy_ = false;
  }
  UploadSlot(const UploadSlot&) = delete;
  UploadSlot& operator=(const UploadSlot&) = delete;
  bool Held() const { return held_; }

 private:
  std::atomic<bool>& busy_;
  bool held_ = false;
};

Reply uploadJob(Request& request, Machine& machine, std::atomic<bool>& uploading, const LogFunction& log) {
  // Taken before ReadBody, so a refused upload is turned away without its G-code being read into
  // memory. It is held until the function returns, on whichever path, and so covers the parsing
  // and StartJob too.
  const UploadSlot slot(uploading);
  if (!slot.Held()) return ErrorReply(409, "the laser is busy: another job is being uploaded");
  const Body& body = request.ReadBody();
  if (body.outcome != Body::Outcome::Whole) return ErrorReply(413, "that job is too large to upload");
  grbl::PreparedJob prepared = grbl::PrepareJob(body.bytes);
  if (!prepared.error.empty()) return ErrorReply(400, "that G-code can't be run: " + prepared.error);
  // A missing name, an empty one and one of white space alone end up as "Job".
  std::string name(TrimSpace(request.Query("name").value_or("")));
  if (name.empty()) name = "Job";
  // Asked after the reading and parsing, which can take long for a large job, and right before
  // StartJob. The name is quoted here while it is still whole; the next call moves it away.
  if (request.PeerGone()) return senderGone(log, "job " + Quote(name) + " not started");
  const StartedJob started = machine.StartJob(std::move(name), std::move(prepared.lines));
  if (!started.job) return ErrorReply(409, started.error);
  JSONWriter out;
  WriteJSON(out, *started.job);
  return JSONReply(201, out.Text());
}

// The body null, {} and {"line": null} all leave the line empty, and it goes to Command like that.
// An array, a bare string or {"line": 5} gets 400 with the hint and reaches nothing.
Reply runCommand(Request& request, Machine& machine, const LogFunction& log) {
  constexpr std::string_view hint = "send {\"line\": \"…\"}";
  const Body& body = request.ReadBody();
  const auto value = body.outcome == Body::Outcome::Whole ? FirstJSONValue(body.bytes) : std::nullopt;
  if (!value) return ErrorReply(400, hint);
  if (!value->is_object() && !value->is_null()) return ErrorReply(400, hint);
  std::string line;
  if (value->is_object()) {
    if (const auto found = value->find("line"); found != value->end() && !found->is_null()) {
      if (!found->is_string()) return ErrorReply(400, hint);
      line = found->get<std::string>();
    }
  }
  if (request.PeerGone()) return senderGone(log, "command " + Quote(line) + " not sent");
  const CommandReply reply = machine.Command(line);
  // Command reports a refusal through its error text; an empty text means the replies can be
  // passed on, in their order.
  if (!reply.error.empty()) return ErrorReply(409, reply.error);
  JSONWriter out;
  out.BeginObject();
  out.Key("replies");
  out.BeginArray();
  for (const std::string& answer : reply.replies) out.String(answer);
  out.EndArray();
  out.EndObject();
  return JSONReply(200, out.Text());
}

// "mqttPasswordClear" of a settings body: exact name first, then any case.
std::optional<bool> passwordClear(const Json& value) {
  // There are three answers: true or false for the flag, and none when it is there but isn't a
  // boolean, which changeConfig refuses. A body that isn't an object counts as no flag here and
  // still goes to DecodeConfig.
  if (!value.is_object()) return false;
  const Json* found = nullptr;
  if (const auto exact = value.find("mqttPasswordClear"); exact != value.end()) {
    found = &*exact;
  } else {
    // There is no break, so the last match wins, in the sorted key order of this JSON type. With
    // "MQTTPASSWORDCLEAR": true and "mqttpasswordclear": false the second decides, as capitals
    // sort first.
    for (const auto& [key, member] : value.items()) {
      if (EqualNoCase(key, "mqttPasswordClear")) found = &member;
    }
  }
  if (found == nullptr || found->is_null()) return false;
  if (!found->is_boolean()) return std::nullopt;
  return found->get<bool>();
}

Reply changeConfig(Request& request, ConfigStore& store, const PortSearch& search) {
  constexpr std::string_view invalid = "that isn't a valid config";
  const Body& body = request.ReadBody();
  const auto value = body.outcome == Body::Outcome::Whole ? FirstJSONValue(body.bytes) : std::nullopt;
  if (!value) return ErrorReply(400, invalid);
  const Config current = store.Get();
  // Starting from the stored settings means that whatever DecodeConfig doesn't set keeps its
  // value. The password is emptied first, so a non-empty one afterwards must have come from the
  // body. The broker is put in the form clients see, to be matched with the stored one further
  // down.
  Config sent = current;
  sent.mqttPassword.clear();
  sent.mqttBroker = WithoutUserInfo(current.mqttBroker);
  const auto clear = passwordClear(*value);
  // The members in key order, as the body's value holds them.
  if (!clear || !DecodeConfig(nlohmann::ordered_json(*value), sent).empty()) return ErrorReply(400, invalid);

  // The same limits as the set-up route, for what this body changes.
  if (sent.serialPort != current.serialPort && !sent.serialPort.empty() &&
      !PortListed(search, sent.serialPort, current)) {
    // Reached only for a changed port that isn't empty and isn't listed. The stored port passes
    // without a look at the list, and an empty one passes too.
    return ErrorReply(400, unknownPortSentence);
  }
  // The rate stored may be sent back unchanged.
  if (sent.baud != current.baud && !UsableBaud(sent.baud)) return ErrorReply(400, badBaudSentence);
  // An unchanged name isn't checked again. A changed one is stored in the form BridgeName gives
  // back, not as it was sent.
  if (sent.name != current.name) {
    CheckedName name = BridgeName(sent.name);
    if (!name.refusal.empty()) return ErrorReply(400, name.refusal);
    sent.name = std::move(name.name);
  }
  // One already stored (set by hand in the file) may be sent back; the link
  // uses the default in its place.
  const std::string prefix(TrimSpace(sent.mqttPrefix));
  // Both sides are trimmed, so a difference in outer white space alone doesn't count as a change.
  if (prefix != TrimSpace(current.mqttPrefix)) {
    if (std::string refusal = PrefixRefusal(prefix); !refusal.empty()) return ErrorReply(400, refusal);
  }
  std::string broker(TrimSpace(sent.mqttBroker));
  // The broker as replies show it stands for the stored one.
  if (broker == WithoutUserInfo(current.mqttBroker)) broker = current.mqttBroker;

  // Members are copied one by one into the store's own config instead of replacing it whole, so
  // those not named here, such as setupDone, stay as the store has them even if the body sent
  // them.
  const std::string failure = store.Update([&](Config& config) {
    config.serialPort = sent.serialPort;
    config.baud = sent.baud;
    config.name = sent.name;
    config.mqttBroker = broker;
    config.mqttUsername = std::string(TrimSpace(sent.mqttUsername));
    config.mqttPrefix = prefix;
    config.mqttCamera = sent.mqttCamera;
    // A new password wins over the clear flag: "x" sent with true stores "x". With neither, the
    // stored password stays.
    if (!sent.mqttPassword.empty()) {
      config.mqttPassword = sent.mqttPassword;
    } else if (*clear) {
      config.mqttPassword.clear();
    }
  });
  if (!failure.empty()) return ErrorReply(500, failure);
  // Read back from the store, so the client sees what was saved, with the password and the
  // broker's login left out.
  return JSONReply(200, settingsJSON(store.Get()));
}

// The handlers outlive this call and the parts passed to it, so they hold references to the
// objects themselves and copies of the two callbacks, never a reference to parts.
void laserRoutes(Router& router, const APIParts& parts) {
  Machine& machine = parts.machine;
  ConfigStore& store = parts.store;
  PortSearch& search = parts.search;
  // Shared because the handler is kept in a std::function, which must be copyable, and an atomic
  // isn't. Every copy of the handler then uses the same flag, which lives as long as they do.
  auto uploading = std::make_shared<std::atomic<bool>>(false);

  router.Get("/api/status", [&machine, &store, homeAssistant = parts.homeAssistant](Request&) {
    return JSONReply(200, statusJSON(machine, store, homeAssistant));
  });
  router.Post(
      "/api/job",
      [&machine, uploading, log = parts.log](Request& request) {
        return uploadJob(request, machine, *uploading, log);
      },
      jobBodyLimit);
  router.Post("/api/job/pause", [&machine](Request&) {
    machine.Pause();
    return snapshotReply(machine);
  });
  router.Post("/api/job/resume", [&machine](Request&) {
    if (const std::string refusal = machine.Resume(); !refusal.empty()) return ErrorReply(409, refusal);
    return snapshotReply(machine);
  });
  router.Post("/api/stop", [&machine](Request&) {
    // Runs without asking PeerGone, so a stop still takes effect when its sender has already gone.
    machine.Stop();
    return snapshotReply(machine);
  });
  router.Post(
      "/api/command", [&machine, log = parts.log](Request& request) { return runCommand(request, machine, log); },
      commandBodyLimit);
  router.Get("/api/ports", [&search](Request&) {
    JSONWriter out;
    out.BeginArray();
    for (const PortInfo& port : search.ListPorts()) WriteJSON(out, port);
    out.EndArray();
    return JSONReply(200, out.Text());
  });
  router.Get("/api/config", [&store](Request&) { return JSONReply(200, settingsJSON(store.Get())); });
  router.Put(
      "/api/config", [&store, &search](Request& request) { return changeConfig(request, store, search); },
      configBodyLimit);
}

}  // namespace

Router NewAPI(APIParts parts) {
  Router router;
  CameraRoutes(router, parts.camera);
  CalibrationRoutes(router, parts.calibration);
  SetupRoutes(router, parts.machine, parts.store, parts.search, parts.camera);
  // Asked only for a GET or HEAD that no route claims, so the laser routes registered after it
  // still come first.
  router.SetPageFiles([](Request& request) { return PageFile(request); });
  laserRoutes(router, parts);
  return router;
}

}  // namespace bridge
