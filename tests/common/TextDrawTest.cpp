// Text drawn through the library on the hardware back end (the glyph cache in a texture), compared
// with the same glyphs rendered by GDI in the test: a line of ASCII and a line of Japanese in the
// plain, anti-aliased and supersampled font types; the measured width equals the pen advance of the
// drawn glyphs; formatted strings and the on-screen log show. One body for each back end's suite.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "FontTestSupport.h"
#include "FrontEndTest.h"
#include "GlyphBits.h"
#include "QnFont.h"
#include "QnGraphics.h"
#include "QnGraphicsFlip.h"
#include "QnGraphicsWin.h"
#include "QnHandle.h"
#include "QnLog.h"
#include "QnWindow.h"
#include "Quenra.h"

using namespace frontendtest;
using namespace fonttest;

namespace {

using glyphbits::GlyphBits;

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
  EXPECT_NE(GlyphBits(dc, L'T'), GlyphBits(dc, L'i'));
  EXPECT_NE(GlyphBits(dc, L'日'), GlyphBits(dc, L'本'));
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

// The on-screen log starts where something can draw it: the main window and a DirectDraw object
// (the Direct3D 9 back end makes one), or, for a back end that presents directly, a Direct3D 11
// device as well.
TEST_F(FontDraw3D, TheOnScreenLogDrawsAtTheFlip) {
  ASSERT_EQ(nullptr, GetMainWindowHwnd());  // the front end runs on the test window
  EXPECT_EQ(-1, OnScreenLog_Initialize());
  g_WindowState.MainWindow = TestWindow();
  EXPECT_EQ(ThisBackEnd() == BACK_END_D3D9 ? 0 : -1, OnScreenLog_Initialize());
  g_GraphicsPlatform.DirectPresentation = 1;
  const int started = OnScreenLog_Initialize();
  g_GraphicsPlatform.DirectPresentation = 0;
  g_WindowState.MainWindow = nullptr;
  ASSERT_EQ(started, 0);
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
}

}  // namespace
