// Bringing drawings, pictures and strokes into the session: where they land,
// which layers they take, what the user is told, and what is stored.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <variant>
#include <vector>

#include "core/design/layers.hpp"
#include "core/design/shapes.hpp"
#include "core/picture/picture.hpp"
#include "core/picture/scaling.hpp"
#include "core/session/import_actions.hpp"
#include "core/session/session.hpp"
#include "testsupport/png_fixture.hpp"

namespace {

using design::LayerMode;
using design::Polyline;

// Opens a session with neither of its two arguments given and overrides only the bed size. On the
// default 400 × 400 bed the middle is at (200, 200), which the centring tests below count on.
session::Session fresh(double bed_width = 400, double bed_height = 400) {
  session::Session s = session::open(std::nullopt, nullptr);
  s.design.bed_width = bed_width;
  s.design.bed_height = bed_height;
  return s;
}

// An opaque picture, each pixel's red its column and green its row (mod 256).
std::vector<std::uint8_t> gradient_png(std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> rgba;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      rgba.insert(rgba.end(), {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 128, 255});
    }
  }
  return fixture::png_file(width, height, rgba);
}

// An open stroke of two points. Without a colour argument the polyline carries no colour at all,
// which is not the same as black.
Polyline line(double x0, double y0, double x1, double y1, std::optional<std::string> color = std::nullopt) {
  return {{{x0, y0}, {x1, y1}}, false, std::move(color)};
}

// Gives a pointer into the design's own layer, so it holds only while the layer list is left
// alone; the tests copy the id straight away. The first layer of that name wins. Callers
// dereference the result unchecked, so the name has to exist.
const std::string* layer_named(const design::Design& design, std::string_view name) {
  for (const design::DesignLayer& layer : design.layers) {
    if (layer.name == name) return &layer.id;
  }
  return nullptr;
}

TEST(PrepareImageTest, KeepsFittingUprightFilesAndScalesTheRestToPng) {
  const std::vector<std::uint8_t> small = gradient_png(30, 20);
  // The limit equals the longer side here: a picture exactly as long as the limit still fits and
  // must not be encoded again.
  const auto kept = actions::prepare_image(small, 30);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->bytes, small) << "a file that fits is stored as it came";
  EXPECT_EQ(kept->width, 30u);
  EXPECT_EQ(kept->height, 20u);

  // 60 × 40 into 41: 41 × 27.33 rounds to 27; 3 × 1000 into 100 keeps a side of at least 1.
  struct Case {
    std::uint32_t width, height, longest, expected_width, expected_height;
  };
  // The third case loses most of its short side: 2 × 40 / 61 is 1.31, which becomes 1. Each case
  // has to shrink, so none may come back with its source bytes.
  for (const Case c : {Case{60, 40, 41, 41, 27}, Case{3, 1000, 100, 1, 100}, Case{61, 2, 40, 40, 1}}) {
    const auto scaled = actions::prepare_image(gradient_png(c.width, c.height), c.longest);
    ASSERT_TRUE(scaled);
    EXPECT_EQ(scaled->width, c.expected_width);
    EXPECT_EQ(scaled->height, c.expected_height);
    // The stored file is decoded again because the size reported beside the bytes and the size
    // inside them could disagree; both have to match.
    const auto stored = picture::srgb_rgba(scaled->bytes);
    ASSERT_TRUE(stored) << "the scaled picture is stored as PNG";
    EXPECT_EQ(picture::format_of(scaled->bytes), picture::Format::png);
    EXPECT_EQ(stored->width, c.expected_width);
    EXPECT_EQ(stored->height, c.expected_height);
  }
  // Bytes that are no picture give an empty result, whatever the limit is.
  EXPECT_FALSE(actions::prepare_image(std::vector<std::uint8_t>{1, 2, 3}, 4096));
}

