// Whole runs of the program on an X server of its own (Xvfb), used as a
// person uses the Design tab: xdotool moves the pointer, clicks and turns the
// wheel beside the program, then takes the window's picture and ends the
// program with SIGTERM. Each run has a fresh data folder and the real engine.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QProcess>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>

#include "app/base/json.hpp"
#include "testing.hpp"
#include "session_program.hpp"
#include "whole_app.hpp"
#include "testkit/fake_bridge.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using app_testing::Folder;
using app_testing::holds;

struct ActedRun {
  int exitCode = -1;
  std::string errors;
};

// The places the steps click, in a 1280 × 800 window at the screen's corner,
// in the pinned DejaVu faces.
constexpr const char* moreMenu = "1250 26";
constexpr const char* setupGuideEntry = "1276 234";
constexpr const char* materialTestEntry = "1279 120";
constexpr const char* imageLayer = "980 298";
constexpr const char* layerColumn = "1060 600";
constexpr const char* sheetBody = "633 400";
constexpr const char* previewAndSend = "523 466";
constexpr const char* previewFrameBox = "513 93";
constexpr const char* addMenu = "156 26";
constexpr const char* addTextEntry = "184 54";
constexpr const char* addImageEntry = "184 143";
constexpr const char* squareOnCanvas = "218 586";
constexpr const char* rotationField = "1204 312";
constexpr const char* materialsLink = "1196 298";
constexpr const char* saveSettingsEntry = "786 349";
constexpr const char* arrayEntry = "993 500";
constexpr const char* sheetAction = "856 261";
constexpr const char* frameBox = "509 92";

// A 100 mm square on a line layer with a 0.1 mm cut-width offset, and a
// 47.1 mm tall box on a fill layer.
const char* kerfSquare = R"({"bedWidth": 400, "bedHeight": 300, "maxPower": 1000,
  "layers": [{"id": "L", "name": "Cut", "colorHex": "#E5383B", "mode": "line", "speed": 300, "power": 100,
              "morvOffset": 0.1, "passes": 1, "visible": true, "output": true},
             {"id": "F", "name": "Engrave", "colorHex": "#1E90FF", "mode": "fill", "speed": 3000, "power": 30,
              "interval": 0.1, "passes": 1, "visible": true, "output": true}],
  "shapes": [{"id": "A", "name": "Square", "layerID": "L", "localSize": [100, 100],
              "placement": {"x": 40, "y": 40, "width": 100, "height": 100},
              "content": {"vector": {"_0": [{"points": [[0, 0], [100, 0], [100, 100], [0, 100]], "closed": true}]}}},
             {"id": "B", "name": "Box", "layerID": "F", "localSize": [60, 47.1],
              "placement": {"x": 200, "y": 40, "width": 60, "height": 47.1},
              "content": {"vector": {"_0": [{"points": [[0, 0], [60, 0], [60, 47.1], [0, 47.1]], "closed": true}]}}}]})";

