#include "interface/lib.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "interface/args.hpp"
#include "interface/commands.hpp"
#include "interface/request.hpp"
#include "interface/view.hpp"

#ifdef MORV_TEST_HOOKS
#include <unistd.h>

#include <stdexcept>
#endif

namespace morv_ffi {

namespace {

// The error text to answer, or none when the answer value was written.
using Refused = std::optional<std::string>;

struct FreeCommand {
  std::string_view name;
  FreeHandler run;  // null until the command is built
  FreeWriter write = nullptr;  // or this, for a command that writes its answer
};

// Served without the session lock, side by side with session commands;
// "renderBurn" too, under the last burn's lock.
constexpr std::array<FreeCommand, 6> free_commands{{
    {"job", nullptr, job_command},
    {"frame", nullptr, frame_command},
    {"families", families_command},
    {"fontName", font_name_command},
    {"fontFamily", font_family_command},
    {"makerLibrary", maker_library_command},
}};

struct SessionCommand {
  std::string_view name;
  SessionHandler run;  // null until the command is built: "unknown command NAME"
};

// Every session command name; "open" is served before these.
constexpr std::array<SessionCommand, 59> session_commands{{
    {"view", view_command},
    {"retrySave", retry_save_command},
    {"saveState", save_state_command},
    {"undo", undo_command},
    {"redo", redo_command},
    {"move", move_command},
    {"tone", tone_command},
    {"group", group_command},
    {"clear", clear_command},
    {"align", align_command},
    {"array", array_command},
    {"merge", merge_command},
    {"trace", trace_command},
    {"design", design_command},
    {"select", select_command},
    {"toggle", toggle_command},
    {"delete", delete_command},
    {"setBed", set_bed_command},
    {"rename", rename_command},
    {"stroke", stroke_command},
    {"ungroup", ungroup_command},
    {"combine", combine_command},
    {"addText", add_text_command},
    {"setText", set_text_command},
    {"addLayer", add_layer_command},
    {"addImage", add_image_command},
    {"selectIds", select_ids_command},
    {"selectAll", select_all_command},
    {"duplicate", duplicate_command},
    {"setOrigin", set_origin_command},
    {"endChange", end_change_command},
    {"scaleLive", scale_live_command},
    {"placement", placement_command},
    {"variables", variables_command},
    {"imageData", image_data_command},
    {"photoPrep", photo_prep_command},
    {"selectMany", select_many_command},
    {"shapeLayer", shape_layer_command},
    {"distribute", distribute_command},
    {"offsetCopy", offset_copy_command},
    {"removeLayer", remove_layer_command},
    {"updateLayer", update_layer_command},
    {"applyPreset", apply_preset_command},
    {"beginChange", begin_change_command},
    {"cornerScale", corner_scale_command},
    {"colourLayer", colour_layer_command},
    {"prepareBurn", prepare_burn_command},
    {"sentToLaser", sent_to_laser_command},
    {"currentLayer", current_layer_command},
    {"materialTest", material_test_command},
    {"frameOutline", frame_outline_command},
    {"replaceDesign", replace_design_command},
    {"setPlacements", set_placements_command},
    {"circularArray", circular_array_command},
    {"putTextOnPath", put_text_on_path_command},
    {"importDrawing", import_drawing_command},
    {"fitToMaterial", fit_to_material_command},
    {"combineProblem", combine_problem_command},
    {"burnPreviewImage", burn_preview_image_command},
}};

template <class Table>
const auto* find_command(const Table& table, std::string_view name) {
  const auto found = std::find_if(table.begin(), table.end(),
                                  [&](const auto& command) { return command.name == name; });
  return found == table.end() ? nullptr : &*found;
}

Refused unknown(std::string_view name) { return "unknown command " + std::string(name); }

#ifdef MORV_TEST_HOOKS
// Test builds only: "testFault" names the place where the request faults
// ("free" before any lock, "session" under the session lock). "testHold"
// gives two descriptors of the test's own pipes, [held, release]: under the
// session lock one byte is written to `held`, then the lock is kept until a
// byte arrives on `release`, so tests order threads without sleeping.
void run_test_hooks(const json::Value& request, std::string_view place) {
  const json::Value& fault = member(request, "testFault");
  if (fault.is_string() && fault.get_ref<const std::string&>() == place) {
    throw std::logic_error("a fault forced by a test");
  }
  const json::Value& hold = member(request, "testHold");
  if (place == "session" && hold.is_array() && hold.size() == 2 && hold[0].is_number_unsigned() &&
      hold[1].is_number_unsigned()) {
    const char byte = 'h';
    if (::write(hold[0].get<int>(), &byte, 1) != 1) throw std::logic_error("test hold: no held pipe");
    char released = 0;
    if (::read(hold[1].get<int>(), &released, 1) != 1) throw std::logic_error("test hold: no release pipe");
  }
}
#else
void run_test_hooks(const json::Value&, std::string_view) {}
#endif

// Steps 5 to 9 of a session command, with the session lock held and whole.
Refused call_session(Engine& engine, std::string_view name, const json::Value& request, json::BufferWriter& out) {
  run_test_hooks(request, "session");
  const json::Value& known = member(request, "known");
  if (name == "open") {
    std::optional<std::filesystem::path> path;
    if (const auto given = open_path(request)) path = path_of(*given);
    try {
      engine.session = session::open(std::move(path), &engine.saver);
    } catch (const session::OpenRefused& refused) {
      return refused.what();  // the open session stays as it was
    }
    write_view(out, *engine.session, known, json::Value());
    return std::nullopt;
  }
  if (!engine.session) return "no design open";
  const SessionCommand* command = find_command(session_commands, name);
  if (!command || !command->run) return unknown(name);
  SessionCall call{*engine.session, request, engine.last_burn, nullptr, out};
  const auto own = command->run(call);
  if (call.written) return std::nullopt;
  if (own) {
    out.value(*own);
  } else {
    write_view(out, *engine.session, known, call.result);
  }
  return std::nullopt;
}

void write_error(json::Buffer& text, std::string_view message) {
  text.clear();
  json::BufferWriter(text, json::Form::answer).begin_object().key("error").value(message).end_object();
}

}  // namespace

std::optional<std::string_view> open_path(const json::Value& request) {
  const json::Value& path = member(request, "path");
  if (!path.is_string()) return std::nullopt;
  return path.get_ref<const std::string&>();
}

std::optional<std::string> call(Engine& engine, const json::Value& request, json::BufferWriter& out) {
  const json::Value& cmd = member(request, "cmd");
  if (!cmd.is_string()) return "missing cmd";
  const std::string& name = cmd.get_ref<const std::string&>();

  const FreeCommand* command = find_command(free_commands, name);
  if (command || name == "renderBurn") {
    if (command && !command->run && !command->write) return unknown(name);
    run_test_hooks(request, "free");
    try {
      if (!command) {
        render_burn(engine.last_burn, request, out);
      } else if (command->write) {
        command->write(request, out);
      } else {
        out.value(command->run(request));
      }
    } catch (Refusal& refusal) {
      return std::move(refusal.message);
    }
    return std::nullopt;
  }

  // The camera commands need no session: served before its lock.
  try {
    if (camera_call(engine.camera, name, request, out)) return std::nullopt;
  } catch (Refusal& refusal) {
    return std::move(refusal.message);
  }

  std::lock_guard lock(engine.session_lock);
  if (engine.session_broken) return "busy";
  // The save a command starts begins once its answer is written.
  store::Saver::Held held(engine.saver);
  try {
    return call_session(engine, name, request, out);
  } catch (Refusal& refusal) {
    return std::move(refusal.message);
  } catch (...) {
    // What the command had changed may be half done: no later command may
    // build on it.
    engine.session_broken = true;
    throw;
  }
}

void answer(Engine& engine, std::string_view request, json::Buffer& text) {
  text.clear();
  try {
    auto decoded = read_request(request);
    if (!decoded) return write_error(text, "bad request: " + decoded.error());
    json::BufferWriter out(text, json::Form::answer);
    out.begin_object().key("ok");
    // A refusal may come after part of the value was written: it is dropped.
    if (const auto refused = call(engine, *decoded, out)) return write_error(text, *refused);
    out.end_object();
    return;
  } catch (const std::exception& fault) {
    const std::string line = std::string("Morv engine fault: ") + fault.what() + "\n";
    std::fputs(line.c_str(), stderr);
  } catch (...) {
    std::fputs("Morv engine fault of an unknown kind\n", stderr);
  }
  text.clear();
  text += fault_answer;
}

std::string answer(Engine& engine, std::string_view request) {
  json::Buffer text;
  answer(engine, request, text);
  return std::string(text.view());
}

}  // namespace morv_ffi

