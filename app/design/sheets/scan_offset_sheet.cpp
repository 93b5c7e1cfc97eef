/*
 * Edits working copies of a profile's speed and offset pairs and writes them back, sorted by
 * speed, on Save. Two parallel lists hold the rows and their keys; a key stays with its row while
 * indexes shift, so a control's callback finds the right row after a removal. Callbacks change the
 * data and queue rebuild() through later(), which fits the row widgets to the data. The sheet's
 * action reaches the body through a shared QPointer.
 */
#include "app/design/sheets/scan_offset_sheet.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>
#include <string>

#include "app/state/app_scope.hpp"
#include "app/state/app_state.hpp"
#include "app/widgets/fields.hpp"
#include "app/widgets/kit.hpp"
#include "app/widgets/sheet.hpp"

namespace {

// A missing value or one that is not a number reads as 0, so an incomplete row is still shown, and
// sorts before every row with a positive speed.
double numberOf(const Json& row, const char* key) {
  const auto found = row.find(key);
  return found != row.end() && found->is_number() ? found->get<double>() : 0.0;
}

// A filled minus in a circle, in the problem colour: takes its row out.
class RemoveButton : public widgets::TapControl {
 public:
  explicit RemoveButton(QWidget* parent = nullptr) : TapControl(parent) {
    setObjectName("removeSpeed");
    setCursor(Qt::PointingHandCursor);
  }
  QSize sizeHint() const override { return {36, 36}; }

 protected:
  void paintContent(QPainter& painter) override {
    // Centred in whatever size the button gets. At the hinted 36 by 36 the 22 wide disc leaves 7
    // on each side that belongs to the button too.
    const QRectF disc(width() / 2.0 - 11, height() / 2.0 - 11, 22, 22);
    painter.setPen(Qt::NoPen);
    painter.setBrush(pressed() ? widgets::problem.darker(120) : widgets::problem);
    painter.drawEllipse(disc);
    painter.setBrush(Qt::white);
    painter.drawRoundedRect(QRectF(disc.center().x() - 6, disc.center().y() - 1.25, 12, 2.5), 1.25, 1.25);
  }
};

// One working row: speed and offset side by side, each half the width, and its remove button.
class OffsetRow : public QWidget {
 public:
  // The zeros and empty callbacks are placeholders: rebuild() sets the real values and actions
  // before the row goes into the card.
  explicit OffsetRow(QWidget* parent = nullptr) : QWidget(parent) {
    setObjectName("offsetRow");
    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(0, 0, 8, 0);
    line->setSpacing(0);
    speed = new widgets::NumberField("Speed", 0, "mm/min", 1, {});
    speed->setObjectName("speed");
    offset = new widgets::NumberField("Offset", 0, "mm", std::nullopt, {});
    offset->setObjectName("offset");
    remove = new RemoveButton;
    line->addWidget(speed, 1);
    line->addWidget(offset, 1);
    line->addWidget(remove);
    setMinimumHeight(44);
  }
  widgets::NumberField* speed;
  widgets::NumberField* offset;
  RemoveButton* remove;
};

}  // namespace

// The rows are loaded before the widgets are made, which works because append() touches only the
// lists. rebuild() comes last, as it needs both `card_` and `add_`.
ScanOffsetRows::ScanOffsetRows(const Json& profile, QWidget* parent) : QWidget(parent) {
  setObjectName("scanOffsetRows");
  const auto table = profile.find("scanOffsets");
  // Entries of another form are skipped; a profile without a table starts with just the "Add a
  // speed" row.
  if (table != profile.end() && table->is_object()) {
    const auto rows = table->find("rows");
    if (rows != table->end() && rows->is_array())
      for (const Json& row : *rows)
        if (row.is_object()) append(row);
  }
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 8, 0, 0);
  column->setSpacing(8);
  column->addWidget(widgets::sectionHeader("Measured offsets", this));
  card_ = new widgets::GroupCard({}, this);
  card_->setObjectName("offsetsCard");
  column->addWidget(card_);
  add_ = new widgets::ActionRow(widgets::Icon::Plus, "Add a speed", [this] {
    // The new row goes to the end and stays there while the sheet is open, whatever its speed.
    append(Json{{"id", AppState::newId()}, {"speed", 3000}, {"offset", 0}});
    later();
  });
  add_->setObjectName("addSpeed");
  column->addWidget(widgets::footnote(
      "When engraving both ways, some lasers burn the lines going one way slightly apart from those coming back, "
      "which blurs edges. Engrave a filled square at each speed you use, measure how far the jagged edge steps in and "
      "out, and enter it here. Morv moves each line back half that much. Between speeds it uses the nearest values in "
      "between.",
      this));
  rebuild();
}

