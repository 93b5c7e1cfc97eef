#pragma once

#include <QObject>
#include <QPointer>
#include <functional>
#include <vector>

class QLineEdit;
class QString;
class QWidget;

// Collects any number of notifications into one call at the next turn of
// the event loop: a screen refreshes once however many changes came.
class Coalescer : public QObject {
  Q_OBJECT

 public:
  Coalescer(std::function<void()> refresh, QObject* parent = nullptr);

  // Connect changed() signals here.
  void request();
  bool pending() const { return pending_; }

 private:
  void fire();

  std::function<void()> refresh_;
  bool pending_ = false;
};

// Refreshes a text field in place unless the user is editing it.
void showText(QLineEdit& field, const QString& text);

// Guards a long or repeated piece of work: a step that finds its generation
// gone or its owner disposed does nothing.
class Generation {
 public:
  int next() { return ++current_; }
  bool holds(int generation) const { return !disposed_ && generation == current_; }
  void dispose() { disposed_ = true; }

 private:
  int current_ = 0;
  bool disposed_ = false;
};
