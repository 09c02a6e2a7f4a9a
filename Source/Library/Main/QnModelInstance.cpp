// Model instances: one drawable, animatable copy of a model base, built by MV1MakeModel into one
// allocation (frames, meshes, materials, textures, skinning matrices, change tables, the vertex copies
// of shaped meshes), and the public operations on instances: clone, destroy, mesh counts and bounds,
// frames by name, emissive colour, opacity, texture replacement, visibility. The bounding boxes of a
// base are computed once, by its first instance.
// Calls: QnModelMatrix (refresh, change bits), QnModelDraw (renderer buffers, flushes), QnModel (handle
// validation), QnChar (frame names), QnGraphics (Graph sizes), QnHandle, QnMemory.
// State: the instance records (handle type 14).

#include "QnModel.h"

#include "QnBase.h"
#include "QnChar.h"
#include "QnGraphics.h"
#include "QnMemory.h"

#include <cstring>

// ---- Constants -----------------------------------------------------------------------------------

static constexpr float MV1INST_BOX_START = 1e8f;
// Counted in wide characters, not bytes. MV1FindFrameByName converts names on the stack up to this
// size and allocates a buffer for longer ones.
static constexpr int MV1INST_NAME_STACK_CHARS = 512;
// Bytes per mesh vertex in the shape work area. MV1MakeModel uses it both to size the area and to
// step from mesh to mesh, so the two uses must stay equal.
static constexpr int MV1INST_SHAPE_WORK_BYTES = 24;

// ---- Internal functions --------------------------------------------------------------------------

static void MV1Inst_DefaultDrawState(MV1_DRAW_STATE *state, uint8_t visible) {
  // The neutral state: nothing is scaled and the model, frame or mesh is fully opaque. Visibility
  // alone is passed in, because frames and meshes take theirs from the base.
  state->Visible = visible;
  state->UseColorScale = 0;
  state->DiffuseScale = state->AmbientScale = state->SpecularScale = state->EmissiveScale = COLOR_RGBAF{1, 1, 1, 1};
  state->OpacityRate = 1.0f;
}

// Marks every frame and mesh as changed (unless everything is flagged already).
static void MV1Inst_FlagAllDraw(MV1_INST_MODEL *model) {
  // Bit 0 of the first word stands for "everything is flagged". Filling the table with 0xFF sets
  // that bit too, so a repeated call ends after one test.
  if ((model->DrawChangeTable[0] & 1u) == 0) std::memset(model->DrawChangeTable, 0xFF, model->DrawChangeTableSize);
}

// The list-vertex bone number of a position's slot (the table's size when it is not there).
static uint8_t MV1Inst_BoneByte(const MV1_BASE_TRIANGLE_LIST *list, int slot) {
  // The count is clamped to the capacity of UseBones. With bones {5, 9}, slot 9 gives 1 and the
  // absent slot 7 gives 2, a number that MV1Inst_ListBone rejects, so such a bone adds nothing to
  // the position.
  const int count = list->UseBoneCount < MV1_LIST_BONE_MAX ? list->UseBoneCount : MV1_LIST_BONE_MAX;
  for (int i = 0; i < count; ++i) {
    if (list->UseBones[i] == slot) return uint8_t(i);
  }
  return uint8_t(count);
}

// The skinning matrix of a list's bone byte (null when the byte or its slot names no bone).
static const MATRIX_4X3T *MV1Inst_ListBone(const MV1_INST_FRAME *frame, const MV1_BASE_TRIANGLE_LIST *list, int byte) {
  // Two steps lead to the matrix: the byte picks an entry of the list's UseBones, and that entry
  // is a slot in the frame's matrix table. Both are range-checked before they are used as an
  // index.
  if (byte >= list->UseBoneCount || byte >= MV1_LIST_BONE_MAX) return nullptr;
  const int slot = list->UseBones[byte];
  return slot >= 0 && slot < frame->BaseData->UseSkinBoneCount ? frame->UseSkinBoneMatrices[slot] : nullptr;
}

// Shortcut for free-bone vertices, which store the frame's slot itself and so skip the list's
// UseBones table.
static const MATRIX_4X3T *MV1Inst_SlotBone(const MV1_INST_FRAME *frame, int slot) {
  return slot >= 0 && slot < frame->BaseData->UseSkinBoneCount ? frame->UseSkinBoneMatrices[slot] : nullptr;
}

// The maximum and minimum tests are independent, with no else between them, because the first
// point added to an inverted start box has to set both corners.
static void MV1Inst_Grow(VEC3F *maximum, VEC3F *minimum, const VEC3F &p) {
  if (p.x > maximum->x) maximum->x = p.x;
  if (p.y > maximum->y) maximum->y = p.y;
  if (p.z > maximum->z) maximum->z = p.z;
  if (p.x < minimum->x) minimum->x = p.x;
  if (p.y < minimum->y) minimum->y = p.y;
  if (p.z < minimum->z) minimum->z = p.z;
}

