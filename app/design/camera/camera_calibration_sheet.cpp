/*
 * Runs the line-up and the check as chains of callbacks on the sheet's thread: fix the focus, park
 * the head and take pictures, burn if asked, wait for the job, then let the engine compare the
 * pictures. Each step takes a continuation for success and one for failure, and most steps pass
 * through working(), which stops the chain once the sheet is cancelled or gone from view. The
 * callbacks hold the sheet by QPointer because answers can arrive after it is deleted. The results
 * land in model_, preview_ and checkResult_, and setStage has the sheet redrawn from them.
 */
#include "app/design/camera/camera_calibration_sheet.hpp"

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

constexpr const char* tookTooLong = "The dots took far longer to burn than expected.";

QString qt(const std::string& text) { return QString::fromStdString(text); }

std::string lowerCase(std::string text) {
  // tolower is defined only for values that fit an unsigned char, so the parameter type keeps
  // bytes above 127 from arriving as negative numbers.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return text;
}

// Calls then with the future's result on the context's thread. The watcher is a child of the
// context, so if the context goes first, the callback never runs.
template <class T, class Then>
void whenDone(QObject* context, QFuture<T> future, Then then) {
  auto* watcher = new QFutureWatcher<T>(context);
  QObject::connect(watcher, &QFutureWatcherBase::finished, context, [watcher, then = std::move(then)]() mutable {
    watcher->deleteLater();
    then(watcher->result());
  });
  // Set after the connection is made, so a future that has already finished is still reported.
  watcher->setFuture(future);
}

}  // namespace

namespace camera_alignment {

// waitForJob puts these labels, in lower case, at the end of its failure sentence, so each must
// read well there.
QString jobStateLabel(BridgeJobState state) {
  switch (state) {
    case BridgeJobState::pausedOnError: return "Held after an error";
    case BridgeJobState::stopped: return "Stopped";
    case BridgeJobState::alarmed: return "Ended by an alarm";
    case BridgeJobState::interrupted: return "Interrupted";
    case BridgeJobState::running: return "Running";
    case BridgeJobState::paused: return "Paused";
    case BridgeJobState::completed: return "Completed";
    // Leaves the switch for the return below, which also covers a value outside the enum. Without
    // a default branch, a compiler that checks enum switches can point out a newly added state.
    case BridgeJobState::unknown: break;
  }
  return "Unknown";
}

}  // namespace camera_alignment

// ---- values

bool CameraCalibrationSheet::shown() const { return !closed_ && !overlay_.dismissed(); }

// Without a bridge or a status from it the answer is no, so burning isn't offered on a guess. The
// machine must be connected and its controller must be "none".
bool CameraCalibrationSheet::laserFree() const {
  if (!bridge_ || bridge_->disposed() || !bridge_->status()) return false;
  const BridgeMachine& machine = bridge_->status()->machine;
  return machine.connected && machine.controller == "none";
}

QSizeF CameraCalibrationSheet::bed() const {
  const auto [width, height] = state_.underlay().parkingBed();
  return {width, height};
}

// In percent, with 25 until the user has stored a value.
double CameraCalibrationSheet::power() const { return state_.prefs().number("camera.cal.power").value_or(25); }
double CameraCalibrationSheet::speed() const { return state_.prefs().number("camera.cal.speed").value_or(1500); }
// The laser's greatest power value, sent to the engine beside the percentage; 1000 stands in when
// the laser gives none.
double CameraCalibrationSheet::fullPower() const { return state_.laser().maxPower().value_or(1000); }

std::string CameraCalibrationSheet::bridgeKey() const { return bridge_ ? bridge_->bridgeName() : std::string(); }

bool CameraCalibrationSheet::hasStoredModel() const {
  return bridge_ && CameraCalibrations::load(state_.prefs(), bridgeKey()).has_value();
}

