#pragma once

// The file dialogs of the Design tab, behind a function tests replace.
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

class QWidget;

namespace design_files {

// What a file dialog is asked for.
struct Request {
  enum class Mode { open, save };
  Mode mode = Mode::open;
  QString title;
  std::vector<std::pair<QString, QStringList>> groups;  // label, extensions; none means any file
  QString suggestedName;                                // save only
};

// Shows the dialog and calls back once with the chosen path, or none when
// it was cancelled.
using Chooser = std::function<void(const Request& request, std::function<void(std::optional<QString>)> chosen)>;

// The platform's dialogs, window-modal over `parent`, without a nested loop.
Chooser systemChooser(QWidget* parent);

// A file name without its last extension ("logo.v2.svg" → "logo.v2"); a
// name without "." stays whole.
QString withoutExtension(const QString& fileName);

}  // namespace design_files
