/*
 * Builds the sheet that sets up a test grid of power and speed squares, and saves the square
 * picked afterwards as a material. One settings map, made of the defaults with the stored
 * preference laid over them, is the single source. A committed edit goes into that map, then to
 * the preferences, and then refresh() rewrites the controls from it. The axis lists are not kept
 * but computed again from the map by steps(), so the drop-downs, the size note and the saved layer
 * agree. Sending passes a copy of the map to the caller's burn action once the sheet is told to
 * close.
 */
#include "app/design/sheets/material_test_sheet.hpp"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <utility>

#include "app/base/prefs.hpp"
#include "app/base/theme.hpp"
#include "app/design/controls/layer_values.hpp"
#include "app/design/sheets/save_material_sheet.hpp"
#include "app/state/app_scope.hpp"
#include "app/state/app_state.hpp"
#include "app/widgets/dropdown.hpp"
#include "app/widgets/fields.hpp"
#include "app/widgets/kit.hpp"
#include "app/widgets/sheet.hpp"

namespace material_test {

namespace {

using layer_values::real;
using layer_values::whole;

// Stored settings are found only under this key, so changing it makes the sheet open with the
// defaults again.
constexpr const char* prefKey = "materialTest";
// steps() and the stepper rows share these bounds, so a row cannot offer a count that the axis
// list would cut down.
constexpr int fewestSteps = 1;
constexpr int mostSteps = 10;
constexpr int fewestPasses = 1;
constexpr int mostPasses = 10;
constexpr double mostPower = 100;
// The labels take a column of text at the left and a line under the grid.
constexpr double labelWidth = 12;
constexpr double labelHeight = 6.5;

// startingSettings() lays the stored map over these, so a key added here also gets its value when
// an older stored map lacks it. "labelPower" and "labelSpeed" have no control on the sheet and
// simply travel with the map to the burn action.
Json defaults() {
  Json settings = Json::object();
  settings["mode"] = "fill";
  settings["powerMin"] = 20.0;
  settings["powerMax"] = 100.0;
  settings["powerSteps"] = 5;
  settings["speedMin"] = 1000.0;
  settings["speedMax"] = 5000.0;
  settings["speedSteps"] = 5;
  settings["cellSize"] = 8.0;
  settings["gap"] = 2.0;
  settings["interval"] = 0.1;
  settings["passes"] = 1;
  settings["labels"] = true;
  settings["labelPower"] = 20.0;
  settings["labelSpeed"] = 1500.0;
  return settings;
}

// Index 0 is the "From" value, the bottom row of the grid.
std::vector<double> powersOf(const Json& settings) {
  return steps(whole(settings, "powerSteps"), real(settings, "powerMin"), real(settings, "powerMax"));
}

std::vector<double> speedsOf(const Json& settings) {
  return steps(whole(settings, "speedSteps"), real(settings, "speedMin"), real(settings, "speedMax"));
}

// There is one gap fewer than there are squares on each axis. With the defaults, 5 × 8 + 4 × 2 =
// 48 mm; the labels add 12 to the width and 6.5 to the height, giving 60 × 54.5 mm.
QString sizeNote(const Json& settings) {
  const double columns = double(speedsOf(settings).size());
  const double rows = double(powersOf(settings).size());
  const bool labels = layer_values::on(settings, "labels");
  const double cell = real(settings, "cellSize");
  const double gap = real(settings, "gap");
  const double width = columns * cell + (columns - 1) * gap + (labels ? labelWidth : 0);
  const double height = rows * cell + (rows - 1) * gap + (labels ? labelHeight : 0);
  return "The whole test is " + theme::fmt(width) + " × " + theme::fmt(height) +
         " mm and burns at the laser's position, from its bottom-left corner: move the laser to a corner of the "
         "scrap, frame, then start.";
}

// The chosen value when it is still offered, else the middle one.
double keptOrMiddle(std::optional<double> chosen, const std::vector<double>& values) {
  // Exact comparison of doubles works because the chosen value came out of steps() itself. With 60
  // chosen from 20, 40, 60, 80, 100, going down to four rows gives 20, 47, 73, 100; 60 is gone, so
  // index 4 / 2 = 2 selects 73.
  if (chosen && std::find(values.begin(), values.end(), *chosen) != values.end()) return *chosen;
  // Needs a list that is not empty, which steps() guarantees. An even count takes the upper of the
  // two middle values.
  return values[values.size() / 2];
}

// One drop-down entry per value, keyed by position: two values may round alike.
widgets::Dropdown::Entries entriesOf(const std::vector<double>& values, const QString& unit) {
  widgets::Dropdown::Entries entries;
  for (std::size_t i = 0; i < values.size(); ++i)
    entries.emplace_back(QString::number(i), theme::fmt(values[i]) + unit);
  return entries;
}

// The value must be in the list, otherwise the result is one past the last entry; refresh() runs
// keptOrMiddle() first for that reason. Equal values give the position of the first.
QString positionOf(double value, const std::vector<double>& values) {
  return QString::number(std::find(values.begin(), values.end(), value) - values.begin());
}

// Copies the entry with whatever type it has, and gives a default-constructed Json when the key is
// absent.
Json valueOr(const Json& settings, const char* key) {
  const auto found = settings.find(key);
  return found == settings.end() ? Json() : *found;
}

// A full layer burning as the chosen square did.
Json layerOf(const Json& settings, double power, double speed) {
  // Mode, passes and interval come from the test settings, power and speed from the chosen square;
  // the rest is fixed. The interval is copied in "line" mode too, although its row is not on the
  // sheet then.
  Json layer = Json::object();
  layer["id"] = AppState::newId();
  layer["name"] = "Test";
  layer["colorHex"] = "#000000";
  layer["mode"] = valueOr(settings, "mode");
  layer["speed"] = speed;
  layer["power"] = power;
  layer["passes"] = valueOr(settings, "passes");
  layer["visible"] = true;
  layer["output"] = true;
  layer["interval"] = valueOr(settings, "interval");
  layer["overscan"] = 2.5;
  layer["bidirectional"] = true;
  layer["hatchAngle"] = 0;
  layer["dither"] = "jarvis";
  layer["invert"] = false;
  layer["minPower"] = 0;
  layer["crossHatch"] = false;
  layer["morvOffset"] = 0;
  layer["tabCount"] = 0;
  layer["tabWidth"] = 1;
  layer["airAssist"] = false;
  layer["zStep"] = 0;
  return layer;
}

QLabel* noteUnder(const QString& text, const char* name) {
  QLabel* note = widgets::footnote(text);
  note->setObjectName(name);
  note->setContentsMargins(16, 6, 16, 0);
  return note;
}

void addHeader(QVBoxLayout* column, const QString& title) {
  column->addSpacing(20);
  QLabel* header = widgets::sectionHeader(title);
  header->setContentsMargins(16, 0, 16, 0);
  column->addWidget(header);
  column->addSpacing(8);
}

// The controls are made once and refreshed in place after every edit; only
// the "Line interval" row comes and goes with the mode.
class MaterialTestBody : public QWidget {
 public:
  // The controls are created blank, and refresh() gives them their labels, values and handlers. It
  // has to come last, because it uses the control pointers without checking them.
  MaterialTestBody(AppState& state, sheets::Sheet& sheet, BurnAction burn)
      : state_(state), sheet_(&sheet), burn_(std::move(burn)), settings_(startingSettings(state.prefs().get(prefKey))) {
    setObjectName("materialTestBody");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    mode_ = new widgets::Segmented({}, {}, nullptr);
    mode_->setObjectName("testMode");
    column->addSpacing(12);
    column->addWidget(mode_);
    column->addSpacing(12);

    addHeader(column, "Power, bottom to top");
    powerMin_ = number("testPowerMin");
    powerMax_ = number("testPowerMax");
    powerSteps_ = stepper("testPowerSteps");
    column->addWidget(new widgets::GroupCard({powerMin_, powerMax_, powerSteps_}));

    addHeader(column, "Speed, left to right");
    speedMin_ = number("testSpeedMin");
    speedMax_ = number("testSpeedMax");
    speedSteps_ = stepper("testSpeedSteps");
    column->addWidget(new widgets::GroupCard({speedMin_, speedMax_, speedSteps_}));

    addHeader(column, "Squares");
    cellSize_ = number("testCellSize");
    gap_ = number("testGap");
    passes_ = stepper("testPasses");
    labels_ = new widgets::SwitchRow("Label rows and columns", true, nullptr);
    labels_->setObjectName("testLabels");
    squares_ = new widgets::GroupCard;
    squares_->setObjectName("testSquares");
    column->addWidget(squares_);
    size_ = noteUnder({}, "testSize");
    column->addWidget(size_);

    column->addSpacing(8);
    auto* send = new widgets::ActionRow(widgets::Icon::Bolt, "Preview and send the test", [this] { sendTest(); });
    send->setObjectName("testSend");
    column->addWidget(new widgets::GroupCard({send}));

    addHeader(column, "After the burn");
    power_ = new widgets::DropdownRow("Power", {}, std::nullopt, {});
    power_->setObjectName("testChosenPower");
    speed_ = new widgets::DropdownRow("Speed", {}, std::nullopt, {});
    speed_->setObjectName("testChosenSpeed");
    auto* save = new widgets::ActionRow(widgets::Icon::Book, "Save as a material…", [this] { saveMaterial(); });
    save->setObjectName("testSave");
    column->addWidget(new widgets::GroupCard({power_, speed_, save}));
    column->addWidget(noteUnder(
        "Pick the square that looks right and save it. Saved materials are in every layer's Materials menu.",
        "testSaveNote"));

    refresh();
  }

