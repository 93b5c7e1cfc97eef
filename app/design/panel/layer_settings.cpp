/*
 * Edits one layer's burn settings in a card whose rows depend on the layer's mode. refresh()
 * gathers the rows from top to bottom and hands them to the card, while held() lets a row live on
 * from one refresh to the next, so a field in use isn't replaced. An edit leaves through set() as
 * a patch to the state and doesn't touch layer_; the new value comes back when the owner calls
 * setLayer(). PowerSlider sends its patches between onBegin and onEnd, so whatever cuts a drag
 * short has to reach finish().
 */
#include "app/design/panel/layer_settings.hpp"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "app/base/theme.hpp"
#include "app/design/canvas/canvas_shapes.hpp"
#include "app/design/controls/layer_values.hpp"
#include "app/design/controls/panel_controls.hpp"
#include "app/design/panel/materials_menu.hpp"
#include "app/state/app_state.hpp"
#include "app/widgets/fields.hpp"
#include "app/widgets/kit.hpp"

namespace {

using layer_values::on;
using layer_values::real;
using layer_values::text;
using layer_values::whole;

constexpr const char* lineNote =
    "Kerf offset moves cuts out from each part and into its holes, so parts come out at the drawn size — half the "
    "width the beam burns away. Tabs leave short uncut gaps that hold parts in the sheet. Holes are always cut before "
    "the part around them.";
constexpr const char* fillNote = "Cross-hatch adds a second set of lines at right angles: darker, more even fills.";

QColor colourOf(const Json& layer) { return canvas::hexColour(text(layer, "colorHex").toStdString()); }

// Drawn at twice the size for sharp edges on dense screens: side 16 gives 32 by 32 pixels. The
// ratio of 2 is set before the painter starts, so the drawing below still counts in units of 0 to
// 16.
QPixmap dotPicture(const QColor& colour, int side) {
  QPixmap picture(side * 2, side * 2);
  picture.setDevicePixelRatio(2);
  picture.fill(Qt::transparent);
  QPainter painter(&picture);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(colour);
  painter.drawEllipse(QRectF(1, 1, side - 2, side - 2));
  return picture;
}

// A round dot in one colour.
class Dot : public QWidget {
 public:
  Dot(double side, QWidget* parent = nullptr) : QWidget(parent), side_(side) { setFixedSize(int(side), int(side)); }
  void setColour(const QColor& colour) {
    // The same colour again costs no repaint; refresh() passes the colour whether or not it
    // changed.
    if (colour == colour_) return;
    colour_ = colour;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour_);
    // Half a unit in from the edge, so the smoothed rim isn't cut off: side 10 gives a circle 9
    // wide.
    painter.drawEllipse(QRectF(0.5, 0.5, side_ - 1, side_ - 1));
  }

 private:
  double side_;
  QColor colour_;
};

// The layer's colour as a ring round a dot; a tap opens the colours.
class ColourRing : public widgets::TapControl {
 public:
  explicit ColourRing(QWidget* parent = nullptr) : TapControl(parent) {
    setObjectName("colourRing");
    setToolTip("Colour");
  }
  void setColour(const QColor& colour) {
    if (colour == colour_) return;
    colour_ = colour;
    update();
  }
  QSize sizeHint() const override { return {30, 30}; }

