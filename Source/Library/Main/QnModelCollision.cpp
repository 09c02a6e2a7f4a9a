// Polygon lists and line hit tests of model instances: a model, one frame or one mesh hands out its
// triangles as a polygon list, in the base's space or in world space at the current pose; the line hit
// test walks a uniform grid of cells over the world-space triangles and returns the nearest triangle a
// segment crosses. Lists and grids are built on first use and kept until the instance goes; once built
// they keep the pose at which they were built.
// Calls: QnModelMatrix (refresh, 4x3 toolkit), QnGeometry (segment against triangle), QnModel (handle
// validation), QnGraphicsSetting (3D state), QnMemory, QnLog.
// State: the lists and grids of the instances; the collision work buffer in g_MV1Module.

#include "QnModel.h"

#include "QnGeometry.h"
#include "QnGraphics.h"
#include "QnLog.h"
#include "QnMemory.h"

#include <cmath>
#include <cstring>

// ---- Constants -----------------------------------------------------------------------------------

static constexpr float MV1COLL_EMPTY_BOX = -1.0e13f;
static constexpr float MV1COLL_MIN_CELL = 1e-5f;
static constexpr float MV1COLL_AXIS_EPSILON = 1e-7f;
static constexpr float MV1COLL_MIN_LENGTH_SQ = 1e-11f;
static constexpr float MV1COLL_MIN_EDGE_SQ = 1e-7f;
static constexpr uint64_t MV1COLL_WORK_STEP = 1048576;
static constexpr uint64_t MV1COLL_LIST_HEADER = 48;
static constexpr uint64_t MV1COLL_POLYGON_BYTES = 44;
static constexpr uint64_t MV1COLL_VERTEX_BYTES = 52;
static constexpr int MV1COLL_MET_MAX = 2048;  // polygons a line test clears one by one; more: all at once
static_assert(sizeof(MV1_POLY_LIST_POLYGON) == MV1COLL_POLYGON_BYTES && sizeof(MV1_POLY_LIST_VERTEX) == MV1COLL_VERTEX_BYTES);

// ---- Records -------------------------------------------------------------------------------------

// A polygon as the line test reads it, in one cache line: its corners, whether a hit on it may be
// reported (every edge longer than the sliver bound), and what a hit on it reports besides.
struct alignas(64) MV1COLL_TRIANGLE {
  VEC3F Corner[3];
  int32_t VertexFrameIndex[3];
  uint16_t FrameIndex, MeshIndex, MaterialIndex;
  uint8_t Reportable;
};
static_assert(sizeof(MV1COLL_TRIANGLE) == 64);

// Runs of polygon numbers per cell: the whole cell, then the cell without the polygons of the
// neighbour that a walk comes from (from below x, above x, below y, above y, below z, above z): those
// were met one step before.
static constexpr int MV1COLL_RUNS = 7;

// A box within a cell in steps of 1/MV1COLL_CELL_STEPS of the cell, one byte per bound, packed so that
// one subtraction compares six bounds at once: bytes 0-2 the low bounds (x, y, z), bytes 3-5 the top
// step less the high bounds, bytes 6-7 zero. A polygon's box A meets a segment's box B when every byte
// of A is at most the byte of B's word made the other way round (see MV1Coll_CellWordsMeet).
static constexpr int MV1COLL_CELL_STEPS = 127;
static constexpr uint64_t MV1COLL_BYTE_TOPS = 0x8080808080808080ull;

// A polygon number in a cell's run, beside its box in the cell's steps (a word kept as two halves, so
// that a run is one array of 12-byte entries read in order).
struct MV1COLL_RUN_ENTRY {
  uint32_t Word[2];
  uint32_t Number;
};
static_assert(sizeof(MV1COLL_RUN_ENTRY) == 12);

// Polygons a line test gathers from one run before it tests them, their records fetched meanwhile.
static constexpr int MV1COLL_BATCH = 32;

// The grid's cells as the line test walks them: each cell's runs of polygon numbers, in the order of
// the cell's list, beside each number the polygon's box in the cell's steps, so that a walk reads the
// runs in order and looks at a polygon's record only when its box meets the segment's; and per
// polygon its test record. Visited holds a query's one bit per polygon and is clear between queries.
// One block, made from the grid and its list as they stand: 64 bytes and a bit per polygon, 56 bytes
// per cell and 12 per run entry (the grid's entries and the runs kept beside them, at most 5.5 times
// the grid's entries).
struct MV1_COLLISION_QUERY_FORM {
  uint32_t *RunBegin, *RunEnd;  // cells x MV1COLL_RUNS
  MV1COLL_RUN_ENTRY *Entries;
  MV1COLL_TRIANGLE *Triangles;
  uint8_t *Visited;
  int32_t PolygonCount;
  double Origin[3], CellSize[3], Scale[3];  // step in cell i = (value - Origin - i x CellSize) x Scale
};

// One line test: the segment, its box and direction, and the best hit so far.
struct MV1COLL_QUERY {
  VEC3F Start, End;
  VEC3F SegMin, SegMax;
  int32_t Best;  // polygon number, -1 before the first hit
  float BestDistance;
  float BestWeights[3];
  VEC3F BestPoint;
};

// The model, frame or mesh that a call names, with its list slots and grid.
struct MV1COLL_ELEMENT {
  MV1_INST_MODEL *Model;
  MV1_INST_FRAME *Frame;  // null for the model and for a mesh
  MV1_INST_MESH *Mesh;    // null unless a mesh
  uint8_t *ListValid;
  MV1_POLY_LIST **Lists;
  uint8_t *CollValid;
  MV1_COLLISION_GRID **Grid;
};

// ---- Internal functions --------------------------------------------------------------------------

static bool MV1Coll_Select(int modelHandle, int frameIndex, int meshIndex, MV1COLL_ELEMENT *e) {
  MV1_INST_MODEL *model = MV1_GetModel(modelHandle);
  if (model == nullptr) return false;
  const MV1_BASE_MODEL *base = model->Base;
  *e = MV1COLL_ELEMENT{model, nullptr, nullptr, model->PolyListValid, model->PolyLists, &model->CollInfoValid, &model->CollInfo};
  const bool frameValid = frameIndex >= 0 && frameIndex < base->FrameCount;
  if (meshIndex < 0) {
    if (frameIndex < 0) return true;
    if (!frameValid) return false;
    MV1_INST_FRAME *frame = &model->Frames[frameIndex];
    *e = MV1COLL_ELEMENT{model, frame, nullptr, frame->PolyListValid, frame->PolyLists, &frame->CollInfoValid, &frame->CollInfo};
    return true;
  }
  MV1_INST_MESH *mesh = nullptr;
  if (frameValid) {
    if (meshIndex >= base->Frames[frameIndex].MeshCount) return false;
    mesh = &model->Frames[frameIndex].Meshes[meshIndex];
  } else {
    if (meshIndex >= base->MeshCount) return false;
    mesh = &model->Meshes[meshIndex];
  }
  *e = MV1COLL_ELEMENT{model, nullptr, mesh, mesh->PolyListValid, mesh->PolyLists, &mesh->CollInfoValid, &mesh->CollInfo};
  return true;
}

static int MV1Coll_Slot(const MV1COLL_ELEMENT &e, int worldSpace, int positionsOnly) {
  return e.Mesh != nullptr ? (worldSpace ? 1 : 0) : (worldSpace ? 2 : 0) + (positionsOnly ? 1 : 0);
}

// The frames an element covers: all (model), one, or the frame of the one mesh.
template <typename STEP> static void MV1Coll_ForEachFrame(const MV1COLL_ELEMENT &e, STEP step) {
  if (e.Mesh != nullptr) {
    step(e.Mesh->Container);
  } else if (e.Frame != nullptr) {
    step(e.Frame);
  } else {
    for (int i = 0; i < e.Model->Base->FrameCount; ++i) step(&e.Model->Frames[i]);
  }
}

