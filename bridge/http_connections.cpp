// The connection side: accepting, reading heads, the one writer, lingering,
// each connection's deadlines and making room at the cap. Everything here
// runs on the loop threads, each connection on the one thread it was given.
#include <fcntl.h>
#include <malloc.h>

#include <boost/asio/write.hpp>
#include <limits>

#include "bridge/http_server_impl.hpp"
#include "grbl/text.hpp"

namespace bridge {

namespace {

// Loop threads, each running a context of its own: enough that a kept connection's next
// request is read as it comes while others are handed back, few enough
// to leave the cores to the request threads.
std::size_t loopThreads() { return std::clamp<std::size_t>(std::thread::hardware_concurrency() / 2, 2, 4); }

// The context whose thread this is, if any.
thread_local asio::execution_context* runningLoop = nullptr;

bool onItsLoop(serving::Connection& c) {
  return &asio::query(c.socket.get_executor(), asio::execution::context) == runningLoop;
}

bool outOfFiles(const boost::system::error_code& error) {
  const int code = error.value();
  return error.category() == boost::system::system_category() &&
         (code == EMFILE || code == ENFILE || code == ENOBUFS || code == ENOMEM);
}

}  // namespace

void Server::Impl::Serve() {
  if (listenFd_ < 0 || stopping_) return;
  sockaddr_storage local{};
  socklen_t length = sizeof local;
  ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&local), &length);
  boost::system::error_code error;
  acceptor_.assign(local.ss_family == AF_INET6 ? tcp::v6() : tcp::v4(), listenFd_, error);
  if (error) return;
  listenFd_ = -1;
  acceptor_.non_blocking(true, error);
  threads_ = std::make_unique<Threads>(
      [this](std::vector<Shared> taken, Urgency reach) { serveRequests(std::move(taken), reach); },
      [this](Shared late) { onStrand(late, [this, late] { refuseBusy(late); }); }, options_.requestThreads,
      options_.urgentThreads, std::min(options_.threadWait, options_.laserThreadWait));
  if (threads_->WatchFd() >= 0) {
    gone_.assign(::dup(threads_->WatchFd()), error);
    if (!error) asio::post(gone_.get_executor(), [this] { watchGone(); });
  }
  using Work = asio::executor_work_guard<asio::io_context::executor_type>;
  std::vector<Work> work;
  for (std::size_t i = 0; i < loopThreads(); ++i) {
    loops_.push_back(std::make_unique<asio::io_context>(1));
    work.push_back(asio::make_work_guard(*loops_.back()));
  }
  auto acceptWork = asio::make_work_guard(accepts_);
  asio::post(accepts_, [this] { accept(); });
  std::vector<std::thread> loop;
  for (const auto& context : loops_) {
    loop.emplace_back([&context = *context] {
      runningLoop = &context;
      context.run();
    });
  }
  loop.emplace_back([this] { accepts_.run(); });
  {
    std::unique_lock lock(stopMutex_);
    stopAsked_.wait(lock, [this] { return stopping_.load(); });
  }
  asio::post(accepts_, [this] { shutDown(); });
  // The requests still running end (their sockets are shut down) and hand
  // their connections back; then whatever is left closes.
  threads_->Join();
  std::vector<Shared> left;
  {
    std::lock_guard lock(lists_);
    for (const auto& [raw, connection] : connections_) left.push_back(connection);
  }
  for (const Shared& connection : left) onStrand(connection, [this, connection] { close(connection); });
  for (Work& guard : work) guard.reset();
  acceptWork.reset();
  for (auto& thread : loop) thread.join();
  std::lock_guard lock(lists_);
  connections_.clear();
  idle_.clear();
  heads_.clear();
}

