/*
 * Shows the design's text variables as number fields and merge rows, and sends each edit to the
 * state as a command. A refresh reads the values from the view and gives the controls fresh
 * handlers; a handler edits a copy of the view's variables, and the state's change signal leads
 * back to a refresh through a Coalescer. A merge goes from the file chooser through reading the
 * file to the "merge" command, whose answer decides whether a problem row is shown. The card
 * receives the full list of rows each time and deletes those left out, so pointers to dropped rows
 * must be cleared in the same pass.
 */
#include "app/design/panel/text_fields_section.hpp"

#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QStringList>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>

#include "app/base/refresh.hpp"
#include "app/base/theme.hpp"
#include "app/state/app_state.hpp"
#include "app/widgets/fields.hpp"
#include "app/widgets/kit.hpp"

namespace text_fields {

std::int64_t whole(double number) {
  // Tested first because clamp lets NaN through, and casting NaN to an integer is undefined.
  if (std::isnan(number)) return 0;
  // The largest 64-bit integer is about 9.22e18, so 9e18 leaves the cast in range. Infinity is
  // caught as well: 1e300 and +infinity both give 9000000000000000000.
  constexpr double limit = 9e18;
  return static_cast<std::int64_t>(std::round(std::clamp(number, -limit, limit)));
}

}  // namespace text_fields

namespace {

constexpr int rowInset = 16;
constexpr std::int64_t maxDigits = 12;

// Integers are read directly, since a detour through double would lose digits above 2^53. Other
// numbers are rounded, so 2.5 reads as 3, and anything that is no number reads as 0.
std::int64_t integerOf(const Json& object, const char* key) {
  const Json& value = memberOf(object, key);
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number()) return text_fields::whole(value.get<double>());
  return 0;
}

// A list member, absent or null read as empty.
const Json& listOf(const Json& object, const char* key) {
  // Static because the function returns a reference, which must outlive the call.
  static const Json empty = Json::array();
  const Json& value = memberOf(object, key);
  return value.is_array() ? value : empty;
}

// The serial's minus and plus: an accent icon on the tinted ground.
class SmallIconButton : public widgets::TapControl {
 public:
  SmallIconButton(widgets::Icon icon, QWidget* parent) : TapControl(parent), icon_(icon) {}
  QSize sizeHint() const override { return {40, 32}; }

 protected:
  // The control stays opaque without an action; paintContent shows that state by the icon's colour
  // instead.
  double unavailableOpacity() const override { return 1.0; }
  void paintContent(QPainter& painter) override {
    widgets::fillRounded(painter, QRectF(rect()), pressed() ? widgets::tint.darker(120) : widgets::tint, 8);
    // Centres the 18-pixel icon: at the hinted 40 by 32 its corner lies at 11, 7.
    widgets::drawIcon(painter, icon_, QRectF((width() - 18) / 2.0, (height() - 18) / 2.0, 18, 18),
                      hasAction() ? widgets::accent : widgets::disabled);
  }

 private:
  widgets::Icon icon_;
};

// Each part becomes a child of the new row, which has no parent itself until a card or another
// layout takes it. The stretch comes from the part's own size policy, so a field with stretch 1
// takes the spare width beside parts with stretch 0.
QWidget* sideBySide(std::vector<QWidget*> parts, QMargins margins = {}, int spacing = 0) {
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(margins);
  layout->setSpacing(spacing);
  for (QWidget* part : parts) layout->addWidget(part, part->sizePolicy().horizontalStretch());
  return row;
}

QLabel* smallText(const QColor& colour) {
  auto* label = new QLabel;
  label->setFont(widgets::kitFont(13));
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, colour);
  label->setPalette(palette);
  label->setWordWrap(true);
  return label;
}

// The merge summary's trailing text.
QLabel* greyText(const QString& text) {
  auto* label = new QLabel(text);
  label->setObjectName("mergeUsed");
  label->setFont(widgets::kitFont(17));
  QPalette grey = label->palette();
  grey.setColor(QPalette::WindowText, widgets::secondaryText);
  label->setPalette(grey);
  return label;
}

