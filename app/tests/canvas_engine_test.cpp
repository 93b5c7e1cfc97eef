// The design canvas over the real engine: a drag is one undo step, and a
// drag whose pointer is lost still ends its change (the design is saved).
#include <gtest/gtest.h>

#include <QMouseEvent>
#include <memory>

#include "app/base/engine.hpp"
#include "app/design/canvas/canvas.hpp"
#include "app/design/canvas/design_controller.hpp"
#include "app/state/app_state.hpp"
#include "fixtures.hpp"
#include "testing.hpp"
#include "widget_testing.hpp"
#include "app/startup.hpp"

namespace {

namespace fs = std::filesystem;
using app_testing::put;
using app_testing::slurp;

// One 40 × 20 mm rectangle at (50, 50) on a 400 × 300 mm bed.
const char* oneShape = R"({"bedWidth": 400, "bedHeight": 300, "maxPower": 1000,
  "layers": [{"id": "L", "name": "Cut", "colorHex": "#E5383B", "mode": "line", "speed": 300, "power": 100,
              "passes": 1, "visible": true, "output": true}],
  "shapes": [
    {"id": "A", "name": "Box", "layerID": "L", "localSize": [40, 20],
     "placement": {"x": 50, "y": 50, "width": 40, "height": 20},
     "content": {"vector": {"_0": [{"points": [[0, 0], [40, 0], [40, 20], [0, 20]], "closed": true}]}}}
  ]})";

// Runs the canvas over the real engine on a design read from a temporary home, so a test can
// follow one drag from the pointer through the engine's view to the file on disk, and back through
// undo.
class CanvasEngineTest : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home_);
    // Written before loadState, which opens the design it finds there.
    put(home_ / "current.morv", oneShape);
    state_ = startup::loadState(platform_, engine_);
    canvas_ = std::make_unique<DesignCanvas>(*state_, controller_, &window_.window);
    canvas_->setGeometry(0, 0, 900, 700);
    canvas_->show();
    // Must agree with pixel(), which works out positions from the same scale, offset and height.
    controller_.viewport = BedViewport{2, {20, 20}, 300};
  }
  void TearDown() override {
    // The canvas goes first: it was built on state_, and leaving window_ before the window is
    // destroyed keeps it from being deleted a second time as the window's child.
    canvas_.reset();
    state_.reset();
  }

  // Bed y runs up and pixel y down, at 2 px a mm: 20 + 2 * (300 - y) is 620 - 2 * y, so bed (60,
  // 60) is pixel (140, 500).
  static QPointF pixel(double x, double y) { return {20 + 2 * x, 620 - 2 * y}; }
  // Delivered at once, without the event queue. A move changes no button, so it passes NoButton
  // with the left one in held.
  void mouse(QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons held) {
    QMouseEvent event(type, at, canvas_->mapToGlobal(at), button, held, {});
    QApplication::sendEvent(canvas_.get(), &event);
  }
  const Json& shapeA() const { return state_->view()["shapes"][0]; }
  double placed(const char* key) const { return shapeA()["placement"][key].get<double>(); }

  // The saved design's placement of A once the engine's writer has put `x` there.
  bool savedAt(double x) {
    const auto saved = [&] {
      // Parsed without exceptions: a half-written file gives a value that is no object, and the
      // wait goes on.
      const Json file = Json::parse(slurp(home_ / "current.morv"), nullptr, false);
      return file.is_object() && file["shapes"].size() == 1 && file["shapes"][0]["placement"]["x"] == x;
    };
    return app_testing::waitInFolder(home_, saved);
  }

  app_testing::TestWindow window_;
  app_testing::Folder folder_;
  fs::path home_ = folder_.path / "home";
  app_testing::FakePlatform platform_{home_};
  Engine engine_ = Engine::open({MORV_ENGINE_LIBRARY});
  DesignController controller_;
  std::unique_ptr<AppState> state_;
  std::unique_ptr<DesignCanvas> canvas_;
};

