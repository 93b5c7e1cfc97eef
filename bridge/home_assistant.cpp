/*
 * Keeps one MQTT session with a Home Assistant broker while the settings name one. A loop thread
 * reads the settings, connects, then at each tick publishes the machine's state if it changed or
 * is due again, and has worker threads send pictures of an active job. Changed settings end the
 * session and a new one starts from them. The MQTT client's own threads report connections and
 * losses and deliver commands, which go on to the machine. The threads share the status, the
 * worker list and a wake flag, each under its own mutex. Destruction joins the loop first, then
 * the workers.
 */
#include "bridge/home_assistant.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mqtt/async_client.h>
#include <mutex>
#include <thread>
#include <vector>

#include "bridge/json_writer.hpp"
#include "bridge/machine.hpp"
#include "grbl/text.hpp"

namespace bridge {

namespace {

using Steady = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The longest a wait goes before it looks at the quit signal again. The state loop sleeps on a
// condition variable that quit doesn't notify, so this bounds how late it ends.
constexpr milliseconds quitPoll{50};
// Characters of an unknown command that its log line shows.
constexpr std::size_t unknownCommandShown = 200;

// The port of an address such as ":8023" or "host:8023", "" when none reads.
std::string portOf(std::string_view address) {
  const auto colon = address.rfind(':');
  if (colon == std::string_view::npos) return "";
  const std::string_view port = address.substr(colon + 1);
  if (port.empty() || port.size() > 5) return "";
  for (const char c : port) {
    if (c < '0' || c > '9') return "";
  }
  return std::string(port);
}

// Host and port as BrokerURL's rest holds them ("[::1]:1883", "host:1883").
bool splitHostPort(std::string_view rest, std::string& host, std::string& port) {
  // The last colon splits, so "::1" first reads as host ":" and port "1"; the colon left in the
  // host part then gives it away as a bare IPv6 address. When this returns false, `port` may
  // already be overwritten and must not be used.
  const auto colon = rest.rfind(':');
  if (colon == std::string_view::npos) return false;
  std::string_view hostPart = rest.substr(0, colon);
  port = portOf(rest);
  if (port.empty()) return false;
  if (hostPart.starts_with('[')) {
    if (!hostPart.ends_with(']')) return false;
    hostPart = hostPart.substr(1, hostPart.size() - 2);
  } else if (hostPart.find(':') != std::string_view::npos) {
    return false;  // a bare IPv6 address, no port
  }
  host = std::string(hostPart);
  return true;
}

std::string_view restOf(std::string_view url) {
  const auto scheme = url.find("://");
  std::string_view rest = scheme == std::string_view::npos ? url : url.substr(scheme + 3);
  if (const auto at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  if (const auto slash = rest.find('/'); slash != std::string_view::npos) rest = rest.substr(0, slash);
  return rest;
}

// Paho reports a failed socket with one code for every reason, so the
// address is looked at once more to tell the user which it was.
MQTTFailureKind probe(std::string_view url) {
  std::string host;
  std::string port;
  if (!splitHostPort(restOf(url), host, port)) return MQTTFailureKind::Other;
  addrinfo hints{};
  // Without a socket type the lookup may list the same address once for each type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int looked = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
  if (looked == EAI_NONAME || looked == EAI_NODATA || looked == EAI_FAIL) return MQTTFailureKind::UnknownHost;
  if (looked != 0) return MQTTFailureKind::Other;
  MQTTFailureKind kind = MQTTFailureKind::Other;
  for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    // Non-blocking, so that the poll below and not the system's own connect timeout bounds the
    // wait: two seconds for each address.
    const int fd = ::socket(entry->ai_family, entry->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, entry->ai_protocol);
    if (fd < 0) continue;
    int error = 0;
    if (::connect(fd, entry->ai_addr, entry->ai_addrlen) != 0) {
      error = errno;
      if (error == EINPROGRESS) {
        pollfd wait{fd, POLLOUT, 0};
        // Stands if the poll runs out; otherwise the socket's own result replaces it, 0 meaning
        // connected.
        error = ETIMEDOUT;
        if (::poll(&wait, 1, 2000) == 1) {
          socklen_t size = sizeof error;
          ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size);
        }
      }
    }
    ::close(fd);
    // One refusal among several addresses is enough to report it, unless a later address accepts:
    // then the network isn't the reason, and the kind goes back to Other.
    if (error == ECONNREFUSED) kind = MQTTFailureKind::ConnectionRefused;
    if (error == 0) {
      kind = MQTTFailureKind::Other;
      break;
    }
  }
  ::freeaddrinfo(found);
  return kind;
}

MQTTFailure failureOf(const mqtt::exception& error, std::string_view url) {
  MQTTFailure failure{MQTTFailureKind::Other, error.what()};
  // CONNACK 4: bad user name or password; 5: not authorised.
  const int code = error.get_return_code();
  if (code == 4 || code == 5) {
    failure.kind = MQTTFailureKind::RefusedLogin;
  } else {
    // Only failures other than a refused login are probed, as the probe makes a name lookup and
    // new connections and holds up the calling thread meanwhile.
    failure.kind = probe(url);
  }
  return failure;
}

}  // namespace

