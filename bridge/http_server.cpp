#include "bridge/http_server.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <httplib.h>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "bridge/listen.hpp"
#include "bridge/text.hpp"
#include "grbl/text.hpp"

namespace bridge {

namespace {

using Clock = std::chrono::steady_clock;

// Requests served on one connection before it is closed, as browsers expect.
constexpr std::size_t requestsPerConnection = 100;
// After refusing a body, what the server still takes of it so that the client
// reads the reply instead of a reset: at most this much, for at most this long.
constexpr std::size_t lingerBytes = 1 << 20;
constexpr std::chrono::milliseconds lingerTime{1000};

constexpr std::string_view hostRefusal =
    "the bridge only answers requests addressed to its IP address, localhost or its .local name";
constexpr std::string_view originRefusal = "the bridge doesn't take requests from other web sites";

// The limits of a request's head. httplib keeps every header line it reads
// and only bounds each line's length, so the head as a whole is bounded here.
constexpr std::size_t maxHeaderFields = 100;
constexpr std::size_t maxHeadBytes = 64 * 1024;
// httplib reads a chunked body's size lines whole before it looks at them.
constexpr std::size_t maxChunkLineBytes = CPPHTTPLIB_HEADER_MAX_LENGTH;
// The slowest body taken: the job route's 200 MiB then has over an hour and a
// half, a 4 KiB command a fraction of a second past the head's deadline.
constexpr std::uint64_t minimumBodyBytesPerSecond = 32 * 1024;

// Why a head was cut off before httplib had all of it.
enum class HeadRefusal { None, TargetTooLong, FieldsTooLarge };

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

// A connection's socket as httplib reads and writes it. While a request's head
// or body is awaited, reads wait until the request's deadline (and no longer
// than the stall time-out without a byte); otherwise, and for writes, only
// the stall time-out holds.
class ConnectionStream final : public httplib::Stream {
 public:
  ConnectionStream(int fd, std::chrono::milliseconds stall) : fd_(fd), stall_(stall) { heard(); }

  void beginHead(Clock::time_point deadline) {
    phase_ = Phase::Head;
    deadline_ = deadline;
    headBytes_ = 0;
    headLines_ = 0;
    heard();
  }
  void beginBody(Clock::time_point deadline) {
    phase_ = Phase::Body;
    deadline_ = deadline;
    lineBytes_ = 0;
  }
  // The head or body is in; what comes next is the bridge's own work.
  void endReading() {
    phase_ = Phase::Answer;
    deadline_.reset();
  }

  // Set once a head went past its limits; every read and write fails then.
  HeadRefusal refusal() const { return refusal_; }
  // The refusal's own reply, written past the refusal.
  bool sendRefusal(std::string_view reply) { return is_writable() && SendAll(fd_, reply); }

  // When the client last sent a byte, or a new request was awaited.
  Clock::time_point lastHeard() const { return Clock::time_point(Clock::duration(lastHeard_.load())); }
  // True while the connection's thread waits for bytes with none buffered.
  bool waiting() const { return waiting_; }

  bool is_readable() const override {
    if (next_ < end_) return true;
    waiting_ = true;
    const bool ready = waitFor(fd_, POLLIN, readTimeout()) != 0;
    waiting_ = false;
    return ready;
  }

  bool is_writable() const override {
    const short events = waitFor(fd_, POLLOUT, stall_);
    return (events & POLLOUT) != 0 && (events & (POLLERR | POLLHUP)) == 0;
  }

