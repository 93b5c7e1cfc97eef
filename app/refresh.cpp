/*
 * Merges bursts of change requests into one queued refresh, and updates text fields without
 * overwriting typing; pending_ drops before refresh_ runs, so a request made meanwhile queues
 * another.
 */
#include "app/refresh.hpp"

#include <QLineEdit>

Coalescer::Coalescer(std::function<void()> refresh, QObject* parent) : QObject(parent), refresh_(std::move(refresh)) {}

void Coalescer::request() {
  if (pending_) return;
  pending_ = true;
  QMetaObject::invokeMethod(this, &Coalescer::fire, Qt::QueuedConnection);
}

void Coalescer::fire() {
  pending_ = false;
  refresh_();
}

void showText(QLineEdit& field, const QString& text) {
  if (field.hasFocus() && field.isModified()) return;
  if (field.text() != text) field.setText(text);
}