// A scaled picture is stored as PNG written once at a fast level, RGB when
// opaque: its pixels are exactly those of the RGBA file written before.
TEST(PrepareImageTest, StoredPngHoldsThePixelsOfTheScaledPicture) {
  struct Case {
    const char* name;
    png_uint_32 format;  // of the source file
    bool transparent;
    int colour_type;     // of the stored file
  };
  const Case cases[] = {
      {"RgbSource", PNG_FORMAT_RGB, false, PNG_COLOR_TYPE_RGB},
      {"OpaqueRgbaSource", PNG_FORMAT_RGBA, false, PNG_COLOR_TYPE_RGB},
      {"TransparentRgbaSource", PNG_FORMAT_RGBA, true, PNG_COLOR_TYPE_RGBA},
  };
  // 90 × 50 is longer than the limit of 61 used below, so each source is scaled and written anew.
  // A file that fitted would keep its own colour type and show nothing about the writer.
  constexpr std::uint32_t width = 90, height = 50;
  for (const Case& c : cases) {
    const int channels = c.format == PNG_FORMAT_RGB ? 3 : 4;
    std::vector<std::uint8_t> pixels;
    for (std::uint32_t y = 0; y < height; ++y) {
      for (std::uint32_t x = 0; x < width; ++x) {
        // Each channel follows its own formula, so swapped channels or shifted rows would change
        // the pixels. The casts wrap modulo 256: x * 7 reaches 623 at the last column and is
        // stored as 111.
        pixels.insert(pixels.end(), {static_cast<std::uint8_t>(x * 7), static_cast<std::uint8_t>(y * 5),
                                     static_cast<std::uint8_t>((x * y) % 251)});
        if (channels == 4) pixels.push_back(c.transparent ? static_cast<std::uint8_t>((x + y) * 3) : 255);
      }
    }
    const std::vector<std::uint8_t> source = fixture::png_file(width, height, pixels, c.format);
    const auto prepared = actions::prepare_image(source, 61);
    ASSERT_TRUE(prepared) << c.name;
    // The colour type is byte 25 of a PNG: 8 bytes of signature, 4 of chunk length, 4 of chunk
    // type, 4 of width, 4 of height and 1 of bit depth come before it. The file must therefore
    // have at least 26 bytes before that index is read.
    ASSERT_GE(prepared->bytes.size(), 26u);
    EXPECT_EQ(prepared->bytes[25], c.colour_type) << c.name;

    const auto decoded = picture::srgb_rgba(source);
    ASSERT_TRUE(decoded);
    // The expected pixels are built apart from prepare_image: decode the source, resize it to the
    // size prepare_image chose, write that as RGBA and decode it again. Both sides so end in the
    // same decoder, and a difference can only come from the scaling or the stored file.
    const picture::PixelImage scaled = picture::resized(*decoded, prepared->width, prepared->height);
    const auto before = picture::srgb_rgba(fixture::png_file(scaled.width, scaled.height, scaled.rgba));
    const auto stored = picture::srgb_rgba(prepared->bytes);
    ASSERT_TRUE(before && stored) << c.name;
    EXPECT_EQ(stored->width, before->width) << c.name;
    EXPECT_EQ(stored->height, before->height) << c.name;
    // Compared inside EXPECT_TRUE, so a failure prints the case name and not two long byte
    // vectors.
    EXPECT_TRUE(stored->rgba == before->rgba) << c.name;
  }
}

TEST(PrepareImageTest, ResamplingKeepsFlatColourAndIgnoresTransparentNeighbours) {
  // Left half opaque orange, right half transparent black: no dark fringe.
  std::vector<std::uint8_t> rgba;
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 64; ++x) {
      if (x < 32) {
        rgba.insert(rgba.end(), {250, 120, 10, 255});
      } else {
        rgba.insert(rgba.end(), {0, 0, 0, 0});
      }
    }
  }
  const auto decoded = picture::srgb_rgba(fixture::png_file(64, 16, rgba));
  ASSERT_TRUE(decoded);
  // Each new column covers 64 / 24 = 2.67 old ones, so the colour edge at column 32 falls at new
  // column 12. Averaging colours without weighing them by alpha would pull pixels near it towards
  // black: an even mix of both halves would have a red of 125, far outside the tolerance of 2.
  const picture::PixelImage half = picture::resized(*decoded, 24, 6);
  for (std::uint32_t x = 0; x < 24; ++x) {
    // Row 3 of the six, at four bytes a pixel: its first pixel starts at byte 3 × 24 × 4 = 288.
    const std::uint8_t* p = half.rgba.data() + (3 * 24 + x) * 4;
    // A pixel with alpha below 8 of 255 is barely visible, so its colour is not held to the
    // tolerance.
    if (p[3] < 8) continue;
    EXPECT_NEAR(p[0], 250, 2) << x;
    EXPECT_NEAR(p[1], 120, 2) << x;
    EXPECT_NEAR(p[2], 10, 2) << x;
  }
  // The alpha of the first and the last pixel of the top row: far from the edge, opaque stays
  // fully opaque and transparent fully transparent.
  EXPECT_EQ(half.rgba[3], 255);
  EXPECT_EQ(half.rgba[(24 - 1) * 4 + 3], 0);
}

