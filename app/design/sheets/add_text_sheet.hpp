#pragma once

// The sheet that adds a text: the text, an installed family and a height,
// previewed in that family; the family and size are remembered for next
// time only when the text is added.
#include <QFuture>

class QWidget;

namespace sheets {

// Opens the "Add Text" sheet over `context`'s window; `context` must be
// under the window's AppScope. The future finishes when the sheet closes.
QFuture<void> showAddTextSheet(QWidget* context);

}  // namespace sheets
