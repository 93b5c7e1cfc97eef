/*
 * Gives tests a real MQTT broker and a client that observes what passes through it. Constructing
 * the broker writes its configuration, forks the mosquitto process and polls the port until it
 * answers; destroying it kills the process. The watcher connects and subscribes in its
 * constructor, then collects messages from the MQTT library's callback into a list under a mutex,
 * and its queries read that list under the same mutex. A watcher needs the broker to exist first,
 * and declaring it after the broker lets it disconnect while the broker still runs.
 */
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mqtt/async_client.h>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testkit/loopback.hpp"

namespace brokerrig {

// ASSERT macros need a function returning void, so constructors can't use them directly; this
// helper can. A failure returns from Run alone, and the caller carries on with its next statement.
inline void Run(const std::string& command) {
  ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command;
}

enum class Listener { Plain, Password, TLS, WebSockets };

// A mosquitto broker of our own on a free port of 127.0.0.1, with one
// listener of the given kind. The password listener knows "maker" with the
// password "s3cret-pass"; the TLS one has a certificate for 127.0.0.1 and
// localhost from a CA made here (CAFile()).
class Broker {
 public:
  Broker(const std::filesystem::path& folder, Listener kind) : folder_(folder), kind_(kind) {
    std::filesystem::create_directories(folder_);
    port_ = testkit::FreePort();
    std::ofstream conf(folder_ / "mosquitto.conf");
    // Started as root, mosquitto otherwise switches to an unprivileged user, who may not be able
    // to read the files in this folder.
    if (::geteuid() == 0) conf << "user root\n";
    conf << "persistence false\nlog_dest none\n";
    // Mosquitto 2.0.11 refuses to start with a WebSocket listener alone.
    if (kind == Listener::WebSockets) conf << "listener " << testkit::FreePort() << " 127.0.0.1\n";
    // Listener options apply to the listener named last. This line therefore comes after the extra
    // WebSocket-case listener and before the protocol and certificate lines, which tie those to
    // port_.
    conf << "listener " << port_ << " 127.0.0.1\n";
    if (kind == Listener::Password) {
      const auto passwords = (folder_ / "passwords").string();
      Run("mosquitto_passwd -c -b '" + passwords + "' maker s3cret-pass");
      conf << "allow_anonymous false\npassword_file " << passwords << "\n";
    } else {
      conf << "allow_anonymous true\n";
    }
    if (kind == Listener::WebSockets) conf << "protocol websockets\n";
    if (kind == Listener::TLS) {
      makeCertificates();
      conf << "cafile " << CAFile() << "\ncertfile " << (folder_ / "server.crt").string() << "\nkeyfile "
           << (folder_ / "server.key").string() << "\n";
    }
    // Closing flushes the file before the fork, so the child reads a complete configuration.
    conf.close();
    pid_ = ::fork();
    if (pid_ == 0) {
      const std::string path = (folder_ / "mosquitto.conf").string();
      // By its full path: /usr/sbin is on root's PATH only.
      ::execl("/usr/sbin/mosquitto", "mosquitto", "-c", path.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The fork returns long before the broker listens. Polling every 10 ms ends as soon as the
    // port answers, or after ten seconds at the latest.
    while (!testkit::Answers(port_) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  // Nothing needs an orderly stop, as persistence is off. Waiting for the killed child reaps it,
  // so no zombie remains.
  ~Broker() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }

  int Port() const { return port_; }
  std::string Address(std::string_view scheme) const {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_);
  }
  std::string CAFile() const { return (folder_ / "ca.crt").string(); }

 private:
  // Makes the CA first, then the server's key and request, and finally signs the request with the
  // CA. The keys have no passphrase (-nodes), so neither openssl nor the broker stops to ask for
  // one.
  void makeCertificates() {
    const std::string f = folder_.string();
    Run("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=MorvTestCA -keyout '" + f + "/ca.key' -out '" + f +
        "/ca.crt'");
    Run("openssl req -newkey rsa:2048 -nodes -subj /CN=localhost -keyout '" + f + "/server.key' -out '" + f +
        "/server.csr'");
    // Clients check an IP address against the subjectAltName entries, so the common name
    // "localhost" alone wouldn't cover 127.0.0.1. The temporary stream closes at the end of this
    // statement, before openssl reads the file.
    std::ofstream(folder_ / "san.ext") << "subjectAltName=IP:127.0.0.1,DNS:localhost\n";
    Run("openssl x509 -req -days 2 -in '" + f + "/server.csr' -CA '" + f + "/ca.crt' -CAkey '" + f +
        "/ca.key' -CAcreateserial -extfile '" + f + "/san.ext' -out '" + f + "/server.crt'");
  }

  std::filesystem::path folder_;
  Listener kind_;
  int port_ = 0;
  pid_t pid_ = -1;
};

struct Message {
  std::string topic;
  std::string payload;
  // True for a message the broker had stored and delivers on subscribing, false for one passed on
  // live.
  bool retained = false;
  std::chrono::steady_clock::time_point arrived{};
};

// A client that records every message under its subscriptions.
class Watcher {
 public:
  // A broker drops an existing client when another connects with the same id, so the process id
  // and a counter keep ids apart across processes and within one.
  Watcher(const std::string& address, const std::vector<std::string>& topics)
      : client_(address, "watcher-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++)) {
    // Set before connecting, so no message can arrive without a handler. It runs on the library's
    // thread, hence the lock.
    client_.set_message_callback([this](mqtt::const_message_ptr message) {
      std::lock_guard lock(mu_);
      seen_.push_back(Message{message->get_topic(), message->get_payload_str(), message->is_retained(),
                              std::chrono::steady_clock::now()});
      arrived_.notify_all();
    });
    client_.connect(mqtt::connect_options_builder().clean_session(true).finalize())->wait();
    // Waiting for each acknowledgement means that whatever is published after the constructor
    // returns is covered by the subscriptions.
    for (const std::string& topic : topics) client_.subscribe(topic, 1)->wait();
  }
  ~Watcher() {
    // Disconnecting throws if the broker is already gone, and an exception must not leave a
    // destructor.
    try {
      client_.disconnect()->wait_for(std::chrono::seconds(2));
    } catch (const mqtt::exception&) {
    }
  }

  std::vector<Message> Seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }
  // Waits until `done` holds for the messages seen so far.
  bool WaitFor(const std::function<bool(const std::vector<Message>&)>& done,
               std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    // The condition is tested before any waiting, so messages that came earlier count too. `done`
    // runs with mu_ held and must not call Seen or Count, which lock it again.
    std::unique_lock lock(mu_);
    return arrived_.wait_for(lock, limit, [&] { return done(seen_); });
  }
  std::size_t Count(const std::string& topic, const std::string& payload) {
    std::lock_guard lock(mu_);
    return static_cast<std::size_t>(std::count_if(seen_.begin(), seen_.end(), [&](const Message& m) {
      return m.topic == topic && m.payload == payload;
    }));
  }
  // Sent with QoS 1 and not retained; returns once the broker has acknowledged it.
  void Publish(const std::string& topic, const std::string& payload) { client_.publish(topic, payload, 1, false)->wait(); }

 private:
  static int& counter() {
    static int next = 0;
    return next;
  }
  mqtt::async_client client_;
  std::mutex mu_;
  std::condition_variable arrived_;
  std::vector<Message> seen_;
};

}  // namespace brokerrig
