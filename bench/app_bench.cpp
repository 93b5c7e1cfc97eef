// The application's side of a live edit: AppState::run through the real
// engine library, on a design of a thousand shapes whose outlines the
// application already holds; and the design canvas painting such designs.
#include <benchmark/benchmark.h>
#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <dlfcn.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "app_bench_support.hpp"
#include "large_designs.hpp"
#include "many_paths.hpp"
#include "app/base/engine.hpp"
#include "app/design/canvas/canvas.hpp"
#include "app/design/canvas/canvas_outlines.hpp"
#include "app/design/canvas/canvas_painter.hpp"
#include "app/design/canvas/canvas_shapes.hpp"
#include "app/design/canvas/design_controller.hpp"
#include "app/state/app_state.hpp"
#include "app/system/platform.hpp"
#include "core/design/design_json.hpp"
#include "core/session/session.hpp"
#include "app/startup.hpp"

namespace {

constexpr int shapeCount = 1'000;
constexpr int pointsPerShape = bench::points_per_outline;

// A thousand closed outlines of a hundred points each, as a design file.
std::string largeDesign() {
  design::Design d = session::default_design();
  for (int i = 0; i < shapeCount; ++i) {
    d.shapes.push_back(bench::outline_shape(i, d.layers[0].id, {double(i % 40) * 10, double(i / 40) * 10, 9, 9, 0}));
  }
  return design::to_json(d);
}

struct LargeDesign {
  LargeDesign() {
    std::ofstream(folder / "current.morv") << largeDesign();
    state = startup::loadState(platform, engine);
  }
  ~LargeDesign() {
    state.reset();
    removeAfterLastSave(engine, folder);
  }
  std::filesystem::path folder = newFolder();
  BenchPlatform platform{folder};
  Engine engine = Engine::open({MORV_ENGINE_LIBRARY});
  std::unique_ptr<AppState> state;
};

// One pointer update of a drag: the moved shape's placement, live.
void BM_LiveEditOf1000Shapes(benchmark::State& bench) {
  LargeDesign design;
  if (const std::string refused = design.state->run("beginChange"); !refused.empty()) {
    bench.SkipWithError(refused.c_str());
    return;
  }
  double x = 0;
  for (auto _ : bench) {
    x = std::fmod(x + 0.5, 300);
    const Json placement = {{"x", x}, {"y", 20.0}, {"width", 9.0}, {"height", 9.0}, {"rotation", 0.0}};
    const std::string refused =
        design.state->run("setPlacements", Json{{"placements", {{"SHAPE-7", placement}}}, {"live", true}});
    if (!refused.empty()) {
      bench.SkipWithError(refused.c_str());
      return;
    }
  }
  design.state->run("endChange");
}
BENCHMARK(BM_LiveEditOf1000Shapes)->Unit(benchmark::kMillisecond);

// The same round trip with a command the engine answers today: its view of
// a thousand known shapes, read, with every outline put back from the cache.
void BM_ViewRoundTripOf1000Shapes(benchmark::State& bench) {
  LargeDesign design;
  int i = 0;
  for (auto _ : bench) {
    const std::string refused =
        design.state->run("selectIds", Json{{"ids", {"SHAPE-" + std::to_string(i++ % shapeCount)}}});
    if (!refused.empty()) {
      bench.SkipWithError(refused.c_str());
      break;
    }
  }
  bench.counters["shapesWithLines"] = double(design.state->outlineCount());
}
BENCHMARK(BM_ViewRoundTripOf1000Shapes)->Unit(benchmark::kMillisecond);

// The engine's part alone: the same request through its exports, the answer
// neither read nor kept.
void BM_EngineAloneOf1000Shapes(benchmark::State& bench) {
  LargeDesign design;
  void* library = ::dlopen(MORV_ENGINE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  auto* call = reinterpret_cast<Engine::CallFunction>(::dlsym(library, "morv_call"));
  auto* release = reinterpret_cast<Engine::FreeFunction>(::dlsym(library, "morv_free"));
  std::string request = R"({"cmd":"selectIds","ids":["SHAPE-1"],"known":{)";
  for (int i = 0; i < shapeCount; ++i) {
    const std::string id = "SHAPE-" + std::to_string(i);
    if (i > 0) request += ',';
    request += "\"" + id + "\":" + design.state->outline(id)->rev.dump();
  }
  request += "}}";
  std::size_t bytes = 0;
  for (auto _ : bench) {
    std::size_t length = 0;
    std::uint8_t* answer = call(reinterpret_cast<const std::uint8_t*>(request.data()), request.size(), &length);
    bytes += length;
    release(answer, length);
  }
  bench.counters["answerKB"] = double(bytes) / double(bench.iterations()) / 1e3;
}
BENCHMARK(BM_EngineAloneOf1000Shapes)->Unit(benchmark::kMillisecond);

// A frame of the canvas at its usual size, the bed fitted into it.
constexpr int frameWidth = 1200;
constexpr int frameHeight = 800;

// With the outline cache the canvas keeps from frame to frame.
void paintFrame(QImage& frame, const Json& view, canvas::OutlineCache& outlines, std::size_t threads = 0) {
  CanvasScene scene;
  scene.threads = threads;
  scene.view = &view;
  scene.outlines = &outlines;
  scene.viewport.fit({canvas::number(view["bed"], "width"), canvas::number(view["bed"], "height")},
                     QSizeF(frame.size()));
  QPainter painter(&frame);
  paintCanvas(painter, frame.size(), scene);
}

// Ten thousand closed outlines of a hundred points each, a million points in
// all, as the view carries them: small rings over the whole bed, the first
// one selected, on a line or a fill layer.
Json viewOf10000Shapes(const char* mode) {
  Json shapes = Json::array();
  for (int i = 0; i < 10'000; ++i) {
    const double x = double(i % 100) * 4;
    const double y = double(i / 100) * 3;
    Json points = Json::array();
    for (int k = 0; k < pointsPerShape; ++k) {
      const double angle = 2 * M_PI * k / pointsPerShape;
      points.push_back(1.8 + 1.7 * std::cos(angle + i));
      points.push_back(1.4 + 1.3 * std::sin(angle));
    }
    shapes.push_back(Json{{"id", "SHAPE-" + std::to_string(i)},
                          {"kind", "vector"},
                          {"layer", "L1"},
                          {"layers", {"L1"}},
                          {"rev", std::to_string(i)},
                          {"localSize", {3.6, 2.8}},
                          {"placement", {{"height", 2.8}, {"rotation", 0.0}, {"width", 3.6}, {"x", x}, {"y", y}}},
                          {"transform", {1.0, 0.0, 0.0, 1.0, x, y}},
                          {"bounds", {x, y, 3.6, 2.8}},
                          {"lines", Json::array({Json{{"closed", true}, {"layer", "L1"}, {"points", std::move(points)}}})}});
  }
  return Json{{"bed", {{"height", 300.0}, {"maxPower", 1000.0}, {"width", 400.0}}},
              {"layers", Json::array({Json{{"id", "L1"}, {"colorHex", "#1E90FF"}, {"mode", mode}, {"visible", true}}})},
              {"origin", {{"anchor", "bottomLeft"}, {"mode", "bed"}}},
              {"selection", Json::array({"SHAPE-0"})},
              {"shapes", std::move(shapes)}};
}

void BM_PaintOf10000Shapes(benchmark::State& bench) {
  const Json view = viewOf10000Shapes(bench.range(0) == 0 ? "line" : "fill");
  QImage frame(frameWidth, frameHeight, QImage::Format_ARGB32_Premultiplied);
  canvas::OutlineCache outlines;
  for (auto _ : bench) {
    paintFrame(frame, view, outlines, std::size_t(bench.range(1)));
    benchmark::DoNotOptimize(frame.constBits());
  }
  bench.counters["points"] = 10'000.0 * pointsPerShape;
}
// On the machine's threads (0), and on the UI thread alone (1); wall time,
// as the frame waits for its bands.
BENCHMARK(BM_PaintOf10000Shapes)
    ->ArgNames({"fill", "threads"})
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// One drawing of 100,000 small closed rings over 4,096 colours, a layer
// each, as an import of that many colours leaves it; with `fill`, one of the
// colours' layers is set to Fill.
Json viewOf4096Colours(bool fill) {
  constexpr int layerCount = 4096;
  constexpr int lineCount = 100'000;
  Json layers = Json::array();
  for (int l = 0; l < layerCount; ++l) {
    layers.push_back(Json{{"id", "L" + std::to_string(l)},
                          {"colorHex", "#1E90FF"},
                          {"mode", fill && l == layerCount / 2 ? "fill" : "line"},
                          {"visible", true}});
  }
  Json lines = Json::array();
  Json names = Json::array();
  for (int i = 0; i < lineCount; ++i) {
    const double x = double(i % 400), y = double(i / 400) * 1.2;
    lines.push_back(Json{{"closed", true},
                         {"layer", "L" + std::to_string(i % layerCount)},
                         {"points", {x, y, x + 0.8, y, x + 0.8, y + 0.8, x, y + 0.8}}});
  }
  for (int l = 0; l < layerCount; ++l) names.push_back("L" + std::to_string(l));
  Json shape{{"id", "D"},
             {"kind", "vector"},
             {"layer", "L0"},
             {"layers", std::move(names)},
             {"rev", "1"},
             {"localSize", {400.0, 300.0}},
             {"placement", {{"height", 300.0}, {"rotation", 0.0}, {"width", 400.0}, {"x", 0.0}, {"y", 0.0}}},
             {"transform", {1.0, 0.0, 0.0, 1.0, 0.0, 0.0}},
             {"bounds", {0.0, 0.0, 400.0, 300.0}},
             {"lines", std::move(lines)}};
  return Json{{"bed", {{"height", 300.0}, {"maxPower", 1000.0}, {"width", 400.0}}},
              {"layers", std::move(layers)},
              {"origin", {{"anchor", "bottomLeft"}, {"mode", "bed"}}},
              {"selection", Json::array()},
              {"shapes", Json::array({std::move(shape)})}};
}

// A wheel step of zoom on the window's thread: the outlines kept, the
// viewport a step further in each frame. The two rows run side by side in
// one run, to be compared: the one Fill layer should cost little more.
void BM_ZoomStepOf4096Colours(benchmark::State& bench) {
  const Json view = viewOf4096Colours(bench.range(0) == 1);
  QImage frame(frameWidth, frameHeight, QImage::Format_ARGB32_Premultiplied);
  canvas::OutlineCache outlines;
  BedViewport viewport;
  viewport.fit({400, 300}, QSizeF(frame.size()));
  const BedViewport fitted = viewport;
  int step = 0;
  for (auto _ : bench) {
    viewport = fitted;
    viewport.zoom({600, 400}, std::pow(1.1, 1 + step++ % 8));
    CanvasScene scene;
    scene.threads = 1;
    scene.view = &view;
    scene.outlines = &outlines;
    scene.viewport = viewport;
    QPainter painter(&frame);
    paintCanvas(painter, frame.size(), scene);
    benchmark::DoNotOptimize(frame.constBits());
  }
}
BENCHMARK(BM_ZoomStepOf4096Colours)->ArgName("fill")->DenseRange(0, 1)->UseRealTime()->Unit(benchmark::kMillisecond);

// One frame of a drag as the canvas makes it: the live edit through the
// engine, its view taken, then the whole canvas painted from it.
void BM_DragFrameOf1000Shapes(benchmark::State& bench) {
  LargeDesign design;
  design.state->run("selectIds", Json{{"ids", {"SHAPE-7"}}});
  if (const std::string refused = design.state->run("beginChange"); !refused.empty()) {
    bench.SkipWithError(refused.c_str());
    return;
  }
  QImage frame(frameWidth, frameHeight, QImage::Format_ARGB32_Premultiplied);
  canvas::OutlineCache outlines;
  double x = 0;
  for (auto _ : bench) {
    x = std::fmod(x + 0.5, 300);
    const Json placement = {{"x", x}, {"y", 20.0}, {"width", 9.0}, {"height", 9.0}, {"rotation", 0.0}};
    const std::string refused =
        design.state->run("setPlacements", Json{{"live", true}, {"placements", {{"SHAPE-7", placement}}}});
    if (!refused.empty()) {
      bench.SkipWithError(refused.c_str());
      return;
    }
    paintFrame(frame, design.state->view(), outlines);
  }
  design.state->run("endChange");
}
BENCHMARK(BM_DragFrameOf1000Shapes)->UseRealTime()->Unit(benchmark::kMillisecond);

// The paint alone of the same thousand shapes.
void BM_PaintOf1000Shapes(benchmark::State& bench) {
  LargeDesign design;
  QImage frame(frameWidth, frameHeight, QImage::Format_ARGB32_Premultiplied);
  canvas::OutlineCache outlines;
  for (auto _ : bench) paintFrame(frame, design.state->view(), outlines);
}
BENCHMARK(BM_PaintOf1000Shapes)->UseRealTime()->Unit(benchmark::kMillisecond);

// A drawing of 50,000 short open paths, three segments each in four stroke
// colours, about 3 MB: one shape of 200,000 points once imported.
std::string drawingOf50000Paths() { return bench_svg::fifty_thousand_paths(3, "1"); }

// The 50,000-path drawing imported, selected and fitted on a canvas of
// the frame's size, in a data folder of its own that goes with it.
struct DrawingOnCanvas {
  std::filesystem::path folder = newFolder();
  BenchPlatform platform{folder};
  Engine engine = Engine::open({MORV_ENGINE_LIBRARY});
  std::unique_ptr<AppState> state = startup::loadState(platform, engine);
  DesignController controller;
  std::unique_ptr<DesignCanvas> canvas;
  std::string problem;  // why it couldn't be set up; empty when it was

  DrawingOnCanvas() {
    std::ofstream(folder / "drawing.svg") << drawingOf50000Paths();
    const std::string refused = state->run(
        "importDrawing", Json{{"kind", "svg"}, {"data", "file:" + (folder / "drawing.svg").string()}, {"name", "drawing"}});
    if (!refused.empty() || state->view()["shapes"].size() != 1) {
      problem = refused.empty() ? "the drawing is not one shape" : refused;
      return;
    }
    state->run("selectIds", Json{{"ids", {state->view()["shapes"][0]["id"]}}});
    canvas = std::make_unique<DesignCanvas>(*state, controller);
    canvas->resize(frameWidth, frameHeight);
    controller.canvasSize = canvas->size();
    controller.viewport.fit({canvas::number(state->view()["bed"], "width"), canvas::number(state->view()["bed"], "height")},
                            QSizeF(canvas->size()));
  }
  ~DrawingOnCanvas() {
    canvas.reset();
    state.reset();
    removeAfterLastSave(engine, folder);
  }

  // A press, move or release of the left button at `at` on the canvas.
  void pointer(QEvent::Type type, QPointF at) {
    QMouseEvent event(type, at, canvas->mapToGlobal(at), Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(canvas.get(), &event);
  }
};

// One frame of a drag of that drawing: the pointer moves over the canvas,
// which sends the live edit, then the canvas paints. Each frame was painted
// from the whole design (frame 0: the design's paint after the live edit);
// the canvas now paints it from the pictures it took as the drag began
// (frame 1: the widget itself, pointer event and paint). Frame 2 is the
// live edit alone.
void BM_DragFrameOf50000PathDrawing(benchmark::State& bench) {
  DrawingOnCanvas drawing;
  if (!drawing.problem.empty()) {
    bench.SkipWithError(drawing.problem.c_str());
    return;
  }
  QImage frame(frameWidth, frameHeight, QImage::Format_ARGB32_Premultiplied);
  const int kind = int(bench.range(0));
  const QPointF start = drawing.controller.viewport.toScreen({190, 140});
  drawing.pointer(QEvent::MouseButtonPress, start);
  drawing.pointer(QEvent::MouseMove, start + QPointF(20, 0));  // past the drag distance: the drag begins
  canvas::OutlineCache outlines;
  double step = 0;
  for (auto _ : bench) {
    step = std::fmod(step + 1, 200);
    drawing.pointer(QEvent::MouseMove, start + QPointF(20 + step, step / 2));
    if (kind == 0) paintFrame(frame, drawing.state->view(), outlines);
    if (kind == 1) drawing.canvas->render(&frame);
    benchmark::DoNotOptimize(frame.constBits());
  }
  drawing.pointer(QEvent::MouseButtonRelease, start + QPointF(20 + step, step / 2));
  bench.counters["points"] = 200'000;
}
BENCHMARK(BM_DragFrameOf50000PathDrawing)->ArgName("frame")->DenseRange(0, 2)->UseRealTime()->Unit(benchmark::kMillisecond);

// What a drag of that drawing costs once, at its start and end: the press,
// the first movement (beginChange and the two pictures) and the release
// (endChange), the drawing already selected.
void BM_DragStartAndEndOf50000PathDrawing(benchmark::State& bench) {
  DrawingOnCanvas drawing;
  if (!drawing.problem.empty()) {
    bench.SkipWithError(drawing.problem.c_str());
    return;
  }
  const QPointF start = drawing.controller.viewport.toScreen({190, 140});
  for (auto _ : bench) {
    drawing.pointer(QEvent::MouseButtonPress, start);
    drawing.pointer(QEvent::MouseMove, start + QPointF(20, 0));
    drawing.pointer(QEvent::MouseButtonRelease, start + QPointF(20, 0));
  }
}
BENCHMARK(BM_DragStartAndEndOf50000PathDrawing)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

// Painting needs the GUI's font and image plug-ins, off screen; the canvas is a widget.
int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  return runBenchmarks<QApplication>(argc, argv);
}
