/*
 * Lets the user choose how one shape is repeated, in a grid or round a circle, and turns the
 * choice into engine commands. showArraySheet() makes one ArrayValues that the body and the "Make"
 * action share: the controls write into it, and make() reads it when the action runs. A change
 * comes in through setter() or the mode's callback and ends in refresh(), which rewrites the
 * controls from the values, so the values and not the widgets are what counts. The design stays
 * untouched until "Make".
 */
#include "app/design/sheets/array_sheet.hpp"

#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>
#include <exception>
#include <memory>
#include <string>
#include <utility>

#include "app/base/theme.hpp"
#include "app/design/canvas/canvas_shapes.hpp"
#include "app/state/app_scope.hpp"
#include "app/state/app_state.hpp"
#include "app/widgets/fields.hpp"
#include "app/widgets/kit.hpp"
#include "app/widgets/sheet.hpp"

namespace sheets {

namespace {

// These limits are handed to the controls; make() sends the values on without checking them again.
// The largest grid is 50 × 50 = 2500 shapes.
constexpr int mostColumns = 50;
constexpr int mostRows = 50;
constexpr int fewestCopies = 2;
constexpr int mostCopies = 72;
constexpr double smallestRadius = 1;

// The sheet's working values, fresh at every opening.
struct ArrayValues {
  // Either "grid" or "circle"; refresh() and make() test for "grid" alone and take anything else
  // as the circle.
  QString mode = "grid";
  int columns = 3;
  int rows = 2;
  double gapAcross = 2;
  double gapUp = 2;
  int copies = 6;
  double radius = 30;
  bool turnEach = true;
};

// The radius is also the drop to the centre, because make() puts the centre that far below the
// middle of the shape's box.
QString circleNote(double radius) {
  return "Copies go round a circle whose centre is " + theme::fmt(radius) + " mm below the shape.";
}

QLabel* noteUnder(const QString& text, const char* name) {
  QLabel* note = widgets::footnote(text);
  note->setObjectName(name);
  note->setContentsMargins(16, 6, 16, 0);
  return note;
}

// Both modes' cards are made once; a change of a value refreshes them in
// place and shows the chosen mode's card.
class ArrayBody : public QWidget {
 public:
  explicit ArrayBody(std::shared_ptr<ArrayValues> values) : values_(std::move(values)) {
    setObjectName("arrayBody");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Built with no entries and no callback: the refresh() that ends the constructor supplies
    // both, as it does for the controls below.
    mode_ = new widgets::Segmented({}, {}, nullptr);
    mode_->setObjectName("arrayMode");
    column->addSpacing(12);
    column->addWidget(mode_);
    column->addSpacing(12);

    columns_ = new widgets::StepperRow({}, 0, 1, mostColumns, nullptr);
    columns_->setObjectName("arrayColumns");
    rows_ = new widgets::StepperRow({}, 0, 1, mostRows, nullptr);
    rows_->setObjectName("arrayRows");
    // The gaps are given no lower limit, unlike the radius, so a gap of zero or less is not held
    // back here.
    gapAcross_ = new widgets::NumberField("Gap across", values_->gapAcross, "mm", std::nullopt, nullptr);
    gapAcross_->setObjectName("arrayGapAcross");
    gapUp_ = new widgets::NumberField("Gap up", values_->gapUp, "mm", std::nullopt, nullptr);
    gapUp_->setObjectName("arrayGapUp");
    grid_ = new widgets::GroupCard({columns_, rows_, gapAcross_, gapUp_});
    grid_->setObjectName("arrayGrid");
    gridNote_ = noteUnder("The shape you picked is the bottom-left one.", "arrayGridNote");
    column->addWidget(grid_);
    column->addWidget(gridNote_);

    copies_ = new widgets::StepperRow({}, 0, fewestCopies, mostCopies, nullptr);
    copies_->setObjectName("arrayCopies");
    radius_ = new widgets::NumberField("Radius", values_->radius, "mm", smallestRadius, nullptr);
    radius_->setObjectName("arrayRadius");
    turnEach_ = new widgets::SwitchRow("Turn each copy", values_->turnEach, nullptr);
    turnEach_->setObjectName("arrayTurnEach");
    circle_ = new widgets::GroupCard({copies_, radius_, turnEach_});
    circle_->setObjectName("arrayCircle");
    circleNote_ = noteUnder({}, "arrayCircleNote");
    column->addWidget(circle_);
    column->addWidget(circleNote_);

    refresh();
  }

