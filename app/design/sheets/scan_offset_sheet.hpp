#pragma once

// The current laser profile's two-way scan offsets: for each engraving speed
// how far the lines burned one way land from those burned the other way.
// The sheet edits copies of the rows; only Save writes them to the profile.
#include <QFuture>
#include <QWidget>
#include <vector>

#include "app/base/json.hpp"

class AppState;

namespace widgets {
class ActionRow;
class GroupCard;
}  // namespace widgets

// The sheet's body: one row per working row (speed, offset, remove) and
// "Add a speed".
class ScanOffsetRows : public QWidget {
  Q_OBJECT

 public:
  // The rows of `profile`'s "scanOffsets", copied one by one.
  explicit ScanOffsetRows(const Json& profile, QWidget* parent = nullptr);
  const std::vector<Json>& rows() const { return rows_; }
  // The rows sorted by speed, as Save stores them.
  std::vector<Json> sortedRows() const;

 private:
  void append(Json row);
  Json* held(int key);
  void later();
  void rebuild();

  std::vector<Json> rows_;
  std::vector<int> keys_;  // one per working row: its widgets find it by this
  int nextKey_ = 0;
  widgets::GroupCard* card_;
  std::vector<QWidget*> offsetRows_;  // held by the card
  widgets::ActionRow* add_;
};

namespace sheets {

// Opens the sheet over the window of `context`, which must be under an AppScope.
QFuture<void> showScanOffsetSheet(QWidget* context);
// The same for a caller that holds the state.
QFuture<void> showScanOffsetSheet(QWidget* context, AppState& state);

}  // namespace sheets
