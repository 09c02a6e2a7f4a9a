// A box over a plane under one directional light, for the shadow-map tests of both back ends: the
// box drawn into a map seen from the light, and the plane's pixels checked against the test's own
// ray cast from each point towards the light (shadowed ones show the ambient part only).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "FrontEndTest.h"
#include "QnColorCode.h"
#include "QnGraphicsLight.h"
#include "QnGraphicsPrimitive3D.h"
#include "QnGraphicsSetting.h"
#include "QnGraphicsShadowMap.h"
#include "Quenra.h"

namespace frontendtest {

// The box that casts the shadow and the light's direction (from the light into the scene).
inline constexpr double kBoxLow[3] = {-30, 40, -30}, kBoxHigh[3] = {30, 100, 30};
inline constexpr double kLight[3] = {0.35, -1.0, 0.25};
inline constexpr double kPlaneHalf = 150;
inline constexpr float kCameraHeight = 500;

// Whether the ray from p towards the light (against the light's direction) meets the box.
inline bool InShadow(double x, double z) {
  const double origin[3] = {x, 0, z};
  double low = 0, high = 1e9;
  for (int axis = 0; axis < 3; ++axis) {
    const double d = -kLight[axis];
    if (std::fabs(d) < 1e-12) {
      if (origin[axis] < kBoxLow[axis] || origin[axis] > kBoxHigh[axis]) return false;
      continue;
    }
    double t0 = (kBoxLow[axis] - origin[axis]) / d, t1 = (kBoxHigh[axis] - origin[axis]) / d;
    if (t0 > t1) std::swap(t0, t1);
    low = std::max(low, t0);
    high = std::min(high, t1);
  }
  return low <= high;
}

// World x and z of a pixel's centre under the downward camera below.
inline void PixelToGround(int px, int py, double *x, double *z) {
  *x = px + 0.5 - kScreenWidth / 2.0;
  *z = kScreenHeight / 2.0 - (py + 0.5);
}

inline VERTEX3D Vertex(float x, float y, float z, float nx, float ny, float nz, uint32_t diffuse) {
  VERTEX3D v = {};
  v.Position = VEC3F{x, y, z};
  v.Normal = VEC3F{nx, ny, nz};
  v.Diffuse = diffuse;
  v.Specular = 0;
  return v;
}

// An axis-aligned box as six faces of two triangles each, normals outward.
inline void DrawBox(const double low[3], const double high[3], uint32_t diffuse) {
  std::vector<VERTEX3D> v;
  std::vector<uint16_t> index;
  const float l[3] = {float(low[0]), float(low[1]), float(low[2])}, h[3] = {float(high[0]), float(high[1]), float(high[2])};
  for (int axis = 0; axis < 3; ++axis) {
    for (int side = 0; side < 2; ++side) {
      const int u = (axis + 1) % 3, w = (axis + 2) % 3;
      const uint16_t base = uint16_t(v.size());
      for (int corner = 0; corner < 4; ++corner) {
        float p[3], n[3] = {0, 0, 0};
        p[axis] = side ? h[axis] : l[axis];
        p[u] = (corner & 1) ? h[u] : l[u];
        p[w] = (corner & 2) ? h[w] : l[w];
        n[axis] = side ? 1.0f : -1.0f;
        v.push_back(Vertex(p[0], p[1], p[2], n[0], n[1], n[2], diffuse));
      }
      for (uint16_t i : {0, 1, 2, 2, 1, 3}) index.push_back(uint16_t(base + i));
    }
  }
  ASSERT_EQ(0, DrawIndexedVertices3D(v.data(), int(v.size()), index.data(), int(index.size()), PRIMITIVE_TRIANGLELIST,
                                     DRAW_VERTICES_NO_GRAPH, 1));
}

inline void DrawPlane(uint32_t diffuse) {
  const float s = float(kPlaneHalf);
  const VERTEX3D v[4] = {Vertex(-s, 0, -s, 0, 1, 0, diffuse), Vertex(s, 0, -s, 0, 1, 0, diffuse),
                         Vertex(-s, 0, s, 0, 1, 0, diffuse), Vertex(s, 0, s, 0, 1, 0, diffuse)};
  const uint16_t index[6] = {0, 2, 1, 1, 2, 3};
  ASSERT_EQ(0, DrawIndexedVertices3D(v, 4, index, 6, PRIMITIVE_TRIANGLELIST, DRAW_VERTICES_NO_GRAPH, 1));
}

class ShadowScene : public SharedFrontEnd {
 protected:
  void SetUp() override {
    FrontEnd::SetUp();
    if (HasFailure()) return;
    ASSERT_EQ(0, SetDrawTargetGraph(GRAPHICS_SCREEN_BACK));
    LookDown(kCameraHeight);
    ASSERT_EQ(0, SetDepthTest3D(1));
    ASSERT_EQ(0, SetDepthWrite3D(1));
    ASSERT_EQ(0, SetDefaultLightEnable(0));
    light = CreateDirectionalLight(VEC3F{float(kLight[0]), float(kLight[1]), float(kLight[2])});
    ASSERT_GE(light, 0);
    ASSERT_EQ(0, SetLightHandleDiffuseColor(light, COLOR_RGBAF{0.8f, 0.8f, 0.8f, 0}));
    ASSERT_EQ(0, SetLightHandleAmbientColor(light, COLOR_RGBAF{0.3f, 0.3f, 0.3f, 0}));
    MATERIAL_PARAM m = {{1, 1, 1, 1}, {1, 1, 1, 1}, {0, 0, 0, 0}, {0, 0, 0, 0}, 10};
    ASSERT_EQ(0, SetDrawMaterialParam(m));
  }
  void TearDown() override {
    SetPerPixelLighting(false);
    FrontEnd::TearDown();
  }

