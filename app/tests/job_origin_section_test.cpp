// The job origin card over the real engine: the mode drop-down, the grid of
// anchors in the laser-position mode and the footnote of each.
#include "app/design/panel/job_origin_section.hpp"

#include <gtest/gtest.h>

#include <QLabel>
#include <QMenu>

#include "app/widgets/kit.hpp"
#include "fixtures.hpp"
#include "section_fixtures.hpp"

namespace {

using app_testing::settle;

// Puts a fresh card over a design with one rectangle for each test. Tests change the origin
// through the card's own menu and buttons, then read it back from the engine's view, so both
// directions are covered.
class JobOriginSectionTest : public app_testing::SectionTest {
 protected:
  void SetUp() override {
    open(app_testing::designWith({app_testing::rectangleShape("A", 10, 10, 40, 20)}));
    // Comes after open(), because the card takes a reference to the state.
    section_ = std::make_unique<JobOriginSection>(*state_, &window_.window);
    section_->setGeometry(0, 0, 380, 400);
    section_->show();
  }
  void TearDown() override {
    // The window is the card's parent and would delete it as its child, after which the unique_ptr
    // would delete it again. Letting go of the card first avoids that, and the card never outlives
    // the state it refers to.
    section_.reset();
    SectionTest::TearDown();
  }
  // Picks a mode as a user would, by the text of its entry. A label that matches no entry triggers
  // nothing, so the mode stays and the checks that follow fail.
  void chooseMode(const QString& label) {
    QMenu* menu = section_->openModeMenu();
    ASSERT_NE(menu, nullptr);
    for (QAction* entry : menu->actions())
      if (entry->text() == label) entry->trigger();
    menu->close();
    refreshed();
  }
  widgets::TapControl* anchor(const char* name) {
    // Looked up anew on each call, since the buttons exist only while the grid does. It gives null
    // when there is no such button, which a test uses to show that the grid is gone.
    return section_->findChild<widgets::TapControl*>(QString("anchor_") + name);
  }
  bool gridShown() { return app_testing::shown(*section_, "anchorGrid"); }
  // Expects the footnote to exist in both modes; there is no null check.
  QString footnote() { return section_->findChild<QLabel*>("originFootnote")->text(); }
  Json origin() { return view()["origin"]; }

  std::unique_ptr<JobOriginSection> section_;
};

TEST_F(JobOriginSectionTest, ModesShowTheirGridAndFootnote) {
  EXPECT_EQ(origin(), (Json{{"anchor", "bottomLeft"}, {"mode", "bed"}}));
  EXPECT_FALSE(gridShown());
  EXPECT_EQ(footnote(), "Burns exactly where it is drawn. Home the laser first.");
  QMenu* menu = section_->openModeMenu();
  QStringList entries;
  // Adds a tick to the checked entry, so one comparison covers the texts, their order and which
  // mode is marked.
  for (QAction* entry : menu->actions()) entries << entry->text() + (entry->isChecked() ? " ✓" : "");
  EXPECT_EQ(entries, (QStringList{"Where it is on the bed ✓", "At the laser's position"}));
  menu->close();

  // The new design's anchor is kept and marked.
  chooseMode("At the laser's position");
  EXPECT_EQ(origin(), (Json{{"anchor", "bottomLeft"}, {"mode", "laserPosition"}}));
  ASSERT_TRUE(gridShown());
  EXPECT_EQ(footnote(),
            "Put the material anywhere, move the laser to it, frame, then start: the bottom left of the job (the red "
            "cross) burns where the laser is.");
  // Walks the card's own table of anchors, so an entry added there without a button, or with
  // another label, fails here.
  for (const auto& name : job_origin::anchors) {
    SCOPED_TRACE(name.anchor);
    auto* button = anchor(name.anchor);
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->toolTip(), name.label);
    EXPECT_EQ(button->accessibleName(), name.label);
  }

  anchor("center")->tap();
  refreshed();
  EXPECT_EQ(origin(), (Json{{"anchor", "center"}, {"mode", "laserPosition"}}));
  EXPECT_EQ(footnote(),
            "Put the material anywhere, move the laser to it, frame, then start: the centre of the job (the red cross) "
            "burns where the laser is.");

  // Back on the bed the grid goes; the anchor stays stored and comes back.
  chooseMode("Where it is on the bed");
  EXPECT_EQ(origin(), (Json{{"anchor", "center"}, {"mode", "bed"}}));
  EXPECT_FALSE(gridShown());
  // The button itself is gone, not just hidden, so a pointer kept from before the change would
  // dangle.
  EXPECT_EQ(anchor("center"), nullptr);
  chooseMode("At the laser's position");
  EXPECT_EQ(origin(), (Json{{"anchor", "center"}, {"mode", "laserPosition"}}));
  ASSERT_TRUE(gridShown());
}

TEST_F(JobOriginSectionTest, TheChosenAnchorIsMarkedAndTappingItAgainChangesNothing) {
  // Sets the starting origin directly on the state, past the card, which gives the undo at the end
  // a known value to return to.
  ASSERT_EQ(state_->run("setOrigin", Json{{"origin", {{"mode", "laserPosition"}, {"anchor", "topRight"}}}}), "");
  refreshed();
  ASSERT_TRUE(gridShown());
  anchor("bottom")->tap();
  refreshed();
  EXPECT_EQ(origin()["anchor"], "bottom");
  // Only the chosen button is drawn with the dot: compare their pictures.
  const QImage chosen = anchor("bottom")->grab().toImage();
  const QImage other = anchor("top")->grab().toImage();
  EXPECT_NE(chosen, other);
  // Two buttons that aren't chosen look exactly alike. The difference found above therefore comes
  // from the mark and not from which anchor a button stands for.
  EXPECT_EQ(anchor("top")->grab().toImage(), anchor("left")->grab().toImage());

  // The same origin again: the engine drops the unchanged step, so one
  // undo goes back to top right.
  anchor("bottom")->tap();
  // The steps are top right, then bottom, then bottom again. Had the last one been recorded, this
  // undo would still leave bottom.
  ASSERT_EQ(state_->run("undo"), "");
  EXPECT_EQ(origin()["anchor"], "topRight");
}

TEST_F(JobOriginSectionTest, Gallery) {
  app_testing::fitWidth(*section_, 380);
  app_testing::saveShot(*section_, "job-origin-bed");
  chooseMode("At the laser's position");
  anchor("center")->tap();
  refreshed();
  // Fitted again because the grid and the longer footnote change the height the card needs.
  app_testing::fitWidth(*section_, 380);
  app_testing::saveShot(*section_, "job-origin-laser");
}

}  // namespace
