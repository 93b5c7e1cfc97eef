/*
 * Checks the panel section for one shape: its title, layer choice, placement fields, buttons and
 * text settings. A fake engine is scripted to answer commands with whole views, and the tests
 * compare the requests it saw with what was typed or tapped. start replaces the state and the
 * section together, so one test can go through several shapes. Data runs from widget to request,
 * and back from the engine's answer through the state into the same section.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/base/theme.hpp"
#include "app/design/controls/panel_controls.hpp"
#include "app/design/panel/shape_section.hpp"
#include "app/design/panel/text_settings.hpp"
#include "app/state/app_state.hpp"
#include "app/widgets/dropdown.hpp"
#include "app/widgets/fields.hpp"
#include "app/widgets/kit.hpp"
#include "fixtures.hpp"
#include "section_fixtures.hpp"
#include "testing.hpp"
#include "widget_testing.hpp"
#include "app/startup.hpp"

namespace {

using app_testing::FakeEngineControl;
using app_testing::settle;

// Position and rotation are fixed and not zero, so a request that drops or resets an unchanged
// value fails the comparison.
Json placed(double width, double height) {
  return Json{{"x", 10.0}, {"y", 20.0}, {"width", width}, {"height", height}, {"rotation", 30.0}};
}

Json shapeOf(const char* id, const char* kind, Json layers, Json placement = placed(100, 40)) {
  // The entries are evaluated from left to right: layers[0] is copied before the next entry moves
  // layers away. With the two swapped, the first layer would be read from an emptied value.
  Json shape{{"id", id}, {"name", std::string("Shape ") + id}, {"kind", kind}, {"layer", layers[0]},
             {"layers", std::move(layers)}, {"placement", std::move(placement)}};
  if (std::string(kind) == "text")
    shape["text"] = Json{{"string", "Open"}, {"fontName", "DejaVuSans"}, {"size", 10.0}, {"path", nullptr}};
  return shape;
}

// The engine's successful answer, wrapped in "ok", with the first shape selected, so the array
// must not be empty. The selection has to stand before the shapes entry, which moves the array
// away.
Json viewWith(Json shapes) {
  return Json{{"ok",
               {{"bed", {{"width", 400.0}, {"height", 300.0}, {"maxPower", 1000.0}}},
                {"layers", Json::array({Json{{"id", "L1"}, {"name", "Cut"}}, Json{{"id", "L2"}, {"name", "Engrave"}}})},
                {"selection", Json::array({shapes[0]["id"]})},
                {"shapes", std::move(shapes)}}}};
}

// A shape section over the fake engine, in a window, with
// the design screen's flag held by the test.
class ShapeSectionTest : public app_testing::SectionTest {
 protected:
  ShapeSectionTest() : SectionTest(MORV_FAKE_ENGINE, 900, 700) {}
  // The section goes while the state it shows is still there.
  void TearDown() override {
    delete section_;
    section_ = nullptr;
    SectionTest::TearDown();
  }
  ShapeSection* start(const Json& shape, Json script = Json::object()) {
    // Tests call start repeatedly. The old section was built on the state that is replaced below,
    // so it has to go first.
    delete section_;
    section_ = nullptr;
    // Commands the test did not script are answered with the shape as it was given. A typed
    // placement is therefore not reflected in the view, and the tests look at the request instead.
    for (const char* command : {"open", "placement", "duplicate", "delete", "shapeLayer"})
      if (!script.contains(command)) script[command] = viewWith(Json::array({shape}));
    script["families"] = Json{{"ok", Json::array({"DejaVu Sans"})}};
    script["fontFamily"] = Json{{"ok", "DejaVu Sans"}};
    control_.script(script.dump().c_str());
    state_ = startup::loadState(platform_, engine_);
    window_.window.setPalette(theme::palette());
    // Only records the wanted value and leaves keep_ alone. A changed flag reaches the section
    // through set, as the switch test does by hand.
    auto onKeep = [this](bool keep) { keepSet_.push_back(keep); };
    section_ = new ShapeSection(*state_, shape, keep_, onKeep, &window_.window);
    app_testing::fitWidth(*section_, 380);
    section_->show();
    settle([] { return false; }, 3);
    return section_;
  }
  template <typename T>
  T* part(const char* name) {
    return section_->findChild<T*>(name);
  }
  // Return commits the number. Without it the field would still be in editing and the request
  // might not have been sent yet.
  void type(const char* field, const QString& typed) {
    QLineEdit* text = part<widgets::NumberField>(field)->field();
    app_testing::retype(text, typed);
    QTest::keyClick(text, Qt::Key_Return);
  }
  std::vector<Json> requests(const char* command) { return app_testing::requestsSeen(control_, command); }

  FakeEngineControl control_;
  ShapeSection* section_ = nullptr;
  bool keep_ = true;
  std::vector<bool> keepSet_;
};

TEST(ShapeSectionTurn, RotationKeepsTheRemainderWithTheTypedSign) {
  // Whole turns are dropped and the sign stays: 370 leaves 10, and -370 leaves -10 rather than
  // 350. Angles within a turn, such as -30 and 359.5, pass unchanged.
  const std::pair<double, double> cases[] = {{370, 10}, {-30, -30}, {-370, -10}, {720, 0}, {359.5, 359.5}, {-720, 0}};
  for (const auto& [typed, sent] : cases) {
    EXPECT_EQ(ShapeSection::turned(typed), sent) << typed;
    // -0.0 equals 0 in the check above, so the sign bit is looked at separately. Typing -720 is
    // the case that could give it, as the remainder of a negative number.
    EXPECT_FALSE(std::signbit(ShapeSection::turned(typed)) && sent == 0) << typed << " gives -0";
  }
}

TEST_F(ShapeSectionTest, ADrawingOnTwoLayersIsMixedUntilALayerIsChosen) {
  const Json mixed = shapeOf("D1", "vector", Json::array({"L1", "L2"}));
  // The scripted answer puts the drawing on L2 alone, which is what later turns the mixed row into
  // a plain one.
  start(mixed, {{"shapeLayer", viewWith(Json::array({shapeOf("D1", "vector", Json::array({"L2"}))}))}});
  EXPECT_EQ(part<QLabel>("shapeTitle")->text(), "Shape D1");
  auto* layers = part<widgets::DropdownRow>("shapeLayer");
  ASSERT_NE(layers, nullptr);
  EXPECT_EQ(layers->label(), "All colours");
  // "Mixed" has an empty id and comes first. It is listed only while the drawing is on more than
  // one layer; the plain list below no longer has it.
  const widgets::Dropdown::Entries mixedList{{"", "Mixed"}, {"L1", "Cut"}, {"L2", "Engrave"}};
  EXPECT_EQ(layers->dropdown()->entries(), mixedList);
  EXPECT_EQ(layers->dropdown()->selected(), QString(""));
  app_testing::saveShot(*section_, "shape-section-mixed");
  layers->dropdown()->choose("");  // "Mixed" again
  EXPECT_TRUE(requests("shapeLayer").empty());
  layers->dropdown()->choose("L2");
  const auto sent = requests("shapeLayer");
  ASSERT_EQ(sent.size(), 1U);
  EXPECT_EQ(sent[0].at("layer"), "L2");
  settle([] { return false; }, 5);  // the new view reaches the section
  // The same row and dropdown pointers are used after the new view, so the section has to update
  // these widgets in place. Rebuilding them would leave the pointers dangling.
  EXPECT_EQ(layers->label(), "Layer");
  const widgets::Dropdown::Entries plainList{{"L1", "Cut"}, {"L2", "Engrave"}};
  EXPECT_EQ(layers->dropdown()->entries(), plainList);
  EXPECT_EQ(layers->dropdown()->selected(), QString("L2"));
}

TEST_F(ShapeSectionTest, TypedPlacementsSendTheWholePlacementWithTheSizeWorkedOut) {
  struct Row {
    const char* note;
    Json placement;
    bool keep;
    const char* field;
    const char* typed;
    Json sent;
  };
  // In proportion, the other side is scaled by the same factor: width 100 to 50 turns height 40
  // into 20. With a width of 0 there is no ratio, so height stays 10. A typed 0 becomes 0.1 before
  // scaling, which gives 40 × 0.1 / 100 = 0.04.
  const Row rows[] = {
      {"width, kept in proportion", placed(100, 40), true, "shapeWidth", "50", placed(50, 20)},
      {"width alone", placed(100, 40), false, "shapeWidth", "50", placed(50, 40)},
      {"height, kept in proportion", placed(100, 40), true, "shapeHeight", "20", placed(50, 20)},
      {"height alone", placed(100, 40), false, "shapeHeight", "20", placed(100, 20)},
      {"no width to keep to", placed(0, 10), true, "shapeWidth", "30", placed(30, 10)},
      {"width 0 is raised to 0.1 first", placed(100, 40), true, "shapeWidth", "0", placed(0.1, 0.04)},
  };
  for (const Row& row : rows) {
    keep_ = row.keep;
    start(shapeOf("R1", "vector", Json::array({"L1"}), row.placement));
    type(row.field, row.typed);
    const auto sent = requests("placement");
    ASSERT_EQ(sent.size(), 1U) << row.note;
    // Comparing the dumped text is stricter than comparing values: key order and number form, such
    // as 50.0 against 50, must match too.
    EXPECT_EQ(sent[0].at("placement").dump(), row.sent.dump()) << row.note;
    EXPECT_FALSE(sent[0].contains("live")) << row.note;
  }
  struct Turn {
    const char* typed;
    double sent;
  };
  // The request carries the reduced angle, not the typed one: 370 is sent as 10, while -45 goes
  // out as it is.
  for (const Turn turn : {Turn{"370", 10}, Turn{"-45", -45}}) {
    start(shapeOf("R1", "vector", Json::array({"L1"})));
    type("shapeRotation", turn.typed);
    ASSERT_EQ(requests("placement").size(), 1U);
    Json expected = placed(100, 40);
    expected["rotation"] = turn.sent;
    EXPECT_EQ(requests("placement")[0].at("placement").dump(), expected.dump()) << turn.typed;
  }
  start(shapeOf("R1", "vector", Json::array({"L1"})));
  type("shapeY", "20");  // the value shown: nothing is sent
  type("shapeX", "-5");
  ASSERT_EQ(requests("placement").size(), 1U);
  Json expected = placed(100, 40);
  expected["x"] = -5.0;
  EXPECT_EQ(requests("placement")[0].at("placement").dump(), expected.dump());
}

TEST_F(ShapeSectionTest, TheSwitchAndButtonsActAndARefusalIsNotShown) {
  keep_ = true;
  // Only placement is refused here; duplicate and delete still get the default view from start.
  start(shapeOf("R1", "vector", Json::array({"L1"})), {{"placement", {{"error", "select one shape"}}}});
  part<widgets::SwitchRow>("keepProportions")->tap();
  EXPECT_EQ(keepSet_, std::vector<bool>{false});
  part<panels::TextButton>("duplicateShape")->tap();
  part<panels::TextButton>("deleteShape")->tap();
  EXPECT_EQ(requests("duplicate").size(), 1U);
  EXPECT_EQ(requests("delete").size(), 1U);
  type("shapeX", "1");
  EXPECT_EQ(requests("placement").size(), 1U);
  // Gives an alert time to appear, since checking at once would pass even if one were on its way.
  settle([] { return false; }, 5);
  EXPECT_TRUE(window_.window.findChildren<QWidget*>("alertButton").isEmpty());
  EXPECT_EQ(part<QLabel>("shapeTitle")->text(), "Shape R1");

  // The design screen's flag comes back through the panel.
  section_->set(section_->shape(), false, [this](bool keep) { keepSet_.push_back(keep); });
  EXPECT_FALSE(part<widgets::SwitchRow>("keepProportions")->toggle()->isOn());
}

TEST_F(ShapeSectionTest, OnlyATextShapeHoldsTextSettingsUnderTheLayerRow) {
  for (const char* kind : {"vector", "image"}) {
    start(shapeOf("S1", kind, Json::array({"L1"})));
    // Looked up both through the accessor and by object name, so a settings widget left in the
    // tree without being reported would be found.
    EXPECT_EQ(section_->textSettings(), nullptr) << kind;
    EXPECT_EQ(part<TextSettings>("textSettings"), nullptr) << kind;
    if (std::string(kind) == "vector") app_testing::saveShot(*section_, "shape-section-drawing");
  }
  start(shapeOf("T1", "text", Json::array({"L1"})));
  TextSettings* text = section_->textSettings();
  ASSERT_NE(text, nullptr);
  auto* layer = part<QWidget>("shapeLayer");
  auto* x = part<widgets::NumberField>("shapeX");
  // The widgets may have different parents, so each position is mapped into the section before the
  // heights are compared.
  const int textTop = text->mapTo(section_, QPoint(0, 0)).y();
  EXPECT_GT(textTop, layer->mapTo(section_, QPoint(0, 0)).y());
  EXPECT_LT(textTop, x->mapTo(section_, QPoint(0, 0)).y());
  EXPECT_EQ(text->textField()->toPlainText(), "Open");
  app_testing::saveShot(*section_, "shape-section-text");
}

}  // namespace
