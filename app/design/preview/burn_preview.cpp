/*
 * Draws a prepared burn to scale on its bed and builds the page around it. The picture area's
 * first resize with a usable box asks the engine for a picture; until one arrives, painting falls
 * back on the burn's moves, which a worker reads first and, for large burns, also draws. Worker
 * results come back through callbacks that store them in the page and repaint the area. The side
 * column is torn down and rebuilt whenever the app state changes. Zoom and pan apply only while
 * painting, so neither causes a new request or a new fallback drawing.
 */
#include "app/design/preview/burn_preview.hpp"

#include <QByteArray>
#include <QEvent>
#include <QGestureEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPinchGesture>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "app/base/background.hpp"
#include "app/base/engine.hpp"
#include "app/base/json_reader.hpp"
#include "app/base/prefs.hpp"
#include "app/base/refresh.hpp"
#include "app/base/side_by_side.hpp"
#include "app/design/canvas/thin_lines.hpp"
#include "app/design/panel/layers_section.hpp"
#include "app/laser/screens/frame_buttons.hpp"
#include "app/state/app_state.hpp"
#include "app/widgets/dialogs.hpp"
#include "app/widgets/kit.hpp"

namespace burn_preview {

// Rounds before choosing the unit, so 59.6 gives "1 min 0 s" and not "60 s". From an hour on the
// seconds are dropped: 3725 gives "1 h 2 min".
QString duration(double seconds) {
  double rounded = std::round(seconds);
  // Written as a negation so that NaN, which fails every comparison, becomes 0 along with the
  // negative values.
  if (!(rounded >= 0)) rounded = 0;
  // The cap keeps infinity and huge values inside the range of long long; converting a larger
  // double would be undefined.
  const auto n = static_cast<long long>(std::min(rounded, 9.0e15));
  if (n < 60) return QString::number(n) + " s";
  if (n >= 3600) return QString::number(n / 3600) + " h " + QString::number(n % 3600 / 60) + " min";
  return QString::number(n / 60) + " min " + QString::number(n % 60) + " s";
}

namespace {
constexpr double minimumZoom = 1;
constexpr double maximumZoom = 4;
// A wheel step zooms as a pinch to twice the size does.
constexpr double wheelStepScale = 2;
}  // namespace

// The scale is relative to the gesture's start, yet it is multiplied into the zoom at every
// update, so the small exponent damps it: a scale of 2 enlarges by about 1.057 per update. The
// zoom stays within 1 to 4.
void Zoom::pinch(double scale, QPointF focalMove) {
  const double factor = scale == 1 ? 1 : std::pow(scale, 0.08);
  zoom = std::clamp(zoom * factor, minimumZoom, maximumZoom);
  if (zoom > 1) {
    pan += focalMove;
  } else {
    // At zoom 1 the box fits the area again, so a leftover pan would only push it off centre.
    pan = {0, 0};
  }
}

// One step up gives pinch() a scale of 2, one step down 0.5, so 25 steps lead from zoom 1 to 4.
// Zero steps give scale 1, which leaves the zoom alone.
void Zoom::wheel(double steps, QPointF focalMove) { pinch(std::pow(wheelStepScale, steps), focalMove); }

void Zoom::doubleTap() {
  if (zoom > 1) {
    zoom = 1;
    pan = {0, 0};
  } else {
    // The pan needs no reset here: whenever the zoom is back at 1 the pan has been cleared too.
    zoom = 3;
  }
}

// Moves count y upwards from the bed's front edge while the painter counts downwards, so y is
// flipped. With a 400 mm bed in a box 800 wide and 600 high, s is 2 and a move to (10, 20) lands
// at (20, 560). The scale comes from the widths alone, so the box must have the bed's proportions,
// as boxIn() gives it.
void paintMoves(QPainter& painter, std::span<const double> moves, QSizeF bed, QSizeF boxSize, bool travel) {
  if (!(bed.width() > 0) || !(boxSize.width() > 0) || !(boxSize.height() > 0)) return;
  const double s = boxSize.width() / bed.width();
  const double height = boxSize.height();
  const QColor burn(0x2E, 0x17, 0x08);
  const QColor rapid(0x00, 0x7A, 0xFF);
  // The burn line is 0.12 mm wide on the bed, but at least 0.6 box pixels, so it doesn't vanish on
  // a small preview.
  const double penWidth = std::max(0.6, s * 0.12);
  // Integer division: numbers left over after the last full group of four are ignored.
  const std::size_t groups = moves.size() / 4;
  // Device pixels per box pixel: a photo's burn is millions of moves a pixel
  // or two long, too many for Qt's stroker.
  const double scale = thin_lines::deviceScale(painter);
  // Lines up to 1.5 device pixels wide take the quick path. At s = 2 the pen is 0.6 wide, so on a
  // screen with two device pixels per box pixel it is 1.2 and goes this way; zoomed in far enough,
  // the same burn goes to Qt's stroker below.
  if (scale > 0 && penWidth * scale <= 1.5) {
    thin_lines::Sheet sheet(painter, QRectF(QPointF(0, 0), boxSize));
    if (sheet.isNull()) return;
    const thin_lines::Ink burnInk(burn), rapidInk(rapid);
    // From millimetres straight to device pixels, as the sheet is addressed in its own pixels and
    // not in the painter's units.
    const double k = s * scale;
    const double burnCoverage = std::min(1.0, penWidth * scale);
    const QPointF origin = sheet.toPixel(QPointF(0, height));
    QPointF pen = origin;
    for (std::size_t g = 0; g < groups; ++g) {
      const double* move = &moves[g * 4];
      const QPointF point(origin.x() + move[0] * k, origin.y() - move[1] * k);
      if (move[2] > 0) {
        // Opacity runs from just above 0.25 for the weakest burn to 1 at full power, so faint work
        // stays visible; power 0.5 gives 0.625. A pen thinner than a pixel lowers the coverage
        // further.
        sheet.line(pen, point, burnInk, burnCoverage * std::clamp(0.25 + 0.75 * move[2], 0.0, 1.0));
      } else if (travel && move[3] == 0) {
        // Matches the half-opaque, 0.5 wide travel pen of the stroker path below.
        sheet.line(pen, point, rapidInk, 0.5 * std::min(1.0, 0.5 * scale));
      }
      // The position advances even for moves that aren't drawn, such as hidden rapids or moves
      // with a speed but no power; otherwise the next line would start in the wrong place.
      pen = point;
    }
    sheet.drawOn(painter);
    return;
  }
  QPen burnPen(burn, penWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  QPen travelPen(rapid, 0.5);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  QPointF pen(0, height);
  // Runs of burn moves at one power go out as one polyline.
  std::vector<QPointF> run;
  double runOpacity = -1;
  // Draws the collected run and empties it. One polyline is stroked as a single shape, so a
  // half-transparent burn doesn't darken at each joint as separate overlapping lines would.
  auto flush = [&] {
    if (run.size() >= 2) {
      painter.setOpacity(runOpacity);
      painter.setPen(burnPen);
      painter.drawPolyline(run.data(), int(run.size()));
    }
    run.clear();
  };
  for (std::size_t g = 0; g < groups; ++g) {
    const double* move = &moves[g * 4];
    const QPointF point(move[0] * s, height - move[1] * s);
    if (move[2] > 0) {
      const double opacity = std::clamp(0.25 + 0.75 * move[2], 0.0, 1.0);
      // The empty check matters after a rapid: the power may be the same as before, but the new
      // run still needs its starting point.
      if (opacity != runOpacity || run.empty()) {
        flush();
        runOpacity = opacity;
        run.push_back(pen);
      }
      run.push_back(point);
    } else {
      flush();
      if (travel && move[3] == 0) {
        painter.setOpacity(0.5);
        painter.setPen(travelPen);
        painter.drawLine(pen, point);
      }
    }
    pen = point;
  }
  // The loop flushes only on a change, so the last run is still waiting here.
  flush();
  painter.restore();
}

namespace {

// Standard Base64 straight into `out` (exactly `size` bytes): false for any
// other character, padding anywhere but the end, or another length.
bool decodeBase64(std::string_view text, unsigned char* out, std::size_t size) {
  // A function's static is initialised once even when several threads arrive together, which the
  // side by side pieces of pictureFromAnswer() rely on. "=" is not in the alphabet and so stays
  // -1, which rejects padding inside the full groups.
  static const auto table = [] {
    std::array<std::int16_t, 256> values{};
    values.fill(-1);
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i) values[static_cast<unsigned char>(alphabet[i])] = std::int16_t(i);
    return values;
  }();
  // The text must hold exactly the groups that `size` bytes need: 4 bytes take 8 characters, since
  // 6 is at least 4 and below 7. The loops below read and write without further bounds checks
  // because of this.
  if (text.size() % 4 != 0 || text.size() / 4 * 3 < size || text.size() / 4 * 3 >= size + 3) return false;
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t whole = size / 3;  // groups of four that give three bytes
  for (std::size_t g = 0; g < whole; ++g, in += 4, out += 3) {
    const std::int32_t word = std::int32_t(table[in[0]]) << 18 | std::int32_t(table[in[1]]) << 12 |
                              std::int32_t(table[in[2]]) << 6 | std::int32_t(table[in[3]]);
    if (word < 0) return false;  // a -1 anywhere sets the sign bit
    out[0] = static_cast<unsigned char>(word >> 16);
    out[1] = static_cast<unsigned char>(word >> 8);
    out[2] = static_cast<unsigned char>(word);
  }
  // One or two bytes are left for a last group that ends in "==" or "=". For one byte, "QQ=="
  // gives 16 << 18 | 16 << 12 = 0x410000, whose top byte is 0x41.
  const std::size_t rest = size - whole * 3;
  if (rest == 0) return true;
  const int first = table[in[0]], second = table[in[1]];
  // With one byte left the third character must be padding, checked below, so it isn't looked up:
  // its -1 would fail the group.
  const int third = rest == 2 ? table[in[2]] : 0;
  if (first < 0 || second < 0 || third < 0) return false;
  if (in[3] != '=' || (rest == 1 && in[2] != '=')) return false;
  const int word = first << 18 | second << 12 | third << 6;
  out[0] = static_cast<unsigned char>(word >> 16);
  if (rest == 2) out[1] = static_cast<unsigned char>(word >> 8);
  return true;
}

}  // namespace

// An answer without "ok", with wrong types or with broken Base64 ends as a null picture, because
// the exceptions are caught here and don't reach the caller.
QImage pictureFromAnswer(const std::string& answer) {
  try {
    std::string_view rgba;
    // The pixel text is kept out of the parsed tree and comes back as a view, still in its quotes.
    // The view is used while `answer` is alive.
    const Json read = json_reader::readPuttingAside(answer, "rgba", rgba);
    const Json& ok = read.at("ok");
    const auto width = ok.at("width").get<long long>();
    const auto height = ok.at("height").get<long long>();
    // The limit on each side also keeps width * height * 4 far from overflowing.
    if (width <= 0 || height <= 0 || width > 1 << 15 || height > 1 << 15) return {};
    if (rgba.size() < 2 || rgba.front() != '"' || rgba.back() != '"') return {};
    QImage picture(int(width), int(height), QImage::Format_RGBA8888);
    // The decoder writes the pixels as one unbroken block, which is only right when the rows have
    // no padding between them.
    if (picture.isNull() || picture.bytesPerLine() != width * 4) return {};
    // Decoded in place, in a few pieces side by side: a 4096-pixel picture
    // is 64 MB, its text 90 MB.
    const std::string_view text = rgba.substr(1, rgba.size() - 2);
    const std::size_t size = std::size_t(width * height * 4);
    if (text.size() % 4 != 0 || text.size() / 4 * 3 < size || text.size() / 4 * 3 >= size + 3) return {};
    const std::size_t groups = size / 3;
    // Below 262144 groups, about 786 KB of pixels, a single piece does the work.
    const std::size_t pieces = groups < (1 << 18) ? 1 : 4;
    const std::size_t each = groups / pieces;
    // Plain chars and not vector<bool>, which packs its flags into shared bytes that pieces
    // running at once would overwrite for each other.
    std::vector<char> good(pieces, 0);
    auto decodePiece = [&](std::size_t piece) {
      const std::size_t first = piece * each;
      const bool last = piece + 1 == pieces;
      // Pieces are cut between groups, four characters to three bytes, so each decodes alone into
      // its own part of the picture. The last one also takes the groups the division left over and
      // the padded tail. For 10 groups in 4 pieces, three take 2 groups and the last takes 4.
      const std::size_t bytes = last ? size - first * 3 : each * 3;
      const std::size_t chars = last ? text.size() - first * 4 : each * 4;
      good[piece] = decodeBase64(text.substr(first * 4, chars), picture.bits() + first * 3, bytes);
    };
    side_by_side::run(pieces, decodePiece);
    if (std::find(good.begin(), good.end(), 0) != good.end()) return {};
    return picture;
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace burn_preview

// The picture area: the bed-shaped box, zoomed and panned, with the
// engine's picture or the fallback drawing.
class BurnPictureArea : public QWidget {
 public:
  explicit BurnPictureArea(BurnPreview& page) : QWidget(&page), page_(page) {
    setObjectName("burnPicture");
    grabGesture(Qt::PinchGesture);
  }

 protected:
  // The card is placed first, then the picture is requested for the box below it. Later resizes
  // send nothing while the travel setting is unchanged, as render() remembers it.
  void resizeEvent(QResizeEvent*) override {
    page_.placeFrameCard();
    const QRectF box = page_.boxIn(rect());
    page_.render(page_.travel(), box.size());
  }

  // Picks the best drawing available: the engine's picture, then the moves drawn directly, then
  // the worker's drawing. With none of these it starts reading the moves and shows the bare bed;
  // the end of the reading repaints.
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setClipRect(rect());
    const QRectF fitted = page_.boxIn(rect());
    const burn_preview::Zoom& zoom = page_.zoom_;
    const QPointF centre = fitted.center();
    const QSizeF size = fitted.size() * zoom.zoom;
    // Zooming grows the box about the fitted box's centre, and the pan then shifts it.
    const QRectF box(centre - QPointF(size.width() / 2, size.height() / 2) + zoom.pan, size);
    painter.fillRect(box, QColor::fromRgba(0xFFE8CFA6));
    if (!page_.picture_.isNull()) {
      painter.setRenderHint(QPainter::SmoothPixmapTransform, zoom.zoom <= 1.5);
      painter.drawImage(box, page_.picture_);
    } else if (page_.movesReady_ && page_.result_.moves().size() <= page_.drawnOnWorkerFrom) {
      painter.save();
      painter.translate(box.topLeft());
      // Drawn at the zoomed size, so the lines are laid out anew at each zoom and not stretched
      // like a picture.
      burn_preview::paintMoves(painter, page_.result_.moves(), page_.bed(), box.size(), page_.travel());
      painter.restore();
    } else if (page_.movesReady_) {
      // Millions of moves take longer than a frame to draw: they are drawn
      // once on a worker at the unzoomed size, and stretched meanwhile.
      page_.drawFallback(fitted.size(), devicePixelRatioF());
      if (!page_.fallback_.isNull()) painter.drawImage(box, page_.fallback_);
    } else {
      page_.readMoves();
    }
    painter.setPen(QPen(QColor(0x8E, 0x8E, 0x93), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(box.adjusted(0.5, 0.5, -0.5, -0.5));
  }

  bool event(QEvent* event) override {
    if (event->type() == QEvent::Gesture) {
      auto* gestures = static_cast<QGestureEvent*>(event);
      if (auto* pinch = static_cast<QPinchGesture*>(gestures->gesture(Qt::PinchGesture))) {
        const QPointF focal = pinch->centerPoint();
        // Without this the first update would measure its move from the end of the previous
        // gesture and make the bed jump.
        if (pinch->state() == Qt::GestureStarted) focal_ = focal;
        page_.zoom_.pinch(pinch->totalScaleFactor(), focal - focal_);
        focal_ = focal;
        update();
        return true;
      }
    }
    return QWidget::event(event);
  }

  void wheelEvent(QWheelEvent* event) override {
    // A step is 120 units of the angle. The focal move is zero, so the wheel changes the zoom and
    // leaves the pan as it is, unless the zoom falls back to 1.
    page_.zoom_.wheel(event->angleDelta().y() / 120.0, {0, 0});
    update();
    event->accept();
  }

  void mouseDoubleClickEvent(QMouseEvent* event) override {
    page_.zoom_.doubleTap();
    update();
    event->accept();
  }

 private:
  BurnPreview& page_;
  // The pinch's focal point at its last update, from which the next move is measured.
  QPointF focal_;
};

namespace {

// The frame card's distance from the picture area's top edge.
constexpr int frameCardTop = 12;

// The white card (85 % opaque) that holds the framing control over the picture.
class FloatingCard : public QWidget {
 public:
  explicit FloatingCard(QWidget* content, QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 6, 8, 6);
    layout->addWidget(content);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    widgets::fillRounded(painter, QRectF(rect()), QColor(255, 255, 255, 217), 12);
  }
};

// A row of a card whose sentence wraps onto as many lines as it needs.
QLabel* sentenceRow(const QString& text) {
  auto* row = new QLabel(text);
  row->setObjectName("sentenceRow");
  row->setWordWrap(true);
  row->setFont(widgets::kitFont(17));
  row->setContentsMargins(16, 11, 16, 11);
  row->setMinimumHeight(44);
  return row;
}

// A colour turns the note into a warning with the matching icon; without one it is plain
// information.
QWidget* noteCard(const QString& text, std::optional<QColor> colour = {}) {
  auto* note = new widgets::Note(colour ? widgets::Icon::Warning : widgets::Icon::Info, text, colour);
  auto* card = new widgets::GroupCard({note});
  return card;
}

}  // namespace

BurnPreview::BurnPreview(AppState& state, BurnResult result, std::function<void()> send, FrameAction frame,
                         QWidget* parent)
    : QWidget(parent), state_(state), result_(std::move(result)), send_(std::move(send)), frame_(std::move(frame)) {
  setObjectName("burnPreview");
  setAutoFillBackground(true);
  auto* page = new QVBoxLayout(this);
  page->setContentsMargins(0, 0, 0, 0);
  page->setSpacing(0);

  auto* bar = new QWidget;
  bar->setFixedHeight(60);
  auto* barRow = new QHBoxLayout(bar);
  barRow->setContentsMargins(16, 0, 16, 0);
  auto* cancel = new widgets::ToolbarButton("Cancel", [this] { emit closeRequested(); });
  cancel->setObjectName("cancel");
  auto* title = new QLabel("Burn Preview");
  title->setFont(widgets::kitFont(17, QFont::DemiBold));
  title->setAlignment(Qt::AlignCenter);
  auto* sendButton = new widgets::PillButton("Send to Laser", {.filled = true}, [this] {
    // Sending comes before the signal, because the owner removes the page when it is emitted.
    if (send_) send_();
    emit closeRequested();
  });
  sendButton->setObjectName("sendToLaser");
  barRow->addWidget(cancel);
  barRow->addWidget(title, 1);
  barRow->addWidget(sendButton);
  page->addWidget(bar);

  auto* row = new QHBoxLayout;
  row->setSpacing(0);
  area_ = new BurnPictureArea(*this);
  frameButton_ = new FrameButton(
      state_, [this](std::function<void(std::optional<QString>)> done) { this->frame(std::move(done)); }, true);
  // The card is a child of the picture area but in no layout, so it can float over the picture;
  // placeFrameCard() sets its geometry. The area must therefore exist first.
  frameCard_ = new FloatingCard(frameButton_, area_);
  frameCard_->setObjectName("previewFrameCard");
  row->addWidget(area_, 1);
  auto* divider = new QWidget;
  divider->setFixedWidth(1);
  divider->setAutoFillBackground(true);
  QPalette line = divider->palette();
  line.setColor(QPalette::Window, widgets::separator);
  divider->setPalette(line);
  row->addWidget(divider);
  auto* side = new QScrollArea;
  side->setObjectName("previewSide");
  side->setFixedWidth(320);
  side->setWidgetResizable(true);
  side->setFrameShape(QFrame::NoFrame);
  auto* sideContent = new QWidget;
  column_ = new QVBoxLayout(sideContent);
  column_->setContentsMargins(16, 0, 16, 24);
  column_->setSpacing(8);
  side->setWidget(sideContent);
  row->addWidget(side);
  page->addLayout(row, 1);

  build();
  // Rebuilt a turn later, never inside the control whose tap changed things.
  auto* rebuild = new Coalescer(
      [this] {
        build();
        area_->update();
      },
      this);
  connect(&state_, &AppState::changed, rebuild, &Coalescer::request);
}

// Missing or malformed bed data gives an invalid size with negative sides, which the callers'
// "greater than 0" checks turn away.
QSizeF BurnPreview::bed() const {
  const Json& bed = result_.info().value("bed", Json());
  if (!bed.is_array() || bed.size() != 2 || !bed[0].is_number() || !bed[1].is_number()) return {};
  return {bed[0].get<double>(), bed[1].get<double>()};
}

bool BurnPreview::travel() const { return state_.prefs().truth("preview.travel").value_or(false); }

// The largest box with the bed's proportions inside the margins, centred. For a 400 by 300 bed in
// an inner area of 1000 by 600, the full width would need a height of 750, so the height decides
// and the box is 800 by 600. An empty box means there is nothing to show.
QRectF BurnPreview::boxIn(const QRectF& area) const {
  // The bed lies below the frame card's band, so no work at its back edge
  // hides under the card.
  const double band = frameCard_ ? frameCardTop + frameCard_->sizeHint().boundedTo(area_->size()).height() : 0;
  const QRectF inner = area.adjusted(16, band + 16, -16, -16);
  const QSizeF bedSize = bed();
  if (!(bedSize.width() > 0) || !(bedSize.height() > 0) || inner.width() <= 0 || inner.height() <= 0) return {};
  const double aspect = bedSize.width() / bedSize.height();
  QSizeF size(inner.width(), inner.width() / aspect);
  if (size.height() > inner.height()) size = QSizeF(inner.height() * aspect, inner.height());
  return {inner.center() - QPointF(size.width() / 2, size.height() / 2), size};
}

void BurnPreview::build() {
  // takeAt() only hands the item over, so both the widget and its item are deleted here. The
  // stretch at the end has no widget, and deleting null does nothing.
  while (QLayoutItem* item = column_->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  const Json& info = result_.info();
  auto add = [this](QWidget* widget) { column_->addWidget(widget); };
  add(widgets::sectionHeader("Time"));
  auto* estimated = new widgets::GroupRow("Estimated");
  estimated->setObjectName("estimated");
  const Json& seconds = info.value("estimatedSeconds", Json(0));
  auto* time = new QLabel(burn_preview::duration(seconds.is_number() ? seconds.get<double>() : 0));
  time->setObjectName("estimatedTime");
  estimated->setTrailing(time);
  add(new widgets::GroupCard({estimated}));
  add(widgets::footnote("From speeds and acceleration. Real jobs can run a little longer."));

  add(widgets::sectionHeader("Layers, in burn order"));
  std::vector<QWidget*> layers;
  if (const Json& list = info.value("layers", Json::array()); list.is_array()) {
    for (const Json& layer : list) {
      layers.push_back(new LayerRow(QString::fromStdString(layer.value("name", std::string())),
                                    QString::fromStdString(layer.value("detail", std::string()))));
    }
  }
  add(new widgets::GroupCard(layers));

  if (info.value("rotary", false)) add(noteCard("Rotary on: Y moves are turned into the rotary's movement."));
  if (info.value("startsAtLaserPosition", false)) {
    add(noteCard("Burns at the laser's position, wherever the head is when you start it."));
  }
  if (info.value("outsideBed", false)) add(noteCard("Part of the design is outside the bed.", widgets::warning));
  if (const Json& skipped = info.value("skipped", Json::array()); skipped.is_array() && !skipped.empty()) {
    add(widgets::sectionHeader("Not burned"));
    std::vector<QWidget*> rows;
    for (const Json& sentence : skipped) {
      if (sentence.is_string()) rows.push_back(sentenceRow(QString::fromStdString(sentence.get<std::string>())));
    }
    auto* card = new widgets::GroupCard(rows);
    card->setObjectName("notBurned");
    add(card);
  }
  // The handler passes the new value straight to render(). Its "changed" signal also requests a
  // rebuild that deletes this very switch, which is why that rebuild has to wait.
  auto* travelRow = new widgets::SwitchRow("Show travel moves", travel(), [this](bool on) {
    state_.reportSave(state_.prefs().set("preview.travel", on));
    emit state_.changed();
    const QRectF box = boxIn(area_->rect());
    render(on, box.size());
  });
  travelRow->setObjectName("showTravel");
  add(new widgets::GroupCard({travelRow}));
  add(widgets::footnote("Pinch, scroll or double-click the preview to zoom in."));
  column_->addStretch(1);
}

// Asks the engine once per travel setting; a box without width doesn't count, so the next resize
// tries again. After a resize the existing picture is simply scaled to the new box.
void BurnPreview::render(bool travel, QSizeF boxSize) {
  if (requestedTravel_ == travel || !(boxSize.width() > 0)) return;
  requestedTravel_ = travel;
  const QSizeF bedSize = bed();
  if (!(bedSize.width() > 0) || !(bedSize.height() > 0)) return;
  const double fit = std::min(boxSize.width() / bedSize.width(), boxSize.height() / bedSize.height());
  Json request = Json::object();
  request["cmd"] = "renderBurn";
  // Four is also the highest zoom, so a picture at this scale still has a pixel for each device
  // pixel when fully zoomed in. A 400 mm bed in a box 800 wide, at a pixel ratio of 2, asks for 2
  // * 2 * 4 = 16 pixels per millimetre.
  request["pixelsPerMM"] = fit * devicePixelRatioF() * 4;
  request["travel"] = travel;
  const std::string text = request.dump();
  inBackground(
      this, [text] { return burn_preview::pictureFromAnswer(Engine::shared().exchange(text)); },
      [this](Outcome<QImage> outcome) {
        // A failure keeps what the page shows.
        if (!outcome.value || outcome.value->isNull()) return;
        picture_ = std::move(*outcome.value);
        area_->update();
      });
}

void BurnPreview::placeFrameCard() {
  const QSize wanted = frameCard_->sizeHint().boundedTo(area_->size());
  frameCard_->setGeometry((area_->width() - wanted.width()) / 2, frameCardTop, wanted.width(), wanted.height());
  frameCard_->raise();
}

void BurnPreview::readMoves() {
  // paintEvent() calls this on each repaint until the moves are ready. The reading flag is never
  // cleared, so the work starts once per page.
  if (readingMoves_ || movesReady_) return;
  readingMoves_ = true;
  // Hundreds of megabytes of numbers for a photo: read off the UI thread.
  // Until they are read, the page touches only the result's info.
  BurnResult result = result_;
  inBackground(
      this,
      [result] {
        (void)result.moves();
        return true;
      },
      [this](Outcome<bool>) {
        // From here on the UI thread may ask for the moves, in paintEvent() and drawFallback().
        movesReady_ = true;
        area_->update();
      });
}

void BurnPreview::drawFallback(QSizeF boxSize, double pixelRatio) {
  const QSize pixels = (boxSize * pixelRatio).toSize();
  const bool travelShown = travel();
  // Called at every repaint, so it returns unless the size in device pixels or the travel setting
  // differs from the last request. Both are noted before the work starts, so repaints in the
  // meantime don't start it again.
  if (pixels.isEmpty() || (fallbackPixels_ == pixels && fallbackTravel_ == travelShown)) return;
  fallbackPixels_ = pixels;
  fallbackTravel_ = travelShown;
  // Tells a late drawing from the current one: if a resize starts drawing 2 while 1 is still
  // running, the outcome of 1 finds the counter at 2 and is dropped.
  const int generation = ++fallbackGeneration_;
  BurnResult result = result_;
  const QSizeF bedSize = bed();
  inBackground(
      this,
      [result, bedSize, boxSize, pixelRatio, pixels, travelShown] {
        QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
        // Lets paintMoves() work in box units while the image holds device pixels.
        image.setDevicePixelRatio(pixelRatio);
        // A new QImage has undefined pixels, and the bed's colour has to show between the lines.
        image.fill(Qt::transparent);
        QPainter painter(&image);
        burn_preview::paintMoves(painter, result.moves(), bedSize, boxSize, travelShown);
        // Painting must be finished before the image is handed out, and the painter itself would
        // outlive the return expression.
        painter.end();
        return image;
      },
      [this, generation](Outcome<QImage> outcome) {
        if (generation != fallbackGeneration_ || !outcome.value) return;
        fallback_ = std::move(*outcome.value);
        area_->update();
      });
}

void BurnPreview::frame(std::function<void(std::optional<QString>)> done) {
  // Without a framing action the caller gets the answer that means framing started, with no
  // sentence.
  if (!frame_) return done(std::nullopt);
  // The answer may come after the page is gone. The problem is then not shown, but `done` is still
  // called, so the one waiting for it gets its answer.
  QPointer<BurnPreview> page(this);
  frame_([page, done = std::move(done)](std::optional<QString> sentence) {
    if (page && sentence) widgets::showProblem(page, sentence, "Can't frame");
    done(sentence);
  });
}