TEST(AddImageTest, SizesAndCentresThePictureOnTheBed) {
  struct Case {
    const char* name;
    double bed_width, bed_height;
    std::uint32_t width, height;
    design::Placement expected;
  };
  // The expected sizes fit a width of 100 mm, cut down where a side would pass 80 % of the bed. 40
  // × 20 pixels become 100 × 50. On the 100 bed the square stops at 80. At 100 mm wide the tall
  // picture would be 100,000 mm high, so its height stops at 320 and its width follows as 0.32.
  // Centring then gives x = (400 - 0.32) / 2 = 199.84 and y = (400 - 320) / 2 = 40.
  const Case cases[] = {
      {"landscape 2:1 on a 400 bed", 400, 400, 40, 20, {150, 175, 100, 50, 0}},
      {"square on a 100 bed", 100, 100, 10, 10, {10, 10, 80, 80, 0}},
      {"1 × 1000 on a 400 bed", 400, 400, 1, 1000, {199.84, 40, 0.32, 320, 0}},
  };
  for (const Case& c : cases) {
    session::Session s = fresh(c.bed_width, c.bed_height);
    // An earlier selection that must be replaced by the new picture, not added to.
    s.selection = {"something"};
    const auto added = actions::add_image(s, gradient_png(c.width, c.height), "Photo");
    // The answer holds a std::string with the new shape's id on success and a std::string_view
    // with the sentence for the user on refusal, so the alternative itself tells the two apart.
    ASSERT_TRUE(std::holds_alternative<std::string>(added)) << c.name;
    ASSERT_EQ(s.design.shapes.size(), 1u);
    const design::DesignShape& shape = s.design.shapes[0];
    EXPECT_EQ(shape.id, std::get<std::string>(added));
    EXPECT_EQ(s.selection, std::vector<std::string>{shape.id}) << c.name;
    EXPECT_EQ(shape.layer_id, *layer_named(s.design, "Image")) << c.name;
    EXPECT_NEAR(shape.placement.x, c.expected.x, 1e-9) << c.name;
    EXPECT_NEAR(shape.placement.y, c.expected.y, 1e-9) << c.name;
    EXPECT_NEAR(shape.placement.width, c.expected.width, 1e-9) << c.name;
    EXPECT_NEAR(shape.placement.height, c.expected.height, 1e-9) << c.name;
    const auto& image = std::get<design::ImageContent>(shape.content).image;
    EXPECT_EQ(image.pixel_width, c.width);
    EXPECT_EQ(image.tone, design::ToneAdjust{});
    EXPECT_EQ(s.undo.size(), 1u) << "one undo step";
  }
}

