/*
 * Shows a modal sheet inside an Overlay. showSheet creates the overlay, builds the Sheet on it,
 * hands it over as the overlay's panel and returns a future. The overlay then asks placeIn for a
 * rectangle; that measures the body and lets steadyPlace settle the top edge and height. When the
 * body's layout changes, the frame's event filter has the overlay place it again. Cancel, an
 * accepted action, a click on the ground and Escape all end in Overlay::dismiss, whose closed()
 * signal finishes the future.
 */
#include "app/widgets/sheet.hpp"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPromise>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <memory>

#include "app/widgets/kit.hpp"
#include "app/widgets/overlay.hpp"

namespace sheets {

namespace {

constexpr int headerHeight = 52;
constexpr int noActionSpace = 72;
constexpr double cornerRadius = 14;
const QColor sheetGround{0xF2, 0xF2, 0xF7};

class HeaderButton : public widgets::TapControl {
 public:
  HeaderButton(QString label, bool semibold, std::function<void()> action, QWidget* parent)
      : TapControl(parent), label_(std::move(label)), semibold_(semibold) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAction(std::move(action));
  }
  QSize sizeHint() const override {
    // Measured with the same face() that paintContent draws with, so the fixed width fits the
    // label; rounding up and the 4 spare pixels keep its edges from being cut.
    return {int(std::ceil(QFontMetricsF(face()).horizontalAdvance(label_))) + 4, 36};
  }

 protected:
  void paintContent(QPainter& painter) override {
    painter.setOpacity(pressed() ? 0.5 : 1.0);
    painter.setFont(face());
    painter.setPen(widgets::accent);
    painter.drawText(QRectF(rect()), Qt::AlignCenter, label_);
  }

 private:
  QFont face() const { return widgets::kitFont(17, semibold_ ? QFont::DemiBold : QFont::Normal); }
  QString label_;
  bool semibold_;
};

}  // namespace

Sheet::Sheet(widgets::Overlay& overlay, SheetOptions options)
    : SheetFrame(overlay), options_(std::move(options)), header_(new QWidget(this)), scroller_(new QScrollArea(this)) {
  setObjectName("sheet");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  header_->setObjectName("sheetHeader");
  header_->setFixedHeight(headerHeight);
  auto* row = new QHBoxLayout(header_);
  row->setContentsMargins(16, 0, 16, 0);
  row->setSpacing(8);
  cancel_ = new HeaderButton(options_.cancel, false, [this] { close(); }, header_);
  cancel_->setObjectName("sheetCancel");
  title_ = new QLabel(options_.title, header_);
  title_->setObjectName("sheetTitle");
  title_->setFont(widgets::kitFont(17, QFont::DemiBold));
  title_->setAlignment(Qt::AlignCenter);
  // Ignored drops the label's own width from the layout, so a long title is cut short instead of
  // pushing the buttons out.
  title_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  row->addWidget(cancel_);
  row->addWidget(title_, 1);
  if (options_.action) {
    action_ = new HeaderButton(*options_.action, true, [this] { act(); }, header_);
    action_->setObjectName("sheetAction");
    row->addWidget(action_);
  } else {
    // Stands in for the action button's width, so the title stays near the middle.
    auto* spacer = new QWidget(header_);
    spacer->setObjectName("sheetSpacer");
    spacer->setFixedSize(noActionSpace, 1);
    row->addWidget(spacer);
  }
  column->addWidget(header_);

  scroller_->setObjectName("sheetScroller");
  scroller_->setFrameShape(QFrame::NoFrame);
  scroller_->setWidgetResizable(true);
  scroller_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroller_->viewport()->setAutoFillBackground(false);
  content_ = new QWidget;
  content_->setObjectName("sheetContent");
  content_->setAutoFillBackground(false);
  auto* inset = new QVBoxLayout(content_);
  inset->setContentsMargins(16, 0, 16, 20);
  inset->setSpacing(0);
  // The builder receives a sheet still under construction: the header and scroller exist, but
  // body() is null until it returns. A null result leaves the content empty.
  if (options_.body) body_ = options_.body(*this);
  if (body_) inset->addWidget(body_);
  inset->addStretch(0);
  scroller_->setWidget(content_);
  followSize(content_);
  column->addWidget(scroller_, 1);
}

