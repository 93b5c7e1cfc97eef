#include "bridge/http_server.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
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
  ConnectionStream(int fd, std::chrono::milliseconds stall, std::uint64_t leastRate,
                   std::chrono::milliseconds rateWindow)
      : fd_(fd), stall_(stall), leastRate_(leastRate), rateWindow_(std::max(rateWindow, std::chrono::milliseconds(1))) {
    heard();
  }

  void beginHead(Clock::time_point deadline) {
    phase_ = Phase::Head;
    deadline_ = deadline;
    head_.clear();
    headBytes_ = 0;
    headLines_ = 0;
    heard();
  }
  void beginBody(Clock::time_point deadline) {
    phase_ = Phase::Body;
    deadline_ = deadline;
    lineBytes_ = 0;
    bodyBytes_ = 0;
    bodyStart_ = Clock::now();
    samples_.assign(1, Sample{bodyStart_, 0});
  }
  // The head or body is in; what comes next is the bridge's own work.
  void endReading() {
    phase_ = Phase::Answer;
    deadline_.reset();
  }

  // The current request's head as it came, for what httplib leaves out of
  // its parsed form (fields without a value, names with blanks).
  const std::string& head() const { return head_; }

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
    // A body's rate is judged while its client keeps quiet, too.
    const auto until = Clock::now() + readTimeout();
    const auto slice = phase_ == Phase::Body ? std::max(rateWindow_ / 30, std::chrono::milliseconds(1)) : stall_;
    bool ready = false;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
      ready = waitFor(fd_, POLLIN, std::min(left, slice)) != 0;
      if (ready || left <= slice || tooSlow()) break;
    }
    waiting_ = false;
    return ready;
  }

  bool is_writable() const override {
    const short events = waitFor(fd_, POLLOUT, stall_);
    return (events & POLLOUT) != 0 && (events & (POLLERR | POLLHUP)) == 0;
  }

  ssize_t read(char* ptr, size_t size) override {
    if (refusal_ != HeadRefusal::None || tooSlow()) return -1;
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

  // True once a body has brought less than the least rate over the last
  // window. Samples of the byte count, taken a window's 32nd apart at most,
  // stand for the count at the window's start: the oldest one that isn't
  // inside it, which counts a little more than the window holds, never less.
  bool tooSlow() const {
    if (phase_ != Phase::Body) return false;
    const auto now = Clock::now();
    if (now - bodyStart_ < rateWindow_) return false;
    const auto windowStart = now - rateWindow_;
    std::uint64_t before = 0;
    for (const Sample& sample : samples_) {
      if (sample.at > windowStart) break;
      before = sample.bytes;
    }
    const auto ms = static_cast<std::uint64_t>(rateWindow_.count());
    return (bodyBytes_ - before) * 1000 < leastRate_ * ms;
  }

  void countBody(std::size_t got) {
    bodyBytes_ += got;
    const auto now = Clock::now();
    if (now - samples_.back().at >= rateWindow_ / 32) samples_.push_back(Sample{now, bodyBytes_});
    // Only the newest sample at or before the window's start is still needed.
    while (samples_.size() > 1 && samples_[1].at <= now - rateWindow_) samples_.pop_front();
  }

  // httplib reads lines a byte at a time: in a head every byte counts, in a
  // body the bytes of the line being read.
  void count(const char* ptr, std::size_t asked, std::size_t got) {
    const std::string_view bytes(ptr, got);
    if (phase_ == Phase::Body) countBody(got);
    if (phase_ == Phase::Head) {
      head_.append(bytes);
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

  struct Sample {
    Clock::time_point at;
    std::uint64_t bytes;
  };

  int fd_;
  std::chrono::milliseconds stall_;
  std::uint64_t leastRate_;
  std::chrono::milliseconds rateWindow_;
  Clock::time_point bodyStart_{};
  std::uint64_t bodyBytes_ = 0;
  std::deque<Sample> samples_;
  Phase phase_ = Phase::Answer;
  std::optional<Clock::time_point> deadline_;
  std::string head_;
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

// Whether a request's head, as far as it has come, asks an urgent route:
// none while its first line or its end hasn't come.
enum class Triage { Unknown, Urgent, Other };

Triage triage(std::string_view head, const std::vector<std::pair<std::string, std::string>>& urgent) {
  const bool whole = head.find("\r\n\r\n") != std::string_view::npos || head.find("\n\n") != std::string_view::npos;
  const auto space = head.find(' ');
  if (space == std::string_view::npos) return whole ? Triage::Other : Triage::Unknown;
  const auto targetEnd = head.find_first_of(" ?\r\n", space + 1);
  if (targetEnd == std::string_view::npos) return whole ? Triage::Other : Triage::Unknown;
  const std::string_view method = head.substr(0, space);
  const std::string_view path = head.substr(space + 1, targetEnd - space - 1);
  const bool asked = std::any_of(urgent.begin(), urgent.end(), [&](const auto& route) {
    return route.first == method && route.second == path;
  });
  if (!asked) return Triage::Other;
  // Only a head that has come whole: a half-sent one would hold a kept thread.
  return whole ? Triage::Urgent : Triage::Unknown;
}

// One thread per connection, started when no idle one is waiting, up to a
// cap. A connection beyond the cap waits; while it does, a triage thread
// looks at the head it has sent (without taking it) and gives a whole
// request of an urgent route to one of a few threads kept for those, so
// long polls, picture streams and slow clients filling every other thread
// can't hold up a stop. A kept thread answers that one request and closes.
// At most `maxWaiting` connections wait: one more closes the oldest of those
// not asking an urgent route, so a flood can't use up the process's files.
class ConnectionPool {
 public:
  using Serve = std::function<void(int fd, bool kept)>;

  ConnectionPool(std::size_t maxThreads, std::size_t keptThreads, std::size_t maxWaiting,
                 std::vector<std::pair<std::string, std::string>> urgent, Serve serve)
      : max_(std::max<std::size_t>(1, maxThreads)),
        kept_(keptThreads),
        maxWaiting_(std::max<std::size_t>(1, maxWaiting)),
        urgent_(std::move(urgent)),
        serve_(std::move(serve)),
        triager_([this] { triageLoop(); }) {}

  ~ConnectionPool() { Shutdown(); }
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;

  void Add(int fd) {
    std::lock_guard lock(mutex_);
    if (closing_) {
      ::close(fd);
      return;
    }
    if (waiting_.size() >= maxWaiting_) dropOne();
    waiting_.push_back(Waiting{.id = ++lastId_, .fd = fd});
    if (idle_ < waiting_.size() && threads_.size() < max_) threads_.emplace_back([this] { work(false); });
    ready_.notify_all();
    looked_.notify_one();
  }

  // Ends the waits, closes the connections still waiting and joins every thread.
  void Shutdown() {
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
      for (const Waiting& waiting : waiting_) ::close(waiting.fd);
      waiting_.clear();
    }
    ready_.notify_all();
    looked_.notify_all();
    if (triager_.joinable()) triager_.join();
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mutex_);
      threads.swap(threads_);
      for (auto& thread : keptThreads_) threads.push_back(std::move(thread));
      keptThreads_.clear();
    }
    for (auto& thread : threads) thread.join();
  }

  // Shuts the waiting connections' sockets down so their clients see the end.
  void ShutDownWaiting() {
    std::lock_guard lock(mutex_);
    for (const Waiting& waiting : waiting_) ::shutdown(waiting.fd, SHUT_RDWR);
  }

 private:
  struct Waiting {
    std::uint64_t id = 0;
    int fd = -1;
    Triage triage = Triage::Unknown;
    int peeked = 0;  // bytes seen at the last look
  };

  // Called with mutex_ held.
  void dropOne() {
    auto victim = std::find_if(waiting_.begin(), waiting_.end(), [](const Waiting& w) { return w.triage == Triage::Other; });
    if (victim == waiting_.end()) {
      victim = std::find_if(waiting_.begin(), waiting_.end(), [](const Waiting& w) { return w.triage != Triage::Urgent; });
    }
    if (victim == waiting_.end()) victim = waiting_.begin();
    ::close(victim->fd);
    waiting_.erase(victim);
  }

  // The next connection for a thread, urgent ones first; none for a kept
  // thread when no urgent one waits. Called with mutex_ held.
  std::optional<Waiting> take(bool kept) {
    auto found = std::find_if(waiting_.begin(), waiting_.end(), [](const Waiting& w) { return w.triage == Triage::Urgent; });
    if (found == waiting_.end()) {
      if (kept || waiting_.empty()) return std::nullopt;
      found = waiting_.begin();
    }
    Waiting taken = *found;
    waiting_.erase(found);
    return taken;
  }

  bool urgentWaiting() const {
    return std::any_of(waiting_.begin(), waiting_.end(), [](const Waiting& w) { return w.triage == Triage::Urgent; });
  }

  void work(bool kept) {
    std::unique_lock lock(mutex_);
    for (;;) {
      std::size_t& idle = kept ? keptIdle_ : idle_;
      ++idle;
      ready_.wait(lock, [&] { return closing_ || (kept ? urgentWaiting() : !waiting_.empty()); });
      --idle;
      if (closing_) return;
      const auto taken = take(kept);
      if (!taken) continue;
      lock.unlock();
      serve_(taken->fd, kept && taken->triage == Triage::Urgent);
      lock.lock();
    }
  }

  // Looks at the waiting connections' heads every few milliseconds, and at
  // once when one is added.
  void triageLoop() {
    struct Look {
      std::uint64_t id;
      Triage triage;
      int peeked;
      bool gone;
    };
    std::unique_lock lock(mutex_);
    while (!closing_) {
      std::vector<Waiting> unknown;
      for (const Waiting& waiting : waiting_) {
        if (waiting.triage == Triage::Unknown) unknown.push_back(waiting);
      }
      if (unknown.empty()) {
        looked_.wait(lock);
        continue;
      }
      lock.unlock();
      std::vector<pollfd> sockets;
      for (const Waiting& waiting : unknown) sockets.push_back(pollfd{.fd = waiting.fd, .events = POLLIN, .revents = 0});
      std::vector<Look> looks;
      if (::poll(sockets.data(), sockets.size(), 0) > 0) {
        std::array<char, 4096> head{};
        for (std::size_t i = 0; i < unknown.size(); ++i) {
          if (sockets[i].revents == 0) continue;
          // A head that hasn't grown since the last look needn't be read again.
          int available = 0;
          if (::ioctl(unknown[i].fd, FIONREAD, &available) == 0 && available != 0 && available == unknown[i].peeked) continue;
          const ssize_t got = ::recv(unknown[i].fd, head.data(), head.size(), MSG_PEEK | MSG_DONTWAIT);
          if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
          if (got <= 0) {
            // The client left before its turn.
            looks.push_back(Look{unknown[i].id, Triage::Other, 0, true});
            continue;
          }
          Triage seen = triage(std::string_view(head.data(), static_cast<std::size_t>(got)), urgent_);
          if (seen == Triage::Unknown && static_cast<std::size_t>(got) == head.size()) seen = Triage::Other;
          looks.push_back(Look{unknown[i].id, seen, static_cast<int>(got), false});
        }
      }
      lock.lock();
      for (const Look& look : looks) {
        const auto found = std::find_if(waiting_.begin(), waiting_.end(), [&](const Waiting& w) { return w.id == look.id; });
        if (found == waiting_.end()) continue;  // a thread took it meanwhile
        if (look.gone) {
          ::close(found->fd);
          waiting_.erase(found);
          continue;
        }
        found->triage = look.triage;
        found->peeked = look.peeked;
      }
      const auto urgent = static_cast<std::size_t>(
          std::count_if(waiting_.begin(), waiting_.end(), [](const Waiting& w) { return w.triage == Triage::Urgent; }));
      for (std::size_t spare = keptIdle_; spare < urgent && keptThreads_.size() < kept_; ++spare) {
        keptThreads_.emplace_back([this] { work(true); });
      }
      if (urgent > 0) ready_.notify_all();
      looked_.wait_for(lock, triageInterval);
    }
  }

  static constexpr std::chrono::milliseconds triageInterval{10};

  const std::size_t max_;
  const std::size_t kept_;
  const std::size_t maxWaiting_;
  const std::vector<std::pair<std::string, std::string>> urgent_;
  const Serve serve_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable looked_;
  std::deque<Waiting> waiting_;
  std::vector<std::thread> threads_;
  std::vector<std::thread> keptThreads_;
  std::uint64_t lastId_ = 0;
  std::size_t idle_ = 0;
  std::size_t keptIdle_ = 0;
  bool closing_ = false;
  std::thread triager_;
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

// How a request's body is framed. HTTP/1.1 lets a body be framed one way
// only; where a request gives two, a server and a proxy in front of it may
// each take a different one, and the bytes one of them counts as body the
// other reads as a second request. So such requests are refused, or framed as
// the standard says and their connection closed after the answer.
struct Framing {
  int refusal = 0;  // 400 or 501: the request can't be framed
  bool chunked = false;
  std::optional<std::uint64_t> length;  // the declared Content-Length
  // Framed by chunked despite a Content-Length: nothing after it is trusted.
  bool closeAfter = false;
};

// The elements of a comma-separated header list, white space trimmed, empty
// ones left out.
std::vector<std::string_view> listElements(std::string_view value) {
  std::vector<std::string_view> elements;
  while (!value.empty()) {
    const auto comma = value.find(',');
    const std::string_view element = TrimSpace(value.substr(0, comma));
    if (!element.empty()) elements.push_back(element);
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return elements;
}

// Read from the head as it came: httplib drops a field without a value and
// keeps a name with a blank before its colon as another name, either of which
// would hide a length from the checks while a proxy may still take it.
Framing framingOfHead(std::string_view head) {
  Framing framing;
  std::vector<std::string_view> lengths;
  std::vector<std::string> codings;
  std::size_t codingFields = 0;
  bool firstLine = true;
  while (!head.empty()) {
    const auto end = head.find('\n');
    std::string_view line = head.substr(0, end);
    head.remove_prefix(end == std::string_view::npos ? head.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (firstLine || line.empty()) {
      firstLine = false;
      continue;
    }
    const auto colon = line.find(':');
    const std::string_view name = line.substr(0, colon);
    // A folded line, a line without a colon or a name with blanks in it.
    if (colon == std::string_view::npos || name.empty() || name.find_first_of(" \t") != std::string_view::npos) {
      framing.refusal = 400;
      return framing;
    }
    const std::string lower = grbl::ToLower(name);
    const std::string_view value = line.substr(colon + 1);
    if (lower == "content-length") {
      const auto elements = listElements(value);
      if (elements.empty()) framing.refusal = 400;
      lengths.insert(lengths.end(), elements.begin(), elements.end());
    } else if (lower == "transfer-encoding") {
      ++codingFields;
      for (const std::string_view element : listElements(value)) codings.push_back(grbl::ToLower(element));
    }
  }
  // Every length given, each element of a list included, must be the same
  // whole number.
  for (const std::string_view element : lengths) {
    std::uint64_t length = 0;
    const auto [stop, error] = std::from_chars(element.data(), element.data() + element.size(), length);
    if (error != std::errc{} || stop != element.data() + element.size() ||
        (framing.length && *framing.length != length)) {
      framing.refusal = 400;
      break;
    }
    framing.length = length;
  }
  if (framing.refusal != 0 || codingFields == 0) return framing;
  // Only a body whose last coding is chunked has an end the server can find;
  // chunked applied twice is no valid request either.
  const bool chunkedOnce = std::count(codings.begin(), codings.end(), "chunked") == 1;
  if (codings.empty() || codings.back() != "chunked" || !chunkedOnce) {
    framing.refusal = 400;
  } else if (codings.size() > 1 || codingFields > 1) {
    // A coding under the chunked one (gzip, compress) the bridge doesn't decode.
    framing.refusal = 501;
  } else {
    framing.chunked = true;
    framing.closeAfter = framing.length.has_value();
  }
  return framing;
}

std::string framingRefusal(int status) {
  return status == 501 ? "that request's transfer coding isn't supported: send the body as it is or chunked"
                       : "that request's body length can't be told: it is framed two ways or its length is invalid";
}

bool hasBody(const Framing& framing) { return framing.chunked || framing.length.value_or(0) != 0; }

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

// What a body of `bytes` may take past its head's deadline at `rate` bytes a second.
std::chrono::milliseconds bodyTime(std::uint64_t bytes, std::uint64_t rate) {
  rate = std::max<std::uint64_t>(rate, 1);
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

  // Accepts every connection as it comes (the pool decides who waits) until
  // Stop.
  void Serve() {
    if (listenFd_ < 0 || stopping_) return;
    ConnectionPool pool(options_.maxConnections, options_.urgentThreads, options_.maxWaiting, options_.urgentRoutes,
                        [this](int fd, bool kept) { serveConnection(fd, kept); });
    {
      std::lock_guard lock(connectionsMutex_);
      pool_ = &pool;
    }
    // httplib ends a streamed reply once this is no longer the listener.
    svr_sock_ = listenFd_;
    while (!stopping_) {
      pollfd entry{.fd = listenFd_, .events = POLLIN, .revents = 0};
      // Stop shuts the listener down, which wakes this; the time-out only
      // covers a Stop that came between the check and the wait.
      if (::poll(&entry, 1, 200) <= 0 || stopping_) continue;
      const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        pool.Add(fd);
      } else if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      } else if (errno != EINTR && errno != ECONNABORTED && errno != EAGAIN && errno != EPROTO) {
        break;
      }
    }
    {
      std::lock_guard lock(connectionsMutex_);
      pool_ = nullptr;
    }
    pool.Shutdown();
    std::lock_guard lock(connectionsMutex_);
    ::close(listenFd_);
    listenFd_ = -1;
  }

  void Stop() {
    stopping_ = true;
    svr_sock_ = INVALID_SOCKET;
    std::lock_guard lock(connectionsMutex_);
    if (listenFd_ >= 0 && !listenerShut_) ::shutdown(listenFd_, SHUT_RDWR);
    listenerShut_ = true;
    for (const auto& [thread, connection] : connections_) ::shutdown(connection->fd, SHUT_RDWR);
    if (pool_ != nullptr) pool_->ShutDownWaiting();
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

  // Serves one connection and closes it; one on a kept thread answers a
  // single request.
  void serveConnection(int fd, bool kept) {
    const std::size_t requests = kept ? 1 : requestsPerConnection;
    SetNoDelay(fd);
    Connection connection{fd, ConnectionStream(fd, options_.stallTimeout, options_.leastRate, options_.rateWindow)};
    enroll(&connection);
    for (std::size_t served = 0; served < requests && !stopping_; ++served) {
      startReading(connection);
      connection.requestStart = Clock::now();
      connection.stream.beginHead(connection.requestStart + options_.headerTimeout);
      bool closed = false;
      bool parsed = false;
      const bool written = process_request(connection.stream, served + 1 == requests, closed,
                                           [this, &connection, &parsed](httplib::Request& request) {
                                             parsed = true;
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
      // After a head that couldn't be read, where the next request would
      // begin can't be told.
      if (!written || closed || !parsed || connection.closeAfterReply) break;
    }
    withdraw();
    if (connection.closeAfterReply) linger(fd);
    ::close(fd);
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

  // The framing of the request this thread's connection is reading.
  Framing framingOf() {
    Connection* connection = current();
    return framingOfHead(connection ? std::string_view(connection->stream.head()) : std::string_view());
  }

  // httplib hands a body reader only to the handlers of these methods.
  bool readsBody(const httplib::Request& request) {
    const std::string& method = request.method;
    const Framing framing = framingOf();
    return framing.refusal == 0 && hasBody(framing) && (method == "POST" || method == "PUT" || method == "PATCH" || method == "DELETE");
  }

  // A client that waits before sending its body: refused requests and bodies
  // announced over their route's limit are answered before any of it comes.
  int answerEarly(const httplib::Request& request, httplib::Response& response) {
    const Framing framing = framingOf();
    const bool tooLarge = !framing.chunked && framing.length &&
                          *framing.length > router_.BodyLimit(request.method, request.path);
    if (framing.refusal == 0 && !tooLarge && !crossSiteRefusal(request, ownName())) return 100;
    answer(request, response, nullptr);
    // This early answer is written without the length httplib adds otherwise.
    response.set_header("Content-Length", std::to_string(response.body.size()));
    return response.status;
  }

  void answer(const httplib::Request& request, httplib::Response& response,
              const httplib::ContentReader* reader) {
    const Framing framing = framingOf();
    bool consumed = framing.refusal == 0 && !hasBody(framing);
    Reply reply;
    try {
      if (framing.refusal != 0) {
        reply = ErrorReply(framing.refusal, framingRefusal(framing.refusal));
      } else if (const auto refusal = crossSiteRefusal(request, ownName())) {
        reply = ErrorReply(403, *refusal);
      } else {
        Request routed(request.method, request.path, fieldsOf(request.params), fieldsOf(request.headers),
                       [&](std::size_t limit) { return readBody(framing, reader, limit, consumed); });
        reply = router_.Dispatch(routed);
      }
    } catch (const std::exception&) {
      reply = ErrorReply(500, "the bridge couldn't answer that request");
    }
    if (!consumed || framing.closeAfter) {
      if (Connection* connection = current()) connection->closeAfterReply = true;
      reply.headers.emplace_back("Connection", "close");
    }
    fill(std::move(reply), request.method == "HEAD", response);
  }

  Body readBody(const Framing& framing, const httplib::ContentReader* reader, std::size_t limit,
                bool& consumed) {
    if (!hasBody(framing)) return Body{};
    std::uint64_t expected = limit;
    if (!framing.chunked) {
      const auto length = framing.length;
      if (*length > limit) return Body{.outcome = Body::Outcome::TooLarge, .bytes = {}};
      expected = *length;
    }
    if (!reader) return Body{.outcome = Body::Outcome::TooLarge, .bytes = {}};
    Connection* connection = current();
    if (connection) {
      startReading(*connection);
      connection->stream.beginBody(connection->requestStart + options_.headerTimeout + bodyTime(expected, options_.leastRate));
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
  ConnectionPool* pool_ = nullptr;  // while serving; guarded by connectionsMutex_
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
