#include "app/state/app_state.hpp"

#include <QPointer>
#include <QRandomGenerator>
#include <QTimer>
#include <sys/stat.h>

#include <algorithm>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "app/base/background.hpp"
#include "app/base/engine.hpp"
#include "app/base/json_file.hpp"
#include "app/base/json_reader.hpp"
#include "app/system/platform.hpp"

namespace {

constexpr const char* profilesFile = "lasers.json";
constexpr const char* presetsFile = "materials.json";
// The engine writes the design file after its answer; a save of an ordinary
// design has ended by then.
constexpr int saveCheckDelayMs = 1000;

const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

// A JSON string for `text`: as it is between quotes when nothing in it needs
// an escape, as ids and revisions never do.
void appendString(std::string& out, const std::string& text) {
  const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
    return c != '"' && c != '\\' && static_cast<unsigned char>(c) >= 0x20;
  });
  if (!plain) {
    out += Json(text).dump();
    return;
  }
  out += '"';
  out += text;
  out += '"';
}

// The request written straight as text: "cmd", the arguments in their order,
// then "known" last. A view of a large design knows a thousand revisions, and
// writing them once beats building a tree that is written anyway.
std::string designRequest(std::string_view command, const Json& arguments,
                          const AppState::OutlineCache& revisions) {
  std::string text = "{\"cmd\":";
  const Json* namedCmd = member(arguments, "cmd");
  text += namedCmd ? namedCmd->dump() : Json(std::string(command)).dump();
  if (arguments.is_object()) {
    for (const auto& [key, value] : arguments.items()) {
      if (key == "cmd" || key == "known") continue;
      text += ',';
      text += Json(key).dump();
      text += ':';
      text += value.dump();
    }
  }
  text += ",\"known\":{";
  bool first = true;
  for (const auto& [id, cached] : revisions) {
    const Json& rev = cached.rev;
    if (!first) text += ',';
    first = false;
    appendString(text, id);
    text += ':';
    if (rev.is_string()) appendString(text, rev.get_ref<const std::string&>());
    else text += rev.dump();
  }
  text += "}}";
  return text;
}

double numberOr(const Json* value, double fallback) {
  return value && value->is_number() ? value->get<double>() : fallback;
}

}  // namespace

AppState::AppState(Platform& platform, const Engine& engine, std::filesystem::path dir)
    : platform_(platform), dir_(std::move(dir)), engine_(engine), saveCheck_(new QTimer(this)) {
  saveCheck_->setSingleShot(true);
  saveCheck_->setInterval(saveCheckDelayMs);
  connect(saveCheck_, &QTimer::timeout, this, &AppState::checkSave);
}

AppState::~AppState() = default;

std::unique_ptr<AppState> AppState::load(Platform& platform, const Engine& engine, Parts parts) {
  const std::filesystem::path dir = platform.dataFolder();
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  if (error) throw std::runtime_error("Morv couldn't make its data folder " + dir.string() + ": " + error.message() + ".");

  std::unique_ptr<AppState> state(new AppState(platform, engine, dir));
  state->prefs_ = std::make_unique<Prefs>(dir / "settings.json");
  state->laser_ = parts.laser(*state);
  state->makeUnderlay_ = std::move(parts.underlay);
  state->readProfiles();
  state->readPresets();

  state->takeView(state->openDesign(dir / "current.morv"));

  if (state->profiles_.empty()) {
    const Json* bed = member(state->view_, "bed");
    Json first = newProfile(numberOr(bed ? member(*bed, "width") : nullptr, 400),
                            numberOr(bed ? member(*bed, "height") : nullptr, 400),
                            numberOr(bed ? member(*bed, "maxPower") : nullptr, 1000));
    state->currentID_ = first["id"].get<std::string>();
    state->profiles_.push_back(std::move(first));
    state->saveProfiles();
  }
  return state;
}

// Not through run: nothing is known yet. A design the engine refuses must not
// stop every start until the file is edited by hand: a regular file is kept
// aside as an unreadable one is and a new design takes its place; anything
// else (a folder, a link loop) is left where it is, and the new design is
// opened without a file, so nothing is saved over it.
Json AppState::openDesign(const std::filesystem::path& file) {
  try {
    return engine_.call("open", Json{{"path", file.string()}});
  } catch (const EngineError& refused) {
    std::string reason = refused.error;
    if (reason.find(file.string()) == std::string::npos) reason = "The design in " + file.string() + " was refused: " + reason;
    if (!reason.ends_with('.')) reason += '.';
    struct stat info {};
    if (::stat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
      std::filesystem::path keptAs;
      const std::string problem = json_file::renameAside(file, &keptAs);
      if (problem.empty()) {
        startProblem_ = StartProblem{"Morv started with a new design",
                                     reason + " The file was kept as " + keptAs.filename().string() +
                                         " beside it, and Morv started with a new design."};
        // A second refusal, of no file at all, ends the start.
        return engine_.call("open", Json{{"path", file.string()}});
      }
      reason += " " + problem;
    }
    startProblem_ = StartProblem{"The design can't be saved",
                                 reason + " It was left where it is, so this new design can't be saved until " +
                                     file.filename().string() + " is moved away and Morv is started again."};
    return engine_.call("open", Json::object());
  }
}

