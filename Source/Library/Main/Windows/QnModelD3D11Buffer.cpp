// Direct3D 11 model buffers: the vertex and index buffers of a model base (many triangle lists packed
// into few buffer pairs, filled once from staging copies), the per-instance storage of shaped lists,
// the shape update that writes shaped vertices through the renderer's work buffer, and the CPU
// skinning of free-bone lists.
// Calls: the Direct3D 11 wrappers (creation, upload), the model module's records and handles.
// State: g_MV1D3D11 (work buffer, bone rows), the bases' and lists' RendererData.

#include "QnModelD3D11.h"

#include <cstring>

#include "QnGraphicsD3D11Wrapper.h"
#include "QnLog.h"
#include "QnMemory.h"

// ---- Constants -----------------------------------------------------------------------------------

static constexpr int MV1_D3D11_WORK_SLACK = 16399;  // the work buffer's n + 16384, rounded up to 16

// The work buffer in this state grows on demand: MV1_D3D11_WorkBufferSetup replaces it with a
// larger one and MV1_D3D11_Terminate frees it.
MV1_D3D11_STATE g_MV1D3D11;

// ---- Internal functions --------------------------------------------------------------------------

static int Buffer_ListNumber(int skinClass, int tangent) {
  // Skin class and tangent flag act as digits above nine slots, and the creation loop of the base
  // set-up takes the number apart again with l / 18 and (l / 9) % 2. Class 1 with tangents gives
  // 27 plus the slot; back again, 27 / 18 = 1 and (27 / 9) % 2 = 1.
  return (skinClass * 2 + tangent) * 9 + MV1_D3D11_UV_SLOT;
}

// The renderer record of a base: made at its first set-up with one list record per triangle list.
static MV1_D3D11_BASE_DATA *Buffer_BaseData(MV1_BASE_MODEL *base) {
  if (base->RendererData != nullptr) {
    // The tag is read before the record's type is known, so a renderer's record must begin with
    // its int32 tag.
    if (*static_cast<const int32_t *>(base->RendererData) == MV1_D3D11_RENDERER_TAG) {
      return static_cast<MV1_D3D11_BASE_DATA *>(base->RendererData);
    }
    return nullptr;  // the other renderer's record
  }
  // Header and list records share one zeroed block: a single Memory_Free releases both, and a
  // fresh record starts with null pointers and SetUp at 0.
  const uint64_t bytes = sizeof(MV1_D3D11_BASE_DATA) + uint64_t(base->TriangleListCount) * sizeof(MV1_D3D11_LIST_DATA);
  auto *data = static_cast<MV1_D3D11_BASE_DATA *>(MEMORY_CALLOC(bytes));
  if (data == nullptr) return nullptr;
  data->Renderer = MV1_D3D11_RENDERER_TAG;
  data->ListCount = base->TriangleListCount;
  data->Lists = reinterpret_cast<MV1_D3D11_LIST_DATA *>(data + 1);
  // The base's lists now point into the block, so these pointers must be cleared before the block
  // is freed, as MV1_D3D11_ReleaseBaseData does.
  for (int i = 0; i < base->TriangleListCount; ++i) base->TriangleLists[i].RendererData = &data->Lists[i];
  base->RendererData = data;
  return data;
}

// A record can arrive here at different stages: after a finished set-up its staging pointers are
// null, after a failed one some of its four buffers may not have been made.
static void Buffer_FreeRecord(MV1_D3D11_VERTEX_BUFFER *record) {
  Memory_Free(record->StagingVertices);
  Memory_Free(record->StagingIndices);
  Wrap_ID3D11Buffer_Release(record->VertexBuffer);
  Wrap_ID3D11Buffer_Release(record->IndexBuffer);
  Memory_Free(record);
}