// On the accepting thread: no more connections, and every one ends; those
// on a request thread once it sees the end.
void Server::Impl::shutDown() {
  boost::system::error_code ignored;
  acceptor_.close(ignored);
  acceptWait_.cancel();
  trimWait_.cancel();
  asio::post(gone_.get_executor(), [this] {
    boost::system::error_code unused;
    gone_.close(unused);
  });
  for (const Shared& connection : threads_->Close()) onStrand(connection, [this, connection] { close(connection); });
  for (const Shared& connection : threads_->Running()) {
    // Its request thread may be closing it meanwhile: the lock keeps the
    // two apart.
    onStrand(connection, [connection] {
      std::lock_guard lock(connection->lock);
      if (connection->state == State::Closed) return;
      boost::system::error_code unused;
      connection->socket.shutdown(tcp::socket::shutdown_both, unused);
    });
  }
  std::vector<Shared> all;
  {
    std::lock_guard lock(lists_);
    for (const auto& [raw, connection] : connections_) all.push_back(connection);
  }
  // Those a request thread holds close once it sees the end, or after.
  for (const Shared& connection : all) {
    onStrand(connection, [this, connection] {
      {
        std::lock_guard hold(connection->lock);
        if (connection->onThread) return;
      }
      close(connection);
    });
  }
}

// On the accepting thread: takes every connection the listener holds, then
// waits for more. At the cap a connection is taken into the reserve; with
// the reserve full too, room is made and the accept waits for it. Each
// connection is read on its loop thread, but for the first one taken after
// a wait and the last one taken when no other waits: they are read here at
// once, which delays nobody much. (The first is nearly always alone: read
// before the look for more, its request goes on a syscall sooner.)
void Server::Impl::accept() {
  bool first = true;
  // A socket taken, and whether in the reserve. A connection handed on is
  // made on its loop thread: what the reactor keeps of every socket for ever
  // is made here, and a flood's connections made among those would hold
  // their pages long after they had gone.
  struct Taken {
    tcp::socket socket;
    bool reserve;
  };
  std::optional<Taken> last;
  const auto handOn = [&] {
    if (!last) return;
    asio::post(last->socket.get_executor(), [this, taken = std::move(*last)]() mutable {
      beginWaiting(admit(std::move(taken.socket), taken.reserve));
    });
    last.reset();
  };
  const auto readHere = [&] {
    beginWaiting(admit(std::move(last->socket), last->reserve));
    last.reset();
  };
  while (!stopping_) {
    if (open_ >= cap_ + reserveConnections) {
      handOn();
      // Waiting before room is made: a close on another thread that comes
      // first must find the wait to cut short.
      acceptWaiting_ = true;
      makeRoom();
      acceptWaiting();
      return;
    }
    boost::system::error_code error;
    asio::io_context& next = *loops_[nextLoop_++ % loops_.size()];
    tcp::socket socket = acceptor_.accept(next.get_executor(), error);
    if (error == asio::error::would_block || error == asio::error::try_again) {
      if (last) readHere();
      acceptor_.async_wait(tcp::acceptor::wait_read, [this](const boost::system::error_code& waited) {
        if (!waited) accept();
      });
      return;
    }
    if (error) {
      handOn();
      // Out of files: try again once some have closed.
      if (outOfFiles(error)) {
        acceptWaiting();
        return;
      }
      if (error == asio::error::connection_aborted || error == asio::error::interrupted || error.value() == EPROTO) {
        continue;
      }
      return;
    }
    handOn();
    last = Taken{.socket = std::move(socket), .reserve = open_++ >= cap_};
    if (first) {
      first = false;
      readHere();
    }
  }
  handOn();
}

// A moment's wait for room, cut short by a close.
void Server::Impl::acceptWaiting() {
  acceptWaiting_ = true;
  if (open_ < cap_ + reserveConnections) {
    // Room came already.
    acceptWaiting_ = false;
    asio::post(accepts_, [this] { accept(); });
    return;
  }
  acceptWait_.expires_after(std::chrono::milliseconds(20));
  acceptWait_.async_wait([this](const boost::system::error_code&) {
    acceptWaiting_ = false;
    accept();
  });
}

// A close or a 503 made room: an accept waiting for it goes on at once.
void Server::Impl::resumeAccepting() {
  if (!acceptWaiting_) return;
  asio::post(accepts_, [this] { acceptWait_.cancel(); });
}

Server::Impl::Shared Server::Impl::admit(tcp::socket socket, bool reserve) {
  boost::system::error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  socket.non_blocking(true, ignored);
  auto connection = std::make_shared<Connection>(std::move(socket));
  connection->reserve = reserve;
  {
    std::lock_guard lock(lists_);
    connections_.emplace(connection.get(), connection);
  }
  return connection;
}

