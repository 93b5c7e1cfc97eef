#pragma once

#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "core/design/design.hpp"
#include "core/base/json.hpp"
#include "core/session/session.hpp"
#include "core/burn/toolpath.hpp"

// Burn preparation: a design and the request's burn options become G-code,
// answered as one BurnResult object; the moves of the last burn that had any
// are kept for the preview picture.
namespace morv_ffi {

struct StoredBurn {
  std::vector<toolpath::Move> moves;
  double bed_width = 0;
  double bed_height = 0;
};

// The last non-empty burn, behind a lock of its own. Whoever also needs the
// session lock takes that one first.
struct LastBurn {
  std::mutex lock;
  // Set when a fault passed while the lock was held; never cleared, so
  // "renderBurn" answers "busy" from then on.
  bool broken = false;
  std::optional<StoredBurn> burn;  // none until the first burn with moves
};

// The burn of `design` under the job name `name`, with the options
// "rapidRate", "acceleration", "scanOffsets" and "rotary" of the request,
// written into `out` as one BurnResult object. An option that does not read
// or lies beyond its limit (core/burn/limits.hpp), or a burn with nothing to
// send, refuses before anything is written, leaving `last` as it was.
void burn(const design::Design& design, const json::Value& request, std::string_view name, LastBurn& last,
          json::BufferWriter& out);

// "prepareBurn": the burn of the session's design with its fields filled, as
// "Design". The session itself does not change.
void prepare_burn(const session::Session& session, const json::Value& request, LastBurn& last,
                  json::BufferWriter& out);

// "renderBurn": the preview picture of the last burn, {height, rgba, width},
// written into `out`.
void render_burn(LastBurn& last, const json::Value& request, json::BufferWriter& out);

// The moves as the answer sends them: x, y, power and speed of each in turn.
std::string moves_text(const std::vector<toolpath::Move>& moves);

}  // namespace morv_ffi
