#pragma once

// The built engine library, loaded by path as the application loads it and
// driven through its two exports.
#include <dlfcn.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ffi_testing {

using Call = std::uint8_t* (*)(const std::uint8_t*, std::size_t, std::size_t*);
using Free = void (*)(std::uint8_t*, std::size_t);

struct Library {
  explicit Library(const char* path) {
    handle = ::dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!handle) return;
    call = reinterpret_cast<Call>(::dlsym(handle, "morv_call"));
    release = reinterpret_cast<Free>(::dlsym(handle, "morv_free"));
  }

  // One round trip; the answer is copied and handed straight back.
  std::string ask(std::string_view request) const {
    std::size_t length = 12345;
    std::uint8_t* answer = call(reinterpret_cast<const std::uint8_t*>(request.data()), request.size(), &length);
    std::string copy(reinterpret_cast<const char*>(answer), length);
    release(answer, length);
    return copy;
  }

  void* handle = nullptr;
  Call call = nullptr;
  Free release = nullptr;
};

// Loaded once per process and never unloaded, as in the application.
inline const Library& shipped() {
  static const Library library(MORV_FFI_LIBRARY);
  return library;
}
inline const Library& testing_build() {
  static const Library library(MORV_FFI_TESTING_LIBRARY);
  return library;
}

inline constexpr const char* fault = R"({"error":"Morv's engine hit a problem with that."})";

}  // namespace ffi_testing
