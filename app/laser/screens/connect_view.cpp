/*
 * Builds the page where the user picks a way to reach the laser: a bridge found on the network,
 * one on this computer, or a typed address and port. The widgets are made once, and refresh() then
 * rewrites them from the preferences, the controller and two members, the pending target and the
 * last problem. Change signals from the controller, its parts and the app state lead to that same
 * refresh(). A bridge attempt sets the target, which makes the view busy and takes the actions off
 * the rows, and its callback clears the target and records a failure. Callbacks can arrive after
 * the view is gone, so they test a shared flag before touching it. Browsing is switched on and off
 * with the view's visibility.
 */
#include "app/laser/screens/connect_view.hpp"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>
#include <charconv>

#include "app/base/refresh.hpp"
#include "app/base/theme.hpp"
#include "app/laser/link/laser_controller.hpp"
#include "app/state/app_state.hpp"
#include "app/system/platform.hpp"
#include "app/widgets/kit.hpp"
#include "app/widgets/wordmark.hpp"

namespace {

constexpr int widest = 700;
constexpr const char* setupGuide = "https://morv.app/setup/";
constexpr const char* downloadPage = "https://morv.app/download/";
constexpr const char* sourceCode = "https://github.com/morv-app/morv-bridge";
// The default ports are text because they go straight into the port field, in place of a stored
// preference.
constexpr const char* bridgeDefaultPort = "8023";
constexpr const char* directDefaultPort = "23";

const QString bridgesFootnote =
    "Job mode: the bridge runs the whole job, so this computer can sleep or leave Wi-Fi mid-burn.";
const QString linksFootnote =
    "Morv Bridge runs on a Raspberry Pi or a computer plugged into your laser by USB, and puts it on your Wi-Fi. Its "
    "source and installer are on GitHub, to read before you run them.";
const QString bridgeModeFootnote = "Morv Bridge listens on port 8023.";
const QString directModeFootnote =
    "Any GRBL laser on a network socket: Morv Bridge or ser2net (port 23), FluidNC, ESP3D, or a Wi-Fi module. In "
    "direct mode this computer streams the job, so it must stay awake.";

QLabel* label(const QString& text, const QFont& font, const QColor& colour, QWidget* parent) {
  auto* line = new QLabel(text, parent);
  line->setFont(font);
  line->setWordWrap(true);
  QPalette palette = line->palette();
  palette.setColor(QPalette::WindowText, colour);
  line->setPalette(palette);
  return line;
}

// A row of a section: its content at the left, at least 44 tall. A field
// takes the whole row; a line of text no more than it needs, from the left.
QWidget* plainRow(QWidget* content, Qt::Alignment align = {}) {
  auto* row = new QWidget;
  row->setMinimumHeight(44);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(16, 6, 16, 6);
  content->setParent(row);
  // With an empty alignment the layout stretches the content over its cell; with a given one the
  // content keeps to its size hint.
  layout->addWidget(content, 1, align);
  return row;
}

QWidget* textRow(QWidget* content) { return plainRow(content, Qt::AlignLeft | Qt::AlignVCenter); }

QWidget* spinnerRow(const QString& text) {
  auto* box = new QWidget;
  auto* layout = new QHBoxLayout(box);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(10);
  layout->addWidget(new widgets::Spinner({}, box));
  layout->addWidget(label(text, widgets::kitFont(17), widgets::secondaryText, box), 1);
  auto* row = plainRow(box);
  row->setObjectName("spinnerRow");
  // The text is also kept on the row itself, where it can be read without reaching for the label
  // inside.
  row->setProperty("text", text);
  return row;
}

}  // namespace

