#include "app/widgets/laser_screen.hpp"

#include <QEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>

namespace widgets {

namespace {
constexpr int inset = 16;
constexpr int gap = 16;
constexpr int widestCard = 440;
}  // namespace

int LaserScreen::cardColumnWidth(int available) { return std::clamp((available - 48) / 2, 0, widestCard) + inset; }

LaserScreen::LaserScreen(QString title, QWidget* parent)
    : QWidget(parent), column_(new QWidget(this)), held_(new QWidget), scroll_(new QScrollArea) {
  setObjectName("laserScreen");
  // The title is for assistive technology only; nothing of it is drawn.
  setAccessibleName(title);
  column_->setObjectName("cardColumn");
  auto* column = new QVBoxLayout(column_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  // The held card keeps the column's top and left insets; the gap under it
  // stays put, so scrolled cards pass under it rather than touch it.
  held_->setObjectName("heldCard");
  heldLayout_ = new QVBoxLayout(held_);
  heldLayout_->setContentsMargins(inset, inset, 0, gap);
  heldLayout_->setSpacing(0);
  column->addWidget(held_);

  scroll_->setObjectName("cardScroll");
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->viewport()->setAutoFillBackground(false);
  auto* cardsBox = new QWidget;
  cardsBox->setAutoFillBackground(false);
  cards_ = new QVBoxLayout(cardsBox);
  cards_->setContentsMargins(inset, 0, 0, inset);
  cards_->setSpacing(gap);
  cards_->addStretch(1);
  scroll_->setWidget(cardsBox);
  column->addWidget(scroll_, 1);
  held_->hide();
  // The held card keeps the width of the cards under it, also while their
  // scroll bar takes its strip at the right.
  scroll_->verticalScrollBar()->installEventFilter(this);
}

bool LaserScreen::eventFilter(QObject* watched, QEvent* event) {
  if (watched == scroll_->verticalScrollBar() && (event->type() == QEvent::Show || event->type() == QEvent::Hide)) {
    QScrollBar* bar = scroll_->verticalScrollBar();
    heldLayout_->setContentsMargins(inset, inset, event->type() == QEvent::Show ? bar->sizeHint().width() : 0, gap);
  }
  return QWidget::eventFilter(watched, event);
}

void LaserScreen::setTitle(const QString& title) { setAccessibleName(title); }

void LaserScreen::setCards(std::vector<QWidget*> cards) {
  if (cards == cardList_) return;
  for (QWidget* old : cardList_)
    if (std::find(cards.begin(), cards.end(), old) == cards.end()) delete old;
  while (heldLayout_->count() > 0) delete heldLayout_->takeAt(0);
  while (cards_->count() > 0) delete cards_->takeAt(0);
  cardList_ = std::move(cards);
  held_->setVisible(!cardList_.empty());
  if (!cardList_.empty()) heldLayout_->addWidget(cardList_.front());
  for (std::size_t i = 1; i < cardList_.size(); ++i) cards_->addWidget(cardList_[i]);
  cards_->addStretch(1);
}

void LaserScreen::setPane(QWidget* pane) {
  if (pane == pane_) return;
  delete pane_;
  pane_ = pane;
  if (pane_) {
    pane_->setParent(this);
    pane_->show();
  }
  place();
}

void LaserScreen::resizeEvent(QResizeEvent*) { place(); }

void LaserScreen::place() {
  const int columnWidth = cardColumnWidth(width());
  column_->setGeometry(0, 0, columnWidth, height());
  if (!pane_) return;
  const int left = columnWidth + gap;
  pane_->setGeometry(left, inset, std::max(0, width() - left - inset), std::max(0, height() - 2 * inset));
}

}  // namespace widgets
