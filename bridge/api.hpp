#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bridge/camera.hpp"
#include "bridge/home_assistant.hpp"

namespace bridge {

inline constexpr std::string_view bridgeVersion = "0.6.0";

// A request body as far as its route's byte limit allowed it to be read.
struct Body {
  enum class Outcome {
    Whole,     // every byte arrived, within the limit
    TooLarge,  // longer than the limit; reading stopped there
    Broken,    // the client stalled or cut it off
  };
  Outcome outcome = Outcome::Whole;
  // The whole body, or the part that arrived within the limit. A body whose
  // declared length is over the limit is refused before any of it is read.
  std::string bytes{};

  bool operator==(const Body&) const = default;
};

using Fields = std::vector<std::pair<std::string, std::string>>;

// One HTTP request as a route handler sees it.
class Request {
 public:
  // Reads the body through `limit` bytes. Called at most once, by ReadBody.
  using BodyReader = std::function<Body(std::size_t limit)>;
  // Whether the client has closed its side of the connection.
  using GoneCheck = std::function<bool()>;

  Request(std::string method, std::string path, Fields query, Fields headers,
          BodyReader reader, GoneCheck gone = {});

  const std::string& Method() const { return method_; }
  // The decoded path, without the query.
  const std::string& Path() const { return path_; }
  // The first value of a query parameter; none when it is absent.
  std::optional<std::string> Query(std::string_view name) const;
  // The first value of a header, its name matched without regard to case.
  std::optional<std::string> Header(std::string_view name) const;
  // Reads the body through the limit its route was registered with. The first
  // call reads; later calls give the same result.
  const Body& ReadBody();
  // True once the client has closed its side: it has given up, or it
  // half-closed after sending, which looks the same. Asked just before
  // something reaches the laser, so that nothing runs for a client that has
  // gone.
  bool PeerGone() const { return gone_ && gone_(); }

 private:
  friend class Router;

  std::string method_;
  std::string path_;
  Fields query_;
  Fields headers_;
  BodyReader reader_;
  GoneCheck gone_;
  std::size_t bodyLimit_ = 0;
  std::optional<Body> body_;
};

// What a handler answers.
struct Reply {
  int status = 200;
  std::string contentType{};  // empty with an empty body: no Content-Type
  std::string body{};
  Fields headers{};  // further headers, such as Cache-Control or Allow
  // A reply sent part by part (a picture stream): called once with `send`,
  // which writes one part and answers false once the client has gone; the
  // reply ends when it returns. Set, it stands in for `body`; HEAD skips it.
  std::function<void(const std::function<bool(std::string_view part)>& send)> stream{};
};

using Handler = std::function<Reply(Request&)>;

// JSON already encoded by its owner, sent as it is, uncached.
Reply JSONBytes(int status, std::string json);
// The one writer of the API's JSON replies: the encoded value, then a line feed.
Reply JSONReply(int status, std::string_view json);
// A failure: {"error": sentence}, through JSONReply.
Reply ErrorReply(int status, std::string_view sentence);
// The plain-text 404 of routing and of the page files.
Reply NotFoundReply();

// A JSON body is read as one value from its start; what follows that value is
// ignored. Answers the value, or none when the bytes don't begin with a whole
// JSON value.
std::optional<nlohmann::json> FirstJSONValue(std::string_view bytes);

// Routes by method and exact path. A GET route also answers HEAD. A path that
// some route (or the page files) claims answers 405 with an Allow header to
// another method; a path that nothing claims answers 404.
class Router {
 public:
  // Registers one route. `bodyLimit` is the most body bytes the handler's
  // ReadBody reads; routes that take no body keep 0. A second registration of
  // the same method and path replaces the first.
  void Handle(std::string_view method, std::string path, Handler handler,
              std::size_t bodyLimit = 0);
  void Get(std::string path, Handler handler);
  void Post(std::string path, Handler handler, std::size_t bodyLimit = 0);
  void Put(std::string path, Handler handler, std::size_t bodyLimit = 0);
  void Delete(std::string path, Handler handler);

  // The page files: they answer every GET and HEAD that no route claims (and
  // use NotFoundReply for the paths they don't have), so they claim every path.
  void SetPageFiles(Handler handler);

  // The body limit of the route that would answer, 0 when none would; the
  // server uses it to refuse an announced body before it arrives.
  std::size_t BodyLimit(std::string_view method, std::string_view path) const;

  Reply Dispatch(Request& request) const;

 private:
  struct Route {
    Handler handler;
    std::size_t bodyLimit = 0;
  };
  const Route* find(std::string_view method, std::string_view path) const;
  std::string allowed(std::string_view path) const;

  // path -> method -> route; std::less<> lets string_views look paths up.
  std::map<std::string, std::map<std::string, Route, std::less<>>, std::less<>> routes_;
  Handler pageFiles_;
};

class CalibrationStore;
class Camera;
class ConfigStore;
class Machine;
class PortSearch;

// What the API works on; each part must outlive the router.
struct APIParts {
  Machine& machine;
  ConfigStore& store;
  PortSearch& search;
  CalibrationStore& calibration;
  Camera& camera;
  // The Home Assistant link's state for GET /api/status; none: no link.
  std::function<HAStatus()> homeAssistant{};
  // Where a request given up before it ran is told; none: nowhere.
  LogFunction log{};
};

// Every route of the bridge: the camera, the camera line-up, the set-up, the page files
// and the laser, jobs and settings routes.
Router NewAPI(APIParts parts);

}  // namespace bridge