// Asks the engine once and keeps the answer. Null means not asked yet, while an empty object means
// the engine failed or answered with something else, so a failure isn't asked again on every body
// build.
const Json& CameraCalibrationSheet::grid() {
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

// Columns times rows, so 5 by 4 gives 20. A count that is missing, negative or not an integer
// becomes 0, and so does the product.
int CameraCalibrationSheet::dotCount() {
  const Json& dots = grid();
  auto whole = [&](const char* key) {
    return dots.contains(key) && dots[key].is_number_integer() ? std::clamp<std::int64_t>(dots[key].get<std::int64_t>(), 0, 100000) : 0;
  };
  return int(whole("columns") * whole("rows"));
}

// Entries that aren't at least two numbers are skipped, so the list can be shorter than dotCount
// says.
std::vector<QPointF> CameraCalibrationSheet::gridPoints() {
  std::vector<QPointF> points;
  const Json& dots = grid();
  if (!dots.contains("points") || !dots["points"].is_array()) return points;
  for (const Json& point : dots["points"])
    if (point.is_array() && point.size() >= 2 && point[0].is_number() && point[1].is_number())
      points.emplace_back(point[0].get<double>(), point[1].get<double>());
  return points;
}

// ---- the steps

void CameraCalibrationSheet::setStage(Stage stage) {
  stage_ = stage;
  rebuild();
  emit stageChanged();
}

// The gate before a step. On false it has already called fail, so the caller must simply return;
// calling fail again would finish the chain twice.
bool CameraCalibrationSheet::working(const QString& text, const Fail& fail) {
  if (cancelled_ || !shown()) {
    fail(camera_moves::abandoned);
    return false;
  }
  message_ = text;
  setStage(Stage::working);
  return true;
}

// Fixes the focus before any picture, so all pictures of a run are taken with the same one. The
// value passed on may be empty even on success.
void CameraCalibrationSheet::lockFocus(Then<std::optional<std::int64_t>> then, Fail fail) {
  if (!bridge_ || bridge_->disposed()) return fail(bridge_sentence::unreachable);
  QPointer<CameraCalibrationSheet> self(this);
  bridge_->client().lockCameraFocus([self, then = std::move(then), fail = std::move(fail)](BridgeResult<BridgeCamera> camera) {
    // With the sheet gone neither continuation runs, so those further along the chain can use self
    // without checking it again.
    if (!self) return;
    if (!camera.ok()) return fail(camera.error->sentence());
    then(camera.value->focus);
  });
}

// Collects one picture per parking corner, in base64. The word in what completes the message on
// screen, as in "Taking a picture before…".
void CameraCalibrationSheet::bedPictures(const std::string& what, Then<std::vector<std::string>> then, Fail fail) {
  picturesFrom(0, what, {}, std::move(then), std::move(fail));
}

// Handles one corner and calls itself for the next from the picture's callback, since nothing here
// may block. Index 0 is back left, 1 is back right, and 2 ends the walk with both pictures in that
// order.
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
        if (!self->working(qt("Taking a picture " + what + "…"), fail)) return;
        if (!self->bridge_ || self->bridge_->disposed()) return fail(bridge_sentence::unreachable);
        CameraMoves::freshFrame(
            *self->bridge_,
            [self, index, what, taken = std::move(taken), then = std::move(then),
             fail = std::move(fail)](BridgeResult<std::string> picture) mutable {
              if (!self) return;
              if (!picture.ok()) return fail(picture.error->sentence());
              // The picture is raw bytes and has to travel inside JSON to the engine, hence
              // base64.
              taken.push_back(QByteArray::fromStdString(*picture.value).toBase64().toStdString());
              self->picturesFrom(index + 1, what, std::move(taken), std::move(then), std::move(fail));
            },
            self->timing.moves);
      },
      timing.moves, [self] { return self && !self->cancelled_ && self->shown(); });
}

// Sends a job to the laser and follows it to its end. The job needs a "text" entry; one that is
// missing or can't be read goes to fail before anything reaches the bridge.
void CameraCalibrationSheet::burn(const std::string& name, const Json& job, Next then, Fail fail) {
  PendingJob lines;
  double seconds = 0;
  try {
    lines = PendingJob::fromText(state_.engine(), name, job.at("text").get<std::string>());
    if (job.contains("estimatedSeconds") && job["estimatedSeconds"].is_number())
      seconds = job["estimatedSeconds"].get<double>();
  } catch (const std::exception& failure) {
    return fail(failure.what());
  }
  // This comes before the clamp because clamp hands NaN straight through. An infinite estimate
  // also counts as none.
  if (!std::isfinite(seconds)) seconds = 0;
  // A year at most: a wild estimate must not overflow the clock.
  seconds = std::clamp(seconds, 0.0, 3.2e7);
  // Three times the estimate plus two minutes: 40 seconds allow 240, and a job without an estimate
  // gets 120.
  const auto allowed = std::chrono::milliseconds(std::llround((seconds * 3 + 120) * 1000));
  if (!bridge_ || bridge_->disposed()) return fail(bridge_sentence::unreachable);
  QPointer<CameraCalibrationSheet> self(this);
  // While the burn runs, the working view offers STOP and counts its lines.
  burning_ = name;
  rebuild();
  // Runs before either continuation, so burning_ is already empty when the next step sets its
  // message and the view no longer offers STOP.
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
                 // The deadline starts here, once the bridge has accepted the job, so the time
                 // spent sending it isn't counted.
                 self->waitForJob(name, self->timing.now() + allowed, std::move(then), std::move(fail));
               });
}

