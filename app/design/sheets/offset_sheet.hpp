#pragma once

// The sheet that adds an outline at a distance round the selected shape, or
// inside it; the shape itself stays.
#include <QFuture>
#include <QString>
#include <functional>

class QWidget;

namespace sheets {

// Opens the offset outline sheet over `context`'s window. Its "Make" sends
// "offsetCopy" for the engine's current selection through the application
// state; when the design gains no shape, `onProblem` gets the sentence to
// show. The working values start afresh at every opening. The future
// finishes when the sheet closes.
QFuture<void> showOffsetSheet(QWidget* context, std::function<void(const QString&)> onProblem);

}  // namespace sheets
