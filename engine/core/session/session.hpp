#pragma once

#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/design/design.hpp"

namespace store {
class Saver;
}

// The one open design and what belongs to editing it: the selection, the
// layer new work goes to, undo and redo, and the file every change is saved to.
namespace session {

// Most undo steps kept; the oldest goes first.
inline constexpr std::size_t max_undo_steps = 100;
// Most memory the undo and redo steps hold together, each counted as what it
// holds beside the step next to it (the shapes they share once); past it the
// oldest undo steps go first, though the newest always stays.
inline constexpr std::size_t max_history_bytes = std::size_t{256} << 20;  // 256 MiB

struct Session {
  design::Design design;
  // Selected shape ids in the order they were selected; may name a removed
  // shape until the next fix_selection.
  std::vector<std::string> selection;
  // Where new drawings, strokes and text go; normally an existing layer.
  std::string current_layer_id;
  // Designs before each kept change, oldest first; at most max_undo_steps.
  std::deque<design::Design> undo;
  // Designs replaced by undo, the most recently undone last.
  std::vector<design::Design> redo;
  // What each design in undo and redo holds beside the next newer one (the
  // newest beside the design), in the same order.
  std::deque<std::size_t> undo_bytes;
  std::vector<std::size_t> redo_bytes;
  std::size_t history_budget = max_history_bytes;
  // The design file every save writes; none keeps the design in memory only.
  std::optional<std::filesystem::path> path;
  bool select_many = false;
  // Writes the design file off the caller's thread; none writes nothing.
  store::Saver* saver = nullptr;
};

// A new design: the four default layers, a 400 × 400 mm bed, full power at S1000,
// origin at the bed's bottom-left, variables at their defaults.
design::Design default_design();

// Why a path cannot be opened as a design file: it names no regular file (a
// folder, a FIFO, a device, a loop of symbolic links), a file that cannot be
// read, or a design whose bed is out of bounds. `what()` is the sentence for
// the user.
struct OpenRefused : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Opens the design file at `path`, or the default design when there is none,
// the file is missing or it is not a design. A regular file that was read but
// holds no design is first renamed aside (NAME.unreadable-YYYYMMDD-HHMMSS), so
// that the first save cannot destroy it; when even that fails the session
// keeps no path, saves nothing and says so on standard error. Anything else
// that is there, and a design whose bed is not an allowed size, throws
// OpenRefused and nothing is renamed.
Session open(std::optional<std::filesystem::path> path, store::Saver* saver);

// Removes what saves killed part way left beside the design file `path` (its
// own temporaries only) and says each on standard error.
void remove_leftovers(const std::filesystem::path& path);

// About the memory a design holds that owns all of its shapes: shapes,
// outlines, texts and layers; not the picture bytes, which copies share.
std::size_t history_bytes(const design::Design& design);

// Change discipline: begin_change keeps a copy for undo and empties redo;
// end_change drops that copy again when the design ended up equal to it, and
// saves either way.
void begin_change(Session& session);
void end_change(Session& session);

// An edit step of one command, run on the design.
using Step = std::function<void(design::Design&)>;
// begin_change, the step, end_change.
void change(Session& session, const Step& step);
// When exactly one id is selected: as one change, the step on that shape
// when it exists. Otherwise nothing.
void update_selected(Session& session, const std::function<void(design::DesignShape&)>& step);
// As one change, a step that gives the ids to select afterwards (none keeps
// the selection); then fix_selection.
void arrange(Session& session,
             const std::function<std::optional<std::vector<std::string>>(design::Design&)>& step);

// One step back or forward; nothing when there is none. Each fixes the
// selection and saves.
void undo(Session& session);
void redo(Session& session);

// Hands a copy of the design to the saver, which makes the file's bytes and
// writes them; nothing without a path.
void save(Session& session);

// Selection. A shape is selected together with the rest of its group.
void select(Session& session, std::optional<std::string_view> id);
void toggle_selection(Session& session, std::string_view id);
void select_all(Session& session);
// Drops selected ids that name no shape, and makes the first layer current
// when the current one is gone.
void fix_selection(Session& session);

// The selected shapes in selection order; ids without a shape are skipped.
std::vector<const design::DesignShape*> selected_shapes(const Session& session);
// Two or more selected shapes, all in the first one's group.
bool selection_is_one_group(const Session& session);
const design::DesignLayer* current_layer(const Session& session);
// The layer new drawings and texts go to: the current layer unless it is an
// image layer, else the first line layer, else the current id as it stands.
std::string drawing_layer_id(const Session& session);

}  // namespace session
