/*
 * Lets the user run a laser plugged into this computer through a local bridge, and tells how that
 * bridge is doing. A control's callback copies the current settings, changes one field and hands
 * the copy to update(), which passes it to the host and shows any sentence that comes back as a
 * note. refresh() redraws the whole section from the host; it runs on the host's changed signal,
 * once a second from the status line, and from a timer during a restart countdown. The
 * connect_view functions turn ports, banners and log lines into the texts shown.
 */
#include "app/laser/screens/this_computer.hpp"

#include <QFocusEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>
#include <chrono>
#include <cmath>

#include "app/base/theme.hpp"
#include "app/laser/bridge/bridge_host.hpp"
#include "app/laser/screens/machine_view.hpp"
#include "app/widgets/dialogs.hpp"
#include "app/widgets/kit.hpp"

namespace connect_view {

// The first option's empty value is what an empty port setting means: no fixed port. With one port
// "ttyUSB0" whose chip is "CH340" and a stored "ttyUSB1", the result is "Find automatically",
// "ttyUSB0 (CH340)" and "ttyUSB1".
Options portOptions(const std::vector<BridgePort>& ports, const std::string& current) {
  Options options{{"", "Find automatically"}};
  for (const BridgePort& port : ports) {
    // The chip's name wins over the product's. A chip that is present but empty still wins, and
    // the label is then the bare port name.
    const std::optional<std::string>& detail = port.chip ? port.chip : port.product;
    const std::string label = detail && !detail->empty() ? port.name + " (" + *detail + ")" : port.name;
    // The search starts after the automatic entry, so that one can't be replaced. A port listed
    // twice keeps its first place and takes the later label, so no value appears twice in the
    // menu.
    auto same = std::find_if(options.begin() + 1, options.end(), [&](const auto& entry) { return entry.first == port.name; });
    if (same != options.end()) same->second = label;
    else options.emplace_back(port.name, label);
  }
  // A stored port that isn't plugged in now still gets an entry; otherwise the picker would find
  // no text for its current value and show a blank.
  if (!current.empty() &&
      std::none_of(ports.begin(), ports.end(), [&](const BridgePort& port) { return port.name == current; }))
    options.emplace_back(current, current);
  return options;
}

std::string shortBanner(const std::optional<std::string>& banner) {
  const QString trimmed = banner ? QString::fromStdString(*banner).trimmed() : QString();
  if (trimmed.isEmpty()) return "A GRBL laser";
  // Cuts GRBL's help hint: "Grbl 1.1h ['$' for help]" becomes "Grbl 1.1h". indexOf gives -1 when
  // there is no hint, and trimmed text can't begin with a space, so a match is above 0.
  const auto cut = trimmed.indexOf(" [");
  return (cut > 0 ? trimmed.left(cut) : trimmed).toStdString();
}

// Reads the log from its newest line back, so the latest reason wins. "waiting for the laser: no
// port found" gives "No port found."
std::optional<std::string> waitingReason(const std::deque<std::string>& lines) {
  static const std::string marker = "waiting for the laser: ";
  for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
    // A start line ends the search: a reason logged before it belongs to an earlier run.
    if (line->starts_with("Morv started")) return std::nullopt;
    const auto at = line->find(marker);
    if (at == std::string::npos) continue;
    QString reason = QString::fromStdString(line->substr(at + marker.size()));
    // A marker with nothing after it gives no reason rather than a lone ".".
    if (reason.trimmed().isEmpty()) return std::nullopt;
    // The check above ensures there is a first character to raise.
    reason[0] = reason[0].toUpper();
    return (reason + ".").toStdString();
  }
  return std::nullopt;
}

// Values are strings because the picker deals in strings; "0" stands for automatic, and the
// callback in refresh() turns the choice back into a number.
Options baudOptions() {
  Options options{{"0", "Automatic"}};
  for (int rate : {115200, 250000, 230400, 57600, 9600}) options.emplace_back(std::to_string(rate), std::to_string(rate));
  return options;
}

}  // namespace connect_view

