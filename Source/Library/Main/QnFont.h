// Font module: Font handles (type 8) with their settings and metrics, the glyph cache in a texture or
// in memory, the transfer of rendered glyphs into the cache, the default font with its built-in bitmap
// fallback, font data files, the string layout and the public text drawing and measuring calls.
// The GDI half of a font lives in QnFontWin. Main thread, except font creation run as a load job.
#pragma once

#include <cstdint>

#include "QnBaseImage.h"
#include "QnHandle.h"
#include "QnMemImg.h"
#include "Quenra.h"  // the module's public functions

// ---- Constants -----------------------------------------------------------------------------------

static constexpr int FONT_MAX_HANDLES = 256;
static constexpr int FONT_GLYPH_ENTRIES = 2025;  // 2024 usable cells and the end marker
static constexpr int FONT_MAX_CELLS = 2024;
static constexpr int FONT_DIRECT_SLOTS = 65536;
static constexpr int FONT_OVERFLOW_GLYPHS = 1024;
static constexpr int FONT_MAX_IMAGES = 256;
static constexpr int FONT_MAX_SUBSTITUTES = 16;
static constexpr int FONT_FACE_CHARS = 256;
static constexpr int FONT_STRING_LOCAL_UNITS = 1024;  // strings up to this many units need no allocation
static constexpr int FONT_DEFAULT_SIZE = 16;
static constexpr int FONT_DEFAULT_THICKNESS = 6;
static constexpr int FONT_DEFAULT_EDGE = 1;
static constexpr uint32_t FONT_SELECTOR_FIRST = 0xE0100;
static constexpr uint32_t FONT_SELECTOR_LAST = 0xE01EF;
static constexpr int FONT_BITMAP_GLYPHS = 128;

// Font types: bit 0 edge, bit 1 anti-aliased, bits 4 and 5 the supersampling factor.
enum : uint32_t {
  FONT_TYPE_NORMAL = 0,
  FONT_TYPE_EDGE = 1,
  FONT_TYPE_ANTIALIASING = 2,
  FONT_TYPE_ANTIALIASING_EDGE = 3,
  FONT_TYPE_ANTIALIASING_4X4 = 18,
  FONT_TYPE_ANTIALIASING_4X4_EDGE = 19,
  FONT_TYPE_ANTIALIASING_8X8 = 34,
  FONT_TYPE_ANTIALIASING_8X8_EDGE = 35,
  FONT_TYPE_ANTIALIASING_16X16 = 50,
  FONT_TYPE_ANTIALIASING_16X16_EDGE = 51,
};

// Input forms of Font_StoreGlyphImage.
enum : int32_t {
  FONT_IMAGE_1BIT = 0,
  FONT_IMAGE_1BIT_4X4 = 1,
  FONT_IMAGE_1BIT_8X8 = 2,
  FONT_IMAGE_1BIT_16X16 = 3,
  FONT_IMAGE_4BIT = 4,
  FONT_IMAGE_BYTE_COVERED = 5,
  FONT_IMAGE_LEVEL17 = 6,
  FONT_IMAGE_LEVEL65 = 7,
  FONT_IMAGE_LEVEL256 = 8,
};

// ---- Records -------------------------------------------------------------------------------------

// Metrics, kept in the record and stored the same way in font data files (64 bytes).
struct FONT_BASE_INFO {
  uint16_t Thickness;  // GDI weight / 100
  uint16_t Size;
  uint16_t Height;
  uint16_t InternalLeading;
  uint8_t Italic;
  uint8_t Reserved0;
  uint16_t CellSize;
  uint16_t Charset;
  uint16_t TextEncoding;  // 0xFFFF: the library's default
  int16_t Ascent;
  uint8_t Reserved1[2];
  uint32_t KerningPairCount;
  uint8_t Reserved2[40];
};
static_assert(sizeof(FONT_BASE_INFO) == 64);

// 16 bytes, as in font data files; sorted by first, then second code.
struct FONT_KERNING_PAIR {
  uint32_t First;
  uint32_t Second;
  int32_t Offset;
  int32_t Pad;
};
static_assert(sizeof(FONT_KERNING_PAIR) == 16);

struct FONT_GLYPH_SLOT;

struct FONT_GLYPH_ENTRY {
  uint32_t Code;
  uint32_t Selector;  // U+E0100..U+E01EF after the character, else 0
  uint8_t Valid;
  uint8_t FontImage;
  int16_t DrawX, DrawY;
  int16_t Advance;
  uint16_t Width, Height;
  int32_t CellIndex;  // a font image: its Graph handle
  int32_t CellColumn, CellRow;
  const FONT_KERNING_PAIR *Kerning;
  uint32_t KerningCount;
  FONT_GLYPH_SLOT *TableSlot;  // null when listed in the overflow list
};

struct FONT_GLYPH_SLOT {
  int32_t Present;
  FONT_GLYPH_ENTRY *Entry;
};

struct FONT_SUBSTITUTE {
  int32_t Font;
  int32_t X, Y;
};

