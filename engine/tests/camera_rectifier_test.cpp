#include "core/picture/camera/rectifier.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// u = x + shift, v = y on a 640 × 480 picture without distortion.
camera::CameraModel shifted(double shift) {
  camera::CameraModel model;
  model.homography = {1, 0, shift, 0, 1, 0, 0, 0, 1};
  model.width = 640;
  model.height = 480;
  return model;
}

TEST(BedRectifier, SizesAreRoundedHalfAwaySaturatedAndAtLeastOne) {
  struct Case {
    const char* name;
    double width, height;
    std::uint64_t columns, rows;
  } const cases[] = {
      {"whole", 400, 400, 1200, 1200},
      {"nearest", 300.1, 200.2, 900, 601},  // 900.3 and 600.6
      {"zero", 0, 0, 1, 1},
      {"negative", -5, 1, 1, 3},
      {"half up", 0.5, 1.5, 2, 5},  // 1.5 and 4.5 away from zero
  };
  for (const auto& c : cases) {
    const auto rectifier = camera::BedRectifier::make(shifted(0), c.width, c.height, 3, 0);
    EXPECT_EQ(rectifier.width, c.columns) << c.name;
    EXPECT_EQ(rectifier.height, c.rows) << c.name;
    EXPECT_EQ(rectifier.table.size(), c.columns * c.rows) << c.name;
    EXPECT_EQ(rectifier.camera_width, 640u) << c.name;
    EXPECT_EQ(rectifier.camera_height, 480u) << c.name;
  }
  EXPECT_EQ(camera::rectified_side(std::numeric_limits<double>::quiet_NaN(), 3), 1u);
  EXPECT_EQ(camera::rectified_side(1e300, 3), std::numeric_limits<std::uint64_t>::max());
}

TEST(BedRectifier, ProjectedPointsTruncateTowardZero) {
  // Bed 10 × 10 mm at 1 pixel per mm: column 0 is centred on x = 0.5, row 0 on y = 9.5.
  const auto near = camera::BedRectifier::make(shifted(-0.9), 10, 10, 1, 0);  // u = −0.4
  EXPECT_EQ(near.table[0], 9 * 640);
  EXPECT_EQ(near.table[9 * 10], 0);  // row 9: y = 0.5
  const auto off = camera::BedRectifier::make(shifted(-1.5), 10, 10, 1, 0);  // u = −1.0
  EXPECT_EQ(off.table[0], -1);
  EXPECT_EQ(off.table[1], 9 * 640);  // u = 0.0
  // Beyond the picture's far edges.
  const auto far = camera::BedRectifier::make(shifted(0), 700, 500, 1, 0);
  EXPECT_EQ(far.table[0], -1);                            // row 0, v = 499.5
  EXPECT_EQ(far.table[20 * 700 + 639], 479 * 640 + 639);  // row 20, v = 479.5; u = 639.5
  EXPECT_EQ(far.table[20 * 700 + 640], -1);               // u = 640.5
}

TEST(BedRectifier, ParallaxMovesBedPointsAwayFromTheNadir) {
  auto model = shifted(0);
  const auto flat = camera::BedRectifier::make(model, 60, 40, 3, 5);
  EXPECT_EQ(flat, camera::BedRectifier::make(model, 60, 40, 3, 0));  // no camera height
  model.camera_height = 300;
  EXPECT_EQ(camera::BedRectifier::make(model, 60, 40, 3, 0), flat);  // on the bed
  const auto raised = camera::BedRectifier::make(model, 60, 40, 3, 5);
  EXPECT_NE(raised, flat);
  // Each bed point is looked up where a mark on the surface is seen.
  std::size_t seen = 0;
  for (std::uint64_t i = 0; i < raised.height; ++i) {
    for (std::uint64_t j = 0; j < raised.width; ++j) {
      const auto p = model.seen_at((j + 0.5) / 3, 40 - (i + 0.5) / 3, 5);
      const auto q = model.project(p.x, p.y);
      ASSERT_TRUE(q);
      const double u = std::trunc(q->x), v = std::trunc(q->y);
      const std::int32_t expected = u < 0 || v < 0 ? -1 : static_cast<std::int32_t>(v * 640 + u);
      EXPECT_EQ(raised.table[i * raised.width + j], expected) << i << " " << j;
      seen += expected >= 0;
    }
  }
  EXPECT_GT(seen, 0u);
  EXPECT_LT(seen, raised.table.size());  // the nadir (320, 240) lies off this bed: the left edge moves out
}

TEST(BedRectifier, RectifyCopiesSeenPixelsAndLeavesTheRestTransparent) {
  const auto rectifier = camera::BedRectifier::make(shifted(-1.5), 4, 3, 1, 0);
  finder::RGBAImage picture;
  picture.width = 640;
  picture.height = 480;
  picture.pixels.resize(640 * 480 * 4);
  for (std::size_t k = 0; k < picture.pixels.size(); ++k) picture.pixels[k] = static_cast<std::uint8_t>(k * 7 + 1);
  const auto flat = rectifier.rectify(picture);
  ASSERT_TRUE(flat);
  EXPECT_EQ(flat->width, 4u);
  EXPECT_EQ(flat->height, 3u);
  ASSERT_EQ(flat->pixels.size(), 4u * 3 * 4);
  for (std::size_t k = 0; k < 12; ++k) {
    const std::int32_t v = rectifier.table[k];
    for (std::size_t c = 0; c < 4; ++c) {
      const std::uint8_t expected = v < 0 ? 0 : picture.pixels[static_cast<std::size_t>(v) * 4 + c];
      EXPECT_EQ(flat->pixels[k * 4 + c], expected) << k;
    }
  }
  EXPECT_EQ(rectifier.table[0], -1);  // column 0 is unseen in every picture
  EXPECT_EQ(flat->pixels[0] | flat->pixels[1] | flat->pixels[2] | flat->pixels[3], 0);

  picture.width = 480;
  picture.height = 640;
  EXPECT_FALSE(rectifier.rectify(picture));
}

}  // namespace