// The meshes of a frame that an element covers.
template <typename STEP> static void MV1Coll_ForEachMesh(const MV1COLL_ELEMENT &e, MV1_INST_FRAME *frame, STEP step) {
  if (e.Mesh != nullptr) {
    step(e.Mesh);
    return;
  }
  for (int m = 0; m < frame->BaseData->MeshCount; ++m) step(&frame->Meshes[m]);
}

static const MATRIX_4X3T *MV1Coll_SlotBone(const MV1_INST_FRAME *frame, int slot) {
  return slot >= 0 && slot < frame->BaseData->UseSkinBoneCount ? frame->UseSkinBoneMatrices[slot] : nullptr;
}

static int MV1Coll_SlotFrame(const MV1_INST_FRAME *frame, int slot) {
  return slot >= 0 && slot < frame->BaseData->UseSkinBoneCount ? frame->BaseData->UseSkinBones[slot]->BoneFrame
                                                                : int(frame - frame->Container->Frames);
}

// The matrix that moves a vertex of (slot, weight) pairs, and the bone frame of its largest weight.
static void MV1Coll_BlendPairs(const MV1_INST_FRAME *frame, const MV1_BONE_WEIGHT *pairs, int count, MATRIX_4X3T *out,
                               int *frameIndex) {
  *frameIndex = int(frame - frame->Container->Frames);
  if (count <= 0 || pairs[0].Slot == -1) {
    *out = frame->WorldMatrix;
    return;
  }
  std::memset(out, 0, sizeof(*out));
  float best = 0.0f;
  bool any = false;
  for (int j = 0; j < count && pairs[j].Slot != -1; ++j) {
    if (!any || pairs[j].Weight > best) {
      best = pairs[j].Weight;
      *frameIndex = MV1Coll_SlotFrame(frame, pairs[j].Slot);
      any = true;
    }
  }
  if (pairs[0].Weight == 1.0f) {
    const MATRIX_4X3T *bone = MV1Coll_SlotBone(frame, pairs[0].Slot);
    if (bone != nullptr) *out = *bone;
    return;
  }
  for (int j = 0; j < count && pairs[j].Slot != -1; ++j) {
    const MATRIX_4X3T *bone = pairs[j].Weight != 0.0f ? MV1Coll_SlotBone(frame, pairs[j].Slot) : nullptr;
    if (bone != nullptr) Mat4x3F_AddScaled(out, bone, pairs[j].Weight);
  }
}

// A list vertex's position, normal and (slot, weight) pairs in one form whatever its layout.
static void MV1Coll_ListVertex(const MV1_BASE_TRIANGLE_LIST *list, int index, VEC3F *position, VEC3F *normal,
                               MV1_BONE_WEIGHT *pairs, int *pairCount) {
  const uint8_t *v = MV1_ListVertex(list, index);
  *pairCount = 0;
  switch (list->VertexType) {
    case MV1_VERTEX_TYPE_RIGID: {
      const MV1_VERTEX_RIGID *r = reinterpret_cast<const MV1_VERTEX_RIGID *>(v);
      *position = r->Position;
      *normal = r->Normal;
      break;
    }
    case MV1_VERTEX_TYPE_SKIN_4BONE:
    case MV1_VERTEX_TYPE_SKIN_8BONE: {
      const bool four = list->VertexType == MV1_VERTEX_TYPE_SKIN_4BONE;
      uint8_t bones[8];
      const float *weights;
      if (four) {
        const MV1_VERTEX_SKIN4 *s = reinterpret_cast<const MV1_VERTEX_SKIN4 *>(v);
        *position = s->Position;
        *normal = s->Normal;
        weights = s->Weights;
        std::memcpy(bones, s->Bones, 4);
      } else {
        const MV1_VERTEX_SKIN8 *s = reinterpret_cast<const MV1_VERTEX_SKIN8 *>(v);
        *position = s->Position;
        *normal = s->Normal;
        weights = s->Weights;
        std::memcpy(bones, s->Bones0, 4);
        std::memcpy(bones + 4, s->Bones1, 4);
      }
      for (int j = 0; j < (four ? 4 : 8); ++j) {
        if (weights[j] == 0.0f) continue;
        const int slot = bones[j] < list->UseBoneCount && bones[j] < MV1_LIST_BONE_MAX ? list->UseBones[bones[j]] : -2;
        pairs[(*pairCount)++] = MV1_BONE_WEIGHT{slot, weights[j]};
      }
      break;
    }
    default: {
      const MV1_VERTEX_FREEBONE *s = reinterpret_cast<const MV1_VERTEX_FREEBONE *>(v);
      *position = s->Position;
      *normal = s->Normal;
      break;
    }
  }
}

// Exactly what the fill writes: every list holds its own copy of a mesh vertex that two lists use, so
// a list of a mesh or frame can hold more than its mesh-vertex count.
static uint64_t MV1Coll_CountPolygons(const MV1COLL_ELEMENT &e, int positionsOnly, uint64_t *vertices) {
  uint64_t polygons = 0;
  *vertices = 0;
  MV1Coll_ForEachFrame(e, [&](MV1_INST_FRAME *frame) {
    if (positionsOnly && e.Mesh == nullptr) *vertices += uint64_t(frame->BaseData->PositionCount);
    MV1Coll_ForEachMesh(e, frame, [&](MV1_INST_MESH *mesh) {
      const MV1_BASE_MESH *b = mesh->BaseData;
      if (positionsOnly && e.Mesh == nullptr) {
        polygons += uint64_t(b->FaceCount);
        return;
      }
      for (int l = 0; l < b->TriangleListCount; ++l) {
        polygons += uint64_t(b->TriangleLists[l].IndexCount / 3);
        *vertices += uint64_t(b->TriangleLists[l].VertexCount);
      }
    });
  });
  return polygons;
}

static void MV1Coll_FillPolygons(const MV1COLL_ELEMENT &e, MV1_POLY_LIST *list, int kind, int worldSpace, int positionsOnly) {
  const MV1_BASE_MODEL *base = e.Model->Base;
  const bool positions = positionsOnly && e.Mesh == nullptr;
  int positionOffset = 0;
  MV1Coll_ForEachFrame(e, [&](MV1_INST_FRAME *frame) {
    const MV1_BASE_FRAME *baseFrame = frame->BaseData;
    MV1Coll_ForEachMesh(e, frame, [&](MV1_INST_MESH *mesh) {
      const MV1_BASE_MESH *b = mesh->BaseData;
      const int B = positions ? positionOffset : list->VertexCount;
      auto newPolygon = [&]() -> MV1_POLY_LIST_POLYGON & {
        MV1_POLY_LIST_POLYGON &p = list->Polygons[list->PolygonCount++];
        p.FrameIndex = uint16_t(baseFrame->Index);
        p.MeshIndex = uint16_t(b - base->Meshes);
        p.MaterialIndex = uint16_t(b->Material != nullptr ? b->Material - base->Materials : 0);
        p.ListKind = uint16_t(kind);
        return p;
      };
      if (positions) {
        for (int f = 0; f < b->FaceCount; ++f) {
          MV1_POLY_LIST_POLYGON &p = newPolygon();
          for (int k = 0; k < 3; ++k) p.VertexIndex[k] = B + MV1_MeshVertex(b, b->Faces[f].VertexIndex[k])->PositionIndex;
        }
        return;
      }
      for (int l = 0; l < b->TriangleListCount; ++l) {
        const MV1_BASE_TRIANGLE_LIST *tl = &b->TriangleLists[l];
        const int start = list->VertexCount;
        for (int i = 0; i + 2 < tl->IndexCount; i += 3) {
          MV1_POLY_LIST_POLYGON &p = newPolygon();
          for (int k = 0; k < 3; ++k) p.VertexIndex[k] = start + tl->Indices[i + k];
        }
        for (int v = 0; v < tl->VertexCount; ++v) {
          MV1_POLY_LIST_VERTEX &out = list->Vertices[start + v];
          if (!worldSpace) {
            MV1_BONE_WEIGHT pairs[8];
            int count = 0;
            MV1Coll_ListVertex(tl, v, &out.Position, &out.Normal, pairs, &count);
          }
          const MV1_BASE_MESH_VERTEX *mv = MV1_MeshVertex(b, tl->MeshVertexIndices[v]);
          std::memcpy(out.DiffuseColor, mv->DiffuseColor, 4);
          std::memcpy(out.SpecularColor, mv->SpecularColor, 4);
          for (int s = 0; s < 2 && s < b->UVSetCount && b->UVUnitCount >= 2; ++s) {
            out.UV[s][0] = mv->UVs[s * b->UVUnitCount];
            out.UV[s][1] = mv->UVs[s * b->UVUnitCount + 1];
          }
        }
        list->VertexCount += tl->VertexCount;
      }
    });
    if (positions) {
      if (!worldSpace) {
        for (int i = 0; i < baseFrame->PositionCount; ++i) {
          list->Vertices[list->VertexCount + i].Position = MV1_FramePosition(baseFrame, i)->Position;
        }
        list->VertexCount += baseFrame->PositionCount;
      }
      positionOffset += baseFrame->PositionCount;
    }
  });
}

