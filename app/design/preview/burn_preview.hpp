#pragma once

#include <QImage>
#include <QPointF>
#include <QSizeF>
#include <QWidget>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "app/design/preview/burn_result.hpp"

class AppState;
class FrameButton;
class QVBoxLayout;

namespace burn_preview {

// "45 s", "2 min 5 s", "1 h 2 min".
QString duration(double seconds);

// The preview's zoom (1..4) and pan, driven by pinches, the wheel and
// double taps.
struct Zoom {
  double zoom = 1;
  QPointF pan{0, 0};

  // One update of a pinch: `scale` relative to the gesture's start, and how
  // far the focal point moved since the last update.
  void pinch(double scale, QPointF focalMove);
  // Wheel steps (120 units each) as the pinch that zooms by as much.
  void wheel(double steps, QPointF focalMove);
  void doubleTap();
};

// The fallback drawing while no picture is there: the moves, four numbers
// each (x, y, power 0..1, speed with 0 for a rapid), over a box of
// `boxSize` pixels showing a bed of `bed` millimetres.
void paintMoves(QPainter& painter, std::span<const double> moves, QSizeF bed, QSizeF boxSize, bool travel);

// Decodes a "renderBurn" answer's text ({"ok": {"width", "height", "rgba"}})
// into a picture; a null picture for anything else.
QImage pictureFromAnswer(const std::string& answer);

}  // namespace burn_preview

// The page that shows a prepared burn before it is sent: the engine's
// picture of it, its time, layers and notes; framing, zoom, the travel
// switch, "Cancel" and "Send to Laser".
class BurnPreview : public QWidget {
  Q_OBJECT

 public:
  // Frames the work on the laser; the answer is a sentence for the user, or
  // none when framing started.
  using FrameAction = std::function<void(std::function<void(std::optional<QString>)> done)>;

  BurnPreview(AppState& state, BurnResult result, std::function<void()> send, FrameAction frame,
              QWidget* parent = nullptr);

  const BurnResult& result() const { return result_; }
  const burn_preview::Zoom& zoom() const { return zoom_; }
  // The kept picture; null until one arrived.
  const QImage& picture() const { return picture_; }
  // The travel setting of the last picture request, none before the first.
  std::optional<bool> requestedTravel() const { return requestedTravel_; }
  bool movesReady() const { return movesReady_; }
  // Numbers in the moves (four a move) past which the fallback drawing is
  // made on a worker: millions of moves take longer than a frame to draw.
  std::size_t drawnOnWorkerFrom = 4'000'000;
  // The fallback drawing a large burn gets from a worker; null until drawn.
  const QImage& fallback() const { return fallback_; }
  FrameButton* frameButton() const { return frameButton_; }

 signals:
  // "Cancel" or "Send to Laser": the owner removes the page.
  void closeRequested();

 private:
  friend class BurnPictureArea;
  void build();
  void render(bool travel, QSizeF boxSize);
  void frame(std::function<void(std::optional<QString>)> done);
  bool travel() const;
  QRectF boxIn(const QRectF& area) const;
  QSizeF bed() const;
  void readMoves();
  void drawFallback(QSizeF boxSize, double pixelRatio);
  void placeFrameCard();

  AppState& state_;
  BurnResult result_;
  std::function<void()> send_;
  FrameAction frame_;
  burn_preview::Zoom zoom_;
  QImage picture_;
  std::optional<bool> requestedTravel_;
  bool movesReady_ = false;
  bool readingMoves_ = false;
  // The fallback drawing of a large burn, drawn on a worker, and what it was drawn for.
  QImage fallback_;
  QSize fallbackPixels_;
  bool fallbackTravel_ = false;
  int fallbackGeneration_ = 0;
  QWidget* area_ = nullptr;
  QWidget* frameCard_ = nullptr;
  FrameButton* frameButton_ = nullptr;
  QVBoxLayout* column_ = nullptr;
  QPointF lastFocal_;
};
