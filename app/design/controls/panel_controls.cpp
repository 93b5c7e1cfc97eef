/*
 * Provides the small controls the panels are built from: a font drop-down, a labelled row, a text
 * box that grows with its text, a text button and a column of rows with hairlines. The drop-down
 * and the button are set again as a whole, label and callback together, and repaint themselves.
 * Callbacks are copied before they run, because running one may lead to another set.
 */
#include "app/design/controls/panel_controls.hpp"

#include <QAbstractItemView>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "app/widgets/kit.hpp"

namespace panels {

// Strips line feeds at both ends only; inner ones and other white space stay. Text made of line
// feeds alone becomes empty, as `start` stops at `end`.
QString withoutOuterLineFeeds(const QString& text) {
  qsizetype start = 0;
  qsizetype end = text.size();
  while (start < end && text[start] == '\n') ++start;
  while (end > start && text[end - 1] == '\n') --end;
  return text.mid(start, end - start);
}

// --- FontList

namespace {
constexpr int chevronWidth = 14;
}

FontList::FontList(QWidget* parent) : QComboBox(parent) {
  setObjectName("fontList");
  setFont(widgets::kitFont(17));
  setSizeAdjustPolicy(QComboBox::AdjustToContentsOnFirstShow);
  widgets::passWheelOn(this);  // the panel scrolls; the wheel never picks a font
  // `activated` is sent for the user's choice and not for setCurrentIndex, so set() does not
  // report its own changes.
  connect(this, qOverload<int>(&QComboBox::activated), this, [this](int index) { pick(index); });
}

// Can be called again with the same values at little cost: the items are rebuilt only when the
// entries differ. A selected value that is not among them, or none at all, leaves index -1, which
// shows the hint.
void FontList::set(const Entries& entries, const std::optional<QString>& selected, const QString& hint,
                   std::function<void(const QString&)> onPick) {
  onPick_ = std::move(onPick);
  if (entries != entries_) {
    entries_ = entries;
    // Emptying and filling the box moves its current index, and listeners must not take that for a
    // change of value.
    QSignalBlocker quiet(this);
    clear();
    for (const auto& [value, label] : entries_) addItem(label, value);
    updateGeometry();
  }
  int index = -1;
  if (selected) {
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      if (entries_[i].first == *selected) {
        index = int(i);
        break;
      }
    }
  }
  if (placeholderText() != hint) setPlaceholderText(hint);
  // Checked after the rebuild, because a box being filled may select its first item by itself.
  if (currentIndex() != index) {
    QSignalBlocker quiet(this);
    setCurrentIndex(index);
  }
  update();
}

void FontList::setMaximumListHeight(int height) {
  // The row height is measured from the first item, or estimated from the font while the list is
  // empty. The lower limit of 1 avoids a division by zero; a height of 300 with rows of 32 shows
  // 9.
  const int row = std::max(1, count() > 0 ? view()->sizeHintForRow(0) : fontMetrics().height() + 6);
  setMaxVisibleItems(std::max(1, height / row));
}

std::optional<QString> FontList::selectedValue() const {
  const int index = currentIndex();
  if (index < 0 || index >= int(entries_.size())) return std::nullopt;
  return entries_[std::size_t(index)].first;
}

void FontList::pick(int index) {
  if (index < 0 || index >= int(entries_.size()) || !onPick_) return;
  // The copy keeps the function alive while it runs, even if it leads to set(), which replaces
  // onPick_.
  auto onPick = onPick_;
  onPick(entries_[std::size_t(index)].first);
}

// Measures the hint and all labels, not just the current one, so the width does not jump with the
// selection. The extra 26 pixels cover the 20 that paintEvent keeps for the chevron and its gap.
QSize FontList::sizeHint() const {
  const QFontMetrics metrics(font());
  int widest = metrics.horizontalAdvance(placeholderText());
  for (const auto& entry : entries_) widest = std::max(widest, metrics.horizontalAdvance(entry.second));
  return {widest + chevronWidth + 12, std::max(32, metrics.height() + 8)};
}

