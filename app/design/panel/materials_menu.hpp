#pragma once

// The "Materials" button of the layer settings: the laser maker's settings
// for the machine and module of the current laser profile, the user's own
// presets, and saving the layer's settings as a new one.
#include <QString>
#include <functional>
#include <optional>
#include <vector>

#include "app/base/json.hpp"
#include "app/widgets/kit.hpp"

class AppState;
class QMenu;

class MaterialsMenu : public widgets::TapControl {
  Q_OBJECT

 public:
  // One entry of the menu, in order; headings, notices and dividers have no action.
  struct Entry {
    enum class Kind { notice, chartHeading, operationHeading, setting, materialHeading, preset, divider, save };
    Kind kind;
    QString title;
    QString detail;  // the second line of a maker's setting
    std::function<void()> action;
  };

  MaterialsMenu(AppState& state, Json layer, QWidget* parent = nullptr);
  void setLayer(Json layer);
  const Json& layer() const { return layer_; }

  // The entries as they are now: the engine's library is asked for anew.
  std::vector<Entry> entries();
  // Opens the pop-up under the button; it deletes itself when closed.
  QMenu* open();
  QSize sizeHint() const override;

  // The maker's chart for the profile's machine and module, if the library has one.
  static std::optional<Json> chartFor(const Json& library, const Json& profile);
  // "Plywood 3 mm": the material, and the thickness when given.
  static QString title(const Json& setting);
  // "100 % · 300 mm/min · 2 passes · 0.1 mm lines".
  static QString summary(const Json& setting);
  // The layer patch that a maker's setting makes.
  static Json applied(const Json& layer, const Json& setting);
  // What the save sheet suggests as the layer's use.
  static QString suggestedUse(const Json& layer);

 protected:
  void paintContent(QPainter& painter) override;

 private:
  void makerEntries(std::vector<Entry>& entries);
  void presetEntries(std::vector<Entry>& entries);
  void run(const char* command, Json arguments);

  AppState& state_;
  Json layer_;
};
