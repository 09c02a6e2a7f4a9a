// Font data files written from the file format (FontDataFile.h) read back through the library into
// the memory cache and compared with the written pictures; the version and magic rules; the glyph
// list above 0xFFFF and the ring of cells; and a seeded mutation run over guarded copies with no
// crash and nothing left allocated.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ByteDamage.h"
#include "FontDataFile.h"
#include "FontTestSupport.h"
#include "GuardedBuffer.h"
#include "QnFont.h"
#include "QnGraphics.h"
#include "QnMemory.h"

using namespace fonttest;

namespace {

class FontDataTest : public testing::Test {
 protected:
  void SetUp() override {
    blocks = Memory_GetAllocCount();
    ASSERT_EQ(StartSoftware(320, 240, 32), 0);
  }
  void TearDown() override {
    StopSoftware();
    EXPECT_EQ(Memory_GetAllocCount(), blocks);
  }
  static int Load(const std::vector<uint8_t> &file) {
    FONT_CREATE_SETTINGS settings;
    InitFontCreateSettings(&settings);
    return LoadFontDataFromMemory(&settings, file.data(), int(file.size()), 0, -1, 0);
  }
  int blocks = 0;
};

TEST_F(FontDataTest, GlyphsReadBackAsWrittenInEveryImageFormat) {
  const std::vector<Glyph> glyphs = {{'A', 7, 9, 1, 2, 9, false}, {'B', 10, 12, 0, 1, 11, true},
                                     {0x3042, 12, 11, 2, 3, 14, true}, {0x1F600, 5, 6, 0, 0, 6, false},
                                     {' ', 0, 0, 0, 0, 5, false}};
  for (int format = 0; format < 3; ++format) {
    SCOPED_TRACE(format);
    const int font = Load(WriteFontData(glyphs, format, 1, {{'A', 'B', uint32_t(-2)}}));
    ASSERT_GE(font, 0);
    FONT_HANDLE_DATA *data = Font_GetHandleData(font);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->TextureCache, 0);
    EXPECT_EQ(data->Type, format == 0 ? 0u : format == 1 ? 18u : 34u);
    EXPECT_EQ(MeasureTextWidth(L"AB \U0001F600", 0, -1, font), 9 - 2 + 11 + 5 + 6);
    for (const Glyph &g : glyphs) {
      FONT_HANDLE_DATA *from = nullptr;
      int dx = 0, dy = 0;
      const FONT_GLYPH_ENTRY *e = Font_GetGlyph(data, g.code, 0, &from, &dx, &dy, 0, 0);
      ASSERT_NE(e, nullptr) << g.code;
      EXPECT_EQ(e->Advance, g.advance);
      EXPECT_EQ(e->Width, g.width);
      if (g.width == 0) continue;
      const uint8_t *cell = data->MemoryCache + int64_t(e->CellRow) * data->Base.CellSize * data->MemoryCachePitch;
      int bad = 0;
      for (int y = 0; y < g.height; ++y) {
        for (int x = 0; x < g.width; ++x) {
          const int v = Level(g.code, x, y);
          int want, got;
          if (format == 0) {
            want = v >= 8;
            got = cell[y * data->MemoryCachePitch + x / 8] >> (7 - x % 8) & 1;
          } else {
            // Four bits: levels 0..15 become 17 levels (0, 2..16), stored less one; eight bits: 16 x v / 255.
            const int level = format == 1 ? (v == 0 ? 0 : v + 1) : 16 * (v * 17) / 255;
            want = level == 0 ? 0 : level - 1;
            got = cell[y * data->MemoryCachePitch + x];
          }
          bad += want != got;
        }
      }
      EXPECT_EQ(bad, 0) << g.code;
    }
    // A character with a variation selector is never found in a font data font.
    FONT_HANDLE_DATA *from = nullptr;
    int dx = 0, dy = 0;
    EXPECT_EQ(Font_GetGlyph(data, 'A', 0xE0100, &from, &dx, &dy, 0, 0), nullptr);
    DeleteFontHandle(font);
  }
}

