#include "bridge/http_server.hpp"

#include <malloc.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <limits>
#include <list>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>
#include <vector>

#include "bridge/http_request.hpp"
#include "bridge/listen.hpp"
#include "grbl/text.hpp"

namespace bridge {

namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// After an answer whose request wasn't read to its end, what the server still
// takes of it so that the client reads the reply instead of a reset: at most
// this much, for at most this long. The event loop does it, holding no thread.
constexpr std::size_t lingerBytes = 1 << 20;
constexpr std::chrono::milliseconds lingerTime{1000};
// How often the loop looks for heads, lingers and writes past their time,
// and for requests that waited for a thread past theirs.
constexpr std::chrono::milliseconds sweepInterval{50};
constexpr std::chrono::milliseconds expiryInterval{250};

// A chunk's size line (extensions included) must fit in this much.
constexpr std::size_t maxChunkLineBytes = 8192;
// Files the rest of the bridge may hold open besides the HTTP connections:
// the serial port, the camera, the broker, raw TCP clients, settings.
constexpr std::size_t reservedFiles = 128;
// Connections taken in beyond the cap, in which only a first head is read:
// a stop must get in when every connection holds a request in flight.
constexpr std::size_t reserveConnections = 32;
// A head in the reserve must be whole this soon.
constexpr std::chrono::milliseconds reserveHeadTime{1000};
constexpr std::string_view busySentence = "the bridge has too many connections open: try again in a moment";
// Heads that held this much together leave memory to give back once gone.
constexpr std::size_t trimAfter = 4 << 20;

// A request body as Beast's parser hands it over: appended to a text, with
// no room reserved for what the head declares (a client may declare much and
// send nothing).
struct AppendedBody {
  using value_type = std::string;

  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(http::header<isRequest, Fields>&, value_type& body) : body_(body) {}

    void init(const boost::optional<std::uint64_t>&, boost::beast::error_code& error) { error = {}; }

    template <class Buffers>
    std::size_t put(const Buffers& buffers, boost::beast::error_code& error) {
      error = {};
      std::size_t taken = 0;
      for (auto at = asio::buffer_sequence_begin(buffers); at != asio::buffer_sequence_end(buffers); ++at) {
        const asio::const_buffer part = *at;
        body_.append(static_cast<const char*>(part.data()), part.size());
        taken += part.size();
      }
      return taken;
    }

    void finish(boost::beast::error_code& error) { error = {}; }

   private:
    value_type& body_;
  };
};

using Parser = http::request_parser<AppendedBody>;

std::string text(boost::beast::string_view view) { return std::string(view.data(), view.size()); }

// The events that came on the socket within the time-out; 0 for none.
short waitFor(int fd, short events, std::chrono::milliseconds timeout) {
  pollfd entry{.fd = fd, .events = events, .revents = 0};
  const auto ms = static_cast<int>(std::clamp<std::int64_t>(timeout.count(), 0, 1 << 30));
  for (;;) {
    const int ready = ::poll(&entry, 1, ms);
    if (ready < 0 && errno == EINTR) continue;
    return ready > 0 ? entry.revents : 0;
  }
}

// Sends every byte on a non-blocking socket, waiting at most `stall` for
// room each time; false once the peer is gone, the socket fails or it stalls.
bool sendWithin(int fd, std::string_view bytes, std::chrono::milliseconds stall) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(sent));
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return false;
    const short events = waitFor(fd, POLLOUT, stall);
    if ((events & POLLOUT) == 0 || (events & (POLLERR | POLLHUP)) != 0) return false;
  }
  return true;
}

// The file limit, raised to the hard one: every connection is a file.
std::size_t connectionCap(std::size_t wanted) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return wanted;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  if (limit.rlim_cur == RLIM_INFINITY) return std::max<std::size_t>(wanted, 1);
  const auto files = static_cast<std::size_t>(limit.rlim_cur);
  return std::clamp<std::size_t>(files > 2 * reservedFiles ? files - reservedFiles : files / 2, 1,
                                 std::max<std::size_t>(wanted, 1));
}

