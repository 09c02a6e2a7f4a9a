// Font module: Font handles and their settings, the module's start and end, the default font with
// its lazy rebuild and its built-in 8 x 16 bitmap fallback, and fonts read from font data files.
// Calls the glyph cache (QnFontCache), the system half (QnPlatform), the handle manager, the loader's
// jobs (QnASyncLoad), the Graph calls of the graphics front end and the character conversions.
// Owns the module state, the default-font settings and every FONT_HANDLE_DATA.

#include "QnFont.h"
#include "QnFontPrivate.h"
#include "QnPlatform.h"

#include "QnASyncLoad.h"
#include "QnArchive_.h"
#include "QnChar.h"
#include "QnCharString.h"
#include "QnGraphics.h"
#include "QnGraphicsCreate.h"
#include "QnLog.h"
#include "QnMemory.h"

#include <cstring>
#include <cwchar>

// ---- Constants -----------------------------------------------------------------------------------

static constexpr int FONT_CHARSET_MAX_INDEX = 7;
// Sets the stack buffers at 504 + 16 wide units. Font_NarrowToWide asks for count * 2 + 32 bytes,
// so with 2-byte wide characters 504 source units need exactly the 1040 bytes there are.
static constexpr int FONT_NARROW_LOCAL_CHARS = 504;
// Signature at 0, version at 4, image offset at 8, decode size at 12 and record count at 16. The
// packed header stream starts right behind these 24 bytes.
static constexpr int FONT_DATA_FILE_HEADER = 24;
// Offset of the first character record in a version-1 body: 256 bytes of face name, 64 of
// FONT_BASE_INFO, then 68 more that begin with the image format byte.
static constexpr int FONT_DATA_BODY_V1 = 388;
static constexpr int FONT_DATA_V0_SHORTFALL = 44;  // version 0 keeps only 20 bytes of FONT_BASE_INFO
// Where version 0 goes on after its short record: 256 + 20. Widening moves everything from here up
// by 44 bytes, to 320.
static constexpr int FONT_DATA_V0_TAIL = 276;
static constexpr int FONT_DATA_IMAGE_FORMAT = 320;
static constexpr uint32_t FONT_DATA_MAX_DECODE = 1u << 26;  // far above any glyph a cell can hold
static constexpr int FONT_BITMAP_CELL_WIDTH = 8;
static constexpr int FONT_BITMAP_CELL_HEIGHT = 16;
// 16 columns by 8 rows of 8 x 16 cells make a sheet of 128 by 128 pixels.
// CreateDivGraphFromMemoryImage is given the same numbers, so they must change together with the
// picture.
static constexpr int FONT_BITMAP_COLUMNS = 16;
static constexpr int FONT_BITMAP_ROWS = 8;

// Text encoding of each charset index (0: the library's default).
static const uint16_t FONT_CHARSET_ENCODINGS[FONT_CHARSET_MAX_INDEX + 1] = {0xFFFF, 932, 949, 950, 936, 1252, 32764, 65001};

// ---- State ---------------------------------------------------------------------------------------

FONT_MODULE_STATE g_Font;
FONT_TABLES g_FontTables;
// The settings wanted for the default font, kept apart from the font's own record. They have
// usable values before Font_Initialize, because the setters may be called earlier and their values
// must survive the start.
static DEFAULT_FONT_SETTINGS g_DefaultFont = [] {
  DEFAULT_FONT_SETTINGS settings = {};
  settings.Size = FONT_DEFAULT_SIZE;
  settings.Thickness = FONT_DEFAULT_THICKNESS;
  settings.EdgeSize = FONT_DEFAULT_EDGE;
  settings.CharsetChanged = 1;
  return settings;
}();

// The built-in font data behind the bitmap fallback and the 8 x 16 ASCII picture (QnFontBitmap.inc).
#include "QnFontBitmap.inc"

// ---- Internal functions --------------------------------------------------------------------------

// The record of a handle without resolving -2 or finishing its job.
static FONT_HANDLE_DATA *Font_RawRecord(int handle) { return Handle_Get<FONT_HANDLE_DATA>(handle, HANDLE_TYPE_FONT); }

// The bitmap fallback's glyph pictures: code n drawn as Graph n, 8 pixels on.
static void Font_AddBitmapImages(int handle) {
  for (int n = 0; n < FONT_BITMAP_GLYPHS; ++n) {
    const wchar_t character[2] = {wchar_t(n), 0};
    AddFontImage(handle, character, g_DefaultFont.BitmapGraphs[n], 0, 0, FONT_BITMAP_CELL_WIDTH);
  }
}

// Handle manager callback for a new record. The Graph fields start at -1 because
// Font_TerminateHandleRecord deletes any value from 0 up, and a setup may fail before the caches
// exist. Win points into the record itself, so a record must not be copied or moved bytewise.
static int Font_InitHandleRecord(HANDLE_HEADER *record) {
  FONT_HANDLE_DATA *font = reinterpret_cast<FONT_HANDLE_DATA *>(record);
  font->Win = &font->WinData;
  font->CacheGraph = -1;
  font->EdgeCacheGraph = -1;
  return 0;
}

// Handle manager callback for a record being deleted. It also runs for half-built fonts, since a
// failed setup leaves its leftovers to the handle's deletion, so every resource needs a
// recognisable "not there" value.
static int Font_TerminateHandleRecord(HANDLE_HEADER *record) {
  FONT_HANDLE_DATA *font = reinterpret_cast<FONT_HANDLE_DATA *>(record);
  Font_Platform_TerminateHandle(font);
  Memory_Free(font->MemoryCache);
  font->MemoryCache = nullptr;
  Memory_Free(font->WorkBuffer);
  font->WorkBuffer = nullptr;
  if (font->CacheGraph >= 0) DeleteAnyHandle(font->CacheGraph);
  if (font->EdgeCacheGraph >= 0) DeleteAnyHandle(font->EdgeCacheGraph);
  font->CacheGraph = font->EdgeCacheGraph = -1;
  FreeBaseImage(&font->CacheImage);
  // For a font read from font data, Kerning points into FontDataBlock and goes with it. The test
  // therefore has to come before the block is freed and its pointer cleared.
  if (font->FontDataBlock == nullptr) Memory_Free(font->Kerning);
  font->Kerning = nullptr;
  Memory_Free(font->FontDataBlock);
  font->FontDataBlock = nullptr;
  // The same threshold under which both setup functions make the brush. All three places must
  // agree, or a brush leaks or one that was never made is freed.
  if (font->EdgeSize > 4) FreeBaseImage(&font->EdgeBrush);
  // Tells the owner of the flag that the font is gone. The flag is the caller's memory, so it must
  // outlive the font or be detached with SetFontLostFlagPointer first.
  if (font->LostFlag != nullptr) *font->LostFlag = 1;
  return 0;
}

// A narrow string of the font's text encoding in the wide encoding, on the stack when short. The
// caller frees *heap.
static wchar_t *Font_NarrowToWide(const char *text, int encoding, int64_t count, wchar_t *local, int localBytes,
                                  void **heap) {
  *heap = nullptr;
  // Two bytes for each source unit plus 32 spare. 504 units give 1040 bytes and stay on the stack,
  // while 505 give 1042 and go to the heap.
  const int64_t bytes = count * 2 + 32;
  wchar_t *buffer = local;
  if (bytes > localBytes) {
    buffer = static_cast<wchar_t *>(MEMORY_ALLOC(uint64_t(bytes)));
    if (buffer == nullptr) return nullptr;
    *heap = buffer;
  }
  // A conversion that yields nothing becomes an empty string. Callers thus see null just for a
  // failed allocation, and unconvertible text measures as empty.
  if (Char_ConvertString(text, count, encoding, buffer, bytes, Char_GetWideFormat()) == 0) buffer[0] = 0;
  return buffer;
}

