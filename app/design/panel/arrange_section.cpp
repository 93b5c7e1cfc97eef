/*
 * Fills a card with the actions for the current selection and turns taps and typed sizes into
 * commands for the application state. Data runs in a circle: a change of the state asks for
 * refresh(), which reads the view and sets the rows' texts, actions and presence, and a row's
 * action calls the state's run(). Resizing takes a longer way, as the new placement of each
 * selected shape is worked out here and all are sent in one command. The rows that depend on the
 * selection are made when first needed, and their pointers are cleared once the card no longer
 * gets them.
 */
#include "app/design/panel/arrange_section.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QVBoxLayout>
#include <cmath>
#include <exception>
#include <unordered_set>

#include "app/base/refresh.hpp"
#include "app/design/canvas/canvas_shapes.hpp"
#include "app/state/app_state.hpp"
#include "app/widgets/fields.hpp"
#include "app/widgets/kit.hpp"

namespace arrange {

namespace {

// The selected shape entries, in the view's order.
std::vector<const Json*> selectedShapes(const Json& view) {
  // Ids that are not strings are skipped, here and among the shapes, so callers may read the id of
  // a returned shape as a string. The result points into `view` and holds only as long as that
  // view is unchanged.
  std::unordered_set<std::string> ids;
  for (const Json& id : memberOf(view, "selection"))
    if (id.is_string()) ids.insert(id.get<std::string>());
  std::vector<const Json*> shapes;
  for (const Json& shape : memberOf(view, "shapes")) {
    const Json& id = memberOf(shape, "id");
    if (id.is_string() && ids.count(id.get<std::string>())) shapes.push_back(&shape);
  }
  return shapes;
}

std::optional<QRectF> boxOf(const std::vector<const Json*>& shapes) {
  // Starts as none rather than as an empty rectangle, which would pull the bed's origin into the
  // box.
  std::optional<QRectF> box;
  for (const Json* shape : shapes) {
    const QRectF bounds = canvas::boundsOf(*shape);
    box = box ? canvas::unite(*box, bounds) : bounds;
  }
  return box;
}

}  // namespace

std::optional<QRectF> selectionBox(const Json& view) { return boxOf(selectedShapes(view)); }

void scaleSelection(AppState& state, double factor) {
  // These pointers look into the state's view, so everything needed from them is copied into
  // `placements` before the command runs.
  const std::vector<const Json*> shapes = selectedShapes(state.view());
  const std::optional<QRectF> box = boxOf(shapes);
  // Also catches a size typed against a box of zero width or height, where the division gives
  // infinity or not a number.
  if (!box || !std::isfinite(factor) || factor <= 0) return;
  // Bed y runs up, so the smallest x and y are the box's lower left.
  const QPointF corner = box->topLeft();
  Json placements = Json::object();
  for (const Json* shape : shapes) {
    const canvas::Placement scaled = canvas::scaledAbout(canvas::placementOf(*shape), corner, factor);
    placements[memberOf(*shape, "id").get<std::string>()] = canvas::toJson(scaled);
  }
  try {
    (void)state.run("setPlacements", Json{{"placements", std::move(placements)}});
  } catch (const std::exception&) {
    // An answer that is no view leaves the design as it was shown.
  }
}

}  // namespace arrange

namespace {

constexpr int rowInset = 16;

enum class Align { left, centreX, right, top, centreY, bottom };

// An align button: a guide line at the edge (or centre) and two bars lined
// up on it, in the accent colour.
class AlignButton : public widgets::TapControl {
 public:
  AlignButton(Align edge, const QString& label, QWidget* parent) : TapControl(parent), edge_(edge) {
    setToolTip("Align " + label.toLower());
    setAccessibleName(label);
  }
  QSize sizeHint() const override { return {56, 40}; }

