#pragma once

// The two-column layout of the laser screens: a column of cards at the
// left, one pane filling the rest. The column's first card (STOP) stays
// put above the others, which scroll under it, so it is in reach whatever
// the scroll.
#include <QString>
#include <QWidget>
#include <vector>

class QScrollArea;
class QVBoxLayout;

namespace widgets {

class LaserScreen : public QWidget {
  Q_OBJECT

 public:
  explicit LaserScreen(QString title, QWidget* parent = nullptr);
  // The screen takes the cards, the first held above the scrolling rest;
  // cards no longer given are deleted.
  void setCards(std::vector<QWidget*> cards);
  // The pane replaces (and deletes) the one before.
  void setPane(QWidget* pane);
  void setTitle(const QString& title);
  // The whole card column: the held card over the scrolling part.
  QWidget* cardColumn() const { return column_; }
  // The scrolling part, with every card but the first.
  QScrollArea* cardScroll() const { return scroll_; }
  QWidget* pane() const { return pane_; }

  // The card column's width for an available width: the cards' width plus the left inset.
  static int cardColumnWidth(int available);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void place();
  QWidget* column_;
  QWidget* held_;
  QVBoxLayout* heldLayout_;
  QScrollArea* scroll_;
  QVBoxLayout* cards_;
  std::vector<QWidget*> cardList_;
  QWidget* pane_ = nullptr;
};

}  // namespace widgets
