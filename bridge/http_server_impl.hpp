#pragma once

// The HTTP server's parts: the connection side on its loop threads
// (http_connections.cpp), the request threads' side (http_handlers.cpp) and
// the body reader and streamed replies (http_body.cpp).
#include <boost/asio/executor_work_guard.hpp>
#include <functional>
#include <future>
#include <optional>

#include "bridge/http_server.hpp"
#include "bridge/http_threads.hpp"
#include "bridge/listen.hpp"

namespace bridge {

namespace serving {

// While a request thread serves one request: whether the connection's next
// one may run on it too, as far as which requests, and the one taken.
struct ServedHere {
  bool open = false;
  Urgency reach = Urgency::Stop;
  Shared next{};
};

}  // namespace serving

// The file limit, raised to the hard one: every connection is a file.
std::size_t connectionCap(std::size_t wanted);

class Server::Impl {
 public:
  Impl(Router router, ServerOptions options)
      : router_(std::move(router)),
        options_(std::move(options)),
        acceptor_(accepts_),
        acceptWait_(accepts_),
        trimWait_(accepts_),
        gone_(accepts_) {}

  ~Impl() {
    if (listenFd_ >= 0 && !acceptor_.is_open()) ::close(listenFd_);
  }

  std::optional<std::string> Listen(const std::string& address) {
    cap_ = connectionCap(options_.maxConnections);
    auto failure = ListenTCP(address, listenFd_);
    if (!failure) port_ = ListenerPort(listenFd_);
    return failure;
  }

  int Port() const { return port_; }
  std::size_t HeadBytesMost() const { return headBytesMost_; }

  void Serve();
  void Stop() {
    {
      std::lock_guard lock(stopMutex_);
      stopping_ = true;
    }
    stopAsked_.notify_all();
  }

 private:
  using State = serving::State;
  using Connection = serving::Connection;
  using Shared = serving::Shared;
  using Threads = serving::RequestThreads;
  // What follows a write: true when every byte went out.
  using Written = std::function<void(bool)>;

  // The connection side, each on the connection's loop thread unless named
  // otherwise.
  void accept();  // on the accepting thread
  void resumeAccepting();  // any thread
  Shared admit(tcp::socket socket, bool reserve);
  void acceptWaiting();
  bool makeRoom();  // on the accepting thread
  void giveWay(const Shared& connection);
  void refuseBusy(const Shared& connection);
  void uncount(Connection& connection);
  void watchGone();
  void beginWaiting(const Shared& connection);
  void awaitHere(Connection& c);  // on a request thread
  void awaitBytes(const Shared& connection);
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
  void queue(const Shared& connection);
  std::optional<std::string> prepare(Connection& c, std::size_t headEnd);
  // `handOver`: once the write waits, the connection's loop thread holds it.
  void write(const Shared& connection, std::string bytes, Written then, bool handOver);
  void answerAndEnd(const Shared& connection, std::string bytes, bool thenClose);
  void replied(const Shared& connection, bool thenClose);
  void close(const Shared& connection);
  void expireAfter(const Shared& connection, Clock::duration after, serving::Due what);
  void armTimer(const Shared& connection);
  void timerEnded(const Shared& connection);
  void listIdle(Connection& connection);
  void unlistIdle(Connection& connection);
  bool roomForHead(const Shared& connection, std::size_t more);
  void refuseHead(const Shared& connection);
  void countHead(Connection& connection);
  void unlistHead(Connection& connection);
  void disownHead(Connection& connection);
  void shutDown();
  void trimLater(bool last);  // on the accepting thread
  template <class Work>
  void onStrand(const Shared& connection, Work work) {
    asio::post(connection->socket.get_executor(), [connection, work = std::move(work)]() mutable { work(); });
  }
  Shared owner(Connection* connection);

  // A request thread's side.
  void serveRequests(std::vector<Shared> connections, Urgency reach);
  void serveOne(const Shared& connection);
  static inline thread_local serving::ServedHere here_{};
  void finishRequest(const Shared& connection, Reply reply, bool consumed);
  void handBack(const Shared& connection, std::string rest, bool thenClose, bool failed);
  bool peerGone(Connection& c);
  static bool runsForGone(const Connection& c) { return c.urgency == Urgency::Stop || c.urgency == Urgency::Urgent; }
  Reply answer(const Shared& connection, bool& consumed);
  Body readBody(const Shared& connection, std::size_t limit, bool& consumed);
  bool sendFromThread(const Shared& connection, std::string bytes);
  bool streamReply(const Shared& connection, Reply& reply, bool close);
  bool bodyTooSlow(std::uint64_t bytes, Clock::time_point start, const std::deque<std::pair<Clock::time_point, std::uint64_t>>& samples) const;

  std::string ownName() const { return options_.ownName ? options_.ownName() : std::string(); }

  Router router_;
  ServerOptions options_;
  int listenFd_ = -1;
  int port_ = 0;
  std::size_t cap_ = 1;
  std::atomic<bool> stopping_ = false;
  std::mutex stopMutex_;
  std::condition_variable stopAsked_;

  // The connections are spread over a few threads, each running a context
  // of its own: a connection's work runs in order on its one thread, as on a
  // strand, without another thread woken to run it.
  std::vector<std::unique_ptr<asio::io_context>> loops_;
  std::size_t nextLoop_ = 0;  // on the accepting thread
  // New connections are taken on a thread of their own, as fast as they
  // come, and their first read begun there: a STOP on a new connection must
  // not wait behind the busy connections' work.
  asio::io_context accepts_;
  tcp::acceptor acceptor_;
  // While the reserve is full too: a moment's wait for room, cut short by
  // a close.
  asio::steady_timer acceptWait_;
  // While heads hold much, and a moment after: the memory goes back.
  asio::steady_timer trimWait_;
  std::atomic<bool> acceptWaiting_ = false;
  // Connections accepted and not yet closed.
  std::atomic<std::size_t> open_ = 0;
  // The threads' watch of waiting clients.
  asio::posix::stream_descriptor gone_;
  std::unique_ptr<Threads> threads_;
  // Guards the lists below and each connection's place in them.
  std::mutex lists_;
  std::unordered_map<Connection*, Shared> connections_;
  // Idle connections, the one idle the longest first.
  std::list<Connection*> idle_;
  // Connections whose head is coming, the one coming longest first, and the
  // bytes their buffers hold together.
  std::list<Connection*> heads_;
  std::size_t headBytes_ = 0;
  std::atomic<std::size_t> headBytesMost_ = 0;
  // The memory freed is given back now and then: heads hold much.
  bool trimming_ = false;
};

}  // namespace bridge