// The model-space position of a list vertex at the instance's current pose.
static VEC3F MV1Inst_SkinnedPosition(const MV1_INST_FRAME *frame, const MV1_BASE_TRIANGLE_LIST *list, const uint8_t *v) {
  MATRIX_4X3T sum;
  // The blend is a sum of weighted matrices, so it must start at zero. A vertex for which no bone
  // is found keeps the zero matrix and ends up at the origin.
  std::memset(&sum, 0, sizeof(sum));
  VEC3F position;
  switch (list->VertexType) {
    case MV1_VERTEX_TYPE_RIGID: {
      position = reinterpret_cast<const MV1_VERTEX_RIGID *>(v)->Position;
      VEC3F out;
      // Rigid vertices have no weights; they follow the frame's own world matrix, so the blend
      // matrix is not used for them.
      Mat4x3_TransformPosition(&out, &position, &frame->WorldMatrix);
      return out;
    }
    case MV1_VERTEX_TYPE_SKIN_4BONE:
    case MV1_VERTEX_TYPE_SKIN_8BONE: {
      const bool four = list->VertexType == MV1_VERTEX_TYPE_SKIN_4BONE;
      // Both skinned layouts hold float weights, but each record is read through its own type
      // because the fields need not sit at the same offsets.
      const float *weights = four ? reinterpret_cast<const MV1_VERTEX_SKIN4 *>(v)->Weights : reinterpret_cast<const MV1_VERTEX_SKIN8 *>(v)->Weights;
      uint8_t bones[8];
      if (four) {
        const MV1_VERTEX_SKIN4 *s = reinterpret_cast<const MV1_VERTEX_SKIN4 *>(v);
        position = s->Position;
        std::memcpy(bones, s->Bones, 4);
      } else {
        const MV1_VERTEX_SKIN8 *s = reinterpret_cast<const MV1_VERTEX_SKIN8 *>(v);
        position = s->Position;
        std::memcpy(bones, s->Bones0, 4);
        std::memcpy(bones + 4, s->Bones1, 4);
      }
      for (int j = 0; j < (four ? 4 : 8); ++j) {
        // A zero weight skips the lookup, so the unused entries, which hold bone 0 with weight 0,
        // never touch a matrix. Weights are applied as stored and are not normalised again.
        const MATRIX_4X3T *bone = weights[j] != 0.0f ? MV1Inst_ListBone(frame, list, bones[j]) : nullptr;
        if (bone != nullptr) Mat4x3F_AddScaled(&sum, bone, weights[j]);
      }
      break;
    }
    default: {
      const MV1_VERTEX_FREEBONE *s = reinterpret_cast<const MV1_VERTEX_FREEBONE *>(v);
      position = s->Position;
      // A first weight of exactly 1 means a single bone decides the position, so its matrix is
      // copied whole and the remaining pairs are not read.
      if (list->MaxBoneCount > 0 && s->Bones[0].Weight == 1.0f) {
        const MATRIX_4X3T *bone = MV1Inst_SlotBone(frame, s->Bones[0].Slot);
        if (bone != nullptr) sum = *bone;
      } else {
        // A slot of -1 ends the pairs early, but a full record has no such end mark. The count
        // must therefore be tested before the slot is read.
        for (int j = 0; j < list->MaxBoneCount && s->Bones[j].Slot != -1; ++j) {
          const MATRIX_4X3T *bone = MV1Inst_SlotBone(frame, s->Bones[j].Slot);
          if (bone != nullptr) Mat4x3F_AddScaled(&sum, bone, s->Bones[j].Weight);
        }
      }
      break;
    }
  }
  VEC3F out;
  Mat4x3_TransformPosition(&out, &position, &sum);
  return out;
}

// Fills the boxes stored in the base, which all its instances share. The model box uses vertices
// posed by the given instance, while mesh and frame boxes use the unposed positions, so the model
// box is not simply the union of the frame boxes.
static void MV1Inst_ComputeBounds(MV1_INST_MODEL *model) {
  MV1_BASE_MODEL *base = model->Base;
  if (base->BoundsValid) return;
  // The posed positions read the frame's world matrix and the skinning matrices, so these have to
  // be current before the first vertex is visited.
  MV1RefreshMatrices(model);
  base->MaxPosition = VEC3F{-MV1INST_BOX_START, -MV1INST_BOX_START, -MV1INST_BOX_START};
  base->MinPosition = VEC3F{MV1INST_BOX_START, MV1INST_BOX_START, MV1INST_BOX_START};
  for (int f = 0; f < base->FrameCount; ++f) {
    MV1_BASE_FRAME *frame = &base->Frames[f];
    const MV1_INST_FRAME *instFrame = &model->Frames[f];
    // A frame without meshes gets a zero box instead of the inverted start values, and it does not
    // widen the model box.
    if (frame->MeshCount <= 0) {
      frame->MaxPosition = frame->MinPosition = VEC3F{0, 0, 0};
      frame->BoundsValid = 1;
      continue;
    }
    frame->MaxPosition = VEC3F{-MV1INST_BOX_START, -MV1INST_BOX_START, -MV1INST_BOX_START};
    frame->MinPosition = VEC3F{MV1INST_BOX_START, MV1INST_BOX_START, MV1INST_BOX_START};
    for (int m = 0; m < frame->MeshCount; ++m) {
      MV1_BASE_MESH *mesh = &frame->Meshes[m];
      mesh->MaxPosition = VEC3F{-MV1INST_BOX_START, -MV1INST_BOX_START, -MV1INST_BOX_START};
      mesh->MinPosition = VEC3F{MV1INST_BOX_START, MV1INST_BOX_START, MV1INST_BOX_START};
      for (int l = 0; l < mesh->TriangleListCount; ++l) {
        const MV1_BASE_TRIANGLE_LIST *list = &mesh->TriangleLists[l];
        for (int v = 0; v < list->VertexCount; ++v) {
          const uint8_t *vertex = MV1_ListVertex(list, v);
          // The posed vertex widens only the model box; the raw position read next goes to the
          // mesh box.
          MV1Inst_Grow(&base->MaxPosition, &base->MinPosition, MV1Inst_SkinnedPosition(instFrame, list, vertex));
          // Every layout's position: its three floats within the record.
          const VEC3F local = list->VertexType == MV1_VERTEX_TYPE_SKIN_4BONE ? reinterpret_cast<const MV1_VERTEX_SKIN4 *>(vertex)->Position
                              : list->VertexType == MV1_VERTEX_TYPE_SKIN_8BONE ? reinterpret_cast<const MV1_VERTEX_SKIN8 *>(vertex)->Position
                                                                               : reinterpret_cast<const MV1_VERTEX_RIGID *>(vertex)->Position;
          // Free-bone vertices also pass through the last case above, read as rigid ones, so the
          // two layouts must keep Position at the same offset.
          MV1Inst_Grow(&mesh->MaxPosition, &mesh->MinPosition, local);
        }
      }
      MV1Inst_Grow(&frame->MaxPosition, &frame->MinPosition, mesh->MaxPosition);
      MV1Inst_Grow(&frame->MaxPosition, &frame->MinPosition, mesh->MinPosition);
    }
    frame->BoundsValid = 1;
  }
  base->BoundsValid = 1;
}

