/*
 * Checks the panel that edits one layer: which rows it shows, how it limits and words values, and
 * what it sends to the engine. Most tests run over a fake engine that records requests: they build
 * the panel from a layer's JSON, work a control, and read back the updateLayer patches. The
 * scripted reply carries no layers, so new values reach the panel only when a test hands it
 * another layer through setLayer or open. The last test uses the real engine, because undo needs a
 * design that really changes. Slider drags are wrapped in beginChange and endChange, and both
 * kinds of test depend on that order.
 */
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QTest>
#include <memory>

#include "app/base/engine.hpp"
#include "app/design/panel/layer_settings.hpp"
#include "app/design/panel/materials_menu.hpp"
#include "app/state/app_state.hpp"
#include "app/widgets/fields.hpp"
#include "app/widgets/kit.hpp"
#include "fixtures.hpp"
#include "section_fixtures.hpp"
#include "testing.hpp"
#include "widget_testing.hpp"
#include "app/startup.hpp"

namespace {

using app_testing::settle;

// A layer as the view lists it, with every key the editor reads.
Json layerOf(const char* mode, Json changes = Json::object()) {
  // These values keep the conditional rows away: no tabs, a single pass and a dither other than
  // grayscale. A test that wants such a row changes the value that brings it.
  Json layer{{"id", "L1"},         {"name", "Cut"},        {"colorHex", "#E5383B"}, {"mode", mode},
             {"speed", 300.0},     {"power", 100.0},       {"passes", 1},           {"visible", true},
             {"output", true},     {"interval", 0.1},      {"overscan", 2.5},       {"bidirectional", true},
             {"hatchAngle", 0.0},  {"dither", "jarvis"},   {"invert", false},       {"minPower", 0.0},
             {"crossHatch", false}, {"morvOffset", 0.0},   {"tabCount", 0},         {"tabWidth", 0.5},
             {"airAssist", false}, {"zStep", 0.0}};
  // A change replaces the default with the same key, or adds a key that isn't there.
  for (const auto& [key, value] : changes.items()) layer[key] = value;
  return layer;
}

// Sends a mouse event to the slider at `x` (its own coordinates).
void mouse(QWidget& slider, QEvent::Type type, double x, Qt::MouseButtons held) {
  const QPointF at(x, slider.height() / 2.0);
  // `held` is the set of buttons down after the event, so a release passes NoButton there although
  // the left button caused it. A move has no causing button, which is how Qt itself reports moves.
  QMouseEvent event(type, at, slider.mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, held, {});
  QApplication::sendEvent(&slider, &event);
}
// The slider's x for a percent.
double xFor(QWidget& slider, double percent) { return 11 + (slider.width() - 22) * percent / 100; }

// Over the fake engine: what each control sends.
class LayerSettingsTest : public app_testing::SectionTest {
 protected:
  LayerSettingsTest() : SectionTest(MORV_FAKE_ENGINE, 900, 700) {}
  // The reply is scripted before anything opens, so a patch sent by the panel finds an answer
  // waiting.
  void SetUp() override {
    // Every patch taken, the design as it was.
    control_.script(R"({"updateLayer": {"ok": {"layers": [], "shapes": [], "selection": []}}})");
    openScoped();
  }
  // The panel was built on *state_ and is a child of the window, so it is destroyed before the
  // base class takes its own things down.
  void TearDown() override {
    settings_.reset();
    SectionTest::TearDown();
  }
  // The new panel is built before the old one is destroyed, and pointers taken from the old one
  // are then stale, so find the controls again after each call.
  LayerSettings& open(const Json& layer) {
    settings_ = std::make_unique<LayerSettings>(*state_, layer, &window_.window);
    settings_->setGeometry(0, 0, 380, 900);
    settings_->show();
    // The height is set from sizeHint() after the panel is shown, so that it fits the rows this
    // layer brings.
    settings_->resize(380, settings_->sizeHint().height());
    settle([] { return false; }, 3);
    return *settings_;
  }
  // Uses EXPECT_NE because ASSERT macros can't be used in a function that returns a value. A child
  // that isn't found is reported by name and null is returned.
  template <class W>
  W* row(const char* name) {
    auto* found = settings_->findChild<W*>(name);
    EXPECT_NE(found, nullptr) << name;
    return found;
  }
  // Types through real key events. Selecting all first makes the text replace the old number, and
  // Return commits it.
  void type(const char* rowName, const QString& text) {
    QLineEdit* field = row<widgets::NumberField>(rowName)->field();
    field->setFocus();
    field->selectAll();
    QTest::keyClicks(field, text);
    QTest::keyClick(field, Qt::Key_Return);
  }
  // Returns the patches sent since the test began, not just those of the current panel, and checks
  // on the way that each was meant for layer L1.
  std::vector<Json> patches() {
    std::vector<Json> sent;
    for (const Json& request : app_testing::requestsSeen(control_, "updateLayer")) {
      EXPECT_EQ(request["id"], "L1");
      sent.push_back(request["patch"]);
    }
    return sent;
  }
  // Turns the drag's requests into short strings so that their order can be compared in one go. It
  // reads "power" from each patch, so use it only in tests that send nothing but power. dump()
  // writes a whole number as 35 but a double as 35.0, so the strings also show that integers were
  // sent.
  std::vector<std::string> commands() {
    std::vector<std::string> names;
    for (const Json& request : app_testing::requestsSeen(control_)) {
      const std::string name = request["cmd"];
      if (name == "beginChange" || name == "endChange") names.push_back(name);
      if (name == "updateLayer") names.push_back("power " + request["patch"]["power"].dump() + (request["live"] == true ? " live" : ""));
    }
    return names;
  }