TEST(AddImageTest, RefusesHeicByItsBrandAndUnreadablePictures) {
  // Builds the start of an ISO media file: a big-endian box size of 24, the type "ftyp", then the
  // four-letter brand at bytes 8 to 11. Zeros fill it up to 40 bytes, so there is no picture data
  // behind the brand and only the brand can decide the answer.
  auto media = [](std::string_view brand) {
    std::vector<std::uint8_t> bytes{0, 0, 0, 24, 'f', 't', 'y', 'p'};
    bytes.insert(bytes.end(), brand.begin(), brand.end());
    bytes.resize(40, 0);
    return bytes;
  };
  struct Case {
    std::vector<std::uint8_t> bytes;
    std::string_view answer;
  };
  // The last row has three bytes, fewer than a brand needs, so the brand check has to cope with a
  // file that ends before byte 8.
  const Case cases[] = {
      {media("heic"), actions::heic_refused},
      {media("mif1"), actions::heic_refused},
      {media("hevx"), actions::heic_refused},
      // Another brand is decoded like any picture (and this one is no picture).
      {media("avif"), actions::picture_unreadable},
      {{'n', 'o', 't'}, actions::picture_unreadable},
  };
  for (const Case& c : cases) {
    session::Session s = fresh();
    const design::Design before = s.design;
    const auto refused = actions::add_image(s, c.bytes, "Photo");
    ASSERT_TRUE(std::holds_alternative<std::string_view>(refused));
    EXPECT_EQ(std::get<std::string_view>(refused), c.answer);
    // A refusal must come before the session is touched: no shape, no layer and no undo step that
    // would undo nothing.
    EXPECT_EQ(s.design, before);
    EXPECT_TRUE(s.undo.empty());
  }
}

TEST(AddStrokeTest, ClosesWhenTheEndsMeetWithinTenPixels) {
  // At 2 pixels a mm: a square walk whose end is `gap` pixels short of its start.
  auto walk = [](double gap_pixels) {
    return std::vector<geom::Point>{{0, 0}, {20, 0}, {20, 20}, {0, 20}, {0, gap_pixels / 2}};
  };
  struct Case {
    const char* name;
    std::vector<geom::Point> points;
    std::size_t shapes, points_kept;
    bool closed;
  };
  // The gap is measured in pixels and the limit itself is outside: 4.5 mm × 2 is 9 pixels and
  // closes, 5 mm × 2 is 10 and stays open. The closed walk keeps only its four corners. The
  // three-point stroke has its ends just 2 pixels apart and still stays open. In the last row the
  // middle point is 0.1 mm off the line, or 0.2 pixels, and is dropped.
  const Case cases[] = {
      {"ends 9 pixels apart", walk(9), 1, 4, true},
      {"ends 10 pixels apart", walk(10), 1, 5, false},
      {"three points never close", {{0, 0}, {20, 0}, {0, 1}}, 1, 3, false},
      {"a single point", {{5, 5}}, 0, 0, false},
      {"straight line kept at its ends", {{0, 0}, {5, 0.1}, {10, 0}}, 1, 2, false},
  };
  for (const Case& c : cases) {
    session::Session s = fresh();
    // A stroke leaves the selection alone, unlike an added picture, which becomes the selection.
    s.selection = {"kept"};
    actions::add_stroke(s, c.points, 2);
    ASSERT_EQ(s.design.shapes.size(), c.shapes) << c.name;
    EXPECT_EQ(s.selection, std::vector<std::string>{"kept"}) << c.name;
    // A stroke of one point adds neither a shape nor an undo step. The loop has to move on here,
    // because the checks below read the first shape.
    if (c.shapes == 0) {
      EXPECT_TRUE(s.undo.empty()) << c.name;
      continue;
    }
    const auto lines = design::bed_polylines(s.design.shapes[0]);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].points.size(), c.points_kept) << c.name;
    EXPECT_EQ(lines[0].closed, c.closed) << c.name;
    EXPECT_EQ(s.design.shapes[0].name, "Drawing");
    EXPECT_NEAR(lines[0].points[0].x, c.points[0].x, 1e-9) << "drawn where the stroke was";
  }
}

TEST(AddStrokeTest, GoesToTheDrawingLayer) {
  const std::vector<geom::Point> points{{0, 0}, {10, 10}};
  session::Session s = fresh();
  // The ids are copied as strings, so they still name the same layers after the modes are changed
  // below.
  const std::string cut = *layer_named(s.design, "Cut"), fill = *layer_named(s.design, "Fill"),
                    image = *layer_named(s.design, "Image");

  s.current_layer_id = fill;
  actions::add_stroke(s, points, 1);
  EXPECT_EQ(s.design.shapes.back().layer_id, fill) << "a fill layer is current";

  s.current_layer_id = image;
  actions::add_stroke(s, points, 1);
  EXPECT_EQ(s.design.shapes.back().layer_id, cut) << "an image layer is current: the first line layer";

  // With the line layers turned to fill, the image layer is still current. The stroke stays on it
  // even though fill layers are there to take.
  for (design::DesignLayer& layer : s.design.layers) {
    if (layer.mode == LayerMode::line) layer.mode = LayerMode::fill;
  }
  actions::add_stroke(s, points, 1);
  EXPECT_EQ(s.design.shapes.back().layer_id, image) << "no line layer: the current one as it is";
}

