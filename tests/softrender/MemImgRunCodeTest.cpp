// The plain blit's walk over transparency runs, driven by encodings written here by hand: every code
// of the four kinds, end codes other than 0xC0, translucent codes of a source without alpha, and a run
// longer than its row, which must stop at the row's end. Also records that were never initialised,
// which the image blit and the triangle refuse without touching the destination.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "QnBaseImage.h"
#include "QnMemImg.h"
#include "SoftTestUtil.h"

using namespace soft;

namespace {

class MemImgRunCode : public ::testing::Test {
 protected:
  void SetUp() override {
    static Tables tables;
    MemImg_SetBlendGraphParam(0, 0);
  }
};

constexpr int RUNCODE_W = 4, RUNCODE_H = 2;

// A 32-bit source with a valid encoding of its own pixels (built by a whole-image copy), distinct
// pixels, and the destination: a view into the middle of a larger image so that a stray write shows.
struct RunCodeScene {
  Image src, outer, dst;
  RunCodeScene(int alpha, Rng &r) {
    MemImg_Initialize(src.get(), RUNCODE_W, RUNCODE_H, -1, 0x123456, 1, 0, alpha, 1, nullptr);
    BASEIMAGE base{};
    base.format = *src->Body->PixelFormat;
    base.width = RUNCODE_W;
    base.height = RUNCODE_H;
    base.pitch = src->Body->Pitch;
    std::vector<uint8_t> pixels(size_t(src->Body->Pitch) * RUNCODE_H, 0);
    base.pixels = pixels.data();
    EXPECT_EQ(0, MemImg_CopyFromBaseImage(&base, nullptr, src.get(), 0, 0, RUNCODE_W, RUNCODE_H, 0, 0, 1));
    EXPECT_EQ(1, src->Body->RunsValid);
    src->Body->UseTransColor = 1;
    const uint32_t alphaByte = alpha ? 0x80000000u : 0u;
    for (int y = 0; y < RUNCODE_H; ++y)
      for (int x = 0; x < RUNCODE_W; ++x) Put(src.get(), x, y, alphaByte | 0x102030u * uint32_t(1 + x + 4 * y));
    MemImg_Initialize(outer.get(), 16, 16, -1, 0, 1, 0, 0, 0, nullptr);
    FillRandom(outer.get(), r);
    MemImg_CreateView(dst.get(), outer.get(), 3, 2, RUNCODE_W, RUNCODE_H);
  }
  void Codes(const std::vector<uint8_t> &codes) {
    for (size_t i = 0; i < codes.size(); ++i) src->Body->RunBuffer[i] = codes[i];
  }
};

TEST_F(MemImgRunCode, HandWrittenCodesDecideEveryPixelAndStayInTheirRow) {
  struct Case {
    const char *what;
    int alpha;
    std::vector<uint8_t> codes;
    // Per pixel of the 4 x 2 source: 0 untouched, 1 copied whole, 2 mixed by its alpha (128).
    int expect[RUNCODE_H][RUNCODE_W];
  };
  const Case cases[] = {
      {"one of each kind, end code 0xC5", 0, {0x40, 0x80, 0x00, 0x40, 0xC5, 0x01, 0x41, 0xFF},
       {{1, 1, 0, 1}, {0, 0, 1, 1}}},
      {"a run longer than the row stops at its end", 0, {0x7F, 0xC0, 0x3F, 0xC0}, {{1, 1, 1, 1}, {0, 0, 0, 0}}},
      {"a skip longer than the row", 0, {0x3F, 0xC0, 0x43, 0xC0}, {{0, 0, 0, 0}, {1, 1, 1, 1}}},
      {"translucent and opaque codes of an alpha source", 1, {0x81, 0x41, 0xC0, 0xBF, 0xC0},
       {{2, 2, 1, 1}, {2, 2, 2, 2}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Rng r(31);
    RunCodeScene sc(c.alpha, r);
    sc.Codes(c.codes);
    const std::vector<uint8_t> before = Bytes(sc.outer.get());
    SetState(0, 0, 0xFFFFFF, RECT_I32{0, 0, RUNCODE_W, RUNCODE_H});
    MemImg_DrawImage(sc.dst.get(), sc.src.get(), 0, 0, 1, nullptr);
    for (int y = 0; y < 16; ++y) {
      for (int x = 0; x < 16; ++x) {
        uint32_t old;
        std::memcpy(&old, before.data() + size_t(y) * size_t(sc.outer->Body->Pitch) + size_t(x) * 4, 4);
        const bool inside = x >= 3 && x < 3 + RUNCODE_W && y >= 2 && y < 2 + RUNCODE_H;
        const int kind = inside ? c.expect[y - 2][x - 3] : 0;
        uint32_t want = old;
        if (kind == 1) {
          want = Get(sc.src.get(), x - 3, y - 2);
        } else if (kind == 2) {
          // d + floor((s - d) x 128 / 256) on bytes 0 to 2, byte 3 kept.
          const uint32_t s = Get(sc.src.get(), x - 3, y - 2);
          want = old & 0xFF000000u;
          for (int k = 0; k < 3; ++k) {
            const int sv = int((s >> (8 * k)) & 0xFF), dv = int((old >> (8 * k)) & 0xFF);
            want |= uint32_t(dv + (((sv - dv) * 128) >> 8)) << (8 * k);
          }
        }
        ASSERT_EQ(want, Get(sc.outer.get(), x, y)) << "pixel " << x << "," << y;
      }
    }
  }
}

TEST_F(MemImgRunCode, RecordsNeverInitialisedAreRefused) {
  Rng r(32);
  Image good, dst;
  MemImg_Initialize(good.get(), 4, 4, -1, 0, 1, 0, 0, 0, nullptr);
  MemImg_Initialize(dst.get(), 4, 4, -1, 0, 1, 0, 0, 0, nullptr);
  FillRandom(good.get(), r);
  FillRandom(dst.get(), r);
  SetState(0, 0, 0xFFFFFF, RECT_I32{0, 0, 4, 4});
  const std::vector<uint8_t> before = Bytes(dst.get());
  MEMIMG blank{};
  MemImg_DrawImage(dst.get(), &blank, 0, 0, 0, nullptr);
  MemImg_DrawImage(&blank, good.get(), 0, 0, 0, nullptr);
  const MEMIMG_TRIANGLE_VERTEX corners[3] = {{0, 0, 0, 0}, {3, 0, 4, 0}, {0, 3, 0, 4}};
  MemImg_DrawTexturedTriangle(dst.get(), &blank, corners, 0, nullptr, 0);
  MemImg_DrawTexturedTriangle(&blank, good.get(), corners, 0, nullptr, 0);
  MemImg_DrawTexturedTriangle(&blank, nullptr, corners, 0, nullptr, 0xFFFFFF);
  // The shapes refuse such a record too.
  const int32_t line[6] = {0, 0, 3, 3, 0xFFFFFF, 0};
  MemImg_DrawCircle(&blank, 1, 1, 1, 0xFFFFFF, 1, 0, 0);
  MemImg_DrawCircle(&blank, 1, 1, 1, 0xFFFFFF, 0, 0, 0);
  MemImg_FillBox(&blank, nullptr, 0xFFFFFF);
  MemImg_DrawLine(&blank, 0, 0, 3, 3, 0xFFFFFF);
  MemImg_DrawLines(&blank, line, 1);
  EXPECT_EQ(before, Bytes(dst.get()));
  // The same calls with the records initialised do draw.
  MemImg_DrawImage(dst.get(), good.get(), 0, 0, 0, nullptr);
  EXPECT_EQ(Get(good.get(), 2, 3), Get(dst.get(), 2, 3));
}

// Flags other than 0 and 1 mean "set": a palette flag of 2 gives a palette image with its palette and
// one-byte pixels, and drops the alpha flag as a palette flag of 1 does.
TEST_F(MemImgRunCode, FlagsAboveOneActAsOne) {
  struct Case {
    int colorType, paletteFlag, alphaFlag;
    int usePalette, useAlpha, bytesPerPixel;
  };
  const Case cases[] = {
      {1, 2, 1, 1, 0, 1},
      {0, -1, 0, 1, 0, 1},
      {0, 0, 5, 0, 1, 4},
      {1, 0, 2, 0, 1, 4},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.colorType << " " << c.paletteFlag << " " << c.alphaFlag);
    Image m;
    ASSERT_EQ(0, MemImg_Initialize(m.get(), 3, 2, -1, 0, c.colorType, c.paletteFlag, c.alphaFlag, 0, nullptr));
    EXPECT_EQ(c.usePalette, m->Body->UsePalette);
    EXPECT_EQ(c.useAlpha, m->Body->UseAlpha);
    EXPECT_EQ(c.bytesPerPixel, Bpp(m.get()));
    EXPECT_EQ(c.usePalette == 1, m->Body->Palette != nullptr);
  }
}

}  // namespace
