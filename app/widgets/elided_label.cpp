/*
 * Draws single-line labels that shorten their text to the width they get instead of widening their
 * column. What is drawn is worked out again from the current width at each paint, and the tooltip
 * holds the full form while something is cut. In NamedLine, shape alone decides how the line is
 * split; painting, height and tooltip all ask it, so they must give it the width inside the
 * margins to agree.
 */
#include "app/widgets/elided_label.hpp"

#include <QEvent>
#include <QPainter>
#include <algorithm>

namespace widgets {

namespace {

// Room for an ellipsis or two on one line: a label that gives way never
// holds its column wider.
QSize leastSize(const QLabel& label) {
  const QMargins margins = label.contentsMargins();
  const QFontMetrics metrics = label.fontMetrics();
  return {metrics.horizontalAdvance(QString(3, QChar(0x2026))) + margins.left() + margins.right(),
          metrics.height() + margins.top() + margins.bottom()};
}

}  // namespace

MiddleElidedLabel::MiddleElidedLabel(QWidget* parent) : QLabel(parent) {
  setWordWrap(false);
  // Ignored keeps the text's own width out of the layout's reckoning, so a long text can't push
  // the column wider.
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

QString MiddleElidedLabel::shownText() const {
  const QRect box = contentsRect();
  return fontMetrics().elidedText(text(), Qt::ElideMiddle, box.width());
}

QSize MiddleElidedLabel::minimumSizeHint() const { return leastSize(*this); }

void MiddleElidedLabel::paintEvent(QPaintEvent*) {
  const QString shown = shownText();
  // The whole text on hover only while part of it is hidden.
  const QString tip = shown == text() ? QString() : text();
  // Compared first because setToolTip sends a change event each time, which a paint should not
  // cause without need.
  if (toolTip() != tip) setToolTip(tip);
  QPainter painter(this);
  painter.setPen(palette().color(QPalette::WindowText));
  painter.setFont(font());
  painter.drawText(contentsRect(), int(alignment()) | Qt::TextSingleLine, shown);
}

bool MiddleElidedLabel::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    // Worked out again just before QLabel shows the tip, since the text or width may have changed
    // after the last paint.
    const QString tip = elided() ? text() : QString();
    if (toolTip() != tip) setToolTip(tip);
  }
  return QLabel::event(event);
}

// ---- NamedLine

NamedLine::NamedLine(QWidget* parent) : QLabel(parent) {
  setWordWrap(false);
  QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

void NamedLine::setLine(const QString& text, const QString& name) {
  const qsizetype at = name.isEmpty() ? -1 : text.indexOf(name);
  if (text == this->text() && name == name_ && at == nameAt_) return;
  // A name that isn't found is stored as empty, and shape then wraps the whole line as plain
  // words.
  name_ = at < 0 ? QString() : name;
  nameAt_ = at < 0 ? 0 : at;
  setText(text);
  updateGeometry();
  update();
}

// Gives one of three forms: `first` alone when all fits on one line, `below` alone when ordinary
// wrapping will do, or `first` with the name cut and perhaps `below` under it. Only the last sets
// `elided`.
NamedLine::Shape NamedLine::shape(int width) const {
  const QFontMetrics metrics = fontMetrics();
  const QString whole = text();
  // A line that fits, or whose name fits a line of its own, wraps as words do.
  if (metrics.horizontalAdvance(whole) <= width) return {whole, {}};
  if (name_.isEmpty() || metrics.horizontalAdvance(name_) <= width) return {{}, whole};
  const QString before = whole.left(nameAt_);
  const QString after = whole.mid(nameAt_ + name_.size());
  // The room can be negative when the text around the name is already wider than the label, hence
  // the lower bound of 0.
  const auto cut = [&](int room) { return metrics.elidedText(name_, Qt::ElideMiddle, std::max(0, room)); };
  const int room = width - metrics.horizontalAdvance(before);
  // The rest shares the name's line while a dozen letters of the name show...
  const int least = metrics.horizontalAdvance(QString(12, QChar('n')));
  // With 200 of room, a rest of 90 and a least of 96, the name gets 110 and all stays on one line.
  // A rest of 120 would leave it 80, so the rest goes below.
  if (room - metrics.horizontalAdvance(after) >= least)
    return {before + cut(room - metrics.horizontalAdvance(after)) + after, {}, true};
  // ...else wraps under it, keeping a mark that follows the name (": …") on
  // the name's line.
  const qsizetype space = after.indexOf(' ');
  // For ": failed early" the colon stays with the name and "failed early" wraps below. A rest that
  // starts with a space attaches nothing; one without a space is attached whole.
  const QString attached = after.left(space < 0 ? after.size() : space);
  return {before + cut(room - metrics.horizontalAdvance(attached)) + attached, after.mid(attached.size()).trimmed(),
          true};
}

QString NamedLine::shownText(int width) const {
  const Shape shown = shape(width);
  if (shown.first.isEmpty()) return shown.below;
  return shown.below.isEmpty() ? shown.first : shown.first + '\n' + shown.below;
}

bool NamedLine::nameElided() const { return shape(contentsRect().width()).elided; }

int NamedLine::heightForWidth(int width) const {
  const QMargins margins = contentsMargins();
  // At least 1, so a width smaller than the margins still gives a usable rectangle.
  const int inside = std::max(1, width - margins.left() - margins.right());
  const Shape shown = shape(inside);
  const QFontMetrics metrics = fontMetrics();
  int height = shown.first.isEmpty() ? 0 : metrics.height();
  // The wrapped part is measured in a very tall rectangle so that its height isn't limited. An
  // empty text still takes the height of one line.
  if (!shown.below.isEmpty())
    height += metrics.boundingRect(QRect(0, 0, inside, 1 << 20), Qt::TextWordWrap, shown.below).height();
  return std::max(height, metrics.height()) + margins.top() + margins.bottom();
}

QSize NamedLine::sizeHint() const {
  const QMargins margins = contentsMargins();
  const int width = fontMetrics().horizontalAdvance(text()) + margins.left() + margins.right();
  // The width is the whole text plus margins, so shape finds that it fits and the height is one
  // line's.
  return {width, heightForWidth(width)};
}

QSize NamedLine::minimumSizeHint() const { return leastSize(*this); }

void NamedLine::paintEvent(QPaintEvent*) {
  const QRect box = contentsRect();
  const Shape shown = shape(box.width());
  // The name alone, since the rest of the line is never cut.
  const QString tip = shown.elided ? name_ : QString();
  if (toolTip() != tip) setToolTip(tip);
  QPainter painter(this);
  painter.setPen(palette().color(QPalette::WindowText));
  painter.setFont(font());
  // Only the horizontal alignment is used; the lines are laid from the top, the same stacking
  // heightForWidth counts.
  const Qt::Alignment across = alignment() & Qt::AlignHorizontal_Mask;
  QRect rest = box;
  if (!shown.first.isEmpty()) {
    const int line = fontMetrics().height();
    painter.drawText(QRect(box.left(), box.top(), box.width(), line), int(across) | Qt::TextSingleLine, shown.first);
    rest.setTop(box.top() + line);
  }
  if (!shown.below.isEmpty()) painter.drawText(rest, int(across | Qt::AlignTop) | Qt::TextWordWrap, shown.below);
}

bool NamedLine::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    const QString tip = nameElided() ? name_ : QString();
    if (toolTip() != tip) setToolTip(tip);
  }
  return QLabel::event(event);
}

}  // namespace widgets
