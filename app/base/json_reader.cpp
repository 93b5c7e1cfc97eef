#include "app/base/json_reader.hpp"

#include <charconv>
#include <cstring>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <utility>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "grbl/text.hpp"

namespace json_reader {
namespace {

constexpr int maximumDepth = 512;

// The engine's view of a large design is hundreds of kilobytes, read on
// every edit; this reader does one pass with no token buffer, which is what
// keeps a live edit within a frame.
// Where a value stands, as far as the view's shape entries are concerned.
enum class Place { top, okValue, viewShapes, other };

// The member of the "ok" object that is put aside unread, and where its text went.
struct Aside {
  std::string_view member;
  std::string_view* text;
};

class Reader {
 public:
  explicit Reader(std::string_view text, ShapeReuse* reuse = nullptr, Aside aside = {})
      : at_(text.data()), end_(text.data() + text.size()), start_(text.data()), reuse_(reuse), aside_(aside) {}

  Json document() {
    Json value = next(0, Place::top);
    skipSpace();
    if (at_ != end_) fail("text after the value");
    return value;
  }

 private:
  [[noreturn]] void fail(const char* what) const {
    throw Unreadable(std::string("unreadable JSON at byte ") + std::to_string(at_ - start_) + ": " + what);
  }

  void skipSpace() {
    while (at_ != end_ && (*at_ == ' ' || *at_ == '\n' || *at_ == '\r' || *at_ == '\t')) ++at_;
  }

  bool take(char wanted) {
    skipSpace();
    if (at_ != end_ && *at_ == wanted) {
      ++at_;
      return true;
    }
    return false;
  }

  void literal(std::string_view word) {
    if (std::string_view(at_, static_cast<std::size_t>(end_ - at_)).substr(0, word.size()) != word) fail("an unknown word");
    at_ += word.size();
  }

  Json next(int depth, Place place = Place::other) {
    if (depth > maximumDepth) fail("nesting too deep");
    skipSpace();
    if (at_ == end_) fail("a value is missing");
    switch (*at_) {
      case '{': return object(depth, place);
      case '[': return place == Place::viewShapes && reuse_ ? shapeEntries(depth) : array(depth);
      case '"': return Json(string());
      case 't': literal("true"); return Json(true);
      case 'f': literal("false"); return Json(false);
      case 'n': literal("null"); return Json();
      default: return number();
    }
  }

  Json object(int depth, Place place) {
    ++at_;
    Json value = Json::object();
    auto& members = value.get_ref<Json::object_t&>();
    if (take('}')) return value;
    // The ordered map looks a key up member by member: past a few members
    // the keys met are also kept in a hash set, so that an object of
    // thousands (the view's counts, one per layer) is read in one pass. Of a
    // repeated key the first stays, as the map's own emplace keeps it.
    constexpr std::size_t looked_up_from = 8;
    std::unordered_set<std::string> seen;
    const auto add = [&](std::string key, Json member) {
      if (members.size() < looked_up_from) {
        members.emplace(std::move(key), std::move(member));
        if (members.size() == looked_up_from) {
          for (const auto& [held, ignored] : members) seen.insert(held);
        }
        return;
      }
      if (!seen.insert(key).second) return;
      members.Json::object_t::Container::emplace_back(std::move(key), std::move(member));
    };
    do {
      skipSpace();
      if (at_ == end_ || *at_ != '"') fail("a key is missing");
      std::string key = string();
      if (!take(':')) fail("a colon is missing");
      Place inner = Place::other;
      if (place == Place::top && key == "ok") inner = Place::okValue;
      if (place == Place::okValue && key == "shapes") inner = Place::viewShapes;
      if (place == Place::okValue && aside_.text && key == aside_.member) {
        skipSpace();
        const char* first = at_;
        at_ = valueEnd(first);
        if (at_ == first) fail("a value is missing");
        if (aside_.text->empty()) *aside_.text = std::string_view(first, static_cast<std::size_t>(at_ - first));
        add(std::move(key), Json());
        continue;
      }
      Json member = next(depth + 1, inner);
      add(std::move(key), std::move(member));
    } while (take(','));
    if (!take('}')) fail("an object is not closed");
    return value;
  }

  Json array(int depth) {
    ++at_;
    Json value = Json::array();
    auto& elements = value.get_ref<Json::array_t&>();
    if (take(']')) return value;
    do {
      elements.push_back(next(depth + 1));
    } while (take(','));
    if (!take(']')) fail("an array is not closed");
    return value;
  }

