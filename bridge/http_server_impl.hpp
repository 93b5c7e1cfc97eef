#pragma once

// The HTTP server's parts: the loop's side of the connections
// (http_connections.cpp), the request threads' side (http_handlers.cpp) and
// the body reader (http_body.cpp).
#include "bridge/http_server.hpp"
#include "bridge/http_threads.hpp"
#include "bridge/listen.hpp"

namespace bridge {

// The file limit, raised to the hard one: every connection is a file.
std::size_t connectionCap(std::size_t wanted);

class Server::Impl {
 public:
  Impl(Router router, ServerOptions options)
      : router_(std::move(router)), options_(std::move(options)), sweep_(loop_), gone_(loop_) {}

  ~Impl() {
    if (listenFd_ >= 0) ::close(listenFd_);
  }

  std::optional<std::string> Listen(const std::string& address) {
    cap_ = connectionCap(options_.maxConnections);
    return ListenTCP(address, listenFd_);
  }

  int Port() const { return ListenerPort(listenFd_); }
  std::size_t HeadBytesMost() const { return headBytesMost_; }

  void Serve();
  void Stop() {
    if (stopping_.exchange(true)) return;
    asio::post(loop_, [this] { shutDown(); });
  }

 private:
  using State = serving::State;
  using Connection = serving::Connection;
  using Shared = serving::Shared;
  using Threads = serving::RequestThreads;

  // The loop's side: connections while idle, sending their head, written to
  // and lingering.
  void acceptLoop();
  void admit(int fd, bool reserve);
  void refuseBusy(const Shared& connection);
  void uncount(Connection& connection);
  void watchGone();
  bool makeRoom();
  void beginWaiting(const Shared& connection);
  void watch(const Shared& connection);
  void received(const Shared& connection);
  void takeHead(const Shared& connection);
  // What became of the head in a connection's buffer: still coming, read
  // into the request on its way, or refused with the reply to send before
  // closing (none: close at once).
  struct Intake {
    enum class Kind { Coming, Ready, Refused };
    Kind kind = Kind::Coming;
    std::string refusal{};
  };
  Intake intake(Connection& c);
  bool queue(const Shared& connection);
  std::optional<std::string> prepare(Connection& c, std::size_t headEnd, Urgency& urgency);
  void adopt(const Shared& connection);
  void write(const Shared& connection, std::string bytes, bool thenClose);
  void written(const Shared& connection);
  void close(Connection& connection);
  void listIdle(Connection& connection);
  void unlistIdle(Connection& connection);
  bool roomForHead(Connection& connection, std::size_t more);
  void countHead(Connection& connection);
  void unlistHead(Connection& connection);
  void sweep();
  void shutDown();

  // A request thread's side.
  void serveRequests(std::vector<Shared> connections, Urgency reach);
  bool finishRequest(const Shared& connection, Reply reply, bool consumed, Urgency reach);
  void handBack(const Shared& connection);
  bool peerGone(Connection& c);
  static bool runsForGone(const Connection& c) { return c.urgency == Urgency::Stop || c.urgency == Urgency::Urgent; }
  bool takeNext(Connection& c);
  Reply answer(Connection& connection, bool& consumed);
  Body readBody(Connection& connection, std::size_t limit, bool& consumed);
  bool streamReply(Connection& connection, Reply& reply, bool close);
  bool bodyTooSlow(std::uint64_t bytes, Clock::time_point start, const std::deque<std::pair<Clock::time_point, std::uint64_t>>& samples) const;

  std::string ownName() const { return options_.ownName ? options_.ownName() : std::string(); }

  Router router_;
  ServerOptions options_;
  int listenFd_ = -1;
  std::size_t cap_ = 1;
  std::atomic<bool> stopping_ = false;

  asio::io_context loop_;
  tcp protocol_ = tcp::v4();
  // Connections accepted and not yet closed; when at the cap, the accept
  // thread waits for room that the loop makes or a close frees.
  std::atomic<std::size_t> open_ = 0;
  std::mutex roomMutex_;
  std::condition_variable roomChanged_;
  std::thread acceptor_;
  asio::steady_timer sweep_;
  Clock::time_point nextExpiry_{};
  // The threads' watch of waiting clients, read by the loop.
  asio::posix::stream_descriptor gone_;
  std::unique_ptr<Threads> threads_;
  std::unordered_map<Connection*, Shared> connections_;
  // Idle connections, the one idle the longest first.
  std::list<Connection*> idle_;
  // Connections whose head is coming, the one coming longest first, and the
  // bytes their buffers hold together.
  std::list<Connection*> heads_;
  std::size_t headBytes_ = 0;
  std::atomic<std::size_t> headBytesMost_ = 0;
  // Heads held much since memory was last given back.
  bool trimDue_ = false;
  std::array<char, 65536> scratch_{};
};

}  // namespace bridge