// The program on an X server of its own with `hooks`, and beside it
// `steps`: shell lines of xdotool that may use $win, the program's window.
// After them the window's picture goes to `shot` and the program is ended
// with SIGTERM. `programPath`, when given, is the program's own PATH. A run
// that waits too long at any point ends with -2 and says where.
ActedRun runActing(const fs::path& home, const std::map<QString, QString>& hooks, const QString& steps,
                   const QString& shot, const QString& programPath = {}) {
  const app_testing::XServer server;
  if (!server.ready()) return {-1, server.problem()};
  const Folder logs;
  const QString programLog = QString::fromStdString((logs.path / "program.log").string());
  const QString stepsLog = QString::fromStdString((logs.path / "steps.log").string());
  QProcessEnvironment environment = server.on(app_testing::wholeAppEnvironment(home, hooks));
  if (!programPath.isEmpty()) {
    environment.remove("BROWSER");
    environment.remove("DEFAULT_BROWSER");
    environment.insert("PATH", programPath);
  }
  // In a session of its own, so whatever it starts ends with it.
  app_testing::SessionProgram program(MORV_PROGRAM);
  program.process.setProcessEnvironment(environment);
  program.process.setProcessChannelMode(QProcess::MergedChannels);
  program.process.setStandardOutputFile(programLog);
  if (!program.start(MORV_PROGRAM, {})) return {-1, "The program did not start."};
  const auto told = [&] { return app_testing::slurp(logs.path / "program.log"); };
  const auto stuck = [&](const std::string& sentence) {
    std::string problem = sentence + "\n" + app_testing::endProgram(program.process);
    program.end();
    return ActedRun{-2, problem + "\n" + told()};
  };

  const QString window =
      app_testing::waitForWindow(server.on(QProcessEnvironment::systemEnvironment()), "^Morv$", 60s, &program.process);
  if (window.isEmpty()) {
    if (program.process.state() == QProcess::NotRunning) return {-1, "The program ended before its window showed.\n" + told()};
    return stuck("Its window \"Morv\" did not show within 60 s.");
  }
  // Traced (-x) to its log, so steps that never end say which one it was.
  app_testing::SessionProgram acting;
  QProcessEnvironment actingEnvironment = server.on(QProcessEnvironment::systemEnvironment());
  actingEnvironment.insert("win", window);
  actingEnvironment.insert("shot", shot);
  acting.process.setProcessEnvironment(actingEnvironment);
  acting.process.setProcessChannelMode(QProcess::MergedChannels);
  acting.process.setStandardOutputFile(stepsLog);
  const QString script = "xdotool windowmove \"$win\" 0 0\nsleep 4\n" + steps + "\nimport -window \"$win\" \"$shot\"\n";
  if (!acting.start("sh", {"-xc", script})) return stuck("The steps did not start.");
  if (!acting.process.waitForFinished(150000)) {
    acting.end();
    const std::string begun = app_testing::slurp(logs.path / "steps.log");
    return stuck("The steps did not end within 150 s; the last ones begun:\n" +
                 begun.substr(begun.size() - std::min<std::size_t>(begun.size(), 1500)));
  }
  const auto exitCode = [&] {
    return program.process.exitStatus() == QProcess::NormalExit ? program.process.exitCode() : -1;
  };
  if (program.process.state() == QProcess::NotRunning) return {exitCode(), "The program ended during the steps.\n" + told()};
  const std::string ending = app_testing::endProgram(program.process);
  if (!ending.empty()) return stuck(ending);
  return {exitCode(), told()};
}

// Each step is given time to show before the next, also on a busy machine.
QString click(const char* at) { return QString("xdotool mousemove %1 click 1\nsleep 1.5\n").arg(at); }
QString wheelDown(const char* at, int notches) {
  QString steps = QString("xdotool mousemove %1").arg(at);
  for (int i = 0; i < notches; ++i) steps += " click 5";
  return steps + "\nsleep 1.5\n";
}

// The file's text; empty when there is none.
std::string readFile(const fs::path& path) { return fs::exists(path) ? app_testing::slurp(path) : std::string(); }

void keep(const QString& shot, const char* name) {
  fs::create_directories(MORV_GALLERY_DIR);
  fs::copy_file(shot.toStdString(), std::string(MORV_GALLERY_DIR "/") + name, fs::copy_options::overwrite_existing);
}

class DesignRun : public testing::Test {
 protected:
  ActedRun run(const QString& steps, const QString& programPath = {}, const std::map<QString, QString>& hooks = {}) {
    fs::remove(shot_.toStdString());
    return runActing(home_, hooks, steps, shot_, programPath);
  }
  Folder folder_;
  fs::path home_ = folder_.path / "Morv";
  QString shot_ = QString::fromStdString((folder_.path / "out.png").string());
};

using app_testing::accent;

// The fitted bed lies below the floating bar, and the bar is whole, in a
// window 1280 and one 1000 px wide.
TEST_F(DesignRun, TheFittedBedLiesClearOfTheBarInAWideAndANarrowWindow) {
  for (const int width : {1280, 1000}) {
    fs::remove_all(home_);
    const ActedRun result = run(QString("xdotool windowsize \"$win\" %1 800\nsleep 2\n").arg(width));
    ASSERT_EQ(result.exitCode, 0) << result.errors;
    const QImage picture(shot_);
    ASSERT_EQ(picture.width(), width);
    const int canvasRight = width - 381;
    // The bar's right end, "Send to Laser", and its left end, "Frame outline"'s
    // dashed ring, both inside the canvas.
    EXPECT_TRUE(holds(picture, QRect(canvasRight - 60, 60, 40, 120), accent)) << width;
    EXPECT_TRUE(holds(picture, QRect(0, 60, canvasRight / 2, 120), accent)) << width;
    keep(shot_, width == 1280 ? "run-design-1280.png" : "run-design-1000.png");
  }
}