  // The first of " [ ] { } at or after `p`, or the end. A burn's moves are
  // hundreds of megabytes of numbers with none of these: sixteen bytes are
  // passed over at a time where the machine allows.
  const char* nextStructural(const char* p) const {
#ifdef __SSE2__
    const __m128i quote = _mm_set1_epi8('"'), open = _mm_set1_epi8('['), close = _mm_set1_epi8(']');
    const __m128i brace = _mm_set1_epi8('{'), unbrace = _mm_set1_epi8('}');
    while (end_ - p >= 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const __m128i hits = _mm_or_si128(
          _mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, open)),
          _mm_or_si128(_mm_cmpeq_epi8(bytes, close), _mm_or_si128(_mm_cmpeq_epi8(bytes, brace), _mm_cmpeq_epi8(bytes, unbrace))));
      const int mask = _mm_movemask_epi8(hits);
      if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
      p += 16;
    }
#endif
    while (p != end_ && *p != '"' && *p != '[' && *p != ']' && *p != '{' && *p != '}') ++p;
    return p;
  }

  // The end of the value that starts at `from`, found without reading it:
  // strings and nesting only. What it skips was read whole once before.
  const char* valueEnd(const char* from) const {
    const char* p = from;
    if (p == end_) return end_;
    if (*p != '{' && *p != '[' && *p != '"') {
      while (p != end_ && *p != ',' && *p != ']' && *p != '}' && *p != ' ' && *p != '\n' && *p != '\r' && *p != '\t') {
        ++p;
      }
      return p;
    }
    int nesting = 0;
    while (p != end_) {
      p = nextStructural(p);
      if (p == end_) break;
      const char c = *p++;
      if (c == '"') {
        const char* contents = p;
        for (;;) {
          const auto* quote = static_cast<const char*>(std::memchr(p, '"', static_cast<std::size_t>(end_ - p)));
          if (!quote) return end_;
          const char* escapes = quote;
          while (escapes > contents && escapes[-1] == '\\') --escapes;
          p = quote + 1;
          if ((quote - escapes) % 2 == 0) break;  // not itself escaped
        }
        if (nesting == 0) return p;
      } else if (c == '{' || c == '[') {
        ++nesting;
      } else if (c == '}' || c == ']') {
        if (--nesting == 0) return p;
      }
    }
    return end_;
  }

  Json shapeEntries(int depth) {
    ++at_;
    Json value = Json::array();
    auto& elements = value.get_ref<Json::array_t&>();
    if (take(']')) return value;
    do {
      skipSpace();
      const char* first = at_;
      const std::string_view text(first, static_cast<std::size_t>(valueEnd(first) - first));
      const auto kept = reuse_->previous ? reuse_->previous(text) : std::nullopt;
      if (kept) {
        reuse_->reused.emplace_back(elements.size(), *kept);
        elements.emplace_back();
        at_ = first + text.size();
      } else {
        elements.push_back(next(depth + 1));
      }
      reuse_->texts.emplace_back(text);
    } while (take(','));
    if (!take(']')) fail("an array is not closed");
    return value;
  }

  Json number() {
    const char* first = at_;
    bool whole = true;
    if (at_ != end_ && *at_ == '-') ++at_;
    if (at_ == end_ || *at_ < '0' || *at_ > '9') fail("not a value");
    if (*at_ == '0') {
      ++at_;
    } else {
      while (at_ != end_ && *at_ >= '0' && *at_ <= '9') ++at_;
    }
    if (at_ != end_ && *at_ == '.') {
      whole = false;
      ++at_;
      if (at_ == end_ || *at_ < '0' || *at_ > '9') fail("a fraction without digits");
      while (at_ != end_ && *at_ >= '0' && *at_ <= '9') ++at_;
    }
    if (at_ != end_ && (*at_ == 'e' || *at_ == 'E')) {
      whole = false;
      ++at_;
      if (at_ != end_ && (*at_ == '+' || *at_ == '-')) ++at_;
      if (at_ == end_ || *at_ < '0' || *at_ > '9') fail("an exponent without digits");
      while (at_ != end_ && *at_ >= '0' && *at_ <= '9') ++at_;
    }
    if (whole) {
      if (*first == '-') {
        std::int64_t integer = 0;
        if (std::from_chars(first, at_, integer).ec == std::errc()) return Json(integer);
      } else {
        std::uint64_t integer = 0;
        if (std::from_chars(first, at_, integer).ec == std::errc()) {
          if (integer <= static_cast<std::uint64_t>(INT64_MAX)) return Json(static_cast<std::int64_t>(integer));
          return Json(integer);
        }
      }
    }
    // Beyond 64 bits a whole number is read as a real, as a double holds it.
    double real = 0;
    const auto parsed = std::from_chars(first, at_, real);
    if (parsed.ec == std::errc::result_out_of_range) fail("a number beyond a double");
    if (parsed.ec != std::errc() || parsed.ptr != at_) fail("not a number");
    return Json(real);
  }

