#pragma once

// A choice among more entries than a menu can show: a pop-up list under its
// control that fits the screen and scrolls, every entry reached by the
// mouse, the wheel and the keyboard (arrows, Page Up and Down, Home, End,
// typing a name's start; Return chooses, Esc closes). A click outside closes
// it, as a menu.
#include <QFrame>
#include <QString>
#include <cstddef>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

class QListWidget;

namespace widgets {

// Whether `count` entries of a menu under `anchor` would run past its
// screen's height, so that the scrolling list should list them instead.
bool tooLongForAMenu(const QWidget* anchor, std::size_t count);

class ChoiceList : public QFrame {
  Q_OBJECT

 public:
  using Entries = std::vector<std::pair<QString, QString>>;  // value, label
  // Opens under `anchor`, its right edge on the anchor's, the `selected`
  // entry current and in view; `chosen` gets the value picked, after the
  // list has closed (it deletes itself on close). `widest` is the widest
  // label's width in the list's face when the caller has measured it, else 0.
  static ChoiceList* open(QWidget* anchor, const Entries& entries, const std::optional<QString>& selected,
                          std::function<void(const QString&)> chosen, double widest = 0);

  QListWidget* list() const { return list_; }
  // Picks the entry at `row` as a click does.
  void choose(int row);

 private:
  ChoiceList(QWidget* anchor, const Entries& entries, const std::optional<QString>& selected,
             std::function<void(const QString&)> chosen);

  QListWidget* list_;
  std::vector<QString> values_;
  std::function<void(const QString&)> chosen_;
};

}  // namespace widgets
