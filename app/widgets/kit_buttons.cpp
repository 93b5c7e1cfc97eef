/*
 * Draws tappable controls built on TapControl, plus a segmented picker that handles its own mouse
 * input. Constructors pass their arguments on to set(), which stores the content and the action
 * and asks for a repaint; where the size follows the content, it also compares old and new values
 * to decide whether the layout must be asked again. Size hints and painting code measure the text
 * separately with the same fonts and constants, so a size changed in one has to be changed in the
 * other.
 */
#include "app/widgets/kit.hpp"

#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

namespace widgets {

// --- PillButton

PillButton::PillButton(QString label, Look look, std::function<void()> action, QWidget* parent) : TapControl(parent) {
  set(std::move(label), look, std::move(action));
}

void PillButton::set(QString label, Look look, std::function<void()> action) {
  // The comparison has to come before label is moved from below. updateGeometry() only schedules a
  // layout pass, so sizeHint() is asked later and sees the new fields.
  if (label != label_ || look.icon != look_.icon || look.leading != look_.leading || look.small != look_.small) updateGeometry();
  label_ = std::move(label);
  look_ = look;
  setAction(std::move(action));
  update();
}

// Adds up padding, text and a slot for each graphic in use. A regular button with a label 60 wide
// and one icon comes to 2 * 16 + 60 + 19 + 6 = 117. The gap of 6 exists only with a label, and a
// width below the height is raised to it, so an empty small button is 30 wide rather than 24.
QSize PillButton::sizeHint() const {
  const double labelSize = look_.small ? 15 : 17;
  const double iconSize = look_.small ? 15 : 19;
  const double pad = look_.small ? 12 : 16;
  QFontMetricsF metrics(kitFont(labelSize, look_.filled ? QFont::DemiBold : QFont::Normal));
  double width = 2 * pad + metrics.horizontalAdvance(label_);
  for (Icon graphic : {look_.leading, look_.icon})
    if (graphic != Icon::None) width += iconSize + (label_.isEmpty() ? 0 : 6);
  // A leading icon wins over leadingPaint when both are set; paintContent() applies the same test,
  // so no room is kept for a graphic that is not drawn.
  if (look_.leadingPaint && look_.leading == Icon::None) width += iconSize + (label_.isEmpty() ? 0 : 6);
  const double height = look_.small ? 30 : 40;
  return {int(std::ceil(std::max(width, height))), int(height)};
}

void PillButton::paintContent(QPainter& painter) {
  const QRectF box = QRectF(rect());
  const QColor ink = look_.filled ? QColor(Qt::white) : accent;
  QColor ground = look_.filled ? accent : tint;
  if (pressed()) ground = ground.darker(115);
  capsule(painter, box, ground);
  const double labelSize = look_.small ? 15 : 17;
  const double iconSize = look_.small ? 15 : 19;
  const QFont face = kitFont(labelSize, look_.filled ? QFont::DemiBold : QFont::Normal);
  const double textWidth = QFontMetricsF(face).horizontalAdvance(label_);
  double content = textWidth;
  const bool painted = look_.leadingPaint && look_.leading == Icon::None;
  for (Icon graphic : {look_.leading, look_.icon})
    if (graphic != Icon::None) content += iconSize + (label_.isEmpty() ? 0 : 6);
  if (painted) content += iconSize + (label_.isEmpty() ? 0 : 6);
  // Graphics and text are centred as one block. In a box 117 wide with 85 of content, x starts at
  // 16, which is the padding from sizeHint().
  double x = (box.width() - content) / 2;
  if (painted) {
    look_.leadingPaint(painter, QRectF(x, (box.height() - iconSize) / 2, iconSize, iconSize));
    x += iconSize + (label_.isEmpty() ? 0 : 6);
  }
  for (Icon graphic : {look_.leading, look_.icon}) {
    if (graphic == Icon::None) continue;
    drawIcon(painter, graphic, QRectF(x, (box.height() - iconSize) / 2, iconSize, iconSize), ink);
    x += iconSize + (label_.isEmpty() ? 0 : 6);
  }
  // Font and pen are set after the graphics, so whatever leadingPaint did to them does not reach
  // the label.
  painter.setFont(face);
  painter.setPen(ink);
  // The extra pixel of width keeps rounding in the text measurement from cutting the last letter.
  painter.drawText(QRectF(x, 0, textWidth + 1, box.height()), Qt::AlignVCenter | Qt::AlignLeft, label_);
}

// --- ToolbarButton

ToolbarButton::ToolbarButton(QString label, std::function<void()> action, bool flagged, QWidget* parent)
    : TapControl(parent) {
  set(std::move(label), std::move(action), flagged);
}

void ToolbarButton::set(QString label, std::function<void()> action, bool flagged) {
  // Only the label affects the width; flagged changes just the text colour, so a repaint is enough
  // for it.
  if (label != label_) updateGeometry();
  label_ = std::move(label);
  flagged_ = flagged;
  setAction(std::move(action));
  update();
}

QSize ToolbarButton::sizeHint() const {
  QFontMetricsF metrics(kitFont(17));
  return {int(std::ceil(metrics.horizontalAdvance(label_) + 32)), 40};
}

void ToolbarButton::paintContent(QPainter& painter) {
  // The inset leaves room for the shadow inside the widget. Its widest pass, k = 3, drops 2.1 and
  // spreads 1.5 to each side, within the margins of 3 below and 2 beside.
  const QRectF box = QRectF(rect()).adjusted(2, 1, -2, -3);
  // A soft shadow a little below the capsule.
  for (int k = 3; k >= 1; --k) capsule(painter, box.translated(0, k * 0.7).adjusted(-k * 0.5, 0, k * 0.5, 0), QColor(0, 0, 0, 10));
  capsule(painter, box, pressed() ? QColor(0xE5, 0xE5, 0xEA) : card);
  painter.setFont(kitFont(17));
  painter.setPen(flagged_ ? problem : bodyText);
  painter.drawText(box, Qt::AlignCenter, label_);
}

// --- Segmented

Segmented::Segmented(Entries entries, QString selected, std::function<void(const QString&)> onChange, QWidget* parent)
    : QWidget(parent) {
  set(std::move(entries), std::move(selected), std::move(onChange));
}

void Segmented::set(Entries entries, QString selected, std::function<void(const QString&)> onChange) {
  if (entries != entries_) updateGeometry();
  entries_ = std::move(entries);
  selected_ = std::move(selected);
  onChange_ = std::move(onChange);
  update();
}

// Segments are equally wide, so the widest label sets them all: three entries with a widest label
// of 50 give (50 + 24) * 3 = 222. Measuring in the heavier face of the chosen segment keeps the
// size steady when the selection moves. An empty list still counts as one segment.
QSize Segmented::sizeHint() const {
  QFontMetricsF metrics(kitFont(14, QFont::DemiBold));
  double widest = 0;
  for (const auto& entry : entries_) widest = std::max(widest, metrics.horizontalAdvance(entry.second));
  return {int(std::ceil((widest + 24) * std::max<std::size_t>(1, entries_.size()))), 32};
}

// Reports the value of the entry but leaves selected_ alone, so the highlight moves only once
// set() is called with the new selection.
void Segmented::choose(int index) {
  if (index < 0 || index >= int(entries_.size()) || !onChange_) return;
  // Copies: the action may set new entries while it still reads the value.
  auto onChange = onChange_;
  const QString value = entries_[std::size_t(index)].first;
  onChange(value);
}

void Segmented::mouseReleaseEvent(QMouseEvent* event) {
  if (entries_.empty() || event->button() != Qt::LeftButton) return;
  // Scales the position to a segment number: with three entries in a width of 300, x = 210 gives
  // 2.1 and so index 2. A release at x = 300 gives 3, which choose() drops as out of range.
  choose(int(event->position().x() * double(entries_.size()) / std::max(1, width())));
}

void Segmented::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF box = QRectF(rect());
  painter.setPen(Qt::NoPen);
  painter.setBrush(tint);
  painter.drawRoundedRect(box, 8, 8);
  if (entries_.empty()) return;
  const double segment = box.width() / double(entries_.size());
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const QRectF cell(segment * double(i), 0, segment, box.height());
    const bool chosen = entries_[i].first == selected_;
    if (chosen) {
      painter.setPen(Qt::NoPen);
      painter.setBrush(QColor(0, 0, 0, 18));
      painter.drawRoundedRect(cell.adjusted(2, 2.5, -2, -1.5), 7, 7);
      painter.setBrush(card);
      painter.drawRoundedRect(cell.adjusted(2, 2, -2, -2), 7, 7);
    } else if (i > 0 && entries_[i - 1].first != selected_) {
      painter.setPen(QPen(separator, 1));
      painter.drawLine(QPointF(cell.left(), 8), QPointF(cell.left(), box.height() - 8));
    }
    painter.setPen(bodyText);
    painter.setFont(kitFont(14, chosen ? QFont::DemiBold : QFont::Normal));
    painter.drawText(cell, Qt::AlignCenter, entries_[i].second);
  }
}

