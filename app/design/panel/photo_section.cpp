/*
 * Shows one picture as the laser will burn it and turns slider drags into tone commands for the
 * engine. Control runs in a ring: a slider sends a whole tone, and refresh, run when the view
 * changes, takes the shape's newer entry and updates the rows, the Reset button, the footnote and
 * the preview. The preview is the slow branch, so it passes through a delay, a wait for the state
 * to be idle and a background call before a picture comes back. One string, lastKey_, ties these
 * stages together: each compares its own key with it and gives up when a newer request has
 * replaced it.
 */
#include "app/design/panel/photo_section.hpp"

#include <QByteArray>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>

#include "app/base/background.hpp"
#include "app/base/engine.hpp"
#include "app/design/controls/picture_controls.hpp"
#include "app/design/panel/layer_settings.hpp"
#include "app/design/sheets/photo_prep_sheet.hpp"
#include "app/design/sheets/trace_sheet.hpp"
#include "app/state/app_scope.hpp"
#include "app/state/app_state.hpp"
#include "app/widgets/kit.hpp"

namespace {

// The quiet time after the last change before a preview is asked for.
constexpr int previewDelayMs = 120;
// Sent to the engine as the longest side wanted. pictureOf accepts up to four times this, 2000
// pixels a side, before it calls an answer unusable.
constexpr int previewSide = 500;
const QColor lightWood{0xE8, 0xCF, 0xA6};

// A missing key, a value that is not a number and a map that is not an object all give the
// fallback, so callers need no checks of their own.
double realOf(const Json& map, const char* key, double fallback) {
  if (!map.is_object()) return fallback;
  const auto found = map.find(key);
  return found != map.end() && found->is_number() ? found->get<double>() : fallback;
}

// Rounds to whole percents, halves away from zero: 0.254 reads "25 %" and -0.5 reads "-50 %".
QString percent(double value) { return QString::number(std::lround(value * 100)) + " %"; }
QString twoDecimals(double value) { return QString::number(value, 'f', 2); }

// Turns the engine's dither value into the words of the footnote. A value that is not in the
// table, or not a string, gives an empty text rather than the raw value.
QString ditherLabel(const Json& dither) {
  static const std::pair<const char*, const char*> labels[] = {
      {"threshold", "Threshold"}, {"ordered", "Ordered"},   {"floydSteinberg", "Floyd–Steinberg"},
      {"atkinson", "Atkinson"},   {"jarvis", "Jarvis"},     {"stucki", "Stucki"},
      {"grayscale", "Grayscale"},
  };
  if (!dither.is_string()) return {};
  for (const auto& [value, label] : labels)
    if (dither.get<std::string>() == value) return QString::fromUtf8(label);
  return {};
}

// The engine's RGBA answer as a picture; null when it does not add up.
QImage pictureOf(const Json& answer) {
  // Absent members become null here and then fail the type checks below, so an incomplete answer
  // ends as a null picture.
  const Json width = answer.value("width", Json());
  const Json height = answer.value("height", Json());
  const Json rgba = answer.value("rgba", Json());
  if (!width.is_number_integer() || !height.is_number_integer() || !rgba.is_string()) return {};
  const long long w = width.get<long long>();
  const long long h = height.get<long long>();
  // The bounds come before any arithmetic on the sizes: with both sides at most 2000, w * h * 4 is
  // at most 16,000,000, and the casts to int further down lose nothing.
  if (w <= 0 || h <= 0 || w > 4 * previewSide || h > 4 * previewSide) return {};
  const QByteArray bytes = QByteArray::fromBase64(QByteArray::fromStdString(rgba.get<std::string>()));
  // Four bytes a pixel with no padding between rows: 500 by 300 must decode to exactly 600,000
  // bytes. With fewer, QImage would read past the end of the buffer.
  if (bytes.size() != w * h * 4) return {};
  // This QImage constructor only borrows the buffer, and bytes dies with the function. The copy
  // gives the returned picture pixels of its own.
  return QImage(reinterpret_cast<const uchar*>(bytes.constData()), int(w), int(h), int(w * 4),
                QImage::Format_RGBA8888)
      .copy();
}

// Tone edits whose refusal is not shown. One pressed while a preview is
// being made waits its turn rather than being refused.
void runQuietly(QWidget* section, std::string_view command, const Json& arguments = Json::object()) {
  AppScope::read(section).runInTurn(section, command, arguments);
}

}  // namespace

