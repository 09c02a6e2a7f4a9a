// Font module, layout and drawing: Font_LayoutString, the one routine that measures or draws every
// string (pen, spacing, kerning, line feeds, scale; glyphs drawn from the cache texture through the
// graphics front end, or written into a software image), and the public text calls around it with
// their hardware and software paths. Main thread; the draw-bright colour and the draw area are put
// back before every return.
// Calls the glyph cache (QnFontCache), the Graph draw calls and settings of the graphics front end,
// the software renderer (MEMIMG) and the character conversions and formatter.

#include "QnFont.h"
#include "QnFontPrivate.h"

#include "QnChar.h"
#include "QnCharFormat.h"
#include "QnCharString.h"
#include "QnColorCode.h"
#include "QnGraphics.h"
#include "QnGraphicsDispatch.h"
#include "QnGraphicsDraw.h"
#include "QnGraphicsPrimitive.h"
#include "QnLog.h"
#include "QnMask.h"
#include "QnMemory.h"
#include "QnPlatform.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <cwchar>

// ---- Constants -----------------------------------------------------------------------------------

static constexpr int FONT_FORMAT_BYTES = 2048;
// A string of up to this many units is converted on the stack. The local buffer adds 16 units, so
// 504 units give 504 * 2 + 32 = 1040 bytes, the same size as the 520 two-byte characters declared.
static constexpr int FONT_WIDE_LOCAL_CHARS = 504;

// ---- State ---------------------------------------------------------------------------------------

static uint32_t g_LayoutCodes[FONT_STRING_LOCAL_UNITS];
static uint32_t g_LayoutSelectors[FONT_STRING_LOCAL_UNITS];

// ---- Internal functions: colours -----------------------------------------------------------------

struct FONT_RGB {
  int R, G, B;
};

// Packs the draw-bright colour as 0xRRGGBB so that it can be saved in one integer.
// Font_BrightFromPacked is the inverse used when it is put back.
static uint32_t Font_DrawBrightPacked(void) {
  const COLOR_RGBA8 &b = g_GraphicsSystem.DrawSettings.DrawBright;
  return uint32_t(b.r) << 16 | uint32_t(b.g) << 8 | b.b;
}

// A valid main software screen supplies its own format. Otherwise the colour depth decides: 16
// bits give R5G6B5, any other depth gives X8R8G8B8.
static const PIXELFORMAT *Font_ScreenFormat(void) {
  const MEMIMG &screen = g_GraphicsSystem.SoftScreens[GRAPHICS_SOFT_SCREEN_MAIN];
  if (MemImg_IsValid(&screen)) return screen.Body->PixelFormat;
  return MemImg_GetPixelFormat(GetScreenColorBits() == 16 ? MEMIMG_COLORTYPE_R5G6B5 : MEMIMG_COLORTYPE_X8R8G8B8, 0, 0);
}

// Brings a caller's colour to 0 to 255 per channel. With hardware active it is read as 0xRRGGBB;
// otherwise it is taken as a pixel in the screen format and each channel is stretched, so a 5-bit
// 16 becomes 16 * 255 / 31 = 131.
static FONT_RGB Font_SplitColor(uint32_t color, bool hardware) {
  if (hardware) return {int(color >> 16 & 255), int(color >> 8 & 255), int(color & 255)};
  const PIXELFORMAT *f = Font_ScreenFormat();
  auto channel = [&](uint32_t mask, int shift, int width) {
    // A format without this channel has width 0, which would make maxValue 0 and the division
    // below fail.
    if (width == 0) return 0;
    const uint32_t maxValue = (1u << width) - 1;
    return int(((color & mask) >> shift) * 255 / maxValue);
  };
  return {channel(f->redMask, f->redShift, f->redWidth), channel(f->greenMask, f->greenShift, f->greenWidth),
          channel(f->blueMask, f->blueShift, f->blueWidth)};
}

static void Font_SetBright(const FONT_RGB &c) { SetDrawBrightRGB(c.R, c.G, c.B); }

static FONT_RGB Font_BrightFromPacked(uint32_t packed) {
  return {int(packed >> 16 & 255), int(packed >> 8 & 255), int(packed & 255)};
}

// ---- Internal functions: software writers --------------------------------------------------------

// Splits a screen-format colour into channels of the screen's own widths and puts it back.
struct FONT_SCREEN_COLOR {
  uint32_t Value;  // in the screen format
  int R, G, B;     // channel values in the format's widths
};

// Turns 0 to 255 channels into a screen pixel and also keeps the channels in the format's own
// widths, because Font_MixEdge interpolates them one by one and shifts them back into place.
static FONT_SCREEN_COLOR Font_ScreenColor(const PIXELFORMAT *f, const FONT_RGB &c) {
  FONT_SCREEN_COLOR s;
  s.Value = MakeColorCodeForFormat(f, c.R, c.G, c.B, 0) & ~f->alphaMask;
  s.R = int((s.Value & f->redMask) >> f->redShift);
  s.G = int((s.Value & f->greenMask) >> f->greenShift);
  s.B = int((s.Value & f->blueMask) >> f->blueShift);
  return s;
}

