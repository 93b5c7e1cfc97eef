// The camera commands through the engine's door, on frames of the synthetic
// camera encoded 4:2:2 by cjpeg as a USB camera sends them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "testsupport/camera_testing.hpp"
#include "core/base/json.hpp"
#include "core/picture/camera/model.hpp"
#include "ffi_library.hpp"
#include "interface/commands_camera.hpp"
#include "interface/lib.hpp"
#include "picture_files.hpp"
#include "testsupport/png_fixture.hpp"
#include "testsupport/tilted_camera.hpp"
#include "temp_folder.hpp"

namespace {

using json::Value;

// The tests compare these sentences whole, so a change to the engine's wording has to be made here
// too.
constexpr const char* size_changed = "The camera's picture size changed since it was lined up. Line it up again.";
constexpr const char* pictures_unreadable = "The camera's pictures couldn't be read.";
constexpr const char* unusable = "That camera line-up can't be used. Line the camera up again.";

// A folder of this process's frames, kept for the "file:" paths until the
// process ends.
const std::filesystem::path& folder() {
  static const ProcessFolder frames("morv-camera-commands");
  return frames.path();
}

// Holds one encoded picture in both forms the commands accept. The bytes are read back from the
// file at the path, so base64() and file() carry the same picture and a test may send either and
// expect the same answer.
struct Frame {
  std::vector<std::uint8_t> bytes;
  std::filesystem::path path;
  std::string base64() const { return json::base64_encode(bytes); }
  std::string file() const { return "file:" + path.string(); }
};

// The grey picture as a 4:2:2 colour JPEG made by cjpeg.
Frame jpeg(const camera::GrayImage& image, const std::string& name) {
  // The name has to be unique within the process. Both files go into the one shared folder, and a
  // second frame of the same name would replace the file an earlier Frame still points to, while
  // that frame's bytes stayed as they were.
  const auto ppm = folder() / (name + ".ppm");
  {
    // The stream lives in a block of its own so that it is flushed and closed before cjpeg opens
    // the file. Without the block, cjpeg could read a picture that lacks its last rows.
    std::ofstream out(ppm, std::ios::binary);
    out << "P6\n" << image.width << " " << image.height << "\n255\n";
    for (const std::uint8_t grey : image.pixels) {
      // Three equal samples make a neutral grey pixel. The casts keep the bit pattern of values
      // above 127 where char is signed, and they are needed because braces refuse a narrowing
      // conversion.
      const char rgb[3] = {static_cast<char>(grey), static_cast<char>(grey), static_cast<char>(grey)};
      out.write(rgb, 3);
    }
  }
  Frame frame;
  frame.path = folder() / (name + ".jpg");
  // Sampling 2x1 halves the colour across but not down, which is 4:2:2. The check is an EXPECT
  // because an ASSERT can't return from a function that yields a value, so after a failed run the
  // code still goes on to read the file.
  EXPECT_TRUE(picture_files::run({"/usr/bin/cjpeg", "-sample", "2x1", "-quality", "95", "-outfile",
                                  frame.path.string(), ppm.string()}));
  frame.bytes = picture_files::read(frame.path);
  return frame;
}

camera::GrayImage plain(std::uint64_t width, std::uint64_t height, std::uint8_t grey) {
  return {std::vector<std::uint8_t>(width * height, grey), width, height};
}

// The one line-up through which the shared frames are drawn and which the requests then send as
// their model. Tests that need a variant take a copy and change that, because a different model
// here would no longer match the pictures.
const camera::CameraModel& truth() {
  static const camera::CameraModel model = [] {
    auto m = camera_testing::true_model(0);
    m.calibrated_at = 788918400;
    return m;
  }();
  return model;
}

// The card for a 400 by 400 mm bed, the size most requests here send. It has 14 rows of 14 dots,
// 196 in all, with centres from 15 to 385 mm on each axis. The counts and places expected below
// rest on that size.
const camera::CalibrationGrid& card() {
  static const auto grid = camera::CalibrationGrid::make(400, 400);
  return grid;
}

// The burned card with the check marks whose places `burned` names.
auto marks_shade(std::vector<bool> burned) {
  // The closure owns copies of the flags and of the dot shade, since it outlives this call. The
  // flags are indexed by check point without a bounds check, so the list needs one entry for each
  // of the card's two check points.
  return [burned, dots = camera_testing::card_shade(card(), true)](geom::Point p) {
    const auto checks = card().check_points();
    for (std::size_t k = 0; k < checks.size(); ++k) {
      // Inside a chosen mark the shade is a dark 40; elsewhere the burned card shows through. With
      // {true, false} the second mark is passed over and its place looks just as it did before the
      // marks were burned.
      if (burned[k] && std::hypot(p.x - checks[k].x, p.y - checks[k].y) <= card().medium_dot_diameter / 2) {
        return 40.0;
      }
    }
    return dots(p);
  };
}

// Frames, each made once per process and only when a test needs it.
const Frame& blank_card() {
  static const Frame frame = jpeg(camera_testing::render(truth(), camera_testing::card_shade(card(), false), 11), "blank");
  return frame;
}
const Frame& burned_card() {
  static const Frame frame = jpeg(camera_testing::render(truth(), camera_testing::card_shade(card(), true), 12), "burned");
  return frame;
}
// Shows the dots as well as the marks, so that against burned_card() as the picture before, the
// two marks are what was added to the scene.
const Frame& both_marks() {
  static const Frame frame = jpeg(camera_testing::render(truth(), marks_shade({true, true}), 13), "marks");
  return frame;
}
const Frame& one_mark() {
  static const Frame frame = jpeg(camera_testing::render(truth(), marks_shade({true, false}), 14), "one-mark");
  return frame;
}
// An evenly grey 1280 by 720 picture that decodes well but doesn't match the 1920 by 1080 line-up.
// It serves wherever a refusal must come from the size and not from an unreadable file.
const Frame& small_frame() {
  static const Frame frame = jpeg(plain(1280, 720, 200), "small");
  return frame;
}

Value model_json(const camera::CameraModel& model) { return camera::write(model); }

// Sends the request as text and parses the reply, so both directions pass through the library's
// real JSON. Tests share this library and its session; one that depends on a fresh session has to
// load its own copy.
Value ask(const Value& request) { return Value::parse(ffi_testing::shipped().ask(request.dump())); }

// An answer without an error comes back as a bracketed text, which can't equal an expected
// sentence and so fails the comparison with a readable message. It is cut to 80 characters because
// a good answer may hold millions of base64 characters.
std::string error_of(const Value& answer) {
  return answer.contains("error") ? answer["error"].get<std::string>() : "(answered " + answer.dump().substr(0, 80) + ")";
}

TEST(CameraCommands, GridAnswersBeforeAnyDesignIsOpen) {
  const std::string grid = ffi_testing::shipped().ask(R"({"cmd":"cameraGrid","width":300,"height":200})");
  // The raw text is checked because it shows the order of the keys and that coordinates are
  // written as 15.0. Searching backwards from position 0 can match only at the start, so a result
  // of 0 means the text begins with this prefix.
  ASSERT_EQ(grid.rfind(R"({"ok":{"columns":11,"points":[[15.0,15.0],)", 0), 0u) << grid.substr(0, 200);
  const Value answer = Value::parse(grid)["ok"];
  EXPECT_TRUE(answer["columns"].is_number_unsigned());
  EXPECT_EQ(answer["rows"], 7);
  EXPECT_TRUE(answer["rows"].is_number_unsigned());
  // 11 columns by 7 rows make 77 points. The last, index 76, lies 15 mm in from the far corner of
  // the 300 by 200 bed, at 285 and 185, as the first lies 15 mm in from the origin.
  ASSERT_EQ(answer["points"].size(), 77u);
  EXPECT_EQ(answer["points"][76], Value::parse("[285.0,185.0]"));

  struct Case {
    const char* request;
    const char* answer;
  } const cases[] = {
      {R"({"cmd":"cameraGrid","width":300})", R"({"error":"missing height"})"},
      {R"({"cmd":"cameraGrid","width":"300","height":200})", R"({"error":"missing width"})"},
      // Names of the same lengths that aren't camera commands go on to the session.
      {R"({"cmd":"cameraGrip","width":300,"height":200})", R"({"error":"no design open"})"},
      {R"({"cmd":"CameraGrid","width":300,"height":200})", R"({"error":"no design open"})"},
      {R"({"cmd":"calibrateCamerA"})", R"({"error":"no design open"})"},
  };
  // A copy of its own, in which no earlier test opened a design.
  const ffi_testing::Library fresh = ffi_testing::fresh_copy(MORV_FFI_LIBRARY);
  for (const auto& c : cases) EXPECT_EQ(fresh.ask(c.request), c.answer) << c.request;
}

TEST(CameraCommands, BedSizesAreBoundedOnceBothAreRead) {
  const std::string sentence = R"({"error":"The bed must be between 1 and 5,000 mm on each side."})";
  for (const char* size : {R"("width":0,"height":200)", R"("width":300,"height":5000.5)",
                           R"("width":-3,"height":200)", R"("width":1e300,"height":1e300)"}) {
    // The requests carry nothing but the bed size, yet the jobs don't complain of a missing power
    // nor the calibration of missing pictures. So the size is judged before the other arguments
    // are asked for.
    for (const char* name : {"cameraGrid", "cameraDotsJob", "calibrateCamera"}) {
      EXPECT_EQ(ffi_testing::shipped().ask(std::string(R"({"cmd":")") + name + "\"," + size + "}"), sentence)
          << name << " " << size;
    }
  }
  // A width of 0 is out of bounds, but the missing height is named first, since the bounds are
  // applied after both numbers have been read. The next line shows that 1 and 5000 themselves are
  // allowed.
  EXPECT_EQ(ffi_testing::shipped().ask(R"({"cmd":"cameraGrid","width":0})"), R"({"error":"missing height"})");
  EXPECT_EQ(ffi_testing::shipped().ask(R"({"cmd":"cameraGrid","width":1,"height":5000})").rfind(R"({"ok":)", 0), 0u);
}

TEST(CameraCommands, DotAndCheckJobsAreGcodeThatCoversTheCard) {
  const Value dots = ask({{"cmd", "cameraDotsJob"}, {"width", 400}, {"height", 400}, {"power", 25},
                          {"speed", 1500}, {"maxPower", 1000}});
  ASSERT_TRUE(dots.contains("ok")) << dots.dump();
  EXPECT_GT(dots["ok"]["estimatedSeconds"].get<double>(), 0);
  // The G-code goes back in through the job command, so the bounds checked below are those the
  // engine reads from the text and not figures the dots command reports about itself.
  const Value job = ask({{"cmd", "job"}, {"name", "dots"}, {"text", dots["ok"]["text"]}});
  ASSERT_TRUE(job.contains("ok")) << job.dump();
  // The four numbers are the near corner followed by the width and height, so a far edge is the
  // sum of two of them, such as bounds[0] + bounds[2].
  const Value bounds = job["ok"]["bounds"];
  // From the big first dot's left edge to the far dots' outer edges.
  EXPECT_LE(bounds[0].get<double>(), 15 - 1.25);
  EXPECT_LE(bounds[1].get<double>(), 15 - 1.25);
  EXPECT_GE(bounds[0].get<double>() + bounds[2].get<double>(), 385 + 1);
  EXPECT_GE(bounds[1].get<double>() + bounds[3].get<double>(), 385 + 1);
  // The checks above make sure the job reaches the outer dots; these two make sure it doesn't
  // stray. With centres at 15 and 385, the burn has to stay within 11.9 and 388.1 mm across.
  EXPECT_GE(bounds[0].get<double>(), 15 - 3.1);
  EXPECT_LE(bounds[0].get<double>() + bounds[2].get<double>(), 385 + 3.1);

  const Value check = ask({{"cmd", "cameraCheckJob"}, {"width", 400}, {"height", 400}, {"power", 25},
                           {"speed", 1500}, {"maxPower", 1000}});
  ASSERT_TRUE(check.contains("ok")) << check.dump();
  const auto checks = card().check_points();
  ASSERT_EQ(check["ok"]["points"].size(), 2u);
  // Compared exactly and in order: the places the command answers must be the ones marks_shade()
  // draws, because checkCamera reports its offsets by the same index.
  for (std::size_t k = 0; k < 2; ++k) {
    EXPECT_EQ(check["ok"]["points"][k], Value::array({checks[k].x, checks[k].y}));
  }
  EXPECT_GT(check["ok"]["estimatedSeconds"].get<double>(), 0);
  EXPECT_TRUE(ask({{"cmd", "job"}, {"name", "check"}, {"text", check["ok"]["text"]}}).contains("ok"));

  // Arguments in reading order.
  EXPECT_EQ(error_of(ask({{"cmd", "cameraDotsJob"}, {"width", 400}, {"power", 25}})), "missing height");
  // Each of these requests lacks more than one argument, and the answer names the first in the
  // order read. Here power and maxPower are both absent and power is named.
  EXPECT_EQ(error_of(ask({{"cmd", "cameraDotsJob"}, {"width", 400}, {"height", 400}, {"speed", 1500}})),
            "missing power");
  EXPECT_EQ(error_of(ask({{"cmd", "cameraCheckJob"}, {"width", 400}, {"height", 400}, {"power", 25},
                          {"speed", 1500}})),
            "missing maxPower");
}

// The dots burn as a layer does: 150 % burned S1500, 1e308 S9223372036854775807.
TEST(CameraCommands, DotAndCheckJobSettingsAreHeldToTheirRanges) {
  // Each case moves one setting out of its range and leaves the other two good, so the sentence
  // can only come from that setting. 1e308 is still a finite double but far beyond a 64-bit
  // integer, so it has to be refused before any conversion.
  struct Case {
    const char* name;
    double power, speed, max_power;
    std::string error;
  } const cases[] = {
      {"power above full", 150, 1500, 1000, "power must be from 0 to 100 %"},
      {"power vast", 1e308, 1500, 1000, "power must be from 0 to 100 %"},
      {"power negative", -1, 1500, 1000, "power must be from 0 to 100 %"},
      {"speed vast", 25, 1e308, 1000, "speed must be from 1 to 1000000 mm/min"},
      {"speed zero", 25, 0, 1000, "speed must be from 1 to 1000000 mm/min"},
      {"full power zero", 25, 1500, 0, "maxPower must be from 1 to 1000000"},
      {"full power vast", 25, 1500, 1e308, "maxPower must be from 1 to 1000000"},
  };
  for (const char* command : {"cameraDotsJob", "cameraCheckJob"}) {
    for (const auto& c : cases) {
      EXPECT_EQ(error_of(ask({{"cmd", command}, {"width", 400}, {"height", 400}, {"power", c.power},
                              {"speed", c.speed}, {"maxPower", c.max_power}})),
                c.error)
          << command << ": " << c.name;
    }
  }
  // The ends of the ranges burn at full power and the fastest feed.
  const Value ends = ask({{"cmd", "cameraDotsJob"}, {"width", 400}, {"height", 400}, {"power", 100},
                          {"speed", 1e6}, {"maxPower", 1e6}});
  ASSERT_TRUE(ends.contains("ok")) << error_of(ends);
  const std::string text = ends["ok"]["text"].get<std::string>();
  // The head jumps to 13.463, runs 1 mm with the beam at S0 to get up to speed, then burns from
  // 14.463 to 15.537, a stroke centred on the dot at 15. Full power is written as S1000000 because
  // S scales with maxPower, and the feed is the 1e6 that was asked for.
  EXPECT_NE(text.find("\n; Calibration dots (Fill): 1000000 mm/min, 100%\nG0X13.463Y12.05\nG1X14.463S0F1000000\n"
                      "G1X15.537S1000000\n"),
            std::string::npos)
      << text.substr(0, 300);
}

// Checks a good calibration of the 400 mm card at 1920 by 1080. A failed ASSERT leaves this helper
// but not the test that called it, so a caller that goes on to use the answer must check for "ok"
// itself.
void expect_line_up(const Value& answer) {
  ASSERT_TRUE(answer.contains("ok")) << error_of(answer);
  const Value& model = answer["ok"]["model"];
  EXPECT_EQ(model["dots"], 196);
  EXPECT_LT(model["rmsMM"].get<double>(), 0.3);
  EXPECT_EQ(model["width"], 1920);
  EXPECT_EQ(model["height"], 1080);
  const Value& preview = answer["ok"]["preview"];
  EXPECT_EQ(preview["width"], 1200);
  EXPECT_EQ(preview["height"], 1200);
  // The preview has 3 pixels per mm, so 400 mm gives 1200, and 1200 × 1200 × 4 is 5,760,000 bytes.
  // Only the length of the base64 text is compared, which avoids decoding it.
  EXPECT_EQ(preview["rgba"].get<std::string>().size(), json::base64_length(1200 * 1200 * 4));
}

TEST(CameraCommands, CalibrateFromTheCardAloneAndFromBeforeAndAfter) {
  expect_line_up(ask({{"cmd", "calibrateCamera"}, {"width", 400}, {"height", 400},
                      {"after", {burned_card().base64()}}}));
  // One picture before and two after, with a path and base64 mixed in one list: the two lists
  // needn't be of equal length, and each entry may take either form.
  const Value both = ask({{"cmd", "calibrateCamera"}, {"width", 400}, {"height", 400},
                          {"before", {blank_card().file()}}, {"after", {burned_card().file(), burned_card().base64()}},
                          {"focus", 3}});
  expect_line_up(both);
  EXPECT_EQ(both["ok"]["model"]["focus"], 3);
}

// Views whose rows close up with distance, each at every turn of the card.
struct TiltedView {
  const char* name;
  camera::CameraModel (*at_turn)(int);
};
// The lambdas capture nothing, so they convert to plain function pointers and the table can be
// constexpr. TiltedCamera picks a row by its index, so a new row is not tested until that index is
// added to the suite below.
constexpr TiltedView tilted_views[] = {
    {"TestCameraTiltDoubled", [](int turns) { return camera_testing::true_model(turns, 2); }},
    {"WideLensEightDegreesOff", fixture::tilted_view},
};

// Two frames of each scene, as the app takes one with the head at each back corner.
template <class... Shades>
std::array<std::array<Frame, 2>, sizeof...(Shades)> two_frames_each(const camera::CameraModel& model,
                                                                   std::uint32_t seed, const std::string& name,
                                                                   Shades... shades) {
  // The result follows the order of the shades, and callers unpack it by position, so the names in
  // a structured binding must keep to the order of the arguments.
  const auto lit = camera_testing::scenes(model, shades...);
  std::array<std::array<Frame, 2>, sizeof...(Shades)> frames;
  for (std::size_t k = 0; k < lit.size(); ++k) {
    for (std::uint32_t f = 0; f < 2; ++f) {
      const auto file = name + "-" + std::to_string(k) + "-" + std::to_string(f);
      // Scene k uses seed + 2k and seed + 2k + 1, so no two frames of one call share a seed. With
      // seed 100, the first scene gets 100 and 101 and the second 102 and 103. The scene and frame
      // numbers in the name keep the files apart.
      frames[k][f] = jpeg(camera_testing::exposure(lit[k], model.width, model.height, seed + static_cast<std::uint32_t>(2 * k) + f), file);
    }
  }
  return frames;
}

Value as_sent(const std::array<Frame, 2>& frames) { return {frames[0].base64(), frames[1].base64()}; }

// The parameters are an index into tilted_views and the number of quarter turns of the card.
class TiltedCamera : public testing::TestWithParam<std::tuple<std::size_t, int>> {};

TEST_P(TiltedCamera, CalibrateFindsEveryDot) {
  const auto& [view, turns] = GetParam();
  // This local hides the shared truth() within the test. The frames and the expected projections
  // must both come from the tilted model.
  const auto truth = tilted_views[view].at_turn(turns);
  const auto name = "tilted-" + std::to_string(view) + "-" + std::to_string(turns);
  // Two scenes of two frames take four seeds, and the step of 8 between turns keeps the turns from
  // sharing them: turn 0 uses 100 to 103, turn 1 uses 108 to 111. Both views reuse the same seeds,
  // so the name has to carry the view as well.
  const auto [blank, burned] = two_frames_each(truth, 100 + 8 * static_cast<std::uint32_t>(turns), name,
                                               camera_testing::card_shade(card(), false),
                                               camera_testing::card_shade(card(), true));
  struct Case {
    const char* pictures;
    Value request;
  } const cases[] = {
      {"one after-picture",
       {{"cmd", "calibrateCamera"}, {"width", 400}, {"height", 400}, {"after", {burned[0].base64()}}}},
      {"before and after pairs",
       {{"cmd", "calibrateCamera"}, {"width", 400}, {"height", 400}, {"before", as_sent(blank)},
        {"after", as_sent(burned)}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pictures);
    const Value answer = ask(c.request);
    expect_line_up(answer);
    // expect_line_up() has already recorded the failure but returned only from itself. Skipping
    // here lets the other request still be tried.
    if (!answer.contains("ok")) continue;
    const auto model = json::read_value<camera::CameraModel>(answer["ok"]["model"]);
    ASSERT_TRUE(model) << model.error();
    // The outermost dots sit at 15 and 385 mm, so the bed's corners lie beyond anything the fit
    // has seen and show up errors that stay small among the dots. The distance is measured in the
    // camera's picture, in pixels.
    for (const auto& corner : {geom::Point{0, 0}, {400, 0}, {400, 400}, {0, 400}}) {
      const auto want = truth.project(corner.x, corner.y);
      const auto got = model->project(corner.x, corner.y);
      ASSERT_TRUE(want && got);
      EXPECT_LT(std::hypot(want->x - got->x, want->y - got->y), 1.5) << corner.x << " " << corner.y;
    }
  }
}

// Two views at four turns give eight tests. The first list must stay within the table's indexes,
// because both the test and the name generator use them without a bounds check.
INSTANTIATE_TEST_SUITE_P(ViewsAndTurns, TiltedCamera,
                         testing::Combine(testing::Values(0, 1), testing::Values(0, 1, 2, 3)),
                         [](const testing::TestParamInfo<TiltedCamera::ParamType>& instance) {
                           // GoogleTest wants names that are unique and made of letters and
                           // digits, so the view's name and the turn are simply joined, as in
                           // WideLensEightDegreesOffTurn3.
                           return std::string(tilted_views[std::get<0>(instance.param)].name) + "Turn" +
                                  std::to_string(std::get<1>(instance.param));
                         });

TEST(CameraCommands, TiltedCameraStillNamesWhatWentWrongWithTheCard) {
  const auto truth = fixture::tilted_view(0);
  const auto points = card().points();
  const auto unburned = camera_testing::card_shade(card(), false);
  const auto burned = camera_testing::card_shade(card(), true);
  // The card cut short of the far corner: the bare bed shows there.
  const auto cut = [](geom::Point p) { return p.x > 342 && p.y > 342; };
  // The outer lambda is given the named shades above, and its result refers to them and doesn't
  // copy them, so they must outlive the drawing. Dots are about 28.5 mm apart, so the last two
  // columns and rows, near 356.5 and 385, lie past 342. That hides 2 × 2 dots and leaves the 192
  // expected below.
  const auto missing_corner = [&](const auto& shade) {
    return [&](geom::Point p) { return cut(p) ? 95.0 : shade(p); };
  };
  // Dot 100 burned 5 mm to the right of its place.
  const auto dot_off = [&](geom::Point p) {
    const geom::Point place = points[100];
    // The whole patch around the place is redrawn, which removes the dot from where it belongs and
    // puts it 5 mm to the right on card of shade 215. Without the patch the card would show both
    // dots.
    if (std::hypot(p.x - place.x, p.y - place.y) <= 2 * card().dot_diameter) {
      return std::hypot(p.x - place.x - 5, p.y - place.y) <= card().dot_diameter / 2 ? 40.0 : 215.0;
    }
    return burned(p);
  };
  // The card slid half a spacing sideways once half the rows had burned.
  const double spacing = card().column_spacing();
  const auto slid = [&](geom::Point p) {
    // The edge falls halfway between the seventh and eighth rows, so it cuts through no dot. Seven
    // rows of 14 stay in place and seven move; hence the 98 dots in the expected sentence.
    return p.y > card().margin + 6.5 * card().row_spacing() ? burned({p.x - spacing / 2, p.y}) : burned(p);
  };
  const auto [blank, cut_blank, cut_burned, off, moved] =
      two_frames_each(truth, 200, "sentences", unburned, missing_corner(unburned), missing_corner(burned),
                      dot_off, slid);

  using Kind = camera::CameraCalibrationError::Kind;
  struct Case {
    const char* name;
    // The cases refer to the arrays unpacked above and don't copy the pictures. Those arrays live
    // until the test ends, as the references need.
    const std::array<Frame, 2>& before;
    const std::array<Frame, 2>& after;
    std::string lead;          // the sentence, or how it starts
    std::optional<double> mm;  // about the millimetres it names after that
  } const cases[] = {
      {"a card missing a corner", cut_blank, cut_burned, camera::sentence({Kind::corner_uncovered, 192}), {}},
      {"a dot burned off its place", blank, off, "One dot is ", 5},
      // Each half of the card lines up on its own: the best line-up matched
      // the seven rows of one half, and says so.
      {"a card that slid", blank, moved, camera::sentence({Kind::too_few_dots, 98}), {}},
  };
  for (const auto& c : cases) {
    for (const bool with_before : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (with_before ? ", before and after pairs" : ", one after-picture"));
      Value request{{"cmd", "calibrateCamera"}, {"width", 400}, {"height", 400}, {"after", as_sent(c.after)}};
      if (with_before) request["before"] = as_sent(c.before);
      const std::string sentence = error_of(ask(request));
      ASSERT_EQ(sentence.substr(0, c.lead.size()), c.lead) << sentence;
      if (!c.mm) continue;
      double mm = 0;
      // Reads the number that directly follows the lead and stops at the first character that
      // isn't part of it. If none is there, mm stays 0 and the comparison with 5 fails, so the
      // result of the call needn't be checked.
      std::from_chars(sentence.data() + c.lead.size(), sentence.data() + sentence.size(), mm);
      EXPECT_NEAR(mm, *c.mm, 1) << sentence;
    }
  }
}

TEST(CameraCommands, PictureListsAndFocusAreReadAsTheCommandSays) {
  const Value good = burned_card().base64();
  // An absent "after", or one that isn't a list, counts as no picture at all. Once there is a
  // list, the other faults share one sentence: no entries, more than two, mixed sizes, or an entry
  // that can't be decoded. A bad "before" is refused too, even when "after" is good.
  struct Case {
    const char* name;
    Value after;
    Value before;  // null: left out
    const char* error;
  } const cases[] = {
      {"no after", nullptr, nullptr, "No picture of the dots."},
      {"after not a list", good, nullptr, "No picture of the dots."},
      {"empty", Value::array(), nullptr, pictures_unreadable},
      {"three", {good, good, good}, nullptr, pictures_unreadable},
      {"two sizes", {good, small_frame().base64()}, nullptr, pictures_unreadable},
      {"not base64", {"not base64!"}, nullptr, pictures_unreadable},
      {"not a text", {7}, nullptr, pictures_unreadable},
      {"no such file", {"file:/nonexistent/frame.jpg"}, nullptr, pictures_unreadable},
      {"not a picture", {json::base64_encode(std::vector<std::uint8_t>{1, 2, 3, 4})}, nullptr, pictures_unreadable},
      {"empty before", {good}, Value::array(), pictures_unreadable},
      {"bad before", {good}, {"%%%"}, pictures_unreadable},
  };
  for (const auto& c : cases) {
    Value request{{"cmd", "calibrateCamera"}, {"width", 400}, {"height", 400}};
    if (!c.after.is_null()) request["after"] = c.after;
    if (!c.before.is_null()) request["before"] = c.before;
    EXPECT_EQ(error_of(ask(request)), c.error) << c.name;
  }

  // Only a whole number that fits 64 signed bits is a focus setting.
  for (const Value& focus : {Value(2.5), Value("3"), Value(std::uint64_t{1} << 63)}) {
    // An unsuitable focus is no error: the line-up succeeds and the model merely lacks the key.
    // The last value, 2 to the 63rd, is one more than the largest signed 64-bit number.
    const Value answer = ask({{"cmd", "calibrateCamera"}, {"width", 400}, {"height", 400}, {"after", {good}},
                              {"focus", focus}});
    ASSERT_TRUE(answer.contains("ok")) << focus.dump();
    EXPECT_FALSE(answer["ok"]["model"].contains("focus")) << focus.dump();
  }
}

// A frame cut short, as a dropped USB transfer leaves it, is refused before
// any dot is looked for, not lined up on the grey the decoder fills in;
// stray bytes before a marker, which UVC frames often carry, still decode.
TEST(CameraCommands, CutFramesCantBeReadButStrayBytesAreLeftBehind) {
  const std::vector<std::uint8_t>& whole = burned_card().bytes;
  const auto calibrate = [](const std::vector<std::uint8_t>& bytes) {
    return ask({{"cmd", "calibrateCamera"}, {"width", 400}, {"height", 400}, {"after", {json::base64_encode(bytes)}}});
  };
  for (const double kept : {0.10, 0.50, 0.99}) {
    // Every cut loses the end-of-image marker. At 0.99 nearly all of the picture is still there,
    // which shows that the refusal doesn't depend on how much is missing.
    const std::vector<std::uint8_t> cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(kept * static_cast<double>(whole.size())));
    EXPECT_EQ(error_of(calibrate(cut)), pictures_unreadable) << kept;
  }
  ASSERT_GE(whole.size(), 2u);
  // A JPEG ends with the marker FF D9. The insertion below counts two bytes back from the end, so
  // the test first makes sure that the marker is what stands there.
  ASSERT_EQ(whole[whole.size() - 2], 0xFF);
  ASSERT_EQ(whole.back(), 0xD9);
  auto stray = whole;
  // The bytes go between the picture data and the end marker. None of them is 0xFF, so they can't
  // be taken for a marker themselves. The insertion works on a copy, since the frame is shared
  // with other tests.
  stray.insert(stray.end() - 2, {0x12, 0x34, 0x56});
  expect_line_up(calibrate(stray));
}