// "enabled" and "connected" are written in every case; "broker" and "error" are left out when
// empty, so a reader must take a missing key as none.
void WriteJSON(JSONWriter& out, const HAStatus& status) {
  out.BeginObject();
  out.Key("enabled");
  out.Bool(status.enabled);
  out.Key("connected");
  out.Bool(status.connected);
  if (!status.broker.empty()) {
    out.Key("broker");
    out.String(status.broker);
  }
  if (!status.error.empty()) {
    out.Key("error");
    out.String(status.error);
  }
  out.EndObject();
}

namespace {

// The prefix without "/" and blanks at either end, as the topics use it.
std::string_view trimmedPrefix(std::string_view prefix) {
  // Trims both kinds in any mix, so " /ha/ " gives "ha". The result is a view into the argument,
  // which has to outlive it.
  const auto trimmable = [](char c) { return c == '/' || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!prefix.empty() && trimmable(prefix.front())) prefix.remove_prefix(1);
  while (!prefix.empty() && trimmable(prefix.back())) prefix.remove_suffix(1);
  return prefix;
}

}  // namespace

std::string PrefixRefusal(std::string_view mqttPrefix) {
  const std::string_view prefix = trimmedPrefix(mqttPrefix);
  // The explicit length 3 keeps the NUL in the searched set; a plain literal would end before it.
  // Trimming came first, so "/ha/" passes while "ha//x" is refused for its empty level.
  const bool usable = prefix.find_first_of(std::string_view("+#\0", 3)) == std::string_view::npos &&
                      prefix.find("//") == std::string_view::npos && !prefix.starts_with('$');
  if (usable) return "";
  return "a discovery prefix can't hold \"+\", \"#\" or an empty level, nor start with \"$\"";
}

HASettings HASettingsOf(const Config& config, std::string_view host) {
  HASettings settings;
  settings.broker = std::string(TrimSpace(config.mqttBroker));
  settings.user = config.mqttUsername;
  settings.pass = config.mqttPassword;
  // A refused prefix and one with nothing left after trimming both end up empty here and take the
  // default on the next line.
  const std::string_view prefix = PrefixRefusal(config.mqttPrefix).empty() ? trimmedPrefix(config.mqttPrefix) : "";
  settings.prefix = prefix.empty() ? "homeassistant" : std::string(prefix);
  settings.name = config.name;
  // Only the port of the listening address is used, since its host part may be missing, as in
  // ":8023".
  std::string port = portOf(config.httpAddr);
  if (port.empty()) port = "8023";
  settings.page = "http://" + std::string(host) + ".local:" + port;
  settings.camera = config.mqttCamera;
  return settings;
}

std::string BrokerURL(std::string_view broker) {
  std::string text(broker);
  if (text.find("://") == std::string::npos) text = "tcp://" + text;
  const auto split = text.find("://");
  const std::string scheme = text.substr(0, split);
  std::string rest = text.substr(split + 3);
  std::string host;
  std::string port;
  // An address that already has a port keeps its text as it is. Otherwise "host" becomes
  // "host:1883", and both "::1" and "[::1]" become "[::1]:1883": the brackets are stripped first
  // so that they are never doubled.
  if (!splitHostPort(rest, host, port)) {
    port = scheme == "ssl" || scheme == "tls" || scheme == "mqtts" ? "8883" : "1883";
    while (!rest.empty() && (rest.front() == '[' || rest.front() == ']')) rest.erase(0, 1);
    while (!rest.empty() && (rest.back() == '[' || rest.back() == ']')) rest.pop_back();
    rest = rest.find(':') != std::string::npos ? "[" + rest + "]:" + port : rest + ":" + port;
  }
  return scheme + "://" + rest;
}

