/*
 * Shows the layer list with the current layer's editor below it. A change in the state leads,
 * through the coalescer, to refresh(), which rebuilds the list from the state's view: it splits
 * the layers into used and unused by their shape counts, reuses the rows it holds by layer id, and
 * leaves rows far down a long list to be made later. Clicks go back as commands through run() and
 * the list itself isn't altered on the spot; what they change is seen at the next refresh. Folding
 * the unused layers is the exception, being kept here and not in the state.
 */
#include "app/design/panel/layers_section.hpp"

#include <QContextMenuEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QStyleOptionMenuItem>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <cmath>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/base/refresh.hpp"
#include "app/base/theme.hpp"
#include "app/design/canvas/canvas_shapes.hpp"
#include "app/design/controls/layer_values.hpp"
#include "app/design/panel/layer_settings.hpp"
#include "app/state/app_state.hpp"

namespace side_panel {

// Keeps the words apart from the figures so that fittedSummary() can shorten one and spare the
// other. Speed 600, power 40 and 2 passes give the figures "600 mm/min", "40 %" and "2 passes"; a
// single pass isn't mentioned.
LayerSummaryParts layerSummaryParts(const Json& layer) {
  using layer_values::real;
  const QString mode = layer_values::text(layer, "mode");
  LayerSummaryParts parts;
  parts.kind << layer_values::modeLabel(mode);
  if (mode == "image") parts.kind << layer_values::ditherLabel(layer_values::text(layer, "dither"));
  parts.figures << theme::fmt(real(layer, "speed")) + " mm/min";
  parts.figures << layer_values::wholeText(real(layer, "power")) + " %";
  if (const long long passes = layer_values::whole(layer, "passes"); passes > 1) {
    parts.figures << QString::number(passes) + " passes";
  }
  if (!layer_values::on(layer, "output")) parts.figures << "not burning";
  return parts;
}

QString layerSummary(const Json& layer) {
  const LayerSummaryParts parts = layerSummaryParts(layer);
  return (parts.kind + parts.figures).join(" · ");
}

QString fittedSummary(const LayerSummaryParts& parts, const QFontMetricsF& metrics, double width) {
  const QString whole = (parts.kind + parts.figures).join(" · ");
  if (metrics.horizontalAdvance(whole) <= width) return whole;
  // The figures are what a user reads the row for: the words give way first.
  const QString figures = parts.figures.join(" · ");
  // What is left for the words once the figures and the separator before them have their place:
  // with a width of 200 and 150 taken, the words get 50.
  const double room = width - metrics.horizontalAdvance(" · " + figures);
  const QString kind = room > 0 ? metrics.elidedText(parts.kind.join(" · "), Qt::ElideRight, room) : QString();
  // When no words are left the separator goes too, so the text doesn't begin with a dot.
  const QString fitted = kind.isEmpty() ? figures : kind + " · " + figures;
  // Has an effect when the figures alone are wider than the row; their end is then cut.
  return metrics.elidedText(fitted, Qt::ElideRight, width);
}

}  // namespace side_panel

namespace {

constexpr const char* layersNote =
    "Click a layer to change its settings below. Picking a shape picks its layer, and new drawings go on the "
    "highlighted layer. Right-click a layer to delete it; what's on it moves to the first layer.";

// Callers raise negative counts to 0 first, so "empty" covers those as well.
QString countText(long long shapes) {
  if (shapes == 0) return "empty";
  return QString::number(shapes) + (shapes == 1 ? " shape" : " shapes");
}

// A menu whose entries read red.
class DeleteMenu : public QMenu {
 public:
  using QMenu::QMenu;

 protected:
  void initStyleOption(QStyleOptionMenuItem* option, const QAction* action) const override {
    QMenu::initStyleOption(option, action);
    // Which of these roles a style uses for an entry's text differs, and so does the colour group,
    // so all are set. Disabled entries keep their usual colour.
    for (const QPalette::ColorRole role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText}) {
      option->palette.setColor(QPalette::Active, role, widgets::problem);
      option->palette.setColor(QPalette::Inactive, role, widgets::problem);
    }
  }
};

