/*
 * Serves the bridge's HTTP routes from a pool of threads while a test changes what they answer.
 * GET, POST and PUT requests go through State::handle, which tries a queued reply first, then a
 * standing one, then the built-in routes, and falls back to a 404. One mutex guards the changing
 * state. A request held by a delay or by the wait for a frame gives the mutex up while it waits,
 * so others are answered meanwhile, and one condition variable wakes such requests for a new frame
 * or for shutdown.
 */
#include "testkit/fake_bridge.hpp"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace testkit {

using nlohmann::ordered_json;

// Shared by the server's threads and the test's. The fields from name to frameHold, the reply
// maps, the log and the counters are touched only with the mutex held.
struct FakeBridge::State {
  httplib::Server server;
  std::thread thread;
  int port = 0;

  mutable std::mutex mutex;
  std::condition_variable wake;
  bool stopping = false;
  // Keyed by method, a space and the path without its query, such as "GET /api/status"; once uses
  // the same keys.
  std::map<std::string, Reply> scripted;
  std::map<std::string, std::deque<Reply>> once;
  std::vector<Request> log;
  int inFlight = 0, mostInFlight = 0;

  std::string name = "Fake laser";
  std::string state = "Idle";
  double x = 0, y = 0;
  double bedWidth = 400, bedHeight = 300;
  // Empty until a job starts. A stopped job stays here with its new state, so the snapshot goes on
  // showing it.
  std::optional<ordered_json> job;
  bool camera = true;
  std::vector<std::string> frames;  // frame n is frames[n - 1]
  std::chrono::milliseconds frameHold{1000};

  // Whole numbers without a fraction, as the bridge writes them.
  static ordered_json number(double value) {
    // 400.0 is written as 400 and 2.5 stays 2.5. The limit keeps the cast well inside the range of
    // long long.
    if (value == std::floor(value) && std::abs(value) < 1e15) return static_cast<long long>(value);
    return value;
  }

  ordered_json snapshot() const {
    ordered_json machine;
    machine["machine"] = {{"bedWidth", number(bedWidth)}, {"bedHeight", number(bedHeight)}, {"maxPower", 1000},
                          {"laserMode", true}};
    machine["connected"] = true;
    machine["port"] = "/dev/ttyUSB0";
    machine["baud"] = 115200;
    machine["status"] = {{"state", state}, {"mpos", {x, y, 0}}, {"wpos", {x, y, 0}}, {"feed", 0}, {"power", 0}};
    // A paused job still holds the controller; any other state gives it back, though the job
    // itself is still listed.
    bool active = job && ((*job)["state"] == "running" || (*job)["state"] == "paused");
    machine["controller"] = active ? "job" : "none";
    if (job) machine["job"] = *job;
    machine["watchers"] = 0;
    return machine;
  }

  static void answer(httplib::Response& response, int code, const std::string& body,
                     const std::string& type = "application/json") {
    response.status = code;
    response.set_header("Cache-Control", "no-store");
    response.set_content(body, type);
  }
  static std::string problem(const std::string& sentence) { return ordered_json{{"error", sentence}}.dump(); }