// Has the engine write the job for the dots or for the check marks, depending on the command, then
// burns it. The name is what waitForJob and the progress line recognise the job by.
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

// Polls the bridge until the job ends: check the deadline, wait jobPoll, refresh, look at the
// state, and start over with the same deadline. Exactly one of the continuations is called as long
// as the sheet lives.
void CameraCalibrationSheet::waitForJob(std::string name, std::chrono::steady_clock::time_point deadline, Next then,
                                        Fail fail) {
  if (timing.now() >= deadline) return fail(tookTooLong);
  QPointer<CameraCalibrationSheet> self(this);
  QTimer::singleShot(timing.jobPoll, this, [self, name, deadline, then = std::move(then), fail = std::move(fail)]() mutable {
    if (!self) return;
    // calibrate and runCheck go by cancelled_ and not by this text, so it isn't shown as a
    // problem.
    if (self->cancelled_) return fail("cancelled");
    if (!self->bridge_ || self->bridge_->disposed()) return fail(bridge_sentence::unreachable);
    self->bridge_->refresh([self, name, deadline, then = std::move(then), fail = std::move(fail)]() mutable {
      if (!self) return;
      if (!self->bridge_ || self->bridge_->disposed()) return fail(bridge_sentence::unreachable);
      const auto& status = self->bridge_->status();
      const std::optional<BridgeJob>* job = status ? &status->machine.job : nullptr;
      // Right after the start the status can still hold no job or an earlier one. That counts as
      // not there yet, and only the deadline ends the wait.
      if (!job || !*job || (*job)->name != name) return self->waitForJob(name, deadline, std::move(then), std::move(fail));
      switch ((*job)->state) {
        case BridgeJobState::completed: return then();
        case BridgeJobState::running:
        // A pause may be resumed, so it keeps waiting, but its time counts towards the deadline.
        case BridgeJobState::paused: return self->waitForJob(name, deadline, std::move(then), std::move(fail));
        // Held after an error, stopped, alarmed, interrupted and unknown all end the wait as a
        // failure, for example "The dots didn't finish burning: ended by an alarm."
        default: break;
      }
      std::string sentence = "The dots didn't finish burning: " +
                             lowerCase(camera_alignment::jobStateLabel((*job)->state).toStdString());
      if ((*job)->message && !(*job)->message->empty()) sentence += " — " + *(*job)->message;
      fail(sentence + ".");
    });
  });
}

// The engine calls that follow hold up this thread until they return. The delay lets the queued
// rebuild and its painting happen first, so the new message is on screen meanwhile.
void CameraCalibrationSheet::afterDrawn(Next then) {
  QPointer<CameraCalibrationSheet> self(this);
  QTimer::singleShot(timing.drawn, this, [self, then = std::move(then)] {
    if (self) then();
  });
}

// ---- the line-up

void CameraCalibrationSheet::calibrate(bool withBurn, std::function<void()> done) {
  cancelled_ = false;
  // The old verdict belongs to the line-up being replaced.
  checkResult_.reset();
  // Shared because both the failure path and the success path hold it, and they are copied into
  // many callbacks.
  auto finished = std::make_shared<std::function<void()>>(std::move(done));
  QPointer<CameraCalibrationSheet> self(this);
  Fail fail = [self, finished](std::string sentence) {
    if (self && self->shown()) {
      // A cancelled run goes back to setup without a problem text; any other failure is shown and
      // scrolled to.
      if (self->cancelled_) {
        self->setStage(Stage::setup);
      } else {
        self->problem_ = qt(sentence);
        self->reveal("lineUpProblem");
        self->setStage(Stage::failed);
      }
    }
    if (*finished) (*finished)();
  };
  if (!working("Fixing the camera's focus…", fail)) return;
  lockFocus(
      [self, withBurn, fail, finished](std::optional<std::int64_t> focus) {
        // The common end of both ways: pictures of the dots, then the engine. As a value it can be
        // called at once or handed on as what follows the burn.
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
              // Must be stored before the burn starts, since the bare card can't be photographed
              // afterwards.
              self->before_ = std::move(before);
              if (!self->working("Burning the dots…", fail)) return;
              self->burnMarks("Camera calibration", "cameraDotsJob", [lookAtDots] { lookAtDots("after"); }, fail);
            },
            fail);
      },
      fail);
}

