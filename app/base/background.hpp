#pragma once

#include <QFuture>
#include <QFutureWatcher>
#include <QObject>
#include <QtConcurrent/QtConcurrentRun>
#include <exception>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

// What a background step gave: its value, or the sentence of its failure.
template <class T>
struct Outcome {
  std::optional<T> value;
  std::string problem;
};

// Runs `work` on a pool thread, where engine calls go through that thread's
// own Engine::shared, then hands its outcome to `done` on the thread of
// `context`; nothing is delivered once `context` is gone. The work must take
// copies, not references into UI state.
//
// A watcher owned by `context` carries the outcome back rather than
// QFuture::then(context, ...), whose continuation Qt 6.4 can drop when the
// work finishes while the continuation is being attached.
template <class Work, class Done>
void inBackground(QObject* context, Work work, Done done) {
  using T = std::invoke_result_t<Work>;
  auto* watcher = new QFutureWatcher<Outcome<T>>(context);
  QObject::connect(watcher, &QFutureWatcherBase::finished, context,
                   [watcher, done = std::move(done)]() mutable {
                     watcher->deleteLater();
                     done(watcher->result());
                   });
  watcher->setFuture(QtConcurrent::run([work = std::move(work)]() mutable {
    Outcome<T> outcome;
    try {
      outcome.value.emplace(work());
    } catch (const std::exception& failure) {
      outcome.problem = failure.what();
    }
    return outcome;
  }));
}
