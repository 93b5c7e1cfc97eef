/*
 * Checks the camera model in three parts: its geometry, its JSON form and the sentences shown when
 * calibration fails. The geometry tests start from an identity homography and change one thing at
 * a time, so expected values can be worked out by hand; project feeds both the offset and the
 * round-trip checks there. The JSON tests run a table of documents through the reader, comparing
 * exact error texts, then write models and read them back. The last tests compare whole sentences,
 * including those for figures that aren't finite.
 */
#include "core/picture/camera/model.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

// With this homography, bed coordinates equal picture pixels, so the nadir is the picture centre
// (320, 240) and any shift comes from k1, k2 or whatever a test changes afterwards.
camera::CameraModel identity(double k1 = 0, double k2 = 0) {
  camera::CameraModel model;
  model.homography = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  model.k1 = k1;
  model.k2 = k2;
  model.width = 640;
  model.height = 480;
  return model;
}

// The fractions here (0.5, -0.25, 0.125) are exact in binary, so the round-trip test can compare
// documents and models with plain equality.
constexpr const char* full_document =
    R"({"homography":[1,0,0,0,1,0,0,0,1],"k1":0.5,"k2":-0.25,"width":640,"height":480,)"
    R"("rmsMM":0.125,"worstMM":0.5,"dots":196,"focus":-3,"calibratedAt":788918400.5,)"
    R"("cameraHeight":300})";

TEST(CameraModel, IdentityProjectsPointsToThemselves) {
  const auto model = identity();
  const auto p = model.project(100, 50);
  ASSERT_TRUE(p);
  EXPECT_DOUBLE_EQ(p->x, 100);
  EXPECT_DOUBLE_EQ(p->y, 50);
}

TEST(CameraModel, DistortionKeepsCentreAndScalesUnitRadius) {
  const auto model = identity(0.1, 0.02);
  const auto centre = model.project(320, 240);
  ASSERT_TRUE(centre);
  EXPECT_DOUBLE_EQ(centre->x, 320);
  EXPECT_DOUBLE_EQ(centre->y, 240);
  // width / 2 = 320 pixels right of the centre moves by 1 + k1 + k2.
  const auto edge = model.project(640, 240);
  ASSERT_TRUE(edge);
  // Radius is measured in half widths, so this point has radius 1 and the factor is 1 + 0.1 + 0.02
  // = 1.12, giving x = 678.4, outside the picture. A point beyond the edge is still returned.
  EXPECT_NEAR(edge->x, 320 + 320 * 1.12, 1e-9);
  EXPECT_DOUBLE_EQ(edge->y, 240);
}

TEST(CameraModel, HorizonAtExactlyOneBillionthIsNone) {
  auto model = identity();
  model.homography[6] = -1;  // w = 1 − x
  // Here w comes out at about 1e-9 and the point is refused. At x = 2, w is -1, past the horizon;
  // at 1 - 2e-9, w is about 2e-9 and the point is projected again.
  EXPECT_FALSE(model.project(1 - 1e-9, 0));
  EXPECT_FALSE(model.project(2, 0));
  EXPECT_TRUE(model.project(1 - 2e-9, 0));
}

TEST(CameraModel, ShortHomographyIsNeverReadPast) {
  auto model = identity();
  model.homography = {1, 0, 0, 0, 1, 0, 0};
  EXPECT_FALSE(model.project(1, 1));
  EXPECT_FALSE(model.nadir());
  model.homography.push_back(0);  // eight: project works, nadir needs nine
  EXPECT_TRUE(model.project(1, 1));
  EXPECT_FALSE(model.nadir());
  // The homography still has eight values, enough for project, so the zero width alone causes this
  // refusal.
  model.width = 0;
  EXPECT_FALSE(model.project(1, 1));
}

TEST(CameraModel, NadirInvertsTheHomography) {
  auto model = identity();
  model.homography = {2, 0, 10, 0, 2, 20, 0, 0, 1};
  const auto n = model.nadir();
  ASSERT_TRUE(n);
  // The homography sends (x, y) to (2x + 10, 2y + 20). Solving for the picture centre (320, 240)
  // gives x = 310 / 2 = 155 and y = 220 / 2 = 110.
  EXPECT_DOUBLE_EQ(n->x, 155);
  EXPECT_DOUBLE_EQ(n->y, 110);
  // The second row is twice the first, so the determinant is zero and there is no inverse to find
  // the nadir with.
  model.homography = {1, 2, 3, 2, 4, 6, 0, 0, 1};
  EXPECT_FALSE(model.nadir());
}

TEST(CameraModel, SeenAtScalesFromTheNadir) {
  auto model = identity();
  model.camera_height = 300;
  const auto p = model.seen_at(420, 240, 5);  // nadir (320, 240)
  // The point is 100 mm right of the nadir. A mark 5 mm up, under a camera at 300 mm, appears
  // farther out by 300 / 295, at about x = 421.69; y equals the nadir's and stays put.
  EXPECT_NEAR(p.x, 320 + 100 * 300.0 / 295.0, 1e-9);
  EXPECT_DOUBLE_EQ(p.y, 240);
  // The point comes back unmoved for a surface nearly at the camera, where the factor would be 300
  // / 0.5 = 600, and for one at or below the bed.
  for (const double surface : {299.5, 0.0, -2.0}) {
    const auto same = model.seen_at(420, 240, surface);
    EXPECT_EQ(same, (geom::Point{420, 240})) << surface;
  }
  model.camera_height.reset();
  EXPECT_EQ(model.seen_at(420, 240, 5), (geom::Point{420, 240}));
}

