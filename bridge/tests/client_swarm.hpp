#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstddef>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace swarm {

using Clock = std::chrono::steady_clock;

// What a hostile or merely busy client does over and over.
enum class Kind {
  // GET /api/status declaring a body of 100,000 bytes it never sends, the
  // socket held 1.2 s, then again on a new one.
  UnreadBodyHead,
  // A long poll for a camera frame that never comes, sent again once answered.
  LongPoll,
  // A head that never ends: a byte a second.
  Slowloris,
  // GET /api/status on a keep-alive connection, again as soon as answered.
  Status,
  // A head of about 64,000 bytes that never ends, held until the server
  // closes it.
  BigHead,
  // One byte of a head, held until the server closes it, then again at once.
  OneByte,
};

struct Group {
  Kind kind;
  std::size_t count;
};

// For test names: "600 UnreadBodyHead".
inline void PrintTo(const Group& group, std::ostream* out) {
  constexpr const char* names[] = {"UnreadBodyHead", "LongPoll", "Slowloris", "Status", "BigHead", "OneByte"};
  *out << group.count << " " << names[static_cast<int>(group.kind)];
}

// Clients of the kinds asked for against 127.0.0.1:`port`, all driven by one
// thread over non-blocking sockets; a connection the server ends is opened
// again at once.
class Swarm {
 public:
  Swarm(int port, const std::vector<Group>& groups) : port_(port) {
    for (const Group& group : groups) {
      for (std::size_t i = 0; i < group.count; ++i) clients_.push_back(Client{.kind = group.kind, .received = {}, .unsent = {}});
    }
    thread_ = std::thread([this] { run(); });
  }
  ~Swarm() {
    done_ = true;
    thread_.join();
    for (Client& client : clients_) {
      if (client.fd >= 0) ::close(client.fd);
    }
  }
  Swarm(const Swarm&) = delete;
  Swarm& operator=(const Swarm&) = delete;

  // Replies the clients have had, and connections opened.
  long Replies() const { return replies_; }
  long Opened() const { return opened_; }

 private:
  struct Client {
    Kind kind;
    int fd = -1;
    bool connecting = false;
    bool ended = false;  // the server closed; held until `next` all the same
    Clock::time_point next{};  // the next byte (slowloris) or the end of the hold
    std::string received;
    std::string unsent;  // what the socket had no room for yet
  };

  std::string host() const { return "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n"; }

  std::string firstBytes(Kind kind) const {
    switch (kind) {
      case Kind::UnreadBodyHead:
        return "GET /api/status HTTP/1.1\r\n" + host() + "Content-Length: 100000\r\n\r\n";
      case Kind::LongPoll:
        return "GET /api/camera/frame?after=18446744073709551615 HTTP/1.1\r\n" + host() + "\r\n";
      case Kind::Slowloris:
        return "GET /api/status HTTP/1.1\r\n" + host() + "X-Slow: ";
      case Kind::Status:
        return "GET /api/status HTTP/1.1\r\n" + host() + "\r\n";
      case Kind::BigHead:
        return "GET /api/status HTTP/1.1\r\n" + host() + "X-Big: " + std::string(63'900, 'b');
      case Kind::OneByte:
        return "G";
    }
    return {};
  }

  void open(Client& client) {
    if (client.fd >= 0) ::close(client.fd);
    client.received.clear();
    client.unsent.clear();
    client.ended = false;
    client.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(static_cast<std::uint16_t>(port_));
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int result = ::connect(client.fd, reinterpret_cast<sockaddr*>(&where), sizeof where);
    client.connecting = result != 0;
    ++opened_;
    if (!client.connecting) connected(client);
  }

  void connected(Client& client) {
    client.connecting = false;
    send(client, firstBytes(client.kind));
    const auto now = Clock::now();
    client.next = now + (client.kind == Kind::UnreadBodyHead ? std::chrono::milliseconds(1200) : std::chrono::seconds(1));
  }

  static void send(Client& client, const std::string& bytes) {
    client.unsent += bytes;
    flush(client);
  }

  static void flush(Client& client) {
    const ssize_t sent = ::send(client.fd, client.unsent.data(), client.unsent.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0) client.unsent.erase(0, static_cast<std::size_t>(sent));
  }

  // Takes whole replies off a keep-alive connection's bytes.
  std::size_t takeReplies(Client& client) {
    std::size_t taken = 0;
    for (;;) {
      const auto headEnd = client.received.find("\r\n\r\n");
      if (headEnd == std::string::npos) return taken;
      std::size_t length = 0;
      if (const auto at = client.received.find("Content-Length: "); at != std::string::npos && at < headEnd) {
        std::from_chars(client.received.data() + at + 16, client.received.data() + headEnd, length);
      }
      if (client.received.size() < headEnd + 4 + length) return taken;
      client.received.erase(0, headEnd + 4 + length);
      ++taken;
    }
  }

  void readable(Client& client) {
    char chunk[16384];
    const ssize_t got = ::recv(client.fd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
      if (client.kind == Kind::UnreadBodyHead && Clock::now() < client.next) {
        client.ended = true;  // held until its time is up
        return;
      }
      open(client);
      return;
    }
    if (got < 0) return;
    if (client.kind == Kind::UnreadBodyHead || client.kind == Kind::Slowloris || client.kind == Kind::BigHead ||
        client.kind == Kind::OneByte) {
      if (std::string_view(chunk, static_cast<std::size_t>(got)).find("HTTP/1.1 ") != std::string_view::npos) ++replies_;
      return;
    }
    client.received.append(chunk, static_cast<std::size_t>(got));
    const std::size_t replies = takeReplies(client);
    replies_ += static_cast<long>(replies);
    if (replies > 0) send(client, firstBytes(client.kind));
  }

  void run() {
    for (Client& client : clients_) open(client);
    std::vector<pollfd> entries;
    while (!done_) {
      entries.clear();
      for (const Client& client : clients_) {
        const bool out = client.connecting || !client.unsent.empty();
        entries.push_back(pollfd{.fd = client.ended ? -1 : client.fd,
                                 .events = static_cast<short>(client.connecting ? POLLOUT : out ? POLLIN | POLLOUT : POLLIN),
                                 .revents = 0});
      }
      ::poll(entries.data(), entries.size(), 20);
      const auto now = Clock::now();
      for (std::size_t i = 0; i < clients_.size(); ++i) {
        Client& client = clients_[i];
        if (entries[i].revents != 0) {
          if (client.connecting) {
            int problem = 0;
            socklen_t length = sizeof problem;
            ::getsockopt(client.fd, SOL_SOCKET, SO_ERROR, &problem, &length);
            if (problem != 0) {
              open(client);
            } else {
              connected(client);
            }
            continue;
          }
          if ((entries[i].revents & POLLOUT) != 0) flush(client);
          if ((entries[i].revents & ~POLLOUT) != 0) readable(client);
        }
        if (client.connecting || now < client.next) continue;
        if (client.kind == Kind::UnreadBodyHead) {
          open(client);
        } else if (client.kind == Kind::Slowloris) {
          send(client, "a");
          client.next = now + std::chrono::seconds(1);
        }
      }
    }
  }

  const int port_;
  std::vector<Client> clients_;
  std::atomic<bool> done_ = false;
  std::atomic<long> replies_ = 0;
  std::atomic<long> opened_ = 0;
  std::thread thread_;
};

}  // namespace swarm