  // The map of the box, seen from the light over the plane's box of the world.
  int MakeMap(int blur = 0) {
    const int map = CreateShadowMap(512, 512);
    EXPECT_GE(map, 0);
    if (blur > 0) {
      EXPECT_EQ(0, SetShadowMapBlurParam(map, blur));
    }
    EXPECT_EQ(0, SetShadowMapLightVector(map, VEC3F{float(kLight[0]), float(kLight[1]), float(kLight[2])}));
    EXPECT_EQ(0, SetShadowMapCoverArea(map, VEC3F{-160, -10, -160}, VEC3F{160, 110, 160}));
    EXPECT_EQ(0, BeginShadowMapDraw(map));
    DrawBox(kBoxLow, kBoxHigh, MakeColorCode(255, 255, 255));
    EXPECT_EQ(0, EndShadowMapDraw());
    return map;
  }

  // Plane pixels against the ray cast: shadowed ones show the ambient part only.
  void CheckPlane(const char *what) {
    const std::vector<Rgba> screen = Screen();
    ASSERT_EQ(screen.size(), size_t(kScreenWidth * kScreenHeight));
    // Lambert of the plane (normal +y) under the light; the plane's diffuse colour is 200 in every
    // channel, the ambient part (light 0.3 times material 1) does not take it.
    const double length = std::sqrt(kLight[0] * kLight[0] + kLight[1] * kLight[1] + kLight[2] * kLight[2]);
    const double lambert = -kLight[1] / length;
    const int litValue = To8(std::min(1.0, 0.3 + 0.8 * lambert * 200 / 255.0));
    const int shadowValue = To8(0.3);
    int bad = 0, shadowed = 0, lit = 0;
    for (int py = 1; py + 1 < kScreenHeight; ++py) {
      for (int px = 1; px + 1 < kScreenWidth; ++px) {
        double x, z;
        PixelToGround(px, py, &x, &z);
        if (std::fabs(x) > kPlaneHalf - 2 || std::fabs(z) > kPlaneHalf - 2) continue;
        if (std::fabs(x) < 33 && std::fabs(z) < 33) continue;  // under the box, seen from above
        const bool shadow = InShadow(x, z);
        bool edge = false;
        for (int dy = -2; dy <= 2 && !edge; ++dy) {
          for (int dx = -2; dx <= 2 && !edge; ++dx) edge = InShadow(x + dx, z - dy) != shadow;
        }
        if (edge) continue;
        (shadow ? shadowed : lit) += 1;
        const int want = shadow ? shadowValue : litValue;
        const Rgba got = screen[size_t(py) * kScreenWidth + px];
        if (!Near(Rgba{got.r, got.g, got.b, 255}, Rgba{want, want, want, 255}, 4) && ++bad <= 4) {
          ADD_FAILURE() << what << " at " << px << "," << py << (shadow ? " (shadow)" : " (lit)") << ": got "
                        << Describe(got) << " want " << want;
        }
      }
    }
    EXPECT_EQ(bad, 0) << what;
    EXPECT_GT(shadowed, 800) << "the shadow must fall on the plane";
    EXPECT_GT(lit, 20000);
  }

  int light = -1;
};

}  // namespace frontendtest