// Gives the pictures to the engine and moves to done with the model it returns. Nothing is saved
// yet; that is left to use().
void CameraCalibrationSheet::finishCalibration(std::optional<std::int64_t> focus, std::vector<std::string> after,
                                               Fail fail, Next done) {
  if (!working("Finding the dots…", fail)) return;
  QPointer<CameraCalibrationSheet> self(this);
  afterDrawn([self, focus, after = std::move(after), fail, done] {
    const QSizeF size = self->bed();
    Json arguments{{"width", size.width()}, {"height", size.height()}, {"after", after}};
    // Sent whenever this sheet has taken pictures before a burn, which includes an earlier run.
    // Otherwise the engine gets only the later pictures.
    if (self->before_) arguments["before"] = *self->before_;
    if (focus) arguments["focus"] = *focus;
    Json answer;
    std::optional<QImage> picture;
    try {
      answer = self->state_.engine().call("calibrateCamera", arguments);
      // Checked before anything is stored, so an unreadable answer goes to the failed stage and
      // leaves the previous model_ in place.
      if (!answer.is_object() || !answer.contains("model") || !answer["model"].is_object())
        throw std::runtime_error("The engine's line-up couldn't be read.");
      if (answer.contains("preview") && answer["preview"].is_object())
        picture = camera_alignment::engineImage(answer["preview"]);
    } catch (const std::exception& failure) {
      return fail(failure.what());
    }
    if (self->shown()) {
      self->model_ = std::move(answer["model"]);
      // A missing preview becomes a null image, which the body takes as no picture to show.
      self->preview_ = picture ? std::move(*picture) : QImage();
      self->reveal("lineUpResult");
      self->setStage(Stage::done);
    }
    // Called even when the sheet is no longer shown, so whoever waits for the run hears that it is
    // over.
    done();
  });
}

// Stores the new model for this bridge, turns on the camera picture under the designs and closes
// the sheet. Without a model or a bridge it does nothing.
void CameraCalibrationSheet::use() {
  if (!model_.is_object() || !bridge_ || bridge_->disposed()) return;
  Json copy = model_;
  // cameraHeight is carried over from the stored calibration, because saving the copy without it
  // would lose that value.
  if (auto stored = CameraCalibrations::load(state_.prefs(), bridgeKey());
      stored && stored->is_object() && stored->contains("cameraHeight"))
    copy["cameraHeight"] = (*stored)["cameraHeight"];
  CameraCalibrations::saveShared(state_.prefs(), copy, *bridge_);
  state_.underlay().setEnabled(true);
  close();
}

// ---- the check

