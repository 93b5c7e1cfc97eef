#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

// Parsed JSON values and the reader of records from them.
namespace json {

// A parsed JSON value; object members are kept sorted by key, byte by byte.
using Value = nlohmann::json;

class Input;

namespace detail {
using ReadInto = void (*)(Input& input, void* target);
// The message of a failed read of `value` through `read`, or nothing when
// it read the whole value.
std::optional<std::string> read_value(const Value& value, ReadInto read, void* target);
}  // namespace detail

}  // namespace json
