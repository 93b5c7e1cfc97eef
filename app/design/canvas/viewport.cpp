/*
 * Holds the two operations that change the bed-to-pixel mapping: a zoom that keeps one pixel in
 * place, and a fit that replaces scale, offset and bed height together.
 */
#include "app/design/canvas/viewport.hpp"

#include <algorithm>
#include <cmath>

void BedViewport::zoom(QPointF focal, double factor) {
  const double wanted = scale * factor;
  // A factor that is not a number leaves the view alone rather than losing it.
  if (std::isnan(wanted)) return;
  const double newScale = std::clamp(wanted, minScale, maxScale);
  // Needs the old scale, so it runs before the assignment below: focal 100, offset 40 and a scale
  // going from 2 to 4 give 100 - 60 * 2 = -20.
  offset = focal - (focal - offset) * (newScale / scale);
  scale = newScale;
}

void BedViewport::fit(QSizeF bed, QSizeF canvas) {
  if (!(bed.width() > 0) || !(bed.height() > 0) || !(canvas.width() > 0) || !(canvas.height() > 0)) return;
  bedHeight = bed.height();
  const double margins = 2 * fitMargin;
  scale = std::max(std::min((canvas.width() - margins) / bed.width(), (canvas.height() - margins) / bed.height()),
                   minScale);
  offset = {(canvas.width() - bed.width() * scale) / 2, (canvas.height() - bed.height() * scale) / 2};
}
