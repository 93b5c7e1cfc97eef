/*
 * Edits a number or a name in a line edit and reports it to the owner on Return or when focus
 * leaves. Typed numbers pass NumberFilter, which drops stray characters, then parseNumber and the
 * minimum when they are committed. NumberField's commit reports a number but doesn't store it:
 * value_ changes only when the owner answers with set or setValue.
 */
#include "app/widgets/fields.hpp"

#include <QFocusEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QValidator>
#include <charconv>
#include <cmath>
#include <string>

#include "app/base/theme.hpp"
#include "app/widgets/kit.hpp"

namespace widgets {

// Takes an optional minus, at least one digit, then an optional point or comma with any number of
// digits. "-3", "12." and "4,5" pass; "+3", ".5" and "1e3" don't, nor does "1.234,5", which turns
// into "1.234.5".
std::optional<double> parseNumber(const QString& text) {
  const std::string number = text.trimmed().replace(',', '.').toStdString();
  // The grammar first: from_chars alone would take exponents, "inf" and ".5".
  std::size_t i = 0;
  if (i < number.size() && number[i] == '-') ++i;
  const std::size_t digitsStart = i;
  while (i < number.size() && number[i] >= '0' && number[i] <= '9') ++i;
  if (i == digitsStart) return std::nullopt;
  if (i < number.size() && number[i] == '.') {
    ++i;
    while (i < number.size() && number[i] >= '0' && number[i] <= '9') ++i;
  }
  if (i != number.size()) return std::nullopt;
  double value = 0;
  const char* first = number.data();
  const char* last = number.data() + number.size();
  const auto [end, error] = std::from_chars(first, last, value);
  // The grammar sets no limit on length, so a number too large for a double is turned down here.
  if (error != std::errc() || end != last || !std::isfinite(value)) return std::nullopt;
  return value;
}

namespace {

// Drops every character but digits, the point, the comma and the minus, as
// typed or pasted.
class NumberFilter : public QValidator {
 public:
  using QValidator::QValidator;
  // Cleans the text in place and accepts whatever is left, even "" or "--". QLineEdit sends
  // returnPressed only for acceptable input, so commit gets to see such text and can restore the
  // old value.
  State validate(QString& input, int& position) const override {
    QString kept;
    kept.reserve(input.size());
    int keptBeforeCursor = 0;
    for (int i = 0; i < input.size(); ++i) {
      const QChar c = input[i];
      if ((c >= '0' && c <= '9') || c == '.' || c == ',' || c == '-') {
        kept += c;
        // Moves the cursor back by the characters dropped before it: "1a2" with the cursor at 3
        // becomes "12" with it at 2.
        if (i < position) ++keptBeforeCursor;
      }
    }
    input = kept;
    position = keptBeforeCursor;
    return Acceptable;
  }
};

class CommittingLineEdit : public QLineEdit {
 public:
  CommittingLineEdit(std::function<void()> onFocusLost, QWidget* parent)
      : QLineEdit(parent), onFocusLost_(std::move(onFocusLost)) {}

 protected:
  // Runs on every loss of focus, including a switch to another window.
  void focusOutEvent(QFocusEvent* event) override {
    QLineEdit::focusOutEvent(event);
    // A field that goes because its screen is hidden or torn down has
    // nothing to commit to.
    if (isVisible()) onFocusLost_();
  }

