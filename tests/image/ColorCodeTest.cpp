// Colour codes: screen codes in hardware, 32-bit and 16-bit software modes (also before anything
// starts), codes of given formats with the palette search, splitting, and pixels read as ARGB.

#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "QnBaseImage.h"
#include "QnColorCode.h"

namespace {

// The game makes its colour constants from static initialisers, before the library starts.
const uint32_t kStaticRed = MakeColorCode(255, 0, 0);
const uint32_t kStaticGrey = MakeColorCode(64, 64, 64);

class ColorCode : public ::testing::Test {
 protected:
  // The screen state outlives a test, so it is put back to 0, 0 here; otherwise the mode one test
  // chose would decide what MakeColorCode and SplitColorCode do in the next.
  void TearDown() override { ColorCode_SetScreenState(0, 0); }
};

// Both constants were computed before main, so no screen state set by a test can affect them.
TEST_F(ColorCode, StaticInitialisersGetTheFullColourCode) {
  EXPECT_EQ(0xFFFF0000u, kStaticRed);
  EXPECT_EQ(0xFF404040u, kStaticGrey);
}

TEST_F(ColorCode, ScreenCodesByMode) {
  ColorCode_SetScreenState(1, 32);
  EXPECT_EQ(0xFFFF0000u, MakeColorCode(255, 0, 0));
  EXPECT_EQ(0xFF010203u, MakeColorCode(1, 2, 3));
  // 0x1FF is 0x100 + 0xFF: the extra bit lands in the lowest bit of green, giving 0x01FF.
  EXPECT_EQ(0xFF0001FFu, MakeColorCode(0, 0, 0x1FF));  // blue runs into green
  ColorCode_SetScreenState(0, 32);
  EXPECT_EQ(0xFFFF0000u, MakeColorCode(255, 0, 0));
  EXPECT_EQ(0xFF0000FFu, MakeColorCode(0, 0, 0x1FF));  // the software format masks each channel
  ColorCode_SetScreenState(0, 16);
  EXPECT_EQ(0xF800u, MakeColorCode(255, 0, 0));
  EXPECT_EQ(0xFFFFu, MakeColorCode(255, 255, 255));
  // 128 becomes 16 in five bits and 32 in six: 0x8000 | 0x0400 | 0x0010 = 0x8410.
  EXPECT_EQ((128u >> 3) << 11 | (128u >> 2) << 5 | (128u >> 3), MakeColorCode(128, 128, 128));
  // In hardware mode the depth of 16 does not matter: the code stays 32-bit with full alpha.
  ColorCode_SetScreenState(1, 16);
  EXPECT_EQ(0xFFFF0000u, MakeColorCode(255, 0, 0));
}

TEST_F(ColorCode, SplitScreenCodes) {
  int r = -1, g = -1, b = -1;
  ColorCode_SetScreenState(0, 16);
  SplitColorCode(0xF800, &r, &g, &b);
  EXPECT_EQ((std::vector<int>{255, 0, 0}), (std::vector<int>{r, g, b}));
  // Red 16 of 31 scales to 16 * 255 / 31 = 131.6, cut to 131; repeating the high bits in the low
  // ones would give 132.
  SplitColorCode(16u << 11, &r, &g, &b);
  EXPECT_EQ(131, r);
  ColorCode_SetScreenState(1, 32);
  SplitColorCode(0x12345678, &r, &g, &b);
  EXPECT_EQ((std::vector<int>{0x34, 0x56, 0x78}), (std::vector<int>{r, g, b}));
  EXPECT_EQ(0, SplitColorCode(0x12345678, nullptr, nullptr, nullptr));
}

TEST_F(ColorCode, CodesOfFormats) {
  PIXELFORMAT f{};
  SetupPixelFormatX1R5G5B5(&f);
  // The colour fields fill only 0x7FFF; the unused top bit is expected set although alpha is
  // passed as 0.
  EXPECT_EQ(0xFFFFu, MakeColorCodeForFormat(&f, 255, 255, 255, 0));
  SetupPixelFormatXRGB8(&f);
  EXPECT_EQ(0xFF010203u, MakeColorCodeForFormat(&f, 1, 2, 3, 0));
  SetupPixelFormatARGB8(&f);
  EXPECT_EQ(0x04010203u, MakeColorCodeForFormat(&f, 1, 2, 3, 4));
  // Without masks the channels go in byte by byte from the lowest, red first; two channels leave
  // no room for blue and alpha.
  SetupPixelFormat(&f, 0, 0, 0, 0, 0, 2, 8, 0);
  EXPECT_EQ(0x0201u, MakeColorCodeForFormat(&f, 1, 2, 3, 4));
  SetupPixelFormat(&f, 0, 0, 0, 0, 0, 4, 8, 0);
  EXPECT_EQ(0x04030201u, MakeColorCodeForFormat(&f, 1, 2, 3, 4));
  // Four 32-bit float channels cannot fit a 32-bit code, so the result is 0.
  SetupPixelFormat(&f, 0, 0, 0, 0, 0, 4, 32, 1);
  EXPECT_EQ(0u, MakeColorCodeForFormat(&f, 1, 2, 3, 4));
}

TEST_F(ColorCode, NearestPaletteEntry) {
  PIXELFORMAT grey{};
  SetupPixelFormatGray8(&grey);
  for (int v : {0, 1, 77, 200, 255}) EXPECT_EQ(uint32_t(v), MakeColorCodeForFormat(&grey, v, v, v, 0));
  // Grey 20 differs by 10, 0 and 10 (squares sum to 200); 19 and 21 each reach 203.
  EXPECT_EQ(20u, MakeColorCodeForFormat(&grey, 10, 20, 30, 0));
  // The first of equally near entries wins; an entry 0xFFFFFF away or more is never chosen.
  PIXELFORMAT pal{};
  SetupPixelFormatPalette(&pal);
  pal.palette[3] = COLOR_RGBA8{10, 10, 10, 0};
  pal.palette[9] = COLOR_RGBA8{10, 10, 10, 0};
  // Blue is 2 off, so entries 3 and 9 tie without an exact match and the lower index is expected.
  EXPECT_EQ(3u, MakeColorCodeForFormat(&pal, 10, 10, 12, 0));
  EXPECT_EQ(0u, MakeColorCodeForFormat(&pal, 0, 0, 0, 0));
}

TEST_F(ColorCode, SplitCodesOfFormats) {
  PIXELFORMAT f{};
  SetupPixelFormatXRGB8(&f);
  // The 42 shows whether alpha is written: X8R8G8B8 leaves it alone, while R5G6B5 below overwrites
  // it with 0.
  int r, g, b, a = 42;
  SplitColorCodeForFormat(&f, 0x00102030, &r, &g, &b, &a);
  EXPECT_EQ((std::vector<int>{0x10, 0x20, 0x30, 42}), (std::vector<int>{r, g, b, a}));
  SetupPixelFormatR5G6B5(&f);
  SplitColorCodeForFormat(&f, 0xFFFF, &r, &g, &b, &a);
  EXPECT_EQ((std::vector<int>{255, 255, 255, 0}), (std::vector<int>{r, g, b, a}));
  SetupPixelFormatARGB8(&f);
  SplitColorCodeForFormat(&f, 0x80102030, nullptr, nullptr, nullptr, &a);
  EXPECT_EQ(0x80, a);
}

TEST_F(ColorCode, PixelsAsARGB) {
  BASEIMAGE img{};
  SetupPixelFormatR5G6B5(&img.format);
  uint16_t px16 = 0xFFFF;
  img.pixels = &px16;
  img.pitch = 2;
  img.width = img.height = 1;
  // Channels are only shifted up here, 31 << 3 = 0xF8 and 63 << 2 = 0xFC, not stretched to 255 as
  // when splitting a code; the absent alpha reads 0.
  EXPECT_EQ(0x00F8FCF8u, GetBaseImagePixelARGB(&img, 0, 0));
  uint32_t px32[2] = {0, 0x80402010};
  SetupPixelFormatARGB8(&img.format);
  img.pixels = px32;
  img.pitch = 8;
  img.width = 2;
  EXPECT_EQ(0x80402010u, GetBaseImagePixelARGB(&img, 1, 0));
  SetupPixelFormatPalette(&img.format);
  EXPECT_EQ(0u, GetBaseImagePixelARGB(&img, 1, 0));
  img.pixels = nullptr;
  EXPECT_EQ(0u, GetBaseImagePixelARGB(&img, 0, 0));
}

// Pixels outside the image read as 0 instead of the memory around it: a 2 x 2 image inside a larger
// block of opaque white.
TEST_F(ColorCode, PixelsOutsideTheImageReadAsZero) {
  uint32_t block[4 * 4];
  for (uint32_t &v : block) v = 0xFFFFFFFFu;
  BASEIMAGE img{};
  SetupPixelFormatARGB8(&img.format);
  img.pixels = block + 5;  // row 1, column 1 of the block
  img.pitch = 16;
  img.width = img.height = 2;
  block[5] = 0x11223344u;
  EXPECT_EQ(0x11223344u, GetBaseImagePixelARGB(&img, 0, 0));
  EXPECT_EQ(0xFFFFFFFFu, GetBaseImagePixelARGB(&img, 1, 1));
  // The first four points fall on white pixels of the block (indices 4, 1, 7 and 13), so an
  // unchecked read would return 0xFFFFFFFF. The extreme values must be rejected before any offset
  // is computed from them.
  const int outside[][2] = {{-1, 0}, {0, -1}, {2, 0}, {0, 2}, {INT32_MIN, 0}, {0, INT32_MAX}};
  for (const auto &p : outside) EXPECT_EQ(0u, GetBaseImagePixelARGB(&img, p[0], p[1])) << p[0] << ", " << p[1];
}

TEST_F(ColorCode, ColourRecords) {
  // Each channel keeps its low byte: 0x101 gives 1 and 0x1FF gives 255.
  const COLOR_RGBA8 c = MakeColorRGBA8(0x101, 2, 3, 0x1FF);
  EXPECT_EQ((std::vector<int>{1, 2, 3, 255}), (std::vector<int>{c.r, c.g, c.b, c.a}));
  uint32_t v;
  // The record's bytes lie in memory as blue, green, red, alpha, so on a little-endian machine
  // they read as the same 0xAARRGGBB value as a 32-bit colour code.
  std::memcpy(&v, &c, 4);
  EXPECT_EQ(0xFF010203u, v);
  const COLOR_RGBAF f = MakeColorRGBAF(0.25f, 0.5f, 0.75f, 1.0f);
  EXPECT_EQ(0.5f, f.g);
  EXPECT_EQ(1.0f, f.a);
}

}  // namespace