namespace {

// Handed out with length 0 when no answer can be allocated; never read.
std::uint8_t no_answer = 0;

// The answer's own storage, cut to its size; morv_free releases it.
std::uint8_t* handed_out(json::Buffer& answer, std::size_t* answer_length) {
  const std::size_t length = answer.size();
  char* text = answer.release();
  if (!text || length == 0) {
    std::free(text);
    *answer_length = 0;
    return &no_answer;
  }
  *answer_length = length;
  return reinterpret_cast<std::uint8_t*>(text);
}

}  // namespace

extern "C" {

std::uint8_t* morv_call(const std::uint8_t* request, std::size_t request_length,
                        std::size_t* answer_length) noexcept {
  if (answer_length == nullptr) return nullptr;  // nowhere to say how long an answer is
  const std::string_view text(request ? reinterpret_cast<const char*>(request) : "",
                              request ? request_length : 0);
  // Nothing may leave: whatever fails here is answered as a fault.
  try {
    // One engine for the process, made on the first call.
    static morv_ffi::Engine engine;
    json::Buffer answer;
    morv_ffi::answer(engine, text, answer);
    return handed_out(answer, answer_length);
  } catch (...) {
    std::fputs("Morv engine fault while answering\n", stderr);
  }
  // The fault answer in storage of its own; without even that much memory,
  // the empty answer, which morv_free passes over.
  auto* copy = static_cast<std::uint8_t*>(std::malloc(morv_ffi::fault_answer.size()));
  if (!copy) {
    *answer_length = 0;
    return &no_answer;
  }
  std::memcpy(copy, morv_ffi::fault_answer.data(), morv_ffi::fault_answer.size());
  *answer_length = morv_ffi::fault_answer.size();
  return copy;
}

void morv_free(std::uint8_t* answer, std::size_t length) noexcept {
  if (answer == nullptr || length == 0) return;
  std::free(answer);
}
}
