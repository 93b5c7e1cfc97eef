#pragma once

// The side panel's layer list: each layer with its summary and shape count,
// the current one highlighted, spare layers folded into one line, adding and
// deleting layers, and the current layer's settings under the list.
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <map>
#include <string>

#include "app/base/json.hpp"
#include "app/widgets/kit.hpp"

class AppState;
class KeyedSection;
class LayerSettings;
class QLabel;
class QMenu;
class QVariantAnimation;

class QFontMetricsF;

namespace side_panel {

// A layer's summary in two parts: what it does (its mode, and the dither of
// pictures), and its figures (speed, power, passes above 1, and "not
// burning" when the layer isn't burned).
struct LayerSummaryParts {
  QStringList kind;
  QStringList figures;
};
LayerSummaryParts layerSummaryParts(const Json& layer);

// "Fill · 3000 mm/min · 30 %": the parts joined.
QString layerSummary(const Json& layer);

// The summary within `width`: where it doesn't fit, the mode and dither
// give way (cut short, then left out) before any figure does.
QString fittedSummary(const LayerSummaryParts& parts, const QFontMetricsF& metrics, double width);

}  // namespace side_panel

// One row of the burn preview's list of layers: the name, and its detail
// right-aligned in grey. It has no action.
class LayerRow : public widgets::GroupRow {
  Q_OBJECT

 public:
  LayerRow(const QString& name, const QString& detail, QWidget* parent = nullptr);
  QString detailText() const;
};

// A layer of the list: dot, name, summary, shape count, and the mark and
// tint of the current layer.
class LayerListRow : public widgets::TapControl {
  Q_OBJECT

 public:
  static constexpr int rowHeight = 56;

  explicit LayerListRow(QWidget* parent = nullptr);
  void set(const Json& layer, long long shapes, bool current, std::function<void()> onDelete);
  const QString& name() const { return name_; }
  const QString& summary() const { return summary_; }
  const QString& count() const { return count_; }
  bool isCurrent() const { return current_; }
  bool nameGrey() const { return !visible_; }
  // The right-click menu, or none when the layer can't be deleted.
  QMenu* openMenu(const QPoint& global);
  // The name and summary as the row draws them at its width, and where.
  struct Drawn {
    QString nameText, summaryText;
    QRectF name, summary;  // their spans across the row
    double countLeft = 0;
  };
  Drawn drawnTexts() const;
  QSize sizeHint() const override { return {300, rowHeight}; }

 protected:
  double unavailableOpacity() const override { return 1.0; }
  void paintContent(QPainter& painter) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  QVariantAnimation* fade();

  QString name_, summary_, count_;
  side_panel::LayerSummaryParts summaryParts_;
  QColor colour_;
  bool visible_ = true;
  bool current_ = false;
  double tint_ = 0;  // 0..1 of the current layer's tint, faded
  QVariantAnimation* fade_ = nullptr;
  std::function<void()> onDelete_;
};

class LayersSection : public QWidget {
  Q_OBJECT

 public:
  explicit LayersSection(AppState& state, QWidget* parent = nullptr);

  bool showingUnused() const { return showUnused_; }
  // The current layer's editor, none without a current layer.
  LayerSettings* settings() const;
  widgets::GroupCard* card() const { return card_; }

 public slots:
  void refresh();

 private:
  void run(const char* command, const Json& arguments = Json::object());

  AppState& state_;
  bool showUnused_ = false;
  widgets::GroupCard* card_;
  KeyedSection* settings_;
  std::map<std::string, QPointer<LayerListRow>> rows_;
  QPointer<QWidget> fold_;
  QPointer<QWidget> add_;
};
