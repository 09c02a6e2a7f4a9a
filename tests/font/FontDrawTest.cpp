// Text drawn through the library on the software path (the glyph cache in memory), compared with the
// same glyphs rendered by GDI in the test (the texture-cache side, shared with the Direct3D 9 suite,
// is in tests/common/TextDrawTest.cpp): the character spacing, font images given by narrow
// characters, the handles rebuilt after a screen change; and the dialog faces' Japanese glyphs.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "FrontEndTest.h"
#include "GlyphBits.h"
#include "FontTestSupport.h"
#include "QnFont.h"
#include "QnFontPrivate.h"
#include "QnGraphics.h"
#include "QnGraphicsFlip.h"
#include "QnHandle.h"
#include "QnLog.h"
#include "QnLogWin.h"
#include "QnMemory.h"
#include "QnWinAPI.h"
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

// A font's size reads back as created and its spacing as set; the spacing is added to every advance:
// each character stands where GDI's glyphs stand one advance plus the spacing after the one before.
TEST_F(FontDrawSoftware, SizeAndSpacingReadBackAndTheSpacingWidensEveryStep) {
  for (const int size : {12, 16, 24}) {
    const int font = CreateFontHandle(kFace, size, 6, 0, 1, -1, 0);
    ASSERT_GE(font, 0);
    EXPECT_EQ(GetFontSize(font), size);
    EXPECT_EQ(GetFontSpacing(font), 0) << "a new font has no extra spacing";
    DeleteFontHandle(font);
  }
  const int font = CreateFontHandle(kFace, 16, 6, 0, 1, -1, 0);
  ASSERT_GE(font, 0);
  const std::wstring text = L"AVB";
  std::vector<Reference> glyphs;
  for (const wchar_t c : text) glyphs.push_back(RenderWithGdi(kFace, 16, 6, 0, SHIFTJIS_CHARSET, std::wstring(1, c), 0, 0, 1, 1, false));
  for (const int spacing : {0, 3, 7, -2}) {
    SCOPED_TRACE(spacing);
    ASSERT_EQ(SetFontSpacing(spacing, font), 0);
    EXPECT_EQ(GetFontSpacing(font), spacing);
    int pen = 0, widest = 0;
    for (const Reference &g : glyphs) widest = std::max(widest, pen += g.advance + spacing);
    EXPECT_EQ(MeasureTextWidth(text.c_str(), int(text.size()), -1, font), widest);
    MemImg_Clear(&g_GraphicsSystem.SoftScreens[GRAPHICS_SOFT_SCREEN_MAIN], nullptr, 0);
    ASSERT_EQ(DrawTextWithFont(20, 30, text.c_str(), int(text.size()), 0xFFFFFF, font, 0), 0);
    std::vector<Reference> placed;
    pen = 20;
    for (size_t i = 0; i < text.size(); ++i) {
      placed.push_back(RenderWithGdi(kFace, 16, 6, 0, SHIFTJIS_CHARSET, text.substr(i, 1), pen, 30, kScreenWidth, kScreenHeight, false));
      pen += glyphs[i].advance + spacing;
    }
    int bad = 0, lit = 0;
    for (int y = 0; y < 70; ++y) {
      for (int x = 0; x < 120; ++x) {
        int want = 0;
        for (const Reference &r : placed) want = std::max(want, int(r.At(x, y)));
        const int got = int(Pixel(x, y) & 0xFF);
        lit += got != 0;
        if (std::abs(got - want) > 3 && ++bad <= 4) ADD_FAILURE() << "at " << x << "," << y << " got " << got << " want " << want;
      }
    }
    EXPECT_EQ(bad, 0);
    EXPECT_GT(lit, 20);
  }
  DeleteFontHandle(font);
  for (const int stale : {font, -1, 0x12345}) {
    EXPECT_EQ(GetFontSize(stale), -1) << stale;
    EXPECT_EQ(GetFontSpacing(stale), -1) << stale;
    EXPECT_EQ(SetFontSpacing(1, stale), -1) << stale;
  }
}

