// Base images and Windows device-independent bitmaps: DIB to base image and back, DIB sections drawn
// from DIBs, and the GDI drawing of bitmaps that the BMP loader does not decode itself.
// Calls: QnWinAPI (every GDI call), QnBaseImage, QnBaseImageLoad, QnMemory, QnLog. State: none.

#include <cstring>

#include "QnBaseImageLoad.h"
#include "QnLog.h"
#include "QnMemory.h"
#include "QnWinAPI.h"

// ---- Constants ------------------------------------------------------------------------------------

static constexpr int DIB_HEADER_BYTES = sizeof(BITMAPINFOHEADER);
// This is a full 256-colour table, copied whole in both directions whatever biClrUsed says, so any
// 8-bit BITMAPINFO handled here needs 1024 bytes after its header.
static constexpr int DIB_PALETTE_BYTES = 256 * 4;

// ---- Internal functions ---------------------------------------------------------------------------

// DIB rows are padded to whole 32-bit words, also at depths below a byte per pixel.
static int64_t Dib_Pitch(int64_t width, int bits) { return (width * bits + 31) / 32 * 4; }

// The cleared fields matter: for BI_RGB a biSizeImage of 0 is allowed, and a biClrUsed of 0 means
// the full palette for the depth. Callers pass a negative height to get top-down rows, the order a
// base image uses.
static void Dib_SetHeader(BITMAPINFOHEADER *h, int width, int height, int bits, DWORD compression) {
  std::memset(h, 0, sizeof(*h));
  h->biSize = DIB_HEADER_BYTES;
  h->biWidth = width;
  h->biHeight = height;
  h->biPlanes = 1;
  h->biBitCount = WORD(bits);
  h->biCompression = compression;
}

// A 24-bit top-down DIB section of width x rows selected into a new memory DC.
struct DIB_SECTION_DC {
  HDC dc;
  HBITMAP section;
  // The DC's original bitmap, which has to be selected back before the DC is deleted.
  HGDIOBJ previous;
  // The pixels belong to the section and are gone once it is deleted.
  void *bits;
};

// On success the caller owns both the DC and the section: it selects previous back, deletes the
// DC, copies the bits out, then deletes the section. On failure both have already been released
// here.
static int Dib_CreateSection24(int width, int rows, DIB_SECTION_DC *s) {
  WinAPI_Setup();
  s->dc = g_WinAPI.CreateCompatibleDC(nullptr);
  if (s->dc == nullptr) return -1;
  BITMAPINFO info{};
  Dib_SetHeader(&info.bmiHeader, width, -rows, 24, BI_RGB);
  s->bits = nullptr;
  s->section = g_WinAPI.CreateDIBSection(s->dc, &info, DIB_RGB_COLORS, &s->bits, nullptr, 0);
  if (s->section == nullptr || s->bits == nullptr) {
    Log_AddUtf16(u"ＤＩＢの作成に失敗しました3\n");
    if (s->section != nullptr) g_WinAPI.DeleteObject(s->section);
    g_WinAPI.DeleteDC(s->dc);
    return -1;
  }
  s->previous = g_WinAPI.SelectObject(s->dc, s->section);
  return 0;
}

// ---- Public functions -----------------------------------------------------------------------------

