// A toon list of free-bone vertices drawn on the fixed-function road: its vertices may use any of
// the frame's skin bones, so a scaled one among them must renormalise the normals that the toon
// coordinate is lit from, as it does for the 4- and 8-bone lists that name their bones; a pack copy
// renormalises by its own bones.

#include <cmath>

#include "ModelPicture.h"
#include "QnModelD3D9.h"

using namespace frontendtest;
using namespace frontendtest::modelpicture;

namespace {

// A bone's user matrix at half size.
const MAT4F kHalfSize = {{{0.5f, 0, 0, 0}, {0, 0.5f, 0, 0}, {0, 0, 0.5f, 0}, {0, 0, 0, 1}}};

class ModelD3D9FreeBone : public ModelPicture {
 protected:
  void TearDown() override {
    g_MV1D3D9.ForceFixedFunction = 0;
    ModelPicture::TearDown();
  }

  // A toon quad facing the light above, every corner on one bone (frame 1), its list of the given
  // vertex type; pack-drawn when asked. The model's handle, or -1.
  int LoadToonQuad(int vertexType, const char *file, bool pack) {
    UqMv1::Builder b;
    const int root = b.AddFrame("root");
    const int bone = b.AddFrame("bone", root);
    const int material = b.AddMaterial("toon", UqMv1::Rgbaf{1, 1, 1, 1});
    UqMv1::Material &m = b.model.materials[material];
    m.hasToon = true;
    m.toon.type = 2;
    m.toon.specularGradBlendType = 0;
    m.toon.diffuseGradBlendType = 0;
    std::vector<UqMv1::BuildVertex> v(4);
    for (int i = 0; i < 4; ++i) {
      v[i].position = {(i & 1) ? 40.0f : -40.0f, 0, (i & 2) ? 40.0f : -40.0f};
      v[i].normal = {0, 1, 0};
      v[i].bones = {{bone, 1.0f}};
    }
    UqMv1::MeshOptions options;
    options.vertexType = vertexType;
    b.AddMesh(root, material, v, {0, 2, 1, 1, 2, 3}, options);
    const int saved = g_MV1Module.Settings.UsePackDraw;
    g_MV1Module.Settings.UsePackDraw = pack ? 1 : 0;
    const int model = Keep(Load(b, file));
    g_MV1Module.Settings.UsePackDraw = saved;
    return model;
  }

  // Every vertex's toon coordinate as the fixed-function road last wrote it is 1: normals of unit length.
  void ExpectUnitToonCoordinates(MV1_BASE_TRIANGLE_LIST *list) {
    const MV1_D3D9_LIST_DATA *place = MV1_D3D9_ListData(list);
    ASSERT_NE(nullptr, place);
    ASSERT_NE(nullptr, place->FixedFuncVertices);
    for (int k = 0; k < list->VertexCount; ++k) {
      const float *f = reinterpret_cast<const float *>(place->FixedFuncVertices + int64_t(k) * place->FixedFuncVertexStride);
      // Position, normal and colours first (8 floats), then UV set 0, then the toon coordinate.
      EXPECT_NEAR(1.0f, f[8 + 4], 1e-4f) << "vertex " << k;
    }
  }
};

TEST_F(ModelD3D9FreeBone, AScaledBoneRenormalisesTheToonNormals) {
  g_MV1D3D9.ForceFixedFunction = 1;
  const int bone = 1;
  const int model = LoadToonQuad(3, "freebonetoon.mv1", false);
  ASSERT_GE(model, 0);
  MV1_INST_MESH *mesh = &MV1_GetModel(model)->Meshes[0];
  MV1_BASE_TRIANGLE_LIST *list = &mesh->BaseData->TriangleLists[0];
  ASSERT_EQ(MV1_VERTEX_TYPE_SKIN_FREEBONE, list->VertexType);

  // The bone at half size: unnormalised, the normals would light the toon coordinate at one half.
  ASSERT_EQ(0, MV1SetFrameUserMatrix(model, bone, &kHalfSize));
  ASSERT_EQ(0, MV1RenderModel(model));
  (void)Screen();
  ExpectUnitToonCoordinates(list);
}

// On the fixed-function road every queued copy of a pack-drawn toon list is skinned with the copy's
// own bone matrices, so whether its toon normals are renormalised follows the copy's bones, not the
// drawing instance's.
TEST_F(ModelD3D9FreeBone, APackCopyRenormalisesByItsOwnBones) {
  g_MV1D3D9.ForceFixedFunction = 1;
  const int bone = 1;
  const int model = LoadToonQuad(1, "packtoon.mv1", true);
  ASSERT_GE(model, 0);
  MV1_INST_MODEL *instance = MV1_GetModel(model);
  ASSERT_NE(0, instance->Base->UsePackDraw);
  MV1_BASE_TRIANGLE_LIST *list = &instance->Meshes[0].BaseData->TriangleLists[0];
  ASSERT_EQ(MV1_VERTEX_TYPE_SKIN_4BONE, list->VertexType);

  // Two copies queued with the bone at half size; then the instance's own bones are made whole
  // before the batch is drawn.
  ASSERT_EQ(0, MV1SetFrameUserMatrix(model, bone, &kHalfSize));
  ASSERT_EQ(0, MV1RenderModel(model));
  ASSERT_EQ(0, MV1RenderModel(model));
  ASSERT_EQ(2, instance->PackDrawCount);
  for (int j = 0; j < instance->Base->SkinBoneCount; ++j) {
    MATRIX_4X3T &own = instance->SkinBoneMatrices[j];
    for (int r = 0; r < 3; ++r) {
      const float length = std::sqrt(own.m[r][0] * own.m[r][0] + own.m[r][1] * own.m[r][1] + own.m[r][2] * own.m[r][2]);
      ASSERT_GT(length, 0.0f);
      for (int c = 0; c < 3; ++c) own.m[r][c] /= length;
    }
  }
  ASSERT_EQ(0, MV1FlushPendingPackDraw());
  (void)Screen();
  ExpectUnitToonCoordinates(list);
}

}  // namespace
