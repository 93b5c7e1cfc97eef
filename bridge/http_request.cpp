#include "bridge/http_request.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <array>
#include <boost/beast/http/status.hpp>
#include <charconv>
#include <vector>

#include "bridge/text.hpp"
#include "grbl/text.hpp"

namespace bridge {

namespace {

namespace http = boost::beast::http;

constexpr std::string_view hostRefusal =
    "the bridge only answers requests addressed to its IP address, localhost or its .local name";
constexpr std::string_view originRefusal = "the bridge doesn't take requests from other web sites";

// The values of a header, its name matched without regard to case.
std::vector<std::string_view> valuesOf(const Fields& fields, std::string_view name) {
  std::vector<std::string_view> values;
  for (const auto& [field, value] : fields) {
    if (grbl::ToLower(field) == grbl::ToLower(name)) values.push_back(value);
  }
  return values;
}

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

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// No other site may frame the page and lay its own buttons over Stop.
constexpr std::pair<std::string_view, std::string_view> framingHeaders[] = {
    {"X-Frame-Options", "DENY"},
    {"Content-Security-Policy", "frame-ancestors 'none'"},
};

}  // namespace

HeadScanner::Result HeadScanner::Scan(std::string_view bytes) {
  if (!result_) result_ = look(bytes);
  const Result result = *result_;
  if (result.end == 0 && result.refusal == HeadRefusal::None) result_.reset();
  return result;
}

HeadScanner::Result HeadScanner::look(std::string_view bytes) {
  for (;;) {
    const auto lineEnd = bytes.find('\n', from_);
    if (lineEnd == std::string_view::npos) {
      // The line goes on in the next bytes: search on from here, but it
      // still begins where it began.
      from_ = bytes.size();
      break;
    }
    const std::size_t lineStart = lineStart_;
    from_ = lineStart_ = lineEnd + 1;
    const bool blank = lineEnd == lineStart || (lineEnd == lineStart + 1 && bytes[lineStart] == '\r');
    // Empty lines before a request are passed over, as HTTP/1.1 asks.
    if (lines_ == 0 && blank) continue;
    ++lines_;
    if (blank) {
      if (lines_ - 2 > maxHeaderFields || from_ > maxHeadBytes) return {0, HeadRefusal::FieldsTooLarge};
      return {from_, HeadRefusal::None};
    }
    if (lines_ > maxHeaderFields + 1) return {0, HeadRefusal::FieldsTooLarge};
  }
  if (bytes.size() >= maxHeadBytes) {
    return {0, lines_ == 0 ? HeadRefusal::TargetTooLong : HeadRefusal::FieldsTooLarge};
  }
  return {};
}

bool HostAllowed(std::string_view host, const std::string& ownName) {
  // A NUL or another control character would end or bend the name where the
  // address parser and a proxy read it.
  if (std::any_of(host.begin(), host.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; })) {
    return false;
  }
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
std::optional<std::string_view> CrossSiteRefusal(const Fields& fields, const std::string& ownName) {
  const auto hosts = valuesOf(fields, "Host");
  if (hosts.size() > 1 || (hosts.size() == 1 && !HostAllowed(hosts.front(), ownName))) return hostRefusal;
  const auto origins = valuesOf(fields, "Origin");
  if (origins.empty()) return std::nullopt;
  if (origins.size() > 1 || hosts.empty() ||
      grbl::ToLower(origins.front()) != "http://" + grbl::ToLower(hosts.front())) {
    return originRefusal;
  }
  return std::nullopt;
}

// Read from the head as it came, before any parser: a field without a value
// or a name with blanks before its colon would hide a length from a parser's
// checks while a proxy may still take it.
Framing FramingOfHead(std::string_view head) {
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
    if (line.empty()) {
      if (!firstLine) break;
      continue;
    }
    if (firstLine) {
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
  // chunked applied twice is no valid request either, nor chunked beside a
  // length.
  const bool chunkedOnce = std::count(codings.begin(), codings.end(), "chunked") == 1;
  if (codings.empty() || codings.back() != "chunked" || !chunkedOnce) {
    framing.refusal = 400;
  } else if (codings.size() > 1 || codingFields > 1) {
    // A coding under the chunked one (gzip, compress) the bridge doesn't decode.
    framing.refusal = 501;
  } else if (framing.length) {
    framing.refusal = 400;
  } else {
    framing.chunked = true;
  }
  return framing;
}

std::string FramingRefusal(int status) {
  return status == 501 ? "that request's transfer coding isn't supported: send the body as it is or chunked"
                       : "that request's body length can't be told: it is framed two ways or its length is invalid";
}

bool HasBody(const Framing& framing) { return framing.chunked || framing.length.value_or(0) != 0; }

// %XX escapes decoded (others left as they are); in a query '+' is a blank.
std::string DecodeURL(std::string_view text, bool query) {
  std::string decoded;
  decoded.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
      decoded += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
      i += 2;
    } else if (query && text[i] == '+') {
      decoded += ' ';
    } else {
      decoded += text[i];
    }
  }
  return decoded;
}

