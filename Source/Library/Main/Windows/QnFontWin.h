// Font module, Windows half: the GDI font of a FONT_HANDLE_DATA with its metrics, Unicode coverage
// and kerning pairs, single glyphs rendered through GetGlyphOutlineW (Uniscribe or
// GetCharacterPlacementW for glyph indexes) or TextOutW into a one-cell DIB, and the enumeration of
// installed faces. Every Windows call goes through g_WinAPI.
#pragma once

#include <cstdint>

#include "QnPlatform.h"  // what the portable modules call

struct FONT_CREATE_SETTINGS;
struct FONT_HANDLE_DATA;
struct FONT_GLYPH_ENTRY;

// The name list record of the face enumeration.
struct FONT_ENUM_NAMES {
  wchar_t *Names;  // 64 wide characters a name, or null
  int32_t Count;
  int32_t MaxCount;  // 0: no limit
  int32_t JapaneseOnly;
  int32_t Found;
  const wchar_t *Filter;
};

static constexpr int FONT_ENUM_NAME_CHARS = 64;

// The font handle's system font, cache bitmap and glyphs (Font_Platform_): QnPlatform.h.
int FontWin_EnumFaceNames(FONT_ENUM_NAMES *record, int charsetGiven, int charset);
