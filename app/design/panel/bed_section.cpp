/*
 * Shows the bed card and writes what the user changes on it. refresh() is where the rows get their
 * values, from the state's view and profiles, and it runs at construction and again when the state
 * or the laser controller reports a change. A typed size or power scale goes through setBed() to
 * applyBed(), which sends it to the engine and copies it into the current laser profile. A read
 * from the laser ends in the same applyBed(), but its answer comes later, so reading_ keeps a
 * second read from starting meanwhile.
 */
#include "app/design/panel/bed_section.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "app/base/refresh.hpp"
#include "app/base/theme.hpp"
#include "app/design/sheets/lasers_sheet.hpp"
#include "app/design/sheets/scan_offset_sheet.hpp"
#include "app/laser/link/laser_controller.hpp"
#include "app/state/app_state.hpp"
#include "app/widgets/dialogs.hpp"
#include "app/widgets/dropdown.hpp"
#include "app/widgets/fields.hpp"
#include "app/widgets/kit.hpp"

namespace {

const QString connectedNote = QString::fromUtf8(
    "Reads the bed size and power scale from the laser. Power scale is the number the laser treats as 100 % — 1000 "
    "on most GRBL lasers, 255 on some.");
const QString notConnectedNote = "Connect on the Laser tab to read the size from the machine.";
// Reported when the read gave no error sentence but still no bed size.
const std::string noTravel = "The laser didn't report its travel ($130/$131).";

// Gives an empty string for a non-object, a missing key or a value that is not a string, so an
// incomplete profile yields a blank entry instead of a Json type error.
std::string textOf(const Json& object, const char* key) {
  if (!object.is_object()) return {};
  const auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// The current profile's rotary object diameter when its rotary is on.
std::optional<double> rotaryObject(const Json& profile) {
  const auto rotary = profile.find("rotary");
  if (rotary == profile.end() || !rotary->is_object()) return std::nullopt;
  const auto enabled = rotary->find("enabled");
  if (enabled == rotary->end() || !enabled->is_boolean() || !enabled->get<bool>()) return std::nullopt;
  // An enabled rotary with no usable diameter counts as 80 mm, so the note still appears.
  return lasers::number(*rotary, "objectDiameter").value_or(80);
}

// Sends "setBed" and writes the bed into the current profile. Neither answer
// is examined: the profile follows whatever the engine said.
void applyBed(AppState& state, double width, double height, std::optional<double> maxPower) {
  // The engine gets the "maxPower" key either way, with null standing for a power scale that was
  // not given.
  state.run("setBed", Json{{"width", width}, {"height", height}, {"maxPower", maxPower ? Json(*maxPower) : Json()}});
  // The lambda borrows the arguments by reference, so it must run before applyBed() returns.
  state.updateProfile([&](Json& profile) {
    profile["bedWidth"] = width;
    profile["bedHeight"] = height;
    // Without a power scale the profile keeps the one it has.
    if (maxPower) profile["maxPower"] = *maxPower;
  });
}

}  // namespace

BedSection::BedSection(AppState& state, Problem onProblem, QWidget* parent)
    : QWidget(parent), state_(state), onProblem_(std::move(onProblem)) {
  setObjectName("bedSection");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  column->addWidget(widgets::sectionHeader("Bed", this));

  // The choice and number rows start empty and without callbacks; the refresh() that ends the
  // constructor gives them both.
  laser_ = new widgets::DropdownRow("Laser", {}, std::nullopt, {});
  laser_->setObjectName("laserChoice");
  lasers_ = new widgets::ActionRow(widgets::Icon::Laser, QString::fromUtf8("Lasers and rotary…"),
                                   [this] { sheets::showLasersSheet(this, state_); });
  lasers_->setObjectName("lasersSheet");
  // Width and height share this one holder, so the card counts them as a single row.
  size_ = new QWidget;
  auto* sides = new QHBoxLayout(size_);
  sides->setContentsMargins(0, 0, 0, 0);
  sides->setSpacing(0);
  width_ = new widgets::NumberField("Width", 0, "mm", 10, {});
  width_->setObjectName("bedWidth");
  height_ = new widgets::NumberField("Height", 0, "mm", 10, {});
  height_->setObjectName("bedHeight");
  width_->sitBeside(widgets::NumberField::Side::left);
  height_->sitBeside(widgets::NumberField::Side::right);
  sides->addWidget(width_, 1);
  sides->addWidget(height_, 1);
  maxPower_ = new widgets::NumberField("Power scale (100 %)", 0, "", 1, {});
  maxPower_->setObjectName("maxPower");
  read_ = new widgets::ActionRow(widgets::Icon::Download, "Read from laser", {});
  read_->setObjectName("readFromLaser");
  offsets_ = new widgets::ActionRow(widgets::Icon::Gear, QString::fromUtf8("Two-way engraving offset…"),
                                    [this] { sheets::showScanOffsetSheet(this, state_); });
  offsets_->setObjectName("scanOffsets");
  clear_ = new widgets::ActionRow(
      widgets::Icon::Trash, QString::fromUtf8("Clear design…"), [this] { clearDesign(); }, true);
  clear_->setObjectName("clearDesign");
  // The rotary note is absent here because refresh() makes it and slots it in only while a rotary
  // is on.
  card_ = new widgets::GroupCard({laser_, lasers_, size_, maxPower_, read_, offsets_, clear_}, this);
  column->addWidget(card_);
  footnote_ = widgets::footnote(notConnectedNote, this);
  footnote_->setObjectName("bedFootnote");
  column->addWidget(footnote_);
  column->addStretch(1);
  auto* changes = new Coalescer([this] { refresh(); }, this);
  connect(&state_, &AppState::changed, changes, &Coalescer::request);
  // The laser's own notices don't pass through the state.
  connect(&state_.laser(), &LaserController::changed, changes, &Coalescer::request);
  refresh();
}

void BedSection::refresh() {
  AppState& state = state_;
  const Json& view = state.view();
  // A view without a bed gives an empty object, so the three numbers below fall back to 0.
  const Json bed = view.is_object() && view.contains("bed") ? view["bed"] : Json::object();
  const double width = lasers::number(bed, "width").value_or(0);
  const double height = lasers::number(bed, "height").value_or(0);
  const double maxPower = lasers::number(bed, "maxPower").value_or(0);

  widgets::Dropdown::Entries profiles;
  for (const Json& profile : state.profiles())
    profiles.emplace_back(QString::fromStdString(textOf(profile, "id")),
                          QString::fromStdString(textOf(profile, "name")));
  laser_->set("Laser", profiles, QString::fromStdString(lasers::currentId(state)),
              [this](const QString& id) { state_.useProfile(id.toStdString()); });

  // setBed() needs both sides, so each field sends its typed value with what the other field
  // holds: typing 400 beside a height of 300 calls setBed(400, 300, nullopt). The nullopt keeps a
  // size edit from writing the power scale into the profile.
  width_->set("Width", width, "mm", 10, [this](double typed) { setBed(typed, height_->value(), std::nullopt); });
  height_->set("Height", height, "mm", 10, [this](double typed) { setBed(width_->value(), typed, std::nullopt); });
  maxPower_->set("Power scale (100 %)", maxPower, "", 1,
                 [this](double typed) { setBed(width_->value(), height_->value(), typed); });

  // The order here is the order on the card; the rotary note, when there is one, goes between the
  // power scale and the read row.
  std::vector<QWidget*> rows{laser_, lasers_, size_, maxPower_};
  if (const std::optional<double> diameter = rotaryObject(state.profile())) {
    // rotary_ is a QPointer, which turns null by itself once the label is deleted, so a note
    // dropped from the card earlier is made afresh here.
    if (!rotary_) {
      rotary_ = widgets::footnote({});
      rotary_->setObjectName("rotaryNote");
      rotary_->setFont(widgets::kitFont(15));
      QPalette orange = rotary_->palette();
      orange.setColor(QPalette::WindowText, widgets::warning);
      rotary_->setPalette(orange);
      rotary_->setContentsMargins(16, 10, 16, 10);
    }
    rotary_->setText("Rotary on: Y burns round the object (" + lasers::roundTheObject(*diameter) + " mm)");
    rows.push_back(rotary_);
  }
  const bool connected = state.laser().isConnected();
  // The row has an action only while a laser is connected and no read is under way; otherwise it
  // gets a null one.
  read_->setAction(connected && !reading_ ? std::function<void()>([this] { readFromLaser(); }) : nullptr);
  rows.insert(rows.end(), {read_, offsets_, clear_});
  card_->setRows(std::move(rows));
  footnote_->setText(connected ? connectedNote : notConnectedNote);
}

void BedSection::setBed(double width, double height, std::optional<double> maxPower) {
  applyBed(state_, width, height, maxPower);
}

void BedSection::readFromLaser() {
  if (reading_) return;
  reading_ = true;
  // reading_ is already set, so this takes the row's action away before the read begins.
  refresh();
  // The section may be deleted before the laser answers. The handler therefore reaches it through
  // a QPointer and holds its own copy of the problem callback and a reference to the state, so the
  // bed is still applied, or the problem reported, without the section. The state itself must
  // outlive the read.
  QPointer<BedSection> self(this);
  AppState& state = state_;
  Problem onProblem = onProblem_;
  state.laser().readSettings([self, &state, onProblem](std::optional<std::string> sentence) {
    // This comes before the early returns below, so a failed read also frees the row for another
    // try.
    if (self) {
      self->reading_ = false;
      self->refresh();
    }
    const auto report = [&](const std::string& text) {
      if (onProblem) onProblem(QString::fromStdString(text));
    };
    if (sentence) return report(*sentence);
    const std::optional<BedSize> bed = state.laser().bedSize();
    if (!bed) return report(noTravel);
    // Unknown, the power scale stays as the design and the profile have it.
    applyBed(state, bed->width, bed->height, state.laser().maxPower());
  });
}

// Returns before the user has answered; the shapes are cleared only when the answer arrives and is
// yes.
void BedSection::clearDesign() {
  QFuture<bool> answer = widgets::confirm(this, "Remove every shape?", "Undo brings them back.", "Clear",
                                          widgets::ConfirmLook::destructive);
  widgets::whenAnswered(this, answer, [this](bool chosen) {
    if (chosen) state_.run("clear");
  });
}
