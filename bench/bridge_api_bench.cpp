// /api/status latency of a whole bridge while a job streams to a fake laser
// at 115200 baud and 16 clients poll the status; on a new connection while
// hostile clients hold 200 half-sent heads and a trickling body; and the
// worst status, pause, resume and STOP times under the floods the bridge's
// tests hold it to, on the app's kept connection and on new ones.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.hpp"
#include "bridge/startup.hpp"
#include "bridge/tests/client_swarm.hpp"
#include "bridge/tests/fake_camera.hpp"
#include "testkit/fake_grbl.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// One keep-alive HTTP connection to the bridge.
class Connection {
 public:
  explicit Connection(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(static_cast<std::uint16_t>(port));
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A failed connect is only remembered here; the caller learns of it when Exchange returns 0.
    ok_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0;
    const int yes = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    // A bridge that never answers ends the run instead of hanging it.
    const timeval patience{.tv_sec = 30, .tv_usec = 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  }
  ~Connection() { ::close(fd_); }

  // Sends one request and reads its reply; the status, or 0 on failure.
  int Exchange(const std::string& request) {
    // Counted before the send, so a request that fails counts too, and Reused() is true from the
    // second call on.
    ++served_;
    answered_ = false;
    // A short send counts as a failure. MSG_NOSIGNAL turns a write to a connection the bridge has
    // closed into an error instead of a SIGPIPE that would end the program.
    if (!ok_ || ::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
      return 0;
    }
    std::size_t headEnd;
    // The head may come in several pieces, so the buffer is searched again after each read.
    while ((headEnd = buffer_.find("\r\n\r\n")) == std::string::npos) {
      if (!receive()) return 0;
    }
    std::size_t length = 0;
    // A match past the head would be body text and is ignored. Without the header the length stays
    // 0 and the reply ends with its head.
    if (const auto at = buffer_.find("Content-Length: "); at != std::string::npos && at < headEnd) {
      std::from_chars(buffer_.data() + at + 16, buffer_.data() + headEnd, length);
    }
    // The 4 is the blank line's "\r\n\r\n": a head of 100 bytes with a body of 20 needs 124 bytes
    // in the buffer.
    while (buffer_.size() < headEnd + 4 + length) {
      if (!receive()) return 0;
    }
    int status = 0;
    // In "HTTP/1.1 200 OK" the code stands at bytes 9 to 11.
    std::from_chars(buffer_.data() + 9, buffer_.data() + 12, status);
    closing_ = buffer_.substr(0, headEnd).find("\r\nConnection: close") != std::string::npos;
    // Takes away exactly this reply, so that the next Exchange begins its search at the start of
    // the following one.
    buffer_.erase(0, headEnd + 4 + length);
    return status;
  }
  // The server ends a connection after a number of requests and says so.
  bool Closing() const { return closing_; }
  // Whether it had served a request before the last one, and whether
  // anything of the last one's reply came.
  bool Reused() const { return served_ > 1; }
  bool Answered() const { return answered_; }

 private:
  // Returns false alike for a close by the bridge, an error and the 30 second timeout. Exchange
  // turns each of them into 0, and Answered() tells whether some bytes had come before.
  bool receive() {
    char chunk[16384];
    const ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
    if (got <= 0) return false;
    answered_ = true;
    buffer_.append(chunk, static_cast<std::size_t>(got));
    return true;
  }

  int fd_ = -1;
  bool ok_ = false;
  bool closing_ = false;
  bool answered_ = false;
  int served_ = 0;
  std::string buffer_;
};

// There is no Connection header, so HTTP/1.1 keeps the connection open for the next request.
const std::string statusRequest = "GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

std::string jobText(int lines) {
  std::string text;
  for (int i = 0; i < lines; ++i) {
    text += "G1X" + std::to_string(100 + i % 200) + "." + std::to_string(i % 10) + "Y" + std::to_string(i / 200) +
            "S" + std::to_string(i % 1000) + "\n";
  }
  return text;
}

// A bridge on a free port of 127.0.0.1 with its settings in `folder`, on
// `serialPort` and searching no system folders for others.
bridge::Bridge::Started startBridge(const std::filesystem::path& folder, const std::string& serialPort,
                                    bridge::LogFunction log, std::optional<bridge::CaptureBackend> camera = {},
                                    bridge::ServerOptions http = {}) {
  std::filesystem::create_directories(folder);
  // Port 0 lets the system pick a free port; callers read the real one from HTTPPort().
  std::ofstream(folder / "config.json") << R"({"serialPort": ")" << serialPort
                                        << R"(", "httpAddr": "127.0.0.1:0", "rawAddr": ""})";
  bridge::BridgeOptions options;
  options.log = std::move(log);
  options.ports = bridge::PortSystem{"/nonexistent", "/nonexistent"};
  options.camera = std::move(camera);
  options.http = std::move(http);
  return bridge::Bridge::Start((folder / "config.json").string(), std::move(options));
}

