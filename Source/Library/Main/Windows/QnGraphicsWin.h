// Windows platform layer of the graphics front end: the back-end selector GRAPHICS_API, the choice
// of Direct3D 11, Direct3D 9 or software drawing, and the device re-creation and restore entries.
#pragma once

#include <cstdint>

#include "QnPlatform.h"  // what the portable modules call
#include "Quenra.h"  // the module's public functions

// ---- Records ------------------------------------------------------------------------------------

struct GRAPHICS_PLATFORM_STATE {
  int32_t GraphicsAPI;      // GRAPHICS_API: 0 software, 1 Direct3D 9, 2 Direct3D 11
  int32_t NotUseDirect3D11;
  int32_t AllowGDIDraw;
  // Read by the window code. No back end of this system sets them, so they stay 0: full screen is
  // presented through the swap chain, and SetMainWindowPos holds only until the next sizing.
  int32_t DirectPresentation;
  int32_t KeepFixedWindowPos;
};

extern GRAPHICS_PLATFORM_STATE g_GraphicsPlatform;

// ---- Functions ----------------------------------------------------------------------------------

// Start-up, re-creation and shut-down (Graphics_Platform_): QnPlatform.h.
int RebuildGraphicsDevice(void);
// Run by both back ends after they re-created the device.
int RunGraphicsRestoreCallbacks(void);
// Whether the screen's picture goes through the sub back buffer (drawn at the screen's size, then
// stretched into the window): on a copy of the screen to the window (flip 0) in full screen outside
// the desktop's mode, on a flip (flip 1) unless in full screen of mode 2. 1 set it up, 0 not; -1 on a
// flip that presents nothing (the window inactive with a pause picture that is not being drawn).
int Graphics_Win_SubBackBufferStep(int flip);
// The flips' way to a layered (transparent) window: the whole back screen locked and handed to the
// window module, the draw target kept. 0, or -1 when the lock or the window update failed.
int Graphics_Screen_PresentLayered(void);
