/*
 * Speaks HTTP to the bridge. The public calls pick a method, path, body and time limit and pass
 * them on to raw, most through send, which also demands a 2xx status and turns the JSON body into
 * a typed value. The camera frame and line-up calls use raw directly, because they need a header
 * or give certain status codes a meaning of their own. Results and failures come back through the
 * `done` callback. Requests under way are kept in a set, so that close can abort them, and after
 * close a new request fails without touching the network.
 */
#include "app/laser/bridge/bridge_client.hpp"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>
#include <memory>

using nlohmann::json;

namespace {

// Changes ASCII letters only, whatever the locale, so the bytes of UTF-8 text pass through
// untouched.
std::string lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// Transport failures by kind: no answer in time, no way to the bridge, or
// the failure's own words.
BridgeError describe(QNetworkReply::NetworkError error, const QString& text) {
  // An abort from close has no case here and falls through to the failure's own words; our own
  // timer's abort is sorted out in raw before this is called.
  switch (error) {
    case QNetworkReply::TimeoutError: return BridgeError(bridge_sentence::timedOut);
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
      return BridgeError(bridge_sentence::unreachable);
    default: break;
  }
  // Kinds without a case are recognised by their wording. The search runs on a lower-case copy, so
  // the sentence handed on keeps its capitals.
  std::string words = text.toStdString();
  if (lower(words).find("timed out") != std::string::npos) return BridgeError(bridge_sentence::timedOut);
  if (lower(words).find("connection closed") != std::string::npos) return BridgeError(bridge_sentence::unreachable);
  return BridgeError(words);
}

// Throws on an empty body as well, so each caller needs a try around it.
json parseUtf8Json(const QByteArray& body) {
  // nlohmann refuses malformed UTF-8 inside strings; outside them it is a syntax error.
  return json::parse(body.constBegin(), body.constEnd());
}

}  // namespace

// The bridge's own sentence wins over the bare status. The fallback for 404 ends in "HTTP 404.",
// which camera looks for: change the two together.
BridgeError bridgeHttpError(const BridgeRawReply& reply) {
  if (std::optional<std::string> sentence = bridgeProblem(reply.body.toStdString())) return BridgeError(*sentence);
  return BridgeError("The bridge answered with HTTP " + std::to_string(reply.code) + ".");
}