// Measures in four steps: start the bridge on the fake laser, upload a long job, poll from 16
// clients at once, then check that the job was still running when the polling ended. Latencies
// from all the clients go into one report.
void StatusWhileStreaming(benchmark::State& state) {
  testkit::FakeGrblOptions laser;
  laser.bytesPerSecond = 11520;  // 115200 baud
  auto fake = testkit::FakeGrbl::OnPty(laser);
  const auto folder = std::filesystem::temp_directory_path() / ("morv-api-bench-" + std::to_string(::getpid()));
  // Set from the bridge's log callback at the first line that starts with "bed ", and awaited
  // before the job is uploaded. The callback holds a reference to it, so it is declared before the
  // bridge and outlives it.
  std::atomic<bool> ready = false;
  auto started = startBridge(folder, fake->PortName(), [&ready](std::string_view line) {
    if (line.rfind("bed ", 0) == 0) ready = true;
  });
  if (!started.bridge) {
    state.SkipWithError("the bridge didn't start");
    return;
  }
  const int port = started.bridge->HTTPPort();
  while (!ready) std::this_thread::sleep_for(5ms);

  // At nearly 17 bytes a line this is over 3 MB, which takes more than four minutes at 11,520
  // bytes a second, so the job does not run out while the statuses are timed.
  const std::string job = jobText(200'000);
  Connection uploader(port);
  const std::string upload = "POST /api/job?name=bench HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                             std::to_string(job.size()) + "\r\n\r\n" + job;
  if (uploader.Exchange(upload) != 201) {
    state.SkipWithError("the job didn't start");
    return;
  }

  constexpr int pollers = 15;  // and the benchmark's own thread: 16 clients
  std::atomic<bool> done = false;
  std::mutex mu;
  std::vector<Clock::duration> latencies;
  std::vector<std::thread> threads;
  // Times one status request, failed ones included. A connection the bridge announces as closing
  // is replaced after the clock has been read, so connecting anew is not part of any latency here.
  const auto poll = [&](std::unique_ptr<Connection>& connection, std::vector<Clock::duration>& mine) {
    const auto start = Clock::now();
    const bool fine = connection->Exchange(statusRequest) == 200;
    mine.push_back(Clock::now() - start);
    if (connection->Closing()) connection = std::make_unique<Connection>(port);
    return fine;
  };
  for (int i = 0; i < pollers; ++i) {
    threads.emplace_back([&] {
      auto connection = std::make_unique<Connection>(port);
      // Each thread gathers its own times and takes the lock once at its end, so the pollers don't
      // wait for each other while they measure.
      std::vector<Clock::duration> mine;
      while (!done && poll(connection, mine)) std::this_thread::sleep_for(2ms);
      std::lock_guard lock(mu);
      latencies.insert(latencies.end(), mine.begin(), mine.end());
    });
  }
  auto connection = std::make_unique<Connection>(port);
  std::vector<Clock::duration> mine;
  for (auto _ : state) {
    if (!poll(connection, mine)) state.SkipWithError("a status request failed");
  }
  // The flag must be set before the joins, as the pollers otherwise stop only on a failed request.
  // After the joins no other thread touches latencies, so the lock is no longer needed.
  done = true;
  for (auto& thread : threads) thread.join();
  latencies.insert(latencies.end(), mine.begin(), mine.end());
  // A job that is still running at the end, with at least one line done, shows that the samples
  // weren't taken beside an idle or finished laser.
  const auto snapshot = started.bridge->Machine().Snapshot();
  if (!snapshot.job || snapshot.job->state != bridge::JobState::Running || snapshot.job->done == 0) {
    state.SkipWithError("the job wasn't streaming throughout");
  }
  bench::report_latencies(state, latencies);
  if (!latencies.empty()) {
    state.counters["requests"] = static_cast<double>(latencies.size());
    state.counters["lines_done"] = static_cast<double>(snapshot.job ? snapshot.job->done : 0);
  }
  started.bridge.reset();
  std::filesystem::remove_all(folder);
}
// Real time is used because the benchmark's thread mostly waits on its socket, which its processor
// time would hardly show.
BENCHMARK(StatusWhileStreaming)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(3.0);

// Keeps 200 connections that never finish their head and one whose body comes
// a byte a second, opening a new one for each the bridge closes.
class HostileClients {
 public:
  explicit HostileClients(int port) : port_(port) {
    for (int i = 0; i < 200; ++i) fds_.push_back(open(halfHead));
    // The slow body is always the last entry: run() sends its bytes to fds_.back() and picks the
    // opening text by that position.
    fds_.push_back(open(slowBody));
    // Started after the list is filled, because run() reads and replaces its entries without a
    // lock.
    thread_ = std::thread([this] { run(); });
  }
  ~HostileClients() {
    // The thread has to be gone before the descriptors are closed, or it could poll them or reopen
    // one meanwhile. Its poll waits 100 ms at most, so it sees the flag soon.
    done_ = true;
    thread_.join();
    for (const int fd : fds_) ::close(fd);
  }
  // Connections the bridge closed and that were opened again.
  long Reopened() const { return reopened_; }

 private:
  static constexpr std::string_view halfHead = "GET /api/status HTTP/1.1\r\nHost: 127";
  // Promises 4,000 bytes and sends one; at a byte a second the rest would take more than an hour.
  static constexpr std::string_view slowBody =
      "POST /api/command HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 4000\r\n\r\n{";

  // Sends the opening text and returns without reading a reply. The descriptor is returned even
  // when the connect failed, and run() deals with it like the others.
  int open(std::string_view first) const {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(static_cast<std::uint16_t>(port_));
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0) {
      ::send(fd, first.data(), first.size(), MSG_NOSIGNAL);
    }
    return fd;
  }

  void run() {
    auto nextByte = Clock::now() + 1s;
    while (!done_) {
      // Built anew on each pass, since reopening changes the descriptors.
      std::vector<pollfd> entries;
      for (const int fd : fds_) entries.push_back(pollfd{.fd = fd, .events = POLLIN, .revents = 0});
      ::poll(entries.data(), entries.size(), 100);
      for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].revents == 0) continue;
        char sink[4096];
        // Bytes from the bridge are read and dropped, and the connection stays. An end of stream
        // or an error falls through to the close and reopen below.
        if (::recv(fds_[i], sink, sizeof sink, MSG_DONTWAIT) > 0) continue;
        ::close(fds_[i]);
        fds_[i] = open(i + 1 == fds_.size() ? slowBody : halfHead);
        ++reopened_;
      }
      if (Clock::now() >= nextByte) {
        ::send(fds_.back(), " ", 1, MSG_NOSIGNAL);
        // Adding to the due time instead of the current time keeps the average at one byte a
        // second even when a pass runs late.
        nextByte += 1s;
      }
    }
  }

  const int port_;
  std::vector<int> fds_;
  std::atomic<bool> done_ = false;
  // Atomic because the benchmark's thread reads the count while run() is still adding to it.
  std::atomic<long> reopened_ = 0;
  std::thread thread_;
};

