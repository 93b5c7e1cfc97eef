#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/base/json.hpp"
#include "app/base/prefs.hpp"
#include "app/state/pending_job.hpp"

class CameraUnderlay;
class Engine;
class LaserController;
class Platform;
class QTimer;

enum class AppTab { design, laser };

// The application's one state object for the whole run, on the UI thread.
// Every change of a member emits changed() at once; screens refresh from it,
// coalesced to one refresh per event-loop turn (AppScope).
class AppState : public QObject {
  Q_OBJECT

 public:
  // Builds the state: the data folder (created with its parents), the
  // engine, settings.json, the laser controller, lasers.json, materials.json,
  // the engine's "open" of current.morv there, and a first laser profile
  // from the opened design's bed when there is none. A current.morv the
  // engine refuses starts a new design instead (startProblem says why).
  // Throws EngineLoadError, EngineError (not even a new design could be
  // opened) or std::runtime_error (the folder could not be made), each with a
  // sentence for the user.
  // The state holds them for the whole run, but the laser and design sides
  // make them (startup::loadState gives both): the laser controller during
  // the load, the camera underlay on first use.
  struct Parts {
    std::function<std::shared_ptr<LaserController>(AppState&)> laser;
    std::function<std::shared_ptr<CameraUnderlay>(AppState&)> underlay;
  };
  static std::unique_ptr<AppState> load(Platform& platform, const Engine& engine, Parts parts);

  ~AppState() override;

  // Why the start opened a new design in place of current.morv, to show once
  // the window is up; none when the design opened.
  struct StartProblem {
    std::string title;
    std::string message;
  };
  const std::optional<StartProblem>& startProblem() const { return startProblem_; }

  const std::filesystem::path& dir() const { return dir_; }
  Prefs& prefs() { return *prefs_; }
  const Engine& engine() const { return engine_; }
  Platform& platform() { return platform_; }
  LaserController& laser() { return *laser_; }
  // Made on first use, without notifying.
  CameraUnderlay& underlay();

  AppTab tab() const { return tab_; }
  void setTab(AppTab tab);

  // The engine's last view of the open design; every shape carries the
  // outline lines the engine has sent for it.
  const Json& view() const { return view_; }
  // Changes with every view taken from the engine, not with the save's
  // fields: what the canvas draws is the same while it stays.
  std::uint64_t viewStamp() const { return viewStamp_; }
  // The "result" of the last view taken, or null.
  const Json& result() const { return result_; }

  // The outline cache: a shape's content revision as the engine wrote it,
  // and its lines (held in the view).
  struct Outline {
    Json rev;
    const Json* lines = nullptr;
  };
  std::optional<Outline> outline(const std::string& shapeId) const;

  struct CachedOutline {
    Json rev;
    std::uint64_t stamp = 0;  // the last view that held the shape
  };
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  using OutlineCache = std::unordered_map<std::string, CachedOutline, TextHash, std::equal_to<>>;
  std::size_t outlineCount() const { return revisions_.size(); }

  const std::optional<PendingJob>& pendingJob() const { return pendingJob_; }
  void setPendingJob(std::optional<PendingJob> job);

  // Sends one design command with "known" (the revision of every cached
  // outline) added last, takes the answered View and notifies. The answer is
  // empty on success, else the engine's sentence, and then nothing changes
  // and nobody is notified. Other failures (an answer that is no view) are
  // thrown on. About a second after the last command the view is asked for
  // again, and every second after while the view says a save is under way
  // ("saving"), so that the outcome of the save the command started (the
  // view's "saveProblem") is shown without another edit.
  std::string run(std::string_view command, const Json& arguments = Json::object());

  // The same for a command that may run long on big inputs (an import,
  // opening a design): the request is written here, sent and its answer read
  // on a pool thread, and the view taken here when it arrives; then `done`
  // gets the sentence, empty on success (a failure to read the answer gives
  // its text too), while result() is still the answer's. `done` is not called once `context` is gone; the view is
  // taken all the same.
  void runInBackground(QObject* context, std::string_view command, const Json& arguments,
                       std::function<void(std::string sentence)> done);

  // Engine work on the design under way off the UI thread: run's own, or a
  // caller's (the burn preparation, a save) between beginWork and endWork.
  // The engine does one design command at a time, so meanwhile run refuses
  // with workingRefusal rather than wait behind it or take a view the
  // arriving answer would overturn. Both notify.
  bool working() const { return working_ > 0; }
  void beginWork();
  void endWork();
  static constexpr const char* workingRefusal = "Morv is still busy with the design. Try again when it's done.";
  // Runs `step` now, or once the work under way has ended: a direct engine
  // call on the design would otherwise hold the UI thread until then. Not run
  // once `context` is gone.
  void whenIdle(QObject* context, std::function<void()> step);
  // Runs a design command now, or in its turn after the work under way and
  // the steps waiting before it: a key or a drag pressed while a duplicate
  // is on its way waits rather than being refused. Of a drag's live
  // placement updates waiting in a row only the newest is sent. `background`
  // sends it as runInBackground does (a duplicate of a large selection
  // answers megabytes). The engine's sentence is dropped, as the shortcuts
  // and the canvas drop it. Not run once `context` is gone.
  enum class Turn { here, background };
  void runInTurn(QObject* context, std::string_view command, const Json& arguments, Turn turn = Turn::here);

