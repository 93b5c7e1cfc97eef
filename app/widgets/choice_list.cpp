/*
 * Shows a scrolling pop-up of labels and hands the value behind the picked one to a callback.
 * Opening it builds the list, sizes it from its labels and row count, keeps it on the anchor's
 * screen and gives it the focus. A click and the choosing keys both end in the same method, which
 * closes the pop-up before it calls back. Rows and stored values share one index, so the list must
 * not be sorted or filtered on its own.
 */
#include "app/widgets/choice_list.hpp"

#include <QFontMetricsF>
#include <QKeyEvent>
#include <QListWidget>
#include <QPointer>
#include <QScreen>
#include <QScrollBar>
#include <QStringList>
#include <QStyledItemDelegate>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "app/widgets/kit.hpp"

namespace widgets {

namespace {

constexpr double listFace = 15;
constexpr int rowPadding = 10;  // pixels above and below a label, as a menu has
constexpr int screenMargin = 8;

// The menu test, the row delegate and the pop-up's height all use this, so the space reserved
// matches the rows drawn. A font 17.2 high gives 18 + 10 = 28.
int rowHeight() { return int(std::ceil(QFontMetricsF(kitFont(listFace)).height())) + rowPadding; }

QRect screenArea(const QWidget* anchor) {
  const QScreen* screen = anchor->screen();
  return screen ? screen->availableGeometry() : QRect(0, 0, 1280, 800);
}

// Return and Enter choose the current entry and Esc closes; the rest is the
// list's own keyboard.
class ChoiceView : public QListWidget {
 public:
  explicit ChoiceView(ChoiceList* owner) : QListWidget(owner), owner_(owner) {}

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    switch (event->key()) {
      case Qt::Key_Return:
      case Qt::Key_Enter:
      case Qt::Key_Space:
        // Space chooses as well, so it never reaches the list's search by typing. With no current
        // row this passes -1, which choose ignores.
        owner_->choose(currentRow());
        return;
      case Qt::Key_Escape:
        owner_->close();
        return;
      default:
        QListWidget::keyPressEvent(event);
    }
  }

 private:
  ChoiceList* owner_;
};

// Rows as tall as a menu's.
class RoomyRows : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const QSize base = QStyledItemDelegate::sizeHint(option, index);
    return {base.width() + 24, rowHeight()};
  }
};

}  // namespace

bool tooLongForAMenu(const QWidget* anchor, std::size_t count) {
  // With rows of 28 on a screen 800 high the limit is 784: 28 entries just fit, 29 need the list.
  return double(count) * rowHeight() > screenArea(anchor).height() - 2 * screenMargin;
}

ChoiceList::ChoiceList(QWidget* anchor, const Entries& entries, const std::optional<QString>& selected,
                       std::function<void(const QString&)> chosen)
    : QFrame(anchor, Qt::Popup), list_(new ChoiceView(this)), chosen_(std::move(chosen)) {
  setObjectName("choiceList");
  // Every way of closing also deletes the pop-up, so a pointer from open must not be kept past
  // that.
  setAttribute(Qt::WA_DeleteOnClose);
  setFrameShape(QFrame::StyledPanel);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(1, 1, 1, 1);
  layout->addWidget(list_);
  list_->setObjectName("choiceListView");
  list_->setFont(kitFont(listFace));
  list_->setFrameShape(QFrame::NoFrame);
  // Every row the same height: the list lays out thousands at once.
  list_->setUniformItemSizes(true);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setItemDelegate(new RoomyRows(list_));
  QStringList labels;
  labels.reserve(qsizetype(entries.size()));
  values_.reserve(entries.size());
  int current = -1;
  for (const auto& [value, label] : entries) {
    // The size before the push is this entry's row. The first match wins: a value at rows 1 and 3
    // selects row 1.
    if (selected && value == *selected && current < 0) current = int(values_.size());
    values_.push_back(value);
    labels << label;
  }
  list_->addItems(labels);
  if (current >= 0) {
    QListWidgetItem* item = list_->item(current);
    QFont bold = list_->font();
    bold.setBold(true);
    item->setFont(bold);
    list_->setCurrentRow(current);
  } else if (!values_.empty()) {
    // Without a match the first row is current but not bold, so Return has an entry to choose.
    list_->setCurrentRow(0);
  }
  connect(list_, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) { choose(list_->row(item)); });
}

ChoiceList* ChoiceList::open(QWidget* anchor, const Entries& entries, const std::optional<QString>& selected,
                             std::function<void(const QString&)> chosen, double widest) {
  auto* popup = new ChoiceList(anchor, entries, selected, std::move(chosen));
  // The labels are measured in the face the list draws them in; a caller's width skips this pass
  // over every entry.
  if (!(widest > 0)) {
    const QFontMetricsF metrics(kitFont(listFace));
    for (const auto& entry : entries) widest = std::max(widest, metrics.horizontalAdvance(entry.second));
  }
  const QRect area = screenArea(anchor).adjusted(screenMargin, screenMargin, -screenMargin, -screenMargin);
  const int scrollBar = popup->list_->verticalScrollBar()->sizeHint().width();
  // Labels 200.4 wide and a scroll bar of 16 give 201 + 24 + 16 + 8 = 249, widened to the anchor
  // if that is wider.
  const int width = std::clamp(int(std::ceil(widest)) + 24 + scrollBar + 8, std::max(anchor->width(), 160),
                               std::max(160, area.width() / 2));
  // An empty list still gets the height of one row.
  const int height = std::clamp(int(entries.size()) * rowHeight() + 4, rowHeight() + 4, area.height());
  // Under the anchor, right edges lined up, moved up or left to stay on screen.
  QPoint at = anchor->mapToGlobal(QPoint(anchor->width() - width, anchor->height()));
  // QRect's right() is the last pixel inside, hence the + 1; the same holds for bottom() below.
  at.setX(std::clamp(at.x(), area.left(), area.right() + 1 - width));
  at.setY(std::clamp(at.y(), area.top(), area.bottom() + 1 - height));
  popup->setGeometry(QRect(at, QSize(width, height)));
  popup->show();
  popup->list_->setFocus(Qt::PopupFocusReason);
  // Centring needs the final height, so it comes after the geometry is set and the list shown.
  if (popup->list_->currentItem()) popup->list_->scrollToItem(popup->list_->currentItem(), QAbstractItemView::PositionAtCenter);
  return popup;
}

void ChoiceList::choose(int row) {
  if (row < 0 || std::size_t(row) >= values_.size()) return;
  // The value is copied because the callback may delete the anchor, and this list as its child.
  const QString value = values_[std::size_t(row)];
  auto chosen = chosen_;  // the choice may rebuild the control this list hangs from
  close();
  if (chosen) chosen(value);
}

}  // namespace widgets