static void MV1Coll_FillWorld(const MV1COLL_ELEMENT &e, MV1_POLY_LIST *list, int positionsOnly) {
  const bool positions = positionsOnly && e.Mesh == nullptr;
  MV1Coll_ForEachFrame(e, [&](MV1_INST_FRAME *frame) {
    const MV1_BASE_FRAME *baseFrame = frame->BaseData;
    if (positions) {
      for (int i = 0; i < baseFrame->PositionCount; ++i) {
        const MV1_BASE_POSITION *p = MV1_FramePosition(baseFrame, i);
        MATRIX_4X3T m;
        MV1_POLY_LIST_VERTEX &out = list->Vertices[list->VertexCount++];
        MV1Coll_BlendPairs(frame, p->Bones, baseFrame->MaxBoneBlendCount, &m, &out.FrameIndex);
        Mat4x3_TransformPosition(&out.Position, &p->Position, &m);
      }
      return;
    }
    MV1Coll_ForEachMesh(e, frame, [&](MV1_INST_MESH *mesh) {
      const MV1_BASE_MESH *b = mesh->BaseData;
      for (int l = 0; l < b->TriangleListCount; ++l) {
        const MV1_BASE_TRIANGLE_LIST *tl = &b->TriangleLists[l];
        for (int v = 0; v < tl->VertexCount; ++v) {
          MV1_POLY_LIST_VERTEX &out = list->Vertices[list->VertexCount++];
          VEC3F position, normal;
          MV1_BONE_WEIGHT eight[8];
          int count = 0;
          MV1Coll_ListVertex(tl, v, &position, &normal, eight, &count);
          const MV1_BONE_WEIGHT *pairs = eight;
          if (tl->VertexType == MV1_VERTEX_TYPE_SKIN_FREEBONE) {
            pairs = reinterpret_cast<const MV1_VERTEX_FREEBONE *>(MV1_ListVertex(tl, v))->Bones;
            count = tl->MaxBoneCount;
          } else if (tl->VertexType != MV1_VERTEX_TYPE_RIGID && count < 8) {
            eight[count] = MV1_BONE_WEIGHT{-1, 0.0f};
          }
          MATRIX_4X3T m;
          MV1Coll_BlendPairs(frame, pairs, tl->VertexType == MV1_VERTEX_TYPE_RIGID ? 0 : count, &m, &out.FrameIndex);
          Mat4x3_TransformPosition(&out.Position, &position, &m);
          out.Normal = VEC3F{m.m[0][0] * normal.x + m.m[0][1] * normal.y + m.m[0][2] * normal.z,
                             m.m[1][0] * normal.x + m.m[1][1] * normal.y + m.m[1][2] * normal.z,
                             m.m[2][0] * normal.x + m.m[2][1] * normal.y + m.m[2][2] * normal.z};
        }
      }
    });
  });
}

static void MV1Coll_ComputeBounds(MV1_POLY_LIST *list) {
  list->MinPosition = list->MaxPosition = list->Vertices[list->Polygons[0].VertexIndex[0]].Position;
  for (int i = 0; i < list->PolygonCount; ++i) {
    MV1_POLY_LIST_POLYGON &p = list->Polygons[i];
    p.MinPosition = p.MaxPosition = list->Vertices[p.VertexIndex[0]].Position;
    for (int k = 1; k < 3; ++k) {
      const VEC3F &v = list->Vertices[p.VertexIndex[k]].Position;
      p.MinPosition = VEC3F{std::fmin(p.MinPosition.x, v.x), std::fmin(p.MinPosition.y, v.y), std::fmin(p.MinPosition.z, v.z)};
      p.MaxPosition = VEC3F{std::fmax(p.MaxPosition.x, v.x), std::fmax(p.MaxPosition.y, v.y), std::fmax(p.MaxPosition.z, v.z)};
    }
    list->MinPosition = VEC3F{std::fmin(list->MinPosition.x, p.MinPosition.x), std::fmin(list->MinPosition.y, p.MinPosition.y),
                              std::fmin(list->MinPosition.z, p.MinPosition.z)};
    list->MaxPosition = VEC3F{std::fmax(list->MaxPosition.x, p.MaxPosition.x), std::fmax(list->MaxPosition.y, p.MaxPosition.y),
                              std::fmax(list->MaxPosition.z, p.MaxPosition.z)};
  }
}

// The line test's form of a grid goes whenever the grid's cells or its list's positions change.
static void MV1Coll_DropQueryForm(MV1_COLLISION_GRID *grid) {
  if (grid == nullptr) return;
  Memory_Free(grid->QueryForm);
  grid->QueryForm = nullptr;
}

static int MV1Coll_Update(const MV1COLL_ELEMENT &e, int worldSpace, int positionsOnly);

static int MV1Coll_Build(const MV1COLL_ELEMENT &e, int worldSpace, int positionsOnly) {
  const int slot = MV1Coll_Slot(e, worldSpace, positionsOnly);
  uint64_t vertices = 0;
  const uint64_t polygons = MV1Coll_CountPolygons(e, positionsOnly, &vertices);
  uint8_t *block = static_cast<uint8_t *>(
      MEMORY_CALLOC(MV1COLL_LIST_HEADER + MV1COLL_POLYGON_BYTES * polygons + MV1COLL_VERTEX_BYTES * vertices));
  if (block == nullptr) {
    Log_AddUtf16(u"参照用ポリゴンを格納するメモリ領域の確保に失敗しました\n");
    return -1;
  }
  MV1_POLY_LIST *list = reinterpret_cast<MV1_POLY_LIST *>(block);
  list->Polygons = reinterpret_cast<MV1_POLY_LIST_POLYGON *>(block + MV1COLL_LIST_HEADER);
  list->Vertices = reinterpret_cast<MV1_POLY_LIST_VERTEX *>(block + MV1COLL_LIST_HEADER + MV1COLL_POLYGON_BYTES * polygons);
  MV1Coll_FillPolygons(e, list, e.Mesh == nullptr && e.Frame == nullptr ? 0 : 1, worldSpace, positionsOnly);
  if (!worldSpace && list->PolygonCount > 0) MV1Coll_ComputeBounds(list);
  e.Lists[slot] = list;
  e.ListValid[slot] = 0;
  return MV1Coll_Update(e, worldSpace, positionsOnly);
}

