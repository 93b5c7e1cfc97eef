#pragma once

// The Laser tab's root: the bridge screen while a bridge is in use, the
// direct-link screen while the direct link is up, else the connect view.
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

#include "app/laser/screens/connect_view.hpp"

class AppState;
class BridgeController;
class BridgeHostGuard;
class ExitGuards;
class KeyedSection;
namespace widgets {
class ToolbarButton;
}

class LaserTab : public QWidget {
  Q_OBJECT

 public:
  using BridgeScreen = std::function<QWidget*(AppState& state, BridgeController& bridge)>;
  enum class Showing { connect, direct, bridge };

  // With `guards`, the quit guard registers now, for the whole run.
  explicit LaserTab(AppState& state, ExitGuards* guards = nullptr, QWidget* parent = nullptr);
  ~LaserTab() override;
  // What stands for a bridge in use; made again for each new bridge.
  void setBridgeScreen(BridgeScreen build);
  // The "This computer" section of every connect view made from now on.
  void setLocalSection(ConnectView::LocalSection build, ConnectView::LocalRefresh refresh);

  Showing showing() const { return showing_; }
  // The screen shown: a ConnectView, a MachineView or the bridge's screen.
  QWidget* screen() const;

 public slots:
  void refresh();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  AppState& state_;
  std::unique_ptr<BridgeHostGuard> guard_;
  BridgeScreen bridgeScreen_;
  ConnectView::LocalSection localSection_;
  ConnectView::LocalRefresh localRefresh_;
  KeyedSection* section_;
  Showing showing_ = Showing::connect;
  QPointer<BridgeController> shownBridge_;
  int bridgeKey_ = 0;  // one per bridge screen made
};

// "Disconnect" in the window's top bar while the Laser tab is current: for
// a bridge always; for the direct link red, and inert while a job runs.
class LaserToolbarAction : public QWidget {
  Q_OBJECT

 public:
  explicit LaserToolbarAction(AppState& state, QWidget* parent = nullptr);
  widgets::ToolbarButton& button() const { return *button_; }
  bool shown() const;

 public slots:
  void refresh();

 private:
  AppState& state_;
  widgets::ToolbarButton* button_;
};
