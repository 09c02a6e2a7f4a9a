// Graphics platform layer: chooses the back end (Direct3D 11, else Direct3D 9, else software drawing
// with DirectDraw 7 only for the vertical-blank wait), runs its late start-up, re-creation, screen-mode
// change and shut-down, runs the restore callbacks after a device re-creation, and says for both
// back ends when the picture goes through the sub back buffer.
// Calls: the back ends through QnGraphicsDispatch, QnGraphics (system record), QnSystemWin (the
// asynchronous-load switch), QnASyncLoad (drained before a re-creation), QnWindow (processor count,
// the window's snapshot), the front information of QnGraphicsD3D11's host, QnWinAPI (the process
// heap). State: g_GraphicsPlatform.

#include "QnGraphicsWin.h"
#include "QnFont.h"

#include "QnASyncLoad.h"
#include "QnGraphics.h"
#include "QnGraphicsD3D11.h"
#include "QnGraphicsDispatch.h"
#include "QnGraphicsScreen.h"
#include "QnSystemWin.h"
#include "QnWinAPI.h"
#include "QnWindow.h"

// ---- Module state -------------------------------------------------------------------------------

GRAPHICS_PLATFORM_STATE g_GraphicsPlatform;

// ---- Internal functions -------------------------------------------------------------------------

static const GRAPHICS_HARDWARE_FUNCTIONS *Graphics_Platform_D3D9(void) {
  return Graphics_Hardware_GetBackEnd(GRAPHICS_API_D3D9);
}

// Starts one back end; 0 when its device is up.
static int Graphics_Platform_TryBackEnd(int api) {
  g_GraphicsPlatform.GraphicsAPI = api;
  const GRAPHICS_HARDWARE_FUNCTIONS *backEnd = Graphics_Hardware_GetBackEnd(api);
  if (backEnd->Initialize != nullptr && backEnd->Initialize() == 0) return 0;
  g_GraphicsSystem.HardwareActive = 0;
  return -1;
}

// The software path's DirectDraw object, used only to wait for the vertical blank.
static int Graphics_Platform_SetupDirectDraw(void) {
  const GRAPHICS_HARDWARE_FUNCTIONS *d3d9 = Graphics_Platform_D3D9();
  if (d3d9->DirectDraw7_Create == nullptr || d3d9->DirectDraw7_Create() != 0) return -1;
  if (d3d9->DirectDraw7_SetupVSyncTimer != nullptr) d3d9->DirectDraw7_SetupVSyncTimer();
  return 0;
}

static void Graphics_Platform_ReleaseDirectDraw(void) {
  const GRAPHICS_HARDWARE_FUNCTIONS *d3d9 = Graphics_Platform_D3D9();
  if (d3d9->DirectDraw7_Release != nullptr) d3d9->DirectDraw7_Release();
}

// ---- Start-up -----------------------------------------------------------------------------------

int Graphics_Platform_Initialize(void) {
  if (g_GraphicsSystem.HardwareForbidden == 0) {
    if (g_GraphicsPlatform.NotUseDirect3D11 == 0 && Graphics_Platform_TryBackEnd(GRAPHICS_API_D3D11) == 0) return 0;
    if (Graphics_Platform_TryBackEnd(GRAPHICS_API_D3D9) == 0) return 0;
  }
  g_GraphicsPlatform.GraphicsAPI = GRAPHICS_API_NONE;
  g_GraphicsSystem.HardwareActive = 0;
  // Full screen keeps the desktop's display mode, so the software path changes no mode. Start-up goes
  // on without the DirectDraw object, and the vertical-blank period is measured (or, without the
  // object, marked unknown) either way, so that no period of an earlier start is kept.
  const GRAPHICS_HARDWARE_FUNCTIONS *d3d9 = Graphics_Platform_D3D9();
  if (d3d9->DirectDraw7_Create != nullptr) d3d9->DirectDraw7_Create();
  if (d3d9->DirectDraw7_SetupVSyncTimer != nullptr) d3d9->DirectDraw7_SetupVSyncTimer();
  return 0;
}

int Graphics_Platform_InitializeLate(void) {
  const GRAPHICS_HARDWARE_FUNCTIONS *backEnd = Graphics_Hardware_Active();
  if (backEnd == nullptr || backEnd->InitializeLate == nullptr) return 0;
  return backEnd->InitializeLate() < 0 ? -1 : 0;
}

