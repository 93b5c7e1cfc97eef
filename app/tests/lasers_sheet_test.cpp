// The lasers list and the laser editor over the fake engine: the rows, adding
// and removing profiles, and every editor control's change to lasers.json
// and to the engine's bed.
#include "app/design/sheets/lasers_sheet.hpp"

#include <gtest/gtest.h>

#include <QContextMenuEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <memory>

#include "app/state/app_state.hpp"
#include "app/widgets/dropdown.hpp"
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

// The library the fake engine answers with, shaped so that each lookup rule has a case. Torchwell
// appears twice but must be listed as one maker, lowercase "acme" tests sorting without regard to
// case, and 2.5 is a module that isn't a whole number. At 10 W both the "*" chart and the S1 chart
// (10.004) can match a Torchwell S1, while 5 W has no chart at all.
const Json library = Json::parse(R"({
  "machines": [
    {"brand": "Torchwell", "model": "D1", "modules": [5, 10]},
    {"brand": "Torchwell", "model": "S1", "modules": [10, 20, 40]},
    {"brand": "Beamcraft", "model": "A5", "modules": [5]},
    {"brand": "acme", "model": "Z", "modules": [2.5]}
  ],
  "charts": [
    {"brand": "Torchwell", "model": "*", "module": 10, "source": "Torchwell's guide"},
    {"brand": "Torchwell", "model": "S1", "module": 10.004, "source": "S1 sheet", "note": "Use the S1 chart."},
    {"brand": "Torchwell", "model": "S1", "module": 20, "source": "S1 sheet"}
  ]})");

// Shown when no chart matches, which covers an unlisted machine as well as a listed one whose
// module has no chart.
const QString askNote =
    "Pick your laser's maker, model and module to get the maker's settings for common materials in every layer's "
    "Materials menu.";
// Goes after either the chart's own note or a "From ..." sentence naming its source, which is why
// it begins with a space.
const QString chartTail =
    " They're the maker's starting points: lasers differ, so run a Material Test to fine-tune. Pick them from "
    "Materials "
    "on any layer.";

// Only these five keys are set. Tests add rotary, bridge and machine keys themselves, so they can
// tell what a profile was given from what an edit stored in it.
Json profile(const std::string& id, const std::string& name, double width, double height) {
  return Json{{"id", id}, {"name", name}, {"bedWidth", width}, {"bedHeight", height}, {"maxPower", 1000.0}};
}

// Each test calls load() first, then opens the list or an editor, acts on a control, and checks up
// to three places: the widgets, the profiles held by state_ (or the file itself) and the setBed
// requests that reached the fake engine.
class LasersSheetTest : public app_testing::SectionTest {
 protected:
  LasersSheetTest() : SectionTest(MORV_FAKE_ENGINE, 900, 1100) {}
  // The file and the scripted library answer are put in place before openScoped(), so that what it
  // opens finds them. `current` is the id of a profile, not its position.
  void load(std::vector<Json> profiles, const std::string& current) {
    fs::create_directories(home_);
    app_testing::put(home_ / "lasers.json", Json{{"profiles", Json(profiles)}, {"currentID", current}}.dump());
    control_.script(Json{{"makerLibrary", {{"ok", library}}}}.dump().c_str());
    openScoped();
  }