std::string ClientURL(std::string_view broker) {
  std::string url = BrokerURL(broker);
  const auto split = url.find("://");
  const std::string scheme = url.substr(0, split);
  if (scheme == "tls" || scheme == "mqtts") return "ssl" + url.substr(split);
  if (scheme == "mqtt") return "tcp" + url.substr(split);
  return url;
}

std::string NodeID(std::string_view name) {
  std::string id;
  bool inRun = false;
  for (const char c : grbl::ToLower(name)) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      // The "_" is written only once a letter or digit follows the run, so runs at either end of
      // the name leave none.
      if (inRun && !id.empty()) id += '_';
      inRun = false;
      id += c;
    } else {
      inRun = true;
    }
  }
  // A name that already starts with "morv" gets no second one: "Morv 2" gives "morv_2". A name
  // without letters or digits becomes "morv_", and the next line makes that "morv".
  if (!id.starts_with("morv")) id = "morv_" + id;
  if (id.ends_with('_')) id.pop_back();
  return id;
}

// The kind decides first; the text is searched as well because a failure to create the client
// arrives with kind Other. The searches are case-sensitive, and text that matches none of them is
// shown as it is.
std::string DescribeMQTT(const MQTTFailure& failure) {
  const auto has = [&](std::string_view part) { return failure.text.find(part) != std::string::npos; };
  if (failure.kind == MQTTFailureKind::RefusedLogin || has("not Authorized") || has("bad user name or password")) {
    return "the broker refused the username or password";
  }
  if (failure.kind == MQTTFailureKind::ConnectionRefused || has("connection refused")) {
    return "nothing answered at that address — check the broker's address and port";
  }
  if (failure.kind == MQTTFailureKind::UnknownHost || has("no such host")) return "that broker address can't be found";
  return failure.text;
}

// Used by the loop thread, the MQTT client's threads, the workers and callers of the link. `mu`
// guards `status`, `workersMu` guards `workers` and `wakeMu` guards `connectedWake`.
struct HomeAssistant::Inner {
  HAParts parts;
  mutable std::mutex mu;
  HAStatus status;
  std::thread loop;
  std::string refusedPrefix;  // the last refused prefix logged; the loop's own

  // Picture and stop threads; finished ones are joined as new ones start.
  struct Worker {
    std::thread thread;
    // Shared with the running thread, which can still set the flag while its Worker is moved about
    // in the vector.
    std::shared_ptr<std::atomic<bool>> finished;
  };
  std::mutex workersMu;
  std::vector<Worker> workers;

  // The on-connect signal: room for one.
  std::mutex wakeMu;
  std::condition_variable wakeChanged;
  bool connectedWake = false;

  explicit Inner(HAParts p) : parts(std::move(p)) {}

  // `edit` runs with `mu` held, so it must not call change or Status again: the mutex isn't
  // recursive.
  void change(const std::function<void(HAStatus&)>& edit) {
    std::lock_guard lock(mu);
    edit(status);
  }

  // Runs `task` on a new thread and joins those already finished, so the list doesn't grow with
  // each picture. The flag is set as a thread's last step, which keeps that join short. An
  // exception leaving `task` would end the process, so tasks must catch what they expect.
  void work(std::function<void()> task) {
    auto finished = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard lock(workersMu);
    std::erase_if(workers, [](Worker& worker) {
      if (!worker.finished->load()) return false;
      worker.thread.join();
      return true;
    });
    workers.push_back(Worker{std::thread([task = std::move(task), finished] {
                               task();
                               finished->store(true);
                             }),
                             finished});
  }

  // Waits `span` or until quit; true on quit.
  bool waitOrQuit(milliseconds span) {
    // Quit is looked at before the time left, so even a span of zero reports it.
    const auto until = Steady::now() + span;
    while (true) {
      if (parts.quit.Given()) return true;
      const auto left = until - Steady::now();
      if (left <= Steady::duration::zero()) return false;
      parts.quit.WaitFor(std::min<Steady::duration>(left, quitPoll));
    }
  }

  HASettings current() const { return HASettingsOf(parts.settings(), parts.host); }

  // A prefix set by hand in the settings file that the broker would drop us
  // for: said once, and the default used.
  void noteRefusedPrefix() {
    const Config config = parts.settings();
    // The loop comes by here before every session, also after failed attempts with unchanged
    // settings; without the remembered prefix the line would be logged each time.
    if (TrimSpace(config.mqttBroker).empty() || config.mqttPrefix == refusedPrefix) return;
    const std::string refusal = PrefixRefusal(config.mqttPrefix);
    if (refusal.empty()) return;
    refusedPrefix = config.mqttPrefix;
    parts.log("home assistant: using \"homeassistant\" in place of the discovery prefix " + Quote(config.mqttPrefix) +
              ": " + refusal);
  }

