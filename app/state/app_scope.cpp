/*
 * Hangs a pointer to the scope on the root widget as a dynamic property, which lookups find by
 * climbing the parent chain. A registering lookup also lists the widget. State changes request a
 * coalesced pass that calls refresh() on the listed widgets still alive.
 */
#include "app/state/app_scope.hpp"

#include <QMetaMethod>
#include <QWidget>
#include <algorithm>
#include <stdexcept>

#include "app/state/app_state.hpp"

namespace {
constexpr const char* scopeProperty = "morvAppScope";
}

AppScope::AppScope(AppState& state, QWidget& root)
    : state_(state), root_(&root), coalescer_([this] { refreshAll(); }) {
  root.setProperty(scopeProperty, QVariant::fromValue(static_cast<QObject*>(this)));
  connect(&state_, &AppState::changed, &coalescer_, &Coalescer::request);
}

AppScope::~AppScope() {
  // An invalid QVariant removes the property, so later lookups can't reach a destroyed scope;
  // root_ is null if the root died first.
  if (root_) root_->setProperty(scopeProperty, QVariant());
}

AppScope& AppScope::find(QWidget* element) {
  // Starts at the element itself, so the root finds its own scope and the nearest one wins.
  for (QWidget* widget = element; widget; widget = widget->parentWidget()) {
    if (auto* scope = qobject_cast<AppScope*>(widget->property(scopeProperty).value<QObject*>())) return *scope;
  }
  throw std::logic_error("no AppScope above this widget");
}

AppState& AppScope::of(QWidget* element) {
  AppScope& scope = find(element);
  if (element->metaObject()->indexOfMethod("refresh()") < 0) {
    throw std::logic_error(std::string(element->metaObject()->className()) + " has no refresh() to be called");
  }
  const bool known = std::any_of(scope.elements_.begin(), scope.elements_.end(),
                                 [&](const QPointer<QWidget>& held) { return held == element; });
  if (!known) scope.elements_.emplace_back(element);
  return scope.state_;
}

AppState& AppScope::read(QWidget* element) { return find(element).state_; }

void AppScope::refreshAll() {
  std::erase_if(elements_, [](const QPointer<QWidget>& element) { return element.isNull(); });
  // A refresh may register new elements; they are refreshed at the next change.
  const auto elements = elements_;
  for (const auto& element : elements) {
    // An earlier refresh in this pass may have deleted this widget.
    if (element) QMetaObject::invokeMethod(element, "refresh", Qt::DirectConnection);
  }
}