// Which queue a request waits in, the first first: stops, the other urgent
// requests, urgent ones that may share an answer, the rest.
enum class Urgency { Stop, Urgent, Shared, Other };

}  // namespace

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
  enum class State {
    Idle,       // waiting for a request, none of it come
    Head,       // a head is coming
    Queued,     // its head has come; waiting for or on a request thread
    Writing,    // the loop writes its reply
    Lingering,  // answered; what the client still sends is taken and dropped
    Closed,
  };

  struct Connection {
    // The socket joins the loop when the loop adopts the connection.
    Connection(asio::io_context& loop, int accepted) : socket(loop), fd(accepted) {}
    ~Connection() {
      if (state != State::Closed && !socket.is_open()) ::close(fd);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    tcp::socket socket;
    const int fd;
    State state = State::Idle;
    // Bytes received and not yet taken: a head, a body, the next request.
    std::string buffer;
    HeadScanner scanner;
    Clock::time_point requestStart{};
    Clock::time_point deadline{};  // of the head, the write or the linger
    std::list<Connection*>::iterator idleAt{};
    bool idleListed = false;
    // While a head is coming: its place among those coming, and the bytes
    // its buffer holds as counted in the heads' total.
    std::list<Connection*>::iterator headAt{};
    bool headListed = false;
    std::size_t held = 0;
    std::size_t served = 0;
    std::size_t lingerLeft = 0;
    // The request on its way; set by the loop before it is queued.
    std::unique_ptr<Parser> parser;
    Framing framing;
    std::string method;
    std::string target;
    Fields fields;
    bool keepAlive = true;
    bool expectsContinue = false;
    bool shared = false;  // may share its answer with others of its target
    // Set by the request thread: the reply for the loop to write (empty when
    // the thread wrote it), and how the connection ends after it.
    std::string outgoing;
    bool closeAfter = false;
    bool failed = false;  // the thread's write failed: close at once
    bool adopted = false;  // the loop holds it (its socket is assigned)
    // Its client has closed its side, as a look found; set on any thread.
    std::atomic<bool> gone = false;
    // Taken in beyond the connection cap: only its first head is read, and
    // only an urgent request is served.
    bool reserve = false;
    bool counted = true;  // counts in `open_`
    // While it waits for a thread: since when, for how long at most, and
    // its place in its queue (the threads' lock guards these).
    Clock::time_point queuedAt{};
    std::chrono::milliseconds waitLimit{0};
    std::list<std::shared_ptr<Connection>>::iterator queueAt{};
    bool inQueue = false;
    std::uint64_t watchId = 0;  // watched for its client's shutdown; 0: not
    Urgency urgency = Urgency::Other;  // of the request on its way
  };
  using Shared = std::shared_ptr<Connection>;

  // The request threads, fed by the loop. A thread takes stop requests
  // first, then the other urgent ones, then the rest; kept threads take only
  // urgent ones, and one more kept thread only stops.
  class Threads {
   public:
    Threads(Impl& server, std::size_t most, std::size_t kept)
        : server_(server), most_(std::max<std::size_t>(most, 1)), watch_(::epoll_create1(EPOLL_CLOEXEC)) {
      threads_.emplace_back([this] { work(Kind::Stops); });
      for (std::size_t i = 0; i < std::max<std::size_t>(kept, 1); ++i) {
        threads_.emplace_back([this] { work(Kind::Kept); });
      }
    }
    ~Threads() {
      Join();
      if (watch_ >= 0) ::close(watch_);
    }
    // Readable when a watched client has shut its side down.
    int WatchFd() const { return watch_; }
    Threads(const Threads&) = delete;
    Threads& operator=(const Threads&) = delete;

    // Whether a thread reaching `upTo` may wait a moment on its connection:
    // nothing such a thread could take is waiting.
    bool MayWait(Urgency upTo) {
      std::lock_guard lock(mutex_);
      for (std::size_t i = 0; i <= static_cast<std::size_t>(upTo); ++i) {
        if (!queues_[i].empty()) return false;
      }
      return true;
    }

    // False once closing: the caller keeps the connection.
    bool Push(Shared connection, Urgency urgency) {
      {
        std::lock_guard lock(mutex_);
        if (closing_) return false;
        auto& queue = queues_[static_cast<std::size_t>(urgency)];
        Connection& c = *connection;
        c.queueAt = queue.insert(queue.end(), std::move(connection));
        c.inQueue = true;
        // One that would be dropped unrun once its client has gone: watched
        // for that while it waits, without its bytes being taken.
        // (Status requests are answered too soon and too cheaply to be worth it.)
        if (urgency == Urgency::Other && !HasBody(c.framing)) watch(c);
        // A thread more while those waiting outnumber the idle ones: an idle
        // thread may not have woken yet for the one before.
        const auto& others = queues_[static_cast<std::size_t>(Urgency::Other)];
        if (urgency == Urgency::Other && others.size() > idleOthers_ && others_ < most_) {
          // Threads that ended idle have left their work: their ends are met.
          for (auto& ended : ended_) ended.join();
          ended_.clear();
          ++others_;
          threads_.emplace_back([this] { work(Kind::Any); });
        }
      }
      // One waiting thread of each kind that may take it: waking them all
      // for every request would have them queue up on the lock instead.
      for (const Kind kind : {Kind::Stops, Kind::Kept, Kind::Any}) {
        if (urgency <= reach(kind)) ready_[static_cast<std::size_t>(kind)].notify_one();
      }
      return true;
    }

    // Ends the threads' waits; answers the connections that none took.
    std::vector<Shared> Close() {
      std::lock_guard lock(mutex_);
      closing_ = true;
      std::vector<Shared> left;
      for (auto& queue : queues_) {
        for (auto& connection : queue) {
          unqueue(*connection);
          left.push_back(connection);
        }
        queue.clear();
      }
      for (auto& ready : ready_) ready.notify_all();
      return left;
    }

    // Shuts down the sockets of the requests running, so that they end.
    // On the loop, which alone closes connections.
    void ShutDownRunning() {
      std::lock_guard lock(mutex_);
      for (const Connection* connection : running_) {
        if (connection->state != State::Closed) ::shutdown(connection->fd, SHUT_RDWR);
      }
    }

    // The request that has waited longest for a thread without beginning,
    // never an urgent one; none when none waits.
    Shared WithdrawOldest() {
      std::lock_guard lock(mutex_);
      auto& queue = queues_[static_cast<std::size_t>(Urgency::Other)];
      if (queue.empty()) return nullptr;
      return withdraw(*queue.front());
    }

    // The requests that have waited for a thread past their limit, taken out.
    std::vector<Shared> Expired(Clock::time_point now) {
      std::lock_guard lock(mutex_);
      std::vector<Shared> late;
      for (const Urgency urgency : {Urgency::Shared, Urgency::Other}) {
        auto& queue = queues_[static_cast<std::size_t>(urgency)];
        for (auto at = queue.begin(); at != queue.end();) {
          Connection& c = **at;
          ++at;
          if (c.queuedAt + c.waitLimit <= now) late.push_back(withdraw(c));
        }
      }
      return late;
    }

    // The waiting requests whose clients have shut their side down, taken out.
    std::vector<Shared> Gone() {
      std::array<epoll_event, 256> events{};
      std::vector<Shared> gone;
      std::lock_guard lock(mutex_);
      for (;;) {
        const int count = ::epoll_wait(watch_, events.data(), static_cast<int>(events.size()), 0);
        if (count <= 0) return gone;
        for (int i = 0; i < count; ++i) {
          const auto found = watched_.find(events[static_cast<std::size_t>(i)].data.u64);
          if (found == watched_.end()) continue;
          Connection& c = *found->second;
          c.gone = true;
          gone.push_back(withdraw(c));
        }
      }
    }

    void Join() {
      Close();
      std::vector<std::thread> threads;
      {
        std::lock_guard lock(mutex_);
        threads.swap(threads_);
        for (auto& ended : ended_) threads.push_back(std::move(ended));
        ended_.clear();
      }
      for (auto& thread : threads) thread.join();
    }

   private:
    // The kinds of thread: the one that only stops, the kept ones, the rest.
    enum class Kind { Stops, Kept, Any };
   public:
    static Urgency reach(Kind kind) {
      return kind == Kind::Stops ? Urgency::Stop : kind == Kind::Kept ? Urgency::Shared : Urgency::Other;
    }
   private:
    // Requests answered from one run at most: the rest go to other threads.
    static constexpr std::size_t batch = 256;
    // How long a thread grown for a flood waits idle before it ends.
    static constexpr std::chrono::seconds idleEnd{5};

    void watch(Connection& c) {
      if (watch_ < 0) return;
      c.watchId = ++lastWatch_;
      epoll_event event{.events = EPOLLRDHUP, .data = {.u64 = c.watchId}};
      if (::epoll_ctl(watch_, EPOLL_CTL_ADD, c.fd, &event) != 0) {
        c.watchId = 0;
        return;
      }
      watched_.emplace(c.watchId, &c);
    }

    // Out of the queue and the watch; under the lock.
    void unqueue(Connection& c) {
      c.inQueue = false;
      if (c.watchId == 0) return;
      ::epoll_ctl(watch_, EPOLL_CTL_DEL, c.fd, nullptr);
      watched_.erase(c.watchId);
      c.watchId = 0;
    }

    Shared withdraw(Connection& c) {
      Shared connection = std::move(*c.queueAt);
      queues_[static_cast<std::size_t>(c.urgency)].erase(c.queueAt);
      unqueue(c);
      return connection;
    }

    // The next connection for a thread of `kind`, with those waiting that
    // may share its answer.
    std::vector<Shared> take(Kind kind) {
      for (std::size_t i = 0; i <= static_cast<std::size_t>(reach(kind)); ++i) {
        auto& queue = queues_[i];
        if (queue.empty()) continue;
        std::vector<Shared> taken{std::move(queue.front())};
        queue.pop_front();
        unqueue(*taken.front());
        const Connection& first = *taken.front();
        if (!first.shared) return taken;
        // Only from the front, so a take stays short while others wait for the lock.
        while (!queue.empty() && taken.size() < batch && queue.front()->shared &&
               queue.front()->method == first.method && queue.front()->target == first.target) {
          taken.push_back(std::move(queue.front()));
          queue.pop_front();
          unqueue(*taken.back());
        }
        return taken;
      }
      return {};
    }

    void work(Kind kind) {
      std::unique_lock lock(mutex_);
      for (;;) {
        std::vector<Shared> taken;
        std::size_t& idle = kind == Kind::Any ? idleOthers_ : kind == Kind::Kept ? idleKept_ : idleStops_;
        ++idle;
        const auto ready = [&] { return closing_ || !(taken = take(kind)).empty(); };
        auto& wake = ready_[static_cast<std::size_t>(kind)];
        // A thread grown for a flood ends once it has been idle a while;
        // the kept ones stay.
        const bool woken = kind == Kind::Any ? wake.wait_for(lock, idleEnd, ready) : (wake.wait(lock, ready), true);
        --idle;
        if (!woken) {
          --others_;
          const auto self = std::find_if(threads_.begin(), threads_.end(),
                                         [](const std::thread& t) { return t.get_id() == std::this_thread::get_id(); });
          if (self != threads_.end()) {
            ended_.push_back(std::move(*self));
            threads_.erase(self);
          }
          return;
        }
        if (taken.empty()) return;
        for (const Shared& connection : taken) running_.insert(connection.get());
        lock.unlock();
        server_.serveRequests(taken, reach(kind));
        lock.lock();
        for (const Shared& connection : taken) running_.erase(running_.find(connection.get()));
      }
    }

    Impl& server_;
    const std::size_t most_;
    std::mutex mutex_;
    // Per kind of thread: the stop thread, the kept ones, the others.
    std::array<std::condition_variable, 3> ready_;
    std::array<std::list<Shared>, 4> queues_;
    // The epoll set of the waiting clients watched for their shutdown, and
    // which connection each entry stands for.
    const int watch_;
    std::unordered_map<std::uint64_t, Connection*> watched_;
    std::uint64_t lastWatch_ = 0;
    // Connections a thread is serving, once for each thread.
    std::multiset<const Connection*> running_;
    std::vector<std::thread> threads_;
    std::vector<std::thread> ended_;  // ended idle, to be joined
    std::size_t others_ = 0;
    std::size_t idleOthers_ = 0;
    std::size_t idleKept_ = 0;
    std::size_t idleStops_ = 0;
    bool closing_ = false;
  };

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
  void startRequest(const Shared& connection, std::size_t headEnd);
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

void Server::Impl::Serve() {
  if (listenFd_ < 0 || stopping_) return;
  sockaddr_storage local{};
  socklen_t length = sizeof local;
  ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&local), &length);
  protocol_ = local.ss_family == AF_INET6 ? tcp::v6() : tcp::v4();
  boost::system::error_code ignored;
  threads_ = std::make_unique<Threads>(*this, options_.requestThreads, options_.urgentThreads);
  acceptor_ = std::thread([this] { acceptLoop(); });
  if (threads_->WatchFd() >= 0) {
    gone_.assign(::dup(threads_->WatchFd()), ignored);
    if (!ignored) watchGone();
  }
  sweep();
  loop_.run();
  // The requests still running end (Stop shut their sockets down); what
  // they and the accept thread hand back closes.
  acceptor_.join();
  threads_->Join();
  loop_.restart();
  loop_.run();
  for (auto& [raw, connection] : connections_) {
    connection->state = State::Closed;
    connection->socket.close(ignored);
  }
  connections_.clear();
  idle_.clear();
  ::close(listenFd_);
  listenFd_ = -1;
}

