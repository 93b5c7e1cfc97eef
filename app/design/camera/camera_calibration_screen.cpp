/*
 * Builds the widgets of the sheet from the state that the step methods leave behind: the stage,
 * the message or problem, the model, the preview and the check's result. A change calls rebuild,
 * which waits a turn and then runs buildHeader and buildBody. Both compare a text key with the one
 * they last built for and leave the widgets alone when it is equal. The column keeps its order of
 * upper part, live camera picture and lower part, so the picture can stay while the parts around
 * it are replaced. Burn progress bypasses the keys and is written straight into its label.
 */
#include "app/design/camera/camera_calibration_sheet.hpp"

// What the line-up sheet shows: its header, its body for each stage and
// the check's section.

#include <QApplication>
#include <QEvent>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPromise>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

#include "app/base/engine.hpp"
#include "app/base/theme.hpp"
#include "app/design/camera/camera_alignment.hpp"
#include "app/design/camera/camera_calibrations.hpp"
#include "app/laser/bridge/bridge_controller.hpp"
#include "app/laser/bridge/camera_feed.hpp"
#include "app/laser/link/laser_controller.hpp"
#include "app/laser/screens/bridge_view.hpp"
#include "app/laser/screens/camera_view.hpp"
#include "app/state/app_scope.hpp"
#include "app/state/app_state.hpp"
#include "app/state/pending_job.hpp"
#include "app/widgets/dialogs.hpp"
#include "app/widgets/fields.hpp"
#include "app/widgets/icons.hpp"
#include "app/widgets/kit.hpp"
#include "app/widgets/overlay.hpp"

namespace {

// Fixed on the header widget and added again to the body's height in placeIn, so the two uses must
// stay the same number.
constexpr int headerHeight = 52;
// The least width of a header button and the width of the spacer that stands in for a missing one.
// With equal sides the title sits in the middle of the sheet.
constexpr int emptySpace = 80;
constexpr double greatestWidth = 560;

QString qt(const std::string& text) { return QString::fromStdString(text); }

// A text button for either end of the header. The semibold one is drawn against the right edge and
// the plain one against the left, so each text lines up with its side of the sheet.
class HeaderButton : public widgets::TapControl {
 public:
  HeaderButton(QString label, bool semibold, QWidget* parent)
      : TapControl(parent), label_(std::move(label)), semibold_(semibold) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  }
  QSize sizeHint() const override {
    // The text width is rounded up and given 4 pixels to spare, with 80 as the floor: a text 41.2
    // wide gives 46 and so 80, one 90.3 wide gives 95.
    return {std::max(emptySpace, int(std::ceil(QFontMetricsF(face()).horizontalAdvance(label_))) + 4), 36};
  }
  const QString& label() const { return label_; }

