/*
 * Converts bytes to base64 text and back through tables built at compile time. Encoding handles
 * three bytes per step with two look-ups of two characters each, then finishes one or two leftover
 * bytes with padding. Decoding ORs four table values into one 24-bit group, where a spare bit
 * reveals a bad character, so the fast path needs one test per group. Only after a failed test
 * does it search for the exact position to report.
 */
#include "core/base/base64.hpp"

#include <array>
#include <cstring>

#include "core/base/json_internal.hpp"

namespace json {

namespace {

using internal::concat;
using internal::decimal;

constexpr char base64_alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Two characters for each 12 bits, so that three bytes take two look-ups.
constexpr auto base64_pairs = [] {
  std::array<std::array<char, 2>, 4096> pairs{};
  // The upper six bits of the index select the first character and the lower six the second.
  for (std::size_t i = 0; i < pairs.size(); ++i) pairs[i] = {base64_alphabet[i >> 6], base64_alphabet[i & 63]};
  return pairs;
}();

// Each character's six bits already at their place in a group of four;
// a character outside the alphabet sets bit 24 instead.
constexpr std::uint32_t not_base64 = 1u << 24;

// One table per position in the group: 'B' has the value 1, stored as 1 << 18 for place 0 and as 1
// for place 3.
constexpr std::array<std::array<std::uint32_t, 256>, 4> base64_values = [] {
  std::array<std::array<std::uint32_t, 256>, 4> values{};
  for (std::size_t place = 0; place < 4; ++place) {
    values[place].fill(not_base64);
    for (std::uint32_t i = 0; i < 64; ++i) {
      values[place][static_cast<unsigned char>(base64_alphabet[i])] = i << (6 * (3 - place));
    }
  }
  return values;
}();

std::string invalid_symbol(std::string_view text, std::size_t offset) {
  return concat({"Invalid symbol ", decimal(static_cast<unsigned char>(text[offset])), ", offset ",
                 decimal(offset), "."});
}

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  std::string text(base64_length(bytes.size()), '=');
  base64_encode_into(bytes, text.data());
  return text;
}

// `out` must have room for base64_length(bytes.size()) characters; no terminating zero is written.
void base64_encode_into(std::span<const std::uint8_t> bytes, char* out) {
  const std::uint8_t* in = bytes.data();
  const std::size_t whole = bytes.size() / 3 * 3;
  for (std::size_t i = 0; i < whole; i += 3, out += 4) {
    const std::uint32_t group = (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8) | in[i + 2];
    std::memcpy(out, base64_pairs[group >> 12].data(), 2);
    std::memcpy(out + 2, base64_pairs[group & 0xFFF].data(), 2);
  }
  const std::size_t left = bytes.size() - whole;
  if (left > 0) {
    // Missing bytes count as zero bits. The single byte 0x4D gives 19 and 16, so "TQ==".
    const std::uint32_t group = (std::uint32_t{in[whole]} << 16) |
                                (left == 2 ? std::uint32_t{in[whole + 1]} << 8 : 0);
    out[0] = base64_alphabet[group >> 18];
    out[1] = base64_alphabet[(group >> 12) & 63];
    out[2] = left == 2 ? base64_alphabet[(group >> 6) & 63] : '=';
    out[3] = '=';
  }
}

Result<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  using Bytes = Result<std::vector<std::uint8_t>>;
  // Counts every trailing '=' without judging the number; that is compared at the end, so a bad
  // symbol is reported ahead of bad padding.
  std::size_t padding = 0;
  while (padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  const std::size_t symbols = text.size() - padding;
  const std::size_t left = symbols % 4;
  const auto value = [&](std::size_t i, std::size_t place) {
    return base64_values[place][static_cast<unsigned char>(text[i])];
  };
  // Has no end check: call it only when a bad symbol is known to lie at or after `from`. Any of
  // the four tables would do, as all mark the same characters.
  const auto first_invalid = [&](std::size_t from) {
    while (!(value(from, 0) & not_base64)) ++from;
    return from;
  };

  // Two leftover symbols carry one byte and three carry two: 7 symbols give 3 + 2 = 5 bytes.
  std::vector<std::uint8_t> bytes(symbols / 4 * 3 + (left > 1 ? left - 1 : 0));
  std::uint8_t* out = bytes.data();
  const std::size_t whole = symbols - left;
  for (std::size_t i = 0; i < whole; i += 4, out += 3) {
    const std::uint32_t group = value(i, 0) | value(i + 1, 1) | value(i + 2, 2) | value(i + 3, 3);
    if (group & not_base64) return Bytes::failure(invalid_symbol(text, first_invalid(i)));
    out[0] = static_cast<std::uint8_t>(group >> 16);
    out[1] = static_cast<std::uint8_t>(group >> 8);
    out[2] = static_cast<std::uint8_t>(group);
  }
  if (left == 0) {
    if (padding != 0) return Bytes::failure("Invalid padding");
    return bytes;
  }
  std::uint32_t group = 0;
  for (std::size_t i = whole; i < symbols; ++i) group |= value(i, i - whole);
  if (group & not_base64) return Bytes::failure(invalid_symbol(text, first_invalid(whole)));
  // A single symbol holds six bits, too few for a byte.
  if (left == 1) return Bytes::failure("Invalid input length: " + decimal(symbols));
  // The last character's bits beyond the last whole byte carry no data.
  const std::uint32_t unused = left == 2 ? 0xFFFF : 0xFF;
  // Rejects a second spelling of the same bytes: "TR==" would also give 0x4D, but its R (17)
  // leaves 0x1000 in the unused bits.
  if (group & unused) {
    return Bytes::failure(concat({"Invalid last symbol ", decimal(static_cast<unsigned char>(text[symbols - 1])),
                                  ", offset ", decimal(symbols - 1), "."}));
  }
  out[0] = static_cast<std::uint8_t>(group >> 16);
  if (left == 3) out[1] = static_cast<std::uint8_t>(group >> 8);
  // Padding is required, not optional: "TQ" without "==" fails here.
  if (padding != 4 - left) return Bytes::failure("Invalid padding");
  return bytes;
}

}  // namespace json
