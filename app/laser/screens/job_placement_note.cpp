/*
 * Works out where a pending job will burn and shows the answer as a short column of labels.
 * placementLines makes the decisions from the job's bounds, the laser's position and the bed's
 * size, and touches no widget. JobPlacementNote::set calls it, compares the result with the lines
 * already shown, and replaces the labels only when they differ.
 */
#include "app/laser/screens/job_placement_note.hpp"

#include <QLabel>
#include <QLayoutItem>
#include <QVBoxLayout>

#include "app/laser/link/job_file.hpp"
#include "app/widgets/dialogs.hpp"
#include "app/widgets/kit.hpp"

namespace {

// A box past the bed by less than this is rounding, not a fault.
constexpr double tolerance = 0.01;
const QString times = QString(QChar(0x00D7));

struct Box {
  double left, bottom, width, height;
};

// Reads exactly four numbers in the order left, bottom, width, height; another shape or a
// non-number gives nullopt. The last two are sizes, not corners: [5, 10, 40, 20] ends at X45 Y30.
std::optional<Box> boundsOf(const Json& bounds) {
  if (!bounds.is_array() || bounds.size() != 4) return std::nullopt;
  for (const Json& value : bounds)
    if (!value.is_number()) return std::nullopt;
  return Box{bounds[0].get<double>(), bounds[1].get<double>(), bounds[2].get<double>(), bounds[3].get<double>()};
}

}  // namespace

std::vector<PlacementLine> placementLines(const PendingJob& job, std::optional<PlacementPoint> laser,
                                          std::optional<PlacementBed> bed) {
  using widgets::mm1;
  std::vector<PlacementLine> lines;
  const std::optional<Box> bounds = boundsOf(job.bounds);
  std::optional<Box> box;
  if (job.startsAtLaserPosition) {
    if (!laser || !bounds) return {{"Starts at the laser's position, which isn't known yet.", true, true}};
    // Such a job's bounds are offsets from the laser, so only the corner moves. With the laser at
    // X100 Y50, a left of -10 and a bottom of 0 become X90 Y50. The bed check below needs these
    // shifted values.
    box = Box{bounds->left + laser->x, bounds->bottom + laser->y, bounds->width, bounds->height};
    lines.push_back({"Starts at the laser (X" + mm1(laser->x) + " Y" + mm1(laser->y) + "): burns " +
                         mm1(box->width) + " " + times + " " + mm1(box->height) + " mm from X" + mm1(box->left) +
                         " Y" + mm1(box->bottom) + ". Move the laser to move the job.",
                     false, true});
  } else {
    if (!bounds) return {};
    box = bounds;
    lines.push_back({"Burns " + mm1(box->width) + " " + times + " " + mm1(box->height) + " mm, from X" +
                         mm1(box->left) + " Y" + mm1(box->bottom),
                     false, false});
  }
  // The bed runs from 0 to its width and height, and an unknown bed gives no warning. On a 400 mm
  // wide bed a right edge at 400.005 passes, while 400.02 is over 400.01 and warns.
  if (bed && (box->left < -tolerance || box->bottom < -tolerance || box->left + box->width > bed->width + tolerance ||
              box->bottom + box->height > bed->height + tolerance)) {
    lines.push_back(
        {"That's outside this laser's " + mm1(bed->width) + " " + times + " " + mm1(bed->height) + " mm bed.", true,
         false});
  }
  return lines;
}

JobPlacementNote::JobPlacementNote(QWidget* parent) : QWidget(parent) {
  setObjectName("placementNote");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
}

void JobPlacementNote::set(const PendingJob& job, std::optional<PlacementPoint> laser,
                           std::optional<PlacementBed> bed) {
  auto lines = placementLines(job, laser, bed);
  if (lines == lines_ && layout()->count() == int(lines_.size())) return;
  lines_ = std::move(lines);
  auto* column = static_cast<QVBoxLayout*>(layout());
  // takeAt gives up ownership of the item, and deleting a layout item leaves its widget alive, so
  // both are deleted here, the widget first because it is reached through the item.
  while (QLayoutItem* item = column->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  for (const PlacementLine& line : lines_) {
    const QColor colour = line.warning ? widgets::warning : widgets::secondaryText;
    // The crosshair wins when both flags are set, as for an unknown laser position; the colour
    // still marks that line as a warning.
    if (line.crosshair || line.warning) {
      column->addWidget(new widgets::IconLabel(line.text, line.crosshair ? widgets::Icon::Crosshair
                                                                         : widgets::Icon::WarningFilled,
                                               colour, 12, QFont::Normal, this));
    } else {
      auto* label = new QLabel(line.text, this);
      label->setWordWrap(true);
      label->setFont(widgets::kitFont(12));
      QPalette palette = label->palette();
      palette.setColor(QPalette::WindowText, colour);
      label->setPalette(palette);
      column->addWidget(label);
    }
  }
  // Showing a widget that has no parent would open it as a window of its own.
  if (parentWidget()) setVisible(!lines_.empty());
}
