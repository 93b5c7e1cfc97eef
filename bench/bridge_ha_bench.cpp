// From PUT /api/config naming a new MQTT broker to the bridge's "online" on
// it, switching a running bridge between two mosquitto brokers.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <httplib.h>
#include <mutex>
#include <string>
#include <thread>

#include "bridge/startup.hpp"
#include "testkit/loopback.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A plain mosquitto on a free port of 127.0.0.1.
class Broker {
 public:
  // Writes a config, starts the broker as a child process and polls its port up to 500 times, 10
  // ms apart. It returns even if nothing answers; the benchmark notices that later, when Ready
  // fails.
  explicit Broker(const std::filesystem::path& folder) : port_(testkit::FreePort()) {
    std::filesystem::create_directories(folder);
    // The port in the name lets two brokers share one folder.
    const auto conf = folder / ("mosquitto-" + std::to_string(port_) + ".conf");
    // Started as root, mosquitto would switch to another user; this line keeps it as root. Other
    // users don't need it.
    std::ofstream(conf) << (::geteuid() == 0 ? "user root\n" : "") << "persistence false\nlog_dest none\nlistener "
                        << port_ << " 127.0.0.1\nallow_anonymous true\n";
    pid_ = ::fork();
    if (pid_ == 0) {
      // By its full path: /usr/sbin is on root's PATH only.
      ::execl("/usr/sbin/mosquitto", "mosquitto", "-c", conf.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    for (int i = 0; i < 500 && !testkit::Answers(port_); ++i) std::this_thread::sleep_for(10ms);
  }
  ~Broker() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  std::string Address() const { return "tcp://127.0.0.1:" + std::to_string(port_); }
  int Port() const { return port_; }

 private:
  int port_;
  pid_t pid_ = -1;
};

// Counts live "online" messages on the bridge's status topic. It runs as
// mosquitto_sub, in a process of its own: a second Paho client in the
// bridge's process slows every connect of the first by up to a second.
class Watcher {
 public:
  // Runs the subscriber with its output on a pipe and reads that on a thread. The parent must
  // close its own write end, or the reader would never see the end of the pipe once the child
  // dies.
  explicit Watcher(int port) {
    int out[2];
    ::pipe(out);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      ::close(out[0]);
      const std::string portText = std::to_string(port);
      ::execlp("mosquitto_sub", "mosquitto_sub", "-h", "127.0.0.1", "-p", portText.c_str(), "-R", "-q", "1", "-t",
               "morv/morv_bench/status", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    fd_ = out[0];
    reader_ = std::thread([this] {
      std::string line;
      char c;
      // read returns 0 when the child is gone, which ends the thread.
      while (::read(fd_, &c, 1) == 1) {
        if (c != '\n') {
          line += c;
          continue;
        }
        std::lock_guard lock(mu_);
        if (line == "online") ++online_;
        // Counts probes as well as statuses. Ready relies on this one, WaitPast on online_.
        ++lines_;
        line.clear();
        changed_.notify_all();
      }
    });
  }
  ~Watcher() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    // The join has to follow the kill, because the child's death is what unblocks the reader. The
    // descriptor is closed last, when nobody reads it any more.
    reader_.join();
    ::close(fd_);
  }
  int Online() {
    std::lock_guard lock(mu_);
    return online_;
  }
  // Publishes probes until the subscription shows one, so that no "online"
  // is missed for a subscription still being made.
  bool Ready(int port) {
    // The text "probe" raises lines_ but not online_, so probing can't pass for a bridge coming
    // online.
    const std::string probe = "mosquitto_pub -h 127.0.0.1 -p " + std::to_string(port) +
                              " -t morv/morv_bench/status -m probe >/dev/null 2>&1";
    for (int attempt = 0; attempt < 50; ++attempt) {
      if (std::system(probe.c_str()) != 0) continue;
      std::unique_lock lock(mu_);
      // A message that arrived before the wait counts too, since the condition is tested first. If
      // none shows within 100 ms, another probe is published.
      if (changed_.wait_for(lock, 100ms, [&] { return lines_ > 0; })) return true;
    }
    return false;
  }
  // Waits until more than count "online" lines have been seen: with count 3, the fourth ends it.
  // Returns false when the limit passes first.
  bool WaitPast(int count, std::chrono::milliseconds limit) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, limit, [&] { return online_ > count; });
  }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  std::thread reader_;
  std::mutex mu_;
  std::condition_variable changed_;
  int online_ = 0;
  int lines_ = 0;
};

// Refuses each registration with a null handle and a reason, so the benchmark's bridge isn't
// announced on the network.
class NoResponder final : public bridge::DnsSdResponder {
 public:
  Registered Register(const bridge::ServiceRecord&) override { return {nullptr, "not in a benchmark"}; }
};

void BM_NewBrokerToOnline(benchmark::State& state) {
  const auto folder = std::filesystem::temp_directory_path() / ("morv-bench-ha-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "config.json")
      << R"({"serialPort": "/nonexistent/laser", "httpAddr": "127.0.0.1:0", "rawAddr": "", "name": "Bench"})";
  // Brokers and watchers outlive the bridge, which is reset before they are destroyed.
  Broker first(folder);
  Broker second(folder);
  Watcher watchFirst(first.Port());
  Watcher watchSecond(second.Port());
  if (!watchFirst.Ready(first.Port()) || !watchSecond.Ready(second.Port())) {
    state.SkipWithError("mosquitto_sub didn't subscribe");
    return;
  }
  bridge::BridgeOptions options;
  options.log = [](std::string_view) {};
  options.responder = std::make_shared<NoResponder>();
  auto started = bridge::Bridge::Start((folder / "config.json").string(), std::move(options));
  if (!started.bridge) {
    state.SkipWithError("the bridge didn't start");
    return;
  }
  httplib::Client client("127.0.0.1", started.bridge->HTTPPort());
  // The bridge starts with no broker in its config. The first pass names the first one and later
  // passes alternate, so each PUT is a real change.
  bool toFirst = true;
  for (auto _ : state) {
    Broker& broker = toFirst ? first : second;
    Watcher& watcher = toFirst ? watchFirst : watchSecond;
    // The count must be taken before the PUT. Taken after, it could already include the new
    // "online", and the wait would run out.
    const int before = watcher.Online();
    const auto at = Clock::now();
    const std::string body = R"({"mqttBroker": ")" + broker.Address() + R"("})";
    // The result is false when no reply came at all. A reply with an error status passes here and
    // would surface as a timeout below.
    if (!client.Put("/api/config", body, "application/json")) {
      state.SkipWithError("PUT /api/config failed");
      break;
    }
    if (!watcher.WaitPast(before, 20s)) {
      state.SkipWithError("no \"online\" within 20 s");
      break;
    }
    // The reported time runs from just before the PUT until the watcher sees the message, so it
    // includes delivery through mosquitto_sub and the pipe.
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - at).count());
    toFirst = !toFirst;
  }
  // Stops the bridge while both brokers still run and before its config folder is removed.
  started.bridge.reset();
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_NewBrokerToOnline)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
