// The bed section: the bed and power scale go to the engine's design and to
// the current laser profile alike, the laser's own travel is read through a
// fake bridge, and clearing asks first. Over the real engine, except where
// the requests themselves are the point.
#include "app/design/panel/bed_section.hpp"

#include <gtest/gtest.h>

#include <QLabel>
#include <memory>

#include "app/design/sheets/lasers_sheet.hpp"
#include "app/laser/link/laser_controller.hpp"
#include "app/state/app_state.hpp"
#include "app/widgets/dropdown.hpp"
#include "app/widgets/fields.hpp"
#include "app/widgets/kit.hpp"
#include "app/widgets/sheet.hpp"
#include "fixtures.hpp"
#include "section_fixtures.hpp"
#include "testing.hpp"
#include "testkit/fake_bridge.hpp"
#include "widget_testing.hpp"

namespace {

namespace fs = std::filesystem;
using app_testing::settle;
using testkit::FakeBridge;

// The argument is put in as raw JSON, not as a quoted string, so it must be a complete object such
// as {} or {"bedWidth":200}.
std::string status(const std::string& machine) {
  return R"({"bridge":{"version":"1.0","name":"Shop"},"machine":{"machine":)" + machine +
         R"(,"connected":true,"controller":"none","watchers":0}})";
}

Json profile(const std::string& id, const std::string& name, double width, double height, double maxPower) {
  return Json{{"id", id}, {"name", name}, {"bedWidth", width}, {"bedHeight", height}, {"maxPower", maxPower}};
}

// Shared by the tests over the real engine and those over the fake one; the library passed to the
// constructor is the difference. A test calls load() before it touches the section, because
// section_ is null until then.
class BedSectionBase : public app_testing::SectionTest {
 protected:
  explicit BedSectionBase(const char* library) : SectionTest(library, 900, 800) {}
  void load(std::vector<Json> profiles, const std::string& current) {
    fs::create_directories(home_);
    // The profiles are written before the design is opened, so that the state finds them when it
    // starts. Reversing the two would leave the test without its lasers.
    app_testing::put(home_ / "lasers.json", Json{{"profiles", Json(profiles)}, {"currentID", current}}.dump());
    // Two 20 mm squares on a 400 × 300 mm bed.
    open(app_testing::designWith(
        {app_testing::rectangleShape("A", 10, 10, 20, 20), app_testing::rectangleShape("B", 50, 10, 20, 20)}));
    // The fixture owns the section and deletes it in TearDown().
    section_ = new BedSection(
        *state_, [this](const QString& sentence) { problems_.push_back(sentence); }, &window_.window);
    section_->setGeometry(0, 0, 380, 560);
    section_->show();
    settle();
  }
  void TearDown() override {
    // Sheets are closed first, then the section goes while the state it refers to still exists,
    // and the bridge is let go before the base fixture tears down the rest. The check on state_
    // covers a test that stopped before the design was opened.
    for (auto* sheet : window_.window.findChildren<sheets::Sheet*>()) sheet->close();
    delete section_;
    settle();
    if (state_) state_->laser().disconnectBridge();
    SectionTest::TearDown();
  }
  template <class T>
  T* named(const char* name) {
    return section_->findChild<T*>(name);
  }
  // Acts as a finished entry: the text is set, committed, and the event loop is given time to pass
  // the change on. The field may correct the number, so what it shows afterwards can differ from
  // what was entered.
  void enter(const char* field, const QString& text) {
    auto* number = named<widgets::NumberField>(field);
    number->field()->setText(text);
    number->commit();
    settle();
  }
  // Reads the design's bed, not the profile's. The two can differ, and several tests compare them.
  const Json& bed() const { return state_->view()["bed"]; }

