// The material test sheet: the axis values, the size it tells, what it
// stores, the square it chooses, what it hands to the burn and to the save
// material sheet; and the More menu's entry through to the burn preview,
// over the fake engine and the real one.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <filesystem>
#include <memory>
#include <optional>

#include "app/base/engine.hpp"
#include "app/base/json_reader.hpp"
#include "app/design/canvas/design_controller.hpp"
#include "app/design/preview/burn_preview.hpp"
#include "app/design/sheets/material_test_sheet.hpp"
#include "app/design/tab/design_screen.hpp"
#include "app/shell.hpp"
#include "app/state/app_scope.hpp"
#include "app/state/app_state.hpp"
#include "app/widgets/dropdown.hpp"
#include "app/widgets/fields.hpp"
#include "app/widgets/kit.hpp"
#include "app/widgets/sheet.hpp"
#include "fixtures.hpp"
#include "testing.hpp"
#include "widget_testing.hpp"
#include "app/startup.hpp"

namespace {

namespace fs = std::filesystem;
using app_testing::settle;

// The search goes through the whole window and also finds a sheet that was closed but not yet
// deleted. Tests that count sheets, or expect none, therefore wait after closing one.
QList<sheets::Sheet*> openSheets(QWidget& window) { return window.findChildren<sheets::Sheet*>("sheet"); }

// The sheets share one object name, so the title tells them apart. This matters when the Save
// material sheet lies over the test sheet.
sheets::Sheet* testSheet(QWidget& window) {
  for (sheets::Sheet* sheet : openSheets(window))
    if (sheet->titleLabel()->text() == "Material test") return sheet;
  return nullptr;
}

// Looks inside the test sheet alone, so a control of the same name elsewhere in the window isn't
// picked up. The result is null both when the sheet isn't open and when it has no such control.
template <typename Control>
Control* control(QWidget& window, const char* name) {
  sheets::Sheet* sheet = testSheet(window);
  return sheet ? sheet->findChild<Control*>(name) : nullptr;
}

// Types into the named number field and commits with Return.
void enter(QWidget& window, const char* field, const char* text) {
  // Unlike setting the text directly, this goes through real key presses, so the field's own input
  // rules apply. The old text is selected first so that typing replaces it. A failed ASSERT ends
  // this helper, not the calling test.
  auto* number = control<widgets::NumberField>(window, field);
  ASSERT_NE(number, nullptr) << field;
  number->field()->setFocus();
  number->field()->selectAll();
  QTest::keyClicks(number->field(), text);
  QTest::keyClick(number->field(), Qt::Key_Return);
}

// Keeps the labels in the order offered and drops the values. Here the values are positions
// written as text, which is what choose() is given: "0" is the first entry.
QStringList labelsOf(const widgets::Dropdown& dropdown) {
  QStringList labels;
  for (const auto& [value, label] : dropdown.entries()) labels << label;
  return labels;
}

// The sheet is opened with just a window and a callback, and it reaches the preferences through
// the AppScope that ties the state to that window. The callback stores what would be burned, so
// these tests need no design screen.
class MaterialTestSheetTest : public testing::Test {
 protected:
  void SetUp() override {
    app_testing::FakeEngineControl().script("{}");
    state_ = startup::loadState(platform_, engine_);
    scope_ = std::make_unique<AppScope>(*state_, host_.window);
  }
  void TearDown() override {
    // Open sheets are closed and given time to go while the scope still exists, since they work
    // through it. Resetting the scope first would leave them without their state.
    for (sheets::Sheet* sheet : openSheets(host_.window)) sheet->close();
    settle();
    scope_.reset();
  }
  sheets::Sheet* open() {
    // The callback records the test and also whether the sheet was still up at that moment.
    // Visibility is asked as well, because a closed sheet can still be found in the window until
    // it is deleted.
    material_test::showMaterialTestSheet(&host_.window, [this](Json test) {
      burned_.push_back(std::move(test));
      sheetOpenAtBurn_ = testSheet(host_.window) != nullptr && testSheet(host_.window)->isVisible();
    });
    // The condition is never true, so this runs for its full length and gives the sheet time to
    // finish opening before it is looked up.
    settle([] { return false; }, 5);
    return testSheet(host_.window);
  }
  void close() {
    testSheet(host_.window)->close();
    // Waits until the sheet has left the window, so that opening again right after can't hand back
    // the old one.
    ASSERT_TRUE(settle([&] { return testSheet(host_.window) == nullptr; }));
  }
  QString label(const char* name) { return control<widgets::GroupRow>(host_.window, name)->label(); }
  QString note() { return control<QLabel>(host_.window, "testSize")->text(); }
  // The dropdown is looked up again at each call and not checked for null, so the sheet has to be
  // open.
  widgets::Dropdown& powers() { return *control<widgets::DropdownRow>(host_.window, "testChosenPower")->dropdown(); }
  widgets::Dropdown& speeds() { return *control<widgets::DropdownRow>(host_.window, "testChosenSpeed")->dropdown(); }
  Json storedFile() {
    // Reads the settings file itself and not the preferences in memory, so a test sees that an
    // edit has reached the disk. Without an entry the result is null.
    const Json file = json_reader::read(app_testing::slurp(platform_.dataFolder() / "settings.json"));
    return file.value("materialTest", Json());
  }

