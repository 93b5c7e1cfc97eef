#pragma once

// The "Move" card of both laser screens: step and feed kept in the
// preferences, four arrows round a centre slot, Home and Unlock.
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <memory>

class BridgeController;
class LaserMachine;
class Prefs;
namespace widgets {
class IconPad;
class PillButton;
class Segmented;
}  // namespace widgets

class JogCard : public QWidget {
  Q_OBJECT

 public:
  using Jog = std::function<void(double dx, double dy, double feed)>;
  struct Actions {
    Jog jog;
    std::function<void()> home;
    std::function<void()> unlock;
  };

  static constexpr double steps[] = {0.1, 1, 10, 50};      // mm
  static constexpr double feeds[] = {500, 1000, 3000, 6000};  // mm/min

  // The card takes `centre`, drawn between the left and right arrows.
  JogCard(Prefs& prefs, QWidget* centre, QWidget* parent = nullptr);
  void set(bool enabled, Actions actions);

  // The stored step and feed, or the defaults (10 mm, 3000 mm/min).
  double step() const;
  double feed() const;

  widgets::Segmented& stepChoice() const { return *stepChoice_; }
  widgets::Segmented& feedChoice() const { return *feedChoice_; }
  widgets::IconPad& up() const { return *up_; }
  widgets::IconPad& down() const { return *down_; }
  widgets::IconPad& left() const { return *left_; }
  widgets::IconPad& right() const { return *right_; }
  widgets::PillButton& homeButton() const { return *home_; }
  widgets::PillButton& unlockButton() const { return *unlock_; }
  // The value each choice shows selected.
  QString shownStep() const;
  QString shownFeed() const;

 private:
  void rebuild();
  Prefs& prefs_;
  bool enabled_ = true;
  Actions actions_;
  widgets::Segmented* stepChoice_;
  widgets::Segmented* feedChoice_;
  QWidget* choices_;
  widgets::IconPad* up_;
  widgets::IconPad* down_;
  widgets::IconPad* left_;
  widgets::IconPad* right_;
  widgets::PillButton* home_;
  widgets::PillButton* unlock_;
};

// The jog card on the direct link: disabled while a job holds the laser;
// the centre cancels a jog (0x85).
class MachineJogCard : public QWidget {
  Q_OBJECT

 public:
  MachineJogCard(Prefs& prefs, LaserMachine& machine, QWidget* parent = nullptr);
  JogCard& card() const { return *card_; }
  widgets::IconPad& cancel() const { return *cancel_; }

 public slots:
  void refresh();

 private:
  void run(const std::function<void()>& send);
  LaserMachine& machine_;
  JogCard* card_;
  widgets::IconPad* cancel_;
  std::optional<bool> shownEnabled_;  // the card is set again only when this changes
};

// The jog card on a bridge: disabled unless the bridge sees the laser, no
// other program drives it, and no request is in flight.
class BridgeJogCard : public QWidget {
  Q_OBJECT

 public:
  BridgeJogCard(Prefs& prefs, BridgeController& bridge, QWidget* parent = nullptr);
  ~BridgeJogCard() override;
  JogCard& card() const { return *card_; }

 public slots:
  void refresh();

 private:
  void send(const std::string& line);
  BridgeController& bridge_;
  JogCard* card_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// "$J=G91G21" with X and Y only when they move, then the feed.
std::string jogLine(double dx, double dy, double feed);