TEST_F(FontDataTest, VersionAndMagicRules) {
  const std::vector<Glyph> glyphs = {{'A', 4, 4, 0, 0, 5, false}};
  const int v0 = Load(WriteFontData(glyphs, 0, 0));
  ASSERT_GE(v0, 0);
  EXPECT_EQ(Font_GetHandleData(v0)->Base.KerningPairCount, 0u);
  EXPECT_EQ(MeasureTextWidth(L"AA", 0, -1, v0), 10);
  DeleteFontHandle(v0);
  std::vector<uint8_t> v2 = WriteFontData(glyphs, 0, 1);
  v2[4] = 2;
  EXPECT_EQ(Load(v2), -1);
  std::vector<uint8_t> magic = WriteFontData(glyphs, 0, 1);
  magic[0] = 'G';
  EXPECT_EQ(Load(magic), -1);
  EXPECT_EQ(HandleManagerTable[HANDLE_TYPE_FONT].Num, 1);  // only the default font
}

// Every record above 0xFFFF is entered in the overflow table, also one whose code no character can
// have (above 0x10FFFF): the file reads, and its other glyphs with it.
TEST_F(FontDataTest, RecordsAbove0xFFFFGoToTheOverflowTableWhateverTheirCode) {
  const std::vector<Glyph> glyphs = {{'A', 4, 5, 0, 0, 6, false}, {0x1F600, 5, 5, 0, 0, 7, true},
                                     {0x110000, 3, 3, 0, 0, 9, false}, {0xFFFFFFFF, 3, 3, 0, 0, 9, true}};
  const int font = Load(WriteFontData(glyphs, 1, 1));
  ASSERT_GE(font, 0);
  FONT_HANDLE_DATA *data = Font_GetHandleData(font);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->OverflowCharCount, 3);
  EXPECT_EQ(MeasureTextWidth(L"A\U0001F600A", 0, -1, font), 6 + 7 + 6);
  DeleteFontHandle(font);
}

// A font holds 256 distinct font images: the 257th character is refused, while an image added again
// for a character that has one replaces it. A substitution handle not in the list is not removed.
TEST_F(FontDataTest, FontImagesStopAt256AndReplaceTheirOwnCharacter) {
  const int font = Load(WriteFontData({}, 0, 1));
  ASSERT_GE(font, 0);
  for (wchar_t n = 0; n < 256; ++n) {
    const wchar_t character[2] = {wchar_t(0x4E00 + n), 0};
    ASSERT_EQ(AddFontImage(font, character, -1, 0, 0, 5), 0) << int(n);
  }
  EXPECT_EQ(AddFontImage(font, L"\x4F00", -1, 0, 0, 5), -1);
  EXPECT_EQ(AddFontImage(font, L"\x4E00", -1, 0, 0, 9), 0);
  FONT_HANDLE_DATA *data = Font_GetHandleData(font);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->FontImageCount, 256);
  EXPECT_EQ(MeasureTextWidth(L"\x4E00\x4E01\x4F00", 3, -1, font), 9 + 5 + 0);

  data->Substitutes[0] = {font, 0, 0};  // no call adds one
  data->SubstituteCount = 1;
  EXPECT_EQ(RemoveSubstitutionFont(font, font + 1), -1);
  EXPECT_EQ(data->SubstituteCount, 1);
  EXPECT_EQ(data->Substitutes[0].Font, font);
  EXPECT_EQ(RemoveSubstitutionFont(font, font), 0);
  EXPECT_EQ(data->SubstituteCount, 0);
  DeleteFontHandle(font);
}

// Without a capacity setting the memory cache takes as many cells as 0x50000 bytes of cell squares
// hold, but at least 20: 1280 cells of 16, 20 (not 13) of 200.
TEST_F(FontDataTest, TheMemoryCacheHolds0x50000OverTheCellSquareAtLeast20) {
  for (const auto &[cell, capacity] : {std::pair{16, 1280}, std::pair{200, 20}}) {
    SCOPED_TRACE(cell);
    const int font = Load(WriteFontData({}, 0, 1, {}, cell));
    ASSERT_GE(font, 0);
    FONT_HANDLE_DATA *data = Font_GetHandleData(font);
    ASSERT_NE(data, nullptr);
    ASSERT_EQ(data->TextureCache, 0);
    EXPECT_EQ(data->Base.CellSize, cell);
    EXPECT_EQ(data->Capacity, capacity);
    EXPECT_EQ(data->CellsPerColumn, capacity);
    DeleteFontHandle(font);
  }
}

