// Reworking a finished model base in place: merging equal positions, mesh vertices and triangle-list
// vertices, and remaking a frame's normals from its faces with a smoothing angle (splitting vertices
// where the normals differ). Arrays that must grow get allocations of their own, flagged so that the
// base's release frees them.
// Calls: QnModelBase (list vertices, outlines, tangents), QnModelDraw (renderer buffers), QnModel
// (handle validation), QnMemory, QnLog.
// State: none of its own; work memory is allocated per call and freed before return.

#include "QnModel.h"

#include "QnLog.h"
#include "QnMemory.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

// ---- Constants -----------------------------------------------------------------------------------

static constexpr float MV1OPT_TWO_PI = 6.2831853f;

// ---- Internal functions --------------------------------------------------------------------------

template <typename T> static T *MV1Opt_Alloc(uint64_t count) {
  // The memory comes zero-filled, and callers lean on that: merged, fill and PositionStart are
  // tested or counted up without being cleared first. The extra byte keeps a request for no
  // elements from asking for zero bytes, so a null result can be read as a failure.
  return static_cast<T *>(MEMORY_CALLOC(count * sizeof(T) + 1));
}

// The number of (slot, weight) pairs of a position before its list ends.
static int MV1Opt_PairCount(const MV1_BASE_FRAME *frame, const MV1_BASE_POSITION *p) {
  // The limit is tested before the slot, because a position that uses all MaxBoneBlendCount pairs
  // has no -1 entry to end its list.
  int n = 0;
  while (n < frame->MaxBoneBlendCount && p->Bones[n].Slot != -1) ++n;
  return n;
}

// Equality is by bytes, not by distance: 0.0 and -0.0 count as different coordinates. The weight
// pairs have to agree in their order too, so the same bones listed in another order keep two
// positions apart.
static bool MV1Opt_SamePosition(const MV1_BASE_FRAME *frame, const MV1_BASE_POSITION *a, const MV1_BASE_POSITION *b) {
  if (std::memcmp(&a->Position, &b->Position, sizeof(VEC3F)) != 0) return false;
  const int n = MV1Opt_PairCount(frame, a);
  // Only pairs before the end of the list are compared; whatever stands behind the -1 cannot keep
  // two positions apart. Equal counts must be established first, since n is the length of a's list
  // only.
  return n == MV1Opt_PairCount(frame, b) && std::memcmp(a->Bones, b->Bones, size_t(n) * sizeof(MV1_BONE_WEIGHT)) == 0;
}

// The base's renderer buffers go while a frame is reworked and are made again afterwards.
template <typename STEP> static int MV1Opt_ForEachMeshFrame(int baseHandle, int async, STEP step) {
  MV1_BASE_MODEL *base = MV1_GetBase(baseHandle);
  if (base == nullptr) return -1;
  // The steps change vertex counts and may replace whole arrays, so the buffers go before the
  // first step and are created once, after the last one, instead of per frame.
  MV1_Hardware_ReleaseBaseBuffers(baseHandle);
  for (int i = 0; i < base->FrameCount; ++i) {
    if (base->Frames[i].MeshCount > 0 && step(&base->Frames[i]) < 0) return -1;
  }
  MV1_Hardware_CreateBaseBuffers(baseHandle, 1, async);
  return 0;
}

// Keeps the base's running totals in step with a list that gains (positive delta) or loses
// (negative delta) vertices. Callers work out the delta from the old list->VertexCount, so they
// must call this before they overwrite that count. Lists of the default case are accounted in
// bytes, those of the other three types in vertices.
static void MV1Opt_AdjustTypeUsed(MV1_BASE_MODEL *base, const MV1_BASE_TRIANGLE_LIST *list, int deltaVertices) {
  switch (list->VertexType) {
    case MV1_VERTEX_TYPE_RIGID:
      base->NormalVertexUsed += deltaVertices;
      break;
    case MV1_VERTEX_TYPE_SKIN_4BONE:
      base->Skin4VertexUsed += deltaVertices;
      break;
    case MV1_VERTEX_TYPE_SKIN_8BONE:
      base->Skin8VertexUsed += deltaVertices;
      break;
    default:
      base->FreeBoneVertexBytesUsed += deltaVertices * list->VertexUnitSize;
      break;
  }
  base->TriangleListIndexUsed += deltaVertices;
  base->HeaderValue168 += deltaVertices;
  // The size is unsigned and the delta may be negative, so the sum is made in 64 bits. Each vertex
  // counts with its unit size plus 4 bytes: three vertices fewer at 48 bytes take off 3 * 52 =
  // 156.
  base->VertexBufferSize = uint32_t(int64_t(base->VertexBufferSize) + int64_t(deltaVertices) * (list->VertexUnitSize + 4));
}

