/*
 * Keeps a picture of the empty bed for each bridge and has the engine compare it with a fresh one
 * to find the material lying there. Both jobs run the same chain: park the head in the user's
 * corner, ask for a frame taken after the head stopped, then store it or hand both pictures to the
 * engine. Remembering has to come first, since finding ends early without a stored picture or a
 * camera model. Progress and problems reach the screen through set(), and the done callback
 * follows the last of them.
 */
#include "app/design/camera/material_finding.hpp"

#include <fcntl.h>

#include <QByteArray>
#include <QPointer>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "app/base/engine.hpp"
#include "app/base/json_file.hpp"
#include "app/design/camera/camera_alignment.hpp"
#include "app/design/camera/camera_calibrations.hpp"
#include "app/laser/bridge/bridge_controller.hpp"
#include "app/state/app_state.hpp"
#include "app/state/pending_job.hpp"

namespace material_finding {

QString emptyBedName(const QString& bridgeKey) {
  // A key "Shop laser 2" gives "empty-bed-Shop-laser-2.jpg". Slashes and dots become "-" too, so
  // the name stays a single file inside the folder.
  QString name = "empty-bed-";
  // Unit by unit: a character outside the Basic Multilingual Plane is two
  // surrogates, neither a letter, so it becomes "--".
  for (QChar unit : bridgeKey) name += unit.isLetterOrNumber() ? unit : QChar('-');
  return name + ".jpg";
}

}  // namespace material_finding

namespace {

constexpr const char* noModel = "Line up the camera first.";
constexpr const char* noEmptyBed = "Take the material off the bed and tap Remember the Empty Bed first.";
constexpr const char* nothingFound =
    "No material showed up. Check it's in the camera's view, and that the empty bed was remembered with nothing on "
    "it.";

// The callback is optional, and calling an empty std::function would throw.
void finish(const std::function<void()>& done) {
  if (done) done();
}

// Written whole to a ".part" file, flushed to the disk, then renamed onto
// the picture, so a failed write leaves the old picture in place.
std::string keepPicture(const std::filesystem::path& file, const std::string& bytes) {
  std::filesystem::path part = file;
  part += ".part";
  // O_TRUNC drops whatever an interrupted write left in the ".part" file.
  int descriptor = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  // errno is read straight after the failed open, before another call can overwrite it; strerror()
  // below expects the same kind of number from the replacing step.
  int failure = descriptor < 0 ? errno : json_file::replaceWithTemporary(descriptor, part, file, bytes);
  if (failure == 0) return {};
  return "The picture of the empty bed couldn't be saved in " + file.parent_path().string() + ": " +
         std::strerror(failure) + ".";
}

std::string readPicture(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  // A file that can't be opened puts the stream in a failed state, which is what ends here.
  if (!in) throw std::runtime_error("The picture of the empty bed couldn't be read from " + file.string() + ".");
  return bytes.str();
}

std::string base64(const std::string& bytes) {
  // fromRawData() doesn't copy, which works because the bytes outlive this one expression.
  return QByteArray::fromRawData(bytes.data(), qsizetype(bytes.size())).toBase64().toStdString();
}

}  // namespace

std::filesystem::path CameraUnderlay::emptyBedFile(const std::string& bridgeKey) const {
  const std::filesystem::path folder = state_.dir() / "Camera";
  std::error_code ignored;  // a folder that can't be made fails the write that follows, with its sentence
  std::filesystem::create_directories(folder, ignored);
  return folder / material_finding::emptyBedName(QString::fromStdString(bridgeKey)).toStdString();
}

std::optional<std::filesystem::file_time_type> CameraUnderlay::emptyBedDate(const std::string& bridgeKey) const {
  std::error_code failed;
  // The error code form doesn't throw, so a bed that was never remembered simply has no date.
  auto date = std::filesystem::last_write_time(emptyBedFile(bridgeKey), failed);
  if (failed) return std::nullopt;
  return date;
}

void CameraUnderlay::set(Step step) {
  working_ = std::move(step.working);
  // A problem stays on screen until a step brings a new one or asks to clear it: {"Looking…"}
  // leaves it alone, while {nullopt, nullopt, true} wipes it.
  if (step.problem || step.clearProblem) problem_ = std::move(step.problem);
  emit changed();
}

void CameraUnderlay::forgetMaterial() {
  material_ = nullptr;
  emit changed();
}

std::optional<double> CameraUnderlay::cameraHeight(const std::string& bridgeKey) const {
  const std::optional<Json> model = CameraCalibrations::load(state_.prefs(), bridgeKey);
  // No answer means no model or no number in it, which callers can tell apart from a height of 0.
  if (!model) return std::nullopt;
  auto height = model->find("cameraHeight");
  if (height == model->end() || !height->is_number()) return std::nullopt;
  return height->get<double>();
}

