/*
 * Checks the design model in memory, apart from its JSON form: layer defaults, ids, equality,
 * sharing between copies, names in braces and anchor points. Copies of a design share their shapes
 * until ShapeList's edit detaches one, so the tests compare addresses to prove sharing and values
 * to prove that a change stayed in its copy. Equality goes by value, with a shared shape counting
 * as equal to itself. two_layer_design supplies the designs for the equality and sharing tests.
 */
#include "core/design/design.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace {

using design::Design;
using design::DesignLayer;
using design::LayerMode;

// Starts from a default layer and sets the five arguments, so the equality covers the fields not
// listed. The id is copied over because make assigns a new one. The literal checks below are
// needed as well: a changed default would alter both layers alike and escape the comparison.
TEST(DesignLayerTest, MakeSetsFiveSettingsAndDefaultsTheRest) {
  const DesignLayer layer = DesignLayer::make("A", "#000000", LayerMode::line, 1000, 50);
  DesignLayer expected;
  expected.id = layer.id;
  expected.name = "A";
  expected.color_hex = "#000000";
  expected.mode = LayerMode::line;
  expected.speed = 1000;
  expected.power = 50;
  EXPECT_EQ(layer, expected);
  EXPECT_EQ(layer.passes, 1);
  EXPECT_TRUE(layer.visible && layer.output && layer.bidirectional);
  EXPECT_EQ(layer.interval, 0.1);
  EXPECT_EQ(layer.overscan, 2.5);
  EXPECT_EQ(layer.dither, design::DitherMode::jarvis);
  EXPECT_FALSE(layer.invert || layer.cross_hatch || layer.air_assist);
  EXPECT_EQ(layer.tab_count, 0);
  EXPECT_EQ(layer.tab_width, 1.0);
  EXPECT_EQ(layer.z_step, 0);
}

TEST(DesignLayerTest, DefaultsAreTheFourLayersWithTheirOwnIds) {
  const auto layers = DesignLayer::defaults();
  ASSERT_EQ(layers.size(), 4u);
  struct Row { const char* name; const char* color; LayerMode mode; double speed, power; };
  const Row rows[] = {{"Cut", "#E5383B", LayerMode::line, 300, 100},
                      {"Score", "#1E88E5", LayerMode::line, 1500, 40},
                      {"Fill", "#F59E0B", LayerMode::fill, 3000, 30},
                      {"Image", "#2E7D32", LayerMode::image, 3000, 50}};
  // A set keeps equal ids once, so a size of 4 proves that no two layers share one.
  std::set<std::string> ids;
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(layers[i].name, rows[i].name);
    EXPECT_EQ(layers[i].color_hex, rows[i].color);
    EXPECT_EQ(layers[i].mode, rows[i].mode);
    EXPECT_EQ(layers[i].speed, rows[i].speed);
    EXPECT_EQ(layers[i].power, rows[i].power);
    ids.insert(layers[i].id);
  }
  EXPECT_EQ(ids.size(), 4u);
}

// Repeated 200 times because the digits vary from id to id, and a wrong digit may show up in just
// some of them.
TEST(NewIdTest, IsUpperCaseVersionFourUuid) {
  for (int i = 0; i < 200; ++i) {
    const std::string id = design::new_id();
    ASSERT_EQ(id.size(), 36u);
    for (std::size_t at = 0; at < id.size(); ++at) {
      const char c = id[at];
      if (at == 8 || at == 13 || at == 18 || at == 23) {
        ASSERT_EQ(c, '-') << id;
      } else {
        ASSERT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) << id;
      }
    }
    // Index 14 is the version digit, 4 for random ids. Index 19 holds the variant, whose top two
    // bits are 1 and 0, which leaves 8, 9, A or B.
    ASSERT_EQ(id[14], '4') << id;
    ASSERT_NE(std::string("89AB").find(id[19]), std::string::npos) << id;
  }
}

