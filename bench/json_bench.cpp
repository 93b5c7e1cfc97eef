/*
 * Times turning a design into JSON and back, together with the parts that make up that cost:
 * base64, copying, comparing and number texts. Nearly everything works from one large design,
 * built once on first use and then kept, and from its JSON text, kept the same way. The two
 * baselines do only the base64 and a plain copy of the bytes, so the gap to them shows what the
 * JSON work itself adds. The number benchmarks have their own lists of a million values and run
 * each list through both writers.
 */
#include "core/design/design_json.hpp"

#include <benchmark/benchmark.h>

#include <charconv>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr std::size_t picture_bytes = 20'000'000;
constexpr std::size_t polylines = 1'000;
constexpr std::size_t points_per_polyline = 200;  // 200,000 points in all

// A design with a 20 MB picture and 200,000 polyline points of random millimetres.
const design::Design& big_design() {
  static const design::Design d = [] {
    // A fixed seed gives the same design contents on each run, so sizes and times can be compared
    // between runs.
    std::mt19937_64 random(7);
    design::Design built;
    built.bed_width = 400;
    built.bed_height = 400;
    built.full_power_s = 1000;
    built.layers = design::DesignLayer::defaults();

    std::vector<std::uint8_t> bytes(picture_bytes);
    for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
    design::DesignShape picture;
    picture.id = design::new_id();
    picture.name = "Photo";
    // Relies on the default layers being at least four.
    picture.layer_id = built.layers[3].id;
    // One byte for each of 4000 × 5000 pixels, 20,000,000 in all. The bytes are random noise, not
    // an encoded picture, so nothing here may try to decode them.
    picture.content = design::ImageContent{{design::PictureBytes(std::move(bytes)), 4000, 5000, {}}};
    picture.local_size = {200, 250};
    picture.placement = {10, 10, 200, 250, 0};
    // The picture must go in first: picture() looks for it at index 0.
    built.shapes.push_back(picture);

    std::uniform_real_distribution<double> millimetres(0, 400);
    design::DesignShape drawing;
    drawing.id = design::new_id();
    drawing.name = "Drawing";
    drawing.layer_id = built.layers[0].id;
    design::VectorContent content;
    for (std::size_t i = 0; i < polylines; ++i) {
      design::Polyline line;
      // Half of the lines are closed, so both cases are written and read.
      line.closed = i % 2 == 0;
      line.color = "#000000";
      for (std::size_t j = 0; j < points_per_polyline; ++j) {
        // Values in braces are evaluated from left to right, so x is drawn before y and the
        // sequence stays fixed.
        line.points.push_back({millimetres(random), millimetres(random)});
      }
      content.polylines.push_back(std::move(line));
    }
    drawing.content = std::move(content);
    drawing.local_size = {400, 400};
    drawing.placement = {0, 0, 400, 400, 0};
    built.shapes.push_back(drawing);
    return built;
  }();
  return d;
}

// The raw bytes of the first shape's picture. std::get throws if that shape is not an image, so
// the order in big_design matters.
const std::vector<std::uint8_t>& picture() {
  return std::get<design::ImageContent>(big_design().shapes[0].content).image.data.bytes();
}

// The first call builds the design and writes it out; later calls return the kept text.
const std::string& design_file() {
  static const std::string file = design::to_json(big_design());
  return file;
}

void ToJson(benchmark::State& state) {
  design_file();  // builds the fixture outside the timing
  for (auto _ : state) benchmark::DoNotOptimize(design::to_json(big_design()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * design_file().size()));
}
BENCHMARK(ToJson)->Unit(benchmark::kMillisecond);

void FromJson(benchmark::State& state) {
  for (auto _ : state) {
    auto read = design::from_json(design_file());
    // A failed read is reported as an error, so that a quick refusal can't pass for a fast read.
    if (!read) state.SkipWithError(read.error().c_str());
    benchmark::DoNotOptimize(read);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * design_file().size()));
}
BENCHMARK(FromJson)->Unit(benchmark::kMillisecond);

