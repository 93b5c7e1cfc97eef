// A stand-in for the morv-bridge program, for the application's local
// bridge host: it takes "-config PATH", reads that file as the bridge does,
// writes dated lines to standard error, answers GET /api/status and
// POST /api/setup on the port of "httpAddr", and ends on SIGTERM or SIGINT.
// Its environment picks the rest:
//   MORV_FAKE_BRIDGE_EXIT="CODE:MS"    exit with CODE after MS milliseconds
//   MORV_FAKE_BRIDGE_IGNORE_TERM=1     SIGTERM and SIGINT do nothing
//   MORV_FAKE_BRIDGE_LINES="a|b"       lines written (dated) after start
//   MORV_FAKE_BRIDGE_BURST=N           N more lines, "line 1" to "line N"
//   MORV_FAKE_BRIDGE_JOB=STATE         the status holds a job in that state
//   MORV_FAKE_BRIDGE_STOPPING=1        the status says the laser is stopping
//   MORV_FAKE_BRIDGE_SETUP_FAIL=1      POST /api/setup answers 400
//   MORV_FAKE_BRIDGE_NO_HTTP=1         no listener at all
//   MORV_FAKE_BRIDGE_NO_LASER=1        the status says no laser is connected
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

using nlohmann::ordered_json;

// The stamp, as in "2026/01/31 09:05:07 ", takes 20 characters and a terminator, well inside the
// 32 bytes. The line goes out whole in one unbuffered write, so it has left the process when this
// returns and a sudden end loses nothing; a failed write is ignored.
void say(const std::string& message) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &local);
  const std::string line = stamp + message + "\n";
  [[maybe_unused]] ssize_t ignored = ::write(2, line.data(), line.size());
}

// Unset and empty both come back as "". The switches below test just for emptiness, so
// MORV_FAKE_BRIDGE_STOPPING=0 turns that switch on too.
std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

