// Font module, glyph cache: the cache's cell geometry, its texture or memory image, the glyph
// entries with the direct table and the overflow list, the lookup with its fall-back to the
// substitution fonts, the batch add, the string preparation, the ring reuse of cells, the texture
// update, and the transfer of one rendered glyph into its cell (level conversion, supersampling,
// edge growth, the cache pixel writers). Every write stays inside the glyph's cell.
// Calls the system half (QnPlatform), the Graph calls of the graphics front end and the LZ decoder.

#include "QnFont.h"
#include "QnFontPrivate.h"
#include "QnPlatform.h"

#include "QnArchive_.h"
#include "QnChar.h"
#include "QnGraphics.h"
#include "QnGraphicsCreate.h"
#include "QnGraphicsDispatch.h"
#include "QnLog.h"
#include "QnMemory.h"

#include <algorithm>
#include <cstring>
#include <cwchar>

// ---- Constants -----------------------------------------------------------------------------------

static constexpr int FONT_TEXTURE_LIMIT = 8192;
// On a 640x480 screen the limit is 307200 * 85 / 100 = 261120 pixels, so the doubling in
// CreateFontToHandle goes past 512x256 and stops at 512x512 (262144). With cells of 24 that gives
// 21 * 21 = 441 glyphs.
static constexpr int FONT_CACHE_SCREEN_PERCENT = 85;
// Divided by the cell's pixel count, not by its bytes: a cell of 16 gives 327680 / 256 = 1280
// glyphs whatever the bit depth. Above a cell size of 128 the minimum of 20 takes over.
static constexpr int FONT_MEMORY_CACHE_BYTES = 0x50000;
static constexpr int FONT_MEMORY_CACHE_MIN = 20;
// Lets the texture grow past the screen limit until ten cells fit. An explicit CacheCapacity
// replaces both conditions.
static constexpr int FONT_MIN_TEXTURE_CELLS = 10;

// Edge patterns of sizes 1 to 4, rows of 9 (1: part of the pattern, centre at (E, E)).
static const uint8_t FONT_EDGE_PATTERNS[4][9][9] = {
    {{0, 1, 0}, {1, 1, 1}, {0, 1, 0}},
    {{0, 1, 1, 1, 0}, {1, 1, 1, 1, 1}, {1, 1, 1, 1, 1}, {1, 1, 1, 1, 1}, {0, 1, 1, 1, 0}},
    {{0, 0, 0, 1, 0, 0, 0},
     {0, 1, 1, 1, 1, 1, 0},
     {0, 1, 1, 1, 1, 1, 0},
     {1, 1, 1, 1, 1, 1, 1},
     {0, 1, 1, 1, 1, 1, 0},
     {0, 1, 1, 1, 1, 1, 0},
     {0, 0, 0, 1, 0, 0, 0}},
    {{0, 0, 1, 1, 1, 1, 1, 0, 0},
     {0, 1, 1, 1, 1, 1, 1, 1, 0},
     {1, 1, 1, 1, 1, 1, 1, 1, 1},
     {1, 1, 1, 1, 1, 1, 1, 1, 1},
     {1, 1, 1, 1, 1, 1, 1, 1, 1},
     {1, 1, 1, 1, 1, 1, 1, 1, 1},
     {1, 1, 1, 1, 1, 1, 1, 1, 1},
     {0, 1, 1, 1, 1, 1, 1, 1, 0},
     {0, 0, 1, 1, 1, 1, 1, 0, 0}},
};

// ---- State ---------------------------------------------------------------------------------------

// The string preparation's work arrays for strings up to FONT_STRING_LOCAL_UNITS units.
static uint32_t g_PrepareCodes[FONT_STRING_LOCAL_UNITS];
static uint32_t g_PrepareSelectors[FONT_STRING_LOCAL_UNITS];
static uint32_t g_CollectCodes[FONT_STRING_LOCAL_UNITS];
static uint32_t g_CollectSelectors[FONT_STRING_LOCAL_UNITS];
// Direct slots that Font_PrepareStringGlyphs marks for the length of its collecting pass and then
// has to unmark.
static FONT_GLYPH_SLOT *g_CollectSlots[FONT_STRING_LOCAL_UNITS];

// Level planes of an edge glyph in a texture cache (body and edge, one byte each).
static uint8_t *g_EdgePlanes = nullptr;
// Size of the block behind g_EdgePlanes. It grows on demand and goes back to 0 in
// Font_ReleaseCacheScratch, so the next edge glyph allocates again.
static int64_t g_EdgePlanesBytes = 0;

// ---- Internal functions: tables and entries ------------------------------------------------------

static bool Font_IsAntialiased(uint32_t type) { return (type & FONT_TYPE_ANTIALIASING) != 0; }
static bool Font_HasEdge(uint32_t type) { return (type & FONT_TYPE_EDGE) != 0; }

// Takes an entry out of whichever index lists it. TableSlot decides: set means the direct table,
// null means the overflow list, which is searched and closed up so that it stays ordered from
// oldest to newest.
static void Font_Unregister(FONT_HANDLE_DATA *font, FONT_GLYPH_ENTRY *entry) {
  if (entry->TableSlot != nullptr) {
    // The slot may meanwhile belong to another entry holding the same code. Clearing it then would
    // hide a glyph that is still good.
    if (entry->TableSlot->Entry == entry) {
      entry->TableSlot->Present = 0;
      entry->TableSlot->Entry = nullptr;
    }
    entry->TableSlot = nullptr;
  } else {
    for (int i = 0; i < font->OverflowCount; ++i) {
      if (font->Overflow[i] != entry) continue;
      std::memmove(&font->Overflow[i], &font->Overflow[i + 1], sizeof(font->Overflow[0]) * (font->OverflowCount - i - 1));
      --font->OverflowCount;
      break;
    }
  }
  entry->Valid = 0;
}

// Makes a finished entry findable. Plain characters up to U+FFFF get their own slot in the direct
// table; higher codes and those with a selector are appended to the overflow list. An entry
// already listed must go through Font_Unregister first, or the list would hold it twice.
static void Font_Register(FONT_HANDLE_DATA *font, FONT_GLYPH_ENTRY *entry) {
  if (entry->Code <= 0xFFFF && entry->Selector == 0) {
    FONT_GLYPH_SLOT *slot = &font->Direct[entry->Code];
    slot->Present = 1;
    slot->Entry = entry;
    entry->TableSlot = slot;
  } else {
    entry->TableSlot = nullptr;
    if (font->OverflowCount >= FONT_OVERFLOW_GLYPHS) {
      // The oldest other glyph leaves the list; its cell stays in the ring and is rendered again when needed.
      int drop = font->Overflow[0] != entry ? 0 : 1;
      // Clearing Valid tells Font_StoreGlyphImage that the entry is no longer listed, so it skips
      // Font_Unregister when the ring reaches this cell again.
      font->Overflow[drop]->Valid = 0;
      std::memmove(&font->Overflow[drop], &font->Overflow[drop + 1], sizeof(font->Overflow[0]) * (font->OverflowCount - drop - 1));
      --font->OverflowCount;
    }
    font->Overflow[font->OverflowCount++] = entry;
  }
  entry->Valid = 1;
  entry->FontImage = 0;
}

