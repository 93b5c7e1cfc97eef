/*
 * Turns an address text into a listening socket and offers small helpers for connected sockets.
 * ListenTCP splits the text, then binds either every interface or the one host looked up; each
 * step answers nothing on success or a reason, which ListenTCP prefixes with the address. The
 * descriptor comes back through `fd`, and the caller owns it from then on.
 */
#include "bridge/listen.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>

#include "bridge/text.hpp"
#include "grbl/text.hpp"

namespace bridge {

namespace {

// "host:port" as the settings give it; the host may be empty or bracketed.
struct ListenAddress {
  std::string host;
  std::uint16_t port = 0;
};

std::optional<std::string> splitAddress(const std::string& address, ListenAddress& out) {
  // The last colon splits, so "[::1]:8023" gives host "::1" and port 8023. An IPv6 host needs its
  // brackets: a bare "::1" would be read as host ":" and port 1.
  const auto colon = address.rfind(':');
  if (colon == std::string::npos) return "address " + address + ": missing port in address";
  out.host = address.substr(0, colon);
  if (out.host.size() >= 2 && out.host.front() == '[' && out.host.back() == ']') {
    out.host = out.host.substr(1, out.host.size() - 2);
  }
  const std::string port = address.substr(colon + 1);
  // The 16-bit target makes from_chars refuse 65536 and above, and the check of `end` refuses
  // trailing text such as "80x". Service names such as "http" are refused too.
  const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), out.port);
  if (port.empty() || error != std::errc{} || end != port.data() + port.size()) {
    return "address " + address + ": invalid port";
  }
  return std::nullopt;
}

// Binds and listens; on failure answers the step and the system's reason.
std::optional<std::string> openListener(const sockaddr* where, socklen_t length, int& fd) {
  fd = ::socket(where->sa_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return "socket: " + SystemReason(errno);
  const int yes = 1;
  const int no = 0;
  // SO_REUSEADDR only: a port that another program holds must fail to bind.
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  // Some systems give IPv6 sockets IPv6 traffic alone by default; turning that off lets this one
  // take IPv4 clients as well.
  if (where->sa_family == AF_INET6) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no);
  std::optional<std::string> failure;
  if (::bind(fd, where, length) != 0) {
    // The reason is taken from errno before the close below can overwrite it.
    failure = "bind: " + SystemReason(errno);
  } else if (::listen(fd, SOMAXCONN) != 0) {
    failure = "listen: " + SystemReason(errno);
  }
  if (failure) {
    ::close(fd);
    fd = -1;
  }
  return failure;
}

std::optional<std::string> listenOn(const ListenAddress& address, int& fd) {
  if (address.host.empty()) {
    // Every interface: both address families on one socket where the system
    // has IPv6, else IPv4 alone.
    sockaddr_in6 any6{};
    any6.sin6_family = AF_INET6;
    any6.sin6_addr = in6addr_any;
    any6.sin6_port = htons(address.port);
    auto failure = openListener(reinterpret_cast<sockaddr*>(&any6), sizeof any6, fd);
    // Only a failure to create the IPv6 socket leads on to IPv4. A "bind: " failure, such as a
    // port in use, is final, or the bridge would listen on IPv4 alone without a word.
    if (!failure || failure->rfind("socket: ", 0) != 0) return failure;
    sockaddr_in any4{};
    any4.sin_family = AF_INET;
    any4.sin_addr.s_addr = htonl(INADDR_ANY);
    any4.sin_port = htons(address.port);
    return openListener(reinterpret_cast<sockaddr*>(&any4), sizeof any4, fd);
  }
  addrinfo hints{};
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(address.port);
  if (const int error = ::getaddrinfo(address.host.c_str(), port.c_str(), &hints, &found)) {
    return "lookup " + address.host + ": " + grbl::ToLower(::gai_strerror(error));
  }
  // Only the first address found is tried, so a name with several addresses listens on one of
  // them.
  auto failure = openListener(found->ai_addr, found->ai_addrlen, fd);
  ::freeaddrinfo(found);
  return failure;
}

}  // namespace

std::optional<std::string> ListenTCP(const std::string& address, int& fd) {
  fd = -1;
  ListenAddress where;
  auto failure = splitAddress(address, where);
  if (!failure) failure = listenOn(where, fd);
  if (failure) return "listen tcp " + address + ": " + *failure;
  return std::nullopt;
}

bool SetNoDelay(int fd) {
  const int yes = 1;
  int set = 0;
  // The option is read back, so true means the system reports it set, not just that the request
  // was accepted.
  socklen_t length = sizeof set;
  return ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes) == 0 &&
         ::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &set, &length) == 0 && set != 0;
}

bool SendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    // send may take only a part: of 10 bytes with 4 sent, the next round offers the remaining 6.
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

int ListenerPort(int fd) {
  sockaddr_storage storage{};
  socklen_t length = sizeof storage;
  // Asking the system gives the real port even when the socket was bound to port 0.
  if (fd < 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length) != 0) return 0;
  const auto* address = reinterpret_cast<const sockaddr*>(&storage);
  if (address->sa_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(address)->sin6_port);
  return ntohs(reinterpret_cast<const sockaddr_in*>(address)->sin_port);
}

}  // namespace bridge
