// The burn preview: the fallback drawing of a large burn, the engine's
// picture decoded and drawn, and a photo burn's answer read.
#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <cmath>
#include <string>
#include <vector>

#include "app_bench_support.hpp"
#include "app/design/preview/burn_preview.hpp"
#include "app/design/preview/burn_result.hpp"

namespace {

// A photo-like burn on a 400 × 300 mm bed: rows of short burns at varying
// power, a rapid between rows.
std::vector<double> photoMoves(std::size_t count) {
  std::vector<double> moves;
  moves.reserve(count * 4);
  const std::size_t perRow = 1000;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t row = i / perRow;
    const std::size_t column = i % perRow;
    const double x = 10 + column * 0.38;
    const double y = 10 + double(row % 700) * 0.4;
    const bool rapid = column == 0;
    moves.insert(moves.end(), {x, y, rapid ? 0.0 : 0.2 + 0.8 * std::abs(std::sin(double(i) * 0.01)), rapid ? 0.0 : 6000.0});
  }
  return moves;
}

void BM_FallbackPaintOfAMillionMoves(benchmark::State& state) {
  const std::vector<double> moves = photoMoves(1'000'000);
  QImage box(1000, 750, QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    box.fill(Qt::white);
    QPainter painter(&box);
    burn_preview::paintMoves(painter, moves, {400, 300}, box.size(), state.range(0) != 0);
    painter.end();
    benchmark::DoNotOptimize(box.constBits());
  }
}
BENCHMARK(BM_FallbackPaintOfAMillionMoves)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

std::string renderAnswer() {
  const int side = 4096;
  QByteArray pixels(qsizetype(side) * side * 4, '\0');
  for (qsizetype i = 0; i < pixels.size(); ++i) pixels[i] = char((i * 7) & 0xff);
  return R"({"ok":{"width":4096,"height":4096,"rgba":")" + pixels.toBase64().toStdString() + R"("}})";
}

// Argument 1: decoded and drawn into a 1168 × 868 box with smoothing, as
// at zoom 1; 0: decoded only.
void BM_RenderAnswerDecodedAndDrawn(benchmark::State& state) {
  static const std::string answer = renderAnswer();
  QImage area(1200, 900, QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    const QImage picture = burn_preview::pictureFromAnswer(answer);
    if (state.range(0)) {
      QPainter painter(&area);
      painter.setRenderHint(QPainter::SmoothPixmapTransform);
      painter.drawImage(QRectF(16, 16, 1168, 868), picture);
      painter.end();
    }
    benchmark::DoNotOptimize(area.constBits());
    benchmark::DoNotOptimize(picture.constBits());
  }
  state.counters["answerMB"] = double(answer.size()) / 1e6;
}
BENCHMARK(BM_RenderAnswerDecodedAndDrawn)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// A 4096 × 3072 photo burn's answer: about 330 MB, nearly all "moves".
std::string photoAnswer() {
  std::string text = R"({"ok":{"bed":[400,300],"estimatedSeconds":5400.5,"layers":[{"name":"Photo","detail":"Image"}],)"
                     R"("rotary":false,"startsAtLaserPosition":false,"outsideBed":false,"skipped":[],"moves":[)";
  text.reserve(340'000'000);
  char number[32];
  for (int row = 0; row < 3072; ++row) {
    for (int column = 0; column < 4096; ++column) {
      const int n = std::snprintf(number, sizeof number, "%.3f,%.2f,0.%03d,6000,", 10 + column * 0.0652, 10 + row * 0.0977,
                                  (row * 31 + column * 17) % 1000);
      text.append(number, std::size_t(n));
    }
  }
  text.back() = ']';
  text += "}}";
  return text;
}

void BM_PhotoBurnAnswerRead(benchmark::State& state) {
  const std::string answer = photoAnswer();
  for (auto _ : state) {
    state.PauseTiming();
    std::string text = answer;  // the program hands over the engine's answer, not a copy
    state.ResumeTiming();
    BurnResult result = BurnResult::fromAnswer(std::move(text));
    if (state.range(0)) benchmark::DoNotOptimize(result.moves().data());
  }
  state.counters["answerMB"] = double(answer.size()) / 1e6;
}
// 0: the answer without its moves (what Ctrl+B waits for), 1: with them.
BENCHMARK(BM_PhotoBurnAnswerRead)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  return runBenchmarks<QGuiApplication>(argc, argv);
}
