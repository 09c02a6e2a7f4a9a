// Camera and 3D transforms of the graphics front end: world, view, projection and viewport
// transforms, their products, the camera record, the view frustum and the screen/world conversions.
#pragma once

#include <cstdint>

#include "QnMath.h"
#include "Quenra.h"  // the module's public functions

// ---- Records ------------------------------------------------------------------------------------

// Kinds of the projection settings.
enum : int32_t { CAMERA_PROJECTION_PERSPECTIVE = 0, CAMERA_PROJECTION_ORTHO = 1, CAMERA_PROJECTION_GIVEN = 2 };

// The camera as the look-at and screen-centre setters left it; the shadow maps save and restore it.
struct CAMERA_STATE {
  VEC3D Eye;
  VEC3D Target;
  VEC3D Up;  // the orthogonalised unit up vector in use
  double AngleH, AngleV, Twist;  // radians, derived from the view matrix
  MAT4D View;
  double ScreenCenterX, ScreenCenterY;
};

// ---- Functions ----------------------------------------------------------------------------------

// Stores the projection matrix and, with a hardware back end, puts the device into the 3D projection.
int Graphics_Camera_SetProjectionMatrixD(const MAT4D *matrix);
// Rebuilds the projection from the projection settings (kind 0 perspective, 1 orthographic, 2 the
// given matrix) and sets it; 0. When the settings give no usable matrix the previous one is set again.
int Graphics_Camera_ApplyProjection(void);
// Draw area, world matrix, screen centre, camera and projection for the new draw target (the
// current one; its handle gives the draw area's size).
int Graphics_Camera_ResetForDrawTarget(int target);
// Products, billboard matrix and frustum; does nothing while they match the matrices.
int Graphics_Camera_UpdateMatrices(void);
int Graphics_Camera_UpdateAngles(void);
