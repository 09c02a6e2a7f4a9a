// A character's glyph as the system's GDI draws it in the font selected into a device context: the
// 1-bit outline bitmap, for tests that tell a face's real glyphs from a missing-glyph box.
#pragma once

#include <windows.h>

#include <cstdint>
#include <vector>

namespace glyphbits {

// Empty when the face has no outline for the character.
inline std::vector<uint8_t> GlyphBits(HDC dc, wchar_t c) {
  const MAT2 identity = {{0, 1}, {0, 0}, {0, 0}, {0, 1}};
  GLYPHMETRICS gm = {};
  std::vector<uint8_t> bits(GetGlyphOutlineW(dc, c, GGO_BITMAP, &gm, 0, nullptr, &identity));
  if (!bits.empty()) GetGlyphOutlineW(dc, c, GGO_BITMAP, &gm, DWORD(bits.size()), bits.data(), &identity);
  return bits;
}

}  // namespace glyphbits