TEST(CameraModel, OffsetOfItsOwnPredictionIsZero) {
  auto model = identity(0.05, 0.01);
  // A turned, flipped and slightly tilted view, so the offset has to be carried back through
  // perspective and distortion rather than a plain scale.
  model.homography = {3.1, 0.2, 40, -0.1, -2.9, 900, 1e-4, 2e-5, 1};
  const geom::Point p{120, 80};
  const auto q = model.project(p.x, p.y);
  ASSERT_TRUE(q);
  const auto offset = camera::offset_mm(model, p, *q);
  ASSERT_TRUE(offset);
  EXPECT_NEAR(offset->x, 0, 1e-12);
  EXPECT_NEAR(offset->y, 0, 1e-12);
  // One millimetre along x, seen where the model puts it, reads back as about (1, 0).
  const auto q1 = model.project(p.x + 1, p.y);
  const auto one = camera::offset_mm(model, p, *q1);
  ASSERT_TRUE(one);
  EXPECT_NEAR(one->x, 1, 1e-9);
  EXPECT_NEAR(one->y, 0, 1e-9);
}

struct DocumentCase {
  const char* name;
  std::string text;
  const char* error;  // nullptr: reads
  bool from_text = false;  // a parsed value can't hold a key twice
};

class CameraDocument : public testing::TestWithParam<DocumentCase> {};

TEST_P(CameraDocument, ReadsOrFailsWithTheReaderText) {
  const auto& c = GetParam();
  // The text reader's messages add the position.
  const auto result = c.from_text ? json::read_text<camera::CameraModel>(c.text)
                                  : json::read_value<camera::CameraModel>(json::Value::parse(c.text));
  if (c.error) {
    ASSERT_FALSE(static_cast<bool>(result)) << c.name;
    // Cuts the position off the text reader's message. When " at line" isn't there, find gives
    // npos and substr keeps the whole message.
    EXPECT_EQ(result.error().substr(0, result.error().find(" at line")), c.error) << c.name;
  } else {
    EXPECT_TRUE(static_cast<bool>(result)) << c.name << ": " << (static_cast<bool>(result) ? "" : result.error());
  }
}

// Holds the required keys except width, and no braces, so that a case can add its own width, leave
// it out, or repeat a key.
const std::string base_keys =
    R"("homography":[1,0,0,0,1,0,0,0,1],"k1":0,"k2":0,"height":480,"rmsMM":0.1,"dots":9,"calibratedAt":1)";