 protected:
  void paintContent(QPainter& painter) override {
    painter.setRenderHint(QPainter::Antialiasing);
    if (pressed()) widgets::fillRounded(painter, QRectF(rect()).adjusted(2, 2, -2, -2), QColor(0, 0, 0, 20), 8);
    const QColor ink = hasAction() ? widgets::accent : widgets::disabled;
    const double side = 22;
    const QRectF box((width() - side) / 2, (height() - side) / 2, side, side);
    // True for the edges along x: the guide is then upright and the bars lie flat. For the others
    // the drawing is turned, with a level guide and upright bars.
    const bool across = edge_ == Align::left || edge_ == Align::centreX || edge_ == Align::right;
    // Guide position along the bars, 0 to 1 of the box.
    const double at = (edge_ == Align::left || edge_ == Align::top)       ? 0.1
                      : (edge_ == Align::right || edge_ == Align::bottom) ? 0.9
                                                                          : 0.5;
    // Each bar: its position across the guide and its length.
    const std::pair<double, double> bars[] = {{0.32, 0.75}, {0.68, 0.45}};
    painter.setPen(Qt::NoPen);
    for (const auto& [offset, length] : bars) {
      // Puts the bar's end, or its middle, on the guide. For the right edge the long bar starts at
      // 0.9 - 0.75 = 0.15 and the short one at 0.9 - 0.45 = 0.45, so both end at 0.9. Comparing
      // with == is exact here because `at` was set from the same literals.
      const double start = at == 0.1 ? 0.1 : at == 0.9 ? 0.9 - length : 0.5 - length / 2;
      // `offset` is the middle of a bar 0.2 thick, hence the 0.1 taken off: the first bar covers
      // 0.22 to 0.42 of the box, the second 0.58 to 0.78.
      QRectF bar =
          across ? QRectF(box.left() + start * side, box.top() + (offset - 0.1) * side, length * side, 0.2 * side)
                 : QRectF(box.left() + (offset - 0.1) * side, box.top() + start * side, 0.2 * side, length * side);
      painter.setBrush(ink);
      painter.drawRoundedRect(bar, 1.5, 1.5);
    }
    QPen guide(ink, 1.6);
    guide.setCapStyle(Qt::RoundCap);
    painter.setPen(guide);
    if (across)
      painter.drawLine(QPointF(box.left() + at * side, box.top()), QPointF(box.left() + at * side, box.bottom()));
    else
      painter.drawLine(QPointF(box.left(), box.top() + at * side), QPointF(box.right(), box.top() + at * side));
  }

 private:
  Align edge_;
};

// Equal stretch gives the parts equal shares of the width. The layout makes them children of the
// returned row, so they are deleted with it.
QWidget* sideBySide(std::vector<QWidget*> parts) {
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  for (QWidget* part : parts) layout->addWidget(part, 1);
  return row;
}

}  // namespace