  // The built-in routes; false when no route takes the path.
  bool route(const httplib::Request& request, httplib::Response& response, std::unique_lock<std::mutex>& lock) {
    const std::string& m = request.method;
    const std::string& p = request.path;
    if (p == "/api/status" && m == "GET") {
      ordered_json reply;
      reply["bridge"] = {{"version", "1.0.0"}, {"name", name}};
      reply["machine"] = snapshot();
      answer(response, 200, reply.dump());
    } else if (p == "/api/job" && m == "POST") {
      std::string jobName = request.has_param("name") ? request.get_param_value("name") : "Job";
      if (jobName.empty()) jobName = "Job";
      // Lines are counted by their newlines: "G0 X1\nG1 X2\n" gives 2.
      int total = static_cast<int>(std::count(request.body.begin(), request.body.end(), '\n'));
      job = ordered_json{{"name", jobName}, {"total", total}, {"sent", 0}, {"done", 0}, {"state", "running"},
                         {"startedAt", "2025-03-01T10:20:30.5Z"}};
      answer(response, 201, job->dump());
    } else if ((p == "/api/stop" || p == "/api/job/pause" || p == "/api/job/resume") && m == "POST") {
      // Without a job the three actions change nothing and still answer 200 with the snapshot.
      if (job && p == "/api/stop") (*job)["state"] = "stopped";
      if (job && p == "/api/job/pause") (*job)["state"] = "paused";
      if (job && p == "/api/job/resume") (*job)["state"] = "running";
      answer(response, 200, snapshot().dump());
    } else if (p == "/api/command" && m == "POST") {
      answer(response, 200, R"({"replies":["ok"]})");
    } else if (p == "/api/camera" && m == "GET") {
      // Returning false makes handle() send its 404, as for an unknown path.
      if (!camera) return false;
      answer(response, 200, ordered_json{{"available", true}, {"name", "Fake camera"}, {"running", true}}.dump());
    } else if (p == "/api/camera/frame" && m == "GET") {
      if (!camera) return false;
      long long after = 0;
      // Without the parameter, or with text that isn't a number, after is 0, so the first frame
      // already counts as newer.
      if (request.has_param("after")) after = std::atoll(request.get_param_value("after").c_str());
      // The newest frame's number is the size of the list. With 3 frames, after=2 is answered at
      // once with frame 3, and after=3 waits for a fourth. The wait releases the mutex, which
      // PushFrame needs, and returns false when the time runs out.
      bool fresh = wake.wait_for(lock, frameHold, [&] { return stopping || static_cast<long long>(frames.size()) > after; });
      // Shutdown also ends the wait with true, so it has to be told apart from a new frame here.
      if (!fresh || stopping) {
        answer(response, 503, problem("the camera didn't send a picture in time"));
      } else {
        response.status = 200;
        response.set_header("X-Frame", std::to_string(frames.size()));
        response.set_content(frames.back(), "image/jpeg");
      }
    } else if (p.rfind("/api/", 0) == 0) {
      return false;
    } else {
      return false;
    }
    return true;
  }

  // Holds the mutex from start to end except inside the waits, which is why route() is handed the
  // lock itself.
  void handle(const httplib::Request& request, httplib::Response& response) {
    std::unique_lock lock(mutex);
    Request entry{request.method, request.path, request.target, request.body, {}, std::chrono::steady_clock::now(), {}};
    for (const auto& [key, value] : request.headers) {
      std::string lowered = key;
      std::transform(lowered.begin(), lowered.end(), lowered.begin(), [](unsigned char c) { return std::tolower(c); });
      // HTTP header names ignore case, so they are stored in lower case and a test needs just one
      // spelling. Of a repeated header the last one visited remains.
      entry.headers[lowered] = value;
    }
    // Since the mutex is held outside the waits, the count passes one only when a request comes in
    // while another is held in a delay or a frame wait.
    mostInFlight = std::max(mostInFlight, ++inFlight);
    std::string key = request.method + " " + request.path;
    std::optional<Reply> reply;
    // A used-up queue stays in the map empty, and the request then falls through to the standing
    // reply.
    if (auto queued = once.find(key); queued != once.end() && !queued->second.empty()) {
      // Copied out, because the delay below releases the mutex and a test may change the maps
      // meanwhile.
      reply = queued->second.front();
      queued->second.pop_front();
    } else if (auto found = scripted.find(key); found != scripted.end()) {
      reply = found->second;
    }
    if (reply) {
      // Pushed frames wake this wait too; the condition sends it back to sleep until the delay is
      // over or the server stops.
      if (reply->delay.count() > 0) wake.wait_for(lock, reply->delay, [&] { return stopping; });
      response.status = reply->code;
      for (const auto& [header, value] : reply->headers) response.set_header(header, value);
      response.set_content(reply->body, reply->contentType);
    } else if (!route(request, response, lock)) {
      response.status = 404;
      response.set_content("404 page not found\n", "text/plain; charset=utf-8");
    }
    --inFlight;
    entry.answered = std::chrono::steady_clock::now();
    // Logged once answered, so the log is in order of answering and a held request isn't in it
    // yet.
    log.push_back(std::move(entry));
  }
};

