/*
 * Lets the user trace a design's or a burn's outline or bounding box with the laser, and choose
 * the power and speed for it. The framing functions ask the laser for a fresh status, have the
 * engine turn the shapes and settings into job lines, and hand these to the laser. A failure comes
 * back as a sentence through the Done callback, and no sentence means no problem to report. Two
 * sets of controls share the settings menu and the application state: FrameButton calls an action
 * given to it, while FrameButtons frames the design itself unless given another way. Both rest
 * while the laser is busy and hold a running mark of their own until their callback comes.
 */
#include "app/laser/screens/frame_buttons.hpp"

#include <QActionGroup>
#include <QApplication>
#include <QHBoxLayout>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QToolTip>
#include <cmath>
#include <exception>

#include "app/base/engine.hpp"
#include "app/base/refresh.hpp"
#include "app/base/theme.hpp"
#include "app/laser/link/laser_controller.hpp"
#include "app/state/app_state.hpp"
#include "app/widgets/dialogs.hpp"
#include "app/widgets/icons.hpp"
#include "app/widgets/kit.hpp"

namespace framing {

namespace {

const char* const notConnected = "Connect to the laser on the Laser tab first.";
const char* const nothingToFrame =
    "There's nothing to frame yet. Add shapes to a layer that has \"Burn this layer\" on.";
const char* const laserUnplaced = "Morv doesn't know where the laser is yet.";

// The "frame" request's settings that every frame shares: power, full
// power's S, speed and the laser's bed.
Json frameSettings(AppState& state, const Laser& laser) {
  Json frame = Json::object();
  // The state holds a percentage and the engine is given a fraction: 5 becomes 0.05.
  frame["power"] = state.framePower() / 100;
  const std::optional<double> maxPower = laser.maxPower ? laser.maxPower() : std::nullopt;
  const Json& designPower = memberOf(memberOf(state.view(), "bed"), "maxPower");
  // The figure from the laser goes before the one stored with the design, which serves when the
  // laser gives none.
  frame["maxS"] = maxPower ? Json(*maxPower) : designPower;
  frame["feed"] = state.frameSpeed();
  const std::optional<QSizeF> bed = laser.bedSize ? laser.bedSize() : std::nullopt;
  // As x, y, width and height from the origin, or null when the laser gives no size.
  frame["bed"] = bed ? Json::array({0, 0, bed->width(), bed->height()}) : Json();
  return frame;
}

void appendLines(const Json& job, std::vector<std::string>& lines) {
  for (const Json& line : memberOf(job, "lines")) {
    // Entries that aren't strings are passed over, since get<std::string>() would throw on them.
    if (line.is_string()) lines.push_back(line.get<std::string>());
  }
}

std::optional<QPointF> headOf(const Laser& laser) {
  // The members of Laser are std::functions that may be unset, and calling an empty one throws,
  // hence the test before the call.
  return laser.laserPosition ? laser.laserPosition() : std::nullopt;
}

// The frame job's lines for the design; throws EngineError.
std::optional<std::string> frameLines(AppState& state, const Laser& laser, bool outline,
                                      std::vector<std::string>& lines) {
  // The engine's design commands wait for the work under way: asked now, the window would stop.
  if (state.working()) return std::string(AppState::workingRefusal);
  const Json& view = state.view();
  // Settled from the view alone, before the engine is asked for anything.
  if (memberOf(view, "burnBounds").is_null()) return nothingToFrame;
  const std::optional<QPointF> position = headOf(laser);
  const Json point = position ? Json::array({position->x(), position->y()}) : Json();
  // The first of two engine calls: this one gives the shapes to trace, the "frame" call below
  // turns one of them into job lines. An unknown head goes in as null, and a null box in the
  // answer is reported as the laser's place being unknown.
  const Json shapes = state.engine().call("frameOutline", Json{{"laserPosition", point}});
  const Json& box = memberOf(shapes, "box");
  if (box.is_null()) return laserUnplaced;

  Json frame = frameSettings(state, laser);
  const bool atLaser = memberOf(memberOf(view, "origin"), "mode") == "laserPosition";
  // The head's point is passed on only when the design is placed from the laser's position. There
  // the head's place decides where the work lies, so it matters where the frame leaves it. With
  // another origin, or an unknown head, it is null.
  frame["returnTo"] = atLaser && position ? point : Json();
  const Json& traced = memberOf(shapes, "outline");
  // An outline that was asked for but is missing from the answer falls back to the box, so the
  // request still gives a frame.
  if (outline && !traced.is_null()) {
    frame["outline"] = traced;
  } else {
    frame["box"] = box;
  }
  appendLines(state.engine().call("frame", frame), lines);
  return std::nullopt;
}

// The frame job's lines for a burn answer's box; throws EngineError.
std::optional<std::string> burnFrameLines(AppState& state, const Laser& laser, const Json& burn,
                                          std::vector<std::string>& lines) {
  const Json& bounds = memberOf(burn, "burnBounds");
  // The get<double>() calls further down need exactly four numbers, so anything else ends here
  // with a sentence instead of an exception.
  if (!bounds.is_array() || bounds.size() != 4) return nothingToFrame;
  for (const Json& number : bounds)
    if (!number.is_number()) return nothingToFrame;
  Json frame = frameSettings(state, laser);
  QPointF shift(0, 0);
  frame["returnTo"] = Json();
  // Compared with true, so that a missing or null member counts as false.
  if (memberOf(burn, "startsAtLaserPosition") == true) {
    // Its moves start from the head, as the Laser tab places such a job.
    const std::optional<QPointF> position = headOf(laser);
    if (!position) return laserUnplaced;
    shift = *position;
    frame["returnTo"] = Json::array({position->x(), position->y()});
  }
  // Only the first two numbers are moved, because the last two are a width and a height. With the
  // head at (100, 50), bounds of 10, 5, 40, 20 become 110, 55, 40, 20; without a shift they stay
  // as they are.
  frame["box"] = Json::array({bounds[0].get<double>() + shift.x(), bounds[1].get<double>() + shift.y(),
                              bounds[2].get<double>(), bounds[3].get<double>()});
  appendLines(state.engine().call("frame", frame), lines);
  return std::nullopt;
}

// Runs the lines that `make` fills, after a fresh status so that the head's
// position is current.
void frameWith(AppState& state, const Laser& laser,
               std::function<std::optional<std::string>(AppState&, std::vector<std::string>&)> make, Done done) {
  // The answer may thus come before this function returns, so callers must set their running mark
  // before they call.
  if (!laser.isConnected || !laser.isConnected()) return done(notConnected);
  QPointer<AppState> alive(&state);
  // The laser is copied into the callback, because the caller's may be a temporary that is gone
  // when the status arrives. The state is watched through a QPointer for the same reason, and if
  // it has gone nothing more happens, not even done.
  laser.refresh([alive, laser, make = std::move(make), done] {
    if (!alive) return;
    std::vector<std::string> lines;
    try {
      // A sentence ends the attempt before anything reaches the laser. Lines are run only when
      // make returns none.
      if (std::optional<std::string> sentence = make(*alive, lines)) return done(sentence);
    } catch (const EngineError& refused) {
      // Shown like any other sentence, so no control stays framing.
      return done(refused.error);
    } catch (const std::exception& failure) {
      return done(std::string(failure.what()));
    }
    // From here the laser holds the callback and reports how the frame ended.
    laser.runFrame(lines, done);
  });
}

}  // namespace

// Wraps the controller in functions that each check it still exists, so a Laser may be copied and
// kept beyond the controller's life. Once it has gone, the laser reads as not connected, its
// figures as unknown, and runFrame answers with the "not connected" sentence.
Laser laserOf(LaserController& controller) {
  QPointer<LaserController> alive(&controller);
  Laser laser;
  laser.isConnected = [alive] { return alive && alive->isConnected(); };
  laser.refresh = [alive](std::function<void()> done) {
    // The callback is dropped here, so whoever waits for it hears nothing.
    if (!alive) return;
    alive->refresh(std::move(done));
  };
  laser.laserPosition = [alive]() -> std::optional<QPointF> {
    if (!alive) return std::nullopt;
    const auto position = alive->laserPosition();
    if (!position) return std::nullopt;
    return QPointF(position->first, position->second);
  };
  laser.maxPower = [alive]() -> std::optional<double> { return alive ? alive->maxPower() : std::nullopt; };
  laser.bedSize = [alive]() -> std::optional<QSizeF> {
    if (!alive) return std::nullopt;
    const auto bed = alive->bedSize();
    if (!bed) return std::nullopt;
    return QSizeF(bed->width, bed->height);
  };
  laser.runFrame = [alive](const std::vector<std::string>& lines, Done done) {
    if (!alive) return done(std::string(notConnected));
    alive->runFrame(lines, std::move(done));
  };
  return laser;
}

// Only the way of making the lines differs from frameBurn(). The lambda holds its own copy of the
// laser because it runs after the fresh status, when the reference may no longer be valid.
void frameDesign(AppState& state, const Laser& laser, bool outline, Done done) {
  frameWith(
      state, laser,
      [laser, outline](AppState& alive, std::vector<std::string>& lines) {
        return frameLines(alive, laser, outline, lines);
      },
      std::move(done));
}

// The burn answer is moved into the lambda, since it is read only once the status has come.
void frameBurn(AppState& state, const Laser& laser, Json burn, Done done) {
  frameWith(
      state, laser,
      [laser, burn = std::move(burn)](AppState& alive, std::vector<std::string>& lines) {
        return burnFrameLines(alive, laser, burn, lines);
      },
      std::move(done));
}

void frameDesign(AppState& state, bool outline, Done done) {
  frameDesign(state, laserOf(state.laser()), outline, std::move(done));
}

void frameBurn(AppState& state, Json burn, Done done) {
  frameBurn(state, laserOf(state.laser()), std::move(burn), std::move(done));
}

// One number stands for either setting: from 100 up it is a speed, below that a power. So 1000 is
// labelled in mm/min and 0 reads "Laser off". choose() splits at the same value, so powers offered
// in the menu must stay below 100 and speeds must not.
QString choiceLabel(double value) {
  if (value >= 100) return theme::fmt(value) + " mm/min";
  if (value == 0) return "Laser off";
  return theme::fmt(value) + " %";
}

void choose(AppState& state, double value) {
  if (value >= 100) {
    // Only the chosen value is passed. The empty arguments stand for the settings this choice
    // doesn't touch.
    state.setFrame(std::nullopt, std::nullopt, value);
  } else {
    state.setFrame(std::nullopt, value, std::nullopt);
  }
}

QMenu* settingsMenu(AppState& state, bool sectionHeaders, QWidget* parent) {
  auto* menu = new QMenu(parent);
  menu->setObjectName("frameSettings");
  // The menu deletes itself on closing, so callers must not keep the pointer after that. A new one
  // is built for each opening, with its ticks taken from the state at that time.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->setToolTipsVisible(true);
  // Headings are ordinary entries switched off, so they can't be chosen.
  auto header = [menu](const QString& text) { menu->addAction(text)->setEnabled(false); };
  QPointer<AppState> alive(&state);
  auto choice = [&](double value, double stored) {
    QAction* action = menu->addAction(choiceLabel(value));
    action->setCheckable(true);
    // An exact comparison: a stored value that isn't among the choices leaves its group without a
    // tick.
    action->setChecked(value == stored);
    action->setData(value);
    QObject::connect(action, &QAction::triggered, menu, [alive, value] {
      if (alive) choose(*alive, value);
    });
  };
  header("Frame with");
  if (sectionHeaders) header("Frame power");
  for (double power : powerChoices) choice(power, state.framePower());
  menu->addSeparator();
  if (sectionHeaders) header("Frame speed");
  for (double speed : speedChoices) choice(speed, state.frameSpeed());
  return menu;
}

}  // namespace framing

