/*
 * Lists the computer's USB serial ports and searches them for a GRBL controller. ListPorts reads
 * the sysfs tree and puts ports with a known chip first, which is also the order in which FindGRBL
 * tries them. For each port and rate, openGRBL opens the device and WaitBanner listens for the
 * welcome line; the first port that gives one is handed to the caller still open. Ports that fail
 * are sorted by reason into a single error text.
 */
#include "bridge/serial.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "bridge/config.hpp"
#include "bridge/json_writer.hpp"
#include "bridge/text.hpp"
#include "grbl/status.hpp"

namespace bridge {

namespace {

namespace fs = std::filesystem;

struct KnownChip {
  std::string_view vendorId;
  std::string_view chip;
};

// Ids are written in upper case here because ChipOf raises the id it is given before comparing.
constexpr KnownChip knownChips[] = {
    {"1A86", "CH340"},   {"10C4", "CP210x"},  {"0403", "FTDI"},  {"2341", "Arduino"},
    {"2A03", "Arduino"}, {"303A", "ESP32"},   {"0483", "STM32"},
};

// A missing file reads as "", which callers treat as no chip or product. Trimming drops the line
// feed sysfs puts after a value, without which "1a86" wouldn't match.
std::string readSmallFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "";
  std::string text;
  text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return std::string(TrimSpace(text));
}

std::string toUpper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// The USB device a tty hangs off: the nearest folder above its device that
// has a vendor id. None for ports that aren't USB.
std::optional<fs::path> usbDeviceOf(const fs::path& ttyEntry, const fs::path& devices) {
  std::error_code error;
  // Resolving the link gives the place in the device tree, so that parent_path climbs through real
  // parent devices. A tty without a device behind it fails here.
  fs::path device = fs::canonical(ttyEntry / "device", error);
  if (error) return std::nullopt;
  const std::string top = devices.string();
  // The climb stops at the devices root. For ".../1-2/1-2:1.0/ttyUSB0" it passes the interface
  // folder "1-2:1.0" and ends at "1-2", which holds the ids, before reaching the hub above.
  for (; device.string().size() > top.size() && StartsWith(device.string(), top);
       device = device.parent_path()) {
    if (fs::exists(device / "idVendor", error) && fs::exists(device / "idProduct", error)) {
      return device;
    }
  }
  return std::nullopt;
}

// Sorted as text, so "ttyUSB10" comes before "ttyUSB2". On an error the names read so far are
// returned along with it.
std::vector<std::string> sortedEntries(const fs::path& folder, std::error_code& error) {
  std::vector<std::string> names;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Every serial device name, when the device tree can't tell which are USB.
std::vector<PortInfo> plainPorts(const PortSystem& system) {
  std::error_code error;
  std::vector<PortInfo> ports;
  for (const std::string& name : sortedEntries(system.devRoot, error)) {
    for (std::string_view prefix : {"ttyUSB", "ttyACM", "ttyS", "ttyAMA"}) {
      // Something must follow the prefix: "ttyS0" counts, a bare "ttyS" doesn't.
      if (StartsWith(name, prefix) && name.size() > prefix.size()) {
        ports.push_back({system.devRoot + "/" + name, "", ""});
        break;
      }
    }
  }
  return ports;
}

}  // namespace

void WriteJSON(JSONWriter& out, const PortInfo& port) {
  out.BeginObject();
  WritePortMembers(out, port);
  out.EndObject();
}

void WritePortMembers(JSONWriter& out, const PortInfo& port) {
  out.Key("name");
  out.String(port.name);
  if (!port.chip.empty()) {
    out.Key("chip");
    out.String(port.chip);
  }
  if (!port.product.empty()) {
    out.Key("product");
    out.String(port.product);
  }
}

std::string_view ChipOf(std::string_view vendorId) {
  const std::string upper = toUpper(vendorId);
  for (const KnownChip& known : knownChips) {
    if (known.vendorId == upper) return known.chip;
  }
  return "";
}

std::vector<PortInfo> ListPorts(const PortSystem& system) {
  const fs::path ttys = fs::path(system.sysfsRoot) / "class" / "tty";
  std::error_code error;
  // Resolved like the device paths in usbDeviceOf; if the root went through a link, their prefix
  // comparison would fail.
  const fs::path devices = fs::weakly_canonical(fs::path(system.sysfsRoot) / "devices", error);
  const std::vector<std::string> names = sortedEntries(ttys, error);
  // Only an unreadable tty folder leads to the plain list. A readable one without USB ports gives
  // an empty result.
  if (error) return plainPorts(system);

  std::vector<PortInfo> known;
  std::vector<PortInfo> other;
  for (const std::string& name : names) {
    const auto usb = usbDeviceOf(ttys / name, devices);
    if (!usb) continue;
    // The names arrive sorted, so both lists stay in name order when joined. An unknown ttyACM0
    // and a CH340 on ttyUSB0 come out as ttyUSB0, ttyACM0.
    PortInfo port{system.devRoot + "/" + name, std::string(ChipOf(readSmallFile(*usb / "idVendor"))),
                  readSmallFile(*usb / "product")};
    (port.chip.empty() ? other : known).push_back(std::move(port));
  }
  known.insert(known.end(), other.begin(), other.end());
  return known;
}

std::optional<std::string> WaitBanner(SerialStream& port, std::chrono::milliseconds limit,
                                      std::chrono::milliseconds readTimeout) {
  port.SetReadTimeout(readTimeout);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::optional<std::string> banner;
  std::string pending;
  char chunk[4096];
  const auto test = [&](std::string_view line) {
    const std::string_view trimmed = TrimSpace(line);
    if (grbl::IsBanner(trimmed)) banner = std::string(trimmed);
    return banner.has_value();
  };
  // The limit is checked between reads, so the wait can run over by about one read time-out.
  while (!banner && std::chrono::steady_clock::now() < deadline) {
    const ReadResult read = port.Read(chunk, sizeof chunk);
    if (!read.error.empty()) break;
    pending.append(chunk, read.count);
    // Only whole lines are taken out; a partial one stays in pending until later reads complete
    // it, so a banner split between two reads is still recognised.
    for (auto feed = pending.find('\n'); feed != std::string::npos; feed = pending.find('\n')) {
      const std::string line = pending.substr(0, feed);
      pending.erase(0, feed + 1);
      if (test(line)) break;
    }
    // A line that never ends must not grow without bound.
    if (pending.size() > sizeof chunk) pending.erase(0, pending.size() - sizeof chunk);
  }
  // After the time limit or a read error, a last line that never got its line feed is still
  // tested.
  if (!banner) test(pending);
  port.SetReadTimeout(std::nullopt);
  return banner;
}

PortSearch::PortSearch(PortSystem system, SearchTiming timing)
    : system_(std::move(system)), timing_(timing) {}

std::vector<PortInfo> PortSearch::ListPorts() const { return bridge::ListPorts(system_); }

std::string NoPermission(const std::string& names) {
  return "no permission to open " + names +
         ": add your user to the dialout group (sudo usermod -aG dialout $USER), then log out and in again";
}

// With the default timing a silent port takes up to about 2.5 + 2 = 4.5 seconds at one rate, so
// about 22 seconds over the five search rates.
OpenedGRBL PortSearch::openGRBL(const std::string& name, int baud) const {
  OpenedPort opened = OpenSerialPort(name, baud);
  if (!opened.port) return {nullptr, "", opened.error, opened.inUse, opened.denied};
  if (auto banner = WaitBanner(*opened.port, timing_.bannerWait, timing_.readTimeout)) {
    return {std::move(opened.port), *banner, ""};
  }
  // 0x18 is GRBL's soft reset, after which a controller that was already running prints its
  // welcome line again.
  opened.port->Write("\x18");
  if (auto banner = WaitBanner(*opened.port, timing_.resetBannerWait, timing_.readTimeout)) {
    return {std::move(opened.port), *banner, ""};
  }
  opened.port->Close();
  return {nullptr, "", "no GRBL banner"};
}

FoundGRBL PortSearch::FindGRBL(const Config& config) {
  std::vector<std::string> ports;
  if (!config.serialPort.empty()) {
    ports.push_back(config.serialPort);
  } else {
    for (const PortInfo& port : ListPorts()) ports.push_back(port.name);
  }
  std::vector<int> bauds(std::begin(searchBauds), std::end(searchBauds));
  if (config.baud != 0) bauds = {config.baud};
  if (ports.empty()) return {nullptr, "", 0, "", "no USB serial ports found"};

  // silent and denied are comma-separated names, while held is made of clauses that each start
  // with "; " so it can be appended to another message.
  std::string silent;
  std::string held;
  std::string denied;
  for (const std::string& name : ports) {
    bool inUse = false;
    bool refused = false;
    for (int baud : bauds) {
      // Taken anew for each rate, so the port test can get in between two attempts instead of
      // waiting for the whole search.
      std::lock_guard lock(openLock_);
      OpenedGRBL opened = openGRBL(name, baud);
      if (opened.port) return {std::move(opened.port), name, baud, opened.banner, ""};
      // Another program's laser, or one this user may not open: no other
      // rate is tried on it.
      inUse = opened.inUse;
      refused = opened.denied;
      if (inUse || refused) break;
    }
    if (inUse) {
      held += "; " + name + " is in use by another program";
    } else if (refused) {
      denied += (denied.empty() ? "" : ", ") + name;
    } else {
      silent += (silent.empty() ? "" : ", ") + name;
    }
  }
  if (!denied.empty()) held += "; " + NoPermission(denied);
  // With no silent port, every port was held or denied, so held isn't empty and substr(2) removes
  // its leading "; ". Otherwise the parts join up, as in "no GRBL controller answered on
  // /dev/ttyUSB0; /dev/ttyUSB1 is in use by another program".
  if (silent.empty()) return {nullptr, "", 0, "", held.substr(2)};
  return {nullptr, "", 0, "", "no GRBL controller answered on " + silent + held};
}

}  // namespace bridge
