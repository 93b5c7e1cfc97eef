// The offset outline sheet: what it sends, the one sentence when the design
// gains no shape, and the real engine's outlines.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <memory>
#include <optional>

#include "app/design/sheets/offset_sheet.hpp"
#include "app/state/app_state.hpp"
#include "app/widgets/dialogs.hpp"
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

// Looks the sheet up by object name and gives null when none is there, which is how the tests
// notice that it has closed.
sheets::Sheet* openSheet(QWidget& window) { return window.findChild<sheets::Sheet*>("sheet"); }

// Confirms the sheet and waits until it is gone, so callers can read requests and problems
// straight after. A failed ASSERT leaves only this helper; the calling test goes on.
void make(QWidget& window) {
  sheets::Sheet* sheet = openSheet(window);
  ASSERT_NE(sheet, nullptr);
  QTest::mouseClick(sheet->actionButton(), Qt::LeftButton);
  ASSERT_TRUE(settle([&] { return openSheet(window) == nullptr; }));
}

// Types the distance into its field, leaving it uncommitted, and picks the
// direction (0 outward, 1 inward).
void enter(QWidget& window, const char* distance, int direction) {
  sheets::Sheet* sheet = openSheet(window);
  ASSERT_NE(sheet, nullptr);
  auto* field = sheet->findChild<widgets::NumberField*>("offsetDistance");
  ASSERT_NE(field, nullptr);
  // The direction is chosen before the typing, so that the text is the last thing touched and is
  // still uncommitted when the action button is clicked.
  sheet->findChild<widgets::Segmented*>("offsetDirection")->choose(direction);
  field->field()->setFocus();
  // The field opens with "2" in it; without selecting that first, the typed digits would be added
  // to it instead of replacing it.
  field->field()->selectAll();
  QTest::keyClicks(field->field(), distance);
}

class OffsetSheetTest : public app_testing::SectionTest {
 protected:
  OffsetSheetTest() : SectionTest(MORV_FAKE_ENGINE, 900, 700) {}
  // Sets the answer to offsetCopy before the state opens with the single square A selected. Call
  // it before open(), which needs the window that openScoped provides.
  void load(const Json& offsetAnswer) {
    const Json view = app_testing::view({app_testing::square("A", 20, 40, 10, 10)}, {"A"});
    control_.script(Json{{"open", view}, {"offsetCopy", offsetAnswer}}.dump().c_str());
    openScoped();
  }
  // Collects the sheet's sentences in problems_ instead of raising an alert, so a test can count
  // them.
  void open() {
    sheets::showOffsetSheet(&window_.window, [this](const QString& sentence) { problems_.push_back(sentence); });
    ASSERT_NE(openSheet(window_.window), nullptr);
  }
  std::vector<Json> offsets() { return app_testing::requestsSeen(control_, "offsetCopy"); }

  app_testing::FakeEngineControl control_;
  std::vector<QString> problems_;
};

TEST_F(OffsetSheetTest, SendsTheSignedDistanceAndSaysSoWhenNoShapeCame) {
  // B is A moved outward by 2 mm: the corner goes from 20, 40 to 18, 38 and the side grows from 10
  // to 14. The rows that succeed all reuse this answer, since what counts there is that a shape
  // was added, not its size.
  const Json twoShapes = app_testing::view(
      {app_testing::square("A", 20, 40, 10, 10), app_testing::square("B", 18, 38, 14, 14)}, {"B"});
  struct Row {
    const char* name;
    const char* typed;  // none leaves the field as it opened
    int direction;
    Json answer;
    double sent;
    std::optional<QString> problem;
  };
  // A comma works as decimal sign, and the sentence shows the number tidied: "2.50" reads "2.5
  // mm". The last two rows fail in different ways, one with an unchanged view and one with an
  // error, yet must give the same kind of sentence.
  const Row rows[] = {
      {"the start values: 2 mm outward", nullptr, 0, twoShapes, 2, std::nullopt},
      {"inward is sent negative", "1,5", 1, twoShapes, -1.5, std::nullopt},
      {"0 commits as the least distance", "0", 0, twoShapes, 0.01, std::nullopt},
      {"a view without a new shape", "8", 1, app_testing::view({app_testing::square("A", 20, 40, 10, 10)}, {"A"}), -8,
       "Nothing is left after moving the outline 8 mm inward."},
      {"the engine's refusal is not shown", "2.50", 1, {{"error", "select one shape"}}, -2.5,
       "Nothing is left after moving the outline 2.5 mm inward."},
  };
  for (const Row& row : rows) {
    problems_.clear();
    load(row.answer);
    open();
    if (row.typed) enter(window_.window, row.typed, row.direction);
    make(window_.window);
    const std::vector<Json> sent = offsets();
    ASSERT_EQ(sent.size(), 1u) << row.name;
    EXPECT_EQ(sent[0]["distance"], row.sent) << row.name;
    if (row.problem) {
      ASSERT_EQ(problems_.size(), 1u) << row.name;
      EXPECT_EQ(problems_[0], *row.problem) << row.name;
    } else {
      EXPECT_TRUE(problems_.empty()) << row.name;
    }
    // Ends this row's session so that the next load can script a new answer and open again.
    scope_.reset();
  }
}