// Merges the list vertices that name one mesh vertex, compacting vertices and numbers together.
static int MV1Opt_MergeListVertices(MV1_BASE_MODEL *base, MV1_BASE_TRIANGLE_LIST *list, int meshVertexCount) {
  // firstUse goes from a mesh vertex to the list vertex that first named it, remap from an old
  // list vertex to its new number. The list's MeshVertexIndices must already be below
  // meshVertexCount, which is why MV1Opt_MergeMeshVertices renumbers them before it calls this.
  int32_t *firstUse = MV1Opt_Alloc<int32_t>(uint64_t(meshVertexCount));
  int32_t *remap = MV1Opt_Alloc<int32_t>(uint64_t(list->VertexCount));
  if (firstUse == nullptr || remap == nullptr) {
    Memory_Free(firstUse);
    Memory_Free(remap);
    Log_AddUtf16(u"頂点情報最適化処理用のメモリの確保に失敗しました\n");
    return -1;
  }
  for (int i = 0; i < meshVertexCount; ++i) firstUse[i] = -1;
  int kept = 0;
  // Compacts in place: kept never passes i, so no entry is overwritten before it has been read.
  // Mesh vertices {4, 7, 4, 9} leave {4, 7, 9} with kept = 3, and remap becomes {0, 1, 0, 2}.
  for (int i = 0; i < list->VertexCount; ++i) {
    const int meshVertex = list->MeshVertexIndices[i];
    if (firstUse[meshVertex] < 0) {
      firstUse[meshVertex] = kept;
      list->MeshVertexIndices[kept] = meshVertex;
      // Until the first duplicate turns up, kept equals i and source and target are the same
      // vertex, which memmove allows and memcpy does not.
      std::memmove(MV1_ListVertex(list, kept), MV1_ListVertex(list, i), list->VertexUnitSize);
      ++kept;
    }
    remap[i] = firstUse[meshVertex];
  }
  // IndexCount stays as it is, since no triangle is dropped. This waits for the complete remap
  // because an index may name any vertex of the list.
  for (int i = 0; i < list->IndexCount; ++i) list->Indices[i] = uint16_t(remap[list->Indices[i]]);
  MV1Opt_AdjustTypeUsed(base, list, kept - list->VertexCount);
  list->VertexCount = kept;
  Memory_Free(firstUse);
  Memory_Free(remap);
  return 0;
}

// Vertices are compared whole, position number included, so equal positions must have been merged
// and renumbered beforehand for this to find its duplicates. target and merged are work arrays
// lent by MV1OptimizeFramePositions and need room for mesh->VertexCount entries each. Every pair
// may be compared, so the time grows with the square of the vertex count.
static int MV1Opt_MergeMeshVertices(MV1_BASE_MODEL *base, MV1_BASE_MESH *mesh, int32_t *target, uint8_t *merged) {
  const int count = mesh->VertexCount;
  std::memset(merged, 0, size_t(count));
  bool any = false;
  for (int i = 0; i < count; ++i) target[i] = i;
  for (int i = 0; i < count; ++i) {
    if (merged[i]) continue;
    // Only later vertices are folded into i, and i itself is not merged. A target is therefore
    // always a kept vertex with a lower number, and no chains of merged vertices arise.
    for (int j = i + 1; j < count; ++j) {
      if (merged[j] || std::memcmp(MV1_MeshVertex(mesh, i), MV1_MeshVertex(mesh, j), size_t(mesh->VertexUnitSize)) != 0) {
        continue;
      }
      merged[j] = 1;
      target[j] = i;
      any = true;
    }
  }
  // Without a duplicate nothing has been moved or renumbered, so the triangle lists and their
  // renderer data can stay as they are.
  if (!any) return 0;
  // New numbers of the kept vertices, then every reference through them.
  int kept = 0;
  for (int i = 0; i < count; ++i) {
    if (merged[i]) continue;
    if (kept != i) std::memmove(MV1_MeshVertex(mesh, kept), MV1_MeshVertex(mesh, i), size_t(mesh->VertexUnitSize));
    // From here target means two things: for a kept vertex its new number, for a merged one still
    // the old number of the vertex it equals. The next loop resolves the second kind.
    target[i] = kept++;
  }
  for (int i = 0; i < count; ++i) {
    // With vertices A A B C B, target starts as {0, 0, 2, 3, 2}. Numbering the kept ones makes it
    // {0, 0, 1, 2, 2}, and this lookup turns it into {0, 0, 1, 2, 1}. The inner entry is always a
    // kept vertex, so one lookup is enough.
    if (merged[i]) target[i] = target[target[i]];
  }
  for (int f = 0; f < mesh->FaceCount; ++f) {
    for (int k = 0; k < 3; ++k) mesh->Faces[f].VertexIndex[k] = target[mesh->Faces[f].VertexIndex[k]];
  }
  for (int l = 0; l < mesh->TriangleListCount; ++l) {
    MV1_BASE_TRIANGLE_LIST *list = &mesh->TriangleLists[l];
    for (int v = 0; v < list->VertexCount; ++v) list->MeshVertexIndices[v] = target[list->MeshVertexIndices[v]];
  }
  // Shape vertices name mesh vertices by number as well. The shape meshes of the whole base are
  // searched, and the ones that deform this mesh are known by their TargetMesh pointer.
  for (int s = 0; s < base->ShapeMeshCount; ++s) {
    MV1_BASE_SHAPE_MESH *shapeMesh = &base->ShapeMeshes[s];
    if (shapeMesh->TargetMesh != mesh) continue;
    for (int v = 0; v < shapeMesh->VertexCount; ++v) {
      shapeMesh->Vertices[v].TargetMeshVertex = target[shapeMesh->Vertices[v].TargetMeshVertex];
    }
  }
  const int removed = count - kept;
  mesh->VertexCount = kept;
  base->MeshVertexBytesUsed -= removed * mesh->VertexUnitSize;
  base->VertexBufferSize -= uint32_t(removed * mesh->VertexUnitSize);
  mesh->Container->FrameValueC -= removed;
  // After the renumbering several vertices of a list may name the same mesh vertex, so each list
  // is merged in turn. This has to follow the loop above that rewrites MeshVertexIndices, and it
  // passes the new vertex count as their upper bound.
  for (int l = 0; l < mesh->TriangleListCount; ++l) {
    MV1_BASE_TRIANGLE_LIST *list = &mesh->TriangleLists[l];
    MV1_Hardware_ReleaseTriangleListData(list);
    if (MV1Opt_MergeListVertices(base, list, kept) < 0) return -1;
  }
  return 0;
}