// Gives the four default layers and a single closed triangle on the first of them.
Design two_layer_design() {
  Design d;
  d.bed_width = 400;
  d.bed_height = 300;
  d.full_power_s = 1000;
  d.layers = DesignLayer::defaults();
  design::DesignShape shape;
  shape.id = design::new_id();
  shape.layer_id = d.layers[0].id;
  shape.content = design::VectorContent{{{{{0, 0}, {10, 0}, {10, 5}}, true, "#ff0000"}}};
  shape.local_size = {10, 5};
  shape.placement = {1, 2, 10, 5, 0};
  d.shapes.push_back(shape);
  return d;
}

TEST(DesignEqualityTest, ComparesEveryFieldByValue) {
  const Design base = two_layer_design();

  Design hidden = base;
  hidden.layers[1].visible = false;
  EXPECT_NE(hidden, base);

  // -0.0 equals 0.0 although the bits differ, so comparing designs byte by byte would break this
  // case.
  Design negative_zero = base;
  std::get<design::VectorContent>(negative_zero.shapes.edit(0).content).polylines[0].points[0].x = -0.0;
  EXPECT_EQ(negative_zero, base);

  // NaN is unequal to itself, so comparing fields would call this design different from its own
  // copy. The copy is equal because both hold the same shape object.
  Design not_a_number = base;
  not_a_number.shapes.edit(0).placement.rotation = std::nan("");
  Design copy = not_a_number;
  EXPECT_EQ(copy, not_a_number) << "a shape both share is one shape";
  // Called for its side effect alone: asking for write access gives the copy a shape of its own,
  // and from then on the NaN is compared by value.
  copy.shapes.edit(0);
  EXPECT_NE(copy, not_a_number) << "shapes of their own compare by value";

  Design origin_moved = base;
  origin_moved.origin.anchor = origin::Anchor::center;
  EXPECT_NE(origin_moved, base);

  Design serial_moved = base;
  serial_moved.variables.serial = 2;
  EXPECT_NE(serial_moved, base);
}

// Copies of a design share its shapes; a change to one copy's shape reaches
// no other copy, and copies only the shape changed.
TEST(ShapeListTest, CopiesShareShapesUntilOneIsChanged) {
  Design original = two_layer_design();
  original.shapes.push_back(original.shapes[0]);
  // Renames the second shape alone, so the two slots can be told apart below while the first keeps
  // its id.
  original.shapes.edit(1).id = "second";
  const std::string first_id = original.shapes[0].id;
  const auto point_of = [](const Design& d, std::size_t k) {
    return std::get<design::VectorContent>(d.shapes[k].content).polylines[0].points[0];
  };

  Design copy = original;
  // Equal addresses prove sharing, which equal values could not.
  EXPECT_EQ(&copy.shapes[0], &original.shapes[0]);
  EXPECT_EQ(&copy.shapes[1], &original.shapes[1]);

  std::get<design::VectorContent>(copy.shapes.edit(0).content).polylines[0].points[0] = {7, 7};
  EXPECT_EQ(point_of(original, 0), (geom::Point{0, 0})) << "the original keeps its shape";
  EXPECT_EQ(point_of(copy, 0), (geom::Point{7, 7}));
  EXPECT_NE(&copy.shapes[0], &original.shapes[0]);
  EXPECT_EQ(&copy.shapes[1], &original.shapes[1]) << "the shape not changed stays shared";

  // A shape the list alone holds is changed where it is.
  const design::DesignShape* own = &copy.shapes[0];
  // The earlier edit already gave copy its own first shape, so this one must not move it; copying
  // here again would be wasted work on each change.
  copy.shapes.edit(0).name = "Mine";
  EXPECT_EQ(&copy.shapes[0], own);

  // Removing, inserting and reordering in one copy leave the other as it was.
  copy.shapes.erase(copy.shapes.begin());
  copy.shapes.insert(copy.shapes.begin(), original.shapes.begin() + 1, original.shapes.end());
  // At this point copy holds "second" twice, its own remaining shape and the one inserted from
  // original, so the erase_if below removes two. original still has both its shapes.
  copy.shapes.stable_sort([](const design::DesignShape& a, const design::DesignShape& b) { return a.id > b.id; });
  ASSERT_EQ(original.shapes.size(), 2u);
  EXPECT_EQ(original.shapes[0].id, first_id);
  EXPECT_EQ(original.shapes[0].name, "");
  EXPECT_EQ(original.shapes[1].id, "second");
  ASSERT_EQ(copy.shapes.size(), 2u);
  EXPECT_EQ(erase_if(copy.shapes, [](const design::DesignShape& shape) { return shape.id == "second"; }), 2u);
  EXPECT_TRUE(copy.shapes.empty());
  EXPECT_EQ(original.shapes.size(), 2u);
}

