/*
 * Tests the preview of a prepared burn from the pure helpers up to the whole page. The helper
 * tests feed literal values or JSON text to the duration text, the zoom, the result reader, the
 * picture decoder and the fallback painter. The page tests use a fixture that scripts the fake
 * engine's "renderBurn" answer, loads an AppState and shows a BurnPreview in a test window. They
 * then wait for the asynchronous work to settle before reading the widgets or the requests the
 * engine saw. A scripted error leaves the page without an engine picture, which is how the
 * fallback drawing is reached.
 */
#include <gtest/gtest.h>

#include <QByteArray>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QTest>

#include "app/base/engine.hpp"
#include "app/base/json_reader.hpp"
#include "app/design/panel/layers_section.hpp"
#include "app/design/preview/burn_preview.hpp"
#include "app/design/preview/burn_result.hpp"
#include "app/state/app_state.hpp"
#include "app/widgets/kit.hpp"
#include "fixtures.hpp"
#include "testing.hpp"
#include "widget_testing.hpp"
#include "app/startup.hpp"

namespace {

using app_testing::FakeEngineControl;
using app_testing::FakePlatform;
using app_testing::Folder;

// Whether a pixel of the row `box` has exactly this colour.
bool holdsColour(const QImage& picture, const QRect& box, QRgb colour) {
  // QRect::bottom() and right() are the last row and column inside the box, hence <= in both
  // loops. The mask drops alpha, so only red, green and blue must match. The box has to lie within
  // the picture.
  for (int y = box.top(); y <= box.bottom(); ++y)
    for (int x = box.left(); x <= box.right(); ++x)
      if ((picture.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF)) return true;
  return false;
}

TEST(BurnPreviewDuration, ReadsAsTheTimeEstimate) {
  // The cases pin the rounding and the units: 59.4 rounds down to 59 s, while 59.6 rounds to 60
  // and must carry into "1 min 0 s", never "60 s". From an hour on the seconds are dropped, so
  // 3725 (1 h 2 min 5 s) reads "1 h 2 min". Negative input counts as zero.
  const std::pair<double, const char*> cases[] = {
      {45.4, "45 s"}, {125, "2 min 5 s"}, {3725, "1 h 2 min"}, {3600, "1 h 0 min"},
      {59.6, "1 min 0 s"}, {0, "0 s"}, {-3, "0 s"}, {59.4, "59 s"},
  };
  for (const auto& [seconds, text] : cases) EXPECT_EQ(burn_preview::duration(seconds), text) << seconds;
}

TEST(BurnPreviewZoom, PinchStaysWithinOneToFourAndPansOnlyWhenZoomedIn) {
  burn_preview::Zoom zoom;
  // Already at the lower limit, a pinch inwards must leave the zoom at 1 and discard the pan
  // offered with it.
  zoom.pinch(0.2, {5, 5});
  EXPECT_EQ(zoom.zoom, 1);
  EXPECT_EQ(zoom.pan, QPointF(0, 0));
  zoom.pinch(1, {5, 5});  // a scale of exactly 1 changes nothing
  EXPECT_EQ(zoom.zoom, 1);
  // A pinch multiplies the zoom by its scale to the power 0.08, so a scale of 8 gives about 1.18
  // and not 8. Now that the zoom is above 1, the pan is taken over.
  zoom.pinch(8, {3, -2});
  EXPECT_NEAR(zoom.zoom, std::pow(8, 0.08), 1e-12);
  EXPECT_EQ(zoom.pan, QPointF(3, -2));
  // About nine such pinches reach the limit (1.18 to the ninth is roughly 4.5), so the rest of the
  // 200 press against it. The result must be exactly 4, hence EXPECT_EQ and no tolerance.
  for (int i = 0; i < 200; ++i) zoom.pinch(8, {1, 0});
  EXPECT_EQ(zoom.zoom, 4);
  // Wheeling out all the way must end at exactly 1 and also clear the pan gathered by the pinches
  // above.
  for (int i = 0; i < 200; ++i) zoom.wheel(-1, {});
  EXPECT_EQ(zoom.zoom, 1);
  EXPECT_EQ(zoom.pan, QPointF(0, 0));
}

TEST(BurnPreviewZoom, DoubleTapGoesToThreeAndBackWithThePanReset) {
  burn_preview::Zoom zoom;
  zoom.doubleTap();
  EXPECT_EQ(zoom.zoom, 3);
  // Moves the zoom slightly off 3 and gives it a pan, so the next double tap has to return from
  // any enlarged state, not just from exactly 3, and has a real pan to reset.
  zoom.pinch(1.01, {10, 10});
  zoom.doubleTap();
  EXPECT_EQ(zoom.zoom, 1);
  EXPECT_EQ(zoom.pan, QPointF(0, 0));
  zoom.doubleTap();
  EXPECT_EQ(zoom.zoom, 3);
}

// Copies the span's numbers into a vector, which can be compared and printed. The copy also lets a
// test read moves() of a temporary BurnResult, since it is made before that temporary is
// destroyed.
std::vector<double> numbersOf(std::span<const double> numbers) { return {numbers.begin(), numbers.end()}; }

TEST(BurnResult, ReadsEverythingButTheMovesAtOnceAndTheMovesOnFirstUse) {
  const BurnResult result = BurnResult::fromAnswer(
      R"({"ok":{"bed":[400,300],"moves":[1.5, 2,0.5,3000 ,4,5,0,0],"estimatedSeconds":12.5,"skipped":[]}})");
  // The info holds null under "moves" while the numbers come from moves() alone. The uneven spaces
  // in the text must not affect them.
  EXPECT_TRUE(result.info().at("moves").is_null());
  EXPECT_EQ(result.info().at("estimatedSeconds"), 12.5);
  EXPECT_EQ(result.info().at("bed"), Json::array({400, 300}));
  EXPECT_EQ(numbersOf(result.moves()), (std::vector<double>{1.5, 2, 0.5, 3000, 4, 5, 0, 0}));
}

TEST(BurnResult, RefusesErrorsAndKeepsTheNumbersBeforeAFault) {
  // An answer with "error" throws EngineError carrying the engine's text. An unclosed list or a
  // top level that is no object throws std::runtime_error instead, while a bad element inside a
  // closed list is no error at all.
  try {
    (void)BurnResult::fromAnswer(R"({"error":"nothing prepared"})");
    FAIL() << "no error";
  } catch (const EngineError& error) {
    EXPECT_EQ(error.error, "nothing prepared");
  }
  EXPECT_THROW((void)BurnResult::fromAnswer(R"({"ok":{"moves":[1,2})"), std::runtime_error);
  EXPECT_THROW((void)BurnResult::fromAnswer(R"([1])"), std::runtime_error);
  // Reading stops at the text "x": 1 and 2 are kept, and the valid 4 behind it is lost.
  EXPECT_EQ(numbersOf(BurnResult::fromAnswer(R"({"ok":{"moves":[1,2,"x",4]}})").moves()), (std::vector<double>{1, 2}));
  EXPECT_TRUE(BurnResult::fromAnswer(R"({"ok":{"estimatedSeconds":1}})").moves().empty());
  // A nested "moves" is an ordinary member; only the result's own is put aside.
  const BurnResult nested = BurnResult::fromAnswer(R"({"ok":{"layers":[{"moves":[9]}],"moves":[]}})");
  EXPECT_EQ(nested.info().at("layers")[0].at("moves"), Json::array({9}));
  // A result built from a Json value must be split in the same way as one read from text.
  const BurnResult value = BurnResult::fromValue(Json{{"moves", {1, 2, 3, 4}}, {"bed", {10, 10}}});
  EXPECT_EQ(numbersOf(value.moves()), (std::vector<double>{1, 2, 3, 4}));
  EXPECT_TRUE(value.info().at("moves").is_null());
}


// Lists of megabytes are read in pieces at once: every number in its place,
// and a fault anywhere keeps exactly the numbers before it.
TEST(BurnResult, ReadsALargeListAsOneReadingFromTheStartWould) {
  const std::size_t count = 400'000;  // about 3 MB of text
  std::vector<double> numbers;
  std::string list = "[";
  for (std::size_t i = 0; i < count; ++i) {
    // The integer division adds 1 after every 4096 numbers, so number 5000 is 904 * 0.1 + 1, about
    // 91.4. Numbers of varying length keep the commas from falling at regular offsets.
    numbers.push_back(double(i % 4096) * 0.1 + double(i / 4096));
    list += Json(numbers.back()).dump() + (i % 3 ? "," : " , ");
  }
  // Takes off the separator after the last number: one character for ",", three for " , ". The
  // last index, 399999, is divisible by 3, so here it is three.
  list.resize(list.size() - (list.back() == ',' ? 1 : 3));
  list += "]";
  const auto read = [](const std::string& moves) {
    return numbersOf(BurnResult::fromAnswer(R"({"ok":{"moves":)" + moves + "}}").moves());
  };
  EXPECT_EQ(read(list), numbers);

  // Faults near the start, in the middle and near the end: a number that is
  // no number, a number with no comma after it (kept, as the last), a
  // doubled comma, a text, a sign alone.
  const std::pair<std::size_t, const char*> faults[] = {
      {17, "x"}, {count / 2, "7 "}, {count / 3 + 1, ","}, {count - 2, "\"s\","}, {count * 3 / 4, "- "}};
  for (const auto& [before, fault] : faults) {
    // Just after the comma that follows number `before` - 1.
    std::size_t at = 1;
    // Each step goes just past one more comma, starting behind the bracket. With `before` = 17 it
    // ends after the 17th comma, so numbers 0 to 16 stand whole in front of the fault.
    for (std::size_t i = 0; i < before; ++i) at = list.find(',', at) + 1;
    std::string broken = list;
    broken.insert(at, fault);
    std::vector<double> wanted(numbers.begin(), numbers.begin() + std::ptrdiff_t(before));
    // The inserted 7 is itself a valid number and only lacks its comma, so it is the one fault
    // that adds a number to those expected.
    if (std::string_view(fault) == "7 ") wanted.push_back(7);
    EXPECT_EQ(read(broken), wanted) << fault << " after " << before;
  }
}
TEST(BurnPreviewPicture, DecodesTheEnginesPixelsOrGivesNone) {
  // Two pixels of four bytes each, in the order red, green, blue, alpha. The same eight bytes are
  // refused below for a width of 3, which would need twelve.
  const QByteArray pixels("\x01\x02\x03\xff\x10\x20\x30\x80", 8);
  const std::string rgba = pixels.toBase64().toStdString();
  const QImage picture =
      burn_preview::pictureFromAnswer(R"({"ok":{"width":2,"height":1,"rgba":")" + rgba + R"("}})");
  ASSERT_EQ(picture.size(), QSize(2, 1));
  EXPECT_EQ(picture.format(), QImage::Format_RGBA8888);
  // The raw bytes can be compared in one go because rows of 32-bit pixels have no padding between
  // them.
  EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(picture.constBits()), 8), pixels);
  EXPECT_TRUE(burn_preview::pictureFromAnswer(R"({"ok":{"width":3,"height":1,"rgba":")" + rgba + R"("}})").isNull());
  EXPECT_TRUE(burn_preview::pictureFromAnswer(R"({"ok":{"width":2,"height":1,"rgba":"!!"}})").isNull());
  EXPECT_TRUE(burn_preview::pictureFromAnswer(R"({"error":"nothing prepared"})").isNull());

  // A picture large enough to be decoded in pieces, and one bad character
  // in its last piece.
  QByteArray large(513 * 512 * 4, '\0');
  // The i / 7 term keeps one 256-byte stretch from equalling the next, so a piece decoded to the
  // wrong place is more likely to show.
  for (qsizetype i = 0; i < large.size(); ++i) large[i] = char((i * 131 + i / 7) & 0xff);
  std::string text = large.toBase64().toStdString();
  const std::string head = R"({"ok":{"width":513,"height":512,"rgba":")";
  const QImage decoded = burn_preview::pictureFromAnswer(head + text + R"("}})");
  ASSERT_EQ(decoded.size(), QSize(513, 512));
  EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(decoded.constBits()), large.size()), large);
  // The byte count, 1,050,624, divides by 3, so the text has no padding at its end and this
  // position is a real data character. One bad character must void the whole picture, not only its
  // piece.
  text[text.size() - 10] = '*';
  EXPECT_TRUE(burn_preview::pictureFromAnswer(head + text + R"("}})").isNull());
}