// Takes a decimal or a 0x number with at most one sign and blanks around it, and answers with
// nothing unless it lies between 1 and 65535. " 8023 " gives 8023 and "0x17" gives 23; "80a", "0"
// and the empty text give nothing.
std::optional<int> portNumber(const QString& text) {
  const std::string digits = text.trimmed().toStdString();
  const char* first = digits.data();
  const char* last = first + digits.size();
  bool negative = false;
  if (first != last && (*first == '+' || *first == '-')) {
    negative = *first == '-';
    ++first;
  }
  int base = 10;
  // More than two characters are required so that a digit follows the prefix. A bare "0x" stays
  // decimal, stops parsing at the x and is refused below.
  if (last - first > 2 && first[0] == '0' && (first[1] == 'x' || first[1] == 'X')) {
    base = 16;
    first += 2;
  }
  // std::from_chars reads a minus by itself, so a second sign has to be refused here: "--5" would
  // otherwise be read as -5 and then negated to a valid 5. The check comes after the prefix, so it
  // catches "0x-5" as well.
  if (first == last || *first == '+' || *first == '-') return std::nullopt;
  long long value = 0;
  const auto [end, error] = std::from_chars(first, last, value, base);
  // A number too large for long long comes back as an error, and leftover characters leave end
  // short of last. Either one refuses the whole text instead of using the part that was read.
  if (error != std::errc() || end != last) return std::nullopt;
  if (negative) value = -value;
  if (value < 1 || value > 65535) return std::nullopt;
  return int(value);
}

// --- the rows

class ConnectButtonRow : public widgets::TapControl {
 public:
  // A tappable line whose state arrives through set(): with an action it is drawn in the accent
  // colour, without one in grey.
  ConnectButtonRow(QString text, widgets::Icon icon, QWidget* parent = nullptr)
      : TapControl(parent), text_(std::move(text)), icon_(icon) {
    setMinimumHeight(44);
    spinner_ = new widgets::Spinner({}, this);
    spinner_->hide();
  }
  // Repaints for a new text only if it differs, but always takes the new action, since two
  // std::function objects can't be compared. Busy is separate from the action: while one found
  // bridge connects, the other rows have no action and no spinner.
  void set(QString text, std::function<void()> action, bool busy) {
    if (text != text_) {
      text_ = std::move(text);
      update();
    }
    setAction(std::move(action));
    setCursor(hasAction() ? Qt::PointingHandCursor : Qt::ArrowCursor);
    spinner_->setVisible(busy);
    busy_ = busy;
  }
  const QString& text() const { return text_; }
  bool busy() const { return busy_; }
  QSize sizeHint() const override { return {300, 44}; }

 protected:
  // The grey ink in paintContent already marks a row without an action, so the opacity stays full.
  double unavailableOpacity() const override { return 1.0; }
  void paintContent(QPainter& painter) override {
    const QColor colour = hasAction() ? widgets::accent : widgets::disabled;
    widgets::drawIcon(painter, icon_, QRectF(16, (height() - 20) / 2.0, 20, 20), colour);
    painter.setPen(colour);
    painter.setFont(widgets::kitFont(17));
    // With an icon the text starts at 46, which is the margin of 16, the icon of 20 and a gap of
    // 10. The 44 at the right is kept clear for the spinner, so a row 300 wide leaves 210 for the
    // text.
    const double left = icon_ == widgets::Icon::None ? 16 : 46;
    painter.drawText(QRectF(left, 0, width() - left - 44, height()), Qt::AlignVCenter | Qt::AlignLeft, text_);
  }
  void resizeEvent(QResizeEvent*) override { spinner_->move(width() - 16 - spinner_->width(), (height() - 20) / 2); }

 private:
  QString text_;
  widgets::Icon icon_;
  widgets::Spinner* spinner_;
  bool busy_ = false;
};

// Shows one of several options and opens a menu to change it. A choice is only reported through
// onChange_; the shown value and the tick move when the owner answers with setCurrent(). Picking
// "direct" runs setMode(false), which saves the mode, and the refresh after it sets "direct" here.
class ConnectPickerRow : public widgets::TapControl {
 public:
  using Options = std::vector<std::pair<QString, QString>>;  // value, label
  ConnectPickerRow(QString text, Options options, std::function<void(const QString&)> onChange,
                   QWidget* parent = nullptr)
      : TapControl(parent), text_(std::move(text)), options_(std::move(options)), onChange_(std::move(onChange)) {
    setMinimumHeight(44);
    setToolTip(text_);
    setAction([this] { open(); });
  }
  void setCurrent(const QString& value) {
    if (value == current_) return;
    current_ = value;
    update();
  }
  // A value outside the options gives an empty label, which is also what the row shows before the
  // first setCurrent().
  QString currentLabel() const {
    for (const auto& [value, shown] : options_)
      if (value == current_) return shown;
    return {};
  }
  // popup() returns at once, so the menu lives on after this method and deletes itself on closing.
  // The returned pointer is good only until then.
  QMenu* open() {
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setToolTip(text_);
    for (const auto& [value, shown] : options_) {
      QAction* entry = menu->addAction(shown);
      entry->setFont(widgets::kitFont(15));
      entry->setCheckable(true);
      entry->setChecked(value == current_);
      connect(entry, &QAction::triggered, this, [this, value = value] { onChange_(value); });
    }
    // Lines up the menu's right edge with the row's: under a row 300 wide, a menu of 220 starts at
    // 80.
    menu->popup(mapToGlobal(QPoint(width() - menu->sizeHint().width(), height())));
    return menu;
  }
  QSize sizeHint() const override { return {300, 44}; }

