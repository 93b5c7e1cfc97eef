/*
 * Connects to one host and port over TCP without blocking, and turns what happens on the socket
 * into TransportEvents for a single handler. start() looks the host up on a worker thread, and
 * looked() passes the addresses to tryNextAddress(), which connectFinished() calls again until one
 * answers or none is left. Once connected, readable() delivers what arrives and flush() empties
 * outgoing_, both driven by socket notifiers. Failures, the time limit and close() meet in end(),
 * which tears the socket down and sends the final TransportClosed through deliver().
 */
#include "app/laser/link/transport.hpp"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <initializer_list>

#include "grbl/text.hpp"

namespace {

constexpr const char* refusedSentence =
    "The laser refused the connection. Check the port, and that ser2net or the bridge is running.";
constexpr const char* unreachableSentence =
    "Can't reach the laser. Check the address, and that this computer is on the same network.";
constexpr const char* lostSentence = "The connection to the laser was lost.";
constexpr const char* peerClosedSentence = "The laser closed the connection";

// Code 0 means there is no error number, so it matches no list and the decision falls to the
// message text.
bool oneOf(int code, std::initializer_list<int> codes) {
  return code != 0 && std::find(codes.begin(), codes.end(), code) != codes.end();
}

bool containsAny(const std::string& text, std::initializer_list<const char*> words) {
  return std::any_of(words.begin(), words.end(),
                     [&](const char* word) { return text.find(word) != std::string::npos; });
}

void setOption(int socket, int level, int option, int value) {
  // A laser link works without any of them; a failure is not the user's concern.
  [[maybe_unused]] const int ignored = ::setsockopt(socket, level, option, &value, sizeof value);
}

}  // namespace

// The addresses of the host, looked up off the UI thread.
struct TcpTransport::Lookup {
  std::vector<sockaddr_storage> addresses;
  std::vector<socklen_t> lengths;
  std::string error;  // the resolver's words when nothing was found
  int code = 0;       // errno when the resolver failed in a system call
};

TcpTransport::TcpTransport(std::string host, int port, QObject* parent)
    : QObject(parent), host_(std::move(host)), port_(port) {
  limit_.setSingleShot(true);
  // The limit covers the lookup and every address tried together, not each attempt on its own.
  QObject::connect(&limit_, &QTimer::timeout, this, [this] {
    end(closing_ ? std::nullopt : std::optional(describe({SocketFailure::Kind::timeLimit, 0, {}, {}})), false);
  });
}

TcpTransport::~TcpTransport() { teardown(); }

void TcpTransport::start(std::function<void(const TransportEvent&)> onEvent) {
  onEvent_ = std::move(onEvent);
  limit_.start(connectLimit);
  const std::string host = host_;
  const std::string port = grbl::FormatInt(port_);
  // The worker gets copies of host and port and never touches this object. The continuation has
  // this as its context, so it runs on the object's own thread.
  QtConcurrent::run([host, port] {
    auto lookup = std::make_shared<Lookup>();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const int status = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    if (status != 0) {
      lookup->error = status == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(status);
      if (status == EAI_SYSTEM) lookup->code = errno;
      return lookup;
    }
    for (const addrinfo* at = found; at; at = at->ai_next) {
      // sockaddr_storage has room for IPv4 and IPv6 alike. The copy is needed because freeaddrinfo
      // releases the resolver's list before the addresses are used.
      sockaddr_storage address{};
      std::memcpy(&address, at->ai_addr, at->ai_addrlen);
      lookup->addresses.push_back(address);
      lookup->lengths.push_back(at->ai_addrlen);
    }
    ::freeaddrinfo(found);
    return lookup;
  }).then(this, [this](std::shared_ptr<Lookup> lookup) { looked(std::move(lookup)); });
}

