#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bridge/text.hpp"

namespace bridge {

class Machine;

// The raw GRBL-over-TCP port. The first client that comes while the laser is
// free drives it: its bytes go to the laser unchanged and it gets every byte
// the laser sends. Every other client watches: it gets the same bytes, and of
// what it sends only soft reset, feed hold and status request reach the laser.
class RawPort {
 public:
  RawPort(Machine& machine, LogFunction log);
  // Stops and waits for every client to end.
  ~RawPort();
  RawPort(const RawPort&) = delete;
  RawPort& operator=(const RawPort&) = delete;

  // "host:port" as the settings give it; a failure answers the reason.
  std::optional<std::string> Listen(const std::string& address);
  int Port() const;
  // Accepts clients, each served on a thread of its own, until accepting
  // fails or Stop is called; clients already served go on. A client beyond
  // the eighth is told the port is full and let go.
  void Serve();
  // Ends Serve, disconnects every client and waits until they have left.
  void Stop();

 private:
  class Client;
  void serveClient(int fd);

  Machine& machine_;
  const LogFunction log_;
  int listenFd_ = -1;
  std::mutex mu_;
  std::condition_variable left_;
  // Clients connected, for the cap; threads still running, for Stop.
  std::size_t connected_ = 0;
  std::size_t clients_ = 0;
  std::vector<Client*> live_;
  bool stopping_ = false;
};

}  // namespace bridge