// Points the entry at its run of pairs inside the font's own array; nothing is copied, so that
// array has to outlive the entry. The run is contiguous because the pairs are sorted by their
// first code, which lets the search end at the first match.
static void Font_FindKerning(const FONT_HANDLE_DATA *font, FONT_GLYPH_ENTRY *entry) {
  entry->Kerning = nullptr;
  entry->KerningCount = 0;
  if (font->Kerning == nullptr) return;
  const uint32_t count = font->Base.KerningPairCount;
  for (uint32_t i = 0; i < count; ++i) {
    if (font->Kerning[i].First != entry->Code) continue;
    entry->Kerning = &font->Kerning[i];
    uint32_t n = 0;
    while (i + n < count && font->Kerning[i + n].First == entry->Code) ++n;
    entry->KerningCount = n;
    return;
  }
}

// Collects changed cells in one bounding rectangle, right and bottom exclusive. With a cell of 16,
// cells (0, 0) and (2, 1) give {0, 0, 48, 32}; the unchanged cells in between are sent along,
// which costs time but does not alter them.
static void Font_AddUpdateRect(FONT_HANDLE_DATA *font, int column, int row) {
  const int cell = font->Base.CellSize;
  const RECT_I32 rect = {column * cell, row * cell, column * cell + cell, row * cell + cell};
  if (!font->UpdateFlag) {
    font->UpdateRect = rect;
    font->UpdateFlag = 1;
    return;
  }
  RECT_I32 &u = font->UpdateRect;
  u.left = std::min(u.left, rect.left);
  u.top = std::min(u.top, rect.top);
  u.right = std::max(u.right, rect.right);
  u.bottom = std::max(u.bottom, rect.bottom);
}

// ---- Internal functions: glyph transfer ----------------------------------------------------------

// A glyph image in level form: v(x, y) from 0 to Max; reads outside the image give 0.
struct FONT_LEVELS {
  // Borrowed pointer: either the caller's image or the font's work buffer, so a FONT_LEVELS must
  // not be kept beyond the transfer of its glyph.
  const uint8_t *Data;
  int Pitch;
  int Width, Height;
  int Form;  // FONT_IMAGE_1BIT, FONT_IMAGE_BYTE_COVERED, FONT_IMAGE_LEVEL17/65/256
  int Max;

  // The bounds check is what lets Font_ToLevels sample blocks that stick out of the image. One-bit
  // rows have the leftmost pixel in the top bit: x = 10 reads byte 1, shifted right by 5.
  int Get(int x, int y) const {
    if (x < 0 || y < 0 || x >= Width || y >= Height) return 0;
    const uint8_t *row = Data + int64_t(y) * Pitch;
    switch (Form) {
      case FONT_IMAGE_1BIT: return (row[x >> 3] >> (7 - (x & 7))) & 1;
      case FONT_IMAGE_BYTE_COVERED: return row[x] != 0 ? 1 : 0;
      default: return row[x] > Max ? Max : row[x];
    }
  }
};

// The forms are named by their number of levels, so the highest value is one less: 16 for LEVEL17.
// LEVEL256 ends at 255, and the remaining forms are plain on or off.
static int Font_LevelMax(int form) {
  switch (form) {
    case FONT_IMAGE_LEVEL17: return 16;
    case FONT_IMAGE_LEVEL65: return 64;
    case FONT_IMAGE_LEVEL256: return 255;
    default: return 1;
  }
}

// The 8-bit coverage of a level by the form's rule.
static int Font_Coverage(int form, int v) {
  if (v <= 0) return 0;
  switch (form) {
    // Level 1 gives 15 and level 16 gives 255; level 0 has already returned above, so the result
    // cannot go negative.
    case FONT_IMAGE_LEVEL17: return 16 * v - 1;
    case FONT_IMAGE_LEVEL65: return 4 * (v - 1);
    case FONT_IMAGE_LEVEL256: return v;
    default: return 255;
  }
}

// Converts the input to a level form in buffer (width x height bytes) when it needs converting.
static FONT_LEVELS Font_ToLevels(FONT_HANDLE_DATA *font, int type, const uint8_t *image, int inWidth, int inHeight,
                                 int pitch, int h, int blockOffsetY, int width, int height, uint8_t *buffer) {
  // The target decides the resolution. The memory cache is limited to 17 levels, a 32-bit texture
  // gets as many as the input offers, and 1-bit supersampled input for a 16-bit texture is reduced
  // to 17.
  const bool texture = font->TextureCache != 0;
  const bool cache32 = texture && font->CacheBitDepth == 32;
  FONT_LEVELS in = {image, pitch, inWidth, inHeight, type, Font_LevelMax(type)};
  // Converted levels are packed without row padding, so buffer needs width * height bytes.
  // Font_StoreGlyphImage ensures this by limiting both to less than the cell size, while the work
  // buffer is (cell + 4) squared.
  auto makeOut = [&](int form) { return FONT_LEVELS{buffer, width, width, height, form, Font_LevelMax(form)}; };
  switch (type) {
    case FONT_IMAGE_4BIT: {
      FONT_LEVELS out = makeOut(texture ? FONT_IMAGE_LEVEL65 : FONT_IMAGE_LEVEL17);
      const uint8_t *table = texture ? g_FontTables.Level4To65 : g_FontTables.Level4To17;
      for (int y = 0; y < height; ++y) {
        const uint8_t *row = image + int64_t(y) * pitch;
        // Two pixels share a byte, the left one in the high half: x = 0 takes bits 4 to 7 and x =
        // 1 bits 0 to 3.
        for (int x = 0; x < width; ++x) buffer[y * width + x] = table[(row[x >> 1] >> ((x & 1) ? 0 : 4)) & 15];
      }
      return out;
    }
    case FONT_IMAGE_LEVEL65:
    case FONT_IMAGE_LEVEL256: {
      if (texture) return in;
      FONT_LEVELS out = makeOut(FONT_IMAGE_LEVEL17);
      for (int y = 0; y < height; ++y) {
        const uint8_t *row = image + int64_t(y) * pitch;
        for (int x = 0; x < width; ++x) {
          // Both ways end at 16: 64 >> 2 for LEVEL65 and 16 * 255 / 255 for LEVEL256. The min
          // keeps a byte above 64 from giving a level above 16.
          buffer[y * width + x] = type == FONT_IMAGE_LEVEL65 ? uint8_t(std::min<int>(row[x], 64) >> 2) : g_FontTables.Level8To17[row[x]];
        }
      }
      return out;
    }
    case FONT_IMAGE_1BIT_4X4:
    case FONT_IMAGE_1BIT_8X8:
    case FONT_IMAGE_1BIT_16X16: {
      int form = FONT_IMAGE_LEVEL17;
      if (cache32) form = h == 16 ? FONT_IMAGE_LEVEL256 : FONT_IMAGE_LEVEL65;
      FONT_LEVELS out = makeOut(form);
      FONT_LEVELS bits = {image, pitch, inWidth, inHeight, FONT_IMAGE_1BIT, 1};
      for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
          int c = 0;
          for (int by = 0; by < h; ++by) {
            // The first block row may start above the image. With h = 4 and blockOffsetY = 2 it
            // covers rows -2 to 1, and Get returns 0 for the negative ones.
            const int sy = y * h + by - blockOffsetY;
            for (int bx = 0; bx < h; ++bx) c += bits.Get(x * h + bx, sy);
          }
          int v;
          // Scales the count of set samples to the chosen form. A full 4x4 block gives 4 * 16 = 64
          // or 16, a full 8x8 block 64 or 64 >> 2 = 16. A full 16x16 block counts 256, which a
          // byte cannot hold, hence the limit of 255; in 17 levels it gives 16.
          if (h == 4) v = cache32 ? 4 * c : c;
          else if (h == 8) v = cache32 ? c : c >> 2;
          else v = cache32 ? std::min(c, 255) : c * 16 / 256;
          buffer[y * width + x] = uint8_t(v);
        }
      }
      return out;
    }
    default: return in;
  }
}

