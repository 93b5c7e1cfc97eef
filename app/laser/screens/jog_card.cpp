/*
 * Draws the step, feed, arrow, Home and Unlock controls and turns presses into commands for two
 * kinds of link. JogCard knows nothing of the link: it keeps step and feed in the preferences and
 * calls the actions last given to set. MachineJogCard fills those actions with direct calls on the
 * machine and shows a refusal at once. BridgeJogCard fills them with text lines for the bridge,
 * whose answer comes back later through a callback. Each wrapper decides in its refresh whether
 * the card is enabled.
 */
#include "app/laser/screens/jog_card.hpp"

#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <algorithm>

#include "app/base/prefs.hpp"
#include "app/base/theme.hpp"
#include "app/laser/bridge/bridge_controller.hpp"
#include "app/laser/link/machine.hpp"
#include "app/widgets/dialogs.hpp"
#include "app/widgets/kit.hpp"

namespace {

constexpr const char* stepKey = "jog.step";
constexpr const char* feedKey = "jog.feed";

// Whole millimetres from 1 up, one decimal below: 10 gives "10 mm" and 0.1 gives "0.1 mm". A step
// above 1 with a fraction would lose it in the label.
QString stepLabel(double step) {
  return (step >= 1 ? QString::number(step, 'f', 0) : QString::number(step, 'f', 1)) + " mm";
}

// Picks the value to show as selected. Without a stored value that matches an entry exactly it
// takes the third one, 10 for steps and 3000 for feeds, so the array needs at least three entries.
template <std::size_t N>
double offered(const double (&values)[N], std::optional<double> stored) {
  if (stored && std::find(std::begin(values), std::end(values), *stored) != std::end(values)) return *stored;
  return values[2];
}

// Holds a grid cell open at a fixed size where no control belongs. The parent may be null when the
// widget is handed to a JogCard, which adopts its centre.
QWidget* emptySlot(QWidget* parent) {
  auto* slot = new QWidget(parent);
  slot->setFixedSize(80, 70);
  return slot;
}

}  // namespace

// Builds a Grbl jog: G91 makes the distances relative and G21 makes them millimetres. A move of
// (-10, 0) at 3000 carries an X word and an F word but no Y.
std::string jogLine(double dx, double dy, double feed) {
  std::string line = "$J=G91G21";
  auto add = [&line](char axis, double value) {
    line += axis;
    line += theme::fmt(value).toStdString();
  };
  if (dx != 0) add('X', dx);
  if (dy != 0) add('Y', dy);
  add('F', feed);
  return line;
}

// --- JogCard