TEST(BurnPreviewFallback, BurnsInBrownAndTravelInBlueOnlyWhenShown) {
  // Bed 10 × 10 mm over 100 × 100 pixels: from the origin a rapid to
  // (1, 5.05), then a full-power burn across to (9, 5.05), along the middle
  // of pixel row 49.
  const std::vector<double> moves{1, 5.05, 0, 0, 9, 5.05, 1, 1000};
  for (const bool travel : {false, true}) {
    QImage image(100, 100, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    burn_preview::paintMoves(painter, moves, {10, 10}, {100, 100}, travel);
    painter.end();
    // The bed's y runs upwards and the image's downwards: 5.05 mm is 50.5 pixels from the bottom,
    // so 49.5 from the top, the centre of row 49. The rapid's midpoint (0.5, 2.525) lands in the
    // same way at column 5, row 74.
    const QColor burned = image.pixelColor(50, 49);
    EXPECT_LT(burned.red(), 0x90) << travel;
    EXPECT_GT(burned.red(), burned.blue()) << travel;  // brown, not grey or blue
    const QColor onTravel = image.pixelColor(5, 74);  // halfway along the rapid
    if (travel) {
      EXPECT_GT(onTravel.blue(), onTravel.red() + 15);
    } else {
      EXPECT_EQ(onTravel, QColor(Qt::white));
    }
  }
}

// Shared setup of the page tests. The folder is declared before the platform because the
// platform's path is built from it. Each test holds its AppState as a local, so the state is gone
// before the platform and engine it was loaded with.
class BurnPreviewPage : public testing::Test {
 protected:
  // The script is handed over before the state is loaded, so the fake engine has its answers ready
  // from the first request on.
  std::unique_ptr<AppState> load(const Json& script) {
    control_.script(script.dump().c_str());
    return startup::loadState(platform_, engine_);
  }
  // Returns the render requests seen so far, not only new ones, so the tests wait for the count to
  // grow and index the latest.
  std::vector<Json> renderRequests() { return app_testing::requestsSeen(control_, "renderBurn"); }
  Folder folder_;
  FakePlatform platform_{folder_.path / "data" / "Morv"};
  Engine engine_ = Engine::open({MORV_FAKE_ENGINE});
  FakeEngineControl control_;
};

// Two tests swap the exact 12 characters "skipped":[] for a filled list, so that spelling must
// stay as it is here.
const char* resultText =
    R"({"ok":{"bed":[400,300],"estimatedSeconds":125,"layers":[{"name":"Cut","detail":"Line · 100 %"}],)"
    R"("rotary":false,"startsAtLaserPosition":true,"outsideBed":false,"skipped":[],"moves":[10,10,1,100]}})";

TEST_F(BurnPreviewPage, ShowsTheResultAndAsksAPictureForEachTravelSetting) {
  const std::string picture = QByteArray(4, '\xff').toBase64().toStdString();
  auto state = load({{"renderBurn", {{"ok", {{"width", 1}, {"height", 1}, {"rgba", picture}}}}}});
  app_testing::TestWindow window(1000, 700);
  bool sent = false;
  // The window is the page's parent and deletes it. The window is declared after the state, so the
  // page is destroyed while the state it refers to still exists.
  auto* page = new BurnPreview(*state, BurnResult::fromAnswer(resultText), [&] { sent = true; }, {}, &window.window);
  page->resize(window.window.size());
  page->show();
  ASSERT_TRUE(app_testing::settle([&] { return !page->picture().isNull(); }));

  EXPECT_EQ(page->findChild<QLabel*>("estimatedTime")->text(), "2 min 5 s");
  EXPECT_EQ(page->findChild<QWidget*>("notBurned"), nullptr);  // nothing skipped
  auto requests = renderRequests();
  ASSERT_EQ(requests.size(), 1U);
  EXPECT_EQ(requests[0].at("travel"), false);
  // Box: 1000 − 320 − 1 − 32 wide, 700 − 60 − 32 high, bed 400 × 300:
  // the smaller fit is 608 / 300 against 647 / 400.
  const double fit = std::min((1000.0 - 321 - 32) / 400, (700.0 - 60 - 32) / 300);
  // 647 / 400 is 1.6175 and 608 / 300 about 2.03, so the width decides. At a device pixel ratio of
  // 1 the request must ask for 1.6175 * 4 = 6.47 pixels per mm.
  EXPECT_NEAR(requests[0].at("pixelsPerMM").get<double>(), fit * page->devicePixelRatioF() * 4, 1e-9);

  auto* travel = page->findChild<widgets::SwitchRow*>("showTravel");
  ASSERT_NE(travel, nullptr);
  travel->tap();
  ASSERT_TRUE(app_testing::settle([&] { return renderRequests().size() == 2; }));
  EXPECT_EQ(renderRequests()[1].at("travel"), true);
  EXPECT_EQ(state->prefs().truth("preview.travel"), true);
  travel = page->findChild<widgets::SwitchRow*>("showTravel");  // the column was rebuilt
  // Going back to the first setting must ask the engine again, which makes this a third request.
  travel->tap();
  ASSERT_TRUE(app_testing::settle([&] { return renderRequests().size() == 3; }));
  EXPECT_EQ(renderRequests()[2].at("travel"), false);

  page->findChild<widgets::PillButton*>("sendToLaser")->tap();
  EXPECT_TRUE(sent);
}

TEST_F(BurnPreviewPage, AFailedPictureLeavesTheFallbackDrawingAndTheNotesShow) {
  auto state = load({{"renderBurn", {{"error", "nothing prepared"}}}});
  app_testing::TestWindow window(900, 600);
  std::string text = resultText;
  text.replace(text.find(R"("skipped":[])"), 12, R"("skipped":["Layer 2 has no shapes."])");
  auto* page = new BurnPreview(*state, BurnResult::fromAnswer(text), {}, {}, &window.window);
  page->resize(window.window.size());
  page->show();
  ASSERT_TRUE(app_testing::settle([&] { return page->movesReady() && renderRequests().size() == 1; }));
  // The wait above ends once the request is seen. This one lets the failed answer arrive too;
  // without it the picture could be null merely because nothing had come back yet.
  app_testing::settle();
  EXPECT_TRUE(page->picture().isNull());
  EXPECT_NE(page->findChild<QWidget*>("notBurned"), nullptr);
  // The note follows from "startsAtLaserPosition":true in the result. It is searched for among all
  // notes, so their number and order do not matter.
  bool laserPositionNote = false;
  for (auto* note : page->findChildren<widgets::Note*>()) {
    laserPositionNote |= note->text() == "Burns at the laser's position, wherever the head is when you start it.";
  }
  EXPECT_TRUE(laserPositionNote);

  auto* area = page->findChild<QWidget*>("burnPicture");
  QTest::mouseDClick(area, Qt::LeftButton);
  EXPECT_EQ(page->zoom().zoom, 3);
  QTest::mouseDClick(area, Qt::LeftButton);
  EXPECT_EQ(page->zoom().zoom, 1);
}

TEST_F(BurnPreviewPage, ALargeBurnIsDrawnOnAWorkerWhileThePictureIsMissing) {
  auto state = load({{"renderBurn", {{"error", "nothing prepared"}}}});
  app_testing::TestWindow window(900, 600);
  // Full-power burns across the middle, counted as a large burn.
  std::string text = R"({"ok":{"bed":[400,300],"estimatedSeconds":1,"layers":[],"skipped":[],"moves":[)";
  for (int i = 0; i <= 1000; ++i) text += i % 2 ? "390,150,1,1000," : "10,150,1,1000,";
  // Replaces the comma after the last move with the closing bracket.
  text.back() = ']';
  text += "}}";
  auto* page = new BurnPreview(*state, BurnResult::fromAnswer(std::move(text)), {}, {}, &window.window);
  // Lowers the limit so that these 1001 moves pass it. It is set before show(), so it already
  // holds for the page's first drawing.
  page->drawnOnWorkerFrom = 1000;
  page->resize(window.window.size());
  page->show();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !page->fallback().isNull(); }, 60000));
  const QImage& drawn = page->fallback();
  // The burn line across the middle of the box is inked; a corner is not.
  const QImage plain = drawn.convertToFormat(QImage::Format_ARGB32);
  int inked = 0;
  // Takes the strongest ink in the middle column, so the test need not know on which row the burn
  // line falls.
  for (int y = 0; y < plain.height(); ++y) inked = std::max(inked, qAlpha(plain.pixel(plain.width() / 2, y)));
  EXPECT_GT(inked, 200);
  EXPECT_EQ(qAlpha(plain.pixel(2, 2)), 0);
}

}  // namespace

