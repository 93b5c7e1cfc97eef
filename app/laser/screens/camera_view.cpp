/*
 * Draws the live picture of a camera feed, in a card and over a whole window, and tells the feed
 * when somebody is looking. The feed's changed signal reaches the card and the picture separately:
 * the card picks which content to build by a key, the picture picks between a waiting line, an
 * error and the newest frame. A wrapper around the picture registers a viewer with the feed and
 * gives it back on destruction, so the lifetime of the widgets decides the count. The feed is held
 * through a QPointer because the widgets may outlive it. The show-or-hide choice lives in the
 * preferences and is read again at each refresh.
 */
#include "app/laser/screens/camera_view.hpp"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QVBoxLayout>

#include "app/base/refresh.hpp"
#include "app/laser/bridge/camera_feed.hpp"
#include "app/state/app_state.hpp"
#include "app/system/platform.hpp"
#include "app/widgets/dialogs.hpp"

namespace camera_view {

QString sentence(const QString& text) {
  // Indexing the first character needs at least one, so the empty text leaves before that. "camera
  // is busy" comes back as "Camera is busy.", and "Camera is busy." comes back unchanged.
  if (text.isEmpty()) return text;
  QString result = text;
  result[0] = result[0].toUpper();
  if (!result.endsWith('.')) result += '.';
  return result;
}

}  // namespace camera_view

namespace {

constexpr const char* showKey = "camera.show";

QLabel* greyText(const QString& text, double points, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setFont(widgets::kitFont(points));
  label->setWordWrap(true);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, widgets::secondaryText);
  label->setPalette(palette);
  return label;
}

QString qt(const std::string& text) { return QString::fromStdString(text); }

// The dark rounded ground under the picture's error line.
class ErrorPill : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    // An alpha of 153 out of 255 is 60 % black, so the frame stays visible behind the error.
    widgets::fillRounded(painter, QRectF(rect()), QColor(0, 0, 0, 153), 10);
  }
};

}  // namespace

// ---- CameraWatching

CameraWatching::CameraWatching(CameraFeed& feed, QWidget* child, QWidget* parent)
    : QWidget(parent), feed_(&feed), child_(child) {
  setObjectName("cameraWatching");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  // The child is taken over from whatever parent it had, so callers may create it without one; it
  // is deleted along with this widget.
  child_->setParent(this);
  layout->addWidget(child_);
}

CameraWatching::~CameraWatching() {
  // Gives back exactly the one viewer that showEvent took. A widget that was never shown has taken
  // none, and a feed that is already gone leaves the QPointer null, so neither case calls
  // unwatch().
  if (watching_ && feed_) feed_->unwatch();
}

void CameraWatching::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Show events come again after each hide. The flag lets the first one through, so watch() is
  // called once and the single unwatch() of the destructor balances it. Hiding alone does not end
  // the watching.
  if (watching_ || !feed_) return;
  watching_ = true;
  feed_->watch();
}

// ---- CameraPicture