  LasersList* openList() {
    sheets::showLasersSheet(&window_.window);
    settle();
    return window_.window.findChild<LasersList*>();
  }
  // findChildren follows the widget tree, which needn't match the order on screen, so the rows are
  // sorted by y and index 0 is the topmost. Call this again after the profiles change instead of
  // keeping an older vector, whose rows may be gone.
  std::vector<widgets::GroupRow*> profileRows(LasersList* list) {
    std::vector<widgets::GroupRow*> rows;
    for (auto* row : list->findChildren<widgets::GroupRow*>("profileRow")) rows.push_back(row);
    std::sort(rows.begin(), rows.end(), [](QWidget* a, QWidget* b) { return a->y() < b->y(); });
    return rows;
  }
  // Editors opened earlier in a test can still be in the window, so the last one found is taken as
  // the one just opened. Null means there was none.
  LaserEditor* openEditor(const std::string& id) {
    sheets::showLaserEditor(&window_.window, *state_, id);
    settle();
    const auto editors = window_.window.findChildren<LaserEditor*>();
    return editors.isEmpty() ? nullptr : editors.back();
  }
  const Json& stored(std::size_t index) const { return state_->profiles().at(index); }
  // Counts from the start of the test, so the expected sizes add up from one step to the next.
  std::vector<Json> setBeds() { return app_testing::requestsSeen(control_, "setBed"); }
  // Sets the whole text and commits it directly, without key presses or focus, so only the
  // committed value is tested. Limits on the value show up in the field and in the stored profile
  // afterwards.
  static void enter(widgets::NumberField* field, const QString& text) {
    field->field()->setText(text);
    field->commit();
    settle();
  }
  template <class T>
  static T* named(QWidget* root, const char* name) {
    return root->findChild<T*>(name);
  }
  // A row may be absent or just hidden, and both count as not there. isVisibleTo(root) asks
  // whether the widget would show if root did, so the answer doesn't depend on root itself being
  // on screen.
  static bool has(QWidget* root, const char* name) {
    auto* widget = root->findChild<QWidget*>(name);
    return widget && widget->isVisibleTo(root);
  }

  app_testing::FakeEngineControl control_;
};

// The three profiles cover the subtitle's forms: a size alone, a size with rotary and bridge name,
// and a size whose rotary is present but turned off.
TEST_F(LasersSheetTest, RowsNameEachProfileAndCheckTheCurrentOne) {
  Json shop = profile("B", "Shop laser", 600, 400);
  shop["rotary"] = Json{{"enabled", true}, {"objectDiameter", 80}};
  shop["bridgeName"] = "Shop";
  Json off = profile("C", "Spare", 300.5, 200);
  // Having a "rotary" object isn't enough: with enabled false, the subtitle must stay at the size
  // alone.
  off["rotary"] = Json{{"enabled", false}};
  load({profile("A", "Desk", 400, 400), shop, off}, "B");
  LasersList* list = openList();
  ASSERT_NE(list, nullptr);
  auto* sheet = window_.window.findChild<sheets::Sheet*>();
  EXPECT_EQ(sheet->titleLabel()->text(), "Lasers");
  EXPECT_EQ(sheet->actionButton(), nullptr);
  const auto rows = profileRows(list);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0]->label(), "Desk");
  EXPECT_EQ(rows[1]->label(), "Shop laser");
  EXPECT_EQ(rows[1]->property("current").toBool(), true);
  EXPECT_EQ(rows[0]->property("current").toBool(), false);
  EXPECT_EQ(rows[2]->property("current").toBool(), false);
  EXPECT_EQ(list->card()->rowCount(), 4) << "the profiles, then Add a laser";
  auto* add = named<widgets::ActionRow>(list, "addLaser");
  ASSERT_NE(add, nullptr);
  EXPECT_GT(add->y(), rows[2]->y());
  // Whole sizes are shown without decimals although they are stored as doubles, while 300.5 keeps
  // its fraction.
  EXPECT_EQ(rows[0]->property("subtitle").toString(), QString::fromUtf8("400 × 400 mm"));
  EXPECT_EQ(rows[1]->property("subtitle").toString(), QString::fromUtf8("600 × 400 mm · rotary · Shop"));
  EXPECT_EQ(rows[2]->property("subtitle").toString(), QString::fromUtf8("300.5 × 200 mm"));
  auto* footnote = list->findChild<QLabel*>("footnote");
  ASSERT_NE(footnote, nullptr);
  EXPECT_EQ(footnote->text(),
            "Each laser keeps its own bed, power scale, two-way offset and rotary. Pick one in the Bed section; "
            "connecting to a laser's bridge picks it for you.");
  app_testing::saveShot(*sheet, "lasers_list");
}

