// What the manager's draw passes need to decide visibility and order: the camera record the caller
// fills from its renderer, the six planes of the view frustum, the sphere test, the per-node depth
// clip and the back-to-front sort key of a played effect's origin.
#pragma once

#include "PyMath.h"

namespace Pyrelith {

struct DrawParameter {
  Float4x4 cameraProjection;  // view x projection, row vectors
  float zNear = 0;            // clip-space depth of the near plane
  float zFar = 1;             // of the far plane; equal to zNear: no frustum, nothing culled by it
  Float3 cameraPosition;
  Float3 cameraFrontDirection{0, 0, 1};
  int32_t cameraCullingMask = -1;  // bit L: layer L is rendered
  bool isSortingEffectsEnabled = false;
};

// Normals point out of the frustum: p is outside when dot(normal, p) > distance.
struct FrustumPlane {
  Float3 normal;
  float distance = 0;
};

constexpr int32_t PY_FRUSTUM_PLANES = 6;

// Zero planes when zNear equals zFar (the caller then culls nothing by them).
void BuildFrustumPlanes(const DrawParameter &dp, int32_t coordinateSystem, FrustumPlane planes[PY_FRUSTUM_PLANES]);

// True when the sphere lies wholly outside one of the planes (inline: the draw passes test every
// played effect with it). All six planes are tested: an early exit mispredicts on scattered effects
// and costs more than the two or three tests it saves.
inline bool IsSphereOutsideFrustum(const FrustumPlane planes[PY_FRUSTUM_PLANES], const Float3 &center, float radius) {
  bool outside = false;
  for (int k = 0; k < PY_FRUSTUM_PLANES; ++k) {
    outside |= Float3::Dot(planes[k].normal, center) > planes[k].distance + radius;
  }
  return outside;
}

// Distance of a point along the camera's view direction.
inline float ViewDepth(const DrawParameter &dp, const Float3 &p) {
  const Float3 d(p.x - dp.cameraPosition.x, p.y - dp.cameraPosition.y, p.z - dp.cameraPosition.z);
  return Float3::Dot(d, dp.cameraFrontDirection);
}
inline float ViewDepth(const DrawParameter &dp, const Vec3f &p) { return ViewDepth(dp, Float3(p.x, p.y, p.z)); }

// A node's maximum draw depth above this disables the clip (the default is the largest float).
constexpr float PY_DRAW_DEPTH_UNLIMITED = 3.4028235e37f;

inline bool IsBeyondDrawDepth(float maxDrawDepth, const Vec3f &origin, const DrawParameter &dp) {
  return maxDrawDepth <= PY_DRAW_DEPTH_UNLIMITED && ViewDepth(dp, origin) > maxDrawDepth;
}

}  // namespace Pyrelith
