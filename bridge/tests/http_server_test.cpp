/*
 * Starts real servers on local ports and talks to them over raw sockets, so that replies are
 * checked as bytes on the wire. Most tests build a Router, move it into a TestServer, send text
 * made by request() and parse what comes back. Where order matters, a handler is held at a Gate:
 * the test waits until the handler is inside, sends the competing requests, then opens the gate.
 * Atomic counters captured by the handlers show whether a refused request ran. Timing tests
 * shorten one limit and lengthen the others, so that only the limit under test can explain the
 * result.
 */
#include "bridge/http_server.hpp"

#include <gtest/gtest.h>
#include <netinet/tcp.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "bridge/api.hpp"
#include "bridge/tests/client_swarm.hpp"
#include "bridge/tests/test_server.hpp"

namespace bridge {
namespace {

using testing::Exchange;
using testing::Parse;
using testing::RawClient;
using testing::Replies;
using testing::TestServer;

// Waits up to ten seconds for `condition`.
bool linkWait(const std::function<bool()>& condition) {
  // The steady clock keeps the limit right when the system time is set meanwhile. The condition is
  // tested before the deadline, so it runs at least once, and one slow call can carry the wait
  // past ten seconds.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Builds a head only: a body is appended by the caller, who also states its length or coding in
// `more`. That text must be whole lines, each with its own CRLF, since the empty line that ends
// the head follows it directly. With `more` left out, the head has Host as its single field.
std::string request(std::string_view method, std::string_view path, std::string_view host,
                    std::string_view more = {}) {
  std::string text = std::string(method) + " " + std::string(path) + " HTTP/1.1\r\n";
  text += "Host: " + std::string(host) + "\r\n";
  text += std::string(more);
  text += "\r\n";
  return text;
}

// These words become the first part of the job route's answer, so the body tests compare against
// them letter by letter. A change here has to be made in their expected strings too.
const char* outcomeName(Body::Outcome outcome) {
  switch (outcome) {
    case Body::Outcome::Whole: return "whole";
    case Body::Outcome::TooLarge: return "too large";
    case Body::Outcome::Broken: return "broken";
  }
  // Reached only by a value outside the three enumerators. The switch has no default, so a
  // compiler that warns about unhandled enumerators can point here when one is added.
  return "?";
}

// Holds the handlers that pass it until it opens, counting them.
class Gate {
 public:
  // Counts the caller in before it blocks, and wakes AwaitInside. The wait releases the mutex, so
  // further handlers can enter and be counted while earlier ones are held. Once the gate is open a
  // caller passes straight through, but is still counted.
  void Pass() {
    std::unique_lock lock(mutex_);
    ++inside_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
  }
  // Waits for exactly `count`, without a time limit. The number has to be one at which arrivals
  // stop, such as the thread limit or the number of requests sent: a count that had already gone
  // past it would leave this waiting for good.
  void AwaitInside(int count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return inside_ == count; });
  }
  int Inside() {
    std::lock_guard lock(mutex_);
    return inside_;
  }
  // Opening is final, as nothing sets open_ back to false. A test must come to this call before it
  // reads the replies of held requests, because their handlers can't return until then.
  void Open() {
    {
      // The inner scope releases the mutex before the notification, so that woken handlers don't
      // run straight into a lock still held here.
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  // Goes up and never down: it is the number of handlers that have ever entered, not of those held
  // now. After ten requests have passed it reads 10, even though all of them have returned.
  int inside_ = 0;
  bool open_ = false;
};

// A small API: a status route, a job route that echoes its body, a route that
// throws.
Router sampleRouter(std::atomic<int>* jobs = nullptr) {
  // The counter is captured as a plain pointer, so it must outlive the router and the server the
  // router is moved into. The tests declare it before the server, which makes it the later of the
  // two to be destroyed. Null means that runs aren't counted.
  Router router;
  router.Get("/api/status", [](Request&) { return JSONReply(200, R"({"ok":true})"); });
  router.Post(
      "/api/job",
      [jobs](Request& request) {
        // Counted before the body is read, so a run whose body turns out broken or too large
        // counts as well. A count of 0 therefore shows that the handler wasn't entered at all.
        if (jobs) ++*jobs;
        const Body& body = request.ReadBody();
        // The answer is outcome, bytes and query name joined by colons, with \"-\" for a missing
        // name. A body of \"G1 X1\" gives \"whole:G1 X1:-\". The bytes are echoed for failed
        // outcomes too, which lets a test see how much was taken in before reading stopped.
        return Reply{.status = 201,
                     .contentType = "text/plain",
                     .body = std::string(outcomeName(body.outcome)) + ":" + body.bytes + ":" +
                             request.Query("name").value_or("-")};
      },
      16);
  // The return type has to be written out: a body that only throws would be deduced as returning
  // void, which doesn't fit a handler that gives a Reply.
  router.Get("/api/fault", [](Request&) -> Reply { throw std::runtime_error("broken handler"); });
  return router;
}

struct RoutingCase {
  const char* name;
  // Chooses which of the two servers the row is sent to: the one with a page handler or the one
  // without.
  bool pageFiles;
  const char* method;
  const char* path;
  int status;
  const char* body;
  const char* allow;  // expected Allow header; "" for none
};

TEST(HttpRouting, AnswersByMethodAndExactPath) {
  // The JSON bodies end in a line feed that the handlers don't write themselves: the status route
  // passes 11 characters and 12 bytes are expected. The Allow values also show that a GET route
  // brings HEAD with it, and that page files add GET and HEAD to the methods of a path such as
  // /api/job.
  const RoutingCase cases[] = {
      {"route", false, "GET", "/api/status", 200, "{\"ok\":true}\n", ""},
      {"trailing slash is another path", false, "GET", "/api/status/", 404, "404 page not found\n", ""},
      {"unknown path", false, "GET", "/api/nothing", 404, "404 page not found\n", ""},
      {"unknown path, other method", false, "POST", "/api/nothing", 404, "404 page not found\n", ""},
      {"known path, other method", false, "DELETE", "/api/status", 405, "Method Not Allowed\n", "GET, HEAD"},
      {"POST-only path", false, "GET", "/api/job", 405, "Method Not Allowed\n", "POST"},
      {"OPTIONS is just another method", false, "OPTIONS", "/api/status", 405, "Method Not Allowed\n",
       "GET, HEAD"},
      {"query is not part of the path", false, "GET", "/api/status?x=1", 200, "{\"ok\":true}\n", ""},
      {"handler fault", false, "GET", "/api/fault", 500,
       "{\"error\":\"the bridge couldn't answer that request\"}\n", ""},
      {"page files take unclaimed GETs", true, "GET", "/", 200, "page", ""},
      {"page files' own 404", true, "GET", "/missing", 404, "404 page not found\n", ""},
      {"page files claim every path", true, "POST", "/missing", 405, "Method Not Allowed\n", "GET, HEAD"},
      {"page files and a route", true, "DELETE", "/api/job", 405, "Method Not Allowed\n", "GET, HEAD, POST"},
      {"route beside page files", true, "GET", "/api/status", 200, "{\"ok\":true}\n", ""},
  };
  // One server is started for each kind of row, and rows meant for the other are skipped. The
  // router is built afresh in each pass because it is moved into the server.
  for (const bool pageFiles : {false, true}) {
    Router router = sampleRouter();
    if (pageFiles) {
      router.SetPageFiles([](Request& request) {
        if (request.Path() == "/") return Reply{.status = 200, .contentType = "text/html", .body = "page"};
        return NotFoundReply();
      });
    }
    TestServer server(std::move(router));
    for (const auto& row : cases) {
      if (row.pageFiles != pageFiles) continue;
      SCOPED_TRACE(row.name);
      const auto reply = Exchange(server.Port(), request(row.method, row.path, server.Host()));
      EXPECT_EQ(reply.status, row.status);
      EXPECT_EQ(reply.body, row.body);
      EXPECT_EQ(reply.Header("Allow"), row.allow);
    }
  }
}

TEST(HttpRouting, EveryPathWithABodyReachesTheChecksAndTheRouter) {
  std::atomic<int> jobs = 0;
  // The counter is handed over here so that the end of the test can tell a 404 given by the router
  // from one given after the job handler ran.
  TestServer server(sampleRouter(&jobs));
  // A decoded line feed in the path must not slip past to httplib's own routing.
  const std::string path = "/api/job%0A";
  const auto missing = Exchange(server.Port(), request("POST", path, server.Host(), "Content-Length: 2\r\n") + "G0");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "404 page not found\n");
  // The same unrouted path now gives 403 instead of 404, which shows that the origin check comes
  // before the lookup of the route.
  const auto foreign = Exchange(
      server.Port(), request("POST", path, server.Host(), "Origin: http://evil.example\r\nContent-Length: 2\r\n") + "G0");
  EXPECT_EQ(foreign.status, 403);
  EXPECT_EQ(jobs, 0);
}

TEST(HttpRouting, RepliesCarryTheirContentTypes) {
  TestServer server(sampleRouter());
  const auto json = Exchange(server.Port(), request("GET", "/api/status", server.Host()));
  EXPECT_EQ(json.Header("Content-Type"), "application/json");
  EXPECT_EQ(json.Header("Cache-Control"), "no-store");
  const auto missing = Exchange(server.Port(), request("GET", "/nowhere", server.Host()));
  EXPECT_EQ(missing.Header("Content-Type"), "text/plain; charset=utf-8");
}

TEST(HttpRouting, HeadAnswersLikeGetWithoutBody) {
  TestServer server(sampleRouter());
  RawClient client(server.Port());
  client.Send(request("HEAD", "/api/status", server.Host()));
  // Then a GET on the same connection: a HEAD reply with a body would run into it.
  client.Send(request("GET", "/api/status", server.Host(), "Connection: close\r\n"));
  // Reads both replies up to the end of the connection, which comes because the second request
  // asks for it. Without that field the read would have to wait for the server to give up an idle
  // connection.
  const std::string both = client.ReadAll();
  const auto head = Parse(both);
  EXPECT_EQ(head.status, 200);
  // The length a GET would have: 11 characters of JSON and the line feed. HEAD has to state it
  // although no body follows.
  EXPECT_EQ(head.Header("Content-Length"), "12");
  EXPECT_EQ(head.Header("Content-Type"), "application/json");
  // The search starts at 1 to step over the status line of the first reply, which begins at 0.
  // What lies before the find is the whole HEAD reply, and it must not hold a brace of the JSON.
  const auto second = both.find("HTTP/1.1", 1);
  ASSERT_NE(second, std::string::npos) << both;
  EXPECT_EQ(both.substr(0, second).find("{"), std::string::npos);
  EXPECT_EQ(Parse(both.substr(second)).body, "{\"ok\":true}\n");
}

TEST(HttpRouting, RepliesAreWholeWhateverRangeIsAsked) {
  TestServer server(sampleRouter());
  // Bytes 0 to 3 would be the first four characters of the JSON if the range were honoured. The
  // whole body with status 200 and no Content-Range shows that the field was ignored.
  const auto reply = Exchange(server.Port(), request("GET", "/api/status", server.Host(), "Range: bytes=0-3\r\n"));
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "{\"ok\":true}\n");
  EXPECT_EQ(reply.Header("Content-Range"), "");
}

TEST(HttpRouting, StreamedReplyIsSentPartByPartAndSkippedByHead) {
  Router router;
  router.Get("/stream", [](Request&) {
    Reply reply{.status = 200, .contentType = "text/plain"};
    // The stream function calls `send` once for each part and stops as soon as it returns false,
    // so it doesn't go on producing parts that can't be delivered.
    reply.stream = [](const std::function<bool(std::string_view)>& send) {
      for (const char* part : {"one,", "two,", "three"}) {
        if (!send(part)) return;
      }
    };
    return reply;
  });
  TestServer server(std::move(router));
  RawClient client(server.Port());
  client.Send(request("GET", "/stream", server.Host(), "Connection: close\r\n"));
  const std::string text = client.ReadAll();
  EXPECT_NE(text.find("Transfer-Encoding: chunked"), std::string::npos);
  // Each call of `send` becomes a chunk of its own, with its size in hex before it: 4 for \"one,\"
  // and \"two,\", 5 for \"three\". The chunk of size 0 and the empty line after it end the body,
  // so a lost or merged part would break the match.
  EXPECT_NE(text.find("\r\n4\r\none,\r\n4\r\ntwo,\r\n5\r\nthree\r\n0\r\n\r\n"), std::string::npos) << text;
  const auto head = Exchange(server.Port(), request("HEAD", "/stream", server.Host()));
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");
}

struct OriginCase {
  const char* name;
  std::string host;    // "" for none
  std::string origin;  // "" for none
  bool allowed;
};

TEST(HttpSecurity, RefusesRequestsFromOtherSites) {
  std::atomic<int> jobs = 0;
  ServerOptions options;
  // The name is given with capitals and without \".local\". The rows then ask for it in lower
  // case, with a trailing dot and without the suffix, to show that case and the dot don't matter
  // but the suffix does.
  options.ownName = [] { return std::string("Workshop-Bridge"); };
  TestServer server(sampleRouter(&jobs), options);
  const std::string port = std::to_string(server.Port());
  const std::string own = "127.0.0.1:" + port;
  const OriginCase cases[] = {
      {"IPv4 literal", own, "", true},
      {"IPv4 literal without port", "192.168.1.20", "", true},
      {"IPv6 literal", "[::1]:" + port, "", true},
      {"localhost", "localhost:" + port, "", true},
      {"localhost in capitals", "LOCALHOST", "", true},
      {"own .local name", "workshop-bridge.local:" + port, "", true},
      {"own .local name, rooted", "Workshop-Bridge.local.", "", true},
      {"no Host (HTTP/1.0 tools)", "", "", true},
      {"own page", own, "http://" + own, true},
      {"own page by name", "workshop-bridge.local:" + port, "http://workshop-bridge.local:" + port, true},
      {"foreign host name (DNS rebinding)", "evil.example:" + port, "", false},
      {"another .local name", "other.local:" + port, "", false},
      {"own name without .local", "workshop-bridge:" + port, "", false},
      {"address-like name", "127.0.0.1.evil.example", "", false},
      {"bad port", "127.0.0.1:80x", "", false},
      {"foreign origin", own, "http://evil.example", false},
      {"null origin", own, "null", false},
      {"other scheme", own, "https://" + own, false},
      {"other port", own, "http://127.0.0.1:1", false},
      {"origin without Host", "", "http://" + own, false},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    // The head is written by hand because request() puts in a Host line every time, and some rows
    // need a request that has none.
    std::string text = "POST /api/job HTTP/1.1\r\n";
    if (!row.host.empty()) text += "Host: " + row.host + "\r\n";
    if (!row.origin.empty()) text += "Origin: " + row.origin + "\r\n";
    text += "Content-Length: 4\r\n\r\nG0X1";
    // One server and one counter serve every row, so each row compares with the count just before
    // it: one more if it is allowed, unchanged if it is refused.
    const int before = jobs;
    const auto reply = Exchange(server.Port(), text);
    if (row.allowed) {
      EXPECT_EQ(reply.status, 201);
      EXPECT_EQ(jobs, before + 1);
    } else {
      EXPECT_EQ(reply.status, 403);
      EXPECT_EQ(reply.Header("Content-Type"), "application/json");
      // A search from the back limited to position 0 can match only at the very start, so this is
      // a test for a prefix. The rest of the sentence differs with the reason for the refusal.
      EXPECT_EQ(reply.body.rfind("{\"error\":\"the bridge ", 0), 0u) << reply.body;
      EXPECT_EQ(reply.body.back(), '\n');
      EXPECT_EQ(jobs, before) << "the job route must not run";
    }
  }
}

TEST(HttpSecurity, ForeignOriginIsRefusedBeforeTheBodyIsInvited) {
  std::atomic<int> jobs = 0;
  TestServer server(sampleRouter(&jobs));
  RawClient client(server.Port());
  // The four bytes declared are never sent. Had the server invited them, \"100 Continue\" would
  // come first and the status read below would be 100 instead of 403.
  client.Send(request("POST", "/api/job", server.Host(),
                      "Origin: http://evil.example\r\nContent-Length: 4\r\nExpect: 100-continue\r\n"));
  const auto reply = Parse(client.ReadReply());
  EXPECT_EQ(reply.status, 403);
  EXPECT_EQ(reply.body, "{\"error\":\"the bridge doesn't take requests from other web sites\"}\n");
  EXPECT_EQ(jobs, 0);
}

struct HeadCase {
  const char* name;
  std::string request;
  // For rows with an `error` this is the status of the server's own refusal; the others expect 200
  // and the status route's JSON.
  int status;
  std::string error;  // the reply's "error" sentence; "" for the route's own reply
};

// Header lines named X-0, X-1, … each `width` bytes long with their line end.
std::string headerLines(std::size_t count, std::size_t width = 16) {
  std::string lines;
  for (std::size_t i = 0; i < count; ++i) {
    std::string line = "X-" + std::to_string(i) + ": ";
    // The two bytes left out are the CRLF added next. At width 16, \"X-0: \" is filled up with
    // nine letters to 14 bytes. The width must leave room for the name, or this would cut it:
    // \"X-19999: \", the longest one used, has 9 characters and fits.
    line.resize(width - 2, 'v');
    lines += line + "\r\n";
  }
  return lines;
}

TEST(HttpHeads, AreBoundedInFieldsAndSize) {
  TestServer server(sampleRouter());
  const std::string host = server.Host();
  const std::string tooLarge = "that request's headers are too large";
  // Host counts as a field, so 99 added lines make 100, the most that is taken, and 100 lines make
  // 101. In size, 7 lines of 8000 bytes are 56000, under the 65536 of 64 KiB, while 9 are 72000
  // and go past it. A first line that is too long has its own answer, 414 instead of 431.
  const HeadCase cases[] = {
      {"100 fields", request("GET", "/api/status", host, headerLines(99)), 200, ""},
      {"101 fields", request("GET", "/api/status", host, headerLines(100)), 431, tooLarge},
      {"a flood of short lines", request("GET", "/api/status", host, headerLines(20000)), 431, tooLarge},
      {"long lines within 64 KiB", request("GET", "/api/status", host, headerLines(7, 8000)), 200, ""},
      {"long lines past 64 KiB", request("GET", "/api/status", host, headerLines(9, 8000)), 431, tooLarge},
      {"a first line past 64 KiB", request("GET", "/api/status?" + std::string(70000, 'q'), host), 414,
       "that request's address is too long"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    RawClient client(server.Port());
    client.Send(row.request);
    const auto reply = Parse(client.ReadReply());
    EXPECT_EQ(reply.status, row.status);
    if (row.error.empty()) {
      EXPECT_EQ(reply.body, "{\"ok\":true}\n");
      // The route's own reply leaves the connection open, so the checks for a close below apply to
      // refusals only.
      continue;
    }
    EXPECT_EQ(reply.Header("Content-Type"), "application/json");
    EXPECT_EQ(reply.Header("Connection"), "close");
    EXPECT_EQ(reply.body, "{\"error\":\"" + row.error + "\"}\n");
    bool closed = false;
    // A refused head may leave unread bytes behind that can't be told from a next request, so the
    // server has to end the connection as well as announce it.
    client.ReadAll(&closed);
    EXPECT_TRUE(closed);
  }
}

// Pieces of a request as a client writes them, each in a segment of its own.
struct PiecesCase {
  const char* name;
  std::vector<std::string> pieces;
  // The pause after each piece. It gives the server time to read one piece before the next comes,
  // so that its scan really starts from a partial head.
  std::chrono::milliseconds apart;
  int status;
};

std::vector<std::string> bytesOf(const std::string& text) {
  std::vector<std::string> bytes;
  for (const char c : text) bytes.emplace_back(1, c);
  return bytes;
}

// Each line's text, then its CRLF; or each line with its CR, then its LF.
std::vector<std::string> linesApart(const std::string& text, bool crWithText) {
  std::vector<std::string> pieces;
  std::size_t at = 0;
  while (at < text.size()) {
    const auto end = text.find("\r\n", at);
    const std::size_t split = crWithText ? end + 1 : end;
    pieces.push_back(text.substr(at, split - at));
    pieces.push_back(text.substr(split, end + 2 - split));
    at = end + 2;
  }
  return pieces;
}

TEST(HttpHeads, AHeadThatArrivesInPiecesIsReadAsWhenWhole) {
  TestServer server(sampleRouter());
  const std::string host = server.Host();
  const std::string status = request("GET", "/api/status", host, "Accept: */*\r\nX-Client: pieces\r\n");
  // 149 lines and Host make 150 fields, well over the 100 allowed, so the refusal is due before
  // the head has been sent to its end.
  const std::string manyFields = request("GET", "/api/status", host, headerLines(149));
  const PiecesCase cases[] = {
      {"a byte at a time", bytesOf(status), std::chrono::milliseconds(10), 200},
      {"each line's text, then its CRLF", linesApart(status, false), std::chrono::milliseconds(20), 200},
      {"each line with its CR, then its LF", linesApart(status, true), std::chrono::milliseconds(20), 200},
      {"150 fields, each line apart", linesApart(manyFields, true), std::chrono::milliseconds(1), 431},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    RawClient client(server.Port());
    // With Nagle's algorithm left on, the kernel could hold small writes back and join them into
    // one segment, and the pieces would no longer arrive apart.
    const int on = 1;
    ::setsockopt(client.fd(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    for (const std::string& piece : row.pieces) {
      // A failed send isn't an error of the test: the server may refuse the 150 fields and close
      // while later lines are still to come. The reply is read below either way.
      if (!client.Send(piece)) break;
      std::this_thread::sleep_for(row.apart);
    }
    EXPECT_EQ(Parse(client.ReadReply()).status, row.status);
  }
}

TEST(HttpSecurity, NoReplyCanBeFramedByAnotherSite) {
  Router router = sampleRouter();
  router.SetPageFiles([](Request& request) {
    if (request.Path() == "/") return Reply{.status = 200, .contentType = "text/html", .body = "page"};
    return NotFoundReply();
  });
  router.Get("/stream", [](Request&) {
    Reply reply{.status = 200, .contentType = "text/plain"};
    reply.stream = [](const std::function<bool(std::string_view)>& send) { send("part"); };
    return reply;
  });
  TestServer server(std::move(router));
  const std::string host = server.Host();
  // The rows cover replies made by handlers, by the router, by the checks before routing and by
  // the HTTP library's own error path. The last matters because a header added only to routed
  // replies would be missing there.
  const struct {
    const char* name;
    std::string request;
    int status;
  } cases[] = {
      {"the page", request("GET", "/", host), 200},
      {"a route", request("GET", "/api/status", host), 200},
      {"HEAD of a route", request("HEAD", "/api/status", host, "Connection: close\r\n"), 200},
      {"a stream", request("GET", "/stream", host, "Connection: close\r\n"), 200},
      {"not found", request("GET", "/missing", host), 404},
      {"another method", request("DELETE", "/api/status", host), 405},
      {"a handler fault", request("GET", "/api/fault", host), 500},
      {"another site", request("GET", "/api/status", host, "Origin: http://evil.example\r\n"), 403},
      {"another site, refused before its body",
       request("POST", "/api/job", host, "Origin: http://evil.example\r\nContent-Length: 4\r\nExpect: 100-continue\r\n"),
       403},
      {"a head too large", request("GET", "/api/status", host, headerLines(100)), 431},
      {"an address too long", request("GET", "/" + std::string(70000, 'q'), host), 414},
      {"a first line httplib can't read", "BROKEN\r\n\r\n", 400},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    const auto reply = Exchange(server.Port(), row.request);
    EXPECT_EQ(reply.status, row.status);
    // Both fields are asked for because they do the same job for different browsers: older ones
    // know X-Frame-Options, current ones go by frame-ancestors.
    EXPECT_EQ(reply.Header("X-Frame-Options"), "DENY");
    EXPECT_EQ(reply.Header("Content-Security-Policy"), "frame-ancestors 'none'");
  }
}

struct BodyCase {
  const char* name;
  std::string headers;
  std::string body;
  std::string answer;  // the echo route's body
  bool closes;         // the connection ends after the reply
};

TEST(HttpBodies, AreReadThroughTheRouteLimit) {
  TestServer server(sampleRouter());
  // The job route's limit is 16 bytes. A declared 17 is refused with nothing read, so its echo is
  // empty. Two chunks of 10 bytes declare no total in advance, so reading goes on until 16 are in
  // and the echo is \"0123456789012345\": all of the first chunk and six bytes of the second.
  const BodyCase cases[] = {
      {"within the limit", "Content-Length: 5\r\n", "G1 X1", "whole:G1 X1:-", false},
      {"exactly the limit", "Content-Length: 16\r\n", std::string(16, 'a'), "whole:" + std::string(16, 'a') + ":-",
       false},
      {"declared over the limit: none of it is read", "Content-Length: 17\r\n", std::string(17, 'a'),
       "too large::-", true},
      {"chunked within the limit", "Transfer-Encoding: chunked\r\n", "3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n",
       "whole:abcde:-", false},
      {"chunked over the limit stops at it", "Transfer-Encoding: chunked\r\n",
       "a\r\n0123456789\r\na\r\n0123456789\r\n0\r\n\r\n", "too large:0123456789012345:-", true},
      {"no body at all", "", "", "whole::-", false},
      {"a chunk line longer than httplib lets a header line be", "Transfer-Encoding: chunked\r\n",
       "1;" + std::string(9000, 'x') + "\r\nx\r\n0\r\n\r\n", "broken::-", true},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    RawClient client(server.Port());
    client.Send(request("POST", "/api/job", server.Host(), row.headers) + row.body);
    const auto reply = Parse(client.ReadReply());
    EXPECT_EQ(reply.status, 201);
    EXPECT_EQ(reply.body, row.answer);
    // Compares two truths, so a close that wasn't expected fails as much as one that is missing.
    // After a body that wasn't read to its end the connection can't be kept, since the remaining
    // bytes would be taken for the next request.
    EXPECT_EQ(reply.Header("Connection") == "close", row.closes);
    if (row.closes) {
      bool closed = false;
      client.ReadAll(&closed);
      EXPECT_TRUE(closed);
    }
  }
}

TEST(HttpBodies, QueryReachesTheHandler) {
  TestServer server(sampleRouter());
  const auto reply =
      Exchange(server.Port(), request("POST", "/api/job?name=Sign%20board", server.Host(), "Content-Length: 0\r\n"));
  // The \"%20\" reaches the handler as a space, and the nothing between the two colons is the
  // empty body.
  EXPECT_EQ(reply.body, "whole::Sign board");
}

TEST(HttpBodies, OverLimitIsRefusedWhileArriving) {
  TestServer server(sampleRouter());
  {
    // Only the head is sent: a declared length over the limit is answered
    // without waiting for a byte of the body.
    RawClient client(server.Port());
    client.Send(request("POST", "/api/job", server.Host(), "Content-Length: 100000000\r\n"));
    EXPECT_EQ(Parse(client.ReadReply()).body, "too large::-");
  }
  {
    // A chunked body is answered once it passes the limit, before it ends.
    RawClient client(server.Port());
    // Hex 20 is 32 bytes, twice the limit, and the closing chunk of size 0 isn't sent. An answer
    // can come only if the server stops at the limit without waiting for the end of the body.
    client.Send(request("POST", "/api/job", server.Host(), "Transfer-Encoding: chunked\r\n") +
                "20\r\n" + std::string(32, 'x') + "\r\n");
    EXPECT_EQ(Parse(client.ReadReply()).body, "too large:" + std::string(16, 'x') + ":-");
  }
  {
    // A chunk declared larger than the whole limit is refused once what came
    // of it is read, not when the body's time runs out.
    RawClient client(server.Port());
    const auto start = std::chrono::steady_clock::now();
    // Hex ffff declares 65535 bytes of which three are sent. The answer echoes \"abc\", so what
    // had arrived was still read before the refusal.
    client.Send(request("POST", "/api/job", server.Host(), "Transfer-Encoding: chunked\r\n") + "ffff\r\nabc");
    EXPECT_EQ(Parse(client.ReadReply()).body, "too large:abc:-");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  }
  {
    // A client that asks before sending gets the refusal instead of a go-ahead.
    RawClient client(server.Port());
    // 17 is one byte over the limit, the smallest length that has to be refused before the client
    // is told to go ahead.
    client.Send(request("POST", "/api/job", server.Host(), "Content-Length: 17\r\nExpect: 100-continue\r\n"));
    const std::string text = client.ReadReply();
    EXPECT_EQ(text.find("100 Continue"), std::string::npos);
    EXPECT_EQ(Parse(text).body, "too large::-");
  }
  {
    RawClient client(server.Port());
    client.Send(request("POST", "/api/job", server.Host(), "Content-Length: 3\r\nExpect: 100-continue\r\n"));
    std::string interim;
    // Read one byte at a time up to the empty line, so that nothing after the interim reply is
    // taken from the socket before ReadReply looks for the final one. A close or an error ends the
    // loop too, and the comparison below then fails.
    char c;
    while (interim.find("\r\n\r\n") == std::string::npos && ::recv(client.fd(), &c, 1, 0) == 1) interim += c;
    EXPECT_EQ(interim, "HTTP/1.1 100 Continue\r\n\r\n");
    client.Send("abc");
    EXPECT_EQ(Parse(client.ReadReply()).body, "whole:abc:-");
  }
}


struct FramingCase {
  const char* name;
  const char* fields;  // after Host
  // For refused rows it need not fit `fields`: what matters is that the server doesn't go on to
  // read the request behind it as a new one.
  const char* body;    // sent before the request packed behind it
  int status;
};

TEST(HttpFraming, ARequestFramedTwoWaysGetsOneAnswerAndItsConnectionClosed) {
  TestServer server(sampleRouter());
  const std::string packed = request("GET", "/api/status", server.Host());
  // A 400 is for framing that contradicts itself or can't be read. A 501 is for framing that is
  // clear, with chunked last, around a coding the server doesn't decode. The row with gzip under
  // chunked keeps its 501 even with a length beside it, while a length beside plain chunked gives
  // 400.
  const FramingCase cases[] = {
      {"a length and chunked", "Content-Length: 50\r\nTransfer-Encoding: chunked\r\n", "0\r\n\r\n", 400},
      {"a coding that isn't chunked", "Transfer-Encoding: xchunked\r\nContent-Length: 2\r\n", "ab", 400},
      {"chunked not last", "Transfer-Encoding: chunked, gzip\r\n", "0\r\n\r\n", 400},
      {"chunked twice", "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n", "0\r\n\r\n", 400},
      {"two different lengths", "Content-Length: 2\r\nContent-Length: 60\r\n", "ab", 400},
      {"a list of different lengths", "Content-Length: 2, 60\r\n", "ab", 400},
      {"a length that isn't a number", "Content-Length: 2x\r\n", "ab", 400},
      {"a negative length", "Content-Length: -2\r\n", "ab", 400},
      {"an empty length", "Content-Length: \r\n", "ab", 400},
      {"gzip under chunked", "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\nContent-Length: 5\r\n",
       "0\r\n\r\n", 501},
      {"gzip under chunked in one field", "Transfer-Encoding: gzip, chunked\r\n", "0\r\n\r\n", 501},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* method : {"POST", "GET"}) {
      SCOPED_TRACE(method);
      // GET reads no body; its connection must end all the same.
      RawClient client(server.Port());
      // The body and a complete second request go out in the same write. If the server settled on
      // one of the two framings and carried on, that second request would be answered as well and
      // the count of replies would be 2.
      client.Send(request(method, std::string_view(method) == "GET" ? "/api/status" : "/api/job", server.Host(),
                          c.fields) +
                  c.body + packed);
      bool closed = false;
      // The five seconds are a limit on the test's patience. A connection left open shows as
      // `closed` still being false.
      const std::string text = client.ReadAll(&closed, std::chrono::seconds(5));
      EXPECT_EQ(Replies(text), 1u) << text;
      EXPECT_EQ(Parse(text).status, c.status) << text;
      EXPECT_TRUE(closed);
    }
  }
}

TEST(HttpFraming, OneFramingKeepsTheConnection) {
  TestServer server(sampleRouter());
  const std::string next = request("GET", "/api/status", server.Host());
  const FramingCase cases[] = {
      {"a length", "Content-Length: 3\r\n", "abc", 201},
      {"the same length twice", "Content-Length: 3\r\nContent-Length: 3\r\n", "abc", 201},
      {"chunked", "Transfer-Encoding: chunked\r\n", "3\r\nabc\r\n0\r\n\r\n", 201},
      {"chunked in capitals", "Transfer-Encoding: Chunked\r\n", "3\r\nabc\r\n0\r\n\r\n", 201},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient client(server.Port());
    // The next request is packed right behind the body, so its 200 shows that the end of the body
    // was found to the byte. A byte too many or too few would spoil the first line of what
    // follows.
    client.Send(request("POST", "/api/job", server.Host(), c.fields) + c.body + next);
    EXPECT_EQ(Parse(client.ReadReply()).body, "whole:abc:-");
    EXPECT_EQ(Parse(client.ReadReply()).status, 200);
    // Still open: a third request is answered on it.
    client.Send(next);
    EXPECT_EQ(Parse(client.ReadReply()).status, 200);
  }
}

TEST(HttpTimeouts, IdleAndStalledClientsAreDropped) {
  ServerOptions options;
  // Both limits are short here because the three clients below run into different ones: two never
  // finish a head, the third finishes it and stalls within the body.
  options.headerTimeout = std::chrono::milliseconds(200);
  options.stallTimeout = std::chrono::milliseconds(200);
  TestServer server(sampleRouter(), options);
  {
    RawClient client(server.Port());
    bool closed = false;
    EXPECT_EQ(client.ReadAll(&closed), "");
    EXPECT_TRUE(closed) << "an idle connection is closed";
  }
  {
    RawClient client(server.Port());
    client.Send("GET /api/status HTTP/1.1\r\nHost: 127");
    bool closed = false;
    client.ReadAll(&closed);
    EXPECT_TRUE(closed) << "a head that never ends is given up";
  }
  {
    RawClient client(server.Port());
    client.Send(request("POST", "/api/job", server.Host(), "Content-Length: 10\r\n") + "abc");
    // Three of ten bytes came before the stall. The handler still gets to answer, with the outcome
    // \"broken\" and the bytes that did arrive.
    EXPECT_EQ(Parse(client.ReadReply()).body, "broken:abc:-");
  }
}

TEST(HttpTimeouts, ABodyThatKeepsTricklingIsCutAtTheRequestDeadline) {
  ServerOptions options;
  // The stall limit is set to a minute so that it can't be what ends this request. At one byte
  // every 100 ms the body needs about 1.6 seconds, far longer than these 300 ms.
  options.headerTimeout = std::chrono::milliseconds(300);
  options.stallTimeout = std::chrono::seconds(60);
  TestServer server(sampleRouter(), options);
  RawClient client(server.Port());
  client.Send(request("POST", "/api/job", server.Host(), "Content-Length: 16\r\n"));
  // A byte whenever 100 ms pass without an answer: each comes well within the
  // stall time-out, all 16 take longer than the request may.
  std::string sent;
  while (sent.size() < 16) {
    pollfd entry{.fd = client.fd(), .events = POLLIN, .revents = 0};
    // A result other than 0 means that the reply can be read or the connection has failed, and
    // both end the sending. A result of 0 means that 100 ms passed in silence, and the next byte
    // is due.
    if (::poll(&entry, 1, 100) != 0) break;
    sent += 'a';
    client.Send("a");
  }
  const auto reply = Parse(client.ReadReply());
  // Fewer than 16 bytes sent shows that the server answered while the body was still incomplete.
  // How many arrived depends on timing, so the reply is compared only by its first word.
  EXPECT_LT(sent.size(), 16u);
  EXPECT_EQ(reply.body.rfind("broken:", 0), 0u) << reply.body;
}

TEST(HttpThreads, LongRequestsNeverStarveAQuickOne) {
  // More waiting requests than a default pool has threads.
  constexpr int waiting = 40;
  // Shared between the test and the handler's copy of the pointer, so the gate lives as long as
  // either still uses it.
  auto gate = std::make_shared<Gate>();
  Router router = sampleRouter();
  router.Post("/api/command", [gate](Request&) {
    gate->Pass();
    return JSONReply(200, "{}");
  });
  TestServer server(std::move(router));
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < waiting; ++i) {
    clients.push_back(std::make_unique<RawClient>(server.Port()));
    clients.back()->Send(request("POST", "/api/command", server.Host(), "Content-Length: 0\r\n"));
  }
  // All 40 handlers have to be blocked before the quick request is sent. Otherwise it could be
  // answered by a thread that was still free, and the test would show nothing.
  gate->AwaitInside(waiting);
  EXPECT_EQ(Exchange(server.Port(), request("GET", "/api/status", server.Host())).status, 200);
  gate->Open();
  for (auto& client : clients) EXPECT_EQ(Parse(client->ReadReply()).status, 200);
}

// Clients that hold connections without finishing a request: half-sent
// heads, connections that send nothing and one body that comes a byte a
// second. Each connection the server closes is opened again at once.
class HostileClients {
 public:
  HostileClients(int port, std::string host) : port_(port), host_(std::move(host)) {
    for (std::size_t i = 0; i < total; ++i) clients_.push_back(open(i));
    // Started last, once every client is in place. From here on only this thread touches clients_,
    // so the vector needs no lock.
    thread_ = std::thread([this] { run(); });
  }
  ~HostileClients() {
    // The loop looks at the flag at least after each poll of at most 100 ms, so the join is short.
    // It must come before the members are destroyed, as the thread uses them.
    done_ = true;
    thread_.join();
  }
  HostileClients(const HostileClients&) = delete;
  HostileClients& operator=(const HostileClients&) = delete;

 private:
  static constexpr std::size_t halfHeads = 200;
  static constexpr std::size_t silent = 20;
  static constexpr std::size_t total = halfHeads + silent + 1;  // the last one: the slow body

  // The index decides the kind: 0 to 199 send half a head, 200 to 219 send nothing, and 220 sends
  // a head that declares 16 bytes of body. A client that is reopened under its old index therefore
  // stays of the same kind.
  std::unique_ptr<RawClient> open(std::size_t index) const {
    auto client = std::make_unique<RawClient>(port_);
    if (index < halfHeads) client->Send("GET /api/status HTTP/1.1\r\nHost: 127");
    if (index + 1 == total) client->Send(request("POST", "/api/job", host_, "Content-Length: 16\r\n"));
    return client;
  }

  void run() {
    auto nextByte = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (!done_) {
      // Built anew in each turn because a reopened client has another descriptor. The entries keep
      // the order of clients_, so index i means the same connection in both.
      std::vector<pollfd> sockets;
      for (const auto& client : clients_) sockets.push_back(pollfd{.fd = client->fd(), .events = POLLIN, .revents = 0});
      ::poll(sockets.data(), sockets.size(), 100);
      for (std::size_t i = 0; i < sockets.size(); ++i) {
        char sink[4096];
        // Data that arrives is thrown away. A result of 0 is a close by the server and a negative
        // one an error, and either way the connection is replaced at once, which keeps the
        // pressure up. MSG_DONTWAIT keeps one socket from holding up the loop.
        if (sockets[i].revents != 0 && ::recv(sockets[i].fd, sink, sizeof sink, MSG_DONTWAIT) <= 0) {
          clients_[i] = open(i);
        }
      }
      if (std::chrono::steady_clock::now() >= nextByte) {
        clients_.back()->Send("a");
        // Counted on from the time the byte was due and not from now, so delays in the loop don't
        // add up and the pace stays at one byte a second.
        nextByte += std::chrono::seconds(1);
      }
    }
  }

  const int port_;
  const std::string host_;
  std::vector<std::unique_ptr<RawClient>> clients_;
  std::atomic<bool> done_ = false;
  std::thread thread_;
};

TEST(HttpThreads, IdleAndSlowClientsNeverStarveStatusOrStop) {
  // Deadlines far beyond the wait below: only the cap on connections still
  // being read can get the status and stop requests answered in time.
  ServerOptions options;
  options.headerTimeout = std::chrono::seconds(60);
  options.stallTimeout = std::chrono::seconds(60);
  Router router = sampleRouter();
  router.Post("/api/stop", [](Request&) { return JSONReply(200, R"({"stopped":true})"); });
  TestServer server(std::move(router), options);
  // Declared after the server and so destroyed before it: the hostile clients stop while the
  // server is still running.
  HostileClients hostile(server.Port(), server.Host());

  for (int round = 0; round < 10; ++round) {
    for (const char* path : {"/api/status", "/api/stop"}) {
      SCOPED_TRACE(path);
      RawClient client(server.Port());
      client.Send(request(std::string_view(path) == "/api/stop" ? "POST" : "GET", path, server.Host(),
                          "Connection: close\r\n"));
      // Twenty seconds is a third of the 60-second time-outs, so an answer within it can't be owed
      // to a hostile connection that has timed out. The assertion ends the test at the first
      // failure, as each further round could take as long.
      ASSERT_EQ(Parse(client.ReadAll(nullptr, std::chrono::seconds(20))).status, 200) << "round " << round;
    }
  }
}

TEST(HttpConnections, LateFirstBytesAreAllAnswered) {
  TestServer server(sampleRouter());
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < 100; ++i) clients.push_back(std::make_unique<RawClient>(server.Port()));
  // Leaves all 100 connections open and silent for a while, so that the server has a chance to
  // take them in before there is anything to read. The requests then come as later events on known
  // connections.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  for (auto& client : clients) client->Send(request("GET", "/api/status", server.Host()));
  int answered = 0;
  for (auto& client : clients) answered += Parse(client->ReadReply()).status == 200 ? 1 : 0;
  EXPECT_EQ(answered, 100);
}

// A route held at `gate` (a long poll), and one that counts its runs.
void heldAndCounted(Router& router, const std::shared_ptr<Gate>& gate, std::atomic<int>& runs) {
  // The gate is captured by value and shares ownership, the counter by reference. The counter must
  // therefore outlive the server that ends up holding these routes.
  router.Get("/api/camera/frame", [gate](Request&) {
    gate->Pass();
    return JSONReply(200, "{}");
  });
  router.Get("/api/ports", [&runs](Request&) {
    ++runs;
    return JSONReply(200, "[]");
  });
}

const std::string busyBody =
    "{\"error\":\"the bridge has too many connections open: try again in a moment\"}\n";

// Whether the server closed the connection without a reply.
bool closedUnanswered(RawClient& client) {
  // True needs both a close and no bytes at all. False can mean that the connection is still open
  // after 300 ms or that a reply came, so a check for false takes the full wait when the
  // connection is merely idle.
  bool closed = false;
  const std::string text = client.ReadAll(&closed, std::chrono::milliseconds(300));
  return closed && text.empty();
}

TEST(HttpConnections, WhenFullAComingHeadThenAWaitingRequestThenTheLongestIdleGiveWay) {
  auto gate = std::make_shared<Gate>();
  std::atomic<int> listed = 0;
  Router router = sampleRouter();
  router.Post("/api/stop", [](Request&) { return JSONReply(200, R"({"stopped":true})"); });
  heldAndCounted(router, gate, listed);
  ServerOptions options;
  // Exactly as many as the six connections opened below, so the next one to come finds the server
  // full. With a single request thread, the held frame request makes any other request that isn't
  // urgent wait.
  options.maxConnections = 6;
  options.requestThreads = 1;
  options.headerTimeout = std::chrono::seconds(60);
  TestServer server(std::move(router), options);
  // In this order: two idle, one in flight on the only thread, one sending
  // its head, one waiting for the thread, one idle.
  std::vector<std::unique_ptr<RawClient>> clients;
  const auto open = [&](std::string_view first) {
    clients.push_back(std::make_unique<RawClient>(server.Port()));
    if (!first.empty()) clients.back()->Send(first);
    // The loop has taken it in once a status request on it would be answered;
    // a short wait keeps the order of their idle times.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  };
  // The positions in `clients` follow the order of opening: 0 and 1 idle, 2 held at the gate, 3
  // with half a head, 4 waiting for the thread, 5 idle. The checks below go by these numbers.
  open("");
  open("");
  open(request("GET", "/api/camera/frame", server.Host()));
  // Makes sure that the only thread is taken before the next request is sent. Otherwise the
  // request for the ports could run instead of waiting.
  gate->AwaitInside(1);
  open("GET /api/status HTTP/1.1\r\nHost: 127");
  open(request("GET", "/api/ports", server.Host()));
  open("");
  const auto stopAtTheCap = [&] {
    RawClient stop(server.Port());
    stop.Send(request("POST", "/api/stop", server.Host()));
    const auto reply = Parse(stop.ReadReply());
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.Header("Connection"), "close") << "only a first head is read in the reserve";
  };
  // Each stop comes at the cap and is served from the reserve; a place is
  // made under the cap, and a new idle connection fills it again.
  stopAtTheCap();
  EXPECT_TRUE(closedUnanswered(*clients[3])) << "the head coming gives way first";
  // Gives the server time to finish closing before the place is filled again. The new idle
  // connection brings the count back to six, so the next stop also meets a full server.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  open("");
  stopAtTheCap();
  // A request that has been read in full gets an answer, unlike the half-sent head before it,
  // whose connection is just closed.
  const auto refused = Parse(clients[4]->ReadReply());
  EXPECT_EQ(refused.status, 503) << "then the request waiting for a thread";
  EXPECT_EQ(refused.body, busyBody);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  open("");
  stopAtTheCap();
  // With no head coming and no request waiting, only idle connections are left to choose from. The
  // first was opened about 50 ms before the second, so it has been idle longer, and the second
  // must still be open.
  EXPECT_TRUE(closedUnanswered(*clients[0])) << "then the one idle the longest";
  EXPECT_FALSE(closedUnanswered(*clients[1]));
  // A request that isn't urgent, coming at the cap, is refused.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  open("");
  {
    RawClient late(server.Port());
    late.Send(request("GET", "/api/ports", server.Host()));
    const auto reply = Parse(late.ReadReply());
    EXPECT_EQ(reply.status, 503);
    EXPECT_EQ(reply.body, busyBody);
  }
  // The request in flight never gives way, and nothing refused ran.
  gate->Open();
  EXPECT_EQ(Parse(clients[2]->ReadReply()).status, 200);
  // Two requests would have raised this count: the one that gave up its wait and the late one
  // refused at the cap.
  EXPECT_EQ(listed, 0);
}

TEST(HttpThreads, ARequestThatWaitsTooLongForAThreadIsAnswered503Unrun) {
  auto gate = std::make_shared<Gate>();
  std::atomic<int> runs = 0;
  Router router;
  router.Get("/api/camera/frame", [gate](Request&) {
    gate->Pass();
    return JSONReply(200, "{}");
  });
  for (const char* path : {"/api/command", "/api/config"}) {
    router.Post(path, [&runs](Request& request) {
      request.ReadBody();
      ++runs;
      return JSONReply(200, "{}");
    }, 64);
  }
  ServerOptions options;
  options.requestThreads = 1;
  options.threadWait = std::chrono::milliseconds(1500);
  // The command route has the shorter wait and the config route the general one. A second lies
  // between them, so the two limits can be told apart in the times measured below.
  options.laserThreadWait = std::chrono::milliseconds(500);
  TestServer server(std::move(router), options);
  RawClient holder(server.Port());
  holder.Send(request("GET", "/api/camera/frame", server.Host()));
  gate->AwaitInside(1);
  const struct {
    const char* path;
    std::chrono::milliseconds wait;
  } rows[] = {{"/api/command", options.laserThreadWait}, {"/api/config", options.threadWait}};
  std::vector<std::unique_ptr<RawClient>> waiting;
  // Taken before either request is sent, so the time measured can't be shorter than the real wait
  // and the lower bound holds. The upper bound allows three seconds for a slow machine.
  const auto start = std::chrono::steady_clock::now();
  for (const auto& row : rows) {
    waiting.push_back(std::make_unique<RawClient>(server.Port()));
    waiting.back()->Send(request("POST", row.path, server.Host(), "Content-Length: 2\r\n") + "{}");
  }
  // The rows are in order of their waits, 500 ms before 1500 ms, so reading the first reply
  // doesn't add to the time measured for the second.
  for (std::size_t i = 0; i < waiting.size(); ++i) {
    SCOPED_TRACE(rows[i].path);
    const auto reply = Parse(waiting[i]->ReadReply());
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(reply.status, 503);
    EXPECT_EQ(reply.body, busyBody);
    EXPECT_EQ(reply.Header("Connection"), "close");
    EXPECT_GE(took, rows[i].wait);
    EXPECT_LT(took, rows[i].wait + std::chrono::seconds(3));
  }
  gate->Open();
  EXPECT_EQ(Parse(holder.ReadReply()).status, 200);
  // The thread is free again now. The pause gives a refused request that was wrongly kept in the
  // queue time to run and show in the counter.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(runs, 0) << "nothing of a refused request runs";
}

TEST(HttpThreads, AWaitingRequestWhoseClientClosesIsDroppedUnrun) {
  auto gate = std::make_shared<Gate>();
  std::atomic<int> runs = 0;
  Router router;
  heldAndCounted(router, gate, runs);
  ServerOptions options;
  options.requestThreads = 1;
  TestServer server(std::move(router), options);
  RawClient holder(server.Port());
  holder.Send(request("GET", "/api/camera/frame", server.Host()));
  gate->AwaitInside(1);
  // Closed, and half-closed after sending, which looks the same.
  for (const bool half : {false, true}) {
    RawClient gone(server.Port());
    gone.Send(request("GET", "/api/ports", server.Host()));
    // Lets the server read the request and put it in the queue first, so that the close meets a
    // request that is already waiting. In the first turn the close comes from the client's
    // destructor at the end of the loop body.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (half) {
      ::shutdown(gone.fd(), SHUT_WR);
      EXPECT_TRUE(closedUnanswered(gone)) << "closed while it waits";
    }
  }
  RawClient stays(server.Port());
  stays.Send(request("GET", "/api/ports", server.Host()));
  gate->Open();
  EXPECT_EQ(Parse(holder.ReadReply()).status, 200);
  EXPECT_EQ(Parse(stays.ReadReply()).status, 200);
  // Three requests for this route were sent while the thread was held, and one client stayed. The
  // count is read after that client has its reply, so its own run is already in it.
  EXPECT_EQ(runs, 1) << "only the request whose client stayed ran";
}

