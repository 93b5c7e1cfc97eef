/*
 * Makes file dialogs that do not block: calling the chooser sets up a dialog from the request,
 * opens it and returns, and the answer comes later through the callback.
 */
#include "app/design/controls/design_files.hpp"

#include <QFileDialog>
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <memory>

namespace design_files {

// A leading dot counts too, so ".svg" gives an empty name.
QString withoutExtension(const QString& fileName) {
  const qsizetype dot = fileName.lastIndexOf('.');
  return dot < 0 ? fileName : fileName.left(dot);
}

Chooser systemChooser(QWidget* parent) {
  QPointer<QWidget> owner(parent);
  return [owner](const Request& request, std::function<void(std::optional<QString>)> chosen) {
    // The guarded pointer turns null if the parent is destroyed before the chooser is called; the
    // dialog then opens without a parent.
    auto* dialog = new QFileDialog(owner ? owner->window() : nullptr, request.title);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    QStringList filters;
    for (const auto& [label, extensions] : request.groups) {
      QStringList patterns;
      for (const QString& extension : extensions) patterns << "*." + extension;
      filters << label + " (" + patterns.join(' ') + ")";
    }
    if (!filters.isEmpty()) dialog->setNameFilters(filters);
    if (request.mode == Request::Mode::save) {
      dialog->setAcceptMode(QFileDialog::AcceptSave);
      dialog->setFileMode(QFileDialog::AnyFile);
      dialog->selectFile(request.suggestedName);
    } else {
      dialog->setAcceptMode(QFileDialog::AcceptOpen);
      dialog->setFileMode(QFileDialog::ExistingFile);
    }
    // Shared by both handlers. After a pick, `finished` finds the flag set and stays silent; a
    // dialog closed without a pick answers none.
    auto answered = std::make_shared<bool>(false);
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog, [chosen, answered](const QString& path) {
      *answered = true;
      chosen(path);
    });
    QObject::connect(dialog, &QFileDialog::finished, dialog, [chosen, answered](int) {
      if (!*answered) chosen(std::nullopt);
      *answered = true;
    });
    dialog->open();
  };
}

}  // namespace design_files
