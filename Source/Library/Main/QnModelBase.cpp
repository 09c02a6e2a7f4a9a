// Model base records and their preparation: the change-bit scheme of frames and meshes, the release
// of a base's blocks, and the steps that derive from a filled base what drawing and animation need
// (initial matrices, semi-transparency, pack-draw statistics, triangle-list vertices, toon outlines,
// tangents). Both model builders (the .mv1 reader and the read-model converter) run them.
// Calls: QnModelMatrix (4x3 toolkit), QnModelRead (local matrix maker), QnModelDraw (renderer
// dispatch), QnGraphics (shader availability, Graph deletion), QnMemory, QnLog.
// State: none of its own; it works on the records of the base it is given.

#include "QnModel.h"

#include "QnGraphics.h"
#include "QnLog.h"
#include "QnMemory.h"

#include <cmath>
#include <cstring>

// ---- Constants -----------------------------------------------------------------------------------

static constexpr float MV1_SCALE_UNUSED_LOW = 0.9999999f;
// Together with the low bound this forms a band around 1 whose ends still count as unscaled, so
// rounding noise in a stored scale doesn't push a frame onto the full matrix path.
static constexpr float MV1_SCALE_UNUSED_HIGH = 1.0000001f;
static constexpr float MV1_OUTLINE_SCALE_MIN = 0.0001f;
// Compared with a sum of squares in MV1_FaceTangentFrame, so it bounds squared magnitudes, not
// lengths.
static constexpr float MV1_TANGENT_TEST = 1e-7f;

// ---- Internal functions --------------------------------------------------------------------------

static bool MV1_ScaleUsed(const VEC3F &s) {
  return s.x < MV1_SCALE_UNUSED_LOW || s.x > MV1_SCALE_UNUSED_HIGH || s.y < MV1_SCALE_UNUSED_LOW ||
         s.y > MV1_SCALE_UNUSED_HIGH || s.z < MV1_SCALE_UNUSED_LOW || s.z > MV1_SCALE_UNUSED_HIGH;
}

// An exact test without tolerance: even a tiny rotation or translation counts, while negative zero
// does not.
static bool MV1_NonZero(const VEC3F &v) { return v.x != 0.0f || v.y != 0.0f || v.z != 0.0f; }

// Normalises in place; a vector without length stays zero (no infinities in the records).
static void MV1_NormalizeOrZero(VEC3F *v) {
  const float length = std::sqrt(v->x * v->x + v->y * v->y + v->z * v->z);
  // The negated comparison catches a NaN length as well as zero, and the finite test catches
  // squares that overflowed. Dividing by any of these would spread bad values into the tangent
  // records.
  if (!(length > 0.0f) || !std::isfinite(length)) {
    *v = VEC3F{0.0f, 0.0f, 0.0f};
    return;
  }
  v->x /= length;
  v->y /= length;
  v->z /= length;
}