void Server::Impl::shutDown() {
  boost::system::error_code ignored;
  sweep_.cancel();
  gone_.close(ignored);
  // Wakes the accept thread's wait.
  ::shutdown(listenFd_, SHUT_RDWR);
  roomChanged_.notify_all();
  const auto untaken = threads_ ? threads_->Close() : std::vector<Shared>{};
  for (const Shared& connection : untaken) close(*connection);
  if (threads_) threads_->ShutDownRunning();
  std::vector<Shared> all;
  for (const auto& [raw, connection] : connections_) all.push_back(connection);
  for (const Shared& connection : all) {
    // One on a request thread is handed back once its thread sees the end.
    if (connection->state != State::Queued) close(*connection);
  }
}

// New connections are taken on a thread of their own: in the loop a new
// one would wait its turn behind every busy connection's events, and a STOP
// on a new connection must not.
void Server::Impl::acceptLoop() {
  while (!stopping_) {
    const short events = waitFor(listenFd_, POLLIN, std::chrono::milliseconds(200));
    if (events == 0 || stopping_) continue;
    if (open_ >= cap_ + reserveConnections) {
      // The reserve is full too: the loop makes room.
      asio::post(loop_, [this] { makeRoom(); });
      std::unique_lock lock(roomMutex_);
      roomChanged_.wait_for(lock, sweepInterval, [this] { return stopping_ || open_ < cap_ + reserveConnections; });
      continue;
    }
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd >= 0) {
      const bool reserve = open_++ >= cap_;
      // One taken into the reserve: the loop makes room under the cap.
      if (reserve) asio::post(loop_, [this] { makeRoom(); });
      admit(fd, reserve);
    } else if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
      // Out of files: try again once some have closed.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } else if (errno != EINTR && errno != ECONNABORTED && errno != EAGAIN && errno != EWOULDBLOCK &&
               errno != EPROTO) {
      return;
    }
  }
}

