#pragma once

#include <QObject>

class AppState;

// The one way to a laser. Made while the application state is built and
// kept for the run.
// TODO: the direct link, the bridge in use and the local bridge host; until
// they exist nothing is ever connected.
class LaserController : public QObject {
  Q_OBJECT

 public:
  explicit LaserController(AppState& state) : state_(state) {}

  bool isConnected() const { return false; }

 signals:
  void changed();

 private:
  [[maybe_unused]] AppState& state_;
};
