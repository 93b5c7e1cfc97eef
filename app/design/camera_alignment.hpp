#pragma once

#include <QObject>

class AppState;

// The camera picture under the design and the material found on the bed;
// one per application state, made on its first use.
// TODO: the camera loop, the flattened picture and the found material.
class CameraUnderlay : public QObject {
  Q_OBJECT

 public:
  explicit CameraUnderlay(AppState& state) : state_(state) {}

  // The preference "camera.underlay", false when absent.
  bool enabled() const;
  // Stores the preference and notifies.
  void setEnabled(bool on);

 signals:
  void changed();

 private:
  AppState& state_;
};