// On the accept thread: a new connection whose first request has come whole
// goes to the request threads at once, as a STOP usually comes; the loop
// takes the rest, and this one once answered.
void Server::Impl::admit(int fd, bool reserve) {
  SetNoDelay(fd);
  auto connection = std::make_shared<Connection>(loop_, fd);
  Connection& c = *connection;
  c.reserve = reserve;
  c.requestStart = Clock::now();
  c.deadline = c.requestStart + (reserve ? reserveHeadTime : options_.headerTimeout);
  std::array<char, 16384> first{};
  const ssize_t got = ::recv(fd, first.data(), first.size(), MSG_DONTWAIT);
  if (got > 0) {
    c.buffer.assign(first.data(), static_cast<std::size_t>(got));
    if (const auto scan = c.scanner.Scan(c.buffer); scan.end != 0) {
      Urgency urgency = Urgency::Other;
      auto refusal = prepare(c, scan.end, urgency);
      if (!refusal) {
        c.state = State::Queued;
        c.queuedAt = Clock::now();
        if (!threads_->Push(connection, urgency)) {
          c.state = State::Closed;
          ::close(fd);
          --open_;
        }
        return;
      }
      asio::post(loop_, [this, connection, reply = std::move(*refusal)]() mutable {
        adopt(connection);
        connection->buffer.clear();
        if (connection->state != State::Closed) write(connection, std::move(reply), true);
      });
      return;
    }
  }
  asio::post(loop_, [this, connection] {
    adopt(connection);
    if (connection->state != State::Closed) beginWaiting(connection);
  });
}

// The loop takes a connection the accept thread opened.
void Server::Impl::adopt(const Shared& connection) {
  Connection& c = *connection;
  if (c.adopted) return;
  c.adopted = true;
  boost::system::error_code error;
  if (!stopping_) c.socket.assign(protocol_, c.fd, error);
  connections_.emplace(&c, connection);
  if (stopping_ || error) close(c);
}

// Frees a place under the cap, if none is free: the unfinished head that has
// been coming longest gives way (a head that isn't whole is no request in
// flight), then the request that has waited longest for a thread without
// beginning (answered 503, nothing of it run), then the connection idle the
// longest. A kept connection between requests is idle: it goes only when
// nothing of the first two kinds is left. A head in the reserve gives way as
// any other: a stop's head comes whole.
bool Server::Impl::makeRoom() {
  if (open_ <= cap_) return true;
  if (!heads_.empty()) {
    close(*heads_.front());
    return true;
  }
  if (Shared waiting = threads_->WithdrawOldest()) {
    refuseBusy(waiting);
    return true;
  }
  if (!idle_.empty()) {
    close(*idle_.front());
    return true;
  }
  return false;
}

// A request that waited for a thread and won't get one: 503, none of it run.
// Answered, it stops counting while it lingers.
void Server::Impl::refuseBusy(const Shared& connection) {
  adopt(connection);
  Connection& c = *connection;
  if (c.state == State::Closed) return;
  uncount(c);
  c.buffer.clear();
  write(connection, WholeReply(ErrorReply(503, busySentence), false, true), true);
}

// A connection answered 503 stops counting while it lingers.
void Server::Impl::uncount(Connection& c) {
  if (!c.counted) return;
  c.counted = false;
  {
    std::lock_guard lock(roomMutex_);
    --open_;
  }
  roomChanged_.notify_all();
}

// Waiting requests whose clients shut their side down are closed unrun.
void Server::Impl::watchGone() {
  gone_.async_wait(asio::posix::stream_descriptor::wait_read, [this](const boost::system::error_code& error) {
    if (error || stopping_) return;
    for (const Shared& connection : threads_->Gone()) {
      adopt(connection);
      close(*connection);
    }
    watchGone();
  });
}