// A chevron pointing right (folded) or down.
class Chevron : public QWidget {
 public:
  Chevron() { setFixedSize(16, 16); }
  QSize sizeHint() const override { return {16, 16}; }
  void setDown(bool down) {
    if (down == down_) return;
    down_ = down;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(widgets::secondaryText, 2);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    painter.setPen(pen);
    const QPolygonF right{{6, 3}, {11, 8}, {6, 13}};
    const QPolygonF down{{3, 6}, {8, 11}, {13, 6}};
    painter.drawPolyline(down_ ? down : right);
  }

 private:
  bool down_ = false;
};

// The pencil in a circle that marks the current layer.
void paintPencilMark(QPainter& painter, const QRectF& box, const QColor& colour) {
  // The caller's pen and brush are put back at the end, so painting can go on as before.
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  QPen pen(colour, 1.6);
  pen.setCapStyle(Qt::RoundCap);
  pen.setJoinStyle(Qt::RoundJoin);
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  painter.drawEllipse(box.adjusted(1, 1, -1, -1));
  // The pencil: a slanted shaft with its point at the lower left.
  const QPointF c = box.center();
  // Half the box is the unit for the pencil, so it grows with the box. For a box of 20 the tip
  // lies 4.2 left of and below the centre, and the back 3.8 right of and above it.
  const double s = box.width() / 2;
  const QPointF tip = c + QPointF(-0.42 * s, 0.42 * s);
  const QPointF back = c + QPointF(0.38 * s, -0.38 * s);
  // At right angles to the shaft, which runs from lower left to upper right; added and taken away,
  // it gives the shaft its width.
  const QPointF side(0.13 * s, 0.13 * s);
  painter.drawPolygon(QPolygonF{tip, back - side, back + side});
  painter.drawLine(c + QPointF(0.18 * s, -0.18 * s) - side, c + QPointF(0.18 * s, -0.18 * s) + side);
  painter.restore();
}

}  // namespace

// --- LayerRow

LayerRow::LayerRow(const QString& name, const QString& detail, QWidget* parent) : GroupRow(name, parent) {
  setObjectName("layerRow");
  auto* shown = new QLabel(detail);
  shown->setObjectName("layerDetail");
  shown->setFont(widgets::kitFont(17));
  shown->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  QPalette grey = shown->palette();
  grey.setColor(QPalette::WindowText, widgets::secondaryText);
  shown->setPalette(grey);
  setTrailing(shown);
}

// Relies on the trailing widget still being the label set in the constructor; the cast isn't
// checked.
QString LayerRow::detailText() const { return static_cast<QLabel*>(trailing())->text(); }

// --- LayerListRow

LayerListRow::LayerListRow(QWidget* parent) : TapControl(parent) {
  setObjectName("layerListRow");
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  // Fixed, because refresh() gives this same height for rows not made yet; another height would
  // make the list shift as they appear.
  setFixedHeight(rowHeight);
}

QVariantAnimation* LayerListRow::fade() {
  // Made when first needed: of thousands of rows, few ever fade.
  if (!fade_) {
    fade_ = new QVariantAnimation(this);
    fade_->setDuration(200);
    connect(fade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
      // Runs between 0 and 1; paintContent() turns it into the strength of the highlight.
      tint_ = value.toDouble();
      update();
    });
  }
  return fade_;
}

void LayerListRow::set(const Json& layer, long long shapes, bool current, std::function<void()> onDelete) {
  name_ = layer_values::text(layer, "name");
  summaryParts_ = side_panel::layerSummaryParts(layer);
  summary_ = (summaryParts_.kind + summaryParts_.figures).join(" · ");
  count_ = countText(shapes);
  // The row may cut the name and summary short: both are whole here.
  setToolTip(name_ + "\n" + summary_);
  colour_ = canvas::hexColour(layer_values::text(layer, "colorHex").toStdString());
  visible_ = layer_values::on(layer, "visible");
  onDelete_ = std::move(onDelete);
  // A refresh that leaves the current layer as it was must not start the fade again.
  if (current != current_) {
    current_ = current;
    QVariantAnimation* const animation = fade();
    animation->stop();
    // Starts from the tint as it stands, so a change halfway through a fade, say at 0.4, goes on
    // from there without a jump.
    animation->setStartValue(tint_);
    animation->setEndValue(current ? 1.0 : 0.0);
    animation->start();
  }
  update();
}

