#pragma once

// The side panel's card for the design's text variables: the next
// {serial}, its step and digits, and the spreadsheet merge whose columns
// fill the other fields. Every edit sends "variables" (or "merge") through
// AppState::run.
#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <optional>

#include "app/base/json.hpp"
#include "app/design/controls/design_files.hpp"

class AppState;
class QLabel;

namespace widgets {
class ActionRow;
class GroupCard;
class GroupRow;
class NumberField;
class StepperRow;
class TapControl;
}  // namespace widgets

namespace text_fields {

// The whole number nearest `number`, halves away from zero (2.5 → 3,
// −2.5 → −3); held within ±9e18, NaN read as 0.
std::int64_t whole(double number);

inline constexpr const char* noRows = "No rows found. The first line should name the columns.";

}  // namespace text_fields

class TextFieldsSection : public QWidget {
  Q_OBJECT

 public:
  explicit TextFieldsSection(AppState& state, QWidget* parent = nullptr);

  // The open panel the merge asks for its CSV file; the system's by default.
  void setFileChooser(design_files::Chooser chooser) { chooser_ = std::move(chooser); }
  // The problem the last merge left, if any.
  const std::optional<QString>& problem() const { return problem_; }
  // Asks for a CSV file and merges it, as "Merge a spreadsheet (CSV)…" does.
  void startMerge();

 public slots:
  void refresh();

 private:
  // Sends the view's variables with `edit` applied.
  void sendVariables(const std::function<void(Json&)>& edit);
  void merge(const QString& path);
  void buildMergeRows();

  AppState& state_;
  design_files::Chooser chooser_;
  std::optional<QString> problem_;
  widgets::GroupCard* card_;
  widgets::NumberField* serial_;
  widgets::TapControl* minus_;
  widgets::TapControl* plus_;
  QWidget* serialRow_;
  widgets::NumberField* step_;
  widgets::NumberField* digits_;
  QWidget* stepRow_;
  // Rows that come and go; the card deletes one it is no longer given.
  widgets::ActionRow* mergeAction_ = nullptr;
  struct MergeRows {
    widgets::GroupRow* summary = nullptr;
    QLabel* used = nullptr;
    widgets::StepperRow* next = nullptr;
    QWidget* columnsRow = nullptr;
    QLabel* columns = nullptr;
    QWidget* buttons = nullptr;
  } mergeRows_;
  QWidget* problemRow_ = nullptr;
  QLabel* problemText_ = nullptr;
};