 protected:
  double unavailableOpacity() const override { return 1.0; }
  void paintContent(QPainter& painter) override {
    painter.setFont(widgets::kitFont(17));
    painter.setPen(widgets::bodyText);
    painter.drawText(QRectF(16, 0, width() / 2.0, height()), Qt::AlignVCenter | Qt::AlignLeft, text_);
    painter.setPen(widgets::secondaryText);
    // The label ends 36 before the right edge, which leaves room for the chevron at 24: in a row
    // 300 wide it ends at 264 and the chevron sits at 276.
    painter.drawText(QRectF(width() / 2.0, 0, width() / 2.0 - 36, height()), Qt::AlignVCenter | Qt::AlignRight,
                     currentLabel());
    // The up-down chevron.
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(widgets::secondaryText, 1.6);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    const double x = width() - 24, y = height() / 2.0;
    widgets::drawUpDownChevron(painter, x, y);
  }

 private:
  QString text_;
  Options options_;
  std::function<void(const QString&)> onChange_;
  QString current_;
};

// --- the words of the rows

namespace connect_view {

// Cuts the middle out, so the start of a name and its ending, such as a file suffix, both survive.
// A name of 50 units keeps the first 21 and the last 22 around the ellipsis, 44 in all. A name of
// 44 or fewer comes back as it is.
QString cutName(const QString& name) {
  constexpr qsizetype longest = 44;
  if (name.size() <= longest) return name;
  // Never between the halves of a character outside the BMP.
  qsizetype head = longest / 2 - 1, tail = longest / 2;
  // Drops one more unit from an end whose cut would split a surrogate pair, so the result can be
  // one or two units shorter than the limit.
  if (name.at(head - 1).isHighSurrogate()) --head;
  if (name.at(name.size() - tail).isLowSurrogate()) --tail;
  return name.left(head) + QChar(0x2026) + name.right(tail);
}

QString lastJobLine(const JobProgress& job) {
  QString line = cutName(QString::fromStdString(job.name)) + " stopped at line " + theme::grouped(job.state.line) +
                 " of " + theme::grouped(job.total) + QString::fromUtf8(" — ") +
                 theme::sentence(QString::fromStdString(job.state.reason));
  // A laser that answered none of the job's lines never ran it: there was no
  // stop to name. One that never answered the stop may still be running.
  if (job.done > 0 && job.state.reason != LaserMachine::stopUnanswered) line += " The laser stopped there.";
  return line;
}

}  // namespace connect_view

// --- ConnectSection

ConnectSection::ConnectSection(std::optional<QString> title, QWidget* parent) : QWidget(parent) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  // Without a title no label is made, and title() then answers with the empty text.
  if (title) {
    title_ = label(title->toUpper(), widgets::kitFont(13), widgets::secondaryText, this);
    title_->setObjectName("sectionTitle");
    title_->setContentsMargins(16, 0, 16, 0);
    column->addWidget(title_);
  }
  card_ = new widgets::GroupCard({}, this);
  column->addWidget(card_);
  auto* under = new QWidget(this);
  // A grid lets two widgets share one cell. The footnote and the copy made by reserveFootnote()
  // overlap there, and the cell is as tall as the taller of them.
  auto* cell = new QGridLayout(under);
  cell->setContentsMargins(0, 0, 0, 0);
  footnote_ = widgets::footnote({}, under);
  footnote_->setWordWrap(true);
  footnote_->setContentsMargins(16, 0, 16, 0);
  footnote_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  footnote_->hide();
  cell->addWidget(footnote_, 0, 0);
  column->addWidget(under);
}

