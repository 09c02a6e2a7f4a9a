// Frustum planes and the per-node depth clip against clip-space tests worked out in the test: a point
// is inside the view when its projected coordinates lie in [-1, 1] x [-1, 1] x [zNear, zFar].

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "PyCulling.h"

using namespace Pyrelith;

namespace {

struct Camera {
  const char *name;
  bool leftHanded;
  bool perspective;
  Float3 eye, at;
};

// View matrix (row vectors) looking from eye to at with +y up, for either handedness.
Float4x4 ViewMatrix(const Camera &c) {
  const double fx = c.at.x - c.eye.x, fy = c.at.y - c.eye.y, fz = c.at.z - c.eye.z;
  const double fl = std::sqrt(fx * fx + fy * fy + fz * fz);
  double z[3] = {fx / fl, fy / fl, fz / fl};
  if (!c.leftHanded) z[0] = -z[0], z[1] = -z[1], z[2] = -z[2];
  // x = up x z, y = z x x
  double x[3] = {1.0 * z[2] - 0.0 * z[1], 0.0 * z[0] - 0.0 * z[2], 0.0 * z[1] - 1.0 * z[0]};
  const double xl = std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
  for (double &v : x) v /= xl;
  const double y[3] = {z[1] * x[2] - z[2] * x[1], z[2] * x[0] - z[0] * x[2], z[0] * x[1] - z[1] * x[0]};
  const double e[3] = {c.eye.x, c.eye.y, c.eye.z};
  Float4x4 m;
  for (int i = 0; i < 3; ++i) {
    m.m[i][0] = float(x[i]);
    m.m[i][1] = float(y[i]);
    m.m[i][2] = float(z[i]);
    m.m[i][3] = 0;
  }
  m.m[3][0] = float(-(x[0] * e[0] + x[1] * e[1] + x[2] * e[2]));
  m.m[3][1] = float(-(y[0] * e[0] + y[1] * e[1] + y[2] * e[2]));
  m.m[3][2] = float(-(z[0] * e[0] + z[1] * e[1] + z[2] * e[2]));
  m.m[3][3] = 1;
  return m;
}

// Depth 0 at the near plane (1) and 1 at the far plane (50); 90 degrees wide, aspect 1, or an
// orthographic box 8 wide.
Float4x4 Projection(const Camera &c) {
  const float n = 1, f = 50;
  Float4x4 p;
  for (auto &row : p.m) row[0] = row[1] = row[2] = row[3] = 0;
  const float s = c.leftHanded ? 1.0f : -1.0f;  // right-handed views look down -z
  if (c.perspective) {
    p.m[0][0] = 1;
    p.m[1][1] = 1;
    p.m[2][2] = s * f / (f - n);
    p.m[2][3] = s;
    p.m[3][2] = -n * f / (f - n);
  } else {
    p.m[0][0] = 2.0f / 8;
    p.m[1][1] = 2.0f / 8;
    p.m[2][2] = s / (f - n);
    p.m[3][2] = -n / (f - n);
    p.m[3][3] = 1;
  }
  return p;
}

Float4x4 Multiply(const Float4x4 &a, const Float4x4 &b) {
  Float4x4 r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      double v = 0;
      for (int k = 0; k < 4; ++k) v += double(a.m[i][k]) * b.m[k][j];
      r.m[i][j] = float(v);
    }
  return r;
}

// +1 inside, -1 outside, 0 too near a face to call.
int ClipSide(const Float4x4 &vp, const Float3 &p) {
  double c[4];
  for (int j = 0; j < 4; ++j) c[j] = p.x * double(vp.m[0][j]) + p.y * double(vp.m[1][j]) + p.z * double(vp.m[2][j]) + vp.m[3][j];
  if (c[3] <= 1e-6) return -1;  // behind a perspective camera
  const double x = c[0] / c[3], y = c[1] / c[3], z = c[2] / c[3];
  const double margin = std::min({1 - std::fabs(x), 1 - std::fabs(y), z, 1 - z});
  if (std::fabs(margin) < 0.01) return 0;
  return margin > 0 ? 1 : -1;
}

const Camera kCameras[] = {
    {"left-handed perspective", true, true, {0, 0, 0}, {0, 0, 1}},
    {"left-handed perspective, turned", true, true, {3, 2, -4}, {-5, 1, 6}},
    {"right-handed perspective", false, true, {0, 0, 0}, {0, 0, -1}},
    {"right-handed perspective, turned", false, true, {-2, 5, 1}, {4, -1, -9}},
    {"left-handed orthographic", true, false, {1, 1, 1}, {2, 1, 9}},
    {"right-handed orthographic", false, false, {1, -1, 0}, {1, -1, -9}},
};