// Hands ready-made import results to the session, so these tests need no file to parse. GoogleTest
// builds a new fixture object for each test, which gives each one its own session; imports within
// one test add up in s_.
class ImportDrawingTest : public testing::Test {
 protected:
  // Takes the drawing by value, so a test can import the same one twice although it is moved on
  // from here.
  actions::Outcome import(import::ImportResult drawing, const std::string& name = "Drawing",
                          actions::DrawingKind kind = actions::DrawingKind::svg) {
    return actions::import_read_drawing(s_, kind, std::move(drawing), name);
  }
  session::Session s_ = fresh();
};

TEST_F(ImportDrawingTest, AColourLayerEachAndTheyAreReusedNextTime) {
  import::ImportResult drawing;
  // Two of the three lines share a colour, so the notice must count colours and not lines. All
  // three end up in one shape, whose color_layers map sends each colour to its layer.
  drawing.polylines = {line(10, 10, 50, 10, "#ff0000"), line(10, 20, 50, 20, "#0000ff"),
                       line(10, 30, 50, 30, "#ff0000")};
  const std::size_t layers = s_.design.layers.size();
  EXPECT_EQ(import(drawing),
            (actions::Outcome{"2 colours in this drawing \u2014 2 new layers added. Set each layer's speed and "
                              "power in the inspector.",
                              std::nullopt}));
  ASSERT_EQ(s_.design.layers.size(), layers + 2);
  // New layers go at the end, so the old count is the index of the first one. The reference points
  // into the layer list and is used only before the next import, which could move the list.
  const design::DesignLayer& red = s_.design.layers[layers];
  EXPECT_EQ(red.name, "Red");
  EXPECT_EQ(red.color_hex, "#FF0000");
  // The key keeps the drawing's own spelling, "#ff0000", while the layer stores "#FF0000". A
  // lookup in the map has to use the spelling of the polyline.
  EXPECT_EQ(s_.design.shapes[0].color_layers.at("#ff0000"), red.id);
  EXPECT_EQ(s_.selection, std::vector<std::string>{s_.design.shapes[0].id});
  EXPECT_FALSE(s_.design.shapes[0].group_id) << "one shape is not grouped";
  EXPECT_EQ(s_.design.shapes[0].placement.x, 10) << "on the bed it stays where the file put it";

  // The layers are matched by colour whatever its letter case.
  EXPECT_EQ(import(drawing),
            (actions::Outcome{"2 colours in this drawing. Set each layer's speed and power in the inspector.",
                              std::nullopt}));
  EXPECT_EQ(s_.design.layers.size(), layers + 2);
  EXPECT_EQ(s_.design.shapes[1].color_layers, s_.design.shapes[0].color_layers);
  // Each import is one undo step, with the layers it added included.
  EXPECT_EQ(s_.undo.size(), 2u);
}

TEST_F(ImportDrawingTest, OneColourStaysOnTheDrawingLayerWithoutANotice) {
  import::ImportResult drawing;
  drawing.polylines = {line(10, 10, 50, 10, "#000000")};
  EXPECT_EQ(import(drawing), actions::Outcome{});
  EXPECT_EQ(s_.design.layers.size(), 4u);
  EXPECT_EQ(s_.design.shapes[0].layer_id, s_.current_layer_id);
  EXPECT_EQ(s_.design.shapes[0].name, "Drawing");
}