  ssize_t read(char* ptr, size_t size) override {
    if (refusal_ != HeadRefusal::None) return -1;
    if (phase_ == Phase::Head) {
      if (headBytes_ >= maxHeadBytes || headLines_ > maxHeaderFields + 1) {
        refusal_ = headLines_ == 0 ? HeadRefusal::TargetTooLong : HeadRefusal::FieldsTooLarge;
        return -1;
      }
      size = std::min(size, maxHeadBytes - headBytes_);
    } else if (phase_ == Phase::Body && size == 1 && lineBytes_ >= maxChunkLineBytes) {
      return -1;
    }
    const ssize_t got = readSome(ptr, size);
    if (got > 0) count(ptr, size, static_cast<std::size_t>(got));
    return got;
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (refusal_ != HeadRefusal::None || !is_writable()) return -1;
    for (;;) {
      const ssize_t sent = ::send(fd_, ptr, size, MSG_NOSIGNAL);
      if (sent < 0 && errno == EINTR) continue;
      return sent;
    }
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    address(::getpeername, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    address(::getsockname, ip, port);
  }
  socket_t socket() const override { return fd_; }

 private:
  enum class Phase { Head, Body, Answer };

  std::chrono::milliseconds readTimeout() const {
    if (!deadline_) return stall_;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline_ - Clock::now());
    return std::min(left, stall_);
  }

  void heard() { lastHeard_ = Clock::now().time_since_epoch().count(); }

  // httplib reads lines a byte at a time: in a head every byte counts, in a
  // body the bytes of the line being read.
  void count(const char* ptr, std::size_t asked, std::size_t got) {
    const std::string_view bytes(ptr, got);
    if (phase_ == Phase::Head) {
      headBytes_ += got;
      headLines_ += static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n'));
    } else if (asked == 1) {
      lineBytes_ = bytes == "\n" ? 0 : lineBytes_ + 1;
    } else {
      lineBytes_ = 0;
    }
  }

  ssize_t readSome(char* ptr, size_t size) {
    if (next_ < end_) return takeBuffered(ptr, size);
    if (!is_readable()) return -1;
    if (size >= buffer_.size()) return receive(ptr, size);
    const ssize_t got = receive(buffer_.data(), buffer_.size());
    if (got <= 0) return got;
    next_ = 0;
    end_ = static_cast<std::size_t>(got);
    return takeBuffered(ptr, size);
  }

  ssize_t takeBuffered(char* ptr, size_t size) {
    const std::size_t taken = std::min(size, end_ - next_);
    std::memcpy(ptr, buffer_.data() + next_, taken);
    next_ += taken;
    return static_cast<ssize_t>(taken);
  }

  ssize_t receive(char* ptr, size_t size) {
    for (;;) {
      const ssize_t got = ::recv(fd_, ptr, size, 0);
      if (got < 0 && errno == EINTR) continue;
      if (got > 0) heard();
      return got;
    }
  }

  void address(int (*query)(int, sockaddr*, socklen_t*), std::string& ip, int& port) const {
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    std::array<char, NI_MAXHOST> host{};
    std::array<char, NI_MAXSERV> service{};
    if (query(fd_, reinterpret_cast<sockaddr*>(&storage), &length) != 0 ||
        ::getnameinfo(reinterpret_cast<sockaddr*>(&storage), length, host.data(), host.size(),
                      service.data(), service.size(), NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
      return;
    }
    ip = host.data();
    std::from_chars(service.data(), service.data() + std::strlen(service.data()), port);
  }

  int fd_;
  std::chrono::milliseconds stall_;
  Phase phase_ = Phase::Answer;
  std::optional<Clock::time_point> deadline_;
  std::size_t headBytes_ = 0;
  std::size_t headLines_ = 0;
  std::size_t lineBytes_ = 0;
  HeadRefusal refusal_ = HeadRefusal::None;
  // Read by the thread that picks a connection to close.
  std::atomic<Clock::rep> lastHeard_{0};
  mutable std::atomic<bool> waiting_ = false;
  std::array<char, 4096> buffer_{};
  std::size_t next_ = 0;
  std::size_t end_ = 0;
};

// One thread per connection, started when no idle one is waiting, up to a
// cap; a connection beyond the cap waits for a free thread.
class ConnectionPool final : public httplib::TaskQueue {
 public:
  explicit ConnectionPool(std::size_t maxThreads) : max_(std::max<std::size_t>(1, maxThreads)) {}

  void enqueue(std::function<void()> task) override {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
    if (idle_ < tasks_.size() && threads_.size() < max_) threads_.emplace_back([this] { work(); });
    ready_.notify_one();
  }

  void shutdown() override {
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
      threads.swap(threads_);
    }
    ready_.notify_all();
    for (auto& thread : threads) thread.join();
  }

