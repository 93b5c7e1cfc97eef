/*
 * Drives the camera underlay's two operations, remembering the empty bed and searching for
 * material, against a fake bridge. The fixture tests answer findMaterial from a script, while the
 * last test loads the real engine. A test scripts the bridge and engine, puts the bridge into use,
 * starts an operation and spins until its callback fires. It then checks the underlay's material,
 * label, problem and working text, the picture on disk, and the requests that reached the bridge
 * or engine. The scripts and head position must be in place before an operation starts, because
 * the operation reads them as it goes.
 */
#include "app/design/camera/material_finding.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QSignalSpy>

#include "app/laser/bridge/bridge_controller.hpp"
#include "camera_fixtures.hpp"
#include "head_follower.hpp"
#include "app/startup.hpp"

using namespace std::chrono_literals;
using app_testing::base64Of;
using app_testing::cameraModel;
using app_testing::jpegOf;
using app_testing::slurp;
using app_testing::spinUntil;
using testkit::FakeBridge;

namespace {

const Json& piece = app_testing::foundPiece;
const Json found = {{"material", piece}, {"label", "100 × 50 mm"}};

}  // namespace

TEST(EmptyBedName, KeepsLettersAndNumbersOfAnyScript) {
  // Each UTF-16 unit that is neither a letter nor a number becomes one dash, and runs are not
  // merged. In "a/../b" the two slashes and two dots give four dashes; in "Shed 😀" the space and
  // the two halves of the emoji give three.
  const std::pair<const char*, const char*> cases[] = {
      {"Bench Laser #2", "empty-bed-Bench-Laser--2.jpg"},
      {"Лазер 1", "empty-bed-Лазер-1.jpg"},
      {"Λέιζερ", "empty-bed-Λέιζερ.jpg"},
      {"192.168.1.20", "empty-bed-192-168-1-20.jpg"},
      {"a/../b", "empty-bed-a----b.jpg"},
      {"Shed 😀", "empty-bed-Shed---.jpg"},  // one character, two UTF-16 units
  };
  for (const auto& [key, name] : cases)
    EXPECT_EQ(material_finding::emptyBedName(QString::fromUtf8(key)).toStdString(), name) << key;
}

class MaterialFindingTest : public app_testing::CameraRig {
 protected:
  // Starts with the bridge in use, the head already at the back-left parking
  // place of the 400 × 300 bed, and a picture at the bridge.
  void begin(const Json& script = Json::object()) {
    start(script);
    // Half a millimetre in from the left edge and from the back edge: 300 - 0.5 = 299.5. The jog
    // commands checked below name this same point.
    bridge.SetPosition(0.5, 299.5);
    bridge.Script("GET", "/api/camera/frame", app_testing::frameReply(now, 9));
    useBridge();
  }
  // Dereferences the bridge pointer, so it may only be called after begin() and before the bridge
  // is disconnected.
  BridgeController& inUse() { return *state->laser().bridge(); }
  // The working texts the operation went through, and its end.
  std::vector<std::optional<std::string>> run(bool remember) {
    // Neighbouring equal texts are folded into one, since changed also fires for things other than
    // the working text. The first signal is recorded whatever it carries, so a list can begin with
    // nullopt.
    std::vector<std::optional<std::string>> steps;
    QObject::connect(&underlay(), &CameraUnderlay::changed, &underlay(), [&] {
      if (steps.empty() || steps.back() != underlay().working()) steps.push_back(underlay().working());
    });
    bool done = false;
    if (remember) underlay().rememberEmptyBed(inUse(), [&] { done = true; });
    else underlay().findMaterial(inUse(), [&] { done = true; });
    // EXPECT rather than ASSERT, because a gtest ASSERT can't be used in a function that returns a
    // value.
    EXPECT_TRUE(spinUntil([&] { return done; }));
    // The lambda above holds steps by reference. Without this disconnect, a later change signal
    // would write to a local that is gone, and a second run() would leave two listeners.
    underlay().disconnect(&underlay());
    return steps;
  }
  std::filesystem::path emptyBed() { return underlay().emptyBedFile("Fake laser"); }

  // The two greys give different files, so a test can tell by content which picture was kept or
  // sent.
  const std::string empty = jpegOf(Qt::darkGray);
  const std::string now = jpegOf(Qt::lightGray);
};