void FontList::paintEvent(QPaintEvent*) {
  // The value at the row's end and a small chevron after it, on the card's
  // own ground: the platform's box would draw a frame the rows don't have.
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF box = QRectF(rect());
  const QRectF chevron(box.right() - chevronWidth, box.center().y() - 6, 10, 12);
  QPen pen(widgets::secondaryText, 1.6);
  pen.setCapStyle(Qt::RoundCap);
  pen.setJoinStyle(Qt::RoundJoin);
  painter.setPen(pen);
  QPainterPath arrows;
  arrows.moveTo(chevron.left() + 1, chevron.top() + 4);
  arrows.lineTo(chevron.center().x(), chevron.top() + 1);
  arrows.lineTo(chevron.right() - 1, chevron.top() + 4);
  arrows.moveTo(chevron.left() + 1, chevron.bottom() - 4);
  arrows.lineTo(chevron.center().x(), chevron.bottom() - 1);
  arrows.lineTo(chevron.right() - 1, chevron.bottom() - 4);
  painter.drawPath(arrows);

  const bool chosen = currentIndex() >= 0;
  const QString shown = chosen ? currentText() : placeholderText();
  painter.setFont(font());
  painter.setPen(chosen ? widgets::secondaryText : widgets::disabled);  // as the rows' drop-downs
  // In a very narrow row the chevron's space would make the width negative, so it stops at 0 and
  // the text is elided.
  const QRectF textBox(box.left(), box.top(), std::max(0.0, chevron.left() - 6 - box.left()), box.height());
  painter.drawText(textBox, Qt::AlignRight | Qt::AlignVCenter,
                   fontMetrics().elidedText(shown, Qt::ElideRight, int(textBox.width())));
}

// The caller receives a row without a parent and has to place it; the control becomes the row's
// child and is deleted with it.
QWidget* insetRow(QWidget* control, int top, int bottom) {
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(16, top, 16, bottom);
  layout->addWidget(control);
  row->setMinimumHeight(44);
  return row;
}

// --- LabelledRow

LabelledRow::LabelledRow(const QString& label, QWidget* control, QWidget* parent)
    : QWidget(parent), label_(new QLabel(label, this)), control_(control) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(16, 0, 16, 0);
  row->setSpacing(12);
  label_->setFont(widgets::kitFont(17));
  row->addWidget(label_);
  // The row takes the control over from any earlier parent and deletes it along with itself.
  control_->setParent(this);
  row->addWidget(control_, 1);
  setMinimumHeight(44);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void LabelledRow::setLabel(const QString& label) {
  if (label_->text() != label) label_->setText(label);
}

QString LabelledRow::label() const { return label_->text(); }

// --- TextEntry

TextEntry::TextEntry(const QString& hint, int maximumLines, QWidget* parent)
    : QPlainTextEdit(parent), maximumLines_(std::max(1, maximumLines)) {
  setObjectName("textEntry");
  setPlaceholderText(hint);
  setFrameShape(QFrame::NoFrame);
  setFont(widgets::kitFont(17));
  setTabChangesFocus(true);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  viewport()->setAutoFillBackground(false);
  setStyleSheet("QPlainTextEdit { background: transparent; }");
  // Each edit measures the height again. The direct call below gives the empty box its first
  // height.
  connect(this, &QPlainTextEdit::textChanged, this, &TextEntry::fitHeight);
  fitHeight();
}

int TextEntry::shownLines() const {
  // The plain text layout measures the document in lines.
  const int lines = int(std::ceil(document()->size().height()));
  // An empty document still takes one line; beyond maximumLines_ the box stops growing and
  // scrolls.
  return std::clamp(lines, 1, maximumLines_);
}