 private:
  widgets::NumberField* number(const char* name) {
    auto* field = new widgets::NumberField({}, 0, {}, std::nullopt, nullptr);
    field->setObjectName(name);
    return field;
  }

  widgets::StepperRow* stepper(const char* name) {
    auto* row = new widgets::StepperRow({}, 0, 0, 0, nullptr);
    row->setObjectName(name);
    return row;
  }

  // Sets one key, stores the whole map and shows it.
  void set(const char* key, Json value) {
    // The map changes before refresh() reads it. The result of storing is dropped, so the edit
    // holds in the open sheet whatever that result is.
    settings_[key] = std::move(value);
    (void)state_.prefs().set(prefKey, settings_);
    refresh();
  }

  // The handler keeps `key` as a bare pointer, so pass a string literal or something else that
  // outlives the field.
  void setNumber(widgets::NumberField* field, const char* key, const QString& label, const QString& unit,
                 double minimum) {
    field->set(label, real(settings_, key), unit, minimum, [this, key](double value) { set(key, value); });
  }

  void setPower(widgets::NumberField* field, const char* key, const QString& label) {
    field->set(label, real(settings_, key), "%", 0, [this, field, key](double value) {
      // Only the upper limit is applied here: typing 120 puts 100 in both the field and the map.
      if (value > mostPower) {
        value = mostPower;
        // The field keeps the text it committed while it has focus.
        field->field()->setText(theme::fmt(value));
      }
      set(key, value);
    });
  }