// Sorts a copy, so rows do not jump about on screen while a speed is being typed. The sort is
// stable: two rows with the same speed keep the order in which they were entered.
std::vector<Json> ScanOffsetRows::sortedRows() const {
  std::vector<Json> sorted = rows_;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const Json& a, const Json& b) { return numberOf(a, "speed") < numberOf(b, "speed"); });
  return sorted;
}

// Null once the row has been removed, so callers must check. The pointer leads into `rows_` and
// holds only until the next append or removal.
Json* ScanOffsetRows::held(int key) {
  const auto found = std::find(keys_.begin(), keys_.end(), key);
  return found == keys_.end() ? nullptr : &rows_[std::size_t(found - keys_.begin())];
}

// Keeps both lists the same length. Keys are not reused: after rows 0, 1 and 2, with 1 removed,
// the next row gets 3.
void ScanOffsetRows::append(Json row) {
  rows_.push_back(std::move(row));
  keys_.push_back(nextKey_++);
}

void ScanOffsetRows::later() {
  // A control's change comes back here a turn later, so no control is
  // deleted while it handles its own event.
  QTimer::singleShot(0, this, &ScanOffsetRows::rebuild);
}

void ScanOffsetRows::rebuild() {
  // The card's rows are refreshed in place, one widget per working row.
  while (offsetRows_.size() > rows_.size()) offsetRows_.pop_back();  // the card deletes what it no longer holds
  while (offsetRows_.size() < rows_.size()) offsetRows_.push_back(new OffsetRow);
  std::vector<QWidget*> rows;
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    auto* row = static_cast<OffsetRow*>(offsetRows_[i]);
    // The callbacks capture the key and not `i`, which would point to another row after a removal
    // above it.
    const int key = keys_[i];
    row->speed->set("Speed", numberOf(rows_[i], "speed"), "mm/min", 1, [this, key](double speed) {
      if (Json* working = held(key)) (*working)["speed"] = speed;
      later();
    });
    row->offset->set("Offset", numberOf(rows_[i], "offset"), "mm", std::nullopt, [this, key](double offset) {
      if (Json* working = held(key)) (*working)["offset"] = offset;
      later();
    });
    row->remove->setAction([this, key] {
      const auto found = std::find(keys_.begin(), keys_.end(), key);
      if (found == keys_.end()) return;
      // Must come before the erase in `keys_`, which invalidates `found`.
      rows_.erase(rows_.begin() + (found - keys_.begin()));
      keys_.erase(found);
      later();
    });
    rows.push_back(row);
  }
  // Added after the rows each time, so that "Add a speed" stays at the bottom of the card.
  rows.push_back(add_);
  card_->setRows(std::move(rows));
}

namespace sheets {

QFuture<void> showScanOffsetSheet(QWidget* context) { return showScanOffsetSheet(context, AppScope::read(context)); }

QFuture<void> showScanOffsetSheet(QWidget* context, AppState& state) {
  // Both callbacks share this one pointer. It is empty until the body is built and turns null
  // again if the body is deleted.
  auto body = std::make_shared<QPointer<ScanOffsetRows>>();
  SheetOptions options;
  options.title =
      QString::fromUtf8("Two-way offset — ") + QString::fromStdString(state.profile().value("name", std::string()));
  options.action = "Save";
  options.cancel = "Cancel";
  options.width = 520;
  options.body = [&state, body](Sheet&) {
    auto* rows = new ScanOffsetRows(state.profile());
    *body = rows;
    return rows;
  };
  options.onAction = [&state, body] {
    if (!*body) return true;
    const std::vector<Json> sorted = (*body)->sortedRows();
    // Replaces the whole "scanOffsets" value. Each row is stored as the full object it was read
    // as, so its other entries, such as "id", are kept; with no rows left an empty array is
    // stored.
    state.updateProfile([&](Json& profile) { profile["scanOffsets"] = Json{{"rows", Json(sorted)}}; });
    return true;
  };
  return showSheet(context, std::move(options));
}

}  // namespace sheets
