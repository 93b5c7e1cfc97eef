/*
 * Turns the current view into the ordered column of cards. A refresh first lists the wanted
 * sections as keys with build and update functions, then deletes the held widgets whose key is
 * gone, reuses or builds the rest, and lays the column out again only if the order differs. The
 * material card sits in a slot that lives as long as the panel and swaps its own card, so a
 * refresh merely gives the slot its place. The list of wanted sections points into the view and is
 * used up within the same refresh.
 */
#include "app/design/panel/side_panel.hpp"

#include <QVBoxLayout>
#include <algorithm>

#include "app/base/refresh.hpp"
#include "app/base/theme.hpp"
#include "app/design/camera/camera_alignment.hpp"
#include "app/design/camera/camera_calibrations.hpp"
#include "app/design/panel/arrange_section.hpp"
#include "app/design/panel/bed_section.hpp"
#include "app/design/panel/colours_section.hpp"
#include "app/design/panel/job_origin_section.hpp"
#include "app/design/panel/layers_section.hpp"
#include "app/design/panel/material_section.hpp"
#include "app/design/panel/photo_section.hpp"
#include "app/design/panel/shape_section.hpp"
#include "app/design/panel/shape_tools_section.hpp"
#include "app/design/panel/text_fields_section.hpp"
#include "app/laser/bridge/bridge_controller.hpp"
#include "app/laser/link/laser_controller.hpp"
#include "app/state/app_scope.hpp"
#include "app/state/app_state.hpp"

namespace {

// The shape comes from selectedShape, where its id equalled a string, so the empty result is only
// a fallback here.
QString idOf(const Json& shape) {
  const Json& id = memberOf(shape, "id");
  return id.is_string() ? QString::fromStdString(id.get<std::string>()) : QString();
}

// Sections between one another and the panel's edges.
constexpr int edge = 16;
constexpr int between = 24;

}  // namespace

namespace side_panel {

// The result points into the view and is no copy, so it holds only while that view stays alive and
// unchanged.
const Json* selectedShape(const Json& view) {
  const Json& selection = memberOf(view, "selection");
  if (!selection.is_array() || selection.size() != 1 || !selection[0].is_string()) return nullptr;
  const Json& shapes = memberOf(view, "shapes");
  if (!shapes.is_array()) return nullptr;
  for (const Json& shape : shapes) {
    // Both sides are Json values, so a numeric id 7 does not match the string "7".
    if (memberOf(shape, "id") == selection[0]) return &shape;
  }
  return nullptr;
}

}  // namespace side_panel

MaterialSlot::MaterialSlot(AppState& state, QWidget* parent) : QWidget(parent), state_(state) {
  setObjectName("materialSlot");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  // Needed because the first refresh may return early: with no usable bridge, the null pointer and
  // empty name equal the starting values and setVisible is not reached.
  hide();
  // At once, not a turn later: a bridge put out of use is deleted soon
  // after it notifies, and its card must be gone by then.
  connect(&state_.laser(), &LaserController::changed, this, &MaterialSlot::refresh);
  connect(&state_.underlay(), &CameraUnderlay::changed, this, &MaterialSlot::refresh);
  refresh();
}

void MaterialSlot::refresh() {
  BridgeController* bridge = state_.laser().bridge();
  std::string name = bridge ? bridge->bridgeName() : std::string();
  // A bridge without a stored camera model counts as no bridge. The name is cleared too, so the
  // comparison below sees the same null and empty pair in both cases.
  if (bridge && !CameraCalibrations::load(state_.prefs(), name)) {
    bridge = nullptr;
    name.clear();
  }
  // The name counts as well as the pointer, since the camera model is looked up by name. It also
  // covers a deleted bridge: the QPointer then reads null like the new value, but a remembered
  // name still differs from the empty one, so the old card is removed.
  if (bridge == bridge_.data() && name == bridgeName_) return;
  // Deleting the card also takes it out of the layout. The pointer is cleared next, because
  // without a bridge no new card replaces it.
  delete section_;
  section_ = nullptr;
  bridge_ = bridge;
  bridgeName_ = name;
  if (bridge) section_ = new MaterialSection(state_, *bridge, this);
  if (section_) layout()->addWidget(section_);
  setVisible(section_ != nullptr);
}

