// Direct3D 11 renderer of the model module: the vertex and index buffers of model bases and the
// per-instance storage of shaped lists (QnModelD3D11Buffer), CPU skinning of free-bone lists and the
// shape update with the renderer's work buffer (QnModelD3D11Buffer), the shader and input-layout
// choice, textures and samplers, and the mesh draw itself (QnModelD3D11).
// The front end (QnModelDraw) reaches it through its renderer dispatch while Direct3D 11 is active.
#pragma once

#include <cstdint>

#include "QnGraphicsD3D11.h"
#include "QnModel.h"

// ---- Constants -----------------------------------------------------------------------------------

static constexpr int MV1_D3D11_BUFFER_LISTS = 54;  // (skin class x 2 + tangent flag) x 9 + UV-set slot
static constexpr int MV1_D3D11_UV_SLOT = 2;        // the only UV-set slot this renderer uses
static constexpr int MV1_D3D11_INDEX_LIMIT = 0xC0000;   // a buffer record stays below these totals
static constexpr int MV1_D3D11_VERTEX_LIMIT = 0x60000;
static constexpr int MV1_D3D11_BONE_MATRICES = 54;
static constexpr int MV1_D3D11_RENDERER_TAG = 2;  // the renderer selector of Direct3D 11

// ---- Records -------------------------------------------------------------------------------------

// One vertex and index buffer pair that several triangle lists share.
struct MV1_D3D11_VERTEX_BUFFER {
  int32_t VertexCount;
  int32_t IndexCount;
  uint8_t *StagingVertices;
  uint16_t *StagingIndices;
  uint32_t VertexStride;
  ID3D11Buffer *VertexBuffer;
  ID3D11Buffer *IndexBuffer;
  MV1_D3D11_VERTEX_BUFFER *Next, *Prev;
};

// The renderer's part of a base triangle list (its RendererData).
struct MV1_D3D11_LIST_DATA {
  MV1_D3D11_VERTEX_BUFFER *VertexBuffer;
  uint32_t VertexBufferStartVertex;
  int32_t VertexBufferStartIndex;
  int32_t VertexBufferOutlineStartIndex;
  uint8_t CpuSkinDone;
  uint8_t *CpuSkinVertices;
};

// The renderer's part of a model base (its RendererData): the 54 buffer lists and one list record
// per triangle list.
struct MV1_D3D11_BASE_DATA {
  int32_t Renderer;  // MV1_D3D11_RENDERER_TAG; first in both renderers' records
  MV1_D3D11_VERTEX_BUFFER *First[MV1_D3D11_BUFFER_LISTS];
  MV1_D3D11_VERTEX_BUFFER *Last[MV1_D3D11_BUFFER_LISTS];
  int32_t Count[MV1_D3D11_BUFFER_LISTS];
  int32_t Total;
  int32_t SetUp;
  int32_t ListCount;
  MV1_D3D11_LIST_DATA *Lists;
};

// The renderer's part of an instance triangle list (inside its RendererArea).
struct MV1_D3D11_INSTANCE_VERTEX_AREA {
  VEC3F *ShapePositions;
  ID3D11Buffer *ShapeVertexBuffer;
};
static_assert(sizeof(MV1_D3D11_INSTANCE_VERTEX_AREA) <= sizeof(MV1_INST_TRIANGLE_LIST::RendererArea));

// The renderer's shared state: the work buffer and the bone rows' buffer view.
struct MV1_D3D11_STATE {
  uint8_t *WorkBuffer;
  int32_t WorkBufferSize;
  ID3D11Buffer *BoneBuffer;
  ID3D11ShaderResourceView *BoneView;
  float BoneRows[MV1_D3D11_BONE_MATRICES * 12];
  int32_t BoneRowsDirty;
  // Counters for tests and benchmarks: draw calls, skinned lists, shape uploads.
  int64_t DrawCalls;
  int64_t CpuSkinCount;
  int64_t ShapeUploads;
};

extern MV1_D3D11_STATE g_MV1D3D11;