// Releases every record of every list and clears the lists and the lists' places.
static void Buffer_FreeAll(MV1_BASE_MODEL *base, MV1_D3D11_BASE_DATA *data) {
  for (int l = 0; l < MV1_D3D11_BUFFER_LISTS; ++l) {
    for (MV1_D3D11_VERTEX_BUFFER *r = data->First[l], *next; r != nullptr; r = next) {
      // The link is read first because the record no longer exists after the next call.
      next = r->Next;
      Buffer_FreeRecord(r);
    }
    data->First[l] = data->Last[l] = nullptr;
    data->Count[l] = 0;
  }
  data->Total = 0;
  // The shape and skinning code tests a place's VertexBuffer for null, and a pointer to a freed
  // record would pass that test. CpuSkinVertices is left alone, as it has its own release.
  for (int i = 0; i < data->ListCount; ++i) {
    MV1_D3D11_LIST_DATA &list = data->Lists[i];
    list.VertexBuffer = nullptr;
    list.VertexBufferStartVertex = 0;
    list.VertexBufferStartIndex = 0;
    list.VertexBufferOutlineStartIndex = 0;
  }
  (void)base;
}

// One list vertex in the layout of its class (pack copy c shifts the bone numbers).
static uint8_t *Buffer_WriteListVertex(uint8_t *out, const MV1_BASE_TRIANGLE_LIST *list, int k, int skinClass,
                                       int tangent, int copy, const VEC3F *pos) {
  // Stands in for both colours when a list vertex has no mesh vertex.
  static const uint8_t white[4] = {255, 255, 255, 255};
  MV1_LIST_VERTEX_DATA v;
  MV1_ReadListVertex(list, k, copy, pos, &v);
  const MV1_BASE_MESH *mesh = list->Container;
  const MV1_BASE_MESH_VERTEX *mv = v.MeshVertex;
  uint8_t diffuse[4], specular[4];
  const uint8_t *d = mv != nullptr ? mv->DiffuseColor : white, *s = mv != nullptr ? mv->SpecularColor : white;
  // Stored blue, green, red, alpha; written red first.
  diffuse[0] = d[2], diffuse[1] = d[1], diffuse[2] = d[0], diffuse[3] = d[3];
  specular[0] = s[2], specular[1] = s[1], specular[2] = s[0], specular[3] = s[3];
  // With too few UV sets these stay null and MV1_D3D11_SetVertexData fills the gap. The second set
  // starts UVUnitCount floats after the first.
  const float *uv0 = mv != nullptr && mesh->UVSetCount >= 1 ? mv->UVs : nullptr;
  const float *uv1 = mv != nullptr && mesh->UVSetCount >= 2 ? mv->UVs + mesh->UVUnitCount : nullptr;
  // The null pointers decide which parts are written, so these conditions must agree with
  // MV1_D3D11_GetVertexSize for the same class and flag; otherwise every following vertex lands at
  // a wrong offset. Class 2 passes bones 0 to 3 and 4 to 7 as two groups.
  return MV1_D3D11_SetVertexData(out, &v.Position, &v.Normal->Normal, diffuse, specular, uv0, uv1,
                                 tangent ? &v.Normal->Tangent : nullptr, tangent ? &v.Normal->Binormal : nullptr,
                                 skinClass >= 1 ? v.Bones : nullptr, skinClass >= 1 ? v.Weights : nullptr,
                                 skinClass == 2 ? v.Bones + 4 : nullptr, skinClass == 2 ? v.Weights + 4 : nullptr);
}

// The instance triangle list that belongs to a base list.
static MV1_INST_TRIANGLE_LIST *Buffer_InstanceList(MV1_INST_MODEL *model, const MV1_BASE_TRIANGLE_LIST *list) {
  // The instance's lists run parallel to the base's, so the pointer difference is the index. The
  // list must be an element of this model's own base.
  return &model->TriangleLists[list - model->Base->TriangleLists];
}