// The pattern positions around a pixel: the font's edge brush above 4, else the table (size 1 as the
// plus, or as the full square when full is set).
static bool Font_InPattern(const FONT_HANDLE_DATA *font, int px, int py, bool fullSquareForOne) {
  // px and py run from 0 to 2 * e with the centre at (e, e). The table is indexed by e - 1, so the
  // font must have an edge size of at least 1 when this is called.
  const int e = int(font->EdgeSize);
  if (e > 4) {
    const BASEIMAGE &brush = font->EdgeBrush;
    return static_cast<const uint8_t *>(brush.pixels)[int64_t(py) * brush.pitch + px] != 0;
  }
  if (e == 1 && fullSquareForOne) return true;
  return FONT_EDGE_PATTERNS[e - 1][py][px] != 0;
}

// Returns the shared block with the requested bytes set to zero. The contents last until the next
// call, so only one glyph can be worked on at a time. When growing fails, the old block and its
// size stay recorded.
static uint8_t *Font_EdgePlanes(int64_t bytes) {
  if (bytes > g_EdgePlanesBytes) {
    uint8_t *grown = static_cast<uint8_t *>(MEMORY_REALLOC(g_EdgePlanes, uint64_t(bytes)));
    if (grown == nullptr) return nullptr;
    g_EdgePlanes = grown;
    g_EdgePlanesBytes = bytes;
  }
  std::memset(g_EdgePlanes, 0, size_t(bytes));
  return g_EdgePlanes;
}

// A pixel of the cache image: every colour bit set and the coverage in the alpha field.
static void Font_PutCachePixel(FONT_HANDLE_DATA *font, int x, int y, int a8) {
  const BASEIMAGE &image = font->CacheImage;
  const PIXELFORMAT &f = image.format;
  // The shift is confined to formats below 4 bytes because shifting a 32-bit value by 32 is
  // undefined. Two bytes give 0xFFFF.
  uint32_t full = f.bytesPerPixel >= 4 ? 0xFFFFFFFFu : (1u << (f.bytesPerPixel * 8)) - 1;
  // Keeps the top bits of the coverage: with a 4-bit alpha field 255 becomes 15 and 128 becomes 8;
  // with a 1-bit field, values from 128 up count as opaque.
  uint32_t alpha = f.alphaWidth == 0 ? 0 : (uint32_t(a8) >> (8 - f.alphaWidth)) << f.alphaShift;
  const uint32_t value = (full & ~f.alphaMask) | alpha;
  uint8_t *p = static_cast<uint8_t *>(image.pixels) + int64_t(y) * image.pitch + int64_t(x) * f.bytesPerPixel;
  if (f.bytesPerPixel == 2) *reinterpret_cast<uint16_t *>(p) = uint16_t(value);
  else *reinterpret_cast<uint32_t *>(p) = value;
}

// Needed because cells are reused: a narrower glyph would otherwise leave the remains of the
// former one beside it. Fonts with an edge have a second cell for the edge, CacheWidth further
// right in the same image.
static void Font_ClearTextureCell(FONT_HANDLE_DATA *font, int x, int y, int cell) {
  BASEIMAGE &image = font->CacheImage;
  if (Font_HasEdge(font->Type)) {
    ZeroBaseImageRect(&image, x, y, cell, cell);
    ZeroBaseImageRect(&image, x + font->CacheWidth, y, cell, cell);
  } else {
    FillBaseImageRect(&image, x, y, cell, cell, 255, 255, 255, 0);
  }
}

