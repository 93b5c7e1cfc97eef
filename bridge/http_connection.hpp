#pragma once

// A connection of the HTTP server as its loop thread and the request threads
// share it, and what both sides use.
#include <netinet/in.h>
#include <netinet/tcp.h>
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
#include <map>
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
// this much, for at most this long, on the connection's loop thread, holding no
// thread.
inline constexpr std::size_t lingerBytes = 1 << 20;
inline constexpr std::chrono::milliseconds lingerTime{1000};
// How long a request thread waits for a write or a read it asked of the
// connection's loop thread beyond the loop thread's own deadline for it.
inline constexpr std::chrono::milliseconds loopGrace{2000};
// How long a request thread with nothing else to do waits for the next
// request on the kept connection it just answered.
inline constexpr std::chrono::milliseconds nextRequestGrace{1};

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

// Which queue a request waits in, the first first: stops, the other urgent
// requests, urgent ones that may share an answer, the rest.
enum class Urgency { Stop, Urgent, Shared, Other };

// What a connection's deadline ends: nothing, the connection or the write
// under way. (The wait for a thread has its deadline in the threads' queue.)
enum class Due { None, Close, Write };

enum class State {
  Idle,       // waiting for a request, none of it come
  Head,       // a head is coming
  Queued,     // its head has come; waiting for or on a request thread
  Writing,    // its reply is being written
  Lingering,  // answered; what the client still sends is taken and dropped
  Closed,
};

// A connection, held by one side at a time: by its loop thread while it waits
// for bytes or a write, by the request thread that took it while its request
// runs. Whoever holds it starts its reads and writes; their ends run on its
// loop thread, which then holds it again.
struct Connection {
  explicit Connection(tcp::socket accepted)
      : socket(std::move(accepted)), timer(socket.get_executor()), fd(socket.native_handle()) {}
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  tcp::socket socket;
  // The deadline of what the connection waits for: its head, a write, the
  // linger, or a thread; and what is due at it. Either side sets both at
  // once: milliseconds of the steady clock times four, plus the `Due`. The
  // timer ends no later than the deadline and looks again then: a deadline
  // moved later costs the timer nothing.
  asio::steady_timer timer;
  // Lets whoever holds the connection set the timer while its last wait
  // ends on the loop thread, and tells the loop thread whether a request
  // thread holds the connection: from the request's queueing until its
  // thread hands the connection back with a wait or a write.
  std::mutex lock;
  bool onThread = false;
  std::atomic<std::int64_t> due = 0;
  std::atomic<std::int64_t> timerAt = 0;  // when its wait ends; 0: none
  std::uint64_t timerRound = 0;  // a timer set again makes older ends void; under the lock
  const int fd;
  // Read by the other side's stale work to see whether it still applies.
  std::atomic<State> state = State::Idle;
  // Bytes received and not yet taken: a head, a body, the next request.
  std::string buffer;
  HeadScanner scanner;
  Clock::time_point requestStart{};
  bool headDeadline = false;  // the wait for the head has its deadline set
  // Listed among the idle ones, or among those whose head is coming, with
  // the bytes its buffer holds as counted in the heads' total; the server's
  // lists lock guards these. Only its holder lists it, anyone may take it
  // off: its holder that finds it unlisted needs no lock to know.
  std::list<Connection*>::iterator idleAt{};
  std::atomic<bool> idleListed = false;
  std::list<Connection*>::iterator headAt{};
  std::atomic<bool> headListed = false;
  std::size_t held = 0;  // changed by its holder alone, under the lists lock
  // Refused for the heads' bound by another connection's read: the 431 is on
  // its way to its loop thread, and nothing more of its head is taken.
  std::atomic<bool> headRefused = false;
  std::size_t served = 0;
  std::size_t lingerLeft = 0;
  // The request on its way; set before it is queued.
  std::unique_ptr<Parser> parser;
  Framing framing;
  std::string method;
  std::string target;
  Fields fields;
  bool keepAlive = true;
  // Its request was read whole and its client asked to close: nothing more
  // may come, so nothing is waited for once the reply is out.
  bool clientEnds = false;
  bool expectsContinue = false;
  bool shared = false;  // may share its answer with others of its target
  // What the one writer is sending.
  std::string outgoing;
  // Its client has closed its side, as a look found; set on any thread.
  std::atomic<bool> gone = false;
  // Taken in beyond the connection cap: only its first head is read, and
  // only an urgent request is served.
  bool reserve = false;
  std::atomic<bool> counted = true;  // counts in `open_`
  // While it waits for a thread: since when, for how long at most, and
  // its place in its queue (the threads' lock guards these).
  Clock::time_point queuedAt{};
  std::chrono::milliseconds waitLimit{0};
  std::list<std::shared_ptr<Connection>>::iterator queueAt{};
  bool inQueue = false;
  std::multimap<Clock::time_point, Connection*>::iterator deadlineAt{};
  std::uint64_t watchId = 0;  // watched for its client's shutdown; 0: not
  Urgency urgency = Urgency::Other;  // of the request on its way
};
using Shared = std::shared_ptr<Connection>;

// Whether the client has closed its side or reset the connection: a look at
// the connection's state, which tells that even with bytes of the request
// still waiting to be read, as a read would not.
inline bool PeerHasClosed(int fd) {
  tcp_info info{};
  socklen_t length = sizeof info;
  if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return true;
  return info.tcpi_state == TCP_CLOSE_WAIT || info.tcpi_state == TCP_CLOSE || info.tcpi_state == TCP_LAST_ACK;
}

}  // namespace bridge::serving
