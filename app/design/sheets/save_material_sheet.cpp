/*
 * Collects a material name, a use and notes above a read-only list of burn settings, and hands
 * them to the application state as one preset. The list only formats the settings; the preset gets
 * them unchanged. Body and action are separate callbacks joined by a shared Fields: the first
 * fills it when the widgets are built, the second reads their texts from it when the user saves.
 */
#include "app/design/sheets/save_material_sheet.hpp"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>
#include <vector>

#include "app/base/theme.hpp"
#include "app/design/controls/layer_values.hpp"
#include "app/state/app_state.hpp"
#include "app/widgets/kit.hpp"
#include "app/widgets/sheet.hpp"

namespace sheets {

namespace {

using layer_values::real;

// Without frame and background the field blends into its card; 44 is also the least height of the
// notes field beside it.
QLineEdit* lineField(const QString& hint, const QString& text, const char* name) {
  auto* field = new QLineEdit(text);
  field->setObjectName(name);
  field->setPlaceholderText(hint);
  field->setFrame(false);
  field->setFont(widgets::kitFont(17));
  field->setStyleSheet("background: transparent;");
  field->setMinimumHeight(44);
  field->setTextMargins(10, 0, 10, 0);
  return field;
}

// The notes: one line high at first, growing with its text up to four.
class NotesField : public QPlainTextEdit {
 public:
  NotesField() {
    setObjectName("materialNotes");
    setPlaceholderText("Notes");
    setFrameShape(QFrame::NoFrame);
    setFont(widgets::kitFont(17));
    setStyleSheet("background: transparent;");
    // Tab moves on to the next control instead of putting a tab character into the notes.
    setTabChangesFocus(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    document()->setDocumentMargin(10);
    connect(this, &QPlainTextEdit::textChanged, this, [this] { fit(); });
    // Called once by hand, as an empty field has had no text change yet to set its height.
    fit();
  }

 private:
  void fit() {
    // The lower bound gives an empty field one line; the upper one makes longer notes scroll.
    const int lines = std::clamp(int(document()->lineCount()), 1, 4);
    const int lineHeight = QFontMetrics(font()).lineSpacing();
    // The 2 * 10 is the document margin set in the constructor, above and below the text, so the
    // two must change together. With a line spacing of 22, one line gives 22 + 20 + 6 = 48 and
    // four lines give 114.
    setFixedHeight(std::max(44, lines * lineHeight + 2 * 10 + 6));
  }
};

QWidget* valueRow(const QString& label, const QString& value) {
  auto* row = new widgets::GroupRow(label);
  auto* shown = new QLabel(value);
  shown->setFont(widgets::kitFont(17));
  QPalette grey = shown->palette();
  grey.setColor(QPalette::WindowText, widgets::secondaryText);
  shown->setPalette(grey);
  row->setTrailing(shown);
  return row;
}

// Leaves out rows that would say nothing: the interval in "line" mode, and a kerf offset that is
// not above zero. The preset still holds both values if the settings do.
std::vector<QWidget*> settingRows(const Json& settings) {
  const QString mode = layer_values::text(settings, "mode");
  std::vector<QWidget*> rows;
  rows.push_back(valueRow("Mode", layer_values::modeLabel(mode)));
  rows.push_back(valueRow("Speed", theme::fmt(real(settings, "speed")) + " mm/min"));
  rows.push_back(valueRow("Power", theme::fmt(real(settings, "power")) + " %"));
  rows.push_back(valueRow("Passes", theme::fmt(real(settings, "passes"))));
  if (mode != "line") rows.push_back(valueRow("Line interval", theme::fmt(real(settings, "interval")) + " mm"));
  if (real(settings, "morvOffset") > 0) rows.push_back(valueRow("Kerf offset", theme::fmt(real(settings, "morvOffset")) + " mm"));
  return rows;
}

// QPointers, because the callbacks' shared copy of this struct can outlive the widgets; each
// pointer turns null when its widget is deleted.
struct Fields {
  QPointer<QLineEdit> material;
  QPointer<QLineEdit> use;
  QPointer<QPlainTextEdit> notes;
};

}  // namespace

// Every call makes a new id, so two presets with equal texts still differ. The use is stored under
// the key "purpose".
Json materialPreset(const QString& material, const QString& use, const Json& settings, const QString& notes) {
  Json preset = Json::object();
  preset["id"] = AppState::newId();
  preset["material"] = material.trimmed().toStdString();
  preset["purpose"] = use.trimmed().toStdString();
  preset["settings"] = settings;
  preset["notes"] = notes.toStdString();
  return preset;
}

QFuture<void> showSaveMaterialSheet(QWidget* context, AppState& state, Json settings, QString use) {
  auto fields = std::make_shared<Fields>();
  SheetOptions options;
  options.title = "Save material";
  options.action = "Save";
  options.cancel = "Cancel";
  options.width = 520;
  // Settings and use are captured by value, since the caller's arguments are gone by the time the
  // sheet builds its body.
  options.body = [fields, settings, use](Sheet&) {
    auto* body = new QWidget;
    body->setObjectName("saveMaterialBody");
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 12, 0, 0);
    column->setSpacing(8);
    fields->material = lineField("Material, e.g. 3 mm birch ply", {}, "materialName");
    fields->use = lineField("Use, e.g. Cut or Engrave", use, "materialUse");
    fields->notes = new NotesField;
    column->addWidget(new widgets::GroupCard({fields->material, fields->use, fields->notes}));
    column->addSpacing(8);
    column->addWidget(widgets::sectionHeader("Settings"));
    auto* card = new widgets::GroupCard(settingRows(settings));
    card->setObjectName("materialSettings");
    column->addWidget(card);
    return body;
  };
  // Lets the action notice that the state was deleted while the sheet was open, which the plain
  // reference could not tell.
  QPointer<AppState> alive(&state);
  options.onAction = [fields, settings, alive] {
    if (!alive || !fields->material || !fields->use || !fields->notes) return true;
    const QString material = fields->material->text();
    // A name made of spaces alone counts as blank.
    if (material.trimmed().isEmpty()) return true;
    Json preset = materialPreset(material, fields->use->text(), settings, fields->notes->toPlainText());
    // A file that couldn't be written is told, not lost in silence.
    alive->reportSave(alive->saveMaterial(std::move(preset)));
    return true;
  };
  return showSheet(context, std::move(options));
}

}  // namespace sheets