// The context menu event goes straight to the row and nothing is confirmed afterwards, so the
// removal has to follow from the event alone.
TEST_F(LasersSheetTest, RightClickRemovesAProfileAtOnceButNeverTheLast) {
  load({profile("A", "Desk", 400, 400), profile("B", "Shop", 600, 300)}, "B");
  LasersList* list = openList();
  auto rows = profileRows(list);
  ASSERT_EQ(rows.size(), 2u);
  // The current one goes: the first remaining one becomes current and its bed is sent.
  QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(10, 10), rows[1]->mapToGlobal(QPoint(10, 10)));
  QApplication::sendEvent(rows[1], &click);
  settle();
  // B was current, so A takes over, and the one bed sent has A's width of 400, not B's 600.
  ASSERT_EQ(state_->profiles().size(), 1u);
  EXPECT_EQ(state_->currentID(), "A");
  ASSERT_EQ(setBeds().size(), 1u);
  EXPECT_EQ(setBeds()[0]["width"], 400.0);
  const Json file = Json::parse(app_testing::slurp(home_ / "lasers.json"));
  EXPECT_EQ(file["profiles"].size(), 1u);
  // The rows are fetched again because the removal changed the list; the old vector still holds
  // the removed row's pointer.
  rows = profileRows(list);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(rows[0]->property("current").toBool());

  // With one profile left the same event must do nothing, since there would be no profile left to
  // be current.
  QContextMenuEvent again(QContextMenuEvent::Mouse, QPoint(10, 10), rows[0]->mapToGlobal(QPoint(10, 10)));
  QApplication::sendEvent(rows[0], &again);
  settle();
  EXPECT_EQ(state_->profiles().size(), 1u);
  EXPECT_EQ(profileRows(list).size(), 1u);
}

// The middle profile is the current one, so a copy of the first or the last profile would fail the
// comparison.
TEST_F(LasersSheetTest, AddALaserCopiesTheCurrentProfileWithoutItsBridge) {
  Json shop = profile("B", "Shop", 600, 300);
  shop["bridgeName"] = "Shop";
  shop["scanOffsets"] = Json{{"rows", {{{"id", "R"}, {"speed", 3000}, {"offset", 0.1}}}}};
  // An extra key that the copy must carry over, which shows that the whole object is copied and
  // not a chosen set of fields.
  shop["ownKey"] = "kept";
  load({profile("A", "Desk", 400, 400), shop, profile("C", "Spare", 300, 200)}, "B");
  LasersList* list = openList();
  named<widgets::ActionRow>(list, "addLaser")->tap();
  settle();
  ASSERT_EQ(state_->profiles().size(), 4u);
  Json copy = stored(3);
  // The name's number is the new count of profiles: three before, so the added one is 4. It goes
  // to the end, at index 3.
  EXPECT_EQ(copy["name"], "Laser 4");
  EXPECT_FALSE(copy.contains("bridgeName"));
  ASSERT_TRUE(copy["id"].is_string());
  EXPECT_NE(copy["id"], "B");
  // 36 characters is the length of a UUID written with hyphens and without braces.
  EXPECT_EQ(copy["id"].get<std::string>().size(), 36u);
  // Builds the expected copy from the source, changing just the three keys that may differ.
  // Comparing whole objects also catches a key that was added or lost.
  Json expected = shop;
  expected.erase("bridgeName");
  expected["id"] = copy["id"];
  expected["name"] = "Laser 4";
  EXPECT_EQ(copy, expected);
  // Adding doesn't switch lasers: B stays current, and so no bed is sent.
  EXPECT_EQ(state_->currentID(), "B");
  EXPECT_TRUE(setBeds().empty());
  EXPECT_EQ(Json::parse(app_testing::slurp(home_ / "lasers.json"))["profiles"].size(), 4u);
  EXPECT_EQ(profileRows(list).size(), 4u);
}

