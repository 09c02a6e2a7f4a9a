// Colour-format conversion blit: same-layout copies, the transfers with a fixed form (top bits kept,
// zero low bits when widening), the general rule's exact widening, transparent-to-alpha, colour keys,
// the 8-bit copy's result, dithering, wide formats, and the half-float conversions. Every fast pair is
// also run over seeded random images against a per-pixel model of its rule, with odd widths, pitches
// of both signs and rectangles that end at an inaccessible page.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "GuardedBuffer.h"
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

// The general rule's channel conversion over every source value, against the widening formula
// floor(v x (2^to - 1) / (2^from - 1)) and the narrowing by the top bits written out here.
TEST(BaseImageConvert, GeneralRuleOverEveryValue) {
  const PIXELFORMAT a4 = Masks(16, 0xF00, 0xF0, 0xF, 0xF000), argb = Format(SetupPixelFormatARGB8);
  const PIXELFORMAT a1 = Masks(16, 0x7C00, 0x3E0, 0x1F, 0x8000), r565 = Format(SetupPixelFormatR5G6B5);
  auto widen = [](uint32_t v, int from, int to) { return v * ((1u << to) - 1) / ((1u << from) - 1); };
  V in(65536), expect4(65536), expect1(65536);
  for (uint32_t p = 0; p < 65536; ++p) {
    in[p] = p;
    const uint32_t a = p >> 12, r = (p >> 8) & 15, g = (p >> 4) & 15, b = p & 15;
    expect4[p] = widen(a, 4, 8) << 24 | widen(r, 4, 8) << 16 | widen(g, 4, 8) << 8 | widen(b, 4, 8);
    const uint32_t a1v = p >> 15, r5 = (p >> 10) & 31, g5 = (p >> 5) & 31, b5 = p & 31;
    expect1[p] = widen(a1v, 1, 4) << 12 | (r5 >> 1) << 8 | (g5 >> 1) << 4 | (b5 >> 1);
  }
  EXPECT_EQ(expect4, Convert(a4, in, argb));
  EXPECT_EQ(expect1, Convert(a1, in, a4));
  // Narrowing A8R8G8B8 (no fast pair into these) keeps the top bits of every level.
  V levels(256), into565(256), into4(256);
  for (uint32_t v = 0; v < 256; ++v) {
    levels[v] = v << 24 | (255 - v) << 16 | v << 8 | (v ^ 0x5A);
    into565[v] = ((255 - v) >> 3) << 11 | (v >> 2) << 5 | ((v ^ 0x5A) >> 3);
    into4[v] = (v >> 4) << 12 | ((255 - v) >> 4) << 8 | (v >> 4) << 4 | ((v ^ 0x5A) >> 4);
  }
  EXPECT_EQ(into565, Convert(argb, levels, r565));
  EXPECT_EQ(into4, Convert(argb, levels, a4));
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

// Wide formats ignore the colour key, the alpha image and transparent-to-alpha, on either side: a
// missing channel reads as full, a source without alpha gives the destination maximum, and every
// pixel is written.
TEST(BaseImageConvert, WideFormatsIgnoreKeysAndTheAlphaImage) {
  PIXELFORMAT f2{}, f3{}, i1{}, f4{};
  SetupPixelFormat(&f2, 0, 0, 0, 0, 0, 2, 32, 1);
  SetupPixelFormat(&f3, 0, 0, 0, 0, 0, 3, 32, 1);
  SetupPixelFormat(&i1, 0, 0, 0, 0, 0, 1, 16, 0);
  SetupPixelFormat(&f4, 0, 0, 0, 0, 0, 4, 32, 1);
  const PIXELFORMAT argb = Format(SetupPixelFormatARGB8), xrgb = Format(SetupPixelFormatXRGB8);
  const int32_t rect[4] = {0, 0, 2, 1};
  const uint32_t alphaImage[2] = {0, 0};  // red 0 everywhere
  struct Case {
    const char *name;
    int transToAlpha, colorKey;
    uint32_t key;
    bool alphaImage;
  };
  const Case cases[] = {{"transparent black", 1, 0, 0x000000, false},
                        {"transparent of the pixel's own colour", 1, 0, 0x7FFFFF, false},
                        {"colour key", 0, 1, 0xFF0000FF, false},
                        {"alpha image", 0, 0, 0, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const float fl[4] = {0.0f, 0.0f, 0.5f, 1.0f};
    uint32_t out[2] = {0xEEEEEEEEu, 0xEEEEEEEEu};
    ASSERT_EQ(0, ColorFormatConvertBlt(out, 8, &argb, fl, 16, &f2, c.alphaImage ? alphaImage : nullptr, 8,
                                       c.alphaImage ? &xrgb : nullptr, 0, 0, rect, 0, c.transToAlpha, c.key, 0, 0, 0,
                                       c.colorKey, 0));
    EXPECT_EQ(0xFF0000FFu, out[0]);
    EXPECT_EQ(0xFF7FFFFFu, out[1]);
    const uint16_t ints[2] = {0x0000, 0x80FF};
    ASSERT_EQ(0, ColorFormatConvertBlt(out, 8, &argb, ints, 4, &i1, c.alphaImage ? alphaImage : nullptr, 8,
                                       c.alphaImage ? &xrgb : nullptr, 0, 0, rect, 0, c.transToAlpha, c.key, 0, 0, 0,
                                       c.colorKey, 0));
    EXPECT_EQ(0xFF00FFFFu, out[0]);
    EXPECT_EQ(0xFF80FFFFu, out[1]);
    // Black stays opaque: a source without alpha gives the destination maximum, whatever the key.
    const float rgb[6] = {0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f};
    ASSERT_EQ(0, ColorFormatConvertBlt(out, 8, &argb, rgb, 24, &f3, c.alphaImage ? alphaImage : nullptr, 8,
                                       c.alphaImage ? &xrgb : nullptr, 0, 0, rect, 0, c.transToAlpha, c.key, 0, 0, 0,
                                       c.colorKey, 0));
    EXPECT_EQ(0xFF000000u, out[0]);
    EXPECT_EQ(0xFFFF0000u, out[1]);
    // A plain source into a wide destination: red 1.0 and blue 1.0, alpha absent so 1.0.
    const uint32_t plain[2] = {0x00FF0000u, 0x000000FFu};
    float wide[8];
    std::fill(wide, wide + 8, -1.0f);
    ASSERT_EQ(0, ColorFormatConvertBlt(wide, 32, &f4, plain, 8, &xrgb, c.alphaImage ? alphaImage : nullptr, 8,
                                       c.alphaImage ? &xrgb : nullptr, 0, 0, rect, 0, c.transToAlpha,
                                       c.colorKey != 0 ? 0x00FF0000u : c.key, 0, 0, 0, c.colorKey, 0));
    EXPECT_EQ((std::vector<float>{1, 0, 0, 1, 0, 0, 1, 1}), std::vector<float>(wide, wide + 8));
  }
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

// ---- Fast pairs against a per-pixel model -------------------------------------------------------

enum class Fill { Clear, Set, SourceAlpha, Key };
enum PairMode { kPlain, kToAlpha, kColorKey };

struct FastPair {
  std::string name;
  PIXELFORMAT src, dst;
  PairMode mode;
  Fill fill;  // of the alpha bits, or of the unused bits when the destination has no alpha
};

uint32_t Widths(uint32_t v, int from, int to) { return from >= to ? v >> (from - to) : v << (to - from); }

uint32_t ReadLE(const uint8_t *p, int bytes) {
  uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= uint32_t(p[i]) << (8 * i);
  return v;
}

// One pixel of a fast pair as the rule states it: each channel keeps its top bits when narrowed and gets
// zero low bits when widened. False when the colour key leaves the destination pixel alone.
bool ModelPixel(const FastPair &p, const uint8_t *s, uint32_t key, uint32_t *out) {
  const PIXELFORMAT &sf = p.src, &df = p.dst;
  if (sf.channelCount != 0) {
    const uint32_t c0 = s[0], c1 = sf.channelCount == 2 ? s[1] : s[0];
    *out = df.channelCount == 1 ? c0 : df.channelCount == 2 ? c0 | c1 << 8 : c0 | c1 << 8 | c0 << 16 | c1 << 24;
    return true;
  }
  const bool palette = sf.bitDepth == 8;
  uint32_t raw, ch[4];
  int w[4];
  if (palette) {
    const COLOR_RGBA8 e = sf.palette[s[0]];
    raw = ReadLE(&e.b, 4);
    ch[0] = e.r, ch[1] = e.g, ch[2] = e.b, ch[3] = e.a;
    w[0] = w[1] = w[2] = w[3] = 8;
  } else {
    raw = ReadLE(s, sf.bytesPerPixel);
    const uint32_t masks[4] = {sf.redMask, sf.greenMask, sf.blueMask, sf.alphaMask};
    const int shifts[4] = {sf.redShift, sf.greenShift, sf.blueShift, sf.alphaShift};
    const int widths[4] = {sf.redWidth, sf.greenWidth, sf.blueWidth, sf.alphaWidth};
    for (int c = 0; c < 4; ++c) ch[c] = (raw & masks[c]) >> shifts[c], w[c] = widths[c];
  }
  if (p.mode == kColorKey && (raw & 0xFFFFFF) == (key & 0xFFFFFF)) return false;
  uint32_t green = Widths(ch[1], w[1], df.greenWidth);
  if (sf.redMask == 0x7C00 && df.greenMask == 0x7E0) green = ch[1] << 1 | (ch[1] & 1);
  uint32_t v = Widths(ch[0], w[0], df.redWidth) << df.redShift | green << df.greenShift |
               Widths(ch[2], w[2], df.blueWidth) << df.blueShift;
  const uint32_t fillBits = df.alphaMask != 0 ? df.alphaMask : df.unusedMask;
  switch (p.fill) {
    case Fill::Clear: break;
    case Fill::Set: v |= fillBits; break;
    case Fill::SourceAlpha:
      if (df.alphaMask == 0) {
        v |= palette ? fillBits : raw & 0xFF000000u;  // A8R8G8B8 keeps its alpha byte
      } else if (w[3] == 1) {
        v |= ch[3] != 0 ? df.alphaMask : 0;
      } else if (palette ? sf.alphaWidth != 0 : w[3] != 0) {
        v |= Widths(ch[3], w[3], df.alphaWidth) << df.alphaShift;
      } else {
        v |= fillBits;
      }
      break;
    case Fill::Key: {
      bool transparent = palette;
      if (palette) {
        transparent = raw == key;
      } else {
        // 24-bit sources and R5G6B5 into 32 bits compare whole channels, the others five bits each.
        const bool whole = sf.bytesPerPixel == 3 || (sf.greenWidth == 6 && df.bytesPerPixel == 4);
        const uint32_t keyChannels[3] = {(key >> 16) & 0xFF, (key >> 8) & 0xFF, key & 0xFF};
        transparent = true;
        for (int c = 0; c < 3; ++c) {
          const int bits = whole ? w[c] : 5;
          transparent &= (ch[c] >> (w[c] - bits)) == keyChannels[c] >> (8 - bits);
        }
      }
      if (!transparent) v |= fillBits;
      break;
    }
  }
  *out = v;
  return true;
}

PIXELFORMAT Channels(int count) {
  PIXELFORMAT f{};
  SetupPixelFormat(&f, 0, 0, 0, 0, 0, count, 8, 0);
  return f;
}

PIXELFORMAT Palette(int alpha) {
  PIXELFORMAT f{};
  SetupPixelFormatPal8(&f, alpha);
  return f;
}

// Every fast pair with the fill its table names.
std::vector<FastPair> FastPairs() {
  const PIXELFORMAT argb = Masks(32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000), xrgb = Masks(32, 0xFF0000, 0xFF00, 0xFF, 0);
  const PIXELFORMAT abgr = Masks(32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000), xbgr = Masks(32, 0xFF, 0xFF00, 0xFF0000, 0);
  const PIXELFORMAT rgb = Masks(24, 0xFF0000, 0xFF00, 0xFF, 0), bgr = Masks(24, 0xFF, 0xFF00, 0xFF0000, 0);
  const PIXELFORMAT r565 = Masks(16, 0xF800, 0x7E0, 0x1F, 0), x555 = Masks(16, 0x7C00, 0x3E0, 0x1F, 0);
  const PIXELFORMAT a555 = Masks(16, 0x7C00, 0x3E0, 0x1F, 0x8000), r555x = Masks(16, 0xF800, 0x7C0, 0x3E, 0);
  const PIXELFORMAT r555a = Masks(16, 0xF800, 0x7C0, 0x3E, 1), a4 = Masks(16, 0xF00, 0xF0, 0xF, 0xF000);
  const PIXELFORMAT ch1 = Channels(1), ch2 = Channels(2);
  struct Named {
    const char *name;
    PIXELFORMAT format;
  };
  const Named rgbs[] = {{"RGB8", rgb}, {"BGR8", bgr}};
  const Named pals[] = {{"Pal8", Palette(0)}, {"Pal8A", Palette(1)}};
  std::vector<FastPair> pairs;
  auto add = [&](const std::string &name, const PIXELFORMAT &s, const PIXELFORMAT &d, PairMode mode, Fill fill) {
    pairs.push_back({name, s, d, mode, fill});
  };
  for (const Named &s : rgbs) {
    for (const Named &d : {Named{"A1R5G5B5", a555}, Named{"ARGB8", argb}, Named{"ABGR8", abgr}})
      add(std::string(s.name) + " key " + d.name, s.format, d.format, kToAlpha, Fill::Key);
    for (const Named &d : {Named{"X1R5G5B5", x555}, Named{"A1R5G5B5", a555}, Named{"R5G6B5", r565},
                           Named{"XRGB8", xrgb}, Named{"XBGR8", xbgr}, Named{"ARGB8", argb}, Named{"ABGR8", abgr}})
      add(std::string(s.name) + " " + d.name, s.format, d.format, kPlain, Fill::Set);
  }
  for (const Named &s : {Named{"X1R5G5B5", x555}, Named{"R5G6B5", r565}})
    for (const Named &d : {Named{"A1R5G5B5", a555}, Named{"R5G5B5A1", r555a}, Named{"ARGB8", argb}, Named{"ABGR8", abgr}})
      add(std::string(s.name) + " key " + d.name, s.format, d.format, kToAlpha, Fill::Key);
  // Transparent-to-alpha does not apply to a source with alpha, so only the palette without.
  for (const Named &d : {Named{"A1R5G5B5", a555}, Named{"ARGB8", argb}, Named{"ABGR8", abgr}})
    add(std::string("Pal8 key ") + d.name, pals[0].format, d.format, kToAlpha, Fill::Key);
  for (const Named &s : pals) {
    for (const Named &d : {Named{"X1R5G5B5", x555}, Named{"R5G6B5", r565}, Named{"XRGB8", xrgb},
                           Named{"ARGB8", argb}, Named{"ABGR8", abgr}})
      add(std::string(s.name) + " " + d.name, s.format, d.format, kPlain, Fill::SourceAlpha);
  }
  add("XRGB8 colour key ARGB8", xrgb, argb, kColorKey, Fill::Set);
  add("Ch1 Ch1", ch1, ch1, kPlain, Fill::Set);
  add("Ch1 Ch2", ch1, ch2, kPlain, Fill::Set);
  add("Ch1 ARGB8", ch1, argb, kPlain, Fill::Set);
  add("Ch1 ABGR8", ch1, abgr, kPlain, Fill::Set);
  add("Ch2 Ch2", ch2, ch2, kPlain, Fill::Set);
  add("Ch2 ARGB8", ch2, argb, kPlain, Fill::Set);
  add("Ch2 ABGR8", ch2, abgr, kPlain, Fill::Set);
  add("R5G6B5 X1R5G5B5", r565, x555, kPlain, Fill::Clear);
  add("R5G6B5 A1R5G5B5", r565, a555, kPlain, Fill::Set);
  add("R5G6B5 RGB8", r565, rgb, kPlain, Fill::Set);
  add("R5G6B5 XRGB8", r565, xrgb, kPlain, Fill::Clear);
  add("R5G6B5 ARGB8", r565, argb, kPlain, Fill::Set);
  add("R5G6B5 ABGR8", r565, abgr, kPlain, Fill::Set);
  for (const Named &d : {Named{"A1R5G5B5", a555}, Named{"A4R4G4B4", a4}, Named{"R5G6B5", r565}, Named{"ARGB8", argb},
                         Named{"ABGR8", abgr}})
    add(std::string("X1R5G5B5 ") + d.name, x555, d.format, kPlain, Fill::Set);
  for (const Named &d : {Named{"X1R5G5B5", x555}, Named{"A1R5G5B5", a555}, Named{"A4R4G4B4", a4},
                         Named{"R5G6B5", r565}, Named{"ARGB8", argb}, Named{"ABGR8", abgr}})
    add(std::string("R5G5B5X1 ") + d.name, r555x, d.format, kPlain, Fill::Set);
  add("A1R5G5B5 ABGR8", a555, abgr, kPlain, Fill::SourceAlpha);
  add("XRGB8 R5G6B5", xrgb, r565, kPlain, Fill::Set);
  add("XRGB8 X1R5G5B5", xrgb, x555, kPlain, Fill::Clear);
  add("XRGB8 XBGR8", xrgb, xbgr, kPlain, Fill::Set);
  add("XRGB8 ABGR8", xrgb, abgr, kPlain, Fill::Set);
  add("XBGR8 R5G6B5", xbgr, r565, kPlain, Fill::Set);
  add("XBGR8 X1R5G5B5", xbgr, x555, kPlain, Fill::Clear);
  add("XBGR8 XRGB8", xbgr, xrgb, kPlain, Fill::Set);
  add("XBGR8 ARGB8", xbgr, argb, kPlain, Fill::Set);
  add("ARGB8 XRGB8", argb, xrgb, kPlain, Fill::SourceAlpha);
  add("ARGB8 ABGR8", argb, abgr, kPlain, Fill::SourceAlpha);
  return pairs;
}

// The 0xRRGGBB that a fast pair's key comparison matches for a source pixel (its channels widened
// with zero low bits), so that keyed pixels occur often.
uint32_t KeyOf(const PIXELFORMAT &f, const uint8_t *pixel) {
  if (f.bitDepth == 8) return ReadLE(&f.palette[pixel[0]].b, 4);
  const uint32_t v = ReadLE(pixel, f.bytesPerPixel);
  return Widths((v & f.redMask) >> f.redShift, f.redWidth, 8) << 16 |
         Widths((v & f.greenMask) >> f.greenShift, f.greenWidth, 8) << 8 |
         Widths((v & f.blueMask) >> f.blueShift, f.blueWidth, 8);
}

TEST(BaseImageConvert, FastPairsMatchThePerPixelRule) {
  const std::vector<FastPair> pairs = FastPairs();
  ASSERT_EQ(77u, pairs.size());  // 72 pairs, the plain ones from palettes with and without alpha
  for (size_t index = 0; index < pairs.size(); ++index) {
    FastPair pair = pairs[index];
    SCOPED_TRACE(pair.name);
    for (int trial = 0; trial < 16; ++trial) {
      std::mt19937 rng(uint32_t(index * 100 + trial));
      auto below = [&](uint32_t n) { return int(rng() % n); };
      for (int i = 0; i < 256; ++i) {
        const uint32_t v = rng();
        std::memcpy(&pair.src.palette[i], &v, 4);
        if (below(3) == 0) pair.src.palette[i].a = 0;  // keyed entries must have a zero fourth byte
      }
      const int sb = pair.src.bytesPerPixel, db = pair.dst.bytesPerPixel;
      // Widths across the eight-pixel steps, odd ones included; the rectangle ends at the image's
      // right and bottom edges, which end at an inaccessible page.
      const int width = 1 + below(trial < 8 ? 20 : 70), height = 1 + below(4);
      const int left = below(3), top = below(3), imageWidth = left + width, imageHeight = top + height;
      const int sourceRow = imageWidth * sb, sourceStride = sourceRow + below(2) * below(9);
      const bool bottomUp = below(4) == 0;
      uqtest::GuardedBuffer source(size_t(imageHeight - 1) * sourceStride + sourceRow);
      for (size_t i = 0; i < source.size(); ++i) source.data()[i] = uint8_t(rng());
      // A few repeated values, so that equal pixels and keys occur.
      std::vector<uint32_t> pool(3);
      for (uint32_t &v : pool) v = rng();
      for (size_t i = 0; i + sb <= source.size(); i += size_t(sb))
        if (below(2) == 0) std::memcpy(source.data() + i, &pool[size_t(below(3))], size_t(sb));
      uint8_t *sourceOrigin = bottomUp ? source.data() + size_t(imageHeight - 1) * sourceStride : source.data();
      const int sourcePitch = bottomUp ? -sourceStride : sourceStride;
      auto sourcePixel = [&](int x, int y) { return sourceOrigin + int64_t(y) * sourcePitch + int64_t(x) * sb; };
      uint32_t key = rng();
      if (below(4) != 0) key = KeyOf(pair.src, sourcePixel(left + below(uint32_t(width)), top + below(uint32_t(height))));

      const int destX = below(3), destY = below(3);
      const int destWidth = destX + width, destHeight = destY + height;
      const int destRow = destWidth * db, destPitch = destRow + below(2) * below(7);
      uqtest::GuardedBuffer dest(size_t(destHeight - 1) * destPitch + destRow);
      for (size_t i = 0; i < dest.size(); ++i) dest.data()[i] = uint8_t(rng());
      std::vector<uint8_t> expect(dest.data(), dest.data() + dest.size());
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
          uint32_t v;
          if (!ModelPixel(pair, sourcePixel(left + x, top + y), key, &v)) continue;
          for (int b = 0; b < db; ++b) expect[size_t(destY + y) * destPitch + size_t(destX + x) * db + b] = uint8_t(v >> (8 * b));
        }
      const int32_t rect[4] = {left, top, left + width, top + height};
      ASSERT_EQ(0, ColorFormatConvertBlt(dest.data(), destPitch, &pair.dst, sourceOrigin, sourcePitch, &pair.src,
                                         nullptr, 0, nullptr, destX, destY, rect, 0, pair.mode == kToAlpha, key, 0, 0,
                                         0, pair.mode == kColorKey, 0))
          << "trial " << trial;
      ASSERT_EQ(expect, std::vector<uint8_t>(dest.data(), dest.data() + dest.size()))
          << "trial " << trial << " width " << width << " key " << std::hex << key;
    }
  }
}

}  // namespace
