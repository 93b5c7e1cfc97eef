// The design canvas over the fake engine: which commands a tap, a drag, a
// resize and a stroke send, how a lost pointer ends its change, the hit and
// handle reach, the viewport's wheel, trackpad and pinch input, and the
// picture cache.
#include <gtest/gtest.h>

#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QPointingDevice>
#include <QTest>
#include <QWheelEvent>
#include <cmath>
#include <memory>
#include <numbers>

#include "app/base/engine.hpp"
#include "app/design/canvas/canvas.hpp"
#include "app/design/canvas/canvas_painter.hpp"
#include "app/design/canvas/design_controller.hpp"
#include "app/state/app_state.hpp"
#include "canvas_fixtures.hpp"
#include "fixtures.hpp"
#include "testing.hpp"
#include "widget_testing.hpp"
#include "app/startup.hpp"

namespace {

using app_testing::FakeEngineControl;
using app_testing::FakePlatform;
using app_testing::Folder;
using app_testing::requestsSeen;
using app_testing::square;
using app_testing::view;

// Each test gives the fake engine a script, a JSON object from command name to answer, drives the
// canvas with synthetic Qt events, then reads back the requests the engine received. An object as
// answer serves every request of that name, while an array gives its answers in turn. The answers,
// not the test's gestures, decide what design the canvas sees next, so a script must hold a
// plausible view for each command it expects.
class CanvasTest : public testing::Test {
 protected:
  // The canvas over a design answered by `script`; scale 2 px/mm, the bed's
  // top-left corner at (20, 20), so bed (x, y) lies at pixel (20 + 2x, 620 - 2y).
  void open(const Json& script) {
    // The canvas holds references into the state, so it goes before the state it looks at.
    // Resetting both, and the tool, lets a test call open() once per case in a loop without a
    // drag, a selection or a draw tool left from the case before.
    canvas_.reset();
    state_.reset();
    controller_.setTool(DesignTool::select);
    control_.script(script.dump().c_str());
    state_ = startup::loadState(platform_, engine_);
    control_.script(script.dump().c_str());  // forget the load's own requests
    canvas_ = std::make_unique<DesignCanvas>(*state_, controller_, &window_.window);
    canvas_->setGeometry(0, 0, 900, 700);
    canvas_->show();
    controller_.viewport = BedViewport{2, {20, 20}, 300};
  }
  // The bed's y grows upwards and the pixel's downwards, hence the minus; 620 is the top margin of
  // 20 plus 300 mm at 2 px/mm. Bed (60, 60) becomes pixel (140, 500). It holds only while the
  // viewport is the one open() sets, so use it before a pan or zoom.
  static QPointF pixel(double x, double y) { return {20 + 2 * x, 620 - 2 * y}; }

  // Pointer events at fractions of a pixel, as a trackpad gives them.
  void mouse(QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons held) {
    // `button` is the one that caused the event and `held` those down after it, as Qt defines
    // them: a move has no causing button but the left one held, and a release leaves none held.
    // sendEvent delivers at once, so a test can check the result on the next line.
    QMouseEvent event(type, at, canvas_->mapToGlobal(at), button, held, {});
    QApplication::sendEvent(canvas_.get(), &event);
  }
  void press(QPointF at) { mouse(QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton); }
  void moveTo(QPointF at) { mouse(QEvent::MouseMove, at, Qt::NoButton, Qt::LeftButton); }
  void release(QPointF at) { mouse(QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton); }
  // The two moves, to the halfway point and to the end, make two updates. Tests therefore expect
  // two setPlacements or cornerScale requests per drag, with index 0 for the halfway one and index
  // 1 for the final one.
  void drag(QPointF from, QPointF to) {
    press(from);
    moveTo(from + (to - from) / 2);
    moveTo(to);
    release(to);
  }

  // Names in the order the engine received them since the last script() call, so comparing the
  // whole list also proves that nothing else was asked in between.
  std::vector<std::string> commands() const {
    std::vector<std::string> names;
    for (const Json& request : requestsSeen(control_)) names.push_back(request["cmd"]);
    return names;
  }
  std::vector<Json> sent(const std::string& command) const {
    std::vector<Json> found;
    for (const Json& request : requestsSeen(control_)) {
      if (request["cmd"] == command) found.push_back(request);
    }
    return found;
  }

