// The model draw front end without a renderer (the recording back end): the semi-transparency rule
// of a mesh, case by case from the rule's own conditions; the pending pack-draw batch (one instance
// at a time, flushed by another instance, by a full batch and by a flush, the matrices taken at each
// call); hidden and invalid models; combined draw states down the frame hierarchy.

#include <memory>

#include "ModelTestSupport.h"
#include "QnGraphics.h"
#include "QnModelD3D9.h"

namespace {

class ModelDrawTest : public ModelTest {};

TEST_F(ModelDrawTest, SemiTransparencyFollowsEveryCondition) {
  struct Case {
    const char *what;
    void (*change)(MV1_INST_MODEL *m);
    int expected;
  };
  const Case cases[] = {
      {"alpha blend at 255, opaque material", [](MV1_INST_MODEL *) {}, 0},
      {"blend mode 0", [](MV1_INST_MODEL *m) { m->Materials[0].DrawBlendMode = 0; }, 1},
      {"blend mode 2", [](MV1_INST_MODEL *m) { m->Materials[0].DrawBlendMode = 2; }, 1},
      {"blend parameter 254", [](MV1_INST_MODEL *m) { m->Materials[0].DrawBlendParam = 254; }, 1},
      {"override to mode 0", [](MV1_INST_MODEL *m) { m->Meshes[0].BlendModeOverride = 0; }, 1},
      {"override parameter 200", [](MV1_INST_MODEL *m) { m->Meshes[0].BlendParamOverride = 200; }, 1},
      {"diffuse alpha 0.999", [](MV1_INST_MODEL *m) { m->Materials[0].Diffuse.a = 0.999f; }, 1},
      {"opacity 0.5", [](MV1_INST_MODEL *m) { m->Meshes[0].CombinedOpacityRate = 0.5f; }, 1},
      {"diffuse scale alpha 0.5",
       [](MV1_INST_MODEL *m) {
         m->Meshes[0].CombinedUseColorScale = 1;
         m->Meshes[0].CombinedDiffuseScale = {1, 1, 1, 0.5f};
       },
       1},
      {"diffuse scale alpha 0.5 unused",
       [](MV1_INST_MODEL *m) {
         m->Meshes[0].CombinedUseColorScale = 0;
         m->Meshes[0].CombinedDiffuseScale = {1, 1, 1, 0.5f};
       },
       0},
      {"vertex colours with alpha",
       [](MV1_INST_MODEL *m) {
         m->Meshes[0].BaseData->UseVertexDiffuseColor = 1;
         m->Meshes[0].BaseData->VertexAlphaNotOpaque = 1;
       },
       1},
      {"opaque vertex colours ignore the material alpha",
       [](MV1_INST_MODEL *m) {
         m->Meshes[0].BaseData->UseVertexDiffuseColor = 1;
         m->Meshes[0].BaseData->VertexAlphaNotOpaque = 0;
         m->Materials[0].Diffuse.a = 0.5f;
       },
       0},
  };
  for (const Case &c : cases) {
    const int model = MakeModel(WriteMv1(ChainWithOneQuad()));
    ASSERT_GE(model, 0) << c.what;
    MV1_INST_MODEL *m = MV1_GetModel(model);
    // The draw states combined first, so that the case's combined values stay.
    MV1CombineDrawState(nullptr, &m->Meshes[0]);
    c.change(m);
    m->Meshes[0].SemiTransStateValid = 0;
    EXPECT_EQ(c.expected, MV1ResolveMeshTranslucency(model, 0)) << c.what;
    // Cached: a later change without invalidation keeps the answer.
    m->Materials[0].DrawBlendMode = 5;
    EXPECT_EQ(c.expected, MV1ResolveMeshTranslucency(model, 0)) << c.what << " (cached)";
    m->Meshes[0].BaseData->UseVertexDiffuseColor = 0;
    MV1DestroyModel(model);
  }
  EXPECT_EQ(-1, MV1ResolveMeshTranslucency(-1, 0));
  const int model = MakeModel(WriteMv1(ChainWithOneQuad()));
  EXPECT_EQ(-1, MV1ResolveMeshTranslucency(model, 1));
  EXPECT_EQ(-1, MV1ResolveMeshTranslucency(model, -1));
  MV1DestroyModel(model);
}

TEST_F(ModelDrawTest, TheFirstDiffuseTextureDecidesWithItsReplacementFirst) {
  UqMv1::Builder b;
  const int frame = b.AddFrame("f");
  const int texture = b.AddTexture("t", "");
  const int material = b.AddMaterial("M", {1, 1, 1, 1}, texture);
  b.AddMesh(frame, material, {Vtx(0, 0, 0), Vtx(1, 0, 0), Vtx(0, 1, 0)}, {0, 1, 2});
  const int model = MakeModel(WriteMv1(b.Finish()));
  ASSERT_GE(model, 0);
  MV1_INST_MODEL *m = MV1_GetModel(model);
  ASSERT_EQ(1, m->Materials[0].DiffuseLayerCount);
  MV1_INST_TEXTURE &t = m->Textures[0];
  struct Case {
    int baseSemi, baseUser, baseUserSemi, own, ownSemi, user, userSemi, expected;
  };
  const Case cases[] = {
      {0, 0, 0, 0, 0, 0, 0, 0}, {1, 0, 0, 0, 0, 0, 0, 1}, {1, 1, 0, 0, 0, 0, 0, 0}, {0, 1, 1, 0, 0, 0, 0, 1},
      {0, 1, 1, 1, 0, 0, 0, 0}, {0, 0, 0, 1, 1, 0, 0, 1}, {0, 0, 0, 1, 1, 1, 0, 0}, {0, 0, 0, 0, 0, 1, 1, 1},
  };
  for (const Case &c : cases) {
    t.BaseData->SemiTransparent = c.baseSemi;
    t.BaseData->UseUserGraph = c.baseUser;
    t.BaseData->UserGraphSemiTransparent = c.baseUserSemi;
    t.OwnImageLoaded = c.own;
    t.OwnImageSemiTransparent = c.ownSemi;
    t.UseUserGraph = c.user;
    t.UserGraphSemiTransparent = c.userSemi;
    m->Meshes[0].SemiTransStateValid = 0;
    EXPECT_EQ(c.expected, MV1ResolveMeshTranslucency(model, 0))
        << c.baseSemi << c.baseUser << c.baseUserSemi << c.own << c.ownSemi << c.user << c.userSemi;
  }
  t.BaseData->UseUserGraph = 0;
  t.OwnImageLoaded = 0;
  t.UseUserGraph = 0;
  MV1DestroyModel(model);
}

// Every model released at once while one of them waits in the pack batch: the batch forgets it, and
// a later flush draws nothing.
TEST_F(ModelDrawTest, AModelReleasedWhileItsPackDrawWaitsIsForgotten) {
  const int model = MakePackDrawModel(WriteMv1(ChainWithOneQuad()));
  ASSERT_GE(model, 0);
  ASSERT_NE(0, MV1_GetModel(model)->Base->UsePackDraw);
  ASSERT_EQ(0, MV1RenderModel(model));
  ASSERT_EQ(MV1_GetModel(model), g_MV1Module.PendingPackDraw);
  MV1DestroyAllModels();
  EXPECT_EQ(nullptr, MV1_GetModel(model));
  EXPECT_EQ(nullptr, g_MV1Module.PendingPackDraw);
  EXPECT_EQ(0, MV1FlushPendingPackDraw());
}

TEST_F(ModelDrawTest, PackDrawQueuesOneInstanceWithTheMatricesOfEachCall) {
  const int model = MakePackDrawModel(WriteMv1(ChainWithOneQuad()));
  ASSERT_GE(model, 0);
  MV1_INST_MODEL *m = MV1_GetModel(model);
  MV1_BASE_MODEL *base = m->Base;
  ASSERT_NE(0, base->UsePackDraw);
  ASSERT_GT(base->PackDrawMaxCount, 2);
  const int unit = base->PackDrawMatrixUnit;
  for (int i = 0; i < 3; ++i) {
    MAT4F world;
    Mat4F_SetIdentity(&world);
    world.m[3][0] = float(10 * (i + 1));
    ASSERT_EQ(0, MV1SetModelWorldMatrix(model, &world));
    ASSERT_EQ(0, MV1RenderModel(model));
    EXPECT_EQ(m, g_MV1Module.PendingPackDraw);
    EXPECT_EQ(i + 1, m->PackDrawCount);
    // The frame's world matrix of that moment: translation in the fourth column of the first row.
    EXPECT_FLOAT_EQ(float(10 * (i + 1)), m->PackDrawMatrices[i * unit + base->SkinBoneCount].m[0][3]);
  }
  // A second instance of the base: the first instance's batch is drawn before the new one starts.
  const int other = MV1CloneModel(model);
  ASSERT_GE(other, 0);
  MV1_INST_MODEL *o = MV1_GetModel(other);
  ASSERT_EQ(0, MV1RenderModel(other));
  EXPECT_EQ(0, m->PackDrawCount);
  EXPECT_EQ(o, g_MV1Module.PendingPackDraw);
  EXPECT_EQ(1, o->PackDrawCount);
  // A flush draws it and leaves nothing pending.
  EXPECT_EQ(0, MV1FlushPendingPackDraw());
  EXPECT_EQ(nullptr, g_MV1Module.PendingPackDraw);
  EXPECT_EQ(0, o->PackDrawCount);
  EXPECT_EQ(0, MV1FlushPendingPackDraw());
  // A full batch is drawn by the next call, which starts the next batch.
  for (int i = 0; i < base->PackDrawMaxCount; ++i) ASSERT_EQ(0, MV1RenderModel(model));
  EXPECT_EQ(base->PackDrawMaxCount, m->PackDrawCount);
  ASSERT_EQ(0, MV1RenderModel(model));
  EXPECT_EQ(1, m->PackDrawCount);
  // Hidden: nothing queued, nothing flushed (the setter itself draws the pending batch first).
  ASSERT_EQ(0, MV1SetModelVisible(other, 0));
  EXPECT_EQ(nullptr, g_MV1Module.PendingPackDraw);
  ASSERT_EQ(0, MV1RenderModel(model));
  ASSERT_EQ(0, MV1RenderModel(other));
  EXPECT_EQ(m, g_MV1Module.PendingPackDraw);
  EXPECT_EQ(1, m->PackDrawCount);
  EXPECT_EQ(0, MV1FlushPendingPackDraw());
  EXPECT_EQ(-1, MV1RenderModel(-1));
  EXPECT_EQ(-1, MV1RenderModel(model + 12345));
  MV1DestroyModel(other);
  MV1DestroyModel(model);
}

// Pack-draw batch sizes, worked by hand: the smallest of 65536 / vertices, 65536 / indices (outline
// indices included) and 54 / bones, for the base from its smallest lists and for every list but a
// free-bone one. A count of 0 (an empty list) bounds nothing rather than dividing by zero.
TEST_F(ModelDrawTest, PackBatchSizesComeFromTheCountsAndAnEmptyListBoundsNothing) {
  auto base = std::make_unique<MV1_BASE_MODEL>();
  MV1_BASE_TRIANGLE_LIST lists[4] = {};
  lists[0].VertexType = MV1_VERTEX_TYPE_RIGID;
  lists[0].VertexCount = 1000;  // 65
  lists[0].IndexCount = 2000;
  lists[0].ToonOutlineIndexCount = 1000;  // 65536 / 3000 = 21
  lists[1].VertexType = MV1_VERTEX_TYPE_SKIN_4BONE;
  lists[1].UseBoneCount = 10;  // 54 / 10 = 5
  lists[2].VertexType = MV1_VERTEX_TYPE_RIGID;  // empty: only the bone bound, 54
  lists[3].VertexType = MV1_VERTEX_TYPE_SKIN_FREEBONE;
  lists[3].PackDrawMaxCount = -7;  // not a pack-drawn kind: left alone
  base->TriangleLists = lists;
  base->TriangleListCount = 4;
  base->PackMinVertexCount = 0;
  base->PackMinIndexCount = 0;
  base->PackMinBoneCount = 2;  // 27
  ASSERT_EQ(0, MV1_D3D9_SetupPackDrawInfo(base.get()));
  EXPECT_EQ(27, base->PackDrawMaxCount);
  EXPECT_EQ(21, lists[0].PackDrawMaxCount);
  EXPECT_EQ(5, lists[1].PackDrawMaxCount);
  EXPECT_EQ(54, lists[2].PackDrawMaxCount);
  EXPECT_EQ(-7, lists[3].PackDrawMaxCount);
  base->PackMinVertexCount = 4000;  // 16
  base->PackMinIndexCount = 9000;   // 7
  ASSERT_EQ(0, MV1_D3D9_SetupPackDrawInfo(base.get()));
  EXPECT_EQ(7, base->PackDrawMaxCount);
}

TEST_F(ModelDrawTest, DrawStatesCombineDownTheFrames) {
  const int model = MakeModel(WriteMv1(ChainWithOneQuad(3)));
  ASSERT_GE(model, 0);
  MV1_INST_MODEL *m = MV1_GetModel(model);
  ASSERT_EQ(0, MV1SetModelOpacity(model, 0.5f));
  m->Frames[1].DrawState.OpacityRate = 0.5f;
  m->Frames[1].DrawState.UseColorScale = 1;
  m->Frames[1].DrawState.DiffuseScale = {0.5f, 1, 1, 1};
  m->Meshes[0].DrawState.UseColorScale = 1;
  m->Meshes[0].DrawState.DiffuseScale = {0.5f, 0.25f, 1, 1};
  // As the setters do: the changed frame's subtree is marked.
  MV1FlagChange(m->Frames[0].DrawChangeInfo, m->Frames[0].DrawChangeWord);
  MV1CombineDrawState(&m->Frames[2], nullptr);
  const MV1_INST_MESH &mesh = m->Meshes[0];
  EXPECT_FLOAT_EQ(0.25f, mesh.CombinedOpacityRate);
  EXPECT_EQ(1, mesh.CombinedUseColorScale);
  EXPECT_FLOAT_EQ(0.25f, mesh.CombinedDiffuseScale.r);
  EXPECT_FLOAT_EQ(0.25f, mesh.CombinedDiffuseScale.g);
  EXPECT_EQ(1, mesh.CombinedVisible);
  EXPECT_EQ(0u, *m->Frames[2].DrawChangeWord & m->Frames[2].DrawChangeInfo->CheckBit);
  m->Frames[0].DrawState.Visible = 0;
  MV1FlagChange(m->Frames[0].DrawChangeInfo, m->Frames[0].DrawChangeWord);
  MV1CombineDrawState(&m->Frames[2], nullptr);
  EXPECT_EQ(0, m->Frames[2].CombinedVisible);
  EXPECT_EQ(0, mesh.CombinedVisible);
  MV1DestroyModel(model);
}

TEST_F(ModelDrawTest, DrawStatesReachEveryChildOfAWideFrame) {
  // 1030 children under one root, more than a walk that keeps every waiting sibling on a
  // 1024-slot stack can hold; the first, a middle and the last child carry a quad each.
  constexpr int children = 1030;
  UqMv1::Builder b;
  const int root = b.AddFrame("root");
  const int material = b.AddMaterial("M", {1, 1, 1, 1});
  for (int i = 0; i < children; ++i) {
    const int child = b.AddFrame("c" + std::to_string(i), root);
    if (i == 0 || i == 500 || i == children - 1) {
      b.AddMesh(child, material, {Vtx(0, 0, 0), Vtx(1, 0, 0), Vtx(0, 1, 0), Vtx(1, 1, 0)}, {0, 1, 2, 2, 1, 3});
    }
  }
  const int model = MakeModel(WriteMv1(b.Finish()));
  ASSERT_GE(model, 0);
  MV1_INST_MODEL *m = MV1_GetModel(model);
  ASSERT_EQ(3, m->Base->MeshCount);
  ASSERT_EQ(0, MV1SetModelOpacity(model, 0.5f));
  m->Frames[0].DrawState.OpacityRate = 0.5f;
  MV1CombineDrawState(&m->Frames[0], nullptr);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(1, m->Meshes[i].CombinedVisible);
    EXPECT_FLOAT_EQ(0.25f, m->Meshes[i].CombinedOpacityRate);
  }
  for (int f = 0; f <= children; ++f) EXPECT_EQ(0u, *m->Frames[f].DrawChangeWord & m->Frames[f].DrawChangeInfo->CheckBit) << f;
  MV1DestroyModel(model);
}

}  // namespace
