// Font module, Windows half: creates and measures the GDI font of a font handle (re-created once
// without its leading), reads its Unicode coverage and kerning pairs, renders one glyph at a time in
// a render batch (GetGlyphOutlineW, with Uniscribe or GetCharacterPlacementW for glyph indexes, or
// TextOutW into a one-cell DIB for fonts without outlines) and enumerates the installed faces.
// Calls Windows through g_WinAPI; hands rendered glyphs to Font_StoreGlyphImage (QnFontCache).

#include "QnFontWin.h"

#include "QnChar.h"
#include "QnFont.h"
#include "QnFontPrivate.h"
#include "QnLog.h"
#include "QnMemory.h"
#include "QnWinAPI.h"
#include "QnWindow.h"

#include <algorithm>
#include <cstring>
#include <cwchar>

// ---- Constants -----------------------------------------------------------------------------------

static const wchar_t FONTWIN_DEFAULT_FACE[] = L"ＭＳ ゴシック";
static constexpr int FONTWIN_FACE_CHECK_NAMES = 16;
// LOGFONTW's lfFaceName holds 32 characters. Copying at most 31 into a zeroed structure keeps the
// terminating zero.
static constexpr int FONTWIN_FILTER_CHARS = 31;
static constexpr int FONTWIN_SHAPE_GLYPHS = 22;
// Each FIXED is {fraction, integer}, so {0, 1} is 1.0. GetGlyphOutlineW takes a transform with
// every call, and this one leaves the glyph unchanged.
static const MAT2 FONTWIN_IDENTITY = {{0, 1}, {0, 0}, {0, 0}, {0, 1}};

// GDI charset of each charset index.
static const BYTE FONTWIN_CHARSETS[8] = {DEFAULT_CHARSET, SHIFTJIS_CHARSET, HANGUL_CHARSET, CHINESEBIG5_CHARSET,
                                         GB2312_CHARSET, ANSI_CHARSET, ANSI_CHARSET, DEFAULT_CHARSET};

// ---- State ---------------------------------------------------------------------------------------

// The open render batch of this thread (creation may run on a loading thread).
struct FONTWIN_BATCH {
  // Null while no batch is open; rendering and closing both test it.
  HDC DC;
  // What SelectObject replaced; it goes back in before the DC is deleted.
  HGDIOBJ PreviousFont;
  // Stays null unless the font is drawn with TextOutW, since only then is the cache DIB selected.
  HGDIOBJ PreviousBitmap;
  // tmAscent turns a glyph's baseline-relative origin into an offset from the top of the line.
  TEXTMETRICW Metrics;
};

// Begin, render and end of a batch must run on the same thread. Begin overwrites the record
// without closing an open batch, so batches do not nest.
static thread_local FONTWIN_BATCH g_FontWinBatch;

// ---- Internal functions --------------------------------------------------------------------------

static BYTE FontWin_Charset(int index) { return index >= 0 && index <= 7 ? FONTWIN_CHARSETS[index] : DEFAULT_CHARSET; }

// Thickness counts in hundreds of the GDI weight: 4 gives 400 (normal), 7 gives 700 (bold). A
// positive height asks GDI for a cell height, internal leading included, which is why creation may
// need a second, taller font.
static HFONT FontWin_Make(int height, const FONT_HANDLE_DATA *font, int italic, BYTE charset, const wchar_t *face) {
  return WinAPI_CreateFontW(height, 0, 0, 0, font->Base.Thickness * 100, DWORD(italic), FALSE, FALSE, charset, 0, 0,
                            NONANTIALIASED_QUALITY, FIXED_PITCH, face);
}

// The non-anti-aliased form of a font type (for fonts drawn with TextOutW).
static uint32_t FontWin_PlainType(uint32_t type) { return (type & FONT_TYPE_ANTIALIASING) != 0 ? (type & FONT_TYPE_EDGE) : type; }

// Shared by failed creation, failed bitmap setup and handle termination. Kerning is freed only
// when the handle has no FontDataBlock. Each pointer is cleared once released, so a repeated call
// does not release the same object twice.
static void FontWin_ReleaseAll(FONT_HANDLE_DATA *font) {
  FONT_WIN_DATA *win = font->Win;
  if (font->FontDataBlock == nullptr) {
    Memory_Free(font->Kerning);
    font->Kerning = nullptr;
  }
  if (win->Font != nullptr) g_WinAPI.DeleteObject(static_cast<HGDIOBJ>(win->Font));
  win->Font = nullptr;
  if (win->CacheDIB != nullptr) g_WinAPI.DeleteObject(static_cast<HGDIOBJ>(win->CacheDIB));
  win->CacheDIB = nullptr;
  // The pixels belong to the DIB section and went with DeleteObject, so the pointer is only
  // cleared.
  win->DIBBits = nullptr;
  Memory_Free(win->GlyphBuffer);
  win->GlyphBuffer = nullptr;
  win->GlyphBufferSize = 0;
  Memory_Free(win->UnicodeRanges);
  win->UnicodeRanges = nullptr;
}

