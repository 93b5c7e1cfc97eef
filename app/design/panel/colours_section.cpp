/*
 * Lists a shape's colours, one row each, and lets the user move a colour to another layer.
 * ColoursSection finds its shape by id in the current view, pairs each colour with its layer and
 * hands both to a ColourRow, which turns them into the strings it paints. Choosing from a row's
 * menu only runs "colourLayer"; the row itself changes when a later refresh brings the new
 * mapping. rows_ runs parallel to the shape's colours, and a null there marks a row that is not
 * made yet.
 */
#include "app/design/panel/colours_section.hpp"

#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <exception>
#include <string>
#include <unordered_map>

#include "app/base/refresh.hpp"
#include "app/base/theme.hpp"
#include "app/design/canvas/canvas_shapes.hpp"
#include "app/state/app_state.hpp"
#include "app/widgets/choice_list.hpp"

namespace {

constexpr int rowInset = 16;
constexpr double swatchSide = 22;

// Gives an empty string when the member is not a string.
QString textOf(const Json& object, const char* key) {
  const Json& value = memberOf(object, key);
  return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString();
}

// A mode that is neither "fill" nor "image", an empty one included, reads as "Line".
QString modeLabel(const QString& mode) {
  if (mode == "fill") return "Fill";
  if (mode == "image") return "Image";
  return "Line";
}

// The power as a whole percentage, the fraction dropped.
QString wholePercent(double power) {
  // Casting a double that long long can't hold is undefined, so NaN and the infinities become 0
  // and the rest is held within ±1e15 before the cast. 79.9 gives "79".
  if (!std::isfinite(power)) power = 0;
  return QString::number(static_cast<long long>(std::trunc(std::clamp(power, -1e15, 1e15))));
}

}  // namespace

ColourRow::ColourRow(AppState& state, QWidget* parent) : TapControl(parent), state_(state) {
  setObjectName("colourRow");
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  setAction([this] { openMenu(); });
}

// The first layer with the entry's id wins; with no match the row is set without a layer. Each
// call walks the layers, which is why the section does its own lookup for many rows.
void ColourRow::setEntry(const Json& entry, const Json& layers) {
  const std::string id = textOf(entry, "layer").toStdString();
  const Json* found = nullptr;
  for (const Json& layer : layers) {
    if (textOf(layer, "id").toStdString() == id) {
      found = &layer;
      break;
    }
  }
  setEntryOnLayer(entry, found);
}

void ColourRow::setEntryOnLayer(const Json& entry, const Json* layer) {
  // hex_ and layer_ are stored ahead of the early return below. Two layers can share a name and
  // settings, and the row would then look unchanged while its menu has to check the new layer.
  hex_ = textOf(entry, "hex").toStdString();
  layer_ = textOf(entry, "layer").toStdString();
  const QString name = textOf(entry, "name");
  const Json& count = memberOf(entry, "paths");
  // A missing count reads as "0 paths"; only exactly 1 takes the singular.
  const long long paths = count.is_number() ? count.get<long long>() : 0;
  Shown shown{
      QString::fromStdString(hex_), name + " · " + QString::number(paths) + (paths == 1 ? " path" : " paths"), {}, {}};
  if (layer) {
    shown.layer = textOf(*layer, "name");
    shown.detail = modeLabel(textOf(*layer, "mode")) + " · " + theme::fmt(canvas::number(*layer, "speed")) +
                   " mm/min · " + wholePercent(canvas::number(*layer, "power")) + " %";
  }
  colourName_ = name;
  if (shown == shown_) return showTip();
  shown_ = std::move(shown);
  showTip();
  // Gaining or losing the detail line changes the size hint's height between 60 and 44, so the
  // layout has to be told as well as the painter.
  updateGeometry();
  update();
}

QSize ColourRow::sizeHint() const { return {300, heightFor(!shown_.detail.isEmpty())}; }