 private:
  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      ++idle_;
      ready_.wait(lock, [this] { return closing_ || !tasks_.empty(); });
      --idle_;
      if (tasks_.empty()) return;
      auto task = std::move(tasks_.front());
      tasks_.pop_front();
      lock.unlock();
      task();
      lock.lock();
    }
  }

  const std::size_t max_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> tasks_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  bool closing_ = false;
};

bool hostAllowed(std::string_view host, const std::string& ownName) {
  std::string name;
  if (!host.empty() && host.front() == '[') {
    const auto close = host.find(']');
    if (close == std::string_view::npos) return false;
    const auto rest = host.substr(close + 1);
    if (!rest.empty() && (rest.front() != ':' || rest.find_first_not_of("0123456789", 1) != std::string_view::npos)) {
      return false;
    }
    in6_addr literal{};
    return ::inet_pton(AF_INET6, std::string(host.substr(1, close - 1)).c_str(), &literal) == 1;
  }
  const auto colon = host.find(':');
  if (colon != std::string_view::npos) {
    if (host.find_first_not_of("0123456789", colon + 1) != std::string_view::npos) return false;
    host = host.substr(0, colon);
  }
  name = grbl::ToLower(host);
  if (!name.empty() && name.back() == '.') name.pop_back();
  in_addr literal{};
  if (::inet_pton(AF_INET, name.c_str(), &literal) == 1 || name == "localhost") return true;
  return !ownName.empty() && name == grbl::ToLower(ownName) + ".local";
}

// Why a browser on another site must not get this request through, if so.
std::optional<std::string_view> crossSiteRefusal(const httplib::Request& request,
                                                 const std::string& ownName) {
  const std::size_t hosts = request.get_header_value_count("Host");
  const std::string host = request.get_header_value("Host");
  if (hosts > 1 || (hosts == 1 && !hostAllowed(host, ownName))) return hostRefusal;
  const std::size_t origins = request.get_header_value_count("Origin");
  if (origins == 0) return std::nullopt;
  if (origins > 1 || hosts == 0 || grbl::ToLower(request.get_header_value("Origin")) != "http://" + grbl::ToLower(host)) {
    return originRefusal;
  }
  return std::nullopt;
}

bool hasBody(const httplib::Request& request) {
  if (request.has_header("Transfer-Encoding")) return true;
  const std::string length = request.get_header_value("Content-Length");
  return !length.empty() && length != "0";
}

// The announced length of a body that isn't chunked; none when unreadable.
std::optional<std::uint64_t> declaredLength(const httplib::Request& request) {
  const std::string text = request.get_header_value("Content-Length");
  std::uint64_t length = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), length);
  if (text.empty() || error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return length;
}

template <typename Map>
Fields fieldsOf(const Map& map) {
  return Fields(map.begin(), map.end());
}

void fill(Reply reply, bool head, httplib::Response& response) {
  response.status = reply.status;
  for (const auto& [name, value] : reply.headers) response.set_header(name.c_str(), value);
  if (reply.stream) {
    if (head) {
      response.set_header("Content-Type", reply.contentType);
      return;
    }
    response.set_chunked_content_provider(
        reply.contentType.c_str(),
        [stream = std::move(reply.stream)](std::size_t, httplib::DataSink& sink) {
          stream([&sink](std::string_view part) {
            return sink.is_writable() && sink.write(part.data(), part.size());
          });
          sink.done();
          return true;
        });
    return;
  }
  if (!reply.contentType.empty() || !reply.body.empty()) {
    response.set_content(reply.body, reply.contentType.c_str());
  }
}

void linger(int fd) {
  ::shutdown(fd, SHUT_WR);
  const auto until = Clock::now() + lingerTime;
  std::array<char, 16384> sink{};
  for (std::size_t taken = 0; taken < lingerBytes;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    if (left.count() <= 0 || waitFor(fd, POLLIN, left) == 0) return;
    const ssize_t got = ::recv(fd, sink.data(), sink.size(), 0);
    if (got <= 0) return;
    taken += static_cast<std::size_t>(got);
  }
}

