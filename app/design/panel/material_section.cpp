/*
 * Keeps a card of rows in step with the camera's material finder and sends the user's entries and
 * clicks back to it. Notifications from the state, the underlay and the bridge go through one
 * Coalescer to refresh(), which reads them afresh, makes the rows that are missing and hands the
 * card the whole list in order. The card deletes a row it is no longer given, so the optional rows
 * are held by QPointer and made again when next needed. Actions that need the bridge look it up
 * again at the click, since it can go between a refresh and a click.
 */
#include "app/design/panel/material_section.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/base/refresh.hpp"
#include "app/base/theme.hpp"
#include "app/design/camera/camera_alignment.hpp"
#include "app/laser/bridge/bridge_controller.hpp"
#include "app/state/app_state.hpp"
#include "app/widgets/fields.hpp"
#include "app/widgets/kit.hpp"

namespace {

const QString rememberFirstNote =
    "With the bed empty, click Remember the Empty Bed once. Then lay your material down and click Find Material: "
    "Morv sees its outline and size. Both move the head to the parking corner first.";
const QString findNote =
    "Lay your material down and click Find Material. The head moves to the parking corner first. Set the thickness "
    "and the camera's height above the bed (measured once, to the lens) so thick pieces line up.";
const QString fitNote =
    "Fit to Material turns your selection to match the material, makes it as big as fits inside the margin and "
    "centres it. Centre on Material only moves it.";

constexpr double defaultMargin = 3;

QLabel* greyText(const QString& text, QWidget* parent = nullptr) {
  auto* label = new QLabel(text, parent);
  label->setFont(widgets::kitFont(17));
  QPalette grey = label->palette();
  grey.setColor(QPalette::WindowText, widgets::secondaryText);
  label->setPalette(grey);
  return label;
}

// A view that isn't an object, or whose selection is absent or not an array, counts as no
// selection, so the fit and centre rows get no action.
bool hasSelection(const Json& view) {
  if (!view.is_object()) return false;
  const auto selection = view.find("selection");
  return selection != view.end() && selection->is_array() && !selection->empty();
}

// An entry cut into [0, highest], shown in its field as it is stored.
double limited(widgets::NumberField& field, double typed, double highest) {
  // With a highest of 100, an entry of 120 is returned as 100 and the field's text is rewritten;
  // 40 comes back unchanged and the field is left alone.
  const double value = std::clamp(typed, 0.0, highest);
  if (value != typed) field.field()->setText(theme::fmt(value));
  return value;
}

}  // namespace

namespace material_section {

double margin(AppState& state) { return state.prefs().number("material.margin").value_or(defaultMargin); }

}  // namespace material_section

MaterialSection::MaterialSection(AppState& state, BridgeController& bridge, QWidget* parent)
    : QWidget(parent), state_(state), bridge_(&bridge) {
  setObjectName("materialSection");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  column->addWidget(widgets::sectionHeader("Material", this));

  // The zeros and empty callbacks are placeholders: refresh() at the end of the constructor gives
  // both fields their values and handlers.
  thickness_ = new widgets::NumberField("Thickness", 0, "mm", 0, {});
  thickness_->setObjectName("thickness");
  cameraHeight_ = new widgets::NumberField("Camera height", 0, "mm", 0, {});
  cameraHeight_->setObjectName("cameraHeight");
  card_ = new widgets::GroupCard({thickness_, cameraHeight_}, this);
  column->addWidget(card_);
  footnote_ = widgets::footnote(rememberFirstNote, this);
  footnote_->setObjectName("materialFootnote");
  column->addWidget(footnote_);
  column->addStretch(1);

  // Made before the connections because it is their receiver. The margin entry also requests a
  // refresh through it.
  changes_ = new Coalescer([this] { refresh(); }, this);
  connect(&state_, &AppState::changed, changes_, &Coalescer::request);
  connect(&state_.underlay(), &CameraUnderlay::changed, changes_, &Coalescer::request);
  connect(&bridge, &BridgeController::changed, changes_, &Coalescer::request);
  // A bridge put out of use stops notifying before it goes; its actions go with it.
  connect(&bridge, &QObject::destroyed, changes_, &Coalescer::request);
  // Called directly, so the card is filled before any notification arrives.
  refresh();
}

// Two stages of a bridge's end are covered: disposed() while the object still exists, and the
// QPointer turning null once it is destroyed. The pointer must be tested first.
BridgeController* MaterialSection::inUse() const {
  return bridge_ && !bridge_->disposed() ? bridge_.data() : nullptr;
}

bool MaterialSection::laserIdle() const {
  if (!inUse()) return false;
  const std::optional<BridgeStatus>& status = bridge_->status();
  return status && status->machine.connected && status->machine.controller == "none";
}