int BaseImage_Platform_DrawBitmapAs24Bit(const tagBITMAPINFO *info, const void *bits, int width, int height,
                                         BASEIMAGE *image) {
  // Only the magnitude of height is used, since its sign is the source's row order, which GDI
  // reads from info. INT32_MIN is refused because its negation does not fit an int.
  if (info == nullptr || bits == nullptr || image == nullptr || width <= 0 || height == 0 || height == INT32_MIN)
    return -1;
  const int rows = height < 0 ? -height : height;
  DIB_SECTION_DC s;
  if (Dib_CreateSection24(width, rows, &s) != 0) return -1;
  BITMAP bitmap{};
  g_WinAPI.GetObjectA(s.section, sizeof(bitmap), &bitmap);
  // Rounds the section's stride up to a multiple of 4; a width of 5 needs 15 bytes of pixels and
  // gives 16.
  const int64_t pitch = (int64_t(bitmap.bmWidthBytes) + 3) / 4 * 4;
  const int64_t sectionRows = bitmap.bmHeight < 0 ? -int64_t(bitmap.bmHeight) : bitmap.bmHeight;
  // GDI does the decoding here: whatever depth, palette or row order info describes ends up as
  // 24-bit top-down pixels in the section.
  g_WinAPI.SetDIBitsToDevice(s.dc, 0, 0, DWORD(width), DWORD(rows), 0, 0, 0, UINT(rows), bits, info,
                             DIB_RGB_COLORS);
  // Taking the section out of the DC lets the DC go first; the section and its bits stay valid
  // until DeleteObject, after the copy below.
  g_WinAPI.SelectObject(s.dc, s.previous);
  g_WinAPI.DeleteDC(s.dc);
  // The product is checked in 64 bits before it is used as an allocation size.
  void *pixels = pitch * sectionRows <= IMAGE_LOAD_SIZE_MAX ? MEMORY_ALLOC(uint64_t(pitch * sectionRows)) : nullptr;
  if (pixels == nullptr) {
    Log_AddUtf16(u"２４ビットカラー化したグラフィックを格納するメモリ領域の確保に失敗しました\n");
    g_WinAPI.DeleteObject(s.section);
    return -1;
  }
  std::memcpy(pixels, s.bits, size_t(int64_t(bitmap.bmWidthBytes) * sectionRows));
  g_WinAPI.DeleteObject(s.section);
  std::memset(image, 0, sizeof(*image));
  SetupPixelFormatRGB8(&image->format);
  image->width = width;
  image->height = rows;
  image->pitch = int32_t(pitch);
  image->pixels = pixels;
  return 0;
}

// Returns 1 when image holds newly allocated pixels that the caller must free, the value of copy
// when it merely points at bits, and -1 on failure. The image is cleared before the header is
// checked, so its earlier contents are lost even when that check fails.
int CreateBaseImageFromDIB(const tagBITMAPINFO *dib, const void *bits, BASEIMAGE *image, int copy) {
  if (dib == nullptr || bits == nullptr || image == nullptr) return -1;
  const BITMAPINFOHEADER &h = dib->bmiHeader;
  std::memset(image, 0, sizeof(*image));
  if (h.biWidth <= 0 || h.biHeight == 0 || h.biHeight == INT32_MIN) return -1;
  const int width = h.biWidth, height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
  const bool directDepth = h.biBitCount == 16 || h.biBitCount == 24 || h.biBitCount == 32;
  // Only top-down direct-colour data can be used as it lies. Bottom-up, palette and compressed
  // bitmaps go to the GDI path at the end.
  if (h.biHeight < 0 && directDepth && (h.biCompression == BI_RGB || h.biCompression == BI_BITFIELDS)) {
    PIXELFORMAT &f = image->format;
    if (h.biCompression == BI_BITFIELDS) {
      // The three channel masks are read biSize bytes from the start of the header, which for a
      // 40-byte header is where the colour table would begin.
      const DWORD *masks = reinterpret_cast<const DWORD *>(reinterpret_cast<const uint8_t *>(dib) + h.biSize);
      SetupPixelFormat(&f, h.biBitCount, masks[0], masks[1], masks[2], 0, 0, 0, 0);
      f.unusedShift = f.unusedWidth = 0;
      UpdatePixelFormatUnusedMask(&f);
    } else if (h.biBitCount == 16) {
      SetupPixelFormatX1R5G5B5(&f);
      f.unusedMask = 0;
      UpdatePixelFormatUnusedMask(&f);
    } else if (h.biBitCount == 24) {
      SetupPixelFormatRGB8(&f);
    } else {
      return -1;  // 32-bit BI_RGB says nothing about its fourth byte
    }
    // The source stride is derived, not stored in the header: a width of 3 at 16 bits is 48 bits,
    // rounded up to two 32-bit words, so 8 bytes.
    const int64_t pitch = Dib_Pitch(width, h.biBitCount);
    if (pitch * height > IMAGE_LOAD_SIZE_MAX) return -1;
    image->width = width;
    image->height = height;
    image->pitch = int32_t(pitch);
    if (copy == 1) {
      image->pixels = MEMORY_ALLOC(uint64_t(pitch * height));
      if (image->pixels == nullptr) return -1;
      std::memcpy(image->pixels, bits, size_t(pitch * height));
      return 1;
    }
    // The image borrows the caller's memory, so bits must outlive it and must not be freed through
    // it.
    image->pixels = const_cast<void *>(bits);
    return copy;
  }
  // The signed height is passed on. Success becomes 1 because the drawn image always has its own
  // allocation, even if no copy was asked for.
  return BaseImage_Platform_DrawBitmapAs24Bit(dib, bits, width, h.biHeight, image) == 0 ? 1 : -1;
}