// Resolves a model handle and mesh index together. On failure it returns null and leaves modelOut
// untouched, so callers set their pointer to null beforehand.
static MV1_INST_MESH *MV1Inst_GetMesh(int modelHandle, int meshIndex, MV1_INST_MODEL **modelOut) {
  MV1_INST_MODEL *model = MV1_GetModel(modelHandle);
  if (model == nullptr || meshIndex < 0 || meshIndex >= model->Base->MeshCount) return nullptr;
  *modelOut = model;
  return &model->Meshes[meshIndex];
}

// ---- Public functions: making an instance --------------------------------------------------------

void MV1InitShapeVertices(MV1_INST_TRIANGLE_LIST *list) {
  // Rebuilds the instance's own copy of a list's vertices from the frame's positions and normals
  // in the base. BaseData and ShapeVertices must be set before the call; an empty list may have a
  // null buffer, since the loop then does not run.
  const MV1_BASE_TRIANGLE_LIST *baseList = list->BaseData;
  const MV1_BASE_MESH *mesh = baseList->Container;
  const MV1_BASE_FRAME *frame = mesh->Container;
  for (int i = 0; i < baseList->VertexCount; ++i) {
    // The index is widened to 64 bits before the multiplication so the byte offset of a large list
    // cannot overflow an int.
    uint8_t *out = static_cast<uint8_t *>(list->ShapeVertices) + int64_t(i) * baseList->VertexUnitSize;
    // The record is cleared first, so a vertex skipped below for a bad index stays all zero yet
    // keeps its place, and record i still matches vertex i of the base list.
    std::memset(out, 0, baseList->VertexUnitSize);
    const int meshVertex = baseList->MeshVertexIndices[i];
    if (meshVertex < 0 || meshVertex >= mesh->VertexCount) continue;
    const MV1_BASE_MESH_VERTEX *vertex = MV1_MeshVertex(mesh, meshVertex);
    if (vertex->PositionIndex < 0 || vertex->PositionIndex >= frame->PositionCount) continue;
    const MV1_BASE_POSITION *position = MV1_FramePosition(frame, vertex->PositionIndex);
    // An index outside the frame's normals gives a zero normal; the vertex itself is still
    // written.
    const VEC3F n = vertex->NormalIndex >= 0 && vertex->NormalIndex < frame->NormalCount ? frame->Normals[vertex->NormalIndex].Normal
                                                                                          : VEC3F{0, 0, 0};
    // A position record holds MaxBoneBlendCount pairs and a full one has no end slot: the copies read
    // no further, whatever the list takes.
    const int pairs = frame->MaxBoneBlendCount;
    switch (baseList->VertexType) {
      case MV1_VERTEX_TYPE_RIGID: {
        MV1_VERTEX_RIGID *v = reinterpret_cast<MV1_VERTEX_RIGID *>(out);
        v->Position = position->Position;
        v->PositionW = 1.0f;
        v->Normal = n;
        break;
      }
      case MV1_VERTEX_TYPE_SKIN_4BONE:
      case MV1_VERTEX_TYPE_SKIN_8BONE: {
        const bool four = baseList->VertexType == MV1_VERTEX_TYPE_SKIN_4BONE;
        const int limit = four ? 4 : 8;
        float weights[8] = {};
        uint8_t bones[8] = {};
        // Four limits apply: the layout's 4 or 8 influences, the pairs stored per position, the
        // frame's bone count, and a slot of -1. Entries not reached keep weight 0.
        for (int j = 0; j < limit && j < pairs && j < frame->UseSkinBoneCount; ++j) {
          if (position->Bones[j].Slot == -1) break;
          weights[j] = position->Bones[j].Weight;
          // Positions name bones by the frame's slot, while these vertices need the number within
          // the list's own bone table, so each slot is translated here.
          bones[j] = MV1Inst_BoneByte(baseList, position->Bones[j].Slot);
        }
        if (four) {
          MV1_VERTEX_SKIN4 *v = reinterpret_cast<MV1_VERTEX_SKIN4 *>(out);
          std::memcpy(v->Weights, weights, sizeof(v->Weights));
          v->Position = position->Position;
          v->PositionW = 1.0f;
          v->Normal = n;
          std::memcpy(v->Bones, bones, 4);
        } else {
          MV1_VERTEX_SKIN8 *v = reinterpret_cast<MV1_VERTEX_SKIN8 *>(out);
          std::memcpy(v->Weights, weights, sizeof(v->Weights));
          v->Normal = n;
          // Bones 0 to 3 go into Bones0 and 4 to 7 into Bones1, the same split
          // MV1Inst_SkinnedPosition undoes when it reads the record.
          std::memcpy(v->Bones0, bones, 4);
          v->Position = position->Position;
          std::memcpy(v->Bones1, bones + 4, 4);
        }
        break;
      }
      default: {
        MV1_VERTEX_FREEBONE *v = reinterpret_cast<MV1_VERTEX_FREEBONE *>(out);
        v->Position = position->Position;
        v->PositionW = 1.0f;
        v->Normal = n;
        int j = 0;
        // Free-bone records keep the frame's slots as they are, so no translation is needed.
        for (; j < baseList->MaxBoneCount && j < pairs && position->Bones[j].Slot != -1; ++j) v->Bones[j] = position->Bones[j];
        // The rest is closed with slot -1, at which readers stop. With MaxBoneCount 6 and 4 stored
        // pairs, entries 4 and 5 become {-1, 0}.
        for (; j < baseList->MaxBoneCount; ++j) v->Bones[j] = MV1_BONE_WEIGHT{-1, 0.0f};
        break;
      }
    }
  }
}

