// The inspector column over the real engine: which sections it shows for
// the selection, in which order, which it keeps and which it builds anew,
// the material slot that follows the laser alone, and the design screen
// that builds the column only while the inspector is on.
#include "app/design/panel/side_panel.hpp"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>

#include "app/base/engine.hpp"
#include "app/design/camera/camera_alignment.hpp"
#include "app/design/canvas/design_controller.hpp"
#include "app/design/panel/arrange_section.hpp"
#include "app/design/panel/bed_section.hpp"
#include "app/design/panel/colours_section.hpp"
#include "app/design/panel/material_section.hpp"
#include "app/design/panel/shape_section.hpp"
#include "app/design/tab/design_screen.hpp"
#include "app/laser/link/laser_controller.hpp"
#include "app/shell.hpp"
#include "app/state/app_scope.hpp"
#include "app/widgets/fields.hpp"
#include "app/widgets/kit.hpp"
#include "fixtures.hpp"
#include "section_fixtures.hpp"
#include "testkit/fake_bridge.hpp"
#include "app/startup.hpp"

namespace {

using app_testing::pictureShape;
using app_testing::rectangleShape;
using app_testing::settle;

TEST(SidePanelChoice, TheSelectedShapeIsTheOneEntryWithTheOnlySelectedId) {
  const Json shapes = Json::array(
      {{{"id", "A"}, {"kind", "vector"}}, {{"id", "B"}, {"kind", "image"}}, {{"id", "B"}, {"kind", "text"}}});
  struct Case {
    const char* name;
    Json selection;
    const char* kind;  // of the entry found; null for none
  };
  const Case cases[] = {
      {"nothing selected", Json::array(), nullptr},
      {"one id", Json::array({"A"}), "vector"},
      {"the first entry of a repeated id", Json::array({"B"}), "image"},
      {"an id no entry has", Json::array({"Z"}), nullptr},
      {"two ids", Json::array({"A", "B"}), nullptr},
      {"no selection key", nullptr, nullptr},
  };
  for (const Case& row : cases) {
    Json view = {{"shapes", shapes}};
    if (!row.selection.is_null()) view["selection"] = row.selection;
    const Json* found = side_panel::selectedShape(view);
    if (!row.kind) {
      EXPECT_EQ(found, nullptr) << row.name;
    } else {
      ASSERT_NE(found, nullptr) << row.name;
      EXPECT_EQ((*found)["kind"], row.kind) << row.name;
    }
  }
}

class SidePanelTest : public app_testing::SectionTest {
 protected:
  // D and E: drawings of two colours; S: one colour; P: a picture; G1 and
  // G2: one group.
  void SetUp() override {
    Json first = rectangleShape("G1", 10, 200, 30, 30);
    Json second = rectangleShape("G2", 60, 200, 30, 30);
    first["groupID"] = "G";
    second["groupID"] = "G";
    open(app_testing::designWith({rectangleShape("D", 10, 10, 40, 40, {"#FF0000", "#000000"}),
                                  rectangleShape("E", 60, 10, 40, 40, {"#00FF00", "#000000"}),
                                  rectangleShape("S", 110, 10, 40, 40), pictureShape("P", 200, 10, 40, 40), first,
                                  second}));
    scope_ = std::make_unique<AppScope>(*state_, window_.window);
  }
  void TearDown() override {
    panel_.reset();
    scope_.reset();
    SectionTest::TearDown();
  }
  SidePanel& panel() {
    if (!panel_) {
      panel_ = std::make_unique<SidePanel>([this](const QString& sentence) { problems_.push_back(sentence); }, true,
                                           [this](bool keep) { kept_.push_back(keep); }, &window_.window);
      panel_->setGeometry(0, 0, 380, 700);
      panel_->show();
    }
    return *panel_;
  }
  // The keys shown, joined by " | ".
  std::string keys() {
    settle([] { return false; }, 5);
    return panel().keys().join(" | ").toStdString();
  }
  void deselect() { ASSERT_EQ(runAfterWork("selectIds", Json{{"ids", Json::array()}}), ""); }

