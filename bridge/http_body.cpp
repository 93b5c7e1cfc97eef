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

}  // namespace bridge
