#pragma once

#include <nlohmann/json.hpp>

// The application's JSON value: objects keep their members in insertion
// order, which the preference and profile files rely on and which every
// request to the engine follows ("cmd" first).
using Json = nlohmann::ordered_json;
