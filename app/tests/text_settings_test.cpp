/*
 * Checks how the text settings panel turns edits into "setText" requests, and how it follows the
 * design it is given. Most tests script the fake engine, load a state from it, build the panel on
 * one text shape, work its controls and compare the specs that went out. The fake engine answers
 * an edit with the view it was scripted with, so an edit doesn't stick and the next one starts
 * from the same settings again. The last two tests use the real engine instead, to see an edit
 * change the design and a refused edit leave it alone.
 */
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <memory>
#include <optional>
#include <string>

#include "app/base/engine.hpp"
#include "app/base/theme.hpp"
#include "app/design/controls/panel_controls.hpp"
#include "app/design/panel/text_settings.hpp"
#include "app/state/app_state.hpp"
#include "app/widgets/fields.hpp"
#include "app/widgets/kit.hpp"
#include "fixtures.hpp"
#include "section_fixtures.hpp"
#include "testing.hpp"
#include "widget_testing.hpp"
#include "app/startup.hpp"

namespace {

using app_testing::FakeEngineControl;
using app_testing::FakePlatform;
using app_testing::Folder;
using app_testing::settle;

// One text shape as the engine's view lists it. Its id and layer must match the selection and the
// layer that viewOf writes around it.
Json textShape(Json settings) {
  return Json{{"id", "T1"},
              {"name", "Hello"},
              {"kind", "text"},
              {"layer", "L1"},
              {"layers", Json::array({"L1"})},
              {"placement", {{"x", 10.0}, {"y", 20.0}, {"width", 40.0}, {"height", 10.0}, {"rotation", 0.0}}},
              {"text", std::move(settings)}};
}

Json straight(const char* string = "Hello", double size = 10) {
  // The path is an explicit null, and specs are compared whole, so an edit that leaves the guide
  // alone must send the null along. Choosing "straight" for a guided text is different: there the
  // key is left out.
  return Json{{"string", string}, {"fontName", "DejaVuSans"}, {"size", size}, {"path", nullptr}};
}

Json guided(const char* kind, double size = 10) {
  Json settings = straight("Hello", size);
  // Radius 30 and position 0.25 differ from what a newly chosen arc gets for this size, 40 and
  // 0.5, so a test can tell a kept guide from a fresh one.
  settings["path"] = Json{{"kind", kind},        {"radius", 30.0},     {"bottom", false}, {"points", Json::array()},
                          {"closed", false},     {"reversed", false},  {"position", 0.25}};
  return settings;
}

Json viewOf(const Json& shape) {
  return Json{{"ok",
               {{"bed", {{"width", 400.0}, {"height", 300.0}, {"maxPower", 1000.0}}},
                {"layers", Json::array({Json{{"id", "L1"}, {"name", "Cut"}}})},
                {"selection", Json::array({"T1"})},
                {"shapes", Json::array({shape})}}}};
}

// Text settings over the fake engine, in a window.
class TextSettingsTest : public app_testing::SectionTest {
 protected:
  TextSettingsTest() : SectionTest(MORV_FAKE_ENGINE, 900, 700) {}
  // The section goes while the state it shows is still there.
  void TearDown() override {
    delete settings_;
    settings_ = nullptr;
    SectionTest::TearDown();
  }
  // Builds everything anew from the settings and a script. "open" is always set from the settings;
  // the other answers are filled in only where the test gave none of its own. The tests count
  // requests from the latest script on, which is why a loop can call this for each row and expect
  // one request every time.
  TextSettings* start(const Json& settings, Json script = Json::object()) {
    const Json shape = textShape(settings);
    script["open"] = viewOf(shape);
    if (!script.contains("setText")) script["setText"] = viewOf(shape);
    if (!script.contains("families"))
      script["families"] = Json{{"ok", Json::array({"DejaVu Sans", "DejaVu Serif"})}};
    if (!script.contains("fontFamily")) script["fontFamily"] = Json{{"ok", "DejaVu Sans"}};
    // The panel refers to the state, so it has to go before state_ is replaced below.
    delete settings_;
    settings_ = nullptr;
    // The script must be in place before loadState, which opens the design through the engine.
    control_.script(script.dump().c_str());
    state_ = startup::loadState(platform_, engine_);
    return build(shape);
  }
  // Replaces the panel alone and keeps the state and script, for tests that need a second panel in
  // the same run.
  TextSettings* build(const Json& shape) {
    delete settings_;
    settings_ = new TextSettings(*state_, shape, &window_.window);
    window_.window.setPalette(theme::palette());
    app_testing::fitWidth(*settings_, 380);
    settings_->show();
    // The condition never holds: this gives the event loop a few turns to lay out and show the
    // panel, and waits for nothing in particular.
    settle([] { return false; }, 3);
    return settings_;
  }
  // The specs in the order they were sent, so an index matches the order of a test's actions.
  std::vector<Json> sent() {
    std::vector<Json> specs;
    for (const Json& request : app_testing::requestsSeen(control_, "setText")) specs.push_back(request.at("spec"));
    return specs;
  }
  template <typename T>
  T* part(const char* name) {
    return settings_->findChild<T*>(name);
  }
  bool shows(const char* name) {
    auto* widget = settings_->findChild<QWidget*>(name);
    // False both for a part that doesn't exist and for one that is hidden. It asks relative to the
    // panel, so the window itself needn't be shown.
    return widget && widget->isVisibleTo(settings_);
  }
  void typeInto(const char* field, const QString& typed) {
    QLineEdit* text = part<widgets::NumberField>(field)->field();
    app_testing::retype(text, typed);
    // Return is what commits the number; typing alone isn't relied on to send it.
    QTest::keyClick(text, Qt::Key_Return);
  }

