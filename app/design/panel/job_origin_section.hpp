#pragma once

// The side panel's card that sets where a burn lands: where the design sits
// on the bed, or at the laser head with one of nine points of the job's box
// under it. The choice is the design's job origin ("setOrigin").
#include <QWidget>
#include <array>
#include <string>

class AppState;
class OriginAnchorButton;
class OriginModeRow;
class QLabel;
class QMenu;

namespace widgets {
class GroupCard;
class TapControl;
}  // namespace widgets

namespace job_origin {

struct AnchorName {
  const char* anchor;  // as the engine spells it
  const char* label;
};
// The nine anchors in the order shown: three rows, top row first.
inline constexpr std::array<AnchorName, 9> anchors{{{"topLeft", "Top left"},
                                                    {"top", "Top"},
                                                    {"topRight", "Top right"},
                                                    {"left", "Left"},
                                                    {"center", "Centre"},
                                                    {"right", "Right"},
                                                    {"bottomLeft", "Bottom left"},
                                                    {"bottom", "Bottom"},
                                                    {"bottomRight", "Bottom right"}}};

}  // namespace job_origin

class JobOriginSection : public QWidget {
  Q_OBJECT

 public:
  explicit JobOriginSection(AppState& state, QWidget* parent = nullptr);

  // Opens the "Burn" drop-down under its row.
  QMenu* openModeMenu();

 public slots:
  void refresh();

 private:
  void setOrigin(const std::string& mode, const std::string& anchor);

  AppState& state_;
  widgets::GroupCard* card_;
  OriginModeRow* modeRow_;
  // Shown in the laser-position mode only; the card deletes it otherwise.
  QWidget* anchorRow_ = nullptr;
  std::array<OriginAnchorButton*, 9> anchorButtons_{};
  QLabel* footnote_;
};