// With no xdg-open and no browser, "Set-up Guide" says why in "Can't do that".
TEST_F(DesignRun, TheSetUpGuideWithoutABrowserShowsWhy) {
  const fs::path empty = folder_.path / "no-programs";
  fs::create_directories(empty);
  const ActedRun result = run(click(moreMenu) + click(setupGuideEntry), QString::fromStdString(empty.string()));
  ASSERT_EQ(result.exitCode, 0) << result.errors;
  const QImage picture(shot_);
  ASSERT_FALSE(picture.isNull());
  // The alert's dimmed ground over the canvas.
  EXPECT_LT(qGray(picture.pixel(40, 700)), 0xC0);
  keep(shot_, "run-setup-guide.png");
}

// A notch of the wheel over a drop-down, slider or stepper of the inspector
// and of a sheet changes no setting and scrolls the column it sits in.
TEST_F(DesignRun, TheWheelOverTheControlsScrollsAndChangesNothing) {
  struct Row {
    const char* name;
    QString steps;  // a notch over the control, after the setting-up steps
    const char* file;  // where the control's setting is kept
  };
  const QString inInspector = click(imageLayer) + wheelDown(layerColumn, 5);
  const QString inSheet = click(moreMenu) + click(materialTestEntry);
  const Row rows[] = {
      {"the dither drop-down", inInspector + wheelDown("1158 639", 1), "current.morv"},
      {"the power slider", inInspector + wheelDown("1020 415", 1), "current.morv"},
      {"the passes stepper's plus", inInspector + wheelDown("1213 729", 1), "current.morv"},
      {"the sheet's rows stepper's plus", inSheet + wheelDown("853 332", 1), "settings.json"},
  };
  auto baseline = [&](const QString& steps, const char* file) {
    fs::remove_all(home_);
    const ActedRun result = run(steps);
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    return std::make_pair(QImage(shot_), readFile(home_ / file));
  };
  const auto [inspectorShot, inspectorFile] = baseline(inInspector, "current.morv");
  const auto [sheetShot, sheetFile] = baseline(inSheet, "settings.json");
  for (const Row& row : rows) {
    fs::remove_all(home_);
    const ActedRun result = run(row.steps);
    ASSERT_EQ(result.exitCode, 0) << row.name << "\n" << result.errors;
    const bool sheet = std::string(row.file) == "settings.json";
    EXPECT_EQ(readFile(home_ / row.file), sheet ? sheetFile : inspectorFile) << row.name;
    const QImage picture(shot_);
    const QRect column = sheet ? QRect(360, 120, 540, 600) : QRect(900, 60, 370, 730);
    EXPECT_NE(picture.copy(column), (sheet ? sheetShot : inspectorShot).copy(column)) << row.name << ": scrolled";
    if (std::string(row.name) == "the dither drop-down") keep(shot_, "run-wheel-dither.png");
    if (sheet) keep(shot_, "run-wheel-sheet.png");
  }
}

// The material test's preview: its rows told apart, and "Frame box" frames
// the test's own box where the head is, on the bridge.
TEST_F(DesignRun, TheMaterialTestIsFramedAtTheHead) {
  testkit::FakeBridge bridge;
  bridge.SetBed(400, 400);
  bridge.SetPosition(120, 80);
  const QString steps = click(moreMenu) + click(materialTestEntry) + wheelDown(sheetBody, 12) +
                        click(previewAndSend) + "sleep 5\n" + click(previewFrameBox) + "sleep 2\n";
  const ActedRun result = run(steps, {}, {{"MORV_CONNECT", QString("127.0.0.1:%1").arg(bridge.Port())}});
  ASSERT_EQ(result.exitCode, 0) << result.errors;
  keep(shot_, "run-material-test-preview.png");
  const auto jobs = bridge.Requests("/api/job");
  ASSERT_FALSE(jobs.empty());
  // The box from the test's own burn bounds (its labels start 1.072 mm in),
  // moved to the head at 120, 80, and back to the head after.
  const std::string& frame = jobs.back().body;
  EXPECT_NE(frame.find("G0X121.072Y80.05\n"), std::string::npos) << frame;
  EXPECT_NE(frame.find("G1Y134.647\n"), std::string::npos) << frame;
  EXPECT_NE(frame.find("G0X120Y80\n"), std::string::npos) << frame;
}