PhotoSection::PhotoSection(Json shape, QWidget* parent) : QWidget(parent), shape_(std::move(shape)) {
  setObjectName("photoSection");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  column->addWidget(widgets::sectionHeader("Photo"));

  // The sheet is given shape_ as it is at the press, so it opens on the newest entry and not on
  // the one the section was built with.
  prepare_ = new widgets::ActionRow(widgets::Icon::MagicWand, "Make engrave-ready…", [this] {
    (void)pictures::showPhotoPrep(this, shape_);
  });
  prepare_->setObjectName("photoPrepare");
  preview_ = new pictures::PictureView({.ground = lightWood, .height = 220, .radius = 0, .smooth = false});
  preview_->setObjectName("photoPreview");

  // A drag is one undo step: every movement goes out live between its ends.
  auto slider = [this](const char* entry, pictures::RealSlider::Range range, const char* name) {
    // The callbacks outlive the constructor and hold entry as a bare pointer, so callers must pass
    // a string literal.
    auto* made = new pictures::RealSlider(range, 0,
                                          {.started = [this] { runQuietly(this, "beginChange"); },
                                           .moved = [this, entry](double value) { sendTone(entry, value); },
                                           .ended = [this] { runQuietly(this, "endChange"); }});
    made->setObjectName(name);
    return made;
  };
  brightness_ = new pictures::SliderRow("Brightness", slider("brightness", {-1, 1, 200}, "photoBrightness"));
  contrast_ = new pictures::SliderRow("Contrast", slider("contrast", {-1, 1, 200}, "photoContrast"));
  gamma_ = new pictures::SliderRow("Gamma", slider("gamma", {0.2, 3, 280}, "photoGamma"));

  auto* buttons = new QWidget;
  auto* line = new QHBoxLayout(buttons);
  line->setContentsMargins(16, 8, 16, 10);
  // Made without an action; refresh supplies one while the tone differs from neutral.
  reset_ = new widgets::PillButton("Reset", {.small = true}, nullptr);
  reset_->setObjectName("photoReset");
  trace_ = new widgets::PillButton("Trace to outlines…", {.icon = widgets::Icon::Scribble, .small = true}, [this] {
    (void)pictures::showTrace(this, shape_);
  });
  trace_->setObjectName("photoTrace");
  line->addWidget(reset_);
  line->addStretch(1);
  line->addWidget(trace_);

  column->addWidget(new widgets::GroupCard({prepare_, preview_, brightness_, contrast_, gamma_, buttons}));
  footnote_ = widgets::footnote({});
  footnote_->setContentsMargins(16, 0, 16, 0);
  column->addWidget(footnote_);
  // Must stay last: refresh writes to the rows, the Reset button, the footnote and the preview,
  // and looks up the AppScope through the parent.
  refresh();
}

// One pass settles the choice: the shape's own layer returns at once, while the first image layer
// seen is only remembered. With image layer A, cut layer B and a shape on B, the result is A,
// since B is skipped for its mode.
Json PhotoSection::previewLayer(const Json& view, const Json& shape) {
  const Json layers = view.value("layers", Json::array());
  const Json own = shape.value("layer", Json());
  const Json* firstImage = nullptr;
  for (const Json& layer : layers) {
    if (!layer.is_object() || layer.value("mode", Json()) != "image") continue;
    if (layer.value("id", Json()) == own) return layer;
    if (!firstImage) firstImage = &layer;
  }
  if (firstImage) return *firstImage;
  return Json{{"name", "Image"}, {"dither", "jarvis"}, {"interval", 0.1}};
}

QString PhotoSection::footnoteFor(const Json& layer) {
  const Json name = layer.value("name", Json());
  // Read as the layer settings show it: a zero interval has no resolution rather than an endless one.
  return "Preview uses the " + QString::fromStdString(name.is_string() ? name.get<std::string>() : "") +
         " layer: " + ditherLabel(layer.value("dither", Json())) + ", " +
         LayerSettings::resolution(realOf(layer, "interval", 0)) +
         ". Lasers burn darker than screens show — most photos want brightness up a little.";
}

PhotoSection::Tone PhotoSection::tone() const {
  const Json map = shape_.value("tone", Json::object());
  return {realOf(map, "brightness", 0), realOf(map, "contrast", 0), realOf(map, "gamma", 1)};
}