TEST_F(ImportDrawingTest, PicturesAreNamedGroupedAndOnTheImageLayer) {
  import::ImportResult drawing;
  // The second picture is three bytes that cannot be decoded. The first has 20 × 10 pixels in a 40
  // × 30 rectangle, so its own 2:1 shape and the rectangle's 4:3 disagree.
  drawing.images = {{gradient_png(20, 10), 10, 10, 40, 30}, {{1, 2, 3}, 0, 0, 5, 5},
                    {gradient_png(10, 10), 100, 100, 20, 20}};
  drawing.skipped = {"2 text elements", "1 pattern"};
  EXPECT_EQ(import(drawing, "Badge"),
            (actions::Outcome{"2 pictures brought in on the Image layer, to engrave.\n\nLeft out: 2 text elements; "
                              "1 pattern.",
                              std::nullopt}));
  ASSERT_EQ(s_.design.shapes.size(), 2u) << "the unreadable picture is left out";
  const design::DesignShape& first = s_.design.shapes[0];
  const design::DesignShape& third = s_.design.shapes[1];
  EXPECT_EQ(first.name, "Badge picture 1");
  EXPECT_EQ(third.name, "Badge picture 3") << "the left-out picture's number is used up";
  // Checked before the comparison below, since two shapes without a group would compare equal too.
  ASSERT_TRUE(first.group_id);
  EXPECT_EQ(first.group_id, third.group_id);
  EXPECT_EQ(first.layer_id, *layer_named(s_.design, "Image"));
  EXPECT_EQ(first.placement, (design::Placement{10, 10, 40, 30, 0})) << "the rectangle's proportions win";
  EXPECT_EQ(s_.selection, (std::vector<std::string>{first.id, third.id}));
}

TEST_F(ImportDrawingTest, ADrawingWithOnePictureAndNoImageLayerAddsEngrave) {
  s_.design.layers.pop_back();  // the Image layer
  import::ImportResult drawing;
  // The same black line as in the one-colour test, but here it gets a layer of its own and a
  // notice.
  drawing.polylines = {line(10, 10, 50, 10, "#000000")};
  drawing.images = {{gradient_png(20, 10), 60, 60, 20, 10}};
  EXPECT_EQ(import(drawing, "Logo"),
            (actions::Outcome{"1 colour in this drawing \u2014 1 new layer added. Set each layer's speed and power "
                              "in the inspector.\n\n1 picture brought in on the Image layer, to engrave.",
                              std::nullopt}));
  ASSERT_EQ(s_.design.shapes.size(), 2u);
  EXPECT_EQ(s_.design.shapes[0].name, "Logo") << "the drawing first";
  // A single picture gets no number after its name.
  EXPECT_EQ(s_.design.shapes[1].name, "Logo picture");
  EXPECT_EQ(s_.design.layers.back().name, "Engrave");
  EXPECT_EQ(s_.design.layers.back().mode, LayerMode::image);
  EXPECT_EQ(s_.design.shapes[1].layer_id, s_.design.layers.back().id);
  EXPECT_EQ(s_.design.shapes[0].group_id, s_.design.shapes[1].group_id);
}

TEST_F(ImportDrawingTest, OffTheBedIsCentredAndTooBigSaysSo) {
  struct Case {
    const char* name;
    double x0, x1;
    double expected_x;
    std::optional<std::string> problem;
  };
  // A drawing off the bed is moved to the middle: one 100 mm wide lands at (400 - 100) / 2 = 150.
  // The 600 mm one lands at (400 - 600) / 2 = -100 and sticks out by 100 mm on both sides. One
  // wholly on the bed is not moved.
  const Case cases[] = {
      {"from 1000 to 1100 mm", 1000, 1100, 150, std::nullopt},
      {"wholly on the bed", 20, 120, 20, std::nullopt},
      {"600 mm wide on a 400 bed", -50, 550, -100, std::string(actions::drawing_too_big)},
  };
  for (const Case& c : cases) {
    session::Session s = fresh();
    import::ImportResult drawing;
    drawing.polylines = {line(c.x0, 10, c.x1, 50)};
    const auto outcome = actions::import_read_drawing(s, actions::DrawingKind::dxf, drawing, "Part");
    EXPECT_EQ(outcome.problem, c.problem) << c.name;
    ASSERT_EQ(s.design.shapes.size(), 1u) << "added either way: " << c.name;
    const geom::Rect box = design::bed_bounds(s.design.shapes[0]);
    EXPECT_NEAR(box.x, c.expected_x, 1e-9) << c.name;
    // Only a moved drawing is centred in height as well: its middle goes from y = 30 to 200.
    if (c.expected_x != c.x0) {
      EXPECT_NEAR(box.y + box.height / 2, 200, 1e-9) << c.name;
    }
  }
}

