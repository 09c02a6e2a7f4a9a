// The independent GDI rendering of the font tests (see FontTestSupport.h).

#include "FontTestSupport.h"

#include <algorithm>

#include "QnGraphics.h"
#include "QnGraphicsWin.h"
#include "Quenra.h"

namespace fonttest {

namespace {

// Renders a line of text straight through GDI into an 8-bit coverage picture that the font tests
// compare the library's drawing with, and starts and stops graphics on the software path.
// RenderWithGdi takes a supersampling factor from the font type, makes a font at that multiple of
// the size and makes it again when it has leading. It then reduces each glyph's outline bitmap to
// coverage and stores it at the pen.
const MAT2 kIdentity = {{0, 1}, {0, 0}, {0, 0}, {0, 1}};

HFONT Make(int height, int thickness, int charset, const wchar_t *face) {
  return CreateFontW(height, 0, 0, 0, thickness * 100, FALSE, FALSE, FALSE, BYTE(charset), 0, 0, NONANTIALIASED_QUALITY,
                     FIXED_PITCH, face);
}

// Samples per output pixel along each axis: type 18 gives 4, type 34 gives 8 and type 50 gives 16.
int Factor(int type) { return type >= 50 ? 16 : type >= 34 ? 8 : type >= 18 ? 4 : 1; }

}  // namespace

Reference RenderWithGdi(const wchar_t *face, int size, int thickness, int type, int charset, const std::wstring &text,
                        int x, int y, int width, int height, bool cache32) {
  Reference r;
  r.width = width, r.height = height;
  r.coverage.assign(size_t(width) * height, 0);
  const int f = Factor(type);
  const int s = f * size;
  HDC dc = CreateCompatibleDC(nullptr);
  HFONT font = Make(s, thickness, charset, face);
  HGDIOBJ old = SelectObject(dc, font);
  TEXTMETRICW tm;
  GetTextMetricsW(dc, &tm);
  const int leading = tm.tmInternalLeading + tm.tmExternalLeading;
  int firstHeight = tm.tmHeight;
  bool again = false;
  // Were the leading equal to the height, ratio would be 0 and grow would divide by it.
  if (leading > 0 && leading < tm.tmHeight) {
    // The font is made again so that its characters without the leading are s pixels high.
    const double ratio = double(leading) / firstHeight - 1.0;
    // With s 16, a height of 16 and a leading of 4, ratio is -0.75, the quotient is cut to -21 and
    // grow is 5.
    const int grow = -int(float(s) / float(ratio)) - s;
    SelectObject(dc, old);
    DeleteObject(font);
    font = Make(s + grow, thickness, charset, face);
    old = SelectObject(dc, font);
    GetTextMetricsW(dc, &tm);
    again = true;
  }
  // This is how far the cell grew, in output pixels, not GDI's own leading: 16 grown to 21 at
  // factor 1 gives 5, then a line height of 22 and a pitch of 17.
  r.internalLeading = again ? (tm.tmHeight - firstHeight) / f : 0;
  r.lineHeight = (tm.tmHeight / f + 1 + 1) / 2 * 2;
  r.linePitch = r.lineHeight - r.internalLeading;
  int pen = 0;
  for (wchar_t c : text) {
    GLYPHMETRICS gm = {};
    const bool gray = type == 2;
    const UINT format = gray ? (cache32 ? GGO_GRAY8_BITMAP : GGO_GRAY4_BITMAP) : GGO_BITMAP;
    const DWORD bytes = GetGlyphOutlineW(dc, c, format, &gm, 0, nullptr, &kIdentity);
    // Rounds up only from three quarters of a pixel: at factor 4, 35 gives 9 but 34 gives 8.
    const int advance = (gm.gmCellIncX + f / 4) / f;
    if (c != L' ' && bytes != GDI_ERROR && bytes != 0) {
      std::vector<uint8_t> image(bytes);
      GetGlyphOutlineW(dc, c, format, &gm, bytes, image.data(), &kIdentity);
      const int rowBytes = gray ? int(gm.gmBlackBoxX) : int(gm.gmBlackBoxX + 7) / 8;
      // GDI pads bitmap rows to four bytes, so a row of 9 one-bit pixels has a pitch of 4.
      const int pitch = (rowBytes + 3) / 4 * 4;
      const int rows = int(bytes) / pitch;
      const int originY = tm.tmAscent - gm.gmptGlyphOrigin.y;
      auto bit = [&](int bx, int by) {
        if (bx < 0 || by < 0 || bx >= int(gm.gmBlackBoxX) || by >= rows) return 0;
        return (image[size_t(by) * pitch + bx / 8] >> (7 - bx % 8)) & 1;
      };
      // A glyph reaching above the cell has a negative originY; the second remainder keeps off
      // within 0 to f - 1. For originY -3 and f 4, off is 1 and drawY -1.
      const int off = ((originY % f) + f) % f;
      const int drawX = (gm.gmptGlyphOrigin.x + f / 4) / f, drawY = (originY - off) / f;
      const int outW = (int(gm.gmBlackBoxX) + f - 1) / f, outH = (rows + off + f - 1) / f;
      for (int gy = 0; gy < outH; ++gy) {
        for (int gx = 0; gx < outW; ++gx) {
          int a = 0;
          if (type == 0) {
            a = bit(gx, gy) ? 255 : 0;
          } else if (type == 2) {
            const int v = image[size_t(gy) * pitch + gx];
            a = cache32 ? (v ? 4 * (v - 1) : 0) : (v ? 16 * (v - 1) : 0);
          } else {
            int count = 0;
            for (int by = 0; by < f; ++by) {
              for (int bx = 0; bx < f; ++bx) count += bit(gx * f + bx, gy * f + by - off);
            }
            if (cache32) {
              const int v = f == 4 ? 4 * count : f == 8 ? count : std::min(count, 255);
              // At factor 4 a full block of 16 samples becomes level 64 and coverage 252; factor
              // 16 uses its count directly, held to 255 because a full block counts 256.
              a = f == 16 ? v : (v ? 4 * (v - 1) : 0);
            } else {
              const int v = f == 4 ? count : f == 8 ? count >> 2 : count * 16 / 256;
              a = v ? 16 * (v - 1) : 0;
            }
          }
          const int px = x + pen + drawX + gx, py = y - (r.internalLeading >> 1) + drawY + gy;
          // Zeros are stored too, so a later glyph's box replaces whatever an earlier glyph left
          // under it.
          if (px >= 0 && py >= 0 && px < width && py < height) r.coverage[size_t(py) * width + px] = uint8_t(a);
        }
      }
    }
    pen += advance;
  }
  r.advance = pen;
  SelectObject(dc, old);
  DeleteObject(font);
  DeleteDC(dc);
  return r;
}

int StartSoftware(int width, int height, int colorBits) {
  SetMainScreenMode(width, height, colorBits, 60);
  g_GraphicsSystem.HardwareForbidden = 1;
  return Graphics_StartUp();
}

void StopSoftware() {
  Graphics_ShutDown();
  // Clearing the flag and the screen record keeps this test's mode from carrying over to the next.
  g_GraphicsSystem.HardwareForbidden = 0;
  g_GraphicsSystem.Screen = GRAPHICS_SCREEN_INFO{};
}

}  // namespace fonttest