namespace {

// The material test's rows, as the engine names them: each name whole
// beside its detail where it fits in half the row, the detail whole on its
// lines, no two rows alike.
// The frame card covered the top of the bed, and the Not burned sentence was
// cut: "Cut: images need an Image la…". The bed lies below the card, as on
// the Design tab, and each sentence wraps onto the lines it needs.
TEST_F(BurnPreviewPage, TheBedLiesBelowTheFrameCardAndSentencesWrapWhole) {
  auto state = load({{"renderBurn", {{"error", "nothing prepared"}}}});
  const QStringList sentences = {"Cut: images need an Image layer",
                                 "Photo is too large at 0.01 mm (4800 M pixels) — use a bigger line interval"};
  std::string text = resultText;
  text.replace(text.find(R"("skipped":[])"), 12,
               R"("skipped":[")" + sentences[0].toStdString() + R"(",")" + sentences[1].toStdString() + R"("])");
  // Wide windows fit the bed to the picture area's height, where the card is in the way.
  for (const QSize size : {QSize(1280, 800), QSize(1600, 700)}) {
    SCOPED_TRACE(size.width());
    app_testing::TestWindow window(size.width(), size.height());
    auto* page = new BurnPreview(*state, BurnResult::fromAnswer(text), {}, {}, &window.window);
    page->resize(window.window.size());
    page->show();
    ASSERT_TRUE(app_testing::settle([&] { return page->movesReady() && !renderRequests().empty(); }));
    app_testing::settle();

    auto* area = page->findChild<QWidget*>("burnPicture");
    auto* card = page->findChild<QWidget*>("previewFrameCard");
    const QImage picture = area->grab().toImage();
    // Scans from the top and stops at the first row holding the bed's colour. -1 means none was
    // found and has to be ruled out first, before the row is compared with the card.
    int bedTop = -1;
    for (int y = 0; y < picture.height() && bedTop < 0; ++y)
      if (holdsColour(picture, QRect(0, y, picture.width(), 1), 0xE8CFA6)) bedTop = y;
    ASSERT_GE(bedTop, 0) << "no bed drawn";
    EXPECT_GT(bedTop, card->geometry().bottom()) << "the card covers the bed's back edge";

    const auto rows = page->findChild<QWidget*>("notBurned")->findChildren<QLabel*>("sentenceRow");
    ASSERT_EQ(rows.size(), 2);
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(rows[i]->text(), sentences[i]);
      EXPECT_TRUE(rows[i]->wordWrap());
      // heightForWidth() is the height the wrapped text needs at the row's present width; a lower
      // row would cut off its last line.
      EXPECT_GE(rows[i]->height(), rows[i]->heightForWidth(rows[i]->width())) << "the sentence is cut";
    }
    EXPECT_GT(rows[1]->height(), rows[0]->height()) << "the long sentence takes more lines";
    if (size.width() == 1280) app_testing::saveShot(*page, "preview-not-burned");
  }
}

