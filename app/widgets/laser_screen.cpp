#include "app/widgets/laser_screen.hpp"

#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>

namespace widgets {

namespace {
constexpr int inset = 16;
constexpr int gap = 16;
constexpr int widestCard = 440;
}  // namespace

int LaserScreen::cardColumnWidth(int available) { return std::clamp((available - 48) / 2, 0, widestCard) + inset; }

LaserScreen::LaserScreen(QString title, QWidget* parent) : QWidget(parent), column_(new QScrollArea(this)) {
  setObjectName("laserScreen");
  // The title is for assistive technology only; nothing of it is drawn.
  setAccessibleName(title);
  column_->setObjectName("cardColumn");
  column_->setFrameShape(QFrame::NoFrame);
  column_->setWidgetResizable(true);
  column_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  column_->viewport()->setAutoFillBackground(false);
  cardsBox_ = new QWidget;
  cardsBox_->setAutoFillBackground(false);
  cards_ = new QVBoxLayout(cardsBox_);
  cards_->setContentsMargins(inset, inset, 0, inset);
  cards_->setSpacing(gap);
  cards_->addStretch(1);
  column_->setWidget(cardsBox_);
}

void LaserScreen::setTitle(const QString& title) { setAccessibleName(title); }

void LaserScreen::setCards(std::vector<QWidget*> cards) {
  if (cards == cardList_) return;
  for (QWidget* old : cardList_)
    if (std::find(cards.begin(), cards.end(), old) == cards.end()) delete old;
  while (cards_->count() > 0) delete cards_->takeAt(0);
  cardList_ = std::move(cards);
  for (QWidget* card : cardList_) cards_->addWidget(card);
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
