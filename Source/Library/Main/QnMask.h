// The mask screen: an 8-bit mask over the draw target that limits drawing to the pixels it allows
// (non-zero), and the hooks that every drawing call runs around its work while the mask is in use.
#pragma once

#include <cstdint>

#include "QnHandle.h"
#include "QnMemImg.h"
#include "Quenra.h"  // the module's public functions

// ---- Constants ----------------------------------------------------------------------------------

static constexpr int MASK_RECORD_BYTES = 120;
static constexpr int MASK_MAX_HANDLES = 32768;

// ---- Records ------------------------------------------------------------------------------------

struct MASK_SCREEN_STATE {
  int32_t Initialized;
  int32_t Width, Height;
  uint8_t *Data;  // Width x Height bytes at Pitch; 0 = drawing not allowed
  int32_t Pitch;
  int32_t MaskGraph;  // a Graph whose channel is the mask (hardware); 0 none
  int32_t MaskGraphChannel;
  int32_t Reverse;
  int32_t DrawAfterPending;
  int32_t Created;
  int32_t UseFlag;
  int32_t InUse;
  int32_t BeginNesting;
  int32_t SoftScreenValid;
  MEMIMG SoftScreen;  // the pixels saved by the begin hook (software drawing)
};

struct MASK_RECORD {
  HANDLE_HEADER Header;
  void *Block;  // freed with the handle
};

extern MASK_SCREEN_STATE g_MaskScreen;

// ---- Functions ----------------------------------------------------------------------------------

int Mask_Initialize(void);
int Mask_Terminate(void);
int Mask_DeleteAllHandles(void);
int Mask_TerminateHandle(HANDLE_HEADER *record);
// With createFlag 0 nothing happens; otherwise the mask data and the back end's objects exist at
// least at width x height afterwards (the mask only grows, keeping its bytes). 0 or -1.
int Mask_CreateScreen(int createFlag, int width, int height);
int Mask_DeleteScreen(void);
int Mask_SetUseFlag(int useFlag);
int Mask_GetUseFlag(void);
// After a device restore, and at device loss.
int Mask_RecreateSurface(void);
int Mask_ReleaseSurface(void);
// Around every drawing call while the mask is in use: the rectangle it will touch.
int Mask_DrawBegin(const RECT_I32 *rect);
int Mask_DrawAfter(const RECT_I32 *rect);
// The after hook a drawing call left pending, over the current draw area (when the mask is in use);
// run by the next draw-area change, mask switch, begin hook, screen clear or flip.
int Mask_RunPendingDrawAfter(void);
// The draw-settings reset: the use flag on, not in use.
int Mask_ResetFlags(void);
// 1 while the mask is used for drawing.
int MaskScreen_IsInUse(void);
// The window's names for the use flag.
int MaskScreen_IsEnabled(void);
int MaskScreen_SetEnabled(int flag);