static int MV1Coll_Update(const MV1COLL_ELEMENT &e, int worldSpace, int positionsOnly) {
  const int slot = MV1Coll_Slot(e, worldSpace, positionsOnly);
  if (g_GraphicsSystem.HardwareActive) Graphics_State_Enter3DMode(1);
  MV1RefreshMatrices(e.Model);
  if (e.Lists[slot] == nullptr) return MV1Coll_Build(e, worldSpace, positionsOnly);
  if (e.ListValid[slot]) return 0;
  e.ListValid[slot] = 1;
  MV1_POLY_LIST *list = e.Lists[slot];
  bool changed = true;
  if (worldSpace) {
    *e.CollValid = 0;
    MV1Coll_DropQueryForm(*e.Grid);
    list->VertexCount = 0;
    MV1Coll_FillWorld(e, list, positionsOnly);
  }
  if (list->PolygonCount == 0) {
    list->MinPosition = list->MaxPosition = VEC3F{MV1COLL_EMPTY_BOX, MV1COLL_EMPTY_BOX, MV1COLL_EMPTY_BOX};
  } else if (changed && worldSpace) {
    MV1Coll_ComputeBounds(list);
  }
  return 0;
}

static void MV1Coll_FreeGrid(MV1_COLLISION_GRID **grid) {
  if (*grid == nullptr) return;
  MV1Coll_DropQueryForm(*grid);
  MV1_COLLISION_CHUNK *chunk = (*grid)->FirstChunk->Next;
  while (chunk != nullptr) {
    MV1_COLLISION_CHUNK *next = chunk->Next;
    Memory_Free(chunk);
    chunk = next;
  }
  Memory_Free(*grid);
  *grid = nullptr;
}

// The grid's list: world-space positions for a model or frame, world space for a mesh.
static int MV1Coll_GridListSlot(const MV1COLL_ELEMENT &e) { return MV1Coll_Slot(e, 1, 1); }

static int MV1Coll_SetupGrid(const MV1COLL_ELEMENT &e, int divX, int divY, int divZ) {
  if (divX <= 0 || divY <= 0 || divZ <= 0) return -1;
  const int slot = MV1Coll_GridListSlot(e);
  if (e.Lists[slot] == nullptr && MV1Coll_Update(e, 1, 1) < 0) return -1;
  if (*e.Grid == nullptr) {
    const uint64_t cells = uint64_t(divX) * uint64_t(divY) * uint64_t(divZ);
    const uint64_t entries = uint64_t(e.Lists[slot]->PolygonCount) * 2;
    uint8_t *block = static_cast<uint8_t *>(MEMORY_CALLOC(sizeof(MV1_COLLISION_GRID) + cells * sizeof(MV1_COLLISION_ENTRY *) +
                                                          sizeof(MV1_COLLISION_CHUNK) + entries * sizeof(MV1_COLLISION_ENTRY)));
    if (block == nullptr) {
      Log_AddUtf16(u"コリジョン情報を格納するメモリ領域の確保に失敗しました\n");
      return -1;
    }
    MV1_COLLISION_GRID *grid = reinterpret_cast<MV1_COLLISION_GRID *>(block);
    grid->Cells = reinterpret_cast<MV1_COLLISION_ENTRY **>(block + sizeof(MV1_COLLISION_GRID));
    grid->FirstChunk = reinterpret_cast<MV1_COLLISION_CHUNK *>(grid->Cells + cells);
    grid->FirstChunk->Capacity = int32_t(entries);
    grid->FirstChunk->Entries = reinterpret_cast<MV1_COLLISION_ENTRY *>(grid->FirstChunk + 1);
    grid->DivX = divX;
    grid->DivY = divY;
    grid->DivZ = divZ;
    *e.Grid = grid;
    *e.CollValid = 0;
  }
  return 0;
}

static int MV1Coll_CellOf(float value, float minimum, float inverse, int division) {
  const float cell = (value - minimum) * inverse;
  if (!(cell > 0.0f)) return 0;
  if (cell >= float(division)) return division - 1;
  return int(cell);
}

static int MV1Coll_BuildGrid(const MV1COLL_ELEMENT &e) {
  if (*e.Grid == nullptr && MV1Coll_SetupGrid(e, MV1_COLLISION_DIV_X, MV1_COLLISION_DIV_Y, MV1_COLLISION_DIV_Z) < 0) {
    return -1;
  }
  const int slot = MV1Coll_GridListSlot(e);
  if (MV1Coll_Update(e, 1, 1) < 0) return -1;
  if (*e.CollValid) return 0;
  *e.CollValid = 1;
  MV1_COLLISION_GRID *grid = *e.Grid;
  MV1_POLY_LIST *list = e.Lists[slot];
  grid->Min = list->MinPosition;
  grid->Max = list->MaxPosition;
  grid->Size = VEC3F{grid->Max.x - grid->Min.x, grid->Max.y - grid->Min.y, grid->Max.z - grid->Min.z};
  auto cellSize = [](float size, int division) {
    const float c = size / float(division);
    return c < MV1COLL_MIN_CELL || !std::isfinite(c) ? 1.0f : c;
  };
  grid->CellSize = VEC3F{cellSize(grid->Size.x, grid->DivX), cellSize(grid->Size.y, grid->DivY), cellSize(grid->Size.z, grid->DivZ)};
  grid->InvCellSize = VEC3F{1.0f / grid->CellSize.x, 1.0f / grid->CellSize.y, 1.0f / grid->CellSize.z};
  MV1Coll_DropQueryForm(grid);
  std::memset(grid->Cells, 0, uint64_t(grid->DivX) * grid->DivY * grid->DivZ * sizeof(MV1_COLLISION_ENTRY *));
  grid->FirstChunk->Count = 0;
  grid->CurrentChunk = grid->FirstChunk;
  for (int i = 0; i < list->PolygonCount; ++i) {
    MV1_POLY_LIST_POLYGON *p = &list->Polygons[i];
    const int x0 = MV1Coll_CellOf(p->MinPosition.x, grid->Min.x, grid->InvCellSize.x, grid->DivX);
    const int x1 = MV1Coll_CellOf(p->MaxPosition.x, grid->Min.x, grid->InvCellSize.x, grid->DivX);
    const int y0 = MV1Coll_CellOf(p->MinPosition.y, grid->Min.y, grid->InvCellSize.y, grid->DivY);
    const int y1 = MV1Coll_CellOf(p->MaxPosition.y, grid->Min.y, grid->InvCellSize.y, grid->DivY);
    const int z0 = MV1Coll_CellOf(p->MinPosition.z, grid->Min.z, grid->InvCellSize.z, grid->DivZ);
    const int z1 = MV1Coll_CellOf(p->MaxPosition.z, grid->Min.z, grid->InvCellSize.z, grid->DivZ);
    for (int z = z0; z <= z1; ++z) {
      for (int y = y0; y <= y1; ++y) {
        for (int x = x0; x <= x1; ++x) {
          MV1_COLLISION_CHUNK *chunk = grid->CurrentChunk;
          if (chunk->Count >= chunk->Capacity) {
            if (chunk->Next == nullptr) {
              const uint64_t entries = uint64_t(list->PolygonCount);
              MV1_COLLISION_CHUNK *added = static_cast<MV1_COLLISION_CHUNK *>(
                  MEMORY_CALLOC(sizeof(MV1_COLLISION_CHUNK) + entries * sizeof(MV1_COLLISION_ENTRY)));
              if (added == nullptr) {
                Log_AddUtf16(u"コリジョン追加情報を格納するメモリ領域の確保に失敗しました\n");
                return -1;
              }
              added->Capacity = int32_t(entries);
              added->Entries = reinterpret_cast<MV1_COLLISION_ENTRY *>(added + 1);
              chunk->Next = added;
            }
            chunk = chunk->Next;
            chunk->Count = 0;
            grid->CurrentChunk = chunk;
          }
          MV1_COLLISION_ENTRY *entry = &chunk->Entries[chunk->Count++];
          MV1_COLLISION_ENTRY **cell = &grid->Cells[x + y * grid->DivX + z * grid->DivX * grid->DivY];
          entry->Polygon = p;
          entry->Next = *cell;
          *cell = entry;
        }
      }
    }
  }
  return 0;
}

