// The request threads' side: running a request's handler and writing its
// reply, keeping a connection whose next request came at once.
#include "bridge/http_server_impl.hpp"

namespace bridge {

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
  c.scanner = HeadScanner();
  Intake in = intake(c);
  if (in.kind == Intake::Kind::Coming) return false;
  ++c.served;
  c.requestStart = Clock::now();
  c.deadline = c.requestStart + options_.headerTimeout;
  if (in.kind == Intake::Kind::Refused) {
    c.outgoing = std::move(in.refusal);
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

}  // namespace bridge
