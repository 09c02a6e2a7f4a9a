// Font data files: a writer made here from the file format (header, LZ-packed header body with the
// character records and kerning pairs, one-bit, four-bit and eight-bit glyph images, packed or not)
// read back through the library into the memory cache and compared with the written pictures; the
// version and magic rules; and a seeded mutation run over guarded copies with no crash and nothing
// left allocated.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ByteDamage.h"
#include "FontTestSupport.h"
#include "GuardedBuffer.h"
#include "QnFont.h"
#include "QnGraphics.h"
#include "QnMemory.h"
#include "UqCodec.h"

using namespace fonttest;

namespace {

struct Glyph {
  uint32_t code;
  int width, height, drawX, drawY, advance;
  bool packed;
};

// Level of pixel (x, y) of a glyph in 0..15: a pattern that differs per code.
int Level(uint32_t code, int x, int y) { return int((code * 7 + x * 3 + y * 5) % 16); }

void Put32(std::vector<uint8_t> &v, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) v[at + i] = uint8_t(value >> (8 * i));
}

// format 0 one bit, 1 four bits, 2 eight bits.
std::vector<uint8_t> WriteFontData(const std::vector<Glyph> &glyphs, int format, int version,
                                   const std::vector<std::array<uint32_t, 3>> &kerning = {}, int cellSize = 16) {
  std::vector<uint8_t> images;
  std::vector<uint8_t> records;
  uint32_t decodeSize = 0;
  for (const Glyph &g : glyphs) {
    const int bits = format == 0 ? 1 : format == 1 ? 4 : 8;
    const uint32_t pitch = uint32_t((g.width * bits + 7) / 8);
    std::vector<uint8_t> image(size_t(pitch) * g.height, 0);
    for (int y = 0; y < g.height; ++y) {
      for (int x = 0; x < g.width; ++x) {
        const int v = Level(g.code, x, y);
        uint8_t &b = image[size_t(y) * pitch + x * bits / 8];
        if (format == 0) b |= uint8_t((v >= 8) << (7 - x % 8));
        else if (format == 1) b |= uint8_t(v << (x % 2 == 0 ? 4 : 0));
        else b = uint8_t(v * 17);
      }
    }
    std::vector<uint8_t> stored = g.packed ? UqCodec::EncodeLZ(image.data(), image.size()) : image;
    if (g.packed) decodeSize = std::max<uint32_t>(decodeSize, uint32_t(image.size()));
    std::vector<uint8_t> record(32, 0);
    Put32(record, 0, g.code);
    record[4] = g.packed;
    const int16_t fields[3] = {int16_t(g.drawX), int16_t(g.drawY), int16_t(g.advance)};
    std::memcpy(&record[6], fields, 6);
    const uint16_t size[2] = {uint16_t(g.width), uint16_t(g.height)};
    std::memcpy(&record[12], size, 4);
    Put32(record, 16, uint32_t(images.size()));
    Put32(record, 20, pitch);
    records.insert(records.end(), record.begin(), record.end());
    images.insert(images.end(), stored.begin(), stored.end());
  }
  std::vector<uint8_t> body(256, 0);
  const char16_t face[] = u"Writer Face";
  std::memcpy(body.data(), face, sizeof(face));
  std::vector<uint8_t> base(64, 0);
  base[0] = 6, base[2] = 16, base[4] = 16, base[14] = 0xFF, base[15] = 0xFF;
  base[10] = uint8_t(cellSize), base[11] = uint8_t(cellSize >> 8);
  Put32(base, 20, uint32_t(kerning.size()));
  if (version == 0) base.resize(20);
  body.insert(body.end(), base.begin(), base.end());
  std::vector<uint8_t> tail(68, 0);
  tail[0] = uint8_t(format);
  body.insert(body.end(), tail.begin(), tail.end());
  body.insert(body.end(), records.begin(), records.end());
  for (const auto &k : kerning) {
    std::vector<uint8_t> pair(16, 0);
    Put32(pair, 0, k[0]), Put32(pair, 4, k[1]), Put32(pair, 8, k[2]);
    body.insert(body.end(), pair.begin(), pair.end());
  }
  const std::vector<uint8_t> packedBody = UqCodec::EncodeLZ(body.data(), body.size());
  std::vector<uint8_t> file(24, 0);
  std::memcpy(file.data(), "FNTF", 4);
  file[4] = uint8_t(version);
  file.insert(file.end(), packedBody.begin(), packedBody.end());
  Put32(file, 8, uint32_t(file.size()));
  Put32(file, 12, decodeSize);
  Put32(file, 16, uint32_t(glyphs.size()));
  uint32_t above = 0;
  for (const Glyph &g : glyphs) above += g.code > 0xFFFF;
  Put32(file, 20, above);
  file.insert(file.end(), images.begin(), images.end());
  return file;
}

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
