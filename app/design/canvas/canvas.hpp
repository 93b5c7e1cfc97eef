#pragma once

#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QTransform>
#include <QWidget>
#include <array>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <cstdint>
#include <limits>
#include <vector>

#include "app/base/json.hpp"
#include "app/design/canvas/canvas_outlines.hpp"
#include "app/design/canvas/canvas_painter.hpp"
#include "app/design/canvas/canvas_shapes.hpp"

class AppState;
class DesignController;

// The interactive bed canvas of the Design tab. It turns pointer input into
// engine commands (select, move, resize, freehand strokes) and into changes
// of the controller's viewport; it never edits the design itself. A move or
// resize is one undo step: "beginChange", live "setPlacements" on every
// pointer update, "endChange" at the end, also when the pointer is lost
// (the canvas hidden, its focus or its window's activation lost).
class DesignCanvas : public QWidget {
  Q_OBJECT

 public:
  DesignCanvas(AppState& state, DesignController& controller, QWidget* parent = nullptr);
  ~DesignCanvas() override;

  // The Design tab's "Keep proportions" switch; on at start.
  bool keepProportions() const { return keepProportions_; }
  void setKeepProportions(bool keep) { keepProportions_ = keep; }

  // What the next frame shows.
  CanvasScene scene() const;

  // Whether a drag is under way.
  bool dragging() const { return drag_ != Drag::none; }

  // Viewport inputs as the platform delivers them; each is followed by
  // viewportChanged(). A trackpad gesture's scale is its total since it began.
  void panZoomStart();
  void panZoomUpdate(QPointF pointer, QPointF pan, double totalScale);
  // A scroll of `downwards` pixels zooms out by 0.998 per pixel.
  void scroll(QPointF pointer, double downwards);
  void scaleBy(QPointF pointer, double factor);

 signals:
  // The canvas changed the viewport; the design screen rebuilds.
  void viewportChanged();

 public slots:
  // The view changed: new or changed pictures are fetched, and the canvas repaints.
  void refresh();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  bool event(QEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  enum class Drag { none, draw, move, pan, resize, resizeAll };

  std::vector<const Json*> picked() const;
  const Json* shapeAt(QPointF pixel) const;
  void tap(QPointF pixel);
  void dragStart(QPointF pixel);
  void dragUpdate(QPointF pixel);
  void dragEnd();
  // The pointer went away mid-gesture: a drag ends as a finished one would.
  void losePointer();
  void send(const char* command, const Json& arguments = Json::object());
  void moveViewport();
  void lookUpPicture(const Json& shape);
  // Takes the two pictures a drag of the selection is drawn from.
  void liftSelection();
  // How the lifted shapes have moved on screen since the lift: the first
  // selected shape's transform now after its inverse then; none when the
  // lift no longer fits the canvas.
  std::optional<QTransform> liftMotion() const;

  AppState& state_;
  std::uint64_t drawnStamp_ = std::numeric_limits<std::uint64_t>::max();  // the view last refreshed from
  DesignController& controller_;
  bool keepProportions_ = true;

  Drag drag_ = Drag::none;
  QPointF dragStart_;
  std::optional<QPointF> pointerDown_;
  bool pressed_ = false;  // the primary button is down on the canvas
  QPointF panStartOffset_;
  int corner_ = 0;
  QRectF startBox_;
  std::map<std::string, canvas::Placement> startPlacements_;
  std::vector<QPointF> strokePoints_;
  double gestureStartScale_ = 1;
  double gestureScale_ = 1;  // the native pinch's total so far

  // While a move or resize runs, the frame as the drag began without the
  // selected shapes, and those shapes alone, which follow the selection's
  // transform: a frame then costs what its pixels cost, whatever the
  // selection holds. Dropped when the drag ends, the viewport or the size
  // changes.
  struct Lift {
    QImage rest;
    QImage selected;
    std::string id;                // the first selected shape
    canvas::Transform start{};     // its transform as the drag began
    BedViewport viewport;
    QSize size;
  };
  std::optional<Lift> lift_;

  std::unordered_map<std::string, std::string> pictureRevs_;  // shape id → revision fetched
  std::unordered_map<std::string, QImage> pictures_;          // shape id → decoded picture
  // Filled while painting, which reads the canvas as it stands.
  mutable canvas::OutlineCache outlines_;
  mutable canvas::ShapesPicture shapesPicture_;
};

// Handle pick over four corners in pixels: the index of the nearest one
// (the first of equals) when it lies within reach (18 px from inside the
// polygon they make, 36 px from outside), else none.
std::optional<int> nearestCorner(const std::array<QPointF, 4>& corners, QPointF pixel);

// Whether the bed point lies in the shape's own box widened by `tolerance`
// millimetres, tested in the shape's turned coordinates.
bool shapeContains(const Json& shape, QPointF bed, double tolerance);
