/*
 * Builds the design of a material test grid and converts presets, tests and the makers' settings
 * library from and, for the library, to JSON. For a test, step_values turns each range into a
 * list; test_design crosses the two lists into squares with a layer each, and add_labels writes
 * the same values beside them. test_size counts rows and columns through the same function, so
 * size and design agree. Library text is compiled in, parsed through the record tables on the
 * first built_in call and then shared by all callers.
 */
#include "core/burn/materials.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "core/design/design_json.hpp"
#include "core/design/layers.hpp"
#include "core/design/shapes.hpp"

namespace materials {

namespace {

// Views a string literal, so the text lives as long as the program and shipped_text can hand out
// the view without copying.
constexpr std::string_view library_text =
#include "maker_library.inc"  // the library's JSON text, embedded at build time
    ;

// ---- Records

constexpr auto preset_record = json::record<MaterialPreset>(
    {"MaterialPreset"}, json::required<&MaterialPreset::id>("id"),
    json::required<&MaterialPreset::material>("material"), json::required<&MaterialPreset::purpose>("purpose"),
    json::required<&MaterialPreset::settings>("settings"), json::required<&MaterialPreset::notes>("notes"));

// Entries stand in the struct's field order, which is also the order of the array form; the keys
// are camel case where the fields are not.
constexpr auto test_record = json::record<MaterialTest>(
    {"MaterialTest"}, json::required<&MaterialTest::mode>("mode"),
    json::required<&MaterialTest::power_min>("powerMin"), json::required<&MaterialTest::power_max>("powerMax"),
    json::required<&MaterialTest::power_steps>("powerSteps"), json::required<&MaterialTest::speed_min>("speedMin"),
    json::required<&MaterialTest::speed_max>("speedMax"), json::required<&MaterialTest::speed_steps>("speedSteps"),
    json::required<&MaterialTest::cell_size>("cellSize"), json::required<&MaterialTest::gap>("gap"),
    json::required<&MaterialTest::interval>("interval"), json::required<&MaterialTest::passes>("passes"),
    json::required<&MaterialTest::labels>("labels"), json::required<&MaterialTest::label_power>("labelPower"),
    json::required<&MaterialTest::label_speed>("labelSpeed"));

constexpr auto library_record = json::record<MakerLibrary>(
    {"MakerLibrary"}, json::required<&MakerLibrary::machines>("machines"),
    json::required<&MakerLibrary::charts>("charts"));

constexpr auto machine_record = json::record<LaserModel>(
    {"LaserModel"}, json::required<&LaserModel::brand>("brand"), json::required<&LaserModel::model>("model"),
    json::required<&LaserModel::modules>("modules"), json::defaulted<&LaserModel::bed>("bed"),
    json::defaulted<&LaserModel::notes>("notes"));

constexpr auto chart_record = json::record<MakerChart>(
    {"MakerChart"}, json::required<&MakerChart::brand>("brand"), json::required<&MakerChart::model>("model"),
    json::required<&MakerChart::module>("module"), json::required<&MakerChart::source>("source"),
    json::defaulted<&MakerChart::note>("note"), json::required<&MakerChart::settings>("settings"));

// An absent `passes` stays none instead of becoming 1, so a setting written back leaves it out
// again.
constexpr auto setting_record = json::record<MakerSetting>(
    {"MakerSetting"}, json::required<&MakerSetting::material>("material"),
    json::defaulted<&MakerSetting::thickness>("thickness"), json::required<&MakerSetting::operation>("operation"),
    json::required<&MakerSetting::power>("power"), json::required<&MakerSetting::speed>("speed"),
    json::defaulted<&MakerSetting::passes>("passes"), json::defaulted<&MakerSetting::interval>("interval"),
    json::defaulted<&MakerSetting::air_assist>("airAssist"), json::defaulted<&MakerSetting::notes>("notes"),
    json::defaulted<&MakerSetting::check>("check"), json::defaulted<&MakerSetting::source>("source"));

// Indexed by the value of Operation: write looks a text up by enumerator and read casts the found
// position back, so "cut" at index 1 is Operation::cut. The order must match the enum, and the
// message in read spells out the same three texts.
constexpr std::array<std::string_view, 3> operation_texts{"engrave", "cut", "score"};

// The library's records are objects only; the array form that design
// records also take is not part of its text.
template <class R, std::size_t N>
R read_object(json::Input& input, const json::Record<R, N>& table) {
  // The kind of value is checked first because read_record would take an array as well.
  if (input.ahead() != json::Input::Ahead::object) input.wrong_type("struct " + std::string(table.name.name));
  return json::read_record(input, table, R{});
}

// ---- The test's layout, mm

constexpr double label_margin_left = 12;
// Added above the top row only; with the 2.5 mm drop a speed label's bottom lies 6.5 - 2.5 = 4 mm
// above the squares.
constexpr double label_margin_top = 6.5;
constexpr double label_size = 3.5;
// Power labels end here, 1.5 mm short of the first column, which starts at label_margin_left.
constexpr double power_label_right = 10.5;
constexpr double speed_label_drop = 2.5;   // below the grid's top edge
constexpr double power_label_drop = 1.25;  // below the row's centre
constexpr std::string_view labels_name = "Labels";
constexpr std::string_view labels_colour = "#6D4C41";

// Length of `count` squares with gaps between them but none outside: 3 squares of 10 mm with 2 mm
// gaps give 30 + 4 = 34. `count` must be at least 1, since count - 1 is unsigned and would wrap at
// 0; step_values returns at least one value.
double span(std::size_t count, double cell_size, double gap) {
  return static_cast<double>(count) * cell_size + static_cast<double>(count - 1) * gap;
}

// Corners run counter-clockwise from the lower left, y growing upwards.
design::Polyline square(double x0, double y0, double side) {
  return {{{x0, y0}, {x0 + side, y0}, {x0 + side, y0 + side}, {x0, y0 + side}}, true, std::nullopt};
}

// A label on the labels' layer, its box's left edge at `left(width)` and its
// bottom at `bottom`; nothing when the text draws nothing.
template <class Left>
std::optional<design::DesignShape> label(std::string text, const std::string& font_name,
                                         const std::string& layer_id, Left left, double bottom,
                                         const text::Outliner& outline) {
  design::TextSettings settings{std::move(text), font_name, label_size, std::nullopt};
  // Made at (0, 0) first, because the width that `left` needs is known only once the text has been
  // outlined.
  auto shape = design::text_shape(std::move(settings), layer_id, std::nullopt, 0, 0, outline);
  if (!shape) return std::nullopt;
  shape->placement.x = left(shape->placement.width);
  shape->placement.y = bottom;
  return shape;
}

void add_labels(design::Design& made, const MaterialTest& test, const std::vector<double>& powers,
                const std::vector<double>& speeds, const std::string& font_name,
                const text::Outliner& outline) {
  // The speed comes before the power in this call, the reverse of how the test lists its ranges.
  made.layers.push_back(design::DesignLayer::make(std::string(labels_name), std::string(labels_colour),
                                                  design::LayerMode::line, test.label_speed, test.label_power));
  const std::string layer_id = made.layers.back().id;
  const double pitch = test.cell_size + test.gap;
  // Includes label_margin_top, since labels are added only when test.labels is set; without it the
  // speed labels would fall into the top row.
  const double height = test_size(test).height;
  for (std::size_t c = 0; c < speeds.size(); ++c) {
    // With 10 mm cells and 2 mm gaps, column 1 is centred at 12 + 12 + 5 = 29 mm; the label then
    // starts half its width to the left.
    const double centre = static_cast<double>(c) * pitch + label_margin_left + test.cell_size * 0.5;
    auto shape = label(
        geom::format(speeds[c]), font_name, layer_id, [&](double width) { return centre - width * 0.5; },
        height - speed_label_drop, outline);
    if (shape) made.shapes.push_back(std::move(*shape));
  }
  for (std::size_t r = 0; r < powers.size(); ++r) {
    // Row 0 of 10 mm cells puts the text's bottom at 5 - 1.25 = 3.75 mm, so that the label sits
    // about level with the middle of its row.
    const double bottom = static_cast<double>(r) * pitch + test.cell_size * 0.5 - power_label_drop;
    auto shape = label(
        geom::format(powers[r]) + "%", font_name, layer_id,
        [](double width) { return power_label_right - width; }, bottom, outline);
    if (shape) made.shapes.push_back(std::move(*shape));
  }
}

}  // namespace

// ---- Presets and the test record

void read(json::Input& input, MaterialPreset& target) { target = json::read_record(input, preset_record, {}); }
void read(json::Input& input, MaterialTest& target) { target = json::read_record(input, test_record, {}); }

// ---- The material test

std::vector<double> step_values(double min, double max, std::int64_t steps) {
  // Also keeps the division by count - 1 below from dividing by zero.
  if (steps < 2) return {min};
  // Capping the count rather than cutting the list keeps both ends: 12 steps give 10 values that
  // still run from `min` to `max`.
  const std::int64_t count = std::min(steps, max_steps);
  std::vector<double> values;
  values.reserve(static_cast<std::size_t>(count));
  for (std::int64_t i = 0; i < count; ++i) {
    // 10 to 80 in 4 steps gives 10, 33, 57, 80. A narrow range can repeat values, as 1 to 2 in 3
    // steps gives 1, 2, 2; repeats are kept, so the count stays as asked. A `max` below `min`
    // gives a falling list.
    values.push_back(std::round(static_cast<double>(i) * (max - min) / static_cast<double>(count - 1) + min));
  }
  return values;
}

// Four speeds and three powers with 10 mm cells and 2 mm gaps measure 46 x 34 mm, or 58 x 40.5 mm
// with labels.
geom::Size test_size(const MaterialTest& test) {
  const std::size_t rows = step_values(test.power_min, test.power_max, test.power_steps).size();
  const std::size_t columns = step_values(test.speed_min, test.speed_max, test.speed_steps).size();
  geom::Size size{span(columns, test.cell_size, test.gap), span(rows, test.cell_size, test.gap)};
  if (test.labels) {
    size.width += label_margin_left;
    size.height += label_margin_top;
  }
  return size;
}

design::Design test_design(const MaterialTest& test, std::optional<origin::JobOrigin> job_origin,
                           std::optional<std::string> font_name, double full_power_s, double bed_width,
                           double bed_height, const text::Outliner& outline) {
  const std::vector<double> powers = step_values(test.power_min, test.power_max, test.power_steps);
  const std::vector<double> speeds = step_values(test.speed_min, test.speed_max, test.speed_steps);
  const double pitch = test.cell_size + test.gap;
  // Only x is shifted for labels: power labels stand left of the grid, while speed labels stand
  // above it and leave the rows starting at y = 0.
  const double left = test.labels ? label_margin_left : 0;
  const design::LayerMode mode = test.mode == design::LayerMode::image ? design::LayerMode::fill : test.mode;

  design::Design made;
  made.bed_width = bed_width;
  made.bed_height = bed_height;
  made.full_power_s = full_power_s;
  made.origin = job_origin.value_or(origin::JobOrigin{origin::OriginMode::laserPosition, origin::Anchor::bottomLeft});
  for (std::size_t r = 0; r < powers.size(); ++r) {
    for (std::size_t c = 0; c < speeds.size(); ++c) {
      // Numbers the squares row by row, so row 1, column 2 of four columns is 6; the palette
      // starts over when the squares outnumber its colours.
      const std::size_t k = r * speeds.size() + c;
      design::DesignLayer layer = design::DesignLayer::make(
          geom::format(powers[r]) + " % at " + geom::format(speeds[c]),
          std::string(design::layer_palette[k % design::layer_palette.size()]), mode, speeds[c], powers[r]);
      layer.passes = test.passes;
      layer.interval = test.interval;
      const double x0 = static_cast<double>(c) * pitch + left;
      const double y0 = static_cast<double>(r) * pitch;
      // Must come before the layer is moved into the design, as it reads the layer's name and id.
      auto shape = design::vector_shape(layer.name, layer.id, {square(x0, y0, test.cell_size)});
      made.layers.push_back(std::move(layer));
      // The layer stays even when its square yields no shape, so layers and shapes must be matched
      // by layer id, not by index.
      if (shape) made.shapes.push_back(std::move(*shape));
    }
  }
  if (test.labels) {
    add_labels(made, test, powers, speeds, font_name.value_or(std::string(label_font)), outline);
  }
  return made;
}

// ---- The library

json::Value write(const MakerLibrary& library) { return json::write_record(library_record, library); }
json::Value write(const LaserModel& machine) { return json::write_record(machine_record, machine); }
json::Value write(const MakerChart& chart) { return json::write_record(chart_record, chart); }
json::Value write(const MakerSetting& setting) { return json::write_record(setting_record, setting); }
json::Value write(Operation operation) {
  // `at` throws std::out_of_range for a value outside the enum instead of reading past the table.
  return std::string(operation_texts.at(static_cast<std::size_t>(operation)));
}

void read(json::Input& input, MakerLibrary& target) { target = read_object(input, library_record); }
void read(json::Input& input, LaserModel& target) { target = read_object(input, machine_record); }
void read(json::Input& input, MakerChart& target) { target = read_object(input, chart_record); }
void read(json::Input& input, MakerSetting& target) { target = read_object(input, setting_record); }

// Exactly one of the three texts, case included.
void read(json::Input& input, Operation& target) {
  // Declared here so that it outlives `given`, which may view into it.
  std::string scratch;
  const std::string_view given = input.string(scratch);
  const auto found = std::find(operation_texts.begin(), operation_texts.end(), given);
  if (found == operation_texts.end()) {
    input.fail("unknown variant `" + std::string(given) + "`, expected one of `engrave`, `cut`, `score`");
  }
  target = static_cast<Operation>(found - operation_texts.begin());
}

json::Result<MakerLibrary> read_library(std::string_view text) { return json::read_text<MakerLibrary>(text); }

std::string_view shipped_text() { return library_text; }

// Drops the reason for a failed read; read_library returns it.
MakerLibrary library_or_empty(std::string_view text) {
  auto read = read_library(text);
  return read ? std::move(*read) : MakerLibrary{};
}

// The static is set up once even when threads race to it, and the parsing itself waits for get().
// The lambda captures nothing, as it must to convert to LibraryOnce's plain function pointer.
const MakerLibrary& built_in() {
  // Never destroyed: a command on another thread may still read the library
  // while the process ends.
  static LibraryOnce& library = *new LibraryOnce([] { return library_or_empty(library_text); });
  return library.get();
}

}  // namespace materials
