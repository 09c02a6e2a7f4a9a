// The picture the graph-loading tests write into files and compare against: distinct colours per
// pixel, opaque, as 0xAARRGGBB; PNG files of it are written by stb_image_write, not by the library.
// A suite that includes this defines STB_IMAGE_WRITE_IMPLEMENTATION in one of its files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FileBytes.h"
#include "stb_image_write.h"

namespace uqtest {

inline uint32_t PictureColour(int x, int y) {
  return 0xFF000000u | uint32_t((x * 37 + y * 11) & 0xFF) << 16 | uint32_t((x * 5 + y * 53 + 7) & 0xFF) << 8 |
         uint32_t((x * 19 ^ y * 3) & 0xFF);
}

// The picture as a PNG file of 3 (RGB) or 4 (RGBA) channels; its part from column offsetX on.
inline std::vector<uint8_t> PicturePng(int width, int height, int channels, int offsetX = 0) {
  std::vector<uint8_t> samples(size_t(width) * height * channels);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      uint8_t *p = &samples[(size_t(y) * width + x) * channels];
      const uint32_t c = PictureColour(offsetX + x, y);
      p[0] = uint8_t(c >> 16), p[1] = uint8_t(c >> 8), p[2] = uint8_t(c);
      if (channels == 4) p[3] = uint8_t(c >> 24);
    }
  int length = 0;
  unsigned char *png = stbi_write_png_to_mem(samples.data(), width * channels, width, height, channels, &length);
  std::vector<uint8_t> bytes(png, png + length);
  STBIW_FREE(png);
  return bytes;
}

// The bytes as a file, failing the test when the file could not be written.
inline void WriteFile(const std::string &name, const std::vector<uint8_t> &bytes) {
  ASSERT_TRUE(filebytes::WriteBytes(name, bytes)) << name;
}

}  // namespace uqtest