ArrangeSection::ArrangeSection(AppState& state, std::function<void(const QString&)> onProblem, QWidget* parent)
    : QWidget(parent), state_(state), onProblem_(std::move(onProblem)) {
  setObjectName("arrangeSection");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  title_ = widgets::sectionHeader({}, this);
  title_->setObjectName("arrangeTitle");
  card_ = new widgets::GroupCard({}, this);
  column->addWidget(title_);
  column->addWidget(card_);
  column->addWidget(widgets::footnote(
      "Drag a corner of the box to size them all together. A group is picked and moved as one — Ungroup to work on "
      "one part. Aligns to the box round them all. Combine works on the first one you picked: Subtract cuts the "
      "others out of it.",
      this));

  // Made without a label or an action; refresh() sets both, depending on whether the selection is
  // one group.
  group_ = new widgets::ActionRow(widgets::Icon::Link, {}, nullptr);
  group_->setObjectName("group");

  const std::pair<Align, const char*> edges[2][3] = {
      {{Align::left, "Left"}, {Align::centreX, "Centre"}, {Align::right, "Right"}},
      {{Align::top, "Top"}, {Align::centreY, "Middle"}, {Align::bottom, "Bottom"}}};
  // The edge names the command expects, in the same order as `edges` above: the two tables are
  // read with the same indices and must be changed together.
  const char* commands[2][3] = {{"left", "centreX", "right"}, {"top", "centreY", "bottom"}};
  for (int line = 0; line < 2; ++line) {
    auto* row = new QWidget;
    row->setMinimumHeight(44);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(rowInset, 2, rowInset, 2);
    for (int i = 0; i < 3; ++i) {
      auto* button = new AlignButton(edges[line][i].first, edges[line][i].second, row);
      button->setObjectName(QString("align") + edges[line][i].second);
      const std::string edge = commands[line][i];
      // The edge is captured by value, because the loop's variables are gone by the time the
      // button is tapped.
      button->setAction([this, edge] { run("align", Json{{"edge", edge}}); });
      layout->addWidget(button, 1);
    }
    alignRows_[line] = row;
  }

  spaceAcross_ = new widgets::ActionRow(widgets::Icon::None, "Space across", nullptr);
  spaceAcross_->setObjectName("spaceAcross");
  spaceUp_ = new widgets::ActionRow(widgets::Icon::None, "Space up", nullptr);
  spaceUp_->setObjectName("spaceUp");
  spacingRow_ = sideBySide({spaceAcross_, spaceUp_});

  combine_ = new widgets::ActionRow(widgets::Icon::None, "Combine", [this] { openCombineMenu(); });
  combine_->setObjectName("combine");

  auto* duplicate = new widgets::ActionRow(widgets::Icon::Plus, "Duplicate", [this] { run("duplicate"); });
  duplicate->setObjectName("duplicate");
  auto* remove = new widgets::ActionRow(
      widgets::Icon::Trash, "Delete", [this] { run("delete"); }, true);
  remove->setObjectName("delete");
  buttonsRow_ = sideBySide({duplicate, remove});

  // Later changes of the state reach refresh() through the coalescer; the direct call below fills
  // the card at once, without waiting for a change.
  auto* coalescer = new Coalescer([this] { refresh(); }, this);
  connect(&state_, &AppState::changed, coalescer, &Coalescer::request);
  refresh();
}

