#pragma once

#include <QObject>
#include <QPointer>
#include <vector>

#include "app/base/refresh.hpp"

class AppState;
class QWidget;

// Carries the one AppState at the root of the window's widget tree, so every
// widget under it can reach the state. Elements registered through of() have
// their refresh() slot called once per event-loop turn after the state
// changed, however often it did.
class AppScope : public QObject {
  Q_OBJECT

 public:
  AppScope(AppState& state, QWidget& root);
  ~AppScope() override;

  // The state, with `element` registered to be refreshed on every change
  // (once; registering again changes nothing). The element must have a slot
  // or invokable `refresh()`, and an AppScope must be above it: either
  // missing is a programming error, thrown as std::logic_error.
  static AppState& of(QWidget* element);
  // The state without registering (handlers, timers, a sheet that opens).
  static AppState& read(QWidget* element);

 private:
  static AppScope& find(QWidget* element);
  void refreshAll();

  AppState& state_;
  QPointer<QWidget> root_;
  std::vector<QPointer<QWidget>> elements_;
  Coalescer coalescer_;
};