void LayerListRow::paintContent(QPainter& painter) {
  if (tint_ > 0) {
    QColor tint = widgets::accent;
    // At most 15 percent of the accent colour, reached when the fade is done. The bold name and
    // the pencil go by current_ and so change at once.
    tint.setAlphaF(0.15 * tint_);
    painter.fillRect(rect(), tint);
  }
  if (pressed()) painter.fillRect(rect(), QColor(0, 0, 0, 20));
  painter.setPen(Qt::NoPen);
  painter.setBrush(colour_);
  painter.drawEllipse(QRectF(16, height() / 2.0 - 6, 12, 12));

  const Drawn drawn = drawnTexts();
  // Spans from 36 to 16 units short of the right edge; drawnTexts() keeps the texts clear of it.
  if (current_) paintPencilMark(painter, QRectF(width() - 36, height() / 2.0 - 10, 20, 20), widgets::accent);
  // The fonts here must match those in drawnTexts(), which cuts the texts to fit by measuring
  // them.
  const QFont nameFace = widgets::kitFont(17, current_ ? QFont::DemiBold : QFont::Normal);
  const QFont summaryFace = widgets::kitFont(13);
  const QFontMetricsF nameMetrics(nameFace), summaryMetrics(summaryFace);
  // Centres the two lines and the gap of 2 between them. The rectangles from drawnTexts() carry
  // just left edges and widths, so the heights are worked out here.
  const double top = (height() - nameMetrics.height() - 2 - summaryMetrics.height()) / 2;
  const double left = drawn.name.left();
  painter.setFont(widgets::kitFont(15));
  painter.setPen(widgets::secondaryText);
  painter.drawText(QRectF(drawn.countLeft, top, drawn.summary.right() - drawn.countLeft, nameMetrics.height()),
                   Qt::AlignVCenter | Qt::AlignRight, count_);
  painter.setFont(nameFace);
  painter.setPen(visible_ ? widgets::bodyText : widgets::secondaryText);
  painter.drawText(QRectF(left, top, drawn.name.width(), nameMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                   drawn.nameText);
  painter.setFont(summaryFace);
  painter.setPen(widgets::secondaryText);
  painter.drawText(QRectF(left, top + nameMetrics.height() + 2, drawn.summary.width(), summaryMetrics.height()),
                   Qt::AlignLeft | Qt::AlignVCenter, drawn.summaryText);
}

// The count on the name's line: the name gives way to it, cut in its middle
// (whole in the tooltip), and the settings below keep the row's whole width.
LayerListRow::Drawn LayerListRow::drawnTexts() const {
  // For a current row 300 wide, right is 300 - 16 - 28 = 256; the 28 is the pencil's 20 and a gap
  // of 8. A count 60 wide then starts at 196, which leaves 146 for the name and 216 for the
  // summary.
  double right = width() - 16;
  if (current_) right -= 28;
  const double left = 40;
  const QFontMetricsF nameMetrics(widgets::kitFont(17, current_ ? QFont::DemiBold : QFont::Normal));
  const QFontMetricsF summaryMetrics(widgets::kitFont(13));
  const double countWidth = QFontMetricsF(widgets::kitFont(15)).horizontalAdvance(count_);
  Drawn drawn;
  drawn.countLeft = right - countWidth;
  // A very narrow row would give a negative width; 0 keeps the rectangle and the cutting of the
  // text valid.
  const double nameWidth = std::max(0.0, drawn.countLeft - 10 - left);
  const double summaryWidth = std::max(0.0, right - left);
  drawn.name = QRectF(left, 0, nameWidth, 0);
  drawn.summary = QRectF(left, 0, summaryWidth, 0);
  drawn.nameText = nameMetrics.elidedText(name_, Qt::ElideMiddle, nameWidth);
  drawn.summaryText = side_panel::fittedSummary(summaryParts_, summaryMetrics, summaryWidth);
  return drawn;
}

QMenu* LayerListRow::openMenu(const QPoint& global) {
  // No delete action means no menu at all; refresh() gives none when there are fewer than two
  // layers.
  if (!onDelete_) return nullptr;
  auto* menu = new DeleteMenu(this);
  menu->setObjectName("layerMenu");
  menu->setAttribute(Qt::WA_DeleteOnClose);
  // The action is copied into the connection below, so a set() while the menu is open doesn't
  // change what this entry does.
  QAction* remove = menu->addAction("Delete");
  // Queued: the menu and this row may be gone once the layer is.
  connect(remove, &QAction::triggered, this, [run = onDelete_] { run(); }, Qt::QueuedConnection);
  // Returns at once with the menu still open, so the caller gets a live menu.
  menu->popup(global);
  return menu;
}

void LayerListRow::contextMenuEvent(QContextMenuEvent* event) {
  openMenu(event->globalPos());
  // Accepted even when no menu opened, so a right-click on a row doesn't go on to the widgets
  // around it.
  event->accept();
}

// --- LayersSection

LayersSection::LayersSection(AppState& state, QWidget* parent) : QWidget(parent), state_(state) {
  setObjectName("layersSection");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  column->addWidget(widgets::sectionHeader("Layers"));
  card_ = new widgets::GroupCard;
  card_->setObjectName("layersCard");
  column->addWidget(card_);
  auto* note = widgets::footnote(layersNote);
  note->setObjectName("layersNote");
  column->addWidget(note);
  settings_ = new KeyedSection;
  settings_->setObjectName("layerSettingsSlot");
  column->addSpacing(4);
  column->addWidget(settings_);
  auto* coalescer = new Coalescer([this] { refresh(); }, this);
  connect(&state_, &AppState::changed, coalescer, &Coalescer::request);
  // Fills the section straight away, since no change has been signalled yet.
  refresh();
}

// Null while no layer is current.
LayerSettings* LayersSection::settings() const { return qobject_cast<LayerSettings*>(settings_->current()); }

void LayersSection::run(const char* command, const Json& arguments) {
  // A refusal shows nothing; the list stays as the view has it.
  (void)state_.run(command, arguments);
}

void LayersSection::refresh() {
  const Json& view = state_.view();
  const Json& layers = memberOf(view, "layers");
  const Json& counts = memberOf(view, "shapeCounts");
  // Stays empty when the view names no current layer, and an empty id matches no layer below.
  const std::string currentId = view.is_object() && view.contains("currentLayer") && view["currentLayer"].is_string()
                                    ? view["currentLayer"].get<std::string>()
                                    : std::string();
  // Without a list of layers everything stays as last shown, the editor included.
  if (!layers.is_array()) return;

  // The view's counts are an object kept in order, whose lookups are linear:
  // read once, so that thousands of layers (a drawing of as many colours)
  // are found in one step each.
  std::unordered_map<std::string, long long> countById;
  if (counts.is_object()) {
    for (auto entry = counts.begin(); entry != counts.end(); ++entry) {
      // Negative counts become 0, so the layer counts as unused.
      countById.emplace(entry.key(), std::max(0LL, layer_values::wholeValue(entry.value())));
    }
  }
  auto countOf = [&](const std::string& id) {
    const auto found = countById.find(id);
    return found == countById.end() ? 0LL : found->second;
  };
  // Each layer's id read once: a list may run to thousands.
  std::unordered_map<const Json*, std::string> idOf;
  // The keys are the addresses of the view's own entries, so they hold just as long as the view
  // stays unchanged; they must not be kept beyond this call.
  idOf.reserve(layers.size());
  for (const Json& layer : layers) idOf.emplace(&layer, layer_values::text(layer, "id").toStdString());
  std::vector<const Json*> used, unused;
  const Json* current = nullptr;
  bool anyUsed = false;
  for (const Json& layer : layers) {
    const std::string& id = idOf[&layer];
    if (countOf(id) > 0) anyUsed = true;
    // The first match wins. It is looked for in all layers, so a current layer without shapes is
    // found too.
    if (!current && !id.empty() && id == currentId) current = &layer;
  }
  for (const Json& layer : layers) {
    // Counts of 3, 0 and 1 put the second layer under the fold. With no shapes anywhere all layers
    // count as used, so a new drawing doesn't show an empty list over a fold.
    const bool isUsed = !anyUsed || countOf(idOf[&layer]) > 0;
    (isUsed ? used : unused).push_back(&layer);
  }

  const bool deletable = layers.size() >= 2;
  std::vector<widgets::CardRow> rows;
  // Gathers the rows of this pass; it takes the place of rows_ below, which drops the entries of
  // layers no longer listed.
  std::map<std::string, QPointer<LayerListRow>> kept;
  // Used for rows made now and for those made later. It holds deletable by value because a later
  // row is filled after this function has returned.
  const auto fill = [this, deletable](LayerListRow& row, const std::string& id, const Json& layer, long long count,
                                      bool isCurrent) {
    row.setAction([this, id] { run("currentLayer", Json{{"id", id}}); });
    std::function<void()> remove;
    if (deletable) remove = [this, id] { run("removeLayer", Json{{"id", id}}); };
    row.set(layer, count, isCurrent, std::move(remove));
  };
  auto rowFor = [&](const Json& layer) {
    const std::string& id = idOf[&layer];
    // Finds rows from earlier passes, including late ones once they have been made. Such a row is
    // kept wherever it stands in the list; the limit below applies to missing rows.
    QPointer<LayerListRow> row = rows_.count(id) ? rows_[id] : nullptr;
    if (!row && rows.size() >= widgets::eagerRows) {
      // Far down a long list: made once it comes into view, from the view
      // of then, which the next refresh would show anyway.
      rows.push_back(widgets::LaterRow{LayerListRow::rowHeight, [this, fill, id] {
                                         auto* made = new LayerListRow;
                                         const Json& now = state_.view();
                                         for (const Json& entry : memberOf(now, "layers")) {
                                           if (layer_values::text(entry, "id").toStdString() != id) continue;
                                           const Json& count = memberOf(memberOf(now, "shapeCounts"), id.c_str());
                                           const Json& currentNow = memberOf(now, "currentLayer");
                                           fill(*made, id, entry, std::max(0LL, layer_values::wholeValue(count)),
                                                currentNow.is_string() && currentNow.get<std::string>() == id);
                                           break;
                                         }
                                         // Noted here so that the next refresh reuses this row and
                                         // doesn't make another.
                                         rows_[id] = made;
                                         return made;
                                       }});
      return;
    }
    if (!row) row = new LayerListRow;
    fill(*row, id, layer, countOf(id), current == &layer);
    kept[id] = row;
    rows.push_back(row.data());
  };
  for (const Json* layer : used) rowFor(*layer);
  if (!unused.empty()) {
    QStringList names;
    for (const Json* layer : unused) names << layer_values::text(*layer, "name");
    // Null when the fold row was never made or has since been deleted; it is then made again.
    auto* fold = qobject_cast<widgets::GroupRow*>(fold_.data());
    if (!fold) {
      fold = new widgets::GroupRow({});
      fold->setObjectName("notUsed");
      fold->setTrailing(new Chevron);
      fold->setAction([this] {
        showUnused_ = !showUnused_;
        // Called directly, because folding changes nothing in the state and so brings no signal.
        refresh();
      });
      fold_ = fold;
    }
    fold->setLabel("Not used: " + names.join(", "));
    static_cast<Chevron*>(fold->trailing())->setDown(showUnused_);
    rows.push_back(static_cast<QWidget*>(fold));
    // When folded, a current layer without shapes has no row of its own in the list, yet its
    // editor still shows below.
    if (showUnused_)
      for (const Json* layer : unused) rowFor(*layer);
  }
  if (!add_) {
    auto* add = new widgets::ActionRow(widgets::Icon::Plus, "Add Layer", [this] { run("addLayer"); });
    add->setObjectName("addLayer");
    add_ = add;
  }
  rows.push_back(add_.data());
  // Must come before the card gets the rows: a late row writes itself into rows_, and replacing
  // the map afterwards would lose one made during that call.
  rows_ = std::move(kept);
  card_->setLazyRows(std::move(rows));

  if (!current) {
    // An empty key with nothing to build clears the editor's place.
    settings_->show({}, [](QWidget*) { return nullptr; });
    return;
  }
  const QString id = layer_values::text(*current, "id");
  // The layer's id is the key because an editor sends its patches to the id it was built with, so
  // another layer needs another editor.
  auto* editor = qobject_cast<LayerSettings*>(
      settings_->show(id, [this, current](QWidget*) { return new LayerSettings(state_, *current); }));
  // Brings the new values to an editor that was kept; for one just made it repeats the
  // constructor's refresh.
  if (editor) editor->setLayer(*current);
}
