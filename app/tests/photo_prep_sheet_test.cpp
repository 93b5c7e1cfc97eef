/*
 * Drives the sheet that prepares a photo for engraving, mostly against a scripted engine whose
 * pictures are one flat colour, so a single pixel tells which picture is on show. The stored
 * choice and the shape go in when the sheet opens; its controls then send photoPrep requests
 * marked as previews, and the action button sends one without that mark. Tests start the rig
 * before opening the sheet, because the shape comes from the state's view. Answers arrive through
 * the event loop, so checks on them wait first. The last test runs the real engine and looks at
 * the replaced picture itself.
 */
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QLabel>
#include <QTest>

#include "app/design/controls/picture_controls.hpp"
#include "app/design/sheets/photo_prep_sheet.hpp"
#include "app/widgets/kit.hpp"
#include "picture_fixtures.hpp"

namespace {

using app_testing::PictureRig;
using app_testing::settle;

// The three colours must stay different: red comes only from the stored picture, and the greys
// tell an earlier preview from a later one.
const QColor originalRed{0xD0, 0x20, 0x20};
const QColor preparedGrey{0x80, 0x80, 0x80};
const QColor otherGrey{0x30, 0x30, 0x30};

// The argument is either one answer or an array that is used up in order, one entry for each
// photoPrep request, previews and the final request alike.
Json scriptWith(Json photoPrep) {
  const Json view = app_testing::viewOf(Json::array({app_testing::imageLayer("L", "Image", "jarvis", 0.1)}),
                                        Json::array({app_testing::pictureEntry("P", "L")}));
  // viewOf already returns an answer with its view under "ok", so it goes in unwrapped, while the
  // picture's bytes need the "ok" added here.
  return Json{{"open", view},
              {"imageData", {{"ok", app_testing::flatPng(originalRed)}}},
              {"photoPrep", std::move(photoPrep)}};
}

// A preview answer nests its picture under "png", unlike the imageData answer, where the picture
// sits directly under "ok".
Json previewOf(QColor colour) { return Json{{"ok", {{"png", app_testing::flatPng(colour)}}}}; }

struct PrepRig : PictureRig {
  // Needs a started rig, since the shape is read from the current view. The future finishes when
  // the sheet is closed, by Cancel or by its action button.
  void open() { future = pictures::showPhotoPrep(&host.window, state->view()["shapes"][0]); }
  // Looked up afresh by object name, so it is null while no sheet is open; the helpers and tests
  // that dereference it rely on open() having run.
  pictures::PhotoPrepBody* body() const { return host.window.findChild<pictures::PhotoPrepBody*>("photoPrepBody"); }
  // With no picture yet this gives an invalid QColor, which equals none of the test colours, so a
  // comparison fails instead of reading a pixel that does not exist.
  QColor shownColour() const {
    const QImage& picture = body()->picture()->picture();
    return picture.isNull() ? QColor() : picture.pixelColor(0, 0);
  }
  // Previews and the final request share one command; only the "preview" flag separates them, and
  // a request without the flag counts as final.
  std::vector<Json> previews() const {
    std::vector<Json> made;
    for (Json request : requests("photoPrep"))
      if (request.value("preview", false)) made.push_back(std::move(request));
    return made;
  }
  // Counts requests sent, not answers received, and is content with more than asked for. Tests
  // that need an exact number check the size separately.
  bool waitForPreviews(std::size_t count) {
    return app_testing::spinUntil([&] { return previews().size() >= count; });
  }
  QFuture<void> future;
};

TEST(PhotoPrepSheet, OpensOnTheSpinnerThenShowsThePreviewOfTheStoredChoice) {
  PrepRig rig;
  rig.start(scriptWith(previewOf(preparedGrey)));
  // The choice is stored before the sheet opens, because the first preview has to use it without
  // any control being touched.
  rig.state->prefs().set("photoPrep.style", "sketch");
  rig.state->prefs().set("photoPrep.detail", 0.3);
  QElapsedTimer sinceOpen;
  // Started before open(), so the measured time can only be longer than the sheet's own wait,
  // which keeps the check below on the cautious side.
  sinceOpen.start();
  rig.open();
  sheets::Sheet* sheet = rig.sheet();
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->titleLabel()->text(), "Make engrave-ready");
  EXPECT_EQ(sheet->width(), 640);
  settle([] { return true; });
  EXPECT_FALSE(rig.body()->picture()->hasPicture());
  EXPECT_TRUE(app_testing::shown(*rig.body(), "pictureSpinner"));
  // Only a check while the machine kept up: a stalled test run says nothing.
  if (sinceOpen.elapsed() < 100) {
    EXPECT_TRUE(rig.previews().empty()) << "the preview waits for a quiet moment";
  }

