// Stand-ins for the library modules that are not built yet (see QnStandIn.h): each section is one
// module's entries as the start-up, the window procedure and the message pump call them. A section
// leaves this file when its module lands.

#include "QnStandIn.h"

#include "QnGraphicsSoftware.h"
#include "QnLog.h"
#include "QnModel.h"
#include "QnWinAPI.h"

// ---- Graphics front end --------------------------------------------------------------------------

int SetMainScreenMode(int width, int height, int colorBits, int refreshRate) {
  Graphics_Screen_SetMainScreenSize(width, height);
  GraphicsSystem.Screen.ColorBits = colorBits;
  GraphicsSystem.Screen.RefreshRate = refreshRate;
  if (colorBits == 16) MemImg_SetDefaultColorType(MEMIMG_COLORTYPE_R5G6B5);
  if (colorBits == 32) MemImg_SetDefaultColorType(MEMIMG_COLORTYPE_X8R8G8B8);
  return 0;
}

int GetScreenColorBits(void) { return GraphicsSystem.Screen.ColorBits != 0 ? GraphicsSystem.Screen.ColorBits : GRAPHICS_DEFAULT_COLOR_BITS; }
int GetScreenRefreshRate(void) { return GraphicsSystem.Screen.RefreshRate; }

int GetEffectiveScreenSize(int *width, int *height) {
  const GRAPHICS_SCREEN_INFO &screen = GraphicsSystem.Screen;
  if (width != nullptr) *width = screen.EffectiveWidth != 0 ? screen.EffectiveWidth : GRAPHICS_DEFAULT_SCREEN_WIDTH;
  if (height != nullptr) *height = screen.EffectiveHeight != 0 ? screen.EffectiveHeight : GRAPHICS_DEFAULT_SCREEN_HEIGHT;
  return 0;
}

int GetMainScreenInfo(int *width, int *height, int *colorBits) {
  GetEffectiveScreenSize(width, height);
  if (colorBits != nullptr) *colorBits = GetScreenColorBits();
  return 0;
}

int GetEffectiveFullScreenMode(void) { return GraphicsSystem.Screen.EffectiveFullScreenResolutionMode; }

int Graphics_IsSoftwareDrawing(void) {
  return GraphicsSystem.Initialized ? (GraphicsSystem.HardwareActive == 0) : (GraphicsSystem.HardwareForbidden != 0);
}

int Graphics_Screen_SetupDisplayInfo(void) { return -1; }
int Graphics_Screen_GetFullScreenDisplay(void) { return 0; }
int Graphics_Screen_GetDisplayInfo(int, DISPLAY_MONITOR_INFO *) { return -1; }
int CountDisplayModes(int) { return 0; }
DISPLAY_MODE_ENTRY GetDisplayModeEntry(int, int) { return {0, 0, 0, 0}; }
int Graphics_Screen_ChooseFullScreenMode(void) { return 0; }

int Graphics_Screen_GetFullScreenModeSize(int *width, int *height) {
  const GRAPHICS_SCREEN_INFO &screen = GraphicsSystem.Screen;
  if (screen.FullScreenModeWidth == 0 || screen.FullScreenModeHeight == 0) return GetEffectiveScreenSize(width, height);
  if (width != nullptr) *width = screen.FullScreenModeWidth;
  if (height != nullptr) *height = screen.FullScreenModeHeight;
  return 0;
}

int Graphics_Screen_ApplyMode(int width, int height, int colorBits, int refreshRate, int, int) {
  const int result = Graphics_Platform_RestoreOrChangeMode(1, width, height, colorBits, refreshRate);
  // The software screens follow the new size and colour depth.
  if (GraphicsSystem.Initialized != 0 && GraphicsSystem.HardwareActive == 0) {
    for (MEMIMG &screen : GraphicsSystem.SoftScreens) MemImg_Release(&screen);
    Graphics_Software_CreateScreens();
  }
  return result;
}

int Graphics_Screen_DesktopToScreenPos(int, int, int *, int *) { return -1; }
int Graphics_Screen_ScreenToDesktopPos(int, int, int *, int *) { return -1; }
int IsDisplayModeChanged(void) { return 0; }

int Graphics_IsEmulating320x240(void) { return GraphicsSystem.Screen.Emulation320x240; }
int Graphics_IsDirectPresentation(void) { return 0; }
int Graphics_KeepsFixedWindowPos(void) { return 0; }

int SetScreenModeChangeResetFlag(int) { return 0; }

// ---- Image filters -------------------------------------------------------------------------------

int GraphFilter_Apply(int, int filterType, int, int) {
  Log_PrintfUtf16(u"GraphFilter_Apply: フィルター %d は使えません", filterType);
  return -1;
}