TEST_F(ImportDrawingTest, UnusableDrawingsAnswerTheirSentenceAndChangeNothing) {
  struct Case {
    actions::DrawingKind kind;
    std::string bytes;
    std::string problem;
  };
  // The binary DXF row gives its length because the text ends in a zero byte, where a plain
  // literal would stop: 18 letters and spaces, two line-end bytes, \x1a and \0 make 22.
  const Case cases[] = {
      {actions::DrawingKind::svg, "<svg", "That file isn't a readable SVG."},
      {actions::DrawingKind::svg, "<svg xmlns='http://www.w3.org/2000/svg'><text>Hi</text></svg>",
       "That SVG has no shapes Morv can use. Text has to be converted to paths in the drawing app first."},
      {actions::DrawingKind::dxf, std::string("AutoCAD Binary DXF\r\n\x1a\0", 22),
       "That's a binary DXF. Save it as an ASCII DXF from the CAD program."},
      {actions::DrawingKind::dxf, "0\nSECTION\n2\nENTITIES\n0\nENDSEC\n0\nEOF\n",
       "That DXF has no lines, arcs, circles, polylines or splines Morv can use."},
      {actions::DrawingKind::pdf, "%PDF-1.4 broken", "That file isn't a readable PDF."},
  };
  for (const Case& c : cases) {
    const design::Design before = s_.design;
    const std::vector<std::uint8_t> bytes(c.bytes.begin(), c.bytes.end());
    const actions::Outcome outcome = actions::import_drawing(s_, c.kind, bytes, "X");
    EXPECT_EQ(outcome.notice, std::nullopt) << c.bytes;
    EXPECT_EQ(outcome.problem, c.problem) << c.bytes;
    EXPECT_EQ(s_.design, before);
    EXPECT_TRUE(s_.undo.empty());
  }
  // A drawing a budget stops is readable, only too large.
  EXPECT_EQ(actions::read_problem(actions::DrawingKind::dxf, import::ImportError::tooManyPoints),
            "That drawing is too large to import: it would make more than 2,000,000 points.");
  EXPECT_EQ(actions::read_problem(actions::DrawingKind::dxf, import::ImportError::tooManyEntities),
            "That drawing is too large to import: it would make more than 1,000,000 entities.");
  // Read, but nothing in it can be drawn: the kind's "no shapes" sentence.
  import::ImportResult nothing;
  // The only content is a picture that cannot be decoded, so after it is left out nothing remains
  // to add.
  nothing.images = {{{1, 2, 3}, 0, 0, 5, 5}};
  EXPECT_EQ(import(nothing, "X", actions::DrawingKind::pdf).problem,
            "That PDF has no vector shapes on its first page. Text has to be converted to outlines first; photos "
            "in a PDF aren't read.");
  EXPECT_TRUE(s_.design.shapes.empty());
}