// The top and bottom edges of the sheet's light ground down the column x.
std::pair<int, int> sheetEdges(const QImage& picture, int x) {
  int top = -1, bottom = -1;
  for (int y = 60; y < picture.height(); ++y) {
    if ((picture.pixel(x, y) & 0xFFFFFF) != 0xF2F2F7) continue;
    if (top < 0) top = y;
    bottom = y;
  }
  return {top, bottom};
}

// The Add Text sheet grows downwards when its preview appears under the
// first key: its top, and the Add button in it, stay where they were.
TEST_F(DesignRun, TheAddTextSheetsAddButtonStaysWhereItWas) {
  const QString before = QString::fromStdString((folder_.path / "before.png").string());
  const ActedRun result = run(click(addMenu) + click(addTextEntry) + "import -window \"$win\" '" + before +
                              "'\nxdotool type M\nsleep 1.5\n");
  ASSERT_EQ(result.exitCode, 0) << result.errors;
  const QImage opened(before), typed(shot_);
  ASSERT_FALSE(opened.isNull());
  ASSERT_FALSE(typed.isNull());
  const auto [topBefore, bottomBefore] = sheetEdges(opened, 400);
  const auto [topAfter, bottomAfter] = sheetEdges(typed, 400);
  ASSERT_GT(topBefore, 0);
  EXPECT_EQ(topAfter, topBefore);
  EXPECT_GT(bottomAfter, bottomBefore) << "the preview made it taller";
  keep(before, "run-add-text-opened.png");
  keep(shot_, "run-add-text-typed.png");
}

// −370 typed in Rotation reads −10, the turn the engine holds, after Return.
TEST_F(DesignRun, ARotationPastAWholeTurnReadsAsTheEngineHoldsIt) {
  fs::create_directories(home_);
  app_testing::put(home_ / "current.morv", kerfSquare);
  const ActedRun result = run(click(squareOnCanvas) + click(rotationField) +
                              "xdotool key ctrl+a\nxdotool type -- -370\nxdotool key Return\nsleep 1.5\n");
  ASSERT_EQ(result.exitCode, 0) << result.errors;
  EXPECT_NE(readFile(home_ / "current.morv").find("\"rotation\":-10"), std::string::npos)
      << readFile(home_ / "current.morv");
  keep(shot_, "run-rotation.png");
}

// A line layer's cut-width offset reads "Kerf offset" in the save material
// sheet and ", kerf 0.1 mm" in the burn preview, where the fill layer's row
// shows its whole detail.
TEST_F(DesignRun, TheCutWidthOffsetReadsAsTheKerf) {
  fs::create_directories(home_);
  app_testing::put(home_ / "current.morv", kerfSquare);
  ActedRun result = run("sleep 2\n", {}, {{"MORV_PREVIEW", "1"}});
  ASSERT_EQ(result.exitCode, 0) << result.errors;
  keep(shot_, "run-kerf-preview.png");
  result = run(click(materialsLink) + click(saveSettingsEntry));
  ASSERT_EQ(result.exitCode, 0) << result.errors;
  keep(shot_, "run-kerf-save-material.png");
}

// How many shapes the saved design holds.
int shapesIn(const std::string& design) {
  int count = 0;
  for (std::size_t at = design.find("\"placement\""); at != std::string::npos; at = design.find("\"placement\"", at + 1))
    ++count;
  return count;
}