// Returning 1 continues the enumeration and 0 ends it. Duplicates are recognised only against
// names already stored, so with no Names array each accepted callback is counted, even for a
// repeated face.
static int CALLBACK FontWin_EnumFaceProc(const LOGFONTW *logFont, const TEXTMETRICW *, DWORD fontType, LPARAM param) {
  FONT_ENUM_NAMES *record = reinterpret_cast<FONT_ENUM_NAMES *>(param);
  const ENUMLOGFONTEXW *ex = reinterpret_cast<const ENUMLOGFONTEXW *>(logFont);
  // Faces starting with @ are the vertical-writing variants of faces that are also listed without
  // it.
  if (logFont->lfFaceName[0] == L'@') return 1;
  if (record->JapaneseOnly) {
    if ((fontType & TRUETYPE_FONTTYPE) == 0) return 1;
    // elfScript is a localised script name, so the test accepts two spellings of "Japanese".
    if (std::wcscmp(ex->elfScript, L"日本語") != 0 && std::wcscmp(ex->elfScript, L"日文") != 0) return 1;
  }
  if (record->Names != nullptr) {
    // GDI may report one face several times, for instance once per charset or style. A name
    // already stored continues the enumeration without being counted.
    for (int i = 0; i < record->Count; ++i) {
      if (std::wcsncmp(record->Names + i * FONT_ENUM_NAME_CHARS, logFont->lfFaceName, FONT_ENUM_NAME_CHARS - 1) == 0) return 1;
    }
    // Count is both the number of names and the next free slot. The slot lies within the array
    // because the enumeration stops when Count reaches MaxCount; with MaxCount 0 nothing bounds
    // it, so the caller's array must be large enough.
    wchar_t *slot = record->Names + record->Count * FONT_ENUM_NAME_CHARS;
    std::wcsncpy(slot, logFont->lfFaceName, FONT_ENUM_NAME_CHARS - 1);
    slot[FONT_ENUM_NAME_CHARS - 1] = 0;
  }
  ++record->Count;
  // With MaxCount 2, storing the second name makes Count 2 and returns 0, so no third name is
  // written.
  return record->MaxCount > 0 && record->Count >= record->MaxCount ? 0 : 1;
}

// The callback for enumerations with a given charset. Without a Names array it only counts and
// sets Found; with one it lets FontWin_EnumFaceProc store the name.
static int CALLBACK FontWin_EnumFaceProcEx(const LOGFONTW *logFont, const TEXTMETRICW *metrics, DWORD fontType,
                                           LPARAM param) {
  FONT_ENUM_NAMES *record = reinterpret_cast<FONT_ENUM_NAMES *>(param);
  if (record->Names == nullptr) {
    if (logFont->lfFaceName[0] != L'@') {
      record->Found = 1;
      ++record->Count;
    }
    return 1;
  }
  // The charset already narrows the faces, so the Japanese-only test is switched off for this one
  // call and the record's setting is restored afterwards.
  const int japanese = record->JapaneseOnly;
  record->JapaneseOnly = 0;
  const int result = FontWin_EnumFaceProc(logFont, metrics, fontType, param);
  record->JapaneseOnly = japanese;
  return result;
}