  ASSERT_TRUE(app_testing::spinUntil([&] { return rig.body()->picture()->hasPicture(); }));
  EXPECT_EQ(rig.shownColour(), preparedGrey);
  EXPECT_FALSE(app_testing::shown(*rig.body(), "pictureSpinner"));
  const auto previews = rig.previews();
  ASSERT_EQ(previews.size(), 1U);
  // The whole request is compared, so an extra or missing key fails too.
  EXPECT_EQ(previews[0], (Json{{"cmd", "photoPrep"}, {"id", "P"}, {"style", "sketch"}, {"detail", 0.3}, {"preview", true}}));
  EXPECT_EQ(rig.requests("imageData").size(), 1U);
  EXPECT_EQ(rig.body()->findChild<pictures::SliderRow*>()->valueText()->text(), "30 %");
  EXPECT_EQ(rig.body()->findChild<QLabel*>("footnote")->text(), pictures::photoPrepNote("sketch"));
  app_testing::saveShot(*sheet, "photo_prep_sheet_fake");
}

TEST(PhotoPrepSheet, DetailMovesOnlyTheLabelUntilReleasedAndStyleAsksAtOnce) {
  PrepRig rig;
  rig.start(scriptWith(previewOf(preparedGrey)));
  rig.open();
  ASSERT_TRUE(rig.waitForPreviews(1));
  auto* detail = rig.body()->findChild<pictures::RealSlider*>("photoPrepDetail");
  auto* row = rig.body()->findChild<pictures::SliderRow*>();
  // setSliderDown(true) and setSliderDown(false) play the press and release of a mouse drag; the
  // positions set in between are the moves.
  detail->setSliderDown(true);
  for (int position : {55, 62, 70}) detail->setSliderPosition(position);
  EXPECT_EQ(row->valueText()->text(), "70 %");
  QTest::qWait(300);
  EXPECT_EQ(rig.previews().size(), 1U) << "moving asks for nothing";
  detail->setSliderDown(false);
  ASSERT_TRUE(rig.waitForPreviews(2));
  // Two requests have been seen; the further wait gives a surplus third one time to turn up before
  // the exact count.
  QTest::qWait(300);
  auto previews = rig.previews();
  ASSERT_EQ(previews.size(), 2U);
  // The last position, 70, is sent as 0.7; 55 and 62 never reach the engine.
  EXPECT_DOUBLE_EQ(previews[1].at("detail").get<double>(), 0.7);
  EXPECT_EQ(previews[1].at("style"), "photo");

  // Index 2 is line art. The footnote follows at once, while the preview has to be waited for.
  rig.body()->findChild<widgets::Segmented*>("photoPrepStyle")->choose(2);
  EXPECT_EQ(rig.body()->findChild<QLabel*>("footnote")->text(), pictures::photoPrepNote("lineArt"));
  ASSERT_TRUE(rig.waitForPreviews(3));
  EXPECT_EQ(rig.previews()[2].at("style"), "lineArt");
  EXPECT_EQ(rig.requests("imageData").size(), 1U) << "the stored picture is fetched once";
}

TEST(PhotoPrepSheet, TheOriginalShowsWithoutAskingTheEngineAgain) {
  PrepRig rig;
  rig.start(scriptWith(previewOf(preparedGrey)));
  rig.open();
  ASSERT_TRUE(app_testing::spinUntil([&] { return rig.body()->picture()->hasPicture(); }));
  // Counts requests of every command, so fetching the stored picture again would be noticed as
  // well as another preview.
  const std::size_t before = rig.requests().size();
  rig.body()->findChild<widgets::SwitchRow*>("photoPrepOriginal")->toggle()->tap();
  EXPECT_TRUE(rig.body()->showsOriginal());
  // Checked straight after the tap with no waiting: the sheet already holds both pictures and only
  // swaps them.
  EXPECT_EQ(rig.shownColour(), originalRed);
  rig.body()->findChild<widgets::SwitchRow*>("photoPrepOriginal")->toggle()->tap();
  EXPECT_EQ(rig.shownColour(), preparedGrey);
  QTest::qWait(300);
  EXPECT_EQ(rig.requests().size(), before);
}

