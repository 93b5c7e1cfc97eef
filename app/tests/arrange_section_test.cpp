// The arrange card over the real engine: what it offers for the selection,
// and that each control's command does what it says.
#include "app/design/panel/arrange_section.hpp"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <cmath>
#include <limits>

#include "app/base/engine.hpp"
#include "app/design/canvas/canvas_shapes.hpp"
#include "app/widgets/fields.hpp"
#include "app/widgets/kit.hpp"
#include "fixtures.hpp"
#include "section_fixtures.hpp"

namespace {

using app_testing::rectangleShape;
using app_testing::settle;

// The section is built only when a test first asks for a control, so tests select shapes first and
// then read what it offers. Taps go through the section to the real engine, and the results are
// read back from the engine's view through the base fixture. After a later change of selection or
// design, tests call refreshed() before reading the section's texts again.
class ArrangeSectionTest : public app_testing::SectionTest {
 protected:
  // A 40 × 20 at (10, 10), a 20 × 20 at (100, 50), a 30 × 30 at (200, 20)
  // and a picture; the selection box of A and B is 110 × 60 from (10, 10).
  void SetUp() override {
    open(app_testing::designWith({rectangleShape("A", 10, 10, 40, 20), rectangleShape("B", 100, 50, 20, 20),
                                  rectangleShape("C", 200, 20, 30, 30),
                                  app_testing::pictureShape("P", 300, 200, 40, 40)}));
  }
  // Builds the section on the first call and returns that same one afterwards, so control pointers
  // taken early in a test belong to the section that later calls return.
  ArrangeSection& section() {
    if (!section_) {
      section_ = std::make_unique<ArrangeSection>(
          *state_, [this](const QString& sentence) { problems_.push_back(sentence); }, &window_.window);
      section_->setGeometry(0, 0, 380, 700);
      section_->show();
    }
    return *section_;
  }
  // Gives null when the section has no child of that name and type. The text-on-shape test relies
  // on this to tell an absent row from a dimmed one.
  template <class T = widgets::TapControl>
  T* control(const char* name) {
    return section().findChild<T*>(name);
  }
  QString title() { return control<QLabel>("arrangeTitle")->text(); }
  QString groupLabel() { return control("group")->accessibleName(); }
  double placed(const char* id, const char* key) { return shape(id)["placement"][key].get<double>(); }

  // Empty until section() is first called.
  std::unique_ptr<ArrangeSection> section_;
  // Sentences the section reported through its callback, oldest first. They pile up over a whole
  // test, so an unchanged size means nothing new was reported.
  std::vector<QString> problems_;
};

// The first title() builds the section with A and B already selected; the later selections have to
// reach a section that exists.
TEST_F(ArrangeSectionTest, TitleAndGroupRowFollowTheSelection) {
  select({"A", "B"});
  EXPECT_EQ(title(), "2 shapes");
  select({"A", "B", "C"});
  refreshed();
  EXPECT_EQ(title(), "3 shapes");
  EXPECT_EQ(groupLabel(), "Group");

  // One control does both jobs: its accessible name and its effect follow selectionIsOneGroup, so
  // the second tap undoes the grouping made by the first.
  control("group")->tap();
  refreshed();
  EXPECT_TRUE(view()["selectionIsOneGroup"].get<bool>());
  EXPECT_EQ(title(), "Group of 3");
  EXPECT_EQ(groupLabel(), "Ungroup");
  control("group")->tap();
  refreshed();
  EXPECT_FALSE(view()["selectionIsOneGroup"].get<bool>());
  EXPECT_EQ(title(), "3 shapes");
}

TEST_F(ArrangeSectionTest, SpacingNeedsThreeShapes) {
  select({"A", "B"});
  // Both pointers are kept across the change of selection below, so the section must update these
  // controls in place rather than replace them.
  auto* across = control("spaceAcross");
  auto* up = control("spaceUp");
  EXPECT_FALSE(across->hasAction());
  EXPECT_FALSE(up->hasAction());
  EXPECT_DOUBLE_EQ(across->drawnOpacity(), widgets::dimmed);
  // A tap on a dimmed control must change nothing, which shows as no undo step.
  across->tap();
  up->tap();
  EXPECT_FALSE(view()["canUndo"].get<bool>());

  select({"A", "B", "C"});
  refreshed();
  ASSERT_TRUE(across->hasAction());
  ASSERT_TRUE(up->hasAction());
  const double beforeX = placed("B", "x");
  across->tap();
  // Even gaps between the boxes: A ends at 50, C starts at 200, B is 20 wide.
  EXPECT_DOUBLE_EQ(placed("B", "x"), 115);
  // The space from 50 to 200 is 150; less B's 20 it leaves 130, so each gap is 65 and B starts at
  // 50 + 65 = 115. B began at 100, so this rules out a tap that did nothing.
  EXPECT_NE(placed("B", "x"), beforeX);
  // The outermost shapes are the anchors and keep their places; only the one between them moves.
  EXPECT_DOUBLE_EQ(placed("A", "x"), 10);
  EXPECT_DOUBLE_EQ(placed("C", "x"), 200);
}

TEST_F(ArrangeSectionTest, AlignButtonsAlignToTheSelectionsOwnBox) {
  struct Case {
    const char* button;
    const char* tooltip;
    const char* key;  // the placement member that lines up
    double a, b;      // A's and B's value of it after the tap
  };
  // A 40 × 20 at (10, 10) and B 20 × 20 at (100, 50): box 10…120 by 10…70;
  // bed y runs up, so the top is y 70.
  const Case cases[] = {
      {"alignLeft", "Align left", "x", 10, 10},     {"alignCentre", "Align centre", "x", 45, 55},
      {"alignRight", "Align right", "x", 80, 100},  {"alignTop", "Align top", "y", 50, 50},
      {"alignMiddle", "Align middle", "y", 30, 30}, {"alignBottom", "Align bottom", "y", 10, 10},
  };
  // The box's middle is (65, 40), so centring puts A at 65 − 20 = 45 and B at 65 − 10 = 55.
  // Aligning right gives 120 − 40 = 80 and 120 − 20 = 100. Both shapes are 20 high, so their y
  // values agree: 70 − 20 = 50 at the top and 40 − 10 = 30 in the middle.
  for (const Case& row : cases) {
    SCOPED_TRACE(row.button);
    select({"A", "B"});
    auto* button = control(row.button);
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->toolTip(), row.tooltip);
    button->tap();
    // Aligned to the shapes' box, not to the bed (which would give 0).
    EXPECT_DOUBLE_EQ(placed("A", row.key), row.a);
    EXPECT_DOUBLE_EQ(placed("B", row.key), row.b);
    // Puts A and B back, since every row's expected values are worked out from the starting box.
    // An assertion stops the test here because the later rows would mean nothing after a failed
    // undo.
    ASSERT_EQ(state_->run("undo"), "");
  }
}

