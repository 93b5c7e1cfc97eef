#pragma once

#include <QWidget>

#include "app/exit_guards.hpp"

class QStackedWidget;
class QTabBar;

// The window: the tab bar over the Design and Laser tabs, both kept alive.
// TODO: the top bar, the menus and the tabs' screens.
class Shell : public QWidget {
  Q_OBJECT

 public:
  explicit Shell(QWidget* parent = nullptr);

  // Must be called once the widget is under an AppScope.
  void attach();

  // Closing the window and Ctrl+Q ask these; the application quits only
  // when every guard allows it.
  ExitGuards& exitGuards() { return exitGuards_; }

 protected:
  void closeEvent(QCloseEvent* event) override;

 public slots:
  void refresh();

 private:
  QTabBar* tabs_;
  QStackedWidget* pages_;
  ExitGuards exitGuards_;
};
