// Software renderer: the MEMIMG record and its shared body (creation, views, release, clear, copies in
// from base images with palette conversion and the transparency-run encoding), the static pixel
// formats of the colour types, and the global draw state with its lookup tables.
// Calls: QnMemory, QnLog, QnBaseImage (ColorFormatConvertBlt). State: g_MemImgRenderState, written by
// the graphics front end between drawing calls; bodies are owned by their images and views.

#include "QnMemImg.h"

#include <cstring>

#include "QnLog.h"
#include "QnMemImgRule.h"
#include "QnMemory.h"

// ---- Constants ----------------------------------------------------------------------------------

static constexpr int MEMIMG_PALETTE_BYTES = 256 * 4;
// Rows start at multiples of this when no pitch is given: 5 pixels of 4 bytes take 20 bytes, and
// the pitch becomes 32.
static constexpr int MEMIMG_ROW_ALIGN = 16;
static constexpr int MEMIMG_RUN_ROW_EXTRA = 5;  // a row's codes take at most Width + 1 bytes
// A run's length is stored less one in the low six bits, so 64 is the longest that leaves the
// class bits alone.
static constexpr int MEMIMG_RUN_MAX = 64;
// The top two bits of a code are the pixel class times 0x40, so these values must stay in step
// with the class numbers 0, 1 and 2.
static constexpr uint8_t MEMIMG_RUN_SKIP = 0x00;
static constexpr uint8_t MEMIMG_RUN_OPAQUE = 0x40;
static constexpr uint8_t MEMIMG_RUN_TRANSLUCENT = 0x80;
// The fourth value of the top two bits. The largest run code is 0x80 + 63 = 0xBF, so a reader
// can't mistake a run for the end of a row.
static constexpr uint8_t MEMIMG_RUN_END = 0xC0;

// ---- Module state -------------------------------------------------------------------------------

MEMIMG_RENDER_STATE g_MemImgRenderState;

// ---- Static pixel formats -----------------------------------------------------------------------
// Built at compile time: the front end and the colour codes ask for them before anything starts.

static constexpr PIXELFORMAT MemImg_MaskFormat(int depth, uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
  PIXELFORMAT f{};
  SetupPixelFormat(&f, depth, r, g, b, a, 0, 0, 0);
  return f;
}

// All four channels share one mask that starts at bit 0, so red, green, blue and alpha each read
// the same grey value.
static constexpr PIXELFORMAT MemImg_SingleChannelFormat(int bytes) {
  PIXELFORMAT f{};
  const uint32_t mask = bytes == 1 ? 0xFFu : 0xFFFFu;
  const uint8_t width = uint8_t(bytes * 8);
  f.bytesPerPixel = uint8_t(bytes);
  f.bitDepth = width;
  f.redMask = f.greenMask = f.blueMask = f.alphaMask = mask;
  f.redWidth = f.greenWidth = f.blueWidth = f.alphaWidth = width;
  return f;
}

// Index: colour type 0 and 1 by alpha and palette flag, then types 2 and 3.
static constexpr PIXELFORMAT MemImgPixelFormats[10] = {
    MemImg_MaskFormat(16, 0xF800, 0x07E0, 0x001F, 0),
    MemImg_MaskFormat(8, 0xF800, 0x07E0, 0x001F, 0),
    MemImg_MaskFormat(32, 0xF800, 0x07E0, 0x001F, 0xFF0000),
    MemImg_MaskFormat(8, 0xF800, 0x07E0, 0x001F, 0xFF0000),
    MemImg_MaskFormat(32, 0xFF0000, 0xFF00, 0xFF, 0),
    MemImg_MaskFormat(8, 0xFF0000, 0xFF00, 0xFF, 0),
    MemImg_MaskFormat(32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000),
    MemImg_MaskFormat(8, 0xFF0000, 0xFF00, 0xFF, 0xFF000000),
    MemImg_SingleChannelFormat(1),
    MemImg_SingleChannelFormat(2),
};

// ---- Internal functions -------------------------------------------------------------------------

