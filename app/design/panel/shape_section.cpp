/*
 * Shows the selected shape's layer, position, size and rotation, and sends each edit to the engine
 * as one command. The constructor only builds the controls; fill gives them their values and
 * callbacks, and runs again after every set or refresh. Edits do not write to the kept entry: they
 * go through place or command, and the result comes back with a changed view. The callbacks read
 * shape_ and keepProportions_ when they fire, so they work from the newest entry.
 */
#include "app/design/panel/shape_section.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>
#include <cmath>
#include <exception>
#include <string>

#include "app/base/refresh.hpp"
#include "app/base/theme.hpp"
#include "app/design/canvas/canvas_shapes.hpp"
#include "app/design/controls/panel_controls.hpp"
#include "app/design/panel/text_settings.hpp"
#include "app/state/app_state.hpp"
#include "app/widgets/dropdown.hpp"
#include "app/widgets/fields.hpp"
#include "app/widgets/kit.hpp"

namespace {

// In millimetres, and given to the W and H fields alone; X, Y and rotation have no such limit.
constexpr double smallestSide = 0.1;
const QString mixedValue;  // the "Mixed" entry stands for no layer

// Anything but a string reads as empty text, so a missing name or id needs no check by the caller.
QString textOf(const Json& value) {
  return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString();
}

// Two fields side by side in one row.
QWidget* pairRow(QWidget* left, QWidget* right) {
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(left, 1);
  layout->addWidget(right, 1);
  return row;
}

}  // namespace

ShapeSection::ShapeSection(AppState& state, const Json& shape, bool keepProportions,
                           std::function<void(bool)> onKeepProportions, QWidget* parent)
    : QWidget(parent),
      state_(state),
      shape_(canvas::withoutLines(shape)),
      keepProportions_(keepProportions),
      onKeepProportions_(std::move(onKeepProportions)) {
  setObjectName("shapeSection");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  title_ = widgets::sectionHeader({});
  title_->setObjectName("shapeTitle");
  title_->setContentsMargins(16, 12, 16, 0);
  column->addWidget(title_);

  layer_ = new widgets::DropdownRow("Layer", {}, std::nullopt, {});
  layer_->setObjectName("shapeLayer");
  std::vector<QWidget*> rows{layer_};
  // Decided once, from the kind at construction. For other shapes text_ stays null, which is why
  // fill tests it.
  if (textOf(memberOf(shape_, "kind")) == "text") {
    text_ = new TextSettings(state_, shape_, this);
    rows.push_back(text_);
  }
  x_ = new widgets::NumberField("X", 0, "mm", std::nullopt, {});
  x_->setObjectName("shapeX");
  y_ = new widgets::NumberField("Y", 0, "mm", std::nullopt, {});
  y_->setObjectName("shapeY");
  width_ = new widgets::NumberField("W", 0, "mm", smallestSide, {});
  width_->setObjectName("shapeWidth");
  height_ = new widgets::NumberField("H", 0, "mm", smallestSide, {});
  height_->setObjectName("shapeHeight");
  keep_ = new widgets::SwitchRow("Keep proportions", keepProportions_, [](bool) {});
  keep_->setObjectName("keepProportions");
  rotation_ = new widgets::NumberField("Rotation", 0, "°", std::nullopt, {});
  rotation_->setObjectName("shapeRotation");

  duplicate_ = new panels::TextButton("Duplicate", widgets::accent, [this] { command("duplicate"); });
  duplicate_->setObjectName("duplicateShape");
  delete_ = new panels::TextButton("Delete", widgets::problem, [this] { command("delete"); });
  delete_->setObjectName("deleteShape");
  auto* buttons = new QWidget;
  auto* buttonRow = new QHBoxLayout(buttons);
  buttonRow->setContentsMargins(16, 4, 16, 4);
  buttonRow->addWidget(duplicate_);
  buttonRow->addStretch(1);
  buttonRow->addWidget(delete_);

  rows.insert(rows.end(), {pairRow(x_, y_), pairRow(width_, height_), keep_, rotation_, buttons});
  card_ = new widgets::GroupCard(rows);
  column->addWidget(card_);

  auto* coalescer = new Coalescer([this] { refresh(); }, this);
  connect(&state_, &AppState::changed, coalescer, &Coalescer::request);
  // Needs every control above to exist, as it sets nearly all of them.
  fill();
}

// The new setter replaces the old one before fill, and the switch's callback looks it up through
// the member, so an outdated setter is never called.
void ShapeSection::set(const Json& shape, bool keepProportions, std::function<void(bool)> onKeepProportions) {
  shape_ = canvas::withoutLines(shape);
  keepProportions_ = keepProportions;
  onKeepProportions_ = std::move(onKeepProportions);
  fill();
}