// Returns 1 when *bits is a new allocation for the caller to free, the value of copy when *bits is
// the image's own memory, and -1 on failure. Block-compressed formats are refused, as they have no
// plain pixel rows.
int CreateDIBFromBaseImage(const BASEIMAGE *image, tagBITMAPINFO *dib, void **bits, int copy, int force24) {
  if (image == nullptr || dib == nullptr || bits == nullptr || image->pixels == nullptr ||
      image->format.blockFormat != 0)
    return -1;
  const int width = image->width, height = image->height;
  const uint8_t *pixels = static_cast<const uint8_t *>(image->pixels);
  if (image->format.bitDepth == 8 && force24 == 0) {
    Dib_SetHeader(&dib->bmiHeader, width, -height, 8, BI_RGB);
    std::memcpy(dib->bmiColors, image->format.palette, DIB_PALETTE_BYTES);
    const int64_t pitch = Dib_Pitch(width, 8);
    // Sharing works only when the strides agree, since a DIB header cannot state its own: an 8-bit
    // image 10 wide must have a pitch of 12.
    if (copy != 1 && pitch == image->pitch) {
      *bits = image->pixels;
      return copy;
    }
    uint8_t *out = static_cast<uint8_t *>(MEMORY_ALLOC(uint64_t(pitch * height)));
    if (out == nullptr) return -1;
    for (int y = 0; y < height; ++y) std::memcpy(out + y * pitch, pixels + int64_t(y) * image->pitch, size_t(width));
    *bits = out;
    return 1;
  }
  Dib_SetHeader(&dib->bmiHeader, width, -height, 24, BI_RGB);
  const int64_t pitch = Dib_Pitch(width, 24);
  const PIXELFORMAT &f = image->format;
  // True when the pixels already have the byte layout of a 24-bit DIB (blue, green, red), so rows
  // can be shared or copied without conversion.
  const bool rgb8 = f.bitDepth == 24 && f.channelCount == 0 && f.redMask == 0xFF0000 && f.greenMask == 0xFF00 &&
                    f.blueMask == 0xFF;
  if (rgb8 && copy != 1 && pitch == image->pitch) {
    *bits = image->pixels;
    return copy;
  }
  uint8_t *out = static_cast<uint8_t *>(MEMORY_ALLOC(uint64_t(pitch * height)));
  if (out == nullptr) return -1;
  if (rgb8) {
    for (int y = 0; y < height; ++y)
      std::memcpy(out + y * pitch, pixels + int64_t(y) * image->pitch, size_t(int64_t(width) * 3));
  } else {
    // Every other format, including 8-bit with force24 set, is converted over the full image
    // rectangle into the DIB's stride.
    PIXELFORMAT rgb{};
    SetupPixelFormatRGB8(&rgb);
    const int32_t rect[4] = {0, 0, width, height};
    ColorFormatConvertBlt(out, int(pitch), &rgb, pixels, image->pitch, &f, nullptr, 0, nullptr, 0, 0, rect, 0, 0, 0, 0,
                          0, 0, 0, 0);
  }
  *bits = out;
  return 1;
}