void Server::Impl::beginWaiting(const Shared& connection) {
  Connection& c = *connection;
  c.parser.reset();
  c.fields.clear();
  c.outgoing.clear();
  c.outgoing.shrink_to_fit();
  c.closeAfter = false;
  c.scanner = HeadScanner();
  c.requestStart = Clock::now();
  c.deadline = c.requestStart + (c.reserve ? reserveHeadTime : options_.headerTimeout);
  if (c.buffer.empty()) {
    c.buffer.shrink_to_fit();
    c.state = State::Idle;
    listIdle(c);
    // The next request has often come already: a new client sends at once,
    // a kept one as soon as it has read the reply.
    received(connection);
    return;
  }
  c.state = State::Head;
  countHead(c);
  takeHead(connection);
}

void Server::Impl::watch(const Shared& connection) {
  connection->socket.async_wait(tcp::socket::wait_read,
                                [this, connection](const boost::system::error_code& error) {
                                  // A head refused while it came is being answered.
                                  if (error || connection->state == State::Closed ||
                                      connection->state == State::Writing) {
                                    return;
                                  }
                                  received(connection);
                                });
}

// Takes what the socket holds, all of it: the loop hears of bytes as edges,
// so what is left behind would wait for more to come.
void Server::Impl::received(const Shared& connection) {
  Connection& c = *connection;
  for (;;) {
    std::size_t room = scratch_.size();
    if (c.state != State::Lingering) room = std::min(room, maxHeadBytes - std::min(maxHeadBytes, c.buffer.size()));
    if (room == 0) break;  // a head at its limit: refused below
    const ssize_t got = ::recv(c.fd, scratch_.data(), room, MSG_DONTWAIT);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (got <= 0) {
      close(c);
      return;
    }
    const auto bytes = static_cast<std::size_t>(got);
    if (c.state == State::Lingering) {
      c.lingerLeft -= std::min(c.lingerLeft, bytes);
      if (c.lingerLeft == 0) {
        close(c);
        return;
      }
      continue;
    }
    if (c.state == State::Idle) {
      unlistIdle(c);
      c.state = State::Head;
    }
    // Refused to keep the heads' total within its bound: answered already.
    if (!roomForHead(c, bytes)) return;
    c.buffer.append(scratch_.data(), bytes);
    // A whole head is enough; the rest stays for the request's own thread.
    if (c.buffer.find('\n') != std::string::npos && c.scanner.Scan(c.buffer).end != 0) break;
  }
  if (c.state == State::Head) {
    takeHead(connection);
  } else {
    watch(connection);
  }
}

void Server::Impl::takeHead(const Shared& connection) {
  Connection& c = *connection;
  const auto scan = c.scanner.Scan(c.buffer);
  if (scan.refusal != HeadRefusal::None) {
    c.buffer.clear();
    write(connection, HeadRefusalReply(scan.refusal), true);
    return;
  }
  if (scan.end == 0) {
    watch(connection);
    return;
  }
  startRequest(connection, scan.end);
}

void Server::Impl::startRequest(const Shared& connection, std::size_t headEnd) {
  unlistHead(*connection);
  Urgency urgency = Urgency::Other;
  if (auto refusal = prepare(*connection, headEnd, urgency)) {
    connection->buffer.clear();
    write(connection, std::move(*refusal), true);
    return;
  }
  // What is left is the body's start or the next request: the head's room
  // goes back.
  connection->buffer.shrink_to_fit();
  connection->state = State::Queued;
  connection->queuedAt = Clock::now();
  if (!threads_->Push(connection, urgency)) close(*connection);
}

// Reads a whole head into the request on its way; answers the reply to send
// before closing when it can't go to a handler.
std::optional<std::string> Server::Impl::prepare(Connection& c, std::size_t headEnd, Urgency& urgency) {
  const std::string_view head(c.buffer.data(), headEnd);
  c.framing = FramingOfHead(head);
  c.parser = std::make_unique<Parser>();
  c.parser->header_limit(static_cast<std::uint32_t>(2 * maxHeadBytes));
  // Each route keeps its own limit. (Boost 1.74 refuses every body under
  // the "no limit" of boost::none.)
  c.parser->body_limit(std::numeric_limits<std::uint64_t>::max());
  const auto start = head.find_first_not_of("\r\n");
  boost::beast::error_code error;
  c.parser->put(asio::buffer(head.data() + start, head.size() - start), error);
  if (error == http::error::need_more && !c.parser->is_header_done()) error = http::error::partial_message;
  c.buffer.erase(0, headEnd);
  if (c.framing.refusal != 0) {
    return WholeReply(ErrorReply(c.framing.refusal, FramingRefusal(c.framing.refusal)), false, true);
  }
  if (!c.parser->is_header_done() || (error && error != http::error::need_more)) {
    // A head that can't be read: where the next request would begin can't
    // be told either.
    return WholeReply(Reply{.status = 400}, false, true);
  }
  const auto& message = c.parser->get();
  c.method = text(message.method_string());
  c.target = text(message.target());
  c.fields.clear();
  for (const auto& field : message) c.fields.emplace_back(text(field.name_string()), text(field.value()));
  c.keepAlive = message.keep_alive();
  c.expectsContinue = message.version() >= 11 &&
                      grbl::ToLower(text(message[http::field::expect])) == "100-continue";
  const std::string_view path = std::string_view(c.target).substr(0, c.target.find('?'));
  const auto named = [&](const std::vector<std::pair<std::string, std::string>>& routes) {
    return std::any_of(routes.begin(), routes.end(),
                       [&](const auto& route) { return route.first == c.method && route.second == path; });
  };
  c.shared = named(options_.sharedRoutes);
  urgency = !named(options_.urgentRoutes)        ? Urgency::Other
            : c.method == "POST" && path == "/api/stop" ? Urgency::Stop
            : c.shared                                  ? Urgency::Shared
                                                        : Urgency::Urgent;
  c.urgency = urgency;
  // A command or a job told it waited too long must not reach the laser
  // much later: theirs is the shorter wait.
  const bool laser = c.method == "POST" && (path == "/api/command" || path == "/api/job");
  c.waitLimit = laser ? options_.laserThreadWait : options_.threadWait;
  if (c.reserve && urgency == Urgency::Other) {
    uncount(c);
    return WholeReply(ErrorReply(503, busySentence), false, true);
  }
  return std::nullopt;
}

