// The model renderer dispatch: every operation goes to the renderer of the active graphics API.
// Direct3D 11 draws models (QnModelD3D11); the Direct3D 9 and software paths have no model renderer
// here, so their operations answer 0. The renderer's memory (list records, skinning copies, the
// work buffer) is freed whatever the API.
// Calls: QnGraphicsWin (the API selector), QnModelD3D11. State: none.

#include "QnGraphicsDispatch.h"
#include "QnGraphicsWin.h"
#include "QnMemory.h"
#include "QnModel.h"
#include "QnModelD3D11.h"

// ---- Constants -----------------------------------------------------------------------------------

static constexpr int MV1_PACK_INDEX_LIMIT = 65536;  // 16-bit indices of all the copies of a list

// ---- Internal functions --------------------------------------------------------------------------

// Direct3D 11 with its device: a back end installed in its place (the tests' recorder) draws no model.
static bool MV1Draw_D3D11(void) {
  return GraphicsPlatform.GraphicsAPI == GRAPHICS_API_D3D11 && g_DirectXAPI.Context != nullptr;
}

// ---- Public functions ----------------------------------------------------------------------------


int MV1_Hardware_StartModelDraw(MV1_INST_MODEL *model) { return MV1Draw_D3D11() ? MV1_D3D11_BeginRender(model) : 0; }
int MV1_Hardware_RenderMesh(MV1_INST_MESH *mesh, int listIndex) {
  if (MV1Draw_D3D11()) MV1_D3D11_DrawMesh(mesh, listIndex);
  return 0;
}
int MV1_Hardware_FinishModelDraw(void) { return MV1Draw_D3D11() ? MV1_D3D11_EndRender() : 0; }
// Batch sizes: as many copies as keep 16-bit indices and the 54 bone matrices of a draw (both APIs).
// A zero count (an empty list) sets no bound instead of dividing by zero.
int MV1_Hardware_PreparePackDraw(MV1_BASE_MODEL *base) {
  auto bound = [](int limit, int count, int current) { return count > 0 && limit / count < current ? limit / count : current; };
  int most = MV1_PACK_INDEX_LIMIT;
  most = bound(MV1_PACK_INDEX_LIMIT, base->PackMinVertexCount, most);
  most = bound(MV1_PACK_INDEX_LIMIT, base->PackMinIndexCount, most);
  most = bound(MV1_LIST_BONE_MAX, base->PackMinBoneCount, most);
  base->PackDrawMaxCount = most;
  for (int i = 0; i < base->TriangleListCount; ++i) {
    MV1_BASE_TRIANGLE_LIST &list = base->TriangleLists[i];
    if (list.VertexType == MV1_VERTEX_TYPE_SKIN_FREEBONE) continue;
    const int bones = list.VertexType == MV1_VERTEX_TYPE_RIGID ? 1 : list.UseBoneCount;
    int n = MV1_PACK_INDEX_LIMIT;
    n = bound(MV1_PACK_INDEX_LIMIT, list.VertexCount, n);
    n = bound(MV1_PACK_INDEX_LIMIT, int(list.IndexCount) + int(list.ToonOutlineIndexCount), n);
    n = bound(MV1_LIST_BONE_MAX, bones, n);
    list.PackDrawMaxCount = n;
  }
  return 0;
}
int MV1_Hardware_UpdateShapeVertices(int modelHandle) {
  return MV1Draw_D3D11() ? MV1_D3D11_SetupShapeVertex(modelHandle) : 0;
}
int MV1_Hardware_CreateBaseBuffers(int baseHandle, int flag, int async) {
  return MV1Draw_D3D11() ? MV1_D3D11_BaseVertexBufferSetup(baseHandle, flag, async) : 0;
}
int MV1_Hardware_CreateInstanceBuffers(int modelHandle, int async) {
  return MV1Draw_D3D11() ? MV1_D3D11_ShapeVertexBufferSetup(modelHandle, async) : 0;
}
int MV1_Hardware_ReleaseBaseData(MV1_BASE_MODEL *base) { return MV1_D3D11_ReleaseBaseData(base); }
int MV1_Hardware_ReleaseTriangleListData(MV1_BASE_TRIANGLE_LIST *list) { return MV1_D3D11_TerminateTriangleList(list); }
// Releases run whatever the API: only the Direct3D 11 renderer makes these buffers.
int MV1_Hardware_ReleaseBaseBuffers(int baseHandle) { return MV1_D3D11_BaseVertexBufferTerminate(baseHandle); }
int MV1_Hardware_ReleaseInstanceBuffers(int modelHandle) { return MV1_D3D11_InstanceVertexBufferTerminate(modelHandle); }
int MV1_Hardware_Shutdown(void) {
  Memory_Free(MV1Module.DrawWorkBuffer);
  MV1Module.DrawWorkBuffer = nullptr;
  MV1Module.DrawWorkBufferMeshes = 0;
  return MV1_D3D11_Terminate();
}
