#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace bridge {

// Opens a listening TCP socket on "host:port" (":8023" = every interface,
// both address families where the system has IPv6; port 0 = any free port).
// A failure answers the reason, such as
// "listen tcp :8023: bind: address already in use", and leaves `fd` at -1.
std::optional<std::string> ListenTCP(const std::string& address, int& fd);

// Sends small writes at once instead of waiting to fill a packet: replies and
// GRBL's answers are short, and a client waits for each. Answers whether the
// socket now has TCP_NODELAY set.
bool SetNoDelay(int fd);

// Sends every byte on a connected socket, again after interruptions; false
// once the peer is gone or the socket fails. Never raises SIGPIPE.
bool SendAll(int fd, std::string_view bytes);

// The port a listening socket got, 0 when it has none.
int ListenerPort(int fd);

}  // namespace bridge