// Writes the glyph's pixels into the memory cache; false when no writer takes the combination.
static bool Font_WriteMemory(FONT_HANDLE_DATA *font, const FONT_LEVELS &levels, int x0, int y0, int width, int height) {
  const uint32_t type = font->Type;
  const int pitch = font->MemoryCachePitch;
  uint8_t *cache = font->MemoryCache;
  const int e = int(font->EdgeSize);
  auto byteAt = [&](int x, int y) -> uint8_t & { return cache[int64_t(y0 + y) * pitch + x0 + x]; };
  if (!Font_HasEdge(type)) {
    // The normal type packs eight pixels into a byte, leftmost in the top bit. Pixels are added
    // with OR, so the cell must have been cleared before.
    if (type == FONT_TYPE_NORMAL && (levels.Form == FONT_IMAGE_1BIT || levels.Form == FONT_IMAGE_BYTE_COVERED)) {
      for (int y = 0; y < height; ++y) {
        uint8_t *row = cache + int64_t(y0 + y) * pitch;
        for (int x = 0; x < width; ++x) {
          if (levels.Get(x, y)) row[(x0 + x) >> 3] |= uint8_t(0x80 >> ((x0 + x) & 7));
        }
      }
      return true;
    }
    if (Font_IsAntialiased(type) && levels.Form == FONT_IMAGE_LEVEL17) {
      for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
          const int v = levels.Get(x, y);
          // Levels 1 to 16 are stored as 0 to 15. A 4-bit input value therefore comes back
          // unchanged: Level4To17 turns 15 into 16, and 15 is stored here.
          byteAt(x, y) = uint8_t(v == 0 ? 0 : v - 1);
        }
      }
      return true;
    }
    return false;
  }
  if (type == FONT_TYPE_ANTIALIASING_16X16_EDGE) return true;  // no reader exists: a clear cell
  const bool plain = type == FONT_TYPE_EDGE;
  // Plain edge fonts take on/off input and anti-aliased ones take 17 levels. Anything else returns
  // false, which makes Font_StoreGlyphImage fail without listing the entry.
  if (plain ? !(levels.Form == FONT_IMAGE_1BIT || levels.Form == FONT_IMAGE_BYTE_COVERED) : levels.Form != FONT_IMAGE_LEVEL17) {
    return false;
  }
  const int span = 2 * e + 1;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const int v = levels.Get(x, y);
      if (v == 0) continue;
      // Plain edge cells hold 1 for the body and 2 for the edge. Anti-aliased cells hold the body
      // in the low four bits and the edge in the high four, so the mask preserves an edge value
      // that a neighbouring pixel has already left here.
      if (plain) byteAt(x + e, y + e) = 1;
      else byteAt(x + e, y + e) = uint8_t((byteAt(x + e, y + e) & 0xF0) | (v - 1));
      for (int py = 0; py < span; ++py) {
        for (int px = 0; px < span; ++px) {
          if (!Font_InPattern(font, px, py, false)) continue;
          // No e is added here: the pattern's centre (e, e) falls on (x + e, y + e), where the
          // body pixel was put. The whole glyph thus moves right and down by e, and the edge has
          // room on every side.
          uint8_t &b = byteAt(x + px, y + py);
          if (plain) {
            // The body wins over the edge. Edge pixels do not replace a 1, and a body pixel
            // visited later overwrites a 2 above.
            if (b != 1) b = 2;
          } else if ((b & 0xF0) < 16 * (v - 1)) {
            // Where patterns overlap, the strongest edge value stays. A body level of 16 leaves 15
            // in the high half, 0xF0, and weaker neighbours no longer change it.
            b = uint8_t((b & 0x0F) | ((v - 1) << 4));
          }
        }
      }
    }
  }
  return true;
}

// Writes coverage into the cache image; the texture itself is updated later by
// Font_FlushCacheUpdate. x0 and y0 are where the body starts. For an edge font, body and edge are
// first built in two level planes, because one pixel of the result depends on many pixels of the
// glyph.
static bool Font_WriteTexture(FONT_HANDLE_DATA *font, const FONT_LEVELS &levels, int x0, int y0, int width, int height) {
  if (!Font_HasEdge(font->Type)) {
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) Font_PutCachePixel(font, x0 + x, y0 + y, Font_Coverage(levels.Form, levels.Get(x, y)));
    }
    return true;
  }
  const int e = int(font->EdgeSize);
  const int w = width + 2 * e, h = height + 2 * e;
  uint8_t *planes = Font_EdgePlanes(int64_t(w) * h * 2);
  if (planes == nullptr) return false;
  uint8_t *body = planes, *edge = planes + int64_t(w) * h;
  const bool aa = Font_IsAntialiased(font->Type);
  const int maxLevel = aa ? levels.Max : 1;
  // The power of two that divides out the level range in the edge blend: 16 levels shift by 4, 64
  // by 6 and 255 by 8.
  const int shift = levels.Max == 16 ? 4 : levels.Max == 64 ? 6 : 8;
  const int span = 2 * e + 1;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const int v = aa ? levels.Get(x, y) : (levels.Get(x, y) ? 1 : 0);
      if (v == 0) continue;
      body[(y + e) * w + x + e] = uint8_t(v);
      for (int py = 0; py < span; ++py) {
        for (int px = 0; px < span; ++px) {
          if (!Font_InPattern(font, px, py, true)) continue;
          uint8_t &d = edge[(y + py) * w + x + px];
          // Anti-aliased edges move towards the maximum with every overlapping pixel and cannot
          // exceed it. With a maximum of 16, d = 8 and v = 8 add (8 * 8) >> 4 = 4 and give 12.
          if (!aa) d = 1;
          else d = uint8_t(d + (((maxLevel - d) * v) >> shift));
        }
      }
    }
  }
  const int form = aa ? levels.Form : FONT_IMAGE_1BIT;
  const int edgeX = font->CacheWidth;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const int b = body[y * w + x], d = edge[y * w + x];
      // A fully covered body pixel hides the edge below it, so the edge gets 0 there. Partly
      // covered pixels keep both values, which lets the edge show through the soft rim of the
      // body.
      if (b >= maxLevel) {
        // The planes include the edge margin, so subtracting e from x0 leads back to the corner of
        // the grown glyph.
        Font_PutCachePixel(font, x0 - e + x, y0 - e + y, 255);
        Font_PutCachePixel(font, edgeX + x0 - e + x, y0 - e + y, 0);
      } else {
        Font_PutCachePixel(font, x0 - e + x, y0 - e + y, Font_Coverage(form, b));
        Font_PutCachePixel(font, edgeX + x0 - e + x, y0 - e + y, Font_Coverage(form, d));
      }
    }
  }
  return true;
}

// ---- Public functions: transfer ------------------------------------------------------------------

int Font_BuildTables(void) {
  FONT_TABLES &t = g_FontTables;
  for (int i = 0; i < 256; ++i) {
    int bits = 0;
    for (int b = 0; b < 8; ++b) bits += (i >> b) & 1;
    t.BitCount[i] = uint8_t(bits);
    // The division rounds down: 15 still gives level 0, 16 gives level 1, and only 255 reaches 16.
    t.Level8To17[i] = uint8_t(16 * i / 255);
  }
  for (int v = 0; v < 16; ++v) {
    // Skips level 1 so that 15 reaches the full level 16, while 0 stays empty: 1 becomes 2 and 15
    // becomes 16.
    t.Level4To17[v] = uint8_t(v == 0 ? 0 : v + 1);
    t.Level4To65[v] = uint8_t(64 * v / 15);
  }
  return 0;
}

