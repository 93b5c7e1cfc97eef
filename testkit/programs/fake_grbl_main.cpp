// The fake GRBL as a program, for trying the application, the bridge and its
// page by hand without a laser: "fake-grbl tcp|pty [ms per line]" prints
// where it listens and runs until SIGINT or SIGTERM.
#include <signal.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "testkit/fake_grbl.hpp"

namespace {

constexpr const char* usage = "usage: fake-grbl tcp|pty [ms per line]\n";

void say(const std::string& text) {
  const ssize_t written = ::write(STDOUT_FILENO, text.data(), text.size());
  (void)written;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fputs(usage, stderr);
    return 2;
  }
  const std::string_view kind = argv[1];
  if (kind != "tcp" && kind != "pty") {
    std::fputs(usage, stderr);
    return 2;
  }
  testkit::FakeGrblOptions options;
  if (argc == 3) {
    const std::string_view text = argv[2];
    int milliseconds = 0;
    const auto parsed = std::from_chars(text.data(), text.data() + text.size(), milliseconds);
    if (parsed.ec != std::errc() || parsed.ptr != text.data() + text.size() || milliseconds < 0 ||
        milliseconds > 60000) {
      std::fputs(("fake-grbl: " + std::string(text) + " is not a number of milliseconds from 0 to 60000\n").c_str(),
                 stderr);
      return 2;
    }
    options.lineTime = std::chrono::milliseconds(milliseconds);
  }
  // What a test would fail on (an overflowed receive buffer) is said here.
  options.onFailure = [](const std::string& fault) { std::fputs(("fake-grbl: " + fault + "\n").c_str(), stderr); };
  // Blocked before the simulator's threads start, so only sigwait takes them.
  sigset_t ending;
  sigemptyset(&ending);
  sigaddset(&ending, SIGINT);
  sigaddset(&ending, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &ending, nullptr);

  const std::unique_ptr<testkit::FakeGrbl> grbl =
      kind == "tcp" ? testkit::FakeGrbl::OnTcp(std::move(options)) : testkit::FakeGrbl::OnPty(std::move(options));
  say(kind == "tcp" ? "fake GRBL on 127.0.0.1:" + std::to_string(grbl->TcpPort()) + "\n"
                    : "fake GRBL on " + grbl->PortName() + "\n");
  int signal = 0;
  sigwait(&ending, &signal);
  return 0;
}