  // `count` is the number already brought into range, not the raw entry of the map.
  void setStepper(widgets::StepperRow* row, const char* key, const QString& label, int count, int fewest, int most) {
    row->set(label + QString::number(count), count, fewest, most, [this, key](int value) { set(key, value); });
  }

  void refresh() {
    const QString mode = layer_values::text(settings_, "mode");
    mode_->set({{"fill", "Engrave (fill)"}, {"line", "Cut or score (line)"}}, mode, [this](const QString& chosen) {
      // Leaving "fill" removes the interval row, so a number still being typed there has to reach
      // the map first.
      commitTyping();
      set("mode", chosen.toStdString());
    });

    const std::vector<double> powers = powersOf(settings_);
    const std::vector<double> speeds = speedsOf(settings_);
    setPower(powerMin_, "powerMin", "From");
    setPower(powerMax_, "powerMax", "To");
    // The size of the list is shown rather than the stored "powerSteps", so a stored 25 reads as
    // the 10 rows that steps() yields.
    setStepper(powerSteps_, "powerSteps", "Rows: ", int(powers.size()), fewestSteps, mostSteps);
    setNumber(speedMin_, "speedMin", "From", "mm/min", 1);
    setNumber(speedMax_, "speedMax", "To", "mm/min", 1);
    setStepper(speedSteps_, "speedSteps", "Columns: ", int(speeds.size()), fewestSteps, mostSteps);

    setNumber(cellSize_, "cellSize", "Square", "mm", 2);
    setNumber(gap_, "gap", "Gap", "mm", 0);
    const int passes = int(std::clamp<long long>(whole(settings_, "passes"), fewestPasses, mostPasses));
    setStepper(passes_, "passes", "Passes: ", passes, fewestPasses, mostPasses);
    labels_->set("Label rows and columns", layer_values::on(settings_, "labels"),
                 [this](bool on) { set("labels", on); });
    std::vector<QWidget*> rows{cellSize_, gap_};
    if (mode == "fill") {
      // The row is created again each time the mode comes back to "fill", since the card deletes
      // it when the mode leaves.
      if (!interval_) {
        interval_ = new widgets::NumberField({}, 0, {}, std::nullopt, nullptr);
        interval_->setObjectName("testInterval");
      }
      setNumber(interval_, "interval", "Line interval", "mm", 0.02);
      rows.push_back(interval_);
    }
    rows.push_back(passes_);
    rows.push_back(labels_);
    // Rows that are passed again stay alive, so the same pointers can be handed over at every
    // refresh.
    squares_->setRows(rows);
    if (mode != "fill") interval_ = nullptr;  // the card deleted the row it was no longer given
    size_->setText(sizeNote(settings_));

    // The choices are settled against the new lists before positionOf() looks them up. On the
    // first run both are empty and become the middle values.
    chosenPower_ = keptOrMiddle(chosenPower_, powers);
    chosenSpeed_ = keptOrMiddle(chosenSpeed_, speeds);
    power_->set("Power", entriesOf(powers, " %"), positionOf(*chosenPower_, powers), [this](const QString& at) {
      // The position indexes a list computed afresh from settings_. It matches the entries on
      // display because set() refreshes them after each change to the map.
      chosenPower_ = powersOf(settings_).at(std::size_t(at.toInt()));
      refresh();
    });
    speed_->set("Speed", entriesOf(speeds, " mm/min"), positionOf(*chosenSpeed_, speeds), [this](const QString& at) {
      chosenSpeed_ = speedsOf(settings_).at(std::size_t(at.toInt()));
      refresh();
    });
  }