namespace {

// The framing symbol of the preview's and job cards' capsules: a ring of
// arcs for the outline, a dashed box for the box round the work.
void paintFrameSymbol(QPainter& painter, bool outline, const QColor& colour, const QRectF& box) {
  const QSizeF size = icons::dashedShapeSize(outline);
  painter.save();
  // The symbol is drawn from the origin, so the origin is moved to where the symbol's middle falls
  // on the middle of the box.
  painter.translate(box.center() - QPointF(size.width() / 2, size.height() / 2));
  icons::paintDashedShape(painter, outline, colour, size);
  painter.restore();
}

// The design canvas's pills: a dashed oval or box.
widgets::PillButton::Look pillLook(bool outline) {
  widgets::PillButton::Look look;
  look.leadingPaint = [outline](QPainter& painter, const QRectF& box) {
    painter.save();
    // The shape fills the whole box here, so moving to its corner is enough.
    painter.translate(box.topLeft());
    icons::paintDashed(painter, outline, box.size());
    painter.restore();
  };
  return look;
}

// One framing capsule of FrameButton: the symbol and its label.
class FrameCapsule : public widgets::TapControl {
 public:
  FrameCapsule(bool outline, QWidget* parent) : TapControl(parent), outline_(outline) {
    setObjectName(outline ? "frameOutline" : "frameBox");
    setToolTip(ownTip());
  }
  QString ownTip() const {
    return outline_ ? "Trace the outline of the work on the laser" : "Trace the box round the work on the laser";
  }
  void setLabel(const QString& label) {
    // Refreshes come often with the same label, and this spares them a new layout and repaint.
    if (label == label_) return;
    label_ = label;
    updateGeometry();
    update();
  }
  const QString& label() const { return label_; }
  QSize sizeHint() const override {
    const QFontMetricsF metrics(widgets::kitFont(15));
    // Left margin, symbol, gap, text and right margin, rounded up so that the text isn't clipped:
    // a label 100.4 wide gives 154.4, so 155. The first three make the 42 at which paintContent()
    // starts the text, so the numbers must change together.
    return {int(std::ceil(12 + 24 + 6 + metrics.horizontalAdvance(label_) + 12)), 32};
  }

