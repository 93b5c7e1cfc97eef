#pragma once

#include <QPointF>
#include <QSizeF>

// The mapping between bed millimetres (y up, origin at the bed's bottom-left
// corner) and canvas pixels (y down, origin at the canvas's top-left corner).
// Plain data: whoever changes it tells the design screen.
struct BedViewport {
  static constexpr double minScale = 0.2;   // pixels per millimetre
  static constexpr double maxScale = 80;
  static constexpr double fitMargin = 24;   // pixels on each side along the tighter axis

  double scale = 1;        // pixels per millimetre
  QPointF offset{0, 0};    // pixel position of the bed point (0, bedHeight)
  double bedHeight = 400;  // mm, the height of the last fit, which y flips about

  QPointF toScreen(QPointF bed) const {
    return {offset.x() + bed.x() * scale, offset.y() + (bedHeight - bed.y()) * scale};
  }
  QPointF toBed(QPointF pixel) const {
    return {(pixel.x() - offset.x()) / scale, bedHeight - (pixel.y() - offset.y()) / scale};
  }

  // Scales by `factor` about the pixel `focal`, the result clamped to
  // minScale..maxScale; the offset moves only by the ratio actually applied.
  void zoom(QPointF focal, double factor);

  // Centres the whole bed in the canvas with the margin; nothing changes
  // while either size is not above 0. The scale is at least minScale but has
  // no upper limit here.
  void fit(QSizeF bed, QSizeF canvas);

  bool operator==(const BedViewport&) const = default;
};
