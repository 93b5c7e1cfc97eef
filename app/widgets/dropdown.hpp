#pragma once

// A row's drop-down: the chosen entry's label and an up-down chevron; a tap
// lists the entries in a pop-up menu. Without an action it is dimmed and
// takes no taps, as every control of the kit.
#include <QString>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "app/widgets/kit.hpp"


namespace widgets {

class Dropdown : public TapControl {
  Q_OBJECT

 public:
  using Entries = std::vector<std::pair<QString, QString>>;  // value, label
  // `selected` may name no entry (or be none): then no entry shows.
  Dropdown(Entries entries, std::optional<QString> selected, std::function<void(const QString&)> onChange,
           QWidget* parent = nullptr);
  void set(Entries entries, std::optional<QString> selected, std::function<void(const QString&)> onChange);

  const Entries& entries() const { return entries_; }
  const std::optional<QString>& selected() const { return selected_; }
  // The selected entry's label; empty when no entry has the selected value.
  QString shownLabel() const;
  // Chooses as the menu does: the action gets the value unless it is the
  // one already shown or names no entry.
  void choose(const QString& value);
  // The entries, opened under the control: a menu, or a scrolling list
  // (ChoiceList) when a menu would run past the screen. Either deletes
  // itself on close.
  QWidget* open();
  QSize sizeHint() const override;

 protected:
  void paintContent(QPainter& painter) override;

 private:
  Entries entries_;
  double widest_ = 0;  // of the entries' labels, measured once: a list may run to thousands
  std::optional<QString> selected_;
  std::function<void(const QString&)> onChange_;
};

// A GroupRow holding a Dropdown at its right; a tap anywhere on the row opens it.
class DropdownRow : public GroupRow {
  Q_OBJECT

 public:
  DropdownRow(QString label, Dropdown::Entries entries, std::optional<QString> selected,
              std::function<void(const QString&)> onChange, QWidget* parent = nullptr);
  void set(QString label, Dropdown::Entries entries, std::optional<QString> selected,
           std::function<void(const QString&)> onChange);
  Dropdown* dropdown() const { return dropdown_; }

 private:
  Dropdown* dropdown_;
};

}  // namespace widgets
