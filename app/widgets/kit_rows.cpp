#include "app/widgets/kit.hpp"

#include <QLabel>
#include <QPainter>
#include <QTextLayout>
#include <QEvent>
#include <QSpacerItem>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <unordered_set>

namespace widgets {

// --- GroupRow

namespace {
constexpr int rowInset = 16;
constexpr int rowMinimumHeight = 44;

// The break between words that makes the wider of two lines narrowest:
// where it falls (-1 for none) and that width.
std::pair<qsizetype, double> balancedBreak(const QString& text, const QFontMetricsF& metrics) {
  std::pair<qsizetype, double> best{-1, metrics.horizontalAdvance(text)};
  for (qsizetype at = text.indexOf(' '); at >= 0; at = text.indexOf(' ', at + 1)) {
    const double first = metrics.horizontalAdvance(text.left(at).trimmed());
    const double second = metrics.horizontalAdvance(text.mid(at + 1).trimmed());
    if (std::max(first, second) < best.second) best = {at, std::max(first, second)};
  }
  return best;
}

// The narrowest width at which `text` fits on two lines broken between words.
double twoLineWidth(const QString& text, const QFontMetricsF& metrics) {
  return std::ceil(balancedBreak(text, metrics).second) + 1;  // room for the layout's rounding
}

}  // namespace

QStringList wrappedLines(const QString& text, const QFont& face, double width, int maxLines) {
  QStringList lines;
  if (text.isEmpty() || maxLines < 1) return lines;
  const QFontMetricsF metrics(face);
  if (metrics.horizontalAdvance(text) <= width) return {text};
  // Two even lines read better than a full one over a stray word.
  if (maxLines == 2 && twoLineWidth(text, metrics) <= width) {
    const qsizetype at = balancedBreak(text, metrics).first;
    if (at >= 0) return {text.left(at).trimmed(), text.mid(at + 1).trimmed()};
  }
  QTextLayout layout(text, face);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  for (;;) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    line.setLineWidth(std::max(1.0, width));
    if (lines.size() + 1 == maxLines) {
      // The last line holds the rest, cut at its end.
      const QString rest = text.mid(line.textStart()).trimmed();
      lines.append(metrics.horizontalAdvance(rest) <= width ? rest : metrics.elidedText(rest, Qt::ElideRight, width));
      break;
    }
    lines.append(text.mid(line.textStart(), line.textLength()).trimmed());
  }
  layout.endLayout();
  return lines;
}