SidePanel::SidePanel(Problem onProblem, bool keepProportions, std::function<void(bool)> onKeepProportions,
                     QWidget* parent)
    : QScrollArea(parent),
      onProblem_(std::move(onProblem)),
      keepProportions_(keepProportions),
      onKeepProportions_(std::move(onKeepProportions)) {
  setObjectName("sidePanel");
  setFrameShape(QFrame::NoFrame);
  setWidgetResizable(true);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setAutoFillBackground(true);
  QPalette ground = palette();
  ground.setColor(QPalette::Window, theme::windowBackground);
  setPalette(ground);
  viewport()->setAutoFillBackground(false);

  content_ = new QWidget;
  content_->setObjectName("sidePanelContent");
  content_->setAutoFillBackground(false);
  // As wide as the column whatever the cards ask: a card wider than it
  // clips its own row instead of pushing every card past the edge.
  content_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  column_ = new QVBoxLayout(content_);
  // With the default constraint the layout would give the content a minimum size taken from its
  // cards, which would undo the ignored width above.
  column_->setSizeConstraint(QLayout::SetNoConstraint);
  column_->setContentsMargins(edge, edge, edge, between);
  column_->setSpacing(between);
  // Takes up the spare height so the cards stay packed at the top. It remains the last item, since
  // arrange inserts from index 0.
  column_->addStretch(1);
  setWidget(content_);

  AppState& state = AppScope::of(this);
  // Must exist before the first refresh, which puts this pointer into the order. It is a child of
  // the content from the start but enters the column only through arrange.
  material_ = new MaterialSlot(state, content_);
  later_ = new Coalescer([this] { refresh(); }, this);
  refresh();
}

void SidePanel::setKeepProportions(bool keep) {
  if (keep == keepProportions_) return;
  keepProportions_ = keep;
  // A turn later: the shape card's own switch set the flag.
  later_->request();
}

// Lists the sections from top to bottom without building a widget. The functions for a shape
// capture a raw pointer into the view, so they must run before the view can change and must not be
// stored.
std::vector<SidePanel::Wanted> SidePanel::wanted(const Json& view) {
  AppState& state = AppScope::read(this);
  std::vector<Wanted> sections;
  const Json& selection = memberOf(view, "selection");
  if (selection.is_array() && selection.size() >= 2) {
    sections.push_back(
        {"arrange",
         [&state, this](QWidget* parent) -> QWidget* { return new ArrangeSection(state, onProblem_, parent); },
         {}});
  }
  if (const Json* shape = side_panel::selectedShape(view)) {
    const QString id = idOf(*shape);
    // The id in the key ties the section to one shape: when the selection goes from a to b, "shape
    // a" is no longer wanted and "shape b" is built. While the id stays, the update function hands
    // the kept section the shape's newer entry.
    sections.push_back({"shape " + id,
                        [&state, shape, this](QWidget* parent) -> QWidget* {
                          return new ShapeSection(state, *shape, keepProportions_, onKeepProportions_, parent);
                        },
                        [shape, this](QWidget* section) {
                          static_cast<ShapeSection*>(section)->set(*shape, keepProportions_, onKeepProportions_);
                        }});
    sections.push_back(
        {"tools " + id,
         [shape, this](QWidget* parent) -> QWidget* { return new ShapeToolsSection(*shape, onProblem_, parent); },
         [shape](QWidget* section) { static_cast<ShapeToolsSection*>(section)->setShape(*shape); }});
    // Only null leaves the section out; an empty list would still show it.
    if (!memberOf(*shape, "colours").is_null()) {
      sections.push_back(
          {"colours " + id,
           [&state, shape](QWidget* parent) -> QWidget* { return new ColoursSection(state, *shape, parent); },
           {}});
    }
    if (memberOf(*shape, "kind") == "image") {
      sections.push_back(
          {"photo " + id, [shape](QWidget* parent) -> QWidget* { return new PhotoSection(*shape, parent); }, {}});
    }
  }
  if (memberOf(view, "hasVariableText") == true) {
    sections.push_back(
        {"textFields", [&state](QWidget* parent) -> QWidget* { return new TextFieldsSection(state, parent); }, {}});
  }
  // The empty build function marks the slot's place: refresh puts the lasting slot there and keeps
  // no entry for it in the held sections.
  sections.push_back({"material", {}, {}});
  sections.push_back(
      {"layers", [&state](QWidget* parent) -> QWidget* { return new LayersSection(state, parent); }, {}});
  sections.push_back(
      {"jobOrigin", [&state](QWidget* parent) -> QWidget* { return new JobOriginSection(state, parent); }, {}});
  sections.push_back(
      {"bed", [&state, this](QWidget* parent) -> QWidget* { return new BedSection(state, onProblem_, parent); }, {}});
  return sections;
}