// Keeps the section at one height while its footnote switches between texts, so that nothing below
// it jumps. A later call just replaces the reserved text.
void ConnectSection::reserveFootnote(const QString& longest) {
  if (!reserved_) {
    // An unseen copy of the longest text in the same cell holds its height.
    reserved_ = widgets::footnote({}, footnote_->parentWidget());
    reserved_->setObjectName("reservedFootnote");
    reserved_->setWordWrap(true);
    reserved_->setContentsMargins(16, 0, 16, 0);
    QSizePolicy policy = reserved_->sizePolicy();
    // Hidden widgets normally take no room in a layout; this flag makes the unseen copy count.
    policy.setRetainSizeWhenHidden(true);
    reserved_->setSizePolicy(policy);
    reserved_->hide();
    static_cast<QGridLayout*>(footnote_->parentWidget()->layout())->addWidget(reserved_, 0, 0);
  }
  reserved_->setText(longest);
}

void ConnectSection::setRows(std::vector<QWidget*> rows) { card_->setRows(std::move(rows)); }

void ConnectSection::setFootnote(const QString& text) {
  if (footnote_->text() != text) footnote_->setText(text);
  // An empty footnote is hidden, so without a reserved copy it adds no line of its own. footnote()
  // reads the text whether it is hidden or not.
  footnote_->setVisible(!text.isEmpty());
}

QString ConnectSection::title() const { return title_ ? title_->text() : QString(); }
QString ConnectSection::footnote() const { return footnote_->text(); }

// --- ConnectView

ConnectView::ConnectView(AppState& state, QWidget* parent) : ConnectView(state, state.laser(), parent) {}

