#pragma once

#include <QWidget>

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

 public slots:
  void refresh();

 private:
  QTabBar* tabs_;
  QStackedWidget* pages_;
};
