/*
 * Previews the outlines that the engine finds in a picture and, on the action, has the engine add
 * them to the design. The controls write straight into a TraceSettings shared with the action,
 * which so sends the latest values whether or not they were previewed. trace() waits for a quiet
 * moment and an idle state, takeTrace() calls the engine in the background, and the panel scales
 * the answer to its own size at each painting. A generation number lets only the newest request's
 * answer through.
 */
#include "app/design/sheets/trace_sheet.hpp"

#include <QDebug>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <memory>

#include "app/base/background.hpp"
#include "app/base/engine.hpp"
#include "app/design/controls/picture_controls.hpp"
#include "app/state/app_scope.hpp"
#include "app/state/app_state.hpp"
#include "app/widgets/kit.hpp"
#include "app/widgets/sheet.hpp"

namespace pictures {

namespace {

// The quiet time after a change before the picture is traced again.
constexpr int traceDelayMs = 150;
// Kept free on each side of the panel; paintedPath() both shrinks the drawing area and shifts the
// path by it.
constexpr double panelPadding = 12;
const QColor traceRed{0xE5, 0x38, 0x3B};

// Anything but two numbers gives a default QSizeF, whose sides are -1; tracePath() answers that
// with an empty path.
QSizeF frameOf(const Json& shape) {
  const Json size = shape.value("localSize", Json::array());
  if (!size.is_array() || size.size() < 2 || !size[0].is_number() || !size[1].is_number()) return {};
  return {size[0].get<double>(), size[1].get<double>()};
}

// Each line is a flat list of numbers, x and y in turn. A value that is not a number throws. The
// reference stays valid through the inner loop, as `outlines` grows only on the next round.
Outlines outlinesOf(const Json& lines) {
  Outlines outlines;
  for (const Json& line : lines) {
    std::vector<double>& numbers = outlines.emplace_back();
    for (const Json& number : line) numbers.push_back(number.get<double>());
  }
  return outlines;
}

QString whole(double value) { return QString::number(std::lround(value)); }

}  // namespace

// Used for the preview and for the final call alike, so both trace with the same set of values.
Json TraceSettings::arguments() const {
  return Json{{"threshold", threshold}, {"invert", invert}, {"smoothing", smoothing}, {"minimumArea", minimumArea}};
}

// Fits the frame into the panel at one scale, centred, and turns y round, since the outlines count
// it upwards and the painter downwards. A frame of 100 by 50 in a panel of 600 by 276 gets the
// scale min(6, 5.52) = 5.52 and a left margin of 24; the point (0, 0) lands at (24, 276), the
// bottom left corner.
QPainterPath tracePath(const Outlines& outlines, QSizeF panel, QSizeF frame) {
  QPainterPath path;
  // With this rule an outline that lies inside another one cuts a hole in it.
  path.setFillRule(Qt::OddEvenFill);
  const double w = frame.width();
  const double h = frame.height();
  // Written as a negation so that NaN is turned away too, along with zero and negative sides.
  if (!(w > 0) || !(h > 0)) return path;
  const double s = std::min(panel.width() / w, panel.height() / h);
  const double left = (panel.width() - w * s) / 2;
  const double top = (panel.height() - h * s) / 2;
  for (const auto& outline : outlines) {
    QPolygonF ring;
    // Takes the numbers in pairs; an odd one at the end is left out.
    for (std::size_t i = 0; i + 1 < outline.size(); i += 2)
      ring << QPointF(outline[i] * s + left, (h - outline[i + 1]) * s + top);
    // A line with fewer than two numbers gives no point, and front() needs at least one.
    if (ring.isEmpty()) continue;
    path.moveTo(ring.front());
    for (qsizetype i = 1; i < ring.size(); ++i) path.lineTo(ring[i]);
    path.closeSubpath();
  }
  return path;
}

TracePanel::TracePanel(QSizeF frame, QWidget* parent) : QWidget(parent), frame_(frame) {
  setObjectName("tracePanel");
  setFixedHeight(300);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// Equal outlines cause no repaint.
void TracePanel::setOutlines(const Outlines& outlines) {
  if (outlines == outlines_) return;
  outlines_ = outlines;
  update();
}

QPainterPath TracePanel::paintedPath() const {
  // A panel narrower than the two paddings would otherwise get a negative size.
  const QSizeF inner(std::max(0.0, width() - 2 * panelPadding), std::max(0.0, height() - 2 * panelPadding));
  return tracePath(outlines_, inner, frame_).translated(panelPadding, panelPadding);
}

void TracePanel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  widgets::fillRounded(painter, QRectF(rect()), Qt::white, 12);
  const QPainterPath path = paintedPath();
  if (path.isEmpty()) return;
  QColor fill = traceRed;
  // Only the fill is made faint; the outline is drawn over it in the full colour.
  fill.setAlphaF(0.2);
  painter.fillPath(path, fill);
  painter.strokePath(path, QPen(traceRed, 1));
}

TraceBody::TraceBody(Json shape, std::shared_ptr<TraceSettings> settings, QWidget* parent)
    : QWidget(parent), shape_(std::move(shape)), settings_(std::move(settings)) {
  setObjectName("traceBody");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 12, 0, 0);
  column->setSpacing(0);
  // The frame is read once from the shape given, so the panel's proportions stay fixed while the
  // sheet is open.
  panel_ = new TracePanel(frameOf(shape_));
  column->addWidget(panel_);
  column->addSpacing(12);

