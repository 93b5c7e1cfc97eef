// The array sheet: the values it sends for a grid and a circle, its limits,
// and the copies the real engine makes from them.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <cmath>
#include <memory>

#include "app/design/sheets/array_sheet.hpp"
#include "app/state/app_state.hpp"
#include "app/widgets/fields.hpp"
#include "app/widgets/kit.hpp"
#include "app/widgets/sheet.hpp"
#include "canvas_fixtures.hpp"
#include "fixtures.hpp"
#include "section_fixtures.hpp"
#include "testing.hpp"
#include "widget_testing.hpp"

namespace {

using app_testing::settle;

// Finds the sheet by its object name and gives null when none is there, which is also how the
// tests notice that a sheet has closed.
sheets::Sheet* openSheet(QWidget& window) { return window.findChild<sheets::Sheet*>("sheet"); }

// Null when no sheet is open or when it has no such control of that type. Many callers use the
// result directly, so they must open a sheet first.
template <typename Control>
Control* control(QWidget& window, const char* name) {
  sheets::Sheet* sheet = openSheet(window);
  return sheet ? sheet->findChild<Control*>(name) : nullptr;
}

// Presses "Make" and waits until the sheet has closed.
void make(QWidget& window) {
  sheets::Sheet* sheet = openSheet(window);
  // An assertion in a helper leaves only the helper; the failure is recorded, but the calling test
  // runs on.
  ASSERT_NE(sheet, nullptr);
  QTest::mouseClick(sheet->actionButton(), Qt::LeftButton);
  ASSERT_TRUE(settle([&] { return openSheet(window) == nullptr; }));
}

// Types `text` into the named number field, leaving it uncommitted.
void type(QWidget& window, const char* field, const char* text) {
  auto* number = control<widgets::NumberField>(window, field);
  ASSERT_NE(number, nullptr) << field;
  // Selecting the old text first makes the keystrokes replace it. Real key events are sent, so the
  // field sees the value as a user would type it.
  number->field()->setFocus();
  number->field()->selectAll();
  QTest::keyClicks(number->field(), text);
}

// Index 0 is the grid and 1 the circle.
void chooseMode(QWidget& window, int index) {
  auto* mode = control<widgets::Segmented>(window, "arrayMode");
  ASSERT_NE(mode, nullptr);
  mode->choose(index);
}

// The request's arguments without "cmd" and "known".
Json argumentsOf(Json request) {
  // The request is taken by value, so erasing these members leaves the caller's record whole.
  request.erase("cmd");
  request.erase("known");
  return request;
}

// Runs the sheet over the fake engine, which records requests and answers from a script, so these
// tests check what is sent and not what becomes of it. SetUp opens the design, open() shows the
// sheet for its one shape, and requests() then lists what was sent under a given command.
class ArraySheetTest : public app_testing::SectionTest {
 protected:
  ArraySheetTest() : SectionTest(MORV_FAKE_ENGINE, 900, 700) {}
  void SetUp() override {
    // A 10 mm square at (20, 40).
    const Json shape = app_testing::square("A", 20, 40, 10, 10);
    const Json view = app_testing::view({shape}, {"A"});
    // The replies must be in place before openScoped(), as "open" is one of them. Each command
    // gets the same view back, so the design still shows one shape after an array.
    control_.script(Json{{"open", view}, {"select", view}, {"array", view}, {"circularArray", view}}.dump().c_str());
    openScoped();
    // The sheet is handed the shape as the view gives it, not the JSON built above.
    shape_ = state_->view()["shapes"][0];
  }
  std::vector<Json> requests(const char* command) { return app_testing::requestsSeen(control_, command); }
  void open() {
    sheets::showArraySheet(&window_.window, shape_);
    ASSERT_NE(openSheet(window_.window), nullptr);
  }