TEST_F(MaterialFindingTest, RememberingTheEmptyBedKeepsAFreshPictureAndForgetsTheMaterial) {
  begin({{"findMaterial", {{"ok", found}}}});
  EXPECT_EQ(underlay().emptyBedDate("Fake laser"), std::nullopt);
  EXPECT_TRUE(std::filesystem::is_directory(state->dir() / "Camera"));
  // A first search puts a material in the underlay, so that there is something for the remembering
  // to forget. It needs both a camera model and an empty-bed picture.
  storeModel(cameraModel(100));
  app_testing::put(emptyBed(), empty);
  run(false);
  ASSERT_TRUE(underlay().material().is_object());

  using Steps = std::vector<std::optional<std::string>>;
  EXPECT_EQ(run(true), (Steps{"Moving the head out of the way…", "Looking at the empty bed…", std::nullopt}));
  EXPECT_EQ(slurp(emptyBed()), now);
  // The new picture is written under the ".part" name first; none of that may be left once the
  // real file is in place.
  EXPECT_FALSE(std::filesystem::exists(emptyBed().string() + ".part"));
  EXPECT_TRUE(underlay().emptyBedDate("Fake laser"));
  EXPECT_TRUE(underlay().material().is_null());
  EXPECT_EQ(underlay().problem(), std::nullopt);
  auto commands = bridge.Requests("/api/command");
  ASSERT_FALSE(commands.empty());
  // An absolute jog (G90) in millimetres (G21) to the parking place.
  EXPECT_EQ(nlohmann::json::parse(commands.back().body)["line"], "$J=G90G21X0.5Y299.5F3000");
}

// A design bed deeper than the laser's: the head parks inside the laser
// (400 × 300), while the search still flattens over the design's bed.
TEST_F(MaterialFindingTest, BothParksStayOnTheLasersOwnBed) {
  // The design bed is 400 × 400. Parking worked out from it would go to Y399.5, beyond the laser's
  // own 300 mm depth, while the commands expected below stay at Y299.5.
  Json view = Json::parse(R"({"bed":{"height":400.0,"maxPower":1000.0,"width":400.0},"burnBounds":null,
    "canRedo":false,"canUndo":false,"currentLayer":"","layers":[],"origin":{"anchor":"bottomLeft","mode":"bed"},
    "selection":[],"shapes":[]})");
  begin({{"open", {{"ok", view}}}, {"findMaterial", {{"ok", found}}}});
  storeModel(cameraModel(100));
  run(true);
  EXPECT_EQ(underlay().problem(), std::nullopt);
  run(false);
  EXPECT_EQ(underlay().problem(), std::nullopt);
  const auto commands = bridge.Requests("/api/command");
  // One jog from each of the two operations, so both parks are covered.
  ASSERT_EQ(commands.size(), 2u);
  for (const auto& command : commands)
    EXPECT_EQ(nlohmann::json::parse(command.body)["line"], "$J=G90G21X0.5Y299.5F3000");
  const Json asked = seen("findMaterial").at(0);
  EXPECT_EQ(asked["width"], 400.0);
  EXPECT_EQ(asked["height"], 400.0);
}

TEST_F(MaterialFindingTest, AFailedWriteKeepsTheOldPicture) {
  begin();
  app_testing::put(emptyBed(), empty);
  // A directory holding the temporary name makes the write fail before the old picture is touched,
  // which is why its content still matches afterwards.
  std::filesystem::create_directory(emptyBed().string() + ".part");  // nothing can be written there
  run(true);
  ASSERT_TRUE(underlay().problem());
  // Only the fixed beginning of the sentence is compared; what follows it is left open.
  EXPECT_NE(underlay().problem()->find("The picture of the empty bed couldn't be saved in "), std::string::npos)
      << *underlay().problem();
  EXPECT_EQ(slurp(emptyBed()), empty);
  EXPECT_EQ(underlay().working(), std::nullopt);
}

TEST_F(MaterialFindingTest, FindingComparesTheBedWithTheEmptyOne) {
  begin({{"findMaterial", {{"ok", found}}}});
  storeModel(cameraModel(100));
  app_testing::put(emptyBed(), empty);
  // This thickness has to reach the engine as the surface height, 3.0 in the request checked
  // below.
  underlay().setThickness(3);
  using Steps = std::vector<std::optional<std::string>>;
  // The leading nullopt comes from a change signal sent before any working text was set.
  EXPECT_EQ(run(false), (Steps{std::nullopt, "Moving the head out of the way…", "Looking for the material…", std::nullopt}));
  EXPECT_TRUE(CameraCalibrations::same(underlay().material(), piece)) << underlay().material().dump();
  EXPECT_EQ(underlay().label(), "100 × 50 mm");
  EXPECT_EQ(underlay().problem(), std::nullopt);
  const Json asked = seen("findMaterial").at(0);
  EXPECT_TRUE(CameraCalibrations::same(asked["model"], cameraModel(100)));
  EXPECT_EQ(asked["width"], 400.0);
  EXPECT_EQ(asked["height"], 300.0);
  EXPECT_EQ(asked["surface"], 3.0);
  EXPECT_EQ(asked["empty"], base64Of(empty));
  EXPECT_EQ(asked["now"], base64Of(now));

  underlay().forgetMaterial();
  EXPECT_TRUE(underlay().material().is_null());
}

