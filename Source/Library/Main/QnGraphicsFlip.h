// Screen flip, repaint, clearing, reading a screen pixel, the draw-screen lock and the vertical-sync
// setting of the graphics front end. The platform part of the flip (Direct3D back end, or the GDI
// present of the software screen) is in Windows/QnGraphicsFlipWin.cpp.
#pragma once

#include <cstdint>

#include "QnBaseImage.h"
#include "QnMath.h"
#include "Quenra.h"  // the module's public functions

// ---- Functions ----------------------------------------------------------------------------------

int RepaintScreen(void);
// The raw pixel value of the current draw target; -1 outside it. A 32-bit value of 0xFFFFFFFF is
// indistinguishable from the failure: Graphics_Screen_ReadPixel reports the two apart.
int ReadScreenPixel(int x, int y);
// graph -1: the current draw target; surface and mip level -1: 0. 0 or -1.
int Graphics_Screen_LockDrawScreen(const RECT_I32 *rect, BASEIMAGE *image, int graph, int surface, int mipLevel,
                                   int option, int option2);
int Graphics_Screen_UnlockDrawScreen(void);
// A rectangle of a draw target (source -1: the current one) into a Graph at (destX, destY) through
// the draw-screen lock, for targets the device cannot copy from directly. 0 or -1.
int Graphics_Screen_CopyRectThroughLock(int source, int surface, int mipLevel, const RECT_I32 *rect, int dest, int destX,
                                        int destY);
// Refused with -1 once the library has started.
int SetVSyncWaitEnabled(int flag);
int GetVSyncWaitEnabled(void);
// The screen's background colour (0-255 each); the getter returns -1 while none is set.
int Graphics_SetBackgroundColor(int red, int green, int blue, int alpha);
int Graphics_GetBackgroundColor(int *red, int *green, int *blue);
// Starting up or presenting.
int Graphics_IsBusy(void);

// Platform part (Windows): the present of the active back end or of the software screen.
// The window timer that repaints the front screen while software drawing draws into it.
static constexpr uintptr_t GRAPHICS_REPAINT_TIMER_ID = 0x7FFF;
static constexpr unsigned GRAPHICS_REPAINT_TIMER_MS = 32;
int Graphics_Platform_Flip(void);
// Arms the 32 ms repaint of window while the front screen is drawn in software mode; the timer's
// procedure checks the target itself and re-arms while it stays the front screen.
void Graphics_Screen_StartRepaintTimer(void *window);
