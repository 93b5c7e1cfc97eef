#pragma once

// The side panel's card for a drawing with paths in two or more colours:
// one row per colour, each a menu button that sends that colour to a layer
// ("colourLayer"). The engine keeps the mapping; the card shows it.
#include <QString>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "app/base/json.hpp"
#include "app/widgets/kit.hpp"

class AppState;
class QMenu;

namespace widgets {
class GroupCard;
}

// One colour of the drawing: swatch, name and path count, the layer's
// settings under them, and the layer's name at the right.
class ColourRow : public widgets::TapControl {
  Q_OBJECT

 public:
  struct Shown {
    QString hex;
    QString title;   // name · count path(s)
    QString detail;  // the layer's mode · speed · power; empty without the layer
    QString layer;   // the layer's name; empty without the layer
    bool operator==(const Shown&) const = default;
  };
  explicit ColourRow(AppState& state, QWidget* parent = nullptr);
  // A "colours" entry of the shape, read against the view's layers.
  void setEntry(const Json& entry, const Json& layers);
  // The same with the entry's layer already found in the view's layers
  // (null when none has its id): a drawing of thousands of colours has as
  // many layers.
  void setEntryOnLayer(const Json& entry, const Json* layer);
  const Shown& shown() const { return shown_; }
  // The layer's name as the row draws it at its width: cut in its middle
  // when the colour's name and count leave too little room.
  QString drawnLayer() const;
  // The menu of every layer, the current one checked; a scrolling list
  // (widgets::ChoiceList) when there are more than a menu can show.
  QWidget* openMenu();
  QSize sizeHint() const override;
  // A row naming its layer's settings is taller.
  static int heightFor(bool onLayer) { return onLayer ? 60 : 44; }

 protected:
  void paintContent(QPainter& painter) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  double layerRoom() const;
  // "Layer for " and the colour's name, and the layer's name when the row cuts it.
  void showTip();

  AppState& state_;
  Shown shown_;
  QString colourName_;
  std::string hex_;
  std::string layer_;
};

class ColoursSection : public QWidget {
  Q_OBJECT

 public:
  // `shape` is the selected drawing's entry of the view; the section follows
  // that shape through later views.
  ColoursSection(AppState& state, const Json& shape, QWidget* parent = nullptr);
  // Every row, made now if it was still to be made.
  std::vector<ColourRow*> rows();

 public slots:
  void refresh();

 private:
  void showColours(const Json& colours);
  // The row shows colour `index` of the shape in the view as it is now.
  void showColourNow(ColourRow& row, std::size_t index) const;

  AppState& state_;
  std::string shapeId_;
  widgets::GroupCard* card_;
  std::vector<ColourRow*> rows_;
};
