#include "app/design/sheets/add_text_sheet.hpp"

#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <exception>
#include <memory>
#include <string>

#include "app/base/engine.hpp"
#include "app/design/controls/panel_controls.hpp"
#include "app/state/app_scope.hpp"
#include "app/state/app_state.hpp"
#include "app/widgets/dialogs.hpp"
#include "app/widgets/fields.hpp"
#include "app/widgets/kit.hpp"
#include "app/widgets/sheet.hpp"

namespace sheets {

namespace {

constexpr const char* familyKey = "text.family";
constexpr const char* sizeKey = "text.size";
constexpr const char* defaultFamily = "Helvetica";
constexpr double defaultSize = 10;
constexpr double smallestSize = 0.5;
constexpr int listHeight = 400;
constexpr double previewSize = 28;
constexpr const char* nothingToDraw = "That text has nothing to draw.";

// The sheet's working values, from its opening to its closing.
struct Working {
  QString family;
  double size = defaultSize;
  QStringList families;
  QPointer<panels::TextEntry> text;
};

// The installed families in the engine's order; none when it can't say.
QStringList installedFamilies(const Engine& engine) {
  QStringList families;
  try {
    const Json answer = engine.call("families");
    if (!answer.is_array()) return families;
    for (const Json& family : answer)
      if (family.is_string()) families << QString::fromStdString(family.get<std::string>());
  } catch (const std::exception&) {
    // An empty list: the drop-down shows the family as its hint.
  }
  return families;
}

// The PostScript name of the family's regular face, "Helvetica" when the
// engine knows none.
std::string faceOf(const Engine& engine, const QString& family) {
  try {
    const Json answer = engine.call("fontName", Json{{"family", family.toStdString()}});
    if (answer.is_string()) return answer.get<std::string>();
  } catch (const EngineError&) {
    // As for a family without a regular face.
  }
  return defaultFamily;
}

class AddTextBody : public QWidget {
 public:
  explicit AddTextBody(std::shared_ptr<Working> working) : working_(std::move(working)) {
    setObjectName("addTextBody");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addSpacing(12);

    auto* textRow = new QWidget;
    auto* textLayout = new QHBoxLayout(textRow);
    textLayout->setContentsMargins(12, 4, 12, 4);
    text_ = new panels::TextEntry("Text", 4);
    text_->setObjectName("addTextText");
    textLayout->addWidget(text_);
    working_->text = text_;

    font_ = new panels::FontList;
    font_->setObjectName("addTextFont");
    auto* fontRow = new panels::LabelledRow("Font", font_);

    size_ = new widgets::NumberField("Size", working_->size, "mm", smallestSize,
                                     [working = working_](double size) { working->size = size; });
    size_->setObjectName("addTextSize");

    column->addWidget(new widgets::GroupCard({textRow, fontRow, size_}));
    QLabel* note = widgets::footnote(
        "Fields: {serial} counts up with each job, {date} is today, and a merged spreadsheet's columns go by "
        "name, like {name}.");
    note->setContentsMargins(16, 6, 16, 0);
    column->addWidget(note);

    preview_ = new QLabel;
    preview_->setObjectName("addTextPreview");
    preview_->setTextFormat(Qt::PlainText);
    preview_->setWordWrap(true);
    preview_->setContentsMargins(16, 16, 16, 16);
    column->addWidget(preview_);

    connect(text_, &QPlainTextEdit::textChanged, this, [this] { refresh(); });
    refresh();
    // Focused once the sheet shows.
    QTimer::singleShot(0, text_, [text = text_] { text->setFocus(Qt::OtherFocusReason); });
  }

 private:
  void refresh() {
    const QString family = working_->family;
    std::optional<QString> selected;
    if (working_->families.contains(family)) selected = family;
    panels::FontList::Entries entries;
    for (const QString& name : working_->families) entries.emplace_back(name, name);
    font_->set(entries, selected, family, [this](const QString& picked) {
      working_->family = picked;
      refresh();
    });
    font_->setMaximumListHeight(listHeight);

    const QString typed = text_->toPlainText();
    QFont face(family);
    face.setPixelSize(int(previewSize));
    preview_->setFont(face);
    if (preview_->text() != typed) preview_->setText(typed);
    preview_->setVisible(!typed.isEmpty());
  }

  std::shared_ptr<Working> working_;
  panels::TextEntry* text_;
  panels::FontList* font_;
  widgets::NumberField* size_;
  QLabel* preview_;
};

// Adds the text; the engine's sentence when it refuses it, else empty.
std::string addText(AppState& state, const Working& working) {
  if (!working.text) return {};
  const QString text = panels::withoutOuterLineFeeds(working.text->toPlainText());
  if (text.trimmed().isEmpty()) return {};
  state.reportSave(state.prefs().set(familyKey, working.family.toStdString()));
  state.reportSave(state.prefs().set(sizeKey, working.size));
  const std::string face = faceOf(state.engine(), working.family);
  try {
    // A refusal leaves the design as it was.
    return state.run("addText",
                     Json{{textSettingsMember, {{"string", text.toStdString()}, {"fontName", face}, {"size", working.size}}}});
  } catch (const std::exception&) {
    // An answer that is no view changes nothing either.
    return {};
  }
}

}  // namespace

QFuture<void> showAddTextSheet(QWidget* context) {
  AppState& state = AppScope::read(context);
  auto working = std::make_shared<Working>();
  working->family = QString::fromStdString(state.prefs().text(familyKey).value_or(defaultFamily));
  working->size = state.prefs().number(sizeKey).value_or(defaultSize);
  working->families = installedFamilies(state.engine());

  SheetOptions options;
  options.title = "Add Text";
  options.action = "Add";
  options.cancel = "Cancel";
  options.width = 520;
  options.body = [working](Sheet&) { return new AddTextBody(working); };
  QPointer<AppState> held(&state);
  QPointer<QWidget> shownOver(context);
  options.onAction = [held, working, shownOver] {
    if (!held) return true;
    const std::string sentence = addText(*held, *working);
    // A text that draws nothing closes the sheet without a word, as a blank
    // one does. The other refusals (too long, too small, too large) say why
    // over the sheet, which stays open with what was typed, to be mended.
    if (sentence.empty() || sentence == nothingToDraw) return true;
    widgets::showProblem(shownOver, QString::fromStdString(sentence));
    return false;
  };
  return showSheet(context, std::move(options));
}

}  // namespace sheets