TEST(PhotoPrepSheet, AFailedPreviewShowsItsSentenceAndKeepsTheLastGoodOne) {
  PrepRig rig;
  // One answer for each step of the test: the opening preview, the choice that fails and the
  // choice that works again.
  rig.start(scriptWith(Json::array({previewOf(preparedGrey), Json{{"error", "This picture couldn't be prepared."}},
                                    previewOf(otherGrey)})));
  rig.open();
  ASSERT_TRUE(rig.waitForPreviews(1));
  auto* styles = rig.body()->findChild<widgets::Segmented*>("photoPrepStyle");
  styles->choose(1);
  ASSERT_TRUE(app_testing::spinUntil([&] { return rig.body()->problem().has_value(); }));
  EXPECT_EQ(*rig.body()->problem(), "This picture couldn't be prepared.");
  auto* problem = rig.body()->findChild<QLabel*>("photoPrepProblem");
  EXPECT_TRUE(problem->isVisibleTo(rig.body()));
  EXPECT_EQ(problem->text(), "This picture couldn't be prepared.");
  EXPECT_EQ(problem->palette().color(QPalette::WindowText), widgets::warning);
  EXPECT_EQ(rig.shownColour(), preparedGrey);
  app_testing::saveShot(*rig.sheet(), "photo_prep_sheet_problem");

  styles->choose(0);
  // The good answer clears the problem and brings its picture together, so the colour is checked
  // without another wait.
  ASSERT_TRUE(app_testing::spinUntil([&] { return !rig.body()->problem().has_value(); }));
  EXPECT_FALSE(problem->isVisibleTo(rig.body()));
  EXPECT_EQ(rig.shownColour(), otherGrey);
}

TEST(PhotoPrepSheet, CancelChangesNothingAndUseThisStoresTheChoiceEvenWithoutAPreview) {
  {
    PrepRig rig;
    rig.start(scriptWith(previewOf(preparedGrey)));
    rig.open();
    // A changed style makes the check meaningful: had Cancel stored the choice, the preference
    // would no longer be null.
    rig.body()->findChild<widgets::Segmented*>("photoPrepStyle")->choose(1);
    QTest::mouseClick(rig.sheet()->cancelButton(), Qt::LeftButton);
    ASSERT_TRUE(settle([&] { return rig.future.isFinished(); }));
    // Long enough for a preview still pending at the time of Cancel to have gone out.
    QTest::qWait(300);
    EXPECT_TRUE(rig.state->prefs().get("photoPrep.style").is_null());
    EXPECT_TRUE(rig.state->prefs().get("photoPrep.detail").is_null());
    EXPECT_TRUE(rig.previews().empty()) << "a closed sheet asks for nothing";
    EXPECT_EQ(rig.requests("photoPrep").size(), 0U);
  }
  PrepRig rig;
  Json script = scriptWith(Json{{"error", "This picture couldn't be prepared."}});
  // Two refusals are needed, one for the preview and one for the final request that the action
  // button sends.
  script["photoPrep"] = Json::array({Json{{"error", "This picture couldn't be prepared."}},
                                     Json{{"error", "This picture couldn't be prepared."}}});
  rig.start(script);
  rig.open();
  rig.body()->findChild<widgets::Segmented*>("photoPrepStyle")->choose(2);
  ASSERT_TRUE(app_testing::spinUntil([&] { return rig.body()->problem().has_value(); }));
  rig.sheet()->actionButton()->tap();
  ASSERT_TRUE(settle([&] { return rig.future.isFinished(); }));
  EXPECT_EQ(rig.state->prefs().get("photoPrep.style"), "lineArt");
  EXPECT_EQ(rig.state->prefs().get("photoPrep.detail"), 0.5);
  // The totals differ as soon as a request without the preview flag has gone out. The next wait is
  // for its answer, so an alert would have had its chance to appear before the check for none.
  ASSERT_TRUE(app_testing::spinUntil([&] { return rig.requests("photoPrep").size() > rig.previews().size(); }));
  ASSERT_TRUE(app_testing::spinUntil([&] { return !rig.state->working(); }));
  const auto sent = rig.requests("photoPrep");
  Json last = sent.back();
  last.erase("known");
  EXPECT_EQ(last, (Json{{"cmd", "photoPrep"}, {"id", "P"}, {"style", "lineArt"}, {"detail", 0.5}}));
  EXPECT_EQ(app_testing::alertButton(rig.host.window, "ok"), nullptr) << "the refusal is not shown";
  EXPECT_TRUE(settle([&] { return rig.sheet() == nullptr; }));
}