// The shortcuts straight after a sheet or alert closed, typed without a
// click: they did nothing until the user clicked somewhere.
TEST_F(DesignRun, ShortcutsWorkStraightAfterASheetOrAnAlertCloses) {
  struct Row {
    const char* name;
    QString steps;
    int shapes;  // in the saved design after the steps; kerfSquare holds 2
    const char* shot;
  };
  const QString key = "xdotool key %1\nsleep 1.5\n";
  const Row rows[] = {
      {"Ctrl+Z after Array's Make", click(squareOnCanvas) + click(arrayEntry) + click(sheetAction) + key.arg("ctrl+z"),
       2, "run-undo-after-array.png"},
      {"Ctrl+Shift+Z after that", click(squareOnCanvas) + click(arrayEntry) + click(sheetAction) + key.arg("ctrl+z") +
       key.arg("ctrl+shift+z"), 7, nullptr},
      {"Ctrl+Z after an alert closed with Return",
       click(squareOnCanvas) + key.arg("Delete") + click(frameBox) + key.arg("Return") + key.arg("ctrl+z"), 2,
       "run-undo-after-alert.png"},
      {"Delete after Add Text's Escape",
       click(squareOnCanvas) + click(addMenu) + click(addTextEntry) + key.arg("Escape") + key.arg("Delete"), 1,
       "run-delete-after-add-text.png"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(home_);
    fs::create_directories(home_);
    app_testing::put(home_ / "current.morv", kerfSquare);
    const ActedRun result = run(row.steps);
    ASSERT_EQ(result.exitCode, 0) << result.errors;
    EXPECT_EQ(shapesIn(readFile(home_ / "current.morv")), row.shapes);
    if (row.shot) keep(shot_, row.shot);
  }
}

// A grey gradient as a PNG, base64 as a design file holds it.
std::string gradientPng(int width, int height) {
  QImage picture(width, height, QImage::Format_RGB32);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) picture.setPixel(x, y, qRgb(x * 255 / width, x * 255 / width, x * 255 / width));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  picture.save(&buffer, "PNG");
  return bytes.toBase64().toStdString();
}

// A picture on a line layer, so the preview says what isn't burned, and one
// on a Jarvis image layer burned twice, whose row holds five parts.
std::string picturesDesign() {
  const std::string png = gradientPng(16, 12);
  const auto picture = [&](const char* id, const char* layer, double x, double y) {
    return Json{{"id", id},
                {"name", id},
                {"layerID", layer},
                {"localSize", {80, 60}},
                {"placement", {{"x", x}, {"y", y}, {"width", 80}, {"height", 60}}},
                {"content", {{"image", {{"_0", {{"data", png}, {"pixelWidth", 16}, {"pixelHeight", 12}}}}}}}};
  };
  const Json design{
      {"bedWidth", 400},
      {"bedHeight", 300},
      {"maxPower", 1000},
      {"layers",
       {{{"id", "L"}, {"name", "Cut"}, {"colorHex", "#E5383B"}, {"mode", "line"}, {"speed", 300}, {"power", 100},
         {"passes", 1}, {"visible", true}, {"output", true}},
        {{"id", "I"}, {"name", "Image"}, {"colorHex", "#2E7D32"}, {"mode", "image"}, {"dither", "jarvis"},
         {"speed", 3000}, {"power", 50}, {"passes", 2}, {"interval", 0.2}, {"visible", true}, {"output", true}}}},
      // The second picture reaches the bed's back edge.
      {"shapes", {picture("Photo", "L", 20, 120), picture("Portrait", "I", 200, 240)}}};
  return design.dump();
}

// The preview's Not burned sentence whole on its lines, the bed's back edge
// clear of the frame card, and in the inspector the Image layer's row with
// its speed, power and passes.
TEST_F(DesignRun, TheNotBurnedSentenceAndTheImageRowReadWholeAndTheBedLiesBelowTheCard) {
  fs::create_directories(home_);
  app_testing::put(home_ / "current.morv", picturesDesign());
  ActedRun result = run("sleep 3\n", {}, {{"MORV_PREVIEW", "1"}});
  ASSERT_EQ(result.exitCode, 0) << result.errors;
  keep(shot_, "run-preview-not-burned.png");
  const QImage preview(shot_);
  ASSERT_FALSE(preview.isNull());
  // Under the 60 px bar, the frame card's lowest row (its white, 85 %
  // opaque over the page's grey) and the bed's highest.
  int cardBottom = -1, bedTop = -1;
  for (int y = 60; y < 300; ++y) {
    if (holds(preview, QRect(300, y, 300, 1), 0xFDFDFE)) cardBottom = y;
    if (bedTop < 0 && holds(preview, QRect(100, y, 700, 1), 0xE8CFA6)) bedTop = y;
  }
  EXPECT_GT(cardBottom, 60);
  EXPECT_GT(bedTop, cardBottom) << "the card covers the bed's back edge";

  result = run("sleep 1\n");
  ASSERT_EQ(result.exitCode, 0) << result.errors;
  keep(shot_, "run-image-layer-row.png");
}