// The turn about the edge (p, q) from face a (third corner ta, normal na) to face b (third corner tb),
// in one fixed sense: 0 for a flat continuation, growing to 2 pi.
static float MV1Opt_Turn(const VEC3F &p, const VEC3F &q, const VEC3F &ta, const VEC3F &na, const VEC3F &tb) {
  VEC3F e = {q.x - p.x, q.y - p.y, q.z - p.z};
  const float el = std::sqrt(e.x * e.x + e.y * e.y + e.z * e.z);
  // An edge of no length leaves e at zero; the projections below then take nothing away and no
  // division by zero happens.
  if (el > 0.0f) e = VEC3F{e.x / el, e.y / el, e.z / el};
  auto perpendicular = [&](const VEC3F &t) {
    VEC3F d = {t.x - p.x, t.y - p.y, t.z - p.z};
    const float along = d.x * e.x + d.y * e.y + d.z * e.z;
    return VEC3F{d.x - e.x * along, d.y - e.y * along, d.z - e.z * along};
  };
  // Both vectors lie across the edge, u pointing into face a and d into face b. u is not brought
  // to unit length, which stretches x by a positive factor. That keeps the order of the results,
  // and MV1Opt_WalkAround uses nothing but their order.
  const VEC3F u = perpendicular(ta), d = perpendicular(tb);
  const float x = d.x * u.x + d.y * u.y + d.z * u.z;
  const float y = d.x * na.x + d.y * na.y + d.z * na.z;
  float phi = std::atan2(y, x);  // the direction into face b, measured from face a's own
  if (phi < 0.0f) phi += MV1OPT_TWO_PI;
  // Shifts the zero from face a's own direction to the one straight opposite. A face standing
  // upright on the side na points to has phi = pi/2 and gets 3/2 pi; one bent down to the other
  // side has phi = 3/2 pi and gets pi/2.
  float turn = phi - MV1OPT_TWO_PI / 2.0f;
  if (turn < 0.0f) turn += MV1OPT_TWO_PI;
  return turn;
}

// Work of one normal remake.
struct MV1OPT_REMAKE {
  MV1_BASE_FRAME *Frame;
  // Faces are numbered through all meshes of the frame, in mesh order. Corner c is corner c % 3 of
  // face c / 3, so face 5 owns corners 15 to 17; all arrays per corner rely on this.
  int FaceCount;
  int32_t *FaceMesh;       // per frame face: mesh number within the frame
  int32_t *FaceIndex;      // per frame face: face number within its mesh
  int32_t *CornerPosition; // per corner (3 per face): position record
  VEC3F *FaceNormal;
  int32_t *CornerGroup;    // per corner: its smoothing group
  int32_t *FaceStamp;      // per face: the group that last took it
  // Holds one entry more than there are positions: the corners of position p stand in
  // PositionCorners from PositionStart[p] up to, but not including, PositionStart[p + 1].
  int32_t *PositionStart;  // per position: first entry in PositionCorners
  int32_t *PositionCorners;
  // Per group, the plain sum of the unit normals of its faces; it is brought to unit length only
  // when it is written to the frame. A corner starts at most one group, so the corner count is
  // room enough.
  VEC3F *GroupSum;
  int32_t *GroupNumber;    // per group: its normal's number, -1 when it kept no corner
  int GroupCount;
};

// Corners meet when their position numbers are equal, not merely their coordinates. Places stored
// in two records stay unjoined, while meshes of one frame that use the same record are smoothed
// across their border.
static const VEC3F &MV1Opt_Position(const MV1OPT_REMAKE &w, int corner) {
  return MV1_FramePosition(w.Frame, w.CornerPosition[corner])->Position;
}

// Walks around position p from face start across the edge to its corner position q; faces joined go
// to group g.
static void MV1Opt_WalkAround(MV1OPT_REMAKE &w, int startFace, int p, int firstEdgeCorner, int g, float cosine) {
  // Each round looks among the faces at p for the one sharing the edge from p to q, joins it to g
  // if the angle allows, and goes on over that face's other edge at p. The walk ends at an open
  // edge, at a crease, or when no face is left that g has not taken. The caller must have stamped
  // startFace with g.
  int current = startFace, previous = -1;
  int edgeCorner = firstEdgeCorner;  // a corner of the current face: the edge's other end
  // Every round that goes on stamps a face the group did not have yet, so there can be no more
  // rounds than faces.
  for (int steps = 0; steps < w.FaceCount; ++steps) {
    const int q = w.CornerPosition[edgeCorner];
    int thirdCorner = -1;
    for (int k = 0; k < 3; ++k) {
      const int c = current * 3 + k;
      if (c != edgeCorner && w.CornerPosition[c] != p) thirdCorner = c;
    }
    if (thirdCorner < 0) return;  // a face without three distinct corners has no edge to turn about
    int best = -1, bestCorner = -1;
    float bestTurn = 0.0f;
    for (int i = w.PositionStart[p]; i < w.PositionStart[p + 1]; ++i) {
      const int corner = w.PositionCorners[i];
      const int face = corner / 3;
      // The stamp also holds for the second walk of the same group, so a face reached by the first
      // one cannot add its normal twice.
      if (face == current || face == previous || w.FaceStamp[face] == g) continue;
      int shared = -1, third = -1;
      for (int k = 0; k < 3; ++k) {
        const int c = face * 3 + k;
        if (c == corner) continue;
        if (w.CornerPosition[c] == q) shared = c;
        else third = c;
      }
      if (shared < 0 || third < 0) continue;
      const float turn = MV1Opt_Turn(MV1Opt_Position(w, corner), MV1Opt_Position(w, edgeCorner), MV1Opt_Position(w, thirdCorner),
                                     w.FaceNormal[current], MV1Opt_Position(w, third));
      // An edge may be shared by more than two faces; the one with the smallest turn is taken as
      // the continuation of the surface. On equal turns the first in PositionCorners stays, which
      // is the lowest corner number.
      if (best < 0 || turn < bestTurn) {
        best = face;
        bestTurn = turn;
        bestCorner = third;
      }
    }
    if (best < 0 || best == startFace) return;
    const VEC3F &a = w.FaceNormal[current], &b = w.FaceNormal[best];
    // The limit applies between neighbours, not against the start face, so small bends add up:
    // with a limit of 30 degrees, faces tilted by 0, 20 and 40 degrees all join. A face without
    // area has a zero normal and a product of 0, so it joins only when the cosine is not above 0.
    if (a.x * b.x + a.y * b.y + a.z * b.z < cosine) return;
    w.FaceStamp[best] = g;
    for (int k = 0; k < 3; ++k) {
      // A corner an earlier group holds moves to this one: it takes the normal of the last group to join it.
      if (w.CornerPosition[best * 3 + k] == p) w.CornerGroup[best * 3 + k] = g;
    }
    // The normals added have unit length, so a small face weighs as much as a large one.
    w.GroupSum[g].x += b.x;
    w.GroupSum[g].y += b.y;
    w.GroupSum[g].z += b.z;
    previous = current;
    current = best;
    edgeCorner = bestCorner;  // across the joined face's other edge at p
  }
}