// Sends all three tone values with one replaced, taking the other two from the last entry
// received. The shape itself is not changed here; the new tone arrives with a later view.
void PhotoSection::sendTone(const char* entry, double value) {
  const Tone now = tone();
  Json sent = Json{{"brightness", now.brightness}, {"contrast", now.contrast}, {"gamma", now.gamma}};
  // Rounded to hundredths, and the same number is sent and shown: 0.1267 becomes 0.13 and reads
  // "13 %".
  const double rounded = std::round(value * 100) / 100;
  sent[entry] = rounded;
  pictures::SliderRow* row = entry == std::string_view("gamma") ? gamma_
                             : entry == std::string_view("contrast") ? contrast_
                                                                     : brightness_;
  // Written here because refresh leaves a row alone while its slider is held down.
  row->setValueText(row == gamma_ ? twoDecimals(rounded) : percent(rounded));
  runQuietly(this, "tone", Json{{"live", true}, {"tone", sent}});
}

void PhotoSection::refresh() {
  AppState& state = AppScope::of(this);
  const Json& view = state.view();
  const Json id = shape_.value("id", Json());
  // When the view no longer holds the shape, the last known entry stays in use.
  for (const Json& shape : view.value("shapes", Json::array()))
    if (shape.value("id", Json()) == id) shape_ = shape;

  const Tone now = tone();
  const std::pair<pictures::SliderRow*, QString> rows[] = {
      {brightness_, percent(now.brightness)}, {contrast_, percent(now.contrast)}, {gamma_, twoDecimals(now.gamma)}};
  const double values[] = {now.brightness, now.contrast, now.gamma};
  for (int i = 0; i < 3; ++i) {
    auto [row, text] = rows[i];
    if (row->slider()->isSliderDown()) continue;  // the drag shows its own value
    row->slider()->setReal(values[i]);
    row->setValueText(text);
  }
  // Exact comparison is enough for values from the sliders, because sendTone rounds them: 0.004 is
  // sent as 0.
  const bool neutral = now.brightness == 0 && now.contrast == 0 && now.gamma == 1;
  reset_->set("Reset", {.small = true}, neutral ? std::function<void()>() : [this] {
    runQuietly(this, "tone", Json{{"tone", {{"brightness", 0}, {"contrast", 0}, {"gamma", 1}}}});
  });

  const Json layer = previewLayer(view, shape_);
  footnote_->setText(footnoteFor(layer));
  refreshPreview(layer);
}

// Asks for a new preview only when something the picture depends on has changed. Of the placement
// only the rotation counts, so moving the shape across the bed does not start one.
void PhotoSection::refreshPreview(const Json& layer) {
  const Json placement = shape_.value("placement", Json::object());
  const Json key = Json::array({shape_.value("tone", Json()), layer, shape_.value("localSize", Json()),
                                placement.is_object() ? placement.value("rotation", Json()) : Json(),
                                shape_.value("rev", Json())});
  const QString text = QString::fromStdString(key.dump());
  if (text == lastKey_) return;
  // Stored before the waiting starts, so it names the newest request throughout. It also stays
  // after a failure: the same preview is not tried again until part of the key changes.
  lastKey_ = text;
  QPointer<PhotoSection> self(this);
  // Each change starts its own timer, and the outdated ones do nothing. With different changes at
  // 0, 50 and 100 ms, the timers at 120 and 170 ms find another key and only the one at 220 ms
  // goes on.
  QTimer::singleShot(previewDelayMs, this, [self, text] {
    if (!self || self->lastKey_ != text) return;
    // Waiting for idle can outlast the section or its key, so both are tested a second time.
    AppScope::read(self).whenIdle(self, [self, text] {
      if (self && self->lastKey_ == text) self->takePreview(text);
    });
  });
}

void PhotoSection::takePreview(const QString& key) {
  // A photo's preview takes the engine seconds: made off the window's
  // thread, which meanwhile draws the canvas. It is work on the design, so
  // the save check and the edits wait for it rather than hold the window's
  // thread at the engine's door. Its end is told to the state even once the
  // section is gone.
  AppState& state = AppScope::read(this);
  // Paired with the endWork in the completion callback, which is reached whether the picture is
  // used or dropped.
  state.beginWork();
  QPointer<PhotoSection> self(this);
  inBackground(
      &state,
      [engine = state.engine(), id = shape_.value("id", Json())] {
        // Runs on the background thread, so it works from the captured engine and id and touches
        // no widget or member.
        return pictureOf(engine.call("burnPreviewImage", Json{{"id", id}, {"maxSide", previewSide}}));
      },
      // A failed preview leaves the last good one, or the spinner, in place.
      [&state, self, key](Outcome<QImage> outcome) {
        // A result is shown only if the section still exists, the picture was read whole and no
        // newer key has come in meanwhile.
        if (self && outcome.value && !outcome.value->isNull() && key == self->lastKey_)
          self->preview_->setPicture(std::move(*outcome.value));
        state.endWork();
      });
}
