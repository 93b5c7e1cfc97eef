// The camera's four HTTP routes.
#include <algorithm>
#include <atomic>
#include <charconv>
#include <nlohmann/json.hpp>

#include "bridge/api.hpp"
#include "bridge/camera.hpp"
#include "grbl/text.hpp"

namespace bridge {

namespace {

using namespace std::chrono_literals;

constexpr std::size_t focusBodyLimit = 1024;
constexpr auto frameWait = 4s;
constexpr auto streamTick = 100ms;
constexpr std::string_view boundary = "morvframe";
constexpr std::string_view focusHint = "send {\"lock\": true} or {\"focus\": N}";

std::uint64_t afterOf(const Request& request) {
  const auto text = request.Query("after");
  std::uint64_t after = 0;
  if (!text) return 0;
  const char* end = text->data() + text->size();
  const auto [stop, error] = std::from_chars(text->data(), end, after);
  return error == std::errc{} && stop == end ? after : 0;
}

Reply infoReply(Camera& camera) { return JSONReply(200, CameraInfoJSON(camera.Info())); }

Reply changeFocus(Request& request, Camera& camera) {
  const Body& body = request.ReadBody();
  const auto value = body.outcome == Body::Outcome::Whole ? FirstJSONValue(body.bytes) : std::nullopt;
  if (!value || !value->is_object()) return ErrorReply(400, focusHint);
  // A member of another type is a body that does not decode, as in any other
  // route: "lock": "yes" must not set the focus; null counts as absent.
  const auto lock = value->find("lock");
  const bool hasLock = lock != value->end() && !lock->is_null();
  const auto focus = value->find("focus");
  const bool hasFocus = focus != value->end() && !focus->is_null();
  if ((hasLock && !lock->is_boolean()) || (hasFocus && !focus->is_number_integer())) {
    return ErrorReply(400, focusHint);
  }
  const bool locking = hasLock && lock->get<bool>();
  if (!locking && !hasFocus) return ErrorReply(400, focusHint);
  int given = -1;
  if (hasFocus) {
    // Far outside any device's range, so a clamp changes no real request.
    const auto wide = focus->is_number_unsigned() ? static_cast<std::int64_t>(std::min<std::uint64_t>(
                                                        focus->get<std::uint64_t>(), 1u << 30))
                                                  : focus->get<std::int64_t>();
    given = static_cast<int>(std::clamp<std::int64_t>(wide, -(1 << 30), 1 << 30));
  }
  const FocusOutcome outcome = camera.SetFocus(locking, locking ? -1 : given);
  if (!outcome.error.empty()) return ErrorReply(409, outcome.error);
  return infoReply(camera);
}

Reply oneFrame(Request& request, Camera& camera) {
  // Ends when its client closes, not 4 s later with a thread held.
  const CameraFrame frame = camera.Frame(afterOf(request), frameWait, [&request] { return request.PeerGone(); });
  if (!frame.jpeg) return ErrorReply(503, frame.error);
  return Reply{.status = 200,
               .contentType = "image/jpeg",
               .body = *frame.jpeg,
               .headers = {{"Cache-Control", "no-store"}, {"X-Frame", grbl::FormatInt(static_cast<std::int64_t>(frame.number))}}};
}

// Counts the streams being sent, refusing one past the cap.
class StreamSlot {
 public:
  explicit StreamSlot(std::atomic<int>& open) : open_(open) { held_ = ++open_ <= maxPictureStreams; }
  ~StreamSlot() { --open_; }
  StreamSlot(const StreamSlot&) = delete;
  StreamSlot& operator=(const StreamSlot&) = delete;
  bool Held() const { return held_; }

 private:
  std::atomic<int>& open_;
  bool held_ = false;
};

void sendStream(Camera& camera, std::atomic<int>& open, const std::function<bool(std::string_view)>& send) {
  StreamSlot slot(open);
  if (!slot.Held()) return;
  CameraClock& clock = camera.Clock();
  SteadyTime tick = clock.Now() + streamTick;
  std::uint64_t last = 0;
  for (;;) {
    const CameraFrame frame = camera.Frame(last, frameWait);
    if (!frame.jpeg) return;
    std::string part = "--" + std::string(boundary) + "\r\nContent-Type: image/jpeg\r\nContent-Length: " +
                       grbl::FormatInt(static_cast<std::int64_t>(frame.jpeg->size())) + "\r\n\r\n";
    part += *frame.jpeg;
    part += "\r\n";
    if (!send(part)) return;
    last = frame.number;
    clock.WaitUntil(tick, [] { return false; });
    // A ticker that fell behind skips the ticks it missed.
    const SteadyTime now = clock.Now();
    while (tick <= now) tick += streamTick;
  }
}

}  // namespace

void CameraRoutes(Router& router, Camera& camera) {
  auto streams = std::make_shared<std::atomic<int>>(0);
  router.Get("/api/camera", [&camera](Request&) { return infoReply(camera); });
  router.Post(
      "/api/camera/focus", [&camera](Request& request) { return changeFocus(request, camera); }, focusBodyLimit);
  router.Get("/api/camera/frame", [&camera](Request& request) { return oneFrame(request, camera); });
  router.Get("/api/camera/stream", [&camera, streams](Request&) {
    Reply reply{.status = 200,
                .contentType = "multipart/x-mixed-replace; boundary=" + std::string(boundary),
                .headers = {{"Cache-Control", "no-store"}}};
    reply.stream = [&camera, streams](const std::function<bool(std::string_view)>& send) {
      sendStream(camera, *streams, send);
    };
    return reply;
  });
}

}  // namespace bridge