// Fills an existing, still empty model record from a base. All checks and allocations that can
// return -1 come before the first write to the record or the base, so a failed call leaves both as
// they were.
int MV1MakeModel(int modelHandle, int baseHandle, int async) {
  MV1_BASE_MODEL *base = MV1_GetBase(baseHandle);
  if (base == nullptr || !g_MV1Module.Ready) return -1;
  // The model handle of a running load job belongs to that job: it is not waited for.
  MV1_INST_MODEL *model = MV1_GetModelRecord(modelHandle, async ? 0 : 1);
  // A record that already has a base has been built, so a second build is refused instead of
  // overwriting its block.
  if (model == nullptr || model->Base != nullptr) return -1;
  const int frames = base->FrameCount, meshes = base->MeshCount;
  // The meshes that a shape moves, with their vertex copies.
  uint8_t *shaped = static_cast<uint8_t *>(MEMORY_CALLOC(uint64_t(meshes) + 1));
  // One byte per mesh, plus one so that the request is not zero bytes for a base without meshes.
  if (shaped == nullptr) return -1;
  for (int i = 0; i < base->ShapeMeshCount; ++i) {
    // The pointer difference is the mesh's index. Several shapes may move the same mesh; the mark
    // makes sure its vertices are counted and copied once.
    if (base->ShapeMeshes[i].TargetMesh != nullptr) shaped[base->ShapeMeshes[i].TargetMesh - base->Meshes] = 1;
  }
  uint64_t shapeWorkEntries = 0, shapeBytes[MV1_VERTEX_TYPE_COUNT] = {};
  for (int m = 0; m < meshes; ++m) {
    if (!shaped[m]) continue;
    // Work entries are counted per mesh vertex, whereas the copies below are counted per list
    // vertex, because a list has its own vertex records.
    shapeWorkEntries += uint64_t(base->Meshes[m].VertexCount);
    for (int l = 0; l < base->Meshes[m].TriangleListCount; ++l) {
      const MV1_BASE_TRIANGLE_LIST *list = &base->Meshes[m].TriangleLists[l];
      // Each list's bytes are rounded up to a multiple of 16: 10 vertices of 36 bytes make 360,
      // which becomes 368. The step used when the lists are placed must round in the same way.
      shapeBytes[list->VertexType] += (uint64_t(list->VertexCount) * list->VertexUnitSize + 15) & ~uint64_t(15);
    }
  }
  // One bit per frame and mesh plus bit 0, the "everything" flag, in 32-bit words. 40 frames and
  // 30 meshes need 71 bits: 70 / 32 + 1 = 3 words, or 12 bytes.
  const uint32_t drawBytes = uint32_t(4 * ((frames + meshes) / 32 + 1));
  const uint32_t matrixBytes = uint32_t(4 * (frames / 32 + 1));
  const uint64_t packMatrices = base->UsePackDraw ? uint64_t(base->PackDrawMaxCount) * uint64_t(base->PackDrawMatrixUnit) : 0;
  // Two passes over one sequence: the first adds up, the second hands out.
  uint8_t *block = nullptr;
  uint64_t used = 0;
  // Hands out the next part of the block, rounded so every area starts at a multiple of 16 from
  // its beginning. It returns null for an empty area, and for every area in the first pass, when
  // only the total matters.
  auto take = [&](uint64_t bytes) -> void * {
    void *p = block != nullptr && bytes != 0 ? block + used : nullptr;
    used += (bytes + 15) & ~uint64_t(15);
    return p;
  };
  // The entries are read back by number further down, so adding or moving a take call means
  // renumbering those reads. The array must hold 15 entries plus one per vertex type.
  void *areas[24] = {};
  for (int pass = 0; pass < 2; ++pass) {
    used = 0;
    int a = 0;
    areas[a++] = take(drawBytes);
    areas[a++] = take(matrixBytes);
    areas[a++] = take(uint64_t(frames) * sizeof(MV1_INST_FRAME));
    areas[a++] = take(uint64_t(frames) * sizeof(MV1_INST_FRAME *));  // roots and every child table
    areas[a++] = take(uint64_t(base->FrameUseSkinBoneCount) * sizeof(MATRIX_4X3T *));
    areas[a++] = take(uint64_t(base->SkinBoneCount) * sizeof(MATRIX_4X3T));
    areas[a++] = take(packMatrices * sizeof(MATRIX_4X3T));
    areas[a++] = take(shapeWorkEntries * MV1INST_SHAPE_WORK_BYTES);
    areas[a++] = take(uint64_t(base->PhysicsRigidBodyCount) * sizeof(MV1_INST_PHYSICS_RIGIDBODY));
    areas[a++] = take(uint64_t(base->PhysicsJointCount) * sizeof(MV1_INST_PHYSICS_JOINT));
    areas[a++] = take(uint64_t(base->TriangleListCount) * sizeof(MV1_INST_TRIANGLE_LIST));
    areas[a++] = take(uint64_t(meshes) * sizeof(MV1_INST_MESH));
    areas[a++] = take(uint64_t(base->ShapeCount) * sizeof(MV1_INST_SHAPE));
    areas[a++] = take(uint64_t(base->MaterialCount) * sizeof(MV1_INST_MATERIAL));
    areas[a++] = take(uint64_t(base->TextureCount) * sizeof(MV1_INST_TEXTURE));
    // Areas 15 to 18 follow the numeric order of the vertex types. The four named pointers set
    // from them, and the shapeAreas table, rely on that order.
    for (int t = 0; t < MV1_VERTEX_TYPE_COUNT; ++t) areas[a++] = take(shapeBytes[t]);
    if (pass == 0) {
      // At the end of the first pass, used is the full size. The block is zeroed and later steps
      // count on it: child counts start at 0, and pointers and valid marks not assigned below stay
      // null or 0.
      block = static_cast<uint8_t *>(MEMORY_CALLOC(used));
      if (block == nullptr) {
        Memory_Free(shaped);
        return -1;
      }
    }
  }
  // This is the start of the single allocation. The pointers that follow lead into it and must not
  // be freed on their own.
  model->DataBuffer = block;
  model->DrawChangeTable = static_cast<uint32_t *>(areas[0]);
  model->MatrixChangeTable = static_cast<uint32_t *>(areas[1]);
  model->DrawChangeTableSize = drawBytes;
  model->MatrixChangeTableSize = matrixBytes;
  model->Frames = static_cast<MV1_INST_FRAME *>(areas[2]);
  MV1_INST_FRAME **frameTables = static_cast<MV1_INST_FRAME **>(areas[3]);
  model->FrameUseSkinBoneMatrices = static_cast<MATRIX_4X3T **>(areas[4]);
  model->SkinBoneMatrices = static_cast<MATRIX_4X3T *>(areas[5]);
  model->PackDrawMatrices = static_cast<MATRIX_4X3T *>(areas[6]);
  model->ShapeVertices = areas[7];
  model->PhysicsRigidBodies = static_cast<MV1_INST_PHYSICS_RIGIDBODY *>(areas[8]);
  model->PhysicsJoints = static_cast<MV1_INST_PHYSICS_JOINT *>(areas[9]);
  model->TriangleLists = static_cast<MV1_INST_TRIANGLE_LIST *>(areas[10]);
  model->Meshes = static_cast<MV1_INST_MESH *>(areas[11]);
  model->Shapes = static_cast<MV1_INST_SHAPE *>(areas[12]);
  model->Materials = static_cast<MV1_INST_MATERIAL *>(areas[13]);
  model->Textures = static_cast<MV1_INST_TEXTURE *>(areas[14]);
  model->ShapeNormalVertices = areas[15];
  model->ShapeSkin4Vertices = areas[16];
  model->ShapeSkin8Vertices = areas[17];
  model->ShapeFreeBoneVertices = areas[18];

  // The instance is put at the front of the base's list, so LastInstance changes only when the
  // list was empty. No step after this point returns an error.
  model->Next = base->FirstInstance;
  model->Prev = nullptr;
  if (base->FirstInstance != nullptr) base->FirstInstance->Prev = model;
  base->FirstInstance = model;
  if (base->LastInstance == nullptr) base->LastInstance = model;
  base->InstanceCount += 1;
  model->BaseHandle = baseHandle;
  model->Base = base;

  model->ShapeChanged = 1;
  model->AnimEvaluated = 1;
  model->Scale = VEC3F{1.0f, 1.0f, 1.0f};
  MV1Inst_DefaultDrawState(&model->DrawState, 1);
  model->RendererSetting0 = 0;
  model->RendererSetting1 = 0;
  model->RendererSetting2 = 1;
  model->ZEnable = 1;
  model->ZWriteEnable = 1;
  model->ZFunc = 4;
  model->DepthBias = 0;
  model->WireFrame = 0;
  model->MaxAnisotropy = 16;
  model->PhysicsGravity = base->PhysicsGravity;
  // Every bit starts set, bit 0 included, so everything counts as changed at first use.
  std::memset(model->DrawChangeTable, 0xFF, drawBytes);
  std::memset(model->MatrixChangeTable, 0xFF, matrixBytes);

  for (int i = 0; i < base->TextureCount; ++i) {
    const MV1_BASE_TEXTURE *b = &base->Textures[i];
    MV1_INST_TEXTURE *t = &model->Textures[i];
    // The instance gets its own copy of the settings, so MV1SetTextureGraph replaces a texture for
    // this instance without touching the base or other instances.
    t->BaseData = &base->Textures[i];
    t->AlphaFilePath = b->AlphaFilePath;
    t->AlphaFilePathW = b->AlphaFilePathW;
    t->ColorFilePath = b->ColorFilePath;
    t->ColorFilePathW = b->ColorFilePathW;
    t->BumpImageFlag = b->BumpImageFlag;
    t->BumpImageNextPixelLength = b->BumpImageNextPixelLength;
    t->OwnGraphHandle = -1;
    t->UseUserGraph = b->UseUserGraph;
    t->UserGraphHandle = b->UserGraphHandle;
    t->UserGraphWidth = b->UserGraphWidth;
    t->UserGraphHeight = b->UserGraphHeight;
    t->UserGraphSemiTransparent = b->UserGraphSemiTransparent;
    t->AddressModeU = b->AddressModeU;
    t->AddressModeV = b->AddressModeV;
    t->ScaleU = b->ScaleU;
    t->ScaleV = b->ScaleV;
    t->FilterMode = b->FilterMode;
    t->ReverseFlag = b->ReverseFlag;
    t->Bmp32AllZeroAlphaToXRGB8 = b->Bmp32AllZeroAlphaToXRGB8;
  }
  for (int i = 0; i < base->MaterialCount; ++i) {
    const MV1_BASE_MATERIAL *b = &base->Materials[i];
    MV1_INST_MATERIAL *m = &model->Materials[i];
    // Colours and layers are copied for the same reason: MV1SetMaterialEmissiveColor writes to the
    // instance's material only.
    m->BaseData = &base->Materials[i];
    m->Diffuse = b->Diffuse;
    m->Ambient = b->Ambient;
    m->Specular = b->Specular;
    m->Emissive = b->Emissive;
    m->Power = b->Power;
    m->DiffuseLayerCount = b->DiffuseLayerCount;
    std::memcpy(m->DiffuseLayers, b->DiffuseLayers, sizeof(m->DiffuseLayers));
    m->SpecularLayerCount = b->SpecularLayerCount;
    std::memcpy(m->SpecularLayers, b->SpecularLayers, sizeof(m->SpecularLayers));
    m->DiffuseGradTexture = b->DiffuseGradTexture;
    m->SpecularGradTexture = b->SpecularGradTexture;
    m->SphereMapTexture = b->SphereMapTexture;
    m->DiffuseGradBlendType = b->DiffuseGradBlendType;
    m->SpecularGradBlendType = b->SpecularGradBlendType;
    m->SphereMapBlendType = b->SphereMapBlendType;
    m->OutlineWidth = b->OutlineWidth;
    m->OutlineDotWidth = b->OutlineDotWidth;
    m->OutlineColor = b->OutlineColor;
    m->MaterialValueA = b->MaterialValueA;
    m->MaterialValueB = b->MaterialValueB;
    m->MaterialValueC = b->MaterialValueC;
    m->DrawBlendMode = b->DrawBlendMode;
    m->DrawBlendParam = b->DrawBlendParam;
    std::memcpy(m->AddColor, b->AddColor, sizeof(m->AddColor));
  }
  for (int i = 0; i < base->PhysicsRigidBodyCount; ++i) {
    model->PhysicsRigidBodies[i].BaseData = &base->PhysicsRigidBodies[i];
    const MV1_BASE_FRAME *target = base->PhysicsRigidBodies[i].TargetFrame;
    // Links between base records are rebuilt as links between instance records with the same
    // index. A body without a target frame keeps a null pointer.
    model->PhysicsRigidBodies[i].TargetFrame = target != nullptr ? &model->Frames[target->Index] : nullptr;
  }
  for (int i = 0; i < base->PhysicsJointCount; ++i) model->PhysicsJoints[i].BaseData = &base->PhysicsJoints[i];
  for (int i = 0; i < base->TriangleListCount; ++i) {
    model->TriangleLists[i].BaseData = &base->TriangleLists[i];
    // Base meshes lie in one array and the instance's meshes follow the same order, so the pointer
    // difference serves as the index: a list of base mesh 3 belongs to instance mesh 3.
    model->TriangleLists[i].Container = &model->Meshes[base->TriangleLists[i].Container - base->Meshes];
    model->TriangleLists[i].RendererData = model->TriangleLists[i].RendererArea;
  }
  for (int i = 0; i < base->ShapeCount; ++i) {
    model->Shapes[i].BaseData = &base->Shapes[i];
    model->Shapes[i].Container = &model->Frames[base->Shapes[i].Container->Index];
  }
  uint8_t *shapeWork = static_cast<uint8_t *>(model->ShapeVertices);
  // Running positions, one per vertex type. Lists of one type are placed one after another in that
  // type's area, in mesh order.
  uint8_t *shapeAreas[MV1_VERTEX_TYPE_COUNT] = {static_cast<uint8_t *>(model->ShapeNormalVertices),
                                                static_cast<uint8_t *>(model->ShapeSkin4Vertices),
                                                static_cast<uint8_t *>(model->ShapeSkin8Vertices),
                                                static_cast<uint8_t *>(model->ShapeFreeBoneVertices)};
  for (int i = 0; i < meshes; ++i) {
    MV1_BASE_MESH *b = &base->Meshes[i];
    MV1_INST_MESH *m = &model->Meshes[i];
    m->Container = &model->Frames[b->Container->Index];
    m->BaseData = b;
    m->Material = b->Material != nullptr ? &model->Materials[b->Material - base->Materials] : nullptr;
    m->DrawChangeInfo = &b->DrawChangeInfo;
    // Target is the index of a 32-bit word in the change table, not a byte offset.
    m->DrawChangeWord = model->DrawChangeTable + b->DrawChangeInfo.Target;
    MV1Inst_DefaultDrawState(&m->DrawState, b->Visible);
    m->BlendModeOverride = -1;
    m->BlendParamOverride = -1;
    // The subtraction is made only when the mesh has lists, because otherwise the base pointer
    // need not point into the list array.
    m->TriangleLists = b->TriangleListCount > 0 ? &model->TriangleLists[b->TriangleLists - base->TriangleLists] : nullptr;
    // Meshes that no shape moves keep null shape pointers from the zeroed block.
    if (!shaped[i]) continue;
    m->ShapeVertices = shapeWork;
    shapeWork += uint64_t(b->VertexCount) * MV1INST_SHAPE_WORK_BYTES;
    for (int l = 0; l < b->TriangleListCount; ++l) {
      MV1_INST_TRIANGLE_LIST *list = &m->TriangleLists[l];
      const MV1_BASE_TRIANGLE_LIST *baseList = list->BaseData;
      list->ShapeVertices = shapeAreas[baseList->VertexType];
      // This step has to equal the size added up earlier for the same list; otherwise the copies
      // would overlap or run past their area.
      shapeAreas[baseList->VertexType] += (uint64_t(baseList->VertexCount) * baseList->VertexUnitSize + 15) & ~uint64_t(15);
      // Can run only now: BaseData was set in the loop over all lists, and ShapeVertices just
      // above.
      MV1InitShapeVertices(list);
    }
  }
  Memory_Free(shaped);
  // Frames: links, change words, draw states and the child numbers; then the child tables.
  for (int i = 0; i < frames; ++i) {
    MV1_BASE_FRAME *b = &base->Frames[i];
    MV1_INST_FRAME *f = &model->Frames[i];
    f->ModelHandle = modelHandle;
    f->Container = model;
    f->BaseData = b;
    // Only addresses are taken here, so links to frames that come later in the array are valid
    // even though those frames are not filled in yet.
    f->Parent = b->Parent != nullptr ? &model->Frames[b->Parent->Index] : nullptr;
    f->FirstChild = b->FirstChild != nullptr ? &model->Frames[b->FirstChild->Index] : nullptr;
    f->Prev = b->Prev != nullptr ? &model->Frames[b->Prev->Index] : nullptr;
    f->Next = b->Next != nullptr ? &model->Frames[b->Next->Index] : nullptr;
    Mat4x3F_SetIdentity(&f->WorldMatrix);
    Mat4F_SetIdentity(&f->TextureTransform);
    f->MatrixChangeInfo = &b->MatrixChangeInfo;
    f->MatrixChangeWord = model->MatrixChangeTable + b->MatrixChangeInfo.Target;
    f->DrawChangeInfo = &b->DrawChangeInfo;
    f->DrawChangeWord = model->DrawChangeTable + b->DrawChangeInfo.Target;
    MV1Inst_DefaultDrawState(&f->DrawState, (b->Flags & MV1_FRAME_FLAG_VISIBLE) ? 1 : 0);
    f->Meshes = b->MeshCount > 0 ? &model->Meshes[b->Meshes - base->Meshes] : nullptr;
    f->Shapes = b->ShapeCount > 0 ? &model->Shapes[b->Shapes - base->Shapes] : nullptr;
    f->ShapeChanged = 1;
    // The parent's count so far becomes the child's number. With root 0 and its children 1 and 2,
    // the numbers are 0, 0 and 1. ChildCount is deliberately not reset in this loop, since a child
    // may be reached before its parent.
    f->ChildIndex = f->Parent != nullptr ? f->Parent->ChildCount++ : model->TopFrameCount++;
    f->UseSkinBoneMatrices = b->UseSkinBoneCount > 0 ? &model->FrameUseSkinBoneMatrices[b->UseSkinBones - base->FrameUseSkinBones]
                                                     : nullptr;
    for (int s = 0; s < b->UseSkinBoneCount; ++s) {
      // Each frame has its own stretch of pointers, but the matrices belong to the model, so
      // frames that use the same bone share one matrix.
      f->UseSkinBoneMatrices[s] = &model->SkinBoneMatrices[b->UseSkinBones[s] - base->SkinBones];
    }
  }
  model->TopFrames = frameTables;
  // Roots come first and the child tables follow. Every frame is either a root or the child of one
  // parent, so one entry per frame is enough: with 2 roots and 3 children, entries 0 and 1 are
  // roots and 2 to 4 children.
  MV1_INST_FRAME **next = frameTables + model->TopFrameCount;
  for (int i = 0; i < frames; ++i) {
    MV1_INST_FRAME *f = &model->Frames[i];
    if (f->ChildCount > 0) {
      f->ChildList = next;
      next += f->ChildCount;
    }
  }
  // Needs its own pass, because a child table's place is known only after all children have been
  // counted and all tables laid out.
  for (int i = 0; i < frames; ++i) {
    MV1_INST_FRAME *f = &model->Frames[i];
    if (f->Parent != nullptr) f->Parent->ChildList[f->ChildIndex] = f;
    else model->TopFrames[f->ChildIndex] = f;
  }
  base->RefCount += 1;
  // Marks the matrices as out of date before the refresh. The refresh needs the frame links and
  // change tables built above, and the bounds need its result.
  model->MatrixValid = 0;
  MV1RefreshMatrices(model);
  // Does work only for the first instance of a base; later ones find BoundsValid set.
  MV1Inst_ComputeBounds(model);
  MV1_Hardware_CreateInstanceBuffers(modelHandle, async);
  if (base->PhysicsRigidBodyCount > 0) MV1Physics_SetupModel(model);
  return 0;
}