// A card row holding one line of small text.
QWidget* textRow(QLabel* text) {
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(rowInset, 10, rowInset, 10);
  layout->addWidget(text);
  return row;
}

}  // namespace

TextFieldsSection::TextFieldsSection(AppState& state, QWidget* parent)
    : QWidget(parent), state_(state), chooser_(design_files::systemChooser(this)) {
  setObjectName("textFieldsSection");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  card_ = new widgets::GroupCard({}, this);
  column->addWidget(widgets::sectionHeader("Text fields", this));
  column->addWidget(card_);
  column->addWidget(widgets::footnote(
      "Each time you send a job to the laser, {serial} counts up and the merge moves to the next row.", this));

  // The values given to the fields here are placeholders without handlers; the refresh at the end
  // of the constructor supplies the real ones.
  serial_ = new widgets::NumberField("Next {serial}", 0, "", std::nullopt, nullptr);
  serial_->setObjectName("serial");
  // Kept in a variable because the step and digits fields get the same policy below, which makes
  // them share their row equally.
  QSizePolicy stretch = serial_->sizePolicy();
  stretch.setHorizontalStretch(1);
  serial_->setSizePolicy(stretch);
  minus_ = new SmallIconButton(widgets::Icon::Minus, nullptr);
  minus_->setObjectName("serialMinus");
  plus_ = new SmallIconButton(widgets::Icon::Plus, nullptr);
  plus_->setObjectName("serialPlus");
  serialRow_ = sideBySide({serial_, minus_, plus_}, QMargins(0, 0, rowInset, 0), 6);

  step_ = new widgets::NumberField("Count by", 1, "", std::nullopt, nullptr);
  step_->setObjectName("serialStep");
  digits_ = new widgets::NumberField("Digits", 0, "", std::nullopt, nullptr);
  digits_->setObjectName("serialDigits");
  step_->setSizePolicy(stretch);
  digits_->setSizePolicy(stretch);
  stepRow_ = sideBySide({step_, digits_});

  // Changes go through the coalescer and not straight to refresh, as a change may stem from one of
  // this card's own handlers that is still running.
  auto* coalescer = new Coalescer([this] { refresh(); }, this);
  connect(&state_, &AppState::changed, coalescer, &Coalescer::request);
  refresh();
}

