#pragma once

// The rows of the shape section that edit the one selected text shape: its
// text, font, size and the guide it runs along. Every change sends the whole
// edited text settings as "setText"; the engine's new view comes back
// through the shape section.
#include <QString>
#include <QWidget>
#include <functional>

#include "app/base/json.hpp"

class AppState;
class QLabel;
class QSlider;

namespace panels {
class FontList;
class RowColumn;
class TextButton;
class TextEntry;
}  // namespace panels

namespace widgets {
class NumberField;
class Segmented;
class SwitchRow;
}  // namespace widgets

class TextSettings : public QWidget {
  Q_OBJECT

 public:
  // `shape` is the selected text shape's entry of the view. The installed
  // families are asked of the engine at the first build of the run.
  TextSettings(AppState& state, Json shape, QWidget* parent = nullptr);
  // The shape's entry of a newer view. The text being typed stays unless the
  // text itself changed in the design (an undo, another edit).
  void set(Json shape);
  const Json& shape() const { return shape_; }

  // How the text runs: "straight", "arc" or "shape" (along another shape's
  // outline), from the settings' "path".
  static QString guideOf(const Json& settings);
  // Whether the text holds a field: "{", one or more characters but "}", "}".
  static bool holdsField(const QString& text);

  panels::TextEntry* textField() const { return text_; }
  panels::TextButton* applyButton() const { return apply_; }
  panels::FontList* fontList() const { return font_; }
  QSlider* positionSlider() const { return slider_; }

 private:
  const Json& settings() const;
  QString string() const;
  void refresh();
  void refreshApply();
  // Sends "setText" with a copy of the settings that `edit` changed.
  void send(const std::function<void(Json& settings)>& edit);
  void commitText();
  void chooseGuide(const QString& guide);
  void pickFamily(const QString& family);

  AppState& state_;
  Json shape_;
  QString shownString_;  // the settings' text the field last took
  QString family_;       // the current font's family, as the engine names it
  panels::RowColumn* rows_;
  panels::TextEntry* text_;
  QWidget* applyRow_;
  panels::TextButton* apply_;
  QLabel* fieldsNote_;
  panels::FontList* font_;
  widgets::NumberField* size_;
  widgets::Segmented* guide_;
  QLabel* straightNote_;
  widgets::NumberField* radius_;
  QWidget* sideRow_;
  widgets::Segmented* side_;
  widgets::SwitchRow* otherSide_;
  QLabel* positionLabel_;
  QWidget* sliderRow_;
  QSlider* slider_;
};
