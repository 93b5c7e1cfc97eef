#pragma once

// The side panel's last card: the current laser profile, the design's bed
// size and power scale (kept the same in the design and the profile), the
// bed read from the connected laser, the rotary note, the lasers and
// two-way offset sheets, and clearing the design.
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

class AppState;
class QLabel;

namespace widgets {
class ActionRow;
class DropdownRow;
class GroupCard;
class NumberField;
}  // namespace widgets

class BedSection : public QWidget {
  Q_OBJECT

 public:
  // Shows a sentence in the "Can't do that" dialog.
  using Problem = std::function<void(const QString& sentence)>;

  BedSection(AppState& state, Problem onProblem, QWidget* parent = nullptr);

  bool reading() const { return reading_; }
  // Sends "setBed" with the size and, when given, the power scale, then
  // writes them into the current laser profile.
  void setBed(double width, double height, std::optional<double> maxPower);
  void readFromLaser();
  void clearDesign();

 public slots:
  void refresh();

 private:
  AppState& state_;
  Problem onProblem_;
  bool reading_ = false;

  widgets::GroupCard* card_;
  widgets::DropdownRow* laser_;
  widgets::ActionRow* lasers_;
  QWidget* size_;
  widgets::NumberField* width_;
  widgets::NumberField* height_;
  widgets::NumberField* maxPower_;
  QPointer<QLabel> rotary_;
  widgets::ActionRow* read_;
  widgets::ActionRow* offsets_;
  widgets::ActionRow* clear_;
  QLabel* footnote_;
};