// The glyph index of a code above U+FFFF or with a selector; -1 after the log line.
static int FontWin_GlyphIndex(HDC dc, uint32_t code, uint32_t selector, WORD *index) {
  wchar_t text[8] = {};
  // Char_PutCode's result is halved from bytes to UTF-16 units: U+20BB7 becomes D842 DFB7, 4
  // bytes, 2 units. Holding back 4 bytes of the capacity leaves two zero units at the end.
  int units = Char_PutCode(code, TEXT_ENCODING_UTF16LE, text, sizeof(text) - 4) / 2;
  if (selector != 0) units += Char_PutCode(selector, TEXT_ENCODING_UTF16LE, text + units, sizeof(text) - 4 - units * 2) / 2;
  // A selector changes the glyph only through shaping together with its base character, so this
  // case goes through Uniscribe; a plain code above U+FFFF takes the character placement call
  // below.
  if (selector != 0) {
    if (g_WinAPI.ScriptItemize == nullptr || g_WinAPI.ScriptShape == nullptr) {
      Log_AddUtf16(u"Win32API ScriptShape 又は Win32 ScriptItemize が使用できませんでした\n");
      return -1;
    }
    // ScriptItemize writes a terminating item after the real ones, so the array has one more
    // element than the 2 passed as its limit.
    SCRIPT_ITEM items[3] = {};
    int itemCount = 0;
    // Uniscribe requires a null cache on first use and allocates it itself. It is freed below
    // whether or not shaping succeeded.
    SCRIPT_CACHE cache = nullptr;
    WORD glyphs[FONTWIN_SHAPE_GLYPHS] = {};
    WORD clusters[8] = {};
    SCRIPT_VISATTR attributes[FONTWIN_SHAPE_GLYPHS] = {};
    int glyphCount = 0;
    // Each step runs only if the one before succeeded, so items[0] is read only after at least one
    // item was produced.
    bool ok = SUCCEEDED(g_WinAPI.ScriptItemize(text, units, 2, nullptr, nullptr, items, &itemCount)) && itemCount > 0 &&
              SUCCEEDED(g_WinAPI.ScriptShape(dc, &cache, text, units, FONTWIN_SHAPE_GLYPHS, &items[0].a, glyphs, clusters,
                                             attributes, &glyphCount)) &&
              glyphCount > 0;
    if (cache != nullptr && g_WinAPI.ScriptFreeCache != nullptr) g_WinAPI.ScriptFreeCache(&cache);
    if (!ok) {
      Log_AddUtf16(u"Win32API ScriptShape による異体字のグリフインデックスの取得に失敗しました\n");
      return -1;
    }
    *index = glyphs[0];
    return 0;
  }
  // Two glyph slots, one for each unit of a surrogate pair; the first one is the result.
  wchar_t glyphs[2] = {};
  GCP_RESULTSW results = {};
  results.lStructSize = sizeof(results);
  results.lpGlyphs = reinterpret_cast<LPWSTR>(glyphs);
  results.nGlyphs = 2;
  if (WinAPI_GetCharacterPlacementW(dc, text, units, 0, &results, GCP_GLYPHSHAPE) == 0) {
    Log_AddUtf16(u"Win32API GetCharacterPlacement が失敗しました\n");
    return -1;
  }
  *index = WORD(glyphs[0]);
  return 0;
}

// Fills font->Kerning with pairs sorted by first, then second character. A font without pairs, or
// a missing API, is no failure; only a failed allocation sets the flag, and it has been logged by
// then.
static void FontWin_ReadKerning(HDC dc, FONT_HANDLE_DATA *font, int factor, bool *failed) {
  *failed = false;
  if (g_WinAPI.GetKerningPairsW == nullptr) return;
  // With a null buffer the call returns just the number of pairs.
  const DWORD count = g_WinAPI.GetKerningPairsW(dc, 0, nullptr);
  font->Base.KerningPairCount = 0;
  if (count == 0 || count == GDI_ERROR) return;
  KERNINGPAIR *temporary = static_cast<KERNINGPAIR *>(MEMORY_ALLOC(uint64_t(count) * sizeof(KERNINGPAIR)));
  if (temporary == nullptr) {
    Log_AddUtf16(u"カーニングペア情報を一時的に格納するメモリの確保に失敗しました in CFont");
    *failed = true;
    return;
  }
  font->Kerning = static_cast<FONT_KERNING_PAIR *>(MEMORY_CALLOC(uint64_t(count) * sizeof(FONT_KERNING_PAIR)));
  if (font->Kerning == nullptr) {
    Log_AddUtf16(u"カーニングペア情報を格納するメモリの確保に失敗しました in CFont");
    Memory_Free(temporary);
    *failed = true;
    return;
  }
  DWORD read = g_WinAPI.GetKerningPairsW(dc, count, temporary);
  // The second call is not trusted to match the first: an error reads as no pairs, and a count
  // above the allocated one is dropped, so the loop stays inside both arrays.
  if (read == GDI_ERROR || read > count) read = 0;
  uint32_t stored = 0;
  for (DWORD i = 0; i < read; ++i) {
    // The first character fills the high 16 bits, so 0x41 followed by 0x56 gives 0x00410056 and
    // one comparison orders by both characters.
    const uint32_t key = uint32_t(temporary[i].wFirst) << 16 | temporary[i].wSecond;
    uint32_t at = 0;
    while (at < stored && (font->Kerning[at].First << 16 | font->Kerning[at].Second) < key) ++at;
    // Insertion sort: entries from the insertion point on move up one place. There is room because
    // fewer than count pairs are stored at this point.
    std::memmove(&font->Kerning[at + 1], &font->Kerning[at], sizeof(FONT_KERNING_PAIR) * (stored - at));
    // The font was measured factor times too large, so the amount is scaled back with a small bias
    // and truncation towards zero. With factor 4, 7 becomes (7 + 1) / 4 = 2 and -6 becomes (-6 +
    // 1) / 4 = -1.
    font->Kerning[at] = {temporary[i].wFirst, temporary[i].wSecond, (temporary[i].iKernAmount + factor / 4) / factor, 0};
    ++stored;
  }
  font->Base.KerningPairCount = stored;
  Memory_Free(temporary);
}