  // The order of the members matters: the platform uses the folder's path, the state uses the
  // platform and the engine, and the scope uses the state and the window. They are destroyed in
  // the opposite order, so nothing outlives what it refers to.
  app_testing::TestWindow host_{900, 1000};
  app_testing::Folder folder_;
  app_testing::FakePlatform platform_{folder_.path / "Morv"};
  Engine engine_ = Engine::open({MORV_FAKE_ENGINE});
  std::unique_ptr<AppState> state_;
  std::unique_ptr<AppScope> scope_;
  std::vector<Json> burned_;
  // Set by the burn callback, and meaningful only once burned_ has an entry.
  bool sheetOpenAtBurn_ = false;
};

TEST(MaterialTestSteps, FollowTheEnginesRule) {
  struct Row {
    const char* name;
    long long count;
    double from;
    double to;
    std::vector<double> expected;
  };
  // The count is first held between 1 and 10, then the values are spread evenly from From to To
  // and rounded. Four steps from 0 to 10 are 3.33 apart: 0, 3.33, 6.67 and 10 become 0, 3, 7 and
  // 10. Three steps from 0 to -1 have -0.5 in the middle, which becomes -1.
  const Row rows[] = {
      {"default powers", 5, 20, 100, {20, 40, 60, 80, 100}},
      {"default speeds", 5, 1000, 5000, {1000, 2000, 3000, 4000, 5000}},
      {"three rows", 3, 20, 100, {20, 60, 100}},
      {"rounded to whole numbers", 4, 0, 10, {0, 3, 7, 10}},
      {"one step is the From value alone", 1, 20, 100, {20}},
      {"below one counts as one", 0, 35, 100, {35}},
      {"above ten counts as ten", 15, 0, 9, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {"From above To descends", 3, 100, 20, {100, 60, 20}},
      {"halves away from zero", 3, 0, 1, {0, 1, 1}},
      {"negative halves away from zero", 3, 0, -1, {0, -1, -1}},
  };
  // The doubles can be compared exactly because each value has been rounded to a whole number.
  for (const Row& row : rows) EXPECT_EQ(material_test::steps(row.count, row.from, row.to), row.expected) << row.name;
}

TEST(MaterialTestSettings, StoredEntriesReplaceOrAddToTheDefaults) {
  const Json settings = material_test::startingSettings(Json{{"powerSteps", 3}, {"mode", "line"}, {"focus", 2.5}});
  // Comparing the text checks the order and the number types too. The changed powerSteps keeps its
  // place among the defaults, the unknown focus goes to the end, and 3 stays a whole number while
  // the powers are written as 20.0 and 100.0.
  EXPECT_EQ(settings.dump(),
            R"({"mode":"line","powerMin":20.0,"powerMax":100.0,"powerSteps":3,"speedMin":1000.0,"speedMax":5000.0,)"
            R"("speedSteps":5,"cellSize":8.0,"gap":2.0,"interval":0.1,"passes":1,"labels":true,"labelPower":20.0,)"
            R"("labelSpeed":1500.0,"focus":2.5})");
  // A stored value that isn't a map counts as nothing stored, so a damaged entry gives the plain
  // defaults.
  EXPECT_EQ(material_test::startingSettings(Json("not a map")), material_test::startingSettings(Json()));
}

TEST_F(MaterialTestSheetTest, OpensWithTheDefaultsAndChoosesTheMiddleSquare) {
  sheets::Sheet* sheet = open();
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->width(), 560);
  EXPECT_EQ(sheet->actionButton(), nullptr);
  EXPECT_EQ(control<widgets::Segmented>(host_.window, "testMode")->selected(), "fill");
  EXPECT_EQ(control<widgets::NumberField>(host_.window, "testPowerMin")->field()->text(), "20");
  EXPECT_EQ(control<widgets::NumberField>(host_.window, "testSpeedMax")->field()->text(), "5000");
  EXPECT_EQ(label("testPowerSteps"), "Rows: 5");
  EXPECT_EQ(label("testSpeedSteps"), "Columns: 5");
  EXPECT_EQ(label("testPasses"), "Passes: 1");
  EXPECT_TRUE(control<widgets::SwitchRow>(host_.window, "testLabels")->toggle()->isOn());
  EXPECT_NE(control<widgets::NumberField>(host_.window, "testInterval"), nullptr);
  // Five squares of 8 mm with four gaps of 2 mm make 48 mm each way. The labels add 12 across and
  // 6.5 up, which gives 60 × 54.5.
  EXPECT_EQ(note(),
            "The whole test is 60 × 54.5 mm and burns at the laser's position, from its bottom-left corner: move the "
            "laser to a corner of the scrap, frame, then start.");
  EXPECT_EQ(labelsOf(powers()), (QStringList{"20 %", "40 %", "60 %", "80 %", "100 %"}));
  // With five steps the choice starts at the third, the middle one: 60 of 20 to 100, and 3000 of
  // 1000 to 5000.
  EXPECT_EQ(powers().shownLabel(), "60 %");
  EXPECT_EQ(labelsOf(speeds()),
            (QStringList{"1000 mm/min", "2000 mm/min", "3000 mm/min", "4000 mm/min", "5000 mm/min"}));
  EXPECT_EQ(speeds().shownLabel(), "3000 mm/min");
  // Opening stores nothing: only an edit does.
  EXPECT_TRUE(state_->prefs().get("materialTest").is_null());
  settle([] { return false; }, 5);
  app_testing::saveShot(*sheet, "material-test-sheet");
  app_testing::saveShot(*control<QWidget>(host_.window, "materialTestBody"), "material-test-sheet-body");
}

TEST_F(MaterialTestSheetTest, EditsAreStoredAtOnceAndTheNextOpeningShowsThem) {
  (void)state_->prefs().set("materialTest", Json{{"focus", 2.5}});
  // The stored map holds just an entry the sheet has no control for, so the sheet opens with the
  // defaults and has to carry that entry through each edit.
  open();
  control<widgets::StepperRow>(host_.window, "testPowerSteps")->minus()->tap();
  // The file is read right after the tap, with no waiting and no closing, so storing can't be put
  // off until the sheet goes away.
  EXPECT_EQ(storedFile().value("powerSteps", 0), 4);
  enter(host_.window, "testPowerMax", "150");  // a power above 100 is stored as 100
  EXPECT_EQ(storedFile().value("powerMax", 0.0), 100.0);
  EXPECT_EQ(control<widgets::NumberField>(host_.window, "testPowerMax")->field()->text(), "100");
  enter(host_.window, "testSpeedMin", "0");  // speeds are at least 1
  EXPECT_EQ(storedFile().value("speedMin", 0.0), 1.0);
  enter(host_.window, "testCellSize", "1");  // squares at least 2 mm
  // A comma is accepted as the decimal sign, and the value comes back as 3.5 with a point when the
  // sheet opens again.
  enter(host_.window, "testGap", "3,5");
  control<widgets::StepperRow>(host_.window, "testPasses")->plus()->tap();
  control<widgets::StepperRow>(host_.window, "testSpeedSteps")->plus()->tap();
  control<widgets::SwitchRow>(host_.window, "testLabels")->toggle()->tap();
  control<widgets::Segmented>(host_.window, "testMode")->choose(1);
  const Json stored = storedFile();
  EXPECT_EQ(stored.value("cellSize", 0.0), 2.0);
  EXPECT_EQ(stored.value("gap", 0.0), 3.5);
  EXPECT_EQ(stored.value("passes", 0), 2);
  EXPECT_EQ(stored.value("speedSteps", 0), 6);
  EXPECT_EQ(stored.value("labels", true), false);
  EXPECT_EQ(stored.value("mode", ""), "line");
  EXPECT_EQ(stored.value("focus", 0.0), 2.5) << "an entry the sheet does not know is kept";
  // labelSpeed was not edited and has no control used here, yet it is in the file: the first edit
  // writes the defaults along with the changed value.
  EXPECT_EQ(stored.value("labelSpeed", 0.0), 1500.0) << "the whole map is stored";
  close();

  // A new sheet has to build its controls from the stored map, including values that were limited
  // on entry, such as the power of 150 kept as 100.
  open();
  EXPECT_EQ(label("testPowerSteps"), "Rows: 4");
  EXPECT_EQ(label("testSpeedSteps"), "Columns: 6");
  EXPECT_EQ(label("testPasses"), "Passes: 2");
  EXPECT_EQ(control<widgets::NumberField>(host_.window, "testPowerMax")->field()->text(), "100");
  EXPECT_EQ(control<widgets::NumberField>(host_.window, "testGap")->field()->text(), "3.5");
  EXPECT_EQ(control<widgets::Segmented>(host_.window, "testMode")->selected(), "line");
  EXPECT_FALSE(control<widgets::SwitchRow>(host_.window, "testLabels")->toggle()->isOn());
  EXPECT_EQ(labelsOf(speeds()).first(), "1 mm/min");
}

TEST_F(MaterialTestSheetTest, SteppersStopAtOneAndTen) {
  open();
  for (const char* name : {"testPowerSteps", "testSpeedSteps", "testPasses"}) {
    auto* stepper = control<widgets::StepperRow>(host_.window, name);
    // From 1 to 10 is nine steps, so twelve taps go past the end whatever the starting value. The
    // extra taps have to change nothing, and the button at the end loses its action.
    for (int i = 0; i < 12; ++i) stepper->minus()->tap();
    // Matching the end of the label with its colon keeps 1 and 10 apart, as "Rows: 10" doesn't end
    // in ": 1".
    EXPECT_TRUE(stepper->label().endsWith(": 1")) << name << " " << stepper->label().toStdString();
    EXPECT_FALSE(stepper->minus()->hasAction()) << name;
    for (int i = 0; i < 12; ++i) stepper->plus()->tap();
    EXPECT_TRUE(stepper->label().endsWith(": 10")) << name << " " << stepper->label().toStdString();
    EXPECT_FALSE(stepper->plus()->hasAction()) << name;
  }
}

TEST_F(MaterialTestSheetTest, OneRowBurnsOnlyTheFromPower) {
  open();
  for (int i = 0; i < 4; ++i) control<widgets::StepperRow>(host_.window, "testPowerSteps")->minus()->tap();
  EXPECT_EQ(label("testPowerSteps"), "Rows: 1");
  EXPECT_EQ(labelsOf(powers()), QStringList{"20 %"});
  EXPECT_EQ(powers().shownLabel(), "20 %");
  // With a single row the To power has no part in the values, so changing it leaves the one choice
  // at 20 %.
  enter(host_.window, "testPowerMax", "70");
  EXPECT_EQ(labelsOf(powers()), QStringList{"20 %"});
  // One row is 8 mm high with no gaps, and the labels add 6.5, so the height is 14.5. The five
  // columns keep the width at 60.
  EXPECT_TRUE(note().startsWith("The whole test is 60 × 14.5 mm")) << note().toStdString();
}

TEST_F(MaterialTestSheetTest, AChoiceStaysWhileOfferedAndOtherwiseMovesToTheMiddle) {
  open();
  auto* rows = control<widgets::StepperRow>(host_.window, "testPowerSteps");
  rows->minus()->tap();  // 20, 47, 73, 100: 60 is gone
  EXPECT_EQ(labelsOf(powers()), (QStringList{"20 %", "47 %", "73 %", "100 %"}));
  // Four entries have no exact middle. The upper of the two is taken, position 4 / 2 = 2 counted
  // from 0, which is 73.
  EXPECT_EQ(powers().shownLabel(), "73 %");
  powers().choose("3");
  EXPECT_EQ(powers().shownLabel(), "100 %");
  rows->minus()->tap();  // 20, 60, 100: 100 stays
  // The choice is kept by its value and not by its position: 100 was the fourth entry and is now
  // the third.
  EXPECT_EQ(powers().shownLabel(), "100 %");
  speeds().choose("0");
  // Five speeds from 500 to 5000 lie 1125 apart: 500, 1625, 2750, 3875 and 5000. The third is the
  // middle one.
  enter(host_.window, "testSpeedMin", "500");  // 1000 is gone: the middle, 2750
  EXPECT_EQ(speeds().shownLabel(), "2750 mm/min");
}

TEST_F(MaterialTestSheetTest, LabelsOffTakeTwelveAcrossAndSixAndAHalfUp) {
  open();
  control<widgets::SwitchRow>(host_.window, "testLabels")->toggle()->tap();
  EXPECT_TRUE(note().startsWith("The whole test is 48 × 48 mm")) << note().toStdString();
  // Four columns of 10 mm with three gaps of 2 make 46 across, and five rows with four gaps make
  // 58 up. Unequal sides show that columns count for the width and rows for the height.
  control<widgets::StepperRow>(host_.window, "testSpeedSteps")->minus()->tap();
  enter(host_.window, "testCellSize", "10");
  EXPECT_TRUE(note().startsWith("The whole test is 46 × 58 mm")) << note().toStdString();
}

TEST_F(MaterialTestSheetTest, TheIntervalRowIsForFillOnlyAndItsValueStays) {
  open();
  enter(host_.window, "testInterval", "0.01");  // at least 0.02
  EXPECT_EQ(storedFile().value("interval", 0.0), 0.02);
  enter(host_.window, "testInterval", "0.15");
  // The card is fetched once and used across both changes of mode, so the card itself has to stay
  // while just the one row comes and goes.
  auto* squares = control<widgets::GroupCard>(host_.window, "testSquares");
  EXPECT_EQ(squares->rowCount(), 5);
  control<widgets::Segmented>(host_.window, "testMode")->choose(1);
  // The row is taken out and not merely hidden, so the lookup gives null and the card counts one
  // row fewer. Its value stays in the stored map, from which the row is filled when fill is chosen
  // again.
  EXPECT_EQ(control<widgets::NumberField>(host_.window, "testInterval"), nullptr);
  EXPECT_EQ(squares->rowCount(), 4);
  EXPECT_EQ(storedFile().value("interval", 0.0), 0.15);
  settle([] { return false; }, 5);
  app_testing::saveShot(*testSheet(host_.window), "material-test-sheet-line");
  control<widgets::Segmented>(host_.window, "testMode")->choose(0);
  EXPECT_EQ(control<widgets::NumberField>(host_.window, "testInterval")->field()->text(), "0.15");
  EXPECT_EQ(squares->rowCount(), 5);
}

TEST_F(MaterialTestSheetTest, PreviewClosesTheSheetFirstAndBurnsWhatWasTyped) {
  open();
  control<widgets::StepperRow>(host_.window, "testSpeedSteps")->minus()->tap();
  // This doesn't use enter(), because that would commit with Return. The tap on the preview row
  // has to take in the text still being typed, or the burn would use the old 20.
  auto* field = control<widgets::NumberField>(host_.window, "testPowerMin");
  field->field()->setFocus();
  field->field()->selectAll();
  QTest::keyClicks(field->field(), "30");  // typed, not committed
  control<widgets::ActionRow>(host_.window, "testSend")->tap();
  ASSERT_EQ(burned_.size(), 1U);
  // Closed at the time of the callback is what counts here. The sheet object may last a little
  // longer, so its removal is waited for separately below.
  EXPECT_FALSE(sheetOpenAtBurn_);
  // The changed values are laid over the defaults and the whole map is compared, so a missing or
  // additional entry in what is burned fails as well.
  Json expected = material_test::startingSettings(Json{{"speedSteps", 4}});
  expected["powerMin"] = 30.0;
  EXPECT_EQ(burned_[0], expected) << burned_[0].dump();
  EXPECT_TRUE(settle([&] { return testSheet(host_.window) == nullptr; }));
}

TEST_F(MaterialTestSheetTest, DoneClosesWithNothingFurther) {
  sheets::Sheet* sheet = open();
  // On this sheet the cancel button is the one that finishes. With nothing edited, it must neither
  // start a burn nor leave anything in the preferences.
  QTest::mouseClick(sheet->cancelButton(), Qt::LeftButton);
  EXPECT_TRUE(settle([&] { return testSheet(host_.window) == nullptr; }));
  EXPECT_TRUE(burned_.empty());
  EXPECT_TRUE(state_->prefs().get("materialTest").is_null());
}

TEST_F(MaterialTestSheetTest, TheChosenSquareIsSavedAsAFullLayer) {
  struct Row {
    const char* name;
    int mode;  // 0 fill, 1 line
    const char* use;
  };
  for (const Row& row : {Row{"engrave", 0, "Engrave"}, Row{"cut", 1, "Cut"}}) {
    open();
    control<widgets::Segmented>(host_.window, "testMode")->choose(row.mode);
    control<widgets::StepperRow>(host_.window, "testPasses")->plus()->tap();
    // The values are positions counted from 0: "4" is the fifth power, 100 %, and "1" is the
    // second speed, 2000 mm/min. Both differ from the middle square, so a save that ignored the
    // choice would show.
    powers().choose("4");
    speeds().choose("1");
    control<widgets::ActionRow>(host_.window, "testSave")->tap();
    settle([] { return false; }, 5);
    ASSERT_EQ(openSheets(host_.window).size(), 2U) << row.name;
    sheets::Sheet* save = nullptr;
    for (sheets::Sheet* sheet : openSheets(host_.window))
      if (sheet->titleLabel()->text() == "Save material") save = sheet;
    ASSERT_NE(save, nullptr) << row.name;
    // The suggested use follows from the mode: fill gives Engrave and line gives Cut. It is saved
    // unchanged and checked again as the preset's purpose.
    EXPECT_EQ(save->findChild<QLineEdit*>("materialUse")->text(), row.use) << row.name;
    if (row.mode == 0) {
      settle([] { return false; }, 5);
      app_testing::saveShot(host_.window, "material-test-save");
    }
    auto* material = save->findChild<QLineEdit*>("materialName");
    material->setFocus();
    QTest::keyClicks(material, "3 mm birch ply");
    QTest::mouseClick(save->actionButton(), Qt::LeftButton);
    // The count falls to one when the save sheet is gone, and the check below makes sure that the
    // one left is the test sheet.
    ASSERT_TRUE(settle([&] { return openSheets(host_.window).size() == 1; })) << row.name;
    EXPECT_NE(testSheet(host_.window), nullptr) << "the test sheet stays open under it";

    ASSERT_FALSE(state_->presets().empty());
    Json settings = state_->presets().back().at("settings");
    // The id is made new for each saved layer, so only its length is checked, the 36 characters of
    // a UUID written as text. It is then removed so that the rest can be compared as a whole.
    EXPECT_EQ(settings.at("id").get<std::string>().size(), 36U);
    settings.erase("id");
    // Mode, speed, power, passes and interval come from the test, and the rest are a layer's
    // ordinary settings. The interval is saved for a line layer too, although the sheet hides it
    // in that mode.
    Json expected = Json::object();
    expected["name"] = "Test";
    expected["colorHex"] = "#000000";
    expected["mode"] = row.mode == 0 ? "fill" : "line";
    expected["speed"] = 2000.0;
    expected["power"] = 100.0;
    expected["passes"] = 2;
    expected["visible"] = true;
    expected["output"] = true;
    expected["interval"] = 0.1;
    expected["overscan"] = 2.5;
    expected["bidirectional"] = true;
    expected["hatchAngle"] = 0;
    expected["dither"] = "jarvis";
    expected["invert"] = false;
    expected["minPower"] = 0;
    expected["crossHatch"] = false;
    expected["morvOffset"] = 0;
    expected["tabCount"] = 0;
    expected["tabWidth"] = 1;
    expected["airAssist"] = false;
    expected["zStep"] = 0;
    EXPECT_EQ(settings, expected) << row.name << " " << settings.dump();
    EXPECT_EQ(state_->presets().back().at("purpose"), row.use);
    // The stored entries are cleared after closing, so the next round starts from the defaults
    // again. Otherwise the passes would begin at 2 and the tap on plus would make them 3.
    close();
    (void)state_->prefs().set("materialTest", Json());
  }
}

// The More menu's entry hands the test to the design screen's burn
// preparation with the laser profile's settings and the laser's rates.
class MaterialTestMenuTest : public testing::Test {
 protected:
  void SetUp() override {
    // The reply is given as raw text, in the shape of a finished test burn, so the design screen
    // can build its preview without an engine that makes one.
    control_.script(
        Json{{"materialTest",
              {{"raw",
                R"({"ok":{"bed":[400,300],"estimatedSeconds":12,"layers":[],"moves":[1,1,1,100],)"
                R"("name":"Material test",)"
                R"("outsideBed":false,"rotary":false,"skipped":[],"startsAtLaserPosition":true,"text":"G1 X1\n"}})"}}}}
            .dump()
            .c_str());
    state_ = startup::loadState(platform_, engine_);
    window_ = std::make_unique<app_testing::TestWindow>(1200, 900);
    scope_ = std::make_unique<AppScope>(*state_, window_->window);
    // The window owns the screen as its child, so this is a plain pointer with no delete. The
    // window is declared after the state and the controller, and so it takes the screen down while
    // both still exist.
    screen_ = new DesignScreen(*state_, controller_, &window_->window);
    screen_->resize(window_->window.size());
    screen_->show();
    settle();
  }
  void TearDown() override {
    settle();
    scope_.reset();
  }
  DesignScreen::MenuEntry entry(const QString& label) {
    // The entries are returned by value, so the caller's copy stays usable after the list from
    // moreMenu() is gone. An unknown label gives a default entry, which the test's checks are
    // there to catch.
    for (const DesignScreen::MenuEntry& entry : screen_->moreMenu())
      if (entry.label == label) return entry;
    return {};
  }

