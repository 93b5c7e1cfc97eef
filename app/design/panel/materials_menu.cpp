/*
 * Draws a small button that opens a menu of ready-made settings for one layer. open() builds a new
 * menu from entries(), which lists the maker's settings for the profile's laser, then the saved
 * presets, then an entry for saving the layer's own settings. An entry carries its kind, its texts
 * and, where it can be chosen, an action; choosing one runs a state command on the layer's id or
 * opens the save sheet. The lists are made from the layer copy held here, so setLayer() has to be
 * called before opening if the layer has changed.
 */
#include "app/design/panel/materials_menu.hpp"

#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>
#include <QWidgetAction>
#include <algorithm>
#include <cmath>
#include <exception>

#include "app/base/engine.hpp"
#include "app/base/theme.hpp"
#include "app/design/controls/layer_values.hpp"
#include "app/design/sheets/save_material_sheet.hpp"
#include "app/state/app_state.hpp"

namespace {

using layer_values::real;
using layer_values::text;

// The order matters: a const lookup with [] must not be given an absent key, so contains() comes
// first, and the object test before that.
bool has(const Json& object, const char* key) { return object.is_object() && object.contains(key) && !object[key].is_null(); }

QString capitalised(const QString& word) { return word.isEmpty() ? word : word.left(1).toUpper() + word.mid(1); }

// A maker's setting in the menu: its title over its summary, in grey.
class SettingEntry : public QWidget {
 public:
  SettingEntry(const QString& title, const QString& detail, QAction* action, QWidget* parent)
      : QWidget(parent), action_(action) {
    setObjectName("materialSetting");
    // Makes Qt repaint the widget when the mouse enters or leaves, which paintEvent() needs for
    // its tint to come and go.
    setAttribute(Qt::WA_Hover);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(28, 4, 16, 4);
    column->setSpacing(1);
    auto* top = new QLabel(title, this);
    top->setFont(widgets::kitFont(14));
    auto* under = new QLabel(detail, this);
    under->setFont(widgets::kitFont(12));
    QPalette grey = under->palette();
    grey.setColor(QPalette::WindowText, widgets::secondaryText);
    under->setPalette(grey);
    column->addWidget(top);
    column->addWidget(under);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (!underMouse()) return;
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0, 0, 0, 20));
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    // A press dragged off the entry and released outside it chooses nothing.
    if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint())) return;
    // The menu owns the action and is deleted on closing, so the pointer is guarded across
    // close().
    QPointer<QAction> action(action_);
    // The menu closes first, as it does for its ordinary entries.
    for (QWidget* up = parentWidget(); up; up = up->parentWidget()) {
      if (auto* menu = qobject_cast<QMenu*>(up)) {
        menu->close();
        break;
      }
    }
    if (action) action->trigger();
  }

 private:
  QAction* action_;
};

// The save symbol: a tray with an arrow down into it.
QIcon saveIcon() {
  // 36 pixels at a ratio of 2 give an 18 by 18 drawing area, which is why the icon's box below is
  // 18 wide.
  QPixmap picture(36, 36);
  picture.setDevicePixelRatio(2);
  picture.fill(Qt::transparent);
  QPainter painter(&picture);
  widgets::drawIcon(painter, widgets::Icon::Download, QRectF(0, 0, 18, 18), widgets::bodyText);
  return QIcon(picture);
}

// An open book, in the given colour.
void paintBook(QPainter& painter, const QRectF& box, const QColor& colour) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  QPen pen(colour, 1.5);
  pen.setJoinStyle(Qt::RoundJoin);
  pen.setCapStyle(Qt::RoundCap);
  painter.setPen(pen);
  const double l = box.left(), r = box.right(), t = box.top(), b = box.bottom(), m = box.center().x();
  const double h = box.height();
  // The pages mirror each other about the middle. Both are open paths from the spine's top, 20 %
  // down the box, out to the edge and back to the spine's foot, 2 % above the bottom; the line
  // drawn last closes them. In a box 14 high the spine starts 2.8 below the top.
  QPainterPath left({m, t + 0.2 * h});
  left.cubicTo(m - 0.15 * box.width(), t + 0.05 * h, l + 0.12 * box.width(), t + 0.05 * h, l, t + 0.15 * h);
  left.lineTo(l, b - 0.1 * h);
  left.cubicTo(l + 0.12 * box.width(), b - 0.2 * h, m - 0.15 * box.width(), b - 0.2 * h, m, b - 0.02 * h);
  QPainterPath right({m, t + 0.2 * h});
  right.cubicTo(m + 0.15 * box.width(), t + 0.05 * h, r - 0.12 * box.width(), t + 0.05 * h, r, t + 0.15 * h);
  right.lineTo(r, b - 0.1 * h);
  right.cubicTo(r - 0.12 * box.width(), b - 0.2 * h, m + 0.15 * box.width(), b - 0.2 * h, m, b - 0.02 * h);
  painter.drawPath(left);
  painter.drawPath(right);
  painter.drawLine(QPointF(m, t + 0.2 * h), QPointF(m, b - 0.02 * h));
  painter.restore();
}