// The connection behind a listed one, while it is open.
Server::Impl::Shared Server::Impl::owner(Connection* connection) {
  const auto found = connections_.find(connection);
  return found == connections_.end() ? nullptr : found->second;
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
  Shared victim;
  {
    std::lock_guard lock(lists_);
    if (!heads_.empty()) {
      victim = owner(heads_.front());
      disownHead(*heads_.front());
    }
  }
  if (victim) {
    giveWay(victim);
    return true;
  }
  if (Shared waiting = threads_->WithdrawOldest()) {
    onStrand(waiting, [this, waiting] { refuseBusy(waiting); });
    return true;
  }
  {
    std::lock_guard lock(lists_);
    if (!idle_.empty()) {
      victim = owner(idle_.front());
      unlistIdle(*idle_.front());
    }
  }
  if (!victim) return false;
  giveWay(victim);
  return true;
}

// Closes one chosen to give way, unless its request has come whole since.
void Server::Impl::giveWay(const Shared& connection) {
  onStrand(connection, [this, connection] {
    {
      std::lock_guard hold(connection->lock);
      if (connection->onThread) return;
    }
    if (connection->state == State::Idle || connection->state == State::Head) close(connection);
  });
}

// A request that waited for a thread and won't get one: 503, none of it run.
// Answered, it stops counting while it lingers.
void Server::Impl::refuseBusy(const Shared& connection) {
  Connection& c = *connection;
  if (c.state == State::Closed) return;
  uncount(c);
  c.buffer.clear();
  answerAndEnd(connection, WholeReply(ErrorReply(503, busySentence), false, true), true);
}

// A connection answered 503 stops counting while it lingers.
void Server::Impl::uncount(Connection& c) {
  if (!c.counted.exchange(false)) return;
  --open_;
  resumeAccepting();
}

// Waiting requests whose clients shut their side down are closed unrun.
void Server::Impl::watchGone() {
  gone_.async_wait(asio::posix::stream_descriptor::wait_read, [this](const boost::system::error_code& error) {
    if (error || stopping_) return;
    for (const Shared& connection : threads_->Gone()) onStrand(connection, [this, connection] { close(connection); });
    watchGone();
  });
}

namespace {

std::int64_t msOf(Clock::time_point at) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
}

}  // namespace

// Sets the connection's one deadline and what it ends; by whoever holds the
// connection. The timer is set again only when it would end too late, and
// then here, under the timer's own lock: posted to the loop thread, it would
// cost that thread a wake-up on many a request.
void Server::Impl::expireAfter(const Shared& connection, Clock::duration after, Due what) {
  Connection& c = *connection;
  const std::int64_t at = msOf(Clock::now() + after) + 1;
  c.due = at * 4 + static_cast<std::int64_t>(what);
  const std::int64_t pending = c.timerAt;
  if (pending != 0 && pending <= at) return;
  armTimer(connection);
}

void Server::Impl::armTimer(const Shared& connection) {
  Connection& c = *connection;
  std::lock_guard lock(c.lock);
  if (c.state == State::Closed) return;
  const std::int64_t due = c.due;
  if (static_cast<Due>(due & 3) == Due::None) return;
  const std::int64_t at = due >> 2;
  const std::int64_t pending = c.timerAt;
  if (pending != 0 && pending <= at) return;
  c.timerAt = at;
  const std::uint64_t round = ++c.timerRound;
  c.timer.expires_at(Clock::time_point(std::chrono::milliseconds(at)));
  c.timer.async_wait([this, connection, round](const boost::system::error_code& error) {
    {
      std::lock_guard ended(connection->lock);
      if (error || connection->timerRound != round || connection->state == State::Closed) return;
      connection->timerAt = 0;
    }
    timerEnded(connection);
  });
}