// ---- Public functions ----------------------------------------------------------------------------

int Font_Platform_CreateSystemFont(const FONT_CREATE_SETTINGS *settings, FONT_HANDLE_DATA *font, int faceCheck) {
  // A handle with this flag set gets no GDI font here, and that counts as success.
  if (font->FontDataFlag) return 0;
  if (g_WindowState.Destroyed) return -1;
  WinAPI_Setup();
  FONT_WIN_DATA *win = font->Win;
  const int f = Font_SampleFactor(font->Type);
  // The font is created f times larger than its nominal size; the metrics and kerning are divided
  // by f again further down.
  const int S = f * font->Base.Size;
  int d = 0, firstHeight = 0;
  bool secondPass = false;
  HFONT made = nullptr;
  HDC dc = nullptr;
  HGDIOBJ previous = nullptr;
  TEXTMETRICW tm = {};
  // Common exit for failures. The font is deselected before deletion, and a font still held in
  // made is handed to win->Font so that FontWin_ReleaseAll deletes it with everything else.
  auto fail = [&](const char16_t *text) {
    if (text != nullptr) Log_AddUtf16(text);
    if (dc != nullptr) {
      g_WinAPI.SelectObject(dc, previous);
      g_WinAPI.DeleteDC(dc);
    }
    if (made != nullptr) win->Font = made;
    FontWin_ReleaseAll(font);
    return -1;
  };
  // The first pass measures the font. If it has leading to remove, the second pass creates a
  // taller one and keeps it.
  for (int pass = 0; pass < 2; ++pass) {
    const int italic = font->Base.Italic;
    if (font->Face[0] != 0) {
      if (faceCheck) {
        // The enumeration skips faces starting with @, so a vertical face is looked up by its name
        // without it. If the face does not exist in the charset, index 0 selects DEFAULT_CHARSET.
        const wchar_t *name = font->Face[0] == L'@' ? font->Face + 1 : font->Face;
        if (Font_EnumFaceNames(nullptr, 0, name, font->Base.Charset) <= 0) font->Base.Charset = 0;
      }
      made = FontWin_Make(S + d, font, italic, FontWin_Charset(font->Base.Charset), font->Face);
      if (made == nullptr) made = FontWin_Make(S + d, font, italic, DEFAULT_CHARSET, font->Face);
      if (made == nullptr) made = FontWin_Make(S + d, font, italic, SHIFTJIS_CHARSET, font->Face);
      if (made == nullptr) return fail(u"指定のフォントの作成に失敗しました\n");
    } else {
      // Each fallback asks for less: first the requested charset and italic, then neither, then no
      // face name at all.
      made = FontWin_Make(S + d, font, italic, FontWin_Charset(font->Base.Charset), FONTWIN_DEFAULT_FACE);
      if (made == nullptr) made = FontWin_Make(S + d, font, 0, DEFAULT_CHARSET, FONTWIN_DEFAULT_FACE);
      if (made == nullptr) made = FontWin_Make(S + d, font, 0, DEFAULT_CHARSET, nullptr);
      if (made == nullptr) return fail(u"フォントの作成に失敗しました\n");
    }
    // Stores the face name held by the created font. When Face was empty, this normally puts the
    // default face's name there, so a second pass takes the named-face branch above.
    if (g_WinAPI.Wide) {
      LOGFONTW logFont = {};
      if (g_WinAPI.GetObjectW(made, sizeof(logFont), &logFont) != 0) {
        std::memset(font->Face, 0, sizeof(font->Face));
        std::memcpy(font->Face, logFont.lfFaceName, sizeof(logFont.lfFaceName));
      }
    } else {
      LOGFONTA logFont = {};
      if (g_WinAPI.GetObjectA(made, sizeof(logFont), &logFont) != 0) {
        Char_ConvertString(logFont.lfFaceName, -1, Char_GetNarrowFormat(), font->Face, sizeof(font->Face),
                           Char_GetWideFormat());
      }
    }
    dc = g_WinAPI.CreateCompatibleDC(nullptr);
    if (dc == nullptr) return fail(u"デバイスコンテキストの取得に失敗しました\n");
    previous = g_WinAPI.SelectObject(dc, made);
    WinAPI_GetTextMetricsW(dc, &tm);
    const int leading = int(tm.tmInternalLeading + tm.tmExternalLeading);
    // A leading as tall as the font would divide by zero: such a font keeps its leading.
    if (pass == 0 && settings->KeepLeading == 0 && leading > 0 && leading < tm.tmHeight) {
      firstHeight = int(tm.tmHeight);
      // Solves for the cell height that leaves S after its share of leading. With S 48, height 48
      // and leading 12: 48 / (12 / 48 - 1) = -64, so d = 64 - 48 = 16, and a font of height 64
      // with leading 16 leaves 48.
      d = -int(float(S) / (float(leading) / float(firstHeight) - 1.0f)) - S;
      g_WinAPI.SelectObject(dc, previous);
      g_WinAPI.DeleteDC(dc);
      g_WinAPI.DeleteObject(made);
      // Cleared because fail would otherwise release the first pass's DC and font again if the
      // second pass fails.
      dc = nullptr;
      made = nullptr;
      secondPass = true;
      continue;
    }
    break;
  }
  win->Font = made;
  // The height added by the second pass, in unscaled pixels; 0 when the first font was kept.
  font->Base.InternalLeading = uint16_t(secondPass ? (tm.tmHeight - firstHeight) / f : 0);
  // An italic cell is about 1.35 times as wide, for the slant. With a width of 40 and f 1, upright
  // gives 44 and italic (5400 + 540) / 100 = 59.
  font->Base.CellSize = uint16_t(font->Base.Italic ? (tm.tmMaxCharWidth * 135 / f + 540) / 100 : tm.tmMaxCharWidth / f + 4);
  font->Base.Height = uint16_t(tm.tmHeight / f + 1);
  // Rounds to the nearest pixel: with f 4, an ascent of 50 is 12 remainder 2, which gives 13.
  font->Base.Ascent = int16_t(tm.tmAscent / f + (tm.tmAscent % f >= f / 2 ? 1 : 0));

  GLYPHMETRICS gm;
  // A probe with the space character: a font without outlines fails here. Such a font is drawn
  // with TextOutW from then on, with a type stripped of anti-aliasing and a 16-bit cache.
  if (WinAPI_GetGlyphOutlineW(dc, L' ', GGO_BITMAP, &gm, 0, nullptr, &FONTWIN_IDENTITY) == GDI_ERROR) {
    win->TextOutFlag = 1;
    font->Type = FontWin_PlainType(font->Type);
    font->CacheBitDepth = 16;
  }
  if (g_WinAPI.GetFontUnicodeRanges != nullptr) {
    // The first call returns the size in bytes of the GLYPHSET, the second fills it. RenderGlyph
    // uses it to tell which characters the font has.
    const DWORD bytes = g_WinAPI.GetFontUnicodeRanges(dc, nullptr);
    if (bytes != 0) {
      win->UnicodeRanges = MEMORY_CALLOC(bytes);
      if (win->UnicodeRanges == nullptr) return fail(u"フォントが持つ文字の情報を格納するメモリの確保に失敗しました");
      g_WinAPI.GetFontUnicodeRanges(dc, static_cast<GLYPHSET *>(win->UnicodeRanges));
    }
  }
  bool kerningFailed = false;
  FontWin_ReadKerning(dc, font, f, &kerningFailed);
  if (kerningFailed) return fail(nullptr);
  g_WinAPI.SelectObject(dc, previous);
  g_WinAPI.DeleteDC(dc);
  return 0;
}

