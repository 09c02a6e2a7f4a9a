// Colour-format conversion blit: same-layout copies, the transfers with a fixed form (top bits kept,
// zero low bits when widening), the general rule's exact widening, transparent-to-alpha, colour keys,
// the 8-bit copy's result, dithering, wide formats, and the half-float conversions.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "QnBaseImage.h"

namespace {

PIXELFORMAT Format(void (*build)(PIXELFORMAT *)) {
  PIXELFORMAT f{};
  build(&f);
  return f;
}

PIXELFORMAT Masks(int depth, uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
  PIXELFORMAT f{};
  SetupPixelFormat(&f, depth, r, g, b, a, 0, 0, 0);
  return f;
}

// Converts a row of pixel values (bytesPerPixel each) and returns the destination row's values.
std::vector<uint32_t> Convert(const PIXELFORMAT &sf, const std::vector<uint32_t> &in, const PIXELFORMAT &df,
                              int *result = nullptr, int transToAlpha = 0, uint32_t key = 0, int dither = 0,
                              int colorKey = 0, int mirror = 0) {
  const int n = int(in.size());
  std::vector<uint8_t> src(size_t(n) * 4 + 4), dst(size_t(n) * 4 + 4, 0xEE);
  for (int i = 0; i < n; ++i) std::memcpy(&src[size_t(i * sf.bytesPerPixel)], &in[size_t(i)], sf.bytesPerPixel);
  const int32_t rect[4] = {0, 0, n, 1};
  const int r = ColorFormatConvertBlt(dst.data(), int(dst.size()), &df, src.data(), int(src.size()), &sf, nullptr, 0,
                                      nullptr, 0, 0, rect, mirror, transToAlpha, key, dither, 0, 0, colorKey, 0);
  if (result != nullptr) *result = r;
  std::vector<uint32_t> out(size_t(n), 0);
  for (int i = 0; i < n; ++i) std::memcpy(&out[size_t(i)], &dst[size_t(i * df.bytesPerPixel)], df.bytesPerPixel);
  return out;
}

using V = std::vector<uint32_t>;

TEST(BaseImageConvert, SameLayoutsCopyEveryByte) {
  const PIXELFORMAT rgb = Format(SetupPixelFormatRGB8);
  for (int w : {1, 2, 3, 5}) {
    V in;
    for (int i = 0; i < w; ++i) in.push_back(0x010203u * uint32_t(i + 1) & 0xFFFFFF);
    EXPECT_EQ(in, Convert(rgb, in, rgb));
  }
  const PIXELFORMAT xrgb = Format(SetupPixelFormatXRGB8);
  EXPECT_EQ((V{0x55123456, 0x77ABCDEF}), Convert(xrgb, {0x55123456, 0x77ABCDEF}, xrgb));  // X byte kept
  EXPECT_EQ((V{0x77ABCDEF, 0x55123456}), Convert(xrgb, {0x55123456, 0x77ABCDEF}, xrgb, nullptr, 0, 0, 0, 0, 1));
  EXPECT_EQ((V{0xEEEEEEEE, 0x77ABCDEF}), Convert(xrgb, {0x55123456, 0x77ABCDEF}, xrgb, nullptr, 0, 0x55123456, 0, 1));
}

TEST(BaseImageConvert, FixedFormTransfers) {
  const PIXELFORMAT xrgb = Format(SetupPixelFormatXRGB8), argb = Format(SetupPixelFormatARGB8);
  const PIXELFORMAT r565 = Format(SetupPixelFormatR5G6B5), x555 = Format(SetupPixelFormatX1R5G5B5);
  const PIXELFORMAT rgb = Format(SetupPixelFormatRGB8);
  const PIXELFORMAT abgr = Masks(32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000);
  const PIXELFORMAT a555 = Masks(16, 0x7C00, 0x3E0, 0x1F, 0x8000);
  EXPECT_EQ((V{0xFC08}), Convert(xrgb, {0x00FF8040}, r565));
  EXPECT_EQ((V{0x00F8FCF8}), Convert(r565, {0xFFFF}, xrgb));  // top byte 0, low bits zero
  EXPECT_EQ((V{0xFFF8FCF8}), Convert(r565, {0xFFFF}, argb));
  EXPECT_EQ((V{0xF8FCF8}), Convert(r565, {0xFFFF}, rgb));
  EXPECT_EQ((V{0x7FFF}), Convert(r565, {0xFFFF}, x555));          // bit 15 clear
  EXPECT_EQ((V{0xFFFF}), Convert(rgb, {0xFFFFFF}, x555));         // bit 15 set
  EXPECT_EQ((V{0x11123456}), Convert(argb, {0x11123456}, xrgb));  // alpha byte kept
  EXPECT_EQ((V{0x11563412}), Convert(argb, {0x11123456}, abgr));
  EXPECT_EQ((V{0xFF563412}), Convert(xrgb, {0x00123456}, abgr));
  // X1R5G5B5 into R5G6B5 repeats green's lowest bit.
  EXPECT_EQ((V{uint32_t(1u << 11 | 3u << 5 | 1u)}), Convert(x555, {1u << 10 | 1u << 5 | 1u}, r565));
  // A1R5G5B5 into ABGR: alpha 0xFF where the bit is set; red lands in the low byte.
  EXPECT_EQ((V{0xFF000000u, 0x0000F800u, 0x000000F8u}), Convert(a555, {0x8000, 0x03E0, 0x7C00}, abgr));
}

TEST(BaseImageConvert, GeneralRuleWidensExactly) {
  const PIXELFORMAT a4 = Masks(16, 0xF00, 0xF0, 0xF, 0xF000), argb = Format(SetupPixelFormatARGB8);
  EXPECT_EQ((V{0xFFFF88FF}), Convert(a4, {0xFF8F}, argb));
  // Every 4-bit level into R5G6B5: floor(v x 31 / 15) and floor(v x 63 / 15).
  const PIXELFORMAT r565 = Format(SetupPixelFormatR5G6B5);
  V in, expect;
  for (uint32_t v = 0; v < 16; ++v) {
    in.push_back(v << 8 | (15 - v) << 4 | v);
    expect.push_back((v * 31 / 15) << 11 | ((15 - v) * 63 / 15) << 5 | (v * 31 / 15));
  }
  EXPECT_EQ(expect, Convert(a4, in, r565));
}

TEST(BaseImageConvert, TransparentToAlpha) {
  const PIXELFORMAT rgb = Format(SetupPixelFormatRGB8), argb = Format(SetupPixelFormatARGB8);
  EXPECT_EQ((V{0x00FF00FF, 0xFF123456}), Convert(rgb, {0xFF00FF, 0x123456}, argb, nullptr, 1, 0xFF00FF));
  // R5G6B5 into A1R5G5B5 compares five bits of each channel, green included.
  const PIXELFORMAT r565 = Format(SetupPixelFormatR5G6B5), a555 = Masks(16, 0x7C00, 0x3E0, 0x1F, 0x8000);
  const uint32_t px = 31u << 11 | 1u << 5 | 31u;  // green 1 truncates to 0
  EXPECT_EQ((V{0x7C1F}), Convert(r565, {px}, a555, nullptr, 1, 0xFF00FF));
  // Into a 32-bit layout it compares 5, 6 and 5 bits.
  EXPECT_EQ((V{0xFFF804F8}), Convert(r565, {px}, argb, nullptr, 1, 0xFF00FF));
  // The same layout with alpha: the key in the destination's format, colour bits compared.
  const PIXELFORMAT xrgb = Format(SetupPixelFormatXRGB8);
  EXPECT_EQ((V{0x00FF00FF, 0xFF010101}), Convert(xrgb, {0x00FF00FF, 0x00010101}, argb, nullptr, 1, 0xFF00FF));
  // A source with alpha keeps it: the option does not apply.
  EXPECT_EQ((V{0x12FF00FF}), Convert(argb, {0x12FF00FF}, argb, nullptr, 1, 0xFF00FF));
}

TEST(BaseImageConvert, ChannelFormats) {
  PIXELFORMAT one{}, two{}, four{};
  SetupPixelFormat(&one, 0, 0, 0, 0, 0, 1, 8, 0);
  SetupPixelFormat(&two, 0, 0, 0, 0, 0, 2, 8, 0);
  SetupPixelFormat(&four, 0, 0, 0, 0, 0, 4, 8, 0);
  V in;
  for (uint32_t i = 0; i < 11; ++i) in.push_back(i * 23);
  V expect;
  for (uint32_t c : in) expect.push_back(c | c << 8);
  EXPECT_EQ(expect, Convert(one, in, two));
  EXPECT_EQ((V{0x9A9A9A9A}), Convert(one, {0x9A}, Format(SetupPixelFormatARGB8)));
  EXPECT_EQ((V{0x34123412}), Convert(two, {0x3412}, Format(SetupPixelFormatARGB8)));
  int result = 0;
  Convert(one, {1}, four, &result);
  EXPECT_EQ(-1, result);  // not a pair the conversion knows
}

TEST(BaseImageConvert, EightBitCopyReportsTheHighestValue) {
  const PIXELFORMAT pal = Format(SetupPixelFormatPalette);
  int result = 0;
  EXPECT_EQ((V{3, 200, 7}), Convert(pal, {3, 200, 7}, pal, &result));
  EXPECT_EQ(200, result);
  const int32_t empty[4] = {4, 0, 4, 1};
  uint8_t buf[4];
  EXPECT_EQ(
      -1, ColorFormatConvertBlt(buf, 4, &pal, buf, 4, &pal, nullptr, 0, nullptr, 0, 0, empty, 0, 0, 0, 0, 0, 0, 0, 0));
}

TEST(BaseImageConvert, PaletteSources) {
  PIXELFORMAT pal = Format(SetupPixelFormatPalette);
  pal.palette[2] = COLOR_RGBA8{0x30, 0x20, 0x10, 0x00};
  EXPECT_EQ((V{0xFF102030}), Convert(pal, {2}, Format(SetupPixelFormatXRGB8)));
  EXPECT_EQ((V{0xFF102030}), Convert(pal, {2}, Format(SetupPixelFormatARGB8)));
  EXPECT_EQ((V{0x00102030}), Convert(pal, {2}, Format(SetupPixelFormatARGB8), nullptr, 1, 0x00102030));
  PIXELFORMAT palA{};
  SetupPixelFormatPal8(&palA, 1);
  palA.palette[2] = COLOR_RGBA8{0x30, 0x20, 0x10, 0x44};
  EXPECT_EQ((V{0x44102030}), Convert(palA, {2}, Format(SetupPixelFormatARGB8)));
  // Into a palette: the nearest entry of the channels as stored.
  PIXELFORMAT grey = Format(SetupPixelFormatGray8);
  EXPECT_EQ((V{0x40}), Convert(Format(SetupPixelFormatXRGB8), {0x404040}, grey));
}

TEST(BaseImageConvert, ColourKeyIntoARGB) {
  const PIXELFORMAT xrgb = Format(SetupPixelFormatXRGB8), argb = Format(SetupPixelFormatARGB8);
  EXPECT_EQ((V{0xEEEEEEEE, 0xFF123456}), Convert(xrgb, {0x55FF00FF, 0x00123456}, argb, nullptr, 0, 0xFF00FF, 0, 1));
}

TEST(BaseImageConvert, OrderedDither) {
  const PIXELFORMAT xrgb = Format(SetupPixelFormatXRGB8), r565 = Format(SetupPixelFormatR5G6B5);
  // Matrix entry 0 at (0, 0): any dropped bits round up; entry 8 at (1, 0): only above half.
  const V out = Convert(xrgb, {0x070707, 0x030303}, r565, nullptr, 0, 0, 1);
  EXPECT_EQ(uint32_t(1u << 11 | 2u << 5 | 1u), out[0]);
  EXPECT_EQ(uint32_t(0u << 11 | 1u << 5 | 0u), out[1]);
}

TEST(BaseImageConvert, WideFormats) {
  PIXELFORMAT f4{}, h4{};
  SetupPixelFormat(&f4, 0, 0, 0, 0, 0, 4, 32, 1);
  SetupPixelFormat(&h4, 0, 0, 0, 0, 0, 4, 16, 1);
  const float px[4] = {1.5f, -0.5f, 0.5f, 1.0f};
  uint32_t out = 0;
  const int32_t rect[4] = {0, 0, 1, 1};
  const PIXELFORMAT argb = Format(SetupPixelFormatARGB8);
  ASSERT_EQ(
      0, ColorFormatConvertBlt(&out, 4, &argb, px, 16, &f4, nullptr, 0, nullptr, 0, 0, rect, 0, 0, 0, 0, 0, 0, 0, 0));
  EXPECT_EQ(0xFFFF007Fu, out);
  uint16_t halves[4] = {};
  ASSERT_EQ(
      0, ColorFormatConvertBlt(halves, 8, &h4, px, 16, &f4, nullptr, 0, nullptr, 0, 0, rect, 0, 0, 0, 0, 0, 0, 0, 0));
  EXPECT_EQ(FloatToHalf(1.5f), halves[0]);
  EXPECT_EQ(FloatToHalf(-0.5f), halves[1]);
  float back[4] = {};
  ASSERT_EQ(0,
            ColorFormatConvertBlt(back, 16, &f4, px, 16, &f4, nullptr, 0, nullptr, 0, 0, rect, 0, 0, 0, 0, 0, 0, 0, 0));
  EXPECT_EQ(0, std::memcmp(back, px, 16));
}

TEST(BaseImageConvert, FourBitDestination) {
  PIXELFORMAT four{};
  four.bitDepth = 4;
  const PIXELFORMAT pal = Format(SetupPixelFormatPalette);
  const uint8_t src[5] = {1, 2, 3, 4, 5};
  uint8_t dst[4] = {0, 0, 0, 0};
  const int32_t rect[4] = {0, 0, 5, 1};
  ASSERT_EQ(
      0, ColorFormatConvertBlt(dst, 4, &four, src, 5, &pal, nullptr, 0, nullptr, 0, 0, rect, 0, 0, 0, 0, 0, 0, 0, 0));
  EXPECT_EQ((std::vector<uint8_t>{0x21, 0x43, 0x05, 0x00}), std::vector<uint8_t>(dst, dst + 4));
  EXPECT_EQ(
      -1, ColorFormatConvertBlt(dst, 4, &four, src, 5, &pal, nullptr, 0, nullptr, 1, 0, rect, 0, 0, 0, 0, 0, 0, 0, 0));
}

TEST(BaseImageConvert, HalfFloats) {
  EXPECT_EQ(1.0f, HalfToFloat(0x3C00));
  EXPECT_EQ(65504.0f, HalfToFloat(0x7BFF));
  EXPECT_EQ(65536.0f, HalfToFloat(0x7C00));
  EXPECT_EQ(0.0f, HalfToFloat(0));
  EXPECT_EQ(0x3C00, FloatToHalf(1.0f));
  EXPECT_EQ(0, FloatToHalf(1e-6f));
  EXPECT_EQ(0xC000, FloatToHalf(-2.0f));
  EXPECT_EQ(0x7E1A, FloatToHalf(100000.0f));
}

}  // namespace
