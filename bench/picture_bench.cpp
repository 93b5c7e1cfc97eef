/*
 * Times the picture pipeline on synthetic photos: JPEG decoding, adding to a design, photo
 * preparation and outline tracing, with the external potrace program as a yardstick. The photos
 * and the grey bitmap are function-local statics, built on first use and then shared by the
 * benchmarks. Each benchmark fetches its input before its loop, so that building it stays out of
 * the time. The two bitmap benchmarks start from the same grey picture, which makes their times
 * comparable.
 */
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <variant>
#include <vector>

#include "bench_support.hpp"
#include "core/picture/photoprep.hpp"
#include "core/picture/picture.hpp"
#include "core/picture/trace.hpp"
#include "core/session/import_actions.hpp"
#include "core/session/session.hpp"
#include "encode_jpeg.hpp"

// POSIX leaves this declaration to the program; it hands the child our own environment.
extern char** environ;

namespace {

// A photo-like colour picture: gradients, rings and a fixed ripple.
std::vector<std::uint8_t> photo_rgb(std::uint32_t width, std::uint32_t height) {
  // Widening the first factor makes the whole product std::size_t rather than 32-bit.
  std::vector<std::uint8_t> rgb(std::size_t{width} * height * 3);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const double gradient = (x + y) / double(width + height);
      // Dividing by a hundredth of the width scales the rings with the picture: 60 pixels a radian
      // at 6000 wide, 40 at 4000.
      const double rings = 0.2 * std::sin(std::hypot(x - width / 2.0, y - height / 2.0) / (width / 100.0));
      const double noise = 0.05 * std::sin(x * 12.9898 + y * 78.233);
      std::uint8_t* p = rgb.data() + (std::size_t{y} * width + x) * 3;
      for (int c = 0; c < 3; ++c) {
        const double v = 255 * (gradient * (0.5 + 0.2 * c) + 0.15 + rings + noise);
        // Clamped before the cast, as converting an out-of-range double to a byte is undefined.
        // Near the bottom right corner the third channel reaches about 255 × (0.9 + 0.15) = 267
        // before rings and ripple.
        p[c] = static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
      }
    }
  }
  return rgb;
}

std::vector<std::uint8_t> jpeg_file(std::uint32_t width, std::uint32_t height) {
  const std::vector<std::uint8_t> rgb = photo_rgb(width, height);
  return bench_jpeg::encode(rgb, width, height, 90, false);
}

const std::vector<std::uint8_t>& camera_photo() {  // 24 MP
  static const std::vector<std::uint8_t> file = jpeg_file(6000, 4000);
  return file;
}

const std::vector<std::uint8_t>& trace_photo() {
  static const std::vector<std::uint8_t> file = jpeg_file(4000, 3000);
  return file;
}

// Reports a high-water mark of the process, which never falls: benchmarks run earlier and the
// building of the photos count too. Run one benchmark alone to get its own figure.
void peak_memory(benchmark::State& state) {
  state.counters["peak_MB"] = bench::peak_resident_mb();
}

void decodeJpeg24MP(benchmark::State& state) {
  const auto& file = camera_photo();
  for (auto _ : state) benchmark::DoNotOptimize(picture::srgb_rgba(file));
  peak_memory(state);
}
BENCHMARK(decodeJpeg24MP)->Unit(benchmark::kMillisecond);