  // The order of these members matters, as they are destroyed from last to first: the canvas goes
  // before the controller and state it refers to, and before its parent window, which would
  // otherwise delete it as a child and leave the unique_ptr to delete it again. The folder comes
  // before the platform that is built from its path.
  app_testing::TestWindow window_;
  Folder folder_;
  FakePlatform platform_{folder_.path / "data"};
  Engine engine_ = Engine::open({MORV_FAKE_ENGINE});
  FakeEngineControl control_;
  std::unique_ptr<AppState> state_;
  DesignController controller_;
  std::unique_ptr<DesignCanvas> canvas_;
};

using Names = std::vector<std::string>;

TEST_F(CanvasTest, PressOnAnUnselectedShapeSelectsItAndMovesItAsOneChange) {
  // Bed (60, 60) lies inside this box of x 50 to 90 and y 50 to 70, and more than a handle's inner
  // reach from its corners matters only once A is selected, which it isn't at the press.
  const Json a = square("A", 50, 50, 40, 20);
  const Json selected = view({a}, {"A"});
  open({{"open", view({a})}, {"select", selected}, {"beginChange", selected}, {"setPlacements", selected},
        {"endChange", selected}});
  drag(pixel(60, 60), pixel(60, 60) + QPointF(30, -20));
  ASSERT_EQ(commands(), (Names{"select", "beginChange", "setPlacements", "setPlacements", "endChange"}));
  // The scripted answers leave A at x 50 throughout. A canvas that added each step to the engine's
  // last answer would send 57.5 twice; measuring from the start gives 57.5 and then 65.
  const auto live = sent("setPlacements");
  EXPECT_EQ(sent("select")[0]["id"], "A");
  EXPECT_EQ(live[1]["live"], true);
  // Every update is measured from the drag's start: 30 px right and 20 px up at 2 px/mm.
  const Json placement = live[1]["placements"]["A"];
  EXPECT_DOUBLE_EQ(placement["x"].get<double>(), 65);
  EXPECT_DOUBLE_EQ(placement["y"].get<double>(), 60);
  EXPECT_DOUBLE_EQ(placement["width"].get<double>(), 40);
  // The halfway update: 15 px at 2 px/mm is 7.5 mm, so 50 becomes 57.5.
  EXPECT_DOUBLE_EQ(live[0]["placements"]["A"]["x"].get<double>(), 57.5);
  EXPECT_FALSE(canvas_->dragging());
}

TEST_F(CanvasTest, WithSelectManyAPressAddsTheShapeAndTheWholeSelectionMoves) {
  const Json a = square("A", 50, 50, 40, 20);
  const Json b = square("B", 150, 50, 40, 20);
  // The third argument turns select-many on. The design opens with A alone selected, and it is the
  // answer to toggle that adds B, so the drag has to take its shapes from that answer rather than
  // from the selection at the press.
  const Json both = view({a, b}, {"A", "B"}, true);
  open({{"open", view({a, b}, {"A"}, true)}, {"toggle", both}, {"beginChange", both}, {"setPlacements", both},
        {"endChange", both}});
  drag(pixel(160, 60), pixel(160, 60) + QPointF(20, 0));
  ASSERT_EQ(commands(), (Names{"toggle", "beginChange", "setPlacements", "setPlacements", "endChange"}));
  // 20 px is 10 mm for both shapes: A goes from 50 to 60 and B from 150 to 160.
  const Json placements = sent("setPlacements")[1]["placements"];
  EXPECT_DOUBLE_EQ(placements["A"]["x"].get<double>(), 60);
  EXPECT_DOUBLE_EQ(placements["B"]["x"].get<double>(), 160);
}

TEST_F(CanvasTest, HandlesReachFurtherOutsideThanInside) {
  // A 100 × 50 mm shape at scale 2: its corner 2 (top right) is at bed (150, 100).
  const Json a = square("A", 50, 50, 100, 50);
  // B covers x 140 to 170 and y 90 to 120, so the first and third presses land inside it and the
  // second, near bed (139.4, 89.4), is 0.6 mm off it, within the hit tolerance. No select request
  // may appear in any case: the selected shape's handles and body win over an unselected shape
  // above them.
  const Json cover = square("B", 140, 90, 30, 30);  // unselected, on top of the handle
  struct Case {
    const char* name;
    QPointF press;  // pixels from corner 2
    bool resizes;
  };
  // About 21.2 px along each axis. Pixel y grows downwards, so {d, -d} points up and to the right,
  // away from the shape, and {-d, d} points into it. The third case's (-12, 12) is about 17 px
  // long.
  const double d = 30 / std::numbers::sqrt2;  // 30 px along the diagonal
  const Case cases[] = {
      {"30 px outside the corner resizes", {d, -d}, true},
      {"30 px inside the corner moves", {-d, d}, false},
      {"17 px inside the corner resizes", {-12, 12}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Json selected = view({a, cover}, {"A"});
    open({{"open", selected}, {"beginChange", selected}, {"setPlacements", selected}, {"endChange", selected}});
    const QPointF from = pixel(150, 100) + c.press;
    drag(from, from + QPointF(20, -20));
    ASSERT_EQ(commands(), (Names{"beginChange", "setPlacements", "setPlacements", "endChange"}));
    const Json placement = sent("setPlacements")[1]["placements"];
    ASSERT_TRUE(placement.contains("A"));
    EXPECT_FALSE(placement.contains("B"));
    if (c.resizes) {
      // Proportions kept: the larger ratio of the corner's move scales both sides.
      const canvas::Placement expected = canvas::resized(canvas::placementOf(a), 2,
                                                         controller_.viewport.toBed(from + QPointF(20, -20)), true);
      // The expected box is computed from the pointer's final place, not from its distance to the
      // press. The left edge stays at 50 because dragging the top right corner keeps the opposite
      // one fixed.
      EXPECT_NEAR(placement["A"]["width"].get<double>(), expected.at("width"), 1e-9);
      EXPECT_NEAR(placement["A"]["x"].get<double>(), 50, 1e-9);
    } else {
      // A move keeps the width and shifts x by 20 px, which is 10 mm, from 50 to 60.
      EXPECT_DOUBLE_EQ(placement["A"]["width"].get<double>(), 100);
      EXPECT_DOUBLE_EQ(placement["A"]["x"].get<double>(), 60);
    }
  }
}

// Pixels that differ between two frames by more than a rounding step.
int differing(const QImage& a, const QImage& b) {
  // One more than the pixel count, so that frames of different sizes never count as equal, even
  // when the first is empty. A screen with a device pixel ratio other than 1 would end here too,
  // since grab() then returns a larger image than the canvas's size.
  if (a.size() != b.size()) return a.width() * a.height() + 1;
  int count = 0;
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
      // Only red, green and blue are compared; a difference in alpha alone is not counted.
      if (std::abs(qRed(p) - qRed(q)) > 2 || std::abs(qGreen(p) - qGreen(q)) > 2 || std::abs(qBlue(p) - qBlue(q)) > 2)
        ++count;
    }
  }
  return count;
}