// The five creation settings; all 0 in this system.
struct FONT_CREATE_SETTINGS {
  int32_t NoTextureCache;
  int32_t No32BitCache;
  int32_t CacheCapacity;
  int32_t Premultiplied;
  int32_t KeepLeading;
};
static_assert(sizeof(FONT_CREATE_SETTINGS) == 20);

// One character record of a font data file (32 bytes).
struct FONT_DATA_CHAR {
  uint32_t Code;
  uint8_t Packed;
  uint8_t Reserved0;
  int16_t DrawX, DrawY;
  int16_t Advance;
  uint16_t Width, Height;
  uint32_t ImageOffset;
  uint32_t Pitch;
  uint8_t Reserved1[8];
};
static_assert(sizeof(FONT_DATA_CHAR) == 32);

// The GDI objects of a font (QnFontWin); platform handles kept as pointers.
struct FONT_WIN_DATA {
  int32_t TextOutFlag;
  void *CacheDIB;
  uint8_t *DIBBits;
  int32_t DIBPitch;
  void *Font;
  void *UnicodeRanges;
  uint8_t *GlyphBuffer;
  uint32_t GlyphBufferSize;
};

struct FONT_HANDLE_DATA {
  HANDLE_HEADER Header;
  FONT_WIN_DATA *Win;
  int32_t *LostFlag;
  int32_t FontDataFlag;
  uint8_t *FontDataBlock;
  int32_t FontDataSize;
  uint8_t *FontDataHeader;
  FONT_DATA_CHAR *FontDataChars;
  uint8_t *FontDataImage;
  uint32_t ImageFormat;  // 0, 4 or 8 bits per pixel
  FONT_DATA_CHAR **CharTable;
  FONT_DATA_CHAR **OverflowCharTable;
  int32_t OverflowCharCount;
  uint8_t *DecodeBuffer;
  uint32_t DecodeBufferSize;
  FONT_GLYPH_ENTRY Glyphs[FONT_GLYPH_ENTRIES];
  FONT_GLYPH_SLOT Direct[FONT_DIRECT_SLOTS];
  int32_t OverflowCount;
  FONT_GLYPH_ENTRY *Overflow[FONT_OVERFLOW_GLYPHS];
  uint32_t NextEntry;
  int32_t Capacity;
  uint8_t *MemoryCache;
  int32_t MemoryCachePitch;
  uint32_t MemoryCacheBits;
  FONT_KERNING_PAIR *Kerning;
  int32_t FontImageCount;
  FONT_GLYPH_ENTRY FontImages[FONT_MAX_IMAGES];
  int32_t SubstituteCount;
  FONT_SUBSTITUTE Substitutes[FONT_MAX_SUBSTITUTES];
  char NarrowFace[FONT_FACE_CHARS];
  wchar_t Face[FONT_FACE_CHARS];
  FONT_BASE_INFO Base;
  int32_t TextEncodingOverride;  // -1: none
  int32_t Spacing;
  int32_t LineSpacingFlag, LineSpacing;
  uint32_t Type;
  uint32_t EdgeSize;
  BASEIMAGE EdgeBrush;
  int32_t CacheWidth, CacheHeight;
  int32_t CellsPerColumn;
  uint8_t *WorkBuffer;
  uint32_t WorkBufferSize;
  int32_t CacheGraph, EdgeCacheGraph;
  int32_t CacheLost;
  BASEIMAGE CacheImage;
  uint32_t CacheBitDepth;
  uint32_t Premultiplied;
  int32_t TextureWidth, TextureHeight;
  float InvTextureWidth, InvTextureHeight;
  int32_t UpdateFlag;
  RECT_I32 UpdateRect;
  int32_t TextureCache;
  FONT_WIN_DATA WinData;
};

// The module-wide settings of the default font.
struct DEFAULT_FONT_SETTINGS {
  int32_t Handle;  // 0 before the module starts, -1 when none could be made
  wchar_t Face[FONT_FACE_CHARS];
  int32_t Size, Thickness, Type, Charset, CharsetChanged, EdgeSize, Italic, Spacing;
  int32_t FaceSet, SizeSet, ThicknessSet, TypeSet, CharsetSet, EdgeSizeSet, ItalicSet, SpacingSet;
  int32_t BitmapFallback;
  uint8_t *BitmapImage;
  int32_t BitmapImageSize;
  int32_t BitmapGraphs[FONT_BITMAP_GLYPHS];
};

// ---- Functions -----------------------------------------------------------------------------------

// Handles and settings.
int Font_Initialize(void);
int Font_Terminate(void);
int Font_ReinitializeHandles(void);
int InitFontCreateSettings(FONT_CREATE_SETTINGS *settings);
int CreateFontWithSettings(const FONT_CREATE_SETTINGS *settings, const wchar_t *face, int size, int thickness,
                           int type, int charset, int edgeSize, int italic, int wantedHandle, int asyncFlag);