GroupRow::GroupRow(QString label, QWidget* parent) : TapControl(parent), label_(std::move(label)) {
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void GroupRow::setLabel(QString label) {
  if (label == label_) return;
  label_ = std::move(label);
  if (qobject_cast<QLabel*>(trailing_)) {
    updateGeometry();
    placeTrailing();
  }
  update();
}

void GroupRow::setDetail(std::optional<QString> detail) {
  if (detail == detail_) return;
  if (detail.has_value() != detail_.has_value()) updateGeometry();
  detail_ = std::move(detail);
  if (qobject_cast<QLabel*>(trailing_)) placeTrailing();  // the detail's width counts as the label's
  update();
}

void GroupRow::setTrailing(QWidget* trailing) {
  if (trailing == trailing_) return;
  delete trailing_;
  trailing_ = trailing;
  if (trailing_) {
    trailing_->setParent(this);
    trailing_->show();
    // Text is laid out by the row: its height follows the row's width.
    const bool text = qobject_cast<QLabel*>(trailing_) != nullptr;
    if (text) trailing_->installEventFilter(this);
    QSizePolicy policy = sizePolicy();
    policy.setVerticalPolicy(text ? QSizePolicy::Preferred : QSizePolicy::Fixed);
    policy.setHeightForWidth(text);
    setSizePolicy(policy);
  }
  updateGeometry();
  placeTrailing();
}

GroupRow::TextPlace GroupRow::placeText(int rowWidth) const {
  const auto* text = qobject_cast<QLabel*>(trailing_);
  if (!text) return {};
  const QFontMetricsF metrics(text->font());
  const double room = std::max(0.0, double(rowWidth - 2 * rowInset - 8));
  const double textWidth = std::ceil(metrics.horizontalAdvance(text->text()));
  double name = std::ceil(QFontMetricsF(kitFont(17)).horizontalAdvance(label_));
  if (detail_) name = std::max(name, std::ceil(QFontMetricsF(kitFont(13)).horizontalAdvance(*detail_)));
  if (name + textWidth <= room) return {textWidth, {text->text()}};
  // The text gives way first: it wraps onto a second line; the label keeps
  // what it needs while the text still fits on two, and at least half the
  // row when it doesn't.
  const double nameRoom = std::min(name, std::max(room / 2, room - twoLineWidth(text->text(), metrics)));
  const double width = std::max(0.0, room - nameRoom);
  return {width, wrappedLines(text->text(), text->font(), width, 2)};
}

int GroupRow::baseHeight() const { return detail_ ? 60 : rowMinimumHeight; }

int GroupRow::heightForWidth(int width) const {
  const auto* text = qobject_cast<QLabel*>(trailing_);
  if (!text) return sizeHint().height();
  const TextPlace place = placeText(width);
  const int lines = std::max<int>(1, int(place.lines.size()));
  return std::max(baseHeight(), int(std::ceil(lines * QFontMetricsF(text->font()).lineSpacing())) + 12);
}

bool GroupRow::hasHeightForWidth() const { return qobject_cast<QLabel*>(trailing_) != nullptr; }

QStringList GroupRow::trailingLines() const { return placeText(width()).lines; }

QSize GroupRow::sizeHint() const {
  int height = baseHeight();
  const bool text = qobject_cast<QLabel*>(trailing_) != nullptr;
  if (text) {
    height = heightForWidth(width());
  } else if (trailing_) {
    height = std::max(height, trailing_->sizeHint().height() + 12);
  }
  const int labelWidth = int(QFontMetricsF(kitFont(17)).horizontalAdvance(label_)) + 2 * rowInset;
  return {labelWidth + (trailing_ ? trailing_->sizeHint().width() + 8 : 0), height};
}

QSize GroupRow::minimumSizeHint() const { return {2 * rowInset, sizeHint().height()}; }

void GroupRow::resizeEvent(QResizeEvent*) { placeTrailing(); }

bool GroupRow::event(QEvent* event) {
  // A trailing label's new text asks its parent, the row, to lay it out.
  if (event->type() == QEvent::LayoutRequest && qobject_cast<QLabel*>(trailing_)) {
    updateGeometry();
    placeTrailing();
  }
  return TapControl::event(event);
}

bool GroupRow::eventFilter(QObject* watched, QEvent* event) {
  auto* text = qobject_cast<QLabel*>(trailing_);
  if (watched != text || event->type() != QEvent::Paint) return TapControl::eventFilter(watched, event);
  // Drawn here, so that what doesn't fit is cut at its end, never its start.
  QPainter painter(text);
  painter.setFont(text->font());
  painter.setPen(text->palette().color(text->isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
  const double spacing = QFontMetricsF(text->font()).lineSpacing();
  const QStringList lines = trailingLines();
  double top = (text->height() - spacing * lines.size()) / 2;
  for (const QString& line : lines) {
    painter.drawText(QRectF(0, top, text->width(), spacing), Qt::AlignRight | Qt::AlignVCenter, line);
    top += spacing;
  }
  return true;
}

void GroupRow::placeTrailing() {
  if (!trailing_) return;
  if (qobject_cast<QLabel*>(trailing_)) {
    const TextPlace place = placeText(width());
    const int lines = std::max<int>(1, int(place.lines.size()));
    const int wantedHeight = int(std::ceil(lines * QFontMetricsF(trailing_->font()).lineSpacing()));
    const int textWidth = int(std::ceil(place.width));
    const int height = std::min(wantedHeight, this->height());
    trailing_->setGeometry(this->width() - rowInset - textWidth, (this->height() - height) / 2, textWidth, height);
    trailing_->update();
    return;
  }
  const QSize wanted = trailing_->sizeHint();
  const int width = std::min(wanted.width(), int(std::floor(0.7 * this->width())));
  const int height = std::min(wanted.height(), this->height());
  trailing_->setGeometry(this->width() - rowInset - width, (this->height() - height) / 2, width, height);
}

void GroupRow::paintContent(QPainter& painter) {
  if (pressed()) painter.fillRect(rect(), QColor(0, 0, 0, 20));
  const int right = trailing_ ? trailing_->geometry().left() - 8 : width() - rowInset;
  const QRectF labelBox(rowInset, 0, std::max(0, right - rowInset), height());
  const QFont labelFace = kitFont(17);
  painter.setFont(labelFace);
  painter.setPen(bodyText);
  QFontMetricsF labelMetrics(labelFace);
  const QString label = labelMetrics.elidedText(label_, Qt::ElideRight, labelBox.width());
  if (!detail_) {
    painter.drawText(labelBox, Qt::AlignVCenter | Qt::AlignLeft, label);
    return;
  }
  const QFont detailFace = kitFont(13);
  QFontMetricsF detailMetrics(detailFace);
  const double total = labelMetrics.height() + 2 + detailMetrics.height();
  const double top = (height() - total) / 2;
  painter.drawText(QRectF(labelBox.left(), top, labelBox.width(), labelMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter, label);
  painter.setFont(detailFace);
  painter.setPen(secondaryText);
  painter.drawText(QRectF(labelBox.left(), top + labelMetrics.height() + 2, labelBox.width(), detailMetrics.height()),
                   Qt::AlignLeft | Qt::AlignVCenter, detailMetrics.elidedText(*detail_, Qt::ElideRight, labelBox.width()));
}

// --- GroupCard

GroupCard::GroupCard(std::vector<QWidget*> rows, QWidget* parent) : QWidget(parent), layout_(new QVBoxLayout(this)) {
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(1);  // room for the hairline
  // Not fixed at its hint: a row whose text wraps makes the card taller.
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  setRows(std::move(rows));
}

void GroupCard::setRows(std::vector<QWidget*> rows) { setLazyRows(std::vector<CardRow>(rows.begin(), rows.end())); }

void GroupCard::setLazyRows(std::vector<CardRow> rows) {
  // With no rows it is still a card: an empty white one.
  setMinimumHeight(rows.empty() ? 12 : 0);
  const bool same = rows.size() == entries_.size() &&
                    std::equal(rows.begin(), rows.end(), entries_.begin(), [](const CardRow& row, const Entry& entry) {
                      return row.widget && row.widget == entry.widget;
                    });
  if (same) return;
  // A set, so that a card of thousands of rows is not searched once for
  // every row it had.
  std::unordered_set<QWidget*> kept;
  for (const CardRow& row : rows)
    if (row.widget) kept.insert(row.widget);
  for (const Entry& old : entries_)
    if (old.widget && !kept.count(old.widget)) delete old.widget;
  entries_ = std::move(rows);
  relayout();
}

void GroupCard::relayout() {
  while (layout_->count() > 0) delete layout_->takeAt(0);
  // A run of rows still to be made holds their room, so that the card is as
  // tall as it will be and a scroll bar beside it tells the truth. The box
  // puts no spacing beside a spacer, only once between the rows around it:
  // the run's spacer holds the rest.
  const bool anyMade = std::any_of(entries_.begin(), entries_.end(), [](const Entry& entry) {
    return entry.widget && !(entry.widget->isHidden() && entry.widget->testAttribute(Qt::WA_WState_ExplicitShowHide));
  });
  int waitingHeight = 0, waiting = 0;
  const auto holdRoom = [&] {
    if (waiting == 0) return;
    const int gaps = anyMade ? waiting : waiting - 1;
    layout_->addItem(
        new QSpacerItem(0, waitingHeight + gaps * layout_->spacing(), QSizePolicy::Minimum, QSizePolicy::Fixed));
    waitingHeight = waiting = 0;
  };
  // A new row on a shown card would be shown later through a queued call of
  // its own: thousands of rows would queue thousands of calls, and each
  // row's deletion would search them all. Such rows are shown here at once.
  std::vector<QWidget*> toShow;
  for (const Entry& entry : entries_) {
    if (!entry.widget) {
      waitingHeight += entry.later.height;
      ++waiting;
      continue;
    }
    holdRoom();
    QWidget* row = entry.widget;
    row->installEventFilter(this);
    if (row->parentWidget() != this && isVisible() &&
        !(row->isHidden() && row->testAttribute(Qt::WA_WState_ExplicitShowHide))) {
      row->setParent(this);
      row->hide();
      toShow.push_back(row);
    }
    layout_->addWidget(row);
  }
  holdRoom();
  if (!toShow.empty()) {
    // Each row shown would lay the whole card out again: once is enough.
    layout_->setEnabled(false);
    for (QWidget* row : toShow) row->show();
    layout_->setEnabled(true);
    // Laid out now, not when the event loop comes round: a row made for Tab
    // is scrolled to by where it stands.
    layout_->invalidate();
    layout_->activate();
  }
  update();
}

QWidget* GroupCard::row(int index) {
  if (index < 0 || std::size_t(index) >= entries_.size()) return nullptr;
  make(std::size_t(index), std::size_t(index) + 1);
  return entries_[std::size_t(index)].widget;
}

int GroupCard::laterCount() const {
  return int(std::count_if(entries_.begin(), entries_.end(), [](const Entry& entry) { return !entry.widget; }));
}

void GroupCard::make(std::size_t first, std::size_t end) {
  end = std::min(end, entries_.size());
  std::vector<std::size_t> made;
  for (std::size_t i = first; i < end; ++i) {
    Entry& entry = entries_[i];
    if (entry.widget) continue;
    entry.widget = entry.later.make();
    entry.later = {};
    made.push_back(i);
  }
  if (made.empty()) return;
  relayout();
  // A row made late comes last in the window's focus chain: it is moved
  // beside its made neighbours, so that Tab walks the rows in order.
  for (const std::size_t i : made) {
    QWidget* row = entries_[i].widget;
    std::size_t before = i;
    while (before > 0 && !entries_[before - 1].widget) --before;
    if (before > 0) {
      QWidget::setTabOrder(entries_[before - 1].widget, row);
      continue;
    }
    std::size_t after = i + 1;
    while (after < entries_.size() && !entries_[after].widget) ++after;
    if (after < entries_.size()) {
      QWidget* next = entries_[after].widget;
      if (QWidget* previous = next->previousInFocusChain(); previous != row) QWidget::setTabOrder(previous, row);
    }
  }
}

// The rows within a screen's height of the part of the card that shows.
void GroupCard::makeShown() {
  if (laterCount() == 0) return;
  const QRect shown = visibleRegion().boundingRect();
  if (shown.isEmpty()) return;
  const int reach = std::max(shown.height(), 400);
  const int top = shown.top() - reach, bottom = shown.bottom() + reach;
  std::size_t first = entries_.size(), end = 0;
  int y = 0;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const Entry& entry = entries_[i];
    // A row made since the last layout has no place yet: the count goes on.
    if (entry.widget && !entry.widget->isHidden()) y = std::max(y, entry.widget->geometry().top());
    const int height = entry.widget ? (entry.widget->isHidden() ? 0 : entry.widget->height()) : entry.later.height;
    if (!entry.widget && y + height >= top && y <= bottom) {
      first = std::min(first, i);
      end = i + 1;
    }
    if (y > bottom) break;
    y += height + layout_->spacing();
  }
  if (first < end) make(first, end);
}

bool GroupCard::eventFilter(QObject* watched, QEvent* event) {
  // A row taking the focus brings its neighbours, for Tab and Shift+Tab.
  if (event->type() == QEvent::FocusIn && laterCount() > 0) {
    const auto found = std::find_if(entries_.begin(), entries_.end(),
                                    [&](const Entry& entry) { return entry.widget == watched; });
    if (found != entries_.end()) {
      const std::size_t at = std::size_t(found - entries_.begin());
      const std::size_t first = at >= 2 ? at - 2 : 0;
      const bool missing = std::any_of(entries_.begin() + std::ptrdiff_t(first),
                                       entries_.begin() + std::ptrdiff_t(std::min(at + 3, entries_.size())),
                                       [](const Entry& entry) { return !entry.widget; });
      if (missing) make(first, at + 3);
    }
  }
  return QWidget::eventFilter(watched, event);
}

void GroupCard::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  const QRect dirty = event->rect();
  // A tall card is mostly a plain rectangle: only its two ends need the
  // rounded, antialiased shape, which costs by the size of the whole path.
  constexpr int radius = 12;
  painter.fillRect(dirty & rect().adjusted(0, radius, 0, -radius), card);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(card);
  const int band = std::min(radius, height() / 2 + 1);
  if (dirty.top() < band) {
    painter.save();
    painter.setClipRect(QRect(0, 0, width(), band));
    painter.drawRoundedRect(QRectF(0, 0, width(), std::min(height(), 2 * radius + 2)), radius, radius);
    painter.restore();
  }
  if (dirty.bottom() >= height() - band) {
    painter.save();
    painter.setClipRect(QRect(0, height() - band, width(), band));
    const double tall = std::min(height(), 2 * radius + 2);
    painter.drawRoundedRect(QRectF(0, height() - tall, width(), tall), radius, radius);
    painter.restore();
  }
  // The hairline as a thin filled band: the same pixels as a 0.5-wide line,
  // without the stroker, which cost most of a tall column's repaint.
  for (std::size_t i = 1; i < entries_.size(); ++i) {
    if (!entries_[i].widget) continue;
    const double y = entries_[i].widget->geometry().top() - 0.5;
    if (y < dirty.top() - 1 || y > dirty.bottom() + 1) continue;
    painter.fillRect(QRectF(16, y - 0.25, width() - 16, 0.5), separator);
  }
  // Rows still to be made that came into view are made once this paint is done.
  if (!makeQueued_ && laterCount() > 0) {
    makeQueued_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
          makeQueued_ = false;
          makeShown();
        },
        Qt::QueuedConnection);
  }
}