// A move is drawn from pictures taken as it began, which follow the shape
// as the engine placed it: every frame shows what painting the design whole
// shows, a refused update leaves the shape where it was drawn, and the drop
// is painted from the design again.
TEST_F(CanvasTest, FramesOfAMoveShowWhatTheWholeDesignPaints) {
  const Json a = square("A", 50, 50, 40, 20);
  const Json b = square("B", 200, 150, 30, 30);
  // Where 15 mm right and 10 mm down take A: x from 50 to 65, y from 50 to 40.
  const Json moved = square("A", 65, 40, 40, 20);
  const Json dropped = square("A", 70, 40, 40, 20);
  struct Case {
    const char* name;
    Json live;  // the engine's answer to the pointer's updates
    std::vector<Json> shown;  // the design the frame during the drag must show
  };
  const Case cases[] = {
      {"followed", view({moved, b}, {"A"}), {moved, b}},
      {"refused", Json{{"error", "no such shape"}}, {a, b}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Json start = view({a, b}, {"A"});
    open({{"open", start}, {"beginChange", start}, {"setPlacements", c.live}, {"endChange", view({dropped, b}, {"A"})}});
    // Paints the canvas's scene as it is at the moment of the call, with no widget or kept
    // pictures involved, so it has to be called while the frame to compare with is still current.
    auto whole = [&] {
      QImage frame(canvas_->size(), QImage::Format_ARGB32_Premultiplied);
      QPainter painter(&frame);
      paintCanvas(painter, canvas_->size(), canvas_->scene());
      return frame;
    };
    press(pixel(60, 60));
    moveTo(pixel(60, 60) + QPointF(30, 20));  // 15 mm right, 10 mm down
    ASSERT_TRUE(canvas_->dragging());
    const QImage during = canvas_->grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const Json shown = view(c.shown, {"A"});
    // Both sides are parsed again as nlohmann::json, which sorts its keys, so the order in which
    // the fields were written doesn't count. This pins the state first: in the refused case A must
    // still be at 50, or the two frames could agree on a wrong design.
    EXPECT_EQ(nlohmann::json::parse(state_->view()["shapes"].dump()), nlohmann::json::parse(shown["ok"]["shapes"].dump()));
    EXPECT_EQ(differing(during, whole()), 0);
    // The release is 10 px beyond the last move, and endChange answers with A at 70 instead of 65.
    // A frame still drawn from the move's pictures at their last place would differ here.
    release(pixel(60, 60) + QPointF(40, 20));
    EXPECT_FALSE(canvas_->dragging());
    EXPECT_EQ(differing(canvas_->grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied), whole()), 0);
  }
}

