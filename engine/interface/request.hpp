#pragma once

#include <cstddef>
#include <string_view>

#include "core/base/json.hpp"

// Reading the bytes of a request.
namespace morv_ffi {

// Requests nest far less; deeper ones are refused before anything copies them.
inline constexpr std::size_t max_request_depth = 128;

// The request bytes as one JSON value of any kind, or why they are not one:
// the reader's description, naming the line and column where reading stopped
// ("parse error at line 1, column 27: number overflow parsing '1e400'"), or
// "nested deeper than 128 levels".
json::Result<json::Value> read_request(std::string_view text);

}  // namespace morv_ffi