 protected:
  void paintContent(QPainter& painter) override {
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(pressed() ? widgets::tint.darker(115) : widgets::tint);
    const QRectF box(rect());
    painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);
    // Centres the symbol's 19 pixels in the height: at 32 it starts 6.5 from the top.
    paintFrameSymbol(painter, outline_, widgets::accent, QRectF(12, (box.height() - 19) / 2, 24, 19));
    painter.setFont(widgets::kitFont(15));
    painter.setPen(widgets::accent);
    painter.drawText(QRectF(42, 0, box.width() - 42, box.height()), Qt::AlignVCenter | Qt::AlignLeft, label_);
  }

 private:
  bool outline_;
  QString label_;
};

// The grey capsule showing the framing power.
class PowerChip : public widgets::TapControl {
 public:
  PowerChip(QColor ink, QWidget* parent) : TapControl(parent), ink_(ink) { setObjectName("framePower"); }
  void setText(const QString& text) {
    if (text == text_) return;
    text_ = text;
    updateGeometry();
    update();
  }
  const QString& text() const { return text_; }
  QSize sizeHint() const override {
    const QFontMetricsF metrics(widgets::kitFont(15));
    // Leaves 12 on either side of the text, which is drawn centred.
    return {int(std::ceil(metrics.horizontalAdvance(text_) + 24)), 32};
  }