static void MemImg_FreeBody(MEMIMG_BODY *body) {
  // Also runs on a half-built body from MemImg_Initialize. The body comes zeroed, so a part not
  // yet allocated is a null pointer here. Pixels supplied by the caller stay the caller's.
  if (body->UserImage == 0) Memory_Free(body->ImageBuffer);
  Memory_Free(body->RunBuffer);
  Memory_Free(body->Palette);
  Memory_Free(body);
}

// Class of a pixel for the run encoding: 0 transparent, 1 opaque, 2 translucent.
static int MemImg_RunClass(const MEMIMG_BODY *body, const uint8_t *p) {
  // Palette pixels are judged by index, not by the colour behind it, and are never translucent.
  if (body->UsePalette != 0) return uint32_t(p[0]) == body->TransColor ? 0 : 1;
  if (body->UseAlpha != 0) {
    // R5G6B5 with alpha is stored in 32 bits with alpha mask 0xFF0000, hence the third byte;
    // X8R8G8B8 has its alpha in the fourth.
    const uint8_t a = body->ColorType == MEMIMG_COLORTYPE_R5G6B5 ? p[2] : p[3];
    return a == 0 ? 0 : a == 255 ? 1 : 2;
  }
  const uint32_t v = body->ColorType == MEMIMG_COLORTYPE_R5G6B5 ? MemImg_Load16(p) : MemImg_Load32(p);
  return v == body->TransColor ? 0 : 1;
}

// Writes the transparency-run encoding of the record's own rectangle and remembers that rectangle:
// the body is shared with views, and a walk over another rectangle would leave it.
static void MemImg_BuildRuns(const MEMIMG *image) {
  // The run buffer must exist. It is sized for the whole body, so the rectangle of a smaller view
  // always fits.
  MEMIMG_BODY *body = image->Body;
  const int bpp = MemImg_BytesPerPixel(body);
  uint8_t *out = body->RunBuffer;
  for (int y = 0; y < image->Height; ++y) {
    // Rows are stepped by the body's pitch, because a view is narrower than the rows it lies in.
    const uint8_t *p = image->Image + int64_t(y) * body->Pitch;
    int x = 0;
    while (x < image->Width) {
      // Each pass emits one code for the longest stretch of one class, cut at 64. A row of 70
      // opaque and 3 transparent pixels becomes 0x7F (64 opaque), 0x45 (6 opaque), 0x02 (3
      // transparent), then 0xC0.
      const int cls = MemImg_RunClass(body, p + int64_t(x) * bpp);
      int n = 1;
      while (x + n < image->Width && n < MEMIMG_RUN_MAX && MemImg_RunClass(body, p + int64_t(x + n) * bpp) == cls) ++n;
      *out++ = uint8_t(cls * MEMIMG_RUN_OPAQUE + (n - 1));
      x += n;
    }
    *out++ = MEMIMG_RUN_END;
  }
  // The pointer and size together identify the rectangle, so a drawing call can tell whether the
  // codes describe the record it holds.
  body->RunsImage = image->Image;
  body->RunsWidth = image->Width;
  body->RunsHeight = image->Height;
  body->RunsValid = 1;
}

// A rectangle of w x h at (x, y) inside an area of width x height, in 64 bits.
static bool MemImg_RectInside(int64_t x, int64_t y, int64_t w, int64_t h, int64_t width, int64_t height) {
  // With 32-bit sums, x = 2147483647 and w = 1 would wrap to a negative number and pass. An empty
  // rectangle is accepted, even one lying exactly on the right or bottom edge.
  return x >= 0 && y >= 0 && w >= 0 && h >= 0 && x + w <= width && y + h <= height;
}

// ---- Checks shared by the blits -----------------------------------------------------------------

bool MemImg_CheckBlitImages(const MEMIMG *dest, const MEMIMG *source, const char16_t *caller) {
  // A null source is allowed, for operations that only have a destination; a null destination is
  // not.
  if (MemImg_IsValid(dest) == 0 || (source != nullptr && MemImg_IsValid(source) == 0)) {
    Log_PrintfUtf16(u"%s: 無効なソフトイメージが渡されました", caller);
    return false;
  }
  return true;
}

