/*
 * Parks the laser head at a corner of the bed and fetches a camera picture newer than the move, as
 * chains of asynchronous steps. Parking waits for idle, sends a jog, then polls the position; the
 * frame request is separate and doesn't check that the head has stopped, so it belongs after a
 * successful park. Each step hands its callback to the next, and a move's callback gets nothing on
 * success or a sentence on failure. The bridge can go out of use between steps, so it is looked at
 * again after the waits.
 */
#include "app/design/camera/camera_moves.hpp"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>
#include <utility>

#include "app/laser/bridge/bridge_controller.hpp"

namespace {

constexpr const char* alarmSentence = "The laser is in alarm. Unlock or home it, then try again.";
constexpr const char* heldSentence = "The laser is held — check the lid and its safety switch, then try again.";
constexpr const char* restlessSentence = "The laser didn't come to a stop. Try again when it's idle.";

using Bridge = QPointer<BridgeController>;

// A bridge put out of use mid-way ends the step as one that can't be reached,
// so the caller always hears back.
bool gone(const Bridge& bridge) { return !bridge || bridge->disposed(); }

// The application object is the context, so a wait outlives the sheet or bridge that started it.
// Callbacks have to check for themselves what still exists.
void later(std::chrono::milliseconds wait, std::function<void()> then) {
  QTimer::singleShot(static_cast<int>(wait.count()), Qt::PreciseTimer, QCoreApplication::instance(), std::move(then));
}

// Without a machine status this is empty, which matches none of the states idleAttempt() tests, so
// the wait goes on instead of failing.
std::string stateOf(const BridgeController& bridge) {
  const auto& status = bridge.status();
  if (!status || !status->machine.status) return "";
  return status->machine.status->state;
}

// States are matched by their start because Grbl can add a sub-state, as in "Hold:0" or "Door:1".
bool begins(std::string_view text, std::string_view start) { return text.substr(0, start.size()) == start; }

void idleAttempt(Bridge bridge, int attempt, CameraMoves::Done done, CameraMoves::Timing timing) {
  if (gone(bridge)) return done(bridge_sentence::unreachable);
  // The status is refreshed before each look, so an Idle left from an earlier read doesn't end the
  // wait.
  bridge->refresh([bridge, attempt, done = std::move(done), timing]() mutable {
    if (gone(bridge)) return done(bridge_sentence::unreachable);
    const std::string state = stateOf(*bridge);
    if (state == "Idle") return done(std::nullopt);
    if (begins(state, "Alarm")) return done(alarmSentence);
    if (begins(state, "Door") || begins(state, "Hold")) return done(heldSentence);
    // Attempts count from 0 and are tested after the read: a limit of 3 would give three reads
    // with two waits between them.
    if (attempt + 1 >= CameraMoves::idleAttempts) return done(restlessSentence);
    later(timing.idlePoll, [bridge, attempt, done = std::move(done), timing]() mutable {
      idleAttempt(bridge, attempt + 1, std::move(done), timing);
    });
  });
}

struct Target {
  ParkCorner corner;
  double x, y;
};

// An empty function means that nobody can call the move off, so it goes on.
bool unwanted(const CameraMoves::Wanted& wanted) { return wanted && !wanted(); }

// Arrival is judged by the reported position and not by the state, since the laser may still
// report Idle just before the jog begins.
void arrivalAttempt(Bridge bridge, Target target, int attempt, CameraMoves::Done done, CameraMoves::Timing timing,
                    CameraMoves::Wanted wanted) {
  if (unwanted(wanted)) return done(camera_moves::abandoned);
  // Tested before the wait, so each attempt below the limit gets its own wait and read.
  if (attempt >= CameraMoves::arrivalAttempts) {
    std::string corner = park_corner::label(target.corner);
    // The label lands in the middle of a sentence, hence lower case. The unsigned char matters
    // because tolower is undefined for negative values other than EOF.
    std::transform(corner.begin(), corner.end(), corner.begin(), [](unsigned char c) { return std::tolower(c); });
    return done("The head didn't reach the " + corner + " corner. Home the laser, then try again.");
  }
  later(timing.arrivalPoll, [bridge, target, attempt, done = std::move(done), timing, wanted]() mutable {
    if (gone(bridge)) return done(bridge_sentence::unreachable);
    // Giving up here ends only the polling; no stop is sent, so a jog already accepted runs on.
    if (unwanted(wanted)) return done(camera_moves::abandoned);
    bridge->refresh([bridge, target, attempt, done = std::move(done), timing, wanted]() mutable {
      if (gone(bridge)) return done(bridge_sentence::unreachable);
      const auto& status = bridge->status();
      if (status && status->machine.status) {
        // Both axes must be less than 0.3 mm off: for a target of 0.5, a reading of 0.7 has
        // arrived and 0.9 has not. A missing or short position counts as not there yet.
        const std::vector<double>& at = status->machine.status->wpos;
        if (at.size() >= 2 && std::abs(at[0] - target.x) < 0.3 && std::abs(at[1] - target.y) < 0.3)
          return done(std::nullopt);
      }
      arrivalAttempt(bridge, target, attempt + 1, std::move(done), timing, std::move(wanted));
    });
  });
}

}  // namespace