TEST(CameraCommands, CalibrationFailuresAreRankedByHowFarTheyGot) {
  using Kind = camera::CameraCalibrationError::Kind;
  using Error = camera::CameraCalibrationError;
  // The number means dots for some kinds and millimetres for others, so kinds are ranked before
  // numbers: a poor fit of 2.5 beats 999 matched dots. Between dot counts the larger wins, and the
  // earlier failure is kept when they are equal.
  struct Case {
    const char* name;
    std::vector<Error> failures;
    Error answer;
  } const cases[] = {
      {"more dots", {{Kind::too_few_dots, 12}, {Kind::too_few_dots, 30}}, {Kind::too_few_dots, 30}},
      {"earlier on a tie", {{Kind::too_few_dots, 30}, {Kind::corner_uncovered, 30}}, {Kind::too_few_dots, 30}},
      {"a fit over dots", {{Kind::too_few_dots, 999}, {Kind::poor_fit, 2.5}}, {Kind::poor_fit, 2.5}},
      {"a fit first", {{Kind::poor_fit, 2.5}, {Kind::dot_off, 4}}, {Kind::poor_fit, 2.5}},
      {"dots over sizes", {{Kind::different_sizes, 0}, {Kind::too_few_dots, 0}}, {Kind::too_few_dots, 0}},
      {"corners over sizes", {{Kind::different_sizes, 0}, {Kind::no_corner_dots, 0}}, {Kind::different_sizes, 0}},
      {"uncovered over none", {{Kind::no_corner_dots, 0}, {Kind::corner_uncovered, 150}},
       {Kind::corner_uncovered, 150}},
  };
  for (const auto& c : cases) EXPECT_EQ(morv_ffi::furthest_failure(c.failures), c.answer) << c.name;

  camera::CameraModel a, b, c;
  a.dots = 180, a.rms_mm = 0.1;
  b.dots = 196, b.rms_mm = 0.2;
  // The differing calibrated_at is what tells c from b while their dots and rms are equal. Without
  // it, the tie below would pass whichever of the two was returned.
  c.dots = 196, c.rms_mm = 0.2, c.calibrated_at = 1;
  // All three place the card alike, so the choice between them rests on dots first and then on
  // rms: b's 196 dots beat a's 180 although a has the smaller rms.
  a.homography = b.homography = c.homography = truth().homography;
  a.width = b.width = c.width = truth().width;
  a.height = b.height = c.height = truth().height;
  using Best = std::optional<camera::CalibrationResult>;
  EXPECT_EQ(morv_ffi::best_line_up(card(), std::vector{a, b}), Best(b));
  EXPECT_EQ(morv_ffi::best_line_up(card(), std::vector{b, c}), Best(b));  // a full tie keeps the first
  c.rms_mm = 0.15;
  EXPECT_EQ(morv_ffi::best_line_up(card(), std::vector{b, c}), Best(c));
  // With no candidates there is neither a line-up nor an error to give, so the optional is empty.
  EXPECT_FALSE(morv_ffi::best_line_up(card(), {}));
  // The card turned a quarter or half, or its corners swapped: the more
  // dots don't decide which is right.
  for (const int turns : {1, 2}) {
    // This candidate has more dots than a and the same rms, so it would win on the ranking above.
    // Because the two disagree about which way the card lies, the answer is an error and not the
    // better score.
    auto turned = camera_testing::true_model(turns);
    turned.dots = 196, turned.rms_mm = 0.1;
    EXPECT_EQ(morv_ffi::best_line_up(card(), std::vector{a, turned}),
              Best(Error{Kind::no_corner_dots, 0})) << turns;
  }

  // Through the door: a blank card gives no dots either way.
  EXPECT_EQ(error_of(ask({{"cmd", "calibrateCamera"}, {"width", 400}, {"height", 400},
                          {"before", {blank_card().base64()}}, {"after", {blank_card().base64()}}})),
            camera::sentence({Kind::too_few_dots, 0}));
}