// Deletes only the GDI font; the cache DIB, glyph buffer, coverage and kerning stay until
// FontWin_ReleaseAll.
int Font_Platform_DeleteSystemFont(FONT_HANDLE_DATA *font) {
  if (font->Win->Font != nullptr) g_WinAPI.DeleteObject(static_cast<HGDIOBJ>(font->Win->Font));
  font->Win->Font = nullptr;
  return 0;
}

// Creates the one-cell DIB for fonts drawn with TextOutW and does nothing for the others. It must
// run after Font_Platform_CreateSystemFont, which sets TextOutFlag, the font and CellSize. A
// failure releases the whole font.
int Font_Platform_SetupCacheBitmap(const FONT_CREATE_SETTINGS *, FONT_HANDLE_DATA *font, int) {
  FONT_WIN_DATA *win = font->Win;
  win->CacheDIB = nullptr;
  win->DIBBits = nullptr;
  win->DIBPitch = 0;
  if (!win->TextOutFlag) return 0;
  HDC dc = g_WinAPI.CreateCompatibleDC(nullptr);
  if (dc == nullptr) {
    Log_AddUtf16(u"デバイスコンテキストの取得に失敗しました\n");
    FontWin_ReleaseAll(font);
    return -1;
  }
  HGDIOBJ previous = g_WinAPI.SelectObject(dc, static_cast<HGDIOBJ>(win->Font));
  font->Type = FontWin_PlainType(font->Type);
  const int cell = font->Base.CellSize;
  // BITMAPINFO declares a single colour entry, so the block is sized for the header plus all 256
  // entries of an 8-bit bitmap.
  BITMAPINFO *info = static_cast<BITMAPINFO *>(MEMORY_CALLOC(sizeof(BITMAPINFOHEADER) + 256 * sizeof(RGBQUAD)));
  int result = -1;
  if (info == nullptr) {
    Log_AddUtf16(u"メモリの確保に失敗しました in CFont");
  } else {
    info->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info->bmiHeader.biWidth = cell;
    // A negative height makes the DIB top-down, so DIBBits points at the top row and rows follow
    // in reading order.
    info->bmiHeader.biHeight = -cell;
    info->bmiHeader.biPlanes = 1;
    info->bmiHeader.biBitCount = 8;
    info->bmiHeader.biCompression = BI_RGB;
    info->bmiHeader.biSizeImage = DWORD(cell * cell);
    // A grey ramp makes each pixel's byte equal its brightness, so white text is stored as 255 and
    // the black background as 0.
    for (int i = 0; i < 256; ++i) info->bmiColors[i] = {BYTE(i), BYTE(i), BYTE(i), 0};
    // The ramp is a colour table: read as palette indexes it would map through the DC's palette.
    void *bits = nullptr;
    HBITMAP dib = g_WinAPI.CreateDIBSection(dc, info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (dib == nullptr) {
      Log_AddUtf16(u"フォントキャッシュ用の DIB の作成に失敗しました in CFont");
    } else {
      BITMAP bitmap = {};
      g_WinAPI.GetObjectW(dib, sizeof(bitmap), &bitmap);
      win->CacheDIB = dib;
      win->DIBBits = static_cast<uint8_t *>(bits);
      // DIB rows are padded to 4 bytes, so the pitch can exceed the width: a cell of 45 has a
      // pitch of 48.
      win->DIBPitch = bitmap.bmWidthBytes;
      result = 0;
    }
    Memory_Free(info);
  }
  g_WinAPI.SelectObject(dc, previous);
  g_WinAPI.DeleteDC(dc);
  if (result != 0) FontWin_ReleaseAll(font);
  return result;
}

// Keeps one DC with the font selected for a run of RenderGlyph calls. A successful call must be
// paired with Font_Platform_EndGlyphBatch, which restores the old objects.
int Font_Platform_BeginGlyphBatch(FONT_HANDLE_DATA *font) {
  WinAPI_Setup();
  FONTWIN_BATCH &batch = g_FontWinBatch;
  batch.DC = g_WinAPI.CreateCompatibleDC(nullptr);
  batch.PreviousFont = batch.DC != nullptr ? g_WinAPI.SelectObject(batch.DC, static_cast<HGDIOBJ>(font->Win->Font)) : nullptr;
  if (batch.DC == nullptr || batch.PreviousFont == nullptr) {
    if (batch.DC != nullptr) g_WinAPI.DeleteDC(batch.DC);
    // A null DC makes a later RenderGlyph fail and a later EndGlyphBatch do nothing.
    batch.DC = nullptr;
    Log_AddUtf16(u"テキストキャッシュサーフェスのデバイスコンテキストの取得に失敗しました");
    return -1;
  }
  WinAPI_GetTextMetricsW(batch.DC, &batch.Metrics);
  batch.PreviousBitmap = nullptr;
  if (font->Win->TextOutFlag) {
    batch.PreviousBitmap = g_WinAPI.SelectObject(batch.DC, static_cast<HGDIOBJ>(font->Win->CacheDIB));
    // White on opaque black: each TextOutW also paints the background of its text rectangle,
    // overwriting what the previous glyph left there, so the DIB is not cleared between glyphs.
    g_WinAPI.SetTextColor(batch.DC, 0xFFFFFF);
    g_WinAPI.SetBkColor(batch.DC, 0);
    g_WinAPI.SetBkMode(batch.DC, OPAQUE);
  }
  return 0;
}

int Font_Platform_EndGlyphBatch(FONT_HANDLE_DATA *) {
  FONTWIN_BATCH &batch = g_FontWinBatch;
  if (batch.DC == nullptr) return 0;
  // The font and DIB outlive the batch. GDI objects should not be deleted while selected, so both
  // leave the DC before it goes.
  g_WinAPI.SelectObject(batch.DC, batch.PreviousFont);
  if (batch.PreviousBitmap != nullptr) g_WinAPI.SelectObject(batch.DC, batch.PreviousBitmap);
  g_WinAPI.DeleteDC(batch.DC);
  batch = {};
  return 0;
}

// Needs an open batch for the same font. The glyph takes one of three routes to
// Font_StoreGlyphImage: a TextOutW picture, an advance width without an image, or an outline
// bitmap.
int Font_Platform_RenderGlyph(FONT_HANDLE_DATA *font, FONT_GLYPH_ENTRY *entry, uint32_t code, uint32_t selector,
                              int updateFlag) {
  FONTWIN_BATCH &batch = g_FontWinBatch;
  FONT_WIN_DATA *win = font->Win;
  HDC dc = batch.DC;
  if (dc == nullptr) return -1;
  const int space = code == 0x20 ? 1 : code == 0x3000 ? 2 : 0;
  // The coverage test applies only to fonts with substitutes. The ranges hold 16-bit codes, so a
  // code above U+FFFF counts as not covered; spaces skip the test.
  if (space == 0 && font->SubstituteCount > 0 && win->UnicodeRanges != nullptr) {
    const GLYPHSET *set = static_cast<const GLYPHSET *>(win->UnicodeRanges);
    bool covered = false;
    for (DWORD i = 0; i < set->cRanges && !covered; ++i) {
      // A range is its first code and a length: 0x3041 with 86 glyphs covers 0x3041 to 0x3096.
      covered = code >= set->ranges[i].wcLow && code < uint32_t(set->ranges[i].wcLow) + set->ranges[i].cGlyphs;
    }
    if (!covered) return -1;
  }
  if (win->TextOutFlag) {
    wchar_t text[16] = {};
    int units = Char_PutCode(code, TEXT_ENCODING_UTF16LE, text, 8) / 2;
    if (selector != 0) units += Char_PutCode(selector, TEXT_ENCODING_UTF16LE, text + units, 8) / 2;
    SIZE extent = {};
    WinAPI_GetTextExtentPoint32W(dc, text, units, &extent);
    WinAPI_TextOutW(dc, 0, 0, text, units);
    // The DIB holds one cell: a wider or taller extent is read only as far as the cell.
    const int cell = font->Base.CellSize;
    // Only the part read from the DIB is limited to the cell; the unclamped extent.cx is still
    // passed on as the advance.
    const int width = std::min<int>(extent.cx, cell), height = std::min<int>(extent.cy, cell);
    return Font_StoreGlyphImage(font, entry, code, selector, 0, FONT_IMAGE_BYTE_COVERED, win->DIBBits, width, height,
                                win->DIBPitch, 0, 0, extent.cx, updateFlag);
  }
  UINT format;
  int type;
  switch (font->Type) {
    case 0: case 1: format = GGO_BITMAP, type = FONT_IMAGE_1BIT; break;
    case 2: case 3:
      // GGO_GRAY8_BITMAP yields 65 grey levels and GGO_GRAY4_BITMAP 17. The finer one is used only
      // for a 32-bit texture cache.
      if (font->TextureCache && font->CacheBitDepth == 32) format = GGO_GRAY8_BITMAP, type = FONT_IMAGE_LEVEL65;
      else format = GGO_GRAY4_BITMAP, type = FONT_IMAGE_LEVEL17;
      break;
    // From here on, smoothing comes from a larger 1-bit glyph: the image type tells the store
    // function how many samples make up one pixel.
    case 18: case 19: format = GGO_BITMAP, type = FONT_IMAGE_1BIT_4X4; break;
    case 34: case 35: format = GGO_BITMAP, type = FONT_IMAGE_1BIT_8X8; break;
    case 50: case 51: format = GGO_BITMAP, type = FONT_IMAGE_1BIT_16X16; break;
    default: format = GGO_METRICS, type = FONT_IMAGE_1BIT; break;
  }
  UINT character = code;
  // GetGlyphOutlineW takes a single 16-bit character, so a code above U+FFFF, or one with a
  // selector, is looked up as a glyph index first.
  if (code > 0xFFFF || selector != 0) {
    WORD index = 0;
    if (FontWin_GlyphIndex(dc, code, selector, &index) != 0) return -1;
    format |= GGO_GLYPH_INDEX;
    character = index;
  }
  GLYPHMETRICS gm = {};
  // With a null buffer the call returns the bytes needed and fills in the metrics, which is enough
  // for a glyph without ink.
  const DWORD size = WinAPI_GetGlyphOutlineW(dc, character, format, &gm, 0, nullptr, &FONTWIN_IDENTITY);
  if (size == GDI_ERROR) {
    Log_AddUtf16(u"Win32API GetGlyphOutline が失敗しました\n");
    return -1;
  }
  if (space != 0 || size == 0) {
    return Font_StoreGlyphImage(font, entry, code, selector, 1, type, nullptr, 0, 0, 0, 0, 0, gm.gmCellIncX, updateFlag);
  }
  const bool gray = font->Type == 2 || font->Type == 3;
  // Grey formats use one byte a pixel, 1-bit formats eight pixels a byte, and GDI pads rows to 4
  // bytes. A 1-bit glyph 20 wide takes 3 bytes and a pitch of 4; a grey one 21 wide has a pitch of
  // 24.
  const uint32_t rowBytes = gray ? gm.gmBlackBoxX : (gm.gmBlackBoxX + 7) / 8;
  const uint32_t pitch = (rowBytes + 3) / 4 * 4;
  // Guards the division on the next line.
  if (pitch == 0) return -1;
  const uint32_t rows = size / pitch;
  // Leaves room for a blank row ahead of the image and rows + 1 after it. With size 96 and pitch 4
  // there are 24 rows, so 96 + 26 * 4 = 200 bytes.
  const uint64_t needed = uint64_t(size) + uint64_t(rows + 2) * pitch;
  if (win->GlyphBufferSize < needed) {
    Memory_Free(win->GlyphBuffer);
    // Set to 0 before allocating, so that after a failure the next glyph does not take the missing
    // buffer for a usable one.
    win->GlyphBufferSize = 0;
    win->GlyphBuffer = static_cast<uint8_t *>(MEMORY_ALLOC(needed));
    if (win->GlyphBuffer == nullptr) {
      Log_AddUtf16(u"アンチエイリアス文字取得用バッファの確保に失敗しました");
      return -1;
    }
    win->GlyphBufferSize = uint32_t(needed);
  }
  // The buffer is reused from glyph to glyph, so the previous image must be wiped for the
  // surrounding rows to be blank.
  std::memset(win->GlyphBuffer, 0, size_t(needed));
  uint8_t *image = win->GlyphBuffer + pitch;  // zero rows before and after it
  if (WinAPI_GetGlyphOutlineW(dc, character, format, &gm, size, image, &FONTWIN_IDENTITY) == GDI_ERROR) {
    Log_AddUtf16(u"Win32API GetGlyphOutline が失敗しました\n");
    return -1;
  }
  // The glyph origin is measured upwards from the baseline, so the ascent minus it is the distance
  // from the top: ascent 40 and origin 35 put the image 5 rows down.
  return Font_StoreGlyphImage(font, entry, code, selector, 0, type, image, int(gm.gmBlackBoxX), int(rows), int(pitch),
                              gm.gmptGlyphOrigin.x, int(batch.Metrics.tmAscent) - gm.gmptGlyphOrigin.y, gm.gmCellIncX,
                              updateFlag);
}

int Font_Platform_TerminateHandle(FONT_HANDLE_DATA *font) {
  FontWin_ReleaseAll(font);
  return 0;
}

// charsetGiven picks the callback as well as the charset: without it, the filter on Japanese faces
// applies. Results come back only through the record; the return value is 0 in any case.
int FontWin_EnumFaceNames(FONT_ENUM_NAMES *record, int charsetGiven, int charset) {
  WinAPI_Setup();
  HDC dc = g_WinAPI.GetDC(nullptr);
  LOGFONTW logFont = {};
  // A negative charset falls back to DEFAULT_CHARSET, with which GDI lists faces of all charsets.
  logFont.lfCharSet = charsetGiven && charset >= 0 ? FontWin_Charset(charset) : DEFAULT_CHARSET;
  if (record->Filter != nullptr) {
    // A name in lfFaceName restricts the enumeration to that face; an empty one lists all faces.
    for (int i = 0; i < FONTWIN_FILTER_CHARS && record->Filter[i] != 0; ++i) logFont.lfFaceName[i] = record->Filter[i];
  }
  logFont.lfPitchAndFamily = 0;
  WinAPI_EnumFontFamiliesExW(dc, &logFont, charsetGiven ? FONTENUMPROCW(FontWin_EnumFaceProcEx) : FONTENUMPROCW(FontWin_EnumFaceProc),
                             LPARAM(record), 0);
  g_WinAPI.ReleaseDC(nullptr, dc);
  return 0;
}

// With names null it only counts matches, which is how creation checks that a face exists in a
// charset. Otherwise names must hold capacity entries of FONT_ENUM_NAME_CHARS characters each.
int Font_EnumFaceNames(wchar_t *names, int capacity, const wchar_t *face, int charset) {
  FONT_ENUM_NAMES record = {names, 0, names != nullptr ? capacity : 0, 0, 0, face};
  // A MaxCount of 0 means no limit, so an empty array has to be turned away here, before the
  // callback could write to it.
  if (names != nullptr && capacity <= 0) return 0;
  FontWin_EnumFaceNames(&record, 1, charset);
  return record.Count;
}
