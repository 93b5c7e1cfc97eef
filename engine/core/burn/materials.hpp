#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json.hpp"
#include "core/burn/origin.hpp"
#include "core/design/design.hpp"
#include "core/design/geom.hpp"
#include "core/import/text.hpp"

// Material data: the user's saved presets, the material test grid, and the
// built-in library of the settings that laser makers publish.
namespace materials {

// ---- Presets ------------------------------------------------------------------

// A saved set of layer settings for one material and purpose. The engine
// uses only `settings`; the texts are read to check their type.
struct MaterialPreset {
  std::string id;
  std::string material;
  std::string purpose;
  design::DesignLayer settings;  // a whole layer record; its identity is not applied
  std::string notes;

  friend bool operator==(const MaterialPreset&, const MaterialPreset&) = default;
};

// All five keys required, "settings" by the layer's own rules; also the
// array of the five values in field order.
void read(json::Input& input, MaterialPreset& target);

// ---- The material test -------------------------------------------------------

// A grid of squares, one per power (rows) and speed (columns).
struct MaterialTest {
  design::LayerMode mode = design::LayerMode::fill;  // image burns as fill
  double power_min = 0;   // percent, first row
  double power_max = 0;   // percent, last row
  std::int64_t power_steps = 0;
  double speed_min = 0;   // mm/min, first column
  double speed_max = 0;   // mm/min, last column
  std::int64_t speed_steps = 0;
  double cell_size = 0;   // mm, side of each square
  double gap = 0;         // mm between squares
  double interval = 0;    // mm, line interval of every square's layer
  std::int64_t passes = 1;
  bool labels = false;
  double label_power = 0;  // percent
  double label_speed = 0;  // mm/min

  friend bool operator==(const MaterialTest&, const MaterialTest&) = default;
};

// All fourteen keys required; the step counts and passes must be written as
// whole numbers (5.0 is refused). Also the array of the values in field order.
void read(json::Input& input, MaterialTest& target);

// Most rows and most columns of a test.
inline constexpr std::int64_t max_steps = 10;
// The label font when none is given.
inline constexpr std::string_view label_font = "Helvetica-Bold";

// Values from `min` to `max` in `steps` whole numbers (halves away from
// zero), at most max_steps of them; below 2 steps, `min` alone, unrounded.
std::vector<double> step_values(double min, double max, std::int64_t steps);

// The grid's width and height in mm, label margins included.
geom::Size test_size(const MaterialTest& test);

// A design of its own holding the grid: one layer and one square per power
// and speed, row by row, then a "Labels" layer with the speed and power
// labels when they are on. The bed and full power are the caller's. Without
// an origin it burns from the laser's position at its bottom-left corner;
// without a font the labels take label_font. A label that draws nothing is
// left out.
design::Design test_design(const MaterialTest& test, std::optional<origin::JobOrigin> job_origin,
                           std::optional<std::string> font_name, double full_power_s, double bed_width,
                           double bed_height, const text::Outliner& outline = text::outline);

// ---- The built-in library ----------------------------------------------------

enum class Operation : std::uint8_t { engrave, cut, score };

// One maker's machine.
struct LaserModel {
  std::string brand;
  std::string model;
  std::vector<double> modules;       // laser-module powers, W
  std::optional<std::vector<double>> bed;  // width, height, mm
  std::optional<std::string> notes;

  friend bool operator==(const LaserModel&, const LaserModel&) = default;
};

// One row of a maker's chart, in the engine's units.
struct MakerSetting {
  std::string material;
  std::optional<double> thickness;  // mm
  Operation operation = Operation::engrave;
  double power = 0;  // percent
  double speed = 0;  // mm/min
  std::optional<std::int64_t> passes;  // absent: one pass
  std::optional<double> interval;      // mm
  std::optional<bool> air_assist;
  std::optional<std::string> notes;
  std::optional<bool> check;  // true: to be tried on a test piece first
  std::optional<std::string> source;

  friend bool operator==(const MakerSetting&, const MakerSetting&) = default;
};

// The settings one maker publishes for one laser-module power.
struct MakerChart {
  std::string brand;
  std::string model;  // or "*", every model of the brand; no meaning here
  double module = 0;  // W
  std::string source;
  std::optional<std::string> note;
  std::vector<MakerSetting> settings;

  friend bool operator==(const MakerChart&, const MakerChart&) = default;
};

struct MakerLibrary {
  std::vector<LaserModel> machines;
  std::vector<MakerChart> charts;

  friend bool operator==(const MakerLibrary&, const MakerLibrary&) = default;
};

// A library from its text: one object and nothing after it but white space.
// Keys in any order, unknown keys skipped, null the same as absent; a
// repeated or missing key, a value of the wrong type or an unknown operation
// fails the whole read.
json::Result<MakerLibrary> read_library(std::string_view text);

// The JSON form: every real with its fraction in an answer (80.0, 5.5),
// passes as an integer, absent values left out.
json::Value write(const MakerLibrary& library);
json::Value write(const LaserModel& machine);
json::Value write(const MakerChart& chart);
json::Value write(const MakerSetting& setting);
json::Value write(Operation operation);

void read(json::Input& input, MakerLibrary& target);
void read(json::Input& input, LaserModel& target);
void read(json::Input& input, MakerChart& target);
void read(json::Input& input, MakerSetting& target);
void read(json::Input& input, Operation& target);

// The library text that ships in the engine.
std::string_view shipped_text();

// The library read from `text`, or the empty library when it does not read:
// the library is data to choose from, and a build whose text is broken is
// caught by the tests rather than at the user's desk.
MakerLibrary library_or_empty(std::string_view text);

// A library built at most once, on the first get(), by any number of racing
// threads: the others wait for the build and get the same object. Later
// calls take no lock.
class LibraryOnce {
 public:
  using Build = MakerLibrary (*)();
  constexpr explicit LibraryOnce(Build build) : build_(build) {}

  const MakerLibrary& get() {
    std::call_once(once_, [this] { library_ = build_(); });
    return *library_;
  }

 private:
  Build build_;
  std::once_flag once_;
  std::optional<MakerLibrary> library_;
};

// The process-wide library from the shipped text, read on the first call and
// never changed or freed.
const MakerLibrary& built_in();

}  // namespace materials