namespace {

using widgets::Icon;

constexpr int nameLimit = 60;  // characters as the bridge counts them: code points

QString qt(const std::string& text) { return QString::fromStdString(text); }

QLabel* label(const QString& text, double points, const QColor& colour, QWidget* parent) {
  auto* made = new QLabel(text, parent);
  made->setFont(widgets::kitFont(points));
  QPalette palette = made->palette();
  palette.setColor(QPalette::WindowText, colour);
  made->setPalette(palette);
  return made;
}

void setColour(QLabel* target, const QColor& colour) {
  QPalette palette = target->palette();
  palette.setColor(QPalette::WindowText, colour);
  target->setPalette(palette);
}


QWidget* rowBox(QWidget* parent) {
  auto* row = new QWidget(parent);
  row->setMinimumHeight(44);
  return row;
}

}  // namespace

// The section's white card: its rows stacked, a hairline between two shown rows.
class ThisComputerRows : public QWidget {
 public:
  explicit ThisComputerRows(QWidget* parent) : QWidget(parent), column_(new QVBoxLayout(this)) {
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(0);
  }
  void add(QWidget* row) {
    row->setParent(this);
    // The margins inset each row's content by 16, the same distance at which the hairline starts.
    row->setContentsMargins(16, 0, 16, 0);
    column_->addWidget(row);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(widgets::card);
    painter.drawRoundedRect(QRectF(rect()), 12, 12);
    painter.setPen(QPen(widgets::separator, 0.5));
    bool first = true;
    for (int i = 0; i < column_->count(); ++i) {
      QWidget* row = column_->itemAt(i)->widget();
      // Hidden rows keep their place in the layout, so they are passed over here. The line goes at
      // the top of each shown row but the first, which leaves none at the card's own top edge.
      if (!row || row->isHidden()) continue;
      if (!first) painter.drawLine(QPointF(16, row->y()), QPointF(width(), row->y()));
      first = false;
    }
  }

 private:
  QVBoxLayout* column_;
};

// Icon and label in the accent colour (disabled colour without an action),
// a spinner at the right while busy.
class ThisComputerButton : public widgets::TapControl {
 public:
  ThisComputerButton(QString text, Icon icon, QWidget* parent)
      : widgets::TapControl(parent), text_(std::move(text)), icon_(icon), spinner_(new widgets::Spinner({}, this)) {
    setMinimumHeight(44);
    spinner_->hide();
  }
  // An empty action makes the row inert: it loses the hand cursor and is painted in the disabled
  // colour. The spinner is set apart from that, so a row can be inert and busy at once.
  void set(std::function<void()> action, bool busy) {
    setAction(std::move(action));
    setCursor(hasAction() ? Qt::PointingHandCursor : Qt::ArrowCursor);
    spinner_->setVisible(busy);
    update();
  }

 protected:
  // paintContent() already picks a disabled colour, so no fading is asked for on top of it.
  double unavailableOpacity() const override { return 1.0; }
  void paintContent(QPainter& painter) override {
    const QColor colour = hasAction() ? widgets::accent : widgets::disabled;
    const int left = contentsMargins().left();
    widgets::drawIcon(painter, icon_, QRectF(left, (height() - 20) / 2.0, 20, 20), colour);
    painter.setFont(widgets::kitFont(17));
    painter.setPen(colour);
    // The text starts 30 after the margin, past the 20-wide icon and a gap of 10, and ends 30
    // before the right edge. In a row 400 wide with a margin of 16 it runs from 46 to 370.
    painter.drawText(QRectF(left + 30, 0, width() - left - 60, height()), Qt::AlignVCenter | Qt::AlignLeft, text_);
  }
  void resizeEvent(QResizeEvent*) override {
    // The spinner is in no layout, so it has to be placed again at each resize: against the right
    // margin, centred in height.
    const QSize size = spinner_->sizeHint();
    spinner_->setGeometry(width() - contentsMargins().right() - size.width(), (height() - size.height()) / 2,
                          size.width(), size.height());
  }

 private:
  QString text_;
  Icon icon_;
  widgets::Spinner* spinner_;
};