// The colour of an edged anti-aliased pixel: n body level, e edge level (both 0 to 15); false when
// the pixel is not covered.
static bool Font_MixEdge(const PIXELFORMAT *f, const FONT_SCREEN_COLOR &text, const FONT_SCREEN_COLOR &edge, int n,
                         int e, uint32_t *colour, int *alpha) {
  // Full body coverage hides the edge whatever its level, and is the one case here that reaches
  // alpha 255.
  if (n == 15) {
    *colour = text.Value, *alpha = 0xFF;
    return true;
  }
  // With no body the pixel is pure edge colour and its alpha is 16 per level, so level 15 gives
  // 240.
  if (n == 0) {
    if (e == 0) return false;
    *colour = edge.Value, *alpha = 16 * e;
    return true;
  }
  // The edge only fills the coverage the body leaves free. For n = 8 and e = 15, a = 128 + 7 * 15
  // = 233. Here n is 1 to 14, so a is at least 16 and can divide below.
  const int a = 16 * n + (15 - n) * e;
  // The body's share of the coverage in 256ths: 4096 * 8 / 233 = 140, so a text channel of 255
  // over an edge channel of 0 gives 255 * 140 >> 8 = 139. Without edge, a is 16 * n, the share is
  // 256 and the text colour comes out unchanged.
  const int w = 4096 * n / a;
  auto mix = [&](int t, int d) { return d + (((t - d) * w) >> 8); };
  *colour = uint32_t(mix(text.R, edge.R)) << f->redShift | uint32_t(mix(text.G, edge.G)) << f->greenShift |
            uint32_t(mix(text.B, edge.B)) << f->blueShift;
  *alpha = a;
  return true;
}

// The pixel loop of a memory-cache glyph for one cache pixel form: cover(row, sx, &colour, &alpha)
// tells whether the cache pixel is covered and with what; STORE writes a destination pixel.
template <typename COVER, typename STORE>
static void Font_WriteRows(MEMIMG *dest, const RECT_I32 &rect, const uint8_t *cache, int pitch, int srcX, int srcY,
                           int bytes, int transFlag, COVER cover, STORE store) {
  for (int y = rect.top; y < rect.bottom; ++y) {
    // srcY belongs to rect.top, the first row left after clipping, so the cache row advances
    // together with y. The 64-bit product keeps the offset from overflowing an int.
    const uint8_t *row = cache + int64_t(srcY + y - rect.top) * pitch;
    uint8_t *out = dest->Image + int64_t(y) * dest->Body->Pitch + int64_t(rect.left) * bytes;
    for (int x = 0, sx = srcX; x < rect.right - rect.left; ++x, ++sx, out += bytes) {
      uint32_t colour = 0;
      int alpha = 0;
      if (!cover(row, sx, &colour, &alpha)) {
        // An uncovered pixel leaves the destination as it was when transFlag is set; without it
        // the pixel is overwritten with colour 0 and alpha 0.
        if (transFlag) continue;
        colour = 0, alpha = 0;
      }
      store(out, colour, alpha);
    }
  }
}

// Writes one memory-cache glyph into a MEMIMG: the cell pixels from (srcX, srcY) of the cache to
// the clipped rectangle of the destination.
static void Font_WriteGlyphToImage(const FONT_HANDLE_DATA *font, MEMIMG *dest, const RECT_I32 &rect, int srcX, int srcY,
                                   const FONT_SCREEN_COLOR &text, const FONT_SCREEN_COLOR &edge, int transFlag) {
  const PIXELFORMAT *f = Font_ScreenFormat();
  const int bits = GetScreenColorBits();
  const uint32_t type = font->Type;
  const bool aa = (type & FONT_TYPE_ANTIALIASING) != 0;
  // An 8-bit pixel has no room for the alpha that anti-aliased glyphs carry, so nothing is
  // written.
  if (bits == 8 && aa) return;
  // Destination pixel size: anti-aliased text takes 4 bytes even on a 16-bit screen, because
  // colour and alpha are stored together. The destination image must have the matching layout.
  const int bytes = bits == 8 ? 1 : (bits == 16 && !aa) ? 2 : 4;
  const uint8_t *cache = font->MemoryCache;
  const int pitch = font->MemoryCachePitch;
  const uint32_t textValue = text.Value, edgeValue = edge.Value;
  auto run = [&](auto cover) {
    // The store is chosen once per glyph, outside the pixel loop, so Font_WriteRows is
    // instantiated for each pair of cover and store and tests no format per pixel. In the 16-bit
    // anti-aliased form the colour sits in the low 16 bits and the alpha in bits 16 to 23.
    auto go = [&](auto store) { Font_WriteRows(dest, rect, cache, pitch, srcX, srcY, bytes, transFlag, cover, store); };
    if (bytes == 1) go([](uint8_t *p, uint32_t c, int) { *p = uint8_t(c); });
    else if (bytes == 2) go([](uint8_t *p, uint32_t c, int) { *reinterpret_cast<uint16_t *>(p) = uint16_t(c); });
    else if (bits == 16) go([](uint8_t *p, uint32_t c, int a) { *reinterpret_cast<uint32_t *>(p) = (c & 0xFFFF) | uint32_t(a & 255) << 16; });
    else if (aa) go([](uint8_t *p, uint32_t c, int a) { *reinterpret_cast<uint32_t *>(p) = (c & 0x00FFFFFF) | uint32_t(a & 255) << 24; });
    else go([](uint8_t *p, uint32_t c, int) { *reinterpret_cast<uint32_t *>(p) = c & 0x00FFFFFF; });
  };
  // The type is compared as a whole value here, not bit by bit, because each group has its own
  // cache pixel form. A type outside these cases writes nothing.
  switch (type) {
    case FONT_TYPE_NORMAL:
      run([textValue](const uint8_t *row, int sx, uint32_t *c, int *) {
        *c = textValue;
        // One bit per pixel, highest bit first: for sx = 10 this reads byte 1 shifted right by 5.
        return (row[sx >> 3] >> (7 - (sx & 7)) & 1) != 0;
      });
      break;
    case FONT_TYPE_EDGE:
      run([textValue, edgeValue](const uint8_t *row, int sx, uint32_t *c, int *) {
        *c = row[sx] == 1 ? textValue : edgeValue;
        return row[sx] != 0;
      });
      break;
    case FONT_TYPE_ANTIALIASING:
    case FONT_TYPE_ANTIALIASING_4X4:
    case FONT_TYPE_ANTIALIASING_8X8:
    case FONT_TYPE_ANTIALIASING_16X16:
      run([textValue](const uint8_t *row, int sx, uint32_t *c, int *a) {
        *c = textValue;
        *a = row[sx] * 16;
        return row[sx] != 0;
      });
      break;
    case FONT_TYPE_ANTIALIASING_EDGE:
    case FONT_TYPE_ANTIALIASING_4X4_EDGE:
    case FONT_TYPE_ANTIALIASING_8X8_EDGE:
      // One byte holds both levels, body in the low four bits and edge in the high four, so 0xF8
      // means n = 8 and e = 15.
      run([&](const uint8_t *row, int sx, uint32_t *c, int *a) { return Font_MixEdge(f, text, edge, row[sx] & 15, row[sx] >> 4, c, a); });
      break;
    default: break;
  }
}