TEST_F(LasersSheetTest, ATapOpensTheEditorInASheetOfItsOwn) {
  load({profile("A", "Desk", 400, 400), profile("B", "Shop", 600, 300)}, "A");
  LasersList* list = openList();
  profileRows(list)[1]->tap();
  settle();
  const auto sheets = window_.window.findChildren<sheets::Sheet*>();
  // The list's sheet stays open beneath the editor's, hence two sheets.
  ASSERT_EQ(sheets.size(), 2);
  sheets::Sheet* editor = nullptr;
  // Tells the two sheets apart by content, so the test doesn't depend on their order in the
  // window.
  for (auto* sheet : sheets)
    if (sheet->findChild<LaserEditor*>()) editor = sheet;
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->titleLabel()->text(), "Shop");
  EXPECT_EQ(editor->actionButton(), nullptr);
  EXPECT_EQ(named<QLineEdit>(editor, "laserName")->text(), "Shop");
  // Done closes the editor only.
  editor->cancelButton()->tap();
  settle();
  EXPECT_EQ(window_.window.findChildren<sheets::Sheet*>().size(), 1);
}

// Follows one running count of setBed requests through two editors: 1 after the bed width, 2 after
// the power, 7 after five typed characters, and still 7 after an edit to the other profile.
TEST_F(LasersSheetTest, LaserCardStoresTheNameAndNumbersAndSendsTheBedOnlyForTheCurrent) {
  Json shop = profile("B", "Shop", 600, 300);
  shop["bridgeName"] = "Shop";
  load({profile("A", "Desk", 400, 400), shop}, "A");
  LaserEditor* current = openEditor("A");
  EXPECT_FALSE(has(current, "bridgeRow"));
  // 5 is below the smallest bed width, so 10 is stored, and the field is rewritten to show what
  // was stored.
  enter(named<widgets::NumberField>(current, "bedWidth"), "5");
  EXPECT_EQ(stored(0)["bedWidth"], 10.0);
  EXPECT_EQ(named<widgets::NumberField>(current, "bedWidth")->field()->text(), "10");
  ASSERT_EQ(setBeds().size(), 1u);
  Json sent = setBeds()[0];
  // These two keys aren't part of the bed, so they are taken out before the rest is compared as a
  // whole.
  sent.erase("cmd");
  sent.erase("known");
  EXPECT_EQ(sent, (Json{{"width", 10.0}, {"height", 400.0}, {"maxPower", 1000.0}}));
  // Power has a lower limit of 1, so the zero is raised before it is stored and sent.
  enter(named<widgets::NumberField>(current, "maxPower"), "0");
  EXPECT_EQ(stored(0)["maxPower"], 1.0);
  EXPECT_EQ(setBeds().size(), 2u);
  // Every change of the name text is stored as typed; it sends the bed too.
  QLineEdit* name = named<QLineEdit>(current, "laserName");
  name->setFocus();
  name->selectAll();
  // Real key presses are needed here, because each one must be stored. The first space replaces
  // the selected "Desk", and " Big " makes five changes in all. The outer spaces are kept, so the
  // field isn't rewritten under the typist.
  QTest::keyClicks(name, " Big ");
  settle();
  EXPECT_EQ(stored(0)["name"], " Big ");
  EXPECT_EQ(name->text(), " Big ");
  EXPECT_EQ(setBeds().size(), 2u + 5u);
  const Json file = Json::parse(app_testing::slurp(home_ / "lasers.json"));
  EXPECT_EQ(file["profiles"][0]["name"], " Big ");

  // The editor for A is still open; openEditor returns the newer one. B has a bridge name, so its
  // bridge row shows, unlike A's.
  LaserEditor* other = openEditor("B");
  ASSERT_TRUE(has(other, "bridgeRow"));
  EXPECT_EQ(named<widgets::GroupRow>(other, "bridgeRow")->findChild<QLabel*>()->text(), "Shop");
  enter(named<widgets::NumberField>(other, "bedHeight"), "250");
  EXPECT_EQ(stored(1)["bedHeight"], 250.0);
  EXPECT_EQ(setBeds().size(), 7u) << "a profile that isn't current sends nothing";
  app_testing::saveShot(*other->window()->findChildren<sheets::Sheet*>().back(), "laser_editor_bridge");
}

