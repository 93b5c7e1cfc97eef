#pragma once

// Helpers for the widget tests: a shown, active window and turns of the
// event loop until something holds.
#include <QApplication>
#include <QBuffer>
#include <QByteArray>
#include <QCoreApplication>
#include <QEvent>
#include <QImage>
#include <QLineEdit>
#include <QTest>
#include <QWidget>
#include <functional>
#include <string>

namespace app_testing {

// Turns the event loop, deferred deletes included, until `done` holds or
// the loop has nothing more to do for a while.
inline bool settle(const std::function<bool()>& done = [] { return false; }, int turns = 200) {
  for (int i = 0; i < turns; ++i) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    if (done()) return true;
  }
  return done();
}

// `picture` as PNG bytes in base64, as the engine keeps a picture's data.
inline std::string pngBase64(const QImage& picture) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  picture.save(&buffer, "PNG");
  return bytes.toBase64().toStdString();
}

// Types `text` over what the field holds, as a user does: all selected,
// deleted, then typed; Return is left to the caller.
inline void retype(QLineEdit* field, const QString& text) {
  field->setFocus();
  field->selectAll();
  QTest::keyClick(field, Qt::Key_Delete);
  QTest::keyClicks(field, text);
}

// A top-level window of a fixed size, shown and made active so that focus works.
struct TestWindow {
  explicit TestWindow(int width = 900, int height = 700) {
    window.resize(width, height);
    window.show();
    window.activateWindow();
    QApplication::setActiveWindow(&window);
    (void)QTest::qWaitForWindowActive(&window, 1000);
  }
  QWidget window;
};

// Counts the events of one type an object receives while it lives.
class EventCounter : public QObject {
 public:
  EventCounter(QObject* watched, QEvent::Type type, int& count) : type_(type), count_(count) {
    watched->installEventFilter(this);
  }
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == type_) ++count_;
    return false;
  }

 private:
  QEvent::Type type_;
  int& count_;
};

}  // namespace app_testing