// ---- Internal functions: glyph drawing through the front end -------------------------------------

struct FONT_DRAW_CONTEXT {
  FONT_HANDLE_DATA *Font;
  int IntegerPosition;
  int ScaleFlag;
  double ScaleX, ScaleY;
  // Both colours already include the caller's draw-bright colour, since that setting is reused to
  // tint the glyphs.
  FONT_RGB Body, Edge;
  bool Hardware;
  // BlendGraph stays -1 unless a drawing call finds a blend image set. Only a value above zero
  // makes the layout loop detach that image before a glyph and attach it again afterwards.
  int BlendGraph, BlendParam, BlendRange;
};

// Draws one glyph from the cache texture of the font that supplied it. baseX and baseY are the
// string's origin for that font, a and b the pen offset from it; DrawX and DrawY place the glyph
// relative to the pen.
static void Font_DrawCacheGlyph(const FONT_DRAW_CONTEXT &c, FONT_HANDLE_DATA *from, const FONT_GLYPH_ENTRY *glyph,
                                double baseX, double baseY, double a, double b) {
  const int cell = from->Base.CellSize;
  // The glyph starts one pixel inside its cell. The scaled and fractional draws below rely on that
  // border when they take one extra pixel on each side.
  const int sx = glyph->CellColumn * cell + 1, sy = glyph->CellRow * cell + 1;
  const int w = glyph->Width, h = glyph->Height;
  const int dx = glyph->DrawX, dy = glyph->DrawY;
  const bool edge = (from->Type & FONT_TYPE_EDGE) != 0;
  // Edged fonts draw the edge texture first and the body over it; the reverse order would cover
  // the body. Other fonts start at pass 1 and draw the body only.
  for (int pass = edge ? 0 : 1; pass < 2; ++pass) {
    const int graph = pass == 0 ? from->EdgeCacheGraph : from->CacheGraph;
    // Edged text needs a different tint for each pass. Plain text keeps the one that
    // Font_LayoutString set before its loop.
    if (edge) Font_SetBright(pass == 0 ? c.Edge : c.Body);
    if (c.ScaleFlag) {
      // The quad takes in the one-pixel border, and the border is scaled too. With scale 2, DrawX
      // 3 and Width 10 it starts 4 pixels right of the pen and is 24 wide, so the glyph proper
      // still begins at 6.
      const float x1 = float(baseX + a + (dx - 1) * c.ScaleX), y1 = float(baseY + b + (dy - 1) * c.ScaleY);
      DrawGraphPartScaledF(x1, y1, x1 + float((w + 2) * c.ScaleX), y1 + float((h + 2) * c.ScaleY), sx - 1, sy - 1, w + 2,
                           h + 2, graph, 1);
    } else if (c.IntegerPosition) {
      // Base and pen are truncated separately before being added, the same rounding the
      // memory-cache branch uses. Texture pixels land one to one on the screen, so the border is
      // not needed.
      DrawGraphPart(int(baseX) + int(a) + dx, int(baseY) + int(b) + dy, sx, sy, w, h, graph, 1, 0, 0);
    } else {
      DrawGraphPartF(float(baseX + a + dx - 1), float(baseY + b + dy - 1), sx - 1, sy - 1, w + 2, h + 2, graph, 1, 0, 0);
    }
  }
}

static void Font_DrawImageGlyph(const FONT_DRAW_CONTEXT &c, const FONT_GLYPH_ENTRY *glyph, double baseX, double baseY,
                                double a, double b) {
  // For an image glyph CellIndex holds a graph handle instead of a cache cell. The image is drawn
  // whole, without border and without an edge pass.
  const int graph = glyph->CellIndex;
  if (c.ScaleFlag) {
    const float x1 = float(baseX + a + glyph->DrawX * c.ScaleX), y1 = float(baseY + b + glyph->DrawY * c.ScaleY);
    DrawGraphScaledF(x1, y1, x1 + float(glyph->Width * c.ScaleX), y1 + float(glyph->Height * c.ScaleY), graph, 1);
  } else if (c.IntegerPosition) {
    DrawGraphAt(int(baseX) + int(a) + glyph->DrawX, int(baseY) + int(b) + glyph->DrawY, graph, 1);
  } else {
    DrawGraphAtF(float(baseX + a + glyph->DrawX), float(baseY + b + glyph->DrawY), graph, 1);
  }
}

// ---- Layout --------------------------------------------------------------------------------------