// ---- Functions: vertex buffers, shapes and CPU skinning (QnModelD3D11Buffer) ---------------------

int MV1_D3D11_GetVertexSize(int tangent, int skinClass);
uint8_t *MV1_D3D11_SetVertexData(uint8_t *out, const VEC3F *position, const VEC3F *normal, const uint8_t diffuse[4],
                                 const uint8_t specular[4], const float *uv0, const float *uv1, const VEC3F *tangent,
                                 const VEC3F *binormal, const uint8_t *indices0, const float *weights0,
                                 const uint8_t *indices1, const float *weights1);
int MV1_D3D11_BaseVertexBufferSetup(int baseHandle, int flag, int async);
int MV1_D3D11_ShapeVertexBufferSetup(int modelHandle, int async);
int MV1_D3D11_BaseVertexBufferTerminate(int baseHandle);
int MV1_D3D11_InstanceVertexBufferTerminate(int modelHandle);
int MV1_D3D11_WorkBufferSetup(int bytes);
int MV1_D3D11_Terminate(void);
int MV1_D3D11_SetupShapeVertex(int modelHandle);
void MV1_D3D11_CpuSkinVertexUpdate(MV1_BASE_FRAME *frame, MV1_BASE_TRIANGLE_LIST *list, MV1_INST_FRAME *frameInstance,
                                   MV1_INST_TRIANGLE_LIST *listInstance);
int MV1_D3D11_TerminateTriangleList(MV1_BASE_TRIANGLE_LIST *list);
int MV1_D3D11_ReleaseBaseData(MV1_BASE_MODEL *base);
// The list's renderer record (null before the base's first buffer set-up).
inline MV1_D3D11_LIST_DATA *MV1_D3D11_ListData(const MV1_BASE_TRIANGLE_LIST *list) {
  return static_cast<MV1_D3D11_LIST_DATA *>(list->RendererData);
}
inline MV1_D3D11_INSTANCE_VERTEX_AREA *MV1_D3D11_InstanceArea(MV1_INST_TRIANGLE_LIST *list) {
  return reinterpret_cast<MV1_D3D11_INSTANCE_VERTEX_AREA *>(list->RendererArea);
}
// The skin class a list draws with (-1: the list gets no buffer).
int MV1_D3D11_SkinClass(const MV1_BASE_MODEL *base, const MV1_BASE_TRIANGLE_LIST *list);
int MV1_D3D11_TangentFlag(const MV1_BASE_TRIANGLE_LIST *list);

// ---- Functions: shaders, textures and the draw (QnModelD3D11) -------------------------------------

int MV1_D3D11_ShaderSetup(MV1_INST_MESH *mesh, int skinClass, int pass);
void MV1_D3D11_SetupMeshDrawTextures(MV1_INST_MESH *mesh);
void MV1_D3D11_SetupOutlineTextures(MV1_INST_MESH *mesh);
ID3D11ShaderResourceView *MV1_D3D11_GetTextureShaderResourceView(const MV1_INST_TEXTURE *texture);
ID3D11ShaderResourceView *MV1_D3D11_GetGraphShaderResourceView(int graph);
ID3D11ShaderResourceView *MV1_D3D11_GetWhiteTextureView(void);
int MV1_D3D11_BeginRender(MV1_INST_MODEL *model);
void MV1_D3D11_DrawMesh(MV1_INST_MESH *mesh, int listIndex);
int MV1_D3D11_EndRender(void);
bool MV1_D3D11_SetupMeshDrawMaterial(MV1_INST_MESH *mesh);
void MV1_D3D11_SetupOutlineMaterial(MV1_INST_MESH *mesh, float outlineWidth);
void MV1_D3D11_SetupLocalWorldMatrix(const MATRIX_4X3T *matrix);
void MV1_D3D11_SetupSkinMatrices(MV1_INST_FRAME *frame, const MV1_BASE_TRIANGLE_LIST *list);
// The outline width after widening to at least OutlineDotWidth screen pixels.
// Releases the renderer's device objects (the bone rows' buffer) before the device goes.
void MV1_D3D11_ReleaseDeviceObjects(void);
