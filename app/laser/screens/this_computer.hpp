#pragma once

// "This computer" on the connect view: the user's whole control over the
// bridge the application runs for a laser on this computer's USB. Every
// change goes through the bridge host, whose sentence is shown as the note.
#include <QPointer>
#include <QString>
#include <QWidget>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/base/refresh.hpp"
#include "app/laser/bridge/bridge_readings.hpp"
#include "app/laser/bridge/host_settings.hpp"

class BridgeHost;
class QLabel;
class QTimer;
class QLineEdit;

namespace widgets {
class EverySecond;
class SwitchRow;
}  // namespace widgets

namespace connect_view {

using Options = std::vector<std::pair<std::string, std::string>>;  // value, label; in order

// "Find automatically", then each port with its chip or product, then the
// current port when no listed port has its name.
Options portOptions(const std::vector<BridgePort>& ports, const std::string& current);
// The banner up to its " [" ("Grbl 1.1h"), "A GRBL laser" when empty.
std::string shortBanner(const std::optional<std::string>& banner);
// Why the bridge can't reach the laser, from its newest "waiting for the
// laser: " line since the host last started it.
std::optional<std::string> waitingReason(const std::deque<std::string>& lines);
// The offered baud rates, "Automatic" first.
Options baudOptions();

}  // namespace connect_view

class ThisComputerPicker;
class ThisComputerStatus;
class ThisComputerButton;
class ThisComputerRows;

class ThisComputer : public QWidget {
  Q_OBJECT

 public:
  // `busy`: a connection attempt is under way; `connect` connects to this
  // computer's bridge.
  ThisComputer(BridgeHost& host, bool busy, std::function<void()> onConnect, QWidget* parent = nullptr);
  void setBusy(bool busy, std::function<void()> onConnect);

  const std::optional<std::string>& note() const { return note_; }
  // The status line's text (the waiting reason under it, if any).
  QString statusText() const;
  QString reasonText() const;
  QLineEdit* nameField() const { return name_; }
  bool logOpen() const { return logOpen_; }

  // Sends the settings to the host; its answer becomes the note.
  void update(const HostSettings& settings);
  // Saves the trimmed name, or puts the stored one back when it is blank.
  void saveName();

 public slots:
  void refresh();

 private:
  HostSettings settings() const;

  QPointer<BridgeHost> host_;
  bool busy_ = false;
  std::function<void()> connect_;
  std::optional<std::string> note_;
  bool logOpen_ = false;
  Coalescer coalescer_;
  // Fires when the restart countdown's whole seconds next change, so no
  // second is skipped whatever the phase of the once-a-second redraw.
  QTimer* countdown_;
  ThisComputerRows* card_;
  widgets::SwitchRow* usb_;
  ThisComputerStatus* status_;
  ThisComputerButton* connectRow_;
  ThisComputerPicker* port_;
  ThisComputerPicker* baud_;
  widgets::SwitchRow* share_;
  QWidget* nameRow_;
  QLineEdit* name_;
  QWidget* logRow_;
  QLabel* logChevron_;
  QLabel* logText_;
  QWidget* noteRow_;
  QLabel* noteText_;
  QLabel* footnote_;
};

// A row with a label and the chosen option's label; a tap opens the options.
class ThisComputerPicker : public QWidget {
  Q_OBJECT

 public:
  ThisComputerPicker(QString label, QWidget* parent = nullptr);
  void set(const std::string& current, connect_view::Options options, std::function<void(std::string)> onChange,
           bool enabled);
  const connect_view::Options& options() const { return options_; }
  bool enabled() const { return enabled_; }
  // The shown value: the current option's label, empty when it is none.
  QString shownValue() const;
  // Chooses an option as the menu does; nothing while not enabled.
  void choose(const std::string& value);

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  QString label_;
  QLabel* value_;
  std::string current_;
  connect_view::Options options_;
  std::function<void(std::string)> onChange_;
  bool enabled_ = false;
};