int Font_SetupHandle(const FONT_CREATE_SETTINGS *settings, int handle, const wchar_t *face, int size, int thickness,
                     int type, int charset, int edgeSize, int italic, int asyncFlag);
// The record of a valid Font handle (-2: the default font) after its pending load; null otherwise.
FONT_HANDLE_DATA *Font_GetHandleData(int handle);
int GetFontTextEncoding(int handle);
int GetFontState(wchar_t *face, int *size, int *thickness, int handle, int *type, int *charset, int *edgeSize,
                 int *italic);
int SetFontLineSpacing(int lineSpacing, int handle);
int SetFontTextEncoding(int encoding, int handle);
int SetFontLostFlagPointer(int handle, int32_t *flag);
int AddFontImage(int handle, const wchar_t *character, int graph, int x, int y, int advance);
int AddFontImageA(int handle, const char *character, int graph, int x, int y, int advance);
int RemoveSubstitutionFont(int handle, int substitute);
int RestoreAllFonts(void);
// The edge brush of an edge size above 4 (a disc in a palette image).
int Font_MakeEdgeBrush(FONT_HANDLE_DATA *font);

// Glyph cache.
int CreateFontToHandle(const FONT_CREATE_SETTINGS *settings, FONT_HANDLE_DATA *font, int asyncFlag);
int Font_RestoreCacheTexture(FONT_HANDLE_DATA *font, int asyncFlag);
int Font_ResetCache(FONT_HANDLE_DATA *font);
FONT_GLYPH_ENTRY *Font_GetGlyph(FONT_HANDLE_DATA *font, uint32_t code, uint32_t selector, FONT_HANDLE_DATA **outFont,
                                int *dx, int *dy, int useImages, int logFlag);
FONT_GLYPH_ENTRY *Font_AddGlyphs(int count, const uint32_t *codes, const uint32_t *selectors, FONT_HANDLE_DATA *font,
                                 int updateFlag);
// codes and selectors: room for length entries, or null for the module's own work arrays.
int Font_PrepareStringGlyphs(FONT_HANDLE_DATA *font, const wchar_t *string, int length, uint32_t *codes,
                             uint32_t *selectors, int *count);
int Font_FlushCacheUpdate(FONT_HANDLE_DATA *font);
int Font_StoreGlyphImage(FONT_HANDLE_DATA *font, FONT_GLYPH_ENTRY *entry, uint32_t code, uint32_t selector, int blank,
                         int type, const void *image, int width, int height, int pitch, int originX, int originY,
                         int advance, int updateFlag);
// The gray-level and bit-count tables (built by Font_Initialize).
int Font_BuildTables(void);

// Default font.
int Font_RebuildDefaultHandle(void);
int GetDefaultFontHandle(void);
int SetDefaultFontSpacing(int spacing);
int SetDefaultFontState(const wchar_t *face, int size, int thickness, int type, int charset, int edgeSize, int italic);
int MeasureTextWidthA(const char *string, int length, int handle, int flag);
int MeasureTextWidthScaled(double scaleX, const wchar_t *string, int length, int maximum, int handle, int flag);
int Font_RenderStringToWorkImage(FONT_HANDLE_DATA *font, const wchar_t *string, int length, uint32_t color,
                                 uint32_t edgeColor, int vertical, MEMIMG **workImage, int *size, RECT_I32 *clip,
                                 RECT_I32 *savedArea, uint32_t *savedBright);

// Font data files.
int LoadFontDataFromMemory(const FONT_CREATE_SETTINGS *settings, const void *data, int size, int edgeSize,
                           int wantedHandle, int asyncFlag);
int Font_SetupFromFontData(const FONT_CREATE_SETTINGS *settings, int handle, const void *data, int size, int edgeSize,
                           int asyncFlag);

// Layout and drawing.
int Font_LayoutString(int drawMode, int x, int y, float xf, float yf, int integerPosition, int scaleFlag, double scaleX,
                      double scaleY, const wchar_t *string, int length, uint32_t color, uint32_t edgeColor,
                      MEMIMG *destination, const RECT_I32 *clip, int transFlag, FONT_HANDLE_DATA *font, int *outSize);
int Font_EnumFaceNames(wchar_t *names, int capacity, const wchar_t *face, int charset);

// Public calls with wide text (the game's narrow calls are in Quenra.h).
int DrawTextWithFont(int x, int y, const wchar_t *string, int length, uint32_t color, int handle, uint32_t edgeColor);
int DrawTextWithFontA(int x, int y, const char *string, uint32_t color, int handle, uint32_t edgeColor);
int DrawTextScaledWithFont(int x, int y, double scaleX, double scaleY, const wchar_t *string, int length,
                           uint32_t color, int handle, uint32_t edgeColor);
int MeasureTextWidth(const wchar_t *string, int length, int maximum, int handle);

// The module's lookup tables, read by the transfer and the tests.
struct FONT_TABLES {
  uint8_t BitCount[256];
  uint8_t Level8To17[256];
  uint8_t Level4To17[16];
  uint8_t Level4To65[16];
};
extern FONT_TABLES g_FontTables;