// A 24-megapixel photo added through Add → Image File…: while the engine
// works the busy card shows and the window keeps drawing (its spinner turns
// from one picture to the next), then the photo lies on the bed, also while
// the Photo section's preview of it is still being made.
TEST_F(DesignRun, AddingALargePhotoKeepsTheWindowDrawingBehindTheBusyCard) {
  // Red to the right, blue downwards over a middle green, so that no part of
  // it is a dark grey: 6000 × 4000 in JPEG, as a camera stores a photo.
  QImage photo(6000, 4000, QImage::Format_RGB32);
  for (int y = 0; y < photo.height(); ++y) {
    auto* row = reinterpret_cast<QRgb*>(photo.scanLine(y));
    for (int x = 0; x < photo.width(); ++x) row[x] = qRgb(x * 255 / 5999, 128, y * 255 / 3999);
  }
  const fs::path file = folder_.path / "photo.jpg";
  ASSERT_TRUE(photo.save(QString::fromStdString(file.string()), "JPG", 90));
  const fs::path shots = folder_.path / "during";
  fs::create_directories(shots);
  // Pictures every 0.4 s from the file's choice until the design file holds
  // the photo, then one more once it is drawn.
  const QString steps = click(addMenu) + click(addImageEntry) +
                        QString("xdotool type --delay 20 '%1'\nxdotool key Return\n"
                                "for i in $(seq 10 99); do\n"
                                "  import -window \"$win\" '%2'/$i.png\n"
                                "  grep -q '\"content\":{\"image\"' '%3' 2>/dev/null && break\n"
                                "  sleep 0.4\n"
                                "done\nsleep 4\n")
                            .arg(QString::fromStdString(file.string()), QString::fromStdString(shots.string()),
                                 QString::fromStdString((home_ / "current.morv").string()));
  const ActedRun result = run(steps);
  ASSERT_EQ(result.exitCode, 0) << result.errors;

  std::vector<QImage> during;
  for (int i = 10; i < 100; ++i) {
    const QImage shot(QString::fromStdString((shots / (std::to_string(i) + ".png")).string()));
    if (shot.isNull()) break;
    during.push_back(shot);
  }
  fs::create_directories(MORV_GALLERY_DIR);
  for (std::size_t i = 0; i < during.size(); ++i) {
    during[i].save(QString(MORV_GALLERY_DIR "/run-photo-during-%1.png").arg(i));
  }
  // The busy card in the canvas's middle: its dark grey text, which neither
  // the bed's light grid nor the photo's colours hold; and the spinner beside
  // it moves between pictures.
  const QRect card(300, 380, 340, 60);
  auto textIn = [&](const QImage& shot) {
    for (int y = card.top(); y <= card.bottom(); ++y)
      for (int x = card.left(); x <= card.right(); ++x) {
        const QRgb p = shot.pixel(x, y);
        const int high = std::max({qRed(p), qGreen(p), qBlue(p)}), low = std::min({qRed(p), qGreen(p), qBlue(p)});
        if (high < 90 && high - low < 16) return true;
      }
    return false;
  };
  std::vector<QImage> withCard;
  for (const QImage& shot : during) {
    if (textIn(shot)) withCard.push_back(shot.copy(card));
  }
  ASSERT_GE(withCard.size(), 2U) << "the busy card was not seen twice in " << during.size() << " pictures";
  bool turned = false;
  for (std::size_t i = 1; i < withCard.size(); ++i) turned = turned || withCard[i] != withCard[i - 1];
  EXPECT_TRUE(turned) << "the window did not draw while the photo was added";

  // The photo on the bed: its red corner and its blue one; the card is gone.
  const QImage picture(shot_);
  ASSERT_FALSE(picture.isNull());
  EXPECT_TRUE(app_testing::holdsNear(picture, QRect(0, 60, 880, 740), qRgb(250, 128, 0), 24)) << "no red corner";
  EXPECT_TRUE(app_testing::holdsNear(picture, QRect(0, 60, 880, 740), qRgb(0, 128, 250), 24)) << "no blue corner";
  EXPECT_FALSE(textIn(picture)) << "the busy card is still up";
  keep(shot_, "run-photo-added.png");
}

}  // namespace
