// Direct3D 9 model buffers and CPU-side vertices: the static vertex and index buffers of a model base
// (triangle lists grouped by vertex class, tangent flag and UV-set slot into few buffer pairs, filled
// once through a lock, pack-draw copies included), the dynamic shape buffers of an instance, the
// shape update, the fixed-function vertex and outline arrays of a list and the fixed-function toon
// lighting that turns the device lights into toon coordinates and colours.
// Calls: the Direct3D 9 wrappers and state cache, the model module's records and handles.
// State: the bases' and lists' RendererData, the instance lists' RendererArea.

#include "QnModelD3D9.h"

#include <cmath>
#include <cstring>

#include "QnGraphics.h"
#include "QnGraphicsLight.h"
#include "QnGraphicsD3D9Wrapper.h"
#include "QnMemory.h"
#include "QnModelD3D11.h"

// ---- Constants -----------------------------------------------------------------------------------

static constexpr int MV1_D3D9_PACK_LIMIT = 65536;  // the reach of a 16-bit index

// Pointers kept in this cache are compared and cleared before a buffer is released, so that it
// does not go on naming a buffer that is gone.
#define SC g_GraphicsD3D9StateCache

// Static storage starts zeroed: the counters begin at 0, the world matrix is not taken for the
// identity, and the fixed-function test switch is off.
MV1_D3D9_STATE g_MV1D3D9;

// ---- Internal functions --------------------------------------------------------------------------

// Hardware drawing on a device with vertex shaders 2.0: the condition under which buffers exist.
static bool Buffer_ShaderDevice(void) {
  // The wider of the two conditions: it asks for a vertex shader 2.0 device, while
  // Buffer_Programmable asks whether shaders are in use. Rigid lists without tangents need only
  // this one, because their vertices also have a flexible vertex format.
  return g_DirectX9API.Device != nullptr && g_GraphicsSystem.HardwareActive && g_GraphicsD3D9.VS20;
}

static bool Buffer_Programmable(void) { return Graphics_D3D9_UseShader() != 0; }

// Packs the three layout properties into one index. Class 1, tangent 1 and slot 2 give (1 x 2 + 1)
// x 9 + 2 = 29, and the largest combination (2, 1, 8) gives 53, the last of the 54 lists. The
// creation loop of the base set-up undoes this formula, so both must change together.
static int Buffer_ListNumber(int vertexClass, int tangent, int slot) { return (vertexClass * 2 + tangent) * 9 + slot; }

// The renderer record of a base, made on first use with one list record per triangle list; a record
// the other renderer left behind is released first.
static MV1_D3D9_BASE_DATA *Buffer_MakeBaseData(MV1_BASE_MODEL *base) {
  // The tag is read as a bare integer before the record's type is known. That works only while the
  // tag stays the first field of both renderers' records.
  if (base->RendererData != nullptr) {
    if (*static_cast<const int32_t *>(base->RendererData) == MV1_D3D9_RENDERER_TAG) {
      return static_cast<MV1_D3D9_BASE_DATA *>(base->RendererData);
    }
    MV1_D3D11_ReleaseBaseData(base);
  }
  // The record and its list records share one allocation, the list records directly behind the
  // header. One free releases both, and a list record must not be freed or kept on its own.
  const uint64_t bytes = sizeof(MV1_D3D9_BASE_DATA) + uint64_t(base->TriangleListCount) * sizeof(MV1_D3D9_LIST_DATA);
  // The memory has to come back zeroed: the set-up reads SetUp and walks the First chains before
  // anything has written them.
  auto *data = static_cast<MV1_D3D9_BASE_DATA *>(MEMORY_CALLOC(bytes));
  if (data == nullptr) return nullptr;
  data->Renderer = MV1_D3D9_RENDERER_TAG;
  data->ListCount = base->TriangleListCount;
  data->Lists = reinterpret_cast<MV1_D3D9_LIST_DATA *>(data + 1);
  // Each list points into the shared block, so these pointers must be cleared before the block is
  // freed, as MV1_D3D9_ReleaseBaseData does.
  for (int i = 0; i < base->TriangleListCount; ++i) base->TriangleLists[i].RendererData = &data->Lists[i];
  base->RendererData = data;
  return data;
}

static void Buffer_ReleaseObjects(MV1_D3D9_VERTEX_BUFFER *record) {
  // A locked pointer that is still set means the set-up stopped between lock and unlock. Such a
  // buffer is unlocked before its release. The same unlock wrapper serves vertex and index buffers
  // throughout.
  if (record->LockedVertices != nullptr && record->VertexBuffer != nullptr) {
    Wrap_IDirect3DIndexBuffer9_Unlock_Async(record->VertexBuffer, 0);
  }
  if (record->LockedIndices != nullptr && record->IndexBuffer != nullptr) {
    Wrap_IDirect3DIndexBuffer9_Unlock_Async(record->IndexBuffer, 0);
  }
  record->LockedVertices = nullptr;
  record->LockedIndices = nullptr;
  // The cache must forget the buffer while the pointer can still be compared. Otherwise a later
  // buffer made at the same address could pass for the one already bound.
  if (SC.vertexBuffer == record->VertexBuffer && record->VertexBuffer != nullptr) SC.vertexBuffer = nullptr;
  if (SC.indexBuffer == record->IndexBuffer && record->IndexBuffer != nullptr) SC.indexBuffer = nullptr;
  Wrap_ReleaseD3D9(record->VertexBuffer);
  Wrap_ReleaseD3D9(record->IndexBuffer);
}

// Releases every record of every list and clears the lists and every list's buffer reference.
static void Buffer_FreeAll(MV1_D3D9_BASE_DATA *data) {
  for (int l = 0; l < MV1_D3D9_BUFFER_LISTS; ++l) {
    // The successor is read before the record is freed, because the link lives inside the record.
    for (MV1_D3D9_VERTEX_BUFFER *r = data->First[l], *next; r != nullptr; r = next) {
      next = r->Next;
      Buffer_ReleaseObjects(r);
      Memory_Free(r);
    }
    data->First[l] = data->Last[l] = nullptr;
    data->Count[l] = 0;
  }
  data->Total = 0;
  // The lists' references point at the records just freed, so they are reset too. The CPU-side
  // arrays in the same list records are left alone, and so is SetUp, which the caller has to
  // reset.
  for (int i = 0; i < data->ListCount; ++i) {
    MV1_D3D9_LIST_DATA &list = data->Lists[i];
    list.VertexBuffer = nullptr;
    list.VertexBufferStartVertex = 0;
    list.VertexBufferStartIndex = 0;
    list.VertexBufferOutlineStartIndex = 0;
  }
}