Fields QueryFields(std::string_view query) {
  Fields fields;
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query.remove_prefix(amp == std::string_view::npos ? query.size() : amp + 1);
    if (pair.empty()) continue;
    const auto equals = pair.find('=');
    fields.emplace_back(DecodeURL(pair.substr(0, equals), true),
                        equals == std::string_view::npos ? std::string() : DecodeURL(pair.substr(equals + 1), true));
  }
  return fields;
}

// What a body of `bytes` may take past its head's deadline at `rate` bytes a second.
std::chrono::milliseconds BodyTime(std::uint64_t bytes, std::uint64_t rate) {
  rate = std::max<std::uint64_t>(rate, 1);
  const std::uint64_t ms = bytes / rate * 1000 + bytes % rate * 1000 / rate;
  return std::chrono::milliseconds(std::min<std::uint64_t>(ms, std::uint64_t{1} << 40));
}

std::string NumberText(std::uint64_t value, int base) {
  std::array<char, 24> digits{};
  const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), value, base).ptr;
  return std::string(digits.data(), end);
}

// A reply's status line and header fields, names in order as they were
// always written; `length` none for a chunked reply.
std::string ReplyHead(const Reply& reply, std::optional<std::size_t> length, bool close) {
  Fields fields;
  for (const auto& [name, value] : framingHeaders) fields.emplace_back(name, value);
  for (const auto& field : reply.headers) fields.push_back(field);
  if (!reply.contentType.empty()) {
    fields.emplace_back("Content-Type", reply.contentType);
  } else if (length.value_or(1) != 0) {
    fields.emplace_back("Content-Type", "text/plain");
  }
  if (length) {
    fields.emplace_back("Content-Length", NumberText(*length));
  } else {
    fields.emplace_back("Transfer-Encoding", "chunked");
  }
  if (close) {
    fields.emplace_back("Connection", "close");
  } else {
    fields.emplace_back("Keep-Alive", "timeout=5, max=" + NumberText(requestsPerConnection));
  }
  std::stable_sort(fields.begin(), fields.end(),
                   [](const auto& a, const auto& b) { return grbl::ToLower(a.first) < grbl::ToLower(b.first); });
  const auto reason = http::obsolete_reason(static_cast<http::status>(reply.status));
  std::string text = "HTTP/1.1 " + NumberText(static_cast<std::uint64_t>(std::max(reply.status, 0))) + " " +
                     std::string(reason.data(), reason.size()) + "\r\n";
  for (const auto& [name, value] : fields) text += name + ": " + value + "\r\n";
  return text + "\r\n";
}

// A whole reply; for HEAD without its body.
std::string WholeReply(const Reply& reply, bool head, bool close) {
  std::string text = ReplyHead(reply, reply.stream ? 0 : reply.body.size(), close);
  if (!head && !reply.stream) text += reply.body;
  return text;
}

std::string HeadRefusalReply(HeadRefusal refusal) {
  const bool target = refusal == HeadRefusal::TargetTooLong;
  return WholeReply(target ? ErrorReply(414, "that request's address is too long")
                           : ErrorReply(431, "that request's headers are too large"),
                    false, true);
}

}  // namespace bridge