CameraPicture::CameraPicture(CameraFeed& feed, QWidget* parent) : QWidget(parent), feed_(&feed) {
  setObjectName("cameraPicture");
  QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  // The policy flag makes a parent layout ask heightForWidth(), which is what keeps the widget at
  // 4:3 as its width changes.
  policy.setHeightForWidth(true);
  setSizePolicy(policy);

  starting_ = new QWidget(this);
  starting_->setObjectName("cameraStarting");
  auto* column = new QVBoxLayout(starting_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  column->addWidget(new widgets::Spinner(QColor(Qt::white), starting_), 0, Qt::AlignHCenter);
  auto* turning = new QLabel("Turning the camera on…", starting_);
  turning->setFont(widgets::kitFont(12));
  turning->setStyleSheet("color: rgba(255, 255, 255, 204);");
  column->addWidget(turning, 0, Qt::AlignHCenter);

  errorPill_ = new ErrorPill(this);
  auto* errorLine = new QHBoxLayout(errorPill_);
  errorLine->setContentsMargins(8, 8, 8, 8);
  errorLine->setSpacing(0);  // the icon brings its own gap before the text
  errorLine->addWidget(new widgets::IconLabel({}, widgets::Icon::CameraOff, Qt::white, 12, QFont::DemiBold, errorPill_),
                       0, Qt::AlignTop);
  error_ = new QLabel(errorPill_);
  error_->setObjectName("cameraError");
  error_->setFont(widgets::kitFont(12, QFont::DemiBold));
  error_->setWordWrap(true);
  error_->setStyleSheet("color: white;");
  errorLine->addWidget(error_, 1);

  badge_ = new widgets::EverySecond({}, this);
  badge_->setObjectName("cameraBadge");
  badgeLabel_ = new QLabel(badge_);
  badgeLabel_->setFont(widgets::kitFont(11, QFont::Bold));
  badge_->layout()->addWidget(badgeLabel_);
  // The builder gives the badge a second way to read live() again, apart from the feed's signal.
  // The label has to exist before the builder is handed over, since updateBadge() writes to it.
  badge_->setBuilder([this](widgets::EverySecond&, const QDateTime&) { updateBadge(); });
  connect(&feed, &CameraFeed::changed, this, &CameraPicture::refresh);
  // The first refresh comes last because it shows, hides and measures the children made above.
  refresh();
}

QString CameraPicture::badgeText() const {
  // isHidden() reads the badge's own flag, which refresh() sets, so the answer does not depend on
  // whether the window is on screen. The bullet and the space after it are dropped: "● Live" gives
  // "Live".
  if (badge_->isHidden()) return {};
  QString text = badgeLabel_->text();
  return text.startsWith(QChar(0x25CF)) ? text.mid(2) : text;
}

void CameraPicture::updateBadge() {
  const bool live = feed_ && feed_->live();
  // The dot before "Live" is a bullet of the face, white like the text.
  badgeLabel_->setText(live ? QString::fromUtf8("\u25CF Live") : QString::fromUtf8("Waiting…"));
  badgeLabel_->setStyleSheet(live ? "color: white; background: rgba(255, 59, 48, 217); border-radius: 9px; padding: 2px 8px;"
                                  : "color: white; background: rgba(142, 142, 147, 179); border-radius: 9px; padding: 2px 8px;");
  badge_->adjustSize();
}

QRectF CameraPicture::box() const {
  // Starts from the full width and falls back to the full height when the result would be too
  // tall. At 400 by 200 the first try gives a height of 300, so the height becomes 200, the width
  // about 266.7, and the box starts about 66.7 from the left.
  double w = width(), h = w * 3 / 4;
  if (h > height()) {
    h = height();
    w = h * 4 / 3;
  }
  return {(width() - w) / 2, (height() - h) / 2, w, h};
}

// An error wins over a picture: the pill shows and the badge hides, though paintEvent still draws
// the last frame beneath. "Turning the camera on…" needs both to be absent. The texts are set
// before place(), which measures them.
void CameraPicture::refresh() {
  const bool picture = feed_ && feed_->image();
  const bool failing = feed_ && feed_->error();
  starting_->setVisible(!picture && !failing);
  errorPill_->setVisible(failing);
  if (failing) error_->setText(camera_view::sentence(qt(*feed_->error())));
  const bool badge = picture && !failing;
  if (badge) updateBadge();
  badge_->setVisible(badge);
  place();
  update();
}

// The children sit in no layout, so they are laid by hand inside box(), after each refresh and
// each resize.
void CameraPicture::place() {
  const QRect inner = box().toAlignedRect();
  const QSize spin = starting_->sizeHint();
  starting_->setGeometry(QRect(QPoint(inner.center().x() - spin.width() / 2, inner.center().y() - spin.height() / 2), spin));
  // A wrapping label hints at a narrow width of its own: the pill takes the
  // whole line when it fits, and wraps only at the picture's width.
  const QMargins pad = errorPill_->layout()->contentsMargins();
  const int oneLine = pad.left() + errorPill_->layout()->itemAt(0)->sizeHint().width() +
                      QFontMetrics(error_->font()).horizontalAdvance(error_->text()) + 2 + pad.right();
  // In a box 400 wide the pill is at most 384. The lower bound of 0 covers a box narrower than the
  // 16 taken off, which would otherwise give a negative width.
  const int errorWidth = std::max(0, std::min(inner.width() - 16, oneLine));
  // The height has to follow from the width just chosen, since a narrower pill wraps into more
  // lines. The minimum hint is the floor under it.
  const int errorHeight = std::max(errorPill_->heightForWidth(errorWidth), errorPill_->minimumSizeHint().height());
  errorPill_->setGeometry(inner.center().x() - errorWidth / 2, inner.bottom() - 8 - errorHeight, errorWidth, errorHeight);
  badge_->adjustSize();
  badge_->move(inner.left() + 8, inner.top() + 8);
}

void CameraPicture::resizeEvent(QResizeEvent*) { place(); }

void CameraPicture::mouseReleaseEvent(QMouseEvent* event) {
  // The release must land inside the widget, so dragging off it before letting go cancels the tap.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) emit tapped();
}

void CameraPicture::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  const QRectF frame = box();
  QPainterPath rounded;
  rounded.addRoundedRect(frame, 10, 10);
  // The clip has to be set before the fill and the frame are drawn, or both would square off the
  // corners. The black ground is laid first and remains where there is no image or where the frame
  // leaves bars.
  painter.setClipPath(rounded);
  painter.fillRect(frame, Qt::black);
  if (!feed_ || !feed_->image()) return;
  const QImage& image = *feed_->image();
  if (image.isNull()) return;
  QSizeF size = image.size();
  // Keeps the frame's own shape: a 1280 by 720 image in a 400 by 300 box becomes 400 by 225, with
  // 37.5 of black above and below.
  size.scale(frame.size(), Qt::KeepAspectRatio);
  const QRectF target(frame.center().x() - size.width() / 2, frame.center().y() - size.height() / 2, size.width(),
                      size.height());
  painter.drawImage(target, image);
}