void StatusBesideHostileClients(benchmark::State& state) {
  const auto folder = std::filesystem::temp_directory_path() / ("morv-hostile-bench-" + std::to_string(::getpid()));
  // The serial port named here does not exist, so the statuses are measured without a laser or a
  // job, and there is no "bed " line to wait for.
  auto started = startBridge(folder, "/nonexistent/laser", [](std::string_view) {});
  if (!started.bridge) {
    state.SkipWithError("the bridge didn't start");
    return;
  }
  const int port = started.bridge->HTTPPort();
  std::vector<Clock::duration> latencies;
  {
    // The inner block ends the hostile clients before the bridge is stopped; their count must
    // therefore be read inside it.
    HostileClients hostile(port);
    const std::string request = "GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    for (auto _ : state) {
      // The clock starts before the connection is made, so connecting to the crowded bridge is
      // part of each latency.
      const auto start = Clock::now();
      Connection connection(port);
      if (connection.Exchange(request) != 200) state.SkipWithError("a status request failed");
      latencies.push_back(Clock::now() - start);
    }
    state.counters["hostile_reopened"] = static_cast<double>(hostile.Reopened());
  }
  bench::report_latencies(state, latencies);
  started.bridge.reset();
  std::filesystem::remove_all(folder);
}
BENCHMARK(StatusBesideHostileClients)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(3.0);