// The blend graph is read one byte per pixel whatever its colour type (byte x of row y): a row of at
// least the source's width in pixels holds every byte that is read.
bool MemImg_CheckBlendGraph(const MEMIMG *blendGraph, const MEMIMG *source, const char16_t *caller) {
  if (blendGraph == nullptr) return true;
  // Validity is tested first, since the size can only be read from a real record. The source is
  // not tested here and must already be valid.
  if (MemImg_IsValid(blendGraph) == 0 || blendGraph->Width < source->Width || blendGraph->Height < source->Height) {
    Log_PrintfUtf16(u"%s: ブレンド画像は描画元 (%d x %d) 以上の大きさが必要です", caller, source->Width,
                    source->Height);
    return false;
  }
  return true;
}

// Expects a source that has passed MemImg_CheckBlitImages, as its body is read at once. The
// outputs are only to be used when the result is true.
bool MemImg_SelectTextured(const MEMIMG *source, const MEMIMG *blendGraph, const char16_t *caller, int *kind,
                           int *mode) {
  const MEMIMG_BODY *sb = source->Body;
  // Grey images leave here before kind and mode are written.
  if (sb->ColorType != MEMIMG_COLORTYPE_R5G6B5 && sb->ColorType != MEMIMG_COLORTYPE_X8R8G8B8) return false;
  *kind = MemImg_SourceKind(sb);
  *mode = MemImg_EffectiveMode(g_MemImgRenderState.BlendMode, g_MemImgRenderState.BlendParam, *kind == MEMIMG_KIND_PALETTE);
  // A negative mode ends the draw quietly; the blend graph is then not examined and nothing is
  // logged.
  return *mode >= 0 && MemImg_CheckBlendGraph(blendGraph, source, caller);
}

// ---- Draw state and tables ----------------------------------------------------------------------

int MemImg_InitializeTables() {
  MEMIMG_RENDER_STATE &st = g_MemImgRenderState;
  for (int p = 0; p < 256; ++p) {
    // The difference d can be negative, so columns are shifted by 256 and run from 1 to 511.
    // Division truncates towards zero: p = 128 and d = -100 store -50. Row 255 returns d itself
    // and row 0 gives 0, so both ends of a blend are exact.
    for (int d = -255; d <= 255; ++d) st.BlendDiffTable[p][256 + d] = p * d / 255;
  }
  for (int n = 0; n < 256; ++n) {
    // Scales a channel by n / 255: row 128 turns 200 into 100, row 255 changes nothing.
    for (int i = 0; i < 256; ++i) st.MulTable[n][i] = i * n / 255;
  }
  return 0;
}

// Builds a ramp from graph value to blend strength: the range sets how wide it is and the position
// where it sits. Position 128 with range 63 gives a = 640 and v = 4 * i - 384, so values up to 96
// map to 0, 97 maps to 4, 159 to 252, and 160 upwards to 255.
void MemImg_SetBlendGraphParam(int borderPosition, int borderRange) {
  // Kept in range here too: the range divides and the table is indexed by both.
  const int p = borderPosition < 0 ? 0 : borderPosition > 255 ? 255 : borderPosition;
  // After clamping, the divisor r + 1 lies between 1 and 256 and can't be zero.
  const int r = borderRange < 0 ? 0 : borderRange > 255 ? 255 : borderRange;
  const int a = p * (65536 / (r + 1) + 256) / 256;
  for (int i = 0; i < 256; ++i) {
    // Position 0 makes a zero, so v is at least 256 and the whole table becomes 255.
    const int v = i * 256 / (r + 1) + 256 - a;
    g_MemImgRenderState.BlendGraphTable[i] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
  }
}

int MemImg_SetDefaultColorType(int colorType) {
  // Stored unchecked. An unknown type only shows when MemImg_CreateScreen is called with -1 and
  // MemImg_Initialize refuses it.
  g_MemImgRenderState.DefaultColorType = colorType;
  return 0;
}

