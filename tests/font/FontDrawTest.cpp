// Text drawn through the library on the software path (the glyph cache in memory), compared with the
// same glyphs rendered by GDI in the test (the texture-cache side, shared with the Direct3D 9 suite,
// is in tests/common/TextDrawTest.cpp), and the dialog faces' Japanese glyphs.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "FrontEndTest.h"
#include "FontTestSupport.h"
#include "QnFont.h"
#include "QnGraphics.h"
#include "QnGraphicsFlip.h"
#include "QnHandle.h"
#include "QnLog.h"
#include "QnLogWin.h"
#include "QnMemory.h"
#include "Quenra.h"

using namespace frontendtest;
using namespace fonttest;

namespace {

class FontDrawSoftware : public testing::Test {
 protected:
  void SetUp() override {
    blocks = Memory_GetAllocCount();
    ASSERT_EQ(StartSoftware(kScreenWidth, kScreenHeight, 32), 0);
  }
  void TearDown() override {
    StopSoftware();
    EXPECT_EQ(Memory_GetAllocCount(), blocks);
  }
  static uint32_t Pixel(int x, int y) {
    const MEMIMG &m = g_GraphicsSystem.SoftScreens[GRAPHICS_SOFT_SCREEN_MAIN];
    return reinterpret_cast<const uint32_t *>(m.Image + int64_t(y) * m.Body->Pitch)[x] & 0xFFFFFF;
  }
  int blocks = 0;
};

TEST_F(FontDrawSoftware, LinesMatchGdiInTheMemoryCache) {
  for (const TypeCase &c : {kTypes[0], kTypes[1]}) {
    SCOPED_TRACE(c.name);
    MemImg_Clear(&g_GraphicsSystem.SoftScreens[GRAPHICS_SOFT_SCREEN_MAIN], nullptr, 0);
    const int font = CreateFontHandle(kFace, 16, 6, c.type, 1, -1, 0);
    ASSERT_GE(font, 0);
    EXPECT_EQ(Font_GetHandleData(font)->TextureCache, 0);
    SetCurrentBlendMode(BLEND_MODE_ALPHA, 255);
    ASSERT_EQ(DrawTextWithFont(8, 20, kAscii.c_str(), int(kAscii.size()), 0xFFFFFF, font, 0), 0);
    ASSERT_EQ(DrawTextWithFont(8, 70, kJapanese.c_str(), int(kJapanese.size()), 0xFFFFFF, font, 0), 0);
    for (const auto &[text, y] : {std::pair{kAscii, 20}, std::pair{kJapanese, 70}}) {
      const Reference ref = RenderWithGdi(kFace, 16, 6, c.type, SHIFTJIS_CHARSET, text, 8, y, kScreenWidth, kScreenHeight,
                                          false);
      int bad = 0;
      for (int yy = y - 12; yy < y + 28; ++yy) {
        for (int x = 0; x < kScreenWidth; ++x) {
          const int a = ref.At(x, yy);
          const int got = int(Pixel(x, yy) & 0xFF);
          if (std::abs(got - a) > 3 && ++bad <= 4) ADD_FAILURE() << "at " << x << "," << yy << " got " << got << " want " << a;
        }
      }
      EXPECT_EQ(bad, 0);
      EXPECT_EQ(MeasureTextWidth(text.c_str(), int(text.size()), -1, font), ref.advance);
    }
    SetCurrentBlendMode(BLEND_MODE_NONE, 255);
    DeleteFontHandle(font);
  }
}

// The Wine prefix gives the dialog faces a Japanese font: message boxes' Japanese texts have glyphs of
// their own (two different characters draw differently), not the same missing-glyph box.
TEST(DialogFont, JapaneseCharactersHaveTheirOwnGlyphs) {
  NONCLIENTMETRICSW metrics = {};
  metrics.cbSize = sizeof(metrics);
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0));
  HDC dc = CreateCompatibleDC(nullptr);
  HFONT font = CreateFontIndirectW(&metrics.lfMessageFont);
  HGDIOBJ old = SelectObject(dc, font);
  const MAT2 identity = {{0, 1}, {0, 0}, {0, 0}, {0, 1}};
  auto glyph = [&](wchar_t c) {
    GLYPHMETRICS gm = {};
    std::vector<uint8_t> bits(GetGlyphOutlineW(dc, c, GGO_BITMAP, &gm, 0, nullptr, &identity));
    if (!bits.empty()) GetGlyphOutlineW(dc, c, GGO_BITMAP, &gm, DWORD(bits.size()), bits.data(), &identity);
    return bits;
  };
  const std::vector<uint8_t> sun = glyph(L'日'), book = glyph(L'本');
  SelectObject(dc, old);
  DeleteObject(font);
  DeleteDC(dc);
  EXPECT_FALSE(sun.empty());
  EXPECT_NE(sun, book);
}

}  // namespace