// A shaped list's storage: a free-bone list's positions for its CPU skinning, any other's shape buffer.
static int Buffer_MakeShapeStorage(MV1_INST_MODEL *model, MV1_BASE_TRIANGLE_LIST *list, int async) {
  // The result is 1 when storage was made, 0 when there was nothing to do and -1 on failure. A
  // repeated call finds the storage and keeps it.
  MV1_D3D11_INSTANCE_VERTEX_AREA *area = MV1_D3D11_InstanceArea(Buffer_InstanceList(model, list));
  const MV1_D3D11_LIST_DATA *place = MV1_D3D11_ListData(list);
  if (list->VertexType == MV1_VERTEX_TYPE_SKIN_FREEBONE) {
    if (area->ShapePositions != nullptr) return 0;
    area->ShapePositions = static_cast<VEC3F *>(MEMORY_CALLOC(uint64_t(list->VertexCount) * sizeof(VEC3F)));
    return area->ShapePositions != nullptr ? 1 : -1;
  }
  // The stride comes from the base's record, so without base buffers no shape buffer can be sized;
  // that counts as nothing to do, not as a failure.
  if (area->ShapeVertexBuffer != nullptr || place == nullptr || place->VertexBuffer == nullptr) return 0;
  D3D11_BUFFER_DESC desc = {};
  desc.Usage = D3D11_USAGE_DEFAULT;
  // Room for one copy of the list, without pack copies: 100 vertices at stride 84 take 8400 bytes.
  desc.ByteWidth = UINT(uint64_t(place->VertexBuffer->VertexStride) * uint64_t(list->VertexCount));
  desc.BindFlags = D3D11_BIND_VERTEX_BUFFER;
  if (desc.ByteWidth == 0 || FAILED(Wrap_ID3D11Device_CreateBuffer(&desc, nullptr, &area->ShapeVertexBuffer, async))) {
    area->ShapeVertexBuffer = nullptr;
    return -1;
  }
  return 1;
}

// A shaped list's new positions: a free-bone list's into the positions its CPU skinning reads, any
// other's into its shape buffer.
static void Buffer_WriteShapedList(MV1_INST_MODEL *model, const MV1_BASE_MESH *mesh, MV1_BASE_TRIANGLE_LIST *list,
                                   const VEC3F *shaped) {
  MV1_D3D11_INSTANCE_VERTEX_AREA *area = MV1_D3D11_InstanceArea(Buffer_InstanceList(model, list));
  const MV1_D3D11_LIST_DATA *place = MV1_D3D11_ListData(list);
  if (list->VertexType == MV1_VERTEX_TYPE_SKIN_FREEBONE) {
    if (area->ShapePositions == nullptr) return;
    // Only positions are kept; MV1_D3D11_CpuSkinVertexUpdate reads them by the same vertex number
    // and takes the normals from the list's records.
    for (int k = 0; k < list->VertexCount; ++k) area->ShapePositions[k] = MV1_ShapedListPosition(mesh, list, shaped, k);
    return;
  }
  if (area->ShapeVertexBuffer == nullptr || place == nullptr || place->VertexBuffer == nullptr) return;
  const uint32_t stride = place->VertexBuffer->VertexStride;
  // This call may replace the work buffer, so its address is read only afterwards.
  if (MV1_D3D11_WorkBufferSetup(int(int64_t(stride) * list->VertexCount)) < 0) return;
  // Class and flag are worked out as in the base set-up, so that the vertices match the stride
  // taken from the base's record.
  const int skinClass = MV1_D3D11_SkinClass(model->Base, list);
  const int tangent = MV1_D3D11_TangentFlag(list);
  uint8_t *out = g_MV1D3D11.WorkBuffer;
  for (int k = 0; k < list->VertexCount; ++k) {
    const VEC3F p = MV1_ShapedListPosition(mesh, list, shaped, k);
    // The whole vertex is written again, not just its position, because the upload below replaces
    // the full range.
    out = Buffer_WriteListVertex(out, list, k, skinClass, tangent, 0, &p);
  }
  // For a buffer the box counts bytes from left to right, while the other two axes run from 0 to
  // 1.
  const D3D11_BOX box = {0, 0, 0, UINT(stride * uint32_t(list->VertexCount)), 1, 1};
  Wrap_ID3D11DeviceContext_UpdateSubresource(area->ShapeVertexBuffer, 0, &box, g_MV1D3D11.WorkBuffer, 0, 0, 0);
  ++g_MV1D3D11.ShapeUploads;
}

// ---- Public functions ----------------------------------------------------------------------------

int MV1_D3D11_GetVertexSize(int tangent, int skinClass) {
  // The sizes add up what MV1_D3D11_SetVertexData writes: 24 bytes for position and normal, 8 for
  // the colours and 32 for two UV sets make 64, and tangent and binormal add 24. Each group of
  // four bones adds 4 + 16, so eight bones with tangents take 128.
  const int base = tangent ? 88 : 64;
  return skinClass == 1 ? base + 20 : (skinClass == 2 ? base + 40 : base);
}