TEST_F(ArrangeSectionTest, TypingASizeScalesEveryShapeAboutTheBoxCorner) {
  select({"A", "B"});
  auto* width = control<widgets::NumberField>("boxWidth");
  auto* height = control<widgets::NumberField>("boxHeight");
  ASSERT_NE(width, nullptr);
  EXPECT_EQ(width->field()->text(), "110");
  EXPECT_EQ(height->field()->text(), "60");

  // Taken before the size is typed, because the expected place of B is worked out from where it
  // was.
  const canvas::Placement beforeB = canvas::placementOf(shape("B"));
  // Setting the text alone doesn't scale the shapes; commit() does. The factor is 165 / 110 = 1.5.
  width->field()->setText("165");
  width->commit();
  // 1.5 times about (10, 10): A keeps its corner, B moves out.
  EXPECT_DOUBLE_EQ(placed("A", "x"), 10);
  EXPECT_DOUBLE_EQ(placed("A", "y"), 10);
  EXPECT_DOUBLE_EQ(placed("A", "width"), 60);
  EXPECT_DOUBLE_EQ(placed("A", "height"), 30);
  // By hand: x is 10 + 90 × 1.5 = 145 and y is 10 + 40 × 1.5 = 70.
  const canvas::Placement expectedB = canvas::scaledAbout(beforeB, {10, 10}, 1.5);
  EXPECT_DOUBLE_EQ(placed("B", "x"), expectedB.at("x"));
  EXPECT_DOUBLE_EQ(placed("B", "y"), expectedB.at("y"));
  EXPECT_DOUBLE_EQ(placed("B", "width"), 30);
  refreshed();
  EXPECT_EQ(width->field()->text(), "165");
  // Only the width was typed; the height follows by the same factor, 60 × 1.5 = 90, so proportions
  // are kept.
  EXPECT_EQ(height->field()->text(), "90");

  // One undo step for both shapes.
  ASSERT_EQ(state_->run("undo"), "");
  EXPECT_DOUBLE_EQ(placed("A", "width"), 40);
  EXPECT_DOUBLE_EQ(placed("B", "x"), 100);
  // Nothing is left to undo, so the two shapes were scaled in one step and not one after the
  // other.
  EXPECT_FALSE(view()["canUndo"].get<bool>());

  // A height of 0 is raised to 0.1 by the field: 0.1 / 60 of the size.
  refreshed();
  height->field()->setText("0");
  height->commit();
  // A becomes about 0.033 high and 0.067 wide. The factor 0.1 / 60 has no exact binary form, hence
  // a tolerance in place of an exact comparison.
  EXPECT_NEAR(placed("A", "height"), 20 * 0.1 / 60, 1e-9);
  EXPECT_NEAR(placed("A", "width"), 40 * 0.1 / 60, 1e-9);
}

