// Direct3D 9 model renderer: static vertex and index buffers of model bases with the per-instance
// shape buffers, CPU-side vertex arrays for the fixed-function pipeline, the shape update and the
// fixed-function toon lighting (QnModelD3D9Buffer); the per-model start, the material and blend
// set-up, the texture-stage programmes and the mesh draw on the shader, pack and fixed-function
// roads (QnModelD3D9).
// The front end (QnModelDraw) reaches it through its renderer dispatch while Direct3D 9 is active.
#pragma once

#include <cstdint>

#include "QnGraphicsD3D9.h"
#include "QnModel.h"

// ---- Constants -----------------------------------------------------------------------------------

static constexpr int MV1_D3D9_BUFFER_LISTS = 54;         // (class x 2 + tangent flag) x 9 + UV-set slot
static constexpr int MV1_D3D9_INDEX_LIMIT = 0xC0000;     // a buffer record stays below these totals
static constexpr int MV1_D3D9_VERTEX_LIMIT = 0x60000;
static constexpr int MV1_D3D9_BONE_MATRICES = 54;        // three registers each from c94 to c255
static constexpr int MV1_D3D9_MATRIX_REGISTER = 94;
static constexpr int MV1_D3D9_RENDERER_TAG = 1;          // the renderer selector of Direct3D 9

// ---- Records -------------------------------------------------------------------------------------

// One vertex and index buffer pair that several triangle lists share.
struct MV1_D3D9_VERTEX_BUFFER {
  int32_t VertexCount;
  int32_t IndexCount;
  uint8_t *LockedVertices;
  uint16_t *LockedIndices;
  uint32_t VertexStride;
  uint32_t FVF;  // non-zero only for rigid vertices without tangents
  IDirect3DVertexBuffer9 *VertexBuffer;
  IDirect3DIndexBuffer9 *IndexBuffer;
  MV1_D3D9_VERTEX_BUFFER *Next, *Prev;
};

// The renderer's part of a base triangle list (its RendererData).
struct MV1_D3D9_LIST_DATA {
  MV1_D3D9_VERTEX_BUFFER *VertexBuffer;
  uint32_t VertexBufferStartVertex;
  int32_t VertexBufferStartIndex;
  int32_t VertexBufferOutlineStartIndex;
  uint8_t *FixedFuncVertices;
  int32_t FixedFuncVertexStride;
  uint8_t *OutlinePositionsBlock;  // as allocated; the array starts at its first 16-byte boundary
};

// The renderer's part of a model base (its RendererData). Renderer comes first in both renderers'
// records, so the release that runs whatever the API frees the record of the one that made it.
struct MV1_D3D9_BASE_DATA {
  int32_t Renderer;
  MV1_D3D9_VERTEX_BUFFER *First[MV1_D3D9_BUFFER_LISTS];
  MV1_D3D9_VERTEX_BUFFER *Last[MV1_D3D9_BUFFER_LISTS];
  int32_t Count[MV1_D3D9_BUFFER_LISTS];
  int32_t Total;
  int32_t SetUp;
  int32_t ListCount;
  MV1_D3D9_LIST_DATA *Lists;
};

// The renderer's part of an instance triangle list (inside its RendererArea).
struct MV1_D3D9_INSTANCE_AREA {
  IDirect3DVertexBuffer9 *ShapeVertexBuffer;
};
static_assert(sizeof(MV1_D3D9_INSTANCE_AREA) <= sizeof(MV1_INST_TRIANGLE_LIST::RendererArea));

// The four shader keys of one mesh draw.
struct MV1_SHADER_KEY {
  int32_t VertexKey, PixelKey, VertexKey2, PixelKey2;
};

// The renderer's shared state.
struct MV1_D3D9_STATE {
  int32_t WorldIsIdentity;  // the device world matrix is the identity already
  // Counters for tests and benchmarks: draw calls, lists drawn on the fixed-function road.
  int64_t DrawCalls;
  int64_t FixedFuncLists;
  // Test switch: when set, the model shader set-up is not asked and every list takes the
  // fixed-function road.
  int32_t ForceFixedFunction;
};

extern MV1_D3D9_STATE g_MV1D3D9;

// ---- Functions: buffers, shapes and CPU-side vertices (QnModelD3D9Buffer) -------------------------