int MemImg_SetDrawArea(const RECT_I32 *rect) {
  if (rect == nullptr) {
    Log_PrintfUtf16(u"MemImg_SetDrawArea: 矩形が指定されていません");
    return -1;
  }
  // The rectangle is copied, so the caller's need not stay alive. It is not clipped to an image
  // here.
  g_MemImgRenderState.DrawArea = *rect;
  return 0;
}

int MemImg_SetBlendMode(int blendMode, int blendParam) {
  // The mode is kept as given; MemImg_SelectTextured later works out the effective mode from it
  // and the parameter.
  g_MemImgRenderState.BlendMode = blendMode;
  // The parameter selects table rows; out of 0..255 it would read outside them.
  g_MemImgRenderState.BlendParam = blendParam < 0 ? 0 : blendParam > 255 ? 255 : blendParam;
  return 0;
}

int MemImg_SetDrawBright(uint32_t drawBright) {
  g_MemImgRenderState.DrawBright = drawBright;
  return 0;
}

// ---- Images -------------------------------------------------------------------------------------

const PIXELFORMAT *MemImg_GetPixelFormat(int colorType, int alphaFlag, int paletteFlag) {
  switch (colorType) {
    case MEMIMG_COLORTYPE_R5G6B5:
    case MEMIMG_COLORTYPE_X8R8G8B8:
      // X8R8G8B8 with alpha and no palette gives 1 * 4 + 2 + 0 = 6. The result points into the
      // static table, so bodies may keep it and must not free it.
      return &MemImgPixelFormats[colorType * 4 + (alphaFlag != 0 ? 2 : 0) + (paletteFlag != 0 ? 1 : 0)];
    case MEMIMG_COLORTYPE_GRAY8: return &MemImgPixelFormats[8];
    case MEMIMG_COLORTYPE_GRAY16: return &MemImgPixelFormats[9];
    // MemImg_Initialize uses the result without a null test, so its own range check on the colour
    // type has to come first.
    default: return nullptr;
  }
}

