// The material section over a fake bridge: the camera actions follow the
// laser's state and the empty bed, a found piece brings the fitting rows,
// entries are kept within their limits. The fitting itself is checked over
// the real engine with a card found in a camera picture.
#include "app/design/panel/material_section.hpp"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPainter>
#include <cmath>
#include <memory>

#include "app/base/engine.hpp"
#include "app/base/theme.hpp"
#include "app/laser/bridge/bridge_controller.hpp"
#include "app/widgets/fields.hpp"
#include "app/widgets/kit.hpp"
#include "camera_fixtures.hpp"
#include "section_fixtures.hpp"
#include "widget_testing.hpp"
#include "app/startup.hpp"

using namespace std::chrono_literals;
using app_testing::bedPicture;
using app_testing::cameraModel;
using app_testing::jpegOf;
using app_testing::settle;
using app_testing::spinUntil;
using testkit::FakeBridge;

namespace {

// The three notes are compared with the footnote's text character by character, so a change of
// wording in the section has to be made here too. This one is expected while no picture of the
// empty bed is stored.
const QString rememberFirstNote =
    "With the bed empty, click Remember the Empty Bed once. Then lay your material down and click Find Material: "
    "Morv sees its outline and size. Both move the head to the parking corner first.";
// Expected once an empty-bed picture is stored and no piece is held. It comes back after a found
// piece is forgotten, since forgetting the piece leaves the stored picture in place.
const QString findNote =
    "Lay your material down and click Find Material. The head moves to the parking corner first. Set the thickness "
    "and the camera's height above the bed (measured once, to the lens) so thick pieces line up.";
// Expected as soon as a piece is held, even with nothing selected, when both rows it describes are
// still without an action.
const QString fitNote =
    "Fit to Material turns your selection to match the material, makes it as big as fits inside the margin and "
    "centres it. Centre on Material only moves it.";

// The numbers agree with each other: the outline runs from 100 to 200 across and from 100 to 150
// up, which gives the size 100 × 50 and the centre (150, 125). The fitting requests are later
// compared with this same value.
const Json piece = {{"shape", "rectangle"},
                    {"outline", {{100, 100}, {200, 100}, {200, 150}, {100, 150}}},
                    {"center", {150, 125}},
                    {"size", {100, 50}},
                    {"angle", 0}};

// The fake engine's empty design, with one shape id selected when asked.
Json viewSelecting(bool selected) {
  // The selection holds the id "A" although the list of shapes stays empty. That is enough here,
  // because the fitting rows gain their actions when this selection arrives, without a shape to go
  // with it.
  return Json{{"bed", {{"width", 400.0}, {"height", 300.0}, {"maxPower", 1000.0}}},
              {"layers", Json::array()},
              {"origin", {{"anchor", "bottomLeft"}, {"mode", "bed"}}},
              {"selection", selected ? Json{"A"} : Json::array()},
              {"shapes", Json::array()}};
}

// The bridge's status with the laser link as given.
std::string statusWith(bool connected, const std::string& controller) {
  // The link and the controller are separate arguments because the actions depend on both: a
  // connected laser with the controller "job" is busy, and one with "none" that isn't connected
  // can't be used either. The bed has the same 400 × 300 as the fake engine's view.
  return Json{{"bridge", {{"version", "1.0.0"}, {"name", "Fake laser"}}},
              {"machine",
               {{"machine", {{"bedWidth", 400}, {"bedHeight", 300}}},
                {"connected", connected},
                {"controller", controller},
                {"watchers", 0}}}}
      .dump();
}

// A test calls begin() first, since the section doesn't exist before that, and rememberEmptyBed()
// after it when it needs the search to be available. The lookups go through the section's children
// by object name, so they show what is on the panel at that moment, even after rows were rebuilt.
class MaterialSectionTest : public app_testing::CameraRig {
 protected:
  // The bridge in use with its model stored, the head at the back-left
  // parking place, and the section shown for it.
  void begin(const Json& script = Json::object()) {
    // The test's own script is copied and these three answers are then set over it, so a test
    // can't replace them through its argument. The answer to fitToMaterial keeps the shape
    // selected, which lets a test tap the fitting rows several times in a row.
    Json full = script;
    full["selectAll"] = {{"ok", viewSelecting(true)}};
    full["selectNone"] = {{"ok", viewSelecting(false)}};
    full["fitToMaterial"] = {{"ok", viewSelecting(true)}};
    start(full);
    // On the 400 × 300 bed this is half a millimetre from the left edge and half a millimetre from
    // the back.
    bridge.SetPosition(0.5, 299.5);
    bridge.Script("GET", "/api/camera/frame", app_testing::frameReply(now, 4));
    bridge.Script("PUT", "/api/camera/calibration", FakeBridge::Reply(200, "{}"));
    // The 100 comes back as calibratedAt, by which a later test tells that changing the camera's
    // height left the rest of the model alone.
    storeModel(cameraModel(100));
    useBridge();
    // This has to follow useBridge(), because the section takes the bridge by reference and the
    // pointer is dereferenced here.
    section = std::make_unique<MaterialSection>(*state, *state->laser().bridge(), &window.window);
    section->show();
    app_testing::fitWidth(*section, 380);
  }
  void TearDown() override {
    // The section goes before the bridge is disconnected, as it was built on references to both
    // the state and the bridge. The check on the state covers a test that ended before it was
    // made.
    section.reset();
    if (state) state->laser().disconnectBridge();
    settle();
  }
  template <class T = widgets::ActionRow>
  T* row(const char* name) const {
    // The result is null when no child has both this name and this type, and the tests read that
    // as "the row isn't shown". A name that belongs to something other than an action row needs
    // its own type, or plain QWidget, or it would seem to be missing.
    return section->findChild<T*>(name);
  }
  QString footnote() const { return row<QLabel>("materialFootnote")->text(); }
  // Taps a camera action and waits for the underlay to finish it.
  void tapAndWait(const char* name) {
    // A failed ASSERT leaves this helper but not the test that called it. The checks come before
    // the tap so that a missing row is reported by name instead of being dereferenced.
    ASSERT_TRUE(row(name)) << name;
    ASSERT_TRUE(row(name)->hasAction()) << name;
    row(name)->tap();
    ASSERT_TRUE(spinUntil([&] { return !underlay().working(); }));
    settle();
  }
  // The text is set on the field directly and then committed, so no focus or key presses are
  // needed. The limits are applied on the commit, which is why tests read the stored value and the
  // field's text after this call.
  void enter(const char* field, const QString& text) {
    auto* number = row<widgets::NumberField>(field);
    ASSERT_TRUE(number) << field;
    number->field()->setText(text);
    number->commit();
    settle();
  }
  // The row draws the same as one of the camera's rows with that label.
  static bool drawsAs(widgets::ActionRow& shown, const QString& label) {
    // The row to compare with gets an action exactly when the shown one has one, because a row
    // without an action is drawn dimmed. Without that, the same label would give two different
    // pictures. The sizes have to match for the same reason.
    widgets::ActionRow same(widgets::Icon::Camera, label, shown.hasAction() ? [] {} : std::function<void()>());
    same.resize(shown.size());
    // Only what the rows paint themselves, not the card under them.
    auto drawn = [](QWidget& row) {
      // A new QImage holds undefined pixels, so it is cleared before drawing. Otherwise two equal
      // rows could differ wherever they paint nothing.
      QImage image(row.size(), QImage::Format_ARGB32_Premultiplied);
      image.fill(Qt::transparent);
      row.render(&image, {}, {}, QWidget::DrawChildren);
      return image;
    };
    return drawn(shown) == drawn(same);
  }
  // As if taken before the section was built.
  void rememberEmptyBed() {
    // The picture is written straight to the file the underlay reads for this laser's name, which
    // is the name in the bridge's status. The section was built before the file existed, so it has
    // to be told to look again.
    app_testing::put(underlay().emptyBedFile("Fake laser"), jpegOf(Qt::darkGray));
    section->refresh();
  }

