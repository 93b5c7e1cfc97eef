/*
 * Draws the design and turns mouse, wheel and trackpad input into edit commands and viewport
 * changes. A press is only remembered; a movement past the drag threshold makes it a drag, and a
 * release before that makes it a tap. An edit goes out as a command, and the result comes back
 * through the state's change signal, where a new view stamp leads to a repaint. Moves and resizes
 * must run from "beginChange" through live placements to "endChange", so each way of losing the
 * pointer ends the running drag. During such a drag the selection is shown from images taken at
 * its start, for as long as the viewport and widget size stay the same.
 */
#include "app/design/canvas/canvas.hpp"

#include <QApplication>
#include <QByteArray>
#include <QFocusEvent>
#include <QHideEvent>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPolygonF>
#include <QWheelEvent>
#include <QtGlobal>
#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "app/base/background.hpp"
#include "app/base/engine.hpp"
#include "app/design/camera/camera_alignment.hpp"
#include "app/design/canvas/design_controller.hpp"
#include "app/state/app_state.hpp"

namespace {

constexpr double hitReach = 8;           // pixels around a shape that still hit it
// The shorter reach inside leaves more of a small shape free for moving: 25 pixels from a corner
// is a hit from outside but not from inside.
constexpr double handleReachInside = 18;  // pixels, from inside the handles' polygon
constexpr double handleReachOutside = 36;
constexpr double scrollBase = 0.998;      // zoom per pixel of scroll
constexpr double pixelsPerWheelNotch = 50;

// The pointer leads into the given object, so it is good only while that object lives unchanged.
// Null covers a missing key, a value that is not text and a parent that is not an object.
const std::string* textOf(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return nullptr;
  return &found->get_ref<const std::string&>();
}

// Falls back to one shared null value, so lookups can be chained without checks in between. The
// result refers into the argument; do not pass a temporary and keep what comes back.
const Json& member(const Json& object, const char* key) {
  static const Json none;
  if (!object.is_object()) return none;
  const auto found = object.find(key);
  return found == object.end() ? none : *found;
}

// A list that is missing, too short or holds something other than a number reads as 0, so callers
// must accept 0 as the fallback.
double at(const Json& list, std::size_t index) {
  return list.is_array() && index < list.size() && list[index].is_number() ? list[index].get<double>() : 0;
}

Json pointJson(QPointF p) { return Json::array({p.x(), p.y()}); }

std::string idOf(const Json& shape) {
  const std::string* id = textOf(shape, "id");
  return id ? *id : std::string();
}

}  // namespace

// Finds the closest corner first and then applies the reach for the side the pixel is on. On a tie
// the lower index wins. Everything is in screen pixels, so callers convert the corners beforehand
// and the reach does not change with zoom.
std::optional<int> nearestCorner(const std::array<QPointF, 4>& corners, QPointF pixel) {
  // The corners must come in order around the outline; crossed over, they would give a wrong
  // answer for inside.
  const QPolygonF polygon(QList<QPointF>(corners.begin(), corners.end()));
  const bool inside = polygon.containsPoint(pixel, Qt::OddEvenFill);
  int nearest = 0;
  double best = QLineF(corners[0], pixel).length();
  for (int i = 1; i < 4; ++i) {
    const double distance = QLineF(corners[i], pixel).length();
    if (distance < best) {
      best = distance;
      nearest = i;
    }
  }
  if (best <= (inside ? handleReachInside : handleReachOutside)) return nearest;
  return std::nullopt;
}