int Font_LayoutString(int drawMode, int x, int y, float xf, float yf, int integerPosition, int scaleFlag, double scaleX,
                      double scaleY, const wchar_t *string, int length, uint32_t color, uint32_t edgeColor,
                      MEMIMG *destination, const RECT_I32 *clip, int transFlag, FONT_HANDLE_DATA *font, int *outSize) {
  // These two checks come before TextDrawing is set. Each return after that point has to clear the
  // flag again.
  if (font == nullptr) return -1;
  if (font->TextureCache && !Graphics_Hardware_IsDeviceValid()) return -1;
  GRAPHICS_DRAW_SETTINGS &settings = g_GraphicsSystem.DrawSettings;
  settings.TextDrawing = 1;
  if (outSize != nullptr) outSize[0] = outSize[1] = 0;
  // Text counts as software when it goes into an image or when the font has no texture cache. Such
  // text cannot be scaled here and is always placed on whole pixels.
  const bool software = destination != nullptr || !font->TextureCache;
  if (software) {
    if (scaleFlag) {
      settings.TextDrawing = 0;
      return -1;
    }
    integerPosition = 1;
  }
  if (!scaleFlag) scaleX = scaleY = 1.0;
  // Glyphs are raised by half the internal leading, scaled. With whole positions the result is
  // truncated: a leading of 7 at scale 1.5 gives 3 * 1.5 = 4.5, used as 4.
  const double leadingShift = integerPosition ? double(int((font->Base.InternalLeading >> 1) * scaleY))
                                              : (font->Base.InternalLeading >> 1) * scaleY;

  const bool hardware = g_GraphicsSystem.HardwareActive != 0;
  FONT_DRAW_CONTEXT c = {font, integerPosition, scaleFlag, scaleX, scaleY, Font_SplitColor(color, hardware),
                         Font_SplitColor(edgeColor, hardware), hardware, -1, 0, 0};
  const uint32_t savedBright = Font_DrawBrightPacked();
  // The draw-bright setting is about to carry the text colour, so its current value is multiplied
  // into both colours first. A channel of 200 under a brightness of 128 becomes 200 * 128 / 255 =
  // 100.
  if ((savedBright & 0xFFFFFF) != 0xFFFFFF) {
    const FONT_RGB bright = Font_BrightFromPacked(savedBright);
    for (FONT_RGB *rgb : {&c.Body, &c.Edge}) {
      rgb->R = rgb->R * bright.R / 255, rgb->G = rgb->G * bright.G / 255, rgb->B = rgb->B * bright.B / 255;
    }
  }
  const PIXELFORMAT *screenFormat = Font_ScreenFormat();
  const FONT_SCREEN_COLOR textPixel = Font_ScreenColor(screenFormat, c.Body);
  const FONT_SCREEN_COLOR edgePixel = Font_ScreenColor(screenFormat, c.Edge);

  // An empty string measures 0 by 0 and succeeds. The draw-bright colour has not been changed yet,
  // so there is nothing to put back.
  if (string == nullptr || string[0] == 0) {
    settings.TextDrawing = 0;
    return 0;
  }
  if (length < 0) length = int(std::wcslen(string));
  uint32_t *codes = g_LayoutCodes, *selectors = g_LayoutSelectors;
  void *heap = nullptr;
  if (length > FONT_STRING_LOCAL_UNITS) {
    // One block serves both arrays: 4 bytes per unit for the codes, then 4 per unit for the
    // selectors. Freeing the single pointer at the end releases both.
    heap = MEMORY_ALLOC(uint64_t(length) * 8);
    if (heap == nullptr) {
      settings.TextDrawing = 0;
      return -1;
    }
    codes = static_cast<uint32_t *>(heap);
    selectors = codes + length;
  }
  int count = 0;
  // The loop below runs over count, the number of prepared codes, not over length.
  if (Font_PrepareStringGlyphs(font, string, length, codes, selectors, &count) != 0) {
    Memory_Free(heap);
    settings.TextDrawing = 0;
    return -1;
  }

  // The default line height leaves out the internal leading: a Height of 20 with a leading of 4
  // gives 16. An explicit line spacing replaces it for the step between lines, but not for the
  // height of the last line.
  const double lineHeight = double(font->Base.Height - font->Base.InternalLeading);
  const double pitch = (font->LineSpacingFlag ? font->LineSpacing : lineHeight) * scaleY;
  const double advanceFactor = scaleX;
  const bool edge = (font->Type & FONT_TYPE_EDGE) != 0;
  const bool draw = drawMode == 1;
  // From here on the global draw-bright colour holds the text colour, so the loop must not be left
  // without reaching the restore after it.
  if (draw && !edge) Font_SetBright(c.Body);
  if (draw && settings.BlendGraph > 0) {
    c.BlendGraph = settings.BlendGraph;
    c.BlendParam = settings.BlendGraphBorderParam;
    c.BlendRange = settings.BlendGraphBorderRange;
  }
  const double originX = integerPosition ? double(x) : double(xf);
  const double originY = integerPosition ? double(y) : double(yf);
  double a = 0.0, b = 0.0, width = 0.0;
  for (int k = 0; k < count; ++k) {
    const uint32_t code = codes[k];
    FONT_HANDLE_DATA *from = font;
    int gdx = 0, gdy = 0;
    // The glyph may come from another font, returned through from together with an offset. Cache,
    // cell size and kerning are then taken from that font, while spacing and line pitch stay with
    // the requested one.
    const FONT_GLYPH_ENTRY *glyph = Font_GetGlyph(font, code, selectors[k], &from, &gdx, &gdy, 1, 0);
    double baseX = originX, baseY = originY - leadingShift;
    // A glyph of another font is lowered by its offset and raised by half of its own leading, in
    // place of the requested font's shift.
    if (from != font) {
      baseX = originX + gdx * scaleX;
      baseY = originY + gdy * scaleY - (from->Base.InternalLeading >> 1) * scaleY;
    }
    // Line feeds and spaces are never drawn, but they still go through the pen movement below.
    const bool blank = code == 10 || code == 32 || code == g_Font.IdeographicSpace || code == 0x3000;
    if (draw && glyph != nullptr && !blank && (glyph->Width != 0 || glyph->Height != 0)) {
      if (c.BlendGraph > 0) SetBlendGraphWithBorder(-1, 0, 0);
      // Integer positions take whole pen offsets, scaled or not.
      const double penA = integerPosition ? std::trunc(a) : a, penB = integerPosition ? std::trunc(b) : b;
      // The three branches depend on where the glyph's pixels are: its own image, a texture, or a
      // memory cache. The last one needs a destination image; a pairing that fits none of them
      // draws nothing, yet the pen still moves.
      if (glyph->FontImage) {
        Font_DrawImageGlyph(c, glyph, baseX, baseY, penA, penB);
      } else if (from->TextureCache && destination == nullptr) {
        Font_DrawCacheGlyph(c, from, glyph, baseX, baseY, penA, penB);
      } else if (!from->TextureCache && destination != nullptr && from->MemoryCache != nullptr) {
        RECT_I32 rect = {int(baseX) + int(a) + glyph->DrawX, int(baseY) + int(b) + glyph->DrawY, 0, 0};
        rect.right = rect.left + glyph->Width;
        rect.bottom = rect.top + glyph->Height;
        const RECT_I32 whole = rect;
        const RECT_I32 area = clip != nullptr ? *clip : RECT_I32{0, 0, destination->Width, destination->Height};
        // The caller's clip is cut down to the image itself, so Font_WriteGlyphToImage, which
        // checks no bounds, stays inside the destination.
        RECT_I32 bounds = {std::max(area.left, 0), std::max(area.top, 0), std::min(area.right, destination->Width),
                           std::min(area.bottom, destination->Height)};
        Rect_Clip(&rect, &bounds);
        if (rect.right > rect.left && rect.bottom > rect.top) {
          // What clipping removed at the left and top is skipped in the source as well: a glyph at
          // x = -3 clipped at 0 starts reading at column 3. The memory cache is addressed by
          // CellRow alone, with cells stacked downwards.
          const int srcX = rect.left - whole.left;
          const int srcY = glyph->CellRow * from->Base.CellSize + rect.top - whole.top;
          Font_WriteGlyphToImage(from, destination, rect, srcX, srcY, textPixel, edgePixel, transFlag);
        }
      }
      if (c.BlendGraph > 0) SetBlendGraphWithBorder(c.BlendGraph, c.BlendParam, c.BlendRange);
    }
    if (code == 10) {
      // Only the pen returns to the left; width keeps the widest line so far.
      a = 0.0;
      b += pitch;
    } else {
      // A missing glyph still moves the pen by the spacing. Spacing is added after the last
      // character too, so three glyphs of advance 10 with spacing 2 measure 36.
      a += ((glyph != nullptr ? glyph->Advance : 0) + font->Spacing) * advanceFactor;
    }
    if (k + 1 < count && from->Kerning != nullptr && from->Base.KerningPairCount != 0) {
      const uint32_t next = codes[k + 1];
      // A found glyph carries its own list of pairs, so only the second code has to match. Without
      // a glyph, the font's whole table is searched below.
      if (glyph != nullptr) {
        for (uint32_t i = 0; i < glyph->KerningCount; ++i) {
          if (glyph->Kerning[i].Second == next) {
            a += glyph->Kerning[i].Offset * advanceFactor;
            break;
          }
        }
      } else {
        const uint32_t pairs = from->Base.KerningPairCount;
        uint32_t i = 0;
        while (i < pairs && from->Kerning[i].First != code) ++i;
        // This stops at the first entry with a different First, so pairs that share a first code
        // must lie next to each other in the table.
        for (; i < pairs && from->Kerning[i].First == code; ++i) {
          if (from->Kerning[i].Second == next) {
            a += from->Kerning[i].Offset * advanceFactor;
            break;
          }
        }
      }
    }
    width = std::max(width, a);
  }
  // b is the top of the last line, so one line height is added. Two lines with a pitch and height
  // of 16 give 32, and a trailing line feed counts as a further line.
  const double height = b + lineHeight * scaleY;
  if (outSize != nullptr) {
    outSize[0] = int(width);
    outSize[1] = int(height);
  }
  // Puts back the draw-bright colour saved before the text colour replaced it.
  if (draw) Font_SetBright(Font_BrightFromPacked(savedBright));
  Memory_Free(heap);
  settings.TextDrawing = 0;
  return int(width);
}