 protected:
  void paintContent(QPainter& painter) override {
    // At 30 by 30 the box is 26 wide. The ring's line is 2 thick and centred on a circle 24 wide,
    // so it just fills the box and leaves 22 inside; the dot is 16 wide, which leaves a gap of 3
    // all round.
    const QRectF box = QRectF(rect()).adjusted(2, 2, -2, -2);
    painter.setPen(QPen(colour_, 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(box.adjusted(1, 1, -1, -1));
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour_);
    painter.drawEllipse(box.adjusted(5, 5, -5, -5));
  }

 private:
  QColor colour_;
};

QLabel* greyText(const QString& shown) {
  auto* label = new QLabel(shown);
  label->setFont(widgets::kitFont(17));
  QPalette grey = label->palette();
  grey.setColor(QPalette::WindowText, widgets::secondaryText);
  label->setPalette(grey);
  return label;
}

// "Power" and its whole percent over the slider.
class PowerRow : public QWidget {
 public:
  PowerRow() {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 8, 16, 6);
    column->setSpacing(2);
    auto* line = new QHBoxLayout;
    auto* label = new QLabel("Power");
    label->setFont(widgets::kitFont(17));
    shown = new QLabel;
    shown->setObjectName("powerText");
    shown->setFont(widgets::kitFont(17));
    line->addWidget(label);
    line->addStretch(1);
    line->addWidget(shown);
    column->addLayout(line);
    slider = new PowerSlider;
    slider->setObjectName("powerSlider");
    column->addWidget(slider);
  }
  // Open to powerRow(), which writes the percent here and wires the slider's callbacks.
  QLabel* shown;
  PowerSlider* slider;
};

}  // namespace

// --- PowerSlider

PowerSlider::PowerSlider(QWidget* parent) : QWidget(parent) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // Room for the knob, 22 high, and its shadow, which reaches 1.5 below it: at height 28 the knob
  // spans 3 to 25.
  setFixedHeight(28);
}

PowerSlider::~PowerSlider() = default;

void PowerSlider::setValue(double value) {
  // The patches of a drag come back through the owner's refresh; taking them here could pull the
  // knob away from the pointer.
  if (dragging_) return;
  // NaN is caught first because clamp would let it through, and the knob would have no position.
  // Otherwise -5 shows as 0 and 130 as 100, while a fraction such as 42.6 is kept until the slider
  // is moved.
  const double shown = std::isnan(value) ? 0 : std::clamp(value, 0.0, 100.0);
  if (shown == value_) return;
  value_ = shown;
  update();
}

// The bar starts and ends half a knob in from the edges, so the knob stays inside the widget at 0
// and at 100. A width of 240 gives a bar from 11 to 229. It is at least 1 wide because moveTo()
// divides by its width.
QRectF PowerSlider::track() const {
  constexpr double knob = 22;
  return {knob / 2, height() / 2.0 - 2, std::max(1.0, width() - knob), 4};
}

void PowerSlider::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF bar = track();
  // The knob's centre: on a bar from 11 to 229, a value of 50 lies at 11 + 109 = 120.
  const double x = bar.left() + bar.width() * value_ / 100;
  widgets::fillRounded(painter, bar, theme::sliderInactive, 2);
  widgets::fillRounded(painter, QRectF(bar.left(), bar.top(), x - bar.left(), bar.height()), widgets::accent, 2);
  const QRectF knob(x - 11, height() / 2.0 - 11, 22, 22);
  // White on the white card: a shadow and a hairline ring set it off.
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0, 0, 0, 35));
  painter.drawEllipse(knob.translated(0, 1.5));
  painter.setPen(QPen(QColor(0, 0, 0, 45), 0.75));
  painter.setBrush(Qt::white);
  painter.drawEllipse(knob.adjusted(0.5, 0.5, -0.5, -0.5));
}

// Turns a pointer position into a whole percent; positions past the ends count as 0 or 100. On a
// bar from 11 to 229, x = 66 gives 55 / 218 = 0.252, so 25.
void PowerSlider::moveTo(double x) {
  const QRectF bar = track();
  const double fraction = std::clamp((x - bar.left()) / bar.width(), 0.0, 1.0);
  const double rounded = std::round(fraction * 100);  // one of 100 divisions
  value_ = rounded;
  update();
  // Many mouse moves fall within one percent; they would otherwise send the same patch again and
  // again.
  if (rounded == sent_) return;
  sent_ = rounded;
  if (onChange) onChange(int(rounded));
}

void PowerSlider::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  // A press while a drag runs (its release was lost) ends that drag first.
  finish();
  // Set before onBegin, so a refresh that onBegin may set off can't change the value under the
  // press.
  dragging_ = true;
  // Starts from the value shown, so a press that lands on the same percent sends no change. From a
  // fractional 42.6, a press that rounds to 43 does send 43.
  sent_ = value_;
  // Must come before moveTo(), whose first onChange belongs inside the change that opens here.
  if (onBegin) onBegin();
  moveTo(event->position().x());
}