// sizeHint() and paintContent() share these two, so the width asked for matches where the word is
// drawn, 23 from the left.
constexpr double bookWidth = 18;
constexpr double gap = 5;

}  // namespace

MaterialsMenu::MaterialsMenu(AppState& state, Json layer, QWidget* parent)
    : TapControl(parent), state_(state), layer_(std::move(layer)) {
  setObjectName("materialsMenu");
  setToolTip("Materials");
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setAction([this] { open(); });
}

// An open menu isn't rebuilt: its maker and preset entries keep the id and patch they were made
// with, while the save entry reads the layer at the click.
void MaterialsMenu::setLayer(Json layer) { layer_ = std::move(layer); }

QSize MaterialsMenu::sizeHint() const {
  const QFontMetricsF metrics(widgets::kitFont(15));
  // The text's width is rounded up so the word isn't cut, with 4 to spare: a word 66.3 wide gives
  // 18 + 5 + 66.3 = 89.3, rounded to 90, and a hint of 94.
  return {int(std::ceil(bookWidth + gap + metrics.horizontalAdvance("Materials"))) + 4, 28};
}

void MaterialsMenu::paintContent(QPainter& painter) {
  painter.setOpacity(pressed() ? 0.5 : 1.0);
  // The book is 14 high and centred, so it starts 7 down in a control 28 high.
  paintBook(painter, QRectF(1, (height() - 14) / 2.0, bookWidth - 2, 14), widgets::accent);
  painter.setFont(widgets::kitFont(15));
  painter.setPen(widgets::accent);
  painter.drawText(QRectF(bookWidth + gap, 0, width() - bookWidth - gap, height()), Qt::AlignVCenter | Qt::AlignLeft,
                   "Materials");
}

// Finds the machine by the profile's id, then that brand's chart for the module's power. A chart
// for the exact model wins over one whose model is "*"; without either, or without a machine id or
// a numeric wattage, there is no result.
std::optional<Json> MaterialsMenu::chartFor(const Json& library, const Json& profile) {
  const QString machineID = text(profile, "machineID");
  if (machineID.isEmpty() || !has(profile, "moduleWatts") || !profile["moduleWatts"].is_number()) return std::nullopt;
  const double watts = profile["moduleWatts"].get<double>();
  const Json machines = library.is_object() ? library.value("machines", Json::array()) : Json::array();
  const Json charts = library.is_object() ? library.value("charts", Json::array()) : Json::array();
  if (!machines.is_array() || !charts.is_array()) return std::nullopt;
  const Json* machine = nullptr;
  for (const Json& entry : machines) {
    // The id is compared with brand, space and model joined. Brand and model are then taken from
    // the library entry, so the id needn't be split, which spaces inside a name would make
    // ambiguous.
    if (text(entry, "brand") + " " + text(entry, "model") == machineID) {
      machine = &entry;
      break;
    }
  }
  if (!machine) return std::nullopt;
  const QString brand = text(*machine, "brand");
  const QString model = text(*machine, "model");
  const Json* anyModel = nullptr;
  for (const Json& chart : charts) {
    if (text(chart, "brand") != brand || !has(chart, "module") || !chart["module"].is_number()) continue;
    // Powers are compared with a tolerance: 10 matches 10.005 but not 10.02.
    if (!(std::abs(chart["module"].get<double>() - watts) < 0.01)) continue;
    if (text(chart, "model") == model) return chart;
    // The first "*" chart is just remembered, because the exact model may still follow in the
    // list.
    if (!anyModel && text(chart, "model") == "*") anyModel = &chart;
  }
  if (anyModel) return *anyModel;
  return std::nullopt;
}

// A material "Birch" with thickness 3 gives "Birch 3 mm"; without a thickness the material stands
// alone.
QString MaterialsMenu::title(const Json& setting) {
  QString shown = text(setting, "material");
  if (has(setting, "thickness")) shown += " " + theme::fmt(real(setting, "thickness")) + " mm";
  return shown;
}

