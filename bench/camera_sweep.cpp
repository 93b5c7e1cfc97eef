// A random sweep of camera line-ups through the engine's door: true pinhole
// cameras over the burned card, with dark discs and paper at the corner
// dots, mirrored pictures and partly hidden corner dots. Not a benchmark:
// run it by hand:
//   morv_camera_sweep [views] [seed] [threads] [only view, or -1]
//                     [1: list the refusals of views with objects and dots >= 4 px]
//                     [--kinds=today|new|all] [--detail]
// It prints, by kind of view, the line-ups that held, the wrong ones and the
// refusals; then, by kind and square or oblong card, the share lined up of
// the plausible views (every ordinary dot at least 4 px across) and of all;
// then every PoorFit answer. `--kinds=today` (the default) draws the same
// views as before the newer kinds came, so its figures stay comparable;
// `new` draws only the newer kinds (magnets on a corner dot over degraded
// corner dots, faint burns, small dots, specks, a dot missed beside the big
// dot, small mirrored pictures, and plain views on the sweep's own card,
// half of them square), `all` both. `--detail` adds, under each
// wrong line-up, everything that made the view and the line that replays it.
#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <vector>

#include "core/base/json.hpp"
#include "core/picture/camera/model.hpp"
#include "encode_jpeg.hpp"
#include "interface/lib.hpp"
#include "sweep_card.hpp"
#include "testsupport/camera_testing.hpp"

namespace {

using camera_testing::Disc;
using camera_testing::Pinhole;
using camera_testing::Scrap;

// Today's six kinds come first, in their order, so that their views draw as before.
enum class Kind : std::uint8_t {
  plain, disc_on_corner, disc_beside_big, corner_hidden, mirrored, mirrored_hidden,
  magnet_over_degraded, faint_corner, small_dots, speck_on_dot, missed_beside_big, mirrored_small_hidden, plain_own_card
};
constexpr const char* kind_names[] = {"plain", "disc on a corner dot", "disc beside the big dot",
                                      "corner dot partly hidden", "mirrored", "mirrored, big dot partly hidden",
                                      "magnet on top-left, corners degraded", "corner burned faint", "small dots",
                                      "speck merged with a middle dot", "dot missed beside the big dot",
                                      "mirrored, small dots, big dot hidden", "plain, on the sweep's own card"};
constexpr int today_kinds = 6, all_kinds = 13;

bool newer(Kind kind) { return static_cast<int>(kind) >= today_kinds; }
bool is_mirrored(Kind kind) {
  return kind == Kind::mirrored || kind == Kind::mirrored_hidden || kind == Kind::mirrored_small_hidden;
}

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
  // The newer kinds draw their card from `scene` and judge the line-up with
  // the sweep's own model reading; `tags` name the groups they are also counted in.
  sweep::Scene scene;
  double dot_px = 0;  // the smallest ordinary dot, pixels across
  std::vector<std::string> tags;
  bool limit = false;  // within the views a line-up may get wrong until there is a cue beyond area
};

struct Outcome {
  View view;
  bool run = false;
  bool ok = false;
  double error_mm = 0;  // the line-up's worst distance from the true camera, over the dots and bed corners
  std::string sentence;
  std::string extra;               // what a refusal carries beside its sentence
  double own_mm = 0;               // error_mm by the sweep's own reading of the model
  double error_px = 0;             // the worst distance in the camera's pixels
  bool measures_disagree = false;  // the engine's offset and the sweep's own call the line-up differently
  bool square = false;             // the card has as many rows as columns
  std::size_t needed = 0;          // the dots a line-up must match
  std::size_t card_dots = 0;       // dots on the card
  double engine_seconds = 0;       // the engine's time for the line-up, on a machine others may share
  std::size_t dots_in_picture = 0; // card dots the camera has in its picture, hidden or not
};

template <typename... Values>
std::string printed(const char* format, Values... values) {
  std::string text(static_cast<std::size_t>(std::max(0, std::snprintf(nullptr, 0, format, values...))), '\0');
  std::snprintf(text.data(), text.size() + 1, format, values...);
  return text;
}

sweep::Lens lens_of(const camera::CameraModel& model) {
  sweep::Lens lens;
  for (std::size_t k = 0; k < 9 && k < model.homography.size(); ++k) lens.h[k] = model.homography[k];
  lens.k1 = model.k1;
  lens.k2 = model.k2;
  lens.width = static_cast<double>(model.width);
  lens.height = static_cast<double>(model.height);
  return lens;
}