TEST_F(OffsetSheetTest, ShowsItsControlsAndCancelSendsNothing) {
  load(app_testing::view({}, {}));
  open();
  sheets::Sheet* sheet = openSheet(window_.window);
  EXPECT_EQ(sheet->titleLabel()->text(), "Offset outline");
  EXPECT_EQ(sheet->width(), 520);
  EXPECT_EQ(sheet->findChild<widgets::NumberField*>("offsetDistance")->field()->text(), "2");
  EXPECT_EQ(sheet->findChild<QLabel*>("offsetNote")->text(),
            "Adds a new outline round the shape — for a border, a backing piece, or a cut line round an engraving. "
            "The original stays.");
  app_testing::saveShot(*sheet, "offset-sheet");
  // Cancel must close the sheet without a request and without a sentence; both are checked only
  // once it has gone.
  QTest::mouseClick(sheet->cancelButton(), Qt::LeftButton);
  ASSERT_TRUE(settle([&] { return openSheet(window_.window) == nullptr; }));
  EXPECT_TRUE(offsets().empty());
  EXPECT_TRUE(problems_.empty());
}

// Outlines made by the real engine.
class OffsetSheetEngineTest : public app_testing::SectionTest {
 protected:
  // A 10 mm square A and a 20 mm square B.
  void SetUp() override {
    openScoped(app_testing::designWith(
        {app_testing::rectangleShape("A", 20, 20, 10, 10), app_testing::rectangleShape("B", 100, 100, 20, 20)}));
  }
  std::size_t shapeCount() const { return state_->view()["shapes"].size(); }
};

TEST_F(OffsetSheetEngineTest, OutwardAddsAnOutlineAndNoAlert) {
  // An empty string from run means that the command succeeded.
  ASSERT_EQ(state_->run("select", Json{{"id", "B"}}), "");
  sheets::showOffsetSheet(&window_.window, [&](const QString& sentence) { widgets::showProblem(&window_.window, sentence); });
  make(window_.window);
  ASSERT_EQ(shapeCount(), 3u);
  const Json& added = state_->view()["shapes"][2];
  // Nothing was typed, so the starting 2 mm outward applies. B is 20 wide from 100, which gives a
  // width of 20 + 2 + 2 = 24 and a left edge of 98.
  EXPECT_NEAR(added["bounds"][2].get<double>(), 24, 0.05);
  EXPECT_NEAR(added["bounds"][0].get<double>(), 98, 0.05);
  EXPECT_EQ(app_testing::alertButton(window_.window, "ok"), nullptr);
}

TEST_F(OffsetSheetEngineTest, InwardPastTheMiddleLeavesTheDesignAndTheAlertStays) {
  ASSERT_EQ(state_->run("select", Json{{"id", "A"}}), "");
  sheets::showOffsetSheet(&window_.window, [&](const QString& sentence) { widgets::showProblem(&window_.window, sentence); });
  // A's sides are 10 mm, so its middle is 5 mm from each edge and 8 mm inward leaves no outline.
  enter(window_.window, "8", 1);
  make(window_.window);
  EXPECT_EQ(shapeCount(), 2u);
  EXPECT_FALSE(state_->view()["canUndo"].get<bool>()) << "the design is unchanged";
  widgets::TapControl* ok = app_testing::alertButton(window_.window, "ok");
  ASSERT_NE(ok, nullptr) << "the alert stays after the sheet has closed";
  auto labels = window_.window.findChildren<QLabel*>();
  EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [](QLabel* label) {
    return label->text() == "Nothing is left after moving the outline 8 mm inward.";
  }));
  ok->tap();
  EXPECT_TRUE(settle([&] { return app_testing::alertButton(window_.window, "ok") == nullptr; }));
}

}  // namespace
