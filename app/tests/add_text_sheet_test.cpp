/*
 * Drives the Add Text sheet through its widgets and checks what it asks of the engine, what it
 * stores in the preferences and what it shows. In AddTextSheetTest the engine's answers are
 * scripted: start builds the state, window and scope, open shows the sheet, press clicks a button
 * that must end it, and requests tells what the engine was asked. The later tests take the
 * engine's own refusals, and the whole way from the Add menu to the saved design file.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include <QAbstractItemView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <algorithm>
#include <memory>
#include <string>

#include "app/base/engine.hpp"
#include "app/design/controls/panel_controls.hpp"
#include "app/design/sheets/add_text_sheet.hpp"
#include "app/shell.hpp"
#include "app/state/app_scope.hpp"
#include "app/state/app_state.hpp"
#include "app/widgets/fields.hpp"
#include "app/widgets/sheet.hpp"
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

// Scripted answers have the form {"ok": value} or {"error": sentence}. This one is a whole view
// with no shapes, given as the answer to addText; the tests that use it look at the request sent,
// not at a resulting shape.
const Json emptyView = Json{{"ok",
                             {{"bed", {{"width", 400.0}, {"height", 300.0}, {"maxPower", 1000.0}}},
                              {"layers", Json::array()},
                              {"selection", Json::array()},
                              {"shapes", Json::array()}}}};

// The sheet over the fake engine, in a window under its AppScope.
class AddTextSheetTest : public testing::Test {
 protected:
  // `script` maps engine commands to their answers, and `stored` can fill the preferences before
  // any sheet reads them. The scope refers to both the state and the window, so it goes first and
  // is built last. A test may call this again to start over with a fresh state and window.
  void start(Json script, const std::function<void(Prefs&)>& stored = {}) {
    scope_.reset();
    window_.reset();
    control_.script(script.dump().c_str());
    state_ = startup::loadState(platform_, engine_);
    if (stored) stored(state_->prefs());
    window_ = std::make_unique<app_testing::TestWindow>(900, 700);
    scope_ = std::make_unique<AppScope>(*state_, window_->window);
  }
  sheets::Sheet* open() {
    closed_ = sheets::showAddTextSheet(&window_->window);
    settle([this] { return sheet() != nullptr; });
    // The condition never holds, so this runs settle to its limit and lets events that follow the
    // sheet's appearance be handled before a test looks at it.
    settle([] { return false; }, 5);
    return sheet();
  }
  sheets::Sheet* sheet() { return window_->window.findChild<sheets::Sheet*>("sheet"); }
  // These lookups go through sheet() each time and dereference it unchecked, so they are for use
  // only while a sheet is open.
  panels::TextEntry* text() { return sheet()->findChild<panels::TextEntry*>("addTextText"); }
  panels::FontList* fonts() { return sheet()->findChild<panels::FontList*>("addTextFont"); }
  widgets::NumberField* size() { return sheet()->findChild<widgets::NumberField*>("addTextSize"); }
  QLabel* preview() { return sheet()->findChild<QLabel*>("addTextPreview"); }
  void typeSize(const QString& typed) {
    app_testing::retype(size()->field(), typed);
  }
  // For buttons that end the sheet. The future finishing and the widget going away are awaited
  // separately, because sheet() searches by name: a sheet still lingering would be taken for the
  // new one by the next open().
  void press(widgets::TapControl* button) {
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_TRUE(settle([this] { return closed_.isFinished(); }));
    settle([this] { return sheet() == nullptr; });
  }
  std::vector<Json> requests(const char* command) { return app_testing::requestsSeen(control_, command); }

  // Members are destroyed in reverse order: the scope before the window and state it refers to,
  // and the folder last.
  Folder folder_;
  FakePlatform platform_{folder_.path / "Morv"};
  Engine engine_ = Engine::open({MORV_FAKE_ENGINE});
  FakeEngineControl control_;
  std::unique_ptr<AppState> state_;
  std::unique_ptr<app_testing::TestWindow> window_;
  std::unique_ptr<AppScope> scope_;
  QFuture<void> closed_;
};

// The order matters, since tests pick by index: 0 is DejaVu Sans, 1 DejaVu Serif, 2 Futura.
// Helvetica and Gill Sans are absent, which the tests of the hint rely on.
const Json families = Json{{"ok", Json::array({"DejaVu Sans", "DejaVu Serif", "Futura"})}};

TEST_F(AddTextSheetTest, AddsTheTextWithoutOuterLineFeedsInTheFamilysFaceAndRemembersFamilyAndSize) {
  start({{"families", families}, {"fontName", {{"ok", "DejaVuSerif"}}}, {"addText", emptyView}});
  sheets::Sheet* opened = open();
  ASSERT_NE(opened, nullptr);
  EXPECT_EQ(opened->titleLabel()->text(), "Add Text");
  EXPECT_TRUE(text()->hasFocus());
  // Defaults: a Helvetica that isn't installed shows as the hint.
  EXPECT_EQ(fonts()->selectedValue(), std::nullopt);
  EXPECT_EQ(fonts()->placeholderText(), "Helvetica");
  EXPECT_EQ(size()->field()->text(), "10");

  // Only line feeds at the ends are dropped. The two in front and the one behind go, while the two
  // leading blanks, the inner line feed and the blank after World stay.
  text()->setPlainText("\n\n  Hello\nWorld \n");
  fonts()->pick(1);
  EXPECT_EQ(fonts()->selectedValue(), "DejaVu Serif");
  typeSize("12,5");  // committed by the action's taking of the focus
  press(opened->actionButton());

  const auto named = requests("fontName");
  ASSERT_EQ(named.size(), 1U);
  EXPECT_EQ(named[0].at("family"), "DejaVu Serif");
  const auto added = requests("addText");
  ASSERT_EQ(added.size(), 1U);
  // Comparing the dumped text pins the order of the members as well, and shows that "12,5", typed
  // with a comma, became the number 12.5. The face name is the engine's answer to fontName, not
  // the family picked.
  EXPECT_EQ(added[0].at("spec").dump(), R"({"string":"  Hello\nWorld ","fontName":"DejaVuSerif","size":12.5})");
  // The family is what is remembered, not the face name sent with the text.
  EXPECT_EQ(state_->prefs().text("text.family"), "DejaVu Serif");
  EXPECT_EQ(state_->prefs().number("text.size"), 12.5);
  EXPECT_EQ(requests("families").size(), 1U) << "asked once, at opening";
}

TEST_F(AddTextSheetTest, ATextOfNothingButLineFeedsAndBlanksAddsNothingAndCloses) {
  for (const char* typed : {"", "\n\n", " \n \n", "\t"}) {
    start({{"families", families}, {"fontName", {{"ok", "DejaVuSans"}}}, {"addText", emptyView}});
    sheets::Sheet* opened = open();
    ASSERT_NE(opened, nullptr);
    text()->setPlainText(typed);
    // A family is picked so that the check on the preferences means something: the pick alone must
    // not store it.
    fonts()->pick(0);
    press(opened->actionButton());
    EXPECT_TRUE(requests("fontName").empty()) << typed;
    EXPECT_TRUE(requests("addText").empty()) << typed;
    EXPECT_FALSE(state_->prefs().text("text.family")) << "nothing stored for nothing added";
  }
}

TEST_F(AddTextSheetTest, AStoredFamilyNoLongerInstalledIsTheHintAndAddsInHelvetica) {
  // A null answer to fontName stands for a family without a face, which leads to the Helvetica in
  // the request below.
  start({{"families", families}, {"fontName", {{"ok", nullptr}}}, {"addText", emptyView}},
        [](Prefs& prefs) {
          (void)prefs.set("text.family", "Gill Sans");
          (void)prefs.set("text.size", 4);
        });
  sheets::Sheet* opened = open();
  EXPECT_EQ(fonts()->selectedValue(), std::nullopt);
  EXPECT_EQ(fonts()->placeholderText(), "Gill Sans");
  EXPECT_EQ(size()->field()->text(), "4");
  text()->setPlainText("Sign");
  press(opened->actionButton());
  const auto added = requests("addText");
  ASSERT_EQ(added.size(), 1U);
  EXPECT_EQ(added[0].at(textSettingsMember).dump(), R"({"string":"Sign","fontName":"Helvetica","size":4.0})");
  // The family shown only as the hint is still the one the engine is asked about first.
  EXPECT_EQ(requests("fontName").at(0).at("family"), "Gill Sans");
}

TEST_F(AddTextSheetTest, ARefusedTextClosesTheSheetWithoutAWord) {
  start({{"families", families}, {"fontName", {{"ok", "DejaVuSans"}}},
         {"addText", {{"error", "That text has nothing to draw."}}}});
  sheets::Sheet* opened = open();
  // A zero-width space doesn't count as blank for the sheet, so unlike the texts of blanks and
  // line feeds it reaches the engine, and the refusal comes from there.
  text()->setPlainText("\u200b");
  press(opened->actionButton());
  EXPECT_EQ(requests("addText").size(), 1U);
  // Gives an alert time to appear, so that finding none afterwards tells something.
  settle([] { return false; }, 5);
  EXPECT_TRUE(window_->window.findChildren<QWidget*>("alertButton").isEmpty());
  EXPECT_EQ(state_->view().at("shapes").size(), 0U);
}

TEST_F(AddTextSheetTest, OpeningAgainShowsWhatTheLastAddUsedNotWhatWasCancelled) {
  start({{"families", families}, {"fontName", {{"ok", "Futura-Medium"}}}, {"addText", emptyView}});
  sheets::Sheet* opened = open();
  text()->setPlainText("Box");
  fonts()->pick(2);
  typeSize("0.2");
  // Return in the size field commits the number and leaves the sheet open; the add comes from the
  // button below.
  QTest::keyClick(size()->field(), Qt::Key_Return);
  EXPECT_EQ(size()->field()->text(), "0.5") << "raised to the smallest size";
  press(opened->actionButton());
  EXPECT_EQ(requests("addText").at(0).at(textSettingsMember).at("size"), 0.5);

  // No start() in between: the same state is kept, so the values shown come from what the add
  // stored.
  opened = open();
  EXPECT_EQ(fonts()->selectedValue(), "Futura");
  EXPECT_EQ(size()->field()->text(), "0.5");
  fonts()->pick(0);
  typeSize("30");
  // Commits 30 in the field, so the cancel drops a finished edit and not merely a half-typed one.
  QTest::keyClick(size()->field(), Qt::Key_Return);
  press(opened->cancelButton());
  // Still the one request from the first add.
  EXPECT_EQ(requests("addText").size(), 1U);

  open();
  EXPECT_EQ(fonts()->selectedValue(), "Futura");
  EXPECT_EQ(size()->field()->text(), "0.5");
}

TEST_F(AddTextSheetTest, ThePreviewFollowsTheTextInTheChosenFamilyOnlyWhileThereIsText) {
  // Only families is scripted, as this test never presses the action button.
  start({{"families", families}});
  open();
  EXPECT_FALSE(preview()->isVisibleTo(sheet()));
  // Rows shown at once times the height of a row: the opened font list takes at most 400 pixels of
  // rows.
  EXPECT_LE(fonts()->maxVisibleItems() * fonts()->view()->sizeHintForRow(0), 400);
  QTest::keyClicks(text(), "Morv");
  QTest::keyClick(text(), Qt::Key_Return);  // a new line, not the action
  QTest::keyClicks(text(), "laser");
  EXPECT_EQ(text()->toPlainText(), "Morv\nlaser");
  EXPECT_EQ(text()->shownLines(), 2);
  EXPECT_TRUE(sheet() != nullptr);
  fonts()->pick(1);
  settle([] { return false; }, 5);
  EXPECT_TRUE(preview()->isVisibleTo(sheet()));
  EXPECT_EQ(preview()->text(), "Morv\nlaser");
  EXPECT_EQ(preview()->font().family(), "DejaVu Serif");
  EXPECT_EQ(preview()->font().pixelSize(), 28);
  app_testing::saveShot(*sheet(), "add-text-sheet");
  for (int i = 0; i < 4; ++i) QTest::keyClick(text(), Qt::Key_Return);
  // The two lines and four more Returns make six lines of text, of which four are shown.
  EXPECT_EQ(text()->shownLines(), 4) << "it grows to four lines at most";
}

// The preview appearing under the first key grows the sheet downwards: the
// Add button stays under the pointer.
TEST_F(AddTextSheetTest, TheAddButtonStaysWhereItWasWhenThePreviewAppears) {
  start({{"families", families}});
  open();
  // Measured in the window's coordinates, so a sheet that moved as a whole would be noticed as
  // well as a button that moved within it.
  const auto addAt = [this] { return sheet()->actionButton()->mapTo(&window_->window, QPoint(0, 0)); };
  const QPoint before = addAt();
  const int height = sheet()->height();
  QTest::keyClicks(text(), "M");
  settle([&] { return sheet()->height() != height; });
  ASSERT_TRUE(preview()->isVisibleTo(sheet()));
  EXPECT_GT(sheet()->height(), height);
  EXPECT_EQ(addAt(), before);
}

// Through the Add menu of the real window, over the real engine and its
// pinned DejaVu faces.
// The real engine's refusals of a text too long or too large show once the
// sheet has closed, and the design is unchanged.
class AddTextSheetEngineTest : public app_testing::SectionTest {};

// Each row adds a text the engine refuses, dismisses the alert, and adds again in the same sheet.
// The first row mends only the text, the second only the size, so each shows that the other value
// was kept usable.
TEST_F(AddTextSheetEngineTest, ATextTheEngineRefusesSaysWhyAndTheSheetKeepsItToBeMended) {
  struct Row {
    const char* name;
    QString text;
    QString size;
    QString sentence;
    QString mendedText;  // what makes the text one the engine takes
    QString mendedSize;
  } const rows[] = {
      {"too long", QString(10'001, 'A'), "10", "A text can hold at most 10,000 characters.", "AAAA", "10"},
      {"too large", "Hi", "2000000000", "That text is too large: it would reach beyond 1,000,000,000 mm.", "Hi", "20"},
  };
  for (const Row& row : rows) {
    openScoped(app_testing::designWith({}));
    window_.window.show();
    sheets::showAddTextSheet(&window_.window);
    sheets::Sheet* sheet = nullptr;
    // The pointer is kept, to check after the alert that this very sheet is still open and not a
    // new one.
    ASSERT_TRUE(settle([&] { return (sheet = window_.window.findChild<sheets::Sheet*>("sheet")) != nullptr; }));
    auto* text = sheet->findChild<panels::TextEntry*>("addTextText");
    text->setPlainText(row.text);
    app_testing::retype(sheet->findChild<widgets::NumberField*>("addTextSize")->field(), row.size);
    // Clicked directly and not awaited as closed, because the refusal must leave the sheet open.
    QTest::mouseClick(sheet->actionButton(), Qt::LeftButton);
    ASSERT_TRUE(settle([&] { return app_testing::alertButton(window_.window, "ok") != nullptr; })) << row.name;
    const auto labels = window_.window.findChildren<QLabel*>();
    EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [&](QLabel* label) { return label->text() == row.sentence; }))
        << row.name;
    if (row.text.size() < 10) app_testing::saveShot(window_.window, "add-text-refused");
    EXPECT_TRUE(view().at("shapes").empty()) << row.name;
    app_testing::alertButton(window_.window, "ok")->tap();
    ASSERT_TRUE(settle([&] { return app_testing::alertButton(window_.window, "ok") == nullptr; }));

    // What was typed is still there, and a second Add takes the mended text.
    ASSERT_EQ(window_.window.findChild<sheets::Sheet*>("sheet"), sheet) << row.name;
    EXPECT_EQ(text->toPlainText(), row.text) << row.name;
    text->setPlainText(row.mendedText);
    app_testing::retype(sheet->findChild<widgets::NumberField*>("addTextSize")->field(), row.mendedSize);
    QTest::mouseClick(sheet->actionButton(), Qt::LeftButton);
    EXPECT_TRUE(settle([&] { return window_.window.findChild<sheets::Sheet*>("sheet") == nullptr; })) << row.name;
    EXPECT_EQ(view().at("shapes").size(), 1u) << row.name;
    TearDown();
  }
}

TEST(AddTextSheetMenu, TheAddMenusTextEntryOpensTheSheetAndAddsATextShape) {
  // Locals end in reverse order: the scope goes before the shell and state it refers to, and the
  // folder outlives the engine that saves into it.
  Folder folder;
  FakePlatform platform{folder.path / "Morv"};
  Engine engine = Engine::open({MORV_ENGINE_LIBRARY});
  std::unique_ptr<AppState> state = startup::loadState(platform, engine);
  Shell shell;
  AppScope scope(*state, shell);
  shell.attach();
  shell.resize(1280, 800);
  shell.show();
  settle();
  QMenu* add = shell.openAddMenu();
  QAction* entry = nullptr;
  for (QAction* action : add->actions())
    if (action->text() == "Text…") entry = action;
  ASSERT_NE(entry, nullptr);
  entry->trigger();
  add->close();
  auto* sheet = shell.findChild<sheets::Sheet*>("sheet");
  ASSERT_TRUE(settle([&] { return (sheet = shell.findChild<sheets::Sheet*>("sheet")) != nullptr; }));
  EXPECT_EQ(sheet->titleLabel()->text(), "Add Text");
  auto* fonts = sheet->findChild<panels::FontList*>("addTextFont");
  int sans = -1;
  // The position of DejaVu Sans is looked up by family name, since the list comes from the engine
  // here and not from a script with a known order.
  for (int i = 0; i < int(fonts->entries().size()); ++i)
    if (fonts->entries()[std::size_t(i)].first == "DejaVu Sans") sans = i;
  ASSERT_GE(sans, 0);
  fonts->pick(sans);
  sheet->findChild<panels::TextEntry*>("addTextText")->setPlainText("Hi\n");
  settle([] { return false; }, 5);
  app_testing::saveShot(shell, "add-text-sheet-window");
  QTest::mouseClick(sheet->actionButton(), Qt::LeftButton);
  ASSERT_TRUE(settle([&] { return shell.findChild<sheets::Sheet*>("sheet") == nullptr; }));
  const Json& shapes = state->view().at("shapes");
  ASSERT_EQ(shapes.size(), 1U);
  EXPECT_EQ(shapes[0].at("kind"), "text");
  // The line feed typed after Hi was dropped; the size below is the untouched default of 10.
  EXPECT_EQ(shapes[0].at("text").at("string"), "Hi");
  EXPECT_EQ(shapes[0].at("text").at("fontName"), "DejaVuSans");
  EXPECT_EQ(shapes[0].at("text").at("size"), 10.0);
  EXPECT_EQ(state->prefs().text("text.family"), "DejaVu Sans");
  // The engine's own save of the new text lands before the folder goes.
  EXPECT_TRUE(app_testing::waitInFolder(folder.path / "Morv", [&] {
    // The search includes both quotation marks, so a saved string with anything more than Hi in it
    // would not match.
    return app_testing::slurp(folder.path / "Morv" / "current.morv").find("\"Hi\"") != std::string::npos;
  }));
}

}  // namespace
