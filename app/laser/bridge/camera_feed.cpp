/*
 * Runs one chain of camera requests for as long as somebody watches. The first watch() starts it
 * through fetch(), which loads the camera's description first if support is still unknown; next()
 * then asks for a frame, decodes it and schedules itself again. Each step carries the generation
 * it was started under, and current() ends the chain once unwatch() or dispose() has moved the
 * counter on.
 */
#include "app/laser/bridge/camera_feed.hpp"

#include <QPointer>
#include <QTimer>

CameraFeed::CameraFeed(BridgeClient& client, QObject* parent)
    : QObject(parent),
      decode([](const std::string& bytes) -> std::optional<QImage> {
        QImage picture = QImage::fromData(reinterpret_cast<const uchar*>(bytes.data()), static_cast<int>(bytes.size()));
        if (picture.isNull()) return std::nullopt;
        return picture;
      }),
      clock([] { return std::chrono::steady_clock::now(); }),
      client_(client) {}

// dispose() drops the picture but keeps its time, so both are checked. An age of exactly 3 s no
// longer counts.
bool CameraFeed::live() const { return image_ && lastFrameTime_ && clock() - *lastFrameTime_ < std::chrono::seconds(3); }

void CameraFeed::notify() {
  if (!disposed_) emit changed();
}

void CameraFeed::watch() {
  if (disposed_) return;
  // Only the step from 0 to 1 viewers starts a chain; later viewers share it.
  if (++viewers_ != 1) return;
  ++generation_;
  fetch(generation_);
}

void CameraFeed::unwatch() {
  viewers_ = std::max(0, viewers_ - 1);
  if (viewers_ == 0) ++generation_;
}

void CameraFeed::loadInfo(std::function<void()> then) {
  // The client may outlive the feed: replies aborted by its close find the feed gone.
  QPointer<CameraFeed> alive(this);
  client_.camera([this, alive, then = std::move(then)](BridgeResult<std::optional<BridgeCamera>> result) {
    if (!alive || disposed_) return;
    if (!result.ok()) {
      error_ = result.error->sentence();
    } else if (*result.value) {
      info_ = **result.value;
      supported_ = true;
    } else {
      info_.reset();
      supported_ = false;
    }
    notify();
    if (then) then();
  });
}

void CameraFeed::dispose() {
  disposed_ = true;
  ++generation_;
  image_.reset();
}

void CameraFeed::fetch(std::uint64_t generation) {
  if (!current(generation)) return;
  if (!supported_) {
    return loadInfo([this, generation] {
      if (current(generation) && supported_ == true) next(generation, 0);
    });
  }
  if (*supported_) next(generation, 0);
}

void CameraFeed::next(std::uint64_t generation, std::int64_t after) {
  if (!current(generation)) return;
  auto start = clock();
  QPointer<CameraFeed> alive(this);
  client_.cameraFrame(after, [this, alive, generation, after, start](BridgeResult<BridgeFrame> result) {
    if (!alive || !current(generation)) return;
    if (!result.ok()) {
      error_ = result.error->sentence();
      notify();
      QTimer::singleShot(retryWait, Qt::PreciseTimer, this, [this, generation, after] { next(generation, after); });
      return;
    }
    // The number is passed on even when the bytes don't decode, so the next request doesn't repeat
    // the same `after`.
    std::int64_t seen = result.value->frame;
    std::optional<QImage> picture = decode(result.value->jpeg);
    result.value->jpeg.clear();
    // A replaced `decode` can run code that stops the feed; a late picture must not refill image_
    // after dispose().
    if (!current(generation)) return;
    if (picture) {
      image_.reset();  // the old picture goes before the new one is kept
      image_ = std::move(picture);
      lastFrameTime_ = clock();
      error_.reset();
      notify();
    }
    // Spacing counts from the request's start: with 125 ms, a frame that took 40 ms is followed
    // after 85 ms, one that took 200 ms at once.
    auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(clock() - start);
    auto wait = std::max(std::chrono::milliseconds(0), frameSpacing - spent);
    QTimer::singleShot(wait, Qt::PreciseTimer, this, [this, generation, seen] { next(generation, seen); });
  });
}