  problemText_ = new QLabel;
  problemText_->setObjectName("traceProblem");
  problemText_->setFont(widgets::kitFont(15));
  problemText_->setWordWrap(true);
  QPalette palette = problemText_->palette();
  palette.setColor(QPalette::WindowText, widgets::warning);
  problemText_->setPalette(palette);
  auto* problemRow = new QWidget;
  problemRow->setObjectName("traceProblemRow");
  auto* problemInset = new QVBoxLayout(problemRow);
  problemInset->setContentsMargins(12, 10, 12, 10);
  problemInset->addWidget(problemText_);

  // A slider's movement changes its value and label; only its release traces.
  auto slider = [this](RealSlider::Range range, double value, double TraceSettings::*member, const char* name) {
    // `member` says which TraceSettings field a slider changes, so one lambda serves all three.
    // rebuild() runs at each movement because two of the labels contain the value.
    auto* made = new RealSlider(range, value,
                                {.started = nullptr,
                                 .moved =
                                     [this, member](double moved) {
                                       settings_.get()->*member = moved;
                                       rebuild();
                                     },
                                 .ended = [this] { trace(); }});
    made->setObjectName(name);
    return made;
  };
  // Threshold and speck rows start without a label, as rebuild() writes theirs with the current
  // value.
  threshold_ = new SliderRow({}, slider({0.05, 0.95, 900}, settings_->threshold, &TraceSettings::threshold, "traceThreshold"));
  invert_ = new widgets::SwitchRow("Trace the light parts", settings_->invert, nullptr);
  invert_->setObjectName("traceInvert");
  smoothing_ = new SliderRow("Smoothing", slider({0.25, 4, 375}, settings_->smoothing, &TraceSettings::smoothing, "traceSmoothing"));
  specks_ = new SliderRow({}, slider({0, 200, 200}, settings_->minimumArea, &TraceSettings::minimumArea, "traceSpecks"));
  column->addWidget(new widgets::GroupCard({problemRow, threshold_, invert_, smoothing_, specks_}));

  auto* note = widgets::footnote(
      "Everything darker than the threshold becomes a filled shape. The photo's brightness, contrast and gamma "
      "apply first. The new outlines go on the current line layer, over the photo.");
  note->setContentsMargins(16, 6, 16, 0);
  column->addWidget(note);
  rebuild();
}

TraceBody::~TraceBody() { generation_.dispose(); }

// The first trace waits for the first showing, when the body is in the sheet and AppScope::read()
// can find the state; later showings do not trace again.
void TraceBody::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (shown_) return;
  shown_ = true;
  trace();
}