// The entries are built from the view at the moment of the tap. The result is either a ChoiceList
// or a QMenu, hence the plain QWidget return type.
QWidget* ColourRow::openMenu() {
  const Json& layers = memberOf(state_.view(), "layers");
  // Captures only the row, and is copied into the callbacks below, which run after this method has
  // returned.
  const auto chooseLayer = [this](const std::string& id) {
    // A refusal is not shown: the colour stays on its layer.
    try {
      (void)state_.run("colourLayer", Json{{"colour", hex_}, {"layer", id}});
    } catch (const std::exception&) {
    }
  };
  if (widgets::tooLongForAMenu(this, layers.size())) {
    widgets::ChoiceList::Entries entries;
    entries.reserve(layers.size());
    for (const Json& layer : layers) entries.emplace_back(textOf(layer, "id"), textOf(layer, "name"));
    return widgets::ChoiceList::open(this, entries, QString::fromStdString(layer_),
                                     [chooseLayer](const QString& id) { chooseLayer(id.toStdString()); });
  }
  auto* menu = new QMenu(this);
  menu->setObjectName("colourLayerMenu");
  menu->setAttribute(Qt::WA_DeleteOnClose);
  for (const Json& layer : layers) {
    // The id is copied for the handler, because the layer it came from belongs to a view that may
    // be replaced while the menu is open.
    const std::string id = textOf(layer, "id").toStdString();
    QAction* entry = menu->addAction(textOf(layer, "name"));
    entry->setFont(widgets::kitFont(15));
    entry->setCheckable(true);
    entry->setChecked(id == layer_);
    connect(entry, &QAction::triggered, this, [chooseLayer, id] { chooseLayer(id); });
  }
  // The menu's right edge meets the row's: a 200 px menu under a 320 px row starts at x = 120.
  // popup() returns at once, so the menu lives on the heap and deletes itself on closing.
  menu->popup(mapToGlobal(QPoint(width() - menu->sizeHint().width(), height())));
  return menu;
}

// The layer's name gives way to the colour's name and count: it keeps what
// they leave, and at least a few letters.
double ColourRow::layerRoom() const {
  const QFontMetricsF metrics(widgets::kitFont(17));
  const double whole = metrics.horizontalAdvance(shown_.layer);
  const double textLeft = rowInset + swatchSide + 12;
  const double chevronX = width() - rowInset - 6;
  // The 14 is the gap before the chevron and the 8 the gap between the two texts. In a 300 px row
  // the text starts at 50 and the chevron sits at 278, which leaves 206 less the title's width.
  const double left = chevronX - 14 - 8 - textLeft - metrics.horizontalAdvance(shown_.title);
  // With a layer name 90 px wide and "Layer" 40 px, a title that leaves 56 px gives 56, and one
  // that leaves 16 px gives 40. A name shorter than that minimum never gets more than its own
  // width.
  return std::min(whole, std::max(left, std::min(whole, metrics.horizontalAdvance("Layer"))));
}

QString ColourRow::drawnLayer() const {
  return QFontMetricsF(widgets::kitFont(17)).elidedText(shown_.layer, Qt::ElideMiddle, layerRoom());
}

void ColourRow::showTip() {
  // Compares the same widths as drawnLayer() uses, so the full name joins the tip just when the
  // row has to shorten it.
  const bool cut = !shown_.layer.isEmpty() && layerRoom() < QFontMetricsF(widgets::kitFont(17)).horizontalAdvance(shown_.layer);
  setToolTip("Layer for " + colourName_ + (cut ? ": " + shown_.layer : QString()));
}

void ColourRow::resizeEvent(QResizeEvent* event) {
  // The room for the layer's name depends on the row's width, so a resize can start or end the cut
  // without any new data.
  TapControl::resizeEvent(event);
  showTip();
}

