#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/json.hpp"
#include "core/session/session.hpp"
#include "core/session/store.hpp"
#include "interface/burn.hpp"
#include "interface/commands_camera.hpp"

// The engine library's door: one request of JSON in, one answer of JSON out.
extern "C" {

// Answers the UTF-8 JSON request of `request_length` bytes (no closing zero
// needed; only read during the call). The answer is a new buffer of exactly
// *answer_length bytes of UTF-8 JSON without a closing zero, {"ok": value} or
// {"error": text}; hand it back to morv_free with that length. Callable from
// several threads at once.
__attribute__((visibility("default"))) std::uint8_t* morv_call(const std::uint8_t* request,
                                                               std::size_t request_length,
                                                               std::size_t* answer_length) noexcept;

// Releases an answer of morv_call; nothing when `answer` is null or `length` is 0.
__attribute__((visibility("default"))) void morv_free(std::uint8_t* answer, std::size_t length) noexcept;
}

namespace morv_ffi {

// The whole answer to an internal fault; the process goes on. Kept written,
// so that it is at hand when nothing else could be written.
inline constexpr std::string_view fault_answer = R"({"error":"Morv's engine hit a problem with that."})";

// What the engine keeps between calls: the one editing session behind its
// lock, and the saver its design file is written through. The exports use one
// for the whole process; tests make their own.
struct Engine {
  explicit Engine(store::Saver::Writer writer = store::write_atomic,
                  std::chrono::milliseconds retry_after = store::Saver::default_retry)
      : saver(std::move(writer), retry_after) {}

  store::Saver saver;  // outlives the session, whose saves it runs
  std::mutex session_lock;
  // Set when a fault passed while the lock was held; never cleared, so every
  // later session command answers "busy".
  bool session_broken = false;
  std::optional<session::Session> session;
  LastBurn last_burn;  // its lock is taken after the session lock, never before
  CameraCache camera;  // its lock is never held with another
};

// One decoded request: writes its answer value into `out`, or answers the
// error text (what was written is then to be dropped). Faults are thrown on
// to the caller; a fault under the session lock breaks it first.
std::optional<std::string> call(Engine& engine, const json::Value& request, json::BufferWriter& out);

// The whole round: decode the request bytes, call, and write the answer
// envelope into `text` ("bad request: …" when the bytes are not JSON, the
// fault answer when a fault passed). Throws only when not even that can be
// allocated.
void answer(Engine& engine, std::string_view request, json::Buffer& text);
// The same answer as a string.
std::string answer(Engine& engine, std::string_view request);

}  // namespace morv_ffi