void Server::Impl::timerEnded(const Shared& connection) {
  Connection& c = *connection;
  const std::int64_t due = c.due;
  if (msOf(Clock::now()) < (due >> 2)) {
    armTimer(connection);
    return;
  }
  boost::system::error_code ignored;
  switch (static_cast<Due>(due & 3)) {
    case Due::None: return;
    // A head, a linger or an idle wait past its time is given up without an
    // answer.
    case Due::Close: close(connection); return;
    // A reply nobody takes: the write ends unfinished.
    case Due::Write: c.socket.cancel(ignored); return;
  }
}

void Server::Impl::beginWaiting(const Shared& connection) {
  Connection& c = *connection;
  if (c.state == State::Closed) return;
  if (stopping_) {
    close(connection);
    return;
  }
  c.parser.reset();
  c.fields.clear();
  c.outgoing.clear();
  c.outgoing.shrink_to_fit();
  c.scanner = HeadScanner();
  c.headRefused = false;
  c.clientEnds = false;
  c.requestStart = Clock::now();
  // The head's deadline is set once it has to be waited for: a head that
  // has come whole needs no timer, which then has no wait to end.
  c.headDeadline = false;
  if (c.buffer.empty()) {
    c.buffer.shrink_to_fit();
    c.state = State::Idle;
    // Listed idle only once it is waited for: nothing may close it while a
    // request thread waits for it here, and its next request has often come
    // already (a new client sends at once, a kept one as soon as it has read
    // the reply).
    if (here_.open && !here_.next && threads_->NoneWaiting(here_.reach)) awaitHere(c);
    received(connection);
    return;
  }
  c.state = State::Head;
  {
    std::lock_guard lock(lists_);
    countHead(c);
  }
  takeHead(connection);
}

// A request thread that has just answered a kept connection waits a moment
// for its client's next request: a client that polls sends it at once, and
// answering it on this thread saves two hand-overs between threads. The
// wait is Asio's, on a context of this thread's own, over a duplicate of
// the connection's descriptor; the bytes are read as ever.
void Server::Impl::awaitHere(Connection& c) {
  thread_local asio::io_context own(1);
  const int duplicate = ::fcntl(c.fd, F_DUPFD_CLOEXEC, 0);
  if (duplicate < 0) return;
  boost::system::error_code error;
  asio::posix::stream_descriptor watch(own);
  watch.assign(duplicate, error);
  if (error) {
    ::close(duplicate);
    return;
  }
  watch.async_wait(asio::posix::stream_descriptor::wait_read, [](const boost::system::error_code&) {});
  own.run_for(nextRequestGrace);
  watch.cancel(error);
  own.restart();
  own.run();
  own.restart();
  watch.close(error);
}

void Server::Impl::awaitBytes(const Shared& connection) {
  Connection& c = *connection;
  if ((c.state == State::Idle || c.state == State::Head) && !c.headDeadline) {
    c.headDeadline = true;
    expireAfter(connection, c.requestStart + (c.reserve ? reserveHeadTime : options_.headerTimeout) - Clock::now(),
                Due::Close);
  }
  // From here its loop thread holds it.
  std::lock_guard hold(c.lock);
  if (c.state == State::Idle) listIdle(c);
  c.onThread = false;
  connection->socket.async_wait(tcp::socket::wait_read, [this, connection](const boost::system::error_code& error) {
    const State state = connection->state;
    if (state != State::Idle && state != State::Head && state != State::Lingering) return;
    if (error) {
      close(connection);
      return;
    }
    received(connection);
  });
}