// Takes the bed point back into the shape's own coordinates, where even a turned shape is an
// upright box from 0,0 to its local size. Both q and the tolerance t are in bed units.
bool shapeContains(const Json& shape, QPointF q, double t) {
  const canvas::Transform m = canvas::transformOf(shape);
  const double det = m[0] * m[3] - m[1] * m[2];
  // A transform flattened to a line or point has no inverse, so such a shape cannot be hit.
  if (det == 0 || !std::isfinite(det)) return false;
  const double lx = (m[3] * (q.x() - m[4]) - m[2] * (q.y() - m[5])) / det;
  const double ly = (m[0] * (q.y() - m[5]) - m[1] * (q.x() - m[4])) / det;
  const Json& size = member(shape, "localSize");
  const double w = at(size, 0);
  const double h = at(size, 1);
  const Json& placement = member(shape, "placement");
  // Bed units per local unit, used to turn the tolerance into local units. A local width of 200
  // placed 50 wide gives 0.25, so a tolerance of 2 on the bed becomes 8 locally. Without a local
  // size the ratio stays 1.
  const double sx = w > 0 ? canvas::number(placement, "width") / w : 1;
  const double sy = h > 0 ? canvas::number(placement, "height") / h : 1;
  // The lower bound keeps a placement of zero width from dividing by zero.
  const double tx = t / std::max(sx, 0.000001);
  const double ty = t / std::max(sy, 0.000001);
  return -tx <= lx && lx <= w + tx && -ty <= ly && ly <= h + ty;
}

DesignCanvas::DesignCanvas(AppState& state, DesignController& controller, QWidget* parent)
    : QWidget(parent), state_(state), controller_(controller) {
  setObjectName("designCanvas");
  setFocusPolicy(Qt::ClickFocus);
  // Qt no longer clears the widget before painting, so paintEvent has to cover the whole area
  // itself.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setAttribute(Qt::WA_AcceptTouchEvents, false);
  connect(&state_, &AppState::changed, this, &DesignCanvas::refresh);
  // Goes straight to a repaint, because refresh would return early while the view stamp is
  // unchanged.
  connect(&state_.underlay(), &CameraUnderlay::changed, this, qOverload<>(&QWidget::update));
  // The signals tell only of later changes; the view that already exists is taken in here.
  refresh();
}

// A canvas that goes away mid-drag still closes its change.
DesignCanvas::~DesignCanvas() { losePointer(); }

// The scene points into the state's view and this widget's caches instead of owning them. Build it
// anew for each painting and do not keep it across a change of view.
CanvasScene DesignCanvas::scene() const {
  CanvasScene scene;
  scene.view = &state_.view();
  scene.viewport = controller_.viewport;
  scene.strokePoints = strokePoints_;
  scene.pictures = &pictures_;
  scene.outlines = &outlines_;
  scene.shapesPicture = &shapesPicture_;
  const CameraUnderlay& underlay = state_.underlay();
  if (underlay.enabled()) scene.underlay = underlay.image();
  const Json& outline = member(underlay.material(), "outline");
  // The material outline is read whether or not the underlay is enabled. Points without two
  // leading numbers are left out.
  if (outline.is_array()) {
    for (const Json& point : outline) {
      if (point.is_array() && point.size() >= 2 && point[0].is_number() && point[1].is_number())
        scene.materialOutline.emplace_back(point[0].get<double>(), point[1].get<double>());
    }
  }
  return scene;
}

void DesignCanvas::refresh() {
  // The state tells of many changes; only a new view changes the picture.
  if (state_.viewStamp() == drawnStamp_) return;
  drawnStamp_ = state_.viewStamp();
  const Json& shapes = member(state_.view(), "shapes");
  if (shapes.is_array()) {
    for (const Json& shape : shapes) {
      const std::string* kind = textOf(shape, "kind");
      if (kind && *kind == "image") lookUpPicture(shape);
    }
  }
  update();
}

