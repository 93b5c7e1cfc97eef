#pragma once

// The side panel's first card while one shape is selected: its layer, its
// place, size and turn on the bed, and its duplicate and delete buttons; a
// text shape's text settings sit under the layer row. Every change is one
// engine command; the section follows the views that come back.
#include <QWidget>
#include <functional>

#include "app/base/json.hpp"

class AppState;
class QLabel;
class TextSettings;

namespace panels {
class TextButton;
}  // namespace panels

namespace widgets {
class DropdownRow;
class GroupCard;
class NumberField;
class SwitchRow;
}  // namespace widgets

class ShapeSection : public QWidget {
  Q_OBJECT

 public:
  // `shape` is the selected shape's entry of the view; `keepProportions` and
  // `onKeepProportions` are the design screen's flag and its setter. The
  // section follows that shape through later views; the panel keys it by the
  // shape's id, so another shape gets a new section. It keeps the entry
  // without its lines, which it never shows.
  ShapeSection(AppState& state, const Json& shape, bool keepProportions, std::function<void(bool)> onKeepProportions,
               QWidget* parent = nullptr);
  // The panel's refresh with a newer entry of the same shape.
  void set(const Json& shape, bool keepProportions, std::function<void(bool)> onKeepProportions);
  // The entry as kept: without "lines".
  const Json& shape() const { return shape_; }
  TextSettings* textSettings() const { return text_; }

  // The rotation sent for a typed one: the remainder after division by 360,
  // with the sign of `typed` (370 → 10, −370 → −10).
  static double turned(double typed);

 public slots:
  // The view changed: the layers are read again, and the shape's newer entry
  // taken when the view holds it.
  void refresh();

 private:
  void fill();
  void place(const std::function<void(Json& placement)>& edit);
  void command(const char* name, const Json& arguments = Json::object());

  AppState& state_;
  Json shape_;
  bool keepProportions_;
  std::function<void(bool)> onKeepProportions_;
  QLabel* title_;
  widgets::GroupCard* card_;
  widgets::DropdownRow* layer_;
  TextSettings* text_ = nullptr;
  widgets::NumberField* x_;
  widgets::NumberField* y_;
  widgets::NumberField* width_;
  widgets::NumberField* height_;
  widgets::SwitchRow* keep_;
  widgets::NumberField* rotation_;
  panels::TextButton* duplicate_;
  panels::TextButton* delete_;
};