// ---- CameraFullScreen

CameraFullScreen* CameraFullScreen::open(QWidget* window, CameraFeed& feed) {
  auto* page = new CameraFullScreen(window, feed);
  page->setGeometry(window->rect());
  page->raise();
  page->show();
  page->setFocus(Qt::OtherFocusReason);
  auto* fade = new QGraphicsOpacityEffect(page);
  page->setGraphicsEffect(fade);
  // The animation belongs to the page, so closing the page in mid-fade ends it too. Clearing the
  // effect deletes it, which is why that waits for the finished signal.
  auto* animation = new QPropertyAnimation(fade, "opacity", page);
  animation->setDuration(200);
  animation->setStartValue(0.0);
  animation->setEndValue(1.0);
  // The effect goes once it has faded in: it would repaint the live picture
  // through an off-screen buffer for nothing.
  QObject::connect(animation, &QPropertyAnimation::finished, page, [page] { page->setGraphicsEffect(nullptr); });
  animation->start(QAbstractAnimation::DeleteWhenStopped);
  return page;
}

CameraFullScreen::CameraFullScreen(QWidget* window, CameraFeed& feed) : QWidget(window) {
  setObjectName("cameraFullScreen");
  setFocusPolicy(Qt::StrongFocus);
  // Promises Qt that paintEvent covers every pixel, so nothing is erased beforehand; paintEvent
  // keeps the promise by filling the whole rectangle with black.
  setAttribute(Qt::WA_OpaquePaintEvent);
  picture_ = new CameraPicture(feed);
  watching_ = new CameraWatching(feed, picture_, this);
  done_ = new widgets::PillButton("Done", {.filled = true}, [this] { close(); }, this);
  done_->setObjectName("cameraDone");
  // The button never takes the focus, so a click on it leaves the keys, Escape among them, with
  // the page.
  done_->setFocusPolicy(Qt::NoFocus);
  // The page lies over the window outside any layout, so nothing resizes it by itself. The filter
  // follows the window's resize events and passes them on.
  window->installEventFilter(this);
}

// QWidget::close() is not virtual: this one runs when called on a CameraFullScreen, not through a
// QWidget pointer. Deletion is deferred because the call can come from the "Done" button, a child
// of the page still busy with its click. A second call does nothing.
void CameraFullScreen::close() {
  if (closing_) return;
  closing_ = true;
  hide();
  deleteLater();
}

bool CameraFullScreen::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
  return QWidget::eventFilter(watched, event);
}

void CameraFullScreen::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    close();
    return;
  }
  QWidget::keyPressEvent(event);
}

void CameraFullScreen::resizeEvent(QResizeEvent*) {
  watching_->setGeometry(rect().adjusted(16, 16, -16, -16));
  const QSize size = done_->sizeHint();
  done_->setGeometry(width() - 16 - size.width(), 16, size.width(), size.height());
  // The button overlaps the top right of the picture's area, so it is raised to stay visible and
  // clickable.
  done_->raise();
}

void CameraFullScreen::paintEvent(QPaintEvent*) { QPainter(this).fillRect(rect(), Qt::black); }

// ---- BridgeCameraCard

BridgeCameraCard::BridgeCameraCard(AppState& state, CameraFeed& feed, std::function<void()> lineUp, QWidget* parent)
    : widgets::LaserCard({}, parent), state_(state), feed_(&feed), lineUp_(std::move(lineUp)) {
  setObjectName("cameraCard");
  auto* header = new QHBoxLayout;
  header->setSpacing(8);
  header->addWidget(widgets::cardTitle("Camera", this));
  cameraName_ = greyText({}, 12, this);
  cameraName_->setObjectName("cameraName");
  cameraName_->setWordWrap(false);
  // Ignoring the size hint lets a long name shrink with the header instead of widening the card.
  cameraName_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  header->addWidget(cameraName_, 1);
  toggle_ = new widgets::PillButton("Hide", {.small = true}, {}, this);
  toggle_->setObjectName("cameraToggle");
  header->addWidget(toggle_);
  column()->addLayout(header);
  column()->addSpacing(10);
  content_ = new KeyedSection(this);
  column()->addWidget(content_);
  connect(&feed, &CameraFeed::changed, this, &BridgeCameraCard::refresh);
  refresh();
}

