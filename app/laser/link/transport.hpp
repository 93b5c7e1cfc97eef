#pragma once

#include <QObject>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

class QSocketNotifier;

// What happens on a link to a laser, in the order it happens.
struct TransportConnected {
  friend bool operator==(const TransportConnected&, const TransportConnected&) = default;
};
// One chunk received, not aligned to lines.
struct TransportData {
  std::string bytes;
  friend bool operator==(const TransportData&, const TransportData&) = default;
};
// Always the last event: a sentence for the user, or none when the
// application closed the link itself.
struct TransportClosed {
  std::optional<std::string> reason;
  friend bool operator==(const TransportClosed&, const TransportClosed&) = default;
};
using TransportEvent = std::variant<TransportConnected, TransportData, TransportClosed>;

// A failure as the transport met it, for `describe`.
struct SocketFailure {
  enum class Kind {
    timeLimit,  // the connect time limit passed
    other,      // not a socket failure: `message` is its text
    socket,     // `code` is the operating system's error number (0: none)
  };
  Kind kind = Kind::socket;
  int code = 0;
  std::string message;    // what failed: "Connection failed", "Failed host lookup"
  std::string osMessage;  // the operating system's words, may be empty
};

// The TCP client to a network GRBL controller, a serial-to-network server or
// a bridge's raw port, on the UI thread: one connection attempt, never
// restarted. Events come through the handler given to start, from the event
// loop; after TransportClosed nothing more comes.
class TcpTransport : public QObject {
  Q_OBJECT

 public:
  static constexpr std::chrono::milliseconds connectLimit{5000};

  TcpTransport(std::string host, int port, QObject* parent = nullptr);
  ~TcpTransport() override;

  // Looks the host up and connects within connectLimit, then sets no-delay
  // and keep-alive (probes after 5 s idle, every 2 s, 3 of them) and
  // delivers TransportConnected.
  void start(std::function<void(const TransportEvent&)> onEvent);
  // Writes the bytes; nothing before the connection or after the end. A
  // write failure ends the link with its sentence.
  void send(std::string_view bytes);
  // Ends the link. No event from here; a TransportClosed without a reason
  // follows from the event loop.
  void close();

  // The connected socket's descriptor, -1 before and after.
  int descriptor() const { return socket_; }

  // The sentence a user reads for a failure.
  static std::string describe(const SocketFailure& failure);

 private:
  struct Lookup;
  void looked(std::shared_ptr<Lookup> lookup);
  void tryNextAddress();
  void connectFinished();
  void connected();
  void readable();
  void flush();
  void end(std::optional<std::string> reason, bool later);
  void teardown();
  void deliver(const TransportEvent& event);
  SocketFailure socketFailure(int code, std::string message) const;

  std::string host_;
  int port_;
  std::function<void(const TransportEvent&)> onEvent_;
  std::shared_ptr<Lookup> lookup_;
  std::size_t nextAddress_ = 0;
  int lastError_ = 0;
  int socket_ = -1;
  std::unique_ptr<QSocketNotifier> readNotifier_;
  std::unique_ptr<QSocketNotifier> writeNotifier_;
  QTimer limit_;
  std::string outgoing_;
  bool connected_ = false;
  bool ended_ = false;    // no events now but the final TransportClosed
  bool closed_ = false;   // TransportClosed delivered
  bool closing_ = false;  // the owner called close
};
