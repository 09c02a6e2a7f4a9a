// Platform part of the screen flip: the active Direct3D back end presents its frame; without one the
// software main screen goes to the window through GDI, straight from its own pixels (the bitmap header
// describes the image's layout), after an optional vertical-blank wait. A layered (transparent) window
// is shown instead from a lock of the back screen, for the software flip and the Direct3D 9 present
// alike. Also the 32 ms repaint timer of the front screen.
// Calls: the dispatch layer, the draw-screen lock, QnWindow (output window, layered update, scale
// factors, client size), QnWinAPI (GDI).
// State: none of its own.

#include "QnGraphicsFlip.h"

#include "QnGraphics.h"
#include "QnGraphicsDispatch.h"
#include "QnGraphicsScreen.h"
#include "QnGraphicsWin.h"
#include "QnMemImg.h"
#include "QnWinAPI.h"
#include "QnWindow.h"

// ---- Constants ----------------------------------------------------------------------------------


// ---- Records ------------------------------------------------------------------------------------

// BITMAPINFO with room for the three channel masks of BI_BITFIELDS.
struct GRAPHICS_FLIP_BITMAPINFO {
  BITMAPINFOHEADER Header;
  DWORD Masks[3];
};

// ---- Internal functions -------------------------------------------------------------------------

static int Graphics_Platform_SoftwarePresent(void) {
  MEMIMG &screen = g_GraphicsSystem.SoftScreens[GRAPHICS_SOFT_SCREEN_MAIN];
  if (!MemImg_IsValid(&screen) || !MemImg_IsValid(&g_GraphicsSystem.SoftScreens[GRAPHICS_SOFT_SCREEN_AUX])) return 0;
  double scaleX = 1.0, scaleY = 1.0;
  GetWindowScaleFactor(&scaleX, &scaleY);
  const GRAPHICS_SCREEN_INFO &info = g_GraphicsSystem.Screen;
  const int width = info.EffectiveWidth, height = info.EffectiveHeight;
  const int destWidth = int(width * scaleX);
  int destHeight = int(height * scaleY);
  if (g_GraphicsSystem.NoVSyncWait == 0) {
    const GRAPHICS_HARDWARE_FUNCTIONS *d3d9 = Graphics_Hardware_GetBackEnd(GRAPHICS_API_D3D9);
    if (d3d9 != nullptr && d3d9->DirectDraw7_WaitVSync != nullptr) d3d9->DirectDraw7_WaitVSync();
  }
  WINDOW_DRAW_INFO layered;
  if (Window_GetDrawInfo(&layered) == 0 && layered.Layered != 0) return Graphics_Screen_PresentLayered();
  const PIXELFORMAT *format = screen.Body->PixelFormat;
  GRAPHICS_FLIP_BITMAPINFO bitmap = {};
  bitmap.Header.biSize = sizeof(BITMAPINFOHEADER);
  bitmap.Header.biWidth = screen.Body->Pitch / (format->bytesPerPixel != 0 ? format->bytesPerPixel : 4);
  bitmap.Header.biHeight = -screen.Body->Height;
  bitmap.Header.biPlanes = 1;
  bitmap.Header.biBitCount = WORD(format->bitDepth);
  bitmap.Header.biCompression = BI_BITFIELDS;
  bitmap.Masks[0] = format->redMask;
  bitmap.Masks[1] = format->greenMask;
  bitmap.Masks[2] = format->blueMask;
  const BITMAPINFO *bits = reinterpret_cast<const BITMAPINFO *>(&bitmap);

  WinAPI_Setup();
  HWND window = static_cast<HWND>(GetOutputWindowHwnd());
  if (window == nullptr) return 0;
  HDC dc = g_WinAPI.GetDC(window);
  if (dc == nullptr) return 0;
  RECT client = {0, 0, 0, 0};
  g_WinAPI.GetClientRect(window, &client);
  const int clientWidth = client.right - client.left, clientHeight = client.bottom - client.top;
  if (GetWindowToolbarHeight() > 0) destHeight = clientHeight;
  const int fullScreenMode = info.EffectiveFullScreenResolutionMode;
  // The whole screen at the window's origin, a pixel for a pixel.
  auto copyUnscaled = [&] {
    g_WinAPI.SetDIBitsToDevice(dc, 0, 0, DWORD(width), DWORD(height), 0, 0, 0, UINT(screen.Body->Height), screen.Image,
                               bits, DIB_RGB_COLORS);
  };
  if (info.Emulation320x240 && (IsWindowedMode() || fullScreenMode == 0)) {
    g_WinAPI.StretchDIBits(dc, 0, 0, 640, 480, 0, 0, 320, 240, screen.Image, bits, DIB_RGB_COLORS, SRCCOPY);
  } else if (IsWindowedMode()) {
    if (destWidth == width && destHeight == height) {
      copyUnscaled();
    } else {
      g_WinAPI.StretchDIBits(dc, (clientWidth - destWidth) / 2, (clientHeight - destHeight) / 2, destWidth, destHeight, 0, 0,
                             width, height, screen.Image, bits, DIB_RGB_COLORS, SRCCOPY);
    }
  } else if (fullScreenMode == 2) {
    copyUnscaled();
  } else if (fullScreenMode == 0 || fullScreenMode == 1 || fullScreenMode == 3) {
    // Worked out at each present: the mouse conversions that also compute it may not have run since
    // the last size change.
    Graphics_Screen_CalcFullScreenDrawRect();
    const RECT_I32 &r = info.FullScreenDrawRect;
    g_WinAPI.StretchDIBits(dc, r.left, r.top, r.right - r.left, r.bottom - r.top, 0, 0, width, height, screen.Image, bits,
                           DIB_RGB_COLORS, SRCCOPY);
  }
  g_WinAPI.ReleaseDC(window, dc);
  return 0;
}