int main(int argc, char** argv) {
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  // Blocked before the server's threads start, since they inherit the mask: the signals then stay
  // pending until sigtimedwait in the main loop takes them, even one that comes during startup.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  std::string configPath = "config.json";
  // Stops one short of the end so that a value always follows: a trailing "-config" is passed
  // over, and of several the last one wins.
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "-config") configPath = argv[i + 1];
  }
  say("Morv Bridge fake, settings in " + configPath);

  std::ifstream in(configPath);
  std::stringstream text;
  text << in.rdbuf();
  // With exceptions off, bad JSON or an empty text gives a discarded value, which fails the
  // is_object() test below.
  const ordered_json config = ordered_json::parse(text.str(), nullptr, false);
  if (!in || !config.is_object()) {
    say("reading " + configPath + ": not a settings file");
    return 1;
  }
  const std::string address = config.value("httpAddr", ":8023");
  const std::string name = config.value("name", "Fake");
  const auto colon = address.rfind(':');
  const std::string host = colon == 0 ? "0.0.0.0" : address.substr(0, colon);
  const int port = std::atoi(address.c_str() + colon + 1);

  httplib::Server server;
  std::thread serving;
  const std::string jobState = env("MORV_FAKE_BRIDGE_JOB");
  if (env("MORV_FAKE_BRIDGE_NO_HTTP").empty()) {
    // The handlers run on the server's threads and hold references to main's locals, which they
    // only read; main joins the serving thread before those locals go.
    server.Get("/api/status", [&](const httplib::Request&, httplib::Response& response) {
      ordered_json machine = {{"machine", {{"bedWidth", 400}, {"bedHeight", 300}}},
                              {"connected", env("MORV_FAKE_BRIDGE_NO_LASER").empty()},
                              {"controller", jobState.empty() ? "none" : "job"},
                              {"watchers", 0}};
      // "stopping" and "job" are left out altogether when not asked for, rather than sent as false
      // or null.
      if (!env("MORV_FAKE_BRIDGE_STOPPING").empty()) machine["stopping"] = true;
      if (!jobState.empty()) {
        // The counts are fixed, so the job never advances however often the status is read.
        machine["job"] = {{"name", "Sign"}, {"total", 10}, {"sent", 5}, {"done", 4},
                          {"state", jobState}, {"startedAt", "2026-01-01T10:00:00Z"}};
      }
      ordered_json status = {{"bridge", {{"version", "0.0-fake"}, {"name", name}}}, {"machine", machine}};
      response.set_content(status.dump(), "application/json");
    });
    server.Get("/api/setup", [&](const httplib::Request&, httplib::Response& response) {
      ordered_json setup = {{"ports", ordered_json::array({{{"name", "/dev/ttyUSB0"}, {"connected", true}}})},
                            {"serialPort", config.value("serialPort", "")},
                            {"baud", config.value("baud", 0)},
                            {"name", name},
                            {"host", "fake.local"},
                            {"addresses", {"127.0.0.1"}}};
      response.set_content(setup.dump(), "application/json");
    });
    // The body is logged but not stored: a later GET /api/setup still shows what the settings file
    // said at start.
    server.Post("/api/setup", [&](const httplib::Request& request, httplib::Response& response) {
      say("setup " + request.body);
      if (!env("MORV_FAKE_BRIDGE_SETUP_FAIL").empty()) {
        response.status = 400;
        response.set_content(R"({"error":"give the bridge a name of up to 60 characters"})", "application/json");
        return;
      }
      response.set_content(R"({"ok":true})", "application/json");
    });
    // Bound on the main thread before the serving thread exists, so a failure can return with
    // nothing to join, and the line announcing the address appears only once the port is held.
    if (!server.bind_to_port(host, port)) {
      say("web page on " + address + ": listen tcp " + address + ": bind: address already in use");
      return 1;
    }
    serving = std::thread([&] { server.listen_after_bind(); });
    say("web page and job API on " + address);
  }

  // "a|b" writes "a", leaves "b", then finds no bar, writes "b" and ends. "a||b" writes an empty
  // dated line between the two.
  for (std::string lines = env("MORV_FAKE_BRIDGE_LINES"); !lines.empty();) {
    const auto bar = lines.find('|');
    say(lines.substr(0, bar));
    lines = bar == std::string::npos ? "" : lines.substr(bar + 1);
  }
  const int burst = std::atoi(env("MORV_FAKE_BRIDGE_BURST").c_str());
  for (int i = 1; i <= burst; ++i) say("line " + std::to_string(i));

  int exitCode = 0;
  // The maximum stands for no deadline.
  auto deadline = std::chrono::steady_clock::time_point::max();
  if (const std::string exit = env("MORV_FAKE_BRIDGE_EXIT"); !exit.empty()) {
    exitCode = std::atoi(exit.c_str());
    // "3:200" gives code 3 after 200 ms. A bare "3" gives 0 ms, so the loop ends on its first
    // check, before it looks at a pending signal.
    const auto colonAt = exit.find(':');
    const long ms = colonAt == std::string::npos ? 0 : std::atol(exit.c_str() + colonAt + 1);
    deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  }
  const bool ignoreTerm = !env("MORV_FAKE_BRIDGE_IGNORE_TERM").empty();
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) break;
    // Without a deadline the wait is cut into one-second turns that merely loop again.
    const auto left = deadline == std::chrono::steady_clock::time_point::max()
                          ? std::chrono::milliseconds(1000)
                          : std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    // Split because the nanosecond part must stay below one second: 1500 ms becomes 1 s and
    // 500000000 ns.
    timespec wait{static_cast<time_t>(left.count() / 1000), static_cast<long>(left.count() % 1000) * 1000000};
    const int got = sigtimedwait(&stopSignals, nullptr, &wait);
    if (got == SIGTERM || got == SIGINT) {
      // The deadline still holds here, so a bridge that ignores signals can yet exit by itself.
      if (ignoreTerm) {
        say("ignoring the signal");
        continue;
      }
      say("stopping");
      // A stop by signal replaces the code set for the timed exit.
      exitCode = 0;
      break;
    }
  }
  // Not joinable when no listener was asked for. Otherwise stop() makes listen_after_bind return,
  // and the join must follow, as destroying a joinable std::thread terminates the program.
  if (serving.joinable()) {
    server.stop();
    serving.join();
  }
  return exitCode;
}
