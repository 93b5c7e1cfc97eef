#pragma once

// A stand-in bridge HTTP server on loopback at a free port: the status in
// the bridge's own form, a job whose progress the test advances, camera
// frames on a long poll, scripted replies for error modes and delays, and
// a log of every request.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testkit {

class FakeBridge {
 public:
  struct Reply {
    Reply(int code_ = 200, std::string body_ = {}, std::string contentType_ = "application/json",
          std::map<std::string, std::string> headers_ = {}, std::chrono::milliseconds delay_ = {})
        : code(code_), body(std::move(body_)), contentType(std::move(contentType_)), headers(std::move(headers_)),
          delay(delay_) {}
    int code = 200;
    std::string body;
    std::string contentType = "application/json";
    std::map<std::string, std::string> headers;
    std::chrono::milliseconds delay{0};  // before answering
  };
  struct Request {
    std::string method;
    std::string path;
    std::string target;  // the path and query as sent
    std::string body;
    std::map<std::string, std::string> headers;
    std::chrono::steady_clock::time_point arrived, answered;
  };

  FakeBridge();
  ~FakeBridge();
  FakeBridge(const FakeBridge&) = delete;
  FakeBridge& operator=(const FakeBridge&) = delete;

  int Port() const;

  // Every later request to this method and path gets the reply, in place of
  // the built-in route; Once queues a reply for the next request only.
  void Script(const std::string& method, const std::string& path, Reply reply);
  void Once(const std::string& method, const std::string& path, Reply reply);
  void Unscript(const std::string& method, const std::string& path);

  void SetName(const std::string& name);
  void SetState(const std::string& state);  // "Idle", "Run", ...
  void SetPosition(double x, double y);
  // The bed the machine information reports, mm; 400 × 300 unless set.
  void SetBed(double width, double height);
  // A running job of `total` lines started at `startedAt` (RFC 3339).
  void StartJob(const std::string& name, int total, const std::string& startedAt);
  void AdvanceJob(int lines);
  void SetJobState(const std::string& state);
  void SetCamera(bool available);
  // A frame for the long poll: numbered one above the last.
  void PushFrame(const std::string& bytes);
  // How long a frame request waits for a newer frame before a 503.
  void SetFrameHold(std::chrono::milliseconds hold);

  std::string Snapshot() const;  // the machine snapshot as JSON
  std::vector<Request> Requests() const;
  std::vector<Request> Requests(const std::string& path) const;
  // The most requests that were in flight at once.
  int MostInFlight() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace testkit