CameraUnderlay& AppState::underlay() {
  if (!underlay_) underlay_ = makeUnderlay_(*this);
  return *underlay_;
}

void AppState::setTab(AppTab tab) {
  tab_ = tab;
  emit changed();
}

void AppState::setPendingJob(std::optional<PendingJob> job) {
  pendingJob_ = std::move(job);
  emit changed();
}

std::optional<AppState::Outline> AppState::outline(const std::string& shapeId) const {
  const auto cached = revisions_.find(std::string_view(shapeId));
  if (cached == revisions_.end()) return std::nullopt;
  Outline outline{cached->second.rev, nullptr};
  if (const Json* shapes = member(view_, "shapes"); shapes && shapes->is_array()) {
    for (const auto& shape : *shapes) {
      const Json* id = member(shape, "id");
      if (id && id->is_string() && id->get_ref<const std::string&>() == shapeId) {
        outline.lines = member(shape, "lines");
        break;
      }
    }
  }
  return outline;
}

struct AppState::ReadAnswer {
  std::shared_ptr<KeptAnswer> answer = std::make_shared<KeptAnswer>();
  std::vector<std::pair<std::size_t, std::size_t>> reused;
  Json view;
  std::optional<std::string> refusal;
};

std::shared_ptr<AppState::ReadAnswer> AppState::readAnswer(std::string text, std::shared_ptr<const KeptAnswer> kept) {
  auto read = std::make_shared<ReadAnswer>();
  read->answer->text = std::move(text);
  json_reader::ShapeReuse reuse;
  reuse.previous = [&kept](std::string_view entry) -> std::optional<std::size_t> {
    const auto found = kept->entries.find(entry);
    if (found == kept->entries.end()) return std::nullopt;
    return found->second;
  };
  try {
    read->view = Engine::unwrap(json_reader::readView(read->answer->text, reuse));
  } catch (const EngineError& refused) {
    read->refusal = refused.error;
    return read;
  } catch (const json_reader::Unreadable& failure) {
    throw std::runtime_error(std::string("The engine's answer could not be read: ") + failure.what());
  }
  read->reused = std::move(reuse.reused);
  // The entries' texts point into the answer, which is kept with them.
  for (std::size_t i = 0; i < reuse.texts.size(); ++i) read->answer->entries.emplace(reuse.texts[i], i);
  return read;
}

std::string AppState::applyAnswer(ReadAnswer& read) {
  if (read.refusal) return *read.refusal;
  takeView(std::move(read.view), read.reused);
  kept_ = std::move(read.answer);
  return {};
}

std::string AppState::run(std::string_view command, const Json& arguments) {
  if (working()) return workingRefusal;
  // Any command but the view itself may have started a save.
  if (command != "view") saveCheck_->start();
  return applyAnswer(*readAnswer(engine_.exchange(designRequest(command, arguments, revisions_)), kept_));
}

void AppState::runInBackground(QObject* context, std::string_view command, const Json& arguments,
                               std::function<void(std::string)> done) {
  QPointer<QObject> alive(context);
  if (working()) {
    QTimer::singleShot(0, this, [alive, done] {
      if (alive) done(workingRefusal);
    });
    return;
  }
  beginWork();
  if (command != "view") saveCheck_->start();
  // Nothing takes a view until this answer is in, so the kept answer it is
  // read against stays the last.
  inBackground(
      this,
      [engine = engine_, text = designRequest(command, arguments, revisions_), kept = kept_] {
        return readAnswer(engine.exchange(text), kept);
      },
      [this, alive, done = std::move(done)](Outcome<std::shared_ptr<ReadAnswer>> outcome) {
        std::string sentence = outcome.problem;
        if (outcome.value) {
          try {
            sentence = applyAnswer(**outcome.value);
          } catch (const std::exception& failure) {
            sentence = failure.what();
          }
        }
        // Its caller reads the answer's result before anything waiting is sent.
        if (alive) done(std::move(sentence));
        endWork();
      });
}