  // A number being typed counts: it commits before the sheet acts on the
  // settings or a row it sits in goes.
  void commitTyping() {
    // Focus outside this body is left alone.
    if (QWidget* focused = QApplication::focusWidget(); focused && isAncestorOf(focused)) focused->clearFocus();
  }

  void sendTest() {
    commitTyping();
    // Both copies are taken before closing, so nothing after close() depends on this body still
    // existing.
    const Json test = settings_;
    const BurnAction burn = burn_;
    // The sheet goes first: the preview opens over the window, not over it.
    if (sheet_) sheet_->close();
    if (burn) burn(test);
  }

  void saveMaterial() {
    // A committed number can change an axis and with it the chosen values, so this comes before
    // they are read.
    commitTyping();
    const QString use = layer_values::text(settings_, "mode") == "line" ? "Cut" : "Engrave";
    sheets::showSaveMaterialSheet(this, state_, layerOf(settings_, *chosenPower_, *chosenSpeed_), use);
  }

  AppState& state_;
  QPointer<sheets::Sheet> sheet_;
  BurnAction burn_;
  Json settings_;
  // Both choices are filled from the first refresh() on, which lets saveMaterial() dereference
  // them unchecked. They live only as long as the body and are not stored in the preferences.
  std::optional<double> chosenPower_;
  std::optional<double> chosenSpeed_;
  widgets::Segmented* mode_;
  widgets::NumberField* powerMin_;
  widgets::NumberField* powerMax_;
  widgets::StepperRow* powerSteps_;
  widgets::NumberField* speedMin_;
  widgets::NumberField* speedMax_;
  widgets::StepperRow* speedSteps_;
  widgets::GroupCard* squares_;
  widgets::NumberField* cellSize_;
  widgets::NumberField* gap_;
  // Null whenever the mode is not "fill". The initial null matters, because the constructor's
  // refresh() tests the pointer before any row has been made.
  widgets::NumberField* interval_ = nullptr;
  widgets::StepperRow* passes_;
  widgets::SwitchRow* labels_;
  QLabel* size_;
  widgets::DropdownRow* power_;
  widgets::DropdownRow* speed_;
};

}  // namespace

// The clamp keeps the list from ever being empty, which keptOrMiddle() relies on. For 5 values
// from 20 to 100, i = 1 gives 1 × 80 / 4 + 20 = 40.
std::vector<double> steps(long long count, double from, double to) {
  const long long n = std::clamp<long long>(count, fewestSteps, mostSteps);
  // Avoids dividing by n - 1 = 0. The single value is returned unrounded, so 12.5 stays 12.5.
  if (n == 1) return {from};
  std::vector<double> values;
  values.reserve(std::size_t(n));
  // The engine's own rule and order of operations, so the list shows what burns.
  for (long long i = 0; i < n; ++i) values.push_back(std::round(double(i) * (to - from) / double(n - 1) + from));
  return values;
}

Json startingSettings(const Json& stored) {
  Json settings = defaults();
  // Anything but an object, such as a preference not stored yet, leaves the plain defaults. The
  // overlay replaces whole entries and does not check their types.
  if (stored.is_object())
    for (const auto& [key, value] : stored.items()) settings[key] = value;
  return settings;
}

QFuture<void> showMaterialTestSheet(QWidget* context, BurnAction burn) {
  AppState& state = AppScope::read(context);
  sheets::SheetOptions options;
  options.title = "Material test";
  options.cancel = "Done";
  options.width = 560;
  // The state is held by reference and must outlive the sheet. The closure keeps its own `burn`
  // and the body receives a copy of it.
  options.body = [&state, burn = std::move(burn)](sheets::Sheet& sheet) {
    return new MaterialTestBody(state, sheet, burn);
  };
  return sheets::showSheet(context, std::move(options));
}

}  // namespace material_test