// Puts one rendered glyph into the entry's cell and lists it. Sizes, origin and advance come in
// samples, so for supersampled forms they are divided by the block size. Registering is the last
// step, so a glyph whose writing failed cannot be found by a lookup. Returns 0, or -1 when no
// writer takes the input or memory is short.
int Font_StoreGlyphImage(FONT_HANDLE_DATA *font, FONT_GLYPH_ENTRY *entry, uint32_t code, uint32_t selector, int blank,
                         int type, const void *image, int width, int height, int pitch, int originX, int originY,
                         int advance, int updateFlag) {
  // The ring hands out cells that may still hold a glyph. It has to be delisted before its pixels
  // are overwritten, or its old code would draw the new picture.
  if (entry->Valid) Font_Unregister(font, entry);
  const int h = type == FONT_IMAGE_1BIT_4X4 ? 4 : type == FONT_IMAGE_1BIT_8X8 ? 8 : type == FONT_IMAGE_1BIT_16X16 ? 16 : 1;
  const int e = int(font->EdgeSize);
  const int grow = Font_HasEdge(font->Type) ? 2 * e : 0;
  entry->Code = code;
  entry->Selector = selector;
  Font_FindKerning(font, entry);
  // A blank such as a space still takes an entry and keeps its advance, so that it is found next
  // time and moves the text on. Its cell is not touched, since a width and height of 0 leave
  // nothing to draw.
  if (blank || image == nullptr || width <= 0 || height <= 0) {
    entry->DrawX = entry->DrawY = 0;
    entry->Width = entry->Height = 0;
    // Adding h / 4 rounds up from three quarters of a pixel: with h = 4, 15 samples give 4 pixels
    // and 14 give 3. With h = 1 the value stays as it is.
    entry->Advance = int16_t((advance + h / 4) / h + grow);
    Font_Register(font, entry);
    return 0;
  }
  // Rows above the first block row read as zero; a glyph reaching above the line top keeps whole blocks.
  const int blockOffsetY = ((originY % h) + h) % h;
  // Exact even for negative origins. With originY = -3 and h = 4 the offset is 1 and drawY is -4 /
  // 4 = -1, whereas a plain -3 / 4 would truncate to 0.
  int drawY = (originY - blockOffsetY) / h;
  int outWidth = (width + h - 1) / h;
  // The offset rows count towards the height: 10 samples with an offset of 1 and h = 4 need (10 +
  // 1 + 3) / 4 = 3 rows, and partly filled blocks are kept.
  int outHeight = (height + blockOffsetY + h - 1) / h;
  const int drawX = (originX + h / 4) / h;
  const int outAdvance = (advance + h / 4) / h;

  const int cell = font->Base.CellSize;
  const int border = font->TextureCache ? 1 : 0;
  // What the cell can hold: the border texel on both sides and the edge around the glyph.
  const int room = cell - 2 * border - grow;
  // A glyph larger than its cell is cut at the right and bottom rather than running into the
  // neighbours. With a cell of 32, an edge of 2 and a texture cache, 32 - 2 - 4 = 26 pixels
  // remain.
  outWidth = std::max(0, std::min(outWidth, room));
  outHeight = std::max(0, std::min(outHeight, room));

  // The memory cache is one column: its column is always 0.
  const int cellX = entry->CellColumn * cell;
  const int cellY = entry->CellRow * cell;
  const int memoryY = cellY;
  if (font->TextureCache) {
    Font_ClearTextureCell(font, cellX, cellY, cell);
  } else if (font->MemoryCache != nullptr) {
    // The cache is one cell wide, so cell full rows of it are exactly this glyph's cell.
    std::memset(font->MemoryCache + int64_t(memoryY) * font->MemoryCachePitch, 0, size_t(int64_t(cell) * font->MemoryCachePitch));
  }
  const FONT_LEVELS levels = Font_ToLevels(font, type, static_cast<const uint8_t *>(image), width, height, pitch, h,
                                           blockOffsetY, outWidth, outHeight, font->WorkBuffer);
  bool written;
  if (font->TextureCache) {
    // The body starts inside the border and the edge margin. The memory call below passes 0
    // instead, because Font_WriteMemory adds e itself.
    written = Font_WriteTexture(font, levels, cellX + border + e * (grow != 0), cellY + border + e * (grow != 0), outWidth, outHeight);
    // Without updateFlag the cell is changed in the cache image but not marked, so a later flush
    // sends it only if another update's rectangle happens to cover it.
    if (written && updateFlag) Font_AddUpdateRect(font, entry->CellColumn, entry->CellRow);
  } else {
    written = font->MemoryCache != nullptr && Font_WriteMemory(font, levels, 0, memoryY, outWidth, outHeight);
  }
  if (!written) return -1;
  entry->DrawX = int16_t(drawX);
  entry->DrawY = int16_t(drawY);
  // Width, height and advance include the edge on both sides, while DrawX and DrawY stay those of
  // the bare glyph.
  entry->Width = uint16_t(outWidth + grow);
  entry->Height = uint16_t(outHeight + grow);
  entry->Advance = int16_t(outAdvance + grow);
  Font_Register(font, entry);
  return 0;
}

// ---- Public functions: cache ---------------------------------------------------------------------

int Font_ResetCache(FONT_HANDLE_DATA *font) {
  // Forgets every cached glyph at once, without unregistering them one by one. Pointers to entries
  // obtained earlier no longer describe a glyph. Font images are kept in their own array and
  // survive.
  std::memset(font->Direct, 0, sizeof(font->Direct));
  std::memset(font->Glyphs, 0, sizeof(font->Glyphs));
  std::memset(font->Overflow, 0, sizeof(font->Overflow));
  font->OverflowCount = 0;
  const int perColumn = font->CellsPerColumn > 0 ? font->CellsPerColumn : 1;
  // Cells are numbered down the columns: with 21 cells per column, index 50 is column 2, row 8.
  // The memory cache has Capacity cells per column, so its column stays 0, which the transfer
  // relies on.
  for (int i = 0; i < font->Capacity; ++i) {
    font->Glyphs[i].CellIndex = i;
    font->Glyphs[i].CellColumn = i / perColumn;
    font->Glyphs[i].CellRow = i % perColumn;
  }
  // The end marker; Glyphs has one entry more than FONT_MAX_CELLS, so this index is valid even at
  // full capacity.
  font->Glyphs[font->Capacity].CellIndex = -1;
  font->NextEntry = 0;
  return 0;
}