TEST(CameraCommands, CheckMeasuresTheMarksAgainstTheLineUp) {
  const Value model = model_json(truth());
  // The picture before already shows the burned dots, so the marks are what differs between the
  // two. The camera that drew both frames is also the model sent, hence offsets close to zero.
  const Value found = ask({{"cmd", "checkCamera"}, {"model", model}, {"width", 400}, {"height", 400},
                           {"before", {burned_card().base64()}}, {"after", {both_marks().file()}}});
  ASSERT_TRUE(found.contains("ok")) << error_of(found);
  const Value& offsets = found["ok"]["offsets"];
  ASSERT_EQ(offsets.size(), 2u);
  double worst = 0;
  for (const Value& offset : offsets) {
    ASSERT_TRUE(offset.is_array()) << found.dump();
    const double distance = std::hypot(offset[0].get<double>(), offset[1].get<double>());
    EXPECT_LT(distance, 0.3);
    worst = std::max(worst, distance);
  }
  // The answer's worst figure is the longest of the offset vectors, worked out again here from the
  // offsets it sent.
  EXPECT_DOUBLE_EQ(found["ok"]["worstMM"].get<double>(), worst);

  const Value hidden = ask({{"cmd", "checkCamera"}, {"model", model}, {"width", 400}, {"height", 400},
                            {"before", {burned_card().base64()}}, {"after", {one_mark().base64()}}});
  ASSERT_TRUE(hidden.contains("ok")) << error_of(hidden);
  EXPECT_TRUE(hidden["ok"]["offsets"][0].is_array());
  // A mark that isn't found keeps its place in the list as null, so an index still means the same
  // check point. The worst distance is then null too, and not the worst of the marks that were
  // found.
  EXPECT_TRUE(hidden["ok"]["offsets"][1].is_null());
  EXPECT_TRUE(hidden["ok"]["worstMM"].is_null());

  // The order of the checks shows here: a missing after-picture is named even though the
  // before-picture has the wrong size. A wrong size after is measured against the line-up; a wrong
  // size before, with a good one after, gets the calibration's sentence about differing sizes.
  struct Case {
    const char* name;
    Value request;
    std::string error;
  } const cases[] = {
      {"no model", {{"cmd", "checkCamera"}, {"width", 400}}, "invalid type: null, expected struct CameraModel"},
      {"no before", {{"cmd", "checkCamera"}, {"model", model}, {"width", 400}, {"height", 400}},
       "No picture before the check marks."},
      {"no after",
       {{"cmd", "checkCamera"}, {"model", model}, {"width", 400}, {"height", 400}, {"before", {small_frame().base64()}}},
       "No picture of the check marks."},
      {"small after",
       {{"cmd", "checkCamera"}, {"model", model}, {"width", 400}, {"height", 400},
        {"before", {burned_card().base64()}}, {"after", {small_frame().base64()}}},
       size_changed},
      {"small before",
       {{"cmd", "checkCamera"}, {"model", model}, {"width", 400}, {"height", 400},
        {"before", {small_frame().base64()}}, {"after", {both_marks().base64()}}},
       camera::sentence({camera::CameraCalibrationError::Kind::different_sizes, 0})},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(ask(c.request)), c.error) << c.name;
}