 protected:
  void paintContent(QPainter& painter) override {
    painter.setOpacity(pressed() ? 0.5 : 1.0);
    painter.setFont(face());
    painter.setPen(widgets::accent);
    painter.drawText(QRectF(rect()), (semibold_ ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter, label_);
  }

 private:
  QFont face() const { return widgets::kitFont(17, semibold_ ? QFont::DemiBold : QFont::Normal); }
  QString label_;
  bool semibold_;
};

// A wrapping line of text inside a card.
QWidget* cardLine(const QString& text, QWidget* parent = nullptr) {
  auto* label = new QLabel(text, parent);
  label->setWordWrap(true);
  label->setFont(widgets::kitFont(15));
  label->setContentsMargins(16, 10, 16, 10);
  return label;
}

// The box takes over the inner widget through its layout. A name given here lands on the box, not
// on the inner widget.
QWidget* padded(QWidget* inner, const char* name = nullptr) {
  auto* box = new QWidget;
  if (name) box->setObjectName(name);
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(16, 10, 16, 10);
  layout->addWidget(inner);
  return box;
}

QLabel* header(const QString& title) {
  QLabel* label = widgets::sectionHeader(title);
  label->setContentsMargins(16, 18, 16, 6);
  return label;
}

QLabel* note(const QString& text, const char* name) {
  QLabel* label = widgets::footnote(text);
  label->setObjectName(name);
  label->setContentsMargins(16, 6, 16, 0);
  return label;
}

// The name goes on the note itself rather than on the padded box, so revealNow finds the note and
// adds its own margin for the padding around it.
QWidget* warningRow(const QString& text, const char* name) {
  auto* row = new widgets::Note(widgets::Icon::Warning, text, widgets::warning);
  row->setObjectName(name);
  return padded(row);
}

// The row carries the caller's name and its value label is always called "value", so a value is
// found by looking up the row first.
QWidget* valueRow(const QString& label, const QString& value, const char* name) {
  auto* row = new widgets::GroupRow(label);
  row->setObjectName(name);
  auto* shown = new QLabel(value);
  shown->setObjectName("value");
  shown->setFont(widgets::kitFont(15));
  QPalette palette = shown->palette();
  palette.setColor(QPalette::WindowText, widgets::secondaryText);
  shown->setPalette(palette);
  shown->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  row->setTrailing(shown);
  return row;
}

// The preview picture at the bed's aspect, with the dots' places on it.
class PreviewBox : public QWidget {
 public:
  // A bed without height can't give an aspect, so 4:3 stands in. A bed of 400 by 200 gives 2.0.
  PreviewBox(QImage image, QSizeF bed, std::vector<QPointF> points)
      : image_(std::move(image)), aspect_(bed.height() > 0 ? bed.width() / bed.height() : 4.0 / 3.0) {
    setObjectName("lineUpPreview");
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Without this flag on the policy the layouts ignore heightForWidth, and the picture would
    // lose the bed's proportions when the sheet changes width.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // The marks are a child widget, so this box owns them and Qt paints them after, and therefore
    // over, the picture.
    new GridMarks(std::move(points), bed, this);
  }
  bool hasHeightForWidth() const override { return true; }
  // The aspect is width over height, so at 4:3 a width of 400 gives a height of 300.
  int heightForWidth(int width) const override { return int(std::round(width / aspect_)); }
  QSize sizeHint() const override { return {400, heightForWidth(400)}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRectF(rect()), image_);
  }

 private:
  QImage image_;
  double aspect_;
};

}  // namespace

// Lays out the fixed frame once: the header above a scroll area whose column holds two empty
// placeholders. The first buildHeader and buildBody fill them right here, and later changes come
// through rebuild.
CameraCalibrationSheet::CameraCalibrationSheet(widgets::Overlay& overlay, AppState& state, BridgeController& bridge,
                                               std::optional<QString> lineup)
    : SheetFrame(overlay), state_(state), bridge_(&bridge), lineup_(std::move(lineup)), header_(new QWidget(this)) {
  setObjectName("cameraCalibrationSheet");
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  header_->setObjectName("sheetHeader");
  header_->setFixedHeight(headerHeight);
  new QHBoxLayout(header_);
  outer->addWidget(header_);

  auto* scroller = new QScrollArea(this);
  scroller_ = scroller;
  scroller->setObjectName("sheetScroller");
  scroller->setFrameShape(QFrame::NoFrame);
  scroller->setWidgetResizable(true);
  scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The viewport and the content below both leave their background unfilled, so the sheet's own
  // surface shows through.
  scroller->viewport()->setAutoFillBackground(false);
  content_ = new QWidget;
  content_->setObjectName("sheetContent");
  content_->setAutoFillBackground(false);
  column_ = new QVBoxLayout(content_);
  column_->setContentsMargins(16, 0, 16, 20);
  column_->setSpacing(0);
  upper_ = new QWidget;
  lower_ = new QWidget;
  // The order matters to layBody, which puts the live picture at index 1, between these two. The
  // stretch stays last.
  column_->addWidget(upper_);
  column_->addWidget(lower_);
  column_->addStretch(0);
  scroller->setWidget(content_);
  followSize(content_);
  outer->addWidget(scroller, 1);

  connect(&bridge, &BridgeController::changed, this, &CameraCalibrationSheet::rebuild);
  // The count of burned lines is not part of key(), so a rebuild wouldn't refresh it. This second
  // connection does.
  connect(&bridge, &BridgeController::changed, this, &CameraCalibrationSheet::showBurnProgress);
  buildHeader();
  buildBody();
}