void SidePanel::refresh() {
  const Json& view = AppScope::of(this).view();
  const std::vector<Wanted> sections = wanted(view);
  // Sections no longer called for go first: another shape's are built anew.
  std::erase_if(sections_, [&](const std::pair<QString, QWidget*>& held) {
    const bool kept =
        std::any_of(sections.begin(), sections.end(), [&](const Wanted& section) { return section.key == held.first; });
    if (kept) return false;
    // The order must forget the widget before it is deleted, or arrange would pass a dangling
    // pointer to removeWidget. It also saves work: when only "arrange" goes, the remaining order
    // equals the new one and the layout is left alone.
    std::erase(order_, held.second);
    delete held.second;
    return true;
  });
  // Collected in the wanted order while lookups still go to the old list, which is replaced after
  // the loop.
  std::vector<std::pair<QString, QWidget*>> built;
  std::vector<QWidget*> order;
  for (const Wanted& section : sections) {
    if (!section.build) {
      order.push_back(material_);
      continue;
    }
    const auto held = std::find_if(sections_.begin(), sections_.end(), [&](const std::pair<QString, QWidget*>& entry) {
      return entry.first == section.key;
    });
    QWidget* widget = nullptr;
    if (held != sections_.end()) {
      widget = held->second;
      if (section.update) section.update(widget);
    } else {
      widget = section.build(content_);
    }
    built.emplace_back(section.key, widget);
    order.push_back(widget);
  }
  sections_ = std::move(built);
  arrange(order);
}

void SidePanel::arrange(const std::vector<QWidget*>& order) {
  if (order == order_) return;
  // This takes the widgets out of the layout but does not delete them. Only the stretch is left,
  // so index i is the right place for entry i.
  for (QWidget* widget : order_) column_->removeWidget(widget);
  // Before the closing stretch.
  for (std::size_t i = 0; i < order.size(); ++i) column_->insertWidget(int(i), order[i]);
  order_ = order;
}

// The order holds widgets without keys, so each key is looked up by its widget. The slot is in the
// order even when empty and is named only while it has a card.
QStringList SidePanel::keys() const {
  QStringList shown;
  for (QWidget* widget : order_) {
    if (widget == material_) {
      if (material_->section()) shown << "material";
      continue;
    }
    for (const auto& [key, section] : sections_) {
      if (section == widget) shown << key;
    }
  }
  return shown;
}

QWidget* SidePanel::section(const QString& key) const {
  // The slot's card is not among the held sections, so the slot is asked; the answer is null while
  // it is empty.
  if (key == "material") return material_->section();
  for (const auto& [held, widget] : sections_) {
    if (held == key) return widget;
  }
  return nullptr;
}