// A document may be an object or an array of the fields in order. Ten array values read because
// only the last field, the optional camera height, is absent; seven stop before the required dots.
// A bad value is reported ahead of missing fields, as null_required shows, and missing_first names
// the first absent field only. A homography of two values reads too: its length is checked when
// the model is used, not here.
INSTANTIATE_TEST_SUITE_P(
    Cases, CameraDocument,
    testing::Values(
        DocumentCase{"full", full_document, nullptr},
        DocumentCase{"optionals_null", "{" + base_keys + R"(,"width":640,"worstMM":null,"focus":null,"cameraHeight":null})", nullptr},
        DocumentCase{"float_width", "{" + base_keys + R"(,"width":640.0})",
                     "invalid type: floating point `640.0`, expected u64"},
        DocumentCase{"negative_width", "{" + base_keys + R"(,"width":-1})",
                     "invalid value: integer `-1`, expected u64"},
        DocumentCase{"missing_width", "{" + base_keys + "}", "missing field `width`"},
        DocumentCase{"missing_first", R"({"k1":0})", "missing field `homography`"},
        DocumentCase{"duplicate", "{" + base_keys + R"(,"width":640,"k1":1})", "duplicate field `k1`", true},
        DocumentCase{"null_required", R"({"homography":[],"k1":null})",
                     "invalid type: null, expected f64"},
        DocumentCase{"unknown_keys", "{" + base_keys + R"(,"width":640,"lens":"wide","x":[1]})", nullptr},
        DocumentCase{"short_homography", R"({"homography":[1,2],"k1":0,"k2":0,"width":1,"height":1,"rmsMM":0,"dots":0,"calibratedAt":0})", nullptr},
        DocumentCase{"ten_values", R"([[1,0,0,0,1,0,0,0,1],0,0,640,480,0.1,null,9,null,1])", nullptr},
        DocumentCase{"seven_values", R"([[1],0,0,640,480,0.1,null])",
                     "invalid length 7, expected struct CameraModel with 11 elements"},
        DocumentCase{"twelve_values", R"([[1],0,0,640,480,0.1,null,9,null,1,300,5])",
                     "invalid length 12, expected fewer elements in array"},
        DocumentCase{"a_text", R"("model")",
                     "invalid type: string \"model\", expected struct CameraModel"},
        DocumentCase{"null", "null", "invalid type: null, expected struct CameraModel"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(CameraDocument, RoundTripsWithAndWithoutOptionals) {
  const auto full = json::read_value<camera::CameraModel>(json::Value::parse(full_document));
  ASSERT_TRUE(static_cast<bool>(full));
  EXPECT_EQ((*full).camera_height, 300);
  EXPECT_EQ((*full).focus, -3);
  EXPECT_EQ(camera::write((*full)), json::Value::parse(full_document));
  const auto again = json::read_value<camera::CameraModel>(camera::write((*full)));
  ASSERT_TRUE(static_cast<bool>(again));
  EXPECT_EQ((*again), (*full));

  // Empty optionals must be left out of the document, not written as null, and reading it without
  // those keys must give an equal model.
  auto bare = (*full);
  bare.worst_mm.reset();
  bare.focus.reset();
  bare.camera_height.reset();
  const auto written = camera::write(bare);
  EXPECT_FALSE(written.contains("worstMM"));
  EXPECT_FALSE(written.contains("focus"));
  EXPECT_FALSE(written.contains("cameraHeight"));
  const auto back = json::read_value<camera::CameraModel>(written);
  ASSERT_TRUE(static_cast<bool>(back));
  EXPECT_EQ((*back), bare);
}

TEST(CameraDocument, IntegerK1ReadsAsDoubleAndNonFiniteIsWrittenNull) {
  const auto model = json::read_value<camera::CameraModel>(
      json::Value::parse("{" + base_keys + R"(,"width":640,"cameraHeight":null})"));
  ASSERT_TRUE(static_cast<bool>(model));
  EXPECT_EQ((*model).k1, 0.0);
  EXPECT_FALSE((*model).camera_height);
  auto bad = (*model);
  bad.rms_mm = std::numeric_limits<double>::quiet_NaN();
  bad.homography[0] = std::numeric_limits<double>::infinity();
  // JSON has no NaN or infinity, so each becomes null. Such a document is no round trip: these are
  // required numbers, and the reader refuses null for one, as null_required shows for k1.
  const auto written = camera::write(bad);
  EXPECT_TRUE(written["rmsMM"].is_null());
  EXPECT_TRUE(written["homography"][0].is_null());
}

TEST(CameraCalibrationError, SentencesCarryTheirValues) {
  using Kind = camera::CameraCalibrationError::Kind;
  EXPECT_EQ(camera::sentence({Kind::different_sizes, 0}), "The two pictures are different sizes. Try again.");
  EXPECT_EQ(camera::sentence({Kind::too_few_dots, 0}),
            "No burned dots showed up in the camera. Check the dots burned and the whole card is "
            "well lit \u2014 a lamp over the bed helps.");
  // The count prints as a whole number, while the distances below are rounded to one decimal: 1.96
  // becomes 2.0 and 1.54 becomes 1.5. Zero dots has a sentence of its own.
  EXPECT_EQ(camera::sentence({Kind::too_few_dots, 37}),
            "Only 37 of the dots showed up in the camera. Light the card well and evenly \u2014 a "
            "lamp over the bed helps \u2014 and check the whole bed is in view.");
  EXPECT_EQ(camera::sentence({Kind::no_corner_dots, 0}),
            "Morv couldn't pick out the big and medium corner dots. Light the card well and evenly "
            "\u2014 a lamp over the bed helps, and shadows across the front row hide them \u2014 "
            "then try again.");
  EXPECT_EQ(camera::sentence({Kind::poor_fit, 1.96}),
            "The dots don't line up well enough (out by 2.0 mm on average). Make sure the card is "
            "flat and didn't move, then try again.");
  EXPECT_EQ(camera::sentence({Kind::corner_uncovered, 150}),
            "Morv found 150 dots, but none near one of the bed's corners, so work there could land "
            "off. Light the card evenly and check the whole bed is in view, then try again.");
  EXPECT_EQ(camera::sentence({Kind::dot_off, 1.54}),
            "One dot is 1.5 mm from where the others put it. Make sure the card is flat, nothing "
            "on it looks like a dot, and it didn't move, then try again.");
}

// A figure that isn't a number is left out, never written "nan" or "inf".
TEST(CameraCalibrationError, NonFiniteFiguresAreLeftOut) {
  using Kind = camera::CameraCalibrationError::Kind;
  // The poor-fit sentence loses its whole bracket, while the single-dot one below puts "far" in
  // place of the distance, so both still read as sentences.
  const std::string poor =
      "The dots don't line up well enough. Make sure the card is flat and didn't move, then try again.";
  const std::string off =
      "One dot is far from where the others put it. Make sure the card is flat, nothing on it looks like a dot, "
      "and it didn't move, then try again.";
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  for (const double value : {nan, inf, -inf}) {
    EXPECT_EQ(camera::sentence({Kind::poor_fit, value}), poor) << value;
    EXPECT_EQ(camera::sentence({Kind::dot_off, value}), off) << value;
  }
}

}  // namespace