void BridgeCameraCard::elideName() {
  // The tooltip holds the full name and is the source of each cut. Cutting the label's own text
  // would lose characters for good, and a card made wider could not show them again. The floor of
  // 40 serves a label not yet laid out.
  cameraName_->setText(
      cameraName_->fontMetrics().elidedText(cameraName_->toolTip(), Qt::ElideRight, std::max(40, cameraName_->width())));
}

void BridgeCameraCard::resizeEvent(QResizeEvent* event) {
  widgets::LaserCard::resizeEvent(event);
  // The name is cut to the width the header leaves it, once that is known.
  QMetaObject::invokeMethod(this, &BridgeCameraCard::elideName, Qt::QueuedConnection);
}

bool BridgeCameraCard::showing() const { return state_.prefs().truth(showKey).value_or(true); }

void BridgeCameraCard::showEvent(QShowEvent* event) {
  widgets::LaserCard::showEvent(event);
  // The information is asked for on the first show at most, and not at all when the feed already
  // knows whether the bridge supports a camera.
  if (askedInfo_ || !feed_) return;
  askedInfo_ = true;
  if (!feed_->supported()) feed_->loadInfo();
}

void BridgeCameraCard::refresh() {
  if (!feed_) return;
  const CameraFeed& feed = *feed_;
  const auto& info = feed.info();
  const bool available = info && info->available;
  const bool named = available && info->name && !info->name->empty();
  cameraName_->setVisible(named);
  if (named) {
    cameraName_->setToolTip(qt(*info->name));
    elideName();
  }
  toggle_->setVisible(available);
  toggle_->set(showing() ? "Hide" : "Show", {.small = true}, [this] {
    // The feed sends no signal for a preference, so the action refreshes the card itself after
    // saving.
    state_.reportSave(state_.prefs().set(showKey, !showing()));
    refresh();
  });

  QString key, text;
  // supported() has three states: no value means no answer yet or a failed question, false an
  // unsuitable bridge, true a usable one. With true, the picture is chosen even while info is
  // still missing; the "none" case needs info that says neither available nor running.
  if (!feed.supported()) {
    key = feed.error() ? "failed" : "asking";
    if (feed.error()) text = qt(*feed.error());
  } else if (!*feed.supported()) {
    key = "tooOld";
    text = "This bridge is too old to show a camera. Update Morv Bridge to 0.2 or later.";
  } else if (!info || info->available || info->running) {
    key = showing() ? "picture" : "off";
    if (!showing()) text = "The camera is off until you show it.";
  } else {
    key = "none";
    text = info->error ? camera_view::sentence(qt(*info->error)) : QString("No camera is plugged into the bridge.");
  }
  // A child added to a parent that is already visible stays hidden until it is shown, hence the
  // show(). The text is set afterwards because the label may only just have been built, and
  // because it can change while the key stays the same.
  if (QWidget* shown = content_->show(key, [this, &key](QWidget* parent) { return buildContent(key, parent); }))
    shown->show();
  if (message_) message_->setText(text);
}

QWidget* BridgeCameraCard::buildContent(const QString& key, QWidget* parent) {
  // The pointer is cleared first, since the cases without a message must not leave refresh()
  // writing to the label of earlier content.
  message_ = nullptr;
  auto* box = new QWidget(parent);
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  if (key == "asking") {
    column->addWidget(new widgets::Spinner({}, box), 0, Qt::AlignHCenter);
  } else if (key == "picture") {
    auto* picture = new CameraPicture(*feed_);
    picture->setCursor(Qt::PointingHandCursor);
    picture->setToolTip("Shows the camera full screen");
    connect(picture, &CameraPicture::tapped, this, &BridgeCameraCard::openFullScreen);
    column->addWidget(new CameraWatching(*feed_, picture, box));
    column->addSpacing(10);
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    row->addWidget(greyText("Click the picture to watch full screen.", 12, box), 1);
    auto* lineUp = new widgets::PillButton("Line Up the Camera…", {.small = true}, lineUp_, box);
    lineUp->setObjectName("cameraLineUp");
    row->addWidget(lineUp);
    column->addLayout(row);
  } else {
    message_ = greyText({}, 16, box);
    message_->setObjectName("cameraMessage");
    column->addWidget(message_);
    if (key == "none") {
      column->addSpacing(6);
      auto* link = new widgets::LinkText(
          "How to add a camera",
          [this] { platform::openLink(state_.platform(), this, std::string(camera_view::siteAddress) + "/setup/#camera"); },
          widgets::Icon::None, 16, box);
      link->setObjectName("howToAddCamera");
      column->addWidget(link, 0, Qt::AlignLeft);
    }
  }
  return box;
}

void BridgeCameraCard::openFullScreen() {
  // The page wraps its picture in a CameraWatching of its own, so it counts as a viewer beside the
  // card, and closing it gives back just that one.
  if (feed_) CameraFullScreen::open(window(), *feed_);
}
