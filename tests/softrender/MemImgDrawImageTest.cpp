// Plain blit: every specialised loop (general path and run path, 16- and 32-bit, palette, direct and
// alpha sources, all blend modes, blend graph, tint, transparent flag) against the reference model over
// random images and positions, and the exact results the rules give at their edges.

#include <gtest/gtest.h>

#include "QnBaseImage.h"
#include "QnMemImg.h"
#include "QnMemImgSimd.h"
#include "SoftRefDraw.h"
#include "SoftTestUtil.h"

using namespace soft;

namespace {

class MemImgDrawImage : public ::testing::Test {
 protected:
  void SetUp() override {
    static Tables tables;
    MemImg_SetBlendGraphParam(0, 0);
  }
};

// Copies an image's own pixels in again from a base image of its layout: that builds its run encoding.
void Encode(MEMIMG *src, Rng &r) {
  BASEIMAGE base{};
  base.format = *src->Body->PixelFormat;
  for (int i = 0; i < 256; ++i)
    base.format.palette[i] = COLOR_RGBA8{uint8_t(r.Next()), uint8_t(r.Next()), uint8_t(r.Next()), 0};
  base.width = src->Width;
  base.height = src->Height;
  base.pitch = src->Body->Pitch;
  std::vector<uint8_t> pixels(Bytes(src));
  base.pixels = pixels.data();
  const int32_t useTrans = src->Body->UseTransColor;
  ASSERT_EQ(0, MemImg_CopyFromBaseImage(&base, nullptr, src, 0, 0, src->Width, src->Height, 0, 0, 1));
  if (src->Body->UseAlpha == 0) src->Body->UseTransColor = useTrans;
  ASSERT_EQ(1, src->Body->RunsValid);
}

// One random draw of a combination through the renderer and through the reference.
void CheckDraw(int ct, Kind kind, int mode, bool graph, bool tinted, int trans, bool runs, Rng &r) {
  const int sw = r.Range(1, 12), sh = r.Range(1, 9);
  const int pitch = r.Percent(50) ? -1 : sw * (kind == PAL ? 1 : ct == 1 || kind == ALPHA ? 4 : 2) + r.Range(0, 7);
  Scene sc(ct, kind, sw, sh, 20, 16, graph, r, pitch);
  int x, y;
  RECT_I32 area{0, 0, 20, 16};
  if (runs) {
    Encode(sc.src.get(), r);
    x = r.Range(0, 20 - sw);
    y = r.Range(0, 16 - sh);
  } else {
    x = r.Range(-sw, 22);
    y = r.Range(-sh, 18);
    area = RECT_I32{r.Range(-3, 8), r.Range(-3, 6), r.Range(8, 24), r.Range(6, 19)};
  }
  SetState(mode, RandomParam(r), RandomBright(r, tinted), area);
  MemImg_DrawImage(sc.dst.get(), sc.src.get(), x, y, trans, sc.Graph());
  ref::DrawImage(sc.expect.get(), sc.src.get(), x, y, trans, sc.Graph());
  ASSERT_TRUE(SamePixels(sc.dst.get(), sc.expect.get()))
      << "colour type " << ct << " kind " << kind << " mode " << mode << " param " << g_MemImgRenderState.BlendParam
      << " bright " << std::hex << g_MemImgRenderState.DrawBright << std::dec << " graph " << graph << " trans " << trans
      << " runs " << runs << " at " << x << "," << y;
}

TEST_F(MemImgDrawImage, EveryLoopMatchesTheReference) {
  Rng r(101);
  ForEachCombo({PAL, DIRECT, ALPHA}, 2, 6, [&](int ct, Kind kind, int mode, bool b, bool t, int trans) {
    CheckDraw(ct, kind, mode, b, t, trans, false, r);
  });
}

TEST_F(MemImgDrawImage, RunPathMatchesTheReference) {
  Rng r(102);
  ForEachCombo({PAL, DIRECT, ALPHA}, 0, 6,
               [&](int ct, Kind kind, int mode, bool b, bool t, int) { CheckDraw(ct, kind, mode, b, t, 1, true, r); });
}

// ---- The rules' own numbers -----------------------------------------------------------------------

struct PixelCase {
  const char *what;
  int colorType;  // of source and destination
  Kind kind;
  int mode, param;
  uint32_t bright;
  int trans;
  int graphWeight;  // -1: no blend graph
  uint32_t source;  // pixel, or palette entry (index 44 is drawn)
  uint32_t dest;
  uint32_t expect;
  uint32_t key = 0;  // the source's transparent colour
};

uint32_t DrawOne(const PixelCase &c) {
  Image src, dst, bg;
  MemImg_Initialize(src.get(), 1, 1, -1, c.key, c.colorType, c.kind == PAL, c.kind == ALPHA, 0, nullptr);
  if (c.kind == PAL) {
    if (c.colorType == 1)
      static_cast<uint32_t *>(src->Body->Palette)[44] = c.source;
    else
      static_cast<uint16_t *>(src->Body->Palette)[44] = uint16_t(c.source);
    Put(src.get(), 0, 0, 44);
  } else {
    Put(src.get(), 0, 0, c.source);
  }
  MemImg_Initialize(dst.get(), 1, 1, -1, 0, c.colorType, 0, 0, 0, nullptr);
  Put(dst.get(), 0, 0, c.dest);
  if (c.graphWeight >= 0) {
    MemImg_Initialize(bg.get(), 1, 1, -1, 0, MEMIMG_COLORTYPE_GRAY8, 0, 0, 0, nullptr);
    At(bg.get(), 0, 0)[0] = 200;
    g_MemImgRenderState.BlendGraphTable[200] = uint8_t(c.graphWeight);
  }
  SetState(c.mode, c.param, c.bright, RECT_I32{0, 0, 1, 1});
  MemImg_DrawImage(dst.get(), src.get(), 0, 0, c.trans, c.graphWeight >= 0 ? bg.get() : nullptr);
  return Get(dst.get(), 0, 0);
}

constexpr uint32_t W = 0xFFFFFF;  // untinted
const PixelCase kPixelCases[] = {
    // Mix by P: floor toward the destination on 32 bits, truncation by the table on 16 bits.
    {"mix 128 up", 1, DIRECT, 1, 128, W, 0, -1, 0xFF, 0x00, 0x7F},
    {"mix 128 down", 1, DIRECT, 1, 128, W, 0, -1, 0x00, 0xFF, 0x7F},
    {"mix 1 down", 1, DIRECT, 1, 1, W, 0, -1, 0x00, 0xFF, 0xFE},
    {"mix 1 up stays", 1, DIRECT, 1, 1, W, 0, -1, 0xFF, 0x00, 0x00},
    {"16 mix red 31 over 0", 0, DIRECT, 1, 128, W, 0, -1, 0xF800, 0x0000, 15u << 11},
    {"16 mix red 0 over 31", 0, DIRECT, 1, 128, W, 0, -1, 0x0000, 0xF800, 16u << 11},
    {"16 mix with weight 255 floors", 0, DIRECT, 1, 128, W, 0, 255, 0xF800, 0x0000, 15u << 11},
    {"16 mix down with weight 255", 0, DIRECT, 1, 128, W, 0, 255, 0x0000, 0xF800, 15u << 11},
    // A single weight of 255 never reaches the target.
    {"copy with graph weight 255", 1, DIRECT, 0, 0, W, 0, 255, 0xFF, 0x00, 0xFE},
    {"mix 254 with weight 255", 1, DIRECT, 1, 254, W, 0, 255, 0xFF, 0x00, 0xFC},
    {"inverse 255", 1, DIRECT, 10, 255, W, 0, -1, 0x000000, 0x000000, 0xFEFEFE},
    {"16 inverse 255 exact", 0, DIRECT, 10, 255, W, 0, -1, Rgb565(2, 17, 20), 0, Rgb565(29, 46, 11)},
    {"mulmix 255", 1, DIRECT, 11, 255, W, 0, -1, 0xFFFFFF, 0xFFFFFF, 0xFEFEFE},
    {"multiply", 1, DIRECT, 4, 0, W, 0, -1, 0xFF80FF, 0xFF80FF, 0xFE40FE},
    {"16 multiply", 0, DIRECT, 4, 0, W, 0, -1, 0xFFFF, 0xFFFF, Rgb565(30, 62, 30)},
    // Packed add and subtract: lowest bits and byte 3.
    {"add 3 onto 3", 1, DIRECT, 2, 255, W, 0, -1, 0x030303, 0x030303, 0x050506},
    {"add 100 onto 200", 1, DIRECT, 2, 255, W, 0, -1, 0x646464, 0xC8C8C8, 0x01FFFFFF},
    {"add blue carry", 1, DIRECT, 2, 255, W, 0, -1, 0x000001, 0x0000FF, 0x0001FF},
    {"sub 3 from 10", 1, DIRECT, 3, 255, W, 0, -1, 0x030303, 0x0A0A0A, 0x090907},
    {"16 add 1 onto 1", 0, DIRECT, 2, 255, W, 0, -1, Rgb565(1, 1, 1), Rgb565(1, 1, 1), Rgb565(1, 1, 2)},
    {"16 add saturates", 0, DIRECT, 2, 255, W, 0, -1, Rgb565(20, 40, 20), Rgb565(20, 40, 20), Rgb565(31, 63, 31)},
    {"16 sub 2 from 10", 0, DIRECT, 3, 255, W, 0, -1, Rgb565(2, 2, 2), Rgb565(10, 10, 10), Rgb565(9, 8, 8)},
    // Subtracting nothing from a palette source still rewrites the lowest bits and byte 3.
    {"palette sub 0", 1, PAL, 3, 0, W, 0, -1, 0x123456, 0xFF123456, 0x00133556},
    {"16 palette sub 0", 0, PAL, 3, 0, W, 0, -1, 0x1234, Rgb565(11, 11, 11), Rgb565(11, 10, 11)},
    {"16 palette sub 0 rgb", 0, PAL, 3, 0, W, 0, -1, 0x1234, Rgb565(10, 11, 7), Rgb565(11, 10, 7)},
    {"direct sub 0 draws nothing", 1, DIRECT, 3, 0, W, 0, -1, 0x123456, 0xFF123456, 0xFF123456},
    // 16-bit deviations of the alpha rule.
    {"16 mulmix green fraction", 0, ALPHA, 11, 255, W, 0, -1, Rgb565(0, 1, 0) | 200u << 16, Rgb565(0, 9, 0),
     Rgb565(0, 2, 0)},
    {"16 mulmix green 53 a128", 0, ALPHA, 11, 255, W, 0, -1, Rgb565(0, 1, 0) | 128u << 16, Rgb565(0, 53, 0),
     Rgb565(0, 27, 0)},
    {"16 add alpha before tint", 0, ALPHA, 2, 255, 0x80FFFF, 0, -1, Rgb565(11, 0, 0) | 100u << 16, 0, Rgb565(2, 0, 0)},
    {"16 sub alpha before tint", 0, ALPHA, 3, 255, 0x80FFFF, 0, -1, Rgb565(11, 0, 0) | 100u << 16, Rgb565(8, 0, 0),
     Rgb565(7, 0, 0)},
    // Blend mode 0 exception of the plain blit: an alpha source is stored whole with the flag clear.
    {"alpha 128 stored whole", 1, ALPHA, 0, 0, W, 0, -1, 0x80FFFFFF, 0x00000000, 0x80FFFFFF},
    {"alpha 128 with flag mixes", 1, ALPHA, 0, 0, W, 1, -1, 0x80FFFFFF, 0x11000000, 0x117F7F7F},
    {"alpha 255 with flag stored", 1, ALPHA, 0, 0, W, 1, -1, 0xFFFFFFFF, 0x11000000, 0xFFFFFFFF},
    {"alpha 0 with flag skipped", 1, ALPHA, 0, 0, W, 1, -1, 0x00FFFFFF, 0x11223344, 0x11223344},
    {"mode 4 alpha 0 blacks out", 1, ALPHA, 4, 0, W, 1, -1, 0x00FFFFFF, 0x11223344, 0x11000000},
    {"mode 10 alpha 0 unchanged", 1, ALPHA, 10, 200, W, 1, -1, 0x00FFFFFF, 0x11223344, 0x11223344},
    {"16 alpha 0 word stored", 0, ALPHA, 0, 0, W, 0, -1, 0x1234, 0xFFFF, 0x1234},
    {"16 mode 4 alpha 0", 0, ALPHA, 4, 0, W, 1, -1, 0xFFFF, 0xFFFF, 0x0000},
    {"16 mulmix K alpha 200", 0, ALPHA, 11, 255, W, 1, -1, Rgb565(0, 1, 0) | 200u << 16, Rgb565(0, 9, 0),
     Rgb565(0, 2, 0)},
    // Keys: byte 3 counts; a key above the pixel range never matches.
    {"key differs in byte 3", 1, DIRECT, 0, 0, W, 1, -1, 0x01000000, 0x00ABCDEF, 0x01000000},
    {"palette key 300", 1, PAL, 0, 0, W, 1, -1, 0x00ABCDEF, 0x0, 0x00ABCDEF, 300},
    {"palette key 44", 1, PAL, 0, 0, W, 1, -1, 0x00ABCDEF, 0x5, 0x5, 44},
    {"16 key 0x10000 never matches", 0, DIRECT, 0, 0, W, 1, -1, 0x0000, 0xFFFF, 0x0000, 0x10000},
    {"16 key matches", 0, DIRECT, 0, 0, W, 1, -1, 0x1234, 0xFFFF, 0xFFFF, 0x1234},
    {"key whole pixel", 1, DIRECT, 0, 0, W, 1, -1, 0x01ABCDEF, 0x5, 0x5, 0x01ABCDEF},
    // Tint: only the low 24 bits count; 0 tints to black.
    {"bright byte 3 ignored", 1, DIRECT, 0, 0, 0xFFFFFFFF, 0, -1, 0x12345678, 0, 0x12345678},
    {"bright 0 tints black", 1, DIRECT, 0, 0, 0x000000, 0, -1, 0x12345678, 0xAB000000, 0xAB000000},
    {"palette copy keeps entry byte 3", 1, PAL, 0, 0, W, 0, -1, 0x7F123456, 0, 0x7F123456},
    {"mode 1 at 255 is mode 0 with graph", 1, DIRECT, 1, 255, W, 0, 255, 0xFF, 0x00, 0xFE},
    {"mode 7 draws nothing", 1, DIRECT, 7, 128, W, 0, -1, 0xFF, 0x00, 0x00},
};

TEST_F(MemImgDrawImage, RuleEdgeCases) {
  for (const PixelCase &c : kPixelCases) {
    EXPECT_EQ(c.expect, DrawOne(c)) << c.what;
  }
}

// ---- Head, clipping and paths ---------------------------------------------------------------------

TEST_F(MemImgDrawImage, ClippingStartsAtTheClippedSourceColumn) {
  Image src, dst, bg;
  MemImg_Initialize(src.get(), 8, 1, -1, 0, 1, 0, 0, 0, nullptr);
  MemImg_Initialize(dst.get(), 8, 1, -1, 0, 1, 0, 0, 0, nullptr);
  MemImg_Initialize(bg.get(), 8, 1, -1, 0, 2, 0, 0, 0, nullptr);
  for (int i = 0; i < 8; ++i) {
    Put(src.get(), i, 0, 0xFF);
    Put(dst.get(), i, 0, 0);
    At(bg.get(), i, 0)[0] = uint8_t(i);
  }
  // The graph's weight is its column: drawn from x = -3, destination column 0 takes weight 3.
  for (int i = 0; i < 256; ++i) g_MemImgRenderState.BlendGraphTable[i] = uint8_t(i * 32 > 255 ? 255 : i * 32);
  SetState(0, 0, 0xFFFFFF, RECT_I32{0, 0, 8, 1});
  MemImg_DrawImage(dst.get(), src.get(), -3, 0, 0, bg.get());
  EXPECT_EQ(uint32_t(255 * 96 / 256), Get(dst.get(), 0, 0));
  EXPECT_EQ(uint32_t(255 * 224 / 256), Get(dst.get(), 4, 0));
  EXPECT_EQ(0u, Get(dst.get(), 5, 0));
}

TEST_F(MemImgDrawImage, RefusedDestinationsAndFormatsDrawNothing) {
  Image src, dst16, pal, alpha, gray;
  MemImg_Initialize(src.get(), 4, 4, -1, 0, 1, 0, 0, 0, nullptr);
  MemImg_Initialize(dst16.get(), 4, 4, -1, 0, 0, 0, 0, 0, nullptr);
  MemImg_Initialize(pal.get(), 4, 4, -1, 0, 1, 1, 0, 0, nullptr);
  MemImg_Initialize(alpha.get(), 4, 4, -1, 0, 1, 0, 1, 0, nullptr);
  MemImg_Initialize(gray.get(), 4, 4, -1, 0, 2, 0, 0, 0, nullptr);
  Rng r(3);
  for (MEMIMG *d : {dst16.get(), pal.get(), alpha.get(), gray.get()}) FillRandom(d, r);
  FillRandom(src.get(), r);
  SetState(0, 0, 0xFFFFFF, RECT_I32{0, 0, 4, 4});
  for (MEMIMG *d : {dst16.get(), pal.get(), alpha.get()}) {
    const std::vector<uint8_t> before = Bytes(d);
    MemImg_DrawImage(d, src.get(), 0, 0, 0, nullptr);
    EXPECT_EQ(before, Bytes(d));
  }
  Image gray2;
  MemImg_Initialize(gray2.get(), 4, 4, -1, 0, 2, 0, 0, 0, nullptr);
  FillRandom(gray2.get(), r);
  const std::vector<uint8_t> before = Bytes(gray.get());
  MemImg_DrawImage(gray.get(), gray2.get(), 0, 0, 0, nullptr);
  EXPECT_EQ(before, Bytes(gray.get()));
}

// ---- Eight-pixel (AVX2) and four-pixel rows ---------------------------------------------------------

// The rows chosen at run time draw what the reference draws, with the AVX2 rows on (where the
// processor has them) and off: widths on both sides of multiples of 4, 8 and 16, rows starting at every
// byte offset of the caller's memory, and alphas 0, 1, 254 and 255 among the random ones.
TEST_F(MemImgDrawImage, WideAndFourPixelRowsMatchTheReference) {
  struct RowCase {
    const char *what;
    Kind kind;
    int mode, param, trans;
    bool runs;
  };
  const RowCase cases[] = {
      {"alpha blend by classes", ALPHA, 0, 0, 1, false},
      {"alpha blend, translucent runs", ALPHA, 0, 0, 1, true},
      {"add at 255", DIRECT, 2, 255, 0, false},
      {"add at 128", DIRECT, 2, 128, 0, false},
      {"add at 1", DIRECT, 2, 1, 0, false},
  };
  const int widths[] = {1, 3, 4, 7, 8, 9, 15, 16, 17, 23, 24, 25, 33, 47, 64, 65, 101};
  const bool avx2 = MemImg_EnableWideRows(true);
  Rng r(61);
  for (int wide = 0; wide <= 1; ++wide) {
    if (wide == 1 && !avx2) break;
    MemImg_EnableWideRows(wide == 1);
    for (const RowCase &c : cases)
      for (int w : widths)
        for (int offset = 0; offset < 4; ++offset) {
          const int h = 3, pitch = w * 4 + r.Range(0, 5);
          std::vector<uint8_t> srcMemory(size_t(pitch) * h + 8), dstMemory(size_t(pitch + 8) * h + 8);
          Image src, dst, expect;
          // A run encoding is built into the image's own memory.
          void *srcPixels = c.runs ? nullptr : srcMemory.data() + offset;
          ASSERT_EQ(0, MemImg_Initialize(src.get(), w, h, pitch, 0, 1, 0, c.kind == ALPHA, 1, srcPixels));
          ASSERT_EQ(0, MemImg_Initialize(dst.get(), w + 2, h, pitch + 8, 0, 1, 0, 0, 0, dstMemory.data() + offset));
          FillSource(src.get(), r);
          src->Body->UseTransColor = c.trans;
          if (c.runs) Encode(src.get(), r);
          FillRandom(dst.get(), r);
          Clone(expect, dst.get());
          SetState(c.mode, c.param, 0xFFFFFF, RECT_I32{0, 0, w + 2, h});
          MemImg_DrawImage(dst.get(), src.get(), 1, 0, c.trans, nullptr);
          ref::DrawImage(expect.get(), src.get(), 1, 0, c.trans, nullptr);
          ASSERT_TRUE(SamePixels(dst.get(), expect.get()))
              << c.what << ", AVX2 rows " << wide << ", width " << w << ", offset " << offset;
        }
  }
  MemImg_EnableWideRows(true);
}

// A view cut from an encoded image must not take its parent's runs: its rows are narrower.
TEST_F(MemImgDrawImage, ViewOfAnEncodedImageTakesTheGeneralPath) {
  Rng r(7);
  Image src, view, dst, expect;
  MemImg_Initialize(src.get(), 16, 8, -1, 3, 1, 1, 0, 1, nullptr);
  FillSource(src.get(), r);
  Encode(src.get(), r);
  MemImg_CreateView(view.get(), src.get(), 4, 2, 5, 3);
  ASSERT_EQ(1, MemImg_IsValid(view.get()));
  MemImg_Initialize(dst.get(), 8, 8, -1, 0, 1, 0, 0, 0, nullptr);
  FillRandom(dst.get(), r);
  Clone(expect, dst.get());
  SetState(0, 0, 0xFFFFFF, RECT_I32{0, 0, 8, 8});
  MemImg_DrawImage(dst.get(), view.get(), 1, 1, 1, nullptr);
  ref::DrawImage(expect.get(), view.get(), 1, 1, 1, nullptr);
  EXPECT_TRUE(SamePixels(dst.get(), expect.get()));
}

// The run path keeps the classes of the pixels as they were when the encoding was built.
TEST_F(MemImgDrawImage, RunPathUsesTheEncodingOfTheLastCopy) {
  Rng r(8);
  Image src, dst;
  MemImg_Initialize(src.get(), 4, 1, -1, 9, 1, 1, 0, 1, nullptr);
  FillSource(src.get(), r);
  const uint8_t idx[4] = {9, 5, 9, 5};
  for (int i = 0; i < 4; ++i) At(src.get(), i, 0)[0] = idx[i];
  BASEIMAGE base{};
  base.format = *src->Body->PixelFormat;
  base.width = 4;
  base.height = 1;
  base.pitch = src->Body->Pitch;
  std::vector<uint8_t> pixels(Bytes(src.get()));
  base.pixels = pixels.data();
  ASSERT_EQ(0, MemImg_CopyFromBaseImage(&base, nullptr, src.get(), 0, 0, 4, 1, 0, 0, 1));
  src->Body->TransColor = 5;  // changed after the encoding: the run path still skips index 9
  MemImg_Initialize(dst.get(), 4, 1, -1, 0, 1, 0, 0, 0, nullptr);
  for (int i = 0; i < 4; ++i) Put(dst.get(), i, 0, 0xDEAD);
  SetState(0, 0, 0xFFFFFF, RECT_I32{0, 0, 4, 1});
  MemImg_DrawImage(dst.get(), src.get(), 0, 0, 1, nullptr);
  const uint32_t *pal = static_cast<const uint32_t *>(src->Body->Palette);
  EXPECT_EQ(0xDEADu, Get(dst.get(), 0, 0));
  EXPECT_EQ(pal[5], Get(dst.get(), 1, 0));
  // Flag 2 takes the general path and compares with the current key.
  for (int i = 0; i < 4; ++i) Put(dst.get(), i, 0, 0xDEAD);
  MemImg_DrawImage(dst.get(), src.get(), 0, 0, 2, nullptr);
  EXPECT_EQ(pal[9], Get(dst.get(), 0, 0));
  EXPECT_EQ(0xDEADu, Get(dst.get(), 1, 0));
}

// A draw area reaching outside the destination is kept to the destination's pixels.
TEST_F(MemImgDrawImage, DrawAreaOutsideTheDestinationIsKeptInside) {
  Rng r(9);
  Image src, dst;
  MemImg_Initialize(src.get(), 40, 40, -1, 0, 1, 0, 0, 0, nullptr);
  FillRandom(src.get(), r);
  // The destination is a view in the middle of a larger image: nothing around it may change.
  Image outer;
  MemImg_Initialize(outer.get(), 30, 30, -1, 0, 1, 0, 0, 0, nullptr);
  FillRandom(outer.get(), r);
  MemImg_CreateView(dst.get(), outer.get(), 10, 10, 10, 10);
  std::vector<uint8_t> before = Bytes(outer.get());
  SetState(0, 0, 0xFFFFFF, RECT_I32{-100, -100, 100, 100});
  MemImg_DrawImage(dst.get(), src.get(), -15, -15, 0, nullptr);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 30; ++x) {
      const bool inside = x >= 10 && x < 20 && y >= 10 && y < 20;
      const uint32_t expect = inside ? Get(src.get(), x - 10 + 15, y - 10 + 15) : [&] {
        uint32_t v;
        std::memcpy(&v, before.data() + y * outer->Body->Pitch + x * 4, 4);
        return v;
      }();
      ASSERT_EQ(expect, Get(outer.get(), x, y)) << x << "," << y;
    }
}