// Returns a section the caller must delete, or null. target is read as the wanted format and also
// written: where the section is made 24-bit instead, it is changed to RGB8 to match.
void *CreateDIBGraph(const tagBITMAPINFO *dib, const void *bits, int mirror, PIXELFORMAT *target) {
  if (dib == nullptr || bits == nullptr) return nullptr;
  WinAPI_Setup();
  const BITMAPINFOHEADER &src = dib->bmiHeader;
  if (src.biWidth <= 0 || src.biHeight == 0 || src.biHeight == INT32_MIN) return nullptr;
  HDC dc = g_WinAPI.CreateCompatibleDC(nullptr);
  if (dc == nullptr) return nullptr;
  const bool settings = g_BaseImageState.dibBitFieldSetting != 0 || g_BaseImageState.dibSecondSetting != 0;
  int depth = 24;
  DWORD compression = BI_RGB;
  const uint32_t *masks = nullptr;
  bool palette = false;
  if (target != nullptr && target->bitDepth == 16 && !settings) {
    // The masks are later read as masks[0] to masks[2], so redMask, greenMask and blueMask must
    // stay adjacent and in that order in PIXELFORMAT.
    depth = 16, compression = BI_BITFIELDS, masks = &target->redMask;
  } else if (target != nullptr && target->bitDepth > 24 && src.biBitCount != 24) {
    depth = target->bitDepth, compression = BI_BITFIELDS, masks = &target->redMask;
  } else if (target != nullptr && target->bitDepth == 32 && src.biBitCount == 24) {
    // A 24-bit source is kept at 24 bits rather than widened, and the caller learns this through
    // target.
    SetupPixelFormatRGB8(target);
  } else if (target != nullptr && target->bitDepth <= 24 && target->bitDepth != 16) {
    depth = target->bitDepth;
  } else if (src.biBitCount == 8) {
    // Reached with no target, or with a 16-bit target while one of the two settings is on; the
    // source's palette is then carried over.
    depth = 8, compression = src.biCompression, palette = true;
  } else if (target != nullptr) {
    SetupPixelFormatRGB8(target);
  }
  // Room after the header: 12 bytes for three masks, or a colour table of 4 bytes per entry, such
  // as 4 << 8 = 1024 at 8 bits. A 24-bit section needs neither.
  const int extra = masks != nullptr ? 12 : depth <= 8 ? 4 << depth : 0;
  BITMAPINFO *info = static_cast<BITMAPINFO *>(MEMORY_CALLOC(uint64_t(DIB_HEADER_BYTES + extra)));
  if (info == nullptr) {
    Log_AddUtf16(u"メモリの確保に失敗しました in CreateDIBGraph \n");
    g_WinAPI.DeleteDC(dc);
    return nullptr;
  }
  const int width = src.biWidth, rows = src.biHeight < 0 ? -src.biHeight : src.biHeight;
  Dib_SetHeader(&info->bmiHeader, width, -rows, depth, compression);
  if (masks != nullptr) {
    DWORD *m = reinterpret_cast<DWORD *>(info->bmiColors);
    m[0] = masks[0], m[1] = masks[1], m[2] = masks[2];
  } else if (palette) {
    std::memcpy(info->bmiColors, dib->bmiColors, DIB_PALETTE_BYTES);
  }
  void *sectionBits = nullptr;
  HBITMAP section = g_WinAPI.CreateDIBSection(dc, info, DIB_RGB_COLORS, &sectionBits, nullptr, 0);
  // The description is needed only while the section is being created.
  Memory_Free(info);
  if (section == nullptr) {
    Log_AddUtf16(u"ＤＩＢの作成に失敗しました3\n");
    g_WinAPI.DeleteDC(dc);
    return nullptr;
  }
  if (sectionBits == nullptr) {
    Log_AddUtf16(u"ＤＩＢの作成に失敗しました2\n");
    g_WinAPI.DeleteObject(section);
    g_WinAPI.DeleteDC(dc);
    return nullptr;
  }
  HGDIOBJ previous = g_WinAPI.SelectObject(dc, section);
  // Mirroring starts at the source's last column and gives a negative source width, so columns are
  // read right to left.
  if (mirror != 0) {
    // The destination height is the row count, not the source's signed height: a top-down source (all
    // that the loader makes) given a negative height kept only its first row in the section.
    g_WinAPI.StretchDIBits(dc, 0, 0, width, rows, width - 1, 0, -width, rows, bits, dib, DIB_RGB_COLORS, SRCCOPY);
  } else {
    g_WinAPI.SetDIBitsToDevice(dc, 0, 0, DWORD(width), DWORD(rows), 0, 0, 0, UINT(rows), bits, dib, DIB_RGB_COLORS);
  }
  // The section must leave the DC before it is returned, because a bitmap can be selected into
  // only one DC at a time.
  g_WinAPI.SelectObject(dc, previous);
  g_WinAPI.DeleteDC(dc);
  return section;
}