// Takes what the socket holds, as far as a whole head: the rest stays for
// the request's own thread.
void Server::Impl::received(const Shared& connection) {
  Connection& c = *connection;
  thread_local std::array<char, 65536> scratch{};
  for (;;) {
    if (c.headRefused) return;  // its 431 is on the way
    std::size_t room = scratch.size();
    if (c.state != State::Lingering) room = std::min(room, maxHeadBytes - std::min(maxHeadBytes, c.buffer.size()));
    if (room == 0) break;  // a head at its limit: refused below
    boost::system::error_code error;
    const std::size_t got = c.socket.read_some(asio::buffer(scratch.data(), room), error);
    if (error == asio::error::would_block || error == asio::error::try_again) break;
    if (error == asio::error::interrupted) continue;
    if (error || got == 0) {
      close(connection);
      return;
    }
    if (c.state == State::Lingering) {
      c.lingerLeft -= std::min(c.lingerLeft, got);
      if (c.lingerLeft == 0) {
        close(connection);
        return;
      }
      continue;
    }
    if (c.state == State::Idle) {
      if (c.idleListed) {
        std::lock_guard lock(lists_);
        unlistIdle(c);
      }
      c.state = State::Head;
    }
    // Refused to keep the heads' total within its bound: answered already.
    // A head whole in its first read is taken at once and held by none:
    // it is counted only if it isn't.
    const bool first = c.buffer.empty() && !c.headListed;
    if (!first && !roomForHead(connection, got)) return;
    c.buffer.append(scratch.data(), got);
    // A whole head is enough.
    const bool whole = c.buffer.find('\n') != std::string::npos && c.scanner.Scan(c.buffer).end != 0;
    if (first && !whole && !roomForHead(connection, 0)) return;
    if (whole) break;
  }
  if (c.state == State::Head) {
    takeHead(connection);
  } else {
    awaitBytes(connection);
  }
}

void Server::Impl::takeHead(const Shared& connection) {
  Intake in = intake(*connection);
  switch (in.kind) {
    case Intake::Kind::Coming: awaitBytes(connection); return;
    case Intake::Kind::Refused:
      if (in.refusal.empty()) {
        close(connection);
      } else {
        answerAndEnd(connection, std::move(in.refusal), true);
      }
      return;
    case Intake::Kind::Ready: queue(connection); return;
  }
}

// The one intake of a request's head: looks at what the buffer holds and,
// once the head is whole, reads it into the request on its way.
Server::Impl::Intake Server::Impl::intake(Connection& c) {
  const auto scan = c.scanner.Scan(c.buffer);
  if (scan.refusal != HeadRefusal::None) {
    c.buffer.clear();
    return {.kind = Intake::Kind::Refused, .refusal = HeadRefusalReply(scan.refusal)};
  }
  if (scan.end == 0) return {};
  if (c.headListed || c.held != 0) {
    std::lock_guard lock(lists_);
    unlistHead(c);
  }
  if (auto refusal = prepare(c, scan.end)) {
    c.buffer.clear();
    return {.kind = Intake::Kind::Refused, .refusal = std::move(*refusal)};
  }
  // What is left is the body's start or the next request: the head's room
  // goes back.
  c.buffer.shrink_to_fit();
  return {.kind = Intake::Kind::Ready, .refusal = {}};
}

// Hands a request whose head is in to the request threads, for as long as
// it may wait for one; then it is answered 503 with nothing of it run.
void Server::Impl::queue(const Shared& connection) {
  Connection& c = *connection;
  c.state = State::Queued;
  c.queuedAt = Clock::now();
  // Its wait for a thread ends in the threads' queue. The head's deadline is
  // void, and its timer ends now where that costs nothing: on the loop
  // thread. A request thread that closes the connection then finds no wait
  // to end, which would wake the loop thread.
  c.due = 0;
  {
    std::lock_guard lock(c.lock);
    c.onThread = true;
    if (onItsLoop(c)) {
      c.timer.cancel();
      c.timerAt = 0;
    }
  }
  // The next request of a kept connection, read on the request thread that
  // answered the last: it runs there next, if that thread may run it. Only
  // the quick urgent ones: a long one stays where the server can end it.
  if (here_.open && !here_.next && c.urgency <= std::min(here_.reach, Urgency::Shared) && c.urgency != Urgency::Stop) {
    here_.next = connection;
    return;
  }
  if (!threads_->Push(connection, c.urgency)) close(connection);
}

