#pragma once

#include <QObject>
#include <QSize>

#include "app/design/canvas/viewport.hpp"

enum class DesignTool { select, draw };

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