static int Buffer_PackCopies(const MV1_BASE_MODEL *base, const MV1_BASE_TRIANGLE_LIST *list) {
  // A bound of 0, which a list too large for even one copy gets, is raised to 1, so a list is
  // written at least once. Sizing and filling both take the count from here and so agree on the
  // space.
  return base->UsePackDraw ? (list->PackDrawMaxCount > 0 ? list->PackDrawMaxCount : 1) : 1;
}

// One list vertex in the layout of its buffer (pack copy c shifts the bones to the c-th instance's).
static void Buffer_WriteListVertex(uint8_t *out, const MV1_BASE_TRIANGLE_LIST *list, int k, int vertexClass, int tangent,
                                   int slot, int copy, const VEC3F *pos) {
  // The order of the writes below is the vertex layout: position, bone registers and weights,
  // tangent and binormal, normal, the two colours, then the UV sets. For class 0 without tangents
  // it must match the order that the flexible vertex format prescribes. The caller advances by the
  // buffer's stride, not by the number of bytes written here.
  static const uint8_t white[4] = {255, 255, 255, 255};
  MV1_LIST_VERTEX_DATA v;
  // A null position comes from the base fill; the shape update passes the shaped position instead,
  // and the other attributes are read in the same way for both.
  MV1_ReadListVertex(list, k, copy, pos, &v);
  const MV1_BASE_MESH *mesh = list->Container;
  const MV1_BASE_MESH_VERTEX *mv = v.MeshVertex;
  auto put = [&out](const void *source, size_t bytes) {
    std::memcpy(out, source, bytes);
    out += bytes;
  };
  put(&v.Position, 12);
  if (vertexClass >= 1) {
    // Stored as the bone's first constant register (three per matrix); at most 3 x 53 with the pack bound.
    uint8_t registers[8];
    for (int i = 0; i < 8; ++i) registers[i] = uint8_t(3 * v.Bones[i]);
    put(registers, vertexClass == 2 ? 8 : 4);
    put(v.Weights, vertexClass == 2 ? 32 : 16);
  }
  if (tangent) {
    put(&v.Normal->Tangent, 12);
    put(&v.Normal->Binormal, 12);
  }
  put(&v.Normal->Normal, 12);
  // Without a mesh vertex both colours become white, and the UVs below become zero.
  put(mv != nullptr ? mv->DiffuseColor : white, 4);
  put(mv != nullptr ? mv->SpecularColor : white, 4);
  const float zero[2] = {0.0f, 0.0f};
  for (int i = 0; i < slot; ++i) {
    // A mesh with one UV set is stored with two, the second a copy of the first.
    const int set = i < mesh->UVSetCount ? i : 0;
    const float *uv = mv != nullptr && mesh->UVSetCount > 0 ? mv->UVs + int64_t(set) * mesh->UVUnitCount : zero;
    // Each set takes four floats, matching the four-component texture coordinates of the format
    // code. The last two are fixed at 1.
    const float four[4] = {uv[0], uv[1], 1.0f, 1.0f};
    put(four, 16);
  }
}

static MV1_INST_TRIANGLE_LIST *Buffer_InstanceList(MV1_INST_MODEL *model, const MV1_BASE_TRIANGLE_LIST *list) {
  // Instance lists run parallel to the base's lists, so the base list's index finds its
  // counterpart. The list must belong to this model's own base, or the pointer difference means
  // nothing.
  return &model->TriangleLists[list - model->Base->TriangleLists];
}

// Whether a list draws from a buffer (and so its shape goes into the instance's shape buffer).
static bool Buffer_ListUsesBuffer(const MV1_BASE_TRIANGLE_LIST *list) {
  // A true result speaks only of the device and the vertex type. A rigid list with tangents or
  // pack copies gets no buffer without programmable shaders, so callers also check that the list's
  // VertexBuffer is set.
  if (list->VertexType == MV1_VERTEX_TYPE_RIGID) return Buffer_ShaderDevice();
  if (list->VertexType == MV1_VERTEX_TYPE_SKIN_4BONE || list->VertexType == MV1_VERTEX_TYPE_SKIN_8BONE) {
    return Buffer_Programmable();
  }
  return false;
}

// A shaped list's dynamic shape buffer, on the buffer road. One that cannot be made stays null: the
// list is still marked, since its own vertex copy takes the shape all the same.
static int Buffer_MakeShapeStorage(MV1_INST_MODEL *model, MV1_BASE_TRIANGLE_LIST *list, int async) {
  if (!Buffer_ListUsesBuffer(list)) return 0;
  MV1_D3D9_INSTANCE_AREA *area = MV1_D3D9_InstanceArea(Buffer_InstanceList(model, list));
  const MV1_D3D9_LIST_DATA *place = MV1_D3D9_ListData(list);
  // The base buffers must exist first, since the shape buffer takes its stride and format from the
  // record the list was placed in.
  if (area->ShapeVertexBuffer != nullptr || place == nullptr || place->VertexBuffer == nullptr) return 0;
  const uint64_t bytes = uint64_t(place->VertexBuffer->VertexStride) * uint64_t(list->VertexCount);
  // Dynamic usage is what permits the discarding lock in Buffer_WriteShapedList. Buffers in the
  // default pool must be released before the device can be reset.
  if (Wrap_IDirect3DDevice9_CreateVertexBuffer_Async(UINT(bytes), D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY,
                                                     place->VertexBuffer->FVF, D3DPOOL_DEFAULT, &area->ShapeVertexBuffer,
                                                     async) != 0) {
    area->ShapeVertexBuffer = nullptr;
  }
  return 1;
}

