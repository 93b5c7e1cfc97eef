#pragma once

#include <string>

#include "core/base/json.hpp"
#include "core/session/session.hpp"

namespace morv_ffi {

// The whole editing session as the application shows it, written as one
// answer value: bed, layers, shapes with their outlines, selection, undo
// state, origin, burn bounds and text variables. A shape whose id `known`
// maps to its current revision text comes without "lines". A `result` that is
// not null is written as the view's "result". Never fails; changes nothing.
void write_view(json::BufferWriter& out, const session::Session& session, const json::Value& known,
                const json::Value& result);

// The view alone as answer text.
std::string view_text(const session::Session& session, const json::Value& known);

}  // namespace morv_ffi