TEST(DesignEqualityTest, PictureBytesAreSharedByCopiesAndComparedByContent) {
  design::ImageSpec image;
  image.data = design::PictureBytes({1, 2, 3});
  const design::ImageSpec copy = image;
  EXPECT_EQ(&copy.data.bytes(), &image.data.bytes());
  EXPECT_EQ(copy, image);

  // Built from separate bytes, so equality here cannot come from sharing and must compare content.
  design::ImageSpec same_bytes;
  same_bytes.data = design::PictureBytes({1, 2, 3});
  EXPECT_EQ(same_bytes, image);
  same_bytes.data = design::PictureBytes({1, 2, 4});
  EXPECT_NE(same_bytes, image);
}

struct FieldsCase {
  const char* name;
  const char* text;
  std::vector<std::string> fields;
};

class FieldsTest : public testing::TestWithParam<FieldsCase> {};

// Also ties has_fields to fields: it must be true exactly when the list of names is not empty.
TEST_P(FieldsTest, FindsNamesInBraces) {
  EXPECT_EQ(variables::fields(GetParam().text), GetParam().fields);
  design::TextSettings text_spec;
  text_spec.string = GetParam().text;
  EXPECT_EQ(text_spec.has_fields(), !GetParam().fields.empty());
}

// The last argument names each test after its case, so case names must be unique and limited to
// letters and digits. In "{a{b} {c}" the first name runs to the first closing brace and gives
// "a{b", which is dropped, and the scan goes on to find "c".
INSTANTIATE_TEST_SUITE_P(
    Texts, FieldsTest,
    testing::Values(
        FieldsCase{"NoBraces", "Hello", {}},
        FieldsCase{"EmptyBraces", "a{}b", {}},
        FieldsCase{"BlankBraces", "a{  }b", {}},
        FieldsCase{"Serial", "No. {serial}", {"serial"}},
        FieldsCase{"TrimmedInOrder", "{ Name } on {date}", {"Name", "date"}},
        // The name runs to the first "}", and one holding "{" is dropped.
        FieldsCase{"NestedOpenIsDropped", "{a{b} {c}", {"c"}},
        FieldsCase{"UnclosedEndsScan", "{serial} {date", {"serial"}},
        FieldsCase{"CloseBeforeOpen", "} {x}", {"x"}},
        FieldsCase{"UnicodeBlanksTrimmed", "{\u2003Name\u00A0} {\u3000}", {"Name"}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(AnchorTest, PointsOfABox) {
  // y grows upwards: the top anchors of this box lie at y = 4 and the bottom ones at y = 0, with
  // the centre at (5, 2).
  const geom::Rect box{0, 0, 10, 4};
  struct Row { origin::Anchor anchor; geom::Point point; };
  const Row rows[] = {{origin::Anchor::topLeft, {0, 4}},  {origin::Anchor::top, {5, 4}},
                      {origin::Anchor::center, {5, 2}},   {origin::Anchor::left, {0, 2}},
                      {origin::Anchor::bottomRight, {10, 0}}, {origin::Anchor::bottomLeft, {0, 0}}};
  for (const Row& row : rows) EXPECT_EQ(origin::point(row.anchor, box), row.point) << origin::text(row.anchor);
  // A box without size has its nine anchors in one point, so each must give its corner (3, 7).
  for (int a = 0; a < 9; ++a) {
    EXPECT_EQ(origin::point(static_cast<origin::Anchor>(a), {3, 7, 0, 0}), (geom::Point{3, 7}));
  }
  // label is wording for display and text is the spelling in files; the JSON reader refuses
  // "Centre", so the two must not be swapped.
  EXPECT_EQ(origin::label(origin::Anchor::center), "Centre");
  EXPECT_EQ(origin::text(origin::Anchor::center), "center");
  EXPECT_EQ(origin::label(origin::Anchor::bottomLeft), "Bottom left");
}

}  // namespace