 private:
  // Sets one working value and shows it.
  template <typename Value>
  auto setter(Value ArrayValues::*member) {
    // Value is deduced from the member, so one helper serves the int, double and bool values. The
    // `.get()` is needed because std::shared_ptr has no `->*`. The callback holds `this`, so it
    // must not outlive the body.
    return [this, member](Value value) {
      values_.get()->*member = value;
      refresh();
    };
  }

  void refresh() {
    const ArrayValues& v = *values_;
    mode_->set({{"grid", "Grid"}, {"circle", "Circle"}}, v.mode, [this](const QString& mode) {
      // A field being typed in commits before its card hides: hidden, it
      // would keep showing a number it never sent.
      if (QWidget* focused = QApplication::focusWidget(); focused && isAncestorOf(focused)) focused->clearFocus();
      // Set after the focused field has committed: that commit runs its own setter and refresh()
      // still in the old mode, and the refresh() below then swaps the cards.
      values_->mode = mode;
      refresh();
    });
    columns_->set("Columns: " + QString::number(v.columns), v.columns, 1, mostColumns, setter(&ArrayValues::columns));
    rows_->set("Rows: " + QString::number(v.rows), v.rows, 1, mostRows, setter(&ArrayValues::rows));
    gapAcross_->set("Gap across", v.gapAcross, "mm", std::nullopt, setter(&ArrayValues::gapAcross));
    gapUp_->set("Gap up", v.gapUp, "mm", std::nullopt, setter(&ArrayValues::gapUp));
    copies_->set("Copies in all: " + QString::number(v.copies), v.copies, fewestCopies, mostCopies,
                 setter(&ArrayValues::copies));
    radius_->set("Radius", v.radius, "mm", smallestRadius, setter(&ArrayValues::radius));
    turnEach_->set("Turn each copy", v.turnEach, setter(&ArrayValues::turnEach));
    circleNote_->setText(circleNote(v.radius));

    // The other card is hidden, not destroyed, so its values are still there when the user
    // switches back.
    const bool grid = v.mode == "grid";
    grid_->setVisible(grid);
    gridNote_->setVisible(grid);
    circle_->setVisible(!grid);
    circleNote_->setVisible(!grid);
  }

  std::shared_ptr<ArrayValues> values_;
  widgets::Segmented* mode_;
  widgets::GroupCard* grid_;
  widgets::StepperRow* columns_;
  widgets::StepperRow* rows_;
  widgets::NumberField* gapAcross_;
  widgets::NumberField* gapUp_;
  QLabel* gridNote_;
  widgets::GroupCard* circle_;
  widgets::StepperRow* copies_;
  widgets::NumberField* radius_;
  widgets::SwitchRow* turnEach_;
  QLabel* circleNote_;
};

// Selects the shape first because neither array command carries an id. Y grows upwards here, so
// "below" means subtracting: a box centred on (50, 40) with a radius of 30 puts the circle's
// centre at (50, 10), and the circle runs through the middle of the shape.
void make(AppState& state, const std::string& shapeId, const QRectF& bounds, const ArrayValues& v) {
  // The answers' sentences are not shown: a refused command leaves the
  // design as it was, which the canvas shows. Nothing may be thrown on into
  // the event loop that runs the sheet's action.
  try {
    (void)state.run("select", Json{{"id", shapeId}});
    if (v.mode == "grid") {
      (void)state.run("array",
                      Json{{"columns", v.columns}, {"rows", v.rows}, {"gapX", v.gapAcross}, {"gapY", v.gapUp}});
      return;
    }
    // The circle's centre lies straight below the middle of the shape's box.
    const QPointF middle = bounds.center();
    (void)state.run("circularArray", Json{{"count", v.copies},
                                          {"centre", {middle.x(), middle.y() - v.radius}},
                                          {"rotate", v.turnEach}});
  } catch (const std::exception&) {
  }
}

}  // namespace

QFuture<void> showArraySheet(QWidget* context, const Json& shape) {
  AppState& state = AppScope::read(context);
  auto values = std::make_shared<ArrayValues>();
  // The id and the box are copied out now, since the action runs later, when the caller's `shape`
  // may have changed or gone.
  const std::string shapeId = shape.value("id", std::string());
  const QRectF bounds = canvas::boundsOf(shape);

  SheetOptions options;
  options.title = "Array";
  options.action = "Make";
  options.cancel = "Cancel";
  options.width = 520;
  options.body = [values](Sheet&) { return new ArrayBody(values); };
  options.onAction = [&state, values, shapeId, bounds] {
    make(state, shapeId, bounds, *values);
    // True closes the sheet whatever the engine answered, as make() reports nothing back.
    return true;
  };
  return showSheet(context, std::move(options));
}

}  // namespace sheets