// A large photo's preview takes the engine seconds: the window draws
// meanwhile, and "Use this" pressed then goes to the engine after it.
TEST(PhotoPrepSheet, ThePreviewIsMadeOffTheWindowsThreadAndUseThisWaitsForIt) {
  PrepRig rig;
  Json held = previewOf(preparedGrey);
  held["hold"] = true;
  rig.start(scriptWith(Json::array({held, Json{{"error", "This picture couldn't be prepared."}}})));
  // Set up before the sheet opens, so the preview is already held when it reaches the engine. An
  // unexpired hold after the loop has turned shows that the window did not have to wait for the
  // answer.
  app_testing::BoundedHold hold(rig.control);
  rig.open();
  ASSERT_TRUE(rig.waitForPreviews(1));
  EXPECT_TRUE(app_testing::loopTurns());
  EXPECT_FALSE(hold.expired()) << "the window's thread waited for the preview";
  EXPECT_TRUE(rig.state->working());
  EXPECT_TRUE(app_testing::shown(*rig.body(), "pictureSpinner"));
  rig.sheet()->actionButton()->tap();
  // The sheet closes while the preview is still held; its final request stays queued and goes out
  // only after letGo().
  ASSERT_TRUE(settle([&] { return rig.future.isFinished(); }));
  QTest::qWait(200);
  EXPECT_EQ(rig.requests("photoPrep").size(), 1U) << "\"Use this\" went to the engine behind the preview";

  hold.letGo();
  ASSERT_TRUE(app_testing::spinUntil([&] { return rig.requests("photoPrep").size() == 2; }));
  Json used = rig.requests("photoPrep")[1];
  used.erase("known");
  EXPECT_EQ(used, (Json{{"cmd", "photoPrep"}, {"id", "P"}, {"style", "photo"}, {"detail", 0.5}}));
  EXPECT_TRUE(app_testing::spinUntil([&] { return !rig.state->working(); }));
}

// The real engine prepares a real picture: the preview, then the picture replaced.
TEST(PhotoPrepSheet, TheEnginePreparesAndReplacesThePicture) {
  PictureRig rig(PictureRig::Over::realEngine);
  rig.start();
  ASSERT_EQ(rig.state->run("addImage", Json{{"data", app_testing::ringPhoto()}, {"name", "ring.png"}}), "");
  // A copy, so the old id, rev and placement are still there to compare with after the view has
  // changed.
  const Json shape = rig.state->view()["shapes"][0];
  // A brightness away from 0 is needed here, or the neutral tone at the end would prove nothing.
  ASSERT_EQ(rig.state->run("tone", Json{{"tone", {{"brightness", 0.3}, {"contrast", 0.0}, {"gamma", 1.0}}}}), "");
  QFuture<void> closed = pictures::showPhotoPrep(&rig.host.window, shape);
  auto* body = rig.host.window.findChild<pictures::PhotoPrepBody*>("photoPrepBody");
  ASSERT_TRUE(app_testing::spinUntil([&] { return body->picture()->hasPicture(); }));
  EXPECT_FALSE(body->problem().has_value());
  rig.host.window.resize(1000, 900);
  settle([] { return false; }, 20);
  app_testing::saveShot(*rig.sheet(), "photo_prep_sheet");
  rig.sheet()->actionButton()->tap();
  ASSERT_TRUE(settle([&] { return closed.isFinished(); }));
  // The sheet's future finishes before the engine has necessarily replaced the picture, so the
  // wait is on the view's rev.
  ASSERT_TRUE(app_testing::spinUntil([&] { return rig.state->view()["shapes"][0]["rev"] != shape["rev"]; }));
  const Json& after = rig.state->view()["shapes"][0];
  EXPECT_EQ(after["id"], shape["id"]);
  EXPECT_NE(after["rev"], shape["rev"]) << "the picture was replaced";
  EXPECT_EQ(after["placement"], shape["placement"]);
  EXPECT_EQ(after["tone"]["brightness"], 0) << "the tone is back to neutral";
}

}  // namespace