// ---- Internal functions: drawing paths -----------------------------------------------------------

static RECT_I32 Font_DrawArea(void) { return g_GraphicsSystem.DrawSettings.DrawArea; }

static MEMIMG *Font_Screen(void) { return g_GraphicsSystem.SoftTarget; }

static int Font_DrawStringCached(int x, int y, const wchar_t *string, int length, uint32_t color, FONT_HANDLE_DATA *font,
                                 uint32_t edgeColor) {
  // A lost cache texture has to be restored before the layout draws from it.
  if (font->CacheLost == 1) Font_RestoreCacheTexture(font, 0);
  const RECT_I32 area = Font_DrawArea();
  Font_LayoutString(1, x, y, 0.0f, 0.0f, 1, 0, 1.0, 1.0, string, length, color, edgeColor, nullptr, &area, 1, font, nullptr);
  return 0;
}

static int Font_DrawStringScaledCached(int x, int y, double scaleX, double scaleY, const wchar_t *string, int length,
                                       uint32_t color, FONT_HANDLE_DATA *font, uint32_t edgeColor) {
  if (font->CacheLost == 1) Font_RestoreCacheTexture(font, 0);
  const RECT_I32 area = Font_DrawArea();
  // With integerPosition set, the origin comes from x and y and the pen offsets are truncated, but
  // scaleFlag still selects the scaled quads with fractional corners.
  Font_LayoutString(1, x, y, float(x), float(y), 1, 1, scaleX, scaleY, string, length, color, edgeColor, nullptr, &area, 1,
                    font, nullptr);
  return 0;
}