TEST_F(LasersSheetTest, MakerModelAndModuleFollowTheLibrary) {
  load({profile("A", "Desk", 400, 400)}, "A");
  LaserEditor* editor = openEditor("A");
  auto* maker = named<widgets::DropdownRow>(editor, "maker");
  // The key "" stands for no maker. The rest are sorted ignoring case, which puts "acme" before
  // "Beamcraft", and Torchwell's two models give one entry.
  const widgets::Dropdown::Entries makers{
      {"", "Not listed"}, {"acme", "acme"}, {"Beamcraft", "Beamcraft"}, {"Torchwell", "Torchwell"}};
  EXPECT_EQ(maker->dropdown()->entries(), makers);
  EXPECT_EQ(maker->dropdown()->shownLabel(), "Not listed");
  EXPECT_FALSE(has(editor, "model"));
  EXPECT_FALSE(has(editor, "module"));
  auto* note = named<QLabel>(editor, "machineNote");
  EXPECT_EQ(note->text(), askNote);

  // One row per choice. The steps share one editor and profile, so each starts from what the step
  // before it stored, and their order matters.
  struct Step {
    const char* name;
    const char* control;
    QString choice;
    Json machineID;  // null: absent
    Json watts;
    QString note;
  };
  // Module choices are positions in the model's list, not watts: "1" is 10 W in the D1's [5, 10]
  // but 20 W in the S1's [10, 20, 40]. Moving to the S1 keeps 10 W, and its chart at 10.004 is
  // 0.004 away, within 0.01, so it beats the "*" chart. Going back to the D1 from 20 W falls to 5,
  // its first module.
  const Step steps[] = {
      {"a maker takes its first model and module", "maker", "Torchwell", "Torchwell D1", 5.0, askNote},
      {"a module with a chart for every model", "module", "1", "Torchwell D1", 10.0, "From Torchwell's guide." + chartTail},
      {"a model offering the module keeps it; its own chart within 0.01 W wins", "model", "Torchwell S1", "Torchwell S1", 10.0,
       "Use the S1 chart." + chartTail},
      {"a module of the new model", "module", "1", "Torchwell S1", 20.0, "From S1 sheet." + chartTail},
      {"a model without the module takes its first", "model", "Torchwell D1", "Torchwell D1", 5.0, askNote},
      {"another maker", "maker", "acme", "acme Z", 2.5, askNote},
      {"not listed removes both", "maker", "", Json(), Json(), askNote},
  };
  for (const Step& step : steps) {
    auto* row = named<widgets::DropdownRow>(editor, step.control);
    ASSERT_NE(row, nullptr) << step.name;
    row->dropdown()->choose(step.choice);
    settle();
    const Json& held = stored(0);
    // Reading an absent key through a const Json with [] is undefined, so contains() comes first
    // and a null stands for "absent" on both sides.
    EXPECT_EQ(held.contains("machineID") ? held["machineID"] : Json(), step.machineID) << step.name;
    EXPECT_EQ(held.contains("moduleWatts") ? held["moduleWatts"] : Json(), step.watts) << step.name;
    EXPECT_EQ(note->text(), step.note) << step.name;
    EXPECT_EQ(has(editor, "model"), !step.machineID.is_null()) << step.name;
    if (step.machineID.is_null()) continue;
    auto* model = named<widgets::DropdownRow>(editor, "model");
    EXPECT_EQ(model->dropdown()->selected(), QString::fromStdString(step.machineID.get<std::string>())) << step.name;
    if (std::string(step.name) == "a module of the new model") {
      const widgets::Dropdown::Entries modules{{"0", "10 W"}, {"1", "20 W"}, {"2", "40 W"}};
      EXPECT_EQ(named<widgets::DropdownRow>(editor, "module")->dropdown()->entries(), modules);
      EXPECT_EQ(named<widgets::DropdownRow>(editor, "module")->dropdown()->shownLabel(), "20 W");
      // A model's key is the full machine ID, maker included, while its label is the model alone.
      const widgets::Dropdown::Entries models{{"Torchwell D1", "D1"}, {"Torchwell S1", "S1"}};
      EXPECT_EQ(model->dropdown()->entries(), models);
      app_testing::saveShot(*editor->window()->findChild<sheets::Sheet*>(), "laser_editor_machine");
    }
  }
  // Each choice sent the current profile's bed.
  EXPECT_EQ(setBeds().size(), std::size(steps));
}

