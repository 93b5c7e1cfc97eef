// A request's body, read on its request thread as it arrives, and a reply
// streamed part by part.
#include "bridge/http_server_impl.hpp"

namespace bridge {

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

namespace {

// A read a request thread asked of a connection's loop thread, and its outcome.
struct PendingRead {
  std::promise<void> done;
  boost::system::error_code error;
  std::size_t got = 0;
  std::array<char, 65536> bytes{};
};

}  // namespace

// Sends bytes through the connection's one writer and waits for them to go
// out; false once the client is gone, stalls or the server closes.
bool Server::Impl::sendFromThread(const Shared& connection, std::string bytes) {
  auto done = std::make_shared<std::promise<bool>>();
  auto sent = done->get_future();
  write(connection, std::move(bytes), [done](bool fine) { done->set_value(fine); }, false);
  // The write ends at its own deadline; the grace only covers a loop thread that
  // can't run it.
  if (sent.wait_for(options_.stallTimeout + loopGrace) != std::future_status::ready) return false;
  return sent.get();
}

Body Server::Impl::readBody(const Shared& connection, std::size_t limit, bool& consumed) {
  Connection& c = *connection;
  const Framing& framing = c.framing;
  if (!HasBody(framing)) return Body{};
  std::uint64_t expected = limit;
  if (!framing.chunked) {
    if (*framing.length > limit) return Body{.outcome = Body::Outcome::TooLarge, .bytes = {}};
    expected = *framing.length;
  }
  if (c.expectsContinue && !sendFromThread(connection, "HTTP/1.1 100 Continue\r\n\r\n")) {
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
    // One read, ended on the connection's loop thread, waited for in slices so
    // that a quiet client's rate is judged too.
    auto pending = std::make_shared<PendingRead>();
    auto done = pending->done.get_future();
    c.socket.async_read_some(asio::buffer(pending->bytes),
                             [pending](const boost::system::error_code& error, std::size_t got) {
                               pending->error = error;
                               pending->got = got;
                               pending->done.set_value();
                             });
    for (;;) {
      const auto until = std::min(deadline, lastByte + options_.stallTimeout);
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
      if (stopping_ || bodyTooSlow(received, start, samples) || left.count() <= 0) {
        boost::system::error_code ignored;
        c.socket.cancel(ignored);
        done.wait_for(loopGrace);
        return outcome(Body::Outcome::Broken);
      }
      if (done.wait_for(std::min(left, std::max(window / 30, std::chrono::milliseconds(1)))) ==
          std::future_status::ready) {
        break;
      }
    }
    if (pending->error || pending->got == 0) return outcome(Body::Outcome::Broken);
    c.buffer.append(pending->bytes.data(), pending->got);
    received += pending->got;
    const auto now = Clock::now();
    lastByte = now;
    if (now - samples.back().first >= window / 32) samples.emplace_back(now, received);
    // Only the newest sample at or before the window's start is still needed.
    while (samples.size() > 1 && samples[1].first <= now - window) samples.pop_front();
  }
}

// A reply sent part by part as chunks, through the one writer; false once
// the client is gone.
bool Server::Impl::streamReply(const Shared& connection, Reply& reply, bool close) {
  if (!sendFromThread(connection, ReplyHead(reply, std::nullopt, close))) return false;
  bool fine = true;
  try {
    reply.stream([&](std::string_view part) {
      if (!fine || stopping_) return false;
      if (part.empty()) return true;
      fine = sendFromThread(connection, NumberText(part.size(), 16) + "\r\n" + std::string(part) + "\r\n");
      return fine;
    });
  } catch (const std::exception&) {
    return false;
  }
  return fine && sendFromThread(connection, "0\r\n\r\n");
}

}  // namespace bridge