// A view of the destination drawn over the destination: each source pixel is read just before the
// destination pixel of the same step is written, left to right and top to bottom. Shifted one pixel
// right, every row becomes its first pixel; shifted one row down, every row becomes the first row.
TEST_F(MemImgDrawImage, ASourceOverlappingItsDestinationIsReadPixelByPixel) {
  Rng r(12);
  for (int ct = 0; ct <= 1; ++ct) {
    for (const bool right : {true, false}) {
      Image image, view;
      ASSERT_EQ(0, MemImg_Initialize(image.get(), 24, 6, -1, 0, ct, 0, 0, 0, nullptr));
      FillRandom(image.get(), r);
      Image original;
      Clone(original, image.get());
      MemImg_CreateView(view.get(), image.get(), 0, 0, right ? 23 : 24, right ? 6 : 5);
      ASSERT_EQ(1, MemImg_IsValid(view.get()));
      SetState(0, 0, 0xFFFFFF, RECT_I32{0, 0, 24, 6});
      MemImg_DrawImage(image.get(), view.get(), right ? 1 : 0, right ? 0 : 1, 0, nullptr);
      for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 24; ++x)
          ASSERT_EQ(right ? Get(original.get(), 0, y) : Get(original.get(), x, 0), Get(image.get(), x, y))
              << "colour type " << ct << (right ? " shifted right" : " shifted down") << " at " << x << "," << y;
    }
  }
}

