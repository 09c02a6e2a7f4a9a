// Entry points of library modules that are not built yet, as the start-up, the window procedure and
// the message pump call them. Each stand-in does nothing and reports success, or keeps the one value
// that its callers read back (the requested screen mode, the draw target, the restore function).
// A module that lands moves its declarations into its own header, includes that header here and
// deletes its section from QnStandIn.cpp.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- Graphics front end --------------------------------------------------------------------------
// Built: start-up and shut-down, the draw target, the device getters, the restore function, the back
// end's per-frame, activation and release steps, the flip and its settings (QnGraphicsFlip.h), graph
// drawing and 2D primitives. Still to come: the screen-mode settings and the display table, which these
// stand-ins keep in the graphics record, and the mask screen.

#include "QnGraphics.h"
#include "QnGraphicsSetting.h"
#include "QnGraphicsTarget.h"
#include "QnGraphicsDispatch.h"
#include "QnGraphicsFlip.h"
#include "QnGraphicsWin.h"
#include "QnMask.h"
#include "Quenra.h"  // the game's calls that these stand-ins answer

struct DISPLAY_MODE_ENTRY {
  int32_t Width;
  int32_t Height;
  int32_t ColorBits;
  int32_t RefreshRate;
};

// What the window reads of a display of the graphics front end's display table.
struct DISPLAY_MONITOR_INFO {
  int32_t DpiX, DpiY;
  int32_t Left, Top, Right, Bottom;
  int32_t Width, Height;
  int32_t DesktopWidth, DesktopHeight;
  int32_t ColorBits;
  int32_t RefreshRate;
};

int GetScreenColorBits(void);
int GetScreenRefreshRate(void);
int GetEffectiveScreenSize(int *width, int *height);
int GetMainScreenInfo(int *width, int *height, int *colorBits);
int GetEffectiveFullScreenMode(void);
int Graphics_IsSoftwareDrawing(void);
int Graphics_Screen_SetupDisplayInfo(void);
// The display that full screen uses, and its entry of the display table (-1 without a table).
int Graphics_Screen_GetFullScreenDisplay(void);
int Graphics_Screen_GetDisplayInfo(int display, DISPLAY_MONITOR_INFO *info);
int CountDisplayModes(int display);
DISPLAY_MODE_ENTRY GetDisplayModeEntry(int display, int mode);
int Graphics_Screen_ChooseFullScreenMode(void);
int Graphics_Screen_GetFullScreenModeSize(int *width, int *height);
int Graphics_Screen_ApplyMode(int width, int height, int colorBits, int refreshRate, int keepHandles, int flag);
int Graphics_Screen_DesktopToScreenPos(int x, int y, int *outX, int *outY);
int Graphics_Screen_ScreenToDesktopPos(int x, int y, int *outX, int *outY);
int IsDisplayModeChanged(void);
// Fields of the graphics platform state that the window code reads.
int Graphics_IsEmulating320x240(void);
int Graphics_IsDirectPresentation(void);
int Graphics_KeepsFixedWindowPos(void);
// What the game calls of the front end before its module lands (SetScreenModeChangeResetFlag): the
// setting is accepted.

// ---- Image filters ----------------------------------------------------------------------------------

// No filter exists yet: every filter answers "not available" (-1), so a shadow map stays unblurred.
int GraphFilter_Apply(int graph, int filterType, int pixelWidth, int strength);

// ---- Models ---------------------------------------------------------------------------------------
// Built: the model module (QnModel.h) and the Live2D wrapper (QnLive2DCubism4.h). Still to come: the
// importers of other model formats, which take no file (-1, so that the next reader is tried).

// ---- Movies ---------------------------------------------------------------------------------------
#include "QnGraphicsMovie.h"
#include "QnMovie.h"

// ---- Text input ----------------------------------------------------------------------------------
#include "QnInputString.h"