int MemImg_Initialize(MEMIMG *image, int width, int height, int pitch, uint32_t transColor, int colorType,
                      int paletteFlag, int alphaFlag, int runBufferFlag, void *userImage) {
  if (image == nullptr) {
    Log_PrintfUtf16(u"MemImg_Initialize: イメージが指定されていません");
    return -1;
  }
  // The magic number is read before anything is set, so a new record must be zeroed by its owner
  // first. A live one is refused, as overwriting it would lose its body.
  if (image->Magic == MEMIMG_MAGIC) return -1;  // nothing changes
  // A pitch of -1 asks for the default and is the only negative value allowed.
  if (width < 0 || height < 0 || colorType < 0 || colorType > MEMIMG_COLORTYPE_GRAY16 || pitch < -1) {
    Log_PrintfUtf16(u"MemImg_Initialize: 引数が不正です (幅 %d 高さ %d ピッチ %d カラータイプ %d)", width, height,
                    pitch, colorType);
    return -1;
  }
  // Flags are 0 or 1 from here on: every pixel step follows them.
  int usePalette = paletteFlag != 0 ? 1 : 0;
  int useAlpha = alphaFlag != 0 ? 1 : 0;
  // Grey types have neither palette nor alpha, whatever the caller asks for.
  if (colorType == MEMIMG_COLORTYPE_GRAY8 || colorType == MEMIMG_COLORTYPE_GRAY16) usePalette = useAlpha = 0;
  // A palette wins over alpha: its pixels are one-byte indices with no room for an alpha value.
  if (usePalette != 0) useAlpha = 0;

  const PIXELFORMAT *format = MemImg_GetPixelFormat(colorType, useAlpha, usePalette);
  const int64_t rowBytes = int64_t(width) * format->bytesPerPixel;
  // Worked out in 64 bits, so a huge width is caught by the next check instead of wrapping.
  const int64_t finalPitch =
      pitch == -1 ? (rowBytes + MEMIMG_ROW_ALIGN - 1) / MEMIMG_ROW_ALIGN * MEMIMG_ROW_ALIGN : int64_t(pitch);
  if (finalPitch < rowBytes || finalPitch > INT32_MAX) {
    Log_PrintfUtf16(u"MemImg_Initialize: ピッチ %d が幅 %d に足りないか大きすぎます", pitch, width);
    return -1;
  }

  // A body pointer in a record that is not initialised is never trusted: every failure below frees
  // what this call allocated, so such a pointer can only be stale.
  MEMIMG_BODY *body = static_cast<MEMIMG_BODY *>(MEMORY_CALLOC(sizeof(MEMIMG_BODY)));
  if (body == nullptr) return -1;
  // This count belongs to the record being initialised; each view adds its own.
  body->RefCount = 1;
  body->Width = width;
  body->Height = height;
  body->Pitch = int32_t(finalPitch);
  body->PixelFormat = format;
  body->UseTransColor = 1;
  body->TransColor = transColor;
  body->ColorType = colorType;
  body->UsePalette = usePalette;
  body->UseAlpha = useAlpha;

  // After the first failed allocation the later ones are skipped, and one exit frees whatever was
  // obtained.
  bool ok = true;
  if (usePalette != 0) {
    body->Palette = MEMORY_CALLOC(MEMIMG_PALETTE_BYTES);
    ok = body->Palette != nullptr;
  }
  if (ok && userImage != nullptr) {
    // The caller's buffer must hold pitch * height bytes and outlive the last record that shares
    // this body.
    body->ImageBuffer = static_cast<uint8_t *>(userImage);
    body->UserImage = 1;
  } else if (ok) {
    body->ImageBuffer = static_cast<uint8_t *>(MEMORY_ALLOC(uint64_t(finalPitch) * uint64_t(height)));
    ok = body->ImageBuffer != nullptr;
  }
  if (ok && runBufferFlag != 0 && colorType != MEMIMG_COLORTYPE_GRAY8) {
    body->RunBuffer = static_cast<uint8_t *>(MEMORY_ALLOC((uint64_t(width) + MEMIMG_RUN_ROW_EXTRA) * uint64_t(height)));
    ok = body->RunBuffer != nullptr;
  }
  if (!ok) {
    MemImg_FreeBody(body);
    return -1;
  }

  // The record is written only once everything has succeeded, so a failed call leaves it as it
  // was.
  image->Magic = MEMIMG_MAGIC;
  image->Width = width;
  image->Height = height;
  image->Image = body->ImageBuffer;
  image->Body = body;
  return 0;
}

int MemImg_CreateScreen(MEMIMG *image, int width, int height, int colorType) {
  if (image == nullptr) {
    Log_PrintfUtf16(u"MemImg_CreateScreen: イメージが指定されていません");
    return -1;
  }
  // Whatever the record held is wiped without being released, so a live image must go through
  // MemImg_Release first.
  std::memset(image, 0, sizeof(*image));
  const int type = colorType == -1 ? g_MemImgRenderState.DefaultColorType : colorType;
  return MemImg_Initialize(image, width, height, -1, 0, type, 0, 0, 0, nullptr);
}

void MemImg_CreateView(MEMIMG *view, const MEMIMG *source, int x, int y, int width, int height) {
  if (view == nullptr || MemImg_IsValid(source) == 0) {
    Log_PrintfUtf16(u"MemImg_CreateView: 無効なイメージが渡されました");
    return;
  }
  // An initialised record would lose its reference to its own body.
  if (view->Magic == MEMIMG_MAGIC) {
    Log_PrintfUtf16(u"MemImg_CreateView: 初期化済みのイメージには作成できません");
    return;
  }
  // Nothing is logged or returned here. The caller can only tell from the view, which is left
  // untouched and so not valid.
  if (!MemImg_RectInside(x, y, width, height, source->Width, source->Height)) return;
  MEMIMG_BODY *body = source->Body;
  view->Magic = MEMIMG_MAGIC;
  view->Width = width;
  view->Height = height;
  // Starts from the source's own pointer, so a view of a view is placed relative to the inner one.
  // With pitch 32 and 4-byte pixels, (3, 2) lies 2 * 32 + 12 = 76 bytes further on.
  view->Image = source->Image + int64_t(y) * body->Pitch + int64_t(x) * MemImg_BytesPerPixel(body);
  view->Body = body;
  // Keeps the pixels alive for the view even if the source is released first.
  body->RefCount += 1;
}

