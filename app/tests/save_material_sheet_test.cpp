/*
 * Drives the save-material sheet through its real widgets, on a state loaded over a fake engine
 * and a data folder of the test's own. A test opens the sheet for a layer's settings, types into
 * fields found by object name and presses a button. What came of it is read from the state's
 * presets, its signals and, in some tests, materials.json on disk. A sheet pointer is good only
 * until that sheet closes, so a test that needs another sheet opens it anew.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <memory>

#include "app/base/engine.hpp"
#include "app/base/json_reader.hpp"
#include "app/design/sheets/save_material_sheet.hpp"
#include "app/state/app_state.hpp"
#include "app/widgets/kit.hpp"
#include "app/widgets/sheet.hpp"
#include "fixtures.hpp"
#include "testing.hpp"
#include "widget_testing.hpp"
#include "app/startup.hpp"

namespace {

using app_testing::settle;

const Json fillLayer = Json::parse(R"({"id": "L3", "name": "Fill", "colorHex": "#F59E0B", "mode": "fill",
  "speed": 3000, "power": 30, "passes": 1, "visible": true, "output": true, "interval": 0.1, "morvOffset": 0})");
const Json lineLayer = Json::parse(R"({"id": "L1", "name": "Cut", "colorHex": "#E5383B", "mode": "line",
  "speed": 300, "power": 100, "passes": 2, "visible": true, "output": true, "interval": 0.1, "morvOffset": 0.1})");

class SaveMaterialSheetTest : public testing::Test {
 protected:
  void SetUp() override {
    // The script is set before the state is loaded, so whatever loading asks of the engine is
    // answered from it.
    app_testing::FakeEngineControl().script("{}");
    state_ = startup::loadState(platform_, engine_);
  }

  // Gives null when the window holds no sheet. The lookup is by name, so an earlier sheet has to
  // be gone before the next one is opened, or the wrong one may be found.
  sheets::Sheet* open(const Json& settings, const QString& use) {
    sheets::showSaveMaterialSheet(&window_.window, *state_, settings, use);
    return window_.window.findChild<sheets::Sheet*>("sheet");
  }
  // Sends key presses to the field, so the text joins what is already there; a field with a
  // suggestion has to be cleared first. The ASSERT leaves only this helper: the calling test runs
  // on after a missing field.
  void type(sheets::Sheet& sheet, const char* field, const QString& text) {
    QWidget* target = sheet.findChild<QWidget*>(field);
    ASSERT_NE(target, nullptr) << field;
    target->setFocus();
    QTest::keyClicks(target, text);
  }
  // Waits until the sheet can no longer be found in the window. This holds for the blank name and
  // the failed write too: the sheet closes whether or not anything was stored.
  void save(sheets::Sheet& sheet) {
    QTest::mouseClick(sheet.actionButton(), Qt::LeftButton);
    EXPECT_TRUE(settle([&] { return window_.window.findChild<sheets::Sheet*>("sheet") == nullptr; }));
  }
  // The value shown in each row of the settings card, by label.
  static std::vector<std::pair<QString, QString>> rows(sheets::Sheet& sheet) {
    // Rows come in the order findChildren gives them, and the tests compare that order as well.
    // The cast is unchecked, so the trailing widget of each row in this card must be a QLabel.
    std::vector<std::pair<QString, QString>> shown;
    auto* card = sheet.findChild<widgets::GroupCard*>("materialSettings");
    for (auto* row : card->findChildren<widgets::GroupRow*>()) {
      shown.emplace_back(row->label(), static_cast<QLabel*>(row->trailing())->text());
    }
    return shown;
  }
  Json savedFile() { return json_reader::read(app_testing::slurp(platform_.dataFolder() / "materials.json")); }

  app_testing::TestWindow window_;
  app_testing::Folder folder_;
  app_testing::FakePlatform platform_{folder_.path / "Morv"};
  Engine engine_ = Engine::open({MORV_FAKE_ENGINE});
  // Declared last, so it is destroyed first, while the engine and platform it was loaded with
  // still exist.
  std::unique_ptr<AppState> state_;
};

TEST_F(SaveMaterialSheetTest, OpensWithTheSuggestedUseAndTheLayersSettings) {
  sheets::Sheet* sheet = open(fillLayer, "Engrave");
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->titleLabel()->text(), "Save material");
  EXPECT_EQ(sheet->findChild<QLineEdit*>("materialName")->text(), "");
  EXPECT_EQ(sheet->findChild<QLineEdit*>("materialName")->placeholderText(), "Material, e.g. 3 mm birch ply");
  EXPECT_EQ(sheet->findChild<QLineEdit*>("materialUse")->text(), "Engrave");
  EXPECT_EQ(sheet->findChild<QLineEdit*>("materialUse")->placeholderText(), "Use, e.g. Cut or Engrave");
  EXPECT_EQ(sheet->findChild<QPlainTextEdit*>("materialNotes")->placeholderText(), "Notes");
  using Rows = std::vector<std::pair<QString, QString>>;
  // The layer's mode shows in the last row: this fill layer lists its interval and not its
  // morvOffset of 0, while the line layer further down lists a kerf offset of 0.1 mm and no
  // interval, though its data holds one.
  EXPECT_EQ(rows(*sheet), (Rows{{"Mode", "Fill"}, {"Speed", "3000 mm/min"}, {"Power", "30 %"}, {"Passes", "1"},
                                {"Line interval", "0.1 mm"}}));
  // The condition never comes true, so settle uses up its turns and pending layout can finish
  // before the picture is taken.
  settle([] { return false; }, 5);
  app_testing::saveShot(*sheet, "save-material-sheet");
  // The first sheet must be gone before the second open, which finds its sheet by the same name.
  sheet->close();
  settle();

  sheet = open(lineLayer, "Cut");
  EXPECT_EQ(rows(*sheet), (Rows{{"Mode", "Line"}, {"Speed", "300 mm/min"}, {"Power", "100 %"}, {"Passes", "2"},
                                {"Kerf offset", "0.1 mm"}}));
}

TEST_F(SaveMaterialSheetTest, ABlankMaterialSavesNothing) {
  // Spaces alone count as blank, just as an empty field does.
  for (const char* name : {"", "   "}) {
    sheets::Sheet* sheet = open(lineLayer, "Cut");
    type(*sheet, "materialName", name);
    save(*sheet);
    EXPECT_TRUE(state_->presets().empty()) << '"' << name << '"';
    EXPECT_FALSE(std::filesystem::exists(platform_.dataFolder() / "materials.json"));
  }
}

TEST_F(SaveMaterialSheetTest, SavesTrimmedNamesTheSettingsAsGivenAndTheNotesAsTyped) {
  int notified = 0;
  QObject::connect(state_.get(), &AppState::changed, [&] { ++notified; });
  sheets::Sheet* sheet = open(lineLayer, "Cut");
  type(*sheet, "materialName", "  3 mm birch ply ");
  // The field opens holding the suggested "Cut"; without clearing, the typed text would be added
  // to it.
  sheet->findChild<QLineEdit*>("materialUse")->clear();
  type(*sheet, "materialUse", " Cut fast ");
  sheet->findChild<QPlainTextEdit*>("materialNotes")->setPlainText("  tape the back\nsecond line  ");
  save(*sheet);

  ASSERT_EQ(state_->presets().size(), 1u);
  const Json& preset = state_->presets()[0];
  std::vector<std::string> keys;
  // Collects the keys in iteration order, so the check also needs Json to keep insertion order.
  // Sorted keys would put notes before purpose and fail.
  for (const auto& [key, value] : preset.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "material", "purpose", "settings", "notes"}));
  EXPECT_EQ(preset["material"], "3 mm birch ply");
  EXPECT_EQ(preset["purpose"], "Cut fast");
  EXPECT_EQ(preset["notes"], "  tape the back\nsecond line  ");
  EXPECT_EQ(preset["settings"], lineLayer);
  EXPECT_EQ(preset["id"].get<std::string>().size(), 36u);
  // One save gives one change signal, not one for each field.
  EXPECT_EQ(notified, 1);
  EXPECT_EQ(savedFile()["presets"][0]["material"], "3 mm birch ply");
}

// The name is no key: a second "Oak" is added beside the first instead of replacing it, and only
// the id tells them apart.
TEST_F(SaveMaterialSheetTest, TheSameNameTwiceGivesTwoPresets) {
  for (int i = 0; i < 2; ++i) {
    sheets::Sheet* sheet = open(fillLayer, "Engrave");
    type(*sheet, "materialName", "Oak");
    save(*sheet);
  }
  ASSERT_EQ(state_->presets().size(), 2u);
  EXPECT_NE(state_->presets()[0]["id"], state_->presets()[1]["id"]);
  EXPECT_EQ(savedFile()["presets"].size(), 2u);
}

TEST_F(SaveMaterialSheetTest, CancelSavesNothing) {
  sheets::Sheet* sheet = open(fillLayer, "Engrave");
  type(*sheet, "materialName", "Oak");
  QTest::mouseClick(sheet->cancelButton(), Qt::LeftButton);
  settle();
  EXPECT_TRUE(state_->presets().empty());
}

TEST_F(SaveMaterialSheetTest, AFailedWriteIsReported) {
  // A folder where the file should be: the write fails.
  std::filesystem::create_directories(platform_.dataFolder() / "materials.json" / "in-the-way");
  QString told;
  // Connected before the save, since a signal sent earlier would be missed. The sheet closes
  // despite the failure, so this sentence is what tells of it.
  QObject::connect(state_.get(), &AppState::saveFailed, [&](const QString& sentence) { told = sentence; });
  sheets::Sheet* sheet = open(fillLayer, "Engrave");
  type(*sheet, "materialName", "Oak");
  save(*sheet);
  EXPECT_FALSE(told.isEmpty());
}

}  // namespace
