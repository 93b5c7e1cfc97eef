#pragma once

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

// Strict: only alphabet characters and the padding that the data needs;
// data-free bits of the last character must be zero.
Result<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace json