  // The camera's present picture is light grey and the remembered bed is dark grey, so the two are
  // different pictures. Whether a piece is found is still decided by the scripted engine.
  const std::string now = jpegOf(Qt::lightGray);
  app_testing::TestWindow window;
  // Declared after the window, so it is destroyed before it. The window is the section's parent
  // and would delete it as a child, leaving this pointer to delete it a second time.
  std::unique_ptr<MaterialSection> section;
};

TEST_F(MaterialSectionTest, TheEmptyBedComesFirst) {
  begin();
  // Without a picture of the empty bed, the search is still listed but has no action, while
  // remembering the bed is offered at once.
  EXPECT_FALSE(row("findMaterial")->hasAction());
  EXPECT_EQ(row("findMaterial")->drawnOpacity(), widgets::dimmed);
  ASSERT_TRUE(row("rememberEmptyBed")->hasAction());
  EXPECT_TRUE(drawsAs(*row("rememberEmptyBed"), "Remember the Empty Bed"));
  // The second comparison shows that drawsAs() can tell the two labels apart, so the match above
  // means something.
  EXPECT_FALSE(drawsAs(*row("rememberEmptyBed"), "Remember the Empty Bed Again"));
  EXPECT_EQ(footnote(), rememberFirstNote);
  EXPECT_FALSE(row("fitToMaterial"));
  EXPECT_FALSE(row<QWidget>("materialProblem"));

  // While the head parks and the picture is taken, a spinner stands in for
  // both actions.
  bridge.Script("GET", "/api/camera/frame", FakeBridge::Reply(200, now, "image/jpeg", {{"X-Frame", "5"}}, 400ms));
  // The scripted picture takes 400 ms to arrive, which keeps the working state up long enough to
  // be seen and photographed.
  row("rememberEmptyBed")->tap();
  ASSERT_TRUE(spinUntil([&] { return row<QWidget>("materialWorking") != nullptr; }));
  EXPECT_FALSE(row("findMaterial"));
  EXPECT_FALSE(row("rememberEmptyBed"));
  // The working row can be there before it shows this text, and it may be replaced in between. It
  // is therefore looked up afresh on each turn and checked for null before its label is read.
  ASSERT_TRUE(spinUntil([&] {
    return row<QWidget>("materialWorking") &&
           row<QWidget>("materialWorking")->findChild<QLabel*>()->text() == "Looking at the empty bed…";
  }));
  EXPECT_TRUE(row<QWidget>("materialWorking")->findChild<widgets::Spinner*>());
  app_testing::fitWidth(*section, 380);
  app_testing::saveShot(*section, "material-section-working");
  ASSERT_TRUE(spinUntil([&] { return !underlay().working(); }));
  settle();

  EXPECT_FALSE(row<QWidget>("materialWorking"));
  EXPECT_EQ(underlay().problem(), std::nullopt);
  EXPECT_TRUE(underlay().emptyBedDate("Fake laser"));
  // No refresh() is called here: the section has to notice by itself that the underlay finished
  // and stored the picture.
  EXPECT_TRUE(row("findMaterial")->hasAction());
  ASSERT_TRUE(row("rememberEmptyBed")->hasAction());
  EXPECT_EQ(footnote(), findNote);
  EXPECT_TRUE(drawsAs(*row("rememberEmptyBed"), "Remember the Empty Bed Again"));
}

TEST_F(MaterialSectionTest, TheCameraActionsWaitForAFreeLaser) {
  begin();
  rememberEmptyBed();
  struct Case {
    const char* name;
    std::string status;
    // The expected answer for laserIdle() and for both camera actions, which have to agree. The
    // two "free" cases at either end show that the actions also come back after the laser was busy
    // or away.
    bool idle;
  } cases[] = {
      {"free", statusWith(true, "none"), true},
      {"a job streams", statusWith(true, "job"), false},
      {"a raw-port client drives it", statusWith(true, "passthrough"), false},
      {"the laser isn't connected", statusWith(false, "none"), false},
      {"free again", statusWith(true, "none"), true},
  };
  BridgeController& inUse = *state->laser().bridge();
  // The loop variable hides the fixture's row(), so the lookups below are written with this->.
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    bridge.Script("GET", "/api/status", FakeBridge::Reply(200, row.status));
    // The callback sets this local by reference, so the wait below has to see it before the loop
    // goes on. Only then has the section had the new status to react to.
    bool read = false;
    inUse.refresh([&] { read = true; });
    ASSERT_TRUE(spinUntil([&] { return read; }));
    settle();
    EXPECT_EQ(section->laserIdle(), row.idle);
    EXPECT_EQ(this->row("findMaterial")->hasAction(), row.idle);
    EXPECT_EQ(this->row("rememberEmptyBed")->hasAction(), row.idle);
  }
}

