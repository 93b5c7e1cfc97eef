/*
 * Keeps screen updates small: a burst of requests runs one queued refresh, a keyed child widget
 * stays until its key changes, and text being typed is left alone.
 */
#include "app/base/refresh.hpp"

#include <QLineEdit>
#include <QVBoxLayout>

Coalescer::Coalescer(std::function<void()> refresh, QObject* parent) : QObject(parent), refresh_(std::move(refresh)) {}

void Coalescer::request() {
  if (pending_) return;
  pending_ = true;
  QMetaObject::invokeMethod(this, &Coalescer::fire, Qt::QueuedConnection);
}

void Coalescer::fire() {
  // Cleared before the call, so a request made during the refresh queues another turn.
  pending_ = false;
  refresh_();
}

KeyedSection::KeyedSection(QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
}

QWidget* KeyedSection::show(const QString& key, const std::function<QWidget*(QWidget* parent)>& build) {
  if (hasKey_ && key == key_ && child_) return child_;
  delete child_;
  child_ = build(this);
  if (child_) layout()->addWidget(child_);
  key_ = key;
  hasKey_ = true;
  return child_;
}

void showText(QLineEdit& field, const QString& text) {
  if (field.hasFocus() && field.isModified()) return;
  // Setting equal text would still move the cursor.
  if (field.text() != text) field.setText(text);
}
