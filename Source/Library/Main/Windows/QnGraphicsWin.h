// Windows platform layer of the graphics front end: the back-end selector GRAPHICS_API, the choice
// of Direct3D 11, Direct3D 9 or software drawing, and the device re-creation and restore entries.
#pragma once

#include <cstdint>

#include "Quenra.h"  // the module's public functions

// ---- Records ------------------------------------------------------------------------------------

struct GRAPHICS_PLATFORM_STATE {
  int32_t FlipGuard;        // non-zero while a screen flip runs
  int32_t GraphicsAPI;      // GRAPHICS_API: 0 software, 1 Direct3D 9, 2 Direct3D 11
  int32_t NotUseDirect3D11;
  int32_t AllowGDIDraw;
  int32_t BackgroundColor[4];  // red, green, blue, alpha 0-255; painted by the window before start-up too
  int32_t BackgroundColorSet;
  // Read by the window code. No back end of this system sets them, so they stay 0: full screen is
  // presented through the swap chain, and SetMainWindowPos holds only until the next sizing.
  int32_t DirectPresentation;
  int32_t KeepFixedWindowPos;
};

extern GRAPHICS_PLATFORM_STATE GraphicsPlatform;

// ---- Functions ----------------------------------------------------------------------------------

// Chooses and starts the back end; the software path cannot fail here.
int Graphics_Platform_Initialize(void);
int Graphics_Platform_InitializeLate(void);
// mode 0 re-creates the device (other arguments -1), mode 1 applies a new screen mode.
int Graphics_Platform_RestoreOrChangeMode(int mode, int width, int height, int colorBits, int refreshRate);
int Graphics_Platform_Terminate(void);
int RebuildGraphicsDevice(void);
// Run by both back ends after they re-created the device.
int RunGraphicsRestoreCallbacks(void);
