/*
 * Checks the operations that replace what a shape holds: setting a text, putting it along a guide
 * line, refreshing texts with fields and swapping a photo. Real fonts are not needed, because a
 * fake outliner draws one box per character and a fake resolver fills in the serial number, which
 * makes sizes easy to work out by hand. Each operation has to keep the shape where the user sees
 * it, so most checks compare placement and local size. Refused calls are compared with a copy
 * taken before, as they must change nothing.
 */
#include "core/design/shape_content.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "core/design/shapes.hpp"
#include "design_testing.hpp"
#include "outline_testing.hpp"

namespace {

using design::Design;
using design::DesignShape;
using design::Placement;
using design_testing::expect_near;
using design::Polyline;
using design::TextContent;
using design::TextSettings;
using outline_testing::rectangle;
using outline_testing::square;

constexpr double tolerance = 1e-9;

// Works for texts only: std::get throws for a shape that holds a drawing or a picture.
const TextSettings& spec_of(const DesignShape& shape) { return std::get<TextContent>(shape.content).text; }

// Draws each character as a 2 × 3 mm box, side by side from the guide's first
// point (or from (1, 1) without a guide), and notes what it drew.
struct FakeOutliner {
  std::vector<std::string> drawn;

  std::vector<Polyline> operator()(const TextSettings& text_spec, std::optional<std::string_view> shown) {
    // The filled-in text is drawn when there is one, otherwise the text as stored in the settings.
    const std::string text(shown.value_or(text_spec.string));
    drawn.push_back(text);
    const design::Point start = text_spec.path && !text_spec.path->points.empty() ? text_spec.path->points.front()
                                                                          : design::Point{1, 1};
    std::vector<Polyline> boxes;
    for (std::size_t k = 0; k < text.size(); ++k) {
      // Boxes stand 2 mm apart and touch, so a text of n characters is 2n mm wide and 3 mm high.
      boxes.push_back(rectangle(start.x + 2 * static_cast<double>(k), start.y, 2, 3));
    }
    return boxes;
  }
};

// Fills "{serial}" with the design's serial number.
std::string fake_resolve(const variables::TextVariables& values, std::string_view text) {
  std::string filled(text);
  const std::size_t at = filled.find("{serial}");
  // Replaces the first field only; 8 is the length of "{serial}".
  if (at != std::string::npos) filled.replace(at, 8, std::to_string(values.serial));
  return filled;
}

TEST(SetTextTest, KeepsTheCornerAndTheScale) {
  // The 4 × 3 text is stretched to 8 × 6, a scale of 2. The new 10 × 3 outline must therefore be
  // placed as 20 × 6 at the same corner, and its own offset of (5, 7) is dropped.
  DesignShape shape = design_testing::text("Hi", {rectangle(0, 0, 4, 3)}, 20, 30);
  shape.placement.width *= 2;
  shape.placement.height *= 2;
  TextSettings text_spec = spec_of(shape);
  text_spec.string = "\nHello\nthere";
  EXPECT_TRUE(design::set_text(shape, text_spec, {rectangle(5, 7, 10, 3)}));
  EXPECT_EQ(shape.placement, (Placement{20, 30, 20, 6, 0}));
  EXPECT_EQ(shape.local_size, (design::Size{10, 3}));
  // The name comes from the first line that is not empty, so the leading line break is passed
  // over.
  EXPECT_EQ(shape.name, "Hello");
  EXPECT_EQ(spec_of(shape), text_spec);
  EXPECT_EQ(std::get<TextContent>(shape.content).outline, std::vector{rectangle(0, 0, 10, 3)});
}

TEST(SetTextTest, NothingToDrawOrNotATextChangesNothing) {
  DesignShape text = design_testing::text("Hi", {rectangle(0, 0, 4, 3)});
  const DesignShape before = text;
  EXPECT_FALSE(design::set_text(text, spec_of(text), {}));
  // A single point has no line to draw, so it counts as nothing, just like an empty outline.
  EXPECT_FALSE(design::set_text(text, spec_of(text), {{{{1, 1}}, false, std::nullopt}}));
  EXPECT_EQ(text, before);

  DesignShape drawing = design_testing::drawing({square(0, 0, 5)});
  DesignShape picture = design_testing::picture({0, 0, 5, 5, 0}, {5, 5});
  const DesignShape drawing_before = drawing;
  const DesignShape picture_before = picture;
  EXPECT_FALSE(design::set_text(drawing, spec_of(text), {square(0, 0, 1)}));
  EXPECT_FALSE(design::set_text(picture, spec_of(text), {square(0, 0, 1)}));
  EXPECT_EQ(drawing, drawing_before);
  EXPECT_EQ(picture, picture_before);
}

TEST(SetTextTest, TextOnAGuideFollowsItsOutlinesMove) {
  DesignShape shape = design_testing::text("Hi", {rectangle(0, 0, 4, 3)}, 20, 30);
  TextSettings text_spec = spec_of(shape);
  text_spec.path = design::TextPath{};
  // The origin records where the old outline stood in guide coordinates; the move is measured from
  // it.
  text_spec.path->origin = design::Point{100, 100};
  std::get<TextContent>(shape.content).text = text_spec;
  shape.placement.width *= 2;  // scale 2 across, 1 up

  // The new outline starts 5 mm further right and 1 mm lower in guide coordinates.
  EXPECT_TRUE(design::set_text(shape, text_spec, {rectangle(105, 99, 6, 3)}));
  // The move of (5, -1) is scaled by (2, 1) before it is added: 20 + 10 = 30 and 30 - 1 = 29. The
  // size follows the same scale, 6 × 2 = 12 and 3 × 1 = 3.
  EXPECT_EQ(shape.placement, (Placement{30, 29, 12, 3, 0}));
  // The origin moves along with the outline, so that a second change does not add the same shift
  // again.
  EXPECT_EQ(spec_of(shape).path->origin, (design::Point{105, 99}));
}

// Holds three shapes whose order the tests rely on: 0 is the text, 1 a drawing to use as guide, 2
// a picture.
class PutTextTest : public testing::Test {
 protected:
  void SetUp() override {
    design = design_testing::bed_design();
    design.shapes.push_back(design_testing::text("ab", {rectangle(0, 0, 4, 3)}, 5, 5));
    // Stretched to twice its size and turned, so that a test can see both being reset when the
    // text goes onto a guide.
    design.shapes.edit(0).placement = {5, 5, 8, 6, 45};
    // This open line is 100 mm long, against a small square in the same drawing, so it is the one
    // to be chosen.
    const Polyline curve{{{50, 50}, {100, 50}, {100, 100}}, false, std::nullopt};
    design.shapes.push_back(design_testing::drawing({square(10, 10, 5), curve}));
    design.shapes.push_back(design_testing::picture({0, 0, 10, 10, 0}, {10, 10}));
  }
  bool put(const std::string& guide_id) {
    // Passed by reference, because a copy of the outliner would keep its notes to itself and the
    // fixture would see none.
    return design::put_text(design, design.shapes[0].id, guide_id, std::ref(outliner), fake_resolve);
  }
  Design design;
  FakeOutliner outliner;
};

TEST_F(PutTextTest, LaysTheTextAlongTheLongestLine) {
  const DesignShape guide = design.shapes[1];
  ASSERT_TRUE(put(guide.id));
  const DesignShape& text = design.shapes[0];
  const TextSettings& text_spec = spec_of(text);
  ASSERT_TRUE(text_spec.path.has_value());
  const std::vector<design::Point> curve{{50, 50}, {100, 50}, {100, 100}};
  // The guide's points are stored in the text itself, in bed coordinates, with the corner of the
  // drawn outline as origin.
  EXPECT_EQ(*text_spec.path, (design::TextPath{design::TextPathKind::outline, 30, false, curve, false, false, 0.5,
                                          design::Point{50, 50}}));
  // Two boxes from the guide's first point make 4 × 3 at (50, 50). The old stretch and the turn of
  // 45 are gone.
  EXPECT_EQ(text.placement, (Placement{50, 50, 4, 3, 0}));
  EXPECT_EQ(text.local_size, (design::Size{4, 3}));
  EXPECT_EQ(design.shapes[1], guide);
  EXPECT_EQ(outliner.drawn, std::vector<std::string>{"ab"});
}

TEST_F(PutTextTest, FieldsAreDrawnFilledInAndStoredAsWritten) {
  std::get<TextContent>(design.shapes.edit(0).content).text.string = "No {serial}";
  design.variables.serial = 42;
  ASSERT_TRUE(put(design.shapes[1].id));
  EXPECT_EQ(outliner.drawn, std::vector<std::string>{"No 42"});
  EXPECT_EQ(spec_of(design.shapes[0]).string, "No {serial}");
  // "No 42" has five characters of 2 mm each; the stored text with its field would have given 22.
  EXPECT_EQ(design.shapes[0].local_size.width, 10);
}

TEST_F(PutTextTest, RefusesWithoutAUsableGuide) {
  const Design before = design;
  // In turn: the text as its own guide, a picture, an unknown id, and a drawing in the place of
  // the text.
  EXPECT_FALSE(put(design.shapes[0].id));
  EXPECT_FALSE(put(design.shapes[2].id));
  EXPECT_FALSE(put("missing"));
  EXPECT_FALSE(design::put_text(design, design.shapes[1].id, design.shapes[0].id, std::ref(outliner),
                                fake_resolve));
  // A guide of a single point is no line.
  design.shapes.edit(1).content = design::VectorContent{{{{{3, 3}}, false, std::nullopt}}};
  EXPECT_FALSE(put(design.shapes[1].id));
  // Each temporary edit is taken back, so the comparison at the end covers all the refused calls
  // at once.
  design.shapes.edit(1) = before.shapes[1];
  // A text that draws nothing.
  std::get<TextContent>(design.shapes.edit(0).content).text.string.clear();
  EXPECT_FALSE(put(design.shapes[1].id));
  std::get<TextContent>(design.shapes.edit(0).content).text.string = "ab";
  EXPECT_EQ(design, before);
}

TEST(VariableTextTest, OnlyTextsWithFieldsAreRedrawn) {
  Design design = design_testing::bed_design();
  design.shapes.push_back(design_testing::text("Plain", {rectangle(0, 0, 4, 3)}));
  design.shapes.push_back(design_testing::text("{serial}", {rectangle(0, 0, 4, 3)}, 10, 10));
  design.shapes.push_back(design_testing::drawing({square(0, 0, 5)}, "L", "{serial}"));
  EXPECT_TRUE(design::has_variable_text(design));
  Design names_only = design;
  // Leaves the plain text and the drawing. The drawing was given the field as well, but only texts
  // count.
  names_only.shapes.erase(names_only.shapes.begin() + 1);
  EXPECT_FALSE(design::has_variable_text(names_only));

  design.variables.serial = 1234;
  FakeOutliner outliner;
  const DesignShape plain = design.shapes[0];
  // Only the text with the field may reach the outliner; the plain one would show up in its notes.
  design::refresh_variable_text(design, std::ref(outliner), fake_resolve);
  EXPECT_EQ(outliner.drawn, std::vector<std::string>{"1234"});
  EXPECT_EQ(design.shapes[0], plain);
  // Four digits are 8 mm wide, where the old outline had 4; the corner stays at (10, 10).
  EXPECT_EQ(design.shapes[1].placement, (Placement{10, 10, 8, 3, 0}));
  EXPECT_EQ(spec_of(design.shapes[1]).string, "{serial}");

  // A redraw that comes out empty keeps the old outline.
  const Design before = design;
  design::refresh_variable_text(
      design, [](const TextSettings&, std::optional<std::string_view>) { return std::vector<Polyline>{}; },
      fake_resolve);
  EXPECT_EQ(design, before);
}

// The last four values give the part of the picture that was kept, as fractions of its width and
// height. The defaults mean the whole picture.
photoprep::PrepResult prepared(double left = 0, double top = 0, double width = 1, double height = 1) {
  return {{1, 2, 3}, {7}, 640, 480, left, top, width, height};
}

TEST(ReplacePhotoTest, WholePictureKeepsTheTurnedBox) {
  DesignShape shape = design_testing::picture({10, 20, 60, 15, 30}, {30, 15});
  std::get<design::ImageContent>(shape.content).image.tone = {0.5, -0.2, 2};
  const Placement placement = shape.placement;
  design::replace_photo(shape, prepared());
  EXPECT_EQ(shape.placement, placement);
  // The local box of 30 × 15 takes on the placed size of 60 × 15. The stretch is now in the local
  // size, so the shape looks the same at scale 1.
  EXPECT_EQ(shape.local_size, (design::Size{60, 15}));
  const auto& image = std::get<design::ImageContent>(shape.content).image;
  EXPECT_EQ(image.data.bytes(), (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_EQ(image.pixel_width, 640);
  EXPECT_EQ(image.pixel_height, 480);
  // The tone goes back to neutral, so the old settings are not applied on top of the new picture.
  EXPECT_EQ(image.tone, (design::ToneAdjust{0, 0, 1}));
}

TEST(ReplacePhotoTest, AKeptPartStaysWhereItWasOnTheBed) {
  // The upper-right quarter of a picture drawn at twice its size, turned a quarter.
  DesignShape shape = design_testing::picture({0, 0, 40, 20, 90}, {20, 10});
  const geom::Affine before = design::transform(shape);
  // This local corner is the upper-right one, which the whole picture and the kept quarter have in
  // common, so it must not move.
  const design::Point corner_before = before.apply({20, 10});
  design::replace_photo(shape, prepared(0.5, 0, 0.5, 0.5));
  EXPECT_EQ(shape.local_size, (design::Size{20, 10}));
  EXPECT_NEAR(shape.placement.rotation, 90, tolerance);
  const design::Point corner_after = design::transform(shape).apply({20, 10});
  EXPECT_NEAR(corner_after.x, corner_before.x, tolerance);
  EXPECT_NEAR(corner_after.y, corner_before.y, tolerance);
  // Before the turn the kept part covers x 20 to 40 and y 10 to 20, with its centre (10, 5) away
  // from the picture's centre (20, 10). A quarter turn makes that (-5, 10), so the new centre is
  // (15, 20) and the 20 × 10 box starts at (5, 15).
  expect_near(shape.placement, {5, 15, 20, 10, 90});
}

TEST(ReplacePhotoTest, OtherShapesAreLeftAsTheyAre) {
  DesignShape drawing = design_testing::drawing({square(0, 0, 5)});
  DesignShape text = design_testing::text("Hi", {square(0, 0, 5)});
  const DesignShape drawing_before = drawing;
  const DesignShape text_before = text;
  design::replace_photo(drawing, prepared());
  design::replace_photo(text, prepared());
  EXPECT_EQ(drawing, drawing_before);
  EXPECT_EQ(text, text_before);
}

}  // namespace