  BedSection* section_ = nullptr;
  // Filled by the section's callback. A test that expects several outcomes clears it between them.
  std::vector<QString> problems_;
};

class BedSectionTest : public BedSectionBase {
 protected:
  BedSectionTest() : BedSectionBase(MORV_ENGINE_LIBRARY) {}
};

class BedSectionRequestsTest : public BedSectionBase {
 protected:
  // The script holds no replies, so the engine turns down setBed. It is set in the constructor,
  // ahead of load().
  BedSectionRequestsTest() : BedSectionBase(MORV_FAKE_ENGINE) { control_.script("{}"); }
  // Leaves only the arguments of each request, in the order sent, so that whole lists can be
  // compared.
  std::vector<Json> sent(const char* command) {
    std::vector<Json> requests = app_testing::requestsSeen(control_, command);
    for (Json& request : requests) {
      request.erase("cmd");
      request.erase("known");
    }
    return requests;
  }
  app_testing::FakeEngineControl control_;
};

TEST_F(BedSectionRequestsTest, ASideChangeSendsTheOtherSideShownAndNoPowerScale) {
  load({profile("A", "Desk", 400, 300, 255)}, "A");
  // 10 is the smallest side the field takes, so 5 is raised before it is sent.
  enter("bedWidth", "5");
  EXPECT_EQ(named<widgets::NumberField>("bedWidth")->field()->text(), "10");
  // The refused width of 10 isn't carried along: the next request has 400 again beside the new
  // height, and the third has 300 beside the power scale.
  enter("bedHeight", "250");
  enter("maxPower", "0");
  // The fake engine refuses every one: the profile follows all the same.
  const std::vector<Json> expected{Json{{"width", 10.0}, {"height", 300.0}, {"maxPower", nullptr}},
                                   Json{{"width", 400.0}, {"height", 250.0}, {"maxPower", nullptr}},
                                   Json{{"width", 400.0}, {"height", 300.0}, {"maxPower", 1.0}}};
  EXPECT_EQ(sent("setBed"), expected);
  const Json& stored = state_->profile();
  // Each change overwrites the profile with what it sent, so the last one decides: 400 × 300 with
  // a power scale of 0 raised to 1.
  EXPECT_EQ(stored["bedWidth"], 400.0);
  EXPECT_EQ(stored["bedHeight"], 300.0);
  EXPECT_EQ(stored["maxPower"], 1.0);
  // The file on disk must agree as well, with no separate save by the test.
  const Json file = Json::parse(app_testing::slurp(home_ / "lasers.json"));
  EXPECT_EQ(file["profiles"][0]["maxPower"], 1.0);
}

TEST_F(BedSectionTest, TheBedGoesToTheDesignAndTheProfileAlike) {
  load({profile("A", "Desk", 400, 300, 255)}, "A");
  EXPECT_EQ(named<widgets::NumberField>("bedWidth")->field()->text(), "400");
  // The profile says 255, but opening doesn't push that into the design, which keeps its 1000
  // until someone changes it.
  EXPECT_EQ(named<widgets::NumberField>("maxPower")->field()->text(), "1000") << "the design's, as the view has it";
  enter("bedWidth", "5");
  EXPECT_EQ(bed()["width"], 10.0);
  EXPECT_EQ(bed()["height"], 300.0);
  EXPECT_EQ(bed()["maxPower"], 1000.0) << "no power scale sent";
  EXPECT_EQ(state_->profile()["bedWidth"], 10.0);
  // A change of side leaves both power scales as they were, 1000 in the design and 255 in the
  // profile, even though they disagree.
  EXPECT_EQ(state_->profile()["maxPower"], 255.0);
  // Now the power scale is sent and the design takes it, together with the width of 10 set
  // earlier.
  enter("maxPower", "255");
  EXPECT_EQ(bed()["maxPower"], 255.0);
  EXPECT_EQ(bed()["width"], 10.0);
  EXPECT_EQ(named<widgets::NumberField>("bedWidth")->field()->text(), "10");
}

TEST_F(BedSectionTest, ChoosingAnotherLaserChangesTheBedAtOnce) {
  load({profile("A", "Desk", 400, 300, 1000), profile("B", "Shop", 600, 450, 255)}, "A");
  auto* choice = named<widgets::DropdownRow>("laserChoice");
  // Pairs of profile id and shown name, in the order of the file. Choosing goes by id, so the name
  // is only what is shown.
  const widgets::Dropdown::Entries entries{{"A", "Desk"}, {"B", "Shop"}};
  EXPECT_EQ(choice->dropdown()->entries(), entries);
  EXPECT_EQ(choice->dropdown()->shownLabel(), "Desk");
  choice->dropdown()->choose("B");
  settle();
  EXPECT_EQ(state_->currentID(), "B");
  // Both sides and the power scale come from the chosen profile in one go, unlike a typed side,
  // which leaves the power scale alone.
  EXPECT_EQ(bed(), (Json{{"height", 450.0}, {"maxPower", 255.0}, {"width", 600.0}}));
  EXPECT_EQ(choice->dropdown()->shownLabel(), "Shop");
  EXPECT_EQ(named<widgets::NumberField>("bedWidth")->field()->text(), "600");
  EXPECT_EQ(named<widgets::NumberField>("maxPower")->field()->text(), "255");
}

TEST_F(BedSectionTest, TheRotaryNoteShowsOnlyWhileTheRotaryIsOn) {
  Json desk = profile("A", "Desk", 400, 300, 1000);
  desk["rotary"] = Json{{"enabled", true}, {"objectDiameter", 80}};
  load({desk}, "A");
  auto* note = named<QLabel>("rotaryNote");
  ASSERT_NE(note, nullptr);
  // The length is the object's circumference: 80 × π ≈ 251.3.
  EXPECT_EQ(note->text(), "Rotary on: Y burns round the object (251.3 mm)");
  EXPECT_EQ(note->palette().color(QPalette::WindowText), widgets::warning);
  state_->updateProfile([](Json& edited) { edited["rotary"]["enabled"] = false; });
  settle();
  // The label is removed and not just hidden, so a pointer to the earlier note must not be used
  // past this point.
  EXPECT_EQ(named<QLabel>("rotaryNote"), nullptr);
  // Replaces the whole rotary object, so the diameter of 80 is gone. The same 251.3 mm below
  // therefore shows that the default is 80 too.
  state_->updateProfile([](Json& edited) { edited["rotary"] = Json{{"enabled", true}}; });
  settle();
  ASSERT_NE(named<QLabel>("rotaryNote"), nullptr);
  EXPECT_EQ(named<QLabel>("rotaryNote")->text(), "Rotary on: Y burns round the object (251.3 mm)")
      << "the default diameter";
}

TEST_F(BedSectionTest, ReadingFromTheLaserTakesItsTravelAndPowerScaleWhenKnown) {
  load({profile("A", "Desk", 400, 300, 1000)}, "A");
  auto* read = named<widgets::ActionRow>("readFromLaser");
  auto* footnote = named<QLabel>("bedFootnote");
  EXPECT_FALSE(read->hasAction()) << "not connected";
  EXPECT_EQ(footnote->text(), "Connect on the Laser tab to read the size from the machine.");

  FakeBridge bridge;
  // Scripted before useBridge(), which needs a status to answer with.
  bridge.Script("GET", "/api/status", FakeBridge::Reply(200, status(R"({"bedWidth":200,"bedHeight":100})")));
  // Two layers: the outer one is filled once the callback has run, the inner one holds the error
  // it was given. An empty outer value means still waiting, an empty inner one means connected.
  std::optional<std::optional<BridgeError>> used;
  state_->laser().useBridge("127.0.0.1", bridge.Port(), [&](std::optional<BridgeError> error) { used = error; });
  ASSERT_TRUE(app_testing::spinUntil([&] { return used.has_value(); }));
  ASSERT_FALSE(*used);
  settle();
  // Connecting changes the same row and footnote in place; both pointers were taken before the
  // bridge was there.
  EXPECT_TRUE(read->hasAction());
  EXPECT_EQ(footnote->text(),
            QString::fromUtf8("Reads the bed size and power scale from the laser. Power scale is the number the laser "
                              "treats as 100 % — 1000 on most GRBL lasers, 255 on some."));
  app_testing::saveShot(*section_, "bed_section_connected");

  struct Read {
    const char* name;
    std::string machine;
    // The bed expected after the step, in the design and in the profile alike.
    Json bed;
    std::optional<QString> problem;
  };
  // The rows run in order on one design and build on each other: the last one changes nothing, so
  // it expects the 310 × 220 and 255 left by the second.
  const Read reads[] = {
      {"travel alone: the power scale stays", R"({"bedWidth":200,"bedHeight":100})",
       Json{{"height", 100.0}, {"maxPower", 1000.0}, {"width", 200.0}}, std::nullopt},
      {"travel and power scale", R"({"bedWidth":310,"bedHeight":220,"maxPower":255})",
       Json{{"height", 220.0}, {"maxPower", 255.0}, {"width", 310.0}}, std::nullopt},
      {"no travel: nothing changes", R"({})", Json{{"height", 220.0}, {"maxPower", 255.0}, {"width", 310.0}},
       "The bridge hasn't read the laser's travel ($130/$131) yet. Is the laser connected to it?"},
  };
  for (const Read& step : reads) {
    // Each step is checked for its own sentence, so the earlier ones are dropped.
    problems_.clear();
    // The new reply must be in place before the tap, which fetches the status again.
    bridge.Script("GET", "/api/status", FakeBridge::Reply(200, status(step.machine)));
    read->tap();
    // The read runs in the background: reading() is true as soon as the tap returns, and the row
    // has no action until the answer is in, so a second read can't be started from it.
    EXPECT_TRUE(section_->reading()) << step.name;
    EXPECT_FALSE(read->hasAction()) << step.name << ": dimmed while a read runs";
    ASSERT_TRUE(app_testing::spinUntil([&] { return !section_->reading(); })) << step.name;
    settle();
    EXPECT_TRUE(read->hasAction()) << step.name;
    EXPECT_EQ(bed(), step.bed) << step.name;
    EXPECT_EQ(state_->profile()["bedWidth"], step.bed["width"]) << step.name;
    EXPECT_EQ(state_->profile()["maxPower"], step.bed["maxPower"]) << step.name;
    // A successful read reports nothing; only the missing travel gives a sentence.
    EXPECT_EQ(problems_, step.problem ? std::vector<QString>{*step.problem} : std::vector<QString>{}) << step.name;
  }
  // Let go of the bridge while it is there, so its connections close at once.
  state_->laser().disconnectBridge();
  app_testing::deleting::spinUntil([&] { return !state_->laser().bridge(); });
  settle();
}

TEST_F(BedSectionTest, ClearingAsksFirstAndOneUndoBringsTheShapesBack) {
  load({profile("A", "Desk", 400, 300, 1000)}, "A");
  ASSERT_EQ(state_->view()["shapes"].size(), 2u);
  auto* clear = named<widgets::ActionRow>("clearDesign");
  clear->tap();
  settle();
  // The alert is looked for in the window, as it isn't a child of the section.
  auto* title = window_.window.findChild<QLabel*>("alertTitle");
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->text(), "Remove every shape?");
  EXPECT_EQ(window_.window.findChild<QLabel*>("alertMessage")->text(), "Undo brings them back.");
  app_testing::saveShot(window_.window, "bed_section_clear_alert");
  // Cancelling must leave both squares, and the row must work again for the second tap below.
  app_testing::alertButton(window_.window, "cancel")->tap();
  settle();
  EXPECT_EQ(state_->view()["shapes"].size(), 2u);

