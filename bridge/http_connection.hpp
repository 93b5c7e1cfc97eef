#pragma once

// A connection of the HTTP server as the event loop and the request threads
// share it, and what both sides use.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "bridge/api.hpp"
#include "bridge/http_request.hpp"

namespace bridge::inline serving {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// After an answer whose request wasn't read to its end, what the server still
// takes of it so that the client reads the reply instead of a reset: at most
// this much, for at most this long. The event loop does it, holding no thread.
inline constexpr std::size_t lingerBytes = 1 << 20;
inline constexpr std::chrono::milliseconds lingerTime{1000};
// How often the loop looks for heads, lingers and writes past their time,
// and for requests that waited for a thread past theirs.
inline constexpr std::chrono::milliseconds sweepInterval{50};
inline constexpr std::chrono::milliseconds expiryInterval{250};

// A chunk's size line (extensions included) must fit in this much.
inline constexpr std::size_t maxChunkLineBytes = 8192;
// Files the rest of the bridge may hold open besides the HTTP connections:
// the serial port, the camera, the broker, raw TCP clients, settings.
inline constexpr std::size_t reservedFiles = 128;
// Connections taken in beyond the cap, in which only a first head is read:
// a stop must get in when every connection holds a request in flight.
inline constexpr std::size_t reserveConnections = 32;
// A head in the reserve must be whole this soon.
inline constexpr std::chrono::milliseconds reserveHeadTime{1000};
inline constexpr std::string_view busySentence = "the bridge has too many connections open: try again in a moment";
// Heads that held this much together leave memory to give back once gone.
inline constexpr std::size_t trimAfter = 4 << 20;

// A request body as Beast's parser hands it over: appended to a text, with
// no room reserved for what the head declares (a client may declare much and
// send nothing).
struct AppendedBody {
  using value_type = std::string;

  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(http::header<isRequest, Fields>&, value_type& body) : body_(body) {}

    void init(const boost::optional<std::uint64_t>&, boost::beast::error_code& error) { error = {}; }

    template <class Buffers>
    std::size_t put(const Buffers& buffers, boost::beast::error_code& error) {
      error = {};
      std::size_t taken = 0;
      for (auto at = asio::buffer_sequence_begin(buffers); at != asio::buffer_sequence_end(buffers); ++at) {
        const asio::const_buffer part = *at;
        body_.append(static_cast<const char*>(part.data()), part.size());
        taken += part.size();
      }
      return taken;
    }

    void finish(boost::beast::error_code& error) { error = {}; }

   private:
    value_type& body_;
  };
};

using Parser = http::request_parser<AppendedBody>;

inline std::string text(boost::beast::string_view view) { return std::string(view.data(), view.size()); }

// The events that came on the socket within the time-out; 0 for none.
inline short waitFor(int fd, short events, std::chrono::milliseconds timeout) {
  pollfd entry{.fd = fd, .events = events, .revents = 0};
  const auto ms = static_cast<int>(std::clamp<std::int64_t>(timeout.count(), 0, 1 << 30));
  for (;;) {
    const int ready = ::poll(&entry, 1, ms);
    if (ready < 0 && errno == EINTR) continue;
    return ready > 0 ? entry.revents : 0;
  }
}

// Sends every byte on a non-blocking socket, waiting at most `stall` for
// room each time; false once the peer is gone, the socket fails or it stalls.
inline bool sendWithin(int fd, std::string_view bytes, std::chrono::milliseconds stall) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(sent));
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return false;
    const short events = waitFor(fd, POLLOUT, stall);
    if ((events & POLLOUT) == 0 || (events & (POLLERR | POLLHUP)) != 0) return false;
  }
  return true;
}

// Which queue a request waits in, the first first: stops, the other urgent
// requests, urgent ones that may share an answer, the rest.
enum class Urgency { Stop, Urgent, Shared, Other };

enum class State {
  Idle,       // waiting for a request, none of it come
  Head,       // a head is coming
  Queued,     // its head has come; waiting for or on a request thread
  Writing,    // the loop writes its reply
  Lingering,  // answered; what the client still sends is taken and dropped
  Closed,
};

struct Connection {
  // The socket joins the loop when the loop adopts the connection.
  Connection(asio::io_context& loop, int accepted) : socket(loop), fd(accepted) {}
  ~Connection() {
    if (state != State::Closed && !socket.is_open()) ::close(fd);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  tcp::socket socket;
  const int fd;
  State state = State::Idle;
  // Bytes received and not yet taken: a head, a body, the next request.
  std::string buffer;
  HeadScanner scanner;
  Clock::time_point requestStart{};
  Clock::time_point deadline{};  // of the head, the write or the linger
  std::list<Connection*>::iterator idleAt{};
  bool idleListed = false;
  // While a head is coming: its place among those coming, and the bytes
  // its buffer holds as counted in the heads' total.
  std::list<Connection*>::iterator headAt{};
  bool headListed = false;
  std::size_t held = 0;
  std::size_t served = 0;
  std::size_t lingerLeft = 0;
  // The request on its way; set by the loop before it is queued.
  std::unique_ptr<Parser> parser;
  Framing framing;
  std::string method;
  std::string target;
  Fields fields;
  bool keepAlive = true;
  bool expectsContinue = false;
  bool shared = false;  // may share its answer with others of its target
  // Set by the request thread: the reply for the loop to write (empty when
  // the thread wrote it), and how the connection ends after it.
  std::string outgoing;
  bool closeAfter = false;
  bool failed = false;  // the thread's write failed: close at once
  bool adopted = false;  // the loop holds it (its socket is assigned)
  // Its client has closed its side, as a look found; set on any thread.
  std::atomic<bool> gone = false;
  // Taken in beyond the connection cap: only its first head is read, and
  // only an urgent request is served.
  bool reserve = false;
  bool counted = true;  // counts in `open_`
  // While it waits for a thread: since when, for how long at most, and
  // its place in its queue (the threads' lock guards these).
  Clock::time_point queuedAt{};
  std::chrono::milliseconds waitLimit{0};
  std::list<std::shared_ptr<Connection>>::iterator queueAt{};
  bool inQueue = false;
  std::uint64_t watchId = 0;  // watched for its client's shutdown; 0: not
  Urgency urgency = Urgency::Other;  // of the request on its way
};
using Shared = std::shared_ptr<Connection>;

}  // namespace bridge::serving
