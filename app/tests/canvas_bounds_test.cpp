// The canvas paints a bounded amount whatever the design's size: each frame
// is counted element by element on a device that draws nothing, in a run of
// this program held to about 2 GB, so that a frame growing with the shape
// fails the test instead of taking the machine's memory.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <QCoreApplication>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QProcess>
#include <QProcessEnvironment>
#include <fstream>
#include <string>

#include "app/design/canvas/canvas_painter.hpp"
#include "canvas_fixtures.hpp"

namespace {

constexpr char capVariable[] = "MORV_TEST_MEMORY_CAP_MB";
constexpr int capMegabytes = 2048;

// Adds up what a frame hands the paint engine: path elements, points, and
// one for each rectangle, ellipse, picture or text.
class CountingEngine : public QPaintEngine {
 public:
  CountingEngine() : QPaintEngine(QPaintEngine::AllFeatures) {}
  bool begin(QPaintDevice*) override { return true; }
  bool end() override { return true; }
  void updateState(const QPaintEngineState&) override {}
  void drawPath(const QPainterPath& path) override { elements += path.elementCount(); }
  void drawPolygon(const QPointF*, int count, PolygonDrawMode) override { elements += count; }
  void drawPolygon(const QPoint*, int count, PolygonDrawMode) override { elements += count; }
  void drawLines(const QLineF*, int count) override { elements += 2 * count; }
  void drawLines(const QLine*, int count) override { elements += 2 * count; }
  void drawRects(const QRectF*, int count) override { elements += count; }
  void drawRects(const QRect*, int count) override { elements += count; }
  void drawEllipse(const QRectF&) override { elements += 1; }
  void drawEllipse(const QRect&) override { elements += 1; }
  void drawPoints(const QPointF*, int count) override { elements += count; }
  void drawPoints(const QPoint*, int count) override { elements += count; }
  void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override { elements += 1; }
  void drawImage(const QRectF&, const QImage&, const QRectF&, Qt::ImageConversionFlags) override { elements += 1; }
  void drawTextItem(const QPointF&, const QTextItem&) override { elements += 1; }
  Type type() const override { return QPaintEngine::User; }

  long long elements = 0;
};

class CountingDevice : public QPaintDevice {
 public:
  explicit CountingDevice(QSize size) : size_(size) {}
  QPaintEngine* paintEngine() const override { return &engine_; }
  long long elements() const { return engine_.elements; }

 protected:
  int metric(PaintDeviceMetric metric) const override {
    switch (metric) {
      case PdmWidth: return size_.width();
      case PdmHeight: return size_.height();
      case PdmDpiX:
      case PdmDpiY:
      case PdmPhysicalDpiX:
      case PdmPhysicalDpiY: return 96;
      case PdmDevicePixelRatio: return 1;
      case PdmDevicePixelRatioScaled: return int(QPaintDevice::devicePixelRatioFScale());
      case PdmDepth: return 32;
      case PdmNumColors: return 0;
      default: return QPaintDevice::metric(metric);
    }
  }

 private:
  QSize size_;
  mutable CountingEngine engine_;
};

// This program again, on the capped tests alone, held to capMegabytes.
TEST(CanvasBounds, HugeShapesPaintABoundedFrameUnderAMemoryCap) {
  QProcess run;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(capVariable, QString::number(capMegabytes));
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer reserves terabytes of address space up front, so its own
  // limit on resident memory stands in for the address-space cap.
  environment.insert("ASAN_OPTIONS", "intercept_tls_get_addr=0:hard_rss_limit_mb=" + QString::number(capMegabytes));
#endif
  run.setProcessEnvironment(environment);
  run.setProcessChannelMode(QProcess::MergedChannels);
  run.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=CanvasBoundsCapped.*"});
  ASSERT_TRUE(run.waitForStarted());
  ASSERT_TRUE(run.waitForFinished(120'000)) << "the capped frames took over two minutes";
  const QString output = QString::fromUtf8(run.readAll());
  EXPECT_EQ(run.exitStatus(), QProcess::NormalExit) << output.toStdString();
  EXPECT_EQ(run.exitCode(), 0) << output.toStdString();
  EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
}

// The address space this process holds now, in bytes.
rlim_t addressSpace() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmSize:") {
      rlim_t kilobytes = 0;
      status >> kilobytes;
      return kilobytes * 1024;
    }
  }
  return 0;
}

