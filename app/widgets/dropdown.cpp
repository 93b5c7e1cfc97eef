/*
 * Shows the chosen entry beside a chevron, opens the entries as a menu or a ChoiceList, and hands
 * a pick to the owner's callback. Both lists report through choose, which doesn't change the
 * selection itself: the new label shows once the owner calls set with it. DropdownRow passes its
 * data on to the Dropdown it holds and lets a tap on the row open the same list.
 */
#include "app/widgets/dropdown.hpp"

#include "app/widgets/choice_list.hpp"

#include <QCoreApplication>
#include <QFontMetricsF>
#include <QMenu>
#include <QPainter>
#include <QResizeEvent>
#include <algorithm>
#include <cmath>

namespace widgets {

namespace {
constexpr double chevronRoom = 22;
}

Dropdown::Dropdown(Entries entries, std::optional<QString> selected, std::function<void(const QString&)> onChange,
                   QWidget* parent)
    : TapControl(parent) {
  setObjectName("dropdown");
  set(std::move(entries), std::move(selected), std::move(onChange));
}

void Dropdown::set(Entries entries, std::optional<QString> selected, std::function<void(const QString&)> onChange) {
  // Compared before the moves below replace the old values. Labels are measured only when the
  // entries differ, so a new selection alone costs no measuring.
  const bool newEntries = entries != entries_;
  const bool resized = newEntries || selected != selected_;
  if (newEntries) {
    const QFontMetricsF metrics(kitFont(17));
    widest_ = 0;
    for (const auto& entry : entries) widest_ = std::max(widest_, metrics.horizontalAdvance(entry.second));
  }
  entries_ = std::move(entries);
  selected_ = std::move(selected);
  onChange_ = std::move(onChange);
  setCursor(onChange_ ? Qt::PointingHandCursor : Qt::ArrowCursor);
  if (onChange_)
    setAction([this] { open(); });
  else
    setAction({});
  if (resized) updateGeometry();
  update();
}

QString Dropdown::shownLabel() const {
  if (!selected_) return {};
  // If several entries have the same value, the first one's label shows.
  for (const auto& [value, label] : entries_)
    if (value == *selected_) return label;
  return {};
}

void Dropdown::choose(const QString& value) {
  if (!onChange_ || (selected_ && value == *selected_)) return;
  const bool known =
      std::any_of(entries_.begin(), entries_.end(), [&](const auto& entry) { return entry.first == value; });
  if (!known) return;
  auto onChange = onChange_;  // the action may rebuild this control
  onChange(value);
}

QWidget* Dropdown::open() {
  if (tooLongForAMenu(this, entries_.size())) {
    // Scales the stored width by the ratio of the font heights instead of measuring each label
    // again. It is an estimate: a width of 200 with heights 18 and 20 gives 180.
    const QFontMetricsF metrics(kitFont(15));
    // The labels were measured in the control's face; the list's is smaller.
    return ChoiceList::open(this, entries_, selected_, [this](const QString& value) { choose(value); },
                            widest_ * metrics.height() / QFontMetricsF(kitFont(17)).height());
  }
  auto* menu = new QMenu(this);
  menu->setObjectName("dropdownMenu");
  // popup returns at once, so the menu has to live past this method; the returned pointer is good
  // only until the menu closes.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->setFont(kitFont(15));
  for (const auto& [value, label] : entries_) {
    QAction* entry = menu->addAction(label);
    entry->setCheckable(true);
    entry->setChecked(selected_ && value == *selected_);
    // The value is copied because set may replace entries_ while the menu is open; choose then
    // checks that the value is still there.
    connect(entry, &QAction::triggered, this, [this, value = value] { choose(value); });
  }
  // Lines up the right edges: a control 160 wide with a menu of 220 starts the menu at x = -60,
  // just under the control.
  menu->popup(mapToGlobal(QPoint(width() - menu->sizeHint().width(), height())));
  return menu;
}

// Uses the widest label, not the shown one, so the width holds when the selection changes. 100.2 +
// 22 rounds up to 123, and 4 more make 127.
QSize Dropdown::sizeHint() const { return {int(std::ceil(widest_ + chevronRoom)) + 4, 32}; }

void Dropdown::paintContent(QPainter& painter) {
  painter.setFont(kitFont(17));
  painter.setPen(secondaryText);
  const QRectF text(0, 0, std::max(0.0, width() - chevronRoom), height());
  painter.drawText(text, Qt::AlignVCenter | Qt::AlignRight,
                   QFontMetricsF(painter.font()).elidedText(shownLabel(), Qt::ElideRight, text.width()));
  QPen pen(secondaryText, 1.6);
  pen.setCapStyle(Qt::RoundCap);
  pen.setJoinStyle(Qt::RoundJoin);
  painter.setPen(pen);
  const double x = width() - 8, y = height() / 2.0;
  drawUpDownChevron(painter, x, y);
}

DropdownRow::DropdownRow(QString label, Dropdown::Entries entries, std::optional<QString> selected,
                         std::function<void(const QString&)> onChange, QWidget* parent)
    : GroupRow(std::move(label), parent), dropdown_(new Dropdown({}, std::nullopt, {})) {
  // `label` has been moved into GroupRow by now, so the call to set below reads the text back from
  // the row.
  setTrailing(dropdown_);
  set(this->label(), std::move(entries), std::move(selected), std::move(onChange));
}

void DropdownRow::set(QString label, Dropdown::Entries entries, std::optional<QString> selected,
                      std::function<void(const QString&)> onChange) {
  setLabel(std::move(label));
  // Read before onChange is moved away on the next line.
  const bool enabled = bool(onChange);
  dropdown_->set(std::move(entries), std::move(selected), std::move(onChange));
  if (enabled)
    setAction([this] { dropdown_->open(); });
  else
    setAction({});
  // The trailing control's width follows its entries: place it again.
  QResizeEvent same(size(), size());
  // Resizing to an unchanged size sends no event, so one is sent by hand; sendEvent delivers it
  // before returning.
  QCoreApplication::sendEvent(this, &same);
}

}  // namespace widgets