// Either output may be null. The result is the box stored in the base, taken at the pose of the
// instance that first computed it, so it does not follow this instance's later animation or
// movement.
int MV1ComputeModelBounds(int modelHandle, VEC3F *maxOut, VEC3F *minOut, int async) {
  MV1_INST_MODEL *model = MV1_GetModelRecord(modelHandle, async ? 0 : 1);
  if (model == nullptr || model->Base == nullptr) return -1;
  MV1Inst_ComputeBounds(model);
  if (maxOut != nullptr) *maxOut = model->Base->MaxPosition;
  if (minOut != nullptr) *minOut = model->Base->MinPosition;
  return 0;
}

// ---- Public functions: the game's instance calls -------------------------------------------------

int MV1CloneModel(int modelHandle) {
  // Only the base handle is taken from the source. The clone starts from the base's values, so
  // colours, opacity, visibility and replaced textures set on the source are not carried over.
  MV1_INST_MODEL *source = MV1_GetModel(modelHandle);
  if (source == nullptr) return -1;
  const int baseHandle = source->BaseHandle;
  const int handle = Handle_Create(HANDLE_TYPE_MODEL, 0, -1);
  if (handle < 0) return -1;
  if (MV1MakeModel(handle, baseHandle, 0) < 0) {
    // The new handle already exists when building fails, so it has to be deleted here or it would
    // stay allocated.
    MV1DestroyModel(handle);
    return -1;
  }
  return handle;
}