// What to_json is measured against: the picture's base64 and one copy of the file's bytes.
void EncodeAndCopyBaseline(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(json::base64_encode(picture()));
    // The string is filled with zeros before the bytes are copied over them, so the baseline
    // writes its memory twice.
    std::string copy(design_file().size(), '\0');
    std::memcpy(copy.data(), design_file().data(), copy.size());
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(EncodeAndCopyBaseline)->Unit(benchmark::kMillisecond);

// What from_json is measured against: decoding the picture's base64 and one copy of the file's bytes.
void DecodeAndCopyBaseline(benchmark::State& state) {
  // Encoded once before the loop, so only the decoding is timed.
  const std::string text = json::base64_encode(picture());
  for (auto _ : state) {
    benchmark::DoNotOptimize(json::base64_decode(text));
    std::string copy(design_file().size(), '\0');
    std::memcpy(copy.data(), design_file().data(), copy.size());
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(DecodeAndCopyBaseline)->Unit(benchmark::kMillisecond);

void Base64Encode(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(json::base64_encode(picture()));
  // Counts the raw bytes going in, while Base64Decode counts the characters of the text, about a
  // third more. The two rates therefore have different units.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * picture().size()));
}
BENCHMARK(Base64Encode)->Unit(benchmark::kMillisecond);

void Base64Decode(benchmark::State& state) {
  const std::string text = json::base64_encode(picture());
  for (auto _ : state) benchmark::DoNotOptimize(json::base64_decode(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(Base64Decode)->Unit(benchmark::kMillisecond);

void CopyDesign(benchmark::State& state) {
  // Builds the design before the timer starts.
  big_design();
  for (auto _ : state) {
    design::Design copy = big_design();
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(CopyDesign)->Unit(benchmark::kMillisecond);

// Copies share the picture buffer, so equality only walks the points.
void CompareCopies(benchmark::State& state) {
  const design::Design copy = big_design();
  for (auto _ : state) benchmark::DoNotOptimize(copy == big_design());
}
BENCHMARK(CompareCopies)->Unit(benchmark::kMillisecond);

// A design read back holds its own picture buffer: the bytes are compared too.
void CompareReadBack(benchmark::State& state) {
  // Read once before the loop; only the comparison is timed.
  const design::Design read = *design::from_json(design_file());
  for (auto _ : state) benchmark::DoNotOptimize(read == big_design());
}
BENCHMARK(CompareReadBack)->Unit(benchmark::kMillisecond);

// Number texts of answers against to_chars' shortest text of the same
// values: coordinates of a few places, as drawings give them, and doubles
// that need every digit, as computed ones do.
const std::vector<double>& few_places() {
  static const std::vector<double> values = [] {
    std::mt19937_64 random(11);
    std::vector<double> made;
    for (int i = 0; i < 1'000'000; ++i) {
      // Written as decimal text and parsed, so each value is the double nearest to a short
      // decimal: 1234567 with e-3 becomes 1234.567. Values stay below 400,000.
      const std::string text = std::to_string(random() % 4'000'000) + "e-" + std::to_string(1 + random() % 4);
      double value = 0;
      std::from_chars(text.data(), text.data() + text.size(), value);
      // Whole numbers get a half added, so that every value has a fraction to write: 120e-1 is 12
      // and becomes 12.5.
      made.push_back(value == static_cast<double>(static_cast<long long>(value)) ? value + 0.5 : value);
    }
    return made;
  }();
  return values;
}

const std::vector<double>& every_digit() {
  static const std::vector<double> values = [] {
    std::mt19937_64 random(12);
    std::uniform_real_distribution<double> millimetres(0.5, 1000);
    std::vector<double> made;
    for (int i = 0; i < 1'000'000; ++i) made.push_back(millimetres(random));
    return made;
  }();
  return values;
}

void NumberText(benchmark::State& state, const std::vector<double>& values) {
  // One buffer, overwritten by each number; json::max_number_length sets its size. The summed
  // lengths keep the calls from being dropped as unused.
  char text[json::max_number_length];
  for (auto _ : state) {
    std::size_t length = 0;
    for (const double value : values) length += json::number_text(value, json::Form::answer, text);
    benchmark::DoNotOptimize(length);
  }
}

void ToCharsShortest(benchmark::State& state, const std::vector<double>& values) {
  char text[64];
  for (auto _ : state) {
    std::size_t length = 0;
    for (const double value : values) {
      // With no precision given, to_chars writes the fewest digits that read back as the same
      // double, and the fixed form rules out an exponent. With values under 400,000, 64 characters
      // are ample.
      length += static_cast<std::size_t>(
          std::to_chars(text, text + sizeof text, value, std::chars_format::fixed).ptr - text);
    }
    benchmark::DoNotOptimize(length);
  }
}

// The list is an argument, so it is built before NumberText starts its timed loop. Each list goes
// through both writers, which makes the times directly comparable.
void NumberTextFewPlaces(benchmark::State& state) { NumberText(state, few_places()); }
void ToCharsFewPlaces(benchmark::State& state) { ToCharsShortest(state, few_places()); }
void NumberTextEveryDigit(benchmark::State& state) { NumberText(state, every_digit()); }
void ToCharsEveryDigit(benchmark::State& state) { ToCharsShortest(state, every_digit()); }
BENCHMARK(NumberTextFewPlaces)->Unit(benchmark::kMillisecond);
BENCHMARK(ToCharsFewPlaces)->Unit(benchmark::kMillisecond);
BENCHMARK(NumberTextEveryDigit)->Unit(benchmark::kMillisecond);
BENCHMARK(ToCharsEveryDigit)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