  void run() {
    while (!parts.quit.Given()) {
      noteRefusedPrefix();
      const HASettings settings = current();
      if (settings.broker.empty()) {
        // A whole new status, so that no broker or error from an earlier session stays visible
        // while the link is off.
        change([](HAStatus& s) { s = HAStatus{}; });
        if (waitOrQuit(parts.timing.idle)) return;
        continue;
      }
      if (!session(settings)) return;
    }
  }

  // Publishes each configuration retained, so a Home Assistant that subscribes later still
  // receives it. It runs in the client's connected handler and therefore doesn't wait for
  // delivery.
  void announce(mqtt::async_client& client, const std::string& node, const std::string& base, const HASettings& settings) {
    for (const HAEntity& entity : HAEntities(node, base, settings)) {
      client.publish(settings.prefix + "/" + entity.component + "/" + node + "/" + entity.object + "/config",
                     entity.ConfigJSON(), 1, true);
    }
  }

  // Deletes retained configurations by publishing an empty retained payload to their topics. With
  // the same prefix and node, only entities missing from the new settings go, such as the camera
  // when it is switched off. With another prefix or node `kept` stays empty and all of them go,
  // since their topics have changed.
  void clearRemoved(mqtt::async_client& client, const std::string& node, const HASettings& before, const HASettings& after) {
    if (!client.is_connected()) return;
    std::vector<HAEntity> kept;
    if (before.prefix == after.prefix && NodeID(after.name) == node) kept = HAEntities(node, "", after);
    for (const HAEntity& entity : HAEntities(node, "", before)) {
      const bool keep = std::any_of(kept.begin(), kept.end(), [&](const HAEntity& k) {
        return k.component == entity.component && k.object == entity.object;
      });
      if (keep) continue;
      try {
        // Waits for each delivery because the session disconnects soon after.
        client.publish(before.prefix + "/" + entity.component + "/" + node + "/" + entity.object + "/config", "", 1, true)
            ->wait_for(parts.timing.removal);
      } catch (const mqtt::exception&) {
        // The broker went away; what is left is removed by hand.
      }
    }
  }

  // The camera may take up to `pictureWait`, several ticks long, so a worker waits for it and the
  // state loop goes on. The shared pointer keeps the client alive for a worker that outlasts its
  // session.
  void sendPicture(const std::shared_ptr<mqtt::async_client>& client, const std::string& topic) {
    work([this, client, topic] {
      const auto jpeg = parts.picture(parts.timing.pictureWait);
      if (!jpeg) return;
      try {
        client->publish(topic, *jpeg, 0, false);
      } catch (const mqtt::exception&) {
        // A picture lost with the connection is not sent again.
      }
    });
  }

