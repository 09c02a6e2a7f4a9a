// The scene of the shared model pictures (ModelPictureTest.cpp) and of the back ends' own model
// tests: models written by the .mv1 writer in tools/, loaded by the library and
// seen by an orthographic camera straight above the origin (one world unit a pixel, screen up is
// world +z), lit by one directional light straight down.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "FileBytes.h"
#include "FrontEndTest.h"
#include "ModelBackEnd.h"
#include "QnBase.h"
#include "QnChar.h"
#include "QnGraphicsSetting.h"
#include "QnGraphicsWin.h"
#include "QnModel.h"
#include "Quenra.h"
#include "UqMv1.h"
#include "UqMv1Builder.h"

namespace frontendtest {

namespace modelpicture {

constexpr float kCameraHeight = 500;

// A quad in the plane y = height facing up, centred at (cx, cz), half size h.
inline void AddQuad(UqMv1::Builder &b, int frame, int material, float cx, float cz, float h, float height,
             const std::vector<std::pair<int, float>> &bones = {}) {
  std::vector<UqMv1::BuildVertex> v(4);
  for (int i = 0; i < 4; ++i) {
    v[i].position = {cx + ((i & 1) ? h : -h), height, cz + ((i & 2) ? h : -h)};
    v[i].normal = {0, 1, 0};
    v[i].bones = bones;
  }
  b.AddMesh(frame, material, v, {0, 2, 1, 1, 2, 3});
}

// A cube of half size s centred at the origin with smoothed corner normals, each face wound as the
// upward quads (its two edge directions u, w with u x w = -n), so that the outside is the front.
inline void AddSmoothCube(UqMv1::Builder &b, int root, int material, float s) {
  std::vector<UqMv1::BuildVertex> v(8);
  for (int i = 0; i < 8; ++i) {
    const float x = (i & 1) ? s : -s, y = (i & 2) ? s : -s, z = (i & 4) ? s : -s;
    v[i].position = {x, y, z};
    const float n = 1.0f / std::sqrt(3.0f);
    v[i].normal = {x > 0 ? n : -n, y > 0 ? n : -n, z > 0 ? n : -n};
  }
  std::vector<int> faces;
  for (int axis = 0; axis < 3; ++axis) {
    for (int sign : {-1, 1}) {
      const int u = sign > 0 ? (axis + 2) % 3 : (axis + 1) % 3, w = sign > 0 ? (axis + 1) % 3 : (axis + 2) % 3;
      int corner[4];
      for (int i = 0; i < 4; ++i) {
        int bits = sign > 0 ? (1 << axis) : 0;
        if (i & 1) bits |= 1 << u;
        if (i & 2) bits |= 1 << w;
        corner[i] = bits;
      }
      for (int i : {0, 2, 1, 1, 2, 3}) faces.push_back(corner[i]);
    }
  }
  b.AddMesh(root, material, v, faces);
}

inline std::string WriteModel(UqMv1::Builder &b, const std::string &name) {
  const std::vector<uint8_t> bytes = UqMv1::Write(b.Finish());
  filebytes::WriteBytes(name, bytes);
  return name;
}

inline int Load(UqMv1::Builder &b, const std::string &name) { return MV1LoadModelFile(WriteModel(b, name).c_str()); }
inline int LoadModel(const UqMv1::Model &model, const std::string &name) {
  filebytes::WriteBytes(name, UqMv1::Write(model));
  return MV1LoadModelFile(name.c_str());
}

// The builder's vertices carry no outline: a toon outline is drawn over the vertices given one.
inline void OutlineEveryVertex(UqMv1::Model &model) {
  for (UqMv1::Frame &frame : model.frames)
    for (UqMv1::Mesh &mesh : frame.meshes)
      for (UqMv1::MeshVertex &v : mesh.vertices) v.toonOutlineScale = 1;
}

class ModelPicture : public FrontEnd {
 protected:
  bool SharesFrontEnd() const override { return !CaseIsOneOf({"DrawsTheSameAfterTheDeviceIsMadeAgain"}); }
  void SetUp() override {
    FrontEnd::SetUp();
    if (HasFailure()) return;
    // The library's start-up brings the model module up after the graphics.
    Char_SetupDefaultFormats();
    ASSERT_EQ(0, MV1InitializeModule());
    ASSERT_EQ(1, g_MV1Module.Ready);
    ASSERT_EQ(0, SetDrawTargetGraph(GRAPHICS_SCREEN_BACK));
    LookDown(kCameraHeight);
    ASSERT_EQ(0, SetDepthTest3D(1));
    ASSERT_EQ(0, SetDepthWrite3D(1));
    ASSERT_EQ(0, SetDefaultLightEnable(0));
    // Straight down, so a face looking up has a Lambert factor of 1.
    light = CreateDirectionalLight(VEC3F{0, -1, 0});
    ASSERT_GE(light, 0);
    ASSERT_EQ(0, SetLightHandleDiffuseColor(light, COLOR_RGBAF{0.75f, 0.75f, 0.75f, 0}));
    ASSERT_EQ(0, SetLightHandleAmbientColor(light, COLOR_RGBAF{0.2f, 0.2f, 0.2f, 0}));
  }
  void TearDown() override {
    for (int m : models) MV1DestroyModel(m);
    MV1ShutdownModule();
    SetDrawFogEnable(0);
    SetPerPixelLighting(false);
    FrontEnd::TearDown();
  }