// Glyphs above 0xFFFF are listed apart, at most 1024 of them: the 1025th drops the oldest from the
// list (its entry no longer valid, its cell left in the ring), and asking for the dropped one again
// renders it into the next cell and drops the then oldest.
TEST_F(FontDataTest, The1025thGlyphAbove0xFFFFDropsTheOldestFromTheList) {
  std::vector<Glyph> glyphs;
  for (uint32_t c = 0x10000; c <= 0x10400; ++c) glyphs.push_back({c, 0, 0, 0, 0, 5, false});
  const int font = Load(WriteFontData(glyphs, 0, 1));
  ASSERT_GE(font, 0);
  FONT_HANDLE_DATA *data = Font_GetHandleData(font);
  ASSERT_NE(data, nullptr);
  ASSERT_EQ(data->Capacity, 1280);  // room for all of them: no cell is reused here
  FONT_HANDLE_DATA *from = nullptr;
  int dx = 0, dy = 0;
  for (uint32_t c = 0x10000; c < 0x10400; ++c) ASSERT_NE(Font_GetGlyph(data, c, 0, &from, &dx, &dy, 0, 0), nullptr) << c;
  EXPECT_EQ(data->OverflowCount, 1024);
  EXPECT_EQ(Font_GetGlyph(data, 0x10400, 0, &from, &dx, &dy, 0, 0), &data->Glyphs[1024]);
  EXPECT_EQ(data->OverflowCount, 1024);
  EXPECT_EQ(data->Glyphs[0].Valid, 0);
  EXPECT_EQ(data->Glyphs[0].Code, 0x10000u);
  EXPECT_EQ(data->Overflow[0], &data->Glyphs[1]);
  EXPECT_EQ(data->Overflow[1023], &data->Glyphs[1024]);
  EXPECT_EQ(data->NextEntry, 1025u);

  EXPECT_EQ(Font_GetGlyph(data, 0x10000, 0, &from, &dx, &dy, 0, 0), &data->Glyphs[1025]);
  EXPECT_EQ(data->Glyphs[1].Valid, 0);
  EXPECT_EQ(data->OverflowCount, 1024);
  EXPECT_EQ(data->Overflow[0], &data->Glyphs[2]);
  EXPECT_EQ(data->Overflow[1023], &data->Glyphs[1025]);
  // Still listed: found without a new cell.
  EXPECT_EQ(Font_GetGlyph(data, 0x10002, 0, &from, &dx, &dy, 0, 0), &data->Glyphs[2]);
  EXPECT_EQ(data->NextEntry, 1026u);
  DeleteFontHandle(font);
}

// Cells are handed out in ring order: once all 20 cells of a cell of 200 are used, the next glyph
// takes the cell of the one added first, however recently that one was looked up, and the cell then
// holds the new glyph's picture. A reused cell's glyph above 0xFFFF leaves the list.
TEST_F(FontDataTest, AFullCacheReusesTheCellAddedLongestAgo) {
  std::vector<Glyph> glyphs = {{0x1F600, 5, 6, 0, 0, 6, false}};
  for (uint32_t c = 'A'; c <= 'Z'; ++c) glyphs.push_back({c, 4 + int(c % 5), 7, 0, 1, 10, c % 2 == 0});
  const int font = Load(WriteFontData(glyphs, 2, 1, {}, 200));
  ASSERT_GE(font, 0);
  FONT_HANDLE_DATA *data = Font_GetHandleData(font);
  ASSERT_NE(data, nullptr);
  ASSERT_EQ(data->Capacity, 20);
  FONT_HANDLE_DATA *from = nullptr;
  int dx = 0, dy = 0;
  auto get = [&](uint32_t code) { return Font_GetGlyph(data, code, 0, &from, &dx, &dy, 0, 0); };
  // Cell 0 the face, cells 1 to 19 'A' to 'S'.
  ASSERT_EQ(get(0x1F600), &data->Glyphs[0]);
  for (uint32_t c = 'A'; c <= 'S'; ++c) ASSERT_EQ(get(c), &data->Glyphs[c - 'A' + 1]) << char(c);
  EXPECT_EQ(data->NextEntry, 0u);
  EXPECT_EQ(data->OverflowCount, 1);
  EXPECT_EQ(get(0x1F600), &data->Glyphs[0]);  // a lookup, not an add

  struct Step {
    uint32_t code;
    int cell;
    uint32_t replaced;
    int listed;  // glyphs above 0xFFFF in the list afterwards
  };
  const Step steps[] = {{'T', 0, 0x1F600, 0}, {'U', 1, 'A', 0}, {0x1F600, 2, 'B', 1}, {'A', 3, 'C', 1}};
  for (const Step &s : steps) {
    SCOPED_TRACE(s.code);
    FONT_GLYPH_ENTRY *e = get(s.code);
    ASSERT_EQ(e, &data->Glyphs[s.cell]);
    EXPECT_EQ(e->Code, s.code);
    EXPECT_EQ(e->CellRow, s.cell);
    EXPECT_EQ(data->NextEntry, uint32_t(s.cell + 1));
    if (s.replaced <= 0xFFFF) {
      EXPECT_EQ(data->Direct[s.replaced].Present, 0);
    }
    EXPECT_EQ(data->OverflowCount, s.listed);
    const Glyph &g = *std::find_if(glyphs.begin(), glyphs.end(), [&](const Glyph &x) { return x.code == s.code; });
    const uint8_t *cell = data->MemoryCache + int64_t(s.cell) * 200 * data->MemoryCachePitch;
    int bad = 0;
    for (int y = 0; y < g.height; ++y) {
      for (int x = 0; x < g.width; ++x) {
        const int level = 16 * (Level(s.code, x, y) * 17) / 255;
        bad += cell[y * data->MemoryCachePitch + x] != (level == 0 ? 0 : level - 1);
      }
    }
    EXPECT_EQ(bad, 0);
  }
  EXPECT_EQ(data->Overflow[0], &data->Glyphs[2]);
  EXPECT_EQ(data->Direct['T'].Entry, &data->Glyphs[0]);
  DeleteFontHandle(font);
}

