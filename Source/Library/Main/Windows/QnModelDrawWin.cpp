// The model renderer dispatch: every operation goes to the renderer of the active graphics API,
// Direct3D 11 (QnModelD3D11) or Direct3D 9 (QnModelD3D9); the software path has no model renderer,
// so its operations answer 0. Releases go to the renderer whose record a base holds, whatever the
// API is by then.
// Calls: QnGraphicsWin (the API selector), QnModelD3D11, QnModelD3D9. State: none.

#include "QnGraphicsDispatch.h"
#include "QnGraphicsWin.h"
#include "QnMemory.h"
#include "QnModel.h"
#include "QnModelD3D11.h"
#include "QnModelD3D9.h"

// ---- Internal functions --------------------------------------------------------------------------

// Direct3D 11 with its device: a back end installed in its place (the tests' recorder) draws no model.
static bool MV1Draw_D3D11(void) {
  return g_GraphicsPlatform.GraphicsAPI == GRAPHICS_API_D3D11 && g_DirectXAPI.Context != nullptr;
}

// Direct3D 9 with its device.
static bool MV1Draw_D3D9(void) {
  return g_GraphicsPlatform.GraphicsAPI == GRAPHICS_API_D3D9 && g_DirectX9API.Device != nullptr;
}

// The renderer whose record a base holds (0 none).
static int MV1Draw_Owner(const MV1_BASE_MODEL *base) {
  return base != nullptr && base->RendererData != nullptr ? *static_cast<const int32_t *>(base->RendererData) : 0;
}

// ---- Public functions ----------------------------------------------------------------------------

int MV1_Hardware_StartModelDraw(MV1_INST_MODEL *model) {
  if (MV1Draw_D3D11()) return MV1_D3D11_BeginRender(model);
  return MV1Draw_D3D9() ? MV1_D3D9_BeginRender(model) : 0;
}
int MV1_Hardware_RenderMesh(MV1_INST_MESH *mesh, int listIndex) {
  if (MV1Draw_D3D11()) MV1_D3D11_DrawMesh(mesh, listIndex);
  else if (MV1Draw_D3D9()) MV1_D3D9_DrawMesh(mesh, listIndex);
  return 0;
}
int MV1_Hardware_FinishModelDraw(void) { return MV1Draw_D3D11() ? MV1_D3D11_EndRender() : 0; }
// Batch sizes: the same rule for both APIs.
int MV1_Hardware_PreparePackDraw(MV1_BASE_MODEL *base) { return MV1_D3D9_SetupPackDrawInfo(base); }
int MV1_Hardware_UpdateShapeVertices(int modelHandle) {
  if (MV1Draw_D3D11()) return MV1_D3D11_SetupShapeVertex(modelHandle);
  return MV1Draw_D3D9() ? MV1_D3D9_SetupShapeVertex(modelHandle) : 0;
}
int MV1_Hardware_CreateBaseBuffers(int baseHandle, int flag, int async) {
  if (MV1Draw_D3D11()) return MV1_D3D11_BaseVertexBufferSetup(baseHandle, flag, async);
  return MV1Draw_D3D9() ? MV1_D3D9_BaseVertexBufferSetup(baseHandle, flag, async) : 0;
}
int MV1_Hardware_CreateInstanceBuffers(int modelHandle, int async) {
  if (MV1Draw_D3D11()) return MV1_D3D11_ShapeVertexBufferSetup(modelHandle, async);
  return MV1Draw_D3D9() ? MV1_D3D9_InstanceVertexBufferSetup(modelHandle, async) : 0;
}
int MV1_Hardware_ReleaseBaseData(MV1_BASE_MODEL *base) {
  return MV1Draw_Owner(base) == MV1_D3D9_RENDERER_TAG ? MV1_D3D9_ReleaseBaseData(base) : MV1_D3D11_ReleaseBaseData(base);
}
int MV1_Hardware_ReleaseTriangleListData(MV1_BASE_TRIANGLE_LIST *list) {
  const MV1_BASE_MODEL *base = list->Container != nullptr && list->Container->Container != nullptr
                                   ? list->Container->Container->Container
                                   : nullptr;
  return MV1Draw_Owner(base) == MV1_D3D9_RENDERER_TAG ? MV1_D3D9_TerminateTriangleList(list)
                                                       : MV1_D3D11_TerminateTriangleList(list);
}
int MV1_Hardware_ReleaseBaseBuffers(int baseHandle) {
  const MV1_BASE_MODEL *base = reinterpret_cast<const MV1_BASE_MODEL *>(Handle_GetTypedRecord(baseHandle, HANDLE_TYPE_MODEL_BASE));
  return MV1Draw_Owner(base) == MV1_D3D9_RENDERER_TAG ? MV1_D3D9_BaseVertexBufferTerminate(baseHandle)
                                                       : MV1_D3D11_BaseVertexBufferTerminate(baseHandle);
}
int MV1_Hardware_ReleaseInstanceBuffers(int modelHandle) {
  const MV1_INST_MODEL *model = MV1_GetModelRecord(modelHandle, 0);
  const MV1_BASE_MODEL *base = model != nullptr ? model->Base : nullptr;
  return MV1Draw_Owner(base) == MV1_D3D9_RENDERER_TAG ? MV1_D3D9_InstanceVertexBufferTerminate(modelHandle)
                                                       : MV1_D3D11_InstanceVertexBufferTerminate(modelHandle);
}
int MV1_Hardware_Shutdown(void) {
  Memory_Free(g_MV1Module.DrawWorkBuffer);
  g_MV1Module.DrawWorkBuffer = nullptr;
  g_MV1Module.DrawWorkBufferMeshes = 0;
  return MV1_D3D11_Terminate();
}
