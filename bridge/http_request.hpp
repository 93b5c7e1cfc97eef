#pragma once

// The bridge's own rules for a request's head, applied before any parser,
// and the text of its replies.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/api.hpp"

namespace bridge {

// The limits of a request's head.
inline constexpr std::size_t maxHeaderFields = 100;
inline constexpr std::size_t maxHeadBytes = 64 * 1024;
// Requests served on one connection before it is closed, as browsers expect.
inline constexpr std::size_t requestsPerConnection = 100;

// Why a head was refused before it was read whole.
enum class HeadRefusal { None, TargetTooLong, FieldsTooLarge };

// Where a request's head ends in the bytes received, looked at as they come
// so that a head sent a byte at a time is still read once. Empty lines
// before a request are passed over, as HTTP/1.1 asks.
class HeadScanner {
 public:
  struct Result {
    std::size_t end = 0;  // one past the head's empty line; 0 while it hasn't come
    HeadRefusal refusal = HeadRefusal::None;
  };

  // Looks at what came since the last look; once the head has ended or is
  // refused, answers that again.
  Result Scan(std::string_view bytes);

 private:
  Result look(std::string_view bytes);

  std::size_t from_ = 0;       // where the search for the next LF resumes
  std::size_t lineStart_ = 0;  // where the line being read began
  std::size_t lines_ = 0;
  std::optional<Result> result_;
};

// How a request's body is framed. HTTP/1.1 lets a body be framed one way
// only; where a request gives two, a server and a proxy in front of it may
// each take a different one, and the bytes one of them counts as body the
// other reads as a second request. So such requests are refused.
struct Framing {
  int refusal = 0;  // 400 or 501: the request can't be framed
  bool chunked = false;
  std::optional<std::uint64_t> length;  // the declared Content-Length
};

// Read from the head as it came, before any parser: a field without a value
// or a name with blanks before its colon would hide a length from a parser's
// checks while a proxy may still take it.
Framing FramingOfHead(std::string_view head);
// The sentence of a framing refusal (400 or 501).
std::string FramingRefusal(int status);
bool HasBody(const Framing& framing);

// Whether a Host header names the bridge: an IP literal, localhost or its
// own .local name, with no control character anywhere in it.
bool HostAllowed(std::string_view host, const std::string& ownName);
// Why a browser on another site must not get this request through, if so.
std::optional<std::string_view> CrossSiteRefusal(const Fields& fields, const std::string& ownName);

// %XX escapes decoded (others left as they are); in a query '+' is a blank.
std::string DecodeURL(std::string_view text, bool query);
// A query's fields in order, decoded; a field without '=' has an empty value.
Fields QueryFields(std::string_view query);

// What a body of `bytes` may take past its head's deadline at `rate` bytes a second.
std::chrono::milliseconds BodyTime(std::uint64_t bytes, std::uint64_t rate);

// A number as text in `base`.
std::string NumberText(std::uint64_t value, int base = 10);
// A reply's status line and header fields, names in order as they were
// always written; `length` none for a chunked reply.
std::string ReplyHead(const Reply& reply, std::optional<std::size_t> length, bool close);
// A whole reply; for HEAD without its body.
std::string WholeReply(const Reply& reply, bool head, bool close);
// The 414 or 431 of a head refused before it was read whole.
std::string HeadRefusalReply(HeadRefusal refusal);

}  // namespace bridge