// A blend graph of any colour type is read one byte per pixel: byte x of its row y weights source
// pixel (x, y). One smaller than the source, or never initialised, is refused and nothing is drawn.
TEST_F(MemImgDrawImage, BlendGraphsOfEveryColourTypeAreReadOneBytePerPixel) {
  {
    // Hand-worked: a 32-bit graph whose first pixel has bytes FF FF 00 00. Border 128, range 0 gives
    // weight 255 to bytes above 128 and 0 below, so both source pixels take weight 255 (bytes 0 and 1):
    // 0 + floor((200 - 0) x 255 / 256) = 199 in each colour channel, byte 3 left.
    Image src, dst, bg;
    ASSERT_EQ(0, MemImg_Initialize(src.get(), 2, 1, -1, 0, 1, 0, 0, 0, nullptr));
    ASSERT_EQ(0, MemImg_Initialize(dst.get(), 2, 1, -1, 0, 1, 0, 0, 0, nullptr));
    ASSERT_EQ(0, MemImg_Initialize(bg.get(), 2, 1, -1, 0, 1, 0, 0, 0, nullptr));
    Put(src.get(), 0, 0, 0xFFC8C8C8u);
    Put(src.get(), 1, 0, 0xFFC8C8C8u);
    Put(dst.get(), 0, 0, 0);
    Put(dst.get(), 1, 0, 0);
    Put(bg.get(), 0, 0, 0x0000FFFFu);
    Put(bg.get(), 1, 0, 0);
    MemImg_SetBlendGraphParam(128, 0);
    SetState(0, 0, 0xFFFFFF, RECT_I32{0, 0, 2, 1});
    MemImg_DrawImage(dst.get(), src.get(), 0, 0, 0, bg.get());
    EXPECT_EQ(0x00C7C7C7u, Get(dst.get(), 0, 0));
    EXPECT_EQ(0x00C7C7C7u, Get(dst.get(), 1, 0));
    MemImg_SetBlendGraphParam(0, 0);
  }
  // Every blit against the reference, with 16-bit, 16-bit-with-alpha and 32-bit graphs.
  struct GraphType {
    int colorType, alpha;
  };
  const GraphType types[] = {{0, 0}, {0, 1}, {1, 0}};
  const char *const blits[] = {"plain", "scaled", "rotated", "triangle"};
  Rng r(11);
  for (const GraphType &type : types) {
    for (int blit = 0; blit < 4; ++blit) {
      for (int i = 0; i < 4; ++i) {
        const int ct = i % 2;
        Scene sc(ct, DIRECT, 6, 5, 16, 14, false, r);
        Image bg;
        ASSERT_EQ(0, MemImg_Initialize(bg.get(), 7, 6, -1, 0, type.colorType, 0, type.alpha, 0, nullptr));
        FillRandom(bg.get(), r);
        MemImg_SetBlendGraphParam(r.Range(0, 255), r.Range(0, 255));
        SetState(kRuleModes[r.Range(0, 6)], RandomParam(r), RandomBright(r, r.Percent(50)), RECT_I32{0, 0, 16, 14});
        const RECT_I32 rect{2, 1, 13, 12};
        const MEMIMG_TRIANGLE_VERTEX corners[3] = {{1, 1, 0, 0}, {14, 2, 6, 0}, {3, 12, 0, 5}};
        switch (blit) {
          case 0:
            MemImg_DrawImage(sc.dst.get(), sc.src.get(), 3, 2, 0, bg.get());
            ref::DrawImage(sc.expect.get(), sc.src.get(), 3, 2, 0, bg.get());
            break;
          case 1:
            MemImg_DrawScaled(sc.dst.get(), sc.src.get(), &rect, 0, bg.get());
            ref::DrawScaled(sc.expect.get(), sc.src.get(), rect, 0, bg.get());
            break;
          case 2:
            MemImg_DrawRotated(sc.dst.get(), sc.src.get(), 8, 7, 0.4f, 1.5f, 1.5f, 0, 0, 0, bg.get());
            ref::DrawRotated(sc.expect.get(), sc.src.get(), 8, 7, 0.4f, 1.5f, 1.5f, 0, bg.get());
            break;
          default:
            MemImg_DrawTexturedTriangle(sc.dst.get(), sc.src.get(), corners, 0, bg.get(), 0);
            ref::DrawTriangle(sc.expect.get(), sc.src.get(), corners, 0, bg.get(), 0);
            break;
        }
        EXPECT_TRUE(SamePixels(sc.dst.get(), sc.expect.get()))
            << blits[blit] << " colour type " << ct << " over a graph of type " << type.colorType << " alpha "
            << type.alpha;
      }
    }
  }
  MemImg_SetBlendGraphParam(0, 0);
  // Refused: a graph one column short of the source, and a record never initialised.
  Image src, dst, small, blank;
  MemImg_Initialize(src.get(), 4, 4, -1, 0, 1, 0, 0, 0, nullptr);
  MemImg_Initialize(dst.get(), 4, 4, -1, 0, 1, 0, 0, 0, nullptr);
  MemImg_Initialize(small.get(), 3, 4, -1, 0, 1, 0, 0, 0, nullptr);
  FillRandom(src.get(), r);
  FillRandom(dst.get(), r);
  FillRandom(small.get(), r);
  SetState(0, 0, 0xFFFFFF, RECT_I32{0, 0, 4, 4});
  const std::vector<uint8_t> before = Bytes(dst.get());
  MemImg_DrawImage(dst.get(), src.get(), 0, 0, 0, small.get());
  MemImg_DrawImage(dst.get(), src.get(), 0, 0, 0, blank.get());
  EXPECT_EQ(before, Bytes(dst.get()));
}

}  // namespace