QRect Sheet::placeIn(const QSize& area) {
  const int width = std::max(0, std::min(int(std::floor(options_.width)), area.width()));
  QLayout* inset = content_->layout();
  // Wrapped text gets taller as the sheet gets narrower, so the height is taken for the width just
  // chosen when the layout supports it.
  const int bodyHeight = inset->hasHeightForWidth() ? inset->totalHeightForWidth(width) : inset->totalSizeHint().height();
  return steadyPlace(area, width, headerHeight + bodyHeight, int(std::floor(0.85 * area.height())));
}

void Sheet::close() { overlay_.dismiss(); }

void Sheet::act() {
  if (acting_) return;
  acting_ = true;
  // Taking the focus makes a field being typed in commit first.
  if (QWidget* focused = QApplication::focusWidget()) focused->clearFocus();
  // Callback and guarded pointer are copied because the sheet may be gone before the queued turn,
  // or be destroyed by the action itself.
  QPointer<Sheet> self(this);
  auto onAction = options_.onAction;
  // A later turn, queued behind whatever the focus change set off.
  QTimer::singleShot(0, qApp, [self, onAction] {
    const bool done = !onAction || onAction();
    if (!self) return;
    // acting_ stays true here, so another press before the overlay is deleted does nothing; only a
    // refusal allows a new try.
    if (done) self->close();
    else self->acting_ = false;
  });
}

void SheetFrame::followSize(QWidget* body) {
  followed_ = body;
  body->installEventFilter(this);
}

QRect SheetFrame::steadyPlace(const QSize& area, int width, int wanted, int tallest) {
  wanted = std::min(wanted, tallest);
  // placedIn_ starts as an invalid size, so the first call centres. In an area 800 high with
  // tallest 680, a wanted height of 400 gives top 200 and bottom limit 740. If the body then wants
  // 600, top stays 200 and the height stops at 540.
  if (area != placedIn_) {
    placedIn_ = area;
    top_ = (area.height() - wanted) / 2;
  }
  // A sheet that moved as its body changed would move its buttons from
  // under the pointer.
  const int bottom = area.height() - (area.height() - tallest) / 2;
  const int height = std::max(0, std::min(wanted, bottom - top_));
  return {(area.width() - width) / 2, top_, width, height};
}

void SheetFrame::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(sheetGround);
  painter.drawRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
}

void SheetFrame::resizeEvent(QResizeEvent* event) {
  QPainterPath rounded;
  rounded.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
  // The mask clips the child widgets too; the rounded ground alone would not keep them out of the
  // corners.
  setMask(QRegion(rounded.toFillPolygon().toPolygon()));
  QWidget::resizeEvent(event);
}

bool SheetFrame::eventFilter(QObject* watched, QEvent* event) {
  // The filter sees the request before the body does, so placing waits a turn for the layout to
  // take in the change.
  if (watched == followed_ && event->type() == QEvent::LayoutRequest)
    QTimer::singleShot(0, this, [this] { overlay_.placePanel(); });
  return QWidget::eventFilter(watched, event);
}

QFuture<void> showSheet(QWidget* context, SheetOptions options) {
  auto promise = std::make_shared<QPromise<void>>();
  promise->start();
  QFuture<void> future = promise->future();
  if (!context) {
    promise->finish();
    return future;
  }
  // The overlay needs its placing function before the sheet exists, and the sheet needs the
  // overlay; this holder is filled in between.
  auto sheetHolder = std::make_shared<QPointer<Sheet>>();
  auto* overlay = new widgets::Overlay(
      context->window(),
      [sheetHolder](const QSize& area) { return *sheetHolder ? (*sheetHolder)->placeIn(area) : QRect(); }, nullptr);
  overlay->setOnOutside([overlay] { overlay->dismiss(); });
  overlay->setFocusFallback(context);
  // If the overlay is destroyed without dismiss(), closed() is not emitted; the promise is then
  // released unfinished, which cancels the future.
  QObject::connect(overlay, &widgets::Overlay::closed, [promise] { promise->finish(); });
  auto* sheet = new Sheet(*overlay, std::move(options));
  *sheetHolder = sheet;
  // Places the sheet at once, so the holder must be filled by now or the rectangle would be empty.
  overlay->setPanel(sheet);
  return future;
}

}  // namespace sheets