// Reads a whole head into the request on its way; answers the reply to send
// before closing when it can't go to a handler.
std::optional<std::string> Server::Impl::prepare(Connection& c, std::size_t headEnd) {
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
  c.urgency = !named(options_.urgentRoutes)               ? Urgency::Other
              : c.method == "POST" && path == "/api/stop" ? Urgency::Stop
              : c.shared                                  ? Urgency::Shared
                                                          : Urgency::Urgent;
  // A command or a job told it waited too long must not reach the laser
  // much later: theirs is the shorter wait.
  const bool laser = c.method == "POST" && (path == "/api/command" || path == "/api/job");
  c.waitLimit = laser ? options_.laserThreadWait : options_.threadWait;
  if (c.reserve && c.urgency == Urgency::Other) {
    uncount(c);
    return WholeReply(ErrorReply(503, busySentence), false, true);
  }
  // An urgent request in the reserve: room is made under the cap for the
  // next. (One refused there needs none: it stops counting.)
  if (c.reserve) asio::post(accepts_, [this] { makeRoom(); });
  return std::nullopt;
}

// The one writer: every byte the server sends goes out here, by whoever
// holds the connection; what the socket can't take at once is written by
// Asio and ended on the connection's loop thread. A client that takes nothing
// for the stall time is given up: the write ends unfinished.
void Server::Impl::write(const Shared& connection, std::string bytes, Written then, bool handOver) {
  Connection& c = *connection;
  if (c.state == State::Closed) {
    then(false);
    return;
  }
  if (bytes.empty()) {
    then(true);
    return;
  }
  c.outgoing = std::move(bytes);
  // Nearly every reply fits in the socket at once: then what follows it
  // goes on here, without a turn through its loop thread.
  boost::system::error_code error;
  const std::size_t sent = c.socket.write_some(asio::buffer(c.outgoing), error);
  if (!error && sent == c.outgoing.size()) {
    c.outgoing.clear();
    then(true);
    return;
  }
  if (error && error != asio::error::would_block && error != asio::error::try_again) {
    then(false);
    return;
  }
  expireAfter(connection, options_.stallTimeout, Due::Write);
  const std::int64_t stall = c.due;
  std::lock_guard hold(c.lock);
  if (handOver) c.onThread = false;
  asio::async_write(c.socket, asio::buffer(c.outgoing) + (error ? 0 : sent),
                    [connection, stall, then = std::move(then)](const boost::system::error_code& failure, std::size_t) {
                      // The stall's deadline is void.
                      std::int64_t mine = stall;
                      connection->due.compare_exchange_strong(mine, 0);
                      connection->outgoing.clear();
                      then(!failure);
                    });
}

// Writes a reply that ends a request and goes on to the next, or closes.
void Server::Impl::answerAndEnd(const Shared& connection, std::string bytes, bool thenClose) {
  Connection& c = *connection;
  if (c.headListed || c.held != 0 || c.idleListed) {
    std::lock_guard lock(lists_);
    unlistHead(c);
    unlistIdle(c);
  }
  if (c.state == State::Closed) return;
  c.state = State::Writing;
  write(
      connection, std::move(bytes),
      [this, connection, thenClose](bool fine) {
        if (fine) {
          replied(connection, thenClose);
        } else {
          close(connection);
        }
      },
      true);
}

void Server::Impl::replied(const Shared& connection, bool thenClose) {
  Connection& c = *connection;
  if (c.state == State::Closed) return;
  ++c.served;
  if (stopping_) {
    close(connection);
    return;
  }
  if (!thenClose) {
    beginWaiting(connection);
    return;
  }
  boost::system::error_code ignored;
  if (c.clientEnds) {
    // Unless something came after all (then a close would reset the
    // connection under the reply), it ends here, with no wait for its
    // client's close.
    char next = 0;
    boost::system::error_code nothing;
    c.socket.read_some(asio::buffer(&next, 1), nothing);
    if (nothing == asio::error::would_block || nothing == asio::error::try_again || nothing == asio::error::eof) {
      // Closed here unless its timer waits: ending that wait from another
      // thread than the loop's wakes the loop thread, and both contend for
      // its locks.
      if (c.timerAt == 0 || onItsLoop(c)) {
        close(connection);
      } else {
        onStrand(connection, [this, connection] { close(connection); });
      }
      return;
    }
  }
  // The client may still be sending what wasn't read: take it for a while,
  // so that the reply isn't lost to a reset.
  c.socket.shutdown(tcp::socket::shutdown_send, ignored);
  c.buffer.clear();
  c.buffer.shrink_to_fit();
  c.outgoing.shrink_to_fit();
  c.parser.reset();
  c.state = State::Lingering;
  c.lingerLeft = lingerBytes;
  expireAfter(connection, lingerTime, Due::Close);
  awaitBytes(connection);
}