void PowerSlider::mouseMoveEvent(QMouseEvent* event) {
  if (dragging_) moveTo(event->position().x());
}

void PowerSlider::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !dragging_) return;
  // The last position is sent before finish(), so it still belongs to the same change.
  moveTo(event->position().x());
  finish();
}

// A hidden slider may never get its release, which would leave the change open.
void PowerSlider::hideEvent(QHideEvent* event) {
  finish();
  QWidget::hideEvent(event);
}

void PowerSlider::finish() {
  if (!dragging_) return;
  // Cleared before onEnd, so a refresh started from there can set the value again and a second
  // finish() does nothing.
  dragging_ = false;
  if (onEnd) onEnd();
}

// --- LayerSettings

LayerSettings::LayerSettings(AppState& state, Json layer, QWidget* parent)
    : QWidget(parent), state_(state), layer_(std::move(layer)) {
  setObjectName("layerSettings");
  // Read once and used for all later patches, so setLayer() must be given this same layer.
  id_ = text(layer_, "id").toStdString();
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  column->addWidget(header());
  card_ = new widgets::GroupCard;
  card_->setObjectName("layerSettingsCard");
  column->addWidget(card_);
  note_ = widgets::footnote({});
  note_->setObjectName("layerNote");
  column->addWidget(note_);
  // Comes last: it writes to the header's widgets, the card and the note, which must all exist by
  // now.
  refresh();
}

LayerSettings::~LayerSettings() {
  // A drag cut short by the editor going still closes its undo step.
  if (slider_) slider_->finish();
}

QWidget* LayerSettings::header() {
  auto* line = new QWidget;
  line->setObjectName("layerSettingsHeader");
  auto* row = new QHBoxLayout(line);
  row->setContentsMargins(4, 0, 4, 0);
  row->setSpacing(8);
  auto* dot = new Dot(10);
  // Kept as a plain QWidget, since Dot is known in this file alone; refresh() casts it back.
  dot_ = dot;
  editing_ = new QLabel;
  editing_->setObjectName("editingTitle");
  editing_->setFont(widgets::kitFont(15, QFont::DemiBold));
  materials_ = new MaterialsMenu(state_, layer_);
  row->addWidget(dot);
  row->addWidget(editing_, 1);
  row->addWidget(materials_);
  return line;
}

// Each string serves three times: as the menu entry's text, as the colour of its dot and as the
// colorHex value sent.
const QStringList& LayerSettings::colours() {
  static const QStringList offered{"#E5383B", "#1E88E5", "#F59E0B", "#2E7D32", "#8E24AA", "#00ACC1",
                                   "#6D4C41", "#D81B60", "#7CB342", "#5E35B1", "#000000", "#757575"};
  return offered;
}

// 25.4 mm to the inch: an interval of 0.3 gives 84.67, shown as 85. The test is written as
// !(interval > 0) so that NaN fails it too, and an interval so tiny that the division overflows is
// caught by isfinite.
QString LayerSettings::resolution(double interval) {
  const double dpi = 25.4 / interval;
  if (!(interval > 0) || !std::isfinite(dpi)) return "—";
  return theme::fmt(std::round(dpi)) + " DPI";
}

// Lines turned by 180 degrees look the same, so the rest is enough: 190 gives 10, -190 gives -10
// and 180 gives 0.
double LayerSettings::hatchAngle(double typed) {
  return std::fmod(typed, 180.0) + 0.0;  // + 0.0: no "-0" for -180
}

void LayerSettings::setLayer(Json layer) {
  layer_ = std::move(layer);
  refresh();
}

void LayerSettings::set(Json patch, bool live) {
  // A refused patch shows nothing; the next refresh shows the layer as it is.
  refused_ = !state_.run("updateLayer", Json{{"id", id_}, {"patch", std::move(patch)}, {"live", live}}).empty();
}

