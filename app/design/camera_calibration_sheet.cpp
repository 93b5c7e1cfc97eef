/*
 * Walks the user through lining up the bed camera: it photographs the bed from two head positions,
 * burns a grid of dots if asked, and has the engine work out a camera model that Use This stores.
 * The steps are chained callbacks that pass through working(), which ends the chain once the sheet
 * is cancelled or closed. Changes to the stage or the bridge queue a rebuild, and the body is laid
 * anew only when key() differs. The test burn reuses the same focus, picture and burn steps.
 */
#include "app/design/camera_calibration_sheet.hpp"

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

#include "app/app_scope.hpp"
#include "app/app_state.hpp"
#include "app/design/camera_alignment.hpp"
#include "app/design/camera_calibrations.hpp"
#include "app/design/icons.hpp"
#include "app/engine.hpp"
#include "app/laser/bridge_controller.hpp"
#include "app/laser/bridge_view.hpp"
#include "app/laser/camera_feed.hpp"
#include "app/laser/camera_view.hpp"
#include "app/laser/laser_controller.hpp"
#include "app/laser/pending_job.hpp"
#include "app/theme.hpp"
#include "app/widgets/dialogs.hpp"
#include "app/widgets/fields.hpp"
#include "app/widgets/kit.hpp"
#include "app/widgets/overlay.hpp"

namespace {

constexpr int headerHeight = 52;
// Serves as the least width of a header button and as the width of the spacer opposite it, which
// keeps the title centred when there is no right button.
constexpr int emptySpace = 80;
constexpr double greatestWidth = 560;

constexpr const char* tookTooLong = "The dots took far longer to burn than expected.";

QString qt(const std::string& text) { return QString::fromStdString(text); }

// The character goes in as unsigned because std::tolower is undefined for negative values, which
// the bytes of non-ASCII text can be.
std::string lowerCase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return text;
}

