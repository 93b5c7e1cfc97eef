// The shape tools section: its rows, when "Offset outline…" is available,
// centring on the bed as two undo steps, and the sheets it opens.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPalette>
#include <QTest>
#include <memory>

#include "app/base/engine.hpp"
#include "app/base/theme.hpp"
#include "app/design/panel/shape_tools_section.hpp"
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

// Finds the open sheet by its object name, at any depth below the window. Null means no sheet is
// open, so the tests use it both to reach a sheet and to wait until one has gone.
sheets::Sheet* openSheet(QWidget& window) { return window.findChild<sheets::Sheet*>("sheet"); }

// One outline entry, its points a flat list of x and y in turn. The points are the same for open
// and closed, so the flag alone decides the outcome.
Json line(bool closed) { return Json{{"closed", closed}, {"points", {0.0, 0.0, 10.0, 0.0, 10.0, 10.0}}}; }

// Works on its own copy of the shape. Null lines take the member out altogether, which the table
// below needs to tell an absent list from an empty one.
Json withLines(Json shape, Json lines) {
  if (lines.is_null())
    shape.erase("lines");
  else
    shape["lines"] = std::move(lines);
  return shape;
}

TEST(ShapeToolsSectionTest, OffsetOutlineNeedsAClosedLine) {
  const Json square = app_testing::square("A", 0, 0, 10, 10);
  Json text = square;
  text["kind"] = "text";
  struct Row {
    const char* name;
    Json shape;
    bool offset;
  };
  const Row rows[] = {
      {"a closed outline", square, true},
      {"an open freehand stroke", withLines(square, Json::array({line(false)})), false},
      {"a text whose outline has no closed line", withLines(text, Json::array({line(false), line(false)})), false},
      {"one closed line among open ones", withLines(square, Json::array({line(false), line(true)})), true},
      {"no lines at all", withLines(square, Json::array()), false},
      {"an absent list counts as empty", withLines(square, nullptr), false},
      {"a line without its flag is open", withLines(square, Json::array({Json{{"points", Json::array()}}})), false},
  };
  for (const Row& row : rows) {
    ShapeToolsSection section(row.shape, [](const QString&) {});
    EXPECT_TRUE(section.centreRow()->hasAction()) << row.name;
    EXPECT_TRUE(section.arrayRow()->hasAction()) << row.name;
    EXPECT_EQ(section.offsetRow()->hasAction(), row.offset) << row.name;
    // A row without its action is still drawn, at 0.4 opacity.
    EXPECT_DOUBLE_EQ(section.offsetRow()->drawnOpacity(), row.offset ? 1.0 : 0.4) << row.name;
  }
  // The panel's refresh with a newer entry follows it.
  ShapeToolsSection section(withLines(square, Json::array({line(false)})), [](const QString&) {});
  // The section was built with an open line, so the row gains its action only if setShape works it
  // out again.
  section.setShape(square);
  EXPECT_TRUE(section.offsetRow()->hasAction());
}

// Puts the section over a real engine with one selected square, so that a click on a row changes
// the design that the tests then read back through the state.
class ShapeToolsEngineTest : public app_testing::SectionTest {
 protected:
  ShapeToolsEngineTest() : SectionTest(MORV_ENGINE_LIBRARY, 380, 260) {}
  void SetUp() override {
    // A 10 mm square at (20, 40) on a 400 × 300 mm bed.
    openScoped(app_testing::designWith({app_testing::rectangleShape("A", 20, 40, 10, 10)}));
    EXPECT_EQ(state_->run("select", Json{{"id", "A"}}), "");
    window_.window.setAutoFillBackground(true);
    QPalette ground = window_.window.palette();
    ground.setColor(QPalette::Window, theme::windowBackground);
    window_.window.setPalette(ground);
    // The window owns the section as its Qt parent, so section_ is not deleted here.
    section_ = new ShapeToolsSection(shape(), [this](const QString& sentence) { problems_.push_back(sentence); },
                                     &window_.window);
    section_->setGeometry(16, 16, 348, section_->sizeHint().height());
    section_->show();
  }
  // Read from the view at each call, so placed() gives the position after the latest command or
  // undo. Index 0 is A, the first shape in the design.
  const Json& shape() const { return state_->view()["shapes"][0]; }
  double placed(const char* key) const { return shape()["placement"][key].get<double>(); }
  // Presses the open sheet's action and waits until the sheet is gone, as the action runs later
  // than the click. A failed ASSERT in here leaves only this helper, not the test that called it.
  void make() {
    sheets::Sheet* sheet = openSheet(window_.window);
    ASSERT_NE(sheet, nullptr);
    QTest::mouseClick(sheet->actionButton(), Qt::LeftButton);
    ASSERT_TRUE(settle([&] { return openSheet(window_.window) == nullptr; }));
  }

