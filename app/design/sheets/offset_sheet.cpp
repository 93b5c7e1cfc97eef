/*
 * Sends the engine an "offsetCopy" command and compares the number of shapes before and after it,
 * so that a command which adds nothing can be told to the caller. The body's two controls and the
 * sheet's action share one OffsetValues: the controls write into it as they change, and the action
 * reads it when pressed. Distance and direction are kept apart there and become one signed number
 * only as the command is sent.
 */
#include "app/design/sheets/offset_sheet.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>
#include <exception>
#include <memory>
#include <utility>

#include "app/base/theme.hpp"
#include "app/state/app_scope.hpp"
#include "app/state/app_state.hpp"
#include "app/widgets/fields.hpp"
#include "app/widgets/kit.hpp"
#include "app/widgets/sheet.hpp"

namespace sheets {

namespace {

// In millimetres. The field gets it at construction and again at every refresh, so both calls must
// pass the same value.
constexpr double smallestDistance = 0.01;

// The sheet's working values, fresh at every opening.
struct OffsetValues {
  // In millimetres and without a sign: 2 with `inward` set is sent as -2.
  double distance = 2;
  bool inward = false;
};

// Gives 0 when the view is no object or has no "shapes" array, so a count can be taken whatever
// the view holds.
std::size_t shapeCount(const AppState& state) {
  const Json& view = state.view();
  if (!view.is_object()) return 0;
  const auto shapes = view.find("shapes");
  return shapes != view.end() && shapes->is_array() ? shapes->size() : 0;
}

class OffsetBody : public QWidget {
 public:
  explicit OffsetBody(std::shared_ptr<OffsetValues> values) : values_(std::move(values)) {
    setObjectName("offsetBody");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addSpacing(12);

    // The controls start without callbacks, and the direction without segments; the refresh() that
    // ends the constructor supplies them.
    distance_ = new widgets::NumberField("Distance", values_->distance, "mm", smallestDistance, nullptr);
    distance_->setObjectName("offsetDistance");
    auto* directionRow = new QWidget;
    auto* inset = new QHBoxLayout(directionRow);
    inset->setContentsMargins(12, 12, 12, 12);
    direction_ = new widgets::Segmented({}, {}, nullptr, directionRow);
    direction_->setObjectName("offsetDirection");
    inset->addWidget(direction_);
    column->addWidget(new widgets::GroupCard({distance_, directionRow}));

    QLabel* note = widgets::footnote(
        "Adds a new outline round the shape — for a border, a backing piece, or a cut line round an engraving. "
        "The original stays.");
    note->setObjectName("offsetNote");
    note->setContentsMargins(16, 6, 16, 0);
    column->addWidget(note);
    refresh();
  }

 private:
  void refresh() {
    // Each callback stores its value first and refreshes afterwards, so the controls are set from
    // the stored values and not the other way round.
    distance_->set("Distance", values_->distance, "mm", smallestDistance, [this](double distance) {
      values_->distance = distance;
      refresh();
    });
    direction_->set({{"outward", "Outward"}, {"inward", "Inward"}}, values_->inward ? "inward" : "outward",
                    [this](const QString& direction) {
                      values_->inward = direction == "inward";
                      refresh();
                    });
  }

  std::shared_ptr<OffsetValues> values_;
  widgets::NumberField* distance_;
  widgets::Segmented* direction_;
};

void make(AppState& state, const OffsetValues& v, const std::function<void(const QString&)>& onProblem) {
  // Has to be taken before the command. The second count is read straight after run() returns, so
  // the comparison relies on the view being up to date by then.
  const std::size_t before = shapeCount(state);
  // The engine's refusal is not shown: any answer without a new shape ends
  // in the one sentence below. An answer that could not be read at all is
  // a fault of its own and says so.
  try {
    (void)state.run("offsetCopy", Json{{"distance", v.inward ? -v.distance : v.distance}});
  } catch (const std::exception& failure) {
    if (onProblem) onProblem(QString::fromStdString(failure.what()));
    return;
  }
  // With 5 shapes before and 5 after, nothing was added and the sentence goes out; with 6 after,
  // the caller hears nothing.
  if (shapeCount(state) == before && onProblem) {
    onProblem("Nothing is left after moving the outline " + theme::fmt(v.distance) + " mm inward.");
  }
}

}  // namespace

QFuture<void> showOffsetSheet(QWidget* context, std::function<void(const QString&)> onProblem) {
  AppState& state = AppScope::read(context);
  auto values = std::make_shared<OffsetValues>();

  SheetOptions options;
  options.title = "Offset outline";
  options.action = "Make";
  options.cancel = "Cancel";
  options.width = 520;
  // The lambda's own share of the values keeps them alive for the action, whatever becomes of the
  // body.
  options.body = [values](Sheet&) { return new OffsetBody(values); };
  options.onAction = [&state, values, onProblem = std::move(onProblem)] {
    make(state, *values, onProblem);
    return true;
  };
  return showSheet(context, std::move(options));
}

}  // namespace sheets
