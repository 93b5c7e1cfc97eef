#pragma once

// The side panel's card of tools for the one selected shape: centring it on
// the bed, and the array and offset outline sheets.
#include <QString>
#include <QWidget>
#include <functional>

#include "app/base/json.hpp"

class QLabel;

namespace widgets {
class ActionRow;
class GroupCard;
}  // namespace widgets

class ShapeToolsSection : public QWidget {
  Q_OBJECT

 public:
  // `shape` is the selected shape's entry of the view; `onProblem` shows a
  // sentence in "Can't do that" and goes on to the offset sheet. The
  // application state is reached through the AppScope above the section.
  // The entry is kept without its lines; whether one is closed is read from
  // the entry given.
  ShapeToolsSection(const Json& shape, std::function<void(const QString&)> onProblem, QWidget* parent = nullptr);
  // The panel's refresh with the shape's newer entry.
  void setShape(const Json& shape);

  widgets::ActionRow* centreRow() const { return centre_; }
  widgets::ActionRow* arrayRow() const { return array_; }
  widgets::ActionRow* offsetRow() const { return offset_; }

 private:
  void refresh();
  void take(const Json& shape);

  Json shape_;  // without "lines"
  bool hasClosed_ = false;
  std::function<void(const QString&)> onProblem_;
  widgets::ActionRow* centre_;
  widgets::ActionRow* array_;
  widgets::ActionRow* offset_;
};

namespace shape_tools {

// Whether any of the shape entry's outline "lines" is closed; an absent list
// has none.
bool hasClosedLine(const Json& shape);

}  // namespace shape_tools
