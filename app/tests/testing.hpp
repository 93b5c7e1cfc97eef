#pragma once

// Helpers shared by the application's tests: a fresh data folder, a fake
// platform over it, and the engines the tests load and hold.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "app/system/platform.hpp"

namespace app_testing {

inline std::string slurp(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void put(const std::filesystem::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary) << text;
}

// A folder of its own per test, removed afterwards.
class Folder {
 public:
  Folder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "morv-app-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~Folder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  std::filesystem::path path;
};

class FakePlatform : public Platform {
 public:
  explicit FakePlatform(std::filesystem::path folder) : folder_(std::move(folder)) {}
  std::filesystem::path dataFolder() const override { return folder_; }
  std::string openLink(const std::string& address) override {
    opened = address;
    return refusal;
  }
  void keepAwake(bool on) override { awake = on; }

  std::string opened;
  std::string refusal;  // what openLink answers: none opens the link
  bool awake = false;

 private:
  std::filesystem::path folder_;
};

// The fake engine's scripting calls, through the same loaded library the
// Engine binds (dlopen gives the one already loaded).
struct FakeEngineControl {
  FakeEngineControl() {
    void* handle = ::dlopen(MORV_FAKE_ENGINE, RTLD_NOW | RTLD_LOCAL);
    script = reinterpret_cast<void (*)(const char*)>(::dlsym(handle, "morv_fake_script"));
    requests = reinterpret_cast<const char* (*)()>(::dlsym(handle, "morv_fake_requests"));
    release = reinterpret_cast<void (*)()>(::dlsym(handle, "morv_fake_release"));
  }
  void (*script)(const char*) = nullptr;
  const char* (*requests)() = nullptr;
  void (*release)() = nullptr;  // one held answer goes
};

// Lets one held answer of the fake engine go from another thread after a
// bound, so that a call the window's thread waits on fails the test instead
// of hanging it. Lets go at the latest when it ends.
class BoundedHold {
 public:
  explicit BoundedHold(FakeEngineControl& control, std::chrono::milliseconds bound = std::chrono::seconds(5))
      : control_(control), bound_([this, bound] {
          std::unique_lock lock(mu_);
          if (!wake_.wait_for(lock, bound, [this] { return gone_; })) expired_ = true;
          lock.unlock();
          letGo();
        }) {}
  ~BoundedHold() {
    letGo();
    bound_.join();
  }
  // Whether the bound let it go: whatever waited on the answer waited that long.
  bool expired() const {
    std::lock_guard lock(mu_);
    return expired_;
  }
  void letGo() {
    std::lock_guard lock(mu_);
    if (!gone_) control_.release();
    gone_ = true;
    wake_.notify_all();
  }

 private:
  FakeEngineControl& control_;
  mutable std::mutex mu_;
  std::condition_variable wake_;
  bool gone_ = false;
  bool expired_ = false;
  std::thread bound_;
};

}  // namespace app_testing
