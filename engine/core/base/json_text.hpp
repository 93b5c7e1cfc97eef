#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/base/json_value.hpp"

// The reader of records straight from the bytes of a JSON text.
namespace json::detail {

// The message of a failed read, ending " at line L column C" (counted in
// bytes from 1), or nothing when `read` read the whole text, white space
// around the value allowed.
std::optional<std::string> read_text(std::string_view text, ReadInto read, void* target);

}  // namespace json::detail