void TextFieldsSection::refresh() {
  const Json& variables = memberOf(state_.view(), "variables");
  const std::int64_t serial = integerOf(variables, "serial");
  // Each whole-number field shows what it sent, which may differ from what
  // was typed (2.4 → 2, 20 digits → 12).
  serial_->set("Next {serial}", double(serial), "", std::nullopt, [this](double typed) {
    const std::int64_t value = text_fields::whole(typed);
    serial_->field()->setText(theme::fmt(double(value)));
    sendVariables([value](Json& v) { v["serial"] = value; });
  });
  auto setSerial = [this](std::int64_t value) { sendVariables([value](Json& v) { v["serial"] = value; }); };
  constexpr std::int64_t lowest = std::numeric_limits<std::int64_t>::min(),
                         highest = std::numeric_limits<std::int64_t>::max();
  // At either end of the 64-bit range the button loses its action, because one step further would
  // overflow.
  minus_->setAction(serial > lowest ? std::function<void()>([setSerial, serial] { setSerial(serial - 1); }) : nullptr);
  plus_->setAction(serial < highest ? std::function<void()>([setSerial, serial] { setSerial(serial + 1); }) : nullptr);

  step_->set("Count by", double(integerOf(variables, "serialStep")), "", std::nullopt, [this](double typed) {
    // The step is at least 1: 0 and −5 become 1, and so does 0.4, which first rounds to 0.
    const std::int64_t value = std::max<std::int64_t>(1, text_fields::whole(typed));
    step_->field()->setText(theme::fmt(double(value)));
    sendVariables([value](Json& v) { v["serialStep"] = value; });
  });
  digits_->set("Digits", double(integerOf(variables, "serialDigits")), "", std::nullopt, [this](double typed) {
    // Rounded before it is clamped, so 11.6 gives 12, 30 gives 12 and −3 gives 0.
    const std::int64_t value = std::clamp<std::int64_t>(text_fields::whole(typed), 0, maxDigits);
    digits_->field()->setText(theme::fmt(double(value)));
    sendVariables([value](Json& v) { v["serialDigits"] = value; });
  });

  std::vector<QWidget*> rows{serialRow_, stepRow_};
  const Json& mergeRows = listOf(variables, "mergeRows");
  if (mergeRows.empty()) {
    mergeRows_ = {};  // the card deletes them below
    // Made once and kept as long as nothing is merged, then made anew after a merge has come and
    // gone.
    if (!mergeAction_) {
      mergeAction_ =
          new widgets::ActionRow(widgets::Icon::Document, "Merge a spreadsheet (CSV)…", [this] { startMerge(); });
      mergeAction_->setObjectName("merge");
    }
    rows.push_back(mergeAction_);
  } else {
    // The card deletes this row below because it is not in the list; a pointer left here would be
    // reused once the merge is removed.
    mergeAction_ = nullptr;
    // The summary stands for the whole group, whose members are set together and cleared together.
    if (!mergeRows_.summary) buildMergeRows();
    const std::int64_t count = std::int64_t(mergeRows.size());
    // Counted from 0, with a negative value read as 0. A value equal to the count means that every
    // row has been used.
    const std::int64_t row = std::max<std::int64_t>(0, integerOf(variables, "row"));
    const Json& name = memberOf(variables, "mergeName");
    mergeRows_.summary->setLabel(name.is_string() ? QString::fromStdString(name.get<std::string>()) : "Merge");
    // Shown counting from 1: with 5 rows, row 0 reads "row 1 of 5" and row 5 reads "all 5 rows
    // used".
    const QString used =
        row < count ? QString("row %1 of %2").arg(row + 1).arg(count) : QString("all %1 rows used").arg(count);
    // A new label, so the row places it at its new width.
    if (used != mergeRows_.used->text()) {
      mergeRows_.used = greyText(used);
      mergeRows_.summary->setTrailing(mergeRows_.used);
    }
    // The stepper takes int, so both numbers are limited before the cast, which could otherwise
    // change a large value.
    const int shownRow = int(std::min<std::int64_t>(row, std::numeric_limits<int>::max() - 1));
    const int lastRow = int(std::min<std::int64_t>(count - 1, std::numeric_limits<int>::max()));
    // Past the end the label stays at the last row: with 5 rows and row 5, min(6, 5) gives "Next
    // row: 5". The stepper sends its value as it is, counted from 0.
    mergeRows_.next->set(QString("Next row: %1").arg(std::min(row + 1, count)), shownRow, 0, lastRow,
                         [this](int value) { sendVariables([value](Json& v) { v["row"] = value; }); });
    // Headers appear in braces, as the fields are written in a text: name and size give "Columns:
    // {name} {size}". An entry that is no string is passed over.
    QStringList headers;
    for (const Json& header : listOf(variables, "mergeHeaders"))
      if (header.is_string()) headers << "{" + QString::fromStdString(header.get<std::string>()) + "}";
    mergeRows_.columns->setText("Columns: " + headers.join(' '));
    rows.insert(rows.end(), {mergeRows_.summary, mergeRows_.next, mergeRows_.columnsRow, mergeRows_.buttons});
  }

  // Only merge sets or clears the problem, so it stays visible through refreshes caused by other
  // edits.
  if (problem_) {
    if (!problemRow_) {
      problemText_ = smallText(widgets::problem);
      problemText_->setObjectName("mergeProblem");
      problemRow_ = textRow(problemText_);
    }
    problemText_->setText(*problem_);
    rows.push_back(problemRow_);
  } else {
    // The label is a child of the row and is deleted with it, so both pointers are dropped.
    problemRow_ = nullptr;
    problemText_ = nullptr;
  }
  card_->setRows(std::move(rows));
}

