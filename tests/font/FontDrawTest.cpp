// Text drawn through the library on the software path (the glyph cache in memory), compared with the
// same glyphs rendered by GDI in the test (the texture-cache side, shared with the Direct3D 9 suite,
// is in tests/common/TextDrawTest.cpp), and the dialog faces' Japanese glyphs.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "FrontEndTest.h"
#include "GlyphBits.h"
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

using glyphbits::GlyphBits;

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

// The default font's measured size is its text as drawn: the widest line, and a line pitch of height
// less internal leading per line (above the font's size, which a caller may not take for it); the
// three lines drawn sit where GDI's glyphs stand one pitch apart.
TEST_F(FontDrawSoftware, TheDefaultFontMeasuresItsLinesAsItDrawsThem) {
  const wchar_t face[] = L"ＭＳ ゴシック";
  auto gdi = [&](const std::wstring &text, int x, int y) {
    return RenderWithGdi(face, 16, 6, 0, SHIFTJIS_CHARSET, text, x, y, kScreenWidth, kScreenHeight, false);
  };
  const Reference ag = gdi(L"Ag", 0, 0), agag = gdi(L"AgAg", 0, 0), sunBook = gdi(L"日本", 0, 0);
  const int pitch = ag.linePitch;
  EXPECT_GT(pitch, GetDefaultFontSize());
  struct Case {
    const char *text;
    int length, width, lines;
  };
  const Case cases[] = {
      {"Ag", -1, ag.advance, 1},
      {"Ag\nAgAg", -1, agag.advance, 2},
      {"AgAg\nAg\n", -1, agag.advance, 3},  // a trailing line feed is a line of its own
      {"Ag\nAgAg", 2, ag.advance, 1},        // counted bytes
      {"\x93\xfa\x96\x7b\n\x8c\xea", -1, sunBook.advance, 2},  // 日本 / 語 in Shift-JIS
      {"", -1, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    int width = -1, height = -1;
    EXPECT_EQ(GetDefaultFontStringSize(c.text, c.length, &width, &height), 0);
    EXPECT_EQ(width, c.width);
    EXPECT_EQ(height, c.lines * pitch);
    EXPECT_EQ(GetDefaultFontStringWidth(c.text, c.length, 0), c.width);
  }
  int width = -1, height = -1;
  EXPECT_EQ(GetDefaultFontStringSize(nullptr, -1, &width, &height), -1);
  EXPECT_EQ(width, 0);
  EXPECT_EQ(height, 0);

  MemImg_Clear(&g_GraphicsSystem.SoftScreens[GRAPHICS_SOFT_SCREEN_MAIN], nullptr, 0);
  ASSERT_EQ(DrawFormattedString(8, 10, 0xFFFFFF, "%s", "Ag\nAg\nAg"), 0);
  std::vector<Reference> lines;
  for (int k = 0; k < 3; ++k) lines.push_back(gdi(L"Ag", 8, 10 + k * pitch));
  int bad = 0, lit = 0;
  for (int y = 0; y < 10 + 4 * pitch; ++y) {
    for (int x = 0; x < 8 + 2 * ag.advance; ++x) {
      int want = 0;
      for (const Reference &r : lines) want = std::max(want, int(r.At(x, y)));
      const int got = int(Pixel(x, y) & 0xFF);
      lit += got != 0;
      if (std::abs(got - want) > 3 && ++bad <= 4) ADD_FAILURE() << "at " << x << "," << y << " got " << got << " want " << want;
    }
  }
  EXPECT_GT(lit, 30);
  EXPECT_EQ(bad, 0);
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
  const std::vector<uint8_t> sun = GlyphBits(dc, L'日'), book = GlyphBits(dc, L'本');
  SelectObject(dc, old);
  DeleteObject(font);
  DeleteDC(dc);
  EXPECT_FALSE(sun.empty());
  EXPECT_NE(sun, book);
}

}  // namespace
