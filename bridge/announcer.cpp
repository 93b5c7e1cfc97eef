/*
 * Keeps one DNS-SD registration in step with the LAN addresses from a background thread. Start
 * fills in the fixed part of the record; each check then compares the current addresses with the
 * last ones seen and, on a change, withdraws the old registration and registers a copy of the
 * record with the new ones. Stop joins the thread before its own withdrawal, so no check can
 * register again afterwards.
 */
#include "bridge/announcer.hpp"

#include <memory>

#include "bridge/api.hpp"

namespace bridge {

namespace {

std::string joined(const std::vector<std::string>& parts) {
  std::string text;
  for (const std::string& part : parts) {
    if (!text.empty()) text += ',';
    text += part;
  }
  return text;
}

// Looks after the last colon, so "[::1]:9100" gives "9100", while "9100", "host:" and "host:http"
// give an empty string.
std::string rawPortOf(std::string_view address) {
  const auto colon = address.rfind(':');
  if (colon == std::string_view::npos || colon + 1 == address.size()) return "";
  const std::string_view port = address.substr(colon + 1);
  for (const char c : port) {
    if (c < '0' || c > '9') return "";
  }
  return std::string(port);
}

}  // namespace

std::vector<std::string> AnnouncedTXT(const Config& config) {
  std::vector<std::string> txt = {"version=" + std::string(bridgeVersion)};
  if (const std::string port = rawPortOf(config.rawAddr); !port.empty()) txt.push_back("raw=" + port);
  return txt;
}

std::string InstanceName(std::string_view name) {
  if (name.size() <= 63) return std::string(name);
  std::size_t end = 63;
  // Back off continuation bytes so no character is cut in two.
  while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
  return std::string(name.substr(0, end));
}

std::unique_ptr<Announcer> Announcer::Start(int port, const Config& config, AnnouncerParts parts) {
  std::unique_ptr<Announcer> announcer(new Announcer());
  announcer->parts_ = std::move(parts);
  ServiceRecord& record = announcer->record_;
  record.instance = InstanceName(config.name);
  record.port = port;
  record.host = announcer->parts_.host.empty() ? AnnounceHost() : announcer->parts_.host;
  record.txt = AnnouncedTXT(config);
  // The thread reads parts_ and record_ without a lock, so it must start after they are filled.
  // Its raw pointer stays valid because the destructor joins it.
  announcer->thread_ = std::thread([a = announcer.get()] { a->run(); });
  return announcer;
}

void Announcer::run() {
  do {
    check();
  } while (!stop_.WaitFor(parts_.check));
}

void Announcer::check() {
  const LanAddresses lan = parts_.addresses();
  const std::string ips = joined(lan.addresses);
  // The texts are compared, so the same addresses in another order count as a change.
  if (ips == ips_) return;
  shutdown();
  ips_ = ips;
  if (lan.addresses.empty()) {
    parts_.log("Bonjour: no network address yet");
    return;
  }
  ServiceRecord record = record_;
  record.addresses = lan.addresses;
  record.interfaces = lan.interfaces;
  DnsSdResponder::Registered registered = parts_.responder->Register(record);
  if (!registered.registration) {
    parts_.log("Bonjour announcement failed: " + registered.error);
    return;
  }
  {
    std::lock_guard lock(mu_);
    server_ = std::move(registered.registration);
  }
  parts_.log("announced as " + Quote(record.instance) + " on " + record.host + ".local (" + ips + "), port " +
             std::to_string(record.port));
}

void Announcer::shutdown() {
  std::unique_ptr<Registration> server;
  {
    std::lock_guard lock(mu_);
    server = std::move(server_);
  }
  if (!server) return;
  // A hung responder keeps its thread, never the caller.
  auto ended = std::make_shared<Signal>();
  std::thread([server = std::move(server), ended]() mutable {
    server.reset();
    ended->Give();
  }).detach();
  ended->WaitFor(parts_.withdrawWait);
}

void Announcer::Stop() {
  // The destructor comes here too; after an explicit Stop it finds the work done.
  std::call_once(stopped_, [this] {
    stop_.Give();
    if (thread_.joinable()) thread_.join();
    shutdown();
  });
}

Announcer::~Announcer() { Stop(); }

}  // namespace bridge
