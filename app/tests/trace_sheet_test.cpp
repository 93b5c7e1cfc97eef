/*
 * Tests the path that draws traced outlines and the sheet that asks for them. The sheet sends
 * "trace" requests, and the answer becomes either outlines on the panel or a problem sentence;
 * "Add outlines" sends the same settings once more with "add" and closes the sheet. Most sheet
 * tests answer from a script and read back the recorded requests, while the last one runs the real
 * engine. Requests and answers pass outside the window's thread, so tests wait for a request and
 * for its result separately.
 */
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QLabel>
#include <QTest>

#include "app/design/controls/picture_controls.hpp"
#include "app/design/sheets/trace_sheet.hpp"
#include "app/widgets/kit.hpp"
#include "picture_fixtures.hpp"

namespace {

using app_testing::PictureRig;
using app_testing::settle;

// A 60 × 40 mm frame with a square ring: an outer square and a hole.
const Json ring = Json::array({Json::array({10.0, 10.0, 50.0, 10.0, 50.0, 30.0, 10.0, 30.0}),
                               Json::array({20.0, 15.0, 40.0, 15.0, 40.0, 25.0, 20.0, 25.0})});

// The opened view holds one picture "P" on the image layer "L". The trace answer is either one
// object, which serves repeated requests, or an array, whose answers are used in order, one for
// each request.
Json scriptWith(Json trace) {
  const Json view = app_testing::viewOf(Json::array({app_testing::imageLayer("L", "Image", "jarvis", 0.1)}),
                                        Json::array({app_testing::pictureEntry("P", "L")}));
  return Json{{"open", view}, {"trace", std::move(trace)}};
}

// Adds the trace sheet to the picture rig. The future finishes when the sheet has closed, which is
// how tests notice the end of "Add outlines".
struct TraceRig : PictureRig {
  void open() { future = pictures::showTrace(&host.window, state->view()["shapes"][0]); }
  pictures::TraceBody* body() const { return host.window.findChild<pictures::TraceBody*>("traceBody"); }
  // Requests with "add" are left out, so the result counts previews alone. Comparing it with
  // requests("trace") shows whether an add has been sent.
  std::vector<Json> traces() const {
    std::vector<Json> seen;
    for (Json request : requests("trace"))
      if (!request.contains("add")) seen.push_back(std::move(request));
    return seen;
  }
  // Waits for at least this many previews; a test that must rule out extra ones checks the exact
  // count afterwards.
  bool waitForTraces(std::size_t count) {
    return app_testing::spinUntil([&] { return traces().size() >= count; });
  }
  QFuture<void> future;
};

TEST(TracePath, MapsThePictureFrameOntoThePanelYUpAndKeepsHolesOpen) {
  const pictures::Outlines outlines = {{10, 10, 50, 10, 50, 30, 10, 30}, {20, 15, 40, 15, 40, 25, 20, 25}};
  // A 60 × 40 frame in a 300 × 100 panel: s = 2.5, 75 px on each side.
  const QPainterPath path = pictures::tracePath(outlines, {300, 100}, {60, 40});
  // Both outlines run in the same direction, so a winding fill would paint the hole too. With the
  // odd-even rule a point in the hole lies inside two outlines and stays unpainted.
  EXPECT_EQ(path.fillRule(), Qt::OddEvenFill);
  EXPECT_EQ(path.elementAt(0).x, 10 * 2.5 + 75);
  // The frame's y grows upwards and the panel's downwards, so y = 10 in a frame 40 high lands at
  // 30 × 2.5 = 75.
  EXPECT_EQ(path.elementAt(0).y, (40 - 10) * 2.5);
  // x runs from 10 × 2.5 + 75 = 100 to 50 × 2.5 + 75 = 200, and y from (40 - 30) × 2.5 = 25 to 75.
  EXPECT_EQ(path.boundingRect(), QRectF(100, 25, 100, 50));
  // The hole spans x from 125 to 175 and y from 37.5 to 62.5, so 105 falls in the left band of the
  // ring and 150 in the middle of the hole.
  EXPECT_TRUE(path.contains(QPointF(105, 50)));
  EXPECT_FALSE(path.contains(QPointF(150, 50))) << "the hole stays open";
}

TEST(TracePath, EdgesOfTheNumbersAndTheFrame) {
  struct Row {
    const char* name;
    pictures::Outlines outlines;
    QSizeF frame;
    int elements;  // path elements: a move, lines and the closing line
  };
  // Three points give four elements: one move, two lines and the line back to the start. Seven
  // numbers are three points and a spare, and so also give four.
  const Row rows[] = {
      {"an odd count leaves the last number out", {{0, 0, 10, 0, 10, 10, 5}}, {20, 20}, 4},
      {"a zero side paints nothing", {{0, 0, 10, 0, 10, 10}}, {20, 0}, 0},
      {"a negative side paints nothing", {{0, 0, 10, 0, 10, 10}}, {-5, 20}, 0},
      {"an outline of one number is skipped", {{3}, {0, 0, 10, 0, 10, 10}}, {20, 20}, 4},
  };
  for (const Row& row : rows) {
    const QPainterPath path = pictures::tracePath(row.outlines, {200, 200}, row.frame);
    // A painter path also calls itself empty when it holds a lone move, so such a path counts as
    // zero here.
    EXPECT_EQ(path.isEmpty() ? 0 : path.elementCount(), row.elements) << row.name;
  }
}

TEST(TraceSheet, OpensWithOneTraceOfTheDefaultsAndDrawsItsOutlines) {
  TraceRig rig;
  rig.start(scriptWith({{"ok", {{"lines", ring}}}}));
  rig.open();
  ASSERT_NE(rig.sheet(), nullptr);
  EXPECT_EQ(rig.sheet()->titleLabel()->text(), "Trace to outlines");
  EXPECT_EQ(rig.sheet()->width(), 640);
  ASSERT_TRUE(rig.waitForTraces(1));
  // A recorded request does not mean that its answer has reached the panel, hence the second wait.
  ASSERT_TRUE(app_testing::spinUntil([&] { return !rig.body()->panel()->outlines().empty(); }));
  const auto traces = rig.traces();
  ASSERT_EQ(traces.size(), 1U);
  // The whole object is compared, so an extra key, "add" included, would fail as much as a wrong
  // default.
  EXPECT_EQ(traces[0], (Json{{"cmd", "trace"}, {"id", "P"}, {"threshold", 0.5}, {"invert", false},
                             {"smoothing", 0.75}, {"minimumArea", 4.0}}));
  EXPECT_EQ(rig.body()->panel()->outlines().size(), 2U);
  const QStringList labels = [&] {
    QStringList texts;
    for (auto* label : rig.body()->findChildren<QLabel*>("sliderLabel")) texts << label->text();
    return texts;
  }();
  EXPECT_EQ(labels, (QStringList{"Threshold: 50 %", "Smoothing", "Ignore specks smaller than 4 px"}));
  EXPECT_FALSE(rig.body()->findChild<QLabel*>("traceProblem")->isVisibleTo(rig.body()));
  // The panel's red: the ring is filled, its hole is not.
  settle([] { return false; }, 20);
  const QImage painted = rig.body()->panel()->grab().toImage();
  const QPainterPath path = rig.body()->panel()->paintedPath();
  // The ring is 5 frame units thick at the top and 10 at the sides, so 4 pixels in from the corner
  // stays within it as long as a unit is drawn larger than 0.8 pixels. The center of the outer
  // square lies in the hole.
  const QPointF inRing = path.boundingRect().topLeft() + QPointF(4, 4);
  const QPointF inHole = path.boundingRect().center();
  EXPECT_NE(painted.pixelColor(inRing.toPoint()), QColor(Qt::white));
  EXPECT_EQ(painted.pixelColor(inHole.toPoint()), QColor(Qt::white));
  app_testing::saveShot(*rig.sheet(), "trace_sheet_fake");
}

TEST(TraceSheet, NothingToTraceShowsTheSentenceOnAnEmptyPanelUntilATraceWorks) {
  TraceRig rig;
  // Three answers in order: the opening trace works, the first tap on Invert fails and the second
  // works again.
  rig.start(scriptWith(Json::array({Json{{"ok", {{"lines", ring}}}}, Json{{"error", "Nothing to trace at this threshold."}},
                                    Json{{"ok", {{"lines", ring}}}}})));
  rig.open();
  ASSERT_TRUE(app_testing::spinUntil([&] { return !rig.body()->panel()->outlines().empty(); }));
  rig.body()->findChild<widgets::SwitchRow*>("traceInvert")->toggle()->tap();
  ASSERT_TRUE(app_testing::spinUntil([&] { return rig.body()->problem().has_value(); }));
  EXPECT_EQ(*rig.body()->problem(), "Nothing to trace at this threshold.");
  auto* problem = rig.body()->findChild<QLabel*>("traceProblem");
  EXPECT_TRUE(problem->isVisibleTo(rig.body()));
  EXPECT_EQ(problem->palette().color(QPalette::WindowText), widgets::warning);
  // A failed trace also clears the earlier outlines, so the panel does not show a result that no
  // longer fits the settings.
  EXPECT_TRUE(rig.body()->panel()->outlines().empty());
  EXPECT_EQ(rig.traces().back().at("invert"), true);
  app_testing::saveShot(*rig.sheet(), "trace_sheet_problem");

  rig.body()->findChild<widgets::SwitchRow*>("traceInvert")->toggle()->tap();
  ASSERT_TRUE(app_testing::spinUntil([&] { return !rig.body()->problem().has_value(); }));
  EXPECT_FALSE(problem->isVisibleTo(rig.body()));
  EXPECT_EQ(rig.body()->panel()->outlines().size(), 2U);
}

TEST(TraceSheet, ASliderDragTracesOnceAfterItsRelease) {
  TraceRig rig;
  rig.start(scriptWith({{"ok", {{"lines", ring}}}}));
  rig.open();
  ASSERT_TRUE(rig.waitForTraces(1));
  auto* threshold = rig.body()->findChild<pictures::RealSlider*>("traceThreshold");
  auto* label = rig.body()->findChildren<QLabel*>("sliderLabel").front();
  // Marks the slider as held, so the position changes that follow count as one unfinished drag.
  threshold->setSliderDown(true);
  for (int position : {500, 550, 620, 650}) threshold->setSliderPosition(position);  // 0.05 + 0.9 × p / 900
  EXPECT_EQ(label->text(), "Threshold: 70 %");
  // Longer than the 150 ms delay, so a trace started by the movement would have shown up by now.
  QTest::qWait(400);
  EXPECT_EQ(rig.traces().size(), 1U) << "moving asks for nothing";
  QElapsedTimer sinceRelease;
  sinceRelease.start();
  threshold->setSliderDown(false);
  settle([] { return false; }, 5);
  // Only a check while the machine kept up: a stalled test run says nothing.
  if (sinceRelease.elapsed() < 120) {
    EXPECT_EQ(rig.traces().size(), 1U) << "the trace waits 150 ms";
  }
  ASSERT_TRUE(rig.waitForTraces(2));
  // A second wait after the expected trace catches a late duplicate, which waitForTraces alone
  // would let pass.
  QTest::qWait(400);
  ASSERT_EQ(rig.traces().size(), 2U);
  EXPECT_NEAR(rig.traces()[1].at("threshold").get<double>(), 0.7, 1e-9);

  auto* specks = rig.body()->findChild<pictures::RealSlider*>("traceSpecks");
  specks->setSliderDown(true);
  // This slider moves in whole pixels: position 37 is a minimum area of 37.
  specks->setSliderPosition(37);
  EXPECT_EQ(rig.body()->findChildren<QLabel*>("sliderLabel").back()->text(), "Ignore specks smaller than 37 px");
  specks->setSliderDown(false);
  ASSERT_TRUE(rig.waitForTraces(3));
  EXPECT_EQ(rig.traces()[2].at("minimumArea"), 37.0);
  EXPECT_NEAR(rig.traces()[2].at("threshold").get<double>(), 0.7, 1e-9) << "the settings are kept";
}

TEST(TraceSheet, AddOutlinesSendsTheSettingsWithAddAndCloses) {
  TraceRig rig;
  Json script = scriptWith({{"ok", {{"lines", ring}}}});
  rig.start(script);
  rig.open();
  ASSERT_TRUE(rig.waitForTraces(1));
  // The sheet is confirmed straight after the switch changes, without waiting for a new preview.
  // The add request must carry the new value all the same.
  rig.body()->findChild<widgets::SwitchRow*>("traceInvert")->toggle()->tap();
  rig.sheet()->actionButton()->tap();
  ASSERT_TRUE(settle([&] { return rig.future.isFinished(); }));
  // The sheet closes before the add request is sure to be recorded. The total exceeds the number
  // of previews once it is.
  ASSERT_TRUE(app_testing::spinUntil([&] { return rig.requests("trace").size() > rig.traces().size(); }));
  ASSERT_TRUE(app_testing::spinUntil([&] { return !rig.state->working(); }));
  std::vector<Json> added;
  for (Json request : rig.requests("trace"))
    if (request.contains("add")) added.push_back(std::move(request));
  ASSERT_EQ(added.size(), 1U);
  // The request also carries "known", which is not part of the trace settings, so it is removed
  // before the exact comparison.
  added[0].erase("known");
  EXPECT_EQ(added[0], (Json{{"cmd", "trace"}, {"id", "P"}, {"threshold", 0.5}, {"invert", true}, {"smoothing", 0.75},
                            {"minimumArea", 4.0}, {"add", true}}));
  EXPECT_EQ(app_testing::alertButton(rig.host.window, "ok"), nullptr) << "the fake's answer is no view: not shown";
}

// A large picture's trace takes the engine seconds: the window draws
// meanwhile, and "Add outlines" pressed then goes to the engine after it.
TEST(TraceSheet, TheTraceIsMadeOffTheWindowsThreadAndAddOutlinesWaitsForIt) {
  TraceRig rig;
  Json held{{"ok", {{"lines", ring}}}};
  // Makes the fake keep this answer back until letGo(), which stands in for a slow trace.
  held["hold"] = true;
  rig.start(scriptWith(Json::array({held, Json{{"error", "Nothing to trace."}}})));
  app_testing::BoundedHold hold(rig.control);
  rig.open();
  ASSERT_TRUE(rig.waitForTraces(1));
  // The event loop has to turn while the answer is still held. If the window's thread were blocked
  // on the trace, the hold would run out first.
  EXPECT_TRUE(app_testing::loopTurns());
  EXPECT_FALSE(hold.expired()) << "the window's thread waited for the trace";
  EXPECT_TRUE(rig.state->working());
  rig.sheet()->actionButton()->tap();
  ASSERT_TRUE(settle([&] { return rig.future.isFinished(); }));
  // The sheet has already closed, but its add request must still be queued. The pause gives a
  // request that jumps ahead time to show itself.
  QTest::qWait(200);
  EXPECT_EQ(rig.requests("trace").size(), 1U) << "\"Add outlines\" went to the engine behind the trace";

  hold.letGo();
  ASSERT_TRUE(app_testing::spinUntil([&] { return rig.requests("trace").size() == 2; }));
  // value() gives false when the key is absent, so a plain preview in second place fails the check
  // instead of throwing.
  EXPECT_TRUE(rig.requests("trace")[1].value("add", false));
  EXPECT_TRUE(app_testing::spinUntil([&] { return !rig.state->working(); }));
}

// The real engine traces a real picture and adds the outlines over it.
TEST(TraceSheet, TheEngineTracesAndAddsTheOutlines) {
  PictureRig rig(PictureRig::Over::realEngine);
  rig.start();
  // run() answers with an error text, and an empty one means the picture was added.
  ASSERT_EQ(rig.state->run("addImage", Json{{"data", app_testing::ringPhoto()}, {"name", "ring"}}), "");
  const Json shape = rig.state->view()["shapes"][0];
  QFuture<void> closed = pictures::showTrace(&rig.host.window, shape);
  auto* body = rig.host.window.findChild<pictures::TraceBody*>("traceBody");
  // Either result ends the wait, so an engine error is reported by its own sentence below and not
  // as a timeout.
  ASSERT_TRUE(app_testing::spinUntil([&] { return !body->panel()->outlines().empty() || body->problem(); }));
  // GoogleTest evaluates the streamed text only when the check fails, so the optional is not
  // dereferenced while it is empty.
  EXPECT_FALSE(body->problem().has_value()) << body->problem()->toStdString();
  rig.host.window.resize(1000, 900);
  settle([] { return false; }, 20);
  app_testing::saveShot(*rig.sheet(), "trace_sheet");
  rig.sheet()->actionButton()->tap();
  ASSERT_TRUE(settle([&] { return closed.isFinished(); }));
  // The sheet closes before the engine has finished adding, so the second shape is waited for on
  // its own.
  ASSERT_TRUE(app_testing::spinUntil([&] { return rig.state->view()["shapes"].size() == 2; }));
  const Json& shapes = rig.state->view()["shapes"];
  ASSERT_EQ(shapes.size(), 2U);
  EXPECT_EQ(shapes[1]["name"], "Trace of ring");
  EXPECT_EQ(shapes[1]["kind"], "vector");
}

}  // namespace