void ColourRow::paintContent(QPainter& painter) {
  if (pressed()) painter.fillRect(rect(), QColor(0, 0, 0, 20));
  painter.setRenderHint(QPainter::Antialiasing);
  // The swatch, with a thin grey edge so that white shows.
  const QRectF swatch(rowInset, (height() - swatchSide) / 2, swatchSide, swatchSide);
  // The half-pixel inset used below keeps the 1 px outline inside the swatch's square.
  painter.setPen(QPen(QColor(0, 0, 0, 60), 1));
  painter.setBrush(canvas::hexColour(shown_.hex.toStdString()));
  painter.drawRoundedRect(swatch.adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);

  // The layer's name and the chevron at the right.
  const QFont nameFace = widgets::kitFont(17);
  const QFontMetricsF nameMetrics(nameFace);
  const double chevronX = width() - rowInset - 6;
  // The layer's block is measured first because the title and detail get what remains to its left.
  // The 14 below is the same gap that layerRoom() subtracts, so they must change together.
  const double layerWidth = layerRoom();
  const double layerLeft = chevronX - 14 - layerWidth;
  painter.setFont(nameFace);
  painter.setPen(widgets::secondaryText);
  painter.drawText(QRectF(layerLeft, 0, layerWidth, height()), Qt::AlignVCenter | Qt::AlignRight,
                   drawnLayer());
  QPen chevron(widgets::secondaryText, 1.6);
  chevron.setCapStyle(Qt::RoundCap);
  painter.setPen(chevron);
  painter.setBrush(Qt::NoBrush);
  const double y = height() / 2.0;
  widgets::drawUpDownChevron(painter, chevronX, y);

  // The colour's name and count, and the layer's settings under them.
  const double left = swatch.right() + 12;
  // The text starts at 16 + 22 + 12 = 50, as in layerRoom(). A narrow row can leave less than
  // nothing, hence the floor of 0.
  const double textWidth = std::max(0.0, layerLeft - 8 - left);
  const QFont detailFace = widgets::kitFont(13);
  const QFontMetricsF detailMetrics(detailFace);
  // The title and detail are centred as one block with 2 px between them; without a detail the
  // title is centred alone.
  const double total = nameMetrics.height() + (shown_.detail.isEmpty() ? 0 : 2 + detailMetrics.height());
  const double top = (height() - total) / 2;
  painter.setFont(nameFace);
  painter.setPen(widgets::bodyText);
  painter.drawText(QRectF(left, top, textWidth, nameMetrics.height()), Qt::AlignVCenter | Qt::AlignLeft,
                   nameMetrics.elidedText(shown_.title, Qt::ElideRight, textWidth));
  if (shown_.detail.isEmpty()) return;
  painter.setFont(detailFace);
  painter.setPen(widgets::secondaryText);
  painter.drawText(QRectF(left, top + nameMetrics.height() + 2, textWidth, detailMetrics.height()),
                   Qt::AlignVCenter | Qt::AlignLeft,
                   detailMetrics.elidedText(shown_.detail, Qt::ElideRight, textWidth));
}

// Keeps the shape's id rather than the shape, since the entry belongs to a view that later ones
// replace.
ColoursSection::ColoursSection(AppState& state, const Json& shape, QWidget* parent)
    : QWidget(parent), state_(state), shapeId_(textOf(shape, "id").toStdString()) {
  setObjectName("coloursSection");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  card_ = new widgets::GroupCard({}, this);
  column->addWidget(widgets::sectionHeader("Colours", this));
  column->addWidget(card_);
  column->addWidget(
      widgets::footnote("Each colour burns with its layer's mode, speed and power. Change those under Layers.", this));
  showColours(memberOf(shape, "colours"));
  auto* coalescer = new Coalescer([this] { refresh(); }, this);
  connect(&state_, &AppState::changed, coalescer, &Coalescer::request);
}