  std::unique_ptr<AppScope> scope_;
  std::unique_ptr<SidePanel> panel_;
  std::vector<QString> problems_;
  std::vector<bool> kept_;
};

TEST_F(SidePanelTest, TheSectionsFollowTheSelectionInTheirOrder) {
  struct Case {
    const char* name;
    std::vector<std::string> selection;
    const char* keys;
  };
  const Case cases[] = {
      {"nothing selected", {}, "layers | jobOrigin | bed"},
      {"a drawing of two colours", {"D"}, "shape D | tools D | colours D | layers | jobOrigin | bed"},
      {"a drawing of one colour has no colours", {"S"}, "shape S | tools S | layers | jobOrigin | bed"},
      {"a picture", {"P"}, "shape P | tools P | photo P | layers | jobOrigin | bed"},
      {"two shapes: arrange and no shape sections", {"D", "E"}, "arrange | layers | jobOrigin | bed"},
  };
  for (const Case& row : cases) {
    select(row.selection);
    EXPECT_EQ(keys(), row.keys) << row.name;
  }
  // Selecting a member of a group selects the group: arrange, as for two.
  ASSERT_EQ(runAfterWork("select", Json{{"id", "G1"}}), "");
  EXPECT_EQ(view()["selection"].size(), 2u);
  EXPECT_EQ(keys(), "arrange | layers | jobOrigin | bed");
}

TEST_F(SidePanelTest, ATextGetsItsSettingsAndTextFieldsShowWhileTheDesignHasVariableText) {
  EXPECT_EQ(keys(), "layers | jobOrigin | bed");
  ASSERT_EQ(
      state_->run("addText", Json{{textSettingsMember, {{"string", "No. {serial}"}, {"fontName", "DejaVuSans"}, {"size", 10}}}}),
      "");
  ASSERT_EQ(view().value("hasVariableText", false), true);
  // The new text is selected: its shape card holds the text settings.
  const std::string text = view()["selection"][0].get<std::string>();
  EXPECT_EQ(keys(), "shape " + text + " | tools " + text + " | textFields | layers | jobOrigin | bed");
  auto* shapeCard = qobject_cast<ShapeSection*>(panel().section(QString::fromStdString("shape " + text)));
  ASSERT_NE(shapeCard, nullptr);
  EXPECT_NE(shapeCard->textSettings(), nullptr);
  deselect();
  EXPECT_EQ(keys(), "textFields | layers | jobOrigin | bed");
  select({"D"});
  EXPECT_EQ(keys(), "shape D | tools D | colours D | textFields | layers | jobOrigin | bed");
  ASSERT_EQ(state_->run("undo"), "");
  EXPECT_EQ(view().value("hasVariableText", true), false);
  EXPECT_EQ(keys(), "shape D | tools D | colours D | layers | jobOrigin | bed");
}

TEST_F(SidePanelTest, AnotherShapeGetsFreshSectionsAndTheRestStay) {
  select({"D"});
  keys();
  QPointer<QWidget> shapeCard = panel().section("shape D");
  QPointer<QWidget> tools = panel().section("tools D");
  QPointer<QWidget> colours = panel().section("colours D");
  QPointer<QWidget> origin = panel().section("jobOrigin");
  QPointer<QWidget> bed = panel().section("bed");
  QPointer<QWidget> layers = panel().section("layers");
  ASSERT_TRUE(shapeCard && tools && colours && origin && bed && layers);
  const auto typedX = [&] { return panel().section("shape D")->findChild<widgets::NumberField*>("shapeX")->field(); };
  // Half typed, not sent.
  QLineEdit* x = typedX();
  x->setFocus();
  x->selectAll();
  QTest::keyClicks(x, "123");
  // A command that keeps the selection keeps the sections, and what is
  // being typed.
  ASSERT_EQ(state_->run("colourLayer", Json{{"colour", "#FF0000"}, {"layer", "F"}}), "");
  keys();
  EXPECT_EQ(panel().section("shape D"), shapeCard.data());
  EXPECT_EQ(panel().section("tools D"), tools.data());
  EXPECT_EQ(panel().section("colours D"), colours.data());
  EXPECT_EQ(typedX()->text(), "123");
  select({"E"});
  EXPECT_EQ(keys(), "shape E | tools E | colours E | layers | jobOrigin | bed");
  EXPECT_TRUE(shapeCard.isNull());
  EXPECT_TRUE(tools.isNull());
  EXPECT_TRUE(colours.isNull());
  EXPECT_EQ(panel().section("jobOrigin"), origin.data());
  EXPECT_EQ(panel().section("bed"), bed.data());
  EXPECT_EQ(panel().section("layers"), layers.data());
  // Back to the first: new cards, the half-typed value gone.
  select({"D"});
  keys();
  ASSERT_NE(panel().section("shape D"), nullptr);
  EXPECT_EQ(typedX()->text(), "10");
  EXPECT_EQ(panel().section("colours E"), nullptr);
  EXPECT_EQ(shape("D")["placement"]["x"], 10);
  // The arrange card is the same for any two or more.
  select({"D", "E"});
  keys();
  QPointer<QWidget> arrange = panel().section("arrange");
  select({"D", "P", "S"});
  EXPECT_EQ(keys(), "arrange | layers | jobOrigin | bed");
  EXPECT_EQ(panel().section("arrange"), arrange.data());
}

TEST_F(SidePanelTest, TheShapeCardHasTheScreensKeepProportionsFlag) {
  select({"S"});
  keys();
  auto* keep = panel().section("shape S")->findChild<widgets::SwitchRow*>("keepProportions");
  ASSERT_NE(keep, nullptr);
  EXPECT_TRUE(keep->toggle()->isOn());
  keep->tap();
  EXPECT_EQ(kept_, std::vector<bool>{false});
  // The screen stores the flag and hands it back; a change of shape keeps it.
  panel().setKeepProportions(false);
  keys();
  EXPECT_FALSE(panel().section("shape S")->findChild<widgets::SwitchRow*>("keepProportions")->toggle()->isOn());
  select({"D"});
  keys();
  EXPECT_FALSE(panel().section("shape D")->findChild<widgets::SwitchRow*>("keepProportions")->toggle()->isOn());
}

TEST_F(SidePanelTest, ACardWiderThanTheColumnPushesNothingPastItsEdge) {
  select({"D", "E"});
  keys();
  // Narrower than the arrange and bed cards' rows need.
  panel().setGeometry(0, 0, 300, 700);
  settle([] { return false; }, 5);
  EXPECT_EQ(panel().widget()->width(), panel().viewport()->width());
  EXPECT_EQ(panel().section("bed")->geometry().right(), panel().viewport()->width() - 17);
}

TEST_F(SidePanelTest, TheSectionsReportThroughTheProblemAction) {
  // Combining a photo is refused by the engine.
  select({"D", "P"});
  keys();
  auto* arrange = qobject_cast<ArrangeSection*>(panel().section("arrange"));
  ASSERT_NE(arrange, nullptr);
  QMenu* menu = arrange->openCombineMenu();
  menu->actions()[0]->trigger();
  menu->close();
  ASSERT_EQ(problems_.size(), 1u);
  EXPECT_EQ(problems_[0], "Photos can't be combined.");
  // Reading the bed with no laser connected.
  auto* bed = qobject_cast<BedSection*>(panel().section("bed"));
  ASSERT_NE(bed, nullptr);
  bed->readFromLaser();
  settle([&] { return problems_.size() == 2; }, 50);
  ASSERT_EQ(problems_.size(), 2u);
  EXPECT_EQ(problems_[1], "Connect to the laser on the Laser tab first.");
}

TEST_F(SidePanelTest, TheMaterialCardFollowsTheBridgeAndItsCameraModel) {
  select({"D"});
  const std::string withoutMaterial = "shape D | tools D | colours D | layers | jobOrigin | bed";
  const std::string withMaterial = "shape D | tools D | colours D | material | layers | jobOrigin | bed";
  EXPECT_EQ(keys(), withoutMaterial);
  QPointer<QWidget> colours = panel().section("colours D");
  QPointer<QWidget> layers = panel().section("layers");
  MaterialSlot* slot = panel().materialSlot();
  EXPECT_FALSE(slot->isVisibleTo(&panel())) << "an empty slot takes no room";

  testkit::FakeBridge bridge;
  bridge.SetName("Workshop");
  const auto connectBridge = [&] {
    bool used = false;
    state_->laser().useBridge("127.0.0.1", bridge.Port(), [&](std::optional<BridgeError> failure) {
      EXPECT_FALSE(failure.has_value());
      used = true;
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return used; }, 10000));
  };
  connectBridge();
  EXPECT_EQ(slot->bridge(), nullptr) << "no camera model for this bridge";
  EXPECT_EQ(keys(), withoutMaterial);