// A font image given by a character in the font's text encoding stands for that character: drawn as
// the Graph at its draw offset from the pen (the font's own glyphs are lifted by half its internal
// leading), advancing by its advance.
TEST_F(FontDrawSoftware, AFontImageGivenByANarrowCharacterDrawsForIt) {
  BASEIMAGE image;
  ASSERT_EQ(CreateXRGB8BaseImage(6, 9, &image), 0);
  auto colour = [](int x, int y) { return uint32_t(0x20 + x * 30) << 16 | uint32_t(0x10 + y * 20) << 8 | 0x80u; };
  for (int y = 0; y < 9; ++y) {
    for (int x = 0; x < 6; ++x) reinterpret_cast<uint32_t *>(static_cast<uint8_t *>(image.pixels) + int64_t(y) * image.pitch)[x] = colour(x, y);
  }
  const int graph = CreateGraphFromBaseImages(&image, nullptr, 0, 0);
  FreeBaseImage(&image);
  ASSERT_GE(graph, 0);
  struct Case {
    const char *what;
    int encoding;  // the font's text encoding override, -1 none (its charset's: code page 932)
    const char *character;
    const wchar_t *wide;
  };
  const Case cases[] = {
      {"code page 932", -1, "\x82\xa0", L"あ"},
      {"UTF-8", 65001, "\xe3\x81\x82", L"あ"},
      {"one byte", -1, "A", L"A"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const int font = CreateFontHandle(kFace, 16, 6, 0, 1, -1, 0);
    ASSERT_GE(font, 0);
    ASSERT_EQ(SetFontTextEncoding(c.encoding, font), 0);
    const Reference metrics = RenderWithGdi(kFace, 16, 6, 0, SHIFTJIS_CHARSET, L"A", 0, 0, 1, 1, false);
    ASSERT_EQ(AddFontImageA(font, c.character, graph, 2, 3, 11), 0);
    EXPECT_EQ(MeasureTextWidth(c.wide, 1, -1, font), 11);
    MemImg_Clear(&g_GraphicsSystem.SoftScreens[GRAPHICS_SOFT_SCREEN_MAIN], nullptr, 0);
    ASSERT_EQ(DrawTextWithFont(30, 40, c.wide, 1, 0xFFFFFF, font, 0), 0);
    const int left = 30 + 2, top = 40 - (metrics.internalLeading >> 1) + 3;
    int bad = 0;
    for (int y = 0; y < 80; ++y) {
      for (int x = 0; x < 80; ++x) {
        const bool inside = x >= left && x < left + 6 && y >= top && y < top + 9;
        const uint32_t want = inside ? colour(x - left, y - top) : 0;
        if (Pixel(x, y) != want && ++bad <= 4) ADD_FAILURE() << "at " << x << "," << y << " got " << std::hex << Pixel(x, y) << " want " << want;
      }
    }
    EXPECT_EQ(bad, 0);
    DeleteFontHandle(font);
    EXPECT_EQ(AddFontImageA(font, c.character, graph, 0, 0, 8), -1) << "a deleted font";
  }
  const int font = CreateFontHandle(kFace, 16, 6, 0, 1, -1, 0);
  EXPECT_EQ(AddFontImageA(font, nullptr, graph, 0, 0, 8), -1);
  DeleteFontHandle(font);
  DeleteAnyHandle(graph);
}

// Rebuilding the font handles (after a screen change) deletes every font and makes the default font
// again with its settings, its spacing applied again; it draws as before.
// A supersampled glyph that reaches above the line top (a negative top offset) keeps its rows there:
// the block grid is placed so that the top offset falls on a block edge below it, the draw row is
// that edge's block row, and the rows above the image in that block count as empty. Counts worked by
// hand for a solid 4 x 8 image in 4 x 4 blocks at top offsets -3, -4 and 1.
TEST_F(FontDrawSoftware, ASupersampledGlyphAboveTheLineTopKeepsItsRows) {
  const int font = CreateFontHandle(kFace, 16, 6, FONT_TYPE_ANTIALIASING_4X4, 1, -1, 0);
  ASSERT_GE(font, 0);
  FONT_HANDLE_DATA *data = Font_GetHandleData(font);
  ASSERT_NE(data, nullptr);
  ASSERT_EQ(data->TextureCache, 0);
  FONT_HANDLE_DATA *from = nullptr;
  int dx = 0, dy = 0;
  FONT_GLYPH_ENTRY *entry = Font_GetGlyph(data, 'A', 0, &from, &dx, &dy, 0, 0);
  ASSERT_NE(entry, nullptr);
  ASSERT_EQ(from, data);
  const uint8_t solid[8] = {0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0};
  const struct {
    int originY;
    int drawY;
    std::vector<int> counts;  // set bits of each block row
  } cases[] = {
      {-3, -1, {12, 16, 4}},
      {-4, -1, {16, 16}},
      {1, 0, {12, 16, 4}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.originY);
    ASSERT_EQ(Font_StoreGlyphImage(data, entry, 'A', 0, 0, FONT_IMAGE_1BIT_4X4, solid, 4, 8, 1, 0, c.originY, 8, 0), 0);
    EXPECT_EQ(entry->DrawY, c.drawY);
    ASSERT_EQ(size_t(entry->Height), c.counts.size());
    EXPECT_EQ(entry->Width, 1);
    const uint8_t *cell = data->MemoryCache + int64_t(entry->CellRow) * data->Base.CellSize * data->MemoryCachePitch;
    // The memory cache keeps a 17-level count less one (0 for none).
    for (size_t y = 0; y < c.counts.size(); ++y) EXPECT_EQ(cell[int64_t(y) * data->MemoryCachePitch], c.counts[y] - 1) << "row " << y;
  }
  DeleteFontHandle(font);
}

TEST_F(FontDrawSoftware, RebuildingTheHandlesKeepsTheDefaultFontAndDropsTheOthers) {
  ASSERT_EQ(SetDefaultFontSpacing(2), 0);
  const int before = GetDefaultFontHandle();
  ASSERT_GE(before, 0);
  wchar_t face[256] = {};
  int size = 0, thickness = 0, type = 0, charset = 0, edge = 0, italic = 0;
  ASSERT_EQ(GetFontState(face, &size, &thickness, before, &type, &charset, &edge, &italic), 0);
  const int other = CreateFontHandle(kFace, 20, 6, 0, 1, -1, 0);
  ASSERT_GE(other, 0);
  auto picture = [&] {
    MemImg_Clear(&g_GraphicsSystem.SoftScreens[GRAPHICS_SOFT_SCREEN_MAIN], nullptr, 0);
    EXPECT_EQ(DrawTextWithFont(8, 10, L"Ag", 2, 0xFFFFFF, -2, 0), 0);
    std::vector<uint32_t> pixels;
    for (int y = 0; y < 40; ++y) {
      for (int x = 0; x < 60; ++x) pixels.push_back(Pixel(x, y));
    }
    return pixels;
  };
  const std::vector<uint32_t> drawn = picture();

  EXPECT_EQ(Font_ReinitializeHandles(), 0);
  EXPECT_EQ(IsFontHandleValid(other), 0);
  EXPECT_EQ(GetFontSize(other), -1);
  const int after = GetDefaultFontHandle();
  ASSERT_GE(after, 0);
  EXPECT_EQ(IsFontHandleValid(after), 1);
  wchar_t faceAfter[256] = {};
  int sizeAfter = 0, thicknessAfter = 0, typeAfter = 0, charsetAfter = 0, edgeAfter = 0, italicAfter = 0;
  ASSERT_EQ(GetFontState(faceAfter, &sizeAfter, &thicknessAfter, after, &typeAfter, &charsetAfter, &edgeAfter, &italicAfter), 0);
  EXPECT_EQ(std::wstring(faceAfter), std::wstring(face));
  EXPECT_EQ(sizeAfter, size);
  EXPECT_EQ(thicknessAfter, thickness);
  EXPECT_EQ(typeAfter, type);
  EXPECT_EQ(charsetAfter, charset);
  EXPECT_EQ(edgeAfter, edge);
  EXPECT_EQ(italicAfter, italic);
  EXPECT_EQ(GetFontSpacing(after), 2);
  EXPECT_EQ(picture(), drawn);
  ASSERT_EQ(SetDefaultFontSpacing(0), 0);
}

HFONT WINAPI NoFont(int, int, int, int, int, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, LPCWSTR) { return nullptr; }
HFONT WINAPI NoFontA(int, int, int, int, int, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, LPCSTR) { return nullptr; }

// A device restore makes every font again under its old handle value, with its spacing, line spacing
// and text encoding but not its font images or substitution fonts; the default font stays the default
// however often it happens (no font is left over), and a default that is the bitmap fallback keeps
// its 8-pixel glyph pictures.
TEST_F(FontDrawSoftware, RestoringTheFontsKeepsEachHandleAndTheDefault) {
  const int standard = GetDefaultFontHandle();
  ASSERT_GT(standard, 0);
  const int font = CreateFontHandle(kFace, 16, 6, 0, 1, -1, 0);
  ASSERT_GE(font, 0);
  BASEIMAGE image;
  ASSERT_EQ(CreateXRGB8BaseImage(4, 4, &image), 0);
  const int graph = CreateGraphFromBaseImages(&image, nullptr, 0, 0);
  FreeBaseImage(&image);
  ASSERT_GE(graph, 0);
  ASSERT_EQ(SetFontSpacing(3, font), 0);
  ASSERT_EQ(SetFontLineSpacing(21, font), 0);
  ASSERT_EQ(SetFontTextEncoding(65001, font), 0);
  ASSERT_EQ(AddFontImage(font, L"A", graph, 0, 0, 40), 0);
  FONT_HANDLE_DATA *data = Font_GetHandleData(font);
  data->Substitutes[0] = {standard, 0, 0};  // no call adds one
  data->SubstituteCount = 1;
  EXPECT_EQ(MeasureTextWidth(L"A", 1, -1, font), 40 + 3);
  const int fonts = HandleManagerTable[HANDLE_TYPE_FONT].Num;
  for (int restore = 1; restore <= 3; ++restore) {
    SCOPED_TRACE(restore);
    ASSERT_EQ(RestoreAllFonts(), 0);
    EXPECT_EQ(GetDefaultFontHandle(), standard);
    EXPECT_EQ(HandleManagerTable[HANDLE_TYPE_FONT].Num, fonts);
  }
  ASSERT_EQ(IsFontHandleValid(font), 1);
  data = Font_GetHandleData(font);
  EXPECT_EQ(GetFontSpacing(font), 3);
  EXPECT_EQ(data->LineSpacingFlag, 1);
  EXPECT_EQ(data->LineSpacing, 21);
  EXPECT_EQ(GetFontTextEncoding(font), 65001);
  EXPECT_EQ(data->FontImageCount, 0);
  EXPECT_EQ(data->SubstituteCount, 0);
  const Reference a = RenderWithGdi(kFace, 16, 6, 0, SHIFTJIS_CHARSET, L"A", 0, 0, 1, 1, false);
  EXPECT_EQ(MeasureTextWidth(L"A", 1, -1, font), a.advance + 3) << "the font's own glyph, not the image";
  DeleteFontHandle(font);
  DeleteAnyHandle(graph);

  // No GDI font can be had: a new size makes the bitmap fallback the default.
  const auto wide = g_WinAPI.CreateFontW;
  const auto narrow = g_WinAPI.CreateFontA;
  g_WinAPI.CreateFontW = NoFont;
  g_WinAPI.CreateFontA = NoFontA;
  ASSERT_EQ(SetDefaultFontSize(17), 0);
  g_WinAPI.CreateFontW = wide;
  g_WinAPI.CreateFontA = narrow;
  const int fallback = GetDefaultFontHandle();
  ASSERT_GT(fallback, 0);
  EXPECT_EQ(MeasureTextWidth(L"Ag", 2, -1, -2), 16);
  const int withFallback = HandleManagerTable[HANDLE_TYPE_FONT].Num;
  ASSERT_EQ(RestoreAllFonts(), 0);
  EXPECT_EQ(GetDefaultFontHandle(), fallback);
  EXPECT_EQ(HandleManagerTable[HANDLE_TYPE_FONT].Num, withFallback);
  EXPECT_EQ(MeasureTextWidth(L"Ag", 2, -1, -2), 16);
}

// A negative size, thickness or edge size takes 16, 6 and 1; an edge size on a type without the edge
// bit is kept as 0.
TEST_F(FontDrawSoftware, NegativeSettingsTakeTheirDefaults) {
  struct Case {
    int size, thickness, type, edge;
    int wantSize, wantThickness, wantEdge;
  };
  const Case cases[] = {
      {-1, -1, 1, -1, 16, 6, 1},
      {-20, -3, 0, 2, 16, 6, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(int(&c - cases));
    const int font = CreateFontHandle(kFace, c.size, c.thickness, c.type, 1, c.edge, 0);
    ASSERT_GE(font, 0);
    int size = 0, thickness = 0, type = -1, charset = -1, edge = -1, italic = -1;
    ASSERT_EQ(GetFontState(nullptr, &size, &thickness, font, &type, &charset, &edge, &italic), 0);
    EXPECT_EQ(size, c.wantSize);
    EXPECT_EQ(thickness, c.wantThickness);
    EXPECT_EQ(edge, c.wantEdge);
    DeleteFontHandle(font);
  }
}

// Wine itemizes a letter and its selector as two items, more than the room the back end gives (one
// item and the end): this takes the text as one item, which the real shaper then shapes.
HRESULT WINAPI ItemizeAsOne(const WCHAR *, int units, int, const SCRIPT_CONTROL *, const SCRIPT_STATE *, SCRIPT_ITEM *items,
                            int *count) {
  items[0] = SCRIPT_ITEM{};
  items[1] = SCRIPT_ITEM{};
  items[1].iCharPos = units;
  *count = 1;
  return S_OK;
}

// "A" followed by U+E0100 is one character with a selector, cached in a cell of its own in the list
// of such glyphs, apart from "A" alone in its direct slot; looking either up again adds nothing.
TEST_F(FontDrawSoftware, AGlyphWithASelectorIsCachedApartFromItsBase) {
  struct Restore {
    decltype(&::ScriptItemize) saved;
    ~Restore() { g_WinAPI.ScriptItemize = saved; }
  } restore{g_WinAPI.ScriptItemize};
  g_WinAPI.ScriptItemize = ItemizeAsOne;
  const int font = CreateFontHandle(kFace, 16, 6, 0, 1, -1, 0);
  ASSERT_GE(font, 0);
  FONT_HANDLE_DATA *data = Font_GetHandleData(font);
  ASSERT_NE(data, nullptr);
  const uint32_t before = data->NextEntry;
  const int listed = data->OverflowCount;
  uint32_t codes[4] = {}, selectors[4] = {};
  int count = -1;
  ASSERT_EQ(Font_PrepareStringGlyphs(data, L"A\U000E0100A", -1, codes, selectors, &count), 0);
  ASSERT_EQ(count, 2);
  EXPECT_EQ(codes[0], uint32_t('A'));
  EXPECT_EQ(selectors[0], 0xE0100u);
  EXPECT_EQ(codes[1], uint32_t('A'));
  EXPECT_EQ(selectors[1], 0u);
  EXPECT_EQ(data->NextEntry, before + 2);
  ASSERT_EQ(data->OverflowCount, listed + 1);
  FONT_GLYPH_ENTRY *withSelector = data->Overflow[listed];
  EXPECT_EQ(withSelector->Code, uint32_t('A'));
  EXPECT_EQ(withSelector->Selector, 0xE0100u);
  EXPECT_EQ(withSelector->TableSlot, nullptr);
  ASSERT_EQ(data->Direct['A'].Present, 1);
  FONT_GLYPH_ENTRY *alone = data->Direct['A'].Entry;
  EXPECT_NE(alone, withSelector);
  EXPECT_EQ(alone->Selector, 0u);
  EXPECT_NE(alone->CellIndex, withSelector->CellIndex);
  FONT_HANDLE_DATA *from = nullptr;
  int dx = 0, dy = 0;
  EXPECT_EQ(Font_GetGlyph(data, 'A', 0xE0100, &from, &dx, &dy, 0, 0), withSelector);
  EXPECT_EQ(Font_GetGlyph(data, 'A', 0, &from, &dx, &dy, 0, 0), alone);
  EXPECT_EQ(data->NextEntry, before + 2);
  DeleteFontHandle(font);
}

// On an 8-bit screen a font asked for with the anti-alias bit is made without it; the other bits stay.
TEST(FontOn8BitScreen, TheAntiAliasBitIsCleared) {
  const int blocks = Memory_GetAllocCount();
  ASSERT_EQ(StartSoftware(kScreenWidth, kScreenHeight, 8), 0);
  ASSERT_EQ(GetScreenColorBits(), 8);
  struct Case {
    int asked, made;
  };
  const Case cases[] = {{0, 0}, {1, 1}, {2, 0}, {3, 1}, {18, 16}, {35, 33}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.asked);
    const int font = CreateFontHandle(kFace, 16, 6, c.asked, 1, 1, 0);
    EXPECT_GE(font, 0);
    int type = -1;
    EXPECT_EQ(GetFontState(nullptr, nullptr, nullptr, font, &type, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(type, c.made);
    DeleteFontHandle(font);
  }
  StopSoftware();
  EXPECT_EQ(Memory_GetAllocCount(), blocks);
}

// Before the font module runs, the default size reads as the size the default font will be made
// with (the editors lay their menus out by it), and a size set then is the size of the font the start
// makes; one set while the module runs replaces the default font at once.
TEST(DefaultFontSize, ASizeSetBeforeTheStartIsReadBeforeAndAfterIt) {
  ASSERT_EQ(g_Font.Initialized, 0);
  const int original = GetDefaultFontSize();
  EXPECT_GT(original, 0);
  ASSERT_EQ(SetDefaultFontSize(24), 0);
  EXPECT_EQ(GetDefaultFontSize(), 24);
  ASSERT_EQ(StartSoftware(kScreenWidth, kScreenHeight, 32), 0);
  const int made = GetDefaultFontHandle();
  EXPECT_EQ(GetFontSize(made), 24);
  EXPECT_EQ(GetDefaultFontSize(), 24);
  ASSERT_EQ(SetDefaultFontSize(20), 0);
  EXPECT_EQ(IsFontHandleValid(made), 0);
  EXPECT_EQ(GetFontSize(GetDefaultFontHandle()), 20);
  EXPECT_EQ(GetDefaultFontSize(), 20);
  StopSoftware();
  ASSERT_EQ(SetDefaultFontSize(original), 0);
  EXPECT_EQ(GetDefaultFontSize(), original);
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
