#pragma once

// The line under a pending job: where on the bed it burns, and a warning
// when that reaches past the bed.
#include <QStringList>
#include <QWidget>
#include <optional>

struct PendingJob;

struct PlacementPoint {
  double x = 0;
  double y = 0;
};
struct PlacementBed {
  double width = 0;
  double height = 0;
};

// What the note says: each line's text and whether it is a warning.
struct PlacementLine {
  QString text;
  bool warning = false;
  bool crosshair = false;  // placed at the laser's position
  friend bool operator==(const PlacementLine&, const PlacementLine&) = default;
};
std::vector<PlacementLine> placementLines(const PendingJob& job, std::optional<PlacementPoint> laser,
                                          std::optional<PlacementBed> bed);

class JobPlacementNote : public QWidget {
  Q_OBJECT

 public:
  explicit JobPlacementNote(QWidget* parent = nullptr);
  void set(const PendingJob& job, std::optional<PlacementPoint> laser, std::optional<PlacementBed> bed);
  const std::vector<PlacementLine>& lines() const { return lines_; }

 private:
  std::vector<PlacementLine> lines_;
};