  ShapeToolsSection* section_ = nullptr;
  std::vector<QString> problems_;
};

TEST_F(ShapeToolsEngineTest, ShowsItsTitleAndThreeRows) {
  EXPECT_EQ(section_->findChild<QLabel*>("sectionHeader")->text(), "Arrange");
  auto* card = section_->findChild<widgets::GroupCard*>();
  ASSERT_NE(card, nullptr);
  EXPECT_EQ(card->rowCount(), 3);
  EXPECT_EQ(section_->findChild<QLabel*>("footnote"), nullptr);
  settle([] { return true; });
  app_testing::saveShot(*section_, "shape-tools-section");
  // Only the section is given the open stroke; the design in the engine keeps its closed square.
  section_->setShape(withLines(shape(), Json::array({line(false)})));
  app_testing::saveShot(*section_, "shape-tools-section-open-stroke");
}

TEST_F(ShapeToolsEngineTest, CentringIsTwoUndoSteps) {
  QTest::mouseClick(section_->centreRow(), Qt::LeftButton);
  // The square is 10 mm each way on a 400 × 300 mm bed: (400 − 10) / 2 = 195 for x and (300 − 10)
  // / 2 = 145 for y.
  EXPECT_DOUBLE_EQ(placed("x"), 195);
  EXPECT_DOUBLE_EQ(placed("y"), 145);
  // Undo takes the steps back in reverse: the move in y was made last, so it goes first.
  ASSERT_EQ(state_->run("undo"), "");
  EXPECT_DOUBLE_EQ(placed("x"), 195) << "still centred across";
  EXPECT_DOUBLE_EQ(placed("y"), 40) << "back at its old height";
  ASSERT_EQ(state_->run("undo"), "");
  EXPECT_DOUBLE_EQ(placed("x"), 20);
  EXPECT_DOUBLE_EQ(placed("y"), 40);
  // The two moves were the whole history: opening the design and selecting A left nothing to undo.
  EXPECT_FALSE(state_->view()["canUndo"].get<bool>());
}

TEST_F(ShapeToolsEngineTest, ArrayRowOpensTheArraySheetForItsShape) {
  // Another selection first: the sheet selects its own shape before it copies.
  ASSERT_EQ(state_->run("selectAll"), "");
  ASSERT_EQ(state_->run("duplicate"), "");
  ASSERT_EQ(state_->view()["shapes"].size(), 2u);
  QTest::mouseClick(section_->arrayRow(), Qt::LeftButton);
  sheets::Sheet* sheet = openSheet(window_.window);
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->titleLabel()->text(), "Array");
  make();
  // A counts as the first of its six, so five copies join the two shapes: 2 + 5 = 7.
  EXPECT_EQ(state_->view()["shapes"].size(), 7u) << "the duplicate and A's grid of six";
}

TEST_F(ShapeToolsEngineTest, OffsetRowOpensTheOffsetSheetWithTheProblemReporter) {
  QTest::mouseClick(section_->offsetRow(), Qt::LeftButton);
  sheets::Sheet* sheet = openSheet(window_.window);
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->titleLabel()->text(), "Offset outline");
  sheet->findChild<widgets::Segmented*>("offsetDirection")->choose(1);
  make();
  // 2 mm off both sides leaves 10 − 2 × 2 = 6 mm, so an outline is added beside A.
  ASSERT_EQ(state_->view()["shapes"].size(), 2u) << "2 mm inside a 10 mm square";
  EXPECT_TRUE(problems_.empty());

  ASSERT_EQ(state_->run("select", Json{{"id", "A"}}), "");
  QTest::mouseClick(section_->offsetRow(), Qt::LeftButton);
  sheet = openSheet(window_.window);
  ASSERT_NE(sheet, nullptr);
  auto* distance = sheet->findChild<widgets::NumberField*>("offsetDistance");
  EXPECT_EQ(distance->field()->text(), "2") << "fresh values at every opening";
  sheet->findChild<widgets::Segmented*>("offsetDirection")->choose(1);
  distance->field()->setFocus();
  distance->field()->selectAll();
  // 8 mm from both sides is 16, more than the 10 mm there are, so no outline is left: the sheet
  // still closes, the design keeps its two shapes and one sentence reaches the reporter.
  QTest::keyClicks(distance->field(), "8");
  make();
  EXPECT_EQ(state_->view()["shapes"].size(), 2u);
  ASSERT_EQ(problems_.size(), 1u);
  EXPECT_EQ(problems_[0], "Nothing is left after moving the outline 8 mm inward.");
}

}  // namespace