// A shaped list's new positions: into the shape buffer on the buffer road, and always into the
// instance list's own vertex copy, which the fixed-function road draws from (a list with a shape
// buffer still takes that road when the model shaders cannot be set up).
static void Buffer_WriteShapedList(MV1_INST_MODEL *model, const MV1_BASE_MESH *mesh, MV1_BASE_TRIANGLE_LIST *list,
                                   const VEC3F *shaped) {
  MV1_INST_TRIANGLE_LIST *listInstance = Buffer_InstanceList(model, list);
  MV1_D3D9_INSTANCE_AREA *area = MV1_D3D9_InstanceArea(listInstance);
  const MV1_D3D9_LIST_DATA *place = MV1_D3D9_ListData(list);
  void *locked = nullptr;
  // Any failed condition, the lock included, skips only the buffer. The code after this block
  // still updates the list's own copy.
  if (Buffer_ListUsesBuffer(list) && area->ShapeVertexBuffer != nullptr && place != nullptr &&
      place->VertexBuffer != nullptr &&
      SUCCEEDED(Wrap_IDirect3DIndexBuffer9_Lock_Async(area->ShapeVertexBuffer, 0, 0, &locked, D3DLOCK_DISCARD, 0)) &&
      locked != nullptr) {
    const uint32_t stride = place->VertexBuffer->VertexStride;
    const int vertexClass = MV1_D3D9_VertexClass(model->Base, list);
    const int tangent = MV1_D3D9_TangentFlag(list), slot = MV1_D3D9_UVSetSlot(list);
    auto *out = static_cast<uint8_t *>(locked);
    // The discarding lock gives up the old contents, so every vertex is written in full and not
    // just its position. Copy number 0 is used throughout: a shape buffer holds one instance and
    // no pack copies.
    for (int k = 0; k < list->VertexCount; ++k, out += stride) {
      const VEC3F p = MV1_ShapedListPosition(mesh, list, shaped, k);
      Buffer_WriteListVertex(out, list, k, vertexClass, tangent, slot, 0, &p);
    }
    Wrap_IDirect3DIndexBuffer9_Unlock_Async(area->ShapeVertexBuffer, 0);
  }
  if (listInstance->ShapeVertices == nullptr) return;
  // Every list vertex layout starts with the position except the eight-bone one.
  const int unit = list->VertexUnitSize;
  const size_t at = list->VertexType == MV1_VERTEX_TYPE_SKIN_4BONE   ? offsetof(MV1_VERTEX_SKIN4, Position)
                    : list->VertexType == MV1_VERTEX_TYPE_SKIN_8BONE ? offsetof(MV1_VERTEX_SKIN8, Position)
                                                                     : 0;
  auto *copy = static_cast<uint8_t *>(listInstance->ShapeVertices);
  for (int k = 0; k < list->VertexCount; ++k) {
    const VEC3F p = MV1_ShapedListPosition(mesh, list, shaped, k);
    // Only the position bytes change; the rest of each vertex in the copy keeps what it held.
    std::memcpy(copy + int64_t(k) * unit + at, &p, sizeof(p));
  }
}

// ---- Public functions: classes and layouts -------------------------------------------------------

MV1_D3D9_BASE_DATA *MV1_D3D9_BaseData(const MV1_BASE_MODEL *base) {
  // Yields null both for a base without a record and for one whose record belongs to the other
  // renderer, so callers never read a foreign layout.
  if (base->RendererData == nullptr || *static_cast<const int32_t *>(base->RendererData) != MV1_D3D9_RENDERER_TAG) {
    return nullptr;
  }
  return static_cast<MV1_D3D9_BASE_DATA *>(base->RendererData);
}

int MV1_D3D9_VertexClass(const MV1_BASE_MODEL *base, const MV1_BASE_TRIANGLE_LIST *list) {
  // With pack drawing a rigid list moves up to the four-bone class: several instances share one
  // draw, and each copy needs a bone index to pick its own instance's matrix. A type not named
  // here gets -1, and the set-up leaves such a list without a buffer.
  switch (list->VertexType) {
    case MV1_VERTEX_TYPE_RIGID: return base->UsePackDraw ? 1 : 0;
    case MV1_VERTEX_TYPE_SKIN_4BONE: return 1;
    case MV1_VERTEX_TYPE_SKIN_8BONE: return 2;
    default: return -1;
  }
}

int MV1_D3D9_TangentFlag(const MV1_BASE_TRIANGLE_LIST *list) {
  // Tangents are stored only when the material has a normal layer. A mesh without a material
  // counts as having none.
  const MV1_BASE_MATERIAL *material = list->Container->Material;
  return material != nullptr && material->NormalLayerCount > 0 ? 1 : 0;
}

int MV1_D3D9_UVSetSlot(const MV1_BASE_TRIANGLE_LIST *list) {
  // Results are 0 or 2 to 8: one UV set is widened to two, and more than eight are cut to eight.
  // This keeps the slot inside the nine places that Buffer_ListNumber reserves for it.
  const int n = list->Container->UVSetCount;
  return n == 1 ? 2 : (n < 0 ? 0 : (n > 8 ? 8 : n));
}

int MV1_D3D9_VertexStride(int vertexClass, int tangent, int slot) {
  // The table holds the size without UV sets, which add 16 bytes each. Class 1 without tangents is
  // 12 position + 4 registers + 16 weights + 12 normal + 8 colours = 52, so with two sets the
  // stride is 84. The class must be 0 to 2, as -1 would index outside the table.
  static const int base[3][2] = {{64, 56}, {52, 76}, {72, 96}};
  return base[vertexClass][tangent] + 16 * slot;
}

uint32_t MV1_D3D9_VertexFVF(int vertexClass, int tangent, int slot) {
  // Bone registers, weights and tangents have no place in this format code, so those layouts
  // report 0.
  if (vertexClass != 0 || tangent != 0) return 0;
  // The number of sets goes into the texture count field, and each set is then marked as four
  // floats wide. For two sets the code is 0xD2 + 0x200 + 0x20000 + 0x80000 = 0xA02D2.
  uint32_t fvf = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | (uint32_t(slot) << D3DFVF_TEXCOUNT_SHIFT);
  for (int i = 0; i < slot; ++i) fvf |= D3DFVF_TEXCOORDSIZE4(i);
  return fvf;
}

// ---- Public functions: pack sizes and base buffers -----------------------------------------------

int MV1_D3D9_SetupPackDrawInfo(MV1_BASE_MODEL *base) {
  // An empty list (a zero count) sets no bound instead of dividing by zero.
  auto bound = [](int limit, int count, int current) { return count > 0 && limit / count < current ? limit / count : current; };
  // The model's bound is the smallest of three quotients and the starting limit. Counts of 3000
  // vertices, 9000 indices and 10 bones allow 21, 7 and 5 copies, so the result is 5.
  int most = MV1_D3D9_PACK_LIMIT;
  most = bound(MV1_D3D9_PACK_LIMIT, base->PackMinVertexCount, most);
  most = bound(MV1_D3D9_PACK_LIMIT, base->PackMinIndexCount, most);
  most = bound(MV1_D3D9_BONE_MATRICES, base->PackMinBoneCount, most);
  base->PackDrawMaxCount = most;
  for (int i = 0; i < base->TriangleListCount; ++i) {
    MV1_BASE_TRIANGLE_LIST &list = base->TriangleLists[i];
    // These lists get no vertex buffer, so their pack count is left as it was.
    if (list.VertexType == MV1_VERTEX_TYPE_SKIN_FREEBONE) continue;
    // A rigid list needs one matrix for each instance, so up to 54 copies fit the bone registers,
    // unless vertices or indices set a lower bound.
    const int bones = list.VertexType == MV1_VERTEX_TYPE_RIGID ? 1 : list.UseBoneCount;
    int n = MV1_D3D9_PACK_LIMIT;
    n = bound(MV1_D3D9_PACK_LIMIT, list.VertexCount, n);
    // Outline indices count as well, because they are copied along with the main ones. A list
    // whose count exceeds the limit gets 0 here, which Buffer_PackCopies turns back into a single
    // copy.
    n = bound(MV1_D3D9_PACK_LIMIT, int(list.IndexCount) + int(list.ToonOutlineIndexCount), n);
    n = bound(MV1_D3D9_BONE_MATRICES, bones, n);
    list.PackDrawMaxCount = n;
  }
  return 0;
}