  app_testing::Folder folder_;
  app_testing::FakePlatform platform_{folder_.path / "Morv"};
  Engine engine_ = Engine::open({MORV_FAKE_ENGINE});
  app_testing::FakeEngineControl control_;
  std::unique_ptr<AppState> state_;
  DesignController controller_;
  std::unique_ptr<app_testing::TestWindow> window_;
  std::unique_ptr<AppScope> scope_;
  DesignScreen* screen_ = nullptr;
};

TEST_F(MaterialTestMenuTest, TheEntryOpensTheSheetAndItsTestIsPreparedWithTheLasersSettings) {
  // The rates are given as functions, the rapid rate first and the acceleration second. The first
  // reaches the engine as 6000, and the zero is left out of the request.
  screen_->setLaserRates({[] { return std::optional<double>(6000); }, [] { return std::optional<double>(0); }});
  const DesignScreen::MenuEntry test = entry("Material Test…");
  ASSERT_TRUE(test.enabled);
  ASSERT_TRUE(test.action);
  test.action();
  settle([] { return false; }, 5);
  ASSERT_NE(testSheet(window_->window), nullptr);
  control<widgets::StepperRow>(window_->window, "testPowerSteps")->minus()->tap();
  control<widgets::ActionRow>(window_->window, "testSend")->tap();
  // The burn is prepared in the background, so the preview is waited for, up to five seconds. The
  // sheet has to be gone by then.
  ASSERT_TRUE(QTest::qWaitFor([&] { return screen_->preview() != nullptr; }, 5000));
  EXPECT_EQ(testSheet(window_->window), nullptr);
  const auto sent = app_testing::requestsSeen(control_, "materialTest");
  ASSERT_EQ(sent.size(), 1U);
  Json expected = Json::object();
  expected["cmd"] = "materialTest";
  expected["scanOffsets"] = state_->profile().at("scanOffsets");
  expected["rotary"] = state_->profile().at("rotary");
  expected["rapidRate"] = 6000.0;  // an acceleration of 0 is not sent
  expected["test"] = material_test::startingSettings(Json{{"powerSteps", 4}});
  // The request is compared as a whole, so any additional field fails the test, including an
  // acceleration.
  EXPECT_EQ(sent[0], expected) << sent[0].dump();
  // The name comes from the scripted reply, which shows that the preview was built from the
  // engine's answer.
  EXPECT_EQ(screen_->preview()->result().info().at("name"), "Material test");
}

// The whole road over the real engine: the window's More menu, the sheet,
// the engine's test burn and its preview.
class MaterialTestShellTest : public testing::Test {
 protected:
  // The scope is made before attach(), and declared after the shell, so it is also destroyed
  // before it. The state is declared ahead of both and outlives them.
  MaterialTestShellTest() {
    state_ = startup::loadState(platform_, engine_);
    scope_ = std::make_unique<AppScope>(*state_, shell_);
    shell_.attach();
    shell_.resize(1280, 900);
    shell_.show();
    settle();
  }
  // Menu actions are matched by the exact text they show, the ellipsis included. A null result
  // makes a missing entry fail at the test's own check.
  static QAction* entry(QMenu* menu, const QString& label) {
    for (QAction* action : menu->actions())
      if (action->text() == label) return action;
    return nullptr;
  }