  static int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  std::uint32_t hexUnit() {
    if (end_ - at_ < 4) fail("a short \\u escape");
    std::uint32_t unit = 0;
    for (int i = 0; i < 4; ++i) {
      const int digit = hexDigit(*at_++);
      if (digit < 0) fail("a bad \\u escape");
      unit = unit * 16 + static_cast<std::uint32_t>(digit);
    }
    return unit;
  }

  void escape(std::string& out) {
    if (at_ == end_) fail("a string is not closed");
    const char c = *at_++;
    switch (c) {
      case '"': out += '"'; return;
      case '\\': out += '\\'; return;
      case '/': out += '/'; return;
      case 'b': out += '\b'; return;
      case 'f': out += '\f'; return;
      case 'n': out += '\n'; return;
      case 'r': out += '\r'; return;
      case 't': out += '\t'; return;
      case 'u': break;
      default: fail("an unknown escape");
    }
    std::uint32_t code = hexUnit();
    if (code >= 0xDC00 && code <= 0xDFFF) fail("a lone low surrogate");
    if (code >= 0xD800 && code <= 0xDBFF) {
      if (end_ - at_ < 2 || at_[0] != '\\' || at_[1] != 'u') fail("a lone high surrogate");
      at_ += 2;
      const std::uint32_t low = hexUnit();
      if (low < 0xDC00 || low > 0xDFFF) fail("a lone high surrogate");
      code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
    }
    grbl::AppendUtf8(out, static_cast<char32_t>(code));
  }

  // One UTF-8 sequence beyond ASCII, checked whole: no overlong forms, no
  // surrogates, nothing past U+10FFFF.
  void multiByte(std::string& out) {
    const auto byte = [&](std::ptrdiff_t i) { return static_cast<unsigned char>(at_[i]); };
    const unsigned char lead = byte(0);
    int length = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      fail("text that is not UTF-8");
    }
    if (end_ - at_ < length) fail("text that is not UTF-8");
    if (byte(1) < low || byte(1) > high) fail("text that is not UTF-8");
    for (int i = 2; i < length; ++i) {
      if (byte(i) < 0x80 || byte(i) > 0xBF) fail("text that is not UTF-8");
    }
    out.append(at_, static_cast<std::size_t>(length));
    at_ += length;
  }

  std::string string() {
    ++at_;  // the opening quote
    std::string out;
    // A burn's G-code is one text of tens of megabytes: room for it at
    // once, up to the next quote, rather than growing it step by step.
    if (const auto* quote = static_cast<const char*>(std::memchr(at_, '"', static_cast<std::size_t>(end_ - at_)));
        quote && quote - at_ > 4096) {
      out.reserve(static_cast<std::size_t>(quote - at_));
    }
    for (;;) {
      const char* run = at_;
      while (at_ != end_ && *at_ != '"' && *at_ != '\\' && static_cast<unsigned char>(*at_) >= 0x20 &&
             static_cast<unsigned char>(*at_) < 0x80) {
        ++at_;
      }
      out.append(run, static_cast<std::size_t>(at_ - run));
      if (at_ == end_) fail("a string is not closed");
      const unsigned char c = static_cast<unsigned char>(*at_);
      if (c == '"') {
        ++at_;
        return out;
      }
      if (c == '\\') {
        ++at_;
        escape(out);
      } else if (c < 0x20) {
        fail("a control character in a string");
      } else {
        multiByte(out);
      }
    }
  }

  const char* at_;
  const char* end_;
  const char* start_;
  ShapeReuse* reuse_;
  Aside aside_;
};

}  // namespace

Json read(std::string_view text) { return Reader(text).document(); }

Json readView(std::string_view text, ShapeReuse& reuse) {
  reuse.reused.clear();
  reuse.texts.clear();
  return Reader(text, &reuse).document();
}

Json readPuttingAside(std::string_view text, std::string_view okMember, std::string_view& aside) {
  aside = {};
  return Reader(text, nullptr, Aside{okMember, &aside}).document();
}

bool accepts(std::string_view text) {
  try {
    read(text);
    return true;
  } catch (const Unreadable&) {
    return false;
  }
}

}  // namespace json_reader