// Measures text in the font's narrow encoding as the layout lays it out: width and height into
// size; the width, or -1.
static int Font_MeasureNarrow(const char *string, int length, int handle, int size[2]) {
  // Cleared before the first failure exit, because GetDefaultFontStringSize hands both values on
  // even when the result is -1.
  size[0] = size[1] = 0;
  // Resolved here because GetFontTextEncoding answers -1 for -2.
  if (handle == -2) handle = GetDefaultFontHandle();
  const int encoding = GetFontTextEncoding(handle);
  if (encoding < 0 || string == nullptr) return -1;
  FONT_HANDLE_DATA *font = Font_GetHandleData(handle);
  if (font == nullptr) return -1;
  const int unit = Char_GetFormatUnitSize(encoding);
  // Counted in units of the encoding, not in characters; the byte count is count * unit.
  int64_t count = Char_StrLength(encoding, string);
  // A counted string is cut to its length and ended with zero units.
  char localCopy[512];
  void *copyHeap = nullptr;
  const char *source = string;
  // A negative length means the whole string, and 0 measures an empty one. The cut counts units,
  // so in an encoding with one-byte units a length of 3 keeps three bytes and may end inside a
  // multibyte character.
  if (length >= 0) {
    if (length < count) count = length;
    // The 16 extra bytes become the terminator, enough for any unit size. With one-byte units, 496
    // units still fit the 512-byte stack copy and 497 go to the heap.
    const int64_t copyBytes = count * unit + 16;
    char *copy = localCopy;
    if (copyBytes > int64_t(sizeof(localCopy))) {
      copy = static_cast<char *>(MEMORY_ALLOC(uint64_t(copyBytes)));
      if (copy == nullptr) return -1;
      copyHeap = copy;
    }
    std::memcpy(copy, string, size_t(count * unit));
    std::memset(copy + count * unit, 0, 16);
    source = copy;
  }
  wchar_t local[FONT_NARROW_LOCAL_CHARS + 16];
  void *heap = nullptr;
  wchar_t *wide = Font_NarrowToWide(source, encoding, count, local, int(sizeof(local)), &heap);
  int result = -1;
  if (wide != nullptr) {
    result = Font_LayoutString(0, 0, 0, 0.0f, 0.0f, 1, 0, 1.0, 1.0, wide, int(std::wcslen(wide)), 0, 0, nullptr, nullptr, 0,
                               font, size);
  }
  Memory_Free(heap);
  Memory_Free(copyHeap);
  return result;
}

// ---- Font data files -----------------------------------------------------------------------------