// Pictures are fetched and decoded once per shape and revision: moving,
// scaling or turning a picture keeps its revision and fetches nothing. A
// photo's data runs to tens of megabytes: fetched and decoded off the UI
// thread.
void DesignCanvas::lookUpPicture(const Json& shape) {
  const std::string* id = textOf(shape, "id");
  if (!id) return;
  const Json& revision = member(shape, "rev");
  // A revision that is not text is compared by its JSON form: 3 becomes "3", and a missing one
  // becomes "null", which still counts as one steady revision.
  const std::string rev = revision.is_string() ? revision.get<std::string>() : revision.dump();
  const auto known = pictureRevs_.find(*id);
  if (known != pictureRevs_.end() && known->second == rev) return;
  // Recorded before the fetch starts, so that further refreshes do not ask again while it runs,
  // and so that the answer can be checked against it.
  pictureRevs_[*id] = rev;
  pictures_.erase(*id);
  inBackground(
      this,
      [engine = state_.engine(), id = *id] {
        const Json answer = engine.call("imageData", Json{{"id", id}});
        if (!answer.is_string()) throw std::runtime_error("no picture data");
        const std::string& text = answer.get_ref<const std::string&>();
        // fromRawData copies nothing: the bytes still belong to the answer, which must outlive the
        // decoding. Malformed base64 makes the decoding fail instead of being skipped over.
        auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromRawData(text.data(), qsizetype(text.size())),
                                                      QByteArray::AbortOnBase64DecodingErrors);
        QImage picture;
        if (!decoded || !picture.loadFromData(*decoded)) throw std::runtime_error("undecodable picture");
        return picture;
      },
      // A failure leaves no picture until the revision changes.
      [this, id = *id, rev](Outcome<QImage> outcome) {
        const auto current = pictureRevs_.find(id);
        // Answers can arrive late. If revision 2 was recorded while revision 1 was still being
        // fetched, the answer for 1 is dropped here.
        if (!outcome.value || current == pictureRevs_.end() || current->second != rev) return;
        pictures_[id] = std::move(*outcome.value);
        // The lifted images were drawn without this picture, so the rest of a running drag is
        // painted in full.
        lift_.reset();
        update();
      });
}

// Without a usable lift the whole scene is painted. With one, the unselected part is a still
// image, the selected part is an image under the motion transform, and the "over" layers are
// painted fresh on top.
void DesignCanvas::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  CanvasScene frame = scene();
  const std::optional<QTransform> motion = liftMotion();
  if (!motion) {
    // A lift that has once stopped fitting is not used again; the next one is taken when another
    // drag starts.
    lift_.reset();
    paintCanvas(painter, size(), frame);
    return;
  }
  painter.drawImage(QPointF(0, 0), lift_->rest);
  painter.save();
  // A move is drawn on whole device pixels, so the picture stays as sharp as it was taken.
  const double pixel = devicePixelRatioF();
  if (motion->type() <= QTransform::TxTranslate) {
    // With two device pixels to the unit, a shift of 10.3 is 20.6 device pixels, rounds to 21 and
    // is drawn as 10.5.
    painter.translate(std::round(motion->dx() * pixel) / pixel, std::round(motion->dy() * pixel) / pixel);
  } else {
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setTransform(*motion);
  }
  painter.drawImage(QPointF(0, 0), lift_->selected);
  painter.restore();
  frame.layers = CanvasScene::Layers::over;
  paintCanvas(painter, size(), frame);
}

namespace {

QTransform screenTransform(const canvas::Transform& m, const BedViewport& v) {
  // local → bed → pixels; the screen's y runs down from the bed's top.
  const QTransform local(m[0], m[1], m[2], m[3], m[4], m[5]);
  const QTransform toScreen(v.scale, 0, 0, -v.scale, v.offset.x(), v.offset.y() + v.bedHeight * v.scale);
  // Qt applies the left factor first. With scale 2, offset 10,20 and a bed 100 high, the bed point
  // 5,0 lands on pixel 20,220 and the bed's top edge on y 20.
  return local * toScreen;
}

}  // namespace