// Makes the cache texture, both the first time and after a loss. It acts when CacheLost is 1,
// which CreateFontToHandle sets to request the first creation. Success empties the glyph cache, so
// characters are rendered again as they are needed.
int Font_RestoreCacheTexture(FONT_HANDLE_DATA *font, int asyncFlag) {
  if (font->CacheLost != 1) return 0;
  font->CacheLost = 0;
  const bool aa = Font_IsAntialiased(font->Type);
  const bool edge = Font_HasEdge(font->Type);
  // The edge graph is a part of the cache graph and goes first. Values from 0 up are taken as
  // owned handles, so a new record must hold -1 in both fields.
  if (font->EdgeCacheGraph >= 0) DeleteAnyHandle(font->EdgeCacheGraph);
  if (font->CacheGraph >= 0) DeleteAnyHandle(font->CacheGraph);
  font->CacheGraph = font->EdgeCacheGraph = -1;
  font->CacheLost = 0;
  GRAPH_CREATE_PARAM param;
  InitGraphCreateParamFormat(&param, aa ? int(font->CacheBitDepth) : 16, aa ? 1 : 0, aa ? 0 : 1);
  param.Reserved1[0] = 1;
  param.Reserved3[0] = 1;
  const int w = font->CacheWidth, h = font->CacheHeight;
  // Body and edge share one texture of double width, the edge in the right half, which the partial
  // graph below exposes as a graph of its own.
  const int graph = CreateEmptyGraphWithParam(&param, edge ? w * 2 : w, h, 0, 0, 0, 0, asyncFlag);
  if (graph < 0) return -1;
  font->CacheGraph = graph;
  if (edge) {
    font->EdgeCacheGraph = CreatePartialGraphF(0, w, float(w), 0, 0.0f, w, float(w), h, float(h), graph, 0);
    if (font->EdgeCacheGraph < 0) {
      DeleteAnyHandle(graph);
      font->CacheGraph = -1;
      return -1;
    }
  }
  // The graph gets the address of a field in this record, so the record must stay where it is for
  // as long as the graph exists.
  SetGraphLostFlagPointer(graph, &font->CacheLost);
  GetGraphTextureDimensions(graph, &font->TextureWidth, &font->TextureHeight);
  font->InvTextureWidth = font->TextureWidth > 0 ? 1.0f / float(font->TextureWidth) : 0.0f;
  font->InvTextureHeight = font->TextureHeight > 0 ? 1.0f / float(font->TextureHeight) : 0.0f;
  // The new texture holds none of the old glyphs, so entries left listed would draw empty cells.
  Font_ResetCache(font);
  return 0;
}

// Fixes the cell geometry, then sets up a texture cache or, failing that, a memory cache, and last
// the work buffer and the system's bitmap. Base.CellSize and Base.Height are read as raw metrics
// and overwritten with the grown ones, so a second call on the same values would add the edge
// twice. On -1, buffers made so far stay in the record.
int CreateFontToHandle(const FONT_CREATE_SETTINGS *settings, FONT_HANDLE_DATA *font, int asyncFlag) {
  const uint32_t type = font->Type;
  const bool edge = Font_HasEdge(type);
  const int e = int(font->EdgeSize);
  int cell = font->Base.CellSize + (edge ? 2 * e : 0);
  // Rounds up to a multiple of 8: a size of 17 with an edge of 1 is 19 and becomes 24. The same
  // height becomes 20, but a height above the rounded cell still wins below, so the final cell
  // need not be a multiple of 8.
  cell = (cell + 7) / 8 * 8;
  int height = font->Base.Height + (edge ? 2 * e : 0);
  height = (height + 1) / 2 * 2;
  font->Base.Height = uint16_t(height);
  cell = std::max(cell, height);
  if (cell <= 0) cell = 8;
  font->Base.CellSize = uint16_t(cell);

  font->TextureCache = IsHardware3DActive() && settings->NoTextureCache == 0 ? 1 : 0;
  font->CacheBitDepth = font->TextureCache && Font_IsAntialiased(type) && settings->No32BitCache == 0 ? 32 : 16;
  font->Premultiplied = uint32_t(settings->Premultiplied);
  font->UpdateFlag = 0;
  font->UpdateRect = {0, 0, 0, 0};

  if (font->TextureCache) {
    const GRAPHICS_SCREEN_INFO &screen = g_GraphicsSystem.Screen;
    const int64_t limit = int64_t(screen.EffectiveWidth) * screen.EffectiveHeight * FONT_CACHE_SCREEN_PERCENT / 100;
    int maxTexture = g_GraphicsSystem.Caps.MaxTextureSize > 0 ? g_GraphicsSystem.Caps.MaxTextureSize : FONT_TEXTURE_LIMIT;
    const int maxHeight = std::min(maxTexture, FONT_TEXTURE_LIMIT);
    // An edge font needs twice the cache width in one texture, so each half may use only half of
    // the device's maximum.
    const int maxWidth = std::min(edge ? maxTexture / 2 : maxTexture, FONT_TEXTURE_LIMIT);
    int w = 8, h = 8;
    auto count = [&]() { return std::min<int64_t>(int64_t(w / cell) * (h / cell), FONT_MAX_CELLS); };
    int64_t n = count();
    while (n < FONT_MAX_CELLS) {
      const bool wanted = settings->CacheCapacity > 0 ? n < settings->CacheCapacity
                                                      : (int64_t(w) * h < limit || n < FONT_MIN_TEXTURE_CELLS);
      if (!wanted) break;
      // Width doubles first, then height catches up, so the cache stays square or twice as wide as
      // high until one side hits its maximum. From there on only the other side grows.
      if (w < maxWidth) {
        if (h < maxHeight && w > h) h *= 2;
        else w *= 2;
      } else if (h >= maxHeight) {
        break;
      } else {
        h *= 2;
      }
      n = count();
    }
    font->Capacity = int(n);
    font->CacheWidth = w;
    font->CacheHeight = h;
    font->CellsPerColumn = h / cell;
    // n is 0 when a cell does not fit even into the largest texture; no image is made then and the
    // font falls back to the memory cache below.
    if (n > 0) {
      const PIXELFORMAT *format = GetTextureFormatColorData(Font_IsAntialiased(type), !Font_IsAntialiased(type),
                                                             font->CacheBitDepth == 32, 0);
      if (format == nullptr || CreateBaseImageOfFormat(w * (edge ? 2 : 1), h, format, &font->CacheImage) < 0) {
        Log_AddUtf16(u"文字キャッシュ基本イメージ用のメモリの確保に失敗しました\n");
        return -1;
      }
      FillWholeBaseImage(&font->CacheImage, 255, 255, 255, 0);
      // Without this request Font_RestoreCacheTexture would return 0 and leave the font without a
      // texture.
      font->CacheLost = 1;
    }
    if (n == 0 || Font_RestoreCacheTexture(font, asyncFlag) != 0) {
      Log_AddUtf16(u"テクスチャ文字キャッシュの作成に失敗しました\n");
      FreeBaseImage(&font->CacheImage);
      font->TextureCache = 0;
      font->CacheLost = 0;
    }
  }
  // Also reached when the texture failed above, which is why TextureCache is tested again instead
  // of using an else.
  if (!font->TextureCache) {
    int capacity = settings->CacheCapacity;
    if (capacity == 0) capacity = std::max(FONT_MEMORY_CACHE_BYTES / (cell * cell), FONT_MEMORY_CACHE_MIN);
    capacity = std::min(std::max(capacity, 1), FONT_MAX_CELLS);
    static const int bitsByType[] = {1, 8, 8, 8};
    int bits = 0;
    if (type <= 3) bits = bitsByType[type];
    else if (type == 18 || type == 19 || type == 34 || type == 35 || type == 50 || type == 51) bits = 8;
    font->MemoryCacheBits = uint32_t(bits);
    // Rounds up to whole bytes, needed for 1-bit cells whose width is not a multiple of 8: 26
    // pixels take 4 bytes.
    font->MemoryCachePitch = (cell * bits + 7) / 8;
    font->CacheWidth = cell;
    font->CacheHeight = capacity * cell;
    font->MemoryCache = static_cast<uint8_t *>(MEMORY_CALLOC(uint64_t(font->MemoryCachePitch) * font->CacheHeight + 1));
    if (font->MemoryCache == nullptr) {
      Log_AddUtf16(u"フォントのキャッシュ用メモリの確保に失敗しました in CreateFontToHandle");
      return -1;
    }
    font->Capacity = capacity;
    font->CellsPerColumn = capacity;
  }
  font->WorkBufferSize = uint32_t((cell + 4) * (cell + 4));
  font->WorkBuffer = static_cast<uint8_t *>(MEMORY_ALLOC(font->WorkBufferSize));
  if (font->WorkBuffer == nullptr) {
    Log_AddUtf16(u"フォントの作業用バッファの作成に失敗しました\n");
    return -1;
  }
  if (Font_Platform_SetupCacheBitmap(settings, font, asyncFlag) != 0) return -1;
  // The memory cache gets its cell positions here, so Capacity and CellsPerColumn must be set by
  // now.
  Font_ResetCache(font);
  return 0;
}

