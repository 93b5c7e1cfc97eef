#pragma once

// Tracing a picture to filled outlines: a sheet that shows the engine's
// trace in red while the threshold and the other settings change, and on
// "Add outlines" has the engine add them as a drawing over the picture.
#include <QFuture>
#include <QPainterPath>
#include <QSizeF>
#include <QString>
#include <QWidget>
#include <optional>
#include <vector>

#include "app/base/json.hpp"
#include "app/base/refresh.hpp"

class QLabel;

namespace widgets {
class SwitchRow;
}

namespace pictures {

class SliderRow;

// The trace's settings, fresh each time the sheet opens.
struct TraceSettings {
  double threshold = 0.5;   // 0.05 to 0.95
  bool invert = false;      // trace the light parts
  double smoothing = 0.75;  // 0.25 to 4
  double minimumArea = 4;   // pixels, 0 to 200
  // The arguments of "trace" after "id".
  Json arguments() const;
};

// Outlines: flat lists x0, y0, x1, y1, … in mm of the picture's own frame, y up.
using Outlines = std::vector<std::vector<double>>;

// The outlines as one even-odd path on a panel of `panel` pixels, the
// picture frame of `frame` mm fitted and centred; empty unless both sides
// of the frame are above 0. A last number without its pair is left out.
QPainterPath tracePath(const Outlines& outlines, QSizeF panel, QSizeF frame);

// Opens the sheet over `context`'s window for `shape`, the picture's entry
// of the view. A refusal of "Add outlines" is not shown.
QFuture<void> showTrace(QWidget* context, const Json& shape);

// The white panel the trace is drawn on.
class TracePanel : public QWidget {
  Q_OBJECT

 public:
  TracePanel(QSizeF frame, QWidget* parent = nullptr);
  void setOutlines(const Outlines& outlines);
  const Outlines& outlines() const { return outlines_; }
  // The path as painted inside the padding, in panel coordinates.
  QPainterPath paintedPath() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QSizeF frame_;
  Outlines outlines_;
};

class TraceBody : public QWidget {
  Q_OBJECT

 public:
  TraceBody(Json shape, std::shared_ptr<TraceSettings> settings, QWidget* parent = nullptr);
  ~TraceBody() override;
  const std::optional<QString>& problem() const { return problem_; }
  TracePanel* panel() const { return panel_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void trace();
  void takeTrace(int generation);
  void rebuild();

  Json shape_;
  std::shared_ptr<TraceSettings> settings_;
  std::optional<QString> problem_;
  Generation generation_;
  bool shown_ = false;

  TracePanel* panel_;
  QLabel* problemText_;
  SliderRow* threshold_;
  widgets::SwitchRow* invert_;
  SliderRow* smoothing_;
  SliderRow* specks_;
};

}  // namespace pictures