  int Keep(int model) {
    if (model >= 0) models.push_back(model);
    return model;
  }

  // A white quad of half size 15 at the origin, without ambient, loaded for pack drawing.
  int LoadPackDrawnQuad(const std::string &name) {
    UqMv1::Builder b;
    const int root = b.AddFrame("root");
    const int material = b.AddMaterial("plain", UqMv1::Rgbaf{1, 1, 1, 1});
    b.model.materials[material].ambient = {0, 0, 0, 1};
    AddQuad(b, root, material, 0, 0, 15, 0);
    const int saved = g_MV1Module.Settings.UsePackDraw;
    g_MV1Module.Settings.UsePackDraw = 1;
    const int model = Keep(Load(b, name));
    g_MV1Module.Settings.UsePackDraw = saved;
    return model;
  }

  // The screen pixel of a world point on the ground (x, z).
  static int PixelX(double x) { return int(std::floor(x + kScreenWidth / 2.0)); }
  static int PixelY(double z) { return int(std::floor(kScreenHeight / 2.0 - z)); }

  // Pixels inside the ground rectangle [x0, x1] x [z0, z1] (shrunk by two pixels) that differ from want.
  int CheckRect(const std::vector<Rgba> &screen, double x0, double z0, double x1, double z1, Rgba want, int tolerance,
                const std::string &what) {
    const int px0 = PixelX(x0) + 2, px1 = PixelX(x1) - 2, py0 = PixelY(z1) + 2, py1 = PixelY(z0) - 2;
    return Mismatches(screen, px0, py0, px1 - px0, py1 - py0, [&](int, int) { return want; }, tolerance, what, false);
  }

  std::vector<int> models;
  int light = -1;
};

// Lit colour of a face looking up under the light above: ambient 0.2 x material ambient plus
// 0.75 x material diffuse, clamped.
inline Rgba LitUp(const UqMv1::Rgbaf &diffuse, const UqMv1::Rgbaf &ambient) {
  auto channel = [](double d, double a) { return To8(0.2 * a + 0.75 * d); };
  return Rgba{channel(diffuse.r, ambient.r), channel(diffuse.g, ambient.g), channel(diffuse.b, ambient.b), 255};
}

// The flat pictures' plain material (diffuse 0.8, 0.4, 0.2, ambient 0.5) on a quad of half size h at
// the origin, on a root frame of its own; returns the material. Lit from above it is PlainLitColour().
inline int AddPlainQuad(UqMv1::Builder &b, float h) {
  const int root = b.AddFrame("root");
  const int material = b.AddMaterial("plain", UqMv1::Rgbaf{0.8f, 0.4f, 0.2f, 1.0f});
  b.model.materials[material].ambient = {0.5f, 0.5f, 0.5f, 1.0f};
  AddQuad(b, root, material, 0, 0, h, 0);
  return material;
}
inline Rgba PlainLitColour() { return LitUp({0.8f, 0.4f, 0.2f, 1}, {0.5f, 0.5f, 0.5f, 1}); }

}  // namespace modelpicture

}  // namespace frontendtest