static bool MV1Coll_BoxesOverlap(const VEC3F &aMin, const VEC3F &aMax, const VEC3F &bMin, const VEC3F &bMax) {
  return aMin.x <= bMax.x && aMax.x >= bMin.x && aMin.y <= bMax.y && aMax.y >= bMin.y && aMin.z <= bMax.z && aMax.z >= bMin.z;
}

static float MV1Coll_EdgeSq(const VEC3F &a, const VEC3F &b) {
  return (a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z);
}

static bool MV1Coll_Reportable(const VEC3F &p0, const VEC3F &p1, const VEC3F &p2) {
  return MV1Coll_EdgeSq(p0, p1) > MV1COLL_MIN_EDGE_SQ && MV1Coll_EdgeSq(p1, p2) > MV1COLL_MIN_EDGE_SQ &&
         MV1Coll_EdgeSq(p2, p0) > MV1COLL_MIN_EDGE_SQ;
}

// A polygon the walk meets for the first time, not a sliver, whose box meets the segment's: when the
// segment hits it and the hit is nearer than the best so far (strictly: at equal distance the one met
// first stays), it becomes the best.
static void MV1Coll_Consider(MV1COLL_QUERY *q, int index, const VEC3F &p0, const VEC3F &p1, const VEC3F &p2) {
  LINE_HIT_RESULT hit;
  float w0 = 0, w1 = 0, w2 = 0;
  TestLineTriangleHitWeights(&hit, &q->Start, &q->End, &p0, &p1, &p2, &w0, &w1, &w2, 1);
  if (!hit.hit) return;
  const VEC3F gap = {hit.position.x - q->Start.x, hit.position.y - q->Start.y, hit.position.z - q->Start.z};
  const float distance = gap.x * gap.x + gap.y * gap.y + gap.z * gap.z;
  if (q->Best >= 0 && !(distance < q->BestDistance)) return;
  q->Best = index;
  q->BestDistance = distance;
  q->BestPoint = hit.position;
  q->BestWeights[0] = w0;
  q->BestWeights[1] = w1;
  q->BestWeights[2] = w2;
}

// Whether the box of three corners meets a box, as the list's polygon box (the smallest and largest
// corner per axis, a corner that is no number left out) would: a box bound at most a value when one of
// its corners is.
static bool MV1Coll_CornersMeet(const VEC3F corner[3], const VEC3F &lo, const VEC3F &hi) {
  for (int a = 0; a < 3; ++a) {
    const float c0 = (&corner[0].x)[a], c1 = (&corner[1].x)[a], c2 = (&corner[2].x)[a];
    const float l = (&lo.x)[a], h = (&hi.x)[a];
    if (!(c0 <= h || c1 <= h || c2 <= h) || !(c0 >= l || c1 >= l || c2 >= l)) return false;
  }
  return true;
}

// A value's step within cell `cell` on one axis of a query form, rounded down for a low bound and up
// for a high one and held to the cell: a larger value never gets a smaller step, so two boxes that
// meet still meet in steps. A value that is no number takes the whole cell.
static uint64_t MV1Coll_CellStep(const MV1_COLLISION_QUERY_FORM *form, int axis, int cell, float value, bool high) {
  const double x = (double(value) - form->Origin[axis] - double(cell) * form->CellSize[axis]) * form->Scale[axis];
  if (!(x == x)) return high ? MV1COLL_CELL_STEPS : 0;
  const double step = high ? std::ceil(x) : std::floor(x);
  return uint64_t(step < 0.0 ? 0.0 : (step > double(MV1COLL_CELL_STEPS) ? double(MV1COLL_CELL_STEPS) : step));
}

// One axis of a cell word: a polygon's low bound in byte `axis` and its high bound turned round in byte
// axis + 3; a segment's the other way round (its high bound first), which it is compared against.
static uint64_t MV1Coll_CellWordAxis(const MV1_COLLISION_QUERY_FORM *form, int axis, int cell, float lo, float hi,
                                     bool segment) {
  const uint64_t first = MV1Coll_CellStep(form, axis, cell, segment ? hi : lo, segment);
  const uint64_t second = MV1COLL_CELL_STEPS - MV1Coll_CellStep(form, axis, cell, segment ? lo : hi, !segment);
  return first << (8 * axis) | second << (8 * (axis + 3));
}

// Whether a polygon's cell word meets a segment's in the same cell: every byte of the polygon's at most
// the segment's. The segment's bytes with their top bit set take no borrow from the next byte.
static bool MV1Coll_CellWordsMeet(uint64_t polygon, uint64_t segment) {
  return (((segment | MV1COLL_BYTE_TOPS) - polygon) & MV1COLL_BYTE_TOPS) == MV1COLL_BYTE_TOPS;
}

// The neighbour of cell c that a walk entering c across side f comes from, or -1 outside the grid.
static int64_t MV1Coll_Neighbour(const MV1_COLLISION_GRID *grid, uint64_t c, int f) {
  const int64_t division[3] = {grid->DivX, grid->DivY, grid->DivZ};
  const int64_t stride[3] = {1, division[0], division[0] * division[1]};
  const int axis = f / 2;
  const int64_t at = int64_t(c) / stride[axis] % division[axis];
  const int64_t to = f % 2 == 0 ? at - 1 : at + 1;
  return to < 0 || to >= division[axis] ? -1 : int64_t(c) + (to - at) * stride[axis];
}

