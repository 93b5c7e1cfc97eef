#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json_result.hpp"

// Standard base64 (RFC 4648 section 4), as JSON texts carry bytes.
namespace json {

// Padded, no line breaks.
std::string base64_encode(std::span<const std::uint8_t> bytes);
// The length of that text, and the text written from `out` on.
constexpr std::size_t base64_length(std::size_t bytes) { return 4 * ((bytes + 2) / 3); }
void base64_encode_into(std::span<const std::uint8_t> bytes, char* out);

// Strict: only alphabet characters and the padding that the data needs;
// data-free bits of the last character must be zero.
Result<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace json