// Makes the rows with placeholder texts, which refresh fills in right afterwards. It overwrites
// the pointers without deleting anything, so it may run only when the group is empty.
void TextFieldsSection::buildMergeRows() {
  mergeRows_.summary = new widgets::GroupRow("Merge");
  mergeRows_.summary->setObjectName("mergeSummary");
  mergeRows_.used = greyText({});
  mergeRows_.summary->setTrailing(mergeRows_.used);
  mergeRows_.next = new widgets::StepperRow("Next row: 1", 0, 0, 0, nullptr);
  mergeRows_.next->setObjectName("mergeRow");
  mergeRows_.columns = smallText(widgets::secondaryText);
  mergeRows_.columns->setObjectName("mergeColumns");
  mergeRows_.columnsRow = textRow(mergeRows_.columns);
  auto* another = new widgets::ActionRow(widgets::Icon::Document, "Choose another…", [this] { startMerge(); });
  another->setObjectName("mergeAnother");
  auto* remove = new widgets::ActionRow(
      widgets::Icon::Trash, "Remove",
      [this] {
        // Name, headers, rows and position go in one edit, so no state in between has rows without
        // headers. With the rows empty, the next refresh brings back the row that offers a merge.
        sendVariables([](Json& v) {
          v["mergeName"] = nullptr;
          v["mergeHeaders"] = Json::array();
          v["mergeRows"] = Json::array();
          v["row"] = 0;
        });
      },
      true);
  remove->setObjectName("mergeRemove");
  mergeRows_.buttons = sideBySide({another, remove});
}

void TextFieldsSection::sendVariables(const std::function<void(Json&)>& edit) {
  // Copied from the view at the time of the call, not at the last refresh, and sent whole, so the
  // members the edit does not touch keep their current values.
  Json variables = memberOf(state_.view(), "variables");
  // The edits set members by key, which throws on an array or a string, so anything but an object
  // is replaced by an empty one.
  if (!variables.is_object()) variables = Json::object();
  edit(variables);
  // The answer is not shown: a refusal leaves the variables as they were.
  try {
    (void)state_.run("variables", Json{{"variables", std::move(variables)}});
  } catch (const std::exception&) {
  }
}

void TextFieldsSection::startMerge() {
  design_files::Request request{
      design_files::Request::Mode::open, "Merge a Spreadsheet", {{"CSV", {"csv", "txt"}}}, {}};
  // The chooser may answer after the panel has dropped this section, for example when the design
  // no longer has variable text. The QPointer is null by then and the answer is ignored.
  QPointer<TextFieldsSection> alive(this);
  // Without a path nothing is merged, and an earlier problem stays shown.
  chooser_(request, [alive](std::optional<QString> path) {
    if (path && alive) alive->merge(*path);
  });
}

void TextFieldsSection::merge(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return;
  // A byte past the most the engine takes is enough for it to say the file
  // is too large; reading on would hang on an endless file such as a device.
  constexpr qint64 readLimit = (qint64{16} << 20) + 1;
  // Reads at most 16777217 bytes: a file of exactly 16 MiB arrives whole, and a longer one is cut
  // but still exceeds that size.
  const QByteArray bytes = file.read(readLimit);
  // A read that fails midway may still return its first bytes; this check keeps such a partial
  // file from being merged.
  if (file.error() != QFileDevice::NoError) return;
  std::string sentence;
  try {
    // Base64 because the file may hold bytes that are not valid UTF-8, which a Json string needs
    // to be written out. The name is the part after the last slash, so "/jobs/names.csv" is sent
    // as "names.csv".
    sentence = state_.run(
        "merge", Json{{"data", bytes.toBase64().toStdString()}, {"name", path.section('/', -1).toStdString()}});
  } catch (const std::exception& failure) {
    sentence = failure.what();
  }
  // A refused merge leaves the variables as they were; a merge that took
  // leaves rows, even when they equal the ones already merged.
  const bool tookRows = sentence.empty() && !listOf(memberOf(state_.view(), "variables"), "mergeRows").empty();
  // There are three outcomes: rows were taken, the engine gave a reason, or it gave none and the
  // view still has no rows.
  if (tookRows)
    problem_.reset();
  else if (!sentence.empty())
    // The engine's own reason (too large, too many rows) rather than "no rows".
    problem_ = QString::fromStdString(sentence);
  else
    problem_ = text_fields::noRows;
  // Called directly because the problem belongs to this widget, and a refused merge leaves nothing
  // changed in the view to bring a refresh.
  refresh();
}
