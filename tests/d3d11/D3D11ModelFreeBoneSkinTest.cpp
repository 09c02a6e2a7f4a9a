// Free-bone lists on Direct3D 11 are skinned on the CPU once per draw of their mesh: the toon
// outline pass reuses what the normal pass uploaded, and the list's vertex copy is made once and kept
// until the list is released.

#include <gtest/gtest.h>

#include "ModelPicture.h"
#include "QnModelD3D11.h"

using namespace frontendtest;
using namespace frontendtest::modelpicture;

namespace {

using D3D11ModelFreeBoneSkin = ModelPicture;

TEST_F(D3D11ModelFreeBoneSkin, TheOutlinePassReusesTheNormalPassSkinning) {
  UqMv1::Builder b;
  const int root = b.AddFrame("root");
  const int bone = b.AddFrame("bone", root);
  const int material = b.AddMaterial("toon", UqMv1::Rgbaf{1, 1, 1, 1});
  UqMv1::Material &toon = b.model.materials[material];
  toon.hasToon = true;
  toon.toon.type = 2;
  toon.toon.outlineWidth = 9;
  toon.toon.outlineColor = {0, 1, 0, 1};
  // A cube with smoothed corner normals, every corner on both bones, wound as AddSmoothCube does.
  const float s = 30;
  std::vector<UqMv1::BuildVertex> corners(8);
  for (int i = 0; i < 8; ++i) {
    const float x = (i & 1) ? s : -s, y = (i & 2) ? s : -s, z = (i & 4) ? s : -s;
    const float n = 1.0f / std::sqrt(3.0f);
    corners[i].position = {x, y, z};
    corners[i].normal = {x > 0 ? n : -n, y > 0 ? n : -n, z > 0 ? n : -n};
    corners[i].bones = {{root, 0.25f}, {bone, 0.75f}};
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
  UqMv1::MeshOptions options;
  options.vertexType = 3;
  b.AddMesh(root, material, corners, faces, options);
  // Every corner carries the outline.
  for (UqMv1::MeshVertex &v : b.Finish().frames[root].meshes[0].vertices) v.toonOutlineScale = 1;
  const int model = Keep(Load(b, "freebonetoon.mv1"));
  ASSERT_GE(model, 0);
  MV1_BASE_MODEL *base = MV1_GetModel(model)->Base;
  ASSERT_EQ(1, base->TriangleListCount);
  MV1_BASE_TRIANGLE_LIST *list = &base->TriangleLists[0];
  ASSERT_EQ(MV1_VERTEX_TYPE_SKIN_FREEBONE, list->VertexType);
  ASSERT_GT(list->ToonOutlineIndexCount, 0);
  const MV1_D3D11_LIST_DATA *place = MV1_D3D11_ListData(list);
  ASSERT_NE(nullptr, place);

  for (int draw = 1; draw <= 2; ++draw) {
    SCOPED_TRACE(draw);
    const int64_t skinned = g_MV1D3D11.CpuSkinCount;
    Clear(0, 0, 0, 255);
    ASSERT_EQ(0, MV1RenderModel(model));
    EXPECT_EQ(skinned + 1, g_MV1D3D11.CpuSkinCount);
    EXPECT_EQ(1, place->CpuSkinDone);
    ASSERT_NE(nullptr, place->CpuSkinVertices);
    // The outline pass drew too: its ring shows beside the cube.
    EXPECT_EQ(0, CheckRect(Screen(), s + 1, -20, s + 9 / std::sqrt(3.0) - 1, 20, Rgba{0, 255, 0, 255}, 3, "outline east"));
  }
  // The list's release drops the copy; the next draw makes it again.
  ASSERT_EQ(0, MV1_D3D11_TerminateTriangleList(list));
  EXPECT_EQ(nullptr, place->CpuSkinVertices);
  const int64_t skinned = g_MV1D3D11.CpuSkinCount;
  ASSERT_EQ(0, MV1RenderModel(model));
  EXPECT_EQ(skinned + 1, g_MV1D3D11.CpuSkinCount);
  EXPECT_NE(nullptr, place->CpuSkinVertices);
}

}  // namespace