void CameraCalibrationSheet::startCheck(std::function<void()> done) {
  std::optional<Json> model;
  if (model_.is_object()) model = model_;
  else model = CameraCalibrations::load(state_.prefs(), bridgeKey());
  if (!model) {
    if (done) done();
    return;
  }
  // The check goes through the working stage, so the stage it started from is kept and restored. A
  // check made under a finished line-up returns to that result with the verdict added.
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

// Burns two marks and asks the engine whether the model finds them where they were burned.
// Failures also arrive through done, as a failed result, so the caller has one path to handle.
void CameraCalibrationSheet::runCheck(Json model, Then<CameraCheckResult> done) {
  cancelled_ = false;
  QPointer<CameraCalibrationSheet> self(this);
  auto finished = std::make_shared<Then<CameraCheckResult>>(std::move(done));
  Fail fail = [self, finished](std::string sentence) {
    const bool cancelled = !self || self->cancelled_;
    (*finished)(CameraCheckResult::failed(cancelled ? camera_check::cancelled : std::move(sentence)));
  };
  if (!working("Fixing the camera's focus…", fail)) return;
  // The focus value isn't needed here, but the lock is: the pictures before and after the marks
  // should differ by the marks and not by the focus.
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
  CameraCalibrations::sync(state_.prefs(), *bridge_, [self] {
    if (!self || !self->shown()) return;
    // The sync may have brought in a stored model, which adds the check section to the setup view.
    self->rebuild();
    if (!self->lineup_) return;
    const QString mode = *self->lineup_;
    // A stored model can be checked directly. Without one, "check" goes on below, lines up first
    // and then checks the new model.
    if (mode == "check" && self->hasStoredModel()) return self->startCheck();
    // Uses the dots already on the card, so opening the sheet this way burns none. The follow-up
    // runs only if the line-up reached done; a mode other than "use" or "check" ends with the
    // result on screen.
    self->calibrate(false, [self, mode] {
      if (!self || !self->shown() || self->stage_ != Stage::done) return;
      if (mode == "use") self->use();
      else if (mode == "check") self->startCheck();
    });
  });
}

// The question names the number of dots and the power, held to 0 to 100 and cut to a whole number,
// so 25.7 reads as 25.
void CameraCalibrationSheet::confirmBurn() {
  const QString message = "The laser burns " + QString::number(dotCount()) + " small dots across the whole bed at " +
                          QString::number(static_cast<long long>(std::clamp(power(), 0.0, 100.0))) +
                          " % power. Make sure the bed is covered with card or thin plywood and the lid is closed.";
  QPointer<CameraCalibrationSheet> self(this);
  whenDone(this, widgets::confirm(this, "Burn the calibration dots?", message, "Burn the dots",
                                         widgets::ConfirmLook::cautious), [self](bool chosen) {
    // The answer can come after the sheet has closed, so both are checked before the laser is
    // started.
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
  // No later step begins; one under way, or one the header still shows as
  // under way, is stopped with the laser's stop (a jog is cut short too).
  cancelled_ = true;
  // A cancel at setup or on a result sends no stop, so it doesn't disturb a job that isn't this
  // sheet's.
  if (stage_ == Stage::working || headerKey_.startsWith("working")) {
    if (bridge_ && !bridge_->disposed())
      bridge_->perform([](BridgeClient& client, auto finished) {
        client.stop([finished](BridgeResult<BridgeDone> answer) { finished(answer.error); });
      }, [](std::optional<std::string>) {});
  }
  close();
}

// Can be called more than once. closed_ is set before the overlay is dismissed, so anything the
// dismissal sets off already finds the sheet not shown.
void CameraCalibrationSheet::close() {
  if (closed_) return;
  closed_ = true;
  overlay_.dismiss();
}

namespace camera_alignment {

QFuture<void> showCameraCalibration(QWidget* context, BridgeController& bridge, std::optional<QString> lineup) {
  // Without a widget there is no window to open in, so the caller gets a future that has already
  // finished and needn't treat this case apart.
  if (!context) {
    QPromise<void> nothing;
    nothing.start();
    nothing.finish();
    return nothing.future();
  }
  return showCameraCalibration(context, AppScope::read(context), bridge, std::move(lineup));
}

// The future finishes when the overlay closes, however that came about, and carries no result.
// Callers see what was decided from the stored calibration.
QFuture<void> showCameraCalibration(QWidget* context, AppState& state, BridgeController& bridge,
                                    std::optional<QString> lineup) {
  auto promise = std::make_shared<QPromise<void>>();
  promise->start();
  QFuture<void> future = promise->future();
  if (!context) {
    promise->finish();
    return future;
  }
  // The overlay needs its placing function before the sheet exists, and the sheet needs the
  // overlay to be built. This shared pointer is filled in between; until then the place is an
  // empty rectangle.
  auto holder = std::make_shared<QPointer<CameraCalibrationSheet>>();
  auto* overlay = new widgets::Overlay(
      context->window(), [holder](const QSize& area) { return *holder ? (*holder)->placeIn(area) : QRect(); }, nullptr);
  // Only the header's buttons close it: a stray click must not drop a line-up.
  overlay->setOnOutside([] {});
  QObject::connect(overlay, &widgets::Overlay::closed, [promise] { promise->finish(); });
  auto* sheet = new CameraCalibrationSheet(*overlay, state, bridge, std::move(lineup));
  *holder = sheet;
  // Escape is the header's Cancel, at every step.
  overlay->setOnEscape([holder] {
    if (*holder) (*holder)->cancel();
  });
  overlay->setPanel(sheet);
  QPointer<CameraCalibrationSheet> opened(sheet);
  // Started a turn later, when the sheet is in its overlay and the caller already holds the
  // future. With the sheet as the timer's context, it won't fire once the sheet is gone.
  QTimer::singleShot(0, sheet, [opened] {
    if (opened) opened->open();
  });
  return future;
}

}  // namespace camera_alignment