TEST_F(MaterialSectionTest, AFoundPieceIsFittedOrCentred) {
  // The engine's answer holds the piece and a ready-made label, and the label is shown as it is,
  // not worked out from the size.
  const Json found = {{"material", piece}, {"label", "100 × 50 mm"}};
  begin({{"findMaterial", {{"ok", found}}}});
  rememberEmptyBed();
  tapAndWait("findMaterial");
  ASSERT_TRUE(row<QWidget>("materialFound"));
  EXPECT_EQ(row<QLabel>("materialLabel")->text(), "100 × 50 mm");
  // Nothing is stored for the margin in this test, so 3 is the starting value, and the first fit
  // below sends it.
  EXPECT_EQ(row<widgets::NumberField>("margin")->value(), 3);
  EXPECT_EQ(footnote(), fitNote);
  // Nothing selected: nothing to fit, but the piece can still be forgotten.
  EXPECT_FALSE(row("fitToMaterial")->hasAction());
  EXPECT_FALSE(row("centreOnMaterial")->hasAction());
  EXPECT_TRUE(row("forgetMaterial")->hasAction());

  ASSERT_EQ(state->run("selectAll"), "");
  settle();
  ASSERT_TRUE(row("fitToMaterial")->hasAction());
  row("fitToMaterial")->tap();
  // 80 is above the limit, so 50 is stored and written back into the field. The second fit then
  // sends 50, not what was typed.
  enter("margin", "80");
  EXPECT_EQ(state->prefs().number("material.margin"), 50);
  EXPECT_EQ(row<widgets::NumberField>("margin")->field()->text(), "50");
  row("fitToMaterial")->tap();
  row("centreOnMaterial")->tap();
  const std::vector<Json> sent = seen("fitToMaterial");
  ASSERT_EQ(sent.size(), 3u);
  // One entry for each tap, in the order they were made: a fit with margin 3, a fit with margin
  // 50, then the centring. The index i pairs a request with its entry, so a further tap above
  // needs a further entry here.
  const std::pair<const char*, Json> expected[] = {{"margin", 3.0}, {"margin", 50.0}, {"centreOnly", true}};
  for (std::size_t i = 0; i < sent.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(CameraCalibrations::same(sent[i]["material"], piece)) << sent[i].dump();
    EXPECT_EQ(sent[i][expected[i].first], expected[i].second) << sent[i].dump();
    // The centring carries centreOnly and leaves the margin out altogether, so only requests 0 and
    // 1 may contain it.
    EXPECT_EQ(sent[i].contains("margin"), i < 2) << sent[i].dump();
  }

  row("forgetMaterial")->tap();
  settle();
  EXPECT_TRUE(underlay().material().is_null());
  EXPECT_FALSE(row<QWidget>("materialFound"));
  EXPECT_FALSE(row("fitToMaterial"));
  EXPECT_FALSE(row("forgetMaterial"));
  EXPECT_EQ(footnote(), findNote);
}