TEST(HttpThreads, RequestsBeyondTheThreadsWaitForOneAndUrgentOnesPass) {
  auto gate = std::make_shared<Gate>();
  Router router = sampleRouter();
  router.Post("/api/stop", [](Request&) { return JSONReply(200, R"({"stopped":true})"); });
  router.Post("/api/command", [gate](Request&) {
    gate->Pass();
    return JSONReply(200, "{}");
  });
  ServerOptions options;
  // Ten commands meet two threads, so two are held and eight wait. The urgent threads are
  // separate, which is why the status and stop requests below are answered while both of the
  // others are blocked.
  options.requestThreads = 2;
  options.urgentThreads = 2;
  TestServer server(std::move(router), options);
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < 10; ++i) {
    clients.push_back(std::make_unique<RawClient>(server.Port()));
    clients.back()->Send(request("POST", "/api/command", server.Host(), "Content-Length: 0\r\n"));
  }
  gate->AwaitInside(2);
  for (const char* path : {"/api/status", "/api/stop"}) {
    SCOPED_TRACE(path);
    RawClient client(server.Port());
    client.Send(request(std::string_view(path) == "/api/stop" ? "POST" : "GET", path, server.Host()));
    EXPECT_EQ(Parse(client.ReadReply()).status, 200);
  }
  EXPECT_EQ(gate->Inside(), 2) << "the rest wait for a thread";
  gate->Open();
  for (auto& client : clients) EXPECT_EQ(Parse(client->ReadReply()).status, 200);
  // The gate counts entries and not those still inside, so 10 means that the eight waiting
  // commands ran as well and none was dropped.
  EXPECT_EQ(gate->Inside(), 10);
}

