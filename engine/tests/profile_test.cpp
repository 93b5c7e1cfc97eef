/*
 * Fixes how a scan offset is looked up by speed, how many drive units a rotary axis needs per
 * millimetre of surface, and how both settings are read from JSON. The calculations get tables and
 * settings built in memory, so they do not depend on the readers. The readers take either JSON
 * text or an already parsed value, and the two routes differ on repeated keys. Failures are
 * compared by their exact wording.
 */
#include "core/burn/profile.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "core/burn/profile_json.hpp"

namespace {

using profile::RotaryAxis;
using profile::RotaryKind;
using profile::RotarySettings;
using profile::ScanOffsetRow;
using profile::ScanOffsetTable;

ScanOffsetTable table(std::initializer_list<std::pair<double, double>> rows) {
  ScanOffsetTable result;
  for (const auto& [speed, offset] : rows) result.rows.push_back({"", speed, offset});
  return result;
}

TEST(OffsetAtTest, InterpolatesAndHoldsTheEnds) {
  struct Case {
    const char* name;
    ScanOffsetTable table;
    double speed;
    double offset;
  };
  // Between two rows the offset is linear: 2000 lies halfway from 1000 to 3000, so 0.1 and 0.3
  // give 0.2. Beyond either end the end row's offset holds. Where two rows share a speed, the
  // first listed answers for that speed and the last starts the stretch above it, so 2500 runs
  // from 0.6 to 0.8 and gives 0.7.
  const Case cases[] = {
      {"empty", {}, 1000, 0},
      {"one row below", table({{1000, 0.2}}), 10, 0.2},
      {"one row above", table({{1000, 0.2}}), 1e6, 0.2},
      {"unsorted below", table({{3000, 0.3}, {1000, 0.1}}), 500, 0.1},
      {"unsorted between", table({{3000, 0.3}, {1000, 0.1}}), 2000, 0.2},
      {"unsorted above", table({{3000, 0.3}, {1000, 0.1}}), 5000, 0.3},
      {"tie at the lowest speed", table({{1000, 0.1}, {1000, 0.2}}), 1000, 0.1},
      {"tie, above it", table({{1000, 0.1}, {1000, 0.2}}), 1001, 0.2},
      {"inner tie", table({{1000, 0.1}, {2000, 0.4}, {2000, 0.6}, {3000, 0.8}}), 2000, 0.4},
      {"just above an inner tie", table({{1000, 0.1}, {2000, 0.4}, {2000, 0.6}, {3000, 0.8}}), 2500, 0.7},
  };
  for (const Case& c : cases) EXPECT_NEAR(profile::offset_at(c.table, c.speed), c.offset, 1e-12) << c.name;
  // The lookup never reorders the table itself.
  const ScanOffsetTable unsorted = table({{3000, 0.3}, {1000, 0.1}});
  profile::offset_at(unsorted, 2000);
  EXPECT_EQ(unsorted.rows[0].speed, 3000);
}

TEST(RotaryScaleTest, DriveUnitsPerMillimetre) {
  // The A axis is driven in degrees, 360 for one circumference of the 50 mm object. The two 99s
  // would show up in the result if mmPerRotation or rollerDiameter took part.
  const RotarySettings a_axis{true, RotaryKind::roller, RotaryAxis::a, 99, 99, 50};
  EXPECT_DOUBLE_EQ(profile::rotary_scale(a_axis), 360 / (50 * std::numbers::pi));
  // On the Y axis one rotation is 40 units and moves the surface by the circumference of what is
  // driven: the 20 mm roller here, the 80 mm object for the chuck below.
  const RotarySettings roller{true, RotaryKind::roller, RotaryAxis::y, 40, 20, 80};
  EXPECT_DOUBLE_EQ(profile::rotary_scale(roller), 40 / (20 * std::numbers::pi));
  const RotarySettings chuck{true, RotaryKind::chuck, RotaryAxis::y, 40, 20, 80};
  EXPECT_DOUBLE_EQ(profile::rotary_scale(chuck), 40 / (80 * std::numbers::pi));
  // Diameters below 0.1 mm, and unknown ones, count as 0.1 mm.
  for (const double diameter : {0.0, -5.0, std::nan("")}) {
    // NaN needs its own case because it compares false with everything, so a plain less-than test
    // would let it through.
    const RotarySettings thin{true, RotaryKind::roller, RotaryAxis::a, 0, 0, diameter};
    EXPECT_DOUBLE_EQ(profile::rotary_scale(thin), 360 / (0.1 * std::numbers::pi));
  }
}

TEST(ScanOffsetReaderTest, ReadsRowsAndGivesMissingIdsNewOnes) {
  // The rows are an object with an id, one without, and a bare array read in field order. The
  // unknown key `x` is ignored.
  const auto read = json::read_text<ScanOffsetTable>(
      R"({"rows": [{"id": "A", "speed": 1000, "offset": 0.2}, {"speed": 2000.5, "offset": -1}, [ "C", 3, 4 ]], "x": 1})");
  ASSERT_TRUE(read) << read.error();
  ASSERT_EQ(read->rows.size(), 3u);
  EXPECT_EQ(read->rows[0], (ScanOffsetRow{"A", 1000, 0.2}));
  EXPECT_EQ(read->rows[1].speed, 2000.5);
  // A new id has the 36 characters of a UUID in text form, where index 14 holds the version digit.
  EXPECT_EQ(read->rows[1].id.size(), 36u);
  EXPECT_EQ(read->rows[1].id[14], '4');
  EXPECT_EQ(read->rows[2], (ScanOffsetRow{"C", 3, 4}));

  // The table may be an array as well: the outer brackets are the table and their single element
  // is `rows`.
  const auto twice = json::read_value<ScanOffsetTable>(
      json::Value::parse(R"([[{"speed": 1, "offset": 0}, {"speed": 2, "offset": 0}]])"));
  ASSERT_TRUE(twice) << twice.error();
  EXPECT_NE(twice->rows[0].id, twice->rows[1].id);
  EXPECT_TRUE(json::read_text<ScanOffsetTable>(R"({"rows": []})"));
}

TEST(ScanOffsetReaderTest, FailuresNameTheProblem) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"{}", "missing field `rows`"},
      {R"({"rows": [{}]})", "missing field `speed`"},
      {R"({"rows": [{"speed": 1}]})", "missing field `offset`"},
      {R"({"rows": [{"speed": "fast", "offset": 0}]})", "invalid type: string \"fast\", expected f64"},
      {R"({"rows": [{"id": 5, "speed": 1, "offset": 0}]})", "invalid type: integer `5`, expected a string"},
      {R"({"rows": [], "rows": []})", "duplicate field `rows`"},
      {R"({"rows": [{"speed": 1, "speed": 2, "offset": 0}]})", "duplicate field `speed`"},
  };
  for (const Case& c : cases) {
    // A parsed value holds each key once, so only the text reader meets repeats.
    if (std::string_view(c.error).starts_with("duplicate")) {
      EXPECT_TRUE(json::read_value<ScanOffsetTable>(json::Value::parse(c.text))) << c.text;
    } else {
      EXPECT_FALSE(json::read_value<ScanOffsetTable>(json::Value::parse(c.text))) << c.text;
    }
    const auto from_text = json::read_text<ScanOffsetTable>(c.text);
    ASSERT_FALSE(from_text) << c.text;
    // The position at the end of a text error is cut off. Without one, find returns npos and
    // substr keeps the whole message.
    EXPECT_EQ(from_text.error().substr(0, from_text.error().find(" at line")), c.error) << c.text;
  }
}