TEST_F(CanvasTest, ResizingSeveralShapesScalesThemAllAboutTheEnginesAnchor) {
  const Json a = square("A", 50, 50, 40, 20);
  const Json b = square("B", 150, 100, 40, 20);
  // With two shapes selected, the handles belong to the box around both: x from 50 to 190 and y
  // from 50 to 120.
  const Json both = view({a, b}, {"A", "B"});
  open({{"open", both},
        {"beginChange", both},
        {"cornerScale", {{"ok", {{"anchor", {50.0, 50.0}}, {"factor", 1.5}}}}},
        {"setPlacements", both},
        {"endChange", both}});
  // The union box is [50, 50, 140, 70]; its corner 2 is bed (190, 120).
  drag(pixel(190, 120) + QPointF(5, -5), pixel(190, 120) + QPointF(40, -30));
  ASSERT_EQ(commands(), (Names{"beginChange", "cornerScale", "setPlacements", "cornerScale", "setPlacements",
                               "endChange"}));
  // The canvas asks the engine for the scale before every placement update. Both requests carry
  // the box as it was when the drag began, so updates don't build on each other.
  const Json ask = sent("cornerScale")[1];
  EXPECT_EQ(ask["box"], Json({50.0, 50.0, 140.0, 70.0}));
  EXPECT_EQ(ask["corner"], 2);
  // The pointer is sent as it is, without taking off the 5 px between the press and the corner:
  // (40, -30) px from the corner is bed (210, 135).
  const QPointF to = controller_.viewport.toBed(pixel(190, 120) + QPointF(40, -30));
  EXPECT_EQ(ask["to"], Json({to.x(), to.y()}));
  const Json placements = sent("setPlacements")[1]["placements"];
  EXPECT_DOUBLE_EQ(placements["A"]["width"].get<double>(), 60);
  EXPECT_DOUBLE_EQ(placements["A"]["x"].get<double>(), 50);
  // Each shape's centre moves away from the anchor and its size grows by the factor. B's centre at
  // 170 goes to 50 + 120 × 1.5 = 230, and half its new width of 60 comes off, leaving x at 200.
  EXPECT_DOUBLE_EQ(placements["B"]["x"].get<double>(), 50 + (170 - 50) * 1.5 - 30);
  EXPECT_DOUBLE_EQ(placements["B"]["height"].get<double>(), 30);
}