void ColoursSection::refresh() {
  // The shape gone from the view: the panel is about to drop this section.
  for (const Json& shape : memberOf(state_.view(), "shapes")) {
    if (textOf(shape, "id").toStdString() == shapeId_) return showColours(memberOf(shape, "colours"));
  }
}

void ColoursSection::showColours(const Json& colours) {
  const std::size_t count = colours.is_array() ? colours.size() : 0;
  // Each layer found by its id once, not once per colour.
  std::unordered_map<std::string, const Json*> layers;
  for (const Json& layer : memberOf(state_.view(), "layers")) {
    // try_emplace keeps the first layer of a repeated id, the same one the searches in setEntry()
    // and showColourNow() stop at. The pointers lead into the current view and must not be kept
    // beyond this call.
    const Json& id = memberOf(layer, "id");
    if (id.is_string()) layers.try_emplace(id.get<std::string>(), &layer);
  }
  // Has to be worked out before rows_ is resized. It holds only when the count is unchanged and
  // each row exists, so the rows can be updated in place. Growing adds nulls, which the loop below
  // treats as rows to make.
  const bool sameRows = rows_.size() == count &&
                        std::all_of(rows_.begin(), rows_.end(), [](const ColourRow* row) { return row != nullptr; });
  // Rows past the colours are dropped by the card.
  rows_.resize(count, nullptr);
  std::vector<widgets::CardRow> cardRows;
  cardRows.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const Json& layerId = memberOf(colours[i], "layer");
    const auto found = layerId.is_string() ? layers.find(layerId.get<std::string>()) : layers.end();
    const Json* layer = found == layers.end() ? nullptr : found->second;
    // Only a missing row at or past eagerRows is put off; one already made is kept and updated
    // wherever it stands.
    if (!rows_[i] && i >= widgets::eagerRows) {
      // Far down a long list: made once it comes into view, from the view
      // of then, which the next refresh would show anyway.
      cardRows.push_back(widgets::LaterRow{ColourRow::heightFor(layer != nullptr), [this, i] {
                                             // Runs when the card asks for the row, perhaps much
                                             // later, so it carries just the index and looks the
                                             // colour up again. Storing the row in rows_ lets
                                             // later refreshes update it.
                                             auto* made = new ColourRow(state_);
                                             showColourNow(*made, i);
                                             rows_[i] = made;
                                             return made;
                                           }});
      continue;
    }
    if (!rows_[i]) rows_[i] = new ColourRow(state_);
    rows_[i]->setEntryOnLayer(colours[i], layer);
    cardRows.push_back(rows_[i]);
  }
  // The card is left alone only when all rows existed and none is still waiting in it; otherwise
  // it gets the new list.
  if (!sameRows || card_->laterCount() > 0) card_->setLazyRows(std::move(cardRows));
}

// Finds the shape, colour and layer afresh, as the view may have changed since the row was put
// off. If the shape is gone or now has fewer colours, the row stays empty.
void ColoursSection::showColourNow(ColourRow& row, std::size_t index) const {
  const Json& view = state_.view();
  for (const Json& shape : memberOf(view, "shapes")) {
    if (textOf(shape, "id").toStdString() != shapeId_) continue;
    const Json& colours = memberOf(shape, "colours");
    if (!colours.is_array() || index >= colours.size()) return;
    const std::string layerId = textOf(colours[index], "layer").toStdString();
    const Json* layer = nullptr;
    for (const Json& entry : memberOf(view, "layers")) {
      if (textOf(entry, "id").toStdString() == layerId) {
        layer = &entry;
        break;
      }
    }
    row.setEntryOnLayer(colours[index], layer);
    return;
  }
}

std::vector<ColourRow*> ColoursSection::rows() {
  // Asking the card for a row makes a postponed one, and its callback fills the matching null in
  // rows_, so this loop must finish before rows_ is returned.
  for (int i = 0; i < card_->rowCount(); ++i) (void)card_->row(i);
  return rows_;
}