// ---- Functions ----------------------------------------------------------------------------------

int Graphics_Screen_PresentLayered(void) {
  // The back screen is read whatever the draw target is: it stands in for the moment, with the
  // screen's size, so that a smaller Graph target does not refuse the whole-screen rectangle.
  GRAPHICS_DRAW_SETTINGS &s = g_GraphicsSystem.DrawSettings;
  const int target = s.DrawTargets[0], surface = s.TargetSurface[0];
  const int targetWidth = s.TargetWidth, targetHeight = s.TargetHeight;
  const GRAPHICS_SCREEN_INFO &screen = g_GraphicsSystem.Screen;
  s.DrawTargets[0] = GRAPHICS_SCREEN_BACK;
  s.TargetSurface[0] = 0;
  s.TargetWidth = screen.EffectiveWidth;
  s.TargetHeight = screen.EffectiveHeight;
  const RECT_I32 whole = {0, 0, screen.EffectiveWidth, screen.EffectiveHeight};
  BASEIMAGE image;
  int result = -1;
  // A software lock the program holds is only a view: it stays held after the flip's own.
  const int locked = g_GraphicsSystem.ScreenLocked;
  if (Graphics_Screen_LockDrawScreen(&whole, &image, GRAPHICS_SCREEN_BACK, 0, 0, 0, 0) == 0) {
    // A picture that did not reach the window is a lost frame, said so as a failed present is.
    result = Window_UpdateLayered(&image);
    Graphics_Screen_UnlockDrawScreen();
    g_GraphicsSystem.ScreenLocked = locked;
  }
  s.DrawTargets[0] = target;
  s.TargetSurface[0] = surface;
  s.TargetWidth = targetWidth;
  s.TargetHeight = targetHeight;
  return result;
}

int Graphics_Platform_Flip(void) {
  if (g_GraphicsSystem.HardwareActive != 0) return Graphics_Hardware_ScreenFlip();
  return Graphics_Platform_SoftwarePresent();
}

static void CALLBACK Graphics_Screen_RepaintTimer(HWND window, UINT, UINT_PTR, DWORD) {
  WinAPI_Setup();
  g_WinAPI.KillTimer(window, GRAPHICS_REPAINT_TIMER_ID);
  const GRAPHICS_DRAW_SETTINGS &s = g_GraphicsSystem.DrawSettings;
  if (s.DrawTargets[0] != GRAPHICS_SCREEN_FRONT || s.TargetSurface[0] != 0) return;
  // A layered window is shown only by the flips.
  WINDOW_DRAW_INFO info;
  if (Window_GetDrawInfo(&info) == 0 && info.Layered != 0) return;
  if (IsWindowActive()) RepaintScreen();
  Graphics_Screen_StartRepaintTimer(window);
}

void Graphics_Screen_StartRepaintTimer(void *window) {
  WinAPI_Setup();
  g_WinAPI.SetTimer(static_cast<HWND>(window), GRAPHICS_REPAINT_TIMER_ID, GRAPHICS_REPAINT_TIMER_MS,
                    Graphics_Screen_RepaintTimer);
}