static void MV1Opt_FreeRemake(MV1OPT_REMAKE &w) {
  // A work array added to the record must be listed here too, as every failure and the normal end
  // free the record through this loop.
  for (void *p : {static_cast<void *>(w.FaceMesh), static_cast<void *>(w.FaceIndex), static_cast<void *>(w.CornerPosition),
                  static_cast<void *>(w.FaceNormal), static_cast<void *>(w.CornerGroup), static_cast<void *>(w.FaceStamp),
                  static_cast<void *>(w.PositionStart), static_cast<void *>(w.PositionCorners),
                  static_cast<void *>(w.GroupSum), static_cast<void *>(w.GroupNumber)}) {
    Memory_Free(p);
  }
  w = MV1OPT_REMAKE{};
}

// Renumbers a list's vertices by the first use of each mesh vertex in its faces.
static int MV1Opt_RebuildList(MV1_BASE_MODEL *base, MV1_BASE_MESH *mesh, int listNumber, int32_t *firstUse) {
  // Two passes over the list's faces in the same order: the first hands out the numbers, the
  // second writes the indices. firstUse needs an entry per mesh vertex; the caller lends its
  // faceVertices, which has three per face and so is never shorter than the new vertex count.
  MV1_BASE_TRIANGLE_LIST *list = &mesh->TriangleLists[listNumber];
  MV1_Hardware_ReleaseTriangleListData(list);
  for (int i = 0; i < mesh->VertexCount; ++i) firstUse[i] = -1;
  int count = 0, indices = 0;
  for (int f = 0; f < mesh->FaceCount; ++f) {
    if (mesh->Faces[f].TriangleListIndex != listNumber) continue;
    for (int k = 0; k < 3; ++k) {
      const int v = mesh->Faces[f].VertexIndex[k];
      // Faces {5, 2, 7} and {7, 2, 9} number the mesh vertices 5, 2, 7 and 9 as 0, 1, 2 and 3. The
      // list then has 4 vertices and the indices 0, 1, 2, 2, 1, 3.
      if (firstUse[v] < 0) firstUse[v] = count++;
    }
  }
  // Arrays are replaced only when they are too short; a list that shrinks keeps them. Old contents
  // are not carried over, as the numbering is new throughout.
  if (count > list->VertexCount) {
    int32_t *numbers = static_cast<int32_t *>(MEMORY_ALLOC(uint64_t(count) * sizeof(int32_t)));
    if (numbers == nullptr) {
      Log_AddUtf16(u"トライアングルリストのメッシュ頂点インデックス格納用メモリの確保に失敗しました\n");
      return -1;
    }
    void *vertices = MEMORY_ALLOC(uint64_t(count) * list->VertexUnitSize + 16);
    if (vertices == nullptr) {
      Memory_Free(numbers);
      Log_AddUtf16(u"トライアングルリストの座標データ格納用メモリの確保に失敗しました\n");
      return -1;
    }
    // Reached only with both new arrays in hand, so a failed allocation leaves the list with its
    // old ones. An array without its flag is not an allocation of its own and must not be freed
    // here.
    if (list->MeshVertexIndicesSeparate) Memory_Free(list->MeshVertexIndices);
    if (list->VerticesSeparate) Memory_Free(list->Vertices);
    list->MeshVertexIndices = numbers;
    list->Vertices = vertices;
    list->MeshVertexIndicesSeparate = 1;
    list->VerticesSeparate = 1;
  }
  for (int i = 0; i < mesh->VertexCount; ++i) {
    if (firstUse[i] >= 0) list->MeshVertexIndices[firstUse[i]] = i;
  }
  for (int f = 0; f < mesh->FaceCount; ++f) {
    if (mesh->Faces[f].TriangleListIndex != listNumber) continue;
    // The same faces in the same order as in the first pass. The bound keeps the writing within
    // the IndexCount entries that the list has room for.
    for (int k = 0; k < 3 && indices < list->IndexCount; ++k) list->Indices[indices++] = uint16_t(firstUse[mesh->Faces[f].VertexIndex[k]]);
  }
  MV1Opt_AdjustTypeUsed(base, list, count - list->VertexCount);
  list->VertexCount = count;
  // This call and the next are given nothing but the list, so its mesh vertex numbers, vertex
  // count and indices must all be final by now.
  MV1FillTriangleListVertices(list);
  MV1BuildToonOutlineIndices(list);
  return 0;
}