TEST_F(CanvasTest, AFailedCornerScaleSendsNothingForThatUpdate) {
  const Json a = square("A", 50, 50, 40, 20);
  const Json b = square("B", 150, 100, 40, 20);
  const Json both = view({a, b}, {"A", "B"});
  open({{"open", both},
        {"beginChange", both},
        {"cornerScale", Json::array({Json{{"error", "no"}}, Json{{"ok", {{"anchor", {50.0, 50.0}}, {"factor", 1.0}}}}})},
        {"setPlacements", both},
        {"endChange", both}});
  // The halfway update gets the error and the final one the factor. The refusal drops just that
  // one update: the drag goes on, sends its placement on the next move and still ends its change.
  drag(pixel(190, 120), pixel(190, 120) + QPointF(40, -30));
  EXPECT_EQ(commands(), (Names{"beginChange", "cornerScale", "cornerScale", "setPlacements", "endChange"}));
}

TEST_F(CanvasTest, TapsSelectClearOrToggle) {
  const Json a = square("A", 50, 50, 40, 20);
  struct Case {
    const char* name;
    bool selectMany;
    DesignTool tool;
    QPointF at;
    Json expected;  // the one request, or null for none
  };
  const Case cases[] = {
      {"a shape is selected", false, DesignTool::select, pixel(60, 60), Json{{"cmd", "select"}, {"id", "A"}}},
      {"empty canvas clears the selection", false, DesignTool::select, pixel(300, 200),
       Json{{"cmd", "select"}, {"id", nullptr}}},
      {"select-many toggles", true, DesignTool::select, pixel(60, 60), Json{{"cmd", "toggle"}, {"id", "A"}}},
      {"select-many on empty canvas sends nothing", true, DesignTool::select, pixel(300, 200), Json()},
      {"the draw tool's tap sends nothing", false, DesignTool::draw, pixel(60, 60), Json()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Json v = view({a}, {}, c.selectMany);
    open({{"open", v}, {"select", v}, {"toggle", v}});
    // After open(), which sets the select tool back.
    controller_.setTool(c.tool);
    press(c.at);
    release(c.at);
    // All requests are looked at, not just the selecting ones, so a tap that opened a change
    // without moving anything would fail here as well.
    const auto seen = requestsSeen(control_);
    if (c.expected.is_null()) {
      EXPECT_TRUE(seen.empty());
    } else {
      ASSERT_EQ(seen.size(), 1u);
      EXPECT_EQ(seen[0]["cmd"], c.expected["cmd"]);
      EXPECT_EQ(seen[0]["id"], c.expected["id"]);
    }
  }
}

TEST_F(CanvasTest, HitToleranceIsEightPixelsAndFollowsVisibilityAndTheTransform) {
  // Its box spans 200 to 220 both ways, so the press at (210, 210) lies in the middle of it and
  // nothing but the transform can rule it out.
  Json flat = square("F", 200, 200, 20, 20);
  flat["transform"] = {1.0, 0.0, 1.0, 0.0, 200.0, 200.0};  // determinant 0
  struct Case {
    const char* name;
    std::vector<std::string> selection;
    bool visible;
    QPointF at;  // bed mm
    Json hit;
  };
  // Eight pixels at scale 2 are 4 mm, so 3.9 and 4.1 mm lie just either side of the limit. A's
  // right edge is at x 90 and its lower edge at y 50.
  const Case cases[] = {
      {"3.9 mm beside the box at scale 2 hits", {}, true, {90 + 3.9, 60}, "A"},
      {"4.1 mm beside it misses", {}, true, {90 + 4.1, 60}, nullptr},
      {"3.9 mm below it hits", {}, true, {60, 50 - 3.9}, "A"},
      {"an unselected shape on a hidden layer is not hit", {}, false, {60, 60}, nullptr},
      {"a selected one still is", {"A"}, false, {60, 60}, "A"},
      {"a shape of determinant 0 never is", {}, true, {210, 210}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Json v = view({square("A", 50, 50, 40, 20), flat}, c.selection, false, c.visible);
    open({{"open", v}, {"select", v}});
    press(pixel(c.at.x(), c.at.y()));
    release(pixel(c.at.x(), c.at.y()));
    // A miss is a request too: the tap on empty canvas sends select with a null id, which is why
    // every case expects exactly one.
    ASSERT_EQ(sent("select").size(), 1u);
    EXPECT_EQ(sent("select")[0]["id"], c.hit);
  }
}

TEST_F(CanvasTest, ADragThatLosesItsPointerStillEndsItsChange) {
  const Json a = square("A", 50, 50, 40, 20);
  const Json selected = view({a}, {"A"});
  struct Case {
    const char* name;
    std::function<void(DesignCanvas&)> lose;
  };
  const Case cases[] = {
      {"the canvas is hidden", [](DesignCanvas& canvas) { canvas.hide(); }},
      {"the window is deactivated",
       [](DesignCanvas& canvas) {
         QEvent deactivate(QEvent::WindowDeactivate);
         QApplication::sendEvent(&canvas, &deactivate);
       }},
      {"the focus goes elsewhere",
       [](DesignCanvas& canvas) {
         QFocusEvent out(QEvent::FocusOut, Qt::OtherFocusReason);
         QApplication::sendEvent(&canvas, &out);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    open({{"open", selected}, {"beginChange", selected}, {"setPlacements", selected}, {"endChange", selected}});
    press(pixel(60, 60));
    moveTo(pixel(60, 60) + QPointF(20, 0));
    ASSERT_TRUE(canvas_->dragging());
    // Each way of losing the pointer acts at once, so the drag must be over by the next line,
    // without any turn of the event loop.
    c.lose(*canvas_);
    EXPECT_FALSE(canvas_->dragging());
    // The release that follows somewhere else is no tap.
    release(pixel(60, 60) + QPointF(20, 0));
    // One endChange although both the loss and the later release could end the drag, and no select
    // from that release. Without the endChange the engine would be left with an open change.
    EXPECT_EQ(commands(), (Names{"beginChange", "setPlacements", "endChange"}));
  }
}

TEST_F(CanvasTest, ADrawingDragSendsItsStrokeEvenWhenCancelled) {
  const Json v = view({});
  for (const bool cancelled : {false, true}) {
    SCOPED_TRACE(cancelled ? "cancelled" : "released");
    open({{"open", v}, {"stroke", v}});
    controller_.setTool(DesignTool::draw);
    press(pixel(10, 10));
    moveTo(pixel(20, 10));
    moveTo(pixel(20, 30));
    // The tool changing mid-drag does not change the drag.
    controller_.setTool(DesignTool::select);
    // The press gives the first point and each move another. The release at the last point adds
    // none, so the stroke is the same three points whether it is released or cancelled.
    EXPECT_EQ(canvas_->scene().strokePoints.size(), 3u);
    if (cancelled) canvas_->hide();
    else release(pixel(20, 30));
    const auto strokes = sent("stroke");
    ASSERT_EQ(strokes.size(), 1u);
    // Points go out in bed millimetres, and the scale beside them is the viewport's 2 px/mm.
    EXPECT_EQ(strokes[0]["points"], Json({{10.0, 10.0}, {20.0, 10.0}, {20.0, 30.0}}));
    EXPECT_EQ(strokes[0]["scale"], 2.0);
    EXPECT_TRUE(canvas_->scene().strokePoints.empty());
  }
}

TEST_F(CanvasTest, PanningAndZoomingMoveOnlyTheViewport) {
  open({{"open", view({square("A", 50, 50, 40, 20)})}});
  int changes = 0;
  QObject::connect(canvas_.get(), &DesignCanvas::viewportChanged, [&] { ++changes; });
  // The press is on empty canvas, where a drag pans: the offset goes from (20, 20) to (60, 45).
  // Two signals for two moves means the release tells nothing more, and the empty request list at
  // the end shows that it doesn't clear the selection as a tap would.
  drag(pixel(300, 200), pixel(300, 200) + QPointF(40, 25));
  EXPECT_EQ(controller_.viewport.offset, QPointF(60, 45));
  EXPECT_EQ(changes, 2);

  const QPointF pointer(400, 300);
  // The lambda takes the angle delta first, while QWheelEvent takes the pixel delta first, so mind
  // the order when adding a call.
  auto wheel = [&](QPoint angle, QPoint pixels, Qt::ScrollPhase phase) {
    QWheelEvent event(pointer, canvas_->mapToGlobal(pointer), pixels, angle, Qt::NoButton, {}, phase, false);
    QApplication::sendEvent(canvas_.get(), &event);
  };
  const BedViewport before = controller_.viewport;
  wheel({0, 0}, {}, Qt::NoScrollPhase);
  EXPECT_EQ(controller_.viewport, before);
  // A mouse wheel scrolled down by 100 pixels zooms out by 0.998^100.
  wheel({}, {0, -100}, Qt::NoScrollPhase);
  EXPECT_NEAR(controller_.viewport.scale, 2 * std::pow(0.998, 100), 1e-12);
  EXPECT_NEAR(controller_.viewport.toBed(pointer).x(), before.toBed(pointer).x(), 1e-9);
  // A trackpad's two fingers pan.
  const BedViewport zoomed = controller_.viewport;
  wheel({}, {10, -5}, Qt::ScrollUpdate);
  EXPECT_EQ(controller_.viewport.offset, zoomed.offset + QPointF(10, -5));
  EXPECT_EQ(controller_.viewport.scale, zoomed.scale);
  EXPECT_TRUE(requestsSeen(control_).empty());
}

TEST_F(CanvasTest, APinchFollowsItsTotalScaleFromWhereItBegan) {
  open({{"open", view({})}});
  const QPointF pointer(300, 200);
  auto gesture = [&](Qt::NativeGestureType type, double value) {
    QNativeGestureEvent event(type, QPointingDevice::primaryPointingDevice(), 2, pointer, pointer,
                              canvas_->mapToGlobal(pointer), value, QPointF(), 1);
    QApplication::sendEvent(canvas_.get(), &event);
  };
  gesture(Qt::BeginNativeGesture, 0);
  // Native zoom values are increments that multiply up: 1.2 here, then 1.2 × 1.25 = 1.5 after the
  // second. That total applies to the scale of 2 at the gesture's beginning, which gives 3. The
  // wheel zoom in between is overwritten; applying each increment to the current scale would keep
  // it and miss 3.
  gesture(Qt::ZoomNativeGesture, 0.2);
  canvas_->scroll(pointer, 300);  // a zoom step meanwhile
  gesture(Qt::ZoomNativeGesture, 0.25);
  EXPECT_NEAR(controller_.viewport.scale, 3, 1e-12);
  gesture(Qt::EndNativeGesture, 0);
  EXPECT_TRUE(requestsSeen(control_).empty());

  const QPointF focal(100, 100);
  const QPointF under = controller_.viewport.toBed(focal);
  // A new start takes the present scale of 3 as its base, so a total of 0.5 gives 1.5. With no
  // pan, the bed point under the focal pixel must stay where it was.
  canvas_->panZoomStart();
  canvas_->panZoomUpdate(focal, {0, 0}, 0.5);
  EXPECT_NEAR(controller_.viewport.scale, 1.5, 1e-12);
  EXPECT_NEAR(controller_.viewport.toBed(focal).x(), under.x(), 1e-9);
}

// A 2 × 1 PNG, as the engine keeps a picture's bytes, in base64.
std::string pictureData() {
  QImage picture(2, 1, QImage::Format_RGB32);
  // Two different colours, so that reading pixel (1, 0) back proves the picture was decoded with
  // its columns in place.
  picture.setPixel(0, 0, qRgb(255, 0, 0));
  picture.setPixel(1, 0, qRgb(0, 0, 255));
  return app_testing::pngBase64(picture);
}

Json picture(const std::string& rev, double x) {
  // The id is P whatever the revision, so two entries made here stand for the same shape before
  // and after a change of content.
  Json entry = square("P", x, 50, 40, 20);
  entry["kind"] = "image";
  entry["rev"] = rev;
  entry["lines"] = Json::array();
  return entry;
}

TEST_F(CanvasTest, PicturesAreFetchedOncePerRevision) {
  open({{"open", view({picture("7", 50)})},
        {"imageData", {{"ok", pictureData()}}},
        {"select", Json::array({view({picture("7", 80)}), view({picture("8", 80)})})}});
  // Fetching and decoding finish some time after the canvas is built, so the test runs the event
  // loop until the picture is in the scene.
  const auto decoded = [&] { return canvas_->scene().pictures->count("P") == 1; };
  ASSERT_TRUE(QTest::qWaitFor(decoded, 20000));  // a bound, not an order
  EXPECT_EQ(canvas_->scene().pictures->at("P").pixel(1, 0), qRgb(0, 0, 255));
  // The first answer moves the picture from x 50 to 80 and keeps revision 7, so the decoded copy
  // stays in use. The second has revision 8 at the same place, which makes the canvas ask again.
  state_->run("select", Json{{"id", nullptr}});  // moved: same revision
  EXPECT_EQ(sent("imageData").size(), 1u);
  EXPECT_TRUE(decoded());
  state_->run("select", Json{{"id", nullptr}});  // new content
  ASSERT_TRUE(QTest::qWaitFor([&] { return sent("imageData").size() == 2; }, 5000));
  EXPECT_EQ(sent("imageData")[1]["id"], "P");
}

TEST_F(CanvasTest, APictureThatCannotBeFetchedOrDecodedIsLeftOut) {
  for (const Json& answer : {Json{{"error", "no such shape"}}, Json{{"ok", "bm90IGEgcGljdHVyZQ=="}}, Json{{"ok", "!!"}}}) {
    SCOPED_TRACE(answer.dump());
    const Json v = view({picture("7", 50)});
    open({{"open", v}, {"imageData", answer}, {"select", v}});
    // This wait ends when the request is seen, which may be before its answer has been dealt with;
    // the settling after it gives a wrongly accepted picture time to show up.
    ASSERT_TRUE(QTest::qWaitFor([&] { return sent("imageData").size() == 1; }, 5000));
    app_testing::settle([] { return false; }, 20);
    EXPECT_TRUE(canvas_->scene().pictures->empty());
    state_->run("select", Json{{"id", nullptr}});
    // Lets the event loop run, as a repeated request need not be sent before run() returns.
    QTest::qWait(50);
    EXPECT_EQ(sent("imageData").size(), 1u);  // not asked again until the revision changes
  }
}

// A save that fails for ever: the state looks at it every second by its two
// fields alone, so no view is asked for and the canvas, which draws nothing
// of them, is not painted again.
TEST_F(CanvasTest, AFailingSaveCostsNoViewAndNoRepaint) {
  Json failing = view({square("A", 50, 50, 40, 20)});
  failing["ok"]["saving"] = true;
  failing["ok"]["saveProblem"] = "Morv couldn't save the design to /data/current.morv: No space left on device "
                                 "(os error 28). Changes since then aren't saved.";
  const Json state = Json{{"ok", {{"saveProblem", failing["ok"]["saveProblem"]}, {"saving", true}}}};
  open({{"open", failing}, {"view", failing}, {"addLayer", failing}, {"saveState", state}});
  int paints = 0;
  // Counts the paint events that reach the canvas from here on, so `paints` has to outlive the
  // counter.
  app_testing::EventCounter counter(canvas_.get(), QEvent::Paint, paints);
  ASSERT_EQ(state_->run("addLayer"), "");  // starts the save's checks
  // The new view from addLayer may itself cause a paint. It has to be over before the counts are
  // taken, or it would be blamed on the save's checks.
  app_testing::settle();
  const int before = paints;
  const std::size_t views = sent("view").size();
  QTest::qWait(10'000);
  // Ten seconds at one look a second make about ten; eight leaves room for a slow machine.
  EXPECT_GE(sent("saveState").size(), 8u) << "looked at about once a second";
  EXPECT_EQ(sent("view").size(), views);
  EXPECT_EQ(paints, before);

  // The save going through is told, still without a view or a repaint.
  control_.script(Json{{"view", failing}, {"saveState", {{"ok", {{"saveProblem", nullptr}, {"saving", false}}}}}}
                      .dump()
                      .c_str());
  ASSERT_TRUE(QTest::qWaitFor([&] { return state_->view()["saving"] == false; }, 5000));
  EXPECT_TRUE(state_->view()["saveProblem"].is_null());
  // script() also forgot the earlier requests, so this covers just the time since the save went
  // through.
  EXPECT_TRUE(sent("view").empty());
  // A repaint asked for by the last change would still be waiting in the event loop, so it gets
  // its chance before the count is compared.
  app_testing::settle();
  EXPECT_EQ(paints, before);
}

}  // namespace
