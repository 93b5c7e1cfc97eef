#include "interface/burn.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/session/burn_actions.hpp"
#include "core/burn/gcode.hpp"
#include "core/burn/limits.hpp"
#include "core/burn/preview.hpp"
#include "core/burn/profile_json.hpp"
#include "interface/args.hpp"

#ifdef MORV_TEST_HOOKS
#include <stdexcept>
#endif

namespace morv_ffi {

namespace {

// The rapid rate or acceleration of the request, between 1 and `most`. Any
// value that is not a number is not given, silently, and neither is 0: the
// laser reports 0 for a setting it does not know.
std::optional<double> rate_of(const json::Value& request, std::string_view key, double most, std::string_view unit) {
  const json::Value& given = member(request, key);
  if (!given.is_number()) return std::nullopt;
  const double value = given.get<double>();
  if (value == 0) return std::nullopt;
  check_range(key, value, 1, most, unit);
  return value;
}

bool within(double value, double most) { return std::abs(value) <= most; }

std::string within_text(std::string_view what, double most, std::string_view unit) {
  return std::string(what) + " must lie within ±" + geom::format(most) + std::string(unit);
}

// Offsets shift the rows the G-code writes; the speeds only pick an offset.
void check_offsets(const profile::ScanOffsetTable& table) {
  for (const profile::ScanOffsetRow& row : table.rows) {
    if (!within(row.speed, limits::scan_speed)) refuse(within_text("scanOffsets speeds", limits::scan_speed, " mm/min"));
    if (!within(row.offset, limits::scan_offset)) refuse(within_text("scanOffsets offsets", limits::scan_offset, " mm"));
  }
}

// The lengths scale every y the G-code writes. Settings that are off burn as
// if none were given, whatever they hold.
void check_rotary(const profile::RotarySettings& rotary) {
  if (!rotary.enabled) return;
  const std::pair<std::string_view, double> lengths[] = {{"rotary mmPerRotation", rotary.mm_per_rotation},
                                                         {"rotary rollerDiameter", rotary.roller_diameter},
                                                         {"rotary objectDiameter", rotary.object_diameter}};
  for (const auto& [name, length] : lengths) {
    if (!within(length, limits::rotary_length)) refuse(within_text(name, limits::rotary_length, " mm"));
  }
  // A length of 0 put the whole design on one line, a negative one mirrored it.
  for (const profile::RotaryLength& length : profile::lengths_in_use(rotary)) {
    if (!(length.value > 0)) refuse("rotary " + std::string(length.key) + " must be above 0 mm");
  }
}

// The rotary's mapping stays where GRBL can write and read every word, as a
// frame's points do.
void check_rotary_reach(const gcode::PlannedBurn& planned) {
  if (!(gcode::rotary_reach(planned) > limits::machine_coordinate)) return;
  const profile::RotarySettings& rotary = *planned.options.rotary;
  std::string names;
  const std::vector<profile::RotaryLength> lengths = profile::lengths_in_use(rotary);
  for (const profile::RotaryLength& length : lengths) {
    names += names.empty() ? "rotary " : " and ";
    names += length.key;
  }
  const bool a_axis = rotary.axis == profile::RotaryAxis::a;
  refuse(names + (lengths.size() == 1 ? " takes" : " take") + " the burn past " + (a_axis ? "A" : "Y") + " ±" +
         geom::format(limits::machine_coordinate) + (a_axis ? "°" : " mm"));
}

gcode::Options burn_options(const json::Value& request) {
  gcode::Options options;
  // The rapid rate the application sends is the laser's maximum rate: no
  // move runs faster.
  if (const auto rapid = rate_of(request, "rapidRate", limits::rapid_rate, " mm/min")) {
    options.rapid_rate = *rapid;
    options.max_rate = *rapid;
  }
  options.acceleration =
      rate_of(request, "acceleration", limits::acceleration, " mm/s²").value_or(options.acceleration);
  if (const json::Value& offsets = member(request, "scanOffsets"); !offsets.is_null()) {
    options.scan_offsets = from<profile::ScanOffsetTable>(offsets);
    check_offsets(options.scan_offsets);
  }
  if (const json::Value& rotary = member(request, "rotary"); !rotary.is_null()) {
    options.rotary = from<profile::RotarySettings>(rotary);
    check_rotary(*options.rotary);
  }
  return options;
}

// Runs `work` holding the last burn's lock. A fault on the way breaks the
// lock for good; a refusal leaves it whole.
template <class Work>
auto holding(LastBurn& last, Work&& work) {
  std::lock_guard hold(last.lock);
  try {
    return work();
  } catch (Refusal&) {
    throw;
  } catch (...) {
    last.broken = true;
    throw;
  }
}

#ifdef MORV_TEST_HOOKS
// Test builds only: "testFault" "lastBurn" faults while the last burn is held.
void run_test_hook(const json::Value& request) {
  const json::Value& fault = member(request, "testFault");
  if (fault.is_string() && fault.get_ref<const std::string&>() == "lastBurn") {
    throw std::logic_error("a fault forced by a test");
  }
}
#else
void run_test_hook(const json::Value&) {}
#endif

void write_summaries(json::BufferWriter& out, const std::vector<gcode::LayerSummary>& layers) {
  out.begin_array();
  for (const gcode::LayerSummary& layer : layers) {
    out.begin_object().key("detail").value(std::string_view(layer.detail));
    out.key("name").value(std::string_view(layer.name)).end_object();
  }
  out.end_array();
}

template <class Out>
void append_moves(Out& text, const std::vector<toolpath::Move>& moves) {
  // A burn repeats few numbers many times over (the columns and rows of a
  // raster, a layer's speed, a few power levels), while writing a double's
  // shortest digits is slow: each number's text is kept in a small cache,
  // looked up by its bits.
  struct Entry {
    std::uint64_t bits = 0;
    std::uint8_t length = 0;  // 0: empty
    char text[31] = {};
  };
  const std::size_t slots = std::clamp<std::size_t>(std::bit_ceil(moves.size() * 4), 64, 1 << 14);
  const int shift = 64 - std::countr_zero(slots);
  std::vector<Entry> cache(slots);

  // Most numbers of a burn take fewer than a dozen characters with their comma.
  text.reserve(text.size() + 2 + moves.size() * 4 * 12);
  text += '[';
  const auto put = [&](double value, char* at) {
    const auto bits = std::bit_cast<std::uint64_t>(value);
    Entry& entry = cache[(bits * 0x9E3779B97F4A7C15u) >> shift];
    if (entry.length == 0 || entry.bits != bits) {
      char number[json::max_number_length];
      const std::size_t length = json::number_text(value, json::Form::answer, number);
      entry.bits = bits;
      entry.length = static_cast<std::uint8_t>(length);
      std::memcpy(entry.text, number, length);  // at most 24 characters
    }
    // Whole entries copied at once: the bytes past the length are overwritten next.
    std::memcpy(at, entry.text, sizeof entry.text);
    at[entry.length] = ',';
    return at + entry.length + 1;
  };
  // Written in place, a run of moves at a time, into room for their longest text.
  constexpr std::size_t run = 4096;
  constexpr std::size_t most_per_move = 4 * (sizeof(Entry::text) + 1);
  for (std::size_t first = 0; first < moves.size(); first += run) {
    const std::size_t last = std::min(moves.size(), first + run);
    const std::size_t at = text.size();
    text.resize(at + (last - first) * most_per_move);
    char* end = text.data() + at;
    for (std::size_t i = first; i < last; ++i) {
      const toolpath::Move& move = moves[i];
      end = put(move.x, end);
      end = put(move.y, end);
      end = put(move.power, end);
      end = put(move.speed, end);
    }
    text.resize(static_cast<std::size_t>(end - text.data()));
  }
  if (moves.empty()) {
    text += ']';
  } else {
    text.back() = ']';
  }
}

}  // namespace

std::string moves_text(const std::vector<toolpath::Move>& moves) {
  std::string text;
  append_moves(text, moves);
  return text;
}

void burn(const design::Design& design, const json::Value& request, std::string_view name, LastBurn& last,
          json::BufferWriter& out) {
  const gcode::Options options = burn_options(request);
  gcode::PlannedBurn planned = gcode::plan_burn(design, options);
  gcode::Output& output = planned.output;
  if (gcode::is_empty(output)) refuse(actions::nothing_to_burn(output.skipped));
  check_rotary_reach(planned);
  // This burn replaces the last one from here on. The last one's moves can be
  // as large as these: let go of them before the answer is written, so the
  // two never take room together.
  holding(last, [&] { last.burn.reset(); });

  // The moves and the G-code text are most of the answer, and take about as
  // long to write: the text's JSON is written on a second thread while the
  // moves go straight into the answer, into room made for both at once.
  const std::size_t text_bytes = gcode::text_size_estimate(planned);
  json::Buffer gcode_text;
  std::exception_ptr text_fault;
  std::thread text_writer([&] {
    try {
      gcode_text.reserve(text_bytes + text_bytes / 8 + 64);
      json::BufferWriter text_out(gcode_text, out.form());
      text_out.begin_text();
      gcode::write_text(planned, [&](std::string_view piece) { text_out.text_piece(piece); });
      text_out.end_text();
    } catch (...) {
      text_fault = std::current_exception();
    }
  });
  // Joined on every way out: the writer reads the planned burn.
  struct Joined {
    std::thread& thread;
    ~Joined() {
      if (thread.joinable()) thread.join();
    }
  } joined{text_writer};

  const auto bounds = toolpath::burn_bounds(output.moves);
  auto& text = out.output();
  text.reserve(text.size() + 4096 + output.moves.size() * 4 * 12 + text_bytes + text_bytes / 8);
  out.begin_object();
  out.key("bed").begin_array().value(design.bed_width).value(design.bed_height).end_array();
  out.key("burnBounds").value(bounds ? rect(*bounds) : json::Value(nullptr));
  out.key("estimatedSeconds").value(output.estimated_seconds);
  write_summaries(out.key("layers"), output.layers);
  out.key("moves").raw_value([&](json::Buffer& moves) { append_moves(moves, output.moves); });
  out.key("name").value(name);
  out.key("outsideBed").value(output.outside_bed);
  out.key("pathCount").value(output.path_count);
  out.key("rotary").value(output.rotary);
  out.key("skipped").begin_array();
  for (const std::string& sentence : output.skipped) out.value(std::string_view(sentence));
  out.end_array();
  out.key("startsAtLaserPosition").value(output.starts_at_laser_position);
  text_writer.join();
  if (text_fault) std::rethrow_exception(text_fault);
  out.key("text").raw_value([&](json::Buffer& answer) { answer.append(gcode_text.data(), gcode_text.size()); });
  gcode_text = json::Buffer();
  out.end_object();
  holding(last, [&] {
    // A broken lock's content is unusable: nothing is stored, the burn is answered all the same.
    if (!last.broken) last.burn = StoredBurn{std::move(output.moves), design.bed_width, design.bed_height};
  });
}

void prepare_burn(const session::Session& session, const json::Value& request, LastBurn& last,
                  json::BufferWriter& out) {
  const auto copy = actions::design_to_burn(session);
  if (!copy) refuse(std::string(actions::merge_exhausted_text));
  burn(*copy, request, "Design", last, out);
}

void render_burn(LastBurn& last, const json::Value& request, json::BufferWriter& out) {
  holding(last, [&] {
    if (last.broken) refuse("busy");
    run_test_hook(request);
    if (!last.burn) refuse("nothing prepared");
    preview::Options options;
    options.pixels_per_mm = f64_of(request, "pixelsPerMM");
    options.min_width_mm = 0.12;
    options.min_outline_width_px = 3.0;
    options.largest_side = 4096;
    const json::Value& travel = member(request, "travel");
    options.draw_travel = travel.is_boolean() && travel.get<bool>();
    const auto picture = preview::render(last.burn->moves, last.burn->bed_width, last.burn->bed_height, options);
    if (!picture) refuse("nothing to draw");
    // The picture's text is most of the answer: encoded straight into it.
    write_picture(out, picture->width, picture->height, picture->rgba);
  });
}

}  // namespace morv_ffi
