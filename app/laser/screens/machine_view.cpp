/*
 * Shows a laser's live state and its STOP button, and sets them beside the job card, the jog card
 * and the console on one screen. The machine's changed signal goes through a Coalescer to
 * MachineView::refresh(), which sets the title and has the cards and the console read the machine
 * again. The status card also refreshes on a one-second ticker, since a report can go stale
 * without a signal. STOP is outside that path: its face follows its own flag, set by a press and
 * cleared when the machine calls back.
 */
#include "app/laser/screens/machine_view.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>
#include <cmath>

#include "app/base/refresh.hpp"
#include "app/base/theme.hpp"
#include "app/laser/link/machine.hpp"
#include "app/laser/screens/console_view.hpp"
#include "app/laser/screens/job_card.hpp"
#include "app/laser/screens/jog_card.hpp"
#include "app/state/app_state.hpp"
#include "app/widgets/dialogs.hpp"
#include "app/widgets/hover_tip.hpp"
#include "app/widgets/kit.hpp"

namespace {

// noState is also the grey of the axis captions and the feed line, so changing it recolours more
// than the dots.
const QColor noState{0x8E, 0x8E, 0x93};
const QColor moving{0x00, 0x7A, 0xFF};
const QColor held{0xFF, 0xCC, 0x00};

// The colour goes into the palette's WindowText role, the one a QLabel draws plain text with.
QLabel* textLabel(const QString& text, const QFont& font, const QColor& colour, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setFont(font);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, colour);
  label->setPalette(palette);
  return label;
}

// The style hint lets Qt choose another fixed-width face where this one isn't installed. `points`
// ends up as a pixel size, rounded because setPixelSize takes a whole number.
QFont monospaced(double points, QFont::Weight weight = QFont::Normal) {
  QFont face("DejaVu Sans Mono");
  face.setStyleHint(QFont::Monospace);
  face.setPixelSize(int(std::lround(points)));
  face.setWeight(weight);
  return face;
}

// Cut to a whole number the way the readout shows it, saturating.
std::int64_t whole(std::optional<double> value) {
  const double v = value.value_or(0);
  // NaN and infinity have no whole-number value and converting them is undefined, so they read as
  // 0, like a missing value.
  if (!std::isfinite(v)) return 0;
  // The 64-bit range ends near 9.22e18 and converting a double beyond it is undefined, so both
  // ends stop a little short of that. In between the fraction is dropped: 1250.9 gives 1250 and
  // -3.7 gives -3.
  if (v >= 9.0e18) return std::int64_t(9.0e18);
  if (v <= -9.0e18) return -std::int64_t(9.0e18);
  return std::int64_t(std::trunc(v));
}

}  // namespace

// --- StatusDot, AxisReadout

StatusDot::StatusDot(QColor colour, QWidget* parent) : QWidget(parent), colour_(colour) { setFixedSize(12, 12); }

void StatusDot::setColour(QColor colour) {
  // The status card sets the colour at least once a second; an unchanged one costs no repaint.
  if (colour == colour_) return;
  colour_ = colour;
  update();
}

void StatusDot::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(colour_);
  painter.drawEllipse(QRectF(0, 0, 12, 12));
}

AxisReadout::AxisReadout(QString axis, QWidget* parent) : QWidget(parent) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(2);
  column->addWidget(textLabel(axis, widgets::kitFont(12), noState, this));
  value_ = textLabel(QStringLiteral("—"), monospaced(22, QFont::DemiBold), widgets::bodyText, this);
  value_->setObjectName("axisValue");
  column->addWidget(value_);
}

void AxisReadout::setValue(std::optional<double> millimetres) {
  // Two decimals are kept even for round values, so 12.5 reads "12.50". A missing value gives the
  // dash, which keeps "not known" apart from a real 0.00.
  const QString text = millimetres ? QString::number(*millimetres, 'f', 2) : QStringLiteral("—");
  if (value_->text() != text) value_->setText(text);
}

QString AxisReadout::valueText() const { return value_->text(); }

// --- the state table

StatusLook statusLook(const std::optional<grbl::GrblStatus>& status) {
  using grbl::MachineStateKind;
  if (!status) return {QStringLiteral("Waiting for status…"), noState};
  const auto& state = status->state;
  switch (state.kind) {
    case MachineStateKind::idle: return {"Idle", widgets::success};
    case MachineStateKind::run: return {"Running", moving};
    case MachineStateKind::jog: return {"Jogging", moving};
    case MachineStateKind::home: return {"Homing", moving};
    case MachineStateKind::hold:
      // GRBL reports Hold:0 once the head has come to rest and another code while it is still
      // slowing down, hence the two texts.
      return {state.code == 0 ? QStringLiteral("Paused") : QStringLiteral("Pausing…"), held};
    case MachineStateKind::alarm: return {"Alarm", widgets::problem};
    case MachineStateKind::door: return {"Door open", widgets::problem};
    case MachineStateKind::check: return {"Check mode", noState};
    case MachineStateKind::sleep: return {"Sleep", noState};
    case MachineStateKind::unknown: break;
  }
  // Reached by the unknown kind: the state's raw text is shown as it is, with a grey dot.
  return {QString::fromStdString(state.raw), noState};
}

// --- StopButton

// The STOP button's look, while it stops too.
widgets::BigButton::Look StopButton::look() {
  widgets::BigButton::Look look;
  look.icon = widgets::Icon::Stop;
  look.colour = widgets::problem;
  look.height = 80;
  look.labelSize = 22;
  look.weight = QFont::Black;
  return look;
}

