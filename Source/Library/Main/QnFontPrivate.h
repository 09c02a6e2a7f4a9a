// What the font module's own files share: the module state and the work arrays of the string
// preparation and layout.
#pragma once

#include <cstdint>

#include "QnFont.h"

struct FONT_MODULE_STATE {
  int32_t Initialized;
  int32_t Rebuilding;          // the default font is being made: no nested rebuild
  uint32_t IdeographicSpace;   // U+3000 in the wide encoding
};

extern FONT_MODULE_STATE g_Font;

// Frees the edge glyphs' work planes, kept between glyphs (QnFontCache); the module's end calls it.
void Font_ReleaseCacheScratch(void);

// The supersampling factor of a font type (1, 4, 8 or 16).
inline int Font_SampleFactor(uint32_t type) {
  switch (type >> 4 & 3) {
    case 1: return 4;
    case 2: return 8;
    case 3: return 16;
    default: return 1;
  }
}