// ---- Public functions ----------------------------------------------------------------------------

int MV1OptimizeFramePositions(MV1_BASE_FRAME *frame) {
  MV1_BASE_MODEL *base = frame->Container;
  int n = frame->PositionCount;
  // The work arrays serve the positions first and then each mesh in turn, so they are sized for
  // the largest of these counts.
  for (int m = 0; m < frame->MeshCount; ++m) n = frame->Meshes[m].VertexCount > n ? frame->Meshes[m].VertexCount : n;
  uint8_t *merged = MV1Opt_Alloc<uint8_t>(uint64_t(n));
  int32_t *target = MV1Opt_Alloc<int32_t>(uint64_t(n) * 2);
  if (merged == nullptr || target == nullptr) {
    Memory_Free(merged);
    Memory_Free(target);
    Log_AddUtf16(u"頂点情報最適化処理用のメモリの確保に失敗しました\n");
    return -1;
  }
  // Positions.
  bool any = false;
  // The same scheme as in MV1Opt_MergeMeshVertices: the lowest-numbered record of equals stays,
  // the kept ones close up, and target ends as the map from old to new numbers. If position 2 of
  // four equals position 0, the map is {0, 1, 0, 2}.
  for (int i = 0; i < frame->PositionCount; ++i) target[i] = i;
  for (int i = 0; i < frame->PositionCount; ++i) {
    if (merged[i]) continue;
    for (int j = i + 1; j < frame->PositionCount; ++j) {
      if (!merged[j] && MV1Opt_SamePosition(frame, MV1_FramePosition(frame, i), MV1_FramePosition(frame, j))) {
        merged[j] = 1;
        target[j] = i;
        any = true;
      }
    }
  }
  if (any) {
    int kept = 0;
    for (int i = 0; i < frame->PositionCount; ++i) {
      if (merged[i]) continue;
      if (kept != i) std::memmove(MV1_FramePosition(frame, kept), MV1_FramePosition(frame, i), size_t(frame->PositionUnitSize));
      target[i] = kept++;
    }
    for (int i = 0; i < frame->PositionCount; ++i) {
      if (merged[i]) target[i] = target[target[i]];
    }
    // Has to be done before the meshes are merged: two vertices that differed only in naming one
    // or the other of two equal positions become identical here.
    for (int m = 0; m < frame->MeshCount; ++m) {
      MV1_BASE_MESH *mesh = &frame->Meshes[m];
      for (int v = 0; v < mesh->VertexCount; ++v) {
        MV1_BASE_MESH_VERTEX *vertex = MV1_MeshVertex(mesh, v);
        vertex->PositionIndex = target[vertex->PositionIndex];
      }
    }
    const int removed = frame->PositionCount - kept;
    frame->PositionCount = kept;
    base->FramePositionBytesUsed -= removed * frame->PositionUnitSize;
    base->VertexBufferSize -= uint32_t(removed * frame->PositionUnitSize);
  }
  int result = 0;
  // The first failure ends the loop, and the work arrays are freed on either outcome. They can be
  // used again per mesh because the merge clears merged and resets target for its own vertex
  // count.
  for (int m = 0; m < frame->MeshCount && result == 0; ++m) result = MV1Opt_MergeMeshVertices(base, &frame->Meshes[m], target, merged);
  Memory_Free(merged);
  Memory_Free(target);
  return result;
}

// Gives -1 when the handle has no base or a frame runs out of work memory, otherwise 0.
int MV1OptimizePositions(int baseHandle) {
  return MV1Opt_ForEachMeshFrame(baseHandle, 0, [](MV1_BASE_FRAME *frame) { return MV1OptimizeFramePositions(frame); });
}

// The angle is in radians. A frame reports 1 when remade and 0 when it has no mesh; both count as
// success here, and only a negative result stops the run.
int MV1RemakeNormals(int baseHandle, float smoothingAngle, int async) {
  return MV1Opt_ForEachMeshFrame(baseHandle, async, [&](MV1_BASE_FRAME *frame) {
    return MV1RemakeFrameNormals(frame, smoothingAngle) < 0 ? -1 : 0;
  });
}

