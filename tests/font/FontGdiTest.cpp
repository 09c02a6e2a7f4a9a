// The GDI back end's kerning pairs, Font handles and the edged font types: pairs read in any order
// (through a fake GetKerningPairsW in the function table) are stored sorted and applied between two
// characters only; a handle is valid from its font's creation to its deletion; an edged font drawn on
// Direct3D 11 matches the GDI glyphs with their one-pixel edge grown around them, painted glyph by
// glyph, edge first, and its work planes go with the font module.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "D3D11FrontEnd.h"
#include "FontTestSupport.h"
#include "LogFile.h"
#include "QnFont.h"
#include "QnGraphics.h"
#include "QnLog.h"
#include "QnMemory.h"
#include "QnWinAPI.h"
#include "Quenra.h"

using namespace d3d11test;
using namespace fonttest;

namespace {

const KERNINGPAIR kPairs[] = {{'B', 'A', -3}, {'A', 'V', -2}, {'A', 'B', 1}, {'A', 'A', 4}};

DWORD WINAPI FakeKerningPairs(HDC, DWORD count, LPKERNINGPAIR pairs) {
  const DWORD n = DWORD(sizeof(kPairs) / sizeof(kPairs[0]));
  if (pairs == nullptr) return n;
  const DWORD copied = std::min(count, n);
  std::copy(kPairs, kPairs + copied, pairs);
  return copied;
}

TEST(FontKerning, PairsAreSortedAndAppliedBetweenTwoCharacters) {
  const int blocks = Memory_GetAllocCount();
  ASSERT_EQ(StartSoftware(320, 240, 32), 0);
  WinAPI_Setup();
  const auto saved = g_WinAPI.GetKerningPairsW;
  g_WinAPI.GetKerningPairsW = FakeKerningPairs;
  const int font = CreateFontHandle(L"Noto Sans CJK JP", 16, 6, 0, 1, -1, 0);
  g_WinAPI.GetKerningPairsW = saved;
  ASSERT_GE(font, 0);
  FONT_HANDLE_DATA *data = Font_GetHandleData(font);
  ASSERT_EQ(data->Base.KerningPairCount, 4u);
  const uint32_t want[4][3] = {{'A', 'A', 4}, {'A', 'B', 1}, {'A', 'V', uint32_t(-2)}, {'B', 'A', uint32_t(-3)}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(data->Kerning[i].First, want[i][0]);
    EXPECT_EQ(data->Kerning[i].Second, want[i][1]);
    EXPECT_EQ(uint32_t(data->Kerning[i].Offset), want[i][2]);
  }
  const int a = MeasureTextWidth(L"A", 0, -1, font), v = MeasureTextWidth(L"V", 0, -1, font);
  const int b = MeasureTextWidth(L"B", 0, -1, font);
  EXPECT_EQ(MeasureTextWidth(L"AV", 0, -1, font), a + v - 2);
  EXPECT_EQ(MeasureTextWidth(L"VA", 0, -1, font), v + a);  // no pair V, A
  EXPECT_EQ(MeasureTextWidth(L"BAB", 0, -1, font), b - 3 + a + 1 + b);
  EXPECT_EQ(MeasureTextWidth(L"A", 0, -1, font), a);  // never after the last character
  DeleteFontHandle(font);
  StopSoftware();
  EXPECT_EQ(Memory_GetAllocCount(), blocks);
}

TEST(FontEncoding, ShiftJisTextOfAShiftJisFontMeasuresAsItsUtf16) {
  const int blocks = Memory_GetAllocCount();
  ASSERT_EQ(StartSoftware(320, 240, 32), 0);
  const int font = CreateFontHandle(L"Noto Sans CJK JP", 16, 6, 0, 1, -1, 0);
  ASSERT_GE(font, 0);
  EXPECT_EQ(GetFontTextEncoding(font), 932);
  const char sjis[] = "\x93\xfa\x96\x7b\x8c\xea ABC";  // 日本語 ABC
  const int wide = MeasureTextWidth(L"日本語 ABC", 0, -1, font);
  EXPECT_GT(wide, 0);
  EXPECT_EQ(MeasureTextWidthA(sjis, -1, font, 0), wide);
  EXPECT_EQ(MeasureTextWidthA(sjis, 4, font, 0), MeasureTextWidth(L"日本", 0, -1, font));  // 4 bytes: two characters
  EXPECT_EQ(DrawTextWithFontA(0, 0, sjis, 0xFFFFFF, font, 0), 0);
  EXPECT_EQ(SetFontTextEncoding(65001, font), 0);
  EXPECT_EQ(MeasureTextWidthA("\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e ABC", -1, font, 0), wide);
  DeleteFontHandle(font);
  StopSoftware();
  EXPECT_EQ(Memory_GetAllocCount(), blocks);
}

// A Font handle is valid from its creation until its deletion. Handles are built from the documented
// layout (type in bits 26-30, check value in bits 18-25, index in bits 0-17): the same slot with
// another type or check value, or the next slot, is no Font.
TEST(FontHandle, ValidFromCreationUntilDeletion) {
  const int blocks = Memory_GetAllocCount();
  ASSERT_EQ(StartSoftware(320, 240, 32), 0);
  const int font = CreateFontHandle(kFace, 16, 6, 0, 1, -1, 0);
  ASSERT_GE(font, 0);
  EXPECT_EQ(IsFontHandleValid(font), 1);
  EXPECT_EQ(IsFontHandleValid(-2), 1);  // the default font, made on demand
  const uint32_t h = uint32_t(font);
  const struct {
    int handle;
    const char *what;
  } invalid[] = {
      {-1, "-1"},
      {0, "0"},
      {0x7FFFFFFF, "all bits"},
      {int((h & ~0x7C000000u) | (1u << 26)), "a Graph's type bits"},
      {int((h & ~0x03FC0000u) | ((h + (1u << 18)) & 0x03FC0000u)), "another check value"},
      {int((h & ~0x0003FFFFu) | ((h + 1) & 0x0003FFFFu)), "the next slot"},
      {int(h & 0x0003FFFFu), "no type bits"},
  };
  for (const auto &c : invalid) EXPECT_EQ(IsFontHandleValid(c.handle), 0) << c.what;
  EXPECT_EQ(DeleteFontHandle(font), 0);
  EXPECT_EQ(IsFontHandleValid(font), 0);
  // A font made in the freed slot does not revive the old handle.
  const int again = CreateFontHandle(kFace, 20, 6, 0, 1, -1, 0);
  ASSERT_GE(again, 0);
  EXPECT_EQ(IsFontHandleValid(again), 1);
  if (again != font) {
    EXPECT_EQ(IsFontHandleValid(font), 0);
  }
  EXPECT_EQ(DeleteFontHandle(again), 0);
  EXPECT_EQ(IsFontHandleValid(again), 0);
  StopSoftware();
  EXPECT_EQ(IsFontHandleValid(again), 0);
  EXPECT_EQ(Memory_GetAllocCount(), blocks);
}

class FontEdge3D : public FrontEnd {};

// The edge glyphs' work planes in a texture cache are kept between glyphs and go with the font
// module: once it has ended, the heap's dump (which names each live block's file) lists no block of
// the glyph cache.
TEST_F(FontEdge3D, TheEdgeWorkPlanesGoWithTheFontModule) {
  const int font = CreateFontHandle(kFace, 32, 6, 1, 1, 2, 0);
  ASSERT_GE(font, 0);
  ASSERT_EQ(Font_GetHandleData(font)->TextureCache, 1);
  EXPECT_EQ(DrawTextWithFont(10, 10, L"W", 1, 0xFFFFFF, font, 0xFF0000), 0);
  DeleteFontHandle(font);
  SetLogOutputEnabled(1);
  Log_InitializeFile();
  const size_t start = testlog::ReadLog().size();
  ASSERT_EQ(Font_Terminate(), 0);
  Memory_DumpAlloc();
  const std::string dump = testlog::ReadLog().substr(start);
  ASSERT_EQ(Font_Initialize(), 0);
  ASSERT_NE(dump.find("Alloc memory dump"), std::string::npos);
  const size_t cache = dump.find("QnFontCache.cpp");
  EXPECT_EQ(cache, std::string::npos) << dump.substr(dump.rfind('\n', cache) + 1, 200);
}

TEST_F(FontEdge3D, AnEdgedLineMatchesGdiGlyphsWithTheirEdge) {
  const std::wstring text = L"Edge 文字";
  Clear(0, 0, 0, 255);
  const int font = CreateFontHandle(L"Noto Sans CJK JP", 16, 6, 1, 1, 1, 0);
  ASSERT_GE(font, 0);
  ASSERT_EQ(DrawTextWithFont(10, 30, text.c_str(), int(text.size()), 0xFFFFFF, font, 0xFF0000), 0);
  const std::vector<Rgba> screen = Screen();
  // The reference: each glyph's body from GDI, its edge the eight neighbours of every body pixel,
  // drawn glyph after glyph (edge, then body), one pixel in and two wider per glyph.
  std::vector<Rgba> want(size_t(kScreenWidth) * kScreenHeight, Rgba{0, 0, 0, 255});
  int pen = 10;
  for (wchar_t c : text) {
    const Reference glyph = RenderWithGdi(L"Noto Sans CJK JP", 16, 6, 0, SHIFTJIS_CHARSET, std::wstring(1, c), pen + 1, 31,
                                          kScreenWidth, kScreenHeight);
    for (int y = 1; y + 1 < kScreenHeight; ++y) {
      for (int x = 1; x + 1 < kScreenWidth; ++x) {
        bool edge = false;
        for (int dy = -1; dy <= 1 && !edge; ++dy) {
          for (int dx = -1; dx <= 1 && !edge; ++dx) edge = glyph.At(x + dx, y + dy) != 0;
        }
        if (edge && c != L' ') want[size_t(y) * kScreenWidth + x] = Rgba{255, 0, 0, 255};
      }
    }
    for (int y = 0; y < kScreenHeight; ++y) {
      for (int x = 0; x < kScreenWidth; ++x) {
        if (glyph.At(x, y)) want[size_t(y) * kScreenWidth + x] = Rgba{255, 255, 255, 255};
      }
    }
    pen += glyph.advance + 2;
  }
  EXPECT_EQ(Mismatches(screen, 0, 10, kScreenWidth, 50, [&](int x, int y) { return want[size_t(y) * kScreenWidth + x]; },
                       2, "edged glyph pixel", false),
            0);
  EXPECT_EQ(MeasureTextWidth(text.c_str(), int(text.size()), -1, font), pen - 10);
  DeleteFontHandle(font);
}

// Scaled text at an integer position steps by whole pixels: before each glyph the pen's advance and
// line offset are cut to whole pixels, and the glyph goes at its scaled offset from there. A font
// image four pixels square advancing 3, with a line spacing of 11, drawn at 1.25: the second glyph
// starts 3 (not 3.75) right of the first, the next line 13 (not 13.75) below; each is 5 pixels square.
// The pictures are those of the same Graph drawn scaled at those places.
class FontScaled3D : public SharedFrontEnd {};

TEST_F(FontScaled3D, ScaledTextAtAnIntegerPositionStepsByWholePixels) {
  const int graph = MakeGraph(4, 4, [](int, int) { return 0xFFFFFFFFu; }, false);
  const int font = CreateFontHandle(kFace, 16, 6, 0, 1, -1, 0);
  ASSERT_GE(font, 0);
  ASSERT_EQ(Font_GetHandleData(font)->TextureCache, 1);
  ASSERT_EQ(AddFontImage(font, L"A", graph, 0, 0, 3), 0);
  ASSERT_EQ(SetFontLineSpacing(11, font), 0);
  // The font's own glyphs stand half its internal leading (scaled, whole pixels) higher.
  const Reference metrics = RenderWithGdi(kFace, 16, 6, 0, SHIFTJIS_CHARSET, L"A", 0, 0, 1, 1);
  const float top = float(30 - int((metrics.internalLeading >> 1) * 1.25));
  Clear(0, 0, 0, 255);
  for (const auto &[left, down] : {std::pair{20.0f, 0.0f}, std::pair{23.0f, 0.0f}, std::pair{20.0f, 13.0f}}) {
    ASSERT_EQ(DrawGraphScaledF(left, top + down, left + 5.0f, top + down + 5.0f, graph, 1), 0);
  }
  const std::vector<Rgba> want = Screen();
  Clear(0, 0, 0, 255);
  ASSERT_EQ(DrawTextScaledWithFont(20, 30, 1.25, 1.25, L"AA\nA", 4, 0xFFFFFF, font, 0), 0);
  const std::vector<Rgba> screen = Screen();
  ASSERT_EQ(screen.size(), want.size());
  EXPECT_EQ(Mismatches(screen, 0, 0, 64, 64, [&](int x, int y) { return want[size_t(y) * kScreenWidth + x]; }, 0,
                       "scaled glyph pixel"),
            0);
  int lit = 0;
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 64; ++x) lit += want[size_t(y) * kScreenWidth + x].r != 0;
  }
  EXPECT_EQ(lit, 5 * 8 + 5 * 5);
  DeleteFontHandle(font);
}

}  // namespace