// Gives the number of four-bone groups in a list's vertices. A rigid list of a pack-drawn base
// gets one, since its copies differ by their bone numbers. A free-bone list gets none because the
// CPU writes it already skinned. An unknown type gives -1, and the base set-up leaves such a list
// out.
int MV1_D3D11_SkinClass(const MV1_BASE_MODEL *base, const MV1_BASE_TRIANGLE_LIST *list) {
  switch (list->VertexType) {
    case MV1_VERTEX_TYPE_RIGID: return base->UsePackDraw ? 1 : 0;
    case MV1_VERTEX_TYPE_SKIN_4BONE: return 1;
    case MV1_VERTEX_TYPE_SKIN_8BONE: return 2;
    case MV1_VERTEX_TYPE_SKIN_FREEBONE: return 0;
    default: return -1;
  }
}

// Sizing, filling and the shape update each ask again, so the material's layer count must not
// change while the buffers exist.
int MV1_D3D11_TangentFlag(const MV1_BASE_TRIANGLE_LIST *list) {
  const MV1_BASE_MATERIAL *material = list->Container->Material;
  return material != nullptr && material->NormalLayerCount > 0 ? 1 : 0;
}

// Returns the address behind the vertex, so callers chain one vertex to the next through the
// result. A null tangent, binormal or index pointer leaves its part out and shortens the vertex,
// while missing UVs are filled in. Weights must come along with their indices.
uint8_t *MV1_D3D11_SetVertexData(uint8_t *out, const VEC3F *position, const VEC3F *normal, const uint8_t diffuse[4],
                                 const uint8_t specular[4], const float *uv0, const float *uv1, const VEC3F *tangent,
                                 const VEC3F *binormal, const uint8_t *indices0, const float *weights0,
                                 const uint8_t *indices1, const float *weights1) {
  auto put = [&out](const void *data, size_t bytes) {
    std::memcpy(out, data, bytes);
    out += bytes;
  };
  put(position, 12);
  put(normal, 12);
  put(diffuse, 4);
  put(specular, 4);
  const float zero[2] = {0.0f, 0.0f};
  // Without a first set the coordinates are 0, 0; without a second the first is repeated, so the
  // UV part keeps its 32 bytes.
  const float *first = uv0 != nullptr ? uv0 : zero;
  const float *second = uv1 != nullptr ? uv1 : first;
  const float set0[4] = {first[0], first[1], 1.0f, 1.0f}, set1[4] = {second[0], second[1], 1.0f, 1.0f};
  put(set0, 16);
  put(set1, 16);
  if (tangent != nullptr) put(tangent, 12);
  if (binormal != nullptr) put(binormal, 12);
  // A bone matrix takes three float4 rows of the bone rows.
  auto bones = [&](const uint8_t *indices, const float *weights) {
    // The row number has to fit into a byte: bone 85 gives 255, the last that does.
    const uint8_t rows[4] = {uint8_t(indices[0] * 3), uint8_t(indices[1] * 3), uint8_t(indices[2] * 3),
                             uint8_t(indices[3] * 3)};
    put(rows, 4);
    put(weights, 16);
  };
  if (indices0 != nullptr) bones(indices0, weights0);
  if (indices1 != nullptr) bones(indices1, weights1);
  return out;
}

