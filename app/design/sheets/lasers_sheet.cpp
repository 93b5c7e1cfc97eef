/*
 * Shows the stored laser profiles as a list and edits one of them in a second sheet, every edit
 * being stored at once. Data goes round in a loop: a control's callback calls LaserEditor::edit(),
 * which changes the profile in AppState; AppState's `changed` signal reaches the coalescer, which
 * runs refresh(), and that fills the controls from the stored profile again. An edit to the
 * current profile also sends its bed to the engine. The `lasers` functions match a profile with
 * the maker library to find its machine and its chart of settings.
 */
#include "app/design/sheets/lasers_sheet.hpp"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "app/base/engine.hpp"
#include "app/base/theme.hpp"
#include "app/state/app_scope.hpp"
#include "app/state/app_state.hpp"
#include "app/widgets/dropdown.hpp"
#include "app/widgets/fields.hpp"
#include "app/widgets/kit.hpp"
#include "app/widgets/sheet.hpp"

namespace {

// Gives a pointer into `object`, not a copy, so it holds only while that object lives unchanged.
// Null stands both for a missing key and for a value that is no object, which lets the helpers
// below take any Json.
const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

std::string textOf(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  return value && value->is_string() ? value->get<std::string>() : std::string();
}

// The empty list is static because a reference is returned: a local one would be gone before the
// caller could loop over it.
const Json& listOf(const Json& object, std::string_view key) {
  static const Json none = Json::array();
  const Json* value = member(object, key);
  return value && value->is_array() ? *value : none;
}

// How the profile's "machineID" names a machine of the library.
std::string machineId(const Json& machine) { return textOf(machine, "brand") + " " + textOf(machine, "model"); }

QString qt(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

namespace lasers {

// A number held as text, such as "10", counts as absent. Callers choose their own fallback with
// value_or().
std::optional<double> number(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  if (!value || !value->is_number()) return std::nullopt;
  return value->get<double>();
}

// The distance round the object, to a tenth: a diameter of 80 gives 251.327…, times ten and
// rounded 2513, so 251.3.
QString roundTheObject(double diameter) { return theme::fmt(std::round(diameter * std::numbers::pi * 10) / 10); }

std::string currentId(const AppState& state) { return textOf(state.profile(), "id"); }

// Finds the machine by its brand and model joined with a space, then a chart for that brand and
// the profile's wattage. A chart for the exact model wins over one for "*", wherever each stands
// in the list. Both pointers lead into `library`, which must outlive the choice. Without a known
// machine there is no chart; without a wattage the machine is still given.
MakerChoice makerChoice(const Json& library, const Json& profile) {
  MakerChoice choice;
  const Json* id = member(profile, "machineID");
  if (!id || !id->is_string()) return choice;
  for (const Json& machine : listOf(library, "machines")) {
    if (machineId(machine) == id->get_ref<const std::string&>()) {
      choice.machine = &machine;
      break;
    }
  }
  const std::optional<double> watts = number(profile, "moduleWatts");
  if (!choice.machine || !watts) return choice;
  const std::string brand = textOf(*choice.machine, "brand");
  const std::string model = textOf(*choice.machine, "model");
  const Json* anyModel = nullptr;
  for (const Json& chart : listOf(library, "charts")) {
    const std::optional<double> module = number(chart, "module");
    // The wattage may differ by up to 0.01, so for 10 W a chart for 10.005 fits and one for 10.02
    // does not.
    if (textOf(chart, "brand") != brand || !module || std::abs(*module - *watts) > 0.01) continue;
    const std::string chartModel = textOf(chart, "model");
    if (chartModel == model) {
      choice.chart = &chart;
      return choice;
    }
    // The first "*" chart is only remembered; the search goes on because a later chart may name
    // the model itself.
    if (chartModel == "*" && !anyModel) anyModel = &chart;
  }
  choice.chart = anyModel;
  return choice;
}

}  // namespace lasers

namespace {

QLabel* greyText(QWidget* parent = nullptr) {
  auto* label = new QLabel(parent);
  label->setFont(widgets::kitFont(17));
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, widgets::secondaryText);
  label->setPalette(palette);
  label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  return label;
}

// A check mark on the current profile, then the chevron of a row that opens more.
class ProfileMarks : public QWidget {
 public:
  explicit ProfileMarks(QWidget* parent = nullptr) : QWidget(parent) {}
  void setCurrent(bool current) {
    // Refreshes set this again and again with the same value; without the test each would cause a
    // repaint.
    if (current == current_) return;
    current_ = current;
    update();
  }
  QSize sizeHint() const override { return {44, 24}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (current_)
      widgets::drawIcon(painter, widgets::Icon::Check, QRectF(0, (height() - 20) / 2.0, 20, 20), widgets::accent);
    QPen pen(widgets::disabled, 2);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    painter.setPen(pen);
    // The chevron is placed from the right edge. At the hinted size of 44 × 24 its tip is at (38,
    // 12) and its arms start at (33, 6) and (33, 18), clear of the check mark's 20 pixels on the
    // left.
    const double x = width() - 6, y = height() / 2.0;
    painter.drawPolyline(QPolygonF({QPointF(x - 5, y - 6), QPointF(x, y), QPointF(x - 5, y + 6)}));
  }

 private:
  bool current_ = false;
};

// A profile's row; a secondary tap (right-click) runs its own action.
class ProfileRow : public widgets::GroupRow {
 public:
  explicit ProfileRow(QWidget* parent = nullptr) : GroupRow({}, parent), marks_(new ProfileMarks) {
    setObjectName("profileRow");
    setTrailing(marks_);
  }
  // Called anew at every refresh, since rows are reused for whatever profile now stands at their
  // place: both actions must be replaced along with the texts, or a tap would act on the earlier
  // profile.
  void set(const QString& name, const QString& subtitle, bool current, std::function<void()> open,
           std::function<void()> secondary) {
    setLabel(name);
    setDetail(subtitle);
    marks_->setCurrent(current);
    setProperty("current", current);
    setProperty("subtitle", subtitle);
    setAction(std::move(open));
    secondary_ = std::move(secondary);
  }
  void secondaryTap() {
    if (!secondary_) return;
    auto secondary = secondary_;  // the action may replace ours
    secondary();
  }

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override {
    event->accept();
    secondaryTap();
  }

 private:
  ProfileMarks* marks_;
  std::function<void()> secondary_;
};

// Joins the bed size, "rotary" when one is switched on, and the bridge's name when there is one. A
// missing bed measure is shown as 0, and a rotary that is malformed or switched off adds nothing.
QString subtitleOf(const Json& profile) {
  QString subtitle = theme::fmt(lasers::number(profile, "bedWidth").value_or(0)) + QString::fromUtf8(" × ") +
                     theme::fmt(lasers::number(profile, "bedHeight").value_or(0)) + " mm";
  const auto rotary = profile.find("rotary");
  if (rotary != profile.end() && rotary->is_object()) {
    const auto enabled = rotary->find("enabled");
    if (enabled != rotary->end() && enabled->is_boolean() && enabled->get<bool>())
      subtitle += QString::fromUtf8(" · rotary");
  }
  if (const std::string bridge = textOf(profile, "bridgeName"); !bridge.empty())
    subtitle += QString::fromUtf8(" · ") + qt(bridge);
  return subtitle;
}

std::vector<double> modulesOf(const Json& machine) {
  std::vector<double> watts;
  for (const Json& module : listOf(machine, "modules"))
    if (module.is_number()) watts.push_back(module.get<double>());
  return watts;
}

// The machine's first module, or none when it lists none.
void takeFirstModule(const Json& machine, Json& profile) {
  // The key is erased rather than set to null or zero, so that the profile names no module at all
  // and makerChoice() looks for no chart.
  const std::vector<double> watts = modulesOf(machine);
  if (watts.empty())
    profile.erase("moduleWatts");
  else
    profile["moduleWatts"] = watts.front();
}

QVBoxLayout* column(QWidget* owner) {
  auto* layout = new QVBoxLayout(owner);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  return layout;
}

// Space above a section title, between the groups of one sheet.
void addGroupGap(QVBoxLayout* layout) { layout->addSpacing(16); }

}  // namespace

// ---- the list

LasersList::LasersList(AppState& state, QWidget* parent)
    : QWidget(parent), state_(state), coalescer_([this] { refresh(); }) {
  setObjectName("lasersList");
  QVBoxLayout* layout = column(this);
  layout->addSpacing(8);
  card_ = new widgets::GroupCard({}, this);
  card_->setObjectName("lasersCard");
  layout->addWidget(card_);
  add_ = new widgets::ActionRow(widgets::Icon::Plus, "Add a laser", [this] { addLaser(); });
  add_->setObjectName("addLaser");
  layout->addWidget(
      widgets::footnote("Each laser keeps its own bed, power scale, two-way offset and rotary. Pick one in "
                        "the Bed section; connecting to a laser's bridge picks it for you.",
                        this));
  // Later changes arrive through the coalescer; the direct refresh() below is what fills the list
  // for its first showing.
  connect(&state_, &AppState::changed, &coalescer_, &Coalescer::request);
  refresh();
}

void LasersList::refresh() {
  const std::string current = lasers::currentId(state_);
  // Rows are reused in order, so a rebuild keeps the widgets in place.
  const std::size_t count = state_.profiles().size();
  while (profileRows_.size() > count) profileRows_.pop_back();  // the card deletes what it no longer holds
  while (profileRows_.size() < count) profileRows_.push_back(new ProfileRow);
  std::vector<QWidget*> rows;
  for (std::size_t i = 0; i < count; ++i) {
    const Json& profile = state_.profiles()[i];
    auto* row = static_cast<ProfileRow*>(profileRows_[i]);
    const std::string id = textOf(profile, "id");
    // The callbacks keep a copy of the id, not the profile's reference, because they run later,
    // when the list of profiles may have changed.
    row->set(
        qt(textOf(profile, "name")), subtitleOf(profile), id == current,
        [this, id] { sheets::showLaserEditor(this, state_, id); }, [this, id] { state_.removeProfile(id); });
    rows.push_back(row);
  }
  // The add row goes in at every refresh, after the profiles: the card deletes rows it is no
  // longer given, and `add_` would be left dangling.
  rows.push_back(add_);
  card_->setRows(std::move(rows));
}

// Starts from a copy of the current profile, so bed, power scale and rotary carry over. The new id
// is what keeps the two apart; the name is just the count plus one, "Laser 3" when there are two,
// and is not checked against names in use. The bridge's name is dropped so that the copy does not
// claim the bridge of the original.
void LasersList::addLaser() {
  Json copy = state_.profile();
  copy["id"] = AppState::newId();
  copy["name"] = "Laser " + std::to_string(state_.profiles().size() + 1);
  copy.erase("bridgeName");
  state_.addProfile(std::move(copy));
}

// ---- the editor

LaserEditor::LaserEditor(AppState& state, std::string id, QWidget* parent)
    : QWidget(parent), state_(state), id_(std::move(id)), coalescer_([this] { refresh(); }) {
  setObjectName("laserEditor");
  QVBoxLayout* layout = column(this);
  layout->addSpacing(8);

  layout->addWidget(widgets::sectionHeader("Laser", this));
  nameRow_ = new QWidget;
  nameRow_->setMinimumHeight(44);
  auto* nameLine = new QHBoxLayout(nameRow_);
  nameLine->setContentsMargins(16, 0, 16, 0);
  name_ = new QLineEdit(nameRow_);
  name_->setObjectName("laserName");
  name_->setFrame(false);
  name_->setFont(widgets::kitFont(17));
  name_->setStyleSheet("background: transparent;");
  nameLine->addWidget(name_);
  // Every change of the text is stored as typed.
  connect(name_, &QLineEdit::textEdited, this, [this](const QString& typed) {
    // textEdited fires for the user's typing and not for text set by code, so a name written back
    // by refreshLaser() does not return as another edit.
    edit([name = typed.toStdString()](Json& profile) { profile["name"] = name; });
  });
  // The zeros and empty callbacks last only until the refresh() at the end of the constructor,
  // which gives the fields their stored values and their real callbacks.
  bedWidth_ = new widgets::NumberField("Bed width", 0, "mm", 10, {});
  bedWidth_->setObjectName("bedWidth");
  bedHeight_ = new widgets::NumberField("Height", 0, "mm", 10, {});
  bedHeight_->setObjectName("bedHeight");
  maxPower_ = new widgets::NumberField("Power scale (100 %)", 0, "", 1, {});
  maxPower_->setObjectName("maxPower");
  laserCard_ = new widgets::GroupCard({}, this);
  layout->addWidget(laserCard_);

  addGroupGap(layout);
  layout->addWidget(widgets::sectionHeader("Machine", this));
  maker_ = new widgets::DropdownRow("Maker", {}, std::nullopt, {});
  maker_->setObjectName("maker");
  machineCard_ = new widgets::GroupCard({}, this);
  layout->addWidget(machineCard_);
  machineNote_ = widgets::footnote({}, this);
  machineNote_->setObjectName("machineNote");
  layout->addWidget(machineNote_);

  addGroupGap(layout);
  layout->addWidget(widgets::sectionHeader("Rotary", this));
  rotaryOn_ = new widgets::SwitchRow("Rotary attached", false, {});
  rotaryOn_->setObjectName("rotaryOn");
  rotaryCard_ = new widgets::GroupCard({}, this);
  layout->addWidget(rotaryCard_);
  rotaryNote_ = widgets::footnote({}, this);
  rotaryNote_->setObjectName("rotaryNote");
  layout->addWidget(rotaryNote_);

  connect(&state_, &AppState::changed, &coalescer_, &Coalescer::request);
  refresh();
}

// Falls back to the current profile when the editor's own id is no longer in the list, so there is
// a profile to show in any case. The reference leads into AppState's data: take it afresh after an
// update instead of keeping it.
const Json& LaserEditor::edited() const {
  for (const Json& profile : state_.profiles())
    if (textOf(profile, "id") == id_) return profile;
  return state_.profile();
}

void LaserEditor::edit(const std::function<void(Json&)>& change) {
  // The id is copied before the update, which may move or replace the profile it was read from. It
  // comes from edited(), so the change goes to the same profile that the editor shows.
  const std::string id = textOf(edited(), "id");
  state_.updateProfile(id, change);
  if (id != lasers::currentId(state_)) return;
  // After every edit of the current profile, whatever changed: the design
  // keeps the bed and power scale of its laser. A refusal is not shown.
  const Json& profile = edited();
  // Renames the keys for the engine: a profile with bedWidth 400, bedHeight 300 and maxPower 1000
  // becomes width 400, height 300 and maxPower 1000. A value the profile lacks is sent as null.
  Json bed = Json::object();
  for (const auto& [key, name] : {std::pair{"width", "bedWidth"}, {"height", "bedHeight"}, {"maxPower", "maxPower"}}) {
    const auto found = profile.find(name);
    bed[key] = found != profile.end() ? *found : Json();
  }
  state_.run("setBed", bed);
}

void LaserEditor::setRotary(const char* key, Json value) {
  // From the profile's rotary as it is now, not as the editor last showed
  // it: a field that commits as another control is tapped must not lose its
  // value to the next edit before the editor is rebuilt.
  edit([key, &value](Json& profile) {
    // Changes one key and keeps the rest of the rotary's settings; a missing or malformed rotary
    // starts as an empty object. `value` is held by reference and moved from, so this relies on
    // the change being run once, before edit() returns.
    const auto held = profile.find("rotary");
    Json rotary = held != profile.end() && held->is_object() ? *held : Json::object();
    rotary[key] = std::move(value);
    profile["rotary"] = std::move(rotary);
  });
}

// The library is fetched at each refresh and lives only until this returns. The pointers that
// refreshMachine() gets from makerChoice() are good for that long, but its callbacks need copies.
void LaserEditor::refresh() {
  const Json& profile = edited();
  refreshLaser(profile);
  Json library = Json::object();
  try {
    library = state_.engine().call("makerLibrary");
  } catch (const std::exception&) {
    // Without the library the machine card offers only "Not listed".
  }
  refreshMachine(profile, library);
  refreshRotary(profile);
}

void LaserEditor::refreshLaser(const Json& profile) {
  showText(*name_, qt(textOf(profile, "name")));
  // The key is captured as a bare pointer, so pass string literals, which outlive the callback.
  // The inner parameter `edited` is the profile being changed and hides the method of that name.
  const auto store = [this](const char* key) {
    return [this, key](double value) { edit([key, value](Json& edited) { edited[key] = value; }); };
  };
  bedWidth_->set("Bed width", lasers::number(profile, "bedWidth").value_or(0), "mm", 10, store("bedWidth"));
  bedHeight_->set("Height", lasers::number(profile, "bedHeight").value_or(0), "mm", 10, store("bedHeight"));
  maxPower_->set("Power scale (100 %)", lasers::number(profile, "maxPower").value_or(0), "", 1, store("maxPower"));
  std::vector<QWidget*> rows{nameRow_, bedWidth_, bedHeight_, maxPower_};
  // The bridge's row is made when a bridge is first named and is left out of the card while there
  // is none. It is display only: no edit here writes "bridgeName".
  if (const std::string bridge = textOf(profile, "bridgeName"); !bridge.empty()) {
    if (!bridge_) {
      bridge_ = new widgets::GroupRow("Bridge");
      bridge_->setObjectName("bridgeRow");
      bridge_->setTrailing(greyText());
    }
    static_cast<QLabel*>(bridge_->trailing())->setText(qt(bridge));
    rows.push_back(bridge_);
  }
  laserCard_->setRows(std::move(rows));
}

void LaserEditor::refreshMachine(const Json& profile, const Json& library) {
  const lasers::MakerChoice choice = lasers::makerChoice(library, profile);
  const Json& machines = listOf(library, "machines");
  // Brands once each, ordered by their lower-case text.
  std::vector<QString> brands;
  for (const Json& machine : machines) {
    const QString brand = qt(textOf(machine, "brand"));
    if (std::find(brands.begin(), brands.end(), brand) == brands.end()) brands.push_back(brand);
  }
  // A stable sort keeps brands that differ only in case in the library's order, so the menu does
  // not reshuffle between refreshes.
  std::stable_sort(brands.begin(), brands.end(),
                   [](const QString& a, const QString& b) { return a.toLower() < b.toLower(); });
  // The empty string stands for "Not listed". It is also what is shown when the profile names a
  // machine that the library lacks.
  widgets::Dropdown::Entries makers{{QString(), "Not listed"}};
  for (const QString& brand : brands) makers.emplace_back(brand, brand);
  const QString shownBrand = choice.machine ? qt(textOf(*choice.machine, "brand")) : QString();
  // `machines` is captured by value although it is a reference here: the library it leads into is
  // gone by the time the user picks.
  maker_->set("Maker", makers, shownBrand, [this, machines](const QString& brand) {
    if (brand.isEmpty()) {
      edit([](Json& edited) {
        edited.erase("machineID");
        edited.erase("moduleWatts");
      });
      return;
    }
    for (const Json& machine : machines) {
      if (qt(textOf(machine, "brand")) != brand) continue;
      // A maker alone names no machine, so the first of that brand in the library is taken, with
      // its first module; the user narrows it down in the two menus below. Both keys change in one
      // edit, so the new machine is never stored beside the old machine's wattage.
      edit([&](Json& edited) {
        edited["machineID"] = machineId(machine);
        takeFirstModule(machine, edited);
      });
      return;
    }
  });

  std::vector<QWidget*> rows{maker_};
  if (choice.machine) {
    const std::string brand = textOf(*choice.machine, "brand");
    widgets::Dropdown::Entries models;
    // The model menu is valued by the full machine id, the same text that "machineID" stores, so
    // the stored value picks out its entry directly.
    for (const Json& machine : machines)
      if (textOf(machine, "brand") == brand) models.emplace_back(qt(machineId(machine)), qt(textOf(machine, "model")));
    if (!model_) {
      model_ = new widgets::DropdownRow("Model", {}, std::nullopt, {});
      model_->setObjectName("model");
    }
    model_->set("Model", models, qt(textOf(profile, "machineID")), [this, machines](const QString& value) {
      for (const Json& machine : machines) {
        if (qt(machineId(machine)) != value) continue;
        edit([&](Json& edited) {
          edited["machineID"] = value.toStdString();
          // A wattage the new model also offers is kept. Holding 10, a change to a model with 5
          // and 10 leaves 10, while one with 20 and 40 takes 20, the first.
          const std::optional<double> watts = lasers::number(edited, "moduleWatts");
          const std::vector<double> offered = modulesOf(machine);
          if (!watts || std::find(offered.begin(), offered.end(), *watts) == offered.end())
            takeFirstModule(machine, edited);
        });
        return;
      }
    });
    // Valued by place in the list; a module the machine doesn't offer shows no choice.
    const std::vector<double> watts = modulesOf(*choice.machine);
    const std::optional<double> held = lasers::number(profile, "moduleWatts");
    widgets::Dropdown::Entries modules;
    std::optional<QString> shownModule;
    for (std::size_t i = 0; i < watts.size(); ++i) {
      modules.emplace_back(QString::number(i), theme::fmt(watts[i]) + " W");
      // With modules 5, 10 and 20 and 10 stored, "1" is shown. Should a machine list a wattage
      // twice, the first place is shown, as the value alone can't tell them apart.
      if (held && watts[i] == *held && !shownModule) shownModule = QString::number(i);
    }
    if (!module_) {
      module_ = new widgets::DropdownRow("Laser module", {}, std::nullopt, {});
      module_->setObjectName("module");
    }
    // The places are looked up in the list captured with the menu, so an index keeps its meaning
    // whatever the library says later.
    module_->set("Laser module", modules, shownModule, [this, watts](const QString& index) {
      const double chosen = watts.at(index.toULongLong());
      edit([chosen](Json& edited) { edited["moduleWatts"] = chosen; });
    });
    rows.push_back(model_);
    rows.push_back(module_);
  }
  machineCard_->setRows(std::move(rows));

  if (choice.chart) {
    // The chart's own note is preferred; its source is named only when it has none.
    const std::string note = textOf(*choice.chart, "note");
    const QString lead = note.empty() ? "From " + qt(textOf(*choice.chart, "source")) + "." : qt(note);
    machineNote_->setText(lead +
                          " They're the maker's starting points: lasers differ, so run a Material Test to "
                          "fine-tune. Pick them from Materials on any layer.");
  } else {
    machineNote_->setText(
        "Pick your laser's maker, model and module to get the maker's settings for common materials "
        "in every layer's Materials menu.");
  }
}

void LaserEditor::refreshRotary(const Json& profile) {
  const auto found = profile.find("rotary");
  // A copy, with an empty object for a missing or malformed rotary, so that the lookups below need
  // no further checks.
  const Json rotary = found != profile.end() && found->is_object() ? *found : Json::object();
  const auto enabled = rotary.find("enabled");
  const bool on = enabled != rotary.end() && enabled->is_boolean() && enabled->get<bool>();
  // The fallbacks here and in the numbers below are only shown, not stored: a key enters the
  // profile when the user changes its control.
  const auto textOr = [&](const char* key, const char* fallback) {
    const auto value = rotary.find(key);
    return value != rotary.end() && value->is_string() ? qt(value->get<std::string>()) : QString(fallback);
  };
  rotaryOn_->set("Rotary attached", on, [this](bool value) { setRotary("enabled", value); });
  std::vector<QWidget*> rows{rotaryOn_};
  if (on) {
    const QString kind = textOr("kind", "roller");
    // Makes the field when it is missing, then sets it. The QPointer turns null when the card
    // deletes a field left out of its rows, so one that comes back is built again. `name` serves
    // both as the widget's object name and as the key in the rotary, and must be a literal because
    // the callback keeps the pointer.
    const auto number = [this](QPointer<widgets::NumberField>& field, const char* name, const char* label,
                               double value) {
      if (!field) {
        field = new widgets::NumberField(label, value, "mm", 1, {});
        field->setObjectName(name);
      }
      field->set(label, value, "mm", 1, [this, name](double typed) { setRotary(name, typed); });
    };
    if (!kind_) {
      kind_ = new widgets::DropdownRow("Type", {}, std::nullopt, {});
      kind_->setObjectName("kind");
    }
    kind_->set("Type", {{"roller", "Roller"}, {"chuck", "Chuck"}}, kind,
               [this](const QString& value) { setRotary("kind", value.toStdString()); });
    if (!axis_) {
      axis_ = new widgets::DropdownRow("Plugged into", {}, std::nullopt, {});
      axis_->setObjectName("axis");
    }
    axis_->set("Plugged into", {{"y", "Y motor"}, {"a", "A axis"}}, textOr("axis", "y"),
               [this](const QString& value) { setRotary("axis", value.toStdString()); });
    const double objectDiameter = lasers::number(rotary, "objectDiameter").value_or(80);
    number(travel_, "mmPerRotation", "Y travel per turn", lasers::number(rotary, "mmPerRotation").value_or(100));
    rows.insert(rows.end(), {kind_, axis_, travel_});
    // The roller's diameter is hidden for a chuck but stays in the profile, as do all the settings
    // while the rotary is switched off. A kind other than "chuck" is treated as a roller.
    if (kind != "chuck") {
      number(roller_, "rollerDiameter", "Roller diameter", lasers::number(rotary, "rollerDiameter").value_or(20));
      rows.push_back(roller_);
    }
    number(object_, "objectDiameter", "Object diameter", objectDiameter);
    if (!round_) {
      round_ = new widgets::GroupRow("Round the object");
      round_->setObjectName("roundTheObject");
      round_->setTrailing(greyText());
    }
    // Worked out from the diameter at each refresh and not stored, so it follows an edit of the
    // field above: 80 shows 251.3 mm.
    static_cast<QLabel*>(round_->trailing())->setText(lasers::roundTheObject(objectDiameter) + " mm");
    rows.insert(rows.end(), {object_, round_});
    rotaryNote_->setText(
        "Draw the design flat, as wide as the engraving and as tall as the distance round the object. "
        "Morv turns Y into the rotary's movement. To find Y travel per turn, mark the roller, jog Y "
        "until it has turned once and read how far Y moved.");
  } else {
    rotaryNote_->setText("For tumblers, glasses and other round things on a roller or chuck rotary.");
  }
  rotaryCard_->setRows(std::move(rows));
}

// ---- the sheets

namespace sheets {

QFuture<void> showLasersSheet(QWidget* context) { return showLasersSheet(context, AppScope::read(context)); }

// Takes the state directly, so `context` need not be under an AppScope as it must for the other
// overload. The body keeps a reference, so `state` has to outlive the sheet. There is no action to
// confirm: edits are stored as they are made, and "Done" just closes.
QFuture<void> showLasersSheet(QWidget* context, AppState& state) {
  SheetOptions options;
  options.title = "Lasers";
  options.cancel = "Done";
  options.body = [&state](Sheet&) { return new LasersList(state); };
  return showSheet(context, std::move(options));
}

QFuture<void> showLaserEditor(QWidget* context, AppState& state, const std::string& id) {
  // Read once at opening, so a name edited in the sheet does not change its title. An unknown id
  // leaves the title empty, and the editor then shows the current profile.
  QString title;
  for (const Json& profile : state.profiles())
    if (textOf(profile, "id") == id) title = qt(textOf(profile, "name"));
  SheetOptions options;
  options.title = title;
  options.cancel = "Done";
  options.body = [&state, id](Sheet&) { return new LaserEditor(state, id); };
  return showSheet(context, std::move(options));
}

}  // namespace sheets