int MV1DestroyModel(int modelHandle) {
  if (!g_MV1Module.Ready || Handle_GetTypedRecord(modelHandle, HANDLE_TYPE_MODEL) == nullptr) return -1;
  // The handle is checked first, so a bad one causes no flush. The flush comes before the deletion
  // because pending drawing may still refer to this instance's data.
  MV1_FlushBeforeChange();
  return Handle_Delete(modelHandle);
}

int MV1GetMeshCount(int modelHandle) {
  MV1_INST_MODEL *model = MV1_GetModel(modelHandle);
  return model != nullptr ? model->Base->MeshCount : -1;
}

// The box is in the mesh's unposed coordinates and is the same for all instances of the base. A
// bad handle or index gives -1 in all three components.
VEC3F MV1GetMeshBoundsMax(int modelHandle, int meshIndex) {
  MV1_INST_MODEL *model = nullptr;
  const MV1_INST_MESH *mesh = MV1Inst_GetMesh(modelHandle, meshIndex, &model);
  return mesh != nullptr ? mesh->BaseData->MaxPosition : VEC3F{-1.0f, -1.0f, -1.0f};
}

VEC3F MV1GetMeshBoundsMin(int modelHandle, int meshIndex) {
  MV1_INST_MODEL *model = nullptr;
  const MV1_INST_MESH *mesh = MV1Inst_GetMesh(modelHandle, meshIndex, &model);
  return mesh != nullptr ? mesh->BaseData->MinPosition : VEC3F{-1.0f, -1.0f, -1.0f};
}