// The order of the operands sets the sign: swapping them turns the result round, which would flip
// the binormals built from it.
static VEC3F MV1_Cross(const VEC3F &a, const VEC3F &b) {
  return VEC3F{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// The number of slot in the list's bone table, or the table's entry count when it is not there.
static int MV1_ListBoneByte(const MV1_BASE_TRIANGLE_LIST *list, int slot) {
  // Held to the table's capacity, so a larger UseBoneCount cannot make the search read past
  // UseBones.
  const int count = list->UseBoneCount < MV1_LIST_BONE_MAX ? list->UseBoneCount : MV1_LIST_BONE_MAX;
  for (int i = 0; i < count; ++i) {
    if (list->UseBones[i] == slot) return i;
  }
  // One past the searched entries serves as "no bone": the collision code's range test on the byte
  // then fails and gives a slot without a matrix, so that weight adds nothing.
  return count;
}

// ---- Public functions ----------------------------------------------------------------------------

int MV1SetupChangeBits(MV1_CHANGE_INFO *info, uint32_t *fill, int bit, int count) {
  // Places a run of count flags, starting at bit number bit, in an array of 32-bit words. With bit
  // 30 and count 5, Target is 0, CheckBit is 1 << 30 and Size is (5 + 30 + 31) / 32 = 2. The fill
  // then holds bits 30 and 31 in its first word and bits 0 to 2 in its second.
  info->Target = bit / 32;
  info->CheckBit = 1u << (bit % 32);
  info->Size = uint32_t((count + bit % 32 + 31) / 32);
  info->Fill = fill;
  // A null fill asks for the size alone: the record is set up and the word count returned, with no
  // mask written.
  if (fill == nullptr) return int(info->Size);
  // Clears the first word only. The later words are ORed into as they stand, so the caller must
  // hand them in zeroed.
  fill[0] = 0;
  uint32_t mask = info->CheckBit;
  int word = 0;
  for (int i = 0; i < count; ++i) {
    fill[word] |= mask;
    mask <<= 1;
    // Shifting bit 31 out of the unsigned mask leaves 0, which marks the step to the next word.
    // The word index moves before the next flag is written.
    if (mask == 0) {
      ++word;
      mask = 1;
    }
  }
  return int(info->Size);
}

// Reads the first UV set. A mesh without one gets (0, 0) at every vertex, which makes its faces
// have no texture-space area and sends MV1_FaceTangentFrame to its fallback.
void MV1_MeshVertexUV(const MV1_BASE_MESH *mesh, const MV1_BASE_MESH_VERTEX *vertex, float *u, float *v) {
  if (mesh->UVSetCount > 0 && mesh->UVUnitCount >= 2) {
    *u = vertex->UVs[0];
    *v = vertex->UVs[1];
  } else {
    *u = 0.0f;
    *v = 0.0f;
  }
}

// Releases what the base owns, from the leaves inwards. The Separate flags decide ownership: a
// pointer whose flag is set is freed by itself, and one whose flag is clear is left alone. A new
// block that a record can own needs its release added before DataBuffer is freed.
void MV1_FreeBaseData(MV1_BASE_MODEL *base) {
  Memory_Free(base->VertexBuffer);
  base->VertexBuffer = nullptr;
  base->NormalVertices = base->Skin4Vertices = base->Skin8Vertices = base->FreeBoneVertices = nullptr;
  base->FramePositions = nullptr;
  base->FrameNormals = nullptr;
  base->MeshVertices = nullptr;
  base->MeshFaces = nullptr;
  base->TriangleListIndices = nullptr;
  // The array test in the condition lets a base that was only partly filled pass through: a count
  // without its array reads nothing. The loops below do the same.
  for (int i = 0; base->Textures != nullptr && i < base->TextureCount; ++i) {
    MV1_BASE_TEXTURE *texture = &base->Textures[i];
    if (texture->NamesSeparate) {
      Memory_Free(const_cast<char *>(texture->Name));
      Memory_Free(const_cast<wchar_t *>(texture->NameW));
    }
    if (texture->GraphHandle > 0) DeleteAnyHandle(texture->GraphHandle);
    texture->GraphHandle = 0;
    if (texture->ColorPathSeparate) {
      Memory_Free(const_cast<char *>(texture->ColorFilePath));
      Memory_Free(const_cast<wchar_t *>(texture->ColorFilePathW));
    }
    if (texture->AlphaPathSeparate) {
      Memory_Free(const_cast<char *>(texture->AlphaFilePath));
      Memory_Free(const_cast<wchar_t *>(texture->AlphaFilePathW));
    }
    texture->NamesSeparate = texture->ColorPathSeparate = texture->AlphaPathSeparate = 0;
    // The images have no ownership flag: whatever these two pointers hold belongs to the texture.
    Memory_Free(texture->ColorImage);
    Memory_Free(texture->AlphaImage);
    texture->ColorImage = texture->AlphaImage = nullptr;
  }
  // Must follow the loop above, which reads each texture's flags and pointers out of this array.
  if (base->TextureArraySeparate) Memory_Free(base->Textures);
  base->Textures = nullptr;
  base->TextureArraySeparate = 0;
  for (int i = 0; base->ShapeMeshes != nullptr && i < base->ShapeMeshCount; ++i) {
    if (base->ShapeMeshes[i].VerticesSeparate) Memory_Free(base->ShapeMeshes[i].Vertices);
    base->ShapeMeshes[i].VerticesSeparate = 0;
  }
  for (int i = 0; base->Frames != nullptr && i < base->FrameCount; ++i) {
    if (base->Frames[i].NormalsSeparate) Memory_Free(base->Frames[i].Normals);
    base->Frames[i].NormalsSeparate = 0;
  }
  for (int i = 0; base->Meshes != nullptr && i < base->MeshCount; ++i) {
    if (base->Meshes[i].VerticesSeparate) Memory_Free(base->Meshes[i].Vertices);
    base->Meshes[i].VerticesSeparate = 0;
  }
  for (int i = 0; base->TriangleLists != nullptr && i < base->TriangleListCount; ++i) {
    MV1_BASE_TRIANGLE_LIST *list = &base->TriangleLists[i];
    if (list->MeshVertexIndicesSeparate) Memory_Free(list->MeshVertexIndices);
    if (list->VerticesSeparate) Memory_Free(list->Vertices);
    list->MeshVertexIndicesSeparate = list->VerticesSeparate = 0;
    MV1_Hardware_ReleaseTriangleListData(list);
  }
  while (base->ExtraAllocations != nullptr) {
    // The link is read before its node is freed, since it lies inside the node.
    MV1_EXTRA_ALLOCATION *next = base->ExtraAllocations->Next;
    Memory_Free(base->ExtraAllocations);
    base->ExtraAllocations = next;
  }
  // Freed after the loops that walk the frame, mesh, shape and triangle-list records.
  Memory_Free(base->DataBuffer);
  base->DataBuffer = nullptr;
}

// Makes one pass in array order and reads the parent's finished world matrix, so a parent must
// stand before its children in Frames. For example, a root moved by (1, 0, 0) with a child moved
// by (0, 2, 0) gives the child a world translation of (1, 2, 0).
void MV1ComputeInitialMatrices(MV1_BASE_MODEL *base) {
  for (int i = 0; i < base->FrameCount; ++i) {
    MV1_BASE_FRAME *frame = &base->Frames[i];
    frame->ScaleUsed = MV1_ScaleUsed(frame->Scale) ? 1 : 0;
    MAT4F local;
    const bool pre = (frame->Flags & MV1_FRAME_FLAG_PRE_ROTATE) != 0;
    const bool post = (frame->Flags & MV1_FRAME_FLAG_POST_ROTATE) != 0;
    // The pre and post flags choose the full matrix even when their angles are zero. The kind
    // records the cheapest form that fits: 2 for a full matrix, 1 for translation alone, 0 for
    // identity.
    if (pre || post || MV1_NonZero(frame->Rotate) || frame->ScaleUsed) {
      frame->LocalMatrixKind = 2;
      MV1Read_MakeMatrix(pre ? &frame->PreRotate : nullptr, &frame->Rotate, post ? &frame->PostRotate : nullptr,
                         &frame->Scale, &frame->Translate, nullptr, &local, frame->RotateOrder);
    } else if (MV1_NonZero(frame->Translate)) {
      frame->LocalMatrixKind = 1;
      Mat4F_SetTranslation(&local, frame->Translate.x, frame->Translate.y, frame->Translate.z);
    } else {
      frame->LocalMatrixKind = 0;
      Mat4F_SetIdentity(&local);
    }
    Mat4F_ToMat4x3(&frame->InitLocalMatrix, &local);
    if (frame->Parent != nullptr) {
      // Local comes first, then parent: the child's transform is applied before the parent's. The
      // reverse order would rotate the child's offset wrongly under a turned parent.
      Mat4x3F_Multiply(&frame->InitWorldMatrix, &frame->InitLocalMatrix, &frame->Parent->InitWorldMatrix);
    } else {
      frame->InitWorldMatrix = frame->InitLocalMatrix;
    }
    Mat4x3F_SetInverse(&frame->InitInverseWorldMatrix, &frame->InitWorldMatrix);
  }
}

// Each mesh starts as semi-transparent and is cleared only after passing the tests on blending,
// alpha and texture. A mesh without a material therefore stays semi-transparent.
void MV1UpdateMeshTranslucency(MV1_BASE_MODEL *base) {
  for (int i = 0; i < base->MeshCount; ++i) {
    MV1_BASE_MESH *mesh = &base->Meshes[i];
    mesh->SemiTransparent = 1;
    const MV1_BASE_MATERIAL *material = mesh->Material;
    if (material == nullptr || material->DrawBlendMode != 1 || material->DrawBlendParam != 255) continue;
    // One alpha source is consulted, not both. With vertex colours in use, a material alpha of 0.5
    // is ignored and the vertices' flag decides.
    if (mesh->UseVertexDiffuseColor ? mesh->VertexAlphaNotOpaque != 0 : material->Diffuse.a != 1.0f) continue;
    // Only the first diffuse layer is looked at. A missing texture does not keep the mesh
    // semi-transparent.
    if (material->DiffuseLayerCount > 0) {
      const MV1_BASE_TEXTURE *texture = MV1_BaseTexture(base, material->DiffuseLayers[0].Texture);
      if (texture != nullptr && texture->SemiTransparent != 0) continue;
    }
    mesh->SemiTransparent = 0;
  }
}

// Gathers the largest and smallest vertex, index and bone counts over the lists, then prepares
// pack drawing from them. UsePackDraw is cleared here when the base does not qualify, but not set
// here.
void MV1BuildPackDrawInfo(MV1_BASE_MODEL *base) {
  if (base->TriangleListCount <= 0 || !g_GraphicsSystem.ShadersAvailable || base->FreeBoneVertexBytesUsed > 0 ||
      base->ShapeCount > 0) {
    base->UsePackDraw = 0;
    return;
  }
  base->PackMaxVertexCount = base->PackMaxIndexCount = base->PackMaxBoneCount = 0;
  // The minimums start at the largest int, so the first list measured replaces them.
  base->PackMinVertexCount = base->PackMinIndexCount = base->PackMinBoneCount = 2147483647;
  auto track = [](int value, int32_t *maximum, int32_t *minimum) {
    if (value > *maximum) *maximum = value;
    if (value < *minimum) *minimum = value;
  };
  for (int i = 0; i < base->TriangleListCount; ++i) {
    const MV1_BASE_TRIANGLE_LIST *list = &base->TriangleLists[i];
    if (list->VertexType == MV1_VERTEX_TYPE_SKIN_FREEBONE) continue;
    // A rigid list has no bone table but still needs one matrix, so it counts as 1.
    track(list->VertexType == MV1_VERTEX_TYPE_RIGID ? 1 : list->UseBoneCount, &base->PackMaxBoneCount,
          &base->PackMinBoneCount);
    // The outline indices are part of the total, so MV1BuildToonOutlineIndices must have run on
    // the lists before this.
    track(list->IndexCount + list->ToonOutlineIndexCount, &base->PackMaxIndexCount, &base->PackMinIndexCount);
    track(list->VertexCount, &base->PackMaxVertexCount, &base->PackMinVertexCount);
  }
  if (base->PackMaxVertexCount != 0 && base->PackMaxIndexCount != 0 && base->PackMaxBoneCount != 0) {
    MV1_Hardware_PreparePackDraw(base);
    base->PackDrawMatrixUnit = base->SkinBoneCount + base->FrameCount;
  } else {
    base->UsePackDraw = 0;
  }
}

// Follows each list vertex through its mesh vertex to the frame's position and normal records, and
// writes them in the list's own layout. MeshVertexIndices, the bone table and the frame's
// positions and normals must be filled first.
int MV1FillTriangleListVertices(MV1_BASE_TRIANGLE_LIST *list) {
  const MV1_BASE_MESH *mesh = list->Container;
  const MV1_BASE_FRAME *frame = mesh->Container;
  for (int i = 0; i < list->VertexCount; ++i) {
    uint8_t *out = MV1_ListVertex(list, i);
    // Gives every unwritten field a defined value: unused weights stay 0, and an entry whose mesh
    // vertex is out of range stays wholly zero.
    std::memset(out, 0, list->VertexUnitSize);
    const int meshVertex = list->MeshVertexIndices[i];
    if (meshVertex < 0 || meshVertex >= mesh->VertexCount) continue;
    const MV1_BASE_MESH_VERTEX *vertex = MV1_MeshVertex(mesh, meshVertex);
    const bool hasPosition = vertex->PositionIndex >= 0 && vertex->PositionIndex < frame->PositionCount;
    const bool hasNormal = vertex->NormalIndex >= 0 && vertex->NormalIndex < frame->NormalCount;
    const MV1_BASE_POSITION *position = hasPosition ? MV1_FramePosition(frame, vertex->PositionIndex) : nullptr;
    const VEC3F p = position != nullptr ? position->Position : VEC3F{0, 0, 0};
    const VEC3F n = hasNormal ? frame->Normals[vertex->NormalIndex].Normal : VEC3F{0, 0, 0};
    const int pairs = position != nullptr ? frame->MaxBoneBlendCount : 0;
    switch (list->VertexType) {
      case MV1_VERTEX_TYPE_RIGID: {
        MV1_VERTEX_RIGID *v = reinterpret_cast<MV1_VERTEX_RIGID *>(out);
        v->Position = p;
        v->PositionW = 1.0f;
        v->Normal = n;
        break;
      }
      case MV1_VERTEX_TYPE_SKIN_4BONE:
      case MV1_VERTEX_TYPE_SKIN_8BONE: {
        const bool four = list->VertexType == MV1_VERTEX_TYPE_SKIN_4BONE;
        float *weights = four ? reinterpret_cast<MV1_VERTEX_SKIN4 *>(out)->Weights : reinterpret_cast<MV1_VERTEX_SKIN8 *>(out)->Weights;
        uint8_t bones[8] = {};
        const int limit = four ? 4 : 8;
        for (int j = 0; j < limit && j < pairs; ++j) {
          const MV1_BONE_WEIGHT &pair = position->Bones[j];
          if (pair.Slot == -1) break;
          weights[j] = pair.Weight;
          // Vertices store a place in the list's bone table, not the frame's slot. With UseBones
          // {7, 12}, pairs for slots 12 and 7 become bytes 1 and 0.
          bones[j] = uint8_t(MV1_ListBoneByte(list, pair.Slot));
        }
        if (four) {
          MV1_VERTEX_SKIN4 *v = reinterpret_cast<MV1_VERTEX_SKIN4 *>(out);
          v->Position = p;
          v->PositionW = 1.0f;
          v->Normal = n;
          std::memcpy(v->Bones, bones, 4);
        } else {
          MV1_VERTEX_SKIN8 *v = reinterpret_cast<MV1_VERTEX_SKIN8 *>(out);
          v->Normal = n;
          v->Position = p;
          std::memcpy(v->Bones0, bones, 4);
          std::memcpy(v->Bones1, bones + 4, 4);
        }
        break;
      }
      default: {
        MV1_VERTEX_FREEBONE *v = reinterpret_cast<MV1_VERTEX_FREEBONE *>(out);
        v->Position = p;
        v->PositionW = 1.0f;
        v->Normal = n;
        // The position record holds MaxBoneBlendCount pairs: a list with more slots reads no further.
        int j = 0;
        for (; j < list->MaxBoneCount && j < pairs && position->Bones[j].Slot != -1; ++j) v->Bones[j] = position->Bones[j];
        // The rest must be marked with -1, because the zeros left by the memset would read as slot
        // 0 and not as the end of the pairs.
        for (; j < list->MaxBoneCount; ++j) v->Bones[j] = MV1_BONE_WEIGHT{-1, 0.0f};
        break;
      }
    }
  }
  return 0;
}

// Copies the triangles whose three corners all reach the outline scale, packed together in their
// old order. With three triangles and a zero scale on a corner of the second, the first and third
// are kept and the count is 6. ToonOutlineIndices needs room for as many entries as the list has
// indices.
void MV1BuildToonOutlineIndices(MV1_BASE_TRIANGLE_LIST *list) {
  const MV1_BASE_MESH *mesh = list->Container;
  int kept = 0;
  for (int i = 0; i + 2 < list->IndexCount; i += 3) {
    bool outline = true;
    for (int k = 0; k < 3 && outline; ++k) {
      const int listVertex = list->Indices[i + k];
      const int meshVertex = listVertex < list->VertexCount ? list->MeshVertexIndices[listVertex] : -1;
      outline = meshVertex >= 0 && meshVertex < mesh->VertexCount &&
                MV1_MeshVertex(mesh, meshVertex)->ToonOutlineScale >= MV1_OUTLINE_SCALE_MIN;
    }
    if (!outline) continue;
    std::memcpy(&list->ToonOutlineIndices[kept], &list->Indices[i], 3 * sizeof(uint16_t));
    kept += 3;
  }
  list->ToonOutlineIndexCount = uint16_t(kept);
}

// Solves for the change of position per unit of u (tangent) and of v (binormal), one axis at a
// time. For corners (0,0,0), (2,0,0), (0,2,0) with UVs (0,0), (1,0), (0,1), c is 1, the tangent is
// (2,0,0) and the binormal (0,2,0). The results are not normalised.
void MV1_FaceTangentFrame(const VEC3F p[3], const float u[3], const float v[3], float tangent[3], float binormal[3]) {
  const float du1 = u[1] - u[0], dv1 = v[1] - v[0], du2 = u[2] - u[0], dv2 = v[2] - v[0];
  const float c = dv2 * du1 - du2 * dv1;
  const float d1[3] = {p[1].x - p[0].x, p[1].y - p[0].y, p[1].z - p[0].z};
  const float d2[3] = {p[2].x - p[0].x, p[2].y - p[0].y, p[2].z - p[0].z};
  for (int axis = 0; axis < 3; ++axis) {
    const float a = d2[axis] * dv1 - dv2 * d1[axis];
    const float b = du2 * d1[axis] - d2[axis] * du1;
    // A face without texture-space area (c 0) would divide by zero: it counts as failing the test.
    // A failed test gives no binormal component (the face before it has nothing to do with it).
    if (c * c + a * a + b * b >= MV1_TANGENT_TEST && c != 0.0f) {
      tangent[axis] = -a / c;
      binormal[axis] = -b / c;
    } else {
      // When c is 0 every axis lands here, giving the tangent (1, 1, 1): it still has a length, so
      // the caller can normalise it.
      tangent[axis] = 1.0f;
      binormal[axis] = 0.0f;
    }
  }
}

// Sums the face frames into the normal records that the mesh's vertices use, then makes each pair
// unit length and perpendicular. Returns 0 when the frame has no normals and -1 when the work
// memory fails, in both cases before any record is changed.
int MV1MakeMeshTangents(MV1_BASE_MESH *mesh) {
  MV1_BASE_FRAME *frame = mesh->Container;
  if (frame->NormalCount <= 0) return 0;
  uint8_t *used = static_cast<uint8_t *>(MEMORY_CALLOC(uint64_t(frame->NormalCount)));
  if (used == nullptr) {
    Log_AddUtf16(u"頂点の接線と従法線の作成作業に必要なメモリ領域の確保に失敗しました\n");
    return -1;
  }
  auto normalOf = [&](int meshVertex) -> MV1_BASE_NORMAL * {
    if (meshVertex < 0 || meshVertex >= mesh->VertexCount) return nullptr;
    const int index = MV1_MeshVertex(mesh, meshVertex)->NormalIndex;
    return index >= 0 && index < frame->NormalCount ? &frame->Normals[index] : nullptr;
  };
  for (int i = 0; i < mesh->VertexCount; ++i) {
    const int index = MV1_MeshVertex(mesh, i)->NormalIndex;
    if (index < 0 || index >= frame->NormalCount) continue;
    // Marks the normals this mesh touches, so the final pass leaves those used only by the frame's
    // other meshes as they are.
    used[index] = 1;
    frame->Normals[index].Tangent = VEC3F{0, 0, 0};
    frame->Normals[index].Binormal = VEC3F{0, 0, 0};
  }
  for (int f = 0; f < mesh->FaceCount; ++f) {
    const MV1_BASE_MESH_FACE &face = mesh->Faces[f];
    VEC3F p[3];
    float s[3], t[3];
    bool valid = true;
    for (int k = 0; k < 3 && valid; ++k) {
      const int meshVertex = face.VertexIndex[k];
      valid = meshVertex >= 0 && meshVertex < mesh->VertexCount;
      if (!valid) break;
      const MV1_BASE_MESH_VERTEX *vertex = MV1_MeshVertex(mesh, meshVertex);
      valid = vertex->PositionIndex >= 0 && vertex->PositionIndex < frame->PositionCount;
      if (!valid) break;
      p[k] = MV1_FramePosition(frame, vertex->PositionIndex)->Position;
      MV1_MeshVertexUV(mesh, vertex, &s[k], &t[k]);
    }
    // One bad corner drops the whole face, since a tangent needs all three positions and UVs.
    if (!valid) continue;
    float tangent[3], binormal[3];
    MV1_FaceTangentFrame(p, s, t, tangent, binormal);
    for (int k = 0; k < 3; ++k) {
      MV1_BASE_NORMAL *normal = normalOf(face.VertexIndex[k]);
      if (normal == nullptr) continue;
      // Corners that share a normal record add into the same sum, which smooths the tangents
      // across faces. The face vectors go in at full length, so longer ones weigh more.
      normal->Tangent.x += tangent[0];
      normal->Tangent.y += tangent[1];
      normal->Tangent.z += tangent[2];
      normal->Binormal.x += binormal[0];
      normal->Binormal.y += binormal[1];
      normal->Binormal.z += binormal[2];
    }
  }
  for (int i = 0; i < frame->NormalCount; ++i) {
    if (!used[i]) continue;
    MV1_BASE_NORMAL *normal = &frame->Normals[i];
    VEC3F t = normal->Tangent;
    MV1_NormalizeOrZero(&t);
    // Two cross products make the binormal perpendicular to the tangent while keeping its side.
    // With t = (1,0,0) and a summed binormal (1,1,0), side is (0,0,1) and b becomes (0,1,0). A
    // binormal that is zero or parallel to t gives zero.
    VEC3F side = MV1_Cross(t, normal->Binormal);
    MV1_NormalizeOrZero(&side);
    VEC3F b = MV1_Cross(side, t);
    MV1_NormalizeOrZero(&b);
    normal->Tangent = t;
    normal->Binormal = b;
  }
  Memory_Free(used);
  return 0;
}