// A null surface is left out of the request altogether, so the default stands for a caller that
// never mentions one.
Value flatten_request(const camera::CameraModel& model, const Frame& frame, Value surface = nullptr) {
  Value request{{"cmd", "flattenBed"}, {"model", model_json(model)}, {"width", 400}, {"height", 400},
                {"jpeg", frame.base64()}};
  if (!surface.is_null()) request["surface"] = surface;
  return request;
}

TEST(CameraCommands, FlattenBedShowsTheCardTopDown) {
  const Value answer = ask(flatten_request(truth(), burned_card()));
  ASSERT_TRUE(answer.contains("ok")) << error_of(answer);
  EXPECT_EQ(answer["ok"]["width"], 1200);
  EXPECT_EQ(answer["ok"]["height"], 1200);
  const auto rgba = json::base64_decode(answer["ok"]["rgba"].get<std::string>());
  ASSERT_TRUE(rgba);
  ASSERT_EQ(rgba->size(), 1200u * 1200 * 4);
  // The picture has 3 pixels per mm and its first row is the far edge of the bed, so y is turned
  // over. The dot at 15, 15 is column 45, row 1155, byte 5,544,180. The point must have x below
  // 400 and y above 0, or the pointer leaves the picture's rows.
  const auto pixel = [&](double x, double y) {
    const auto column = static_cast<std::size_t>(x * 3), row = static_cast<std::size_t>((400 - y) * 3);
    return rgba->data() + (row * 1200 + column) * 4;
  };
  for (const geom::Point& dot : card().points()) {
    EXPECT_LT(pixel(dot.x, dot.y)[0], 110) << dot.x << " " << dot.y;
    EXPECT_EQ(pixel(dot.x, dot.y)[3], 255);
  }
  const auto between = card().points()[0];
  // Half a spacing to the right of the first dot is bare card. Checking that it is light rules out
  // a picture that is dark all over, which the loop above would accept.
  EXPECT_GT(pixel(between.x + card().column_spacing() / 2, between.y)[0], 140);

  // A PNG frame and a file path serve as well.
  const auto png = fixture::gray_png(1920, 1080, std::vector<std::uint8_t>(1920 * 1080, 90));
  Value request = flatten_request(truth(), burned_card());
  request["jpeg"] = json::base64_encode(png);
  const Value flat = ask(request);
  ASSERT_TRUE(flat.contains("ok")) << error_of(flat);
  // The byte is the red sample of the first pixel in row 600. PNG loses nothing and the frame is
  // evenly grey, so the value must come back as exactly 90.
  EXPECT_EQ(json::base64_decode(flat["ok"]["rgba"].get<std::string>())->at(600 * 1200 * 4), 90);
  request["jpeg"] = burned_card().file();
  EXPECT_EQ(ask(request), answer);
}