void CameraUnderlay::setCameraHeight(BridgeController& bridge, double mm) {
  CameraCalibrations::setCameraHeight(state_.prefs(), bridge, mm);
  emit changed();
}

void CameraUnderlay::rememberEmptyBed(BridgeController& bridge, std::function<void()> done) {
  set({"Moving the head out of the way…", std::nullopt, true});
  // Settled before the head moves, so the picture is filed under the bridge the step began with.
  const std::filesystem::path file = emptyBedFile(bridge.bridgeName());
  const auto [width, height] = parkingBed();
  // Both the underlay and the bridge may be destroyed while the head travels; the pointers then
  // turn null and the callbacks can tell.
  QPointer<CameraUnderlay> self(this);
  QPointer<BridgeController> alive(&bridge);
  CameraMoves::park(
      bridge, park_corner::current(state_.prefs()), width, height,
      [self, alive, file, done = std::move(done)](std::optional<std::string> parked) {
        if (!self) return;
        if (parked) {
          self->set({std::nullopt, parked});
          return finish(done);
        }
        if (!alive) {
          self->set({std::nullopt, bridge_sentence::unreachable});
          return finish(done);
        }
        self->set({"Looking at the empty bed…"});
        CameraMoves::freshFrame(
            *alive,
            [self, file, done](BridgeResult<std::string> frame) {
              if (!self) return;
              std::optional<std::string> problem;
              if (!frame.ok()) {
                problem = frame.error->sentence();
              } else if (std::string failed = keepPicture(file, *frame.value); !failed.empty()) {
                problem = failed;
              } else {
                // The material was found against the picture just replaced, so it goes; a failed
                // step keeps it.
                self->material_ = nullptr;
              }
              self->set({std::nullopt, problem});
              finish(done);
            },
            self->moves);
      },
      moves);
}

void CameraUnderlay::findMaterial(BridgeController& bridge, std::function<void()> done) {
  set({std::nullopt, std::nullopt, true});
  const std::string key = bridge.bridgeName();
  // Model and stored picture are checked before the head moves, so a search that can't succeed
  // ends without any motion.
  const std::optional<Json> model = CameraCalibrations::load(state_.prefs(), key);
  if (!model) {
    set({std::nullopt, noModel});
    return finish(done);
  }
  const std::filesystem::path file = emptyBedFile(key);
  std::error_code unknown;
  if (!std::filesystem::exists(file, unknown)) {
    set({std::nullopt, noEmptyBed});
    return finish(done);
  }
  set({"Moving the head out of the way…"});
  const auto [width, height] = parkingBed();
  QPointer<CameraUnderlay> self(this);
  QPointer<BridgeController> alive(&bridge);
  CameraMoves::park(
      bridge, park_corner::current(state_.prefs()), width, height,
      [self, alive, file, model = *model, done = std::move(done)](std::optional<std::string> parked) {
        if (!self) return;
        // A parking problem is reported ahead of a vanished bridge, being the more exact sentence.
        if (parked || !alive) {
          self->set({std::nullopt, parked ? *parked : std::string(bridge_sentence::unreachable)});
          return finish(done);
        }
        self->set({"Looking for the material…"});
        CameraMoves::freshFrame(
            *alive,
            [self, file, model, done](BridgeResult<std::string> frame) {
              if (!self) return;
              CameraUnderlay& underlay = *self;
              std::optional<std::string> problem;
              try {
                if (!frame.ok()) throw *frame.error;
                // The comparison uses bed(), whereas the parking above used parkingBed().
                const auto [bedWidth, bedHeight] = underlay.bed();
                Json arguments{{"model", model},
                               {"width", bedWidth},
                               {"height", bedHeight},
                               {"surface", underlay.thickness()},
                               {"empty", base64(readPicture(file))},
                               {"now", base64(*frame.value)}};
                const Json answer = underlay.state_.engine().call("findMaterial", arguments);
                // Null is the engine's regular answer for an empty-looking bed. It clears the old
                // material and label, whereas a thrown error leaves both as they were.
                if (answer.is_null()) {
                  underlay.material_ = nullptr;
                  underlay.label_.reset();
                  problem = nothingFound;
                } else {
                  auto material = answer.find("material");
                  auto label = answer.find("label");
                  // Checked before anything is stored, so a malformed answer can't replace the
                  // earlier material.
                  if (!answer.is_object() || material == answer.end() || !material->is_object())
                    throw std::runtime_error("Morv's engine hit a problem with that.");
                  underlay.material_ = *material;
                  if (label != answer.end() && label->is_string()) underlay.label_ = label->get<std::string>();
                  else underlay.label_.reset();
                }
              } catch (const EngineError& refused) {
                problem = refused.error;
              } catch (const std::exception& failed) {
                problem = failed.what();
              }
              // Without a working text this ends the progress line, and it comes before finish()
              // so the callback sees the final state.
              underlay.set({std::nullopt, problem});
              finish(done);
            },
            self->moves);
      },
      moves);
}