// Paints the rest and the selection into separate images once, so that later frames need only
// shift or stretch the second. The first selected shape stands for all of them, which holds
// because a drag moves or scales the selection as one.
void DesignCanvas::liftSelection() {
  lift_.reset();
  const auto selected = picked();
  if (selected.empty()) return;
  const double pixel = devicePixelRatioF();
  // Filled apart from lift_ and handed over at the end, so an early return leaves no half-made
  // lift behind.
  Lift lift;
  lift.id = idOf(*selected.front());
  lift.start = canvas::transformOf(*selected.front());
  lift.viewport = controller_.viewport;
  lift.size = size();
  // liftMotion needs the inverse of this transform, so a shape without one gets no lift.
  if (!screenTransform(lift.start, lift.viewport).isInvertible()) return;
  for (auto [picture, layers] : {std::pair{&lift.rest, CanvasScene::Layers::rest},
                                 std::pair{&lift.selected, CanvasScene::Layers::selected}}) {
    *picture = QImage((QSizeF(size()) * pixel).toSize(), QImage::Format_ARGB32_Premultiplied);
    if (picture->isNull()) return;
    // Lets the painter work in widget coordinates although the image is sized in device pixels.
    picture->setDevicePixelRatio(pixel);
    picture->fill(Qt::transparent);
    CanvasScene frame = scene();
    frame.layers = layers;
    QPainter painter(picture);
    paintCanvas(painter, size(), frame);
  }
  lift_ = std::move(lift);
}

// Gives the transform from where the selection was drawn at the start to where it belongs now, or
// nothing once the viewport or widget size has changed, the drag has ended or the tracked shape is
// gone.
std::optional<QTransform> DesignCanvas::liftMotion() const {
  if (!lift_ || drag_ == Drag::none || lift_->viewport != controller_.viewport || lift_->size != size()) {
    return std::nullopt;
  }
  const Json& shapes = member(state_.view(), "shapes");
  if (!shapes.is_array()) return std::nullopt;
  for (const Json& shape : shapes) {
    const std::string* id = textOf(shape, "id");
    if (!id || *id != lift_->id) continue;
    bool invertible = false;
    const QTransform then = screenTransform(lift_->start, lift_->viewport).inverted(&invertible);
    if (!invertible) return std::nullopt;
    // Takes a pixel back to the shape's local coordinates by the starting placement, then forward
    // by the present one. A shape moved 5 bed units right at scale 2 gives a shift of 10 pixels.
    return then * screenTransform(canvas::transformOf(shape), controller_.viewport);
  }
  return std::nullopt;
}

// Follows the order of the selection, not of the shapes, and skips ids that match no shape. The
// pointers lead into the current view and must not be kept once it is replaced.
std::vector<const Json*> DesignCanvas::picked() const {
  std::vector<const Json*> shapes;
  const Json& view = state_.view();
  const Json& all = member(view, "shapes");
  const Json& selection = member(view, "selection");
  if (!all.is_array() || !selection.is_array()) return shapes;
  for (const Json& id : selection) {
    for (const Json& shape : all) {
      if (shape.is_object() && member(shape, "id") == id) shapes.push_back(&shape);
    }
  }
  return shapes;
}

// Selected shapes are tried first, so one lying under another can still be grabbed, and their
// layers' visibility is not asked. The others follow from the end of the list, so the later of two
// overlapping shapes wins.
const Json* DesignCanvas::shapeAt(QPointF pixel) const {
  const BedViewport& v = controller_.viewport;
  const QPointF q = v.toBed(pixel);
  // The reach is fixed in pixels: 8 pixels are 4 bed units at scale 2 and 16 at scale 0.5.
  const double t = hitReach / v.scale;
  const auto selected = picked();
  for (auto shape = selected.rbegin(); shape != selected.rend(); ++shape) {
    if (shapeContains(**shape, q, t)) return *shape;
  }
  std::unordered_map<std::string, bool> visible;
  const Json& layers = member(state_.view(), "layers");
  if (layers.is_array()) {
    for (const Json& layer : layers) {
      const std::string* id = textOf(layer, "id");
      const Json& shown = member(layer, "visible");
      // A layer counts as shown unless it says false outright.
      if (id) visible[*id] = !shown.is_boolean() || shown.get<bool>();
    }
  }
  const Json& all = member(state_.view(), "shapes");
  if (!all.is_array()) return nullptr;
  for (auto shape = all.rbegin(); shape != all.rend(); ++shape) {
    const Json& ids = member(*shape, "layers");
    // One shown layer is enough. An id that names no listed layer counts as shown, but a shape
    // with no layers at all is not hit.
    const bool shown = ids.is_array() && std::any_of(ids.begin(), ids.end(), [&](const Json& id) {
                         if (!id.is_string()) return false;
                         const auto found = visible.find(id.get_ref<const std::string&>());
                         return found == visible.end() || found->second;
                       });
    if (shown && shapeContains(*shape, q, t)) return &*shape;
  }
  return nullptr;
}