// Returns the row kept under this name, or makes it if there is none or the card has deleted it.
// make runs just for a new row, so callers set whatever may change after this call. A name must
// stand for the same Row type throughout, because the cast at the end isn't checked.
template <class Row>
Row* LayerSettings::held(const QString& name, const std::function<Row*()>& make) {
  QPointer<QWidget>& slot = rows_[name];
  if (!slot) {
    slot = make();
    slot->setObjectName(name);
  }
  return static_cast<Row*>(slot.data());
}

// Read from the card's layout because rows_ is sorted by name and doesn't know the order shown.
QStringList LayerSettings::rowNames() const {
  QStringList names;
  if (QLayout* layout = card_->layout())
    for (int i = 0; i < layout->count(); ++i)
      if (QWidget* row = layout->itemAt(i)->widget()) names << row->objectName();
  return names;
}

// isVisibleTo() asks whether the note would show within this editor, so the answer also holds
// while the editor itself isn't on screen.
QString LayerSettings::note() const { return note_->isVisibleTo(this) ? note_->text() : QString(); }

QWidget* LayerSettings::numberRow(const char* key, const QString& label, const QString& unit,
                                  std::optional<double> minimum, Send send) {
  auto* field = held<widgets::NumberField>(QString("layer_") + key, [&] {
    auto* made = new widgets::NumberField(label, real(layer_, key), unit, minimum, nullptr);
    // The callback needs the field it belongs to, so the field is made without one first. The
    // pointer is guarded because send can lead to a refresh that deletes the row, hence the second
    // check after it.
    QPointer<widgets::NumberField> self(made);
    made->set(label, real(layer_, key), unit, minimum, [this, self, send](double value) {
      if (!self) return;
      send(value, *self);
      // A refused number goes back to the layer's own, which no refresh would bring back.
      if (refused_ && self) self->field()->setText(theme::fmt(self->value()));
    });
    return made;
  });
  // A kept row gets a new value here but keeps its first callback, so send must not capture
  // anything that changes between refreshes.
  field->setValue(real(layer_, key));
  return field;
}

QWidget* LayerSettings::plainNumber(const char* key, const QString& label, const QString& unit,
                                    std::optional<double> minimum) {
  const std::string patchKey = key;
  return numberRow(key, label, unit, minimum,
                   [this, patchKey](double value, widgets::NumberField&) { set(Json{{patchKey, value}}); });
}

QWidget* LayerSettings::cappedNumber(const char* key, const QString& label, const QString& unit, double maximum) {
  const std::string patchKey = key;
  return numberRow(key, label, unit, 0.0, [this, patchKey, maximum](double value, widgets::NumberField& field) {
    // With a maximum of 2, a typed 1.5 goes out as it is, and 3 goes out as the integer 2. The
    // maximum has to be whole, since the cast would cut 2.5 to 2.
    if (!(value > maximum)) return set(Json{{patchKey, value}});
    set(Json{{patchKey, static_cast<long long>(maximum)}});
    // The layer may already hold the maximum, and then no new value would come to replace the
    // typed text. If the patch was refused, numberRow() writes the layer's own number over this.
    field.field()->setText(theme::fmt(maximum));
  });
}

QWidget* LayerSettings::switchRow(const char* key, const QString& label) {
  auto* row = held<widgets::SwitchRow>(QString("layer_") + key, [&] { return new widgets::SwitchRow(label, false, nullptr); });
  const std::string patchKey = key;
  row->set(label, on(layer_, key), [this, patchKey](bool value) { set(Json{{patchKey, value}}); });
  return row;
}