// A key colour for a plain work image: counting up from the current key past the text and edge colours.
static uint32_t Font_WorkKey(MEMIMG *work, uint32_t text, uint32_t edge) {
  // The loop tests both colours again after each step: with key 5, text 5 and edge 6 the result is
  // 7.
  uint32_t key = work->Body->TransColor;
  while (key == text || key == edge) ++key;
  return key;
}

// The draw area is held both in the front end's settings and in the software renderer. They are
// changed together so that the two agree.
static void Font_SetAreas(const RECT_I32 &area) {
  g_GraphicsSystem.DrawSettings.DrawArea = area;
  MemImg_SetDrawArea(&area);
}

// Draws on the software screen by one of two routes: straight into the screen when pixels can
// simply be overwritten, or through a work image that is then blended onto the screen as a whole.
static int Font_DrawStringSoftware(int x, int y, const wchar_t *string, int length, uint32_t color,
                                   FONT_HANDLE_DATA *font, uint32_t edgeColor) {
  MEMIMG *screen = Font_Screen();
  if (screen == nullptr || !MemImg_IsValid(screen)) return 0;
  const GRAPHICS_DRAW_SETTINGS &s = g_GraphicsSystem.DrawSettings;
  const bool aa = (font->Type & FONT_TYPE_ANTIALIASING) != 0;
  const RECT_I32 saved = Font_DrawArea();
  // Glyphs without alpha and with no effective blending need no mixing with the background, so
  // they skip the work image. Alpha blending at 255 counts as no blending.
  if (!aa && (s.BlendMode == GRAPHICS_BLEND_NONE || (s.BlendMode == GRAPHICS_BLEND_ALPHA && s.BlendParam == 255))) {
    Font_LayoutString(1, x, y, 0.0f, 0.0f, 1, 0, 1.0, 1.0, string, length, color, edgeColor, screen, &saved, 1, font, nullptr);
    return 0;
  }
  // Only the work-image path needs the string's size first.
  int size[2] = {0, 0};
  Font_LayoutString(0, 0, 0, 0.0f, 0.0f, 1, 0, 1.0, 1.0, string, length, color, edgeColor, nullptr, nullptr, 0, font, size);
  MEMIMG *work = &g_GraphicsSystem.SoftScreens[aa ? GRAPHICS_SOFT_SCREEN_WORK_ALPHA : GRAPHICS_SOFT_SCREEN_WORK];
  // Nothing has been changed yet at this point, so returning needs no restore.
  if (!MemImg_IsValid(work)) return 0;
  const uint32_t savedBright = Font_DrawBrightPacked();
  // A slanted glyph can reach past its advance, so italic fonts get half a cell more width.
  int width = size[0] + (font->Base.Italic ? font->Base.CellSize / 2 : 0);
  const int screenW = g_GraphicsSystem.Screen.MainScreenWidth, screenH = g_GraphicsSystem.Screen.MainScreenHeight;
  // The glyphs are drawn (internal leading / 2) higher yet reach the full metric height: the box keeps
  // the whole leading below the line so that descenders are not cut.
  const int height = size[1] + font->Base.InternalLeading;
  // The box is limited to the main screen size, so text that measures wider or taller than that is
  // cut.
  const RECT_I32 box = {0, 0, std::clamp(width, 0, screenW), std::clamp(height, 0, screenH)};
  Font_SetAreas(box);
  // The alpha work image is cleared to 0, since its pixels carry their own coverage. The plain one
  // needs a key colour to mark the pixels no glyph touched.
  const uint32_t key = aa ? 0 : Font_WorkKey(work, color, edgeColor);
  work->Body->TransColor = key;
  work->Body->UseTransColor = 1;
  MemImg_Clear(work, &box, key);
  Font_LayoutString(1, 0, 0, 0.0f, 0.0f, 1, 0, 1.0, 1.0, string, length, color, edgeColor, work, &box, 1, font, nullptr);
  // Only the part of the box inside the caller's draw area may reach the screen. The copy still
  // starts at x, y and the draw area does the cutting.
  RECT_I32 target = {x, y, x + box.right, y + box.bottom};
  Rect_Clip(&target, &saved);
  Font_SetAreas(target);
  // The text colour already carries the draw-bright colour: only the blend mode applies now.
  MemImg_SetDrawBright(0xFFFFFF);
  // The view limits the copy to the box instead of the whole work image. Its sides are kept at 1
  // or more even when the string measures zero.
  MEMIMG view;
  MemImg_CreateView(&view, work, 0, 0, std::max(box.right, 1), std::max(box.bottom, 1));
  MemImg_DrawImage(screen, &view, x, y, 1, g_GraphicsSystem.SoftBlendImage);
  MemImg_Release(&view);
  Font_SetAreas(saved);
  Font_SetBright(Font_BrightFromPacked(savedBright));
  return 0;
}

