/*
 * Builds the main window: a hand-placed top bar over a stack of two tab pages, with the drawing of
 * the bar's symbols, tab switch and menus. The constructor makes the bar and its buttons; attach()
 * adds the pages once an AppScope can be found, and until then refresh() returns at once. Taps
 * change the controller or AppState, and refresh() reads both back to set the buttons' looks,
 * actions and visibility. Leaving runs through exitGuards_, shared by the save guard and the Laser
 * tab, and a close is accepted only once exitAllowed_ is set.
 */
#include "app/shell.hpp"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QGuiApplication>
#include <QPainterPath>
#include <QShortcut>
#include <QStackedWidget>
#include <QStyleOptionMenuItem>
#include <QTimer>
#include <QVBoxLayout>
#include <exception>

#include "app/base/theme.hpp"
#include "app/design/camera/camera_calibration_sheet.hpp"
#include "app/design/canvas/design_controller.hpp"
#include "app/design/tab/design_screen.hpp"
#include "app/design/tab/save_guard.hpp"
#include "app/laser/link/laser_controller.hpp"
#include "app/laser/screens/bridge_view.hpp"
#include "app/laser/screens/laser_tab.hpp"
#include "app/laser/screens/this_computer.hpp"
#include "app/state/app_scope.hpp"
#include "app/state/app_state.hpp"
#include "app/widgets/icons.hpp"
#include "app/widgets/kit.hpp"

