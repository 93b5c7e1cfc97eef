/*
 * Shows the design's job origin and sends changes to it. refresh() reads the mode and anchor from
 * the state's view and sets the "Burn" row, the grid of nine points and the footnote from them.
 * The mode menu and the point buttons both end in setOrigin(), which runs the command and touches
 * no widget, so a refused change leaves the card as it was. The grid exists only in laser-position
 * mode, and anchorRow_ and anchorButtons_ are filled and cleared together with it.
 */
#include "app/design/panel/job_origin_section.hpp"

#include <QGridLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QVBoxLayout>
#include <exception>
#include <utility>

#include "app/base/refresh.hpp"
#include "app/state/app_state.hpp"
#include "app/widgets/kit.hpp"

namespace {

constexpr int rowInset = 16;

// Each pair holds the mode's value as sent in "setOrigin", then the text shown. The row and its
// menu both read this table, so a mode added here appears in both.
const std::pair<const char*, const char*> modes[] = {{"bed", "Where it is on the bed"},
                                                     {"laserPosition", "At the laser's position"}};

// The fallback covers a non-object, a missing key and a value that is not a string; a design
// without an origin therefore reads as "bed" and "bottomLeft".
std::string textOf(const Json& object, const char* key, const char* fallback) {
  if (!object.is_object()) return fallback;
  const auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : fallback;
}

// "bottomLeft" gives "Bottom left"; an anchor that is not in the table is shown as it is spelt.
QString labelOf(const std::string& anchor) {
  for (const auto& name : job_origin::anchors)
    if (anchor == name.anchor) return name.label;
  return anchor.c_str();
}

}  // namespace

// The "Burn" row: its label, the chosen entry in grey and an up-down chevron;
// a tap opens the entries.
class OriginModeRow : public widgets::TapControl {
 public:
  explicit OriginModeRow(QWidget* parent = nullptr) : TapControl(parent) {
    setObjectName("originMode");
    setMinimumHeight(44);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  }
  // A mode missing from the table leaves the text empty, so the row shows no choice. The row
  // repaints only when the text changes.
  void setMode(const std::string& mode) {
    QString shown;
    for (const auto& [value, label] : modes)
      if (mode == value) shown = label;
    if (shown == shown_) return;
    shown_ = shown;
    update();
  }
  const QString& shown() const { return shown_; }
  QSize sizeHint() const override { return {300, 44}; }

 protected:
  void paintContent(QPainter& painter) override {
    if (pressed()) painter.fillRect(rect(), QColor(0, 0, 0, 20));
    painter.setFont(widgets::kitFont(17));
    painter.setPen(widgets::bodyText);
    painter.drawText(QRectF(rowInset, 0, width() / 3.0, height()), Qt::AlignVCenter | Qt::AlignLeft, "Burn");
    painter.setPen(widgets::secondaryText);
    // The label has the left third and the choice the rest, less 36 px kept for the chevron: in a
    // 300 px row the choice ends at x = 264 and the chevron is placed at 276.
    painter.drawText(QRectF(width() / 3.0, 0, width() * 2 / 3.0 - 36, height()), Qt::AlignVCenter | Qt::AlignRight,
                     shown_);
    QPen pen(widgets::secondaryText, 1.6);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    const double x = width() - 24, y = height() / 2.0;
    widgets::drawUpDownChevron(painter, x, y);
  }

 private:
  QString shown_;
};

// One of the nine points: a ring, with a dot in it when chosen.
class OriginAnchorButton : public widgets::TapControl {
 public:
  OriginAnchorButton(const job_origin::AnchorName& name, QWidget* parent) : TapControl(parent) {
    // The object name joins the prefix and the anchor, as in "anchor_topLeft". The button paints
    // no text, so its label is given as tooltip and accessible name instead.
    setObjectName(QString("anchor_") + name.anchor);
    setToolTip(name.label);
    setAccessibleName(name.label);
  }
  void setChosen(bool chosen) {
    // refresh() calls this on all the buttons each time, so the check limits repainting to those
    // whose state changed.
    if (chosen == chosen_) return;
    chosen_ = chosen;
    update();
  }
  bool chosen() const { return chosen_; }
  QSize sizeHint() const override { return {56, 40}; }

 protected:
  void paintContent(QPainter& painter) override {
    const QColor grey(0x8E, 0x8E, 0x93);
    const QColor ink = chosen_ ? widgets::accent : grey;
    // The ground is the ring's own colour made faint, so a chosen button is tinted with the
    // accent; pressing raises the opacity from 0.14 to 0.24.
    QColor ground = ink;
    ground.setAlphaF(pressed() ? 0.24 : 0.14);
    widgets::fillRounded(painter, QRectF(rect()).adjusted(2, 2, -2, -2), ground, 8);
    const QPointF centre = QRectF(rect()).center();
    painter.setPen(QPen(ink, 1.8));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(centre, 8, 8);
    if (chosen_) {
      painter.setPen(Qt::NoPen);
      painter.setBrush(ink);
      painter.drawEllipse(centre, 4, 4);
    }
  }

 private:
  bool chosen_ = false;
};

