#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bridge/api.hpp"

namespace bridge {

struct ServerOptions {
  // The bridge's multicast DNS host name without ".local"; requests addressed
  // to that name pass the host check besides IP literals and localhost.
  std::function<std::string()> ownName;
  // Connections open at once, held by the loop threads (a socket and a buffer
  // each, never a thread); the process's file limit may lower it. A few more
  // are taken in beyond it, in which only a first head is read: an urgent
  // request is served, any other answered 503. When full, the unfinished
  // head coming longest gives way for a new one, then the request waiting
  // longest for a thread (503, nothing of it run), then the connection idle
  // the longest; a request running never does.
  std::size_t maxConnections = 8192;
  // Threads that run requests whose head has come. Long polls, picture
  // streams and commands that wait for the laser each hold one while they
  // are answered; further requests wait on their loop threads, holding no thread.
  std::size_t requestThreads = 128;
  // Requests that never wait behind the others: `urgentThreads` threads of
  // their own run them, POST /api/stop ahead of the rest and those that may
  // share an answer (below) last; one thread more runs nothing but stops.
  // Method and exact path.
  std::vector<std::pair<std::string, std::string>> urgentRoutes{
      {"GET", "/api/status"},       {"HEAD", "/api/status"}, {"POST", "/api/job/pause"},
      {"POST", "/api/job/resume"}, {"POST", "/api/stop"},
  };
  std::size_t urgentThreads = 8;
  // Requests whose answer doesn't depend on who asks: those waiting together
  // for a thread are answered from one run of their handler, which begins
  // after each of them came, so a flood of them costs one run per turn.
  // Method and exact path; the query must match too.
  std::vector<std::pair<std::string, std::string>> sharedRoutes{{"GET", "/api/status"}, {"HEAD", "/api/status"}};
  // A request's head must have come whole this long after the connection
  // opened or the last reply ended. Its body must have come by then plus one
  // second for every `leastRate` bytes it declares (its route's limit when
  // chunked).
  std::chrono::milliseconds headerTimeout{5'000};
  // A body that has brought less than `leastRate` bytes a second over the
  // last `rateWindow` is given up and its connection closed, so a trickling
  // upload can't keep the one upload slot; a slow but steady one goes through.
  std::uint64_t leastRate = 4 * 1024;
  std::chrono::milliseconds rateWindow{30'000};
  // A body that sends nothing, or a client that takes nothing of a reply,
  // for this long is given up.
  std::chrono::milliseconds stallTimeout{30'000};
  // A request waits for a thread this long at most (a command or a job
  // `laserThreadWait`), then is answered 503 with nothing of it run.
  std::chrono::milliseconds threadWait{30'000};
  std::chrono::milliseconds laserThreadWait{10'000};
  // What the heads still coming may hold together; past it, the one coming
  // longest is answered 431 and its connection closed.
  std::size_t headBytesHeld = 16 << 20;
};

// The HTTP server of the API. Before routing it refuses what a web page on
// another site could make a browser send: an Origin header that isn't the
// bridge's own, or a Host that isn't an IP literal, localhost or the bridge's
// own .local name (both 403). A head of more than 100 header fields or
// 64 KiB answers 431 (414 when its first line alone is that long) and ends
// the connection; a head that can't be read answers 400. Bodies are read as
// they arrive, through their route's limit, strictly: a chunk size of hex
// digits only, a line end after every chunk. A body that wasn't read to its
// end, or couldn't be, gets the route's answer and its connection closed.
// A body framed two ways is never read as the next request: lengths that
// differ or aren't numbers, a length beside chunked and a coding whose last
// isn't chunked answer 400 (a coding under chunked 501), and the connection
// is closed after that answer.
class Server {
 public:
  Server(Router router, ServerOptions options);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Listens on "host:port" (":8023" = every interface; port 0 = any free
  // port). A failure answers the reason, such as
  // "listen tcp :8023: bind: address already in use". Raises the process's
  // soft file limit to its hard one: every connection is a file.
  std::optional<std::string> Listen(const std::string& address);
  // The port listened on, 0 before Listen.
  int Port() const;
  // The most bytes the heads still coming have held at once.
  std::size_t HeadBytesMost() const;
  // Serves until Stop; returns at once when not listening.
  void Serve();
  // Ends Serve and closes every connection; may be called from any thread.
  void Stop();

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace bridge