// Sizing gives each usable list a place, creation makes the buffers, the fill writes the staging
// copies and the upload sends them. A failure in sizing or creation frees the records and leaves
// SetUp at 0, so a later call starts from the beginning. The second parameter is not used.
int MV1_D3D11_BaseVertexBufferSetup(int baseHandle, int, int async) {
  // Inside the base's own load job the handle is still pending: its record is taken as it stands.
  MV1_BASE_MODEL *base = async ? reinterpret_cast<MV1_BASE_MODEL *>(Handle_GetTypedRecord(baseHandle, HANDLE_TYPE_MODEL_BASE))
                               : MV1_GetBase(baseHandle);
  if (base == nullptr) return -1;
  MV1_D3D11_BASE_DATA *data = Buffer_BaseData(base);
  if (data == nullptr) return -1;
  if (data->SetUp) return 0;
  Buffer_FreeAll(base, data);

  // Sizing: each list goes into the tail record of its buffer list while that stays under the limits.
  for (int i = 0; i < base->TriangleListCount; ++i) {
    MV1_BASE_TRIANGLE_LIST &list = base->TriangleLists[i];
    const int skinClass = MV1_D3D11_SkinClass(base, &list);
    // The place keeps the null VertexBuffer from Buffer_FreeAll, which the fill reads as a list
    // without buffers.
    if (skinClass < 0) continue;
    const int number = Buffer_ListNumber(skinClass, MV1_D3D11_TangentFlag(&list));
    const int64_t copies = base->UsePackDraw ? (list.PackDrawMaxCount > 0 ? list.PackDrawMaxCount : 1) : 1;
    const int64_t v = int64_t(list.VertexCount) * copies;
    const int64_t n = (int64_t(list.IndexCount) + list.ToonOutlineIndexCount) * copies;
    MV1_D3D11_VERTEX_BUFFER *tail = data->Last[number];
    // A list is not split between records: when either sum would reach its limit, the whole list
    // opens a new one.
    if (tail == nullptr || tail->IndexCount + n >= MV1_D3D11_INDEX_LIMIT || tail->VertexCount + v >= MV1_D3D11_VERTEX_LIMIT) {
      tail = MV1_BufferList_Append<MV1_D3D11_VERTEX_BUFFER>(data, number);
      if (tail == nullptr) {
        Buffer_FreeAll(base, data);
        return -1;
      }
    }
    // The place is read from the tail's counts before they grow. With 1000 indices in the tail,
    // 300 list indices, 60 outline indices and 4 copies, the list starts at 1000, its outline at
    // 2200, and the tail ends at 2440.
    MV1_D3D11_LIST_DATA &place = data->Lists[i];
    place.VertexBuffer = tail;
    place.VertexBufferStartVertex = uint32_t(tail->VertexCount);
    place.VertexBufferStartIndex = tail->IndexCount;
    place.VertexBufferOutlineStartIndex = tail->IndexCount + int32_t(int64_t(list.IndexCount) * copies);
    tail->VertexCount += int32_t(v);
    tail->IndexCount += int32_t(n);
  }
  // The creation loop treats a record without vertices as a failure, so empty records have to be
  // gone before it.
  MV1_BufferList_DropEmptyTails(data, MV1_D3D11_BUFFER_LISTS);

  // Creation: device buffers and staging copies of every record.
  for (int l = 0; l < MV1_D3D11_BUFFER_LISTS; ++l) {
    const int skinClass = l / 18, tangent = (l / 9) % 2;
    for (MV1_D3D11_VERTEX_BUFFER *r = data->First[l]; r != nullptr; r = r->Next) {
      r->VertexStride = uint32_t(MV1_D3D11_GetVertexSize(tangent, skinClass));
      const uint64_t vertexBytes = uint64_t(r->VertexStride) * uint64_t(r->VertexCount);
      const uint64_t indexBytes = uint64_t(r->IndexCount) * 2;
      D3D11_BUFFER_DESC desc = {};
      desc.Usage = D3D11_USAGE_DEFAULT;
      desc.ByteWidth = UINT(vertexBytes);
      desc.BindFlags = D3D11_BIND_VERTEX_BUFFER;
      // Each step runs only while ok holds, so the first failure skips the rest and ends in the
      // clean-up below.
      bool ok = vertexBytes > 0 && SUCCEEDED(Wrap_ID3D11Device_CreateBuffer(&desc, nullptr, &r->VertexBuffer, async));
      ok = ok && (r->StagingVertices = static_cast<uint8_t *>(MEMORY_CALLOC(vertexBytes))) != nullptr;
      desc.ByteWidth = UINT(indexBytes);
      desc.BindFlags = D3D11_BIND_INDEX_BUFFER;
      ok = ok && SUCCEEDED(Wrap_ID3D11Device_CreateBuffer(&desc, nullptr, &r->IndexBuffer, async));
      ok = ok && (r->StagingIndices = static_cast<uint16_t *>(MEMORY_CALLOC(indexBytes))) != nullptr;
      if (!ok) {
        Buffer_FreeAll(base, data);
        return -1;
      }
    }
  }

  // Fill: vertices, pack copies and indices of every list into its record's staging copies.
  for (int i = 0; i < base->TriangleListCount; ++i) {
    const MV1_BASE_TRIANGLE_LIST &list = base->TriangleLists[i];
    const MV1_D3D11_LIST_DATA &place = data->Lists[i];
    MV1_D3D11_VERTEX_BUFFER *r = place.VertexBuffer;
    if (r == nullptr) continue;
    const int skinClass = MV1_D3D11_SkinClass(base, &list);
    const int tangent = MV1_D3D11_TangentFlag(&list);
    const bool freeBone = list.VertexType == MV1_VERTEX_TYPE_SKIN_FREEBONE;
    const int copies = base->UsePackDraw && !freeBone ? (list.PackDrawMaxCount > 0 ? list.PackDrawMaxCount : 1) : 1;
    // A free-bone list of a pack-drawn base gets indices but no vertices here; its range of the
    // staging copy stays zero.
    if (!(freeBone && base->UsePackDraw)) {
      uint8_t *out = r->StagingVertices + uint64_t(place.VertexBufferStartVertex) * r->VertexStride;
      for (int c = 0; c < copies; ++c) {
        // The write position runs on through the copies, so copy c starts c * VertexCount vertices
        // behind the list's first one.
        for (int k = 0; k < list.VertexCount; ++k) out = Buffer_WriteListVertex(out, &list, k, skinClass, tangent, c, nullptr);
      }
    }
    MV1_WritePackIndices(&list, copies, r->StagingIndices + place.VertexBufferStartIndex,
                         r->StagingIndices + place.VertexBufferOutlineStartIndex);
  }

  // Upload, then the staging copies go.
  for (int l = 0; l < MV1_D3D11_BUFFER_LISTS; ++l) {
    for (MV1_D3D11_VERTEX_BUFFER *r = data->First[l]; r != nullptr; r = r->Next) {
      D3D11_BOX box = {0, 0, 0, UINT(uint64_t(r->VertexStride) * r->VertexCount), 1, 1};
      Wrap_ID3D11DeviceContext_UpdateSubresource(r->VertexBuffer, 0, &box, r->StagingVertices, 0, 0, async);
      box.right = UINT(r->IndexCount) * 2;
      Wrap_ID3D11DeviceContext_UpdateSubresource(r->IndexBuffer, 0, &box, r->StagingIndices, 0, 0, async);
    }
  }
  for (int l = 0; l < MV1_D3D11_BUFFER_LISTS; ++l) {
    for (MV1_D3D11_VERTEX_BUFFER *r = data->First[l]; r != nullptr; r = r->Next) {
      Memory_Free(r->StagingVertices);
      Memory_Free(r->StagingIndices);
      // Cleared because Buffer_FreeRecord frees these pointers again when the record goes.
      r->StagingVertices = nullptr;
      r->StagingIndices = nullptr;
    }
  }
  data->SetUp = 1;
  // An instance still being loaded makes its own storage when its load finishes.
  for (MV1_INST_MODEL *model = base->FirstInstance; model != nullptr; model = model->Next) {
    if (model->Header.ASyncLoadCount == 0) MV1_Hardware_CreateInstanceBuffers(model->Header.Handle, async);
  }
  return 0;
}

