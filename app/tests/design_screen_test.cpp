/*
 * Runs the design screen in a test window, acts on it as a user would, and checks the commands the
 * engine gets, the alerts shown and the state left behind. With the fake engine a test scripts the
 * answers, builds the screen, acts, and reads back the recorded requests; the tests of saving and
 * reopening use the real engine library. File choices are answered at once by the test. Imports,
 * openings, saves, preparations and duplicates end after the call that starts them, so a test
 * waits before it looks at results. A held answer keeps such a call open until release, which lets
 * a test look at the screen midway.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

#include "app/base/engine.hpp"
#include "app/base/json_file.hpp"
#include "app/design/canvas/canvas.hpp"
#include "app/design/canvas/design_controller.hpp"
#include "app/design/canvas/canvas.hpp"
#include "app/design/preview/burn_preview.hpp"
#include "app/design/sheets/add_text_sheet.hpp"
#include "app/design/sheets/array_sheet.hpp"
#include "app/design/tab/design_screen.hpp"
#include "app/state/app_scope.hpp"
#include "app/state/app_state.hpp"
#include "app/widgets/dialogs.hpp"
#include "app/widgets/kit.hpp"
#include "app/widgets/overlay.hpp"
#include "app/widgets/sheet.hpp"
#include "canvas_fixtures.hpp"
#include "fixtures.hpp"
#include "testing.hpp"
#include "widget_testing.hpp"
#include "app/startup.hpp"

namespace {

namespace fs = std::filesystem;
using app_testing::FakeEngineControl;
using app_testing::FakePlatform;
using app_testing::Folder;
using app_testing::settle;

TEST(DesignFiles, NamesLoseOnlyTheirLastExtension) {
  // The name is cut at its last dot: "logo.v2.svg" keeps its first dot and becomes "logo.v2", a
  // name without a dot stays whole, and ".hidden", whose only dot comes first, leaves an empty
  // name.
  const std::pair<const char*, const char*> cases[] = {
      {"logo.v2.svg", "logo.v2"}, {"logo.svg", "logo"}, {"README", "README"}, {".hidden", ""}};
  for (const auto& [file, name] : cases) EXPECT_EQ(design_files::withoutExtension(file), name) << file;
}

// A design screen in a window over the fake engine, with the dialogs
// answered by the test.
class DesignScreenTest : public testing::Test {
 protected:
  // The script goes in before the state is loaded, so that whatever loading asks of the engine
  // already meets the test's answers. The screen is built last, since it takes the state, the
  // controller and the window.
  void start(Json script) {
    control_.script(script.dump().c_str());
    state_ = startup::loadState(platform_, engine_);
    window_ = std::make_unique<app_testing::TestWindow>(1200, 800);
    scope_ = std::make_unique<AppScope>(*state_, window_->window);
    screen_ = new DesignScreen(*state_, controller_, &window_->window);
    screen_->resize(window_->window.size());
    // The answer is given inside the request itself, from answer_ as it stands at that moment, so
    // a test sets answer_ before it acts. An empty optional stands for a cancelled dialog. The
    // request is kept first, so a test can also check that no dialog was asked for.
    screen_->setFileChooser([this](const design_files::Request& request, std::function<void(std::optional<QString>)> chosen) {
      asked_.push_back(request);
      chosen(answer_);
    });
    screen_->show();
    settle();
  }
  std::vector<Json> requests(const char* command) { return app_testing::requestsSeen(control_, command); }
  // The long calls run off the UI thread: until the busy card is gone.
  bool idle() { return QTest::qWaitFor([&] { return !screen_->busy(); }, 5000); }
  // Reads the visible labels with this object name, after a short wait for one to appear. Without
  // an alert the text is empty, so comparing with "" checks that nothing was shown. Two open
  // alerts read as "first | second", so an exact comparison with one sentence also shows that a
  // second alert isn't lying over it.
  QString alert(const char* part) {
    settle([&] { return window_->window.findChild<QLabel*>(part) != nullptr; }, 50);
    const auto labels = window_->window.findChildren<QLabel*>(part);
    QStringList texts;
    for (QLabel* label : labels)
      if (label->isVisibleTo(&window_->window)) texts << label->text();
    return texts.join(" | ");
  }

  // The order of the members matters: they are destroyed from the last to the first, so the scope
  // and the window, with the screen in it, go before the controller, the state and the engine that
  // they use.
  Folder folder_;
  FakePlatform platform_{folder_.path / "Morv"};
  Engine engine_ = Engine::open({MORV_FAKE_ENGINE});
  FakeEngineControl control_;
  std::unique_ptr<AppState> state_;
  DesignController controller_;
  std::unique_ptr<app_testing::TestWindow> window_;
  std::unique_ptr<AppScope> scope_;
  // Owned by the window through Qt's parent link. A test that deletes it early sets the pointer to
  // nullptr; Qt then takes it off the window's children, so the window doesn't delete it a second
  // time.
  DesignScreen* screen_ = nullptr;
  std::vector<design_files::Request> asked_;
  std::optional<QString> answer_;
};

// A complete view answer: an empty design on a 400 × 300 bed, with the command's own outcome under
// "result". Passing nullptr makes that a JSON null, for commands whose outcome the test doesn't
// look at.
Json viewWithResult(const Json& result) {
  return Json{{"ok",
               {{"bed", {{"width", 400.0}, {"height", 300.0}, {"maxPower", 1000.0}}},
                {"burnBounds", nullptr},
                {"canRedo", false},
                {"canUndo", false},
                {"layers", Json::array()},
                {"origin", {{"anchor", "bottomLeft"}, {"mode", "bed"}}},
                {"selection", Json::array()},
                {"shapes", Json::array()},
                {"result", result}}}};
}

TEST_F(DesignScreenTest, ADrawingImportsUnderItsNameWithoutTheLastExtension) {
  start({{"importDrawing", viewWithResult({{"notice", "2 colours became layers."}})}});
  // The tool starts as draw so that the change to select after the import can be seen; with select
  // from the start, the check further down would prove nothing.
  controller_.setTool(DesignTool::draw);
  answer_ = QString::fromStdString((folder_.path / "logo.v2.svg").string());
  screen_->importDrawing("svg");
  ASSERT_TRUE(idle());
  ASSERT_EQ(asked_.size(), 1U);
  EXPECT_EQ(asked_[0].mode, design_files::Request::Mode::open);
  ASSERT_EQ(asked_[0].groups.size(), 1U);
  EXPECT_EQ(asked_[0].groups[0].first, "SVG");
  EXPECT_EQ(asked_[0].groups[0].second, QStringList{"svg"});
  const auto sent = requests("importDrawing");
  ASSERT_EQ(sent.size(), 1U);
  EXPECT_EQ(sent[0].at("kind"), "svg");
  EXPECT_EQ(sent[0].at("name"), "logo.v2");
  // The engine is given the file's path behind "file:", not its contents. The test never creates
  // the file, so the request must be built from the name alone.
  EXPECT_EQ(sent[0].at("data"), "file:" + (folder_.path / "logo.v2.svg").string());
  EXPECT_EQ(controller_.tool(), DesignTool::select);
  EXPECT_EQ(alert("alertTitle"), "Imported");
  EXPECT_EQ(alert("alertMessage"), "2 colours became layers.");
}

// The picture chooser also takes vector drawings, and the ending counts whatever its case:
// "Logo.SVG" goes to importDrawing with the kind "svg". Unlike an import through the drawing
// entry, the engine's notice is not shown and the tool stays as it was.
TEST_F(DesignScreenTest, ASvgPickedAsAPictureIsADrawingWithoutImportNotes) {
  start({{"importDrawing", viewWithResult({{"notice", "2 colours became layers."}})},
         {"addImage", Json::array({Json{{"error", "Morv can't read that picture."}}})}});
  controller_.setTool(DesignTool::draw);
  answer_ = "/pictures/Logo.SVG";
  screen_->importImage();
  ASSERT_TRUE(idle());
  ASSERT_EQ(asked_.size(), 1U);
  EXPECT_EQ(asked_[0].groups[0].first, "Pictures");
  EXPECT_EQ(asked_[0].groups[0].second.size(), 10);
  const auto sent = requests("importDrawing");
  ASSERT_EQ(sent.size(), 1U);
  EXPECT_EQ(sent[0].at("kind"), "svg");
  EXPECT_EQ(sent[0].at("name"), "Logo");
  // An alert that came a moment after the work ended would be missed without this pause, and the
  // check for no alert would pass for the wrong reason.
  settle();
  EXPECT_EQ(alert("alertTitle"), "");
  EXPECT_EQ(controller_.tool(), DesignTool::draw);

  // A photo goes to addImage; its refusal shows, and the tool is select.
  answer_ = "/pictures/cat.photo.JPG";
  screen_->importImage();
  ASSERT_TRUE(idle());
  const auto images = requests("addImage");
  ASSERT_EQ(images.size(), 1U);
  EXPECT_EQ(images[0].at("name"), "cat.photo");
  EXPECT_EQ(alert("alertMessage"), "Morv can't read that picture.");
  EXPECT_EQ(controller_.tool(), DesignTool::select);

  // Cancelled: nothing is sent.
  answer_ = std::nullopt;
  screen_->importImage();
  screen_->openDesign();
  EXPECT_FALSE(screen_->busy());
  EXPECT_EQ(requests("addImage").size(), 1U);
  EXPECT_TRUE(requests("replaceDesign").empty());
}

TEST_F(DesignScreenTest, SavesWriteTheEnginesDesignUnderTheExactNameAndAFailureKeepsTheEarlierFile) {
  const std::string design = R"({"bedHeight":300,"bedWidth":400,"layers":[],"name":"ü"})";
  // The array holds the answers to successive calls: the first save gets the design and the second
  // an error. The design is given as raw text so that the saved file can be compared with it byte
  // for byte, the "ü" included.
  start({{"design", Json::array({Json{{"raw", R"({"ok":)" + design + "}"}}, Json{{"error", "no design open"}}})}});
  const fs::path file = folder_.path / "My design";
  answer_ = QString::fromStdString(file.string());
  screen_->saveDesign();
  ASSERT_TRUE(idle());
  ASSERT_EQ(asked_.size(), 1U);
  EXPECT_EQ(asked_[0].mode, design_files::Request::Mode::save);
  EXPECT_EQ(asked_[0].suggestedName, "Design.morv");
  EXPECT_TRUE(asked_[0].groups.empty());
  EXPECT_EQ(app_testing::slurp(file), design);
  // The name was chosen without an extension, and none is added to it. The suggested "Design.morv"
  // is only an offer.
  EXPECT_FALSE(fs::exists(folder_.path / "My design.morv"));
  EXPECT_EQ(alert("alertTitle"), "");

  // The engine refuses the second: the first file stays whole.
  screen_->saveDesign();
  ASSERT_TRUE(idle());
  EXPECT_EQ(alert("alertTitle"), "Can't do that");
  EXPECT_EQ(alert("alertMessage"), "Morv couldn't save My design: no design open");
  EXPECT_EQ(app_testing::slurp(file), design);
}

TEST_F(DesignScreenTest, AWriteFailureIsReportedNamingTheFile) {
  const std::string design = R"({"bedWidth":400})";
  start({{"design", {{"raw", R"({"ok":)" + design + "}"}}}});
  // The engine hands over the design, but the folder "missing" doesn't exist, so it is the writing
  // that fails. The test asks only for the file's name in the message, as the rest depends on how
  // the failure is worded.
  answer_ = QString::fromStdString((folder_.path / "missing" / "Design.morv").string());
  screen_->saveDesign();
  ASSERT_TRUE(idle());
  EXPECT_EQ(alert("alertTitle"), "Can't do that");
  EXPECT_TRUE(alert("alertMessage").contains("Design.morv")) << alert("alertMessage").toStdString();
}

// Save As over the real engine, to the names people give: every name the
// folder takes saves and opens again, and what a save killed part way leaves
// goes when that design is next opened.
class SaveAsTest : public DesignScreenTest {
 protected:
  // Replaces the fake engine with the real one before a state is made from it; a state loaded
  // earlier would have come from the fake. The start method isn't used here, as there is nothing
  // to script, and the chooser doesn't record what it was asked.
  void SetUp() override {
    engine_ = Engine::open({MORV_ENGINE_LIBRARY});
    state_ = startup::loadState(platform_, engine_);
    window_ = std::make_unique<app_testing::TestWindow>(1200, 800);
    scope_ = std::make_unique<AppScope>(*state_, window_->window);
    screen_ = new DesignScreen(*state_, controller_, &window_->window);
    screen_->resize(window_->window.size());
    screen_->setFileChooser([this](const design_files::Request&, std::function<void(std::optional<QString>)> chosen) {
      chosen(answer_);
    });
    screen_->show();
    settle();
  }
  // The screen isn't deleted by hand: resetting the window takes it along. The window goes first,
  // so that nothing in it is left using the scope or the state once those are reset.
  void TearDown() override {
    screen_ = nullptr;
    window_.reset();
    scope_.reset();
    state_.reset();
  }
  // The number of layers serves as the mark of a design: the tests add a layer to make the open
  // design differ from a saved one.
  std::size_t layers() { return state_->view()["layers"].size(); }
  // The files beside the saved designs: the saved designs' folder only.
  std::vector<std::string> names(const fs::path& folder) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder)) found.push_back(entry.path().filename().string());
    // A directory iterator gives its entries in no fixed order, so they are sorted before lists
    // are compared.
    std::sort(found.begin(), found.end());
    return found;
  }
  // A name of exactly `bytes` bytes ending in ".morv": `unit` repeated, then "a"s.
  static std::string nameOf(std::size_t bytes, const std::string& unit) {
    // The 5 is the length of ".morv". For 241 bytes and a unit of three bytes, 78 units make 234,
    // since one more would end at 242; two "a"s then bring the name to 236, and the ending to 241.
    // Filling up with "a"s means a character of several bytes is never cut in the middle.
    std::string name;
    while (name.size() + unit.size() + 5 <= bytes) name += unit;
    while (name.size() + 5 < bytes) name += 'a';
    return name + ".morv";
  }
};

TEST_F(SaveAsTest, EveryNameTheFolderTakesSavesAndOpensAgain) {
  const fs::path folder = folder_.path / "designs";
  fs::create_directories(folder);
  std::vector<std::string> saved;
  // The units are one, two and three bytes long, so names of the same length in bytes hold
  // different numbers of characters. A limit counted in characters, or a cut inside a character,
  // would show with the longer units.
  for (const std::string& unit : {std::string("d"), std::string("\xC3\xA9"), std::string("\xE2\x82\xAC")}) {
    // 255 bytes is the longest file name that common Linux file systems take, so a temporary name
    // made by adding to the design's name would not fit there.
    for (const std::size_t bytes : {241u, 242u, 255u}) {
      const std::string name = nameOf(bytes, unit);
      ASSERT_EQ(name.size(), bytes);
      const fs::path file = folder / name;
      // Adds a layer before the save, so that each saved design has a count of its own and opening
      // a wrong file would show in the number.
      ASSERT_EQ(state_->run("addLayer"), "");
      const std::size_t kept = layers();
      answer_ = QString::fromStdString(file.string());
      screen_->saveDesign();
      ASSERT_TRUE(idle());
      EXPECT_EQ(alert("alertMessage"), "") << bytes << " bytes of " << unit;
      ASSERT_TRUE(fs::exists(file)) << bytes << " bytes of " << unit;
      saved.push_back(name);

      // The open design now has one layer more than the file. Only a real opening brings the count
      // back to the kept one; an opening that did nothing would leave it one too high.
      ASSERT_EQ(state_->run("addLayer"), "");
      screen_->openDesign();
      ASSERT_TRUE(idle());
      EXPECT_EQ(alert("alertMessage"), "") << bytes << " bytes of " << unit;
      EXPECT_EQ(layers(), kept) << bytes << " bytes of " << unit;
    }
  }
  std::sort(saved.begin(), saved.end());
  EXPECT_EQ(names(folder), saved) << "nothing but the designs is left";
}

// A kill part way through Save As leaves its temporary beside the design;
// opening that design removes it, and leaves a file of the user's named like
// an old temporary and another design's leftover.
TEST_F(SaveAsTest, WhatAKilledSaveLeavesGoesWhenTheDesignIsOpened) {
  const fs::path folder = folder_.path / "designs";
  fs::create_directories(folder);
  for (const std::string& name : {std::string("c.morv"), nameOf(255, "\xC3\xA9")}) {
    const fs::path file = folder / name;
    answer_ = QString::fromStdString(file.string());
    screen_->saveDesign();
    ASSERT_TRUE(idle());
    // The stem comes from the same function the program offers for its temporaries, given the
    // 255-byte limit, so the leftover follows the naming rule even for the longest name. Only the
    // ending is made up.
    const std::string leftover = json_file::temporaryStem(file, 255) + "-k1ll3d00";
    const std::vector<std::string> others = {"c.morv.tmp-20241231", ".other.morv.morv-save-abcd1234"};
    // The stream is a temporary object, destroyed at the end of the statement, so the file is
    // written and closed before the design is opened.
    std::ofstream(folder / leftover) << "half a design";
    for (const std::string& other : others) std::ofstream(folder / other) << "keep";

    screen_->openDesign();
    ASSERT_TRUE(idle());
    EXPECT_EQ(alert("alertMessage"), "");
    EXPECT_FALSE(fs::exists(folder / leftover)) << leftover;
    for (const std::string& other : others) EXPECT_TRUE(fs::exists(folder / other)) << other;
    // Empties the folder so that the second name meets none of the first one's files.
    fs::remove_all(folder);
    fs::create_directories(folder);
  }
}

// A view whose one shape is `id`.
Json viewWithShape(const std::string& id) {
  // The view with an empty design, given one 10 × 10 shape. The id serves as a mark: the tests
  // give each answer its own id and read it back from the state to see which answer has landed. A
  // caller that wants the call held sets "hold" beside "ok", not inside it.
  Json view = viewWithResult(nullptr);
  view["ok"]["shapes"] = Json::array({Json{{"id", id},
                                           {"kind", "vector"},
                                           {"rev", "1"},
                                           {"layers", Json::array()},
                                           {"localSize", {10.0, 10.0}},
                                           {"placement", {{"x", 0.0}, {"y", 0.0}, {"width", 10.0}, {"height", 10.0}, {"rotation", 0.0}}},
                                           {"transform", {1.0, 0.0, 0.0, 1.0, 0.0, 0.0}},
                                           {"bounds", {0.0, 0.0, 10.0, 10.0}},
                                           {"lines", Json::array()}}});
  return view;
}

std::vector<std::string> shapeIds(const Json& view) {
  std::vector<std::string> ids;
  // A view without "shapes" gives an empty list, and a shape without an id gives an empty string,
  // so a malformed view shows as a failed comparison instead of an exception.
  for (const Json& shape : view.value("shapes", Json::array())) ids.push_back(shape.value("id", ""));
  return ids;
}

TEST_F(DesignScreenTest, LongCallsRunOffTheUiThreadBehindTheBusyCardAndTheirViewLands) {
  struct Flow {
    const char* command;
    const char* file;
    const char* label;
    std::function<void()> start;
  };
  const Flow flows[] = {
      {"importDrawing", "logo.svg", "Importing the drawing…", [&] { screen_->importDrawing("svg"); }},
      {"addImage", "cat.jpg", "Adding the picture…", [&] { screen_->importImage(); }},
      {"replaceDesign", "old.morv", "Opening the design…", [&] { screen_->openDesign(); }},
  };
  // Delete and undo are scripted to succeed, so when neither is recorded during the work, it is
  // because they were refused before reaching the engine.
  Json script = {{"delete", viewWithResult(nullptr)}, {"undo", viewWithResult(nullptr)}};
  for (const Flow& flow : flows) {
    Json held = viewWithShape(flow.file);
    held["hold"] = true;
    script[flow.command] = held;
  }
  start(script);
  for (const Flow& flow : flows) {
    SCOPED_TRACE(flow.command);
    const std::vector<std::string> before = shapeIds(state_->view());
    answer_ = QString::fromStdString((folder_.path / flow.file).string());
    flow.start();
    // The engine holds the call: the event loop turns meanwhile, and the
    // card says what is under way.
    int ticks = 0;
    // Counts the turns of the event loop. The held call is released further down by this same
    // thread, so if it ran here the loop would stand still; five ticks with the request already
    // recorded show that it runs elsewhere.
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return requests(flow.command).size() == 1 && ticks >= 5; }, 5000));
    EXPECT_TRUE(screen_->busy());
    EXPECT_TRUE(app_testing::shown(*screen_, "busyCard"));
    EXPECT_EQ(screen_->findChild<QLabel*>("busyText")->text(), flow.label);
    EXPECT_FALSE(screen_->canvas()->isEnabled());
    // An edit meanwhile would wait behind the call and be overturned by its
    // answer: it is refused with a sentence, and nothing is sent.
    EXPECT_EQ(state_->run("delete"), AppState::workingRefusal);
    // The keyboard and a second import are tried as well as a direct run. The direct run returns
    // the sentence, while the other two show it in an alert, which is closed before the next
    // attempt so that the texts don't join.
    screen_->setFocus();
    QTest::keyClick(screen_, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(alert("alertMessage"), AppState::workingRefusal);
    app_testing::alertButton(window_->window, "ok")->tap();
    settle();
    screen_->importImage();
    EXPECT_EQ(alert("alertMessage"), AppState::workingRefusal);
    app_testing::alertButton(window_->window, "ok")->tap();
    settle();
    EXPECT_TRUE(requests("delete").empty());
    EXPECT_TRUE(requests("undo").empty());
    // The refused import must not even open a file dialog. The loop variable refers into the
    // array, so the subtraction gives the flow's index: after the first flow one dialog has been
    // asked for, after the second two.
    EXPECT_EQ(asked_.size(), std::size_t(&flow - flows + 1));
    EXPECT_EQ(shapeIds(state_->view()), before);

    control_.release();
    ASSERT_TRUE(idle());
    // The old shapes are replaced, not added to: the state holds exactly the one shape of the
    // answer that was just released.
    EXPECT_EQ(shapeIds(state_->view()), std::vector<std::string>{flow.file});
    EXPECT_FALSE(state_->working());
    EXPECT_FALSE(app_testing::shown(*screen_, "busyCard"));
    EXPECT_TRUE(screen_->canvas()->isEnabled());
    EXPECT_EQ(alert("alertTitle"), "");
  }
  // Edits go through again.
  EXPECT_EQ(state_->run("delete"), "");
  // A count of one also shows that none of the deletes refused during the three flows was kept
  // back and sent later.
  EXPECT_EQ(requests("delete").size(), 1U);
}

// Behind the busy card the shortcuts still answer, with Morv's own busy
// sentence, and nothing goes to the engine; the engine's own sentences for
// shortcuts stay unshown.
TEST_F(DesignScreenTest, AShortcutBehindTheBusyCardIsAnsweredWithTheBusySentence) {
  Json held = viewWithShape("cat.jpg");
  held["hold"] = true;
  // The delete is answered with a refusal, to tell two cases apart: the engine's own sentence must
  // stay unshown, while the busy sentence must be shown. Undo and duplicate would succeed if they
  // were sent.
  start({{"addImage", held},
         {"delete", {{"error", "Nothing is selected."}}},
         {"undo", viewWithResult(nullptr)},
         {"duplicate", viewWithResult(nullptr)}});
  screen_->canvas()->setFocus();
  settle();
  // Outside the busy card an engine's refusal stays unshown.
  QTest::keySequence(QApplication::focusWidget(), QKeySequence(Qt::Key_Delete));
  settle();
  EXPECT_EQ(requests("delete").size(), 1U);
  EXPECT_EQ(alert("alertTitle"), "");

  answer_ = QString::fromStdString((folder_.path / "cat.jpg").string());
  screen_->importImage();
  ASSERT_TRUE(QTest::qWaitFor([&] { return requests("addImage").size() == 1; }, 5000));
  ASSERT_TRUE(screen_->busy());
  const QKeySequence keys[] = {QKeySequence(Qt::Key_Delete), QKeySequence(Qt::CTRL | Qt::Key_Z),
                               QKeySequence(Qt::CTRL | Qt::Key_D), QKeySequence(Qt::CTRL | Qt::Key_B)};
  for (const QKeySequence& key : keys) {
    SCOPED_TRACE(key.toString().toStdString());
    // The canvas is disabled behind the busy card and can't keep the keyboard, so the key goes to
    // whichever widget has the focus now, as a real key press would. Without a focused widget the
    // press would be lost and no sentence could appear.
    QWidget* focused = QApplication::focusWidget();
    ASSERT_NE(focused, nullptr) << "the keyboard stays in the window";
    QTest::keySequence(focused, key);
    EXPECT_EQ(alert("alertMessage"), AppState::workingRefusal);
    app_testing::alertButton(window_->window, "ok")->tap();
    settle();
  }
  // The one delete is the press from before the work began; the press behind the card added none.
  EXPECT_EQ(requests("delete").size(), 1U);
  EXPECT_TRUE(requests("undo").empty());
  EXPECT_TRUE(requests("duplicate").empty());
  EXPECT_TRUE(requests("prepareBurn").empty());
  control_.release();
  ASSERT_TRUE(idle());
  settle();
  // The keyboard is the canvas's again.
  QTest::keySequence(QApplication::focusWidget(), QKeySequence(Qt::CTRL | Qt::Key_Z));
  settle();
  EXPECT_EQ(requests("undo").size(), 1U);
  EXPECT_EQ(alert("alertTitle"), "");
}

// The busy refusal waits for the work: pressed again it stays one alert, and
// it closes itself when the work ends, so it never reads as the answer to
// the next press.
TEST_F(DesignScreenTest, TheBusyRefusalClosesItselfWhenTheWorkEnds) {
  Json held = viewWithShape("cat.jpg");
  held["hold"] = true;
  start({{"addImage", held}});
  answer_ = QString::fromStdString((folder_.path / "cat.jpg").string());
  screen_->importImage();
  ASSERT_TRUE(QTest::qWaitFor([&] { return requests("addImage").size() == 1; }, 5000));
  ASSERT_TRUE(screen_->busy());
  // The first alert is left open for the second press, which must find it there: two overlays
  // would mean that refusals pile up.
  for (int press = 0; press < 2; ++press) {
    QTest::keySequence(QApplication::focusWidget(), QKeySequence(Qt::CTRL | Qt::Key_B));
    settle();
    EXPECT_EQ(alert("alertMessage"), AppState::workingRefusal) << press;
    EXPECT_EQ(window_->window.findChildren<widgets::Overlay*>().size(), 1U) << "one refusal, press " << press;
  }
  app_testing::saveShot(window_->window, "design-busy-refusal");
  control_.release();
  ASSERT_TRUE(idle());
  // Nothing taps the button here, so the alert can only go by itself. The wait is needed because
  // the closing may come a little after the screen stops being busy.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !alert("alertMessage").contains(AppState::workingRefusal); }, 5000));
  EXPECT_FALSE(alert("alertTitle").contains("Can't do that"));
  app_testing::saveShot(window_->window, "design-busy-refusal-gone");
  EXPECT_TRUE(requests("prepareBurn").empty());
}

TEST_F(DesignScreenTest, AnAnswerArrivingAfterTheScreenIsGoneStillLandsInTheState) {
  Json held = viewWithShape("logo");
  held["hold"] = true;
  start({{"importDrawing", held}});
  answer_ = QString::fromStdString((folder_.path / "logo.svg").string());
  screen_->importDrawing("svg");
  ASSERT_TRUE(QTest::qWaitFor([&] { return requests("importDrawing").size() == 1; }, 5000));
  // The call is still held when the screen goes, so its answer finds no screen to report to. The
  // state outlives the screen and has to take the answer in by itself; once it has, working() is
  // false.
  delete screen_;
  screen_ = nullptr;
  control_.release();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !state_->working(); }, 5000));
  EXPECT_EQ(shapeIds(state_->view()), std::vector<std::string>{"logo"});
}

const char* burnAnswer(const char* name) {
  // The text is static so that the returned pointer stays valid after the call. The next call
  // overwrites it, so a caller copies it first, as building a Json value does. The name is put in
  // without escaping and must hold no quotes or backslashes.
  static std::string text;
  text = std::string(R"({"ok":{"bed":[400,300],"estimatedSeconds":12,"layers":[],"moves":[1,1,1,100],"name":")") + name +
         R"(","outsideBed":false,"rotary":false,"skipped":[],"startsAtLaserPosition":false,"text":"G1 X1\n"}})";
  return text.c_str();
}

// The engine's answer when it turns G-code into a job. Its single line is what the tests look for
// in the pending job afterwards.
const Json jobAnswer = {{"ok",
                         {{"bounds", nullptr},
                          {"lines", {"G1 X1"}},
                          {"name", "Design"},
                          {"outline", Json::array()},
                          {"startsAtLaserPosition", false},
                          {"usesConstantPower", false}}}};

TEST_F(DesignScreenTest, ThePreparationAsksTheProfilesSettingsAndOnlyKnownRates) {
  struct Row {
    const char* name;
    std::optional<double> rapid;
    std::optional<double> acceleration;
    Json expected;  // the request without "cmd"
  };
  // The scan offsets and rotary settings that a fresh profile is expected to send. They go with
  // the request even though the table is empty and the rotary is off.
  const Json scan = {{"rows", Json::array()}};
  const Json rotary = {{"enabled", false},      {"kind", "roller"},        {"axis", "y"},
                       {"mmPerRotation", 100}, {"rollerDiameter", 20}, {"objectDiameter", 80}};
  // A rate that is unknown and a rapid rate of 0 are treated alike: the key is left out of the
  // request. Comparing the whole request, not single keys, is what catches a key that shouldn't be
  // there.
  const Row rows[] = {
      {"a rapid rate of 0 is not sent", 0.0, std::nullopt, {{"scanOffsets", scan}, {"rotary", rotary}}},
      {"both known", 6000.0, 500.0,
       {{"scanOffsets", scan}, {"rotary", rotary}, {"rapidRate", 6000.0}, {"acceleration", 500.0}}},
  };
  for (const Row& row : rows) {
    start({{"prepareBurn", {{"raw", burnAnswer("Design")}}}});
    // The rates are passed as functions, so the screen can ask for them when it prepares a burn.
    // They refer to the current row, which lives longer than the screen of this pass.
    screen_->setLaserRates({[&] { return row.rapid; }, [&] { return row.acceleration; }});
    screen_->prepareBurn();
    EXPECT_TRUE(screen_->busy());
    // While a preparation runs the send button has no action, so a click on it can't start a
    // second one.
    EXPECT_FALSE(screen_->sendButton()->hasAction());
    ASSERT_TRUE(QTest::qWaitFor([&] { return screen_->preview() != nullptr; }, 5000)) << row.name;
    EXPECT_FALSE(screen_->busy());
    const auto sent = requests("prepareBurn");
    ASSERT_EQ(sent.size(), 1U) << row.name;
    Json request = sent[0];
    request.erase("cmd");
    EXPECT_EQ(request, row.expected) << row.name << " " << request.dump();
    // The next pass replaces the state before it replaces the window, so the screen that refers to
    // the old state has to go first.
    delete screen_;
    screen_ = nullptr;
    control_.script("{}");
  }
}

TEST_F(DesignScreenTest, TwoQuickPreparationsOpenOnePreviewAndAFailureShowsItsSentence) {
  start({{"prepareBurn", Json::array({Json{{"raw", burnAnswer("Design")}}, Json{{"error", "Nothing to burn yet."}}})}});
  screen_->setFocus();
  // Two key presses and a direct call follow each other without the event loop turning, so the
  // second and third come before the first can be answered. They must be dropped, not queued: a
  // queued one would take the scripted error.
  QTest::keyClick(screen_, Qt::Key_B, Qt::ControlModifier);
  QTest::keyClick(screen_, Qt::Key_B, Qt::ControlModifier);
  screen_->prepareBurn();
  ASSERT_TRUE(QTest::qWaitFor([&] { return screen_->preview() != nullptr; }, 5000));
  settle();
  EXPECT_EQ(requests("prepareBurn").size(), 1U);
  EXPECT_EQ(window_->window.findChildren<BurnPreview*>().size(), 1);
  screen_->prepareBurn();  // the preview is open
  settle();
  EXPECT_EQ(requests("prepareBurn").size(), 1U);

  screen_->preview()->findChild<widgets::ToolbarButton*>("cancel")->tap();
  ASSERT_TRUE(settle([&] { return screen_->preview() == nullptr; }));
  screen_->prepareBurn();
  // A failed preparation opens no preview to wait for, so the test waits until the second request
  // is recorded and the work is over.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !screen_->busy() && requests("prepareBurn").size() == 2; }, 5000));
  EXPECT_EQ(alert("alertTitle"), "Can't do that");
  EXPECT_EQ(alert("alertMessage"), "Nothing to burn yet.");
  EXPECT_EQ(screen_->preview(), nullptr);
}

TEST_F(DesignScreenTest, SendingMakesThePendingJobAndAdvancesTheDesignOnlyForTheDesign) {
  // The name in the prepared burn decides what happens after sending: both names make a pending
  // job and switch to the laser tab, but only "Design" also sends sentToLaser, which advances the
  // open design.
  for (const char* name : {"Design", "Material test"}) {
    start({{"prepareBurn", {{"raw", burnAnswer(name)}}}, {"job", jobAnswer}, {"sentToLaser", viewWithResult(nullptr)}});
    screen_->prepareBurn();
    ASSERT_TRUE(QTest::qWaitFor([&] { return screen_->preview() != nullptr; }, 5000));
    screen_->preview()->findChild<widgets::PillButton*>("sendToLaser")->tap();
    ASSERT_TRUE(settle([&] { return screen_->preview() == nullptr; }));
    ASSERT_TRUE(state_->pendingJob().has_value()) << name;
    EXPECT_EQ(state_->pendingJob()->lines, std::vector<std::string>{"G1 X1"});
    EXPECT_EQ(state_->tab(), AppTab::laser);
    const auto jobs = requests("job");
    ASSERT_EQ(jobs.size(), 1U);
    EXPECT_EQ(jobs[0].at("name"), name);
    EXPECT_EQ(jobs[0].at("text"), "G1 X1\n");
    EXPECT_EQ(requests("sentToLaser").size(), std::string(name) == "Design" ? 1U : 0U) << name;
    delete screen_;
    screen_ = nullptr;
    control_.script("{}");
  }
}

TEST_F(DesignScreenTest, ARefusedJobKeepsThePreviewWithItsSentence) {
  // The preparation succeeds and the job is refused, so the failure comes with the preview already
  // open. Sending must then change nothing: the pending job, the tab and the design are touched
  // only after the engine accepts the job.
  start({{"prepareBurn", {{"raw", burnAnswer("Design")}}}, {"job", {{"error", "That G-code has no moves."}}}});
  screen_->prepareBurn();
  ASSERT_TRUE(QTest::qWaitFor([&] { return screen_->preview() != nullptr; }, 5000));
  screen_->preview()->findChild<widgets::PillButton*>("sendToLaser")->tap();
  settle();
  ASSERT_NE(screen_->preview(), nullptr);
  EXPECT_TRUE(screen_->preview()->isVisible());
  EXPECT_EQ(alert("alertMessage"), "That G-code has no moves.");
  EXPECT_FALSE(state_->pendingJob().has_value());
  EXPECT_EQ(state_->tab(), AppTab::design);
  EXPECT_TRUE(requests("sentToLaser").empty());
}

// Ctrl+D of a large selection is made and read off the window's thread;
// keys and a drag pressed meanwhile wait their turn, in order, rather than
// being refused, and of the drag's live moves only the newest is sent.
TEST_F(DesignScreenTest, ADuplicateRunsOffTheWindowsThreadAndEditsMeanwhileWaitTheirTurn) {
  const Json square = app_testing::square("A", 100, 100, 50, 50);
  const Json selected = app_testing::view({square}, {"A"});
  // Only the first duplicate is held. The second answer in the array is an ordinary one, so once
  // the first is released the waiting edits run through without another release.
  Json held = app_testing::view({square, app_testing::square("B", 110, 110, 50, 50)}, {"B"});
  held["hold"] = true;
  start({{"selectAll", selected},
         {"duplicate", Json::array({held, selected})},
         {"undo", selected},
         {"beginChange", selected},
         {"setPlacements", selected},
         {"endChange", selected}});
  // Brings the square into the state, selected, so that the duplicate has something to copy and
  // the drag something to take hold of.
  ASSERT_EQ(state_->run("selectAll"), "");
  settle();
  screen_->setFocus();
  // Remembers how long the record is, so that the commands sent while setting up are left out of
  // the order checked at the end.
  const std::size_t before = std::string(control_.requests()).size();
  QTest::keyClick(screen_, Qt::Key_D, Qt::ControlModifier);
  int ticks = 0;
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
  ticker.start(1);
  ASSERT_TRUE(QTest::qWaitFor([&] { return requests("duplicate").size() == 1 && ticks >= 5; }, 5000));
  // Unlike an import, a duplicate doesn't raise the busy card, which is why the edits made
  // meanwhile can wait instead of being refused.
  EXPECT_FALSE(screen_->busy());

  // Meanwhile: Ctrl+Z, Ctrl+D and a drag of the square.
  QTest::keyClick(screen_, Qt::Key_Z, Qt::ControlModifier);
  QTest::keyClick(screen_, Qt::Key_D, Qt::ControlModifier);
  DesignCanvas* canvas = screen_->canvas();
  // The middle of the 50 × 50 square at 100, 100, turned into canvas pixels, so the press lands on
  // the shape whatever the current fit.
  const QPointF from = controller_.viewport.toScreen({125, 125});
  // Delivers an event straight to the canvas, before the next line runs. On a release the list of
  // buttons still held is empty, as Qt reports it for a real mouse.
  const auto pointer = [&](QEvent::Type type, QPointF at) {
    QMouseEvent event(type, at, canvas->mapToGlobal(at), Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(canvas, &event);
  };
  pointer(QEvent::MouseButtonPress, from);
  for (int step = 1; step <= 4; ++step) pointer(QEvent::MouseMove, from + QPointF(10 * step, 0));
  pointer(QEvent::MouseButtonRelease, from + QPointF(40, 0));
  settle();
  EXPECT_EQ(alert("alertMessage"), "") << "nothing is refused";
  EXPECT_EQ(requests("undo").size(), 0u);

  control_.release();
  // The end of the drag was queued last, so its arrival means the whole queue has gone through.
  ASSERT_TRUE(QTest::qWaitFor([&] { return requests("endChange").size() == 1 && !state_->working(); }, 5000));
  std::vector<std::string> sent;
  const QString lines = QString::fromStdString(std::string(control_.requests()).substr(before));
  for (const QString& line : lines.split('\n', Qt::SkipEmptyParts)) {
    const std::string name = Json::parse(line.toStdString()).value("cmd", "");
    // The record holds one JSON object a line. Reads of the view are left out, since the order in
    // question is that of the edits.
    if (name != "view") sent.push_back(name);
  }
  // The order is that of the key presses and the drag. The four moves, to 10, 20, 30 and 40
  // pixels, give a single setPlacements, because each newer one replaces the one still waiting.
  EXPECT_EQ(sent, (std::vector<std::string>{"duplicate", "undo", "duplicate", "beginChange", "setPlacements",
                                            "endChange"}));
  EXPECT_EQ(alert("alertMessage"), "");
}

TEST_F(DesignScreenTest, ShortcutsActOnlyWithTheirModifiersAndNotInTextFields) {
  start({});
  auto* field = new QLineEdit(screen_);
  field->setGeometry(10, 10, 100, 24);
  field->show();
  screen_->setFocus();
  struct Row {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    const char* command;  // none: nothing is sent
  };
  // The modifiers must match exactly: Ctrl+Z undoes, but Ctrl+Alt+Z sends nothing, and Delete
  // works alone but not with Ctrl. Delete and Backspace send the same command.
  const Row rows[] = {
      {Qt::Key_Z, Qt::ControlModifier, "undo"},
      {Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier, "redo"},
      {Qt::Key_A, Qt::ControlModifier, "selectAll"},
      {Qt::Key_D, Qt::ControlModifier, "duplicate"},
      {Qt::Key_Delete, Qt::NoModifier, "delete"},
      {Qt::Key_Backspace, Qt::NoModifier, "delete"},
      {Qt::Key_Z, Qt::ControlModifier | Qt::AltModifier, nullptr},
      {Qt::Key_Delete, Qt::ControlModifier, nullptr},
  };
  std::size_t before = 0;
  auto all = [&] { return std::string(control_.requests()); };
  for (const Row& row : rows) {
    before = all().size();
    QTest::keyClick(screen_, row.key, row.modifiers);
    // A duplicate is sent off the window's thread.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !state_->working(); }, 5000));
    const std::string added = all().substr(before);
    if (row.command) {
      EXPECT_NE(added.find(std::string("\"cmd\":\"") + row.command + "\""), std::string::npos) << row.command;
    } else {
      // An unknown combination must leave no trace at all in the record, not even a read of the
      // view.
      EXPECT_EQ(added, "") << row.key;
    }
  }
  // A text field keeps its own keys.
  field->setFocus();
  field->setText("abc");
  before = all().size();
  // The field selects its own text and clears it. Had the screen taken Ctrl+A, a selectAll would
  // be recorded and Backspace would leave "ab".
  QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(field, Qt::Key_Backspace);
  EXPECT_EQ(all().substr(before), "");
  EXPECT_EQ(field->text(), "");
}

// A sheet or alert took the focus and left it nowhere when it closed: Ctrl+Z
// did nothing until a click. The keys typed straight after closing reach the
// shortcuts, where the focus goes back to the canvas.
TEST_F(DesignScreenTest, ShortcutsWorkStraightAfterASheetOrAlertCloses) {
  const Json shape = app_testing::square("A", 20, 40, 10, 10);
  start({{"select", viewWithResult(nullptr)}, {"array", viewWithResult(nullptr)}});
  struct Row {
    const char* name;
    // An ASSERT inside one of these functions leaves only that function, not the test, so the
    // checks after the call still run.
    std::function<void()> openAndClose;
  };
  // Types into whatever has the focus, not into a named widget, so a row fails when the focus
  // isn't where a user's key would need it.
  const auto press = [](Qt::Key key) { QTest::keyClick(QApplication::focusWidget(), key); };
  const Row rows[] = {
      {"Array's Make",
       [&] {
         sheets::showArraySheet(screen_, shape);
         auto* sheet = window_->window.findChild<sheets::Sheet*>("sheet");
         ASSERT_NE(sheet, nullptr);
         QTest::mouseClick(sheet->actionButton(), Qt::LeftButton);
       }},
      {"an alert closed with Return",
       [&] {
         screen_->problem("The laser isn't ready to frame.");
         press(Qt::Key_Return);
       }},
      {"Add Text's Escape, typed in its text field",
       [&] {
         sheets::showAddTextSheet(screen_);
         // The sheet's text field takes the focus a little later. Without this wait Escape could
         // go to another widget, and the row wouldn't test a key typed in the field.
         ASSERT_TRUE(settle([] { return qobject_cast<QPlainTextEdit*>(QApplication::focusWidget()) != nullptr; }));
         press(Qt::Key_Escape);
       }},
      {"a field the closing rebuilt away",
       [&] {
         auto* field = new QLineEdit(screen_->canvasArea());
         field->show();
         field->setFocus();
         widgets::showProblem(screen_, QString("Nothing to make."));
         // The field had the focus when the alert opened, and is deleted while the alert is up.
         // There is then no earlier widget to return to, and the focus must fall back to the
         // canvas.
         delete field;
         press(Qt::Key_Return);
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    screen_->canvas()->setFocus();
    row.openAndClose();
    ASSERT_TRUE(settle([&] { return window_->window.findChild<widgets::Overlay*>() == nullptr; }));
    settle();
    ASSERT_EQ(QApplication::focusWidget(), screen_->canvas());
    for (const auto& [keys, command] : {std::pair{QKeySequence(Qt::CTRL | Qt::Key_Z), "undo"},
                                        std::pair{QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), "redo"},
                                        std::pair{QKeySequence(Qt::Key_Delete), "delete"}}) {
      // The rows share one screen and one record, so each press is checked by the growth of the
      // count, not by the count itself.
      const std::size_t before = requests(command).size();
      QTest::keySequence(QApplication::focusWidget(), keys);
      EXPECT_EQ(requests(command).size(), before + 1) << command;
    }
  }
}

TEST_F(DesignScreenTest, TheBedIsFittedAnewWhenTheCanvasOrTheBedChanges) {
  start({{"setBed", {{"ok",
                      {{"bed", {{"width", 200.0}, {"height", 300.0}, {"maxPower", 1000.0}}},
                       {"burnBounds", nullptr},
                       {"layers", Json::array()},
                       {"selection", Json::array()},
                       {"shapes", Json::array()}}}}}});
  settle();
  EXPECT_EQ(screen_->fittedBed(), QSizeF(400, 300));
  const double narrow = controller_.viewport.scale;
  EXPECT_GT(narrow, 0);
  controller_.toggleInspector();
  settle();
  EXPECT_EQ(screen_->sidePanel(), nullptr);
  EXPECT_GT(controller_.canvasSize.width(), 1000);
  EXPECT_GT(controller_.viewport.scale, narrow);  // the wider canvas fits larger
  // The value marks the view: if no new fit were made after the bed's change, 7 would still be
  // there at the end.
  controller_.viewport.scale = 7;                 // a zoom of the user's
  ASSERT_EQ(state_->run("setBed", Json{{"width", 200}, {"height", 300}}), "");
  settle();
  EXPECT_EQ(screen_->fittedBed(), QSizeF(200, 300));
  EXPECT_NE(controller_.viewport.scale, 7);
}

// The bed fits below the floating bar, whole and clear of it, and the bar
// stays whole in a narrow window too.
TEST_F(DesignScreenTest, TheFittedBedLiesClearOfTheFloatingBar) {
  for (const int width : {1280, 1000}) {
    start({});
    window_->window.resize(width, 800);
    // The screen is a plain child of the window and was sized by hand in start, so it is given the
    // window's new size by hand as well.
    screen_->resize(window_->window.size());
    settle();
    ASSERT_NE(screen_->sidePanel(), nullptr);
    auto* bar = screen_->findChild<QWidget*>("floatingBar");
    ASSERT_NE(bar, nullptr);
    QWidget* canvas = bar->parentWidget();
    const QRect barBox = bar->geometry();
    EXPECT_GE(barBox.left(), 0) << width;
    EXPECT_LE(barBox.right(), canvas->width() - 1) << width;
    EXPECT_GE(bar->width(), bar->sizeHint().width()) << width << ": the bar is whole";
    for (const char* name : {"sendToLaser"}) {
      auto* part = bar->findChild<QWidget*>(name);
      ASSERT_NE(part, nullptr);
      EXPECT_TRUE(bar->rect().contains(part->geometry())) << width << " " << name;
    }
    const BedViewport& view = controller_.viewport;
    // The bed's y axis runs upwards and the screen's downwards, so the bed's point 0, 300 is the
    // top left corner on the canvas and 400, 0 the bottom right.
    const QPointF topLeft = view.toScreen({0, 300});
    const QPointF bottomRight = view.toScreen({400, 0});
    // QRect::bottom() is the last row inside the bar, so the first free row is one further down.
    // The tiny tolerance takes up rounding in the fit.
    EXPECT_GE(topLeft.y(), barBox.bottom() + 1 - 1e-9) << width;
    EXPECT_GE(topLeft.x(), 0) << width;
    EXPECT_LE(bottomRight.x(), canvas->width()) << width;
    EXPECT_LE(bottomRight.y(), canvas->height()) << width;
    // Centred in the band below the bar, with the fit's margin on the tighter axis.
    EXPECT_NEAR(topLeft.y() - (barBox.bottom() + 1), canvas->height() - bottomRight.y(), 1e-6) << width;
    delete screen_;
    screen_ = nullptr;
  }
}

// A link that can't be opened says so in "Can't do that".
TEST_F(DesignScreenTest, TheSetUpGuideShowsWhyItCouldntOpen) {
  start({});
  // Makes the fake platform refuse to open links with this sentence, which must reach the alert
  // unchanged.
  platform_.refusal = "Couldn't open https://morv.app/guide/setup in a browser.";
  // The entry is found by its label and its action called directly, without opening the menu. If
  // the label changed, nothing would run, and the missing alert would fail the test.
  for (const DesignScreen::MenuEntry& entry : screen_->moreMenu())
    if (entry.label == "Set-up Guide") entry.action();
  EXPECT_EQ(alert("alertTitle"), "Can't do that");
  EXPECT_EQ(alert("alertMessage"), "Couldn't open https://morv.app/guide/setup in a browser.");
}

// The design screen over the real engine in a data folder of its own, for
// what the engine's saves into that folder show.
class DesignScreenSaves : public testing::Test {
 protected:
  DesignScreenSaves() {
    screen->resize(window.window.size());
    screen->show();
    settle();
  }
  // The card exists from the start and is hidden while there is nothing to report, so the tests
  // look at whether it is visible, not at whether it can be found.
  QWidget* card() { return window.window.findChild<QWidget*>("saveProblem"); }

  // Members are initialised in the order they are written, and each uses earlier ones: the
  // platform needs the data folder, the state the platform and the engine, and the screen the
  // state, the controller and the window. The constructor's body runs after them.
  Folder folder;
  const fs::path data = folder.path / "Morv";
  FakePlatform platform{data};
  Engine engine = Engine::open({MORV_ENGINE_LIBRARY});
  std::unique_ptr<AppState> state = startup::loadState(platform, engine);
  app_testing::TestWindow window{1200, 800};
  AppScope scope{*state, window.window};
  DesignController controller;
  DesignScreen* screen = new DesignScreen(*state, controller, &window.window);
};

// The engine's save ends after its answer: the design screen learns of a
// failed one without another edit, and the sentence stays until a save
// succeeds.
TEST_F(DesignScreenSaves, AFailedSaveShowsOverTheCanvasUntilASaveSucceeds) {
  ASSERT_NE(card(), nullptr);
  EXPECT_FALSE(card()->isVisible());

  // The data folder went while Morv was open.
  fs::remove_all(data);
  // The edit succeeds although its save can't, because the answer comes before the save has ended.
  // The failure has to reach the screen another way.
  ASSERT_EQ(state->run("addLayer"), "");
  // A bound, not an order: the screen asks again by itself.
  EXPECT_TRUE(QTest::qWaitFor([&] { return card()->isVisible(); }, 10000));
  const auto* note = window.window.findChild<widgets::Note*>("saveProblemText");
  ASSERT_NE(note, nullptr);
  EXPECT_EQ(note->text().toStdString(), "Morv couldn't save the design to " + (data / "current.morv").string() +
                                            ": No such file or directory (os error 2). Changes since then aren't saved.");
  const QRect shown = card()->geometry();
  EXPECT_TRUE(screen->canvasArea()->rect().contains(shown));
  app_testing::saveShot(window.window, "design-screen-save-problem");

  fs::create_directories(data);
  // The folder is back, and this edit gives the engine something new to save, so the card has to
  // go once a save succeeds.
  ASSERT_EQ(state->run("addLayer"), "");
  EXPECT_TRUE(QTest::qWaitFor([&] { return !card()->isVisible(); }, 10000));
  EXPECT_TRUE(fs::exists(data / "current.morv"));
}

// A failed save is tried again by itself: once the folder is back the card
// goes and the file is there, with no edit after the failed one.
TEST_F(DesignScreenSaves, AFailedSaveGoesThroughOnceItCanWithNoFurtherEdit) {
  fs::remove_all(data);
  ASSERT_EQ(state->run("addLayer"), "");
  ASSERT_TRUE(QTest::qWaitFor([&] { return card()->isVisible(); }, 10000));
  EXPECT_EQ(state->view()["saving"], true);  // waiting to be tried again

  fs::create_directories(data);
  // The bound is longer than for the failure itself, as the moment of the next attempt is the
  // engine's choice and the test does nothing to bring it on.
  EXPECT_TRUE(QTest::qWaitFor([&] { return !card()->isVisible(); }, 20000));
  EXPECT_TRUE(fs::exists(data / "current.morv"));
  EXPECT_EQ(state->view()["saving"], false);
}

// A drawing 1e9 mm wide, imported as a user does and saved, then opened
// again by a new state on the same data folder: Ctrl+A selects it and the
// canvas paints it, zoomed and unzoomed, without a crash.
TEST(DesignScreenHugeDrawing, OpensAgainAndSelectsAllWithoutACrash) {
  Folder folder;
  const fs::path data = folder.path / "Morv";
  FakePlatform platform{data};
  Engine engine = Engine::open({MORV_ENGINE_LIBRARY});
  const fs::path file = folder.path / "huge.svg";
  // The view box is one unit wide for a width of 1e9 mm, so the short path from 0, 0 to 1, 1
  // becomes a diagonal that runs 1e9 mm each way, far beyond any bed.
  app_testing::put(file, "<svg width='1e9mm' height='1e9mm' viewBox='0 0 1 1'><path d='M0 0 L1 1' stroke='#000'/></svg>");
  const auto screenOn = [&](AppState& state, DesignController& controller, app_testing::TestWindow& window) {
    auto* screen = new DesignScreen(state, controller, &window.window);
    screen->resize(window.window.size());
    screen->show();
    screen->setFileChooser([&](const design_files::Request&, std::function<void(std::optional<QString>)> chosen) {
      chosen(QString::fromStdString(file.string()));
    });
    settle();
    return screen;
  };
  {
    // The first state, window and screen live in a block of their own, so they are gone before the
    // second state loads the same folder. The second then has to get the drawing from the file.
    std::unique_ptr<AppState> state = startup::loadState(platform, engine);
    app_testing::TestWindow window{1200, 800};
    AppScope scope{*state, window.window};
    DesignController controller;
    DesignScreen* screen = screenOn(*state, controller, window);
    screen->importDrawing("svg");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !screen->busy(); }, 10000));
    ASSERT_EQ(state->view()["shapes"].size(), 1u);
    EXPECT_EQ(state->view()["selection"].size(), 1u);
    (void)window.window.grab();
    // The save ends some time after the import. The file's name becomes the drawing's name, so
    // "huge" in the design file shows that this drawing has been written; closing earlier could
    // leave the second state without it.
    ASSERT_TRUE(app_testing::waitInFolder(data, [&] {
      return app_testing::slurp(data / "current.morv").find("huge") != std::string::npos;
    }));
  }
  std::unique_ptr<AppState> state = startup::loadState(platform, engine);
  app_testing::TestWindow window{1200, 800};
  AppScope scope{*state, window.window};
  DesignController controller;
  DesignScreen* screen = screenOn(*state, controller, window);
  ASSERT_EQ(state->view()["shapes"].size(), 1u);
  // The shapes are kept in the file but the selection is not: the drawing was selected after its
  // import and comes back unselected, so Ctrl+A has something to do.
  EXPECT_TRUE(state->view()["selection"].empty());
  screen->setFocus();
  QTest::keyClick(screen, Qt::Key_A, Qt::ControlModifier);
  ASSERT_TRUE(QTest::qWaitFor([&] { return state->view()["selection"].size() == 1; }, 5000));
  const QImage shown = window.window.grab().toImage();
  EXPECT_FALSE(shown.isNull());
  // All the way in, over the middle of the huge line.
  auto* canvas = window.window.findChild<DesignCanvas*>();
  ASSERT_NE(canvas, nullptr);
  // Each event is one notch, 120 in Qt's units, with Ctrl held to zoom, at the same point of the
  // canvas. Forty of them make the scale very large while the line's coordinates are already huge,
  // the hardest case for painting.
  for (int step = 0; step < 40; ++step) {
    QWheelEvent wheel(QPointF(300, 300), canvas->mapToGlobal(QPointF(300, 300)), {}, QPoint(0, 120), Qt::NoButton,
                      Qt::ControlModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(canvas, &wheel);
  }
  // Taking the picture forces a paint at that zoom. The test is chiefly that this returns at all;
  // a picture that isn't null shows that the window was drawn.
  EXPECT_FALSE(window.window.grab().toImage().isNull());
}

}  // namespace
