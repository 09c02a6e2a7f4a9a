// Font benchmark: glyphs drawn per second from a warm glyph cache into the software screen (a line
// of ASCII and a line of Japanese, the plain and the anti-aliased type) against GDI's TextOutW of the
// same strings into a DIB of the same size, and glyph cache misses per second (2000 CJK glyphs
// rendered and stored) against GDI's GetGlyphOutlineW of the same glyphs alone, each pair in
// alternating rounds. One run, under Wine: the GDI is Wine's.

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "BenchTiming.h"
#include "QnFont.h"
#include "QnGraphics.h"
#include "Quenra.h"

namespace {

const wchar_t kFace[] = L"Noto Sans CJK JP";
constexpr int kWidth = 800, kHeight = 200;

std::wstring Lines() {
  return L"The quick brown fox jumps over the lazy dog 0123456789";
}
std::wstring Japanese() { return L"吾輩は猫である。名前はまだ無い。どこで生れたかとんと見当がつかぬ。"; }

// Glyphs drawn per second by the library's font handle and by Wine's GDI (TextOutW into a DIB), in
// alternating rounds: {library, GDI}.
std::vector<double> DrawRates(int type, int font, const std::wstring &text) {
  HDC dc = CreateCompatibleDC(nullptr);
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = kWidth;
  info.bmiHeader.biHeight = -kHeight;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void *bits = nullptr;
  HBITMAP dib = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ oldBitmap = SelectObject(dc, dib);
  HFONT gdiFont = CreateFontW(16, 0, 0, 0, 600, 0, 0, 0, SHIFTJIS_CHARSET, 0, 0,
                              type == 0 ? NONANTIALIASED_QUALITY : ANTIALIASED_QUALITY, FIXED_PITCH, kFace);
  HGDIOBJ oldFont = SelectObject(dc, gdiFont);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, 0xFFFFFF);
  const double glyphs = double(text.size());
  const std::vector<double> rates = bench::BestRates(
      0.5, {{glyphs, [&] { DrawTextWithFont(10, 10, text.c_str(), int(text.size()), 0xFFFFFF, font, 0); }},
            {glyphs, [&] {
               TextOutW(dc, 10, 10, text.c_str(), int(text.size()));
               GdiFlush();
             }}});
  SelectObject(dc, oldFont);
  SelectObject(dc, oldBitmap);
  DeleteObject(gdiFont);
  DeleteObject(dib);
  DeleteDC(dc);
  return rates;
}

std::vector<wchar_t> CjkGlyphs(int count) {
  std::vector<wchar_t> glyphs;
  for (wchar_t c = 0x4E00; int(glyphs.size()) < count; ++c) glyphs.push_back(c);
  return glyphs;
}

}  // namespace

int main() {
  SetMainScreenMode(kWidth, kHeight, 32, 60);
  g_GraphicsSystem.HardwareForbidden = 1;
  if (Graphics_StartUp() != 0) {
    std::printf("graphics start-up failed\n");
    return 1;
  }
  std::printf("glyphs drawn per second from a warm cache (software screen %dx%d, 16 px):\n", kWidth, kHeight);
  for (int type : {0, 2}) {
    const int font = CreateFontHandle(kFace, 16, 6, type, 1, -1, 0);
    for (const std::wstring &text : {Lines(), Japanese()}) {
      const std::vector<double> rates = DrawRates(type, font, text);
      std::printf("  type %d, %s: library %.0f, Wine's GDI TextOutW %.0f, ratio %.2f\n", type,
                  text[0] < 0x100 ? "ASCII" : "Japanese", rates[0], rates[1], rates[0] / rates[1]);
    }
    DeleteFontHandle(font);
  }

  const std::vector<wchar_t> glyphs = CjkGlyphs(2000);
  std::printf("glyph cache misses per second (2000 CJK glyphs):\n");
  for (int type : {0, 2, 18}) {
    const int font = CreateFontHandle(kFace, 16, 6, type, 1, -1, 0);
    FONT_HANDLE_DATA *data = Font_GetHandleData(font);
    // Each call renders the glyphs into an emptied cache, a batch of at most the capacity at a time.
    auto libraryMisses = [&] {
      for (size_t at = 0; at < glyphs.size();) {
        const size_t n = std::min<size_t>(size_t(data->Capacity), glyphs.size() - at);
        Font_ResetCache(data);
        uint32_t codes[2048], selectors[2048] = {};
        int count = 0;
        Font_PrepareStringGlyphs(data, glyphs.data() + at, int(n), codes, selectors, &count);
        at += n;
      }
    };
    HDC dc = CreateCompatibleDC(nullptr);
    const int f = type == 18 ? 4 : 1;
    HFONT gdiFont = CreateFontW(16 * f, 0, 0, 0, 600, 0, 0, 0, SHIFTJIS_CHARSET, 0, 0, NONANTIALIASED_QUALITY, FIXED_PITCH, kFace);
    HGDIOBJ old = SelectObject(dc, gdiFont);
    std::vector<uint8_t> buffer(1 << 20);
    const MAT2 identity = {{0, 1}, {0, 0}, {0, 0}, {0, 1}};
    const UINT format = type == 2 ? GGO_GRAY4_BITMAP : GGO_BITMAP;
    auto gdiGlyphs = [&] {
      GLYPHMETRICS gm;
      for (wchar_t c : glyphs) GetGlyphOutlineW(dc, c, format, &gm, DWORD(buffer.size()), buffer.data(), &identity);
    };
    const std::vector<double> rates =
        bench::BestRates(1.0, {{double(glyphs.size()), libraryMisses}, {double(glyphs.size()), gdiGlyphs}});
    const double library = rates[0], gdi = rates[1];
    SelectObject(dc, old);
    DeleteObject(gdiFont);
    DeleteDC(dc);
    std::printf("  type %d: library %.0f, Wine's GDI GetGlyphOutlineW alone %.0f, ratio %.2f\n", type, library, gdi,
                library / gdi);
    DeleteFontHandle(font);
  }
  Graphics_ShutDown();
  return 0;
}