// The controller is passed apart from the state and may differ from state.laser(), so the methods
// have to go through laser_.
ConnectView::ConnectView(AppState& state, LaserController& laser, QWidget* parent)
    : QWidget(parent), state_(state), laser_(laser) {
  setObjectName("connectView");
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea(this);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->viewport()->setAutoFillBackground(false);
  outer->addWidget(scroll);
  auto* page = new QWidget;
  page->setAutoFillBackground(false);
  auto* centring = new QHBoxLayout(page);
  centring->setContentsMargins(20, 24, 20, 24);
  auto* content = new QWidget(page);
  content->setMaximumWidth(widest);
  centring->addStretch(1);
  // The stretch of 100 against 1 on each side gives the content nearly all the width until it
  // reaches its maximum; past that the two sides share the rest evenly and keep it centred.
  centring->addWidget(content, 100);
  centring->addStretch(1);
  scroll->setWidget(page);

  column_ = new QVBoxLayout(content);
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(24);
  auto* wordmarkRow = new QHBoxLayout;
  wordmarkRow->addWidget(new widgets::Wordmark(44, content));
  wordmarkRow->addStretch(1);
  column_->addLayout(wordmarkRow);

  // Just under the wordmark: a burn cut off on the direct link is the first
  // thing to see when the view comes back, never below the fold.
  lastJob_ = new ConnectSection(QStringLiteral("Last job"), content);
  lastJobLabel_ = new widgets::IconLabel({}, widgets::Icon::BoltCircle, widgets::warning, 17);
  lastJobLabel_->setObjectName("lastJobNote");
  lastJob_->setRows({textRow(lastJobLabel_)});
  column_->addWidget(lastJob_);

  reconnecting_ = new ConnectSection(std::nullopt, content);
  reconnecting_->setRows({spinnerRow(QStringLiteral("Reconnecting to your bridge…"))});
  column_->addWidget(reconnecting_);

  found_ = new ConnectSection(QStringLiteral("Morv Bridges on this network"), content);
  found_->setFootnote(bridgesFootnote);
  column_->addWidget(found_);

  links_ = new ConnectSection(std::nullopt, content);
  links_->setFootnote(linksFootnote);
  auto link = [this](const QString& text, widgets::Icon icon, const char* address) {
    auto* row = new ConnectButtonRow(text, icon);
    // The action keeps only the pointer to the address, which is enough because the addresses are
    // constants that last as long as the program.
    row->set(text, [this, address] { platform::openLink(state_.platform(), this, address); }, false);
    return row;
  };
  links_->setRows({link("How to set up Morv Bridge", widgets::Icon::Question, setupGuide),
                   link(QStringLiteral("Download Morv Bridge — free"), widgets::Icon::Download, downloadPage),
                   link("Morv Bridge source code", widgets::Icon::Code, sourceCode)});
  column_->addWidget(links_);

  byAddress_ = new ConnectSection(QStringLiteral("Connect by address"), content);
  mode_ = new ConnectPickerRow("Connection",
                               {{"bridge", "Morv Bridge (job mode)"}, {"direct", "Direct (raw GRBL)"}},
                               [this](const QString& value) { setMode(value == "bridge"); });
  mode_->setObjectName("connectionMode");
  auto field = [this](const QString& placeholder, const char* name, Qt::InputMethodHints hints) {
    auto* edit = new QLineEdit;
    edit->setObjectName(name);
    edit->setFrame(false);
    edit->setFont(widgets::kitFont(17));
    edit->setPlaceholderText(placeholder);
    edit->setInputMethodHints(hints | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    edit->setStyleSheet("QLineEdit { background: transparent; }");
    // Return in either field goes straight to connectByAddress() and so passes by the state of the
    // button; that method makes its own checks.
    connect(edit, &QLineEdit::returnPressed, this, &ConnectView::connectByAddress);
    return edit;
  };
  address_ = field("Address, e.g. 192.168.0.236", "address", Qt::ImhUrlCharactersOnly);
  port_ = field("Port", "port", Qt::ImhDigitsOnly);
  // Both fields are filled before their textChanged signals are connected. Otherwise the fill
  // would write the preferences back and call refresh() while the rows it updates do not exist
  // yet.
  address_->setText(QString::fromStdString(state_.prefs().text("laser.host").value_or("")));
  const bool bridge = bridgeMode();
  // Each mode has a port key and a default of its own, so switching between them does not lose a
  // port typed for the other.
  port_->setText(QString::fromStdString(
      state_.prefs().text(bridge ? "bridge.port" : "laser.port").value_or(bridge ? bridgeDefaultPort : directDefaultPort)));
  // Each edit is saved exactly as typed, blanks and unfinished text included; trimming and
  // checking happen when the value is used. The refresh then turns the button on or off.
  connect(address_, &QLineEdit::textChanged, this, [this](const QString& text) {
    state_.reportSave(state_.prefs().set("laser.host", text.toStdString()));
    refresh();
  });
  connect(port_, &QLineEdit::textChanged, this, [this](const QString& text) {
    state_.reportSave(state_.prefs().set(bridgeMode() ? "bridge.port" : "laser.port", text.toStdString()));
    refresh();
  });
  connect_ = new ConnectButtonRow("Connect", widgets::Icon::None);
  connect_->setObjectName("connectButton");
  problemLabel_ = new widgets::IconLabel({}, widgets::Icon::Warning, widgets::problem, 17);
  problemLabel_->setObjectName("connectProblem");
  problemRow_ = textRow(problemLabel_);
  byAddress_->setRows({mode_, plainRow(address_), plainRow(port_), connect_, problemRow_});
  // The longer text by character count stands in for the taller one, whichever mode is on now.
  byAddress_->reserveFootnote(directModeFootnote.size() > bridgeModeFootnote.size() ? directModeFootnote
                                                                                    : bridgeModeFootnote);
  column_->addWidget(byAddress_);

  ready_ = new ConnectSection(QStringLiteral("Ready to burn"), content);
  readyLabel_ = new widgets::IconLabel({}, widgets::Icon::Document, widgets::bodyText, 17);
  ready_->setRows({textRow(readyLabel_)});
  column_->addWidget(ready_);
  column_->addStretch(1);

  // The signals of the five sources end in one callback, which is why refresh() reads everything
  // anew and asks for no cause. The direct call below fills the view before any signal has come.
  auto* coalescer = new Coalescer([this] { refresh(); }, this);
  QObject::connect(&laser, &LaserController::changed, coalescer, &Coalescer::request);
  QObject::connect(&laser.machine(), &LaserMachine::changed, coalescer, &Coalescer::request);
  QObject::connect(&laser.browser(), &BridgeBrowser::changed, coalescer, &Coalescer::request);
  QObject::connect(&laser.host(), &BridgeHost::changed, coalescer, &Coalescer::request);
  QObject::connect(&state_, &AppState::changed, coalescer, &Coalescer::request);
  refresh();
}

// Pending callbacks hold a copy of the flag and return when it reads false, before they touch a
// member of this view. It is cleared first, ahead of anything else the destructor does.
ConnectView::~ConnectView() {
  *alive_ = false;
  // Stops the browsing when the view is destroyed while still showing; if it was hidden before,
  // the call does nothing.
  watch(false);
}

void ConnectView::setLocalSection(LocalSection build, LocalRefresh refresh) {
  // Deleting the earlier section also takes it out of the layout, and null is fine the first time.
  // The new one goes right below the reconnecting row, and from then on refresh() keeps it current
  // through localRefresh_, if one was given.
  delete local_;
  local_ = build(busy(), [this] { connectLocal(); });
  localRefresh_ = std::move(refresh);
  column_->insertWidget(column_->indexOf(reconnecting_) + 1, local_);
}

void ConnectView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  watch(true);
}