  FakeEngineControl control_;
  TextSettings* settings_ = nullptr;
};

TEST(TextSettingsFields, AFieldIsABraceSomethingAndABrace) {
  // There must be at least one character between an opening brace and a later closing one. A space
  // is enough, so "{ }" holds a field and "{}" doesn't; "}x{" has its braces in the wrong order,
  // and a second opening brace, as in "{{x}", does no harm.
  const std::pair<const char*, bool> cases[] = {{"No. {serial}", true}, {"{}", false}, {"a{b}c", true}, {"{", false},
                                                {"}x{", false},         {"{{x}", true}, {"{ }", true},   {"", false}};
  for (const auto& [text, holds] : cases) EXPECT_EQ(TextSettings::holdsField(text), holds) << text;
}

TEST_F(TextSettingsTest, ATypedTextIsSentWithoutOuterLineFeedsAndOnlyWhenItChanged) {
  struct Row {
    const char* typed;
    std::optional<const char*> sent;  // none: nothing goes out
  };
  const Row rows[] = {
      {"World\n\n", "World"},           // trailing line feeds dropped
      {"\n Hi there \n", " Hi there "},  // both ends; the spaces stay
      {"Hello\n\n", std::nullopt},       // no change once trimmed
      {"Two\nlines", "Two\nlines"},
  };
  for (const Row& row : rows) {
    start(straight());
    part<panels::TextEntry>("textSettingsText")->setPlainText(row.typed);
    panels::TextButton* apply = part<panels::TextButton>("applyText");
    // The button compares the field as typed, while the sending compares it trimmed. For
    // "Hello\n\n" the button therefore has an action, yet the tap sends nothing.
    ASSERT_TRUE(apply->hasAction()) << row.typed << ": the field differs from the text";
    apply->tap();
    const auto specs = sent();
    if (!row.sent) {
      EXPECT_TRUE(specs.empty()) << row.typed;
      continue;
    }
    ASSERT_EQ(specs.size(), 1U) << row.typed;
    // The spec carries the complete settings with one key changed, not just the difference, so the
    // font, size and path must come through untouched.
    Json expected = straight();
    expected["string"] = *row.sent;
    EXPECT_EQ(specs[0].dump(), expected.dump()) << row.typed;
  }
  // Ctrl+Return submits as the button does.
  start(straight());
  auto* field = part<panels::TextEntry>("textSettingsText");
  EXPECT_FALSE(part<panels::TextButton>("applyText")->hasAction());
  field->setFocus();
  // Selecting everything first makes the typed "Sign" replace "Hello" instead of adding to it.
  field->selectAll();
  QTest::keyClicks(field, "Sign");
  EXPECT_TRUE(part<panels::TextButton>("applyText")->hasAction()) << "each keystroke updates the button";
  QTest::keyClick(field, Qt::Key_Return, Qt::ControlModifier);
  ASSERT_EQ(sent().size(), 1U);
  EXPECT_EQ(sent()[0].at("string"), "Sign");
}

TEST_F(TextSettingsTest, TheFieldFollowsTheDesignOnlyWhenItsTextChanged) {
  TextSettings* settings = start(straight("{serial} left"));
  EXPECT_TRUE(shows("fieldsNote"));
  auto* field = part<panels::TextEntry>("textSettingsText");
  EXPECT_EQ(field->toPlainText(), "{serial} left");
  // A draft not yet applied. The size change below keeps it because the design's string is the
  // same; the change of string after that overwrites it. Neither call to set may send anything
  // back to the engine.
  field->setPlainText("Draft");
  settings->set(textShape(straight("{serial} left", 12)));  // another edit, same text
  EXPECT_EQ(field->toPlainText(), "Draft");
  EXPECT_TRUE(part<panels::TextButton>("applyText")->hasAction());
  settings->set(textShape(straight("{}")));  // an undo of the text
  EXPECT_EQ(field->toPlainText(), "{}");
  EXPECT_FALSE(part<panels::TextButton>("applyText")->hasAction());
  EXPECT_FALSE(shows("fieldsNote"));
  EXPECT_TRUE(sent().empty());
}

TEST_F(TextSettingsTest, TheFontListSelectsTheFamilyOrShowsItsNameAndAPickSendsTheRegularFace) {
  // A face that isn't installed: the engine names Helvetica, which the list lacks.
  start(straight(), {{"fontFamily", {{"ok", "Helvetica"}}},
                     {"fontName", Json::array({Json{{"ok", "DejaVuSerif"}}, Json{{"ok", nullptr}}})}});
  // The two scripted "fontName" answers are used in turn: "DejaVuSerif" for the first pick and
  // null for the second.
  auto* fonts = part<panels::FontList>("fontFamily");
  EXPECT_EQ(fonts->selectedValue(), std::nullopt);
  EXPECT_EQ(fonts->placeholderText(), "Helvetica");
  // A wheel turned over the list while the panel scrolls picks nothing.
  QWheelEvent wheel(QPointF(5, 5), fonts->mapToGlobal(QPointF(5, 5)), {}, QPoint(0, -120), Qt::NoButton, {},
                    Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(fonts, &wheel);
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(fonts->selectedValue(), std::nullopt);
  // Entry 1 is the family "DejaVu Serif". The panel asks the engine for that family's face and
  // sends the face's name, not the family's.
  fonts->pick(1);
  ASSERT_EQ(sent().size(), 1U);
  Json expected = straight();
  expected["fontName"] = "DejaVuSerif";
  EXPECT_EQ(sent()[0].dump(), expected.dump());
  fonts->pick(0);  // no regular face: nothing is sent
  EXPECT_EQ(sent().size(), 1U);
  // The second pick did ask for a face, which shows that it was the null answer that stopped the
  // sending and not a pick that went unnoticed.
  EXPECT_EQ(app_testing::requestsSeen(control_, "fontName").at(1).at("family"), "DejaVu Sans");

  // Listed: selected. The families are asked once a run, the family at every build.
  control_.script(Json{{"fontFamily", {{"ok", "DejaVu Serif"}}}, {"families", {{"ok", Json::array()}}}}.dump().c_str());
  // The new script answers "families" with an empty list, so the two entries found below can only
  // be those remembered from the first panel.
  build(textShape(straight()));
  fonts = part<panels::FontList>("fontFamily");
  EXPECT_EQ(fonts->selectedValue(), "DejaVu Serif");
  EXPECT_EQ(fonts->entries().size(), 2U);
  EXPECT_TRUE(app_testing::requestsSeen(control_, "families").empty());
  settings_->set(textShape(straight()));
  // One question from the build and one from the set just above.
  EXPECT_EQ(app_testing::requestsSeen(control_, "fontFamily").size(), 2U);
  // Bounds the height of the open list: visible rows times the height of a row is at most 400
  // pixels.
  EXPECT_LE(fonts->maxVisibleItems() * fonts->view()->sizeHintForRow(0), 400);
}

TEST_F(TextSettingsTest, SizeAndTheGuideChoiceSendTheEditedSettings) {
  struct Row {
    double size;
    double radius;
  };
  // A new arc's radius is four times the text size, but at least 20: size 10 gives 40 and 6 gives
  // 24, while 4 would give 16 and 3 would give 12, so both are raised to 20.
  for (const Row row : {Row{10, 40}, Row{4, 20}, Row{6, 24}, Row{3, 20}}) {
    start(straight("Hello", row.size));
    auto* guide = part<widgets::Segmented>("guideChoice");
    ASSERT_EQ(guide->entries().size(), 2U) << "no \"On a shape\" for a straight text";
    EXPECT_EQ(guide->selected(), "straight");
    EXPECT_TRUE(shows("straightNote"));
    EXPECT_FALSE(shows("positionSlider"));
    // This must send nothing, or the count of one after the next choice would be off.
    guide->choose(0);  // the selected one: no change
    guide->choose(1);
    ASSERT_EQ(sent().size(), 1U);
    Json expected = straight("Hello", row.size);
    expected["path"] = Json{{"kind", "arc"},   {"radius", row.radius}, {"bottom", false}, {"points", Json::array()},
                            {"closed", false}, {"reversed", false},    {"position", 0.5}};
    EXPECT_EQ(sent()[0].dump(), expected.dump()) << row.size;
  }
  // Goes on with the panel of the last row, whose arc request is still counted, so this edit is
  // the second.
  typeInto("fontSize", "0.1");
  ASSERT_EQ(sent().size(), 2U);
  EXPECT_EQ(sent()[1].at("size"), 0.5) << "raised to the smallest size";
}

TEST_F(TextSettingsTest, AnArcHasRadiusSidePositionAndGoesStraightWithoutItsGuide) {
  start(guided("arc"));
  auto* guide = part<widgets::Segmented>("guideChoice");
  EXPECT_EQ(guide->selected(), "arc");
  EXPECT_TRUE(shows("arcRadius"));
  EXPECT_TRUE(shows("arcSide"));
  EXPECT_FALSE(shows("otherSide"));
  EXPECT_FALSE(shows("straightNote"));
  EXPECT_EQ(part<QLabel>("positionLabel")->text(), "Position along the arc");
  // The slider works in thousandths of the path: 0.25 stands at 250, and the 800 set further down
  // is sent as 0.8.
  EXPECT_EQ(part<QSlider>("positionSlider")->value(), 250);
  EXPECT_EQ(part<widgets::NumberField>("arcRadius")->field()->text(), "30");
  app_testing::saveShot(*settings_, "text-settings-arc");

  guide->choose(1);  // "Arc" again keeps the guide
  EXPECT_TRUE(sent().empty());
  typeInto("arcRadius", "0");
  part<widgets::Segmented>("arcSide")->choose(1);
  part<QSlider>("positionSlider")->setValue(800);
  guide->choose(0);
  // Four actions, four requests in the same order: radius, side, position, straight.
  const auto specs = sent();
  ASSERT_EQ(specs.size(), 4U);
  EXPECT_EQ(specs[0].at("path").at("radius"), 1.0) << "raised to 1 mm";
  EXPECT_EQ(specs[1].at("path").at("bottom"), true);
  // The radius of 1 from the request before isn't carried over, since the scripted answer put the
  // design back to 30. Each spec is thus the design's settings with a single change.
  EXPECT_EQ(specs[1].at("path").at("radius"), 30.0) << "one key at a time";
  EXPECT_EQ(specs[2].at("path").at("position"), 0.8);
  EXPECT_FALSE(specs[3].contains("path"));
  EXPECT_EQ(specs[3].at("string"), "Hello");
}

// The wheel over "Position along the arc" moves nothing: it is the
// column's.
TEST_F(TextSettingsTest, TheWheelOverThePositionSliderSendsNothing) {
  start(guided("arc"));
  auto* slider = part<QSlider>("positionSlider");
  const QPointF at(slider->width() / 2.0, slider->height() / 2.0);
  // Both directions, because the slider stands at 250 and could move either way.
  for (const int notch : {-120, 120}) {
    QWheelEvent wheel(at, slider->mapToGlobal(at), {}, QPoint(0, notch), Qt::NoButton, {}, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(slider, &wheel);
  }
  // Gives a change that was put off to the event loop the chance to show up before the checks.
  settle([] { return false; }, 3);
  EXPECT_EQ(slider->value(), 250);
  EXPECT_TRUE(sent().empty());
}

TEST_F(TextSettingsTest, TextOnAShapeShowsItsChoiceTheOtherSideAndLosesTheChoiceWhenStraight) {
  TextSettings* settings = start(guided("outline"));
  auto* guide = part<widgets::Segmented>("guideChoice");
  // The third choice exists only while the text has a guide that isn't an arc. Its key is "shape",
  // though the path's kind is "outline".
  ASSERT_EQ(guide->entries().size(), 3U);
  EXPECT_EQ(guide->entries()[2].second, "On a shape");
  EXPECT_EQ(guide->selected(), "shape");
  EXPECT_TRUE(shows("otherSide"));
  EXPECT_FALSE(shows("arcRadius"));
  EXPECT_EQ(part<QLabel>("positionLabel")->text(), "Position along the shape");
  app_testing::saveShot(*settings_, "text-settings-on-a-shape");
  // Choosing the selected entry must not send, or the guide taken from the shape could be
  // replaced.
  guide->choose(2);
  EXPECT_TRUE(sent().empty());
  part<widgets::SwitchRow>("otherSide")->tap();
  guide->choose(0);
  const auto specs = sent();
  ASSERT_EQ(specs.size(), 2U);
  EXPECT_EQ(specs[0].at("path").at("reversed"), true);
  EXPECT_EQ(specs[0].at("path").at("kind"), "outline");
  EXPECT_FALSE(specs[1].contains("path"));

  // Once the design's text is straight there is no shape to return to, so the third choice goes.
  // The same control is kept and only its entries change.
  settings->set(textShape(straight()));
  EXPECT_EQ(guide->entries().size(), 2U);
  EXPECT_FALSE(shows("otherSide"));
  EXPECT_TRUE(shows("straightNote"));
}

// The real engine outlines the edited text again.
TEST(TextSettingsEngine, AnArcChosenForARealTextBendsItsOutline) {
  // The order of these locals matters, as they are destroyed in reverse: the window with the panel
  // first, then the state the panel refers to, then the engine and the platform, and the folder
  // last.
  Folder folder;
  FakePlatform platform{folder.path / "Morv"};
  Engine engine = Engine::open({MORV_ENGINE_LIBRARY});
  std::unique_ptr<AppState> state = startup::loadState(platform, engine);
  app_testing::TestWindow window;
  const Json typed{{"string", "Morv"}, {"fontName", "DejaVuSans"}, {"size", 10.0}};
  ASSERT_EQ(state->run("addText", Json{{textSettingsMember, typed}}), "");
  const Json shape = state->view().at("shapes").at(0);
  auto* settings = new TextSettings(*state, shape, &window.window);
  auto* fonts = settings->findChild<panels::FontList*>("fontFamily");
  // The real engine turns the face name "DejaVuSans" into the family name that the list holds.
  EXPECT_EQ(fonts->selectedValue(), "DejaVu Sans");
  settings->findChild<widgets::Segmented*>("guideChoice")->choose(1);
  const Json& text = state->view().at("shapes").at(0).at("text");
  EXPECT_EQ(text.at("path").at("kind"), "arc");
  // Four times the size of 10, worked out by the panel and kept by the engine.
  EXPECT_EQ(text.at("path").at("radius"), 40.0);
  EXPECT_EQ(state->view().at("canUndo"), true);
  // The engine's own save of the change lands before the folder goes.
  EXPECT_TRUE(app_testing::waitInFolder(folder.path / "Morv", [&] {
    return app_testing::slurp(folder.path / "Morv" / "current.morv").find("\"arc\"") != std::string::npos;
  }));
}

// The real engine refuses a text too long or too large: the settings go back
// to the design's, a typed text stays in its field, and the alert says why.
class TextSettingsEngineTest : public app_testing::SectionTest {
 protected:
  void TearDown() override {
    delete settings_;
    settings_ = nullptr;
    SectionTest::TearDown();
  }
  TextSettings* settings_ = nullptr;
};

TEST_F(TextSettingsEngineTest, ARefusedSettingSaysWhyAndTheFieldsShowTheDesignAgain) {
  openScoped(app_testing::designWith({}));
  window_.window.setPalette(theme::palette());
  window_.window.show();
  ASSERT_EQ(state_->run("addText", Json{{textSettingsMember, {{"string", "Hi"}, {"fontName", "DejaVuSans"}, {"size", 10}}}}),
            "");
  // A copy of the shapes taken before any edit; comparing against it after each refusal shows that
  // nothing in the design changed.
  const Json before = view().at("shapes");
  settings_ = new TextSettings(*state_, before.at(0), &window_.window);
  app_testing::fitWidth(*settings_, 380);
  settings_->show();
  refreshed();
  // Looks through the labels of the whole window for the exact sentence, as the alert is shown in
  // the window and not inside the panel.
  const auto sentenceShown = [&](const QString& sentence) {
    const auto labels = window_.window.findChildren<QLabel*>();
    return std::any_of(labels.begin(), labels.end(), [&](QLabel* label) { return label->text() == sentence; });
  };
  // Waits until the alert is really gone. The next step waits for an alert to appear, and one left
  // over would satisfy it too early.
  const auto dismiss = [&] {
    app_testing::alertButton(window_.window, "ok")->tap();
    return settle([&] { return app_testing::alertButton(window_.window, "ok") == nullptr; });
  };

  QLineEdit* size = settings_->findChild<widgets::NumberField*>("fontSize")->field();
  app_testing::retype(size, "2000000000");
  QTest::keyClick(size, Qt::Key_Return);
  ASSERT_TRUE(settle([&] { return app_testing::alertButton(window_.window, "ok") != nullptr; }));
  EXPECT_TRUE(sentenceShown("That text is too large: it would reach beyond 1,000,000,000 mm."));
  // A refused number gives way to the design's value, unlike the typed text below, which would be
  // costly to enter again.
  EXPECT_EQ(size->text(), "10");
  EXPECT_EQ(view().at("shapes"), before);
  app_testing::saveShot(window_.window, "text-settings-refused");
  ASSERT_TRUE(dismiss());

  // One character more than a text can hold, so the refusal is tested right at its bound.
  const QString pasted(10'001, 'A');
  settings_->textField()->setPlainText(pasted);
  settings_->applyButton()->tap();
  ASSERT_TRUE(settle([&] { return app_testing::alertButton(window_.window, "ok") != nullptr; }));
  EXPECT_TRUE(sentenceShown("A text can hold at most 10,000 characters."));
  EXPECT_EQ(settings_->textField()->toPlainText(), pasted) << "what was typed is not lost";
  EXPECT_EQ(view().at("shapes"), before);
  ASSERT_TRUE(dismiss());
}

}  // namespace