void Server::Impl::write(const Shared& connection, std::string bytes, bool thenClose) {
  Connection& c = *connection;
  unlistHead(c);
  c.state = State::Writing;
  c.closeAfter = thenClose;
  c.outgoing = std::move(bytes);
  c.deadline = Clock::now() + options_.stallTimeout;
  if (c.outgoing.empty()) {
    written(connection);
    return;
  }
  asio::async_write(c.socket, asio::buffer(c.outgoing),
                    [this, connection](const boost::system::error_code& error, std::size_t) {
                      if (connection->state == State::Closed) return;
                      if (error) {
                        close(*connection);
                        return;
                      }
                      written(connection);
                    });
}

void Server::Impl::written(const Shared& connection) {
  Connection& c = *connection;
  ++c.served;
  if (stopping_) {
    close(c);
    return;
  }
  if (!c.closeAfter) {
    beginWaiting(connection);
    return;
  }
  // The client may still be sending what wasn't read: take it for a while,
  // so that the reply isn't lost to a reset.
  c.buffer.clear();
  c.buffer.shrink_to_fit();
  c.outgoing.clear();
  c.outgoing.shrink_to_fit();
  c.parser.reset();
  c.state = State::Lingering;
  c.lingerLeft = lingerBytes;
  c.deadline = Clock::now() + lingerTime;
  ::shutdown(c.fd, SHUT_WR);
  watch(connection);
}

void Server::Impl::close(Connection& connection) {
  if (connection.state == State::Closed) return;
  unlistIdle(connection);
  unlistHead(connection);
  connection.state = State::Closed;
  boost::system::error_code ignored;
  if (connection.socket.is_open()) {
    connection.socket.close(ignored);
  } else {
    ::close(connection.fd);
  }
  const bool counted = connection.counted;
  connections_.erase(&connection);  // may be the last owner: touch nothing after
  if (!counted) return;
  {
    std::lock_guard lock(roomMutex_);
    --open_;
  }
  roomChanged_.notify_all();
}

void Server::Impl::listIdle(Connection& connection) {
  if (connection.idleListed) return;
  connection.idleAt = idle_.insert(idle_.end(), &connection);
  connection.idleListed = true;
}

void Server::Impl::unlistIdle(Connection& connection) {
  if (!connection.idleListed) return;
  idle_.erase(connection.idleAt);
  connection.idleListed = false;
}

// Makes room in the heads' total for `more` bytes of this connection's head,
// refusing the heads coming longest (431) until it fits; false when this one
// was refused.
bool Server::Impl::roomForHead(Connection& c, std::size_t more) {
  if (!c.headListed) {
    c.headAt = heads_.insert(heads_.end(), &c);
    c.headListed = true;
  }
  const std::size_t needed = c.buffer.size() + more;
  std::size_t capacity = c.buffer.capacity();
  // A string grows to twice its room at least.
  if (needed > capacity) capacity = std::max(needed, 2 * capacity);
  while (headBytes_ - c.held + capacity > options_.headBytesHeld && !heads_.empty()) {
    Connection* oldest = heads_.front();
    const auto found = connections_.find(oldest);
    unlistHead(*oldest);
    oldest->buffer.clear();
    oldest->buffer.shrink_to_fit();
    if (found == connections_.end()) continue;
    write(found->second, HeadRefusalReply(HeadRefusal::FieldsTooLarge), true);
    if (oldest == &c) return false;
  }
  c.buffer.reserve(capacity);
  countHead(c);
  return true;
}

// Counts what a coming head's buffer holds into the heads' total.
void Server::Impl::countHead(Connection& c) {
  if (!c.headListed) {
    c.headAt = heads_.insert(heads_.end(), &c);
    c.headListed = true;
  }
  headBytes_ = headBytes_ - c.held + c.buffer.capacity();
  c.held = c.buffer.capacity();
  if (headBytes_ > headBytesMost_) headBytesMost_ = headBytes_;
  if (headBytes_ > trimAfter) trimDue_ = true;
}

void Server::Impl::unlistHead(Connection& c) {
  if (!c.headListed) return;
  heads_.erase(c.headAt);
  c.headListed = false;
  headBytes_ -= c.held;
  c.held = 0;
  // Once a flood of heads has gone, the memory it took goes back to the
  // system: the allocator would keep it for the process.
  if (heads_.empty() && trimDue_) {
    trimDue_ = false;
    ::malloc_trim(0);
  }
}

void Server::Impl::sweep() {
  if (stopping_) return;
  const auto now = Clock::now();
  std::vector<Connection*> late;
  for (const auto& [raw, connection] : connections_) {
    const State state = connection->state;
    if (state != State::Queued && connection->deadline <= now) late.push_back(raw);
  }
  // A head past its time is given up without an answer, as is a reply
  // nobody takes and a linger that ran out.
  for (Connection* connection : late) close(*connection);
  // Requests that waited too long for a thread are answered 503 unrun.
  if (now >= nextExpiry_) {
    nextExpiry_ = now + expiryInterval;
    for (const Shared& connection : threads_->Expired(now)) refuseBusy(connection);
  }
  sweep_.expires_after(sweepInterval);
  sweep_.async_wait([this](const boost::system::error_code& error) {
    if (!error) sweep();
  });
}

