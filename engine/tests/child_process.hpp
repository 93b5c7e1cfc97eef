#pragma once

// Work run in a forked child of the test, for what must not touch the test's
// own process (a file size limit, a kill -9) or must run as a second process
// beside another. The child's text comes back through a pipe.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <functional>
#include <string>
#include <string_view>

namespace child_testing {

class Child {
 public:
  // Forks and runs `work` in the child, whose result (or "fault: …" when it
  // throws) becomes the child's text; the child then ends with _exit, so that
  // no exit handler of the test's process runs twice, or with `hold` waits to
  // be killed.
  explicit Child(const std::function<std::string()>& work, bool hold = false) {
    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(pipe_ends[0]);
      std::string text;
      try {
        text = work();
      } catch (const std::exception& failure) {
        text = std::string("fault: ") + failure.what();
      }
      std::string_view left = text;
      while (!left.empty()) {
        const ssize_t wrote = ::write(pipe_ends[1], left.data(), left.size());
        if (wrote <= 0) break;
        left.remove_prefix(static_cast<std::size_t>(wrote));
      }
      while (hold) ::pause();
      ::_exit(0);
    }
    ::close(pipe_ends[1]);
    if (pid_ < 0) {
      ::close(pipe_ends[0]);
      return;
    }
    out_ = pipe_ends[0];
  }
  ~Child() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return out_ >= 0; }
  pid_t pid() const { return pid_; }

  // Reads up to `count` bytes of the child's text as they come (fewer when it
  // ends first).
  std::string read(std::size_t count) {
    std::string text;
    char buffer[4096];
    while (out_ >= 0 && text.size() < count) {
      const ssize_t got = ::read(out_, buffer, std::min(sizeof buffer, count - text.size()));
      if (got <= 0) break;
      text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
  }

  // The rest of the child's text, once it has ended.
  std::string finish() {
    std::string text = read(std::string::npos);
    wait();
    return text;
  }

  void kill_now() {
    ::kill(pid_, SIGKILL);
    wait();
  }

 private:
  void wait() {
    if (pid_ > 0 && !reaped_) ::waitpid(pid_, nullptr, 0);
    reaped_ = true;
  }

  pid_t pid_ = -1;
  int out_ = -1;
  bool reaped_ = false;
};

}  // namespace child_testing