CameraCalibrationSheet::~CameraCalibrationSheet() = default;

// ---- on screen

QRect CameraCalibrationSheet::placeIn(const QSize& area) {
  // An area of 1000 by 800 gives a width of 560 and lets the sheet grow to 720 high; an area 400
  // wide gives 400. The lower bound keeps a negative width out.
  const int width = std::max(0, std::min(int(greatestWidth), area.width()));
  QLayout* inset = content_->layout();
  // Wrapped text gets taller as the sheet gets narrower, so the height is asked for at the width
  // just chosen. The plain size hint serves only when nothing in the layout depends on width.
  const int bodyHeight = inset->hasHeightForWidth() ? inset->totalHeightForWidth(width) : inset->totalSizeHint().height();
  // Its top holds from step to step: Cancel stays under the pointer.
  return steadyPlace(area, width, headerHeight + bodyHeight, int(std::floor(0.9 * area.height())));
}

void CameraCalibrationSheet::rebuild() {
  // Several changes in one turn share a single rebuild. It reads the state when it runs, so the
  // last of them is what shows.
  if (rebuildQueued_) return;
  rebuildQueued_ = true;
  // On a later turn: the control whose tap set this off may be one of those
  // rebuilt.
  QTimer::singleShot(0, this, [this] {
    rebuildQueued_ = false;
    // The sheet may have been closed between the request and this turn.
    if (closed_) return;
    buildHeader();
    buildBody();
  });
}

