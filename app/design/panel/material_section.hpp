#pragma once

// The side panel's card for the camera's material finder: the material's
// thickness and the camera's height, the empty bed remembered, the piece
// found, and the selection fitted to it or centred on it. The finding
// itself is the camera underlay's; the card shows its state and calls it.
#include <QPointer>
#include <QWidget>

class AppState;
class BridgeController;
class Coalescer;
class QLabel;

namespace widgets {
class ActionRow;
class GroupCard;
class GroupRow;
class NumberField;
class Note;
}  // namespace widgets

namespace material_section {

// The highest thickness and margin stored, mm; a larger entry is cut to it.
inline constexpr double thickest = 100;
inline constexpr double widestMargin = 50;

// The preference "material.margin", mm, 3 when absent.
double margin(AppState& state);

}  // namespace material_section

class MaterialSection : public QWidget {
  Q_OBJECT

 public:
  // For the bridge in use; refreshes whenever the state, the camera underlay
  // or that bridge notifies.
  MaterialSection(AppState& state, BridgeController& bridge, QWidget* parent = nullptr);

  // The bridge's last status has its laser connected and free (no job, no
  // raw-port client); false without a status or once the bridge is gone.
  bool laserIdle() const;

 public slots:
  void refresh();

 private:
  // The bridge while it is in use; null once it is disposed or gone.
  BridgeController* inUse() const;
  void fit(bool centreOnly);

  AppState& state_;
  QPointer<BridgeController> bridge_;
  Coalescer* changes_;

  widgets::GroupCard* card_;
  widgets::NumberField* thickness_;
  widgets::NumberField* cameraHeight_;
  // Rows that come and go; the card deletes one it is no longer given.
  QPointer<widgets::ActionRow> find_;
  QPointer<widgets::ActionRow> remember_;
  QPointer<QWidget> working_;
  QPointer<QLabel> workingText_;
  QPointer<QWidget> problem_;
  QPointer<widgets::Note> problemText_;
  QPointer<widgets::GroupRow> found_;
  QPointer<widgets::NumberField> margin_;
  QPointer<widgets::ActionRow> fit_;
  QPointer<widgets::ActionRow> centre_;
  QPointer<widgets::ActionRow> forget_;
  QLabel* footnote_;
};