// Captures no settings: takeTrace() reads them when it starts. Changes at 0 ms and 100 ms give one
// trace, started no sooner than 250 ms, with the values of that moment.
void TraceBody::trace() {
  const int generation = generation_.next();
  QPointer<TraceBody> self(this);
  QTimer::singleShot(traceDelayMs, this, [self, generation] {
    if (!self || !self->generation_.holds(generation)) return;
    AppScope::read(self).whenIdle(self, [self, generation] {
      // Checked again, since a newer change or the closing of the sheet may have come while the
      // state was busy.
      if (self && self->generation_.holds(generation)) self->takeTrace(generation);
    });
  });
}

void TraceBody::takeTrace(int generation) {
  // A large picture's trace takes the engine seconds: made off the window's
  // thread as work on the design, so that "Add outlines" and the edits wait
  // for it rather than hold the window's thread at the engine's door. Its
  // end is told to the state even once the sheet is gone.
  Json arguments = Json{{"id", shape_.value("id", Json())}};
  // The settings are copied here, on the window's thread, so a slider moved during the trace does
  // not touch what the worker reads.
  arguments.update(settings_->arguments());
  AppState& state = AppScope::read(this);
  state.beginWork();
  QPointer<TraceBody> self(this);
  // The answer is also converted in the worker, which leaves the window's thread only finished
  // outlines to take over.
  inBackground(
      &state, [engine = state.engine(), arguments] { return outlinesOf(engine.call("trace", arguments).at("lines")); },
      [&state, self, generation](Outcome<Outlines> outcome) {
        // An overtaken answer is dropped whole, so the panel never goes back to older settings.
        if (self && self->generation_.holds(generation)) {
          // A failed trace empties the panel, so that old outlines do not stand beside the problem
          // text.
          self->panel_->setOutlines(outcome.value ? std::move(*outcome.value) : Outlines{});
          if (outcome.value) {
            self->problem_.reset();
          } else {
            self->problem_ = QString::fromStdString(outcome.problem);
          }
          self->rebuild();
        }
        // Balances beginWork() on every path, also when the body has gone or the answer came too
        // late.
        state.endWork();
      });
}

// Brings the controls in line with `settings_` and `problem_` and asks for no trace; callers that
// need one call trace() themselves.
void TraceBody::rebuild() {
  problemText_->setText(problem_.value_or(QString()));
  problemText_->parentWidget()->setVisible(problem_.has_value());
  threshold_->setLabel("Threshold: " + whole(settings_->threshold * 100) + " %");
  threshold_->slider()->setReal(settings_->threshold);
  invert_->set("Trace the light parts", settings_->invert, [this](bool on) {
    settings_->invert = on;
    rebuild();
    trace();
  });
  smoothing_->slider()->setReal(settings_->smoothing);
  // Cuts the fraction off and does not round: 12.7 shows as 12.
  specks_->setLabel("Ignore specks smaller than " + QString::number(std::trunc(settings_->minimumArea), 'f', 0) + " px");
  specks_->slider()->setReal(settings_->minimumArea);
}

QFuture<void> showTrace(QWidget* context, const Json& shape) {
  AppState& state = AppScope::read(context);
  // Every opening starts from the defaults, and nothing is stored for the next one.
  auto settings = std::make_shared<TraceSettings>();
  sheets::SheetOptions options;
  options.title = "Trace to outlines";
  options.action = "Add outlines";
  options.cancel = "Cancel";
  options.width = 640;
  options.body = [shape, settings](sheets::Sheet&) { return new TraceBody(shape, settings); };
  const Json id = shape.value("id", Json());
  options.onAction = [&state, settings, id] {
    Json arguments = Json{{"id", id}};
    arguments.update(settings->arguments());
    // The one entry that sets this call apart from the preview's, which leaves the design as it
    // is.
    arguments["add"] = true;
    // After a trace still under way, and off the window's thread: the sheet
    // closes either way, and a refusal is not shown to the user.
    state.whenIdle(&state, [&state, arguments] {
      state.runInBackground(&state, "trace", arguments, [](const std::string& refused) {
        if (!refused.empty()) qDebug().noquote() << "Adding the traced outlines failed:" << QString::fromStdString(refused);
      });
    });
    return true;
  };
  return sheets::showSheet(context, std::move(options));
}

}  // namespace pictures