// The line test's form of a grid, made from its cells and its list as they stand; null when it
// cannot be allocated (the test then walks the grid's own lists). A run without a neighbour's
// polygons is kept only where it saves a quarter of the cell; elsewhere it is the whole cell's run.
static MV1_COLLISION_QUERY_FORM *MV1Coll_MakeQueryForm(const MV1_COLLISION_GRID *grid, const MV1_POLY_LIST *list) {
  const uint64_t cells = uint64_t(grid->DivX) * uint64_t(grid->DivY) * uint64_t(grid->DivZ);
  const uint64_t polygons = uint64_t(list->PolygonCount);
  uint64_t entries = 0;
  for (uint64_t c = 0; c < cells; ++c) {
    for (const MV1_COLLISION_ENTRY *e = grid->Cells[c]; e != nullptr; e = e->Next) ++entries;
  }
  // Work: the cells' runs in one array, and a mark per polygon for the neighbour being compared.
  uint8_t *work = static_cast<uint8_t *>(MEMORY_ALLOC((cells + 1) * 4 + entries * 4 + polygons * 4 + 16));
  if (work == nullptr) return nullptr;
  uint32_t *cellStart = reinterpret_cast<uint32_t *>(work);
  uint32_t *cellNumbers = cellStart + cells + 1;
  uint32_t *mark = cellNumbers + entries;
  std::memset(mark, 0, size_t(polygons) * 4);
  uint64_t at = 0;
  for (uint64_t c = 0; c < cells; ++c) {
    cellStart[c] = uint32_t(at);
    for (const MV1_COLLISION_ENTRY *e = grid->Cells[c]; e != nullptr; e = e->Next) {
      cellNumbers[at++] = uint32_t(e->Polygon - list->Polygons);
    }
  }
  cellStart[cells] = uint32_t(at);
  // Walks the polygons of cell c that neighbour n lacks (every one when n < 0), in the cell's order.
  uint32_t markValue = 0;
  auto withoutNeighbour = [&](uint64_t c, int64_t n, auto &&step) {
    ++markValue;
    if (n >= 0) {
      for (uint32_t i = cellStart[n]; i < cellStart[n + 1]; ++i) mark[cellNumbers[i]] = markValue;
    }
    for (uint32_t i = cellStart[c]; i < cellStart[c + 1]; ++i) {
      if (mark[cellNumbers[i]] != markValue) step(cellNumbers[i]);
    }
  };
  auto kept = [](uint64_t part, uint64_t whole) { return part * 4 <= whole * 3; };
  uint64_t numbers = entries;
  for (uint64_t c = 0; c < cells && entries <= UINT32_MAX; ++c) {
    const uint64_t whole = cellStart[c + 1] - cellStart[c];
    for (int f = 0; f < MV1COLL_RUNS - 1; ++f) {
      const int64_t n = MV1Coll_Neighbour(grid, c, f);
      if (n < 0) continue;
      uint64_t part = 0;
      withoutNeighbour(c, n, [&](uint32_t) { ++part; });
      if (kept(part, whole)) numbers += part;
    }
  }
  const uint64_t runBytes = (cells * MV1COLL_RUNS * 4 + 15) & ~uint64_t(15);
  const uint64_t header = (sizeof(MV1_COLLISION_QUERY_FORM) + 15) & ~uint64_t(15);
  const uint64_t entryBytes = (numbers * sizeof(MV1COLL_RUN_ENTRY) + 15) & ~uint64_t(15);
  const uint64_t visitedBytes = (polygons + 7) / 8;
  uint8_t *block = numbers <= UINT32_MAX ? static_cast<uint8_t *>(MEMORY_ALLOC(
                                               header + 2 * runBytes + entryBytes + visitedBytes +
                                               alignof(MV1COLL_TRIANGLE) + polygons * sizeof(MV1COLL_TRIANGLE)))
                                         : nullptr;
  if (block == nullptr) {
    Memory_Free(work);
    return nullptr;
  }
  auto *form = reinterpret_cast<MV1_COLLISION_QUERY_FORM *>(block);
  uint8_t *next = block + header;
  form->RunBegin = reinterpret_cast<uint32_t *>(next);
  form->RunEnd = reinterpret_cast<uint32_t *>(next += runBytes);
  form->Entries = reinterpret_cast<MV1COLL_RUN_ENTRY *>(next += runBytes);
  form->Visited = (next += entryBytes);
  const uintptr_t triangles = reinterpret_cast<uintptr_t>(next + visitedBytes);
  form->Triangles = reinterpret_cast<MV1COLL_TRIANGLE *>((triangles + alignof(MV1COLL_TRIANGLE) - 1) &
                                                          ~uintptr_t(alignof(MV1COLL_TRIANGLE) - 1));
  form->PolygonCount = list->PolygonCount;
  for (int a = 0; a < 3; ++a) {
    form->Origin[a] = double((&grid->Min.x)[a]);
    form->CellSize[a] = double((&grid->CellSize.x)[a]);
    form->Scale[a] = double(MV1COLL_CELL_STEPS) / form->CellSize[a];
  }
  std::memset(form->Visited, 0, size_t(visitedBytes));
  for (uint64_t i = 0; i < entries; ++i) form->Entries[i].Number = cellNumbers[i];
  uint32_t used = uint32_t(entries);
  for (uint64_t c = 0; c < cells; ++c) {
    uint32_t *run = &form->RunBegin[c * MV1COLL_RUNS];
    uint32_t *runEnd = &form->RunEnd[c * MV1COLL_RUNS];
    run[0] = cellStart[c];
    runEnd[0] = cellStart[c + 1];
    const uint64_t whole = cellStart[c + 1] - cellStart[c];
    for (int f = 0; f < MV1COLL_RUNS - 1; ++f) {
      const int64_t n = MV1Coll_Neighbour(grid, c, f);
      run[1 + f] = run[0];
      runEnd[1 + f] = runEnd[0];
      if (n < 0) continue;
      // Counted before it is written: a run not kept must not run past the entries counted above.
      uint64_t part = 0;
      withoutNeighbour(c, n, [&](uint32_t) { ++part; });
      if (!kept(part, whole)) continue;
      run[1 + f] = used;
      withoutNeighbour(c, n, [&](uint32_t number) { form->Entries[used++].Number = number; });
      runEnd[1 + f] = used;
    }
    // Every number of the cell's runs with its polygon's box in the cell's steps.
    const int at[3] = {int(c % uint64_t(grid->DivX)), int(c / uint64_t(grid->DivX) % uint64_t(grid->DivY)),
                       int(c / (uint64_t(grid->DivX) * uint64_t(grid->DivY)))};
    auto word = [&](MV1COLL_RUN_ENTRY &entry) {
      const MV1_POLY_LIST_POLYGON &p = list->Polygons[entry.Number];
      uint64_t w = 0;
      for (int a = 0; a < 3; ++a) w |= MV1Coll_CellWordAxis(form, a, at[a], (&p.MinPosition.x)[a], (&p.MaxPosition.x)[a], false);
      std::memcpy(entry.Word, &w, sizeof(w));
    };
    for (uint32_t i = cellStart[c]; i < cellStart[c + 1]; ++i) word(form->Entries[i]);
    for (int f = 1; f < MV1COLL_RUNS; ++f) {
      if (run[f] == run[0]) continue;
      for (uint32_t i = run[f]; i < runEnd[f]; ++i) word(form->Entries[i]);
    }
  }
  Memory_Free(work);
  for (int i = 0; i < list->PolygonCount; ++i) {
    const MV1_POLY_LIST_POLYGON &p = list->Polygons[i];
    MV1COLL_TRIANGLE &t = form->Triangles[i];
    for (int k = 0; k < 3; ++k) {
      t.Corner[k] = list->Vertices[p.VertexIndex[k]].Position;
      t.VertexFrameIndex[k] = list->Vertices[p.VertexIndex[k]].FrameIndex;
    }
    t.FrameIndex = p.FrameIndex;
    t.MeshIndex = p.MeshIndex;
    t.MaterialIndex = p.MaterialIndex;
    t.Reportable = MV1Coll_Reportable(t.Corner[0], t.Corner[1], t.Corner[2]) ? 1 : 0;
  }
  return form;
}