TEST_F(MaterialSectionTest, AFailedSearchShowsItsProblemInOrange) {
  // A null under "ok" is a successful answer that found nothing, not an engine error. The
  // problem's text comes from the app, as the script holds none.
  begin({{"findMaterial", {{"ok", nullptr}}}});
  rememberEmptyBed();
  tapAndWait("findMaterial");
  ASSERT_TRUE(row<QWidget>("materialProblem"));
  auto* problem = row<QWidget>("materialProblem")->findChild<widgets::Note*>();
  ASSERT_TRUE(problem);
  EXPECT_EQ(problem->text(),
            "No material showed up. Check it's in the camera's view, and that the empty bed was remembered with "
            "nothing on it.");
  EXPECT_EQ(problem->iconColour(), widgets::warning);
  EXPECT_EQ(problem->textColour(), widgets::warning);
  EXPECT_FALSE(row<QWidget>("materialFound"));
  // The actions stay, so the user can try again.
  EXPECT_TRUE(row("findMaterial")->hasAction());
  app_testing::fitWidth(*section, 380);
  app_testing::saveShot(*section, "material-section-problem");
}

TEST_F(MaterialSectionTest, EntriesAreKeptWithinTheirLimits) {
  begin();
  // The thickness is held between 0 and 100: 250 becomes 100 and -4 becomes 0, while 100 itself is
  // allowed. "2,5" is read as 2.5, so a comma works as the decimal sign.
  const std::pair<const char*, double> thicknesses[] = {{"250", 100}, {"-4", 0}, {"2,5", 2.5}, {"100", 100}};
  for (const auto& [typed, stored] : thicknesses) {
    SCOPED_TRACE(typed);
    enter("thickness", typed);
    // The preference, the underlay and the field have to agree, or the picture would be lined up
    // for a thickness other than the one shown.
    EXPECT_EQ(state->prefs().number("material.thickness"), stored);
    EXPECT_EQ(underlay().thickness(), stored);
    EXPECT_EQ(row<widgets::NumberField>("thickness")->field()->text(), theme::fmt(stored));
  }

  enter("cameraHeight", "95");
  // The height is kept in this laser's camera model, not as a preference of its own like the
  // thickness, so it is read back by the laser's name.
  EXPECT_EQ(CameraCalibrations::load(state->prefs(), "Fake laser")->at("cameraHeight"), 95);
  EXPECT_EQ(row<widgets::NumberField>("cameraHeight")->value(), 95);
  // The last line-up sent to the bridge (a sync as it came into use may have sent one before).
  auto lastSent = [&] {
    // Before anything was sent this gives an empty object, so the waits below can ask it for
    // values without a special case. Only the last request counts, since it holds what the bridge
    // was left with.
    const auto sent = app_testing::lineUpsSent(bridge);
    return sent.empty() ? Json::object() : Json::parse(sent.back().body);
  };
  ASSERT_TRUE(spinUntil([&] { return lastSent().value("cameraHeight", 0) == 95; }));
  // Zero stands for "not measured": the entry is taken out of the model instead of being stored as
  // 0, and the field shows 0 when there is none.
  enter("cameraHeight", "0");
  const std::optional<Json> model = CameraCalibrations::load(state->prefs(), "Fake laser");
  ASSERT_TRUE(model);
  EXPECT_FALSE(model->contains("cameraHeight")) << model->dump();
  EXPECT_EQ(model->at("calibratedAt"), 100);
  EXPECT_EQ(row<widgets::NumberField>("cameraHeight")->value(), 0);
  // An empty object has no cameraHeight either, so the wait also asks for calibratedAt, which
  // shows that a whole model was sent.
  ASSERT_TRUE(spinUntil([&] { return lastSent().contains("calibratedAt") && !lastSent().contains("cameraHeight"); }));
}

