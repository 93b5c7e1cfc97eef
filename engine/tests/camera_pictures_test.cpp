#include "core/camera/pictures.hpp"

#include <gtest/gtest.h>

#include <random>

#include "picture_files.hpp"
#include "temp_folder.hpp"

namespace {

struct GreyCase {
  std::array<std::uint8_t, 3> rgb;
  std::uint8_t grey;
};

TEST(GrayImage, FromRgbaIsTheLuminanceInSrgb) {
  const std::vector<GreyCase> cases{{{17, 17, 17}, 17}, {{255, 0, 0}, 130}, {{0, 255, 0}, 220},
                                    {{0, 0, 255}, 70},  {{128, 64, 32}, 83}, {{1, 0, 0}, 0}};
  finder::RGBAImage image;
  image.width = cases.size();
  image.height = 1;
  for (const auto& c : cases) image.pixels.insert(image.pixels.end(), {c.rgb[0], c.rgb[1], c.rgb[2], 9});
  image.pixels.push_back(77);  // a partial pixel is dropped
  const auto grey = camera::GrayImage::from_rgba(image);
  ASSERT_EQ(grey.pixels.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(grey.pixels[i], cases[i].grey) << i;
}

TEST(GrayImage, LighterNeedsEqualSizes) {
  const camera::GrayImage a{std::vector<std::uint8_t>(640 * 480, 1), 640, 480};
  const camera::GrayImage b{std::vector<std::uint8_t>(640 * 480, 2), 480, 640};
  EXPECT_FALSE(camera::GrayImage::lighter(a, b));
  const camera::GrayImage c{{5, 1, 9, 0}, 2, 2};
  const camera::GrayImage d{{3, 4, 9, 1}, 2, 2};
  EXPECT_EQ(camera::GrayImage::lighter(c, d)->pixels, (std::vector<std::uint8_t>{5, 4, 9, 1}));
  const auto wide = finder::RGBAImage::from_gray(c);
  EXPECT_EQ(wide.pixels, (std::vector<std::uint8_t>{5, 5, 5, 255, 1, 1, 1, 255, 9, 9, 9, 255, 0, 0, 0, 255}));
}

TEST(CameraJpeg, ColourFromSamplesRoundsDown) {
  EXPECT_EQ(camera::ycc_to_rgb(0, 128, 255), (std::array<std::uint8_t, 3>{178, 0, 0}));
  EXPECT_EQ(camera::ycc_to_rgb(128, 128, 128), (std::array<std::uint8_t, 3>{128, 128, 128}));
}

// The decoder's widening of a halved chroma row.
std::vector<std::uint8_t> widen(const std::vector<int>& c, std::size_t width) {
  std::vector<std::uint8_t> o(2 * c.size());
  o[0] = static_cast<std::uint8_t>(c[0]);
  for (std::size_t i = 1; i < c.size(); ++i) {
    o[2 * i - 1] = static_cast<std::uint8_t>((3 * c[i - 1] + c[i] + 2) >> 2);
    o[2 * i] = static_cast<std::uint8_t>((3 * c[i] + c[i - 1] + 2) >> 2);
  }
  o.back() = static_cast<std::uint8_t>(c.back());
  o.resize(width);
  return o;
}

TEST(CameraJpeg, RebuiltChromaWidensBackToTheDeliveredRow) {
  std::vector<std::uint8_t> flat{10, 10, 10, 10};
  camera::rebuild_chroma_row(flat);
  EXPECT_EQ(flat, (std::vector<std::uint8_t>{10, 10, 10, 10}));
  std::mt19937 random(3);
  std::uniform_int_distribution<int> sample(0, 255);
  for (int trial = 0; trial < 200; ++trial) {
    std::vector<int> source(1 + trial % 40);
    for (auto& s : source) s = sample(random);
    const auto delivered = widen(source, 2 * source.size());
    auto row = delivered;
    camera::rebuild_chroma_row(row);
    std::vector<int> rebuilt;
    for (std::size_t i = 0; i < row.size(); i += 2) {
      ASSERT_EQ(row[i], row[i + 1]);
      rebuilt.push_back(row[i]);
    }
    EXPECT_EQ(widen(rebuilt, delivered.size()), delivered) << trial;
  }
}

class CameraJpegFiles : public TempFolderTest {
 protected:
  // A smooth colour picture as binary PPM.
  std::filesystem::path picture(int width, int height) {
    std::string ppm = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        ppm += static_cast<char>(x * 255 / width);
        ppm += static_cast<char>(y * 255 / height);
        ppm += static_cast<char>(128);
      }
    }
    return file("in" + std::to_string(width) + ".ppm", ppm);
  }
  std::vector<std::uint8_t> cjpeg(std::vector<std::string> options, int width) {
    const auto in = picture(width, 24);
    const auto out = folder_ / "out.jpg";
    options.insert(options.begin(), "/usr/bin/cjpeg");
    options.insert(options.end(), {"-outfile", out.string(), in.string()});
    EXPECT_TRUE(picture_files::run(options));
    return picture_files::read(out);
  }
};