// The walk through the grid's cells along the segment, from the cell where it starts or enters the
// grid box, one neighbouring cell at a time across the nearest cell face (x before y before z at equal
// distance), until it leaves the grid or has gone the segment's length; scan(cell number, side, cell)
// tests the polygons of each cell reached, side being how the walk entered it (-1 for the first cell,
// else 2 x axis, plus 1 when it came from the neighbour above on that axis), cell its place per axis.
template <typename SCAN> static void MV1Coll_Walk(const MV1_COLLISION_GRID *grid, const VEC3F &start, const VEC3F &end,
                                                  SCAN scan) {
  const VEC3F d = {end.x - start.x, end.y - start.y, end.z - start.z};
  const float lengthSq = d.x * d.x + d.y * d.y + d.z * d.z;
  if (!(lengthSq > MV1COLL_MIN_LENGTH_SQ)) return;
  const float length = std::sqrt(lengthSq);
  const float u[3] = {d.x / length, d.y / length, d.z / length};
  const float s[3] = {start.x, start.y, start.z};
  const float lo[3] = {grid->Min.x, grid->Min.y, grid->Min.z}, hi[3] = {grid->Max.x, grid->Max.y, grid->Max.z};
  const float inverse[3] = {grid->InvCellSize.x, grid->InvCellSize.y, grid->InvCellSize.z};
  const float cellSize[3] = {grid->CellSize.x, grid->CellSize.y, grid->CellSize.z};
  const int division[3] = {grid->DivX, grid->DivY, grid->DivZ};
  auto inside = [&](const float *p, int skip) {
    for (int a = 0; a < 3; ++a) {
      if (a != skip && !(p[a] >= lo[a] && p[a] < hi[a])) return false;
    }
    return true;
  };
  auto cellOf = [&](float value, int axis) {
    const float c = (value - lo[axis]) * inverse[axis];
    return c > 0.0f ? (c < float(division[axis]) ? int(c) : division[axis] - 1) : 0;
  };
  int cell[3];
  float point[3] = {s[0], s[1], s[2]};
  float travelled = 0.0f;
  if (inside(s, -1)) {
    for (int a = 0; a < 3; ++a) cell[a] = cellOf(s[a], a);
  } else {
    bool entered = false;
    for (int a = 0; a < 3 && !entered; ++a) {
      float face;
      if (s[a] < lo[a]) {
        if (u[a] < 0.0f) return;
        if (!(u[a] > MV1COLL_AXIS_EPSILON)) continue;
        face = lo[a];
      } else if (s[a] >= hi[a]) {
        if (u[a] > 0.0f) return;
        if (!(u[a] < -MV1COLL_AXIS_EPSILON)) continue;
        face = hi[a];
      } else {
        continue;
      }
      const float t = (face - s[a]) / u[a];
      const float p[3] = {s[0] + u[0] * t, s[1] + u[1] * t, s[2] + u[2] * t};
      if (!inside(p, a)) continue;
      entered = true;
      for (int b = 0; b < 3; ++b) {
        point[b] = p[b];
        cell[b] = b == a ? (face == lo[a] ? 0 : division[a] - 1) : cellOf(p[b], b);
      }
      travelled = t;
    }
    if (!entered) return;
  }
  // Each step leaves the cell on one axis in the direction of travel: at most the sum of the divisions.
  int side = -1;
  for (int steps = 0; steps <= division[0] + division[1] + division[2]; ++steps) {
    scan(uint32_t(cell[0] + cell[1] * division[0] + cell[2] * division[0] * division[1]), side, cell);
    int axis = -1;
    float step = 0.0f;
    for (int a = 0; a < 3; ++a) {
      if (!(std::fabs(u[a]) > MV1COLL_AXIS_EPSILON)) continue;
      const float boundary = lo[a] + float(u[a] > 0.0f ? cell[a] + 1 : cell[a]) * cellSize[a];
      const float distance = (boundary - point[a]) / u[a];
      if (axis < 0 || distance < step) {
        axis = a;
        step = distance;
      }
    }
    if (axis < 0) break;
    cell[axis] += u[axis] > 0.0f ? 1 : -1;
    side = 2 * axis + (u[axis] > 0.0f ? 0 : 1);
    if (cell[axis] < 0 || cell[axis] >= division[axis]) break;
    travelled += step;
    if (travelled >= length) break;
    for (int a = 0; a < 3; ++a) point[a] += u[a] * step;
  }
}

// ---- Public functions ----------------------------------------------------------------------------

void *MV1GetCollisionWorkBuffer(uint64_t bytes) {
  if (bytes < g_MV1Module.CollisionWorkBufferSize) return g_MV1Module.CollisionWorkBuffer;
  void *grown = MEMORY_REALLOC(g_MV1Module.CollisionWorkBuffer, bytes + MV1COLL_WORK_STEP);
  if (grown == nullptr) return nullptr;
  g_MV1Module.CollisionWorkBuffer = grown;
  g_MV1Module.CollisionWorkBufferSize = bytes + MV1COLL_WORK_STEP;
  return grown;
}

int MV1UpdatePolyList(int modelHandle, int frameIndex, int worldSpace, int positionsOnly, int meshIndex) {
  MV1COLL_ELEMENT e;
  if (!MV1Coll_Select(modelHandle, frameIndex, meshIndex, &e)) return -1;
  return MV1Coll_Update(e, worldSpace ? 1 : 0, positionsOnly ? 1 : 0);
}

int MV1BuildPolyList(int modelHandle, int frameIndex, int worldSpace, int positionsOnly, int meshIndex) {
  MV1COLL_ELEMENT e;
  if (!MV1Coll_Select(modelHandle, frameIndex, meshIndex, &e)) return -1;
  if (e.Lists[MV1Coll_Slot(e, worldSpace ? 1 : 0, positionsOnly ? 1 : 0)] != nullptr) return 0;
  return MV1Coll_Build(e, worldSpace ? 1 : 0, positionsOnly ? 1 : 0);
}

int MV1FreePolyList(int modelHandle, int frameIndex, int worldSpace, int positionsOnly, int meshIndex) {
  MV1COLL_ELEMENT e;
  if (!MV1Coll_Select(modelHandle, frameIndex, meshIndex, &e)) return -1;
  const int slot = MV1Coll_Slot(e, worldSpace ? 1 : 0, positionsOnly ? 1 : 0);
  // The grid lists the polygons of its list by address: it goes with it.
  if (slot == MV1Coll_GridListSlot(e)) {
    MV1Coll_FreeGrid(e.Grid);
    *e.CollValid = 0;
  }
  Memory_Free(e.Lists[slot]);
  e.Lists[slot] = nullptr;
  e.ListValid[slot] = 0;
  return 0;
}

MV1_POLY_LIST MV1GetPolyList(int modelHandle, int frameIndex, int worldSpace, int positionsOnly, int meshIndex) {
  MV1_POLY_LIST result = {};
  MV1COLL_ELEMENT e;
  if (!MV1Coll_Select(modelHandle, frameIndex, meshIndex, &e)) return result;
  const int slot = MV1Coll_Slot(e, worldSpace ? 1 : 0, positionsOnly ? 1 : 0);
  if (e.Lists[slot] == nullptr && MV1Coll_Update(e, worldSpace ? 1 : 0, positionsOnly ? 1 : 0) < 0) return result;
  return *e.Lists[slot];
}

int MV1SetupCollisionGrid(int modelHandle, int frameIndex, int divX, int divY, int divZ, int meshIndex) {
  MV1COLL_ELEMENT e;
  if (!MV1Coll_Select(modelHandle, frameIndex, meshIndex, &e)) return -1;
  if (MV1Coll_SetupGrid(e, divX, divY, divZ) < 0) return -1;
  return MV1Coll_BuildGrid(e);
}

int MV1BuildCollisionGrid(int modelHandle, int frameIndex, int meshIndex) {
  MV1COLL_ELEMENT e;
  if (!MV1Coll_Select(modelHandle, frameIndex, meshIndex, &e)) return -1;
  return MV1Coll_BuildGrid(e);
}

int MV1FreeCollisionGrid(int modelHandle, int frameIndex, int meshIndex) {
  MV1COLL_ELEMENT e;
  if (!MV1Coll_Select(modelHandle, frameIndex, meshIndex, &e)) return -1;
  MV1Coll_FreeGrid(e.Grid);
  *e.CollValid = 0;
  return 0;
}

void MV1_FreeInstanceCollision(MV1_INST_MODEL *model) {
  auto freeLists = [](MV1_POLY_LIST **lists, uint8_t *valid, int count) {
    for (int i = 0; i < count; ++i) {
      Memory_Free(lists[i]);
      lists[i] = nullptr;
      valid[i] = 0;
    }
  };
  freeLists(model->PolyLists, model->PolyListValid, 4);
  for (int i = 0; i < model->Base->FrameCount; ++i) freeLists(model->Frames[i].PolyLists, model->Frames[i].PolyListValid, 4);
  for (int i = 0; i < model->Base->MeshCount; ++i) freeLists(model->Meshes[i].PolyLists, model->Meshes[i].PolyListValid, 2);
  MV1Coll_FreeGrid(&model->CollInfo);
  for (int i = 0; i < model->Base->FrameCount; ++i) MV1Coll_FreeGrid(&model->Frames[i].CollInfo);
  for (int i = 0; i < model->Base->MeshCount; ++i) MV1Coll_FreeGrid(&model->Meshes[i].CollInfo);
}

