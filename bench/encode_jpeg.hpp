#pragma once

// Packed RGB to a JPEG file in memory, for the picture and camera
// benchmarks' inputs.
#include <cstdio>  // jpeglib.h needs FILE declared first
#include <jpeglib.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace bench_jpeg {

// `wide_chroma`: colour sampled at half the width (4:2:2, as cameras send);
// otherwise libjpeg's default sampling.
inline std::vector<std::uint8_t> encode(const std::vector<std::uint8_t>& rgb, std::uint32_t width,
                                        std::uint32_t height, int quality, bool wide_chroma) {
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &out, &size);
  info.image_width = width;
  info.image_height = height;
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  if (wide_chroma) {
    info.comp_info[0].h_samp_factor = 2;
    info.comp_info[0].v_samp_factor = 1;
  }
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < height) {
    JSAMPROW row = const_cast<JSAMPROW>(rgb.data() + std::size_t{info.next_scanline} * width * 3);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  std::vector<std::uint8_t> file(out, out + size);
  jpeg_destroy_compress(&info);
  std::free(out);
  return file;
}

}  // namespace bench_jpeg