TEST_F(BurnPreviewPage, TheMaterialTestsRowsAreToldApart) {
  // Five powers by five speeds make 25 rows, and "Labels" makes the 26th. The names differ mostly
  // at their ends, just where eliding cuts.
  Json layers = Json::array();
  for (int power = 20; power <= 100; power += 20)
    for (int speed = 1000; speed <= 5000; speed += 1000)
      layers.push_back({{"name", std::to_string(power) + " % at " + std::to_string(speed)},
                        {"detail", "80 scan lines at 0.1 mm"}});
  layers.push_back({{"name", "Labels"}, {"detail", "Fill, 471 scan lines at 0.1 mm"}});
  const Json answer{{"ok",
                     {{"bed", {400, 300}}, {"estimatedSeconds", 955}, {"layers", layers}, {"rotary", false},
                      {"startsAtLaserPosition", true}, {"outsideBed", false}, {"skipped", Json::array()},
                      {"moves", {10, 10, 1, 100}}}}};
  auto state = load(Json::object());
  BurnResult result = BurnResult::fromAnswer(answer.dump());
  app_testing::TestWindow window(1280, 800);
  auto* page = new BurnPreview(*state, result, [] {}, {}, &window.window);
  page->resize(window.window.size());
  page->show();
  // The condition is never met, so this only lets the page lay itself out until the limit of 10
  // runs out. The row geometry is read afterwards.
  app_testing::settle([] { return false; }, 10);
  const auto rows = page->findChildren<LayerRow*>("layerRow");
  ASSERT_EQ(rows.size(), 26);
  // What each row shows of its name: whole when it fits in half the row,
  // and never two rows alike.
  const QFontMetricsF metrics(widgets::kitFont(17));
  QStringList shown;
  for (const LayerRow* row : rows) {
    const auto* detail = static_cast<const QLabel*>(row->trailing());
    // The name's room runs from the 16 pixel margin to 8 pixels before the detail. `half` uses the
    // same margins and gap: a row 320 wide would give (320 - 32 - 8) / 2 = 140.
    const double nameRoom = detail->geometry().left() - 8 - 16;
    const double half = (row->width() - 2 * 16 - 8) / 2.0;
    if (metrics.horizontalAdvance(row->label()) <= half) {
      EXPECT_LE(metrics.horizontalAdvance(row->label()), nameRoom) << row->label().toStdString();
    }
    // The detail's lines joined by spaces must give back its full text, so wrapping neither drops
    // nor shortens a word.
    EXPECT_EQ(row->trailingLines().join(" "), detail->text()) << row->label().toStdString();
    // Elides the name to its room to get what can be read on screen. Cut too short, "20 % at 1000"
    // and "20 % at 2000" would become equal, and removeDuplicates() below would shorten the list.
    shown << metrics.elidedText(row->label(), Qt::ElideRight, nameRoom);
  }
  shown.removeDuplicates();
  EXPECT_EQ(shown.size(), rows.size()) << shown.join(" | ").toStdString();
  EXPECT_EQ(rows.back()->trailingLines().join(" "), "Fill, 471 scan lines at 0.1 mm");
  app_testing::saveShot(*page, "material-test-preview");
}

}  // namespace