// Setup and failed share the key "setup" because their headers are alike. The "+model" ending
// tells a done stage that can offer Use This from one that can't.
void CameraCalibrationSheet::buildHeader() {
  const bool done = stage_ == Stage::done;
  const QString key = QString(stage_ == Stage::working ? "working" : done ? "done" : "setup") +
                      (done && model_.is_object() ? "+model" : "");
  if (key == headerKey_) return;
  headerKey_ = key;
  QLayout* row = header_->layout();
  // takeAt hands over only the layout item, so the widget and the item are deleted separately, the
  // widget first because the item is what leads to it.
  while (QLayoutItem* item = row->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  row->setContentsMargins(16, 0, 16, 0);
  auto* left = new HeaderButton(done ? "Not now" : "Cancel", false, header_);
  left->setObjectName("sheetCancel");
  left->setAction([this] { cancel(); });
  left_ = left;
  title_ = new QLabel("Line Up the Camera", header_);
  title_->setObjectName("sheetTitle");
  title_->setFont(widgets::kitFont(17, QFont::DemiBold));
  title_->setAlignment(Qt::AlignCenter);
  // Ignoring the title's own width lets it take whatever the two sides leave, so a narrow sheet
  // squeezes the title and not the buttons.
  title_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  row->addWidget(left);
  row->addWidget(title_);
  static_cast<QHBoxLayout*>(row)->setStretchFactor(title_, 1);
  // The old button was deleted with the row above, so the pointer is cleared before a new one may
  // be made.
  use_ = nullptr;
  if (done && model_.is_object()) {
    auto* use = new HeaderButton("Use This", true, header_);
    use->setObjectName("sheetAction");
    // The local variable hides the method of the same name, hence the explicit this.
    use->setAction([this] { this->use(); });
    use_ = use;
    row->addWidget(use);
  } else {
    auto* spacer = new QWidget(header_);
    spacer->setObjectName("sheetSpacer");
    spacer->setFixedSize(emptySpace, 1);
    row->addWidget(spacer);
  }
}

// Keeps only the pointer, so pass a string literal. The request waits for the next buildBody,
// which is why the steps call this before setStage.
void CameraCalibrationSheet::reveal(const char* name) { reveal_ = name; }

// Once the new body is laid out: a step's result may sit below the fold.
void CameraCalibrationSheet::revealNow() {
  // Taken and cleared in one go, so each request scrolls once and later rebuilds leave the user's
  // scroll position alone.
  const char* name = std::exchange(reveal_, nullptr);
  if (!name) return;
  QPointer<QWidget> target = content_->findChild<QWidget*>(name);
  if (!target) return;
  QPointer<CameraCalibrationSheet> self(this);
  // Two turns on: the scroll area sizes the new body and the sheet takes
  // its new height first, so the place scrolled to is the final one.
  QTimer::singleShot(0, this, [self, target] {
    if (!self) return;
    QTimer::singleShot(0, self, [self, target] {
      if (!self || !target) return;
      // Its card's padding shows too.
      self->scroller_->ensureWidgetVisible(target, 0, 24);
    });
  });
}

// Only the job this sheet started counts, matched by its name in burning_. With another job or no
// status the label is emptied and hidden.
void CameraCalibrationSheet::showBurnProgress() {
  if (!burnProgress_) return;
  const BridgeMachine* machine = bridge_ && !bridge_->disposed() && bridge_->status() ? &bridge_->status()->machine : nullptr;
  const bool ours = machine && machine->job && machine->job->name == burning_;
  burnProgress_->setText(ours ? bridge_view::linesDone(*machine->job) : QString());
  burnProgress_->setVisible(ours);
}

// Joins what decides how the body looks; a value shown there but missing here won't refresh by
// itself. Setup with a free laser, no stored model and 20 dots gives the stage's number followed
// by "|||free|none|20|". It can't be const, since dotCount may fetch the grid.
QString CameraCalibrationSheet::key() {
  QString key = QString::number(int(stage_)) + "|" + message_ + "|" + problem_ + "|" + (laserFree() ? "free" : "busy") +
                "|" + (hasStoredModel() ? "stored" : "none") + "|" + QString::number(dotCount()) + "|" +
                qt(burning_);
  if (checkResult_) key += "|" + qt(checkResult_->verdict().sentence);
  return key;
}

// Adds or removes the live camera picture in the column. An existing one is left as it is, so
// calling this on each body build doesn't set the picture up anew.
void CameraCalibrationSheet::setLive(bool on, int index) {
  if (!on) {
    delete live_.data();
    return;
  }
  if (live_ || !bridge_ || bridge_->disposed()) return;
  CameraFeed& feed = bridge_->camera();
  auto* picture = new CameraPicture(feed);
  picture->setObjectName("lineUpCamera");
  live_ = new CameraWatching(feed, picture);
  column_->insertWidget(index, live_);
}

void CameraCalibrationSheet::buildBody() {
  const QString wanted = key();
  // Even with nothing to rebuild, a pending reveal still has to be carried out.
  if (wanted == builtKey_) return revealNow();
  builtKey_ = wanted;
  layBody();
  revealNow();
}

// Replaces both parts of the column for the current stage. Done and working return early; setup
// and failed share the rest, with failed adding its problem on top.
void CameraCalibrationSheet::layBody() {
  const bool free = laserFree();

  // Swaps a placeholder for an empty widget at the same place in the column and returns the new
  // one's layout to fill. The slot is a reference, so upper_ or lower_ then points at the new
  // widget.
  auto replace = [this](QWidget*& slot) {
    auto* fresh = new QWidget;
    auto* layout = new QVBoxLayout(fresh);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // replaceWidget returns the old layout item, which the caller must delete. The old widget is
    // not deleted with it and goes on the next line, taking its children along.
    delete column_->replaceWidget(slot, fresh);
    delete slot;
    slot = fresh;
    return layout;
  };
  QVBoxLayout* upper = replace(upper_);
  setLive(stage_ != Stage::done, 1);
  QVBoxLayout* lower = replace(lower_);

  if (stage_ == Stage::done) {
    // The engine may have sent no preview; the result then stands without a picture.
    if (!preview_.isNull()) {
      upper->addSpacing(12);
      upper->addWidget(new PreviewBox(preview_, bed(), gridPoints()));
    }
    lower->addWidget(header("Lined up"));
    std::vector<QWidget*> rows;
    // A missing or non-numeric entry reads as 0, so a partly filled model still gives a complete
    // row.
    auto integer = [&](const char* key) -> QString {
      if (!model_.contains(key) || !model_[key].is_number()) return "0";
      return theme::fmt(model_[key].get<double>());
    };
    rows.push_back(valueRow("Dots found", integer("dots") + " of " + QString::number(dotCount()), "lineUpDots"));
    // Rounds to two places: 0.1274 shows as 0.13, and a missing value as 0.00.
    auto twoDecimals = [&](const char* key) {
      return QString::number(model_.contains(key) && model_[key].is_number() ? model_[key].get<double>() : 0.0, 'f', 2);
    };
    rows.push_back(valueRow("Accuracy", "± " + twoDecimals("rmsMM") + " mm", "lineUpAccuracy"));
    if (model_.contains("worstMM") && model_["worstMM"].is_number())
      rows.push_back(valueRow("Furthest dot", twoDecimals("worstMM") + " mm off", "lineUpWorst"));
    // The focus is optional. A value that isn't a number is shown as its JSON text instead of
    // being dropped.
    if (model_.contains("focus") && !model_["focus"].is_null()) {
      const Json& focus = model_["focus"];
      rows.push_back(valueRow("Focus locked at", focus.is_number() ? theme::fmt(focus.get<double>()) : qt(focus.dump()),
                              "lineUpFocus"));
    }
    auto* result = new widgets::GroupCard(rows);
    result->setObjectName("lineUpResult");
    lower->addWidget(result);
    lower->addWidget(note("The crosses are where the dots should be. If they sit on the dots, the camera is lined up. "
                          "With Use This, the camera picture shows under your designs on the Design tab, true to size "
                          "— drag your work onto the material.",
                          "lineUpResultNote"));
    lower->addWidget(checkSection("Check it with a test burn", nullptr));
    return;
  }

  if (stage_ == Stage::failed) {
    upper->addSpacing(12);
    upper->addWidget(new widgets::GroupCard({warningRow(problem_, "lineUpProblem")}));
  }
  upper->addWidget(header("What the camera sees"));

  if (stage_ == Stage::working) {
    lower->addSpacing(12);
    auto* line = new QWidget;
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(16, 12, 16, 12);
    row->addWidget(new widgets::Spinner);
    auto* text = new QLabel(message_);
    text->setObjectName("lineUpMessage");
    text->setWordWrap(true);
    text->setFont(widgets::kitFont(15));
    row->addWidget(text, 1);
    std::vector<QWidget*> rows{line};
    // burning_ is set only while burn is under way, so progress and STOP don't show during head
    // moves, pictures or the engine's work.
    if (!burning_.empty() && bridge_ && !bridge_->disposed()) {
      auto* progress = new QLabel;
      progress->setObjectName("lineUpLinesDone");
      progress->setFont(widgets::kitFont(13));
      QPalette palette = progress->palette();
      palette.setColor(QPalette::WindowText, widgets::secondaryText);
      progress->setPalette(palette);
      burnProgress_ = progress;
      rows.push_back(padded(progress));
      // The bridge screen's own STOP: holds and resets the laser, and the
      // wait for the job ends with the sentence of a stopped burn.
      rows.push_back(padded(new BridgeStopButton(*bridge_)));
    }
    lower->addWidget(new widgets::GroupCard(rows));
    // Fills the new label at once; otherwise it would stay empty until the bridge next reports a
    // change.
    showBurnProgress();
    lower->addWidget(note("Leave the lid closed and the card where it is until Morv has looked at the dots.",
                          "lineUpWorkingNote"));
    return;
  }

  lower->addWidget(header("Get ready"));
  lower->addWidget(new widgets::GroupCard(
      {cardLine("1. Cover the whole bed with card or thin plywood, flat, and close the lid."),
       cardLine("2. Morv moves the head to each back corner and takes a picture at both, so the head never hides a "
                "dot. Keep clear of the laser while it moves.")}));
  lower->addWidget(header("3. Burn " + QString::number(dotCount()) + " dots"));
  // The entry is held between 1 and 100 before it is stored, so 150 becomes 100.
  auto* powerField = new widgets::NumberField("Power", power(), "%", 1.0, [this](double value) {
    state_.reportSave(state_.prefs().set("camera.cal.power", std::clamp(value, 1.0, 100.0)));
    // Power isn't part of the key, so the key is emptied to force a new body, whose field then
    // shows the stored value.
    builtKey_.clear();
    rebuild();
  });
  powerField->setObjectName("lineUpPower");
  auto* speedField = new widgets::NumberField("Speed", speed(), "mm/min", 100.0, [this](double value) {
    state_.reportSave(state_.prefs().set("camera.cal.speed", value));
  });
  speedField->setObjectName("lineUpSpeed");
  auto* burnButton = new widgets::PillButton("Burn the dots and line up", {.icon = widgets::Icon::Crosshair, .filled = true},
                                             free ? std::function<void()>([this] { confirmBurn(); }) : nullptr);
  burnButton->setObjectName("lineUpBurn");
  auto* reuseButton = new widgets::PillButton("Use the dots already burned", {.icon = widgets::Icon::Grid},
                                              free ? std::function<void()>([this] { calibrate(false); }) : nullptr);
  reuseButton->setObjectName("lineUpReuse");
  lower->addWidget(new widgets::GroupCard({powerField, speedField, padded(burnButton), padded(reuseButton)}));
  lower->addWidget(note(free ? "Dark, clear dots work best: about 25 % at 1500 mm/min marks card on most diode lasers. "
                               "If the dots are already on the card and it hasn't moved, Use the dots already burned "
                               "lines up from them without burning again."
                             : "The laser is busy. Wait until it's free.",
                        "lineUpNote"));
  // A check needs a model to test; before the first line-up there is none, so the section is left
  // out.
  if (hasStoredModel()) lower->addWidget(checkSection("Or check the camera as it's lined up now", nullptr));
}

// Used under a finished line-up and under the setup steps. The verdict row appears once a check
// has ended, and its name is the one startCheck asks to reveal.
QWidget* CameraCalibrationSheet::checkSection(const QString& title, QWidget* parent) {
  auto* section = new QWidget(parent);
  section->setObjectName("checkSection");
  auto* column = new QVBoxLayout(section);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(header(title));
  std::vector<QWidget*> rows;
  if (checkResult_) {
    const CameraCheckVerdict verdict = checkResult_->verdict();
    if (verdict.good) {
      auto* row = new widgets::Note(widgets::Icon::Check, qt(verdict.sentence), widgets::success);
      row->setObjectName("checkVerdict");
      rows.push_back(padded(row));
    } else {
      rows.push_back(warningRow(qt(verdict.sentence), "checkVerdict"));
    }
  }
  auto* button = new widgets::PillButton(checkResult_ ? "Burn two more check marks" : "Burn two check marks",
                                         {.icon = widgets::Icon::Crosshair},
                                         laserFree() ? std::function<void()>([this] { confirmCheck(); }) : nullptr);
  button->setObjectName("checkBurn");
  rows.push_back(padded(button));
  column->addWidget(new widgets::GroupCard(rows));
  column->addWidget(note("Burns two small dots on the card and checks the camera sees them where the laser put them. "
                         "Do it on card, with the laser homed, just before work that has to line up.",
                         "checkNote"));
  return section;
}
