#pragma once

#include <nlohmann/json.hpp>

// The application's JSON value: objects keep their members in insertion
// order, which the preference and profile files rely on and which every
// request to the engine follows ("cmd" first).
using Json = nlohmann::ordered_json;

// The member `key` of `object`, or null when `object` is no object or lacks it:
// the view's optional members read without a throw.
inline const Json& memberOf(const Json& object, const char* key) {
  static const Json none;
  if (!object.is_object()) return none;
  const auto found = object.find(key);
  return found == object.end() ? none : *found;
}