// The vertex class of a list (-1: no buffer) and its tangent flag and UV-set slot.
int MV1_D3D9_VertexClass(const MV1_BASE_MODEL *base, const MV1_BASE_TRIANGLE_LIST *list);
int MV1_D3D9_TangentFlag(const MV1_BASE_TRIANGLE_LIST *list);
int MV1_D3D9_UVSetSlot(const MV1_BASE_TRIANGLE_LIST *list);
// The stride and the flexible vertex format code of a buffer of a class, tangent flag and slot.
int MV1_D3D9_VertexStride(int vertexClass, int tangent, int slot);
uint32_t MV1_D3D9_VertexFVF(int vertexClass, int tangent, int slot);
int MV1_D3D9_BaseVertexBufferSetup(int baseHandle, int flag, int async);
int MV1_D3D9_InstanceVertexBufferSetup(int modelHandle, int async);
int MV1_D3D9_BaseVertexBufferTerminate(int baseHandle);
int MV1_D3D9_InstanceVertexBufferTerminate(int modelHandle);
int MV1_D3D9_TerminateTriangleList(MV1_BASE_TRIANGLE_LIST *list);
int MV1_D3D9_ReleaseBaseData(MV1_BASE_MODEL *base);
int MV1_D3D9_SetupPackDrawInfo(MV1_BASE_MODEL *base);
int MV1_D3D9_SetupShapeVertex(int modelHandle);
bool MV1_D3D9_FixedFuncVertexSetup(MV1_BASE_TRIANGLE_LIST *list);
bool MV1_D3D9_OutlineVertexSetup(MV1_BASE_TRIANGLE_LIST *list);
// The outline array of a list (its first 16-byte boundary), null before the set-up.
float *MV1_D3D9_OutlinePositions(const MV1_BASE_TRIANGLE_LIST *list);
void MV1_D3D9_FixedFuncToonVertexUpdate(MV1_BASE_TRIANGLE_LIST *list, int scaled, const MATRIX_4X3T *world);
void MV1_RGBToMaxRGB(float r, float g, float b, float *outR, float *outG, float *outB);
void Mat4x3F_TransformPosition(VEC3F *out, const VEC3F *position, const MATRIX_4X3T *matrix);
void Mat4x3F_TransformDirection(VEC3F *out, const VEC3F *direction, const MATRIX_4X3T *matrix);
inline MV1_D3D9_LIST_DATA *MV1_D3D9_ListData(const MV1_BASE_TRIANGLE_LIST *list) {
  return static_cast<MV1_D3D9_LIST_DATA *>(list->RendererData);
}
inline MV1_D3D9_INSTANCE_AREA *MV1_D3D9_InstanceArea(MV1_INST_TRIANGLE_LIST *list) {
  return reinterpret_cast<MV1_D3D9_INSTANCE_AREA *>(list->RendererArea);
}
// The base's renderer record when this renderer made it, else null.
MV1_D3D9_BASE_DATA *MV1_D3D9_BaseData(const MV1_BASE_MODEL *base);

// ---- Functions: material, textures and the draw (QnModelD3D9) -------------------------------------

int MV1_D3D9_BeginRender(MV1_INST_MODEL *model);
bool MV1_D3D9_SetupMeshDrawMaterial(MV1_SHADER_KEY *keys, GRAPHICS_D3D9_BLENDINFO *blend, MV1_INST_MESH *mesh,
                                    int *specular);
void MV1_D3D9_SetupOutlineMaterial(GRAPHICS_D3D9_BLENDINFO *blend, MV1_INST_MESH *mesh, float outlineWidth);
void MV1_D3D9_SetupMeshDrawTextures(MV1_BASE_MODEL *base, GRAPHICS_D3D9_BLENDINFO *blend, MV1_INST_MESH *mesh,
                                    int shaderMode, int specular);
void MV1_D3D9_SetupOutlineBlend(MV1_BASE_MODEL *base, GRAPHICS_D3D9_BLENDINFO *blend, MV1_INST_MESH *mesh,
                                int shaderMode);
void MV1_D3D9_DrawMesh(MV1_INST_MESH *mesh, int listIndex);
// Sets digit (m, base r) of a key to 0.
inline int MV1_D3D9_ClearDigit(int key, int m, int r) { return key - m * ((key / m) % r); }
