// Shadow maps of the graphics front end: ShadowMap handles (type 18), the light-space matrices from
// the light direction and the covered world box, the begin/end pair that saves and restores the draw
// state around drawing the casters, and the three shadow slots of the receiving drawing.
#pragma once

#include <cstdint>

#include "QnGraphicsCamera.h"
#include "QnHandle.h"
#include "QnMath.h"
#include "Quenra.h"  // the module's public functions

// ---- Constants ----------------------------------------------------------------------------------

static constexpr int SHADOWMAP_MAX_HANDLES = 8192;
static constexpr int SHADOWMAP_SAVED_TARGETS = 8;
// Bytes of the back ends' area in each record (their device objects).
static constexpr int SHADOWMAP_BACKEND_BYTES = 64;

// ---- Records ------------------------------------------------------------------------------------

// The draw state a begin saves and the end puts back.
struct SHADOWMAP_SAVED_STATE {
  int32_t Targets[SHADOWMAP_SAVED_TARGETS];
  int32_t TargetSurface[SHADOWMAP_SAVED_TARGETS];
  int32_t TargetMipLevel[SHADOWMAP_SAVED_TARGETS];
  int32_t MaskUse;
  int32_t FogEnable;
  CAMERA_STATE Camera;
  MAT4D View;
  double ScreenCenterX, ScreenCenterY;
  int32_t ProjectionKind;
  double Near, Far, AspectScale, Fov, OrthoSize;
  MAT4D Projection;
};

struct SHADOWMAP_HANDLE_DATA {
  HANDLE_HEADER Header;
  int32_t *DeletedFlag;  // set to 1 when the record goes
  int32_t FloatFormat;   // 1: the float form of the depth texture format
  int32_t BitDepth;      // 16 or 32
  int32_t BackEndFormat, BackEndDepthFormat;
  int32_t CoverAreaSet;
  VEC3F CoverMin, CoverMax;
  VEC3F CoverCorners[8];
  VEC3F ViewVolumeCorners[8];
  int32_t Width, Height;  // -1 until created
  int32_t Drawing;
  MAT4F LightView;
  MAT4F LightProjection;
  MAT4F LightViewProjection;
  float DepthParams[2];  // depth bias and the width of the lit-to-shadowed transition
  int32_t BlurParam;     // above 0: blurred at the end of drawing
  VEC3F LightDirection;  // as given
  MAT4F LightRotation;
  SHADOWMAP_SAVED_STATE Saved;
  void *PF;  // points at BackEnd
  alignas(8) uint8_t BackEnd[SHADOWMAP_BACKEND_BYTES];
};

// ---- Functions ----------------------------------------------------------------------------------

// Handle-type callbacks, registered by the graphics start-up.
int Graphics_ShadowMap_InitializeHandle(HANDLE_HEADER *record);
int Graphics_ShadowMap_TerminateHandle(HANDLE_HEADER *record);
// The record of a ShadowMap handle (its pending creation completed first unless noWait), or null.
SHADOWMAP_HANDLE_DATA *Graphics_ShadowMap_GetData(int shadowMap, int noWait);
// Light view, projection and their product from the cover box (or the view volume of the begin),
// made the camera's view and projection.
int Graphics_ShadowMap_UpdateMatrices(SHADOWMAP_HANDLE_DATA *record);