// --- ActionRow

ActionRow::ActionRow(Icon icon, QString label, std::function<void()> action, bool destructive, QWidget* parent)
    : TapControl(parent) {
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  set(icon, std::move(label), std::move(action), destructive);
}

namespace {
double actionLabelLeft(Icon icon) { return rowInset + (icon == Icon::None ? 0 : 30); }
}  // namespace

void ActionRow::set(Icon icon, QString label, std::function<void()> action, bool destructive) {
  const bool relaid = icon != icon_ || label != label_;
  icon_ = icon;
  label_ = std::move(label);
  destructive_ = destructive;
  setAction(std::move(action));
  if (relaid) updateGeometry();
  update();
}

QSize ActionRow::sizeHint() const {
  return {int(QFontMetricsF(kitFont(17)).horizontalAdvance(label_)) + 2 * rowInset + 30, rowMinimumHeight};
}

QStringList ActionRow::labelLines(int width) const {
  const double room = std::max(0.0, width - actionLabelLeft(icon_) - rowInset);
  return wrappedLines(label_, kitFont(17), room, 2);
}

int ActionRow::heightForWidth(int width) const {
  const qsizetype lines = labelLines(width).size();
  if (lines < 2) return rowMinimumHeight;
  return std::max(rowMinimumHeight, int(std::ceil(lines * QFontMetricsF(kitFont(17)).lineSpacing())) + 12);
}

