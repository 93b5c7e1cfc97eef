// The request threads' side: running a request's handler and handing its
// reply to the connection's loop thread.
#include "bridge/http_server_impl.hpp"

namespace bridge {

// Runs requests on a request thread, those that share it from one answer.
void Server::Impl::serveRequests(std::vector<Shared> connections, Urgency reach) {
  if (connections.size() == 1) {
    // One request, and then those that come on its connection at once while
    // this thread has nothing else to do; never on the thread kept for stops.
    Shared connection = connections.front();
    for (;;) {
      here_ = {.open = reach != Urgency::Stop, .reach = reach, .next = nullptr};
      serveOne(connection);
      if (!here_.next) break;
      connection = std::move(here_.next);
    }
    here_ = {};
    return;
  }
  std::optional<Reply> shared;
  for (const Shared& connection : connections) {
    Connection& c = *connection;
    bool consumed = !HasBody(c.framing);
    if (!CrossSiteRefusal(c.fields, ownName())) {
      if (!shared) shared = answer(connection, consumed);
      if (!shared->stream) {
        finishRequest(connection, *shared, consumed);
        continue;
      }
    }
    Reply reply = answer(connection, consumed);
    finishRequest(connection, std::move(reply), consumed);
  }
}

void Server::Impl::serveOne(const Shared& connection) {
  Connection& c = *connection;
  bool consumed = !HasBody(c.framing);
  // A request without a body whose client has gone is dropped unrun; one
  // with a body has its route look once the body is read.
  if (consumed && c.urgency == Urgency::Other && peerGone(c)) {
    handBack(connection, {}, true, true);
    return;
  }
  Reply reply = answer(connection, consumed);
  finishRequest(connection, std::move(reply), consumed);
}

// Sends a request's reply: a streamed one part by part, waiting for each,
// any other begun here and ended by the connection's loop thread while this
// thread goes on.
void Server::Impl::finishRequest(const Shared& connection, Reply reply, bool consumed) {
  Connection& c = *connection;
  // Its route found the client gone and ran nothing: nobody reads a reply.
  if (c.gone && !runsForGone(c)) {
    handBack(connection, {}, true, true);
    return;
  }
  const bool head = c.method == "HEAD";
  const bool last = !consumed || !c.keepAlive || c.served + 1 >= requestsPerConnection || stopping_ || c.reserve;
  c.clientEnds = consumed && !c.keepAlive && c.buffer.empty();
  if (reply.stream && !head) {
    const bool fine = streamReply(connection, reply, last);
    handBack(connection, {}, last, !fine);
    return;
  }
  handBack(connection, WholeReply(reply, head, last), last, false);
}

// A request thread is done with a connection: what is left of the reply is
// written, or it closes when a write failed or its client went.
void Server::Impl::handBack(const Shared& connection, std::string rest, bool thenClose, bool failed) {
  Connection& back = *connection;
  if (back.state == State::Closed) return;
  if (stopping_ || failed || (back.gone && !runsForGone(back))) {
    close(connection);
    return;
  }
  answerAndEnd(connection, std::move(rest), thenClose);
}

// Whether the client has gone, or the server is closing: either way nobody
// will read what a request would answer.
bool Server::Impl::peerGone(Connection& c) {
  if (c.gone) return true;
  if (stopping_ || PeerHasClosed(c.fd)) c.gone = true;
  return c.gone;
}

Reply Server::Impl::answer(const Shared& connection, bool& consumed) {
  Connection& c = *connection;
  try {
    if (const auto refusal = CrossSiteRefusal(c.fields, ownName())) return ErrorReply(403, *refusal);
    const auto question = c.target.find('?');
    const std::string_view rawPath = std::string_view(c.target).substr(0, question);
    Request routed(c.method, DecodeURL(rawPath, false),
                   QueryFields(question == std::string::npos ? std::string_view() : std::string_view(c.target).substr(question + 1)),
                   c.fields, [this, &connection, &consumed](std::size_t limit) { return readBody(connection, limit, consumed); },
                   [this, &c] { return peerGone(c); });
    return router_.Dispatch(routed);
  } catch (const std::exception&) {
    return ErrorReply(500, "the bridge couldn't answer that request");
  }
}

}  // namespace bridge