JogCard::JogCard(Prefs& prefs, QWidget* centre, QWidget* parent) : QWidget(parent), prefs_(prefs) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* card = new widgets::LaserCard({}, this);
  outer->addWidget(card);
  card->column()->addWidget(widgets::cardTitle("Move", card));

  choices_ = new QWidget(card);
  auto* choiceColumn = new QVBoxLayout(choices_);
  choiceColumn->setContentsMargins(0, 0, 0, 0);
  choiceColumn->setSpacing(12);
  // Both choices start without entries or a working callback; rebuild supplies them at the end of
  // the constructor.
  stepChoice_ = new widgets::Segmented({}, {}, [](const QString&) {}, choices_);
  stepChoice_->setObjectName("jogStep");
  feedChoice_ = new widgets::Segmented({}, {}, [](const QString&) {}, choices_);
  feedChoice_->setObjectName("jogFeed");
  choiceColumn->addWidget(stepChoice_);
  choiceColumn->addWidget(feedChoice_);
  card->column()->addWidget(choices_);

  auto* pad = new QWidget(card);
  auto* grid = new QGridLayout(pad);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setSpacing(8);
  up_ = new widgets::IconPad(widgets::Icon::ArrowUp, {}, {}, 26, pad);
  down_ = new widgets::IconPad(widgets::Icon::ArrowDown, {}, {}, 26, pad);
  left_ = new widgets::IconPad(widgets::Icon::ArrowLeft, {}, {}, 26, pad);
  right_ = new widgets::IconPad(widgets::Icon::ArrowRight, {}, {}, 26, pad);
  up_->setObjectName("jogUp");
  down_->setObjectName("jogDown");
  left_->setObjectName("jogLeft");
  right_->setObjectName("jogRight");
  // The centre may arrive without a parent, so the pad adopts it and deletes it along with the
  // arrows.
  centre->setParent(pad);
  grid->addWidget(emptySlot(pad), 0, 0);
  grid->addWidget(up_, 0, 1);
  grid->addWidget(emptySlot(pad), 0, 2);
  grid->addWidget(left_, 1, 0);
  grid->addWidget(centre, 1, 1);
  grid->addWidget(right_, 1, 2);
  grid->addWidget(emptySlot(pad), 2, 0);
  grid->addWidget(down_, 2, 1);
  grid->addWidget(emptySlot(pad), 2, 2);
  auto* padRow = new QHBoxLayout;
  padRow->addStretch(1);
  padRow->addWidget(pad);
  padRow->addStretch(1);
  card->column()->addLayout(padRow);

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(8);
  home_ = new widgets::PillButton("Home", {widgets::Icon::Home, widgets::Icon::None, false, false}, {}, card);
  home_->setObjectName("jogHome");
  unlock_ = new widgets::PillButton("Unlock", {widgets::Icon::Unlock, widgets::Icon::None, false, false}, {}, card);
  unlock_->setObjectName("jogUnlock");
  buttons->addWidget(home_);
  buttons->addWidget(unlock_);
  buttons->addStretch(1);
  card->column()->addLayout(buttons);
  // Comes last because rebuild touches the choices, the arrows and both buttons.
  rebuild();
}

void JogCard::set(bool enabled, Actions actions) {
  enabled_ = enabled;
  actions_ = std::move(actions);
  rebuild();
}

// These defaults match the third entries of steps and feeds, so with nothing stored the arrows
// move by what the choices show as selected.
double JogCard::step() const { return prefs_.number(stepKey).value_or(10); }
double JogCard::feed() const { return prefs_.number(feedKey).value_or(3000); }

QString JogCard::shownStep() const { return theme::fmt(offered(steps, prefs_.number(stepKey))); }
QString JogCard::shownFeed() const { return theme::fmt(offered(feeds, prefs_.number(feedKey))); }

// Brings the controls in line with enabled_, actions_ and the preferences. It runs after
// construction, after each set and after a choice is stored.
void JogCard::rebuild() {
  widgets::Segmented::Entries stepEntries, feedEntries;
  for (double step : steps) stepEntries.push_back({theme::fmt(step), stepLabel(step)});
  for (double feed : feeds) feedEntries.push_back({theme::fmt(feed), theme::grouped(std::int64_t(feed))});
  auto choose = [this](const char* key) {
    return [this, key](const QString& value) {
      // The mouse attribute set below stops only mouse events, so a choice made another way is
      // refused here.
      if (!enabled_) return;
      prefs_.set(key, value.toDouble());
      rebuild();
    };
  };
  stepChoice_->set(stepEntries, shownStep(), choose(stepKey));
  feedChoice_->set(feedEntries, shownFeed(), choose(feedKey));
  // Half opacity and no input while disabled.
  if (enabled_) {
    // Setting a null effect deletes the old one. The check in the other branch keeps an existing
    // effect instead of making a new one on each disabled rebuild.
    choices_->setGraphicsEffect(nullptr);
  } else if (!choices_->graphicsEffect()) {
    auto* half = new QGraphicsOpacityEffect(choices_);
    half->setOpacity(0.5);
    choices_->setGraphicsEffect(half);
  }
  choices_->setAttribute(Qt::WA_TransparentForMouseEvents, !enabled_);

  // Takes a direction of -1, 0 or 1 per axis, with up as positive Y. Step and feed are read at the
  // press, not here: left with a step of 10 calls jog(-10, 0, feed). A disabled card or a missing
  // jog gives an empty action.
  auto arrow = [this](double dx, double dy) -> std::function<void()> {
    if (!enabled_ || !actions_.jog) return {};
    return [this, dx, dy] {
      const double step = this->step();
      actions_.jog(dx * step, dy * step, feed());
    };
  };
  up_->set(widgets::Icon::ArrowUp, arrow(0, 1), {}, 26);
  down_->set(widgets::Icon::ArrowDown, arrow(0, -1), {}, 26);
  left_->set(widgets::Icon::ArrowLeft, arrow(-1, 0), {}, 26);
  right_->set(widgets::Icon::ArrowRight, arrow(1, 0), {}, 26);
  home_->setAction(enabled_ ? actions_.home : std::function<void()>{});
  unlock_->setAction(enabled_ ? actions_.unlock : std::function<void()>{});
}

