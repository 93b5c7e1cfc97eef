// The camera: encoding a 1920 × 1080 YUYV frame, and 16 viewers streaming
// 1920 × 1080 frames at 10 a second from one device while /api/status is
// polled (its latency, and device reads against pictures sent).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.hpp"
#include "bridge/jpeg.hpp"
#include "bridge/serial.hpp"
#include "bridge/startup.hpp"
#include "bridge/tests/fake_camera.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A bed as a camera sees it: light falling off across it, a board with a
// dot card's rows of dots, and a little sensor noise.
std::string yuyvFrame(int width, int height) {
  // YUYV takes 2 bytes a pixel, so 1920 × 1080 needs 4,147,200 bytes. The sizes are widened before
  // multiplying to keep the product out of int.
  std::string frame(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 2, '\0');
  std::uint32_t noise = 12345;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // The fixed seed and wrapping unsigned arithmetic give the same noise on each call, so runs
      // encode identical frames.
      noise = noise * 1103515245u + 12345u;
      // Noise adds -4 to 4. At x 960, y 540 of a 1920 × 1080 frame the base is 60 + 60 + 20 = 140,
      // so luma lands between 136 and 144 before the board adds 30.
      int luma = 60 + 120 * x / width + 40 * y / height + static_cast<int>((noise >> 16) % 9) - 4;
      const bool board = x > width / 5 && x < width * 4 / 5 && y > height / 6 && y < height * 5 / 6;
      if (board) luma += 30;
      // Dots repeat every 80 pixels, centred at 40, 40 in their cell. Comparing the squared
      // distance with 100 gives a radius just under 10 without a square root.
      if (board && (x % 80 - 40) * (x % 80 - 40) + (y % 80 - 40) * (y % 80 - 40) < 100) luma = 25;
      const std::size_t at = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 2;
      frame[at] = static_cast<char>(std::clamp(luma, 16, 235));
      // Two neighbouring pixels share their colour: the even one carries U and the odd one V. 128
      // is neutral, so the board alone is tinted.
      frame[at + 1] = static_cast<char>(x % 2 == 0 ? (board ? 110 : 128) : (board ? 140 : 128));
    }
  }
  return frame;
}

void EncodeYUYV1080p(benchmark::State& state) {
  // The frame is built outside the loop, so the timing covers the encoder and not the drawing.
  const std::string frame = yuyvFrame(1920, 1080);
  for (auto _ : state) {
    auto jpeg = bridge::EncodeYUYV(frame, 1920, 1080, 85);
    benchmark::DoNotOptimize(jpeg);
  }
}
BENCHMARK(EncodeYUYV1080p)->Unit(benchmark::kMillisecond);

// Returns a connected loopback socket that the caller must close, or -1 with nothing left open.
int connectTo(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_port = htons(static_cast<std::uint16_t>(port));
  where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// One request on a new connection; the time until the reply's head has come.
bool timedStatus(int port, std::vector<Clock::duration>& latencies) {
  const int fd = connectTo(port);
  if (fd < 0) return false;
  // The clock starts after the connection is made, so connecting isn't in the latency.
  const auto start = Clock::now();
  const std::string request = "GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  // A short send counts as failure and skips the reading. MSG_NOSIGNAL turns a closed peer into an
  // error return instead of a SIGPIPE that would end the benchmark.
  bool fine = ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size());
  std::string reply;
  char buffer[4096];
  // Reads until the server closes, which the Connection: close header asks for. The latency
  // therefore spans the whole reply, body included.
  while (fine) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    reply.append(buffer, static_cast<std::size_t>(n));
  }
  latencies.push_back(Clock::now() - start);
  ::close(fd);
  return fine && reply.starts_with("HTTP/1.1 200");
}

void StatusWhile16Viewers(benchmark::State& state) {
  fakecamera::FakeCapture fake;
  const std::string picture = bridge::EncodeYUYV(yuyvFrame(1920, 1080), 1920, 1080, 85).value_or("");
  fake.AutoFrames(100ms, picture);
  // The process id keeps the folders of simultaneous runs apart.
  const auto folder = std::filesystem::temp_directory_path() / ("morv-camera-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "config.json") << R"({"serialPort": "/nonexistent/laser", "httpAddr": "127.0.0.1:0", "rawAddr": ""})";
  bridge::BridgeOptions options;
  options.log = [](std::string_view) {};
  options.ports = bridge::PortSystem{"/nonexistent", "/nonexistent"};
  options.camera = fake.Backend();
  auto started = bridge::Bridge::Start((folder / "config.json").string(), std::move(options));
  if (!started.bridge) {
    state.SkipWithError("the bridge didn't start");
    return;
  }
  // The config asks for port 0, which lets the system pick a free one, so the real number has to
  // be read back here.
  const int port = started.bridge->HTTPPort();

  constexpr int viewers = 16;
  std::atomic<bool> done = false;
  std::atomic<std::uint64_t> received = 0;
  std::vector<std::thread> threads;
  std::vector<int> sockets;
  for (int i = 0; i < viewers; ++i) {
    const int fd = connectTo(port);
    if (fd < 0) {
      state.SkipWithError("a viewer couldn't connect");
      return;
    }
    const std::string request = "GET /api/camera/stream HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    sockets.push_back(fd);
    // The socket is captured by value because fd changes with each pass. The flag and the counter
    // are shared by reference, which holds because the threads are joined before those go.
    threads.emplace_back([fd, &done, &received] {
      std::vector<char> buffer(1 << 16);
      while (!done) {
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n <= 0) break;
        received += static_cast<std::uint64_t>(n);
      }
    });
  }
  // Every viewer has its first picture before timing starts.
  while (received < viewers * picture.size()) std::this_thread::sleep_for(10ms);
  // Both counters are noted after the warm-up, so the rates below leave out the first pictures.
  const int readsBefore = fake.Reads();
  const std::uint64_t receivedBefore = received;
  const auto since = Clock::now();

  std::vector<Clock::duration> latencies;
  for (auto _ : state) {
    if (!timedStatus(port, latencies)) state.SkipWithError("a status request failed");
    // This pause is outside the measured latency but inside the seconds that the rates divide by.
    std::this_thread::sleep_for(5ms);
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - since).count();
  const double reads = fake.Reads() - readsBefore;
  // Pictures are worked out from bytes, so the result can be a fraction and includes the reply's
  // headers and framing. With 50 reads and 800 pictures in 5 s, the counters show 10, 160 and 16.
  const double pictures = static_cast<double>(received - receivedBefore) / static_cast<double>(picture.size());
  done = true;
  // A viewer may be blocked in recv, where it can't see done; shutdown wakes it. The descriptors
  // are closed after the join, so no thread can read from a number that has been reused.
  for (const int fd : sockets) ::shutdown(fd, SHUT_RDWR);
  for (auto& thread : threads) thread.join();
  for (const int fd : sockets) ::close(fd);

  bench::report_latencies(state, latencies);
  state.counters["device_reads_per_s"] = reads / seconds;
  state.counters["pictures_sent_per_s"] = pictures / seconds;
  // 16 means each frame was read once and sent to every viewer.
  state.counters["pictures_per_read"] = reads > 0 ? pictures / reads : 0;
  fake.End();
  // The bridge goes before the folder that holds its config file.
  started.bridge.reset();
  std::filesystem::remove_all(folder);
}
BENCHMARK(StatusWhile16Viewers)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(5.0);

}  // namespace

BENCHMARK_MAIN();