QSize TextEntry::sizeHint() const {
  const int margins = int(std::ceil(2 * document()->documentMargin())) + contentsMargins().top() +
                      contentsMargins().bottom();
  return {200, shownLines() * fontMetrics().lineSpacing() + margins + 8};
}

void TextEntry::fitHeight() {
  const int height = sizeHint().height();
  // Setting the height causes a resize, whose handler calls this again; doing nothing when the
  // height already fits ends that circle. The minimum is compared as well because a height can
  // match without being fixed yet.
  if (this->height() != height || minimumHeight() != height) setFixedHeight(height);
}

void TextEntry::resizeEvent(QResizeEvent* event) {
  QPlainTextEdit::resizeEvent(event);
  // Wrapping changes with the width, and with it the lines shown.
  fitHeight();
}

void TextEntry::keyPressEvent(QKeyEvent* event) {
  const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  // Control with Return or Enter (Command on a Mac) submits. The key is swallowed even when no
  // handler is set, so it never adds a line; Enter alone goes on to the editor.
  if (enter && (event->modifiers() & Qt::ControlModifier)) {
    if (onSubmit_) {
      auto onSubmit = onSubmit_;
      onSubmit();
    }
    return;
  }
  QPlainTextEdit::keyPressEvent(event);
}

// --- TextButton

TextButton::TextButton(QString label, QColor colour, std::function<void()> action, QWidget* parent) : QWidget(parent) {
  setObjectName("textButton");
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  set(std::move(label), colour, std::move(action));
}

// An empty action is how the button is disabled: it is drawn dimmed, shows the plain arrow and
// ignores taps.
void TextButton::set(QString label, QColor colour, std::function<void()> action) {
  if (label != label_) updateGeometry();
  label_ = std::move(label);
  colour_ = colour;
  action_ = std::move(action);
  setCursor(action_ ? Qt::PointingHandCursor : Qt::ArrowCursor);
  update();
}

double TextButton::drawnOpacity() const { return action_ ? 1.0 : widgets::dimmed; }

void TextButton::tap() {
  if (!action_) return;
  // Copied for the same reason as in FontList: the action may call set() and replace action_ while
  // it is running.
  auto action = action_;
  action();
}

QSize TextButton::sizeHint() const {
  const QFontMetrics metrics(widgets::kitFont(17));
  return {metrics.horizontalAdvance(label_) + 8, 36};
}

void TextButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setOpacity(drawnOpacity());
  painter.setFont(widgets::kitFont(17));
  painter.setPen(colour_);
  painter.drawText(QRectF(rect()), Qt::AlignCenter, label_);
}

void TextButton::mouseReleaseEvent(QMouseEvent* event) {
  // The release decides, so a press that is dragged off the button and let go outside does
  // nothing.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) tap();
}

// --- RowColumn

RowColumn::RowColumn(QWidget* parent) : QWidget(parent), layout_(new QVBoxLayout(this)) {
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(1);  // room for the hairline
}

// Rows appear in the order they are added. The list keeps plain pointers, so a row has to live as
// long as the column.
void RowColumn::addRow(QWidget* row) {
  rows_.push_back(row);
  layout_->addWidget(row);
}

int RowColumn::shownRows() const {
  // isVisibleTo asks whether a row would show if the column did; isVisible would count 0 while the
  // whole panel is hidden.
  return int(std::count_if(rows_.begin(), rows_.end(), [this](QWidget* row) { return row->isVisibleTo(this); }));
}

void RowColumn::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  bool above = false;
  for (QWidget* row : rows_) {
    if (!row->isVisibleTo(this)) continue;
    // A line goes above each shown row but the first, so hidden rows leave no doubled lines. It is
    // centred in the one-pixel gap: for a row whose top is 45, it covers 44.25 to 44.75. The left
    // inset of 16 matches the rows' margin.
    if (above) painter.fillRect(QRectF(16, row->geometry().top() - 0.75, width() - 16, 0.5), widgets::separator);
    above = true;
  }
}

}  // namespace panels
