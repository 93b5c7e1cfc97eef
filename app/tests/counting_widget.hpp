#pragma once

#include <QWidget>

// A screen element that counts its refreshes.
class CountingWidget : public QWidget {
  Q_OBJECT

 public:
  using QWidget::QWidget;
  int refreshes = 0;

 public slots:
  void refresh() { ++refreshes; }
};