TEST(CameraCommands, FlattenBedRefusals) {
  auto short_homography = truth();
  short_homography.homography.pop_back();
  auto no_width = truth();
  no_width.width = 0;
  auto huge = truth();
  huge.height = 16385;
  auto largest = truth();
  largest.width = 16384;
  // The cases also fix the order of refusals. A bed of 5001 mm is refused though the picture is
  // missing, and a 4000 mm bed is refused though "AAAA" isn't a picture. A width of 16384 passes
  // as a line-up and fails only against the frame's size; a height of 16385 fails as a line-up.
  struct Case {
    const char* name;
    Value request;
    std::string error;
  } const cases[] = {
      {"no model", {{"cmd", "flattenBed"}, {"width", 400}, {"height", 400}}, "invalid type: null, expected struct CameraModel"},
      {"eight numbers", flatten_request(short_homography, burned_card()), unusable},
      {"no width", flatten_request(no_width, burned_card()), unusable},
      {"too tall", flatten_request(huge, burned_card()), unusable},
      {"largest is usable", flatten_request(largest, burned_card()), size_changed},
      {"small frame", flatten_request(truth(), small_frame()), size_changed},
      {"no jpeg",
       {{"cmd", "flattenBed"}, {"model", model_json(truth())}, {"width", 400}, {"height", 400}},
       "missing jpeg"},
      {"not a picture",
       {{"cmd", "flattenBed"}, {"model", model_json(truth())}, {"width", 400}, {"height", 400}, {"jpeg", "AAAA"}},
       "The camera's picture couldn't be read."},
      {"bed beyond its bound",
       {{"cmd", "flattenBed"}, {"model", model_json(truth())}, {"width", 400}, {"height", 5001}},
       "The bed must be between 1 and 5,000 mm on each side."},
      {"picture too large",
       {{"cmd", "flattenBed"}, {"model", model_json(truth())}, {"width", 4000}, {"height", 4000}, {"jpeg", "AAAA"}},
       "That bed is too large to show the camera's picture on."},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(ask(c.request)), c.error) << c.name;
}