void DesignCanvas::send(const char* command, const Json& arguments) {
  // The canvas shows no failure: a refused edit leaves the last view
  // standing. Pressed while a duplicate is on its way, it waits its turn.
  state_.runInTurn(this, command, arguments);
}

// A changed viewport brings no new view stamp, so the repaint has to be asked for here.
void DesignCanvas::moveViewport() {
  emit viewportChanged();
  update();
}

// With single selection, a tap on the empty bed sends "select" with a null id. With multiple
// selection it sends nothing, so a near miss leaves the selection as it is.
void DesignCanvas::tap(QPointF pixel) {
  if (controller_.tool() != DesignTool::select) return;
  const Json* shape = shapeAt(pixel);
  const bool many = member(state_.view(), "selectMany") == true;
  if (!many) {
    send("select", Json{{"id", shape ? member(*shape, "id") : Json()}});
  } else if (shape) {
    send("toggle", Json{{"id", member(*shape, "id")}});
  }
}

// Tries the selection's corner handles first, then a shape under the pointer, and pans if there is
// neither. The placements stored here are what later updates are reckoned from.
void DesignCanvas::dragStart(QPointF p) {
  const BedViewport& v = controller_.viewport;
  dragStart_ = p;
  startPlacements_.clear();
  if (controller_.tool() == DesignTool::draw) {
    drag_ = Drag::draw;
    strokePoints_ = {v.toBed(p)};
    return;
  }
  auto toScreen = [&](std::array<QPointF, 4> corners) {
    for (QPointF& corner : corners) corner = v.toScreen(corner);
    return corners;
  };
  const auto selected = picked();
  if (selected.size() == 1) {
    if (const auto corner = nearestCorner(toScreen(canvas::cornersOf(*selected[0])), p)) {
      corner_ = *corner;
      startPlacements_[idOf(*selected[0])] = canvas::placementOf(*selected[0]);
      send("beginChange");
      drag_ = Drag::resize;
      liftSelection();
      return;
    }
  } else if (selected.size() > 1) {
    // Several shapes share the handles of the upright box around them all; the box is kept because
    // the scale is later worked out from its original size.
    QRectF box = canvas::boundsOf(*selected[0]);
    for (const Json* shape : selected) box = canvas::unite(box, canvas::boundsOf(*shape));
    if (const auto corner = nearestCorner(toScreen(canvas::rectCorners(box)), p)) {
      corner_ = *corner;
      startBox_ = box;
      for (const Json* shape : selected) {
        startPlacements_[idOf(*shape)] = canvas::placementOf(*shape);
      }
      send("beginChange");
      drag_ = Drag::resizeAll;
      liftSelection();
      return;
    }
  }
  const Json* shape = shapeAt(p);
  if (!shape) {
    panStartOffset_ = v.offset;
    drag_ = Drag::pan;
    return;
  }
  const Json id = member(*shape, "id");
  const Json& selection = member(state_.view(), "selection");
  if (!selection.is_array() || std::find(selection.begin(), selection.end(), id) == selection.end()) {
    send(member(state_.view(), "selectMany") == true ? "toggle" : "select", Json{{"id", id}});
  }
  // The selection is read anew, because the command sent just above can change which shapes are
  // picked.
  for (const Json* now : picked()) {
    startPlacements_[idOf(*now)] = canvas::placementOf(*now);
  }
  send("beginChange");
  drag_ = Drag::move;
  liftSelection();
}

