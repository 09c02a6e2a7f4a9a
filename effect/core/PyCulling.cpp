// Frustum planes from the eight clip-space corners taken back through the inverse camera-projection.

#include "PyCulling.h"

namespace Pyrelith {

// Corner triples of the six planes (right-handed order; left-handed reverses each triple so the
// normals still point outwards).
static const int kPlaneCorners[PY_FRUSTUM_PLANES][3] = {{5, 1, 0}, {2, 3, 7}, {1, 3, 2},
                                                        {4, 6, 7}, {0, 2, 6}, {7, 3, 1}};

void BuildFrustumPlanes(const DrawParameter &dp, int32_t coordinateSystem, FrustumPlane planes[PY_FRUSTUM_PLANES]) {
  for (int k = 0; k < PY_FRUSTUM_PLANES; ++k) planes[k] = FrustumPlane();
  if (dp.zNear == dp.zFar) return;
  Float4x4 inverse;
  Float4x4::Inverse(inverse, dp.cameraProjection);
  Float3 corners[8];
  for (int i = 0; i < 8; ++i) {
    const float c[4] = {(i & 1) ? 1.0f : -1.0f, (i & 2) ? 1.0f : -1.0f, (i & 4) ? dp.zFar : dp.zNear, 1.0f};
    float w[4];
    for (int col = 0; col < 4; ++col) {
      w[col] = c[0] * inverse.m[0][col] + c[1] * inverse.m[1][col] + c[2] * inverse.m[2][col] + c[3] * inverse.m[3][col];
    }
    corners[i] = Float3(w[0] / w[3], w[1] / w[3], w[2] / w[3]);
  }
  const bool leftHanded = coordinateSystem == 0;
  for (int k = 0; k < PY_FRUSTUM_PLANES; ++k) {
    const int a = kPlaneCorners[k][leftHanded ? 2 : 0];
    const int b = kPlaneCorners[k][1];
    const int c = kPlaneCorners[k][leftHanded ? 0 : 2];
    Float3 ab, ac, n;
    Float3::Sub(ab, corners[b], corners[a]);
    Float3::Sub(ac, corners[c], corners[a]);
    Float3::Cross(n, ab, ac);
    n.MultiplyAssign(RsqrtEstimate(Float3::Dot(n, n)));
    planes[k].normal = n;
    planes[k].distance = Float3::Dot(corners[a], n);
  }
}

}  // namespace Pyrelith