// A cut at power 100, speed 300 and 2 passes reads "100 % · 300 mm/min · 2 passes"; an engraving
// at 30, 3000, one pass and interval 0.1 reads "30 % · 3000 mm/min · 0.1 mm lines".
QString MaterialsMenu::summary(const Json& setting) {
  QStringList parts;
  parts << theme::fmt(real(setting, "power")) + " %";
  parts << theme::fmt(real(setting, "speed")) + " mm/min";
  const long long passes = has(setting, "passes") ? layer_values::whole(setting, "passes", 1) : 1;
  // One pass goes unmentioned for an engraving but is stated for the other operations.
  if (!(text(setting, "operation") == "engrave" && passes <= 1)) {
    parts << (passes == 1 ? QString("1 pass") : QString::number(passes) + " passes");
  }
  if (has(setting, "interval")) parts << theme::fmt(real(setting, "interval")) + " mm lines";
  return parts.join(" · ");
}

// Returns a patch, not a whole layer: it holds the keys the setting decides, and interval and
// airAssist appear in it just when the setting gives them.
Json MaterialsMenu::applied(const Json& layer, const Json& setting) {
  Json patch = Json::object();
  if (text(setting, "operation") == "engrave") {
    // An engraving turns a line layer into a fill and leaves another mode as it is; any other
    // operation forces line mode.
    if (text(layer, "mode") == "line") patch["mode"] = "fill";
    if (has(setting, "interval")) patch["interval"] = setting["interval"];
  } else {
    patch["mode"] = "line";
  }
  patch["power"] = real(setting, "power");
  patch["speed"] = real(setting, "speed");
  const long long passes = layer_values::whole(setting, "passes", 1);
  // A count of zero or below becomes one pass.
  patch["passes"] = passes > 0 ? passes : 1;
  if (has(setting, "airAssist")) patch["airAssist"] = setting["airAssist"];
  return patch;
}

// For a line layer, power 80 suggests "Cut" and 79 "Score"; the other modes suggest "Engrave"
// whatever their power.
QString MaterialsMenu::suggestedUse(const Json& layer) {
  if (text(layer, "mode") == "line") return real(layer, "power") >= 80 ? "Cut" : "Score";
  return "Engrave";
}

void MaterialsMenu::run(const char* command, Json arguments) {
  // A refusal shows nothing: the layer stays as it was.
  (void)state_.run(command, arguments);
}

void MaterialsMenu::makerEntries(std::vector<Entry>& entries) {
  Json library;
  try {
    library = state_.engine().call("makerLibrary");
  } catch (const std::exception&) {
    library = Json();  // no library: the notice below
  }
  const std::optional<Json> chart = chartFor(library, state_.profile());
  // The same notice covers a library that couldn't be read, a profile without a known machine, and
  // a machine without a matching chart.
  if (!chart) {
    entries.push_back({Entry::Kind::notice, "Set your laser's model under Bed → Lasers to get the maker's settings", {}, {}});
    return;
  }
  entries.push_back({Entry::Kind::chartHeading,
                     text(*chart, "brand") + " " + theme::fmt(real(*chart, "module")) + " W settings", {}, {}});
  // The operations likeliest to suit the layer come first: cut for a line layer, engrave for the
  // others. A setting with an operation outside these three isn't listed.
  const bool line = text(layer_, "mode") == "line";
  const char* const lineOrder[] = {"cut", "score", "engrave"};
  const char* const fillOrder[] = {"engrave", "score", "cut"};
  const Json settings = chart->value("settings", Json::array());
  if (!settings.is_array()) return;
  for (const char* operation : line ? lineOrder : fillOrder) {
    bool headed = false;
    for (const Json& setting : settings) {
      if (text(setting, "operation") != operation) continue;
      // The heading waits for the first matching setting, so an operation without settings leaves
      // no empty heading.
      if (!headed) {
        entries.push_back({Entry::Kind::operationHeading, capitalised(operation), {}, {}});
        headed = true;
      }
      QString detail = summary(setting);
      if (has(setting, "check") && setting["check"] == true) detail += " · test first";
      const std::string id = text(layer_, "id").toStdString();
      // Worked out while the menu is built and copied into the action with the id, because the
      // library it comes from is local to this call.
      Json patch = applied(layer_, setting);
      entries.push_back({Entry::Kind::setting, title(setting), detail, [this, id, patch] {
                           run("updateLayer", Json{{"id", id}, {"patch", patch}});
                         }});
    }
  }
}