// Returns the frame's index, -1 for a bad handle or null name, and -2 when no frame matches.
// Frames without a name are passed over, and among equal names the lowest index wins.
int MV1FindFrameByNameW(int modelHandle, const wchar_t *name) {
  MV1_INST_MODEL *model = MV1_GetModel(modelHandle);
  if (model == nullptr || name == nullptr) return -1;
  for (int i = 0; i < model->Base->FrameCount; ++i) {
    const wchar_t *frameName = model->Base->Frames[i].NameW;
    if (frameName != nullptr && Base_WStrCompare(frameName, name) == 0) return i;
  }
  return -2;
}

int MV1FindFrameByName(int modelHandle, const char *name) {
  if (name == nullptr || MV1_GetModel(modelHandle) == nullptr) return -1;
  const int narrow = Char_GetNarrowFormat(), wide = Char_GetWideFormat();
  // When both string formats are the same, the text needs no conversion and is passed on as it is.
  if (narrow == wide) return MV1FindFrameByNameW(modelHandle, reinterpret_cast<const wchar_t *>(name));
  // The byte length is used as an upper limit for the number of characters, with 16 spare for the
  // terminator. A name of 496 bytes needs 512 and still fits on the stack; one of 497 is
  // allocated.
  const int64_t chars = int64_t(std::strlen(name)) + 16;
  wchar_t stackBuffer[MV1INST_NAME_STACK_CHARS];
  wchar_t *buffer = stackBuffer;
  wchar_t *allocated = nullptr;
  if (chars > MV1INST_NAME_STACK_CHARS) {
    allocated = static_cast<wchar_t *>(MEMORY_ALLOC(uint64_t(chars) * sizeof(wchar_t)));
    if (allocated == nullptr) return -1;
    buffer = allocated;
  }
  int result = -1;
  // The buffer size is passed in bytes, hence the multiplication. If the conversion fails, the
  // result stays -1, which keeps it apart from the -2 for an unknown name.
  if (Char_ConvertString(name, -1, narrow, buffer, chars * int64_t(sizeof(wchar_t)), wide) > 0) {
    result = MV1FindFrameByNameW(modelHandle, buffer);
  }
  Memory_Free(allocated);
  return result;
}