void AppState::beginWork() {
  ++working_;
  emit changed();
}

void AppState::endWork() {
  if (working_ > 0) --working_;
  if (!working() && bedWaiting_) {
    bedWaiting_ = false;
    if (!profiles_.empty()) (void)run("setBed", bedOf(profile()));
  }
  emit changed();
  if (working()) return;
  // A step may start work of its own: the rest wait for that.
  auto steps = std::move(idleSteps_);
  idleSteps_.clear();
  for (std::size_t i = 0; i < steps.size(); ++i) {
    if (working()) {
      idleSteps_.insert(idleSteps_.end(), std::make_move_iterator(steps.begin() + std::ptrdiff_t(i)),
                        std::make_move_iterator(steps.end()));
      return;
    }
    if (steps[i].context) steps[i].run();
  }
}

void AppState::whenIdle(QObject* context, std::function<void()> step) {
  if (!working()) return step();
  idleSteps_.push_back({context, std::move(step), nullptr});
}

void AppState::runInTurn(QObject* context, std::string_view command, const Json& arguments, Turn turn) {
  const auto runNow = [this](QObject* owner, std::string_view name, const Json& with, Turn how) {
    if (how == Turn::background) return runInBackground(owner, name, with, [](std::string) {});
    try {
      (void)run(name, with);
    } catch (const std::exception& failure) {
      qWarning("%.*s failed: %s", int(name.size()), name.data(), failure.what());
    }
  };
  if (!working()) return runNow(context, command, arguments, turn);
  const Json* live = member(arguments, "live");
  const bool liveUpdate = command == "setPlacements" && live && *live == true;
  if (liveUpdate && !idleSteps_.empty() && idleSteps_.back().live && idleSteps_.back().context == context) {
    *idleSteps_.back().live = arguments;
    return;
  }
  auto waiting = std::make_shared<Json>(arguments);
  idleSteps_.push_back({context,
                        [runNow, context = QPointer<QObject>(context), name = std::string(command), waiting, turn] {
                          if (context) runNow(context, name, *waiting, turn);
                        },
                        liveUpdate ? waiting : nullptr});
}

void AppState::checkSave() {
  // A view can't be asked for behind work under way: look again later.
  if (working()) {
    saveCheck_->start();
    return;
  }
  // Only the save's outcome is new here: its two fields alone are asked for,
  // since a whole view of a large design costs the engine and the canvas
  // far more than the check, every second a failing save lasts. A failure
  // to ask is the next command's to tell.
  try {
    takeSaveState(engine_.call("saveState"));
  } catch (const std::exception&) {
  }
  // A large design's save, or a failed one waiting to be tried again, is
  // still under way: looked at again until it ends, so its outcome shows
  // without another edit.
  const Json* saving = member(view_, "saving");
  if (saving && saving->is_boolean() && saving->get<bool>()) saveCheck_->start();
}

void AppState::takeSaveState(const Json& state) {
  if (!state.is_object() || !view_.is_object()) return;
  bool differs = false;
  for (const char* key : {"saveProblem", "saving"}) {
    const auto given = state.find(key);
    if (given == state.end()) continue;
    const Json* held = member(view_, key);
    if (held && *held == *given) continue;
    view_[key] = *given;
    differs = true;
  }
  // Nothing drawn depends on these: the view keeps its stamp.
  if (differs) emit changed();
}