// The threads of this process.
std::size_t threadCount() {
  // On Linux /proc/self/task has one directory for each thread of the process, so this counts the
  // test's own threads along with the server's.
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
  return count;
}

TEST(HttpThreads, ThreadsGrownForAFloodEndOnceIdle) {
  auto gate = std::make_shared<Gate>();
  Router router;
  router.Get("/api/camera/frame", [gate](Request&) {
    gate->Pass();
    return JSONReply(200, "{}");
  });
  TestServer server(std::move(router));
  // This router has no status route, so a 404 is the sign that the server is up and answering. The
  // baseline is taken only after that.
  ASSERT_TRUE(linkWait([&] { return Exchange(server.Port(), request("GET", "/api/status", server.Host())).status == 404; }));
  const std::size_t before = threadCount();
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < 20; ++i) {
    clients.push_back(std::make_unique<RawClient>(server.Port()));
    clients.back()->Send(request("GET", "/api/camera/frame", server.Host()));
  }
  gate->AwaitInside(20);
  // Each held handler blocks a thread of its own, so 20 of them at once need 20 threads.
  EXPECT_GE(threadCount(), before + 20);
  gate->Open();
  for (auto& client : clients) EXPECT_EQ(Parse(client->ReadReply()).status, 200);
  // Threads end some time after their last request, so the count is polled instead of read once.
  // It may also fall below the baseline, hence the comparison with \"at most\".
  EXPECT_TRUE(linkWait([&] { return threadCount() <= before; })) << threadCount() << " threads, " << before << " before";
}