// A surrogate without its partner is a character of its own: a high one takes in nothing after it.
TEST_F(FontDataTest, LoneSurrogatesAreCharactersOfTheirOwn) {
  const int font = Load(WriteFontData({{'A', 4, 5, 0, 0, 6, false}}, 0, 1));
  ASSERT_GE(font, 0);
  FONT_HANDLE_DATA *data = Font_GetHandleData(font);
  ASSERT_NE(data, nullptr);
  struct Case {
    std::u16string text;
    std::vector<uint32_t> codes;
  };
  const Case cases[] = {
      {{0xD800, u'A'}, {0xD800, 'A'}},
      {{u'A', 0xDC00, 0xD83D, 0xDE00}, {'A', 0xDC00, 0x1F600}},
      {{0xD83D, 0xD83D, 0xDE00}, {0xD83D, 0x1F600}},
      {{u'A', 0xDBFF}, {'A', 0xDBFF}},
  };
  for (const Case &c : cases) {
    uint32_t codes[8] = {}, selectors[8] = {};
    int count = -1;
    ASSERT_EQ(Font_PrepareStringGlyphs(data, reinterpret_cast<const wchar_t *>(c.text.c_str()), int(c.text.size()), codes,
                                       selectors, &count),
              0);
    EXPECT_EQ(std::vector<uint32_t>(codes, codes + std::max(count, 0)), c.codes) << int(&c - cases);
  }
  DeleteFontHandle(font);
}

TEST_F(FontDataTest, MutatedFilesFailCleanlyOrReadWithinTheirBounds) {
  std::vector<Glyph> glyphs;
  for (uint32_t c = 'A'; c < 'A' + 12; ++c) glyphs.push_back({c, int(3 + c % 9), int(4 + c % 7), 0, 1, 10, c % 2 == 0});
  glyphs.push_back({0x20000, 6, 6, 0, 0, 7, true});
  std::mt19937 random(23);
  damagedfiles::DamageSpec spec;
  spec.maxEdits = 6;
  using damagedfiles::Edit;
  spec.edits = {Edit::Byte, Edit::Bit, Edit::Word, Edit::Cut, Edit::Extreme};
  int loaded = 0;
  for (int round = 0; round < 600; ++round) {
    const std::vector<uint8_t> file = WriteFontData(glyphs, round % 3, round % 5 == 0 ? 0 : 1, {{'A', 'C', 3}});
    uqtest::GuardedBuffer guarded(damagedfiles::Damage(file, random, spec));
    FONT_CREATE_SETTINGS settings;
    InitFontCreateSettings(&settings);
    const int font = LoadFontDataFromMemory(&settings, guarded.data(), int(guarded.size()), round % 7 == 0 ? 2 : 0, -1, 0);
    if (font < 0) continue;
    ++loaded;
    MeasureTextWidth(L"ABCDEFGHIJKLMN\U00020000", 0, -1, font);
    DeleteFontHandle(font);
  }
  EXPECT_GT(loaded, 0);
}

}  // namespace