namespace {

using Painter = std::function<void(QPainter& painter, const QRectF& box, const QColor& ink)>;

QPen linePen(const QColor& ink, const QRectF& box) {
  // The line is 8.5% of the box's width but at least 1.4: a 20-wide box gives 1.7, and the floor
  // takes over below about 16.5.
  return QPen(ink, std::max(1.4, box.width() * 0.085), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// The tool symbols of the bar, on the button's box.
Painter symbol(SymbolKind kind) {
  // paintSymbol gets only a side length, so the painter is moved to the box's corner first, and
  // save and restore keep that shift from the caller. The ink is left unnamed because the symbol
  // isn't given one.
  return [kind](QPainter& painter, const QRectF& box, const QColor&) {
    painter.save();
    painter.translate(box.topLeft());
    icons::paintSymbol(painter, kind, box.width());
    painter.restore();
  };
}

Painter listSymbol(bool checked) { return symbol(checked ? SymbolKind::checklistChecked : SymbolKind::checklist); }

Painter turnArrow(bool right) {
  return [right](QPainter& painter, const QRectF& box, const QColor& ink) {
    painter.save();
    // Mirrors about the box's centre, so redo is undo's arrow flipped: in a box from 0 to 20, a
    // point at x 4.4 lands at 15.6.
    if (right) {
      painter.translate(box.center());
      painter.scale(-1, 1);
      painter.translate(-box.center());
    }
    // Turns fractions of the box into points, so the arrow scales with whatever box it is given.
    auto at = [&](double x, double y) { return QPointF(box.left() + x * box.width(), box.top() + y * box.height()); };
    painter.setPen(linePen(ink, box));
    painter.setBrush(Qt::NoBrush);
    QPainterPath turn;
    turn.moveTo(at(0.22, 0.42));
    turn.lineTo(at(0.62, 0.42));
    turn.cubicTo(at(0.92, 0.42), at(0.92, 0.82), at(0.62, 0.82));
    turn.lineTo(at(0.45, 0.82));
    painter.drawPath(turn);
    painter.drawLine(at(0.22, 0.42), at(0.38, 0.26));
    painter.drawLine(at(0.22, 0.42), at(0.38, 0.58));
    painter.restore();
  };
}

void paintEllipsis(QPainter& painter, const QRectF& box, const QColor& ink) {
  painter.setPen(Qt::NoPen);
  painter.setBrush(ink);
  // In a 20-wide box this gives dots of radius 1.4 at x 5, 10 and 15.
  for (const double x : {0.25, 0.5, 0.75}) {
    painter.drawEllipse(QPointF(box.left() + x * box.width(), box.center().y()), box.width() * 0.07, box.width() * 0.07);
  }
}

QIcon menuIcon(widgets::Icon icon, const QColor& ink) {
  // 36 pixels at a ratio of 2 make an icon of 18 by 18 logical units, which is why the drawing box
  // below is 18 wide. A new pixmap's contents are undefined until it is filled.
  QPixmap pixmap(36, 36);
  pixmap.setDevicePixelRatio(2);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  widgets::drawIcon(painter, icon, QRectF(0, 0, 18, 18), ink);
  return QIcon(pixmap);
}

}  // namespace

// A top-bar button: a symbol or icon with a tooltip, a light grey rounded
// ground while "on"; greyed and inert without an action.
class ShellIconButton : public widgets::TapControl {
 public:
  ShellIconButton(const char* name, const QString& tooltip, Painter painter, QWidget* parent)
      : TapControl(parent), painter_(std::move(painter)) {
    setObjectName(name);
    setToolTip(tooltip);
  }
  void set(Painter painter, std::function<void()> action, bool on) {
    // An empty painter keeps the present symbol; refresh() relies on this for the tools whose
    // picture doesn't change.
    if (painter) painter_ = std::move(painter);
    on_ = on;
    setAction(std::move(action));
    update();
  }
  bool on() const { return on_; }
  QSize sizeHint() const override { return {36, 32}; }

 protected:
  void paintContent(QPainter& painter) override {
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box(rect());
    if (on_ || pressed()) {
      painter.setPen(Qt::NoPen);
      painter.setBrush(QColor(0xE5, 0xE5, 0xEA));
      painter.drawRoundedRect(box.adjusted(1, 1, -1, -1), 8, 8);
    }
    const double side = 20;
    // At the hinted size of 36 by 32 the symbol's square starts at (8, 6).
    painter_(painter, QRectF(box.center() - QPointF(side / 2, side / 2), QSizeF(side, side)), widgets::bodyText);
  }

 private:
  Painter painter_;
  bool on_ = false;
};

// The bar: the leading tools at the left, the tab switch in the middle and
// the trailing tools at the right, over each other; a hairline below.
class ShellBar : public QWidget {
 public:
  explicit ShellBar(QWidget* parent) : QWidget(parent) {
    setObjectName("topBar");
    setFixedHeight(52);
  }
  // Gives each direct child its hinted size: the tab switch in the middle, those with the
  // "trailing" property at the right edge, the rest from x 12. In a bar 1000 wide, the 200-wide
  // switch starts at 400 and a trailing part 120 wide at 868. Two shown parts on the same side
  // would cover each other, so refresh() shows the undo group and the Laser action on different
  // tabs.
  void place() {
    const int middle = height() / 2;
    for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      // isHidden() tells of a part hidden on purpose, not of one whose window isn't shown yet, so
      // the bar can be placed before the first show.
      if (child->isHidden()) continue;
      const QSize size = child->sizeHint();
      int x = 12;
      if (child->objectName() == "tabSwitch") x = (width() - size.width()) / 2;
      if (child->property("trailing").toBool()) x = width() - 12 - size.width();
      child->setGeometry(x, middle - size.height() / 2, size.width(), size.height());
    }
  }

 protected:
  void resizeEvent(QResizeEvent*) override { place(); }
  // The bar has no layout of its own: a part that is shown, hidden or
  // changes its size hint (the Laser tab's "Disconnect" once a laser is
  // connected) asks its parent for a layout pass, and gets it here.
  bool event(QEvent* event) override {
    if (event->type() == QEvent::LayoutRequest) place();
    return QWidget::event(event);
  }
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), theme::windowBackground);
    painter.setPen(QPen(theme::divider, theme::dividerWidth));
    painter.drawLine(QPointF(0, height() - 0.25), QPointF(width(), height() - 0.25));
  }
};

