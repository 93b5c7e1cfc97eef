#pragma once

// The side panel's card for a selection of two or more shapes: their size
// as one box, grouping, aligning to the box round them, spacing, text on a
// guide shape, combining outlines, duplicating and deleting. Each control
// sends one engine command through AppState::run.
#include <QRectF>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "app/base/json.hpp"

class AppState;
class QLabel;
class QMenu;

namespace widgets {
class ActionRow;
class GroupCard;
class NumberField;
class TapControl;
}  // namespace widgets

namespace arrange {

// The box round every shape of the view whose id is in its "selection"
// (bed mm, top = the smallest y); none when no selected id is among the
// shapes.
std::optional<QRectF> selectionBox(const Json& view);

// Scales every selected shape by `factor` about the selection box's corner
// of smallest x and y, as one undo step; nothing without a selected shape
// or for a factor that is not a finite number above 0.
void scaleSelection(AppState& state, double factor);

}  // namespace arrange

class ArrangeSection : public QWidget {
  Q_OBJECT

 public:
  // `onProblem` shows a sentence in "Can't do that"; only Combine's
  // refusals reach it.
  ArrangeSection(AppState& state, std::function<void(const QString&)> onProblem, QWidget* parent = nullptr);

  // Opens the Combine menu under its row.
  QMenu* openCombineMenu();

 public slots:
  void refresh();

 private:
  void run(const char* command, const Json& arguments = Json::object());
  void combine(const char* op);

  AppState& state_;
  std::function<void(const QString&)> onProblem_;
  QLabel* title_;
  widgets::GroupCard* card_;
  // Rows that come and go; the card deletes one it is no longer given.
  QWidget* sizeRow_ = nullptr;
  widgets::NumberField* width_ = nullptr;
  widgets::NumberField* height_ = nullptr;
  widgets::ActionRow* textOnShape_ = nullptr;
  // Rows always shown.
  widgets::ActionRow* group_;
  QWidget* alignRows_[2];
  widgets::ActionRow* spaceAcross_;
  widgets::ActionRow* spaceUp_;
  QWidget* spacingRow_;
  widgets::ActionRow* combine_;
  QWidget* buttonsRow_;
};
