#include "bridge/passthrough.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <deque>
#include <thread>

#include "bridge/listen.hpp"
#include "bridge/machine.hpp"

namespace bridge {

namespace {

constexpr std::size_t queueChunks = 256;
// Each client costs two threads; LightBurn and a direct-mode app need one
// each, so this leaves room for watchers and still bounds the threads.
constexpr std::size_t maxClients = 8;
constexpr std::size_t readSize = 1024;
constexpr std::string_view noLaserMessage = "[MSG:Morv Bridge: no laser connected]\r\n";
constexpr std::string_view fullMessage = "[MSG:Morv Bridge: the raw port already has 8 clients]\r\n";

// "address:port", IPv6 addresses in brackets.
std::string peerAddress(int fd) {
  sockaddr_storage storage{};
  socklen_t length = sizeof storage;
  std::array<char, NI_MAXHOST> host{};
  std::array<char, NI_MAXSERV> service{};
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&storage), &length) != 0 ||
      ::getnameinfo(reinterpret_cast<sockaddr*>(&storage), length, host.data(), host.size(), service.data(),
                    service.size(), NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
    return "?";
  }
  const std::string address = host.data();
  const bool ipv6 = storage.ss_family == AF_INET6;
  return (ipv6 ? "[" + address + "]" : address) + ":" + service.data();
}

// Tells a client why it is turned away without giving it a thread: the line
// fits in a new socket's buffer, and what the client sent already is taken
// first so that closing doesn't reset the connection under the line.
void turnAway(int fd) {
  ::send(fd, fullMessage.data(), fullMessage.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  ::shutdown(fd, SHUT_WR);
  std::array<char, readSize> sink{};
  while (::recv(fd, sink.data(), sink.size(), MSG_DONTWAIT) > 0) {
  }
  ::close(fd);
}

}  // namespace

// One connection: the laser's bytes wait in a queue that its writer thread
// empties, so the link's read loop never waits for a client.
class RawPort::Client final : public RawSink {
 public:
  explicit Client(int fd) : fd_(fd) {}

  bool Offer(std::string_view bytes) override {
    std::lock_guard lock(mu_);
    if (out_.size() >= queueChunks) return false;
    out_.emplace_back(bytes);
    ready_.notify_one();
    return true;
  }

  // Shuts the connection, which ends its reads and writes; the owner closes
  // the descriptor once both have stopped.
  void Close() override {
    if (!shut_.exchange(true)) ::shutdown(fd_, SHUT_RDWR);
  }

  void writeQueued() {
    std::unique_lock lock(mu_);
    for (;;) {
      ready_.wait(lock, [this] { return ended_ || !out_.empty(); });
      if (out_.empty()) return;
      const std::string chunk = std::move(out_.front());
      out_.pop_front();
      lock.unlock();
      if (!SendAll(fd_, chunk)) {
        Close();
        return;
      }
      lock.lock();
    }
  }

  void endQueue() {
    std::lock_guard lock(mu_);
    ended_ = true;
    ready_.notify_all();
  }

 private:
  const int fd_;
  std::atomic<bool> shut_ = false;
  std::mutex mu_;
  std::condition_variable ready_;
  std::deque<std::string> out_;
  bool ended_ = false;
};

RawPort::RawPort(Machine& machine, LogFunction log)
    : machine_(machine), log_(log ? std::move(log) : LogFunction([](std::string_view) {})) {}

RawPort::~RawPort() {
  Stop();
  if (listenFd_ >= 0) ::close(listenFd_);
}

std::optional<std::string> RawPort::Listen(const std::string& address) { return ListenTCP(address, listenFd_); }

int RawPort::Port() const { return ListenerPort(listenFd_); }

void RawPort::Serve() {
  while (listenFd_ >= 0) {
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0 && (errno == EINTR || errno == ECONNABORTED)) continue;
    if (fd < 0) return;
    std::lock_guard lock(mu_);
    if (stopping_) {
      ::close(fd);
      return;
    }
    if (connected_ >= maxClients) {
      turnAway(fd);
      continue;
    }
    ++connected_;
    ++clients_;
    std::thread([this, fd] { serveClient(fd); }).detach();
  }
}

void RawPort::Stop() {
  std::unique_lock lock(mu_);
  if (!stopping_ && listenFd_ >= 0) ::shutdown(listenFd_, SHUT_RDWR);
  stopping_ = true;
  for (Client* client : live_) client->Close();
  left_.wait(lock, [this] { return clients_ == 0; });
}

void RawPort::serveClient(int fd) {
  SetNoDelay(fd);
  Client client(fd);
  const RawRole role = machine_.JoinRaw(client);
  bool served = role != RawRole::NoLaser;
  if (!served) {
    SendAll(fd, noLaserMessage);
  } else {
    std::lock_guard lock(mu_);
    live_.push_back(&client);
    if (stopping_) client.Close();
  }
  std::string address;
  if (served) {
    address = peerAddress(fd);
    log_("raw client " + address + " connected (control: " + (role == RawRole::Control ? "true" : "false") + ")");
    std::thread writer([&client] { client.writeQueued(); });
    std::array<char, readSize> buffer{};
    for (;;) {
      const ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      machine_.FromRawClient(role, std::string_view(buffer.data(), static_cast<std::size_t>(got)));
    }
    machine_.LeaveRaw(client, role);
    client.endQueue();
    writer.join();
    client.Close();
  }
  ::close(fd);
  {
    std::lock_guard lock(mu_);
    live_.erase(std::remove(live_.begin(), live_.end(), &client), live_.end());
    --connected_;
  }
  // Logged once the place is free again; the thread still counts for Stop.
  if (served) log_("raw client " + address + " disconnected");
  std::lock_guard lock(mu_);
  --clients_;
  left_.notify_all();
}

}  // namespace bridge