// ---- Re-creation and mode change ----------------------------------------------------------------

int Graphics_Platform_RestoreOrChangeMode(int mode, int width, int height, int colorBits, int refreshRate) {
  // No worker may hold device objects while the device is made again.
  while (GetASyncLoadJobCount() > 0) {
    ASyncLoad_ProcessMainThreadRequests();
    OSThread_Sleep(g_WindowState.LogicalProcessors > 1 ? 0 : 2);
  }
  if (g_GraphicsSystem.HardwareActive != 0) {
    const GRAPHICS_HARDWARE_FUNCTIONS *backEnd = Graphics_Hardware_Active();
    if (backEnd == nullptr || backEnd->RestoreOrChangeMode == nullptr) return 0;
    return backEnd->RestoreOrChangeMode(mode, width, height, colorBits, refreshRate);
  }
  Graphics_Platform_ReleaseDirectDraw();
  if (mode == 1) {
    // -1 keeps a value.
    Graphics_Screen_SetMainScreenSize(width >= 0 ? width : g_GraphicsSystem.Screen.MainScreenWidth,
                                      height >= 0 ? height : g_GraphicsSystem.Screen.MainScreenHeight);
    if (refreshRate >= 0) g_GraphicsSystem.Screen.RefreshRate = refreshRate;
    if (colorBits >= 0) g_GraphicsSystem.Screen.ColorBits = colorBits;
  }
  g_GraphicsSystem.Screen.EffectiveFullScreenResolutionMode = g_GraphicsSystem.Screen.FullScreenResolutionMode;
  return Graphics_Platform_SetupDirectDraw();
}

int RebuildGraphicsDevice(void) {
  Graphics_Platform_RestoreOrChangeMode(0, -1, -1, -1, -1);
  return 0;
}

// Restores with asynchronous loading off, so that every restored graph is complete on return.
int RunGraphicsRestoreCallbacks(void) {
  const int asyncLoad = IsASyncLoadEnabled();
  EnableASyncLoad(0);
  if (g_GraphicsSystem.GraphRestoreFunction != nullptr) g_GraphicsSystem.GraphRestoreFunction();
  RestoreAllFonts();
  EnableASyncLoad(asyncLoad);
  return 0;
}

// ---- Shut-down ----------------------------------------------------------------------------------

int Graphics_Platform_Terminate(void) {
  int result = 0;
  const GRAPHICS_HARDWARE_FUNCTIONS *backEnd = Graphics_Hardware_Active();
  if (backEnd != nullptr) {
    if (backEnd->Terminate != nullptr) result = backEnd->Terminate();
  } else {
    // The software path's DirectDraw object would otherwise outlive the module.
    Graphics_Platform_ReleaseDirectDraw();
  }
  Graphics_Screen_ReleaseDisplayInfo();
  g_GraphicsPlatform.GraphicsAPI = GRAPHICS_API_NONE;
  g_GraphicsSystem.HardwareActive = 0;
  return result;
}

int Graphics_Win_SubBackBufferStep(int flip) {
  WINDOW_DRAW_INFO window;
  GRAPHICS_D3D11_FRONT_INFO front;
  Window_GetDrawInfo(&window);
  Graphics_D3D11_GetFrontInfo(&front);
  if (!flip) return !window.Windowed && front.FullScreenMode != 0 ? 1 : 0;
  if (!window.Active && window.PauseImageSet && !window.PauseImageDrawing) return -1;
  return window.Windowed || front.FullScreenMode != 2 ? 1 : 0;
}

// ---- Settings and queries -----------------------------------------------------------------------

int Graphics_Platform_SetNotUseDirect3D11(int flag) {
  g_GraphicsPlatform.NotUseDirect3D11 = flag;
  return 0;
}

int Graphics_Platform_SetAllowGDIDraw(int allow) {
  g_GraphicsPlatform.AllowGDIDraw = allow;
  return 0;
}

int Graphics_Platform_GetActiveApi(void) { return g_GraphicsPlatform.GraphicsAPI; }

int GetAllowGDIDrawFlag(void) { return g_GraphicsPlatform.AllowGDIDraw; }