int MV1_D3D9_BaseVertexBufferSetup(int baseHandle, int, int async) {
  // A device that cannot draw from buffers is not an error: the call succeeds and the lists stay
  // without buffers.
  if (!Buffer_ShaderDevice()) return 0;
  // Inside the base's own load job the handle is still pending: its record is taken as it stands.
  MV1_BASE_MODEL *base = async ? reinterpret_cast<MV1_BASE_MODEL *>(Handle_GetTypedRecord(baseHandle, HANDLE_TYPE_MODEL_BASE))
                               : MV1_GetBase(baseHandle);
  if (base == nullptr) return -1;
  MV1_D3D9_BASE_DATA *data = Buffer_MakeBaseData(base);
  if (data == nullptr) return -1;
  // A second call changes nothing. To rebuild, the buffers must first be terminated, which resets
  // SetUp.
  if (data->SetUp) return 0;
  Buffer_FreeAll(data);
  const bool programmable = Buffer_Programmable();

  // Sizing: each list goes into the tail record of its buffer list while that stays under the limits.
  for (int i = 0; i < base->TriangleListCount; ++i) {
    MV1_BASE_TRIANGLE_LIST &list = base->TriangleLists[i];
    const int vertexClass = MV1_D3D9_VertexClass(base, &list);
    if (vertexClass < 0) continue;
    const int number = Buffer_ListNumber(vertexClass, MV1_D3D9_TangentFlag(&list), MV1_D3D9_UVSetSlot(&list));
    const int64_t copies = Buffer_PackCopies(base, &list);
    // The products are formed in 64 bits so that a large list times its copies cannot wrap before
    // it is compared with the limits.
    const int64_t v = int64_t(list.VertexCount) * copies;
    const int64_t n = (int64_t(list.IndexCount) + list.ToonOutlineIndexCount) * copies;
    MV1_D3D9_VERTEX_BUFFER *tail = data->Last[number];
    // Only the tail is tried; room left in earlier records is not used again. With 389120 vertices
    // in the tail, a list of 5000 would reach 394120, above 393216, and so opens a new record. A
    // list that exceeds a limit by itself still gets a record, since a fresh one is not tested.
    if (tail == nullptr || tail->IndexCount + n >= MV1_D3D9_INDEX_LIMIT || tail->VertexCount + v >= MV1_D3D9_VERTEX_LIMIT) {
      tail = MV1_BufferList_Append<MV1_D3D9_VERTEX_BUFFER>(data, number);
      if (tail == nullptr) {
        Buffer_FreeAll(data);
        return -1;
      }
    }
    MV1_D3D9_LIST_DATA &place = data->Lists[i];
    place.VertexBuffer = tail;
    place.VertexBufferStartVertex = uint32_t(tail->VertexCount);
    place.VertexBufferStartIndex = tail->IndexCount;
    // The outline indices lie behind the main indices of all copies. With a start at 1000, 300
    // main and 120 outline indices and 4 copies, the outline starts at 2200 and the next list at
    // 2680.
    place.VertexBufferOutlineStartIndex = tail->IndexCount + int32_t(int64_t(list.IndexCount) * copies);
    tail->VertexCount += int32_t(v);
    tail->IndexCount += int32_t(n);
  }
  MV1_BufferList_DropEmptyTails(data, MV1_D3D9_BUFFER_LISTS);

  // Creation: both buffers of every record, locked whole; without programmable shaders only the
  // rigid lists without tangents can be drawn from buffers.
  for (int l = 0; l < MV1_D3D9_BUFFER_LISTS; ++l) {
    // Recovers class, tangent flag and slot from the list number: 29 gives 29 / 18 = 1, (29 / 9) %
    // 2 = 1 and 29 % 9 = 2.
    const int vertexClass = l / 18, tangent = (l / 9) % 2, slot = l % 9;
    for (MV1_D3D9_VERTEX_BUFFER *r = data->First[l]; r != nullptr; r = r->Next) {
      r->VertexStride = uint32_t(MV1_D3D9_VertexStride(vertexClass, tangent, slot));
      r->FVF = MV1_D3D9_VertexFVF(vertexClass, tangent, slot);
      // The record keeps null buffers. The fill loop passes over it, and the final loop takes it
      // out.
      if (!programmable && (vertexClass != 0 || tangent != 0)) continue;
      const uint64_t vertexBytes = uint64_t(r->VertexStride) * uint64_t(r->VertexCount);
      const uint64_t indexBytes = uint64_t(r->IndexCount) * 2;
      void *vertices = nullptr, *indices = nullptr;
      // Each step runs only if the ones before it succeeded, and each locked pointer is stored at
      // once. Whatever point fails, Buffer_FreeAll then knows what to unlock and release.
      bool ok = Wrap_IDirect3DDevice9_CreateVertexBuffer_Async(UINT(vertexBytes), D3DUSAGE_WRITEONLY, r->FVF, D3DPOOL_DEFAULT,
                                                               &r->VertexBuffer, async) == 0;
      ok = ok && SUCCEEDED(Wrap_IDirect3DIndexBuffer9_Lock_Async(r->VertexBuffer, 0, 0, &vertices, 0, async));
      if (ok) r->LockedVertices = static_cast<uint8_t *>(vertices);
      ok = ok && Wrap_IDirect3DDevice9_CreateIndexBuffer_Async(UINT(indexBytes), D3DUSAGE_WRITEONLY, D3DFMT_INDEX16,
                                                               D3DPOOL_DEFAULT, &r->IndexBuffer, async) == 0;
      ok = ok && SUCCEEDED(Wrap_IDirect3DIndexBuffer9_Lock_Async(r->IndexBuffer, 0, 0, &indices, 0, async));
      if (ok) r->LockedIndices = static_cast<uint16_t *>(indices);
      if (!ok || r->LockedVertices == nullptr || r->LockedIndices == nullptr) {
        Buffer_FreeAll(data);
        return -1;
      }
    }
  }

  // Fill: vertices, pack copies and indices of every list whose record has both buffers.
  for (int i = 0; i < base->TriangleListCount; ++i) {
    const MV1_BASE_TRIANGLE_LIST &list = base->TriangleLists[i];
    const MV1_D3D9_LIST_DATA &place = data->Lists[i];
    MV1_D3D9_VERTEX_BUFFER *r = place.VertexBuffer;
    if (r == nullptr || r->LockedVertices == nullptr || r->LockedIndices == nullptr) continue;
    const int vertexClass = MV1_D3D9_VertexClass(base, &list);
    const int tangent = MV1_D3D9_TangentFlag(&list), slot = MV1_D3D9_UVSetSlot(&list);
    const int copies = Buffer_PackCopies(base, &list);
    // The copies of a list follow one another without gaps, so copy c begins c x VertexCount
    // vertices after the list's start. The write pointer runs on from one copy to the next.
    uint8_t *out = r->LockedVertices + uint64_t(place.VertexBufferStartVertex) * r->VertexStride;
    for (int c = 0; c < copies; ++c) {
      for (int k = 0; k < list.VertexCount; ++k, out += r->VertexStride) {
        Buffer_WriteListVertex(out, &list, k, vertexClass, tangent, slot, c, nullptr);
      }
    }
    // Both destinations are the offsets fixed during sizing, so the copy count must be the same
    // here as it was there.
    MV1_WritePackIndices(&list, copies, r->LockedIndices + place.VertexBufferStartIndex,
                         r->LockedIndices + place.VertexBufferOutlineStartIndex);
  }

  // Unlock; records that got no buffers go, and their lists draw on the fixed-function road.
  for (int l = 0; l < MV1_D3D9_BUFFER_LISTS; ++l) {
    for (MV1_D3D9_VERTEX_BUFFER *r = data->First[l], *next; r != nullptr; r = next) {
      next = r->Next;
      if (r->VertexBuffer != nullptr && r->IndexBuffer != nullptr) {
        // The buffers have to be unlocked before the device can draw from them. Clearing the two
        // pointers also tells Buffer_ReleaseObjects that nothing is left to unlock.
        Wrap_IDirect3DIndexBuffer9_Unlock_Async(r->VertexBuffer, async);
        Wrap_IDirect3DIndexBuffer9_Unlock_Async(r->IndexBuffer, async);
        r->LockedVertices = nullptr;
        r->LockedIndices = nullptr;
        continue;
      }
      MV1_BufferList_Unlink(data, l, r);
      Buffer_ReleaseObjects(r);
      Memory_Free(r);
    }
  }
  // Instances follow only after the base is complete, because their shape buffers copy the stride
  // and format of the base's buffers.
  data->SetUp = 1;
  // An instance still being loaded makes its own storage when its load finishes.
  for (MV1_INST_MODEL *model = base->FirstInstance; model != nullptr; model = model->Next) {
    if (model->Header.ASyncLoadCount == 0) MV1_Hardware_CreateInstanceBuffers(model->Header.Handle, async);
  }
  return 0;
}

