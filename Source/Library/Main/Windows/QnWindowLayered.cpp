// The layered (transparent) output window: a locked screen picture is converted into a top-down
// 32-bit bitmap of premultiplied alpha (the key colour made transparent, or the picture's own alpha)
// and shown with UpdateLayeredWindow. The bitmap and its memory device context are kept between
// frames and made again when the picture's size changes.
// Calls: the colour-format conversion (QnBaseImage), QnWindow (the output window and its mode), QnLog;
// Windows through QnWinAPI. State: the kept bitmap; main thread only.

#include "QnWindow.h"

#include "QnBaseImage.h"
#include "QnLog.h"

// ---- Records -------------------------------------------------------------------------------------

struct WINDOW_LAYERED_STATE {
  HDC MemoryDC;
  HBITMAP Bitmap;
  HGDIOBJ PreviousBitmap;  // the memory context's own, put back before the bitmap is deleted
  uint32_t *Bits;
  int32_t Width, Height;
};

static WINDOW_LAYERED_STATE g_WindowLayered;

// ---- Internal functions --------------------------------------------------------------------------

// A bitmap of the size selected into a memory context; 0, or -1 when GDI refuses.
static int WindowLayered_Prepare(int width, int height) {
  WINDOW_LAYERED_STATE &l = g_WindowLayered;
  if (l.Bitmap != nullptr && l.Width == width && l.Height == height) return 0;
  Window_ReleaseLayered();
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // top-down, as the locked picture
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void *bits = nullptr;
  l.MemoryDC = g_WinAPI.CreateCompatibleDC(nullptr);
  if (l.MemoryDC != nullptr) l.Bitmap = g_WinAPI.CreateDIBSection(l.MemoryDC, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (l.Bitmap == nullptr || bits == nullptr) {
    Window_ReleaseLayered();
    return -1;
  }
  l.PreviousBitmap = g_WinAPI.SelectObject(l.MemoryDC, l.Bitmap);
  l.Bits = static_cast<uint32_t *>(bits);
  l.Width = width;
  l.Height = height;
  return 0;
}

// ---- Public functions ----------------------------------------------------------------------------

int Window_MakeLayeredBits(const BASEIMAGE *image, int mode, uint32_t colorKey, uint32_t *bits) {
  if (image == nullptr || bits == nullptr || image->pixels == nullptr || image->width <= 0 || image->height <= 0) return -1;
  PIXELFORMAT argb;
  SetupPixelFormatARGB8(&argb);
  const int32_t rect[4] = {0, 0, image->width, image->height};
  if (ColorFormatConvertBlt(bits, image->width * 4, &argb, image->pixels, image->pitch, &image->format, nullptr, 0,
                            nullptr, 0, 0, rect, 0, 0, 0, 0, 0, 0, 0, 0) < 0) {
    return -1;
  }
  const int64_t count = int64_t(image->width) * image->height;
  if (mode == WINDOW_LAYERED_ALPHA) {
    // UpdateLayeredWindow blends premultiplied colours.
    for (int64_t i = 0; i < count; ++i) {
      const uint32_t p = bits[i], a = p >> 24;
      const uint32_t r = ((p >> 16 & 0xFF) * a + 127) / 255, g = ((p >> 8 & 0xFF) * a + 127) / 255,
                     b = ((p & 0xFF) * a + 127) / 255;
      bits[i] = a << 24 | r << 16 | g << 8 | b;
    }
  } else {
    const uint32_t key = colorKey & 0xFFFFFF;
    for (int64_t i = 0; i < count; ++i) bits[i] = (bits[i] & 0xFFFFFF) == key ? 0 : bits[i] | 0xFF000000u;
  }
  return 0;
}

int Window_UpdateLayered(const BASEIMAGE *image) {
  WinAPI_Setup();
  WINDOW_DRAW_INFO window;
  if (image == nullptr || Window_GetDrawInfo(&window) < 0 || window.OutputWindow == nullptr || window.Layered == 0) return -1;
  if (g_WinAPI.UpdateLayeredWindow == nullptr) return -1;
  if (WindowLayered_Prepare(image->width, image->height) < 0) {
    Log_PrintfUtf16(u"レイヤードウインドウ用のビットマップの作成に失敗しました  SizeX:%d  SizeY:%d \n", image->width,
                    image->height);
    return -1;
  }
  WINDOW_LAYERED_STATE &l = g_WindowLayered;
  if (Window_MakeLayeredBits(image, window.Layered, window.LayeredColorKey, l.Bits) < 0) return -1;
  SIZE size = {image->width, image->height};
  POINT origin = {0, 0};
  BLENDFUNCTION blend = {AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  // The window keeps its place: only its picture and size change.
  if (!g_WinAPI.UpdateLayeredWindow(window.OutputWindow, nullptr, nullptr, &size, l.MemoryDC, &origin, 0, &blend,
                                    ULW_ALPHA)) {
    return -1;
  }
  return 0;
}

void Window_ReleaseLayered(void) {
  WINDOW_LAYERED_STATE &l = g_WindowLayered;
  if (l.MemoryDC != nullptr && l.PreviousBitmap != nullptr) g_WinAPI.SelectObject(l.MemoryDC, l.PreviousBitmap);
  if (l.Bitmap != nullptr) g_WinAPI.DeleteObject(l.Bitmap);
  if (l.MemoryDC != nullptr) g_WinAPI.DeleteDC(l.MemoryDC);
  l = WINDOW_LAYERED_STATE{};
}
