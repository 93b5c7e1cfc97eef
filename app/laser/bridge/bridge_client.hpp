#pragma once

// The client of one bridge's HTTP API. Every operation is one request with a
// timer of its own over the whole exchange; every outcome comes back on the
// UI thread as a reading or one BridgeError sentence.
#include <QByteArray>
#include <QObject>
#include <QSet>
#include <QString>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/laser/bridge/bridge_readings.hpp"
#include "app/state/job_lines.hpp"

class QNetworkAccessManager;
class QNetworkReply;

template <class T>
struct BridgeResult {
  std::optional<T> value;  // set on success
  std::optional<BridgeError> error;
  bool ok() const { return !error.has_value(); }
  static BridgeResult success(T value) { return {std::move(value), std::nullopt}; }
  static BridgeResult failure(BridgeError error) { return {std::nullopt, std::move(error)}; }
};

using BridgeDone = std::monostate;
template <class T>
using BridgeCallback = std::function<void(BridgeResult<T>)>;

struct BridgeRawReply {
  int code = 0;
  std::map<std::string, std::string> headers;  // names lower-cased
  QByteArray body;
};

class BridgeClient : public QObject {
  Q_OBJECT
 public:
  BridgeClient(const std::string& host, int port, QObject* parent = nullptr);
  ~BridgeClient() override;

  // "http://host:port"; an IPv6 literal in brackets with its zone's "%" as "%25".
  const std::string& baseAddress() const { return base_; }
  // Abandons every request in flight; their callbacks get a failure.
  void close();

  void status(BridgeCallback<BridgeStatus> done);
  void setup(BridgeCallback<BridgeSetup> done);
  // Only the given keys are sent; the result is the bridge's note, if any.
  void saveSetup(std::optional<int> baud, std::optional<std::string> name, std::optional<std::string> serialPort,
                 BridgeCallback<std::optional<std::string>> done);
  // The body is the lines' own text, shared rather than copied. Callers
  // holding one string a line convert implicitly, at the cost of one copy.
  void startJob(const std::string& name, const JobLines& lines, BridgeCallback<BridgeJob> done);
  void command(const std::string& line, BridgeCallback<std::vector<std::string>> done);
  void stop(BridgeCallback<BridgeDone> done);
  void pause(BridgeCallback<BridgeDone> done);
  void resume(BridgeCallback<BridgeDone> done);
  // None for a bridge without camera routes.
  void camera(BridgeCallback<std::optional<BridgeCamera>> done);
  void lockCameraFocus(BridgeCallback<BridgeCamera> done);
  void cameraFrame(std::int64_t after, BridgeCallback<BridgeFrame> done);
  // None when the bridge holds no line-up or lacks the route.
  void cameraCalibration(BridgeCallback<std::optional<nlohmann::json>> done);
  // False when the bridge lacks the route.
  void saveCameraCalibration(const nlohmann::json& document, BridgeCallback<bool> done);

  // Time limits, exposed so tests can shrink them.
  struct Limits {
    std::chrono::milliseconds status{4000}, standard{8000}, job{120000}, homing{70000}, stop{10000},
        camera{6000}, focus{15000};
  };
  Limits limits;

  // One request; the reply whatever its status code.
  void raw(const QByteArray& method, const std::string& path, std::chrono::milliseconds timeout,
           const std::string& query, const QByteArray& body, const QByteArray& contentType,
           std::function<void(BridgeResult<BridgeRawReply>)> done);

  // "a b/é" -> "a%20b%2F%C3%A9", as a URI component.
  static std::string encodeComponent(const std::string& text);

 private:
  template <class T>
  void send(const QByteArray& method, const std::string& path, std::chrono::milliseconds timeout,
            const std::string& query, const QByteArray& body, const QByteArray& contentType,
            std::function<T(const nlohmann::json&)> reader, BridgeCallback<T> done);

  std::string base_;
  QNetworkAccessManager* http_;
  QSet<QNetworkReply*> inFlight_;
  bool closed_ = false;
};

// A non-2xx reply as a sentence: the bridge's own, else "HTTP <code>".
BridgeError bridgeHttpError(const BridgeRawReply& reply);