void ActionRow::paintContent(QPainter& painter) {
  if (pressed()) painter.fillRect(rect(), QColor(0, 0, 0, 20));
  const QColor ink = destructive_ ? problem : accent;
  drawIcon(painter, icon_, QRectF(rowInset, (height() - 20) / 2.0, 20, 20), ink);
  painter.setFont(kitFont(17));
  painter.setPen(ink);
  const double x = actionLabelLeft(icon_);
  const QRectF box(x, 0, width() - x - rowInset, height());
  const QStringList lines = labelLines(width());
  if (lines.size() < 2) {
    painter.drawText(box, Qt::AlignVCenter | Qt::AlignLeft, label_);
    return;
  }
  painter.drawText(box, Qt::AlignVCenter | Qt::AlignLeft, lines.join('\n'));
}

// --- MenuRow

MenuRow::MenuRow(Icon icon, QString label, bool destructive, QWidget* parent)
    : QWidget(parent), icon_(icon), label_(std::move(label)), destructive_(destructive) {}

QSize MenuRow::sizeHint() const { return {int(QFontMetricsF(kitFont(15)).horizontalAdvance(label_)) + 40, 30}; }

void MenuRow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QColor ink = destructive_ ? problem : bodyText;
  drawIcon(painter, icon_, QRectF(4, (height() - 18) / 2.0, 18, 18), ink);
  painter.setFont(kitFont(15));
  painter.setPen(ink);
  painter.drawText(QRectF(30, 0, width() - 30, height()), Qt::AlignVCenter | Qt::AlignLeft, label_);
}

