// A PMX model and the VMD motion beside it, both written here from the file layouts, loaded through
// the library's model load (importer, motion bake, conversion) and drawn on the Direct3D 11 device by
// an orthographic camera straight above the origin (one world unit a pixel, screen up is world +z).
// The reference is the geometry projected here on the CPU: the quad on the root bone stays, the quad
// on the turned bone is turned and moved by the motion's pose at the time asked for (rotation about Y
// from the key quaternions, translation from the key positions, both linear between the keys). Its
// bone rows reach the device through discarding maps.

#include <gtest/gtest.h>

#include <windows.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "../model/MmdWriter.h"
#include "D3D11CallCounter.h"
#include "D3D11FrontEnd.h"
#include "FileBytes.h"
#include "QnBase.h"
#include "QnChar.h"
#include "QnModel.h"
#include "Quenra.h"

using namespace d3d11test;

namespace {

constexpr double kPi = 3.14159265358979323846;

struct Corner {
  double x, z;
};

// A quad in the plane y = 0 facing up, corners counter-clockwise seen from above.
std::array<Corner, 4> Square(double cx, double cz, double h) {
  return {Corner{cx - h, cz - h}, Corner{cx + h, cz - h}, Corner{cx + h, cz + h}, Corner{cx - h, cz + h}};
}

// The model: quad A on the root bone, quad B on bone "turn" whose head is at its centre.
UqMmd::Pmx QuadsPmx() {
  using namespace UqMmd;
  Pmx m;
  auto add = [&](const std::array<Corner, 4> &q, int bone) {
    const uint32_t first = uint32_t(m.vertices.size());
    for (const Corner &c : q) {
      PmxVertex v;
      v.pos[0] = float(c.x);
      v.pos[2] = float(c.z);
      v.bones[0] = bone;
      m.vertices.push_back(v);
    }
    for (uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u}) m.indices.push_back(first + i);
  };
  add(Square(-80, 0, 30), 0);
  add(Square(60, 0, 30), 1);
  PmxMaterial mat;
  mat.name = u"white";
  mat.ambient[0] = mat.ambient[1] = mat.ambient[2] = 0.5f;
  mat.flags = 0x01;  // both sides: the test does not depend on the winding convention
  mat.sharedToon = 0;
  mat.toon = -1;  // no toon texture
  mat.faceVertexCount = uint32_t(m.indices.size());
  m.materials = {mat};
  PmxBone root, turn;
  root.name = u"root";
  turn.name = u"turn";
  turn.parent = 0;
  turn.pos[0] = 60;
  m.bones = {root, turn};
  return m;
}

// The motion: bone "turn" from rest at frame 0 to 30 degrees about Y and 20 along +z at frame 10.
UqMmd::Vmd TurnVmd() {
  UqMmd::Vmd v;
  UqMmd::VmdBoneKey k0, k10;
  k0.name = k10.name = "turn";
  k10.frame = 10;
  k10.pos[2] = 20;
  k10.rot[1] = float(std::sin(kPi / 12));
  k10.rot[3] = float(std::cos(kPi / 12));
  v.bones = {k0, k10};
  return v;
}

// Quad B at time t (frames): each corner relative to the bone's head turned by the slerped key
// rotation (row vector times the quaternion's matrix), then moved by the head and the key position.
std::array<Corner, 4> TurnedSquare(double t) {
  const double f = t / 10.0;
  const double half = f * kPi / 12;  // slerp between identity and 30 degrees about Y: angle f * 30
  const double y = std::sin(half), w = std::cos(half);
  const double m00 = 1 - 2 * y * y, m02 = -2 * y * w, m20 = 2 * y * w, m22 = 1 - 2 * y * y;
  std::array<Corner, 4> q = Square(0, 0, 30);
  for (Corner &c : q) {
    const double x = c.x * m00 + c.z * m20, z = c.x * m02 + c.z * m22;
    c = Corner{x + 60, z + 20 * f};
  }
  return q;
}

// Signed distance of a point to a convex quad (positive inside, whichever the winding).
double InsideBy(const std::array<Corner, 4> &q, double x, double z) {
  double area = 0;
  for (int i = 0; i < 4; ++i) area += q[i].x * q[(i + 1) % 4].z - q[(i + 1) % 4].x * q[i].z;
  const double sign = area > 0 ? 1 : -1;
  double d = 1e30;
  for (int i = 0; i < 4; ++i) {
    const Corner a = q[i], b = q[(i + 1) % 4];
    const double ex = b.x - a.x, ez = b.z - a.z, l = std::sqrt(ex * ex + ez * ez);
    d = std::min(d, sign * (ex * (z - a.z) - ez * (x - a.x)) / l);
  }
  return d;
}

