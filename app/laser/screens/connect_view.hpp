#pragma once

// What the Laser tab shows while no laser is connected: this computer's own
// bridge, bridges found on the network, an address typed by hand (a bridge,
// or any GRBL controller on a network socket), and reminders of a job
// waiting to burn and of a direct job that was cut off.
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class AppState;
class LaserController;
class QLabel;
class QLineEdit;
class QMenu;
class QVBoxLayout;
struct FoundBridge;
struct JobProgress;
namespace widgets {
class GroupCard;
class IconLabel;
class Spinner;
}  // namespace widgets

// The port field's number: trimmed, decimal with an optional sign, or
// hexadecimal after "0x"; none outside 1–65535.
std::optional<int> portNumber(const QString& text);

namespace connect_view {

// A long name cut in the middle, its end showing: a word too long to wrap
// would widen its row past the column.
QString cutName(const QString& name);
// The Last job row of a direct-link job the link's end cut off: "Design
// stopped at line 3 of 9 — the reason." and, once the laser had answered
// some of its lines, "The laser stopped there.".
QString lastJobLine(const JobProgress& job);

}  // namespace connect_view

// A titled group of rows with a footnote under it.
class ConnectSection : public QWidget {
  Q_OBJECT

 public:
  ConnectSection(std::optional<QString> title, QWidget* parent = nullptr);
  void setRows(std::vector<QWidget*> rows);
  void setFootnote(const QString& text);
  // Keeps room for `longest` under the card, whichever footnote shows, so
  // that a shorter one moves nothing on the page.
  void reserveFootnote(const QString& longest);
  widgets::GroupCard& card() const { return *card_; }
  QString title() const;
  QString footnote() const;

 private:
  QLabel* title_ = nullptr;
  widgets::GroupCard* card_;
  QLabel* footnote_;
  QLabel* reserved_ = nullptr;
};

// An icon and a label in the accent colour, a spinner at the right while busy.
class ConnectButtonRow;
// A label and the current choice; a tap opens the choices below it.
class ConnectPickerRow;

class ConnectView : public QWidget {
  Q_OBJECT

 public:
  // Builds "This computer" for the view, given busy and the connect action.
  using LocalSection = std::function<QWidget*(bool busy, std::function<void()> connect)>;
  using LocalRefresh = std::function<void(QWidget* section, bool busy, std::function<void()> connect)>;

  explicit ConnectView(AppState& state, QWidget* parent = nullptr);
  // Shows `laser` instead of the application state's own controller.
  ConnectView(AppState& state, LaserController& laser, QWidget* parent = nullptr);
  ~ConnectView() override;
  void setLocalSection(LocalSection build, LocalRefresh refresh);

  bool busy() const;
  bool bridgeMode() const;
  QLineEdit& address() const { return *address_; }
  QLineEdit& port() const { return *port_; }
  // The Connect row: its label, whether it acts, and a tap on it.
  QString connectLabel() const;
  bool canConnect() const;
  void tapConnect();
  // The problem line, empty when none shows.
  QString problemText() const;
  QString addressFootnote() const;
  // The labels of the found bridges' rows; "Looking for Morv Bridges…" while none.
  QStringList bridgeRows() const;
  // The found bridge row with that label acts / shows its spinner.
  bool bridgeRowActs(const QString& name) const;
  bool bridgeRowBusy(const QString& name) const;
  void tapBridge(const QString& name);
  QString readyText() const;
  QString lastJobText() const;
  bool showsReconnecting() const;
  // Every section title as drawn, in order.
  QStringList sectionTitles() const;

  void setMode(bool bridge);
  void connectByAddress();
  void connectFound(const FoundBridge& bridge);
  void connectLocal();

 public slots:
  void refresh();

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void refreshBridges();
  void watch(bool on);

  AppState& state_;
  LaserController& laser_;
  std::optional<std::string> target_;
  std::optional<QString> problem_;
  bool watching_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

  QVBoxLayout* column_;
  ConnectSection* reconnecting_;
  QWidget* local_ = nullptr;
  LocalRefresh localRefresh_;
  ConnectSection* found_;
  std::vector<ConnectButtonRow*> foundRows_;
  std::vector<std::string> foundNames_;
  bool looking_ = false;
  ConnectSection* links_;
  ConnectSection* byAddress_;
  ConnectPickerRow* mode_;
  QLineEdit* address_;
  QLineEdit* port_;
  ConnectButtonRow* connect_;
  QWidget* problemRow_;
  widgets::IconLabel* problemLabel_;
  ConnectSection* ready_;
  widgets::IconLabel* readyLabel_;
  ConnectSection* lastJob_;
  widgets::IconLabel* lastJobLabel_;
  QString problemShown_, readyShown_, lastJobShown_;
};