// Copies the collected rectangle from the cache image to the same place in the texture, as both
// have the same layout. The flag is cleared first, so changes are dropped when there is no
// texture.
int Font_FlushCacheUpdate(FONT_HANDLE_DATA *font) {
  if (!font->UpdateFlag) return 0;
  font->UpdateFlag = 0;
  if (font->CacheGraph < 0) return 0;
  GRAPH_LOAD_PARAM load;
  InitGraphLoadParam(&load);
  const int transFlag = load.NotUseTransColor ? 0 : 1;
  RECT_I32 rect = font->UpdateRect;
  BltBaseImagePartToGraph(&font->CacheImage, nullptr, &rect, rect.left, rect.top, font->CacheGraph, transFlag, 0);
  if (Font_HasEdge(font->Type)) {
    // The edge cells lie CacheWidth further right and changed together with the body cells, so the
    // same rectangle is sent a second time with that shift.
    RECT_I32 edge = {rect.left + font->CacheWidth, rect.top, rect.right + font->CacheWidth, rect.bottom};
    BltBaseImagePartToGraph(&font->CacheImage, nullptr, &edge, edge.left, edge.top, font->CacheGraph, transFlag, 0);
  }
  return 0;
}

// Renders codes into the next cells of the ring, from the font data file or through the system.
// The result speaks for the last code alone: null if that one failed, even when earlier ones were
// stored. A batch should not exceed Capacity, or its end overwrites its own beginning.
FONT_GLYPH_ENTRY *Font_AddGlyphs(int count, const uint32_t *codes, const uint32_t *selectors, FONT_HANDLE_DATA *font,
                                 int updateFlag) {
  if (font->TextureCache && !Graphics_Hardware_IsDeviceValid()) return nullptr;
  if (font->Capacity <= 0) return nullptr;
  const bool gdi = !font->FontDataFlag;
  // Once begun, a batch has to reach Font_Platform_EndGlyphBatch, so failures inside the loop use
  // continue and not return.
  if (gdi && Font_Platform_BeginGlyphBatch(font) != 0) return nullptr;
  FONT_GLYPH_ENTRY *result = nullptr;
  for (int i = 0; i < count; ++i) {
    result = nullptr;
    FONT_GLYPH_ENTRY *entry = &font->Glyphs[font->NextEntry];
    const uint32_t code = codes[i], selector = selectors[i];
    int stored = -1;
    if (!gdi) {
      if (selector != 0) continue;
      const FONT_DATA_CHAR *record = nullptr;
      if (code > 0xFFFF) {
        for (int k = 0; k < font->OverflowCharCount && record == nullptr; ++k) {
          if (font->OverflowCharTable[k]->Code == code) record = font->OverflowCharTable[k];
        }
      } else {
        record = font->CharTable[code];
      }
      if (record == nullptr) continue;
      const uint8_t *image = font->FontDataImage + record->ImageOffset;
      // What is left of the file block after the image start; it is the input limit for the
      // decoder.
      const int64_t available = font->FontDataBlock + font->FontDataSize - image;
      if (record->Packed && record->Width != 0 && record->Height != 0) {
        if (Archive_DecodeLZ(image, size_t(available), font->DecodeBuffer, font->DecodeBufferSize) < 0) continue;
        image = font->DecodeBuffer;
      }
      const int form = font->ImageFormat == 0 ? FONT_IMAGE_1BIT : font->ImageFormat == 4 ? FONT_IMAGE_4BIT : FONT_IMAGE_LEVEL256;
      const int blank = record->Width == 0 || record->Height == 0;
      stored = Font_StoreGlyphImage(font, entry, code, 0, blank, form, image, record->Width, record->Height,
                                    int(record->Pitch), record->DrawX, record->DrawY, record->Advance, updateFlag);
    } else {
      stored = Font_Platform_RenderGlyph(font, entry, code, selector, updateFlag);
    }
    // NextEntry does not move on a failure, so the next glyph tries the same cell and no cell is
    // lost from the ring.
    if (stored < 0) continue;
    // Once the ring is full, the cell filled longest ago is replaced, however often it is used:
    // with 441 cells, 440 is followed by 0.
    font->NextEntry = (font->NextEntry + 1) % uint32_t(font->Capacity);
    result = entry;
  }
  Font_FlushCacheUpdate(font);
  if (gdi) Font_Platform_EndGlyphBatch(font);
  return result;
}

// Looks in the font images, then the cache, then renders the glyph, and at last asks the
// substitution fonts in order. outFont names the font whose cache holds the result, and dx and dy
// are the offsets to add. The entry is good only until its cell is reused, so use it before adding
// further glyphs.
FONT_GLYPH_ENTRY *Font_GetGlyph(FONT_HANDLE_DATA *font, uint32_t code, uint32_t selector, FONT_HANDLE_DATA **outFont,
                                int *dx, int *dy, int useImages, int logFlag) {
  *outFont = font;
  *dx = *dy = 0;
  if (useImages) {
    for (int i = 0; i < font->FontImageCount; ++i) {
      if (font->FontImages[i].Code == code && font->FontImages[i].Selector == selector) return &font->FontImages[i];
    }
  }
  if (code > 0xFFFF || selector != 0) {
    for (int i = 0; i < font->OverflowCount; ++i) {
      if (font->Overflow[i]->Code == code && font->Overflow[i]->Selector == selector) return font->Overflow[i];
    }
  } else if (font->Direct[code].Present) {
    return font->Direct[code].Entry;
  }
  FONT_GLYPH_ENTRY *entry = Font_AddGlyphs(1, &code, &selector, font, 1);
  if (entry != nullptr) return entry;
  for (int i = 0; i < font->SubstituteCount;) {
    const FONT_SUBSTITUTE substitute = font->Substitutes[i];
    FONT_HANDLE_DATA *other = Handle_Get<FONT_HANDLE_DATA>(substitute.Font, HANDLE_TYPE_FONT);
    if (other == nullptr) {
      // A substitute whose handle is no longer valid is removed on the way. That changes the list
      // being walked, hence the copy of the record above and the restart from 0.
      RemoveSubstitutionFont(font->Header.Handle, substitute.Font);
      i = 0;
      continue;
    }
    if (other == font) {
      ++i;
      continue;
    }
    int innerX = 0, innerY = 0;
    // The inner call may go on to its own substitutes, and their offsets add up: a Y of 2 here and
    // 1 further in give 3. It logs nothing, so a missing character is reported once at most. It
    // also changes outFont when it finds nothing, which is why that is set back after the loop.
    FONT_GLYPH_ENTRY *found = Font_GetGlyph(other, code, selector, outFont, &innerX, &innerY, useImages, 0);
    if (found != nullptr) {
      *dx += substitute.X + innerX;
      *dy += substitute.Y + innerY;
      return found;
    }
    ++i;
  }
  *outFont = font;
  if (logFlag) Log_AddUtf16(u"テキストキャッシュの追加に失敗しました\n");
  return nullptr;
}