// Rows are gathered from top to bottom: the two fields, then either the working line or the two
// camera actions, then a problem, then the rows for a found material. A row that still exists is
// updated in place, not replaced.
void MaterialSection::refresh() {
  CameraUnderlay& underlay = state_.underlay();
  BridgeController* bridge = inUse();
  // Both lookups by this key are guarded by the bridge, so the empty name isn't used for one.
  const std::string key = bridge ? bridge->bridgeName() : std::string();
  const bool idle = laserIdle();
  const bool emptyBedKnown = bridge && underlay.emptyBedDate(key).has_value();
  const bool found = !underlay.material().is_null();

  thickness_->set("Thickness", underlay.thickness(), "mm", 0, [this](double typed) {
    state_.underlay().setThickness(limited(*thickness_, typed, material_section::thickest));
  });
  // Shows 0 without a bridge or a stored height. The height belongs to a bridge, so an entry made
  // after the bridge has gone is dropped; unlike the thickness, it is passed on without being cut
  // to a range.
  cameraHeight_->set("Camera height", bridge ? underlay.cameraHeight(key).value_or(0) : 0, "mm", 0,
                     [this](double typed) {
                       if (BridgeController* target = inUse()) state_.underlay().setCameraHeight(*target, typed);
                     });

  std::vector<QWidget*> rows{thickness_, cameraHeight_};
  // While the underlay is working, the find and remember rows stay out of the list, so neither can
  // be started from the card a second time.
  if (const std::optional<std::string>& working = underlay.working()) {
    // Testing the outer widget is enough: the label is its child and is deleted with it. The
    // problem row below relies on the same.
    if (!working_) {
      working_ = new QWidget;
      working_->setObjectName("materialWorking");
      working_->setMinimumHeight(44);
      auto* line = new QHBoxLayout(working_);
      line->setContentsMargins(16, 0, 16, 0);
      line->setSpacing(10);
      line->addWidget(new widgets::Spinner({}, working_));
      workingText_ = greyText({}, working_);
      line->addWidget(workingText_, 1);
    }
    workingText_->setText(QString::fromStdString(*working));
    rows.push_back(working_);
  } else {
    if (!find_) {
      find_ = new widgets::ActionRow(widgets::Icon::Crosshair, "Find Material", {});
      find_->setObjectName("findMaterial");
    }
    if (!remember_) {
      remember_ = new widgets::ActionRow(widgets::Icon::Camera, "Remember the Empty Bed", {});
      remember_->setObjectName("rememberEmptyBed");
    }
    // Finding needs both a remembered empty bed and an idle laser; remembering the bed needs just
    // the idle laser.
    find_->setAction(emptyBedKnown && idle ? std::function<void()>([this] {
      if (BridgeController* target = inUse()) state_.underlay().findMaterial(*target);
    })
                                           : nullptr);
    remember_->set(widgets::Icon::Camera, emptyBedKnown ? "Remember the Empty Bed Again" : "Remember the Empty Bed",
                   idle ? std::function<void()>([this] {
                     if (BridgeController* target = inUse()) state_.underlay().rememberEmptyBed(*target);
                   })
                        : nullptr,
                   false);
    rows.insert(rows.end(), {find_, remember_});
  }

  // Independent of the branch above, so a problem can stand under the working line as well as
  // under the actions.
  if (const std::optional<std::string>& problem = underlay.problem()) {
    if (!problem_) {
      problem_ = new QWidget;
      problem_->setObjectName("materialProblem");
      auto* box = new QVBoxLayout(problem_);
      box->setContentsMargins(16, 11, 16, 11);
      problemText_ = new widgets::Note(widgets::Icon::Warning, {}, widgets::warning, problem_);
      box->addWidget(problemText_);
    }
    problemText_->set(widgets::Icon::Warning, QString::fromStdString(*problem), widgets::warning);
    rows.push_back(problem_);
  }

  if (found) {
    if (!found_) {
      found_ = new widgets::GroupRow("Found");
      found_->setObjectName("materialFound");
    }
    const QString label = QString::fromStdString(underlay.label().value_or(""));
    auto* shown = qobject_cast<QLabel*>(found_->trailing());
    // A new label, so the row places it at its new width.
    if (!shown || shown->text() != label) {
      shown = greyText(label);
      shown->setObjectName("materialLabel");
      found_->setTrailing(shown);
    }
    if (!margin_) {
      margin_ = new widgets::NumberField("Margin", 0, "mm", 0, {});
      margin_->setObjectName("margin");
    }
    // An entry of 60 is stored as 50, and a negative one as 0.
    margin_->set("Margin", material_section::margin(state_), "mm", 0, [this](double typed) {
      state_.reportSave(
          state_.prefs().set("material.margin", limited(*margin_, typed, material_section::widestMargin)));
      // The preferences don't notify.
      changes_->request();
    });
    if (!fit_) {
      fit_ = new widgets::ActionRow(widgets::Icon::Frame, "Fit to Material", {});
      fit_->setObjectName("fitToMaterial");
    }
    if (!centre_) {
      centre_ = new widgets::ActionRow(widgets::Icon::Grid, "Centre on Material", {});
      centre_->setObjectName("centreOnMaterial");
    }
    if (!forget_) {
      // Its action is given once, here, because it depends on neither the bridge nor the
      // selection; the fit and centre actions are set again at each refresh.
      forget_ = new widgets::ActionRow(
          widgets::Icon::Trash, "Forget the Material", [this] { state_.underlay().forgetMaterial(); }, true);
      forget_->setObjectName("forgetMaterial");
    }
    const bool selection = hasSelection(state_.view());
    fit_->setAction(selection ? std::function<void()>([this] { fit(false); }) : nullptr);
    centre_->setAction(selection ? std::function<void()>([this] { fit(true); }) : nullptr);
    rows.insert(rows.end(), {found_, margin_, fit_, centre_, forget_});
  }
  // Rows left out of this list are deleted by the card, so the list must be complete by now.
  card_->setRows(std::move(rows));

  // The empty bed is tested first: without a bridge the first note shows even when a material is
  // found.
  footnote_->setText(!emptyBedKnown ? rememberFirstNote : found ? fitNote : findNote);
}

void MaterialSection::fit(bool centreOnly) {
  const Json& material = state_.underlay().material();
  // The material can be forgotten between the refresh that made the row and the click.
  if (material.is_null()) return;
  // The command gets either centreOnly or a margin, not both: fit(false) with no stored preference
  // sends the material and a margin of 3, fit(true) the material and centreOnly.
  Json arguments{{"material", material}};
  if (centreOnly) arguments["centreOnly"] = true;
  else arguments["margin"] = material_section::margin(state_);
  // The answer isn't examined: a refusal leaves the design as it was.
  state_.run("fitToMaterial", arguments);
}