  app_testing::Folder folder_;
  app_testing::FakePlatform platform_{folder_.path / "Morv"};
  Engine engine_ = Engine::open({MORV_ENGINE_LIBRARY});
  std::unique_ptr<AppState> state_;
  Shell shell_;
  std::unique_ptr<AppScope> scope_;
};

TEST_F(MaterialTestShellTest, TheMenuEntryLeadsToTheTestsBurnPreview) {
  QMenu* more = shell_.openMoreMenu();
  QAction* action = entry(more, "Material Test…");
  ASSERT_NE(action, nullptr);
  ASSERT_TRUE(action->isEnabled());
  // Triggering an action from code doesn't close its menu as a click would, so the menu is closed
  // by hand before the sheet is looked for.
  action->trigger();
  more->close();
  settle([] { return false; }, 5);
  ASSERT_NE(testSheet(shell_), nullptr);
  // Two powers by three speeds, cut as lines.
  for (int i = 0; i < 3; ++i) control<widgets::StepperRow>(shell_, "testPowerSteps")->minus()->tap();
  // Five columns less two are three, with the speeds 1000, 3000 and 5000, and the rows taken down
  // to two leave the powers 20 and 100.
  for (int i = 0; i < 2; ++i) control<widgets::StepperRow>(shell_, "testSpeedSteps")->minus()->tap();
  control<widgets::Segmented>(shell_, "testMode")->choose(1);
  control<widgets::ActionRow>(shell_, "testSend")->tap();
  DesignScreen* screen = shell_.designScreen();
  ASSERT_TRUE(QTest::qWaitFor([&] { return screen->preview() != nullptr; }, 30000));
  const Json& info = screen->preview()->result().info();
  EXPECT_EQ(info.at("name"), "Material test");
  EXPECT_EQ(info.at("startsAtLaserPosition"), true);
  const std::string gcode = info.at("text").get<std::string>();
  // F is the feed rate in G-code, so each chosen speed has to appear in the burn itself and not
  // just in the names of the layers.
  for (const char* speed : {"F1000", "F3000", "F5000"}) EXPECT_NE(gcode.find(speed), std::string::npos) << speed;
  QStringList layers;
  for (const Json& layer : info.at("layers")) layers << QString::fromStdString(layer.at("name").get<std::string>());
  // Two powers by three speeds give six layers, with the powers rising and the speeds rising
  // within each. The labels are a seventh layer, which comes after the squares at 20 % and before
  // those at 100 %.
  EXPECT_EQ(layers, (QStringList{"20 % at 1000", "20 % at 3000", "20 % at 5000", "Labels", "100 % at 1000",
                                 "100 % at 3000", "100 % at 5000"}));
  // The test burn is made apart from the design, so opening its preview must not add shapes to
  // what the user has drawn.
  EXPECT_TRUE(state_->view().at("shapes").empty()) << "the open design is left alone";
  // The preview exists before its picture is drawn, so the gallery shot waits for the picture and
  // then a little longer for the window to show it.
  settle([&] { return !screen->preview()->picture().isNull(); });
  QTest::qWait(300);
  app_testing::saveShot(shell_, "material-test-preview");
}

}  // namespace