  // Laser profiles (lasers.json).
  const std::vector<Json>& profiles() const { return profiles_; }
  const std::string& currentID() const { return currentID_; }
  // The profile whose "id" is currentID, else the first. Never empty after
  // load.
  const Json& profile() const;
  // Makes the profile current, saves, and sends "setBed" with its bed (once
  // the engine's work under way is done, while it is working); the answer is
  // the engine's sentence. An unknown id changes nothing.
  std::string useProfile(const std::string& id);
  void addProfile(Json profile);
  // Runs the edit on the current profile in place, saves, notifies.
  void updateProfile(const std::function<void(Json&)>& edit);
  // The same on the profile with that id, current or not; nothing for an
  // unknown id.
  void updateProfile(const std::string& id, const std::function<void(Json&)>& edit);
  // Keeps at least one profile; a removed current profile makes the first
  // remaining one current (which sends "setBed").
  void removeProfile(const std::string& id);
  const Json* profileForBridge(const std::string& bridgeName) const;
  // A new profile named "My laser" with the rotary defaults; neither stored
  // nor saved.
  static Json newProfile(double bedWidth, double bedHeight, double maxPower);
  // A random version-4 UUID in upper case, from the system's secure source.
  static std::string newId();

  // Material presets (materials.json).
  const std::vector<Json>& presets() const { return presets_; }
  // Appends the preset and rewrites the file; notifies when it was saved.
  // The answer is the failure as a sentence, empty when saved.
  std::string saveMaterial(Json preset);

  // Frame settings in the preferences.
  double frameSpeed() const;   // "frame.speed", mm/min, 3000 when absent
  double framePower() const;   // "frame.power", percent, 0 when absent
  bool frameOutline() const;   // "frame.outline", false when absent
  // Stores each given value (power, speed, outline, in that order), then
  // notifies once, also when nothing was given.
  void setFrame(std::optional<bool> outline, std::optional<double> power, std::optional<double> speed);

  // Passes a failed save of the application's files on (saveFailed); nothing
  // for an empty sentence.
  void reportSave(const std::string& problem);

 signals:
  void changed();
  // A preference, profile or preset file could not be written; the data
  // stays in memory.
  void saveFailed(const QString& sentence);

 private:
  AppState(Platform& platform, const Engine& engine, std::filesystem::path dir);

  Json openDesign(const std::filesystem::path& file);
  void readProfiles();
  void readPresets();
  void saveProfiles();
  static Json bedOf(const Json& profile);
  void takeView(Json answer, const std::vector<std::pair<std::size_t, std::size_t>>& reused = {});
  // The last answer's text with each shape entry's text in it → its index:
  // an entry that comes again unchanged is taken from view_ instead of being
  // read. Replaced whole, never changed, so a pool thread may read it.
  struct KeptAnswer {
    std::string text;
    std::unordered_map<std::string_view, std::size_t> entries;
  };
  // An answer read against the kept one.
  struct ReadAnswer;
  static std::shared_ptr<ReadAnswer> readAnswer(std::string text, std::shared_ptr<const KeptAnswer> kept);
  std::string applyAnswer(ReadAnswer& read);
  void checkSave();
  // The save's fields {"saveProblem", "saving"} into the view, telling of
  // a change only.
  void takeSaveState(const Json& state);

  Platform& platform_;
  std::filesystem::path dir_;
  std::unique_ptr<Prefs> prefs_;
  const Engine& engine_;
  // Shared pointers, since this file never sees their classes whole.
  std::shared_ptr<LaserController> laser_;
  std::function<std::shared_ptr<CameraUnderlay>(AppState&)> makeUnderlay_;
  std::shared_ptr<CameraUnderlay> underlay_;
  AppTab tab_ = AppTab::design;
  QTimer* saveCheck_;
  Json view_;
  OutlineCache revisions_;  // shape id → rev of the lines in view_
  std::uint64_t viewStamp_ = 0;
  std::shared_ptr<const KeptAnswer> kept_ = std::make_shared<KeptAnswer>();
  Json result_;
  std::optional<PendingJob> pendingJob_;
  std::vector<Json> profiles_;
  std::string currentID_;
  std::vector<Json> presets_;
  std::optional<StartProblem> startProblem_;
  int working_ = 0;
  bool bedWaiting_ = false;  // a profile chosen while working: its bed is still to send
  struct IdleStep {
    QPointer<QObject> context;
    std::function<void()> run;
    std::shared_ptr<Json> live;  // a live placement update's arguments, replaced by a newer one
  };
  std::vector<IdleStep> idleSteps_;
  bool profilesUnreadable_ = false;  // kept aside before the first save
  bool presetsUnreadable_ = false;
};