void MaterialsMenu::presetEntries(std::vector<Entry>& entries) {
  // Groups by material text, ordered without regard to case.
  std::vector<std::pair<QString, std::vector<const Json*>>> groups;
  for (const Json& preset : state_.presets()) {
    const QString material = text(preset, "material");
    // Compared with regard to case, so "Birch" and "birch" are separate groups; the sort below
    // ignores case and is stable, so they end up side by side in the order they were first met.
    auto group = std::find_if(groups.begin(), groups.end(), [&](const auto& held) { return held.first == material; });
    if (group == groups.end()) {
      groups.push_back({material, {}});
      group = std::prev(groups.end());
    }
    group->second.push_back(&preset);
  }
  std::stable_sort(groups.begin(), groups.end(),
                   [](const auto& a, const auto& b) { return a.first.toLower() < b.first.toLower(); });
  const std::string id = text(layer_, "id").toStdString();
  for (auto& [material, presets] : groups) {
    entries.push_back({Entry::Kind::materialHeading, material, {}, {}});
    // Unlike the materials, purposes are sorted with regard to case, so "Score" comes before
    // "cut". An empty purpose sorts first and is shown under the material's name.
    std::stable_sort(presets.begin(), presets.end(),
                     [](const Json* a, const Json* b) { return text(*a, "purpose") < text(*b, "purpose"); });
    for (const Json* preset : presets) {
      const QString purpose = text(*preset, "purpose");
      // The groups hold pointers for use within this call; the action takes its own copy of the
      // preset, which a later change to the list can't affect.
      entries.push_back({Entry::Kind::preset, purpose.isEmpty() ? material : purpose, {}, [this, id, copy = *preset] {
                           run("applyPreset", Json{{"preset", copy}, {"layer", id}});
                         }});
    }
  }
}

std::vector<MaterialsMenu::Entry> MaterialsMenu::entries() {
  std::vector<Entry> entries;
  makerEntries(entries);
  entries.push_back({Entry::Kind::divider, {}, {}, {}});
  presetEntries(entries);
  // Added just when there are presets, so two dividers don't follow one another.
  if (!state_.presets().empty()) entries.push_back({Entry::Kind::divider, {}, {}, {}});
  // Lets the save action do nothing if it is run after this control is gone.
  QPointer<MaterialsMenu> self(this);
  entries.push_back({Entry::Kind::save, "Save these settings…", {}, [self] {
                       if (!self) return;
                       sheets::showSaveMaterialSheet(self->window(), self->state_, self->layer_, suggestedUse(self->layer_));
                     }});
  return entries;
}

// The menu deletes itself on closing, so the returned pointer is good just while it is open.
QMenu* MaterialsMenu::open() {
  auto* menu = new QMenu(this);
  menu->setObjectName("materials");
  menu->setAttribute(Qt::WA_DeleteOnClose);
  // Headings and notices are disabled actions, so they show as text and can't be chosen.
  auto heading = [menu](const QString& label, const QFont& face) {
    QAction* action = menu->addAction(label);
    action->setEnabled(false);
    action->setFont(face);
    return action;
  };
  for (Entry& entry : entries()) {
    QAction* action = nullptr;
    switch (entry.kind) {
      // Skips the steps after the switch, which need an action; here it is still null.
      case Entry::Kind::divider: menu->addSeparator(); continue;
      case Entry::Kind::notice: action = heading(entry.title, widgets::kitFont(14)); break;
      case Entry::Kind::chartHeading: action = heading(entry.title, widgets::kitFont(14, QFont::DemiBold)); break;
      case Entry::Kind::operationHeading:
      case Entry::Kind::materialHeading: action = heading(entry.title, widgets::kitFont(12)); break;
      case Entry::Kind::setting: {
        // An ordinary action has one line of text, so a setting gets a widget of its own. That
        // widget closes the menu and triggers this action itself on a mouse release.
        auto* widgetAction = new QWidgetAction(menu);
        widgetAction->setText(entry.title);
        widgetAction->setDefaultWidget(new SettingEntry(entry.title, entry.detail, widgetAction, menu));
        menu->addAction(widgetAction);
        action = widgetAction;
        break;
      }
      case Entry::Kind::preset: action = menu->addAction(entry.title); break;
      case Entry::Kind::save: action = menu->addAction(saveIcon(), entry.title); break;
    }
    action->setProperty("entryKind", int(entry.kind));
    // Headings and notices have no action and aren't connected. The lambda copies the function,
    // since the entries are gone after the loop.
    if (entry.action) {
      // Queued: the menu is gone before the command runs and the panel rebuilds.
      connect(action, &QAction::triggered, this, [run = entry.action] { run(); }, Qt::QueuedConnection);
    }
  }
  // Lines up the menu's right edge with the control's, just below it: a control 94 wide and a menu
  // 260 wide put the menu's left edge at -166.
  menu->popup(mapToGlobal(QPoint(width() - menu->sizeHint().width(), height())));
  return menu;
}
