#pragma once

// The built engine library, loaded by path as the application loads it and
// driven through its two exports.
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>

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

// The library at `path` loaded again from a copy of its own, so that it has
// a session of its own with nothing open, whatever the tests before opened
// in the shared one. Never unloaded either; the copied file goes at once.
inline Library fresh_copy(const char* path) {
  static std::atomic<int> copies{0};
  const std::filesystem::path copy = std::filesystem::temp_directory_path() /
                                     ("morv-ffi-" + std::to_string(::getpid()) + "-" + std::to_string(++copies) + ".so");
  std::filesystem::copy_file(path, copy, std::filesystem::copy_options::overwrite_existing);
  Library library(copy.c_str());
  std::filesystem::remove(copy);
  return library;
}

// A "view" on its own thread that holds the testing build's session lock
// from construction until release(): the constructor returns once the lock is
// held, so nothing here waits on the clock.
class SessionHold {
 public:
  explicit SessionHold(const Library& library) {
    if (::pipe(held_) != 0 || ::pipe(release_) != 0) return;
    const std::string request = R"({"cmd":"view","testHold":[)" + std::to_string(held_[1]) + "," +
                                std::to_string(release_[0]) + "]}";
    thread_ = std::thread([this, &library, request] {
      answer_ = library.ask(request);
      done_ = true;
    });
    char byte = 0;
    ready_ = ::read(held_[0], &byte, 1) == 1;
  }
  SessionHold(const SessionHold&) = delete;
  SessionHold& operator=(const SessionHold&) = delete;
  ~SessionHold() {
    release();
    for (int fd : {held_[0], held_[1], release_[0], release_[1]}) {
      if (fd >= 0) ::close(fd);
    }
  }

  bool held() const { return ready_; }
  // True once the held "view" has been answered.
  bool done() const { return done_; }

  // Lets the held command finish and returns its answer.
  const std::string& release() {
    if (thread_.joinable()) {
      const char byte = 'r';
      if (::write(release_[1], &byte, 1) == 1) thread_.join();
    }
    return answer_;
  }

 private:
  int held_[2] = {-1, -1};
  int release_[2] = {-1, -1};
  bool ready_ = false;
  std::atomic<bool> done_{false};
  std::string answer_;
  std::thread thread_;
};

inline constexpr const char* fault = R"({"error":"Morv's engine hit a problem with that."})";

}  // namespace ffi_testing