 protected:
  void paintContent(QPainter& painter) override {
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0xE9, 0xE9, 0xEA));
    const QRectF box(rect());
    painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);
    painter.setFont(widgets::kitFont(15));
    painter.setPen(ink_);
    painter.drawText(box, Qt::AlignCenter, text_);
  }

 private:
  QColor ink_;
  QString text_;
};

// While the laser is busy every frame control rests, saying why, rather than
// answer a press with a refusal. Empty when the laser can take a frame.
QString restReason(AppState& state) {
  const std::optional<std::string> busy = state.laser().busyReason();
  return busy ? QString::fromStdString(*busy) : QString();
}

// The reason as the control's tooltip while it rests, else its own.
void showRestReason(QWidget& control, const QString& reason, const QString& own = {}) {
  const QString tip = reason.isEmpty() ? own : reason;
  // Without a change the tooltip is left alone, so one on screen isn't disturbed by each refresh.
  if (control.toolTip() == tip) return;
  // A reason shown over a control would outlive the job.
  if (reason.isEmpty() && !control.toolTip().isEmpty()) QToolTip::hideText();
  control.setToolTip(tip);
}

QString wholePower(double power) {
  if (power == 0) return "Laser off";
  // The fraction is cut, not rounded: 12.9 shows as "12 %", and 0.5 as "0 %", since only an exact
  // zero reads "Laser off". The clamp keeps huge values within what long long can hold, as
  // converting beyond that is undefined.
  return QString::number(static_cast<long long>(std::clamp(std::trunc(power), -1e15, 1e15))) + " %";
}

}  // namespace

// --- FrameSettingsMenu

FrameSettingsMenu::FrameSettingsMenu(AppState& state, QWidget* child, bool enabled, QWidget* parent)
    : QWidget(parent), state_(state), enabled_(enabled) {
  setObjectName("frameSettingsMenu");
  setToolTip("Frame power and speed");
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(child);
  // A TapControl opens the menu through its own action. For another kind of child, a release that
  // reaches this widget does it in mouseReleaseEvent().
  if (auto* tap = qobject_cast<widgets::TapControl*>(child)) tap->setAction([this] { open(); });
  child->setAttribute(Qt::WA_TransparentForMouseEvents, false);
}