MV1_HIT_RESULT MV1HitTestLine(int modelHandle, int frameIndex, VEC3F start, VEC3F end, int meshIndex) {
  MV1_HIT_RESULT result = {};
  MV1COLL_ELEMENT e;
  if (!MV1Coll_Select(modelHandle, frameIndex, meshIndex, &e)) return result;
  if (*e.Grid == nullptr && MV1Coll_BuildGrid(e) < 0) return result;
  MV1_COLLISION_GRID *grid = *e.Grid;
  const MV1_POLY_LIST *list = e.Lists[MV1Coll_GridListSlot(e)];
  if (list == nullptr || list->PolygonCount == 0) return result;
  MV1COLL_QUERY q = {};
  q.Start = start;
  q.End = end;
  q.SegMin = {std::fmin(start.x, end.x), std::fmin(start.y, end.y), std::fmin(start.z, end.z)};
  q.SegMax = {std::fmax(start.x, end.x), std::fmax(start.y, end.y), std::fmax(start.z, end.z)};
  q.Best = -1;
  if (!MV1Coll_BoxesOverlap(q.SegMin, q.SegMax, grid->Min, grid->Max)) return result;
  if (grid->QueryForm == nullptr) grid->QueryForm = MV1Coll_MakeQueryForm(grid, list);
  if (MV1_COLLISION_QUERY_FORM *form = grid->QueryForm; form != nullptr && form->PolygonCount == list->PolygonCount) {
    // The polygons whose visited bits this query sets, to clear them again at its end.
    uint32_t met[MV1COLL_MET_MAX];
    int metCount = 0;
    bool metAll = true;
    // The segment's box in the steps of the cell being scanned; an axis is worked out again only when
    // the walk moves on it.
    int wordCell[3] = {-1, -1, -1};
    uint64_t wordAxis[3] = {0, 0, 0};
    MV1Coll_Walk(grid, start, end, [&](uint32_t c, int side, const int *cell) {
      for (int a = 0; a < 3; ++a) {
        if (cell[a] == wordCell[a]) continue;
        wordCell[a] = cell[a];
        wordAxis[a] = MV1Coll_CellWordAxis(form, a, cell[a], (&q.SegMin.x)[a], (&q.SegMax.x)[a], true);
      }
      const uint64_t segment = wordAxis[0] | wordAxis[1] | wordAxis[2];
      const uint32_t run = c * MV1COLL_RUNS + uint32_t(side + 1);
      // The run's polygons met for the first time whose boxes meet the segment's, gathered while their
      // records are fetched, then tested in the run's order.
      uint32_t batch[MV1COLL_BATCH];
      int batchCount = 0;
      auto test = [&]() {
        for (int b = 0; b < batchCount; ++b) {
          const MV1COLL_TRIANGLE &t = form->Triangles[batch[b]];
          if (!t.Reportable || !MV1Coll_CornersMeet(t.Corner, q.SegMin, q.SegMax)) continue;
          MV1Coll_Consider(&q, int(batch[b]), t.Corner[0], t.Corner[1], t.Corner[2]);
        }
        batchCount = 0;
      };
      for (const MV1COLL_RUN_ENTRY *entry = &form->Entries[form->RunBegin[run]], *last = &form->Entries[form->RunEnd[run]];
           entry != last; ++entry) {
        // A polygon whose box misses the segment's is never tested, wherever the walk meets it.
        uint64_t word;
        std::memcpy(&word, entry->Word, sizeof(word));
        if (!MV1Coll_CellWordsMeet(word, segment)) continue;
        const uint32_t index = entry->Number;
        uint8_t &bits = form->Visited[index >> 3];
        const uint8_t bit = uint8_t(1u << (index & 7));
        if (bits & bit) continue;
        bits |= bit;
        if (metCount < MV1COLL_MET_MAX) met[metCount++] = index;
        else metAll = false;
        __builtin_prefetch(&form->Triangles[index]);
        batch[batchCount++] = index;
        if (batchCount == MV1COLL_BATCH) test();
      }
      test();
    });
    if (metAll) {
      for (int i = 0; i < metCount; ++i) form->Visited[met[i] >> 3] = 0;
    } else {
      std::memset(form->Visited, 0, (size_t(form->PolygonCount) + 7) / 8);
    }
    if (q.Best < 0) return result;
    const MV1COLL_TRIANGLE &t = form->Triangles[q.Best];
    result.FrameIndex = t.FrameIndex;
    result.MeshIndex = t.MeshIndex;
    result.MaterialIndex = t.MaterialIndex;
    for (int k = 0; k < 3; ++k) {
      result.Position[k] = t.Corner[k];
      result.VertexFrameIndex[k] = t.VertexFrameIndex[k];
    }
  } else {
    uint8_t *visited = static_cast<uint8_t *>(MV1GetCollisionWorkBuffer((uint64_t(list->PolygonCount) + 7) / 8));
    if (visited == nullptr) {
      Log_AddUtf16(u"当たり判定処理用テンポラリバッファの確保に失敗しました\n");
      return result;
    }
    std::memset(visited, 0, (size_t(list->PolygonCount) + 7) / 8);
    MV1Coll_Walk(grid, start, end, [&](uint32_t c, int, const int *) {
      for (const MV1_COLLISION_ENTRY *entry = grid->Cells[c]; entry != nullptr; entry = entry->Next) {
        const MV1_POLY_LIST_POLYGON *p = entry->Polygon;
        const int index = int(p - list->Polygons);
        if (visited[index >> 3] & (1u << (index & 7))) continue;
        visited[index >> 3] |= uint8_t(1u << (index & 7));
        const VEC3F &p0 = list->Vertices[p->VertexIndex[0]].Position, &p1 = list->Vertices[p->VertexIndex[1]].Position,
                    &p2 = list->Vertices[p->VertexIndex[2]].Position;
        if (!MV1Coll_Reportable(p0, p1, p2) || !MV1Coll_BoxesOverlap(p->MinPosition, p->MaxPosition, q.SegMin, q.SegMax)) {
          continue;
        }
        MV1Coll_Consider(&q, index, p0, p1, p2);
      }
    });
    if (q.Best < 0) return result;
    const MV1_POLY_LIST_POLYGON *best = &list->Polygons[q.Best];
    result.FrameIndex = best->FrameIndex;
    result.MeshIndex = best->MeshIndex;
    result.MaterialIndex = best->MaterialIndex;
    for (int k = 0; k < 3; ++k) {
      result.Position[k] = list->Vertices[best->VertexIndex[k]].Position;
      result.VertexFrameIndex[k] = list->Vertices[best->VertexIndex[k]].FrameIndex;
    }
  }
  result.HitFlag = 1;
  result.HitPosition = q.BestPoint;
  result.PolygonIndex = q.Best;
  for (int k = 0; k < 3; ++k) result.Weights[k] = q.BestWeights[k];
  const VEC3F e1 = {result.Position[1].x - result.Position[0].x, result.Position[1].y - result.Position[0].y,
                    result.Position[1].z - result.Position[0].z};
  const VEC3F e2 = {result.Position[2].x - result.Position[0].x, result.Position[2].y - result.Position[0].y,
                    result.Position[2].z - result.Position[0].z};
  VEC3F n = {e1.y * e2.z - e1.z * e2.y, e1.z * e2.x - e1.x * e2.z, e1.x * e2.y - e1.y * e2.x};
  const float nl = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
  result.Normal = nl > 0.0f ? VEC3F{n.x / nl, n.y / nl, n.z / nl} : VEC3F{0, 0, 0};
  return result;
}