static int Font_DrawStringScaledSoftware(int x, int y, double scaleX, double scaleY, const wchar_t *string, int length,
                                         uint32_t color, FONT_HANDLE_DATA *font, uint32_t edgeColor) {
  MEMIMG *screen = Font_Screen();
  if (screen == nullptr || !MemImg_IsValid(screen)) return 0;
  MEMIMG *work = nullptr;
  int size[2] = {0, 0};
  RECT_I32 clip, savedArea;
  uint32_t savedBright = 0;
  // Leaves the draw area and draw-bright colour changed and hands back the old values. They are
  // filled in even when the work image is not valid, so the restore at the end holds in both
  // cases.
  Font_RenderStringToWorkImage(font, string, length, color, edgeColor, 0, &work, size, &clip, &savedArea, &savedBright);
  if (work != nullptr && MemImg_IsValid(work)) {
    RECT_I32 target = {x, y, x + int(size[0] * scaleX) + 3, y + int(size[1] * scaleY) + 3};
    Rect_Clip(&target, &savedArea);
    Font_SetAreas(target);
    MemImg_SetDrawBright(0xFFFFFF);
    // The whole work image is scaled, so its destination is the scaled screen size. The target
    // area set above limits the output to the string: 100 pixels at scale 2 allow 203, including
    // the margin of 3.
    const RECT_I32 dest = {x, y, x + int(g_GraphicsSystem.Screen.MainScreenWidth * scaleX) + 3,
                           y + int(g_GraphicsSystem.Screen.MainScreenHeight * scaleY) + 3};
    MemImg_DrawScaled(screen, work, &dest, 1, g_GraphicsSystem.SoftBlendImage);
  }
  Font_SetAreas(savedArea);
  Font_SetBright(Font_BrightFromPacked(savedBright));
  return 0;
}

// Steps shared by the unscaled and scaled calls: the checks, the font, the 2D state; then the
// draw, wrapped in the mask and subtract handling of the front end over the string's rectangle.
template <typename CACHED, typename SOFTWARE>
static int Font_DrawWrapped(int x, int y, const wchar_t *string, int length, int handle, int bottomExtra, bool clampRect,
                            CACHED cached, SOFTWARE software) {
  const GRAPHICS_DRAW_SETTINGS &s = g_GraphicsSystem.DrawSettings;
  // Empty input or an empty draw area returns success before the window wait and the handle check,
  // so a bad handle goes unreported in that case.
  if (string == nullptr || string[0] == 0 || length == 0 || s.DrawAreaEmpty) return 0;
  Window_WaitIfInactive();
  FONT_HANDLE_DATA *font = Font_GetHandleData(handle);
  if (font == nullptr) {
    Log_AddUtf16(u"フォントハンドル値が異常です\n");
    return -1;
  }
  if (g_GraphicsSystem.HardwareActive && !s.Applied2D) Graphics_State_Enter2DMode();
  const bool hardware = font->TextureCache != 0;
  // Subtractive blending is emulated only for texture fonts on hardware that lacks it.
  const bool emulate = s.BlendMode == GRAPHICS_BLEND_SUB && g_GraphicsSystem.Caps.ValidSubBlend == 0 && hardware;
  const RECT_I32 area = s.DrawArea;
  // The rectangle below ends at the right side of the draw area, so text starting at or beyond it
  // would give an empty or inverted one.
  if ((MaskScreen_IsInUse() || emulate) && x >= area.right) return 0;
  // The string is not measured here: the rectangle runs to the right side of the draw area. Its
  // top is raised by half the leading because the glyphs are drawn that much higher.
  RECT_I32 rect = {x, y - (font->Base.InternalLeading >> 1), area.right, y + bottomExtra};
  if (clampRect) Rect_Clip(&rect, &area);
  // Passes both paths to the front end together with the rectangle. Their results are not used, so
  // a failure inside the layout still returns 0.
  Graphics_Draw_Run(hardware, [&]() { return rect; }, [&]() { return cached(font); }, [&]() { return software(font); });
  return 0;
}

// ---- Public functions ----------------------------------------------------------------------------

int DrawTextWithFont(int x, int y, const wchar_t *string, int length, uint32_t color, int handle, uint32_t edgeColor) {
  // The font's height is needed before Font_DrawWrapped does its own checks. The lookup is skipped
  // for empty strings, and a bad handle just gives height 0 here and is reported there.
  FONT_HANDLE_DATA *probe = length != 0 && string != nullptr && string[0] != 0 ? Font_GetHandleData(handle) : nullptr;
  const int height = probe != nullptr ? probe->Base.Height : 0;
  return Font_DrawWrapped(
      x, y, string, length, handle, height + 3, true,
      [&](FONT_HANDLE_DATA *font) { return Font_DrawStringCached(x, y, string, length, color, font, edgeColor); },
      [&](FONT_HANDLE_DATA *font) { return Font_DrawStringSoftware(x, y, string, length, color, font, edgeColor); });
}

int DrawTextScaledWithFont(int x, int y, double scaleX, double scaleY, const wchar_t *string, int length,
                           uint32_t color, int handle, uint32_t edgeColor) {
  FONT_HANDLE_DATA *probe = length != 0 && string != nullptr && string[0] != 0 ? Font_GetHandleData(handle) : nullptr;
  // The height is scaled here because the rectangle is in screen pixels. Unlike the unscaled call,
  // this one passes the rectangle on without clipping it to the draw area.
  const int height = probe != nullptr ? int(probe->Base.Height * scaleY) : 0;
  return Font_DrawWrapped(
      x, y, string, length, handle, height + 3, false,
      [&](FONT_HANDLE_DATA *font) {
        return Font_DrawStringScaledCached(x, y, scaleX, scaleY, string, length, color, font, edgeColor);
      },
      [&](FONT_HANDLE_DATA *font) {
        return Font_DrawStringScaledSoftware(x, y, scaleX, scaleY, string, length, color, font, edgeColor);
      });
}