FakeBridge::FakeBridge() : state_(std::make_unique<State>()) {
  State& s = *state_;
  // A held request occupies its thread for the whole wait; 16 threads leave room for others beside
  // it.
  s.server.new_task_queue = [] { return new httplib::ThreadPool(16); };
  auto handler = [&s](const httplib::Request& request, httplib::Response& response) { s.handle(request, response); };
  for (const char* pattern : {".*"}) {
    s.server.Get(pattern, handler);
    s.server.Post(pattern, handler);
    s.server.Put(pattern, handler);
  }
  // Binding before the thread starts means that Port() is known as soon as the constructor
  // returns.
  s.port = s.server.bind_to_any_port("127.0.0.1");
  s.thread = std::thread([&s] { s.server.listen_after_bind(); });
  // stop() is lost on a server that isn't running yet.
  while (!s.server.is_running()) std::this_thread::yield();
}

// The order matters: stopping is set under the mutex so that no waiting request misses it, the
// wake-up lets held requests finish, and the join comes before the state they use is destroyed.
FakeBridge::~FakeBridge() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->wake.notify_all();
  state_->server.stop();
  state_->thread.join();
}

// Needs no lock: the port is written once, before the server's thread starts.
int FakeBridge::Port() const { return state_->port; }

void FakeBridge::Script(const std::string& method, const std::string& path, Reply reply) {
  std::lock_guard lock(state_->mutex);
  state_->scripted[method + " " + path] = std::move(reply);
}
void FakeBridge::Once(const std::string& method, const std::string& path, Reply reply) {
  std::lock_guard lock(state_->mutex);
  state_->once[method + " " + path].push_back(std::move(reply));
}
// Removes the standing reply only; replies queued with Once stay.
void FakeBridge::Unscript(const std::string& method, const std::string& path) {
  std::lock_guard lock(state_->mutex);
  state_->scripted.erase(method + " " + path);
}
void FakeBridge::SetName(const std::string& name) {
  std::lock_guard lock(state_->mutex);
  state_->name = name;
}
void FakeBridge::SetState(const std::string& state) {
  std::lock_guard lock(state_->mutex);
  state_->state = state;
}
void FakeBridge::SetPosition(double x, double y) {
  std::lock_guard lock(state_->mutex);
  state_->x = x;
  state_->y = y;
}
void FakeBridge::SetBed(double width, double height) {
  std::lock_guard lock(state_->mutex);
  state_->bedWidth = width;
  state_->bedHeight = height;
}
void FakeBridge::StartJob(const std::string& name, int total, const std::string& startedAt) {
  std::lock_guard lock(state_->mutex);
  state_->job = ordered_json{{"name", name}, {"total", total}, {"sent", 0}, {"done", 0}, {"state", "running"},
                             {"startedAt", startedAt}};
}
// Stops at the total: at 8 of 10 lines, advancing by 5 gives 10. The job's state stays as it was,
// so a test that wants it finished calls SetJobState as well.
void FakeBridge::AdvanceJob(int lines) {
  std::lock_guard lock(state_->mutex);
  if (!state_->job) return;
  ordered_json& job = *state_->job;
  int done = std::min(job["total"].get<int>(), job["done"].get<int>() + lines);
  job["done"] = done;
  job["sent"] = done;
}
void FakeBridge::SetJobState(const std::string& state) {
  std::lock_guard lock(state_->mutex);
  if (state_->job) (*state_->job)["state"] = state;
}
void FakeBridge::SetCamera(bool available) {
  std::lock_guard lock(state_->mutex);
  state_->camera = available;
}
void FakeBridge::PushFrame(const std::string& bytes) {
  {
    std::lock_guard lock(state_->mutex);
    state_->frames.push_back(bytes);
  }
  // Wakes every held request, as several may be waiting for the same frame.
  state_->wake.notify_all();
}
void FakeBridge::SetFrameHold(std::chrono::milliseconds hold) {
  std::lock_guard lock(state_->mutex);
  state_->frameHold = hold;
}
std::string FakeBridge::Snapshot() const {
  std::lock_guard lock(state_->mutex);
  return state_->snapshot().dump();
}
// Returns a copy, which the caller can read while requests go on being logged.
std::vector<FakeBridge::Request> FakeBridge::Requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->log;
}
std::vector<FakeBridge::Request> FakeBridge::Requests(const std::string& path) const {
  std::lock_guard lock(state_->mutex);
  std::vector<Request> matching;
  for (const Request& request : state_->log)
    if (request.path == path) matching.push_back(request);
  return matching;
}
int FakeBridge::MostInFlight() const {
  std::lock_guard lock(state_->mutex);
  return state_->mostInFlight;
}

}  // namespace testkit