QMenu* FrameSettingsMenu::open() {
  // Callers get null while the menu is disabled, so the result has to be checked before use.
  if (!enabled_) return nullptr;
  QMenu* menu = framing::settingsMenu(state_, true, this);
  // popup() returns at once, with the menu still open below the lower left corner.
  menu->popup(mapToGlobal(QPoint(0, height())));
  return menu;
}

void FrameSettingsMenu::mouseReleaseEvent(QMouseEvent* event) {
  // A press that was dragged off the widget before the release opens nothing.
  if (rect().contains(event->position().toPoint())) open();
  event->accept();
}

// --- FrameButton

FrameButton::FrameButton(AppState& state, FrameAction onFrame, bool enabled, QWidget* parent)
    : QWidget(parent), state_(state), onFrame_(std::move(onFrame)), enabled_(enabled) {
  setObjectName("frameButton");
  outline_ = new FrameCapsule(true, this);
  box_ = new FrameCapsule(false, this);
  // Made without a parent because FrameSettingsMenu puts it into its layout, which makes that menu
  // widget its owner.
  chip_ = new PowerChip(widgets::bodyText, nullptr);
  settings_ = new FrameSettingsMenu(state_, chip_, enabled_, this);
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  // The parts wrap when space is short, so a layout has to ask heightForWidth() for the height.
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  // Both signals ask for a refresh through the same Coalescer. The direct call below fills in the
  // first labels and sizes without waiting for a change.
  auto* coalescer = new Coalescer([this] { refresh(); }, this);
  connect(&state_, &AppState::changed, coalescer, &Coalescer::request);
  connect(&state_.laser(), &LaserController::changed, coalescer, &Coalescer::request);
  refresh();
}

void FrameButton::setEnabledFraming(bool enabled) {
  enabled_ = enabled;
  refresh();
}

void FrameButton::refresh() {
  const QString busy = restReason(state_);
  for (const bool outline : {true, false}) {
    auto* capsule = static_cast<FrameCapsule*>(outline ? outline_ : box_);
    const Running mine = outline ? Running::outline : Running::box;
    capsule->setLabel(running_ == mine ? "Framing…" : outline ? "Frame outline" : "Frame box");
    capsule->adjustSize();
    // The frame it started is itself a job: the running one stays shown.
    const bool active = enabled_ && (running_ == mine || (running_ == Running::none && busy.isEmpty()));
    // The capsule that is framing keeps its own tip, as the busy reason would only describe the
    // frame it started.
    showRestReason(*capsule, running_ == mine ? QString() : busy, capsule->ownTip());
    if (!active) {
      capsule->setAction({});
    } else if (running_ == mine) {
      capsule->setAction([] {});  // shown as running; a tap does nothing
    } else {
      capsule->setAction([this, outline] { start(outline); });
    }
  }
  static_cast<PowerChip*>(chip_)->setText(wholePower(state_.framePower()));
  settings_->setEnabledMenu(enabled_);
  chip_->adjustSize();
  settings_->adjustSize();
  updateGeometry();
  // New labels may have new widths, so the parts are placed again at once, after the sizes above
  // have been brought up to date. No layout does this for the widget.
  flow(width(), true);
  // The chip dims with the control; its tap opens the pop-up.
  chip_->setAction(enabled_ ? std::function<void()>([this] { settings_->open(); }) : std::function<void()>());
}

// The parts side by side, wrapping to further lines where the width is short.
int FrameButton::flow(int width, bool place) {
  // With parts 120, 100 and 60 wide and 32 high in a width of 240, the second starts at 128 and
  // ends at 228. The third would start at 236 and overrun, so it drops to y = 40, and the result
  // is 72.
  constexpr int gap = 8;
  int x = 0, y = 0, line = 0;
  for (QWidget* part : {static_cast<QWidget*>(outline_), static_cast<QWidget*>(box_), static_cast<QWidget*>(settings_)}) {
    const QSize size = part->sizeHint();
    // The test for x > 0 keeps a part wider than the whole width on the line it starts, rather
    // than leaving an empty line above it.
    if (x > 0 && x + size.width() > width) {
      x = 0;
      y += line + gap;
      line = 0;
    }
    if (place) part->setGeometry(x, y, size.width(), size.height());
    x += size.width() + gap;
    line = std::max(line, size.height());
  }
  return y + line;
}

QSize FrameButton::sizeHint() const {
  int width = 0, height = 0;
  for (QWidget* part : {static_cast<QWidget*>(outline_), static_cast<QWidget*>(box_), static_cast<QWidget*>(settings_)}) {
    // The 8 matches the gap in flow(), and is left out before the first part. This is the size
    // with all the parts on one line.
    width += part->sizeHint().width() + (width ? 8 : 0);
    height = std::max(height, part->sizeHint().height());
  }
  return {width, height};
}