TEST(RotaryReaderTest, ReadsCompleteRecordsOnly) {
  const auto read = json::read_text<RotarySettings>(
      R"({"enabled": false, "kind": "roller", "axis": "y", "mmPerRotation": 100, "rollerDiameter": 20, "objectDiameter": 80})");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, (RotarySettings{false, RotaryKind::roller, RotaryAxis::y, 100, 20, 80}));

  // An array gives the six fields in order. An enum value may be a string or an object with the
  // name as its key and null inside.
  const auto array = json::read_value<RotarySettings>(
      json::Value::parse(R"([true, {"chuck": null}, "a", 1.5, 2, 3])"));
  ASSERT_TRUE(array) << array.error();
  EXPECT_EQ(*array, (RotarySettings{true, RotaryKind::chuck, RotaryAxis::a, 1.5, 2, 3}));

  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {R"({"enabled": false, "kind": "roller", "axis": "y", "mmPerRotation": 100, "rollerDiameter": 20})",
       "missing field `objectDiameter`"},
      {R"({})", "missing field `enabled`"},
      {R"({"enabled": 1, "kind": "roller", "axis": "y", "mmPerRotation": 1, "rollerDiameter": 1, "objectDiameter": 1})",
       "invalid type: integer `1`, expected a boolean"},
  };
  for (const Case& c : cases) {
    const auto failed = json::read_text<RotarySettings>(c.text);
    ASSERT_FALSE(failed) << c.text;
    EXPECT_EQ(failed.error().substr(0, failed.error().find(" at line")), c.error) << c.text;
  }
  for (const char* axis : {"Y", "A"}) {
    const std::string text = std::string(R"({"enabled": true, "kind": "roller", "axis": ")") + axis +
                             R"(", "mmPerRotation": 1, "rollerDiameter": 1, "objectDiameter": 1})";
    const auto failed = json::read_text<RotarySettings>(text);
    ASSERT_FALSE(failed) << axis;
    EXPECT_EQ(failed.error().substr(0, failed.error().find(" at line")),
              std::string("unknown variant `") + axis + "`, expected `y` or `a`");
  }
}

}  // namespace