namespace {

// A row of bar parts, optionally on a white rounded ground.
class BarGroup : public QWidget {
 public:
  BarGroup(bool card, QWidget* parent) : QWidget(parent), card_(card) {
    row_ = new QHBoxLayout(this);
    // Only a card has margins, for its white ground to show round the buttons: two 36-wide buttons
    // make 3 + 36 + 4 + 36 + 3 = 82.
    row_->setContentsMargins(card ? 3 : 0, card ? 2 : 0, card ? 3 : 0, card ? 2 : 0);
    row_->setSpacing(4);
  }
  void add(QWidget* widget) { row_->addWidget(widget); }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (!card_) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawRoundedRect(QRectF(rect()), 10, 10);
  }

 private:
  bool card_;
  QHBoxLayout* row_;
};

}  // namespace

TabSwitch::TabSwitch(std::function<void(int)> onTap, QWidget* parent) : QWidget(parent), onTap_(std::move(onTap)) {
  setObjectName("tabSwitch");
}

// A tap doesn't move the highlight itself: it goes to onTap_, and the highlight follows when
// refresh() calls this with the state's tab.
void TabSwitch::setSelected(int index) {
  if (index == selected_) return;
  selected_ = index;
  update();
}

void TabSwitch::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF box(rect());
  painter.setPen(Qt::NoPen);
  painter.setBrush(Qt::white);
  painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);
  const char* labels[] = {"Design", "Laser"};
  painter.setFont(widgets::kitFont(15, QFont::DemiBold));
  for (int i = 0; i < 2; ++i) {
    const QRectF segment(box.left() + i * box.width() / 2, box.top(), box.width() / 2, box.height());
    if (i == selected_) {
      painter.setPen(Qt::NoPen);
      painter.setBrush(QColor(0xE5, 0xE5, 0xEA));
      // At the hinted 200 by 32 each segment is 100 wide, and the chosen one's ground is 94 by 26
      // with a radius of 13.
      const QRectF inner = segment.adjusted(3, 3, -3, -3);
      painter.drawRoundedRect(inner, inner.height() / 2, inner.height() / 2);
    }
    painter.setPen(i == selected_ ? theme::seed : widgets::bodyText);
    painter.drawText(segment, Qt::AlignCenter, labels[i]);
  }
}

void TabSwitch::mouseReleaseEvent(QMouseEvent* event) {
  // Letting go outside the switch cancels the tap. Inside, the exact middle counts as Laser: at a
  // width of 200, x 99 gives 0 and x 100 gives 1.
  if (!rect().contains(event->position().toPoint())) return;
  tap(event->position().x() < width() / 2.0 ? 0 : 1);
}

BridgeView* makeBridgeScreen(AppState& state, BridgeController& bridge, QWidget* parent) {
  return new BridgeView(state, bridge, parent, [](QWidget* over, AppState& owner, BridgeController& shown) {
    camera_alignment::showCameraCalibration(over, owner, shown);
  });
}