// What a body of `bytes` may take past its head's deadline.
std::chrono::milliseconds bodyTime(std::uint64_t bytes) {
  const std::uint64_t rate = minimumBodyBytesPerSecond;
  const std::uint64_t ms = bytes / rate * 1000 + bytes % rate * 1000 / rate;
  return std::chrono::milliseconds(std::min<std::uint64_t>(ms, std::uint64_t{1} << 40));
}

// No other site may frame the page and lay its own buttons over Stop.
constexpr std::pair<std::string_view, std::string_view> framingHeaders[] = {
    {"X-Frame-Options", "DENY"},
    {"Content-Security-Policy", "frame-ancestors 'none'"},
};

// Written by the server itself: httplib never finished reading this head.
std::string headRefusalReply(HeadRefusal refusal) {
  const bool target = refusal == HeadRefusal::TargetTooLong;
  const Reply reply = target ? ErrorReply(414, "that request's address is too long")
                             : ErrorReply(431, "that request's headers are too large");
  std::string text = target ? "HTTP/1.1 414 URI Too Long\r\n" : "HTTP/1.1 431 Request Header Fields Too Large\r\n";
  text += "Content-Type: " + reply.contentType + "\r\n";
  for (const auto& [name, value] : framingHeaders) text += std::string(name) + ": " + std::string(value) + "\r\n";
  for (const auto& [name, value] : reply.headers) text += name + ": " + value + "\r\n";
  text += "Content-Length: " + std::to_string(reply.body.size()) + "\r\nConnection: close\r\n\r\n";
  return text + reply.body;
}

}  // namespace