static uint32_t Font_ReadU32(const uint8_t *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// Checks a font data image against itself and gives what the block layout needs; -1 for anything
// that does not hold together.
struct FONT_DATA_LAYOUT {
  // 0 or 1. Version 0 bodies are widened after decoding, so later code deals with the version-1
  // form alone.
  int32_t Version;
  // Size the header stream decodes to, as stored in the file, before any widening.
  int64_t HeaderDecoded;  // D
  int64_t BodyBytes;      // decoded body, widened to the version-1 form
  // File offset of the glyph images. The ImageOffset of each character record counts from here,
  // not from the start of the file.
  uint32_t ImageOffset;
  // Bytes of scratch space for unpacking one glyph. FontData_CheckRecords refuses a packed glyph
  // that decodes to more.
  uint32_t DecodeSize;
  uint32_t RecordCount;
  uint32_t OverflowCount;  // records above 0xFFFF, as actually found
  uint32_t KerningCount;
};

// First of two checks. It needs only the raw file and settles the sizes from which
// Font_SetupFromFontData lays out its block; FontData_CheckRecords looks at the contents once the
// header is decoded.
static int FontData_Check(const uint8_t *data, int64_t size, FONT_DATA_LAYOUT *layout) {
  if (data == nullptr || size < FONT_DATA_FILE_HEADER || std::memcmp(data, "FNTF", 4) != 0) return -1;
  const int version = data[4] | data[5] << 8;
  if (version > 1) return -1;
  layout->Version = version;
  layout->ImageOffset = Font_ReadU32(data + 8);
  layout->DecodeSize = Font_ReadU32(data + 12);
  layout->RecordCount = Font_ReadU32(data + 16);
  // The lower bound keeps the subtraction for streamBytes from wrapping. An offset equal to the
  // file size passes and means that there are no image bytes.
  if (layout->ImageOffset < FONT_DATA_FILE_HEADER || layout->ImageOffset > uint64_t(size)) return -1;
  // The header stream lies between the fixed header and the image data.
  const size_t streamBytes = layout->ImageOffset - FONT_DATA_FILE_HEADER;
  // With a null destination the decoder just reports the decoded size. The 1 GiB ceiling keeps a
  // damaged size field from leading to a huge allocation.
  const int64_t decoded = Archive_DecodeLZ(data + FONT_DATA_FILE_HEADER, streamBytes, nullptr, 0);
  if (decoded < 0 || decoded > (int64_t(1) << 30)) return -1;
  layout->HeaderDecoded = decoded;
  // Version 0 is counted at its widened size. The smallest body accepted there decodes to 344
  // bytes, as 344 + 44 = 388.
  layout->BodyBytes = decoded + (version == 0 ? FONT_DATA_V0_SHORTFALL : 0);
  if (layout->BodyBytes < FONT_DATA_BODY_V1) return -1;
  // Computed in 64 bits, since the count is a full 32-bit value from the file and the product
  // could overflow an int.
  const int64_t records = int64_t(layout->RecordCount) * int64_t(sizeof(FONT_DATA_CHAR));
  if (FONT_DATA_BODY_V1 + records > layout->BodyBytes) return -1;
  // The decode buffer holds the largest unpacked glyph image; each packed image is checked against it.
  if (layout->DecodeSize > FONT_DATA_MAX_DECODE) return -1;
  return 0;
}

// Checks every character record and the kerning count against the decoded header and the file.
static int FontData_CheckRecords(const uint8_t *file, const uint8_t *body, const FONT_DATA_LAYOUT &layout, int64_t fileSize,
                                 uint32_t *overflowCount, uint32_t *kerningCount) {
  // Runs on the widened body, so the version-1 offsets hold for both versions. The base
  // information follows the 256-byte face name.
  FONT_BASE_INFO base;
  std::memcpy(&base, body + 256, sizeof(base));
  const int64_t recordsEnd = FONT_DATA_BODY_V1 + int64_t(layout.RecordCount) * int64_t(sizeof(FONT_DATA_CHAR));
  // The kerning pairs lie directly behind the last character record, and both must end within the
  // body.
  if (recordsEnd + int64_t(base.KerningPairCount) * int64_t(sizeof(FONT_KERNING_PAIR)) > layout.BodyBytes) return -1;
  // Formats 0, 1 and 2 store 1, 4 and 8 bits per pixel; other values are refused before anything
  // is derived from them.
  if (body[FONT_DATA_IMAGE_FORMAT] > 2) return -1;
  const int bitsPerPixel = body[FONT_DATA_IMAGE_FORMAT] == 0 ? 1 : body[FONT_DATA_IMAGE_FORMAT] == 1 ? 4 : 8;
  const int64_t imageBytes = fileSize - layout.ImageOffset;
  uint32_t overflow = 0;
  for (uint32_t i = 0; i < layout.RecordCount; ++i) {
    FONT_DATA_CHAR c;
    std::memcpy(&c, body + FONT_DATA_BODY_V1 + int64_t(i) * int64_t(sizeof(c)), sizeof(c));
    // Codes above 0xFFFF have no place in the direct table and are reached through the overflow
    // table.
    if (c.Code > 0xFFFF) ++overflow;
    // A glyph without area, such as a blank, has no picture, so its pitch and offset are not
    // looked at.
    if (c.Width == 0 || c.Height == 0) continue;
    // A row must fit its pitch, which is in bytes: 10 pixels at 4 bits are 40 bits, so a pitch of
    // 5 passes and 4 is refused.
    if (int64_t(c.Pitch) * 8 < int64_t(c.Width) * bitsPerPixel) return -1;
    const int64_t unpacked = int64_t(c.Pitch) * c.Height;
    // Tested before the subtraction below, which therefore cannot go negative. An offset right at
    // the end leaves 0 bytes available.
    if (c.ImageOffset > uint64_t(imageBytes)) return -1;
    const int64_t available = imageBytes - c.ImageOffset;
    if (c.Packed) {
      // The stream's own header gives its decoded size; the stream itself is checked when decoded.
      const int64_t decoded = Archive_DecodeLZ(file + layout.ImageOffset + c.ImageOffset, size_t(available), nullptr, 0);
      // The decoded glyph must cover all its rows and must still fit the shared decode buffer.
      if (decoded < unpacked || decoded > int64_t(layout.DecodeSize)) return -1;
    } else if (unpacked > available) {
      return -1;
    }
  }
  *overflowCount = overflow;
  *kerningCount = base.KerningPairCount;
  return 0;
}

// ---- Public functions: handles -------------------------------------------------------------------

int InitFontCreateSettings(FONT_CREATE_SETTINGS *settings) {
  if (settings == nullptr) return -1;
  std::memset(settings, 0, sizeof(*settings));
  return 0;
}

// Asking is not free of side effects: -2 may rebuild the default font, and a font still being
// created has its job finished first.
int IsFontHandleValid(int handle) { return Font_GetHandleData(handle) != nullptr ? 1 : 0; }

// The usual way from a handle to its record. It gives null for a font whose asynchronous creation
// failed, even though the handle still exists. Setup code running inside the creation job uses
// Font_RawRecord, which does not try to finish that job.
FONT_HANDLE_DATA *Font_GetHandleData(int handle) {
  if (handle == -2) {
    // The handle is read after the call because a rebuild may replace it. During a rebuild the
    // call returns at once and the current value is used as it stands.
    Font_RebuildDefaultHandle();
    handle = g_DefaultFont.Handle;
  }
  FONT_HANDLE_DATA *font = ASyncLoad_GetSettled<FONT_HANDLE_DATA>(handle, HANDLE_TYPE_FONT);
  if (font == nullptr || font->Header.ASyncResult < 0) return nullptr;
  return font;
}

// An override set by SetFontTextEncoding comes first, then the encoding of the font's charset. The
// value 0xFFFF means that the charset names none, and the library's narrow encoding applies.
int GetFontTextEncoding(int handle) {
  // The default font must be resolved by the caller, through GetDefaultFontHandle.
  if (handle == -2) return -1;
  FONT_HANDLE_DATA *font = Font_GetHandleData(handle);
  if (font == nullptr) return -1;
  if (font->TextEncodingOverride >= 0) return font->TextEncodingOverride;
  if (font->Base.TextEncoding != 0xFFFF) return font->Base.TextEncoding;
  return Char_GetNarrowFormat();
}

int GetFontSize(int handle) {
  FONT_HANDLE_DATA *font = Font_GetHandleData(handle);
  return font == nullptr ? -1 : font->Base.Size;
}

int GetFontSpacing(int handle) {
  FONT_HANDLE_DATA *font = Font_GetHandleData(handle);
  return font == nullptr ? -1 : font->Spacing;
}

// Each output may be null to skip it. The values are those stored at setup, after defaults were
// filled in, so they can differ from what the creator passed.
int GetFontState(wchar_t *face, int *size, int *thickness, int handle, int *type, int *charset, int *edgeSize,
                 int *italic) {
  FONT_HANDLE_DATA *font = Font_GetHandleData(handle);
  if (font == nullptr) return -1;
  // Copies the whole array whatever the length of the name, so the caller's buffer must have room
  // for all of Face.
  if (face != nullptr) std::memcpy(face, font->Face, sizeof(font->Face));
  if (size != nullptr) *size = font->Base.Size;
  if (thickness != nullptr) *thickness = font->Base.Thickness;
  if (type != nullptr) *type = int(font->Type);
  if (charset != nullptr) *charset = font->Base.Charset;
  if (edgeSize != nullptr) *edgeSize = int(font->EdgeSize);
  if (italic != nullptr) *italic = font->Base.Italic;
  return 0;
}

// Changes this font alone. On the default font the value lasts until the next rebuild, which
// applies the spacing kept by SetDefaultFontSpacing.
int SetFontSpacing(int spacing, int handle) {
  FONT_HANDLE_DATA *font = Font_GetHandleData(handle);
  if (font == nullptr) return -1;
  font->Spacing = spacing;
  return 0;
}

int SetFontLineSpacing(int lineSpacing, int handle) {
  FONT_HANDLE_DATA *font = Font_GetHandleData(handle);
  if (font == nullptr) return -1;
  // A separate flag is needed because every value of LineSpacing, 0 included, is a legitimate
  // setting. A new setup of the handle clears it.
  font->LineSpacingFlag = 1;
  font->LineSpacing = lineSpacing;
  return 0;
}

int SetFontTextEncoding(int encoding, int handle) {
  FONT_HANDLE_DATA *font = Font_GetHandleData(handle);
  if (font == nullptr) return -1;
  // Any negative value removes the override, and GetFontTextEncoding falls back to the charset's
  // encoding.
  font->TextEncodingOverride = encoding < 0 ? -1 : encoding;
  return 0;
}

// The flag is cleared here and set to 1 when the font is deleted; null detaches it.
// RestoreAllFonts deletes each font it remakes and does not carry the pointer over, so the caller
// sees 1 and has to register again.
int SetFontLostFlagPointer(int handle, int32_t *flag) {
  FONT_HANDLE_DATA *font = Font_GetHandleData(handle);
  if (font == nullptr) return -1;
  font->LostFlag = flag;
  if (flag != nullptr) *flag = 0;
  return 0;
}

// Makes a Graph stand for one character of the font. Adding the same character again overwrites
// its entry, so there is at most one per code.
int AddFontImage(int handle, const wchar_t *character, int graph, int x, int y, int advance) {
  FONT_HANDLE_DATA *font = Font_GetHandleData(handle);
  if (font == nullptr || character == nullptr) return -1;
  int bytes = 0;
  // Takes the first character of the string; what follows it is ignored.
  const uint32_t code = Char_GetCode(character, Char_GetWideFormat(), &bytes);
  FONT_GLYPH_ENTRY *entry = nullptr;
  for (int i = 0; i < font->FontImageCount; ++i) {
    if (font->FontImages[i].Code == code) {
      entry = &font->FontImages[i];
      break;
    }
  }
  if (entry == nullptr) {
    // A full table refuses new characters, but those already in it can still be replaced, since
    // the search comes first.
    if (font->FontImageCount >= FONT_MAX_IMAGES) return -1;
    entry = &font->FontImages[font->FontImageCount++];
  }
  int width = 0, height = 0;
  GetGraphDimensions(graph, &width, &height);
  std::memset(entry, 0, sizeof(*entry));
  entry->Code = code;
  entry->Valid = 1;
  entry->FontImage = 1;
  // Offsets and advance are kept in 16 bits, so they have to lie between -32768 and 32767.
  entry->DrawX = int16_t(x);
  entry->DrawY = int16_t(y);
  entry->Advance = int16_t(advance);
  entry->Width = uint16_t(width);
  entry->Height = uint16_t(height);
  // For a font image this field holds the Graph handle. The font does not own it:
  // Font_TerminateHandleRecord leaves the Graph alone, and the caller must keep it alive while the
  // font uses it.
  entry->CellIndex = graph;
  return 0;
}

int AddFontImageA(int handle, const char *character, int graph, int x, int y, int advance) {
  if (character == nullptr) return -1;
  // The encoding lookup refuses -2, so the default font is resolved for it here. AddFontImage
  // below takes the original handle and resolves it itself.
  const int encoding = GetFontTextEncoding(handle == -2 ? GetDefaultFontHandle() : handle);
  if (encoding < 0) return -1;
  const int64_t count = Char_StrLength(encoding, character);
  wchar_t local[FONT_NARROW_LOCAL_CHARS + 16];
  void *heap = nullptr;
  wchar_t *wide = Font_NarrowToWide(character, encoding, count, local, int(sizeof(local)), &heap);
  if (wide == nullptr) return -1;
  const int result = AddFontImage(handle, wide, graph, x, y, advance);
  Memory_Free(heap);
  return result;
}

// Takes out the first entry that matches and gives -1 if there is none. The substitute font itself
// is not deleted.
int RemoveSubstitutionFont(int handle, int substitute) {
  FONT_HANDLE_DATA *font = Font_GetHandleData(handle);
  if (font == nullptr) return -1;
  for (int i = 0; i < font->SubstituteCount; ++i) {
    if (font->Substitutes[i].Font != substitute) continue;
    // Closes the gap and keeps the order of the rest. With 5 entries and i = 1, three are moved;
    // for the last entry the size is 0.
    std::memmove(&font->Substitutes[i], &font->Substitutes[i + 1], sizeof(FONT_SUBSTITUTE) * (font->SubstituteCount - i - 1));
    --font->SubstituteCount;
    return 0;
  }
  return -1;
}

// Makes the round brush for thick edges, a square with the circle's centre in its middle pixel: an
// edge of 5 gives 11 by 11 pixels around (5, 5). The odd side is what gives it a middle pixel.
// Callers ask for it just when EdgeSize is above 4.
int Font_MakeEdgeBrush(FONT_HANDLE_DATA *font) {
  const int e = int(font->EdgeSize);
  if (CreatePal8BaseImage(e * 2 + 1, e * 2 + 1, &font->EdgeBrush, 0) < 0) return -1;
  std::memset(font->EdgeBrush.format.palette, 0, sizeof(font->EdgeBrush.format.palette));
  font->EdgeBrush.format.palette[1] = {255, 255, 255, 0};
  FillWholeBaseImage(&font->EdgeBrush, 0, 0, 0, 0);
  DrawBaseImageCircle(&font->EdgeBrush, e, e, e, 255, 255, 255, 0, 1);
  return 0;
}

// The common body of every font made from a face name: direct creation, the loader's job, the
// restore and the default font. On failure it returns -1 with the record partly filled, and the
// synchronous callers then delete the handle, which releases what was made.
int Font_SetupHandle(const FONT_CREATE_SETTINGS *settings, int handle, const wchar_t *face, int size, int thickness,
                     int type, int charset, int edgeSize, int italic, int asyncFlag) {
  FONT_HANDLE_DATA *font = Font_RawRecord(handle);
  if (font == nullptr || settings == nullptr) return -1;
  if (type < 0) type = 0;
  int encoding = 0xFFFF;
  int faceCheck = 0;
  // Above the table the current charset is used, the system half is told to check the face, and
  // the encoding stays 0xFFFF. From 1 to 7 the table decides, so charset 1 gives encoding 932.
  // Anything below counts as 0.
  if (charset > FONT_CHARSET_MAX_INDEX) {
    charset = Char_GetCharset();
    faceCheck = 1;
  } else if (charset >= 1) {
    encoding = FONT_CHARSET_ENCODINGS[charset];
  } else {
    charset = 0;
  }
  if (GetScreenColorBits() == 8) type &= ~int(FONT_TYPE_ANTIALIASING);
  // Negative means default for thickness, size and edge size. The fields have 16 bits, so larger
  // values do not survive the cast.
  font->Base.Thickness = uint16_t(thickness < 0 ? FONT_DEFAULT_THICKNESS : thickness);
  font->Base.Italic = uint8_t(italic != 0);
  font->Base.Size = uint16_t(size < 0 ? FONT_DEFAULT_SIZE : size);
  font->Base.Charset = uint16_t(charset);
  font->Base.TextEncoding = uint16_t(encoding);
  font->Type = uint32_t(type);
  // Without the edge type the size is stored as 0, whatever was passed, so later code can test
  // EdgeSize alone.
  font->EdgeSize = (type & FONT_TYPE_EDGE) != 0 ? uint32_t(edgeSize < 0 ? FONT_DEFAULT_EDGE : edgeSize) : 0;
  // A setup resets the settings that have setters of their own. That is why RestoreAllFonts saves
  // them beforehand and applies them again afterwards.
  font->TextEncodingOverride = -1;
  font->Spacing = 0;
  font->LineSpacingFlag = font->LineSpacing = 0;
  font->LostFlag = nullptr;
  font->FontDataFlag = 0;
  std::memset(font->Face, 0, sizeof(font->Face));
  if (face != nullptr) {
    // Stops one short of the array, so the zeros written above always leave a terminator. A longer
    // name is cut, and a null face leaves the name empty.
    for (int i = 0; i < FONT_FACE_CHARS - 1 && face[i] != 0; ++i) font->Face[i] = face[i];
  }
  if (font->EdgeSize > 4 && Font_MakeEdgeBrush(font) != 0) return -1;
  if (Font_Platform_CreateSystemFont(settings, font, faceCheck) != 0) return -1;
  Char_ConvertString(font->Face, -1, Char_GetWideFormat(), font->NarrowFace, sizeof(font->NarrowFace),
                     Char_GetNarrowFormat());
  if (CreateFontToHandle(settings, font, asyncFlag) != 0) {
    // Undoes the system font alone. The edge brush stays in the record and is freed when the
    // handle is deleted.
    Font_Platform_DeleteSystemFont(font);
    return -1;
  }
  return 0;
}

// The arguments of a creation job, in packing order.
struct FONT_CREATE_ARGS {
  FONT_CREATE_SETTINGS Settings;
  // Starts as -1. Font_CreateHandle writes the real handle here before the arguments are packed or
  // the body runs.
  int32_t Handle;
  const wchar_t *Face;
  int32_t Ints[6];  // size, thickness, type, charset, edge size, italic
};

// Runs the creation on behalf of the loader. The arguments are read strictly in the order in which
// Font_PackCreate writes them: settings, handle, face, six integers. A change to one function
// needs the same change in the other.
static int Font_CreateJob(ASYNC_LOAD_JOB *job) {
  const uint8_t *args = ASyncLoad_JobArguments(job);
  int offset = 0;
  FONT_CREATE_SETTINGS settings = {};
  ASyncLoad_UnpackRecord(args, &offset, &settings);
  const int handle = ASyncLoad_UnpackInt(args, &offset);
  const wchar_t *face = ASyncLoad_UnpackString(args, &offset);
  int32_t v[6];
  for (int32_t &value : v) value = ASyncLoad_UnpackInt(args, &offset);
  const int result = Font_SetupHandle(&settings, handle, face, v[0], v[1], v[2], v[3], v[4], v[5], 1);
  return ASyncLoad_FinishHandleJob(handle, result, 1);
}

static void Font_PackCreate(void *block, int *offset, const void *context) {
  const FONT_CREATE_ARGS *a = static_cast<const FONT_CREATE_ARGS *>(context);
  ASyncLoad_PackBytes(block, offset, &a->Settings, int(sizeof(a->Settings)));
  ASyncLoad_PackInt(block, offset, a->Handle);
  ASyncLoad_PackString(block, offset, a->Face);
  for (int32_t value : a->Ints) ASyncLoad_PackInt(block, offset, value);
}

// Steps 1 to 4 of a creation: a handle, then the body at once or as a job of the loader.
static int Font_CreateHandle(int wantedHandle, int asyncFlag, ASYNC_LOAD_CALLBACK callback,
                             void (*pack)(void *, int *, const void *), void *context, int32_t *handleField,
                             int (*body)(const void *context)) {
  Window_WaitIfInactive();
  // Decided before the handle is made, because Handle_Create has to know whether a job will
  // follow.
  const int queued = ASyncLoad_ShouldQueue(asyncFlag, 0);
  const int handle = Handle_Create(HANDLE_TYPE_FONT, queued, wantedHandle);
  if (handle < 0) return -1;
  *handleField = handle;
  if (queued) {
    // The context lives on the caller's stack and is gone when the job runs, so the arguments are
    // packed into the job now.
    ASYNC_LOAD_JOB *job = ASyncLoad_MakeJob(callback, [&](uint8_t *args, int *offset) { pack(args, offset, context); });
    // The handle is returned before the font exists. If the job fails later, Font_GetHandleData
    // shows it through the record's ASyncResult and returns null.
    if (ASyncLoad_QueueHandleJob(handle, job) == 0) return handle;
    Handle_Delete(handle);
    return -1;
  }
  // Direct path: the font is complete on return, or the handle is taken back and the caller gets
  // -1.
  if (body(context) != 0) {
    Handle_Delete(handle);
    return -1;
  }
  return handle;
}

// Both ways end in Font_SetupHandle with the same values; the last argument, 0 here and 1 in
// Font_CreateJob, tells it which one was taken. A wantedHandle of -1 leaves the choice of handle
// open.
int CreateFontWithSettings(const FONT_CREATE_SETTINGS *settings, const wchar_t *face, int size, int thickness,
                           int type, int charset, int edgeSize, int italic, int wantedHandle, int asyncFlag) {
  if (!g_Font.Initialized || settings == nullptr) return -1;
  FONT_CREATE_ARGS args = {*settings, -1, face, {size, thickness, type, charset, edgeSize, italic}};
  return Font_CreateHandle(wantedHandle, asyncFlag, Font_CreateJob, Font_PackCreate, &args, &args.Handle,
                           [](const void *context) {
                             const FONT_CREATE_ARGS *a = static_cast<const FONT_CREATE_ARGS *>(context);
                             return Font_SetupHandle(&a->Settings, a->Handle, a->Face, a->Ints[0], a->Ints[1],
                                                     a->Ints[2], a->Ints[3], a->Ints[4], a->Ints[5], 0);
                           });
}

int CreateFontHandle(const wchar_t *face, int size, int thickness, int type, int charset, int edgeSize, int italic) {
  FONT_CREATE_SETTINGS settings;
  InitFontCreateSettings(&settings);
  return CreateFontWithSettings(&settings, face, size, thickness, type, charset, edgeSize, italic, -1,
                                IsASyncLoadEnabled());
}

int DeleteFontHandle(int handle) {
  // Makes sure that the handle is a font before the general delete runs, so a handle of another
  // type is refused. The value -2 is not resolved here.
  if (Font_RawRecord(handle) == nullptr) return -1;
  return Handle_Delete(handle);
}

// ---- Font data files -----------------------------------------------------------------------------

struct FONT_DATA_ARGS {
  FONT_CREATE_SETTINGS Settings;
  int32_t Handle;
  const void *Data;
  int32_t Size;
  int32_t EdgeSize;
};

static void Font_PackData(void *block, int *offset, const void *context) {
  const FONT_DATA_ARGS *a = static_cast<const FONT_DATA_ARGS *>(context);
  ASyncLoad_PackBytes(block, offset, &a->Settings, int(sizeof(a->Settings)));
  ASyncLoad_PackInt(block, offset, a->Handle);
  // Just the address travels with the job, not the bytes. The font data must stay in place and
  // unchanged until the load has finished.
  ASyncLoad_PackPointer(block, offset, uint64_t(uintptr_t(a->Data)));
  ASyncLoad_PackInt(block, offset, a->Size);
  ASyncLoad_PackInt(block, offset, a->EdgeSize);
}

// Counterpart of Font_PackData, reading in the same order: settings, handle, data address, size,
// edge size.
static int Font_LoadDataJob(ASYNC_LOAD_JOB *job) {
  const uint8_t *args = ASyncLoad_JobArguments(job);
  int offset = 0;
  FONT_CREATE_SETTINGS settings = {};
  ASyncLoad_UnpackRecord(args, &offset, &settings);
  const int handle = ASyncLoad_UnpackInt(args, &offset);
  const void *data = reinterpret_cast<const void *>(uintptr_t(ASyncLoad_UnpackPointer(args, &offset)));
  const int size = ASyncLoad_UnpackInt(args, &offset);
  const int edgeSize = ASyncLoad_UnpackInt(args, &offset);
  const int result = Font_SetupFromFontData(&settings, handle, data, size, edgeSize, 1);
  return ASyncLoad_FinishHandleJob(handle, result, 1);
}

// The data is copied into the font during setup, so after a direct load the caller may free it at
// once. A queued load reads it later.
int LoadFontDataFromMemory(const FONT_CREATE_SETTINGS *settings, const void *data, int size, int edgeSize,
                           int wantedHandle, int asyncFlag) {
  if (!g_Font.Initialized || settings == nullptr) return -1;
  FONT_DATA_ARGS args = {*settings, -1, data, size, edgeSize};
  return Font_CreateHandle(wantedHandle, asyncFlag, Font_LoadDataJob, Font_PackData, &args, &args.Handle,
                           [](const void *context) {
                             const FONT_DATA_ARGS *a = static_cast<const FONT_DATA_ARGS *>(context);
                             return Font_SetupFromFontData(&a->Settings, a->Handle, a->Data, a->Size, a->EdgeSize, 0);
                           });
}

// Builds a font from font data in stages: check sizes, allocate one block for everything, decode
// the header, widen version 0, check the records, then point the record into the block. Until the
// records pass, the block belongs to this function; afterwards it belongs to the record and is
// freed with the handle.
int Font_SetupFromFontData(const FONT_CREATE_SETTINGS *settings, int handle, const void *data, int size, int edgeSize,
                           int asyncFlag) {
  FONT_HANDLE_DATA *font = Font_RawRecord(handle);
  if (font == nullptr || settings == nullptr || size < 0) return -1;
  const uint8_t *file = static_cast<const uint8_t *>(data);
  FONT_DATA_LAYOUT layout;
  if (FontData_Check(file, size, &layout) != 0) return -1;
  font->FontDataFlag = 1;

  // Block: file copy, header (8-aligned), character table, overflow table, decode buffer.
  const int64_t headerOffset = (int64_t(size) + 7) / 8 * 8;
  // Reserves the widened body size, which leaves version 0 room to grow by 44 bytes in place.
  const int64_t headerBytes = FONT_DATA_FILE_HEADER + layout.BodyBytes;
  // Rounded up to a multiple of 8 because pointers are stored here: 100 becomes 104, and 104
  // stays.
  const int64_t tableOffset = (headerOffset + headerBytes + 7) / 8 * 8;
  const int64_t overflowOffset = tableOffset + int64_t(FONT_DIRECT_SLOTS) * int64_t(sizeof(FONT_DATA_CHAR *));
  // One pointer for each record, enough even if every code lies above 0xFFFF.
  const int64_t overflowBytes = int64_t(layout.RecordCount) * int64_t(sizeof(FONT_DATA_CHAR *));
  const int64_t decodeOffset = overflowOffset + overflowBytes;
  const int64_t total = decodeOffset + layout.DecodeSize;
  // Zeroed memory matters for the character table: a code without a record must read as null.
  uint8_t *block = static_cast<uint8_t *>(MEMORY_CALLOC(uint64_t(total)));
  if (block == nullptr) return -1;
  std::memcpy(block, file, size_t(size));
  uint8_t *header = block + headerOffset;
  std::memcpy(header, block, FONT_DATA_FILE_HEADER);
  uint8_t *body = header + FONT_DATA_FILE_HEADER;
  // Decodes from the copy in the block. A result other than the size announced by FontData_Check
  // counts as a damaged file.
  if (Archive_DecodeLZ(block + FONT_DATA_FILE_HEADER, layout.ImageOffset - FONT_DATA_FILE_HEADER, body,
                       size_t(layout.HeaderDecoded)) != layout.HeaderDecoded) {
    Memory_Free(block);
    return -1;
  }
  if (layout.Version == 0) {
    // The ranges overlap, hence memmove. For the smallest version-0 body 344 - 276 = 68 bytes move
    // from 276 to 320, and the 44 bytes opened up are zeroed as the missing part of
    // FONT_BASE_INFO.
    std::memmove(body + FONT_DATA_V0_TAIL + FONT_DATA_V0_SHORTFALL, body + FONT_DATA_V0_TAIL,
                 size_t(layout.HeaderDecoded - FONT_DATA_V0_TAIL));
    std::memset(body + FONT_DATA_V0_TAIL, 0, FONT_DATA_V0_SHORTFALL);
  }
  uint32_t overflowCount = 0, kerningCount = 0;
  if (FontData_CheckRecords(block, body, layout, size, &overflowCount, &kerningCount) != 0) {
    Memory_Free(block);
    return -1;
  }

  // From here on the block is freed by Font_TerminateHandleRecord, so later failures must not free
  // it. The pointers set below lead into it and are never freed on their own.
  font->FontDataBlock = block;
  font->FontDataSize = size;
  font->FontDataHeader = header;
  font->FontDataChars = reinterpret_cast<FONT_DATA_CHAR *>(body + FONT_DATA_BODY_V1);
  font->FontDataImage = block + layout.ImageOffset;
  font->CharTable = reinterpret_cast<FONT_DATA_CHAR **>(block + tableOffset);
  font->OverflowCharTable = reinterpret_cast<FONT_DATA_CHAR **>(block + overflowOffset);
  font->DecodeBuffer = block + decodeOffset;
  font->DecodeBufferSize = layout.DecodeSize;
  const uint8_t format = body[FONT_DATA_IMAGE_FORMAT];
  font->ImageFormat = format == 0 ? 0 : format == 1 ? 4 : 8;
  uint32_t type = format == 0 ? FONT_TYPE_NORMAL : format == 1 ? FONT_TYPE_ANTIALIASING_4X4 : FONT_TYPE_ANTIALIASING_8X8;
  // An edge is switched on by a size above 0. A negative size means no edge here, while
  // Font_SetupHandle takes it as a request for the default size.
  if (edgeSize > 0) type |= FONT_TYPE_EDGE;
  font->Type = type;
  font->OverflowCharCount = 0;
  for (uint32_t i = 0; i < layout.RecordCount; ++i) {
    FONT_DATA_CHAR *record = &font->FontDataChars[i];
    // If a code occurs twice in the direct range, the later record wins. Records in the overflow
    // table keep the order of the file.
    if (record->Code < 0x10000) font->CharTable[record->Code] = record;
    else font->OverflowCharTable[font->OverflowCharCount++] = record;
  }
  (void)overflowCount;
  std::memcpy(&font->Base, body + 256, sizeof(font->Base));
  font->Kerning = kerningCount != 0 ? reinterpret_cast<FONT_KERNING_PAIR *>(
                                          body + FONT_DATA_BODY_V1 + int64_t(layout.RecordCount) * int64_t(sizeof(FONT_DATA_CHAR)))
                                    : nullptr;
  font->EdgeSize = uint32_t(edgeSize < 0 ? 0 : edgeSize);
  font->TextEncodingOverride = -1;
  font->Spacing = 0;
  font->LineSpacingFlag = font->LineSpacing = 0;
  // The face name: UTF-16 in the file, terminated within its 256 bytes.
  std::memset(font->Face, 0, sizeof(font->Face));
  // One unit more than the 128 that the 256 bytes hold. It stays zero, so the name is terminated
  // even if the file fills the whole field.
  char16_t face16[129] = {};
  std::memcpy(face16, body, 256);
  Char_ConvertString(face16, -1, TEXT_ENCODING_UTF16LE, font->Face, sizeof(font->Face) - 2, Char_GetWideFormat());
  Char_ConvertString(font->Face, -1, Char_GetWideFormat(), font->NarrowFace, sizeof(font->NarrowFace) - 1,
                     Char_GetNarrowFormat());
  font->LostFlag = nullptr;
  if ((font->EdgeSize > 4 && Font_MakeEdgeBrush(font) != 0) || Font_Platform_CreateSystemFont(settings, font, 0) != 0 ||
      CreateFontToHandle(settings, font, asyncFlag) != 0) {
    Font_Platform_DeleteSystemFont(font);
    return -1;  // the block goes with the handle
  }
  return 0;
}

// ---- Restore and reset ---------------------------------------------------------------------------

int RestoreAllFonts(void) {
  // Makes every font anew under its old handle value, so handles held by callers stay usable. For
  // each one it saves the description, deletes the font, creates it with the old value as the
  // wanted handle, and applies spacing, line spacing and encoding again.
  const HANDLE_TYPE_MANAGER &manager = HandleManagerTable[HANDLE_TYPE_FONT];
  if (!manager.Initialized) return -1;
  // The manager is held by reference, so the bounds are read afresh on each turn, while deleting
  // and creating go on inside the loop.
  for (int index = manager.LowestIndex; index <= manager.HighestIndex && index < manager.MaxNum; ++index) {
    HANDLE_HEADER *record = manager.Records[index];
    if (record == nullptr) continue;
    FONT_HANDLE_DATA *font = reinterpret_cast<FONT_HANDLE_DATA *>(record);
    const int handle = record->Handle;
    // Deleting the default clears the module's default handle through its delete flag.
    const bool wasDefault = handle == g_DefaultFont.Handle;
    // Read before the deletion, which ends the record's life; the setup then resets these fields.
    const int encoding = font->TextEncodingOverride, spacing = font->Spacing;
    const int lineFlag = font->LineSpacingFlag, lineSpacing = font->LineSpacing, edge = int(font->EdgeSize);
    FONT_CREATE_SETTINGS settings;
    InitFontCreateSettings(&settings);
    if (font->FontDataFlag) {
      const int size = font->FontDataSize;
      // Deleting the font frees its block, the one place where the file's bytes are sure to be, so
      // they are copied out first.
      void *copy = MEMORY_ALLOC(uint64_t(size));
      // Without the copy the old font is left as it is, and the loop goes on with the next one.
      if (copy == nullptr) {
        Log_AddUtf16(u"フォントファイルイメージを一時的に保存するメモリ領域の確保に失敗しました\n");
        continue;
      }
      std::memcpy(copy, font->FontDataBlock, size_t(size));
      Handle_Delete(handle);
      WaitWhileInactive();
      const int made = Handle_Create(HANDLE_TYPE_FONT, 0, handle);
      if (made >= 0 && Font_SetupFromFontData(&settings, made, copy, size, edge, 0) != 0) Handle_Delete(made);
      Memory_Free(copy);
    } else {
      wchar_t face[FONT_FACE_CHARS];
      // The name must leave the record before the handle is deleted. Passing font->Face to the new
      // setup would read freed memory.
      std::memcpy(face, font->Face, sizeof(face));
      const int size = font->Base.Size, thickness = font->Base.Thickness, type = int(font->Type);
      const int charset = font->Base.Charset, italic = font->Base.Italic;
      Handle_Delete(handle);
      const int made = Handle_Create(HANDLE_TYPE_FONT, 0, handle);
      if (made >= 0 && Font_SetupHandle(&settings, made, face, size, thickness, type, charset, edge, italic, 0) != 0) {
        Handle_Delete(made);
      }
    }
    // The font could not be made again under its old value. If it was the default, the cleared
    // default handle makes the next use of -2 build a new one.
    if (Font_RawRecord(handle) == nullptr) continue;
    SetFontSpacing(spacing, handle);
    // Applied under the flag alone, since the setter would switch on a line spacing that the font
    // never had.
    if (lineFlag) SetFontLineSpacing(lineSpacing, handle);
    SetFontTextEncoding(encoding, handle);
    if (wasDefault) {
      // Made again under its old value, it is the default again, and the bitmap fallback gets its
      // glyph pictures back (font images are not carried over).
      g_DefaultFont.Handle = handle;
      Handle_SetDeleteFlagAddress(handle, &g_DefaultFont.Handle);
      if (g_DefaultFont.BitmapFallback) Font_AddBitmapImages(handle);
    }
  }
  return 0;
}

// Builds the default font at once, never as a job, because its callers need to know whether it
// worked. On failure the handle is removed and -1 returned, which sends Font_RebuildDefaultHandle
// to the bitmap fallback.
static int Font_CreateDefaultFrom(const wchar_t *face, int size, int thickness, int type, int charset, int edge,
                                  int italic) {
  FONT_CREATE_SETTINGS settings;
  InitFontCreateSettings(&settings);
  WaitWhileInactive();
  int handle = Handle_Create(HANDLE_TYPE_FONT, 0, -1);
  if (handle >= 0 && Font_SetupHandle(&settings, handle, face, size, thickness, type, charset, edge, italic, 0) != 0) {
    Handle_Delete(handle);
    handle = -1;
  }
  return handle;
}

// Deletes every font and, unless stop is set, makes the default font again. Font_Terminate is the
// caller that sets stop.
static int Font_ResetHandles(int stop) {
  Log_AddUtf16(u"フォントの初期化を行います\n");
  Log_IncreaseIndent();
  DEFAULT_FONT_SETTINGS &d = g_DefaultFont;
  FONT_HANDLE_DATA *old = Font_RawRecord(d.Handle);
  wchar_t face[FONT_FACE_CHARS] = {};
  int size = 0, thickness = 0, charset = 0, edge = 0, type = 0, italic = 0;
  // The description is taken from the live default font. The bitmap fallback is left out, because
  // its record describes the built-in font and not the wanted one; g_DefaultFont then supplies the
  // values.
  const int had = old != nullptr && !d.BitmapFallback;
  if (had) {
    std::memcpy(face, old->Face, sizeof(face));
    size = old->Base.Size, thickness = old->Base.Thickness, charset = old->Base.Charset;
    edge = int(old->EdgeSize), type = int(old->Type), italic = old->Base.Italic;
  }
  Handle_DeleteAll(HANDLE_TYPE_FONT, nullptr);
  if (!stop) {
    d.Handle = had ? Font_CreateDefaultFrom(face, size, thickness, type, charset, edge, italic)
                   : Font_CreateDefaultFrom(d.Face, d.Size, d.Thickness, d.Type, d.Charset, d.EdgeSize, d.Italic);
    // A failure here is not reported. The handle stays negative, and the next use of the default
    // font tries again, with the fallback behind it.
    if (d.Handle >= 0) {
      d.BitmapFallback = 0;
      d.CharsetChanged = 0;
      SetFontSpacing(d.Spacing, d.Handle);
      Handle_SetDeleteFlagAddress(d.Handle, &d.Handle);
    }
  }
  Log_DecreaseIndent();
  Log_AddUtf16(u"フォントの初期化は正常に終了しました\n");
  return 0;
}

int Font_ReinitializeHandles(void) { return Font_ResetHandles(0); }

// ---- Module --------------------------------------------------------------------------------------

int Font_Initialize(void) {
  // A second start without Font_Terminate in between is refused. The handle type has to be
  // registered before the Font_ResetHandles call at the end creates the first font.
  if (g_Font.Initialized) return -1;
  if (Handle_InitializeType(HANDLE_TYPE_FONT, int(sizeof(FONT_HANDLE_DATA)), FONT_MAX_HANDLES, Font_InitHandleRecord,
                            Font_TerminateHandleRecord, L"Font") != 0) {
    return -1;
  }
  const char16_t ideographic[2] = {0x3000, 0};
  g_Font.IdeographicSpace = 0;
  wchar_t converted[4] = {};
  // Stores U+3000 as the library's wide encoding writes it. The buffer is zeroed, so if nothing is
  // converted the stored value is 0.
  Char_ConvertString(ideographic, -1, TEXT_ENCODING_UTF16LE, converted, sizeof(converted), Char_GetWideFormat());
  g_Font.IdeographicSpace = uint32_t(converted[0]);
  DEFAULT_FONT_SETTINGS &d = g_DefaultFont;
  // A setting made before the start carries its Set flag and is kept; each of the others goes to
  // its default.
  if (!d.FaceSet) std::memset(d.Face, 0, sizeof(d.Face));
  if (!d.SizeSet) d.Size = FONT_DEFAULT_SIZE;
  if (!d.ThicknessSet) d.Thickness = FONT_DEFAULT_THICKNESS;
  if (!d.TypeSet) d.Type = 0;
  if (!d.CharsetSet) {
    d.Charset = Char_GetCharset();
    d.CharsetChanged = 1;
  }
  if (!d.EdgeSizeSet) d.EdgeSize = FONT_DEFAULT_EDGE;
  if (!d.ItalicSet) d.Italic = 0;
  if (!d.SpacingSet) d.Spacing = 0;
  // The flags serve one start. After Font_Terminate the next Font_Initialize begins from defaults
  // again, except for what is set in between.
  d.FaceSet = d.SizeSet = d.ThicknessSet = d.TypeSet = d.CharsetSet = d.EdgeSizeSet = d.ItalicSet = d.SpacingSet = 0;
  d.Handle = 0;
  Font_BuildTables();
  g_Font.Initialized = 1;
  Font_ResetHandles(0);
  return 0;
}

int Font_Terminate(void) {
  if (!g_Font.Initialized) return -1;
  // Fonts go first, while their handle type is still registered and before the glyph Graphs that
  // the fallback font refers to.
  Font_ResetHandles(1);
  Handle_TerminateType(HANDLE_TYPE_FONT);
  DEFAULT_FONT_SETTINGS &d = g_DefaultFont;
  // Picture and Graphs outlive a change of default font, so they are released here and not with
  // the fallback font's handle.
  Memory_Free(d.BitmapImage);
  d.BitmapImage = nullptr;
  for (int32_t &graph : d.BitmapGraphs) {
    if (graph > 0) DeleteAnyHandle(graph);
    graph = 0;
  }
  d.BitmapFallback = 0;
  d.Handle = 0;
  Font_ReleaseCacheScratch();
  g_Font.Initialized = 0;
  return 0;
}

// ---- Default font --------------------------------------------------------------------------------


static int Font_BitmapGraphsExist(void) {
  // Each slot is registered as its Graph's delete flag, so a Graph deleted elsewhere shows up
  // here. One missing glyph is enough for the whole set to count as missing.
  for (int32_t graph : g_DefaultFont.BitmapGraphs) {
    if (graph <= 0) return 0;
  }
  return 1;
}

// The built-in bitmap font in place of a GDI default font.
static int Font_SetupBitmapFallback(void) {
  DEFAULT_FONT_SETTINGS &d = g_DefaultFont;
  FONT_CREATE_SETTINGS settings;
  InitFontCreateSettings(&settings);
  // This load may be queued. The pictures are added further down through AddFontImage, whose
  // record lookup finishes the job first.
  d.Handle = LoadFontDataFromMemory(&settings, FONT_BUILTIN_DATA, int(sizeof(FONT_BUILTIN_DATA)), 0, -1,
                                    IsASyncLoadEnabled());
  // The picture is unpacked once and kept until Font_Terminate. It is stored as Base64 text around
  // an LZ stream, and both decoders are called first with a null destination to learn the size.
  if (d.BitmapImage == nullptr) {
    const size_t textLength = sizeof(FONT_BITMAP_TEXT) - 1;
    const int64_t packedSize = Archive_DecodeBase64(FONT_BITMAP_TEXT, textLength, nullptr, 0);
    uint8_t *packed = packedSize > 0 ? static_cast<uint8_t *>(MEMORY_ALLOC(uint64_t(packedSize))) : nullptr;
    if (packed == nullptr) return -1;
    // Stays -1 if the second Base64 pass does not deliver the promised size. Nothing is allocated
    // then, and the check below takes the failure exit.
    int64_t imageSize = -1;
    if (Archive_DecodeBase64(FONT_BITMAP_TEXT, textLength, packed, size_t(packedSize)) == packedSize) {
      imageSize = Archive_DecodeLZ(packed, size_t(packedSize), nullptr, 0);
    }
    if (imageSize > 0) d.BitmapImage = static_cast<uint8_t *>(MEMORY_CALLOC(uint64_t(imageSize)));
    if (d.BitmapImage == nullptr ||
        Archive_DecodeLZ(packed, size_t(packedSize), d.BitmapImage, size_t(imageSize)) != imageSize) {
      Memory_Free(packed);
      Memory_Free(d.BitmapImage);
      // Cleared so that the next attempt decodes the picture again and does not take a freed block
      // for a finished one.
      d.BitmapImage = nullptr;
      return -1;
    }
    Memory_Free(packed);
    d.BitmapImageSize = int(imageSize);
  }
  if (!Font_BitmapGraphsExist()) {
    int red = 0, green = 0, blue = 0;
    // The transparent colour is a setting of the whole library. It is saved, set to magenta while
    // the glyph Graphs are cut from the sheet, and put back, so the program's own choice is not
    // disturbed.
    GetTransparentColorRGB(&red, &green, &blue);
    SetTransparentColorRGB(255, 0, 255);
    CreateDivGraphFromMemoryImage(d.BitmapImage, d.BitmapImageSize, FONT_BITMAP_GLYPHS, FONT_BITMAP_COLUMNS,
                                  FONT_BITMAP_ROWS, FONT_BITMAP_CELL_WIDTH, FONT_BITMAP_CELL_HEIGHT, d.BitmapGraphs, 0, 0,
                                  nullptr, 0);
    SetTransparentColorRGB(red, green, blue);
    for (int32_t &graph : d.BitmapGraphs) {
      if (graph > 0) Handle_SetDeleteFlagAddress(graph, &graph);
    }
  }
  Font_AddBitmapImages(d.Handle);
  d.BitmapFallback = 1;
  if (d.Handle >= 0) Handle_SetDeleteFlagAddress(d.Handle, &d.Handle);
  return 0;
}

// Keeps the default font in step with the wanted settings. It runs on each use of -2, returns at
// once while the font still matches, and otherwise deletes it and makes a new one. The Rebuilding
// flag stops a nested call, since the creation code could itself ask for the default font.
int Font_RebuildDefaultHandle(void) {
  if (!g_Font.Initialized || g_Font.Rebuilding) return 0;
  DEFAULT_FONT_SETTINGS &d = g_DefaultFont;
  // -1 stands for the default value here and is resolved before the comparison, because the record
  // holds the resolved number.
  const int size = d.Size == -1 ? FONT_DEFAULT_SIZE : d.Size;
  const int thickness = d.Thickness == -1 ? FONT_DEFAULT_THICKNESS : d.Thickness;
  const int edge = d.EdgeSize == -1 ? FONT_DEFAULT_EDGE : d.EdgeSize;
  if (d.Handle > 0) {
    FONT_HANDLE_DATA *font = Font_RawRecord(d.Handle);
    if (font != nullptr && d.BitmapFallback) {
      // A complete bitmap fallback stays in use even if the settings change. Once one of its
      // Graphs is missing, it is dropped and the system font is tried again first.
      if (Font_BitmapGraphsExist()) return 0;
    } else if (font != nullptr) {
      // With no face asked for, any face the system chose is accepted.
      const bool faceMatches = d.Face[0] == 0 || std::wcscmp(d.Face, font->Face) == 0;
      // The edge size counts just when an edge is asked for; otherwise the record holds 0,
      // whatever the setting says.
      const bool edgeMatches = (d.Type & FONT_TYPE_EDGE) == 0 || int(font->EdgeSize) == edge;
      // A charset change is tracked by a flag and not compared, because Font_SetupHandle may store
      // a different charset from the one requested.
      if (faceMatches && int(font->Type) == d.Type && font->Base.Size == size && font->Base.Thickness == thickness &&
          font->Base.Italic == (d.Italic != 0) && !d.CharsetChanged && edgeMatches) {
        return 0;
      }
    }
    Handle_Delete(d.Handle);
  }
  g_Font.Rebuilding = 1;
  d.Handle = Font_CreateDefaultFrom(d.Face, size, thickness, d.Type, d.Charset, edge, d.Italic);
  d.CharsetChanged = 0;
  int result = 0;
  if (d.Handle >= 0) {
    d.BitmapFallback = 0;
    // Spacing is no part of the comparison above or of the creation, so it is applied to each new
    // default font separately.
    SetFontSpacing(d.Spacing, d.Handle);
    Handle_SetDeleteFlagAddress(d.Handle, &d.Handle);
  } else {
    result = Font_SetupBitmapFallback();
  }
  g_Font.Rebuilding = 0;
  return result;
}

// The value can change after any change of the settings, so callers should pass -2 or ask again
// instead of storing it.
int GetDefaultFontHandle(void) {
  Font_RebuildDefaultHandle();
  return g_DefaultFont.Handle;
}

// Before the start there is no font to ask, so the wanted size is returned. Afterwards it is the
// size in the font's record.
int GetDefaultFontSize(void) {
  if (!g_Font.Initialized) return g_DefaultFont.Size;
  return GetFontSize(-2);
}

// Before the start the value is just noted, and SizeSet keeps Font_Initialize from replacing it.
// Afterwards the font is rebuilt at once if the size differs.
int SetDefaultFontSize(int size) {
  g_DefaultFont.Size = size == -1 ? FONT_DEFAULT_SIZE : size;
  if (g_Font.Initialized) Font_RebuildDefaultHandle();
  else g_DefaultFont.SizeSet = 1;
  return 0;
}

int SetDefaultFontSpacing(int spacing) {
  DEFAULT_FONT_SETTINGS &d = g_DefaultFont;
  if (g_Font.Initialized) {
    // Brings the font up to date first, so that the spacing lands on the current handle. A change
    // of spacing never causes a rebuild, hence the direct call below.
    Font_RebuildDefaultHandle();
    d.Spacing = spacing;
    SetFontSpacing(spacing, d.Handle);
  } else {
    d.Spacing = spacing;
    d.SpacingSet = 1;
  }
  return 0;
}

// Replaces all settings except the spacing in one go and then rebuilds once. A null face clears
// the name, which leaves the choice of face to the system.
int SetDefaultFontState(const wchar_t *face, int size, int thickness, int type, int charset, int edgeSize, int italic) {
  DEFAULT_FONT_SETTINGS &d = g_DefaultFont;
  std::memset(d.Face, 0, sizeof(d.Face));
  if (face != nullptr) {
    for (int i = 0; i < FONT_FACE_CHARS - 1 && face[i] != 0; ++i) d.Face[i] = face[i];
  }
  if (type < 0) type = 0;
  // A size above 1 switches the edge on by itself. With 1 or less, the edge depends on the type
  // passed in.
  if (edgeSize > 1) type |= FONT_TYPE_EDGE;
  d.Type = type;
  d.Size = size < 0 ? FONT_DEFAULT_SIZE : size;
  d.Thickness = thickness < 0 ? FONT_DEFAULT_THICKNESS : thickness;
  // Marked just on a real change, so that setting the same state again does not force a rebuild.
  if (charset != d.Charset) {
    d.Charset = charset;
    d.CharsetChanged = 1;
  }
  d.Italic = italic;
  d.EdgeSize = edgeSize < 0 ? FONT_DEFAULT_EDGE : edgeSize;
  if (g_Font.Initialized) {
    Font_RebuildDefaultHandle();
  } else {
    // Tells Font_Initialize to keep these values. SpacingSet is left out, as this function does
    // not touch the spacing.
    d.FaceSet = d.SizeSet = d.ThicknessSet = d.TypeSet = d.CharsetSet = d.EdgeSizeSet = d.ItalicSet = 1;
  }
  return 0;
}

int GetDefaultFontStringWidth(const char *text, int length, int flag) { return MeasureTextWidthA(text, length, -2, flag); }

int GetDefaultFontStringSize(const char *text, int length, int *width, int *height) {
  int size[2];
  // A failed measurement still fills the outputs, with 0, because Font_MeasureNarrow clears both
  // values first.
  const int result = Font_MeasureNarrow(text, length, -2, size);
  if (width != nullptr) *width = size[0];
  if (height != nullptr) *height = size[1];
  return result < 0 ? -1 : 0;
}

int MeasureTextWidthA(const char *string, int length, int handle, int flag) {
  (void)flag;
  int size[2];
  return Font_MeasureNarrow(string, length, handle, size);
}

int MeasureTextWidthScaled(double scaleX, const wchar_t *string, int length, int maximum, int handle, int flag) {
  (void)flag;
  FONT_HANDLE_DATA *font = Font_GetHandleData(handle);
  if (font == nullptr) return -1;
  // Here 0 means the whole string, while the narrow functions use a negative length for that. The
  // maximum counts in this case alone: 25 characters with a maximum of 10 are measured as 10, and
  // a negative maximum sets no limit.
  if (length == 0) {
    length = string != nullptr ? int(std::wcslen(string)) : 0;
    if (maximum >= 0 && length > maximum) length = maximum;
  }
  // The scale applies to the width direction; the vertical scale stays 1.0, and no size is asked
  // for.
  return Font_LayoutString(0, 0, 0, 0.0f, 0.0f, 1, 1, scaleX, 1.0, string, length, 0, 0, nullptr, nullptr, 0, font,
                           nullptr);
}