QWidget* LayerSettings::colourRow() {
  auto* colour = held<widgets::GroupRow>("layer_colorHex", [&] {
    auto* row = new widgets::GroupRow("Colour");
    auto* ring = new ColourRing;
    ring->setAction([this, ring] {
      // Built anew for each tap and deleted when it closes.
      auto* menu = new QMenu(this);
      menu->setObjectName("layerColours");
      menu->setAttribute(Qt::WA_DeleteOnClose);
      for (const QString& hex : colours()) {
        QAction* choice = menu->addAction(QIcon(dotPicture(canvas::hexColour(hex.toStdString()), 16)), hex);
        // Queued, so the patch runs after the menu has dealt with the click; with this as
        // receiver, it is dropped if the editor goes first.
        connect(choice, &QAction::triggered, this, [this, hex] { set(Json{{"colorHex", hex.toStdString()}}); },
                Qt::QueuedConnection);
      }
      menu->popup(ring->mapToGlobal(QPoint(0, ring->height())));
    });
    row->setTrailing(ring);
    return row;
  });
  static_cast<ColourRing*>(colour->trailing())->setColour(colourOf(layer_));
  return colour;
}

QWidget* LayerSettings::powerRow() {
  auto* power = held<PowerRow>("layer_power", [&] {
    auto* row = new PowerRow;
    slider_ = row->slider;
    row->slider->onBegin = [this] { (void)state_.run("beginChange"); };
    // Sent as live, unlike the other controls' patches, since many of them may come within one
    // drag.
    row->slider->onChange = [this](int percent) { set(Json{{"power", percent}}, true); };
    row->slider->onEnd = [this] { (void)state_.run("endChange"); };
    return row;
  });
  // The text follows the layer even during a drag, when the slider ignores setValue().
  power->shown->setText(layer_values::wholeText(real(layer_, "power")) + " %");
  power->slider->setValue(real(layer_, "power"));
  return power;
}

void LayerSettings::commonRows(std::vector<QWidget*>& rows) {
  rows.push_back(held<QWidget>("layer_name", [&] {
    auto* name = new widgets::NameField(text(layer_, "name"),
                                        [this](const QString& typed) { set(Json{{"name", typed.toStdString()}}); });
    return panels::insetRow(name, 0, 0);
  }));
  rows.push_back(colourRow());
  auto* modes = held<QWidget>("layer_mode", [&] {
    auto* segmented = new widgets::Segmented({}, {}, nullptr);
    segmented->setObjectName("modeChoice");
    return panels::insetRow(segmented);
  });
  // insetRow() hands back a wrapper, and that is what held() keeps, so the choice inside has to be
  // found by its name.
  modes->findChild<widgets::Segmented*>("modeChoice")
      ->set({{"line", "Line"}, {"fill", "Fill"}, {"image", "Image"}}, text(layer_, "mode"),
            [this](const QString& chosen) { set(Json{{"mode", chosen.toStdString()}}); });
  rows.push_back(modes);
  rows.push_back(plainNumber("speed", "Speed", "mm/min", 1.0));
  rows.push_back(powerRow());
}

// Shared by fill and image; an image stops before the angle and cross-hatch rows.
void LayerSettings::scanRows(std::vector<QWidget*>& rows, bool fill) {
  rows.push_back(plainNumber("interval", "Line interval", "mm", 0.02));
  auto* dpi = held<widgets::GroupRow>("layer_resolution", [] {
    auto* row = new widgets::GroupRow("Resolution");
    row->setTrailing(greyText({}));
    return row;
  });
  static_cast<QLabel*>(dpi->trailing())->setText(resolution(real(layer_, "interval")));
  rows.push_back(dpi);
  rows.push_back(plainNumber("overscan", "Overscan", "mm", 0.0));
  rows.push_back(switchRow("bidirectional", "Burn both directions"));
  if (!fill) return;
  rows.push_back(numberRow("hatchAngle", "Angle", "°", std::nullopt, [this](double value, widgets::NumberField& field) {
    // Typing 190 sends 10, and the field is then changed to 10 to match.
    const double sent = hatchAngle(value);
    set(Json{{"hatchAngle", sent}});
    if (sent != value) field.field()->setText(theme::fmt(sent));
  }));
  rows.push_back(switchRow("crossHatch", "Cross-hatch"));
}

