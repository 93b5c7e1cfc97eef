// The loop's side of the connections: accepting them, reading heads,
// writing replies, lingering, time-outs and making room at the cap.
#include <malloc.h>

#include <boost/asio/write.hpp>
#include <limits>

#include "bridge/http_server_impl.hpp"
#include "grbl/text.hpp"

namespace bridge {

void Server::Impl::Serve() {
  if (listenFd_ < 0 || stopping_) return;
  sockaddr_storage local{};
  socklen_t length = sizeof local;
  ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&local), &length);
  protocol_ = local.ss_family == AF_INET6 ? tcp::v6() : tcp::v4();
  boost::system::error_code ignored;
  threads_ = std::make_unique<Threads>(
      [this](std::vector<Shared> taken, Urgency reach) { serveRequests(std::move(taken), reach); },
      options_.requestThreads, options_.urgentThreads);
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
  if (got > 0) c.buffer.assign(first.data(), static_cast<std::size_t>(got));
  Intake in = got > 0 ? intake(c) : Intake{};
  if (in.kind == Intake::Kind::Ready) {
    if (queue(connection)) return;
    in = Intake{.kind = Intake::Kind::Refused, .refusal = {}};
  }
  asio::post(loop_, [this, connection, in = std::move(in)]() mutable {
    adopt(connection);
    if (connection->state == State::Closed) return;
    if (in.kind == Intake::Kind::Coming) {
      beginWaiting(connection);
    } else if (in.refusal.empty()) {
      close(*connection);
    } else {
      write(connection, std::move(in.refusal), true);
    }
  });
}

// The one intake of a request's head, whatever thread or state it comes
// from: looks at what the buffer holds and, once the head is whole, reads it
// into the request on its way.
Server::Impl::Intake Server::Impl::intake(Connection& c) {
  const auto scan = c.scanner.Scan(c.buffer);
  if (scan.refusal != HeadRefusal::None) {
    c.buffer.clear();
    return {.kind = Intake::Kind::Refused, .refusal = HeadRefusalReply(scan.refusal)};
  }
  if (scan.end == 0) return {};
  unlistHead(c);
  Urgency urgency = Urgency::Other;
  if (auto refusal = prepare(c, scan.end, urgency)) {
    c.buffer.clear();
    return {.kind = Intake::Kind::Refused, .refusal = std::move(*refusal)};
  }
  // What is left is the body's start or the next request: the head's room
  // goes back.
  c.buffer.shrink_to_fit();
  return {.kind = Intake::Kind::Ready, .refusal = {}};
}

// Hands a request whose head is in to the request threads; false once
// they are closing.
bool Server::Impl::queue(const Shared& connection) {
  connection->state = State::Queued;
  connection->queuedAt = Clock::now();
  return threads_->Push(connection, connection->urgency);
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
  Intake in = intake(*connection);
  switch (in.kind) {
    case Intake::Kind::Coming: watch(connection); return;
    case Intake::Kind::Refused: write(connection, std::move(in.refusal), true); return;
    case Intake::Kind::Ready:
      if (!queue(connection)) close(*connection);
      return;
  }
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

}  // namespace bridge