// --- Note

Note::Note(Icon icon, QString content, std::optional<QColor> colour, QWidget* parent) : QWidget(parent) {
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  set(icon, std::move(content), colour);
}

void Note::set(Icon icon, QString content, std::optional<QColor> colour) {
  if (content != text_) updateGeometry();
  icon_ = icon;
  text_ = std::move(content);
  colour_ = colour;
  update();
}

QColor Note::iconColour() const { return colour_.value_or(accent); }
QColor Note::textColour() const { return colour_.value_or(bodyText); }

int Note::heightForWidth(int width) const {
  QFontMetrics metrics(kitFont(15));
  const QRect bound = metrics.boundingRect(QRect(0, 0, std::max(1, width - 26), 10000), Qt::TextWordWrap, text_);
  return std::max(22, bound.height() + 4);
}

QSize Note::sizeHint() const { return {300, heightForWidth(300)}; }

void Note::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  drawIcon(painter, icon_, QRectF(0, 2, 18, 18), iconColour());
  painter.setFont(kitFont(15));
  painter.setPen(textColour());
  painter.drawText(QRectF(26, 2, width() - 26, height() - 2), Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, text_);
}

// --- LaserCard

LaserCard::LaserCard(std::optional<QColor> border, QWidget* parent)
    : QWidget(parent), column_(new QVBoxLayout(this)), border_(border) {
  column_->setContentsMargins(16, 16, 16, 16);
  column_->setSpacing(12);
}

void LaserCard::setBorder(std::optional<QColor> border) {
  if (border == border_) return;
  border_ = border;
  update();
}

void LaserCard::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setBrush(card);
  if (border_) {
    painter.setPen(QPen(*border_, 2));
    painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 11, 11);
  } else {
    painter.setPen(Qt::NoPen);
    painter.drawRoundedRect(QRectF(rect()), 12, 12);
  }
}

}  // namespace widgets