StopButton::StopButton(LaserMachine& machine, QWidget* parent) : QWidget(parent), machine_(machine) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  button_ = new widgets::BigButton("STOP", StopButton::look(), {}, this);
  button_->setObjectName("stopButton");
  button_->setToolTip("Holds the head, then resets the laser");
  tip_ = new widgets::HoverTip(*button_, std::chrono::seconds(1));
  column->addWidget(button_);
  // The button was built with an empty action; this call gives it the one that leads to press().
  refresh();
}

// The flag outlives the button, because a pending stop callback holds its own reference to it.
StopButton::~StopButton() { *alive_ = false; }

void StopButton::press() {
  // The flag is set before stop() is called, so a callback that ran at once would still leave it
  // cleared. Set afterwards, it could keep "Stopping…" up for good.
  stopping_ = true;
  refresh();
  machine_.stop([this, alive = alive_] {
    // The button may be gone by the time the stop is over. `alive` is then still readable, while
    // `this` must not be touched.
    if (!*alive) return;
    stopping_ = false;
    refresh();
  });
}

void StopButton::refresh() {
  if (stopping_)
    button_->set(QStringLiteral("Stopping…"), StopButton::look(), {});
  else
    button_->set("STOP", StopButton::look(), [this] { press(); });
}

// --- StatusCard

StatusCard::StatusCard(LaserMachine& machine, QWidget* parent) : QWidget(parent), machine_(machine) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* card = new widgets::LaserCard({}, this);
  outer->addWidget(card);

  auto* first = new QHBoxLayout;
  first->setSpacing(8);
  dot_ = new StatusDot(noState, card);
  state_ = textLabel({}, widgets::kitFont(17, QFont::DemiBold), widgets::bodyText, card);
  state_->setObjectName("statusState");
  noResponse_ =
      new widgets::IconLabel("No response", widgets::Icon::WifiWarning, widgets::warning, 12, QFont::DemiBold, card);
  noResponse_->setObjectName("noResponse");
  first->addWidget(dot_);
  first->addWidget(state_);
  first->addStretch(1);
  first->addWidget(noResponse_);
  card->column()->addLayout(first);

  auto* second = new QHBoxLayout;
  second->setSpacing(24);
  x_ = new AxisReadout("X", card);
  y_ = new AxisReadout("Y", card);
  second->addWidget(x_);
  second->addWidget(y_);
  second->addStretch(1);
  card->column()->addLayout(second);

  feed_ = textLabel({}, widgets::kitFont(12), noState, card);
  feed_->setObjectName("statusFeed");
  card->column()->addWidget(feed_);

  // Staleness needs a clock even when nothing arrives. Out of the column,
  // so it takes no row's spacing under the feed line.
  ticker_ = new widgets::EverySecond([this](widgets::EverySecond&, const QDateTime& now) { refresh(now); }, card);
  ticker_->setFixedSize(0, 0);
  refresh();
}

void StatusCard::refresh() { refresh(QDateTime::currentDateTime()); }

void StatusCard::refresh(const QDateTime& now) {
  const auto& status = machine_.status();
  const StatusLook look = statusLook(status);
  if (state_->text() != look.text) state_->setText(look.text);
  dot_->setColour(look.dot);
  noResponse_->setVisible(machine_.isStatusStale(now));
  // The position is optional in its own right, apart from the status; without one both axes show a
  // dash.
  const auto& position = machine_.workPosition();
  x_->setValue(position ? std::optional(position->x) : std::nullopt);
  y_->setValue(position ? std::optional(position->y) : std::nullopt);
  feed_->setVisible(bool(status));
  if (status) {
    // Feed and spindle are cut, not rounded: a feed of 1499.9 reads 1499. The gap is four en
    // spaces (U+2002).
    const QString text = "Feed " + theme::grouped(whole(status->feed)) + " mm/min" + QString(4, QChar(0x2002)) +
                         "Power " + theme::grouped(whole(status->spindle));
    if (feed_->text() != text) feed_->setText(text);
  }
}

QString StatusCard::stateText() const { return state_->text(); }
QColor StatusCard::dotColour() const { return dot_->colour(); }
// isHidden() asks about the label alone. isVisible() would also be false while the window around
// it isn't shown.
bool StatusCard::showsNoResponse() const { return !noResponse_->isHidden(); }
QString StatusCard::feedText() const { return feed_->isHidden() ? QString() : feed_->text(); }
QString StatusCard::xText() const { return x_->valueText(); }
QString StatusCard::yText() const { return y_->valueText(); }

// --- MachineView

MachineView::MachineView(AppState& state, LaserMachine& machine, QWidget* parent)
    : QWidget(parent), machine_(machine) {
  setObjectName("machineView");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  screen_ = new widgets::LaserScreen("Laser", this);
  layout->addWidget(screen_);
  stop_ = new StopButton(machine);
  job_ = new JobCard(state, machine);
  status_ = new StatusCard(machine);
  jog_ = new MachineJogCard(state.prefs(), machine);
  console_ = new ConsoleView(machine);
  screen_->setCards({stop_, job_, status_, jog_});
  screen_->setPane(console_);
  auto* coalescer = new Coalescer([this] { refresh(); }, this);
  connect(&machine, &LaserMachine::changed, coalescer, &Coalescer::request);
  // Fills the screen once by hand, so it doesn't stand empty until the machine's first change.
  refresh();
}

void MachineView::refresh() {
  screen_->setTitle(machine_.banner() ? QString::fromStdString(*machine_.banner()) : QStringLiteral("Laser"));
  status_->refresh();
  jog_->refresh();
  job_->refresh();
  console_->refresh();
}