void MemImg_Release(MEMIMG *image) {
  if (image == nullptr || image->Magic != MEMIMG_MAGIC) return;
  MEMIMG_BODY *body = image->Body;
  if (body != nullptr) {
    body->RefCount -= 1;
    // The last holder frees the body, in whichever order images and views are released.
    if (body->RefCount <= 0) MemImg_FreeBody(body);
  }
  image->Body = nullptr;
  // Without the magic number a second release does nothing, and the record can be initialised
  // again.
  image->Magic = 0;
}

int MemImg_IsValid(const MEMIMG *image) {
  return image != nullptr && image->Magic == MEMIMG_MAGIC && image->Body != nullptr ? 1 : 0;
}

void MemImg_Clear(MEMIMG *image, const RECT_I32 *rect, uint32_t value) {
  if (MemImg_IsValid(image) == 0) {
    Log_PrintfUtf16(u"MemImg_Clear: 無効なイメージが渡されました");
    return;
  }
  RECT_I32 r = {0, 0, image->Width, image->Height};
  if (rect != nullptr) {
    r.left = MemImg_Clamp(rect->left, 0, image->Width);
    r.top = MemImg_Clamp(rect->top, 0, image->Height);
    // A reversed rectangle collapses to an empty one: left 10 and right 4 both become 10, and the
    // test below returns.
    r.right = MemImg_Clamp(rect->right > rect->left ? rect->right : rect->left, 0, image->Width);
    r.bottom = MemImg_Clamp(rect->bottom > rect->top ? rect->bottom : rect->top, 0, image->Height);
  }
  if (r.right <= r.left || r.bottom <= r.top) return;
  const MEMIMG_BODY *body = image->Body;
  const int bpp = MemImg_BytesPerPixel(body);
  for (int y = r.top; y < r.bottom; ++y) {
    uint8_t *p = image->Image + int64_t(y) * body->Pitch + int64_t(r.left) * bpp;
    if (bpp != 1 && bpp != 2 && bpp != 4) return;
    // The value is a raw pixel in the image's own layout, not a colour to convert; for a palette
    // image it is an index.
    MemImg_Fill(p, value, r.right - r.left, bpp);
  }
}

int MemImg_CopyRect(MEMIMG *dest, const MEMIMG *source, const RECT_I32 *rect, int destX, int destY) {
  if (MemImg_IsValid(dest) == 0 || MemImg_IsValid(source) == 0) {
    Log_PrintfUtf16(u"MemImg_CopyRect: 無効なイメージが渡されました");
    return -1;
  }
  const RECT_I32 r = rect != nullptr ? *rect : RECT_I32{0, 0, source->Width, source->Height};
  // Widened before subtracting, as the difference of two extreme 32-bit edges doesn't fit in 32
  // bits.
  const int64_t w = int64_t(r.right) - r.left, h = int64_t(r.bottom) - r.top;
  // The conversion does not clip: both rectangles must lie inside their images.
  if (w > 0 && h > 0 &&
      (!MemImg_RectInside(r.left, r.top, w, h, source->Width, source->Height) ||
       !MemImg_RectInside(destX, destY, w, h, dest->Width, dest->Height))) {
    Log_PrintfUtf16(u"MemImg_CopyRect: 転送矩形 (%d, %d)-(%d, %d) が画像の外に出ています", r.left, r.top, r.right,
                    r.bottom);
    return -1;
  }
  // The converter takes the rectangle as four consecutive integers, so RECT_I32 must keep the
  // order left, top, right, bottom.
  return ColorFormatConvertBlt(dest->Image, dest->Body->Pitch, dest->Body->PixelFormat, source->Image,
                               source->Body->Pitch, source->Body->PixelFormat, nullptr, 0, nullptr, destX, destY,
                               &r.left, 0, 0, 0, 0, 0, 0, 0, 0);
}