TEST_F(CameraJpegFiles, RoutesBySamplingAndColourSpace) {
  using Factors = std::array<std::uint8_t, 6>;
  const auto even = cjpeg({"-sample", "2x1"}, 40);
  EXPECT_EQ(camera::jpeg_sampling(even), (Factors{2, 1, 1, 1, 1, 1}));
  const auto image = camera::decode_jpeg(even);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 40u);
  EXPECT_EQ(image->height, 24u);
  // Rebuilt chroma repeats over pixel pairs, so neighbours differ only by luma.
  const auto odd = cjpeg({"-sample", "2x1"}, 41);
  EXPECT_TRUE(camera::decode_jpeg(odd));
  const auto quarter = cjpeg({"-sample", "2x2"}, 40);
  EXPECT_EQ(camera::jpeg_sampling(quarter), (Factors{2, 2, 1, 1, 1, 1}));
  EXPECT_TRUE(camera::decode_jpeg(quarter));
  const auto grey = cjpeg({"-grayscale"}, 40);
  EXPECT_FALSE(camera::jpeg_sampling(grey));
  EXPECT_FALSE(camera::decode_jpeg(grey));
  EXPECT_TRUE(finder::RGBAImage::decode(grey));

  const auto cmyk_path = folder_ / "cmyk.jpg";
  ASSERT_TRUE(picture_files::run({"/usr/bin/convert", picture(40, 24).string(), "-colorspace",
                                  "CMYK", cmyk_path.string()}));
  const auto cmyk = picture_files::read(cmyk_path);
  EXPECT_FALSE(camera::decode_jpeg(cmyk));
  EXPECT_TRUE(finder::RGBAImage::decode(cmyk));

  // A colour profile segment, readable or not, sends the file to the general decoder.
  auto tagged = even;
  const std::vector<std::uint8_t> app2{0xFF, 0xE2, 0x00, 0x10, 'I', 'C', 'C', '_', 'P', 'R', 'O',
                                       'F', 'I', 'L', 'E', 0, 1, 1};
  tagged.insert(tagged.begin() + 2, app2.begin(), app2.end());
  EXPECT_FALSE(camera::decode_jpeg(tagged));
}

TEST_F(CameraJpegFiles, PngIsLaidOntoBlack) {
  const auto path = folder_ / "alpha.png";
  ASSERT_TRUE(picture_files::run({"/usr/bin/convert", "-size", "1x1", "xc:rgba(200,100,50,0.50196)",
                                  "-size", "1x1", "xc:rgba(10,20,30,0)", "+append", path.string()}));
  const auto image = finder::RGBAImage::decode(picture_files::read(path));
  ASSERT_TRUE(image);
  ASSERT_EQ(image->pixels.size(), 8u);
  EXPECT_EQ(image->pixels[3], 128);
  EXPECT_EQ(image->pixels[0], 100);
  EXPECT_EQ(image->pixels[1], 50);
  EXPECT_EQ(image->pixels[2], 25);
  EXPECT_EQ(image->pixels[4], 0);
  EXPECT_EQ(image->pixels[5], 0);
  EXPECT_EQ(image->pixels[6], 0);
}

}  // namespace