// The new view gets the lines of every shape the engine left them out of
// because their revision was known; they move over from the view they
// replace, which always holds the lines of every cached shape.
void AppState::takeView(Json answer, const std::vector<std::pair<std::size_t, std::size_t>>& reused) {
  Json* shapes = answer.is_object() ? const_cast<Json*>(member(answer, "shapes")) : nullptr;
  if (!shapes || !shapes->is_array()) throw std::runtime_error("The engine answered a command with no view of the design.");
  Json* oldShapes = const_cast<Json*>(member(view_, "shapes"));
  if (oldShapes && !oldShapes->is_array()) oldShapes = nullptr;

  // Entries that came as they came last time are the kept ones, lines and all.
  std::vector<bool> kept(shapes->size(), false);
  if (oldShapes) {
    for (const auto& [index, oldIndex] : reused) {
      if (index < shapes->size() && oldIndex < oldShapes->size()) {
        (*shapes)[index] = std::move((*oldShapes)[oldIndex]);
        kept[index] = true;
      }
    }
  }

  // The old view's lines by shape id, indexed only when a shape needs them.
  std::unordered_map<std::string_view, Json*> heldLines;
  bool indexed = false;
  const auto linesHeldFor = [&](std::string_view id) -> Json* {
    if (!indexed && oldShapes) {
      indexed = true;
      for (auto& shape : *oldShapes) {
        const Json* shapeId = member(shape, "id");
        Json* lines = const_cast<Json*>(member(shape, "lines"));
        if (shapeId && shapeId->is_string() && lines) heldLines.emplace(shapeId->get_ref<const std::string&>(), lines);
      }
    }
    const auto found = heldLines.find(id);
    return found == heldLines.end() ? nullptr : found->second;
  };

  // Every cache entry met here is stamped; the rest belong to shapes gone.
  const std::uint64_t stamp = ++viewStamp_;
  for (std::size_t index = 0; index < shapes->size(); ++index) {
    Json& shape = (*shapes)[index];
    const Json* id = member(shape, "id");
    if (!id || !id->is_string()) continue;
    const std::string& key = id->get_ref<const std::string&>();
    const auto cached = revisions_.find(std::string_view(key));
    if (kept[index]) {
      if (cached != revisions_.end()) cached->second.stamp = stamp;
      continue;
    }
    if (member(shape, "lines")) {
      const Json* rev = member(shape, "rev");
      if (cached != revisions_.end()) {
        cached->second = {rev ? *rev : Json(), stamp};
      } else {
        revisions_.emplace(key, CachedOutline{rev ? *rev : Json(), stamp});
      }
      continue;
    }
    if (cached == revisions_.end()) continue;
    Json* lines = linesHeldFor(key);
    if (!lines) continue;
    // Adding "lines" moves the shape's members, the id with them: `key` is not used after.
    cached->second.stamp = stamp;
    shape["lines"] = std::move(*lines);
    heldLines.erase(std::string_view(cached->first));
  }
  std::erase_if(revisions_, [stamp](const auto& entry) { return entry.second.stamp != stamp; });

  const Json* result = member(answer, "result");
  result_ = result ? *result : Json();
  view_ = std::move(answer);
  emit changed();
}

void AppState::readProfiles() {
  json_file::Reading reading = json_file::read(dir_ / profilesFile);
  // A FIFO or a device is left alone: the defaults serve.
  if (reading.found == json_file::Found::missing || reading.found == json_file::Found::notRegular) return;
  const Json* list = member(reading.value, "profiles");
  const bool wellFormed = list && list->is_array() &&
                          std::all_of(list->begin(), list->end(), [](const Json& entry) { return entry.is_object(); });
  if (reading.found == json_file::Found::unreadable || !wellFormed) {
    profilesUnreadable_ = true;
    return;
  }
  profiles_.assign(list->begin(), list->end());
  if (const Json* current = member(reading.value, "currentID"); current && current->is_string()) {
    currentID_ = current->get<std::string>();
  }
}

void AppState::readPresets() {
  json_file::Reading reading = json_file::read(dir_ / presetsFile);
  if (reading.found == json_file::Found::missing || reading.found == json_file::Found::notRegular) return;
  const Json* list = member(reading.value, "presets");
  if (reading.found == json_file::Found::unreadable || !list || !list->is_array()) {
    presetsUnreadable_ = true;
    return;
  }
  presets_.assign(list->begin(), list->end());
}

void AppState::saveProfiles() {
  const std::filesystem::path file = dir_ / profilesFile;
  if (profilesUnreadable_) {
    if (std::string problem = json_file::renameAside(file); !problem.empty()) return reportSave(problem);
    profilesUnreadable_ = false;
  }
  Json document = Json::object();
  document["profiles"] = Json(profiles_);
  document["currentID"] = currentID_;
  reportSave(json_file::write(file, document));
}

const Json& AppState::profile() const {
  for (const auto& entry : profiles_) {
    const Json* id = member(entry, "id");
    if (id && id->is_string() && id->get_ref<const std::string&>() == currentID_) return entry;
  }
  static const Json none = Json::object();
  return profiles_.empty() ? none : profiles_.front();
}

std::string AppState::useProfile(const std::string& id) {
  const auto found = std::find_if(profiles_.begin(), profiles_.end(), [&](const Json& entry) {
    const Json* entryId = member(entry, "id");
    return entryId && entryId->is_string() && entryId->get_ref<const std::string&>() == id;
  });
  if (found == profiles_.end()) return {};
  currentID_ = id;
  saveProfiles();
  // The profile is current at once; its bed follows when the design is free.
  if (working()) {
    bedWaiting_ = true;
    return {};
  }
  return run("setBed", bedOf(*found));
}

