#pragma once

// The two-column layout of the laser screens: a scrolling column of cards
// at the left, one pane filling the rest.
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
  // The screen takes the cards; cards no longer given are deleted.
  void setCards(std::vector<QWidget*> cards);
  // The pane replaces (and deletes) the one before.
  void setPane(QWidget* pane);
  void setTitle(const QString& title);
  QScrollArea* cardColumn() const { return column_; }
  QWidget* pane() const { return pane_; }

  // The card column's width for an available width: the cards' width plus the left inset.
  static int cardColumnWidth(int available);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void place();
  QScrollArea* column_;
  QWidget* cardsBox_;
  QVBoxLayout* cards_;
  std::vector<QWidget*> cardList_;
  QWidget* pane_ = nullptr;
};

}  // namespace widgets