// An all-zero or a 1e308 homography flattened every bed into one uniform
// picture, answered as success. Refused before any picture is read.
TEST(CameraCommands, LineUpsUnderWhichTheBedDoesNotProjectAreRefused) {
  const auto with_homography = [](std::vector<double> homography) {
    auto model = truth();
    model.homography = std::move(homography);
    return model_json(model).dump();
  };
  auto horizon = truth().homography;
  horizon[6] = -1.0 / 300;  // w falls to 0 a third of the way past x = 300
  auto ninth_zero = truth().homography;
  ninth_zero[8] = 0;
  struct Case {
    const char* name;
    std::string model;
  } const cases[] = {
      {"all zero", with_homography(std::vector<double>(9, 0))},
      {"all 1e308", with_homography(std::vector<double>(9, 1e308))},
      {"horizon across the bed", with_homography(horizon)},
      {"ninth number 0: w of 0 at the origin", with_homography(ninth_zero)},
  };
  for (const char* command : {"flattenBed", "checkCamera", "findMaterial"}) {
    for (const auto& c : cases) {
      // The request names no pictures at all, so an answer about the line-up shows that the model
      // is judged before the pictures are asked for.
      const std::string request = std::string(R"({"cmd":")") + command + R"(","model":)" + c.model +
                                  R"(,"width":400,"height":400})";
      EXPECT_EQ(ffi_testing::shipped().ask(request), std::string(R"({"error":")") + unusable + "\"}")
          << command << ": " << c.name;
    }
    // A line-up the fit made goes on to read its pictures.
    const Value fitted = ask({{"cmd", command}, {"model", model_json(truth())}, {"width", 400}, {"height", 400}});
    EXPECT_NE(error_of(fitted), unusable) << command;
  }
  const Value calibrated = ask({{"cmd", "calibrateCamera"}, {"width", 400}, {"height", 400},
                                {"after", {burned_card().base64()}}});
  ASSERT_TRUE(calibrated.contains("ok")) << error_of(calibrated);
  Value request = flatten_request(truth(), burned_card());
  // The model goes back exactly as calibrateCamera answered it, so a line-up that one command
  // produces must pass the checks of another.
  request["model"] = calibrated["ok"]["model"];
  EXPECT_TRUE(ask(request).contains("ok"));
}

TEST(CameraCommands, FlattenBedBuildsOncePerLineUpBedAndSurface) {
  // An engine of its own starts the build counter at zero, out of reach of flattenings in other
  // tests.
  morv_ffi::Engine engine;
  auto raised = truth();
  raised.camera_height = 300;
  auto moved = raised;
  moved.homography[2] += 4;  // another line-up made in the same second
  const auto flatten = [&](const camera::CameraModel& model, Value surface) {
    return morv_ffi::answer(engine, flatten_request(model, small_frame(), surface).dump());
  };
  // Gives the line-up the small frame's size so that the request succeeds. The homography isn't
  // scaled to match, which doesn't matter here because builds are counted and the picture's
  // content isn't looked at.
  const auto same_size = [&](camera::CameraModel model) {
    model.width = 1280;
    model.height = 720;
    return model;
  };
  // The builds are running totals, so the steps depend on their order. No surface and surface 0
  // count as the same, as do 3 and 3.0. The last step repeats the first request yet builds a fifth
  // time, because only the latest rectifier is kept.
  struct Step {
    const char* name;
    camera::CameraModel model;
    Value surface;
    std::uint64_t builds;
  } const steps[] = {
      {"first", same_size(raised), nullptr, 1},
      {"again", same_size(raised), nullptr, 1},
      {"surface 0 is no surface", same_size(raised), 0, 1},
      {"another surface", same_size(raised), 3, 2},
      {"3.0 is 3", same_size(raised), 3.0, 2},
      {"another homography", same_size(moved), 3, 3},
      {"no camera height", same_size(truth()), 3, 4},
      {"back to the first", same_size(raised), nullptr, 5},
  };
  for (const auto& step : steps) {
    EXPECT_EQ(flatten(step.model, step.surface).rfind(R"({"ok":{"height":1200,"rgba":")", 0), 0u) << step.name;
    EXPECT_EQ(engine.camera.builds, step.builds) << step.name;
  }
  // A refused frame has already built its rectifier.
  EXPECT_EQ(morv_ffi::answer(engine, flatten_request(moved, small_frame(), 3).dump()),
            std::string(R"({"error":")") + size_changed + "\"}");
  // The unresized line-up differs from the last one used, so it builds a sixth rectifier before
  // the frame's size is found not to match.
  EXPECT_EQ(engine.camera.builds, 6u);
}

TEST(CameraCommands, FlattenBedFromManyThreadsGivesEachItsOwnPicture) {
  morv_ffi::Engine engine;
  auto other = truth();
  other.homography[2] += 30;
  const std::string requests[2] = {flatten_request(truth(), burned_card()).dump(),
                                   flatten_request(other, burned_card()).dump()};
  // The expected answers are made before any thread starts. They have to differ, or a thread
  // handed the other request's picture would go unnoticed.
  const std::string expected[2] = {morv_ffi::answer(engine, requests[0]), morv_ffi::answer(engine, requests[1])};
  ASSERT_NE(expected[0], expected[1]);
  std::vector<std::thread> threads;
  // Each thread adds to its own element, so the counters need no lock. They are read only after
  // all the threads have been joined.
  std::vector<int> wrong(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 4; ++i) {
        // Threads 0 and 2 ask in the order 0, 1, 0, 1 and threads 1 and 3 in the order 1, 0, 1, 0.
        // Requests for different line-ups therefore overlap, and the one kept rectifier is
        // replaced while others want it.
        const int key = (t + i) % 2;
        if (morv_ffi::answer(engine, requests[key]) != expected[key]) ++wrong[static_cast<std::size_t>(t)];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

// A fault breaks the testing build's rectifier for the rest of the process.
TEST(CameraCommands, AFaultHoldingTheRectifierLeavesFlattenBedBusy) {
  // The fault outlasts this test, so it is raised in the separate testing build; the shipped
  // library the other tests use keeps a working rectifier.
  const ffi_testing::Library& library = ffi_testing::testing_build();
  ASSERT_NE(library.handle, nullptr);
  Value request = flatten_request(truth(), burned_card());
  request["testFault"] = "rectifier";
  EXPECT_EQ(library.ask(request.dump()), ffi_testing::fault);
  request.erase("testFault");
  // Asked twice to show that busy is a lasting state and that the first refusal doesn't clear it.
  // The request is now an ordinary one, without the fault.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(library.ask(request.dump()), R"({"error":"busy"})");
  // Everything else goes on: the session, and the other camera commands.
  EXPECT_EQ(library.ask(R"({"cmd":"open"})").rfind(R"({"ok":{"bed":)", 0), 0u);
  EXPECT_EQ(library.ask(R"({"cmd":"cameraGrid","width":300,"height":200})").rfind(R"({"ok":{"columns":11,)", 0), 0u);
  // A refusal before the lock is still answered as such.
  request["jpeg"] = "AAAA";
  EXPECT_EQ(library.ask(request.dump()), R"({"error":"The camera's picture couldn't be read."})");
}

const Frame& bed_frame(bool with_sheet) {
  const auto shade = [with_sheet](geom::Point p) {
    // The sheet reaches 100 mm to either side of x = 200 and 75 mm to either side of y = 210. That
    // makes the 200 by 150 rectangle centred on 200, 210 which the test below expects.
    const bool sheet = with_sheet && std::abs(p.x - 200) <= 100 && std::abs(p.y - 210) <= 75;
    return sheet ? 225.0 : 95.0;
  };
  // Each branch has a static of its own. A single one would be filled by the first call and then
  // returned for the other value of the flag too.
  if (with_sheet) {
    static const Frame frame = jpeg(camera_testing::render(truth(), shade, 21), "sheet");
    return frame;
  }
  static const Frame frame = jpeg(camera_testing::render(truth(), shade, 22), "bare");
  return frame;
}

TEST(CameraCommands, FindMaterialFindsTheSheetOrNothing) {
  const Value request{{"cmd", "findMaterial"}, {"model", model_json(truth())}, {"width", 400}, {"height", 400},
                      {"empty", bed_frame(false).base64()}, {"now", bed_frame(true).file()}};
  const Value found = ask(request);
  ASSERT_TRUE(found.contains("ok")) << error_of(found);
  const Value& material = found["ok"]["material"];
  EXPECT_EQ(material["shape"], "rectangle");
  EXPECT_NEAR(material["size"][0].get<double>(), 200, 1.5);
  EXPECT_NEAR(material["size"][1].get<double>(), 150, 1.5);
  EXPECT_NEAR(material["center"][0].get<double>(), 200, 1);
  EXPECT_NEAR(material["center"][1].get<double>(), 210, 1);
  const auto label = found["ok"]["label"].get<std::string>();
  EXPECT_TRUE(label.ends_with(" mm") && label.find(" \u00D7 ") != std::string::npos) << label;
  // The answer's material reads back through the one reader.
  EXPECT_TRUE(json::read_value<finder::DetectedMaterial>(material));

  Value bare = request;
  bare["now"] = bed_frame(false).base64();
  // An unchanged bed is a successful answer of null, not an error, so a caller has to tell
  // "nothing there" from a failed request.
  EXPECT_EQ(ask(bare), Value::parse(R"({"ok":null})"));

  Value small = request;
  small["now"] = small_frame().base64();
  EXPECT_EQ(error_of(ask(small)), size_changed);
  Value unreadable = request;
  unreadable["empty"] = "file:/nonexistent/empty.jpg";
  // A file that can't be opened is reported with the system's own reason, while data that isn't a
  // picture gets the general sentence checked below.
  EXPECT_NE(error_of(ask(unreadable)).find("No such file"), std::string::npos) << error_of(ask(unreadable));
  unreadable["empty"] = "AAAA";
  EXPECT_EQ(error_of(ask(unreadable)), "The camera's picture couldn't be read.");
}

}  // namespace
