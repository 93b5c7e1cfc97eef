// The widget kit: a laser screen's card column refreshed in place, a layer
// choice of thousands opened, and the wordmark painted again once its
// letters are built.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>
#include <vector>

#include "app_bench_support.hpp"
#include "app/widgets/dropdown.hpp"
#include "app/widgets/kit.hpp"
#include "app/widgets/wordmark.hpp"

namespace {

constexpr int cardCount = 10;

void BM_RefreshCardColumnInPlace(benchmark::State& state) {
  const int rowsPerCard = int(state.range(1));
  QScrollArea window;
  window.setWidgetResizable(true);
  auto* column = new QWidget;
  auto* layout = new QVBoxLayout(column);
  layout->setSpacing(16);
  std::vector<widgets::GroupRow*> rows;
  for (int c = 0; c < cardCount; ++c) {
    std::vector<QWidget*> cardRows;
    for (int r = 0; r < rowsPerCard; ++r) {
      auto* row = new widgets::GroupRow(QString("Row %1").arg(r));
      row->setDetail(QString("detail"));
      row->setTrailing(new widgets::ProgressBar(0.5));
      rows.push_back(row);
      cardRows.push_back(row);
    }
    layout->addWidget(new widgets::GroupCard(cardRows));
  }
  window.setWidget(column);
  window.resize(456, 800);
  window.show();
  QApplication::processEvents();
  int tick = 0;
  const QString labels[2] = {"Position X 12.5 mm", "Position X 12.6 mm"};
  for (auto _ : state) {
    ++tick;
    for (widgets::GroupRow* row : rows) {
      row->setLabel(labels[tick % 2]);
      row->setDetail(labels[(tick + 1) % 2]);
      static_cast<widgets::ProgressBar*>(row->trailing())->setFraction((tick % 10) / 10.0);
    }
    if (state.range(0)) QApplication::processEvents();  // the repaint of what is on screen
  }
  state.counters["rows"] = double(rows.size());
}
// First argument 1: with the repaint of the visible part, 0: the setters
// alone; second: rows in each of the ten cards (50 in all, or 50 each).
BENCHMARK(BM_RefreshCardColumnInPlace)
    ->Args({1, 5})
    ->Args({0, 5})
    ->Args({1, 50})
    ->Args({0, 50})
    ->Unit(benchmark::kMillisecond);

// A layer choice of 4,096 entries opened and closed: as one menu of them
// all (0), as the kit's drop-down opens it (1).
void BM_OpenChoiceOf4096(benchmark::State& state) {
  widgets::Dropdown::Entries entries;
  for (int i = 0; i < 4096; ++i) entries.emplace_back(QString("L%1").arg(i), QString("Layer %1").arg(i + 1));
  QWidget window;
  window.resize(400, 300);
  auto* dropdown = new widgets::Dropdown(entries, QString("L0"), [](const QString&) {}, &window);
  dropdown->setGeometry(200, 10, 180, 32);
  window.show();
  QApplication::processEvents();
  for (auto _ : state) {
    QWidget* opened = nullptr;
    if (state.range(0) == 0) {
      auto* menu = new QMenu(dropdown);
      menu->setAttribute(Qt::WA_DeleteOnClose);
      menu->setFont(widgets::kitFont(15));
      for (const auto& [value, label] : entries) {
        QAction* entry = menu->addAction(label);
        entry->setCheckable(true);
        entry->setChecked(value == "L0");
      }
      menu->popup(dropdown->mapToGlobal(QPoint(dropdown->width() - menu->sizeHint().width(), dropdown->height())));
      opened = menu;
    } else {
      opened = dropdown->open();
    }
    QApplication::processEvents();  // laid out and painted
    opened->close();
    QApplication::processEvents();
  }
}
BENCHMARK(BM_OpenChoiceOf4096)->ArgName("list")->DenseRange(0, 1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_PaintWordmarkAt44(benchmark::State& state) {
  widgets::Wordmark mark(44);
  QImage image(mark.size(), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::white);
  mark.render(&image);  // the first paint builds the letters
  for (auto _ : state) {
    mark.render(&image);
    benchmark::DoNotOptimize(image.constBits());
  }
}
BENCHMARK(BM_PaintWordmarkAt44)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  return runBenchmarks<QApplication>(argc, argv, BenchFont::pinned);
}