int MV1_D3D9_InstanceVertexBufferSetup(int modelHandle, int async) {
  // Returns success without work when neither condition of Buffer_ListUsesBuffer can hold.
  if (!Buffer_ShaderDevice() && !Buffer_Programmable()) return 0;
  // As in the base set-up, an asynchronous call takes the record directly, while a normal call
  // goes through the usual handle lookup.
  MV1_INST_MODEL *model = async ? MV1_GetModelRecord(modelHandle, 0) : MV1_GetModel(modelHandle);
  if (model == nullptr || model->Base == nullptr) return -1;
  return MV1_MakeShapeStorage(model, Buffer_MakeShapeStorage, async);
}

int MV1_D3D9_BaseVertexBufferTerminate(int baseHandle) {
  MV1_BASE_MODEL *base = MV1_GetBase(baseHandle);
  if (base == nullptr) return -1;
  MV1_D3D9_BASE_DATA *data = MV1_D3D9_BaseData(base);
  // Nothing to do for a base that was not set up or whose record belongs to the other renderer.
  if (data == nullptr || !data->SetUp) return 0;
  Buffer_FreeAll(data);
  // The base record and its CPU-side arrays survive, so fixed-function drawing keeps its data and
  // a later set-up can build the buffers again.
  data->SetUp = 0;
  // An instance still being loaded is left to its load, which may be making its storage now.
  for (MV1_INST_MODEL *model = base->FirstInstance; model != nullptr; model = model->Next) {
    if (model->Header.ASyncLoadCount == 0) MV1_Hardware_ReleaseInstanceBuffers(model->Header.Handle);
  }
  return 0;
}

int MV1_D3D9_InstanceVertexBufferTerminate(int modelHandle) {
  MV1_INST_MODEL *model = MV1_GetModelRecord(modelHandle, 0);
  if (model == nullptr) return -1;
  if (model->Base == nullptr || model->TriangleLists == nullptr) return 0;
  for (int i = 0; i < model->Base->TriangleListCount; ++i) {
    MV1_D3D9_INSTANCE_AREA *area = MV1_D3D9_InstanceArea(&model->TriangleLists[i]);
    // The cached binding is dropped before the release, for the same reason as in
    // Buffer_ReleaseObjects.
    if (area->ShapeVertexBuffer != nullptr && SC.vertexBuffer == area->ShapeVertexBuffer) SC.vertexBuffer = nullptr;
    Wrap_ReleaseD3D9(area->ShapeVertexBuffer);
  }
  return 0;
}

int MV1_D3D9_TerminateTriangleList(MV1_BASE_TRIANGLE_LIST *list) {
  MV1_D3D9_LIST_DATA *place = MV1_D3D9_ListData(list);
  if (place == nullptr) return 0;
  Memory_Free(place->FixedFuncVertices);
  Memory_Free(place->OutlinePositionsBlock);
  // Null marks the arrays as not built, so the next set-up call makes them again instead of using
  // freed memory.
  place->FixedFuncVertices = nullptr;
  place->OutlinePositionsBlock = nullptr;
  return 0;
}

