// Which triangle lists of a Direct3D 9 model base get a static buffer: a rigid list without tangents
// always (class 0), a four-bone list only while programmable shaders are in use (class 1), a free-bone
// list never (it is drawn from the CPU); without programmable shaders the records of the other
// classes are not kept. A base whose set-up failed keeps no buffers through its draws (its lists take
// the fixed-function road) until the device makes them again.

#include "ModelPicture.h"
#include "QnGraphics.h"
#include "QnMemory.h"
#include "QnModel.h"
#include "QnModelD3D9.h"

using namespace frontendtest;
using namespace frontendtest::modelpicture;

namespace {

using ModelD3D9BufferClass = ModelPicture;

TEST_F(ModelD3D9BufferClass, OnlyListsThatDrawFromBuffersGetThem) {
  const struct {
    int shaders;
    bool skinnedHasBuffer;
    int total;
  } d3d9BufferClassRows[] = {{1, true, 2}, {0, false, 1}};
  for (const auto &row : d3d9BufferClassRows) {
    SCOPED_TRACE(row.shaders);
    UqMv1::Builder b;
    const int root = b.AddFrame("root");
    const int bone = b.AddFrame("bone", root);
    const int material = b.AddMaterial("plain", UqMv1::Rgbaf{1, 1, 1, 1});
    for (int type : {0, 1, 3}) {
      std::vector<UqMv1::BuildVertex> v(4);
      for (int i = 0; i < 4; ++i) {
        v[i].position = {float(type) * 50 + ((i & 1) ? 20.0f : -20.0f), 0, (i & 2) ? 20.0f : -20.0f};
        v[i].normal = {0, 1, 0};
        if (type != 0) v[i].bones = {{root, 0.25f}, {bone, 0.75f}};
      }
      UqMv1::MeshOptions options;
      if (type != 0) options.vertexType = type;
      b.AddMesh(root, material, v, {0, 2, 1, 1, 2, 3}, options);
    }
    const int shaders = g_GraphicsSystem.ShadersAvailable;
    g_GraphicsSystem.ShadersAvailable = row.shaders;
    const int model = Keep(Load(b, "classes" + std::to_string(row.shaders) + ".mv1"));
    g_GraphicsSystem.ShadersAvailable = shaders;
    ASSERT_GE(model, 0);
    MV1_BASE_MODEL *base = MV1_GetModel(model)->Base;
    ASSERT_EQ(3, base->TriangleListCount);
    const MV1_D3D9_BASE_DATA *data = MV1_D3D9_BaseData(base);
    ASSERT_NE(nullptr, data);
    EXPECT_EQ(row.total, data->Total);
    for (int i = 0; i < 3; ++i) {
      const MV1_BASE_TRIANGLE_LIST *list = &base->TriangleLists[i];
      const MV1_D3D9_LIST_DATA *place = MV1_D3D9_ListData(list);
      ASSERT_NE(nullptr, place);
      SCOPED_TRACE(list->VertexType);
      switch (list->VertexType) {
        case MV1_VERTEX_TYPE_RIGID:
          ASSERT_NE(nullptr, place->VertexBuffer);
          EXPECT_EQ(data->First[2], place->VertexBuffer);  // class 0, no tangents, slot 2
          EXPECT_NE(nullptr, place->VertexBuffer->VertexBuffer);
          break;
        case MV1_VERTEX_TYPE_SKIN_4BONE:
          EXPECT_EQ(row.skinnedHasBuffer, place->VertexBuffer != nullptr);
          if (row.skinnedHasBuffer) {
            EXPECT_EQ(data->First[(1 * 2 + 0) * 9 + 2], place->VertexBuffer);
          }
          break;
        case MV1_VERTEX_TYPE_SKIN_FREEBONE: EXPECT_EQ(nullptr, place->VertexBuffer); break;
        default: ADD_FAILURE() << "unexpected vertex type"; break;
      }
    }
  }
}

TEST_F(ModelD3D9BufferClass, ABaseWhoseSetUpFailedIsNotSetUpAgainByItsDraws) {
  UqMv1::Builder b;
  AddPlainQuad(b, 40);
  const int model = Keep(Load(b, "nobuffers9.mv1"));
  ASSERT_GE(model, 0);
  MV1_BASE_MODEL *base = MV1_GetModel(model)->Base;
  const MV1_D3D9_LIST_DATA *place = MV1_D3D9_ListData(&base->TriangleLists[0]);
  ASSERT_NE(nullptr, place);
  ASSERT_EQ(0, MV1_Hardware_ReleaseBaseBuffers(base->Header.Handle));
  Memory_FailAllocation(0);
  ASSERT_EQ(-1, MV1_Hardware_CreateBaseBuffers(base->Header.Handle, 1, 0));
  ASSERT_EQ(0, Memory_FailAllocation(-1));
  const MV1_D3D9_BASE_DATA *data = MV1_D3D9_BaseData(base);
  ASSERT_NE(nullptr, data);
  const Rgba lit = PlainLitColour();
  for (int draw = 0; draw < 2; ++draw) {
    SCOPED_TRACE(draw);
    Clear(0, 0, 0, 255);
    ASSERT_EQ(0, MV1RenderModel(model));
    FlushPendingDraws();
    EXPECT_EQ(0, data->SetUp);
    EXPECT_EQ(nullptr, place->VertexBuffer);
    EXPECT_EQ(0, CheckRect(Screen(), -40, -40, 40, 40, lit, 3, "fixed-function road"));
  }
  ASSERT_EQ(0, MV1CreateAllVertexBuffers(0));
  EXPECT_EQ(1, data->SetUp);
  EXPECT_NE(nullptr, place->VertexBuffer);
  Clear(0, 0, 0, 255);
  ASSERT_EQ(0, MV1RenderModel(model));
  EXPECT_EQ(0, CheckRect(Screen(), -40, -40, 40, 40, lit, 3, "buffers made with the device"));
}

}  // namespace