TEST(HttpThreads, StatusRequestsWaitingTogetherShareOneAnswer) {
  std::atomic<int> runs = 0;
  Router router;
  router.Get("/api/status", [&runs](Request&) {
    ++runs;
    // Makes a run long enough for further status requests to gather behind the single urgent
    // thread. With an instant handler there might be few waiting together and little to share.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return JSONReply(200, R"({"ok":true})");
  });
  ServerOptions options;
  options.urgentThreads = 1;
  TestServer server(std::move(router), options);
  {
    swarm::Swarm flood(server.Port(), {{swarm::Kind::Status, 3000}});
    // More than 3000 replies have to be in before the counts are compared, so that the ratio rests
    // on a steady load and not on the first few requests.
    ASSERT_TRUE(linkWait([&] { return flood.Replies() > 3000; })) << runs << " " << flood.Replies() << " " << flood.Opened();
    for (int round = 0; round < 5; ++round) {
      const auto reply = Exchange(server.Port(), request("GET", "/api/status", server.Host(), "Connection: close\r\n"));
      EXPECT_EQ(reply.status, 200);
      EXPECT_EQ(reply.body, "{\"ok\":true}\n");
    }
    // Fewer than one run for every ten replies: at 3001 replies, 300 runs would pass and 301 would
    // not. Without sharing, each reply would need a run of its own.
    EXPECT_LT(runs * 10, flood.Replies()) << "far fewer runs than answers";
  }
}