class D3D11PmxModel : public FrontEnd {
 protected:
  void SetUp() override {
    FrontEnd::SetUp();
    if (HasFailure()) return;
    Char_SetupDefaultFormats();
    Base_InitSinTable();
    ASSERT_EQ(0, MV1InitializeModule());
    ASSERT_EQ(0, SetDrawTargetGraph(GRAPHICS_SCREEN_BACK));
    LookDown(500);
    ASSERT_EQ(0, SetDepthTest3D(1));
    ASSERT_EQ(0, SetDepthWrite3D(1));
    ASSERT_EQ(0, SetDefaultLightEnable(0));
    light = CreateDirectionalLight(VEC3F{0, -1, 0});
    ASSERT_GE(light, 0);
    ASSERT_EQ(0, SetLightHandleDiffuseColor(light, COLOR_RGBAF{0.75f, 0.75f, 0.75f, 0}));
    ASSERT_EQ(0, SetLightHandleAmbientColor(light, COLOR_RGBAF{0.2f, 0.2f, 0.2f, 0}));
    CreateDirectoryW(L"pmxdraw", nullptr);
  }
  void TearDown() override {
    if (model >= 0) MV1DestroyModel(model);
    MV1ShutdownModule();
    DeleteFileW(L"pmxdraw\\model.pmx");
    DeleteFileW(L"pmxdraw\\model000.vmd");
    RemoveDirectoryW(L"pmxdraw");
    FrontEnd::TearDown();
  }
  int model = -1;
  int light = -1;
};

TEST_F(D3D11PmxModel, LoadedAndAnimatedModelCoversItsProjectedQuads) {
  filebytes::WriteBytes("pmxdraw\\model.pmx", UqMmd::WritePmx(QuadsPmx()));
  filebytes::WriteBytes("pmxdraw\\model000.vmd", UqMmd::WriteVmd(TurnVmd()));
  model = MV1LoadModelFile("pmxdraw\\model.pmx");
  ASSERT_GE(model, 0);
  ASSERT_EQ(0, MV1BindAnim(model, 0, -1, 0));
  const std::array<Corner, 4> still = Square(-80, 0, 30);
  for (double t : {0.0, 5.0, 10.0}) {
    SCOPED_TRACE(t);
    ASSERT_EQ(0, MV1SetBoundAnimTime(model, 0, float(t)));
    Clear(0, 0, 0, 255);
    ASSERT_EQ(0, MV1RenderModel(model));
    const std::vector<Rgba> screen = Screen();
    ASSERT_EQ(size_t(kScreenWidth) * kScreenHeight, screen.size());
    const std::array<Corner, 4> turned = TurnedSquare(t);
    // Pixel centres more than 1.5 units inside a quad must be drawn, more than 1.5 outside both
    // must keep the background; the band between is the edge's rasterisation.
    int missing = 0, stray = 0, inside = 0;
    for (int py = 0; py < kScreenHeight; ++py) {
      for (int px = 0; px < kScreenWidth; ++px) {
        const double x = px + 0.5 - kScreenWidth / 2.0, z = kScreenHeight / 2.0 - (py + 0.5);
        const double d = std::max(InsideBy(still, x, z), InsideBy(turned, x, z));
        const Rgba &c = screen[size_t(py) * kScreenWidth + px];
        const bool drawn = c.r + c.g + c.b > 60;
        if (d > 1.5) {
          ++inside;
          if (!drawn) ++missing;
        } else if (d < -1.5 && (c.r | c.g | c.b) != 0) {
          ++stray;
        }
      }
    }
    EXPECT_GT(inside, 2 * 55 * 55);
    EXPECT_EQ(0, missing);
    EXPECT_EQ(0, stray);
  }
  // Another pose's bone rows reach the device through a discarding map, not UpdateSubresource (which
  // Wine's Direct3D makes wait for its command thread at every skinned draw).
  d3d11test::InstallCallCounter(g_DirectXAPI.Context);
  d3d11test::ResetCallCounts();
  ASSERT_EQ(0, MV1SetBoundAnimTime(model, 0, 7.0f));
  ASSERT_EQ(0, MV1RenderModel(model));
  FlushPendingDraws();
  EXPECT_GE(d3d11test::CallCount(d3d11test::kMapDiscard), 1);
  EXPECT_EQ(d3d11test::CallCount(d3d11test::kUpdateSubresource), 0);
  d3d11test::RemoveCallCounter(g_DirectXAPI.Context);
}

}  // namespace