void ConnectView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  watch(false);
}

// Browsing and the local bridge's setup run only while the view shows.
void ConnectView::watch(bool on) {
  // Repeated calls with the same value are dropped, so each start is matched by one stop,
  // whichever of the show, the hide and the destructor comes.
  if (on == watching_) return;
  watching_ = on;
  LaserController& laser = laser_;
  if (on) {
    laser.browser().start();
    laser.host().watchSetup();
  } else {
    laser.browser().stop();
    laser.host().unwatchSetup();
  }
}

bool ConnectView::bridgeMode() const {
  const auto mode = state_.prefs().text("connect.mode");
  // With nothing stored the bridge mode is on; a stored text other than "bridge" means the direct
  // mode.
  return !mode || *mode == "bridge";
}

bool ConnectView::busy() const {
  const LaserConnection& link = laser_.machine().connection();
  // Three things make the view busy: a link that is connecting, a bridge attempt still waiting for
  // its callback, and the controller's own reconnecting. A connecting link that already carries an
  // error does not count, so the rows can be tapped again.
  return (link.kind == LaserConnectionKind::connecting && !link.error) || target_ || laser_.reconnecting();
}

bool ConnectView::canConnect() const {
  // Decides whether the button gets an action. A blank address, a port that portNumber() refuses
  // or a busy view each leave it without one.
  return !address_->text().trimmed().isEmpty() && portNumber(port_->text()) && !busy();
}

void ConnectView::setMode(bool bridge) {
  // The mode has to be saved before the port field changes, because the field's handler asks
  // bridgeMode() which key to write. Going from bridge to direct with 8023 shown and nothing
  // stored for direct, the field turns to 23 and that goes to "laser.port"; in the other order it
  // would overwrite "bridge.port".
  state_.reportSave(state_.prefs().set("connect.mode", bridge ? "bridge" : "direct"));
  // setText() with an equal text sends no textChanged, so when both modes share a port the new key
  // has to be written by hand here.
  const std::string stored =
      state_.prefs().text(bridge ? "bridge.port" : "laser.port").value_or(bridge ? bridgeDefaultPort : directDefaultPort);
  // The port field stores what it shows under the new mode's key.
  if (port_->text().toStdString() == stored)
    state_.reportSave(state_.prefs().set(bridge ? "bridge.port" : "laser.port", stored));
  else
    port_->setText(QString::fromStdString(stored));
  refresh();
}

void ConnectView::connectByAddress() {
  const std::string host = address_->text().trimmed().toStdString();
  const std::optional<int> port = portNumber(port_->text());
  // Repeats the tests of canConnect() for the Return key. The port is read once and used below, so
  // the value tested is the value sent.
  if (host.empty() || !port || busy()) return;
  problem_.reset();
  // The direct link has no callback here: its progress and its failure are read from the machine's
  // connection in busy() and refresh(), so no target is set.
  if (!bridgeMode()) {
    laser_.machine().connect(host, *port);
    refresh();
    return;
  }
  // Set before the call, so the view is busy from the start and a further attempt is turned away
  // above. It also means that a callback made at once would find the target there to clear.
  target_ = host;
  refresh();
  laser_.useBridge(host, *port, [this, alive = alive_](std::optional<BridgeError> error) {
    if (!*alive) return;
    // A success leaves problem_ empty, as it was reset at the start. The target is cleared either
    // way, or the view would stay busy.
    if (error) problem_ = QString::fromStdString(error->sentence());
    target_.reset();
    refresh();
  });
}