// MV1_MakeShapeStorage is shared code; Buffer_MakeShapeStorage is the step of this renderer that
// it is given.
int MV1_D3D11_ShapeVertexBufferSetup(int modelHandle, int async) {
  MV1_INST_MODEL *model = async ? MV1_GetModelRecord(modelHandle, 0) : MV1_GetModel(modelHandle);
  if (model == nullptr || model->Base == nullptr) return -1;
  return MV1_MakeShapeStorage(model, Buffer_MakeShapeStorage, async);
}

// Frees the buffers but keeps the renderer record and its list records, so the next set-up reuses
// them.
int MV1_D3D11_BaseVertexBufferTerminate(int baseHandle) {
  MV1_BASE_MODEL *base = MV1_GetBase(baseHandle);
  if (base == nullptr) return -1;
  auto *data = static_cast<MV1_D3D11_BASE_DATA *>(base->RendererData);
  if (data == nullptr || data->Renderer != MV1_D3D11_RENDERER_TAG || !data->SetUp) return 0;
  Buffer_FreeAll(base, data);
  data->SetUp = 0;
  // An instance still being loaded is left to its load, which may be making its storage now.
  for (MV1_INST_MODEL *model = base->FirstInstance; model != nullptr; model = model->Next) {
    if (model->Header.ASyncLoadCount == 0) MV1_Hardware_ReleaseInstanceBuffers(model->Header.Handle);
  }
  return 0;
}