 private:
  std::function<void()> onFocusLost_;
};

}  // namespace

NumberField::NumberField(QString label, double value, QString unit, std::optional<double> minimum,
                         std::function<void(double)> onChange, QWidget* parent)
    : QWidget(parent), value_(value), minimum_(minimum), onChange_(std::move(onChange)) {
  setObjectName("numberField");
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(16, 0, 16, 0);
  row->setSpacing(8);
  label_ = new QLabel(label, this);
  label_->setFont(kitFont(17));
  field_ = new CommittingLineEdit([this] { commit(); }, this);
  field_->setObjectName("numberText");
  field_->setFont(kitFont(17));
  // A line edit asks for room for a dozen digits; two fields side by side in
  // the inspector column must fit with their labels and units.
  field_->setMinimumWidth(40);
  field_->setFrame(false);
  field_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  field_->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
  field_->setValidator(new NumberFilter(field_));
  field_->setText(theme::fmt(value));
  field_->setStyleSheet("background: transparent;");
  unit_ = new QLabel(unit, this);
  unit_->setFont(kitFont(17));
  QPalette grey = unit_->palette();
  grey.setColor(QPalette::WindowText, secondaryText);
  unit_->setPalette(grey);
  unit_->setVisible(!unit.isEmpty());
  row->addWidget(label_);
  row->addWidget(field_, 1);
  row->addWidget(unit_);
  setMinimumHeight(44);
  connect(field_, &QLineEdit::returnPressed, this, &NumberField::commit);
}

void NumberField::set(QString label, double value, QString unit, std::optional<double> minimum,
                      std::function<void(double)> onChange) {
  if (label_->text() != label) label_->setText(label);
  if (unit_->text() != unit) {
    unit_->setText(unit);
    unit_->setVisible(!unit.isEmpty());
  }
  // The minimum and callback are replaced before the value, but setValue neither clamps nor calls
  // back: a value from the owner is taken as it is.
  minimum_ = minimum;
  onChange_ = std::move(onChange);
  setValue(value);
}

void NumberField::sitBeside(Side side) {
  // The outer edge keeps 16 and the inner one gets 8, so two fields side by side have 16 between
  // them.
  layout()->setContentsMargins(side == Side::left ? 16 : 8, 0, side == Side::left ? 8 : 16, 0);
}

void NumberField::setValue(double value) {
  const bool differs = !(value == value_);  // a NaN on either side differs
  value_ = value;
  // Text being typed is left alone while the field has focus. value_ is updated all the same, so
  // the next commit compares with the new value or falls back to it.
  if (differs && !field_->hasFocus()) field_->setText(theme::fmt(value));
}

void NumberField::resizeEvent(QResizeEvent* event) {
  // The label may take up to three fifths of the row.
  label_->setMaximumWidth(std::max(0, width() * 3 / 5));
  QWidget::resizeEvent(event);
}

void NumberField::commit() {
  std::optional<double> number = parseNumber(field_->text());
  if (!number) {
    // Text that is no number is replaced by the last value, and nothing is reported.
    field_->setText(theme::fmt(value_));
    return;
  }
  // A lower number is raised, not refused: with a minimum of 1, typing 0.2 shows and reports 1.
  if (minimum_ && *number < *minimum_) number = *minimum_;
  field_->setText(theme::fmt(*number));
  // Return and a later loss of focus both commit; once the owner has set the new value, the second
  // finds no difference.
  if (*number == value_ || !onChange_) return;
  // A copy, because the callback may call set and replace onChange_ while it is running.
  auto onChange = onChange_;
  onChange(*number);
}

NameField::NameField(QString name, std::function<void(const QString&)> onChange, QWidget* parent)
    : QLineEdit(name, parent), name_(std::move(name)), onChange_(std::move(onChange)) {
  setObjectName("nameField");
  setPlaceholderText("Name");
  setFrame(false);
  setFont(kitFont(17));
  connect(this, &QLineEdit::returnPressed, this, [this] {
    const QString trimmed = text().trimmed();
    // Return reports the name even when it is unchanged, while leaving the field compares with
    // name_ first. Blank text is never reported.
    if (!trimmed.isEmpty() && onChange_) onChange_(trimmed);
  });
}

void NameField::focusOutEvent(QFocusEvent* event) {
  QLineEdit::focusOutEvent(event);
  // A field hidden with its screen has nothing to report, as in CommittingLineEdit.
  if (!isVisible()) return;
  const QString trimmed = text().trimmed();
  if (!trimmed.isEmpty() && text() != name_ && onChange_) onChange_(trimmed);
}

}  // namespace widgets