// Runs requests on a request thread, those that share it from one answer.
void Server::Impl::serveRequests(std::vector<Shared> connections, Urgency reach) {
  if (connections.size() == 1) {
    // One request, and then those that come on its connection at once while
    // this thread has nothing else to do.
    const Shared& connection = connections.front();
    Connection& c = *connection;
    for (;;) {
      bool consumed = !HasBody(c.framing);
      // A request without a body whose client has gone is dropped unrun; one
      // with a body has its route look once the body is read.
      if (consumed && c.urgency == Urgency::Other && peerGone(c)) {
        handBack(connection);
        return;
      }
      Reply reply = answer(c, consumed);
      if (!finishRequest(connection, std::move(reply), consumed, reach)) return;
      if (c.urgency > reach && threads_->Push(connection, c.urgency)) return;
    }
  }
  std::optional<Reply> shared;
  for (const Shared& connection : connections) {
    Connection& c = *connection;
    bool consumed = !HasBody(c.framing);
    if (!CrossSiteRefusal(c.fields, ownName())) {
      if (!shared) shared = answer(c, consumed);
      if (!shared->stream) {
        finishRequest(connection, *shared, consumed, Urgency::Stop);
        continue;
      }
    }
    Reply reply = answer(c, consumed);
    finishRequest(connection, std::move(reply), consumed, Urgency::Stop);
  }
}

// How long a request thread with nothing else to do waits for the next
// request on the connection it just answered: a client that polls sends it
// at once, and this saves it two hand-overs between threads.
constexpr std::chrono::milliseconds nextRequestGrace{1};