TEST_F(MaterialFindingTest, ProblemsEndInTheUnderlay) {
  // The first three rows are refused before the head moves, so the earlier material stays. The
  // last two reach the engine: a null answer means nothing is there and clears material and label,
  // while an error leaves them and passes the engine's own sentence on as the problem.
  struct Case {
    const char* name;
    bool model, emptyBed;
    std::string state;  // of the laser
    Json engine;        // the fake engine's findMaterial answer
    const char* problem;
    bool keepsMaterial;  // the material found before survives
    bool moves;          // the head was sent anywhere
  } cases[] = {
      {"no model", false, true, "Idle", {{"ok", found}}, "Line up the camera first.", true, false},
      {"no empty bed", true, false, "Idle", {{"ok", found}},
       "Take the material off the bed and tap Remember the Empty Bed first.", true, false},
      {"in alarm", true, true, "Alarm", {{"ok", found}}, "The laser is in alarm. Unlock or home it, then try again.",
       true, false},
      {"nothing found", true, true, "Idle", {{"ok", nullptr}},
       "No material showed up. Check it's in the camera's view, and that the empty bed was remembered with nothing "
       "on it.",
       false, true},
      {"the engine refuses", true, true, "Idle",
       {{"error", "The camera's picture size changed since it was lined up. Line it up again."}},
       "The camera's picture size changed since it was lined up. Line it up again.", true, true},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    FakeBridge other;
    other.SetPosition(0.5, 299.5);
    other.Script("GET", "/api/camera/frame", app_testing::frameReply(now, 3));
    // The scripted control outlives the row, so the good answer has to be put back after the
    // previous row replaced it.
    control.script(Json{{"findMaterial", {{"ok", found}}}}.dump().c_str());
    // Each row gets its own folder and state, since rows delete the saved model or picture. The
    // folder and platform are declared before the state so that they are destroyed after it.
    app_testing::Folder here;
    app_testing::FakePlatform platform2(here.path / "data");
    auto made = startup::loadState(platform2, engine);
    CameraUnderlay& underlay = made->underlay();
    underlay.moves = {1ms, 1ms, 20ms};
    bool connected = false;
    made->laser().useBridge("127.0.0.1", other.Port(), [&](auto) { connected = true; });
    ASSERT_TRUE(spinUntil([&] { return connected; }));
    BridgeController& controller = *made->laser().bridge();
    CameraCalibrations::save(made->prefs(), cameraModel(100), "Fake laser");
    app_testing::put(underlay.emptyBedFile("Fake laser"), empty);
    bool done = false;
    // Every row begins with a search that succeeds, because keepsMaterial only means something
    // when a material was there to lose.
    underlay.findMaterial(controller, [&] { done = true; });
    ASSERT_TRUE(spinUntil([&] { return done; }));
    ASSERT_TRUE(underlay.material().is_object());
    // The first search has already jogged, so a move in the second shows as growth over this
    // count, not as a count above zero.
    const std::size_t jogs = other.Requests("/api/command").size();

    // A null stored under the laser's key counts as having no camera model.
    if (!row.model) made->prefs().set(CameraCalibrations::key("Fake laser"), nullptr);
    if (!row.emptyBed) std::filesystem::remove(underlay.emptyBedFile("Fake laser"));
    other.SetState(row.state);
    control.script(Json{{"findMaterial", row.engine}}.dump().c_str());
    done = false;
    underlay.findMaterial(controller, [&] { done = true; });
    ASSERT_TRUE(spinUntil([&] { return done; }));
    EXPECT_EQ(underlay.problem(), row.problem);
    EXPECT_EQ(underlay.working(), std::nullopt);
    EXPECT_EQ(underlay.material().is_object(), row.keepsMaterial);
    if (!row.keepsMaterial) {
      EXPECT_EQ(underlay.label(), std::nullopt);
    }
    EXPECT_EQ(other.Requests("/api/command").size() > jogs, row.moves);
  }
}