void Server::Impl::close(const Shared& connection) {
  Connection& c = *connection;
  if (c.state == State::Closed) return;
  c.state = State::Closed;
  {
    std::lock_guard lock(lists_);
    unlistIdle(c);
    unlistHead(c);
    connections_.erase(&c);
  }
  boost::system::error_code ignored;
  {
    std::lock_guard lock(c.lock);
    c.timer.cancel();
    c.socket.close(ignored);
  }
  uncount(c);
}

// The lists' functions below run under `lists_`, but for this one.
void Server::Impl::listIdle(Connection& connection) {
  std::lock_guard lock(lists_);
  if (connection.idleListed || connection.state == State::Closed) return;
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
bool Server::Impl::roomForHead(const Shared& connection, std::size_t more) {
  Connection& c = *connection;
  std::vector<Shared> refused;
  bool self = false;
  const std::size_t needed = c.buffer.size() + more;
  std::size_t capacity = c.buffer.capacity();
  // A string grows to twice its room at least.
  if (needed > capacity) capacity = std::max(needed, 2 * capacity);
  {
    std::lock_guard lock(lists_);
    if (!c.headListed) {
      c.headAt = heads_.insert(heads_.end(), &c);
      c.headListed = true;
    }
    while (headBytes_ - c.held + capacity > options_.headBytesHeld && !heads_.empty()) {
      Connection* oldest = heads_.front();
      disownHead(*oldest);
      oldest->headRefused = true;
      if (oldest == &c) {
        self = true;
        break;
      }
      if (Shared other = owner(oldest)) refused.push_back(std::move(other));
    }
    // Heads refused before still count until their threads let them go:
    // past the bound even so, this one gives way too.
    if (!self && headBytes_ - c.held + capacity > options_.headBytesHeld) {
      disownHead(c);
      c.headRefused = true;
      self = true;
    }
    if (!self) {
      c.buffer.reserve(capacity);
      countHead(c);
    }
  }
  for (const Shared& other : refused) onStrand(other, [this, other] { refuseHead(other); });
  if (self) refuseHead(connection);
  return !self;
}

// A head refused for the heads' bound: its room goes back, and 431.
void Server::Impl::refuseHead(const Shared& connection) {
  Connection& c = *connection;
  if (c.state != State::Head || !c.headRefused) return;
  c.buffer.clear();
  c.buffer.shrink_to_fit();
  {
    std::lock_guard lock(lists_);
    unlistHead(c);
  }
  answerAndEnd(connection, HeadRefusalReply(HeadRefusal::FieldsTooLarge), true);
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
  if (headBytes_ > trimAfter && !trimming_) {
    trimming_ = true;
    asio::post(accepts_, [this] { trimLater(false); });
  }
}

// On the accepting thread: while heads hold much, the memory freed goes back
// to the system now and then, and once more a moment after (`last`), when
// the connections' own parts have gone too: the allocator would keep it for
// the process, each thread's part at its own high mark.
void Server::Impl::trimLater(bool last) {
  trimWait_.expires_after(std::chrono::milliseconds(last ? 500 : 100));
  trimWait_.async_wait([this, last](const boost::system::error_code& error) {
    if (error) return;
    ::malloc_trim(0);
    std::lock_guard lock(lists_);
    if (headBytes_ > trimAfter / 4) {
      trimLater(false);
    } else if (!last) {
      trimLater(true);
    } else {
      trimming_ = false;
    }
  });
}

// Off the list of heads coming, and its bytes out of their total.
void Server::Impl::unlistHead(Connection& c) {
  disownHead(c);
  headBytes_ -= c.held;
  c.held = 0;
}

// Off the list of heads coming, its bytes still counted: it has been refused
// or chosen to give way, and its own thread lets them go.
void Server::Impl::disownHead(Connection& c) {
  if (!c.headListed) return;
  heads_.erase(c.headAt);
  c.headListed = false;
}

}  // namespace bridge