// The answered line-up document read for its numbers alone; none when it
// lacks one of them.
std::optional<sweep::Lens> lens_of(const json::Value& document) {
  const auto number = [&](const char* key) { return document.contains(key) && document[key].is_number(); };
  if (!document.is_object() || !number("k1") || !number("k2") || !number("width") || !number("height") ||
      !document.contains("homography") || !document["homography"].is_array() || document["homography"].size() < 8) {
    return std::nullopt;
  }
  sweep::Lens lens;
  for (std::size_t k = 0; k < 9 && k < document["homography"].size(); ++k) {
    if (!document["homography"][k].is_number()) return std::nullopt;
    lens.h[k] = document["homography"][k].get<double>();
  }
  lens.k1 = document["k1"].get<double>();
  lens.k2 = document["k2"].get<double>();
  lens.width = document["width"].get<double>();
  lens.height = document["height"].get<double>();
  return lens;
}

double smallest_dot_px(const sweep::Card& card, const Pinhole& camera) {
  return sweep::smallest_dot_px(card, lens_of(camera_testing::pinhole_model(camera)));
}

std::string dot_band(double px) {
  if (px < 2) return "dots < 2 px";
  if (px < 3) return "dots 2-3 px";
  if (px < 4) return "dots 3-4 px";
  return "dots >= 4 px";
}

// The camera over the bed and how its picture is made, drawn in one order
// for every kind so that today's kinds draw as they always did.
void draw_camera(View& view, std::mt19937& random, std::pair<double, double> bed,
                 std::pair<std::uint64_t, std::uint64_t> picture, double tilt) {
  std::uniform_real_distribution<double> unit(0, 1);
  const auto between = [&](double a, double b) { return a + (b - a) * unit(random); };
  const double direction = between(0, 2 * std::numbers::pi);
  const double k1 = -between(0, 0.3);
  view.camera = {bed.first, bed.second, tilt * std::cos(direction), tilt * std::sin(direction), between(0, 360), 450,
                 k1, k1 * k1 / 2, picture.first, picture.second, between(0.8, 0.95)};
  view.blur = between(0.5, 1.5);
  view.noise = between(1, 5);
  view.quality = std::uniform_int_distribution<int>(60, 95)(random);
  view.before = unit(random) < 0.5;
}

// The magnet over degraded corner dots: a dark disc the size of a big dot on
// the top-left dot, which a quarter turn of a square card brings to the big
// dot's place, while the real big dot is partly under paper and the medium
// dot burned faint or partly hidden, so that only their sizes tell the turns apart.
void magnet_over_degraded(View& view, std::mt19937& random) {
  std::uniform_real_distribution<double> unit(0, 1);
  const auto between = [&](double a, double b) { return a + (b - a) * unit(random); };
  const auto toward = [&] {
    const double a = between(0, 2 * std::numbers::pi);
    return geom::Point{std::cos(a), std::sin(a)};
  };
  auto& scene = view.scene;
  const auto& card = scene.card;
  const auto place = card.top_left_place();
  const double magnet = between(5.5, 7.1), off = between(0, 0.8);
  const auto at = card.at(place), step = toward();
  scene.darks.push_back({{at.x + off * step.x, at.y + off * step.y}, magnet});
  const double big_hidden = unit(random) < 1.0 / 3 ? 0 : between(0, 0.35);
  if (big_hidden > 0) scene.papers.push_back(camera_testing::hiding(card.at(0), sweep::Card::big, big_hidden, toward()));
  double draw = unit(random);
  if (big_hidden == 0 && draw >= 0.9) draw = 0;  // one corner dot at least is degraded
  view.detail = printed("magnet %.1f mm, %.1f mm off place %zu; big dot %.0f %% hidden; ", magnet, off, place,
                        big_hidden * 100);
  bool medium_degraded = true;
  if (draw < 0.45) {
    const double strength = between(0.2, 0.3);
    const double radius = between(0.3, 1.2) * std::min(card.spacing_x(), card.spacing_y());
    scene.faints.push_back({card.at(card.medium_place()), radius, strength});
    view.detail += printed("medium dot burned x%.2f within %.0f mm", strength, radius);
  } else if (draw < 0.9) {
    const double hidden = between(0.4, 0.6);
    scene.papers.push_back(camera_testing::hiding(card.at(card.medium_place()), sweep::Card::medium, hidden, toward()));
    view.detail += printed("medium dot %.0f %% hidden", hidden * 100);
  } else {
    medium_degraded = false;
    view.detail += "medium dot whole";
  }
  view.hidden = big_hidden;
  if (view.before) {
    view.tags.push_back("with before");
  } else if (big_hidden <= 0.15) {
    view.tags.push_back("no before, big dot <= 15 % hidden");
  } else if (!medium_degraded) {
    view.tags.push_back("no before, big dot > 15 % hidden, medium whole");
  } else {
    // The views no cue of area alone can settle on a square card.
    view.limit = card.square();
    view.tags.push_back(card.square() ? "no before, both degraded, square (the named limit)"
                                      : "no before, both degraded, oblong");
  }
}