class HeaderButton : public widgets::TapControl {
 public:
  HeaderButton(QString label, bool semibold, QWidget* parent)
      : TapControl(parent), label_(std::move(label)), semibold_(semibold) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  }
  QSize sizeHint() const override {
    // Rounded up with 4 pixels to spare so the label isn't cut: a text 90.3 wide asks for 95, a
    // short one gets the full 80.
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

// The layout makes the box the parent of the inner widget, so deleting the box deletes both.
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

QWidget* warningRow(const QString& text, const char* name) {
  auto* row = new widgets::Note(widgets::Icon::Warning, text, widgets::warning);
  // The name sits on the note and not on the padded box around it, so revealNow() scrolls to the
  // note itself.
  row->setObjectName(name);
  return padded(row);
}

QWidget* valueRow(const QString& label, const QString& value, const char* name) {
  auto* row = new widgets::GroupRow(label);
  row->setObjectName(name);
  auto* shown = new QLabel(value);
  // Every row's value carries this same name, so look it up from its row and not from the whole
  // sheet.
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
  PreviewBox(QImage image, QSizeF bed, std::vector<QPointF> points)
      : image_(std::move(image)), aspect_(bed.height() > 0 ? bed.width() / bed.height() : 4.0 / 3.0) {
    setObjectName("lineUpPreview");
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // A child of the box, so it is painted above the picture and deleted along with it.
    new GridMarks(std::move(points), bed, this);
  }
  bool hasHeightForWidth() const override { return true; }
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

// Runs the continuation on the context's side once the future finishes. The watcher is a child of
// the context and the connection is bound to it, so nothing runs after the context is destroyed.
template <class T, class Then>
void whenDone(QObject* context, QFuture<T> future, Then then) {
  auto* watcher = new QFutureWatcher<T>(context);
  QObject::connect(watcher, &QFutureWatcherBase::finished, context, [watcher, then = std::move(then)]() mutable {
    // Deleted later because this runs inside the watcher's own signal, and its result is still
    // read on the next line.
    watcher->deleteLater();
    then(watcher->result());
  });
  // Set after connecting, so a future that has already finished isn't missed.
  watcher->setFuture(future);
}

}  // namespace

namespace camera_alignment {

QString jobStateLabel(BridgeJobState state) {
  // There is no default label, so a compiler can warn when a state is added without a text.
  // waitForJob() puts these labels in lower case into its sentence, so they have to read well
  // there too.
  switch (state) {
    case BridgeJobState::pausedOnError: return "Held after an error";
    case BridgeJobState::stopped: return "Stopped";
    case BridgeJobState::alarmed: return "Ended by an alarm";
    case BridgeJobState::interrupted: return "Interrupted";
    case BridgeJobState::running: return "Running";
    case BridgeJobState::paused: return "Paused";
    case BridgeJobState::completed: return "Completed";
    case BridgeJobState::unknown: break;
  }
  return "Unknown";
}

}  // namespace camera_alignment

CameraCalibrationSheet::CameraCalibrationSheet(widgets::Overlay& overlay, AppState& state, BridgeController& bridge,
                                               std::optional<QString> lineup)
    : SheetFrame(overlay), state_(state), bridge_(&bridge), lineup_(std::move(lineup)), header_(new QWidget(this)) {
  setObjectName("cameraCalibrationSheet");
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  header_->setObjectName("sheetHeader");
  header_->setFixedHeight(headerHeight);
  // Left empty here; buildHeader() fills it and later swaps its contents.
  new QHBoxLayout(header_);
  outer->addWidget(header_);

  auto* scroller = new QScrollArea(this);
  scroller_ = scroller;
  scroller->setObjectName("sheetScroller");
  scroller->setFrameShape(QFrame::NoFrame);
  scroller->setWidgetResizable(true);
  scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroller->viewport()->setAutoFillBackground(false);
  content_ = new QWidget;
  content_->setObjectName("sheetContent");
  content_->setAutoFillBackground(false);
  column_ = new QVBoxLayout(content_);
  column_->setContentsMargins(16, 0, 16, 20);
  column_->setSpacing(0);
  upper_ = new QWidget;
  lower_ = new QWidget;
  // The column holds upper_ and then lower_, and setLive() slips the camera picture between them
  // at index 1. Adding anything ahead of them would break that index.
  column_->addWidget(upper_);
  column_->addWidget(lower_);
  column_->addStretch(0);
  scroller->setWidget(content_);
  followSize(content_);
  outer->addWidget(scroller, 1);

  // Two reactions to one signal: rebuild() redraws only if something in key() changed, while
  // showBurnProgress() updates the line count in place without building any widgets.
  connect(&bridge, &BridgeController::changed, this, &CameraCalibrationSheet::rebuild);
  connect(&bridge, &BridgeController::changed, this, &CameraCalibrationSheet::showBurnProgress);
  // Built directly and not through the queued rebuild(), so there is already a body for placeIn()
  // to measure.
  buildHeader();
  buildBody();
}

CameraCalibrationSheet::~CameraCalibrationSheet() = default;

// ---- values

bool CameraCalibrationSheet::shown() const { return !closed_ && !overlay_.dismissed(); }

bool CameraCalibrationSheet::laserFree() const {
  // Without a bridge or a first status the laser counts as busy, so no burn can be offered before
  // its state is known.
  if (!bridge_ || bridge_->disposed() || !bridge_->status()) return false;
  const BridgeMachine& machine = bridge_->status()->machine;
  return machine.connected && machine.controller == "none";
}

QSizeF CameraCalibrationSheet::bed() const {
  const auto [width, height] = state_.underlay().parkingBed();
  return {width, height};
}

// The fallbacks of 25 % and 1500 mm/min are the values the note under the buttons recommends; keep
// them in step.
double CameraCalibrationSheet::power() const { return state_.prefs().number("camera.cal.power").value_or(25); }
double CameraCalibrationSheet::speed() const { return state_.prefs().number("camera.cal.speed").value_or(1500); }
double CameraCalibrationSheet::fullPower() const { return state_.laser().maxPower().value_or(1000); }

std::string CameraCalibrationSheet::bridgeKey() const { return bridge_ ? bridge_->bridgeName() : std::string(); }

bool CameraCalibrationSheet::hasStoredModel() const {
  return bridge_ && CameraCalibrations::load(state_.prefs(), bridgeKey()).has_value();
}

const Json& CameraCalibrationSheet::grid() {
  // Null means not asked yet. A failed call leaves an empty object instead, so the engine isn't
  // asked again by every key(), which needs the dot count each time.
  if (grid_.is_null()) {
    const QSizeF size = bed();
    try {
      Json answer = state_.engine().call("cameraGrid", {{"width", size.width()}, {"height", size.height()}});
      grid_ = answer.is_object() ? std::move(answer) : Json::object();
    } catch (const std::exception&) {
      grid_ = Json::object();
    }
  }
  return grid_;
}

int CameraCalibrationSheet::dotCount() {
  const Json& dots = grid();
  auto whole = [&](const char* key) {
    // A count that is missing or isn't an integer reads as 0 and a negative one is raised to 0, so
    // 9 columns and 7 rows give 63 dots, while an empty grid gives none.
    return dots.contains(key) && dots[key].is_number_integer() ? std::clamp<std::int64_t>(dots[key].get<std::int64_t>(), 0, 100000) : 0;
  };
  return int(whole("columns") * whole("rows"));
}

std::vector<QPointF> CameraCalibrationSheet::gridPoints() {
  std::vector<QPointF> points;
  const Json& dots = grid();
  if (!dots.contains("points") || !dots["points"].is_array()) return points;
  // A malformed point is skipped and the rest kept, so the list can be shorter than dotCount().
  for (const Json& point : dots["points"])
    if (point.is_array() && point.size() >= 2 && point[0].is_number() && point[1].is_number())
      points.emplace_back(point[0].get<double>(), point[1].get<double>());
  return points;
}

// ---- the steps

void CameraCalibrationSheet::setStage(Stage stage) {
  stage_ = stage;
  // Only queued, so whoever hears stageChanged finds the new stage but still the old widgets.
  rebuild();
  emit stageChanged();
}

// The gate each step passes before it starts. False means fail has already been called, so the
// caller must return without calling anything else.
bool CameraCalibrationSheet::working(const QString& text, const Fail& fail) {
  if (cancelled_ || !shown()) {
    // This text isn't meant for the screen: after a cancel or a close, the failure handlers of
    // both chains go by cancelled_ and shown().
    fail("cancelled");
    return false;
  }
  message_ = text;
  setStage(Stage::working);
  return true;
}

void CameraCalibrationSheet::lockFocus(Then<std::optional<std::int64_t>> then, Fail fail) {
  if (!bridge_ || bridge_->disposed()) return fail(bridge_sentence::unreachable);
  QPointer<CameraCalibrationSheet> self(this);
  bridge_->client().lockCameraFocus([self, then = std::move(then), fail = std::move(fail)](BridgeResult<BridgeCamera> camera) {
    // Once the sheet is destroyed neither callback runs, so the continuations may use their
    // pointer to it without testing it again.
    if (!self) return;
    if (!camera.ok()) return fail(camera.error->sentence());
    then(camera.value->focus);
  });
}

void CameraCalibrationSheet::bedPictures(const std::string& what, Then<std::vector<std::string>> then, Fail fail) {
  picturesFrom(0, what, {}, std::move(then), std::move(fail));
}

// Takes one picture per corner and calls itself with the next index: 0 is back left, 1 back right,
// and 2 hands over the pictures. With the order fixed, the before and after lists hold the same
// corner at the same place.
void CameraCalibrationSheet::picturesFrom(std::size_t index, std::string what, std::vector<std::string> taken,
                                          Then<std::vector<std::string>> then, Fail fail) {
  static constexpr ParkCorner corners[] = {ParkCorner::backLeft, ParkCorner::backRight};
  if (index >= std::size(corners)) return then(std::move(taken));
  const ParkCorner corner = corners[index];
  if (!working(qt("Moving the head to the " + lowerCase(park_corner::label(corner)) + " corner…"), fail)) return;
  if (!bridge_ || bridge_->disposed()) return fail(bridge_sentence::unreachable);
  const QSizeF size = bed();
  QPointer<CameraCalibrationSheet> self(this);
  CameraMoves::park(
      *bridge_, corner, size.width(), size.height(),
      [self, index, what, taken = std::move(taken), then = std::move(then),
       fail = std::move(fail)](std::optional<std::string> problem) mutable {
        if (!self) return;
        if (problem) return fail(*problem);
        // Passing the gate again after the move lets a cancel made while the head travelled end
        // the chain before a picture is asked for.
        if (!self->working(qt("Taking a picture " + what + "…"), fail)) return;
        if (!self->bridge_ || self->bridge_->disposed()) return fail(bridge_sentence::unreachable);
        CameraMoves::freshFrame(
            *self->bridge_,
            [self, index, what, taken = std::move(taken), then = std::move(then),
             fail = std::move(fail)](BridgeResult<std::string> picture) mutable {
              if (!self) return;
              if (!picture.ok()) return fail(picture.error->sentence());
              // The pictures go to the engine inside JSON, which can't carry raw bytes, hence
              // base64.
              taken.push_back(QByteArray::fromStdString(*picture.value).toBase64().toStdString());
              self->picturesFrom(index + 1, what, std::move(taken), std::move(then), std::move(fail));
            },
            self->timing.moves);
      },
      timing.moves);
}

void CameraCalibrationSheet::burn(const std::string& name, const Json& job, Next then, Fail fail) {
  PendingJob lines;
  double seconds = 0;
  try {
    // The job is parsed before burning_ is set, so one that can't be read fails without the STOP
    // row ever appearing.
    lines = PendingJob::fromText(state_.engine(), name, job.at("text").get<std::string>());
    if (job.contains("estimatedSeconds") && job["estimatedSeconds"].is_number())
      seconds = job["estimatedSeconds"].get<double>();
  } catch (const std::exception& failure) {
    return fail(failure.what());
  }
  // NaN has to go before the clamp, since its comparisons are all false and it would pass through
  // unchanged.
  if (!std::isfinite(seconds)) seconds = 0;
  // A year at most: a wild estimate must not overflow the clock.
  seconds = std::clamp(seconds, 0.0, 3.2e7);
  // Three times the estimate plus two minutes: a 60 s job may take 60 × 3 + 120 = 300 s, and one
  // without an estimate still gets 120 s.
  const auto allowed = std::chrono::milliseconds(std::llround((seconds * 3 + 120) * 1000));
  if (!bridge_ || bridge_->disposed()) return fail(bridge_sentence::unreachable);
  QPointer<CameraCalibrationSheet> self(this);
  // While the burn runs, the working view offers STOP and counts its lines.
  burning_ = name;
  rebuild();
  // Both ways out of the burn go through this, so the STOP row and line count are gone before the
  // next step or the failure shows. The early returns above need no such step, as burning_ isn't
  // set yet.
  auto ended = [self] {
    if (!self) return;
    self->burning_.clear();
    self->rebuild();
  };
  Next finished = [ended, then = std::move(then)] {
    ended();
    then();
  };
  Fail failed = [ended, fail = std::move(fail)](std::string sentence) {
    ended();
    fail(std::move(sentence));
  };
  bridge_->run(name, lines.lines,
               [self, name, allowed, then = std::move(finished), fail = std::move(failed)](std::optional<std::string> refused) mutable {
                 if (!self) return;
                 if (refused) return fail(*refused);
                 // The time allowed starts once the bridge has accepted the job, so a slow start
                 // isn't charged to the burn.
                 self->waitForJob(name, self->timing.now() + allowed, std::move(then), std::move(fail));
               });
}

// The engine call only writes the job, with the dots or the check marks depending on the command;
// burn() then sends it. Both use the same power and speed, so the marks come out like the dots.
void CameraCalibrationSheet::burnMarks(const std::string& name, const char* command, Next then, Fail fail) {
  const QSizeF size = bed();
  Json job;
  try {
    job = state_.engine().call(command, {{"width", size.width()},
                                         {"height", size.height()},
                                         {"power", power()},
                                         {"speed", speed()},
                                         {"maxPower", fullPower()}});
  } catch (const std::exception& failure) {
    return fail(failure.what());
  }
  burn(name, job, std::move(then), std::move(fail));
}

// One round checks the deadline, waits, refreshes the status and looks at the job, then calls
// itself for the next. The deadline is a fixed point in time handed on unchanged, so rounds don't
// extend it.
void CameraCalibrationSheet::waitForJob(std::string name, std::chrono::steady_clock::time_point deadline, Next then,
                                        Fail fail) {
  if (timing.now() >= deadline) return fail(tookTooLong);
  QPointer<CameraCalibrationSheet> self(this);
  QTimer::singleShot(timing.jobPoll, this, [self, name, deadline, then = std::move(then), fail = std::move(fail)]() mutable {
    if (!self) return;
    // A cancel during the burn is noticed here, on the next poll, since no working() call comes
    // while waiting.
    if (self->cancelled_) return fail("cancelled");
    if (!self->bridge_ || self->bridge_->disposed()) return fail(bridge_sentence::unreachable);
    self->bridge_->refresh([self, name, deadline, then = std::move(then), fail = std::move(fail)]() mutable {
      if (!self) return;
      if (!self->bridge_ || self->bridge_->disposed()) return fail(bridge_sentence::unreachable);
      const auto& status = self->bridge_->status();
      const std::optional<BridgeJob>* job = status ? &status->machine.job : nullptr;
      // Shortly after the start the status may still show no job or an earlier one, so a different
      // name means waiting on and isn't a failure.
      if (!job || !*job || (*job)->name != name) return self->waitForJob(name, deadline, std::move(then), std::move(fail));
      switch ((*job)->state) {
        case BridgeJobState::completed: return then();
        case BridgeJobState::running:
        // A paused job may be resumed, so the wait goes on, but the deadline keeps running.
        case BridgeJobState::paused: return self->waitForJob(name, deadline, std::move(then), std::move(fail));
        // Stopped, alarmed, interrupted, held after an error and unknown all end the wait with a
        // sentence.
        default: break;
      }
      std::string sentence = "The dots didn't finish burning: " +
                             lowerCase(camera_alignment::jobStateLabel((*job)->state).toStdString());
      // The bridge's message is added when there is one, as in "The dots didn't finish burning:
      // ended by an alarm — Limit reached."
      if ((*job)->message && !(*job)->message->empty()) sentence += " — " + *(*job)->message;
      fail(sentence + ".");
    });
  });
}

// The engine calls that follow block the user interface thread. Waiting a moment first lets the
// queued rebuild run and paint the message, which would otherwise show only after the work was
// over.
void CameraCalibrationSheet::afterDrawn(Next then) {
  QPointer<CameraCalibrationSheet> self(this);
  QTimer::singleShot(timing.drawn, this, [self, then = std::move(then)] {
    if (self) then();
  });
}

// ---- the line-up

void CameraCalibrationSheet::calibrate(bool withBurn, std::function<void()> done) {
  // The flag outlives the run it stopped, so each new run has to clear it or it would end at its
  // first gate.
  cancelled_ = false;
  // An earlier verdict belonged to the model that is about to be replaced.
  checkResult_.reset();
  // Shared because the callback is captured by the failure and the success path alike, and those
  // lambdas are copied from step to step.
  auto finished = std::make_shared<std::function<void()>>(std::move(done));
  QPointer<CameraCalibrationSheet> self(this);
  Fail fail = [self, finished](std::string sentence) {
    if (self && self->shown()) {
      if (self->cancelled_) {
        // A cancel goes back to the setup view without a problem; other failures show their
        // sentence.
        self->setStage(Stage::setup);
      } else {
        self->problem_ = qt(sentence);
        // The row doesn't exist yet; the name is kept until the failed view has been built.
        self->reveal("lineUpProblem");
        self->setStage(Stage::failed);
      }
    }
    // Runs after a failure as well, so a caller who needs a result must look at stage_, as open()
    // does.
    if (*finished) (*finished)();
  };
  if (!working("Fixing the camera's focus…", fail)) return;
  lockFocus(
      [self, withBurn, fail, finished](std::optional<std::int64_t> focus) {
        // The last leg, shared by both ways in: straight after the focus when the dots are already
        // burned, or as the continuation of the burn.
        auto lookAtDots = [self, focus, fail, finished](const std::string& what) {
          self->bedPictures(what,
                            [self, focus, fail, finished](std::vector<std::string> after) {
                              self->finishCalibration(focus, std::move(after), fail, [finished] {
                                if (*finished) (*finished)();
                              });
                            },
                            fail);
        };
        if (!withBurn) return lookAtDots("of the dots");
        self->bedPictures(
            "before",
            [self, fail, lookAtDots](std::vector<std::string> before) {
              // Kept in the sheet and not passed along, because finishCalibration() is reached
              // through callbacks that carry only the after pictures.
              self->before_ = std::move(before);
              if (!self->working("Burning the dots…", fail)) return;
              self->burnMarks("Camera calibration", "cameraDotsJob", [lookAtDots] { lookAtDots("after"); }, fail);
            },
            fail);
      },
      fail);
}

void CameraCalibrationSheet::finishCalibration(std::optional<std::int64_t> focus, std::vector<std::string> after,
                                               Fail fail, Next done) {
  if (!working("Finding the dots…", fail)) return;
  QPointer<CameraCalibrationSheet> self(this);
  afterDrawn([self, focus, after = std::move(after), fail, done] {
    const QSizeF size = self->bed();
    Json arguments{{"width", size.width()}, {"height", size.height()}, {"after", after}};
    // Left out when no burn has taken before pictures in this sheet; the engine then has only the
    // after pictures to go by.
    if (self->before_) arguments["before"] = *self->before_;
    if (focus) arguments["focus"] = *focus;
    Json answer;
    std::optional<QImage> picture;
    try {
      answer = self->state_.engine().call("calibrateCamera", arguments);
      if (!answer.is_object() || !answer.contains("model") || !answer["model"].is_object())
        throw std::runtime_error("The engine's line-up couldn't be read.");
      // The preview is optional: without one the image stays null and the done view leaves the
      // picture out.
      if (answer.contains("preview") && answer["preview"].is_object())
        picture = camera_alignment::engineImage(answer["preview"]);
    } catch (const std::exception& failure) {
      return fail(failure.what());
    }
    // A sheet closed in the meantime drops the result, but the callback below still runs.
    if (self->shown()) {
      self->model_ = std::move(answer["model"]);
      self->preview_ = picture ? std::move(*picture) : QImage();
      self->reveal("lineUpResult");
      self->setStage(Stage::done);
    }
    done();
  });
}

void CameraCalibrationSheet::use() {
  if (!model_.is_object() || !bridge_ || bridge_->disposed()) return;
  Json copy = model_;
  // The camera height is set apart from the line-up and kept inside the stored model, so it is
  // carried over; saving the new model alone would lose it.
  if (auto stored = CameraCalibrations::load(state_.prefs(), bridgeKey());
      stored && stored->is_object() && stored->contains("cameraHeight"))
    copy["cameraHeight"] = (*stored)["cameraHeight"];
  CameraCalibrations::saveShared(state_.prefs(), copy, *bridge_);
  state_.underlay().setEnabled(true);
  close();
}

// ---- the check

void CameraCalibrationSheet::startCheck(std::function<void()> done) {
  // The model just lined up comes before the stored one, so it can be tested before Use This saves
  // it. With neither there is nothing to check, and only the callback runs.
  std::optional<Json> model;
  if (model_.is_object()) model = model_;
  else model = CameraCalibrations::load(state_.prefs(), bridgeKey());
  if (!model) {
    if (done) done();
    return;
  }
  // The check's steps switch the stage to working. Putting the old one back returns the user to
  // the done or setup view the check was started from, now with its verdict.
  const Stage remembered = stage_;
  QPointer<CameraCalibrationSheet> self(this);
  runCheck(*model, [self, remembered, done = std::move(done)](CameraCheckResult result) {
    if (self && self->shown()) {
      self->checkResult_ = std::move(result);
      self->reveal("checkVerdict");
      self->setStage(remembered);
    }
    if (done) done();
  });
}

// Photographs the bed, burns two marks and photographs it again, so the engine can look for the
// marks by comparing both sets. Failures also arrive as a result, which gives the caller one
// callback for every outcome.
void CameraCalibrationSheet::runCheck(Json model, Then<CameraCheckResult> done) {
  cancelled_ = false;
  QPointer<CameraCalibrationSheet> self(this);
  auto finished = std::make_shared<Then<CameraCheckResult>>(std::move(done));
  Fail fail = [self, finished](std::string sentence) {
    const bool cancelled = !self || self->cancelled_;
    (*finished)(CameraCheckResult::failed(cancelled ? camera_check::cancelled : std::move(sentence)));
  };
  if (!working("Fixing the camera's focus…", fail)) return;
  // The focus value isn't needed here; the lock matters because all the pictures are then taken
  // with the same focus.
  lockFocus(
      [self, model, fail, finished](std::optional<std::int64_t>) {
        self->bedPictures(
            "before the check marks",
            [self, model, fail, finished](std::vector<std::string> before) {
              if (!self->working("Burning the check marks…", fail)) return;
              self->burnMarks(
                  "Camera check", "cameraCheckJob",
                  [self, model, before, fail, finished] {
                    self->bedPictures(
                        "of the check marks",
                        [self, model, before, fail, finished](std::vector<std::string> after) {
                          if (!self->working("Looking for the check marks…", fail)) return;
                          self->afterDrawn([self, model, before, after, fail, finished] {
                            const QSizeF area = self->bed();
                            try {
                              Json answer = self->state_.engine().call(
                                  "checkCamera", {{"model", model}, {"width", area.width()}, {"height", area.height()},
                                                  {"before", before}, {"after", after}});
                              (*finished)(CameraCheckResult::fromEngine(answer));
                            } catch (const std::exception& failure) {
                              fail(failure.what());
                            }
                          });
                        },
                        fail);
                  },
                  fail);
            },
            fail);
      },
      fail);
}

// ---- opening, confirming, closing

void CameraCalibrationSheet::open() {
  if (!bridge_ || bridge_->disposed()) return;
  QPointer<CameraCalibrationSheet> self(this);
  // The stored models are synchronised with the bridge first, so hasStoredModel() below already
  // knows of one that came from there.
  CameraCalibrations::sync(state_.prefs(), *bridge_, [self] {
    if (!self || !self->shown()) return;
    self->rebuild();
    if (!self->lineup_) return;
    const QString mode = *self->lineup_;
    // With a stored model "check" goes straight to the test burn. Without one it lines up from
    // dots already on the card, then checks that result.
    if (mode == "check" && self->hasStoredModel()) return self->startCheck();
    self->calibrate(false, [self, mode] {
      // The callback also comes after a failure or a cancel, so only the done stage leads on to
      // using or checking the model.
      if (!self || !self->shown() || self->stage_ != Stage::done) return;
      if (mode == "use") self->use();
      else if (mode == "check") self->startCheck();
    });
  });
}

void CameraCalibrationSheet::confirmBurn() {
  // The cast drops the fraction, so 25.9 reads "25 %", and the clamp applies to this text alone.
  const QString message = "The laser burns " + QString::number(dotCount()) + " small dots across the whole bed at " +
                          QString::number(static_cast<long long>(std::clamp(power(), 0.0, 100.0))) +
                          " % power. Make sure the bed is covered with card or thin plywood and the lid is closed.";
  QPointer<CameraCalibrationSheet> self(this);
  whenDone(this, widgets::confirm(this, "Burn the calibration dots?", message, "Burn the dots",
                                         widgets::ConfirmLook::cautious), [self](bool chosen) {
    // The sheet may have closed while the question was open, so a yes counts only if it is still
    // shown.
    if (chosen && self && self->shown()) self->calibrate(true);
  });
}

void CameraCalibrationSheet::confirmCheck() {
  const QString message = "The laser burns two small dots between the calibration dots at " +
                          QString::number(static_cast<long long>(std::clamp(power(), 0.0, 100.0))) +
                          " % power, and Morv looks where they landed. Leave the card where it is and the lid closed.";
  QPointer<CameraCalibrationSheet> self(this);
  whenDone(this, widgets::confirm(this, "Burn two check marks?", message, "Burn the check marks",
                                         widgets::ConfirmLook::cautious), [self](bool chosen) {
    if (chosen && self && self->shown()) self->startCheck();
  });
}

void CameraCalibrationSheet::cancel() {
  // The stage as the header was built: a step that runs is stopped first.
  if (headerKey_.startsWith("working")) {
    // Set before the stop request, so callbacks still on their way end at their next check instead
    // of starting another step. The request is sent in every working step, not just while burning,
    // and the sheet closes without waiting for the answer.
    cancelled_ = true;
    if (bridge_ && !bridge_->disposed())
      bridge_->perform([](BridgeClient& client, auto finished) {
        client.stop([finished](BridgeResult<BridgeDone> answer) { finished(answer.error); });
      }, [](std::optional<std::string>) {});
  }
  close();
}

void CameraCalibrationSheet::close() {
  if (closed_) return;
  // Set before dismissing, so shown() is already false for anything that runs during it, and a
  // second call returns at once.
  closed_ = true;
  overlay_.dismiss();
}

// ---- on screen

QRect CameraCalibrationSheet::placeIn(const QSize& area) const {
  const int width = std::max(0, std::min(int(greatestWidth), area.width()));
  QLayout* inset = content_->layout();
  // Wrapped text gets taller as the sheet gets narrower, so the height is asked for at the chosen
  // width when the layout supports it.
  const int bodyHeight = inset->hasHeightForWidth() ? inset->totalHeightForWidth(width) : inset->totalSizeHint().height();
  // At most nine tenths of the area, beyond which the body scrolls. In 1000 by 800 a body of 500
  // gives a sheet 560 by 552 at 220, 124; a body of 900 is held to 720.
  const int height = std::min(headerHeight + bodyHeight, int(std::floor(0.9 * area.height())));
  return {(area.width() - width) / 2, (area.height() - height) / 2, width, height};
}

void CameraCalibrationSheet::rebuild() {
  // Several changes in one turn share a single rebuild.
  if (rebuildQueued_) return;
  rebuildQueued_ = true;
  // On a later turn: the control whose tap set this off may be one of those
  // rebuilt.
  QTimer::singleShot(0, this, [this] {
    // Cleared before building, so a change made during the build can queue the next one.
    rebuildQueued_ = false;
    if (closed_) return;
    buildHeader();
    buildBody();
  });
}

void CameraCalibrationSheet::buildHeader() {
  const bool done = stage_ == Stage::done;
  // Setup and failed share one header. Comparing this key leaves the buttons alone while only the
  // message changes from step to step, and cancel() reads it to tell whether a step was running.
  const QString key = QString(stage_ == Stage::working ? "working" : done ? "done" : "setup") +
                      (done && model_.is_object() ? "+model" : "");
  if (key == headerKey_) return;
  headerKey_ = key;
  QLayout* row = header_->layout();
  // Deleting a layout item doesn't delete its widget, so each is deleted by itself.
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
  // The title's own width is ignored, so a narrow sheet squeezes the title and not the buttons.
  title_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  row->addWidget(left);
  row->addWidget(title_);
  static_cast<QHBoxLayout*>(row)->setStretchFactor(title_, 1);
  // The old button was deleted with the row above, so the pointer must not outlive it when no new
  // one is made.
  use_ = nullptr;
  if (done && model_.is_object()) {
    auto* use = new HeaderButton("Use This", true, header_);
    use->setObjectName("sheetAction");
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

// Only the pointer is kept until the next build, so pass a string literal. A later call replaces
// an earlier one.
void CameraCalibrationSheet::reveal(const char* name) { reveal_ = name; }

// Once the new body is laid out: a step's result may sit below the fold.
void CameraCalibrationSheet::revealNow() {
  // Taken and cleared in one go, so later rebuilds don't scroll the user back to the same place.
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

void CameraCalibrationSheet::showBurnProgress() {
  if (!burnProgress_) return;
  const BridgeMachine* machine = bridge_ && !bridge_->disposed() && bridge_->status() ? &bridge_->status()->machine : nullptr;
  // The job must carry the name of the burn under way; otherwise the lines of an earlier job would
  // be counted as ours. Until it appears the label is hidden.
  const bool ours = machine && machine->job && machine->job->name == burning_;
  burnProgress_->setText(ours ? bridge_view::linesDone(*machine->job) : QString());
  burnProgress_->setVisible(ours);
}

QString CameraCalibrationSheet::key() {
  // Whatever the body shows must be in here or be refreshed some other way, else its change isn't
  // drawn. The line count is left out because showBurnProgress() writes it, and power because its
  // field clears builtKey_.
  QString key = QString::number(int(stage_)) + "|" + message_ + "|" + problem_ + "|" + (laserFree() ? "free" : "busy") +
                "|" + (hasStoredModel() ? "stored" : "none") + "|" + QString::number(dotCount()) + "|" +
                qt(burning_);
  if (checkResult_) key += "|" + qt(checkResult_->verdict().sentence);
  return key;
}

void CameraCalibrationSheet::setLive(bool on, int index) {
  if (!on) {
    delete live_.data();
    return;
  }
  // A live picture already in place is kept, so a change of step doesn't interrupt the camera
  // view.
  if (live_ || !bridge_ || bridge_->disposed()) return;
  CameraFeed& feed = bridge_->camera();
  auto* picture = new CameraPicture(feed);
  picture->setObjectName("lineUpCamera");
  live_ = new CameraWatching(feed, picture);
  column_->insertWidget(index, live_);
}

void CameraCalibrationSheet::buildBody() {
  const QString wanted = key();
  // Even with nothing to rebuild, a place asked for by reveal() is still scrolled to.
  if (wanted == builtKey_) return revealNow();
  builtKey_ = wanted;
  layBody();
  revealNow();
}

void CameraCalibrationSheet::layBody() {
  const bool free = laserFree();

  // Puts a fresh, empty widget where the old one was and returns its layout. Only the parts above
  // and below change, which leaves the live picture between them untouched. replaceWidget() hands
  // back the old layout item, and the old widget has to be deleted separately.
  auto replace = [this](QWidget*& slot) {
    auto* fresh = new QWidget;
    auto* layout = new QVBoxLayout(fresh);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    delete column_->replaceWidget(slot, fresh);
    delete slot;
    slot = fresh;
    return layout;
  };
  QVBoxLayout* upper = replace(upper_);
  // The done view shows the engine's preview instead, so the live picture is removed there.
  setLive(stage_ != Stage::done, 1);
  QVBoxLayout* lower = replace(lower_);

  if (stage_ == Stage::done) {
    if (!preview_.isNull()) {
      upper->addSpacing(12);
      upper->addWidget(new PreviewBox(preview_, bed(), gridPoints()));
    }
    lower->addWidget(header("Lined up"));
    std::vector<QWidget*> rows;
    auto integer = [&](const char* key) -> QString {
      if (!model_.contains(key) || !model_[key].is_number()) return "0";
      return theme::fmt(model_[key].get<double>());
    };
    rows.push_back(valueRow("Dots found", integer("dots") + " of " + QString::number(dotCount()), "lineUpDots"));
    auto twoDecimals = [&](const char* key) {
      return QString::number(model_.contains(key) && model_[key].is_number() ? model_[key].get<double>() : 0.0, 'f', 2);
    };
    rows.push_back(valueRow("Accuracy", "± " + twoDecimals("rmsMM") + " mm", "lineUpAccuracy"));
    if (model_.contains("worstMM") && model_["worstMM"].is_number())
      rows.push_back(valueRow("Furthest dot", twoDecimals("worstMM") + " mm off", "lineUpWorst"));
    // The row appears only if the model records a focus; a value that isn't a number is shown as
    // its JSON text.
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

  // Doesn't return: the failed view is the setup view with a warning on top, so the user can try
  // again at once.
  if (stage_ == Stage::failed) {
    upper->addSpacing(12);
    upper->addWidget(new widgets::GroupCard({warningRow(problem_, "lineUpProblem")}));
  }
  // The last thing in the upper part, so it heads the live picture that follows it in the column.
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
    // burning_ is set only during a burn, so other steps show just the spinner and their message.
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
    // Fills the new label now instead of leaving it blank until the bridge next reports a change.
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
  auto* powerField = new widgets::NumberField("Power", power(), "%", 1.0, [this](double value) {
    state_.reportSave(state_.prefs().set("camera.cal.power", std::clamp(value, 1.0, 100.0)));
    // Power isn't part of key(), so the key is emptied to force the rebuild. The new field then
    // shows what was stored: 140 typed comes back as 100.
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
  // Offered here only for a stored model, since there is nothing to check before the first
  // line-up.
  if (hasStoredModel()) lower->addWidget(checkSection("Or check the camera as it's lined up now", nullptr));
}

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
      // A good and a bad verdict use the same name, so startCheck() can scroll to either.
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

namespace camera_alignment {

QFuture<void> showCameraCalibration(QWidget* context, BridgeController& bridge, std::optional<QString> lineup) {
  // Returns a finished future, so whoever waits for the sheet to close goes on at once. It is
  // handled here because the application state is read from the context.
  if (!context) {
    QPromise<void> nothing;
    nothing.start();
    nothing.finish();
    return nothing.future();
  }
  return showCameraCalibration(context, AppScope::read(context), bridge, std::move(lineup));
}

QFuture<void> showCameraCalibration(QWidget* context, AppState& state, BridgeController& bridge,
                                    std::optional<QString> lineup) {
  // A QPromise can't be copied; sharing it keeps it alive in the closed handler after this
  // function has returned.
  auto promise = std::make_shared<QPromise<void>>();
  promise->start();
  QFuture<void> future = promise->future();
  if (!context) {
    promise->finish();
    return future;
  }
  // Overlay and sheet need each other: the overlay takes the placing function before the sheet
  // exists. The holder is filled in afterwards, and until then, or once the sheet is gone, the
  // place is an empty rectangle.
  auto holder = std::make_shared<QPointer<CameraCalibrationSheet>>();
  auto* overlay = new widgets::Overlay(
      context->window(), [holder](const QSize& area) { return *holder ? (*holder)->placeIn(area) : QRect(); }, nullptr);
  // Only the header's buttons close it: a stray click must not drop a line-up.
  overlay->setOnOutside([] {});
  QObject::connect(overlay, &widgets::Overlay::closed, [promise] { promise->finish(); });
  auto* sheet = new CameraCalibrationSheet(*overlay, state, bridge, std::move(lineup));
  *holder = sheet;
  overlay->setPanel(sheet);
  QPointer<CameraCalibrationSheet> opened(sheet);
  // Opened a turn later, after the sheet has been put into the overlay and the caller has its
  // future.
  QTimer::singleShot(0, sheet, [opened] {
    if (opened) opened->open();
  });
  return future;
}

}  // namespace camera_alignment
