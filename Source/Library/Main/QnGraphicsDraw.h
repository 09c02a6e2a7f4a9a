// Drawing a Graph: at a point, stretched, on four corners, rotated and scaled, part of it, mirrored,
// and as a list of textured quads (public in Quenra.h), through one common draw path.
#pragma once

#include <cstdint>

#include "QnMath.h"
#include "Quenra.h"  // the quad-list records and the module's public functions

// ---- Functions ----------------------------------------------------------------------------------

// The common draw path's wrap of one draw: when the mask screen is in use or subtractive blending
// must be emulated, the member's draw rectangle (from rect) goes to the mask hooks and the emulation
// around the draw; otherwise the hardware or software draw runs alone. Returns the draw's result.
typedef int (*GRAPHICS_DRAW_FN)(void *context);
typedef RECT_I32 (*GRAPHICS_DRAW_RECT_FN)(void *context);
int Graphics_Draw_Wrapped(int hardware, void *context, GRAPHICS_DRAW_RECT_FN rect, GRAPHICS_DRAW_FN drawHardware,
                          GRAPHICS_DRAW_FN drawSoftware);
template <typename RECT_FN, typename HARDWARE_FN, typename SOFTWARE_FN>
int Graphics_Draw_Run(bool hardware, RECT_FN rect, HARDWARE_FN drawHardware, SOFTWARE_FN drawSoftware) {
  struct CALL {
    RECT_FN &Rect;
    HARDWARE_FN &Hardware;
    SOFTWARE_FN &Software;
  } call{rect, drawHardware, drawSoftware};
  return Graphics_Draw_Wrapped(
      hardware ? 1 : 0, &call, [](void *c) -> RECT_I32 { return static_cast<CALL *>(c)->Rect(); },
      [](void *c) -> int { return static_cast<CALL *>(c)->Hardware(); },
      [](void *c) -> int { return static_cast<CALL *>(c)->Software(); });
}

// Truncation toward zero that stays defined for any value: NaN gives 0, values beyond the int range
// its ends.
int Graphics_Draw_Trunc(double value);
// Waits while the window is inactive (unless its activation handler runs), as every draw call does.
void Graphics_Draw_WaitWhileInactive(void);
// The rectangle the rotated members hand to the mask and the subtract emulation (before clamping).
RECT_I32 Graphics_Draw_RotatedBounds(int x, int y, int width, int height, double scale, double angle);