TEST(HttpSecurity, AHostHoldingAControlCharacterIsRefused) {
  std::atomic<int> jobs = 0;
  TestServer server(sampleRouter(&jobs));
  // The length is given for the first name because a plain C string would end at the zero byte: 9
  // characters of address, the zero and 13 characters after it make 23.
  for (const std::string& host : {std::string("127.0.0.1\0.evil.example", 23), std::string("127.0.0.1\x01"),
                                 std::string("localhost\x7f"), std::string("127.0.0.1\t.evil.example")}) {
    SCOPED_TRACE(host);
    const auto reply = Exchange(server.Port(), "POST /api/job HTTP/1.1\r\nHost: " + host +
                                                   "\r\nContent-Length: 4\r\n\r\nG0X1");
    // Either the HTTP library or the server's own check may be the one to refuse, so both statuses
    // are accepted. What must hold for each name is that the job doesn't run.
    EXPECT_TRUE(reply.status == 403 || reply.status == 400) << reply.status;
  }
  EXPECT_EQ(jobs, 0);
}

TEST(HttpListen, ReportsWhyItCannotListen) {
  TestServer first(sampleRouter());
  // Never serves: it only tries to listen, while the first server holds the port that the first
  // try asks for.
  Server second(sampleRouter(), {});
  const std::string taken = "127.0.0.1:" + std::to_string(first.Port());
  EXPECT_EQ(second.Listen(taken), "listen tcp " + taken + ": bind: address already in use");
  // The three tries fail for different reasons: a port in use, an address without a colon, and a
  // port above 65535. After all of them the server reports port 0, so a failed try leaves no port
  // behind.
  EXPECT_EQ(second.Listen("8023"), "listen tcp 8023: address 8023: missing port in address");
  EXPECT_EQ(second.Listen(":99999"), "listen tcp :99999: address :99999: invalid port");
  EXPECT_EQ(second.Port(), 0);
}

