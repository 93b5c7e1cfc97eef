// The bridge screen: a status reply turned into a repainted screen, and a
// camera frame decoded and painted, against the fake bridge on loopback.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <chrono>
#include <memory>

#include "app_bench_support.hpp"
#include "app/base/engine.hpp"
#include "app/laser/bridge/bridge_controller.hpp"
#include "app/laser/bridge/camera_feed.hpp"
#include "app/laser/screens/bridge_view.hpp"
#include "app/laser/screens/camera_view.hpp"
#include "app/state/app_state.hpp"
#include "app/system/platform.hpp"
#include "testkit/fake_bridge.hpp"
#include "app/startup.hpp"

namespace {

using namespace std::chrono_literals;

// A camera-like picture: a gradient with noise, so the JPEG is as large as
// a real frame's.
std::string cameraJpeg(int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  QRandomGenerator random(7);
  for (int y = 0; y < height; ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < width; ++x) {
      const int noise = int(random.bounded(24));
      line[x] = qRgb((x * 255 / width + noise) & 0xFF, (y * 255 / height + noise) & 0xFF, (128 + noise) & 0xFF);
    }
  }
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "JPG", 80);
  return bytes.toStdString();
}

struct Screen {
  Screen() {
    folder = newFolder();
    platform = std::make_unique<BenchPlatform>(folder);
    state = startup::loadState(*platform, engine);
    controller = std::make_unique<BridgeController>("127.0.0.1", false, bridge.Port());
    bridge.StartJob("Design", 20000, "2025-03-01T10:20:30Z");
    bridge.AdvanceJob(5000);
    window.resize(1280, 800);
    view = new BridgeView(*state, *controller, &window);
    view->resize(window.size());
    window.show();
    bool done = false;
    controller->refresh([&] { done = true; });
    ready = spinUntil([&] { return done && controller->status(); }, 10s);
  }
  ~Screen() {
    delete view;
    controller.reset();
    state.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
  std::filesystem::path folder;
  std::unique_ptr<BenchPlatform> platform;
  Engine engine = Engine::open({MORV_ENGINE_LIBRARY});
  std::unique_ptr<AppState> state;
  testkit::FakeBridge bridge;
  std::unique_ptr<BridgeController> controller;
  QWidget window;
  BridgeView* view = nullptr;
  bool ready = false;
};

// The controller has stored a new status and notifies: the cards refresh
// (coalesced to the next turn) and the whole window repaints.
void BM_StatusToRepaintedScreen(benchmark::State& state) {
  Screen screen;
  if (!screen.ready) return state.SkipWithError("the fake bridge did not answer");
  for (auto _ : state) {
    emit screen.controller->changed();
    QCoreApplication::processEvents();
    screen.window.repaint();
  }
}
BENCHMARK(BM_StatusToRepaintedScreen)->Unit(benchmark::kMillisecond);

// The same with the status read itself over loopback HTTP.
void BM_StatusReadToRepaintedScreen(benchmark::State& state) {
  Screen screen;
  if (!screen.ready) return state.SkipWithError("the fake bridge did not answer");
  for (auto _ : state) {
    bool done = false;
    screen.controller->refresh([&] { done = true; });
    spinUntil([&] { return done; }, 5s);
    QCoreApplication::processEvents();
    screen.window.repaint();
  }
}
BENCHMARK(BM_StatusReadToRepaintedScreen)->Unit(benchmark::kMillisecond);

// A 1280 × 720 frame: decoded by the feed's decoder and painted by the
// card's picture at the size of the bridge screen's pane.
void BM_CameraFrameDecodeAndPaint(benchmark::State& state) {
  Screen screen;
  if (!screen.ready) return state.SkipWithError("the fake bridge did not answer");
  const std::string frame = cameraJpeg(1280, 720);
  screen.bridge.SetCamera(true);
  screen.bridge.SetFrameHold(20s);
  screen.bridge.PushFrame(frame);
  CameraFeed& feed = screen.controller->camera();
  auto* picture = screen.view->findChild<CameraPicture*>();
  if (!spinUntil([&] { return picture = screen.view->findChild<CameraPicture*>(), picture && feed.image(); }, 10s))
    return state.SkipWithError("no frame arrived");
  QImage target(picture->size(), QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    auto decoded = feed.decode(frame);
    benchmark::DoNotOptimize(decoded);
    QPainter painter(&target);
    picture->render(&painter);
  }
  state.counters["pictureWidth"] = picture->width();
  state.counters["jpegBytes"] = double(frame.size());
}
BENCHMARK(BM_CameraFrameDecodeAndPaint)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  return runBenchmarks<QApplication>(argc, argv, BenchFont::pinned);
}