Json AppState::bedOf(const Json& profile) {
  // Passed as stored: a missing member is the engine's to refuse.
  Json bed = Json::object();
  for (const auto& [key, name] : {std::pair{"width", "bedWidth"}, {"height", "bedHeight"}, {"maxPower", "maxPower"}}) {
    if (const Json* value = member(profile, name)) bed[key] = *value;
  }
  return bed;
}

void AppState::addProfile(Json profile) {
  profiles_.push_back(std::move(profile));
  saveProfiles();
  emit changed();
}

void AppState::updateProfile(const std::function<void(Json&)>& edit) {
  if (profiles_.empty()) return;
  edit(const_cast<Json&>(profile()));
  saveProfiles();
  emit changed();
}

void AppState::updateProfile(const std::string& id, const std::function<void(Json&)>& edit) {
  const auto found = std::find_if(profiles_.begin(), profiles_.end(), [&](const Json& entry) {
    const Json* entryId = member(entry, "id");
    return entryId && entryId->is_string() && entryId->get_ref<const std::string&>() == id;
  });
  if (found == profiles_.end()) return;
  edit(*found);
  saveProfiles();
  emit changed();
}

void AppState::removeProfile(const std::string& id) {
  if (profiles_.size() <= 1) return;
  std::erase_if(profiles_, [&](const Json& entry) {
    const Json* entryId = member(entry, "id");
    return entryId && entryId->is_string() && entryId->get_ref<const std::string&>() == id;
  });
  if (profiles_.empty()) return;  // cannot happen: ids were never all the same
  if (id == currentID_) useProfile(profiles_.front().value("id", std::string()));
  saveProfiles();
  emit changed();
}

const Json* AppState::profileForBridge(const std::string& bridgeName) const {
  for (const auto& entry : profiles_) {
    const Json* name = member(entry, "bridgeName");
    if (name && name->is_string() && name->get_ref<const std::string&>() == bridgeName) return &entry;
  }
  return nullptr;
}

Json AppState::newProfile(double bedWidth, double bedHeight, double maxPower) {
  Json profile = Json::object();
  profile["id"] = newId();
  profile["name"] = "My laser";
  profile["bedWidth"] = bedWidth;
  profile["bedHeight"] = bedHeight;
  profile["maxPower"] = maxPower;
  profile["scanOffsets"] = Json{{"rows", Json::array()}};
  profile["rotary"] = Json{{"enabled", false},      {"kind", "roller"},        {"axis", "y"},
                           {"mmPerRotation", 100}, {"rollerDiameter", 20}, {"objectDiameter", 80}};
  return profile;
}

std::string AppState::newId() {
  static constexpr char digits[] = "0123456789ABCDEF";
  QRandomGenerator* source = QRandomGenerator::system();
  const auto digit = [&] { return digits[source->bounded(16)]; };
  std::string id;
  id.reserve(36);
  for (int group : {8, 4, 4, 4, 12}) {
    if (!id.empty()) id += '-';
    for (int i = 0; i < group; ++i) {
      if (id.size() == 14) id += '4';                             // the version
      else if (id.size() == 19) id += digits[8 + source->bounded(4)];  // the variant: 8, 9, A or B
      else id += digit();
    }
  }
  return id;
}

std::string AppState::saveMaterial(Json preset) {
  presets_.push_back(std::move(preset));
  const std::filesystem::path file = dir_ / presetsFile;
  if (presetsUnreadable_) {
    if (std::string problem = json_file::renameAside(file); !problem.empty()) return problem;
    presetsUnreadable_ = false;
  }
  Json document = Json::object();
  document["presets"] = Json(presets_);
  if (std::string problem = json_file::write(file, document); !problem.empty()) return problem;
  emit changed();
  return {};
}

double AppState::frameSpeed() const { return prefs_->number("frame.speed").value_or(3000); }
double AppState::framePower() const { return prefs_->number("frame.power").value_or(0); }
bool AppState::frameOutline() const { return prefs_->truth("frame.outline").value_or(false); }

void AppState::setFrame(std::optional<bool> outline, std::optional<double> power, std::optional<double> speed) {
  if (power) reportSave(prefs_->set("frame.power", *power));
  if (speed) reportSave(prefs_->set("frame.speed", *speed));
  if (outline) reportSave(prefs_->set("frame.outline", *outline));
  emit changed();
}

void AppState::reportSave(const std::string& problem) {
  if (!problem.empty()) emit saveFailed(QString::fromStdString(problem));
}