int MV1_D3D9_ReleaseBaseData(MV1_BASE_MODEL *base) {
  MV1_D3D9_BASE_DATA *data = MV1_D3D9_BaseData(base);
  if (data == nullptr) return 0;
  // The order matters: buffers first, then each list's arrays and its pointer, and the block last,
  // because the list records that are still being read lie inside it.
  Buffer_FreeAll(data);
  for (int i = 0; i < data->ListCount && i < base->TriangleListCount; ++i) {
    MV1_D3D9_TerminateTriangleList(&base->TriangleLists[i]);
    base->TriangleLists[i].RendererData = nullptr;
  }
  Memory_Free(data);
  base->RendererData = nullptr;
  return 0;
}

// ---- Public functions: shapes --------------------------------------------------------------------

int MV1_D3D9_SetupShapeVertex(int modelHandle) { return MV1_UpdateShapes(modelHandle, Buffer_WriteShapedList); }

// ---- Public functions: CPU-side vertices ---------------------------------------------------------

bool MV1_D3D9_FixedFuncVertexSetup(MV1_BASE_TRIANGLE_LIST *list) {
  // Three Container steps lead from the list up to its base.
  MV1_BASE_MODEL *base = list->Container->Container->Container;
  // The record may not exist yet, since the buffer set-up returns early on a device without the
  // shaders. It is therefore made here on demand.
  if (Buffer_MakeBaseData(base) == nullptr) return false;
  MV1_D3D9_LIST_DATA *place = MV1_D3D9_ListData(list);
  if (place->FixedFuncVertices != nullptr) return true;
  const MV1_BASE_MESH *mesh = list->Container;
  const int uvSets = mesh->UVSetCount > 0 ? mesh->UVSetCount : 0;
  // Each vertex has 32 bytes of position, normal and two colours, then the mesh's UV sets and two
  // extra ones of 16 bytes each. One UV set gives (1 + 4) x 16 = 80 bytes, with sets at offsets
  // 32, 48 and 64. The toon update writes to the last two of these offsets.
  const int stride = (uvSets + 4) * 16;
  place->FixedFuncVertices = static_cast<uint8_t *>(MEMORY_CALLOC(uint64_t(stride) * uint64_t(list->VertexCount)));
  if (place->FixedFuncVertices == nullptr) return false;
  place->FixedFuncVertexStride = stride;
  for (int k = 0; k < list->VertexCount; ++k) {
    uint8_t *out = place->FixedFuncVertices + int64_t(k) * stride;
    const int meshIndex = list->MeshVertexIndices[k];
    // An index outside the mesh yields no mesh vertex: the colours stay zero and the UVs take the
    // default 0, 0, 1, 1.
    const MV1_BASE_MESH_VERTEX *mv = meshIndex >= 0 && meshIndex < mesh->VertexCount ? MV1_MeshVertex(mesh, meshIndex) : nullptr;
    if (mv != nullptr) {
      std::memcpy(out + 24, mv->DiffuseColor, 4);
      std::memcpy(out + 28, mv->SpecularColor, 4);
    }
    for (int i = 0; i < uvSets + 2; ++i) {
      float four[4] = {0.0f, 0.0f, 1.0f, 1.0f};
      if (i < uvSets && mv != nullptr) four[0] = mv->UVs[int64_t(i) * mesh->UVUnitCount], four[1] = mv->UVs[int64_t(i) * mesh->UVUnitCount + 1];
      std::memcpy(out + 32 + 16 * i, four, 16);
    }
    // For other vertex types position and normal stay zero here. The toon update reads both from
    // this array, so they must be filled in before it runs.
    if (list->VertexType == MV1_VERTEX_TYPE_RIGID) {
      const auto *v = reinterpret_cast<const MV1_VERTEX_RIGID *>(MV1_ListVertex(list, k));
      std::memcpy(out, &v->Position, 12);
      std::memcpy(out + 12, &v->Normal, 12);
    }
  }
  return true;
}

bool MV1_D3D9_OutlineVertexSetup(MV1_BASE_TRIANGLE_LIST *list) {
  // Unlike the fixed-function set-up this does not create the list record; without one it fails.
  MV1_D3D9_LIST_DATA *place = MV1_D3D9_ListData(list);
  if (place == nullptr) return false;
  if (place->OutlinePositionsBlock != nullptr) return true;
  // One element more than needed leaves room to move the start up to a 16-byte boundary.
  place->OutlinePositionsBlock = static_cast<uint8_t *>(MEMORY_ALLOC((uint64_t(list->VertexCount) + 1) * 16));
  return place->OutlinePositionsBlock != nullptr;
}

float *MV1_D3D9_OutlinePositions(const MV1_BASE_TRIANGLE_LIST *list) {
  const MV1_D3D9_LIST_DATA *place = MV1_D3D9_ListData(list);
  if (place == nullptr || place->OutlinePositionsBlock == nullptr) return nullptr;
  // Rounds up to the next multiple of 16: an address ending in 0x1008 becomes 0x1010, and one
  // already aligned stays. The result may differ from the allocated pointer, so only
  // OutlinePositionsBlock may be freed.
  return reinterpret_cast<float *>((uintptr_t(place->OutlinePositionsBlock) + 15) & ~uintptr_t(15));
}

void MV1_RGBToMaxRGB(float r, float g, float b, float *outR, float *outG, float *outB) {
  // Divides by the largest channel, which keeps the hue and drops the brightness: (0.2, 0.4, 0.1)
  // becomes (0.5, 1, 0.25).
  const float high = std::fmax(r, std::fmax(g, b)), low = std::fmin(r, std::fmin(g, b));
  // Black and near-grey input gives white. For black this also avoids dividing by zero.
  if (r + g + b < 1e-5f || high - low < 1e-5f) {
    *outR = *outG = *outB = 1.0f;
    return;
  }
  *outR = r / high, *outG = g / high, *outB = b / high;
}

void Mat4x3F_TransformPosition(VEC3F *out, const VEC3F *p, const MATRIX_4X3T *matrix) {
  const auto &m = matrix->m;
  // The input is copied first so that input and output may be the same vector, as in the toon
  // update.
  const VEC3F v = *p;
  out->x = m[0][0] * v.x + m[0][1] * v.y + m[0][2] * v.z + m[0][3];
  out->y = m[1][0] * v.x + m[1][1] * v.y + m[1][2] * v.z + m[1][3];
  out->z = m[2][0] * v.x + m[2][1] * v.y + m[2][2] * v.z + m[2][3];
}