Shell::Shell(QWidget* parent)
    : QWidget(parent), controller_(std::make_unique<DesignController>()), pages_(new QStackedWidget(this)) {
  setObjectName("shell");
  setWindowTitle("Morv");
  bar_ = new ShellBar(this);

  // The member is a plain QWidget pointer, since BarGroup is known only in this file; the local
  // keeps the type that add() needs.
  auto* leading = new BarGroup(false, bar_);
  leading_ = leading;
  auto* tools = new BarGroup(true, leading);
  select_ = new ShellIconButton("select", "Select", symbol(SymbolKind::cursorArrow), tools);
  draw_ = new ShellIconButton("draw", "Draw", symbol(SymbolKind::pencilTip), tools);
  tools->add(select_);
  tools->add(draw_);
  leading->add(tools);
  selectMany_ = new ShellIconButton("selectMany", "Select several: clicking shapes adds them to the selection",
                                    listSymbol(false), leading);
  leading->add(selectMany_);
  add_ = new ShellIconButton("add", "Add", [](QPainter& painter, const QRectF& box, const QColor& ink) {
    widgets::drawIcon(painter, widgets::Icon::Plus, box, ink);
  }, leading);
  leading->add(add_);

  // The scope is looked up at the tap, not here: main() puts the window under its AppScope only
  // after this constructor has run.
  tabSwitch_ = new TabSwitch(
      [this](int index) { AppScope::read(this).setTab(index == 1 ? AppTab::laser : AppTab::design); }, bar_);

  auto* trailing = new BarGroup(false, bar_);
  trailing_ = trailing;
  // place() reads this property; without it the group would start at x 12, on top of the leading
  // tools.
  trailing->setProperty("trailing", true);
  undo_ = new ShellIconButton("undo", "Undo", turnArrow(false), trailing);
  redo_ = new ShellIconButton("redo", "Redo", turnArrow(true), trailing);
  more_ = new ShellIconButton("more", "More", paintEllipsis, trailing);
  trailing->add(undo_);
  trailing->add(redo_);
  trailing->add(more_);

  pages_->setObjectName("pages");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(bar_);
  // The bar's height is fixed and the pages take all the rest: 748 of a window 800 high.
  layout->addWidget(pages_, 1);

  // Ctrl+Q only asks the guards, as closing the window does; the quitting itself happens in the
  // exitAllowed handler below.
  auto* quit = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), this);
  quit->setObjectName("quitShortcut");
  quit->setContext(Qt::ApplicationShortcut);
  connect(quit, &QShortcut::activated, &exitGuards_, &ExitGuards::requestExit);
  connect(&exitGuards_, &ExitGuards::exitAllowed, this, [this] {
    // Must be set before quit(), which sends the window a close: closeEvent() would otherwise
    // ignore it and ask the guards again.
    exitAllowed_ = true;
    QCoreApplication::quit();
  });
}

// The quit guards are registered with exitGuards_: they go first.
Shell::~Shell() {
  // The QWidget base deletes children only after this class's members are gone, and the Laser tab
  // was given a pointer to exitGuards_, so it is deleted by hand. Before attach() both pointers
  // are null and nothing happens here.
  delete laserTab_;
  saveGuard_.reset();
}

void Shell::closeEvent(QCloseEvent* event) {
  // Qt's quit closes the window and gives up when that close is ignored;
  // the guards have had their say by then, and asking again would put the
  // same questions a second time, after a burn they let stop is gone.
  if (exitAllowed_) return event->accept();
  // The guards decide; quitting, when they allow it, ends the window.
  event->ignore();
  // A yes comes back as the exitAllowed signal, whose handler quits; the close sent by that quit
  // is the one accepted above.
  exitGuards_.requestExit();
}

void Shell::paintEvent(QPaintEvent* event) {
  QWidget::paintEvent(event);
  if (firstFrameSeen_) return;
  // The flag is set before the timer, so later paints don't queue the hooks again. The zero timer
  // runs them from the event loop, outside painting.
  firstFrameSeen_ = true;
  QTimer::singleShot(0, this, [this] { runFirstFrameHooks(); });
}

void Shell::runFirstFrameHooks() {
  if (cameraDevHooks_) cameraDevHooks_(*window(), AppScope::read(this));
  // Only the exact value "1" counts, and designScreen_ is null until attach().
  if (qEnvironmentVariable("MORV_PREVIEW") == "1" && designScreen_) designScreen_->prepareBurn();
}

QSize Shell::firstSize(const QRect& available) {
  const QSize usual(1280, 800);
  // The smallest size is applied last, so it wins over the area: 1920 × 1080 gives 1280 × 800,
  // 1100 × 700 stays as it is, and 900 × 600 gives 1000 × 650, larger than the screen's area.
  return usual.boundedTo(available.size()).expandedTo(smallest);
}

