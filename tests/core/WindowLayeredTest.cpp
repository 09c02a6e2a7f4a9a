// The layered window's bitmap: a locked screen picture becomes top-down 32-bit BGRA of premultiplied
// alpha, the key colour transparent or the picture's alpha applied (values derived by hand).

#include <windows.h>

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "QnBaseImage.h"
#include "QnWindow.h"

namespace {

struct LayeredBitsCase {
  const char *name;
  int mode;
  uint32_t key;
  uint8_t rgba[4];    // the source pixel, red first in memory as the Direct3D 11 screen holds it
  uint32_t expected;  // 0xAARRGGBB
};

TEST(WindowLayered, PicturesBecomePremultipliedBitsWithTheKeyColourTransparent) {
  const LayeredBitsCase cases[] = {
      {"key colour, alpha ignored", WINDOW_LAYERED_COLOR_KEY, 0x102030, {0x10, 0x20, 0x30, 0x80}, 0x00000000},
      {"one blue step from the key", WINDOW_LAYERED_COLOR_KEY, 0x102030, {0x10, 0x20, 0x31, 0x00}, 0xFF102031},
      {"other colour, opaque whatever its alpha", WINDOW_LAYERED_COLOR_KEY, 0x102030, {200, 100, 50, 7}, 0xFFC86432},
      // 200 x 128 / 255 = 100.4, 100 x 128 / 255 = 50.2, 50 x 128 / 255 = 25.1
      {"half alpha", WINDOW_LAYERED_ALPHA, 0, {200, 100, 50, 128}, 0x80643219},
      // 255 x 51 / 255 = 51, 3 x 51 / 255 = 0.6
      {"a fifth, rounded", WINDOW_LAYERED_ALPHA, 0, {255, 3, 0, 51}, 0x33330100},
      {"transparent", WINDOW_LAYERED_ALPHA, 0, {255, 255, 255, 0}, 0x00000000},
      {"opaque", WINDOW_LAYERED_ALPHA, 0, {1, 2, 3, 255}, 0xFF010203},
  };
  PIXELFORMAT rgba;
  SetupPixelFormat(&rgba, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000, 0, 0, 0);
  for (const LayeredBitsCase &c : cases) {
    // A 3 x 2 picture of the pixel with a padded pitch: the padding must not reach the bits.
    const int width = 3, height = 2, pitch = 16;
    std::vector<uint8_t> pixels(size_t(pitch) * height, 0xEE);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        for (int i = 0; i < 4; ++i) pixels[size_t(y) * pitch + x * 4 + i] = c.rgba[i];
      }
    }
    BASEIMAGE image = {};
    image.format = rgba;
    image.width = width;
    image.height = height;
    image.pitch = pitch;
    image.pixels = pixels.data();
    std::vector<uint32_t> bits(size_t(width) * height + 1, 0x12345678);
    ASSERT_EQ(Window_MakeLayeredBits(&image, c.mode, c.key, bits.data()), 0) << c.name;
    for (int i = 0; i < width * height; ++i) EXPECT_EQ(bits[size_t(i)], c.expected) << c.name << ", value " << i;
    EXPECT_EQ(bits[size_t(width) * height], 0x12345678u) << c.name << ": written past the picture";
  }
}

TEST(WindowLayered, AnEmptyPictureIsRefused) {
  uint32_t bits[4] = {};
  BASEIMAGE image = {};
  SetupPixelFormatARGB8(&image.format);
  image.pitch = 4;
  image.pixels = bits;
  EXPECT_EQ(Window_MakeLayeredBits(&image, WINDOW_LAYERED_ALPHA, 0, bits), -1);
  EXPECT_EQ(Window_MakeLayeredBits(nullptr, WINDOW_LAYERED_ALPHA, 0, bits), -1);
  // Nothing to show it in: the test process has no layered output window.
  image.width = image.height = 1;
  EXPECT_EQ(Window_UpdateLayered(&image), -1);
}

}  // namespace