TEST_F(MaterialSectionTest, AGoneBridgeLeavesTheActionsDimmed) {
  begin();
  rememberEmptyBed();
  ASSERT_TRUE(row("findMaterial")->hasAction());
  state->laser().disconnectBridge();
  // The section outlives the bridge it was built on. It has to drop its actions by itself, as the
  // test makes no refresh() call.
  ASSERT_TRUE(app_testing::deleting::spinUntil([&] { return !row("rememberEmptyBed")->hasAction(); }));
  EXPECT_FALSE(row("findMaterial")->hasAction());
  EXPECT_FALSE(section->laserIdle());
  enter("cameraHeight", "80");  // goes nowhere, and doesn't crash
  // The stored model is still there after the disconnect, and the 80 typed afterwards didn't reach
  // it.
  EXPECT_FALSE(CameraCalibrations::load(state->prefs(), "Fake laser")->contains("cameraHeight"));
}

}  // namespace

namespace {

// The bounds are read as left, bottom or top, width and height, so [10, 20, 30, 40] has its centre
// at (25, 40).
QPointF centreOf(const Json& shape) {
  const Json& bounds = shape["bounds"];
  return {bounds[0].get<double>() + bounds[2].get<double>() / 2, bounds[1].get<double>() + bounds[3].get<double>() / 2};
}

}  // namespace