void *CreateDIBGraphFromImage(const wchar_t *path, const void *memory, int memorySize, int fromMemory, int mirror,
                              PIXELFORMAT *target) {
  IMAGE_LOAD_PARAM param;
  InitImageLoadParam(&param, 0);
  tagBITMAPINFO *info = nullptr;
  void *bits = nullptr;
  if (CreateBaseImageOrDIBWithParam(&param, path, memory, memorySize, fromMemory, 1, 0, 0, nullptr, &info, &bits) != 0)
    return nullptr;
  // The section has its own pixel memory, so the loaded bits and header can be freed whether or
  // not this succeeds.
  void *section = CreateDIBGraph(info, bits, mirror, target);
  Memory_Free(bits);
  Memory_Free(info);
  return section;
}

void *CreateDIBGraphFromFile(const wchar_t *path, int mirror, PIXELFORMAT *target) {
  return CreateDIBGraphFromImage(path, nullptr, 0, 0, mirror, target);
}

// Makes image a view of the section's pixels without copying: the section must outlive the image,
// and the pixels must not be freed through it.
int BaseImage_Platform_DescribeBitmapSection(void *dib, const PIXELFORMAT *format, BASEIMAGE *image) {
  if (dib == nullptr || format == nullptr || image == nullptr) return -1;
  WinAPI_Setup();
  DIBSECTION section{};
  // GetObjectW fills a whole DIBSECTION only for a DIB section. An ordinary bitmap yields just the
  // smaller BITMAP, so the size comparison rejects it.
  if (g_WinAPI.GetObjectW(dib, int(sizeof(section)), &section) != int(sizeof(section)) ||
      section.dsBm.bmBits == nullptr) {
    Log_AddUtf16(u"DIB セクションの情報を取得できませんでした\n");
    return -1;
  }
  const BITMAP &bitmap = section.dsBm;
  // The format must describe the section's pixels exactly, or rows would be read past their end.
  const int64_t pitch = Dib_Pitch(bitmap.bmWidth, format->bitDepth);
  if (format->blockFormat != 0 || format->bitDepth != bitmap.bmBitsPixel || bitmap.bmWidth <= 0 ||
      bitmap.bmHeight <= 0 || pitch > bitmap.bmWidthBytes ||
      int64_t(bitmap.bmWidthBytes) * bitmap.bmHeight > IMAGE_LOAD_SIZE_MAX) {
    Log_PrintfUtf16(u"DIB セクション (%d ビット) を %d ビットの画像として読めません", int(bitmap.bmBitsPixel),
                    int(format->bitDepth));
    return -1;
  }
  // Nothing is written to image until every check has passed, so a failed call leaves it as it
  // was.
  std::memset(image, 0, sizeof(*image));
  image->format = *format;
  image->width = bitmap.bmWidth;
  image->height = bitmap.bmHeight;
  // The section's real stride is used, as it may be larger than the minimum computed above.
  image->pitch = bitmap.bmWidthBytes;
  image->pixels = bitmap.bmBits;
  return 0;
}