// The app's kept connection: opened before the flood, polling the status
// every quarter second, renewed when the bridge ends it; a request on it
// that the bridge closed before any reply came is sent once more on a new
// one, as the app's HTTP client does. Other requests go between the polls.
class KeptClient {
 public:
  // The connection is made in the initialiser list, before the poller thread that uses it starts
  // in the body.
  explicit KeptClient(int port) : port_(port), connection_(std::make_unique<Connection>(port)) {
    poller_ = std::thread([this] {
      while (!done_) {
        Ask(statusRequest);
        std::this_thread::sleep_for(250ms);
      }
    });
  }
  ~KeptClient() {
    done_ = true;
    poller_.join();
  }
  KeptClient(const KeptClient&) = delete;
  KeptClient& operator=(const KeptClient&) = delete;

  // The status of the reply, 0 when none came.
  int Ask(const std::string& request) {
    // Held for the whole exchange, so that a poll and another request never mix their replies on
    // the one connection. A caller that times Ask may thus also measure the rest of a poll under
    // way.
    std::lock_guard lock(mu_);
    int status = connection_->Exchange(request);
    // A first request that fails is not repeated, nor is one whose reply had begun to arrive.
    if (status == 0 && connection_->Reused() && !connection_->Answered()) {
      connection_ = std::make_unique<Connection>(port_);
      status = connection_->Exchange(request);
    }
    // Renewed now, so the next request doesn't start on a connection that failed or is about to be
    // closed.
    if (status == 0 || connection_->Closing()) connection_ = std::make_unique<Connection>(port_);
    return status;
  }

 private:
  const int port_;
  std::mutex mu_;
  std::unique_ptr<Connection> connection_;
  std::atomic<bool> done_ = false;
  std::thread poller_;
};

// One load case: the groups of clients to open and the connection limit the bridge is started
// with, which is the bridge's own default unless the case names another.
struct Flood {
  std::vector<swarm::Group> groups;
  std::size_t maxConnections = bridge::ServerOptions{}.maxConnections;
};