// Works out each position from the start of the drag rather than from the last update, so rounding
// does not add up and a skipped update does no lasting harm. Panning and drawing change only this
// widget and the viewport; the other modes end in one live "setPlacements".
void DesignCanvas::dragUpdate(QPointF p) {
  BedViewport& v = controller_.viewport;
  Json placements = Json::object();
  switch (drag_) {
    case Drag::none:
      return;
    case Drag::move:
      for (const auto& [id, start] : startPlacements_) {
        canvas::Placement moved = start;
        moved["x"] = moved["x"] + (p.x() - dragStart_.x()) / v.scale;
        // Pixels become bed units, with y turned over because the bed's y runs up. At scale 2,
        // dragging 10 right and 6 down adds 5 to x and takes 3 from y.
        moved["y"] = moved["y"] - (p.y() - dragStart_.y()) / v.scale;
        placements[id] = canvas::toJson(moved);
      }
      break;
    case Drag::resize:
      for (const auto& [id, start] : startPlacements_) {
        placements[id] = canvas::toJson(canvas::resized(start, corner_, v.toBed(p), keepProportions_));
      }
      break;
    case Drag::resizeAll: {
      // Asked directly, the engine would hold the window's thread behind
      // the work under way; the next update asks again.
      if (state_.working()) return;
      Json answer;
      try {
        answer = state_.engine().call(
            "cornerScale", Json{{"box", {startBox_.left(), startBox_.top(), startBox_.width(), startBox_.height()}},
                                {"corner", corner_},
                                {"to", pointJson(v.toBed(p))}});
      } catch (const std::exception&) {
        return;  // this update sends nothing; the next one asks again
      }
      const Json& anchor = member(answer, "anchor");
      const QPointF fixed(at(anchor, 0), at(anchor, 1));
      const double factor = canvas::number(answer, "factor", 1);
      for (const auto& [id, start] : startPlacements_) {
        placements[id] = canvas::toJson(canvas::scaledAbout(start, fixed, factor));
      }
      break;
    }
    case Drag::pan:
      // The offset is in pixels, so the pointer's movement is added without dividing by the scale.
      v.offset = panStartOffset_ + (p - dragStart_);
      moveViewport();
      return;
    case Drag::draw:
      strokePoints_.push_back(v.toBed(p));
      update();
      return;
  }
  send("setPlacements", Json{{"live", true}, {"placements", std::move(placements)}});
}

void DesignCanvas::dragEnd() {
  const Drag ended = drag_;
  // Cleared before anything is sent, so that losing the pointer in the meantime cannot end the
  // same drag twice.
  drag_ = Drag::none;
  // The drop is drawn from the design again.
  if (lift_) {
    lift_.reset();
    update();
  }
  switch (ended) {
    case Drag::move:
    case Drag::resize:
    case Drag::resizeAll:
      send("endChange");
      break;
    // The stroke is sent once, as a whole, in bed coordinates with the scale it was drawn at. This
    // also happens when the drag is cut short by losing the pointer.
    case Drag::draw: {
      Json points = Json::array();
      for (const QPointF& point : strokePoints_) points.push_back(pointJson(point));
      strokePoints_.clear();
      send("stroke", Json{{"points", std::move(points)}, {"scale", controller_.viewport.scale}});
      update();
      break;
    }
    case Drag::pan:
    case Drag::none:
      break;
  }
  startPlacements_.clear();
}

// Shared ending for hiding, loss of focus, window deactivation and destruction. With the press
// forgotten, later moves and the late release are ignored until a new press.
void DesignCanvas::losePointer() {
  pressed_ = false;
  pointerDown_.reset();
  if (drag_ != Drag::none) dragEnd();
}

void DesignCanvas::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  // A press while a drag runs (its release was lost) ends that drag first.
  if (drag_ != Drag::none) dragEnd();
  pressed_ = true;
  pointerDown_ = event->position();
}