  app_testing::FakeEngineControl control_;
  Json shape_;
};

TEST_F(ArraySheetTest, MakeWithTheDefaultsSelectsTheShapeAndSendsTheGrid) {
  open();
  sheets::Sheet* sheet = openSheet(window_.window);
  EXPECT_EQ(sheet->titleLabel()->text(), "Array");
  EXPECT_EQ(sheet->width(), 520);
  EXPECT_EQ(control<widgets::StepperRow>(window_.window, "arrayColumns")->label(), "Columns: 3");
  EXPECT_EQ(control<widgets::StepperRow>(window_.window, "arrayRows")->label(), "Rows: 2");
  // Visibility is asked relative to the sheet, so the answer depends on which body the sheet shows
  // and not on whether the window itself is on screen.
  EXPECT_TRUE(control<QWidget>(window_.window, "arrayGrid")->isVisibleTo(sheet));
  EXPECT_FALSE(control<QWidget>(window_.window, "arrayCircle")->isVisibleTo(sheet));
  EXPECT_EQ(control<QLabel>(window_.window, "arrayGridNote")->text(), "The shape you picked is the bottom-left one.");
  app_testing::saveShot(*sheet, "array-sheet-grid");
  make(window_.window);

  const std::vector<Json> seen = app_testing::requestsSeen(control_);
  ASSERT_GE(seen.size(), 3u);
  // The selection first, then the copies: the last two requests.
  EXPECT_EQ(seen[seen.size() - 2]["cmd"], "select");
  // The array request names no shape; it works on the selection. That is why the select for A has
  // to come before it.
  EXPECT_EQ(argumentsOf(seen[seen.size() - 2]), (Json{{"id", "A"}}));
  EXPECT_EQ(seen.back()["cmd"], "array");
  EXPECT_EQ(argumentsOf(seen.back()), (Json{{"columns", 3}, {"rows", 2}, {"gapX", 2.0}, {"gapY", 2.0}}));
  // Only the chosen mode's command goes out.
  EXPECT_TRUE(requests("circularArray").empty());
}

TEST_F(ArraySheetTest, CircleCentreLiesTheRadiusBelowTheMiddleOfTheBounds) {
  open();
  chooseMode(window_.window, 1);
  sheets::Sheet* sheet = openSheet(window_.window);
  EXPECT_FALSE(control<QWidget>(window_.window, "arrayGrid")->isVisibleTo(sheet));
  EXPECT_TRUE(control<QWidget>(window_.window, "arrayCircle")->isVisibleTo(sheet));
  EXPECT_EQ(control<widgets::StepperRow>(window_.window, "arrayCopies")->label(), "Copies in all: 6");
  EXPECT_EQ(control<QLabel>(window_.window, "arrayCircleNote")->text(),
            "Copies go round a circle whose centre is 30 mm below the shape.");
  settle();  // the sheet takes the shorter body's height
  app_testing::saveShot(*sheet, "array-sheet-circle");
  make(window_.window);

  const std::vector<Json> circles = requests("circularArray");
  ASSERT_EQ(circles.size(), 1u);
  // The square spans 20…30 by 40…50, so its middle is (25, 45). With bed y running up, 30 mm below
  // is 45 − 30 = 15, and x stays 25.
  EXPECT_EQ(argumentsOf(circles[0]), (Json{{"count", 6}, {"centre", {25.0, 15.0}}, {"rotate", true}}));
  EXPECT_TRUE(requests("array").empty());
}

TEST_F(ArraySheetTest, TypedValuesReachTheCommandAndTheNoteFollowsTheRadius) {
  open();
  chooseMode(window_.window, 1);
  // A decimal comma is accepted as well as a point: "12,5" is read as 12.5, and the note writes it
  // with a point.
  type(window_.window, "arrayRadius", "12,5");
  control<widgets::NumberField>(window_.window, "arrayRadius")->commit();
  EXPECT_EQ(control<QLabel>(window_.window, "arrayCircleNote")->text(),
            "Copies go round a circle whose centre is 12.5 mm below the shape.");
  // One step down from the default 6 gives the count of 5 expected below.
  control<widgets::StepperRow>(window_.window, "arrayCopies")->minus()->tap();
  // Turning each copy is on by default, so one tap sends rotate as false.
  control<widgets::SwitchRow>(window_.window, "arrayTurnEach")->toggle()->tap();
  // A radius below 1 mm is raised to it when it commits, here by Make.
  type(window_.window, "arrayRadius", "0.2");
  make(window_.window);

  const std::vector<Json> circles = requests("circularArray");
  ASSERT_EQ(circles.size(), 1u);
  // The typed 0.2 became 1, so the centre is 45 − 1 = 44. Without the raise it would have been
  // 44.8.
  EXPECT_EQ(argumentsOf(circles[0]), (Json{{"count", 5}, {"centre", {25.0, 44.0}}, {"rotate", false}}));
}

TEST_F(ArraySheetTest, SwitchingToTheCircleAndBackKeepsTheGridValues) {
  open();
  // Columns go from 3 to 4 and rows from 2 to 1, so neither is at its default when the mode
  // changes.
  control<widgets::StepperRow>(window_.window, "arrayColumns")->plus()->tap();
  control<widgets::StepperRow>(window_.window, "arrayRows")->minus()->tap();
  type(window_.window, "arrayGapAcross", "-1.5");
  control<widgets::NumberField>(window_.window, "arrayGapAcross")->commit();  // gaps may be negative
  type(window_.window, "arrayGapUp", "4");
  control<widgets::NumberField>(window_.window, "arrayGapUp")->commit();
  type(window_.window, "arrayGapUp", "5");  // typed, not yet committed, when the mode changes
  // The grid body is hidden while its gap field still holds an uncommitted 5. The value has to
  // survive this and reach the request in place of the committed 4.
  chooseMode(window_.window, 1);
  chooseMode(window_.window, 0);
  EXPECT_EQ(control<widgets::StepperRow>(window_.window, "arrayColumns")->label(), "Columns: 4");
  EXPECT_EQ(control<widgets::NumberField>(window_.window, "arrayGapUp")->field()->text(), "5");
  EXPECT_EQ(control<widgets::NumberField>(window_.window, "arrayGapAcross")->field()->text(), "-1.5");
  make(window_.window);

  const std::vector<Json> grids = requests("array");
  ASSERT_EQ(grids.size(), 1u);
  // The gap is 5, the last one typed, and the negative gap is passed on with its sign.
  EXPECT_EQ(argumentsOf(grids[0]), (Json{{"columns", 4}, {"rows", 1}, {"gapX", -1.5}, {"gapY", 5.0}}));
}

TEST_F(ArraySheetTest, SteppersStopAtTheirLimits) {
  struct Row {
    const char* name;
    const char* stepper;
    int mode;        // 0 grid, 1 circle
    int start;       // the start value
    int lowest;
    int highest;
    const char* label;  // the label before the number
  };
  // Each start value must match the sheet's default, because it decides how many taps the loop
  // makes on the way down.
  const Row rows[] = {
      {"columns 1 to 50", "arrayColumns", 0, 3, 1, 50, "Columns: "},
      {"rows 1 to 50", "arrayRows", 0, 2, 1, 50, "Rows: "},
      {"copies 2 to 72", "arrayCopies", 1, 6, 2, 72, "Copies in all: "},
  };
  for (const Row& row : rows) {
    // Every row gets a new sheet, so the steppers begin at their defaults again.
    open();
    chooseMode(window_.window, row.mode);
    auto* stepper = control<widgets::StepperRow>(window_.window, row.stepper);
    // Taps just often enough to reach the lowest value: columns from 3 to 1 take two.
    for (int i = row.start; i > row.lowest; --i) stepper->minus()->tap();
    EXPECT_EQ(stepper->label(), row.label + QString::number(row.lowest)) << row.name;
    // At a limit only the button that would go past it loses its action; the other must still
    // work.
    EXPECT_FALSE(stepper->minus()->hasAction()) << row.name;
    EXPECT_TRUE(stepper->plus()->hasAction()) << row.name;
    // Three taps more than needed: columns take 49 to get from 1 to 50 and are tapped 52 times.
    // The extra ones must leave the number at the limit.
    for (int i = row.lowest; i < row.highest + 3; ++i) stepper->plus()->tap();
    EXPECT_EQ(stepper->label(), row.label + QString::number(row.highest)) << row.name;
    EXPECT_FALSE(stepper->plus()->hasAction()) << row.name;
    EXPECT_TRUE(stepper->minus()->hasAction()) << row.name;
    openSheet(window_.window)->close();
    // The next sheet is looked up by the same name, so this one has to be gone before it opens.
    settle([&] { return openSheet(window_.window) == nullptr; });
  }
}

TEST_F(ArraySheetTest, CancelSendsNothingAndTheNextOpeningStartsAfresh) {
  open();
  control<widgets::StepperRow>(window_.window, "arrayColumns")->plus()->tap();
  chooseMode(window_.window, 1);
  QTest::mouseClick(openSheet(window_.window)->cancelButton(), Qt::LeftButton);
  ASSERT_TRUE(settle([&] { return openSheet(window_.window) == nullptr; }));
  // Even the selection is held back until Make, so cancelling leaves the user's selection as it
  // was.
  EXPECT_TRUE(requests("select").empty());
  EXPECT_TRUE(requests("array").empty());
  EXPECT_TRUE(requests("circularArray").empty());

  open();
  // Neither the fourth column nor the circle mode is carried over from the cancelled sheet.
  EXPECT_EQ(control<widgets::StepperRow>(window_.window, "arrayColumns")->label(), "Columns: 3");
  EXPECT_TRUE(control<QWidget>(window_.window, "arrayGrid")->isVisibleTo(openSheet(window_.window)));
  openSheet(window_.window)->close();
}

// The real engine makes the copies from what the sheet sends.
class ArraySheetEngineTest : public app_testing::SectionTest {
 protected:
  // The shape's middle is (105, 155) and nothing is selected, so the copies depend on the sheet
  // sending its own selection first.
  void SetUp() override { openScoped(app_testing::designWith({app_testing::rectangleShape("A", 100, 150, 10, 10)})); }
  std::size_t shapeCount() const { return state_->view()["shapes"].size(); }
};

TEST_F(ArraySheetEngineTest, GridAndCircleMakeTheirCopies) {
  ASSERT_EQ(shapeCount(), 1u);
  ASSERT_TRUE(state_->view()["selection"].empty());
  sheets::showArraySheet(&window_.window, state_->view()["shapes"][0]);
  make(window_.window);
  EXPECT_EQ(shapeCount(), 6u) << "3 columns × 2 rows, the shape among them";

  ASSERT_EQ(state_->run("undo"), "");
  // A single undo takes the design from six shapes back to one, so the five copies were made in
  // one step.
  ASSERT_EQ(shapeCount(), 1u);
  sheets::showArraySheet(&window_.window, state_->view()["shapes"][0]);
  chooseMode(window_.window, 1);
  // Two steps down from 6 give 4, a number that counts the original too.
  control<widgets::StepperRow>(window_.window, "arrayCopies")->minus()->tap();
  control<widgets::StepperRow>(window_.window, "arrayCopies")->minus()->tap();
  make(window_.window);
  ASSERT_EQ(shapeCount(), 4u) << "four shapes in all";
  // The copies lie on a circle of 30 mm round (105, 125): the first one
  // straight above the centre, where the shape was.
  for (const Json& shape : state_->view()["shapes"]) {
    // Bounds hold x, y, width and height. Adding half the size gives the middle, and taking away
    // the centre (105, 125) gives the offset from it: (0, 30) for the original.
    const Json& b = shape["bounds"];
    const double x = b[0].get<double>() + b[2].get<double>() / 2 - 105;
    const double y = b[1].get<double>() + b[3].get<double>() / 2 - 125;
    // Checks the distance only, not the angle, so the copies' spacing round the circle isn't
    // covered here.
    EXPECT_NEAR(std::hypot(x, y), 30, 0.01) << shape["id"];
  }
}

}  // namespace
