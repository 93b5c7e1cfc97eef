#pragma once

// The inspector column right of the canvas: a scrolling list of the
// sections that fit the current view and the laser in use, chosen afresh on
// every change of the application state. A section shown for one shape is
// built anew when another shape is selected; the others stay in place and
// refresh themselves.
#include <QPointer>
#include <QScrollArea>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <utility>
#include <vector>

#include "app/base/json.hpp"

class AppState;
class BridgeController;
class Coalescer;
class QVBoxLayout;

namespace side_panel {

// The view's one selected shape: the first entry of "shapes" with the only
// id of "selection"; null with no id, several ids, or an id no entry has.
const Json* selectedShape(const Json& view);

}  // namespace side_panel

// The part of the panel that holds the material card: it follows the laser
// controller and the camera underlay, not the design, and is rebuilt on
// their notifications alone.
class MaterialSlot : public QWidget {
  Q_OBJECT

 public:
  MaterialSlot(AppState& state, QWidget* parent = nullptr);

  // The bridge the card is for: the bridge in use when a camera model is
  // stored for it, else null.
  BridgeController* bridge() const { return bridge_.data(); }
  QWidget* section() const { return section_; }

 public slots:
  void refresh();

 private:
  AppState& state_;
  QPointer<BridgeController> bridge_;
  std::string bridgeName_;
  QWidget* section_ = nullptr;
};

class SidePanel : public QScrollArea {
  Q_OBJECT

 public:
  using Problem = std::function<void(const QString& sentence)>;

  // `onProblem` shows a sentence in "Can't do that"; `keepProportions` and
  // `onKeepProportions` are the design screen's flag and its setter, for the
  // shape card. An AppScope must be above `parent`.
  SidePanel(Problem onProblem, bool keepProportions, std::function<void(bool)> onKeepProportions, QWidget* parent);

  // The design screen's flag changed: the shape card gets it.
  void setKeepProportions(bool keep);

  // The sections shown, top to bottom, by their keys: "arrange",
  // "shape ID", "tools ID", "colours ID", "photo ID", "textFields",
  // "material" (only while the slot holds its card), "layers", "jobOrigin",
  // "bed".
  QStringList keys() const;
  // The section of that key, or null.
  QWidget* section(const QString& key) const;
  MaterialSlot* materialSlot() const { return material_; }

 public slots:
  void refresh();

 private:
  struct Wanted {
    QString key;
    std::function<QWidget*(QWidget* parent)> build;
    // Hands a kept section the view's newer entry; none when it follows the
    // view itself.
    std::function<void(QWidget* section)> update;
  };
  std::vector<Wanted> wanted(const Json& view);
  void arrange(const std::vector<QWidget*>& order);

  Problem onProblem_;
  bool keepProportions_;
  std::function<void(bool)> onKeepProportions_;
  QWidget* content_;
  QVBoxLayout* column_;
  MaterialSlot* material_;
  Coalescer* later_;
  // The sections built, by key, in the order shown (the slot apart).
  std::vector<std::pair<QString, QWidget*>> sections_;
  std::vector<QWidget*> order_;
};