void ConnectView::connectFound(const FoundBridge& bridge) {
  // The target is the bridge's name here, not its host, because refreshBridges() compares it with
  // the names to put the spinner on the right row. It is kept through both steps, finding the
  // address and connecting, so the view is never free in between.
  target_ = bridge.name;
  problem_.reset();
  refresh();
  laser_.browser().resolve(
      bridge, [this, alive = alive_](std::optional<BridgeAddress> address, std::optional<BridgeError> error) {
        if (!*alive) return;
        if (!address) {
          // No address ends the attempt here, with the browser's own words if it gave an error and
          // a general sentence if it gave none.
          problem_ = QString::fromStdString(error ? error->sentence() : "Couldn't find that bridge's address.");
          target_.reset();
          return refresh();
        }
        // The flag is captured again for the second callback, which may come long after the first
        // has returned.
        laser_.useBridge(address->host, address->port, [this, alive](std::optional<BridgeError> failure) {
          if (!*alive) return;
          if (failure) problem_ = QString::fromStdString(failure->sentence());
          target_.reset();
          refresh();
        });
      });
}

void ConnectView::connectLocal() {
  // Serves just as the mark of an attempt in progress, which busy() tests; useLocalBridge() is
  // given no address.
  target_ = "127.0.0.1";
  problem_.reset();
  refresh();
  laser_.useLocalBridge([this, alive = alive_](std::optional<BridgeError> error) {
    if (!*alive) return;
    if (error) problem_ = QString::fromStdString(error->sentence());
    target_.reset();
    refresh();
  });
}

// Brings each section in line with the present state. It keeps nothing about what changed, so it
// may be called at any time and as often as needed.
void ConnectView::refresh() {
  LaserController& laser = laser_;
  const bool isBusy = busy();
  const bool bridge = bridgeMode();
  reconnecting_->setVisible(laser.reconnecting());
  if (local_ && localRefresh_) localRefresh_(local_, isBusy, [this] { connectLocal(); });
  refreshBridges();

  mode_->setCurrent(bridge ? "bridge" : "direct");
  // A null action is what makes the row inert and grey. While busy the text, the spinner and the
  // missing action all change together.
  connect_->set(isBusy ? QStringLiteral("Connecting…") : QStringLiteral("Connect"),
                canConnect() ? std::function<void()>([this] { connectByAddress(); }) : nullptr, isBusy);
  const LaserConnection& link = laser.machine().connection();
  // A problem from a bridge attempt comes before the failure of the link, which is shown only when
  // problem_ is empty. Each new attempt clears problem_, so an old message does not hide a newer
  // one.
  std::optional<QString> shown = problem_;
  if (!shown && link.kind == LaserConnectionKind::failed && link.error) shown = QString::fromStdString(*link.error);
  problemRow_->setVisible(bool(shown));
  problemShown_ = shown.value_or(QString());
  if (shown) problemLabel_->set(*shown, widgets::Icon::Warning, widgets::problem, 17, QFont::Normal);
  byAddress_->setFootnote(bridge ? bridgeModeFootnote : directModeFootnote);

  const auto& pending = state_.pendingJob();
  ready_->setVisible(bool(pending));
  const QString name = pending ? QString::fromStdString(pending->name) : QString();
  const QString shortName = connect_view::cutName(name);
  // The full name goes into the tooltip only when the shown one was cut; otherwise the tooltip
  // would repeat the line.
  readyLabel_->setToolTip(shortName == name ? QString() : name);
  readyShown_ = pending ? shortName + " — " +
                              theme::grouped(std::int64_t(pending->lines.size())) + " lines. Connect to run it."
                        : QString();
  if (pending)
    readyLabel_->set(readyShown_, widgets::Icon::Document, widgets::bodyText, 17, QFont::Normal);
  const auto& job = laser.machine().job();
  // Only an interrupted job counts as cut off; without a job, or with one in another state, the
  // section stays hidden.
  const bool cutOff = job && job->state.kind == JobStateKind::interrupted;
  lastJob_->setVisible(cutOff);
  lastJobShown_ = cutOff ? connect_view::lastJobLine(*job) : QString();
  if (cutOff) {
    const QString jobName = QString::fromStdString(job->name);
    lastJobLabel_->setToolTip(connect_view::cutName(jobName) == jobName ? QString() : jobName);
  }
  if (cutOff)
    lastJobLabel_->set(lastJobShown_, widgets::Icon::BoltCircle, widgets::warning, 17, QFont::Normal);
}

