// Text drawn through the library, compared with the same glyphs rendered by GDI in the test: a line
// of ASCII and a line of Japanese in the plain, anti-aliased and supersampled font types, on
// Direct3D 11 (the glyph cache in a texture) and on the software path (the cache in memory); the
// measured width equals the pen advance of the drawn glyphs.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "D3D11FrontEnd.h"
#include "FontTestSupport.h"
#include "QnFont.h"
#include "QnGraphics.h"
#include "QnGraphicsFlip.h"
#include "QnHandle.h"
#include "QnLog.h"
#include "QnLogWin.h"
#include "QnMemory.h"
#include "Quenra.h"

using namespace d3d11test;
using namespace fonttest;

namespace {

const wchar_t kFace[] = L"Noto Sans CJK JP";
const std::wstring kAscii = L"Hello, Quenra 123!";
const std::wstring kJapanese = L"日本語のテキスト表示";

struct TypeCase {
  int type;
  const char *name;
};
const TypeCase kTypes[] = {{0, "plain"}, {2, "anti-aliased"}, {18, "4x4"}, {34, "8x8"}};

class FontDraw3D : public FrontEnd {};

TEST_F(FontDraw3D, LinesMatchGdiInEveryFontType) {
  for (const TypeCase &c : kTypes) {
    SCOPED_TRACE(c.name);
    Clear(0, 0, 0, 255);
    const int font = CreateFontHandle(kFace, 16, 6, c.type, 1, -1, 0);
    ASSERT_GE(font, 0);
    FONT_HANDLE_DATA *data = Font_GetHandleData(font);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->TextureCache, 1);
    SetCurrentBlendMode(BLEND_MODE_ALPHA, 255);
    ASSERT_EQ(DrawTextWithFont(8, 20, kAscii.c_str(), int(kAscii.size()), 0xFFFFFF, font, 0), 0);
    ASSERT_EQ(DrawTextWithFont(8, 70, kJapanese.c_str(), int(kJapanese.size()), 0xFFFFFF, font, 0), 0);
    const std::vector<Rgba> screen = Screen();
    for (const auto &[text, y] : {std::pair{kAscii, 20}, std::pair{kJapanese, 70}}) {
      const Reference ref = RenderWithGdi(kFace, 16, 6, c.type, SHIFTJIS_CHARSET, text, 8, y, kScreenWidth, kScreenHeight);
      EXPECT_EQ(Mismatches(screen, 0, y - 12, kScreenWidth, 40,
                           [&](int x, int yy) {
                             const int a = ref.At(x, yy);
                             return Rgba{a, a, a, 255};
                           },
                           3, "glyph pixel", false),
                0);
      EXPECT_EQ(MeasureTextWidth(text.c_str(), int(text.size()), -1, font), ref.advance);
    }
    SetCurrentBlendMode(BLEND_MODE_NONE, 255);
    DeleteFontHandle(font);
  }
}

TEST_F(FontDraw3D, TheDefaultFaceHasLatinLetters) {
  // "ＭＳ ゴシック" is substituted in the prefix; without it Wine falls back to a face whose Latin
  // letters are all the same missing-glyph box.
  FONT_HANDLE_DATA *font = Font_GetHandleData(-2);
  ASSERT_NE(font, nullptr);
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, static_cast<HGDIOBJ>(font->Win->Font));
  const MAT2 identity = {{0, 1}, {0, 0}, {0, 0}, {0, 1}};
  auto glyph = [&](wchar_t c) {
    GLYPHMETRICS gm = {};
    std::vector<uint8_t> bits(GetGlyphOutlineW(dc, c, GGO_BITMAP, &gm, 0, nullptr, &identity));
    if (!bits.empty()) GetGlyphOutlineW(dc, c, GGO_BITMAP, &gm, DWORD(bits.size()), bits.data(), &identity);
    return bits;
  };
  EXPECT_NE(glyph(L'T'), glyph(L'i'));
  EXPECT_NE(glyph(L'日'), glyph(L'本'));
  SelectObject(dc, old);
  DeleteDC(dc);
}

TEST_F(FontDraw3D, FormattedStringInTheDefaultFontShows) {
  Clear(0, 0, 0, 255);
  ASSERT_EQ(DrawFormattedString(10, 10, 0xFFFFFF, "Score %d", 1234), 0);
  const std::vector<Rgba> screen = Screen();
  const int width = GetDefaultFontStringWidth("Score 1234", -1, 0);
  EXPECT_GT(width, 40);
  int lit = 0, rightmost = 0;
  for (int y = 0; y < 40; ++y) {
    for (int x = 0; x < kScreenWidth; ++x) {
      if (screen[size_t(y) * kScreenWidth + x].r > 128) ++lit, rightmost = std::max(rightmost, x);
    }
  }
  EXPECT_GT(lit, 60);
  EXPECT_LT(rightmost, 10 + width);
}

TEST_F(FontDraw3D, TheOnScreenLogDrawsAtTheFlip) {
  LogWin_SetCanDrawCallback([]() { return 1; });
  ASSERT_EQ(OnScreenLog_Initialize(), 0);
  OnScreenLog_AddText(L"Quenra log line\n", 0xFFFFFF);
  OnScreenLog_AddText(L"second", 0x00FF00);
  OnScreenLog_SetVisible(1);
  Clear(0, 0, 0, 255);
  ASSERT_EQ(FlipScreen(), 0);
  const std::vector<Rgba> screen = Screen();
  int white = 0, green = 0, below = 0;
  for (int y = 0; y < 60; ++y) {
    for (int x = 0; x < kScreenWidth; ++x) {
      const Rgba &p = screen[size_t(y) * kScreenWidth + x];
      if (y < 16 && p.r > 200 && p.g > 200) ++white;
      if (y >= 16 && y < 32 && p.g > 200 && p.r < 50) ++green;
      if (y >= 34 && (p.r | p.g | p.b) != 0) ++below;
    }
  }
  EXPECT_GT(white, 40);
  EXPECT_GT(green, 20);
  EXPECT_EQ(below, 0);
  // The draw state is put back after the log.
  int mode = -1, param = -1;
  GetCurrentBlendMode(&mode, &param);
  EXPECT_EQ(mode, 0);
  OnScreenLog_SetVisible(0);
  OnScreenLog_Terminate();
  LogWin_SetCanDrawCallback(nullptr);
}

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
    const MEMIMG &m = GraphicsSystem.SoftScreens[GRAPHICS_SOFT_SCREEN_MAIN];
    return reinterpret_cast<const uint32_t *>(m.Image + int64_t(y) * m.Body->Pitch)[x] & 0xFFFFFF;
  }
  int blocks = 0;
};

TEST_F(FontDrawSoftware, LinesMatchGdiInTheMemoryCache) {
  for (const TypeCase &c : {kTypes[0], kTypes[1]}) {
    SCOPED_TRACE(c.name);
    MemImg_Clear(&GraphicsSystem.SoftScreens[GRAPHICS_SOFT_SCREEN_MAIN], nullptr, 0);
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