// Three statuses, a pause, a resume and a STOP of a running job on each
// kind of connection, round after round; the worst time of each route and
// connection in milliseconds.
void UrgentBesideFlood(benchmark::State& state, const Flood& flood) {
  testkit::FakeGrblOptions laser;
  laser.lineTime = 5ms;  // the job outlasts each round
  auto fake = testkit::FakeGrbl::OnPty(laser);
  fakecamera::FakeCapture capture;
  capture.AutoFrames(20ms, "\xff\xd8picture");
  const auto folder = std::filesystem::temp_directory_path() / ("morv-flood-bench-" + std::to_string(::getpid()));
  std::atomic<bool> ready = false;
  bridge::ServerOptions http;
  http.maxConnections = flood.maxConnections;
  auto started = startBridge(
      folder, fake->PortName(),
      [&ready](std::string_view line) {
        if (line.rfind("bed ", 0) == 0) ready = true;
      },
      capture.Backend(), http);
  if (!started.bridge) {
    state.SkipWithError("the bridge didn't start");
    return;
  }
  const int port = started.bridge->HTTPPort();
  while (!ready) std::this_thread::sleep_for(5ms);
  std::vector<std::string> lines;
  // 4,000 lines at 5 ms each keep the laser busy for about 20 seconds.
  for (int i = 0; i < 4000; ++i) lines.push_back("G1X" + std::to_string(i % 100));

  // A POST states an empty body with Content-Length: 0, so the bridge has no body to wait for.
  const auto request = [](std::string_view method, std::string_view path, bool close) {
    return std::string(method) + " " + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
           (close ? "Connection: close\r\n" : "") + (method == "POST" ? "Content-Length: 0\r\n" : "") + "\r\n";
  };
  struct Route {
    const char* name;
    const char* method;
    const char* path;
  };
  // The order matters: pause needs the running job, resume the paused one, and stop comes last
  // because it ends the job for this pass. The three statuses share a name, so the worst of them
  // is what counts.
  const Route routes[] = {{"status", "GET", "/api/status"},       {"status", "GET", "/api/status"},
                          {"status", "GET", "/api/status"},       {"pause", "POST", "/api/job/pause"},
                          {"resume", "POST", "/api/job/resume"}, {"stop", "POST", "/api/stop"}};
  std::map<std::string, Clock::duration> worst;
  bool failed = false;
  {
    // Connected ahead of the swarm, so that the kept connection already exists when the flood
    // begins. Being declared first, it also outlives the swarm.
    KeptClient app(port);
    std::size_t clients = 0;
    for (const swarm::Group& group : flood.groups) clients += group.count;
    swarm::Swarm swarm(port, flood.groups);
    // Waits up to 60 seconds for as many opened connections as the groups hold, 5,100 in
    // AllAtOnce, and then measures with those it has.
    const auto openBy = Clock::now() + 60s;
    while (swarm.Opened() < static_cast<long>(clients) && Clock::now() < openBy) std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(1500ms);
    for (auto _ : state) {
      // Each round runs two jobs, the first asked about on new connections and the second on the
      // kept one.
      for (const bool kept : {false, true}) {
        // A new job once the laser has restarted after the last stop.
        const auto startBy = Clock::now() + 30s;
        while (Clock::now() < startBy) {
          const auto now = started.bridge->Machine().Snapshot();
          // StartJob is tried only once the laser is connected and no longer stopping, and again
          // every 10 ms until it returns a job.
          if (now.connected && !now.stopping && started.bridge->Machine().StartJob("Long", lines).job) break;
          std::this_thread::sleep_for(10ms);
        }
        for (const Route& route : routes) {
          const auto start = Clock::now();
          int status = 0;
          if (kept) {
            status = app.Ask(request(route.method, route.path, false));
          } else {
            // Made inside the timed span and closed at the end of this block, so connecting and
            // closing both count towards the new connection's time.
            Connection fresh(port);
            status = fresh.Exchange(request(route.method, route.path, true));
          }
          const auto took = Clock::now() - start;
          if (status != 200) failed = true;
          // Makes keys such as "status_kept_ms" and "stop_new_ms", which become the counter names.
          // A new entry starts at zero, so the first time measured replaces it.
          auto& most = worst[std::string(route.name) + (kept ? "_kept_ms" : "_new_ms")];
          most = std::max(most, took);
        }
      }
    }
  }
  // Reported after the rounds, so one bad reply doesn't cut the remaining measurements short.
  if (failed) state.SkipWithError("an urgent request wasn't answered 200");
  for (const auto& [name, took] : worst) {
    state.counters[name] = std::chrono::duration<double, std::milli>(took).count();
  }
  capture.End();
  started.bridge.reset();
  std::filesystem::remove_all(folder);
}

using swarm::Kind;
// Five iterations give 15 status times and five each of pause, resume and stop for either kind of
// connection.
BENCHMARK_CAPTURE(UrgentBesideFlood, CameraLongPolls, Flood{{{Kind::LongPoll, 500}}})
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK_CAPTURE(UrgentBesideFlood, ParallelStatusRequests, Flood{{{Kind::Status, 3000}}})
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK_CAPTURE(UrgentBesideFlood, UnfinishedBigHeads, Flood{{{Kind::BigHead, 8100}}})
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
// The second value is the connection limit: 1,000 long polls meet a bridge that is started with
// 896.
BENCHMARK_CAPTURE(UrgentBesideFlood, LongPollsPastTheCapOfAThousandFiles, Flood{{{Kind::LongPoll, 1000}}, 896})
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK_CAPTURE(UrgentBesideFlood, OneByteHeadsReconnecting, Flood{{{Kind::OneByte, 1000}}, 500})
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK_CAPTURE(UrgentBesideFlood, AllAtOnce,
                  Flood{{{Kind::UnreadBodyHead, 600}, {Kind::LongPoll, 500}, {Kind::Slowloris, 1000}, {Kind::Status, 3000}}})
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