void CameraMoves::waitUntilIdle(BridgeController& bridge, Done done, Timing timing) {
  idleAttempt(Bridge(&bridge), 0, std::move(done), timing);
}

void CameraMoves::park(BridgeController& bridge, ParkCorner corner, double bedWidth, double bedHeight, Done done,
                       Timing timing, Wanted wanted) {
  Bridge alive(&bridge);
  // Asked before the first status request, so a move already called off sends nothing to the
  // laser.
  if (unwanted(wanted)) return done(camera_moves::abandoned);
  waitUntilIdle(
      bridge,
      [alive, corner, bedWidth, bedHeight, done = std::move(done), timing,
       wanted = std::move(wanted)](std::optional<std::string> problem) mutable {
        if (problem) return done(std::move(problem));
        if (gone(alive)) return done(bridge_sentence::unreachable);
        // Left while the laser came to rest: the head stays where it is.
        if (unwanted(wanted)) return done(camera_moves::abandoned);
        auto [x, y] = park_corner::point(corner, bedWidth, bedHeight);
        // Half a millimetre inside, where a soft limit can't refuse the jog.
        x = std::clamp(x, 0.5, std::max(0.5, bedWidth - 0.5));
        // On a bed 400 mm deep, 400 becomes 399.5. The inner max keeps the upper bound at 0.5 or
        // more on a bed under 1 mm, because std::clamp requires its bounds in order.
        y = std::clamp(y, 0.5, std::max(0.5, bedHeight - 0.5));
        // A Grbl jog in absolute millimetres; a target of 0.5, 299.5 gives
        // "$J=G90G21X0.5Y299.5F3000". Jogging leaves the machine's own G-code modes unchanged.
        const std::string line = "$J=G90G21X" + camera_alignment::g(x) + "Y" + camera_alignment::g(y) + "F3000";
        // Acceptance of the line doesn't mean the head has arrived, so polling follows. The target
        // holds the clamped values, as the head would never come within 0.3 mm of the bare corner.
        alive->command(line, [alive, target = Target{corner, x, y}, done = std::move(done), timing,
                              wanted = std::move(wanted)](std::optional<std::string> refused) mutable {
          if (refused) return done(std::move(refused));
          arrivalAttempt(alive, target, 0, std::move(done), timing, std::move(wanted));
        });
      },
      timing);
}

void CameraMoves::freshFrame(BridgeController& bridge, BridgeCallback<std::string> done, Timing timing) {
  Bridge alive(&bridge);
  auto unreachable = [] { return BridgeResult<std::string>::failure(BridgeError(bridge_sentence::unreachable)); };
  if (gone(alive)) return done(unreachable());
  // This first frame serves only for its number; its picture is dropped, as it may predate the end
  // of the move.
  bridge.client().cameraFrame(0, [alive, done = std::move(done), timing, unreachable](BridgeResult<BridgeFrame> first) mutable {
    if (!first.ok()) return done(BridgeResult<std::string>::failure(*first.error));
    // If this is 40, the second request names 45 and is answered with frame 46 or later.
    const std::int64_t seen = first.value->frame;
    later(timing.settle, [alive, seen, done = std::move(done), unreachable]() mutable {
      if (gone(alive)) return done(unreachable());
      // The bridge answers once it holds a frame numbered above seen + 5:
      // one taken well after the head came to rest.
      alive->client().cameraFrame(seen + 5, [done = std::move(done)](BridgeResult<BridgeFrame> fresh) mutable {
        if (!fresh.ok()) return done(BridgeResult<std::string>::failure(*fresh.error));
        done(BridgeResult<std::string>::success(std::move(fresh.value->jpeg)));
      });
    });
  });
}

namespace camera_alignment {

// Writes a number for a G-code line with up to three decimals: 12.5 stays "12.5" and 300 gives
// "300". Infinity and NaN become "0".
std::string g(double number) {
  if (!std::isfinite(number)) number = 0;
  char buffer[64];
  // to_chars ignores the locale, so the decimal separator is always a point, and the fixed format
  // rules out an exponent. A number too long for the buffer ends up as "0".
  auto [end, failed] = std::to_chars(buffer, buffer + sizeof buffer, number, std::chars_format::fixed, 3);
  std::string text = failed == std::errc() ? std::string(buffer, end) : "0";
  // Zeros are stripped only after a point, which protects those of a whole number: "300.000"
  // shrinks to "300." and then loses the point.
  if (text.find('.') != std::string::npos) {
    text.erase(text.find_last_not_of('0') + 1);
    if (text.back() == '.') text.pop_back();
  }
  // A tiny negative such as -0.0001 rounds to "-0.000" and is trimmed to "-0".
  if (text == "-0") text = "0";
  return text;
}

}  // namespace camera_alignment