// Writes a request's reply. True when the connection's next request has come
// and stays on this thread; otherwise the connection goes back to the loop.
bool Server::Impl::finishRequest(const Shared& connection, Reply reply, bool consumed, Urgency reach) {
  Connection& c = *connection;
  // Its route found the client gone and ran nothing: nobody reads a reply.
  if (c.gone && !runsForGone(c)) {
    handBack(connection);
    return false;
  }
  const bool head = c.method == "HEAD";
  const bool last = !consumed || !c.keepAlive || c.served + 1 >= requestsPerConnection || stopping_ || c.reserve;
  if (reply.stream && !head) {
    c.failed = !streamReply(c, reply, last);
    c.outgoing.clear();
  } else {
    // Written here while the socket takes it, as it takes nearly every reply
    // at once; the loop writes what is left.
    c.outgoing = WholeReply(reply, head, last);
    std::size_t sent = 0;
    while (sent < c.outgoing.size()) {
      const ssize_t some = ::send(c.fd, c.outgoing.data() + sent, c.outgoing.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (some < 0 && errno == EINTR) continue;
      if (some <= 0) {
        c.failed = some < 0 && errno != EAGAIN && errno != EWOULDBLOCK;
        break;
      }
      sent += static_cast<std::size_t>(some);
    }
    c.outgoing.erase(0, sent);
    if (!last && !c.failed && c.outgoing.empty() && reach != Urgency::Stop && threads_->MayWait(reach) &&
        takeNext(c)) {
      return true;
    }
  }
  c.closeAfter = c.closeAfter || last;
  handBack(connection);
  return false;
}

// The loop takes back a connection from a request thread: it writes what is
// left of the reply, or closes it when the write failed or its client went.
void Server::Impl::handBack(const Shared& connection) {
  asio::post(loop_, [this, connection] {
    Connection& back = *connection;
    adopt(connection);
    if (back.state == State::Closed) return;
    if (stopping_ || back.failed || (back.gone && !runsForGone(back))) {
      close(back);
      return;
    }
    write(connection, std::move(back.outgoing), back.closeAfter);
  });
}

// Whether the client has closed its side. Linux reports that even with
// bytes of the request still waiting to be read, which a read would not.
bool Server::Impl::peerGone(Connection& c) {
  if (c.gone) return true;
  pollfd entry{.fd = c.fd, .events = POLLRDHUP, .revents = 0};
  if (::poll(&entry, 1, 0) > 0 && (entry.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) c.gone = true;
  return c.gone;
}

// Waits the grace for the next request on an answered connection; true when
// its head came whole and is ready to run. A refused one leaves its reply to
// the loop; what came of an unfinished head stays in the buffer for it.
bool Server::Impl::takeNext(Connection& c) {
  if (stopping_ || waitFor(c.fd, POLLIN, nextRequestGrace) == 0) return false;
  std::array<char, 16384> bytes{};
  const ssize_t got = ::recv(c.fd, bytes.data(), bytes.size(), MSG_DONTWAIT);
  if (got <= 0) return false;
  c.buffer.append(bytes.data(), static_cast<std::size_t>(got));
  HeadScanner scanner;
  const auto scan = scanner.Scan(c.buffer);
  if (scan.end == 0 && scan.refusal == HeadRefusal::None) return false;
  ++c.served;
  c.requestStart = Clock::now();
  c.deadline = c.requestStart + options_.headerTimeout;
  c.scanner = HeadScanner();
  c.fields.clear();
  if (scan.refusal != HeadRefusal::None) {
    c.buffer.clear();
    c.outgoing = HeadRefusalReply(scan.refusal);
    c.closeAfter = true;
    return false;
  }
  if (auto refusal = prepare(c, scan.end, c.urgency)) {
    c.buffer.clear();
    c.outgoing = std::move(*refusal);
    c.closeAfter = true;
    return false;
  }
  return true;
}

Reply Server::Impl::answer(Connection& c, bool& consumed) {
  try {
    if (const auto refusal = CrossSiteRefusal(c.fields, ownName())) return ErrorReply(403, *refusal);
    const auto question = c.target.find('?');
    const std::string_view rawPath = std::string_view(c.target).substr(0, question);
    Request routed(c.method, DecodeURL(rawPath, false),
                   QueryFields(question == std::string::npos ? std::string_view() : std::string_view(c.target).substr(question + 1)),
                   c.fields, [this, &c, &consumed](std::size_t limit) { return readBody(c, limit, consumed); },
                   [this, &c] { return peerGone(c); });
    return router_.Dispatch(routed);
  } catch (const std::exception&) {
    return ErrorReply(500, "the bridge couldn't answer that request");
  }
}

// True once a body has brought less than the least rate over the last
// window. Samples of the byte count, taken a window's 32nd apart at most,
// stand for the count at the window's start: the oldest one that isn't
// inside it, which counts a little more than the window holds, never less.
bool Server::Impl::bodyTooSlow(std::uint64_t bytes, Clock::time_point start,
                               const std::deque<std::pair<Clock::time_point, std::uint64_t>>& samples) const {
  const auto window = std::max(options_.rateWindow, std::chrono::milliseconds(1));
  const auto now = Clock::now();
  if (now - start < window) return false;
  std::uint64_t before = 0;
  for (const auto& [at, count] : samples) {
    if (at > now - window) break;
    before = count;
  }
  return (bytes - before) * 1000 < options_.leastRate * static_cast<std::uint64_t>(window.count());
}

Body Server::Impl::readBody(Connection& c, std::size_t limit, bool& consumed) {
  const Framing& framing = c.framing;
  if (!HasBody(framing)) return Body{};
  std::uint64_t expected = limit;
  if (!framing.chunked) {
    if (*framing.length > limit) return Body{.outcome = Body::Outcome::TooLarge, .bytes = {}};
    expected = *framing.length;
  }
  if (c.expectsContinue && !sendWithin(c.fd, "HTTP/1.1 100 Continue\r\n\r\n", options_.stallTimeout)) {
    return Body{.outcome = Body::Outcome::Broken, .bytes = {}};
  }
  const auto deadline = c.requestStart + options_.headerTimeout + BodyTime(expected, options_.leastRate);
  const auto window = std::max(options_.rateWindow, std::chrono::milliseconds(1));
  const auto start = Clock::now();
  std::deque<std::pair<Clock::time_point, std::uint64_t>> samples{{start, 0}};
  std::uint64_t received = 0;
  auto lastByte = start;
  Parser& parser = *c.parser;
  parser.eager(true);
  // Beast reads a chunk's size line whole, however long its extensions. A
  // chunk larger than the whole limit can't be taken: once what came of it
  // is read, the body is refused without waiting for the rest.
  bool oversized = false;
  auto boundLine = [&oversized, limit](std::uint64_t size, boost::beast::string_view extensions,
                                       boost::beast::error_code& error) {
    if (extensions.size() > maxChunkLineBytes) error = http::error::bad_chunk_extension;
    if (size > limit) oversized = true;
  };
  parser.on_chunk_header(boundLine);
  std::string& bytes = parser.get().body();
  const auto outcome = [&](Body::Outcome how) {
    if (bytes.size() > limit) bytes.resize(limit);
    return Body{.outcome = how, .bytes = std::move(bytes)};
  };
  for (;;) {
    if (!c.buffer.empty()) {
      boost::beast::error_code error;
      const std::size_t used = parser.put(asio::buffer(c.buffer), error);
      c.buffer.erase(0, used);
      if (bytes.size() > limit) return outcome(Body::Outcome::TooLarge);
      if (parser.is_done()) {
        consumed = true;
        return outcome(Body::Outcome::Whole);
      }
      if (error && error != http::error::need_more) return outcome(Body::Outcome::Broken);
      if (!error && used > 0) continue;
      // A chunk's size line that doesn't end.
      if (c.buffer.size() >= maxChunkLineBytes) return outcome(Body::Outcome::Broken);
    }
    if (oversized) return outcome(Body::Outcome::TooLarge);
    // Wait for more, in slices so that a quiet client's rate is judged too.
    for (;;) {
      if (stopping_ || bodyTooSlow(received, start, samples)) return outcome(Body::Outcome::Broken);
      const auto until = std::min(deadline, lastByte + options_.stallTimeout);
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
      if (left.count() <= 0) return outcome(Body::Outcome::Broken);
      if (waitFor(c.fd, POLLIN, std::min(left, std::max(window / 30, std::chrono::milliseconds(1)))) != 0) break;
    }
    std::array<char, 65536> chunk{};
    const ssize_t got = ::recv(c.fd, chunk.data(), chunk.size(), MSG_DONTWAIT);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
    if (got <= 0) return outcome(Body::Outcome::Broken);
    c.buffer.append(chunk.data(), static_cast<std::size_t>(got));
    received += static_cast<std::uint64_t>(got);
    const auto now = Clock::now();
    lastByte = now;
    if (now - samples.back().first >= window / 32) samples.emplace_back(now, received);
    // Only the newest sample at or before the window's start is still needed.
    while (samples.size() > 1 && samples[1].first <= now - window) samples.pop_front();
  }
}

// A reply sent part by part as chunks, written on the request's thread;
// false once the client is gone.
bool Server::Impl::streamReply(Connection& c, Reply& reply, bool close) {
  const auto stall = options_.stallTimeout;
  if (!sendWithin(c.fd, ReplyHead(reply, std::nullopt, close), stall)) return false;
  bool fine = true;
  try {
    reply.stream([&](std::string_view part) {
      if (!fine || stopping_) return false;
      if (part.empty()) return true;
      fine = sendWithin(c.fd, NumberText(part.size(), 16) + "\r\n", stall) && sendWithin(c.fd, part, stall) &&
             sendWithin(c.fd, "\r\n", stall);
      return fine;
    });
  } catch (const std::exception&) {
    return false;
  }
  return fine && sendWithin(c.fd, "0\r\n\r\n", stall);
}

Server::Server(Router router, ServerOptions options)
    : impl_(std::make_unique<Impl>(std::move(router), std::move(options))) {}

Server::~Server() = default;

std::optional<std::string> Server::Listen(const std::string& address) { return impl_->Listen(address); }

int Server::Port() const { return impl_->Port(); }

std::size_t Server::HeadBytesMost() const { return impl_->HeadBytesMost(); }

void Server::Serve() { impl_->Serve(); }

void Server::Stop() { impl_->Stop(); }

}  // namespace bridge