// --- BigButton

BigButton::BigButton(QString label, Look look, std::function<void()> action, QWidget* parent) : TapControl(parent) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  set(std::move(label), look, std::move(action));
}

void BigButton::set(QString label, Look look, std::function<void()> action) {
  if (look.height != look_.height) updateGeometry();
  label_ = std::move(label);
  look_ = look;
  setAction(std::move(action));
  update();
}

QSize BigButton::sizeHint() const {
  // The icon is not measured here; it has to fit into the margin of twice the height that is added
  // to the text.
  return {int(QFontMetricsF(kitFont(look_.labelSize, look_.weight)).horizontalAdvance(label_) + 2 * look_.height),
          int(std::lround(look_.height))};
}

void BigButton::paintContent(QPainter& painter) {
  capsule(painter, QRectF(rect()), pressed() ? look_.colour.darker(115) : look_.colour);
  const QFont face = kitFont(look_.labelSize, look_.weight);
  const double textWidth = QFontMetricsF(face).horizontalAdvance(label_);
  const double icon = look_.icon == Icon::None ? 0 : 1.1 * look_.labelSize;
  const double gap = icon > 0 && !label_.isEmpty() ? 0.4 * look_.labelSize : 0;
  // Centres icon, gap and text together. With a label size of 20, a text width of 100 and a width
  // of 300, the icon is 22 and the gap 8, so x is 85 and the text starts at 115.
  const double x = (width() - icon - gap - textWidth) / 2;
  // Without an icon the rectangle is empty, and drawIcon() returns at once for Icon::None.
  drawIcon(painter, look_.icon, QRectF(x, (height() - icon) / 2, icon, icon), Qt::white);
  painter.setFont(face);
  painter.setPen(Qt::white);
  painter.drawText(QRectF(x + icon + gap, 0, textWidth + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, label_);
}

// --- IconPad

IconPad::IconPad(Icon icon, std::function<void()> action, QString tooltip, double iconSize, QWidget* parent)
    : TapControl(parent) {
  // The size never follows the icon, which is why set() asks for no new layout.
  setFixedSize(80, 70);
  set(icon, std::move(action), std::move(tooltip), iconSize);
}

void IconPad::set(Icon icon, std::function<void()> action, QString tooltip, double iconSize) {
  icon_ = icon;
  iconSize_ = iconSize;
  setToolTip(tooltip);
  setAction(std::move(action));
  update();
}

void IconPad::paintContent(QPainter& painter) {
  painter.setPen(Qt::NoPen);
  painter.setBrush(pressed() ? tint.darker(160) : tint);
  // The radius is half the fixed height of 70, so the short sides become half circles.
  painter.drawRoundedRect(QRectF(rect()), 35, 35);
  drawIcon(painter, icon_, QRectF((width() - iconSize_) / 2, (height() - iconSize_) / 2, iconSize_, iconSize_), iconColour());
}

// --- LinkText

LinkText::LinkText(QString content, std::function<void()> action, Icon icon, double size, QWidget* parent)
    : TapControl(parent) {
  // Maximum makes the hint the upper limit, so a layout does not stretch the tappable area past
  // the text.
  setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
  set(std::move(content), std::move(action), icon, size);
  // Sets the cursor directly for the action just stored, so it is right from the start.
  actionChanged();
}

void LinkText::set(QString content, std::function<void()> action, Icon icon, double size) {
  if (content != text_ || size != size_ || icon != icon_) updateGeometry();
  text_ = std::move(content);
  icon_ = icon;
  size_ = size;
  setAction(std::move(action));
  update();
}

void LinkText::actionChanged() {
  if (hasAction())
    setCursor(Qt::PointingHandCursor);
  else
    unsetCursor();
}

QSize LinkText::sizeHint() const {
  // Icon and gap as paintContent() lays them out: at size 20 they take 23 + 7 = 30 before the
  // text.
  const double icon = icon_ == Icon::None ? 0 : 1.15 * size_ + 0.35 * size_;
  return {int(std::ceil(icon + QFontMetricsF(kitFont(size_)).horizontalAdvance(text_))) + 1, int(std::ceil(1.4 * size_))};
}

void LinkText::paintContent(QPainter& painter) {
  // The opacity covers icon and text alike, so a press fades the whole link.
  painter.setOpacity(pressed() ? 0.6 : 1.0);
  double x = 0;
  if (icon_ != Icon::None) {
    const double icon = 1.15 * size_;
    drawIcon(painter, icon_, QRectF(0, (height() - icon) / 2, icon, icon), colour());
    x = icon + 0.35 * size_;
  }
  painter.setFont(kitFont(size_));
  painter.setPen(colour());
  painter.drawText(QRectF(x, 0, width() - x, height()), Qt::AlignVCenter | Qt::AlignLeft, text_);
}

}  // namespace widgets
