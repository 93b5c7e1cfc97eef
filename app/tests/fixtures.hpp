#pragma once

// Set-ups the laser and engine tests share: waits on the event loop, a free
// port, environment for the processes a test starts, a quiet fake GRBL,
// alert buttons, gallery shots and the requests the fake engine saw.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEvent>
#include <QEventLoop>
#include <QFileSystemWatcher>
#include <QHostAddress>
#include <QLabel>
#include <QString>
#include <QTcpServer>
#include <QTimer>
#include <QVariant>
#include <QWidget>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/json.hpp"
#include "app/widgets/kit.hpp"
#include "testing.hpp"
#include "testkit/fake_grbl.hpp"

namespace app_testing {

// Long enough for a loaded machine running the sanitized suite in parallel.
constexpr std::chrono::milliseconds spinLimit{30'000};

// Turns the event loop until `condition` holds; false when `limit` passes
// first.
inline bool spinUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = spinLimit) {
  QDeadlineTimer deadline(limit);
  while (!condition()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
  }
  return true;
}

// Whether the event loop gets to run a step posted now: the window's thread
// isn't held by a call under way.
inline bool loopTurns() {
  bool turned = false;
  QTimer::singleShot(0, [&] { turned = true; });
  return spinUntil([&] { return turned; });
}

// For screens whose parts retire with deleteLater: the same wait, with what
// was handed to deleteLater deleted on every turn, as the application's own
// loop would. Pick one with `using app_testing::deleting::spinUntil;`.
namespace deleting {

inline bool spinUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = spinLimit) {
  QDeadlineTimer deadline(limit);
  while (!condition()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  return true;
}

}  // namespace deleting

// Waits until `done` holds, looking again whenever `folder` changes, for 20 s
// at the most (a bound, not an order): for files another thread writes.
inline bool waitInFolder(const std::filesystem::path& folder, const std::function<bool()>& done) {
  QFileSystemWatcher watcher({QString::fromStdString(folder.string())});
  QEventLoop loop;
  QObject::connect(&watcher, &QFileSystemWatcher::directoryChanged, &loop, [&] {
    if (done()) loop.quit();
  });
  QTimer::singleShot(20000, &loop, &QEventLoop::quit);
  if (!done()) loop.exec();
  return done();
}

// A TCP port on localhost that nothing listened on a moment ago.
inline int freePort() {
  QTcpServer server;
  server.listen(QHostAddress::LocalHost, 0);
  return server.serverPort();
}

// An environment variable set while it lives, for the processes started
// then; what it was before comes back after.
struct Env {
  Env(const char* key, const char* value) : name(key), wasSet(qEnvironmentVariableIsSet(key)), before(qgetenv(key)) {
    qputenv(key, value);
  }
  ~Env() {
    if (wasSet)
      qputenv(name, before);
    else
      qunsetenv(name);
  }
  Env(const Env&) = delete;
  Env& operator=(const Env&) = delete;
  const char* name;
  bool wasSet;
  QByteArray before;
};

// The local bridge's port for one test: a free port in MORV_BRIDGE_PORT
// while it lives, taken by the bridge hosts made and the programs started
// meanwhile. Without one a test gets the test program's closed port.
struct LocalBridgePort {
  int port = freePort();
  Env env{"MORV_BRIDGE_PORT", std::to_string(port).c_str()};
};

// A fake GRBL that says nothing until asked, so a test's first lines are its own.
inline testkit::FakeGrblOptions quietBoard() {
  testkit::FakeGrblOptions options;
  options.bannerOnOpen = false;
  return options;
}

// The open alert's button of the given role ("confirm", "cancel", "ok"), if any.
inline widgets::TapControl* alertButton(QWidget& window, const char* role) {
  for (auto* button : window.findChildren<widgets::TapControl*>("alertButton"))
    if (button->property("role").toString() == role) return button;
  return nullptr;
}

// The text of the open alert's label `name` ("alertTitle", "alertMessage"); empty without one.
inline QString alertText(QWidget& window, const char* name) {
  auto* label = window.findChild<QLabel*>(name);
  return label ? label->text() : QString();
}

// The window's top bar ("topBar") and its "Disconnect" while it shows.
inline widgets::TapControl* barDisconnect(QWidget& window) {
  auto* bar = window.findChild<QWidget*>("topBar");
  auto* found = bar ? bar->findChild<widgets::TapControl*>("disconnect") : nullptr;
  return found && found->isVisibleTo(bar) ? found : nullptr;
}

// The bar's "Disconnect" placed as the bar places its trailing part: its
// whole size, inside the bar, at the bar's right end past a 12 inset.
inline void expectDisconnectPlaced(QWidget& window) {
  widgets::TapControl* button = barDisconnect(window);
  ASSERT_NE(button, nullptr) << "no Disconnect in the bar";
  QWidget* bar = window.findChild<QWidget*>("topBar");
  const QRect place(button->mapTo(bar, QPoint(0, 0)), button->size());
  EXPECT_FALSE(place.isEmpty());
  EXPECT_EQ(place.size(), button->sizeHint());
  EXPECT_TRUE(bar->rect().contains(place)) << place.x() << "," << place.y() << " " << place.width() << "x"
                                           << place.height();
  EXPECT_EQ(place.right() + 1, bar->width() - 12);
}

// Whether the widget named `name` under `root` would show with `root`.
inline bool shown(QWidget& root, const char* name) {
  auto* widget = root.findChild<QWidget*>(name);
  return widget && widget->isVisibleTo(&root);
}

// Saves the widget as NAME.png in the gallery, to be looked at.
inline void saveShot(QWidget& widget, const QString& name) {
  QDir().mkpath(MORV_GALLERY_DIR);
  EXPECT_TRUE(widget.grab().save(QString(MORV_GALLERY_DIR) + "/" + name + ".png")) << name.toStdString();
}

// The requests the fake engine saw, parsed, in order; only those whose "cmd"
// is `command` when one is given.
inline std::vector<Json> requestsSeen(const FakeEngineControl& control, std::string_view command = {}) {
  std::vector<Json> seen;
  const std::string all = control.requests();
  for (std::size_t start = 0, end; (end = all.find('\n', start)) != std::string::npos; start = end + 1) {
    Json request = Json::parse(all.substr(start, end - start));
    if (command.empty() || request.value("cmd", "") == command) seen.push_back(std::move(request));
  }
  return seen;
}

}  // namespace app_testing
