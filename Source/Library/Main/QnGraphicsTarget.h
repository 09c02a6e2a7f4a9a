// Draw target of the graphics front end: which screen or drawable Graph drawing goes into, the
// further render-target slots, and the snapshot of the draw state.
#pragma once

#include <cstdint>

#include "QnMath.h"
#include "QnGraphicsSetting.h"
#include "Quenra.h"  // the module's public functions

// ---- Records ------------------------------------------------------------------------------------

// The draw state that the window and screen-mode code keep around their own drawing.
struct DRAW_STATE_BACKUP {
  int32_t HardwareFlag;  // after start-up: a hardware back end is active; before: hardware drawing requested
  int32_t Reserved;
  int32_t BackgroundColor[4];
  int32_t BlendMode, BlendParam;
  int32_t DrawMode;
  int32_t VSyncWait;
  int32_t DrawTarget;
  MAT4D View;
  MAT4D Projection;
  MAT4D ViewportTransform;
  MAT4D World;
  int32_t ProjectionKind;
  double ProjectionFov, ProjectionOrthoSize, ProjectionNear, ProjectionFar, ProjectionAspectScale;
  MAT4D ProjectionComputed;
  // Left, top, right, bottom as requested, not as clipped to the target: the request is what a
  // re-created device applies again.
  int32_t DrawArea[4];
  int32_t TexAddressU[GRAPHICS_SAMPLER_STAGE_COUNT];
  int32_t TexAddressV[GRAPHICS_SAMPLER_STAGE_COUNT];
  int32_t TexAddressW[GRAPHICS_SAMPLER_STAGE_COUNT];
  int32_t MaxAnisotropy;
  int32_t CullMode;
};

// ---- Functions ----------------------------------------------------------------------------------

// The target-has-alpha value the hardware back ends keep: 1 while slot 0 is a hardware Graph with
// alpha and slots 1-7 are empty, else 0. A Graph still loading is finished first.
int Graphics_Target_AlphaFlag(const GRAPHICS_DRAW_SETTINGS &settings);

// 0, or -1 for a null pointer.
int SaveDrawScreenState(DRAW_STATE_BACKUP *backup);
int RestoreDrawScreenState(const DRAW_STATE_BACKUP *backup);