  // One MQTT session; true when the settings changed, false on quit.
  bool session(const HASettings& settings) {
    const std::string node = NodeID(settings.name);
    const std::string base = "morv/" + node;
    const std::string statusTopic = base + "/status";
    // Status and log lines name the broker in this form, without user info; `url` is what the
    // client gets.
    const std::string shown = BrokerURL(WithoutUserInfo(settings.broker));
    const std::string url = ClientURL(settings.broker);
    change([&](HAStatus& s) { s = HAStatus{true, false, shown, ""}; });

    std::shared_ptr<mqtt::async_client> client;
    try {
      client = std::make_shared<mqtt::async_client>(url, node, mqtt::create_options(MQTTVERSION_3_1_1));
    } catch (const mqtt::exception& error) {
      const std::string sentence = DescribeMQTT(MQTTFailure{MQTTFailureKind::Other, error.what()});
      change([&](HAStatus& s) { s.error = sentence; });
      parts.log("home assistant: can't connect to " + shown + ": " + sentence);
      // Returning true here doesn't mean the settings changed: it sends run back to read them and
      // try again.
      if (waitOrQuit(parts.timing.retry)) return false;
      return true;
    }

    // The broker publishes the retained will when the connection breaks without a disconnect. A
    // clean session forgets subscriptions, so the connected handler subscribes anew each time.
    // Automatic reconnection covers losses after the first success; until then the loop further
    // down retries.
    auto builder = mqtt::connect_options_builder()
                       .mqtt_version(MQTTVERSION_3_1_1)
                       .keep_alive_interval(std::chrono::seconds(30))
                       .connect_timeout(std::chrono::seconds(30))
                       .clean_session(true)
                       .automatic_reconnect(std::chrono::seconds(1), std::chrono::seconds(30))
                       .will(mqtt::message(statusTopic, "offline", 1, true));
    if (!settings.user.empty()) builder.user_name(settings.user);
    if (!settings.pass.empty()) builder.password(settings.pass);
    if (url.starts_with("ssl://") || url.starts_with("wss://")) {
      auto ssl = mqtt::ssl_options_builder().enable_server_cert_auth(true).verify(true);
      if (!parts.trustStore.empty()) ssl.trust_store(parts.trustStore);
      builder.ssl(ssl.finalize());
    }
    const mqtt::connect_options options = builder.finalize();

    // Runs on the client's thread for the first connection and for each reconnection. It holds a
    // raw pointer because a shared one, stored inside the client itself, would keep the client
    // from ever being destroyed.
    client->set_connected_handler([this, raw = client.get(), node, base, statusTopic, shown, settings](const std::string&) {
      try {
        announce(*raw, node, base, settings);
        raw->publish(statusTopic, "online", 1, true);
        raw->subscribe(base + "/command", 1);
      } catch (const mqtt::exception&) {
        // The connection went again; the next one repeats all of this.
      }
      change([](HAStatus& s) {
        s.connected = true;
        s.error.clear();
      });
      parts.log("home assistant: connected to " + shown + " as " + node);
      {
        // Set under the mutex so that the state loop can't miss it between testing the flag and
        // going to sleep.
        std::lock_guard lock(wakeMu);
        connectedWake = true;
      }
      wakeChanged.notify_all();
    });
    // Only records the loss. The client reconnects by itself, and the state loop skips its sending
    // until then.
    client->set_connection_lost_handler([this](const std::string& cause) {
      const std::string text = cause.empty() ? "connection lost" : cause;
      change([&](HAStatus& s) {
        s.connected = false;
        s.error = "lost the broker: " + text;
      });
      parts.log("home assistant: lost the broker: " + text);
    });
    // The command topic is the only one subscribed to, so the topic needs no check.
    client->set_message_callback([this](mqtt::const_message_ptr message) {
      Command(message->get_payload_str());
    });

    while (true) {
      std::string sentence;
      try {
        // A false result means no answer in time; a failed attempt throws instead. Either way the
        // attempt is ended below before the next connect.
        if (client->connect(options)->wait_for(parts.timing.connectWait)) break;
        sentence = "the broker didn't answer";
      } catch (const mqtt::exception& error) {
        sentence = DescribeMQTT(failureOf(error, url));
      }
      change([&](HAStatus& s) { s.error = sentence; });
      parts.log("home assistant: can't connect to " + shown + ": " + sentence);
      try {
        client->disconnect()->wait_for(milliseconds(500));
      } catch (const mqtt::exception&) {
        // Not connected: nothing to end.
      }
      if (waitOrQuit(parts.timing.retry)) return false;
      // Compared after the wait, so that a corrected address or password takes effect at the next
      // attempt through a new session.
      if (!(current() == settings)) return true;
    }

    const bool changed = connected(client, node, base, settings);
    try {
      // A regular disconnect makes the broker drop the will, so "offline" has to be published, and
      // given time to arrive, before it.
      client->publish(statusTopic, "offline", 1, true)->wait_for(parts.timing.offline);
    } catch (const mqtt::exception&) {
      // The will says it instead.
    }
    try {
      client->disconnect(500)->wait_for(milliseconds(1000));
    } catch (const mqtt::exception&) {
      // Gone already.
    }
    return changed;
  }