// Over the real engine: the card in the camera picture is found, and the
// selected text is fitted onto it, then only centred on it. The section is
// saved to the gallery as it looks with the card found.
TEST(MaterialSectionEngine, TheSelectionFitsTheCardFound) {
  app_testing::Folder folder;
  app_testing::FakePlatform platform(folder.path / "data");
  Engine engine = Engine::open({MORV_ENGINE_LIBRARY});
  auto state = startup::loadState(platform, engine);
  // The bed, the camera model below and the parked head all use 400 × 300. They have to change
  // together, or the card's place in the picture would turn into the wrong place on the bed.
  ASSERT_EQ(state->run("setBed", Json{{"width", 400.0}, {"height", 300.0}}), "");
  ASSERT_EQ(state->run("addText", Json{{textSettingsMember, {{"string", "Morv"}, {"fontName", "DejaVuSans"}, {"size", 40.0}}}}), "");
  FakeBridge bridge;
  bridge.SetPosition(0.5, 299.5);
  bridge.Script("GET", "/api/camera/frame", app_testing::frameReply(bedPicture(true), 1));
  CameraCalibrations::save(state->prefs(), app_testing::overheadModel(400, 300, 640, 480), "Fake laser");
  CameraUnderlay& underlay = state->underlay();
  underlay.moves = {1ms, 1ms, 20ms};
  // The same scene without the card, stored as the empty bed. The search works from the difference
  // between this and the camera's picture, so the card is what stands out.
  app_testing::put(underlay.emptyBedFile("Fake laser"), bedPicture(false));
  bool connected = false;
  state->laser().useBridge("127.0.0.1", bridge.Port(), [&](auto) { connected = true; });
  ASSERT_TRUE(spinUntil([&] { return connected; }));

  app_testing::TestWindow window(500, 800);
  MaterialSection section(*state, *state->laser().bridge(), &window.window);
  section.show();
  app_testing::fitWidth(section, 380);
  auto* find = section.findChild<widgets::ActionRow*>("findMaterial");
  ASSERT_TRUE(find && find->hasAction());
  find->tap();
  // The fitting row appears once a piece is held, so it serves as the sign that the search
  // succeeded. A failed search would run into the time limit here.
  ASSERT_TRUE(spinUntil([&] { return section.findChild<widgets::ActionRow*>("fitToMaterial") != nullptr; }));
  ASSERT_EQ(underlay.problem(), std::nullopt);
  const Json& material = underlay.material();
  const QPointF card(material["center"][0].get<double>(), material["center"][1].get<double>());

  ASSERT_EQ(state->run("selectAll"), "");
  settle();
  // This is a copy, not a reference, because the fit changes the view and the old size is needed
  // for both comparisons below.
  const Json before = state->view()["shapes"][0];
  section.findChild<widgets::ActionRow*>("fitToMaterial")->tap();
  const Json fitted = state->view()["shapes"][0];
  // The text has to grow to more than one and a half times its width, so a fit that only moved or
  // turned it would fail here.
  EXPECT_GT(fitted["placement"]["width"].get<double>(), 1.5 * before["placement"]["width"].get<double>());
  EXPECT_NE(fitted["placement"]["rotation"].get<double>(), 0);
  EXPECT_NEAR(centreOf(fitted).x(), card.x(), 1);
  EXPECT_NEAR(centreOf(fitted).y(), card.y(), 1);

  // One undo takes back the whole fit, so the centring starts from the original size. The
  // selection is still there afterwards, as the next row acts on it.
  ASSERT_EQ(state->run("undo"), "");
  section.findChild<widgets::ActionRow*>("centreOnMaterial")->tap();
  const Json centred = state->view()["shapes"][0];
  EXPECT_NEAR(centred["placement"]["width"].get<double>(), before["placement"]["width"].get<double>(), 1e-6);
  EXPECT_NEAR(centreOf(centred).x(), card.x(), 1);
  EXPECT_NEAR(centreOf(centred).y(), card.y(), 1);

  settle();
  app_testing::fitWidth(section, 380);
  app_testing::saveShot(section, "material-section");
  std::cout << "label: " << underlay.label().value_or("none") << "\n";
  state->laser().disconnectBridge();
  settle();
}
