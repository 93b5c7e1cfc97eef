#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>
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

// A part of a screen that is built anew only when what it shows is another
// thing (another shape, another bridge); for the same key the screen
// refreshes the widget it has.
class KeyedSection : public QWidget {
  Q_OBJECT

 public:
  explicit KeyedSection(QWidget* parent = nullptr);

  // The child for `key`: the one there when the key is unchanged, else a new
  // one from `build`, the old one deleted.
  QWidget* show(const QString& key, const std::function<QWidget*(QWidget* parent)>& build);
  QWidget* current() const { return child_; }

 private:
  QString key_;
  QWidget* child_ = nullptr;
  bool hasKey_ = false;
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