// Splits the string into codes and selectors, then renders the missing characters in one batch, so
// that drawing finds them with one texture update. It returns 0 even if some glyphs could not be
// made; Font_GetGlyph tries those again.
int Font_PrepareStringGlyphs(FONT_HANDLE_DATA *font, const wchar_t *string, int length, uint32_t *codes,
                             uint32_t *selectors, int *count) {
  *count = 0;
  if (string == nullptr) return 0;
  if (length < 0) length = int(std::wcslen(string));
  uint8_t *heap = nullptr;
  uint32_t *collectCodes = g_CollectCodes, *collectSelectors = g_CollectSelectors;
  FONT_GLYPH_SLOT **slots = g_CollectSlots;
  if (codes == nullptr || selectors == nullptr) {
    codes = g_PrepareCodes;
    selectors = g_PrepareSelectors;
  }
  if (length > FONT_STRING_LOCAL_UNITS) {
    // Two arrays of 4 bytes and one of pointers per unit: with 8-byte pointers 16 of the 24 bytes
    // are used. The pointers start at 8 * length, which keeps them aligned.
    heap = static_cast<uint8_t *>(MEMORY_ALLOC(uint64_t(length) * 24));
    if (heap == nullptr) return -1;
    collectCodes = reinterpret_cast<uint32_t *>(heap);
    collectSelectors = collectCodes + length;
    slots = reinterpret_cast<FONT_GLYPH_SLOT **>(collectSelectors + length);
    if (codes == g_PrepareCodes) {
      Memory_Free(heap);
      return -1;  // the internal arrays hold only FONT_STRING_LOCAL_UNITS
    }
  }
  const bool bigEndian = Char_GetWideFormat() != TEXT_ENCODING_UTF16LE;
  auto unit = [&](int i) -> uint32_t {
    const uint16_t u = uint16_t(string[i]);
    return bigEndian ? uint32_t(uint16_t(u << 8 | u >> 8)) : u;
  };
  // One character (a unit, or a surrogate pair) at i; units consumed in *used.
  auto decode = [&](int i, int *used) -> uint32_t {
    const uint32_t first = unit(i);
    // A high surrogate at the end of the string, or without a low one after it, is passed on as a
    // code of its own, so odd text cannot read past length.
    if (first >= 0xD800 && first <= 0xDBFF && i + 1 < length) {
      const uint32_t second = unit(i + 1);
      if (second >= 0xDC00 && second <= 0xDFFF) {
        *used = 2;
        // The pair DB40 DD00 gives 0x10000 + (0x340 << 10) + 0x100 = 0xE0100, the first selector;
        // selectors therefore take two units.
        return 0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00);
      }
    }
    *used = 1;
    return first;
  };
  int n = 0;
  for (int i = 0; i < length;) {
    int used = 0;
    const uint32_t code = decode(i, &used);
    if (i + used > length) break;
    i += used;
    uint32_t selector = 0;
    if (i < length) {
      int selectorUnits = 0;
      const uint32_t next = decode(i, &selectorUnits);
      // A selector is consumed together with its character. Any other character is left where it
      // is and decoded again in the next round.
      if (next >= FONT_SELECTOR_FIRST && next <= FONT_SELECTOR_LAST && i + selectorUnits <= length) {
        selector = next;
        i += selectorUnits;
      }
    }
    codes[n] = code;
    selectors[n] = selector;
    ++n;
  }
  *count = n;

  int collected = 0, slotCount = 0;
  // Stops at Capacity, since a longer batch would run round the ring and replace its own glyphs.
  // Characters beyond that are left to Font_GetGlyph.
  for (int k = 0; k < n && collected < font->Capacity; ++k) {
    const uint32_t code = codes[k], selector = selectors[k];
    bool image = false;
    for (int i = 0; i < font->FontImageCount && !image; ++i) {
      image = font->FontImages[i].Code == code && font->FontImages[i].Selector == selector;
    }
    if (image) continue;
    if (code <= 0xFFFF && selector == 0) {
      FONT_GLYPH_SLOT *slot = &font->Direct[code];
      // Being cached now does not reserve the cell: the batch may still reuse it, and
      // Font_GetGlyph then renders the character again.
      if (slot->Present) continue;
      slot->Present = 1;  // repeats are collected once
      slots[slotCount++] = slot;
    } else {
      bool known = false;
      // These codes have no slot to mark, so repeats are found by searching what was collected so
      // far, and cached ones by searching the overflow list.
      for (int i = 0; i < collected && !known; ++i) known = collectCodes[i] == code && collectSelectors[i] == selector;
      for (int i = 0; i < font->OverflowCount && !known; ++i) {
        known = font->Overflow[i]->Code == code && font->Overflow[i]->Selector == selector;
      }
      if (known) continue;
    }
    collectCodes[collected] = code;
    collectSelectors[collected] = selector;
    ++collected;
  }
  // The marks must go before the batch. A slot left present without an entry would make
  // Font_GetGlyph return null for a character whose rendering failed, instead of trying the
  // substitutes.
  for (int i = 0; i < slotCount; ++i) slots[i]->Present = 0;
  if (collected > 0) Font_AddGlyphs(collected, collectCodes, collectSelectors, font, 1);
  Memory_Free(heap);
  return 0;
}

// Frees the shared edge planes. Resetting the pointer and size together lets Font_EdgePlanes start
// afresh if another edge glyph follows.
void Font_ReleaseCacheScratch(void) {
  Memory_Free(g_EdgePlanes);
  g_EdgePlanes = nullptr;
  g_EdgePlanesBytes = 0;
}
