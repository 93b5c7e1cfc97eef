#pragma once

#include "core/base/json.hpp"
#include "core/session/session.hpp"

namespace morv_ffi {

// The whole editing session as the application shows it: bed, layers,
// shapes with their outlines, selection, undo state, origin, burn bounds and
// text variables. A shape whose id `known` maps to its current revision text
// comes without "lines". Never fails; changes nothing. The shapes are
// already written as answer text (json::raw): read the view through to_text.
json::Value view(const session::Session& session, const json::Value& known);

}  // namespace morv_ffi
