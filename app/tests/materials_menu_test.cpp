/*
 * Checks the menu that offers one layer the maker's chart settings and the user's saved presets.
 * The static helpers are tested on plain JSON, in rows of input and expected result. The other
 * tests run a real menu on app state behind a fake engine: the chart library is scripted before
 * the state opens, the test then sets the machine in the profile and saves presets, and only after
 * that builds the menu. Results are read from the menu's entries or from the requests the fake
 * engine recorded.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QWidgetAction>
#include <memory>

#include "app/design/panel/materials_menu.hpp"
#include "app/state/app_state.hpp"
#include "app/widgets/sheet.hpp"
#include "fixtures.hpp"
#include "section_fixtures.hpp"
#include "testing.hpp"
#include "widget_testing.hpp"

namespace {

using app_testing::settle;
using Kind = MaterialsMenu::Entry::Kind;

// B2 has no chart of its own, so it can only be served by the "*" chart, while A1 has one for each
// of its two modules. A1's chart for module 10 mixes cut and engrave settings on purpose: a menu
// that merely copied the chart's order would fail the grouping test.
const Json library = Json::parse(R"({
  "machines": [{"brand": "Acme", "model": "A1", "modules": [10, 20]},
               {"brand": "Acme", "model": "B2", "modules": [10]}],
  "charts": [
    {"brand": "Acme", "model": "*", "module": 10, "source": "any", "settings": [
      {"material": "Card", "operation": "cut", "power": 50, "speed": 900}]},
    {"brand": "Acme", "model": "A1", "module": 10, "source": "manual", "settings": [
      {"material": "Plywood", "thickness": 3, "operation": "cut", "power": 100, "speed": 300, "passes": 2, "airAssist": true},
      {"material": "Oak", "operation": "engrave", "power": 40, "speed": 6000, "passes": 1, "interval": 0.1, "check": true},
      {"material": "Plywood", "thickness": 3, "operation": "engrave", "power": 30, "speed": 3000},
      {"material": "Acrylic", "operation": "cut", "power": 90, "speed": 200, "passes": 0}]},
    {"brand": "Acme", "model": "A1", "module": 20, "source": "manual", "settings": [
      {"material": "Steel", "operation": "engrave", "power": 100, "speed": 1000}]}
  ]})");

// The id "L1" is what every request sent for this layer must carry. Power can be varied because
// the suggested use depends on it; the default of 50 lies below the limit for "Cut".
Json layerOf(const char* mode, double power = 50) {
  return Json{{"id", "L1"}, {"name", "Cut"}, {"mode", mode}, {"speed", 300}, {"power", power}, {"passes", 1}};
}

class MaterialsMenuTest : public app_testing::SectionTest {
 protected:
  MaterialsMenuTest() : SectionTest(MORV_FAKE_ENGINE, 900, 700) {}
  void SetUp() override {
    // The script has to be in place before openScoped, so that the library is there whenever the
    // opened state or a menu asks for it. A good answer is wrapped in "ok"; a failing one has
    // "error" in its place.
    control_.script(Json{{"makerLibrary", {{"ok", library}}}}.dump().c_str());
    openScoped();
  }
  // An empty argument leaves that key of the profile as it was; it does not remove it.
  void useMachine(std::optional<std::string> machine, std::optional<double> watts) {
    state_->updateProfile([&](Json& profile) {
      if (machine) profile["machineID"] = *machine;
      if (watts) profile["moduleWatts"] = *watts;
    });
  }
  // Builds a new menu on each call, so a test must set the machine and save its presets first. The
  // caller owns the menu and has to keep it for as long as it uses a popup opened from it.
  std::unique_ptr<MaterialsMenu> menu(const Json& layer) {
    return std::make_unique<MaterialsMenu>(*state_, layer, &window_.window);
  }
  // Each entry as kind and title (and detail for a maker's setting).
  static std::vector<std::string> listed(const std::vector<MaterialsMenu::Entry>& entries) {
    std::vector<std::string> shown;
    for (const auto& entry : entries) {
      // Only a maker's setting shows its detail. Headings, notices and presets come out as bare
      // titles, so a heading and a preset with the same title look alike in the expected lists.
      switch (entry.kind) {
        case Kind::divider: shown.push_back("--"); break;
        case Kind::setting: shown.push_back((entry.title + " / " + entry.detail).toStdString()); break;
        default: shown.push_back(entry.title.toStdString());
      }
    }
    return shown;
  }
  // The stored settings are those of a fill layer whatever the purpose says, so the tests can only
  // tell presets apart by material and purpose.
  void savePreset(const char* material, const char* purpose) {
    state_->saveMaterial(Json{{"id", AppState::newId()}, {"material", material}, {"purpose", purpose},
                              {"settings", layerOf("fill")}, {"notes", ""}});
  }

  app_testing::FakeEngineControl control_;
};

TEST_F(MaterialsMenuTest, FindsTheChartOfTheModelElseOfEveryModelOfTheBrand) {
  struct Row {
    std::optional<std::string> machine;
    std::optional<double> watts;
    std::optional<std::string> source;
  };
  // The module's watts match with a small tolerance: 10.005 still finds the chart for 10, 10.02
  // does not. "Acme Z9" shows that the "*" chart serves only models listed under machines, and
  // "Acme A" that the beginning of a model's name is not enough.
  const Row rows[] = {
      {"Acme A1", 10, "manual"},  {"Acme A1", 20, "manual"}, {"Acme B2", 10, "any"},
      {"Acme A1", 10.005, "manual"}, {"Acme A1", 10.02, std::nullopt}, {"Acme A1", std::nullopt, std::nullopt},
      {std::nullopt, 10, std::nullopt}, {"Acme Z9", 10, std::nullopt}, {"Acme A", 10, std::nullopt},
  };
  for (const Row& row : rows) {
    Json profile = Json::object();
    if (row.machine) profile["machineID"] = *row.machine;
    if (row.watts) profile["moduleWatts"] = *row.watts;
    const std::optional<Json> chart = MaterialsMenu::chartFor(library, profile);
    // Stops the test on a mismatch, because the lines below read row.source and row.watts, which
    // are set only in rows that expect a chart.
    ASSERT_EQ(chart.has_value(), row.source.has_value()) << profile.dump();
    if (chart) {
      EXPECT_EQ((*chart)["source"], *row.source) << profile.dump();
      // Turns the row's watts back into the chart's module: 10.005 is below 15 and expects 10,
      // while 20 expects 20.
      EXPECT_EQ((*chart)["module"].get<double>(), row.watts.value() < 15 ? 10 : 20);
    }
  }
}

TEST_F(MaterialsMenuTest, SummariesAndTitles) {
  struct Row {
    const char* setting;
    const char* title;
    const char* summary;
  };
  // Passes are written differently by operation. The score without a count reads "1 pass", but an
  // engraving with one pass leaves it out and gives its line interval instead. A fraction is cut
  // off, not rounded: 3.7 becomes "3 passes".
  const Row rows[] = {
      {R"({"material": "Plywood", "thickness": 3, "operation": "cut", "power": 100, "speed": 300, "passes": 2})",
       "Plywood 3 mm", "100 % · 300 mm/min · 2 passes"},
      {R"({"material": "Oak", "operation": "engrave", "power": 40.5, "speed": 6000, "passes": 1, "interval": 0.1})", "Oak",
       "40.5 % · 6000 mm/min · 0.1 mm lines"},
      {R"({"material": "Card", "thickness": 0.35, "operation": "score", "power": 20, "speed": 1000})", "Card 0.35 mm",
       "20 % · 1000 mm/min · 1 pass"},
      {R"({"material": "Slate", "operation": "engrave", "power": 60, "speed": 500, "passes": 3.7})", "Slate",
       "60 % · 500 mm/min · 3 passes"},
  };
  for (const Row& row : rows) {
    const Json setting = Json::parse(row.setting);
    EXPECT_EQ(MaterialsMenu::title(setting), row.title);
    EXPECT_EQ(MaterialsMenu::summary(setting), row.summary);
  }
}

TEST_F(MaterialsMenuTest, AppliedPatches) {
  struct Row {
    const char* mode;
    const char* setting;
    const char* patch;
  };
  // An engraving turns a line layer into fill but leaves an image layer's mode alone. A cut or
  // score sets line mode and drops the interval. Missing, zero and negative passes all become 1,
  // and airAssist is sent only if the setting has it, even when false.
  const Row rows[] = {
      {"line", R"({"operation": "engrave", "power": 40, "speed": 6000, "interval": 0.1})",
       R"({"mode": "fill", "interval": 0.1, "power": 40.0, "speed": 6000.0, "passes": 1})"},
      {"image", R"({"operation": "engrave", "power": 40, "speed": 6000})",
       R"({"power": 40.0, "speed": 6000.0, "passes": 1})"},
      {"fill", R"({"operation": "cut", "power": 100, "speed": 300, "passes": 2, "interval": 0.2, "airAssist": true})",
       R"({"mode": "line", "power": 100.0, "speed": 300.0, "passes": 2, "airAssist": true})"},
      {"line", R"({"operation": "score", "power": 20, "speed": 1000, "passes": 0})",
       R"({"mode": "line", "power": 20.0, "speed": 1000.0, "passes": 1})"},
      {"line", R"({"operation": "cut", "power": 20, "speed": 1000, "passes": -3, "airAssist": false})",
       R"({"mode": "line", "power": 20.0, "speed": 1000.0, "passes": 1, "airAssist": false})"},
  };
  for (const Row& row : rows) {
    // Comparing the dumped text is stricter than comparing values: the order of keys counts, and
    // so does 40.0 against 40, which would be equal as JSON numbers.
    EXPECT_EQ(MaterialsMenu::applied(layerOf(row.mode), Json::parse(row.setting)).dump(), Json::parse(row.patch).dump())
        << row.mode << " " << row.setting;
  }
}

// For a line layer the limit is 80 % inclusive: 80 gives "Cut", 79.9 gives "Score". Fill and image
// layers suggest "Engrave" whatever their power.
TEST_F(MaterialsMenuTest, SuggestedUse) {
  EXPECT_EQ(MaterialsMenu::suggestedUse(layerOf("line", 80)), "Cut");
  EXPECT_EQ(MaterialsMenu::suggestedUse(layerOf("line", 79.9)), "Score");
  EXPECT_EQ(MaterialsMenu::suggestedUse(layerOf("fill", 100)), "Engrave");
  EXPECT_EQ(MaterialsMenu::suggestedUse(layerOf("image", 10)), "Engrave");
}

TEST_F(MaterialsMenuTest, OperationsComeInTheLayersOrderAndPresetsAreGrouped) {
  useMachine("Acme A1", 10);
  using Lines = std::vector<std::string>;
  // The chart lists Plywood cut, Oak, Plywood engrave, Acrylic. A line layer brings the cut group
  // forward, and within each group the chart's order stays. The summary shows Acrylic's 0 passes
  // as they stand, although applying that setting would send 1.
  EXPECT_EQ(listed(menu(layerOf("line"))->entries()),
            (Lines{"Acme 10 W settings", "Cut", "Plywood 3 mm / 100 % · 300 mm/min · 2 passes",
                   "Acrylic / 90 % · 200 mm/min · 0 passes", "Engrave",
                   "Oak / 40 % · 6000 mm/min · 0.1 mm lines · test first", "Plywood 3 mm / 30 % · 3000 mm/min", "--",
                   "Save these settings…"}));
  savePreset("oak", "cut");
  savePreset("Acrylic", "");
  savePreset("birch", "Engrave");
  savePreset("oak", "Engrave");
  const Lines fill = listed(menu(layerOf("fill"))->entries());
  // A fill layer turns the two groups round. Presets follow under one heading per material, not in
  // the order they were saved, and both oak presets share a heading. A preset without a purpose
  // takes its material's name, hence "Acrylic" twice.
  EXPECT_EQ(fill, (Lines{"Acme 10 W settings", "Engrave", "Oak / 40 % · 6000 mm/min · 0.1 mm lines · test first",
                         "Plywood 3 mm / 30 % · 3000 mm/min", "Cut", "Plywood 3 mm / 100 % · 300 mm/min · 2 passes",
                         "Acrylic / 90 % · 200 mm/min · 0 passes", "--", "Acrylic", "Acrylic", "birch", "Engrave",
                         "oak", "Engrave", "cut", "--", "Save these settings…"}));
}

TEST_F(MaterialsMenuTest, WithoutAChartOneDisabledNoticeAndTheRestStays) {
  // Two ways to have no chart: first a module of 15 W that the library doesn't cover, then a
  // library that fails although 10 W would have matched. Presets pile up over the rounds, so only
  // the first and last entries are checked.
  for (bool failingLibrary : {false, true}) {
    if (failingLibrary) control_.script(R"({"makerLibrary": {"error": "no library"}})");
    useMachine("Acme A1", failingLibrary ? 10 : 15);
    savePreset("Oak", "Cut");
    const auto entries = menu(layerOf("line"))->entries();
    ASSERT_GE(entries.size(), 1u);
    EXPECT_EQ(entries[0].kind, Kind::notice);
    EXPECT_EQ(entries[0].title, "Set your laser's model under Bed → Lasers to get the maker's settings");
    EXPECT_FALSE(entries[0].action);
    EXPECT_EQ(entries.back().title, "Save these settings…");
  }
}

TEST_F(MaterialsMenuTest, ChoosingEntriesSendsTheirCommands) {
  useMachine("Acme A1", 10);
  savePreset("Oak", "Cut");
  auto button = menu(layerOf("line"));
  QMenu* popup = button->open();
  ASSERT_NE(popup, nullptr);
  // The condition never holds, so settle uses up its whole limit and the popup gets time to be
  // drawn before the picture is taken.
  settle([] { return false; }, 5);
  app_testing::saveShot(*popup, "materials-menu");
  QList<QAction*> actions = popup->actions();
  // Skipping disabled actions matters: "Cut" is both a heading over the maker's settings and the
  // title of the saved preset, and only the preset can be chosen. The lambda reads actions by
  // reference, so that list must be fetched again after each open.
  auto find = [&](const QString& text) -> QAction* {
    for (QAction* action : actions)
      if (action->text() == text && action->isEnabled()) return action;
    return nullptr;
  };
  EXPECT_EQ(find("Acme 10 W settings"), nullptr) << "headings are disabled";
  ASSERT_GE(actions.size(), 1);
  EXPECT_EQ(actions[0]->text(), "Acme 10 W settings");
  // Two settings have this title. The first match is the cut one, since the layer is in line mode,
  // and that is why the patch below has power 100 and mode "line".
  QAction* plywood = find("Plywood 3 mm");
  ASSERT_NE(plywood, nullptr);
  ASSERT_NE(qobject_cast<QWidgetAction*>(plywood), nullptr);
  plywood->trigger();
  settle();
  std::vector<Json> updates = app_testing::requestsSeen(control_, "updateLayer");
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(updates[0]["id"], "L1");
  EXPECT_EQ(updates[0]["patch"].dump(), R"({"mode":"line","power":100.0,"speed":300.0,"passes":2,"airAssist":true})");
  EXPECT_FALSE(updates[0].contains("live"));

  popup = button->open();
  actions = popup->actions();
  find("Cut")->trigger();
  settle();
  std::vector<Json> applied = app_testing::requestsSeen(control_, "applyPreset");
  ASSERT_EQ(applied.size(), 1u);
  EXPECT_EQ(applied[0]["layer"], "L1");
  EXPECT_EQ(applied[0]["preset"], state_->presets()[0]);

  popup = button->open();
  actions = popup->actions();
  find("Save these settings…")->trigger();
  settle();
  auto* sheet = window_.window.findChild<sheets::Sheet*>("sheet");
  ASSERT_NE(sheet, nullptr);
  // The layer has 50 % power in line mode, under the limit of 80, so the sheet starts with
  // "Score".
  EXPECT_EQ(sheet->findChild<QLineEdit*>("materialUse")->text(), "Score");
}

}  // namespace
