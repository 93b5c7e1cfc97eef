/*
 * Offers centring, array and offset outline for the selected shape. Each new entry passes through
 * take, which notes whether an outline is closed before the lines are dropped, and then refresh,
 * which sets the three rows anew. That order matters, because the offset row depends on the noted
 * flag.
 */
#include "app/design/panel/shape_tools_section.hpp"

#include <QLabel>
#include <QVBoxLayout>
#include <exception>
#include <utility>

#include "app/design/canvas/canvas_shapes.hpp"
#include "app/design/sheets/array_sheet.hpp"
#include "app/design/sheets/offset_sheet.hpp"
#include "app/state/app_scope.hpp"
#include "app/state/app_state.hpp"
#include "app/widgets/kit.hpp"

namespace shape_tools {

// Stops at the first closed line. Entries that are not objects are skipped, and "closed" must be a
// real boolean: a 1 does not count.
bool hasClosedLine(const Json& shape) {
  if (!shape.is_object()) return false;
  const auto lines = shape.find("lines");
  if (lines == shape.end() || !lines->is_array()) return false;
  for (const Json& line : *lines) {
    if (!line.is_object()) continue;
    const auto closed = line.find("closed");
    if (closed != line.end() && closed->is_boolean() && closed->get<bool>()) return true;
  }
  return false;
}

}  // namespace shape_tools

ShapeToolsSection::ShapeToolsSection(const Json& shape, std::function<void(const QString&)> onProblem,
                                     QWidget* parent)
    : QWidget(parent), onProblem_(std::move(onProblem)) {
  take(shape);
  setObjectName("shapeToolsSection");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  column->addWidget(widgets::sectionHeader("Arrange", this));
  centre_ = new widgets::ActionRow(widgets::Icon::Crosshair, "Centre on the bed", nullptr);
  centre_->setObjectName("centreOnBed");
  array_ = new widgets::ActionRow(widgets::Icon::Grid, "Array…", nullptr);
  array_->setObjectName("arrayTool");
  offset_ = new widgets::ActionRow(widgets::Icon::Offset, "Offset outline…", nullptr);
  offset_->setObjectName("offsetTool");
  column->addWidget(new widgets::GroupCard({centre_, array_, offset_}, this));
  // Gives the rows their actions, so the rows must exist and take must have run.
  refresh();
}

void ShapeToolsSection::setShape(const Json& shape) {
  take(shape);
  refresh();
}

void ShapeToolsSection::take(const Json& shape) {
  // Read where they are: a large drawing's lines are too many to copy on
  // every view of a drag.
  hasClosed_ = shape_tools::hasClosedLine(shape);
  shape_ = canvas::withoutLines(shape);
}

void ShapeToolsSection::refresh() {
  centre_->set(widgets::Icon::Crosshair, "Centre on the bed", [this] {
    // Two commands, so two undo steps: across first, then up or down. Their
    // answers are not looked at; a refusal leaves the shape where it was.
    AppState& state = AppScope::read(this);
    // An exception from the first command skips the second; a refusal returned as an answer does
    // not.
    try {
      (void)state.run("align", Json{{"edge", "centreX"}, {"toBed", true}});
      (void)state.run("align", Json{{"edge", "centreY"}, {"toBed", true}});
    } catch (const std::exception&) {
    }
  }, false);
  // Reads shape_ at the press, so the sheet gets the newest entry.
  array_->set(widgets::Icon::Grid, "Array…", [this] { sheets::showArraySheet(this, shape_); }, false);
  // Stays empty when no line is closed, so the offset row then has no action to run.
  std::function<void()> offset;
  if (hasClosed_) offset = [this] { sheets::showOffsetSheet(this, onProblem_); };
  offset_->set(widgets::Icon::Offset, "Offset outline…", std::move(offset), false);
}