TEST(CanvasBoundsCapped, EveryFrameStaysWithinTheViewsBound) {
  const QByteArray cap = qgetenv(capVariable);
  if (cap.isEmpty()) GTEST_SKIP() << "run by CanvasBounds under its memory cap";
#if !defined(__SANITIZE_ADDRESS__)
  const rlimit limit{addressSpace() + rlim_t(cap.toLongLong()) * 1024 * 1024, RLIM_INFINITY};
  ASSERT_EQ(::setrlimit(RLIMIT_AS, &limit), 0);
#endif
  using app_testing::square;
  using Layers = CanvasScene::Layers;
  const QSize size(900, 700);
  const double huge = 1e9;
  struct Case {
    const char* name;
    Json view;
    BedViewport viewport;
    std::vector<QPointF> materialOutline = {};
    Layers layers = Layers::all;
    bool thinOutlines = true;
  };
  const BedViewport fitted{2, {50, 50}, 300};
  const BedViewport farOut{BedViewport::minScale, {50, 50}, 300};
  // Zoomed all the way in, the view in the middle of the huge shape.
  const BedViewport zoomedIn{BedViewport::maxScale, {-huge / 2 * BedViewport::maxScale, -huge / 2 * BedViewport::maxScale}, 300};
  Json dragged = square("H", -huge / 3, -huge / 3, huge, huge);
  const Case cases[] = {
      {"an edge of 1e9 mm, selected", app_testing::view({square("H", 0, 0, huge, huge)}, {"H"}), farOut},
      {"a W of 1e8", app_testing::view({square("W", 10, 10, 1e8, 20)}, {"W"}), fitted},
      {"a W of 1e8 through the stroker", app_testing::view({square("W", 10, 10, 1e8, 20)}, {"W"}), fitted, {},
       Layers::all, false},
      {"a huge shape selected, zoomed in", app_testing::view({square("H", 0, 0, huge, huge)}, {"H"}), zoomedIn},
      {"two huge shapes selected", app_testing::view({square("H", 0, 0, huge, huge), square("G", 5, 5, huge, 1)}, {"H", "G"}),
       zoomedIn},
      {"a huge shape dragged: the selected layer", app_testing::view({dragged}, {"H"}), zoomedIn, {}, Layers::selected},
      {"a huge shape dragged: what lies over it", app_testing::view({dragged}, {"H"}), zoomedIn, {}, Layers::over},
      {"a huge shape dragged: the rest", app_testing::view({dragged, square("S", 1, 1, 5, 5)}, {"H"}), farOut, {},
       Layers::rest},
      {"a huge shape on a fill layer, zoomed in", app_testing::view({square("F", 0, 0, huge, huge, "L2")}, {"F"}),
       zoomedIn},
      {"a huge shape on a fill layer through the stroker", app_testing::view({square("F", 0, 0, huge, huge, "L2")}, {"F"}),
       zoomedIn, {}, Layers::all, false},
      {"a huge material outline", app_testing::view({}), farOut, {{0, 0}, {huge, 0}, {huge, huge}, {0, huge}}},
      {"a huge material outline, zoomed in", app_testing::view({}), zoomedIn,
       {{0, 0}, {huge, 0}, {huge, huge}, {0, huge}}},
  };
  // A dash every 10 pixels along edges that cross the view, and a little
  // for the bed, its grid and the marks: a bound of the view alone.
  const long long bound = 4LL * (size.width() + size.height());
  for (const Case& c : cases) {
    CountingDevice device(size);
    QPainter painter(&device);
    CanvasScene scene;
    scene.view = &c.view["ok"];
    scene.viewport = c.viewport;
    scene.materialOutline = c.materialOutline;
    scene.layers = c.layers;
    scene.thinOutlines = c.thinOutlines;
    scene.threads = 1;
    paintCanvas(painter, QSizeF(size), scene);
    painter.end();
    EXPECT_LE(device.elements(), bound) << c.name;
  }
}

}  // namespace
