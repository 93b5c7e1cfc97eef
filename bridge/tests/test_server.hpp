#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <map>
#include <string>
#include <string_view>
#include <thread>

#include "bridge/api.hpp"
#include "bridge/http_server.hpp"

namespace bridge::testing {

// The bridge's HTTP server on 127.0.0.1 and a free port, serving on a thread.
class TestServer {
 public:
  explicit TestServer(Router router, ServerOptions options = {})
      : server_(std::move(router), std::move(options)) {
    const auto failure = server_.Listen("127.0.0.1:0");
    EXPECT_FALSE(failure) << *failure;
    thread_ = std::thread([this] { server_.Serve(); });
  }
  ~TestServer() {
    server_.Stop();
    thread_.join();
  }

  int Port() const { return server_.Port(); }
  const Server& Served() const { return server_; }
  std::string Host() const { return "127.0.0.1:" + std::to_string(Port()); }

 private:
  Server server_;
  std::thread thread_;
};

// A client connection that sends raw bytes, for what an HTTP client library
// wouldn't send (foreign hosts, half bodies, stalls).
class RawClient {
 public:
  explicit RawClient(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(static_cast<std::uint16_t>(port));
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd_, reinterpret_cast<sockaddr*>(&where), sizeof where), 0);
  }
  ~RawClient() { ::close(fd_); }
  int fd() const { return fd_; }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool Send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
  }

  // Everything that arrives until the server closes, or until `patience`
  // passes without a byte; `closed` tells which.
  std::string ReadAll(bool* closed = nullptr, std::chrono::milliseconds patience = std::chrono::seconds(10)) {
    std::string text;
    char chunk[65536];
    for (;;) {
      pollfd entry{.fd = fd_, .events = POLLIN, .revents = 0};
      if (::poll(&entry, 1, static_cast<int>(patience.count())) <= 0) {
        if (closed) *closed = false;
        return text;
      }
      const ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
      if (got <= 0) {
        if (closed) *closed = true;
        return text;
      }
      text.append(chunk, static_cast<std::size_t>(got));
    }
  }

  // Reads one reply whose body has a Content-Length.
  std::string ReadReply() {
    std::string text;
    char c;
    while (text.find("\r\n\r\n") == std::string::npos && ::recv(fd_, &c, 1, 0) == 1) text += c;
    const auto at = text.find("\r\nContent-Length: ");
    if (at == std::string::npos) return text;
    std::size_t length = 0;
    const char* digits = text.data() + at + 18;
    std::from_chars(digits, text.data() + text.size(), length);
    while (length > 0 && ::recv(fd_, &c, 1, 0) == 1) {
      text += c;
      --length;
    }
    return text;
  }

 private:
  int fd_ = -1;
};

// A reply split into its parts.
struct Parsed {
  int status = 0;
  std::multimap<std::string, std::string> headers;
  std::string body;

  std::string Header(const std::string& name) const {
    const auto found = headers.find(name);
    return found == headers.end() ? std::string() : found->second;
  }
};

// The first reply in `text`; header names as sent. Bodies by Content-Length.
inline Parsed Parse(const std::string& text) {
  Parsed parsed;
  const auto headEnd = text.find("\r\n\r\n");
  if (text.size() < 12 || headEnd == std::string::npos) return parsed;
  std::from_chars(text.data() + 9, text.data() + 12, parsed.status);
  std::size_t line = text.find("\r\n") + 2;
  while (line < headEnd) {
    const std::size_t end = text.find("\r\n", line);
    const std::size_t colon = text.find(": ", line);
    parsed.headers.emplace(text.substr(line, colon - line), text.substr(colon + 2, end - colon - 2));
    line = end + 2;
  }
  std::size_t length = text.size() - headEnd - 4;
  if (const auto declared = parsed.Header("Content-Length"); !declared.empty()) {
    std::from_chars(declared.data(), declared.data() + declared.size(), length);
  }
  parsed.body = text.substr(headEnd + 4, length);
  return parsed;
}

// How many replies `text` holds: each begins with a status line.
inline std::size_t Replies(const std::string& text) {
  std::size_t count = 0;
  for (std::size_t at = text.find("HTTP/1.1 "); at != std::string::npos; at = text.find("HTTP/1.1 ", at + 1)) ++count;
  return count;
}

// A request head for the bridge on `port`, with `fields` (each ending in
// CRLF) after its Host.
inline std::string RawRequest(std::string_view method, std::string_view target, int port, std::string_view fields = {}) {
  return std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\n" + std::string(fields) + "\r\n";
}

// Sends one request on its own connection and parses the reply.
inline Parsed Exchange(int port, const std::string& request) {
  RawClient client(port);
  client.Send(request);
  return Parse(client.ReadReply());
}

}  // namespace bridge::testing