// A photo added to the design as the addImage command adds it: a 4000 × 3000
// one is kept as it came, a 6000 × 4000 one is turned upright, scaled to fit
// and stored as PNG.
void addImage(benchmark::State& state, std::uint32_t width, std::uint32_t height) {
  const std::vector<std::uint8_t> file =
      width == 6000 && height == 4000 ? camera_photo() : width == 4000 && height == 3000 ? trace_photo()
                                                                                        : jpeg_file(width, height);
  for (auto _ : state) {
    // A new session for each iteration keeps earlier pictures from piling up in the design;
    // opening and destroying it is part of the time.
    session::Session s = session::open(std::nullopt, nullptr);
    benchmark::DoNotOptimize(actions::add_image(s, file, "Photo"));
  }
  peak_memory(state);
}
BENCHMARK_CAPTURE(addImage, jpeg6000x4000, 6000, 4000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(addImage, jpeg4000x3000, 4000, 3000)->Unit(benchmark::kMillisecond);

// The input is the encoded JPEG, not pixels, so each iteration starts from the file's bytes. The
// registrations below pair each style with a longest side of 4096 for the final and 900 for the
// preview.
void photoPrep(benchmark::State& state, photoprep::Style style, double longest_side) {
  const auto& file = camera_photo();
  for (auto _ : state) benchmark::DoNotOptimize(photoprep::process(file, style, 0.5, longest_side));
  peak_memory(state);
}
BENCHMARK_CAPTURE(photoPrep, photoFinal, photoprep::Style::photo, 4096)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(photoPrep, sketchFinal, photoprep::Style::sketch, 4096)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(photoPrep, lineArtFinal, photoprep::Style::line_art, 4096)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(photoPrep, photoPreview, photoprep::Style::photo, 900)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(photoPrep, sketchPreview, photoprep::Style::sketch, 900)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(photoPrep, lineArtPreview, photoprep::Style::line_art, 900)->Unit(benchmark::kMillisecond);

trace::Options trace_options() {
  trace::Options o;
  o.threshold = 0.5;
  o.smoothing = 1;
  o.minimum_area = 4;
  // Keep equal to the size given to gray_pixels in traced_gray, or the full trace and the bitmap
  // benchmarks work at different resolutions.
  o.largest_side = 1500;
  return o;
}

void trace4000x3000(benchmark::State& state) {
  const auto& file = trace_photo();
  std::size_t outlines = 0;
  for (auto _ : state) {
    auto result = trace::trace(file, {}, trace_options(), 400, 300);
    // std::get throws if the trace answered with anything but outlines, so a failed trace is not
    // timed as a fast one.
    outlines = std::get<std::vector<design::Polyline>>(result).size();
    benchmark::DoNotOptimize(result);
  }
  state.counters["outlines"] = double(outlines);
  peak_memory(state);
}
BENCHMARK(trace4000x3000)->Unit(benchmark::kMillisecond);

// The grey picture the trace works on (1500 × 1125), for the side-by-side.
const trace::GrayPicture& traced_gray() {
  static const trace::GrayPicture gray = [] {
    picture::PixelImage image = *picture::srgb_rgba(trace_photo());
    // Changes the image in place and has to come before the reduction to grey, which reads the
    // result.
    picture::multiply_alpha(image);
    return trace::gray_pixels(image, 1500);
  }();
  return gray;
}

void traceOutlinesOfTheBitmap(benchmark::State& state) {
  // Builds the static picture ahead of the loop; the calls inside then just return a reference.
  traced_gray();
  for (auto _ : state) benchmark::DoNotOptimize(trace::trace_gray(traced_gray(), {}, 400, 300, trace_options()));
}
BENCHMARK(traceOutlinesOfTheBitmap)->Unit(benchmark::kMillisecond);

// Debian's potrace on the same ink mask, as a PBM file.
void potraceOfTheBitmap(benchmark::State& state) {
  const trace::GrayPicture& gray = traced_gray();
  // The process id keeps benchmark runs at the same time from sharing a file.
  const std::filesystem::path pbm = std::filesystem::temp_directory_path() / ("morv-bench-" + std::to_string(getpid()) + ".pbm");
  {
    std::ofstream out(pbm, std::ios::binary);
    out << "P4\n" << gray.width << ' ' << gray.height << '\n';
    for (std::uint64_t y = 0; y < gray.height; ++y) {
      // PBM rows start on a byte boundary. At 1500 wide a row takes 188 bytes, the last holding
      // four pixels and four zero bits of padding.
      for (std::uint64_t x = 0; x < gray.width; x += 8) {
        unsigned char byte = 0;
        for (std::uint64_t b = 0; b < 8 && x + b < gray.width; ++b) {
          // The leftmost pixel is the highest bit and 1 means black: a dark pixel at b = 3 sets
          // 0x10. The cut at 128 matches the threshold of 0.5 in trace_options, so change both
          // together.
          if (gray.levels[y * gray.width + x + b] < 128) byte |= static_cast<unsigned char>(0x80 >> b);
        }
        out.put(static_cast<char>(byte));
      }
    }
  }
  // Declared after the block above has closed and flushed the file; the string must outlive the
  // pointer in argv.
  const std::string input = pbm.string();
  for (auto _ : state) {
    const char* argv[] = {"potrace", "-b", "svg", "-o", "/dev/null", input.c_str(), nullptr};
    pid_t child = 0;
    // Returns an error number instead of setting errno. The loop is left with break, not return,
    // so that the temporary file is still removed.
    if (posix_spawnp(&child, "potrace", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
      state.SkipWithError("potrace could not be started");
      break;
    }
    int status = 0;
    // Makes an iteration last until potrace is done, and reaps the child. Compare wall times here:
    // the child's CPU time is not in the benchmark's CPU column.
    waitpid(child, &status, 0);
  }
  std::filesystem::remove(pbm);
}
BENCHMARK(potraceOfTheBitmap)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