// If the view has no shapes, or none with this id, the last entry is kept and the controls are
// filled from it.
void ShapeSection::refresh() {
  const Json& shapes = memberOf(state_.view(), "shapes");
  const Json& id = memberOf(shape_, "id");
  if (shapes.is_array() && !id.is_null()) {
    for (const Json& entry : shapes) {
      if (memberOf(entry, "id") == id) {
        shape_ = canvas::withoutLines(entry);
        // Needed for more than speed: id may refer into shape_, which has just been replaced, so
        // it must not be compared again.
        break;
      }
    }
  }
  fill();
}

// fmod keeps the sign of its first operand, so -360 gives negative zero; adding positive zero
// turns that into plain 0.
double ShapeSection::turned(double typed) { return std::fmod(typed, 360.0) + 0.0; }  // + 0.0: never "-0"

void ShapeSection::fill() {
  const Json& view = state_.view();
  title_->setText(textOf(memberOf(shape_, "name")));

  const Json& burnsOn = memberOf(shape_, "layers");
  // One layer in the list is an ordinary selection; two or more make the row read "All colours"
  // and put "Mixed" at the top. An empty or absent list selects nothing.
  const bool mixed = burnsOn.is_array() && burnsOn.size() > 1;
  widgets::Dropdown::Entries entries;
  if (mixed) entries.emplace_back(mixedValue, "Mixed");
  if (const Json& layers = memberOf(view, "layers"); layers.is_array()) {
    for (const Json& layer : layers)
      entries.emplace_back(textOf(memberOf(layer, "id")), textOf(memberOf(layer, "name")));
  }
  std::optional<QString> selected;
  if (mixed) selected = mixedValue;
  else if (burnsOn.is_array() && !burnsOn.empty()) selected = textOf(burnsOn[0]);
  layer_->set(mixed ? "All colours" : "Layer", std::move(entries), selected, [this](const QString& layer) {
    if (layer.isEmpty()) return;  // "Mixed" is no layer
    command("shapeLayer", Json{{"layer", layer.toStdString()}});
  });

  if (text_) text_->set(shape_);

  const canvas::Placement placement = canvas::placementOf(shape_);
  // A value the placement lacks shows as 0. The lambda refers to a local, so it is used only for
  // reading values here and is not captured by the callbacks.
  auto at = [&placement](const char* key) {
    const auto found = placement.find(key);
    return found == placement.end() ? 0.0 : found->second;
  };
  x_->set("X", at("x"), "mm", std::nullopt, [this](double x) { place([x](Json& p) { p["x"] = x; }); });
  y_->set("Y", at("y"), "mm", std::nullopt, [this](double y) { place([y](Json& p) { p["y"] = y; }); });
  // With proportions kept, the height grows by the same factor: 40 by 20 with 60 typed gives 20 *
  // 60 / 40 = 30. A width of 0 has no ratio to keep, so the height is then left alone, which also
  // avoids dividing by zero.
  width_->set("W", at("width"), "mm", smallestSide, [this](double width) {
    place([this, width](Json& p) {
      const double was = p["width"].get<double>();
      if (keepProportions_ && was > 0) p["height"] = p["height"].get<double>() * width / was;
      p["width"] = width;
    });
  });
  // The mirror of the width: 40 by 20 with a height of 10 typed gives a width of 20.
  height_->set("H", at("height"), "mm", smallestSide, [this](double height) {
    place([this, height](Json& p) {
      const double was = p["height"].get<double>();
      if (keepProportions_ && was > 0) p["width"] = p["width"].get<double>() * height / was;
      p["height"] = height;
    });
  });
  // Only reports the choice to the owner. keepProportions_ itself changes when the owner calls set
  // with the new flag.
  keep_->set("Keep proportions", keepProportions_, [this](bool keep) {
    if (onKeepProportions_) onKeepProportions_(keep);
  });
  rotation_->set("Rotation", at("rotation"), "°", std::nullopt, [this](double rotation) {
    const double turn = turned(rotation);
    // The command in place may lead to the section being removed, so the field is held by a
    // guarded pointer. After place only that pointer and local values may be used, not members.
    QPointer<widgets::NumberField> field(rotation_);
    place([turn](Json& p) { p["rotation"] = turn; });
    // The field keeps its focus after Return, so no refresh brings the turn
    // back into it: it shows what was sent (-370 reads -10), as the layer's
    // angle does.
    if (field && turn != rotation) field->field()->setText(theme::fmt(turn));
  });
}

void ShapeSection::place(const std::function<void(Json& placement)>& edit) {
  // Always the whole placement, every value a real number; no "live", so
  // each entry is one undo step.
  Json placement = canvas::toJson(canvas::placementOf(shape_));
  // The edit works on a fresh copy of the kept placement, so the members it does not touch are
  // sent back as they were.
  edit(placement);
  command("placement", Json{{"placement", std::move(placement)}});
}

// The one way to the engine for all edits of this section. Exceptions end here, so none escapes
// into Qt's event handling, and callers learn nothing of success or failure.
void ShapeSection::command(const char* name, const Json& arguments) {
  try {
    // A refusal ("select one shape") is not shown: the view stays as the
    // engine left it.
    (void)state_.run(name, arguments);
  } catch (const std::exception&) {
    // An answer that is no view changes nothing either.
  }
}