TEST_F(MaterialFindingTest, CameraHeightLivesInTheBridgesModel) {
  begin();
  bridge.Script("PUT", "/api/camera/calibration", FakeBridge::Reply(200, "{}"));
  EXPECT_EQ(underlay().cameraHeight("Fake laser"), std::nullopt);
  storeModel(cameraModel(100));
  // Created after storeModel, so only the signals from setting the height are counted.
  QSignalSpy spy(&underlay(), &CameraUnderlay::changed);
  underlay().setCameraHeight(inUse(), 120);
  EXPECT_EQ(spy.count(), 1);
  // The new height can be read back at once, before the wait below for the bridge to receive it.
  EXPECT_EQ(underlay().cameraHeight("Fake laser"), 120.0);
  ASSERT_TRUE(spinUntil([&] { return app_testing::lineUpsSent(bridge).size() == 1; }));
  EXPECT_EQ(nlohmann::json::parse(app_testing::lineUpsSent(bridge)[0].body)["cameraHeight"], 120);
}

// A bridge put out of use while the head parks still ends the operation.
TEST_F(MaterialFindingTest, ABridgeThatGoesAwayMidWayEndsWithASentence) {
  begin();
  // While the laser reports Run the parking can't finish, so the operation is still waiting when
  // the bridge is taken away.
  bridge.SetState("Run");
  bool done = false;
  underlay().rememberEmptyBed(inUse(), [&] { done = true; });
  // Several status reads show that the bridge is being polled before it is disconnected.
  ASSERT_TRUE(spinUntil([&] { return bridge.Requests("/api/status").size() >= 3; }));
  state->laser().disconnectBridge();
  ASSERT_TRUE(app_testing::deleting::spinUntil([&] { return done; }));
  EXPECT_EQ(underlay().problem(), bridge_sentence::unreachable);
  EXPECT_EQ(underlay().working(), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(emptyBed()));
}

// The search as the real engine reads it: a light card laid on the dark bed
// is found where the camera sees it.
TEST(MaterialFindingEngine, TheRealEngineFindsACardOnTheBed) {
  app_testing::Folder folder;
  app_testing::FakePlatform platform(folder.path / "data");
  Engine engine = Engine::open({MORV_ENGINE_LIBRARY});
  auto state = startup::loadState(platform, engine);
  FakeBridge bridge;
  // The bed size is read from the state, so the model and the expected centre follow whatever bed
  // the real engine opens with.
  const double width = state->view()["bed"]["width"].get<double>();
  const double height = state->view()["bed"]["height"].get<double>();
  // The head parks on the laser's own bed, wherever that is.
  app_testing::HeadFollower follower(bridge);
  // Pixels 16 to 48 across and 12 to 36 down: the middle half of the bed.
  QImage card(64, 48, QImage::Format_RGB32);
  card.fill(QColor(40, 40, 40));
  for (int y = 12; y < 36; ++y)
    for (int x = 16; x < 48; ++x) card.setPixelColor(x, y, QColor(230, 220, 200));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  card.save(&buffer, "JPG", 95);
  bridge.Script("GET", "/api/camera/frame", app_testing::frameReply(bytes.toStdString(), 1));
  CameraCalibrations::save(state->prefs(), app_testing::overheadModel(width, height), "Fake laser");
  CameraUnderlay& underlay = state->underlay();
  underlay.moves = {1ms, 1ms, 20ms};
  // The same dark grey as the card picture's background, which leaves the card as the only real
  // difference between the two pictures.
  app_testing::put(underlay.emptyBedFile("Fake laser"), jpegOf(QColor(40, 40, 40)));
  bool connected = false;
  state->laser().useBridge("127.0.0.1", bridge.Port(), [&](auto) { connected = true; });
  ASSERT_TRUE(spinUntil([&] { return connected; }));
  bool done = false;
  underlay.findMaterial(*state->laser().bridge(), [&] { done = true; });
  ASSERT_TRUE(spinUntil([&] { return done; }));
  ASSERT_EQ(underlay.problem(), std::nullopt);
  ASSERT_TRUE(underlay.material().is_object()) << underlay.material().dump();
  const Json& centre = underlay.material()["center"];
  // The card is centred on pixel 32 of 64 and 24 of 48, hence half the bed each way. On a bed 400
  // mm wide one pixel covers 6.25 mm, so the tolerance of 5 is less than a pixel.
  EXPECT_NEAR(centre[0].get<double>(), width / 2, 5);
  EXPECT_NEAR(centre[1].get<double>(), height / 2, 5);
  // Three points are the fewest that enclose an area; the exact number is left to the engine's
  // tracing.
  EXPECT_GE(underlay.material()["outline"].size(), 3u);
  ASSERT_TRUE(underlay.label());
  EXPECT_NE(underlay.label()->find("mm"), std::string::npos) << *underlay.label();
}