TEST(Culling, PointsAgainstTheFrustumMatchTheClipSpaceTestForEveryCamera) {
  std::mt19937 rng(1234);
  for (const Camera &c : kCameras) {
    // Around the view: along it from behind the camera to past the far plane, and across it a
    // little wider than the view (orthographic boxes are 8 wide).
    const float across = c.perspective ? 60.0f : 6.0f;
    std::uniform_real_distribution<float> u(-across, across), along(-10, 60);
    const Float3 f(c.at.x - c.eye.x, c.at.y - c.eye.y, c.at.z - c.eye.z);
    const float fl = Float3::Length(f);
    SCOPED_TRACE(c.name);
    DrawParameter dp;
    dp.cameraProjection = Multiply(ViewMatrix(c), Projection(c));
    dp.zNear = 0;
    dp.zFar = 1;
    FrustumPlane planes[PY_FRUSTUM_PLANES];
    BuildFrustumPlanes(dp, c.leftHanded ? 0 : 1, planes);
    int inside = 0, outside = 0;
    for (int i = 0; i < 20000; ++i) {
      const float d = along(rng) / fl;
      const Float3 p(c.eye.x + f.x * d + u(rng), c.eye.y + f.y * d + u(rng), c.eye.z + f.z * d + u(rng));
      const int side = ClipSide(dp.cameraProjection, p);
      if (side == 0) continue;
      EXPECT_EQ(IsSphereOutsideFrustum(planes, p, 0), side < 0) << p.x << " " << p.y << " " << p.z;
      (side > 0 ? inside : outside) += 1;
    }
    EXPECT_GT(inside, 100);
    EXPECT_GT(outside, 100);
  }
}

TEST(Culling, SpheresReachingIntoTheBoxAreKeptAndEqualDepthsCullNothing) {
  // Orthographic, left-handed, from (1, 1, 1) along +z: the box is x in [-3, 5], y in [-3, 5], z in [2, 51].
  const Camera c = kCameras[4];
  DrawParameter dp;
  dp.cameraProjection = Multiply(ViewMatrix({c.name, true, false, {1, 1, 1}, {1, 1, 9}}), Projection(c));
  FrustumPlane planes[PY_FRUSTUM_PLANES];
  BuildFrustumPlanes(dp, 0, planes);
  struct Case {
    Float3 center;
    float radius;
    bool outside;
  } cases[] = {
      {{6, 1, 10}, 0.9f, true},   {{6, 1, 10}, 1.1f, false}, {{-4, 1, 10}, 0.9f, true}, {{1, 5.5f, 10}, 0.6f, false},
      {{1, 1, 1}, 0.9f, true},    {{1, 1, 1}, 1.1f, false},  {{1, 1, 53}, 1.9f, true},  {{1, 1, 53}, 2.1f, false},
      {{1, 1, 20}, 0.0f, false},
  };
  for (const Case &k : cases) {
    EXPECT_EQ(IsSphereOutsideFrustum(planes, k.center, k.radius), k.outside)
        << k.center.x << " " << k.center.y << " " << k.center.z << " r " << k.radius;
  }
  dp.zFar = dp.zNear;
  BuildFrustumPlanes(dp, 0, planes);
  for (const Case &k : cases) EXPECT_FALSE(IsSphereOutsideFrustum(planes, k.center, k.radius));
}

TEST(Culling, NodeDepthClipUsesTheOriginAlongTheViewDirection) {
  DrawParameter dp;
  dp.cameraPosition = Float3(0, 0, -10);
  dp.cameraFrontDirection = Float3(0, 0, 1);
  EXPECT_TRUE(IsBeyondDrawDepth(100, Vec3f(5, 7, 140), dp));    // 150 in front
  EXPECT_FALSE(IsBeyondDrawDepth(100, Vec3f(5, 7, 40), dp));    // 50 in front
  EXPECT_FALSE(IsBeyondDrawDepth(100, Vec3f(0, 0, -300), dp));  // behind the camera
  EXPECT_FALSE(IsBeyondDrawDepth(3.4028235e38f, Vec3f(0, 0, 1e30f), dp));
  EXPECT_FLOAT_EQ(ViewDepth(dp, Vec3f(3, 4, 10)), 20.0f);
}

}  // namespace