// Gives every face a normal, gathers the corners around each position into smoothing groups, and
// stores one normal per group that still holds a corner. Mesh vertices are then made anew per
// corner, the triangle lists rebuilt from them, and the shape vertices last. Positions are not
// changed, so their numbers link the old vertices to the new. Returns 1 when done, 0 for a frame
// without meshes and -1 when memory runs out.
int MV1RemakeFrameNormals(MV1_BASE_FRAME *frame, float smoothingAngle) {
  if (frame->MeshCount <= 0) return 0;
  MV1_BASE_MODEL *base = frame->Container;
  frame->SmoothingAngle = smoothingAngle;
  frame->SmoothingAngleUsed = 1;
  // Comparing the product of two unit normals with this cosine spares an arc cosine per pair. An
  // angle of 60 degrees (1.0472) gives 0.5; a wider angle gives a smaller cosine and so joins more
  // faces.
  const float cosine = std::cos(smoothingAngle);
  MV1OPT_REMAKE w = {};
  w.Frame = frame;
  for (int m = 0; m < frame->MeshCount; ++m) w.FaceCount += frame->Meshes[m].FaceCount;
  const int faces = w.FaceCount, corners = faces * 3, positions = frame->PositionCount;
  const int shapeSlots = frame->ShapeCount * positions;
  // Work block A: face normals, corner positions and the shape table.
  w.FaceMesh = MV1Opt_Alloc<int32_t>(uint64_t(faces));
  w.FaceIndex = MV1Opt_Alloc<int32_t>(uint64_t(faces));
  w.CornerPosition = MV1Opt_Alloc<int32_t>(uint64_t(corners));
  w.FaceNormal = MV1Opt_Alloc<VEC3F>(uint64_t(faces));
  MV1_BASE_SHAPE_VERTEX *shapeTable = MV1Opt_Alloc<MV1_BASE_SHAPE_VERTEX>(uint64_t(shapeSlots));
  // Frees the record and the shape table in whatever state they are. Work arrays allocated per
  // mesh are not known here and must be freed before the call.
  auto failWith = [&](const char16_t *text) {
    Log_AddUtf16(text);
    MV1Opt_FreeRemake(w);
    Memory_Free(shapeTable);
    return -1;
  };
  if (w.FaceMesh == nullptr || w.FaceIndex == nullptr || w.CornerPosition == nullptr || w.FaceNormal == nullptr ||
      shapeTable == nullptr) {
    return failWith(u"法線再計算用のメモリの確保に失敗しました\n");
  }
  // Marks a position that the shape does not move. The zero fill cannot serve for this, as 0 is a
  // valid vertex number.
  for (int i = 0; i < shapeSlots; ++i) shapeTable[i].TargetMeshVertex = -1;
  // Must run before the meshes get new vertices, because shape vertices name the old ones. The
  // offsets are kept by shape and position instead: with 100 positions, position 7 of shape 1 has
  // slot 107. If several vertices share a position, the last one written stays.
  for (int s = 0; s < frame->ShapeCount; ++s) {
    const MV1_BASE_SHAPE *shape = &frame->Shapes[s];
    for (int sm = 0; sm < shape->MeshCount; ++sm) {
      const MV1_BASE_SHAPE_MESH *shapeMesh = &shape->Meshes[sm];
      for (int v = 0; v < shapeMesh->VertexCount; ++v) {
        const MV1_BASE_SHAPE_VERTEX &vertex = shapeMesh->Vertices[v];
        const int position = MV1_MeshVertex(shapeMesh->TargetMesh, vertex.TargetMeshVertex)->PositionIndex;
        shapeTable[int64_t(s) * positions + position] = vertex;
      }
    }
  }
  int face = 0;
  for (int m = 0; m < frame->MeshCount; ++m) {
    const MV1_BASE_MESH *mesh = &frame->Meshes[m];
    for (int f = 0; f < mesh->FaceCount; ++f, ++face) {
      w.FaceMesh[face] = m;
      w.FaceIndex[face] = f;
      for (int k = 0; k < 3; ++k) w.CornerPosition[face * 3 + k] = MV1_MeshVertex(mesh, mesh->Faces[f].VertexIndex[k])->PositionIndex;
      const VEC3F &p0 = MV1Opt_Position(w, face * 3), &p1 = MV1Opt_Position(w, face * 3 + 1), &p2 = MV1Opt_Position(w, face * 3 + 2);
      const VEC3F e1 = {p1.x - p0.x, p1.y - p0.y, p1.z - p0.z}, e2 = {p2.x - p0.x, p2.y - p0.y, p2.z - p0.z};
      // The cross product points to the side from which the corners run counterclockwise in
      // right-handed axes: (0,0,0), (1,0,0), (0,1,0) gives (0,0,1).
      VEC3F n = {e1.y * e2.z - e1.z * e2.y, e1.z * e2.x - e1.x * e2.z, e1.x * e2.y - e1.y * e2.x};
      const float length = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
      // A face without area gets a zero normal instead of a division by zero, and so adds nothing
      // to the sum of a group.
      w.FaceNormal[face] = length > 0.0f ? VEC3F{n.x / length, n.y / length, n.z / length} : VEC3F{0, 0, 0};
    }
  }
  // Work block B: groups, and the corners of every position.
  w.CornerGroup = MV1Opt_Alloc<int32_t>(uint64_t(corners));
  w.FaceStamp = MV1Opt_Alloc<int32_t>(uint64_t(faces));
  w.GroupSum = MV1Opt_Alloc<VEC3F>(uint64_t(corners));
  w.GroupNumber = MV1Opt_Alloc<int32_t>(uint64_t(corners));
  if (w.CornerGroup == nullptr || w.FaceStamp == nullptr || w.GroupSum == nullptr || w.GroupNumber == nullptr) {
    return failWith(u"法線再計算用のメモリの確保に失敗しました_2\n");
  }
  w.PositionStart = MV1Opt_Alloc<int32_t>(uint64_t(positions) + 1);
  w.PositionCorners = MV1Opt_Alloc<int32_t>(uint64_t(corners));
  if (w.PositionStart == nullptr || w.PositionCorners == nullptr) return failWith(u"法線再計算用のメモリの確保に失敗しました_3\n");
  // Counts go one entry too high on purpose, so that the running sum turns them into start
  // offsets. Positions with 2, 0 and 3 corners give {0, 2, 0, 3} and then {0, 2, 2, 5}.
  for (int c = 0; c < corners; ++c) w.PositionStart[w.CornerPosition[c] + 1] += 1;
  for (int p = 0; p < positions; ++p) w.PositionStart[p + 1] += w.PositionStart[p];
  {
    int32_t *fill = MV1Opt_Alloc<int32_t>(uint64_t(positions));
    if (fill == nullptr) return failWith(u"法線再計算用のメモリの確保に失敗しました_3\n");
    for (int c = 0; c < corners; ++c) {
      const int p = w.CornerPosition[c];
      // fill[p] counts the corners already placed for p. Going through the corners upwards leaves
      // each position's share in ascending order, which decides ties in the walk.
      w.PositionCorners[w.PositionStart[p] + fill[p]++] = c;
    }
    Memory_Free(fill);
  }
  for (int c = 0; c < corners; ++c) w.CornerGroup[c] = -1;
  // Group numbers start at 0, so the zero fill would pass for a stamp of the first group.
  for (int f = 0; f < faces; ++f) w.FaceStamp[f] = -1;
  // Smoothing groups, mesh by mesh, face by face, corner by corner.
  for (int c = 0; c < corners; ++c) {
    // A corner that an earlier group reached on its walk starts no group of its own.
    if (w.CornerGroup[c] >= 0) continue;
    const int g = w.GroupCount++;
    const int f = c / 3, p = w.CornerPosition[c];
    w.CornerGroup[c] = g;
    w.FaceStamp[f] = g;
    w.GroupSum[g] = w.FaceNormal[f];
    const int k = c % 3;
    // The corner's two edges are walked one after the other, since a walk stops at a crease or an
    // open edge and the faces on the other side would be missed. In a closed smooth fan the first
    // walk already takes all faces.
    MV1Opt_WalkAround(w, f, p, f * 3 + (k + 1) % 3, g, cosine);
    MV1Opt_WalkAround(w, f, p, f * 3 + (k + 2) % 3, g, cosine);
  }
  // The groups that kept a corner, numbered by first use; their normals become the frame's normals.
  for (int g = 0; g < w.GroupCount; ++g) w.GroupNumber[g] = -1;
  int newCount = 0;
  for (int c = 0; c < corners; ++c) {
    // A group whose corners all moved to later groups is never met here and gets no normal. Corner
    // groups {0, 2, 2, 1} number group 0 as 0, group 2 as 1 and group 1 as 2.
    if (w.GroupNumber[w.CornerGroup[c]] < 0) w.GroupNumber[w.CornerGroup[c]] = newCount++;
  }
  if (newCount > frame->NormalCount) {
    MV1_BASE_NORMAL *normals = static_cast<MV1_BASE_NORMAL *>(MEMORY_CALLOC(uint64_t(newCount) * sizeof(MV1_BASE_NORMAL)));
    if (normals == nullptr) return failWith(u"法線再計算で法線を格納するメモリの確保に失敗しました\n");
    if (frame->NormalsSeparate) Memory_Free(frame->Normals);
    frame->Normals = normals;
    frame->NormalsSeparate = 1;
  }
  for (int g = 0; g < w.GroupCount; ++g) {
    if (w.GroupNumber[g] < 0) continue;
    VEC3F n = w.GroupSum[g];
    const float length = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
    // A sum of zero, from faces without area or normals that cancel out, is stored as it is.
    if (length > 0.0f) n = VEC3F{n.x / length, n.y / length, n.z / length};
    frame->Normals[w.GroupNumber[g]] = MV1_BASE_NORMAL{n, VEC3F{0, 0, 0}, VEC3F{0, 0, 0}};
  }
  base->FrameNormalUsed += newCount - frame->NormalCount;
  // 36 bytes are one entry: the three vectors written above, at 12 bytes each. The old NormalCount
  // is still needed here, so it is replaced only afterwards.
  base->VertexBufferSize = uint32_t(int64_t(base->VertexBufferSize) + int64_t(newCount - frame->NormalCount) * 36);
  frame->NormalCount = newCount;
  frame->Flags |= MV1_FRAME_FLAG_TANGENTS;
  // Work block C and the new mesh vertices: one per distinct (vertex, normal) of the corners.
  face = 0;
  int result = 1;
  for (int m = 0; m < frame->MeshCount && result > 0; ++m) {
    MV1_BASE_MESH *mesh = &frame->Meshes[m];
    const int unit = mesh->VertexUnitSize;
    const int meshCorners = mesh->FaceCount * 3;
    // Sized for the worst case, in which every corner becomes a vertex of its own.
    uint8_t *vertices = static_cast<uint8_t *>(MEMORY_ALLOC(uint64_t(meshCorners) * unit + 1));
    int32_t *chainHead = MV1Opt_Alloc<int32_t>(uint64_t(positions));
    int32_t *chainNext = MV1Opt_Alloc<int32_t>(uint64_t(meshCorners));
    int32_t *faceVertices = MV1Opt_Alloc<int32_t>(uint64_t(meshCorners));
    if (chainHead == nullptr || chainNext == nullptr) {
      Memory_Free(vertices);
      Memory_Free(chainHead);
      Memory_Free(chainNext);
      Memory_Free(faceVertices);
      return failWith(u"法線再計算に使用する作業用メモリの確保に失敗しました_3\n");
    }
    if (vertices == nullptr || faceVertices == nullptr) {
      Memory_Free(vertices);
      Memory_Free(chainHead);
      Memory_Free(chainNext);
      Memory_Free(faceVertices);
      return failWith(vertices == nullptr ? u"法線再計算に使用する作業用メモリの確保に失敗しました\n"
                                          : u"法線再計算に使用する作業用メモリの確保に失敗しました_2\n");
    }
    // Equal vertices have equal position numbers, so the vertices made so far are chained per
    // position and a corner is compared only with those of its own chain.
    for (int p = 0; p < positions; ++p) chainHead[p] = -1;
    int made = 0;
    for (int f = 0; f < mesh->FaceCount; ++f, ++face) {
      for (int k = 0; k < 3; ++k) {
        uint8_t corner[256 + MV1_MESH_VERTEX_FIXED_BYTES];
        // A vertex too large for the local buffer is put together in the next free place of the
        // output. That place exists, because made is never above the number of corners already
        // handled.
        uint8_t *copy = unit <= int(sizeof(corner)) ? corner : vertices + int64_t(made) * unit;
        std::memcpy(copy, MV1_MeshVertex(mesh, mesh->Faces[f].VertexIndex[k]), size_t(unit));
        // Set before the comparison, so that the normal decides about splitting: one old vertex
        // whose corners lie in two groups becomes two vertices. Corners that agree in every byte
        // share one, even if they came from different old vertices.
        reinterpret_cast<MV1_BASE_MESH_VERTEX *>(copy)->NormalIndex = w.GroupNumber[w.CornerGroup[face * 3 + k]];
        const int p = w.CornerPosition[face * 3 + k];
        int found = -1;
        for (int v = chainHead[p]; v >= 0; v = chainNext[v]) {
          if (std::memcmp(vertices + int64_t(v) * unit, copy, size_t(unit)) == 0) {
            found = v;
            break;
          }
        }
        if (found < 0) {
          if (copy != vertices + int64_t(made) * unit) std::memcpy(vertices + int64_t(made) * unit, copy, size_t(unit));
          chainNext[made] = chainHead[p];
          chainHead[p] = made;
          found = made++;
        }
        faceVertices[f * 3 + k] = found;
      }
    }
    // Fewer or equally many vertices go back into the present array; only growth needs a new one.
    // The old array is let go after the new one is there, so a failure leaves the mesh with its
    // vertices.
    if (made > mesh->VertexCount) {
      void *own = MEMORY_ALLOC(uint64_t(made) * unit);
      if (own == nullptr) {
        Memory_Free(vertices);
        Memory_Free(chainHead);
        Memory_Free(chainNext);
        Memory_Free(faceVertices);
        return failWith(u"法線再計算に使用する作業用メモリの確保に失敗しました\n");
      }
      if (mesh->VerticesSeparate) Memory_Free(mesh->Vertices);
      mesh->Vertices = own;
      mesh->VerticesSeparate = 1;
    }
    std::memcpy(mesh->Vertices, vertices, size_t(made) * unit);
    for (int f = 0; f < mesh->FaceCount; ++f) {
      // The faces keep their old numbers until here, since the corner loop reads the old vertices
      // through them.
      for (int k = 0; k < 3; ++k) mesh->Faces[f].VertexIndex[k] = faceVertices[f * 3 + k];
    }
    const int delta = made - mesh->VertexCount;
    base->MeshVertexBytesUsed += delta * unit;
    base->VertexBufferSize = uint32_t(int64_t(base->VertexBufferSize) + int64_t(delta) * unit);
    frame->FrameValueC += delta;
    mesh->VertexCount = made;
    Memory_Free(vertices);
    Memory_Free(chainHead);
    Memory_Free(chainNext);
    // Needs the mesh's new vertices, vertex count and faces in place, and the frame's new normals
    // that the vertices name.
    MV1MakeMeshTangents(mesh);
    for (int l = 0; l < mesh->TriangleListCount && result > 0; ++l) {
      // faceVertices has done its work once the faces are written, so it is lent out as the
      // numbering array.
      if (MV1Opt_RebuildList(base, mesh, l, faceVertices) < 0) result = -1;
    }
    Memory_Free(faceVertices);
  }
  // Shapes: one shape vertex per mesh vertex whose position the shape moves, without a normal offset.
  for (int s = 0; s < frame->ShapeCount && result > 0; ++s) {
    MV1_BASE_SHAPE *shape = &frame->Shapes[s];
    for (int sm = 0; sm < shape->MeshCount && result > 0; ++sm) {
      MV1_BASE_SHAPE_MESH *shapeMesh = &shape->Meshes[sm];
      const MV1_BASE_MESH *mesh = shapeMesh->TargetMesh;
      int count = 0;
      for (int v = 0; v < mesh->VertexCount; ++v) {
        // Counts this mesh's vertices at moved positions. The table is shared by all meshes of the
        // shape, so a position moved through one of them is also moved in the others that have a
        // shape mesh.
        count += shapeTable[int64_t(s) * positions + MV1_MeshVertex(mesh, v)->PositionIndex].TargetMeshVertex >= 0;
      }
      if (count > shapeMesh->VertexCount) {
        MV1_BASE_SHAPE_VERTEX *own = static_cast<MV1_BASE_SHAPE_VERTEX *>(MEMORY_ALLOC(uint64_t(count) * sizeof(MV1_BASE_SHAPE_VERTEX)));
        if (own == nullptr) {
          Log_AddUtf16(u"シェイプ頂点データ格納用メモリの確保に失敗しました\n");
          result = -1;
          break;
        }
        if (shapeMesh->VerticesSeparate) Memory_Free(shapeMesh->Vertices);
        shapeMesh->Vertices = own;
        shapeMesh->VerticesSeparate = 1;
      }
      int written = 0;
      for (int v = 0; v < mesh->VertexCount; ++v) {
        const MV1_BASE_SHAPE_VERTEX &slot = shapeTable[int64_t(s) * positions + MV1_MeshVertex(mesh, v)->PositionIndex];
        if (slot.TargetMeshVertex < 0) continue;
        // All vertices split from one position take the same offset, so the surface does not tear:
        // if position 7 is now used by mesh vertices 12, 13 and 30, three shape vertices are
        // written.
        shapeMesh->Vertices[written++] = MV1_BASE_SHAPE_VERTEX{v, slot.Position, VEC3F{0, 0, 0}};
      }
      base->ShapeVertexUsed += count - shapeMesh->VertexCount;
      shapeMesh->VertexCount = count;
    }
  }
  // Reached on success and also when a list or shape allocation has set result to -1, so the work
  // memory is released on both ways.
  MV1Opt_FreeRemake(w);
  Memory_Free(shapeTable);
  return result;
}
