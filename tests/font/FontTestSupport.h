// What the font tests share: an independent rendering of a line of text through GDI (the test's own
// font, glyph outlines and layout, written from the documented rules of each font type) to compare
// the library's drawing with, and the graphics module started on the software path.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace fonttest {

// The face, lines and font types the drawing tests compare.
inline const wchar_t kFace[] = L"Noto Sans CJK JP";
inline const std::wstring kAscii = L"Hello, Quenra 123!";
inline const std::wstring kJapanese = L"日本語のテキスト表示";
struct TypeCase {
  int type;
  const char *name;
};
inline const TypeCase kTypes[] = {{0, "plain"}, {2, "anti-aliased"}, {18, "4x4"}, {34, "8x8"}};

// Coverage 0-255 of a line of text drawn at (x, y) into a width x height picture, as the library's
// glyph cache and layout would give it for that font type (0 plain, 2 anti-aliased with a 32-bit
// cache, 18/34/50 supersampled into a 32-bit cache; edge types are not modelled here).
struct Reference {
  int width = 0, height = 0;
  std::vector<uint8_t> coverage;
  int advance = 0;         // the pen after the last character
  int internalLeading = 0;
  int lineHeight = 0;      // metric height + 1, made even
  int linePitch = 0;       // a line feed's step: that line height less the internal leading
  uint8_t At(int px, int py) const {
    return px < 0 || py < 0 || px >= width || py >= height ? 0 : coverage[size_t(py) * width + px];
  }
};

// cache32: a 32-bit texture cache; else a memory cache (levels 0-15 drawn as alpha 16 x level).
Reference RenderWithGdi(const wchar_t *face, int size, int thickness, int type, int charset, const std::wstring &text,
                        int x, int y, int width, int height, bool cache32 = true);

// The graphics module on the software path with a screen of the given size and depth; 0 or -1.
int StartSoftware(int width, int height, int colorBits);
void StopSoftware();

}  // namespace fonttest
