/*
 * Checks the side panel's section for a photo: footnote, tone sliders, reset, engraving preview
 * and the buttons that open the picture sheets. A slider drag becomes beginChange, live tone edits
 * and endChange; the views that come back update the section, and a quiet spell later it asks for
 * a new burnPreviewImage. SectionRig must be started before build(), which makes the section from
 * the view's first shape. Scripted answers fix what the engine says, so the tests can compare the
 * exact requests, and the last test repeats a drag over the real engine.
 */
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QLabel>
#include <QTest>

#include "app/design/controls/picture_controls.hpp"
#include "app/design/panel/photo_section.hpp"
#include "app/widgets/kit.hpp"
#include "picture_fixtures.hpp"

namespace {

using app_testing::imageLayer;
using app_testing::pictureEntry;
using app_testing::PictureRig;
using app_testing::settle;
using app_testing::viewOf;

// The neutral tone is 0, 0, 1: gamma is a factor and rests at 1, not 0.
Json tone(double brightness, double contrast, double gamma) {
  return Json{{"brightness", brightness}, {"contrast", contrast}, {"gamma", gamma}};
}

// It has a dither and an interval just as an image layer does, so only its mode can keep it from
// being picked for the preview.
const Json lineLayer = Json{{"id", "C"}, {"name", "Cut"}, {"mode", "line"}, {"dither", "stucki"}, {"interval", 0.2}};

// Resolution is 25.4 divided by the interval in millimetres: 0.1 gives 254, 0.05 gives 508 and
// 0.127 gives 200.
TEST(PhotoSectionFootnote, NamesThePreviewLayerItsDitherAndResolution) {
  struct Row {
    const char* name;
    Json layers;
    std::string shapeLayer;
    QString footnote;
  };
  // Split in two because the row with a zero interval shows a dash and no "DPI", yet ends in the
  // same advice.
  const QString tail2 = ". Lasers burn darker than screens show — most photos want brightness up a little.";
  const QString tail = " DPI" + tail2;
  // The rows follow the order of choice: the shape's own image layer, then the first image layer,
  // then a default named Image with Jarvis at 0.1. In the second row the shape is on B, so Fine
  // wins although Photos comes first.
  const Row rows[] = {
      {"no image layer: the stand-in", Json::array({lineLayer}), "C", "Preview uses the Image layer: Jarvis, 254" + tail},
      {"the shape's own image layer first",
       Json::array({imageLayer("A", "Photos", "atkinson", 0.1), imageLayer("B", "Fine", "floydSteinberg", 0.05)}), "B",
       "Preview uses the Fine layer: Floyd–Steinberg, 508" + tail},
      {"else the first image layer", Json::array({lineLayer, imageLayer("A", "Photos", "grayscale", 0.127)}), "C",
       "Preview uses the Photos layer: Grayscale, 200" + tail},
      {"an unknown dither has no label", Json::array({imageLayer("A", "Photos", "halftone", 0.1)}), "A",
       "Preview uses the Photos layer: , 254" + tail},
      {"a zero interval has no resolution rather than an endless one", Json::array({imageLayer("A", "Photos", "stucki", 0)}),
       "A", "Preview uses the Photos layer: Stucki, —" + tail2},
  };
  for (const Row& row : rows) {
    // viewOf builds a complete engine answer; previewLayer wants the bare view inside its "ok".
    const Json view = viewOf(row.layers, Json::array())["ok"];
    const Json layer = PhotoSection::previewLayer(view, pictureEntry("P", row.shapeLayer));
    EXPECT_EQ(PhotoSection::footnoteFor(layer), row.footnote) << row.name;
  }
}

struct SectionRig : PictureRig {
  using PictureRig::PictureRig;
  // Call it once the rig is started. It also sets off the first preview request, so a hold on the
  // engine has to be in place beforehand.
  void build() {
    section = new PhotoSection(state->view()["shapes"][0], &host.window);
    // The side panel's column: 380 points less its insets.
    const int height = section->hasHeightForWidth() ? section->heightForWidth(348) : section->sizeHint().height();
    // 380 less 16 on either side leaves 348, the same width the height was worked out for;
    // changing one number means changing the other.
    section->setGeometry(16, 16, 348, height);
    section->show();
    settle([] { return true; });
  }
  // Previews are left out because they go out on a timer, so their place among the edits is not
  // fixed. What remains can be compared as one exact sequence.
  std::vector<std::string> commands() const {
    std::vector<std::string> names;
    for (const Json& request : requests())
      if (request["cmd"] != "burnPreviewImage") names.push_back(request["cmd"].get<std::string>());
    return names;
  }
  // Null until build(); the window is its Qt parent and deletes it.
  PhotoSection* section = nullptr;
};

Json script(Json openView, Json more = Json::object()) {
  Json made = Json{{"open", std::move(openView)}, {"burnPreviewImage", {{"ok", app_testing::rgbaAnswer(4, 3, 0x40)}}}};
  // update() replaces keys that are already there, so a test can pass its own burnPreviewImage
  // answer in place of the default one.
  made.update(more);
  return made;
}

TEST(PhotoSection, ABrightnessDragIsLiveBetweenOneBeginAndOneEndWithOnePreviewAfterIt) {
  const Json layers = Json::array({imageLayer("L", "Image", "jarvis", 0.1)});
  // Each live edit answers the view with the tone it set.
  Json tones = Json::array();
  // One answer for each of the four moves below, in the same order, so every returned view agrees
  // with the slider position that caused it.
  for (double b : {0.05, 0.1, 0.2, 0.25}) tones.push_back(viewOf(layers, Json::array({pictureEntry("P", "L", tone(b, 0, 1))})));
  SectionRig rig;
  // endChange answers with the last tone, 0.25. A neutral view here would contradict the slider
  // and the final checks on 25 % and position 125.
  rig.start(script(viewOf(layers, Json::array({pictureEntry("P", "L")}))
                       , {{"beginChange", viewOf(layers, Json::array({pictureEntry("P", "L")}))},
                          {"tone", tones},
                          {"endChange", tones.back()}}));
  rig.build();
  EXPECT_TRUE(app_testing::shown(*rig.section, "pictureSpinner"));
  ASSERT_TRUE(app_testing::spinUntil([&] { return rig.section->preview()->hasPicture(); }));
  EXPECT_EQ(rig.requests("burnPreviewImage").size(), 1U);
  EXPECT_EQ(rig.requests("burnPreviewImage")[0], (Json{{"cmd", "burnPreviewImage"}, {"id", "P"}, {"maxSide", 500}}));
  EXPECT_FALSE(app_testing::shown(*rig.section, "pictureSpinner"));

  pictures::RealSlider* slider = rig.section->brightness()->slider();
  slider->setSliderDown(true);
  QElapsedTimer sinceLastMove;
  for (int position : {105, 110, 120, 125}) {  // −1 + 2 × p / 200
    slider->setSliderPosition(position);
    QCoreApplication::processEvents();  // the views come in while the drag goes on
    // Restarted after each move, so in the end it measures from the last one only.
    sinceLastMove.start();
  }
  EXPECT_EQ(rig.section->brightness()->valueText()->text(), "25 %");
  slider->setSliderDown(false);
  // The commands are complete right after the release, with no waiting: one begin, one tone for
  // each move, one end.
  EXPECT_EQ(rig.commands(), (std::vector<std::string>{"open", "beginChange", "tone", "tone", "tone", "tone", "endChange"}));
  std::vector<double> sent;
  for (const Json& request : rig.requests("tone")) {
    EXPECT_EQ(request.at("live"), true);
    EXPECT_EQ(request.at("tone").at("contrast"), 0.0);
    EXPECT_EQ(request.at("tone").at("gamma"), 1.0);
    sent.push_back(request.at("tone").at("brightness").get<double>());
  }
  // Compared exactly, with no tolerance. In doubles 1.05 − 1 is not quite 0.05, so position 105
  // has to send the plain number 0.05 and not the raw result of such a sum.
  EXPECT_EQ(sent, (std::vector<double>{0.05, 0.1, 0.2, 0.25}));
  settle([] { return false; }, 5);
  // Only a check while the machine kept up: a stalled test run says nothing.
  if (sinceLastMove.elapsed() < 100) {
    // The limit of 100 ms leaves 20 ms in hand below the section's own wait, so a second request
    // seen here really came too early.
    EXPECT_EQ(rig.requests("burnPreviewImage").size(), 1U) << "the preview waits 120 ms after the last change";
  }
  ASSERT_TRUE(app_testing::spinUntil([&] { return rig.requests("burnPreviewImage").size() == 2; }));
  // Well past the 120 ms wait, so a second preview left over from the drag would have been sent by
  // now.
  QTest::qWait(400);
  EXPECT_EQ(rig.requests("burnPreviewImage").size(), 2U) << "one preview for the whole drag";
  EXPECT_EQ(rig.section->brightness()->valueText()->text(), "25 %");
  EXPECT_EQ(rig.section->brightness()->slider()->value(), 125);
}

// A photo's preview takes the engine seconds: the window's thread keeps
// turning while it is made, an edit pressed meanwhile waits for it rather
// than meeting the engine's door, and the preview shows once it is in.
TEST(PhotoSection, ThePreviewIsMadeOffTheWindowsThreadAndAnEditMeanwhileWaits) {
  const Json layers = Json::array({imageLayer("L", "Image", "jarvis", 0.1)});
  const Json view = viewOf(layers, Json::array({pictureEntry("P", "L")}));
  Json held = Json{{"ok", app_testing::rgbaAnswer(4, 3, 0x40)}};
  // The answer is kept back until letGo(), which holds the section in the state where its preview
  // has been asked for but is not in.
  held["hold"] = true;
  SectionRig rig;
  rig.start(script(view, {{"burnPreviewImage", held}, {"beginChange", view}, {"endChange", view}}));
  app_testing::BoundedHold hold(rig.control);
  rig.build();
  ASSERT_TRUE(app_testing::spinUntil([&] { return rig.requests("burnPreviewImage").size() == 1; }));
  EXPECT_TRUE(app_testing::loopTurns());
  EXPECT_FALSE(hold.expired()) << "the window's thread waited for the preview";
  EXPECT_TRUE(rig.state->working());
  EXPECT_TRUE(app_testing::shown(*rig.section, "pictureSpinner"));
  // Pressing the slider is what starts an edit, so beginChange is wanted from here on but has to
  // wait its turn.
  rig.section->brightness()->slider()->setSliderDown(true);
  EXPECT_TRUE(rig.requests("beginChange").empty()) << "the edit went to the engine behind the preview";

  hold.letGo();
  ASSERT_TRUE(app_testing::spinUntil([&] { return rig.section->preview()->hasPicture(); }));
  EXPECT_FALSE(rig.state->working());
  EXPECT_FALSE(app_testing::shown(*rig.section, "pictureSpinner"));
  // The waiting edit goes out by itself once the preview is in; the slider is released only after
  // that has been seen.
  ASSERT_TRUE(app_testing::spinUntil([&] { return rig.requests("beginChange").size() == 1; }));
  rig.section->brightness()->slider()->setSliderDown(false);
  // A press and release without a move still sends the begin and end pair, but no tone.
  EXPECT_EQ(rig.commands(), (std::vector<std::string>{"open", "beginChange", "endChange"}));
}

TEST(PhotoSection, ResetIsOnlyAvailableAwayFromNeutralAndIsItsOwnStep) {
  struct Row {
    Json tone;
    bool available;
  };
  // Each of the three values is moved alone, so a reset that overlooked one of them would fail its
  // row. 0.01 is a single step of the brightness slider, 2 / 200.
  const Row rows[] = {{tone(0, 0, 1), false}, {tone(0.01, 0, 1), true}, {tone(0, -0.3, 1), true}, {tone(0, 0, 1.2), true}};
  const Json layers = Json::array({imageLayer("L", "Image", "jarvis", 0.1)});
  for (const Row& row : rows) {
    SectionRig rig;
    rig.start(script(viewOf(layers, Json::array({pictureEntry("P", "L", row.tone)})),
                     {{"tone", viewOf(layers, Json::array({pictureEntry("P", "L")}))}}));
    rig.build();
    EXPECT_EQ(rig.section->resetButton()->hasAction(), row.available) << row.tone.dump();
    EXPECT_EQ(rig.section->resetButton()->drawnOpacity(), row.available ? 1.0 : 0.4);
    // Tapped in the unavailable case too: the button must send nothing, not merely look faint.
    rig.section->resetButton()->tap();
    const auto sent = rig.requests("tone");
    if (!row.available) {
      EXPECT_TRUE(sent.empty());
      continue;
    }
    ASSERT_EQ(sent.size(), 1U);
    // Without "live" the edit does not belong to a begin and end pair, which makes it a step of
    // its own.
    EXPECT_FALSE(sent[0].contains("live"));
    EXPECT_EQ(sent[0].at("tone"), (Json{{"brightness", 0}, {"contrast", 0}, {"gamma", 1}}));
    // The button goes by the tone in the view, so it turns unavailable only when the neutral
    // answer has come in.
    settle([] { return true; });
    EXPECT_FALSE(rig.section->resetButton()->hasAction()) << "the neutral view came back";
  }
}

TEST(PhotoSection, SlidersShowTheStoredToneClampedIntoTheirRanges) {
  const Json layers = Json::array({imageLayer("L", "Image", "jarvis", 0.1)});
  SectionRig rig;
  rig.start(script(viewOf(layers, Json::array({pictureEntry("P", "L", tone(1.5, -0.333, 3.7))}))));
  rig.build();
  // The label keeps the stored number while the slider stops at its end: 1.5 reads 150 %, but
  // position 200 stands for −1 + 2 × 200 / 200 = 1.
  EXPECT_EQ(rig.section->brightness()->valueText()->text(), "150 %");
  EXPECT_EQ(rig.section->brightness()->slider()->value(), 200);
  EXPECT_EQ(rig.section->contrast()->valueText()->text(), "-33 %");
  EXPECT_EQ(rig.section->gamma()->valueText()->text(), "3.70");
  EXPECT_EQ(rig.section->gamma()->slider()->value(), 280);
}

TEST(PhotoSection, AnotherDitherAsksForANewPreviewAndAFailureKeepsTheLastOne) {
  const Json shapes = Json::array({pictureEntry("P", "L")});
  SectionRig rig;
  // The one updateLayer answer already has the Atkinson dither, so the first update changes the
  // view and the second brings back the same view again. Of the two preview answers, only the
  // first is a picture.
  rig.start(script(viewOf(Json::array({imageLayer("L", "Image", "jarvis", 0.1)}), shapes),
                   {{"updateLayer", viewOf(Json::array({imageLayer("L", "Image", "atkinson", 0.1)}), shapes)},
                    {"burnPreviewImage", Json::array({Json{{"ok", app_testing::rgbaAnswer(4, 3, 0x40)}},
                                                      Json{{"error", "no preview"}}})}}));
  rig.build();
  ASSERT_TRUE(app_testing::spinUntil([&] { return rig.section->preview()->hasPicture(); }));
  // Kept as a value, so it still holds the first picture whatever the section shows later.
  const QImage first = rig.section->preview()->picture();
  // The first 44 characters end inside "DPI", which leaves the advice after it out of the
  // comparison.
  EXPECT_EQ(rig.section->footnote()->text().left(44), "Preview uses the Image layer: Jarvis, 254 DP");
  ASSERT_EQ(rig.state->run("updateLayer", Json{{"id", "L"}, {"patch", {{"dither", "atkinson"}}}}), "");
  ASSERT_TRUE(app_testing::spinUntil([&] { return rig.requests("burnPreviewImage").size() == 2; }));
  // Asked is not answered: the preview is work on the design until its answer lands.
  ASSERT_TRUE(app_testing::spinUntil([&] { return !rig.state->working(); }));
  settle([] { return false; }, 20);
  EXPECT_TRUE(rig.section->footnote()->text().startsWith("Preview uses the Image layer: Atkinson, 254 DPI."));
  EXPECT_EQ(rig.section->preview()->picture(), first) << "the failed preview left the last good one";
  // A view that changes nothing the preview shows asks for nothing.
  ASSERT_EQ(rig.state->run("updateLayer", Json{{"id", "L"}, {"patch", {{"dither", "atkinson"}}}}), "");
  // Longer than the wait before a preview, so a needless third request would be counted.
  QTest::qWait(400);
  EXPECT_EQ(rig.requests("burnPreviewImage").size(), 2U);
}

TEST(PhotoSection, ItsButtonsOpenThePictureSheets) {
  const Json layers = Json::array({imageLayer("L", "Image", "jarvis", 0.1)});
  SectionRig rig;
  rig.start(script(viewOf(layers, Json::array({pictureEntry("P", "L")}))));
  rig.build();
  rig.section->findChild<widgets::ActionRow*>("photoPrepare")->tap();
  ASSERT_NE(rig.sheet(), nullptr);
  EXPECT_EQ(rig.sheet()->titleLabel()->text(), "Make engrave-ready");
  rig.sheet()->cancelButton()->tap();
  // The first sheet has to be gone before the next button is tapped, or rig.sheet() could still
  // find the old one.
  ASSERT_TRUE(settle([&] { return rig.sheet() == nullptr; }));
  rig.section->findChild<widgets::PillButton*>("photoTrace")->tap();
  ASSERT_NE(rig.sheet(), nullptr);
  EXPECT_EQ(rig.sheet()->titleLabel()->text(), "Trace to outlines");
}

// Over the real engine: the engraving preview of a real picture, a drag as
// one undo step, and the section as it looks.
TEST(PhotoSection, OverTheEngineADragIsOneUndoStep) {
  SectionRig rig(PictureRig::Over::realEngine);
  rig.start();
  ASSERT_EQ(rig.state->run("addImage", Json{{"data", app_testing::ringPhoto()}, {"name", "ring"}}), "");
  rig.build();
  ASSERT_TRUE(app_testing::spinUntil([&] { return rig.section->preview()->hasPicture(); }));
  const QImage preview = rig.section->preview()->picture();
  // 500 is the maxSide the section asks for; it limits the longer side, whichever that is.
  EXPECT_LE(std::max(preview.width(), preview.height()), 500);
  EXPECT_GT(preview.width(), 0);

  pictures::RealSlider* slider = rig.section->brightness()->slider();
  slider->setSliderDown(true);
  // The positions stand for 0.05, 0.15 and 0.25, and only the last may remain in the view.
  for (int position : {105, 115, 125}) slider->setSliderPosition(position);
  slider->setSliderDown(false);
  settle([] { return true; });
  const Json& shape = rig.state->view()["shapes"][0];
  EXPECT_DOUBLE_EQ(shape["tone"]["brightness"].get<double>(), 0.25);
  EXPECT_EQ(rig.section->brightness()->valueText()->text(), "25 %");
  EXPECT_TRUE(rig.section->resetButton()->hasAction());
  // The old picture stays up until the new one arrives, so hasPicture() would be true at once; the
  // wait has to be for a different image.
  ASSERT_TRUE(app_testing::spinUntil([&] { return rig.section->preview()->picture() != preview; }))
      << "the brighter picture's preview";
  settle([] { return false; }, 20);
  app_testing::saveShot(*rig.section, "photo_section");

  // If every live edit were its own step, a single undo would lead back to 0.15. Reaching 0 shows
  // that the whole drag was taken back together.
  ASSERT_EQ(rig.state->run("undo"), "");
  EXPECT_DOUBLE_EQ(rig.state->view()["shapes"][0]["tone"]["brightness"].get<double>(), 0.0) << "one step for the drag";
}

}  // namespace
