/*
 * Tests how camera pictures become pixels: grey conversion, merging two grey pictures, JPEG colour
 * conversion and the rebuilding of halved chroma rows. The chroma tests work as a pair: widen
 * imitates the decoder, so a rebuilt row can be checked by widening it again, and rebuild_plainly
 * is a slow reference that the real rebuild must match sample for sample. The file tests make real
 * pictures with command-line tools in a temporary folder and check which decoder accepts them. The
 * random rows use fixed seeds, so a failing trial number can be repeated.
 */
#include "core/picture/camera/pictures.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <span>
#include <utility>

#include "picture_files.hpp"
#include "temp_folder.hpp"

namespace {

struct GreyCase {
  std::array<std::uint8_t, 3> rgb;
  std::uint8_t grey;
};

TEST(GrayImage, FromRgbaIsTheLuminanceInSrgb) {
  // Pure red, green and blue give 130 + 220 + 70 = 420, well over 255, so the grey can't be a
  // weighted sum of the stored bytes; the weighting has to happen in linear light.
  const std::vector<GreyCase> cases{{{17, 17, 17}, 17}, {{255, 0, 0}, 130}, {{0, 255, 0}, 220},
                                    {{0, 0, 255}, 70},  {{128, 64, 32}, 83}, {{1, 0, 0}, 0}};
  finder::RGBAImage image;
  image.width = cases.size();
  image.height = 1;
  // The alpha of 9 must have no effect: (17, 17, 17) still gives 17.
  for (const auto& c : cases) image.pixels.insert(image.pixels.end(), {c.rgb[0], c.rgb[1], c.rgb[2], 9});
  image.pixels.push_back(77);  // a partial pixel is dropped
  const auto grey = camera::GrayImage::from_rgba(image);
  ASSERT_EQ(grey.pixels.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(grey.pixels[i], cases[i].grey) << i;
}

TEST(GrayImage, LighterNeedsEqualSizes) {
  // Both buffers hold 307200 bytes, so only comparing width and height can tell these two pictures
  // apart.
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
  // Red is 1.402 * 127 = 178.05, cut to 178. Green is -0.714136 * 127, about -90.7, and is held at
  // 0.
  EXPECT_EQ(camera::ycc_to_rgb(0, 128, 255), (std::array<std::uint8_t, 3>{178, 0, 0}));
  EXPECT_EQ(camera::ycc_to_rgb(128, 128, 128), (std::array<std::uint8_t, 3>{128, 128, 128}));
}

TEST(CameraJpeg, ColourEqualsTheFormulaForEverySample) {
  const auto channel = [](double value) {
    // The clamp must come before the cast, as converting an out-of-range double to a byte is
    // undefined.
    return static_cast<std::uint8_t>(std::clamp(std::floor(value), 0.0, 255.0));
  };
  for (int y = 0; y < 256; ++y) {
    for (int cb = 0; cb < 256; ++cb) {
      for (int cr = 0; cr < 256; ++cr) {
        const double luma = y, blue = cb - 128.0, red = cr - 128.0;
        const std::array<std::uint8_t, 3> want{channel(luma + 1.402 * red),
                                               channel(luma - 0.344136 * blue - 0.714136 * red),
                                               channel(luma + 1.772 * blue)};
        const auto got = camera::ycc_to_rgb(static_cast<std::uint8_t>(y), static_cast<std::uint8_t>(cb),
                                            static_cast<std::uint8_t>(cr));
        // FAIL leaves the test at the first mismatch, so a wrong formula doesn't print up to 256^3
        // messages.
        if (got != want) FAIL() << y << " " << cb << " " << cr;
      }
    }
  }
}

// The decoder's widening of a halved chroma row.
std::vector<std::uint8_t> widen(const std::vector<int>& c, std::size_t width) {
  // Each inner sample is three parts the nearer source value and one part the farther, rounded;
  // the two ends are copied. For {10, 50} the row is 10, (30 + 50 + 2) >> 2 = 20, (150 + 10 + 2)
  // >> 2 = 40, 50. The source must not be empty.
  std::vector<std::uint8_t> o(2 * c.size());
  o[0] = static_cast<std::uint8_t>(c[0]);
  for (std::size_t i = 1; i < c.size(); ++i) {
    o[2 * i - 1] = static_cast<std::uint8_t>((3 * c[i - 1] + c[i] + 2) >> 2);
    o[2 * i] = static_cast<std::uint8_t>((3 * c[i] + c[i - 1] + 2) >> 2);
  }
  o.back() = static_cast<std::uint8_t>(c.back());
  // Drops the last sample when the picture's width is odd.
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
    // Compares the widened rows, not the sources: a rebuilt source may differ from the first one
    // as long as it widens to the same row.
    EXPECT_EQ(widen(rebuilt, delivered.size()), delivered) << trial;
  }
}

// The rebuild as first written: every k of the range tried in turn, each
// chosen value's predecessor looked up by value.
void rebuild_plainly(std::span<std::uint8_t> o) {
  const std::size_t width = o.size();
  const std::size_t n = width / 2;
  if (n == 0) return;
  std::vector<std::vector<std::pair<int, int>>> candidates(n);  // value, predecessor
  // The first source value is known exactly, because widening copies it unchanged.
  candidates[0].push_back({o[0], 0});
  for (std::size_t i = 1; i < n && width >= 4; ++i) {
    const int odd = o[2 * i - 1];
    const int even = o[2 * i];
    for (const auto& [p, unused] : candidates[i - 1]) {
      // Inverts odd = (3p + k + 2) >> 2, which holds for just four values of k. With p = 10, odd =
      // 20 and even = 40, k runs from 48 to 51, and the next line keeps only 50, as (150 + 10 + 2)
      // >> 2 = 40.
      for (int k = 4 * odd - 2 - 3 * p; k <= 4 * odd + 1 - 3 * p; ++k) {
        if (((3 * k + p + 2) >> 2) != even) continue;
        const bool known = std::any_of(candidates[i].begin(), candidates[i].end(),
                                       [&](const auto& c) { return c.first == k; });
        // A value is kept once, with the first predecessor that reached it. This order decides
        // which row wins when several fit, so the real rebuild has to agree with it.
        if (!known) candidates[i].push_back({k, p});
      }
    }
    // When no k fits, the even sample itself stands in. No list is ever empty, then, which the [0]
    // lookups here and below depend on.
    if (candidates[i].empty()) candidates[i].push_back({even, candidates[i - 1][0].first});
  }
  if (width < 4) {
    o[0] = o[1] = static_cast<std::uint8_t>(candidates[0][0].first);
    return;
  }
  std::vector<int> chosen(n);
  // Prefers the candidate equal to the row's last sample, which for an even width is a plain copy
  // of the last source value; failing that, the first candidate.
  auto pick = candidates[n - 1][0];
  for (const auto& c : candidates[n - 1]) {
    if (c.first == o[width - 1]) {
      pick = c;
      break;
    }
  }
  chosen[n - 1] = pick.first;
  // Walks back along the predecessors: each step records the one before, then finds its entry to
  // learn where that came from. Values are unique within a list, so the lookup has one answer.
  for (std::size_t i = n - 1; i >= 1; --i) {
    chosen[i - 1] = pick.second;
    for (const auto& c : candidates[i - 1]) {
      if (c.first == pick.second) {
        pick = c;
        break;
      }
    }
  }
  for (std::size_t i = 0; i < n; ++i) {
    // Clamped only now, because candidates may lie outside 0..255 and clamping earlier would break
    // the chain. With an odd width the last sample is left untouched.
    o[2 * i] = o[2 * i + 1] = static_cast<std::uint8_t>(std::clamp(chosen[i], 0, 255));
  }
}

TEST(CameraJpeg, RebuildEqualsThePlainFormOnAnyRow) {
  std::mt19937 random(5);
  std::uniform_int_distribution<int> sample(0, 255);
  std::uniform_int_distribution<int> step(-3, 3);
  for (int trial = 0; trial < 3000; ++trial) {
    // 97 shares no factor with 3, so each width from 2 to 98 meets all three kinds of row.
    const std::size_t width = 2 + trial % 97;  // odd widths too
    std::vector<std::uint8_t> row(width);
    if (trial % 3 == 0) {
      // Delivered rows: a widened source.
      std::vector<int> source((width + 1) / 2);
      for (auto& s : source) s = sample(random);
      row = widen(source, width);
    } else if (trial % 3 == 1) {
      // Rows no widening gives: the fall-back candidate.
      for (auto& v : row) v = static_cast<std::uint8_t>(sample(random));
    } else {
      // Gentle rows near the ends of the range: several candidates, some
      // outside 0..255.
      int v = trial % 2 ? 2 : 253;
      for (auto& o : row) o = static_cast<std::uint8_t>(v = std::clamp(v + step(random), 0, 255));
    }
    auto want = row;
    rebuild_plainly(want);
    auto got = row;
    camera::rebuild_chroma_row(got);
    ASSERT_EQ(got, want) << "trial " << trial;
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
    // The width is in the name so that pictures of different widths don't overwrite each other.
    return file("in" + std::to_string(width) + ".ppm", ppm);
  }
  std::vector<std::uint8_t> cjpeg(std::vector<std::string> options, int width) {
    const auto in = picture(width, 24);
    const auto out = folder_ / "out.jpg";
    options.insert(options.begin(), "/usr/bin/cjpeg");
    options.insert(options.end(), {"-outfile", out.string(), in.string()});
    // EXPECT, not ASSERT: a fatal assertion can't be used in a function that returns a value.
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
  // The camera decoder gives nothing for grey, CMYK or profiled files. The general decoder reads
  // the first two, so a refusal here doesn't mean a broken file.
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
  // The length 0x0010 = 16 counts its own two bytes, the 12 of the zero-ended name and the last
  // two, so no profile data follows. The segment goes in after the two-byte start marker, which
  // must stay first.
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
  // 0.50196 * 255 is 128. Colours are scaled by it, 200 * 128 / 255 = 100.4 giving 100, while the
  // alpha itself is kept. The second pixel, fully clear, loses its colour.
  EXPECT_EQ(image->pixels[3], 128);
  EXPECT_EQ(image->pixels[0], 100);
  EXPECT_EQ(image->pixels[1], 50);
  EXPECT_EQ(image->pixels[2], 25);
  EXPECT_EQ(image->pixels[4], 0);
  EXPECT_EQ(image->pixels[5], 0);
  EXPECT_EQ(image->pixels[6], 0);
}

}  // namespace
