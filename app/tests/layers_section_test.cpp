/*
 * Exercises the side panel's layers card: which layers get a row, which fold into one line, what
 * each row says and whose settings show underneath. The fixture's tests send commands through
 * AppState, let the event loop run until the section's coalesced refresh has landed, and then read
 * the widgets back. One test scripts the engine's views through a fake instead, and the rest check
 * summary text and single rows with no engine at all. A widget read before the refresh still shows
 * the old view, so a step that changes the state is followed by a settle before the next check.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QTest>
#include <functional>
#include <memory>

#include "app/base/engine.hpp"
#include "app/design/panel/layer_settings.hpp"
#include "app/design/panel/layers_section.hpp"
#include "app/state/app_state.hpp"
#include "app/widgets/kit.hpp"
#include "fixtures.hpp"
#include "testing.hpp"
#include "widget_testing.hpp"
#include "app/startup.hpp"

namespace {

namespace fs = std::filesystem;
using app_testing::settle;

// Each row of the layers card: a layer's name, the fold line's label, or the add row.
std::vector<std::string> listed(LayersSection& section) {
  std::vector<std::string> rows;
  QLayout* layout = section.card()->layout();
  for (int i = 0; i < layout->count(); ++i) {
    QWidget* row = layout->itemAt(i)->widget();
    // The add row matches neither cast and is listed by its object name, "addLayer". A spacer or
    // nested layout has a null widget(), so this walk needs a card layout that holds widgets only.
    if (auto* layer = qobject_cast<LayerListRow*>(row)) rows.push_back(layer->name().toStdString());
    else if (auto* fold = qobject_cast<widgets::GroupRow*>(row)) rows.push_back(fold->label().toStdString());
    else rows.push_back(row->objectName().toStdString());
  }
  return rows;
}

// Gives nullptr when no row by that name exists at the moment. Several tests use the result
// unchecked, so they ask only for names the card lists at that point.
LayerListRow* rowNamed(LayersSection& section, const QString& name) {
  for (auto* row : section.card()->findChildren<LayerListRow*>())
    if (row->name() == name) return row;
  return nullptr;
}

// The four layers of a new design, a 20 mm square on Cut.
const char* squareOnCut = R"({"bedWidth": 400, "bedHeight": 300, "maxPower": 1000,
  "layers": [
    {"id": "C", "name": "Cut", "colorHex": "#E5383B", "mode": "line", "speed": 300, "power": 100, "passes": 1, "visible": true, "output": true},
    {"id": "S", "name": "Score", "colorHex": "#1E88E5", "mode": "line", "speed": 1500, "power": 40, "passes": 1, "visible": false, "output": true},
    {"id": "F", "name": "Fill", "colorHex": "#F59E0B", "mode": "fill", "speed": 3000, "power": 30, "passes": 1, "visible": true, "output": false},
    {"id": "I", "name": "Image", "colorHex": "#2E7D32", "mode": "image", "speed": 3000, "power": 50, "passes": 2, "visible": true, "output": true, "dither": "jarvis"}],
  "shapes": [
    {"id": "A", "name": "Box", "layerID": "C", "localSize": [20, 20],
     "placement": {"x": 50, "y": 50, "width": 20, "height": 20},
     "content": {"vector": {"_0": [{"points": [[0, 0], [20, 0], [20, 20], [0, 20]], "closed": true}]}}}]})";

// Over the real engine.
class LayersSectionTest : public testing::Test {
 protected:
  // Without a design no file is written and the program starts on a new design. The order matters:
  // the folder must exist before the file is put in it, the file before loadState reads it, and
  // the state before the section that keeps working on it.
  void load(const char* design = nullptr) {
    fs::create_directories(home_);
    if (design) app_testing::put(home_ / "current.morv", design);
    state_ = startup::loadState(platform_, engine_);
    section_ = std::make_unique<LayersSection>(*state_, &window_.window);
    section_->setGeometry(0, 0, 380, 1400);
    section_->show();
  }
  // The section after the coalesced refresh.
  LayersSection& run(const char* command, const Json& arguments = Json::object()) {
    // An empty string means the command was accepted; anything else is printed with the command's
    // name. EXPECT is used because ASSERT can't stand in a function that returns a value.
    EXPECT_EQ(state_->run(command, arguments), "") << command;
    // The condition is constantly false, so it can't end the wait early, before the coalesced
    // refresh has run.
    settle([] { return false; }, 3);
    return *section_;
  }
  // Reads the state's view, not the widgets. A name that no layer bears gives an empty string,
  // which AddAndDeleteLayers uses to show that a layer is gone.
  std::string layerId(const char* name) {
    for (const Json& layer : state_->view()["layers"])
      if (layer["name"] == name) return layer["id"];
    return {};
  }

  // Members are destroyed in reverse order, and this order relies on it: the section goes before
  // the state it refers to and before the window that is its parent, and the state goes before the
  // engine and platform it was loaded with. home_ is built from folder_, so it must stay below it.
  app_testing::TestWindow window_{900, 1500};
  app_testing::Folder folder_;
  fs::path home_ = folder_.path / "Morv";
  app_testing::FakePlatform platform_{home_};
  Engine engine_ = Engine::open({MORV_ENGINE_LIBRARY});
  std::unique_ptr<AppState> state_;
  std::unique_ptr<LayersSection> section_;
};

using Rows = std::vector<std::string>;

// None of the four layers holds a shape here, yet nothing folds: folding needs at least one layer
// in use, as the next test shows with a single square on Cut.
TEST_F(LayersSectionTest, ANewDesignListsEveryLayerWithoutAFoldLine) {
  load();
  EXPECT_EQ(listed(*section_), (Rows{"Cut", "Score", "Fill", "Image", "addLayer"}));
  LayerListRow* cut = rowNamed(*section_, "Cut");
  EXPECT_EQ(cut->summary(), "Line · 300 mm/min · 100 %");
  EXPECT_EQ(cut->count(), "empty");
  EXPECT_EQ(section_->findChild<QLabel*>("layersNote")->text(),
            "Click a layer to change its settings below. Picking a shape picks its layer, and new drawings go on the "
            "highlighted layer. Right-click a layer to delete it; what's on it moves to the first layer.");
  ASSERT_NE(section_->settings(), nullptr);
  EXPECT_EQ(section_->settings()->layer()["id"], state_->view()["currentLayer"]);
}

// One shape on Cut leaves three layers unused, and the fold line names them in layer order.
// Unfolding keeps that line in place and puts the three rows between it and the add row.
TEST_F(LayersSectionTest, UnusedLayersFoldIntoOneLineThatUnfolds) {
  load(squareOnCut);
  EXPECT_EQ(listed(*section_), (Rows{"Cut", "Not used: Score, Fill, Image", "addLayer"}));
  EXPECT_EQ(rowNamed(*section_, "Cut")->count(), "1 shape");
  section_->card()->findChild<widgets::GroupRow*>("notUsed")->tap();
  EXPECT_TRUE(section_->showingUnused());
  EXPECT_EQ(listed(*section_), (Rows{"Cut", "Not used: Score, Fill, Image", "Score", "Fill", "Image", "addLayer"}));
  EXPECT_TRUE(rowNamed(*section_, "Score")->nameGrey()) << "a hidden layer's name is grey";
  EXPECT_FALSE(rowNamed(*section_, "Cut")->nameGrey());
  EXPECT_EQ(rowNamed(*section_, "Fill")->summary(), "Fill · 3000 mm/min · 30 % · not burning");
  EXPECT_EQ(rowNamed(*section_, "Image")->summary(), "Image · Jarvis · 3000 mm/min · 50 % · 2 passes");
  QTest::qWait(300);  // the new rows show, the current row's tint fades in
  // The fixture makes the section 1400 high; its own size hint, taken after unfolding, trims the
  // picture to the rows and settings it now holds.
  section_->resize(380, section_->sizeHint().height());
  settle([] { return false; }, 3);
  app_testing::saveShot(*section_, "layers-section");

  // A second shape keeps the list unfolded.
  run("select", Json{{"id", "A"}});
  // The command carries no id: it works on the selection, so the select must come first. Cut's
  // count then goes from "1 shape" to "2 shapes".
  run("duplicate");
  EXPECT_TRUE(section_->showingUnused());
  EXPECT_EQ(rowNamed(*section_, "Cut")->count(), "2 shapes");
  // The line is looked up afresh, because the refreshes since the first tap may have replaced the
  // row widgets.
  section_->card()->findChild<widgets::GroupRow*>("notUsed")->tap();
  EXPECT_EQ(listed(*section_), (Rows{"Cut", "Not used: Score, Fill, Image", "addLayer"}));
}

// The current layer and the fold are independent. Making the unused layer S current shows its
// settings but neither unfolds the list nor gives S a row, so for that while no listed row is the
// current one.
TEST_F(LayersSectionTest, ATapMakesALayerCurrentAndItsSettingsShowEvenWhenFoldedAway) {
  load(squareOnCut);
  run("currentLayer", Json{{"id", "C"}});
  LayerSettings* before = section_->settings();
  ASSERT_NE(before, nullptr);
  EXPECT_TRUE(rowNamed(*section_, "Cut")->isCurrent());
  run("currentLayer", Json{{"id", "S"}});
  EXPECT_EQ(listed(*section_), (Rows{"Cut", "Not used: Score, Fill, Image", "addLayer"}));
  ASSERT_NE(section_->settings(), nullptr);
  EXPECT_EQ(section_->settings()->layer()["id"], "S");
  EXPECT_FALSE(rowNamed(*section_, "Cut")->isCurrent());

  rowNamed(*section_, "Cut")->tap();
  // The tap changes the state without going through run(), so the refresh has to be waited for
  // here.
  settle([] { return false; }, 3);
  EXPECT_EQ(state_->view()["currentLayer"], "C");
  EXPECT_TRUE(rowNamed(*section_, "Cut")->isCurrent());
  EXPECT_EQ(section_->settings()->layer()["id"], "C");

  // A change of the current layer's settings refreshes the same editor.
  LayerSettings* editor = section_->settings();
  run("updateLayer", Json{{"id", "C"}, {"patch", {{"speed", 450}}}});
  // Comparing pointers shows that the editor widget survived the update instead of being rebuilt,
  // so a pointer taken before the change stays usable.
  EXPECT_EQ(section_->settings(), editor);
  EXPECT_EQ(rowNamed(*section_, "Cut")->summary(), "Line · 450 mm/min · 100 %");
}

TEST_F(LayersSectionTest, AddAndDeleteLayers) {
  load(squareOnCut);
  section_->card()->findChild<widgets::ActionRow*>("addLayer")->tap();
  settle([] { return false; }, 3);
  // An ASSERT, since the next line takes the fifth layer: a new layer goes to the end of the list,
  // at index 4, and becomes current.
  ASSERT_EQ(state_->view()["layers"].size(), 5u);
  const std::string added = state_->view()["layers"][4]["id"];
  EXPECT_EQ(state_->view()["currentLayer"], added);
  EXPECT_EQ(section_->settings()->layer()["id"], added);

  // Deleting Cut moves its square to the first layer left.
  QMenu* menu = rowNamed(*section_, "Cut")->openMenu(QPoint(10, 10));
  // openMenu hands back the menu, so the test can trigger its action directly with no mouse
  // events.
  ASSERT_NE(menu, nullptr);
  ASSERT_EQ(menu->actions().size(), 1);
  EXPECT_EQ(menu->actions()[0]->text(), "Delete");
  menu->actions()[0]->trigger();
  settle([] { return false; }, 3);
  EXPECT_EQ(layerId("Cut"), "");
  // With Cut gone, S leads the list and takes the square. It is therefore in use, and its row
  // stands first instead of being folded.
  EXPECT_EQ(state_->view()["shapeCounts"]["S"], 1);
  EXPECT_EQ(listed(*section_)[0], "Score");
}

// Each id is looked up by name just before its removal. Once Cut alone is left, a right-click
// gives no menu, and the second check makes sure none was created under the window either.
TEST_F(LayersSectionTest, TheOnlyLayerOffersNoDelete) {
  load();
  for (const char* name : {"Score", "Fill", "Image"}) run("removeLayer", Json{{"id", layerId(name)}});
  ASSERT_EQ(state_->view()["layers"].size(), 1u);
  EXPECT_EQ(rowNamed(*section_, "Cut")->openMenu(QPoint(10, 10)), nullptr);
  EXPECT_EQ(window_.window.findChild<QMenu*>("layerMenu"), nullptr);
}

TEST(LayerSummary, ReadsModeDitherSpeedPowerPassesAndOutput) {
  struct Row {
    const char* layer;
    const char* summary;
  };
  // The rows pin the small rules of the text. Power drops its fraction without rounding (37.9
  // reads 37 %), while speed keeps it (2500.5). A single pass goes unmentioned. An unknown dither
  // name leaves its place empty between two separators. A layer with no "output" entry reads as
  // not burning, the same as one with false.
  const Row rows[] = {
      {R"({"mode": "fill", "speed": 3000, "power": 30, "passes": 1, "output": true})", "Fill · 3000 mm/min · 30 %"},
      {R"({"mode": "image", "dither": "jarvis", "speed": 3000, "power": 50, "passes": 2, "output": true})",
       "Image · Jarvis · 3000 mm/min · 50 % · 2 passes"},
      {R"({"mode": "image", "dither": "floydSteinberg", "speed": 2500.5, "power": 37.9, "passes": 1, "output": true})",
       "Image · Floyd–Steinberg · 2500.5 mm/min · 37 %"},
      {R"({"mode": "image", "dither": "other", "speed": 100, "power": 5, "passes": 1, "output": true})",
       "Image ·  · 100 mm/min · 5 %"},
      {R"({"mode": "line", "speed": 300, "power": 100, "passes": 3, "output": false})",
       "Line · 300 mm/min · 100 % · 3 passes · not burning"},
      {R"({"mode": "line", "speed": 300, "power": 100, "passes": 1})", "Line · 300 mm/min · 100 % · not burning"},
  };
  for (const Row& row : rows) EXPECT_EQ(side_panel::layerSummary(Json::parse(row.layer)), row.summary) << row.layer;
}

// The Image row read "Image · Jarvis · 3000 mm/min · 50…", hiding its
// power: where the summary doesn't fit, its words give way first, and the
// row's tooltip holds its name and whole summary.
TEST(LayerSummary, TheWordsGiveWayBeforeTheFigures) {
  const Json layer =
      Json::parse(R"({"name": "Photo", "mode": "image", "dither": "jarvis", "speed": 3000, "power": 50, "passes": 2,
                      "output": true, "visible": true, "colorHex": "#2E7D32"})");
  // The parts keep the words ("Image · Jarvis") apart from the figures ("3000 mm/min · 50 % · 2
  // passes"), which lets the fitting cut one and spare the other.
  const side_panel::LayerSummaryParts parts = side_panel::layerSummaryParts(layer);
  const QString whole = "Image · Jarvis · 3000 mm/min · 50 % · 2 passes";
  const QString figures = "3000 mm/min · 50 % · 2 passes";
  // The room in each case is computed from measured text, so the cases hold whatever font is
  // found, as long as the row font and this one agree.
  const QFontMetricsF metrics(widgets::kitFont(13));
  const double wide = metrics.horizontalAdvance(whole);
  const double figuresWide = metrics.horizontalAdvance(figures);
  // Room for the separator and three letters with their ellipsis, plus one pixel against rounding.
  const double kindRoom = metrics.horizontalAdvance(" · Ima…") + 1;
  struct Row {
    const char* name;
    double width;
    std::function<bool(const QString&)> holds;
  };
  // The widths shrink from case to case. First the words lose their end, then they shrink to a
  // first letter or so, then they vanish together with their separator, and only below the
  // figures' own width are the figures cut, from the right.
  const Row rows[] = {
      {"room for all", wide, [&](const QString& text) { return text == whole; }},
      {"short of room: the words are cut", wide - 20,
       [&](const QString& text) { return text.endsWith(" · " + figures) && text.contains("…") && !text.startsWith("…"); }},
      {"room for a word's start", figuresWide + kindRoom,
       [&](const QString& text) { return text.startsWith("I") && text.endsWith("… · " + figures); }},
      {"room for the figures alone", figuresWide, [&](const QString& text) { return text == figures; }},
      {"not even that: the figures are cut last", figuresWide - 10,
       [&](const QString& text) { return text.startsWith("3000 mm/min") && text.endsWith("…"); }},
  };
  for (const Row& row : rows) {
    const QString fitted = side_panel::fittedSummary(parts, metrics, row.width);
    EXPECT_TRUE(row.holds(fitted)) << row.name << ": " << fitted.toStdString();
    EXPECT_LE(metrics.horizontalAdvance(fitted), row.width + 0.5) << row.name;
  }

  LayerListRow row;
  row.set(layer, 1, false, {});
  EXPECT_EQ(row.toolTip(), "Photo\n" + whole);
}

// In a row of the side panel's width the settings keep the whole line, the
// dither name included; a long layer name gives way to the count, cut in its
// middle, and stays whole in the tooltip.
TEST(LayerSummary, AtThePanelsWidthTheNameGivesWayAndTheSettingsStayWhole) {
  const QString name = "Photo of the walnut lid, engraved twice at half power";
  Json layer = Json::parse(R"({"mode": "image", "dither": "jarvis", "speed": 3000, "power": 50, "passes": 1,
                               "output": true, "visible": true, "colorHex": "#2E7D32"})");
  layer["name"] = name.toStdString();
  LayerListRow row;
  row.set(layer, 12, false, {});
  // drawnTexts lays the texts out for the row's present size, so the resize has to come before it.
  row.resize(340, LayerListRow::rowHeight);
  const LayerListRow::Drawn drawn = row.drawnTexts();
  EXPECT_EQ(drawn.summaryText, "Image · Jarvis · 3000 mm/min · 50 %");
  // A whole start and a whole end with an ellipsis somewhere between them can only come from a cut
  // in the middle.
  EXPECT_TRUE(drawn.nameText.startsWith("Photo")) << drawn.nameText.toStdString();
  EXPECT_TRUE(drawn.nameText.endsWith("power")) << drawn.nameText.toStdString();
  EXPECT_TRUE(drawn.nameText.contains("…"));
  EXPECT_LE(drawn.name.right() + 10, drawn.countLeft + 0.5) << "the name stops short of the count";
  EXPECT_TRUE(row.toolTip().startsWith(name + "\n"));

  layer["name"] = "Photo";
  // The same row and width with a short name: nothing of the earlier cut may linger after a second
  // set.
  row.set(layer, 12, false, {});
  EXPECT_EQ(row.drawnTexts().nameText, "Photo");
}

TEST(LayerRowTest, NameAndDetailWithoutAction) {
  LayerRow row("Cut", "Line · 100 %");
  EXPECT_EQ(row.label(), "Cut");
  EXPECT_EQ(row.detailText(), "Line · 100 %");
  EXPECT_FALSE(row.hasAction());
}

// Over the fake engine: views that change the counts.
TEST(LayersSectionViews, ALayerWhoseLastShapeLeavesFoldsAwayAndAFoldedListStaysUnfolded) {
  // Builds one engine answer with three layers that differ only in id. The counts are the one
  // thing that varies, and a layer missing from them is as unused as one with 0. C is current in
  // each view.
  auto viewWith = [](Json counts) {
    Json layers = Json::array();
    for (const char* id : {"C", "S", "F"})
      layers.push_back({{"id", id}, {"name", id}, {"colorHex", "#000000"}, {"mode", "line"}, {"speed", 100},
                        {"power", 10}, {"passes", 1}, {"visible", true}, {"output", true}});
    return Json{{"ok", {{"layers", layers}, {"shapeCounts", counts}, {"currentLayer", "C"}, {"shapes", Json::array()}}}};
  };
  app_testing::Folder folder;
  app_testing::FakePlatform platform(folder.path / "Morv");
  Engine engine = Engine::open({MORV_FAKE_ENGINE});
  app_testing::FakeEngineControl control;
  // "open" answers loadState, so the script has to be in place before it; the two "next" views are
  // then handed out in order, one for each run of that command.
  control.script(Json{{"open", viewWith({{"C", 1}, {"S", 1}})},
                      {"next", Json::array({viewWith({{"C", 0}, {"S", 2}}), viewWith({{"F", 1}, {"S", 1}})})}}
                     .dump()
                     .c_str());
  std::unique_ptr<AppState> state = startup::loadState(platform, engine);
  app_testing::TestWindow window;
  LayersSection section(*state, &window.window);
  // The constructor fills the list itself, so no settle is needed before this first look.
  EXPECT_EQ(listed(section), (Rows{"C", "S", "Not used: F", "addLayer"}));
  ASSERT_EQ(state->run("next"), "");
  settle([] { return false; }, 3);
  // C fell from 1 to 0 and joined F on the fold line, which keeps layer order, not the order in
  // which layers fell out of use.
  EXPECT_EQ(listed(section), (Rows{"S", "Not used: C, F", "addLayer"}));
  ASSERT_NE(section.settings(), nullptr) << "the current layer folded away keeps its settings";
  EXPECT_EQ(section.settings()->layer()["id"], "C");
  section.card()->findChild<widgets::GroupRow*>("notUsed")->tap();
  ASSERT_EQ(state->run("next"), "");
  settle([] { return false; }, 3);
  // F gained a shape and C has none, so F moves up among the used rows and C alone stays below the
  // line. The list stays unfolded although its members changed.
  EXPECT_EQ(listed(section), (Rows{"S", "F", "Not used: C", "C", "addLayer"}));
}

// A design of 150 layers: the rows far down the card are made only once
// they come into view, each from the newest view, and a late row is a whole
// row: named, current when its layer is, a tap making its layer current.
TEST_F(LayersSectionTest, AListOfHundredsOfLayersMakesItsFarRowsWhenTheyAreWanted) {
  constexpr int count = 150;
  Json layers = Json::array();
  // The speed is 300 plus the index, so a summary tells which layer a row was made from: row 140
  // must read 440 mm/min. With no shapes in the design nothing folds, and row index equals layer
  // index.
  for (int i = 0; i < count; ++i) {
    layers.push_back({{"id", "layer" + std::to_string(i)}, {"name", "Layer " + std::to_string(i)},
                      {"colorHex", "#E5383B"}, {"mode", "line"}, {"speed", 300 + i}, {"power", 100},
                      {"passes", 1}, {"visible", true}, {"output", true}});
  }
  load(Json{{"bedWidth", 400}, {"bedHeight", 300}, {"maxPower", 1000}, {"layers", layers}, {"shapes", Json::array()}}
           .dump()
           .c_str());
  settle([] { return false; }, 5);
  widgets::GroupCard& card = *section_->card();
  // rowCount includes rows that have no widget yet, while laterCount gives those still to be made.
  // Together with the child count below they show that the card knows its length without building
  // it.
  ASSERT_EQ(card.rowCount(), count + 1) << "every layer and the add row";
  EXPECT_GT(card.laterCount(), 0);
  EXPECT_LT(int(card.findChildren<LayerListRow*>().size()), count);

  // The far layer made current before its row was made: the row made
  // afterwards says so.
  run("currentLayer", Json{{"id", "layer140"}});
  // Asking for a row by index is enough to have it made, with no scrolling.
  auto* far = qobject_cast<LayerListRow*>(card.row(140));
  ASSERT_NE(far, nullptr);
  EXPECT_EQ(far->name(), "Layer 140");
  EXPECT_EQ(far->summary(), "Line · 440 mm/min · 100 %");
  EXPECT_TRUE(far->isCurrent());
  auto* first = qobject_cast<LayerListRow*>(card.row(0));
  ASSERT_NE(first, nullptr);
  EXPECT_FALSE(first->isCurrent());

  // A tap on another late row makes its layer current; the rows after the
  // refresh follow.
  auto* other = qobject_cast<LayerListRow*>(card.row(120));
  ASSERT_NE(other, nullptr);
  other->tap();
  settle([] { return false; }, 3);
  EXPECT_EQ(state_->view()["currentLayer"], "layer120");
  // The refresh after the tap may have replaced the rows, so the pointers from before it must not
  // be used again. Layer 140 was current until now and has to lose the mark.
  other = qobject_cast<LayerListRow*>(card.row(120));
  far = qobject_cast<LayerListRow*>(card.row(140));
  ASSERT_NE(other, nullptr);
  ASSERT_NE(far, nullptr);
  EXPECT_TRUE(other->isCurrent());
  EXPECT_FALSE(far->isCurrent());
  EXPECT_EQ(card.row(count), section_->findChild<QWidget*>("addLayer")) << "the add row stays last";
}

}  // namespace
