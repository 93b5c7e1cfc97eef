#pragma once

// Framing: running the head round the work before a burn, laser off or at
// a low power. The design canvas shows FrameButtons; the burn preview and
// the laser side's job cards show FrameButton.
#include <QPointF>
#include <QSizeF>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/base/json.hpp"

class AppState;
class LaserController;
class QMenu;

namespace widgets {
class PillButton;
class TapControl;
}  // namespace widgets

namespace framing {

// A sentence for the user, or none when the frame job started.
using Done = std::function<void(std::optional<std::string>)>;

// What framing asks of the laser facade.
struct Laser {
  std::function<bool()> isConnected;
  // Calls back once a fresh status is in (at once with no bridge in use).
  std::function<void(std::function<void()>)> refresh;
  std::function<std::optional<QPointF>()> laserPosition;  // the head's work position, mm
  std::function<std::optional<double>()> maxPower;        // S of full power
  std::function<std::optional<QSizeF>()> bedSize;         // the laser's travel, mm
  std::function<void(const std::vector<std::string>& lines, Done done)> runFrame;
};

// The laser controller seen as framing sees it.
Laser laserOf(LaserController& controller);

// Asks the engine for the frame of the design ("frameOutline", then "frame")
// and runs it on the laser. `done` gets none when the frame job started,
// else the sentence to show, an engine refusal's included. Nothing is
// called once `state` is gone.
void frameDesign(AppState& state, const Laser& laser, bool outline, Done done);
// The same for what a burn answer's job will burn: the box of its
// "burnBounds", placed at the head's position when it starts at the laser's
// position (the material test does). Outline or box, it frames the box.
void frameBurn(AppState& state, const Laser& laser, Json burn, Done done);
// Both on the laser in use.
void frameDesign(AppState& state, bool outline, Done done);
void frameBurn(AppState& state, Json burn, Done done);

// The choices of the settings pop-ups: percent of full power, and mm/min.
inline constexpr double powerChoices[] = {0, 1, 2, 5};
inline constexpr double speedChoices[] = {1500, 3000, 6000};
QString choiceLabel(double value);
// A chosen value of 100 or more is a speed, a smaller one a power.
void choose(AppState& state, double value);

// The pop-up of frame power and speed. With `sectionHeaders` it has the
// headers "Frame with", "Frame power" and "Frame speed" (the preview's and
// job cards' chip), else only "Frame with" (the design canvas's chip).
// Each choice is checked when it is the stored one; choosing stores it.
QMenu* settingsMenu(AppState& state, bool sectionHeaders, QWidget* parent);

}  // namespace framing

// Wraps the power chip: a tap opens the frame power and speed pop-up below
// it, only while enabled.
class FrameSettingsMenu : public QWidget {
  Q_OBJECT

 public:
  FrameSettingsMenu(AppState& state, QWidget* child, bool enabled, QWidget* parent = nullptr);
  void setEnabledMenu(bool enabled) { enabled_ = enabled; }
  bool menuEnabled() const { return enabled_; }
  // Opens the pop-up as a tap does; none while disabled.
  QMenu* open();

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  AppState& state_;
  bool enabled_;
};

// The preview's and job cards' framing control: "Frame outline" and "Frame
// box" capsules and the power chip. While one capsule's framing runs it
// reads "Framing…" and the other takes no taps. While the laser is busy
// (LaserController::busyReason) both take none, the reason as tooltip.
class FrameButton : public QWidget {
  Q_OBJECT

 public:
  // `onFrame` does the framing and calls its argument when it is over, with
  // the failure's sentence or none; showing the sentence is the owner's.
  using FrameAction = std::function<void(std::function<void(std::optional<QString>)> done)>;
  enum class Running { none, outline, box };

  FrameButton(AppState& state, FrameAction onFrame, bool enabled, QWidget* parent = nullptr);
  void setEnabledFraming(bool enabled);
  Running running() const { return running_; }
  widgets::TapControl* capsule(bool outline) const { return outline ? outline_ : box_; }
  FrameSettingsMenu* settings() const { return settings_; }
  QString label(bool outline) const;
  QString powerText() const;
  QSize sizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

 public slots:
  void refresh();

 private:
  void start(bool outline);
  int flow(int width, bool place);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  AppState& state_;
  FrameAction onFrame_;
  bool enabled_;
  Running running_ = Running::none;
  widgets::TapControl* outline_;
  widgets::TapControl* box_;
  widgets::TapControl* chip_;
  FrameSettingsMenu* settings_;
};

// The design canvas's framing controls: the tinted pills "Frame outline" and
// "Frame box", both inert while framing or while the laser is busy (the
// reason as tooltip), and the power chip with its "Frame with" pop-up.
// Failures show in "Can't frame".
class FrameButtons : public QWidget {
  Q_OBJECT

 public:
  // `frame` does the framing; framing::frameDesign unless a test gives its own.
  using Frame = std::function<void(bool outline, framing::Done done)>;
  explicit FrameButtons(AppState& state, Frame frame = {}, QWidget* parent = nullptr);
  bool framing() const { return framing_; }
  widgets::PillButton* button(bool outline) const { return outline ? outline_ : box_; }
  widgets::TapControl* chip() const { return chip_; }
  QString powerText() const;
  // Opens the "Frame with" pop-up as a tap on the chip does.
  QMenu* openSettings();

 public slots:
  void refresh();

 private:
  void start(bool outline);

  AppState& state_;
  Frame frame_;
  bool framing_ = false;
  widgets::PillButton* outline_;
  widgets::PillButton* box_;
  widgets::TapControl* chip_;
};
