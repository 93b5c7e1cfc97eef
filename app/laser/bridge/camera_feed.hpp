#pragma once

// The live picture of a bridge's camera: frames fetched one after another
// while anyone watches, decoded for painting.
#include <QImage>
#include <QObject>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "app/laser/bridge/bridge_client.hpp"

class CameraFeed : public QObject {
  Q_OBJECT
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  // Bytes to a picture; none when they are not one.
  using Decoder = std::function<std::optional<QImage>(const std::string& bytes)>;

  // The client is shared with its owner, which closes it.
  explicit CameraFeed(BridgeClient& client, QObject* parent = nullptr);

  const std::optional<BridgeCamera>& info() const { return info_; }
  // None until the first description; false for a bridge without a camera.
  std::optional<bool> supported() const { return supported_; }
  const std::optional<QImage>& image() const { return image_; }
  std::optional<std::chrono::steady_clock::time_point> lastFrameTime() const { return lastFrameTime_; }
  // A picture under 3 s old.
  bool live() const;
  const std::optional<std::string>& error() const { return error_; }
  int viewers() const { return viewers_; }
  bool disposed() const { return disposed_; }

  void watch();
  void unwatch();
  void loadInfo(std::function<void()> then = {});
  void dispose();

  Decoder decode;
  Clock clock;
  std::chrono::milliseconds frameSpacing{125};  // between the starts of two requests
  std::chrono::milliseconds retryWait{2000};    // after a failed request

 signals:
  void changed();

 private:
  bool current(std::uint64_t generation) const { return generation == generation_ && !disposed_; }
  void notify();
  void fetch(std::uint64_t generation);
  void next(std::uint64_t generation, std::int64_t after);

  BridgeClient& client_;
  std::optional<BridgeCamera> info_;
  std::optional<bool> supported_;
  std::optional<QImage> image_;
  std::optional<std::chrono::steady_clock::time_point> lastFrameTime_;
  std::optional<std::string> error_;
  bool disposed_ = false;
  int viewers_ = 0;
  std::uint64_t generation_ = 0;
};
