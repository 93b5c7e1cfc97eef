#pragma once

#include <QObject>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/base/background.hpp"
#include "app/state/pending_job.hpp"

class Engine;
class AppState;
struct BedSize;
class QWidget;

// G-code files opened as jobs, jobs re-placed at the laser head, and the
// lines that frame a job.
namespace job_file {

// x, y in mm, work coordinates.
using Position = std::pair<double, double>;
// The engine a background worker uses: by default that thread's own
// Engine::shared. Tests give one over another library.
using EngineSource = std::function<const Engine&()>;
const Engine& sharedEngine();

inline constexpr const char* laserPositionMarker = "; Morv origin: laser position";

// Reads the file on a worker (UTF-8, each malformed sequence as U+FFFD),
// names the job after the file (extension included) and runs the engine's
// "job" on it there. `done` gets the job or the failure's text on the
// thread of `context`.
void loadGCodeFile(QObject* context, const std::string& path, std::function<void(Outcome<PendingJob>)> done,
                   EngineSource engine = sharedEngine);

// A failure of opening a file as a job, as a sentence for the user.
std::string gcodeFileMessage(std::string_view error);

// The job as it runs now: a bed-placed job unchanged; a laser-position job
// moved to `position` by the engine on a worker; none when that position is
// unknown. The first two answer before this returns.
void readyAt(QObject* context, const PendingJob& job, std::optional<Position> position,
             std::function<void(Outcome<std::optional<PendingJob>>)> done, EngineSource engine = sharedEngine);

// The lines that trace the job's outline (when wanted and known) or its box
// with the laser off or at `power` (0 to 1 of full power, whose S value is
// `maxS`), at `feed` mm/min; none for a job without bounds, or a
// laser-position job while the head's position is unknown. The engine cuts
// the frame to a known bed; `clipped` then tells whether the job reaches
// beyond it. Throws EngineError.
std::optional<std::vector<std::string>> frameLines(const Engine& engine, const PendingJob& job,
                                                   std::optional<BedSize> bed, bool outlineWanted,
                                                   std::optional<Position> position, double feed, double maxS,
                                                   double power, bool* clipped = nullptr);

// What the frame control says when the frame was cut to the bed.
inline constexpr const char* frameClipped = "The frame was cut to the bed: the job reaches beyond it.";
// Why Start burn and the frame controls rest while the laser reports Hold
// with no job of ours: a job sent then would sit held, or run off from the
// hold when someone resumes it.
// On a bridge, nothing of Morv's resumes a hold that isn't its job's.
inline constexpr const char* laserHeld =
    "The laser is held. Press STOP, or resume it from the laser's own controls, before you burn or frame.";
inline constexpr const char* laserHeldDirect =
    "The laser is held. Resume it (send ~ from the console) or press STOP before you burn or frame.";
// Which pending job a frame was of, so its note stays with that job (over
// the frame's own run and the card's rebuilds) and goes with another.
struct FramedJob {
  std::string name;
  std::size_t lines = 0;
  Json bounds;
  Json outline;
  friend bool operator==(const FramedJob&, const FramedJob&) = default;
};
FramedJob framedJob(const PendingJob& job);

}  // namespace job_file

namespace job_placement {

// What the open panel gave: a path, a failure of the panel itself, or
// neither when the user cancelled.
struct Chosen {
  std::optional<std::string> path;
  std::string problem;
};
// Shows an open panel and answers once, later.
using FileChooser = std::function<void(std::function<void(Chosen)> answer)>;

// The type group of G-code files in the open panel.
inline constexpr const char* gcodeFilter = "G-code (*.gcode *.nc *.gc *.ngc *.tap *.txt)";
// The system's open panel over `parent`, without a nested event loop.
FileChooser systemChooser(QWidget* parent);

// Lets the user pick a G-code file and makes it the pending job. `busy`
// gets true before the file is read and false after, on every path past the
// panel; `done` gets nothing on success or cancel, else a sentence, and the
// pending job stays as it was.
void openGCode(AppState& state, const FileChooser& chooser, std::function<void(bool)> busy,
               std::function<void(std::optional<std::string>)> done,
               job_file::EngineSource engine = job_file::sharedEngine);

}  // namespace job_placement