int DrawTextWithFontA(int x, int y, const char *string, uint32_t color, int handle, uint32_t edgeColor) {
  // A handle of -2 stands for the default font. It is resolved first because the encoding is read
  // from the font.
  if (handle == -2) handle = GetDefaultFontHandle();
  const int encoding = GetFontTextEncoding(handle);
  if (encoding < 0) return -1;
  if (string == nullptr) return 0;
  const int64_t count = Char_StrLength(encoding, string);
  wchar_t local[FONT_WIDE_LOCAL_CHARS + 16];
  wchar_t *wide = local;
  const int64_t bytes = count * 2 + 32;
  if (count > FONT_WIDE_LOCAL_CHARS) {
    wide = static_cast<wchar_t *>(MEMORY_ALLOC(uint64_t(bytes)));
    if (wide == nullptr) return -1;
  }
  const int converted = Char_ConvertString(string, count, encoding, wide, bytes, Char_GetWideFormat());
  // The converter's result is a byte count that includes the terminator: two characters give 6
  // bytes, and 6 / 2 - 1 = 2 units. A failed or empty conversion gives 0 and nothing is drawn.
  const int units = converted >= 2 ? converted / 2 - 1 : 0;
  const int result = units > 0 ? DrawTextWithFont(x, y, wide, units, color, handle, edgeColor) : 0;
  if (wide != local) Memory_Free(wide);
  return result;
}

int DrawFormattedString(int x, int y, uint32_t color, const char *format, ...) {
  const int handle = GetDefaultFontHandle();
  const int encoding = GetFontTextEncoding(handle);
  if (encoding < 0 || format == nullptr) return -1;
  char buffer[FONT_FORMAT_BYTES];
  va_list arguments;
  va_start(arguments, format);
  const int unit = Char_GetFormatUnitSize(encoding);
  // The capacity is passed in units of the encoding, so two-byte units allow 1024 in the 2048-byte
  // buffer. The text stays in the font's encoding, which DrawTextWithFontA expects.
  const int written = Char_FormatV(encoding, 0, encoding, Char_GetWideFormat(), buffer, FONT_FORMAT_BYTES / unit, format,
                                   arguments);
  va_end(arguments);
  if (written < 0) return -1;
  return DrawTextWithFontA(x, y, buffer, color, handle, 0);
}

int DrawDefaultFontText(int x, int y, const char *string, uint32_t color, uint32_t edgeColor) {
  return DrawTextWithFontA(x, y, string, color, -2, edgeColor);
}

int MeasureTextWidth(const wchar_t *string, int length, int maximum, int handle) {
  FONT_HANDLE_DATA *font = Font_GetHandleData(handle);
  if (font == nullptr) return -1;
  // A length of 0 means the whole string here, unlike in the drawing calls, where it draws
  // nothing. maximum applies only in this case, and a negative maximum sets no limit.
  if (length == 0) {
    length = string != nullptr ? int(std::wcslen(string)) : 0;
    if (maximum >= 0 && length > maximum) length = maximum;
  }
  return Font_LayoutString(0, 0, 0, 0.0f, 0.0f, 1, 0, 1.0, 1.0, string, length, 0, 0, nullptr, nullptr, 0, font, nullptr);
}

// Measures the string, then draws it unscaled into a work image for the caller to copy. On return
// the draw area and draw-bright colour are still changed, so the caller must put back savedArea
// and savedBright.
int Font_RenderStringToWorkImage(FONT_HANDLE_DATA *font, const wchar_t *string, int length, uint32_t color,
                                 uint32_t edgeColor, int vertical, MEMIMG **workImage, int *size, RECT_I32 *clip,
                                 RECT_I32 *savedArea, uint32_t *savedBright) {
  Font_LayoutString(0, 0, 0, 0.0f, 0.0f, 1, 0, 1.0, 1.0, string, length, color, edgeColor, nullptr, nullptr, 0, font, size);
  const bool aa = (font->Type & FONT_TYPE_ANTIALIASING) != 0;
  MEMIMG *work = &g_GraphicsSystem.SoftScreens[aa ? GRAPHICS_SOFT_SCREEN_WORK_ALPHA : GRAPHICS_SOFT_SCREEN_WORK];
  *workImage = work;
  *savedArea = Font_DrawArea();
  *savedBright = Font_DrawBrightPacked();
  const int screenW = g_GraphicsSystem.Screen.MainScreenWidth, screenH = g_GraphicsSystem.Screen.MainScreenHeight;
  *clip = {0, 0, std::clamp(size[0], 0, screenW), std::clamp(size[1], 0, screenH)};
  Font_SetAreas(*clip);
  // The areas are already changed here, so the caller has to restore them even though no text was
  // drawn. It must also test the returned image itself, because the result is 0 either way.
  if (!MemImg_IsValid(work)) return 0;
  const uint32_t key = aa ? 0 : Font_WorkKey(work, color, edgeColor);
  work->Body->TransColor = key;
  work->Body->UseTransColor = 1;
  // Clears up to 4 pixels more than the text needs, so that a scaled copy reading slightly past
  // the string finds cleared pixels and not remains of an earlier one.
  RECT_I32 cleared = {0, 0, std::min(clip->right + 4, screenW), std::min(clip->bottom + 4, screenH)};
  MemImg_Clear(work, &cleared, key);
  // Vertical text starts one font height in from the right of the measured width: with a width of
  // 100 and a Height of 20 the pen starts at 80.
  Font_LayoutString(1, vertical ? size[0] - font->Base.Height : 0, 0, 0.0f, 0.0f, 1, 0, 1.0, 1.0, string, length, color,
                    edgeColor, work, clip, 1, font, nullptr);
  // The text pixels already contain the caller's brightness, so white keeps the following copy
  // from applying it a second time.
  SetDrawBrightRGB(255, 255, 255);
  return 0;
}