JobOriginSection::JobOriginSection(AppState& state, QWidget* parent) : QWidget(parent), state_(state) {
  setObjectName("jobOriginSection");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  modeRow_ = new OriginModeRow;
  modeRow_->setAction([this] { openModeMenu(); });
  card_ = new widgets::GroupCard({modeRow_}, this);
  // Left empty here, because the refresh() at the end of the constructor sets the text for the
  // current mode.
  footnote_ = widgets::footnote({}, this);
  footnote_->setObjectName("originFootnote");
  column->addWidget(widgets::sectionHeader("Job origin", this));
  column->addWidget(card_);
  column->addWidget(footnote_);
  auto* coalescer = new Coalescer([this] { refresh(); }, this);
  connect(&state_, &AppState::changed, coalescer, &Coalescer::request);
  refresh();
}

void JobOriginSection::refresh() {
  const Json& view = state_.view();
  // Paired with a fresh Json(), the conditional yields a temporary copy, which the const reference
  // keeps alive until the method ends. A null origin makes textOf() return its fallbacks.
  const Json& origin = view.is_object() && view.contains("origin") ? view["origin"] : Json();
  const std::string mode = textOf(origin, "mode", "bed");
  const std::string anchor = textOf(origin, "anchor", "bottomLeft");
  modeRow_->setMode(mode);
  const bool atLaser = mode == "laserPosition";

  // The grid is built on entering laser-position mode and reused by later refreshes in that mode,
  // which only move the dot.
  if (atLaser && !anchorRow_) {
    anchorRow_ = new QWidget;
    anchorRow_->setObjectName("anchorGrid");
    auto* rows = new QVBoxLayout(anchorRow_);
    rows->setContentsMargins(rowInset, 10, rowInset, 12);
    rows->setSpacing(8);
    auto* heading = new QLabel("Point under the laser", anchorRow_);
    heading->setFont(widgets::kitFont(15));
    rows->addWidget(heading);
    auto* grid = new QGridLayout;
    grid->setSpacing(6);
    for (std::size_t i = 0; i < job_origin::anchors.size(); ++i) {
      auto* button = new OriginAnchorButton(job_origin::anchors[i], anchorRow_);
      const std::string name = job_origin::anchors[i].anchor;
      // A tap sends the mode along with the anchor, since setOrigin() takes both. The name is
      // captured by value because the loop's variable is gone by then.
      button->setAction([this, name] { setOrigin("laserPosition", name); });
      // Three to a row, following the order of job_origin::anchors: index 5, "right", lands in row
      // 1, column 2.
      grid->addWidget(button, int(i / 3), int(i % 3));
      anchorButtons_[i] = button;
    }
    rows->addLayout(grid);
  } else if (!atLaser) {
    anchorRow_ = nullptr;  // the card deletes it below
    // The buttons are children of anchorRow_ and are deleted with it, so their pointers are
    // dropped at the same time. With both cleared, the next switch to laser-position mode builds
    // the grid again.
    anchorButtons_.fill(nullptr);
  }
  if (atLaser) {
    // The buttons exist by now, as the branch above made them if they were missing. An anchor
    // outside the table leaves all nine without a dot.
    for (std::size_t i = 0; i < job_origin::anchors.size(); ++i)
      anchorButtons_[i]->setChosen(anchor == job_origin::anchors[i].anchor);
    card_->setRows({modeRow_, anchorRow_});
    // The label is put in lower case to fit mid-sentence: "bottomLeft" reads "the bottom left of
    // the job".
    footnote_->setText("Put the material anywhere, move the laser to it, frame, then start: the " +
                       labelOf(anchor).toLower() + " of the job (the red cross) burns where the laser is.");
  } else {
    card_->setRows({modeRow_});
    footnote_->setText("Burns exactly where it is drawn. Home the laser first.");
  }
}

QMenu* JobOriginSection::openModeMenu() {
  const Json& view = state_.view();
  const Json& origin = view.is_object() && view.contains("origin") ? view["origin"] : Json();
  const std::string current = textOf(origin, "mode", "bed");
  auto* menu = new QMenu(this);
  menu->setObjectName("originModeMenu");
  menu->setAttribute(Qt::WA_DeleteOnClose);
  for (const auto& [value, label] : modes) {
    QAction* entry = menu->addAction(label);
    entry->setFont(widgets::kitFont(15));
    entry->setCheckable(true);
    entry->setChecked(current == value);
    // The handler takes its own copy of the mode and reads the view again when it runs, since the
    // origin may change while the menu is open.
    connect(entry, &QAction::triggered, this, [this, mode = std::string(value)] {
      // The anchor the design has stays, whichever mode is chosen.
      const Json& now =
          state_.view().is_object() && state_.view().contains("origin") ? state_.view()["origin"] : Json();
      // The anchor goes along even with "bed", where the card doesn't show it, so a point such as
      // "center" is not replaced by the default when the mode changes.
      setOrigin(mode, textOf(now, "anchor", "bottomLeft"));
    });
  }
  // Opens just under the row with the right edges aligned, and returns without waiting for a
  // choice; the menu deletes itself on closing.
  menu->popup(modeRow_->mapToGlobal(QPoint(modeRow_->width() - menu->sizeHint().width(), modeRow_->height())));
  return menu;
}

// Called by the mode menu and by the point buttons. run() may throw, and the exception is stopped
// here so that it doesn't leave a Qt event handler.
void JobOriginSection::setOrigin(const std::string& mode, const std::string& anchor) {
  // The answer is not examined: a refusal leaves the origin as shown.
  try {
    (void)state_.run("setOrigin", Json{{"origin", {{"mode", mode}, {"anchor", anchor}}}});
  } catch (const std::exception&) {
  }
}