TEST_F(ArrangeSectionTest, ScalingWithoutAUsableBoxOrFactorDoesNothing) {
  select({"A", "B"});
  // Zero, negative, infinite and not-a-number factors are each turned down before they leave an
  // undo step.
  for (const double factor : {0.0, -2.0, std::numeric_limits<double>::infinity(), std::nan("")})
    arrange::scaleSelection(*state_, factor);
  EXPECT_FALSE(view()["canUndo"].get<bool>());
  // A selection whose ids match no shape has no box, hence no size row.
  Json stale = view();
  // Only this copy of the view is altered; the engine's own selection stays A and B, as the checks
  // below need.
  stale["selection"] = {"gone", "missing"};
  EXPECT_FALSE(arrange::selectionBox(stale).has_value());
  ASSERT_TRUE(arrange::selectionBox(view()).has_value());
  EXPECT_EQ(*arrange::selectionBox(view()), QRectF(10, 10, 110, 60));
}

TEST_F(ArrangeSectionTest, CombineReportsTheEnginesRefusal) {
  select({"A", "P"});
  control("combine")->tap();
  // The menu is looked up by name among the section's children after the tap, and its entries are
  // triggered directly instead of by mouse.
  QMenu* menu = section().findChild<QMenu*>("combineMenu");
  ASSERT_NE(menu, nullptr);
  QStringList entries;
  for (QAction* entry : menu->actions()) entries << entry->text();
  EXPECT_EQ(entries, (QStringList{"Union", "Subtract", "Intersect", "Exclude"}));
  // Entry 1 is Subtract. The picture P makes the engine refuse, and the refusal must arrive as one
  // sentence with the design and its undo history untouched.
  menu->actions()[1]->trigger();
  ASSERT_EQ(problems_.size(), 1u);
  EXPECT_EQ(problems_[0], "Photos can't be combined.");
  EXPECT_EQ(view()["shapes"].size(), 4u);
  EXPECT_FALSE(view()["canUndo"].get<bool>());
  menu->close();

  // Two overlapping outlines combine, and nothing is reported.
  ASSERT_EQ(state_->run("setPlacements",
                        Json{{"placements", {{"B", {{"x", 40}, {"y", 15}, {"width", 20}, {"height", 20}}}}}}),
            "");
  // B now covers 40…60 by 15…35 and A covers 10…50 by 10…30, so the two overlap.
  select({"A", "B"});
  section().openCombineMenu()->actions()[0]->trigger();
  // Still the one sentence from the refusal above, as the list isn't cleared in between.
  EXPECT_EQ(problems_.size(), 1u);
  // A and B have become one shape, which with C and P makes three.
  EXPECT_EQ(view()["shapes"].size(), 3u);
}

TEST_F(ArrangeSectionTest, TextOnShapeIsOfferedForATextAndAGuide) {
  select({"A", "B"});
  // With two drawings the row isn't there at all, unlike the spacing controls, which stay and dim.
  EXPECT_EQ(control("putTextOnShape"), nullptr);
  ASSERT_EQ(state_->run("addText", Json{{textSettingsMember, {{"string", "Morv"}, {"fontName", "DejaVuSans"}, {"size", 10.0}}}}),
            "");
  // Adding a text leaves it selected, which is how the test learns the id the engine gave it.
  const std::string text = view()["selection"][0];
  select({text, "C"});
  refreshed();
  EXPECT_TRUE(view()["textAndGuide"].get<bool>());
  auto* row = control("putTextOnShape");
  ASSERT_NE(row, nullptr);
  row->tap();
  // A path that isn't null shows that the text now follows a shape.
  EXPECT_FALSE(shape(text)["text"]["path"].is_null());
  // Two drawings again: the row goes.
  select({"A", "B"});
  refreshed();
  EXPECT_EQ(control("putTextOnShape"), nullptr);
}

TEST_F(ArrangeSectionTest, DuplicateAndDelete) {
  select({"A", "B"});
  control("duplicate")->tap();
  EXPECT_EQ(view()["shapes"].size(), 6u);
  // A copy of the selection, so the ids stay readable after the delete. Duplicating selects the
  // two new shapes and not the originals.
  const Json copies = view()["selection"];
  EXPECT_EQ(copies.size(), 2u);
  EXPECT_NE(copies[0], "A");
  // Deletes the copies, since they are the selection now: 6 − 2 leaves the first four.
  control("delete")->tap();
  EXPECT_EQ(view()["shapes"].size(), 4u);
  EXPECT_TRUE(view()["selection"].empty());
}

// Saves two pictures: one with a text and a guide selected, so the text-on-shape row is offered,
// and one with a group of three. The layout itself isn't checked here.
TEST_F(ArrangeSectionTest, Gallery) {
  ASSERT_EQ(state_->run("addText", Json{{textSettingsMember, {{"string", "Morv"}, {"fontName", "DejaVuSans"}, {"size", 10.0}}}}),
            "");
  select({view()["selection"][0].get<std::string>(), "C"});
  app_testing::fitWidth(section(), 380);
  refreshed();
  app_testing::saveShot(section(), "arrange-section");
  select({"A", "B", "C"});
  control("group")->tap();
  refreshed();
  app_testing::fitWidth(section(), 380);
  app_testing::saveShot(section(), "arrange-section-group");
}

}  // namespace