// The status line: a dot or a spinner, the text, and the reason under it;
// redrawn every second for the restart countdown.
class ThisComputerStatus : public widgets::EverySecond {
 public:
  // The base starts with an empty builder; ThisComputer sets the real one, because the tick has to
  // refresh the whole section and not just this line.
  explicit ThisComputerStatus(QWidget* parent) : widgets::EverySecond({}, parent) {
    setMinimumHeight(44);
    auto* content = new QWidget(this);
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(0, 6, 0, 6);
    row->setSpacing(10);
    dot_ = new StatusDot({}, content);
    dot_->setFixedSize(12, 12);
    row->addWidget(dot_, 0, Qt::AlignVCenter);
    spinner_ = new widgets::Spinner({}, content);
    row->addWidget(spinner_, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    text_ = label({}, 17, widgets::bodyText, content);
    text_->setObjectName("hostStatus");
    text_->setWordWrap(true);
    texts->addWidget(text_);
    reason_ = label({}, 13, widgets::secondaryText, content);
    reason_->setObjectName("hostReason");
    reason_->setWordWrap(true);
    texts->addWidget(reason_);
    row->addLayout(texts, 1);
    layout()->addWidget(content);
  }
  // Dot and spinner share one place, so exactly one of them is shown. An empty reason hides its
  // label, which lets the text stand centred alone.
  void show(bool spinner, const QColor& dot, const QString& text, const QColor& colour, const QString& reason) {
    spinner_->setVisible(spinner);
    dot_->setVisible(!spinner);
    static_cast<StatusDot*>(dot_)->setColour(dot);
    text_->setText(text);
    setColour(text_, colour);
    reason_->setVisible(!reason.isEmpty());
    reason_->setText(reason);
  }
  QString text() const { return text_->text(); }
  QString reason() const { return reason_->isHidden() ? QString() : reason_->text(); }

 private:
  QWidget* dot_;
  widgets::Spinner* spinner_;
  QLabel* text_;
  QLabel* reason_;
};

namespace {

// Return and the loss of focus both commit the field.
class NameField : public QLineEdit {
 public:
  // Return followed by leaving the field commits twice. saveName() allows for that by comparing
  // with the stored name before it sends anything.
  NameField(std::function<void()> commit, QWidget* parent) : QLineEdit(parent), commit_(std::move(commit)) {
    connect(this, &QLineEdit::returnPressed, this, [this] { commit_(); });
    // The bridge counts code points, not the UTF-16 units of maxLength.
    connect(this, &QLineEdit::textEdited, this, [this](const QString& edited) {
      // 61 emoji outside the basic plane are 122 UTF-16 units but 61 code points, so one is
      // dropped and 60 remain. Cutting the list of code points can't split a surrogate pair.
      const QList<uint> points = edited.toUcs4();
      if (points.size() <= nameLimit) return;
      // setText() moves the cursor to the end, so its place is kept and put back, held within the
      // shorter text. It doesn't emit textEdited, so this handler isn't entered again.
      const int cursor = cursorPosition();
      setText(QString::fromUcs4(reinterpret_cast<const char32_t*>(points.constData()), nameLimit));
      setCursorPosition(std::min(cursor, int(text().size())));
    });
  }

 protected:
  void focusOutEvent(QFocusEvent* event) override {
    // QLineEdit handles the event first, so its own focus state is settled before commit_ may
    // rewrite the text.
    QLineEdit::focusOutEvent(event);
    commit_();
  }