int MV1_D3D11_InstanceVertexBufferTerminate(int modelHandle) {
  MV1_INST_MODEL *model = MV1_GetModelRecord(modelHandle, 0);
  if (model == nullptr) return -1;
  if (model->Base == nullptr || model->TriangleLists == nullptr) return 0;
  for (int i = 0; i < model->Base->TriangleListCount; ++i) {
    MV1_D3D11_INSTANCE_VERTEX_AREA *area = MV1_D3D11_InstanceArea(&model->TriangleLists[i]);
    Memory_Free(area->ShapePositions);
    area->ShapePositions = nullptr;
    if (area->ShapeVertexBuffer != nullptr) {
      // The cache must let go of the buffer first; otherwise it would keep the address of a
      // released buffer, and a new buffer at that address could be taken for the one already
      // bound.
      if (g_GraphicsD3D11StateCache.VertexBuffer == area->ShapeVertexBuffer) Graphics_D3D11_StateCache_SetVertexBuffer(nullptr, 0);
      Wrap_ID3D11Buffer_Release(area->ShapeVertexBuffer);
    }
    area->ShapeVertexBuffer = nullptr;
  }
  return 0;
}

// Makes room for at least this many bytes. The old buffer is freed before the new one is
// allocated, so its contents are lost and earlier pointers into it become invalid.
int MV1_D3D11_WorkBufferSetup(int bytes) {
  if (g_MV1D3D11.WorkBufferSize >= bytes) return 0;
  Memory_Free(g_MV1D3D11.WorkBuffer);
  g_MV1D3D11.WorkBuffer = nullptr;
  g_MV1D3D11.WorkBufferSize = 0;
  // The division rounds down to a multiple of 16 after the slack is added: 1000 bytes give 17399,
  // then 17392.
  const int64_t size = (int64_t(bytes) + MV1_D3D11_WORK_SLACK) / 16 * 16;
  // Sizes beyond the int32 range count as a failed allocation, as WorkBufferSize could not hold
  // them.
  g_MV1D3D11.WorkBuffer = size <= 0x7FFFFFFF ? static_cast<uint8_t *>(MEMORY_ALLOC(uint64_t(size))) : nullptr;
  if (g_MV1D3D11.WorkBuffer == nullptr) {
    Log_PrintfUtf16(u"モデル処理用の汎用バッファの作成に失敗しました( サイズ %d byte )\n", int(size));
    return -1;
  }
  g_MV1D3D11.WorkBufferSize = int32_t(size);
  return 0;
}

int MV1_D3D11_Terminate(void) {
  Memory_Free(g_MV1D3D11.WorkBuffer);
  g_MV1D3D11.WorkBuffer = nullptr;
  g_MV1D3D11.WorkBufferSize = 0;
  return 0;
}

int MV1_D3D11_SetupShapeVertex(int modelHandle) { return MV1_UpdateShapes(modelHandle, Buffer_WriteShapedList); }