void Mat4x3F_TransformDirection(VEC3F *out, const VEC3F *d, const MATRIX_4X3T *matrix) {
  const auto &m = matrix->m;
  // The translation column is left out, since a direction has no place. Any scale in the matrix
  // changes the length, so a caller that needs a unit vector must normalise again.
  const VEC3F v = *d;
  out->x = m[0][0] * v.x + m[0][1] * v.y + m[0][2] * v.z;
  out->y = m[1][0] * v.x + m[1][1] * v.y + m[1][2] * v.z;
  out->z = m[2][0] * v.x + m[2][1] * v.y + m[2][2] * v.z;
}

// ---- Public functions: fixed-function toon lighting ----------------------------------------------

static VEC3F Toon_Normalise(VEC3F v) {
  const float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  // A zero vector comes back unchanged instead of turning into NaN.
  return length > 0.0f ? VEC3F{v.x / length, v.y / length, v.z / length} : v;
}
static float Toon_Dot(VEC3F a, VEC3F b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
// Clamps and then cuts off the fraction, so 185.5 gives 185 and anything above the range gives
// 254.
static uint8_t Toon_Byte(float v) { return uint8_t(int(v < 0.0f ? 0.0f : (v > 254.9999f ? 254.9999f : v))); }

void MV1_D3D9_FixedFuncToonVertexUpdate(MV1_BASE_TRIANGLE_LIST *list, int scaled, const MATRIX_4X3T *world) {
  MV1_D3D9_LIST_DATA *place = MV1_D3D9_ListData(list);
  // MV1_D3D9_FixedFuncVertexSetup must have run for this list; otherwise the call does nothing.
  if (place == nullptr || place->FixedFuncVertices == nullptr) return;
  const MV1_BASE_MESH *mesh = list->Container;
  const MV1_BASE_MATERIAL *material = mesh->Material;
  const int type = material->Type;
  // Material, lights and global ambient come from the state cache, so they must be set for this
  // mesh before the call. The result then holds only for those settings.
  const D3DMATERIAL9 &m = SC.material;
  const D3DCOLORVALUE diffuseF = m.Diffuse, specularF = m.Specular;
  // Clamps to 0 to 1 and cuts off the fraction, so 0.5 becomes 127.
  auto byte = [](float v) { return uint8_t(int((v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v)) * 255.0f)); };
  // Material colours as bytes, blue, green, red, alpha like the vertex colours.
  const uint8_t materialDiffuse[4] = {byte(diffuseF.b), byte(diffuseF.g), byte(diffuseF.r), byte(diffuseF.a)};
  const uint8_t materialSpecular[4] = {byte(specularF.b), byte(specularF.g), byte(specularF.r), byte(specularF.a)};
  const MAT4F &view = g_GraphicsSystem.DrawSettings.View.f;

  struct TOON_LIGHT {
    int type;
    VEC3F position, direction;
    float a0, a1, a2, cosPhi, cosTheta;
    D3DCOLORVALUE diffuse, specular, ambient;
  };
  TOON_LIGHT lights[8];
  int lightCount = 0;
  for (int i = 0; i < g_GraphicsLight.SlotCount && i < D3D9_LIGHT_SLOTS && lightCount < 8; ++i) {
    // Disabled slots are skipped, and the enabled ones are packed to the front of the array, at
    // most eight.
    if (!SC.lightEnable[i]) continue;
    const D3DLIGHT9 &l = SC.lights[i];
    TOON_LIGHT &t = lights[lightCount++];
    t.type = int(l.Type);
    t.position = {l.Position.x, l.Position.y, l.Position.z};
    t.direction = {l.Direction.x, l.Direction.y, l.Direction.z};
    t.a0 = l.Attenuation0, t.a1 = l.Attenuation1, t.a2 = l.Attenuation2;
    // Direct3D gives the full cone angles, while the spot test measures from the axis, hence the
    // halves. The cosines are worked out once per light rather than for each vertex.
    t.cosPhi = std::cos(l.Phi / 2.0f), t.cosTheta = std::cos(l.Theta / 2.0f);
    t.diffuse = l.Diffuse, t.specular = l.Specular, t.ambient = l.Ambient;
  }
  const float *globalAmbient = SC.ambientF;
  // The eye in world space: the view matrix's inverse translation (rows are the camera axes).
  const VEC3F eye = {-(view.m[3][0] * view.m[0][0] + view.m[3][1] * view.m[0][1] + view.m[3][2] * view.m[0][2]),
                     -(view.m[3][0] * view.m[1][0] + view.m[3][1] * view.m[1][1] + view.m[3][2] * view.m[1][2]),
                     -(view.m[3][0] * view.m[2][0] + view.m[3][1] * view.m[2][1] + view.m[3][2] * view.m[2][2])};
  // The camera's right and up axes in world space, used below for the sphere map coordinates.
  const VEC3F cx = {view.m[0][0], view.m[1][0], view.m[2][0]}, cy = {view.m[0][1], view.m[1][1], view.m[2][1]};
  const int stride = place->FixedFuncVertexStride;
  for (int k = 0; k < list->VertexCount; ++k) {
    uint8_t *vertex = place->FixedFuncVertices + int64_t(k) * stride;
    float *f = reinterpret_cast<float *>(vertex);
    // Position and normal are only read from the array and never written back, so repeated updates
    // start from the same values and do not transform them twice.
    VEC3F p = {f[0], f[1], f[2]}, n = {f[3], f[4], f[5]};
    // Without a matrix the stored vertices must already be in world space, because lights and eye
    // are. The scaled flag then asks only for a new normal length.
    if (world != nullptr) {
      Mat4x3F_TransformPosition(&p, &p, world);
      Mat4x3F_TransformDirection(&n, &n, world);
      n = Toon_Normalise(n);
    } else if (scaled) {
      n = Toon_Normalise(n);
    }
    float toon = 0.0f, colour[3] = {}, ambient[3] = {}, diffuseSum[3] = {}, specularSum[3] = {};
    for (int i = 0; i < lightCount; ++i) {
      const TOON_LIGHT &l = lights[i];
      VEC3F toLight;
      float a = 1.0f, s = 1.0f;
      if (l.type == D3DLIGHT_DIRECTIONAL) {
        toLight = {-l.direction.x, -l.direction.y, -l.direction.z};
      } else {
        const VEC3F d = {l.position.x - p.x, l.position.y - p.y, l.position.z - p.z};
        const float distance = std::sqrt(Toon_Dot(d, d));
        toLight = Toon_Normalise(d);
        // Constant, linear and quadratic attenuation. With 1, 0 and 0.01 at distance 10 the
        // divisor is 2 and the light counts half. A zero divisor switches the light off instead of
        // dividing by zero.
        const float divisor = l.a0 + l.a1 * distance + l.a2 * distance * distance;
        a = divisor != 0.0f ? 1.0f / divisor : 0.0f;
        if (l.type == D3DLIGHT_SPOT) {
          // The cosine of the angle between the spot's axis and the line from light to vertex; it
          // assumes a light direction of unit length.
          const float c = -Toon_Dot(toLight, l.direction);
          float range = l.cosTheta - l.cosPhi;
          if (std::fabs(range) < 1e-7f) range = 1e-7f;
          // Zero outside the outer cone, one inside the inner cone and linear in the cosine
          // between them: with cosines 0.5 and 0.9, a value of 0.7 gives 0.5. The minimum range
          // above prevents a division by zero when both cones are equal.
          s = c < l.cosPhi ? 0.0f : (c > l.cosTheta ? 1.0f : (c - l.cosPhi) / range);
        }
      }
      const float lambert = std::fmax(0.0f, Toon_Dot(n, toLight));
      const float diffuse[3] = {l.diffuse.r, l.diffuse.g, l.diffuse.b}, lightAmbient[3] = {l.ambient.r, l.ambient.g, l.ambient.b};
      if (type == 2) {
        // Type 2 adds the light's strength up as a texture coordinate, with distance and cone
        // applied only here. Its colour and ambient sums take the lights at full value.
        toon += l.type == D3DLIGHT_DIRECTIONAL ? lambert : lambert * a * s;
        for (int c = 0; c < 3; ++c) ambient[c] += lightAmbient[c], colour[c] += diffuse[c];
      } else {
        for (int c = 0; c < 3; ++c) {
          // For other types diffuseSum provides the hue of the vertex colour, while colour, which
          // includes the ambient part, provides the brightness used as texture coordinate.
          diffuseSum[c] += lambert * a * s * diffuse[c];
          colour[c] += (lambert * diffuse[c] + lightAmbient[c]) * a * s;
        }
      }
      const VEC3F e = Toon_Normalise(VEC3F{eye.x - p.x, eye.y - p.y, eye.z - p.z});
      const VEC3F h = Toon_Normalise(VEC3F{e.x + toLight.x, e.y + toLight.y, e.z + toLight.z});
      // n . h below 0 lights nothing, whatever the parity of the power.
      float q = std::fmax(0.0f, std::pow(std::fmax(0.0f, Toon_Dot(n, h)), m.Power));
      if (l.type != D3DLIGHT_DIRECTIONAL) q *= a * s;
      specularSum[0] += q * l.specular.r, specularSum[1] += q * l.specular.g, specularSum[2] += q * l.specular.b;
    }
    // The vertex colours from the mesh vertex: the array's own bytes hold the last update's output.
    const int meshIndex = list->MeshVertexIndices[k];
    const MV1_BASE_MESH_VERTEX *mv = meshIndex >= 0 && meshIndex < mesh->VertexCount ? MV1_MeshVertex(mesh, meshIndex) : nullptr;
    // Diffuse and specular choose separately between vertex and material colour; a missing mesh
    // vertex falls back to the material.
    const uint8_t *d = mesh->UseVertexDiffuseColor && mv != nullptr ? mv->DiffuseColor : materialDiffuse;
    const uint8_t *sp = mesh->UseVertexSpecularColor && mv != nullptr ? mv->SpecularColor : materialSpecular;
    uint8_t diffuseOut[4], specularOut[4];
    // In bytes these are offsets 48 and 64, the second and third texture sets of the layout made
    // by MV1_D3D9_FixedFuncVertexSetup.
    float *set1 = f + 8 + 4, *set2 = f + 8 + 8;
    // True with at least one UV set. Without any, the vertex is only 64 bytes long, and writing
    // the third set would run into the next vertex.
    const bool hasSet2 = mesh->UVSetCount + 2 > 2;
    if (type == 2) {
      // Channels in memory order blue, green, red.
      for (int c = 0; c < 3; ++c) {
        // Colour bytes run blue, green, red, while the light sums run red, green, blue, so the
        // index is mirrored.
        const int ch = 2 - c;
        // The vertex or material colour is scaled by the light sum, and the ambient part is added
        // on top: 200 x 0.8 + 0.1 x 255 = 185.5, stored as 185.
        diffuseOut[c] = Toon_Byte(float(d[c]) * colour[ch] + (ambient[ch] + globalAmbient[ch]) * 255.0f);
        specularOut[c] = uint8_t(int(float(sp[c]) * std::fmax(0.0f, std::fmin(specularSum[ch], 254.9999f))) & 0xFF);
      }
      set1[0] = set1[1] = toon;
      if (material->SphereMapTexture >= 0 && hasSet2) {
        // Maps the normal's camera-space x and y from -1..1 to 0..1, with y turned over because
        // texture rows run downwards. A normal pointing right gives (1, 0.5) and one pointing up
        // gives (0.5, 0).
        set2[0] = 0.5f + 0.5f * Toon_Dot(n, cx);
        set2[1] = 0.5f - 0.5f * Toon_Dot(n, cy);
      }
    } else {
      float fr, fg, fb, sr, sg, sb;
      // Light is split in two for these types: the normalised hue goes into the vertex colours,
      // and the strength goes into the texture coordinates.
      MV1_RGBToMaxRGB(diffuseSum[0], diffuseSum[1], diffuseSum[2], &fr, &fg, &fb);
      MV1_RGBToMaxRGB(specularSum[0], specularSum[1], specularSum[2], &sr, &sg, &sb);
      // Reordered to blue, green, red to match the colour bytes.
      const float fd[3] = {fb, fg, fr}, fs[3] = {sb, sg, sr};
      for (int c = 0; c < 3; ++c) {
        diffuseOut[c] = uint8_t(int(float(d[c]) * fd[c]));
        specularOut[c] = uint8_t(int(float(sp[c]) * fs[c]));
      }
      const float c0 = colour[0] + globalAmbient[0], c1 = colour[1] + globalAmbient[1], c2 = colour[2] + globalAmbient[2];
      // The brightest channel, global ambient included, becomes both coordinates of the second
      // set.
      set1[0] = set1[1] = std::fmax(c0, std::fmax(c1, c2));
      if (hasSet2) set2[0] = set2[1] = std::fmax(specularSum[0], std::fmax(specularSum[1], specularSum[2]));
    }
    // Alpha is passed on from the chosen colours; lighting does not touch it.
    diffuseOut[3] = d[3];
    specularOut[3] = sp[3];
    std::memcpy(vertex + 24, diffuseOut, 4);
    std::memcpy(vertex + 28, specularOut, 4);
  }
}