// Three stored states that the dropdowns can't match: a machine the library doesn't list, a listed
// machine with a module it doesn't offer, and a listed machine with no module stored.
TEST_F(LasersSheetTest, AMachineOutsideTheLibraryOrAModuleItLacksShowsNoFalseChoice) {
  Json unknown = profile("A", "Desk", 400, 400);
  unknown["machineID"] = "Nobody X";
  unknown["moduleWatts"] = 10;
  Json odd = profile("B", "Odd", 400, 400);
  odd["machineID"] = "Torchwell D1";
  odd["moduleWatts"] = 7;
  Json bare = profile("C", "Bare", 400, 400);
  bare["machineID"] = "Torchwell D1";
  load({unknown, odd, bare}, "A");
  LaserEditor* first = openEditor("A");
  EXPECT_EQ(named<widgets::DropdownRow>(first, "maker")->dropdown()->shownLabel(), "Not listed");
  EXPECT_FALSE(has(first, "model"));
  EXPECT_FALSE(has(first, "module"));
  EXPECT_EQ(named<QLabel>(first, "machineNote")->text(), askNote);
  for (const char* id : {"B", "C"}) {
    LaserEditor* editor = openEditor(id);
    EXPECT_EQ(named<widgets::DropdownRow>(editor, "maker")->dropdown()->shownLabel(), "Torchwell") << id;
    auto* module = named<widgets::DropdownRow>(editor, "module");
    ASSERT_NE(module, nullptr) << id;
    // The label stays empty instead of falling back to the first module, which would claim a
    // choice that the profile doesn't hold. Picking "0" then stores the D1's first module, 5 W.
    EXPECT_EQ(module->dropdown()->shownLabel(), "") << id;
    EXPECT_EQ(named<QLabel>(editor, "machineNote")->text(), askNote) << id;
    module->dropdown()->choose("0");
    settle();
  }
  EXPECT_EQ(stored(1)["moduleWatts"], 5.0);
  EXPECT_EQ(stored(2)["moduleWatts"], 5.0);
}