int MV1SetMaterialEmissiveColor(int modelHandle, int materialIndex, const COLOR_RGBAF *color) {
  MV1_INST_MODEL *model = MV1_GetModel(modelHandle);
  if (model == nullptr || color == nullptr || materialIndex < 0 || materialIndex >= model->Base->MaterialCount) return -1;
  MV1_INST_MATERIAL *material = &model->Materials[materialIndex];
  // An unchanged colour returns before the flush, so setting the same value every frame costs only
  // a comparison.
  if (std::memcmp(&material->Emissive, color, sizeof(COLOR_RGBAF)) == 0) return 0;
  // Flushing before the write lets drawing that is already queued finish with the old colour.
  MV1_FlushBeforeChange();
  material->Emissive = *color;
  for (int i = 0; i < model->Base->MeshCount; ++i) {
    MV1_INST_MESH *mesh = &model->Meshes[i];
    if (mesh->Material != material) continue;
    // A new colour can change whether the mesh counts as semi-transparent, so the stored answer is
    // dropped for the mesh, its frame, all parent frames and the model. The walk is skipped when
    // the mesh's mark is already clear, which relies on those above it having been cleared along
    // with it.
    if (mesh->SemiTransStateValid) {
      mesh->SemiTransStateValid = 0;
      for (MV1_INST_FRAME *f = mesh->Container; f != nullptr; f = f->Parent) f->SemiTransStateValid = 0;
      model->SemiTransStateValid = 0;
    }
    // The change is passed on only if the mesh's bit is not yet set, which avoids repeating the
    // work for a mesh already flagged.
    if ((*mesh->DrawChangeWord & mesh->DrawChangeInfo->CheckBit) == 0) MV1FlagChange(mesh->DrawChangeInfo, mesh->DrawChangeWord);
  }
  return 0;
}

int MV1SetModelOpacity(int modelHandle, float rate) {
  MV1_INST_MODEL *model = MV1_GetModel(modelHandle);
  if (model == nullptr) return -1;
  const float clamped = rate < 0.0f ? 0.0f : rate > 1.0f ? 1.0f : rate;
  // The comparison uses the clamped value: on a model already at 1.0, a rate of 1.7 becomes 1.0
  // and returns without a flush.
  if (std::memcmp(&model->DrawState.OpacityRate, &clamped, sizeof(float)) == 0) return 0;
  model->DrawState.OpacityRate = clamped;
  MV1_FlushBeforeChange();
  // The rate belongs to the model's draw state, so only the model's own mark is cleared; the marks
  // of meshes and frames do not depend on it.
  model->SemiTransStateValid = 0;
  MV1Inst_FlagAllDraw(model);
  return 0;
}

int MV1SetTextureGraph(int modelHandle, int textureIndex, int graph, int semiTransparent) {
  MV1_INST_MODEL *model = MV1_GetModel(modelHandle);
  if (model == nullptr || textureIndex < 0 || textureIndex >= model->Base->TextureCount) return -1;
  MV1_INST_TEXTURE *texture = &model->Textures[textureIndex];
  // Passing -1 takes the replacement off. The stored size and transparency can stay, because the
  // comparison further down looks at them only while UseUserGraph is 1.
  if (graph == -1) {
    if (!texture->UseUserGraph && !texture->OwnImageLoaded) return 0;
    MV1_FlushBeforeChange();
    texture->UseUserGraph = 0;
    texture->UserGraphHandle = 0;
    return 0;
  }
  int width = 0, height = 0;
  // The size is read before anything is changed, so an invalid graph returns -1 and leaves the
  // current texture in place.
  if (GetGraphDimensions(graph, &width, &height) < 0) return -1;
  // The size is compared as well as the handle, so a graph whose dimensions differ from the stored
  // ones is set again even under the same number.
  if (texture->UseUserGraph == 1 && texture->UserGraphHandle == graph && texture->UserGraphSemiTransparent == semiTransparent &&
      texture->UserGraphWidth == width && texture->UserGraphHeight == height) {
    return 0;
  }
  MV1_FlushBeforeChange();
  texture->UserGraphWidth = width;
  texture->UserGraphHeight = height;
  texture->UseUserGraph = 1;
  texture->UserGraphHandle = graph;
  texture->UserGraphSemiTransparent = semiTransparent;
  return 0;
}

int MV1SetModelVisible(int modelHandle, int visible) {
  MV1_INST_MODEL *model = MV1_GetModel(modelHandle);
  if (model == nullptr) return -1;
  const uint8_t value = uint8_t(visible);
  if (model->DrawState.Visible == value) return 0;
  model->DrawState.Visible = value;
  MV1_FlushBeforeChange();
  // Visibility is stored once for the whole model, so every frame and mesh has to be marked as
  // changed for it to take effect.
  MV1Inst_FlagAllDraw(model);
  return 0;
}