TEST(HttpListen, StopEndsServingWithConnectionsOpen) {
  // Held by pointer so that the test can end the server at a chosen point while the client's
  // socket is still open.
  auto server = std::make_unique<TestServer>(sampleRouter());
  RawClient idle(server->Port());
  server.reset();  // Stop and join; the idle connection must not hold it up.
  bool closed = false;
  idle.ReadAll(&closed, std::chrono::seconds(2));
  EXPECT_TRUE(closed);
}

TEST(HttpListen, StopEndsARequestWaitingForItsBody) {
  std::atomic<bool> reading = false;
  Router router;
  router.Post(
      "/api/job",
      [&reading](Request& request) {
        // Set before the body is read, so the test knows that the handler has started. Stopping
        // any earlier could end the connection before the request reached a handler, which is
        // another case.
        reading = true;
        return Reply{.status = 201, .contentType = "text/plain", .body = request.ReadBody().bytes};
      },
      16);
  ServerOptions options;
  options.headerTimeout = std::chrono::seconds(60);
  auto server = std::make_unique<TestServer>(std::move(router), options);
  RawClient client(server->Port());
  // Two of the ten bytes declared are sent, so ReadBody is left waiting for eight more when the
  // server is stopped.
  client.Send(request("POST", "/api/job", server->Host(), "Content-Length: 10\r\n") + "ab");
  ASSERT_TRUE(linkWait([&] { return reading.load(); }));
  server.reset();  // returns once the handler has seen the end, not a minute later
  bool closed = false;
  client.ReadAll(&closed, std::chrono::seconds(2));
  EXPECT_TRUE(closed);
}

}  // namespace
}  // namespace bridge