BridgeClient::BridgeClient(const std::string& host, int port, QObject* parent)
    : QObject(parent), http_(new QNetworkAccessManager(this)) {
  std::string written = host;
  // A colon in the host means an IPv6 literal, which a URL takes only in brackets, as the colon
  // before the port would be ambiguous otherwise. The % before a zone must itself be escaped:
  // %eth0 becomes %25eth0.
  if (host.find(':') != std::string::npos) {
    written.clear();
    for (char c : host) written += c == '%' ? std::string("%25") : std::string(1, c);
    written = "[" + written + "]";
  }
  base_ = "http://" + written + ":" + std::to_string(port);
  http_->setProxy(QNetworkProxy::NoProxy);
  // A redirect comes back as a plain reply with its 3xx code, which send then reports as a
  // failure.
  http_->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

BridgeClient::~BridgeClient() { close(); }

void BridgeClient::close() {
  // Set before the aborts: they run callbacks, and a request started from one of those must be
  // turned away.
  closed_ = true;
  // Iterates over a copy, because abort emits finished and that handler removes the reply from
  // inFlight_.
  const QSet<QNetworkReply*> replies = inFlight_;
  for (QNetworkReply* reply : replies) reply->abort();
}

// Works byte by byte on UTF-8: a space (0x20) gives high digit 2 and low digit 0, so %20, and "é"
// becomes %C3%A9. The loop variable is unsigned so that bytes above 127 index the digit table
// correctly.
std::string BridgeClient::encodeComponent(const std::string& text) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 std::string_view("-_.!~*'()").find(static_cast<char>(c)) != std::string_view::npos;
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// Expects `path` without a leading slash, and `query` already encoded. Success here means only
// that the bridge answered with some status, 404 included; judging the code is left to the caller.
void BridgeClient::raw(const QByteArray& method, const std::string& path, std::chrono::milliseconds timeout,
                       const std::string& query, const QByteArray& body, const QByteArray& contentType,
                       std::function<void(BridgeResult<BridgeRawReply>)> done) {
  if (closed_) {
    // Goes through the event loop, so the callback doesn't run before raw has returned. With the
    // client as context, it is dropped if the client is destroyed first.
    QTimer::singleShot(0, this, [done] { done(BridgeResult<BridgeRawReply>::failure(BridgeError(bridge_sentence::unreachable))); });
    return;
  }
  std::string address = base_ + "/" + path + (query.empty() ? "" : "?" + query);
  QNetworkRequest request(QUrl(QString::fromStdString(address)));
  request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  request.setRawHeader("cache-control", "no-cache");
  if (!contentType.isEmpty()) request.setRawHeader("content-type", contentType);
  // Set for an empty body too, so a POST without one, such as stop, states a length of 0.
  request.setHeader(QNetworkRequest::ContentLengthHeader, static_cast<qlonglong>(body.size()));
  QNetworkReply* reply = http_->sendCustomRequest(request, method, body);
  inFlight_.insert(reply);

  // Our own timer bounds the whole exchange, connecting included.
  auto expired = std::make_shared<bool>(false);
  // A child of the reply, so it is gone when the reply is and can't fire on a deleted one.
  auto* timer = new QTimer(reply);
  timer->setSingleShot(true);
  connect(timer, &QTimer::timeout, reply, [reply, expired] {
    *expired = true;
    // The flag has to be set by now: abort emits finished, whose handler reads it to tell a
    // timeout from an abort by close.
    reply->abort();
  });
  timer->start(timeout);

  connect(reply, &QNetworkReply::finished, this, [this, reply, expired, done = std::move(done)] {
    inFlight_.remove(reply);
    // Deleted later, since the reply is still emitting the signal being handled.
    reply->deleteLater();
    QVariant code = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Tested before the status, because time can run out after the headers have arrived but before
    // the body is complete.
    if (*expired) return done(BridgeResult<BridgeRawReply>::failure(BridgeError(bridge_sentence::timedOut)));
    // Qt reports statuses such as 404 as errors too, so a missing status, not error(), marks a
    // transport failure.
    if (!code.isValid()) return done(BridgeResult<BridgeRawReply>::failure(describe(reply->error(), reply->errorString())));
    BridgeRawReply outcome;
    outcome.code = code.toInt();
    // Header names are case-insensitive in HTTP; stored in lower case, they can be found by one
    // spelling, as cameraFrame does with "x-frame".
    for (const auto& [name, value] : reply->rawHeaderPairs())
      outcome.headers[lower(name.toStdString())] = value.toStdString();
    outcome.body = reply->readAll();
    done(BridgeResult<BridgeRawReply>::success(std::move(outcome)));
  });
}

// `reader` turns the parsed body into a T and rejects a bad one by throwing.
template <class T>
void BridgeClient::send(const QByteArray& method, const std::string& path, std::chrono::milliseconds timeout,
                        const std::string& query, const QByteArray& body, const QByteArray& contentType,
                        std::function<T(const json&)> reader, BridgeCallback<T> done) {
  raw(method, path, timeout, query, body, contentType,
      [reader = std::move(reader), done = std::move(done)](BridgeResult<BridgeRawReply> reply) {
        if (!reply.ok()) return done(BridgeResult<T>::failure(*reply.error));
        if (reply.value->code < 200 || reply.value->code > 299)
          return done(BridgeResult<T>::failure(bridgeHttpError(*reply.value)));
        // Filled inside the try but delivered after it, so an exception from `done` isn't taken
        // for an unreadable reply.
        std::optional<T> value;
        try {
          value.emplace(reader(parseUtf8Json(reply.value->body)));
        } catch (const BridgeError& error) {
          // A reader's own sentence is kept; other exceptions, parse errors among them, become
          // notUnderstood.
          return done(BridgeResult<T>::failure(error));
        } catch (const std::exception&) {
          return done(BridgeResult<T>::failure(BridgeError(bridge_sentence::notUnderstood)));
        }
        done(BridgeResult<T>::success(std::move(*value)));
      });
}

void BridgeClient::status(BridgeCallback<BridgeStatus> done) {
  send<BridgeStatus>("GET", "api/status", limits.status, {}, {}, {}, BridgeStatus::fromJson, std::move(done));
}

void BridgeClient::setup(BridgeCallback<BridgeSetup> done) {
  send<BridgeSetup>("GET", "api/setup", limits.standard, {}, {}, {}, BridgeSetup::fromJson, std::move(done));
}

void BridgeClient::saveSetup(std::optional<int> baud, std::optional<std::string> name,
                             std::optional<std::string> serialPort,
                             BridgeCallback<std::optional<std::string>> done) {
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  // Only the values given are written: with a baud of 115200 alone the body is {"baud":115200}.
  if (serialPort) body["serialPort"] = *serialPort;
  if (baud) body["baud"] = *baud;
  if (name) body["name"] = *name;
  send<std::optional<std::string>>(
      "POST", "api/setup", limits.standard, {}, QByteArray::fromStdString(body.dump()), "application/json",
      [](const json& reply) -> std::optional<std::string> {
        // A missing or null note is a success without a note, while one of another type throws and
        // fails the call.
        if (!reply.is_object()) throw ReadingError("not an object");
        auto note = reply.find("note");
        if (note == reply.end() || note->is_null()) return std::nullopt;
        if (!note->is_string()) throw ReadingError("bad note");
        return note->get<std::string>();
      },
      std::move(done));
}

// The body holds the job's lines, so the name travels in the query. Encoding keeps "a&b" one
// value, a%26b, instead of starting a second parameter.
void BridgeClient::startJob(const std::string& name, const JobLines& lines, BridgeCallback<BridgeJob> done) {
  send<BridgeJob>("POST", "api/job", limits.job, "name=" + encodeComponent(name), lines.text(), "text/plain",
                  BridgeJob::fromJson, std::move(done));
}

void BridgeClient::command(const std::string& line, BridgeCallback<std::vector<std::string>> done) {
  // True for lines that begin with "$H", so "$HX" gets the homing limit too, but a leading space
  // means the standard one.
  auto timeout = line.rfind("$H", 0) == 0 ? limits.homing : limits.standard;
  send<std::vector<std::string>>("POST", "api/command", timeout, {},
                                 QByteArray::fromStdString(json{{"line", line}}.dump()), "application/json",
                                 readCommandReplies, std::move(done));
}

namespace {
// Parses the machine only to check it: a malformed reply throws and fails the call, a good one is
// discarded.
BridgeDone readMachine(const json& value) {
  BridgeMachine::fromJson(value);
  return {};
}
}  // namespace

void BridgeClient::stop(BridgeCallback<BridgeDone> done) {
  send<BridgeDone>("POST", "api/stop", limits.stop, {}, {}, {}, readMachine, std::move(done));
}

void BridgeClient::pause(BridgeCallback<BridgeDone> done) {
  send<BridgeDone>("POST", "api/job/pause", limits.standard, {}, {}, {}, readMachine, std::move(done));
}

void BridgeClient::resume(BridgeCallback<BridgeDone> done) {
  send<BridgeDone>("POST", "api/job/resume", limits.standard, {}, {}, {}, readMachine, std::move(done));
}

void BridgeClient::camera(BridgeCallback<std::optional<BridgeCamera>> done) {
  send<BridgeCamera>("GET", "api/camera", limits.camera, {}, {}, {}, BridgeCamera::fromJson,
                     [done = std::move(done)](BridgeResult<BridgeCamera> reply) {
                       using Result = BridgeResult<std::optional<BridgeCamera>>;
                       if (reply.ok()) return done(Result::success(std::move(reply.value)));
                       // Only the sentence is left of the status by now, so the nine characters of
                       // bridgeHttpError's ending stand in for it. A 404 that came with the
                       // bridge's own sentence stays a failure.
                       const std::string& sentence = reply.error->sentence();
                       // A 404 without a sentence: a bridge that has no camera routes.
                       if (sentence.size() >= 9 && sentence.compare(sentence.size() - 9, 9, "HTTP 404.") == 0)
                         return done(Result::success(std::nullopt));
                       done(Result::failure(*reply.error));
                     });
}

void BridgeClient::lockCameraFocus(BridgeCallback<BridgeCamera> done) {
  send<BridgeCamera>("POST", "api/camera/focus", limits.focus, {}, "{\"lock\":true}", "application/json",
                     BridgeCamera::fromJson, std::move(done));
}

void BridgeClient::cameraFrame(std::int64_t after, BridgeCallback<BridgeFrame> done) {
  raw("GET", "api/camera/frame", limits.standard, "after=" + std::to_string(after), {}, {},
      [after, done = std::move(done)](BridgeResult<BridgeRawReply> reply) {
        if (!reply.ok()) return done(BridgeResult<BridgeFrame>::failure(*reply.error));
        if (reply.value->code != 200) return done(BridgeResult<BridgeFrame>::failure(bridgeHttpError(*reply.value)));
        // Without a usable header the frame counts as the next one: after 7 it is 8. An "x-frame"
        // of 12 makes it 12, and one that isn't a number leaves the 8.
        BridgeFrame frame{after + 1, reply.value->body.toStdString()};
        auto header = reply.value->headers.find("x-frame");
        if (header != reply.value->headers.end()) {
          bool number = false;
          qlonglong value = QByteArray::fromStdString(header->second).toLongLong(&number);
          if (number) frame.frame = value;
        }
        done(BridgeResult<BridgeFrame>::success(std::move(frame)));
      });
}

void BridgeClient::cameraCalibration(BridgeCallback<std::optional<json>> done) {
  raw("GET", "api/camera/calibration", limits.camera, {}, {}, {},
      [done = std::move(done)](BridgeResult<BridgeRawReply> reply) {
        using Result = BridgeResult<std::optional<json>>;
        if (!reply.ok()) return done(Result::failure(*reply.error));
        int code = reply.value->code;
        // Either code is a success without a document, so the caller can tell having no line-up
        // from failing to fetch it.
        if (code == 404 || code == 405) return done(Result::success(std::nullopt));
        if (code != 200) return done(Result::failure(bridgeHttpError(*reply.value)));
        json document;
        try {
          document = parseUtf8Json(reply.value->body);
        } catch (const std::exception&) {
          return done(Result::failure(BridgeError(bridge_sentence::badLineUp)));
        }
        // Well-formed JSON is not enough; a document that isn't a camera model gets the same
        // sentence as one that can't be parsed.
        if (!isCameraModel(document)) return done(Result::failure(BridgeError(bridge_sentence::badLineUp)));
        done(Result::success(std::move(document)));
      });
}

void BridgeClient::saveCameraCalibration(const json& document, BridgeCallback<bool> done) {
  raw("PUT", "api/camera/calibration", limits.standard, {}, QByteArray::fromStdString(document.dump()),
      "application/json", [done = std::move(done)](BridgeResult<BridgeRawReply> reply) {
        if (!reply.ok()) return done(BridgeResult<bool>::failure(*reply.error));
        int code = reply.value->code;
        // True means the bridge accepted the document, false that it doesn't offer the route. Any
        // other code, 204 included, is a failure.
        if (code == 200) return done(BridgeResult<bool>::success(true));
        if (code == 404 || code == 405) return done(BridgeResult<bool>::success(false));
        done(BridgeResult<bool>::failure(bridgeHttpError(*reply.value)));
      });
}