void LayerSettings::lineRows(std::vector<QWidget*>& rows) {
  rows.push_back(cappedNumber("morvOffset", "Kerf offset", "mm", 2));
  const long long tabs = whole(layer_, "tabCount");
  // The limits and the text here are placeholders until set() below.
  auto* stepper = held<widgets::StepperRow>("layer_tabCount", [] { return new widgets::StepperRow({}, 0, 0, 12, nullptr); });
  // Clamped just past the range: only the button back towards it works.
  stepper->set(tabs == 0 ? QString("Tabs: none") : "Tabs: " + QString::number(tabs) + " per shape",
               int(std::clamp(tabs, -1LL, 13LL)), 0, 12, [this](int count) { set(Json{{"tabCount", count}}); });
  rows.push_back(stepper);
  // Left out when there are no tabs, so going from 0 to 1 tab brings this row in at the next
  // refresh.
  if (tabs > 0) rows.push_back(plainNumber("tabWidth", "Tab width", "mm", 0.1));
}

void LayerSettings::imageRows(std::vector<QWidget*>& rows) {
  auto* dither = held<widgets::GroupRow>("layer_dither", [this] {
    auto* row = new widgets::GroupRow("Dither");
    auto* choice = new QComboBox;
    choice->setObjectName("ditherChoice");
    choice->setFont(widgets::kitFont(15));
    widgets::passWheelOn(choice);
    for (const auto& [key, label] : layer_values::dithers) choice->addItem(label, QString(key));
    // activated comes from the user's choice alone. setCurrentIndex() below doesn't raise it, so a
    // refresh never sends a patch back.
    connect(choice, &QComboBox::activated, this, [this, choice](int index) {
      set(Json{{"dither", choice->itemData(index).toString().toStdString()}});
    });
    row->setTrailing(choice);
    return row;
  });
  auto* choice = static_cast<QComboBox*>(dither->trailing());
  // A dither that isn't in the list gives -1, which leaves the box with nothing chosen.
  choice->setCurrentIndex(choice->findData(text(layer_, "dither")));
  rows.push_back(dither);
  if (text(layer_, "dither") == "grayscale") rows.push_back(cappedNumber("minPower", "Lightest grey power", "%", 100));
  rows.push_back(switchRow("invert", "Invert"));
}

void LayerSettings::passRows(std::vector<QWidget*>& rows) {
  const long long passes = whole(layer_, "passes");
  auto* stepper = held<widgets::StepperRow>("layer_passes", [] { return new widgets::StepperRow({}, 1, 1, 20, nullptr); });
  // The text gives the stored count, while the stepper's own value may lie one step outside 1 to
  // 20: 35 passes read as 35 but count as 21.
  stepper->set("Passes: " + QString::number(passes), int(std::clamp(passes, 0LL, 21LL)), 1, 20,
               [this](int count) { set(Json{{"passes", count}}); });
  rows.push_back(stepper);
  if (passes > 1) rows.push_back(cappedNumber("zStep", "Lower each pass (Z)", "mm", 10));
  rows.push_back(switchRow("airAssist", "Air assist"));
  rows.push_back(switchRow("output", "Burn this layer"));
  rows.push_back(switchRow("visible", "Show"));
}

void LayerSettings::refresh() {
  const QString mode = text(layer_, "mode");
  // A mode other than these three gets just the common and pass rows, and no note.
  const bool line = mode == "line", fill = mode == "fill", image = mode == "image";
  static_cast<Dot*>(dot_)->setColour(colourOf(layer_));
  editing_->setText("Editing: " + text(layer_, "name"));
  materials_->setLayer(layer_);

  std::vector<QWidget*> rows;
  commonRows(rows);
  if (fill || image) scanRows(rows, fill);
  if (line) lineRows(rows);
  if (image) imageRows(rows);
  passRows(rows);
  // The slots can be cleared out only after this call, which is where the card drops the rows left
  // out.
  card_->setRows(rows);
  // Rows left out were deleted by the card; their slots are empty now.
  std::erase_if(rows_, [](const auto& entry) { return entry.second.isNull(); });

  note_->setText(line ? lineNote : fill ? fillNote : "");
  note_->setVisible(line || fill);
}
