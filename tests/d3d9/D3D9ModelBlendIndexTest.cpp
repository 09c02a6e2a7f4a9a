// The blend-index bytes of a Direct3D 9 model buffer: each names the bone's first constant register
// (three per matrix), and pack copy c moves it to the c-th queued instance's matrices.

#include "ModelPicture.h"
#include "QnGraphics.h"
#include "QnModelD3D9.h"

using namespace frontendtest;
using namespace frontendtest::modelpicture;

namespace {

using ModelD3D9BlendIndex = ModelPicture;

// A model buffer's bytes through a read-only lock; empty when the lock is refused.
std::vector<uint8_t> BlendIndexReadBuffer(IDirect3DVertexBuffer9 *buffer, size_t bytes) {
  std::vector<uint8_t> out;
  void *data = nullptr;
  // A null buffer, a failed lock or a null pointer all give the empty vector, which the caller's
  // ASSERT_FALSE(bytes.empty()) turns into a test failure.
  if (buffer == nullptr || buffer->Lock(0, UINT(bytes), &data, D3DLOCK_READONLY) != D3D_OK || data == nullptr) return out;
  // The bytes are copied out before Unlock, because the locked pointer is not valid after it.
  out.assign(static_cast<const uint8_t *>(data), static_cast<const uint8_t *>(data) + bytes);
  buffer->Unlock();
  return out;
}

// Builds the same two quads, one rigid and one four-bone, loads them without and then with pack
// drawing, and compares the buffer's index bytes with values computed from the CPU-side vertex
// records.
TEST_F(ModelD3D9BlendIndex, StoredAsThreeTimesTheBoneForEveryPackCopy) {
  for (int pack : {0, 1}) {
    SCOPED_TRACE(pack);
    UqMv1::Builder b;
    const int root = b.AddFrame("root");
    const int bone = b.AddFrame("bone", root);
    const int tip = b.AddFrame("tip", bone);
    const int material = b.AddMaterial("plain", UqMv1::Rgbaf{1, 1, 1, 1});
    for (int type : {0, 1}) {
      std::vector<UqMv1::BuildVertex> v(4);
      for (int i = 0; i < 4; ++i) {
        // The rigid quad spans x from -20 to 20 and the skinned one from 30 to 70.
        v[i].position = {float(type) * 50 + ((i & 1) ? 20.0f : -20.0f), 0, (i & 2) ? 20.0f : -20.0f};
        v[i].normal = {0, 1, 0};
        // Vertices differ in which bones they use, so the bytes are not all alike.
        if (type != 0 && i < 2) v[i].bones = {{root, 0.25f}, {bone, 0.75f}};
        if (type != 0 && i >= 2) v[i].bones = {{tip, 0.5f}, {bone, 0.5f}};
      }
      UqMv1::MeshOptions options;
      if (type != 0) options.vertexType = type;
      b.AddMesh(root, material, v, {0, 2, 1, 1, 2, 3}, options);
    }
    const int shaders = g_GraphicsSystem.ShadersAvailable;
    const int saved = g_MV1Module.Settings.UsePackDraw;
    // Both settings matter while the model loads, since a four-bone list gets a buffer only with
    // shaders in use. They are put back before the first ASSERT, which would leave the test early
    // and leak them into later ones.
    g_GraphicsSystem.ShadersAvailable = 1;
    g_MV1Module.Settings.UsePackDraw = pack;
    const int model = Keep(Load(b, "blendindex" + std::to_string(pack) + ".mv1"));
    g_MV1Module.Settings.UsePackDraw = saved;
    g_GraphicsSystem.ShadersAvailable = shaders;
    ASSERT_GE(model, 0);
    MV1_BASE_MODEL *base = MV1_GetModel(model)->Base;
    ASSERT_EQ(pack, base->UsePackDraw != 0 ? 1 : 0);
    ASSERT_EQ(2, base->TriangleListCount);
    for (int i = 0; i < 2; ++i) {
      const MV1_BASE_TRIANGLE_LIST *list = &base->TriangleLists[i];
      SCOPED_TRACE(list->VertexType);
      // Without pack drawing a rigid list has no blend indices (class 0).
      if (list->VertexType == MV1_VERTEX_TYPE_RIGID && pack == 0) continue;
      ASSERT_EQ(1, MV1_D3D9_VertexClass(base, list));
      const MV1_D3D9_LIST_DATA *place = MV1_D3D9_ListData(list);
      ASSERT_NE(nullptr, place);
      ASSERT_NE(nullptr, place->VertexBuffer);
      const int copies = pack != 0 ? list->PackDrawMaxCount : 1;
      // With pack drawing at least two copies are needed, or the shift by c would go untested.
      ASSERT_GT(copies, pack != 0 ? 1 : 0);
      const uint32_t stride = place->VertexBuffer->VertexStride;
      // The read starts at the buffer's beginning, so whatever precedes this list has to be
      // skipped.
      const size_t first = size_t(place->VertexBufferStartVertex) * stride;
      const std::vector<uint8_t> bytes =
          BlendIndexReadBuffer(place->VertexBuffer->VertexBuffer, first + size_t(copies) * list->VertexCount * stride);
      ASSERT_FALSE(bytes.empty());
      const int bones = list->VertexType == MV1_VERTEX_TYPE_RIGID ? 1 : list->UseBoneCount;
      for (int c = 0; c < copies; ++c) {
        for (int k = 0; k < list->VertexCount; ++k) {
          // Copies lie one after another: with 4 vertices, copy 1's vertex 2 is the sixth vertex
          // past the list's start.
          const uint8_t *stored = bytes.data() + first + (size_t(c) * list->VertexCount + k) * stride + 12;
          for (int j = 0; j < 4; ++j) {
            int want = 0;
            if (list->VertexType == MV1_VERTEX_TYPE_RIGID) {
              // A rigid vertex uses slot 0 alone, so copy 2 stores 6, 0, 0, 0.
              want = j == 0 ? 3 * c : 0;
            } else {
              const auto *record = reinterpret_cast<const MV1_VERTEX_SKIN4 *>(MV1_ListVertex(list, k));
              // With 3 bones in the list, bone 2 of copy 1 becomes 3 * (2 + 3) = 15. Slots without
              // a weight are shifted as well.
              want = 3 * (record->Bones[j] + c * bones);
            }
            // An index has one byte, so matrix 85 (register 255) is the last it can name.
            ASSERT_LT(want, 256);
            EXPECT_EQ(want, int(stored[j])) << "copy " << c << " vertex " << k << " slot " << j;
          }
        }
      }
    }
  }
}

}  // namespace