 private:
  std::function<void()> commit_;
};

}  // namespace

// ---- picker

ThisComputerPicker::ThisComputerPicker(QString text, QWidget* parent) : QWidget(parent), label_(std::move(text)) {
  setMinimumHeight(44);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->addWidget(label(label_, 17, widgets::bodyText, this));
  row->addStretch(1);
  value_ = label({}, 17, widgets::secondaryText, this);
  value_->setObjectName("pickerValue");
  row->addWidget(value_);
  row->addWidget(label(QString::fromUtf8("⌃⌄"), 13, widgets::secondaryText, this));
  setToolTip(label_);
}

// Takes everything anew at each refresh. A menu that is already open keeps its old entries, but a
// choice made in it goes through the new callback and the new enabled state.
void ThisComputerPicker::set(const std::string& current, connect_view::Options options,
                             std::function<void(std::string)> onChange, bool enabled) {
  current_ = current;
  options_ = std::move(options);
  onChange_ = std::move(onChange);
  enabled_ = enabled;
  value_->setText(shownValue());
  setColour(value_, enabled ? widgets::secondaryText : widgets::disabled);
  setCursor(enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

// Gives the text of the current value, or nothing when the value isn't among the options.
QString ThisComputerPicker::shownValue() const {
  for (const auto& [value, text] : options_)
    if (value == current_) return qt(text);
  return {};
}

void ThisComputerPicker::choose(const std::string& value) {
  // Checked again here because the picker may have been disabled, by a job starting for example,
  // after its menu opened.
  if (enabled_ && onChange_) onChange_(value);
}

void ThisComputerPicker::mouseReleaseEvent(QMouseEvent* event) {
  if (!enabled_ || event->button() != Qt::LeftButton) return;
  auto* menu = new QMenu(this);
  // popup() returns at once, so the menu lives on the heap and deletes itself when it closes; a
  // new one is built for each click.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->setToolTip(label_);
  menu->setFont(widgets::kitFont(15));
  for (const auto& [value, text] : options_) {
    QAction* action = menu->addAction(qt(text));
    action->setCheckable(true);
    action->setChecked(value == current_);
    // The value is copied into the action: set() can replace options_ while the menu is open, and
    // a reference into it would then dangle.
    connect(action, &QAction::triggered, this, [this, value = value] { choose(value); });
  }
  // Lines up the right edges, just below the row: a picker 300 wide with a menu 180 wide opens it
  // at x = 120.
  menu->popup(mapToGlobal(QPoint(width() - menu->sizeHint().width(), height())));
}

// ---- the section

ThisComputer::ThisComputer(BridgeHost& host, bool busy, std::function<void()> onConnect, QWidget* parent)
    : QWidget(parent), host_(&host), busy_(busy), connect_(std::move(onConnect)), coalescer_([this] { refresh(); }) {
  setObjectName("thisComputer");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  auto* title = label("THIS COMPUTER", 13, widgets::secondaryText, this);
  title->setObjectName("sectionTitle");
  title->setContentsMargins(16, 0, 16, 0);  // in line with the rows' text, as the other sections
  column->addWidget(title);

  card_ = new ThisComputerRows(this);
  usb_ = new widgets::SwitchRow("Laser plugged in by USB", false, {});
  usb_->setObjectName("usbSwitch");
  card_->add(usb_);
  status_ = new ThisComputerStatus(card_);
  status_->setBuilder([this](widgets::EverySecond&, const QDateTime&) { refresh(); });
  // Fires when the countdown's number is due to change, which the once-a-second tick would catch
  // up to a second late. refresh() sets it again for the next change.
  countdown_ = new QTimer(this);
  countdown_->setSingleShot(true);
  connect(countdown_, &QTimer::timeout, this, &ThisComputer::refresh);
  card_->add(status_);
  connectRow_ = new ThisComputerButton("Connect to the USB laser", Icon::Desktop, card_);
  connectRow_->setObjectName("connectUsb");
  card_->add(connectRow_);
  port_ = new ThisComputerPicker("Port");
  port_->setObjectName("portPicker");
  card_->add(port_);
  baud_ = new ThisComputerPicker("Baud rate");
  baud_->setObjectName("baudPicker");
  card_->add(baud_);
  share_ = new widgets::SwitchRow("Share with iPads on this network", false, {});
  share_->setObjectName("shareSwitch");
  card_->add(share_);

  nameRow_ = rowBox(card_);
  auto* nameLine = new QHBoxLayout(nameRow_);
  nameLine->setContentsMargins(0, 0, 0, 0);
  nameLine->addWidget(label("Name", 17, widgets::bodyText, nameRow_));
  // The field changes nothing by itself; what was typed reaches the settings through saveName().
  name_ = new NameField([this] { saveName(); }, nameRow_);
  name_->setObjectName("hostName");
  name_->setPlaceholderText("Name");
  name_->setFrame(false);
  name_->setAlignment(Qt::AlignRight);
  name_->setFont(widgets::kitFont(17));
  QPalette palette = name_->palette();
  palette.setColor(QPalette::Text, widgets::secondaryText);
  palette.setColor(QPalette::Base, Qt::transparent);
  name_->setPalette(palette);
  name_->setText(qt(settings().name));
  nameLine->addWidget(name_, 1);
  card_->add(nameRow_);

  logRow_ = new QWidget(card_);
  auto* logColumn = new QVBoxLayout(logRow_);
  logColumn->setContentsMargins(0, 0, 0, 8);
  // The button has neither text nor icon of its own. The labels laid over it carry the words and
  // the chevron, and it supplies the tap.
  auto* logHead = new ThisComputerButton({}, Icon::None, logRow_);
  logHead->setObjectName("logToggle");
  auto* headLine = new QHBoxLayout(logHead);
  headLine->setContentsMargins(0, 0, 0, 0);
  headLine->addWidget(label("Morv Bridge log", 17, widgets::bodyText, logHead));
  headLine->addStretch(1);
  logChevron_ = label({}, 15, widgets::disabled, logHead);
  headLine->addWidget(logChevron_);
  logHead->set(
      [this] {
        logOpen_ = !logOpen_;
        refresh();
      },
      false);
  logColumn->addWidget(logHead);
  logText_ = new QLabel(logRow_);
  logText_->setObjectName("logText");
  logText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  logText_->setWordWrap(true);
  QFont mono("DejaVu Sans Mono");
  mono.setPixelSize(11);
  logText_->setFont(mono);
  setColour(logText_, widgets::secondaryText);
  logColumn->addWidget(logText_);
  card_->add(logRow_);

  noteRow_ = rowBox(card_);
  auto* noteLine = new QHBoxLayout(noteRow_);
  // Icon and text keep to the top of the first line, the line centred in the row.
  noteLine->setContentsMargins(0, 11, 0, 11);
  noteLine->setSpacing(0);  // the icon brings its own gap before the text
  noteLine->addWidget(new widgets::IconLabel({}, Icon::Warning, widgets::problem, 17, QFont::Normal, noteRow_), 0,
                      Qt::AlignTop);
  noteText_ = label({}, 17, widgets::problem, noteRow_);
  noteText_->setObjectName("hostNote");
  noteText_->setWordWrap(true);
  noteText_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  noteLine->addWidget(noteText_, 1);
  card_->add(noteRow_);
  column->addWidget(card_);

  footnote_ = label({}, 13, widgets::secondaryText, this);
  footnote_->setObjectName("hostFootnote");
  footnote_->setWordWrap(true);
  footnote_->setContentsMargins(16, 0, 16, 0);
  column->addWidget(footnote_);
  column->addStretch(1);

  // Host changes go through the coalescer; the call below fills the rows for the first time.
  connect(&host, &BridgeHost::changed, &coalescer_, &Coalescer::request);
  refresh();
}

// Without a host this gives default settings, so callers needn't check for one first.
HostSettings ThisComputer::settings() const { return host_ ? host_->settings() : HostSettings{}; }

void ThisComputer::setBusy(bool busy, std::function<void()> onConnect) {
  busy_ = busy;
  connect_ = std::move(onConnect);
  refresh();
}

QString ThisComputer::statusText() const { return status_->text(); }
QString ThisComputer::reasonText() const { return status_->reason(); }

// Takes a full set of settings, so callers start from settings() and change one field. The last
// note is cleared and the section redrawn before the host is asked, so an old message doesn't
// stand beside a new attempt.
void ThisComputer::update(const HostSettings& next) {
  if (!host_) return;
  note_.reset();
  refresh();
  QPointer<ThisComputer> self(this);
  host_->update(next, [self](std::optional<std::string> sentence) {
    // The answer may come after the section has been closed; the QPointer is null then. An empty
    // answer leaves the note row hidden.
    if (!self) return;
    self->note_ = std::move(sentence);
    self->refresh();
  });
}

void ThisComputer::saveName() {
  const HostSettings stored = settings();
  const QString trimmed = name_->text().trimmed();
  const auto length = trimmed.toUcs4().size();
  // Counted in code points after trimming, 1 to 60. "  Workshop " is sent as "Workshop", 8 long;
  // blanks alone count 0, and the stored name goes back into the field.
  if (length >= 1 && length <= nameLimit) {
    // An unchanged name isn't sent, so just passing through the field doesn't bother the host.
    if (trimmed.toStdString() != stored.name) {
      HostSettings next = stored;
      next.name = trimmed.toStdString();
      update(next);
    }
    return;
  }
  name_->setText(qt(stored.name));
}

void ThisComputer::refresh() {
  if (!host_) return;
  const BridgeHost& host = *host_;
  const HostSettings current = settings();
  const HostState state = host.state();
  // While a job is active on a running bridge, the USB and share switches and both pickers are
  // locked. The name stays editable.
  const bool burning = host.running() && host.jobActive();

  usb_->set("Laser plugged in by USB", current.usb,
            state == HostState::missing || burning ? std::function<void(bool)>() : [this](bool on) {
              // Settings are read again when the switch is flipped, not taken from `current`, so a
              // change made since this refresh isn't undone. The other callbacks do the same.
              HostSettings next = settings();
              next.usb = on;
              update(next);
            });

  for (QWidget* row : std::initializer_list<QWidget*>{status_, connectRow_, port_, baud_, share_, nameRow_, logRow_})
    row->setVisible(current.usb);

  // The status line, by the local bridge's state.
  const std::optional<BridgeStatus>& status = host.status();
  QString text, reason;
  bool spinner = false;
  QColor dot = widgets::accent, colour = widgets::bodyText;
  // The off state reads as starting, because this row is shown only with USB switched on.
  if (state == HostState::off || state == HostState::starting) {
    spinner = true;
    text = "Starting Morv Bridge…";
    colour = widgets::secondaryText;
  } else if (state == HostState::missing) {
    dot = colour = widgets::problem;
    text = qt(host.message().value_or(""));
  } else if (state == HostState::restarting) {
    dot = colour = widgets::warning;
    long long seconds = 0;
    if (host.restartAt()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*host.restartAt() -
                                                                                std::chrono::steady_clock::now());
      // Rounded up, so the count doesn't reach 0 early: with 2300 ms left it says 3 s. A moment
      // already past gives 0, which reads "Trying again…".
      seconds = std::max<long long>(0, (left.count() + 999) / 1000);
      // Wakes 1 ms after the number changes: with 2300 ms left it waits 301 ms, finds 1999 ms and
      // shows 2 s.
      if (left.count() > 0) countdown_->start(int(left.count() % 1000) + 1);
    }
    // The explanation may end as the bridge's own last line does; the
    // countdown is a sentence of its own after it.
    const QString stopped = theme::sentence(qt(host.message().value_or("Morv Bridge stopped.")));
    text = stopped + " " + (seconds < 1 ? QString("Trying again…") : QString("Trying again in %1 s.").arg(seconds));
  } else if (!status) {
    // The bridge is running but has sent no status yet, which looks the same to the user as
    // starting.
    spinner = true;
    text = "Starting Morv Bridge…";
    colour = widgets::secondaryText;
  } else if (const auto& job = status->machine.job; job && job->isActive()) {
    const QString label = job->state == BridgeJobState::running ? "running"
                          : job->state == BridgeJobState::paused ? "paused"
                                                                 : "held after an error";
    // A total of 0 would divide by zero, so it shows 0 %. Rounding down keeps 999 of 1000 at 99
    // rather than an early 100.
    const int percent = job->total == 0 ? 0 : int(std::floor(double(job->done) / double(job->total) * 100));
    text = qt(job->name) + ": " + label + ", " + QString::number(percent) + " %";
  } else if (status->machine.connected) {
    dot = widgets::success;
    // Reads like "Grbl 1.1h on ttyUSB0 at 115200 baud"; the baud part is left out when the bridge
    // doesn't give one. An active job is tested first and so takes this line's place.
    text = qt(connect_view::shortBanner(status->machine.banner)) + " on " + qt(status->machine.port.value_or(""));
    if (status->machine.baud) text += " at " + QString::number(*status->machine.baud) + " baud";
  } else {
    spinner = true;
    colour = widgets::secondaryText;
    text = current.port.empty() ? QString("Looking for the laser on the USB ports…")
                                : "Looking for the laser on " + qt(current.port) + "…";
    // The bridge's log gives the reason for the wait, and it is looked up in this branch alone;
    // elsewhere the second line stays hidden.
    reason = qt(connect_view::waitingReason(host.log()).value_or(""));
  }
  status_->show(spinner, dot, text, colour, reason);

  // Connecting needs a running bridge that has reported. While busy the row loses its action and
  // shows the spinner, so a second press can't start another attempt.
  const bool ready = state == HostState::running && status;
  connectRow_->set(ready && !busy_ ? connect_ : std::function<void()>(), ready && busy_);

  std::vector<BridgePort> ports;
  // Until the host has setup data the list is empty, and the picker offers the automatic entry and
  // any stored port.
  if (host.setup()) ports = host.setup()->ports;
  port_->set(current.port, connect_view::portOptions(ports, current.port),
             [this](std::string value) {
               HostSettings next = settings();
               next.port = std::move(value);
               update(next);
             },
             !burning);
  baud_->set(std::to_string(current.baud), connect_view::baudOptions(),
             [this](std::string value) {
               HostSettings next = settings();
               // The values come from baudOptions() and are plain digits, so stoi can parse them;
               // "0" goes back to automatic.
               next.baud = std::stoi(value);
               update(next);
             },
             !burning);
  share_->set("Share with iPads on this network", current.share,
              burning ? std::function<void(bool)>() : [this](bool on) {
                HostSettings next = settings();
                next.share = on;
                update(next);
              });
  showText(*name_, qt(current.name));

  logChevron_->setText(logOpen_ ? QString::fromUtf8("⌄") : QString::fromUtf8("›"));
  logText_->setVisible(logOpen_);
  if (logOpen_) {
    const auto& log = host.log();
    QStringList lines;
    // Shows the last 12 lines: with 15 in the log it starts at index 3. The size is compared
    // before subtracting, because an unsigned 5 - 12 would wrap to a huge index.
    for (std::size_t i = log.size() > 12 ? log.size() - 12 : 0; i < log.size(); ++i) lines.append(qt(log[i]));
    logText_->setText(lines.isEmpty() ? QString("Nothing yet.") : lines.join('\n'));
  }

  // The note stays until the next update() clears it; a plain refresh keeps it.
  noteRow_->setVisible(bool(note_));
  if (note_) noteText_->setText(qt(*note_));

  if (!current.usb) {
    footnote_->setText("For a laser plugged into this computer: Morv runs Morv Bridge for it, so no Raspberry Pi is "
                       "needed.");
  } else if (current.share) {
    QString addresses;
    // The addresses are an extra in brackets, left out while the setup data is missing or lists
    // none, so the sentence reads whole either way.
    if (host.setup() && !host.setup()->addresses.empty()) {
      QStringList list;
      for (const auto& address : host.setup()->addresses) list.append(qt(address));
      addresses = " (" + list.join(", ") + ")";
    }
    footnote_->setText(QString::fromUtf8("While Morv is open, Morv on an iPad on the same network finds this computer "
                                         "as \u201C") +
                       qt(current.name) + QString::fromUtf8("\u201D") + addresses + " and can burn through it.");
  } else {
    footnote_->setText("Only Morv on this computer can use the laser.");
  }
  // The card paints the hairlines by which rows are shown and where they stand, so it is repainted
  // after rows may have come or gone.
  card_->update();
}
