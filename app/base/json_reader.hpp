#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>
#include <string_view>

#include "app/base/json.hpp"

// Reads JSON text into a Json value, for engine answers and the
// application's own files. Strict: UTF-8 throughout, no trailing text,
// nesting at most 512 deep. Numbers are read with from_chars, so no locale
// can change them; whole numbers without a fraction or exponent stay
// integers, the rest are reals. Of repeated keys the first is kept.
namespace json_reader {

class Unreadable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

Json read(std::string_view text);

// Reading an engine answer that holds a view ({"ok": {"shapes": [...]}}):
// a shape entry whose text is byte for byte one that `previous` holds was
// read before, so it is not read again. It is left null in the answer and
// listed in `reused` as (its index, the index `previous` gave); the caller
// moves the entry it kept into place. `texts` receives the text of every
// shape entry, in order, for the next answer; they point into `text`.
struct ShapeReuse {
  std::function<std::optional<std::size_t>(std::string_view entryText)> previous;
  std::vector<std::pair<std::size_t, std::size_t>> reused;
  std::vector<std::string_view> texts;  // into the text read
};
Json readView(std::string_view text, ShapeReuse& reuse);

// Reading an answer {"ok": {...}} whose "ok" object holds one member too
// large to build as a tree (a burn's moves): that member's value is not read
// but left null, and `aside` is set to its text (into `text`; empty when the
// member is absent). Everything else is read as `read` does.
Json readPuttingAside(std::string_view text, std::string_view okMember, std::string_view& aside);

// Whether `text` reads as JSON.
bool accepts(std::string_view text);

}  // namespace json_reader
