// A random sweep of camera line-ups through the engine's door: true pinhole
// cameras over the burned card, with dark discs and paper at the corner
// dots, mirrored pictures and partly hidden corner dots. Not a benchmark:
// run it by hand (morv_camera_sweep [views] [seed] [threads] [only view, or
// -1] [1: list the refusals of views with objects and dots >= 4 px]); it prints,
// by kind of view, the line-ups that held, the wrong ones and the refusals.
#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/base/json.hpp"
#include "core/picture/camera/model.hpp"
#include "encode_jpeg.hpp"
#include "interface/lib.hpp"
#include "testsupport/camera_testing.hpp"

namespace {

using camera_testing::Disc;
using camera_testing::Pinhole;
using camera_testing::Scrap;

enum class Kind : std::uint8_t { plain, disc_on_corner, disc_beside_big, corner_hidden, mirrored, mirrored_hidden };
constexpr const char* kind_names[] = {"plain", "disc on a corner dot", "disc beside the big dot",
                                      "corner dot partly hidden", "mirrored", "mirrored, big dot partly hidden"};

struct View {
  Kind kind = Kind::plain;
  Pinhole camera;
  double blur = 1;
  double noise = 3;
  int quality = 90;
  bool before = false;
  std::vector<Disc> discs;
  std::vector<Scrap> scraps;
  double hidden = 0;         // the part of a corner dot hidden
  bool plausible = false;    // every ordinary dot at least 4 px across (tilt is never over 30°)
  std::string detail;
};

struct Outcome {
  View view;
  bool run = false;
  bool ok = false;
  double error_mm = 0;  // the line-up's worst distance from the true camera, over the dots and bed corners
  std::string sentence;
};

View random_view(std::mt19937& random) {
  std::uniform_real_distribution<double> unit(0, 1);
  const auto between = [&](double a, double b) { return a + (b - a) * unit(random); };
  View view;
  view.kind = static_cast<Kind>(std::uniform_int_distribution<int>(0, 5)(random));
  static const std::pair<double, double> beds[] = {{400, 400}, {400, 400}, {300, 300}, {500, 500},
                                                   {400, 300}, {300, 200}, {600, 400}};
  const auto [w, h] = beds[std::uniform_int_distribution<std::size_t>(0, std::size(beds) - 1)(random)];
  static const std::pair<std::uint64_t, std::uint64_t> sizes[] = {{1280, 720}, {1280, 720}, {1920, 1080}, {1600, 1200}};
  const auto [pw, ph] = sizes[std::uniform_int_distribution<std::size_t>(0, std::size(sizes) - 1)(random)];
  const double tilt = between(0, 30), direction = between(0, 2 * std::numbers::pi);
  const double k1 = -between(0, 0.3);
  view.camera = {w, h, tilt * std::cos(direction), tilt * std::sin(direction), between(0, 360), 450,
                 k1, k1 * k1 / 2, pw, ph, between(0.8, 0.95)};
  view.blur = between(0.5, 1.5);
  view.noise = between(1, 5);
  view.quality = std::uniform_int_distribution<int>(60, 95)(random);
  view.before = unit(random) < 0.5;

  const auto grid = camera::CalibrationGrid::make(w, h);
  const auto points = grid.points();
  const std::size_t corners[] = {0, grid.columns - 1, points.size() - grid.columns, points.size() - 1};
  const geom::Point toward{std::cos(between(0, 2 * std::numbers::pi)), std::sin(between(0, 2 * std::numbers::pi))};
  char text[128];
  switch (view.kind) {
    case Kind::plain: break;
    case Kind::disc_on_corner: {
      const std::size_t place = corners[std::uniform_int_distribution<int>(0, 3)(random)];
      const double diameter = between(3, 16), off = between(0, 1);
      view.discs.push_back({{points[place].x + off * toward.x, points[place].y + off * toward.y}, diameter});
      std::snprintf(text, sizeof text, "disc %.1f mm at place %zu", diameter, place);
      view.detail = text;
      break;
    }
    case Kind::disc_beside_big: {
      const double diameter = between(3, 16), gap = between(0, 1.5);
      const double reach = grid.big_dot_diameter / 2 + gap + diameter / 2;
      view.discs.push_back({{points[0].x + reach * toward.x, points[0].y + reach * toward.y}, diameter});
      std::snprintf(text, sizeof text, "disc %.1f mm, %.1f mm from the big dot", diameter, gap);
      view.detail = text;
      break;
    }
    case Kind::corner_hidden:
    case Kind::mirrored_hidden: {
      const bool big = view.kind == Kind::mirrored_hidden || unit(random) < 0.6;
      view.hidden = between(0.05, 0.7);
      const std::size_t place = big ? 0 : grid.columns - 1;
      view.scraps.push_back(camera_testing::hiding(points[place], big ? grid.big_dot_diameter : grid.medium_dot_diameter,
                                                   view.hidden, toward));
      std::snprintf(text, sizeof text, "%s dot %.0f %% hidden", big ? "big" : "medium", view.hidden * 100);
      view.detail = text;
      break;
    }
    case Kind::mirrored: break;
  }
  return view;
}

// The smallest ordinary dot's width in pixels through the camera.
double smallest_dot_px(const camera::CalibrationGrid& grid, const camera::CameraModel& truth) {
  double least = INFINITY;
  for (const auto& p : grid.points()) {
    least = std::min(least, std::sqrt(camera_testing::pixels_per_mm2(truth, p)) * grid.dot_diameter);
  }
  return least;
}

std::string base64_jpeg(const camera::GrayImage& image, int quality) {
  std::vector<std::uint8_t> rgb(image.pixels.size() * 3);
  for (std::size_t k = 0; k < image.pixels.size(); ++k) rgb[3 * k] = rgb[3 * k + 1] = rgb[3 * k + 2] = image.pixels[k];
  return json::base64_encode(bench_jpeg::encode(rgb, static_cast<std::uint32_t>(image.width),
                                                static_cast<std::uint32_t>(image.height), quality, true));
}

double worst_mm(const camera::CameraModel& model, const camera::CameraModel& truth,
                const camera::CalibrationGrid& grid) {
  auto points = grid.points();
  points.insert(points.end(), {{0, 0}, {grid.width, 0}, {0, grid.height}, {grid.width, grid.height}});
  return camera_testing::worst_offset_mm(model, truth, points);
}

Outcome run(morv_ffi::Engine& engine, View view, std::uint32_t seed) {
  Outcome outcome;
  outcome.run = true;
  const auto grid = camera::CalibrationGrid::make(view.camera.bed_width, view.camera.bed_height);
  const auto truth = camera_testing::pinhole_model(view.camera);
  const bool mirror = view.kind == Kind::mirrored || view.kind == Kind::mirrored_hidden;
  view.plausible = smallest_dot_px(grid, truth) >= 4;
  const auto shot = [&](bool burned, std::uint32_t s) {
    const auto plane = camera_testing::lit_scene(truth, camera_testing::sheet_shade(grid, view.scraps, view.discs, burned), 2);
    auto image = camera_testing::blurred_exposure(plane, truth.width, truth.height, view.blur, view.noise, s);
    if (mirror) image = camera_testing::mirrored(std::move(image));
    return base64_jpeg(image, view.quality);
  };
  json::Value request{{"cmd", "calibrateCamera"}, {"width", grid.width}, {"height", grid.height},
                      {"after", {shot(true, seed)}}};
  if (view.before) request["before"] = json::Value{shot(false, seed + 1)};
  const auto answer = json::Value::parse(morv_ffi::answer(engine, request.dump()));
  if (answer.contains("ok")) {
    outcome.ok = true;
    const auto model = json::read_value<camera::CameraModel>(answer["ok"]["model"]);
    // A mirrored picture has no right line-up.
    outcome.error_mm = !model || mirror ? INFINITY : worst_mm(*model, truth, grid);
  } else {
    outcome.sentence = answer.contains("error") ? answer["error"].get<std::string>() : "?";
  }
  outcome.view = std::move(view);
  return outcome;
}

// The sentence's failure, by its first words.
std::string failure_of(std::string_view sentence) {
  if (sentence.starts_with("No burned dots")) return "TooFewDots 0";
  if (sentence.starts_with("Only ")) return "TooFewDots";
  if (sentence.starts_with("Morv couldn't pick out")) return "NoCornerDots";
  if (sentence.starts_with("The dots don't line up")) return "PoorFit";
  if (sentence.starts_with("Morv found")) return "CornerUncovered";
  if (sentence.starts_with("One dot is")) return "DotOff";
  return std::string(sentence.substr(0, 40));
}

}  // namespace