  // The state loop of a connected session; true when the settings changed.
  bool connected(const std::shared_ptr<mqtt::async_client>& client, const std::string& node, const std::string& base,
                 const HASettings& settings) {
    std::string lastState;
    Steady::time_point lastSent{};
    std::optional<Steady::time_point> lastPicture;
    bool wasActive = false;
    auto nextTick = Steady::now() + parts.timing.tick;
    while (true) {
      {
        std::unique_lock lock(wakeMu);
        while (!connectedWake && Steady::now() < nextTick && !parts.quit.Given()) {
          wakeChanged.wait_for(lock, std::min<Steady::duration>(nextTick - Steady::now(), quitPoll));
        }
        if (parts.quit.Given()) return false;
        if (connectedWake) {
          connectedWake = false;
          // An empty last state differs from any real one, so the state goes out right after a
          // connection instead of waiting for a change or the resend time.
          lastState.clear();
        } else {
          // Steps from the planned time and not from now, so ticks don't drift; after a slow pass
          // the missed ones follow at once. A wake leaves the plan alone.
          nextTick += parts.timing.tick;
        }
      }
      const HASettings now = current();
      // Tested before the connection, so new settings also end a session whose broker is away.
      if (!(now == settings)) {
        clearRemoved(*client, node, settings, now);
        return true;
      }
      // Skips the update of `wasActive` too: a job that ends while the broker is away still gets
      // its last picture after the reconnection.
      if (!client->is_connected()) continue;
      const Snapshot snapshot = parts.machine.Snapshot();
      const std::string state = HAState(parts.now(), snapshot);
      const auto at = Steady::now();
      // With the default times a change goes out within about a second, and an unchanged state
      // about every 15 seconds.
      if (state != lastState || at - lastSent >= parts.timing.resend) {
        try {
          client->publish(base + "/state", state, 0, false);
        } catch (const mqtt::exception&) {
          // Sent again at the next change or resend.
        }
        lastState = state;
        lastSent = at;
      }
      const bool active = snapshot.job && IsActive(snapshot.job->state);
      if (settings.camera && parts.picture) {
        // The first active job gets a picture at once. `lastPicture` isn't cleared between jobs,
        // so one that starts 2 seconds after the last timed picture waits the other 3 of the
        // default 5.
        if (active && (!lastPicture || at - *lastPicture >= parts.timing.picture)) {
          lastPicture = at;
          sendPicture(client, base + "/camera");
        } else if (!active && wasActive) {
          sendPicture(client, base + "/camera");
        }
      }
      wasActive = active;
    }
  }

  void Command(std::string_view payload);
};

void HomeAssistant::Inner::Command(std::string_view payload) {
  // Case and surrounding blanks don't matter: " STOP\n" is "stop".
  const std::string word = grbl::ToLower(TrimSpace(payload));
  if (word == "stop") {
    parts.log("home assistant: stop");
    // Stop waits for the hold; the MQTT client's thread must not.
    work([this] { parts.machine.Stop(); });
  } else if (word == "pause") {
    parts.log("home assistant: pause");
    // Pause and Resume run on the calling thread, which for broker messages is the client's own.
    parts.machine.Pause();
  } else if (word == "resume") {
    parts.log("home assistant: resume");
    if (const std::string refusal = parts.machine.Resume(); !refusal.empty()) {
      parts.log("home assistant: resume: " + refusal);
    }
  } else {
    // Anyone on the broker can send any size: the log takes a bounded start.
    parts.log("home assistant: unknown command " + Quote(FirstCharacters(word, unknownCommandShown)));
  }
}

HomeAssistant::HomeAssistant(std::unique_ptr<Inner> inner) : inner_(std::move(inner)) {}

std::unique_ptr<HomeAssistant> HomeAssistant::Start(HAParts parts) {
  auto inner = std::make_unique<Inner>(std::move(parts));
  Inner* raw = inner.get();
  // The link owns Inner before the thread starts, so if starting it throws, Inner is still freed
  // and the destructor finds no loop to join. Inner stays at its heap address, so the raw pointer
  // holds.
  std::unique_ptr<HomeAssistant> link(new HomeAssistant(std::move(inner)));
  raw->loop = std::thread([raw] { raw->run(); });
  return link;
}

HomeAssistant::~HomeAssistant() {
  // The loop goes first because it starts picture workers; joined later, it could add one after
  // the list was taken.
  if (inner_->loop.joinable()) inner_->loop.join();
  std::vector<Inner::Worker> workers;
  {
    std::lock_guard lock(inner_->workersMu);
    // Taken out under the lock and joined outside it, so the mutex isn't held for as long as a
    // picture or a stop takes.
    workers.swap(inner_->workers);
  }
  for (Inner::Worker& worker : workers) worker.thread.join();
}

HAStatus HomeAssistant::Status() const {
  std::lock_guard lock(inner_->mu);
  return inner_->status;
}

// Takes the same path as a broker message but on the caller's thread, so Pause and Resume have
// returned when this does, while a stop may still be running.
void HomeAssistant::Command(std::string_view payload) { inner_->Command(payload); }

}  // namespace bridge