void DesignCanvas::mouseMoveEvent(QMouseEvent* event) {
  if (!pressed_) return;
  const QPointF p = event->position();
  if (drag_ == Drag::none) {
    const QPointF from = pointerDown_.value_or(p);
    if ((p - from).manhattanLength() < QApplication::startDragDistance()) return;
    // Starts from the press, not from the present position, so the handle or shape is the one
    // pressed on and the distance spent reaching the threshold is not lost.
    dragStart(from);
  }
  dragUpdate(p);
}

void DesignCanvas::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !pressed_) return;
  pressed_ = false;
  if (drag_ != Drag::none) {
    dragEnd();
  } else {
    tap(event->position());
  }
}

void DesignCanvas::hideEvent(QHideEvent* event) {
  losePointer();
  QWidget::hideEvent(event);
}

void DesignCanvas::focusOutEvent(QFocusEvent* event) {
  losePointer();
  QWidget::focusOutEvent(event);
}

bool DesignCanvas::event(QEvent* event) {
  switch (event->type()) {
    case QEvent::WindowDeactivate:
      losePointer();
      break;
    case QEvent::NativeGesture: {
      auto* gesture = static_cast<QNativeGestureEvent*>(event);
      const QPointF pointer = gesture->position();
      switch (gesture->gestureType()) {
        case Qt::BeginNativeGesture:
          panZoomStart();
          return true;
        case Qt::ZoomNativeGesture:
          // Qt reports each step's change; the viewport follows the total.
          gestureScale_ *= 1 + gesture->value();
          panZoomUpdate(pointer, {0, 0}, gestureScale_);
          return true;
        default:
          break;
      }
      break;
    }
    default:
      break;
  }
  return QWidget::event(event);
}

void DesignCanvas::wheelEvent(QWheelEvent* event) {
  const QPointF pointer = event->position();
  if (event->phase() != Qt::NoScrollPhase) {
    // A trackpad's two-finger movement pans.
    if (event->phase() == Qt::ScrollBegin) panZoomStart();
    // Without a pixel distance the angle stands in: it comes in eighths of a degree, and each
    // degree counts as one pixel, so 120 pans by 15.
    panZoomUpdate(pointer, event->pixelDelta().isNull() ? QPointF(event->angleDelta()) / 8 : QPointF(event->pixelDelta()),
                  1);
  } else {
    // A mouse wheel zooms; its vertical part only.
    const double downwards = !event->pixelDelta().isNull()
                                 ? -event->pixelDelta().y()
                                 : -event->angleDelta().y() / 120.0 * pixelsPerWheelNotch;
    scroll(pointer, downwards);
  }
  event->accept();
}

// Has to run before a gesture's first zoom step, which is measured against the scale stored here.
void DesignCanvas::panZoomStart() {
  gestureStartScale_ = controller_.viewport.scale;
  gestureScale_ = 1;
}

void DesignCanvas::panZoomUpdate(QPointF pointer, QPointF pan, double totalScale) {
  BedViewport& v = controller_.viewport;
  v.offset += pan;
  // Turns the total since the start into the step still to go. Started at scale 2 with a total of
  // 1.5, the target is 3; from a present scale of 2.5 the factor is 1.2.
  if (totalScale != 1) v.zoom(pointer, gestureStartScale_ * totalScale / v.scale);
  moveViewport();
}

void DesignCanvas::scroll(QPointF pointer, double downwards) {
  // The power makes equal scrolls there and back cancel out: 50 pixels down scale by about 0.905,
  // and 50 up by about 1.105.
  controller_.viewport.zoom(pointer, std::pow(scrollBase, downwards));
  moveViewport();
}

// The factor applies to the present scale, unlike the total that panZoomUpdate takes, so no
// panZoomStart is needed.
void DesignCanvas::scaleBy(QPointF pointer, double factor) {
  controller_.viewport.zoom(pointer, factor);
  moveViewport();
}