int main(int argc, char** argv) {
  const auto number = [&](int at, long fallback) {
    long value = fallback;
    if (argc > at) std::from_chars(argv[at], argv[at] + std::string_view(argv[at]).size(), value);
    return value;
  };
  const long views = number(1, 1000);
  const auto seed = static_cast<std::uint32_t>(number(2, 60));
  const long threads = std::max(1L, number(3, 3));
  const long only = number(4, -1);  // one view of the list alone, to look into
  const bool list_refusals = number(5, 0) != 0;  // print each refused view with dots >= 4 px and an object

  std::vector<View> list;
  std::mt19937 random(seed);
  for (long k = 0; k < views; ++k) list.push_back(random_view(random));

  morv_ffi::Engine engine;
  std::vector<Outcome> outcomes(list.size());
  std::atomic<std::size_t> next{0};
  std::mutex print;
  std::vector<std::thread> workers;
  for (long t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      for (std::size_t k = next++; k < list.size(); k = next++) {
        if (only >= 0 && k != static_cast<std::size_t>(only)) continue;
        outcomes[k] = run(engine, list[k], seed * 7919u + static_cast<std::uint32_t>(k) * 2);
        const auto& o = outcomes[k];
        if ((o.ok && o.error_mm > 0.5) || (list_refusals && !o.ok && o.view.plausible && !o.view.detail.empty())) {
          char off[48];
          std::snprintf(off, sizeof off, "lined up %.2f mm off", o.error_mm);
          const std::string outcome = o.ok ? off : "refused, " + failure_of(o.sentence);
          const std::lock_guard lock(print);
          std::printf("view %zu (%s%s, tilt %.0f/%.0f yaw %.0f k1 %.2f %llux%llu bed %.0fx%.0f%s): %s\n", k,
                      kind_names[static_cast<int>(o.view.kind)], o.view.detail.empty() ? "" : (": " + o.view.detail).c_str(),
                      o.view.camera.tilt_x, o.view.camera.tilt_y, o.view.camera.yaw, o.view.camera.k1,
                      static_cast<unsigned long long>(o.view.camera.width),
                      static_cast<unsigned long long>(o.view.camera.height), o.view.camera.bed_width,
                      o.view.camera.bed_height, o.view.before ? ", with before" : "", outcome.c_str());
        }
      }
    });
  }
  for (auto& worker : workers) worker.join();

  struct Tally {
    int views = 0, right = 0, near = 0, wrong = 0;
    double worst_right = 0;
    std::map<std::string, int> refusals;
  };
  std::map<std::string, Tally> by_kind;
  for (const auto& o : outcomes) {
    if (!o.run) continue;
    const std::string kind = kind_names[static_cast<int>(o.view.kind)];
    for (const std::string& name : {kind, o.view.plausible ? kind + ", dots >= 4 px" : std::string()}) {
      if (name.empty()) continue;
      auto& tally = by_kind[name];
      ++tally.views;
      if (!o.ok) {
        ++tally.refusals[failure_of(o.sentence)];
      } else if (o.error_mm <= 0.5) {
        ++tally.right;
        tally.worst_right = std::max(tally.worst_right, o.error_mm);
      } else if (o.error_mm <= 2) {
        ++tally.near;
      } else {
        ++tally.wrong;
      }
    }
  }
  std::printf("\n%ld views, seed %u\n", views, seed);
  for (const auto& [name, tally] : by_kind) {
    std::printf("%-44s %4d views: %4d within 0.5 mm (worst %.2f), %d within 2 mm, %d wrong; refused:", name.c_str(),
                tally.views, tally.right, tally.worst_right, tally.near, tally.wrong);
    for (const auto& [failure, count] : tally.refusals) std::printf(" %s %d", failure.c_str(), count);
    std::printf("\n");
  }
  return 0;
}