// With place false, flow() only measures and moves no part, which is why the const_cast changes
// nothing.
int FrameButton::heightForWidth(int width) const { return const_cast<FrameButton*>(this)->flow(width, false); }

void FrameButton::resizeEvent(QResizeEvent*) { flow(width(), true); }

QString FrameButton::label(bool outline) const { return static_cast<FrameCapsule*>(capsule(outline))->label(); }
QString FrameButton::powerText() const { return static_cast<PowerChip*>(chip_)->text(); }

void FrameButton::start(bool outline) {
  // A second tap must not start another frame while one waits for its callback.
  if (running_ != Running::none || !enabled_) return;
  state_.setFrame(outline, std::nullopt, std::nullopt);
  // Set before the action is called, because the action may answer at once. Set afterwards, the
  // mark would stay on with no callback left to clear it.
  running_ = outline ? Running::outline : Running::box;
  refresh();
  // The button may be destroyed while the frame runs, so the callback looks it up through a
  // QPointer instead of holding this.
  QPointer<FrameButton> self(this);
  if (!onFrame_) {
    running_ = Running::none;
    return refresh();
  }
  // The sentence isn't used here, so whoever supplies the action has to show any problem.
  onFrame_([self](std::optional<QString>) {
    if (!self) return;
    self->running_ = Running::none;
    self->refresh();
  });
}

// --- FrameButtons

FrameButtons::FrameButtons(AppState& state, Frame frame, QWidget* parent)
    : QWidget(parent), state_(state), frame_(std::move(frame)) {
  setObjectName("frameButtons");
  if (!frame_) {
    // The default frames the design with the state's own laser. Capturing this is tied to the
    // widget's life, as the function is its member.
    frame_ = [this](bool outline, framing::Done done) { framing::frameDesign(state_, outline, std::move(done)); };
  }
  outline_ = new widgets::PillButton("Frame outline", pillLook(true), {}, this);
  outline_->setObjectName("frameOutline");
  box_ = new widgets::PillButton("Frame box", pillLook(false), {}, this);
  box_->setObjectName("frameBox");
  chip_ = new PowerChip(widgets::accent, this);
  chip_->setToolTip("Frame with");
  chip_->setAction([this] { openSettings(); });
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  row->addWidget(outline_);
  row->addWidget(box_);
  row->addWidget(chip_);
  auto* coalescer = new Coalescer([this] { refresh(); }, this);
  connect(&state_, &AppState::changed, coalescer, &Coalescer::request);
  connect(&state_.laser(), &LaserController::changed, coalescer, &Coalescer::request);
  refresh();
}

void FrameButtons::refresh() {
  const QString busy = restReason(state_);
  // Unlike FrameButton, this one has no label for a running frame: both pills simply rest until
  // the callback comes.
  const bool usable = !framing_ && busy.isEmpty();
  outline_->set("Frame outline", pillLook(true), usable ? [this] { start(true); } : std::function<void()>());
  box_->set("Frame box", pillLook(false), usable ? [this] { start(false); } : std::function<void()>());
  showRestReason(*outline_, busy);
  showRestReason(*box_, busy);
  const double power = state_.framePower();
  static_cast<PowerChip*>(chip_)->setText(power == 0 ? "Laser off" : theme::fmt(power) + " %");
}

QString FrameButtons::powerText() const { return static_cast<PowerChip*>(chip_)->text(); }

QMenu* FrameButtons::openSettings() {
  QMenu* menu = framing::settingsMenu(state_, false, this);
  menu->popup(chip_->mapToGlobal(QPoint(0, chip_->height())));
  return menu;
}

void FrameButtons::start(bool outline) {
  if (framing_) return;
  // Comes first so that a field being edited loses focus, and with it finishes its edit, before
  // the frame is made from the design.
  if (QWidget* focused = QApplication::focusWidget()) focused->clearFocus();
  framing_ = true;
  state_.setFrame(outline, std::nullopt, std::nullopt);
  refresh();
  QPointer<FrameButtons> self(this);
  frame_(outline, [self](std::optional<std::string> sentence) {
    if (!self) return;
    // Cleared before the alert is shown, so the pills are brought up to date whether or not there
    // is a problem to tell.
    self->framing_ = false;
    self->refresh();
    if (sentence) widgets::showProblem(self, QString::fromStdString(*sentence), "Can't frame");
  });
}
