#pragma once

// The sheet that repeats one shape into a grid of columns and rows, or
// round a circle below it. The engine makes the copies.
#include <QFuture>

#include "app/base/json.hpp"

class QWidget;

namespace sheets {

// Opens the array sheet over `context`'s window for `shape`, the selected
// shape's entry of the view. Its "Make" selects the shape, then sends
// "array" or "circularArray" through the application state; the working
// values start afresh at every opening and are not stored. The future
// finishes when the sheet closes.
QFuture<void> showArraySheet(QWidget* context, const Json& shape);

}  // namespace sheets
