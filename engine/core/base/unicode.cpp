/*
 * Decodes and encodes UTF-8 one code point at a time and builds case mapping, counting, trimming
 * and character tests on top. Malformed input never stops the work: decode_utf8 turns it into
 * U+FFFD and always moves on by at least one byte, which is what ends the loops that call it. Case
 * mapping runs decode, table search, encode, while trimming decodes forwards from the front and
 * backwards from the end. The lookups are binary searches, so they rely on the included tables
 * being sorted by code point. Nothing here keeps state between calls.
 */
#include "core/base/unicode.hpp"

#include <algorithm>
#include <iterator>
#include <span>

#include "alphabetic_table.inc"  // generated from Unicode's data at build time
#include "case_tables.inc"

namespace unicode {

namespace {

void append_mapped(std::string& out, char32_t code, std::span<const tables::CaseMapping> table) {
  const auto found = std::lower_bound(table.begin(), table.end(), code,
                                      [](const tables::CaseMapping& entry, char32_t key) { return entry.from < key; });
  // lower_bound stops at the first entry not below the code, which may belong to a later
  // character; without an exact match the character is copied unchanged.
  if (found == table.end() || found->from != code) {
    append_utf8(out, code);
    return;
  }
  for (unsigned k = 0; k < found->count; ++k) append_utf8(out, found->to[k]);
}

std::string mapped(std::string_view text, std::span<const tables::CaseMapping> table) {
  std::string out;
  // The 8 spare bytes absorb a few mappings that grow; beyond that the string reallocates as
  // usual.
  out.reserve(text.size() + 8);
  for (std::size_t at = 0; at < text.size();) append_mapped(out, decode_utf8(text, at), table);
  return out;
}

// The code point that ends just before `end`, and where it starts; a broken
// tail counts as one byte.
char32_t decode_before(std::string_view text, std::size_t end, std::size_t& start) {
  // `end` must be above 0, or this subtraction wraps. From here the search steps back over at most
  // three continuation bytes, as a sequence has at most four.
  start = end - 1;
  while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  std::size_t at = start;
  const char32_t code = decode_utf8(text, at);
  // The decoded sequence must finish exactly at `end`. For "A" followed by a stray 80, decoding
  // from the "A" stops one byte short, so only the 80 is taken, as U+FFFD.
  if (at != end) {
    start = end - 1;
    return replacement_character;
  }
  return code;
}

}  // namespace

char32_t decode_utf8(std::string_view text, std::size_t& at) {
  const auto lead = static_cast<unsigned char>(text[at++]);
  if (lead < 0x80) return lead;
  int length = 0;
  char32_t code = 0;
  // Bounds for the second byte only. The narrowed ones below keep out overlong forms, surrogates
  // and values past U+10FFFF.
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, code = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, code = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return replacement_character;
  }
  for (int k = 1; k < length; ++k) {
    if (at >= text.size()) return replacement_character;
    const auto next = static_cast<unsigned char>(text[at]);
    // The offending byte is not consumed, so it is read again as a possible lead: E2 41 gives
    // U+FFFD and then "A".
    if (next < low || next > high) return replacement_character;
    low = 0x80, high = 0xBF;
    // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
    code = (code << 6) | (next & 0x3F);
    ++at;
  }
  return code;
}

std::size_t sequence_length(const char* p, const char* end) {
  const auto at = [&](std::size_t i) {
    // Past the end this reads as 0, which is no continuation byte, so a truncated sequence fails
    // the tests below without being read beyond `end`.
    return p + i < end ? static_cast<unsigned char>(p[i]) : 0u;
  };
  const auto continuation = [&](std::size_t i) { return (at(i) & 0xC0) == 0x80; };
  const unsigned lead = at(0);
  if (lead >= 0xC2 && lead <= 0xDF) return continuation(1) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    const unsigned second = at(1);
    const bool ok = lead == 0xE0   ? second >= 0xA0 && second <= 0xBF
                    : lead == 0xED ? second >= 0x80 && second <= 0x9F  // no surrogates
                                   : continuation(1);
    return ok && continuation(2) ? 3 : 0;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    const unsigned second = at(1);
    const bool ok = lead == 0xF0   ? second >= 0x90 && second <= 0xBF
                    : lead == 0xF4 ? second >= 0x80 && second <= 0x8F  // up to U+10FFFF
                                   : continuation(1);
    return ok && continuation(2) && continuation(3) ? 4 : 0;
  }
  return 0;
}

bool is_utf8(std::string_view text) {
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p < end) {
    // ASCII has to be handled here, since sequence_length answers 0 for it as it does for broken
    // bytes.
    if (static_cast<unsigned char>(*p) < 0x80) {
      ++p;
      continue;
    }
    const std::size_t length = sequence_length(p, end);
    if (length == 0) return false;
    p += length;
  }
  return true;
}

// The code is not checked, so surrogates or values past U+10FFFF must not be passed in. U+00DF,
// for example, becomes C3 9F.
void append_utf8(std::string& out, char32_t code) {
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

std::string upper_case(std::string_view text) { return mapped(text, tables::upper_case); }
std::string lower_case(std::string_view text) { return mapped(text, tables::lower_case); }

bool is_white_space(char32_t code) {
  return (code >= 0x09 && code <= 0x0D) || code == 0x20 || code == 0x85 || code == 0xA0 || code == 0x1680 ||
         (code >= 0x2000 && code <= 0x200A) || code == 0x2028 || code == 0x2029 || code == 0x202F ||
         code == 0x205F || code == 0x3000;
}

bool is_alphabetic(char32_t code) {
  const auto after = std::upper_bound(std::begin(tables::alphabetic), std::end(tables::alphabetic), code,
                                      [](char32_t c, const tables::CodeRange& range) { return c < range.first; });
  // `after` is the first range starting beyond the code, so only the one before it can hold the
  // code; this needs ranges that do not overlap. The begin test covers codes below the first
  // range, where there is no previous one.
  return after != std::begin(tables::alphabetic) && code <= std::prev(after)->last;
}

char32_t decode_last(std::string_view text, std::size_t end, std::size_t& start) {
  return decode_before(text, end, start);
}

std::size_t characters(std::string_view text) {
  // Nothing is validated: a stray continuation byte adds nothing here, though decode_utf8 would
  // give a U+FFFD for it.
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t next = begin;
    if (!is_white_space(decode_utf8(text, next))) break;
    begin = next;
  }
  std::size_t end = text.size();
  // Stopping at `begin` leaves an empty view when all is white space, and keeps `end` above 0 for
  // decode_before. Broken bytes decode to U+FFFD, which is not white space, so they end the
  // trimming.
  while (end > begin) {
    std::size_t start = 0;
    if (!is_white_space(decode_before(text, end, start))) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

}  // namespace unicode
