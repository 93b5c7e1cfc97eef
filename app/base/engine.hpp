#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/json.hpp"

// The member of "addText" and "setText" that holds a text's settings (its
// string, font, size and guide), by the name the engine reads.
inline constexpr const char* textSettingsMember = "spec";

// The engine answered {"error": text}. `error` is the engine's sentence as it
// arrived; screens show it unchanged.
class EngineError : public std::exception {
 public:
  explicit EngineError(std::string sentence) : error(std::move(sentence)) {}
  const char* what() const noexcept override { return error.c_str(); }

  std::string error;
};

// The engine library could not be found, opened or bound; what() is a
// sentence for the user.
class EngineLoadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The application's one way to the engine library: its two exports, bound
// from the library opened at run time. Holds nothing else and takes no lock;
// the engine serialises its own session.
class Engine {
 public:
  using CallFunction = std::uint8_t* (*)(const std::uint8_t*, std::size_t, std::size_t*);
  using FreeFunction = void (*)(std::uint8_t*, std::size_t);

  static constexpr const char* libraryName = "libmorv_ffi.so";

  // The calling thread's engine, opened from the search order on first use
  // and kept for the thread's life. A failure is thrown (EngineLoadError) and
  // nothing is kept, so the next call tries again.
  static Engine& shared();

  // The files tried in order: `fromEnvironment` (MORV_FFI) unchanged when
  // given, then the library beside `executableFolder`, in its "lib" folder
  // and in "../Frameworks". Past them the bare name goes to the system search.
  static std::vector<std::filesystem::path> candidates(const std::optional<std::string>& fromEnvironment,
                                                       const std::filesystem::path& executableFolder);

  // Opens the first candidate that exists as a file, else the bare library
  // name, and binds both exports. Throws EngineLoadError.
  static Engine open(const std::vector<std::filesystem::path>& candidates);

  // One command: {"cmd": name, ...arguments in their order} → the answer's
  // "ok" value (null when absent). Throws EngineError for an error answer and
  // std::runtime_error for an answer that is not a JSON object in UTF-8.
  Json call(std::string_view name, const Json& arguments = Json::object()) const;

  // The same with the request already written as JSON text.
  Json callText(std::string_view request) const;

  // The two halves of a call: the answer's bytes for a request, copied and
  // handed back to the engine; and a read answer turned into its "ok" value
  // or thrown as EngineError (std::runtime_error when it is no object or its
  // error no text).
  std::string exchange(std::string_view request) const;
  static Json unwrap(Json answer);

 private:
  Engine(CallFunction bound, FreeFunction release) : call_(bound), free_(release) {}

  CallFunction call_;
  FreeFunction free_;
};