  app_testing::FakeEngineControl control_;
  // Held by the test, not left to the window, so that a test can end the panel in the middle of a
  // drag.
  std::unique_ptr<LayerSettings> settings_;
};

TEST_F(LayerSettingsTest, RowsAndNoteFollowTheMode) {
  struct Row {
    const char* mode;
    QStringList rows;
    const char* noteStart;
  };
  // The row lists are compared in order, top to bottom. Rows that depend on a value, such as
  // layer_minPower, layer_tabWidth and layer_zStep, are absent because layerOf's defaults don't
  // call for them.
  const Row rows[] = {
      {"line",
       {"layer_name", "layer_colorHex", "layer_mode", "layer_speed", "layer_power", "layer_morvOffset", "layer_tabCount",
        "layer_passes", "layer_airAssist", "layer_output", "layer_visible"},
       "Kerf offset moves cuts out from each part"},
      {"fill",
       {"layer_name", "layer_colorHex", "layer_mode", "layer_speed", "layer_power", "layer_interval", "layer_resolution",
        "layer_overscan", "layer_bidirectional", "layer_hatchAngle", "layer_crossHatch", "layer_passes",
        "layer_airAssist", "layer_output", "layer_visible"},
       "Cross-hatch adds a second set of lines at right angles: darker, more even fills."},
      {"image",
       {"layer_name", "layer_colorHex", "layer_mode", "layer_speed", "layer_power", "layer_interval", "layer_resolution",
        "layer_overscan", "layer_bidirectional", "layer_dither", "layer_invert", "layer_passes", "layer_airAssist",
        "layer_output", "layer_visible"},
       ""},
  };
  for (const Row& row : rows) {
    LayerSettings& settings = open(layerOf(row.mode));
    EXPECT_EQ(settings.rowNames(), row.rows) << row.mode;
    // Image is the one mode of the three without a note.
    EXPECT_EQ(settings.note().isEmpty(), std::string(row.mode) == "image");
    if (!settings.note().isEmpty()) {
      EXPECT_TRUE(settings.note().startsWith(row.noteStart)) << row.mode;
    }
    EXPECT_EQ(settings.findChild<QLabel*>("editingTitle")->text(), "Editing: Cut");
    EXPECT_NE(settings.findChild<MaterialsMenu*>("materialsMenu"), nullptr);
    app_testing::saveShot(settings, QString("layer-settings-") + row.mode);
  }
}

// Uses one panel throughout, so rows must be added and taken away by setLayer, not just by
// building a new panel.
TEST_F(LayerSettingsTest, RowsComeAndGoWithTheValuesThatDecideThem) {
  LayerSettings& settings = open(layerOf("image"));
  EXPECT_FALSE(settings.rowNames().contains("layer_minPower"));
  settings.setLayer(layerOf("image", {{"dither", "grayscale"}}));
  // Checks presence and place together: an absent row has index -1, which can't equal another
  // row's index plus one.
  EXPECT_EQ(settings.rowNames().indexOf("layer_minPower"), settings.rowNames().indexOf("layer_dither") + 1);
  settings.setLayer(layerOf("image", {{"dither", "stucki"}}));
  EXPECT_FALSE(settings.rowNames().contains("layer_minPower"));

  // The smallest values that bring the extra rows: one tab for the tab width, two passes for the
  // step between them.
  settings.setLayer(layerOf("line", {{"tabCount", 1}, {"passes", 2}}));
  EXPECT_EQ(settings.rowNames().indexOf("layer_tabWidth"), settings.rowNames().indexOf("layer_tabCount") + 1);
  EXPECT_EQ(settings.rowNames().indexOf("layer_zStep"), settings.rowNames().indexOf("layer_passes") + 1);
  EXPECT_EQ(row<widgets::StepperRow>("layer_tabCount")->label(), "Tabs: 1 per shape");
  EXPECT_EQ(row<widgets::StepperRow>("layer_passes")->label(), "Passes: 2");
  settings.setLayer(layerOf("line"));
  EXPECT_EQ(row<widgets::StepperRow>("layer_tabCount")->label(), "Tabs: none");
  EXPECT_FALSE(settings.rowNames().contains("layer_tabWidth"));
  EXPECT_FALSE(settings.rowNames().contains("layer_zStep"));
}

TEST_F(LayerSettingsTest, TypedNumbersAreLimitedBeforeTheyAreSent) {
  // Some fields exist only for certain layers, so `layer` holds the values that bring the row in
  // question, such as two passes for layer_zStep.
  struct Row {
    const char* mode;
    Json layer;
    const char* field;
    const char* typed;
    Json patch;
    const char* shown;
  };
  // Most rows go past a limit and get the limit back: an offset of 3 becomes 2, an interval of
  // 0.01 becomes 0.02. Angles wrap by 180 instead: 540 leaves 0, and -190 leaves -10 with its sign
  // kept. That first angle starts from 45, so 0 is a real change.
  const Row rows[] = {
      {"line", {}, "layer_morvOffset", "3", {{"morvOffset", 2}}, "2"},
      {"line", {}, "layer_morvOffset", "0,15", {{"morvOffset", 0.15}}, "0.15"},
      {"image", {{"dither", "grayscale"}}, "layer_minPower", "150", {{"minPower", 100}}, "100"},
      {"line", {{"passes", 2}}, "layer_zStep", "25", {{"zStep", 10}}, "10"},
      {"line", {}, "layer_speed", "0", {{"speed", 1.0}}, "1"},
      {"fill", {}, "layer_interval", "0.01", {{"interval", 0.02}}, "0.02"},
      {"fill", {}, "layer_overscan", "-3", {{"overscan", 0.0}}, "0"},
      {"line", {{"tabCount", 2}}, "layer_tabWidth", "0", {{"tabWidth", 0.1}}, "0.1"},
      {"fill", {{"hatchAngle", 45.0}}, "layer_hatchAngle", "540", {{"hatchAngle", 0.0}}, "0"},
      {"fill", {}, "layer_hatchAngle", "-190", {{"hatchAngle", -10.0}}, "-10"},
      {"fill", {}, "layer_hatchAngle", "30", {{"hatchAngle", 30.0}}, "30"},
  };
  std::size_t sent = 0;
  for (const Row& row : rows) {
    // A layer written as {} in the table is a null Json, so it is turned into an empty object for
    // layerOf.
    open(layerOf(row.mode, row.layer.is_null() ? Json::object() : row.layer));
    type(row.field, row.typed);
    const std::vector<Json> all = patches();
    // Exactly one more patch than before, so a commit that sends twice fails too. ASSERT stops
    // here before back() could be called on an empty vector.
    ASSERT_EQ(all.size(), sent + 1) << row.field << " " << row.typed;
    // Comparing the dumped text is stricter than ==, which treats 2 and 2.0 as equal.
    EXPECT_EQ(all.back().dump(), row.patch.dump()) << row.field << " " << row.typed;
    EXPECT_EQ(this->row<widgets::NumberField>(row.field)->field()->text(), row.shown) << row.field << " " << row.typed;
    sent = all.size();
  }
}

TEST_F(LayerSettingsTest, ARefusedNumberGoesBackToTheLayers) {
  // Replaces the reply set in SetUp with a refusal. The patch is still sent once, and then the
  // field must drop the typed 450 and show the layer's 300 again.
  control_.script(R"({"updateLayer": {"error": "no such layer"}})");
  open(layerOf("line", {{"speed", 300.0}}));
  type("layer_speed", "450");
  EXPECT_EQ(patches().size(), 1u);
  EXPECT_EQ(row<widgets::NumberField>("layer_speed")->field()->text(), "300");
}

TEST_F(LayerSettingsTest, AngleAndResolution) {
  // The remainder after dividing by 180, with the sign of the input: 200 gives 20 and -200 gives
  // -20.
  const std::pair<double, double> angles[] = {{200, 20}, {180, 0}, {-30, -30}, {-200, -20}, {540, 0}, {-190, -10}, {-180, 0}};
  for (const auto& [typed, sent] : angles) {
    EXPECT_EQ(LayerSettings::hatchAngle(typed), sent) << typed;
    // A remainder of -180 can come out as -0.0, which EXPECT_EQ accepts as 0, so the sign bit is
    // checked separately.
    EXPECT_FALSE(std::signbit(LayerSettings::hatchAngle(typed)) && sent == 0) << typed;
  }
  // Lines per inch are 25.4 divided by the interval in millimetres: 25.4 / 0.0847 = 299.9, shown
  // as 300. The dash stands for intervals with no usable result: zero, negative, not a number, and
  // 1e-320, which is above zero but makes the division overflow to infinity.
  const std::pair<double, const char*> intervals[] = {{0.1, "254 DPI"}, {0.05, "508 DPI"}, {0.0847, "300 DPI"},
                                                      {0, "—"},         {-0.1, "—"},       {1e-320, "—"},
                                                      {std::nan(""), "—"}};
  for (const auto& [interval, shown] : intervals) EXPECT_EQ(LayerSettings::resolution(interval), shown) << interval;
  open(layerOf("fill", {{"interval", 0.05}}));
  EXPECT_EQ(static_cast<QLabel*>(row<widgets::GroupRow>("layer_resolution")->trailing())->text(), "508 DPI");
}

TEST_F(LayerSettingsTest, PowerShowsItsWholePercentAndTheSliderItsLimitedValue) {
  // The text cuts the fraction off, so 37.9 reads 37 and not 38, and it shows values out of range
  // as they are. The slider keeps the fraction but stays within 0 to 100.
  const std::tuple<double, const char*, double> rows[] = {{37.9, "37 %", 37.9}, {120, "120 %", 100}, {-5, "-5 %", 0}};
  for (const auto& [power, shown, slider] : rows) {
    LayerSettings& settings = open(layerOf("line", {{"power", power}}));
    EXPECT_EQ(settings.findChild<QLabel*>("powerText")->text(), shown);
    EXPECT_EQ(settings.findChild<PowerSlider*>("powerSlider")->value(), slider);
  }
}

TEST_F(LayerSettingsTest, ASliderDragIsBracketedAndSendsWholePercents) {
  open(layerOf("line", {{"power", 20.0}}));
  auto* slider = row<PowerSlider>("powerSlider");
  // 20.2 is still 20 as a whole percent, the layer's own power, so the press opens the change but
  // sends no patch.
  mouse(*slider, QEvent::MouseButtonPress, xFor(*slider, 20.2), Qt::LeftButton);
  mouse(*slider, QEvent::MouseMove, xFor(*slider, 35.3), Qt::LeftButton);
  mouse(*slider, QEvent::MouseMove, xFor(*slider, 35.4), Qt::LeftButton);  // the same whole percent: nothing sent
  mouse(*slider, QEvent::MouseMove, xFor(*slider, 60.1), Qt::LeftButton);
  mouse(*slider, QEvent::MouseButtonRelease, xFor(*slider, 60), Qt::NoButton);
  // Five mouse events leave four requests: the bracket and one live patch for each new whole
  // percent.
  EXPECT_EQ(commands(), (std::vector<std::string>{"beginChange", "power 35 live", "power 60 live", "endChange"}));

  // A tap on the track is a drag too; a drag cut short by the editor going ends its change.
  mouse(*slider, QEvent::MouseButtonPress, xFor(*slider, 80), Qt::LeftButton);
  // No release comes after this press, so destroying the panel has to send endChange itself;
  // otherwise the change would stay open in the engine.
  settings_.reset();
  const std::vector<std::string> all = commands();
  // The list still holds the first drag's four requests, so only the last three are compared.
  EXPECT_EQ(std::vector<std::string>(all.end() - 3, all.end()),
            (std::vector<std::string>{"beginChange", "power 80 live", "endChange"}));
}

TEST_F(LayerSettingsTest, SteppersStopAtTheirLimits) {
  struct Row {
    Json layer;
    const char* stepper;
    bool minus;
    bool plus;
  };
  // Passes run from 1 to 20 and tabs from 0 to 12, and the button at a limit loses its action. A
  // layer that already holds 25 passes can still be stepped down but not up.
  const Row rows[] = {
      {{{"passes", 1}}, "layer_passes", false, true},   {{{"passes", 20}}, "layer_passes", true, false},
      {{{"passes", 25}}, "layer_passes", true, false},  {{{"tabCount", 0}}, "layer_tabCount", false, true},
      {{{"tabCount", 12}}, "layer_tabCount", true, false},
  };
  for (const Row& row : rows) {
    open(layerOf("line", row.layer));
    auto* stepper = this->row<widgets::StepperRow>(row.stepper);
    EXPECT_EQ(stepper->minus()->hasAction(), row.minus) << row.layer.dump();
    EXPECT_EQ(stepper->plus()->hasAction(), row.plus) << row.layer.dump();
  }
  open(layerOf("line", {{"passes", 3}, {"tabCount", 4}}));
  // Each tap moves its own value by one and sends just that key: 3 passes become 4, 4 tabs become
  // 3.
  row<widgets::StepperRow>("layer_passes")->plus()->tap();
  row<widgets::StepperRow>("layer_tabCount")->minus()->tap();
  EXPECT_EQ(patches(), (std::vector<Json>{{{"passes", 4}}, {{"tabCount", 3}}}));
}

TEST_F(LayerSettingsTest, EveryOtherControlSendsItsOneKey) {
  open(layerOf("image", {{"name", "Photo"}}));
  // Choosing fill sends a patch, but the panel keeps showing the image layer it was given, so the
  // dither and invert controls are still there for the next steps.
  row<widgets::Segmented>("modeChoice")->choose(1);
  auto* dither = row<QComboBox>("ditherChoice");
  EXPECT_EQ(dither->currentText(), "Jarvis");
  EXPECT_EQ(dither->count(), 7);
  EXPECT_EQ(dither->itemText(2), "Floyd–Steinberg");
  // activated is the signal QComboBox sends when a user picks an item; changing the index from
  // code wouldn't send it. 6 is the last of the seven entries, grayscale.
  emit dither->activated(6);
  row<widgets::SwitchRow>("layer_invert")->toggle()->tap();
  // Tapped on the row, while the other switches are tapped on their toggles; either way the value
  // flips once.
  row<widgets::SwitchRow>("layer_output")->tap();
  row<widgets::SwitchRow>("layer_visible")->toggle()->tap();
  row<widgets::SwitchRow>("layer_bidirectional")->toggle()->tap();
  row<widgets::SwitchRow>("layer_airAssist")->toggle()->tap();

  auto* ring = settings_->findChild<widgets::TapControl*>("colourRing");
  EXPECT_EQ(ring->toolTip(), "Colour");
  ring->tap();
  auto* colours = settings_->findChild<QMenu*>("layerColours");
  ASSERT_NE(colours, nullptr);
  ASSERT_EQ(colours->actions().size(), 12);
  EXPECT_EQ(colours->actions()[0]->text(), "#E5383B");
  EXPECT_EQ(colours->actions()[11]->text(), "#757575");
  // Triggers the menu entry directly instead of clicking in the popup. The fifth colour is the one
  // expected in the patch below.
  colours->actions()[4]->trigger();
  settle();
  auto* name = settings_->findChild<widgets::NameField*>("nameField");
  name->setFocus();
  name->selectAll();
  QTest::keyClicks(name, "   ");
  QTest::keyClick(name, Qt::Key_Return);  // blank: nothing
  name->selectAll();
  // Spaces around a name are trimmed, so this sends "Logo".
  QTest::keyClicks(name, "  Logo ");
  QTest::keyClick(name, Qt::Key_Return);
  // The whole list is compared in order, so an extra patch fails too, including one for the blank
  // name.
  EXPECT_EQ(patches(), (std::vector<Json>{{{"mode", "fill"}},
                                          {{"dither", "grayscale"}},
                                          {{"invert", true}},
                                          {{"output", false}},
                                          {{"visible", false}},
                                          {{"bidirectional", false}},
                                          {{"airAssist", true}},
                                          {{"colorHex", "#8E24AA"}},
                                          {{"name", "Logo"}}}));
  // Only slider drags are live; single edits like these must say false, so each one stands as a
  // change of its own.
  for (const Json& request : app_testing::requestsSeen(control_, "updateLayer")) EXPECT_EQ(request["live"], false);
}

TEST_F(LayerSettingsTest, AFieldBeingTypedInKeepsItsText) {
  open(layerOf("line", {{"speed", 300.0}}));
  QLineEdit* speed = row<widgets::NumberField>("layer_speed")->field();
  speed->setFocus();
  speed->selectAll();
  QTest::keyClicks(speed, "45");
  // Arrives while "45" is typed but not committed. The field with the focus keeps its text, and
  // the rest of the panel still takes the new values.
  settings_->setLayer(layerOf("line", {{"speed", 500.0}, {"power", 70.0}}));
  EXPECT_EQ(speed->text(), "45");
  EXPECT_EQ(settings_->findChild<QLabel*>("powerText")->text(), "70 %");
}

// Over the real engine: a drag is one undo step.
TEST(LayerSettingsEngineTest, UndoRestoresThePowerBeforeTheDragInOneStep) {
  app_testing::TestWindow window;
  app_testing::Folder folder;
  app_testing::FakePlatform platform(folder.path / "Morv");
  Engine engine = Engine::open({MORV_ENGINE_LIBRARY});
  // Locals are destroyed in reverse order, so the panel made below goes before the state and the
  // engine it works on, and before the window that is its parent.
  std::unique_ptr<AppState> state = startup::loadState(platform, engine);
  const Json first = state->view()["layers"][0];
  const std::string id = first["id"];
  // Gives the drag a starting power that differs from the layer's first 100, and makes an undo
  // step of its own before it.
  ASSERT_EQ(state->run("updateLayer", Json{{"id", id}, {"patch", {{"power", 20}}}}), "");
  auto settings = std::make_unique<LayerSettings>(*state, state->view()["layers"][0], &window.window);
  settings->setGeometry(0, 0, 380, 900);
  settings->show();
  settle([] { return false; }, 3);
  auto* slider = settings->findChild<PowerSlider*>("powerSlider");
  // Reads the view anew on each call, so it sees the engine's present value and not a copy from
  // before the drag.
  const auto powerNow = [&] { return state->view()["layers"][0]["power"].get<double>(); };
  mouse(*slider, QEvent::MouseButtonPress, xFor(*slider, 20), Qt::LeftButton);
  for (double percent : {30.0, 40.0, 50.0, 60.0}) {
    mouse(*slider, QEvent::MouseMove, xFor(*slider, percent), Qt::LeftButton);
    // Hands the engine's new layer back to the panel between moves. This must neither end the drag
    // nor close its change, or the moves would become separate undo steps.
    settings->setLayer(state->view()["layers"][0]);
  }
  mouse(*slider, QEvent::MouseButtonRelease, xFor(*slider, 60), Qt::NoButton);
  EXPECT_EQ(powerNow(), 60);
  // One undo must go from 60 straight to 20, skipping the 30, 40 and 50 sent on the way.
  ASSERT_EQ(state->run("undo"), "");
  EXPECT_EQ(powerNow(), 20);
  ASSERT_EQ(state->run("undo"), "");
  EXPECT_EQ(powerNow(), 100) << "the patch before the drag is the step before it";
}

}  // namespace