int MemImg_CopyFromBaseImage(const BASEIMAGE *source, const BASEIMAGE *alpha, MEMIMG *image, int srcX, int srcY,
                             int width, int height, int destX, int destY, int transFlag) {
  if (source == nullptr || MemImg_IsValid(image) == 0) {
    Log_PrintfUtf16(u"MemImg_CopyFromBaseImage: 無効な画像が渡されました");
    return -1;
  }
  // The alpha image is read at the same coordinates as the colour image, so it must cover the same
  // rectangle.
  if (!MemImg_RectInside(srcX, srcY, width, height, source->width, source->height) ||
      !MemImg_RectInside(destX, destY, width, height, image->Width, image->Height) ||
      (alpha != nullptr && !MemImg_RectInside(srcX, srcY, width, height, alpha->width, alpha->height))) {
    Log_PrintfUtf16(u"MemImg_CopyFromBaseImage: 転送矩形 (%d, %d) %d x %d が画像の外に出ています", srcX, srcY, width,
                    height);
    return -1;
  }
  MEMIMG_BODY *body = image->Body;
  // Right and bottom are exclusive. The sums can't overflow, since the check above has bounded
  // them by the source size.
  const int32_t srcRect[4] = {srcX, srcY, srcX + width, srcY + height};
  if (body->ColorType == MEMIMG_COLORTYPE_GRAY8 || body->ColorType == MEMIMG_COLORTYPE_GRAY16) {
    ColorFormatConvertBlt(image->Image, body->Pitch, body->PixelFormat, source->pixels, source->pitch, &source->format,
                          nullptr, 0, nullptr, destX, destY, srcRect, 0, 0, 0, 0, 1, 1, 0, 0);
  } else {
    const int result =
        ColorFormatConvertBlt(image->Image, body->Pitch, body->PixelFormat, source->pixels, source->pitch,
                              &source->format, alpha != nullptr ? alpha->pixels : nullptr,
                              alpha != nullptr ? alpha->pitch : 0, alpha != nullptr ? &alpha->format : nullptr, destX,
                              destY, srcRect, 0, transFlag, body->TransColor, 0, 0, 0, 0, 0);
    if (result < 0) return -1;
    // The converter's result serves as the last palette index, so 15 gives a count of 16.
    if (alpha == nullptr && body->UsePalette != 0) body->PaletteCount = result + 1;
  }

  if (body->UsePalette != 0) {
    // The palette belongs to the body, so copying into a view replaces the colours of the whole
    // image and of its other views.
    for (int i = 0; i < 256; ++i) {
      const COLOR_RGBA8 e = source->format.palette[i];
      if (body->ColorType == MEMIMG_COLORTYPE_R5G6B5) {
        // Keeps the top 5, 6 and 5 bits: (200, 100, 50) becomes 0xC800 | 0x0320 | 0x0006 = 0xCB26.
        static_cast<uint16_t *>(body->Palette)[i] = uint16_t((e.r & 0xF8) << 8 | (e.g & 0xFC) << 3 | e.b >> 3);
      } else {
        static_cast<uint32_t *>(body->Palette)[i] = uint32_t(e.r) << 16 | uint32_t(e.g) << 8 | e.b;
      }
    }
  }
  const bool colourImage = body->ColorType == MEMIMG_COLORTYPE_R5G6B5 || body->ColorType == MEMIMG_COLORTYPE_X8R8G8B8;
  // Images with alpha keep their setting, since their transparency comes from the alpha byte.
  if (colourImage && body->UseAlpha == 0) body->UseTransColor = transFlag != 0 ? 1 : 0;

  // The pixels have changed, so the old codes are dropped even when no new ones are built.
  body->RunsValid = 0;
  // Runs are rebuilt only when the copy fills the record; the bounds check then forces the
  // destination to (0, 0). A partial copy leaves them invalid.
  if (width == image->Width && height == image->Height && colourImage && body->RunBuffer != nullptr) {
    MemImg_BuildRuns(image);
  }
  return 0;
}
