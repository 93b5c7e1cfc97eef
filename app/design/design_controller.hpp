#pragma once

#include <QObject>
#include <QPointF>
#include <QSize>

enum class DesignTool { select, draw };

// Bed millimetres (y up) to canvas pixels (y down).
struct BedViewport {
  double scale = 1;         // pixels per millimetre
  QPointF offset{0, 0};     // pixel position of the bed's top-left corner
  double bedHeight = 400;   // mm, the height the y axis flips about

  bool operator==(const BedViewport&) const = default;
};

// The Design tab's own state, one per window: shared by its top bar, screen
// and canvas.
class DesignController : public QObject {
  Q_OBJECT

 public:
  DesignTool tool() const { return tool_; }
  // Notifies also when the tool is unchanged.
  void setTool(DesignTool tool) {
    tool_ = tool;
    emit changed();
  }

  bool inspectorShown() const { return inspectorShown_; }
  void toggleInspector() {
    inspectorShown_ = !inspectorShown_;
    emit changed();
  }

  BedViewport viewport;
  QSize canvasSize{0, 0};  // last measured, in pixels

 signals:
  void changed();

 private:
  DesignTool tool_ = DesignTool::select;
  bool inspectorShown_ = true;
};