// A view of one of the newer kinds.
View newer_view(std::mt19937& random, Kind kind) {
  std::uniform_real_distribution<double> unit(0, 1);
  const auto between = [&](double a, double b) { return a + (b - a) * unit(random); };
  const auto pick = [&](const auto& list) {
    return list[std::uniform_int_distribution<std::size_t>(0, std::size(list) - 1)(random)];
  };
  const auto toward = [&] {
    const double a = between(0, 2 * std::numbers::pi);
    return geom::Point{std::cos(a), std::sin(a)};
  };
  View view;
  view.kind = kind;
  const bool small = kind == Kind::small_dots || kind == Kind::mirrored_small_hidden ||
                     (kind == Kind::speck_on_dot && unit(random) < 0.5);
  const bool square = unit(random) < (kind == Kind::magnet_over_degraded ? 0.8 : 0.5);
  static const std::pair<double, double> squares[] = {{300, 300}, {400, 400}, {400, 400}, {327, 327},
                                                      {350, 350}, {500, 500}, {600, 600}};
  static const std::pair<double, double> oblongs[] = {{400, 300}, {300, 200}, {600, 400}, {500, 350}, {450, 300}};
  const auto [w, h] = square ? pick(squares) : pick(oblongs);
  static const std::pair<std::uint64_t, std::uint64_t> large[] = {{1280, 720}, {1920, 1080}, {1600, 1200}};
  static const std::pair<std::uint64_t, std::uint64_t> little[] = {{640, 480}, {800, 600}, {1280, 720}, {1280, 960}};
  std::size_t size_at = std::uniform_int_distribution<std::size_t>(0, std::size(little) - 1)(random);
  const auto [pw, ph] = small ? little[size_at] : pick(large);
  // A magnet's views are half straight down, half from a lid.
  const bool straight = kind == Kind::magnet_over_degraded && unit(random) < 0.5;
  draw_camera(view, random, {w, h}, {pw, ph}, straight ? 0 : between(0, 30));
  view.scene.card = sweep::Card::make(w, h);
  const auto& card = view.scene.card;
  if (small) {
    // The bed's share of the picture that makes the smallest ordinary dot this wide.
    // A picture too small to show them so wide gives way to the next larger.
    const double target = kind == Kind::mirrored_small_hidden ? between(2.5, 4) : between(2, 4);
    for (;;) {
      for (int round = 0; round < 3; ++round) {
        view.camera.fill = std::clamp(view.camera.fill * target / smallest_dot_px(card, view.camera), 0.3, 0.97);
      }
      if (smallest_dot_px(card, view.camera) >= 0.95 * target || ++size_at == std::size(little)) break;
      std::tie(view.camera.width, view.camera.height) = little[size_at];
    }
  }

  switch (kind) {
    case Kind::magnet_over_degraded: magnet_over_degraded(view, random); break;
    case Kind::faint_corner: {
      const std::size_t corners[] = {0, card.medium_place(), card.top_left_place(), card.top_right_place()};
      const std::size_t place = pick(corners);
      const double strength = between(0.2, 0.6);
      const double radius = between(0.3, 2) * std::min(card.spacing_x(), card.spacing_y());
      view.scene.faints.push_back({card.at(place), radius, strength});
      view.detail = printed("burned x%.2f within %.0f mm of place %zu", strength, radius, place);
      break;
    }
    case Kind::small_dots: break;
    case Kind::speck_on_dot: {
      // A dot near the card's middle, never a corner, with a speck touching or overlapping it.
      const auto middle = [&](std::size_t count) {
        const long c = static_cast<long>(count) / 2 + std::uniform_int_distribution<long>(-1, 1)(random);
        return static_cast<std::size_t>(std::clamp(c, 1L, static_cast<long>(count) - 2));
      };
      const std::size_t column = middle(card.columns), row = middle(card.rows);
      const std::size_t place = row * card.columns + column;
      const double speck = between(1, 3), gap = between(-0.4, 0.2);
      const auto at = card.at(place), step = toward();
      const double reach = sweep::Card::dot / 2 + speck / 2 + gap;
      view.scene.darks.push_back({{at.x + reach * step.x, at.y + reach * step.y}, speck});
      view.detail = printed("speck %.1f mm, %.1f mm from the dot at place %zu", speck, gap, place);
      break;
    }
    case Kind::missed_beside_big: {
      // One dot of the 4 × 4 block at the big dot, under paper whole.
      const std::size_t columns = std::min<std::size_t>(4, card.columns), rows = std::min<std::size_t>(4, card.rows);
      const std::size_t k = std::uniform_int_distribution<std::size_t>(1, columns * rows - 1)(random);
      const std::size_t place = (k / columns) * card.columns + k % columns;
      view.scene.papers.push_back({card.at(place), sweep::Card::dot / 2 + 0.6, {0, 0}});
      view.detail = printed("dot at place %zu under paper", place);
      break;
    }
    case Kind::mirrored_small_hidden: {
      view.hidden = between(0.4, 0.6);
      view.scene.papers.push_back(camera_testing::hiding(card.at(0), sweep::Card::big, view.hidden, toward()));
      view.detail = printed("big dot %.0f %% hidden", view.hidden * 100);
      break;
    }
    default: break;
  }
  view.dot_px = smallest_dot_px(card, view.camera);
  view.plausible = view.dot_px >= 4;
  view.detail += printed("%sdots %.1f px", view.detail.empty() ? "" : ", ", view.dot_px);
  if (small && !view.plausible) view.tags.push_back(dot_band(view.dot_px));
  return view;
}