void TcpTransport::looked(std::shared_ptr<Lookup> lookup) {
  // A running lookup can't be called back: the time limit or close() may have ended the link
  // meanwhile, and the late result is dropped.
  if (ended_) return;
  if (lookup->addresses.empty()) {
    if (closing_) return end(std::nullopt, false);
    // describe() recognises "host lookup" in this message, so the wording must stay in step with
    // its list. The resolver's own words then replace those derived from the code.
    SocketFailure failure = socketFailure(lookup->code, "Failed host lookup");
    failure.osMessage = lookup->error;
    return end(describe(failure), false);
  }
  lookup_ = std::move(lookup);
  tryNextAddress();
}

SocketFailure TcpTransport::socketFailure(int code, std::string message) const {
  return {SocketFailure::Kind::socket, code, std::move(message), code ? std::strerror(code) : ""};
}

// Tries each address the host has, in the resolver's order; the last
// failure is the one reported.
void TcpTransport::tryNextAddress() {
  // nextAddress_ is a member so that the loop can stop and resume. With two addresses, the first
  // pending and then refused, connectFinished() comes back with nextAddress_ at 1 and the second
  // is tried.
  while (nextAddress_ < lookup_->addresses.size()) {
    const std::size_t at = nextAddress_++;
    const auto* address = reinterpret_cast<const sockaddr*>(&lookup_->addresses[at]);
    socket_ = ::socket(address->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (socket_ < 0) {
      lastError_ = errno;
      continue;
    }
    if (::connect(socket_, address, lookup_->lengths[at]) == 0) return connected();
    // A non-blocking connect normally reports that it is still in progress; the socket turns
    // writable once the attempt is over.
    if (errno == EINPROGRESS) {
      writeNotifier_ = std::make_unique<QSocketNotifier>(socket_, QSocketNotifier::Write);
      QObject::connect(writeNotifier_.get(), &QSocketNotifier::activated, this, [this] { connectFinished(); });
      return;
    }
    lastError_ = errno;
    ::close(socket_);
    socket_ = -1;
  }
  end(closing_ ? std::nullopt : std::optional(describe(socketFailure(lastError_, "Connection failed"))), false);
}

void TcpTransport::connectFinished() {
  writeNotifier_.reset();
  int error = 0;
  socklen_t length = sizeof error;
  // Writable means decided, not successful: SO_ERROR holds the outcome, 0 for a connection.
  if (::getsockopt(socket_, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
  if (error == 0) return connected();
  lastError_ = error;
  ::close(socket_);
  socket_ = -1;
  tryNextAddress();
}

void TcpTransport::connected() {
  // Left running, the timer would end a working link 5 s after start().
  limit_.stop();
  if (closing_) return end(std::nullopt, false);
  connected_ = true;
  setOption(socket_, IPPROTO_TCP, TCP_NODELAY, 1);
  // A laser that loses power sends nothing more: keep-alive notices within
  // about 11 s instead of the system's two hours.
  setOption(socket_, SOL_SOCKET, SO_KEEPALIVE, 1);
  // Five seconds of silence, then three probes 2 s apart: 5 + 3 × 2 = 11 s until a dead peer is
  // noticed.
  setOption(socket_, IPPROTO_TCP, TCP_KEEPIDLE, 5);
  setOption(socket_, IPPROTO_TCP, TCP_KEEPINTVL, 2);
  setOption(socket_, IPPROTO_TCP, TCP_KEEPCNT, 3);
  readNotifier_ = std::make_unique<QSocketNotifier>(socket_, QSocketNotifier::Read);
  QObject::connect(readNotifier_.get(), &QSocketNotifier::activated, this, [this] { readable(); });
  deliver(TransportConnected{});
}

void TcpTransport::readable() {
  char buffer[65536];
  // The handler may close the link from inside deliver(), which sets socket_ to -1, so ended_ is
  // checked again before each read.
  while (!ended_) {
    const ssize_t n = ::recv(socket_, buffer, sizeof buffer, 0);
    if (n > 0) {
      deliver(TransportData{std::string(buffer, static_cast<std::size_t>(n))});
      continue;
    }
    if (n == 0) return end(closing_ ? std::nullopt : std::optional<std::string>(peerClosedSentence), false);
    if (errno == EINTR) continue;
    // Everything waiting has been read; the notifier calls again when more arrives.
    if (errno == EAGAIN || errno == EWOULDBLOCK) return;
    return end(describe(socketFailure(errno, "Reading failed")), false);
  }
}

void TcpTransport::send(std::string_view bytes) {
  if (socket_ < 0 || !connected_ || ended_) return;
  // New bytes go behind those still unsent, so the order holds even while the socket is full.
  outgoing_.append(bytes);
  flush();
}

void TcpTransport::flush() {
  while (!outgoing_.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error instead of a signal
    // that would kill the process.
    const ssize_t n = ::send(socket_, outgoing_.data(), outgoing_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      // The system may take just a part: of 100 bytes with 60 accepted, the last 40 stay queued
      // for the next round.
      outgoing_.erase(0, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!writeNotifier_) {
        writeNotifier_ = std::make_unique<QSocketNotifier>(socket_, QSocketNotifier::Write);
        QObject::connect(writeNotifier_.get(), &QSocketNotifier::activated, this, [this] { flush(); });
      }
      return;
    }
    // The owner is usually in the middle of writing: the end comes from the
    // event loop, not from inside its call.
    return end(describe(socketFailure(n < 0 ? errno : EPIPE, "Writing failed")), true);
  }
  // With nothing left to send the notifier must go, as a writable socket would keep waking the
  // event loop.
  writeNotifier_.reset();
}

void TcpTransport::close() {
  closing_ = true;
  end(std::nullopt, true);
}

void TcpTransport::end(std::optional<std::string> reason, bool later) {
  // The first end wins: a later failure or a second close() neither changes the reason nor adds an
  // event.
  if (ended_) return;
  ended_ = true;
  teardown();
  if (!later) return deliver(TransportClosed{std::move(reason)});
  QMetaObject::invokeMethod(
      this, [this, reason = std::move(reason)] { deliver(TransportClosed{reason}); }, Qt::QueuedConnection);
}

// Can run twice, from end() and then the destructor, since socket_ is -1 after the first. The
// notifiers go before the descriptor they watch is closed.
void TcpTransport::teardown() {
  limit_.stop();
  readNotifier_.reset();
  writeNotifier_.reset();
  outgoing_.clear();
  if (socket_ >= 0) ::close(socket_);
  socket_ = -1;
}

void TcpTransport::deliver(const TransportEvent& event) {
  if (closed_) return;
  const bool last = std::holds_alternative<TransportClosed>(event);
  if (!last && ended_) return;
  // Set before the handler runs, so a call back into the transport from there can't bring a second
  // TransportClosed.
  if (last) closed_ = true;
  if (onEvent_) onEvent_(event);
}

std::string TcpTransport::describe(const SocketFailure& failure) {
  if (failure.kind == SocketFailure::Kind::timeLimit) return unreachableSentence;
  if (failure.kind == SocketFailure::Kind::other) return failure.message;
  // The checks run from specific to general and the first match decides. Code 111 gives the
  // refused sentence whatever the text says; code 0 with "Failed host lookup" passes the number
  // lists and is caught by its words. With no match, the system's words are shown, then the
  // message.
  const int code = failure.code;
  const std::string text = grbl::ToLower(failure.message + " " + failure.osMessage);
  if (oneOf(code, {111, 61, 10061}) || containsAny(text, {"refused"})) return refusedSentence;
  if (containsAny(text, {"host lookup", "nodename", "no such host", "name or service"})) {
    return "Can't find that address.";
  }
  if (oneOf(code, {110, 60, 10060, 113, 65, 10065, 101, 51, 10051, 112, 64, 10064, 100, 50, 10050}) ||
      containsAny(text, {"timed out", "unreachable"})) {
    return unreachableSentence;
  }
  if (oneOf(code, {104, 54, 10054, 32, 107, 57, 10057, 10053}) || containsAny(text, {"reset", "broken pipe"})) {
    return lostSentence;
  }
  if (!failure.osMessage.empty()) return failure.osMessage;
  return failure.message;
}