TEST_F(ImportDrawingTest, ABreakAfterSomeShapesKeepsThemAndSaysSo) {
  struct Case {
    const char* name;
    std::string bytes;
    std::size_t shapes;  // drawing shapes added
    std::optional<std::string> notice;
    std::optional<std::string> problem;
  };
  const std::string cut(actions::cut_short_notice);
  const std::string rect = "<rect x='1' y='1' width='10' height='10' fill='red'/>";
  // 100 mm across a viewBox of 100 units makes one unit one millimetre, so the 10-unit rectangle
  // must measure 10 mm on the bed.
  const std::string page = "<svg xmlns='http://www.w3.org/2000/svg' width='100mm' height='100mm' viewBox='0 0 100 100'>";
  // Whether a shape was complete before the break decides the answer: with one, the drawing is
  // kept and a notice is given; with none, the file counts as unreadable. The one colour, red,
  // brings no notice of its own, so the cut-short sentence stands alone.
  const Case cases[] = {
      {"cut inside an element after the first shape", page + rect + "<circle cx='50' cy='5", 1, cut, std::nullopt},
      {"cut between elements", page + rect + "\n", 1, cut, std::nullopt},
      {"a mismatched tag after the first shape", page + rect + "</g>" + rect + "</svg>", 1, cut, std::nullopt},
      {"whole", page + rect + "</svg>", 1, std::nullopt, std::nullopt},
      {"cut before any shape", page + "<rect x='1", 0, std::nullopt, "That file isn't a readable SVG."},
  };
  for (const Case& c : cases) {
    session::Session s = fresh();
    const std::vector<std::uint8_t> bytes(c.bytes.begin(), c.bytes.end());
    const actions::Outcome outcome = actions::import_drawing(s, actions::DrawingKind::svg, bytes, "Cut");
    EXPECT_EQ(outcome, (actions::Outcome{c.notice, c.problem})) << c.name;
    ASSERT_EQ(s.design.shapes.size(), c.shapes) << c.name;
    if (c.shapes == 0) continue;
    const geom::Rect box = design::bed_bounds(s.design.shapes[0]);
    EXPECT_NEAR(box.width, 10, 1e-6) << "only the rectangle before the break: " << c.name;
  }

  // The break's paragraph comes before the others.
  import::ImportResult drawing;
  drawing.polylines = {line(10, 10, 50, 10, "#ff0000"), line(10, 20, 50, 20, "#0000ff")};
  // Set by hand, as the reader would report a break, to put two paragraphs into one notice and
  // check their order.
  drawing.cut_short = true;
  EXPECT_EQ(import(drawing).notice, cut + "\n\n2 colours in this drawing \u2014 2 new layers added. Set each "
                                          "layer's speed and power in the inspector.");
}

TEST_F(ImportDrawingTest, AnEmptyFileIsToldSoForEveryKind) {
  for (const actions::DrawingKind kind : {actions::DrawingKind::svg, actions::DrawingKind::dxf,
                                          actions::DrawingKind::pdf}) {
    // A file of nothing but blanks and line ends counts as empty, just like one of no bytes, and
    // must not reach the "isn't readable" sentences.
    for (const std::string& bytes : {std::string(), std::string(" \r\n\t \n")}) {
      const std::vector<std::uint8_t> file(bytes.begin(), bytes.end());
      EXPECT_EQ(actions::import_drawing(s_, kind, file, "X"),
                (actions::Outcome{std::nullopt, std::string(actions::empty_file)}))
          << int(kind) << " of " << bytes.size() << " bytes";
    }
  }
  EXPECT_TRUE(s_.design.shapes.empty());
  EXPECT_TRUE(s_.undo.empty());
}

// The name is compared exactly, so "DXF" in capitals falls through to svg like any unknown name or
// an empty one. A caller has to lower-case the extension first.
TEST(DrawingKindTest, OnlyDxfAndPdfNameTheirKinds) {
  EXPECT_EQ(actions::drawing_kind("dxf"), actions::DrawingKind::dxf);
  EXPECT_EQ(actions::drawing_kind("pdf"), actions::DrawingKind::pdf);
  for (const char* other : {"svg", "SVG", "png", "DXF", ""}) {
    EXPECT_EQ(actions::drawing_kind(other), actions::DrawingKind::svg) << other;
  }
}

TEST(ReplaceDesignTest, IsOneUndoStepAndEmptiesTheSelection) {
  session::Session s = fresh();
  // Leaves a shape to select and an undo step of its own, so the single undo below must stop at
  // the design with the stroke and not go back past it.
  actions::add_stroke(s, {{0, 0}, {10, 10}}, 1);
  s.selection = {s.design.shapes[0].id};
  const design::Design old = s.design;
  design::Design other = session::default_design();
  // An unusual width that marks the new design, so the check below cannot pass on the old one.
  other.bed_width = 123;
  actions::replace_design(s, other);
  EXPECT_EQ(s.design.bed_width, 123);
  EXPECT_TRUE(s.selection.empty());
  EXPECT_NE(design::layer(s.design, s.current_layer_id), nullptr) << "the current layer fixed";
  session::undo(s);
  EXPECT_EQ(s.design, old);
}

}  // namespace