// Skins a free-bone list into a CPU copy and uploads it to the list's range of the base's vertex
// buffer. Copy, range and CpuSkinDone belong to the base list, so the instances share them and the
// buffer holds one instance's result at a time. While CpuSkinDone is set, further calls do
// nothing.
void MV1_D3D11_CpuSkinVertexUpdate(MV1_BASE_FRAME *frame, MV1_BASE_TRIANGLE_LIST *list, MV1_INST_FRAME *frameInstance,
                                   MV1_INST_TRIANGLE_LIST *listInstance) {
  MV1_D3D11_LIST_DATA *place = MV1_D3D11_ListData(list);
  if (place == nullptr || place->VertexBuffer == nullptr || place->CpuSkinDone) return;
  const uint32_t stride = place->VertexBuffer->VertexStride;
  // The first call writes whole vertices once; later calls replace only position and normal, and
  // colours and UVs stay.
  if (place->CpuSkinVertices == nullptr) {
    place->CpuSkinVertices = static_cast<uint8_t *>(MEMORY_ALLOC(uint64_t(stride) * uint64_t(list->VertexCount)));
    if (place->CpuSkinVertices == nullptr) return;
    uint8_t *out = place->CpuSkinVertices;
    // The flag is read back from the stride: 88 bytes mean tangents, 64 mean none.
    const int tangent = stride == uint32_t(MV1_D3D11_GetVertexSize(1, 0)) ? 1 : 0;
    for (int k = 0; k < list->VertexCount; ++k) out = Buffer_WriteListVertex(out, list, k, 0, tangent, 0, nullptr);
  }
  const MV1_D3D11_INSTANCE_VERTEX_AREA *area = MV1_D3D11_InstanceArea(listInstance);
  const int pairs = list->MaxBoneCount;
  for (int k = 0; k < list->VertexCount; ++k) {
    const auto *r = reinterpret_cast<const MV1_VERTEX_FREEBONE *>(MV1_ListVertex(list, k));
    const VEC3F p = area->ShapePositions != nullptr ? area->ShapePositions[k] : r->Position;
    MATRIX_4X3T m;
    const int first = r->Bones[0].Slot;
    // A vertex without a valid first bone keeps what the copy already holds.
    if (first < 0 || first >= frame->UseSkinBoneCount) continue;
    if (r->Bones[0].Weight == 1.0f) {
      m = *frameInstance->UseSkinBoneMatrices[first];
    } else {
      Mat4x3_Scale(&m, frameInstance->UseSkinBoneMatrices[first], r->Bones[0].Weight);
      for (int j = 1; j < pairs; ++j) {
        const MV1_BONE_WEIGHT &pair = r->Bones[j];
        // An invalid slot ends the bone list, while a weight of 0 only skips its pair.
        if (pair.Slot < 0 || pair.Slot >= frame->UseSkinBoneCount) break;
        if (pair.Weight == 0.0f) continue;
        Mat4x3F_AddScaled(&m, frameInstance->UseSkinBoneMatrices[pair.Slot], pair.Weight);
      }
    }
    float *out = reinterpret_cast<float *>(place->CpuSkinVertices + uint64_t(k) * stride);
    for (int row = 0; row < 3; ++row) {
      // Position and normal are the first six floats of the layout. The translation in column 3
      // goes into the position only.
      out[row] = m.m[row][0] * p.x + m.m[row][1] * p.y + m.m[row][2] * p.z + m.m[row][3];
      out[3 + row] = m.m[row][0] * r->Normal.x + m.m[row][1] * r->Normal.y + m.m[row][2] * r->Normal.z;
    }
  }
  place->CpuSkinDone = 1;
  ++g_MV1D3D11.CpuSkinCount;
  // Only this list's bytes of the shared buffer are replaced: start vertex 200 with 50 vertices at
  // stride 64 covers bytes 12800 to 16000.
  const D3D11_BOX box = {UINT(place->VertexBufferStartVertex * stride), 0, 0,
                         UINT((place->VertexBufferStartVertex + uint32_t(list->VertexCount)) * stride), 1, 1};
  Wrap_ID3D11DeviceContext_UpdateSubresource(place->VertexBuffer->VertexBuffer, 0, &box, place->CpuSkinVertices, 0, 0, 0);
}

// Frees just the list's CPU copy; its place in the base's buffers stays.
int MV1_D3D11_TerminateTriangleList(MV1_BASE_TRIANGLE_LIST *list) {
  MV1_D3D11_LIST_DATA *place = MV1_D3D11_ListData(list);
  if (place == nullptr) return 0;
  Memory_Free(place->CpuSkinVertices);
  place->CpuSkinVertices = nullptr;
  return 0;
}

int MV1_D3D11_ReleaseBaseData(MV1_BASE_MODEL *base) {
  auto *data = static_cast<MV1_D3D11_BASE_DATA *>(base->RendererData);
  if (data == nullptr || data->Renderer != MV1_D3D11_RENDERER_TAG) return 0;
  Buffer_FreeAll(base, data);
  // The list records lie inside the block freed below, so their copies and the base's pointers to
  // them are dealt with first.
  for (int i = 0; i < data->ListCount && i < base->TriangleListCount; ++i) {
    Memory_Free(data->Lists[i].CpuSkinVertices);
    base->TriangleLists[i].RendererData = nullptr;
  }
  Memory_Free(data);
  base->RendererData = nullptr;
  return 0;
}
