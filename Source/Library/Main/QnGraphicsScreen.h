// Screen modes and display information of the graphics front end: the main screen's size, colour
// depth and refresh rate before and after start-up, the mode change (keeping every resource, or
// shutting graphics down and starting again with fall-backs), the monitors and their display modes,
// where the main screen is shown in full screen, and conversions between display and screen.
#pragma once

#include <cstdint>

#include "QnBaseImage.h"
#include "Quenra.h"  // the module's public functions

// ---- Constants ----------------------------------------------------------------------------------

static constexpr int DISPLAY_DEVICE_NAME_CHARS = 128;
static constexpr int GRAPHICS_SCREEN_FORMAT_COUNT = 5;

// ---- Records ------------------------------------------------------------------------------------

struct DISPLAY_MODE_ENTRY {
  int32_t Width;
  int32_t Height;
  int32_t ColorBits;
  int32_t RefreshRate;
};

// One monitor of the display list (the platform part fills it).
struct DISPLAY_MONITOR_INFO {
  int32_t Primary;
  void *Monitor;          // the system's monitor handle
  int32_t DpiX, DpiY;     // 0 when the DPI query is not available
  int32_t Left, Top, Right, Bottom;
  int32_t Width, Height;
  int32_t DesktopWidth, DesktopHeight;
  int32_t ColorBits;
  int32_t RefreshRate;
  wchar_t DeviceName[DISPLAY_DEVICE_NAME_CHARS];
  int32_t ModeCount;
  DISPLAY_MODE_ENTRY *Modes;  // a block of the process heap
};

// ---- Functions ----------------------------------------------------------------------------------

// -1 keeps a value; force flags change the mode even when nothing differs. 0 or -1.
int Graphics_Screen_ChangeMode(int width, int height, int colorBits, int force, int refreshRate, int force2);
// The window's form of the change (after a window-mode change): -1 keeps a value.
int Graphics_Screen_ApplyMode(int width, int height, int colorBits, int refreshRate, int force, int force2);
int GetScreenRefreshRate(void);
int GetEffectiveFullScreenMode(void);
int IsDisplayModeChanged(void);
int Graphics_IsEmulating320x240(void);

// The monitor list: built once (platform part), freed with the graphics module.
int Graphics_Screen_SetupDisplayInfo(void);
int Graphics_Screen_ReleaseDisplayInfo(void);
// The display full screen uses (the primary monitor), -1 without a list; a copy of its entry.
int Graphics_Screen_GetFullScreenDisplay(void);
int Graphics_Screen_GetDisplayInfo(int display, DISPLAY_MONITOR_INFO *info);
int CountDisplayModes(int display);
// All zeros when an index is out of range or the list cannot be built.
DISPLAY_MODE_ENTRY GetDisplayModeEntry(int display, int mode);

// Full screen keeps the desktop's mode: the mode is the primary monitor's, and the main screen is
// drawn into the centred rectangle that keeps its aspect.
int Graphics_Screen_SetupFullScreenModeInfo(void);
int Graphics_Screen_ChooseFullScreenMode(void);
int Graphics_Screen_GetFullScreenModeSize(int *width, int *height);
int Graphics_Screen_CalcFullScreenDrawRect(void);
int Graphics_Screen_DesktopToScreenPos(int x, int y, int *outX, int *outY);
int Graphics_Screen_ScreenToDesktopPos(int x, int y, int *outX, int *outY);

int Graphics_Screen_SetupDepthBuffer(void);
// Screen pixel formats 0-4 for the presentation; null for another type.
const PIXELFORMAT *Graphics_Screen_GetFormatColorData(int type);

// The platform part: the display's size, depth and rate from the system when no list exists; the
// window's mode flag, its style re-applied after a change, and one pass of the message pump.
int Graphics_Screen_PlatformScreenMode(int *width, int *height, int *colorBits, int *refreshRate);
int Graphics_Screen_PlatformIsWindowMode(void);
int Graphics_Screen_PlatformApplyWindowStyle(void);
int Graphics_Screen_PlatformPumpMessages(void);
