/*
 * Binds the engine library at run time and carries JSON requests to it. A thread's first use lists
 * the candidate paths, opens the first that is a file and keeps the two bound functions for later
 * calls. A call then turns a name and arguments into request text, passes it through the library
 * as raw bytes, and parses what comes back into either the "ok" value or a thrown error.
 */
#include "app/base/engine.hpp"

#include "app/base/json_reader.hpp"

#include <dlfcn.h>

#include <cstdlib>
#include <system_error>

namespace {

// The link is resolved, so a program started through a symlink looks beside its real file. Without
// /proc the working folder stands in.
std::filesystem::path executableFolder() {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::canonical("/proc/self/exe", error);
  return error ? std::filesystem::current_path() : self.parent_path();
}

// A variable set to nothing still counts as given: it becomes an empty path, which open passes
// over as no file.
std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

// dlerror clears its message when read, so this is called once, straight after the failed dlopen.
std::string lastLoadError() {
  const char* text = ::dlerror();
  return text ? text : "unknown reason";
}

}  // namespace

Engine& Engine::shared() {
  thread_local std::optional<Engine> engine;
  if (!engine) engine.emplace(open(candidates(environment("MORV_FFI"), executableFolder())));
  return *engine;
}

std::vector<std::filesystem::path> Engine::candidates(const std::optional<std::string>& fromEnvironment,
                                                      const std::filesystem::path& executableFolder) {
  std::vector<std::filesystem::path> list;
  if (fromEnvironment) list.emplace_back(*fromEnvironment);
  for (const char* folder : {"", "lib", "../Frameworks"}) {
    // For /opt/morv/bin the last entry becomes /opt/morv/Frameworks/libmorv_ffi.so; the ".." is
    // folded in the text alone, without touching the disk.
    list.push_back((executableFolder / folder / libraryName).lexically_normal());
  }
  return list;
}

Engine Engine::open(const std::vector<std::filesystem::path>& candidates) {
  std::string chosen = libraryName;  // the system's search when no candidate exists
  for (const auto& candidate : candidates) {
    std::error_code error;
    const bool exists = std::filesystem::is_regular_file(candidate, error);
    // Absence moves the search on. Another error, such as a folder that may not be searched, ends
    // it, so that no later library is loaded silently in its place.
    if (error && error != std::errc::no_such_file_or_directory && error != std::errc::not_a_directory) {
      throw EngineLoadError("Morv couldn't look for its engine at " + candidate.string() + ": " +
                            error.message() + ".");
    }
    if (exists) {
      chosen = candidate.string();
      break;
    }
  }
  // Never closed: the engine keeps its session for the life of the process.
  void* handle = ::dlopen(chosen.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    throw EngineLoadError("Morv couldn't load its engine library " + std::string(libraryName) + ": " +
                          lastLoadError() + ". Set MORV_FFI to the library's path, or put it beside the program.");
  }
  auto* call = reinterpret_cast<CallFunction>(::dlsym(handle, "morv_call"));
  auto* release = reinterpret_cast<FreeFunction>(::dlsym(handle, "morv_free"));
  if (!call || !release) {
    throw EngineLoadError("The engine library " + chosen + " lacks " + (call ? "morv_free" : "morv_call") +
                          "; it is not a Morv engine.");
  }
  return Engine(call, release);
}

Json Engine::call(std::string_view name, const Json& arguments) const {
  Json request = Json::object();
  request["cmd"] = std::string(name);
  if (arguments.is_object()) {
    // An argument named "cmd" would replace the command's name but keep its first place.
    for (const auto& [key, value] : arguments.items()) request[key] = value;
  }
  return callText(request.dump());
}

Json Engine::callText(std::string_view request) const {
  Json parsed;
  try {
    parsed = json_reader::read(exchange(request));
  } catch (const json_reader::Unreadable& failure) {
    throw std::runtime_error(std::string("The engine's answer could not be read: ") + failure.what());
  }
  return unwrap(std::move(parsed));
}

// A null answer becomes empty text, which the reader refuses, so callTexts's caller gets a
// std::runtime_error.
std::string Engine::exchange(std::string_view request) const {
  std::size_t length = 0;
  std::uint8_t* answer = call_(reinterpret_cast<const std::uint8_t*>(request.data()), request.size(), &length);
  // Copied and handed back before anything can fail, so no engine memory
  // outlives the call.
  std::string text(answer ? reinterpret_cast<const char*>(answer) : "", answer ? length : 0);
  free_(answer, length);
  return text;
}

Json Engine::unwrap(Json answer) {
  if (!answer.is_object()) throw std::runtime_error("The engine's answer is not a JSON object.");
  // Looked for before "ok", so an answer holding both throws.
  if (const auto error = answer.find("error"); error != answer.end()) {
    if (!error->is_string()) throw std::runtime_error("The engine's error answer holds no sentence.");
    throw EngineError(error->get<std::string>());
  }
  const auto ok = answer.find("ok");
  return ok == answer.end() ? Json() : std::move(*ok);
}