void ArrangeSection::refresh() {
  const Json& view = state_.view();
  // The Json() fallback makes this expression a copy, not a reference into the view; binding it to
  // a const reference keeps it alive to the end of the method.
  const Json& selection = view.is_object() && view.contains("selection") ? view["selection"] : Json();
  // Counts the selected ids, whether or not a shape has them; the box below comes only from ids
  // that match a shape.
  const std::size_t count = selection.is_array() ? selection.size() : 0;
  const bool oneGroup = view.is_object() && view.value("selectionIsOneGroup", false);
  const bool textAndGuide = view.is_object() && view.value("textAndGuide", false);
  title_->setText(oneGroup ? QString("Group of %1").arg(count) : QString("%1 shapes").arg(count));

  std::vector<QWidget*> rows;
  const std::optional<QRectF> box = arrange::selectionBox(view);
  if (box) {
    const double boxWidth = box->width(), boxHeight = box->height();
    // The typed size becomes a factor relative to the size now shown: 60 typed over a width of 40
    // gives 1.5, which is applied to the whole selection, so the height follows. The height field
    // works the same way.
    auto byWidth = [this, boxWidth](double width) { arrange::scaleSelection(state_, width / boxWidth); };
    auto byHeight = [this, boxHeight](double height) { arrange::scaleSelection(state_, height / boxHeight); };
    if (!sizeRow_) {
      width_ = new widgets::NumberField("W", boxWidth, "mm", 0.1, byWidth);
      width_->setObjectName("boxWidth");
      height_ = new widgets::NumberField("H", boxHeight, "mm", 0.1, byHeight);
      height_->setObjectName("boxHeight");
      sizeRow_ = sideBySide({width_, height_});
    } else {
      // The actions are replaced along with the numbers, since the old ones still hold the former
      // box size and would give a wrong factor.
      width_->set("W", boxWidth, "mm", 0.1, byWidth);
      height_->set("H", boxHeight, "mm", 0.1, byHeight);
    }
    rows.push_back(sizeRow_);
  } else {
    // Clearing the pointers makes the next refresh with a box build new fields instead of touching
    // deleted ones.
    sizeRow_ = nullptr;  // the card deletes it below
    width_ = height_ = nullptr;
  }

  // One row serves both ways: its label and its command are swapped together, so what it says is
  // what it sends.
  if (oneGroup)
    group_->set(
        widgets::Icon::Link, "Ungroup", [this] { run("ungroup"); }, false);
  else
    group_->set(
        widgets::Icon::Link, "Group", [this] { run("group"); }, false);
  group_->setAccessibleName(oneGroup ? "Ungroup" : "Group");
  rows.push_back(group_);
  rows.push_back(alignRows_[0]);
  rows.push_back(alignRows_[1]);

  // Even spacing needs a shape between the outer two.
  const bool canSpace = count >= 3;
  // With fewer than three selected the row stays in the card but gets an empty function, that is,
  // no action. "Space up" below follows the same rule and differs only in sending false for
  // `horizontally`.
  spaceAcross_->set(widgets::Icon::None, "Space across",
                    canSpace ? std::function<void()>([this] {
                      run("distribute", Json{{"horizontally", true}});
                    })
                             : std::function<void()>(),
                    false);
  spaceUp_->set(widgets::Icon::None, "Space up",
                canSpace ? std::function<void()>([this] {
                  run("distribute", Json{{"horizontally", false}});
                })
                         : std::function<void()>(),
                false);
  rows.push_back(spacingRow_);

  if (textAndGuide) {
    // Made once and reused while the view keeps offering it. When it is left out the pointer is
    // cleared, as for the size row, because the card deletes it.
    if (!textOnShape_) {
      textOnShape_ = new widgets::ActionRow(widgets::Icon::None, "Put text on shape", [this] { run("putTextOnPath"); });
      textOnShape_->setObjectName("putTextOnShape");
    }
    rows.push_back(textOnShape_);
  } else {
    textOnShape_ = nullptr;
  }
  rows.push_back(combine_);
  rows.push_back(buttonsRow_);
  // Comes last, once the list is complete and in display order: rows missing from it are deleted
  // by this call.
  card_->setRows(std::move(rows));
}

// popup() returns without waiting for a choice. The menu deletes itself on closing, so the
// returned pointer is good only while it is open.
QMenu* ArrangeSection::openCombineMenu() {
  auto* menu = new QMenu(this);
  menu->setObjectName("combineMenu");
  menu->setAttribute(Qt::WA_DeleteOnClose);
  const std::pair<const char*, const char*> entries[] = {
      {"Union", "union"}, {"Subtract", "subtract"}, {"Intersect", "intersect"}, {"Exclude", "exclude"}};
  for (const auto& [label, op] : entries) {
    QAction* entry = menu->addAction(label);
    entry->setFont(widgets::kitFont(15));
    // `op` points to a string literal, so the copied pointer stays valid after the `entries` array
    // is gone.
    connect(entry, &QAction::triggered, this, [this, op = op] { combine(op); });
  }
  menu->popup(combine_->mapToGlobal(QPoint(rowInset, combine_->height())));
  return menu;
}

void ArrangeSection::run(const char* command, const Json& arguments) {
  // Only Combine's refusals are shown; the others leave the design as it is.
  try {
    (void)state_.run(command, arguments);
  } catch (const std::exception&) {
  }
}

// A refusal can come back as a returned sentence or as an exception, and both end in the same
// text. An empty sentence means there is nothing to tell, and `onProblem_` may be unset.
void ArrangeSection::combine(const char* op) {
  std::string sentence;
  try {
    sentence = state_.run("combine", Json{{"op", op}});
  } catch (const std::exception& failure) {
    sentence = failure.what();
  }
  if (!sentence.empty() && onProblem_) onProblem_(QString::fromStdString(sentence));
}
