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
#include "FontDataFile.h"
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

// A texture cache starts at 8 x 8 and doubles, width first, until it covers 85 % of the screen and
// holds 10 cells, or holds 2024 cells. On 1600 x 900 (limit 1224000 pixels) a cell of 24 stops at
// 2048 x 1024 (85 x 42 cells, cut to 2024), a cell of 16 already at 1024 x 512 (64 x 32). On 320 x 240
// (limit 65280) 256 x 256 is the first size over the limit; a cell of 200 needs 1024 x 512 for 10 cells.
TEST(FontCacheTexture, GrowsToCoverTheScreenOrHoldTheMostCells) {
  struct Case {
    int screenWidth, screenHeight, cell;
    int width, height, capacity, perColumn;
  };
  const Case cases[] = {
      {1600, 900, 24, 2048, 1024, 2024, 42}, {1600, 900, 16, 1024, 512, 2024, 32},
      {320, 240, 16, 256, 256, 256, 16},     {320, 240, 24, 256, 256, 100, 10},
      {320, 240, 200, 1024, 512, 10, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.screenWidth << " x " << c.screenHeight << ", cell " << c.cell);
    ASSERT_EQ(frontendtest::StartFrontEnd(c.screenWidth, c.screenHeight), 0);
    const std::vector<uint8_t> file = WriteFontData({{'A', 4, 4, 0, 0, 5, false}}, 0, 1, {}, c.cell);
    FONT_CREATE_SETTINGS settings;
    InitFontCreateSettings(&settings);
    const int font = LoadFontDataFromMemory(&settings, file.data(), int(file.size()), 0, -1, 0);
    FONT_HANDLE_DATA *data = Font_GetHandleData(font);
    EXPECT_NE(data, nullptr);
    if (data != nullptr) {
      EXPECT_EQ(data->TextureCache, 1);
      EXPECT_EQ(data->Base.CellSize, c.cell);
      EXPECT_EQ(data->CacheWidth, c.width);
      EXPECT_EQ(data->CacheHeight, c.height);
      EXPECT_EQ(data->Capacity, c.capacity);
      EXPECT_EQ(data->CellsPerColumn, c.perColumn);
      // The last usable entry sits at the foot of the last column; the one after it ends the ring.
      const FONT_GLYPH_ENTRY &last = data->Glyphs[c.capacity - 1];
      EXPECT_EQ(last.CellColumn, (c.capacity - 1) / c.perColumn);
      EXPECT_EQ(last.CellRow, (c.capacity - 1) % c.perColumn);
      EXPECT_EQ(data->Glyphs[c.capacity].CellIndex, -1);
    }
    DeleteFontHandle(font);
    frontendtest::StopFrontEnd();
  }
  Graphics_Screen_SetMainScreenSize(kScreenWidth, kScreenHeight);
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