void Shell::fitFirstWindow() {
  setMinimumSize(smallest);
  const QScreen* shown = screen() ? screen() : QGuiApplication::primaryScreen();
  // With no screen to ask, the usual first size stands in for the area.
  const QRect available = shown ? shown->availableGeometry() : QRect(QPoint(0, 0), QSize(1280, 800));
  // The frame drawn round it takes its share of the area too; where it
  // opens is the window manager's.
  const QSize frame = frameGeometry().size() - geometry().size();
  resize(firstSize(available.adjusted(0, 0, -frame.width(), -frame.height())));
}

// Call it once: a second call would build another set of screens and connect changed() again.
// designScreen_ is also refresh()'s sign that the window is attached.
void Shell::attach() {
  AppState& state = AppScope::of(this);
  designScreen_ = new DesignScreen(state, *controller_, pages_);
  // A save that fails is asked about first: staying must leave a burn and
  // the local bridge untouched, which the Laser tab's guard would not.
  saveGuard_ = std::make_unique<SaveGuard>(exitGuards_, state, this);
  // Made now, with the exit guards, so a burn is guarded from start-up on.
  auto* laserTab = new LaserTab(state, &exitGuards_, pages_);
  laserTab->setObjectName("laserTab");
  laserTab->setBridgeScreen(
      [](AppState& owner, BridgeController& bridge) -> QWidget* { return makeBridgeScreen(owner, bridge); });
  laserTab->setLocalSection(
      [&state](bool busy, std::function<void()> connect) -> QWidget* {
        // `state` is captured by reference, so AppState must outlive the Laser tab; main()
        // declares it before the window.
        return new ThisComputer(state.laser().host(), busy, std::move(connect));
      },
      [](QWidget* section, bool busy, std::function<void()> connect) {
        // Updates the section in place, because its note and whether its log is open live in the
        // widget and a new one would start without them. A widget of another type is left alone.
        if (auto* computer = qobject_cast<ThisComputer*>(section)) computer->setBusy(busy, std::move(connect));
      });
  laserTab_ = laserTab;
  laserAction_ = new LaserToolbarAction(state, bar_);
  laserAction_->setProperty("trailing", true);
  // The order matters: refresh() picks the page by index, 0 for Design and 1 for Laser, the same
  // numbers the tab switch uses.
  pages_->addWidget(designScreen_);
  pages_->addWidget(laserTab_);
  connect(controller_.get(), &DesignController::changed, this, &Shell::refresh);
  // The first pass gives the tools their actions and places the Laser action, which joined the bar
  // just now.
  refresh();
}

widgets::TapControl* Shell::tool(const char* objectName) const {
  // The search goes down into the groups. isVisibleTo() also takes a hidden group into account, so
  // "undo" gives null on the Laser tab, yet it doesn't need the window itself to be shown.
  auto* found = bar_->findChild<widgets::TapControl*>(objectName);
  return found && found->isVisibleTo(bar_) ? found : nullptr;
}

namespace {

// A menu whose destructive entries read red, label as well as icon.
class ShellMenu : public QMenu {
 public:
  using QMenu::QMenu;

 protected:
  void initStyleOption(QStyleOptionMenuItem* option, const QAction* action) const override {
    QMenu::initStyleOption(option, action);
    if (!action || !action->property("destructive").toBool()) return;
    QColor dimmed = theme::destructive;
    dimmed.setAlphaF(0.4);
    // Styles differ in which text role they draw a menu label with, so all three are set, in each
    // state's colour group; a disabled entry gets the red at 40% opacity. openMenu() puts the
    // "destructive" property on the action.
    for (const QPalette::ColorRole role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText}) {
      option->palette.setColor(QPalette::Active, role, theme::destructive);
      option->palette.setColor(QPalette::Inactive, role, theme::destructive);
      option->palette.setColor(QPalette::Disabled, role, dimmed);
    }
  }
};

}  // namespace