// --- MachineJogCard

MachineJogCard::MachineJogCard(Prefs& prefs, LaserMachine& machine, QWidget* parent)
    : QWidget(parent), machine_(machine) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  // Made before the card, which takes it as its centre and becomes its owner through the pad.
  cancel_ = new widgets::IconPad(widgets::Icon::Close, {}, "Cancel move", 20);
  cancel_->setObjectName("jogCancel");
  card_ = new JogCard(prefs, cancel_, this);
  outer->addWidget(card_);
  refresh();
}

// Turns a CommandError into a message, since an exception must not escape into Qt's event loop. A
// running job gets its own sentence; other refusals show the error's text.
void MachineJogCard::run(const std::function<void()>& send) {
  try {
    send();
  } catch (const CommandError& refused) {
    widgets::showProblem(this, refused.kind() == CommandError::jobRunning
                                   ? QStringLiteral("The laser is busy running a job.")
                                   : QString::fromUtf8(refused.what()));
  }
}

void MachineJogCard::refresh() {
  const bool enabled = !machine_.isJobActive();
  // shownEnabled_ starts empty, so the first call gets past this test and fills in the actions.
  // Later calls return here until a job starts or ends.
  if (shownEnabled_ == enabled) return;
  shownEnabled_ = enabled;
  cancel_->set(widgets::Icon::Close, enabled ? std::function<void()>([this] { machine_.cancelJog(); }) : nullptr,
               "Cancel move", 20);
  // The card passes dx, dy, feed but the machine takes the feed first. The inner lambda may
  // capture by reference because run calls it before returning.
  card_->set(enabled, {[this](double dx, double dy, double feed) { run([&] { machine_.jog(feed, dx, dy); }); },
                       [this] { run([this] { machine_.home(); }); },
                       [this] { run([this] { machine_.unlock(); }); }});
}

// --- BridgeJogCard

BridgeJogCard::BridgeJogCard(Prefs& prefs, BridgeController& bridge, QWidget* parent)
    : QWidget(parent), bridge_(bridge) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  card_ = new JogCard(prefs, emptySlot(nullptr), this);
  outer->addWidget(card_);
  connect(&bridge, &BridgeController::changed, this, &BridgeJogCard::refresh);
  refresh();
}

// The callback in send can outlive this card. It holds its own share of the flag, which therefore
// stays readable after the card is gone.
BridgeJogCard::~BridgeJogCard() { *alive_ = false; }

void BridgeJogCard::send(const std::string& line) {
  bridge_.command(line, [this, alive = alive_](std::optional<std::string> sentence) {
    // Must come before any use of this, which may be a deleted card by the time the bridge
    // answers.
    if (!*alive) return;
    if (sentence) widgets::showProblem(this, QString::fromStdString(*sentence));
  });
}

void BridgeJogCard::refresh() {
  const auto& status = bridge_.status();
  // A request to a bridge that isn't answering would wait in its socket and
  // move the head whenever it wakes.
  const bool enabled = status && status->machine.connected && status->machine.controller == "none" &&
                       !bridge_.busy() && bridge_.online();
  // Set again on each change of the bridge, with no test for an unchanged state. $H is Grbl's
  // homing command and $X clears its alarm lock.
  card_->set(enabled, {[this](double dx, double dy, double feed) { send(jogLine(dx, dy, feed)); },
                       [this] { send("$H"); }, [this] { send("$X"); }});
}
