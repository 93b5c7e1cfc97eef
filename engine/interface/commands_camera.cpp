// The camera line-up and underlay commands: the dot card and its jobs, the
// fit, the check, the flattened bed and the material finder.
#include "interface/commands_camera.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "core/burn/gcode.hpp"
#include "core/burn/limits.hpp"
#include "core/design/design.hpp"
#include "core/picture/camera/corners.hpp"
#include "core/picture/camera/detect.hpp"
#include "core/picture/camera/fit.hpp"
#include "core/picture/camera/grid.hpp"
#include "core/picture/camera/model.hpp"
#include "core/picture/camera/pictures.hpp"
#include "core/picture/finder.hpp"
#include "interface/args.hpp"

#ifdef MORV_TEST_HOOKS
#include <stdexcept>
#endif

namespace morv_ffi {

namespace {

constexpr std::string_view pictures_unreadable = "The camera's pictures couldn't be read.";
constexpr std::string_view picture_unreadable = "The camera's picture couldn't be read.";
constexpr std::string_view size_changed =
    "The camera's picture size changed since it was lined up. Line it up again.";
constexpr std::string_view unusable_model = "That camera line-up can't be used. Line the camera up again.";
constexpr std::string_view bed_too_large = "That bed is too large to show the camera's picture on.";

// Every caller flattens at this scale.
constexpr double pixels_per_mm = 3;
// The smallest piece the finder reports, mm².
constexpr double smallest_piece = 225;
// Darkening that counts as a burned mark, grey levels.
constexpr std::int32_t mark_threshold = 28;

struct Bed {
  double width = 0;
  double height = 0;
};

// "width" then "height", bounded as a design's bed once both are read.
Bed bed_of(const json::Value& request) {
  Bed bed;
  bed.width = f64_of(request, "width");
  bed.height = f64_of(request, "height");
  if (!design::bed_size_allowed(bed.width) || !design::bed_size_allowed(bed.height)) {
    refuse(std::string(design::bed_size_text));
  }
  return bed;
}

// A line-up whose numbers the projection and the table can use.
camera::CameraModel model_of(const json::Value& request) {
  auto model = from<camera::CameraModel>(member(request, "model"));
  const auto side = [](std::uint64_t pixels) { return pixels >= 1 && pixels <= largest_camera_side; };
  if (model.homography.size() < 9 || !side(model.width) || !side(model.height)) {
    refuse(std::string(unusable_model));
  }
  return model;
}

// Whether the line-up can show this bed: a homography of finite numbers
// under which each bed corner lies in front of the camera (w above 1e-9, h8
// as stored) and projects to a finite pixel. An all-zero or overflowing one
// would flatten every bed to one uniform colour.
bool sees_bed(const camera::CameraModel& model, const Bed& bed) {
  const auto& h = model.homography;
  if (!std::all_of(h.begin(), h.end(), [](double n) { return std::isfinite(n); })) return false;
  const geom::Point corners[] = {{0, 0}, {bed.width, 0}, {0, bed.height}, {bed.width, bed.height}};
  return std::all_of(std::begin(corners), std::end(corners), [&](const geom::Point& corner) {
    const double w = h[6] * corner.x + h[7] * corner.y + h[8];
    if (!(w > 1e-9)) return false;
    const auto seen = model.project(corner.x, corner.y);
    return seen && std::isfinite(seen->x) && std::isfinite(seen->y);
  });
}

// The line-up and the bed, read in that order, refused together when the
// line-up can't show the bed.
std::pair<camera::CameraModel, Bed> model_and_bed(const json::Value& request) {
  auto model = model_of(request);
  const Bed bed = bed_of(request);
  if (!sees_bed(model, bed)) refuse(std::string(unusable_model));
  return {std::move(model), bed};
}

// Any number; missing or anything else is 0.
double surface_of(const json::Value& request) {
  const json::Value& value = member(request, "surface");
  return value.is_number() ? value.get<double>() : 0;
}

// A whole number that fits 64 signed bits; anything else is none.
std::optional<std::int64_t> focus_of(const json::Value& request) {
  const json::Value& value = member(request, "focus");
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(n);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

// Whether the bed's flattened picture is small enough to allocate.
bool flattened_size_fits(const Bed& bed) {
  const std::uint64_t width = camera::rectified_side(bed.width, pixels_per_mm);
  const std::uint64_t height = camera::rectified_side(bed.height, pixels_per_mm);
  return width <= largest_flattened_pixels / height;
}

void check_flattened_size(const Bed& bed) {
  if (!flattened_size_fits(bed)) refuse(std::string(bed_too_large));
}

// A list of one or two camera pictures, the two as the lighter of each
// pixel pair. None when the key is missing or not a list.
std::optional<camera::GrayImage> both(const json::Value& request, std::string_view key) {
  const json::Value& list = member(request, key);
  if (!list.is_array()) return std::nullopt;
  if (list.empty() || list.size() > 2) refuse(std::string(pictures_unreadable));
  std::vector<camera::GrayImage> pictures;
  for (const json::Value& element : list) {
    // Each element is read as a bytes argument of its own.
    json::Value holder = json::Value::object();
    holder.emplace("p", element);
    std::vector<std::uint8_t> bytes;
    try {
      bytes = bytes_of(holder, "p");
    } catch (Refusal&) {
      refuse(std::string(pictures_unreadable));
    }
    auto picture = camera::GrayImage::from_jpeg(bytes);
    if (!picture) refuse(std::string(pictures_unreadable));
    pictures.push_back(std::move(*picture));
  }
  if (pictures.size() == 1) return std::move(pictures[0]);
  auto lighter = camera::GrayImage::lighter(pictures[0], pictures[1]);
  if (!lighter) refuse(std::string(pictures_unreadable));
  return lighter;
}

// One picture argument, decoded.
finder::RGBAImage picture_of(const json::Value& request, std::string_view key) {
  const auto bytes = bytes_of(request, key);
  auto picture = finder::RGBAImage::decode(bytes);
  if (!picture) refuse(std::string(picture_unreadable));
  return std::move(*picture);
}

void write_points(json::BufferWriter& out, const std::vector<geom::Point>& points) {
  out.begin_array();
  for (const geom::Point& p : points) out.begin_array().value(p.x).value(p.y).end_array();
  out.end_array();
}

void write_image(json::BufferWriter& out, const finder::RGBAImage& picture) {
  write_picture(out, picture.width, picture.height, picture.pixels);
}

void camera_grid(const json::Value& request, json::BufferWriter& out) {
  const Bed bed = bed_of(request);
  const auto grid = camera::CalibrationGrid::make(bed.width, bed.height);
  out.begin_object().key("columns").value(std::uint64_t{grid.columns});
  out.key("points");
  write_points(out, grid.points());
  out.key("rows").value(std::uint64_t{grid.rows}).end_object();
}

enum class Job : std::uint8_t { dots, check };

void camera_job(const json::Value& request, Job job, json::BufferWriter& out) {
  const Bed bed = bed_of(request);
  const auto grid = camera::CalibrationGrid::make(bed.width, bed.height);
  const double power = f64_of(request, "power");
  const double speed = f64_of(request, "speed");
  const double max_power = f64_of(request, "maxPower");
  // The dots burn as a layer does, on a laser whose full power is held as a frame's.
  check_range("power", power, 0, limits::layer_power, " %");
  check_range("speed", speed, 1, limits::layer_speed, " mm/min");
  check_range("maxPower", max_power, 1, limits::full_power_s, "");
  const design::Design design =
      job == Job::dots ? grid.design(power, speed, max_power) : grid.check_design(power, speed, max_power);
  gcode::Options options;
  options.scan_offsets = {};
  options.rotary.reset();
  options.rapid_rate = 6000;
  options.acceleration = 1000;
  options.cut_order = true;
  const gcode::Output burn = gcode::generate(design, options);
  out.begin_object().key("estimatedSeconds").value(burn.estimated_seconds);
  if (job == Job::check) {
    out.key("points");
    write_points(out, grid.check_points());
  }
  out.key("text").value(std::string_view(burn.text)).end_object();
}

// How far a failed candidate got: the furthest one's sentence is answered.
std::int64_t rank(const camera::CameraCalibrationError& error) {
  using Kind = camera::CameraCalibrationError::Kind;
  switch (error.kind) {
    case Kind::poor_fit:
    case Kind::dot_off: return 1000;
    case Kind::too_few_dots:
    case Kind::corner_uncovered: return static_cast<std::int64_t>(std::clamp(error.value, 0.0, 1e15));
    case Kind::different_sizes:
    case Kind::no_corner_dots: return -1;
  }
  return -1;
}

void calibrate_camera(const json::Value& request, json::BufferWriter& out) {
  const Bed bed = bed_of(request);
  const auto grid = camera::CalibrationGrid::make(bed.width, bed.height);
  const auto after = both(request, "after");
  if (!after) refuse("No picture of the dots.");
  const auto before = both(request, "before");
  const auto focus = focus_of(request);

  // The dot finders in order: the difference first when there is a before.
  std::vector<std::variant<std::vector<camera::Blob>, camera::CameraCalibrationError>> found;
  if (before) found.push_back(camera::dots(*before, *after, mark_threshold));
  found.emplace_back(camera::dots_on_card(*after));

  std::vector<camera::CameraModel> models;
  std::vector<bool> from_difference;  // by model: lined up on the difference of the pictures
  std::vector<camera::CameraModel> refused;  // refused by a finder for their corner dots
  std::vector<camera::CameraCalibrationError> failures;
  for (auto& candidate : found) {
    camera::CalibrationResult result = camera::CameraCalibrationError{};
    if (const auto* dots = std::get_if<std::vector<camera::Blob>>(&candidate)) {
      std::vector<camera::CameraModel> turned;
      result = camera::calibrate(grid, *dots, after->width, after->height, focus, camera::reference_seconds_now,
                                 &turned);
      refused.insert(refused.end(), turned.begin(), turned.end());
    } else {
      result = std::get<camera::CameraCalibrationError>(candidate);
    }
    if (auto* model = std::get_if<camera::CameraModel>(&result)) {
      from_difference.push_back(before && &candidate == &found.front());
      models.push_back(std::move(*model));
    } else {
      failures.push_back(std::get<camera::CameraCalibrationError>(result));
    }
  }
  const auto chosen = best_line_up(grid, models, refused);
  // A finder whose dots lined up but for the corner dots got furthest.
  if (!chosen && !refused.empty()) refuse(camera::sentence({camera::CameraCalibrationError::Kind::no_corner_dots, 0}));
  if (!chosen) refuse(camera::sentence(furthest_failure(failures)));
  if (const auto* error = std::get_if<camera::CameraCalibrationError>(&*chosen)) refuse(camera::sentence(*error));
  const auto* best = &std::get<camera::CameraModel>(*chosen);
  // Every finder's dots must see the card's corners where the answer does:
  // a magnet lying on the card in both pictures is a dot to the card's own
  // finder only. A line-up from the difference of the pictures never sees
  // such a thing, so the card's own dots, where a magnet touching the big
  // dot hides it, don't judge it.
  const auto at = std::find(models.begin(), models.end(), *best);
  const bool best_from_difference = at != models.end() && from_difference[static_cast<std::size_t>(at - models.begin())];
  for (const auto& candidate : found) {
    const auto* dots = std::get_if<std::vector<camera::Blob>>(&candidate);
    if (best_from_difference && &candidate != &found.front()) continue;
    if (dots && !camera::corners_agree(grid, *best, *dots)) {
      refuse(camera::sentence({camera::CameraCalibrationError::Kind::no_corner_dots, 0}));
    }
  }

  out.begin_object().key("model").value(camera::write(*best)).key("preview");
  std::optional<finder::RGBAImage> preview;
  // A bed too large to flatten has no preview; the line-up still stands.
  if (flattened_size_fits(bed)) {
    const auto rectifier = camera::BedRectifier::make(*best, bed.width, bed.height, pixels_per_mm, 0);
    preview = rectifier.rectify(finder::RGBAImage::from_gray(*after));
  }
  if (preview) {
    write_image(out, *preview);
  } else {
    out.null();
  }
  out.end_object();
}

void check_camera(const json::Value& request, json::BufferWriter& out) {
  const auto [model, bed] = model_and_bed(request);
  const auto grid = camera::CalibrationGrid::make(bed.width, bed.height);
  const auto before = both(request, "before");
  if (!before) refuse("No picture before the check marks.");
  const auto after = both(request, "after");
  if (!after) refuse("No picture of the check marks.");
  if (after->width != model.width || after->height != model.height) refuse(std::string(size_changed));
  const double surface = surface_of(request);
  std::vector<geom::Point> checks = grid.check_points();
  for (geom::Point& p : checks) p = model.seen_at(p.x, p.y, surface);
  auto dots = camera::dots(*before, *after, mark_threshold);
  if (const auto* error = std::get_if<camera::CameraCalibrationError>(&dots)) refuse(camera::sentence(*error));
  const auto offsets = camera::check_offsets(model, checks, std::get<std::vector<camera::Blob>>(dots));

  std::optional<double> worst;
  bool every_mark = !offsets.empty();
  out.begin_object().key("offsets").begin_array();
  for (const auto& offset : offsets) {
    if (!offset) {
      every_mark = false;
      out.null();
      continue;
    }
    out.begin_array().value(offset->x).value(offset->y).end_array();
    const double distance = std::hypot(offset->x, offset->y);
    if (!worst || distance > *worst) worst = distance;
  }
  out.end_array().key("worstMM");
  if (every_mark && worst) {
    out.value(*worst);
  } else {
    out.null();
  }
  out.end_object();
}

// The shortest text that reads back as the same float.
void append_number(std::string& text, double value) {
  char buffer[32];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value);
  text.append(buffer, end.ptr);
  text += ' ';
}

// Equal exactly when the table would be: the whole line-up, the bed and the
// surface. Two line-ups made in the same second still differ.
std::string rectifier_key(const camera::CameraModel& model, const Bed& bed, double surface) {
  std::string key;
  append_number(key, model.calibrated_at);
  append_number(key, bed.width);
  append_number(key, bed.height);
  append_number(key, surface);
  if (model.camera_height) {
    append_number(key, *model.camera_height);
  } else {
    key += "none ";
  }
  for (std::size_t i = 0; i < 9; ++i) append_number(key, model.homography[i]);
  append_number(key, model.k1);
  append_number(key, model.k2);
  key += std::to_string(model.width) + ' ' + std::to_string(model.height);
  return key;
}

void run_rectifier_hook([[maybe_unused]] const json::Value& request) {
#ifdef MORV_TEST_HOOKS
  // Test builds only: a fault while the rectifier's lock is held.
  const json::Value& fault = member(request, "testFault");
  if (fault.is_string() && fault.get_ref<const std::string&>() == "rectifier") {
    throw std::logic_error("a fault forced by a test");
  }
#endif
}

void flatten_bed(CameraCache& cache, const json::Value& request, json::BufferWriter& out) {
  const auto [model, bed] = model_and_bed(request);
  const double surface = surface_of(request);
  std::string key = rectifier_key(model, bed, surface);
  check_flattened_size(bed);
  const finder::RGBAImage picture = picture_of(request, "jpeg");

  // Held from the key comparison until the picture is written.
  std::lock_guard hold(cache.lock);
  if (cache.broken) refuse("busy");
  try {
    run_rectifier_hook(request);
    if (!cache.rectifier || cache.rectifier->first != key) {
      cache.rectifier.reset();
      cache.rectifier.emplace(std::move(key),
                              camera::BedRectifier::make(model, bed.width, bed.height, pixels_per_mm, surface));
      ++cache.builds;
    }
    const auto flat = cache.rectifier->second.rectify(picture);
    if (!flat) refuse(std::string(size_changed));
    write_image(out, *flat);
  } catch (Refusal&) {
    throw;
  } catch (...) {
    cache.broken = true;
    throw;
  }
}

void find_material(const json::Value& request, json::BufferWriter& out) {
  const auto [model, bed] = model_and_bed(request);
  const double surface = surface_of(request);
  check_flattened_size(bed);
  // Its own rectifier: the underlay's stays as it is.
  const auto rectifier = camera::BedRectifier::make(model, bed.width, bed.height, pixels_per_mm, surface);
  const auto flattened = [&](std::string_view key) {
    auto flat = rectifier.rectify(picture_of(request, key));
    if (!flat) refuse(std::string(size_changed));
    return std::move(*flat);
  };
  const finder::RGBAImage empty = flattened("empty");
  const finder::RGBAImage now = flattened("now");
  const auto material = finder::find(empty, now, pixels_per_mm, bed.width, bed.height, smallest_piece);
  if (!material) {
    out.null();
    return;
  }
  out.begin_object().key("label").value(std::string_view(finder::label(*material)));
  out.key("material").value(finder::write(*material)).end_object();
}

}  // namespace

std::optional<camera::CalibrationResult> best_line_up(const camera::CalibrationGrid& grid,
                                                      std::span<const camera::CameraModel> models,
                                                      std::span<const camera::CameraModel> refused) {
  std::optional<camera::CameraModel> best;
  for (const auto& model : models) {
    if (!camera::same_orientation(grid, model, models.front())) {
      return camera::CameraCalibrationError{camera::CameraCalibrationError::Kind::no_corner_dots, 0};
    }
    if (!best || model.dots > best->dots || (model.dots == best->dots && model.rms_mm < best->rms_mm)) best = model;
  }
  if (!best) return std::nullopt;
  for (const auto& other : refused) {
    if (camera::turned_apart(grid, *best, other)) {
      return camera::CameraCalibrationError{camera::CameraCalibrationError::Kind::no_corner_dots, 0};
    }
  }
  return *best;
}

camera::CameraCalibrationError furthest_failure(std::span<const camera::CameraCalibrationError> failures) {
  camera::CameraCalibrationError furthest = failures.front();
  for (const auto& failure : failures) {
    if (rank(failure) > rank(furthest)) furthest = failure;
  }
  return furthest;
}

bool camera_call(CameraCache& cache, std::string_view name, const json::Value& request,
                 json::BufferWriter& out) {
  if (name.size() < 10 || name.size() > 15) return false;
  if (name == "cameraGrid") {
    camera_grid(request, out);
  } else if (name == "cameraDotsJob") {
    camera_job(request, Job::dots, out);
  } else if (name == "cameraCheckJob") {
    camera_job(request, Job::check, out);
  } else if (name == "calibrateCamera") {
    calibrate_camera(request, out);
  } else if (name == "checkCamera") {
    check_camera(request, out);
  } else if (name == "flattenBed") {
    flatten_bed(cache, request, out);
  } else if (name == "findMaterial") {
    find_material(request, out);
  } else {
    return false;
  }
  return true;
}

}  // namespace morv_ffi