  clear->tap();
  settle();
  app_testing::alertButton(window_.window, "confirm")->tap();
  settle();
  EXPECT_EQ(state_->view()["shapes"].size(), 0u);
  // One undo has to bring back both shapes, as the alert's message promises.
  EXPECT_EQ(state_->run("undo"), "");
  EXPECT_EQ(state_->view()["shapes"].size(), 2u);
}

TEST_F(BedSectionTest, TheRowsOpenTheLasersAndTwoWayOffsetSheets) {
  Json desk = profile("A", "Desk", 400, 300, 1000);
  // The rotary is on so that the saved picture shows its note as well.
  desk["rotary"] = Json{{"enabled", true}, {"objectDiameter", 80}};
  load({desk}, "A");
  app_testing::saveShot(*section_, "bed_section");
  named<widgets::ActionRow>("lasersSheet")->tap();
  settle();
  auto* sheet = window_.window.findChild<sheets::Sheet*>();
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->titleLabel()->text(), "Lasers");
  EXPECT_NE(sheet->findChild<LasersList*>(), nullptr);
  // The next lookup takes the first sheet it finds by type, so this one must be gone before the
  // second row is tapped.
  sheet->cancelButton()->tap();
  settle();
  named<widgets::ActionRow>("scanOffsets")->tap();
  settle();
  sheet = window_.window.findChild<sheets::Sheet*>();
  ASSERT_NE(sheet, nullptr);
  // The title carries the current profile's name, as the offsets belong to one laser.
  EXPECT_EQ(sheet->titleLabel()->text(), QString::fromUtf8("Two-way offset — Desk"));
}

}  // namespace

namespace {

// The inspector column leaves a card 348 px: the two sides of the bed fit
// side by side there with their labels and units whole.
TEST_F(BedSectionTest, TheBedsTwoSidesFitTheInspectorColumn) {
  load({profile("P", "Desk", 400, 300, 1000)}, "P");
  // Narrower than the 380 px that load() sets, so the layout has to be worked out again before it
  // is measured.
  section_->setGeometry(0, 0, 348, 560);
  settle();
  for (const char* side : {"bedWidth", "bedHeight"}) {
    auto* number = named<widgets::NumberField>(side);
    // The field may sit inside other widgets, so its corner is mapped into the section's own
    // coordinates before it is compared with the width.
    const QRect placed(number->mapTo(section_, QPoint(0, 0)), number->size());
    EXPECT_LE(placed.right(), 348) << side;
    for (const QLabel* label : number->findChildren<QLabel*>()) {
      // The size hint is the width the whole text needs; a label narrower than that would be cut
      // off.
      EXPECT_GE(label->width(), label->sizeHint().width()) << side << ": " << label->text().toStdString();
    }
  }
}

}  // namespace
