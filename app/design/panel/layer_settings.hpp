#pragma once

// The editor of the current layer's burn settings, under the layer list.
// Every control sends one "updateLayer" that patches one key; the power
// slider's drag is one undo step between "beginChange" and "endChange".
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/base/json.hpp"

class AppState;
class MaterialsMenu;
class QLabel;

namespace widgets {
class GroupCard;
class NumberField;
}  // namespace widgets

// The power slider: whole percents 0 to 100. A press (on the knob or the
// track) begins a change, every new whole percent is sent, the release ends it.
class PowerSlider : public QWidget {
  Q_OBJECT

 public:
  explicit PowerSlider(QWidget* parent = nullptr);
  ~PowerSlider() override;
  std::function<void()> onBegin;
  std::function<void(int)> onChange;
  std::function<void()> onEnd;

  // Shown limited to 0..100; ignored while a drag runs.
  void setValue(double value);
  double value() const { return value_; }
  bool dragging() const { return dragging_; }
  // Ends a running drag as a release does.
  void finish();
  QSize sizeHint() const override { return {240, 28}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  QRectF track() const;
  void moveTo(double x);

  double value_ = 0;
  double sent_ = 0;
  bool dragging_ = false;
};

class LayerSettings : public QWidget {
  Q_OBJECT

 public:
  // `layer` is the view's entry of the layer; the owner makes a new editor
  // for another layer.
  LayerSettings(AppState& state, Json layer, QWidget* parent = nullptr);
  ~LayerSettings() override;

  // The owner's refresh with the layer as the view now has it; fields being
  // typed in keep their text.
  void setLayer(Json layer);
  const Json& layer() const { return layer_; }
  // The object names of the card's rows, top to bottom.
  QStringList rowNames() const;
  QString note() const;

  // "254 DPI" for an interval of 0.1 mm; a dash for an interval that gives none.
  static QString resolution(double interval);
  // The angle sent for a typed one: the remainder of division by 180, with
  // the sign of the number.
  static double hatchAngle(double typed);

  // The 12 colours offered.
  static const QStringList& colours();

 private:
  using Send = std::function<void(double value, widgets::NumberField& field)>;

  void refresh();
  void set(Json patch, bool live = false);
  template <class Row>
  Row* held(const QString& name, const std::function<Row*()>& make);
  // The rows, kept while they stay shown and refreshed in place.
  QWidget* numberRow(const char* key, const QString& label, const QString& unit, std::optional<double> minimum,
                     Send send);
  QWidget* plainNumber(const char* key, const QString& label, const QString& unit, std::optional<double> minimum);
  // A number sent as it is, or the maximum (whole) when above it; the field
  // then shows what was sent.
  QWidget* cappedNumber(const char* key, const QString& label, const QString& unit, double maximum);
  QWidget* switchRow(const char* key, const QString& label);
  QWidget* colourRow();
  QWidget* powerRow();
  void commonRows(std::vector<QWidget*>& rows);
  void scanRows(std::vector<QWidget*>& rows, bool fill);
  void lineRows(std::vector<QWidget*>& rows);
  void imageRows(std::vector<QWidget*>& rows);
  void passRows(std::vector<QWidget*>& rows);
  QWidget* header();

  AppState& state_;
  Json layer_;
  std::string id_;
  QWidget* dot_ = nullptr;
  QLabel* editing_ = nullptr;
  MaterialsMenu* materials_ = nullptr;
  widgets::GroupCard* card_ = nullptr;
  QLabel* note_ = nullptr;
  std::map<QString, QPointer<QWidget>> rows_;
  QPointer<PowerSlider> slider_;
  bool refused_ = false;  // the last patch sent was refused
};
