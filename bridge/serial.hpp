#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bridge {

struct Config;
class JSONWriter;

struct ReadResult {
  std::size_t count = 0;  // 0 with no error: the read time-out passed
  std::string error;      // not empty: the stream has ended
};

// A serial link: the laser's port, or anything that behaves like one.
class SerialStream {
 public:
  virtual ~SerialStream() = default;
  // Waits for bytes, at most the read time-out when one is set.
  virtual ReadResult Read(char* buffer, std::size_t size) = 0;
  // Writes every byte; "" or the failure.
  virtual std::string Write(std::string_view bytes) = 0;
  // None: reads wait until bytes come.
  virtual void SetReadTimeout(std::optional<std::chrono::milliseconds> timeout) = 0;
  // Closes once and wakes a waiting read, which then ends the stream; later
  // calls do nothing. "" or the failure.
  virtual std::string Close() = 0;
};

struct OpenedPort {
  std::unique_ptr<SerialStream> port;  // none on failure
  std::string error;
  bool inUse = false;   // another program holds the port
  bool denied = false;  // this user may not open it (EACCES, EPERM)
};

// Opens a serial device raw at 8 data bits, no parity, one stop bit; any
// baud rate the driver takes (250000 included). The port is held for this
// program alone (an exclusive lock and TIOCEXCL) until it is closed; a port
// another program holds fails with "<port> is in use by another program".
OpenedPort OpenSerialPort(const std::string& name, int baud);

// A USB serial port as the bridge lists it.
struct PortInfo {
  std::string name;     // device path
  std::string chip;     // known USB chip, or empty
  std::string product;  // USB product name, or empty
  friend bool operator==(const PortInfo&, const PortInfo&) = default;
};
void WriteJSON(JSONWriter& out, const PortInfo& port);
// Its members alone, into an object the caller opened.
void WritePortMembers(JSONWriter& out, const PortInfo& port);

// Rates tried, in order, when the settings give none.
inline constexpr int searchBauds[] = {115200, 250000, 230400, 57600, 9600};

// The known chip behind a USB vendor id in hexadecimal ("1a86": "CH340"), or "".
std::string_view ChipOf(std::string_view vendorId);

// Where the system describes its devices; tests point these at a fake tree.
struct PortSystem {
  std::string sysfsRoot = "/sys";
  std::string devRoot = "/dev";
};

// USB serial ports: known chips first, then the other USB ports, each in
// name order; other serial ports are left out. When the device tree can't be
// read, every serial device name under devRoot.
std::vector<PortInfo> ListPorts(const PortSystem& system = {});

// How long the search listens for GRBL's welcome line; tests shorten these.
struct SearchTiming {
  std::chrono::milliseconds bannerWait{2500};
  std::chrono::milliseconds resetBannerWait{2000};
  std::chrono::milliseconds readTimeout{100};
};

// The banner line when one comes within `limit`. Leaves reads waiting again.
std::optional<std::string> WaitBanner(SerialStream& port, std::chrono::milliseconds limit,
                                      std::chrono::milliseconds readTimeout);

struct OpenedGRBL {
  std::unique_ptr<SerialStream> port;  // open, past the banner; none on failure
  std::string banner;
  std::string error;
  bool inUse = false;   // another program holds the port
  bool denied = false;  // this user may not open it
};

// The search's words for ports this user may not open: on Debian a serial
// port belongs to the dialout group.
std::string NoPermission(const std::string& names);

struct FoundGRBL {
  std::unique_ptr<SerialStream> port;  // none on failure
  std::string name;
  int baud = 0;
  std::string banner;
  std::string error;
};

// Finding a GRBL controller on the serial ports. One per process: its
// port-open lock keeps the link's search and the port test from opening
// ports at the same time.
class PortSearch {
 public:
  explicit PortSearch(PortSystem system = {}, SearchTiming timing = {});

  std::vector<PortInfo> ListPorts() const;
  // Opens one port at one rate and waits for the banner, sending a soft
  // reset as a second try. The caller holds PortOpenLock.
  OpenedGRBL openGRBL(const std::string& name, int baud) const;
  // Tries the configured port or every listed one, at the configured rate or
  // every search rate, taking the port-open lock per attempt. A port that
  // another program holds, or that this user may not open, is passed over
  // and named in the failure.
  FoundGRBL FindGRBL(const Config& config);
  std::mutex& PortOpenLock() { return openLock_; }

 private:
  PortSystem system_;
  SearchTiming timing_;
  std::mutex openLock_;
};

}  // namespace bridge