QMenu* Shell::openAddMenu() { return openMenu(true, add_); }
QMenu* Shell::openMoreMenu() { return openMenu(false, more_); }

QMenu* Shell::openMenu(bool add, QWidget* under) {
  auto* menu = new ShellMenu(this);
  menu->setObjectName(add ? "addMenu" : "moreMenu");
  // Each opening builds a new menu from the design screen's current entries, and it deletes itself
  // on closing, so a returned pointer is good only while the menu is open. Before attach() the
  // menu is empty.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  if (designScreen_) {
    for (const DesignScreen::MenuEntry& entry : add ? designScreen_->addMenu() : designScreen_->moreMenu()) {
      if (entry.divider) {
        menu->addSeparator();
        continue;
      }
      QAction* action = menu->addAction(menuIcon(entry.icon, entry.destructive ? theme::destructive : widgets::bodyText),
                                        entry.label);
      action->setEnabled(entry.enabled);
      if (entry.destructive) action->setProperty("destructive", true);
      // The slot keeps its own copy of the entry's action, since it runs after this loop has
      // finished; an entry without one does nothing.
      connect(action, &QAction::triggered, this, [run = entry.action] {
        if (run) run();
      });
    }
  }
  // popup() returns at once, unlike exec(), so callers get the menu while it is open, with its
  // corner at the button's lower left.
  menu->popup(under->mapToGlobal(QPoint(0, under->height())));
  return menu;
}

void Shell::refresh() {
  if (!designScreen_) return;
  AppState& state = AppScope::read(this);
  const bool design = state.tab() == AppTab::design;
  const int index = design ? 0 : 1;
  tabSwitch_->setSelected(index);
  pages_->setCurrentIndex(index);
  leading_->setVisible(design);
  trailing_->setVisible(design);
  // designScreen_ is set early in attach() and laserAction_ late, so a refresh() between the two
  // would find this null.
  if (laserAction_) laserAction_->setVisible(!design);

  const Json& view = state.view();
  const DesignTool tool = controller_->tool();
  select_->set({}, [this] { controller_->setTool(DesignTool::select); }, tool == DesignTool::select);
  draw_->set({}, [this] { controller_->setTool(DesignTool::draw); }, tool == DesignTool::draw);
  const bool many = memberOf(view, "selectMany") == true;
  // The grey ground stays on in both states; the symbol tells them apart.
  selectMany_->set(listSymbol(many), [this] {
    AppState& current = AppScope::read(this);
    // Read again at the tap instead of using `many` from the last refresh(), so the command asks
    // for the opposite of what the state holds now.
    const bool on = memberOf(current.view(), "selectMany") == true;
    // A throwing command leaves the tap without effect; Qt doesn't support exceptions passing
    // through its event handling.
    try {
      (void)current.run("selectMany", Json{{"on", !on}});
    } catch (const std::exception&) {
    }
  }, true);
  selectMany_->setVisible(tool == DesignTool::select);
  add_->set({}, [this] { openAddMenu(); }, false);
  // Gives a button its action only while the command is available; the empty function otherwise
  // leaves it greyed. `command` is kept as a bare pointer, so it must be a string literal or live
  // as long as the button's action.
  auto commandButton = [this](ShellIconButton* button, const char* command, bool enabled) {
    button->set({}, enabled ? std::function<void()>([this, command] {
      try {
        (void)AppScope::read(this).run(command);
      } catch (const std::exception&) {
      }
    }) : std::function<void()>(), false);
  };
  commandButton(undo_, "undo", memberOf(view, "canUndo") == true);
  commandButton(redo_, "redo", memberOf(view, "canRedo") == true);
  more_->set({}, [this] { openMoreMenu(); }, false);
  for (QWidget* part : {static_cast<QWidget*>(leading_), trailing_}) part->adjustSize();
  // Comes last, because place() skips hidden parts and reads size hints, and the lines above may
  // have changed both.
  bar_->place();
}
