// The two-way offset sheet over the fake engine: working rows are copies of
// the current profile's table, Save stores them sorted, Cancel keeps nothing.
#include "app/design/sheets/scan_offset_sheet.hpp"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <memory>

#include "app/state/app_state.hpp"
#include "app/widgets/fields.hpp"
#include "app/widgets/kit.hpp"
#include "app/widgets/sheet.hpp"
#include "fixtures.hpp"
#include "section_fixtures.hpp"
#include "testing.hpp"
#include "widget_testing.hpp"

namespace {

namespace fs = std::filesystem;
using app_testing::settle;

// The calls go in a fixed order: load writes the profiles and opens the state on them, open shows
// the sheet, and press ends it and waits. Between open and press, the edits go to the sheet's
// working rows.
class ScanOffsetSheetTest : public app_testing::SectionTest {
 protected:
  ScanOffsetSheetTest() : SectionTest(MORV_FAKE_ENGINE, 900, 800) {}
  // The profile passed in needs the id "A", because currentID names it, and it is written first,
  // because savedCurrent reads index 0. The file must be in place before openScoped, which loads
  // the state from the folder.
  void load(Json current) {
    fs::create_directories(home_);
    const Json other{{"id", "B"}, {"name", "Other"}, {"bedWidth", 300.0}, {"bedHeight", 200.0}, {"maxPower", 1000.0}};
    app_testing::put(home_ / "lasers.json", Json{{"profiles", {current, other}}, {"currentID", "A"}}.dump());
    control_.script("{}");
    openScoped();
  }
  ScanOffsetRows* open() {
    // The future is kept so that press can wait for the sheet's end instead of guessing how many
    // event-loop turns it takes.
    closed_ = sheets::showScanOffsetSheet(&window_.window);
    settle();
    return window_.window.findChild<ScanOffsetRows*>();
  }
  sheets::Sheet* sheet() { return window_.window.findChild<sheets::Sheet*>(); }
  // The shown rows, top to bottom.
  std::vector<QWidget*> shownRows() {
    // findChildren follows the order of the object tree, which need not be the order on screen,
    // hence the sort by y. Since y is relative to the parent, the rows must share one.
    std::vector<QWidget*> rows;
    for (auto* row : window_.window.findChildren<QWidget*>("offsetRow")) rows.push_back(row);
    std::sort(rows.begin(), rows.end(), [](QWidget* a, QWidget* b) { return a->y() < b->y(); });
    return rows;
  }
  // Setting the text from code does not count as an edit by the user, so commit is called to hand
  // the number over. The event loop then runs, so a caller sees the rows as they are after the
  // change.
  void enter(QWidget* row, const char* field, const QString& text) {
    auto* number = row->findChild<widgets::NumberField*>(field);
    number->field()->setText(text);
    number->commit();
    settle();
  }
  void addSpeed() {
    window_.window.findChild<widgets::ActionRow*>("addSpeed")->tap();
    settle();
  }
  // Ends the sheet with Save or Cancel and returns once its future has finished; only then are the
  // profile and the file compared.
  void press(sheets::Sheet* sheet, bool save) {
    (save ? sheet->actionButton() : sheet->cancelButton())->tap();
    EXPECT_TRUE(settle([&] { return closed_.isFinished(); }));
  }
  const Json& current() { return state_->profile(); }
  Json savedCurrent() { return Json::parse(app_testing::slurp(home_ / "lasers.json"))["profiles"][0]; }

  app_testing::FakeEngineControl control_;
  QFuture<void> closed_;
};

const Json desk{{"id", "A"}, {"name", "Desk"}, {"bedWidth", 400.0}, {"bedHeight", 400.0}, {"maxPower", 1000.0}};

// Saving an untouched sheet still writes a table, {"rows": []}, where the profile had no
// scanOffsets key at all.
TEST_F(ScanOffsetSheetTest, AProfileWithoutATableOpensEmptyAndSavesAnEmptyList) {
  load(desk);
  ScanOffsetRows* body = open();
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(sheet()->titleLabel()->text(), QString::fromUtf8("Two-way offset — Desk"));
  EXPECT_EQ(sheet()->actionButton()->objectName(), "sheetAction");
  EXPECT_EQ(sheet()->width(), 520);
  EXPECT_TRUE(body->rows().empty());
  EXPECT_TRUE(shownRows().empty());
  EXPECT_EQ(body->findChild<QLabel*>("sectionHeader")->text(), "Measured offsets");
  EXPECT_TRUE(body->findChild<QLabel*>("footnote")->text().startsWith("When engraving both ways, some lasers burn"));
  press(sheet(), true);
  EXPECT_EQ(current()["scanOffsets"], (Json{{"rows", Json::array()}}));
  EXPECT_EQ(savedCurrent()["scanOffsets"], (Json{{"rows", Json::array()}}));
  EXPECT_FALSE(state_->profiles()[1].contains("scanOffsets")) << "only the current profile";
}

TEST_F(ScanOffsetSheetTest, SaveStoresTheRowsSortedBySpeedWithTheirIds) {
  Json profile = desk;
  profile["scanOffsets"] = Json{{"rows", {{{"id", "R1"}, {"speed", 6000}, {"offset", 0.3}}}}};
  load(profile);
  ScanOffsetRows* body = open();
  addSpeed();
  addSpeed();
  // While the sheet is open the rows keep the order they were added in: the loaded 6000 stays
  // above the two new ones, which start at 3000. Sorting shows only in what Save stores.
  auto rows = shownRows();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0]->findChild<widgets::NumberField*>("speed")->field()->text(), "6000");
  EXPECT_EQ(rows[0]->findChild<widgets::NumberField*>("offset")->field()->text(), "0.3");
  enter(rows[1], "speed", "1000");
  enter(rows[1], "offset", "-0.15");  // offsets may be negative
  // A decimal comma is accepted: this is stored as 0.2.
  enter(rows[2], "offset", "0,2");
  enter(rows[2], "speed", "0");  // the minimum speed is 1
  enter(rows[2], "speed", "3000");
  // New ids are made while the sheet is open, so they are taken from the working rows before Save
  // closes it. They show that each id stays with its own speed and offset through the sort.
  const std::string added1 = body->rows()[1]["id"], added2 = body->rows()[2]["id"];
  app_testing::saveShot(*sheet(), "scan_offsets");
  press(sheet(), true);
  // Typed numbers are written here as 1000.0 and the loaded one as 6000. The comparison goes by
  // value, so integer and floating-point forms of a number are equal.
  const Json expected{{"rows",
                       {{{"id", added1}, {"speed", 1000.0}, {"offset", -0.15}},
                        {{"id", added2}, {"speed", 3000.0}, {"offset", 0.2}},
                        {{"id", "R1"}, {"speed", 6000}, {"offset", 0.3}}}}};
  EXPECT_EQ(current()["scanOffsets"], expected);
  EXPECT_EQ(savedCurrent()["scanOffsets"], expected);
}