enum class Kinds : std::uint8_t { today, newer, all };

View random_view(std::mt19937& random, Kinds kinds) {
  std::uniform_real_distribution<double> unit(0, 1);
  const auto between = [&](double a, double b) { return a + (b - a) * unit(random); };
  View view;
  const int first = kinds == Kinds::newer ? today_kinds : 0;
  const int last = kinds == Kinds::today ? today_kinds - 1 : all_kinds - 1;
  view.kind = static_cast<Kind>(std::uniform_int_distribution<int>(first, last)(random));
  if (newer(view.kind)) return newer_view(random, view.kind);
  static const std::pair<double, double> beds[] = {{400, 400}, {400, 400}, {300, 300}, {500, 500},
                                                   {400, 300}, {300, 200}, {600, 400}};
  const auto [w, h] = beds[std::uniform_int_distribution<std::size_t>(0, std::size(beds) - 1)(random)];
  static const std::pair<std::uint64_t, std::uint64_t> sizes[] = {{1280, 720}, {1280, 720}, {1920, 1080}, {1600, 1200}};
  const auto [pw, ph] = sizes[std::uniform_int_distribution<std::size_t>(0, std::size(sizes) - 1)(random)];
  draw_camera(view, random, {w, h}, {pw, ph}, between(0, 30));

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
    default: break;  // the newer kinds are drawn by newer_view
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
  const bool mirror = is_mirrored(view.kind);
  const sweep::Card card = newer(view.kind) ? view.scene.card : sweep::Card::make(grid.width, grid.height);
  const sweep::Lens true_lens = lens_of(truth);
  if (!newer(view.kind)) view.plausible = smallest_dot_px(grid, truth) >= 4;
  const auto exposed = [&](const std::vector<double>& plane, std::uint32_t s) {
    auto image = camera_testing::blurred_exposure(plane, truth.width, truth.height, view.blur, view.noise, s);
    if (mirror) image = camera_testing::mirrored(std::move(image));
    return base64_jpeg(image, view.quality);
  };
  std::vector<std::string> pictures;  // after, then before
  if (newer(view.kind)) {
    std::vector shades{sweep::shade_of(view.scene, true)};
    if (view.before) shades.push_back(sweep::shade_of(view.scene, false));
    const auto planes = sweep::lit_planes(true_lens, shades, 2);
    for (std::size_t k = 0; k < planes.size(); ++k) pictures.push_back(exposed(planes[k], seed + static_cast<std::uint32_t>(k)));
  } else {
    for (const bool burned : {true, false}) {
      if (!burned && !view.before) break;
      const auto shade = camera_testing::sheet_shade(grid, view.scraps, view.discs, burned);
      pictures.push_back(exposed(camera_testing::lit_scene(truth, shade, 2), seed + (burned ? 0 : 1)));
    }
  }
  json::Value request{{"cmd", "calibrateCamera"}, {"width", grid.width}, {"height", grid.height},
                      {"after", {pictures[0]}}};
  if (view.before) request["before"] = json::Value{pictures[1]};
  const auto t0 = std::chrono::steady_clock::now();
  const auto answer = json::Value::parse(morv_ffi::answer(engine, request.dump()));
  outcome.engine_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  for (std::size_t k = 0; k < card.places(); ++k) {
    const auto q = true_lens.project(card.at(k));
    if (q && q->x >= 0 && q->y >= 0 && q->x < true_lens.width && q->y < true_lens.height) ++outcome.dots_in_picture;
  }
  if (answer.contains("ok")) {
    outcome.ok = true;
    // A mirrored picture has no right line-up.
    const auto lens = lens_of(answer["ok"]["model"]);
    const double own = !lens || mirror ? INFINITY : sweep::worst_offset_mm(*lens, true_lens, card);
    outcome.own_mm = own;
    outcome.error_px = !lens || mirror ? INFINITY : sweep::worst_offset_px(*lens, true_lens, card);
    if (newer(view.kind)) {
      outcome.error_mm = own;
    } else {
      const auto model = json::read_value<camera::CameraModel>(answer["ok"]["model"]);
      outcome.error_mm = !model || mirror ? INFINITY : worst_mm(*model, truth, grid);
      outcome.measures_disagree = (own > 0.5) != (outcome.error_mm > 0.5);
    }
  } else {
    outcome.sentence = answer.contains("error") ? answer["error"].get<std::string>() : "?";
    // Whatever else an answer carries beside its sentence (a matched count, say).
    for (const auto& [key, value] : answer.items()) {
      if (key != "error") outcome.extra += (outcome.extra.empty() ? "" : ", ") + key + " " + value.dump();
    }
  }
  outcome.square = card.square();
  outcome.needed = card.needed();
  outcome.card_dots = card.places();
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

// One view and its outcome in a line, as the wrong line-ups and refusals are listed.
std::string described(std::size_t k, const Outcome& o) {
  const std::string outcome =
      o.ok ? printed("lined up %.2f mm off (%.2f px)", o.error_mm, o.error_px) : "refused, " + failure_of(o.sentence);
  return printed("view %zu (%s%s, tilt %.0f/%.0f yaw %.0f k1 %.2f %llux%llu bed %.0fx%.0f%s): %s", k,
                 kind_names[static_cast<int>(o.view.kind)], o.view.detail.empty() ? "" : (": " + o.view.detail).c_str(),
                 o.view.camera.tilt_x, o.view.camera.tilt_y, o.view.camera.yaw, o.view.camera.k1,
                 static_cast<unsigned long long>(o.view.camera.width),
                 static_cast<unsigned long long>(o.view.camera.height), o.view.camera.bed_width,
                 o.view.camera.bed_height, o.view.before ? ", with before" : "", outcome.c_str());
}

struct Options {
  long views = 1000;
  std::uint32_t seed = 60;
  long threads = 3;
  long only = -1;              // one view of the list alone, to look into
  bool list_refusals = false;  // print each refused view with dots >= 4 px and an object
  Kinds kinds = Kinds::today;
  bool detail = false;         // print what made each wrong line-up and how to replay it
};

constexpr const char* kinds_names[] = {"today", "new", "all"};

std::optional<Options> options_of(int argc, char** argv) {
  Options options;
  std::vector<std::string_view> numbers;
  for (int k = 1; k < argc; ++k) {
    const std::string_view argument = argv[k];
    if (argument == "--detail") {
      options.detail = true;
    } else if (argument.starts_with("--kinds=")) {
      const auto at = std::find(std::begin(kinds_names), std::end(kinds_names), argument.substr(8));
      if (at == std::end(kinds_names)) return std::nullopt;
      options.kinds = static_cast<Kinds>(at - std::begin(kinds_names));
    } else if (argument.starts_with("--")) {
      return std::nullopt;
    } else {
      numbers.push_back(argument);
    }
  }
  const auto number = [&](std::size_t at, long fallback) {
    long value = fallback;
    if (numbers.size() > at) std::from_chars(numbers[at].data(), numbers[at].data() + numbers[at].size(), value);
    return value;
  };
  options.views = number(0, options.views);
  options.seed = static_cast<std::uint32_t>(number(1, options.seed));
  options.threads = std::max(1L, number(2, options.threads));
  options.only = number(3, options.only);
  options.list_refusals = number(4, 0) != 0;
  return options;
}

// Under a wrong line-up: all that made the view, and the command that runs it alone.
std::string replay(std::size_t k, const Outcome& o, const Options& options) {
  const auto& v = o.view;
  const std::string offsets = newer(v.kind) ? printed("off by %.2f mm", o.own_mm)
                                             : printed("the engine's offset %.2f mm, the sweep's own %.2f mm", o.error_mm, o.own_mm);
  return printed("    blur %.2f noise %.2f quality %d fill %.3f k2 %.4f distance %.0f, %s card%s; %s\n"
                 "    replay: morv_camera_sweep %ld %u 1 %zu --kinds=%s --detail",
                 v.blur, v.noise, v.quality, v.camera.fill, v.camera.k2, v.camera.distance, o.square ? "square" : "oblong",
                 v.limit ? ", within the named limit" : "", offsets.c_str(), options.views, options.seed, k,
                 kinds_names[static_cast<int>(options.kinds)]);
}

struct Tally {
  int views = 0, right = 0, near = 0, wrong = 0;
  double worst_right = 0;
  std::map<std::string, int> refusals;
};

void print_kinds(const std::vector<Outcome>& outcomes) {
  std::map<std::string, Tally> by_kind;
  for (const auto& o : outcomes) {
    if (!o.run) continue;
    const std::string kind = kind_names[static_cast<int>(o.view.kind)];
    std::vector<std::string> names{kind};
    if (o.view.plausible) names.push_back(kind + ", dots >= 4 px");
    for (const auto& tag : o.view.tags) names.push_back(kind + ", " + tag);
    for (const auto& name : names) {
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
  for (const auto& [name, tally] : by_kind) {
    std::printf("%-44s %4d views: %4d within 0.5 mm (worst %.2f), %d within 2 mm, %d wrong; refused:", name.c_str(),
                tally.views, tally.right, tally.worst_right, tally.near, tally.wrong);
    for (const auto& [failure, count] : tally.refusals) std::printf(" %s %d", failure.c_str(), count);
    std::printf("\n");
  }
}

// The share lined up by kind, square and oblong cards apart: of the
// plausible views (every ordinary dot at least 4 px across) and of all.
void print_shares(const std::vector<Outcome>& outcomes) {
  struct Share {
    int views = 0, lined = 0, plausible = 0, plausible_lined = 0;
  };
  std::map<int, std::array<Share, 2>> by_kind;
  for (const auto& o : outcomes) {
    if (!o.run || is_mirrored(o.view.kind)) continue;
    auto& share = by_kind[static_cast<int>(o.view.kind)][o.square ? 0 : 1];
    const bool lined = o.ok && o.error_mm <= 0.5;
    ++share.views;
    share.lined += lined;
    share.plausible += o.view.plausible;
    share.plausible_lined += o.view.plausible && lined;
  }
  const auto percent = [](int part, int whole) { return whole > 0 ? printed("%.1f %%", 100.0 * part / whole) : "-"; };
  std::printf("\nLined up within 0.5 mm (plausible: every ordinary dot >= 4 px):\n");
  for (const auto& [kind, shares] : by_kind) {
    std::printf("%-40s", kind_names[kind]);
    for (int k = 0; k < 2; ++k) {
      const auto& share = shares[k];
      std::printf("%s %s %d of %d plausible (%s), %d of %d in all (%s)", k == 0 ? "" : ";", k == 0 ? "square" : "oblong",
                  share.plausible_lined, share.plausible, percent(share.plausible_lined, share.plausible).c_str(),
                  share.lined, share.views, percent(share.lined, share.views).c_str());
    }
    std::printf("\n");
  }
}

// Every PoorFit answer: one from a model that matched fewer dots than a
// line-up needs names how far a part-model extrapolates, not how far the card
// moved; the answer doesn't carry its matched count, so its figure and the
// card's needed count are shown beside it.
void print_poor_fits(const std::vector<Outcome>& outcomes) {
  int count = 0, large = 0;
  std::string lines;
  for (std::size_t k = 0; k < outcomes.size(); ++k) {
    const auto& o = outcomes[k];
    if (!o.run || o.ok || failure_of(o.sentence) != "PoorFit") continue;
    ++count;
    const auto at = o.sentence.find("out by ");
    double figure = 0;
    if (at != std::string::npos) std::from_chars(o.sentence.data() + at + 7, o.sentence.data() + o.sentence.size(), figure);
    large += figure > 5;
    lines += printed("  %s; needs %zu of %zu dots, %zu in the picture: \"%s\"%s\n", described(k, o).c_str(), o.needed,
                     o.card_dots, o.dots_in_picture, o.sentence.c_str(), o.extra.empty() ? "" : (" [" + o.extra + "]").c_str());
  }
  std::printf("\nPoorFit answers: %d, %d of them naming over 5 mm\n%s", count, large, lines.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = options_of(argc, argv);
  if (!options) {
    std::fprintf(stderr, "morv_camera_sweep [views] [seed] [threads] [only view, or -1] [1: list refusals] "
                         "[--kinds=today|new|all] [--detail]\n");
    return 2;
  }
  std::vector<View> list;
  std::mt19937 random(options->seed);
  for (long k = 0; k < options->views; ++k) list.push_back(random_view(random, options->kinds));

  morv_ffi::Engine engine;
  std::vector<Outcome> outcomes(list.size());
  std::atomic<std::size_t> next{0};
  std::mutex print;
  std::vector<std::thread> workers;
  for (long t = 0; t < options->threads; ++t) {
    workers.emplace_back([&] {
      for (std::size_t k = next++; k < list.size(); k = next++) {
        if (options->only >= 0 && k != static_cast<std::size_t>(options->only)) continue;
        outcomes[k] = run(engine, list[k], options->seed * 7919u + static_cast<std::uint32_t>(k) * 2);
        const auto& o = outcomes[k];
        const bool wrong = o.ok && o.error_mm > 0.5;
        if (!wrong && !o.measures_disagree &&
            !(options->list_refusals && !o.ok && o.view.plausible && !o.view.detail.empty())) {
          continue;
        }
        std::string text = described(k, o);
        if (wrong && o.view.limit) text += " [within the named limit]";
        if (o.measures_disagree) text += printed(" [the sweep's own offset says %.2f mm]", o.own_mm);
        if (wrong && options->detail) text += "\n" + replay(k, o, *options);
        const std::lock_guard lock(print);
        std::printf("%s\n", text.c_str());
      }
    });
  }
  for (auto& worker : workers) worker.join();

  std::printf("\n%ld views, seed %u, kinds %s\n", options->views, options->seed,
              kinds_names[static_cast<int>(options->kinds)]);
  print_kinds(outcomes);
  int wrong = 0, limit = 0;
  for (const auto& o : outcomes) {
    wrong += o.run && o.ok && o.error_mm > 0.5;
    limit += o.run && o.ok && o.error_mm > 0.5 && o.view.limit;
  }
  std::printf("\nLine-ups over 0.5 mm off: %d, %d of them within the named limit\n", wrong, limit);
  double total = 0, slowest = 0;
  std::size_t slowest_view = 0, run = 0;
  for (std::size_t k = 0; k < outcomes.size(); ++k) {
    if (!outcomes[k].run) continue;
    ++run;
    total += outcomes[k].engine_seconds;
    if (outcomes[k].engine_seconds > slowest) std::tie(slowest, slowest_view) = std::pair{outcomes[k].engine_seconds, k};
  }
  std::printf("The engine's line-up: %.2f s a view on average, the slowest %.2f s (view %zu), with %ld threads\n",
              run > 0 ? total / static_cast<double>(run) : 0.0, slowest, slowest_view, options->threads);
  print_shares(outcomes);
  print_poor_fits(outcomes);
  return 0;
}