class Server::Impl final : public httplib::Server {
 public:
  Impl(Router router, ServerOptions options)
      : router_(std::move(router)), options_(std::move(options)) {
    new_task_queue = [max = options_.maxConnections] { return new ConnectionPool(max); };
    // Only for the Keep-Alive header; the connection loop below keeps time.
    set_keep_alive_max_count(requestsPerConnection);
    // On every answer, httplib's own included.
    httplib::Headers framing;
    for (const auto& [name, value] : framingHeaders) framing.emplace(name, value);
    set_default_headers(std::move(framing));
    set_keep_alive_timeout(std::max<time_t>(
        1, std::chrono::duration_cast<std::chrono::seconds>(options_.headerTimeout).count()));
    set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
      if (readsBody(request)) return HandlerResponse::Unhandled;
      answer(request, response, nullptr);
      return HandlerResponse::Handled;
    });
    const auto withBody = [this](const httplib::Request& request, httplib::Response& response,
                                 const httplib::ContentReader& reader) {
      answer(request, response, &reader);
    };
    // Every path, a decoded line feed included ("." would miss it, and httplib
    // would then read the whole body itself, past every limit and check).
    constexpr const char* everyPath = R"([\s\S]*)";
    Post(everyPath, withBody);
    Put(everyPath, withBody);
    Patch(everyPath, withBody);
    Delete(everyPath, withBody);
    set_expect_100_continue_handler([this](const httplib::Request& request, httplib::Response& response) {
      return answerEarly(request, response);
    });
  }

  ~Impl() override {
    if (listenFd_ >= 0) ::close(listenFd_);
  }

  std::optional<std::string> Listen(const std::string& address) {
    return ListenTCP(address, listenFd_);
  }

  int Port() const { return ListenerPort(listenFd_); }

  void Serve() {
    if (listenFd_ < 0 || stopping_) return;
    svr_sock_ = listenFd_;
    // Returns once Stop has shut the listener down; httplib closes it then.
    listen_after_bind();
    std::lock_guard lock(connectionsMutex_);
    listenFd_ = -1;
  }

  void Stop() {
    stopping_ = true;
    std::lock_guard lock(connectionsMutex_);
    // A shut-down listener fails the accept loop whether or not it has begun.
    if (listenFd_ >= 0 && !listenerShut_) ::shutdown(listenFd_, SHUT_RDWR);
    listenerShut_ = true;
    for (const auto& [thread, connection] : connections_) ::shutdown(connection->fd, SHUT_RDWR);
  }

 private:
  struct Connection {
    int fd;
    ConnectionStream stream;
    // When the wait for the current request began.
    Clock::time_point requestStart{};
    bool closeAfterReply = false;
    // Counted among the connections receiving a request; guarded by
    // connectionsMutex_.
    bool reading = false;
  };

  bool process_and_close_socket(socket_t fd) override {
    SetNoDelay(fd);
    Connection connection{fd, ConnectionStream(fd, options_.stallTimeout)};
    enroll(&connection);
    for (std::size_t served = 0; served < requestsPerConnection && !stopping_; ++served) {
      startReading(connection);
      connection.requestStart = Clock::now();
      connection.stream.beginHead(connection.requestStart + options_.headerTimeout);
      bool closed = false;
      const bool written = process_request(connection.stream, served + 1 == requestsPerConnection, closed,
                                           [this, &connection](httplib::Request& request) {
                                             connection.stream.endReading();
                                             stopReading(connection);
                                             // Replies are whole: httplib would cut
                                             // a body to a Range and still say 200.
                                             request.ranges.clear();
                                           });
      connection.stream.endReading();
      stopReading(connection);
      if (connection.stream.refusal() != HeadRefusal::None) {
        connection.stream.sendRefusal(headRefusalReply(connection.stream.refusal()));
        connection.closeAfterReply = true;
        break;
      }
      if (!written || closed || connection.closeAfterReply) break;
    }
    withdraw();
    if (connection.closeAfterReply) linger(fd);
    ::close(fd);
    return true;
  }

  void enroll(Connection* connection) {
    std::lock_guard lock(connectionsMutex_);
    connections_[std::this_thread::get_id()] = connection;
    if (stopping_) ::shutdown(connection->fd, SHUT_RDWR);
  }

  void withdraw() {
    std::lock_guard lock(connectionsMutex_);
    const auto found = connections_.find(std::this_thread::get_id());
    if (found == connections_.end()) return;
    if (found->second->reading) --reading_;
    connections_.erase(found);
  }

  // Idle and slow clients must not take every thread, nor keep a request
  // that has just come from being read. So at most maxReading connections
  // wait for or receive a request; one more cuts off, of those whose thread
  // waits for bytes that haven't come, the one quiet the longest. A request
  // already in the socket or the buffer is never cut off: its thread only
  // needs to run. (Should every reader have bytes to take, the cap is passed
  // until they are taken.) The other threads stay for requests that have
  // come whole.
  void startReading(Connection& connection) {
    std::lock_guard lock(connectionsMutex_);
    if (connection.reading) return;
    if (reading_ >= std::max<std::size_t>(1, options_.maxReading)) {
      if (Connection* quietest = quietestWaiting()) {
        quietest->reading = false;
        --reading_;
        ::shutdown(quietest->fd, SHUT_RDWR);
      }
    }
    connection.reading = true;
    ++reading_;
  }

  // Of the connections reading, the one quiet the longest whose thread waits
  // and whose socket holds nothing; none when there is no such connection.
  // Called with connectionsMutex_ held.
  Connection* quietestWaiting() {
    std::vector<Connection*> waiting;
    std::vector<pollfd> sockets;
    for (const auto& [thread, other] : connections_) {
      if (!other->reading || !other->stream.waiting()) continue;
      waiting.push_back(other);
      sockets.push_back(pollfd{.fd = other->fd, .events = POLLIN, .revents = 0});
    }
    if (sockets.empty() || ::poll(sockets.data(), sockets.size(), 0) < 0) return nullptr;
    Connection* quietest = nullptr;
    for (std::size_t i = 0; i < waiting.size(); ++i) {
      if (sockets[i].revents != 0) continue;
      if (!quietest || waiting[i]->stream.lastHeard() < quietest->stream.lastHeard()) quietest = waiting[i];
    }
    return quietest;
  }

  void stopReading(Connection& connection) {
    std::lock_guard lock(connectionsMutex_);
    if (!connection.reading) return;
    connection.reading = false;
    --reading_;
  }

  // The connection this thread serves; handlers run on the connection's thread.
  Connection* current() {
    std::lock_guard lock(connectionsMutex_);
    const auto found = connections_.find(std::this_thread::get_id());
    return found == connections_.end() ? nullptr : found->second;
  }

  // httplib hands a body reader only to the handlers of these methods.
  static bool readsBody(const httplib::Request& request) {
    const std::string& method = request.method;
    return hasBody(request) && (method == "POST" || method == "PUT" || method == "PATCH" || method == "DELETE");
  }

  // A client that waits before sending its body: refused requests and bodies
  // announced over their route's limit are answered before any of it comes.
  int answerEarly(const httplib::Request& request, httplib::Response& response) {
    const auto length = declaredLength(request);
    const bool tooLarge = !request.has_header("Transfer-Encoding") && length &&
                          *length > router_.BodyLimit(request.method, request.path);
    if (!tooLarge && !crossSiteRefusal(request, ownName())) return 100;
    answer(request, response, nullptr);
    // This early answer is written without the length httplib adds otherwise.
    response.set_header("Content-Length", std::to_string(response.body.size()));
    return response.status;
  }

  void answer(const httplib::Request& request, httplib::Response& response,
              const httplib::ContentReader* reader) {
    bool consumed = !hasBody(request);
    Reply reply;
    try {
      if (const auto refusal = crossSiteRefusal(request, ownName())) {
        reply = ErrorReply(403, *refusal);
      } else {
        Request routed(request.method, request.path, fieldsOf(request.params), fieldsOf(request.headers),
                       [&](std::size_t limit) { return readBody(request, reader, limit, consumed); });
        reply = router_.Dispatch(routed);
      }
    } catch (const std::exception&) {
      reply = ErrorReply(500, "the bridge couldn't answer that request");
    }
    if (!consumed) {
      if (Connection* connection = current()) connection->closeAfterReply = true;
      reply.headers.emplace_back("Connection", "close");
    }
    fill(std::move(reply), request.method == "HEAD", response);
  }

  Body readBody(const httplib::Request& request, const httplib::ContentReader* reader, std::size_t limit,
                bool& consumed) {
    if (!hasBody(request)) return Body{};
    std::uint64_t expected = limit;
    if (!request.has_header("Transfer-Encoding")) {
      const auto length = declaredLength(request);
      if (!length) return Body{.outcome = Body::Outcome::Broken, .bytes = {}};
      if (*length > limit) return Body{.outcome = Body::Outcome::TooLarge, .bytes = {}};
      expected = *length;
    }
    if (!reader) return Body{.outcome = Body::Outcome::TooLarge, .bytes = {}};
    Connection* connection = current();
    if (connection) {
      startReading(*connection);
      connection->stream.beginBody(connection->requestStart + options_.headerTimeout + bodyTime(expected));
    }
    Body body;
    bool over = false;
    const bool whole = (*reader)([&](const char* data, std::size_t size) {
      const std::size_t room = limit - body.bytes.size();
      if (size > room) {
        body.bytes.append(data, room);
        over = true;
        return false;
      }
      body.bytes.append(data, size);
      return true;
    });
    if (connection) {
      connection->stream.endReading();
      stopReading(*connection);
    }
    if (over) {
      body.outcome = Body::Outcome::TooLarge;
    } else if (!whole) {
      body.outcome = Body::Outcome::Broken;
    } else {
      consumed = true;
    }
    return body;
  }

  std::string ownName() const { return options_.ownName ? options_.ownName() : std::string(); }

  Router router_;
  ServerOptions options_;
  int listenFd_ = -1;
  bool listenerShut_ = false;
  std::atomic<bool> stopping_ = false;
  std::mutex connectionsMutex_;
  std::unordered_map<std::thread::id, Connection*> connections_;
  std::size_t reading_ = 0;
};

Server::Server(Router router, ServerOptions options)
    : impl_(std::make_unique<Impl>(std::move(router), std::move(options))) {}

Server::~Server() = default;

std::optional<std::string> Server::Listen(const std::string& address) { return impl_->Listen(address); }

int Server::Port() const { return impl_->Port(); }

void Server::Serve() { impl_->Serve(); }

void Server::Stop() { impl_->Stop(); }

}  // namespace bridge
