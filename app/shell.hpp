#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

#include "app/state/exit_guards.hpp"

class AppState;
class BridgeController;
class BridgeView;
class DesignController;
class DesignScreen;
class QMenu;
class QStackedWidget;
class SaveGuard;

namespace widgets {
class TapControl;
}

class ShellBar;
class ShellIconButton;
class TabSwitch;

// The window's one screen: the top bar (the tab switch, the Design tab's
// tools and menus) over the two tab screens, both built once and kept.
// The Laser tab's bridge screen, with the Design side's camera line-up
// handed in.
BridgeView* makeBridgeScreen(AppState& state, BridgeController& bridge, QWidget* parent = nullptr);

class Shell : public QWidget {
  Q_OBJECT

 public:
  explicit Shell(QWidget* parent = nullptr);
  ~Shell() override;

  // The smallest window at which every bar, label and card shows whole.
  static constexpr QSize smallest{1000, 650};
  // The first window's size on a screen of that available area: the usual
  // 1280 × 800, no larger than the area, no smaller than `smallest`.
  static QSize firstSize(const QRect& available);
  // Sizes the window for the screen it opens on.
  void fitFirstWindow();

  // Builds the tab screens; must be called once the widget is under an
  // AppScope.
  void attach();

  // Closing the window and Ctrl+Q ask these; the application quits only
  // when every guard allows it.
  ExitGuards& exitGuards() { return exitGuards_; }

  DesignController& controller() { return *controller_; }
  DesignScreen* designScreen() const { return designScreen_; }
  QWidget* laserTab() const { return laserTab_; }
  // The bar's parts, for tests: none while hidden.
  TabSwitch* tabSwitch() const { return tabSwitch_; }
  widgets::TapControl* tool(const char* objectName) const;
  // Opens the Add or More menu as a tap on its button does.
  QMenu* openAddMenu();
  QMenu* openMoreMenu();

  // The hooks run once after the first frame: the camera hooks, then
  // MORV_PREVIEW. Tests call it to run them again.
  void runFirstFrameHooks();
  // The camera line-up's developer hooks (MORV_LINEUP, MORV_MATERIAL) are
  // handed in by whoever owns the line-up; none by default.
  using CameraHooks = std::function<void(QWidget& window, AppState& state)>;
  void setCameraDevHooks(CameraHooks hooks) { cameraDevHooks_ = std::move(hooks); }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 public slots:
  void refresh();

 private:
  QMenu* openMenu(bool add, QWidget* under);

  std::unique_ptr<DesignController> controller_;
  ShellBar* bar_;
  TabSwitch* tabSwitch_;
  QWidget* leading_;
  QWidget* trailing_;
  QWidget* laserAction_ = nullptr;  // made with the Laser tab
  ShellIconButton* select_;
  ShellIconButton* draw_;
  ShellIconButton* selectMany_;
  ShellIconButton* add_;
  ShellIconButton* undo_;
  ShellIconButton* redo_;
  ShellIconButton* more_;
  QStackedWidget* pages_;
  DesignScreen* designScreen_ = nullptr;
  QWidget* laserTab_ = nullptr;
  ExitGuards exitGuards_;
  // Asked before the Laser tab's guard; goes before exitGuards_ does.
  std::unique_ptr<SaveGuard> saveGuard_;
  CameraHooks cameraDevHooks_;
  bool firstFrameSeen_ = false;
  // Every guard allowed the exit: the close that quitting sends the window
  // is accepted without asking again.
  bool exitAllowed_ = false;
};

// The white capsule of "Design" and "Laser"; a tap on a segment sets the
// tab, also when it is the selected one.
class TabSwitch : public QWidget {
  Q_OBJECT

 public:
  explicit TabSwitch(std::function<void(int)> onTap, QWidget* parent = nullptr);
  void setSelected(int index);
  int selected() const { return selected_; }
  void tap(int index) { onTap_(index); }
  QSize sizeHint() const override { return {200, 32}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  std::function<void(int)> onTap_;
  int selected_ = 0;
};
