/*
 * Chooses the laser screen to show and keeps the toolbar's Disconnect button in step with it. Both
 * widgets listen to the controller and the machine through follow, and each refresh reads the
 * current state afresh instead of relying on what changed. A bridge comes first, then a direct
 * connection, then the connect screen or a hidden button.
 */
#include "app/laser/screens/laser_tab.hpp"

#include <QPainter>
#include <QVBoxLayout>

#include "app/base/refresh.hpp"
#include "app/base/theme.hpp"
#include "app/laser/link/bridge_host_guard.hpp"
#include "app/laser/link/laser_controller.hpp"
#include "app/laser/screens/connect_view.hpp"
#include "app/laser/screens/machine_view.hpp"
#include "app/state/app_state.hpp"
#include "app/widgets/kit.hpp"

namespace {

// Stands for the bridge screen until one is given.
QWidget* plainBridgeScreen(AppState&, BridgeController&) {
  auto* screen = new QWidget;
  screen->setObjectName("bridgeScreen");
  return screen;
}

// Sends both signals through one Coalescer instead of calling refresh directly. Signals tell only
// of later changes, so each constructor also calls refresh once itself.
void follow(QObject* owner, AppState& state, const std::function<void()>& refresh) {
  auto* coalescer = new Coalescer(refresh, owner);
  LaserController& laser = state.laser();
  QObject::connect(&laser, &LaserController::changed, coalescer, &Coalescer::request);
  QObject::connect(&laser.machine(), &LaserMachine::changed, coalescer, &Coalescer::request);
}

}  // namespace

LaserTab::LaserTab(AppState& state, ExitGuards* guards, QWidget* parent)
    : QWidget(parent), state_(state), bridgeScreen_(plainBridgeScreen) {
  setObjectName("laserTabContent");
  // Without guards no BridgeHostGuard is made, and the tab otherwise works the same.
  if (guards) guard_ = std::make_unique<BridgeHostGuard>(*guards, state.laser(), this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  // Must exist before the first refresh, which shows a screen in it.
  section_ = new KeyedSection(this);
  layout->addWidget(section_);
  follow(this, state_, [this] { refresh(); });
  refresh();
}

// Defined here because deleting guard_ needs the full BridgeHostGuard type, which this source
// includes.
LaserTab::~LaserTab() = default;

void LaserTab::setBridgeScreen(BridgeScreen build) {
  bridgeScreen_ = std::move(build);
  // Forgetting the shown bridge makes refresh treat the current one as new and raise the key, so a
  // screen made by the earlier builder is replaced at once.
  shownBridge_.clear();
  refresh();
}

void LaserTab::setLocalSection(ConnectView::LocalSection build, ConnectView::LocalRefresh refresh) {
  localSection_ = std::move(build);
  localRefresh_ = std::move(refresh);
  // Reaches a connect view already on screen; the cast gives null for the other screens. Views
  // built later get the stored pair in refresh.
  if (auto* view = qobject_cast<ConnectView*>(section_->current())) view->setLocalSection(localSection_, localRefresh_);
}

QWidget* LaserTab::screen() const { return section_->current(); }

void LaserTab::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), theme::windowBackground);
}

void LaserTab::refresh() {
  LaserController& laser = state_.laser();
  if (BridgeController* bridge = laser.bridge()) {
    showing_ = Showing::bridge;
    // A different bridge gets a new screen, with none of the old one's state.
    if (shownBridge_.data() != bridge) {
      // Remembers the bridge this key stands for. Refreshes with the same bridge skip this block
      // and keep the key, and with it the screen's state.
      shownBridge_ = bridge;
      ++bridgeKey_;
    }
    const QString key = "bridge:" + QString::number(bridgeKey_);
    section_->show(key, [this, bridge](QWidget* parent) {
      // The builder is given no parent, so its screen is attached to the section's afterwards.
      QWidget* screen = bridgeScreen_(state_, *bridge);
      screen->setParent(parent);
      return screen;
    });
  } else if (laser.machine().connection().isConnected()) {
    showing_ = Showing::direct;
    section_->show("direct",
                   [this](QWidget* parent) { return new MachineView(state_, state_.laser().machine(), parent); });
  } else {
    showing_ = Showing::connect;
    section_->show("connect", [this](QWidget* parent) {
      auto* view = new ConnectView(state_, parent);
      // A section set before this view existed could not reach it then, so it is handed over now.
      if (localSection_) view->setLocalSection(localSection_, localRefresh_);
      return view;
    });
  }
}

// --- LaserToolbarAction

LaserToolbarAction::LaserToolbarAction(AppState& state, QWidget* parent) : QWidget(parent), state_(state) {
  setObjectName("laserToolbarAction");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  button_ = new widgets::ToolbarButton("Disconnect", {}, false, this);
  button_->setObjectName("disconnect");
  layout->addWidget(button_);
  follow(this, state_, [this] { refresh(); });
  refresh();
}

// Follows the same order as LaserTab::refresh, so the button acts on the link whose screen is
// showing. Its actions look up the laser again when pressed.
void LaserToolbarAction::refresh() {
  LaserController& laser = state_.laser();
  if (laser.bridge()) {
    button_->set("Disconnect", [this] { state_.laser().disconnectBridge(); }, false);
    button_->setVisible(true);
  } else if (laser.machine().connection().isConnected()) {
    // While a job runs the action is empty: the button stays in view but cannot drop the
    // connection the job is being streamed over.
    button_->set("Disconnect",
                 laser.machine().isJobActive() ? std::function<void()>()
                                               : std::function<void()>([this] { state_.laser().machine().disconnect(); }),
                 true);
    button_->setVisible(true);
  } else {
    button_->setVisible(false);
  }
}

// isHidden tells the button's own state. isVisible would also be false whenever a parent is not on
// screen.
bool LaserToolbarAction::shown() const { return !button_->isHidden(); }