TEST_F(CanvasEngineTest, ADragMovesTheShapeAsOneUndoStep) {
  ASSERT_FALSE(state_->view()["canUndo"].get<bool>());
  // A covers bed 50 to 90 by 50 to 70, so a press at (60, 60) takes hold of its body.
  const QPointF from = pixel(60, 60);
  QTest::mousePress(canvas_.get(), Qt::LeftButton, {}, from.toPoint());
  for (int step = 1; step <= 5; ++step) {
    // Each step is 6 px right and 4 px up, 3 mm and 2 mm on the bed, so five steps end at x 65 and
    // y 60.
    mouse(QEvent::MouseMove, from + QPointF(6 * step, -4 * step), Qt::NoButton, Qt::LeftButton);
    // Live: the engine has the shape where the pointer is, every update.
    EXPECT_DOUBLE_EQ(placed("x"), 50 + 3 * step);
  }
  QTest::mouseRelease(canvas_.get(), Qt::LeftButton, {}, (from + QPointF(30, -20)).toPoint());
  EXPECT_EQ(state_->view()["selection"], Json({"A"}));
  EXPECT_DOUBLE_EQ(placed("x"), 65);
  EXPECT_DOUBLE_EQ(placed("y"), 60);
  EXPECT_DOUBLE_EQ(placed("width"), 40);
  EXPECT_TRUE(savedAt(65));

  // One undo takes back all five moves and leaves nothing more to undo.
  ASSERT_EQ(state_->run("undo"), "");
  EXPECT_DOUBLE_EQ(placed("x"), 50);
  EXPECT_DOUBLE_EQ(placed("y"), 50);
  EXPECT_FALSE(state_->view()["canUndo"].get<bool>());
}

TEST_F(CanvasEngineTest, ADragInterruptedByHidingTheCanvasStillEndsItsChange) {
  const QPointF from = pixel(60, 60);
  QTest::mousePress(canvas_.get(), Qt::LeftButton, {}, from.toPoint());
  mouse(QEvent::MouseMove, from + QPointF(20, 0), Qt::NoButton, Qt::LeftButton);
  mouse(QEvent::MouseMove, from + QPointF(40, 0), Qt::NoButton, Qt::LeftButton);
  // No release is sent: hiding alone has to end the drag, 40 px or 20 mm from its start.
  canvas_->hide();
  EXPECT_FALSE(canvas_->dragging());
  EXPECT_DOUBLE_EQ(placed("x"), 70);
  // Live edits save nothing: the file holds the move only because the change ended.
  EXPECT_TRUE(savedAt(70));
  ASSERT_EQ(state_->run("undo"), "");
  EXPECT_DOUBLE_EQ(placed("x"), 50);
  EXPECT_FALSE(state_->view()["canUndo"].get<bool>());
}

TEST_F(CanvasEngineTest, AResizeFromAHandleKeepsTheOppositeCorner) {
  ASSERT_EQ(state_->run("select", Json{{"id", "A"}}), "");
  // Corner 2 of A is bed (90, 70); drag it 20 px right, proportions kept.
  const QPointF from = pixel(90, 70);
  QTest::mousePress(canvas_.get(), Qt::LeftButton, {}, from.toPoint());
  mouse(QEvent::MouseMove, from + QPointF(20, 0), Qt::NoButton, Qt::LeftButton);
  // The same position again must not grow the shape further, as the size is measured from the
  // start of the drag: 20 px is 10 mm, so 40 becomes 50 and, at 2 to 1, 20 becomes 25.
  mouse(QEvent::MouseMove, from + QPointF(20, 0), Qt::NoButton, Qt::LeftButton);
  QTest::mouseRelease(canvas_.get(), Qt::LeftButton, {}, (from + QPointF(20, 0)).toPoint());
  EXPECT_DOUBLE_EQ(placed("x"), 50);
  EXPECT_DOUBLE_EQ(placed("y"), 50);
  EXPECT_DOUBLE_EQ(placed("width"), 50);
  EXPECT_DOUBLE_EQ(placed("height"), 25);
  ASSERT_EQ(state_->run("undo"), "");
  EXPECT_DOUBLE_EQ(placed("width"), 40);
}

}  // namespace