TEST_F(ScanOffsetSheetTest, CancelAfterAddingAndRemovingLeavesTheProfileAsItWas) {
  Json profile = desk;
  profile["scanOffsets"] = Json{{"rows",
                                 {{{"id", "R1"}, {"speed", 1000}, {"offset", 0.1}},
                                  {{"id", "R2"}, {"speed", 2000}, {"offset", 0.2}},
                                  {{"id", "R3"}, {"speed", 3000}, {"offset", 0.3}}}}};
  load(profile);
  // The raw text is kept, so the last check would notice even a rewrite of the file with the same
  // content in another form.
  const std::string before = app_testing::slurp(home_ / "lasers.json");
  ScanOffsetRows* body = open();
  // Takes out R2, the middle row. The added row then goes to the end, which leaves R1, R3 and the
  // new one.
  shownRows()[1]->findChild<widgets::TapControl*>("removeSpeed")->tap();
  settle();
  addSpeed();
  // Editing after a removal checks that a row's widgets still write to their own entry: 0.9 must
  // land in R1 and nowhere else.
  enter(shownRows()[0], "offset", "0.9");
  // The rows left show the rows left: the removed middle one is gone.
  ASSERT_EQ(body->rows().size(), 3u);
  EXPECT_EQ(body->rows()[0], (Json{{"id", "R1"}, {"speed", 1000}, {"offset", 0.9}}));
  EXPECT_EQ(body->rows()[1]["id"], "R3");
  const auto rows = shownRows();
  ASSERT_EQ(rows.size(), 3u);
  // Row 1 is R3 with its stored 3000, and row 2 is the new row with its starting 3000. A 2000 here
  // would mean that R2's widget had stayed while its data went.
  EXPECT_EQ(rows[1]->findChild<widgets::NumberField*>("speed")->field()->text(), "3000");
  EXPECT_EQ(rows[2]->findChild<widgets::NumberField*>("speed")->field()->text(), "3000");
  press(sheet(), false);
  EXPECT_EQ(current(), profile);
  EXPECT_EQ(app_testing::slurp(home_ / "lasers.json"), before);
}

TEST_F(ScanOffsetSheetTest, TwoPressesOfAddGiveTwoRowsAtThreeThousandWithTheirOwnIds) {
  load(desk);
  ScanOffsetRows* body = open();
  addSpeed();
  addSpeed();
  ASSERT_EQ(body->rows().size(), 2u);
  // Equal speeds may stand side by side: the second press neither merges with the first row nor
  // picks another speed.
  for (const Json& row : body->rows()) {
    EXPECT_EQ(row["speed"], 3000);
    EXPECT_EQ(row["offset"], 0);
    EXPECT_EQ(row["id"].get<std::string>().size(), 36u);
  }
  EXPECT_NE(body->rows()[0]["id"], body->rows()[1]["id"]);
  EXPECT_EQ(shownRows().size(), 2u);
}

TEST_F(ScanOffsetSheetTest, SaveTakesTheNumberBeingTyped) {
  load(desk);
  open();
  addSpeed();
  QLineEdit* typing = shownRows()[0]->findChild<widgets::NumberField*>("offset")->field();
  typing->setFocus();
  // The text is set without a commit, unlike in enter. Save has to take up the pending number
  // itself, or the stored offset would still be the starting 0.
  typing->setText("0.25");
  press(sheet(), true);
  EXPECT_EQ(current()["scanOffsets"]["rows"][0]["offset"], 0.25);
}

}  // namespace
