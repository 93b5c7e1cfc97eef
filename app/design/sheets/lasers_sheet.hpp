#pragma once

// The laser profiles: the "Lasers" sheet that lists them, and the editor of
// one profile in a sheet of its own. Every edit is written to lasers.json at
// once; an edit of the current profile also sends its bed to the engine.
#include <QFuture>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/json.hpp"
#include "app/base/refresh.hpp"

class AppState;
class QLabel;
class QLineEdit;

namespace widgets {
class ActionRow;
class DropdownRow;
class GroupCard;
class GroupRow;
class NumberField;
class SwitchRow;
}  // namespace widgets

namespace lasers {

// The number under `key` of a JSON object, none when absent or not a number.
std::optional<double> number(const Json& object, std::string_view key);
// The distance round an object of that diameter, to a tenth of a mm, for display.
QString roundTheObject(double diameter);
// The id of the profile the application state treats as current (none
// when there is no profile).
std::string currentId(const AppState& state);

// The maker's machine and material chart that a profile names.
struct MakerChoice {
  const Json* machine = nullptr;  // in the library
  const Json* chart = nullptr;
};
// The machine whose brand, a space and model equal the profile's
// "machineID"; with it and a "moduleWatts", the first chart of that brand
// within 0.01 W for that model, else the first for every model ("*").
MakerChoice makerChoice(const Json& library, const Json& profile);

}  // namespace lasers

// The body of the "Lasers" sheet: one row per profile, the current one
// checked, a tap opens its editor and a right-click removes it at once;
// "Add a laser" copies the current profile.
class LasersList : public QWidget {
  Q_OBJECT

 public:
  explicit LasersList(AppState& state, QWidget* parent = nullptr);
  widgets::GroupCard* card() const { return card_; }

 public slots:
  void refresh();

 private:
  void addLaser();

  AppState& state_;
  widgets::GroupCard* card_;
  std::vector<widgets::GroupRow*> profileRows_;  // held by the card
  widgets::ActionRow* add_;
  Coalescer coalescer_;
};

// The editor of one laser profile; a profile removed meanwhile gives way to
// the current one.
class LaserEditor : public QWidget {
  Q_OBJECT

 public:
  LaserEditor(AppState& state, std::string id, QWidget* parent = nullptr);

 public slots:
  void refresh();

 private:
  const Json& edited() const;
  // Changes the edited profile, saves, and sends "setBed" when it is current.
  void edit(const std::function<void(Json&)>& change);
  void setRotary(const char* key, Json value);
  void refreshLaser(const Json& profile);
  void refreshMachine(const Json& profile, const Json& library);
  void refreshRotary(const Json& profile);

  AppState& state_;
  std::string id_;
  Coalescer coalescer_;

  widgets::GroupCard* laserCard_;
  QLineEdit* name_;
  QWidget* nameRow_;
  widgets::NumberField* bedWidth_;
  widgets::NumberField* bedHeight_;
  widgets::NumberField* maxPower_;
  QPointer<widgets::GroupRow> bridge_;

  widgets::GroupCard* machineCard_;
  widgets::DropdownRow* maker_;
  QPointer<widgets::DropdownRow> model_;
  QPointer<widgets::DropdownRow> module_;
  QLabel* machineNote_;

  widgets::GroupCard* rotaryCard_;
  widgets::SwitchRow* rotaryOn_;
  QPointer<widgets::DropdownRow> kind_;
  QPointer<widgets::DropdownRow> axis_;
  QPointer<widgets::NumberField> travel_;
  QPointer<widgets::NumberField> roller_;
  QPointer<widgets::NumberField> object_;
  QPointer<widgets::GroupRow> round_;
  QLabel* rotaryNote_;
};

namespace sheets {

// The "Lasers" sheet over the window of `context`, which must be under an AppScope.
QFuture<void> showLasersSheet(QWidget* context);
// The same for a caller that holds the state.
QFuture<void> showLasersSheet(QWidget* context, AppState& state);
// The editor of the profile `id`, titled with its name.
QFuture<void> showLaserEditor(QWidget* context, AppState& state, const std::string& id);

}  // namespace sheets