// The browser's list less this computer's own bridge, one row each; the
// rows are made again only when the names change.
void ConnectView::refreshBridges() {
  LaserController& laser = laser_;
  // The name comes from the running host's status, or from its settings as long as there is no
  // status. With the host not running nothing is left out of the list.
  std::optional<std::string> own;
  if (laser.host().running())
    own = laser.host().status() ? laser.host().status()->bridge.name : laser.host().settings().name;
  std::vector<FoundBridge> shown;
  for (const FoundBridge& bridge : laser.browser().bridges())
    if (!own || bridge.name != *own) shown.push_back(bridge);
  std::vector<std::string> names;
  for (const auto& bridge : shown) names.push_back(bridge.name);
  const bool looking = shown.empty();
  // Keeping the rows while the names stand still saves a row from being replaced under the pointer
  // or in mid-spin. The row count covers the first call, when an empty list may match the initial
  // members though the card has no rows yet.
  if (names != foundNames_ || looking != looking_ || found_->card().rowCount() == 0) {
    foundNames_ = names;
    looking_ = looking;
    // The pointers to the old rows are dropped before the card is given the new ones. The looking
    // row is never put in this list, so it holds just the rows of bridges.
    foundRows_.clear();
    std::vector<QWidget*> rows;
    if (looking) rows.push_back(spinnerRow(QStringLiteral("Looking for Morv Bridges…")));
    for (const auto& name : names) {
      auto* row = new ConnectButtonRow(QString::fromStdString(name), widgets::Icon::Antenna);
      row->setObjectName("foundBridge");
      foundRows_.push_back(row);
      rows.push_back(row);
    }
    found_->setRows(rows);
  }
  const bool isBusy = busy();
  // Row i belongs to bridge i, since the names were taken from the list in the same order and the
  // rows are kept only while the names are equal. With nothing found the loop does not run.
  for (std::size_t i = 0; i < shown.size(); ++i) {
    // The action carries its own copy of the bridge and is renewed on each refresh, so details
    // that change under the same name reach the next tap.
    const FoundBridge bridge = shown[i];
    foundRows_[i]->set(QString::fromStdString(bridge.name),
                       isBusy ? nullptr : std::function<void()>([this, bridge] { connectFound(bridge); }),
                       target_ == bridge.name);
  }
}

QString ConnectView::connectLabel() const { return connect_->text(); }
void ConnectView::tapConnect() { connect_->tap(); }
QString ConnectView::problemText() const {
  // Tests the row's own hidden flag, so the answer holds even while the view itself is off screen.
  // Without the test, readers would have to know that an empty text means no problem.
  return problemRow_->isHidden() ? QString() : problemShown_;
}
QString ConnectView::addressFootnote() const { return byAddress_->footnote(); }
QStringList ConnectView::bridgeRows() const {
  // The looking row is not among foundRows_, so its text is given here directly.
  if (looking_) return {QStringLiteral("Looking for Morv Bridges…")};
  QStringList out;
  for (const auto* row : foundRows_) out << row->text();
  return out;
}
bool ConnectView::bridgeRowActs(const QString& name) const {
  // Looks a row up by its text and takes the first match. A name that no row carries gives false,
  // the same answer as a row without an action.
  for (const auto* row : foundRows_)
    if (row->text() == name) return row->hasAction();
  return false;
}
bool ConnectView::bridgeRowBusy(const QString& name) const {
  for (const auto* row : foundRows_)
    if (row->text() == name) return row->busy();
  return false;
}
void ConnectView::tapBridge(const QString& name) {
  // Taps at most one row, even if two carry the same name, and does nothing for an unknown one.
  for (auto* row : foundRows_)
    if (row->text() == name) return row->tap();
}
QString ConnectView::readyText() const {
  return ready_->isHidden() ? QString() : readyShown_;
}
QString ConnectView::lastJobText() const {
  return lastJob_->isHidden() ? QString() : lastJobShown_;
}
bool ConnectView::showsReconnecting() const { return !reconnecting_->isHidden(); }
QStringList ConnectView::sectionTitles() const {
  QStringList out;
  // The titles come in upper case, as the section's constructor stores them: "Last job" is read
  // back as "LAST JOB". Hidden sections and those without a title are left out.
  for (auto* section : findChildren<ConnectSection*>())
    if (!section->isHidden() && !section->title().isEmpty()) out << section->title();
  return out;
}