  // A model stored for it counts from the underlay's next notification on.
  (void)state_->prefs().set("camera.model.Workshop", Json{{"homography", Json::array()}});
  state_->underlay().setEnabled(true);
  EXPECT_EQ(slot->bridge(), state_->laser().bridge());
  EXPECT_EQ(keys(), withMaterial);
  EXPECT_NE(qobject_cast<MaterialSection*>(panel().section("material")), nullptr);
  EXPECT_TRUE(slot->isVisibleTo(&panel()));

  state_->laser().disconnectBridge();
  EXPECT_EQ(slot->bridge(), nullptr);
  EXPECT_EQ(panel().section("material"), nullptr);
  EXPECT_EQ(keys(), withoutMaterial);

  // Connecting to a lined-up bridge brings the card by itself; the rest of
  // the panel was left as it was throughout.
  connectBridge();
  EXPECT_EQ(keys(), withMaterial);
  EXPECT_EQ(slot->bridge(), state_->laser().bridge());
  EXPECT_EQ(panel().section("colours D"), colours.data());
  EXPECT_EQ(panel().section("layers"), layers.data());
  state_->underlay().setEnabled(false);
  state_->laser().disconnectBridge();
  EXPECT_EQ(keys(), withoutMaterial);
}

// A wheel notch over the column's controls changes no setting; over a
// drop-down it scrolls the column (a stepper's buttons pass the wheel on as
// every button does, which only the window system's own events show).
TEST_F(SidePanelTest, TheWheelOverTheColumnsControlsChangesNoSetting) {
  struct Row {
    const char* name;
    const char* layer;
    const char* control;
    bool scrolls;
  };
  const Row rows[] = {
      {"the dither drop-down", "I", "ditherChoice", true},
      {"the layer's mode drop-down", "L", "layer_mode", false},
      {"the tabs stepper's plus", "L", "layer_tabCount", false},
  };
  for (const Row& row : rows) {
    ASSERT_EQ(state_->run("currentLayer", Json{{"id", row.layer}}), "") << row.name;
    panel().resize(380, 260);
    settle([] { return false; }, 5);
    QWidget* control = panel().findChild<QWidget*>(row.control);
    ASSERT_NE(control, nullptr) << row.name;
    if (auto* stepper = qobject_cast<widgets::StepperRow*>(control)) control = stepper->plus();
    const std::string layers = view()["layers"].dump();
    panel().verticalScrollBar()->setValue(0);
    const QPointF at(4, 4);
    QWheelEvent wheel(at, control->mapToGlobal(at), {}, QPoint(0, -120), Qt::NoButton, {}, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(control, &wheel);
    settle([] { return false; }, 5);
    EXPECT_EQ(view()["layers"].dump(), layers) << row.name;
    if (row.scrolls) {
      EXPECT_GT(panel().verticalScrollBar()->value(), 0) << row.name;
    }
  }
}

// A turn typed past a whole circle reads as the engine holds it once it is
// committed, before the focus leaves the field.
TEST_F(SidePanelTest, RotationShowsTheTurnTheEngineHoldsAfterReturn) {
  select({"S"});
  settle([] { return false; }, 5);
  auto field = [this] {
    return panel().section("shape S")->findChild<widgets::NumberField*>("shapeRotation")->field();
  };
  field()->setFocus();
  app_testing::retype(field(), "-370");
  QTest::keyClick(field(), Qt::Key_Return);
  settle([] { return false; }, 5);
  EXPECT_EQ(shape("S")["placement"]["rotation"], -10.0);
  EXPECT_EQ(field()->text(), "-10");
  field()->clearFocus();
  settle([] { return false; }, 5);
  EXPECT_EQ(field()->text(), "-10");
}

// The design screen over the real engine, in a window under an AppScope.
class SidePanelScreenTest : public SidePanelTest {
 protected:
  DesignScreen& screen() {
    if (!screen_) {
      window_.window.resize(1280, 760);
      screen_ = std::make_unique<DesignScreen>(*state_, controller_, &window_.window);
      screen_->resize(window_.window.size());
      screen_->show();
      settle();
    }
    return *screen_;
  }
  void TearDown() override {
    screen_.reset();
    SidePanelTest::TearDown();
  }

  DesignController controller_;
  std::unique_ptr<DesignScreen> screen_;
};

TEST_F(SidePanelScreenTest, TheColumnIsBuiltOnlyWhileTheInspectorIsOn) {
  ASSERT_NE(screen().sidePanel(), nullptr);
  EXPECT_EQ(screen().sidePanel()->width(), 380);
  EXPECT_EQ(screen().sidePanel()->geometry().right(), screen().width() - 1);
  controller_.toggleInspector();
  settle();
  EXPECT_EQ(screen().sidePanel(), nullptr);
  EXPECT_EQ(screen().findChild<SidePanel*>(), nullptr);
  // Nothing of it follows the design meanwhile.
  select({"D"});
  settle();
  EXPECT_EQ(screen().findChild<ColoursSection*>(), nullptr);
  controller_.toggleInspector();
  settle();
  ASSERT_NE(screen().sidePanel(), nullptr);
  EXPECT_EQ(screen().sidePanel()->keys().join(" | ").toStdString(),
            "shape D | tools D | colours D | layers | jobOrigin | bed");
}

TEST_F(SidePanelScreenTest, TheKeepProportionsSwitchSetsTheScreensFlag) {
  select({"S"});
  EXPECT_TRUE(screen().keepProportions());
  const auto keep = [&] {
    return screen().sidePanel()->section("shape S")->findChild<widgets::SwitchRow*>("keepProportions");
  };
  keep()->tap();
  settle();
  EXPECT_FALSE(screen().keepProportions());
  EXPECT_FALSE(keep()->toggle()->isOn());
  // Held by the screen: the column built anew shows it too.
  controller_.toggleInspector();
  controller_.toggleInspector();
  settle();
  EXPECT_FALSE(keep()->toggle()->isOn());
}

TEST_F(SidePanelScreenTest, TheSectionsProblemsShowInCantDoThat) {
  select({"D", "P"});
  settle();
  auto* arrange = qobject_cast<ArrangeSection*>(screen().sidePanel()->section("arrange"));
  ASSERT_NE(arrange, nullptr);
  QMenu* menu = arrange->openCombineMenu();
  menu->actions()[0]->trigger();
  menu->close();
  settle([&] { return window_.window.findChild<QLabel*>("alertTitle") != nullptr; }, 50);
  auto* title = window_.window.findChild<QLabel*>("alertTitle");
  auto* message = window_.window.findChild<QLabel*>("alertMessage");
  ASSERT_TRUE(title && message);
  EXPECT_EQ(title->text(), "Can't do that");
  EXPECT_EQ(message->text(), "Photos can't be combined.");
}

// The whole window with the column, to be looked at: nothing, one shape and
// two shapes selected.
TEST(SidePanelGallery, TheWindowWithTheColumn) {
  app_testing::Folder folder;
  const std::filesystem::path home = folder.path / "home";
  std::filesystem::create_directories(home);
  app_testing::put(home / "current.morv",
                   app_testing::designWith({rectangleShape("D", 40, 40, 120, 80, {"#FF0000", "#000000"}),
                                            rectangleShape("S", 200, 60, 80, 80), pictureShape("P", 300, 180, 60, 60)})
                       .dump());
  app_testing::FakePlatform platform(home);
  Engine engine = Engine::open({MORV_ENGINE_LIBRARY});
  std::unique_ptr<AppState> state = startup::loadState(platform, engine);
  {
    Shell shell;
    AppScope scope(*state, shell);
    shell.attach();
    shell.resize(1280, 800);
    shell.show();
    settle();
    const std::pair<std::vector<std::string>, const char*> shots[] = {{{}, "side-panel-nothing"},
                                                                      {{"D"}, "side-panel-one"},
                                                                      {{"D", "S"}, "side-panel-two"},
                                                                      {{"P"}, "side-panel-picture"}};
    for (const auto& [ids, name] : shots) {
      ASSERT_EQ(state->run("selectIds", Json{{"ids", ids}}), "");
      settle();
      app_testing::saveShot(shell, name);
    }
    // A lined-up bridge in use: the material card above the layers.
    testkit::FakeBridge bridge;
    bridge.SetName("Workshop");
    (void)state->prefs().set("camera.model.Workshop", Json{{"homography", Json::array()}});
    bool used = false;
    state->laser().useBridge("127.0.0.1", bridge.Port(), [&](std::optional<BridgeError>) { used = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return used; }, 10000));
    // The picture's preview is work on the design: a selection waits for it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !state->working(); }, 10000));
    ASSERT_EQ(state->run("selectIds", Json{{"ids", {"D"}}}), "");
    settle();
    auto* panel = shell.findChild<SidePanel*>();
    ASSERT_NE(panel, nullptr);
    panel->ensureWidgetVisible(panel->section("material"));
    settle();
    app_testing::saveShot(shell, "side-panel-material");
    state->laser().disconnectBridge();
  }
}

}  // namespace