TEST_F(LasersSheetTest, TheRotaryStoresOnlyWhatIsEditedAndShowsTheDefaults) {
  load({profile("A", "Desk", 400, 400)}, "A");
  LaserEditor* editor = openEditor("A");
  auto* note = named<QLabel>(editor, "rotaryNote");
  EXPECT_EQ(note->text(), "For tumblers, glasses and other round things on a roller or chuck rotary.");
  EXPECT_FALSE(has(editor, "kind"));
  named<widgets::SwitchRow>(editor, "rotaryOn")->toggle()->tap();
  settle();
  // Only the switch was touched, so only its key is stored. The values checked next are defaults
  // supplied for display.
  EXPECT_EQ(stored(0)["rotary"], (Json{{"enabled", true}}));
  EXPECT_EQ(named<widgets::DropdownRow>(editor, "kind")->dropdown()->shownLabel(), "Roller");
  EXPECT_EQ(named<widgets::DropdownRow>(editor, "axis")->dropdown()->shownLabel(), "Y motor");
  EXPECT_EQ(named<widgets::NumberField>(editor, "mmPerRotation")->field()->text(), "100");
  EXPECT_EQ(named<widgets::NumberField>(editor, "rollerDiameter")->field()->text(), "20");
  EXPECT_EQ(named<widgets::NumberField>(editor, "objectDiameter")->field()->text(), "80");
  // Looks the row up afresh on each call, so it gives the current text even if the editor has
  // rebuilt its rows.
  auto round = [&] { return named<widgets::GroupRow>(editor, "roundTheObject")->findChild<QLabel*>()->text(); };
  // The diameter times pi: 80 × 3.14159 = 251.33, shown with one decimal.
  EXPECT_EQ(round(), "251.3 mm");
  EXPECT_EQ(
      note->text(),
      "Draw the design flat, as wide as the engraving and as tall as the distance round the object. Morv turns Y "
      "into the rotary's movement. To find Y travel per turn, mark the roller, jog Y until it has turned once and "
      "read how far Y moved.");
  app_testing::saveShot(*editor->window()->findChild<sheets::Sheet*>(), "laser_editor_rotary");

  named<widgets::DropdownRow>(editor, "kind")->dropdown()->choose("chuck");
  settle();
  EXPECT_EQ(stored(0)["rotary"], (Json{{"enabled", true}, {"kind", "chuck"}}));
  EXPECT_FALSE(has(editor, "rollerDiameter"));
  named<widgets::DropdownRow>(editor, "axis")->dropdown()->choose("a");
  // 0.5 is raised to the smallest diameter, 1, and the distance round follows the stored value:
  // 3.1 mm, not 1.6.
  enter(named<widgets::NumberField>(editor, "objectDiameter"), "0.5");
  EXPECT_EQ(stored(0)["rotary"], (Json{{"enabled", true}, {"kind", "chuck"}, {"axis", "a"}, {"objectDiameter", 1.0}}));
  EXPECT_EQ(round(), "3.1 mm");
  // A comma works as the decimal sign, so "62,5" is stored as 62.5.
  enter(named<widgets::NumberField>(editor, "mmPerRotation"), "62,5");
  EXPECT_EQ(stored(0)["rotary"]["mmPerRotation"], 62.5);
  // Taps the row itself this time, where the first tap was on its toggle; both must work. Turning
  // the rotary off hides its rows but keeps its values, so they are there when it is turned on
  // again.
  named<widgets::SwitchRow>(editor, "rotaryOn")->tap();
  settle();
  EXPECT_EQ(stored(0)["rotary"]["enabled"], false);
  EXPECT_EQ(stored(0)["rotary"]["kind"], "chuck");
  EXPECT_FALSE(has(editor, "kind"));
  EXPECT_FALSE(has(editor, "objectDiameter"));
}

TEST_F(LasersSheetTest, AnEditorWhoseProfileWasRemovedEditsTheCurrentOne) {
  load({profile("A", "Desk", 400, 400), profile("B", "Shop", 600, 300)}, "A");
  LaserEditor* editor = openEditor("B");
  // Removes the profile behind the editor's back. The editor then has no profile with its id and
  // must turn to the current one, A.
  state_->removeProfile("B");
  settle();
  EXPECT_EQ(named<QLineEdit>(editor, "laserName")->text(), "Desk");
  enter(named<widgets::NumberField>(editor, "bedWidth"), "320");
  EXPECT_EQ(stored(0)["bedWidth"], 320.0);
  // Since the edit now lands on the current profile, its bed is sent as well.
  EXPECT_EQ(setBeds().back()["width"], 320.0);
}

}  // namespace
